// Renders on a Slurm cluster, through the window's engine and through the
// service, with the real FFmpeg, FFprobe and Slurm: a private cluster of two
// nodes of one CPU each, every node its own host name, address and CPU
// (scripts/slurm-cluster.sh), started once for the test (one node where
// several can't run here: the tests of a lost node are skipped then). Several clips rendered as
// jobs at once; jobs that fail (an unknown encoder, cancelled from outside,
// over their time limit, a clip the node can't see); Slurm stopped
// mid-render; watching stopped with jobs in flight; a restart finding an
// earlier run's jobs. Every clip ends done and checked, or failed with its
// reason, or waiting; nothing is ever left under an output's name that
// didn't pass its check, and no temporary or job file stays behind.
#include <csignal>

#include <unistd.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QtTest>

#include "clips/cliprows.h"
#include "farm/farmsettings.h"
#include "farm/slurmjob.h"
#include "programhome.h"
#include "slurmcluster.h"
#include "watch/farmrender.h"
#include "watchharness.h"

using namespace watchtest;

namespace {

bool writePreset(Mywindow &window, const QString &name, const QStringList &video)
{
    OrderedJson preset = OrderedJson::object();
    std::vector<std::string> values;
    for (const QString &text : video)
        values.push_back(text.toStdString());
    preset["VideoCodec"] = values;
    preset["AudioCodec"] = std::vector<std::string>{"-c:a", "pcm_s24le"};
    preset["Format"] = std::vector<std::string>{".mov"};
    if (!window.prefs.savePreset(name, preset).ok())
        return false;
    window.set_preset(name);
    return window.prefs.text("preset") == name;
}

// A preset that renders at the clip's own pace, however fast the node is.
bool useRealtimePreset(Mywindow &window)
{
    return writePreset(
        window, QStringLiteral("Realtime"), {"-vf", "realtime", "-c:v", "prores", "-profile:v", "0"});
}

// The farm's jobs of a window that Slurm says run now.
// What Slurm said of a render's job last, and the job's id; empty for a
// render here.
QString farmStateOf(const RenderJob &job)
{
    const auto *farmJob = qobject_cast<const FarmRenderJob *>(&job);
    return farmJob ? farmJob->farmState() : QString();
}

QString farmJobIdOf(const RenderJob &job)
{
    const auto *farmJob = qobject_cast<const FarmRenderJob *>(&job);
    return farmJob ? farmJob->farmJobId() : QString();
}

int runningFarmJobs(const Mywindow &window)
{
    int running = 0;
    for (const auto &job : window.engine->renders())
        running += farmStateOf(*job) == QLatin1String("RUNNING");
    return running;
}

// The process id of the FFmpeg the farm job `jobId` of the cluster `conf`
// runs (every node is this machine); 0 while there is none.
qint64 ffmpegOfJob(const QString &conf, const QString &jobId)
{
    const QByteArray job = "SLURM_JOB_ID=" + jobId.toUtf8();
    const QByteArray cluster = "SLURM_CONF=" + QFile::encodeName(conf);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (!ok || !comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "ffmpeg")
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environment.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> variables = environment.readAll().split('\0');
        if (variables.contains(job) && variables.contains(cluster))
            return pid;
    }
    return 0;
}

// Whatever the farm left in the output folder beside the outputs: its spool.
QStringList spoolFiles(const QString &out)
{
    return filesBelow(farmSpoolFolder(out));
}

} // namespace

class TestFarm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void severalClipsAtOnce();
    void fullCardListedAtOnce();
    void droppedClipFromElsewhere();
    void jobFailures_data();
    void jobFailures();
    void stopWatchingCancelsJobs();
    void restartCancelsStrayJobs();
    void controllerOutageMidRender();
    void hungJobCancelled();
    void nodeLost_data();
    void nodeLost();
    void slurmNotReachable_data();
    void slurmNotReachable();
    void refusedBySlurm();
    void throughTheService();
    void serviceCancelsStrayJobs();
    void serviceStoppedWithJobsOut();
    void serviceOnceSlurmUnreachable();
    void deliverableSetOnTheFarm();

private:
    // A window rendering on the farm, `jobs` at once, one CPU each.
    bool setUpFarm(
        WatchFixture &fixture, int jobs, const QString &extraArguments = {}, const QString &timeLimit = {});
    // A 90 s clip and a preset that renders at the clip's own pace: a job
    // that runs for a minute and a half. The clip's path.
    QString slowRender(Mywindow &window);
    // reelwright-watch rendering on the farm from a watch folder of its own
    // holding `clips` (names without ".mxf"), with `options` added.
    struct FarmService
    {
        QTemporaryDir dir;
        QString watch{};
        QString out{};
        QProcess process{};
        // The cluster's, unless set.
        QString slurmConf{};
    };
    bool startService(FarmService &service, const QStringList &clips, const QStringList &options);

    QTemporaryDir m_scratch;
    PrivateCluster m_cluster;
    // Why the cluster has one node only ("" when it has two).
    QString m_oneNodeOnly;
    std::unique_ptr<AppContext> m_context;
    QString m_clip; // 1080p DNxHD, 4 s: a render of seconds on one CPU
};

