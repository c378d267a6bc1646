// The watch loop's decisions without a window: the status line's dots, one
// look at real watch and output folders, which clip renders next, where a
// render writes until its output is checked, whether a copy is complete (on
// MXF files the real FFmpeg made, whole and cut short), and the check of real
// outputs rendered by FFmpeg and read by FFprobe.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include "clips/clipinfo.h"
#include "clips/cliprows.h"
#include "clips/clipscan.h"
#include "clips/proberun.h"
#include "cliptext.h"
#include "farm/farmsettings.h"
#include "farm/slurmclient.h"
#include "record/ingestrecord.h"
#include "render/rendercommand.h"
#include "settings/prefs.h"
#include "watch/clipfeeder.h"
#include "watch/copywatch.h"
#include "watch/decisions.h"
#include "watch/farmrender.h"
#include "watch/localrender.h"
#include "watch/outputcheck.h"
#include "watch/renderfiles.h"
#include "workerpool.h"

// QtTest keeps the values of a data table in QVariants, which need the type declared to Qt. The
// "reached" column of renderingCell_data() holds this type, where an empty optional, no report
// yet, must stay different from 0.0.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Both paths come from the build, so the tests run the FFmpeg and FFprobe it was set up with,
// whatever the PATH would find first.
const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

QString fixture(const QString &name)
{
    return QStringLiteral(TEST_FIXTURE_DIR "/") + name;
}

// Runs a program to its end; the error output on failure.
QString run(const QString &program, const QStringList &arguments, QByteArray *standardOutput = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // A program that could not be started ends up here too, since waitForFinished() is false for
    // it as well, and errorString() then tells the two cases apart. An FFmpeg that hangs holds the
    // test for two minutes at most.
    if (!process.waitForFinished(120 * 1000))
        return program + QStringLiteral(" did not end: ") + process.errorString();
    // The output is handed over before the exit code is looked at, so a caller that gets an error
    // text back must not use what it finds in standardOutput. An empty return is what tells the
    // callers that the run succeeded.
    if (standardOutput)
        *standardOutput = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromUtf8(process.readAllStandardError());
    return {};
}

// FFprobe's answer about `path`, as the program asks for it.
std::optional<OrderedJson> probe(const QString &path)
{
    QByteArray answer;
    // The log level keeps notices out of the error output, and the JSON arrives on the standard
    // output alone, so the two don't mix: run() returns the first as the reason and fills `answer`
    // with the second.
    const QString error = run(ffprobe,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
            QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path},
        &answer);
    if (!error.isEmpty()) {
        qWarning("%s", qPrintable(error));
        return std::nullopt;
    }
    return readProbeAnswer(answer).value;
}

// A file of `size` bytes that takes no room on the disk.
bool makeSparseFile(const QString &path, qint64 size)
{
    // Opening a file for writing doesn't create the folders above it, so names such as
    // sub/deep/D.MXF need them made first. An existing folder is no failure for mkpath().
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    // Growing the file with resize() writes no data, so clips above 35 MiB cost neither time nor
    // space. What is read back is zeros, which is why such a file doesn't end in a random index
    // pack. A size of 0 leaves it empty.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool makeFile(const QString &path)
{
    // One byte rather than none, because a look doesn't count an empty file among the outputs, as
    // scanOutputs() shows.
    return makeSparseFile(path, 1);
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    // The lowest byte goes to the last place: 45 is 0x2D and becomes 00 00 00 2D, 101 becomes 00
    // 00 00 65. Shifting by 8 * i takes the bytes from the low end while 3 - i fills the array
    // from its back.
    for (int i = 0; i < 4; ++i)
        bytes[3 - i] = char(quint8(value >> (8 * i)));
    return bytes;
}

std::vector<std::shared_ptr<ClipInfo>> clipsFrom(const QString &description)
{
    // "name:status:probed" entries, e.g. "A:todo:1 B:failed:0".
    std::vector<std::shared_ptr<ClipInfo>> clips;
    // Skipping empty parts lets an empty description stand for an empty list. Without it the one
    // empty entry would have no second part, and parts.at(1) would run past the end.
    for (const QString &entry : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        // A name given twice makes two separate records with the same path, as the first row of
        // markDone_data() needs. They are shared pointers so that toRender() can check that the
        // record chosen is one of these and not a copy.
        auto clip = std::make_shared<ClipInfo>(
            createclip(QStringLiteral("/w/") + parts.at(0) + QStringLiteral(".mxf")));
        clip->status = statusNamed(parts.at(1)).value();
        clip->processed = parts.at(2) == QLatin1String("1");
        clips.push_back(clip);
    }
    return clips;
}

QString statusesOf(const std::vector<std::shared_ptr<ClipInfo>> &clips)
{
    QStringList statuses;
    for (const auto &clip : clips)
        statuses.append(clipStatusText(clip->status));
    return statuses.join(QLatin1Char(' '));
}

} // namespace

// QtTest runs the private slots in turn, filling the table of a test from the slot of the same
// name ending in _data. What initTestCase() leaves in the members, the rendered media and the two
// analysed clips, is read by the later tests and not changed by them, so those tests don't depend
// on each other's order. Each test that needs files of its own makes its own temporary folder.
class TestWatchCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tickText_data();
    void tickText();
    void recordTrouble_data();
    void recordTrouble();

    void scanNewClips_data();
    void scanNewClips();
    void chooseNewClip_data();
    void chooseNewClip();
    void chooseNewClipsInPathOrder();
    void scanDoneNames_data();
    void scanDoneNames();
    void scanSizes();
    void scanMissingFolders();

    void markDone_data();
    void markDone();
    void markDoneByOutputPath_data();
    void markDoneByOutputPath();
    void scanOutputs();
    void scanUnreadableName();
    void scanRemovesStaleTemporaries();
    void scanReadsTheRecordWatchingStartsWith();
    void toRender_data();
    void toRender();
    void renderStartWhen_data();
    void renderStartWhen();
    void rendersAtOnceDefault_data();
    void rendersAtOnceDefault();
    void rendersAtOnceSettings();

    void temporaryPath_data();
    void temporaryPath();
    void temporaryNeverCollected();
    void temporaryPerRender_data();
    void temporaryPerRender();
    void hashMismatchName_data();
    void hashMismatchName();
    void temporaryStale_data();
    void temporaryStale();
    void temporaryElsewhere_data();
    void temporaryElsewhere();
    void runaway_data();
    void runaway();
    void refusedRenderEndsOnce_data();
    void refusedRenderEndsOnce();

    void renderingCell_data();
    void renderingCell();
    void renderingRow();
    void failureText_data();
    void failureText();

    void packOnRealClips_data();
    void packOnRealClips();
    void packCutShort();
    void packMadeUp_data();
    void packMadeUp();

    void copyStates_data();
    void copyStates();
    void copyChanges_data();
    void copyChanges();
    void feederLeavesTheEventLoopRunning();

    void outputCheck_data();
    void outputCheck();
    void outputFieldOrder_data();
    void outputFieldOrder();
    void reelNameExtension_data();
    void reelNameExtension();

private:
    // Returns the reason of the first step that failed, or an empty text. It stands outside the
    // slots because QtTest would otherwise run it as a test of its own.
    QString makeRenders();
    // Lives as long as the test object and removes its folder with it, so the sources and renders
    // are made once and remain there for packOnRealClips() and outputCheck().
    QTemporaryDir m_media;
    // What the clips rendered here are, from FFprobe's answers about them.
    ClipInfo m_clip25;
    ClipInfo m_clipDrop;
};

void TestWatchCore::initTestCase()
{
    // A failure in initTestCase() keeps QtTest from running the tests that follow, so those may
    // count on the renders and on both clips having been analysed.
    QVERIFY(m_media.isValid());
    // QFileInfo gives 0 as the size of a file that doesn't exist, so this one comparison covers a
    // missing fixture and an empty one.
    QVERIFY2(
        QFileInfo(fixture(QStringLiteral("Interview 01.MXF"))).size() > 0, "the clip fixtures are missing");
    const QString failure = makeRenders();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Two source clips and their renders: a whole one in MOV and MP4, and the
// faulty ones the check must catch.
QString TestWatchCore::makeRenders()
{
    const QString dir = m_media.path() + QLatin1Char('/');
    // Nobody is there to answer FFmpeg: -nostdin keeps it from reading keys and -y from stopping
    // at a file that exists. With the log level at error, what run() returns as the reason is the
    // error itself, without the usual banner and progress lines.
    const QStringList quiet{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
        QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    const auto make = [&](const QStringList &arguments) { return run(ffmpeg, quiet + arguments); };

    // 2 s at 25 fps with two mono tracks; 90 frames at 29.97 drop frame.
    QString error = make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=2"), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=550:sample_rate=48000:duration=2"), QStringLiteral("-map"),
        QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-map"),
        QStringLiteral("2:a"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv422p"), QStringLiteral("-b:v"), QStringLiteral("2M"),
        QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), QStringLiteral("-timecode"),
        QStringLiteral("10:00:00:00"), QStringLiteral("-f"), QStringLiteral("mxf"),
        dir + QStringLiteral("Clip.mxf")});
    if (!error.isEmpty())
        return error;
    // 3.003 s at 30000/1001 frames a second is exactly 90 frames, the count the output check
    // divides by a frame rate later. The semicolon in the timecode marks drop frame. This source
    // has no sound, so its render passes -an and is checked for 0 channels.
    error = make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc2=size=320x180:rate=30000/1001:duration=3.003"), QStringLiteral("-c:v"),
        QStringLiteral("mpeg2video"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv422p"),
        QStringLiteral("-b:v"), QStringLiteral("2M"), QStringLiteral("-timecode"),
        QStringLiteral("01:00:00;00"), QStringLiteral("-f"), QStringLiteral("mxf"),
        dir + QStringLiteral("Drop.mxf")});
    if (!error.isEmpty())
        return error;

    // The render command's shape: both tracks merged into one stereo stream,
    // the clip's timecode and reel name.
    const auto render = [&](const QString &source, const QString &output, const QString &timecode,
                            const QString &reel, const QStringList &extra) {
        // FFmpeg applies options to the file named next. The extra arguments therefore have to
        // follow the input: "-t 1" then cuts the output to one second, while before -i it would
        // limit what is read of the source.
        QStringList arguments{QStringLiteral("-i"), dir + source};
        arguments += extra;
        // The output path comes last, after the options meant for it. The reel name is set as a
        // tag of the first video stream, which is how the MOV output gets to carry it.
        arguments += {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-timecode"), timecode, QStringLiteral("-metadata:s:v:0"),
            QStringLiteral("reel_name=") + reel, dir + output};
        return make(arguments);
    };
    // The two mono tracks become one stream of two channels, which the check counts as 2. Once a
    // filter's output is mapped by its label, FFmpeg no longer picks streams by itself, so the
    // video has to be mapped too.
    const QStringList stereo{QStringLiteral("-filter_complex"),
        QStringLiteral("[0:a:0][0:a:1]amerge=inputs=2[a]"), QStringLiteral("-map"), QStringLiteral("0:v"),
        QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-c:a"), QStringLiteral("aac")};
    // Takes the first of the source's two tracks and drops the other, so the output has 1 channel
    // where 2 are expected.
    const QStringList mono{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
        QStringLiteral("0:a:0"), QStringLiteral("-c:a"), QStringLiteral("aac")};
    const QString tc = QStringLiteral("10:00:00:00");
    // Apart from the two whole ones, each of these renders differs from what is expected in one
    // argument: the length, the timecode's separator, the audio or the reel name. So a row of
    // outputCheck_data() can name the very texts that one difference must bring. FFmpeg succeeds
    // for all of them; the faults show in the check alone.
    for (const auto &[output, timecode, reel, extra] :
        std::vector<std::tuple<QString, QString, QString, QStringList>>{
            {QStringLiteral("whole.mov"), tc, QStringLiteral("Clip"), stereo},
            {QStringLiteral("whole.mp4"), tc, QStringLiteral("Clip"), stereo},
            {QStringLiteral("short.mov"), tc, QStringLiteral("Clip"), stereo + QStringList{"-t", "1"}},
            {QStringLiteral("semicolon.mov"), QStringLiteral("10:00:00;00"), QStringLiteral("Clip"), stereo},
            {QStringLiteral("mono.mov"), tc, QStringLiteral("Clip"), mono},
            {QStringLiteral("otherreel.mov"), tc, QStringLiteral("Other"), stereo},
        }) {
        // The first render that fails ends the setup, and its name is put before FFmpeg's words,
        // which don't say which of the six it was.
        error = render(QStringLiteral("Clip.mxf"), output, timecode, reel, extra);
        if (!error.isEmpty())
            return output + QStringLiteral(": ") + error;
    }
    // Made without the render helper, since there is no picture to encode. It isn't given a
    // timecode or a reel name either, yet the check is expected to report the missing video stream
    // alone.
    error = make({QStringLiteral("-i"), dir + QStringLiteral("Clip.mxf"), QStringLiteral("-vn"),
        QStringLiteral("-filter_complex"), QStringLiteral("[0:a:0][0:a:1]amerge=inputs=2[a]"),
        QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-c:a"), QStringLiteral("aac"),
        dir + QStringLiteral("novideo.mov")});
    if (!error.isEmpty())
        return error;
    // A user's MXF preset: the timecode rides in the format's tags alone.
    error = make({QStringLiteral("-i"), dir + QStringLiteral("Clip.mxf"), QStringLiteral("-map"),
        QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c:v"),
        QStringLiteral("mpeg2video"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv422p"),
        QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), QStringLiteral("-timecode"), tc,
        QStringLiteral("-f"), QStringLiteral("mxf"), dir + QStringLiteral("whole.mxf")});
    if (!error.isEmpty())
        return error;
    // No -map is given, so FFmpeg picks the picture itself, and -an says that no sound is wanted.
    // The timecode keeps its semicolon, as 29.97 frames a second allow drop frame.
    error = render(QStringLiteral("Drop.mxf"), QStringLiteral("drop.mov"), QStringLiteral("01:00:00;00"),
        QStringLiteral("Drop"), {QStringLiteral("-an")});
    if (!error.isEmpty())
        return error;

    // The sources as the watch loop knows them: analysed from FFprobe's answers.
    for (auto &[clip, name] : std::vector<std::pair<ClipInfo *, QString>>{
             {&m_clip25, QStringLiteral("Clip.mxf")}, {&m_clipDrop, QStringLiteral("Drop.mxf")}}) {
        const std::optional<OrderedJson> answer = probe(dir + name);
        if (!answer)
            return QStringLiteral("no probe answer for ") + name;
        *clip = createclip(dir + name);
        // The clip is reached through a pointer to the member, so the analysis works on m_clip25
        // and m_clipDrop themselves. outputCheck() takes its expected length, frame rate, timecode
        // and reel name from them.
        const AnalysisResult analysis = analyseprobe(*clip, *answer);
        if (!analysis.ok())
            return analysis.failure;
    }
    return {};
}

