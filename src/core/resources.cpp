/*
 * Tests fixed places relative to the executable's folder and gives back a cleaned path even when
 * none exists, so callers get no failure signal.
 */
#include "resources.h"

#include <QDir>
#include <QFileInfo>

#ifndef REELWRIGHT_INSTALLED_RESOURCES
#define REELWRIGHT_INSTALLED_RESOURCES "../share/reelwright/resources"
#endif

QString resourceFolderBeside(const QString &executableDir)
{
    const QDir dir(executableDir);
    const QString candidates[] = {
        dir.filePath(QStringLiteral("resources")),
        dir.filePath(QStringLiteral(REELWRIGHT_INSTALLED_RESOURCES)),
        dir.filePath(QStringLiteral("../Resources")),
    };
    for (const QString &candidate : candidates) {
        // A plain file of that name is passed over; cleanPath() turns "/opt/bin/../share" into
        // "/opt/share".
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(candidates[0]);
}
