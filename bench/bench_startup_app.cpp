// The real start-up (context, theme, style sheet, Mywindow with its
// preferences and presets, shown), timed to the first exposed window.
#include <QApplication>

#include "appcontext.h"
#include "firstshown.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    AppContext context(argc, argv, BuildSettings{}, QStringLiteral(REELWRIGHT_RESOURCE_DIR));
    FirstShown shown;
    context.app()->installEventFilter(&shown);
    return startReelwright(context);
}
