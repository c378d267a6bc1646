#pragma once

#include <QString>

// The resource folder of a program living in `executableDir`: the first
// existing one of "resources" beside it (build tree, Windows), then the
// installed tree's folder relative to it (REELWRIGHT_INSTALLED_RESOURCES,
// "../share/reelwright/resources"), then "../Resources" (macOS bundle). When
// none exists, the one beside the executable. The window and the watch
// service find their style sheet, font and manual there.
QString resourceFolderBeside(const QString &executableDir);
