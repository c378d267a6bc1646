// The farm against the real Slurm: a private one-node cluster started with
// scripts/slurm-cluster.sh in a scratch folder, job scripts and sbatch vectors
// made by the farm's functions, FFmpeg's real argument vector
// (buildRenderCommand) run by the real FFmpeg on a node, and every job
// followed with SlurmClient until Slurm says how it ended: a render into
// hostile output folder names, a clip the node can't see, a cancel, the jobs a
// restart finds as strays, Slurm unreachable, and a job over its time limit.
//
// Slurm's time limits have a granularity of a minute and its controller
// checks them every 30 s, so a job over its limit ends 60-90 s after it
// starts. That job is submitted first and followed last; the other tests run
// meanwhile on the node's other CPU.
#include <QtTest>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QStandardPaths>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "farm/slurmclient.h"
#include "farm/slurmjob.h"
#include "farm/slurmstatus.h"
#include "probedclip.h"
#include "render/rendercommand.h"
#include "watch/outputcheck.h"

namespace {

const QString clusterScript = QStringLiteral(REELWRIGHT_SOURCE_DIR "/scripts/slurm-cluster.sh");
const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

// A clip name a job script must survive: quotes, a command substitution, and
// a line that sbatch would read as an option if it stood before the first
// command of the script.
const QString hostileClipName = QStringLiteral("Clip 'one' $(touch pwned)\n#SBATCH --job-name=pwned.mxf");

// How long a job may take to end before a test gives up on it (not a speed
// goal: a guard against a test that would wait for ever).
constexpr int jobLimitMs = 180000;
constexpr int pollMs = 250;

QByteArray readFile(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A clip record filled in from the real FFprobe, as the window's probe does.
ClipInfo probed(const QString &path)
{
    return probedClip(ffprobe, path);
}

// The H.264 preset as the settings write it, video only.
RenderSettings renderSettings(const QString &outputFolder)
{
    RenderSettings settings;
    settings.lastoutputloc = outputFolder;
    settings.patchlist = QStringList{QStringLiteral("Omit"), QStringLiteral("Omit")};
    settings.preset = QStringLiteral("H264 Mp4, Ultrafast");
    settings.codecdict = {{"VideoCodec", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"}},
        {"AudioCodec", {"-c:a", "aac"}}, {"Format", {".mp4"}}};
    return settings;
}

// The pids of processes whose environment holds `entry` (a whole
// "KEY=value"), or whose command line holds `argument` when it is given.
QList<int> processesWith(const QByteArray &entry, const QByteArray &argument = {})
{
    QList<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        bool isPid = false;
        const int pid = name.toInt(&isPid);
        if (!isPid || pid == QCoreApplication::applicationPid())
            continue;
        const QString file = argument.isEmpty() ? QStringLiteral("/environ") : QStringLiteral("/cmdline");
        const QList<QByteArray> parts = readFile(QStringLiteral("/proc/") + name + file).split('\0');
        if (parts.contains(argument.isEmpty() ? entry : argument))
            pids.append(pid);
    }
    return pids;
}

} // namespace

class TestSlurmFarm : public QObject
{
    Q_OBJECT

private:
    // How a followed job ended, and when the test saw what.
    struct Followed
    {
        bool ended = false;
        SlurmJobRecord record{};
        JobVerdict verdict{};
        QString log{};
        // Milliseconds on m_clock.
        qint64 runningSeenMs = -1;
        qint64 endSeenMs = -1;
        // The end seen, in milliseconds since the epoch, to compare with file times.
        qint64 endSeenEpochMs = -1;
    };

    SlurmRun runTool(SlurmTool tool, const QStringList &arguments, const QString &folder = {});
    FarmJobRequest request(const QString &outputFolder, const QString &token, const QStringList &arguments,
        const QString &clipPath);
    // Writes the script and submits it; the job id, or empty with `refusal` set.
    QString submit(const FarmSettings &settings, const FarmJobRequest &request, QString *refusal = nullptr);
    Followed follow(const QString &jobId, const FarmJobFiles &files, bool untilRunning = false);
    // FFmpeg's arguments for a render that lasts until it is stopped.
    QStringList endlessArguments() const;

