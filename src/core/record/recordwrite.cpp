#include "record/recordwrite.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#include "killpoint.h"
#include "trace.h"
#include "workerpool.h"

namespace {

// Why an output waiting in the backlog can no longer go into a generation
// as it was described: "" while it can.
QString outputGone(const QString &outputFolder, const MhlOutputRecord &output)
{
    const QString problem = mhlRecordProblem(output);
    if (!problem.isEmpty())
        return problem;
    const QFileInfo file(QDir(outputFolder).filePath(output.path));
    if (!file.isFile())
        return QStringLiteral("%1 is no longer there").arg(output.path);
    // Its hash was read from the file as it was then.
    if (file.size() != output.size
        || (output.lastModified.isValid() && file.lastModified() != output.lastModified))
        return QStringLiteral("%1 has changed since it was hashed").arg(output.path);
    return {};
}

QString lockFailure(QLockFile &lock, const QString &path, int waitMs)
{
    if (lock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString program;
        if (lock.getLockInfo(&pid, &host, &program))
            return QStringLiteral("the ingest record is being written by %1 (process %2 on %3), which "
                                  "didn't let it go within %4 s")
                .arg(program.isEmpty() ? QStringLiteral("another program") : program)
                .arg(pid)
                .arg(host)
                .arg(waitMs / 1000);
        return QStringLiteral("the ingest record's lock %1 wasn't free within %2 s")
            .arg(path)
            .arg(waitMs / 1000);
    }
    return QStringLiteral("cannot lock the ingest record (%1): %2")
        .arg(path,
            lock.error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                       : QStringLiteral("the lock file can't be made"));
}

// Takes `lock`, waiting up to `waitMs` for another program to let it go, in
// short tries so that a program ending (workStopped()) doesn't wait on.
bool takeRecordLock(QLockFile &lock, int waitMs, bool &stopped)
{
    constexpr int tryMs = 100;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (lock.tryLock(int(std::min<qint64>(left, tryMs))))
            return true;
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        if (workStopped()) {
            stopped = true;
            return false;
        }
    }
}

} // namespace

void putRecordRow(std::vector<IngestRecordEntry> &rows, const IngestRecordEntry &entry)
{
    IngestRecordEntry put = entry;
    // One row per output: a deliverable's row replaces its own and the row
    // of the clip as a whole (its failure before any render, or its single
    // output of a render without a set); the clip's own row replaces only that.
    const auto replaced = [&entry](const IngestRecordEntry &row) {
        return row.sourcePath == entry.sourcePath
            && (row.deliverable == entry.deliverable || row.deliverable.isEmpty());
    };
    const auto old = std::find_if(rows.begin(), rows.end(), replaced);
    // What a person wrote beside the clip's row (an editor's Notes) stays
    // with the clip rendered again.
    if (old != rows.end() && put.otherColumns.isEmpty())
        put.otherColumns = old->otherColumns;
    rows.erase(std::remove_if(rows.begin(), rows.end(), replaced), rows.end());
    rows.push_back(put);
}

std::vector<IngestRecordEntry> mergedRecordRows(
    std::vector<IngestRecordEntry> onDisk, const std::vector<IngestRecordEntry> &mine)
{
    for (const IngestRecordEntry &entry : mine)
        putRecordRow(onDisk, entry);
    return onDisk;
}

