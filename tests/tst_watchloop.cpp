// The watch loop driven through the window offscreen, with the real FFmpeg
// and FFprobe on clips made here: loading every ready clip at one tick, the
// load threshold and short takes loaded once their copy is complete, done
// detection, rendering one clip after another with every
// output checked before its clip is "done", clips copied in while they grow,
// the button's states and warnings; the source's subfolders kept and a
// growing clip fed whole by the engine alone. Sources are never changed.
#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QLockFile>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include "deliverablesdialog.h"
#include "engineharness.h"
#include "recordreaders.h"
#include "render/deliverables.h"
#include "trace.h"
#include "watchharness.h"

using namespace watchtest;
using enginetest::CopyProcess;
using enginetest::EngineFixture;

class TestWatchLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void clipsLoadInOneTickInSortedOrder();
    void loadThreshold();
    void smallFileLoadsOnceItsCopyIsComplete_data();
    void smallFileLoadsOnceItsCopyIsComplete();
    void shortTakeWhileWatching();
    void copyUnderWayIsNotIdle();
    void fullCardRendersWithoutATickPerClip();
    void rendersEveryClipCheckedAndNamed();
    void movOutputInSubfolderMarksEveryClipOfItsNameDone();
    void retainSubfolders();
    void growingClipIsFedAndRenderedWhole();
    void pressDuringRenderKeepsEachRenderOnItsClip();
    void pickAnotherFolderWhileWatching();
    void startRefusals_data();
    void startRefusals();
    void stopWatching();
    void renderStartWithNothingLeftWatchesOn();
    void renderStartTakesTheListAsItIsThen();
    void stopBeforeTheRenderStartStaysStopped();
    void rowTakesTheCheckedLength();
    void lookWhileHashingIsBusy();
    void renderStartWaitsForTheRecordBeingWritten();
    void deliverableSetRendersWhereThePreviewSays();
    void deliverableSetRefusedBeforeWatching();

private:
    // Starts watching with ticks that only the test fires, so each tick's
    // effect can be seen alone.
    static void startWithManualTicks(WatchFixture &fixture);
    // One tick, waiting for its look at the folders to be applied.
    static void tick(WatchFixture &fixture);
    // Clip A in the watch folder, loaded, probed and scheduled by manual
    // ticks, with a render start that only the test fires.
    void scheduleWithHeldStart(WatchFixture &fixture);

    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
    QString m_clip; // a 1 s clip, 10:00:00:00
};

void TestWatchLoop::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    m_clip = m_home.path() + QStringLiteral("/clip.mxf");
    QVERIFY(makeClip(m_clip));
}

void TestWatchLoop::startWithManualTicks(WatchFixture &fixture)
{
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.tickMs = 24 * 3600 * 1000;
        fixture.window->engine->setLimits(limits);
    }
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
}

void TestWatchLoop::tick(WatchFixture &fixture)
{
    Mywindow &window = *fixture.window;
    QVERIFY(window.engine->watchTimer() && window.engine->watchTimer()->isActive());
    window.testmature();
    // The look runs on another thread; its result comes through the event loop.
    QTest::qWait(0);
    QTRY_VERIFY(!window.engine->looking());
    QTest::qWait(50);
}

void TestWatchLoop::scheduleWithHeldStart(WatchFixture &fixture)
{
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A.mxf")));
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.renderStartDelayMs = 24 * 3600 * 1000;
        fixture.window->engine->setLimits(limits);
    }
    startWithManualTicks(fixture);
    tick(fixture);
    QTRY_VERIFY(fixture.window->engine->clips().front()->processed);
    tick(fixture);
    QVERIFY(fixture.window->engine->renderStartTimer()->isActive());
}

