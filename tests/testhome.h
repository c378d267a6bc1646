#pragma once

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include "settings/prefs.h"

// Points HOME at `home` and turns on QStandardPaths' test mode, which puts the
// data folder under `home`/.qttest: a test never touches the user's real
// settings. True when the data folder now lies below `home`.
inline bool isolateDataFolder(const QString &home)
{
    qputenv("HOME", QFile::encodeName(home));
    QStandardPaths::setTestModeEnabled(true);
    return Prefs::locateDataFolder().startsWith(home);
}
