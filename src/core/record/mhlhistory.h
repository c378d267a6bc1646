#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include "record/filehash.h"

// Reading ASC MHL histories: the hash lists a copy tool leaves beside the
// files it copied, and the one the program keeps in its output folder.
//
// Vocabulary:
// - history: the folder "ascmhl" inside a folder, its root; it describes the
//   files in and below the root. Histories nest: a card's history can lie
//   below a day's.
// - generation: one hash list file of a history, "ascmhl/NNNN_<root folder
//   name>_<YYYY-MM-DD_HHMMSS>Z.mhl", numbered from 0001 (more digits past
//   9999), each written once and never changed after.
// - record: one <hash> element of a generation: a file's path relative to the
//   root ("/" between folders), its size and dates, and one or more hashes,
//   each with an action ("original", "verified", "failed"). A record may name
//   the path the file had before (`previousPath`) when it was renamed.
// - chain: "ascmhl/ascmhl_chain.xml", listing every generation with the C4 id
//   of its file, so that a changed generation shows.
//
// Everything read here is outside input: a file over maxMhlFileBytes, nested
// deeper than maxMhlDepth elements, declaring a document type (where entities
// live; none is ever expanded) or naming a path outside its folder ("..",
// "/etc/passwd", "C:/") is refused whole, with the reason.

inline const QLatin1String mhlFolderName("ascmhl");
inline const QLatin1String mhlChainFileName("ascmhl_chain.xml");
inline const QLatin1String mhlNamespace("urn:ASC:MHL:v2.0");
inline const QLatin1String mhlChainNamespace("urn:ASC:MHL:DIRECTORY:v2.0");

// The largest hash list or chain file read. A generation records about 400
// bytes per file, so this holds a card of well over 100,000 files.
inline constexpr qint64 maxMhlFileBytes = 64 * 1024 * 1024;
// How deep elements may nest, the root counting 1. The format itself needs 5
// (hashlist, hashes, hash, path); the rest is room for tools' metadata.
inline constexpr int maxMhlDepth = 64;

// One hash of a record, as written: the element name ("xxh64", "md5"), the
// text and the attributes.
struct MhlHash
{
    QString format{};
    QString text{};
    QString action{};
    QString hashDate{};

    bool operator==(const MhlHash &other) const
    {
        return format == other.format && text == other.text && action == other.action
            && hashDate == other.hashDate;
    }
    bool operator!=(const MhlHash &other) const { return !(*this == other); }
};

// One file a generation records.
struct MhlFileRecord
{
    QString path{}; // relative to the history's root, "/" between folders, no "./"
    QString previousPath{}; // where the file was before a rename; empty when not renamed
    qint64 size = -1; // bytes; -1 when the record gives none
    QString creationDate{};
    QString lastModificationDate{};
    std::vector<MhlHash> hashes{};

    bool operator==(const MhlFileRecord &other) const
    {
        return path == other.path && previousPath == other.previousPath && size == other.size
            && creationDate == other.creationDate && lastModificationDate == other.lastModificationDate
            && hashes == other.hashes;
    }
    bool operator!=(const MhlFileRecord &other) const { return !(*this == other); }
};

// What one generation says, as far as the program needs it: who wrote it, its
// ignore patterns and its file records (folder records are left out).
struct MhlHashList
{
    QString creationDate{};
    QString hostName{};
    QString toolName{};
    QString toolVersion{};
    QString process{}; // "in-place", "transfer", "flatten"
    QStringList ignorePatterns{};
    std::vector<MhlFileRecord> files{};

    bool operator==(const MhlHashList &other) const
    {
        return creationDate == other.creationDate && hostName == other.hostName && toolName == other.toolName
            && toolVersion == other.toolVersion && process == other.process
            && ignorePatterns == other.ignorePatterns && files == other.files;
    }
    bool operator!=(const MhlHashList &other) const { return !(*this == other); }
};