void TestWatchLoop::clipsLoadInOneTickInSortedOrder()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    for (const char *name : {"C.mxf", "A.mxf", "B.mxf"})
        QVERIFY(QFile::copy(m_clip, fixture.watch + QLatin1Char('/') + QLatin1String(name)));
    startWithManualTicks(fixture);
    Mywindow &window = *fixture.window;

    // One tick loads all three, in sorted path order.
    tick(fixture);
    QCOMPARE(int(window.engine->clips().size()), 3);
    QStringList names;
    for (const auto &clip : window.engine->clips())
        names.append(clip->basename);
    QCOMPARE(names, QStringList({"A", "B", "C"}));
    // No render was scheduled before any of them had been probed.
    QVERIFY(window.engine->watchTimer()->isActive());

    // The next tick, once A's probe has completed, schedules A.
    QTRY_VERIFY(window.engine->clips().front()->processed);
    tick(fixture);
    QVERIFY(!window.engine->watchTimer()->isActive());
    QCOMPARE(fixture.statusLine(), QStringLiteral("start rendering"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("done"), renderTimeoutMs);
    QVERIFY(QFileInfo::exists(fixture.out + QStringLiteral("/A.mp4")));
    // Watching resumed, and looked for the next clip at once: B is scheduled
    // without waiting for a tick (the test's ticks never come by themselves).
    QTRY_COMPARE(fixture.statusLine(), QStringLiteral("start rendering"));
    QVERIFY(!window.engine->watchTimer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("B"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("C"), QStringLiteral("done"), renderTimeoutMs);
    // After the last render, watching goes on with the watch text.
    QTRY_VERIFY(window.engine->watchTimer()->isActive());
    QCOMPARE(fixture.statusLine(), QStringLiteral("Watching: ") + fixture.watch);
}

void TestWatchLoop::loadThreshold()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.loadThresholdBytes = clipLoadThresholdBytes;
        fixture.window->engine->setLimits(limits);
    }
    // Sparse files: the size is what counts, not what is written.
    for (const auto &[name, size] :
        {std::pair{"AtLimit.mxf", qint64(36700160)}, std::pair{"Over.mxf", qint64(36700161)}}) {
        QFile file(fixture.watch + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    startWithManualTicks(fixture);
    tick(fixture);
    tick(fixture);
    tick(fixture);
    QCOMPARE(int(fixture.window->engine->clips().size()), 1);
    QCOMPARE(fixture.window->engine->clips().front()->basename, QStringLiteral("Over"));
    // Not a clip FFprobe can read, and no random index pack at its end, as
    // a file still being written: probed once more when its size has stayed
    // the same over two looks, then failed, and never rendered.
    for (int i = 0; i < 200 && fixture.status("Over") != QLatin1String("failed"); ++i) {
        QTest::qWait(100);
        tick(fixture);
    }
    QTRY_COMPARE(fixture.status("Over"), QStringLiteral("failed"));
    QVERIFY(fixture.window->engine->renders().empty());
}

void TestWatchLoop::smallFileLoadsOnceItsCopyIsComplete_data()
{
    QTest::addColumn<QString>("form"); // "whole", "no pack", "empty"
    QTest::addColumn<bool>("quietLong"); // last modified two hours ago
    QTest::addColumn<bool>("loads"); // at the first tick

    // clang-format off
    QTest::newRow("ends in its random index pack") << "whole"   << false << true;
    QTest::newRow("no pack, just written")         << "no pack" << false << false;
    QTest::newRow("no pack, quiet for hours")      << "no pack" << true  << true;
    QTest::newRow("empty, quiet for hours")        << "empty"   << true  << false;
    // clang-format on
}

// A file of 35 MiB or less (a short take) loads once its copy is complete:
// it ends in a random index pack, or hasn't changed for the quiet time.
void TestWatchLoop::smallFileLoadsOnceItsCopyIsComplete()
{
    QFETCH(QString, form);
    QFETCH(bool, quietLong);
    QFETCH(bool, loads);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    WatchEngine &engine = *fixture.window->engine;
    {
        WatchEngine::Limits limits = engine.limits();
        limits.loadThresholdBytes = clipLoadThresholdBytes;
        engine.setLimits(limits);
    }
    // An hour's quiet time: a file written now is not quiet long enough
    // however slowly the test runs.
    {
        WatchEngine::Limits limits = engine.limits();
        limits.copy.completeQuietMs = limits.copy.stalledQuietMs = 3600 * 1000;
        engine.setLimits(limits);
    }
    const QString path = fixture.watch + QStringLiteral("/Take.mxf");
    QByteArray bytes = form == QLatin1String("empty") ? QByteArray() : readAll(m_clip);
    if (form == QLatin1String("no pack"))
        bytes = withoutRandomIndexPack(bytes);
    QVERIFY(form == QLatin1String("empty") || !bytes.isEmpty());
    QVERIFY(writeAll(path, bytes));
    if (quietLong) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    }

    startWithManualTicks(fixture);
    tick(fixture);
    QCOMPARE(fixture.clip(QStringLiteral("Take")) != nullptr, loads);
    if (loads)
        QCOMPARE(fixture.status("Take"), QStringLiteral("todo"));
}