// ---- The status line's dots ------------------------------------------------------------------

void TestWatchCore::tickText_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("watchtext");
    QTest::addColumn<QString>("shown");

    const QString watchtext = QStringLiteral("Watching: /w");
    // A tick adds a dot and a blank to whatever text is shown, be it the bare watch text, one with
    // dots already or another message.
    QTest::newRow("the watch text") << watchtext << watchtext << watchtext + ". ";
    QTest::newRow("dots grow") << watchtext + ". . " << watchtext << watchtext + ". . . ";
    // The length is looked at before the dot is added: 128 characters are below 130 and grow to
    // 130, and 129 still grow to 131. From 130 on, the text falls back to the bare watch text and
    // the dots start again.
    QTest::newRow("128 characters") << QString(128, 'x') << watchtext << QString(128, 'x') + ". ";
    QTest::newRow("129 characters") << QString(129, 'x') << watchtext << QString(129, 'x') + ". ";
    QTest::newRow("130 characters") << QString(130, 'x') << watchtext << watchtext;
    QTest::newRow("131 characters") << QString(131, 'x') << watchtext << watchtext;
    QTest::newRow("another text") << QStringLiteral("Clip done") << watchtext
                                  << QStringLiteral("Clip done. ");
    // "Watching: /" has 11 characters, so this text has 11 + 130 = 141. It is past the limit from
    // the start: every tick falls back to the same text, and no dots appear.
    const QString longWatchtext = QStringLiteral("Watching: /") + QString(130, 'w');
    QTest::newRow("watch text of 141") << longWatchtext << longWatchtext << longWatchtext;
    // 11 + 119 = 130 characters, exactly the limit. It already counts as too long to grow, so this
    // watch text shows no dots either.
    const QString exactWatchtext = QStringLiteral("Watching: /") + QString(119, 'w');
    QTest::newRow("watch text of 130") << exactWatchtext << exactWatchtext << exactWatchtext;
}

void TestWatchCore::tickText()
{
    QFETCH(QString, current);
    QFETCH(QString, watchtext);
    QFETCH(QString, shown);

    QCOMPARE(watchTickText(current, watchtext), shown);
}

// ---- Failures to write the record, as the window shows them ---------------------------------

void TestWatchCore::recordTrouble_data()
{
    // Steps: "fail <kind>: <reason>" (an empty kind: "fail : <reason>"), or
    // "written <part>". Boxes: one letter per failure, y when it is boxed.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("boxes");
    QTest::addColumn<QString>("shown");

    const QString lead = QStringLiteral("The ingest record couldn't be written: ");
    // clang-format off
    QTest::newRow("one failure")                  << QStringList{"fail hash list: full"}
                                                  << "y" << lead + "full";
    // Failures are kept by kind. The second of the same kind raises no box, but its reason
    // replaces the first one's in the text shown.
    QTest::newRow("again: no second box, latest reason") << QStringList{"fail hash list: full", "fail hash list: fuller"}
                                                  << "yn" << lead + "fuller";
    QTest::newRow("two kinds: a box each")        << QStringList{"fail hash list: a", "fail CSV and ALE files: b", "fail hash list: a"}
                                                  << "yyn" << lead + "a; b";
    QTest::newRow("written: out of view")         << QStringList{"fail hash list: a", "written hash list"}
                                                  << "y" << QString();
    // A successful write forgets the kind, so a later failure of it counts as new and is boxed
    // again, even with the same reason as before.
    QTest::newRow("written again: boxed again")   << QStringList{"fail hash list: a", "written hash list", "fail hash list: a"}
                                                  << "yy" << lead + "a";
    // A write ends failures of its own kind. The CSV and ALE files going through says nothing
    // about the hash list, whose failure stays in view and isn't boxed a second time.
    QTest::newRow("another part written: stays")  << QStringList{"fail hash list: a", "written CSV and ALE files", "fail hash list: a"}
                                                  << "yn" << lead + "a";
    // Without a kind the reason itself tells failures apart: the second x is known already, y is
    // new and gets its box, and both stay in the text.
    QTest::newRow("no kind: by its reason")       << QStringList{"fail : x", "fail : x", "fail : y"}
                                                  << "yny" << lead + "x; y";
    // A failure without a kind can't be matched to a part, so a write of whichever part ends it.
    // Here x goes with the CSV and ALE files, while the hash list's failure a stays.
    QTest::newRow("no kind: ends with any write") << QStringList{"fail : x", "fail hash list: a", "written CSV and ALE files"}
                                                  << "yy" << lead + "a";
    QTest::newRow("nothing failed")               << QStringList{"written hash list"}
                                                  << "" << QString();
    // clang-format on
}

void TestWatchCore::recordTrouble()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, boxes);
    QFETCH(QString, shown);

    RecordTrouble trouble;
    QString boxed;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("written "))) {
            // "written " is 8 characters long; what follows is the part's name, in the same words
            // a failure gives as its kind.
            noteRecordWritten(trouble, step.mid(8));
            continue;
        }
        const int colon = int(step.indexOf(QLatin1String(": ")));
        // "fail " takes the first 5 characters. In "fail hash list: full" the colon is at 14, so
        // the kind is the 9 characters "hash list". In "fail : x" it is at 5, which leaves a
        // length of 0 and so an empty kind.
        const QString kind = step.mid(5, colon - 5).trimmed();
        // The return value says whether this failure deserves a box of its own, so a row's letters
        // read as the answers in the order of its failures. Steps that report a write add no
        // letter.
        boxed += noteRecordFailure(trouble, step.mid(colon + 2), kind) ? QLatin1Char('y') : QLatin1Char('n');
    }
    QCOMPARE(boxed, boxes);
    QCOMPARE(recordTroubleText(trouble), shown);
}

// ---- One look at the folders -----------------------------------------------------------------

void TestWatchCore::scanNewClips_data()
{
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<bool>("sourceSub");
    QTest::addColumn<qint64>("threshold");
    // Relative to the watch folder, in the look's order, each "large" or
    // "small" (not above the threshold: it loads once its copy is complete).
    QTest::addColumn<QStringList>("newClips");

    // A file counts as large when its size is above the threshold, not at it: A.mxf with exactly
    // the limit is small, B.mxf with one byte more is large. Names go by character code, so A and
    // B come before a.
    const qint64 limit = clipLoadThresholdBytes;
    // clang-format off
    QTest::newRow("exactly 35 MiB is small") << QStringList{} << false << limit << QStringList{"A.mxf small", "B.mxf large", "a.mxf large", "small.mxf small"};
    QTest::newRow("loaded skipped")          << QStringList{"B.mxf"} << false << limit << QStringList{"A.mxf small", "a.mxf large", "small.mxf small"};
    QTest::newRow("capitals first")          << QStringList{"B.mxf", "a.mxf"} << false << limit << QStringList{"A.mxf small", "small.mxf small"};
    // With subfolders asked for, a folder's own files come before those below it. D.MXF is found
    // although its extension is in capitals.
    QTest::newRow("subfolders")              << QStringList{"B.mxf", "a.mxf"} << true << limit << QStringList{"A.mxf small", "small.mxf small", "sub/deep/D.MXF large"};
    QTest::newRow("subfolder after its file") << QStringList{"B.mxf"} << true << limit << QStringList{"A.mxf small", "a.mxf large", "small.mxf small", "sub/deep/D.MXF large"};
    QTest::newRow("nothing left")            << QStringList{"A.mxf", "B.mxf", "a.mxf", "small.mxf", "sub/deep/D.MXF"} << true << limit << QStringList{};
    QTest::newRow("lower threshold")         << QStringList{} << false << qint64(1) << QStringList{"A.mxf large", "B.mxf large", "a.mxf large", "small.mxf large"};
    // The file of 10 bytes against a threshold of 10 is small; the next row lowers the threshold
    // by one and the same file is large.
    QTest::newRow("threshold is not taken")  << QStringList{"A.mxf", "B.mxf", "a.mxf"} << false << qint64(10) << QStringList{"small.mxf small"};
    QTest::newRow("one byte over")           << QStringList{"A.mxf", "B.mxf", "a.mxf"} << false << qint64(9) << QStringList{"small.mxf large"};
    QTest::newRow("zero threshold")          << QStringList{"A.mxf", "B.mxf"} << false << qint64(0) << QStringList{"a.mxf large", "small.mxf large"};
    // clang-format on
}

void TestWatchCore::scanNewClips()
{
    QFETCH(QStringList, loaded);
    QFETCH(bool, sourceSub);
    QFETCH(qint64, threshold);
    QFETCH(QStringList, newClips);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString watch = dir.path() + QStringLiteral("/watch");
    const qint64 limit = clipLoadThresholdBytes;
    // Pins the constant at 35 * 1024 * 1024 bytes. The file sizes below are derived from it, so
    // the rows alone would go on passing if its value changed.
    QCOMPARE(limit, qint64(36700160));
    // A.mxf and a.mxf are two clips here, which takes a file system that tells capitals apart;
    // elsewhere the second would overwrite the first.
    const std::vector<std::pair<QString, qint64>> files{
        {QStringLiteral("A.mxf"), limit}, // not more than 35 MiB
        {QStringLiteral("B.mxf"), limit + 1},
        {QStringLiteral("a.mxf"), limit + 1},
        {QStringLiteral("small.mxf"), 10},
        {QStringLiteral("._B.mxf"), limit + 1}, // never a clip
        {QStringLiteral("C.mov"), limit + 1}, // not a clip's extension
        {QStringLiteral("sub/deep/D.MXF"), limit + 1},
    };
    for (const auto &[name, size] : files)
        QVERIFY(makeSparseFile(watch + QLatin1Char('/') + name, size));

    WatchScanRequest request;
    request.watchfolder = watch;
    request.sourceSub = sourceSub;
    request.threshold = threshold;
    // Loaded clips are recognised by their full path, so the names of the table have to be
    // completed with the very folder text the request carries.
    for (const QString &name : loaded)
        request.loadedPaths.append(watch + QLatin1Char('/') + name);
    const WatchScan scan = scanWatchFolders(request);
    QStringList found;
    QStringList looked;
    for (const NewClipFile &file : scan.newClips) {
        // The prefix is checked before it is cut off, since a path from elsewhere would otherwise
        // be shortened to a piece of itself and give a puzzling difference in the list.
        QVERIFY2(file.path.startsWith(watch + QLatin1Char('/')), qPrintable(file.path));
        const QString name = file.path.mid(watch.size() + 1);
        found.append(name + (file.large ? QStringLiteral(" large") : QStringLiteral(" small")));
        // What a small one showed is there for its copy watch; a large one needs no look.
        QCOMPARE(scan.looks.contains(file.path), !file.large);
        if (!file.large) {
            QCOMPARE(scan.looks.value(file.path).size, QFileInfo(file.path).size());
            QVERIFY(!scan.looks.value(file.path).endsInPack);
        }
    }
    QCOMPARE(found, newClips);
    // The request names no output folder and asks for no sizes, and a look fills in just what it
    // was asked for.
    QVERIFY(scan.doneNames.isEmpty());
    QVERIFY(scan.sizes.isEmpty());
}

void TestWatchCore::chooseNewClip_data()
{
    // The looks at one new clip file not above the threshold, as
    // "ms:size" (":pack" when it ends in one; none: no history), how long
    // it had been quiet at the first look, whether the stalled limit lies
    // below the complete one, the time asked about, and what comes of it.
    QTest::addColumn<QString>("looks");
    QTest::addColumn<qint64>("quietBefore");
    QTest::addColumn<bool>("stalledFirst");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("underWay");

    // The default quiet time, 30000 ms, which copyStates_data() pins. Taking it from CopyLimits
    // keeps the two rows on either side of the limit right should it change.
    const qint64 complete = CopyLimits{}.completeQuietMs;
    const qint64 hour = 3600 * 1000;
    // clang-format off
    QTest::newRow("ends in a pack at the first look")  << "0:6357052:pack"           << qint64(0) << false << qint64(0)            << true  << false;
    QTest::newRow("pack at the end of a copy")         << "0:1000 1000:6357052:pack" << qint64(0) << false << qint64(1000)         << true  << false;
    QTest::newRow("just begun")                        << "0:1000"                   << qint64(0) << false << qint64(0)            << false << true;
    QTest::newRow("growing")                           << "0:1000 1000:2000"         << qint64(0) << false << qint64(1000)         << false << true;
    QTest::newRow("quiet, not yet long enough")        << "0:1000 1000:1000"         << qint64(0) << false << qint64(complete - 1) << false << true;
    // The size last changed at the first look, at 0, and the look at 1000 saw it unchanged, which
    // doesn't restart the count. So the copy is complete at 30000 and not yet at 29999.
    QTest::newRow("quiet for the quiet time")          << "0:1000 1000:1000"         << qint64(0) << false << qint64(complete)     << true  << false;
    QTest::newRow("quiet since before watching")       << "0:1000"                   << hour      << false << qint64(0)            << true  << false;
    // An empty file isn't loaded however long it has been quiet. After an hour it isn't reported
    // as a copy under way either, while in the next row, just made, it still is.
    QTest::newRow("empty, quiet long")                 << "0:0"                      << hour      << false << qint64(0)            << false << false;
    QTest::newRow("empty, just made")                  << "0:0"                      << qint64(0) << false << qint64(0)            << false << true;
    // An hour of quiet is past both limits, and the stalled one is the lower, so the copy counts
    // as given up: it neither loads nor is waited for.
    QTest::newRow("stalled, never complete")           << "0:1000 1000:1000"         << hour      << true  << qint64(1000)         << false << false;
    QTest::newRow("stalled limit, a pack still loads") << "0:1000:pack"              << hour      << true  << qint64(0)            << true  << false;
    // A file found for the first time has no entry among the copies. It counts as under way, so
    // the answer doesn't read as if there were nothing to wait for.
    QTest::newRow("no history")                        << ""                         << qint64(0) << false << qint64(0)            << false << true;
    // clang-format on
}

