// OP-Atom sets as the loop sees them: the files not listed (the audio files
// of a set, and files not probed yet), their probes, the links from a picture
// file to the audio files it names, whether a picture waits for them, and
// what becomes of a set still missing a file once nothing has come in for the
// copy limit. The grouping itself is clipsets.h's.
#include "watch/watchengine.h"

#include <algorithm>
#include <limits>

#include <QSet>

#include "trace.h"
#include "watch/clipsets.h"

WatchEngine::SetsNow WatchEngine::setsNow() const
{
    SetsNow sets;
    std::vector<SetCandidate> candidates;
    for (const std::shared_ptr<ClipInfo> &clip : m_clips) {
        if (clip->processed && isSetPicture(clip->links)) {
            sets.records.push_back(clip);
            candidates.push_back({clip->fullpath, clip->links});
        }
    }
    for (const std::shared_ptr<ClipInfo> &clip : m_setFiles) {
        if (clip->processed && clip->links.waitsForPicture()) {
            sets.records.push_back(clip);
            candidates.push_back({clip->fullpath, clip->links});
        }
    }
    sets.grouping = groupClipSets(candidates);
    return sets;
}

QStringList WatchEngine::followedSetFiles(const SetsNow &sets) const
{
    // The audio files of a set already rendered (or failed) are settled.
    QSet<QString> settled;
    for (const ClipSet &set : sets.grouping.sets) {
        const ClipInfo &picture = *sets.records[size_t(set.picture)];
        const bool open = picture.status == ClipStatus::Todo || picture.status == ClipStatus::Rendering;
        for (const int audio : set.audio)
            if (audio >= 0 && !open)
                settled.insert(sets.records[size_t(audio)]->fullpath);
    }
    QStringList followed;
    for (const std::shared_ptr<ClipInfo> &clip : m_setFiles)
        if (!settled.contains(clip->fullpath))
            followed.append(clip->fullpath);
    return followed;
}

bool WatchEngine::isSetFile(const std::shared_ptr<ClipInfo> &clip) const
{
    return std::find(m_setFiles.begin(), m_setFiles.end(), clip) != m_setFiles.end();
}

void WatchEngine::holdSetFile(const std::shared_ptr<ClipInfo> &clip)
{
    m_setFiles.push_back(clip);
    trace(QStringLiteral("New OP-Atom file, listed once its probe says it is a clip: ") + clip->fullpath);
}

void WatchEngine::setFileProbed(const std::shared_ptr<ClipInfo> &clip, bool endsInPack)
{
    ClipWatchState &state = m_states[clip];
    if (clip->processed && clip->links.waitsForPicture()) {
        // An audio file: part of the clip of the picture file that claims it.
        state.probeWhenComplete = false;
        linkSets();
        return;
    }
    // A probe that failed on a copy still coming in is made again once it is complete.
    if (clip->status == ClipStatus::Failed && m_watching && !state.reprobed && !endsInPack) {
        state.probeWhenComplete = true;
        trace(QStringLiteral("Probe failed while the OP-Atom file may still be written; probing again once "
                             "its copy is complete: ")
            + clip->fullpath);
        return;
    }
    listSetFile(clip);
}

void WatchEngine::listSetFile(const std::shared_ptr<ClipInfo> &clip)
{
    m_setFiles.erase(std::remove(m_setFiles.begin(), m_setFiles.end(), clip), m_setFiles.end());
    m_clips.push_back(clip);
    trace(QStringLiteral("New clip: ") + clip->fullpath);
    emit clipAdded(clip);
    emit clipProbed(clip);
    emit clipsChanged();
    if (isSetPicture(clip->links))
        linkSets();
}

void WatchEngine::linkSets()
{
    const SetsNow sets = setsNow();
    bool changed = false;
    for (const ClipSet &set : sets.grouping.sets) {
        const std::shared_ptr<ClipInfo> &picture = sets.records[size_t(set.picture)];
        // A render reads the set it started with.
        if (picture->status == ClipStatus::Rendering)
            continue;
        std::vector<SetAudioFile> files;
        if (set.complete()) {
            for (const int index : set.audio) {
                const ClipInfo &audio = *sets.records[size_t(index)];
                // The audio stream the render takes (the first of the file).
                const auto track = std::find_if(audio.tracklist.begin(), audio.tracklist.end(),
                    [](const TrackEntry &entry) { return entry.channels > 0; });
                files.push_back(
                    {audio.fullpath, track == audio.tracklist.end() ? 0 : track->channels, audio.length});
            }
        }
        if (files != picture->setAudio) {
            picture->setAudio = files;
            changed = true;
        }
        // A picture failed for a missing audio file renders once it is there.
        ClipWatchState &state = m_states[picture];
        if (set.complete() && state.failedForMissingAudio && picture->status == ClipStatus::Failed) {
            state.failedForMissingAudio = false;
            picture->status = ClipStatus::Todo;
            picture->failure.clear();
            trace(QStringLiteral("The OP-Atom set is complete now, rendering it: ") + picture->fullpath);
            changed = true;
        }
    }
    if (changed)
        emit clipsChanged();
}

