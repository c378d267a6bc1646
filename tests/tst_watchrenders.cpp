// Renders that must end, and end right, with the real FFmpeg and FFprobe:
// clips without the audio the patch names (from a path and from a pipe, into
// MP4 and MOV), the program killed mid-render, the output share unmounted
// between two clips (through the window offscreen); a render that runs past
// its clip's end, FFmpeg that stops making progress, a source overwritten in
// place mid-render (the engine alone). Each clip ends done with a complete output, or failed with its
// reason and nothing under the output's name.
#include <csignal>

#include <sys/mount.h>

#include <QRegularExpression>
#include <QtTest>

#include "engineharness.h"
#include "programhome.h"
#include "record/ingestrecord.h"
#include "watchharness.h"

using namespace watchtest;
using enginetest::CopyProcess;
using enginetest::EngineFixture;
using enginetest::EngineTrail;

class TestWatchRenders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void clipsWithoutTheirAudio_data();
    void clipsWithoutTheirAudio();
    void runawayRenderStopped();
    void stalledFfmpegStopped();
    void killedProgramTakesFfmpegAlong();
    void sourceOverwrittenMidRender();
    void outputShareUnmounted();
    void rendersAtOnce_data();
    void rendersAtOnce();
    void queuedClipStartsWithoutTheDelay();

private:
    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
    QString m_long; // 1080p DNxHD, 8 s: renders long enough to be hit mid-way
    QString m_short; // 320x180, 1 s
};

void TestWatchRenders::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    m_long = m_home.path() + QStringLiteral("/long.mxf");
    QVERIFY(makeLargeClip(m_long, 8));
    m_short = m_home.path() + QStringLiteral("/short.mxf");
    QVERIFY(makeClip(m_short, 1));
}

void TestWatchRenders::clipsWithoutTheirAudio_data()
{
    QTest::addColumn<int>("tones"); // mono audio streams in the clip
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("growing"); // copied in while watching: fed through a pipe
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("audioPatch"); // the record's Audio Patch
    QTest::addColumn<QString>("note"); // the Status cell's tool tip

    const QString mp4 = QStringLiteral("H264 Mp4, Ultrafast");
    const QString mov = QStringLiteral("Prores Proxy");
    const QString silent = QStringLiteral("L=silence R=silence");
    const QString noAudio = QStringLiteral("L and R are silence: the clip has no audio");
    const QString rightSilent
        = QStringLiteral("R is silence: the clip has 1 audio channel, the patch names channel 2");
    // clang-format off
    QTest::newRow("no audio, finished, mp4")                  << 0 << "video 1" << "video 2" << false << mp4 << 2 << silent << noAudio;
    QTest::newRow("no audio, finished, mov")                  << 0 << "video 1" << "video 2" << false << mov << 2 << silent << noAudio;
    QTest::newRow("no audio, growing, mp4")                   << 0 << "video 1" << "video 2" << true  << mp4 << 2 << silent << noAudio;
    QTest::newRow("no audio, growing, mov")                   << 0 << "video 1" << "video 2" << true  << mov << 2 << silent << noAudio;
    QTest::newRow("no audio, Right omitted, growing, mov")    << 0 << "video 1" << "Omit"    << true  << mov << 1 << "L=silence" << "L is silence: the clip has no audio";
    QTest::newRow("one real, one missing, finished, mov")     << 1 << "video 1" << "video 2" << false << mov << 2 << "L=1 R=silence" << rightSilent;
    QTest::newRow("one real, one missing, growing, mp4")      << 1 << "video 1" << "video 2" << true  << mp4 << 2 << "L=1 R=silence" << rightSilent;
    QTest::newRow("fewer channels than patched, finished, mp4") << 2 << "video 3" << "video 4" << false << mp4 << 2 << silent
        << "L and R are silence: the clip has 2 audio channels, the patch names channels 3 and 4";
    // clang-format on
}

