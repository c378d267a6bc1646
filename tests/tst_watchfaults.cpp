// The faults a watched render meets, with the real FFmpeg and FFprobe: copies
// that pause, stop or lack their random index pack (the engine alone, the
// copies coming in from a helper process), FFmpeg killed, missing, refusing
// its preset or stopped by a full disk, an output folder that goes away, the
// window closed mid-render (through the window offscreen). Each
// ends with the clip "failed" with its reason, or "done" with a complete
// output where the source merely paused; never a file under the output's name
// that didn't pass its check, never a temporary left behind, and the sources
// unchanged.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

#include "engineharness.h"
#include "platform.h"
#include "watch/copywatch.h"
#include "watchharness.h"

using namespace watchtest;
using enginetest::CopyProcess;
using enginetest::EngineFixture;
using enginetest::EngineTrail;

namespace {

// A file size limit on this process while it starts FFmpeg, which inherits
// it: FFmpeg's output can't grow past it, as on a full disk. With
// `refuseWrites` the signal that would kill the writer is ignored (a setting
// children inherit too), so FFmpeg's writes fail instead. This process's own
// standard output and error go to /dev/null meanwhile: one of them may be a
// file already past the limit.
class FileSizeLimit
{
public:
    FileSizeLimit(rlim_t bytes, bool refuseWrites)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        m_stdout = ::dup(STDOUT_FILENO);
        m_stderr = ::dup(STDERR_FILENO);
        if (null < 0 || m_stdout < 0 || m_stderr < 0 || ::dup2(null, STDOUT_FILENO) < 0
            || ::dup2(null, STDERR_FILENO) < 0) {
            if (null >= 0)
                ::close(null);
            return;
        }
        ::close(null);
        if (::getrlimit(RLIMIT_FSIZE, &m_before) != 0)
            return;
        rlimit lowered = m_before;
        lowered.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        if (refuseWrites)
            m_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_before);
        if (m_handler != SIG_ERR)
            std::signal(SIGXFSZ, m_handler);
        std::fflush(stdout);
        std::fflush(stderr);
        for (const auto &[saved, fd] :
            {std::pair{m_stdout, STDOUT_FILENO}, std::pair{m_stderr, STDERR_FILENO}}) {
            if (saved >= 0) {
                ::dup2(saved, fd);
                ::close(saved);
            }
        }
    }
    bool set() const { return m_set; }

private:
    rlimit m_before{};
    bool m_set = false;
    void (*m_handler)(int) = SIG_ERR;
    int m_stdout = -1;
    int m_stderr = -1;
};

enum class Fault {
    Killed,
    MissingFFmpeg,
    UnknownEncoder,
    FileSizeLimitKills,
    FileSizeLimitRefuses,
    OutputFolderReplacedByFile,
    OutputFolderRemovedDuringRender,
    OutputFolderRemovedRetainingSubfolders,
    OutputSubfolderBlockedByFile,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestWatchFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void copyFaults_data();
    void copyFaults();
    void unfinishedCopyResumingIsRenderedAgain();
    void finishedWithoutPackIsReadByPath();
    void doneWithoutPackRenderedAgainWhenCopyGoesOn();
    void preallocatedCopy();
    void renderFaults_data();
    void renderFaults();
    void closingWindowDuringRender();

private:
    // Ticks fired by the test, one at a time, until the clip is scheduled; no
    // tick comes after, so the status line keeps what the render's end says.
    static void tickUntilScheduled(WatchFixture &fixture);

    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
    QString m_clip; // 2 s, 50 frames, 10:00:00:00, two mono channels
    QString m_long; // 1080p DNxHD, 8 s: renders long enough to be hit mid-way
};

void TestWatchFaults::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    m_clip = m_home.path() + QStringLiteral("/clip.mxf");
    QVERIFY(makeClip(m_clip, 2));
    m_long = m_home.path() + QStringLiteral("/long.mxf");
    QVERIFY(makeLargeClip(m_long, 8));
}

