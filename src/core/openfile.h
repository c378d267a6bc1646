#pragma once

#include <QString>
#include <QStringList>

// How the program hands a file or folder to the system's default application.
//
// Vocabulary: the "given path" is what the caller passed in and what a failure
// message names; the "normalised path" is what goes to the system.

// The way a path is handed to the system.
enum class OpenMethod {
    // Run `program` with `arguments` and wait for it; its exit status means nothing (macOS "open").
    Command,
    // The Windows shell's default action, as a double click in Explorer.
    WindowsShell,
    // The desktop's default application for the file's type (Linux and other systems).
    DesktopDefault,
    // Nothing to hand over: the path names nothing on disk.
    Missing,
};

// What opening a path comes to, decided before anything runs.
struct OpenRequest
{
    OpenMethod method = OpenMethod::Missing;
    QString path{}; // normalised
    QString program{}; // Command only
    QStringList arguments{}; // Command only

    bool operator==(const OpenRequest &other) const
    {
        return method == other.method && path == other.path && program == other.program
            && arguments == other.arguments;
    }
};

// Redundant separators and "." / ".." collapse (QDir::cleanPath); on Windows
// forward slashes then become backslashes.
QString normaliseOpenPath(const QString &path);

// Decides how `path` opens on the system Platform::systemName() names.
//
// A path that names nothing on disk gives OpenMethod::Missing on every system,
// so a missing file is reported the same everywhere instead of reaching a
// viewer that fails quietly ("open" on macOS exits 1 and shows nothing).
OpenRequest openRequestFor(const QString &path);

// The message for a path that could not be opened: "could not open " followed
// by the path exactly as given.
QString openFailureMessage(const QString &givenPath);
