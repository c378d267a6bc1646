// A render by FFmpeg on this computer, on a hidden temporary name of its own,
// reading the clip by its path or from a feeder while the copy still comes
// in; its progress, and the limits on a render that runs away or stalls; its
// end, after which the shared steps (renderjob.cpp) check and name the output.
#include "watch/localrender.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "childprocess.h"
#include "paths.h"
#include "render/audiopatch.h"
#include "render/deliverablecommand.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/decisions.h"

namespace {

// FFmpeg's last lines kept for the reason of a failed render.
constexpr int keptOutputLines = 20;

} // namespace

// A refusal returns before a process exists, so `wire` doesn't run for it and the caller has to
// report it from the result. A program that can't be started is no refusal: the process is
// returned all the same, and the failure arrives through errorOccurred, perhaps before this
// function returns.
FfmpegStart startFfmpegProcess(const Prefs &prefs, const QString &fontPath, const ClipInfo &clip,
    const QString &outputPath, InputForm input, QObject *parent, const FfmpegWiring &wire,
    const std::vector<InputForm> &setAudioInputs)
{
    RenderCommand command
        = buildRenderCommand(clip, renderSettings(prefs), fontPath, outputPath, input, setAudioInputs);
    const QString program = prefs.text("FFmpeg");
    // A refusal from building the command is kept; the missing program is reported only when the
    // command itself was fine.
    if (command.ok() && program.isEmpty())
        command.refusal = QStringLiteral("No FFmpeg program is set");
    if (!command.ok()) {
        trace(QStringLiteral("Not rendering ") + clip.fullpath + QStringLiteral(": ") + command.refusal);
        return {nullptr, {}, command.refusal};
    }

    // For diagnosis: the vector as FFmpeg gets it, each argument followed by one blank.
    QString line;
    for (const QString &argument : qAsConst(command.arguments))
        line += argument + QLatin1Char(' ');
    trace(line);

    // Ends with this program, however it ends, rather than write on for nobody.
    auto *process = new ChildProcess(parent);
    // FFmpeg writes its progress to standard error.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(program);
    process->setArguments(command.arguments);
    if (wire)
        wire(*process);
    // Connected after `wire`, so the caller's handlers run before the process goes.
    QObject::connect(
        process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process, &QObject::deleteLater);
    // QProcess emits no finished() when the program fails to start, so that case needs its own
    // deletion. Other errors are left alone here, since the process may still be running or about
    // to emit finished().
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start();
    return {process, command.arguments, {}};
}

// Until a feeder or a later run of a set looks again, the source counts as read in the state it
// had when the job was set up.
LocalRenderJob::LocalRenderJob(const RenderJobSetup &setup, const WatchLimits &limits, const Prefs &prefs,
    const QString &fontPath, ProbeQueue &checks, WorkerPool &hashing, QObject *parent)
    : RenderJob(setup, limits, prefs, checks, hashing, parent)
    , m_fontPath(fontPath)
    , m_sourceRead(setup.sourceAtStart)
{
    // Runs once for the whole job; the progress times are readings of this one clock and can be
    // subtracted from each other.
    m_clock.start();
    connect(&m_watchdog, &QTimer::timeout, this, &LocalRenderJob::watchProgress);
}

