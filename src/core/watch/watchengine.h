#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include "clips/clipinfo.h"
#include "clips/clipscan.h"
#include "platform.h"
#include "record/ingestrecord.h"
#include "record/mhlwrite.h"
#include "record/recordwrite.h"
#include "render/rendercommand.h"
#include "watch/clipfeeder.h"
#include "watch/clipsets.h"
#include "watch/copywatch.h"
#include "watch/decisions.h"
#include "watch/laterecord.h"
#include "watch/localrender.h"
#include "watch/renderfiles.h"
#include "watch/renderjob.h"
#include "watch/watchlimits.h"
#include "workerpool.h"

class Prefs;
class ProbeQueue;
class SlurmClient;
struct SlurmRun;
class QDeadlineTimer;
class QTimer;
class FarmRenderJob;
struct SetStartFiles;

// A record row that goes into its output folder only when that folder is
// there and is the one `identity` says it was: a failure's row, when the
// folder is what failed (the clip's failure says so), goes nowhere.
struct RecordOnlyIfThere
{
    std::optional<Platform::FileIdentity> identity{};
};

// How a row goes into the record: where (RecordOnlyIfThere), and the clip
// whose size it gives when it has none yet (read where the record is written).
struct RecordPut
{
    std::optional<RecordOnlyIfThere> onlyIfThere{};
    QString sourceFile{};
};

// The watch loop: looks at the watch folder once a tick, loads new clips and
// has them probed, marks clips whose output is there as done, renders the
// others one after another with FFmpeg on hidden temporary names, checks every
// output with FFprobe and gives it its name; several at once where the
// settings say so (renders at once here, the farm's jobs at most), each a
// render of its own, started in load order. The decisions are the pure
// functions of decisions.h, copywatch.h and outputcheck.h; this class only
// sequences them: the tick, the clip list, which clip is ready and which
// renders next. Each render is a job of its own (renderjob.h), which the
// engine owns and hears of only through its finished().
//
// It runs on Qt Core alone and talks to nobody: what happens goes out through
// its signals, which the window turns into rows, its status line and message
// boxes, and the headless service into lines. It reads the settings from the
// preferences it is given at the moment each step needs them, so a change
// made while watching applies from the next look or render on.
//
// States, as the window's button shows them: watching (the tick runs every
// tickMs), a render scheduled (renderStartDelayMs after the tick that found a
// clip ready), rendering (no tick: the render's end resumes watching), and
// stopped. Stopping lets a scheduled start and a running render go on; their
// end resumes watching, as a press on the button during a render does.
class WatchEngine : public QObject
{
    Q_OBJECT

public:
    // Limits of the loop; tests lower them.
    using Limits = WatchLimits;
    // What starting FFmpeg for a clip came to, and the connections made to
    // its process before it starts (startFfmpeg()).
    using RenderStart = FfmpegStart;
    using RenderWiring = FfmpegWiring;

    // Reads its settings from `prefs`, which must outlive it; burns
    // timecodes in with the font at `fontPath`.
    WatchEngine(Prefs &prefs, const QString &fontPath, QObject *parent = nullptr);
    // Kills every render and removes its temporary output (abandon()).
    ~WatchEngine() override;

