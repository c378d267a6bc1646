// Watching: the tick and its look at the folders, done detection and the
// render queue. Loading clips and their probes are cliploading.cpp's, starting
// a render and its end renderrun.cpp's, the render itself its job's
// (renderjob.h), OP-Atom sets opatomsets.cpp's.
#include "watch/watchengine.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "clips/cliprows.h"
#include "clips/proberun.h"
#include "farm/farmsettings.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/clipsets.h"
#include "watch/renderjob.h"

WatchEngine::WatchEngine(Prefs &prefs, const QString &fontPath, QObject *parent)
    : QObject(parent)
    , m_prefs(prefs)
    , m_fontPath(fontPath)
{
    // Every record's probe goes through this one queue.
    m_probes = new ProbeQueue(this);
    m_clock.start();
}

WatchEngine::~WatchEngine()
{
    abandon();
    // The queues kill their runs; they go first so that nothing of them can
    // reach this engine's members once they are gone.
    delete m_probes;
    delete m_checks;
}

void WatchEngine::start()
{
    noteOutputFolder();
    // The record an earlier run left (the first look reads it): its clips not
    // yet in a hash list are checked against the lists that have come since.
    recordOf(m_watchedOutput);
    // The first look notes the outputs there now: those the record may lack.
    m_outputsAtStart.reset();
    for (auto &[clip, state] : m_states)
        state.recordLooked = false;
    // Clips that failed before watching began (a pick whose probe failed, a
    // name that isn't valid text) are in the record as every clip seen is.
    for (const std::shared_ptr<ClipInfo> &clip : m_clips) {
        ClipWatchState &state = m_states[clip];
        if (clip->status == ClipStatus::Failed && !state.everRendered && !state.failureRecorded) {
            state.failureRecorded = true;
            recordFailure(clip, clip->failure, nullptr);
        }
    }
    // A program killed mid-render left its temporary behind, and its jobs on the farm.
    m_removeStaleTemporaries = true;
    if (rendersOnFarm(m_prefs))
        cancelStrayFarmJobs();
    resume();
}

void WatchEngine::resume()
{
    m_watching = true;
    delete m_watchTimer;
    m_watchTimer = new QTimer(this);
    connect(m_watchTimer, &QTimer::timeout, this, &WatchEngine::tick);
    m_watchTimer->start(m_limits.tickMs);
    emit watchingChanged(true);
}

void WatchEngine::stop()
{
    m_watching = false;
    m_applyRenderEndLook = false;
    if (m_watchTimer)
        m_watchTimer->stop();
    // A local render goes on to its end; the farm's jobs, which would go on
    // without anybody to check and name their outputs, are cancelled.
    stopFarmJobs();
}

void WatchEngine::noteOutputFolder()
{
    m_watchedOutput = m_prefs.text("lastoutputloc");
    // Which folder it is, the next look notes (a share may take its time).
    m_watchedOutputIdentity.reset();
    m_outputIdentityUnnoted = true;
    m_notedOutputIdentities[m_watchedOutput] = std::nullopt;
}

QString WatchEngine::outputFolderReplaced(
    const QString &folder, const std::optional<Platform::FileIdentity> &noted)
{
    if (!noted || !isFolder(folder))
        return {};
    const std::optional<Platform::FileIdentity> now = Platform::fileIdentity(folder);
    if (!now || *now == *noted)
        return {};
    return QStringLiteral("the output folder is no longer the one watching started with (%1)").arg(folder);
}

void WatchEngine::halt(const QString &reason)
{
    m_watching = false;
    m_applyRenderEndLook = false;
    if (m_watchTimer)
        m_watchTimer->stop();
    if (m_renderStart)
        m_renderStart->stop();
    m_startCalledOff = m_starting;
    m_startAgain = false;
    emit watchingChanged(false);
    emit statusText(QStringLiteral("stopped watching: ") + reason);
    emit warning(QStringLiteral("Watching has stopped: ") + reason);
}

void WatchEngine::tick()
{
    emit ticked();
    lookAtFolders();
}

bool WatchEngine::looking() const
{
    return m_scan && m_scan->isRunning();
}

