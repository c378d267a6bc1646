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
// With `environment` set the program gets that one instead of the test's.
inline Finished runTool(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment())
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished result;
    result.ended = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