    // The clip records, in table order. Shared because a record whose probe is
    // still running outlives its place in the list (a new pick replaces the
    // list): the probe's end still fills it in.
    const std::vector<std::shared_ptr<ClipInfo>> &clips() const { return m_clips; }
    // Base names of clips whose output lies in the output folder.
    const QStringList &doneNames() const { return m_doneNames; }
    // OP-Atom files not listed (m_setFiles).
    const std::vector<std::shared_ptr<ClipInfo>> &setFiles() const { return m_setFiles; }
    // Replace the clip list, or the names of the clips done, as they are:
    // nothing is probed, announced or recorded (the window's table shown
    // from records made elsewhere).
    void setClips(std::vector<std::shared_ptr<ClipInfo>> clips) { m_clips = std::move(clips); }
    void setDoneNames(const QStringList &names) { m_doneNames = names; }
    // The limits of the loop, read at the moment each step needs them (a
    // render takes them at its start).
    const Limits &limits() const { return m_limits; }
    void setLimits(const Limits &limits) { m_limits = limits; }
    // The watch tick, every tickMs while watching; the render start, once.
    // Made when first needed: null before.
    const QTimer *watchTimer() const { return m_watchTimer; }
    const QTimer *renderStartTimer() const { return m_renderStart; }
    // The render start scheduled won't come: the caller starts the render
    // itself (renderclips()).
    void cancelScheduledRender();
    // The renders going now: their FFmpeg running, or their output being
    // checked. Each says once how it ended (RenderJob::finished), and goes.
    const std::vector<std::unique_ptr<RenderJob>> &renders() const { return m_renders; }
    // Runs the clips' FFprobe runs, a few at a time.
    ProbeQueue &probes() { return *m_probes; }
    const ProbeQueue &probes() const { return *m_probes; }

    // Replaces the clip list with the records of a collection (loadedClips():
    // "done" when their output is in `donelist`, "failed" for names that
    // aren't valid text) and has each probed. Nothing for an empty collection.
    void load(const CollectedFiles &found);
    // Loads the watch folder's clips as a pick does (load()), whatever their
    // size and however far their copies have come.
    void loadWatchFolder();

    // Starts watching: notes the output folder as it is now (a later change
    // stops watching), removes leftover temporaries at the first look, and
    // runs the tick. The caller has checked the settings.
    void start();
    // Watches on after a render's end, or when a scheduled start found
    // nothing to render.
    void resume();
    // Stops the tick; a scheduled start and a running render go on.
    void stop();
    bool watching() const { return m_watching; }

    // The watch tick: a look at the watch and output folders off this thread,
    // whose result applyWatchScan() takes.
    void tick();
    // The scheduled render start: renders the first clip of the list as it is
    // now that is ready (a pick since the tick may have replaced the list).
    // Nothing to render: watching resumes, unless it was stopped meanwhile.
    void renderclips();

    // Builds the argument vector for `clip` from the preferences and the
    // loaded preset as they are now (buildRenderCommand), writing
    // `outputPath` and reading the clip as `input` says; writes it as a trace
    // line (each argument followed by one blank); and starts the `FFmpeg`
    // program with it: a child process of the engine's owner (of the engine
    // when it has none) that ends with the program, standard error merged
    // into standard output, no shell. `wire`
    // runs on the process before it starts. Returns at once. The output's
    // folder must exist.
    // The audio files of an OP-Atom set (clip.setAudio) are read as
    // `setAudioInputs` says (buildRenderCommand()).
    RenderStart startFfmpeg(const ClipInfo &clip, const QString &outputPath, InputForm input,
        const RenderWiring &wire = {}, const std::vector<InputForm> &setAudioInputs = {});

    // Kills every render and removes its temporary output (the window closes,
    // the service is told to end). Nothing is left under an output's name.
    void abandon();

    // Why `folder` is no longer the output folder that was `noted` (another
    // file system mounted there, or none any more); empty while it is, or
    // when nothing was noted. Safe on any thread.
    static QString outputFolderReplaced(
        const QString &folder, const std::optional<Platform::FileIdentity> &noted);