void TestWatchRenders::clipsWithoutTheirAudio()
{
    QFETCH(int, tones);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, growing);
    QFETCH(QString, preset);
    QFETCH(int, channels);
    QFETCH(QString, audioPatch);
    QFETCH(QString, note);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, preset));
    fixture.window->prefs.setTexts("patchlist", {left, right});
    const QString source = fixture.root.path() + QStringLiteral("/source.mxf");
    QVERIFY(makeClip(source, 2, QStringLiteral("10:00:00:00"), tones));
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");
    if (!growing)
        QVERIFY(QFile::copy(source, target));

    RenderTrail trail(fixture, QStringLiteral("Card"));
    fixture.press();
    // Over about 2 s, held half way until its render has started: the render
    // starts while the copy is still coming in.
    CopyProcess copy(source, target, QFileInfo(source).size() / 20 + 1);
    copy.pauseAt = QFileInfo(source).size() / 2;
    if (growing) {
        QVERIFY(copy.start());
        QTRY_VERIFY_WITH_TIMEOUT(trail.renders() > 0, renderTimeoutMs);
        copy.resume();
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("Card") == QLatin1String("done") || fixture.status("Card") == QLatin1String("failed"),
        renderTimeoutMs);
    QVERIFY2(fixture.status("Card") == QLatin1String("done"), qPrintable(fixture.clip("Card")->failure));
    QCOMPARE(trail.inputs, QList<InputForm>{growing ? InputForm::Pipe : InputForm::Path});

    const QString output = fixture.out
        + (preset == QLatin1String("Prores Proxy") ? QStringLiteral("/Card.mov")
                                                   : QStringLiteral("/Card.mp4"));
    const OutputFacts facts = outputFacts(output);
    QCOMPARE(facts.frames, 50);
    QCOMPARE(facts.timecode, QStringLiteral("10:00:00:00"));
    QCOMPARE(facts.audioChannels, channels);
    // The silence ends with the picture.
    QVERIFY2(facts.audioSeconds > 1.9 && facts.audioSeconds < 2.1,
        qPrintable(QString::number(facts.audioSeconds)));
    QCOMPARE(outputsBelow(fixture.out), QStringList({fileNameOf(output)}));

    // A silent output is never a surprise: the row and the record name the
    // channels filled with silence.
    QTRY_VERIFY(fixture.window->ui->tableWidget->item(0, 4));
    QTRY_COMPARE(fixture.window->ui->tableWidget->item(0, 4)->toolTip(), note);
    const auto recorded = [&fixture]() -> QString {
        const auto entries = readIngestCsv(readAll(fixture.out + QStringLiteral("/reelwright-ingest.csv")));
        return entries && entries->size() == 1 ? entries->front().audioPatch : QStringLiteral("<no entry>");
    };
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), audioPatch, 30000);
}

// FFmpeg going on past the clip's end (a source that never ends, as the
// silence did) is stopped once it passes twice the clip's length and 30 s.
void TestWatchRenders::runawayRenderStopped()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    WatchEngine &engine = *fixture.engine;
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/Endless.mxf"), 40));
    {
        WatchEngine::Limits limits = engine.limits();
        limits.tickMs = 24 * 3600 * 1000;
        engine.setLimits(limits);
    }
    fixture.start();
    engine.tick();
    QTRY_VERIFY(
        fixture.clip(QStringLiteral("Endless")) && fixture.clip(QStringLiteral("Endless"))->processed);
    // The probe said 1 s: FFmpeg's 40 s of output run away from it.
    fixture.clip(QStringLiteral("Endless"))->length = 1.0;
    engine.tick();

    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Endless"), QStringLiteral("failed"), renderTimeoutMs);
    const QString failure = fixture.clip(QStringLiteral("Endless"))->failure;
    // A busy machine hands over several progress reports at once: the first
    // past the limit may be the last, at the clip's full 40 s.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^FFmpeg went on past the clip's end \\((3[2-9]|40)\\.\\d+ s of 1\\.0 s\\)$"))
                 .match(failure)
                 .hasMatch(),
        qPrintable(failure));
    QTRY_VERIFY(engine.renders().empty());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
}

// FFmpeg that stops making progress (stopped, or reading from a share that
// hung) fails its clip after the no-progress limit, and the next clip renders.
void TestWatchRenders::stalledFfmpegStopped()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    WatchEngine &engine = *fixture.engine;
    {
        WatchEngine::Limits limits = engine.limits();
        limits.noProgressMs = 3000;
        limits.watchdogMs = 200;
        engine.setLimits(limits);
    }
    QCOMPARE(::link(QFile::encodeName(m_long).constData(),
                 QFile::encodeName(fixture.watch + "/A.mxf").constData()),
        0);
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/B.mxf"), 1));
    EngineTrail trail(fixture, QStringLiteral("A"));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        !engine.renders().empty() && engine.renders().front()->clip()->renderReached.value_or(0) > 0,
        renderTimeoutMs);
    QCOMPARE(engine.renders().front()->clip()->basename, QStringLiteral("A"));
    const qint64 pid = engine.renders().front()->processId();
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("failed"), renderTimeoutMs);
    QCOMPARE(fixture.clip(QStringLiteral("A"))->failure, QStringLiteral("FFmpeg made no progress for 3 s"));
    QTRY_VERIFY(processGone(pid));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("B"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"B.mov"}));
    QCOMPARE(trail.renders(), 1);
}