void TestFarm::initTestCase()
{
    if (const QString missing = PrivateCluster::missingPrograms(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(m_scratch.isValid());
    // Two nodes need root (UTS namespaces, cpusets) and two CPUs.
    if (::geteuid() != 0)
        m_oneNodeOnly = QStringLiteral("a cluster of several nodes needs root");
    else if (QThread::idealThreadCount() < 2)
        m_oneNodeOnly = QStringLiteral("a cluster of two nodes needs two CPUs");
    else
        m_oneNodeOnly = m_cluster.start(m_scratch.filePath(QStringLiteral("n")), 2, 1);
    if (!m_oneNodeOnly.isEmpty()) {
        qWarning("one node only: %s", qPrintable(m_oneNodeOnly));
        const QString failed = m_cluster.start(m_scratch.filePath(QStringLiteral("c")));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    // The engine's Slurm clients find the cluster through it.
    qputenv("SLURM_CONF", QFile::encodeName(m_cluster.conf()));
    QVERIFY(isolateDataFolder(m_scratch.filePath(QStringLiteral("home"))));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    m_clip = m_scratch.filePath(QStringLiteral("clip.mxf"));
    QVERIFY(makeLargeClip(m_clip, 4));
}

void TestFarm::cleanupTestCase()
{
    QVERIFY(m_cluster.stop());
}

bool TestFarm::setUpFarm(
    WatchFixture &fixture, int jobs, const QString &extraArguments, const QString &timeLimit)
{
    if (!fixture.setUp(*m_context, QStringLiteral("Prores Proxy")))
        return false;
    FarmSettings settings;
    settings.cpusPerJob = 1;
    settings.maxJobs = jobs;
    settings.extraArguments = extraArguments;
    settings.timeLimit = timeLimit;
    setFarmSettings(fixture.window->prefs, true, settings, false);
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.farmPollMs = 500;
        fixture.window->engine->setLimits(limits);
    }
    // A clip goes to the farm a moment after it is ready, not a second or two.
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.tickMs = 250;
        limits.renderStartDelayMs = 100;
        fixture.window->engine->setLimits(limits);
    }
    return true;
}

// Three finished clips, two jobs at once, each on a node of its own: both
// RUNNING together as Slurm itself lists them.
void TestFarm::severalClipsAtOnce()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    // Four seconds a job at least, whatever the node: long enough to be seen running together.
    QVERIFY(useRealtimePreset(*fixture.window));
    for (const char *name : {"A", "B", "C"})
        QCOMPARE(::link(QFile::encodeName(m_clip).constData(),
                     QFile::encodeName(fixture.watch + QLatin1Char('/') + QLatin1String(name) + ".mxf")
                         .constData()),
            0);
    fixture.press();
    int mostAtOnce = 0;
    // The most jobs squeue listed RUNNING in one listing, and on how many nodes.
    int mostListed = 0;
    int mostNodes = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            mostAtOnce = std::max(mostAtOnce, runningFarmJobs(*fixture.window));
            if (mostListed < 2) {
                const QList<QByteArray> lines
                    = m_cluster
                          .run(QStringLiteral("squeue"),
                              {QStringLiteral("-h"), QStringLiteral("-t"), QStringLiteral("RUNNING"),
                                  QStringLiteral("-n"), farmJobName(fixture.out), QStringLiteral("-o"),
                                  QStringLiteral("%i|%N")})
                          .trimmed()
                          .split('\n');
                QSet<QByteArray> nodes;
                int listed = 0;
                for (const QByteArray &line : lines) {
                    if (line.isEmpty())
                        continue;
                    ++listed;
                    nodes.insert(line.mid(line.indexOf('|') + 1));
                }
                if (listed > mostListed) {
                    mostListed = listed;
                    mostNodes = int(nodes.size());
                }
            }
            return fixture.status("A") == QLatin1String("done")
                && fixture.status("B") == QLatin1String("done")
                && fixture.status("C") == QLatin1String("done");
        }(),
        renderTimeoutMs);
    QVERIFY2(mostAtOnce >= 2, qPrintable(QString::number(mostAtOnce)));
    QCOMPARE(mostListed, 2);
    if (m_oneNodeOnly.isEmpty())
        QCOMPARE(mostNodes, 2);
    QTRY_VERIFY(fixture.window->engine->renders().empty());
    for (const char *name : {"A", "B", "C"}) {
        const OutputFacts facts = outputFacts(fixture.out + QLatin1Char('/') + QLatin1String(name) + ".mov");
        QCOMPARE(facts.frames, 100);
        QCOMPARE(facts.reelName, QString::fromLatin1(name));
    }
    QCOMPARE(outputsBelow(fixture.out), (QStringList{"A.mov", "B.mov", "C.mov"}));
    QCOMPARE(spoolFiles(fixture.out), QStringList());
}

