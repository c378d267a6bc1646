// Hash lists that arrive after the render. An offload tool copies a card,
// verifies the copy, and writes its "ascmhl" history last: while a card is
// being offloaded, its clips are rendered and recorded "not in a hash list"
// before their list exists. Each tick glances at the histories such clips
// would be found in; when one appears or changes, the clips it may cover are
// checked against it with the xxh64 their render computed. A clip that
// differs fails as it would have at its render: its output is moved out of
// the way (kept, for whoever wants to see what was made of the damaged copy),
// the record's row says so, and the output's history records the rename.
#include "watch/watchengine.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "record/mhlhistory.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/laterecord.h"
#include "watch/renderfiles.h"

namespace {

// A clip in the loop's hands again: its render checks it against its lists.
bool beingRendered(const ClipInfo &clip)
{
    return clip.status == ClipStatus::Todo || clip.status == ClipStatus::Rendering;
}

QString lookText(const MhlHistoryLook &look)
{
    if (!look.present)
        return QStringLiteral("-;");
    QStringList parts;
    for (const qint64 number :
        {look.folderModifiedMs, look.chainModifiedMs, look.chainSize, look.newestModifiedMs, look.newestSize})
        parts.append(QString::number(number));
    return parts.join(QLatin1Char(':')) + QLatin1Char(':') + look.newestGeneration + QLatin1Char(';');
}

} // namespace

QStringList WatchEngine::lateHashListFolders() const
{
    if (m_recordFolder.isEmpty() || m_recordFolder != m_prefs.text("lastoutputloc"))
        return {};
    return historyFoldersAwaited(m_record, m_prefs.text("watchfolder"));
}

void WatchEngine::checkLateHashLists(const QHash<QString, MhlHistoryLook> &histories)
{
    if (histories.isEmpty() || (m_lateChecks && m_lateChecks->isRunning()))
        return;
    if (m_recordFolder != m_prefs.text("lastoutputloc"))
        return;
    const QString watch = m_prefs.text("watchfolder");
    QHash<QString, std::shared_ptr<ClipInfo>> loaded;
    for (const std::shared_ptr<ClipInfo> &clip : m_clips)
        loaded.insert(QDir::cleanPath(clip->fullpath), clip);

    std::vector<LateHashListCheck> due;
    for (const IngestRecordEntry &entry : m_record) {
        if (!awaitsHashList(entry))
            continue;
        const QString clipPath = clipPathOf(watch, entry);
        const std::shared_ptr<ClipInfo> clip = loaded.value(clipPath);
        if (clip && beingRendered(*clip))
            continue;
        QString look;
        bool present = false;
        for (const QString &folder : historyFoldersOf(clipPath, watch)) {
            const auto seen = histories.constFind(folder);
            // The look was asked for before this clip was recorded: the next one has it.
            if (seen == histories.cend()) {
                look.clear();
                break;
            }
            present = present || seen->present;
            look += lookText(*seen);
        }
        if (look.isEmpty())
            continue;
        QString &last = m_lateCheckLooks[entry.sourcePath];
        if (last == look)
            continue;
        last = look;
        if (present)
            due.push_back({m_recordFolder, entry.sourcePath, clipPath, entry.sourceXxh64, {}});
    }
    if (due.empty())
        return;

    if (!m_lateChecks) {
        m_lateChecks = new QFutureWatcher<std::vector<LateHashListCheck>>(this);
        connect(m_lateChecks, &QFutureWatcher<std::vector<LateHashListCheck>>::finished, this, [this] {
            for (const LateHashListCheck &checked : m_lateChecks->result())
                lateHashListChecked(checked);
        });
    }
    // Reading the lists (and, for a list without xxh64, the whole clip)
    // takes longer than the event loop may stand still; whole files are
    // hashed on their own pool.
    m_lateChecks->setFuture(m_hashing.run([due, watch]() mutable {
        for (LateHashListCheck &checked : due)
            checked.check = checkRecordedSource(checked.clipPath, watch, checked.sourceXxh64);
        return due;
    }));
}

