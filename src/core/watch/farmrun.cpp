// Renders on a Slurm cluster: each render one batch job, running on a node
// exactly the FFmpeg the local render would run, writing the same hidden
// temporary on the shared storage. The engine follows its jobs without
// blocking (squeue, and scontrol for a job that has ended), reads FFmpeg's
// progress from the job's progress file, and on a job's end either checks,
// names and records the output as a local render's, or fails the clip with
// Slurm's word for what happened. Several jobs run at once, up to the farm's
// limit.
#include "watch/watchengine.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include "clips/cliprows.h"
#include "farm/farmsettings.h"
#include "farm/slurmclient.h"
#include "farm/slurmstatus.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/renderjob.h"

namespace {

// What one of Slurm's programs may take on the way out.
constexpr int cancelTimeoutMs = 10 * 1000;

QStringList idsOf(const std::vector<RenderJob *> &jobs)
{
    QStringList ids;
    for (const RenderJob *job : jobs)
        if (!job->farmJobId.isEmpty())
            ids.append(job->farmJobId);
    return ids;
}

} // namespace

SlurmClient &WatchEngine::slurm()
{
    if (!m_slurm)
        m_slurm = new SlurmClient(this);
    return *m_slurm;
}

bool WatchEngine::farmUnreachableFallBack() const
{
    return m_farmRetryAtMs > m_clock.elapsed() && farmFallsBackToLocal(m_prefs);
}

int WatchEngine::farmJobsRunning() const
{
    return int(std::count_if(renders.begin(), renders.end(),
        [](const std::unique_ptr<RenderJob> &job) { return job->onFarm && !job->ended; }));
}

bool WatchEngine::farmFull() const
{
    if (!rendersOnFarm(m_prefs) || farmUnreachableFallBack())
        return false;
    // Slurm couldn't be reached a moment ago: the clips wait.
    if (m_farmRetryAtMs > m_clock.elapsed())
        return true;
    return farmJobsRunning() >= std::max(1, farmSettings(m_prefs).maxJobs);
}