void TestWatchFaults::tickUntilScheduled(WatchFixture &fixture)
{
    Mywindow &window = *fixture.window;
    for (int i = 0; i < 600 && window.engine->watchTimer()->isActive(); ++i) {
        window.testmature();
        // The look runs on another thread; its result comes through the event loop.
        QTest::qWait(0);
        QTRY_VERIFY(!window.engine->looking());
        QTest::qWait(100);
    }
    QVERIFY(!window.engine->watchTimer()->isActive());
    QVERIFY(window.engine->renderStartTimer() && window.engine->renderStartTimer()->isActive());
}

void TestWatchFaults::copyFaults_data()
{
    QTest::addColumn<bool>("withPack"); // the source ends in a random index pack
    QTest::addColumn<double>("pauseAt"); // where the copy pauses, of the whole; < 0: never
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<double>("stopAt"); // where the copy stops for good; < 0: never
    QTest::addColumn<qint64>("completeQuietMs");
    QTest::addColumn<qint64>("stalledQuietMs");
    QTest::addColumn<QString>("failure"); // a pattern; empty: the clip must end "done"

    const qint64 completeQuiet = CopyLimits{}.completeQuietMs;
    const qint64 stalledQuiet = CopyLimits{}.stalledQuietMs;
    // Longer than FFmpeg following the file by itself would wait.
    QTest::newRow("pauses 15 s, then completes")
        << true << 0.5 << 15000 << -1.0 << completeQuiet << stalledQuiet << "";
    QTest::newRow("stops for good") << true << -1.0 << 0 << 0.6 << completeQuiet << qint64(3000)
                                    << "^the copy of the clip stopped: no new data for 3 s$";
    // No pack: only the quiet time can tell the copy complete. The copy comes
    // from a process of its own, which a busy test process doesn't stall; the
    // quiet time stays well above what a busy machine holds up a process for,
    // for the copy to count as one render.
    const qint64 quiet = 4000;
    QTest::newRow("no random index pack") << false << -1.0 << 0 << -1.0 << quiet << stalledQuiet << "";
    // Taken as complete by its quiet time: FFmpeg ends with exit 0 and a short
    // output, which the check finds.
    QTest::newRow("no random index pack, stops part way")
        << false << -1.0 << 0 << 0.6 << quiet << stalledQuiet
        << "^the output didn't pass its check: the output holds 1\\.\\d+ s of video of the source's "
           "2(\\.0+)? s";
}

