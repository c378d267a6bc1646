// The ingest record: after each clip rendered (done or failed), its entry in
// the output folder's CSV and ALE files, rewritten whole from what the disk
// holds (another program may write there too) with the folder's record lock
// held; after each output named, one more generation of the output folder's
// ASC MHL history. Written on a thread of their own, one write after the
// other; what a write couldn't put in is kept and goes in with the next. A
// failure to write is reported and changes no clip's status.
#include "watch/watchengine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QTimer>

#include "clips/clipinfo.h"
#include "paths.h"
#include "record/recordwrite.h"
#include "settings/prefs.h"
#include "timecode.h"
#include "trace.h"

namespace {

// Puts the clip's row and its output (when there are) into the folder's
// backlog and writes all of it: what an earlier write couldn't put in goes in
// with this one. Runs on the record's thread, which alone touches the backlogs.
RecordWriteOutcome writeRecordFiles(const std::shared_ptr<std::map<QString, RecordBacklog>> &backlogs,
    const QString &outputFolder, const std::optional<Platform::FileIdentity> &identity,
    const std::optional<IngestRecordEntry> &row, const std::optional<MhlOutputRecord> &output,
    const MhlCreator &creator, const QDateTime &now, const RecordPut &put)
{
    const std::optional<RecordOnlyIfThere> &onlyIfThere = put.onlyIfThere;
    // Nowhere to write it: the output folder is what failed (gone, or
    // another file system where it was), and the clip's failure says so.
    if (onlyIfThere
        && (!isFolder(outputFolder)
            || !WatchEngine::outputFolderReplaced(outputFolder, onlyIfThere->identity).isEmpty()))
        return {};
    RecordBacklog &backlog = (*backlogs)[outputFolder];
    if (row) {
        IngestRecordEntry sized = *row;
        // The clip may lie on a share: its size is read here, not where the event loop runs.
        if (sized.sourceSize < 0 && !put.sourceFile.isEmpty())
            sized.sourceSize = QFileInfo(put.sourceFile).size();
        putRecordRow(backlog.rows, sized);
    }
    if (output)
        backlog.outputs.push_back(*output);
    // An unmounted share leaves its empty mount point: what is written there
    // lands on the local disk, and the share's own record misses it. The
    // backlog waits for the folder to be the one watched again.
    if (const QString replaced = WatchEngine::outputFolderReplaced(outputFolder, identity);
        !replaced.isEmpty()) {
        RecordWriteOutcome outcome;
        if (!backlog.outputs.empty())
            outcome.historyError = replaced;
        if (!backlog.rows.empty())
            outcome.filesError = replaced;
        return outcome;
    }
    return writeRecordBacklog(backlog, outputFolder, creator, now);
}

} // namespace

std::vector<IngestRecordEntry> &WatchEngine::recordOf(const QString &outputFolder)
{
    if (outputFolder == m_recordFolder)
        return m_record;
    // Another output folder: its own record goes on where a session before
    // left it. The next look reads it; until then this engine's rows for it
    // are kept on their own.
    m_recordFolder = outputFolder;
    m_recordUnread = true;
    m_record.clear();
    return m_record;
}

void WatchEngine::takeRecordRead(const RecordRead &read)
{
    if (read.folder != m_recordFolder || !m_recordUnread) {
        // The look read another folder's: the watched one is the one to know.
        if (read.folder == m_recordFolder)
            return;
        m_recordFolder = read.folder;
        m_record.clear();
    }
    m_recordUnread = false;
    if (!read.unreadable.isEmpty())
        trace(QStringLiteral("The ingest record can't be read, a new one is begun: ") + read.unreadable);
    m_record = mergedRecordRows(read.rows, m_record);
}

void WatchEngine::putRecord(const QString &outputFolder, const IngestRecordEntry &entry,
    const std::optional<MhlOutputRecord> &output, const RecordPut &put)
{
    // A clip rendered again replaces its entry.
    putRecordRow(recordOf(outputFolder), entry);
    writeRecord(outputFolder, entry, output, put);
}