void WatchEngine::lookAtFolders()
{
    const QString watchfolder = m_prefs.text("watchfolder");
    // A look that takes longer than a tick (a slow share) isn't stacked on.
    if (watchfolder.isEmpty() || looking())
        return;

    WatchScanRequest request;
    request.watchfolder = watchfolder;
    request.outputFolder = m_prefs.text("lastoutputloc");
    const RenderSettings settings = renderSettings(m_prefs);
    request.outputExtension
        = readRenderPreset(settings.preset, settings.codecdict).preset.value_or(RenderPreset{}).extension;
    request.sourceSub = m_prefs.flag("sourceSub");
    request.threshold = m_limits.loadThresholdBytes;
    // The OP-Atom files not listed: loaded already, and followed while their
    // set is still to render or they wait for one.
    for (const std::shared_ptr<ClipInfo> &clip : m_setFiles)
        request.loadedPaths.append(clip->fullpath);
    request.sizesOf += followedSetFiles(setsNow());
    for (const std::shared_ptr<ClipInfo> &clip : m_clips) {
        request.loadedPaths.append(clip->fullpath);
        request.loadedNames.append(clip->basename);
        // The copies still to render, and those whose probe or render waits for the copy.
        const auto state = m_states.find(clip);
        const bool followed
            = state != m_states.end() && (state->second.reprobeWhenStill || state->second.renderAgainIfGrows);
        if (clip->status == ClipStatus::Todo || followed)
            request.sizesOf.append(clip->fullpath);
    }
    request.foreignQuietMs = m_limits.noProgressMs;
    request.listOutputs = !m_outputsAtStart.has_value();
    request.removeStaleTemporaries = m_removeStaleTemporaries;
    m_removeStaleTemporaries = false;
    for (const std::unique_ptr<RenderJob> &job : m_renders)
        request.liveTemporaries.append(job->temporaryPaths());
    request.historyFolders = lateHashListFolders();
    // The record and the identity of the folder watching has just started with.
    if (m_recordUnread || m_recordFolder != request.outputFolder)
        request.recordFolder = request.outputFolder;
    request.noteOutputIdentity = m_outputIdentityUnnoted && request.outputFolder == m_watchedOutput;
    if (!m_prefs.text("deliverableSet").isEmpty()) {
        std::vector<ClipInfo> clips;
        for (const std::shared_ptr<ClipInfo> &clip : m_clips)
            if ((clip->status == ClipStatus::Todo || clip->status == ClipStatus::Failed) && clip->processed)
                clips.push_back(*clip);
        request.planSetOutputs = [prefs = m_prefs, clips] { return plannedSetOutputs(prefs, clips); };
    }

    if (!m_scan) {
        m_scan = new QFutureWatcher<WatchScan>(this);
        connect(
            m_scan, &QFutureWatcher<WatchScan>::finished, this, [this] { applyWatchScan(m_scan->result()); });
    }
    // Listing a tree of thousands of files takes longer than the event loop
    // may stand still. On the global pool, where nothing slow runs: whole
    // files are hashed on the engine's own.
    m_scan->setFuture(QtConcurrent::run(&scanWatchFolders, request));
}