void TestWatchCore::chooseNewClip()
{
    QFETCH(QString, looks);
    QFETCH(qint64, quietBefore);
    QFETCH(bool, stalledFirst);
    QFETCH(qint64, at);
    QFETCH(bool, loads);
    QFETCH(bool, underWay);

    const QString path = QStringLiteral("/card/C0088.MXF");
    QHash<QString, CopyWatch> copies;
    bool first = true;
    for (const QString &entry : looks.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        FileLook look;
        look.size = parts.at(1).toLongLong();
        look.endsInPack = parts.contains(QStringLiteral("pack"));
        // Only the first look can say how long the file had been quiet before it. From then on the
        // watch measures the quiet time from its own looks, so the later ones pass 0.
        copies[path].observe(look, parts.at(0).toLongLong(), first ? quietBefore : 0);
        first = false;
    }
    CopyLimits limits;
    // Half of the complete limit, 15000 ms against 30000, so that a quiet copy reaches the stalled
    // limit first.
    if (stalledFirst)
        limits.stalledQuietMs = limits.completeQuietMs / 2;
    const NewClipChoice choice = chooseNewClips({NewClipFile{path, false}}, copies, at, limits);
    QCOMPARE(choice.load, loads ? QStringList{path} : QStringList{});
    QCOMPARE(choice.copiesUnderWay, underWay);

    // A file past the threshold loads whatever its copy shows.
    const NewClipChoice large = chooseNewClips({NewClipFile{path, true}}, copies, at, limits);
    QCOMPARE(large.load, QStringList{path});
    QVERIFY(!large.copiesUnderWay);
}

// Everything ready loads at one look, in the look's order, which is the
// order of the renders; a copy still coming in waits without holding the
// files after it.
void TestWatchCore::chooseNewClipsInPathOrder()
{
    QHash<QString, CopyWatch> copies;
    FileLook whole;
    whole.size = 6357052;
    whole.endsInPack = true;
    FileLook partial;
    partial.size = 1000;
    copies[QStringLiteral("/card/A.mxf")].observe(whole, 0);
    copies[QStringLiteral("/card/C.mxf")].observe(partial, 0);
    copies[QStringLiteral("/card/D.mxf")].observe(whole, 0);
    const std::vector<NewClipFile> files{{QStringLiteral("/card/A.mxf"), false},
        {QStringLiteral("/card/B.mxf"), true}, {QStringLiteral("/card/C.mxf"), false},
        {QStringLiteral("/card/D.mxf"), false}};
    // A and D end in a pack and B is large, so they load; B needs no history for that. C was seen
    // once with 1000 bytes and no pack, so it is left out and turns copiesUnderWay true without
    // holding D back.
    const NewClipChoice choice = chooseNewClips(files, copies, 0, CopyLimits{});
    QCOMPARE(choice.load, (QStringList{"/card/A.mxf", "/card/B.mxf", "/card/D.mxf"}));
    QVERIFY(choice.copiesUnderWay);
    // The choice goes through the files handed in, not the histories: the copies still know three
    // paths, but without files nothing loads.
    QCOMPARE(chooseNewClips({}, copies, 0, CopyLimits{}).load, QStringList{});
}

void TestWatchCore::scanDoneNames_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("sourceSub");
    QTest::addColumn<QStringList>("loadedNames");
    QTest::addColumn<QStringList>("doneNames");

    // The list holds the base name of a temporary file and Clip4, which has no finished output, so
    // the rows show that neither becomes done even when its name is among the loaded ones.
    const QStringList all{"Clip1", "Clip2", "Clip3", "Clip4", "._Clip4.rendering", "Clip5"};
    // Clip5 exists as .mov and as .MOV. The extension matches in either spelling, and the name is
    // listed once.
    QTest::newRow("mov, folder alone") << ".mov" << false << all << QStringList{"Clip1", "Clip5"};
    QTest::newRow("mov, subfolders") << ".mov" << true << all << QStringList{"Clip1", "Clip5", "Clip2"};
    QTest::newRow("mp4") << ".mp4" << true << all << QStringList{"Clip3"};
    QTest::newRow("only loaded names") << ".mov" << true << QStringList{"Clip2"} << QStringList{"Clip2"};
    QTest::newRow("nothing loaded") << ".mov" << true << QStringList{} << QStringList{};
    // Without an extension nothing can be told to be an output, not even the file Clip4, which has
    // no extension itself.
    QTest::newRow("no extension") << "" << true << all << QStringList{};
}

void TestWatchCore::scanDoneNames()
{
    QFETCH(QString, extension);
    QFETCH(bool, sourceSub);
    QFETCH(QStringList, loadedNames);
    QFETCH(QStringList, doneNames);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.path() + QStringLiteral("/out/");
    for (const char *name : {"Clip1.mov", "Clip5.mov", "Clip5.MOV", "sub/Clip2.mov", "Clip3.mp4",
             "._Clip4.rendering.mov", "Clip4"})
        QVERIFY(makeFile(out + QLatin1String(name)));

    WatchScanRequest request;
    // The watch folder doesn't exist, and the outputs are still looked at: the two halves of a
    // look don't depend on each other.
    request.watchfolder = dir.path() + QStringLiteral("/missing");
    request.outputFolder = dir.path() + QStringLiteral("/out");
    request.outputExtension = extension;
    request.sourceSub = sourceSub;
    request.loadedNames = loadedNames;
    const WatchScan scan = scanWatchFolders(request);
    QCOMPARE(scan.doneNames, doneNames);
    QVERIFY(scan.newClips.empty());
}

void TestWatchCore::scanSizes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sparse = dir.filePath(QStringLiteral("sparse.mxf"));
    const QString whole = dir.filePath(QStringLiteral("whole.mxf"));
    const QString missing = dir.filePath(QStringLiteral("missing.mxf"));
    QVERIFY(makeSparseFile(sparse, clipLoadThresholdBytes + 1));
    QVERIFY(QFile::copy(fixture(QStringLiteral("Interview 01.MXF")), whole));

    WatchScanRequest request;
    request.watchfolder = dir.path();
    // Both are given as loaded, which keeps them out of newClips. Their sizes are asked for
    // separately through sizesOf.
    request.loadedPaths = QStringList{sparse, whole};
    request.sizesOf = QStringList{sparse, whole, missing, dir.path()};
    const WatchScan scan = scanWatchFolders(request);
    QVERIFY(scan.newClips.empty());
    // Each path asked about gets an entry, the missing file and the folder too, with -1 for a size
    // that can't be had. The caller can so tell "gone" from an empty file, whose size is 0.
    QCOMPARE(scan.sizes.size(), 4);
    QCOMPARE(scan.sizes.value(sparse), clipLoadThresholdBytes + 1);
    QCOMPARE(scan.sizes.value(whole), QFileInfo(whole).size());
    QCOMPARE(scan.sizes.value(missing), qint64(-1));
    QCOMPARE(scan.sizes.value(dir.path()), qint64(-1)); // a folder is no clip file
    QCOMPARE(scan.endsInPack.value(sparse), false);
    QCOMPARE(scan.endsInPack.value(whole), true);
    QCOMPARE(scan.endsInPack.value(missing), false);
}

void TestWatchCore::scanMissingFolders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A watch "folder" that is a clip file itself is no folder to watch.
    const QString file = dir.filePath(QStringLiteral("Clip.mxf"));
    QVERIFY(makeSparseFile(file, clipLoadThresholdBytes + 1));
    // An empty path has to be refused like a missing folder, since Qt can take an empty path for
    // the current directory, whose files would then be listed.
    for (const QString &folder : {dir.filePath(QStringLiteral("gone")), file, QString()}) {
        WatchScanRequest request;
        request.watchfolder = folder;
        // Were the clip file itself taken for a folder, it would turn up as a new clip or, with
        // this extension and the name Clip loaded, as a done one. Both lists are checked for that.
        request.outputFolder = folder;
        request.outputExtension = QStringLiteral(".mxf");
        request.loadedNames = QStringList{QStringLiteral("Clip")};
        request.sourceSub = true;
        const WatchScan scan = scanWatchFolders(request);
        QVERIFY2(scan.newClips.empty(), qPrintable(folder));
        QVERIFY2(scan.doneNames.isEmpty(), qPrintable(folder));
    }
}

// ---- Done and the render queue ---------------------------------------------------------------

void TestWatchCore::markDone_data()
{
    QTest::addColumn<QString>("clips"); // name:status:probed
    QTest::addColumn<QStringList>("doneNames");
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<bool>("changed");

    QTest::newRow("todo marked") << "A:todo:1 B:todo:0 A:todo:1" << QStringList{"A"} << "done todo done"
                                 << true;
    // An output in place settles the clip even while it is still being probed. A clip already
    // rendering or failed keeps its status in the rows below.
    QTest::newRow("still probing marked") << "A:todo:0" << QStringList{"A"} << "done" << true;
    QTest::newRow("rendering kept") << "A:rendering:1" << QStringList{"A"} << "rendering" << false;
    QTest::newRow("failed kept") << "A:failed:0" << QStringList{"A"} << "failed" << false;
    // The return value reports a change, not a match: the clip has its output, but as it was done
    // before, nothing changed.
    QTest::newRow("done already") << "A:done:1" << QStringList{"A"} << "done" << false;
    QTest::newRow("no names") << "A:todo:1" << QStringList{} << "todo" << false;
    // The outputs here are /out/a.mov and "/out/A .mov", while the clip's own path is /out/A.mov,
    // so a difference in capitals or a blank is enough to keep them apart.
    QTest::newRow("names exact") << "A:todo:1" << QStringList{"a", "A "} << "todo" << false;
}

void TestWatchCore::markDone()
{
    QFETCH(QString, clips);
    QFETCH(QStringList, doneNames);
    QFETCH(QString, statuses);
    QFETCH(bool, changed);

    const auto records = clipsFrom(clips);
    DoneRules rules;
    for (const QString &name : doneNames)
        rules.outputs.append(QStringLiteral("/out/") + name + QStringLiteral(".mov"));
    // The return type is spelled out so that a QString comes back and not the expression Qt may
    // build for a concatenation, which would refer to parts that are gone by then. The other
    // callbacks are left unset, so a failed clip counts as failed in its render.
    rules.outputPathOf = [](const ClipInfo &clip) -> QString {
        return QStringLiteral("/out/") + clip.basename + QStringLiteral(".mov");
    };
    QCOMPARE(markDoneClips(records, rules), changed);
    QCOMPARE(statusesOf(records), statuses);
}

void TestWatchCore::markDoneByOutputPath_data()
{
    // Clips as "folder/name.ext:status" below /w (status "probefailed":
    // failed before any render), outputs below /out, outputs written by the
    // program as "output=clip index".
    QTest::addColumn<QString>("clips");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<bool>("retainSub");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<QStringList>("failures");

    // clang-format off
    QTest::newRow("retained: only its own subfolder counts")
        << "CardA/C0001.mxf:todo CardB/C0001.mxf:todo" << QStringList{"CardA/C0001.mov"} << true << QStringList{}
        << "done todo" << QStringList{"", ""};
    // With subfolders retained this clip writes to /out/CardA/C0001.mov, and an output of the same
    // name directly in /out belongs to some other clip.
    QTest::newRow("retained: an output elsewhere doesn't count")
        << "CardA/C0001.mxf:todo" << QStringList{"C0001.mov"} << true << QStringList{}
        << "todo" << QStringList{""};
    // Nothing in writtenBy says whose output this is, so without retained subfolders the base name
    // decides, in whatever folder below /out the file lies, and both clips are done.
    QTest::newRow("not retained: an output from before marks every clip of its name")
        << "CardA/C0001.mxf:todo CardB/C0001.mxf:todo" << QStringList{"deep/C0001.mov"} << false << QStringList{}
        << "done done" << QStringList{"", ""};
    // The file is known to come from the first clip. The second would have to write to the same
    // path, so it fails with a reason that names the path and the way out, instead of passing for
    // done.
    QTest::newRow("not retained: the second clip of a name is taken")
        << "CardA/C0001.mxf:done CardB/C0001.mxf:todo" << QStringList{"C0001.mov"} << false
        << QStringList{"C0001.mov=0"}
        << "done failed" << QStringList{"", "another clip has the same name: /out/C0001.mov; tick Retain subfolders to keep both"};
    // The two names differ in the spelling of their extension alone, which the output's name
    // doesn't keep. Both lead to /out/clip1.mov, and retained subfolders don't separate them.
    QTest::newRow("name in capitals beside it")
        << "clip1.MXF:done clip1.mxf:todo" << QStringList{"clip1.mov"} << true << QStringList{"clip1.mov=0"}
        << "done failed" << QStringList{"", "another clip has the same name: /out/clip1.mov; tick Retain subfolders to keep both"};
    QTest::newRow("its own earlier output")
        << "C0001.mxf:todo" << QStringList{"C0001.mov"} << false << QStringList{"C0001.mov=0"}
        << "done" << QStringList{""};
    // An output found makes up for a probe that failed: the clip becomes done and its failure text
    // is cleared. A clip that failed in its render, in the next row, keeps both.
    QTest::newRow("probe failed, output there")
        << "C0001.mxf:probefailed" << QStringList{"C0001.mov"} << false << QStringList{}
        << "done" << QStringList{""};
    QTest::newRow("render failed, output there")
        << "C0001.mxf:failed" << QStringList{"C0001.mov"} << false << QStringList{}
        << "failed" << QStringList{"it failed"};
    // An output made from a copy that has since gone on doesn't hold the whole clip, so passedOver
    // makes the look disregard it and the clip stays to be rendered.
    QTest::newRow("passed over: the copy went on")
        << "C0001.mxf:stale" << QStringList{"C0001.mov"} << false << QStringList{}
        << "todo" << QStringList{""};
    // clang-format on
}