void WatchEngine::recordFailure(
    const std::shared_ptr<ClipInfo> &clip, const QString &reason, const RenderFacts *facts)
{
    // A render's failure goes where its output would have gone; a clip
    // failed before any render, where watching writes.
    QString outputFolder;
    std::optional<Platform::FileIdentity> identity;
    if (facts && !facts->outputFolder.isEmpty()) {
        outputFolder = facts->outputFolder;
        identity = facts->outputFolderIdentity;
    } else {
        // Another output folder picked while watching is the one watched
        // from now on (as a render's start notes it).
        if (m_prefs.text("lastoutputloc") != m_watchedOutput)
            noteOutputFolder();
        outputFolder = m_watchedOutput;
        identity = m_watchedOutputIdentity;
    }
    IngestRecordEntry entry = renderRecordEntry(*clip, facts, m_prefs);
    entry.status = QStringLiteral("failed");
    entry.reason = reason;
    // With a deliverable set the row tells what was to be made: one row per
    // deliverable (each replaces the clip's own), never the single output's
    // preset.
    std::vector<IngestRecordEntry> rows;
    if (!m_prefs.text("deliverableSet").isEmpty()) {
        entry.preset.clear();
        for (const Deliverable &deliverable : m_setDeliverables)
            rows.push_back(deliverableFailedRow(entry, deliverable, reason));
    }
    if (rows.empty())
        rows.push_back(entry);
    const auto putRows = [this, outputFolder, identity, rows, sourceFile = clip->fullpath] {
        for (const IngestRecordEntry &row : rows)
            putRecord(outputFolder, row, std::nullopt, RecordPut{RecordOnlyIfThere{identity}, sourceFile});
    };
    // A clip that failed before any render (its probe, this time) while its
    // output is there is done by that output, as done detection finds: its
    // done row stands.
    if (!facts && m_doneNames.contains(clip->basename)) {
        const auto doneRow
            = [](const std::vector<IngestRecordEntry> &record, const IngestRecordEntry &entry) {
                  return std::any_of(record.begin(), record.end(), [&entry](const IngestRecordEntry &row) {
                      return row.sourcePath == entry.sourcePath && row.status == QLatin1String("done");
                  });
              };
        const auto keepOrPut = [entry, putRows](bool done) {
            if (!done) {
                putRows();
                return;
            }
            trace(QStringLiteral("The record keeps the done row of %1: its output is there")
                      .arg(entry.sourcePath));
        };
        if (outputFolder == m_recordFolder && !m_recordUnread) {
            keepOrPut(doneRow(m_record, entry));
            return;
        }
        // The record isn't read yet: it is, off this thread, before the row goes in.
        ++m_lateRecordChecks;
        auto *reading = new QFutureWatcher<RecordRead>(this);
        connect(
            reading, &QFutureWatcher<RecordRead>::finished, this, [this, reading, doneRow, keepOrPut, entry] {
                reading->deleteLater();
                --m_lateRecordChecks;
                keepOrPut(doneRow(reading->result().rows, entry));
            });
        reading->setFuture(runFileErrand([outputFolder] { return readRecordOf(outputFolder); }));
        return;
    }
    putRows();
}

