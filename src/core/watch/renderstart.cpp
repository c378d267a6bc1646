// Which clip renders next, and when: the render slots (this computer's
// renders at once, the farm's jobs at most), the start a tick schedules after
// the render-start delay, and the start at once of a clip already waiting
// when a slot comes free. The start itself (the clip's files, its output's
// claim) is renderrun.cpp's.
#include "watch/watchengine.h"

#include <algorithm>

#include <QThread>
#include <QTimer>

#include "farm/farmsettings.h"
#include "watch/farmrender.h"

int WatchEngine::localRendersRunning() const
{
    return int(std::count_if(m_renders.begin(), m_renders.end(), [](const std::unique_ptr<RenderJob> &job) {
        return !job->ended() && !qobject_cast<const FarmRenderJob *>(job.get());
    }));
}

RenderSlots WatchEngine::renderSlots() const
{
    RenderSlots renders;
    renders.starting = m_starting;
    if (rendersOnFarm(m_prefs) && !farmUnreachableFallBack()) {
        renders.running = farmJobsRunning();
        renders.limit = farmSettings(m_prefs).maxJobs;
        // Slurm couldn't be reached a moment ago: the clips wait for it.
        renders.farmRetryPending = m_farmRetryAtMs > m_clock.elapsed();
    } else {
        renders.running = localRendersRunning();
        renders.limit = rendersAtOnce(m_prefs, QThread::idealThreadCount());
    }
    return renders;
}

bool WatchEngine::ticksDuringRenders() const
{
    if (rendersOnFarm(m_prefs) && !farmUnreachableFallBack())
        return true;
    return rendersAtOnce(m_prefs, QThread::idealThreadCount()) > 1;
}

std::shared_ptr<ClipInfo> WatchEngine::nextClipToRender()
{
    return clipToRender(m_clips, [this](const ClipInfo &clip) { return renderHeld(clip); });
}

void WatchEngine::scheduleRender()
{
    emit clipsChanged();
    m_watchTimer->stop();
    delete m_renderStart;
    m_renderStart = new QTimer(this);
    m_renderStart->setSingleShot(true);
    connect(m_renderStart, &QTimer::timeout, this, &WatchEngine::renderclips);
    emit statusText(QStringLiteral("start rendering"));
    m_renderStart->start(m_limits.renderStartDelayMs);
}

void WatchEngine::renderQueuedClip()
{
    if (!m_watching)
        return;
    // The claim on its output would wait for the record's lock, which our
    // own write of the last clip's row holds: it starts once that ends.
    if (m_recordWrites > 0) {
        m_startWhenRecordWritten = true;
        return;
    }
    if (renderStartWhen(renderSlots(), bool(nextClipToRender()), false) != RenderStartWhen::AtOnce)
        return;
    emit clipsChanged();
    // One render at a time: no tick while it runs, as when a tick scheduled it.
    if (!ticksDuringRenders() && m_watchTimer)
        m_watchTimer->stop();
    // A start a tick scheduled is this one.
    if (m_renderStart)
        m_renderStart->stop();
    emit statusText(QStringLiteral("start rendering"));
    renderclips();
}

void WatchEngine::cancelScheduledRender()
{
    if (m_renderStart)
        m_renderStart->stop();
}

void WatchEngine::renderclips()
{
    // One start at a time: this one begins when the one under way has ended.
    if (m_starting) {
        m_startAgain = true;
        return;
    }
    // Every slot taken since the start was scheduled: the end of a render
    // starts the next clip.
    if (!renderSlotFree(renderSlots())) {
        if (m_watching && ticksDuringRenders())
            resume();
        return;
    }
    // The list as it is now: a pick since the tick replaced what it scheduled from.
    m_starting = true;
    m_startCalledOff = false;
    m_startCandidates.clear();
    for (const std::shared_ptr<ClipInfo> &clip : m_clips)
        if (clip && readyToRender(*clip))
            m_startCandidates.push_back(clip);
    lookAtRenderCandidates();
}

void WatchEngine::lookAtRenderCandidates()
{
    // Each candidate's copy is looked at once more: the tick may have seen it
    // only once, too few to tell a copy filling its file in place. A few at a
    // time: the first one not held is the one rendered.
    constexpr size_t batchSize = 16;
    const size_t count = std::min(batchSize, m_startCandidates.size());
    std::vector<std::shared_ptr<ClipInfo>> batch(
        m_startCandidates.begin(), m_startCandidates.begin() + long(count));
    m_startCandidates.erase(m_startCandidates.begin(), m_startCandidates.begin() + long(count));
    if (batch.empty() || m_startCalledOff) {
        // Nothing left to render: watch on, unless Stop was pressed meanwhile.
        const bool calledOff = m_startCalledOff;
        renderStartEnded();
        if (m_watching && !calledOff && !m_starting)
            resume();
        return;
    }
    QStringList paths;
    for (const std::shared_ptr<ClipInfo> &clip : batch) {
        paths.append(clip->fullpath);
        for (const SetAudioFile &audio : clip->setAudio)
            paths.append(audio.path);
    }
    auto *looking = new QFutureWatcher<std::vector<FileLook>>(this);
    connect(looking, &QFutureWatcher<std::vector<FileLook>>::finished, this, [this, looking, batch, paths] {
        looking->deleteLater();
        const std::vector<FileLook> looks = looking->result();
        for (int i = 0; i < paths.size() && size_t(i) < looks.size(); ++i)
            observeCopy(paths.at(i), looks[size_t(i)]);
        for (const std::shared_ptr<ClipInfo> &clip : batch) {
            const bool listed = std::find(m_clips.begin(), m_clips.end(), clip) != m_clips.end();
            if (m_startCalledOff || !listed || !readyToRender(*clip) || renderHeld(*clip))
                continue;
            startRender(clip);
            return;
        }
        lookAtRenderCandidates();
    });
    looking->setFuture(lookAtFilesLater(paths));
}

void WatchEngine::renderStartEnded()
{
    m_starting = false;
    m_startCandidates.clear();
    if (std::exchange(m_startAgain, false) && !m_startCalledOff)
        renderclips();
}