// The short XDCAM HD422 take (6 MB, 1 s) is loaded while watching and rendered.
void TestWatchLoop::shortTakeWhileWatching()
{
    const QString take = mxfFixture(QStringLiteral("xdcam-hd422/C0088.MXF"));
    if (take.isEmpty())
        QSKIP("the MXF fixtures (../shared/fixtures/mxf) aren't there");
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.loadThresholdBytes = clipLoadThresholdBytes;
        fixture.window->engine->setLimits(limits);
    }
    QVERIFY(QFileInfo(take).size() < clipLoadThresholdBytes);
    QVERIFY(QFile::copy(take, fixture.watch + QStringLiteral("/C0088.MXF")));
    startWithManualTicks(fixture);
    tick(fixture);
    QVERIFY(fixture.clip(QStringLiteral("C0088")));
    QTRY_VERIFY_WITH_TIMEOUT(fixture.clip(QStringLiteral("C0088"))->processed, renderTimeoutMs);
    tick(fixture);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("C0088"), QStringLiteral("done"), renderTimeoutMs);
    const OutputFacts facts = outputFacts(fixture.out + QStringLiteral("/C0088.mp4"));
    QCOMPARE(facts.frames, 25);
    QCOMPARE(facts.timecode, QStringLiteral("11:11:11:11"));
    QCOMPARE(facts.audioChannels, 2);
}

// A small file still being copied in is waited for: not loaded, and no look
// says "nothing left to do" (a run with --once ends at that); once its copy
// is complete it loads.
void TestWatchLoop::copyUnderWayIsNotIdle()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    WatchEngine &engine = *fixture.window->engine;
    {
        WatchEngine::Limits limits = engine.limits();
        limits.loadThresholdBytes = clipLoadThresholdBytes;
        engine.setLimits(limits);
    }
    QSignalSpy idle(&engine, &WatchEngine::idle);
    startWithManualTicks(fixture);
    tick(fixture);
    QCOMPARE(idle.count(), 1);

    // About 160 kB a second: the copy takes seconds.
    SlowCopy copy(m_clip, fixture.watch + QStringLiteral("/Take.mxf"), 16 * 1024);
    QVERIFY(copy.start());
    QTRY_VERIFY(copy.written() > 0);
    tick(fixture);
    QVERIFY(!copy.finished());
    QVERIFY(engine.clips().empty());
    QCOMPARE(idle.count(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(copy.finished(), renderTimeoutMs);
    tick(fixture);
    QCOMPARE(fixture.status("Take"), QStringLiteral("todo"));
    QCOMPARE(idle.count(), 1);
}

// A card of 500 finished clips present when watching starts: the first look
// loads them all, in path order, and the first clip renders on the next tick
// once its own probe has ended, with the others still queued for theirs.
void TestWatchLoop::fullCardRendersWithoutATickPerClip()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    WatchEngine &engine = *fixture.window->engine;
    {
        WatchEngine::Limits limits = engine.limits();
        limits.loadThresholdBytes = clipLoadThresholdBytes;
        limits.renderStartDelayMs = 0;
        engine.setLimits(limits);
    }
    // One probe at a time: the queue stays long while the first clip renders.
    engine.probes().setMaxRunning(1);
    const int clips = 500;
    for (int i = 0; i < clips; ++i) {
        const QString name = fixture.watch + QStringLiteral("/C%1.mxf").arg(i, 4, 10, QLatin1Char('0'));
        QCOMPARE(::link(QFile::encodeName(m_clip).constData(), QFile::encodeName(name).constData()), 0);
    }

    startWithManualTicks(fixture);
    tick(fixture);
    QCOMPARE(int(engine.clips().size()), clips);
    for (int i = 0; i < clips; ++i)
        QCOMPARE(
            engine.clips().at(size_t(i))->basename, QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0')));
    QVERIFY(engine.renders().empty());

    QTRY_VERIFY_WITH_TIMEOUT(engine.clips().front()->processed, renderTimeoutMs);
    tick(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(!engine.renders().empty(), renderTimeoutMs);
    QCOMPARE(engine.renders().front()->clip()->basename, QStringLiteral("C0000"));
    const auto probed = std::count_if(engine.clips().begin(), engine.clips().end(),
        [](const std::shared_ptr<ClipInfo> &clip) { return clip->processed; });
    QVERIFY2(probed < clips, qPrintable(QString::number(probed)));
}

void TestWatchLoop::rendersEveryClipCheckedAndNamed()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/Second.mxf"), 2, QStringLiteral("01:02:03:04")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/First.mxf")));
    const QByteArray firstSum = checksum(fixture.watch + QStringLiteral("/First.mxf"));
    const QByteArray secondSum = checksum(fixture.watch + QStringLiteral("/Second.mxf"));
    fixture.window->prefs.setTexts("patchlist", {"video 2", "Omit"});

    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("First") == QLatin1String("done") && fixture.status("Second") == QLatin1String("done"),
        renderTimeoutMs);

    QCOMPARE(outputsBelow(fixture.out), QStringList({"First.mov", "Second.mov"}));
    const OutputFacts first = outputFacts(fixture.out + QStringLiteral("/First.mov"));
    QCOMPARE(first.frames, 25);
    QCOMPARE(first.timecode, QStringLiteral("10:00:00:00"));
    QCOMPARE(first.audioChannels, 1);
    QCOMPARE(first.reelName, QStringLiteral("First"));
    const OutputFacts second = outputFacts(fixture.out + QStringLiteral("/Second.mov"));
    QCOMPARE(second.frames, 50);
    QCOMPARE(second.timecode, QStringLiteral("01:02:03:04"));
    QCOMPARE(second.reelName, QStringLiteral("Second"));

    QCOMPARE(checksum(fixture.watch + QStringLiteral("/First.mxf")), firstSum);
    QCOMPARE(checksum(fixture.watch + QStringLiteral("/Second.mxf")), secondSum);
    QVERIFY(fixture.window->engine->renders().empty());
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
}