void WatchEngine::recordLateOutputs(const QStringList &outputs)
{
    if (!m_outputsAtStart)
        return;
    const RenderSettings settings = renderSettings(m_prefs);
    const QString outputFolder = m_prefs.text("lastoutputloc");
    const QString watchFolder = m_prefs.text("watchfolder");
    const bool set = !m_prefs.text("deliverableSet").isEmpty();
    // A set's outputs are planned paths: compared with the listing as paths.
    QSet<QString> atStart;
    if (set)
        for (const QString &path : qAsConst(*m_outputsAtStart))
            atStart.insert(QDir::cleanPath(QDir::fromNativeSeparators(path)));
    for (const std::shared_ptr<ClipInfo> &clip : m_clips) {
        if (clip->status != ClipStatus::Done)
            continue;
        ClipWatchState &state = m_states[clip];
        if (state.recordLooked || state.everRendered)
            continue;
        // Its probe gives the row its facts.
        const bool probing = std::find(m_probing.begin(), m_probing.end(), clip) != m_probing.end();
        if (probing)
            continue;
        state.recordLooked = true;
        std::vector<LateOutput> late;
        if (set) {
            // Each deliverable's output, found at the path the set plans for
            // it (the plan follows the set's order).
            const QStringList paths = m_setOutputPaths.value(clip->fullpath);
            if (size_t(paths.size()) != m_setDeliverables.size())
                continue;
            for (int i = 0; i < paths.size(); ++i) {
                const QString &path = paths.at(i);
                if (atStart.contains(QDir::cleanPath(QDir::fromNativeSeparators(path)))
                    && m_written.count(path) == 0)
                    late.push_back({path, m_setDeliverables[size_t(i)]});
            }
        } else {
            // The output done detection went by (outputs compare as it compares them).
            const QString own = QDir::fromNativeSeparators(outputLocationFor(*clip, settings).path);
            for (const QString &path : outputs) {
                const bool its = settings.retainSub ? QDir::fromNativeSeparators(path) == own
                                                    : fileBaseName(path) == clip->basename;
                if (its && m_outputsAtStart->contains(path) && m_written.count(path) == 0) {
                    late.push_back({path, std::nullopt});
                    break;
                }
            }
        }
        if (late.empty())
            continue;
        ++m_lateRecordChecks;
        auto *checking = new QFutureWatcher<std::vector<LateRecordCheck>>(this);
        connect(checking, &QFutureWatcher<std::vector<LateRecordCheck>>::finished, this,
            [this, checking, clip, outputFolder, late] {
                checking->deleteLater();
                --m_lateRecordChecks;
                const std::vector<LateRecordCheck> checks = checking->result();
                for (size_t i = 0; i < late.size() && i < checks.size(); ++i)
                    lateRecordChecked(clip, outputFolder, late[i].path, checks[i], late[i].deliverable);
            });
        // Hashes read whole files; the clip is read once for all its outputs.
        checking->setFuture(m_hashing.run([outputFolder, late, clipPath = clip->fullpath, watchFolder] {
            std::vector<LateRecordCheck> checks;
            std::optional<size_t> hashed;
            for (const LateOutput &output : late) {
                LateRecordCheck check = checkLateRecord(outputFolder, output.path,
                    recordRelativePath(outputFolder, output.path), clipPath,
                    recordRelativePath(watchFolder, clipPath), watchFolder, !hashed);
                if (check.rowMissing && hashed) {
                    check.sourceHashes = checks[*hashed].sourceHashes;
                    check.sourceCheck = checks[*hashed].sourceCheck;
                }
                if (check.rowMissing && !hashed)
                    hashed = checks.size();
                checks.push_back(check);
            }
            return checks;
        }));
    }
}

