#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>

#include "appcontext.h"
#include "quitonsignal.h"
#include "theme.h"
#include "trace.h"
#include "windowInit.h"

int runReelwright(int &argc, char **argv)
{
    const BuildSettings settings;
    AppContext context(argc, argv, settings);
    quitOnTerminationSignals();
    return startReelwright(context);
}

bool applyTheme(const AppContext &context)
{
    const QString path
        = QDir(context.resource(QStringLiteral("themes"))).filePath(QStringLiteral("dark.json"));
    QFile file(path);
    std::optional<Theme> theme;
    if (file.open(QIODevice::ReadOnly))
        theme = parseTheme(file.readAll());
    QStyle *style = theme ? QStyleFactory::create(theme->style) : nullptr;
    if (!style) {
        trace("failed to import resources.themes.dark");
        return false;
    }
    QApplication::setStyle(style);
    QApplication::setPalette(theme->palette);
    return true;
}

bool applyStyleSheet(const AppContext &context)
{
    QFile file(context.resource(QStringLiteral("style.css")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString sheet = QString::fromUtf8(file.readAll());
    if (sheet.isEmpty())
        return false;
    qApp->setStyleSheet(sheet);
    return true;
}

int startReelwright(AppContext &context)
{
    applyTheme(context);
    applyStyleSheet(context);
    Mywindow window(context);
    window.show();
    return QApplication::exec();
}
