#pragma once

#include <QByteArray>
#include <QString>

// Paths as text: joining, taking apart, and showing the system's bytes.
//
// Vocabulary: a file name is the last component of a path; its extension is the
// part from its last dot on, where a dot at the very start of the name begins no
// extension (".mxf" has none, "Clip0042.MXF" has ".MXF"); its base name is the
// file name without the extension.

// `folder` and `name` joined with the path separator of the system `systemName`
// names: "\\" for "Windows", "/" for every other. Paths stored in the
// preferences are handed to the user and to FFmpeg as they are, so they carry
// the system's own separator.
QString joinPathFor(const QString &systemName, const QString &folder, const QString &name);
// The same for the running system (Platform::systemName()).
QString joinPath(const QString &folder, const QString &name);

// The last component of `path`; on Windows a backslash separates components too.
QString fileNameOf(const QString &path);

// The extension of `path`'s file name with its dot, as written (".MXF"), or an
// empty text when the name has none.
QString fileExtension(const QString &path);

// `path`'s file name without its extension: "/w/Interview 01.MXF" gives
// "Interview 01", "/w/.mxf" gives ".mxf".
QString fileBaseName(const QString &path);

// True when `path` names a folder that exists (or a link to one); false for an
// empty path, which QFileInfo would take for the working folder.
bool isFolder(const QString &path);

// True when `a` sorts before `b` comparing Unicode code points, not UTF-16 units:
// U+1F600 comes after U+FFFD here, although its first unit (0xD83D) is smaller.
bool codePointLess(const QString &a, const QString &b);

// `nativePath` (a path as the system's bytes) as text: each run of valid UTF-8 as
// its characters, every other byte, control characters and DEL as "\xHH" (two
// upper-case hexadecimal digits), and a backslash as "\\", so that the text
// tells the bytes back: "/w/Clip\xE9.mxf" for the Latin-1 name "Clip<E9>.mxf".
QString escapedPath(const QByteArray &nativePath);