    // Whether a look at the folders (a tick's, or the one after a render)
    // is still running on its thread; its result comes through the event loop.
    bool looking() const;
    // Whether a write of the ingest record asked for is still going on (its
    // recordFailed or recordWritten hasn't come yet).
    bool recordBeingWritten() const { return m_recordWrites > 0; }
    // The pool that whole files are hashed on beside the renders: its own, so
    // that hashing several large sources never holds up the tick's look at
    // the folders (which runs on the global pool).
    QThreadPool &hashingPool() { return m_hashing.threads(); }

signals:
    // A tick came: the window's dots run on.
    void ticked();
    // Clips changed status, were added, or a render progressed: rows to show again.
    void clipsChanged();
    // A new clip was loaded by a look, or by load().
    void clipAdded(const std::shared_ptr<ClipInfo> &clip);
    // A clip's probe has ended (well or not).
    void clipProbed(const std::shared_ptr<ClipInfo> &clip);
    // FFmpeg has reported progress on a clip (clip->renderReached).
    void renderProgressed(const std::shared_ptr<ClipInfo> &clip);
    // A clip is done, its output under `outputPath`.
    void clipDone(const std::shared_ptr<ClipInfo> &clip, const QString &outputPath);
    // One deliverable of a clip's set is done, its output under `outputPath`
    // (clipDone() follows once every deliverable of the clip is).
    void deliverableDone(const std::shared_ptr<ClipInfo> &clip, const QString &id, const QString &outputPath);
    // A clip has failed; `reason` is clip->failure.
    void clipFailed(const std::shared_ptr<ClipInfo> &clip, const QString &reason);
    // One line for the status line ("start rendering", FFmpeg's progress
    // line, "Clip done", "Render of A failed: ...").
    void statusText(const QString &text);
    // Something the user must be told in a box.
    void warning(const QString &text);
    // Watching started or resumed (a render's end: the watch text shows
    // again), or stopped by itself (a halt).
    void watchingChanged(bool watching);
    // A look found nothing left to do: no new clip and no file still being
    // copied in, none to render or being rendered, none being probed.
    void idle();
    // The ingest record (its CSV and ALE files, the output folder's hash list)
    // couldn't be written: `reason` says why, `kind` which part it was
    // (recordHistoryPart, recordFilesPart; empty: the reason alone tells it
    // from other failures). One write may fail in both parts. The clips keep
    // their statuses.
    void recordFailed(const QString &reason, const QString &kind = QString());
    // A part of the ingest record (recordHistoryPart, recordFilesPart) was
    // written: a failure of that part reported before is over.
    void recordWritten(const QString &part);
    // The record's writes asked for have all ended (after their recordFailed
    // or recordWritten): nothing of it is left to write.
    void recordWritesEnded();
    // Watching started and cancelled the farm jobs (by Slurm's job ids) an
    // earlier run of this output folder left behind.
    void strayFarmJobsCancelled(const QStringList &jobIds);

private:
    // What the loop keeps about a loaded clip between renders.
    struct ClipWatchState
    {
        int rerenders = 0;
        // Its probe failed while the file still grew: probed again once the
        // size stops changing.
        bool reprobeWhenStill = false;
        // Probed once more already: a second failure stands.
        bool reprobed = false;
        // Its render ended (failed, or done without a random index pack at the
        // file's end) on a copy that may only have paused: it is rendered again
        // if the file changes from lookAtEnd before
        // Limits::copy.stalledQuietMs have passed since endedAtMs.
        bool renderAgainIfGrows = false;
        FileLook lookAtEnd{};
        qint64 endedAtMs = 0;
        // Its earlier output is older than the copy: done detection passes it
        // over until the clip has been rendered again.
        bool outputStale = false;
        // A render of it has started once: a failure is then the render's.
        bool everRendered = false;
        // The file's size when its probe answered (-1: unknown).
        qint64 probedBytes = -1;
        // Done by an output that was there when watching started, and looked
        // up in the record for it since (recordLateOutputs()).
        bool recordLooked = false;
        // An OP-Atom file not listed whose probe failed before its copy was
        // complete: probed once more when it is.
        bool probeWhenComplete = false;
        // An OP-Atom file a pick listed: clipAdded() comes once its probe
        // has shown it is no audio file of a set.
        bool announceWhenProbed = false;
        // A picture file failed because an audio file of its set was missing:
        // still to render again should the set become complete.
        bool failedForMissingAudio = false;
        // Its failure before any render is in the record.
        bool failureRecorded = false;
    };
    // watchengine.cpp: watching
    // The tick's look at the folders, without the dots.
    void lookAtFolders();
    void probe(const std::shared_ptr<ClipInfo> &clip);
    // `probed`: the clip's file looked at once its probe had ended.
    void probeFinished(
        const std::shared_ptr<ClipInfo> &clip, const ProbeOutcome &outcome, const FileLook &probed);
    void applyWatchScan(const WatchScan &scan);
    bool markDoneClips(const QStringList &outputs);
    bool renderHeld(const ClipInfo &clip);
    // Fills in how `setup`'s clip and its OP-Atom audio files are read, as
    // their copies stand (`audioLooks`: the start's looks at `lookedAudio`, the
    // files the ticks don't follow); whether the render goes to the farm.
    bool takeCopyState(
        RenderJobSetup &setup, const QStringList &lookedAudio, const std::vector<FileLook> &audioLooks);
    // Takes a look at `path` made now (off this thread) into its copy's watch.
    CopyWatch &observeCopy(const QString &path, const FileLook &look);
    // Whether the file's copy is complete as the ticks saw it (a file they
    // don't follow counts as complete).
    bool copyComplete(const QString &path) const;
    void noteOutputFolder();
    void halt(const QString &reason);
    bool busy() const;