    QTemporaryDir m_scratch{QDir::tempPath() + QStringLiteral("/rwfarm-XXXXXX")};
    QString m_cluster{};
    QProcessEnvironment m_environment{};
    SlurmClient m_client{};
    QElapsedTimer m_clock{};
    ClipInfo m_clip{};
    FarmSettings m_settings{};
    QString m_timeLimitJob{};
    FarmJobRequest m_timeLimitRequest{};
    int m_tokens = 0;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void render_data();
    void render();
    void clipNotVisible();
    void cancel();
    void strayJobs();
    void unreachable_data();
    void unreachable();
    void timeLimit();
};

SlurmRun TestSlurmFarm::runTool(SlurmTool tool, const QStringList &arguments, const QString &folder)
{
    QSignalSpy spy(m_client.call(tool, arguments, folder), &SlurmCall::finished);
    // The client's own bound ends every run; this one only guards the test.
    if (spy.isEmpty() && !spy.wait(m_client.timeout() + 10000))
        return {};
    return spy.at(0).at(0).value<SlurmRun>();
}

FarmJobRequest TestSlurmFarm::request(
    const QString &outputFolder, const QString &token, const QStringList &arguments, const QString &clipPath)
{
    FarmJobRequest request;
    request.ffmpegProgram = ffmpeg;
    request.arguments = arguments;
    request.clipPath = clipPath;
    request.jobName = farmJobName(outputFolder);
    request.files = farmJobFiles(farmSpoolFolder(outputFolder), request.jobName, token);
    return request;
}

QString TestSlurmFarm::submit(const FarmSettings &settings, const FarmJobRequest &request, QString *refusal)
{
    const FarmJobScript script = farmJobScript(request);
    const SbatchCommand command = sbatchArguments(settings, request);
    const QString spool = QFileInfo(request.files.script).path();
    if (!script.ok() || !command.ok() || !QDir().mkpath(spool)
        || !writeFile(request.files.script, script.text)) {
        if (refusal)
            *refusal = script.refusal + command.refusal + QStringLiteral(" (or the script wasn't written)");
        return {};
    }
    // sbatch in the spool folder: the job's working folder, seen by the nodes.
    const Submission submission = readSubmission(runTool(SlurmTool::Sbatch, command.arguments, spool));
    if (refusal)
        *refusal = submission.refusal;
    return submission.jobId;
}

TestSlurmFarm::Followed TestSlurmFarm::follow(
    const QString &jobId, const FarmJobFiles &files, bool untilRunning)
{
    Followed followed;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < jobLimitMs) {
        const SlurmRun queued = runTool(SlurmTool::Squeue, queueArguments({jobId}));
        const QList<QueueEntry> entries = readQueue(queued.standardOutput);
        const QString state = entries.isEmpty() ? QString() : entries.first().state;
        const JobPhase phase = judgeJob({jobId, {}, state, {}, {}, 0, 0}, {}).phase;
        if (phase == JobPhase::Running && followed.runningSeenMs < 0)
            followed.runningSeenMs = m_clock.elapsed();
        if (untilRunning && phase == JobPhase::Running && readProgressFile(readFile(files.progress)).seconds)
            return followed;
        if (phase == JobPhase::Completed || phase == JobPhase::Failed) {
            followed.endSeenMs = m_clock.elapsed();
            followed.endSeenEpochMs = QDateTime::currentMSecsSinceEpoch();
            const std::optional<SlurmJobRecord> record
                = readJobRecord(runTool(SlurmTool::Scontrol, showJobArguments(jobId)).standardOutput);
            if (!record)
                return followed;
            followed.ended = true;
            followed.record = *record;
            followed.log = lastLogLines(readFile(files.log));
            followed.verdict = judgeJob(*record, followed.log);
            return followed;
        }
        QTest::qWait(pollMs);
    }
    return followed;
}

