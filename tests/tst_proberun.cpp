/*
 * Runs probes through a ProbeQueue and checks both the outcomes that come back and the ClipInfo
 * that applyProbeOutcome makes of them. Most tests follow one path: a Recorder asks the queue for
 * a probe, the event loop turns until its report has arrived, and the stored outcome is applied to
 * a fresh clip whose status, failure text and fields are compared. Others check how many runs go
 * at once, that a hung or endlessly writing program is stopped, and that deleting a run or the
 * whole queue ends work without a report. Nothing starts until the event loop runs, so a test can
 * fill the queue and connect to its runs first.
 */
#include <map>

#include <sys/stat.h>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "cliptext.h"

// The real FFprobe on the clips the build makes (tests/fixtures/make-clips.sh),
// through ProbeQueue and applyProbeOutcome as the window uses them.
class TestProbeRun : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() first and then the other slots in the order declared. A slot
    // ending in _data is not a test itself: it fills the table whose rows the slot of the same
    // name is run with, one call per row.
    void initTestCase();
    void clips_data();
    void clips();
    void programCannotStart();
    void bound_data();
    void bound();
    void hungRunStopped();
    void endlessOutputStopped_data();
    void endlessOutputStopped();
    void destroyedWhileRunning();
    void runDeletedBeforeItsEnd();
};

namespace {

// QStringLiteral takes only a string literal, so the build has to define the macro with its
// quotes.
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

// The directory and slash are joined by the compiler and the name is added at run time. Whether
// the file exists is not checked, which the "missing file" row relies on.
QString fixture(const QString &name)
{
    return QStringLiteral(TEST_FIXTURE_DIR "/") + name;
}

// Asks a queue for probes and collects every report, by the order each was
// asked for (from 1), and the most runs seen at once.
struct Recorder
{
    // The lambdas capture this, so they are tied to context, which dies with the Recorder and cuts
    // the connections. Declare a Recorder after its queue: it holds a reference, and is then
    // destroyed first.
    explicit Recorder(ProbeQueue &queue)
        : queue(queue)
    {
        QObject::connect(&queue, &ProbeQueue::runningChanged, &context,
            [this](int running) { peak = std::max(peak, running); });
    }
    // The probe's number, which its reports are kept by.
    int probe(const QString &program, const QString &path)
    {
        // The number is fixed before the lambda copies it, so each report finds its own probe
        // whatever order the runs end in. Connecting after probe() has returned loses no report,
        // because none is sent from inside that call.
        const int job = ++asked;
        QObject::connect(queue.probe(program, path), &ProbeRun::finished, &context,
            [this, job](const ProbeOutcome &outcome) {
                reports.emplace(job, outcome);
                order.push_back(job);
                ++count;
            });
        return job;
    }
    ProbeQueue &queue;
    QObject context;
    // A multimap keeps a second report under the same number instead of dropping it, so a run that
    // finished twice would show in the counts.
    std::multimap<int, ProbeOutcome> reports;
    // The probes' numbers in the order they reported.
    std::vector<int> order;
    int asked = 0;
    int count = 0;
    int peak = 0;
};

} // namespace

// QFileInfo gives size 0 for a missing file as well as an empty one, so one check covers both. A
// failure here keeps the other tests from running, in place of a string of misleading probe
// errors.
void TestProbeRun::initTestCase()
{
    QVERIFY2(
        QFileInfo(fixture(QStringLiteral("Interview 01.MXF"))).size() > 0, "the clip fixtures are missing");
}

// Each row names a clip and what must be read from it. Where the clip has no value, tc and fps are
// expected as unset, the text clips() puts in for an empty optional.
void TestProbeRun::clips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("failure"); // part of the reason; empty: none
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<double>("length");
    QTest::addColumn<QString>("res");
    QTest::addColumn<QString>("fieldorder");
    QTest::addColumn<QString>("tracks");

    QTest::newRow("25p, four mono, spaces") << "Interview 01.MXF"
                                            << "todo"
                                            << ""
                                            << "10:00:00:00"
                                            << "25" << 1.0 << "320x180"
                                            << "progressive"
                                            << "0:0=0 0:1=1 0:2=1 0:3=1 0:4=1";
    QTest::newRow("interlaced") << "interlaced.mxf"
                                << "todo"
                                << ""
                                << "09:59:50:00"
                                << "25" << 1.0 << "320x180"
                                << "tt"
                                << "0:0=0 0:1=1";
    // The semicolon in the timecode marks drop frame. The length is that of 30 frames at
    // 30000/1001 frames a second: 30 * 1001 / 30000 = 1.001 s.
    QTest::newRow("drop frame, non-ASCII") << "Café ü.mxf"
                                           << "todo"
                                           << ""
                                           << "01:00:00;00"
                                           << "29.97d" << 1.001 << "320x180"
                                           << "progressive"
                                           << "0:0=0 0:1=2";
    // A failed clip still keeps what was read: length and tracks are filled here, unlike in the
    // failed rows below.
    QTest::newRow("audio only") << "audio only.mxf"
                                << "failed"
                                << "no video stream"
                                << "00:00:00:00" << unset << 1.0 << "unknown"
                                << "unknown"
                                << "0:0=1";
    QTest::newRow("not media") << "not media.mxf"
                               << "failed"
                               << "Invalid data found when processing input"
                               << "00:00:00:00" << unset << 0.0 << "unknown"
                               << "unknown"
                               << "";
    QTest::newRow("empty file") << "empty.mxf"
                                << "failed"
                                << "Invalid data found when processing input"
                                << "00:00:00:00" << unset << 0.0 << "unknown"
                                << "unknown"
                                << "";
    // The program itself starts and then reports the missing file, so clips() still expects
    // outcome.started to be true.
    QTest::newRow("missing file") << "gone.mxf"
                                  << "failed"
                                  << "No such file or directory"
                                  << "00:00:00:00" << unset << 0.0 << "unknown"
                                  << "unknown"
                                  << "";
}

