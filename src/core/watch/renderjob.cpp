// What every render does once its FFmpeg (local, or on the farm) has ended
// well: the output checked against a fresh probe of the source, the source
// checked against its hash lists, the output hashed and written out to the
// disk, given its name in one step, and its record made. Every end goes
// through finish(), which says it once.
#include "watch/renderjob.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "clips/proberun.h"
#include "killpoint.h"
#include "paths.h"
#include "settings/prefs.h"
#include "timecode.h"
#include "trace.h"
#include "watch/outputcheck.h"
#include "watch/watchengine.h"
#include "workerpool.h"

namespace {

// How long a render's end waits for a process stopped from outside.
constexpr int processEndMs = 5000;

} // namespace

RenderJob::RenderJob(const RenderJobSetup &setup, const WatchLimits &limits, const Prefs &prefs,
    ProbeQueue &checks, WorkerPool &hashing, QObject *parent)
    : QObject(parent)
    , m_setup(setup)
    , m_limits(limits)
    , m_prefs(prefs)
    , m_checks(checks)
    , m_hashing(hashing)
{
}

RenderJob::~RenderJob() = default;

RenderJob::Phase RenderJob::phase() const
{
    return m_phase;
}

RenderFacts RenderJob::facts() const
{
    RenderFacts facts;
    facts.outputFolder = m_setup.outputFolder;
    facts.outputFolderIdentity = m_setup.outputFolderIdentity;
    facts.watchFolder = m_setup.watchFolder;
    facts.setAudio = m_setup.setAudio;
    facts.channels = m_setup.channels;
    if (m_renderClock.isValid())
        facts.renderSeconds = m_renderClock.elapsed() / 1000.0;
    facts.finalWritten = m_finalWritten;
    return facts;
}

void RenderJob::beginRender()
{
    const std::shared_ptr<ClipInfo> &clip = m_setup.clip;
    m_renderClock.start();
    m_phase = Phase::Rendering;
    emit begun();
    // Beside FFmpeg: the clip's hash lists, and its bytes hashed when FFmpeg
    // reads it by its path (the feeder hashes what it feeds).
    auto *preparing = new QFutureWatcher<RenderPreparation>(this);
    connect(preparing, &QFutureWatcher<RenderPreparation>::finished, this, [this, preparing] {
        preparing->deleteLater();
        if (m_preparing == preparing)
            prepared(preparing->result());
    });
    m_preparing = preparing;
    QStringList setFiles;
    for (const SetAudioFile &audio : m_setup.setAudio)
        setFiles.append(audio.path);
    preparing->setFuture(
        m_hashing.run([clipPath = clip->fullpath, watchFolder = m_setup.watchFolder,
                          hashSource = m_setup.input == InputForm::Path && m_limits.hashSources,
                          setFiles] { return prepareRender(clipPath, watchFolder, hashSource, setFiles); }));
    clip->status = ClipStatus::Rendering;
    clip->renderReached.reset();
    emit clipChanged();
}

void RenderJob::stopIfRunaway(qint64 sourceSizeNow, std::optional<double> reached)
{
    // The length the last probe gave, grown with the file since: a clip
    // probed while it was still coming in is longer by now.
    const std::shared_ptr<ClipInfo> &clip = m_setup.clip;
    double length = clip->length;
    const qint64 probed = m_setup.probedBytes;
    if (probed > 0 && sourceSizeNow > probed)
        length *= double(sourceSizeNow) / double(probed);
    if (const std::optional<QString> reason
        = runawayReason(reached ? *reached : clip->renderReached.value_or(0), length))
        stop(*reason);
}

void RenderJob::probeForCheck(
    const QString &path, int run, void (RenderJob::*answered)(int, const ProbeOutcome &))
{
    ProbeRun *probe = m_checks.probe(m_prefs.text("FFprobe"), path);
    m_checkRuns.emplace_back(probe);
    connect(probe, &ProbeRun::finished, this,
        [this, run, answered](const ProbeOutcome &outcome) { (this->*answered)(run, outcome); });
}

