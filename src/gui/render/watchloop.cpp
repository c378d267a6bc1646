// Watching: the watch tick, the render queue, FFmpeg's progress and end, and
// the check of every output before its clip counts as done. The decisions are
// the core's (core/render/watchloop.h, copywatch.h, outputcheck.h); the
// sequencing of timers, processes and checks is all here.
//
// The road of one render: the tick finds a clip ready (todo, probed, not held)
// and schedules it; renderclips() starts FFmpeg on a hidden temporary name of
// its own, reading the clip by its path, or from a feeder when the copy is
// still coming in; FFmpeg's end either fails the clip or starts the check
// (FFprobe on the source and on the output, on their own queue); a passed
// check on a source that didn't change meanwhile gives the output its name,
// synced to the disk, and the clip "done". Every end resumes watching.
#include "windowInit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "childprocess.h"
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

// Whether writing `output` would replace the clip `source` itself (an MXF
// preset writing into the watch folder).
bool isOwnSource(const QString &source, const QString &output)
{
    if (QDir::cleanPath(source) == QDir::cleanPath(output))
        return true;
    const auto sourceIdentity = Platform::fileIdentity(source);
    const auto outputIdentity = Platform::fileIdentity(output);
    return sourceIdentity && outputIdentity && sourceIdentity->inode != 0 && *sourceIdentity == *outputIdentity;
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
        noteOutputFolder();
        // A program killed mid-render left its temporary behind.
        removeStaleTemporariesOnNextLook = true;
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

void Mywindow::noteOutputFolder()
{
    watchedOutput = prefs.text("lastoutputloc");
    watchedOutputIdentity = Platform::fileIdentity(watchedOutput);
}

QString Mywindow::outputFolderMoved()
{
    const QString output = prefs.text("lastoutputloc");
    // Another output folder picked while watching is the one watched from now on.
    if (output != watchedOutput) {
        noteOutputFolder();
        return {};
    }
    if (!isFolder(output) || !watchedOutputIdentity)
        return {};
    const std::optional<Platform::FileIdentity> now = Platform::fileIdentity(output);
    if (!now || *now == *watchedOutputIdentity)
        return {};
    return QStringLiteral("the output folder is no longer the one watching started with (%1)").arg(output);
}

void Mywindow::haltWatching(const QString &reason)
{
    ui->startwatching->setText(QStringLiteral("Start watching"));
    if (_watchtimer)
        _watchtimer->stop();
    if (_firecmd)
        _firecmd->stop();
    info(QStringLiteral("stopped watching: ") + reason);
    warnuser(QStringLiteral("Watching has stopped: ") + reason);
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
        // The copies still to render, and those whose probe or render waits for the copy.
        const auto state = watchStates.find(clip);
        const bool followed = state != watchStates.end()
            && (state->second.reprobeWhenStill || state->second.renderAgainIfGrows);
        if (clip->status == QLatin1String("todo") || followed)
            request.sizesOf.append(clip->fullpath);
    }
    request.removeStaleTemporaries = removeStaleTemporariesOnNextLook;
    removeStaleTemporariesOnNextLook = false;
    for (const std::unique_ptr<RenderJob> &job : renders)
        request.liveTemporaries.append(job->temporaryPath);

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
    for (const QString &path : scan.removedTemporaries)
        trace(QStringLiteral("Removed a temporary left by a render that no longer runs: ") + path);
    // A stop (or a render scheduled) while the look ran: its result is stale.
    if (!_watchtimer || !_watchtimer->isActive())
        return;

    const qint64 now = watchClock.elapsed();
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    for (auto it = scan.looks.cbegin(); it != scan.looks.cend(); ++it)
        copies[it.key()].observe(it.value(), now, quietBeforeLook(it.value(), wallNow));

    if (!scan.newClip.isEmpty()) {
        auto clip = std::make_shared<ClipInfo>(loadedClip(scan.newClip, donelist));
        probing.emplace(probes->enqueue(prefs.text("FFprobe"), clip->fullpath), clip);
        todolist.push_back(clip);
        trace(QStringLiteral("New clip: ") + clip->fullpath);
        displayClips();
        return;
    }
    // Listed as a pick lists it: failed, with the reason, never probed.
    if (!scan.newUnreadable.isEmpty()) {
        trace(unreadableClipLine(scan.newUnreadable));
        todolist.push_back(std::make_shared<ClipInfo>(unreadableClip(scan.newUnreadable)));
        displayClips();
        return;
    }

    donelist = scan.doneNames;
    if (todolist.empty())
        return;
    if (markDoneClips(scan.outputs))
        displayClips();

    // A clip whose probe failed while it was still being written is probed
    // again once it has stopped changing.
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

    // A clip rendered (or failed) on a copy that looked finished but may only
    // have paused: rendered again when the file changes.
    for (auto &[clip, state] : watchStates) {
        const bool ended = clip->status == QLatin1String("failed") || clip->status == QLatin1String("done");
        if (!state.renderAgainIfGrows || !ended)
            continue;
        const auto look = scan.looks.constFind(clip->fullpath);
        if (look != scan.looks.cend() && look->size >= 0 && fileChanged(state.lookAtEnd, *look)) {
            state.renderAgainIfGrows = false;
            state.outputStale = clip->status == QLatin1String("done");
            ++state.rerenders;
            trace(QStringLiteral("Rendering again, the copy has changed since its render: ") + clip->fullpath);
            clip->status = QStringLiteral("todo");
            clip->failure.clear();
            displayClips();
        } else if (now - state.endedAtMs > watchLimits.copy.stalledQuietMs) {
            state.renderAgainIfGrows = false;
        }
    }

    const std::shared_ptr<ClipInfo> next
        = clipToRender(todolist, [this](const ClipInfo &clip) { return renderHeld(clip); });
    if (!next)
        return;
    displayClips();
    _watchtimer->stop();
    delete _firecmd;
    _firecmd = new QTimer(this);
    _firecmd->setSingleShot(true);
    connect(_firecmd, &QTimer::timeout, this, &Mywindow::renderclips);
    info(QStringLiteral("start rendering"));
    _firecmd->start(watchLimits.renderStartDelayMs);
}

