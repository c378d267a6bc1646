// Renders on a Slurm cluster, as the loop sees them together: each render is
// one batch job (farmrender.cpp); the loop follows them all without blocking,
// one squeue a look for every job, tells each what Slurm listed, cancels them
// when watching stops or the program ends, and cancels the jobs an earlier
// run left behind. Several jobs run at once, up to the farm's limit.
#include "watch/watchengine.h"

#include <algorithm>
#include <climits>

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
#include "watch/farmrender.h"

namespace {

// What one of Slurm's programs may take on the way out.
constexpr int cancelTimeoutMs = 10 * 1000;

QStringList idsOf(const std::vector<FarmRenderJob *> &jobs)
{
    QStringList ids;
    for (const FarmRenderJob *job : jobs)
        if (!job->farmJobId().isEmpty())
            ids.append(job->farmJobId());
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

std::vector<FarmRenderJob *> WatchEngine::farmJobs() const
{
    std::vector<FarmRenderJob *> jobs;
    for (const std::unique_ptr<RenderJob> &job : m_renders)
        if (auto *farmJob = qobject_cast<FarmRenderJob *>(job.get()))
            jobs.push_back(farmJob);
    return jobs;
}

int WatchEngine::farmJobsRunning() const
{
    const std::vector<FarmRenderJob *> jobs = farmJobs();
    return int(
        std::count_if(jobs.begin(), jobs.end(), [](const FarmRenderJob *job) { return !job->ended(); }));
}

void WatchEngine::farmJobSubmitted()
{
    m_farmUnreachable = false;
    farmAnswered();
    if (!m_farmPoll) {
        m_farmPoll = new QTimer(this);
        connect(m_farmPoll, &QTimer::timeout, this, &WatchEngine::pollFarm);
    }
    if (!m_farmPoll->isActive())
        m_farmPoll->start(m_limits.farmPollMs);
    // The next clip goes to the farm now, while there is room, rather than
    // a tick and the render-start delay later.
    renderQueuedClip();
}

void WatchEngine::pollFarm()
{
    std::vector<FarmRenderJob *> following;
    for (FarmRenderJob *job : farmJobs())
        if (job->followed())
            following.push_back(job);
    if (following.empty()) {
        m_farmPoll->stop();
        return;
    }
    // Progress from the files the jobs write, FFmpeg's own "-progress" blocks.
    for (FarmRenderJob *job : following)
        job->readProgress();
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
    // A job that ends here is deleted later, from the event loop: the list
    // holds for the whole of this.
    const std::vector<FarmRenderJob *> jobs = farmJobs();
    if (!run.started || (run.exitCode != 0 && !jobsUnknown(run))) {
        // The controller doesn't answer: the jobs run on (or not) without us
        // hearing of it, and the next look asks again; a job unheard of for
        // too long fails rather than hold its clip for good.
        const QString reason = unreachableReason(run);
        emit statusText(reason);
        for (FarmRenderJob *job : jobs)
            job->queueUnanswered(reason);
        farmUnreachableSeen(reason);
        return;
    }
    farmAnswered();
    const QList<QueueEntry> entries = run.exitCode == 0 ? readQueue(run.standardOutput) : QList<QueueEntry>{};
    std::vector<FarmRenderJob *> forgotten;
    for (FarmRenderJob *job : jobs)
        if (job->queueRead(entries))
            forgotten.push_back(job);
    for (FarmRenderJob *job : forgotten)
        job->forgotten();
}

void WatchEngine::cancelFarmJobs(const QStringList &ids)
{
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
    std::vector<FarmRenderJob *> jobs;
    for (FarmRenderJob *job : farmJobs()) {
        if (job->beforeCheck()) {
            // Its clip goes back to wait once Slurm says the job has ended; a
            // job whose submission is still on the way is cancelled then.
            job->stopForWatching();
            jobs.push_back(job);
        }
    }
    cancelFarmJobs(idsOf(jobs));
}

void WatchEngine::abandonFarmJobs(const QDeadlineTimer &bound)
{
    const QStringList ids = idsOf(farmJobs());
    if (ids.isEmpty())
        return;
    trace(QStringLiteral("Cancelling the farm jobs ") + ids.join(QLatin1Char(' ')));
    const auto left = [&bound] { return int(std::clamp<qint64>(bound.remainingTime(), 0, cancelTimeoutMs)); };
    slurm().runBlocking(SlurmTool::Scancel, cancelArguments(ids), left());
    // Wait for them to end, as long as the bound lets: until then FFmpeg
    // may still write the temporaries that are about to be removed (each
    // job's kill()). A job still ending after that leaves its temporary to
    // the next start's first look, and is cancelled then as a job an earlier
    // run left.
    while (!bound.hasExpired()) {
        const SlurmRun queue = slurm().runBlocking(SlurmTool::Squeue, queueArguments(ids), left());
        if (!queue.started || (queue.exitCode != 0 && !jobsUnknown(queue)))
            break;
        const QList<QueueEntry> entries
            = queue.exitCode == 0 ? readQueue(queue.standardOutput) : QList<QueueEntry>{};
        const bool running = std::any_of(entries.begin(), entries.end(), [](const QueueEntry &entry) {
            return entry.state == QLatin1String("PENDING") || entry.state == QLatin1String("RUNNING")
                || entry.state == QLatin1String("COMPLETING") || entry.state == QLatin1String("CONFIGURING");
        });
        if (!running)
            break;
        QThread::msleep(250);
    }
}

void WatchEngine::cancelStrayFarmJobs()
{
    connect(slurm().call(SlurmTool::Squeue, strayJobsArguments(farmJobName(m_prefs.text("lastoutputloc")))),
        &SlurmCall::finished, this, &WatchEngine::straysRead);
}

void WatchEngine::straysRead(const SlurmRun &run)
{
    if (!run.started || run.exitCode != 0) {
        if (const QString reason = unreachableReason(run); !reason.isEmpty())
            farmUnreachableSeen(reason);
        return;
    }
    farmAnswered();
    const QStringList ours = idsOf(farmJobs());
    QStringList strays;
    for (const QueueEntry &entry : readQueue(run.standardOutput))
        if (!ours.contains(entry.jobId))
            strays.append(entry.jobId);
    // None of an earlier run's jobs runs: what they left in the spool can go.
    if (strays.isEmpty()) {
        removeStaleSpoolFiles();
        return;
    }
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
        const QString said
            = QStringLiteral("Couldn't cancel the farm jobs an earlier run left for this output folder (")
            + jobs + QStringLiteral("): ") + why;
        trace(said);
        emit statusText(said);
        return;
    }
    const QString said
        = QStringLiteral("Cancelled the farm jobs an earlier run left for this output folder: ") + jobs;
    trace(said);
    emit statusText(said);
    emit strayFarmJobsCancelled(jobIds);
    removeStaleSpoolFiles();
}

void WatchEngine::removeStaleSpoolFiles()
{
    const QString output = m_prefs.text("lastoutputloc");
    QStringList live;
    for (const FarmRenderJob *job : farmJobs())
        live << job->jobFiles().script << job->jobFiles().progress << job->jobFiles().log;
    live.removeAll(QString());
    // The spool lies on the shared storage: listed and removed off this thread.
    runFileErrand([spool = farmSpoolFolder(output), jobName = farmJobName(output), live] {
        const QDir folder(spool);
        for (const QString &name :
            staleSpoolFiles(folder.entryList(QDir::Files | QDir::Hidden), jobName, live))
            QFile::remove(folder.filePath(name));
        return true;
    });
}

void WatchEngine::farmUnreachableSeen(const QString &reason)
{
    m_farmUnreachableReason = reason;
    if (m_limits.farmUnreachableHaltMs <= 0 || m_farmUnreachableSinceMs >= 0)
        return;
    m_farmUnreachableSinceMs = m_clock.elapsed();
    if (!m_farmHaltTimer) {
        m_farmHaltTimer = new QTimer(this);
        m_farmHaltTimer->setSingleShot(true);
        connect(m_farmHaltTimer, &QTimer::timeout, this, [this] {
            if (m_farmUnreachableSinceMs < 0 || !m_watching)
                return;
            halt(m_farmUnreachableReason
                + QStringLiteral(" (for %1 s)").arg((m_clock.elapsed() - m_farmUnreachableSinceMs) / 1000));
        });
    }
    m_farmHaltTimer->start(int(std::min<qint64>(m_limits.farmUnreachableHaltMs, INT_MAX)));
}

void WatchEngine::farmAnswered()
{
    m_farmUnreachableSinceMs = -1;
    if (m_farmHaltTimer)
        m_farmHaltTimer->stop();
}
