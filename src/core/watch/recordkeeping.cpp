// The ingest record: after each clip rendered (done or failed), its entry in
// the output folder's CSV and ALE files, rewritten whole; after each output
// named, one more generation of the output folder's ASC MHL history. Written
// on a thread of their own, one write after the other; a failure to write is
// reported and changes no clip's status.
#include "watch/watchengine.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include "clips/clipinfo.h"
#include "settings/prefs.h"
#include "timecode.h"
#include "trace.h"
#include "watch/renderjob.h"

namespace {

// `path` relative to `folder` with "/" between folders, or as it is when it
// doesn't lie below the folder (a dropped clip).
QString relativeTo(const QString &folder, const QString &path)
{
    const QString relative = QDir(folder).relativeFilePath(path);
    if (folder.isEmpty() || relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        return QDir::fromNativeSeparators(path);
    return QDir::fromNativeSeparators(relative);
}

// A part of the record that couldn't be written, and why.
struct RecordWriteFailure
{
    QString kind{};
    QString reason{};
};

// What writing the record came to: nothing, or the parts that couldn't be written.
QList<RecordWriteFailure> writeRecordFiles(const QString &outputFolder, const std::vector<IngestRecordEntry> &entries,
    const std::optional<MhlOutputRecord> &output, const MhlCreator &creator, const QDateTime &now)
{
    QList<RecordWriteFailure> failures;
    if (output) {
        // A history below the output folder (a card's, copied over whole)
        // holds what lies below it, so its tools find the output there.
        const MhlHistoryPlace place = nearestMhlHistory(outputFolder, output->path);
        MhlOutputRecord record = *output;
        const QString below = output->path.left(output->path.size() - place.path.size());
        record.path = place.path;
        if (record.previousPath.startsWith(below))
            record.previousPath = record.previousPath.mid(below.size());
        const MhlAppendResult appended = appendMhlGeneration(place.root, {record}, creator, now);
        if (!appended.ok())
            failures.append({recordHistoryPart, appended.error});
    }
    const WriteResult written = writeIngestRecord(outputFolder, entries);
    if (!written.ok())
        failures.append({recordFilesPart, written.error});
    return failures;
}

} // namespace

std::vector<IngestRecordEntry> &WatchEngine::recordOf(const QString &outputFolder)
{
    if (outputFolder == m_recordFolder)
        return m_record;
    // Another output folder: its own record goes on where a session before
    // left it.
    m_recordFolder = outputFolder;
    m_record.clear();
    QFile csv(QDir(outputFolder).filePath(QString(ingestCsvFileName)));
    if (csv.exists()) {
        const auto read = csv.open(QIODevice::ReadOnly) ? readIngestCsv(csv.readAll()) : std::nullopt;
        if (read)
            m_record = *read;
        else
            trace(QStringLiteral("The ingest record can't be read, a new one is begun: ") + csv.fileName());
    }
    return m_record;
}

IngestRecordEntry WatchEngine::recordEntry(const ClipInfo &clip, const RenderJob *job) const
{
    IngestRecordEntry entry;
    entry.clipName = clip.basename;
    entry.sourcePath = relativeTo(m_prefs.text("watchfolder"), clip.fullpath);
    entry.sourceSize = QFileInfo(clip.fullpath).size();
    entry.frameRate = clip.fps.value_or(QString());
    entry.startTimecode = clip.tc.value_or(QString());
    if (clip.fps) {
        if (const std::optional<Timecode> length = Timecode::fromSeconds(*clip.fps, clip.length))
            entry.frames = length->frame_number();
    }
    const QStringList size = clip.res.split(QLatin1Char('x'));
    if (size.size() == 2) {
        entry.width = size.at(0).toInt();
        entry.height = size.at(1).toInt();
    }
    entry.fieldOrder = clip.fieldorder;
    for (const TrackEntry &track : clip.tracklist)
        entry.sourceAudioChannels += track.channels;
    entry.preset = m_prefs.text("preset");
    entry.finishedAt = QDateTime::currentDateTime();
    if (!job)
        return entry;
    entry.outputAudioChannels = job->channels;
    entry.audioPatch = clip.audioPatch;
    if (job->renderClock.isValid())
        entry.renderSeconds = job->renderClock.elapsed() / 1000.0;
    if (job->finalWritten) {
        entry.sourceXxh64 = findHash(job->finalWritten->sourceHashes, HashFormat::Xxh64).value_or(QString());
        entry.hashList = job->finalWritten->check.summary;
        entry.outputXxh64 = findHash(job->finalWritten->output.hashes, HashFormat::Xxh64).value_or(QString());
        entry.outputSize = job->finalWritten->output.size;
    }
    return entry;
}

void WatchEngine::recordOutput(RenderJob *job)
{
    const QString outputFolder = m_prefs.text("lastoutputloc");
    IngestRecordEntry entry = recordEntry(*job->clip, job);
    entry.outputPath = relativeTo(outputFolder, job->finalPath);
    entry.status = QStringLiteral("done");
    std::optional<MhlOutputRecord> output;
    if (!entry.outputXxh64.isEmpty()) {
        // The hash read before the rename: a file changed since can't be
        // recorded as right.
        const MhlOutputDescription described
            = describeOutput(outputFolder, job->finalPath, entry.outputXxh64, QDateTime::currentDateTime());
        if (described.record)
            output = described.record;
        else
            trace(QStringLiteral("The output can't be recorded in the hash list: ") + described.error);
    }
    std::vector<IngestRecordEntry> &record = recordOf(outputFolder);
    // A clip rendered again replaces its entry.
    record.erase(std::remove_if(record.begin(), record.end(),
                     [&entry](const IngestRecordEntry &old) { return old.sourcePath == entry.sourcePath; }),
        record.end());
    record.push_back(entry);
    writeRecord(outputFolder, output);
}

void WatchEngine::recordFailure(
    const std::shared_ptr<ClipInfo> &clip, const QString &reason, const RenderJob *job)
{
    const QString outputFolder = m_prefs.text("lastoutputloc");
    // Nowhere to write it: the output folder is what failed.
    if (!isFolder(outputFolder))
        return;
    IngestRecordEntry entry = recordEntry(*clip, job);
    entry.status = QStringLiteral("failed");
    entry.reason = reason;
    std::vector<IngestRecordEntry> &record = recordOf(outputFolder);
    record.erase(std::remove_if(record.begin(), record.end(),
                     [&entry](const IngestRecordEntry &old) { return old.sourcePath == entry.sourcePath; }),
        record.end());
    record.push_back(entry);
    writeRecord(outputFolder, std::nullopt);
}

void WatchEngine::writeRecord(const QString &outputFolder, std::optional<MhlOutputRecord> output)
{
    auto *writing = new QFutureWatcher<QList<RecordWriteFailure>>(this);
    const bool withGeneration = output.has_value();
    connect(writing, &QFutureWatcher<QList<RecordWriteFailure>>::finished, this, [this, writing, withGeneration] {
        writing->deleteLater();
        const QList<RecordWriteFailure> failures = writing->result();
        --m_recordWrites;
        QStringList failed;
        QStringList reasons;
        for (const RecordWriteFailure &failure : failures) {
            trace(QStringLiteral("The ingest record couldn't be written: ") + failure.reason);
            failed.append(failure.kind);
            reasons.append(failure.reason);
            emit recordFailed(failure.reason, failure.kind);
        }
        // A write without a generation says nothing of the hash list.
        if (withGeneration && !failed.contains(recordHistoryPart))
            emit recordWritten(recordHistoryPart);
        if (!failed.contains(recordFilesPart))
            emit recordWritten(recordFilesPart);
        if (!reasons.isEmpty())
            emit statusText(QStringLiteral("The ingest record couldn't be written: ") + reasons.join(QStringLiteral("; ")));
        if (m_recordWrites == 0)
            emit recordWritesEnded();
    });
    ++m_recordWrites;
    writing->setFuture(QtConcurrent::run(&m_recordWriter, &writeRecordFiles, outputFolder, m_record, output,
        programMhlCreator(), QDateTime::currentDateTime()));
}
