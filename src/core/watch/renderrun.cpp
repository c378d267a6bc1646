// Starting a render: the clip's output and temporary, the checks before
// FFmpeg may write (the output folder, the clip itself, another program's
// claim), which kind of job renders it (here, or on the farm); and its end:
// the clip's status, its record, watching resumed and the next clip waiting
// started. The render itself is
// its job's (localrender.cpp, farmrender.cpp, renderjob.cpp).
#include "watch/watchengine.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "clips/proberun.h"
#include "farm/farmsettings.h"
#include "render/audiopatch.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/clipsets.h"
#include "watch/farmrender.h"
#include "watch/localrender.h"

namespace {

// How long abandon() may wait for FFmpeg and the farm's jobs to end: the
// program must be gone within 10 s of being told to end (systemd's stop, a
// session logging out), with time left for what comes after.
constexpr int abandonBoundMs = 8 * 1000;

RenderStartFiles lookBeforeRender(const RenderStartLook &look)
{
    RenderStartFiles files;
    files.outputIdentity = Platform::fileIdentity(look.outputFolder);
    for (const QString &path : look.audioPaths)
        files.audioLooks.push_back(lookAtFile(path));
    files.replaced = WatchEngine::outputFolderReplaced(look.outputFolder, look.noted);
    if (!files.replaced.isEmpty())
        return files;
    files.ownSource = isOwnSource(look.source, look.finalPath);
    if (files.ownSource)
        return files;
    if (look.makeFolder && isFolder(look.outputFolder) && !QDir().mkpath(look.folder)) {
        files.folderFailed = true;
        return files;
    }
    files.claimed = true;
    files.claim = claimOutput(look.outputFolder, look.finalPath, look.temporaryPath, look.replacing, look.us,
        look.foreignQuietMs, &files.elsewhere);
    return files;
}

} // namespace

WatchEngine::RenderStart WatchEngine::startFfmpeg(const ClipInfo &clip, const QString &outputPath,
    InputForm input, const RenderWiring &wire, const std::vector<InputForm> &setAudioInputs)
{
    // A child of the engine's owner (the window), as every process of the
    // window is; of the engine itself when it has none.
    return startFfmpegProcess(
        m_prefs, m_fontPath, clip, outputPath, input, parent() ? parent() : this, wire, setAudioInputs);
}

ProbeQueue &WatchEngine::checks()
{
    if (!m_checks)
        m_checks = new ProbeQueue(this);
    return *m_checks;
}

void WatchEngine::startRender(const std::shared_ptr<ClipInfo> &clip)
{
    if (!m_prefs.text("deliverableSet").isEmpty()) {
        startSetRender(clip);
        return;
    }
    const RenderSettings settings = renderSettings(m_prefs);
    const OutputLocation output = outputLocationFor(*clip, settings);
    if (!output.ok()) {
        RenderOutcome refused;
        refused.reason = output.refusal;
        concludeRender(clip, {}, RenderFacts{}, refused);
        renderStartEnded();
        return;
    }
    RenderStartLook look;
    look.outputFolder = m_prefs.text("lastoutputloc");
    if (look.outputFolder == m_watchedOutput)
        look.noted = m_watchedOutputIdentity;
    look.source = clip->fullpath;
    look.finalPath = output.path;
    look.folder = output.folder;
    // Only the clip's own subfolders are made, and only below an output folder
    // that exists: mkpath would make a folder that has gone (a share no longer
    // mounted) anew where it shouldn't be, so that render fails below instead.
    look.makeFolder = settings.retainSub;
    // Another program watching the same folders may have taken the clip up
    // since the last look: the claim makes this render's temporary at once, so
    // that the other program sees it.
    look.temporaryPath = temporaryOutputPath(output.path, thisProgram(), m_rendersStarted + 1);
    const ClipWatchState &state = m_states[clip];
    look.replacing = state.outputStale || m_written.count(output.path) > 0;
    look.us = thisProgram();
    m_recordWritesEndedAtStart = m_recordWritesEnded;
    look.foreignQuietMs = m_limits.noProgressMs;
    for (const SetAudioFile &audio : clip->setAudio)
        if (!m_copies.contains(audio.path))
            look.audioPaths.append(audio.path);

    auto *looking = new QFutureWatcher<RenderStartFiles>(this);
    connect(
        looking, &QFutureWatcher<RenderStartFiles>::finished, this, [this, looking, clip, settings, look] {
            looking->deleteLater();
            continueRender(clip, settings, look, looking->result());
            renderStartEnded();
        });
    looking->setFuture(runFileErrand([look] { return lookBeforeRender(look); }));
}