RecordWriteOutcome writeRecordBacklog(RecordBacklog &backlog, const QString &outputFolder,
    const MhlCreator &creator, const QDateTime &now, int lockWaitMs)
{
    RecordWriteOutcome outcome;
    const auto cannot = [&](const QString &why) {
        if (!backlog.outputs.empty())
            outcome.historyError = why;
        if (!backlog.rows.empty())
            outcome.filesError = why;
        return outcome;
    };
    if (backlog.empty())
        return outcome;
    const QDir folder(outputFolder);
    if (!QFileInfo(outputFolder).isDir())
        return cannot(
            QStringLiteral("cannot write the ingest record in %1: the folder isn't there").arg(outputFolder));
    const QString lockPath = folder.filePath(recordLockFile);
    if (!folder.mkpath(QFileInfo(lockPath).path()))
        return cannot(
            QStringLiteral("cannot lock the ingest record (%1): its folder can't be made").arg(lockPath));
    QLockFile lock(lockPath);
    lock.setStaleLockTime(int(recordLockStaleMs));
    bool stopped = false;
    if (!takeRecordLock(lock, lockWaitMs, stopped))
        return cannot(stopped
                ? QStringLiteral("the program ended while another program held the ingest record's lock")
                : lockFailure(lock, lockPath, lockWaitMs));

    // The history first: a generation's number is only taken now, under the
    // lock, so that two programs never number two generations alike.
    std::vector<MhlOutputRecord> outputs;
    for (const MhlOutputRecord &output : backlog.outputs) {
        const QString gone = outputGone(outputFolder, output);
        if (gone.isEmpty())
            outputs.push_back(output);
        else
            trace(QStringLiteral("An output is left out of the hash list: ") + gone);
    }
    backlog.outputs = outputs;
    if (backlog.outputs.empty()) {
        // A generation whose chain a kill cut short: an append would list it.
        // A chain that can't be read is the next append's to report.
        if (const QString incomplete = completeMhlChain(outputFolder); !incomplete.isEmpty())
            trace(incomplete);
    } else {
        // A history below the output folder (a card's, copied over whole)
        // holds what lies below it, so its tools find the output there.
        std::vector<QString> roots;
        std::vector<std::vector<MhlOutputRecord>> recordsOf;
        std::vector<std::vector<MhlOutputRecord>> backlogOf;
        for (const MhlOutputRecord &output : backlog.outputs) {
            const MhlHistoryPlace place = nearestMhlHistory(outputFolder, output.path);
            MhlOutputRecord record = output;
            const QString below = output.path.left(output.path.size() - place.path.size());
            record.path = place.path;
            if (record.previousPath.startsWith(below))
                record.previousPath = record.previousPath.mid(below.size());
            const auto at = std::find(roots.begin(), roots.end(), place.root);
            const size_t index = size_t(at - roots.begin());
            if (at == roots.end()) {
                roots.push_back(place.root);
                recordsOf.emplace_back();
                backlogOf.emplace_back();
            }
            recordsOf[index].push_back(record);
            backlogOf[index].push_back(output);
        }
        QStringList failures;
        std::vector<MhlOutputRecord> unwritten;
        for (size_t i = 0; i < roots.size(); ++i) {
            const MhlAppendResult appended = appendMhlGeneration(roots[i], recordsOf[i], creator, now);
            if (appended.ok())
                continue;
            failures.append(appended.error);
            unwritten.insert(unwritten.end(), backlogOf[i].begin(), backlogOf[i].end());
        }
        backlog.outputs = unwritten;
        outcome.historyError = failures.join(QStringLiteral("; "));
        outcome.historyWritten = failures.isEmpty();
    }

    if (!backlog.rows.empty()) {
        // Another program (or a spreadsheet) may have written rows since this
        // one last looked. One that can't be read is kept aside, not replaced.
        const IngestRecordRead read = readIngestRecord(outputFolder, now);
        QStringList filesErrors;
        if (!read.unreadable.isEmpty()) {
            trace(QStringLiteral("The ingest record can't be read, a new one is begun: ") + read.unreadable);
            filesErrors.append(read.unreadable + QStringLiteral("; a new record is begun"));
        }
        killPoint("record-csv");
        const WriteResult written = writeIngestRecord(
            outputFolder, mergedRecordRows(read.record.entries, backlog.rows), read.record.columns);
        if (written.ok()) {
            backlog.rows.clear();
            // A record begun anew is a failure to tell until the next write.
            outcome.filesWritten = filesErrors.isEmpty();
        } else {
            filesErrors.append(written.error);
        }
        outcome.filesError = filesErrors.join(QStringLiteral("; "));
    }
    return outcome;
}