void TestWatchCore::markDoneByOutputPath()
{
    QFETCH(QString, clips);
    QFETCH(QStringList, outputs);
    QFETCH(bool, retainSub);
    QFETCH(QStringList, written);
    QFETCH(QString, statuses);
    QFETCH(QStringList, failures);

    std::vector<std::shared_ptr<ClipInfo>> records;
    QSet<const ClipInfo *> probeFailed;
    QSet<const ClipInfo *> stale;
    for (const QString &entry : clips.split(QLatin1Char(' '))) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        auto clip = std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/") + parts.at(0)));
        const QString status = parts.at(1);
        if (status == QLatin1String("probefailed"))
            probeFailed.insert(clip.get());
        if (status == QLatin1String("stale"))
            stale.insert(clip.get());
        if (status == QLatin1String("probefailed") || status == QLatin1String("failed")) {
            clip->status = ClipStatus::Failed;
            clip->failure = QStringLiteral("it failed");
        } else if (status == QLatin1String("stale")) {
            clip->status = ClipStatus::Todo;
        } else {
            clip->status = statusNamed(status).value();
        }
        records.push_back(clip);
    }
    DoneRules rules;
    for (const QString &output : outputs)
        rules.outputs.append(QStringLiteral("/out/") + output);
    rules.retainSub = retainSub;
    RenderSettings settings;
    settings.watchfolder = QStringLiteral("/w");
    settings.lastoutputloc = QStringLiteral("/out");
    settings.retainSub = retainSub;
    settings.codecdict = OrderedJson::parse(R"({"VideoCodec": [], "AudioCodec": [], "Format": [".mov"]})");
    // The program's own rule gives the path, so retainSub acts here as it does for a real render:
    // CardA/C0001.mxf leads to /out/CardA/C0001.mov with it and to /out/C0001.mov without. The
    // settings are captured by reference and have to outlive the rules.
    rules.outputPathOf = [&settings](const ClipInfo &clip) { return outputLocationFor(clip, settings).path; };
    for (const QString &entry : written) {
        const QStringList parts = entry.split(QLatin1Char('='));
        // The number after the equals sign is the clip's place in the row's list, counted from 0.
        rules.writtenBy.emplace(
            QStringLiteral("/out/") + parts.at(0), records.at(size_t(parts.at(1).toInt())));
    }
    rules.failedBeforeRender = [&](const ClipInfo &clip) { return probeFailed.contains(&clip); };
    rules.passedOver = [&](const ClipInfo &clip) { return stale.contains(&clip); };

    markDoneClips(records, rules);
    QCOMPARE(statusesOf(records), statuses);
    QStringList reasons;
    for (const auto &clip : records)
        reasons.append(clip->failure);
    QCOMPARE(reasons, failures);
    // A second look changes nothing more.
    QVERIFY(!markDoneClips(records, rules));
}

void TestWatchCore::scanOutputs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    // The output folder is the watch folder, and the preset writes MXF: a
    // clip is never its own output. An empty file is no output either.
    QVERIFY(makeSparseFile(folder + QStringLiteral("/Clip.mxf"), 1000));
    QVERIFY(makeSparseFile(folder + QStringLiteral("/Empty.MXF"), 0));
    QVERIFY(makeSparseFile(folder + QStringLiteral("/out/Other.mxf"), 1000));
    WatchScanRequest request;
    request.watchfolder = folder;
    request.outputFolder = folder;
    request.outputExtension = QStringLiteral(".MXF"); // a preset's own spelling
    request.sourceSub = false;
    // With the largest possible threshold no file counts as large, so New.mxf below is expected as
    // a small new clip.
    request.threshold = std::numeric_limits<qint64>::max();
    request.loadedPaths
        = QStringList{folder + QStringLiteral("/Clip.mxf"), folder + QStringLiteral("/Empty.MXF")};
    request.loadedNames
        = QStringList{QStringLiteral("Clip"), QStringLiteral("Empty"), QStringLiteral("Other")};
    WatchScan scan = scanWatchFolders(request);
    // Other.mxf lies in a subfolder, and subfolders aren't asked for, so it isn't found at this
    // look.
    QCOMPARE(scan.outputs, QStringList());
    // doneNames goes by base name and extension alone, so it still lists the clip itself and the
    // empty file. What may count as a finished output is in `outputs`.
    QCOMPARE(scan.doneNames, (QStringList{"Clip", "Empty"}));

    // Another output folder: the outputs there count, in capitals or not.
    request.outputFolder = folder + QStringLiteral("/out");
    QVERIFY(makeSparseFile(folder + QStringLiteral("/out/Clip.mxf"), 10));
    QVERIFY(makeSparseFile(folder + QStringLiteral("/out/Empty.mxf"), 0));
    scan = scanWatchFolders(request);
    // The clip's output counts with just 10 bytes, as its size isn't compared with the source's;
    // the empty one is left out again. The paths come sorted by name.
    QCOMPARE(scan.outputs,
        (QStringList{folder + QStringLiteral("/out/Clip.mxf"), folder + QStringLiteral("/out/Other.mxf")}));

    // A clip file the look finds new has its output found by the same look,
    // so that it is done before it could be rendered.
    QVERIFY(makeSparseFile(folder + QStringLiteral("/New.mxf"), 1000));
    QVERIFY(makeSparseFile(folder + QStringLiteral("/out/New.mxf"), 10));
    scan = scanWatchFolders(request);
    QCOMPARE(scan.newClips, (std::vector<NewClipFile>{{folder + QStringLiteral("/New.mxf"), false}}));
    // New isn't among the loaded names in the request. The look adds the names of the files it has
    // just found.
    QVERIFY(scan.doneNames.contains(QStringLiteral("New")));
    QVERIFY(scan.outputs.contains(folder + QStringLiteral("/out/New.mxf")));
}

void TestWatchCore::scanUnreadableName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A Latin-1 name on a system that names files in UTF-8.
    const QByteArray name = QFile::encodeName(dir.path()) + "/Clip\xE9.mxf";
    // The C library takes the name as bytes. Through a QString the lone byte E9, which is not
    // valid UTF-8, would be replaced, and a file of another name would be made.
    FILE *handle = std::fopen(name.constData(), "w");
    QVERIFY(handle);
    std::fclose(handle);
    WatchScanRequest request;
    request.watchfolder = dir.path();
    WatchScan scan = scanWatchFolders(request);
    // The name comes back as the bytes it has on the disk, apart from the new clips, because no
    // QString path could open this file.
    QCOMPARE(scan.newUnreadable, QByteArrayList{name});
    QVERIFY(scan.newClips.empty());
    // Listed once: a record carries its escaped path.
    request.loadedPaths = QStringList{escapedPath(name)};
    scan = scanWatchFolders(request);
    QVERIFY(scan.newUnreadable.isEmpty());
}

void TestWatchCore::scanReadsTheRecordWatchingStartsWith()
{
    // The record an earlier run left is read by the first look, never where
    // the event loop runs, and the histories its rows still await are looked
    // at in that same look: a list that came meanwhile is checked at once.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString watch = dir.path() + QStringLiteral("/watch");
    const QString out = dir.path() + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(watch + QStringLiteral("/CARD/CLIPS")));
    QVERIFY(QDir().mkpath(out));
    IngestRecordEntry awaiting;
    awaiting.sourcePath = QStringLiteral("CARD/CLIPS/A.mxf");
    awaiting.outputPath = QStringLiteral("A.mov");
    awaiting.status = QStringLiteral("done");
    awaiting.hashList = QStringLiteral("not in a hash list");
    awaiting.sourceXxh64 = QStringLiteral("0123456789abcdef");
    // Starts as a copy, so the two rows differ in nothing but path and status, and both claim to
    // await a hash list.
    IngestRecordEntry failed = awaiting;
    failed.sourcePath = QStringLiteral("B.mxf");
    failed.status = QStringLiteral("failed");
    QFile csv(out + QLatin1Char('/') + QString(ingestCsvFileName));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write(ingestCsvText({awaiting, failed}));
    // Closing writes out what is still buffered, which the look, reading the file by its path,
    // would otherwise miss.
    csv.close();

    WatchScanRequest request;
    request.watchfolder = watch;
    request.outputFolder = out;
    request.recordFolder = out;
    request.noteOutputIdentity = true;
    const WatchScan scan = scanWatchFolders(request);
    QVERIFY(scan.record);
    QCOMPARE(scan.record->folder, out);
    QVERIFY(scan.record->unreadable.isEmpty());
    // The failed row is read as well. Its status matters when the histories are chosen, not when
    // the record is read.
    QCOMPARE(int(scan.record->rows.size()), 2);
    QCOMPARE(scan.record->rows[0].sourcePath, awaiting.sourcePath);
    // Only the done row not yet in a list: its folder and each above it.
    QStringList looked = scan.histories.keys();
    looked.sort();
    QStringList expected = historyFoldersOf(watch + QStringLiteral("/CARD/CLIPS/A.mxf"), watch);
    expected.sort();
    QCOMPARE(looked, expected);
    QCOMPARE(scan.outputIdentityOf, out);
    QCOMPARE(scan.outputIdentity, Platform::fileIdentity(out));

    // A record that can't be read says where it is; a look not asked reads nothing.
    QVERIFY(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
    csv.write("not a record\n");
    csv.close();
    const WatchScan unreadable = scanWatchFolders(request);
    QVERIFY(unreadable.record);
    // The record still arrives, with the path of the file that couldn't be read and no rows, which
    // differs from a look that wasn't asked for a record and returns none at all.
    QCOMPARE(unreadable.record->unreadable, csv.fileName());
    QVERIFY(unreadable.record->rows.empty());
    request.recordFolder.clear();
    request.noteOutputIdentity = false;
    const WatchScan unasked = scanWatchFolders(request);
    QVERIFY(!unasked.record);
    QVERIFY(unasked.outputIdentityOf.isEmpty());
    QVERIFY(unasked.histories.isEmpty());
}

void TestWatchCore::scanRemovesStaleTemporaries()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.path();
    const TemporaryOwner us = thisProgram();
    // A pid that runs: this test's parent (the shell or ctest).
    const qint64 running = qint64(getppid());
    const QString ours = temporaryOutputPath(out + QStringLiteral("/A.mov"), us, 1);
    // Our own process, but its render isn't in liveTemporaries, so nothing writes to it any more.
    // That list, and not the running process, decides about temporaries of this program.
    const QString oursEnded = temporaryOutputPath(out + QStringLiteral("/B.mov"), us, 2);
    const QString otherRunning
        = temporaryOutputPath(out + QStringLiteral("/sub/C.mov"), TemporaryOwner{us.host, running}, 1);
    // Whether a process runs can be asked on this machine alone. A temporary of another host is
    // therefore left in place, whatever its process number.
    const QString otherMachine
        = temporaryOutputPath(out + QStringLiteral("/D.mov"), TemporaryOwner{"0badf00d", 1}, 1);
    // A name without an owner, as the form of temporaryOutputPath() with one argument gives it.
    // With nobody to ask about, it is removed as left over.
    const QString older = temporaryOutputPath(out + QStringLiteral("/sub/E.mov"));
    const QString output = out + QStringLiteral("/F.mov");
    for (const QString &path : {ours, oursEnded, otherRunning, otherMachine, older, output})
        QVERIFY(makeFile(path));

    WatchScanRequest request;
    request.outputFolder = out;
    request.removeStaleTemporaries = true;
    // Without this entry the look would delete the file that a render of this program is writing
    // to. The caller has to list the temporary of each render under way.
    request.liveTemporaries = QStringList{ours};
    const WatchScan scan = scanWatchFolders(request);
    QStringList removed = scan.removedTemporaries;
    removed.sort();
    QStringList expected{oursEnded, older};
    expected.sort();
    QCOMPARE(removed, expected);
    for (const QString &path : {ours, otherRunning, otherMachine, output})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : expected)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
}

void TestWatchCore::toRender_data()
{
    QTest::addColumn<QString>("clips"); // name:status:probed
    QTest::addColumn<QString>("next"); // the name, or empty

    QTest::newRow("first todo") << "A:todo:1 B:todo:1"
                                << "A";
    // The list's order decides, not the name: C stands before A and is taken first.
    QTest::newRow("order kept") << "B:done:1 C:todo:1 A:todo:1"
                                << "C";
    QTest::newRow("still probing waits") << "A:todo:0 B:todo:1"
                                         << "B";
    QTest::newRow("only probing") << "A:todo:0"
                                  << "";
    QTest::newRow("failed never") << "A:failed:1 B:failed:0"
                                  << "";
    QTest::newRow("rendering never") << "A:rendering:1 B:todo:1"
                                     << "B";
    QTest::newRow("done never") << "A:done:1"
                                << "";
    QTest::newRow("nothing loaded") << ""
                                    << "";
}