    // opatomsets.cpp: OP-Atom sets, the files not listed, their probes, the
    // links between them, and what becomes of a set still missing a file.
    // The probed files that take part in sets (the listed picture files and
    // the audio files not listed), and how they group.
    struct SetsNow
    {
        std::vector<std::shared_ptr<ClipInfo>> records;
        SetGrouping grouping;
    };
    SetsNow setsNow() const;
    // The files not listed that the ticks follow: those of sets still to
    // render, those no picture file claims, those not probed yet.
    QStringList followedSetFiles(const SetsNow &sets) const;
    bool isSetFile(const std::shared_ptr<ClipInfo> &clip) const;
    void holdSetFile(const std::shared_ptr<ClipInfo> &clip);
    void setFileProbed(const std::shared_ptr<ClipInfo> &clip, bool endsInPack);
    void listSetFile(const std::shared_ptr<ClipInfo> &clip);
    void linkSets();
    void settleSets();
    // Whether the picture `clip` waits for its set's audio files.
    bool setHeld(const ClipInfo &clip);

    // renderstart.cpp: which clip renders next, and when
    int localRendersRunning() const;
    // The slots of the kind the next clip goes to: the farm's jobs, or this
    // computer's renders (also while the farm can't be reached and clips may
    // render here).
    RenderSlots renderSlots() const;
    // Whether the ticks go on while renders run: several may run at once
    // (the farm, renders at once here); with one at a time they stop from the
    // render's start to its end.
    bool ticksDuringRenders() const;
    // The first clip ready to render and not held, in load order.
    std::shared_ptr<ClipInfo> nextClipToRender();
    // A tick's look found a clip ready: its start comes after the render-start delay.
    void scheduleRender();
    // A slot came free (a render ended, one started beside others, a farm
    // submission answered): a clip already waiting starts now.
    void renderQueuedClip();

