#include "platform.h"

namespace {

QString &overriddenName()
{
    static QString name;
    return name;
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