// What reading a generation came to: its content, or why there is none.
struct ParsedMhl
{
    std::optional<MhlHashList> value{};
    QString error{};
};

// Parses the bytes of one generation. Unknown elements (and elements of other
// namespaces) are skipped, hashes in any of the formats of filehash.h are kept, folder
// hashes and references are only checked for their paths. A document without
// the namespace is read as if it had it. Fails on anything that isn't
// well-formed XML with a <hashlist> root, on a document type declaration, on
// nesting deeper than maxMhlDepth and on a path outside the root; the reason
// names the line. Never throws.
ParsedMhl parseMhl(const QByteArray &bytes);

// Reads the generation at `path` with parseMhl(), after checking it's a
// regular file of at most maxMhlFileBytes. Reasons name the path.
ParsedMhl readMhlFile(const QString &path);

// One generation the chain lists.
struct MhlChainEntry
{
    int sequence = 0; // the "sequencenr" attribute; 0 when missing
    QString fileName{}; // the generation's file name inside "ascmhl"
    QString format = QStringLiteral("c4");
    QString hash{}; // the hash of the generation's file in `format`

    bool operator==(const MhlChainEntry &other) const
    {
        return sequence == other.sequence && fileName == other.fileName && format == other.format
            && hash == other.hash;
    }
    bool operator!=(const MhlChainEntry &other) const { return !(*this == other); }
};

// What reading a chain came to: its entries in the file's order, or why there are none.
struct ParsedMhlChain
{
    std::optional<std::vector<MhlChainEntry>> value{};
    QString error{};
};

// Parses the bytes of a chain file, with the same limits as parseMhl(). A
// generation's file name must be a plain name (no folder, not "." or "..").
ParsedMhlChain parseMhlChain(const QByteArray &bytes);

// Reads the chain file at `path` with parseMhlChain(), after the same checks
// as readMhlFile().
ParsedMhlChain readMhlChainFile(const QString &path);

// A generation's number from its file name: "0012_Card_2024-06-01_101500Z.mhl"
// and "0012.mhl" give 12. Nothing for any other name (fewer than four digits,
// more than nine, another extension, a macOS "._" companion file).
std::optional<int> mhlGenerationNumber(const QString &fileName);

// A generation file found in a history.
struct MhlGenerationFile
{
    int number = 0;
    QString fileName{};

    bool operator==(const MhlGenerationFile &other) const
    {
        return number == other.number && fileName == other.fileName;
    }
};

// The generation files in `root`/ascmhl (regular files only; not in
// subfolders), lowest number first. Empty when there is no such folder.
std::vector<MhlGenerationFile> listMhlGenerations(const QString &root);

// Where a clip was found recorded.
struct MhlFound
{
    MhlFileRecord record{};
    QString historyRoot{}; // absolute
    // The generation's file, relative to the watch folder ("Day1/ascmhl/0002_Day1_...Z.mhl")
    QString mhlFile{};
    int generation = 0;

    bool operator==(const MhlFound &other) const
    {
        return record == other.record && historyRoot == other.historyRoot && mhlFile == other.mhlFile
            && generation == other.generation;
    }
};

// What looking a clip up came to: where it is recorded, nowhere, or why the
// histories on the way couldn't be read.
struct MhlLookup
{
    std::optional<MhlFound> found{};
    QString error{};
    // A generation on the way whose file no longer has the C4 id (or other
    // hash) its chain lists for it: changed after it was written. Shown as
    // MhlFound::mhlFile is; empty when every generation read matched.
    QString modifiedMhlFile{};

    bool operator==(const MhlLookup &other) const
    {
        return found == other.found && error == other.error && modifiedMhlFile == other.modifiedMhlFile;
    }
};

// Finds the record of the file at `clipPath` in the histories of its folder
// and each folder above it up to and including `watchFolder` (only its own
// folder when it doesn't lie below the watch folder). The nearest history that
// records the file wins; within it the newest generation that holds a hash for
// it. A newer record that only renames the file (no hash, `previousPath` set)
// is followed back to the older record under its previous path. A generation
// that can't be read on the way stops the search with the reason: a record
// newer than the one found could be in it. Reads only the histories' files;
// never the clip.
MhlLookup findInHashLists(const QString &clipPath, const QString &watchFolder);

