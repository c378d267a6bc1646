#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "platform.h"
#include "record/ingestrecord.h"
#include "record/mhlwrite.h"
#include "render/deliverables.h"
#include "render/rendercommand.h"
#include "watch/clipsets.h"
#include "watch/copywatch.h"
#include "watch/renderfiles.h"
#include "watch/watchlimits.h"

class Prefs;
class ProbeQueue;
class WorkerPool;

// One output of the render of a clip's deliverable set, as its render starts.
struct DeliverableTarget
{
    // What its part of the argument vector is built from; `output.outputPath`
    // is its hidden temporary.
    DeliverableOutput output{};
    // Its name, and its preset's extension.
    QString finalPath{};
    QString extension{};
    // Rendered by an FFmpeg of its own.
    bool isolate = false;
    // What its check expects beside the clip's frames, start TC and reel
    // name: its audio channels in all; the field order it is coded in (empty:
    // not coded interlaced); for an editorial output the channels of each of
    // its audio streams, the source's as they are (empty: not checked).
    int channels = 0;
    QString fieldOrder{};
    std::optional<std::vector<int>> audioStreams{};
    // Why it fails before anything renders (its look couldn't be baked); it
    // is then in no run. Empty: it renders.
    QString failure{};
};

// What became of one deliverable of a render, as the clip's tool tip and
// the record tell it.
struct DeliverableResult
{
    enum class State {
        Waiting,
        Rendering,
        Checking,
        Done,
        Failed,
    };
    QString id{};
    State state = State::Waiting;
    QString reason{}; // why it failed
    bool renderedAlone = false; // rendered again alone after a first failure
};

// A deliverable's state for the user: "done", "failed: <reason>".
QString deliverableStateText(const DeliverableResult &result);

// The record row of a deliverable that isn't made, from its clip's row
// `clipRow`: the deliverable's id, kind and preset, and every source audio
// stream as it is (no patch) for one that keeps them.
IngestRecordEntry deliverableFailedRow(
    IngestRecordEntry clipRow, const Deliverable &deliverable, const QString &reason);

// What a render of one clip starts with, as the loop decided it at its start.
struct RenderJobSetup
{
    std::shared_ptr<ClipInfo> clip{};
    InputForm input = InputForm::Path;
    // The folders when the render started, which its output and its record
    // go to and are read from whatever the settings say by its end; and which
    // output folder that was (none when it couldn't be told).
    QString outputFolder{};
    std::optional<Platform::FileIdentity> outputFolderIdentity{};
    QString watchFolder{};
    // The output's name, and where FFmpeg writes until the check has passed.
    QString finalPath{};
    QString temporaryPath{};
    QString extension{};
    // The patched channel count the output must carry.
    int channels = 0;
    // The field order the output is coded in (encodedFieldOrder()), checked
    // on the output; empty when it isn't coded interlaced.
    QString fieldOrder{};
    // An OP-Atom set's audio files as this render reads them (the clip's
    // setAudio at its start), how FFmpeg reads each, and each one's look when
    // FFmpeg had all of it (at the start for one read by its path, at
    // FFmpeg's end for one it followed).
    std::vector<SetAudioFile> setAudio{};
    std::vector<InputForm> setAudioInputs{};
    std::vector<FileLook> setAudioRead{};
    // The source as the ticks saw it last, and for how long it had been quiet.
    FileLook sourceAtStart{};
    qint64 sourceQuietForMs = 0;
    // Renders of the clip after the first so far, and the file's size when its
    // probe answered (-1: unknown).
    int rerenders = 0;
    qint64 probedBytes = -1;
    // Which render this is of the loop's (1 for the first), for the names of
    // its files.
    int number = 0;
    // With a deliverable set chosen: its name and the clip's outputs, and
    // which of them each FFmpeg run writes (indices into `deliverables`),
    // one run after the other. `finalPath` is then the first output's and
    // `temporaryPath` empty. Empty without a set: the single output above.
    QString deliverableSet{};
    std::vector<DeliverableTarget> deliverables{};
    std::vector<std::vector<int>> runs{};
};

