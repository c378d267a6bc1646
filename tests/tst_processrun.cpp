/*
 * Runs real child programs through ProcessRun and compares the ProcessOutcome of each with what is
 * expected. One table of rows feeds both outcome() and blocking(): requestFromRow() turns a row
 * into a request and compareWithRow() checks the result, so the event loop way and the blocking
 * way are held to the same answers. The other tests start runs by hand, to kill, delete or orphan
 * them at a chosen moment. A run that comes to its end deletes itself after its report, so the
 * tests watch it through a QPointer and a signal spy set up before start().
 */
#include <csignal>

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "processrun.h"

// The one runner of outside programs, with real programs: the shell, and
// print_args, which writes back its arguments as it got them.
class TestProcessRun : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
    void blocking_data() { outcome_data(); }
    void blocking();
    void killed();
    void killedBeforeItStarted();
    void deletedWhileRunning();
    void outlivesItsReceiver();
};

namespace {

const QString shell = QStringLiteral("/bin/sh");
// The macro must expand to a string literal, as QStringLiteral takes nothing else.
const QString printArgs = QStringLiteral(PRINT_ARGS_EXECUTABLE);

// What a test waits for a run at most; the runs' own bounds are far shorter.
constexpr int guardMs = 60000;

// Sets the program and its arguments and leaves the rest at the request's defaults. An argument
// appended afterwards follows the script of `sh -c`, so the script sees it as $0.
ProcessRequest shellRun(const QString &script)
{
    ProcessRequest request;
    request.program = shell;
    request.arguments = QStringList{QStringLiteral("-c"), script};
    return request;
}

// Starts `request` from the event loop and waits for its report, checking it
// comes once, never from inside start(), and that the run goes afterwards.
ProcessOutcome runToEnd(const ProcessRequest &request)
{
    auto *run = new ProcessRun(request);
    // Turns null when the run is deleted, so its end can be watched without touching freed memory.
    const QPointer<ProcessRun> alive(run);
    QSignalSpy spy(run, &ProcessRun::finished);
    run->start();
    // A second start() must change nothing: a second report would make the count 2 and the result
    // a default outcome.
    run->start();
    if (spy.count() != 0) {
        qWarning("finished() came from inside start()");
        return {};
    }
    // Waiting runs the event loop, from which the report has to come.
    if (!spy.wait(guardMs))
        return {};
    // Gone once the event loop has run, having said nothing more.
    if (!QTest::qWaitFor([&alive] { return alive.isNull(); }, guardMs))
        qWarning("the run wasn't deleted after it finished");
    // Counted after the deletion, so that a late second report is seen too.
    if (spy.count() != 1)
        qWarning("finished() came %d times", int(spy.count()));
    // The spy holds its own copy of the signal's argument, which is why the outcome can still be
    // read when the run is gone.
    return spy.count() == 1 && alive.isNull() ? spy.at(0).at(0).value<ProcessOutcome>() : ProcessOutcome{};
}

// Ends every word with a NUL, the last one too, so an empty word still shows: "a" and "" give the
// three bytes a, NUL, NUL. No argument can hold a NUL itself, so the result is unambiguous.
QByteArray nulJoined(const QStringList &words)
{
    QByteArray joined;
    for (const QString &word : words)
        joined += word.toUtf8() + '\0';
    return joined;
}

} // namespace