void TestWatchLoop::movOutputInSubfolderMarksEveryClipOfItsNameDone()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.window->prefs.set("sourceSub", true);
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/CardA")));
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/CardB")));
    QVERIFY(QDir().mkpath(fixture.out + QStringLiteral("/deep/er")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/CardA/Clip0042.mxf")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/CardB/Clip0042.mxf")));
    // An earlier output, whatever it holds (but something: an empty file is
    // no output); and one of another format, which doesn't count.
    const QByteArray earlier = "an earlier output";
    QFile done(fixture.out + QStringLiteral("/deep/er/Clip0042.mov"));
    QVERIFY(done.open(QIODevice::WriteOnly));
    QCOMPARE(done.write(earlier), qint64(earlier.size()));
    done.close();
    QFile other(fixture.out + QStringLiteral("/Clip0043.mp4"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/CardA/Clip0043.mxf")));

    startWithManualTicks(fixture);
    // The tick that loads the clips marks them done, before their probes end.
    tick(fixture);
    QCOMPARE(int(fixture.window->engine->clips().size()), 3);
    int done42 = 0;
    for (const auto &clip : fixture.window->engine->clips())
        if (clip->basename == QLatin1String("Clip0042") && clip->status == ClipStatus::Done)
            ++done42;
    QCOMPARE(done42, 2);
    QTRY_VERIFY(
        fixture.clip(QStringLiteral("Clip0043"))->processed || fixture.status("Clip0043") == "failed");
    tick(fixture);
    // Clip0043 is rendered: its .mp4 is not this preset's.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Clip0043"), QStringLiteral("done"), renderTimeoutMs);
    QVERIFY(QFileInfo::exists(fixture.out + QStringLiteral("/Clip0043.mov")));
    QCOMPARE(QFileInfo(fixture.out + QStringLiteral("/deep/er/Clip0042.mov")).size(), qint64(earlier.size()));
}

void TestWatchLoop::retainSubfolders()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    fixture.prefs.set("sourceSub", true);
    fixture.prefs.set("retainSub", true);
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/Day 1/CardA")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/Day 1/CardA/Interview.mxf")));
    fixture.start();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Interview"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Day 1/CardA/Interview.mp4"}));
}

void TestWatchLoop::growingClipIsFedAndRenderedWhole()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    {
        WatchEngine::Limits limits = fixture.engine->limits();
        limits.loadThresholdBytes = clipLoadThresholdBytes;
        fixture.engine->setLimits(limits);
    }
    const QString source = m_home.path() + QStringLiteral("/large.mxf");
    QVERIFY(makeLargeClip(source, 3));
    const QByteArray sum = checksum(source);
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");

    fixture.start();
    // About 10 MB/s: the render starts while much of the clip is still to come.
    CopyProcess copy(source, target, 1024 * 1024);
    QVERIFY(copy.start());
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->renders().empty(), renderTimeoutMs);
    QCOMPARE(fixture.engine->renders().front()->input(), InputForm::Pipe);
    QVERIFY(!copy.finished());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Card"), QStringLiteral("done"), renderTimeoutMs);
    QVERIFY(copy.finished());
    QCOMPARE(checksum(target), sum);
    const OutputFacts facts = outputFacts(fixture.out + QStringLiteral("/Card.mov"));
    QCOMPARE(facts.frames, 75);
    QCOMPARE(facts.timecode, QStringLiteral("10:00:00:00"));
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Card.mov"}));
}