void WatchEngine::continueRender(const std::shared_ptr<ClipInfo> &clip, const RenderSettings &settings,
    const RenderStartLook &look, const RenderStartFiles &files)
{
    const OutputLocation output{look.folder, look.finalPath, {}};
    const QString temporary = look.temporaryPath;
    // Called off by a halt: what the claim made goes.
    if (m_startCalledOff) {
        if (files.claimed && files.claim == OutputClaim::Claimed)
            removeFileLater(temporary);
        return;
    }
    // A render that can't start still ends as one: the clip fails with the
    // reason and watching resumes (the tick that scheduled it stopped the timer).
    const auto refuse = [this, &clip](const QString &reason, bool halt = false) {
        RenderOutcome refused;
        refused.reason = reason;
        refused.watchOn = !halt;
        refused.halt = halt;
        concludeRender(clip, {}, RenderFacts{}, refused);
    };
    // Another output folder picked while watching is the one watched from now on.
    if (look.outputFolder != m_watchedOutput || m_outputIdentityUnnoted) {
        m_watchedOutput = look.outputFolder;
        m_outputIdentityUnnoted = false;
        m_watchedOutputIdentity = files.outputIdentity;
        m_notedOutputIdentities[m_watchedOutput] = m_watchedOutputIdentity;
    } else if (!files.replaced.isEmpty()) {
        refuse(files.replaced, true);
        return;
    }
    if (files.ownSource) {
        refuse(QStringLiteral("the output would replace the clip itself (%1); pick another output folder")
                   .arg(output.path));
        return;
    }
    if (files.folderFailed) {
        refuse(QStringLiteral("Creating output folder failed: ") + output.folder);
        emit warning(QStringLiteral("Creating output folder failed!"));
        return;
    }
    ClipWatchState &state = m_states[clip];
    if (files.claim == OutputClaim::NameTaken) {
        refuse(nameTakenReason(*clip, output.path, files.elsewhere));
        return;
    }
    if (files.claim != OutputClaim::Claimed) {
        claimRefused(*clip, files.claim, files.elsewhere, output.path);
        return;
    }

    RenderJobSetup setup;
    setup.clip = clip;
    // The start has just noted the folder of the settings as they are now.
    setup.outputFolder = m_watchedOutput;
    setup.outputFolderIdentity = m_watchedOutputIdentity;
    setup.watchFolder = m_prefs.text("watchfolder");
    setup.finalPath = output.path;
    setup.temporaryPath = temporary;
    setup.number = ++m_rendersStarted;
    setup.extension = readRenderPreset(settings.preset, settings.codecdict).preset->extension;
    setup.channels = patchedCount(settings.patchlist);
    setup.fieldOrder = encodedFieldOrder(*clip, settings);
    setup.rerenders = state.rerenders;
    setup.probedBytes = state.probedBytes;
    // An OP-Atom set's channels are its audio files'.
    const int sourceChannels = sourceAudioChannels(*clip);
    clip->audioPatch = appliedPatchText(settings.patchlist, sourceChannels);
    clip->silenceNote = silentChannelsNote(settings.patchlist, sourceChannels);

    const bool onFarm = takeCopyState(setup, look.audioPaths, files.audioLooks);
    std::unique_ptr<RenderJob> owned;
    if (onFarm) {
        auto farmJob = std::make_unique<FarmRenderJob>(
            setup, m_limits, m_prefs, m_fontPath, slurm(), checks(), m_hashing, this);
        connect(farmJob.get(), &FarmRenderJob::submitted, this, &WatchEngine::farmJobSubmitted);
        owned = std::move(farmJob);
    } else {
        owned = std::make_unique<LocalRenderJob>(
            setup, m_limits, m_prefs, m_fontPath, checks(), m_hashing, this);
    }
    watchJob(std::move(owned), onFarm);
}

QString WatchEngine::nameTakenReason(const ClipInfo &clip, const QString &outputPath, const QString &taker)
{
    // As a clash found before the claim says it: both paths named.
    const std::vector<OutputClash> clashes = findOutputClashes({{clip.fullpath, {}, outputPath}}, {taker});
    return clashes.empty()
        ? QStringLiteral("another file is there under the name of %1: %2").arg(outputPath, taker)
        : clashes.front().reason;
}

void WatchEngine::claimRefused(
    const ClipInfo &clip, OutputClaim claim, const QString &elsewhere, const QString &outputPath)
{
    if (claim == OutputClaim::RenderedElsewhere) {
        trace(QStringLiteral("Not rendering, another program renders it: ") + clip.fullpath);
        m_rendersElsewhere.append(elsewhere);
    } else if (claim == OutputClaim::AlreadyThere) {
        trace(QStringLiteral("Not rendering, its output has just appeared: ") + outputPath);
    } else if (claim == OutputClaim::Busy) {
        trace(
            QStringLiteral("Not rendering yet, the output folder's record is being written: ") + outputPath);
        // Most often our own write of the last clip's row: the render
        // starts as soon as it ends rather than a tick later. Another
        // program's write is waited for by the ticks.
        m_lookWhenRecordWritten = m_recordWrites > 0;
        m_startWhenRecordWritten = m_recordWrites > 0;
    }
    // The next look tells what became of it; at once when the write that
    // held the lock has ended since the claim was tried.
    const bool lockLetGo = claim == OutputClaim::Busy && m_recordWrites == 0
        && m_recordWritesEnded != m_recordWritesEndedAtStart;
    if (m_watching) {
        resume();
        if (lockLetGo)
            lookAtFolders();
    }
}

