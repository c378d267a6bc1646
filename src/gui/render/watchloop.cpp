// Watching: the watch tick, the render queue, FFmpeg's progress and end, and
// the check of every output before its clip counts as done. The decisions are
// the core's (core/render/watchloop.h, copywatch.h, outputcheck.h); the
// sequencing of timers, processes and checks is all here.
//
// The road of one render: the tick finds a clip ready (todo, probed) and
// schedules it; renderclips() starts FFmpeg on a hidden temporary name, reading
// the clip by its path, or from a feeder when the copy is still coming in;
// FFmpeg's end either fails the clip or starts the check (FFprobe on the source
// and on the output, on their own queue); a passed check gives the output its
// name and the clip "done". Every end resumes watching.
#include "windowInit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include "proberun.h"
#include "render/audiopatch.h"
#include "render/cliprows.h"
#include "render/outputcheck.h"
#include "render/renderjob.h"
#include "trace.h"
#include "ui_mainwindow.h"

namespace {

// FFmpeg's last lines kept for the reason of a failed render.
constexpr int keptOutputLines = 20;

// Replaces `to` with `from` in one step, so that the output's name never
// stands for a half-written file. QFile::rename refuses to replace.
bool replaceFile(const QString &from, const QString &to, QString &error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

void Mywindow::startwatching(bool resume)
{
    QPushButton *button = ui->startwatching;
    if (!resume) {
        const QString bugfile = prefs.text("bugfile");
        if (prefs.flag("addbug") && !QFileInfo(bugfile).isFile()) {
            warnuser(QStringLiteral("Logo file not found, pick one or disable Add bug"));
            return;
        }
        if (!button->text().contains(QLatin1String("Start"))) {
            button->setText(QStringLiteral("Start watching"));
            if (_watchtimer)
                _watchtimer->stop();
            info(QStringLiteral("stopped watching"));
            return;
        }
        // Without it every output would land in the program's working folder.
        const QString output = prefs.text("lastoutputloc");
        if (!isFolder(output)) {
            warnuser(output.isEmpty() ? QStringLiteral("Pick an output folder before you start watching.")
                                      : QStringLiteral("The output folder doesn't exist: ") + output
                        + QStringLiteral("\nPick an output folder before you start watching."));
            return;
        }
    }

    button->setText(QStringLiteral("Stop watching"));
    watchtext = QStringLiteral("Watching: ") + prefs.text("watchfolder");
    info(watchtext);
    if (!watchClock.isValid())
        watchClock.start();
    delete _watchtimer;
    _watchtimer = new QTimer(this);
    connect(_watchtimer, &QTimer::timeout, this, &Mywindow::testmature);
    _watchtimer->start(watchLimits.tickMs);
}

void Mywindow::testmature()
{
    info(watchTickText(ui->info->text(), watchtext));
    lookAtFolders();
}

void Mywindow::lookAtFolders()
{
    const QString watchfolder = prefs.text("watchfolder");
    if (!isFolder(watchfolder))
        return;
    // A look that takes longer than a tick (a slow share) isn't stacked on.
    if (scanWatcher && scanWatcher->isRunning())
        return;

    WatchScanRequest request;
    request.watchfolder = watchfolder;
    request.outputFolder = prefs.text("lastoutputloc");
    const RenderSettings settings = renderSettings(prefs);
    request.outputExtension
        = readRenderPreset(settings.preset, settings.codecdict).preset.value_or(RenderPreset{}).extension;
    request.sourceSub = prefs.flag("sourceSub");
    request.threshold = watchLimits.loadThresholdBytes;
    for (const std::shared_ptr<ClipInfo> &clip : todolist) {
        request.loadedPaths.append(clip->fullpath);
        request.loadedNames.append(clip->basename);
        // The copies still to render, and those whose probe waits for the copy.
        const auto state = watchStates.find(clip);
        const bool followed = state != watchStates.end()
            && (state->second.reprobeWhenStill || state->second.renderAgainIfGrows);
        if (clip->status == QLatin1String("todo") || followed)
            request.sizesOf.append(clip->fullpath);
    }

    if (!scanWatcher) {
        scanWatcher = new QFutureWatcher<WatchScan>(this);
        connect(scanWatcher, &QFutureWatcher<WatchScan>::finished, this,
            [this] { applyWatchScan(scanWatcher->result()); });
    }
    // Listing a tree of thousands of files takes longer than the event loop
    // may stand still.
    scanWatcher->setFuture(QtConcurrent::run(&scanWatchFolders, request));
}

void Mywindow::applyWatchScan(const WatchScan &scan)
{
    // A stop (or a render scheduled) while the look ran: its result is stale.
    if (!_watchtimer || !_watchtimer->isActive())
        return;

    const qint64 now = watchClock.elapsed();
    for (auto it = scan.sizes.cbegin(); it != scan.sizes.cend(); ++it)
        copies[it.key()].observe(it.value(), scan.endsInPack.value(it.key()), now);

    if (!scan.newClip.isEmpty()) {
        auto clip = std::make_shared<ClipInfo>(loadedClip(scan.newClip, donelist));
        probing.emplace(probes->enqueue(prefs.text("FFprobe"), clip->fullpath), clip);
        todolist.push_back(clip);
        trace(QStringLiteral("New clip: ") + clip->fullpath);
        displayClips();
        return;
    }

    donelist = scan.doneNames;
    if (todolist.empty())
        return;
    if (markDoneClips(todolist, donelist))
        displayClips();

    // A clip whose probe failed while it was still being written is probed
    // again once its size has stopped changing.
    for (auto &[clip, state] : watchStates) {
        if (!state.reprobeWhenStill || !copies.contains(clip->fullpath))
            continue;
        const CopyWatch &copy = copies[clip->fullpath];
        if (copy.changedLately())
            continue;
        state.reprobeWhenStill = false;
        trace(QStringLiteral("Probing again now that it has stopped growing: ") + clip->fullpath);
        probing.emplace(probes->enqueue(prefs.text("FFprobe"), clip->fullpath), clip);
    }

    // A clip failed on a copy that looked finished but may only have paused.
    for (auto &[clip, state] : watchStates) {
        if (!state.renderAgainIfGrows || clip->status != QLatin1String("failed"))
            continue;
        const qint64 size = scan.sizes.value(clip->fullpath, -1);
        if (size > state.sizeAtFailure) {
            state.renderAgainIfGrows = false;
            ++state.rerenders;
            trace(QStringLiteral("Rendering again, the copy has grown since its render failed: ") + clip->fullpath);
            clip->status = QStringLiteral("todo");
            clip->failure.clear();
            displayClips();
        } else if (now - state.failedAtMs > watchLimits.copy.stalledQuietMs) {
            state.renderAgainIfGrows = false;
        }
    }

    const std::shared_ptr<ClipInfo> next = clipToRender(todolist);
    if (!next)
        return;
    displayClips();
    _watchtimer->stop();
    scheduled = next;
    delete _firecmd;
    _firecmd = new QTimer(this);
    _firecmd->setSingleShot(true);
    connect(_firecmd, &QTimer::timeout, this, &Mywindow::renderclips);
    info(QStringLiteral("start rendering"));
    _firecmd->start(watchLimits.renderStartDelayMs);
}

void Mywindow::renderclips()
{
    std::shared_ptr<ClipInfo> clip = std::move(scheduled);
    scheduled.reset();
    if (!clip || !readyToRender(*clip))
        clip = clipToRender(todolist);
    // The list changed in the meantime (a new pick): nothing is left to
    // render, and the button still reads "Stop watching", so watch on rather
    // than halt.
    if (!clip) {
        startwatching(true);
        return;
    }
    startRender(clip);
}

CopyWatch &Mywindow::lookAtCopy(const QString &path)
{
    CopyWatch &copy = copies[path];
    const QFileInfo file(path);
    copy.observe(file.exists() ? file.size() : -1, endsInRandomIndexPack(path), watchClock.elapsed());
    return copy;
}

void Mywindow::startRender(const std::shared_ptr<ClipInfo> &clip)
{
    const RenderSettings settings = renderSettings(prefs);
    const OutputLocation output = outputLocationFor(*clip, settings);
    // A render that can't start still ends as one: the clip fails with the
    // reason and watching resumes (the tick that scheduled it stopped the timer).
    const auto refuse = [this, &clip](const QString &reason) {
        auto job = std::make_unique<RenderJob>();
        job->clip = clip;
        renders.push_back(std::move(job));
        endRender(renders.back().get(), reason);
    };
    if (!output.ok()) {
        refuse(output.refusal);
        return;
    }
    // Only the clip's own subfolders are made, and only below an output folder
    // that exists: mkpath would make a folder that has gone (a share no longer
    // mounted) anew where it shouldn't be, so that render fails below instead.
    if (settings.retainSub && isFolder(settings.lastoutputloc) && !QDir().mkpath(output.folder)) {
        refuse(QStringLiteral("Creating output folder failed: ") + output.folder);
        warnuser(QStringLiteral("Creating output folder failed!"));
        return;
    }

    auto owned = std::make_unique<RenderJob>();
    RenderJob *job = owned.get();
    renders.push_back(std::move(owned));
    job->clip = clip;
    job->finalPath = output.path;
    job->temporaryPath = temporaryOutputPath(output.path);
    job->extension = readRenderPreset(settings.preset, settings.codecdict).preset->extension;
    job->channels = patchedCount(settings.patchlist);

    // A copy still coming in is fed to FFmpeg by the program: FFmpeg following
    // the file itself waits tens of seconds after the last byte and ends early
    // when the copy pauses.
    const CopyWatch &copy = lookAtCopy(clip->fullpath);
    job->input = copy.changedLately() || !copy.endsInPack() ? InputForm::Pipe : InputForm::Path;
    job->sourceBytesRead = copy.size();

    const RenderStart started = createclip(*clip, job->temporaryPath, job->input, [this, job](QProcess &process) {
        connect(&process, &QProcess::readyReadStandardOutput, this, [this, job] { readStdOutput(job); });
        connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, job](int exitCode, QProcess::ExitStatus exitStatus) { renderdone(job, exitCode, exitStatus); });
        connect(&process, &QProcess::errorOccurred, this, [this, job, &process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                endRender(job, QStringLiteral("FFmpeg could not be started (") + prefs.text("FFmpeg")
                        + QStringLiteral("): ") + process.errorString());
        });
    });
    if (!started.process) {
        endRender(job, started.refusal);
        return;
    }
    // A program that can't be started may say so from inside start().
    if (job->ended)
        return;
    job->process = started.process;
    clip->status = QStringLiteral("rendering");
    clip->renderReached.reset();
    displayClips();