// A card of 200 clips already in the watch folder when watching starts: all
// listed by the first look, not one a tick (the farm held back: nothing
// needs to render for it).
void TestFarm::fullCardListedAtOnce()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    Mywindow &window = *fixture.window;
    const QString tiny = m_scratch.filePath(QStringLiteral("tiny.mxf"));
    QVERIFY(QFileInfo::exists(tiny) || makeClip(tiny, 1));
    const int clips = 200;
    for (int i = 0; i < clips; ++i)
        QCOMPARE(
            ::link(QFile::encodeName(tiny).constData(),
                QFile::encodeName(fixture.watch + QStringLiteral("/C%1.mxf").arg(i, 4, 10, QLatin1Char('0')))
                    .constData()),
            0);
    QVERIFY(m_cluster.setPartitionUp(false));
    const auto partitionUp = qScopeGuard([&] { m_cluster.setPartitionUp(true); });
    int ticks = 0;
    connect(window.engine, &WatchEngine::ticked, this, [&ticks] { ++ticks; });
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(int(window.engine->clips().size()) == clips, 30000);
    QVERIFY2(ticks <= 3, qPrintable(QString::number(ticks)));
    QCOMPARE(window.engine->clips().front()->basename, QStringLiteral("C0000"));
    QCOMPARE(window.engine->clips().back()->basename, QStringLiteral("C0199"));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(window.engine->renders().empty(), 60000);
}

QString TestFarm::slowRender(Mywindow &window)
{
    const QString slow = m_scratch.filePath(QStringLiteral("slow.mxf"));
    if (!QFileInfo::exists(slow) && !makeClip(slow, 90))
        return {};
    return useRealtimePreset(window) ? slow : QString();
}

// A clip dropped in from outside the watch folder, which the ticks don't
// watch: it goes to the farm as a finished clip, as it renders here by its path.
void TestFarm::droppedClipFromElsewhere()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    const QString elsewhere = fixture.root.path() + QStringLiteral("/card");
    QVERIFY(QDir().mkpath(elsewhere));
    QCOMPARE(
        ::link(QFile::encodeName(m_clip).constData(), QFile::encodeName(elsewhere + "/D.mxf").constData()),
        0);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(elsewhere + QStringLiteral("/D.mxf"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fixture.window.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fixture.window.get(), &drop);
    QVERIFY(drop.isAccepted());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.clip(QStringLiteral("D")) != nullptr, 30000);

    QStringList said;
    connect(fixture.window->engine, &WatchEngine::statusText, this,
        [&said](const QString &text) { said.append(text); });
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("D") == QLatin1String("done"), renderTimeoutMs);
    QVERIFY(!said.filter(QStringLiteral("rendering on farm: D submitted")).isEmpty());
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/D.mov")).frames, 100);
}

void TestFarm::jobFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure"); // a pattern

    QTest::newRow("unknown encoder")
        << "encoder"
        << "^the farm job \\d+ ended FAILED \\(exit code 1\\): (.|\\n)*nosuchencoder";
    QTest::newRow("cancelled from outside") << "scancel"
                                            << "^the farm job \\d+ ended CANCELLED";
    QTest::newRow("clip not visible on the node")
        << "invisible"
        << "^the farm job \\d+ ended FAILED \\(exit code 66\\): the clip isn't visible on \\S+ at /";
    // Slurm's limits count in minutes: the job is given one, and its end is
    // then brought forward to now (Slurm looks at the limits every 30 s).
    QTest::newRow("over its time limit") << "timeout"
                                         << "^the farm job \\d+ ended TIMEOUT";
    // Held back by the user's own sbatch arguments: it would wait for ever.
    QTest::newRow("held by the extra arguments")
        << "held"
        << "^the extra sbatch argument \"--hold\" \\(--hold\\) would hold the job back";
}