void TestWatchLoop::pressDuringRenderKeepsEachRenderOnItsClip()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    const QString long1 = m_home.path() + QStringLiteral("/long.mxf");
    QVERIFY(makeLargeClip(long1, 6));
    QVERIFY(QFile::copy(long1, fixture.watch + QStringLiteral("/A.mxf")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/B.mxf")));
    Mywindow &window = *fixture.window;

    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(!window.engine->renders().empty(), renderTimeoutMs);
    QCOMPARE(fixture.status("A").left(9), QStringLiteral("rendering"));
    // A stop: the render goes on.
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QCOMPARE(fixture.statusLine(), QStringLiteral("stopped watching"));
    // A start while A still renders: B may render beside it.
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A") == QLatin1String("done") && fixture.status("B") == QLatin1String("done"),
        renderTimeoutMs);
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/A.mov")).frames, 150);
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/B.mov")).frames, 25);
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
}

void TestWatchLoop::pickAnotherFolderWhileWatching()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    const QString other = fixture.root.path() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    startWithManualTicks(fixture);
    const QString watchText = fixture.statusLine();
    QVERIFY(QFile::copy(m_clip, other + QStringLiteral("/Elsewhere.mxf")));
    fixture.window->folderDialog = [&](QWidget *, const QString &, const QString &) { return other; };
    fixture.window->pick_watchfolder(false);
    QCOMPARE(fixture.status("Elsewhere"), QStringLiteral("todo"));
    // The next tick watches the new folder; the watch text still names the old one.
    QVERIFY(QFile::copy(m_clip, other + QStringLiteral("/Later.mxf")));
    tick(fixture);
    QCOMPARE(fixture.window->engine->clips().back()->basename, QStringLiteral("Later"));
    QVERIFY(fixture.statusLine().startsWith(watchText));
}

void TestWatchLoop::startRefusals_data()
{
    QTest::addColumn<bool>("addbug");
    QTest::addColumn<QString>("bugfile");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("warning");

    QTest::newRow("bug file missing") << true << "/nonexistent/Logo_10_10.png"
                                      << "out"
                                      << "Warning: Logo file not found, pick one or disable Add bug";
    QTest::newRow("no output folder") << false << ""
                                      << ""
                                      << "Warning: Pick an output folder before you start watching.";
    QTest::newRow("output folder gone") << false << ""
                                        << "gone"
                                        << "Warning: The output folder doesn't exist: %1\n"
                                           "Pick an output folder before you start watching.";
}

void TestWatchLoop::startRefusals()
{
    QFETCH(bool, addbug);
    QFETCH(QString, bugfile);
    QFETCH(QString, output);
    QFETCH(QString, warning);
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.window->prefs.set("addbug", addbug);
    fixture.window->prefs.setText("bugfile", bugfile);
    const QString outputPath = output.isEmpty() ? QString() : fixture.root.path() + QLatin1Char('/') + output;
    fixture.window->prefs.setText("lastoutputloc", outputPath);
    fixture.press();
    QTRY_COMPARE(fixture.boxes.texts(), QStringList{warning.arg(outputPath)});
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QVERIFY(!fixture.window->engine->watchTimer());
}

void TestWatchLoop::stopWatching()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.press();
    QVERIFY(fixture.window->engine->watchTimer()->isActive());
    // Dots: two characters a tick.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.statusLine().startsWith(
                                 QStringLiteral("Watching: ") + fixture.watch + QStringLiteral(". . ")),
        10000);
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QCOMPARE(fixture.statusLine(), QStringLiteral("stopped watching"));
    QVERIFY(!fixture.window->engine->watchTimer()->isActive());
}

void TestWatchLoop::renderStartWithNothingLeftWatchesOn()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    scheduleWithHeldStart(fixture);
    QVERIFY(!fixture.window->engine->watchTimer()->isActive());
    // Before the start, the clip's output turns up: nothing is left to render.
    fixture.window->engine->clips().front()->status = ClipStatus::Done;
    fixture.window->renderclips();
    QVERIFY(fixture.window->engine->renders().empty());
    QVERIFY(fixture.window->engine->watchTimer()->isActive());
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
}

