// What names do to the watch loop, through the window offscreen with the real
// FFmpeg and FFprobe: clips of one name from two cards (cameras restart their
// numbers on every card), two renders side by side towards one output, a
// user's MXF preset (also writing into the watch folder), a preset extension
// in capitals, names at the system's limit, names that aren't valid text, and
// a clip whose probe failed while its output is there. No output is ever
// taken for another clip's, and no clip passes for done with another's picture.
#include <cstdio>

#include <QtTest>

#include "clips/cliprows.h"
#include "watch/decisions.h"
#include "watchharness.h"

using namespace watchtest;

namespace {

bool writePreset(Mywindow &window, const QString &name, const QStringList &video, const QStringList &audio,
    const QString &extension)
{
    OrderedJson preset = OrderedJson::object();
    const auto list = [](const QStringList &texts) {
        std::vector<std::string> values;
        for (const QString &text : texts)
            values.push_back(text.toStdString());
        return values;
    };
    preset["VideoCodec"] = list(video);
    preset["AudioCodec"] = list(audio);
    preset["Format"] = std::vector<std::string>{extension.toStdString()};
    if (!window.prefs.savePreset(name, preset).ok())
        return false;
    window.set_preset(name);
    return window.prefs.text("preset") == name;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(data) == data.size();
}

} // namespace

class TestWatchNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sameNameFromTwoCards_data();
    void sameNameFromTwoCards();
    void sideBySideTowardsOneOutput();
    void mxfPreset();
    void mxfPresetIntoTheWatchFolder();
    void presetExtensionInCapitals();
    void longestName();
    void unreadableNameWhileWatching();
    void probeFailedButOutputThere();

private:
    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
    QString m_clipA; // 1 s, 10:00:00:00
    QString m_clipB; // 2 s, 11:00:00:00
};

void TestWatchNames::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    m_clipA = m_home.path() + QStringLiteral("/a.mxf");
    QVERIFY(makeClip(m_clipA, 1, QStringLiteral("10:00:00:00")));
    m_clipB = m_home.path() + QStringLiteral("/b.mxf");
    QVERIFY(makeClip(m_clipB, 2, QStringLiteral("11:00:00:00")));
}

void TestWatchNames::sameNameFromTwoCards_data()
{
    QTest::addColumn<QString>("first"); // relative to the watch folder: clip A
    QTest::addColumn<QString>("second"); // clip B
    QTest::addColumn<bool>("retainSub");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("taken"); // the second's output path another clip took; empty: done

    QTest::newRow("two cards, retained")
        << "CardA/C0001.mxf"
        << "CardB/C0001.mxf" << true << QStringList{"CardA/C0001.mp4", "CardB/C0001.mp4"} << "";
    QTest::newRow("two cards, not retained")
        << "CardA/C0001.mxf"
        << "CardB/C0001.mxf" << false << QStringList{"C0001.mp4"} << "C0001.mp4";
    QTest::newRow("the same name in capitals")
        << "clip1.MXF"
        << "clip1.mxf" << false << QStringList{"clip1.mp4"} << "clip1.mp4";
    QTest::newRow("the same name in capitals, retained")
        << "clip1.MXF"
        << "clip1.mxf" << true << QStringList{"clip1.mp4"} << "clip1.mp4";
}

void TestWatchNames::sameNameFromTwoCards()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, retainSub);
    QFETCH(QStringList, outputs);
    QFETCH(QString, taken);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    Mywindow &window = *fixture.window;
    window.prefs.set("sourceSub", true);
    window.prefs.set("retainSub", retainSub);
    const QString firstPath = fixture.watch + QLatin1Char('/') + first;
    const QString secondPath = fixture.watch + QLatin1Char('/') + second;
    QVERIFY(QDir().mkpath(QFileInfo(firstPath).path()) && QDir().mkpath(QFileInfo(secondPath).path()));
    QVERIFY(QFile::copy(m_clipA, firstPath));
    QVERIFY(QFile::copy(m_clipB, secondPath));

    fixture.press();
    const auto ended = [&](const QString &path) {
        for (const auto &clip : window.engine->clips())
            if (clip->fullpath == path)
                return clip->status == ClipStatus::Done || clip->status == ClipStatus::Failed;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        ended(firstPath) && ended(secondPath) && window.engine->renders().empty(), renderTimeoutMs);
    std::shared_ptr<ClipInfo> a;
    std::shared_ptr<ClipInfo> b;
    for (const auto &clip : window.engine->clips())
        (clip->fullpath == firstPath ? a : b) = clip;
    QCOMPARE(clipStatusText(a->status), QStringLiteral("done"));
    if (taken.isEmpty()) {
        QVERIFY2(b->status == ClipStatus::Done, qPrintable(b->failure));
    } else {
        QCOMPARE(clipStatusText(b->status), QStringLiteral("failed"));
        QCOMPARE(b->failure, sameNameReason(fixture.out + QLatin1Char('/') + taken));
    }

    QCOMPARE(outputsBelow(fixture.out), outputs);
    // Each output holds its own clip's picture: A's first, B's where it has one.
    QCOMPARE(outputFacts(fixture.out + QLatin1Char('/') + outputs.first()).timecode,
        QStringLiteral("10:00:00:00"));
    if (outputs.size() > 1) {
        const OutputFacts facts = outputFacts(fixture.out + QLatin1Char('/') + outputs.last());
        QCOMPARE(facts.timecode, QStringLiteral("11:00:00:00"));
        QCOMPARE(facts.frames, 50);
    }
    // The taken clip shows why.
    if (!taken.isEmpty()) {
        window.displayClips();
        const int row = int(std::find(window.engine->clips().begin(), window.engine->clips().end(), b)
            - window.engine->clips().begin());
        QCOMPARE(window.ui->tableWidget->item(row, 4)->toolTip(), b->failure);
    }
}

