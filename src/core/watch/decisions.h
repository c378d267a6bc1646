#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "platform.h"
#include "record/mhlhistory.h"
#include "render/deliverables.h"
#include "watch/copywatch.h"
#include "watch/laterecord.h"

// The decisions of the watch loop: which new clip a tick loads, which loaded
// clips are done, which one renders next, where a render writes until its
// output has been checked. The engine (watchengine.h) runs the timers and the
// processes and asks here.

// A new clip file larger than this (35 MiB) is loaded at once, still being
// copied or not: it is rendered as it comes in. A file of this size or smaller
// (a short take is a few megabytes) is loaded once its copy is complete
// (chooseNewClips()), so that a file that has only begun to arrive isn't.
inline constexpr qint64 clipLoadThresholdBytes = 35 * 1024 * 1024;

// The status line after a tick's dots: `current` with ". " appended while it is
// shorter than 130 characters, else `watchtext` again.
QString watchTickText(const QString &current, const QString &watchtext);

// The parts of the ingest record, as its failures to be written name them:
// the output folder's ASC MHL history, and its CSV and ALE files.
inline const QLatin1String recordHistoryPart("hash list");
inline const QLatin1String recordFilesPart("CSV and ALE files");

// What the window shows of the ingest record's failures to be written: each
// stays in view until a write succeeds again, and each kind of failure (its
// part of the record) gets one box until then, so that a full disk isn't
// boxed again at every clip.
struct RecordTrouble
{
    struct Failing
    {
        // A part of the record, or the reason of a failure that named none.
        QString kind{};
        bool part = false;
        // Its latest reason.
        QString reason{};
    };
    // What fails now, in the order it first failed.
    std::vector<Failing> failing{};
    // The kinds boxed since they were last written.
    QStringList boxed{};
};

// Notes that the record couldn't be written for `reason`, a failure of `kind`
// (a part of the record; the reason itself when `kind` is empty). Whether
// the user is to be boxed: the first failure of its kind since that part was
// last written.
bool noteRecordFailure(RecordTrouble &trouble, const QString &reason, const QString &kind);
// `part` of the record was written: its failure leaves the view, and its next
// one is boxed again. Failures that named no part end with it too.
void noteRecordWritten(RecordTrouble &trouble, const QString &part);
// The line that keeps the failures in view: "The ingest record couldn't be
// written: " and the reasons, or empty while nothing fails.
QString recordTroubleText(const RecordTrouble &trouble);

// A collected clip file that no loaded clip has.
struct NewClipFile
{
    QString path{};
    // Larger than the load threshold: loaded whatever its copy does. A
    // smaller one waits until its copy is complete; what it showed is in
    // WatchScan::looks.
    bool large = false;
    // An OP-Atom file (headerNamesOpAtom()): the engine probes it before it
    // lists it, since an audio file of a set is never a clip of its own.
    bool opAtom = false;

    bool operator==(const NewClipFile &other) const
    {
        return path == other.path && large == other.large && opAtom == other.opAtom;
    }
    bool operator!=(const NewClipFile &other) const { return !(*this == other); }
};

