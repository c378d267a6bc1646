// The dry run of a deliverable set's encoders, with the real FFmpeg: presets
// FFmpeg takes pass, presets it rejects are refused with its own reason,
// before any clip is rendered.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "render/dryrun.h"
#include "settings/prefs.h"
#include "testhome.h"

namespace {

// Runs encoder settings through the real FFmpeg and compares the answer, an empty string for
// accepted or a refusal text, with what each case expects. The encoder tests build DryRunEncoder
// values by hand and pass them to dryRun(), which waits on the event loop for the finished signal.
// The plan tests work one stage earlier, turning deliverable sets and preferences into encoders,
// and planOfTheSettings() then feeds its plans back into dryRun(). The cases share one temporary
// home folder, which initTestCase() must prepare first because the later checks for leftover files
// look inside it.
const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);

// What a test waits for a dry run at most; its own runs take a fraction of a second.
constexpr int guardMs = 120 * 1000;

QStringList words(const QString &text)
{
    // Splits at spaces only, with no quoting, so an argument that itself contains a space can't be
    // written this way. An empty text gives an empty list.
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The dry run of `encoders` to its end: its refusal, or "(no answer)".
QString dryRun(const std::vector<DryRunEncoder> &encoders, const QString &program = ffmpeg)
{
    DeliverablesDryRun run(program, encoders);
    QSignalSpy spy(&run, &DeliverablesDryRun::finished);
    run.start();
    // The second start() is deliberate: starting a run that is already under way must not produce
    // a second answer, which the count further down checks.
    run.start();
    // The answer has to come through the event loop. A signal emitted inside start() would also be
    // missed by the wait below, which only notices signals that arrive while it is waiting.
    if (spy.count() != 0)
        return QStringLiteral("(finished inside start())");
    if (!spy.wait(guardMs))
        return QStringLiteral("(no answer)");
    // Turns the event loop a little longer, so that a second finished signal queued behind the
    // first is counted as well.
    QTest::qWait(10);
    if (spy.count() != 1)
        return QStringLiteral("(more than one answer)");
    return spy.first().first().toString();
}

// Width, height and stereo keep DryRunEncoder's defaults; cases that need others set them on the
// result. The preset name is derived from the id, so "review" gives "review preset", the text that
// ffmpegMissing() expects in its refusal.
DryRunEncoder encoderOf(const QString &id, const QString &videoCodec, const QString &audioCodec,
    const QString &extension, bool audio = true)
{
    DryRunEncoder encoder;
    encoder.id = id;
    encoder.presetName = id + QStringLiteral(" preset");
    encoder.preset.videoCodec = words(videoCodec);
    encoder.preset.audioCodec = words(audioCodec);
    encoder.preset.extension = extension;
    encoder.audio = audio;
    return encoder;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a DryRunEncoder through QVariant. The macro has to stand
// outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(DryRunEncoder)

class TestDryRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test pairs a slot with its table by the _data suffix and runs the tests in the order
    // declared here.
    void encoders_data();
    void encoders();
    void oneRefusedAmongSeveral();
    void ffmpegMissing();
    void killed();
    void plan_data();
    void plan();
    void planOfTheSettings();

private:
    // The folder and its contents are deleted with the test object, so they outlive every single
    // test.
    QTemporaryDir m_home;
};

void TestDryRun::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    // A temporary folder of this test's own, to see that the runs leave nothing there.
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("tmp"))));
    // On Unix, Qt takes its temporary folder from TMPDIR, and child processes inherit the
    // variable. It stays set for all the tests that follow.
    qputenv("TMPDIR", QFile::encodeName(m_home.filePath(QStringLiteral("tmp"))));
}

