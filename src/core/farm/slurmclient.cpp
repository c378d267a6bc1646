/*
 * Runs Slurm's command-line tools, either in the background through a SlurmCall or blocking the
 * caller, and reports both in the same SlurmRun form. Both ways build their request in one place,
 * so program folder, environment and output limit are the same for them. A background call belongs
 * to the client and its process belongs to the call, so deleting either owner takes down what is
 * below it. The count of running calls goes down once per call, at its end or at its early
 * deletion.
 */
#include "farm/slurmclient.h"

#include <QDir>
#include <QPointer>

SlurmClient::SlurmClient(QObject *parent)
    : QObject(parent)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // Lets a SlurmRun travel through queued signal connections.
    qRegisterMetaType<SlurmRun>();
}

SlurmClient::~SlurmClient()
{
    // The calls die with us as Qt children, each killing its program; they go
    // first, so that none reports into a client half destroyed.
    const QList<SlurmCall *> calls = findChildren<SlurmCall *>(QString(), Qt::FindDirectChildrenOnly);
    // Each deletion still reaches the destroyed handler set up in call(), which changes m_running,
    // so it has to happen while the client's members exist.
    for (SlurmCall *call : calls)
        delete call;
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

SlurmRun slurmRunOf(
    SlurmTool tool, const QStringList &arguments, const ProcessOutcome &outcome, int timeoutMs)
{
    SlurmRun run;
    run.program = SlurmClient::toolName(tool);
    run.arguments = arguments;
    run.started = outcome.started;
    run.startError = outcome.startError;
    run.exitCode = outcome.exitCode;
    run.standardOutput = outcome.standardOutput;
    run.standardError = outcome.standardError;
    // The specific causes are tested before the plain kill, which would otherwise hide them. A
    // non-zero exit code sets no stop reason; it's passed on in `exitCode`. Dividing by 1000.0
    // keeps fractions: 500 ms reads as 0.5 s.
    if (outcome.timedOut)
        run.stopReason = QStringLiteral("%1 gave no answer within %2 s and was stopped")
                             .arg(run.program)
                             .arg(timeoutMs / 1000.0);
    else if (outcome.standardOutputTruncated || outcome.standardErrorTruncated)
        run.stopReason = QStringLiteral("%1 wrote more than %2 MiB on its %3 and was stopped")
                             .arg(run.program)
                             .arg(SlurmClient::maxOutputBytes / (1024 * 1024))
                             .arg(outcome.standardOutputTruncated ? QStringLiteral("standard output")
                                                                  : QStringLiteral("standard error"));
    else if (outcome.killed)
        run.stopReason = run.program + QStringLiteral(" was stopped");
    return run;
}

SlurmCall::SlurmCall(SlurmTool tool, SlurmClient *client)
    : QObject(client)
    , m_tool(tool)
{
}

ProcessRequest SlurmClient::request(
    SlurmTool tool, const QStringList &arguments, const QString &workingFolder, int timeoutMs) const
{
    ProcessRequest request;
    // Without a folder the bare name is used; with "/opt/bin", squeue becomes "/opt/bin/squeue".
    request.program
        = m_programFolder.isEmpty() ? toolName(tool) : QDir(m_programFolder).filePath(toolName(tool));
    request.arguments = arguments;
    request.workingFolder = workingFolder;
    request.environment = m_environment;
    request.timeoutMs = timeoutMs;
    request.maxOutputBytes = maxOutputBytes;
    return request;
}

SlurmCall *SlurmClient::call(SlurmTool tool, const QStringList &arguments, const QString &workingFolder)
{
    auto *call = new SlurmCall(tool, this);
    // No standard input (ProcessRun): sbatch without a script path would wait
    // to read one.
    auto *process = new ProcessRun(request(tool, arguments, workingFolder, m_timeoutMs), call);
    ++m_running;
    // The call is the context: deleted before the end, it hears nothing.
    connect(process, &ProcessRun::finished, call,
        [this, call, tool, arguments, timeoutMs = m_timeoutMs](const ProcessOutcome &outcome) {
            // Counted out before the report, so a receiver that asks for the count, or starts
            // another call, no longer finds this one in it. The captured timeout is the one this
            // call started with, whatever is set later.
            --m_running;
            const QPointer<SlurmCall> reported(call);
            emit call->finished(slurmRunOf(tool, arguments, outcome, timeoutMs));
            // A receiver may have deleted the call from its slot.
            if (reported)
                call->deleteLater();
        });
    // A call deleted before its end no longer runs.
    connect(call, &QObject::destroyed, this, [this, process = QPointer<ProcessRun>(process)] {
        // The signal comes before the call's children are deleted, so the process can still be
        // asked. A finished one was already counted out above and must not be counted twice.
        if (process && !process->isFinished())
            --m_running;
    });
    // Started last, once both handlers that lower the count are in place.
    process->start();
    return call;
}

SlurmRun SlurmClient::runBlocking(SlurmTool tool, const QStringList &arguments, int timeoutMs) const
{
    // Makes no SlurmCall, so it neither emits a signal nor shows in the running count; the calling
    // thread waits for the result.
    return slurmRunOf(
        tool, arguments, ProcessRun::runBlocking(request(tool, arguments, {}, timeoutMs)), timeoutMs);
}