// A pick between the tick that scheduled a render and the render's start:
// the start renders from the list as it is then, never a clip it no longer holds.
void TestWatchLoop::renderStartTakesTheListAsItIsThen()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    const QString other = fixture.root.path() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    QVERIFY(QFile::copy(m_clip, other + QStringLiteral("/B.mxf")));
    Mywindow &window = *fixture.window;
    scheduleWithHeldStart(fixture);

    window.folderDialog = [&](QWidget *, const QString &, const QString &) { return other; };
    window.pick_watchfolder(false);
    QCOMPARE(int(window.engine->clips().size()), 1);
    QTRY_VERIFY(window.engine->clips().front()->processed);
    window.engine->cancelScheduledRender();
    window.renderclips();
    // The start looks at the files off the event loop's thread first.
    QTRY_COMPARE(int(window.engine->renders().size()), 1);
    QCOMPARE(window.engine->renders().front()->clip()->basename, QStringLiteral("B"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("B"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"B.mp4"}));
}

// Stop pressed between the tick that scheduled a render and its start, with
// nothing left to render by then: watching stays stopped.
void TestWatchLoop::stopBeforeTheRenderStartStaysStopped()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    scheduleWithHeldStart(fixture);
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    fixture.window->engine->clips().front()->status = ClipStatus::Done;
    fixture.window->renderclips();
    QVERIFY(fixture.window->engine->renders().empty());
    QVERIFY(!fixture.window->engine->watchTimer()->isActive());
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QCOMPARE(fixture.statusLine(), QStringLiteral("stopped watching"));
}

// A clip probed while its copy was still coming in shows the length of the
// part that was there; the check probes it again, and the row takes that.
void TestWatchLoop::rowTakesTheCheckedLength()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A.mxf")));
    startWithManualTicks(fixture);
    tick(fixture);
    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("A"));
    QTRY_VERIFY(clip->processed);
    // As a probe of the first part of the file would have left it.
    clip->length = 0.52;
    fixture.window->displayClips();
    QCOMPARE(fixture.window->ui->tableWidget->item(0, 2)->text(), QStringLiteral("00:00:00:13"));
    tick(fixture);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(clip->length, 1.0);
    QCOMPARE(fixture.window->ui->tableWidget->item(0, 2)->text(), QStringLiteral("00:00:01:00"));
}

// Whole files hashed beside the renders (several large sources at once on a
// server of two cores) keep every thread of their pool busy for minutes: the
// tick's look at the folders runs on all the same.
void TestWatchLoop::lookWhileHashingIsBusy()
{
    // Gone last: the window's engine waits for its pool's work as it goes.
    QSemaphore started;
    QSemaphore hashed;
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    QThreadPool &hashing = fixture.window->engine->hashingPool();
    const int threads = hashing.maxThreadCount();
    // Stand-ins for the hashes, holding their threads until the test lets them
    // go (whatever fails on the way).
    struct Release
    {
        QSemaphore &hashed;
        int threads;
        bool done = false;
        void now()
        {
            if (!std::exchange(done, true))
                hashed.release(threads);
        }
        ~Release() { now(); }
    } release{hashed, threads};
    for (int i = 0; i < threads; ++i)
        QtConcurrent::run(&hashing, [&started, &hashed] {
            started.release();
            hashed.acquire();
        });
    QVERIFY(started.tryAcquire(threads, 30000));

    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A.mxf")));
    startWithManualTicks(fixture);
    tick(fixture);
    QCOMPARE(int(fixture.window->engine->clips().size()), 1);
    // Found while every hashing thread was still busy.
    QCOMPARE(hashing.activeThreadCount(), threads);

    // The clip's own hash waits in that pool: its output checked, the clip
    // isn't done until the pool has a thread for it.
    QTRY_VERIFY(fixture.window->engine->clips().front()->processed);
    tick(fixture);
    const auto waiting = [&fixture] {
        const auto &renders = fixture.window->engine->renders();
        return renders.size() == 1 && renders.front()->checkedBeforePrepared();
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting() || fixture.status("A") == QLatin1String("done"), renderTimeoutMs);
    QVERIFY(waiting());
    QVERIFY(fixture.status("A").startsWith(QLatin1String("rendering")));
    release.now();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("done"), renderTimeoutMs);
}