// Two presses let a second render start beside the first: never two towards
// one output, and never one temporary for both.
void TestWatchNames::sideBySideTowardsOneOutput()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    Mywindow &window = *fixture.window;
    window.prefs.set("sourceSub", true);
    const QString longClip = m_home.path() + QStringLiteral("/long.mxf");
    if (!QFileInfo::exists(longClip))
        QVERIFY(makeLargeClip(longClip, 6, QStringLiteral("10:00:00:00")));
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/a"))
        && QDir().mkpath(fixture.watch + QStringLiteral("/b")));
    QVERIFY(QFile::copy(longClip, fixture.watch + QStringLiteral("/a/Shot1.mxf")));
    QVERIFY(QFile::copy(m_clipB, fixture.watch + QStringLiteral("/b/Shot1.mxf")));

    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(!window.engine->renders().empty(), renderTimeoutMs);
    // A stop and a start while a/Shot1 renders: b/Shot1 may not start beside it.
    fixture.press();
    fixture.press();
    QStringList temporaries;
    int mostRenders = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            mostRenders = std::max(mostRenders, int(window.engine->renders().size()));
            for (const auto &job : window.engine->renders())
                if (!temporaries.contains(job->temporaryPath()))
                    temporaries.append(job->temporaryPath());
            return window.engine->clips().size() == 2 && window.engine->renders().empty()
                && window.engine->clips().back()->status == ClipStatus::Failed;
        }(),
        renderTimeoutMs);
    QCOMPARE(mostRenders, 1);
    QCOMPARE(temporaries.size(), 1);
    QCOMPARE(fixture.status("Shot1"), QStringLiteral("done")); // the first of the name
    QCOMPARE(
        window.engine->clips().back()->failure, sameNameReason(fixture.out + QStringLiteral("/Shot1.mov")));
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Shot1.mov"}));
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/Shot1.mov")).frames, 150);
}

void TestWatchNames::mxfPreset()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    QVERIFY(writePreset(*fixture.window, QStringLiteral("Mxf house"),
        {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "4M"}, {"-c:a", "pcm_s24le"},
        QStringLiteral(".mxf")));
    QVERIFY(QFile::copy(m_clipB, fixture.watch + QStringLiteral("/Card.mxf")));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("Card") == QLatin1String("done") || fixture.status("Card") == QLatin1String("failed"),
        renderTimeoutMs);
    QVERIFY2(fixture.status("Card") == QLatin1String("done"), qPrintable(fixture.clip("Card")->failure));
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Card.mxf"}));
}

// An MXF preset writing into the watch folder would write each output over
// its own clip: a clip is never its own output, and never overwritten.
void TestWatchNames::mxfPresetIntoTheWatchFolder()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    QVERIFY(writePreset(*fixture.window, QStringLiteral("Mxf house"),
        {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "4M"}, {"-c:a", "pcm_s24le"},
        QStringLiteral(".mxf")));
    fixture.window->prefs.setText("lastoutputloc", fixture.watch);
    const QString source = fixture.watch + QStringLiteral("/Card.mxf");
    QVERIFY(QFile::copy(m_clipB, source));
    const QByteArray sum = checksum(source);
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("Card") == QLatin1String("failed"), renderTimeoutMs);
    QCOMPARE(fixture.clip("Card")->failure,
        QStringLiteral("the output would replace the clip itself (%1); pick another output folder")
            .arg(source));
    QCOMPARE(checksum(source), sum);
    QCOMPARE(outputsBelow(fixture.watch), QStringList({"Card.mxf"}));
}