void RenderJob::startOutputCheck()
{
    // FFmpeg's exit 0 doesn't prove the output whole: a copy that stalled or
    // a timecode the format can't take both end that way.
    m_phase = Phase::Checking;
    m_checks.setTimeout(m_limits.checkTimeoutMs);
    const auto check
        = [this](const QString &path, int run) { probeForCheck(path, run, &RenderJob::checkProbeFinished); };
    check(m_setup.clip->fullpath, sourceRun);
    check(m_setup.temporaryPath, outputRun);
    // An OP-Atom set's audio files too: each must last as long as the picture.
    m_setAudioProbes.assign(m_setup.setAudio.size(), std::nullopt);
    for (size_t i = 0; i < m_setup.setAudio.size(); ++i)
        check(m_setup.setAudio[i].path, int(i));
}

void RenderJob::checkProbeFinished(int run, const ProbeOutcome &outcome)
{
    // A render that ended meanwhile (stopped, abandoned) is checked no more.
    if (ended())
        return;
    if (run >= 0)
        m_setAudioProbes[size_t(run)] = outcome;
    else
        (run == sourceRun ? m_sourceProbe : m_outputProbe) = outcome;
    const bool setProbed = std::all_of(m_setAudioProbes.begin(), m_setAudioProbes.end(),
        [](const std::optional<ProbeOutcome> &probe) { return probe.has_value(); });
    if (!m_sourceProbe || !m_outputProbe || !setProbed)
        return;
    lookAtSourcesThen(&RenderJob::finishOutputCheck);
}

QStringList RenderJob::checkSetAudio(const ClipInfo &source, bool sourceProbed, QStringList &shortAudio) const
{
    QStringList problems;
    for (size_t i = 0; i < m_setup.setAudio.size(); ++i) {
        ClipInfo audio = ::createclip(m_setup.setAudio[i].path);
        applyProbeOutcome(audio, *m_setAudioProbes[i]);
        if (!audio.processed)
            problems.append(QStringLiteral("the audio file %1 can't be probed again: %2")
                                .arg(fileNameOf(audio.fullpath), audio.failure));
        else if (sourceProbed && source.fps) {
            if (const auto shorter
                = shortAudioReason(audio.fullpath, audio.length, source.length, *source.fps))
                shortAudio.append(*shorter);
        }
    }
    return problems;
}

void RenderJob::lookAtSourcesThen(void (RenderJob::*then)(const std::vector<FileLook> &))
{
    // The files as they are now, looked at off this thread.
    QStringList paths{m_setup.clip->fullpath};
    for (const SetAudioFile &audio : m_setup.setAudio)
        paths.append(audio.path);
    auto *looking = new QFutureWatcher<std::vector<FileLook>>(this);
    connect(looking, &QFutureWatcher<std::vector<FileLook>>::finished, this, [this, looking, then] {
        looking->deleteLater();
        if (!ended())
            (this->*then)(looking->result());
    });
    looking->setFuture(lookAtFilesLater(paths));
}

