// A render as one Slurm batch job: its script written into the output
// folder's spool, sbatch asked, its progress read from the file FFmpeg writes
// on the node, scontrol asked how it ended once squeue no longer lists it
// running; then the shared steps (renderjob.cpp) check and name the output
// as a local render's, or the clip fails with Slurm's word for what happened.
#include "watch/farmrender.h"

#include "watch/localrender.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include "clips/cliprows.h"
#include "farm/farmsettings.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/decisions.h"

FarmRenderJob::FarmRenderJob(const RenderJobSetup &setup, const WatchLimits &limits, const Prefs &prefs,
    const QString &fontPath, SlurmClient &slurm, ProbeQueue &checks, WorkerPool &hashing, QObject *parent)
    : RenderJob(setup, limits, prefs, checks, hashing, parent)
    , m_fontPath(fontPath)
    , m_slurm(slurm)
{
    m_clock.start();
}

void FarmRenderJob::start()
{
    if (rendersSet()) {
        startSet();
        return;
    }
    // Exactly the vector the local render would run, reading the clip by its path.
    const RenderCommand command = buildRenderCommand(
        *m_setup.clip, renderSettings(m_prefs), m_fontPath, m_setup.temporaryPath, InputForm::Path);
    if (!command.ok()) {
        fail(command.refusal);
        return;
    }
    submit(command.arguments, QString());
}

void FarmRenderJob::startRun(const std::vector<int> &outputs, InputForm input, bool first)
{
    Q_UNUSED(input)
    Q_UNUSED(first)
    // One job for the outputs of the run, with the vector a local run of
    // them would run, reading the clip (and a set's audio files) by its path.
    std::vector<DeliverableTarget> targets;
    for (const int index : outputs)
        targets.push_back(m_setup.deliverables[size_t(index)]);
    const bool alone = outputs.size() == 1 && m_results[size_t(outputs.front())].renderedAlone;
    const RenderCommand command = buildRunCommand(*m_setup.clip, renderSettings(m_prefs), m_fontPath, targets,
        InputForm::Path, std::vector<InputForm>(m_setup.setAudio.size(), InputForm::Path), alone);
    if (!command.ok()) {
        QTimer::singleShot(0, this, [this, refusal = command.refusal] { runEnded(refusal); });
        return;
    }
    submit(command.arguments, QStringLiteral("-%1").arg(++m_runs));
}

void FarmRenderJob::submit(const QStringList &arguments, const QString &tokenSuffix)
{
    const QString outputFolder = m_setup.outputFolder;
    const QString spool = farmSpoolFolder(outputFolder);
    // Each job of a set's runs has files of its own.
    const QString token
        = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(m_setup.number) + tokenSuffix;
    m_files = farmJobFiles(spool, farmJobName(outputFolder), token);
    m_jobId.clear();
    m_showAsked = false;
    m_resubmits = 0;
    m_node.clear();
    m_runningSinceMs = -1;
    m_progressSeconds.reset();
    m_pendingSinceMs = -1;

    FarmJobRequest request;
    request.ffmpegProgram = m_prefs.text("FFmpeg");
    request.arguments = arguments;
    request.clipPath = m_setup.clip->fullpath;
    for (const SetAudioFile &audio : m_setup.setAudio)
        request.otherInputs.append(audio.path);
    request.jobName = farmJobName(outputFolder);
    request.files = m_files;
    const FarmJobScript script = farmJobScript(request);
    const SbatchCommand submit = sbatchArguments(farmSettings(m_prefs), request);
    const QString refusal = script.ok() ? submit.refusal : script.refusal;
    if (!refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    if (!m_begun) {
        m_begun = true;
        beginRender();
    }
    // The spool is on the farm's shared storage, which may take its time.
    auto *writing = new QFutureWatcher<QString>(this);
    connect(writing, &QFutureWatcher<QString>::finished, this,
        [this, writing, arguments = submit.arguments, spool] {
            writing->deleteLater();
            const QString unwritten = writing->result();
            if (ended()) {
                // Ended (killed) while its script was being written: it goes too.
                removeFarmFiles();
                return;
            }
            if (!unwritten.isEmpty()) {
                fail(unwritten);
                return;
            }
            // Stopped before anything was submitted: nothing to cancel.
            if (endedAsStopped())
                return;
            trace(QStringLiteral("Submitting to the farm: ") + m_setup.clip->fullpath);
            ask(SlurmTool::Sbatch, arguments, &FarmRenderJob::submissionAnswered, spool);
            emit statusText(QStringLiteral("rendering on farm: ") + m_setup.clip->basename
                + QStringLiteral(" submitted"));
        });
    writing->setFuture(runFileErrand([spool, path = m_files.script, text = script.text]() -> QString {
        if (!QDir().mkpath(spool))
            return QStringLiteral("the farm's spool folder can't be made: ") + spool;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            return QStringLiteral("the job script can't be written: ") + path;
        QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup);
        return {};
    }));
}