// A single output gets its process here, through startFfmpegProcess(); the processes of a
// deliverable set are made in startRun().
void LocalRenderJob::start()
{
    if (rendersSet()) {
        // A tick that finds no run going stops the timer again; startRun() restarts it when
        // needed.
        m_watchdog.start(m_limits.watchdogMs);
        startSet();
        return;
    }
    const FfmpegStart started = startFfmpegProcess(
        m_prefs, m_fontPath, *m_setup.clip, m_setup.temporaryPath, m_setup.input, this,
        [this](QProcess &process) {
            connect(&process, &QProcess::readyReadStandardOutput, this, &LocalRenderJob::readOutput);
            connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                &LocalRenderJob::processEnded);
            // `process` is captured by reference, but it refers to the heap object itself and not
            // to a local pointer, so it stays valid after the wiring function has returned.
            connect(&process, &QProcess::errorOccurred, this, [this, &process](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    fail(QStringLiteral("FFmpeg could not be started (") + m_prefs.text("FFmpeg")
                        + QStringLiteral("): ") + process.errorString());
            });
        },
        m_setup.setAudioInputs);
    if (!started.process) {
        fail(started.refusal);
        return;
    }
    // A program that can't be started may say so from inside start().
    if (ended())
        return;
    // Set only after the process was started, so a readOutput() called from inside start() finds
    // null and returns.
    m_process = started.process;
    // The no-progress limit counts from here; left at 0, it would include the time the job spent
    // before FFmpeg was started.
    m_lastProgressMs = m_clock.elapsed();
    beginRender();

    if (m_setup.input == InputForm::Pipe) {
        m_feeder = new ClipFeeder(*started.process, m_setup.clip->fullpath, m_limits.copy, started.process);
        m_feeder->seenQuietFor(m_setup.sourceAtStart, m_setup.sourceQuietForMs);
        // Connected before the feeder starts, so an end it reports at once isn't lost.
        connect(m_feeder, &ClipFeeder::ended, this, &LocalRenderJob::feederEnded);
        m_feeder->start();
    }
    m_watchdog.start(m_limits.watchdogMs);
}

std::vector<HashValue> LocalRenderJob::fedHashes() const
{
    return m_fedHashes;
}

// Sorts the feed's ends into two kinds. After a complete feed, or one cut off because FFmpeg
// ended, processEnded() settles the render; any other end stops it with the feeder's reason.
void LocalRenderJob::feederEnded(ClipFeeder::End end, const QString &reason)
{
    if (m_feeder)
        m_sourceRead = m_feeder->lastLook();
    // The hash of the whole clip, taken now: the feeder goes with FFmpeg's
    // process, before the output is written out, and the clip would be read
    // a second time for it. A feed that ended early hashed only a part.
    if (m_feeder && end == ClipFeeder::End::Complete)
        m_fedHashes = m_feeder->hashes();
    if (end == ClipFeeder::End::Complete || end == ClipFeeder::End::ProcessEnded)
        return; // FFmpeg's end tells the rest
    // The copy stopped for good or can't be read: FFmpeg would wait for ever.
    stop(reason);
}

// Asks for the end rather than carrying it out: the reason is stored, FFmpeg is killed, and
// processEnded() then fails the job with that reason. So the job usually hasn't ended yet when
// this returns.
void LocalRenderJob::stop(const QString &reason)
{
    // The first reason stands. Later calls, such as further watchdog ticks while the killed
    // process is going, change nothing.
    if (ended() || !m_endReason.isEmpty())
        return;
    m_endReason = reason;
    trace(QStringLiteral("Stopping the render of ") + m_setup.clip->fullpath + QStringLiteral(": ") + reason);
    // A set between its runs (its outputs being checked or named): no FFmpeg
    // whose end would tell it, so it ends now.
    if (rendersSet() && (!m_process || m_process->state() == QProcess::NotRunning)) {
        fail(reason);
        return;
    }
    if (m_process)
        m_process->kill();
}

// Waiting for the copy is worked out on each call and not stored: m_phase stays at Rendering
// meanwhile, which watchProgress() relies on to keep its timer going.
RenderJob::Phase LocalRenderJob::phase() const
{
    if (m_phase == Phase::Rendering && m_feeder && m_feeder->waitingForCopy())
        return Phase::WaitingForCopy;
    return m_phase;
}

