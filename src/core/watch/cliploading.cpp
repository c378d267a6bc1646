// Watching: loading clips (a pick, or what a card holds when a run that ends
// once all is done starts) and their probes, and what a probe's end makes of
// its clip.
#include "watch/watchengine.h"

#include <algorithm>

#include <QtConcurrent/QtConcurrentRun>

#include "clips/cliprows.h"
#include "clips/proberun.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/clipsets.h"

void WatchEngine::load(const CollectedFiles &found)
{
    // An empty list would leave the table showing clips the list no longer holds.
    if (found.paths.isEmpty() && found.unreadable.isEmpty())
        return;
    for (const QByteArray &path : found.unreadable)
        trace(unreadableClipLine(path));
    std::vector<ClipInfo> clips = loadedClips(found, m_doneNames);
    std::vector<std::shared_ptr<ClipInfo>> loaded;
    loaded.reserve(clips.size());
    for (ClipInfo &made : clips) {
        auto clip = std::make_shared<ClipInfo>(std::move(made));
        // A clip that fails as it is made has a name no program can be handed
        // (unreadableClip()): FFprobe would be asked about another file.
        if (clip->status != ClipStatus::Failed) {
            probe(clip);
        } else if (m_watching) {
            m_states[clip].failureRecorded = true;
            recordFailure(clip, clip->failure, nullptr);
        }
        loaded.push_back(std::move(clip));
    }
    // The records of the list replaced here stay in m_probing until their runs end.
    // A pick shows every file it names at once; an OP-Atom audio file leaves
    // the list once its probe has found the set it belongs to.
    m_clips = std::move(loaded);
    m_setFiles.clear();
    for (const std::shared_ptr<ClipInfo> &clip : m_clips) {
        // An OP-Atom file is announced once its probe says it is a clip (an
        // audio file of a set never is one).
        if (clip->status != ClipStatus::Failed && headerNamesOpAtom(clip->fullpath)) {
            m_states[clip].announceWhenProbed = true;
            continue;
        }
        emit clipAdded(clip);
        if (clip->status == ClipStatus::Failed)
            emit clipFailed(clip, clip->failure);
    }
    emit clipsChanged();
}

void WatchEngine::loadWatchFolder()
{
    const QString watchfolder = m_prefs.text("watchfolder");
    if (!isFolder(watchfolder))
        return;
    if (const std::optional<CollectedFiles> found = getfiles({watchfolder}, m_prefs.flag("sourceSub")))
        load(*found);
}

void WatchEngine::probe(const std::shared_ptr<ClipInfo> &clip)
{
    m_probing.push_back(clip);
    connect(m_probes->probe(m_prefs.text("FFprobe"), clip->fullpath), &ProbeRun::finished, this,
        [this, clip](const ProbeOutcome &outcome) {
            // The file as the probe left it, looked at off this thread: what
            // the probe's length was measured on (the file may grow on after
            // it), and whether its copy has ended.
            auto *looking = new QFutureWatcher<std::vector<FileLook>>(this);
            connect(looking, &QFutureWatcher<std::vector<FileLook>>::finished, this,
                [this, looking, clip, outcome] {
                    looking->deleteLater();
                    const std::vector<FileLook> looks = looking->result();
                    probeFinished(clip, outcome, looks.empty() ? FileLook{} : looks.front());
                });
            looking->setFuture(lookAtFilesLater({clip->fullpath}));
        });
}

void WatchEngine::probeFinished(
    const std::shared_ptr<ClipInfo> &clip, const ProbeOutcome &outcome, const FileLook &probed)
{
    const auto probing = std::find(m_probing.begin(), m_probing.end(), clip);
    if (probing != m_probing.end())
        m_probing.erase(probing);

    // A clip that couldn't be probed becomes "failed" with the reason, and is
    // never rendered.
    for (const QString &line : applyProbeOutcome(*clip, outcome))
        trace(line);
    ClipWatchState &state = m_states[clip];
    // What the probe's length was measured on: the file may grow on after it.
    state.probedBytes = std::max<qint64>(probed.size, 0);
    for (const std::unique_ptr<RenderJob> &job : m_renders)
        if (job->clip() == clip)
            job->setProbedBytes(state.probedBytes);
    if (isSetFile(clip)) {
        setFileProbed(clip, probed.endsInPack);
        return;
    }
    // An audio file of a set that a pick listed: part of its picture's clip.
    if (clip->processed && clip->links.waitsForPicture()) {
        const auto listed = std::find(m_clips.begin(), m_clips.end(), clip);
        if (listed != m_clips.end()) {
            m_clips.erase(listed);
            m_setFiles.push_back(clip);
            trace(
                QStringLiteral("An OP-Atom audio file, part of its picture file's clip: ") + clip->fullpath);
            emit clipsChanged();
            linkSets();
            return;
        }
    }
    if (state.announceWhenProbed) {
        state.announceWhenProbed = false;
        if (std::find(m_clips.begin(), m_clips.end(), clip) != m_clips.end())
            emit clipAdded(clip);
    }
    if (isSetPicture(clip->links))
        linkSets();
    // A recorder's file has no length until it is closed, and it ends in a
    // random index pack only then: while watching, such a clip is probed once
    // more when it stops changing, before it counts as failed.
    if (clip->status == ClipStatus::Failed && m_watching && !state.reprobed && !probed.endsInPack) {
        state.reprobed = true;
        state.reprobeWhenStill = true;
        trace(QStringLiteral(
                  "Probe failed while the clip may still be written; probing again once it stops growing: ")
            + clip->fullpath);
        clip->status = ClipStatus::Todo;
    }
    // A clip FFprobe refuses is never rendered: its row says why.
    if (clip->status == ClipStatus::Failed && m_watching && !state.everRendered) {
        state.failureRecorded = true;
        recordFailure(clip, clip->failure, nullptr);
    }
    emit clipProbed(clip);
}