// The program killed (SIGKILL, a crash, the out-of-memory killer): its FFmpeg
// ends with it rather than write on for nobody, and the temporary it leaves
// is removed when watching starts again.
void TestWatchRenders::killedProgramTakesFfmpegAlong()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString watch = root.path() + QStringLiteral("/watch");
    const QString out = root.path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(watch) && QDir().mkpath(out));
    QCOMPARE(
        ::link(QFile::encodeName(m_long).constData(), QFile::encodeName(watch + "/A.mxf").constData()), 0);

    QProcess helper;
    helper.setProcessEnvironment(isolatedProgramEnvironment(
        root.path() + QStringLiteral("/home"), root.path() + QStringLiteral("/runtime")));
    helper.setProgram(QStringLiteral(WATCH_HELPER));
    helper.setArguments({watch, out, resourceFolder, ffmpeg, ffprobe});
    helper.setReadChannel(QProcess::StandardOutput);
    helper.start();
    QVERIFY(helper.waitForStarted());
    // Its standard output carries the program's trace lines too.
    QByteArray output;
    QByteArray line;
    const auto renderingLine = [&] {
        output += helper.readAll();
        for (const QByteArray &candidate : output.split('\n'))
            if (candidate.startsWith("rendering ") && output.contains(candidate + '\n'))
                line = candidate;
        return !line.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(renderingLine(), renderTimeoutMs);
    const QList<QByteArray> words = line.trimmed().split(' ');
    QCOMPARE(words.size(), 3);
    QCOMPARE(words.at(0), QByteArray("rendering"));
    const qint64 ffmpegPid = words.at(1).toLongLong();
    const QString temporary = QFile::decodeName(words.at(2));
    QVERIFY(!processGone(ffmpegPid));
    QTRY_VERIFY(QFileInfo::exists(temporary));

    QCOMPARE(::kill(pid_t(helper.processId()), SIGKILL), 0);
    QVERIFY(helper.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(ffmpegPid), 1000);
    QVERIFY(QFileInfo::exists(temporary));

    // Watching again: the leftover goes, and the clip renders.
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.window->prefs.setText("watchfolder", watch);
    fixture.window->prefs.setText("lastoutputloc", out);
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(temporary), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(outputsBelow(out), QStringList({"A.mov"}));
}

// A source written over in place while it renders (same size, another picture
// and timecode): the output would splice the two, so the clip is rendered
// again from what it is now.
void TestWatchRenders::sourceOverwrittenMidRender()
{
    const QString other = m_home.path() + QStringLiteral("/other.mxf");
    if (!QFileInfo::exists(other))
        QVERIFY(makeLargeClip(other, 8, QStringLiteral("11:00:00:00")));
    QCOMPARE(QFileInfo(other).size(), QFileInfo(m_long).size());

    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    const WatchEngine &engine = *fixture.engine;
    const QString source = fixture.watch + QStringLiteral("/Card.mxf");
    QVERIFY(QFile::copy(m_long, source));
    EngineTrail trail(fixture, QStringLiteral("Card"));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        !engine.renders().empty() && engine.renders().front()->clip()->renderReached.value_or(0) > 0,
        renderTimeoutMs);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(readAll(other)), QFileInfo(other).size());
    }

    QTRY_VERIFY_WITH_TIMEOUT(
        trail.renders() == 2 && fixture.status("Card") == QLatin1String("done"), renderTimeoutMs);
    const OutputFacts facts = outputFacts(fixture.out + QStringLiteral("/Card.mov"));
    QCOMPARE(facts.timecode, QStringLiteral("11:00:00:00"));
    QCOMPARE(facts.frames, 200);
    QCOMPARE(fixture.clip(QStringLiteral("Card"))->tc, std::optional<QString>(QStringLiteral("11:00:00:00")));
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Card.mov"}));
}

// The output folder on a share that goes away between two clips: the next
// output must not land on the local disk under the empty mount point.
void TestWatchRenders::outputShareUnmounted()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    Mywindow &window = *fixture.window;
    if (::mount("tmpfs", QFile::encodeName(fixture.out).constData(), "tmpfs", 0, "size=64m") != 0)
        QSKIP("this machine doesn't let the tests mount a file system (needs root and the mount capability)");
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{fixture.out};

    QVERIFY(makeClip(fixture.watch + QStringLiteral("/A.mxf"), 1));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"A.mp4"}));
    QTRY_VERIFY(window.engine->renders().empty());
    // A's record is written after the clip, on a thread of its own, and
    // holds files open on the mount until it ends.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.recordSettled(), 30000);
    QCOMPARE(::umount2(QFile::encodeName(fixture.out).constData(), 0), 0);
    QCOMPARE(outputsBelow(fixture.out), QStringList());

    QSignalSpy recordFailures(window.engine, &WatchEngine::recordFailed);
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/B.mxf"), 1));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("B"), QStringLiteral("failed"), renderTimeoutMs);
    const QString reason = QStringLiteral("the output folder is no longer the one watching started with (%1)")
                               .arg(fixture.out);
    // Nor is B's row written under the empty mount point (the local disk):
    // the clip's failure says what there is to say.
    QTest::qWait(2 * window.engine->limits().tickMs);
    QCOMPARE(filesBelow(fixture.out), QStringList());
    QCOMPARE(recordFailures.count(), 0);
    QCOMPARE(fixture.clip(QStringLiteral("B"))->failure, reason);
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QVERIFY(!window.engine->watchTimer()->isActive());
    QCOMPARE(fixture.boxes.texts(), QStringList{QStringLiteral("Warning: Watching has stopped: ") + reason});
    QCOMPARE(outputsBelow(fixture.out), QStringList());
    QCOMPARE(fixture.status("A"), QStringLiteral("done"));
}