void TestProbeRun::clips()
{
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(QString, failure);
    QFETCH(QString, tc);
    QFETCH(QString, fps);
    QFETCH(double, length);
    QFETCH(QString, res);
    QFETCH(QString, fieldorder);
    QFETCH(QString, tracks);

    ProbeQueue queue;
    Recorder recorder(queue);
    const int job = recorder.probe(ffprobe, fixture(name));
    // The QTRY macros turn the event loop while they wait, which is what lets the queue work at
    // all. On a timeout they return from the test, so the find() below always has a report to
    // point at.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count, 1, 20000);
    const ProbeOutcome &outcome = recorder.reports.find(job)->second;
    QVERIFY(outcome.started);

    ClipInfo clip = createclip(fixture(name));
    applyProbeOutcome(clip, outcome);
    QCOMPARE(clipStatusText(clip.status), status);
    // An empty expected text means the clip must have no failure at all. It cannot go through
    // contains(), which is true for an empty string whatever the failure says.
    if (failure.isEmpty()) {
        QVERIFY2(clip.failure.isEmpty(), qPrintable(clip.failure));
        QVERIFY(clip.processed);
    } else {
        QVERIFY2(clip.failure.contains(failure), qPrintable(clip.failure));
    }
    QCOMPARE(clip.tc.value_or(unset), tc);
    QCOMPARE(clip.fps.value_or(unset), fps);
    // QCOMPARE compares doubles with a relative tolerance, so 1.001 need not match to the last
    // bit, while an expected 0.0 matches only zero.
    QCOMPARE(clip.length, length);
    QCOMPARE(clip.res, res);
    QCOMPARE(clip.fieldorder, fieldorder);
    QCOMPARE(tracksText(clip.tracklist), tracks);
}

// Two programs that cannot start are queued between two good probes on a single slot. The last
// probe can only report if each failed start gives the slot back.
void TestProbeRun::programCannotStart()
{
    ProbeQueue queue;
    queue.setMaxRunning(1);
    Recorder recorder(queue);
    const QString good = fixture(QStringLiteral("interlaced.mxf"));
    const int first = recorder.probe(ffprobe, good);
    const int missing = recorder.probe(QStringLiteral("/nonexistent/ffprobe"), good);
    const int empty = recorder.probe(QString(), good);
    const int last = recorder.probe(ffprobe, good);
    // Nothing starts or reports from inside probe(), not even an empty program.
    QCOMPARE(recorder.count, 0);
    // One slot is free, yet all four wait, the first included: starting is left to the event loop.
    QCOMPARE(queue.waiting(), 4);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count, 4, 20000);
    QCOMPARE(recorder.reports.size(), size_t(4));
    for (const int job : {missing, empty}) {
        const ProbeOutcome &outcome = recorder.reports.find(job)->second;
        QVERIFY(!outcome.started);
        QVERIFY(!outcome.startError.isEmpty());
        ClipInfo clip = createclip(good);
        applyProbeOutcome(clip, outcome);
        QCOMPARE(clipStatusText(clip.status), QStringLiteral("failed"));
        QVERIFY2(clip.failure.startsWith(QStringLiteral("FFprobe could not be started: ")),
            qPrintable(clip.failure));
    }
    for (const int job : {first, last}) {
        ClipInfo clip = createclip(good);
        applyProbeOutcome(clip, recorder.reports.find(job)->second);
        QCOMPARE(clipStatusText(clip.status), QStringLiteral("todo"));
        QCOMPARE(clip.fieldorder, QStringLiteral("tt"));
    }
    QCOMPARE(queue.running(), 0);
    QCOMPARE(queue.waiting(), 0);
}