// The rows' values must follow the order and the types of the columns: seven that make up the
// request, then eight for the outcome.
void TestProcessRun::outcome_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder"); // working folder; empty: ours
    QTest::addColumn<QString>("variable"); // one more in its environment, NAME=value
    QTest::addColumn<int>("timeoutMs"); // -1: none
    QTest::addColumn<int>("cap"); // bytes kept of each channel
    QTest::addColumn<bool>("keepOutput");
    // What came of it.
    QTest::addColumn<bool>("started");
    // -1 wherever the program gave no code of its own: ended by a signal, or not started.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("outputTruncated");
    QTest::addColumn<bool>("errorTruncated");
    QTest::addColumn<QByteArray>("output"); // standard output; for a truncated one, what it begins with
    QTest::addColumn<QByteArray>("error");

    const QString sh = shell;
    const QString c = QStringLiteral("-c");
    // 16 MiB, far above what the rows that aren't about the cap write.
    const int mib = 16 * 1024 * 1024;
    // Blanks, quotes, shell characters, an empty word and non-ASCII letters: a shell or a split at
    // blanks on the way would change at least one of them.
    const QStringList words{QStringLiteral("two words"), QStringLiteral("'quoted'"),
        QStringLiteral("$HOME;ls"), QStringLiteral("-"), QString(), QStringLiteral("Café ü")};

    // clang-format off
    //                                   program, arguments, folder, variable, timeout, cap, keep
    //                                   started, exit, crashed, timedOut, outTrunc, errTrunc, output, error
    QTest::newRow("exits, two channels") << sh << QStringList{c, "printf out; printf err >&2"} << "" << "" << -1 << mib << true
                                         << true << 0 << false << false << false << false << QByteArray("out") << QByteArray("err");
    // A code other than 0 is an ordinary end: neither a crash nor a failed start.
    QTest::newRow("exit code 3")         << sh << QStringList{c, "exit 3"} << "" << "" << -1 << mib << true
                                         << true << 3 << false << false << false << false << QByteArray() << QByteArray();
    // `$$` is the shell's own process id, so it ends itself by signal 9. What it wrote before must
    // still be reported.
    QTest::newRow("killed by a signal")  << sh << QStringList{c, "printf before; kill -9 $$"} << "" << "" << -1 << mib << true
                                         << true << -1 << true << false << false << false << QByteArray("before") << QByteArray();
    QTest::newRow("arguments as given")  << printArgs << words << "" << "" << -1 << mib << true
                                         << true << 0 << false << false << false << false << nulJoined(words) << QByteArray();
    // `cat` returns at once only if its input is at its end. Otherwise it would wait until the 60
    // second bound, and the row would fail as timed out.
    QTest::newRow("standard input empty") << sh << QStringList{c, "cat; echo read"} << "" << "" << 60000 << mib << true
                                         << true << 0 << false << false << false << false << QByteArray("read\n") << QByteArray();
    // `pwd` adds a line end and `printf %s` doesn't, hence "/", a newline and "set".
    QTest::newRow("folder, environment") << sh << QStringList{c, "pwd; printf %s \"$RW_RUN\""} << "/" << "RW_RUN=set" << -1 << mib << true
                                         << true << 0 << false << false << false << false << QByteArray("/\nset") << QByteArray();
    // keepOutput drops standard output alone; the error channel is still kept.
    QTest::newRow("output not kept")     << sh << QStringList{c, "printf out; printf err >&2"} << "" << "" << -1 << mib << false
                                         << true << 0 << false << false << false << false << QByteArray() << QByteArray("err");
    // The bound of 300 ms falls long before the 60 seconds of sleep are over, and the text written
    // before it must survive the kill.
    QTest::newRow("time bound")          << sh << QStringList{c, "printf waiting; exec sleep 60"} << "" << "" << 300 << mib << true
                                         << true << -1 << true << true << false << false << QByteArray("waiting") << QByteArray();
    // `exec` leaves no shell behind that could keep the pipe open after the kill.
    QTest::newRow("output past the cap") << sh << QStringList{c, "exec yes"} << "" << "" << -1 << 4096 << true
                                         << true << -1 << true << false << true << false << QByteArray("y\ny\n") << QByteArray();
    QTest::newRow("errors past the cap") << sh << QStringList{c, "exec yes no >&2"} << "" << "" << -1 << 4096 << true
                                         << true << -1 << true << false << false << true << QByteArray() << QByteArray("no\nno\n");
    // Four bytes under a cap of 4 aren't past it, so nothing is truncated and the program ends by
    // itself.
    QTest::newRow("at the cap exactly")  << sh << QStringList{c, "printf 1234"} << "" << "" << -1 << 4 << true
                                         << true << 0 << false << false << false << false << QByteArray("1234") << QByteArray();
    QTest::newRow("no such program")     << "/nonexistent/program" << QStringList() << "" << "" << -1 << mib << true
                                         << false << -1 << false << false << false << false << QByteArray() << QByteArray();
    QTest::newRow("empty program")       << "" << QStringList() << "" << "" << -1 << mib << true
                                         << false << -1 << false << false << false << false << QByteArray() << QByteArray();
    // The file is there but may not be executed, which must come out just as a missing program
    // does.
    QTest::newRow("not executable")      << "/etc/passwd" << QStringList() << "" << "" << -1 << mib << true
                                         << false << -1 << false << false << false << false << QByteArray() << QByteArray();
    // clang-format on
}