void WatchEngine::applyWatchScan(const WatchScan &scan)
{
    for (const QString &path : scan.removedTemporaries)
        trace(QStringLiteral("Removed a temporary left by a render that no longer runs: ") + path);
    if (scan.record)
        takeRecordRead(*scan.record);
    if (m_outputIdentityUnnoted && !scan.outputIdentityOf.isEmpty()
        && scan.outputIdentityOf == m_watchedOutput) {
        m_outputIdentityUnnoted = false;
        m_watchedOutputIdentity = scan.outputIdentity;
        m_notedOutputIdentities[m_watchedOutput] = m_watchedOutputIdentity;
    }
    // A stop (or a render scheduled) while the look ran: its result is stale.
    const bool renderEndLook = std::exchange(m_applyRenderEndLook, false);
    if (((!m_watchTimer || !m_watchTimer->isActive()) && !renderEndLook) || scan.watchFolderMissing)
        return;

    if (scan.outputsListed && !m_outputsAtStart)
        m_outputsAtStart = QSet<QString>(scan.outputFiles.begin(), scan.outputFiles.end());
    m_setDeliverables = scan.setDeliverables;
    m_rendersElsewhere = scan.rendersElsewhere;
    const qint64 now = m_clock.elapsed();
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    for (auto it = scan.looks.cbegin(); it != scan.looks.cend(); ++it)
        m_copies[it.key()].observe(it.value(), now, quietBeforeLook(it.value(), wallNow));

    // Every new clip that is ready loads in this one tick, in path order: a
    // card of two thousand clips present when watching starts would otherwise
    // wait a tick per clip before its first render. Their probes queue.
    const NewClipChoice fresh = chooseNewClips(scan.newClips, m_copies, now, m_limits.copy);
    m_copiesUnderWay = fresh.copiesUnderWay;
    bool added = false;
    QSet<QString> opAtom;
    for (const NewClipFile &file : scan.newClips)
        if (file.opAtom)
            opAtom.insert(file.path);
    for (const QString &path : fresh.load) {
        auto clip = std::make_shared<ClipInfo>(loadedClip(path, m_doneNames));
        probe(clip);
        if (opAtom.contains(path)) {
            holdSetFile(clip);
            continue;
        }
        m_clips.push_back(clip);
        trace(QStringLiteral("New clip: ") + clip->fullpath);
        emit clipAdded(clip);
        added = true;
    }
    // Listed as a pick lists it: failed, with the reason, never probed.
    for (const QByteArray &path : scan.newUnreadable) {
        trace(unreadableClipLine(path));
        auto clip = std::make_shared<ClipInfo>(unreadableClip(path));
        m_clips.push_back(clip);
        m_states[clip].failureRecorded = true;
        recordFailure(clip, clip->failure, nullptr);
        emit clipAdded(clip);
        emit clipFailed(clip, clip->failure);
        added = true;
    }

    // The look matched outputs to the new files' names too; those that
    // weren't loaded aren't loaded clips.
    QSet<QString> loadedNames;
    for (const std::shared_ptr<ClipInfo> &clip : m_clips)
        loadedNames.insert(clip->basename);
    m_doneNames.clear();
    for (const QString &name : scan.doneNames) {
        if (loadedNames.contains(name))
            m_doneNames.append(name);
    }
    m_setOutputPaths = scan.setOutputs;
    const bool marked = !m_clips.empty() && markDoneClips(scan.outputs + scan.setOutputsFound);
    if (added || marked)
        emit clipsChanged();
    // After done detection: a clip an earlier run rendered is checked once
    // it shows as done, before this look can find nothing left to do.
    checkLateHashLists(scan.histories);
    recordLateOutputs(scan.outputs);

    // A clip whose probe failed while it was still being written is probed
    // again once it has stopped changing.
    for (auto &[clip, state] : m_states) {
        if (!state.reprobeWhenStill || !m_copies.contains(clip->fullpath))
            continue;
        const CopyWatch &copy = m_copies[clip->fullpath];
        if (copy.changedLately())
            continue;
        state.reprobeWhenStill = false;
        trace(QStringLiteral("Probing again now that it has stopped growing: ") + clip->fullpath);
        probe(clip);
    }

    // A clip rendered (or failed) on a copy that looked finished but may only
    // have paused: rendered again when the file changes.
    for (auto &[clip, state] : m_states) {
        const bool ended = clip->status == ClipStatus::Failed || clip->status == ClipStatus::Done;
        if (!state.renderAgainIfGrows || !ended)
            continue;
        const auto look = scan.looks.constFind(clip->fullpath);
        if (look != scan.looks.cend() && look->size >= 0 && fileChanged(state.lookAtEnd, *look)) {
            state.renderAgainIfGrows = false;
            state.outputStale = clip->status == ClipStatus::Done;
            ++state.rerenders;
            trace(
                QStringLiteral("Rendering again, the copy has changed since its render: ") + clip->fullpath);
            clip->status = ClipStatus::Todo;
            clip->failure.clear();
            emit clipsChanged();
        } else if (now - state.endedAtMs > m_limits.copy.stalledQuietMs) {
            state.renderAgainIfGrows = false;
        }
    }

    // OP-Atom sets: files probed again once complete, and what is still
    // missing once nothing has come in for the copy limit.
    settleSets();

    if (renderStartWhen(renderSlots(), bool(nextClipToRender()), true) != RenderStartWhen::NotNow) {
        scheduleRender();
        return;
    }
    if (!busy())
        emit idle();
}

bool WatchEngine::busy() const
{
    if (m_starting || !m_renders.empty() || !m_probing.empty() || m_probes->running() > 0
        || m_probes->waiting() > 0 || m_lateRecordChecks > 0)
        return true;
    if (m_lateChecks && m_lateChecks->isRunning())
        return true;
    // An OP-Atom file still to be probed, or waiting for the picture file that claims it.
    if (!setsNow().grouping.unclaimed.empty())
        return true;
    if (std::any_of(m_setFiles.begin(), m_setFiles.end(),
            [](const std::shared_ptr<ClipInfo> &clip) { return !clip->processed; }))
        return true;
    // A file still being copied in is a clip still to come.
    if (m_copiesUnderWay)
        return true;
    return std::any_of(m_clips.begin(), m_clips.end(), [](const std::shared_ptr<ClipInfo> &clip) {
        return clip->status == ClipStatus::Todo || clip->status == ClipStatus::Rendering;
    });
}