// The rows cover both sides of the limit: more jobs than slots, where runs must queue, and fewer,
// where the slots cannot all fill.
void TestProbeRun::bound_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("jobs");

    QTest::newRow("one at a time") << 1 << 6;
    QTest::newRow("two") << 2 << 12;
    QTest::newRow("three, many jobs") << 3 << 20;
    QTest::newRow("more slots than jobs") << 8 << 3;
}

void TestProbeRun::bound()
{
    QFETCH(int, bound);
    QFETCH(int, jobs);

    ProbeQueue queue;
    queue.setMaxRunning(bound);
    QCOMPARE(queue.maxRunning(), bound);
    Recorder recorder(queue);
    // Alternating good and broken files, so runs end at different times.
    const QStringList names{QStringLiteral("Interview 01.MXF"), QStringLiteral("not media.mxf"),
        QStringLiteral("Café ü.mxf"), QStringLiteral("empty.mxf")};
    int highest = 0;
    QObject context;
    // This reads queue.running() during the signal, while Recorder takes the number the signal
    // carries. Checking both catches a signal that disagrees with the queue's own count.
    connect(&queue, &ProbeQueue::runningChanged, &context,
        [&queue, &highest](int) { highest = std::max(highest, queue.running()); });
    std::map<int, QString> paths;
    for (int i = 0; i < jobs; ++i) {
        // The four names repeat: i = 0 to 3 take them in turn and i = 4 starts again with the
        // first.
        const QString path = fixture(names.at(i % names.size()));
        paths.emplace(recorder.probe(ffprobe, path), path);
    }

    QTRY_COMPARE_WITH_TIMEOUT(recorder.count, jobs, 60000);
    // Let late signals arrive: nothing may report twice.
    QTest::qWait(100);
    QCOMPARE(recorder.count, jobs);
    QCOMPARE(recorder.reports.size(), size_t(jobs));
    for (const auto &[job, path] : paths) {
        QCOMPARE(recorder.reports.count(job), size_t(1));
        ClipInfo clip = createclip(path);
        applyProbeOutcome(clip, recorder.reports.find(job)->second);
        const bool media = path.endsWith(QStringLiteral("01.MXF")) || path.contains(QStringLiteral("Café"));
        QCOMPARE(clipStatusText(clip.status), media ? QStringLiteral("todo") : QStringLiteral("failed"));
    }
    // Equality, not just an upper limit, shows that the slots are really used: 20 jobs on 3 slots
    // must peak at 3, and 3 jobs on 8 slots also at 3.
    QCOMPARE(recorder.peak, std::min(bound, jobs));
    QVERIFY(highest <= bound);
    // One slot: the runs end in the order they were asked for.
    if (bound == 1)
        QVERIFY(std::is_sorted(recorder.order.begin(), recorder.order.end()));

    // Every process was the queue's child and is released once its run ended.
    QTRY_COMPARE(queue.findChildren<QProcess *>().size(), 0);
}