void TestFarm::jobFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);

    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2, fault == QLatin1String("held") ? QStringLiteral("--hold") : QString(),
        fault == QLatin1String("timeout") ? QStringLiteral("1") : QString()));
    Mywindow &window = *fixture.window;
    // A job held back (its partition down) until the test lets it go: time
    // to take its clip away first. It says why it waits once it has for long.
    const bool holdBack = fault == QLatin1String("invisible");
    if (holdBack) {
        WatchEngine::Limits limits = window.engine->limits();
        limits.farmPendingSayMs = 1000;
        window.engine->setLimits(limits);
        QVERIFY(m_cluster.setPartitionUp(false));
    }
    const auto partitionUp = qScopeGuard([&] {
        if (holdBack)
            m_cluster.setPartitionUp(true);
    });
    QStringList said;
    connect(
        window.engine, &WatchEngine::statusText, this, [&said](const QString &text) { said.append(text); });
    if (fault == QLatin1String("encoder"))
        QVERIFY(writePreset(window, QStringLiteral("No such encoder"), {"-c:v", "nosuchencoder"}));
    QString source = m_clip;
    if (fault == QLatin1String("timeout")) {
        source = slowRender(window);
        QVERIFY(!source.isEmpty());
    }
    const QString clip = fixture.watch + QStringLiteral("/A.mxf");
    QVERIFY(QFile::copy(source, clip));
    fixture.press();

    if (fault != QLatin1String("encoder") && fault != QLatin1String("held")) {
        QTRY_VERIFY_WITH_TIMEOUT(
            !window.engine->renders().empty() && !farmJobIdOf(*window.engine->renders().front()).isEmpty(),
            renderTimeoutMs);
        const QString id = farmJobIdOf(*window.engine->renders().front());
        if (fault == QLatin1String("scancel")) {
            QTRY_COMPARE_WITH_TIMEOUT(
                farmStateOf(*window.engine->renders().front()), QStringLiteral("RUNNING"), 60000);
            QVERIFY(m_cluster.succeeds(QStringLiteral("scancel"), {id}));
        } else if (fault == QLatin1String("timeout")) {
            // The job runs with the minute it was given; Slurm then ends it as
            // over its limit at its next look at the limits, not a minute on.
            QTRY_COMPARE_WITH_TIMEOUT(
                farmStateOf(*window.engine->renders().front()), QStringLiteral("RUNNING"), 60000);
            const QByteArray shown = m_cluster.run(QStringLiteral("scontrol"), {"show", "job", "-o", id});
            QVERIFY2(shown.contains(" TimeLimit=00:01:00 "), shown.constData());
            QVERIFY(m_cluster.succeeds(QStringLiteral("scontrol"), {"update", "jobid=" + id, "EndTime=now"}));
        } else {
            const QRegularExpression waits(QStringLiteral(
                "^the farm job %1 has waited \\d+ s to start: Slurm holds it \\(PartitionDown\\)$")
                                               .arg(id));
            QTRY_VERIFY_WITH_TIMEOUT(!said.filter(waits).isEmpty(), 30000);
            const std::shared_ptr<ClipInfo> waiting = fixture.clip(QStringLiteral("A"));
            QVERIFY2(!clipRow(*waiting).statusToolTip.split(QLatin1Char('\n')).filter(waits).isEmpty(),
                qPrintable(clipRow(*waiting).statusToolTip));
            // Gone from where the node looks for it; the watcher still holds it open.
            QVERIFY(QFile::rename(clip, fixture.root.path() + QStringLiteral("/A.mxf")));
            QVERIFY(m_cluster.setPartitionUp(true));
        }
    }

    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A") == QLatin1String("failed") || fixture.status("A") == QLatin1String("done"),
        renderTimeoutMs);
    const std::shared_ptr<ClipInfo> failed = fixture.clip(QStringLiteral("A"));
    QCOMPARE(clipStatusText(failed->status), QStringLiteral("failed"));
    QVERIFY2(QRegularExpression(failure).match(failed->failure).hasMatch(), qPrintable(failed->failure));
    QTRY_VERIFY(window.engine->renders().empty());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
}

// Stop watching with jobs on the farm: they are cancelled, their clips wait
// to be rendered when watching starts again, nothing is left behind.
void TestFarm::stopWatchingCancelsJobs()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    Mywindow &window = *fixture.window;
    // Jobs that run long enough to be seen running together.
    const QString slow = slowRender(window);
    QVERIFY(!slow.isEmpty());
    for (const char *name : {"A", "B"})
        QCOMPARE(::link(QFile::encodeName(slow).constData(),
                     QFile::encodeName(fixture.watch + QLatin1Char('/') + QLatin1String(name) + ".mxf")
                         .constData()),
            0);
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(runningFarmJobs(window) == 2, 60000);
    QStringList ids;
    for (const auto &job : window.engine->renders())
        ids.append(farmJobIdOf(*job));
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QTRY_VERIFY_WITH_TIMEOUT(window.engine->renders().empty(), 60000);
    QCOMPARE(fixture.status("A"), QStringLiteral("todo"));
    QCOMPARE(fixture.status("B"), QStringLiteral("todo"));
    QCOMPARE(filesBelow(fixture.out), QStringList());
    // Slurm runs none of them any more.
    const QByteArray queue = m_cluster.run(QStringLiteral("squeue"),
        {QStringLiteral("-h"), QStringLiteral("-j"), ids.join(QLatin1Char(',')), QStringLiteral("-t"),
            QStringLiteral("PENDING,RUNNING")});
    QCOMPARE(queue.trimmed(), QByteArray());

    // Watching again renders them (now at full speed).
    window.set_preset(QStringLiteral("Prores Proxy"));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A") == QLatin1String("done") && fixture.status("B") == QLatin1String("done"),
        renderTimeoutMs);
}

