/*
 * Decides what a folder watch does next: which clips to load, which are done or failed, which to
 * render and how many at once, and when a render has gone wrong. scanWatchFolders() gathers what
 * the disk shows into one WatchScan, while the functions that choose, mark and count work on the
 * values handed to them. The names of temporary outputs are a format shared by several functions:
 * temporaryOutputPath() writes it, temporaryOwnerOf() and isTemporaryOf() read it back, and the
 * stale and live checks rest on the owner found there. A change to the format therefore has to be
 * made in all of them, and in the wildcards the folder searches use.
 */
#include "watch/decisions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include "clips/clipscan.h"
#include "platform.h"
#include "watch/clipsets.h"
#include "watch/copywatch.h"
#include "watch/outputcheck.h"

namespace {

// The status line stops growing here and starts over from the watch text.
constexpr int longestTickText = 130;

// Paths as done detection compares them: "/" for every separator.
QString comparable(const QString &path)
{
    QString text = path;
    // Only on Windows is a backslash a separator; elsewhere it can be part of a file name, and
    // replacing it would make two different paths equal.
    if (Platform::isWindows())
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}

// `text` cut to at most `bytes` bytes of UTF-8, between two characters.
QString cutToBytes(const QString &text, int bytes)
{
    // The caller's room is a subtraction and can come out at zero or below when the suffix is very
    // long.
    if (bytes <= 0)
        return {};
    int used = 0;
    int keep = 0;
    while (keep < text.size()) {
        // A character outside the basic plane takes two QChars and four bytes of UTF-8. Measuring
        // or cutting the halves apart would give a wrong size and leave a broken character at the
        // end.
        const bool pair
            = text.at(keep).isHighSurrogate() && keep + 1 < text.size() && text.at(keep + 1).isLowSurrogate();
        const int units = pair ? 2 : 1;
        const int size = text.mid(keep, units).toUtf8().size();
        // With 2 bytes allowed, "aé" keeps only "a": 1 byte is used and "é" needs 2 more, which
        // makes 3.
        if (used + size > bytes)
            break;
        used += size;
        keep += units;
    }
    return text.left(keep);
}

} // namespace

// Adds one dot per call, so the text grows by two characters a tick. A text of 129 characters
// still grows to 131; the next call finds it over the limit and starts again from `watchtext`.
QString watchTickText(const QString &current, const QString &watchtext)
{
    if (current.size() < longestTickText)
        return current + QStringLiteral(". ");
    return watchtext;
}

// Returns true when this failure isn't in `boxed` yet, and false for repeats until
// noteRecordWritten() takes it out again. A failure goes by its kind, or by its reason when it has
// no kind, so two different reasons without a kind are two failures.
bool noteRecordFailure(RecordTrouble &trouble, const QString &reason, const QString &kind)
{
    const QString named = kind.isEmpty() ? reason : kind;
    const auto same = [&named](const RecordTrouble::Failing &failing) { return failing.kind == named; };
    const auto found = std::find_if(trouble.failing.begin(), trouble.failing.end(), same);
    // The same kind can fail for a new reason later; recordTroubleText() then shows the latest
    // one, in the old place.
    if (found != trouble.failing.end())
        found->reason = reason;
    else
        trouble.failing.push_back({named, !kind.isEmpty(), reason});
    if (trouble.boxed.contains(named))
        return false;
    trouble.boxed.append(named);
    return true;
}

// Ends the failures that a successful write of `part` disproves: those of that part, and those
// that named no part at all. Failures of other parts stay, as this write says nothing about them.
void noteRecordWritten(RecordTrouble &trouble, const QString &part)
{
    const auto over
        = [&part](const RecordTrouble::Failing &failing) { return !failing.part || failing.kind == part; };
    // This has to come before the erase below, since it takes the names to clear from the entries
    // that are about to go.
    for (const RecordTrouble::Failing &failing : trouble.failing)
        if (over(failing))
            trouble.boxed.removeAll(failing.kind);
    trouble.failing.erase(
        std::remove_if(trouble.failing.begin(), trouble.failing.end(), over), trouble.failing.end());
    trouble.boxed.removeAll(part);
}