bool Mywindow::markDoneClips(const QStringList &outputs)
{
    const RenderSettings settings = renderSettings(prefs);
    DoneRules rules;
    rules.outputs = outputs;
    rules.retainSub = settings.retainSub;
    rules.outputPathOf = [&settings](const ClipInfo &clip) { return outputLocationFor(clip, settings).path; };
    rules.writtenBy = writtenOutputs;
    QSet<const ClipInfo *> rendered;
    QSet<const ClipInfo *> stale;
    for (const auto &[clip, state] : watchStates) {
        if (state.everRendered)
            rendered.insert(clip.get());
        if (state.outputStale)
            stale.insert(clip.get());
    }
    // An output marks its clip done also when the clip's probe failed, as a
    // pick does; a failed render or a name no program can be handed stays failed.
    rules.failedBeforeRender = [&rendered](const ClipInfo &clip) {
        return !rendered.contains(&clip) && clip.failure != unreadableNameReason;
    };
    rules.passedOver = [&stale](const ClipInfo &clip) { return stale.contains(&clip); };
    return ::markDoneClips(todolist, rules);
}

bool Mywindow::renderHeld(const ClipInfo &clip)
{
    const auto copy = copies.constFind(clip.fullpath);
    if (copy != copies.cend() && copy->fillingInPlace()
        && copy->state(watchClock.elapsed(), watchLimits.copy) != CopyState::Complete)
        return true;
    // Two renders towards one output would each replace the other's.
    const QString output = outputLocationFor(clip, renderSettings(prefs)).path;
    return std::any_of(renders.begin(), renders.end(),
        [&output](const std::unique_ptr<RenderJob> &job) { return !job->ended && job->finalPath == output; });
}

