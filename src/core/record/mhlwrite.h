#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "record/mhlhistory.h"

// Writing the output folder's ASC MHL history (vocabulary in mhlhistory.h):
// after each clip is done, one new generation records its output, so that
// whoever takes the folder on can verify every output with the standard ASC
// MHL tools. A history another tool began there is continued: its generations
// are never touched, and the chain keeps all it listed.

// Who writes a generation: the <creatorinfo>'s tool and host.
struct MhlCreator
{
    QString toolName = QStringLiteral("Reelwright");
    QString toolVersion{};
    QString hostName{};

    bool operator==(const MhlCreator &other) const
    {
        return toolName == other.toolName && toolVersion == other.toolVersion && hostName == other.hostName;
    }
};

// This program as the creator: "Reelwright", its version (the project's, as
// the build set it) and the machine's host name.
MhlCreator programMhlCreator();

// One output a generation records.
struct MhlOutputRecord
{
    QString path{}; // relative to the output folder, "/" between folders
    qint64 size = 0; // bytes
    QDateTime lastModified{};
    QString xxh64{}; // 16 lower-case hexadecimal digits
    QDateTime hashDate{}; // when the hash was computed
    // Where the output was before it was renamed (as `path`); empty when it wasn't.
    QString previousPath{};

    bool operator==(const MhlOutputRecord &other) const
    {
        return path == other.path && size == other.size && lastModified == other.lastModified
            && xxh64 == other.xxh64 && hashDate == other.hashDate && previousPath == other.previousPath;
    }
};

// What describing an output came to: its record, or why there is none.
struct MhlOutputDescription
{
    std::optional<MhlOutputRecord> record{};
    QString error{};
};

// The record of the output at `filePath` (absolute, or relative to the
// working folder) inside `outputFolder`, with its size and modification time
// read from the file system now and `xxh64` computed at `hashDate`. Fails when
// the file isn't a regular file inside the output folder (its history can
// only record what lies below it).
MhlOutputDescription describeOutput(
    const QString &outputFolder, const QString &filePath, const QString &xxh64, const QDateTime &hashDate);

// Why `record` can't go into a generation as it is (no path, a path that
// leaves the output folder, a character XML can't carry); "" when it can.
QString mhlRecordProblem(const MhlOutputRecord &record);

// The ignore patterns ASC MHL's own tools start a history with: ".DS_Store",
// "ascmhl", "ascmhl/".
QStringList defaultMhlIgnorePatterns();

// The text of one generation: creatorinfo (creation date, host, tool and
// version), processinfo (process "in-place", the ignore patterns) and one
// <hash> per record (path with size and last modification date, xxh64 with
// action "original" and its hash date, the previous path of a renamed
// output). Dates as isoDateTimeWithOffset(). The XML declares UTF-8 and
// escapes what it must: TAB, LF and CR in paths as "&#9;", "&#10;" and
// "&#13;", so that a reader gets the name back as it is; 2-space indents.
QByteArray mhlGenerationText(const MhlCreator &creator, const QDateTime &createdAt,
    const QStringList &ignorePatterns, const std::vector<MhlOutputRecord> &records);

// Which history records an output: the nearest folder holding an "ascmhl"
// folder from the output's own folder up to the output folder (a history
// made below it by somebody else, a card's copied in whole), as the format
// has every file recorded in the nearest history above it; the output folder
// itself when there is none below it. Its `path` is the output's relative to
// `root`.
struct MhlHistoryPlace
{
    QString root{}; // absolute
    QString path{};

    bool operator==(const MhlHistoryPlace &other) const { return root == other.root && path == other.path; }
};

// The place of the output at `relativePath` (relative to `outputFolder`, "/"
// between folders). Looks only at the folders on the way.
MhlHistoryPlace nearestMhlHistory(const QString &outputFolder, const QString &relativePath);

// The text of a chain listing `entries` in their order.
QByteArray mhlChainText(const std::vector<MhlChainEntry> &entries);

// A generation's file name: "0007_<folderName>_2024-06-01_101500Z.mhl", the
// number at least four digits, the time in UTC to the second.
QString mhlGenerationFileName(int number, const QString &folderName, const QDateTime &createdAt);

// What appending a generation came to.
struct MhlAppendResult
{
    QString mhlFile{}; // the new generation's path
    int generation = 0; // its number
    QString error{};

    bool ok() const { return error.isEmpty(); }
};

// Appends one generation recording `records` to the history of `outputFolder`
// (its folder "ascmhl", made when missing), created at `createdAt` by
// `creator`:
// - its number is one past the highest generation there, by file name or by
//   the chain's "sequencenr";
// - its ignore patterns are those of the newest generation there (or
//   defaultMhlIgnorePatterns() for a new history), then the record files'
//   (ingestRecordIgnorePatterns()), each once;
// - the chain lists what it listed, then any generation file it missed (with
//   its C4 id computed now: a generation whose chain write was cut short
//   earlier), then the new one.
// Each file is written atomically and synced: the generation first, then the
// chain. Fails, writing nothing, when the output folder is missing, the chain
// or the newest generation can't be read (a history that can't be read is
// never written over), or a record's path (or previous path) is empty, leaves
// the folder or holds a character XML can't carry (TAB, LF and CR it carries). A generation written before
// its chain failed stays; the next append lists it. Not safe against two appends to the same folder at once.
// Never throws.
MhlAppendResult appendMhlGeneration(const QString &outputFolder, const std::vector<MhlOutputRecord> &records,
    const MhlCreator &creator, const QDateTime &createdAt);

// Lists in the chain of `outputFolder`'s history the generations it misses
// (a program killed between a generation and its chain), with the C4 ids of
// their files now, as appendMhlGeneration() does before its own; nothing when
// it misses none or there is no history. Gives "" or why the chain can't be
// read or written (it is never written over then). Not safe against two
// writers at once. Never throws.
QString completeMhlChain(const QString &outputFolder);
