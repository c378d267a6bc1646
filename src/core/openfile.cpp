#include "openfile.h"

#include <QDir>
#include <QFileInfo>

#include "platform.h"

QString normaliseOpenPath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    if (Platform::isWindows())
        clean.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return clean;
}

OpenRequest openRequestFor(const QString &path)
{
    OpenRequest request;
    request.path = normaliseOpenPath(path);
    // Ask the file system with the path as given: a Windows-style normalised
    // path means nothing to QFileInfo when tests walk that branch on Linux.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        request.method = OpenMethod::Missing;
        return request;
    }
    if (Platform::isMacOS()) {
        request.method = OpenMethod::Command;
        request.program = QStringLiteral("open");
        request.arguments = QStringList{request.path};
    } else if (Platform::isWindows()) {
        request.method = OpenMethod::WindowsShell;
    } else {
        request.method = OpenMethod::DesktopDefault;
    }
    return request;
}

QString openFailureMessage(const QString &givenPath)
{
    return QStringLiteral("could not open ") + givenPath;
}