// Runs on each tick of the watchdog and turns the timer off once there is no running render to
// watch.
void LocalRenderJob::watchProgress()
{
    if (ended() || m_phase != Phase::Rendering || !m_process) {
        m_watchdog.stop();
        return;
    }
    const qint64 now = m_clock.elapsed();
    // FFmpeg waiting for a copy that paused is the copy's business: the
    // stalled-copy limit decides about it.
    if (m_feeder && m_feeder->waitingForCopy())
        m_lastProgressMs = now;
    // Only more than the limit stops the render: with a limit of 60000 and the last progress at
    // 5000, a tick at 65000 lets it go on and one at 65001 stops it. How late a stall is noticed
    // also depends on the timer's interval.
    if (now - m_lastProgressMs > m_limits.noProgressMs)
        stop(noProgressReason(m_limits.noProgressMs));
}

// Takes what FFmpeg has written so far, line by line: each line is kept for a failure's reason and
// searched for a status text and a time reached. The signals and the runaway check follow once per
// batch, after the loop, however many lines reported progress.
void LocalRenderJob::readOutput()
{
    if (!m_process)
        return;
    const std::shared_ptr<ClipInfo> &clip = m_setup.clip;
    bool progressed = false;
    for (const QString &line : m_reader.feed(m_process->readAllStandardOutput())) {
        m_lastLines.append(line);
        // One line comes in and at most one goes out, so the 21st line pushes out the first.
        if (m_lastLines.size() > keptOutputLines)
            m_lastLines.removeFirst();
        if (const std::optional<QString> text = progressText(line, clip->basename))
            emit statusText(*text);
        if (const std::optional<double> reached = progressTime(line)) {
            // A set's time belongs to its current run and goes through setRunReached(); a single
            // output's goes straight onto the clip.
            if (rendersSet()) {
                m_runReached = *reached;
                setRunReached(*reached);
            } else {
                clip->renderReached = reached;
            }
            // Only a line with a time counts as progress. FFmpeg repeating warnings without
            // getting further still runs into the no-progress limit.
            m_lastProgressMs = m_clock.elapsed();
            progressed = true;
        }
    }
    if (!progressed)
        return;
    // The local flag of the same name hides the signal, so `this->` is needed to reach it.
    emit this->progressed();
    emit clipChanged();
    // A clip still being copied grows, so its size comes from the feeder's last look; a finished
    // one keeps the size it had at the start.
    const qint64 sourceSize = m_feeder ? m_feeder->lastLook().size : m_setup.sourceAtStart.size;
    if (rendersSet())
        stopIfRunaway(sourceSize, m_runReached);
    else
        stopIfRunaway(sourceSize);
}

// The end of an FFmpeg that did start, whether by itself or killed. It first collects the
// remaining output and stops the helpers, then decides: a stored stop reason, a set's run, a
// failure, or the check of the output.
void LocalRenderJob::processEnded(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Output may still be buffered when the process ends; it often holds the error that explains a
    // failure.
    if (m_process)
        readOutput();
    // The rest of a line without its line end. It is kept for the failure's reason but not
    // searched for progress.
    const QString tail = m_reader.finish();
    if (!tail.isEmpty())
        m_lastLines.append(tail);
    if (m_feeder)
        m_feeder->stop();
    // The next run of a set starts it again in startRun().
    m_watchdog.stop();
    // An audio file FFmpeg followed: all of it was read by now.
    for (size_t i = 0; i < m_setup.setAudio.size(); ++i)
        if (m_setup.setAudioInputs[i] == InputForm::Follow)
            m_setup.setAudioRead[i] = lookAtFile(m_setup.setAudio[i].path);

    // Tested before the exit status: a killed FFmpeg looks like a crash, and the crash would
    // otherwise be reported in place of the reason it was killed for.
    if (!m_endReason.isEmpty()) {
        fail(m_endReason);
        return;
    }
    if (rendersSet()) {
        // One run of the set's: what became of its outputs is the set's to tell.
        runEnded(exitStatus == QProcess::CrashExit || exitCode != 0
                ? renderFailure(exitCode, exitStatus == QProcess::CrashExit, m_lastLines)
                : QString());
        return;
    }
    // After a crash the exit code isn't meaningful, so the status is tested as well as the code.
    if (exitStatus == QProcess::CrashExit || exitCode != 0) {
        fail(renderFailure(exitCode, exitStatus == QProcess::CrashExit, m_lastLines));
        return;
    }
    // An exit code of 0 doesn't finish the job; the output has yet to pass its check.
    startOutputCheck();
}