    // renderrun.cpp: starting a render, and its end
    // The next few ready clips of the render start looked at off this
    // thread, then the first not held rendered (startRender()).
    void lookAtRenderCandidates();
    // The render start has ended: started a render, refused one, or found
    // nothing to render. Begins the start asked for meanwhile.
    void renderStartEnded();
    // The checks of the output and the claim on it, made off this thread,
    // then the render's job started (continueRender()).
    void startRender(const std::shared_ptr<ClipInfo> &clip);
    void continueRender(const std::shared_ptr<ClipInfo> &clip, const RenderSettings &settings,
        const RenderStartLook &look, const RenderStartFiles &files);
    // A claim on a clip's output didn't come to a render now: said why, and
    // watching goes on (at once when our own record write held the lock).
    // Why a clip fails whose output's name another file has on a volume that
    // ignores case (OutputClaim::NameTaken): both paths.
    static QString nameTakenReason(const ClipInfo &clip, const QString &outputPath, const QString &taker);
    void claimRefused(
        const ClipInfo &clip, OutputClaim claim, const QString &elsewhere, const QString &outputPath);
    // With a deliverable set chosen: one job renders every output of the
    // clip, once the set is read, the outputs planned, their clashes looked
    // for and their claims made off this thread (continueSetRender()).
    void startSetRender(const std::shared_ptr<ClipInfo> &clip);
    void continueSetRender(const std::shared_ptr<ClipInfo> &clip, const QString &outputFolder,
        const QStringList &audioPaths, const SetStartFiles &files);
    // The output paths of `clip` for the deliverable set chosen, as the last
    // look planned them (none without a set, or when they can't be told).
    QStringList setOutputPathsOf(const ClipInfo &clip) const;
    // Owns a started job and follows its signals, then starts it.
    void watchJob(std::unique_ptr<RenderJob> owned, bool onFarm);
    // The output checks' FFprobe runs, a few at a time over every render.
    ProbeQueue &checks();
    void renderFinished(RenderJob *job, const RenderOutcome &outcome);
    // Ends a render (or one refused before it started, whose `facts` are
    // empty): the clip "failed" with the reason, or "done"; then watching
    // resumes, unless the outcome says otherwise.
    void concludeRender(const std::shared_ptr<ClipInfo> &clip, const QString &finalPath,
        const RenderFacts &facts, const RenderOutcome &outcome);

    // farmrun.cpp: renders as Slurm jobs
    SlurmClient &slurm();
    // The renders that run as farm jobs.
    std::vector<FarmRenderJob *> farmJobs() const;
    // Slurm couldn't be reached a moment ago and clips may render here meanwhile.
    bool farmUnreachableFallBack() const;
    int farmJobsRunning() const;
    // A farm job was taken by sbatch: Slurm is reachable, its jobs are followed.
    void farmJobSubmitted();
    void pollFarm();
    void queueRead(const SlurmRun &run);
    void cancelFarmJobs(const QStringList &jobIds);
    // Watching stopped: the farm's jobs are cancelled, their clips wait.
    void stopFarmJobs();
    // The program ends: cancels the farm's jobs and waits for them to end
    // until `bound` expires.
    void abandonFarmJobs(const QDeadlineTimer &bound);
    // Watching starts: jobs of ours an earlier run left are cancelled.
    void cancelStrayFarmJobs();
    void straysRead(const SlurmRun &run);
    void straysCancelled(const QStringList &jobIds, const SlurmRun &run);
    // Removes the job files an earlier run left in the spool folder.
    void removeStaleSpoolFiles();
    // Slurm couldn't be reached (`reason`), or answered: past
    // Limits::farmUnreachableHaltMs without an answer watching halts.
    void farmUnreachableSeen(const QString &reason);
    void farmAnswered();

    // latehashlists.cpp: hash lists written after the render. A copy tool
    // copies, verifies, and writes its list last; a clip rendered meanwhile
    // is checked once a history of its folder or one above it appears or
    // changes.
    struct LateHashListCheck
    {
        QString outputFolder{}; // the record's
        QString sourcePath{}; // as the record keys the clip
        QString clipPath{}; // absolute
        QString sourceXxh64{}; // what its render read
        HashListCheck check{};
    };
    // What became of an output its clip's hash list failed: kept under
    // another name (and how the history records it there), or why it
    // couldn't be.
    struct KeptAside
    {
        QString kept{};
        QString renameError{};
        MhlOutputDescription described{};
    };
    // The folders whose histories the record's clips not yet in a hash list
    // would be found in.
    QStringList lateHashListFolders() const;
    // Starts the check of the clips whose histories look other than at their
    // last check, off this thread; one run at a time.
    void checkLateHashLists(const QHash<QString, MhlHistoryLook> &histories);
    void lateHashListChecked(const LateHashListCheck &checked);
    // The clip's output moved out of the way, the record and the clip failed.
    void failLateHashList(
        IngestRecordEntry entry, std::shared_ptr<ClipInfo> clip, const LateHashListCheck &checked);
    // Moves the output of `entry` aside; on a thread for files.
    static KeptAside keepAside(const QString &recordFolder, const IngestRecordEntry &entry);
    void keptAside(IngestRecordEntry entry, std::shared_ptr<ClipInfo> clip, const LateHashListCheck &checked,
        const QString &recordFolder, const KeptAside &aside);