QString recordTroubleText(const RecordTrouble &trouble)
{
    if (trouble.failing.empty())
        return {};
    QStringList reasons;
    for (const RecordTrouble::Failing &failing : trouble.failing)
        reasons.append(failing.reason);
    return QStringLiteral("The ingest record couldn't be written: ") + reasons.join(QStringLiteral("; "));
}

// Identifies this process in the names of its temporaries. The host is the first 8 hex digits of a
// SHA-1, which is the form the patterns in temporaryOwnerOf() and isTemporaryOf() expect; a plain
// host name could hold dashes or characters a file name can't. It is worked out once, on the first
// call.
TemporaryOwner thisProgram()
{
    static const QString host = QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(8));
    return {host, QCoreApplication::applicationPid()};
}

// Makes one look at the folders and returns all of it by value. The order matters: the source
// paths are collected first because each later list of outputs leaves them out, and the new clips
// come before the done names, which cover them too.
WatchScan scanWatchFolders(const WatchScanRequest &request)
{
    WatchScan scan;
    if (request.noteOutputIdentity) {
        // The folder is kept beside its identity, so the result still tells which folder it
        // describes if the setting changes in the meantime.
        scan.outputIdentityOf = request.outputFolder;
        scan.outputIdentity = Platform::fileIdentity(request.outputFolder);
    }

    if (request.removeStaleTemporaries && isFolder(request.outputFolder))
        scan.removedTemporaries
            = removeStaleTemporaries(request.outputFolder, request.owner, request.liveTemporaries);

    // A watch folder that isn't there (a share gone, a card pulled): the
    // caller makes nothing of this look.
    scan.watchFolderMissing = !isFolder(request.watchfolder);

    // Renders of another program watching the same folders.
    if (isFolder(request.outputFolder)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The wildcard is only a rough sieve; temporaryOwnerOf() decides by the exact pattern.
        // Hidden has to be in the filter because names that start with a dot are hidden on Unix.
        QDirIterator it(request.outputFolder, {QStringLiteral("._*.rendering*")},
            QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Negative when the file's time lies ahead of this clock; temporaryIsLiveElsewhere()
            // allows for that.
            const qint64 quietMs = now - it.fileInfo().lastModified().toMSecsSinceEpoch();
            if (temporaryIsLiveElsewhere(
                    path, request.owner, &Platform::processRunning, quietMs, request.foreignQuietMs))
                scan.rendersElsewhere.append(path);
        }
    }

    // getfiles takes an existing file as its first entry too; a watch folder
    // that became a file is no folder to watch.
    QSet<QString> sources;
    if (isFolder(request.watchfolder)) {
        if (const auto found = getfiles({request.watchfolder}, request.sourceSub)) {
            const QSet<QString> loaded(request.loadedPaths.begin(), request.loadedPaths.end());
            sources = QSet<QString>(found->paths.begin(), found->paths.end());
            for (const QString &path : found->paths) {
                if (loaded.contains(path))
                    continue;
                const QFileInfo info(path);
                // The file can be gone or replaced since the listing. It isn't reported, so it
                // remains new for a later look.
                if (!info.isFile())
                    continue;
                // A file of exactly the threshold's size counts as small and is watched until its
                // copy is complete.
                const bool large = info.size() > request.threshold;
                scan.newClips.push_back(NewClipFile{path, large, headerNamesOpAtom(path)});
                // Whether a small file's copy is complete takes what it shows
                // over several looks; a large one is loaded without that.
                if (!large)
                    scan.looks.insert(path, lookAtFile(path));
            }
            for (const QByteArray &path : found->unreadable) {
                // The unreadable names are raw bytes, while the loaded paths hold them in escaped
                // form; without escapedPath() they would be reported as new at each look.
                if (!loaded.contains(escapedPath(path)))
                    scan.newUnreadable.append(path);
            }
        }
    }

    // An empty extension would take every file without one for an output.
    if (isFolder(request.outputFolder) && !request.outputExtension.isEmpty()) {
        // Collection takes an extension written in lower case; a preset may
        // write its own ".MOV".
        const QString extension = request.outputExtension.toLower();
        if (const auto found = getfiles({request.outputFolder}, request.sourceSub, {extension})) {
            // The clips this look loads are marked done in the same tick as
            // the clips loaded before, before any of them can be rendered.
            QStringList clipNames = request.loadedNames;
            for (const NewClipFile &file : scan.newClips)
                clipNames.append(fileBaseName(file.path));
            scan.doneNames = doneNamesAmong(found->paths, clipNames);
            if (request.listOutputs) {
                scan.outputsListed = true;
                // The output folder can overlap the watch folder, and then a clip itself turns up
                // in this listing; it mustn't pass for an output.
                for (const QString &path : found->paths)
                    if (!sources.contains(path) && QFileInfo(path).size() > 0)
                        scan.outputFiles.append(path);
            }
            const QSet<QString> names(scan.doneNames.begin(), scan.doneNames.end());
            for (const QString &path : found->paths) {
                // An empty file can't be a render's output: a copy that never
                // got its bytes, a placeholder.
                if (names.contains(fileBaseName(path)) && !sources.contains(path)
                    && QFileInfo(path).size() > 0)
                    scan.outputs.append(path);
            }
        }
    }

    // A deliverable set's outputs are found by their paths: their names and
    // folders are templates of their own.
    if (request.planSetOutputs) {
        const PlannedSetOutputs plan = request.planSetOutputs();
        scan.setOutputs = plan.paths;
        scan.setDeliverables = plan.deliverables;
        // A set's outputs lie in folders of their own below the output
        // folder, with their presets' extensions: those there now are
        // outputs there when watching started as the single output's are.
        if (request.listOutputs && isFolder(request.outputFolder) && !plan.extensions.isEmpty()) {
            // Searches the subfolders whatever sourceSub says, since a set's templates can name
            // folders of their own.
            if (const auto found = getfiles({request.outputFolder}, true, plan.extensions)) {
                scan.outputsListed = true;
                // The single output's listing above may have found some of these files already;
                // this keeps them from being added twice.
                const QSet<QString> listed(scan.outputFiles.begin(), scan.outputFiles.end());
                for (const QString &path : found->paths)
                    if (!sources.contains(path) && !listed.contains(path) && QFileInfo(path).size() > 0)
                        scan.outputFiles.append(path);
            }
        }
    }
    // On a volume that ignores case (exFAT, SMB) "c0001.mov" is "there" when
    // another clip's "C0001.mov" is: only a file listed under the very name
    // counts, or a clip would be done by another's output without a render.
    QHash<QString, QSet<QString>> namesIn;
    // Lists each folder once and keeps the names, so many outputs in one folder cost one listing.
    // The comparison is by exact case, against the names as the folder stores them.
    const auto listedUnderItsName = [&namesIn](const QFileInfo &file) {
        const QString folder = file.path();
        auto names = namesIn.find(folder);
        if (names == namesIn.end()) {
            const QStringList listed = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            names = namesIn.insert(folder, QSet<QString>(listed.begin(), listed.end()));
        }
        return names->contains(file.fileName());
    };
    for (const QStringList &paths : qAsConst(scan.setOutputs)) {
        for (const QString &path : paths) {
            const QFileInfo file(path);
            // The folder listing comes last in the condition, so a folder is only listed when a
            // file with content seems to be there.
            if (file.isFile() && file.size() > 0 && !sources.contains(path) && listedUnderItsName(file))
                scan.setOutputsFound.append(path);
        }
    }

    for (const QString &path : request.sizesOf) {
        // One look supplies all three entries, so size and pack can't disagree. It also replaces a
        // look made further up for the same path. A missing file gets size -1.
        const FileLook look = lookAtFile(path);
        scan.looks.insert(path, look);
        scan.sizes.insert(path, look.size);
        scan.endsInPack.insert(path, look.endsInPack);
    }
    QStringList historyFolders = request.historyFolders;
    // The record is read before the histories because its rows name further folders whose history
    // is awaited; those join the requested ones without duplicates.
    if (!request.recordFolder.isEmpty()) {
        scan.record = readRecordOf(request.recordFolder);
        for (const QString &folder : historyFoldersAwaited(scan.record->rows, request.watchfolder))
            if (!historyFolders.contains(folder))
                historyFolders.append(folder);
    }
    for (const QString &folder : historyFolders)
        scan.histories.insert(folder, lookAtMhlHistory(folder));
    return scan;
}