void Mywindow::renderclips()
{
    // The list as it is now: a pick since the tick replaced what it scheduled
    // from. Each candidate's copy is looked at once more: the tick may have seen
    // it only once, too few to tell a copy filling its file in place.
    const std::shared_ptr<ClipInfo> clip = clipToRender(todolist, [this](const ClipInfo &candidate) {
        lookAtCopy(candidate.fullpath);
        return renderHeld(candidate);
    });
    if (!clip) {
        // Nothing left to render: watch on, unless Stop was pressed meanwhile.
        if (ui->startwatching->text().contains(QLatin1String("Stop")))
            startwatching(true);
        return;
    }
    startRender(clip);
}

CopyWatch &Mywindow::lookAtCopy(const QString &path)
{
    CopyWatch &copy = copies[path];
    const FileLook look = lookAtFile(path);
    copy.observe(look, watchClock.elapsed(), quietBeforeLook(look, QDateTime::currentMSecsSinceEpoch()));
    return copy;
}

void Mywindow::startRender(const std::shared_ptr<ClipInfo> &clip)
{
    const RenderSettings settings = renderSettings(prefs);
    const OutputLocation output = outputLocationFor(*clip, settings);
    // A render that can't start still ends as one: the clip fails with the
    // reason and watching resumes (the tick that scheduled it stopped the timer).
    const auto refuse = [this, &clip](const QString &reason, bool resume = true) {
        auto job = std::make_unique<RenderJob>();
        job->clip = clip;
        renders.push_back(std::move(job));
        endRender(renders.back().get(), reason, resume);
    };
    if (!output.ok()) {
        refuse(output.refusal);
        return;
    }
    if (const QString moved = outputFolderMoved(); !moved.isEmpty()) {
        refuse(moved, false);
        haltWatching(moved);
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
        warnuser(QStringLiteral("Creating output folder failed!"));
        return;
    }

    auto owned = std::make_unique<RenderJob>();
    RenderJob *job = owned.get();
    renders.push_back(std::move(owned));
    job->clip = clip;
    job->finalPath = output.path;
    job->temporaryPath = temporaryOutputPath(output.path, thisProgram(), ++rendersStarted);
    job->extension = readRenderPreset(settings.preset, settings.codecdict).preset->extension;
    job->channels = patchedCount(settings.patchlist);

    // A copy still coming in is fed to FFmpeg by the program: FFmpeg following
    // the file itself waits tens of seconds after the last byte and ends early
    // when the copy pauses. What the ticks saw counts: a file that has been
    // quiet for the whole quiet time (or ends in its pack) is read by its path.
    const qint64 now = watchClock.elapsed();
    const CopyWatch &copy = copies[clip->fullpath];
    const bool complete = !copy.changedLately() && copy.state(now, watchLimits.copy) == CopyState::Complete;
    job->input = complete ? InputForm::Path : InputForm::Pipe;
    job->sourceBytesRead = copy.size();
    job->sourceAtStart = copy.last();
    job->sourceRead = copy.last();
    job->lastProgressMs = now;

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
    watchStates[clip].everRendered = true;
    clip->status = QStringLiteral("rendering");
    clip->renderReached.reset();
    displayClips();

    if (job->input == InputForm::Pipe) {
        job->feeder = new ClipFeeder(*started.process, clip->fullpath, watchLimits.copy, started.process);
        job->feeder->seenQuietFor(copy.last(), now - copy.lastChangeMs());
        connect(job->feeder, &ClipFeeder::ended, this,
            [this, job](ClipFeeder::End end, const QString &reason) { feederEnded(job, end, reason); });
        job->feeder->start();
    }
    if (!renderWatchdog) {
        renderWatchdog = new QTimer(this);
        connect(renderWatchdog, &QTimer::timeout, this, &Mywindow::watchRenders);
    }
    if (!renderWatchdog->isActive())
        renderWatchdog->start(watchLimits.watchdogMs);
}

void Mywindow::feederEnded(RenderJob *job, ClipFeeder::End end, const QString &reason)
{
    if (job->feeder) {
        job->sourceBytesRead = job->feeder->bytesFed();
        job->sourceRead = job->feeder->lastLook();
    }
    if (end == ClipFeeder::End::Complete || end == ClipFeeder::End::ProcessEnded)
        return; // FFmpeg's end tells the rest
    // The copy stopped for good or can't be read: FFmpeg would wait for ever.
    stopRender(job, reason);
}