    // recordkeeping.cpp: the ingest record
    // The record of the output folder as this engine knows it (what the late
    // hash-list checks go by): its CSV as the look after the folder became
    // this one's read it (takeRecordRead()), with this engine's rows put in
    // since. Never reads: a share may take its time.
    std::vector<IngestRecordEntry> &recordOf(const QString &outputFolder);
    void takeRecordRead(const RecordRead &read);
    // Puts `entry` into recordOf(outputFolder) and writes it (writeRecord()).
    void putRecord(const QString &outputFolder, const IngestRecordEntry &entry,
        const std::optional<MhlOutputRecord> &output, const RecordPut &put = {});
    // The clip's failure in the record: of its render as `facts` say, or
    // (none) of a clip failed before any render.
    void recordFailure(
        const std::shared_ptr<ClipInfo> &clip, const QString &reason, const RenderFacts *facts);
    // Done clips whose output was there when watching started and that no
    // render here made: each output is looked up in the record once, off this
    // thread, and recorded late when the record lacks it (a program killed
    // between naming and recording it, a record write that failed before the
    // program ended). `outputs` are the look's (WatchScan::outputs).
    // With a deliverable set, each output at the path the set plans for it.
    void recordLateOutputs(const QStringList &outputs);
    // An output to look up in the record late, and the deliverable of the
    // set whose output it is (none for the single output).
    struct LateOutput
    {
        QString path;
        std::optional<Deliverable> deliverable;
    };
    void lateRecordChecked(const std::shared_ptr<ClipInfo> &clip, const QString &outputFolder,
        const QString &outputFile, const LateRecordCheck &check,
        const std::optional<Deliverable> &deliverable);
    // Writes `row` into the record's files, and a generation for `output` when
    // there is one, on the record's own thread, one write after the other,
    // with whatever earlier writes to the folder couldn't put in.
    void writeRecord(const QString &outputFolder, const std::optional<IngestRecordEntry> &row,
        const std::optional<MhlOutputRecord> &output, const RecordPut &put = {});