void TestWatchFaults::copyFaults()
{
    QFETCH(bool, withPack);
    QFETCH(double, pauseAt);
    QFETCH(int, pauseMs);
    QFETCH(double, stopAt);
    QFETCH(qint64, completeQuietMs);
    QFETCH(qint64, stalledQuietMs);
    QFETCH(QString, failure);

    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    {
        WatchEngine::Limits limits = fixture.engine->limits();
        limits.copy.completeQuietMs = completeQuietMs;
        limits.copy.stalledQuietMs = stalledQuietMs;
        fixture.engine->setLimits(limits);
    }

    QByteArray content = readAll(m_clip);
    const QByteArray clipSum = checksum(m_clip);
    if (!withPack) {
        content = withoutRandomIndexPack(content);
        QVERIFY(!content.isEmpty());
    }
    const QString source = fixture.root.path() + QStringLiteral("/source.mxf");
    QVERIFY(writeAll(source, content));
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");

    EngineTrail trail(fixture, QStringLiteral("Card"));
    fixture.start();
    // About 640 KB/s: the clip is loaded while its copy is still coming in
    // (each row's copy pauses, stops or lacks its pack: none is complete
    // when its render starts).
    CopyProcess copy(source, target, 64 * 1024);
    if (pauseAt >= 0) {
        copy.pauseAt = qint64(content.size() * pauseAt);
        copy.pauseMs = pauseMs;
    }
    const qint64 stopAfter = stopAt >= 0 ? qint64(content.size() * stopAt) : -1;
    copy.stopAt = stopAfter;
    QVERIFY(copy.start());

    QTRY_VERIFY_WITH_TIMEOUT(trail.renders() > 0, renderTimeoutMs);
    // A copy still growing, paused, or without a pack is fed through a pipe;
    // FFmpeg waits for the feeder's end, so the render is still going here.
    QCOMPARE(trail.inputs.front(), InputForm::Pipe);
    if (pauseAt >= 0)
        QVERIFY(!copy.finished());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("Card")), renderTimeoutMs);
    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("Card"));

    if (failure.isEmpty()) {
        QVERIFY2(clip->status == ClipStatus::Done, qPrintable(clip->failure));
        QVERIFY(copy.finished());
        const OutputFacts facts = outputFacts(fixture.out + QStringLiteral("/Card.mov"));
        QCOMPARE(facts.frames, 50);
        QCOMPARE(facts.timecode, QStringLiteral("10:00:00:00"));
        QCOMPARE(outputsBelow(fixture.out), QStringList({"Card.mov"}));
        // Rendered once: no second FFmpeg, and the clip never went back to "todo".
        QCOMPARE(trail.renders(), 1);
        QCOMPARE(
            trail.statuses.mid(trail.statuses.indexOf(QStringLiteral("rendering"))).join(QLatin1Char(' ')),
            QStringLiteral("rendering done"));
    } else {
        QCOMPARE(clipStatusText(clip->status), QStringLiteral("failed"));
        QVERIFY2(QRegularExpression(failure).match(clip->failure).hasMatch(), qPrintable(clip->failure));
        QCOMPARE(trail.renders(), 1);
        QCOMPARE(outputsBelow(fixture.out), QStringList());
    }
    QTRY_VERIFY(trail.allEnded());
    QTRY_VERIFY(fixture.engine->renders().empty());
    QCOMPARE(checksum(target), checksumOf(stopAfter >= 0 ? content.left(stopAfter) : content));
    QCOMPARE(checksum(m_clip), clipSum);
    QVERIFY(fixture.engine->watchTimer()->isActive());
}

// A copy without its random index pack that goes quiet for longer than the
// quiet time counts as complete; its render fails the check, but when the copy
// goes on the clip is rendered again and ends done.
void TestWatchFaults::unfinishedCopyResumingIsRenderedAgain()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    // Well above what a busy machine holds the copy's process up for.
    {
        WatchEngine::Limits limits = fixture.engine->limits();
        limits.copy.completeQuietMs = 4000;
        fixture.engine->setLimits(limits);
    }
    const QByteArray content = withoutRandomIndexPack(readAll(m_clip));
    QVERIFY(!content.isEmpty());
    const QString source = fixture.root.path() + QStringLiteral("/source.mxf");
    QVERIFY(writeAll(source, content));
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");

    EngineTrail trail(fixture, QStringLiteral("Card"));
    fixture.start();
    CopyProcess copy(source, target, 32 * 1024);
    // Paused past the quiet time, the render's end and its check: until the clip has failed.
    copy.pauseAt = qint64(content.size() * 0.6);
    QVERIFY(copy.start());

    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Card"), QStringLiteral("failed"), renderTimeoutMs);
    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("Card"));
    QVERIFY2(clip->failure.contains(QLatin1String("the copy looks unfinished")), qPrintable(clip->failure));
    QVERIFY(!copy.finished());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
    copy.resume();

    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Card"), QStringLiteral("done"), renderTimeoutMs);
    QVERIFY(copy.finished());
    QCOMPARE(trail.renders(), 2);
    const OutputFacts facts = outputFacts(fixture.out + QStringLiteral("/Card.mov"));
    QCOMPARE(facts.frames, 50);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Card.mov"}));
    QCOMPARE(checksum(target), checksumOf(content));
}

// A finished file without its random index pack that stopped changing long
// before watching began: the quiet time it already had counts, so it is read
// by its path at once, not fed for the whole quiet time first.
void TestWatchFaults::finishedWithoutPackIsReadByPath()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    const QByteArray content = withoutRandomIndexPack(readAll(m_clip));
    QVERIFY(!content.isEmpty());
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");
    QVERIFY(writeAll(target, content));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();

    EngineTrail trail(fixture, QStringLiteral("Card"));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("Card")), renderTimeoutMs);
    QVERIFY2(fixture.status("Card") == QLatin1String("done"), qPrintable(fixture.clip("Card")->failure));
    QCOMPARE(trail.inputs, QList<InputForm>{InputForm::Path});
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/Card.mov")).frames, 50);
}

