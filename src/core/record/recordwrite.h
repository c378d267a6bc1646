#pragma once

#include <vector>

#include <QDateTime>
#include <QLatin1String>
#include <QString>

#include "record/ingestrecord.h"
#include "record/mhlwrite.h"

// Writing an output folder's ingest record (its CSV and ALE files and its
// ASC MHL history) when more than one program may write it: the window and
// the service, or two services, each rendering into the same output folder.
//
// Vocabulary:
// - record lock: "<output folder>/.reelwright/record.lock", a lock file
//   (QLockFile: the holder's process id, program and host inside) that one
//   program at a time holds while it reads and rewrites the record. A lock
//   left by a program that was killed is taken over: at once when its process
//   is gone from this host, after recordLockStaleMs when it names another host
//   (which can't be asked).
// - backlog: what one program still has to put into a record: rows for the
//   CSV and ALE files and outputs for a new generation of the history. Each
//   write puts in all of it; whatever fails stays for the next write, so that
//   a record a full disk or a broken file stopped catches up once it can be
//   written again.

inline const QLatin1String recordLockFile(".reelwright/record.lock");

// How long a record lock may stand before another host's lock counts as left
// behind: far longer than any write of the record takes.
inline constexpr qint64 recordLockStaleMs = 5 * 60 * 1000;

// How long a write waits for another program's lock before it gives up (the
// backlog then waits for the next write).
inline constexpr int recordLockWaitMs = 60 * 1000;

struct RecordBacklog
{
    std::vector<IngestRecordEntry> rows{};
    std::vector<MhlOutputRecord> outputs{};

    bool empty() const { return rows.empty() && outputs.empty(); }
};

// `rows` with `entry` added: a row of the same source path (the clip rendered
// again) and the same deliverable goes, and so does the clip's row without a
// deliverable when `entry` has one (one row per output of a deliverable set);
// the new one comes last, with the old one's other columns when it has none
// of its own.
void putRecordRow(std::vector<IngestRecordEntry> &rows, const IngestRecordEntry &entry);

// The rows of a record read from the disk with `mine` put in (putRecordRow()
// for each, in order): another program's rows stay, this one's replace theirs
// for the same clip.
std::vector<IngestRecordEntry> mergedRecordRows(
    std::vector<IngestRecordEntry> onDisk, const std::vector<IngestRecordEntry> &mine);

// What one write of a backlog came to, by part of the record: the history
// (its generations) and the files (the CSV and ALE files).
struct RecordWriteOutcome
{
    // Why the part couldn't be written; empty when it was, or had nothing to write.
    QString historyError{};
    QString filesError{};
    // The part had something to write, and all of it was written.
    bool historyWritten = false;
    bool filesWritten = false;
};

// Writes `backlog` into the record of `outputFolder` with its record lock held
// (waiting up to `lockWaitMs` for another program's): first the backlog's
// outputs, one generation in each history that records some of them
// (nearestMhlHistory()), each number taken under the lock (without outputs,
// the output folder's chain is completed: completeMhlChain()); then the CSV
// record read from the disk with the backlog's rows merged in
// (mergedRecordRows()) and written with the columns it has, and the ALE
// files of the merged rows. What was
// written leaves the backlog. Outputs that can never be recorded as they are
// (a path the format can't carry) and outputs no longer there as recorded
// (removed, or changed since they were hashed) leave it too, with a trace
// line, so that they don't hold up the others. A lock not had, or an output
// folder that isn't there, fails each part that had something to write; so
// does the program ending while it waits for the lock (workStopped()). A
// CSV that can't be read is kept aside (readIngestRecord()) and begun anew,
// which fails the files' part with why, the write done all the same.
// Blocking; never throws.
RecordWriteOutcome writeRecordBacklog(RecordBacklog &backlog, const QString &outputFolder,
    const MhlCreator &creator, const QDateTime &now, int lockWaitMs = recordLockWaitMs);