// What one look at the watch and output folders found. Made off the GUI
// thread (scanWatchFolders), read on it.
struct WatchScan
{
    // The collected clip files that aren't loaded, in collection order
    // (sorted paths). Which of them load now is chooseNewClips()'s answer.
    std::vector<NewClipFile> newClips{};
    // The collected clip files whose path isn't valid text (the system's
    // bytes) and that aren't loaded (by their escaped paths), in collection
    // order. Such a file is listed as failed, whatever its size.
    QByteArrayList newUnreadable{};
    // Base names of the output folder's files with the preset's extension
    // that are base names of loaded clips or of new clip files.
    QStringList doneNames{};
    // Those files themselves, in collection order: each holds something (an
    // empty file is no output) and is no clip of the watch folder (a source is
    // never its own output, also when both folders are one).
    QStringList outputs{};
    // Sizes (bytes) of the files asked about in WatchScanRequest::sizesOf, -1
    // for one that can't be read.
    QHash<QString, qint64> sizes{};
    // Of those, the ones that end in an MXF random index pack.
    QHash<QString, bool> endsInPack{};
    // What each of them showed (lookAtFile()), and each new clip file that
    // isn't larger than the threshold.
    QHash<QString, FileLook> looks{};
    // Temporaries left behind by renders that no longer run, removed by this
    // look (WatchScanRequest::removeStaleTemporaries).
    QStringList removedTemporaries{};
    // What the histories of WatchScanRequest::historyFolders showed.
    QHash<QString, MhlHistoryLook> histories{};
    // Every file below the output folder with the preset's extension that
    // holds something and is no clip (WatchScanRequest::listOutputs): the
    // outputs there when watching started.
    bool outputsListed = false;
    QStringList outputFiles{};
    // What WatchScanRequest::planSetOutputs planned, and those of the paths
    // that are files holding something.
    QHash<QString, QStringList> setOutputs{};
    QStringList setOutputsFound{};
    // The set's deliverables as it was read (none when it can't be).
    std::vector<Deliverable> setDeliverables{};
    // Temporaries below the output folder that another program's render is
    // writing now (temporaryIsLiveElsewhere()): their outputs are that
    // program's to make.
    QStringList rendersElsewhere{};
    // The watch folder isn't there (what was looked at is the output folder's).
    bool watchFolderMissing = false;
    // WatchScanRequest::recordFolder's record, read before the histories.
    std::optional<RecordRead> record{};
    // WatchScanRequest::outputFolder's identity, when asked for: the folder
    // (empty when not asked) and which it is (nothing for one that isn't there).
    QString outputIdentityOf{};
    std::optional<Platform::FileIdentity> outputIdentity{};
};

// Who writes a render's temporary output: the machine (a short hash of its
// host name) and the program's process on it. Part of the temporary's name,
// so that a program started later tells its own leftovers from the files of
// renders still running.
struct TemporaryOwner
{
    QString host{};
    qint64 pid = 0;

    bool operator==(const TemporaryOwner &other) const { return host == other.host && pid == other.pid; }
    bool operator!=(const TemporaryOwner &other) const { return !(*this == other); }
};

// This program: the host name's hash and its process id.
TemporaryOwner thisProgram();

// What a deliverable set's clips will be made into, planned on the look's thread.
struct PlannedSetOutputs
{
    // Each clip's output paths (by clip path), in the set's order.
    QHash<QString, QStringList> paths{};
    // The set's deliverables; none when it can't be read.
    std::vector<Deliverable> deliverables{};
    // The extensions of the set's presets, in lower case (".mov").
    QStringList extensions{};
};

// What a look needs to know, copied so that it can run on another thread.
struct WatchScanRequest
{
    QString watchfolder{};
    QString outputFolder{};
    QString outputExtension{}; // the loaded preset's, ".mov"
    bool sourceSub = false;
    QStringList loadedPaths{};
    QStringList loadedNames{};
    // Loaded clips whose copy the loop follows (still to render, rendering, or
    // failed while growing).
    QStringList sizesOf{};
    qint64 threshold = clipLoadThresholdBytes;
    // Remove the temporaries below the output folder that no running render
    // writes (temporaryIsStale()), before anything else.
    bool removeStaleTemporaries = false;
    // The temporaries this program's renders are writing now.
    QStringList liveTemporaries{};
    // Folders whose history (lookAtMhlHistory()) a done clip not yet in any
    // hash list would be found in: a copy tool writes its list after the copy.
    QStringList historyFolders{};
    TemporaryOwner owner = thisProgram();
    // List every output there (WatchScan::outputFiles).
    bool listOutputs = false;
    // How long another machine's temporary may go unwritten before its render
    // counts as gone (that machine's processes can't be asked).
    qint64 foreignQuietMs = 300 * 1000;
    // With a deliverable set chosen: the outputs of its clips, by clip path,
    // planned on the look's thread (the set, its presets and the clips'
    // dates are read from the disk) and looked for by their paths.
    // With listOutputs, WatchScan::outputFiles holds too every file below the
    // output folder with the extension of one of the set's presets.
    std::function<PlannedSetOutputs()> planSetOutputs{};
    // The output folder whose record (its CSV) is to be read, when watching
    // has just started with it; the histories its rows await are looked at too.
    QString recordFolder{};
    // Note which folder outputFolder is (its identity), when watching has
    // just started with it.
    bool noteOutputIdentity = false;
};

// One look: collects the watch folder (getfiles with `sourceSub`, ".mxf"),
// takes every regular file not in `loadedPaths` for a new clip file (looking
// at those not above `threshold`), collects the output folder with the
// preset's extension for done names, reads the sizes asked for and glances
// at the histories asked for. A folder that doesn't exist gives nothing for it.
WatchScan scanWatchFolders(const WatchScanRequest &request);