// A copy that pauses where the file holds every frame but not yet its end
// (the footer and the random index pack, as a recorder's open file): the render
// passes its check and the clip is done; when the copy goes on, the clip is
// rendered again, replacing its output, rather than left on a render of a
// file that wasn't whole.
void TestWatchFaults::doneWithoutPackRenderedAgainWhenCopyGoesOn()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    {
        WatchEngine::Limits limits = fixture.engine->limits();
        limits.copy.completeQuietMs = 4000;
        fixture.engine->setLimits(limits);
    }
    const QByteArray content = readAll(m_clip);
    // The footer partition begins with the partition pack key ending 04 (footer).
    const int footer = content.lastIndexOf(QByteArray::fromHex("060e2b34020501010d01020101040400"));
    QVERIFY(footer > 0);
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");

    EngineTrail trail(fixture, QStringLiteral("Card"));
    fixture.start();
    CopyProcess copy(m_clip, target, 64 * 1024);
    // Paused past the quiet time, the render and its check: until the clip is done.
    copy.pauseAt = footer;
    QVERIFY(copy.start());

    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Card"), QStringLiteral("done"), renderTimeoutMs);
    QVERIFY(!copy.finished());
    QCOMPARE(trail.renders(), 1);
    const quint64 firstInode = Platform::fileIdentity(fixture.out + QStringLiteral("/Card.mov"))->inode;
    copy.resume();

    QTRY_VERIFY_WITH_TIMEOUT(copy.finished() && trail.renders() == 2, renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Card"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_VERIFY(fixture.engine->renders().empty());
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/Card.mov")).frames, 50);
    QVERIFY(Platform::fileIdentity(fixture.out + QStringLiteral("/Card.mov"))->inode != firstInode);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Card.mov"}));
    QCOMPARE(checksum(target), checksum(m_clip));
}

// A copy that sets the file's full size first and fills it in place (SMB, some
// copy tools): the clip waits until the copy is complete rather than being
// read while its end is still zeros.
void TestWatchFaults::preallocatedCopy()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp(QStringLiteral("Prores Proxy")));
    const QString target = fixture.watch + QStringLiteral("/Card.mxf");
    EngineTrail trail(fixture, QStringLiteral("Card"));
    fixture.start();
    // Over about 4 s: several looks see it still being filled in.
    CopyProcess copy(m_clip, target, QFileInfo(m_clip).size() / 40 + 1);
    copy.preallocate = true;
    QVERIFY(copy.start());

    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("Card")), renderTimeoutMs);
    QVERIFY2(fixture.status("Card") == QLatin1String("done"), qPrintable(fixture.clip("Card")->failure));
    QVERIFY(copy.finished());
    QCOMPARE(trail.renders(), 1);
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/Card.mov")).frames, 50);
    QCOMPARE(checksum(target), checksum(m_clip));
}

void TestWatchFaults::renderFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("longClip");
    QTest::addColumn<QString>("failure"); // a pattern

    // Hit while FFmpeg is well into a long render.
    QTest::newRow("FFmpeg killed") << Fault::Killed << true << "^FFmpeg crashed";
    QTest::newRow("FFmpeg missing") << Fault::MissingFFmpeg << false
                                    << "^FFmpeg could not be started \\(/nonexistent/ffmpeg\\): \\S";
    QTest::newRow("unknown encoder") << Fault::UnknownEncoder << false
                                     << "^FFmpeg ended with exit code 1\\n(.*\\n)*.*nosuchencoder";
    // A full disk: the output can't grow past 32 KiB.
    QTest::newRow("file size limit, FFmpeg killed by it")
        << Fault::FileSizeLimitKills << false << "^FFmpeg crashed";
    QTest::newRow("file size limit, writes refused")
        << Fault::FileSizeLimitRefuses << false
        << "^FFmpeg ended with exit code 1\\n(.*\\n)*.*File too large";
    QTest::newRow("output folder replaced by a file")
        << Fault::OutputFolderReplacedByFile << false
        << "^FFmpeg ended with exit code 1\\n(.*\\n)*.*Not a directory";
    // FFmpeg writes on into the file it has open, which has no name any more.
    QTest::newRow("output folder removed during the render")
        << Fault::OutputFolderRemovedDuringRender << true
        << "^the output didn't pass its check: the output can't be read: .*No such file or directory";
    // A share that went away: its clip's subfolders aren't made anew where the
    // share was mounted.
    QTest::newRow("output folder removed, retaining subfolders")
        << Fault::OutputFolderRemovedRetainingSubfolders << false
        << "^FFmpeg ended with exit code 1\\n(.*\\n)*.*No such file or directory";
    QTest::newRow("output subfolder blocked by a file")
        << Fault::OutputSubfolderBlockedByFile << false << "^Creating output folder failed: /.*/out/Card$";
}