void TestWatchCore::toRender()
{
    QFETCH(QString, clips);
    QFETCH(QString, next);

    const auto records = clipsFrom(clips);
    // A clip may start when both hold: it is still to do and its probe has ended. This checks the
    // single rule for each record, and clipToRender() below picks the first that meets it.
    for (const auto &clip : records)
        QCOMPARE(readyToRender(*clip), clip->status == ClipStatus::Todo && clip->processed);
    const std::shared_ptr<ClipInfo> chosen = clipToRender(records);
    // A null pointer means that nothing can start. It is compared as an empty name, which no row
    // gives to a clip.
    QCOMPARE(chosen ? chosen->basename : QString(), next);
    if (chosen) // the record itself, not a copy
        QVERIFY(std::find(records.begin(), records.end(), chosen) != records.end());
}

void TestWatchCore::renderStartWhen_data()
{
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("starting");
    QTest::addColumn<bool>("farmRetry");
    QTest::addColumn<bool>("clipReady");
    QTest::addColumn<bool>("byTick");
    QTest::addColumn<int>("when"); // RenderStartWhen

    // The table stores the values as int because the enum isn't declared to Qt's type system, and
    // the comparison turns the answer into int in the same way.
    const int notNow = int(RenderStartWhen::NotNow);
    const int delay = int(RenderStartWhen::AfterDelay);
    const int atOnce = int(RenderStartWhen::AtOnce);
    // clang-format off
    QTest::newRow("idle, found by a tick")          << 0 << 1 << false << false << true  << true  << delay;
    // The same free slot as in the row above, but not found by a tick: the next render then starts
    // at once, without the delay.
    QTest::newRow("a render's end, one waiting")    << 0 << 1 << false << false << true  << false << atOnce;
    QTest::newRow("nothing ready")                  << 0 << 4 << false << false << false << false << notNow;
    QTest::newRow("one at a time, one running")     << 1 << 1 << false << false << true  << false << notNow;
    // A start on its way takes up a slot like a running render: 0 running and 1 starting fill the
    // limit of 1. Without counting it, a second tick would start one render too many.
    QTest::newRow("one at a time, a start on")      << 0 << 1 << true  << false << true  << true  << notNow;
    QTest::newRow("two at once, one running")       << 1 << 2 << false << false << true  << false << atOnce;
    QTest::newRow("two at once, one and a start")   << 1 << 2 << true  << false << true  << false << notNow;
    QTest::newRow("farm full")                      << 4 << 4 << false << false << true  << false << notNow;
    // There is room for four, but a retry with Slurm is already pending, and until then no further
    // render is sent.
    QTest::newRow("farm room, Slurm retried later") << 0 << 4 << false << true  << true  << false << notNow;
    QTest::newRow("limit 0 is one")                 << 0 << 0 << false << false << true  << false << atOnce;
    QTest::newRow("limit 0, one running")           << 1 << 0 << false << false << true  << false << notNow;
    // clang-format on
}

void TestWatchCore::renderStartWhen()
{
    QFETCH(int, running);
    QFETCH(int, limit);
    QFETCH(bool, starting);
    QFETCH(bool, farmRetry);
    QFETCH(bool, clipReady);
    QFETCH(bool, byTick);
    QFETCH(int, when);

    RenderSlots renders;
    renders.running = running;
    renders.limit = limit;
    renders.starting = starting;
    renders.farmRetryPending = farmRetry;
    // The leading colons are needed: inside the class the plain name means this test slot, which
    // hides the function being tested.
    QCOMPARE(int(::renderStartWhen(renders, clipReady, byTick)), when);
    // renderSlotFree() knows nothing of the clips. In the row "nothing ready" a slot is free and
    // the answer still is NotNow, so the two can be compared only where a clip is ready.
    if (clipReady)
        QCOMPARE(renderSlotFree(renders), when != int(RenderStartWhen::NotNow));
}

void TestWatchCore::rendersAtOnceDefault_data()
{
    QTest::addColumn<QStringList>("video"); // the preset's VideoCodec
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("renders");

    const QStringList prores{"-c:v", "prores", "-profile:v", "0", "-pix_fmt", "yuv422p10le"};
    const QStringList ultrafast{
        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"};
    // The preset stands at another place in this list than in the one above, so it has to be found
    // by its option and not by its position.
    const QStringList medium{"-c:v", "libx264", "-preset", "medium", "-g", "30"};
    const QStringList unknown{"-c:v", "dnxhd", "-b:v", "36M"};
    // clang-format off
    QTest::newRow("2 cores, ProRes")         << prores    << 2  << 1;
    QTest::newRow("2 cores, H.264 fast")     << ultrafast << 2  << 1;
    QTest::newRow("4 cores, H.264 fast")     << ultrafast << 4  << 1;
    QTest::newRow("8 cores, H.264 fast")     << ultrafast << 8  << 2;
    QTest::newRow("8 cores, ProRes")         << prores    << 8  << 1;
    QTest::newRow("14 cores, ProRes")        << prores    << 14 << 2;
    // On the same 14 cores two ProRes renders or four fast H.264 ones run at once, so the encoder
    // counts and not the cores alone.
    QTest::newRow("14 cores, H.264 fast")    << ultrafast << 14 << 4;
    QTest::newRow("16 cores, H.264 medium")  << medium    << 16 << 2;
    QTest::newRow("64 cores, ProRes")        << prores    << 64 << 7;
    // For an encoder nothing is known about, even 64 cores give one render at a time. An empty
    // codec list in the next row is treated alike.
    QTest::newRow("unknown encoder")         << unknown   << 64 << 1;
    QTest::newRow("no encoder named")        << QStringList() << 64 << 1;
    // A core count of 0 must still leave one render, or nothing would ever start.
    QTest::newRow("cores unknown")           << prores    << 0  << 1;
    // clang-format on
}

void TestWatchCore::rendersAtOnceDefault()
{
    QFETCH(QStringList, video);
    QFETCH(int, cores);
    QFETCH(int, renders);
    QCOMPARE(defaultRendersAtOnce(cores, coresOneRenderKeepsBusy(video)), renders);
}

// The setting as the preferences keep it: missing or not a whole number from
// 1 is automatic; Limit CPU use and a deliverable set are one at a time.
void TestWatchCore::rendersAtOnceSettings()
{
    // The preferences in memory alone, with a preset that comes with the program.
    Prefs prefs;
    // Sets the preset's name and its content together, as rendersAtOnce() needs the codec
    // arguments to judge how much one render keeps busy.
    const auto choose = [&prefs](const QString &name) {
        for (const auto &[preset, content] : Prefs::defaultPresets()) {
            if (preset == name) {
                prefs.setText("preset", preset);
                prefs.set("codecdict", content);
            }
        }
    };
    choose(QStringLiteral("H264 Mp4, Ultrafast"));
    QCOMPARE(rendersAtOnceSetting(prefs), 0);
    // Asking for the setting doesn't store it, so a user who never chose a number stays on
    // automatic.
    QVERIFY(!prefs.values.contains("rendersAtOnce"));
    // Agrees with the table above: 14 cores and fast H.264 give 4, and ProRes after the next
    // change of preset gives 2.
    QCOMPARE(rendersAtOnce(prefs, 14), 4);
    choose(QStringLiteral("Prores Proxy"));
    QCOMPARE(rendersAtOnce(prefs, 14), 2);
    prefs.set("rendersAtOnce", "three");
    QCOMPARE(rendersAtOnceSetting(prefs), 0);
    prefs.set("rendersAtOnce", -2);
    QCOMPARE(rendersAtOnce(prefs, 14), 2);
    setRendersAtOnce(prefs, 3);
    QCOMPARE(rendersAtOnceSetting(prefs), 3);
    // A number that was chosen is taken as it is, even if it is above the 2 cores of the machine.
    QCOMPARE(rendersAtOnce(prefs, 2), 3);
    prefs.set("limitCPU", true);
    // The chosen 3 is still stored, but Limit CPU use goes before it. Switching it off again
    // brings the stored number back into effect.
    QCOMPARE(rendersAtOnce(prefs, 14), 1);
    prefs.set("limitCPU", false);
    // 0 puts the setting back to automatic, which would give 2 for ProRes on 14 cores. The 1
    // expected below therefore comes from the deliverable set.
    setRendersAtOnce(prefs, 0);
    prefs.setText("deliverableSet", QStringLiteral("Dailies"));
    QCOMPARE(rendersAtOnce(prefs, 14), 1);
}

// ---- Where a render writes -------------------------------------------------------------------

void TestWatchCore::temporaryPath_data()
{
    QTest::addColumn<QString>("finalPath");
    QTest::addColumn<QString>("temporary");

    QTest::newRow("mov") << "/out/Clip0042.mov"
                         << "/out/._Clip0042.rendering.mov";
    // Just the last dot begins the extension, so A.b stays whole in front of ".rendering".
    QTest::newRow("subfolder, dots in the name") << "/out/sub/A.b.mp4"
                                                 << "/out/sub/._A.b.rendering.mp4";
    QTest::newRow("blank in the name") << "/out/Interview 01.mov"
                                       << "/out/._Interview 01.rendering.mov";
    QTest::newRow("bare name") << "Clip.mov"
                               << "._Clip.rendering.mov";
    // The leading dot belongs to the name, which gives "._" followed by ".Clip".
    QTest::newRow("hidden name") << "/out/.Clip.mov"
                                 << "/out/._.Clip.rendering.mov";
}

void TestWatchCore::temporaryPath()
{
    QFETCH(QString, finalPath);
    QFETCH(QString, temporary);

    const QString path = temporaryOutputPath(finalPath);
    QCOMPARE(path, temporary);
    // FFmpeg picks the container from the extension of the file it writes, so the temporary name
    // has to end like the final one.
    QCOMPARE(fileExtension(path), fileExtension(finalPath));
    QVERIFY(fileNameOf(path).startsWith(QLatin1String("._")));
}

void TestWatchCore::hashMismatchName_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("taken"); // names already there
    QTest::addColumn<QString>("kept");

    // clang-format off
    QTest::newRow("mov")                 << "/out/A001.mov"       << QStringList{}                             << "/out/A001.hash-mismatch.mov";
    QTest::newRow("dots in the name")    << "/out/A.b.mp4"        << QStringList{}                             << "/out/A.b.hash-mismatch.mp4";
    // The dot in Card.B is part of a folder. The file itself has no extension, so the mark goes to
    // its very end.
    QTest::newRow("dot in a folder")     << "/out/Card.B/A001"    << QStringList{}                             << "/out/Card.B/A001.hash-mismatch";
    // A leading dot makes a hidden file and begins no extension, so nothing is put before it.
    QTest::newRow("hidden name")         << "/out/.A001"          << QStringList{}                             << "/out/.A001.hash-mismatch";
    // The first copy kept has no number and the next is called 2. Counting goes on until a name is
    // free, so an earlier mismatch isn't overwritten.
    QTest::newRow("kept once before")    << "/out/A001.mov"       << QStringList{"/out/A001.hash-mismatch.mov"} << "/out/A001.hash-mismatch-2.mov";
    QTest::newRow("kept twice before")   << "/out/A001.mov"       << QStringList{"/out/A001.hash-mismatch.mov", "/out/A001.hash-mismatch-2.mov"}
                                                                                                               << "/out/A001.hash-mismatch-3.mov";
    // clang-format on
}

// A clip that turned out to differ from its hash list keeps its output
// under a name done detection never takes for the clip's.
void TestWatchCore::hashMismatchName()
{
    QFETCH(QString, output);
    QFETCH(QStringList, taken);
    QFETCH(QString, kept);

    // Whether a name is taken is asked through a function, so the test answers from its list and
    // needs no files.
    const QString path
        = hashMismatchPath(output, [&taken](const QString &name) { return taken.contains(name); });
    QCOMPARE(path, kept);
    // Done detection collects files of the preset's extension by base name.
    if (kept.endsWith(QLatin1String(".mov")) || kept.endsWith(QLatin1String(".mp4"))) {
        QVERIFY(fileBaseName(path) != fileBaseName(output));
        QCOMPARE(fileExtension(path), fileExtension(output));
    }
}

void TestWatchCore::temporaryPerRender_data()
{
    QTest::addColumn<QString>("finalPath");
    QTest::addColumn<QString>("temporary");

    const QString folder = QStringLiteral("/out/");
    QTest::newRow("owner and render") << "/out/Clip0042.mov"
                                      << "/out/._Clip0042.rendering-1a2b3c4d-4242-7.mov";
    // 245 bytes of name: the final name fits, the temporary is cut to 255.
    const QString longBase(245, QLatin1Char('n'));
    // The final name has 245 + 4 = 249 bytes and fits into 255. The temporary adds 2 bytes in
    // front and 30 behind, ".rendering-1a2b3c4d-4242-7.mp4", so 255 - 2 - 30 = 223 bytes of the
    // base name are left.
    QTest::newRow("245-byte name") << folder + longBase + ".mp4"
                                   << folder + "._" + QString(255 - 2 - 30, QLatin1Char('n'))
            + ".rendering-1a2b3c4d-4242-7.mp4";
    // Cut between characters, never inside one (é is two bytes).
    const QString accents(200, QChar(0xE9));
    // Again 223 bytes are left for the base name. At two bytes each, 111 characters take 222 of
    // them, and the last byte stays unused, which makes a name of 254 bytes.
    QTest::newRow("cut between characters") << folder + accents
            + ".mov" << folder + "._" + QString(111, QChar(0xE9)) + ".rendering-1a2b3c4d-4242-7.mov";
}