void WatchEngine::lateRecordChecked(const std::shared_ptr<ClipInfo> &clip, const QString &outputFolder,
    const QString &outputFile, const LateRecordCheck &check, const std::optional<Deliverable> &deliverable)
{
    if (!check.needed())
        return;
    // Named a moment ago: perhaps by another program watching the same
    // folder that records it now. Looked at again once that has had its time;
    // the run stays busy meanwhile.
    const qint64 age = check.outputNamed.isValid() ? check.outputNamed.msecsTo(QDateTime::currentDateTime())
                                                   : lateRecordSettleMs;
    if (age >= 0 && age < lateRecordSettleMs) {
        ++m_lateRecordChecks;
        QTimer::singleShot(int(lateRecordSettleMs - age) + 50, this, [this, clip] {
            --m_lateRecordChecks;
            m_states[clip].recordLooked = false;
            if (m_watchTimer && m_watchTimer->isActive())
                lookAtFolders();
        });
        return;
    }
    if (!check.output.ok()) {
        trace(QStringLiteral("An output its record lacks can't be read: ") + check.output.error);
        return;
    }
    trace(QStringLiteral("Recording late an output its record lacks: ") + outputFile);
    IngestRecordEntry entry = renderRecordEntry(*clip, nullptr, m_prefs);
    entry.status = QStringLiteral("done");
    // What made it isn't known any more: not the preset set now.
    entry.preset.clear();
    // A set's output: the deliverable whose planned path it lies at.
    if (deliverable) {
        entry.deliverable = deliverable->id;
        entry.kind = deliverableKindName(deliverable->kind);
        if (deliverable->audio == AudioChoice::Source)
            entry.audioPatch.clear();
    }
    entry.outputPath = recordRelativePath(outputFolder, outputFile);
    entry.outputSize = check.outputSize;
    entry.outputXxh64 = findHash(check.output.hashes, HashFormat::Xxh64).value_or(QString());
    entry.sourceXxh64 = findHash(check.sourceHashes, HashFormat::Xxh64).value_or(QString());
    entry.hashList = check.sourceCheck.summary;
    entry.finishedAt = check.outputModified;
    entry.recordedLate = true;
    // A clip that differs from its hash list fails as it would have at its
    // render (and as a list that came late fails it): its output is kept
    // aside, and the history records it there.
    if (check.rowMissing && check.sourceCheck.failed()) {
        std::vector<IngestRecordEntry> &record = recordOf(outputFolder);
        putRecordRow(record, entry);
        failLateHashList(record.back(), clip,
            {outputFolder, entry.sourcePath, QDir::cleanPath(clip->fullpath), entry.sourceXxh64,
                check.sourceCheck});
        return;
    }
    std::optional<MhlOutputRecord> output;
    if (check.generationMissing) {
        const MhlOutputDescription described
            = describeOutput(outputFolder, outputFile, entry.outputXxh64, check.hashedAt);
        if (described.record)
            output = described.record;
        else
            trace(QStringLiteral("The output can't be recorded in the hash list: ") + described.error);
    }
    if (check.rowMissing)
        putRecord(outputFolder, entry, output, RecordPut{std::nullopt, clip->fullpath});
    else
        writeRecord(outputFolder, std::nullopt, output);
}

void WatchEngine::writeRecord(const QString &outputFolder, const std::optional<IngestRecordEntry> &row,
    const std::optional<MhlOutputRecord> &output, const RecordPut &put)
{
    auto *writing = new QFutureWatcher<RecordWriteOutcome>(this);
    connect(writing, &QFutureWatcher<RecordWriteOutcome>::finished, this, [this, writing] {
        writing->deleteLater();
        const RecordWriteOutcome outcome = writing->result();
        --m_recordWrites;
        ++m_recordWritesEnded;
        QStringList reasons;
        for (const auto &[kind, reason] : {std::pair{QString(recordHistoryPart), outcome.historyError},
                 std::pair{QString(recordFilesPart), outcome.filesError}}) {
            if (reason.isEmpty())
                continue;
            trace(QStringLiteral("The ingest record couldn't be written: ") + reason);
            reasons.append(reason);
            emit recordFailed(reason, kind);
        }
        // A write that had nothing for a part says nothing of it.
        if (outcome.historyWritten)
            emit recordWritten(recordHistoryPart);
        if (outcome.filesWritten)
            emit recordWritten(recordFilesPart);
        if (!reasons.isEmpty())
            emit statusText(QStringLiteral("The ingest record couldn't be written: ")
                + reasons.join(QStringLiteral("; ")));
        if (m_recordWrites == 0) {
            emit recordWritesEnded();
            if (std::exchange(m_lookWhenRecordWritten, false) && m_watchTimer && m_watchTimer->isActive())
                lookAtFolders();
            if (std::exchange(m_startWhenRecordWritten, false))
                renderQueuedClip();
        }
    });
    ++m_recordWrites;
    // Only into the output folder as it was when watching started with it.
    const auto noted = m_notedOutputIdentities.find(outputFolder);
    const std::optional<Platform::FileIdentity> identity
        = noted != m_notedOutputIdentities.end() ? noted->second : std::nullopt;
    writing->setFuture(
        m_recordWriter.run([backlogs = m_recordBacklogs, outputFolder, identity, row, output,
                               creator = programMhlCreator(), now = QDateTime::currentDateTime(), put] {
            return writeRecordFiles(backlogs, outputFolder, identity, row, output, creator, now, put);
        }));
}
