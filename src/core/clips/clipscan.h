#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "paths.h"

// Clip collection: turning dropped or picked folders and files into the sorted
// list of clip paths that carry a wanted extension.
//
// The words for paths (file name, extension, base name) are paths.h's.

// What a collection found: the clip paths in code-point order, and the folder the
// first entry decided (the entry itself when it is a folder, else its folder).
struct CollectedFiles
{
    QStringList paths{};
    QString folder{};
    // Clip files whose paths aren't valid text (a name in Latin-1 from an older
    // share, on a system that names files in UTF-8), as the system's bytes, in
    // byte order. Qt has no name for such a file, so it can't be opened: it can
    // only be shown, in escapedPath()'s form, and the user asked to rename it.
    QByteArrayList unreadable{};

    bool operator==(const CollectedFiles &other) const
    {
        return paths == other.paths && folder == other.folder && unreadable == other.unreadable;
    }
};

// Collects clip paths from `namelist` (folders and files).
//
// Nothing when the list or its first entry is empty, or when the first entry is
// neither an existing folder nor an existing file, whatever the later entries
// are. Folders are listed recursively when `sourceSub` is true, else their own
// files only; hidden files and folders count, links to folders are not followed.
// Any other entry is taken as a file path. A path is taken when its extension,
// lower-cased, equals one of `extlist` exactly, its file name doesn't begin with
// "._" (macOS resource forks), and it names a regular file or a link to one: a
// FIFO or a device would hold FFprobe until it is stopped, and a dangling link
// or a link loop names nothing. (A path that names nothing at all, not even a
// link, is taken as given; its probe tells what became of it.) This one rule
// holds for listed folders and dropped files alike.
// Each path appears once; the list is sorted by code point. Files whose paths
// aren't valid text go to `unreadable` instead. Nothing, too, when nothing was taken.
std::optional<CollectedFiles> getfiles(
    const QStringList &namelist, bool sourceSub, const QStringList &extlist = {QStringLiteral(".mxf")});

// getfiles() on the local files and folders of a drop, in the order given; URLs
// that name no local file are passed over. A URL holds a file's path as the
// system's bytes, so a dropped file whose name isn't valid text still arrives,
// in `unreadable`.
std::optional<CollectedFiles> getDroppedFiles(
    const QList<QUrl> &urls, bool sourceSub, const QStringList &extlist = {QStringLiteral(".mxf")});