QStringList TestSlurmFarm::endlessArguments() const
{
    // Real time, five small frames a second: it keeps a CPU nearly idle.
    return {"-re", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=5:duration=3600", "-f", "null", "-"};
}

void TestSlurmFarm::initTestCase()
{
    QStringList missing;
    const QStringList searched = QProcessEnvironment::systemEnvironment()
                                     .value(QStringLiteral("PATH"))
                                     .split(QLatin1Char(':'), Qt::SkipEmptyParts)
        + QStringList{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
    for (const char *program :
        {"sbatch", "squeue", "scontrol", "scancel", "sinfo", "slurmctld", "slurmd", "munged", "mungekey"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program), searched).isEmpty())
            missing.append(QString::fromLatin1(program));
    }
    if (!missing.isEmpty())
        QSKIP(
            qPrintable(QStringLiteral("Slurm isn't installed here (no %1); scripts/install-deps.sh installs "
                                      "slurmctld, slurmd, slurm-client and munge")
                           .arg(missing.join(QStringLiteral(", ")))));
    QVERIFY(m_scratch.isValid());
    m_clock.start();

    // The cluster's folder must be short: socket paths below it fit 108 bytes.
    m_cluster = m_scratch.filePath(QStringLiteral("c"));
    QProcess start;
    start.start(QStringLiteral("bash"), {clusterScript, QStringLiteral("start"), m_cluster});
    QVERIFY(start.waitForFinished(120000));
    const QByteArray started = start.readAllStandardOutput();
    QVERIFY2(start.exitCode() == 0, start.readAllStandardError().constData());
    qInfo("cluster start: %.2f s", m_clock.elapsed() / 1000.0);
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const QByteArray &line : started.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            m_environment.insert(
                QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    QVERIFY2(m_environment.contains(QStringLiteral("SLURM_CONF")), started.constData());
    m_client.setEnvironment(m_environment);

    m_settings.cpusPerJob = 1;

    // A tiny clip under a hostile name, probed as the window would.
    const QString watch = m_scratch.filePath(QStringLiteral("watch"));
    QVERIFY(QDir().mkpath(watch));
    const QString clipPath = watch + QLatin1Char('/') + hostileClipName;
    QProcess make;
    make.start(ffmpeg,
        {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-c:v", "mpeg2video",
            "-f", "mxf", "-y", clipPath});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    m_clip = probed(clipPath);
    QVERIFY2(m_clip.processed, qPrintable(m_clip.failure));

    // Over its limit of a minute: it starts first and is followed last.
    m_timeLimitRequest = request(m_scratch.filePath(QStringLiteral("timelimit")), QStringLiteral("1"),
        endlessArguments(), m_clip.fullpath);
    FarmSettings limited = m_settings;
    limited.timeLimit = QStringLiteral("1");
    QString refusal;
    m_timeLimitJob = submit(limited, m_timeLimitRequest, &refusal);
    QVERIFY2(!m_timeLimitJob.isEmpty(), qPrintable(refusal));
    // Slurm counts limits in minutes and looks at them every 30 s: once the
    // job runs with its minute and FFmpeg has reported, its end is brought
    // forward to now, and Slurm ends it at its next look while the other
    // tests run.
    QVERIFY(follow(m_timeLimitJob, m_timeLimitRequest.files, true).runningSeenMs >= 0);
    const SlurmRun shown = runTool(SlurmTool::Scontrol, showJobArguments(m_timeLimitJob));
    QVERIFY2(shown.standardOutput.contains(" TimeLimit=00:01:00 "), shown.standardOutput.constData());
    const SlurmRun update = runTool(SlurmTool::Scontrol,
        {QStringLiteral("update"), QStringLiteral("jobid=") + m_timeLimitJob, QStringLiteral("EndTime=now")});
    QVERIFY2(update.started && update.exitCode == 0, update.standardError.constData());
}

void TestSlurmFarm::cleanupTestCase()
{
    if (m_cluster.isEmpty())
        return;
    QElapsedTimer stopping;
    stopping.start();
    QProcess stop;
    stop.start(QStringLiteral("bash"), {clusterScript, QStringLiteral("stop"), m_cluster});
    QVERIFY(stop.waitForFinished(60000));
    QVERIFY2(stop.exitCode() == 0, stop.readAllStandardError().constData());
    qInfo("cluster stop: %.2f s", stopping.elapsed() / 1000.0);
    // No daemon, slurmstepd or job of the cluster is left.
    const QByteArray conf
        = QFile::encodeName(QStringLiteral("SLURM_CONF=") + m_environment.value("SLURM_CONF"));
    QCOMPARE(processesWith(conf), QList<int>());
}

void TestSlurmFarm::render_data()
{
    QTest::addColumn<QString>("folderName");

    // clang-format off
    QTest::newRow("plain")                    << "out";
    QTest::newRow("quotes and substitutions") << "out 'q' \"dq\" $(touch pwned) `touch pwned`";
    QTest::newRow("percent")                  << "out %j %x 100%";
    QTest::newRow("backslash and percent")    << "out \\ %j";
    QTest::newRow("newline and #SBATCH")      << "out\n#SBATCH --job-name=pwned";
    QTest::newRow("leading dash")             << "-out";
    QTest::newRow("unicode")                  << "Café 🎬";
    // clang-format on
}

void TestSlurmFarm::render()
{
    QFETCH(QString, folderName);

    const QString outputFolder = m_scratch.filePath(QStringLiteral("outputs/") + folderName);
    QVERIFY(QDir().mkpath(outputFolder));
    // The hidden temporary name the render writes before the output check.
    const QString outputPath = outputFolder + QStringLiteral("/.Clip.rendering.mp4");
    const RenderCommand command
        = buildRenderCommand(m_clip, renderSettings(outputFolder), {}, outputPath, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    const FarmJobRequest job
        = request(outputFolder, QString::number(++m_tokens), command.arguments, m_clip.fullpath);

    const qint64 submittedMs = m_clock.elapsed();
    QString refusal;
    const QString id = submit(m_settings, job, &refusal);
    QVERIFY2(!id.isEmpty(), qPrintable(refusal));
    const Followed followed = follow(id, job.files);
    QVERIFY(followed.ended);
    QVERIFY2(followed.verdict.phase == JobPhase::Completed, qPrintable(followed.verdict.reason));
    // The clip's "#SBATCH" line renamed nothing.
    QCOMPARE(followed.record.jobName, job.jobName);

    // The usual check: the whole clip is in the output, with its timecode.
    QProcess probe;
    probe.start(ffprobe, ProbeQueue::probeArguments(outputPath));
    QVERIFY(probe.waitForFinished(60000));
    const ReadResult answer = readProbeAnswer(probe.readAllStandardOutput());
    QVERIFY2(answer.value, qPrintable(answer.error));
    const OutputCheck check
        = checkRenderedOutput({m_clip.length, *m_clip.fps, *m_clip.tc, 0, {}, false}, *answer.value);
    QVERIFY2(check.ok(), qPrintable(check.mismatches.join(QStringLiteral("; "))));

    // FFmpeg's progress reached its end, and the log is where it was asked
    // for, not where Slurm's file name patterns would have put it.
    const FarmProgress progress = readProgressFile(readFile(job.files.progress));
    QVERIFY(progress.ended);
    QVERIFY(progress.seconds && *progress.seconds > 0.9);
    QVERIFY(QFile::exists(job.files.log));

    // Nothing a name holds ran, in the job's folder or anywhere below the scratch folder.
    QDirIterator files(m_scratch.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = QFileInfo(files.next()).fileName();
        QVERIFY2(name != QLatin1String("pwned"), qPrintable(files.filePath()));
    }

    // Latencies, printed and not judged: sbatch to RUNNING seen (a short
    // render may end between two polls, unseen running), and the end of
    // FFmpeg's progress file to COMPLETED seen, both at a poll every 250 ms.
    const qint64 progressEndMs = QFileInfo(job.files.progress).lastModified().toMSecsSinceEpoch();
    const QString running = followed.runningSeenMs < 0
        ? QStringLiteral("not seen running")
        : QStringLiteral("submitted to running seen %1 s")
              .arg((followed.runningSeenMs - submittedMs) / 1000.0, 0, 'f', 2);
    qInfo("job %s: %s, end to seen %.2f s", qPrintable(id), qPrintable(running),
        (followed.endSeenEpochMs - progressEndMs) / 1000.0);
}

void TestSlurmFarm::clipNotVisible()
{
    const QString outputFolder = m_scratch.filePath(QStringLiteral("outputs/not visible"));
    ClipInfo gone = m_clip;
    gone.fullpath = m_scratch.filePath(QStringLiteral("elsewhere/Clip 'two'.mxf"));
    const QString outputPath = outputFolder + QStringLiteral("/.Clip.rendering.mp4");
    const RenderCommand command
        = buildRenderCommand(gone, renderSettings(outputFolder), {}, outputPath, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    const FarmJobRequest job
        = request(outputFolder, QString::number(++m_tokens), command.arguments, gone.fullpath);

    QString refusal;
    const QString id = submit(m_settings, job, &refusal);
    QVERIFY2(!id.isEmpty(), qPrintable(refusal));
    const Followed followed = follow(id, job.files);
    QVERIFY(followed.ended);
    QCOMPARE(followed.verdict,
        (JobVerdict{JobPhase::Failed,
            QStringLiteral("the farm job %1 ended FAILED (exit code 66): the clip isn't visible on %2 at %3")
                .arg(id, followed.record.nodes, gone.fullpath),
            false}));
    QVERIFY(!QFile::exists(outputPath));
}

void TestSlurmFarm::cancel()
{
    const FarmJobRequest job = request(m_scratch.filePath(QStringLiteral("outputs/cancelled")),
        QString::number(++m_tokens), endlessArguments(), m_clip.fullpath);
    QString refusal;
    const QString id = submit(m_settings, job, &refusal);
    QVERIFY2(!id.isEmpty(), qPrintable(refusal));
    // FFmpeg runs and reports its progress.
    const Followed running = follow(id, job.files, true);
    QVERIFY(running.runningSeenMs >= 0);
    QVERIFY(!processesWith({}, QFile::encodeName(job.files.progress)).isEmpty());

    const SlurmRun cancelled = runTool(SlurmTool::Scancel, cancelArguments({id}));
    QCOMPARE(cancelled.exitCode, 0);
    const Followed followed = follow(id, job.files);
    QVERIFY(followed.ended);
    QCOMPARE(followed.record.state, QStringLiteral("CANCELLED"));
    QCOMPARE(followed.verdict.phase, JobPhase::Failed);
    // FFmpeg takes Slurm's SIGTERM, ends its output and exits 255; its last
    // lines come after Slurm's note ("*** JOB 10 ON vm CANCELLED AT …").
    const QString start = QStringLiteral("the farm job %1 ended CANCELLED (exit code 255): ").arg(id);
    QVERIFY2(followed.verdict.reason.startsWith(start), qPrintable(followed.verdict.reason));
    QVERIFY2(followed.verdict.reason.endsWith(QStringLiteral("Exiting normally, received signal 15.")),
        qPrintable(followed.verdict.reason));
    // Its FFmpeg goes with it (Slurm may list the job CANCELLED a moment
    // before the signal has ended the process).
    QTRY_COMPARE_WITH_TIMEOUT(processesWith({}, QFile::encodeName(job.files.progress)), QList<int>(), 10000);
}

void TestSlurmFarm::strayJobs()
{
    // Two jobs an earlier run left for one output folder, and one of another folder's.
    const QString folder = m_scratch.filePath(QStringLiteral("outputs/strays"));
    QStringList ours;
    for (int i = 0; i < 2; ++i) {
        const FarmJobRequest job
            = request(folder, QString::number(++m_tokens), endlessArguments(), m_clip.fullpath);
        QString refusal;
        ours.append(submit(m_settings, job, &refusal));
        QVERIFY2(!ours.last().isEmpty(), qPrintable(refusal));
    }
    const FarmJobRequest other = request(m_scratch.filePath(QStringLiteral("outputs/other")),
        QString::number(++m_tokens), endlessArguments(), m_clip.fullpath);
    const QString otherId = submit(m_settings, other);
    QVERIFY(!otherId.isEmpty());

    // What a restart asks: this user's unfinished jobs under the folder's name.
    const SlurmRun listed = runTool(SlurmTool::Squeue, strayJobsArguments(farmJobName(folder)));
    QCOMPARE(listed.exitCode, 0);
    QStringList found;
    for (const QueueEntry &entry : readQueue(listed.standardOutput))
        found.append(entry.jobId);
    found.sort();
    ours.sort();
    QCOMPARE(found, ours);

    QCOMPARE(runTool(SlurmTool::Scancel, cancelArguments(found)).exitCode, 0);
    for (const QString &id : found) {
        const Followed followed = follow(id, {});
        QVERIFY(followed.ended);
        QCOMPARE(followed.record.state, QStringLiteral("CANCELLED"));
    }
    QCOMPARE(readQueue(runTool(SlurmTool::Squeue, strayJobsArguments(farmJobName(folder))).standardOutput),
        QList<QueueEntry>());
    // The other folder's job was left alone.
    const QList<QueueEntry> otherState
        = readQueue(runTool(SlurmTool::Squeue, queueArguments({otherId})).standardOutput);
    QCOMPARE(otherState.size(), 1);
    QVERIFY2(judgeJob({otherId, {}, otherState.first().state, {}, {}, 0, 0}, {}).phase != JobPhase::Failed,
        qPrintable(otherState.first().state));
    QCOMPARE(runTool(SlurmTool::Scancel, cancelArguments({otherId})).exitCode, 0);
    QVERIFY(follow(otherId, {}).ended);
}

void TestSlurmFarm::unreachable_data()
{
    QTest::addColumn<bool>("noPrograms");
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason");

    // clang-format off
    QTest::newRow("sbatch missing")      << true  << "ours"        << 30000
        << "Slurm isn't reachable: sbatch: execve: No such file or directory";
    QTest::newRow("controller down")     << false << "closed port" << 30000
        << "Slurm isn't reachable: sbatch: error: Batch job submission failed: Unable to contact slurm controller (connect failure)";
    QTest::newRow("no answer in time")   << false << "missing"     << 2000
        << "Slurm isn't reachable: sbatch gave no answer within 2 s and was stopped (sbatch: error: s_p_parse_file: cannot stat file <conf>: No such file or directory, retrying in 1sec up to 60sec)";
    // clang-format on
}

void TestSlurmFarm::unreachable()
{
    QFETCH(bool, noPrograms);
    QFETCH(QString, configuration);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);

    const QString folder = m_scratch.filePath(QStringLiteral("unreachable"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/bin")));
    QProcessEnvironment environment = m_environment;
    QString conf = m_environment.value(QStringLiteral("SLURM_CONF"));
    if (configuration == QLatin1String("closed port")) {
        // The cluster's configuration, with a controller port nothing listens on.
        QString text = QString::fromUtf8(readFile(conf));
        text.replace(
            QRegularExpression(QStringLiteral("SlurmctldPort=\\d+")), QStringLiteral("SlurmctldPort=1"));
        conf = folder + QStringLiteral("/slurm.conf");
        QVERIFY(writeFile(conf, text.toUtf8()));
    } else if (configuration == QLatin1String("missing")) {
        conf = folder + QStringLiteral("/none/slurm.conf");
    }
    environment.insert(QStringLiteral("SLURM_CONF"), conf);

    const FarmJobRequest job = request(m_scratch.filePath(QStringLiteral("outputs/unreachable")),
        QString::number(++m_tokens), endlessArguments(), m_clip.fullpath);
    m_client.setEnvironment(environment);
    m_client.setProgramFolder(noPrograms ? folder + QStringLiteral("/bin") : QString());
    m_client.setTimeout(timeoutMs);
    QString refusal;
    const QString id = submit(m_settings, job, &refusal);
    m_client.setEnvironment(m_environment);
    m_client.setProgramFolder({});
    m_client.setTimeout(30000);
    QCOMPARE(id, QString());
    QCOMPARE(refusal, QString(reason).replace(QStringLiteral("<conf>"), conf));
}

void TestSlurmFarm::timeLimit()
{
    const Followed followed = follow(m_timeLimitJob, m_timeLimitRequest.files);
    QVERIFY(followed.ended);
    QCOMPARE(followed.record.state, QStringLiteral("TIMEOUT"));
    QCOMPARE(followed.verdict.phase, JobPhase::Failed);
    // Slurm ends it as a cancel does: SIGTERM, which FFmpeg takes (see cancel()).
    const QString start
        = QStringLiteral("the farm job %1 ended TIMEOUT (exit code 255): ").arg(m_timeLimitJob);
    QVERIFY2(followed.verdict.reason.startsWith(start), qPrintable(followed.verdict.reason));
    QVERIFY2(followed.verdict.reason.endsWith(QStringLiteral("Exiting normally, received signal 15.")),
        qPrintable(followed.verdict.reason));
    QVERIFY(readFile(m_timeLimitRequest.files.log).contains("DUE TO TIME LIMIT ***"));
    // FFmpeg ran and reported until Slurm ended it, and then wrote its last
    // block: "progress=end" only says FFmpeg stopped, not that it finished.
    const FarmProgress progress = readProgressFile(readFile(m_timeLimitRequest.files.progress));
    QVERIFY(progress.seconds && *progress.seconds > 0 && *progress.seconds < 3600);
    QVERIFY(progress.ended);
    qInfo("time limit of 1 min: TIMEOUT seen %.1f s after the cluster started", followed.endSeenMs / 1000.0);
}

QTEST_GUILESS_MAIN(TestSlurmFarm)
#include "tst_slurmfarm.moc"