void WatchEngine::startFarmRender(RenderJob *job)
{
    const QString outputFolder = job->outputFolder;
    const QString spool = farmSpoolFolder(outputFolder);
    const QString token = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(m_rendersStarted);
    job->onFarm = true;
    job->farmFiles = farmJobFiles(spool, farmJobName(outputFolder), token);

    // Exactly the vector the local render would run, reading the clip by its path.
    const RenderCommand command = buildRenderCommand(
        *job->clip, renderSettings(m_prefs), m_fontPath, job->temporaryPath, InputForm::Path);
    if (!command.ok()) {
        endRender(job, command.refusal);
        return;
    }
    FarmJobRequest request;
    request.ffmpegProgram = m_prefs.text("FFmpeg");
    request.arguments = command.arguments;
    request.clipPath = job->clip->fullpath;
    for (const SetAudioFile &audio : job->setAudio)
        request.otherInputs.append(audio.path);
    request.jobName = farmJobName(outputFolder);
    request.files = job->farmFiles;
    const FarmJobScript script = farmJobScript(request);
    const SbatchCommand submit = sbatchArguments(farmSettings(m_prefs), request);
    QString refusal = script.ok() ? submit.refusal : script.refusal;
    if (refusal.isEmpty() && !QDir().mkpath(spool))
        refusal = QStringLiteral("the farm's spool folder can't be made: ") + spool;
    if (refusal.isEmpty()) {
        QSaveFile file(job->farmFiles.script);
        if (!file.open(QIODevice::WriteOnly) || file.write(script.text) != script.text.size() || !file.commit())
            refusal = QStringLiteral("the job script can't be written: ") + job->farmFiles.script;
    }
    if (!refusal.isEmpty()) {
        endRender(job, refusal);
        return;
    }
    QFile::setPermissions(job->farmFiles.script, QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    trace(QStringLiteral("Submitting to the farm: ") + job->clip->fullpath);
    connect(slurm().call(SlurmTool::Sbatch, submit.arguments, spool), &SlurmCall::finished, this,
        [this, job](const SlurmRun &run) { submitted(job, run); });
    beginRender(job);
    emit statusText(QStringLiteral("rendering on farm: ") + job->clip->basename + QStringLiteral(" submitted"));
    // Watching goes on: the next clip may go to the farm beside this one.
    resume();
}

void WatchEngine::submitted(RenderJob *job, const SlurmRun &run)
{
    if (!isLive(job))
        return;
    const Submission submission = readSubmission(run);
    const QString unreachable = unreachableReason(run);
    if (!submission.ok() && unreachable.isEmpty()) {
        // Slurm answered and refused this job (a partition it doesn't
        // have, a time limit over the partition's): trying again can't help.
        endRender(job, submission.refusal);
        return;
    }
    if (!submission.ok()) {
        // Nothing ran: the clip waits for the next try, or renders here if
        // the user chose that, rather than fail. Said once, not at every try.
        trace(unreachable);
        m_farmRetryAtMs = m_clock.elapsed() + limits.farmRetryMs;
        emit statusText(unreachable);
        job->clip->status = ClipStatus::Todo;
        endRender(job, {});
        if (!m_farmUnreachable && !farmFallsBackToLocal(m_prefs))
            emit warning(unreachable + QStringLiteral("\nThe clip waits, and goes to the farm once it can be reached."));
        m_farmUnreachable = true;
        return;
    }
    m_farmUnreachable = false;
    job->farmJobId = submission.jobId;
    job->farmSeenMs = m_clock.elapsed();
    if (job->farmStopped || !job->endReason.isEmpty())
        cancelFarmJobs({job});
    trace(QStringLiteral("Farm job %1: %2").arg(job->farmJobId, job->clip->fullpath));
    if (!m_farmPoll) {
        m_farmPoll = new QTimer(this);
        connect(m_farmPoll, &QTimer::timeout, this, &WatchEngine::pollFarm);
    }
    if (!m_farmPoll->isActive())
        m_farmPoll->start(limits.farmPollMs);
}

bool WatchEngine::isLive(const RenderJob *job) const
{
    return std::any_of(renders.begin(), renders.end(),
        [job](const std::unique_ptr<RenderJob> &owned) { return owned.get() == job && !job->ended; });
}

void WatchEngine::pollFarm()
{
    std::vector<RenderJob *> following;
    for (const std::unique_ptr<RenderJob> &job : renders)
        if (job->onFarm && !job->ended && !job->checking && !job->farmJobId.isEmpty())
            following.push_back(job.get());
    if (following.empty()) {
        m_farmPoll->stop();
        return;
    }
    // Progress from the files the jobs write, FFmpeg's own "-progress" blocks.
    for (RenderJob *job : following) {
        QFile file(job->farmFiles.progress);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const FarmProgress progress = readProgressFile(file.readAll());
        if (!progress.seconds || progress.seconds == job->clip->renderReached)
            continue;
        job->clip->renderReached = progress.seconds;
        emit renderProgressed(job->clip);
        const std::optional<int> percent = renderedPercent(job->clip->renderReached, job->clip->length);
        emit statusText(QStringLiteral("rendering on farm, job %1, %2%")
                            .arg(job->farmJobId)
                            .arg(percent.value_or(0)));
        stopIfRunaway(job);
    }
    emit clipsChanged();
    // One question a look: the previous one may still wait for a controller that is slow.
    if (m_farmQueueAsked)
        return;
    m_farmQueueAsked = true;
    connect(slurm().call(SlurmTool::Squeue, queueArguments(idsOf(following))), &SlurmCall::finished, this,
        &WatchEngine::queueRead);
}

void WatchEngine::queueRead(const SlurmRun &run)
{
    m_farmQueueAsked = false;
    const qint64 now = m_clock.elapsed();
    if (!run.started || (run.exitCode != 0 && !jobsUnknown(run))) {
        // The controller doesn't answer: the jobs run on (or not) without us
        // hearing of it, and the next look asks again; a job unheard of for
        // too long fails rather than hold its clip for good.
        const QString reason = unreachableReason(run);
        emit statusText(reason);
        std::vector<RenderJob *> unheard;
        for (const std::unique_ptr<RenderJob> &job : renders)
            if (job->onFarm && !job->ended && !job->checking && !job->farmJobId.isEmpty()
                && now - job->farmSeenMs > limits.farmUnseenMs)
                unheard.push_back(job.get());
        for (RenderJob *job : unheard)
            endRender(job, reason + QStringLiteral("; the end of the farm job %1 was never seen").arg(job->farmJobId));
        return;
    }
    const QList<QueueEntry> entries = run.exitCode == 0 ? readQueue(run.standardOutput) : QList<QueueEntry>{};
    std::vector<RenderJob *> forgotten;
    for (const std::unique_ptr<RenderJob> &owned : renders) {
        RenderJob *job = owned.get();
        if (!job->onFarm || job->ended || job->checking || job->farmJobId.isEmpty() || job->farmShowAsked)
            continue;
        const auto entry = std::find_if(
            entries.begin(), entries.end(), [job](const QueueEntry &e) { return e.jobId == job->farmJobId; });
        if (entry == entries.end()) {
            // Not listed: ended long enough ago for Slurm to forget it, or
            // never known. scontrol may still know how it ended.
            if (now - job->farmSeenMs > limits.farmUnseenMs) {
                forgotten.push_back(job);
                continue;
            }
        } else {
            job->farmSeenMs = now;
            job->farmState = entry->state;
            if (entry->state == QLatin1String("PENDING") || entry->state == QLatin1String("RUNNING")
                || entry->state == QLatin1String("CONFIGURING") || entry->state == QLatin1String("COMPLETING"))
                continue;
        }
        // It has ended (or isn't listed): its record tells how.
        job->farmShowAsked = true;
        connect(slurm().call(SlurmTool::Scontrol, showJobArguments(job->farmJobId)), &SlurmCall::finished, this,
            [this, job](const SlurmRun &run) { jobShown(job, run); });
    }
    for (RenderJob *job : forgotten)
        endRender(job, QStringLiteral("Slurm no longer knows the farm job %1, and no end of it was seen").arg(job->farmJobId));
}

void WatchEngine::jobShown(RenderJob *job, const SlurmRun &run)
{
    if (!isLive(job))
        return;
    job->farmShowAsked = false;
    const std::optional<SlurmJobRecord> record = run.exitCode == 0 ? readJobRecord(run.standardOutput) : std::nullopt;
    if (!record)
        return; // unknown to scontrol too: the forgotten-job limit decides
    QFile log(job->farmFiles.log);
    const QString lines = log.open(QIODevice::ReadOnly) ? lastLogLines(log.readAll()) : QString();
    const JobVerdict verdict = judgeJob(*record, lines);
    switch (verdict.phase) {
    case JobPhase::Waiting:
    case JobPhase::Running:
    case JobPhase::Unknown:
        return;
    case JobPhase::Completed:
        trace(QStringLiteral("Farm job %1 completed: %2").arg(job->farmJobId, job->clip->fullpath));
        job->clip->renderReached = job->clip->length;
        removeFarmFiles(job);
        startOutputCheck(job);
        return;
    case JobPhase::Failed:
        break;
    }
    // Cancelled because watching stopped: the clip waits to be rendered when
    // watching starts again.
    if (job->farmStopped) {
        job->clip->status = ClipStatus::Todo;
        job->clip->renderReached.reset();
        endRender(job, {}, false);
        return;
    }
    // Stopped by us (a runaway): our reason stands.
    if (!job->endReason.isEmpty()) {
        endRender(job, job->endReason);
        return;
    }
    // The node went away under it: one more try elsewhere.
    if (verdict.mayResubmit && job->farmResubmits == 0) {
        ++job->farmResubmits;
        trace(QStringLiteral("Farm job %1 lost its node; submitting it again").arg(job->farmJobId));
        QFile::remove(job->temporaryPath);
        job->farmJobId.clear();
        // The spool and the job's name of the folder the render started with:
        // its job files lie there, whatever the settings say now.
        const SbatchCommand submit = sbatchArguments(farmSettings(m_prefs),
            FarmJobRequest{m_prefs.text("FFmpeg"), {}, job->clip->fullpath, farmJobName(job->outputFolder),
                job->farmFiles});
        connect(slurm().call(SlurmTool::Sbatch, submit.arguments, farmSpoolFolder(job->outputFolder)),
            &SlurmCall::finished, this, [this, job](const SlurmRun &run) { submitted(job, run); });
        return;
    }
    endRender(job, verdict.reason);
}

void WatchEngine::removeFarmFiles(const RenderJob *job)
{
    for (const QString &file : {job->farmFiles.script, job->farmFiles.progress, job->farmFiles.log})
        if (!file.isEmpty())
            QFile::remove(file);
}

void WatchEngine::cancelFarmJobs(const std::vector<RenderJob *> &jobs)
{
    const QStringList ids = idsOf(jobs);
    if (ids.isEmpty())
        return;
    connect(slurm().call(SlurmTool::Scancel, cancelArguments(ids)), &SlurmCall::finished, this,
        [](const SlurmRun &run) {
            if (!run.started || run.exitCode != 0)
                trace(QStringLiteral("scancel: ") + unreachableReason(run));
        });
}

void WatchEngine::stopFarmJobs()
{
    std::vector<RenderJob *> jobs;
    for (const std::unique_ptr<RenderJob> &job : renders) {
        if (job->onFarm && !job->ended && !job->checking) {
            // Its clip goes back to wait once Slurm says the job has ended; a
            // job whose submission is still on the way is cancelled then.
            job->farmStopped = true;
            jobs.push_back(job.get());
        }
    }
    cancelFarmJobs(jobs);
}

void WatchEngine::abandonFarmJobs(const QDeadlineTimer &bound)
{
    std::vector<RenderJob *> jobs;
    for (const std::unique_ptr<RenderJob> &job : renders)
        if (job->onFarm)
            jobs.push_back(job.get());
    const QStringList ids = idsOf(jobs);
    if (!ids.isEmpty()) {
        trace(QStringLiteral("Cancelling the farm jobs ") + ids.join(QLatin1Char(' ')));
        const auto left = [&bound] { return int(std::clamp<qint64>(bound.remainingTime(), 0, cancelTimeoutMs)); };
        slurm().runBlocking(SlurmTool::Scancel, cancelArguments(ids), left());
        // Wait for them to end, as long as the bound lets: until then FFmpeg
        // may still write the temporaries that are about to be removed. A job
        // still ending after that leaves its temporary to the next start's
        // first look, and is cancelled then as a job an earlier run left.
        while (!bound.hasExpired()) {
            const SlurmRun queue = slurm().runBlocking(SlurmTool::Squeue, queueArguments(ids), left());
            if (!queue.started || (queue.exitCode != 0 && !jobsUnknown(queue)))
                break;
            const QList<QueueEntry> entries = queue.exitCode == 0 ? readQueue(queue.standardOutput) : QList<QueueEntry>{};
            const bool running = std::any_of(entries.begin(), entries.end(), [](const QueueEntry &entry) {
                return entry.state == QLatin1String("PENDING") || entry.state == QLatin1String("RUNNING")
                    || entry.state == QLatin1String("COMPLETING") || entry.state == QLatin1String("CONFIGURING");
            });
            if (!running)
                break;
            QThread::msleep(250);
        }
    }
    for (RenderJob *job : jobs)
        removeFarmFiles(job);
}

void WatchEngine::cancelStrayFarmJobs()
{
    connect(slurm().call(SlurmTool::Squeue, strayJobsArguments(farmJobName(m_prefs.text("lastoutputloc")))),
        &SlurmCall::finished, this, &WatchEngine::straysRead);
}

void WatchEngine::straysRead(const SlurmRun &run)
{
    if (!run.started || run.exitCode != 0)
        return;
    QStringList ours = idsOf([this] {
        std::vector<RenderJob *> jobs;
        for (const std::unique_ptr<RenderJob> &job : renders)
            jobs.push_back(job.get());
        return jobs;
    }());
    QStringList strays;
    for (const QueueEntry &entry : readQueue(run.standardOutput))
        if (!ours.contains(entry.jobId))
            strays.append(entry.jobId);
    if (strays.isEmpty())
        return;
    connect(slurm().call(SlurmTool::Scancel, cancelArguments(strays)), &SlurmCall::finished, this,
        [this, strays](const SlurmRun &run) { straysCancelled(strays, run); });
}

void WatchEngine::straysCancelled(const QStringList &jobIds, const SlurmRun &run)
{
    const QString jobs = jobIds.join(QStringLiteral(", "));
    // They may run on and write into the output folder: worth a line where
    // the user looks, not only in the trace.
    if (!run.started || run.exitCode != 0) {
        QString why = unreachableReason(run);
        // Slurm answered, and refused: its last line says why.
        //   scancel: error: Kill job error on job id 12: Invalid job id specified
        if (why.isEmpty())
            why = QString::fromLocal8Bit(run.standardError).trimmed().split(QLatin1Char('\n')).last();
        const QString said = QStringLiteral("Couldn't cancel the farm jobs an earlier run left for this output folder (")
            + jobs + QStringLiteral("): ") + why;
        trace(said);
        emit statusText(said);
        return;
    }
    const QString said = QStringLiteral("Cancelled the farm jobs an earlier run left for this output folder: ") + jobs;
    trace(said);
    emit statusText(said);
    emit strayFarmJobsCancelled(jobIds);
}