// A clip's render claims its output under the output folder's record lock,
// which the last clip's row is often still being written under (on a thread
// of its own, and slower still when another program holds the lock): the
// next render starts as soon as that write ends, not a tick later.
void TestWatchLoop::renderStartWaitsForTheRecordBeingWritten()
{
    QTemporaryFile traced;
    QVERIFY(traced.open());
    std::FILE *lines = std::fopen(QFile::encodeName(traced.fileName()).constData(), "w");
    QVERIFY(lines);
    struct TraceBack
    {
        std::FILE *lines;
        ~TraceBack()
        {
            traceTo(nullptr);
            std::fclose(lines);
        }
    } traceBack{lines};
    traceTo(lines);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.startRendersSoon();
    for (const char *name : {"A.mxf", "B.mxf"})
        QVERIFY(QFile::copy(m_clip, fixture.watch + QLatin1Char('/') + QLatin1String(name)));
    startWithManualTicks(fixture);
    Mywindow &window = *fixture.window;
    tick(fixture);
    QTRY_VERIFY(std::all_of(window.engine->clips().begin(), window.engine->clips().end(),
        [](const std::shared_ptr<ClipInfo> &clip) { return clip->processed; }));
    tick(fixture);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A").startsWith(QLatin1String("rendering")), renderTimeoutMs);

    // Another program writes its record meanwhile: A's row waits for the lock.
    QLockFile another(fixture.out + QStringLiteral("/.reelwright/record.lock"));
    QVERIFY(another.tryLock(0));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A"), QStringLiteral("done"), renderTimeoutMs);
    const QByteArray waiting = "Not rendering yet, the output folder's record is being written: "
        + QFile::encodeName(fixture.out) + "/B.mp4";
    const auto tracedLines = [&traced] {
        QFile file(traced.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(tracedLines().contains(waiting), 30000);
    QCOMPARE(fixture.status("B"), QStringLiteral("todo"));
    QVERIFY(!fixture.recordSettled());

    // No tick comes by itself in this test: the end of A's write starts B.
    another.unlock();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("B"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.recordSettled(), 30000);
    QCOMPARE(int(csvRows(fixture.out).size()), 2);
}

// A deliverable set chosen in Setup > Deliverables...: the preview's folder
// and name for the selected clip are where watching then renders it.
void TestWatchLoop::deliverableSetRendersWhereThePreviewSays()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.startRendersSoon();
    Mywindow &window = *fixture.window;
    window.prefs.set("sourceSub", true);
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/A001")));
    const QString clipPath = fixture.watch + QStringLiteral("/A001/C0001.mxf");
    QVERIFY(QFile::copy(m_clip, clipPath));
    Deliverable editorial;
    editorial.id = QStringLiteral("editorial");
    editorial.kind = DeliverableKind::Editorial;
    editorial.preset = QStringLiteral("Prores Proxy");
    editorial.folder = QStringLiteral("{out}/EDITORIAL/{card}");
    editorial.audio = AudioChoice::Source;
    editorial.deinterlace = DeinterlaceChoice::Off;
    Deliverable review;
    review.id = QStringLiteral("review");
    review.kind = DeliverableKind::Review;
    review.preset = QStringLiteral("H264 Mp4, Ultrafast");
    review.folder = QStringLiteral("{out}/REVIEW/{date}");
    review.name = QStringLiteral("{clip}_{tc}_{res}");
    review.scaleWidth = 640;
    review.scaleHeight = 360;
    const WriteResult saved = saveDeliverableSet(deliverablesFolder(window.prefs.dataFolder()),
        DeliverableSet{QStringLiteral("Dailies"), {editorial, review}}, presetCatalog(window.prefs));
    QVERIFY2(saved.ok(), qPrintable(saved.error));

    window.pick_watchfolder(QStringList{clipPath});
    QTRY_VERIFY_WITH_TIMEOUT(fixture.clip("C0001") && fixture.clip("C0001")->processed, renderTimeoutMs);
    window.displayClips();
    window.ui->tableWidget->setCurrentCell(0, 0);

    QStringList previews;
    window.deliverablesQuestion = [&previews](DeliverablesDialog &dialog) {
        const QString prefix = QStringLiteral("Preview for C0001: /");
        for (int row = 0; row < dialog.deliverables->count(); ++row) {
            dialog.deliverables->setCurrentRow(row);
            // {date} comes once the look at the clip's file has answered.
            if (!QTest::qWaitFor([&] { return dialog.preview->text().startsWith(prefix); }, 30000))
                return false;
            previews << dialog.preview->text().mid(prefix.size() - 1);
        }
        dialog.renderWith->setCurrentIndex(dialog.renderWith->findText(QStringLiteral("Dailies")));
        return true;
    };
    window.findChild<QAction *>(QStringLiteral("actionDeliverables"))->trigger();
    const QString date = QFileInfo(clipPath).lastModified().date().toString(QStringLiteral("yyyyMMdd"));
    QCOMPARE(previews,
        (QStringList{fixture.out + QStringLiteral("/EDITORIAL/A001/C0001.mov"),
            fixture.out + QStringLiteral("/REVIEW/") + date
                + QStringLiteral("/C0001_10-00-00-00_640x360.mp4")}));
    QCOMPARE(window.ui->comboBox_preset->currentText(), QStringLiteral("Dailies"));

    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("C0001"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(fixture.boxes.texts(), QStringList());
    QStringList rendered;
    for (const QString &output : outputsBelow(fixture.out))
        rendered << fixture.out + QLatin1Char('/') + output;
    QCOMPARE(rendered, previews);

    // While watching, the set it renders stays as its encoders were tried.
    QString said;
    window.deliverablesQuestion = [&said](DeliverablesDialog &dialog) {
        dialog.saveSet->click();
        said = dialog.message->text();
        dialog.renderWith->setCurrentIndex(0);
        return true;
    };
    window.findChild<QAction *>(QStringLiteral("actionDeliverables"))->trigger();
    QCOMPARE(said, QStringLiteral("Not saved: watching renders this set; stop watching to change it"));
    QCOMPARE(fixture.boxes.texts(),
        QStringList{QStringLiteral("Warning: Stop watching before you choose another deliverable set.")});
    QCOMPARE(window.prefs.text("deliverableSet"), QStringLiteral("Dailies"));
}

// With a set chosen, the start waits for one frame of each deliverable's
// encoder: a preset FFmpeg rejects, or a set that can't be read, warns with
// the reason, and watching doesn't start.
void TestWatchLoop::deliverableSetRefusedBeforeWatching()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    Mywindow &window = *fixture.window;
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/C0001.mxf")));
    window.prefs.setText("deliverableSet", QStringLiteral("Nightly"));
    fixture.press();
    QTRY_COMPARE(fixture.boxes.texts().size(), 1);
    QVERIFY2(fixture.boxes.texts()[0].startsWith(
                 QStringLiteral("Warning: The deliverable set \"Nightly\" can't be used: ")),
        qPrintable(fixture.boxes.texts()[0]));
    QVERIFY(!window.engine->watching());

    const QString bogus = window.prefs.presetFilePath(QStringLiteral("Bogus"));
    QVERIFY(window.prefs
                .savePreset(QStringLiteral("Bogus"),
                    {{"VideoCodec", {"-c:v", "libx264", "-preset", "bogus"}}, {"AudioCodec", {"-c:a", "aac"}},
                        {"Format", {".mp4"}}})
                .ok());
    Deliverable editorial;
    editorial.id = QStringLiteral("editorial");
    editorial.preset = QStringLiteral("Prores Proxy");
    Deliverable review;
    review.id = QStringLiteral("review");
    review.preset = QStringLiteral("Bogus");
    const WriteResult saved = saveDeliverableSet(deliverablesFolder(window.prefs.dataFolder()),
        DeliverableSet{QStringLiteral("Nightly"), {editorial, review}}, presetCatalog(window.prefs));
    QVERIFY2(saved.ok(), qPrintable(saved.error));
    fixture.press();
    // The button waits while the encoders are tried.
    QVERIFY(!window.ui->startwatching->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.boxes.texts().size(), 2, renderTimeoutMs);
    // The other tests' presets are the defaults.
    QFile::remove(bogus);
    const QString warning = fixture.boxes.texts()[1];
    QVERIFY2(warning.contains(QStringLiteral("Deliverable \"review\" (preset \"Bogus\"): FFmpeg refused it")),
        qPrintable(warning));
    QVERIFY2(warning.contains(QStringLiteral("invalid preset 'bogus'")), qPrintable(warning));
    QVERIFY2(!warning.contains(QStringLiteral("\"editorial\"")), qPrintable(warning));
    QVERIFY(!window.engine->watching());
    QVERIFY(window.ui->startwatching->isEnabled());
    QCOMPARE(fixture.buttonText(), QStringLiteral("Start watching"));
    QCOMPARE(outputsBelow(fixture.out), QStringList());
}

QTEST_MAIN(TestWatchLoop)
#include "tst_watchloop.moc"