// Renders at once on this computer: each clip its own render, started in
// load order, as many side by side as the setting says; Limit CPU use
// renders one at a time whatever it says.
void TestWatchRenders::rendersAtOnce_data()
{
    QTest::addColumn<bool>("limitCpu");
    QTest::addColumn<int>("atOnce"); // the most renders seen side by side

    QTest::newRow("two at once") << false << 2;
    QTest::newRow("Limit CPU use") << true << 1;
}

void TestWatchRenders::rendersAtOnce()
{
    QFETCH(bool, limitCpu);
    QFETCH(int, atOnce);

    // Every render seen, in the order they started, and the most at once
    // (before the engine, which may still say something as it goes).
    QStringList started;
    int most = 0;
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    WatchEngine &engine = *fixture.engine;
    fixture.prefs.set("rendersAtOnce", 2);
    fixture.prefs.set("limitCPU", limitCpu);
    const QStringList names{"A", "B", "C"};
    for (const QString &name : names)
        QCOMPARE(::link(QFile::encodeName(m_short).constData(),
                     QFile::encodeName(fixture.watch + QLatin1Char('/') + name + ".mxf").constData()),
            0);
    const auto look = [&] {
        int going = 0;
        for (const std::unique_ptr<RenderJob> &job : engine.renders()) {
            if (job->ended())
                continue;
            ++going;
            if (!started.contains(job->clip()->basename))
                started.append(job->clip()->basename);
        }
        most = std::max(most, going);
    };
    QObject::connect(&engine, &WatchEngine::clipsChanged, &engine, look);
    QObject::connect(&engine, &WatchEngine::renderProgressed, &engine, look);
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended("A") && fixture.ended("B") && fixture.ended("C"), renderTimeoutMs);
    for (const QString &name : names)
        QCOMPARE(fixture.status(name), QStringLiteral("done"));
    QCOMPARE(started, names);
    QCOMPARE(most, atOnce);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"A.mp4", "B.mp4", "C.mp4"}));
    // Each its own temporary, gone once its output was named.
    QCOMPARE(filesBelow(fixture.out).filter(QStringLiteral(".rendering")), QStringList());
}

// A clip already loaded and ready when a render ends starts at once: the
// render-start delay comes only after the tick that found a clip ready.
void TestWatchRenders::queuedClipStartsWithoutTheDelay()
{
    // What happened, in order: a render starting, a clip done.
    QStringList events;
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    WatchEngine &engine = *fixture.engine;
    {
        WatchEngine::Limits limits = engine.limits();
        limits.renderStartDelayMs = 60 * 60 * 1000;
        engine.setLimits(limits);
    }
    for (const char *name : {"A.mxf", "B.mxf"})
        QCOMPARE(::link(QFile::encodeName(m_short).constData(),
                     QFile::encodeName(fixture.watch + QLatin1Char('/') + QLatin1String(name)).constData()),
            0);
    const auto look = [&] {
        for (const std::unique_ptr<RenderJob> &job : engine.renders())
            if (!events.contains(QStringLiteral("start ") + job->clip()->basename))
                events.append(QStringLiteral("start ") + job->clip()->basename);
    };
    QObject::connect(&engine, &WatchEngine::clipsChanged, &engine, look);
    QObject::connect(&engine, &WatchEngine::clipDone, &engine, [&](const std::shared_ptr<ClipInfo> &clip) {
        events.append(QStringLiteral("done ") + clip->basename);
    });
    fixture.start();
    // The tick that found A ready scheduled it an hour on; the test starts it.
    QTRY_VERIFY_WITH_TIMEOUT(engine.renderStartTimer() && engine.renderStartTimer()->isActive(), 30000);
    engine.cancelScheduledRender();
    engine.renderclips();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended("A") && fixture.ended("B"), renderTimeoutMs);
    QCOMPARE(fixture.status("B"), QStringLiteral("done"));
    QCOMPARE(events, QStringList({"start A", "done A", "start B", "done B"}));
    QVERIFY(!engine.renderStartTimer()->isActive());
}

QTEST_MAIN(TestWatchRenders)
#include "tst_watchrenders.moc"