void FarmRenderJob::ask(SlurmTool tool, const QStringList &arguments,
    void (FarmRenderJob::*answered)(const SlurmRun &), const QString &workingFolder)
{
    connect(m_slurm.call(tool, arguments, workingFolder), &SlurmCall::finished, this, answered);
}

void FarmRenderJob::cancelAnswered(const SlurmRun &run)
{
    if (!run.started || run.exitCode != 0)
        trace(QStringLiteral("scancel: ") + unreachableReason(run));
}

void FarmRenderJob::submissionAnswered(const SlurmRun &run)
{
    if (ended())
        return;
    const Submission submission = readSubmission(run);
    const QString unreachable = unreachableReason(run);
    if (!submission.ok() && unreachable.isEmpty()) {
        // Slurm answered and refused this job (a partition it doesn't
        // have, a time limit over the partition's): trying again can't help.
        fail(submission.refusal);
        return;
    }
    if (!submission.ok()) {
        // Nothing ran: the clip waits for the next try, or renders here if
        // the user chose that, rather than fail.
        trace(unreachable);
        RenderOutcome wait;
        wait.end = RenderOutcome::End::Again;
        wait.farmUnreachable = unreachable;
        finish(wait);
        return;
    }
    m_jobId = submission.jobId;
    m_seenMs = m_clock.elapsed();
    emit submitted();
    if (m_stopped || !m_endReason.isEmpty())
        cancel();
    trace(QStringLiteral("Farm job %1: %2").arg(m_jobId, m_setup.clip->fullpath));
}