void Mywindow::stopRender(RenderJob *job, const QString &reason)
{
    if (job->ended || !job->endReason.isEmpty())
        return;
    job->endReason = reason;
    trace(QStringLiteral("Stopping the render of ") + job->clip->fullpath + QStringLiteral(": ") + reason);
    if (job->process)
        job->process->kill();
}

void Mywindow::watchRenders()
{
    const qint64 now = watchClock.elapsed();
    bool running = false;
    for (const std::unique_ptr<RenderJob> &job : renders) {
        if (job->ended || job->checking || !job->process)
            continue;
        running = true;
        // FFmpeg waiting for a copy that paused is the copy's business: the
        // stalled-copy limit decides about it.
        if (job->feeder && job->feeder->waitingForCopy())
            job->lastProgressMs = now;
        if (now - job->lastProgressMs > watchLimits.noProgressMs)
            stopRender(job.get(), noProgressReason(watchLimits.noProgressMs));
    }
    if (!running)
        renderWatchdog->stop();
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
            job->lastProgressMs = watchClock.elapsed();
            progressed = true;
        }
    }
    if (!progressed)
        return;
    displayClips();

    // The length the last probe gave, grown with the file since: a clip
    // probed while it was still coming in is longer by now.
    double length = job->clip->length;
    const qint64 probed = watchStates[job->clip].probedBytes;
    const qint64 size = job->feeder ? job->feeder->lastLook().size : job->sourceAtStart.size;
    if (probed > 0 && size > probed)
        length *= double(size) / double(probed);
    if (const std::optional<QString> reason = runawayReason(job->clip->renderReached.value_or(0), length))
        stopRender(job, *reason);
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
    const std::shared_ptr<ClipInfo> clip = job->clip;
    ClipInfo source = ::createclip(clip->fullpath);
    applyProbeOutcome(source, *job->sourceProbe);
    QStringList problems;
    const bool sourceRead = source.processed && source.status != QLatin1String("failed");
    if (!sourceRead)
        problems.append(QStringLiteral("the source can't be probed again: ") + source.failure);

    // The row shows the clip as it is now: a probe made while the copy was
    // coming in may have seen only part of it.
    if (sourceRead && (source.length != clip->length || source.fps != clip->fps || source.tc != clip->tc)) {
        clip->length = source.length;
        clip->fps = source.fps;
        clip->tc = source.tc;
        displayClips();
    }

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
        // Against the source as it is now, not as it was probed before: a
        // source overwritten in place carries another timecode.
        OutputExpectation expected;
        expected.length = source.length;
        expected.fps = source.fps.value_or(QString());
        expected.tc = source.tc.value_or(QString());
        expected.channels = job->channels;
        expected.reelName = clip->basename;
        expected.reelNameRequired = extensionCarriesReelName(job->extension);
        problems = checkRenderedOutput(expected, *answer.value).mismatches;
    }

    const FileLook now = lookAtFile(clip->fullpath);
    // What FFmpeg read may mix two versions of the clip: a copy that went on
    // after FFmpeg had read all there was, or one written over in place.
    const bool replaced = job->sourceAtStart.device != now.device || job->sourceAtStart.inode != now.inode;
    const bool changed = replaced || fileChanged(job->sourceRead, now);
    ClipWatchState &state = watchStates[clip];
    if (changed) {
        const QString reason = QStringLiteral("the clip changed while it was rendered");
        if (state.rerenders < watchLimits.maxRerenders) {
            ++state.rerenders;
            trace(QStringLiteral("Rendering again, the source changed after FFmpeg had read it")
                + (problems.isEmpty() ? QString() : QStringLiteral(" (") + problems.join(QStringLiteral("; ")) + QLatin1Char(')'))
                + QStringLiteral(": ") + clip->fullpath);
            QFile::remove(job->temporaryPath);
            clip->status = QStringLiteral("todo");
            clip->renderReached.reset();
            endRender(job, {});
            return;
        }
        problems.prepend(reason);
    }

    job->sourceAtCheck = now;
    if (!problems.isEmpty()) {
        failCheckedRender(job, problems);
        return;
    }
    // Written out to the disk before the output gets its name, off this
    // thread: a gigabyte takes most of a second.
    auto *writing = new QFutureWatcher<bool>(this);
    connect(writing, &QFutureWatcher<bool>::finished, this, [this, job, writing] {
        writing->deleteLater();
        if (job->finalWrite == writing)
            nameOutput(job, writing->result());
    });
    job->finalWrite = writing;
    writing->setFuture(QtConcurrent::run(&Platform::syncFileToStorage, job->temporaryPath));
}