// A job of ours an earlier run left on the farm (the program was killed) is
// cancelled when watching starts, and the status line says so.
void TestFarm::restartCancelsStrayJobs()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    const QByteArray submitted = m_cluster.run(QStringLiteral("sbatch"),
        {QStringLiteral("--parsable"), QStringLiteral("--job-name=") + farmJobName(fixture.out),
            QStringLiteral("--output=/dev/null"), QStringLiteral("--wrap=sleep 300")});
    const QString stray = QString::fromUtf8(submitted.trimmed().split(';').first());
    QVERIFY(!stray.isEmpty());
    // Another output folder's job is none of ours.
    const QByteArray other = m_cluster.run(QStringLiteral("sbatch"),
        {QStringLiteral("--parsable"), QStringLiteral("--job-name=") + farmJobName(fixture.root.path()),
            QStringLiteral("--output=/dev/null"), QStringLiteral("--wrap=sleep 300")});
    const QString othersJob = QString::fromUtf8(other.trimmed().split(';').first());
    QVERIFY(!othersJob.isEmpty());

    // What the killed run's job left in the spool, and another folder's file.
    const QString spool = farmSpoolFolder(fixture.out);
    QVERIFY(QDir().mkpath(spool));
    const QString left = spool + QLatin1Char('/') + farmJobName(fixture.out) + QStringLiteral("-99999-1");
    for (const char *suffix : {".sh", ".progress", ".log"})
        QVERIFY(QFile(left + QLatin1String(suffix)).open(QIODevice::WriteOnly));
    const QString others
        = spool + QLatin1Char('/') + farmJobName(fixture.root.path()) + QStringLiteral("-1-1.log");
    QVERIFY(QFile(others).open(QIODevice::WriteOnly));

    QStringList said;
    connect(fixture.window->engine, &WatchEngine::statusText, this,
        [&said](const QString &text) { said.append(text); });
    QSignalSpy cancelled(fixture.window->engine, &WatchEngine::strayFarmJobsCancelled);
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(
        said.contains(
            QStringLiteral("Cancelled the farm jobs an earlier run left for this output folder: ") + stray),
        30000);
    QCOMPARE(int(cancelled.size()), 1);
    QCOMPARE(cancelled.at(0).at(0).toStringList(), QStringList{stray});
    const auto listed = [&](const QString &id) {
        return !m_cluster
                    .run(QStringLiteral("squeue"),
                        {QStringLiteral("-h"), QStringLiteral("-j"), id, QStringLiteral("-t"),
                            QStringLiteral("PENDING,RUNNING")})
                    .trimmed()
                    .isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!listed(stray), 30000);
    QVERIFY(listed(othersJob));
    QTRY_COMPARE(spoolFiles(fixture.out), QStringList{others.section(QLatin1Char('/'), -1)});
    m_cluster.run(QStringLiteral("scancel"), {othersJob});
}

// The controller stops answering while a job renders (its host hangs): the
// job runs on, its clip waits past the unseen limit instead of failing, and
// once Slurm answers again the job's real state decides.
void TestFarm::controllerOutageMidRender()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.farmUnseenMs = 2000;
        fixture.window->engine->setLimits(limits);
    }
    QVERIFY(useRealtimePreset(*fixture.window));
    const QString clip = m_scratch.filePath(QStringLiteral("twelve.mxf"));
    QVERIFY(QFileInfo::exists(clip) || makeClip(clip, 12));
    QCOMPARE(
        ::link(QFile::encodeName(clip).constData(), QFile::encodeName(fixture.watch + "/A.mxf").constData()),
        0);
    QStringList said;
    connect(fixture.window->engine, &WatchEngine::statusText, this,
        [&said](const QString &text) { said.append(text); });
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(runningFarmJobs(*fixture.window) == 1, renderTimeoutMs);
    const qint64 controller = m_cluster.controllerPid();
    QVERIFY(controller > 0);
    QCOMPARE(::kill(pid_t(controller), SIGSTOP), 0);
    const auto resume = qScopeGuard([controller] { ::kill(pid_t(controller), SIGCONT); });
    // squeue gives up on a controller that doesn't answer (MessageTimeout, 4 s here).
    QTRY_VERIFY_WITH_TIMEOUT(!said.filter(QRegularExpression("^Slurm isn't reachable: ")).isEmpty(), 60000);
    QTest::qWait(3000);
    QCOMPARE(fixture.status("A").left(9), QStringLiteral("rendering"));
    ::kill(pid_t(controller), SIGCONT);

    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A") == QLatin1String("failed") || fixture.status("A") == QLatin1String("done"),
        renderTimeoutMs);
    QVERIFY2(
        fixture.status("A") == QLatin1String("done"), qPrintable(fixture.clip(QStringLiteral("A"))->failure));
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/A.mov")).frames, 300);
}

// A job whose FFmpeg stops making progress while its node still answers (a
// node hung on its storage; here FFmpeg stopped): it is cancelled after the
// no-progress limit and its clip fails saying where.
void TestFarm::hungJobCancelled()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.noProgressMs = 3000;
        fixture.window->engine->setLimits(limits);
    }
    const QString slow = slowRender(*fixture.window);
    QVERIFY(!slow.isEmpty());
    QCOMPARE(
        ::link(QFile::encodeName(slow).constData(), QFile::encodeName(fixture.watch + "/A.mxf").constData()),
        0);
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.window->engine->renders().empty()
            && fixture.clip(QStringLiteral("A"))->renderReached.value_or(0) > 0,
        renderTimeoutMs);
    const auto *job = qobject_cast<const FarmRenderJob *>(fixture.window->engine->renders().front().get());
    QVERIFY(job);
    const QString id = job->farmJobId();
    qint64 ffmpeg = 0;
    QTRY_VERIFY((ffmpeg = ffmpegOfJob(m_cluster.conf(), id)) > 0);
    QCOMPARE(::kill(pid_t(ffmpeg), SIGSTOP), 0);

    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A") == QLatin1String("failed") || fixture.status("A") == QLatin1String("done"),
        renderTimeoutMs);
    const QString reason = fixture.clip(QStringLiteral("A"))->failure;
    QVERIFY2(QRegularExpression(QStringLiteral("^the farm job %1 on \\S+ made no progress for 3 s$").arg(id))
                 .match(reason)
                 .hasMatch(),
        qPrintable(reason));
    QTRY_VERIFY(fixture.window->engine->renders().empty());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
    // Slurm ended it (its FFmpeg with it).
    QTRY_COMPARE_WITH_TIMEOUT(ffmpegOfJob(m_cluster.conf(), id), qint64(0), 30000);
}