// The folders whose histories findInHashLists() looks in for the clip at
// `clipPath`, nearest first: its own folder and each above it up to the watch
// folder. Names only; looks at no file.
QStringList historyFoldersOf(const QString &clipPath, const QString &watchFolder);

// What a glance at one folder's history shows: enough to notice that a copy
// tool has begun it or added a generation (the folder "ascmhl" changes when a
// file is added to it; the chain is rewritten after every generation), or is
// still writing its newest one (a tool that writes no chain).
struct MhlHistoryLook
{
    bool present = false; // "ascmhl" is a folder
    qint64 folderModifiedMs = -1; // since the epoch; -1 when not there
    qint64 chainModifiedMs = -1;
    qint64 chainSize = -1;
    QString newestGeneration{}; // its file name; empty when there is none
    qint64 newestModifiedMs = -1;
    qint64 newestSize = -1;

    bool operator==(const MhlHistoryLook &other) const
    {
        return present == other.present && folderModifiedMs == other.folderModifiedMs
            && chainModifiedMs == other.chainModifiedMs && chainSize == other.chainSize
            && newestGeneration == other.newestGeneration && newestModifiedMs == other.newestModifiedMs
            && newestSize == other.newestSize;
    }
    bool operator!=(const MhlHistoryLook &other) const { return !(*this == other); }
};

// The glance at the history of `folder`: its folder listed, file metadata
// looked at, no file read.
MhlHistoryLook lookAtMhlHistory(const QString &folder);

// How a clip compares with its hash lists.
enum class HashListVerdict {
    NotRecorded, // no history records it
    Matched, // every format both sides have is equal
    Differs, // a format both sides have differs
    Unchecked, // recorded, but in no format computed
    Unreadable, // a history on the way can't be read
};

// The comparison, with the texts for the record and for a failure.
struct HashListCheck
{
    HashListVerdict verdict = HashListVerdict::NotRecorded;
    QString format{}; // the format compared (the first that differs, for Differs)
    QString mhlFile{}; // as in MhlFound
    // For the editorial record: "matched xxh64 in <file>", "not in a hash
    // list", "differs", "recorded in <file> in no format read (md4)", "unreadable".
    QString summary{};
    // Why the clip fails; empty unless Differs or Unreadable.
    QString failure{};

    bool failed() const { return !failure.isEmpty(); }
    bool operator==(const HashListCheck &other) const
    {
        return verdict == other.verdict && format == other.format && mhlFile == other.mhlFile
            && summary == other.summary && failure == other.failure;
    }
};

// The one format worth computing to check a clip against `record`: xxh64 when
// the record carries it (the render computes it anyway), otherwise the fastest
// other one it carries (xxh3, xxh128, md5, sha1, c4, sha256 in that order).
// Empty when it carries none of them.
std::vector<HashFormat> hashFormatsToCheck(const MhlFileRecord &record);

// Compares the hashes computed from the clip's bytes with what `lookup` found.
// Every format both sides carry is compared, xxh64 first (hexadecimal digits
// without case, C4 ids exactly). A mismatch fails the clip with "the clip
// differs from its hash list (<mhl file>): <format> <expected> recorded, <got>
// read"; a recorded hash whose action is "failed" (the copy tool found the
// file changed) with "the clip differs from its hash list (<mhl file>): its
// <format> check failed there"; an unreadable history with "cannot check the
// clip against its hash list: <reason>"; a generation changed after its chain
// entry with "the hash list <mhl file> was changed after it was written (its
// chain entry doesn't match)". A record in no computed format is Unchecked and
// doesn't fail the clip.
HashListCheck checkAgainstHashList(const MhlLookup &lookup, const std::vector<HashValue> &computed);
