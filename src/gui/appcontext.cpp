/*
 * Sets up the start-up object, with a QApplication of its own or around one that already runs, and
 * turns resource names into paths.
 */
#include "appcontext.h"

#include <utility>

#include <QApplication>
#include <QDir>

#include "resources.h"

// The QApplication must be made first, since applicationDirPath() needs it; members are
// initialised in the order the class declares them, so m_ownedApp has to stay ahead of
// m_resourceFolder there.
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
    return resourceFolderBeside(executableDir);
}
