#pragma once

#include <QString>

class QFileDevice;

// The one place that knows which operating system we run on. Every branch that
// differs between Windows, macOS and the rest asks here, and tests set the name
// to walk the Windows and macOS branches on any machine.
//
// Vocabulary: the system name is what Python's platform.system() would print on
// that machine: "Windows", "Darwin", "Linux".
namespace Platform {

// The running system's name, or the one a test has set.
QString systemName();

// Makes systemName() answer `name` until reset with an empty name.
void setSystemNameForTesting(const QString &name);

// "Windows", exactly.
bool isWindows();

// A name containing "dar" in lower case ("Darwin").
bool isMacOS();

// The line end that files written for the user carry: CR LF on Windows, LF elsewhere.
QByteArray lineEnd();

// The system's temporary folder (QDir::tempPath()), or the one a test has set.
QString temporaryFolder();
// Makes temporaryFolder() answer `folder` until reset with an empty text.
void setTemporaryFolderForTesting(const QString &folder);

// The folder macOS keeps programs in, "/Applications", or the one a test has set.
QString applicationsFolder();
// Makes applicationsFolder() answer `folder` until reset with an empty text.
void setApplicationsFolderForTesting(const QString &folder);

// Forces what `file` has written so far to the storage device (fsync on POSIX
// systems, _commit on Windows), after flushing Qt's own buffer. False when the
// file isn't open or the system refused.
bool syncToStorage(QFileDevice &file);

} // namespace Platform