void LocalRenderJob::killProcesses()
{
    if (m_process) {
        // Cuts only the connections to this job, so processEnded() doesn't run for the kill. The
        // process's own connection to deleteLater() stays and still cleans it up.
        disconnect(m_process, nullptr, this, nullptr);
        m_process->kill();
    }
}

void LocalRenderJob::releaseResources(const QDeadlineTimer &bound)
{
    m_watchdog.stop();
    if (m_feeder)
        m_feeder->stop();
    if (m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        // Stopped from outside and not ended yet: it goes (its temporary
        // with it, which the job removes once it has).
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            // remainingTime() is -1 for a deadline that never expires, and waitForFinished(-1)
            // would wait without limit. The lower bound of 0 turns that into no wait at all.
            m_process->waitForFinished(int(std::max<qint64>(bound.remainingTime(), 0)));
        }
    }
}

// Starts one FFmpeg run for part of a set. `outputs` holds indexes valid for both
// m_setup.deliverables and m_results. Its end comes back through processEnded() and runEnded(),
// while a program that can't be started fails the whole job.
void LocalRenderJob::startRun(const std::vector<int> &outputs, InputForm input, bool first)
{
    std::vector<DeliverableTarget> targets;
    for (const int index : outputs)
        targets.push_back(m_setup.deliverables[size_t(index)]);
    // A later run reads the finished file by its path, the set's audio files too.
    const std::vector<InputForm> setAudioInputs
        = first ? m_setup.setAudioInputs : std::vector<InputForm>(m_setup.setAudio.size(), InputForm::Path);
    // The lone form is asked for only when the run has a single output and that output is marked
    // as rendered alone.
    RenderCommand command = buildRunCommand(*m_setup.clip, renderSettings(m_prefs), m_fontPath, targets,
        input, setAudioInputs, outputs.size() == 1 && m_results[size_t(outputs.front())].renderedAlone);
    const QString program = m_prefs.text("FFmpeg");
    if (command.ok() && program.isEmpty())
        command.refusal = QStringLiteral("No FFmpeg program is set");
    if (!command.ok()) {
        trace(QStringLiteral("Not rendering ") + m_setup.clip->fullpath + QStringLiteral(": ")
            + command.refusal);
        // Nothing runs: the set's steps go on from inside this call.
        QTimer::singleShot(0, this, [this, refusal = command.refusal] { runEnded(refusal); });
        return;
    }
    // A later run opens the clip anew, so the source is looked at again before FFmpeg starts; a
    // change after this look can then be told from one before it.
    if (!first && input == InputForm::Path)
        m_sourceRead = lookAtFile(m_setup.clip->fullpath);
    // The lines, the half-read line in the reader and the time reached belong to one run. Carried
    // over, they would mix an earlier run's output into this one's progress or failure reason.
    m_lastLines.clear();
    m_reader = OutputLineReader();
    m_runReached = 0;
    QString line;
    for (const QString &argument : qAsConst(command.arguments))
        line += argument + QLatin1Char(' ');
    trace(line);

    auto *process = new ChildProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(program);
    process->setArguments(command.arguments);
    connect(process, &QProcess::readyReadStandardOutput, this, &LocalRenderJob::readOutput);
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        &LocalRenderJob::processEnded);
    // Connected before the deletion handlers below, so the job reads the error string while the
    // process still exists.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("FFmpeg could not be started (") + m_prefs.text("FFmpeg")
                + QStringLiteral("): ") + process->errorString());
    });
    connect(
        process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    // Replaces the previous run's process before start(), so handlers called from inside it
    // already see the new one.
    m_process = process;
    process->start();
    if (ended())
        return;
    m_lastProgressMs = m_clock.elapsed();
    // Later runs of the same set skip this: the render begins once, however many runs it takes.
    if (!m_begun) {
        m_begun = true;
        beginRender();
    }
    if (input == InputForm::Pipe) {
        m_feeder = new ClipFeeder(*process, m_setup.clip->fullpath, m_limits.copy, process);
        m_feeder->seenQuietFor(m_setup.sourceAtStart, m_setup.sourceQuietForMs);
        connect(m_feeder, &ClipFeeder::ended, this, &LocalRenderJob::feederEnded);
        m_feeder->start();
    }
    // Still running from start() if no tick stopped it before the first run; after an earlier run
    // it is off, because processEnded() stopped it.
    if (!m_watchdog.isActive())
        m_watchdog.start(m_limits.watchdogMs);
}

