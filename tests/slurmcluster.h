#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A private one-node Slurm cluster for a test, run by the project's own
// scripts/slurm-cluster.sh in a short scratch folder (socket paths below it
// must fit 108 bytes): started in initTestCase, stopped in cleanupTestCase.
class PrivateCluster
{
public:
    // Why the cluster can't run here ("" when it can): a Slurm or munge
    // program missing.
    static QString missingPrograms()
    {
        const QStringList searched = QProcessEnvironment::systemEnvironment()
                                         .value(QStringLiteral("PATH"))
                                         .split(QLatin1Char(':'), Qt::SkipEmptyParts)
            + QStringList{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
        QStringList missing;
        for (const char *program :
            {"sbatch", "squeue", "scontrol", "scancel", "sinfo", "slurmctld", "slurmd", "munged", "mungekey"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program), searched).isEmpty())
                missing.append(QString::fromLatin1(program));
        if (missing.isEmpty())
            return {};
        return QStringLiteral(
            "Slurm isn't installed here (no %1); scripts/install-deps.sh installs slurmctld, "
            "slurmd, slurm-client and munge")
            .arg(missing.join(QStringLiteral(", ")));
    }

    // Starts (or finds up) the cluster in `folder`, which must not exist or
    // be one the script made. Its client environment: environment(). The
    // script's complaint when it didn't start.
    // With `nodes`, that many nodes of `cpus` CPUs each, every one its own
    // host name, address and CPUs (node1, node2, ...).
    QString start(const QString &folder, int nodes = 0, int cpus = 1)
    {
        m_folder = folder;
        QStringList arguments{QStringLiteral(REELWRIGHT_SOURCE_DIR "/scripts/slurm-cluster.sh"),
            QStringLiteral("start"), folder};
        if (nodes > 0)
            arguments << QString::number(nodes) << QString::number(cpus);
        QProcess script;
        script.start(QStringLiteral("bash"), arguments);
        if (!script.waitForFinished(120000) || script.exitCode() != 0)
            return QString::fromLocal8Bit(script.readAllStandardError());
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const QByteArray &line : script.readAllStandardOutput().split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0)
                m_environment.insert(
                    QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return m_environment.contains(QStringLiteral("SLURM_CONF")) ? QString()
                                                                    : QStringLiteral("no SLURM_CONF");
    }

    // Stops it: its jobs cancelled, its daemons and what is left of them ended.
    bool stop()
    {
        if (m_folder.isEmpty())
            return true;
        QProcess script;
        script.start(QStringLiteral("bash"),
            {QStringLiteral(REELWRIGHT_SOURCE_DIR "/scripts/slurm-cluster.sh"), QStringLiteral("stop"),
                m_folder});
        return script.waitForFinished(120000) && script.exitCode() == 0;
    }

    // A node of a cluster of several dies (its slurmd, its step daemons and
    // its jobs' processes killed), or comes back.
    bool killNode(const QString &node) const { return nodeCommand(QStringLiteral("kill-node"), node); }
    bool startNode(const QString &node) const { return nodeCommand(QStringLiteral("start-node"), node); }
    // The nodes of a cluster of several (empty for one node).
    QStringList nodes() const
    {
        return m_environment.value(QStringLiteral("SLURM_CLUSTER_NODES"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    QProcessEnvironment environment() const { return m_environment; }
    QString conf() const { return m_environment.value(QStringLiteral("SLURM_CONF")); }
    // The partition every node is in (the cluster's default).
    QString partition() const
    {
        return m_environment.value(QStringLiteral("SLURM_CLUSTER_PARTITION"), QStringLiteral("debug"));
    }
    // Sets the partition DOWN (jobs are taken and wait, "PartitionDown") or UP again.
    bool setPartitionUp(bool up) const
    {
        return succeeds(QStringLiteral("scontrol"),
            {QStringLiteral("update"), QStringLiteral("partitionname=") + partition(),
                up ? QStringLiteral("state=up") : QStringLiteral("state=down")});
    }
    // The controller's process id (0 when it doesn't run): a test stops it
    // (SIGSTOP) to have the cluster not answer while its jobs run on.
    qint64 controllerPid() const
    {
        QFile file(m_folder + QStringLiteral("/run/slurmctld.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toLongLong();
    }

    // Runs a Slurm client program against the cluster to its end; its
    // standard output, or nothing when it failed.
    QByteArray run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        if (!runToEnd(process, program, arguments))
            return {};
        return process.readAllStandardOutput();
    }

    // Whether a Slurm client program succeeded (scancel, for one, says nothing when it does).
    bool succeeds(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        return runToEnd(process, program, arguments);
    }

private:
    bool nodeCommand(const QString &command, const QString &node) const
    {
        QProcess script;
        script.start(QStringLiteral("bash"),
            {QStringLiteral(REELWRIGHT_SOURCE_DIR "/scripts/slurm-cluster.sh"), command, m_folder, node});
        return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit
            && script.exitCode() == 0;
    }

    bool runToEnd(QProcess &process, const QString &program, const QStringList &arguments) const
    {
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_folder;
    QProcessEnvironment m_environment;
};