void TestFarm::nodeLost_data()
{
    QTest::addColumn<bool>("twice");
    QTest::newRow("done on the other node") << false;
    QTest::newRow("lost twice") << true;
}

// The node a job runs on dies: its clip is submitted again and renders on the
// other node, saying so; a second loss fails it, saying that.
void TestFarm::nodeLost()
{
    QFETCH(bool, twice);
    if (!m_oneNodeOnly.isEmpty())
        QSKIP(qPrintable(m_oneNodeOnly));

    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 1));
    QVERIFY(useRealtimePreset(*fixture.window));
    const QString clip = m_scratch.filePath(QStringLiteral("twelve.mxf"));
    QVERIFY(QFileInfo::exists(clip) || makeClip(clip, 12));
    QCOMPARE(
        ::link(QFile::encodeName(clip).constData(), QFile::encodeName(fixture.watch + "/A.mxf").constData()),
        0);
    QStringList said;
    connect(fixture.window->engine, &WatchEngine::statusText, this,
        [&said](const QString &text) { said.append(text); });
    QStringList lost;
    const auto restore = qScopeGuard([&] {
        for (const QString &node : lost) {
            m_cluster.startNode(node);
            m_cluster.succeeds(QStringLiteral("scontrol"), {"update", "nodename=" + node, "state=resume"});
        }
    });
    // Kills the node the job runs on. Slurm would notice a dead node only
    // after SlurmdTimeout (30 s and more): it is told at once.
    const auto killJobsNode = [&](QString &id) {
        const FarmRenderJob *job = nullptr;
        const auto running = [&] {
            job = fixture.window->engine->renders().empty()
                ? nullptr
                : qobject_cast<const FarmRenderJob *>(fixture.window->engine->renders().front().get());
            return job && job->farmState() == QLatin1String("RUNNING") && !job->farmNode().isEmpty()
                && job->farmJobId() != id;
        };
        QTRY_VERIFY_WITH_TIMEOUT(running(), renderTimeoutMs);
        id = job->farmJobId();
        const QString node = job->farmNode();
        lost.append(node);
        QVERIFY(m_cluster.killNode(node));
        QVERIFY(m_cluster.succeeds(
            QStringLiteral("scontrol"), {"update", "nodename=" + node, "state=down", "reason=killed"}));
    };
    fixture.press();
    QString id;
    killJobsNode(id);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        said.contains(
            QStringLiteral("the farm job %1 lost its node %2; submitted again").arg(id, lost.last())),
        60000);
    if (twice) {
        killJobsNode(id);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(lost.first() != lost.last());
    }

    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A") == QLatin1String("failed") || fixture.status("A") == QLatin1String("done"),
        renderTimeoutMs);
    const QString reason = fixture.clip(QStringLiteral("A"))->failure;
    if (twice) {
        QCOMPARE(fixture.status("A"), QStringLiteral("failed"));
        QCOMPARE(reason, QStringLiteral("the farm job %1 lost its node %2 twice").arg(id, lost.last()));
        QTRY_VERIFY(fixture.window->engine->renders().empty());
        QCOMPARE(outputsBelow(fixture.out), QStringList());
    } else {
        QVERIFY2(fixture.status("A") == QLatin1String("done"), qPrintable(reason));
        QCOMPARE(outputFacts(fixture.out + QStringLiteral("/A.mov")).frames, 300);
    }
    QTRY_COMPARE(spoolFiles(fixture.out), QStringList());
}

void TestFarm::slurmNotReachable_data()
{
    QTest::addColumn<bool>("fallBack");
    QTest::newRow("the clip waits for the farm") << false;
    QTest::newRow("the clip renders here") << true;
}

