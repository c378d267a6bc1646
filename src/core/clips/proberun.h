#pragma once

#include <deque>
#include <unordered_map>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"

// Runs FFprobe over clips, a bounded number at a time.
//
// Loading a folder asks for hundreds of probes at once. One FFprobe run is mostly
// program start (about 0.16 of 0.18 s), so running them all together buys no
// speed and costs a process and its memory per clip; a bound near the number of
// cores finishes as soon. Waiting runs start in the order they were asked for.
//
// The queue only moves bytes: each run reports once through probeFinished with
// its standard output and standard error kept apart, and applyProbeOutcome()
// (clipinfo.h) reads them. The processes are Qt children of the queue and are
// released when their run ends.
class ProbeQueue : public QObject
{
    Q_OBJECT

public:
    // A queue running at most QThread::idealThreadCount() probes at a time.
    explicit ProbeQueue(QObject *parent = nullptr);
    // Kills the runs still going; they report nothing.
    ~ProbeQueue() override;

    // FFprobe's arguments for one clip: "-v", "error", "-print_format", "json",
    // "-show_format", "-show_streams" and the path as one argument (spaces and
    // all). A relative path starting with "-" gets "./" so it can't read as an
    // option.
    static QStringList probeArguments(const QString &path);

    // Asks for a probe of the clip at `path` with the FFprobe program `program`.
    // Returns the job id that its probeFinished will carry (ids count up from 1).
    // Never starts or reports anything before returning: runs start from the
    // event loop.
    int enqueue(const QString &program, const QString &path);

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
    // One run has ended, or its program couldn't be started (outcome.started
    // false, outcome.startError says why). Emitted exactly once per job.
    void probeFinished(int job, const ProbeOutcome &outcome);
    // The number of runs going changed.
    void runningChanged(int running);

private:
    struct Job
    {
        int id = 0;
        QString program{};
        QString path{};
    };
    struct Run
    {
        int id = 0;
        QByteArray standardOutput{};
        QByteArray standardError{};
        QString stopReason{};
    };

    void scheduleStart();
    void startWaiting();
    void readOutput(QProcess *process);
    void processFinished(QProcess *process);
    void processError(QProcess *process, QProcess::ProcessError error);
    void processTimedOut(QProcess *process, int timeoutMs);
    void endRun(QProcess *process, const ProbeOutcome &outcome);

    std::deque<Job> m_waiting;
    std::unordered_map<QProcess *, Run> m_running;
    int m_maxRunning = 1;
    int m_timeoutMs = 60000;
    int m_nextId = 1;
    bool m_startScheduled = false;
};

Q_DECLARE_METATYPE(ProbeOutcome)