    if (job->input == InputForm::Pipe) {
        job->feeder = new ClipFeeder(*started.process, clip->fullpath, watchLimits.copy, started.process);
        connect(job->feeder, &ClipFeeder::ended, this,
            [this, job](ClipFeeder::End end, const QString &reason) { feederEnded(job, end, reason); });
        job->feeder->start();
    }
}

void Mywindow::feederEnded(RenderJob *job, ClipFeeder::End end, const QString &reason)
{
    job->sourceBytesRead = job->feeder ? job->feeder->bytesFed() : job->sourceBytesRead;
    if (end == ClipFeeder::End::Complete || end == ClipFeeder::End::ProcessEnded)
        return; // FFmpeg's end tells the rest
    // The copy stopped for good or can't be read: FFmpeg would wait for ever.
    job->endReason = reason;
    if (job->process)
        job->process->kill();
}

void Mywindow::readStdOutput(RenderJob *job)
{
    if (!job->process)
        return;
    bool progressed = false;
    for (const QString &line : job->reader.feed(job->process->readAllStandardOutput())) {
        job->lastLines.append(line);
        if (job->lastLines.size() > keptOutputLines)
            job->lastLines.removeFirst();
        if (const std::optional<QString> text = progressText(line, job->clip->basename))
            info(*text);
        if (const std::optional<double> reached = progressTime(line)) {
            job->clip->renderReached = reached;
            progressed = true;
        }
    }
    if (progressed)
        displayClips();
}