bool WatchEngine::markDoneClips(const QStringList &outputs)
{
    const RenderSettings settings = renderSettings(m_prefs);
    DoneRules rules;
    rules.outputs = outputs;
    rules.retainSub = settings.retainSub;
    rules.outputPathOf = [&settings](const ClipInfo &clip) { return outputLocationFor(clip, settings).path; };
    rules.writtenBy = m_written;
    if (!m_prefs.text("deliverableSet").isEmpty())
        rules.outputPathsOf = [this](const ClipInfo &clip) { return setOutputPathsOf(clip); };
    QSet<const ClipInfo *> rendered;
    QSet<const ClipInfo *> stale;
    for (const auto &[clip, state] : m_states) {
        if (state.everRendered)
            rendered.insert(clip.get());
        if (state.outputStale)
            stale.insert(clip.get());
    }
    // An output marks its clip done also when the clip's probe failed, as a
    // pick does; a failed render or a name no program can be handed stays failed.
    rules.failedBeforeRender = [&rendered](const ClipInfo &clip) {
        return !rendered.contains(&clip) && clip.failure != unreadableNameReason;
    };
    rules.passedOver = [&stale](const ClipInfo &clip) { return stale.contains(&clip); };

    std::vector<std::pair<std::shared_ptr<ClipInfo>, ClipStatus>> before;
    for (const std::shared_ptr<ClipInfo> &clip : m_clips)
        before.emplace_back(clip, clip->status);
    if (!::markDoneClips(m_clips, rules))
        return false;
    for (const auto &[clip, status] : before) {
        if (clip->status == status)
            continue;
        if (clip->status == ClipStatus::Failed) {
            trace(QStringLiteral("Not rendering ") + clip->fullpath + QStringLiteral(": ") + clip->failure);
            recordFailure(clip, clip->failure, nullptr);
            emit clipFailed(clip, clip->failure);
        } else {
            const QStringList set = setOutputPathsOf(*clip);
            emit clipDone(clip, set.isEmpty() ? outputLocationFor(*clip, settings).path : set.front());
        }
    }
    return true;
}

QStringList WatchEngine::setOutputPathsOf(const ClipInfo &clip) const
{
    if (m_prefs.text("deliverableSet").isEmpty())
        return {};
    return m_setOutputPaths.value(clip.fullpath);
}

bool WatchEngine::renderHeld(const ClipInfo &clip)
{
    // A picture file waits for its set's audio files.
    if (isSetPicture(clip.links) && setHeld(clip))
        return true;
    // A clip the ticks don't watch (dropped in from elsewhere) counts as
    // complete, as it does for a render here.
    const auto copy = m_copies.constFind(clip.fullpath);
    const bool complete = copy == m_copies.cend()
        || (!copy->changedLately() && copy->state(m_clock.elapsed(), m_limits.copy) == CopyState::Complete);
    if (copy != m_copies.cend() && copy->fillingInPlace() && !complete)
        return true;
    // The farm takes a clip only once its copy is complete: a node reads it by
    // its path, and can't be fed a copy still coming in.
    if (rendersOnFarm(m_prefs) && !farmUnreachableFallBack() && !complete)
        return true;
    // Two renders towards one output would each replace the other's; on a
    // volume that ignores case (exFAT, SMB) "c0001.mov" is "C0001.mov". The
    // second waits, and its claim then finds what the first one named.
    const QString output = outputLocationFor(clip, renderSettings(m_prefs)).path;
    if (std::any_of(m_renders.begin(), m_renders.end(), [&output](const std::unique_ptr<RenderJob> &job) {
            return !job->ended() && job->finalPaths().contains(output, Qt::CaseInsensitive);
        }))
        return true;
    // Another program watching the same folders renders it: its output, once
    // named, makes the clip done here.
    const QString outputFolder = QDir::cleanPath(QFileInfo(output).path());
    return std::any_of(m_rendersElsewhere.begin(), m_rendersElsewhere.end(), [&](const QString &temporary) {
        const QFileInfo file(temporary);
        return QDir::cleanPath(file.path()) == outputFolder && isTemporaryOf(file.fileName(), output);
    });
}

CopyWatch &WatchEngine::observeCopy(const QString &path, const FileLook &look)
{
    CopyWatch &copy = m_copies[path];
    copy.observe(look, m_clock.elapsed(), quietBeforeLook(look, QDateTime::currentMSecsSinceEpoch()));
    return copy;
}

bool WatchEngine::copyComplete(const QString &path) const
{
    const auto copy = m_copies.constFind(path);
    return copy == m_copies.cend()
        || (!copy->changedLately() && copy->state(m_clock.elapsed(), m_limits.copy) == CopyState::Complete);
}
