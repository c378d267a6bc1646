#pragma once

#include <vector>

#include <QDateTime>
#include <QString>

#include "record/filehash.h"
#include "record/ingestrecord.h"
#include "record/mhlhistory.h"

// An output that was in the output folder when watching started, of a clip
// that counts as done by it, may be missing from the folder's record: the
// program that named it was killed before it recorded it, or the record
// couldn't be written then and the program ended. Such an output is recorded
// late, from its file (and its clip's) as they are now. One named a moment
// ago is looked at again a little later: another program watching the same
// folder may have named it and be about to record it (lateRecordSettleMs).

// How long after an output got its name its record may still be on the way
// from the program that named it.
inline constexpr qint64 lateRecordSettleMs = 1500;

// What the record of an output lacks, and what recording it late needs.
struct LateRecordCheck
{
    // The CSV record has no "done" row of the clip with this output as it is
    // now (its path and size).
    bool rowMissing = false;
    // No generation of the history above the output records it as it is now.
    bool generationMissing = false;
    // Read only when something is missing: the output's xxh64, its size and
    // last change, and when it was hashed.
    FileHashResult output{};
    qint64 outputSize = -1;
    QDateTime outputModified{};
    QDateTime outputNamed{};
    QDateTime hashedAt{};
    // Read only when the row is missing: the clip's hashes and how it compares
    // with its hash lists (as a render checks it).
    std::vector<HashValue> sourceHashes{};
    HashListCheck sourceCheck{};

    bool needed() const { return rowMissing || generationMissing; }
};

// Looks up the output `outputFile` (inside `outputFolder`, `outputRelative`
// from it) in the folder's CSV record, as the row of the clip `clipPath`
// (`sourceRelative` from the watch folder `watchFolder`), and in the
// histories above it. Nothing is read beyond the record while both hold it
// at its size; otherwise the output is hashed, a history record with that
// hash counts, and for a missing row the clip is hashed and checked against
// its own hash lists (not without `hashSource`: a clip with several outputs
// is read once, for the first). Reads without the record's lock: what it
// finds missing may have been written meanwhile, and a second record of an
// output is harmless. Blocking; never throws.
LateRecordCheck checkLateRecord(const QString &outputFolder, const QString &outputFile,
    const QString &outputRelative, const QString &clipPath, const QString &sourceRelative,
    const QString &watchFolder, bool hashSource = true);

// The record in `outputFolder`'s CSV as a look reads it when watching starts
// (a share may take its time, so never on the event loop's thread): nothing
// when there is none, and why it can't be read when it can't.
struct RecordRead
{
    QString folder{};
    std::vector<IngestRecordEntry> rows{};
    QString unreadable{}; // the CSV's path when it is there but can't be read
};
RecordRead readRecordOf(const QString &outputFolder);

// A done clip its render found in no hash list, with what a later check needs.
bool awaitsHashList(const IngestRecordEntry &entry);
// Where the clip of a row is: a clip dropped in from elsewhere is recorded by
// its absolute path.
QString clipPathOf(const QString &watchFolder, const IngestRecordEntry &entry);
// The folders whose histories would cover the rows of `record` still awaiting
// their hash list, each once, in the record's order.
QStringList historyFoldersAwaited(const std::vector<IngestRecordEntry> &record, const QString &watchFolder);
