#include "processrun.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimer>

#include "childprocess.h"

namespace {

// Reaping a killed program takes a moment; this only keeps one that ignores
// SIGKILL (stuck in the kernel on a dead share) from holding a wait for good.
constexpr int reapLimitMs = 2000;
constexpr int destroyReapLimitMs = 1000;

} // namespace

ProcessRun::ProcessRun(const ProcessRequest &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
{
    qRegisterMetaType<ProcessOutcome>();
}

ProcessRun::~ProcessRun()
{
    // The process dies with us as a Qt child; one still running would
    // otherwise call back into a run half destroyed.
    if (m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(destroyReapLimitMs);
        }
    }
}

void ProcessRun::start()
{
    if (m_startAsked)
        return;
    m_startAsked = true;
    QMetaObject::invokeMethod(this, &ProcessRun::startNow, Qt::QueuedConnection);
}

void ProcessRun::startNow()
{
    m_startAsked = true;
    if (m_finished || m_process)
        return;
    if (m_outcome.killed) {
        m_outcome.startError = QStringLiteral("killed before it started");
        report();
        return;
    }
    m_process = new ChildProcess(this);
    // Kept apart: a program's complaints on standard error would make the
    // answer on standard output unreadable.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setProgram(m_request.program);
    m_process->setArguments(m_request.arguments);
    if (m_request.environment)
        m_process->setProcessEnvironment(*m_request.environment);
    if (!m_request.workingFolder.isEmpty())
        m_process->setWorkingDirectory(m_request.workingFolder);
    m_process->setStandardInputFile(QProcess::nullDevice());
    if (!m_request.keepStandardOutput)
        m_process->setStandardOutputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ProcessRun::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &ProcessRun::readOutput);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        &ProcessRun::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, &ProcessRun::processError);
    // The process is the timer's context: a run that ends first cancels it.
    if (m_request.timeoutMs >= 0)
        QTimer::singleShot(m_request.timeoutMs, m_process.data(), [this] { timeUp(); });
    m_process->start(QIODevice::ReadOnly);
}

void ProcessRun::kill()
{
    if (m_finished)
        return;
    if (!m_process) {
        m_outcome.killed = true;
        // Reported by the start, from the event loop as any report.
        start();
        return;
    }
    if (m_process->state() == QProcess::NotRunning || m_outcome.stopped())
        return;
    m_outcome.killed = true;
    // finished() follows the kill and reports the run.
    m_process->kill();
}

void ProcessRun::readOutput()
{
    const QByteArray output = m_process->readAllStandardOutput();
    const QByteArray errors = m_process->readAllStandardError();
    // A stopped run's report says why it was stopped; what it writes until the
    // kill takes effect is dropped.
    if (m_finished || m_outcome.stopped())
        return;
    // An answer can be larger than a pipe's buffer: collect it as it comes.
    m_outcome.standardOutput += output;
    m_outcome.standardError += errors;
    const int cap = std::max(0, m_request.maxOutputBytes);
    m_outcome.standardOutputTruncated = m_outcome.standardOutput.size() > cap;
    m_outcome.standardErrorTruncated = m_outcome.standardError.size() > cap;
    if (!m_outcome.stopped())
        return;
    m_outcome.standardOutput.truncate(cap);
    m_outcome.standardError.truncate(cap);
    // finished() follows the kill and reports the run.
    m_process->kill();
}

void ProcessRun::processFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_finished)
        return;
    readOutput();
    m_outcome.started = true;
    m_outcome.crashed = status != QProcess::NormalExit;
    m_outcome.exitCode = m_outcome.crashed ? -1 : exitCode;
    report();
}

void ProcessRun::processError(QProcess::ProcessError error)
{
    // Only a failed start ends a run here; a crash or a read error is followed
    // by finished(), which reports whatever output there was.
    if (error != QProcess::FailedToStart || m_finished)
        return;
    m_outcome.started = false;
    m_outcome.startError = m_process->errorString();
    report();
}

void ProcessRun::timeUp()
{
    if (m_finished || !m_process || m_process->state() == QProcess::NotRunning || m_outcome.stopped())
        return;
    m_outcome.timedOut = true;
    // finished() follows the kill and reports the run.
    m_process->kill();
}

void ProcessRun::report()
{
    m_finished = true;
    if (m_process)
        disconnect(m_process, nullptr, this, nullptr);
    // A receiver may delete the run from its slot.
    const QPointer<ProcessRun> self(this);
    emit finished(m_outcome);
    if (self)
        deleteLater();
}

ProcessOutcome ProcessRun::runBlocking(const ProcessRequest &request)
{
    const QDeadlineTimer deadline
        = request.timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(request.timeoutMs);
    auto *run = new ProcessRun(request);
    ProcessOutcome outcome;
    connect(run, &ProcessRun::finished, run, [&outcome](const ProcessOutcome &ended) { outcome = ended; });
    // QProcess's waits emit its signals as they happen: the run's own
    // handlers collect the output and report, as under an event loop.
    run->startNow();
    while (!run->m_finished) {
        const int wait = deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
        if (run->m_process->waitForFinished(wait) || run->m_finished)
            continue;
        if (run->m_process->state() != QProcess::NotRunning && !deadline.hasExpired())
            continue;
        if (run->m_process->state() != QProcess::NotRunning) {
            run->timeUp();
            run->m_process->waitForFinished(reapLimitMs);
        }
        if (!run->m_finished) {
            // Not reaped within the limit (or no end was reported): it counts
            // as ended by the kill all the same.
            run->m_outcome.started = true;
            run->m_outcome.crashed = true;
            run->m_outcome.exitCode = -1;
            run->report();
        }
    }
    // Deleted now: its deleteLater() would wait for an event loop.
    delete run;
    return outcome;
}