namespace {

// QFETCH reads the current row of the running test, so this works outside the test class, but only
// while a test with these columns runs.
ProcessRequest requestFromRow()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, variable);
    QFETCH(int, timeoutMs);
    QFETCH(int, cap);
    QFETCH(bool, keepOutput);
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.workingFolder = folder;
    if (!variable.isEmpty()) {
        // Starts from our own environment: a fresh one would hold the one variable and nothing
        // else, not even PATH.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Splits at the first "=": "RW_RUN=set" gives RW_RUN and set, and "A=b=c" would give A and
        // b=c.
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        request.environment = environment;
    }
    request.timeoutMs = timeoutMs;
    request.maxOutputBytes = cap;
    request.keepStandardOutput = keepOutput;
    return request;
}

// A failed QCOMPARE marks the test as failed but returns from this helper alone, so the callers do
// nothing after it.
void compareWithRow(const ProcessOutcome &outcome)
{
    QFETCH(int, cap);
    QFETCH(bool, started);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(bool, timedOut);
    QFETCH(bool, outputTruncated);
    QFETCH(bool, errorTruncated);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, error);

    QCOMPARE(outcome.started, started);
    // A start error is there exactly when the program didn't start.
    QCOMPARE(outcome.startError.isEmpty(), started);
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.crashed, crashed);
    QCOMPARE(outcome.timedOut, timedOut);
    // False even for runs ended by the time bound or the cap: it is set by kill() alone.
    QCOMPARE(outcome.killed, false);
    QCOMPARE(outcome.standardOutputTruncated, outputTruncated);
    QCOMPARE(outcome.standardErrorTruncated, errorTruncated);
    QCOMPARE(outcome.stopped(), timedOut || outputTruncated || errorTruncated);
    // A channel past the cap keeps the cap's worth, and the other no more.
    if (outputTruncated || errorTruncated) {
        // With "errors past the cap" the sizes are 0 and 4096, so the larger is the cap. 4096 is
        // no multiple of the three bytes of "no\n", so the cut falls inside a line and just the
        // beginning is compared.
        QCOMPARE(qMax(outcome.standardOutput.size(), outcome.standardError.size()), cap);
        QVERIFY(outcome.standardOutput.startsWith(output));
        QVERIFY(outcome.standardError.startsWith(error));
    } else {
        QCOMPARE(outcome.standardOutput, output);
        QCOMPARE(outcome.standardError, error);
    }
}

} // namespace

void TestProcessRun::outcome()
{
    const ProcessOutcome outcome = runToEnd(requestFromRow());
    compareWithRow(outcome);
}

void TestProcessRun::blocking()
{
    const ProcessOutcome outcome = ProcessRun::runBlocking(requestFromRow());
    compareWithRow(outcome);
}

