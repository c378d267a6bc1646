/*
 * Checks a deliverable set's encoders by having FFmpeg encode one generated frame with each of
 * them. dryRunPlanOf() turns the settings into a plan, either a refusal or a list of encoders, and
 * those encoders are what a DeliverablesDryRun job is built from. Its start() launches one process
 * per encoder with dryRunArguments(); as each ends, runFinished() stores the text of
 * dryRunRefusal() in that encoder's slot, and the last one calls report(), which joins the slots
 * into the finished() signal. A job runs once: its started and finished flags are never reset.
 */
#include "render/dryrun.h"

#include <QDir>
#include <QMetaObject>
#include <QTemporaryDir>

#include "render/audiopatch.h"
#include "settings/prefs.h"

namespace {

// The reason quotes at most this many of FFmpeg's first lines, and as many of
// its last: the first say what it refused ("x264 [error]: invalid preset
// 'bogus'"), the last where ("Error initializing output stream 0:0 -- ...");
// between them may come a table (DNxHD lists the 50 sizes it takes).
constexpr int reasonLinesEachEnd = 2;

// The picture a dry run encodes: its frame rate, and its length (one frame).
// The sources' length ends the run, not "-frames:v 1": cut that way, an MXF
// is left without its footer ("Error writing trailer", and still exit 0).
const QString dryRunRate = QStringLiteral("25");
// One frame at dryRunRate: 1 / 25 = 0.04 s. The two constants must change together, or the sources
// no longer last exactly one frame.
const QString oneFrameSeconds = QStringLiteral("0.04");

// Both texts go into a single arg() call, so a "%1" or "%2" inside an id or preset name stays as
// it is.
QString deliverableNamed(const DryRunEncoder &encoder)
{
    return QStringLiteral("Deliverable \"%1\" (preset \"%2\")").arg(encoder.id, encoder.presetName);
}

} // namespace

DryRunPlan dryRunPlan(const DeliverableSet &set,
    const std::function<PresetReading(const QString &presetName)> &presetOf, bool patchCarriesAudio)
{
    DryRunPlan plan;
    for (const Deliverable &deliverable : set.deliverables) {
        const PresetReading reading = presetOf(deliverable.preset);
        if (!reading.preset) {
            plan.refusal = QStringLiteral("Deliverable \"%1\": %2").arg(deliverable.id, reading.refusal);
            // Encoders already collected from earlier deliverables are dropped, so a plan with a
            // refusal never carries a partial list.
            plan.encoders.clear();
            return plan;
        }
        DryRunEncoder encoder;
        encoder.id = deliverable.id;
        encoder.presetName = deliverable.preset;
        encoder.preset = *reading.preset;
        // Without a scale (0 x 0) the encoder keeps its default picture of 1920 x 1080.
        if (deliverable.scaleWidth > 0 && deliverable.scaleHeight > 0) {
            encoder.width = deliverable.scaleWidth;
            encoder.height = deliverable.scaleHeight;
        }
        // A patched deliverable is tried in stereo, and without audio when the patch carries none;
        // one with source audio is tried with a mono stream whatever the patch holds.
        encoder.stereo = deliverable.audio == AudioChoice::Patch;
        encoder.audio = deliverable.audio == AudioChoice::Source || patchCarriesAudio;
        plan.encoders.push_back(encoder);
    }
    return plan;
}

PresetReading presetOfCatalog(const PresetCatalog &catalog, const QString &name)
{
    const auto found = catalog.find(name);
    if (found == catalog.end())
        return {std::nullopt, QStringLiteral("no preset named \"%1\"").arg(name)};
    // May itself hold a refusal instead of a preset, when the file couldn't be read; dryRunPlan()
    // tests for that.
    return found->second;
}