// Which of a look's new clip files are loaded now.
struct NewClipChoice
{
    // In the look's order, which is the order they render in.
    QStringList load{};
    // A new clip file that isn't loaded yet is still changing: a copy under
    // way, which a run that ends once all is done waits for.
    bool copiesUnderWay = false;
};

// Loads every large file of `files`, and every smaller one whose copy
// `copies` (the loop's histories, which have seen the look) shows complete at
// `nowMs` under `limits`: ending in a random index pack, or quiet for
// completeQuietMs (a file quiet since before watching began counts as quiet
// that long). A smaller file still growing waits for a later look; so does
// an empty one, which has only begun to arrive, and one without a history.
// A stalled copy never loads while it stays stalled.
NewClipChoice chooseNewClips(const std::vector<NewClipFile> &files, const QHash<QString, CopyWatch> &copies,
    qint64 nowMs, const CopyLimits &limits);

// The base names in `outputPaths` that are in `loadedNames`, each once.
QStringList doneNamesAmong(const QStringList &outputPaths, const QStringList &loadedNames);

// The reason a clip whose output path another clip has taken fails with.
QString sameNameReason(const QString &takenPath);

// What done detection goes by, besides the clips.
struct DoneRules
{
    // The outputs a look found (WatchScan::outputs).
    QStringList outputs{};
    bool retainSub = false;
    // A clip's own output path (outputLocationFor()).
    std::function<QString(const ClipInfo &)> outputPathOf{};
    // With a deliverable set: each output path of a clip (none when they
    // can't be told yet); the clip has its output when every one is among
    // `outputs`, whatever `retainSub` says. Unset without a set.
    std::function<QStringList(const ClipInfo &)> outputPathsOf{};
    // The outputs this program's renders wrote, each with its clip.
    std::map<QString, std::shared_ptr<ClipInfo>> writtenBy{};
    // Failed clips that may still become done: their probe failed, and no
    // render of theirs ran. None when unset.
    std::function<bool(const ClipInfo &)> failedBeforeRender{};
    // Clips still to render whose found output doesn't count (it is older
    // than their copy, which went on). None when unset.
    std::function<bool(const ClipInfo &)> passedOver{};
};

// Done detection: marks "done" every clip still to render (and every clip
// `failedBeforeRender`) whose output was found, and "failed" with
// sameNameReason() each of them whose own output path another clip wrote.
// A clip rendering, done, failed by its render or `passedOver` keeps its status.
//
// With `retainSub` off a clip has an output when one carries its base name,
// anywhere below the output folder, so an output there before watching began
// marks every clip of that name done; with it on only its own output path
// counts, since clips of one name in two subfolders have two outputs. Either
// way, a clip whose own output path another clip has written is not done but
// taken: the second "C0001" of a card that restarted its numbers, "clip1.mxf"
// beside "clip1.MXF". Paths compare with "/" for every separator. True when a
// clip changed.
bool markDoneClips(const std::vector<std::shared_ptr<ClipInfo>> &clips, const DoneRules &rules);

// Whether the clip may be rendered now: "todo" and its probe completed.
// A clip still probing waits; a "failed" or "done" clip never renders.
bool readyToRender(const ClipInfo &clip);

// The first clip of `clips` ready to render and not `held` (a copy being filled
// in place, an output path another render is writing); null when none is.
std::shared_ptr<ClipInfo> clipToRender(const std::vector<std::shared_ptr<ClipInfo>> &clips,
    const std::function<bool(const ClipInfo &)> &held = {});

// The render slots of the kind the next clip goes to: this computer's
// renders, or the farm's jobs.
struct RenderSlots
{
    // Renders of that kind not yet ended (a farm job whose submission is on
    // its way counts).
    int running = 0;
    // How many may run at once: renders at once here, the farm's jobs at most.
    int limit = 1;
    // A render start under way (its files being looked at) takes a slot too.
    bool starting = false;
    // Slurm couldn't be reached a moment ago: no clip goes to it before the retry.
    bool farmRetryPending = false;
};

// When the next ready clip starts.
enum class RenderStartWhen {
    NotNow,
    // The render-start delay after the tick whose look found it ready.
    AfterDelay,
    // At once: a clip already loaded and ready takes a slot as soon as it is
    // free, rather than wait for a tick and the delay (a third of a short render).
    AtOnce,
};