void TestProcessRun::killed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("running"));
    // The shell's $0 names the marker file, written once the program runs.
    ProcessRequest request = shellRun(QStringLiteral("printf begun; echo $$ > \"$0\"; exec sleep 60"));
    // Becomes the script's $0.
    request.arguments.append(marker);
    auto *run = new ProcessRun(request);
    QSignalSpy ended(run, &ProcessRun::finished);
    run->start();
    // The size is checked, not the existence: the shell creates the file for the redirection
    // before `echo` writes to it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, guardMs);
    run->kill();
    // A second kill() must be harmless and bring no second report.
    run->kill();
    // The kill is no report: that comes from the event loop.
    QCOMPARE(ended.count(), 0);
    QVERIFY(ended.wait(guardMs));
    const ProcessOutcome outcome = ended.at(0).at(0).value<ProcessOutcome>();
    QVERIFY(outcome.started);
    QVERIFY(outcome.killed);
    QVERIFY(outcome.crashed);
    QVERIFY(!outcome.timedOut);
    QCOMPARE(outcome.exitCode, -1);
    // Lets the event loop run once more, so a second report would have its chance to arrive.
    QTest::qWait(0);
    QCOMPARE(ended.count(), 1);
}

void TestProcessRun::killedBeforeItStarted()
{
    // Killed in the same turn of the event loop as start(), then without any start(). Both must
    // report a run that was killed and never started.
    for (const bool startAsked : {true, false}) {
        auto *run = new ProcessRun(shellRun(QStringLiteral("exit 0")));
        const QPointer<ProcessRun> alive(run);
        QSignalSpy spy(run, &ProcessRun::finished);
        if (startAsked)
            run->start();
        run->kill();
        // Reported from the event loop, as every end.
        QCOMPARE(spy.count(), 0);
        QVERIFY(spy.wait(guardMs));
        const ProcessOutcome outcome = spy.at(0).at(0).value<ProcessOutcome>();
        QVERIFY(!outcome.started);
        QVERIFY(outcome.killed);
        QVERIFY(!outcome.startError.isEmpty());
        // A run that never had a process deletes itself as well.
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), guardMs);
        QCOMPARE(spy.count(), 1);
    }
}

void TestProcessRun::deletedWhileRunning()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ProcessRequest request = shellRun(QStringLiteral("echo $$ > \"$0\"; exec sleep 60"));
    request.arguments.append(pidFile);
    auto *run = new ProcessRun(request);
    int reports = 0;
    connect(run, &ProcessRun::finished, this, [&reports](const ProcessOutcome &) { ++reports; });
    run->start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, guardMs);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // `exec` keeps the process id, so the shell's `$$` is also that of `sleep`. toInt() gives 0
    // for text that is no number, which the next check catches.
    const pid_t pid = static_cast<pid_t>(file.readAll().trimmed().toInt());
    QVERIFY(pid > 0);

    // The destructor has to wait for the process as well as kill it: signal 0 only asks whether
    // the process exists, and a dead one that nobody waited for still does.
    delete run;
    // Killed and reaped with the run, which says nothing.
    QCOMPARE(::kill(pid, 0), -1);
    QTest::qWait(0);
    QCOMPARE(reports, 0);
}

void TestProcessRun::outlivesItsReceiver()
{
    auto *receiver = new QObject;
    int reports = 0;
    auto *run = new ProcessRun(shellRun(QStringLiteral("printf done")));
    const QPointer<ProcessRun> alive(run);
    // `receiver` is the connection's context, so deleting it cuts this connection. The spy's own
    // connection stays.
    connect(run, &ProcessRun::finished, receiver, [&reports](const ProcessOutcome &) { ++reports; });
    QSignalSpy spy(run, &ProcessRun::finished);
    run->start();
    delete receiver;
    // It ends as any run, reporting to nobody who is gone, and goes.
    QVERIFY(spy.wait(guardMs));
    QCOMPARE(spy.at(0).at(0).value<ProcessOutcome>().standardOutput, QByteArray("done"));
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), guardMs);
    QCOMPARE(reports, 0);
}

QTEST_GUILESS_MAIN(TestProcessRun)
#include "tst_processrun.moc"
