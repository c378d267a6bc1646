#include "appcontext.h"

#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#ifndef REELWRIGHT_INSTALLED_RESOURCES
#define REELWRIGHT_INSTALLED_RESOURCES "../share/reelwright/resources"
#endif

AppContext::AppContext(int &argc, char **argv, BuildSettings settings, QString resourceFolder)
    : m_ownedApp(std::make_unique<QApplication>(argc, argv))
    , m_settings(std::move(settings))
    , m_resourceFolder(resourceFolder.isEmpty() ? findResourceFolder(QCoreApplication::applicationDirPath())
                                                : std::move(resourceFolder))
{
    QCoreApplication::setApplicationName(m_settings.app_name);
    QCoreApplication::setOrganizationName(m_settings.author);
    QCoreApplication::setApplicationVersion(m_settings.version);
}

AppContext::AppContext(QString resourceFolder, BuildSettings settings)
    : m_settings(std::move(settings))
    , m_resourceFolder(std::move(resourceFolder))
{
}

AppContext::~AppContext() = default;

QApplication *AppContext::app() const
{
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

QString AppContext::resource(const QString &name) const
{
    return QDir(m_resourceFolder).filePath(name);
}

QString AppContext::findResourceFolder(const QString &executableDir)
{
    const QDir dir(executableDir);
    const QString candidates[] = {
        dir.filePath(QStringLiteral("resources")),
        dir.filePath(QStringLiteral(REELWRIGHT_INSTALLED_RESOURCES)),
        dir.filePath(QStringLiteral("../Resources")),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(candidates[0]);
}