// sbatch can't reach a cluster (here: a configuration it can't read): the
// status line says so, the clip is neither done nor failed but waits and goes
// to the farm once it answers, or renders on this computer when the user
// chose that.
void TestFarm::slurmNotReachable()
{
    QFETCH(bool, fallBack);

    // The engine's Slurm programs read this configuration; empty for now.
    const QString conf = m_scratch.filePath(QStringLiteral("unreachable.conf"));
    QFile::remove(conf);
    QVERIFY(QFile(conf).open(QIODevice::WriteOnly));
    qputenv("SLURM_CONF", QFile::encodeName(conf));
    const auto restore = qScopeGuard([this] { qputenv("SLURM_CONF", QFile::encodeName(m_cluster.conf())); });
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    Mywindow &window = *fixture.window;
    setFarmSettings(window.prefs, true, farmSettings(window.prefs), fallBack);
    {
        WatchEngine::Limits limits = window.engine->limits();
        limits.farmRetryMs = 1000;
        window.engine->setLimits(limits);
    }
    QStringList said;
    connect(
        window.engine, &WatchEngine::statusText, this, [&said](const QString &text) { said.append(text); });
    QCOMPARE(::link(QFile::encodeName(m_clip).constData(),
                 QFile::encodeName(fixture.watch + "/A.mxf").constData()),
        0);
    fixture.press();

    const QString unreachable
        = QStringLiteral("Slurm isn't reachable: sbatch: fatal: Unable to process configuration file");
    if (fallBack) {
        QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A") == QLatin1String("done"), renderTimeoutMs);
        QVERIFY(said.contains(unreachable));
        QVERIFY(said.filter(QStringLiteral("rendering on farm, job")).isEmpty());
        QCOMPARE(fixture.boxes.boxes.size(), 0);
    } else {
        // Tried again and again, said once in a box, the clip still to do.
        QTRY_VERIFY_WITH_TIMEOUT(said.count(unreachable) >= 3, 60000);
        QCOMPARE(fixture.status("A"), QStringLiteral("todo"));
        QCOMPARE(fixture.boxes.boxes.size(), 1);
        QVERIFY2(
            fixture.boxes.boxes[0].text.startsWith(unreachable), qPrintable(fixture.boxes.boxes[0].text));
        // The cluster answers again: the clip goes to it.
        QFile::remove(conf);
        QVERIFY(QFile::copy(m_cluster.conf(), conf));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A") == QLatin1String("done"), renderTimeoutMs);
        QVERIFY(!said.filter(QStringLiteral("rendering on farm, job")).isEmpty());
    }
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/A.mov")).frames, 100);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"A.mov"}));
}

// Slurm answers and refuses the job (a partition it hasn't got): the clip
// fails with Slurm's words; trying again couldn't help.
void TestFarm::refusedBySlurm()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    FarmSettings settings = farmSettings(fixture.window->prefs);
    settings.partition = QStringLiteral("nosuchpartition");
    setFarmSettings(fixture.window->prefs, true, settings, false);
    QCOMPARE(::link(QFile::encodeName(m_clip).constData(),
                 QFile::encodeName(fixture.watch + "/A.mxf").constData()),
        0);
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A") == QLatin1String("failed"), renderTimeoutMs);
    const QString reason = fixture.clip(QStringLiteral("A"))->failure;
    QVERIFY2(reason.startsWith(QLatin1String("Slurm refused the job: "))
            && reason.contains(QLatin1String("partition")),
        qPrintable(reason));
    QTRY_VERIFY(fixture.window->engine->renders().empty());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
    QCOMPARE(spoolFiles(fixture.out), QStringList());
}

// The service on a farm's head node: --farm slurm --once.
void TestFarm::throughTheService()
{
    FarmService service;
    QVERIFY(startService(service, {"A", "B"}, {"--max-jobs", "2", "--once"}));
    QVERIFY(service.process.waitForFinished(renderTimeoutMs));
    const QByteArray output = service.process.readAllStandardOutput();
    QVERIFY2(service.process.exitCode() == 0,
        QByteArray(output + service.process.readAllStandardError()).constData());
    QCOMPARE(output.count("\"event\":\"done\""), 2);
    QCOMPARE(outputFacts(service.out + QStringLiteral("/A.mov")).frames, 100);
    QCOMPARE(outputFacts(service.out + QStringLiteral("/B.mov")).frames, 100);
    QCOMPARE(spoolFiles(service.out), QStringList());
}

// The service tells the stray jobs it cancelled as an event of its own.
void TestFarm::serviceCancelsStrayJobs()
{
    FarmService service;
    const QByteArray submitted = m_cluster.run(QStringLiteral("sbatch"),
        {QStringLiteral("--parsable"),
            QStringLiteral("--job-name=") + farmJobName(service.dir.filePath(QStringLiteral("o"))),
            QStringLiteral("--output=/dev/null"), QStringLiteral("--wrap=sleep 300")});
    const QString stray = QString::fromUtf8(submitted.trimmed().split(';').first());
    QVERIFY(!stray.isEmpty());
    QVERIFY(startService(service, {}, {}));
    QByteArray output;
    const QByteArray event = R"({"event":"strays-cancelled","jobs":[")" + stray.toUtf8() + R"("]})";
    QTRY_VERIFY_WITH_TIMEOUT((output += service.process.readAllStandardOutput()).contains(event), 60000);
    ::kill(pid_t(service.process.processId()), SIGTERM);
    QVERIFY(service.process.waitForFinished(60000));
    QCOMPARE(service.process.exitCode(), 0);
}

