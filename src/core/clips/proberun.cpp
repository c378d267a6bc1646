#include "clips/proberun.h"

#include <algorithm>

#include <QMetaObject>
#include <QThread>
#include <QTimer>

ProbeQueue::ProbeQueue(QObject *parent)
    : QObject(parent)
    , m_maxRunning(std::max(1, QThread::idealThreadCount()))
{
    qRegisterMetaType<ProbeOutcome>();
}

ProbeQueue::~ProbeQueue()
{
    // The processes die with us as Qt children; a process that is still running
    // would otherwise call back into a queue half destroyed.
    for (auto &[process, run] : m_running) {
        disconnect(process, nullptr, this, nullptr);
        process->kill();
        process->waitForFinished(1000);
    }
}

QStringList ProbeQueue::probeArguments(const QString &path)
{
    const QString input = path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), input};
}

int ProbeQueue::enqueue(const QString &program, const QString &path)
{
    const int id = m_nextId++;
    m_waiting.push_back({id, program, path});
    scheduleStart();
    return id;
}

void ProbeQueue::setMaxRunning(int bound)
{
    m_maxRunning = std::max(1, bound);
    scheduleStart();
}

void ProbeQueue::scheduleStart()
{
    // Starting from the event loop keeps enqueue() free of reports: QProcess
    // reports some start failures (an empty program) from inside start().
    if (m_startScheduled)
        return;
    m_startScheduled = true;
    QMetaObject::invokeMethod(this, &ProbeQueue::startWaiting, Qt::QueuedConnection);
}

void ProbeQueue::startWaiting()
{
    m_startScheduled = false;
    while (!m_waiting.empty() && running() < m_maxRunning) {
        const Job job = m_waiting.front();
        m_waiting.pop_front();

        auto *process = new QProcess(this);
        m_running.emplace(process, Run{job.id, {}, {}});
        // Kept apart: FFprobe's complaints on standard error would make the JSON
        // on standard output unreadable.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setProgram(job.program);
        process->setArguments(probeArguments(job.path));
        connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { readOutput(process); });
        connect(process, &QProcess::readyReadStandardError, this, [this, process] { readOutput(process); });
        connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this, process](int, QProcess::ExitStatus) { processFinished(process); });
        connect(process, &QProcess::errorOccurred, this,
            [this, process](QProcess::ProcessError error) { processError(process, error); });
        // The process is the timer's context: a run that ends first cancels it.
        QTimer::singleShot(m_timeoutMs, process,
            [this, process, timeoutMs = m_timeoutMs] { processTimedOut(process, timeoutMs); });
        emit runningChanged(running());
        process->start(QIODevice::ReadOnly);
    }
}

void ProbeQueue::readOutput(QProcess *process)
{
    const auto it = m_running.find(process);
    if (it == m_running.end())
        return;
    Run &run = it->second;
    const QByteArray output = process->readAllStandardOutput();
    const QByteArray errors = process->readAllStandardError();
    // A stopped run's report says why it was stopped; what it writes until the
    // kill takes effect is dropped.
    if (!run.stopReason.isEmpty())
        return;
    // An answer can be larger than a pipe's buffer: collect it as it comes.
    run.standardOutput += output;
    run.standardError += errors;
    const bool outputFull = run.standardOutput.size() > maxOutputBytes;
    if (!outputFull && run.standardError.size() <= maxOutputBytes)
        return;
    run.stopReason
        = QStringLiteral("FFprobe wrote more than %1 MiB on its %2 and was stopped")
              .arg(maxOutputBytes / (1024 * 1024))
              .arg(outputFull ? QStringLiteral("standard output") : QStringLiteral("standard error"));
    run.standardOutput.truncate(maxOutputBytes);
    run.standardError.truncate(maxOutputBytes);
    // finished() follows the kill and reports the run.
    process->kill();
}

void ProbeQueue::processFinished(QProcess *process)
{
    const auto it = m_running.find(process);
    if (it == m_running.end())
        return;
    readOutput(process);
    // The exit code says nothing the answer doesn't: FFprobe exits 1 on a broken
    // file and prints "{ }", which the reading refuses anyway.
    endRun(process, {true, {}, it->second.stopReason, it->second.standardOutput, it->second.standardError});
}

void ProbeQueue::processError(QProcess *process, QProcess::ProcessError error)
{
    // Only a failed start ends a run here; a crash or a read error is followed by
    // finished(), which reports whatever output there was.
    if (error != QProcess::FailedToStart)
        return;
    const auto it = m_running.find(process);
    if (it == m_running.end())
        return;
    endRun(process, {false, process->errorString(), {}, it->second.standardOutput, it->second.standardError});
}

void ProbeQueue::processTimedOut(QProcess *process, int timeoutMs)
{
    const auto it = m_running.find(process);
    if (it == m_running.end() || process->state() == QProcess::NotRunning || !it->second.stopReason.isEmpty())
        return;
    it->second.stopReason
        = QStringLiteral("FFprobe gave no answer within %1 s and was stopped").arg(timeoutMs / 1000.0);
    // finished() follows the kill and reports the run.
    process->kill();
}

void ProbeQueue::endRun(QProcess *process, const ProbeOutcome &outcome)
{
    const auto it = m_running.find(process);
    const int id = it->second.id;
    m_running.erase(it);
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    emit runningChanged(running());
    // The next run starts before this one is reported, so a slow receiver never
    // leaves a slot idle.
    if (!m_waiting.empty())
        scheduleStart();
    emit probeFinished(id, outcome);
}
