// A deliverable set. Its runs go one after the other (each FFmpeg writes
// the outputs of its group, each on its own temporary); then every output is
// checked on its own against one fresh probe of the source. An output that
// passes is written out and named at once, whatever becomes of the others; one
// that fails (or whose run failed: one full disk stops every output of its
// FFmpeg at the same frame) is rendered again alone from the finished file,
// once. The clip is done when every deliverable is.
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

// Builds one deliverable's failed row from the row of its clip. The row comes in by value, so the
// caller can pass the same one for several deliverables. The output path goes, as a failed output
// has no file to point to.
IngestRecordEntry deliverableFailedRow(
    IngestRecordEntry clipRow, const Deliverable &deliverable, const QString &reason)
{
    clipRow.preset = deliverable.preset;
    clipRow.deliverable = deliverable.id;
    clipRow.kind = deliverableKindName(deliverable.kind);
    if (deliverable.audio == AudioChoice::Source)
        clipRow.audioPatch.clear();
    clipRow.outputPath.clear();
    clipRow.status = QStringLiteral("failed");
    clipRow.reason = reason;
    return clipRow;
}

namespace {

// Takes an index out of a queue and keeps the order of the rest: {3, 1, 2} without 1 is {3, 2}. An
// index that isn't queued changes nothing, so callers needn't look first.
void removeIndex(std::vector<int> &indices, int index)
{
    indices.erase(std::remove(indices.begin(), indices.end(), index), indices.end());
}

} // namespace

QString deliverableStateText(const DeliverableResult &result)
{
    switch (result.state) {
    case DeliverableResult::State::Waiting:
        return QStringLiteral("waiting");
    case DeliverableResult::State::Rendering:
        // advanceSet() sets renderedAlone before the second run starts, so the text differs from
        // the first run's on.
        return result.renderedAlone ? QStringLiteral("rendering again alone") : QStringLiteral("rendering");
    case DeliverableResult::State::Checking:
        return QStringLiteral("checking");
    case DeliverableResult::State::Done:
        return QStringLiteral("done");
    case DeliverableResult::State::Failed:
        return QStringLiteral("failed: ") + result.reason;
    }
    // The switch has no default, so that a compiler can warn when a new state has no text here.
    return {};
}

// The paths of a set come in the order of m_setup.deliverables, the same order m_results and all
// the indices of this job use.
QStringList RenderJob::finalPaths() const
{
    if (!rendersSet())
        return {m_setup.finalPath};
    QStringList paths;
    for (const DeliverableTarget &target : m_setup.deliverables)
        paths.append(target.finalPath);
    return paths;
}

QStringList RenderJob::temporaryPaths() const
{
    if (!rendersSet())
        return {m_setup.temporaryPath};
    QStringList paths;
    for (const DeliverableTarget &target : m_setup.deliverables)
        paths.append(target.output.outputPath);
    return paths;
}

// Starts nothing and reports a failure at once. For a set, runEnded() then queues each output to
// render alone, that run fails here too, and the second failure is final: the calls nest, but they
// end.
void RenderJob::startRun(const std::vector<int> &outputs, InputForm input, bool first)
{
    Q_UNUSED(input)
    Q_UNUSED(first)
    m_running = outputs;
    // runEnded() takes the outputs it fails from m_running, so that has to be set first.
    runEnded(QStringLiteral("this kind of render can't render deliverable sets"));
}

// Makes one result for each deliverable at the same index, then lets advanceSet() take the first
// step.
void RenderJob::startSet()
{
    m_results.clear();
    for (const DeliverableTarget &target : m_setup.deliverables) {
        DeliverableResult result;
        result.id = target.output.id;
        m_results.push_back(result);
    }
    // A second loop, since failDeliverable() needs the results in place: it writes to one of them
    // and shows the whole list. These deliverables fail before FFmpeg has run, and their failure
    // makes the clip fail at the end.
    for (size_t i = 0; i < m_setup.deliverables.size(); ++i)
        if (!m_setup.deliverables[i].failure.isEmpty())
            failDeliverable(int(i), m_setup.deliverables[i].failure);
    m_runsToGo = m_setup.runs;
    m_runsPlanned = int(m_runsToGo.size());
    showDeliverables();
    advanceSet();
}

