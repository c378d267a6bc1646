#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "farm/slurmstatus.h"
#include "processrun.h"

// The Slurm programs the farm runs.
enum class SlurmTool {
    Sbatch,
    Squeue,
    Scontrol,
    Scancel,
};

class SlurmClient;

// One run of a Slurm program that a SlurmClient started. It emits finished()
// exactly once (a program that couldn't be started included) and then
// deletes itself (deleteLater()); whoever waits for it holds a QPointer or
// only connects. Deleting it earlier kills the program, and it reports
// nothing; so does every call of a client that is destroyed.
class SlurmCall : public QObject
{
    Q_OBJECT

public:
    SlurmTool tool() const { return m_tool; }

signals:
    void finished(const SlurmRun &run);

private:
    friend class SlurmClient;
    SlurmCall(SlurmTool tool, SlurmClient *client);

    SlurmTool m_tool;
};

// Runs Slurm's programs without blocking: each run is a child process with
// an argument vector (never a shell), a time bound after which it is killed,
// and its standard output and error collected apart (ProcessRun).
//
// The client only moves bytes: every call reports once through its
// SlurmCall::finished with a SlurmRun, and the readers of slurmstatus.h
// (readSubmission(), readQueue(), readJobRecord(), unreachableReason()) tell
// what it means. A program that can't be started reports too, started false,
// which unreachableReason() reads as "Slurm isn't reachable: sbatch: <why>".
//
// Against a controller that is down every client program takes 9 s or more
// before it fails ("Unable to contact slurm controller"), so runs overlap:
// there is no queue, each starts at once.
class SlurmClient : public QObject
{
    Q_OBJECT

public:
    explicit SlurmClient(QObject *parent = nullptr);
    // Kills the runs still going; they report nothing.
    ~SlurmClient() override;

    // The program's name: "sbatch", "squeue", "scontrol", "scancel".
    static QString toolName(SlurmTool tool);

    // The folder holding the programs; empty (the default): found on PATH.
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }
    QString programFolder() const { return m_programFolder; }

    // The programs' environment (SLURM_CONF names the cluster's configuration).
    // Default: this process's environment.
    void setEnvironment(const QProcessEnvironment &environment) { m_environment = environment; }
    QProcessEnvironment environment() const { return m_environment; }

    // How long one run may take before it is killed, in milliseconds (default
    // 30000): a controller that is down holds squeue ~18 s before it fails.
    // Applies to the runs that start after the call.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }

    // The most a run may write on its standard output, and again on its
    // standard error; past it the run is killed and reports with stopReason
    // set. squeue over a whole busy cluster writes a few MiB at most.
    static constexpr int maxOutputBytes = 16 * 1024 * 1024;

    // Starts `tool` with `arguments` in `workingFolder` (empty: this process's
    // current folder). sbatch takes its working folder for the job's unless
    // told otherwise, so a submission names the spool folder. Returns the
    // call, a child of this client, whose finished() reports it. Never reports
    // before returning: the process starts from the event loop.
    SlurmCall *call(SlurmTool tool, const QStringList &arguments, const QString &workingFolder = {});

    // Runs `tool` as call() does, but blocking this thread until it ends, at
    // most `timeoutMs` (then it is killed). For the way out, when the program
    // is about to end and no event loop runs on.
    SlurmRun runBlocking(SlurmTool tool, const QStringList &arguments, int timeoutMs) const;

    // Runs going now.
    int running() const { return m_running; }

private:
    ProcessRequest request(
        SlurmTool tool, const QStringList &arguments, const QString &workingFolder, int timeoutMs) const;

    QString m_programFolder{};
    QProcessEnvironment m_environment;
    int m_timeoutMs = 30000;
    int m_running = 0;
};

// The run as the readers of slurmstatus.h take it, from the process's: the
// stop said in words ("squeue gave no answer within 30 s and was stopped").
SlurmRun slurmRunOf(
    SlurmTool tool, const QStringList &arguments, const ProcessOutcome &outcome, int timeoutMs);

Q_DECLARE_METATYPE(SlurmRun)