void TestWatchCore::temporaryPerRender()
{
    QFETCH(QString, finalPath);
    QFETCH(QString, temporary);

    const TemporaryOwner owner{QStringLiteral("1a2b3c4d"), 4242};
    const QString path = temporaryOutputPath(finalPath, owner, 7);
    QCOMPARE(path, temporary);
    // File systems limit the name in bytes, not characters, so the length is taken in UTF-8.
    QVERIFY(fileNameOf(path).toUtf8().size() <= maxFileNameBytes);
    QCOMPARE(fileExtension(path), fileExtension(finalPath));
    // The owner can be read back from the name even when the base name was cut. The look that
    // removes stale temporaries has nothing but the name to go by.
    QCOMPARE(temporaryOwnerOf(fileNameOf(path)), std::optional<TemporaryOwner>(owner));
    // Another render of the same clip writes elsewhere.
    QVERIFY(temporaryOutputPath(finalPath, owner, 8) != path);
    QVERIFY(temporaryOutputPath(finalPath, TemporaryOwner{owner.host, 4243}, 7) != path);
    // Told apart by its name as the temporary of its output, and of no other.
    QVERIFY(isTemporaryOf(fileNameOf(path), finalPath));
    QVERIFY(!isTemporaryOf(fileNameOf(path), QStringLiteral("/out/Other.mov")));
    QVERIFY(!isTemporaryOf(fileNameOf(finalPath), finalPath));
    // The name without an owner isn't recognised here, as it doesn't have the form a render of
    // known owner uses.
    QVERIFY(!isTemporaryOf(fileNameOf(temporaryOutputPath(finalPath)), finalPath));
}

void TestWatchCore::temporaryStale_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("live"); // among this program's renders now
    QTest::addColumn<bool>("running"); // its process runs
    QTest::addColumn<bool>("stale");

    // This program is 1a2b3c4d / 100.
    // clang-format off
    QTest::newRow("ours, rendering")        << "._A.rendering-1a2b3c4d-100-1.mov" << true  << true  << false;
    // The process runs, since it is this program, yet the file is stale: for our own files the
    // list of live renders decides. The row below, with process 200, shows that for others on this
    // machine the process does.
    QTest::newRow("ours, no longer")        << "._A.rendering-1a2b3c4d-100-1.mov" << false << true  << true;
    QTest::newRow("this machine, running")  << "._A.rendering-1a2b3c4d-200-1.mov" << false << true  << false;
    QTest::newRow("this machine, ended")    << "._A.rendering-1a2b3c4d-200-1.mov" << false << false << true;
    // The process number means nothing here, so the answer that it doesn't run isn't used and the
    // file is kept.
    QTest::newRow("another machine")        << "._A.rendering-99999999-200-1.mov" << false << false << false;
    QTest::newRow("older, without owner")   << "._A.rendering.mov"                << false << false << true;
    QTest::newRow("an output")              << "A.mov"                            << false << false << false;
    QTest::newRow("hidden, not ours")       << "._A.mov"                          << false << false << false;
    // The name must end in ".rendering" and an extension. A further ending makes it a file of
    // someone else's, which a look must not delete.
    QTest::newRow("rendering in its name")  << "._A.rendering.mov.part"           << false << false << false;
    // clang-format on
}

void TestWatchCore::temporaryStale()
{
    QFETCH(QString, name);
    QFETCH(bool, live);
    QFETCH(bool, running);
    QFETCH(bool, stale);

    const QString path = QStringLiteral("/out/") + name;
    const TemporaryOwner us{QStringLiteral("1a2b3c4d"), 100};
    const QStringList liveTemporaries = live ? QStringList{path} : QStringList{};
    // The function stands for the question whether a process runs, so the rows need no real
    // processes and can use made-up numbers.
    QCOMPARE(temporaryIsStale(path, us, liveTemporaries, [running](qint64) { return running; }), stale);
}

void TestWatchCore::temporaryElsewhere_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running"); // its process runs
    QTest::addColumn<qint64>("quietMs"); // since it was last written
    QTest::addColumn<bool>("elsewhere");

    // This program is 1a2b3c4d / 100; another machine's may stay quiet 300 s.
    // clang-format off
    QTest::newRow("ours")                      << "._A.rendering-1a2b3c4d-100-1.mov" << true  << qint64(0)      << false;
    // As the process can be asked about on this machine, the 600 s of quiet, twice the limit,
    // don't matter. In the next row it has ended, and a file written this very moment isn't live.
    QTest::newRow("this machine, running")     << "._A.rendering-1a2b3c4d-200-1.mov" << true  << qint64(600000) << true;
    QTest::newRow("this machine, ended")       << "._A.rendering-1a2b3c4d-200-1.mov" << false << qint64(0)      << false;
    QTest::newRow("another machine, writing")  << "._A.rendering-99999999-200-1.mov" << false << qint64(1000)   << true;
    // The limit itself is already too long: at exactly 300000 ms the other machine's render counts
    // as ended.
    QTest::newRow("another machine, quiet")    << "._A.rendering-99999999-200-1.mov" << false << qint64(300000) << false;
    // If the other machine's clock is ahead, the file seems written in the future. The negative
    // time counts as just written.
    QTest::newRow("another machine, ahead")    << "._A.rendering-99999999-200-1.mov" << false << qint64(-5000)  << true;
    QTest::newRow("older, without owner")      << "._A.rendering.mov"                << true  << qint64(0)      << false;
    QTest::newRow("an output")                 << "A.mov"                            << true  << qint64(0)      << false;
    // clang-format on
}

void TestWatchCore::temporaryElsewhere()
{
    QFETCH(QString, name);
    QFETCH(bool, running);
    QFETCH(qint64, quietMs);
    QFETCH(bool, elsewhere);

    const TemporaryOwner us{QStringLiteral("1a2b3c4d"), 100};
    QCOMPARE(temporaryIsLiveElsewhere(
                 QStringLiteral("/out/") + name, us, [running](qint64) { return running; }, quietMs, 300000),
        elsewhere);
}

void TestWatchCore::runaway_data()
{
    QTest::addColumn<double>("reached");
    QTest::addColumn<double>("length");
    QTest::addColumn<QString>("reason"); // empty: goes on

    QTest::newRow("within the clip") << 0.5 << 1.0 << "";
    // The rows fit a limit of twice the clip's length plus 30 s: 2 * 1 + 30 = 32, which is still
    // allowed, while 32.01 is not.
    QTest::newRow("at the limit") << 32.0 << 1.0 << "";
    QTest::newRow("past the limit") << 32.01 << 1.0
                                    << "FFmpeg went on past the clip's end (32.01 s of 1.0 s)";
    QTest::newRow("the silence that never ended")
        << 873.42 << 1.0 << "FFmpeg went on past the clip's end (873.42 s of 1.0 s)";
    QTest::newRow("long clip, twice as long") << 3600.0 << 1800.0 << "";
    // 2 * 1800 + 30 = 3630, so 3631 is past the limit while the 3600 of the row above are within
    // it.
    QTest::newRow("long clip, past") << 3631.0 << 1800.0
                                     << "FFmpeg went on past the clip's end (3631.0 s of 1800.0 s)";
    // A length of 0 stands for unknown. There is nothing to measure against, so the render goes on
    // however far it has come.
    QTest::newRow("length unknown") << 10000.0 << 0.0 << "";
    QTest::newRow("not a number") << std::nan("") << 1.0 << "";
}

void TestWatchCore::runaway()
{
    QFETCH(double, reached);
    QFETCH(double, length);
    QFETCH(QString, reason);

    const std::optional<QString> found = runawayReason(reached, length);
    QCOMPARE(found.value_or(QString()), reason);
    // Whole seconds are shown without decimals here, and 2500 ms as 2.5 s.
    QCOMPARE(noProgressReason(300000), QStringLiteral("FFmpeg made no progress for 300 s"));
    QCOMPARE(noProgressReason(2500), QStringLiteral("FFmpeg made no progress for 2.5 s"));
}

void TestWatchCore::refusedRenderEndsOnce_data()
{
    QTest::addColumn<bool>("onFarm");
    QTest::newRow("here") << false;
    QTest::newRow("on the farm") << true;
}

void TestWatchCore::refusedRenderEndsOnce()
{
    // A render its command is refused for (a clip never probed) ends at its
    // start, failed, and says so exactly once: a stop or a kill after its end
    // adds nothing, and it never began.
    QFETCH(bool, onFarm);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Prefs prefs;
    prefs.setText("FFmpeg", QStringLiteral("ffmpeg"));
    // The queue, the pool and the Slurm client are handed to the job by reference. They are
    // declared before it, so they are destroyed after it.
    ProbeQueue checks;
    WorkerPool hashing(1);
    SlurmClient slurm;
    RenderJobSetup setup;
    // createclip() alone makes the record; no probe answer is analysed, which is what the render
    // command is refused for.
    setup.clip = std::make_shared<ClipInfo>(createclip(dir.filePath(QStringLiteral("A.mxf"))));
    setup.outputFolder = dir.path();
    setup.finalPath = dir.filePath(QStringLiteral("A.mov"));
    setup.temporaryPath = dir.filePath(QStringLiteral(".A.mov.part"));
    std::unique_ptr<RenderJob> job;
    if (onFarm)
        job = std::make_unique<FarmRenderJob>(setup, WatchLimits{}, prefs, QString(), slurm, checks, hashing);
    else
        job = std::make_unique<LocalRenderJob>(setup, WatchLimits{}, prefs, QString(), checks, hashing);
    std::vector<RenderOutcome> outcomes;
    int begun = 0;
    // Connected before start(), since the job may end within that call and a signal sent earlier
    // would be lost.
    connect(job.get(), &RenderJob::finished, this,
        [&outcomes](const RenderOutcome &outcome) { outcomes.push_back(outcome); });
    connect(job.get(), &RenderJob::begun, this, [&begun] { ++begun; });

    job->start();
    // Said once what it left is gone (its temporary goes off this thread).
    QTRY_COMPARE(int(outcomes.size()), 1);
    QCOMPARE(outcomes.front().end, RenderOutcome::End::Failed);
    QVERIFY(!outcomes.front().reason.isEmpty());
    QCOMPARE(job->phase(), RenderJob::Phase::Failed);
    QCOMPARE(job->error(), int(RenderJob::RenderFailed));
    QCOMPARE(job->errorString(), outcomes.front().reason);
    QCOMPARE(begun, 0);
    // The job reports its outcome but leaves the clip's status alone; setting it is up to whoever
    // receives the signal.
    QCOMPARE(job->clip()->status, ClipStatus::Todo);

    job->stop(QStringLiteral("stopped from outside"));
    // The deadline has passed already, so there is no time to wait for anything. The events are
    // then processed so that a second report, if one were queued, would arrive before the count is
    // checked.
    job->kill(QDeadlineTimer(0));
    QCoreApplication::processEvents();
    QCOMPARE(int(outcomes.size()), 1);
    QCOMPARE(job->errorString(), outcomes.front().reason);
    QVERIFY(!QFile::exists(setup.temporaryPath));
}

void TestWatchCore::temporaryNeverCollected()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A render's temporary file beside its final name, with every extension
    // collection looks for, in the folder and below it.
    QStringList temporaries;
    for (const QString &finalPath : {dir.filePath(QStringLiteral("Clip.mov")),
             dir.filePath(QStringLiteral("Clip.mxf")), dir.filePath(QStringLiteral("sub/Clip.mp4"))}) {
        temporaries.append(temporaryOutputPath(finalPath));
        // The files lie above the load threshold, so if they are left out it is because of their
        // names and not because a copy seems unfinished.
        QVERIFY(makeSparseFile(temporaries.last(), clipLoadThresholdBytes + 1));
    }
    // getfiles() returns an empty optional when it finds nothing, not an empty list.
    QVERIFY(!getfiles(
        {dir.path()}, true, {QStringLiteral(".mov"), QStringLiteral(".mxf"), QStringLiteral(".mp4")}));

    // Nor does a look take one for a new clip or a done one, even were its
    // base name loaded: no loaded clip has a name starting "._".
    WatchScanRequest request;
    request.watchfolder = dir.path();
    request.outputFolder = dir.path();
    request.outputExtension = QStringLiteral(".mov");
    request.sourceSub = true;
    request.threshold = 0;
    // The base name of such a file is "._Clip.rendering". Giving it as loaded takes away the other
    // reason for which the look would leave it out of the done names.
    for (const QString &path : temporaries)
        request.loadedNames.append(fileBaseName(path));
    const WatchScan scan = scanWatchFolders(request);
    QVERIFY(scan.newClips.empty());
    QVERIFY(scan.doneNames.isEmpty());

    // A clip beside them is collected as ever.
    QVERIFY(makeFile(dir.filePath(QStringLiteral("Clip.mov"))));
    const auto found = getfiles({dir.path()}, true, {QStringLiteral(".mov")});
    QVERIFY(found);
    QCOMPARE(found->paths, QStringList{dir.filePath(QStringLiteral("Clip.mov"))});
}

// ---- The Status cell and the reason of a failed render ---------------------------------------

void TestWatchCore::renderingCell_data()
{
    QTest::addColumn<std::optional<double>>("reached");
    QTest::addColumn<double>("length");
    QTest::addColumn<QString>("cell");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("no report yet") << std::optional<double>{} << 10.0 << "rendering";
    QTest::newRow("start") << std::optional<double>{0.0} << 10.0 << "rendering 0%";
    QTest::newRow("half") << std::optional<double>{5.0} << 10.0 << "rendering 50%";
    // 9.99 of 10 is 99.9 percent and shows as 99: the value is cut, not rounded, so 100% doesn't
    // appear before the end is reached.
    QTest::newRow("almost") << std::optional<double>{9.99} << 10.0 << "rendering 99%";
    QTest::newRow("all") << std::optional<double>{10.0} << 10.0 << "rendering 100%";
    // FFmpeg's time may lie a little past the end or before the start, so the share is kept
    // between 0 and 100.
    QTest::newRow("beyond") << std::optional<double>{12.0} << 10.0 << "rendering 100%";
    QTest::newRow("before") << std::optional<double>{-0.5} << 10.0 << "rendering 0%";
    QTest::newRow("length unknown") << std::optional<double>{5.0} << 0.0 << "rendering";
    // Dividing by an endless length would give 0%, which would look like a render that stands
    // still. Like a length of 0 and a time that is no number, it shows no percentage.
    QTest::newRow("length endless") << std::optional<double>{5.0} << inf << "rendering";
    QTest::newRow("time unreadable") << std::optional<double>{nan} << 10.0 << "rendering";
}

