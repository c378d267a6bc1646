#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// Clip collection: turning dropped or picked folders and files into the sorted
// list of clip paths that carry a wanted extension.
//
// Vocabulary: a file name is the last component of a path; its extension is the
// part from its last dot on, where a dot at the very start of the name begins no
// extension (".mxf" has none, "Clip0042.MXF" has ".MXF"); its base name is the
// file name without the extension.

// What a collection found: the clip paths in code-point order, and the folder the
// first entry decided (the entry itself when it is a folder, else its folder).
struct CollectedFiles
{
    QStringList paths{};
    QString folder{};

    bool operator==(const CollectedFiles &other) const
    {
        return paths == other.paths && folder == other.folder;
    }
};

// The last component of `path`; on Windows a backslash separates components too.
QString fileNameOf(const QString &path);

// The extension of `path`'s file name with its dot, as written (".MXF"), or an
// empty text when the name has none.
QString fileExtension(const QString &path);

// `path`'s file name without its extension: "/w/Interview 01.MXF" gives
// "Interview 01", "/w/.mxf" gives ".mxf".
QString fileBaseName(const QString &path);

// True when `a` sorts before `b` comparing Unicode code points, not UTF-16 units:
// U+1F600 comes after U+FFFD here, although its first unit (0xD83D) is smaller.
bool codePointLess(const QString &a, const QString &b);

// Collects clip paths from `namelist` (folders and files).
//
// Nothing when the list or its first entry is empty, or when the first entry is
// neither an existing folder nor an existing file, whatever the later entries
// are. Folders are listed recursively when `sourceSub` is true, else their own
// files only; hidden files count, FIFOs and devices don't, symbolic links to folders
// are not followed.
// Any other entry is taken as a file path. A path is taken when its extension,
// lower-cased, equals one of `extlist` exactly and its file name doesn't begin
// with "._" (macOS resource forks). Each path appears once; the list is sorted by
// code point. Nothing, too, when no path was taken.
std::optional<CollectedFiles> getfiles(
    const QStringList &namelist, bool sourceSub, const QStringList &extlist = {QStringLiteral(".mxf")});