// `alone` has effect only with exactly one output; with two it is ignored and the ordinary command
// is built. The rerun command takes neither `input` nor `setAudioInputs`.
RenderCommand buildRunCommand(const ClipInfo &clip, const RenderSettings &settings, const QString &fontPath,
    const std::vector<DeliverableTarget> &outputs, InputForm input,
    const std::vector<InputForm> &setAudioInputs, bool alone)
{
    std::vector<DeliverableOutput> own;
    for (const DeliverableTarget &target : outputs)
        own.push_back(target.output);
    if (alone && own.size() == 1)
        return buildDeliverableRerunCommand(clip, settings, fontPath, own.front());
    return buildDeliverablesCommand(clip, settings, fontPath, own, input, setAudioInputs);
}

ChosenSet chosenDeliverableSet(const Prefs &prefs, const PresetCatalog &presets)
{
    const QString chosen = prefs.text("deliverableSet");
    if (chosen.isEmpty())
        return {};
    const DeliverableSetReading reading
        = loadDeliverableSet(chosen, deliverablesFolder(prefs.dataFolder()), presets);
    return {reading.set, reading.refusal};
}

// Gives what can be planned and drops the reasons for the rest: without a usable set the result is
// empty, and a clip whose plan is refused has no entry in `paths`.
PlannedSetOutputs plannedSetOutputs(const Prefs &prefs, const std::vector<ClipInfo> &clips)
{
    PlannedSetOutputs planned;
    const PresetCatalog presets = presetCatalog(prefs);
    const ChosenSet chosen = chosenDeliverableSet(prefs, presets);
    if (!chosen.set)
        return planned;
    planned.deliverables = chosen.set->deliverables;
    // Presets that are missing or couldn't be loaded add no extension. Lower case makes MOV and
    // mov count as one.
    for (const Deliverable &deliverable : chosen.set->deliverables) {
        const auto found = presets.find(deliverable.preset);
        if (found == presets.end() || !found->second.preset)
            continue;
        const QString extension = found->second.preset->extension.toLower();
        if (!extension.isEmpty() && !planned.extensions.contains(extension))
            planned.extensions.append(extension);
    }
    // Found out once for the set, so the clips' dates are read only if some folder or name
    // template uses them.
    const bool dated = std::any_of(
        chosen.set->deliverables.begin(), chosen.set->deliverables.end(), [](const Deliverable &deliverable) {
            return deliverable.folder.contains(QLatin1String("{date}"))
                || deliverable.name.contains(QLatin1String("{date}"));
        });
    const RenderSettings settings = renderSettings(prefs);
    for (const ClipInfo &clip : clips) {
        // Made afresh for each clip, so one clip's date can't end up in another's names.
        NamingSettings naming = namingSettings(prefs);
        if (dated)
            naming.clipDate = clipDateOf(clip.fullpath);
        const DeliverablePlan plan = planDeliverables(clip, settings, *chosen.set, presets, naming);
        if (!plan.ok())
            continue;
        QStringList paths;
        for (const DeliverableTarget &target : plan.targets)
            paths.append(target.finalPath);
        planned.paths.insert(clip.fullpath, paths);
    }
    return planned;
}