// SIGTERM to the service while its job is on the farm (held back, so that it
// is surely still there): the job is cancelled before the program exits, and
// nothing of it is left.
void TestFarm::serviceStoppedWithJobsOut()
{
    FarmService service;
    QVERIFY(m_cluster.setPartitionUp(false));
    const auto partitionUp = qScopeGuard([this] { m_cluster.setPartitionUp(true); });
    QVERIFY(startService(service, {"A"}, {}));
    const QStringList ours{QStringLiteral("-h"), QStringLiteral("-n"), farmJobName(service.out),
        QStringLiteral("-o"), QStringLiteral("%i"), QStringLiteral("-t"), QStringLiteral("PENDING,RUNNING")};
    QTRY_VERIFY_WITH_TIMEOUT(!m_cluster.run(QStringLiteral("squeue"), ours).trimmed().isEmpty(), 60000);

    ::kill(pid_t(service.process.processId()), SIGTERM);
    QVERIFY(service.process.waitForFinished(60000));
    QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process.exitCode(), 0);
    QCOMPARE(m_cluster.run(QStringLiteral("squeue"), ours).trimmed(), QByteArray());
    QCOMPARE(outputsBelow(service.out), QStringList());
    QCOMPARE(spoolFiles(service.out), QStringList());
}

// --once and a Slurm that can't be reached: the run ends after --slurm-wait
// with exit 1 and the reason, rather than wait for ever.
void TestFarm::serviceOnceSlurmUnreachable()
{
    const QString conf = m_scratch.filePath(QStringLiteral("nowhere.conf"));
    QVERIFY(QFile(conf).open(QIODevice::WriteOnly));
    FarmService service;
    service.slurmConf = conf;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(startService(service, {"A"}, {"--once", "--slurm-wait", "2"}));
    QVERIFY(service.process.waitForFinished(60000));
    const QByteArray errors = service.process.readAllStandardError();
    QCOMPARE(service.process.exitCode(), 1);
    QVERIFY2(errors.contains("reelwright-watch: Watching has stopped: Slurm isn't reachable: "),
        errors.constData());
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(outputsBelow(service.out), QStringList());
}

bool TestFarm::startService(FarmService &service, const QStringList &clips, const QStringList &options)
{
    if (!service.dir.isValid())
        return false;
    service.watch = service.dir.filePath(QStringLiteral("w"));
    service.out = service.dir.filePath(QStringLiteral("o"));
    if (!QDir().mkpath(service.watch) || !QDir().mkpath(service.out))
        return false;
    for (const QString &name : clips)
        if (::link(QFile::encodeName(m_clip).constData(),
                QFile::encodeName(service.watch + QLatin1Char('/') + name + QStringLiteral(".mxf"))
                    .constData())
            != 0)
            return false;
    QProcessEnvironment env = isolatedProgramEnvironment(
        service.dir.filePath(QStringLiteral("home")), service.dir.filePath(QStringLiteral("run")));
    env.insert(
        QStringLiteral("SLURM_CONF"), service.slurmConf.isEmpty() ? m_cluster.conf() : service.slurmConf);
    // As on a head node without a display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    service.process.setProcessEnvironment(env);
    service.process.start(QStringLiteral(REELWRIGHT_WATCH_EXECUTABLE),
        QStringList{"--watch", service.watch, "--output", service.out, "--preset", "Prores Proxy", "--farm",
            "slurm", "--cpus-per-job", "1", "--json"}
            + options);
    return service.process.waitForStarted();
}

// A deliverable set on the farm: one job writes the outputs that share a read,
// an isolated deliverable is a job of its own; each output checked here.
void TestFarm::deliverableSetOnTheFarm()
{
    WatchFixture fixture;
    QVERIFY(setUpFarm(fixture, 2));
    const QString set = fixture.root.path() + QStringLiteral("/set.json");
    {
        QFile file(set);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"deliverables": [
            {"id": "proxy", "preset": "Prores Proxy", "folder": "{out}/PROXY"},
            {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast", "folder": "{out}/REVIEW"},
            {"id": "lt", "preset": "Prores LT", "folder": "{out}/LT", "isolate": true}]})");
    }
    fixture.window->prefs.setText("deliverableSet", set);
    QStringList said;
    connect(fixture.window->engine, &WatchEngine::statusText, this,
        [&said](const QString &text) { said.append(text); });
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/A.mxf"), 1));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A") == QLatin1String("done"), renderTimeoutMs);
    QCOMPARE(said.filter(QStringLiteral("rendering on farm: A submitted")).size(), 2);
    QTRY_VERIFY(fixture.window->engine->renders().empty());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.recordSettled(), 30000);
    QCOMPARE(outputsBelow(fixture.out), (QStringList{"LT/A.mov", "PROXY/A.mov", "REVIEW/A.mp4"}));
    for (const QString &output : outputsBelow(fixture.out))
        QCOMPARE(outputFacts(fixture.out + QLatin1Char('/') + output).frames, 25);
    QCOMPARE(spoolFiles(fixture.out), QStringList());
}

QTEST_MAIN(TestFarm)
#include "tst_farm.moc"
