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

namespace {

// The system asks the program to end: the main window closes as File > Quit
// closes it, saving the settings, but never waits on a box (whoever asked
// waits for the program to end, and nobody may be there to close one); then
// whatever else is open closes too.
void closeForTheSystem()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        auto *window = qobject_cast<Mywindow *>(widget);
        if (window && window->isVisible())
            window->closeForSystem();
    }
    QApplication::closeAllWindows();
}

} // namespace

int runReelwright(int &argc, char **argv)
{
    const BuildSettings settings;
    AppContext context(argc, argv, settings);
    quitOnTerminationSignals(&closeForTheSystem);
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
    // Gone within 10 s of the close whatever still runs (a hash, a read held
    // up by a share that hangs, the farm's jobs being cancelled).
    window.closing = [] { exitWithin(10 * 1000, 0); };
    window.show();
    return QApplication::exec();
}
