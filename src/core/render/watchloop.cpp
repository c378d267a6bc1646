#include "render/watchloop.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QSet>

#include "render/clipscan.h"
#include "render/copywatch.h"

namespace {

// The status line stops growing here and starts over from the watch text.
constexpr int longestTickText = 130;

// The size of the regular file at `path` (or the file a link names), -1 when
// there is none or it can't be read.
qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

} // namespace

QString watchTickText(const QString &current, const QString &watchtext)
{
    // The length is tested before the dots are added, so the text can reach 131 characters (129 +
    // 2) before the next tick starts it over.
    if (current.size() < longestTickText)
        return current + QStringLiteral(". ");
    return watchtext;
}

WatchScan scanWatchFolders(const WatchScanRequest &request)
{
    WatchScan scan;

    // getfiles takes an existing file as its first entry too; a watch folder
    // that became a file is no folder to watch.
    if (isFolder(request.watchfolder)) {
        if (const auto found = getfiles({request.watchfolder}, request.sourceSub)) {
            const QSet<QString> loaded(request.loadedPaths.begin(), request.loadedPaths.end());
            for (const QString &path : found->paths) {
                if (loaded.contains(path))
                    continue;
                // An unreadable file has size -1 and fails this test like a small one. Either is
                // passed over without ending the search, so it can't hold up a larger clip behind
                // it.
                if (fileSize(path) > request.threshold) {
                    scan.newClip = path;
                    break;
                }
            }
        }
    }

    // An empty extension would take every file without one for an output.
    if (isFolder(request.outputFolder) && !request.outputExtension.isEmpty()) {
        if (const auto found = getfiles({request.outputFolder}, request.sourceSub, {request.outputExtension}))
            scan.doneNames = doneNamesAmong(found->paths, request.loadedNames);
    }

    for (const QString &path : request.sizesOf) {
        const qint64 size = fileSize(path);
        scan.sizes.insert(path, size);
        // A file without a readable size gets false here without being opened, so both hashes hold
        // an entry for every path asked about.
        scan.endsInPack.insert(path, size >= 0 && endsInRandomIndexPack(path));
    }
    return scan;
}

QStringList doneNamesAmong(const QStringList &outputPaths, const QStringList &loadedNames)
{
    const QSet<QString> loaded(loadedNames.begin(), loadedNames.end());
    QStringList names;
    QSet<QString> seen;
    for (const QString &path : outputPaths) {
        const QString name = fileBaseName(path);
        // Outputs in different subfolders can share a base name; `seen` keeps the first and
        // preserves the order of the paths.
        if (loaded.contains(name) && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

bool markDoneClips(const std::vector<std::shared_ptr<ClipInfo>> &clips, const QStringList &doneNames)
{
    const QSet<QString> done(doneNames.begin(), doneNames.end());
    bool changed = false;
    for (const auto &clip : clips) {
        if (clip && clip->status == QLatin1String("todo") && done.contains(clip->basename)) {
            clip->status = QStringLiteral("done");
            changed = true;
        }
    }
    return changed;
}

bool readyToRender(const ClipInfo &clip)
{
    return clip.status == QLatin1String("todo") && clip.processed;
}

std::shared_ptr<ClipInfo> clipToRender(const std::vector<std::shared_ptr<ClipInfo>> &clips)
{
    const auto found = std::find_if(
        clips.begin(), clips.end(), [](const auto &clip) { return clip && readyToRender(*clip); });
    return found == clips.end() ? nullptr : *found;
}

QString temporaryOutputPath(const QString &finalPath)
{
    const QString name = fileNameOf(finalPath);
    // Cutting off only the name keeps the trailing separator: "/out/Clip0042.mov" leaves "/out/".
    const QString folder = finalPath.left(finalPath.size() - name.size());
    return folder + QStringLiteral("._") + fileBaseName(finalPath) + QStringLiteral(".rendering")
        + fileExtension(finalPath);
}

QString renderingStatus(std::optional<double> reachedSeconds, double lengthSeconds)
{
    const QString rendering = QStringLiteral("rendering");
    // Rules out a division by zero and a NaN, which clamp would pass on to the int conversion
    // below.
    if (!reachedSeconds || !std::isfinite(*reachedSeconds) || !std::isfinite(lengthSeconds) || lengthSeconds <= 0)
        return rendering;
    // Rounded down: 100% only once the whole length has been reached.
    const double percent = std::clamp(std::floor(*reachedSeconds / lengthSeconds * 100.0), 0.0, 100.0);
    return rendering + QLatin1Char(' ') + QString::number(int(percent)) + QLatin1Char('%');
}

QString renderFailure(int exitCode, bool crashed, const QStringList &lastLines, int maxLines)
{
    QStringList lines;
    lines.append(crashed ? QStringLiteral("FFmpeg crashed")
                         : QStringLiteral("FFmpeg ended with exit code %1").arg(exitCode));
    QStringList said;
    for (const QString &line : lastLines) {
        if (!line.trimmed().isEmpty())
            said.append(line.trimmed());
    }
    // Blank lines are already gone, so they don't use up the limit. With 8 lines and a limit of 5,
    // mid(3) keeps the last five; a negative limit keeps none.
    const int keep = std::clamp(maxLines, 0, int(said.size()));
    lines.append(said.mid(said.size() - keep));
    return lines.join(QLatin1Char('\n'));
}
