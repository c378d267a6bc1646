#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include "farm/slurmclient.h"
#include "farm/slurmjob.h"
#include "farm/slurmstatus.h"
#include "watch/renderjob.h"

// A render on the Slurm farm: one batch job running on a node exactly the
// FFmpeg the local render would run, reading the clip by its path and writing
// the same hidden temporary on the shared storage. The job submits itself,
// asks scontrol how it ended and cancels itself; the loop's look at the
// queue (one squeue for all of the farm's jobs) tells it what Slurm lists.
// Its progress comes from the progress file FFmpeg writes on the node.
class FarmRenderJob : public RenderJob
{
    Q_OBJECT

public:
    // Runs Slurm's programs through `slurm`, which must outlive it.
    FarmRenderJob(const RenderJobSetup &setup, const WatchLimits &limits, const Prefs &prefs,
        const QString &fontPath, SlurmClient &slurm, ProbeQueue &checks, WorkerPool &hashing,
        QObject *parent = nullptr);

    // Writes the job script and submits it.
    void start() override;
    // Cancels the job; its reason stands once Slurm says it has ended.
    void stop(const QString &reason) override;

    // Slurm's job id once sbatch answered, and what Slurm said of it last.
    const QString &farmJobId() const { return m_jobId; }
    const QString &farmState() const { return m_state; }
    // The node Slurm listed it on last (empty while it waits).
    const QString &farmNode() const { return m_node; }
    // Its job files in the spool folder (empty before it is submitted).
    const FarmJobFiles &jobFiles() const { return m_files; }
    // Whether it may still be cancelled: not yet ended, nor being checked.
    bool beforeCheck() const { return !ended() && m_phase == Phase::Rendering; }
    // Whether the loop's look at the queue follows it now: submitted, and
    // not yet ended nor being checked.
    bool followed() const { return beforeCheck() && !m_jobId.isEmpty(); }

    // Watching stopped: cancelled (the caller cancels its id with the others'),
    // its clip goes back to wait once Slurm says it has ended.
    void stopForWatching() { m_stopped = true; }
    // Reads FFmpeg's progress from the job's progress file.
    void readProgress();
    void progressRead(const QByteArray &bytes);
    // The queue as squeue listed it: whether Slurm has forgotten the job
    // (not listed, and unseen for too long); else it asks scontrol about a
    // job that has ended or isn't listed.
    bool queueRead(const QList<QueueEntry> &entries);
    // The controller didn't answer the look at the queue (`reason`): the job
    // runs on as far as anyone knows, its clip waits; its time unseen counts
    // again from Slurm's next answer.
    void queueUnanswered(const QString &reason);
    // Slurm no longer knows the job (queueRead() said so): it fails.
    void forgotten();

signals:
    // sbatch took the job: Slurm can be reached.
    void submitted();

protected:
    void releaseResources(const QDeadlineTimer &bound) override;
    // A deliverable set: one job for each run, one run after the other.
    void startRun(const std::vector<int> &outputs, InputForm input, bool first) override;

private:
    // Writes the job script running FFmpeg with `arguments` and submits it;
    // `tokenSuffix` sets a run's job files apart from another run's.
    void submit(const QStringList &arguments, const QString &tokenSuffix);
    // Asks Slurm with `tool`; its answer goes to `answered`.
    void ask(SlurmTool tool, const QStringList &arguments, void (FarmRenderJob::*answered)(const SlurmRun &),
        const QString &workingFolder = {});
    void cancelAnswered(const SlurmRun &run);
    void submissionAnswered(const SlurmRun &run);
    void jobShown(const SlurmRun &run);
    // How the job ended, by Slurm's record of it and the last lines of its log.
    void judgeShownJob(const SlurmJobRecord &record, const QString &lines);
    void cancel();
    // Ends the job as a stop asked (watching stopped, or a stop() of ours);
    // false when none was.
    bool endedAsStopped();
    void removeFarmFiles();
    // Slurm lists it PENDING (`reason`, squeue's): past the limit its row
    // and the status line say why; clearPendingNote() once it isn't.
    void notePending(qint64 now, const QString &reason);
    void clearPendingNote();

    QString m_fontPath;
    SlurmClient &m_slurm;
    QString m_jobId;
    FarmJobFiles m_files;
    QString m_state;
    // When Slurm last listed it (m_clock).
    QElapsedTimer m_clock;
    qint64 m_seenMs = 0;
    // Its record asked of scontrol, the answer not in yet.
    bool m_showAsked = false;
    bool m_readingProgress = false;
    // Submitted again after its node failed.
    int m_resubmits = 0;
    // Cancelled because watching stopped: its clip goes back to wait.
    bool m_stopped = false;
    // Why it was stopped from outside (a runaway).
    QString m_endReason;
    // The node it runs on; since when Slurm lists it running and since when
    // its progress last moved (m_clock, -1: not yet), and to where; since
    // when it waits (-1: it doesn't). The last look at the queue went
    // unanswered.
    QString m_node;
    qint64 m_runningSinceMs = -1;
    qint64 m_progressAtMs = -1;
    std::optional<double> m_progressSeconds;
    qint64 m_pendingSinceMs = -1;
    bool m_unanswered = false;
    // A deliverable set's runs submitted so far, and whether the first began the render.
    int m_runs = 0;
    bool m_begun = false;
};

// Why a farm job whose progress file didn't move for `quietMs` is stopped:
// "the farm job 12 on node2 made no progress for 300 s" (the time in the
// words of the local render's noProgressReason()).
QString farmNoProgressReason(const QString &jobId, const QString &node, qint64 quietMs);

// What a job's row and the status line say while Slurm has kept it PENDING
// `waitedMs`: "the farm job 12 has waited 10 min to start: Slurm holds it
// (JobHeldUser)", squeue's `reason` in brackets ("None" or empty: none).
QString farmPendingNote(const QString &jobId, qint64 waitedMs, const QString &reason);