// Whether `renders` has room for one more render.
bool renderSlotFree(const RenderSlots &renders);

// Not while no clip is ready or no slot is free; after the delay when the
// tick's look (`foundByTick`) found it; at once when a slot has just come
// free (a render ended, a render started beside others, a farm submission
// answered).
RenderStartWhen renderStartWhen(const RenderSlots &renders, bool clipReady, bool foundByTick);

// The cores one render keeps busy, by the preset's video arguments: FFmpeg's
// ProRes encoders keep about 8.6 busy, libx264 about 4 at its fastest speed
// presets and about 8 at the others, measured on 1080p sources. An encoder not
// in the table counts as keeping every core busy (0): one render at a time.
double coresOneRenderKeepsBusy(const QStringList &videoArguments);

// Renders at once that keep `cores` busy: the cores divided by what one
// render keeps busy (at most all of them), rounded, at least 1. 0 for
// `coresPerRender`: 1.
int defaultRendersAtOnce(int cores, double coresPerRender);

// The longest file name the systems take: 255 bytes (UTF-8) on Linux and
// macOS, 255 UTF-16 units on Windows; bytes are never fewer.
inline constexpr int maxFileNameBytes = 255;

// Where a render writes until its output has been checked: beside
// `finalPath`, named "._" + the final name's base name + ".rendering" + its
// extension ("/out/._Clip0042.rendering.mov" for "/out/Clip0042.mov"); with an
// `owner`, ".rendering-<host>-<pid>-<render>" names the program writing it and
// which of its renders, so that no two renders ever share a temporary. The
// leading dot hides it; no clip is collected under a name starting "._", so no
// clip's base name can ever be taken from it and done detection (which
// collects the same way) never counts it; the extension keeps the format. The
// base name is shortened (between characters) so that the name stays within
// maxFileNameBytes, where the final name may still fit and the temporary not.
QString temporaryOutputPath(
    const QString &finalPath, const std::optional<TemporaryOwner> &owner = {}, int render = 0);

// The owner a temporary's file name names; an owner with an empty host for
// the name without one; nothing for a name that isn't a temporary's.
std::optional<TemporaryOwner> temporaryOwnerOf(const QString &fileName);

// Whether the temporary `fileName` is a leftover to remove, for the program
// `us`: a temporary of this machine whose program no longer runs
// (`processRunning`), one of our own that isn't in `liveTemporaries` (by its
// path `path`), or one that names no owner. Another machine's temporaries are
// that machine's business.
bool temporaryIsStale(const QString &path, const TemporaryOwner &us, const QStringList &liveTemporaries,
    const std::function<bool(qint64 pid)> &processRunning);

// Whether the temporary `path` is that of a render another program runs now,
// for the program `us`: one of this machine whose process still runs
// (`processRunning`), or one of another machine written to within the last
// `foreignQuietMs` (`quietMs` since its last change, either way: that
// machine's clock may be ahead). Our own temporaries and
// those that name no owner are never another's.
bool temporaryIsLiveElsewhere(const QString &path, const TemporaryOwner &us,
    const std::function<bool(qint64 pid)> &processRunning, qint64 quietMs, qint64 foreignQuietMs);

// Whether `temporaryName` (a file name) is a temporary of the output
// `finalPath`: the name temporaryOutputPath() gives it for the owner and the
// render the name carries.
bool isTemporaryOf(const QString &temporaryName, const QString &finalPath);

// Removes the stale temporaries below `folder` (all its subfolders too); gives
// the paths removed.
QStringList removeStaleTemporaries(
    const QString &folder, const TemporaryOwner &us, const QStringList &liveTemporaries);

// The reason a render that ended badly gives: "FFmpeg ended with exit code N"
// (or "FFmpeg crashed"), then its last output lines (at most `maxLines`),
// each on its own line.
QString renderFailure(int exitCode, bool crashed, const QStringList &lastLines, int maxLines = 5);

// The reason a render is stopped with when FFmpeg's output time has gone past
// twice the clip's length and 30 s (a source that never ends, which a clip's
// render must not have): "FFmpeg went on past the clip's end (93.04 s of
// 1.0 s)". Nothing while it hasn't, or when the length isn't known (0).
std::optional<QString> runawayReason(double reachedSeconds, double lengthSeconds);

// The reason a render that has given no progress report for `quietMs` is
// stopped with: "FFmpeg made no progress for 300 s".
QString noProgressReason(qint64 quietMs);