// What the ingest record takes of a render.
struct RenderFacts
{
    QString outputFolder{};
    std::optional<Platform::FileIdentity> outputFolderIdentity{};
    QString watchFolder{};
    std::vector<SetAudioFile> setAudio{};
    int channels = 0;
    // How long the render took, from FFmpeg's start; none when it never began.
    std::optional<double> renderSeconds{};
    // Its source checked against its hash list, its output hashed.
    std::optional<FinalWrite> finalWritten{};
};

// How a render ended: what its finished() carries.
struct RenderOutcome
{
    enum class End {
        Done, // the output checked, written out and under its name
        Failed, // no file under the output's name; `reason` says why
        Again, // its clip waits to be rendered again (it changed, or the farm couldn't be reached)
    };
    End end = End::Failed;
    QString reason{};
    // Watching resumes after it; `halt` stops it with `reason` instead (the
    // output folder was replaced).
    bool watchOn = true;
    bool halt = false;
    // One more render of its clip is counted (its source changed after FFmpeg
    // had read it).
    bool rerendered = false;
    // Its copy may only have paused: the clip is rendered again if the file
    // changes from this look before the copy counts as stopped for good.
    std::optional<FileLook> renderAgainIfGrows{};
    // The done output's row for the record, and its generation for the
    // output folder's hash list (none when it couldn't be described).
    std::optional<IngestRecordEntry> record{};
    std::optional<MhlOutputRecord> history{};
    // Slurm couldn't be reached for its submission: why.
    QString farmUnreachable{};
    // Of a deliverable set: what became of each deliverable, and the record
    // rows of those that failed (the done ones went with deliverableDone()).
    std::vector<DeliverableResult> deliverables{};
    std::vector<IngestRecordEntry> failedRows{};
};

// One render of one clip, from its start to the end of its output check and
// its name: a job in the manner of KDE's KJob. start() starts it, stop()
// asks it to end with a reason, kill() ends it at once without a word; it
// says exactly once how it ended (finished()), and then is Done or Failed.
// Each keeps its own clip, so that a second render started beside the first
// (a press of the button during a render) reports to the right row.
//
// The kinds (a local FFmpeg, a Slurm job) render; this class holds what
// every render does after that: the output checked against a fresh probe of
// the source, the source checked against its hash lists and the output
// hashed and written out to the disk, the output given its name, its record
// made. The job owns its processes, probes, watchers and files: its owner
// learns of its end only through finished().
class RenderJob : public QObject
{
    Q_OBJECT

public:
    enum class Phase {
        WaitingForCopy, // FFmpeg waits for a copy still coming in
        Rendering,
        Checking, // the output and the source probed
        Hashing, // the source checked against its hash list, the output hashed and written out
        Naming, // the output given its name
        Recording, // its row for the record made (the loop writes it, with the others)
        Done,
        Failed,
    };
    Q_ENUM(Phase)
    // error(): none, or the render failed (errorString() says why).
    enum Error { NoError = 0, RenderFailed = 1 };

    // Reads its settings from `prefs` at the moment each step needs them;
    // probes its output on `checks` and hashes on `hashing`, which must
    // outlive it.
    RenderJob(const RenderJobSetup &setup, const WatchLimits &limits, const Prefs &prefs, ProbeQueue &checks,
        WorkerPool &hashing, QObject *parent = nullptr);
    ~RenderJob() override;

    // Starts the render; may end it at once (finished() from inside start()).
    virtual void start() = 0;
    // Asks the render to end, failed with `reason`; finished() comes once it
    // has. Nothing once it is ending.
    virtual void stop(const QString &reason) = 0;
    // The program ends: its processes are killed now, without waiting for
    // them to end (kill() follows).
    virtual void killProcesses() { }
    // The program ends: the render is ended at once, what still runs beside
    // it left to end with its pool's stop, its processes waited for until
    // `bound` expires, its temporary removed; finished() never comes.
    void kill(const QDeadlineTimer &bound);