bool WatchEngine::takeCopyState(
    RenderJobSetup &setup, const QStringList &lookedAudio, const std::vector<FileLook> &audioLooks)
{
    const ClipInfo &clip = *setup.clip;
    // A copy still coming in is fed to FFmpeg by the program: FFmpeg following
    // the file itself waits tens of seconds after the last byte and ends early
    // when the copy pauses. What the ticks saw counts: a file that has been
    // quiet for the whole quiet time (or ends in its pack) is read by its path.
    const qint64 now = m_clock.elapsed();
    const bool watchedByTicks = m_copies.contains(clip.fullpath);
    const CopyWatch &copy = m_copies[clip.fullpath];
    const bool complete = !copy.changedLately() && copy.state(now, m_limits.copy) == CopyState::Complete;
    setup.input = complete ? InputForm::Path : InputForm::Pipe;
    setup.sourceAtStart = copy.last();
    setup.sourceQuietForMs = now - copy.lastChangeMs();
    // An OP-Atom set's audio files are read by their paths, or followed as
    // they grow beside a picture fed through the pipe (a picture read by its
    // path waits for them: renderHeld()).
    setup.setAudio = clip.setAudio;
    for (const SetAudioFile &audio : setup.setAudio) {
        const bool audioComplete = copyComplete(audio.path);
        setup.setAudioInputs.push_back(
            setup.input == InputForm::Pipe && !audioComplete ? InputForm::Follow : InputForm::Path);
        const int looked = int(lookedAudio.indexOf(audio.path));
        setup.setAudioRead.push_back(m_copies.contains(audio.path)  ? m_copies[audio.path].last()
                : looked >= 0 && size_t(looked) < audioLooks.size() ? audioLooks[size_t(looked)]
                                                                    : FileLook{});
    }
    // A farm takes only a clip whose copy is complete (renderHeld() waits for
    // that; a clip the ticks don't watch counts as complete), unless Slurm
    // can't be reached and the clip may render here.
    return (complete || !watchedByTicks) && rendersOnFarm(m_prefs) && !farmUnreachableFallBack();
}

void WatchEngine::watchJob(std::unique_ptr<RenderJob> owned, bool onFarm)
{
    RenderJob *job = owned.get();
    const std::shared_ptr<ClipInfo> clip = job->clip();
    connect(job, &RenderJob::finished, this,
        [this, job](const RenderOutcome &outcome) { renderFinished(job, outcome); });
    connect(job, &RenderJob::begun, this, [this, clip] { m_states[clip].everRendered = true; });
    connect(job, &RenderJob::progressed, this, [this, clip] { emit renderProgressed(clip); });
    connect(job, &RenderJob::clipChanged, this, &WatchEngine::clipsChanged);
    connect(job, &RenderJob::statusText, this, &WatchEngine::statusText);
    connect(job, &RenderJob::deliverableDone, this,
        [this, job](const QString &id, const QString &path, const IngestRecordEntry &row,
            const std::optional<MhlOutputRecord> &history) {
            const std::shared_ptr<ClipInfo> &clip = job->clip();
            m_written[path] = clip;
            putRecord(job->facts().outputFolder, row, history, RecordPut{std::nullopt, clip->fullpath});
            trace(QStringLiteral("Deliverable done: ") + path);
            emit deliverableDone(clip, id, path);
        });
    m_renders.push_back(std::move(owned));
    job->start();
    // Watching goes on: the next clip may go to the farm beside this one
    // (once sbatch has answered), or render here beside it (once this start
    // has ended).
    if (job->ended())
        return;
    if (onFarm) {
        resume();
    } else if (ticksDuringRenders()) {
        resume();
        m_startAgain = true;
    }
}

