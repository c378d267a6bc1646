#include "clips/proberun.h"

#include <algorithm>

#include <QMetaObject>
#include <QThread>

ProbeRun::ProbeRun(const QString &program, const QString &path, ProbeQueue *queue)
    : QObject(queue)
    , m_program(program)
    , m_path(path)
    , m_queue(queue)
{
}

ProbeRun::~ProbeRun()
{
    // Deleted before it reported: its slot, or its place in the line, comes free.
    if (m_queue)
        m_queue->forget(this);
}

ProbeQueue::ProbeQueue(QObject *parent)
    : QObject(parent)
    , m_maxRunning(std::max(1, QThread::idealThreadCount()))
{
    qRegisterMetaType<ProbeOutcome>();
}

ProbeQueue::~ProbeQueue()
{
    // The runs die with us as Qt children; they go first, so that none reports
    // into a queue half destroyed. Each one's process is killed with it.
    std::vector<ProbeRun *> runs(m_running.begin(), m_running.end());
    runs.insert(runs.end(), m_waiting.begin(), m_waiting.end());
    m_running.clear();
    m_waiting.clear();
    for (ProbeRun *run : runs) {
        run->m_queue = nullptr;
        delete run;
    }
}

QStringList ProbeQueue::probeArguments(const QString &path)
{
    const QString input = path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), input};
}

ProbeRun *ProbeQueue::probe(const QString &program, const QString &path)
{
    auto *run = new ProbeRun(program, path, this);
    m_waiting.push_back(run);
    scheduleStart();
    return run;
}

void ProbeQueue::setMaxRunning(int bound)
{
    m_maxRunning = std::max(1, bound);
    scheduleStart();
}

void ProbeQueue::scheduleStart()
{
    // Starting from the event loop keeps probe() free of reports.
    if (m_startScheduled)
        return;
    m_startScheduled = true;
    QMetaObject::invokeMethod(this, &ProbeQueue::startWaiting, Qt::QueuedConnection);
}

void ProbeQueue::startWaiting()
{
    m_startScheduled = false;
    while (!m_waiting.empty() && running() < m_maxRunning) {
        ProbeRun *run = m_waiting.front();
        m_waiting.pop_front();
        m_running.push_back(run);

        ProcessRequest request;
        request.program = run->m_program;
        request.arguments = probeArguments(run->m_path);
        request.timeoutMs = m_timeoutMs;
        request.maxOutputBytes = maxOutputBytes;
        auto *process = new ProcessRun(request, run);
        connect(process, &ProcessRun::finished, this,
            [this, run, timeoutMs = m_timeoutMs](
                const ProcessOutcome &outcome) { runEnded(run, outcome, timeoutMs); });
        emit runningChanged(running());
        process->start();
    }
}

ProbeOutcome probeOutcomeOf(const ProcessOutcome &run, int timeoutMs, int maxOutputBytes)
{
    ProbeOutcome outcome;
    outcome.started = run.started;
    outcome.startError = run.startError;
    // The exit code says nothing the answer doesn't: FFprobe exits 1 on a
    // broken file and prints "{ }", which the reading refuses anyway.
    if (run.timedOut)
        outcome.stopReason
            = QStringLiteral("FFprobe gave no answer within %1 s and was stopped").arg(timeoutMs / 1000.0);
    else if (run.standardOutputTruncated || run.standardErrorTruncated)
        outcome.stopReason = QStringLiteral("FFprobe wrote more than %1 MiB on its %2 and was stopped")
                                 .arg(maxOutputBytes / (1024 * 1024))
                                 .arg(run.standardOutputTruncated ? QStringLiteral("standard output")
                                                                  : QStringLiteral("standard error"));
    else if (run.killed)
        outcome.stopReason = QStringLiteral("FFprobe was stopped");
    outcome.standardOutput = run.standardOutput;
    outcome.standardError = run.standardError;
    return outcome;
}

void ProbeQueue::runEnded(ProbeRun *run, const ProcessOutcome &outcome, int timeoutMs)
{
    const auto it = std::find(m_running.begin(), m_running.end(), run);
    if (it == m_running.end())
        return;
    m_running.erase(it);
    run->m_queue = nullptr;
    emit runningChanged(running());
    // The next run starts before this one is reported, so a slow receiver never
    // leaves a slot idle.
    if (!m_waiting.empty())
        scheduleStart();
    // A receiver may delete the run from its slot.
    const QPointer<ProbeRun> reported(run);
    emit run->finished(probeOutcomeOf(outcome, timeoutMs, maxOutputBytes));
    if (reported)
        run->deleteLater();
}

void ProbeQueue::forget(ProbeRun *run)
{
    const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), run);
    if (waiting != m_waiting.end()) {
        m_waiting.erase(waiting);
        return;
    }
    const auto running = std::find(m_running.begin(), m_running.end(), run);
    if (running == m_running.end())
        return;
    m_running.erase(running);
    emit runningChanged(this->running());
    if (!m_waiting.empty())
        scheduleStart();
}