bool WatchEngine::setHeld(const ClipInfo &clip)
{
    // Not every track has its file yet.
    if (clip.setAudio.size() != size_t(clip.links.audioTrackUmids.size()))
        return true;
    for (const SetAudioFile &audio : clip.setAudio) {
        const bool probing = std::any_of(m_probing.begin(), m_probing.end(),
            [&audio](const std::shared_ptr<ClipInfo> &probed) { return probed->fullpath == audio.path; });
        if (probing)
            return true;
    }
    // A picture read by its path waits for audio files still coming in; one
    // fed through the pipe reads them as they come.
    if (!copyComplete(clip.fullpath))
        return false;
    return std::any_of(clip.setAudio.begin(), clip.setAudio.end(),
        [this](const SetAudioFile &audio) { return !copyComplete(audio.path); });
}

void WatchEngine::settleSets()
{
    // Files not listed whose probe waits for their copy to complete, and audio
    // files that grew after their probe: probed (again) once complete.
    for (const std::shared_ptr<ClipInfo> &clip : std::vector<std::shared_ptr<ClipInfo>>(m_setFiles)) {
        const bool probing = std::find(m_probing.begin(), m_probing.end(), clip) != m_probing.end();
        const auto copy = m_copies.constFind(clip->fullpath);
        if (probing || copy == m_copies.cend() || !copyComplete(clip->fullpath))
            continue;
        ClipWatchState &state = m_states[clip];
        if (state.probeWhenComplete) {
            state.probeWhenComplete = false;
            state.reprobed = true;
            trace(QStringLiteral("Probing again now that its copy is complete: ") + clip->fullpath);
            probe(clip);
        } else if (clip->processed && state.probedBytes != copy->size()) {
            trace(QStringLiteral("Probing again, it grew after its probe: ") + clip->fullpath);
            probe(clip);
        }
    }
    linkSets();

    // What a set still misses is decided once no OP-Atom file still to
    // decide about has changed for the copy limit (a card copied in file by
    // file brings the rest meanwhile).
    const SetsNow sets = setsNow();
    const qint64 now = m_clock.elapsed();
    qint64 lastChange = std::numeric_limits<qint64>::min();
    bool unseen = false;
    const auto note = [&](const QString &path) {
        const auto copy = m_copies.constFind(path);
        if (copy == m_copies.cend())
            unseen = true;
        else
            lastChange = std::max(lastChange, copy->lastChangeMs());
    };
    for (const QString &path : followedSetFiles(sets))
        note(path);
    for (const ClipSet &set : sets.grouping.sets) {
        const ClipInfo &picture = *sets.records[size_t(set.picture)];
        if (picture.status == ClipStatus::Todo)
            note(picture.fullpath);
    }
    const bool over = m_watching && !unseen && setWaitOver(lastChange, now, m_limits.copy);

    for (const ClipSet &set : sets.grouping.sets) {
        const std::shared_ptr<ClipInfo> &picture = sets.records[size_t(set.picture)];
        if (picture->status != ClipStatus::Todo)
            continue;
        QString reason;
        if (!set.complete()) {
            if (!over || !copyComplete(picture->fullpath))
                continue;
            std::vector<int> missing;
            for (size_t track = 0; track < set.audio.size(); ++track)
                if (set.audio[track] < 0)
                    missing.push_back(int(track));
            reason = missingAudioReason(picture->links, missing);
            m_states[picture].failedForMissingAudio = true;
        } else {
            // Shorter audio is told before a render, once every file of the set
            // is complete and was probed whole; a set still growing is checked
            // with its output.
            const auto probedWhole = [this](const std::shared_ptr<ClipInfo> &clip) {
                const auto copy = m_copies.constFind(clip->fullpath);
                return copy != m_copies.cend() && copyComplete(clip->fullpath)
                    && m_states[clip].probedBytes == copy->size();
            };
            if (!probedWhole(picture) || !picture->fps)
                continue;
            QStringList short_;
            bool whole = true;
            for (const int index : set.audio) {
                const std::shared_ptr<ClipInfo> &audio = sets.records[size_t(index)];
                whole = whole && probedWhole(audio);
                if (const auto shorter
                    = shortAudioReason(audio->fullpath, audio->length, picture->length, *picture->fps))
                    short_.append(*shorter);
            }
            if (!whole || short_.isEmpty())
                continue;
            reason = short_.join(QStringLiteral("; "));
        }
        picture->status = ClipStatus::Failed;
        picture->failure = reason;
        trace(QStringLiteral("Not rendering ") + picture->fullpath + QStringLiteral(": ") + reason);
        recordFailure(picture, reason, nullptr);
        emit clipFailed(picture, reason);
        emit clipsChanged();
    }

    // An audio file no picture file has claimed by then is a clip of its own,
    // and failed.
    if (!over)
        return;
    for (const int index : sets.grouping.unclaimed) {
        const std::shared_ptr<ClipInfo> &audio = sets.records[size_t(index)];
        if (!copyComplete(audio->fullpath))
            continue;
        trace(QStringLiteral("No picture file claims the OP-Atom audio file ") + audio->fullpath);
        listSetFile(audio);
    }
}
