// One render: FFmpeg started on a hidden temporary name of its own, reading
// the clip by its path or from a feeder while the copy still comes in; its
// progress, and the limits on a render that runs away or stalls; its end; the
// check of the output against a fresh probe of the source; the output written
// out to the disk and given its name. Every end resumes watching.
#include "watch/watchengine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "childprocess.h"
#include "clips/proberun.h"
#include "farm/farmsettings.h"
#include "killpoint.h"
#include "render/audiopatch.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/clipsets.h"
#include "watch/outputcheck.h"
#include "watch/renderjob.h"

namespace {

// FFmpeg's last lines kept for the reason of a failed render.
constexpr int keptOutputLines = 20;

// How long abandon() may wait for FFmpeg and the farm's jobs to end: the
// program must be gone within 10 s of being told to end (systemd's stop, a
// session logging out), with time left for what comes after.
constexpr int abandonBoundMs = 8 * 1000;

// Replaces `to` with `from` in one step, so that the output's name never
// stands for a half-written file. QFile::rename refuses to replace.
bool replaceFile(const QString &from, const QString &to, QString &error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Whether writing `output` would replace the clip `source` itself (an MXF
// preset writing into the watch folder).
bool isOwnSource(const QString &source, const QString &output)
{
    if (QDir::cleanPath(source) == QDir::cleanPath(output))
        return true;
    const auto sourceIdentity = Platform::fileIdentity(source);
    const auto outputIdentity = Platform::fileIdentity(output);
    return sourceIdentity && outputIdentity && sourceIdentity->inode != 0
        && *sourceIdentity == *outputIdentity;
}

} // namespace

WatchEngine::RenderStart WatchEngine::startFfmpeg(const ClipInfo &clip, const QString &outputPath,
    InputForm input, const RenderWiring &wire, const std::vector<InputForm> &setAudioInputs)
{
    RenderCommand command
        = buildRenderCommand(clip, renderSettings(m_prefs), m_fontPath, outputPath, input, setAudioInputs);
    const QString program = m_prefs.text("FFmpeg");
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
    // A child of the engine's owner (the window), as every process of the
    // window is; of the engine itself when it has none.
    auto *process = new ChildProcess(parent() ? parent() : this);
    // FFmpeg writes its progress to standard error.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProgram(program);
    process->setArguments(command.arguments);
    if (wire)
        wire(*process);
    // Connected after `wire`, so the caller's handlers run before the process goes.
    connect(
        process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start();
    return {process, command.arguments, {}};
}

void WatchEngine::startRender(const std::shared_ptr<ClipInfo> &clip)
{
    const RenderSettings settings = renderSettings(m_prefs);
    const OutputLocation output = outputLocationFor(*clip, settings);
    // A render that can't start still ends as one: the clip fails with the
    // reason and watching resumes (the tick that scheduled it stopped the timer).
    const auto refuse = [this, &clip](const QString &reason, bool watchOn = true) {
        auto job = std::make_unique<RenderJob>();
        job->clip = clip;
        renders.push_back(std::move(job));
        endRender(renders.back().get(), reason, watchOn);
    };
    if (!output.ok()) {
        refuse(output.refusal);
        return;
    }
    if (const QString moved = outputFolderMoved(); !moved.isEmpty()) {
        refuse(moved, false);
        halt(moved);
        return;
    }
    if (isOwnSource(clip->fullpath, output.path)) {
        refuse(QStringLiteral("the output would replace the clip itself (%1); pick another output folder")
                   .arg(output.path));
        return;
    }
    // Only the clip's own subfolders are made, and only below an output folder
    // that exists: mkpath would make a folder that has gone (a share no longer
    // mounted) anew where it shouldn't be, so that render fails below instead.
    if (settings.retainSub && isFolder(settings.lastoutputloc) && !QDir().mkpath(output.folder)) {
        refuse(QStringLiteral("Creating output folder failed: ") + output.folder);
        emit warning(QStringLiteral("Creating output folder failed!"));
        return;
    }

    // Another program watching the same folders may have taken the clip up
    // since the last look: the claim makes this render's temporary at once, so
    // that the other program sees it.
    const QString temporary = temporaryOutputPath(output.path, thisProgram(), m_rendersStarted + 1);
    const bool replacing = m_states[clip].outputStale || m_written.count(output.path) > 0;
    QString elsewhere;
    const OutputClaim claim = claimOutput(settings.lastoutputloc, output.path, temporary, replacing,
        thisProgram(), limits.noProgressMs, &elsewhere);
    if (claim != OutputClaim::Claimed) {
        if (claim == OutputClaim::RenderedElsewhere) {
            trace(QStringLiteral("Not rendering, another program renders it: ") + clip->fullpath);
            m_rendersElsewhere.append(elsewhere);
        } else if (claim == OutputClaim::AlreadyThere) {
            trace(QStringLiteral("Not rendering, its output has just appeared: ") + output.path);
        }
        // The next look tells what became of it.
        if (m_watching)
            resume();
        return;
    }

    auto owned = std::make_unique<RenderJob>();
    RenderJob *job = owned.get();
    renders.push_back(std::move(owned));
    job->clip = clip;
    // outputFolderMoved() has just noted the folder of the settings as they are now.
    job->outputFolder = m_watchedOutput;
    job->outputFolderIdentity = m_watchedOutputIdentity;
    job->watchFolder = m_prefs.text("watchfolder");
    job->finalPath = output.path;
    job->temporaryPath = temporary;
    ++m_rendersStarted;
    job->extension = readRenderPreset(settings.preset, settings.codecdict).preset->extension;
    job->channels = patchedCount(settings.patchlist);
    job->fieldOrder = encodedFieldOrder(*clip, settings);
    // An OP-Atom set's channels are its audio files'.
    const int sourceChannels = sourceAudioChannels(*clip);
    clip->audioPatch = appliedPatchText(settings.patchlist, sourceChannels);
    clip->silenceNote = silentChannelsNote(settings.patchlist, sourceChannels);

    // A copy still coming in is fed to FFmpeg by the program: FFmpeg following
    // the file itself waits tens of seconds after the last byte and ends early
    // when the copy pauses. What the ticks saw counts: a file that has been
    // quiet for the whole quiet time (or ends in its pack) is read by its path.
    const qint64 now = m_clock.elapsed();
    const bool watchedByTicks = m_copies.contains(clip->fullpath);
    const CopyWatch &copy = m_copies[clip->fullpath];
    const bool complete = !copy.changedLately() && copy.state(now, limits.copy) == CopyState::Complete;
    job->input = complete ? InputForm::Path : InputForm::Pipe;
    job->sourceAtStart = copy.last();
    job->sourceRead = copy.last();
    job->lastProgressMs = now;
    // An OP-Atom set's audio files are read by their paths, or followed as
    // they grow beside a picture fed through the pipe (a picture read by its
    // path waits for them: renderHeld()).
    job->setAudio = clip->setAudio;
    for (const SetAudioFile &audio : job->setAudio) {
        const bool audioComplete = copyComplete(audio.path);
        job->setAudioInputs.push_back(
            job->input == InputForm::Pipe && !audioComplete ? InputForm::Follow : InputForm::Path);
        job->setAudioRead.push_back(m_copies.contains(audio.path) ? m_copies[audio.path].last() : lookAtFile(audio.path));
    }

    // A farm takes only a clip whose copy is complete (renderHeld() waits for
    // that; a clip the ticks don't watch counts as complete), unless Slurm
    // can't be reached and the clip may render here.
    if ((complete || !watchedByTicks) && rendersOnFarm(m_prefs) && !farmUnreachableFallBack()) {
        startFarmRender(job);
        return;
    }

    const RenderStart started = startFfmpeg(
        *clip, job->temporaryPath, job->input,
        [this, job](QProcess &process) {
              connect(&process, &QProcess::readyReadStandardOutput, this, [this, job] { readOutput(job); });
              connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                  [this, job](int exitCode, QProcess::ExitStatus exitStatus) {
                      renderEnded(job, exitCode, exitStatus);
                  });
              connect(&process, &QProcess::errorOccurred, this,
                  [this, job, &process](QProcess::ProcessError error) {
                      if (error == QProcess::FailedToStart)
                          endRender(job,
                              QStringLiteral("FFmpeg could not be started (") + m_prefs.text("FFmpeg")
                                  + QStringLiteral("): ") + process.errorString());
                  });
        },
        job->setAudioInputs);
    if (!started.process) {
        endRender(job, started.refusal);
        return;
    }
    // A program that can't be started may say so from inside start().
    if (job->ended)
        return;
    job->process = started.process;
    beginRender(job);

    if (job->input == InputForm::Pipe) {
        job->feeder = new ClipFeeder(*started.process, clip->fullpath, limits.copy, started.process);
        job->feeder->seenQuietFor(copy.last(), now - copy.lastChangeMs());
        connect(job->feeder, &ClipFeeder::ended, this,
            [this, job](ClipFeeder::End end, const QString &reason) { feederEnded(job, end, reason); });
        job->feeder->start();
    }
    if (!m_watchdog) {
        m_watchdog = new QTimer(this);
        connect(m_watchdog, &QTimer::timeout, this, &WatchEngine::watchRenders);
    }
    if (!m_watchdog->isActive())
        m_watchdog->start(limits.watchdogMs);
}

void WatchEngine::beginRender(RenderJob *job)
{
    const std::shared_ptr<ClipInfo> clip = job->clip;
    job->renderClock.start();
    m_states[clip].everRendered = true;
    // Beside FFmpeg: the clip's hash lists, and its bytes hashed when FFmpeg
    // reads it by its path (the feeder hashes what it feeds).
    auto *preparing = new QFutureWatcher<RenderPreparation>(this);
    connect(preparing, &QFutureWatcher<RenderPreparation>::finished, this, [this, job, preparing] {
        preparing->deleteLater();
        if (job->preparing == preparing)
            prepared(job, preparing->result());
    });
    job->preparing = preparing;
    QStringList setFiles;
    for (const SetAudioFile &audio : job->setAudio)
        setFiles.append(audio.path);
    preparing->setFuture(m_hashing.run([clipPath = clip->fullpath, watchFolder = job->watchFolder,
                                           hashSource = job->input == InputForm::Path && limits.hashSources,
                                           setFiles] { return prepareRender(clipPath, watchFolder, hashSource, setFiles); }));
    clip->status = ClipStatus::Rendering;
    clip->renderReached.reset();
    emit clipsChanged();
}

void WatchEngine::feederEnded(RenderJob *job, ClipFeeder::End end, const QString &reason)
{
    if (job->feeder)
        job->sourceRead = job->feeder->lastLook();
    if (end == ClipFeeder::End::Complete || end == ClipFeeder::End::ProcessEnded)
        return; // FFmpeg's end tells the rest
    // The copy stopped for good or can't be read: FFmpeg would wait for ever.
    stopRender(job, reason);
}

void WatchEngine::stopRender(RenderJob *job, const QString &reason)
{
    if (job->ended || !job->endReason.isEmpty())
        return;
    job->endReason = reason;
    trace(QStringLiteral("Stopping the render of ") + job->clip->fullpath + QStringLiteral(": ") + reason);
    if (job->process)
        job->process->kill();
    if (job->onFarm)
        cancelFarmJobs({job});
}

void WatchEngine::watchRenders()
{
    const qint64 now = m_clock.elapsed();
    bool running = false;
    for (const std::unique_ptr<RenderJob> &job : renders) {
        if (job->ended || job->checking || !job->process)
            continue;
        running = true;
        // FFmpeg waiting for a copy that paused is the copy's business: the
        // stalled-copy limit decides about it.
        if (job->feeder && job->feeder->waitingForCopy())
            job->lastProgressMs = now;
        if (now - job->lastProgressMs > limits.noProgressMs)
            stopRender(job.get(), noProgressReason(limits.noProgressMs));
    }
    if (!running)
        m_watchdog->stop();
}

void WatchEngine::readOutput(RenderJob *job)
{
    if (!job->process)
        return;
    bool progressed = false;
    for (const QString &line : job->reader.feed(job->process->readAllStandardOutput())) {
        job->lastLines.append(line);
        if (job->lastLines.size() > keptOutputLines)
            job->lastLines.removeFirst();
        if (const std::optional<QString> text = progressText(line, job->clip->basename))
            emit statusText(*text);
        if (const std::optional<double> reached = progressTime(line)) {
            job->clip->renderReached = reached;
            job->lastProgressMs = m_clock.elapsed();
            progressed = true;
        }
    }
    if (!progressed)
        return;
    emit renderProgressed(job->clip);
    emit clipsChanged();
    stopIfRunaway(job);
}

void WatchEngine::stopIfRunaway(RenderJob *job)
{
    // The length the last probe gave, grown with the file since: a clip
    // probed while it was still coming in is longer by now.
    double length = job->clip->length;
    const qint64 probed = m_states[job->clip].probedBytes;
    const qint64 size = job->feeder ? job->feeder->lastLook().size : job->sourceAtStart.size;
    if (probed > 0 && size > probed)
        length *= double(size) / double(probed);
    if (const std::optional<QString> reason = runawayReason(job->clip->renderReached.value_or(0), length))
        stopRender(job, *reason);
}

void WatchEngine::renderEnded(RenderJob *job, int exitCode, QProcess::ExitStatus exitStatus)
{
    if (job->process)
        readOutput(job);
    const QString tail = job->reader.finish();
    if (!tail.isEmpty())
        job->lastLines.append(tail);
    if (job->feeder)
        job->feeder->stop();
    // An audio file FFmpeg followed: all of it was read by now.
    for (size_t i = 0; i < job->setAudio.size(); ++i)
        if (job->setAudioInputs[i] == InputForm::Follow)
            job->setAudioRead[i] = lookAtFile(job->setAudio[i].path);

    if (!job->endReason.isEmpty()) {
        endRender(job, job->endReason);
        return;
    }
    if (exitStatus == QProcess::CrashExit || exitCode != 0) {
        endRender(job, renderFailure(exitCode, exitStatus == QProcess::CrashExit, job->lastLines));
        return;
    }
    startOutputCheck(job);
}

void WatchEngine::startOutputCheck(RenderJob *job)
{
    // FFmpeg's exit 0 doesn't prove the output whole: a copy that stalled or
    // a timecode the format can't take both end that way.
    job->checking = true;
    if (!m_checks)
        m_checks = new ProbeQueue(this);
    m_checks->setTimeout(limits.checkTimeoutMs);
    const QString ffprobe = m_prefs.text("FFprobe");
    const auto check = [this, &ffprobe](const QString &path, const CheckRun &run) {
        connect(m_checks->probe(ffprobe, path), &ProbeRun::finished, this,
            [this, run](const ProbeOutcome &outcome) { checkProbeFinished(run, outcome); });
    };
    check(job->clip->fullpath, CheckRun{job, true});
    check(job->temporaryPath, CheckRun{job, false});
    // An OP-Atom set's audio files too: each must last as long as the picture.
    job->setAudioProbes.assign(job->setAudio.size(), std::nullopt);
    for (size_t i = 0; i < job->setAudio.size(); ++i)
        check(job->setAudio[i].path, CheckRun{job, false, int(i)});
}

void WatchEngine::checkProbeFinished(const CheckRun &run, const ProbeOutcome &outcome)
{
    // A render that ended meanwhile (stopped, abandoned) is checked no more.
    if (!isLive(run.job))
        return;
    RenderJob *job = run.job;
    if (run.setAudio >= 0)
        job->setAudioProbes[size_t(run.setAudio)] = outcome;
    else
        (run.source ? job->sourceProbe : job->outputProbe) = outcome;
    const bool setProbed = std::all_of(job->setAudioProbes.begin(), job->setAudioProbes.end(),
        [](const std::optional<ProbeOutcome> &probe) { return probe.has_value(); });
    if (job->sourceProbe && job->outputProbe && setProbed)
        finishOutputCheck(job);
}

void WatchEngine::finishOutputCheck(RenderJob *job)
{
    const std::shared_ptr<ClipInfo> clip = job->clip;
    ClipInfo source = ::createclip(clip->fullpath);
    applyProbeOutcome(source, *job->sourceProbe);
    QStringList problems;
    const bool sourceRead = source.processed && source.status != ClipStatus::Failed;
    if (!sourceRead)
        problems.append(QStringLiteral("the source can't be probed again: ") + source.failure);

    // The row shows the clip as it is now: a probe made while the copy was
    // coming in may have seen only part of it.
    if (sourceRead && (source.length != clip->length || source.fps != clip->fps || source.tc != clip->tc)) {
        clip->length = source.length;
        clip->fps = source.fps;
        clip->tc = source.tc;
        emit clipsChanged();
    }

    const ReadResult answer = readProbeAnswer(job->outputProbe->standardOutput);
    if (!job->outputProbe->stopReason.isEmpty())
        problems.append(QStringLiteral("the output can't be checked: ") + job->outputProbe->stopReason);
    else if (!answer.value || !answer.value->contains("streams")) {
        // FFprobe that can't open the file still answers, with an empty
        // object: its complaint is the reason, not a missing video stream.
        const QString said
            = QString::fromUtf8(job->outputProbe->standardError).trimmed().section(QLatin1Char('\n'), 0, 0);
        const QString unsaid = answer.value ? QStringLiteral("FFprobe found no streams") : answer.error;
        problems.append(QStringLiteral("the output can't be read: ") + (said.isEmpty() ? unsaid : said));
    } else if (problems.isEmpty()) {
        // Against the source as it is now, not as it was probed before: a
        // source overwritten in place carries another timecode.
        OutputExpectation expected;
        expected.length = source.length;
        expected.fps = source.fps.value_or(QString());
        expected.tc = source.tc.value_or(QString());
        expected.channels = job->channels;
        expected.reelName = clip->basename;
        expected.reelNameRequired = extensionCarriesReelName(job->extension);
        expected.fieldOrder = job->fieldOrder;
        problems = checkRenderedOutput(expected, *answer.value).mismatches;
    }

    // Each audio file of an OP-Atom set lasts as long as the picture.
    QStringList shortAudio;
    for (size_t i = 0; i < job->setAudio.size(); ++i) {
        ClipInfo audio = ::createclip(job->setAudio[i].path);
        applyProbeOutcome(audio, *job->setAudioProbes[i]);
        if (!audio.processed)
            problems.append(QStringLiteral("the audio file %1 can't be probed again: %2")
                                .arg(fileNameOf(audio.fullpath), audio.failure));
        else if (sourceRead && source.fps) {
            if (const auto shorter = shortAudioReason(audio.fullpath, audio.length, source.length, *source.fps))
                shortAudio.append(*shorter);
        }
    }

    const FileLook now = lookAtFile(clip->fullpath);
    // What FFmpeg read may mix two versions of the clip: a copy that went on
    // after FFmpeg had read all there was, or one written over in place. The
    // same holds for each audio file of a set.
    const bool replaced = job->sourceAtStart.device != now.device || job->sourceAtStart.inode != now.inode;
    bool changed = replaced || fileChanged(job->sourceRead, now);
    for (size_t i = 0; i < job->setAudio.size(); ++i) {
        const FileLook audioNow = lookAtFile(job->setAudio[i].path);
        const FileLook &read = job->setAudioRead[i];
        changed = changed || read.device != audioNow.device || read.inode != audioNow.inode
            || fileChanged(read, audioNow);
    }
    ClipWatchState &state = m_states[clip];
    if (changed) {
        const QString reason = QStringLiteral("the clip changed while it was rendered");
        if (state.rerenders < limits.maxRerenders) {
            ++state.rerenders;
            trace(QStringLiteral("Rendering again, the source changed after FFmpeg had read it")
                + (problems.isEmpty()
                        ? QString()
                        : QStringLiteral(" (") + problems.join(QStringLiteral("; ")) + QLatin1Char(')'))
                + QStringLiteral(": ") + clip->fullpath);
            QFile::remove(job->temporaryPath);
            clip->status = ClipStatus::Todo;
            clip->renderReached.reset();
            endRender(job, {});
            return;
        }
        problems.prepend(reason);
    }

    job->sourceAtCheck = now;
    // A set whose audio ends before its picture: the reason is that, not the output.
    if (!shortAudio.isEmpty() && problems.isEmpty()) {
        endRender(job, shortAudio.join(QStringLiteral("; ")));
        return;
    }
    problems += shortAudio;
    if (!problems.isEmpty()) {
        failCheckedRender(job, problems);
        return;
    }
    if (!job->prepared) {
        // Its hash list still being read, or the clip hashed beside FFmpeg.
        job->checkedBeforePrepared = true;
        return;
    }
    startFinalWrite(job);
}

void WatchEngine::prepared(RenderJob *job, const RenderPreparation &preparation)
{
    job->preparing = nullptr;
    job->prepared = preparation;
    if (job->checkedBeforePrepared && !job->ended)
        startFinalWrite(job);
}

void WatchEngine::startFinalWrite(RenderJob *job)
{
    // The source checked against its hash list, the output hashed and
    // written out to the disk, all before the output gets its name, off this
    // thread: hashes read whole files, and a gigabyte takes most of a second
    // to write out.
    auto *writing = new QFutureWatcher<FinalWrite>(this);
    connect(writing, &QFutureWatcher<FinalWrite>::finished, this, [this, job, writing] {
        writing->deleteLater();
        if (job->finalWrite == writing)
            nameOutput(job, writing->result());
    });
    job->finalWrite = writing;
    const std::vector<HashValue> fed = job->feeder ? job->feeder->hashes() : std::vector<HashValue>{};
    writing->setFuture(
        m_hashing.run([prepared = *job->prepared, fed, clipPath = job->clip->fullpath, temporary = job->temporaryPath] {
            return writeOutOutput(prepared, fed, clipPath, temporary);
        }));
}

void WatchEngine::failCheckedRender(RenderJob *job, const QStringList &problems)
{
    ClipWatchState &state = m_states[job->clip];
    QString reason
        = QStringLiteral("the output didn't pass its check: ") + problems.join(QStringLiteral("; "));
    // A copy without its random index pack that went quiet long enough to
    // count as complete may only have paused (a share that hung): the clip
    // is failed for now, but rendered again if the file grows before a copy
    // counts as stopped for good.
    if (state.rerenders < limits.maxRerenders && !job->sourceAtCheck.endsInPack) {
        state.renderAgainIfGrows = true;
        state.lookAtEnd = job->sourceAtCheck;
        state.endedAtMs = m_clock.elapsed();
        reason += QStringLiteral(" (the copy looks unfinished: rendered again if it grows within %1 min)")
                      .arg(limits.copy.stalledQuietMs / 60000.0);
    }
    endRender(job, reason);
}

void WatchEngine::nameOutput(RenderJob *job, const FinalWrite &write)
{
    job->finalWrite = nullptr;
    if (job->ended)
        return;
    job->finalWritten = write;
    // A clip that isn't the one its hash list recorded: nothing under the
    // output's name, and no rendering again.
    if (write.check.failed()) {
        endRender(job, write.check.failure);
        return;
    }
    // The folder the render started with, whatever the settings say now.
    if (const QString moved = outputFolderReplaced(job->outputFolder, job->outputFolderIdentity);
        !moved.isEmpty()) {
        endRender(job, moved, false);
        halt(moved);
        return;
    }
    // The rename is synced too: after a power loss the name stands either for
    // nothing or for the whole, checked output.
    QString error;
    if (!write.written) {
        failCheckedRender(job, {QStringLiteral("the output couldn't be written to the disk")});
        return;
    }
    if (!replaceFile(job->temporaryPath, job->finalPath, error)) {
        failCheckedRender(job, {QStringLiteral("the output couldn't be given its name: ") + error});
        return;
    }
    Platform::syncFolderToStorage(QFileInfo(job->finalPath).absolutePath());
    killPoint("output-named");

    const std::shared_ptr<ClipInfo> clip = job->clip;
    ClipWatchState &state = m_states[clip];
    m_written[job->finalPath] = clip;
    state.outputStale = false;
    recordOutput(job);
    // Done, but a file without its random index pack at its end may only have
    // paused (a recorder's open header, a share that hung): if it goes on
    // within the stalled-copy limit, the clip is rendered again.
    if (!job->sourceAtCheck.endsInPack && state.rerenders < limits.maxRerenders) {
        state.renderAgainIfGrows = true;
        state.lookAtEnd = job->sourceAtCheck;
        state.endedAtMs = m_clock.elapsed();
    }
    endRender(job, {});
}

void WatchEngine::endRender(RenderJob *job, const QString &reason, bool watchOn)
{
    if (job->ended)
        return;
    job->ended = true;
    const std::shared_ptr<ClipInfo> clip = job->clip;
    if (!job->temporaryPath.isEmpty())
        QFile::remove(job->temporaryPath);
    if (!reason.isEmpty()) {
        clip->status = ClipStatus::Failed;
        clip->failure = reason;
        trace(QStringLiteral("Render failed: ") + clip->fullpath + QStringLiteral(": ") + reason);
        recordFailure(clip, reason, job);
        emit clipFailed(clip, reason);
    } else if (clip->status == ClipStatus::Rendering) {
        clip->status = ClipStatus::Done;
        trace(QStringLiteral("Clip done: ") + job->finalPath);
        emit clipDone(clip, job->finalPath);
    }
    clip->renderReached.reset();
    if (job->feeder)
        job->feeder->stop();
    if (job->onFarm)
        removeFarmFiles(job);
    // What still runs beside the render reports to nobody now.
    for (QFutureWatcherBase *work : {static_cast<QFutureWatcherBase *>(job->preparing.data()),
             static_cast<QFutureWatcherBase *>(job->finalWrite.data())}) {
        if (work) {
            disconnect(work, nullptr, this, nullptr);
            work->deleteLater();
        }
    }
    if (job->process) {
        disconnect(job->process, nullptr, this, nullptr);
        // Stopped from outside and not ended yet: it goes, and its temporary with it.
        if (job->process->state() != QProcess::NotRunning) {
            job->process->kill();
            job->process->waitForFinished(5000);
            QFile::remove(job->temporaryPath);
        }
    }

    // The job goes later: this may run inside one of its process's signals.
    const auto it = std::find_if(renders.begin(), renders.end(),
        [job](const std::unique_ptr<RenderJob> &owned) { return owned.get() == job; });
    if (it != renders.end()) {
        // The queued call owns it, so it goes too when the engine is gone before the call runs.
        std::shared_ptr<RenderJob> ending(it->release());
        renders.erase(it);
        QMetaObject::invokeMethod(
            this, [ending]() mutable { ending.reset(); }, Qt::QueuedConnection);
    }

    emit clipsChanged();
    if (!watchOn)
        return;
    emit statusText(QStringLiteral("Clip done"));
    resume();
    // The next clip is looked for at once rather than a tick later: with clips
    // waiting, a second per clip is a second of nothing but waiting. Its dots
    // don't run: this is no tick of the clock.
    lookAtFolders();
    if (!reason.isEmpty())
        emit statusText(QStringLiteral("Render of ") + clip->basename + QStringLiteral(" failed: ") + reason);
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
    for (const std::unique_ptr<RenderJob> &job : renders) {
        if (job->process) {
            disconnect(job->process, nullptr, this, nullptr);
            job->process->kill();
        }
    }
    // Before the temporaries go: until their jobs have ended, nodes write them.
    abandonFarmJobs(bound);
    if (_watchtimer)
        _watchtimer->stop();
    if (_firecmd)
        _firecmd->stop();
    if (m_watchdog)
        m_watchdog->stop();
    for (const std::unique_ptr<RenderJob> &job : renders) {
        // Their ends must not reach a job that is gone; what they still do
        // ends with the pool's stop, and nobody waits for it here.
        for (QFutureWatcherBase *work : {static_cast<QFutureWatcherBase *>(job->finalWrite.data()),
                 static_cast<QFutureWatcherBase *>(job->preparing.data())}) {
            if (work) {
                disconnect(work, nullptr, this, nullptr);
                delete work;
            }
        }
        if (job->feeder)
            job->feeder->stop();
        if (job->process)
            job->process->waitForFinished(int(std::max<qint64>(bound.remainingTime(), 0)));
        if (!job->temporaryPath.isEmpty())
            QFile::remove(job->temporaryPath);
        trace(QStringLiteral("Render abandoned: ") + job->clip->fullpath);
    }
    renders.clear();
    // The output checks still going report to nobody: their runs are killed.
    delete m_checks;
    m_checks = nullptr;
}
