#include "platform.h"

#include <QDir>
#include <QFileDevice>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

QString &overriddenName()
{
    static QString name;
    return name;
}

QString &overriddenTemporaryFolder()
{
    static QString folder;
    return folder;
}

QString &overriddenApplicationsFolder()
{
    static QString folder;
    return folder;
}

QString nativeSystemName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#else
    return QStringLiteral("Linux");
#endif
}

} // namespace

namespace Platform {

QString systemName()
{
    const QString &name = overriddenName();
    return name.isEmpty() ? nativeSystemName() : name;
}

void setSystemNameForTesting(const QString &name)
{
    overriddenName() = name;
}

bool isWindows()
{
    return systemName() == QLatin1String("Windows");
}

bool isMacOS()
{
    return systemName().toLower().contains(QLatin1String("dar"));
}

QByteArray lineEnd()
{
    return isWindows() ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

} // namespace Platform

namespace Platform {

QString temporaryFolder()
{
    const QString &folder = overriddenTemporaryFolder();
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

void setTemporaryFolderForTesting(const QString &folder)
{
    overriddenTemporaryFolder() = folder;
}

QString applicationsFolder()
{
    const QString &folder = overriddenApplicationsFolder();
    return folder.isEmpty() ? QStringLiteral("/Applications") : folder;
}

void setApplicationsFolderForTesting(const QString &folder)
{
    overriddenApplicationsFolder() = folder;
}

bool syncToStorage(QFileDevice &file)
{
    if (!file.isOpen() || !file.flush())
        return false;
    const int handle = file.handle();
    if (handle < 0)
        return false;
#if defined(Q_OS_WIN)
    return _commit(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

} // namespace Platform