void TestWatchCore::renderingCell()
{
    QFETCH(std::optional<double>, reached);
    QFETCH(double, length);
    QFETCH(QString, cell);

    QCOMPARE(clipStatusText(ClipStatus::Rendering, reached, length), cell);
}

void TestWatchCore::renderingRow()
{
    ClipInfo clip = createclip(QStringLiteral("/w/Clip0042.mxf"));
    clip.fps = QStringLiteral("25");
    clip.tc = QStringLiteral("10:00:00:00");
    clip.length = 8.0;
    clip.status = ClipStatus::Rendering;
    QCOMPARE(clipRow(clip).status, QStringLiteral("rendering"));
    ClipInfo progressed = clip;
    progressed.renderReached = 2.0;
    // What was reached takes part in the comparison of two clips, so progress alone makes a record
    // differ from its earlier state.
    QVERIFY(progressed != clip);
    // 2.0 s of 8.0 s.
    QCOMPARE(clipRow(progressed).status, QStringLiteral("rendering 25%"));
    // Other statuses show as they are, whatever was reached.
    progressed.status = ClipStatus::Done;
    QCOMPARE(clipRow(progressed).status, QStringLiteral("done"));
}

void TestWatchCore::failureText_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QString>("reason");

    const QStringList seven{"1", "2", "3", "4", "5", "6", "7"};
    QTest::newRow("exit 1") << 1 << false << QStringList{"Unknown encoder 'x'"} << 5
                            << "FFmpeg ended with exit code 1\nUnknown encoder 'x'";
    // After a crash the number is no exit code of FFmpeg's own, so the 9 doesn't appear in the
    // text.
    QTest::newRow("crash") << 9 << true << QStringList{"frame=  10"} << 5 << "FFmpeg crashed\nframe=  10";
    // Of seven lines the last five, 3 to 7, are kept, in their order.
    QTest::newRow("last five") << 255 << false << seven << 5
                               << "FFmpeg ended with exit code 255\n3\n4\n5\n6\n7";
    QTest::newRow("blank lines left out")
        << 1 << false << QStringList{"a", "", "  ", "b  "} << 5 << "FFmpeg ended with exit code 1\na\nb";
    QTest::newRow("no lines") << 1 << false << QStringList{} << 5 << "FFmpeg ended with exit code 1";
    // A limit of 0 leaves the first line alone, with no line break after it.
    QTest::newRow("none wanted") << 1 << false << seven << 0 << "FFmpeg ended with exit code 1";
}

void TestWatchCore::failureText()
{
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QStringList, lastLines);
    QFETCH(int, maxLines);
    QFETCH(QString, reason);

    QCOMPARE(renderFailure(exitCode, crashed, lastLines, maxLines), reason);
}

// ---- Whether a copy is complete --------------------------------------------------------------

void TestWatchCore::packOnRealClips_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("25p, four tracks") << fixture(QStringLiteral("Interview 01.MXF"));
    QTest::newRow("interlaced") << fixture(QStringLiteral("interlaced.mxf"));
    QTest::newRow("OP-Atom audio") << fixture(QStringLiteral("audio only.mxf"));
    // This clip is made by initTestCase(), which QtTest runs before it asks for the tables.
    QTest::newRow("29.97 drop frame") << m_media.filePath(QStringLiteral("Drop.mxf"));
}

void TestWatchCore::packOnRealClips()
{
    QFETCH(QString, path);

    // The check exists for a path and for a device already open. Both are asked about the same
    // clip, as the watcher goes through the path and the made-up packs through the device.
    QVERIFY(endsInRandomIndexPack(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(endsInRandomIndexPack(file));
}

void TestWatchCore::packCutShort()
{
    // A copy in progress holds the clip's first bytes: whatever point it has
    // reached, only the last byte completes the pack.
    QFile source(fixture(QStringLiteral("Interview 01.MXF")));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    QVERIFY(whole.size() > 1000);
    // 20 bytes is the smallest pack, a key of 16 and a length of 4, so the cuts around it test a
    // file too short to hold one, and one just long enough.
    QList<int> cuts{0, 1, 19, 20, 21, 4096, whole.size() / 3, whole.size() / 2};
    // Each of the last 256 positions is tried, so the cuts pass through the end of the file byte
    // by byte, including its last 4 bytes, where the length would be read from the wrong place.
    for (int back = 1; back <= 256; ++back)
        cuts.append(whole.size() - back);
    for (const int cut : cuts) {
        QByteArray part = whole.left(cut);
        QBuffer buffer(&part);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY2(!endsInRandomIndexPack(buffer), qPrintable(QString::number(cut)));
    }
    // QBuffer needs an array it may change, and `whole` is const, so it gets a copy.
    QByteArray all = whole;
    QBuffer buffer(&all);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(endsInRandomIndexPack(buffer));

    // The same on the disk, as the watcher reads it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("copy.mxf"));
    for (const int cut : {whole.size() / 2, whole.size() - 45, whole.size() - 1}) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(whole.left(cut)), qint64(cut));
        file.close();
        QVERIFY2(!endsInRandomIndexPack(copy), qPrintable(QString::number(cut)));
    }
    QVERIFY(!endsInRandomIndexPack(dir.filePath(QStringLiteral("missing.mxf"))));
    // A folder counts like a missing file: the answer is no, not an error.
    QVERIFY(!endsInRandomIndexPack(dir.path()));
    // A FIFO named like a clip has no writer: opening it would never return.
    const QString fifo = dir.filePath(QStringLiteral("fifo.mxf"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!endsInRandomIndexPack(fifo));
    WatchScanRequest request;
    request.sizesOf = QStringList{fifo};
    const WatchScan scan = scanWatchFolders(request);
    // The look treats the FIFO like a folder: it isn't a regular file, so it has no size and is
    // not opened.
    QCOMPARE(scan.sizes.value(fifo), qint64(-1));
    QCOMPARE(scan.endsInPack.value(fifo), false);
}

void TestWatchCore::packMadeUp_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ends");

    const QByteArray key = randomIndexPackKey;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("19 bytes") << QByteArray(15, '\0') + bigEndian(19) << false;
    // The length counts the whole pack, itself and the key included: 16 + 4 = 20, the smallest
    // value that is accepted.
    QTest::newRow("key and length, 20 bytes") << key + bigEndian(20) << true;
    // 16 + 25 + 4 = 45, so counting 45 bytes back from the end leads to the key, past the 100
    // bytes in front that don't matter.
    QTest::newRow("key, entries and length")
        << QByteArray(100, 'x') + key + QByteArray(25, '\1') + bigEndian(45) << true;
    // The bytes come to 16 + 80 + 4 = 100, so a length of 101 would begin one byte before the
    // start.
    QTest::newRow("length before the start") << key + QByteArray(80, 'x') + bigEndian(101) << false;
    // All 32 bits are set. Read as a signed number this would be -1, so the length has to be taken
    // as unsigned before it is compared with the size.
    QTest::newRow("largest length") << key + QByteArray(80, 'x') + bigEndian(0xFFFFFFFFu) << false;
    QTest::newRow("length below 20") << QByteArray(20, 'x') + key + bigEndian(16) << false;
    QTest::newRow("length 0") << QByteArray(40, 'x') + bigEndian(0) << false;
    QByteArray otherKey = key;
    // Changes the last of the key's 16 bytes in a copy, so the key has to match to its end.
    otherKey[15] = '\x01';
    QTest::newRow("another key") << otherKey + bigEndian(20) << false;
    // Of these 21 bytes the last 20 begin at the second one, while the key begins at the first.
    QTest::newRow("key a byte off") << key + QByteArray(1, 'x') + bigEndian(20) << false;
}

void TestWatchCore::packMadeUp()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ends);

    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(endsInRandomIndexPack(buffer), ends);
    // A device that isn't open can't be read.
    QBuffer closed(&bytes);
    QVERIFY(!endsInRandomIndexPack(closed));
}

void TestWatchCore::copyStates_data()
{
    // Looks as "ms:size" (":pack" when the file ends in one), then the state
    // at `at` and whether the size changed at the last look.
    QTest::addColumn<QString>("looks");
    QTest::addColumn<qint64>("completeQuietMs");
    QTest::addColumn<qint64>("stalledQuietMs");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("changedLately");

    const qint64 complete = CopyLimits{}.completeQuietMs;
    const qint64 stalled = CopyLimits{}.stalledQuietMs;
    // The rows below are written for these defaults, with times such as 30999 and 31000 on either
    // side of the limit, so a changed default shows here first.
    QCOMPARE(complete, qint64(30000));
    QCOMPARE(stalled, qint64(600000));
    QTest::newRow("no look yet") << "" << complete << stalled << qint64(0) << "Growing" << true;
    QTest::newRow("one look") << "0:100" << complete << stalled << qint64(1000) << "Growing" << true;
    QTest::newRow("growing") << "0:100 1000:200 2000:300" << complete << stalled << qint64(2000) << "Growing"
                             << true;
    // The size last changed at 1000, so at 30999 it has been quiet for 29999 ms, one too few. The
    // look at 2000 found no change, hence the false.
    QTest::newRow("paused a while") << "0:100 1000:200 2000:200" << complete << stalled << qint64(30999)
                                    << "Growing" << false;
    QTest::newRow("complete by pack")
        << "0:100 1000:200:pack" << complete << stalled << qint64(1000) << "Complete" << true;
    QTest::newRow("pack at the first look")
        << "0:200:pack" << complete << stalled << qint64(0) << "Complete" << true;
    // A pack seen earlier counts no longer once the file has grown past it; the latest look
    // decides.
    QTest::newRow("pack gone as it grew")
        << "0:200:pack 1000:300" << complete << stalled << qint64(1000) << "Growing" << true;
    QTest::newRow("complete by quiet time")
        << "0:100 1000:200 2000:200" << complete << stalled << qint64(31000) << "Complete" << false;
    QTest::newRow("quiet from the first look")
        << "0:200 5000:200" << complete << stalled << qint64(30000) << "Complete" << false;
    // The quiet time is past both limits here. The complete one is the lower and was reached
    // first, so the copy doesn't turn from complete to stalled.
    QTest::newRow("complete stays") << "0:200 5000:200" << complete << stalled << qint64(stalled + 1)
                                    << "Complete" << false;
    QTest::newRow("grew again") << "0:100 1000:200 40000:300" << complete << stalled << qint64(41000)
                                << "Growing" << true;
    // The stalled limit of 5000 is below the complete one of 30000. Counted from the change at
    // 1000 it is reached at 6000, and the next row asks one millisecond earlier.
    QTest::newRow("stalled, lower limit")
        << "0:100 1000:200 2000:200" << complete << qint64(5000) << qint64(6000) << "Stalled" << false;
    QTest::newRow("not yet stalled") << "0:100 1000:200 2000:200" << complete << qint64(5000) << qint64(5999)
                                     << "Growing" << false;
    // 59000 ms of quiet are past both limits, and the lower one decides again, so waiting longer
    // doesn't make a stalled copy complete.
    QTest::newRow("stalled stays") << "0:100 1000:200 2000:200" << complete << qint64(5000)
                                   << qint64(complete * 2) << "Stalled" << false;
    QTest::newRow("pack beats stalled")
        << "0:100 1000:200:pack" << complete << qint64(5000) << qint64(60000) << "Complete" << true;
    QTest::newRow("shrank") << "0:300 1000:100" << complete << stalled << qint64(1000) << "Growing" << true;
    // A size of -1 after 100 is a change like any other and starts the quiet time anew.
    QTest::newRow("size unreadable") << "0:100 1000:-1" << complete << stalled << qint64(1000) << "Growing"
                                     << true;
}

void TestWatchCore::copyStates()
{
    QFETCH(QString, looks);
    QFETCH(qint64, completeQuietMs);
    QFETCH(qint64, stalledQuietMs);
    QFETCH(qint64, at);
    QFETCH(QString, state);
    QFETCH(bool, changedLately);

    CopyWatch watch;
    QCOMPARE(watch.size(), qint64(-1));
    qint64 lastSize = -1;
    for (const QString &look : looks.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = look.split(QLatin1Char(':'));
        lastSize = parts.at(1).toLongLong();
        // This form takes the size and the pack alone; a third part in the entry can be nothing
        // but the pack.
        watch.observe(lastSize, parts.size() > 2, parts.at(0).toLongLong());
    }
    CopyLimits limits;
    limits.completeQuietMs = completeQuietMs;
    limits.stalledQuietMs = stalledQuietMs;
    // Turns the state into the table's words, so that a failure shows names and not numbers.
    const auto name = [](CopyState copy) {
        switch (copy) {
        case CopyState::Growing:
            return QStringLiteral("Growing");
        case CopyState::Complete:
            return QStringLiteral("Complete");
        case CopyState::Stalled:
            return QStringLiteral("Stalled");
        }
        return QString();
    };
    QCOMPARE(name(watch.state(at, limits)), state);
    QCOMPARE(watch.changedLately(), changedLately);
    QCOMPARE(watch.size(), lastSize);
}

// ---- Checking a rendered output --------------------------------------------------------------