namespace {

// The whole of a job's file on the spool (a share), or nothing.
QByteArray readSpoolFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void FarmRenderJob::readProgress()
{
    // Read where a share that hangs holds no event loop; one read at a time.
    if (m_readingProgress)
        return;
    m_readingProgress = true;
    auto *reading = new QFutureWatcher<QByteArray>(this);
    connect(reading, &QFutureWatcher<QByteArray>::finished, this, [this, reading] {
        reading->deleteLater();
        m_readingProgress = false;
        if (!ended())
            progressRead(reading->result());
    });
    reading->setFuture(runFileErrand([path = m_files.progress] { return readSpoolFile(path); }));
}

void FarmRenderJob::progressRead(const QByteArray &bytes)
{
    const std::shared_ptr<ClipInfo> &clip = m_setup.clip;
    const FarmProgress progress = readProgressFile(bytes);
    if (!progress.seconds || progress.seconds == clip->renderReached)
        return;
    // FFmpeg moved on: the no-progress limit counts from here.
    if (progress.seconds != m_progressSeconds) {
        m_progressSeconds = progress.seconds;
        m_progressAtMs = m_clock.elapsed();
    }
    if (rendersSet())
        setRunReached(*progress.seconds);
    else
        clip->renderReached = progress.seconds;
    emit progressed();
    const std::optional<int> percent = renderedPercent(clip->renderReached, clip->length);
    emit statusText(QStringLiteral("rendering on farm, job %1, %2%").arg(m_jobId).arg(percent.value_or(0)));
    if (rendersSet())
        stopIfRunaway(m_setup.sourceAtStart.size, progress.seconds);
    else
        stopIfRunaway(m_setup.sourceAtStart.size);
}

void FarmRenderJob::queueUnanswered(const QString &reason)
{
    Q_UNUSED(reason)
    // The controller is away, not the job: it runs on (or has ended) on its
    // node, and its clip waits for Slurm to say which. Its unseen time
    // starts again once Slurm answers.
    if (followed())
        m_unanswered = true;
}

QString farmNoProgressReason(const QString &jobId, const QString &node, qint64 quietMs)
{
    // The local render's words for the time.
    const QString local = noProgressReason(quietMs);
    const QString where = node.isEmpty() ? QString() : QStringLiteral(" on ") + node;
    return QStringLiteral("the farm job %1%2").arg(jobId, where) + local.mid(local.indexOf(QLatin1Char(' ')));
}

QString farmPendingNote(const QString &jobId, qint64 waitedMs, const QString &reason)
{
    const qint64 seconds = waitedMs / 1000;
    const QString waited
        = seconds >= 60 ? QStringLiteral("%1 min").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
    const bool said = !reason.isEmpty() && reason != QLatin1String("None");
    return QStringLiteral("the farm job %1 has waited %2 to start: Slurm holds it%3")
        .arg(jobId, waited, said ? QStringLiteral(" (%1)").arg(reason) : QString());
}

void FarmRenderJob::notePending(qint64 now, const QString &reason)
{
    if (m_pendingSinceMs < 0)
        m_pendingSinceMs = now;
    if (now - m_pendingSinceMs < m_limits.farmPendingSayMs)
        return;
    const QString note = farmPendingNote(m_jobId, now - m_pendingSinceMs, reason);
    if (note == m_setup.clip->farmNote)
        return;
    m_setup.clip->farmNote = note;
    trace(note);
    emit statusText(note);
    emit clipChanged();
}

void FarmRenderJob::clearPendingNote()
{
    m_pendingSinceMs = -1;
    if (m_setup.clip->farmNote.isEmpty())
        return;
    m_setup.clip->farmNote.clear();
    emit clipChanged();
}

bool FarmRenderJob::queueRead(const QList<QueueEntry> &entries)
{
    if (!followed() || m_showAsked)
        return false;
    const qint64 now = m_clock.elapsed();
    // Slurm answers again after a time it didn't: the job's time unseen
    // counts from now, and its real state decides.
    if (m_unanswered) {
        m_unanswered = false;
        m_seenMs = now;
    }
    const auto entry = std::find_if(
        entries.begin(), entries.end(), [this](const QueueEntry &e) { return e.jobId == m_jobId; });
    if (entry == entries.end()) {
        // Not listed: ended long enough ago for Slurm to forget it, or
        // never known. scontrol may still know how it ended.
        if (now - m_seenMs > m_limits.farmUnseenMs)
            return true;
    } else {
        m_seenMs = now;
        m_state = entry->state;
        if (!entry->nodes.isEmpty())
            m_node = entry->nodes;
        if (entry->state == QLatin1String("PENDING")) {
            notePending(now, entry->reason);
            return false;
        }
        clearPendingNote();
        if (entry->state == QLatin1String("RUNNING") || entry->state == QLatin1String("CONFIGURING")
            || entry->state == QLatin1String("COMPLETING")) {
            // A node that hangs on its storage (or an FFmpeg stopped) while
            // its slurmd still answers: the job is cancelled, its clip failed.
            if (m_runningSinceMs < 0) {
                m_runningSinceMs = now;
                m_progressAtMs = now;
            }
            if (entry->state == QLatin1String("RUNNING") && m_endReason.isEmpty() && !m_stopped
                && now - m_progressAtMs > m_limits.noProgressMs)
                stop(farmNoProgressReason(m_jobId, m_node, m_limits.noProgressMs));
            return false;
        }
    }
    // It has ended (or isn't listed): its record tells how.
    m_showAsked = true;
    ask(SlurmTool::Scontrol, showJobArguments(m_jobId), &FarmRenderJob::jobShown);
    return false;
}

void FarmRenderJob::forgotten()
{
    fail(QStringLiteral("Slurm no longer knows the farm job %1, and no end of it was seen").arg(m_jobId));
}

void FarmRenderJob::jobShown(const SlurmRun &run)
{
    if (ended())
        return;
    const std::optional<SlurmJobRecord> record
        = run.exitCode == 0 ? readJobRecord(run.standardOutput) : std::nullopt;
    if (!record) {
        m_showAsked = false;
        return; // unknown to scontrol too: the forgotten-job limit decides
    }
    // Its log lies on the spool: read off this thread, asked no more meanwhile.
    auto *reading = new QFutureWatcher<QByteArray>(this);
    connect(reading, &QFutureWatcher<QByteArray>::finished, this, [this, reading, record] {
        reading->deleteLater();
        m_showAsked = false;
        if (ended())
            return;
        // FFmpeg's errors, not its listing of the streams.
        const QByteArray log = reading->result();
        QString lines = logErrorLines(log);
        if (lines.isEmpty() && !log.trimmed().isEmpty())
            lines = QStringLiteral("FFmpeg wrote no error");
        judgeShownJob(*record, lines);
    });
    reading->setFuture(runFileErrand([path = m_files.log] { return readSpoolFile(path); }));
}

void FarmRenderJob::judgeShownJob(const SlurmJobRecord &record, const QString &lines)
{
    const JobVerdict verdict = judgeJob(record, lines);
    switch (verdict.phase) {
    case JobPhase::Waiting:
    case JobPhase::Running:
    case JobPhase::Unknown:
        return;
    case JobPhase::Completed:
        trace(QStringLiteral("Farm job %1 completed: %2").arg(m_jobId, m_setup.clip->fullpath));
        removeFarmFiles();
        if (rendersSet()) {
            // The run's outputs are the set's to check.
            m_jobId.clear();
            runEnded(QString());
            return;
        }
        m_setup.clip->renderReached = m_setup.clip->length;
        startOutputCheck();
        return;
    case JobPhase::Failed:
        break;
    }
    if (endedAsStopped())
        return;
    // The node went away under it: one more try elsewhere.
    if (verdict.mayResubmit && m_resubmits == 0) {
        ++m_resubmits;
        const QString said = verdict.reason + QStringLiteral("; submitted again");
        trace(said);
        emit statusText(said);
        m_jobId.clear();
        m_node.clear();
        m_runningSinceMs = -1;
        m_progressSeconds.reset();
        clearPendingNote();
        // What the lost node wrote goes before the next node writes anew.
        auto *removing = new QFutureWatcher<bool>(this);
        connect(removing, &QFutureWatcher<bool>::finished, this, [this, removing] {
            removing->deleteLater();
            if (ended())
                return;
            // The spool and the job's name of the folder the render started
            // with: its job files lie there, whatever the settings say now.
            const SbatchCommand submit = sbatchArguments(farmSettings(m_prefs),
                FarmJobRequest{m_prefs.text("FFmpeg"), {}, m_setup.clip->fullpath,
                    farmJobName(m_setup.outputFolder), m_files});
            ask(SlurmTool::Sbatch, submit.arguments, &FarmRenderJob::submissionAnswered,
                farmSpoolFolder(m_setup.outputFolder));
        });
        // A set's run: the temporaries of its outputs.
        QStringList temporaries{m_setup.temporaryPath};
        for (const int index : runningOutputs())
            temporaries.append(m_setup.deliverables[size_t(index)].output.outputPath);
        temporaries.removeAll(QString());
        removing->setFuture(runFileErrand([temporaries] {
            bool removed = true;
            for (const QString &path : temporaries)
                removed = QFile::remove(path) && removed;
            return removed;
        }));
        return;
    }
    // Lost again: said as the second loss it is.
    const QString reason
        = verdict.mayResubmit ? lostNodeReason(record.jobId, record.nodes, true) : verdict.reason;
    if (rendersSet()) {
        // What became of the run's outputs is the set's to tell: each is
        // rendered again alone, once.
        removeFarmFiles();
        m_jobId.clear();
        runEnded(reason);
        return;
    }
    fail(reason);
}

bool FarmRenderJob::endedAsStopped()
{
    // Stopped because watching stopped: the clip waits to be rendered when
    // watching starts again.
    if (m_stopped) {
        RenderOutcome wait;
        wait.end = RenderOutcome::End::Again;
        wait.watchOn = false;
        finish(wait);
        return true;
    }
    // Stopped by us (a runaway): our reason stands.
    if (!m_endReason.isEmpty()) {
        fail(m_endReason);
        return true;
    }
    return false;
}

void FarmRenderJob::stop(const QString &reason)
{
    if (ended() || !m_endReason.isEmpty())
        return;
    m_endReason = reason;
    trace(QStringLiteral("Stopping the render of ") + m_setup.clip->fullpath + QStringLiteral(": ") + reason);
    cancel();
}

void FarmRenderJob::cancel()
{
    if (m_jobId.isEmpty())
        return;
    ask(SlurmTool::Scancel, cancelArguments({m_jobId}), &FarmRenderJob::cancelAnswered);
}

void FarmRenderJob::removeFarmFiles()
{
    // Each job's own files: nothing waits for them to go.
    for (const QString &file : {m_files.script, m_files.progress, m_files.log})
        removeFileLater(file);
}

void FarmRenderJob::releaseResources(const QDeadlineTimer &bound)
{
    Q_UNUSED(bound)
    m_setup.clip->farmNote.clear();
    removeFarmFiles();
}
