#pragma once

#include <csignal>

#include <QByteArray>
#include <QFile>
#include <QString>

// Whether the process `pid` has a handler for SIGTERM (Linux: /proc/<pid>/status, SigCgt):
// a test that sends SIGTERM before start-up installed it would kill the program outright.
inline bool catchesSigterm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (SIGTERM - 1)));
        }
    }
    return false;
}
