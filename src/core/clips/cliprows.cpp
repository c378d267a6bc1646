#include "clips/cliprows.h"

#include <algorithm>
#include <utility>

#include "platform.h"
#include "timecode.h"

QStringList clipColumnLabels()
{
    return {QStringLiteral("Name"), QStringLiteral("TC"), QStringLiteral("Dur"), QStringLiteral("FPS"),
        QStringLiteral("Status")};
}

std::array<int, 5> clipColumnWidths()
{
    // Each system has its own set: on Windows the name column is the narrowest
    // and the status column the widest.
    if (Platform::isWindows())
        return {24, 70, 80, 80, 240};
    if (Platform::isMacOS())
        return {264, 84, 94, 94, 45};
    // Linux desktops draw the table in a larger font than macOS's small system
    // font (DejaVu Sans at 12 points is 17 px): with the cell's margins a full
    // timecode needs 111 px there, "unknown" 84 and "rendering 100%" 143. The
    // columns together keep macOS's width, so the table still fits its place
    // without scrolling sideways; the name column gives way.
    return {111, 116, 116, 86, 152};
}

ClipRow clipRow(const ClipInfo &clip)
{
    ClipRow row;
    row.name = clip.basename;
    row.tc = clip.tc.value_or(QString());
    row.fps = clip.fps.value_or(QString());
    row.status = clipStatusText(clip.status, clip.renderReached, clip.length);
    QStringList notes;
    if (clip.status == ClipStatus::Failed && !clip.failure.isEmpty())
        notes.append(clip.failure);
    if (!clip.silenceNote.isEmpty())
        notes.append(clip.silenceNote);
    if (!clip.deliverableNote.isEmpty())
        notes.append(clip.deliverableNote);
    if (clip.status == ClipStatus::Rendering && !clip.farmNote.isEmpty())
        notes.append(clip.farmNote);
    row.statusToolTip = notes.join(QLatin1Char('\n'));
    row.nameToolTip = pictureText(clip);

    // "unknown" (before the probe) and an unset label (no video) both fail
    // here, as does any label Timecode can't read: the cell then says "NA".
    std::optional<QString> duration;
    if (clip.fps) {
        if (const std::optional<Timecode> length = Timecode::fromSeconds(*clip.fps, clip.length))
            duration = length->toString();
    }
    row.dur = duration.value_or(QStringLiteral("NA"));
    return row;
}

QString pictureText(const ClipInfo &clip)
{
    if (clip.res.isEmpty() || clip.res == QLatin1String("unknown"))
        return {};
    QString text = QStringLiteral("Picture ") + clip.res;
    if (const std::optional<ActivePicture> &active = clip.activePicture) {
        text += QStringLiteral(" (stored %1x%2; the %3 lines of vertical blanking above it are cropped)")
                    .arg(active->storedWidth)
                    .arg(active->storedHeight)
                    .arg(active->top);
    }
    return text;
}

ClipInfo loadedClip(const QString &path, const QStringList &donelist)
{
    ClipInfo clip = createclip(path);
    if (donelist.contains(clip.basename))
        clip.status = ClipStatus::Done;
    return clip;
}

ClipInfo unreadableClip(const QByteArray &nativePath)
{
    ClipInfo clip = createclip(escapedPath(nativePath));
    clip.status = ClipStatus::Failed;
    clip.failure = unreadableNameReason;
    return clip;
}

QString unreadableClipLine(const QByteArray &nativePath)
{
    const int slash = nativePath.lastIndexOf('/');
    // The root keeps its slash; a bare name has no folder.
    const QByteArray folder = nativePath.left(slash > 0 ? slash : slash + 1);
    return QStringLiteral("the file name \"%1\" in %2 isn't valid text; rename it")
        .arg(escapedPath(nativePath.mid(slash + 1)), escapedPath(folder));
}

std::vector<ClipInfo> loadedClips(const CollectedFiles &found, const QStringList &donelist)
{
    std::vector<ClipInfo> clips;
    clips.reserve(size_t(found.paths.size() + found.unreadable.size()));
    for (const QString &path : found.paths)
        clips.push_back(loadedClip(path, donelist));
    for (const QByteArray &path : found.unreadable) {
        ClipInfo clip = unreadableClip(path);
        const auto place = std::upper_bound(clips.begin(), clips.end(), clip,
            [](const ClipInfo &a, const ClipInfo &b) { return codePointLess(a.fullpath, b.fullpath); });
        clips.insert(place, std::move(clip));
    }
    return clips;
}