// Each refusal is only a fragment of FFmpeg's message, matched anywhere in the answer, so the text
// around it may differ. An empty refusal demands an empty answer.
void TestDryRun::encoders_data()
{
    QTest::addColumn<DryRunEncoder>("encoder");
    QTest::addColumn<QString>("refusal"); // empty: taken; else a part of FFmpeg's reason

    const QString prores = QStringLiteral("-c:v prores -profile:v 0 -vendor ap10 -pix_fmt yuv422p10le");
    const QString x264 = QStringLiteral("-c:v libx264 -pix_fmt yuv420p -preset ultrafast -crf 23");
    const QString aac = QStringLiteral("-c:a aac -strict -2 -ab 64k -ar 32000");
    const QString pcm = QStringLiteral("-c:a pcm_s24le");
    DryRunEncoder review = encoderOf("review", x264, aac, ".mp4");
    // DNxHD 36 is made for 1080 lines alone: scaled to 720, FFmpeg lists the sizes it takes.
    DryRunEncoder dnxhdScaled = encoderOf("avid", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", pcm, ".mxf");
    dnxhdScaled.width = 1280;
    dnxhdScaled.height = 720;
    DryRunEncoder monoSource = encoderOf("editorial", prores, pcm, ".mov");
    monoSource.stereo = false;

    // clang-format off
    QTest::newRow("ProRes Proxy MOV")        << encoderOf("editorial", prores, pcm, ".mov") << "";
    QTest::newRow("H.264 MP4")               << review << "";
    QTest::newRow("mono source audio")       << monoSource << "";
    QTest::newRow("DNxHD 36 MXF")            << encoderOf("avid", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", pcm, ".mxf") << "";
    QTest::newRow("bogus x264 preset")       << encoderOf("review", "-c:v libx264 -preset bogus", aac, ".mp4") << "invalid preset 'bogus'";
    QTest::newRow("ProRes profile 9")        << encoderOf("editorial", "-c:v prores -profile:v 9", pcm, ".mov") << "unknown profile 9";
    QTest::newRow("option FFmpeg lacks")     << encoderOf("review", "-c:v libx264 -frobnicate 3", aac, ".mp4") << "Unrecognized option 'frobnicate'";
    QTest::newRow("encoder FFmpeg lacks")    << encoderOf("review", "-c:v libx265000", aac, ".mp4") << "Unknown encoder 'libx265000'";
    QTest::newRow("PCM in MP4")              << encoderOf("review", x264, pcm, ".mp4") << "codec not currently supported in container";
    QTest::newRow("scale DNxHD can't take")  << dnxhdScaled << "video parameters incompatible with DNxHD";
    // Without audio, the render has "-an": its audio arguments don't count.
    QTest::newRow("bad audio, no audio out") << encoderOf("review", x264, "-c:a nosuchcodec", ".mp4", false) << "";
    // clang-format on
}

void TestDryRun::encoders()
{
    QFETCH(DryRunEncoder, encoder);
    QFETCH(QString, refusal);

    const QString said = dryRun({encoder});
    if (refusal.isEmpty()) {
        // A null QString equals an empty one here, while placeholders such as "(no answer)" fail
        // the comparison and show up in the test's output.
        QCOMPARE(said, QString());
        return;
    }
    QVERIFY2(said.startsWith(
                 QStringLiteral("Deliverable \"%1\" (preset \"%2\"): FFmpeg refused it (exit code 1): ")
                     .arg(encoder.id, encoder.presetName)),
        qPrintable(said));
    QVERIFY2(said.contains(refusal), qPrintable(said));
    // Refusals of several encoders are separated by line breaks, so the reason for a single
    // encoder must fit on one line. Otherwise oneRefusedAmongSeveral() couldn't count refusals by
    // counting lines.
    QVERIFY2(!said.contains(QLatin1Char('\n')), qPrintable(said));
}

// Every encoder is tried; only the refused ones are named, in the set's order.
void TestDryRun::oneRefusedAmongSeveral()
{
    const QString aac = QStringLiteral("-c:a aac");
    // The second and fourth encoders are bad, with good ones before and between them. Two lines,
    // "review" and then "third", show that the first refusal doesn't end the run.
    const QString said = dryRun({encoderOf("editorial", "-c:v prores -profile:v 0", "-c:a pcm_s24le", ".mov"),
        encoderOf("review", "-c:v libx264 -preset bogus", aac, ".mp4"),
        encoderOf("web", "-c:v libx264 -preset ultrafast", aac, ".mp4"),
        encoderOf("third", "-c:v libx264 -tune nosuchtune", aac, ".mp4")});
    const QStringList lines = said.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Deliverable \"review\"")), qPrintable(said));
    QVERIFY2(lines[1].startsWith(QStringLiteral("Deliverable \"third\"")), qPrintable(said));
    // The temporaries went with the run.
    const QStringList left
        = QDir(m_home.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void TestDryRun::ffmpegMissing()
{
    // Nothing creates this path inside the test's home. Since dryRun() rejects an answer given
    // inside start(), a failed launch must also be reported later, through the signal.
    const QString said = dryRun({encoderOf("review", "-c:v libx264", "-c:a aac", ".mp4")},
        m_home.filePath(QStringLiteral("no-ffmpeg-here")));
    // Only the beginning is compared, as the rest is the reason for the failed launch.
    QVERIFY2(said.startsWith(QStringLiteral(
                 "Deliverable \"review\" (preset \"review preset\"): FFmpeg couldn't be started: ")),
        qPrintable(said));
}

void TestDryRun::killed()
{
    DeliverablesDryRun run(ffmpeg, {encoderOf("review", "-c:v libx264", "-c:a aac", ".mp4")});
    QSignalSpy spy(&run, &DeliverablesDryRun::finished);
    run.start();
    // Comes before the event loop has turned since start(). The wait below needs a signal emitted
    // after it begins, so kill() itself must not emit finished.
    run.kill();
    QVERIFY(spy.wait(guardMs));
    // A stopped run answers with this one word, not with a refusal that names the deliverable.
    QCOMPARE(spy.first().first().toString(), QStringLiteral("stopped"));
    QVERIFY(run.isFinished());

    // Gone while FFmpeg runs (the window closed): nothing is left behind.
    {
        // The inner block destroys the run at its closing brace, before the folder is listed. The
        // short wait gives the event loop time to get the work going first.
        DeliverablesDryRun gone(ffmpeg, {encoderOf("review", "-c:v libx264", "-c:a aac", ".mp4")});
        gone.start();
        QTest::qWait(20);
    }
    const QStringList left
        = QDir(m_home.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The killed run above is still in scope here, so its temporaries must have gone when it
    // finished, not when it is destroyed.
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

// The rows vary the second deliverable only. Without a scale it is planned at 1920x1080. Source
// audio makes it mono and keeps it audible even when the patch carries none; patch audio follows
// patchCarriesAudio.
void TestDryRun::plan_data()
{
    QTest::addColumn<QString>("preset"); // of the second deliverable
    QTest::addColumn<QString>("scale"); // of the second deliverable, "WxH" or ""
    QTest::addColumn<int>("audio"); // of the second deliverable: AudioChoice
    QTest::addColumn<bool>("patchCarriesAudio");
    QTest::addColumn<QString>("outcome"); // the second encoder "WxH audio stereo", or the refusal's start

    // clang-format off
    QTest::newRow("built-in preset, source size") << "Prores LT"           << ""         << int(AudioChoice::Patch)  << true  << "1920x1080 audio stereo";
    QTest::newRow("scaled")                       << "H264 Mp4, Ultrafast" << "1280x720" << int(AudioChoice::Patch)  << true  << "1280x720 audio stereo";
    QTest::newRow("source audio")                 << "Prores LT"           << ""         << int(AudioChoice::Source) << true  << "1920x1080 audio mono";
    QTest::newRow("patch omits both channels")    << "Prores LT"           << ""         << int(AudioChoice::Patch)  << false << "1920x1080 none stereo";
    QTest::newRow("source audio, patch omitted")  << "Prores LT"           << ""         << int(AudioChoice::Source) << false << "1920x1080 audio mono";
    QTest::newRow("preset missing")               << "Prores XQ"           << ""         << int(AudioChoice::Patch)  << true  << "Deliverable \"second\": no preset named \"Prores XQ\"";
    // clang-format on
}

void TestDryRun::plan()
{
    QFETCH(QString, preset);
    QFETCH(QString, scale);
    QFETCH(int, audio);
    QFETCH(bool, patchCarriesAudio);
    QFETCH(QString, outcome);

    Prefs prefs;
    // The load reports trouble as text, so an empty string means that it succeeded.
    QCOMPARE(prefs.loadWithoutWriting(), QString());
    DeliverableSet set;
    set.name = QStringLiteral("Dailies");
    Deliverable first;
    first.id = QStringLiteral("first");
    first.preset = QStringLiteral("Prores Proxy");
    Deliverable second;
    second.id = QStringLiteral("second");
    second.preset = preset;
    second.audio = AudioChoice(audio);
    if (!scale.isEmpty()) {
        // "1280x720" splits at the "x" into 1280 and 720. With an empty scale both fields keep
        // their defaults, which stand for the source size.
        second.scaleWidth = scale.section(QLatin1Char('x'), 0, 0).toInt();
        second.scaleHeight = scale.section(QLatin1Char('x'), 1, 1).toInt();
    }
    set.deliverables = {first, second};

    const PresetCatalog catalog = presetCatalog(prefs);
    const DryRunPlan plan = dryRunPlan(
        set, [&catalog](const QString &name) { return presetOfCatalog(catalog, name); }, patchCarriesAudio);
    // The outcome column holds two kinds of text: one that begins with "Deliverable" is an
    // expected refusal, anything else describes the second encoder.
    if (outcome.startsWith(QLatin1String("Deliverable"))) {
        QVERIFY2(plan.refusal.startsWith(outcome), qPrintable(plan.refusal));
        // One missing preset empties the whole plan, although the first deliverable's preset can
        // be found.
        QVERIFY(plan.encoders.empty());
        return;
    }
    QCOMPARE(plan.refusal, QString());
    QCOMPARE(int(plan.encoders.size()), 2);
    QCOMPARE(plan.encoders[0].id, QStringLiteral("first"));
    QCOMPARE(plan.encoders[0].preset.extension, QStringLiteral(".mov"));
    const DryRunEncoder &encoder = plan.encoders[1];
    QCOMPARE(encoder.presetName, preset);
    // Folds four fields into one text to match the table: width 1280, height 720, audio and stereo
    // both true give "1280x720 audio stereo".
    QCOMPARE(QStringLiteral("%1x%2 %3 %4")
                 .arg(encoder.width)
                 .arg(encoder.height)
                 .arg(encoder.audio ? "audio" : "none", encoder.stereo ? "stereo" : "mono"),
        outcome);
    // The plan's encoders take the preset's own arguments, as the render does.
    const PresetReading reading = presetOfCatalog(catalog, preset);
    // Must hold before the preset is dereferenced below; QVERIFY leaves the test when it doesn't.
    QVERIFY(reading.preset);
    QCOMPARE(encoder.preset.videoCodec, reading.preset->videoCodec);
    const QStringList arguments
        = dryRunArguments(encoder, QStringLiteral("/tmp/x") + encoder.preset.extension);
    // Comparing the joined text requires the preset's video arguments to appear together and in
    // their own order. The output path only serves to build the arguments; nothing is run here.
    QVERIFY(arguments.join(' ').contains(reading.preset->videoCodec.join(' ')));
    QCOMPARE(arguments.contains(QStringLiteral("-an")), !encoder.audio);
}

// The set the settings choose, by name or by file, read as watching reads it.
void TestDryRun::planOfTheSettings()
{
    Prefs prefs;
    QCOMPARE(prefs.loadWithoutWriting(), QString());
    // With no set chosen, the plan is empty and so is the refusal: having nothing to try is not an
    // error.
    const DryRunPlan none = dryRunPlanOf(prefs);
    QVERIFY(none.encoders.empty());
    QCOMPARE(none.refusal, QString());

    Deliverable editorial;
    editorial.id = QStringLiteral("editorial");
    editorial.kind = DeliverableKind::Editorial;
    editorial.preset = QStringLiteral("Prores Proxy");
    editorial.audio = AudioChoice::Source;
    editorial.deinterlace = DeinterlaceChoice::Off;
    Deliverable review;
    review.id = QStringLiteral("review");
    review.preset = QStringLiteral("H264 Mp4, Ultrafast");
    review.scaleWidth = 1280;
    review.scaleHeight = 720;
    const DeliverableSet set{QStringLiteral("Dailies"), {editorial, review}};
    const QString folder = deliverablesFolder(prefs.dataFolder());
    // The set has to be on disk before the loop, which finds it once by its name and once by the
    // path of its file, "Dailies.json".
    const WriteResult saved = saveDeliverableSet(folder, set, presetCatalog(prefs));
    QVERIFY2(saved.ok(), qPrintable(saved.error));

    for (const QString &chosen :
        {QStringLiteral("Dailies"), QDir(folder).filePath(QStringLiteral("Dailies.json"))}) {
        prefs.setText("deliverableSet", chosen);
        const DryRunPlan plan = dryRunPlanOf(prefs);
        QCOMPARE(plan.refusal, QString());
        QCOMPARE(int(plan.encoders.size()), 2);
        QCOMPARE(plan.encoders[0].preset.extension, QStringLiteral(".mov"));
        // The editorial deliverable uses the source's audio, which is planned as mono, as in
        // plan_data().
        QVERIFY(!plan.encoders[0].stereo);
        QCOMPARE(plan.encoders[1].width, 1280);
        // The real FFmpeg takes both.
        QCOMPARE(dryRun(plan.encoders), QString());
    }

    // No set of this name was saved, so the choice must give a refusal that names it. That differs
    // from the case with no choice at all, where the refusal is empty.
    prefs.setText("deliverableSet", QStringLiteral("Nightly"));
    const DryRunPlan missing = dryRunPlanOf(prefs);
    QVERIFY2(missing.refusal.startsWith(QStringLiteral("The deliverable set \"Nightly\" can't be used: ")),
        qPrintable(missing.refusal));
    QVERIFY(missing.encoders.empty());
}

// Creates a QCoreApplication, which supplies the event loop that the signal waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestDryRun)
#include "tst_dryrun.moc"