void RenderJob::finishOutputCheck(const std::vector<FileLook> &looks)
{
    const std::shared_ptr<ClipInfo> clip = m_setup.clip;
    ClipInfo source = ::createclip(clip->fullpath);
    applyProbeOutcome(source, *m_sourceProbe);
    QStringList problems;
    const bool sourceProbed = source.processed && source.status != ClipStatus::Failed;
    if (!sourceProbed)
        problems.append(QStringLiteral("the source can't be probed again: ") + source.failure);

    // The row shows the clip as it is now: a probe made while the copy was
    // coming in may have seen only part of it.
    if (sourceProbed && (source.length != clip->length || source.fps != clip->fps || source.tc != clip->tc)) {
        clip->length = source.length;
        clip->fps = source.fps;
        clip->tc = source.tc;
        emit clipChanged();
    }

    const ReadResult answer = readProbeAnswer(m_outputProbe->standardOutput);
    if (!m_outputProbe->stopReason.isEmpty())
        problems.append(QStringLiteral("the output can't be checked: ") + m_outputProbe->stopReason);
    else if (!answer.value || !answer.value->contains("streams")) {
        // FFprobe that can't open the file still answers, with an empty
        // object: its complaint is the reason, not a missing video stream.
        const QString said
            = QString::fromUtf8(m_outputProbe->standardError).trimmed().section(QLatin1Char('\n'), 0, 0);
        const QString unsaid = answer.value ? QStringLiteral("FFprobe found no streams") : answer.error;
        problems.append(QStringLiteral("the output can't be read: ") + (said.isEmpty() ? unsaid : said));
    } else if (problems.isEmpty()) {
        // Against the source as it is now, not as it was probed before: a
        // source overwritten in place carries another timecode.
        OutputExpectation expected;
        expected.length = source.length;
        expected.fps = source.fps.value_or(QString());
        expected.tc = source.tc.value_or(QString());
        expected.channels = m_setup.channels;
        expected.reelName = clip->basename;
        expected.reelNameRequired = extensionCarriesReelName(m_setup.extension);
        expected.fieldOrder = m_setup.fieldOrder;
        problems = checkRenderedOutput(expected, *answer.value).mismatches;
    }

    // Each audio file of an OP-Atom set lasts as long as the picture.
    QStringList shortAudio;
    problems += checkSetAudio(source, sourceProbed, shortAudio);

    const bool changed = sourceChangedSince(looks);
    if (changed) {
        const QString reason = QStringLiteral("the clip changed while it was rendered");
        if (m_setup.rerenders < m_limits.maxRerenders) {
            trace(QStringLiteral("Rendering again, the source changed after FFmpeg had read it")
                + (problems.isEmpty()
                        ? QString()
                        : QStringLiteral(" (") + problems.join(QStringLiteral("; ")) + QLatin1Char(')'))
                + QStringLiteral(": ") + clip->fullpath);
            RenderOutcome again;
            again.end = RenderOutcome::End::Again;
            again.rerendered = true;
            finish(again);
            return;
        }
        problems.prepend(reason);
    }

    m_sourceAtCheck = looks.at(0);
    // A set whose audio ends before its picture: the reason is that, not the output.
    if (!shortAudio.isEmpty() && problems.isEmpty()) {
        fail(shortAudio.join(QStringLiteral("; ")));
        return;
    }
    problems += shortAudio;
    if (!problems.isEmpty()) {
        failCheckedRender(problems);
        return;
    }
    m_phase = Phase::Hashing;
    if (!m_prepared) {
        // Its hash list still being read, or the clip hashed beside FFmpeg.
        m_checkedBeforePrepared = true;
        return;
    }
    startFinalWrite();
}

bool RenderJob::sourceChangedSince(const std::vector<FileLook> &looks) const
{
    // What FFmpeg read may mix two versions of the clip: a copy that went on
    // after FFmpeg had read all there was, or one written over in place. The
    // same holds for each audio file of a set.
    const FileLook &now = looks.at(0);
    const FileLook &atStart = m_setup.sourceAtStart;
    bool changed
        = atStart.device != now.device || atStart.inode != now.inode || fileChanged(sourceRead(), now);
    for (size_t i = 0; i < m_setup.setAudio.size(); ++i) {
        const FileLook &audioNow = looks.at(i + 1);
        const FileLook &read = m_setup.setAudioRead[i];
        changed = changed || read.device != audioNow.device || read.inode != audioNow.inode
            || fileChanged(read, audioNow);
    }
    return changed;
}

void RenderJob::prepared(const RenderPreparation &preparation)
{
    m_preparing = nullptr;
    m_prepared = preparation;
    if (rendersSet()) {
        advanceSet();
        return;
    }
    if (m_checkedBeforePrepared && !ended())
        startFinalWrite();
}

void RenderJob::startFinalWrite()
{
    // The source checked against its hash list, the output hashed and
    // written out to the disk, all before the output gets its name, off this
    // thread: hashes read whole files, and a gigabyte takes most of a second
    // to write out.
    auto *writing = new QFutureWatcher<FinalWrite>(this);
    connect(writing, &QFutureWatcher<FinalWrite>::finished, this, [this, writing] {
        writing->deleteLater();
        if (m_finalWrite == writing)
            nameOutput(writing->result());
    });
    m_finalWrite = writing;
    writing->setFuture(
        m_hashing.run([prepared = *m_prepared, fed = fedHashes(), clipPath = m_setup.clip->fullpath,
                          temporary = m_setup.temporaryPath,
                          naming = OutputNaming{m_setup.finalPath, m_setup.outputFolder,
                              [folder = m_setup.outputFolder, identity = m_setup.outputFolderIdentity] {
                                  return WatchEngine::outputFolderReplaced(folder, identity);
                              }}] { return writeOutOutput(prepared, fed, clipPath, temporary, naming); }));
}

