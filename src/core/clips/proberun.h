#pragma once

#include <deque>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "processrun.h"

class ProbeQueue;

// One probe asked of a ProbeQueue: waiting for a slot, then running. It emits
// finished() exactly once (a run that couldn't be started and one stopped
// included) and then deletes itself (deleteLater()); whoever waits for it
// holds a QPointer or only connects. Deleting it earlier takes it out of the
// queue (a running one is killed), and it reports nothing; so does every run
// of a queue that is destroyed.
class ProbeRun : public QObject
{
    Q_OBJECT

public:
    ~ProbeRun() override;

    QString program() const { return m_program; }
    QString path() const { return m_path; }

signals:
    // Its run has ended, or its program couldn't be started (outcome.started
    // false, outcome.startError says why).
    void finished(const ProbeOutcome &outcome);

private:
    friend class ProbeQueue;
    ProbeRun(const QString &program, const QString &path, ProbeQueue *queue);

    QString m_program;
    QString m_path;
    // The queue it waits in or runs from, until it has reported. Running, its
    // process (a ProcessRun) is its child.
    QPointer<ProbeQueue> m_queue;
};

// Runs FFprobe over clips, a bounded number at a time.
//
// Loading a folder asks for hundreds of probes at once. One FFprobe run is mostly
// program start (about 0.16 of 0.18 s), so running them all together buys no
// speed and costs a process and its memory per clip; a bound near the number of
// cores finishes as soon. Waiting runs start in the order they were asked for.
//
// The queue only moves bytes: each run reports once through its
// ProbeRun::finished with its standard output and standard error kept apart,
// and applyProbeOutcome() (clipinfo.h) reads them. The runs are Qt children of
// the queue and are released when they have reported.
class ProbeQueue : public QObject
{
    Q_OBJECT

public:
    // A queue running at most QThread::idealThreadCount() probes at a time.
    explicit ProbeQueue(QObject *parent = nullptr);
    // Kills the runs still going and drops those waiting; they report nothing.
    ~ProbeQueue() override;

    // FFprobe's arguments for one clip: "-v", "error", "-print_format", "json",
    // "-show_format", "-show_streams" and the path as one argument (spaces and
    // all). A relative path starting with "-" gets "./" so it can't read as an
    // option.
    static QStringList probeArguments(const QString &path);

    // Asks for a probe of the clip at `path` with the FFprobe program `program`.
    // Returns the run, a child of this queue, whose finished() reports it.
    // Never starts or reports anything before returning: runs start from the
    // event loop.
    ProbeRun *probe(const QString &program, const QString &path);

    // The most runs at a time; values below 1 count as 1. Lowering it lets the
    // runs already going finish.
    void setMaxRunning(int bound);
    int maxRunning() const { return m_maxRunning; }

    // How long one run may take before it is killed, in milliseconds (default
    // 60000); it then reports with outcome.stopReason set. Applies to the runs
    // that start after the call. A probe that hangs (a stalled network share, a
    // FIFO named like a clip) would otherwise hold its slot for good and stall
    // every probe waiting behind it.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }

    // The most a run may write on its standard output, and again on its
    // standard error, in bytes. FFprobe's answer about a clip is a few
    // kilobytes; the program the setting names may be anything, and one that
    // writes without end would fill the memory within seconds. A run that goes
    // past it is killed and reports with outcome.stopReason set.
    static constexpr int maxOutputBytes = 16 * 1024 * 1024;

    // Runs going now, and runs asked for but not started yet.
    int running() const { return static_cast<int>(m_running.size()); }
    int waiting() const { return static_cast<int>(m_waiting.size()); }

signals:
    // The number of runs going changed.
    void runningChanged(int running);

private:
    friend class ProbeRun;

    void scheduleStart();
    void startWaiting();
    void runEnded(ProbeRun *run, const ProcessOutcome &outcome, int timeoutMs);
    // `run` is being destroyed before it reported.
    void forget(ProbeRun *run);

    std::deque<ProbeRun *> m_waiting;
    std::vector<ProbeRun *> m_running;
    int m_maxRunning = 1;
    int m_timeoutMs = 60000;
    bool m_startScheduled = false;
};

// The probe's outcome as the clip analysis reads it, from the run's: the stop
// said in words ("FFprobe gave no answer within 0.5 s and was stopped",
// "FFprobe wrote more than 16 MiB on its standard output and was stopped").
ProbeOutcome probeOutcomeOf(const ProcessOutcome &run, int timeoutMs, int maxOutputBytes);

Q_DECLARE_METATYPE(ProbeOutcome)