    virtual Phase phase() const;
    bool ended() const { return m_phase == Phase::Done || m_phase == Phase::Failed; }
    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    const std::shared_ptr<ClipInfo> &clip() const { return m_setup.clip; }
    InputForm input() const { return m_setup.input; }
    const QString &finalPath() const { return m_setup.finalPath; }
    const QString &temporaryPath() const { return m_setup.temporaryPath; }
    // Every output's name and hidden temporary: the single output's, or each
    // deliverable's.
    QStringList finalPaths() const;
    QStringList temporaryPaths() const;
    bool rendersSet() const { return !m_setup.deliverables.empty(); }
    const std::vector<DeliverableResult> &deliverableResults() const { return m_results; }
    // The progress as numbers: the clip's time rendered so far (none before
    // the first report) and its length, both in seconds.
    std::optional<double> renderedSeconds() const { return m_setup.clip->renderReached; }
    double totalSeconds() const { return m_setup.clip->length; }
    RenderFacts facts() const;
    // FFmpeg's process id while it runs here (0 when none, or on the farm).
    virtual qint64 processId() const { return 0; }
    // Whether its output passed its check before what is found out about the
    // source beside the render was known (the check then waits for it).
    bool checkedBeforePrepared() const { return m_checkedBeforePrepared; }

    // The clip's probe answered again: its length was measured on this many bytes.
    void setProbedBytes(qint64 bytes) { m_setup.probedBytes = bytes; }

signals:
    // Exactly once; the job may be deleted (deleteLater) from here on.
    void finished(const RenderOutcome &outcome);
    // FFmpeg began: the clip is rendering (its status), or went to the farm.
    void begun();
    // The clip's time rendered changed (renderedSeconds()).
    void progressed();
    // The clip's row must show again (its status, or its length measured anew).
    void clipChanged();
    // A line for the status line: FFmpeg's progress.
    void statusText(const QString &text);
    // One deliverable of a set has its name: checked, written out and named
    // `path`; `row` and `history` are its record.
    void deliverableDone(const QString &id, const QString &path, const IngestRecordEntry &row,
        const std::optional<MhlOutputRecord> &history);

protected:
    // Starts what every render does beside FFmpeg: the clip's status, the
    // clock, its hash lists and (read by its path) its hashes.
    void beginRender();
    // FFmpeg ended well: its output is checked.
    void startOutputCheck();
    // Stops a render whose FFmpeg has gone on past its clip's end (`reached`:
    // the seconds its FFmpeg has rendered; none: the clip's renderReached).
    void stopIfRunaway(qint64 sourceSizeNow, std::optional<double> reached = std::nullopt);
    // A deliverable set: its runs one after the other (startRun()), each
    // ending in runEnded(); then every output checked on its own, named as it
    // passes, and one that failed rendered again alone from the finished
    // file, once; the job ends once every deliverable is done or failed.
    void startSet();
    // Starts one FFmpeg writing the deliverables `outputs` of the set, reading
    // the clip as `input` says (`first`: the first run of the job, which
    // begins the render). Its end must come to runEnded().
    virtual void startRun(const std::vector<int> &outputs, InputForm input, bool first);
    // The run's FFmpeg ended: well (`failure` empty), or failed with `failure`.
    void runEnded(const QString &failure);
    // The clip's time rendered for its row, over every run of the set: what
    // the current run has `reached` of its clip.
    void setRunReached(double reached);
    // Ends the job: its resources released (releaseResources()), its
    // temporary removed, then finished().
    void finish(RenderOutcome outcome);
    void fail(const QString &reason, bool watchOn = true);
    // What the kind holds beside the shared steps, released at the end; a
    // process still running is killed and waited for until `bound` expires.
    virtual void releaseResources(const QDeadlineTimer &bound) { Q_UNUSED(bound) }
    // The source as FFmpeg had all of it (a growing one is read to its end).
    virtual FileLook sourceRead() const { return m_setup.sourceAtStart; }
    // The hashes of what was fed to FFmpeg through the pipe, if it was.
    virtual std::vector<HashValue> fedHashes() const { return {}; }

    RenderJobSetup m_setup;
    WatchLimits m_limits;
    const Prefs &m_prefs;
    Phase m_phase = Phase::Rendering;

    // The deliverables the run going now writes (indices into the setup's).
    const std::vector<int> &runningOutputs() const { return m_running; }

    std::vector<DeliverableResult> m_results;

private:
    // The output check's runs other than an audio file of the set.
    // Whether the clip (or an audio file of its set) is another file than at
    // the render's start, or changed since FFmpeg read it: `looks` has the
    // clip's look first, then each audio file's.
    bool sourceChangedSince(const std::vector<FileLook> &looks) const;
    static constexpr int sourceRun = -2;
    static constexpr int outputRun = -1;