void WatchEngine::renderFinished(RenderJob *job, const RenderOutcome &outcome)
{
    const std::shared_ptr<ClipInfo> clip = job->clip();
    const QString finalPath = job->finalPath();
    const RenderFacts facts = job->facts();
    // The job goes later: this runs inside one of its signals. A child of the
    // engine, it goes too when the engine is gone before then.
    const auto it = std::find_if(m_renders.begin(), m_renders.end(),
        [job](const std::unique_ptr<RenderJob> &owned) { return owned.get() == job; });
    if (it != m_renders.end()) {
        it->release()->deleteLater();
        m_renders.erase(it);
    }

    ClipWatchState &state = m_states[clip];
    if (outcome.rerendered)
        ++state.rerenders;
    // Slurm couldn't be reached: nothing ran, the clip waits for the next try
    // (or renders here if the user chose that). Said once, not at every try.
    if (!outcome.farmUnreachable.isEmpty()) {
        m_farmRetryAtMs = m_clock.elapsed() + m_limits.farmRetryMs;
        emit statusText(outcome.farmUnreachable);
        farmUnreachableSeen(outcome.farmUnreachable);
    }
    // A set's outputs were noted and recorded each as it got its name.
    if (outcome.end == RenderOutcome::End::Done) {
        if (!job->rendersSet())
            m_written[finalPath] = clip;
        state.outputStale = false;
        if (outcome.record)
            putRecord(facts.outputFolder, *outcome.record, outcome.history,
                RecordPut{std::nullopt, clip->fullpath});
    }
    if (outcome.renderAgainIfGrows) {
        state.renderAgainIfGrows = true;
        state.lookAtEnd = *outcome.renderAgainIfGrows;
        state.endedAtMs = m_clock.elapsed();
    }
    if (outcome.end == RenderOutcome::End::Again)
        clip->status = ClipStatus::Todo;
    concludeRender(clip, finalPath, facts, outcome);
    if (!outcome.farmUnreachable.isEmpty()) {
        if (!m_farmUnreachable && !farmFallsBackToLocal(m_prefs))
            emit warning(outcome.farmUnreachable
                + QStringLiteral("\nThe clip waits, and goes to the farm once it can be reached."));
        m_farmUnreachable = true;
    }
}

void WatchEngine::concludeRender(const std::shared_ptr<ClipInfo> &clip, const QString &finalPath,
    const RenderFacts &facts, const RenderOutcome &outcome)
{
    const bool failed = outcome.end == RenderOutcome::End::Failed;
    if (failed) {
        clip->status = ClipStatus::Failed;
        clip->failure = outcome.reason;
        trace(QStringLiteral("Render failed: ") + clip->fullpath + QStringLiteral(": ") + outcome.reason);
        // A deliverable set's failed outputs, one row each.
        if (!outcome.failedRows.empty() && !facts.outputFolder.isEmpty()) {
            for (const IngestRecordEntry &row : outcome.failedRows)
                putRecord(facts.outputFolder, row, std::nullopt, RecordPut{std::nullopt, clip->fullpath});
        } else {
            recordFailure(clip, outcome.reason, &facts);
        }
        emit clipFailed(clip, outcome.reason);
    } else if (outcome.end == RenderOutcome::End::Done && clip->status == ClipStatus::Rendering) {
        clip->status = ClipStatus::Done;
        trace(QStringLiteral("Clip done: ") + finalPath);
        emit clipDone(clip, finalPath);
    }
    clip->renderReached.reset();

    emit clipsChanged();
    if (!outcome.watchOn) {
        if (outcome.halt)
            halt(outcome.reason);
        return;
    }
    // A failure is never said to be done, not even for a moment.
    if (!failed)
        emit statusText(QStringLiteral("Clip done"));
    resume();
    // The folders are looked at once rather than a tick later (its dots
    // don't run: this is no tick of the clock), and counts while the next
    // render runs.
    lookAtFolders();
    m_applyRenderEndLook = looking();
    // After resume(), whose news would cover it.
    if (failed)
        emit statusText(
            QStringLiteral("Render of ") + clip->basename + QStringLiteral(" failed: ") + outcome.reason);
    // A clip already waiting takes the slot at once: with clips queued, the
    // render-start delay is time with nothing but waiting.
    renderQueuedClip();
}

void WatchEngine::abandon()
{
    // Whatever runs ends within a bound: hashes of large clips stop at their
    // next piece, a record write stops waiting for another program's lock,
    // every FFmpeg is killed at once and the farm's jobs are waited for only
    // so long.
    const QDeadlineTimer bound(abandonBoundMs);
    m_hashing.stop();
    m_recordWriter.stop();
    for (const std::unique_ptr<RenderJob> &job : m_renders)
        job->killProcesses();
    // Before the temporaries go: until their jobs have ended, nodes write them.
    abandonFarmJobs(bound);
    if (m_watchTimer)
        m_watchTimer->stop();
    if (m_renderStart)
        m_renderStart->stop();
    for (const std::unique_ptr<RenderJob> &job : m_renders)
        job->kill(bound);
    m_renders.clear();
    // The output checks still going report to nobody: their runs are killed.
    delete m_checks;
    m_checks = nullptr;
}