void RenderJob::setRunReached(double reached)
{
    // Each run renders the whole clip: the row shows the share of all of them.
    const double length = m_setup.clip->length;
    // Keeps the division below from dividing by zero. With a length of 100, two runs planned, one
    // ended and the second at 50, the row shows (100 + 50) / 2 = 75. An output queued to render
    // alone adds a run, so the share can fall back.
    const int planned = std::max(m_runsPlanned, 1);
    m_setup.clip->renderReached = (m_runsEnded * length + std::min(reached, length)) / planned;
}

// Chooses the next step from what is queued, and is called again as each step ends. The order
// matters: outputs that passed get their names before another is rendered again, so a long second
// run doesn't hold them back.
void RenderJob::advanceSet()
{
    // One step at a time: a run, the check of what the runs wrote, one
    // output's name, one deliverable rendered again alone.
    if (ended() || !m_running.empty() || !m_checking.empty() || m_naming)
        return;
    if (!m_runsToGo.empty()) {
        startNextRun();
        return;
    }
    if (!m_ran.empty()) {
        // The exchange empties m_ran before the check starts; left filled, the same outputs would
        // be checked again at the next call.
        checkOutputs(std::exchange(m_ran, {}));
        return;
    }
    if (!m_toName.empty()) {
        nameNextOutput();
        return;
    }
    if (!m_toRenderAlone.empty()) {
        const int index = m_toRenderAlone.front();
        m_toRenderAlone.erase(m_toRenderAlone.begin());
        // Set before the run starts: from here on a failed run, check or naming of this output is
        // final, which is what keeps the set from rendering it for ever.
        m_results[size_t(index)].renderedAlone = true;
        trace(QStringLiteral("Rendering %1 again alone: %2")
                  .arg(m_results[size_t(index)].id, m_setup.clip->fullpath));
        m_runsToGo.push_back({index});
        // Counts the added run, so that setRunReached() still divides by as many runs as there
        // will be.
        ++m_runsPlanned;
        startNextRun();
        return;
    }
    settleSet();
}

// Needs at least one run in m_runsToGo; advanceSet() sees to that.
void RenderJob::startNextRun()
{
    // A copy, not a reference: the erase below would leave a reference to the front pointing at
    // another run or at nothing.
    std::vector<int> outputs = m_runsToGo.front();
    m_runsToGo.erase(m_runsToGo.begin());
    for (const int index : outputs) {
        m_results[size_t(index)].state = DeliverableResult::State::Rendering;
        // What an earlier run left under its temporary goes: FFmpeg writes it anew.
        m_results[size_t(index)].reason.clear();
    }
    showDeliverables();
    m_phase = Phase::Rendering;
    // Only the first run reads the clip as the loop chose: later ones read
    // the finished file (a copy fed through the pipe is complete by then).
    const bool first = !m_firstRunStarted;
    // This and m_running are set before startRun(), which may report the run's end before it
    // returns, and that can lead straight back into this method.
    m_firstRunStarted = true;
    m_running = outputs;
    startRun(outputs, first ? m_setup.input : InputForm::Path, first);
}

// An empty failure means that the run went well. Otherwise the whole group is held to have failed:
// a run of three outputs becomes three runs of one, while an output that was already alone fails
// for good.
void RenderJob::runEnded(const QString &failure)
{
    if (ended())
        return;
    // advanceSet() does nothing while m_running holds outputs, so it is emptied here, before the
    // call at the end.
    const std::vector<int> outputs = std::exchange(m_running, {});
    ++m_runsEnded;
    for (const int index : outputs) {
        DeliverableResult &result = m_results[size_t(index)];
        if (failure.isEmpty()) {
            result.state = DeliverableResult::State::Checking;
            m_ran.push_back(index);
        } else if (result.renderedAlone) {
            failDeliverable(index, failure);
        } else {
            trace(QStringLiteral("The run of %1 failed, it renders again alone: %2").arg(result.id, failure));
            result.state = DeliverableResult::State::Waiting;
            m_toRenderAlone.push_back(index);
        }
    }
    showDeliverables();
    advanceSet();
}