void TestWatchNames::presetExtensionInCapitals()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    QVERIFY(writePreset(*fixture.window, QStringLiteral("Loud Mov"),
        {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"}, {"-c:a", "aac"},
        QStringLiteral(".MOV")));
    QVERIFY(QFile::copy(m_clipA, fixture.watch + QStringLiteral("/Done.mxf")));
    QVERIFY(writeFile(fixture.out + QStringLiteral("/Done.MOV"), "an earlier output"));
    QVERIFY(QFile::copy(m_clipA, fixture.watch + QStringLiteral("/New.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("New"), QStringLiteral("done"), renderTimeoutMs);
    QCOMPARE(fixture.status("Done"), QStringLiteral("done"));
    QCOMPARE(outputsBelow(fixture.out), QStringList({"Done.MOV", "New.MOV"}));
    QCOMPARE(QFileInfo(fixture.out + QStringLiteral("/Done.MOV")).size(), qint64(17));
    // Its outputs count on the next look too: nothing is rendered again.
    QTest::qWait(3 * fixture.window->engine->limits().tickMs);
    QCOMPARE(fixture.status("New"), QStringLiteral("done"));
    QVERIFY(fixture.window->engine->renders().empty());
}

// A name that fits the system's limit with its output's extension, where the
// temporary's would not without shortening.
void TestWatchNames::longestName()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    const QString base = QString(241, QLatin1Char('L')) + QStringLiteral("ong!");
    QCOMPARE(base.toUtf8().size(), 245);
    QVERIFY(QFile::copy(m_clipA, fixture.watch + QLatin1Char('/') + base + QStringLiteral(".mxf")));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status(base) == QLatin1String("done") || fixture.status(base) == QLatin1String("failed"),
        renderTimeoutMs);
    QVERIFY2(fixture.status(base) == QLatin1String("done"), qPrintable(fixture.clip(base)->failure));
    QCOMPARE(outputsBelow(fixture.out), QStringList({base + QStringLiteral(".mp4")}));
}

// Copied in while watching, a clip whose name isn't valid text is listed as a
// pick lists it: failed, with the reason.
void TestWatchNames::unreadableNameWhileWatching()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.press();
    const QByteArray name = QFile::encodeName(fixture.watch) + "/Clip\xE9.mxf";
    QFile source(m_clipA);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    FILE *file = std::fopen(name.constData(), "wb");
    QVERIFY(file);
    QCOMPARE(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file), size_t(bytes.size()));
    std::fclose(file);

    QTRY_COMPARE_WITH_TIMEOUT(int(fixture.window->engine->clips().size()), 1, 10000);
    const std::shared_ptr<ClipInfo> clip = fixture.window->engine->clips().front();
    QCOMPARE(clipStatusText(clip->status), QStringLiteral("failed"));
    QCOMPARE(clip->failure, unreadableNameReason);
    QCOMPARE(clip->fullpath, escapedPath(name));
    // Listed once, never rendered.
    QTest::qWait(3 * fixture.window->engine->limits().tickMs);
    QCOMPARE(int(fixture.window->engine->clips().size()), 1);
    QVERIFY(fixture.window->engine->renders().empty());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
}

// One rule for a pick and for watching: an output in the output folder marks
// its clip done, also when the clip's probe failed.
void TestWatchNames::probeFailedButOutputThere()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    // Sound alone, complete (it ends in its random index pack): its probe
    // fails for good, a clip without video.
    const QString sound = fixture.watch + QStringLiteral("/Sound.mxf");
    QCOMPARE(runProgram(ffmpeg,
                 {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000:duration=1", "-c:a", "pcm_s24le", "-f", "mxf_opatom", sound}),
        0);
    QVERIFY(writeFile(fixture.out + QStringLiteral("/Sound.mp4"), "an earlier output"));

    // Watching: loaded by a tick.
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("Sound"), QStringLiteral("done"), 30000);
    QVERIFY(fixture.clip(QStringLiteral("Sound"))->failure.isEmpty());
    fixture.press();

    // Picked: the same.
    fixture.window->pick_watchfolder(QStringList{sound});
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.window->engine->probes().running() == 0 && fixture.window->engine->probes().waiting() == 0,
        30000);
    QCOMPARE(fixture.status("Sound"), QStringLiteral("done"));
}

QTEST_MAIN(TestWatchNames)
#include "tst_watchnames.moc"