DryRunPlan dryRunPlanOf(const Prefs &prefs)
{
    const QString chosen = prefs.text("deliverableSet");
    if (chosen.isEmpty())
        return {};
    const PresetCatalog catalog = presetCatalog(prefs);
    const DeliverableSetReading reading
        = loadDeliverableSet(chosen, deliverablesFolder(prefs.dataFolder()), catalog);
    if (!reading.ok() || !reading.set)
        return {
            {}, QStringLiteral("The deliverable set \"%1\" can't be used: %2").arg(chosen, reading.refusal)};
    const bool patchCarriesAudio = patchedCount(prefs.texts("patchlist")) > 0;
    // The lambda holds the catalog by reference, which works because dryRunPlan() calls it only
    // before returning.
    return dryRunPlan(
        *reading.set, [&catalog](const QString &name) { return presetOfCatalog(catalog, name); },
        patchCarriesAudio);
}

QStringList dryRunArguments(const DryRunEncoder &encoder, const QString &outputPath)
{
    const QString size = QStringLiteral("%1x%2").arg(encoder.width).arg(encoder.height);
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
        QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=gray:size=%1:rate=%2:duration=%3").arg(size, dryRunRate, oneFrameSeconds)};
    // The silence must be the second input, after the colour source: the mapping below takes the
    // picture from input 0 and the sound from input 1.
    if (encoder.audio)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("anullsrc=channel_layout=%1:sample_rate=48000:duration=%2")
                         .arg(encoder.stereo ? QStringLiteral("stereo") : QStringLiteral("mono"),
                             oneFrameSeconds);
    arguments << QStringLiteral("-map") << QStringLiteral("0:v");
    if (encoder.audio)
        arguments << QStringLiteral("-map") << QStringLiteral("1:a") << encoder.preset.audioCodec;
    else
        arguments << QStringLiteral("-an");
    // FFmpeg applies output options to the next output file named, so the codec arguments have to
    // stand before the path.
    arguments << QStringLiteral("-timecode") << QStringLiteral("00:00:00:00")
              << QStringLiteral("-metadata:s:v:0") << QStringLiteral("reel_name=DRYRUN")
              << encoder.preset.videoCodec << outputPath << QStringLiteral("-y");
    return arguments;
}