// Asks for all the probes of one round. The answers of the round before are dropped first, as
// setProbeFinished() goes on once no answer is missing and would take an old one for new.
void RenderJob::checkOutputs(const std::vector<int> &outputs)
{
    m_phase = Phase::Checking;
    m_checking = outputs;
    m_sourceProbe.reset();
    // One empty place for each output of this round, by its position in the round and not by its
    // index in the set: a check of output 4 alone fills place 0.
    m_outputProbes.assign(outputs.size(), std::nullopt);
    m_setAudioProbes.assign(m_setup.setAudio.size(), std::nullopt);
    m_checks.setTimeout(m_limits.checkTimeoutMs);
    const auto check
        = [this](const QString &path, int run) { probeForCheck(path, run, &RenderJob::setProbeFinished); };
    // The source once for every output; each output; each audio file of a set
    // (run numbers: -2, then -3 - i for the outputs, then the audio files').
    check(m_setup.clip->fullpath, sourceRun);
    // The run number carries the position: the first output is -3, the second -4, and
    // setProbeFinished() turns -4 back into 1.
    for (size_t i = 0; i < outputs.size(); ++i)
        check(m_setup.deliverables[size_t(outputs[i])].output.outputPath, -3 - int(i));
    for (size_t i = 0; i < m_setup.setAudio.size(); ++i)
        check(m_setup.setAudio[i].path, int(i));
}

// Files each answer by its run number, in whatever order they come, and goes on when the last is
// in. A clip without separate audio files waits for none of them.
void RenderJob::setProbeFinished(int run, const ProbeOutcome &outcome)
{
    if (ended())
        return;
    if (run >= 0)
        m_setAudioProbes[size_t(run)] = outcome;
    else if (run == sourceRun)
        m_sourceProbe = outcome;
    else
        m_outputProbes[size_t(-3 - run)] = outcome;
    const auto answered = [](const std::optional<ProbeOutcome> &probe) { return probe.has_value(); };
    if (!m_sourceProbe || !std::all_of(m_outputProbes.begin(), m_outputProbes.end(), answered)
        || !std::all_of(m_setAudioProbes.begin(), m_setAudioProbes.end(), answered))
        return;
    lookAtSourcesThen(&RenderJob::finishSetCheck);
}