// Sorts new files into those to load now and those to wait for. Large files load at once; a small
// one needs a history in `copies` that says its copy is complete.
NewClipChoice chooseNewClips(const std::vector<NewClipFile> &files, const QHash<QString, CopyWatch> &copies,
    qint64 nowMs, const CopyLimits &limits)
{
    NewClipChoice choice;
    for (const NewClipFile &file : files) {
        if (file.large) {
            choice.load.append(file.path);
            continue;
        }
        const auto copy = copies.constFind(file.path);
        // No look at this file has been recorded yet, so nothing is known about its copy and it
        // counts as still coming in.
        if (copy == copies.cend()) {
            choice.copiesUnderWay = true;
            continue;
        }
        const CopyState state = copy->state(nowMs, limits);
        // A complete but empty file and a stalled copy fall through both branches: they aren't
        // loaded, and they don't keep copiesUnderWay set either.
        if (state == CopyState::Complete && copy->size() > 0)
            choice.load.append(file.path);
        else if (state == CopyState::Growing)
            choice.copiesUnderWay = true;
    }
    return choice;
}

// Gives each loaded name that has an output once, in the order of the outputs, even when several
// folders hold a file with that base name.
QStringList doneNamesAmong(const QStringList &outputPaths, const QStringList &loadedNames)
{
    const QSet<QString> loaded(loadedNames.begin(), loadedNames.end());
    QStringList names;
    QSet<QString> seen;
    for (const QString &path : outputPaths) {
        const QString name = fileBaseName(path);
        if (loaded.contains(name) && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

// markDoneClips() compares a clip's stored failure with this text to recognise the same clash, so
// the same path must always give the same words.
QString sameNameReason(const QString &takenPath)
{
    return QStringLiteral("another clip has the same name: %1; tick Retain subfolders to keep both")
        .arg(takenPath);
}

// Marks clips whose outputs exist as done, or as failed when another clip wrote that output.
// Returns whether any clip changed.
bool markDoneClips(const std::vector<std::shared_ptr<ClipInfo>> &clips, const DoneRules &rules)
{
    // Two views of the same outputs: full paths for when subfolders are retained, base names for
    // when they aren't and the name alone decides.
    QSet<QString> found;
    QSet<QString> foundNames;
    for (const QString &path : rules.outputs) {
        found.insert(comparable(path));
        foundNames.insert(fileBaseName(path));
    }
    std::map<QString, std::shared_ptr<ClipInfo>> written;
    // When two entries differ only in their separators, emplace() keeps the first.
    for (const auto &[path, clip] : rules.writtenBy)
        written.emplace(comparable(path), clip);

    bool changed = false;
    for (const std::shared_ptr<ClipInfo> &clip : clips) {
        if (!clip)
            continue;
        const bool todo = clip->status == ClipStatus::Todo;
        const bool failed = clip->status == ClipStatus::Failed;
        // Only two kinds of clip go on: one to do that isn't passed over, and a failed one that
        // failedBeforeRender accepts. Without the callbacks, every clip to do is considered and no
        // failed one.
        if (!(todo && !(rules.passedOver && rules.passedOver(*clip)))
            && !(failed && rules.failedBeforeRender && rules.failedBeforeRender(*clip)))
            continue;
        // A deliverable set's clip is done only when every output is there.
        const QStringList paths = rules.outputPathsOf ? rules.outputPathsOf(*clip) : QStringList();
        QString own = rules.outputPathOf ? rules.outputPathOf(*clip) : QString();
        bool hasOutput
            = rules.retainSub ? found.contains(comparable(own)) : foundNames.contains(clip->basename);
        if (rules.outputPathsOf) {
            // all_of() is true for an empty list, so without the first test a clip with no planned
            // outputs would count as done.
            hasOutput = !paths.isEmpty()
                && std::all_of(paths.begin(), paths.end(),
                    [&found](const QString &path) { return found.contains(comparable(path)); });
            own = paths.value(0);
            // Looks for an output of the set that another clip wrote, so that the clash is found
            // and named even when it isn't the first path.
            for (const QString &path : paths) {
                const auto writer = written.find(comparable(path));
                if (writer != written.end() && writer->second != clip) {
                    own = path;
                    break;
                }
            }
        }
        if (!hasOutput)
            continue;
        const auto writer = written.find(comparable(own));
        if (writer != written.end() && writer->second != clip) {
            const QString reason = sameNameReason(own);
            // The clip already carries this very failure. Going on would report a change at every
            // call though nothing changed.
            if (failed && clip->failure == reason)
                continue;
            clip->status = ClipStatus::Failed;
            clip->failure = reason;
        } else {
            clip->status = ClipStatus::Done;
            clip->failure.clear();
        }
        changed = true;
    }
    return changed;
}

bool readyToRender(const ClipInfo &clip)
{
    return clip.status == ClipStatus::Todo && clip.processed;
}

// Takes the first ready clip in list order that isn't held; null when there is none. Without a
// `held` callback no clip is held.
std::shared_ptr<ClipInfo> clipToRender(
    const std::vector<std::shared_ptr<ClipInfo>> &clips, const std::function<bool(const ClipInfo &)> &held)
{
    const auto found = std::find_if(clips.begin(), clips.end(),
        [&held](const auto &clip) { return clip && readyToRender(*clip) && !(held && held(*clip)); });
    return found == clips.end() ? nullptr : *found;
}

// A render being started takes a slot before it counts as running: with a limit of 2, one running
// and one starting make 2, and no slot is free. A limit below 1 counts as 1, and a pending farm
// retry blocks every slot.
bool renderSlotFree(const RenderSlots &renders)
{
    return !renders.farmRetryPending
        && renders.running + (renders.starting ? 1 : 0) < std::max(1, renders.limit);
}

RenderStartWhen renderStartWhen(const RenderSlots &renders, bool clipReady, bool foundByTick)
{
    if (!clipReady || !renderSlotFree(renders))
        return RenderStartWhen::NotNow;
    return foundByTick ? RenderStartWhen::AfterDelay : RenderStartWhen::AtOnce;
}

// Estimates from FFmpeg's video arguments how many cores one render uses. 0 means the encoder
// isn't known here, which defaultRendersAtOnce() turns into one render at a time.
double coresOneRenderKeepsBusy(const QStringList &videoArguments)
{
    QString encoder;
    QString speed;
    // Stops one short of the end so that an option always has a value after it. The loop doesn't
    // leave early: when an option is repeated, the last one counts, as in FFmpeg.
    for (int i = 0; i + 1 < videoArguments.size(); ++i) {
        const QString &option = videoArguments.at(i);
        if (option == QLatin1String("-c:v") || option == QLatin1String("-codec:v")
            || option == QLatin1String("-vcodec"))
            encoder = videoArguments.at(i + 1);
        else if (option == QLatin1String("-preset") || option == QLatin1String("-preset:v"))
            speed = videoArguments.at(i + 1);
    }
    // Measured on 14 cores with 1080p sources: ProRes Proxy 8.6, libx264
    // ultrafast 3.9; its slower presets thread by frames, and go further.
    if (encoder == QLatin1String("prores") || encoder == QLatin1String("prores_ks")
        || encoder == QLatin1String("prores_aw"))
        return 8.6;
    if (encoder == QLatin1String("libx264")) {
        static const QStringList fast{
            QStringLiteral("ultrafast"), QStringLiteral("superfast"), QStringLiteral("veryfast")};
        // Without a -preset the speed is empty and the higher figure applies.
        return fast.contains(speed) ? 3.9 : 8.0;
    }
    return 0;
}

// With 14 cores, 8.6 cores a render gives 1.63 and so 2 renders; 3.9 gives 3.59 and so 4. With 4
// cores and 8.6, busy is capped at 4 and the result is 1.
int defaultRendersAtOnce(int cores, double coresPerRender)
{
    if (cores < 1 || coresPerRender <= 0)
        return 1;
    // A render can't keep more cores busy than there are. Rounded: a little
    // more work than cores keeps them busy, a little less leaves most idle.
    const double busy = std::min(double(cores), coresPerRender);
    return std::max(1, int(std::lround(double(cores) / busy)));
}

// Names the file a render writes to, in the final file's own folder. For "/out/A001.mov", host
// 1a2b3c4d, process 812 and render 3 it is "/out/._A001.rendering-1a2b3c4d-812-3.mov". Without an
// owner the part between ".rendering" and the extension is left out.
QString temporaryOutputPath(const QString &finalPath, const std::optional<TemporaryOwner> &owner, int render)
{
    const QString name = fileNameOf(finalPath);
    const QString folder = finalPath.left(finalPath.size() - name.size());
    QString suffix = QStringLiteral(".rendering");
    if (owner)
        suffix += QStringLiteral("-%1-%2-%3").arg(owner->host).arg(owner->pid).arg(render);
    suffix += fileExtension(finalPath);
    const QString prefix = QStringLiteral("._");
    // Only the base name gives way when the whole would be too long. The suffix must survive
    // uncut, or the owner couldn't be read back from the name.
    const int room = maxFileNameBytes - prefix.toUtf8().size() - suffix.toUtf8().size();
    return folder + prefix + cutToBytes(fileBaseName(finalPath), room) + suffix;
}

// Three answers: nothing when the name isn't a temporary's, an empty owner for a temporary that
// names none, and otherwise the host and process it names.
std::optional<TemporaryOwner> temporaryOwnerOf(const QString &fileName)
{
    // The digits are limited to 10, so the process number always fits the 64-bit conversion below.
    // The dot matches line breaks too, as a file name can contain them.
    static const QRegularExpression pattern(
        QStringLiteral("^\\._.*\\.rendering(?:-([0-9a-f]{8})-([0-9]{1,10})-[0-9]{1,10})?(?:\\.[^.]*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    if (match.captured(1).isEmpty())
        return TemporaryOwner{};
    return TemporaryOwner{match.captured(1), match.captured(2).toLongLong()};
}

// Whether the temporary at `path` can be removed because no render writes to it any more. Anything
// that doesn't match the naming pattern is never stale.
bool temporaryIsStale(const QString &path, const TemporaryOwner &us, const QStringList &liveTemporaries,
    const std::function<bool(qint64 pid)> &processRunning)
{
    const std::optional<TemporaryOwner> owner = temporaryOwnerOf(fileNameOf(path));
    if (!owner)
        return false;
    // Written before temporaries carried their owner: no render of ours runs
    // on one any more.
    if (owner->host.isEmpty())
        return true;
    // Whether a process on another machine still runs can't be asked here, so its files are left
    // alone.
    if (owner->host != us.host)
        return false;
    // This has to come before the process check: our own process is running, so that check would
    // keep our abandoned files for ever. The list also settles the case of an earlier program that
    // had the same process number.
    if (owner->pid == us.pid)
        return !liveTemporaries.contains(path);
    return !processRunning(owner->pid);
}

bool temporaryIsLiveElsewhere(const QString &path, const TemporaryOwner &us,
    const std::function<bool(qint64 pid)> &processRunning, qint64 quietMs, qint64 foreignQuietMs)
{
    const std::optional<TemporaryOwner> owner = temporaryOwnerOf(fileNameOf(path));
    if (!owner || owner->host.isEmpty() || *owner == us)
        return false;
    // On this machine the process itself can be asked; for another machine only the file's recent
    // modification tells.
    if (owner->host == us.host)
        return processRunning(owner->pid);
    // A clock ahead of ours shows a file written just now as written later.
    return std::abs(quietMs) < foreignQuietMs;
}

// Whether a temporary's name belongs to the render of `finalPath`. The base name may have been
// cut, so it can't be turned back into the final name; instead the temporary name is built again
// from the owner and render number and compared. Folders aren't compared, and a name without an
// owner never matches.
bool isTemporaryOf(const QString &temporaryName, const QString &finalPath)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\.rendering-([0-9a-f]{8})-([0-9]{1,10})-([0-9]{1,10})(?:\\.[^.]*)?$"));
    const QRegularExpressionMatch match = pattern.match(temporaryName);
    if (!match.hasMatch())
        return false;
    const TemporaryOwner owner{match.captured(1), match.captured(2).toLongLong()};
    // A render number too big for an int converts to 0, and the rebuilt name then differs, so the
    // answer is false.
    return fileNameOf(temporaryOutputPath(finalPath, owner, match.captured(3).toInt())) == temporaryName;
}

// Returns only the files that really went; one that couldn't be removed stays and is tried again
// at the next call.
QStringList removeStaleTemporaries(
    const QString &folder, const TemporaryOwner &us, const QStringList &liveTemporaries)
{
    QStringList removed;
    const QStringList names{QStringLiteral("._*.rendering*")};
    QDirIterator it(folder, names, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (temporaryIsStale(path, us, liveTemporaries, &Platform::processRunning) && QFile::remove(path))
            removed.append(path);
    }
    return removed;
}

// Builds the failure text: how FFmpeg ended, then the last `maxLines` lines it wrote. After a
// crash the exit code is left out.
QString renderFailure(int exitCode, bool crashed, const QStringList &lastLines, int maxLines)
{
    QStringList lines;
    lines.append(crashed ? QStringLiteral("FFmpeg crashed")
                         : QStringLiteral("FFmpeg ended with exit code %1").arg(exitCode));
    QStringList said;
    for (const QString &line : lastLines) {
        // Blank lines go before the counting, so they don't use up the lines allowed.
        if (!line.trimmed().isEmpty())
            said.append(line.trimmed());
    }
    // With 5 lines and a maximum of 3, the text starts at index 2. A negative maximum counts as 0
    // and leaves only the first line.
    const int keep = std::clamp(maxLines, 0, int(said.size()));
    lines.append(said.mid(said.size() - keep));
    return lines.join(QLatin1Char('\n'));
}

// Gives a reason once a render has gone well past its clip's length, and nothing before that.
std::optional<QString> runawayReason(double reachedSeconds, double lengthSeconds)
{
    // Without a usable length or position there is nothing to compare, so the render isn't called
    // a runaway.
    if (!std::isfinite(reachedSeconds) || !std::isfinite(lengthSeconds) || lengthSeconds <= 0)
        return std::nullopt;
    // The fixed 30 s give short clips room: a 10 s clip may reach 50 s, a 60 s clip 150 s.
    // Reaching the limit exactly is still allowed.
    if (reachedSeconds <= 2 * lengthSeconds + 30)
        return std::nullopt;
    return QStringLiteral("FFmpeg went on past the clip's end (%1 s of %2 s)")
        .arg(secondsText(reachedSeconds), secondsText(lengthSeconds));
}

QString noProgressReason(qint64 quietMs)
{
    // Whole seconds are written without decimals: 90000 ms gives "90", while 1500 ms goes through
    // secondsText() as 1.5.
    const QString seconds
        = quietMs % 1000 == 0 ? QString::number(quietMs / 1000) : secondsText(double(quietMs) / 1000.0);
    return QStringLiteral("FFmpeg made no progress for %1 s").arg(seconds);
}