void TestWatchFaults::renderFaults()
{
    QFETCH(Fault, fault);
    QFETCH(bool, longClip);
    QFETCH(QString, failure);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    Mywindow &window = *fixture.window;
    const bool retainSub = fault == Fault::OutputFolderRemovedRetainingSubfolders
        || fault == Fault::OutputSubfolderBlockedByFile;
    QString folder = fixture.watch;
    if (retainSub) {
        window.prefs.set("sourceSub", true);
        window.prefs.set("retainSub", true);
        folder += QStringLiteral("/Card");
        QVERIFY(QDir().mkpath(folder));
    }
    // A second name for the same file: the source itself is what is checked.
    const QString source = longClip ? m_long : m_clip;
    const QString clipPath = folder + QStringLiteral("/A.mxf");
    QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(clipPath).constData()), 0);
    const QByteArray sum = checksum(source);

    if (fault == Fault::MissingFFmpeg) {
        // Gone after the check at start, which would offer to install it.
        QTRY_VERIFY(window.findff);
        window.prefs.setText("FFmpeg", QStringLiteral("/nonexistent/ffmpeg"));
    }
    if (fault == Fault::UnknownEncoder) {
        OrderedJson preset = OrderedJson::object();
        preset["VideoCodec"] = std::vector<std::string>{"-c:v", "nosuchencoder"};
        preset["AudioCodec"] = std::vector<std::string>{"-c:a", "pcm_s24le"};
        preset["Format"] = std::vector<std::string>{".mov"};
        QVERIFY(window.prefs.savePreset(QStringLiteral("No such encoder"), preset).ok());
        window.set_preset(QStringLiteral("No such encoder"));
        QCOMPARE(window.prefs.text("preset"), QStringLiteral("No such encoder"));
    }
    if (fault == Fault::OutputSubfolderBlockedByFile)
        QVERIFY(writeAll(fixture.out + QStringLiteral("/Card"), "not a folder"));

    RenderTrail trail(fixture, QStringLiteral("A"));
    {
        WatchEngine::Limits limits = window.engine->limits();
        limits.tickMs = 24 * 3600 * 1000;
        window.engine->setLimits(limits);
    }
    fixture.press();
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
    // Mid-watch: the press checked the output folder; the render finds it gone.
    if (fault == Fault::OutputFolderReplacedByFile) {
        QVERIFY(QDir(fixture.out).removeRecursively());
        QVERIFY(writeAll(fixture.out, "not a folder"));
    }
    if (fault == Fault::OutputFolderRemovedRetainingSubfolders)
        QVERIFY(QDir(fixture.out).removeRecursively());
    tickUntilScheduled(fixture);

    if (fault == Fault::FileSizeLimitKills || fault == Fault::FileSizeLimitRefuses) {
        // The scheduled start, made here under the limit: FFmpeg is forked
        // inside it, and nothing else of this process lives under the limit.
        window.engine->cancelScheduledRender();
        bool limited = false;
        {
            const FileSizeLimit limit(32 * 1024, fault == Fault::FileSizeLimitRefuses);
            limited = limit.set();
            window.renderclips();
            // The start looks at the files off the event loop's thread first.
            QTRY_VERIFY(!window.engine->renders().empty());
        }
        QVERIFY(limited);
        trail.look();
        QCOMPARE(trail.renders(), 1);
    }
    if (fault == Fault::Killed || fault == Fault::OutputFolderRemovedDuringRender) {
        QTRY_VERIFY_WITH_TIMEOUT(!window.engine->renders().empty()
                && window.engine->renders().front()->clip()->renderReached.value_or(0) > 0,
            renderTimeoutMs);
        QVERIFY(window.engine->renders().front()->processId() > 0);
        if (fault == Fault::Killed)
            QCOMPARE(::kill(pid_t(window.engine->renders().front()->processId()), SIGKILL), 0);
        else
            QVERIFY(QDir(fixture.out).removeRecursively());
    }

    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A") != QLatin1String("todo")
            && !fixture.status("A").startsWith(QLatin1String("rendering")),
        renderTimeoutMs);
    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("A"));
    QCOMPARE(clipStatusText(clip->status), QStringLiteral("failed"));
    QVERIFY2(QRegularExpression(failure).match(clip->failure).hasMatch(), qPrintable(clip->failure));
    // The reason is the Status cell's tool tip (above the channels the render
    // filled with silence, when it did) and the status line's news.
    QVERIFY2(window.ui->tableWidget->item(0, 4)->toolTip().startsWith(clip->failure),
        qPrintable(window.ui->tableWidget->item(0, 4)->toolTip()));
    QCOMPARE(fixture.statusLine(), QStringLiteral("Render of A failed: ") + clip->failure);
    // Watching goes on.
    QCOMPARE(fixture.buttonText(), QStringLiteral("Stop watching"));
    QVERIFY(window.engine->watchTimer() && window.engine->watchTimer()->isActive());

    QTRY_VERIFY(trail.allEnded());
    QTRY_VERIFY(window.engine->renders().empty());
    QVERIFY(trail.renders() <= 1);
    QVERIFY(!trail.statuses.contains(QStringLiteral("done")));
    if (fault == Fault::OutputSubfolderBlockedByFile) {
        QCOMPARE(outputsBelow(fixture.out), QStringList({"Card"}));
        QCOMPARE(fixture.boxes.texts(), QStringList({"Warning: Creating output folder failed!"}));
    } else {
        // Nothing under the output's name, no temporary (and no output folder
        // made anew where one went away).
        QCOMPARE(outputsBelow(fixture.out), QStringList());
        QVERIFY2(fixture.boxes.texts().isEmpty(), qPrintable(fixture.boxes.texts().join(QLatin1Char('|'))));
    }
    if (fault == Fault::OutputFolderRemovedDuringRender
        || fault == Fault::OutputFolderRemovedRetainingSubfolders)
        QVERIFY(!QFileInfo::exists(fixture.out));
    QCOMPARE(checksum(source), sum);
}

void TestWatchFaults::closingWindowDuringRender()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    const QString clipPath = fixture.watch + QStringLiteral("/A.mxf");
    QCOMPARE(::link(QFile::encodeName(m_long).constData(), QFile::encodeName(clipPath).constData()), 0);
    const QByteArray sum = checksum(m_long);
    RenderTrail trail(fixture, QStringLiteral("A"));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.window->engine->renders().empty()
            && fixture.window->engine->renders().front()->clip()->renderReached.value_or(0) > 0,
        renderTimeoutMs);
    trail.look();
    QCOMPARE(trail.renders(), 1);
    const QString temporary = fixture.window->engine->renders().front()->temporaryPath();
    QVERIFY(QFileInfo::exists(temporary));

    QVERIFY(fixture.window->close());
    // FFmpeg has ended by the time the window is closed.
    QVERIFY(trail.allEnded());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
    QVERIFY(fixture.window->engine->renders().empty());
    QCOMPARE(fixture.boxes.texts(), QStringList());
    QCOMPARE(checksum(m_long), sum);
}

QTEST_MAIN(TestWatchFaults)
#include "tst_watchfaults.moc"