// Sorts the outputs of this round into those to name, those to render again alone and those that
// failed. What is wrong with the source is looked at first, as it counts against each output
// alike.
void RenderJob::finishSetCheck(const std::vector<FileLook> &looks)
{
    const std::shared_ptr<ClipInfo> clip = m_setup.clip;
    const std::vector<int> outputs = std::exchange(m_checking, {});
    // The source is probed into a fresh clip, so that the values the render started with can be
    // compared with those of the file as it is now.
    ClipInfo source = ::createclip(clip->fullpath);
    applyProbeOutcome(source, *m_sourceProbe);
    QStringList common;
    const bool sourceProbed = source.processed && source.status != ClipStatus::Failed;
    if (!sourceProbed)
        common.append(QStringLiteral("the source can't be probed again: ") + source.failure);
    // The clip takes over the new values, as a file still being copied may have been shorter at
    // the start. A probe that failed leaves the old ones.
    if (sourceProbed && (source.length != clip->length || source.fps != clip->fps || source.tc != clip->tc)) {
        clip->length = source.length;
        clip->fps = source.fps;
        clip->tc = source.tc;
        emit clipChanged();
    }

    // Each audio file of an OP-Atom set lasts as long as the picture: a
    // set whose audio ends first fails as a whole.
    QStringList shortAudio;
    common += checkSetAudio(source, sourceProbed, shortAudio);

    const bool changed = sourceChangedSince(looks);
    // Nothing named yet: the whole clip is rendered again, as a single output is.
    const bool noneNamed = std::none_of(m_results.begin(), m_results.end(),
        [](const DeliverableResult &result) { return result.state == DeliverableResult::State::Done; });
    // Only while no output has its name, since a new render of the whole clip would start over
    // with those too. The count of rerenders bounds it for a source that keeps changing.
    if (changed && noneNamed && m_setup.rerenders < m_limits.maxRerenders) {
        trace(QStringLiteral("Rendering again, the source changed after FFmpeg had read it: ")
            + clip->fullpath);
        RenderOutcome again;
        again.end = RenderOutcome::End::Again;
        again.rerendered = true;
        again.deliverables = m_results;
        finish(again);
        return;
    }
    if (changed)
        common.prepend(QStringLiteral("the clip changed while it was rendered"));
    // Kept for settleSet(), which passes it on as the look the source must outgrow to be rendered
    // again.
    m_sourceAtCheck = looks.at(0);
    // Rendering alone can't lengthen the audio, so every output not yet done fails now with this
    // one reason. When the source has other problems as well, the short audio joins them below
    // instead.
    if (!shortAudio.isEmpty() && common.isEmpty()) {
        RenderOutcome failed;
        failed.reason = shortAudio.join(QStringLiteral("; "));
        for (size_t i = 0; i < m_results.size(); ++i)
            if (m_results[i].state != DeliverableResult::State::Done)
                failDeliverable(int(i), failed.reason);
        settleSet();
        return;
    }
    common += shortAudio;

    for (size_t i = 0; i < outputs.size(); ++i) {
        const int index = outputs[i];
        const DeliverableTarget &target = m_setup.deliverables[size_t(index)];
        const ProbeOutcome &probe = *m_outputProbes[i];
        QStringList problems = common;
        const ReadResult answer = readProbeAnswer(probe.standardOutput);
        if (!probe.stopReason.isEmpty())
            problems.append(QStringLiteral("the output can't be checked: ") + probe.stopReason);
        else if (!answer.value || !answer.value->contains("streams")) {
            // FFprobe's own first line of error says most about a broken file; the reason found
            // here is used only when it said nothing.
            const QString said
                = QString::fromUtf8(probe.standardError).trimmed().section(QLatin1Char('\n'), 0, 0);
            const QString unsaid = answer.value ? QStringLiteral("FFprobe found no streams") : answer.error;
            problems.append(QStringLiteral("the output can't be read: ") + (said.isEmpty() ? unsaid : said));
        } else if (problems.isEmpty()) {
            // Reached only with no problem so far: expectations taken from a source that couldn't
            // be probed or has changed would prove nothing. They come from the fresh probe.
            OutputExpectation expected;
            expected.length = source.length;
            expected.fps = source.fps.value_or(QString());
            expected.tc = source.tc.value_or(QString());
            expected.channels = target.channels;
            expected.reelName = clip->basename;
            expected.reelNameRequired = extensionCarriesReelName(target.extension);
            expected.fieldOrder = target.fieldOrder;
            expected.audioStreams = target.audioStreams;
            problems = checkRenderedOutput(expected, *answer.value).mismatches;
        }
        DeliverableResult &result = m_results[size_t(index)];
        if (problems.isEmpty()) {
            m_toName.push_back(index);
            continue;
        }
        const QString reason
            = QStringLiteral("the output didn't pass its check: ") + problems.join(QStringLiteral("; "));
        // After a change of the source no output is rendered alone: the set would mix outputs of
        // two states of the clip.
        if (result.renderedAlone || changed) {
            failDeliverable(index, reason);
        } else {
            trace(QStringLiteral("%1 of %2 renders again alone: %3").arg(result.id, clip->fullpath, reason));
            result.state = DeliverableResult::State::Waiting;
            m_toRenderAlone.push_back(index);
        }
    }
    showDeliverables();
    advanceSet();
}