void WatchEngine::lateHashListChecked(const LateHashListCheck &checked)
{
    if (checked.outputFolder != m_recordFolder)
        return;
    // Not in the lists that came, or a list that can't be read yet (a copy
    // tool still writing it): looked at again when the history next changes.
    const HashListVerdict verdict = checked.check.verdict;
    if (verdict == HashListVerdict::NotRecorded || verdict == HashListVerdict::Unreadable)
        return;
    const auto entry = std::find_if(m_record.begin(), m_record.end(), [&checked](const IngestRecordEntry &e) {
        return e.sourcePath == checked.sourcePath && e.sourceXxh64 == checked.sourceXxh64
            && awaitsHashList(e);
    });
    if (entry == m_record.end())
        return;
    std::shared_ptr<ClipInfo> clip;
    for (const std::shared_ptr<ClipInfo> &loaded : m_clips)
        if (QDir::cleanPath(loaded->fullpath) == checked.clipPath)
            clip = loaded;
    if (clip && beingRendered(*clip)) {
        // Its render checks it; should it end without a record, this clip is looked at afresh.
        m_lateCheckLooks.remove(checked.sourcePath);
        return;
    }
    if (!checked.check.failed()) {
        trace(QStringLiteral("Checked against the hash list that came after its render: ") + checked.clipPath
            + QStringLiteral(": ") + checked.check.summary);
        entry->hashList = checked.check.summary;
        writeRecord(m_recordFolder, *entry, std::nullopt);
        return;
    }
    failLateHashList(*entry, clip, checked);
}

WatchEngine::KeptAside WatchEngine::keepAside(const QString &recordFolder, const IngestRecordEntry &entry)
{
    KeptAside aside;
    const QString output = QDir::cleanPath(QDir(recordFolder).filePath(entry.outputPath));
    if (!QFileInfo(output).isFile())
        return aside;
    const QString kept
        = hashMismatchPath(output, [](const QString &path) { return QFileInfo::exists(path); });
    QFile file(output);
    if (!file.rename(kept)) {
        aside.renameError = file.errorString();
        return aside;
    }
    Platform::syncFolderToStorage(QFileInfo(kept).absolutePath());
    aside.kept = kept;
    aside.described = describeOutput(recordFolder, kept, entry.outputXxh64, entry.finishedAt);
    return aside;
}

void WatchEngine::failLateHashList(
    IngestRecordEntry entry, std::shared_ptr<ClipInfo> clip, const LateHashListCheck &checked)
{
    // The output stays (it shows what the damaged copy held) under a name no
    // done detection and no editor takes for the clip's; the output's
    // history records the rename, so that it still verifies. The rename and
    // the looks are the share's: off this thread.
    ++m_lateRecordChecks;
    auto *moving = new QFutureWatcher<KeptAside>(this);
    connect(moving, &QFutureWatcher<KeptAside>::finished, this,
        [this, moving, entry, clip, checked, folder = m_recordFolder] {
            moving->deleteLater();
            --m_lateRecordChecks;
            keptAside(entry, clip, checked, folder, moving->result());
        });
    moving->setFuture(runFileErrand([folder = m_recordFolder, entry] { return keepAside(folder, entry); }));
}

void WatchEngine::keptAside(IngestRecordEntry entry, std::shared_ptr<ClipInfo> clip,
    const LateHashListCheck &checked, const QString &recordFolder, const KeptAside &aside)
{
    const QString output = QDir::cleanPath(QDir(recordFolder).filePath(entry.outputPath));
    QString reason = checked.check.failure;
    std::optional<MhlOutputRecord> renamed;
    if (!aside.kept.isEmpty()) {
        const QString keptRelative = QDir(recordFolder).relativeFilePath(aside.kept);
        reason += QStringLiteral("; its output is kept as ") + keptRelative;
        if (aside.described.record) {
            renamed = aside.described.record;
            renamed->previousPath = entry.outputPath;
        } else {
            trace(QStringLiteral("The output's rename can't be recorded in the hash list: ")
                + aside.described.error);
        }
        entry.outputPath = keptRelative;
    } else if (!aside.renameError.isEmpty()) {
        reason += QStringLiteral("; its output %1 couldn't be moved out of the way: %2")
                      .arg(entry.outputPath, aside.renameError);
    }
    entry.status = QStringLiteral("failed");
    entry.reason = reason;
    entry.hashList = checked.check.summary;
    putRecordRow(recordOf(recordFolder), entry);
    writeRecord(recordFolder, entry, renamed);
    m_written.erase(output);
    trace(QStringLiteral("Failed by the hash list that came after its render: ") + checked.clipPath
        + QStringLiteral(": ") + reason);

    // A clip of the record the loop hasn't loaded (yet) is listed all the same.
    if (!clip) {
        clip = std::make_shared<ClipInfo>(::createclip(checked.clipPath));
        m_clips.push_back(clip);
        emit clipAdded(clip);
    }
    clip->status = ClipStatus::Failed;
    clip->failure = reason;
    ClipWatchState &state = m_states[clip];
    state.renderAgainIfGrows = false;
    // Its failure stands as a render's does: no output found later makes it done.
    state.everRendered = true;
    emit clipFailed(clip, reason);
    emit clipsChanged();
    emit statusText(clip->basename + QStringLiteral(" failed: ") + reason);
}
