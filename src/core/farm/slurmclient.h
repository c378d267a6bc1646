#pragma once

#include <unordered_map>

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "farm/slurmstatus.h"

// The Slurm programs the farm runs.
enum class SlurmTool {
    Sbatch,
    Squeue,
    Scontrol,
    Scancel,
};

// Runs Slurm's programs without blocking: each run is a child QProcess with
// an argument vector (never a shell), a time bound after which it is killed,
// and its standard output and error collected apart.
//
// The client only moves bytes: every run reports once through finished() with
// a SlurmRun, and the readers of slurmstatus.h (readSubmission(),
// readQueue(), readJobRecord(), unreachableReason()) tell what it means. A
// program that can't be started reports too, started false, which
// unreachableReason() reads as "Slurm isn't reachable: sbatch: <why>".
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
    // told otherwise, so a submission names the spool folder. Returns the id
    // finished() will carry (ids count up from 1). Never reports before
    // returning: the process starts from the event loop.
    int run(SlurmTool tool, const QStringList &arguments, const QString &workingFolder = {});

    // Runs going now.
    int running() const { return static_cast<int>(m_runs.size()); }

signals:
    // Run `request` has ended, or its program couldn't be started. Emitted
    // exactly once per run.
    void finished(int request, const SlurmRun &run);

private:
    struct Run
    {
        int id = 0;
        SlurmRun run{};
        QString workingFolder{};
    };

    void start(QProcess *process);
    void readOutput(QProcess *process);
    void processFinished(QProcess *process, int exitCode, QProcess::ExitStatus status);
    void processError(QProcess *process, QProcess::ProcessError error);
    void processTimedOut(QProcess *process, int timeoutMs);
    void endRun(QProcess *process);

    std::unordered_map<QProcess *, Run> m_runs;
    QString m_programFolder{};
    QProcessEnvironment m_environment;
    int m_timeoutMs = 30000;
    int m_nextId = 1;
};

Q_DECLARE_METATYPE(SlurmRun)