// Starts the writing out and naming of the first queued output, off this thread. If the hash list
// isn't ready the queue stays as it is.
void RenderJob::nameNextOutput()
{
    // Its hash list still being read, or the clip hashed beside FFmpeg:
    // prepared() goes on.
    if (!m_prepared)
        return;
    m_phase = Phase::Hashing;
    const int index = m_toName.front();
    m_toName.erase(m_toName.begin());
    const DeliverableTarget &target = m_setup.deliverables[size_t(index)];
    m_naming = true;
    auto *writing = new QFutureWatcher<FinalWrite>(this);
    connect(writing, &QFutureWatcher<FinalWrite>::finished, this, [this, writing, index] {
        writing->deleteLater();
        // Only the write that is still the current one counts; the result of one the job has let
        // go of is dropped.
        if (m_finalWrite == writing)
            setOutputNamed(index, writing->result());
    });
    m_finalWrite = writing;
    // The work gets copies of all it needs, since it runs on another thread while the job's own
    // members may change. m_finalWrite is set before, so that the handler knows this write.
    writing->setFuture(
        m_hashing.run([prepared = *m_prepared, fed = fedHashes(), clipPath = m_setup.clip->fullpath,
                          temporary = target.output.outputPath,
                          naming = OutputNaming{target.finalPath, m_setup.outputFolder,
                              [folder = m_setup.outputFolder, identity = m_setup.outputFolderIdentity] {
                                  return WatchEngine::outputFolderReplaced(folder, identity);
                              }}] { return writeOutOutput(prepared, fed, clipPath, temporary, naming); }));
}

// Weighs the result from the widest failure to the narrowest: a clip that doesn't match its hash
// list fails all that isn't done, a replaced output folder halts watching, and a failed write or
// name concerns this output alone.
void RenderJob::setOutputNamed(int index, const FinalWrite &write)
{
    m_finalWrite = nullptr;
    m_naming = false;
    if (ended())
        return;
    DeliverableResult &result = m_results[size_t(index)];
    // The clip isn't the one its hash list recorded: no output of it gets a name.
    if (write.check.failed()) {
        for (size_t i = 0; i < m_results.size(); ++i)
            if (m_results[i].state != DeliverableResult::State::Done)
                failDeliverable(int(i), write.check.failure);
        m_toName.clear();
        m_toRenderAlone.clear();
        settleSet();
        return;
    }
    if (const QString moved = write.folderReplaced; !moved.isEmpty()) {
        RenderOutcome halted;
        halted.reason = moved;
        halted.watchOn = false;
        halted.halt = true;
        halted.deliverables = m_results;
        finish(halted);
        return;
    }
    // The output is rendered anew, not just named again, and only once: the second failure is
    // final.
    if (!write.written || !write.named) {
        const QString reason = !write.written
            ? QStringLiteral("the output couldn't be written to the disk")
            : QStringLiteral("the output couldn't be given its name: ") + write.nameError;
        if (result.renderedAlone) {
            failDeliverable(index, QStringLiteral("the output didn't pass its check: ") + reason);
        } else {
            result.state = DeliverableResult::State::Waiting;
            m_toRenderAlone.push_back(index);
        }
        showDeliverables();
        advanceSet();
        return;
    }
    killPoint("output-named");
    result.state = DeliverableResult::State::Done;
    const IngestRecordEntry row = deliverableRow(index, &write);
    std::optional<MhlOutputRecord> history;
    // Without a hash there is nothing to put in the hash list. An output that can't be described
    // there is still done, it only goes without that record.
    if (!row.outputXxh64.isEmpty()) {
        if (write.described.record)
            history = write.described.record;
        else
            trace(QStringLiteral("The output can't be recorded in the hash list: ") + write.described.error);
    }
    showDeliverables();
    // Sent before the next step, which may finish the job: the engine's handler reads the job's
    // clip and facts to record the row.
    emit deliverableDone(result.id, m_setup.deliverables[size_t(index)].finalPath, row, history);
    advanceSet();
}