// A run that outlasts its timeout must be stopped, reported as a failure, and make way for the
// next.
void TestProbeRun::hungRunStopped()
{
    // FFprobe opening a FIFO waits for a writer that never comes.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("stalled.mxf"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    ProbeQueue queue;
    queue.setMaxRunning(1);
    queue.setTimeout(500);
    Recorder recorder(queue);
    const int hung = recorder.probe(ffprobe, fifo);
    // Each run takes the timeout in force when it starts: only the hung one gets
    // the short one, however slow a busy machine makes the next.
    QTRY_COMPARE(queue.running(), 1);
    queue.setTimeout(60000);
    const int after = recorder.probe(ffprobe, fixture(QStringLiteral("interlaced.mxf")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count, 2, 20000);

    const ProbeOutcome &stopped = recorder.reports.find(hung)->second;
    QVERIFY(stopped.started);
    // The 500 ms set above appear in the message as seconds, 0.5.
    QCOMPARE(stopped.stopReason, QStringLiteral("FFprobe gave no answer within 0.5 s and was stopped"));
    ClipInfo clip = createclip(fifo);
    applyProbeOutcome(clip, stopped);
    QCOMPARE(clipStatusText(clip.status), QStringLiteral("failed"));
    QVERIFY2(clip.failure.startsWith(stopped.stopReason), qPrintable(clip.failure));

    // The slot came free for the run waiting behind it.
    ClipInfo next = createclip(fixture(QStringLiteral("interlaced.mxf")));
    applyProbeOutcome(next, recorder.reports.find(after)->second);
    QVERIFY2(next.status == ClipStatus::Todo, qPrintable(next.failure));
}

void TestProbeRun::endlessOutputStopped_data()
{
    QTest::addColumn<QByteArray>("script"); // the program named as FFprobe
    QTest::addColumn<QString>("stream");

    // `exec` leaves no shell behind that could keep the pipe open after the kill.
    QTest::newRow("standard output") << QByteArray("exec yes '{\"streams\": [],'") << "standard output";
    QTest::newRow("standard error") << QByteArray("exec yes 'Invalid data found' >&2") << "standard error";
}

// Writes a small shell script, has the queue run it as the probe program, and expects the run to
// be stopped for the amount it wrote on the stream the row names.
void TestProbeRun::endlessOutputStopped()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, stream);

    // The FFprobe setting can name any program; this one writes without end.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("ffprobe"));
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script + "\n");
    // Closing flushes the script to disk and leaves no write handle on it before it is run.
    file.close();
    // A newly created file is not executable, so the owner's right to run it is added to the
    // permissions it already has.
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));

    ProbeQueue queue;
    // Only the output bound may stop it.
    queue.setTimeout(600000);
    Recorder recorder(queue);
    const int job = recorder.probe(program, dir.filePath(QStringLiteral("clip.mxf")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count, 1, 60000);

    const ProbeOutcome &outcome = recorder.reports.find(job)->second;
    QVERIFY(outcome.started);
    QVERIFY2(outcome.stopReason.startsWith(QStringLiteral("FFprobe wrote more than 16 MiB on its ") + stream),
        qPrintable(outcome.stopReason));
    QVERIFY(outcome.stopReason.endsWith(QStringLiteral(" and was stopped")));
    // More than the limit was written, but what is kept in the outcome must not exceed it on
    // either stream.
    QVERIFY(outcome.standardOutput.size() <= ProbeQueue::maxOutputBytes);
    QVERIFY(outcome.standardError.size() <= ProbeQueue::maxOutputBytes);

    ClipInfo clip = createclip(dir.filePath(QStringLiteral("clip.mxf")));
    const QStringList lines = applyProbeOutcome(clip, outcome);
    QCOMPARE(clipStatusText(clip.status), QStringLiteral("failed"));
    QCOMPARE(clip.failure, outcome.stopReason);
    // A few of the lines it wrote reach the trace, not millions.
    QVERIFY(lines.size() <= 11);
}

void TestProbeRun::destroyedWhileRunning()
{
    auto *queue = new ProbeQueue;
    int reports = 0;
    // The receiver is this, which outlives the queue, so only the deletion of the queue can keep
    // these reports from arriving.
    for (int i = 0; i < 6; ++i)
        connect(queue->probe(ffprobe, fixture(QStringLiteral("Interview 01.MXF"))), &ProbeRun::finished, this,
            [&reports](const ProbeOutcome &) { ++reports; });
    QTRY_VERIFY(queue->running() > 0);
    delete queue;
    // Turning the event loop after the deletion gives any leftover signal the chance to show
    // itself.
    QTest::qWait(200);
    QCOMPARE(reports, 0);
}

void TestProbeRun::runDeletedBeforeItsEnd()
{
    // FFprobe opening a FIFO waits for a writer that never comes.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("stalled.mxf"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString good = fixture(QStringLiteral("interlaced.mxf"));

    ProbeQueue queue;
    queue.setMaxRunning(1);
    // Only the deletion may end it.
    queue.setTimeout(600000);
    Recorder recorder(queue);
    // A QPointer turns null if its run is deleted elsewhere, and deleting null does nothing, so
    // the deletes below cannot hit a run that is already gone.
    const QPointer<ProbeRun> hung = queue.probe(ffprobe, fifo);
    const QPointer<ProbeRun> waiting = queue.probe(ffprobe, good);
    int unwanted = 0;
    for (ProbeRun *run : {hung.data(), waiting.data()})
        connect(run, &ProbeRun::finished, this, [&unwanted](const ProbeOutcome &) { ++unwanted; });
    const int last = recorder.probe(ffprobe, good);
    QTRY_COMPARE(queue.running(), 1);
    // The hung run holds the only slot, so the two behind it wait.
    QCOMPARE(queue.waiting(), 2);

    // A run deleted while it waits leaves the line; one deleted while it runs
    // frees its slot, and its FFprobe is killed with it.
    delete waiting.data();
    // The waiting run goes first, while the slot is still taken, so it cannot have been started in
    // the meantime.
    QCOMPARE(queue.waiting(), 1);
    delete hung.data();
    // The slot is free as soon as the delete returns, and the last probe starts only once the
    // event loop turns again below.
    QCOMPARE(queue.running(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count, 1, 20000);
    ClipInfo clip = createclip(good);
    applyProbeOutcome(clip, recorder.reports.find(last)->second);
    QCOMPARE(clipStatusText(clip.status), QStringLiteral("todo"));
    QCOMPARE(unwanted, 0);
    QTRY_COMPARE(queue.findChildren<QProcess *>().size(), 0);
}

// Sets up a QCoreApplication, which gives the queue and its processes an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestProbeRun)
#include "tst_proberun.moc"
