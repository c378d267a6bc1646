#include "killpoint.h"

#include <cstdlib>

#include <QByteArray>

void killPoint(const char *name)
{
    static const QByteArray wanted = qgetenv("REELWRIGHT_KILL_AT");
    if (!wanted.isEmpty() && wanted == name) {
        // 137: what a shell reports for a process ended by SIGKILL.
        std::_Exit(137);
    }
}