// Makes a failure final and takes the output out of both queues, so that no later step picks it
// up. It doesn't go on to the next step; that is left to the caller.
void RenderJob::failDeliverable(int index, const QString &reason)
{
    DeliverableResult &result = m_results[size_t(index)];
    result.state = DeliverableResult::State::Failed;
    result.reason = reason;
    removeIndex(m_toName, index);
    removeIndex(m_toRenderAlone, index);
    trace(QStringLiteral("Deliverable %1 of %2 failed: %3").arg(result.id, m_setup.clip->fullpath, reason));
    showDeliverables();
}

// Ends the job once nothing is left to do. One failed deliverable makes the whole clip fail, but
// those already done keep their names and records; only the others get failed rows here.
void RenderJob::settleSet()
{
    if (ended())
        return;
    m_phase = Phase::Recording;
    QStringList failures;
    RenderOutcome outcome;
    for (size_t i = 0; i < m_results.size(); ++i) {
        const DeliverableResult &result = m_results[i];
        if (result.state == DeliverableResult::State::Done)
            continue;
        failures.append(result.id + QStringLiteral(": ") + result.reason);
        outcome.failedRows.push_back(deliverableRow(int(i), nullptr));
    }
    outcome.deliverables = m_results;
    if (failures.isEmpty()) {
        outcome.end = RenderOutcome::End::Done;
        // A source whose file doesn't end in its pack may still grow, so its look goes along for a
        // render when it does, unless the rerenders are used up.
        if (!m_sourceAtCheck.endsInPack && m_setup.rerenders < m_limits.maxRerenders)
            outcome.renderAgainIfGrows = m_sourceAtCheck;
    } else {
        outcome.end = RenderOutcome::End::Failed;
        outcome.reason = failures.join(QStringLiteral("; "));
    }
    finish(outcome);
}

// Called after many small steps, so the signal is sent only when the text has really changed.
void RenderJob::showDeliverables()
{
    QStringList lines;
    for (const DeliverableResult &result : m_results)
        lines.append(result.id + QStringLiteral(": ") + deliverableStateText(result));
    const QString note = lines.join(QLatin1Char('\n'));
    if (m_setup.clip->deliverableNote == note)
        return;
    m_setup.clip->deliverableNote = note;
    emit clipChanged();
}

// A null write means a failed output. The job's facts are copied and given this output's own
// channels and write, so that the row can't carry those of another output.
IngestRecordEntry RenderJob::deliverableRow(int index, const FinalWrite *write) const
{
    const DeliverableTarget &target = m_setup.deliverables[size_t(index)];
    const DeliverableResult &result = m_results[size_t(index)];
    RenderFacts renderFacts = facts();
    renderFacts.channels = target.channels;
    renderFacts.finalWritten.reset();
    if (write)
        renderFacts.finalWritten = *write;
    IngestRecordEntry entry = renderRecordEntry(*m_setup.clip, &renderFacts, m_prefs);
    entry.preset = target.output.presetName;
    entry.deliverable = result.id;
    entry.kind = deliverableKindName(target.output.kind);
    entry.look = lookRecordText(target.output.look);
    entry.lookHash = target.output.lookHash;
    // Every source audio stream as it is: no patch applied.
    if (target.output.audio == AudioChoice::Source)
        entry.audioPatch.clear();
    if (write) {
        entry.outputPath = recordRelativePath(m_setup.outputFolder, target.finalPath);
        entry.status = QStringLiteral("done");
    } else {
        entry.status = QStringLiteral("failed");
        entry.reason = result.reason;
    }
    return entry;
}