QString dryRunRefusal(const DryRunEncoder &encoder, const ProcessOutcome &outcome)
{
    if (outcome.started && !outcome.stopped() && !outcome.crashed && outcome.exitCode == 0)
        return {};
    const QString named = deliverableNamed(encoder);
    if (!outcome.started)
        return named + QStringLiteral(": FFmpeg couldn't be started: ") + outcome.startError;
    if (outcome.timedOut)
        return named
            + QStringLiteral(": FFmpeg didn't encode one frame within %1 s")
                  .arg(DeliverablesDryRun::encoderTimeoutMs / 1000);
    if (outcome.killed)
        return named + QStringLiteral(": stopped");
    QStringList lines;
    // Trimming also removes the carriage return that Windows line ends leave after the split.
    for (const QString &line : QString::fromLocal8Bit(outcome.standardError).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    if (lines.size() > 2 * reasonLinesEachEnd)
        lines = lines.mid(0, reasonLinesEachEnd) + QStringList{QStringLiteral("...")}
            + lines.mid(lines.size() - reasonLinesEachEnd);
    const QString said = lines.join(QStringLiteral("; "));
    const QString ended = outcome.crashed
        ? QStringLiteral("FFmpeg crashed")
        : QStringLiteral("FFmpeg refused it (exit code %1)").arg(outcome.exitCode);
    return named + QStringLiteral(": ") + ended + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

DeliverablesDryRun::DeliverablesDryRun(
    const QString &ffmpegProgram, std::vector<DryRunEncoder> encoders, QObject *parent)
    : QObject(parent)
    , m_ffmpeg(ffmpegProgram)
    , m_encoders(std::move(encoders))
{
}

// The runs are children of this object, but QObject's destructor would delete them only after the
// member m_folder was gone, so they are deleted here by hand. A run that no longer exists reads as
// null, and deleting null does nothing.
DeliverablesDryRun::~DeliverablesDryRun()
{
    // The programs end before their folder goes, so that none writes into it
    // once it is removed.
    for (const QPointer<ProcessRun> &run : m_runs)
        delete run.data();
}

void DeliverablesDryRun::start()
{
    // Also true after a kill() that came first, so a job stopped before its start launches
    // nothing.
    if (m_started)
        return;
    m_started = true;
    // One slot per encoder, filled by index: the refusals keep the set's order whichever process
    // ends first.
    m_refusals.assign(m_encoders.size(), QString());
    // The system's temporary folder: local, and what FFmpeg writes there is a
    // frame or two.
    m_folder = std::make_unique<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("reelwright-dryrun-XXXXXX")));
    if (!m_folder->isValid()) {
        const QString reason
            = QStringLiteral("The deliverables' encoders can't be tried: no temporary folder: ")
            + m_folder->errorString();
        // Shrinks the list to a single slot, so the reason is given once, not per encoder, and is
        // reported even when there are no encoders.
        m_refusals.assign(1, reason);
        QMetaObject::invokeMethod(this, &DeliverablesDryRun::report, Qt::QueuedConnection);
        return;
    }
    // With no process to end, runFinished() would never be called, so the report is queued here.
    if (m_encoders.empty()) {
        QMetaObject::invokeMethod(this, &DeliverablesDryRun::report, Qt::QueuedConnection);
        return;
    }
    for (std::size_t i = 0; i < m_encoders.size(); ++i) {
        ProcessRequest request;
        request.program = m_ffmpeg;
        // Files are named by index, "0", "1" and so on plus the preset's extension, so outputs
        // running at the same time never share a file and ids needn't be valid file names.
        request.arguments = dryRunArguments(
            m_encoders[i], m_folder->filePath(QString::number(i) + m_encoders[i].preset.extension));
        request.timeoutMs = encoderTimeoutMs;
        request.keepStandardOutput = false;
        auto *run = new ProcessRun(request, this);
        // Connected before the run starts so that its end can't be missed; the index is captured
        // by value because the loop variable is gone by then.
        connect(run, &ProcessRun::finished, this,
            [this, i](const ProcessOutcome &outcome) { runFinished(i, outcome); });
        m_runs.emplace_back(run);
        run->start();
    }
}

void DeliverablesDryRun::kill()
{
    if (m_finished)
        return;
    m_killed = true;
    // No run exists yet to end, so the report is queued directly; marking the job started turns a
    // later start() into a no-op.
    if (!m_started) {
        m_started = true;
        QMetaObject::invokeMethod(this, &DeliverablesDryRun::report, Qt::QueuedConnection);
        return;
    }
    // Nothing is reported here: each killed run still ends through runFinished(), and the last one
    // brings the report.
    for (const QPointer<ProcessRun> &run : m_runs) {
        if (run)
            run->kill();
    }
}

void DeliverablesDryRun::runFinished(std::size_t index, const ProcessOutcome &outcome)
{
    // No trace line: whoever started the run tells its refusal (the
    // service's standard error is where trace lines go too).
    m_refusals[index] = dryRunRefusal(m_encoders[index], outcome);
    // Counts every end, refused or not.
    if (++m_ended == m_encoders.size())
        report();
}

void DeliverablesDryRun::report()
{
    // Keeps finished() to one emission, for instance when a kill() before the start and a second
    // path both lead here.
    if (m_finished)
        return;
    // Set before the signal, so a slot connected to finished() sees isFinished() true and a kill()
    // from it does nothing.
    m_finished = true;
    QStringList refusals;
    for (const QString &refusal : m_refusals) {
        if (!refusal.isEmpty())
            refusals.append(refusal);
    }
    // A stopped job gives this one word in place of whatever the single encoders reported.
    if (m_killed)
        refusals = QStringList{QStringLiteral("stopped")};
    // Removes the temporary folder with the encoded frames before anyone hears of the end.
    m_folder.reset();
    emit finished(refusals.join(QLatin1Char('\n')));
}
