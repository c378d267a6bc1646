#include "farm/slurmclient.h"

#include <QDir>
#include <QMetaObject>
#include <QTimer>

SlurmClient::SlurmClient(QObject *parent)
    : QObject(parent)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    qRegisterMetaType<SlurmRun>();
}

SlurmClient::~SlurmClient()
{
    // The processes die with us as Qt children; one still running would
    // otherwise call back into a client half destroyed.
    for (auto &[process, run] : m_runs) {
        disconnect(process, nullptr, this, nullptr);
        process->kill();
        process->waitForFinished(1000);
    }
}

QString SlurmClient::toolName(SlurmTool tool)
{
    switch (tool) {
    case SlurmTool::Sbatch:
        return QStringLiteral("sbatch");
    case SlurmTool::Squeue:
        return QStringLiteral("squeue");
    case SlurmTool::Scontrol:
        return QStringLiteral("scontrol");
    case SlurmTool::Scancel:
        return QStringLiteral("scancel");
    }
    return {};
}

int SlurmClient::run(SlurmTool tool, const QStringList &arguments, const QString &workingFolder)
{
    const int id = m_nextId++;
    auto *process = new QProcess(this);
    Run run;
    run.id = id;
    run.run.program = toolName(tool);
    run.run.arguments = arguments;
    run.workingFolder = workingFolder;
    m_runs.emplace(process, run);
    // Started from the event loop: QProcess reports some start failures from
    // inside start(), and run() must return the id before any report.
    QMetaObject::invokeMethod(
        this, [this, process] { start(process); }, Qt::QueuedConnection);
    return id;
}

void SlurmClient::start(QProcess *process)
{
    const auto it = m_runs.find(process);
    if (it == m_runs.end())
        return;
    const Run &run = it->second;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setProgram(
        m_programFolder.isEmpty() ? run.run.program : QDir(m_programFolder).filePath(run.run.program));
    process->setArguments(run.run.arguments);
    process->setProcessEnvironment(m_environment);
    if (!run.workingFolder.isEmpty())
        process->setWorkingDirectory(run.workingFolder);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { readOutput(process); });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { readOutput(process); });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        [this, process](
            int exitCode, QProcess::ExitStatus status) { processFinished(process, exitCode, status); });
    connect(process, &QProcess::errorOccurred, this,
        [this, process](QProcess::ProcessError error) { processError(process, error); });
    // The process is the timer's context: a run that ends first cancels it.
    QTimer::singleShot(m_timeoutMs, process,
        [this, process, timeoutMs = m_timeoutMs] { processTimedOut(process, timeoutMs); });
    // No standard input: sbatch without a script path would wait to read one.
    process->start(QIODevice::ReadOnly);
}

void SlurmClient::readOutput(QProcess *process)
{
    const auto it = m_runs.find(process);
    if (it == m_runs.end())
        return;
    SlurmRun &run = it->second.run;
    const QByteArray output = process->readAllStandardOutput();
    const QByteArray errors = process->readAllStandardError();
    // What a stopped run writes until the kill takes effect is dropped.
    if (!run.stopReason.isEmpty())
        return;
    run.standardOutput += output;
    run.standardError += errors;
    const bool outputFull = run.standardOutput.size() > maxOutputBytes;
    if (!outputFull && run.standardError.size() <= maxOutputBytes)
        return;
    run.stopReason
        = QStringLiteral("%1 wrote more than %2 MiB on its %3 and was stopped")
              .arg(run.program)
              .arg(maxOutputBytes / (1024 * 1024))
              .arg(outputFull ? QStringLiteral("standard output") : QStringLiteral("standard error"));
    run.standardOutput.truncate(maxOutputBytes);
    run.standardError.truncate(maxOutputBytes);
    // finished() follows the kill and reports the run.
    process->kill();
}

void SlurmClient::processFinished(QProcess *process, int exitCode, QProcess::ExitStatus status)
{
    const auto it = m_runs.find(process);
    if (it == m_runs.end())
        return;
    readOutput(process);
    SlurmRun &run = it->second.run;
    run.started = true;
    run.exitCode = status == QProcess::NormalExit ? exitCode : -1;
    endRun(process);
}

void SlurmClient::processError(QProcess *process, QProcess::ProcessError error)
{
    // Only a failed start ends a run here; a crash is followed by finished().
    if (error != QProcess::FailedToStart)
        return;
    const auto it = m_runs.find(process);
    if (it == m_runs.end())
        return;
    it->second.run.started = false;
    it->second.run.startError = process->errorString();
    endRun(process);
}

void SlurmClient::processTimedOut(QProcess *process, int timeoutMs)
{
    const auto it = m_runs.find(process);
    if (it == m_runs.end() || process->state() == QProcess::NotRunning
        || !it->second.run.stopReason.isEmpty())
        return;
    it->second.run.stopReason = QStringLiteral("%1 gave no answer within %2 s and was stopped")
                                    .arg(it->second.run.program)
                                    .arg(timeoutMs / 1000.0);
    // finished() follows the kill and reports the run.
    process->kill();
}

void SlurmClient::endRun(QProcess *process)
{
    const auto it = m_runs.find(process);
    const int id = it->second.id;
    const SlurmRun run = it->second.run;
    m_runs.erase(it);
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    emit finished(id, run);
}