// Goes through the deliverables in order and gives up at the first that can't be resolved. The
// targets planned until then stay in the returned plan, so callers must ask ok() before using
// them.
DeliverablePlan planDeliverables(const ClipInfo &clip, const RenderSettings &settings,
    const DeliverableSet &set, const PresetCatalog &presets, const NamingSettings &naming)
{
    DeliverablePlan plan;
    plan.setName = set.name;
    const int patched = patchedCount(settings.patchlist);
    std::vector<int> sourceStreams;
    for (const TrackEntry &track : clip.tracklist)
        if (track.channels > 0)
            sourceStreams.push_back(track.channels);
    for (const SetAudioFile &file : clip.setAudio)
        sourceStreams.push_back(file.channels);
    // Tracks without channels are left out and the set's audio files come last: tracks of 2, 0 and
    // 6 channels with one file of 1 give the streams 2, 6, 1 and 9 channels in all.
    int sourceChannels = 0;
    for (const int channels : sourceStreams)
        sourceChannels += channels;

    std::vector<DeliverableOutput> outputs;
    for (const Deliverable &deliverable : set.deliverables) {
        const auto found = presets.find(deliverable.preset);
        // A preset that isn't there gets a message naming the deliverable; one that is there but
        // unusable passes on its own refusal.
        if (found == presets.end() || !found->second.preset) {
            plan.refusal = found == presets.end()
                ? QStringLiteral("The deliverable %1 names the preset %2, which doesn't exist")
                      .arg(deliverable.id, deliverable.preset)
                : found->second.refusal;
            return plan;
        }
        if (const QString refusal = deliverableScaleRefusal(deliverable, clip); !refusal.isEmpty()) {
            plan.refusal = refusal;
            return plan;
        }
        const RenderPreset &preset = *found->second.preset;
        DeliverableTarget target;
        target.extension = preset.extension;
        target.isolate = deliverable.isolate;
        DeliverableOutput &output = target.output;
        output.id = deliverable.id;
        output.kind = deliverable.kind;
        output.presetName = deliverable.preset;
        output.preset = preset;
        output.scaleWidth = deliverable.scaleWidth;
        output.scaleHeight = deliverable.scaleHeight;
        output.deinterlace = deliverableDeinterlaces(deliverable, settings.deinterlace, clip.fieldorder);
        // A value given by the deliverable wins whatever it is; the window's setting fills in only
        // where none is given.
        output.burnin = deliverable.burnin.value_or(settings.burnin);
        output.bug = deliverable.bug.value_or(settings.addbug);
        output.audio = deliverable.audio;
        output.isolate = deliverable.isolate;
        const CameraMatch look = deliverableLook(set, deliverable, clip);
        if (!look.ok()) {
            plan.refusal = look.refusal;
            return plan;
        }
        output.look = look.look;
        output.lookName = lookName(output.look);
        // Source audio is expected stream by stream. Otherwise just the number of patched channels
        // is set, and `audioStreams` keeps its default.
        if (output.audio == AudioChoice::Source) {
            target.channels = sourceChannels;
            target.audioStreams = sourceStreams;
        } else {
            target.channels = patched;
        }
        // Comes after the picture choices above, because `output` is passed in with them.
        target.fieldOrder = deliverableFieldOrder(clip, output);
        const OutputLocation location
            = deliverableOutputLocation(deliverable, preset.extension, clip, naming);
        if (!location.ok()) {
            plan.refusal = location.refusal;
            return plan;
        }
        target.finalPath = location.path;
        // Both lists grow together, so an index into `outputs` is also the index of its target.
        // The runs below depend on this.
        outputs.push_back(output);
        plan.targets.push_back(target);
    }
    // Each run lists target indexes: groups of {0, 2} and {1} mean two FFmpeg runs, the first
    // writing the first and third deliverables. startRun() looks its outputs up by such indexes.
    for (const std::vector<std::size_t> &render : deliverableRenders(outputs, settings.limitCPU).renders) {
        std::vector<int> run;
        for (const std::size_t index : render)
            run.push_back(int(index));
        plan.runs.push_back(run);
    }
    return plan;
}
