#pragma once

#include <functional>

#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "render/deliverables.h"
#include "render/outputnames.h"
#include "render/progress.h"
#include "watch/clipfeeder.h"
#include "watch/decisions.h"
#include "watch/renderjob.h"

// What starting FFmpeg for a clip came to.
struct FfmpegStart
{
    // The running FFmpeg, a child of the parent it was given; null when
    // refused. It deletes itself (deleteLater) once finished or failed to
    // start, after the connections `wire` made have run.
    QProcess *process = nullptr;
    // The argument vector it was started with.
    QStringList arguments{};
    // Why FFmpeg wasn't started (the clip, the preset or the settings);
    // empty when it was.
    QString refusal{};
};
// Connects to a render's process before it starts, so that no output, no
// end and no start failure is missed.
using FfmpegWiring = std::function<void(QProcess &process)>;

// Builds the argument vector for `clip` from `prefs` and the preset loaded
// there as they are now (buildRenderCommand), writing `outputPath`, reading
// the clip as `input` says and an OP-Atom set's audio files as
// `setAudioInputs` says; writes it as a trace line (each argument followed by
// one blank); and starts the `FFmpeg` program with it: a child process of
// `parent` that ends with the program, standard error merged into standard
// output, no shell. `wire` runs on the process before it starts. Returns at
// once. The output's folder must exist.
FfmpegStart startFfmpegProcess(const Prefs &prefs, const QString &fontPath, const ClipInfo &clip,
    const QString &outputPath, InputForm input, QObject *parent, const FfmpegWiring &wire = {},
    const std::vector<InputForm> &setAudioInputs = {});

// The outputs of a clip's deliverable set, resolved for it, and how they
// group into FFmpeg runs; or why they can't be.
struct DeliverablePlan
{
    QString setName{};
    std::vector<DeliverableTarget> targets{}; // their temporaries still empty
    std::vector<std::vector<int>> runs{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The deliverable set the setting `deliverableSet` chooses: a set of the
// data folder's "deliverables" folder, or a set file (loadDeliverableSet()),
// its presets those of `presets`. Nothing chosen: no set and no refusal.
struct ChosenSet
{
    std::optional<DeliverableSet> set{};
    QString refusal{};
};
ChosenSet chosenDeliverableSet(const Prefs &prefs, const PresetCatalog &presets);

// The outputs of `clip` for `set`, with the window's `settings` for what its
// deliverables leave to them, its presets from `presets` and its templates
// filled from `naming`: their final paths, presets, picture and audio
// choices and what each output's check expects; grouped into FFmpeg runs
// (deliverableRenders()).
DeliverablePlan planDeliverables(const ClipInfo &clip, const RenderSettings &settings,
    const DeliverableSet &set, const PresetCatalog &presets, const NamingSettings &naming);

// The output paths of each of `clips` (by clip path) for the deliverable set
// `prefs` chooses, its presets and templates as `prefs` has them (a clip
// whose outputs can't be planned has none), with the set's deliverables and
// its presets' extensions. Reads the set, the presets and, for a set naming
// {date}, the clips' dates: not for the event loop's thread.
PlannedSetOutputs plannedSetOutputs(const Prefs &prefs, const std::vector<ClipInfo> &clips);

// The argument vector of one run of a deliverable set: `outputs` (each on
// its own temporary, DeliverableOutput::outputPath) from one read of `clip`
// (buildDeliverablesCommand()), or with `alone` the lone output rendered
// again from the finished file (buildDeliverableRerunCommand()); or why it
// can't be built.
RenderCommand buildRunCommand(const ClipInfo &clip, const RenderSettings &settings, const QString &fontPath,
    const std::vector<DeliverableTarget> &outputs, InputForm input,
    const std::vector<InputForm> &setAudioInputs, bool alone);

// A render by FFmpeg on this computer: reading the clip by its path, or from
// a feeder while the copy still comes in; its progress read from FFmpeg's
// lines, and the limits on a render that runs away or stalls.
class LocalRenderJob : public RenderJob
{
    Q_OBJECT

public:
    LocalRenderJob(const RenderJobSetup &setup, const WatchLimits &limits, const Prefs &prefs,
        const QString &fontPath, ProbeQueue &checks, WorkerPool &hashing, QObject *parent = nullptr);

    void start() override;
    void stop(const QString &reason) override;
    Phase phase() const override;

    // FFmpeg's process id while it runs (0 when none).
    qint64 processId() const override { return m_process ? m_process->processId() : 0; }

protected:
    void killProcesses() override;
    void releaseResources(const QDeadlineTimer &bound) override;
    FileLook sourceRead() const override { return m_sourceRead; }
    std::vector<HashValue> fedHashes() const override;
    void startRun(const std::vector<int> &outputs, InputForm input, bool first) override;

private:
    void feederEnded(ClipFeeder::End end, const QString &reason);
    void watchProgress();
    void readOutput();
    void processEnded(int exitCode, QProcess::ExitStatus exitStatus);

    QString m_fontPath;
    QPointer<QProcess> m_process;
    // Writes a clip that is still being copied into FFmpeg's standard input;
    // null when FFmpeg reads the finished file by its path.
    QPointer<ClipFeeder> m_feeder;
    // The source when FFmpeg had all of it (the start for a finished file,
    // the feed's end for a growing one): a change after it means the output
    // may mix two versions of the clip.
    FileLook m_sourceRead{};
    // Looks for a render that gives no progress.
    QTimer m_watchdog;
    QElapsedTimer m_clock;
    // When FFmpeg last reported progress (m_clock).
    qint64 m_lastProgressMs = 0;
    OutputLineReader m_reader;
    // A deliverable set's runs: whether the first one began the render.
    bool m_begun = false;
    // What the current run has rendered of the clip, in seconds.
    double m_runReached = 0;
    // The whole clip as the (first) run was fed it through the pipe, hashed
    // when the feed completed: its feeder goes with its process, before the
    // output is written out. Empty for a feed that didn't complete: the
    // clip is read for its hash then.
    std::vector<HashValue> m_fedHashes;
    // FFmpeg's last output lines, the reason of a failed render.
    QStringList m_lastLines;
    // Why the render was ended from outside (a copy that stopped for good),
    // set before FFmpeg is stopped.
    QString m_endReason;
};