void TestWatchCore::copyChanges_data()
{
    // Looks as "ms:size:modified" (":pack" when the file ends in one,
    // ":other" when another file stands under the name), the wall clock's
    // time at the first look, then the state at `at`, whether the file changed
    // at the last look, and whether it is being filled in place.
    QTest::addColumn<QString>("looks");
    QTest::addColumn<qint64>("wallAtFirst");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("changedLately");
    QTest::addColumn<bool>("filling");

    const qint64 hour = 3600 * 1000;
    // clang-format off
    QTest::newRow("quiet for an hour before the first look") << "0:200:1000 1000:200:1000" << 1000 + hour << qint64(1000) << "Complete" << false << false;
    // The file was 3000 - 1000 = 2000 ms old at the first look. With the 1000 ms watched since,
    // that is 3000 ms of quiet, far from 30000.
    QTest::newRow("modified just before the first look")     << "0:200:1000 1000:200:1000" << qint64(3000) << qint64(1000) << "Growing" << false << false;
    // The file seems modified 8000 ms in the future. That counts as no quiet before the look and
    // not as a negative one, so the copy is complete after 30000 ms of watching and not 8000 ms
    // later.
    QTest::newRow("a clock ahead of ours")                   << "0:200:9000 1000:200:9000" << qint64(1000) << qint64(30000) << "Complete" << false << false;
    QTest::newRow("quiet for an hour, then grows")           << "0:200:1000 1000:300:2000" << 1000 + hour << qint64(1000) << "Growing" << true << false;
    // The size stays at 200 while the time of change moves on, as when a copier reserves the full
    // size first. By size alone this file would seem quiet.
    QTest::newRow("full size first, filled in place")        << "0:200:1000 1000:200:2000 2000:200:3000" << qint64(1000) << qint64(2000) << "Growing" << true << true;
    // The last change was seen at 1000, so at 31000 the copy has been quiet for the full 30000 ms.
    // It is still known as one that was filled in place.
    QTest::newRow("filled, then quiet")                      << "0:200:1000 1000:200:2000 31000:200:2000" << qint64(1000) << qint64(31000) << "Complete" << false << true;
    QTest::newRow("filled, its pack written last")           << "0:200:1000 1000:200:2000:pack" << qint64(1000) << qint64(1000) << "Complete" << true << true;
    // Growth shows that the size at the first look was not the final one, so the copy no longer
    // counts as filled in place.
    QTest::newRow("grew after filling")                      << "0:200:1000 1000:200:2000 2000:300:3000" << qint64(1000) << qint64(2000) << "Growing" << true << false;
    // Size and time are the same, but the inode is another. The hour of quiet belonged to the file
    // before and doesn't count for this one.
    QTest::newRow("another file of the same size")           << "0:200:1000 1000:200:1000:other" << 1000 + hour << qint64(1000) << "Growing" << true << false;
    // clang-format on
}

void TestWatchCore::copyChanges()
{
    QFETCH(QString, looks);
    QFETCH(qint64, wallAtFirst);
    QFETCH(qint64, at);
    QFETCH(QString, state);
    QFETCH(bool, changedLately);
    QFETCH(bool, filling);

    CopyWatch watch;
    bool first = true;
    for (const QString &entry : looks.split(QLatin1Char(' '))) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        FileLook look;
        look.size = parts.at(1).toLongLong();
        look.modifiedMs = parts.at(2).toLongLong();
        look.endsInPack = parts.contains(QStringLiteral("pack"));
        // Device and inode together identify a file, whatever its name. The device stays the same,
        // and the inode changes from 7 to 8 for an entry marked "other".
        look.device = 1;
        look.inode = parts.contains(QStringLiteral("other")) ? 8 : 7;
        watch.observe(look, parts.at(0).toLongLong(), first ? quietBeforeLook(look, wallAtFirst) : 0);
        first = false;
    }
    const CopyState copy = watch.state(at, CopyLimits{});
    const QString name = copy == CopyState::Complete ? QStringLiteral("Complete")
        : copy == CopyState::Stalled                 ? QStringLiteral("Stalled")
                                                     : QStringLiteral("Growing");
    QCOMPARE(name, state);
    QCOMPARE(watch.changedLately(), changedLately);
    QCOMPARE(watch.fillingInPlace(), filling);
}

void TestWatchCore::outputCheck_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("source"); // "25" or "drop"
    QTest::addColumn<QString>("tc"); // expected; empty: the clip's own
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("reelRequired");
    QTest::addColumn<QStringList>("mismatches");

    QTest::newRow("whole mov") << "whole.mov"
                               << "25"
                               << "" << 2 << true << QStringList{};
    QTest::newRow("whole mp4, no reel needed") << "whole.mp4"
                                               << "25"
                                               << "" << 2 << false << QStringList{};
    // The MP4 carries no reel name, although one was given to FFmpeg. That is a fault only where
    // the reel name is required, as the row above shows with the same file.
    QTest::newRow("mp4 with a reel required")
        << "whole.mp4"
        << "25"
        << "" << 2 << true << QStringList{"the output carries no reel name (expected Clip)"};
    QTest::newRow("short") << "short.mov"
                           << "25"
                           << "" << 2 << true
                           << QStringList{"the output holds 1.0 s of video of the source's 2.0 s"};
    // The same whole file, expected one frame later: a timecode off by a single frame is reported.
    QTest::newRow("wrong timecode") << "whole.mov"
                                    << "25"
                                    << "10:00:00:01" << 2 << true
                                    << QStringList{"the output starts at 10:00:00:00, not at 10:00:00:01"};
    QTest::newRow("semicolon at 25") << "semicolon.mov"
                                     << "25"
                                     << "10:00:00;00" << 2 << true
                                     << QStringList{
                                            "the output carries no start timecode (expected 10:00:00;00)",
                                            // the reel name rides on the timecode track, which is missing
                                            "the output carries no reel name (expected Clip)"};
    QTest::newRow("mono for stereo") << "mono.mov"
                                     << "25"
                                     << "" << 2 << true
                                     << QStringList{"the output has 1 audio channels, not 2"};
    QTest::newRow("audio unwanted") << "whole.mov"
                                    << "25"
                                    << "" << 0 << true
                                    << QStringList{"the output has 2 audio channels, not 0"};
    QTest::newRow("other reel") << "otherreel.mov"
                                << "25"
                                << "" << 2 << true
                                << QStringList{"the output's reel name is Other, not Clip"};
    QTest::newRow("other reel, not required") << "otherreel.mov"
                                              << "25"
                                              << "" << 2 << false << QStringList{};
    // Without a video stream the other checks have nothing to go by, so this is the one thing
    // reported.
    QTest::newRow("no video") << "novideo.mov"
                              << "25"
                              << "" << 2 << true << QStringList{"the output holds no video stream"};
    QTest::newRow("29.97d, 90 frames") << "drop.mov"
                                       << "drop"
                                       << "" << 0 << true << QStringList{};
    QTest::newRow("mxf, timecode in the format's tags") << "whole.mxf"
                                                        << "25"
                                                        << "" << 1 << false << QStringList{};
    QTest::newRow("mxf, wrong timecode")
        << "whole.mxf"
        << "25"
        << "10:00:00:01" << 1 << false << QStringList{"the output starts at 10:00:00:00, not at 10:00:00:01"};
    // The length comes from the number of frames and the expected frame rate: 90 frames at 25 a
    // second are 3.6 s, although this file plays for about 3 s. The order of the two texts is that
    // of the checks and is compared too.
    QTest::newRow("drop frame for the 25p clip")
        << "drop.mov"
        << "25"
        << "" << 0 << false
        << QStringList{"the output holds 3.6 s of video of the source's 2.0 s",
               "the output starts at 01:00:00;00, not at 10:00:00:00"};
}

void TestWatchCore::outputCheck()
{
    QFETCH(QString, output);
    QFETCH(QString, source);
    QFETCH(QString, tc);
    QFETCH(int, channels);
    QFETCH(bool, reelRequired);
    QFETCH(QStringList, mismatches);

    const ClipInfo &clip = source == QLatin1String("drop") ? m_clipDrop : m_clip25;
    // Both are optional and are read without a further check below, so a clip whose analysis found
    // none has to stop the test here.
    QVERIFY(clip.fps && clip.tc);
    OutputExpectation expected;
    expected.length = clip.length;
    expected.fps = *clip.fps;
    expected.tc = tc.isEmpty() ? *clip.tc : tc;
    expected.channels = channels;
    // The clip's base name is the reel name expected, "Clip" or "Drop", as makeRenders() gave it
    // to the renders.
    expected.reelName = clip.basename;
    expected.reelNameRequired = reelRequired;

    const std::optional<OrderedJson> answer = probe(m_media.filePath(output));
    QVERIFY(answer);
    const OutputCheck check = checkRenderedOutput(expected, *answer);
    QCOMPARE(check.mismatches, mismatches);
    QCOMPARE(check.ok(), mismatches.isEmpty());
}

// The output coded interlaced shows the source's field first: FFmpeg's
// ProRes, given interlaced frames without being told, wrote "tb" for "tt".
void TestWatchCore::outputFieldOrder_data()
{
    QTest::addColumn<QString>("expected"); // the source's, as the render coded it; "" not checked
    QTest::addColumn<QString>("found"); // the output's field_order; "<none>" when FFprobe gives none
    QTest::addColumn<QString>("mismatch");

    // clang-format off
    QTest::newRow("tt kept")                 << "tt" << "tt"          << "";
    QTest::newRow("bb kept")                 << "bb" << "bb"          << "";
    // In FFprobe's terms bt is coded bottom field first and shown top field first, so a tt output
    // keeps what the viewer sees. Just the order of showing is compared.
    QTest::newRow("bt shows top first too")  << "bt" << "tt"          << "";
    QTest::newRow("tt coded as tb")          << "tt" << "tb"          << "the output's field order is tb, the source's tt";
    QTest::newRow("tt coded progressive")    << "tt" << "progressive" << "the output's field order is progressive, the source's tt";
    QTest::newRow("bb coded tt")             << "bb" << "tt"          << "the output's field order is tt, the source's bb";
    // A missing field order is reported as unknown and not passed over, since nothing shows that
    // the fields are right.
    QTest::newRow("no field order")          << "tt" << "<none>"      << "the output's field order is unknown, the source's tt";
    QTest::newRow("not coded interlaced")    << ""   << "progressive" << "";
    // clang-format on
}

void TestWatchCore::outputFieldOrder()
{
    QFETCH(QString, expected);
    QFETCH(QString, found);
    QFETCH(QString, mismatch);

    // A minimal answer that passes the other checks: 25 frames at 25 a second make the expected 1
    // s, and the timecode agrees. So a mismatch can come from the field order alone.
    OrderedJson video
        = {{"codec_type", "video"}, {"nb_frames", "25"}, {"tags", {{"timecode", "10:00:00:00"}}}};
    if (found != QLatin1String("<none>"))
        video["field_order"] = found.toStdString();
    const OrderedJson answer = {{"streams", OrderedJson::array({video})}, {"format", OrderedJson::object()}};
    OutputExpectation expectation;
    expectation.length = 1;
    expectation.fps = QStringLiteral("25");
    expectation.tc = QStringLiteral("10:00:00:00");
    expectation.fieldOrder = expected;
    QCOMPARE(checkRenderedOutput(expectation, answer).mismatches,
        mismatch.isEmpty() ? QStringList() : QStringList{mismatch});
}

void TestWatchCore::reelNameExtension_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("carries");

    QTest::newRow("mov") << ".mov" << true;
    QTest::newRow("MOV") << ".MOV" << true;
    QTest::newRow("mp4") << ".mp4" << false;
    // The extension is compared with its dot, in small or capital letters; the bare letters don't
    // count as one.
    QTest::newRow("mov without its dot") << "mov" << false;
    QTest::newRow("none") << "" << false;
}

void TestWatchCore::reelNameExtension()
{
    QFETCH(QString, extension);
    QFETCH(bool, carries);

    QCOMPARE(extensionCarriesReelName(extension), carries);
}

// The feeder opens and reads the clip on a thread of its own: a file that
// never delivers (a FIFO nobody writes, standing for a read held by a share
// that hangs) holds that thread, and the event loop runs on.
void TestWatchCore::feederLeavesTheEventLoopRunning()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("hung.mxf"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A real process stands where FFmpeg would take the clip on its standard input. Its output
    // goes to the null device, so it doesn't gather in the QProcess.
    QProcess taker;
    taker.setStandardOutputFile(QProcess::nullDevice());
    taker.start(QStringLiteral("cat"), {});
    QVERIFY(taker.waitForStarted());

    // Declared after the process and the folder it uses, so it is destroyed before them.
    ClipFeeder feeder(taker, fifo, CopyLimits{});
    QSignalSpy ended(&feeder, &ClipFeeder::ended);
    feeder.start();
    // Due after the feeder's first read has begun (from a zero timer).
    bool ticked = false;
    QTimer::singleShot(ClipFeeder::pollIntervalMs, this, [&ticked] { ticked = true; });
    // Waits in a running event loop. Had the feeder opened the FIFO on this thread, the loop would
    // stand still and the timer would not fire.
    QTRY_VERIFY(ticked);
    QVERIFY(ended.isEmpty());
    QVERIFY(feeder.running());

    feeder.stop();
    // A writer that comes and goes lets the held open return, and its thread go.
    QFile writer(fifo);
    // Opening a FIFO for writing waits for a reader, which is the feeder's thread, still held in
    // its own open. The two release each other, and the close that follows gives that thread the
    // end of the data.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.close();
    // cat ends when its input does, so without this the wait below would run into its time limit.
    taker.closeWriteChannel();
    QVERIFY(taker.waitForFinished());
    // After stop() the feeder reports no end, even though its read has returned in the meantime.
    QVERIFY(ended.isEmpty());
}

// Runs the tests with a QCoreApplication: the processes, timers and signals used here need its
// event loop, while no window or display is required.
QTEST_GUILESS_MAIN(TestWatchCore)
#include "tst_watchcore.moc"