void Mywindow::renderdone(RenderJob *job, int exitCode, QProcess::ExitStatus exitStatus)
{
    if (job->process)
        readStdOutput(job);
    const QString tail = job->reader.finish();
    if (!tail.isEmpty())
        job->lastLines.append(tail);
    if (job->feeder) {
        job->sourceBytesRead = job->feeder->bytesFed();
        job->feeder->stop();
    }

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

void Mywindow::startOutputCheck(RenderJob *job)
{
    // FFmpeg's exit 0 doesn't prove the output whole: a copy that stalled or
    // a timecode the format can't take both end that way.
    job->checking = true;
    if (!checks) {
        checks = new ProbeQueue(this);
        connect(checks, &ProbeQueue::probeFinished, this, &Mywindow::checkProbeFinished);
    }
    checks->setTimeout(watchLimits.checkTimeoutMs);
    const QString ffprobe = prefs.text("FFprobe");
    checkRuns.emplace(checks->enqueue(ffprobe, job->clip->fullpath), CheckRun{job, true});
    checkRuns.emplace(checks->enqueue(ffprobe, job->temporaryPath), CheckRun{job, false});
}

void Mywindow::checkProbeFinished(int id, const ProbeOutcome &outcome)
{
    const auto found = checkRuns.find(id);
    if (found == checkRuns.end())
        return;
    const CheckRun run = found->second;
    checkRuns.erase(found);
    RenderJob *job = run.job;
    (run.source ? job->sourceProbe : job->outputProbe) = outcome;
    if (job->sourceProbe && job->outputProbe)
        finishOutputCheck(job);
}

void Mywindow::finishOutputCheck(RenderJob *job)
{
    ClipInfo source = ::createclip(job->clip->fullpath);
    applyProbeOutcome(source, *job->sourceProbe);
    QStringList problems;
    if (!source.processed || source.status == QLatin1String("failed"))
        problems.append(QStringLiteral("the source can't be probed again: ") + source.failure);

    OutputCheck check;
    const ReadResult answer = readProbeAnswer(job->outputProbe->standardOutput);
    if (!job->outputProbe->stopReason.isEmpty())
        problems.append(QStringLiteral("the output can't be checked: ") + job->outputProbe->stopReason);
    else if (!answer.value || !answer.value->contains("streams")) {
        // FFprobe that can't open the file still answers, with an empty
        // object: its complaint is the reason, not a missing video stream.
        const QString said = QString::fromUtf8(job->outputProbe->standardError).trimmed().section(QLatin1Char('\n'), 0, 0);
        const QString unsaid = answer.value ? QStringLiteral("FFprobe found no streams") : answer.error;
        problems.append(QStringLiteral("the output can't be read: ") + (said.isEmpty() ? unsaid : said));
    }
    else if (problems.isEmpty()) {
        OutputExpectation expected;
        expected.length = source.length;
        expected.fps = job->clip->fps.value_or(QString());
        expected.tc = job->clip->tc.value_or(QString());
        expected.channels = job->channels;
        expected.reelName = job->clip->basename;
        expected.reelNameRequired = extensionCarriesReelName(job->extension);
        problems = checkRenderedOutput(expected, *answer.value).mismatches;
    }

    if (problems.isEmpty()) {
        QString error;
        if (!replaceFile(job->temporaryPath, job->finalPath, error))
            problems.append(QStringLiteral("the output couldn't be given its name: ") + error);
    }
    if (!problems.isEmpty()) {
        // A copy that paused longer than FFmpeg waited: the source has grown
        // since, and a new render reads it whole.
        const QFileInfo now(job->clip->fullpath);
        ClipWatchState &state = watchStates[job->clip];
        if (now.size() > job->sourceBytesRead && state.rerenders < watchLimits.maxRerenders) {
            ++state.rerenders;
            trace(QStringLiteral("Rendering again, the source grew after FFmpeg had read it (")
                + problems.join(QStringLiteral("; ")) + QStringLiteral("): ") + job->clip->fullpath);
            QFile::remove(job->temporaryPath);
            job->clip->status = QStringLiteral("todo");
            job->clip->renderReached.reset();
            endRender(job, {});
            return;
        }
        QString reason = QStringLiteral("the output didn't pass its check: ") + problems.join(QStringLiteral("; "));
        // A copy without its random index pack that went quiet long enough to
        // count as complete may only have paused (a share that hung): the
        // clip is failed for now, but rendered again if the file grows before
        // a copy counts as stopped for good.
        if (state.rerenders < watchLimits.maxRerenders && !endsInRandomIndexPack(job->clip->fullpath)) {
            state.renderAgainIfGrows = true;
            state.sizeAtFailure = now.size();
            state.failedAtMs = watchClock.elapsed();
            reason += QStringLiteral(" (the copy looks unfinished: rendered again if it grows within %1 min)")
                          .arg(watchLimits.copy.stalledQuietMs / 60000.0);
        }
        endRender(job, reason);
        return;
    }
    endRender(job, {});
}

void Mywindow::endRender(RenderJob *job, const QString &reason)
{
    if (job->ended)
        return;
    job->ended = true;
    const std::shared_ptr<ClipInfo> clip = job->clip;
    if (!job->temporaryPath.isEmpty())
        QFile::remove(job->temporaryPath);
    if (!reason.isEmpty()) {
        clip->status = QStringLiteral("failed");
        clip->failure = reason;
        trace(QStringLiteral("Render failed: ") + clip->fullpath + QStringLiteral(": ") + reason);
    } else if (clip->status == QLatin1String("rendering")) {
        clip->status = QStringLiteral("done");
        trace(QStringLiteral("Clip done: ") + job->finalPath);
    }
    clip->renderReached.reset();
    if (job->feeder)
        job->feeder->stop();
    if (job->process)
        disconnect(job->process, nullptr, this, nullptr);

    // The job goes later: this may run inside one of its process's signals.
    const auto it = std::find_if(
        renders.begin(), renders.end(), [job](const std::unique_ptr<RenderJob> &owned) { return owned.get() == job; });
    if (it != renders.end()) {
        // The queued call owns it, so it goes too when the window is gone before the call runs.
        std::shared_ptr<RenderJob> ending(it->release());
        renders.erase(it);
        QMetaObject::invokeMethod(this, [ending]() mutable { ending.reset(); }, Qt::QueuedConnection);
    }

    displayClips();
    info(QStringLiteral("Clip done"));
    startwatching(true);
    // The next clip is looked for at once rather than a tick later: with clips
    // waiting, a second per clip is a second of nothing but waiting.
    lookAtFolders();
    if (!reason.isEmpty())
        info(QStringLiteral("Render of ") + clip->basename + QStringLiteral(" failed: ") + reason);
}

void Mywindow::abandonRenders()
{
    if (_watchtimer)
        _watchtimer->stop();
    if (_firecmd)
        _firecmd->stop();
    for (const std::unique_ptr<RenderJob> &job : renders) {
        if (job->feeder)
            job->feeder->stop();
        if (job->process) {
            disconnect(job->process, nullptr, this, nullptr);
            job->process->kill();
            job->process->waitForFinished(5000);
        }
        if (!job->temporaryPath.isEmpty())
            QFile::remove(job->temporaryPath);
        trace(QStringLiteral("Render abandoned as the window closed: ") + job->clip->fullpath);
    }
    renders.clear();
    checkRuns.clear();
}
