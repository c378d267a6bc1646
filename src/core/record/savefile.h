#pragma once

#include <QByteArray>
#include <QString>

#include "settings/jsonfile.h"

// Writes `bytes` as the whole content of the file at `path`, atomically: the
// bytes go to a file beside it, are synced to storage and only then take the
// file's name, so a crash or a full disk leaves the previous file whole (or
// none, when there was none). Fails with "cannot write <path>: <why>". The
// folder must exist. Never throws.
WriteResult saveFileAtomically(const QString &path, const QByteArray &bytes);