    // A deliverable set's steps (renderjob.cpp).
    void startNextRun();
    void checkOutputs(const std::vector<int> &outputs);
    void setProbeFinished(int run, const ProbeOutcome &outcome);
    void finishSetCheck(const std::vector<FileLook> &looks);
    void nameNextOutput();
    void setOutputNamed(int index, const FinalWrite &write);
    void failDeliverable(int index, const QString &reason);
    void settleSet();
    void showDeliverables();
    IngestRecordEntry deliverableRow(int index, const FinalWrite *write) const;
    void advanceSet();

    // `run`: an audio file of the set (its place in it), the source (-2), the output (-1).
    void checkProbeFinished(int run, const ProbeOutcome &outcome);
    // Probes `path` for an output check (an FFprobe run this job owns), its
    // answer to `answered` with its run number.
    void probeForCheck(const QString &path, int run, void (RenderJob::*answered)(int, const ProbeOutcome &));
    // `looks`: the source and each audio file of its set, looked at now.
    // The OP-Atom set's audio files as probed again after the render: what
    // can't be probed (returned), and those that end before the picture
    // `source` (into `shortAudio`, when the source was probed).
    QStringList checkSetAudio(const ClipInfo &source, bool sourceProbed, QStringList &shortAudio) const;
    // Looks at the clip and its set's audio files as they are now (off this
    // thread), then goes on with `then` unless the job has ended meanwhile.
    void lookAtSourcesThen(void (RenderJob::*then)(const std::vector<FileLook> &));
    void finishOutputCheck(const std::vector<FileLook> &looks);
    void failCheckedRender(const QStringList &problems);
    void prepared(const RenderPreparation &preparation);
    void startFinalWrite();
    void nameOutput(const FinalWrite &write);
    void dropWork();

    ProbeQueue &m_checks;
    WorkerPool &m_hashing;
    int m_error = NoError;
    QString m_errorString;
    // How long the render has taken, from FFmpeg's start.
    QElapsedTimer m_renderClock;
    // The source when its output was checked.
    FileLook m_sourceAtCheck{};
    // What is found out about the source beside the render (its hash list's
    // record, its hashes when FFmpeg reads it by its path), once known; and
    // whether the check waits for it.
    QPointer<QFutureWatcher<RenderPreparation>> m_preparing;
    std::optional<RenderPreparation> m_prepared;
    bool m_checkedBeforePrepared = false;
    // Checks the source against its hash list, hashes the checked output and
    // writes it out to the disk, before it gets its name.
    QPointer<QFutureWatcher<FinalWrite>> m_finalWrite;
    std::optional<FinalWrite> m_finalWritten;
    // The output check's FFprobe runs, and their answers: the source probed
    // again now that it has stopped growing, the output, and each audio file
    // of its set.
    std::vector<QPointer<ProbeRun>> m_checkRuns;
    std::optional<ProbeOutcome> m_sourceProbe;
    std::optional<ProbeOutcome> m_outputProbe;
    std::vector<std::optional<ProbeOutcome>> m_setAudioProbes;

    // A deliverable set: the runs still to start and how many there are in
    // all (a lone run again adds one); the outputs of the run going now and
    // those its runs failed; the outputs being checked and their answers;
    // those that passed and wait for their names, those to render again.
    std::vector<std::vector<int>> m_runsToGo;
    int m_runsPlanned = 0;
    int m_runsEnded = 0;
    std::vector<int> m_running;
    bool m_firstRunStarted = false;
    std::vector<int> m_ran;
    std::vector<int> m_checking;
    std::vector<std::optional<ProbeOutcome>> m_outputProbes;
    std::vector<int> m_toName;
    std::vector<int> m_toRenderAlone;
    bool m_naming = false;
};

// The ingest record's row of `clip`, rendered as `facts` say (none: failed
// before any render), with the preset and the watch folder from `prefs` as
// they are now where the facts don't tell.
IngestRecordEntry renderRecordEntry(const ClipInfo &clip, const RenderFacts *facts, const Prefs &prefs);
// `path` relative to `folder` with "/" between folders, or as it is when it
// doesn't lie below the folder (a dropped clip).
QString recordRelativePath(const QString &folder, const QString &path);
