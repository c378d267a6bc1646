#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// How an outside tool's run ended, its two outputs kept apart.
struct Finished
{
    bool ended = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a tool to its end (dpkg-deb, the validators, mkmanual, pdftotext); the
// bound only keeps a hung tool from hanging the suite.
inline Finished runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Finished result;
    result.ended = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