void RenderJob::failCheckedRender(const QStringList &problems)
{
    RenderOutcome failed;
    failed.reason
        = QStringLiteral("the output didn't pass its check: ") + problems.join(QStringLiteral("; "));
    // A copy without its random index pack that went quiet long enough to
    // count as complete may only have paused (a share that hung): the clip
    // is failed for now, but rendered again if the file grows before a copy
    // counts as stopped for good.
    if (m_setup.rerenders < m_limits.maxRerenders && !m_sourceAtCheck.endsInPack) {
        failed.renderAgainIfGrows = m_sourceAtCheck;
        failed.reason
            += QStringLiteral(" (the copy looks unfinished: rendered again if it grows within %1 min)")
                   .arg(m_limits.copy.stalledQuietMs / 60000.0);
    }
    finish(failed);
}

void RenderJob::nameOutput(const FinalWrite &write)
{
    m_finalWrite = nullptr;
    if (ended())
        return;
    m_finalWritten = write;
    // A clip that isn't the one its hash list recorded: nothing under the
    // output's name, and no rendering again.
    if (write.check.failed()) {
        fail(write.check.failure);
        return;
    }
    m_phase = Phase::Naming;
    // The folder the render started with, whatever the settings say now
    // (asked just before the rename, off this thread).
    if (const QString moved = write.folderReplaced; !moved.isEmpty()) {
        RenderOutcome halted;
        halted.reason = moved;
        halted.watchOn = false;
        halted.halt = true;
        finish(halted);
        return;
    }
    if (!write.written) {
        failCheckedRender({QStringLiteral("the output couldn't be written to the disk")});
        return;
    }
    // Renamed and synced with the write, off this thread (writeOutOutput()).
    if (!write.named) {
        failCheckedRender({QStringLiteral("the output couldn't be given its name: ") + write.nameError});
        return;
    }
    killPoint("output-named");

    m_phase = Phase::Recording;
    RenderOutcome done;
    done.end = RenderOutcome::End::Done;
    // The folder the render started with, whatever the settings say now.
    const QString outputFolder = m_setup.outputFolder;
    const RenderFacts renderFacts = facts();
    IngestRecordEntry entry = renderRecordEntry(*m_setup.clip, &renderFacts, m_prefs);
    entry.outputPath = recordRelativePath(outputFolder, m_setup.finalPath);
    entry.status = QStringLiteral("done");
    if (!entry.outputXxh64.isEmpty()) {
        // Read from the file system with the rename, off this thread.
        const MhlOutputDescription &described = write.described;
        if (described.record)
            done.history = described.record;
        else
            trace(QStringLiteral("The output can't be recorded in the hash list: ") + described.error);
    }
    done.record = entry;
    // Done, but a file without its random index pack at its end may only have
    // paused (a recorder's open header, a share that hung): if it goes on
    // within the stalled-copy limit, the clip is rendered again.
    if (!m_sourceAtCheck.endsInPack && m_setup.rerenders < m_limits.maxRerenders)
        done.renderAgainIfGrows = m_sourceAtCheck;
    finish(done);
}

void RenderJob::fail(const QString &reason, bool watchOn)
{
    RenderOutcome failed;
    failed.reason = reason;
    failed.watchOn = watchOn;
    finish(failed);
}

void RenderJob::dropWork()
{
    // What still runs beside the render reports to nobody now.
    for (QFutureWatcherBase *work : {static_cast<QFutureWatcherBase *>(m_preparing.data()),
             static_cast<QFutureWatcherBase *>(m_finalWrite.data())}) {
        if (work) {
            disconnect(work, nullptr, this, nullptr);
            work->deleteLater();
        }
    }
    m_preparing = nullptr;
    m_finalWrite = nullptr;
    // Output checks still waiting or running leave the queue (a run that has
    // answered deletes itself). Later: this may run inside one's answer.
    for (const QPointer<ProbeRun> &probe : m_checkRuns) {
        if (probe) {
            disconnect(probe, nullptr, this, nullptr);
            probe->deleteLater();
        }
    }
    m_checkRuns.clear();
}