void Mywindow::failCheckedRender(RenderJob *job, const QStringList &problems)
{
    ClipWatchState &state = watchStates[job->clip];
    QString reason = QStringLiteral("the output didn't pass its check: ") + problems.join(QStringLiteral("; "));
    // A copy without its random index pack that went quiet long enough to
    // count as complete may only have paused (a share that hung): the clip
    // is failed for now, but rendered again if the file grows before a copy
    // counts as stopped for good.
    if (state.rerenders < watchLimits.maxRerenders && !job->sourceAtCheck.endsInPack) {
        state.renderAgainIfGrows = true;
        state.lookAtEnd = job->sourceAtCheck;
        state.endedAtMs = watchClock.elapsed();
        reason += QStringLiteral(" (the copy looks unfinished: rendered again if it grows within %1 min)")
                      .arg(watchLimits.copy.stalledQuietMs / 60000.0);
    }
    endRender(job, reason);
}

void Mywindow::nameOutput(RenderJob *job, bool written)
{
    job->finalWrite = nullptr;
    if (job->ended)
        return;
    if (const QString moved = outputFolderMoved(); !moved.isEmpty()) {
        endRender(job, moved, false);
        haltWatching(moved);
        return;
    }
    // The rename is synced too: after a power loss the name stands either for
    // nothing or for the whole, checked output.
    QString error;
    if (!written) {
        failCheckedRender(job, {QStringLiteral("the output couldn't be written to the disk")});
        return;
    }
    if (!replaceFile(job->temporaryPath, job->finalPath, error)) {
        failCheckedRender(job, {QStringLiteral("the output couldn't be given its name: ") + error});
        return;
    }
    Platform::syncFolderToStorage(QFileInfo(job->finalPath).absolutePath());

    const std::shared_ptr<ClipInfo> clip = job->clip;
    ClipWatchState &state = watchStates[clip];
    writtenOutputs[job->finalPath] = clip;
    state.outputStale = false;
    // Done, but a file without its random index pack at its end may only have
    // paused (a recorder's open header, a share that hung): if it goes on
    // within the stalled-copy limit, the clip is rendered again.
    if (!job->sourceAtCheck.endsInPack && state.rerenders < watchLimits.maxRerenders) {
        state.renderAgainIfGrows = true;
        state.lookAtEnd = job->sourceAtCheck;
        state.endedAtMs = watchClock.elapsed();
    }
    endRender(job, {});
}

void Mywindow::endRender(RenderJob *job, const QString &reason, bool resume)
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
    const auto it = std::find_if(
        renders.begin(), renders.end(), [job](const std::unique_ptr<RenderJob> &owned) { return owned.get() == job; });
    if (it != renders.end()) {
        // The queued call owns it, so it goes too when the window is gone before the call runs.
        std::shared_ptr<RenderJob> ending(it->release());
        renders.erase(it);
        QMetaObject::invokeMethod(this, [ending]() mutable { ending.reset(); }, Qt::QueuedConnection);
    }

    displayClips();
    if (!resume)
        return;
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
    if (renderWatchdog)
        renderWatchdog->stop();
    for (const std::unique_ptr<RenderJob> &job : renders) {
        if (job->finalWrite) {
            // Its end must not reach a job that is gone.
            disconnect(job->finalWrite, nullptr, this, nullptr);
            job->finalWrite->waitForFinished();
            delete job->finalWrite;
        }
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