    Prefs &m_prefs;
    QString m_fontPath;
    std::vector<std::shared_ptr<ClipInfo>> m_clips;
    QStringList m_doneNames;
    // OP-Atom files not listed: a look probes each before it lists it; a
    // picture file is then listed as a clip, an audio file stays here, part of
    // the clip of the picture file that claims it (clipsets.h), and is listed
    // as a failed clip of its own only when none has by the end of the copy
    // limit. An audio file a pick listed comes here once probed.
    std::vector<std::shared_ptr<ClipInfo>> m_setFiles;
    Limits m_limits;
    QTimer *m_watchTimer = nullptr;
    QTimer *m_renderStart = nullptr;
    // A render start under way (its files looked at off this thread), the
    // ready clips it hasn't looked at yet, and whether a halt has called it
    // off or another start came meanwhile.
    bool m_starting = false;
    std::vector<std::shared_ptr<ClipInfo>> m_startCandidates;
    bool m_startCalledOff = false;
    bool m_startAgain = false;
    // The look a render's end asked for counts although the ticks stopped
    // for the next render, started at once.
    bool m_applyRenderEndLook = false;
    std::vector<std::unique_ptr<RenderJob>> m_renders;
    ProbeQueue *m_probes = nullptr;
    bool m_watching = false;
    std::map<std::shared_ptr<ClipInfo>, ClipWatchState> m_states;
    // Records whose probe is still running, once for each run.
    std::vector<std::shared_ptr<ClipInfo>> m_probing;
    QHash<QString, CopyWatch> m_copies;
    // The last look found a new clip file still being copied in, not loaded yet.
    bool m_copiesUnderWay = false;
    QElapsedTimer m_clock;
    QFutureWatcher<WatchScan> *m_scan = nullptr;
    // The outputs this engine's renders gave their names, with their clips.
    std::map<QString, std::shared_ptr<ClipInfo>> m_written;
    // The output folder when watching started, and which it was.
    QString m_watchedOutput;
    std::optional<Platform::FileIdentity> m_watchedOutputIdentity;
    // Which folder it is, the next look (or render start) notes.
    bool m_outputIdentityUnnoted = false;
    // Each output folder watched since the engine began, and which it was
    // when watching started with it: the record is written into none other.
    std::map<QString, std::optional<Platform::FileIdentity>> m_notedOutputIdentities;
    // The next look removes the temporaries no render writes any more.
    bool m_removeStaleTemporaries = false;
    // Temporaries of other programs' renders the last look found (and a
    // render's claim since): their outputs aren't rendered here.
    QStringList m_rendersElsewhere;
    // Renders started, for their temporaries' names.
    int m_rendersStarted = 0;
    // Output checks: FFprobe runs on the sources and the outputs.
    ProbeQueue *m_checks = nullptr;
    // The farm: Slurm's programs, the look at the jobs, the questions out.
    SlurmClient *m_slurm = nullptr;
    QTimer *m_farmPoll = nullptr;
    bool m_farmQueueAsked = false;
    // Slurm couldn't be reached: no submission before this (the clock's ms).
    qint64 m_farmRetryAtMs = -1;
    // The last submission found Slurm unreachable (its warning was given).
    bool m_farmUnreachable = false;
    // Since when Slurm hasn't answered (the clock's ms; -1: it has), and the
    // halt that comes when that lasts.
    qint64 m_farmUnreachableSinceMs = -1;
    QString m_farmUnreachableReason;
    QTimer *m_farmHaltTimer = nullptr;
    // The run checking clips against hash lists that came after their
    // renders, and for each clip checked (by its record's source path) what
    // its histories looked like when it was.
    QFutureWatcher<std::vector<LateHashListCheck>> *m_lateChecks = nullptr;
    QHash<QString, QString> m_lateCheckLooks;
    // The ingest record of m_recordFolder as this engine knows it
    // (recordOf()); the files are written from what the disk holds.
    QString m_recordFolder;
    std::vector<IngestRecordEntry> m_record;
    // m_record holds only this engine's rows: the next look reads the rest.
    bool m_recordUnread = false;
    // The outputs in the output folder when watching started (the first
    // look's), and the looks at the record for late ones still going.
    std::optional<QSet<QString>> m_outputsAtStart;
    int m_lateRecordChecks = 0;
    // What each output folder's record still lacks of this engine's rows and
    // outputs (by folder), touched only by the writes on m_recordWriter; and
    // that one thread, which writes the records one write after the other.
    std::shared_ptr<std::map<QString, RecordBacklog>> m_recordBacklogs
        = std::make_shared<std::map<QString, RecordBacklog>>();
    WorkerPool m_recordWriter{1};
    // Writes of the record asked for and not yet ended.
    int m_recordWrites = 0;
    // A render start found the output folder's record lock taken by one of
    // our own record writes: the folders are looked at again once it ends.
    bool m_lookWhenRecordWritten = false;
    // A clip waits to start at once until our own record writes have ended.
    bool m_startWhenRecordWritten = false;
    // Record writes ended, and how many had when the render start under way began.
    quint64 m_recordWritesEnded = 0;
    quint64 m_recordWritesEndedAtStart = 0;
    // The outputs of the clips' deliverable sets as the last look planned
    // them, by clip path (done detection goes by them).
    QHash<QString, QStringList> m_setOutputPaths;
    // The chosen set's deliverables as the last look read them (none when
    // it couldn't): a clip's failure is recorded for each.
    std::vector<Deliverable> m_setDeliverables;
    // Whole-file hashes: the sources beside their renders, the outputs
    // before they get their names. Stopped when the program ends.
    WorkerPool m_hashing;
};