void RenderJob::finish(RenderOutcome outcome)
{
    if (ended())
        return;
    const bool failed = outcome.end == RenderOutcome::End::Failed;
    // A set that ends on a failure of the whole render (FFmpeg that can't be
    // started, a copy that stopped, a stop): each deliverable not made is
    // recorded as failed with it, as a failed deliverable is.
    if (failed && rendersSet() && !outcome.halt && outcome.failedRows.empty()) {
        for (size_t i = 0; i < m_results.size(); ++i) {
            DeliverableResult &result = m_results[i];
            if (result.state == DeliverableResult::State::Done)
                continue;
            if (result.state != DeliverableResult::State::Failed || result.reason.isEmpty()) {
                result.state = DeliverableResult::State::Failed;
                result.reason = outcome.reason;
            }
            outcome.failedRows.push_back(deliverableRow(int(i), nullptr));
        }
        if (!m_results.empty())
            outcome.deliverables = m_results;
    }
    m_phase = failed ? Phase::Failed : Phase::Done;
    m_error = failed ? RenderFailed : NoError;
    m_errorString = failed ? outcome.reason : QString();
    dropWork();
    releaseResources(QDeadlineTimer(processEndMs));
    QStringList temporaries = temporaryPaths();
    temporaries.removeAll(QString());
    if (temporaries.isEmpty()) {
        emit finished(outcome);
        return;
    }
    // What is left of the temporary goes first (a share may hold the removal
    // up: off the event loop's thread), so that nothing of the render is
    // left once it says it has ended.
    auto *removing = new QFutureWatcher<bool>(this);
    connect(removing, &QFutureWatcher<bool>::finished, this, [this, removing, outcome] {
        removing->deleteLater();
        emit finished(outcome);
    });
    removing->setFuture(runFileErrand([temporaries] {
        bool removed = true;
        for (const QString &path : temporaries)
            removed = QFile::remove(path) && removed;
        return removed;
    }));
}

void RenderJob::kill(const QDeadlineTimer &bound)
{
    if (ended())
        return;
    m_phase = Phase::Failed;
    // Their ends must not reach a job that is gone; what they still do
    // ends with the pool's stop, and nobody waits for it here.
    for (QFutureWatcherBase *work : {static_cast<QFutureWatcherBase *>(m_finalWrite.data()),
             static_cast<QFutureWatcherBase *>(m_preparing.data())}) {
        if (work) {
            disconnect(work, nullptr, this, nullptr);
            delete work;
        }
    }
    dropWork();
    releaseResources(bound);
    // A share that hangs holds the removal, not the program's end: a later
    // start removes what is left (a temporary no render writes).
    if (!removeFilesWithin(temporaryPaths(), bound))
        trace(
            QStringLiteral("A temporary may be left behind: ") + temporaryPaths().join(QStringLiteral(", ")));
    trace(QStringLiteral("Render abandoned: ") + m_setup.clip->fullpath);
}

QString recordRelativePath(const QString &folder, const QString &path)
{
    const QString relative = QDir(folder).relativeFilePath(path);
    if (folder.isEmpty() || relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        return QDir::fromNativeSeparators(path);
    return QDir::fromNativeSeparators(relative);
}

IngestRecordEntry renderRecordEntry(const ClipInfo &clip, const RenderFacts *facts, const Prefs &prefs)
{
    IngestRecordEntry entry;
    entry.clipName = clip.basename;
    const QString watchFolder
        = facts && !facts->watchFolder.isEmpty() ? facts->watchFolder : prefs.text("watchfolder");
    entry.sourcePath = recordRelativePath(watchFolder, clip.fullpath);
    entry.sourceFiles.append(entry.sourcePath);
    for (const SetAudioFile &audio : facts && !facts->setAudio.empty() ? facts->setAudio : clip.setAudio)
        entry.sourceFiles.append(recordRelativePath(watchFolder, audio.path));
    // Its size is read where the record is written (RecordPut::sourceFile).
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
    entry.sourceAudioChannels = sourceAudioChannels(clip);
    entry.preset = prefs.text("preset");
    entry.finishedAt = QDateTime::currentDateTime();
    if (!facts)
        return entry;
    entry.outputAudioChannels = facts->channels;
    entry.audioPatch = clip.audioPatch;
    if (facts->renderSeconds)
        entry.renderSeconds = *facts->renderSeconds;
    if (facts->finalWritten) {
        entry.sourceXxh64
            = findHash(facts->finalWritten->sourceHashes, HashFormat::Xxh64).value_or(QString());
        entry.hashList = facts->finalWritten->check.summary;
        entry.outputXxh64
            = findHash(facts->finalWritten->output.hashes, HashFormat::Xxh64).value_or(QString());
        entry.outputSize = facts->finalWritten->output.size;
    }
    return entry;
}
