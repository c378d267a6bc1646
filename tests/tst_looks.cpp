// Looks: a deliverable's look and the camera rules in the set file, the
// rules choosing per clip, the cube baked with OpenColorIO, and with the real
// FFmpeg on clips of two frames: an identity cube as exact as no look, a
// channel rotation and a 33-point .3dl applied right, every camera transform
// within OpenColorIO's own processing, the logo's colour kept, and a LUT that
// can't be read refused.
#include <cmath>

#include <OpenColorIO/OpenColorIO.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "probedclip.h"
#include "render/deliverablecommand.h"
#include "render/deliverables.h"
#include "render/looks.h"
#include "render/lutbake.h"
#include "render/outputnames.h"

namespace OCIO = OCIO_NAMESPACE;

Q_DECLARE_METATYPE(ClipInfo)
Q_DECLARE_METATYPE(CameraRules)

namespace {

const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

// An exit code of -1 stands for a process that crashed, so a caller's comparison with 0 takes it
// for a failure like an ordinary error exit.
struct Run
{
    int exitCode = -1;
    QByteArray output{};
    QByteArray errors{};
};

// Blocks for up to five minutes (300000 ms). QProcess goes on reading both channels while it
// waits, so a child that writes a whole raw frame to its standard output doesn't stall on a full
// pipe.
Run run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(300000);
    Run result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

// The probe is run by the real ffprobe, so a test sees the tags and the size the file truly
// carries, not those it asked FFmpeg for.
ClipInfo probed(const QString &path)
{
    return probedClip(ffprobe, path);
}

// A clip of two frames of `source` (a lavfi graph) in `pixelFormat`, lossless,
// tagged BT.709 or left untagged.
// An RGB source is made YUV with `matrix` (given), so that its colours lie
// within RGB's gamut for the matrix the look reads it with.
ClipInfo makeClip(const QString &path, const QString &source, const QString &pixelFormat, bool tagged,
    const QString &matrix = QString())
{
    // With a matrix given, the source goes through planar RGB and is made limited-range YUV with
    // that matrix. The trailing comma joins this part to the "format=" filter added below; without
    // a matrix the chain is that one filter.
    const QString convert = matrix.isEmpty()
        ? QString()
        : QStringLiteral("format=gbrp,scale=out_color_matrix=%1:out_range=tv,").arg(matrix);
    // FFV1 is lossless, so the samples read back later are those the filter chain made, and a
    // difference of one code can still be held against the look.
    QStringList args{"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "2",
        "-vf", convert + "format=" + pixelFormat, "-c:v", "ffv1", "-timecode", "01:00:00:00"};
    // The tags describe the samples and don't convert them. Left out, the clip probes with an
    // empty colour space, and the look has to pick a matrix by the picture's size.
    if (tagged)
        args << "-colorspace"
             << "bt709"
             << "-color_primaries"
             << "bt709"
             << "-color_trc"
             << "bt709"
             << "-color_range"
             << "tv";
    args << "-y" << path;
    // A failed encode is printed and not returned: the probe below still runs, and the tests learn
    // of the failure by checking the clip's "processed" flag, with its "failure" text as the
    // message.
    const Run made = run(ffmpeg, args);
    if (made.exitCode != 0)
        qWarning() << made.errors;
    return probed(path);
}

// A review output with neither look, scale nor logo; tests add what they need. Its codec is
// lossless for the same reason as the source clips': what differs between two renders comes from
// the filters and not from the encoder.
DeliverableOutput reviewOutput(const QString &path, const QString &pixelFormat)
{
    DeliverableOutput output;
    output.id = QStringLiteral("review");
    output.kind = DeliverableKind::Review;
    output.presetName = QStringLiteral("Lossless");
    output.preset = {{"-c:v", "ffv1", "-pix_fmt", pixelFormat}, {"-c:a", "pcm_s16le"}, ".mkv"};
    output.outputPath = path;
    return output;
}

// The first frame of `path` as raw planes of `pixelFormat`, after `filter`.
QByteArray frameOf(const QString &path, const QString &pixelFormat, const QString &filter = QString())
{
    // The last argument, "-", sends the raw planes to standard output, one after the other and
    // without a header. A failed run gives few or no bytes and no message, which shows up later as
    // a wrong size.
    QStringList args{"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1"};
    if (!filter.isEmpty())
        args << "-vf" << filter;
    args << "-f"
         << "rawvideo"
         << "-pix_fmt" << pixelFormat << "-";
    return run(ffmpeg, args).output;
}

// Samples of a raw frame, 16- or 8-bit.
std::vector<double> samples(const QByteArray &bytes, bool sixteen)
{
    // The flag tells how samples are stored, not their depth: a 10-bit format keeps values of 0 to
    // 1023 in 16-bit words, so it is read as sixteen. The words are taken in the machine's own
    // byte order, which must be little-endian for the "le" formats used here. Planes stay in the
    // order of the frame.
    std::vector<double> values;
    if (sixteen) {
        const auto *data = reinterpret_cast<const quint16 *>(bytes.constData());
        values.assign(data, data + bytes.size() / 2);
    } else {
        const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
        values.assign(data, data + bytes.size());
    }
    return values;
}

double maxDifference(const std::vector<double> &a, const std::vector<double> &b)
{
    // Frames of unequal size, or two empty ones from failed renders, count as hugely different.
    // Without this an empty pair would give 0 and pass every tolerance in the tests.
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Renders `output` of `clip` and gives its first frame's planes.
QByteArray render(const ClipInfo &clip, DeliverableOutput output, const QString &workFolder,
    const QString &pixelFormat, RenderSettings settings = {})
{
    // The output is a copy, and the bake writes the cube's path into this vector, so the caller's
    // own output stays without one. The work folder serves twice: the cubes are written there, and
    // a look's relative LUT path is looked up there.
    std::vector<DeliverableOutput> outputs{output};
    // The bake has to come before the command is built, as the builder refuses an output that has
    // a look and no cube.
    const QString baked = bakeOutputLooks(outputs, workFolder, workFolder);
    if (!baked.isEmpty()) {
        qWarning() << baked;
        return {};
    }
    // A refusal, like a failed bake or a failed FFmpeg run, is printed and gives an empty frame.
    // Tests compare that frame or check it for emptiness, so the failure can't pass for a result.
    const RenderCommand command
        = buildDeliverablesCommand(clip, settings, QString(), outputs, InputForm::Path);
    if (!command.refusal.isEmpty()) {
        qWarning() << command.refusal;
        return {};
    }
    const Run rendered = run(ffmpeg, command.arguments);
    if (rendered.exitCode != 0) {
        // FFmpeg says last what stopped it, so the tail of its messages is kept.
        qWarning() << rendered.errors.right(2000);
        return {};
    }
    return frameOf(output.outputPath, pixelFormat);
}

// A .cube of 2 points per side giving out = f(in) on the corners.
QByteArray cubeFile(const std::function<std::array<int, 3>(int, int, int)> &corner)
{
    // In a .cube file red changes fastest and blue slowest, hence blue in the outer loop. For the
    // rotation (g, b, r), the second line is the corner r=1, g=0, b=0 and reads "0 0 1". Identity
    // and rotation are linear, so two points per side describe them exactly: interpolating between
    // the corners adds no error of its own.
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                const std::array<int, 3> out = corner(r, g, b);
                text += QByteArray::number(out[0]) + ' ' + QByteArray::number(out[1]) + ' '
                    + QByteArray::number(out[2]) + '\n';
            }
    return text;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // A short write counts as a failure. The file is closed as it goes out of scope, so its
    // content is on disk for the reader by the time the caller goes on.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The path may be absolute or relative; a relative one is resolved by the bake against the folder
// it is given. No colour decision list is set, and the look isn't put at the source.
Look fileLook(const QString &path)
{
    Look look;
    look.kind = LookKind::File;
    look.file = path;
    return look;
}

// The size matters to the tests: at 90 lines an untagged clip is read as BT.601, and the logo test
// works out its sample's offset from 160 by 90.
const QString bars = QStringLiteral("smptehdbars=size=160x90:rate=25");

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in "_data" fills the table
// for the slot of the same name, which then runs once per row; helpers therefore must not be
// private slots here.
class TestLooks : public QObject
{
    Q_OBJECT

private slots:
    void setFileLooks_data();
    void setFileLooks();
    void setFileRefusals_data();
    void setFileRefusals();
    void cameraRules_data();
    void cameraRules();
    void cameraRulesPlanPerClip();
    void chainWrittenOut();
    void identityCube_data();
    void identityCube();
    void channelRotation_data();
    void channelRotation();
    void threeDlOf33Points();
    void builtinTransforms_data();
    void builtinTransforms();
    void logoKeepsItsColour();
    void unreadableLutRefused_data();
    void unreadableLutRefused();
    void replacedLutBakesAnew();
};

// The tests' JSON names its presets "H264" and "Prores LT", and a set is read against this
// catalogue, so a preset used in a new row has to be added here first.
PresetCatalog catalog()
{
    PresetCatalog presets;
    presets[QStringLiteral("Prores LT")]
        = {RenderPreset{{"-c:v", "prores"}, {"-c:a", "pcm_s24le"}, ".mov"}, QString()};
    presets[QStringLiteral("H264")] = {RenderPreset{{"-c:v", "libx264"}, {"-c:a", "aac"}, ".mp4"}, QString()};
    return presets;
}

void TestLooks::setFileLooks_data()
{
    // Holds just the keys that differ; the test puts them into a review deliverable that already
    // has its id and kind. The look's kind travels as an int, so the column needs no metatype of
    // its own.
    QTest::addColumn<QByteArray>("deliverable");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("hasCdl");
    QTest::addColumn<bool>("atSource");
    // clang-format off
    QTest::newRow("no look")     << QByteArray(R"("preset": "H264")") << int(LookKind::None) << false << false;
    QTest::newRow("none")        << QByteArray(R"("preset": "H264", "lut": "none")") << int(LookKind::None) << false << false;
    QTest::newRow("file")        << QByteArray(R"("preset": "H264", "lut": {"file": "Show_v3.cube"})") << int(LookKind::File) << false << false;
    QTest::newRow("builtin")     << QByteArray(R"("preset": "H264", "lut": {"builtin": "SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1", "display": "Rec.709"})") << int(LookKind::Builtin) << false << false;
    QTest::newRow("file cdl")    << QByteArray(R"("preset": "H264", "lut": {"file": "a.3dl"}, "cdl": {"slope": [1.1, 1, 0.9], "offset": [0, 0.01, 0], "power": [1, 1, 1.2], "sat": 0.8}, "lutAt": "source")") << int(LookKind::File) << true << true;
    // A colour decision list without a LUT still makes a look: the kind stays None, so code that
    // asks whether there is anything to bake can't go by the kind alone.
    QTest::newRow("cdl alone")   << QByteArray(R"("preset": "H264", "cdl": {"sat": 0.5})") << int(LookKind::None) << true << false;
    // clang-format on
}

void TestLooks::setFileLooks()
{
    QFETCH(QByteArray, deliverable);
    QFETCH(int, kind);
    QFETCH(bool, hasCdl);
    QFETCH(bool, atSource);
    const QByteArray text = R"({"deliverables": [{"id": "review", "kind": "review", )" + deliverable + "}]}";
    const DeliverableSetReading reading
        = readDeliverableSet(QStringLiteral("Dailies"), OrderedJson::parse(text.toStdString()), catalog());
    QVERIFY2(reading.ok(), qPrintable(reading.refusal));
    // A reference into the reading, which has to stay alive as long as the look is used.
    const Look &look = reading.set->deliverables.front().look;
    QCOMPARE(int(look.kind), kind);
    QCOMPARE(look.cdl.has_value(), hasCdl);
    QCOMPARE(look.atSource, atSource);
    // Written and read again, the same set.
    const DeliverableSetReading again
        = readDeliverableSet(QStringLiteral("Dailies"), deliverableSetJson(*reading.set), catalog());
    QVERIFY2(again.ok(), qPrintable(again.refusal));
    QVERIFY(*again.set == *reading.set);
    // A set without a look must not gain a key by being written. The search covers the whole text,
    // so a stray "lutAt", which begins with the same letters, fails it too.
    if (kind == int(LookKind::None) && !hasCdl)
        QVERIFY(deliverableSetJson(*reading.set).dump().find("lut") == std::string::npos);
}

void TestLooks::setFileRefusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("refusal");
    // Wraps the row's keys in an otherwise valid deliverable, so the refusal can come from nothing
    // but those keys. The rows below that need an editorial deliverable or camera rules spell out
    // the whole set instead.
    const auto one = [](const char *keys) -> QByteArray {
        return QByteArray(R"({"deliverables": [{"id": "d", "preset": "H264", )") + keys + "}]}";
    };
    // clang-format off
    QTest::newRow("lut unknown")     << one(R"("lut": "rec709")") << "\"lut\" is \"rec709\"";
    QTest::newRow("lut both")        << one(R"("lut": {"file": "a.cube", "builtin": "x"})") << "neither or both";
    QTest::newRow("file empty")      << one(R"("lut": {"file": ""})") << "\"lut\" \"file\" is empty";
    QTest::newRow("builtin unknown") << one(R"("lut": {"builtin": "SONY_SLOG2"})") << "no camera transform known";
    QTest::newRow("display unknown") << one(R"("lut": {"builtin": "CANON_CLOG3-CGAMUT_to_ACES2065-1", "display": "P3"})") << "no display known";
    QTest::newRow("slope zero")      << one(R"("cdl": {"slope": [1, 0, 1]})") << "\"cdl\" \"slope\" holds a value not above 0";
    QTest::newRow("power short")     << one(R"("cdl": {"power": [1, 1]})") << "\"cdl\" \"power\" is not a list of three numbers";
    QTest::newRow("sat negative")    << one(R"("cdl": {"sat": -1})") << "\"cdl\" \"sat\" is below 0";
    QTest::newRow("cdl key")         << one(R"("cdl": {"gain": [1, 1, 1]})") << "unknown key \"gain\"";
    QTest::newRow("lutAt")           << one(R"("lutAt": "output")") << "\"lutAt\" is not \"source\"";
    QTest::newRow("camera no rules") << one(R"("lut": "camera")") << "\"lut\" is \"camera\" and the set has no \"cameraRules\"";
    QTest::newRow("editorial look")  << QByteArray(R"({"deliverables": [{"id": "e", "kind": "editorial", "preset": "Prores LT", "lut": {"file": "a.cube"}}]})") << "an editorial deliverable has no look";
    QTest::newRow("editorial cdl")   << QByteArray(R"({"deliverables": [{"id": "e", "kind": "editorial", "preset": "Prores LT", "cdl": {"sat": 0}}]})") << "an editorial deliverable has no look";
    // A rule is chosen by a single test, so "clip" together with "size" is refused rather than
    // read as both or either. Refusals count the rules from 1.
    QTest::newRow("rule two tests")  << QByteArray(R"({"deliverables": [{"id": "d", "preset": "H264", "lut": "camera"}], "cameraRules": {"rules": [{"clip": "A*", "size": "1920x1080", "lut": {"file": "a.cube"}}]}})") << "rule 1 has 2 tests";
    QTest::newRow("rule no lut")     << QByteArray(R"({"deliverables": [{"id": "d", "preset": "H264", "lut": "camera"}], "cameraRules": {"rules": [{"clip": "A*"}]}})") << "rule 1 has no \"lut\"";
    // A rule has to give a look. To leave clips ungraded is the business of "else", not of a rule
    // with "none".
    QTest::newRow("rule none")       << QByteArray(R"({"deliverables": [{"id": "d", "preset": "H264", "lut": "camera"}], "cameraRules": {"rules": [{"clip": "A*", "lut": "none"}]}})") << "rule 1 \"lut\" is \"none\"";
    QTest::newRow("rule size")       << QByteArray(R"({"deliverables": [{"id": "d", "preset": "H264", "lut": "camera"}], "cameraRules": {"rules": [{"size": "HD", "lut": {"file": "a.cube"}}]}})") << "\"size\" \"HD\" is not a picture size";
    QTest::newRow("rules else")      << QByteArray(R"({"deliverables": [{"id": "d", "preset": "H264", "lut": "camera"}], "cameraRules": {"rules": [], "else": "skip"}})") << "\"else\" is not \"none\" or \"fail\"";
    // clang-format on
}

void TestLooks::setFileRefusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, refusal);
    const DeliverableSetReading reading
        = readDeliverableSet(QStringLiteral("Dailies"), OrderedJson::parse(file.toStdString()), catalog());
    QVERIFY(!reading.ok());
    // The rows hold the telling part of the message, so the wording around it may change. The
    // start is checked apart: it has to name the set.
    QVERIFY2(reading.refusal.contains(refusal), qPrintable(reading.refusal));
    QVERIFY2(reading.refusal.startsWith(QStringLiteral("Deliverable set \"Dailies\": ")),
        qPrintable(reading.refusal));
}

void TestLooks::cameraRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<QString>("res");
    QTest::addColumn<bool>("failUnmatched");
    QTest::addColumn<QString>("look"); // the file of the rule chosen, or the refusal
    // clang-format off
    QTest::newRow("company")       << "/watch/DAY1/A001/A001C003.MXF" << "Sony" << "" << "3840x2160" << false << "sony.cube";
    // The rule is "sony*" and the clip says "SONY Corporation": the pattern is a wildcard, matched
    // without regard to case.
    QTest::newRow("company case")  << "/watch/x.mxf" << "SONY Corporation" << "" << "1920x1080" << false << "sony.cube";
    QTest::newRow("transfer")      << "/watch/x.mxf" << "" << "arib-std-b67" << "1920x1080" << false << "hlg.cube";
    QTest::newRow("folder")        << "/watch/DAY1/B_CAM/B001C001.mov" << "" << "" << "1920x1080" << false << "bcam.cube";
    QTest::newRow("clip name")     << "/watch/C0001.MXF" << "" << "" << "1920x1080" << false << "c.cube";
    QTest::newRow("size")          << "/watch/x.mxf" << "" << "" << "4096x2160" << false << "dci.cube";
    // This clip fits four of the five rules, by company, folder, name and size. The order in the
    // file decides, so the company rule, which stands first, gives its cube.
    QTest::newRow("first wins")    << "/watch/B_CAM/C0001.MXF" << "Sony" << "" << "4096x2160" << false << "sony.cube";
    // With "else" as "none", a clip no rule fits is no error: the match succeeds and its look is
    // of kind None. The next row has the same clip and differs in the flag, which turns the
    // outcome into a refusal naming the file without its folder.
    QTest::newRow("else none")     << "/watch/x.mxf" << "" << "" << "1920x1080" << false << "";
    QTest::newRow("else fail")     << "/watch/x.mxf" << "" << "" << "1920x1080" << true << "no look rule matched x.mxf";
    // clang-format on
}

void TestLooks::cameraRules()
{
    QFETCH(QString, path);
    QFETCH(QString, company);
    QFETCH(QString, transfer);
    QFETCH(QString, res);
    QFETCH(bool, failUnmatched);
    QFETCH(QString, look);
    const QByteArray rulesText = R"({"rules": [
        {"company": "sony*", "lut": {"file": "sony.cube"}},
        {"transfer": "arib-std-b67", "lut": {"file": "hlg.cube"}},
        {"folder": "B_CAM", "lut": {"file": "bcam.cube"}},
        {"clip": "C????.mxf", "lut": {"file": "c.cube"}},
        {"size": "4096x2160", "lut": {"file": "dci.cube"}}], "else": "none"})";
    CameraRulesReading reading = readCameraRules(OrderedJson::parse(rulesText.toStdString()));
    QVERIFY2(reading.ok(), qPrintable(reading.refusal));
    // The text above says "none"; the row's own choice replaces it here, before the round trip
    // below, so that both values of "else" are written and read again.
    reading.rules.failUnmatched = failUnmatched;
    QVERIFY(readCameraRules(cameraRulesJson(reading.rules)).rules == reading.rules);
    ClipInfo clip = createclip(path);
    clip.companyName = company;
    clip.colorTransfer = transfer;
    clip.res = res;
    const CameraMatch match = matchCameraRules(reading.rules, clip);
    // The column holds either a LUT's name or a refusal, told apart by how it starts. A refused
    // match has no look to check, so the test ends here.
    if (look.startsWith(QStringLiteral("no look"))) {
        QCOMPARE(match.refusal, look);
        return;
    }
    QVERIFY2(match.ok(), qPrintable(match.refusal));
    QCOMPARE(match.look.file, look);
    QCOMPARE(match.look.kind, look.isEmpty() ? LookKind::None : LookKind::File);
}

// A folder of two cameras: each clip's review output gets its camera's look;
// the editorial one none.
void TestLooks::cameraRulesPlanPerClip()
{
    const QByteArray text = R"({"deliverables": [
        {"id": "editorial", "kind": "editorial", "preset": "Prores LT", "folder": "{out}/EDIT"},
        {"id": "review", "kind": "review", "preset": "H264", "lut": "camera", "lutAt": "source"}],
        "cameraRules": {"rules": [
            {"company": "ARRI", "lut": {"builtin": "ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1"}},
            {"clip": "B*", "lut": {"file": "bcam.cube"}, "cdl": {"sat": 0.9}}], "else": "fail"}})";
    const DeliverableSetReading reading = readDeliverableSet(
        QStringLiteral("Two cameras"), OrderedJson::parse(text.toStdString()), catalog());
    QVERIFY2(reading.ok(), qPrintable(reading.refusal));
    NamingSettings naming;
    naming.outputFolder = QStringLiteral("/out");
    naming.watchFolder = QStringLiteral("/watch");
    // The clip is filled in by hand instead of probed, so no media is needed: planning works from
    // the clip's details alone. Company and file name are what the two rules test.
    const auto plan = [&](const QString &path, const QString &company) {
        ClipInfo clip = createclip(path);
        clip.processed = true;
        clip.res = QStringLiteral("1920x1080");
        clip.tc = QStringLiteral("01:00:00:00");
        clip.fps = QStringLiteral("25");
        clip.companyName = company;
        return planClipOutputs(*reading.set, clip, RenderSettings{}, catalog(), naming);
    };
    const ClipOutputsPlan arri = plan(QStringLiteral("/watch/A001C001.mxf"), QStringLiteral("ARRI"));
    QVERIFY2(arri.ok(), qPrintable(arri.refusal));
    // Outputs come in the order of the set, so 0 is the editorial one and 1 the review. The
    // editorial look must equal a default one, though the clip itself matches a rule.
    QCOMPARE(arri.outputs[0].look, Look{});
    QCOMPARE(arri.outputs[1].look.kind, LookKind::Builtin);
    QCOMPARE(arri.outputs[1].look.builtin, QStringLiteral("ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1"));
    // "lutAt" stands in the deliverable and not in the rule, so the rule's look has to take it
    // over when it is put on the output.
    QVERIFY(arri.outputs[1].look.atSource);
    // The rule names no display, so the name shown also proves that Rec.709 is taken when none is
    // given.
    QCOMPARE(arri.outputs[1].lookName, QStringLiteral("ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1 / Rec.709"));
    const ClipOutputsPlan bcam = plan(QStringLiteral("/watch/B001C001.mxf"), QString());
    QVERIFY2(bcam.ok(), qPrintable(bcam.refusal));
    QCOMPARE(bcam.outputs[1].look.file, QStringLiteral("bcam.cube"));
    // The rule's colour decision list goes with its LUT onto the output, and the shown name says
    // so.
    QCOMPARE(bcam.outputs[1].lookName, QStringLiteral("bcam.cube + CDL"));
    const ClipOutputsPlan other = plan(QStringLiteral("/watch/C001C001.mxf"), QString());
    // No company and a name that doesn't start with B: neither rule fits, and "else" is "fail".
    // The message is led by the id of the deliverable that wanted the look.
    QCOMPARE(other.refusal, QStringLiteral("review: no look rule matched C001C001.mxf"));
}

// The graph: the shared scale, the editorial output split off before the
// look, the cube's path escaped, the look's conversion written out.
void TestLooks::chainWrittenOut()
{
    ClipInfo clip = createclip(QStringLiteral("/media/watch/A001.mxf"));
    clip.processed = true;
    clip.res = QStringLiteral("3840x2160");
    clip.tc = QStringLiteral("10:00:00:00");
    clip.fps = QStringLiteral("25");
    clip.fieldorder = QStringLiteral("progressive");
    clip.tracklist = {{QStringLiteral("0:0"), 0}};
    DeliverableOutput editorial = reviewOutput(QStringLiteral("/out/e.mkv"), QStringLiteral("yuv422p10le"));
    editorial.id = QStringLiteral("editorial");
    editorial.kind = DeliverableKind::Editorial;
    editorial.audio = AudioChoice::Source;
    editorial.scaleWidth = 1920;
    editorial.scaleHeight = 1080;
    DeliverableOutput review = reviewOutput(QStringLiteral("/out/r.mkv"), QStringLiteral("yuv422p10le"));
    review.scaleWidth = 1920;
    review.scaleHeight = 1080;
    review.look = fileLook(QStringLiteral("Show.cube"));
    // The path holds a colon, a semicolon and a quote, which mean something in a filter graph, so
    // a missing escape would change the expected text. Nothing is baked or opened: the test goes
    // no further than the command's arguments.
    review.lookCube = QStringLiteral("/out/.reelwright/look-1:2;x'.cube");
    // A copy with the same look, cube and size but its own id and path, so the builder can grade
    // once and split the result for both.
    DeliverableOutput second = review;
    second.id = QStringLiteral("second");
    second.outputPath = QStringLiteral("/out/s.mkv");
    RenderSettings settings;
    settings.patchlist = QStringList();
    const RenderCommand command
        = buildDeliverablesCommand(clip, settings, QString(), {editorial, review, second}, InputForm::Path);
    QVERIFY2(command.refusal.isEmpty(), qPrintable(command.refusal));
    const int at = command.arguments.indexOf(QStringLiteral("-filter_complex"));
    QVERIFY(at > 0);
    // The three outputs share a size, so the picture is scaled once and then split in two. The
    // branch look0_0 goes ungraded to the editorial output. The branch look0_1 is made 16-bit RGB,
    // passed through the cube, made YUV again and split for the two review outputs.
    QCOMPARE(command.arguments.at(at + 1),
        QStringLiteral("[0:0]scale=1920:1080,split=2[look0_0][look0_1];"
                       "[look0_1]scale=in_color_matrix=bt709:in_range=tv,format=gbrp16le,"
                       "lut3d=file=")
            + filterGraphValue(review.lookCube)
            + QStringLiteral(
                ":interp=tetrahedral,scale=out_color_matrix=bt709:out_range=tv,split=2[picture0_1_0]"
                "[picture0_1_1]"));

    // Every output of the size grading through the one look: the scale is
    // the look's first conversion.
    const RenderCommand folded
        = buildDeliverablesCommand(clip, settings, QString(), {review, second}, InputForm::Path);
    QVERIFY2(folded.refusal.isEmpty(), qPrintable(folded.refusal));
    // With no ungraded output to serve, nothing has to be split off between scaling and look. One
    // scale filter does both the resizing and the reading of the matrix, and the picture is
    // resampled once.
    QCOMPARE(folded.arguments.at(folded.arguments.indexOf(QStringLiteral("-filter_complex")) + 1),
        QStringLiteral("[0:0]scale=1920:1080:in_color_matrix=bt709:in_range=tv,format=gbrp16le,lut3d=file=")
            + filterGraphValue(review.lookCube)
            + QStringLiteral(
                ":interp=tetrahedral,scale=out_color_matrix=bt709:out_range=tv,split=2[picture0_0]"
                "[picture0_1]"));

    // No cube baked: refused, never rendered without its look.
    review.lookCube.clear();
    const RenderCommand unbaked
        = buildDeliverablesCommand(clip, settings, QString(), {review}, InputForm::Path);
    QCOMPARE(unbaked.refusal,
        QStringLiteral("The deliverable \"review\" has the look \"Show.cube\" and no cube baked for it"));
}

void TestLooks::identityCube_data()
{
    // The rows pair depth with tagging, so that a tagged clip is read by its tag and an untagged
    // one by its height. The source is made with the matrix the look is expected to pick.
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<bool>("tagged");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("matrix"); // the one the look must read an untagged clip with
    // Untagged, 720 lines are read as BT.709 and 144 as BT.601; narrow, to be cheap.
    QTest::newRow("10-bit tagged") << "yuv444p10le" << true << "160x90"
                                   << "bt709";
    QTest::newRow("10-bit untagged HD") << "yuv444p10le" << false << "96x720"
                                        << "bt709";
    QTest::newRow("8-bit tagged") << "yuv444p" << true << "160x90"
                                  << "bt709";
    QTest::newRow("8-bit untagged SD") << "yuv444p" << false << "176x144"
                                       << "bt601";
}

// An identity cube comes back within a code of no look, whatever the matrix.
void TestLooks::identityCube()
{
    QFETCH(QString, pixelFormat);
    QFETCH(bool, tagged);
    QFETCH(QString, size);
    QFETCH(QString, matrix);
    QTemporaryDir dir;
    const ClipInfo clip = makeClip(dir.filePath("src.mkv"),
        QStringLiteral("testsrc2=size=%1:rate=25").arg(size), pixelFormat, tagged, matrix);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    // Confirms that the untagged rows really are untagged. Had the encoder added a tag, the look
    // would follow it and the choice by size would go untested.
    QCOMPARE(clip.colorSpace, tagged ? QStringLiteral("bt709") : QString());
    // The reference goes through the same product chain and encoder without a look, not straight
    // from the source, so what remains between the two frames is the look's own doing.
    const QByteArray flat
        = render(clip, reviewOutput(dir.filePath("flat.mkv"), pixelFormat), dir.path(), pixelFormat);
    QVERIFY(writeFile(dir.filePath("identity.cube"), cubeFile([](int r, int g, int b) {
        return std::array<int, 3>{r, g, b};
    })));
    DeliverableOutput graded = reviewOutput(dir.filePath("graded.mkv"), pixelFormat);
    // A bare name: it is found because the render gives the bake this same folder to look in.
    graded.look = fileLook(QStringLiteral("identity.cube"));
    const QByteArray identity = render(clip, graded, dir.path(), pixelFormat);
    QVERIFY(!flat.isEmpty());
    const bool sixteen = pixelFormat.endsWith(QStringLiteral("le"));
    // One code is allowed for rounding, as the picture goes from YUV to 16-bit RGB, through the
    // cube and back to YUV.
    QVERIFY2(maxDifference(samples(flat, sixteen), samples(identity, sixteen)) <= 1,
        qPrintable(QString::number(maxDifference(samples(flat, sixteen), samples(identity, sixteen)))));
}

void TestLooks::channelRotation_data()
{
    // The scaled row goes through the folded conversion, where a single filter resizes and
    // converts; the other rows keep the source's size.
    QTest::addColumn<QString>("pixelFormat");
    QTest::addColumn<bool>("tagged");
    QTest::addColumn<QString>("scale"); // empty: the source's size
    QTest::newRow("10-bit tagged") << "yuv444p10le" << true << QString();
    QTest::newRow("8-bit untagged") << "yuv444p" << false << QString();
    // Scaled by the look's own first conversion.
    QTest::newRow("10-bit tagged, scaled down") << "yuv444p10le" << true << "80x45";
}

// out = (G, B, R) of the bars, within a code of FFmpeg rotating the planes
// itself.
void TestLooks::channelRotation()
{
    QFETCH(QString, pixelFormat);
    QFETCH(bool, tagged);
    QFETCH(QString, scale);
    QTemporaryDir dir;
    const ClipInfo clip = makeClip(dir.filePath("bars.mkv"), bars, pixelFormat, tagged);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    // Each corner's output is its own input moved on by one channel: pure red, (1, 0, 0), becomes
    // (0, 0, 1), pure blue. Reading the table with its axes in the wrong order would give another
    // result, which the identity cube might hide.
    QVERIFY(writeFile(dir.filePath("rotate.cube"), cubeFile([](int r, int g, int b) {
        return std::array<int, 3>{g, b, r};
    })));
    DeliverableOutput graded = reviewOutput(dir.filePath("graded.mkv"), pixelFormat);
    // An absolute path here, where the identity test uses a bare name, so both ways of giving a
    // LUT are rendered.
    graded.look = fileLook(dir.filePath("rotate.cube"));
    if (!scale.isEmpty()) {
        graded.scaleWidth = scale.section(QLatin1Char('x'), 0, 0).toInt();
        graded.scaleHeight = scale.section(QLatin1Char('x'), 1, 1).toInt();
    }
    const QByteArray rotated = render(clip, graded, dir.path(), pixelFormat);
    // gbrp's planes are G, B, R: out G = in B, out B = in R, out R = in G.
    // Untagged and SD-sized: BT.601.
    const QString matrix = tagged ? QStringLiteral("bt709") : QStringLiteral("bt601");
    // Scaled apart, before the conversion.
    const QString scaled
        = scale.isEmpty() ? QString() : QStringLiteral("scale=%1,").arg(scale).replace('x', ':');
    // The same rotation done without a LUT: shuffleplanes takes output planes 0, 1 and 2 from
    // input planes 1, 2 and 0. The matrix is filled in at both ends, as a mismatch between reading
    // and writing would shift the colours by itself.
    const QByteArray expected = frameOf(clip.fullpath, pixelFormat,
        scaled
            + QStringLiteral("scale=in_color_matrix=%1:in_range=tv,format=gbrp16le,shuffleplanes=1:2:0,"
                             "scale=out_color_matrix=%1:out_range=tv")
                  .arg(matrix));
    const bool sixteen = pixelFormat.endsWith(QStringLiteral("le"));
    const double most = maxDifference(samples(rotated, sixteen), samples(expected, sixteen));
    QVERIFY2(most <= 1, qPrintable(QString::number(most)));
}

// A 33-point .3dl (FFmpeg's reader would take it for 17 points) applied as
// the same rotation.
void TestLooks::threeDlOf33Points()
{
    QTemporaryDir dir;
    const ClipInfo clip = makeClip(dir.filePath("bars.mkv"), bars, QStringLiteral("yuv444p10le"), true);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    QByteArray text;
    // The first line lists the input points, and its 33 entries are what give the size of the
    // table. They run 0, 32, 64 and so on to 992; the last would be 1024 and is held to 1023, the
    // highest 10-bit code.
    QStringList shaper;
    for (int i = 0; i < 33; ++i)
        shaper.append(QString::number(std::min(1023, i * 32)));
    text += shaper.join(QLatin1Char(' ')).toLatin1() + '\n';
    // Blue changes fastest in a .3dl; 12-bit values.
    for (int r = 0; r < 33; ++r)
        for (int g = 0; g < 33; ++g)
            for (int b = 0; b < 33; ++b) {
                // Spreads the steps 0 to 32 over 0 to 4095: step 16 is 2047.5 and rounds to 2048,
                // step 32 is 4095. The line for (r, g, b) then holds g, b, r, the same rotation as
                // the small cube's.
                const auto code = [](int i) { return QByteArray::number(int(std::lround(i * 4095.0 / 32))); };
                text += code(g) + ' ' + code(b) + ' ' + code(r) + '\n';
            }
    QVERIFY(writeFile(dir.filePath("rotate33.3dl"), text));
    DeliverableOutput graded = reviewOutput(dir.filePath("graded.mkv"), QStringLiteral("yuv444p10le"));
    graded.look = fileLook(QStringLiteral("rotate33.3dl"));
    const QByteArray rotated = render(clip, graded, dir.path(), QStringLiteral("yuv444p10le"));
    const QByteArray expected = frameOf(clip.fullpath, QStringLiteral("yuv444p10le"),
        QStringLiteral("scale=in_color_matrix=bt709:in_range=tv,format=gbrp16le,shuffleplanes=1:2:0,"
                       "scale=out_color_matrix=bt709:out_range=tv"));
    // The shaper's last step (992 to 1023) is a little shorter: within 2.
    const double most = maxDifference(samples(rotated, true), samples(expected, true));
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
}

void TestLooks::builtinTransforms_data()
{
    QTest::addColumn<QString>("transform");
    // The rows come from the product's own list, so a transform added there is tested without a
    // change here.
    for (const QString &name : cameraTransformNames())
        QTest::newRow(qPrintable(name)) << name;
}

// Each camera transform through the product's chain on a 10-bit ramp and an
// 18 % grey patch, against OpenColorIO's own processor on the same RGB.
void TestLooks::builtinTransforms()
{
    QFETCH(QString, transform);
    // The transforms run in the order they are appended: camera to ACES, ACES to display light in
    // CIE XYZ, then XYZ to Rec.709 code values. Another order would give meaningless numbers,
    // since each stage expects the space the one before it leaves.
    OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
    for (const QByteArray &style :
        {transform.toUtf8(), QByteArray("ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0"),
            QByteArray("DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709")}) {
        OCIO::BuiltinTransformRcPtr builtin = OCIO::BuiltinTransform::Create();
        builtin->setStyle(style.constData());
        group->appendTransform(builtin);
    }
    // A raw configuration is enough, as built-in transforms are found by their style name and need
    // no colour spaces set up.
    const OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    const OCIO::ConstCPUProcessorRcPtr forward = config->getProcessor(group)->getDefaultCPUProcessor();
    // The camera's code value for 18 % grey.
    OCIO::BuiltinTransformRcPtr toCamera = OCIO::BuiltinTransform::Create();
    toCamera->setStyle(transform.toUtf8().constData());
    // The camera's transform leads to linear ACES, where 18 % grey is 0.18 in each channel. Run
    // backwards, it gives the code the camera would have recorded for it.
    toCamera->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    float grey[3] = {0.18f, 0.18f, 0.18f};
    config->getProcessor(toCamera)->getDefaultCPUProcessor()->applyRGB(grey);
    // Limited-range 10-bit luma runs from 64 to 940, a span of 876. A camera value of 0.4, for
    // instance, gives 64 + 350.4, so code 414.
    const int greyCode = int(std::lround(64 + grey[1] * 876));

    QTemporaryDir dir;
    // Rows 0-7 a ramp with some colour, rows 8-15 the grey.
    const QString source = QStringLiteral(
        "nullsrc=size=256x16:rate=25,format=yuv444p10le,geq=lum='if(lt(Y,8),64+X*876/W,%1)':"
        "cb='if(lt(Y,8),512+(mod(X,32)-16)*12,512)':cr='if(lt(Y,8),512+(mod(X,17)-8)*20,512)'")
                               .arg(greyCode);
    const ClipInfo clip = makeClip(dir.filePath("ramp.mkv"), source, QStringLiteral("yuv444p10le"), true);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    DeliverableOutput graded = reviewOutput(dir.filePath("graded.mkv"), QStringLiteral("yuv444p10le"));
    graded.look.kind = LookKind::Builtin;
    graded.look.builtin = transform;
    graded.look.display = QStringLiteral("Rec.709");
    // The returned frame serves just to show that the render worked. The comparison reads the
    // rendered file again below, as RGB.
    QVERIFY(!render(clip, graded, dir.path(), QStringLiteral("yuv444p10le")).isEmpty());

    // Source and result are made RGB by the same filter. OpenColorIO so gets the RGB the product's
    // chain feeds its cube, and the conversion itself doesn't count as a difference.
    const QString toRgb = QStringLiteral("scale=in_color_matrix=bt709:in_range=tv,format=gbrp16le");
    const std::vector<double> in = samples(frameOf(clip.fullpath, QStringLiteral("gbrp16le"), toRgb), true);
    const std::vector<double> out
        = samples(frameOf(graded.outputPath, QStringLiteral("gbrp16le"), toRgb), true);
    const size_t plane = 256 * 16;
    QCOMPARE(in.size(), plane * 3);
    QCOMPARE(out.size(), plane * 3);
    double total = 0;
    double greyTotal = 0;
    for (size_t p = 0; p < plane; ++p) {
        // gbrp: G, B, R planes.
        float rgb[3] = {float(in[2 * plane + p] / 65535), float(in[p] / 65535), float(in[plane + p] / 65535)};
        forward->applyRGB(rgb);
        // The processor works in floats and may go past 0 or 1, which the rendered file can't
        // hold, so its result is clipped before the two are compared. Both sides are put on a
        // scale of 0 to 1023, so tolerances read as 10-bit codes.
        const double expected[3] = {std::clamp(rgb[0], 0.0f, 1.0f) * 1023.0,
            std::clamp(rgb[1], 0.0f, 1.0f) * 1023.0, std::clamp(rgb[2], 0.0f, 1.0f) * 1023.0};
        const double got[3]
            = {out[2 * plane + p] / 65535 * 1023, out[p] / 65535 * 1023, out[plane + p] / 65535 * 1023};
        double difference = 0;
        for (int c = 0; c < 3; ++c)
            difference += std::abs(expected[c] - got[c]) / 3;
        total += difference;
        // The pixel's index divided by the width gives its row; rows 8 to 15 are the grey. They
        // are half the picture, hence the division by half a plane below.
        if (p / 256 >= 8)
            greyTotal += difference;
    }
    const double mean = total / plane;
    const double greyMean = greyTotal / (plane / 2);
    // The limit is on the mean over 4096 pixels, so single pixels of the coloured ramp may be
    // further off. The flat grey is held to a tighter limit of its own, as an error there would
    // drown in the mean of the whole picture.
    QVERIFY2(mean <= 2, qPrintable(QStringLiteral("mean %1 codes").arg(mean)));
    QVERIFY2(greyMean <= 1, qPrintable(QStringLiteral("18 %% grey %1 codes").arg(greyMean)));
}

// The logo is laid after the look: its colour is the one it has without a
// look, though the look rotates every other colour.
void TestLooks::logoKeepsItsColour()
{
    QTemporaryDir dir;
    const ClipInfo clip = makeClip(dir.filePath("bars.mkv"), bars, QStringLiteral("yuv444p10le"), true);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    const QString logo = dir.filePath("Logo_0_0.png");
    // The colour is 200, 40, 40, a strong red. The rotation would turn it into 40, 40, 200, a
    // blue, so a logo laid before the look would fail by far; a grey logo would come through
    // unchanged and prove nothing.
    QCOMPARE(
        run(ffmpeg,
            {"-v", "error", "-f", "lavfi", "-i", "color=c=0xC82828:size=32x32", "-frames:v", "1", "-y", logo})
            .exitCode,
        0);
    QVERIFY(writeFile(dir.filePath("rotate.cube"), cubeFile([](int r, int g, int b) {
        return std::array<int, 3>{g, b, r};
    })));
    RenderSettings settings;
    settings.addbug = true;
    settings.bugfile = logo;
    const auto logoPixel = [&](const QString &name, bool graded) {
        DeliverableOutput output = reviewOutput(dir.filePath(name), QStringLiteral("yuv444p10le"));
        if (graded)
            output.look = fileLook(QStringLiteral("rotate.cube"));
        // The settings switch the logo on and name its file, but the output has to ask for it as
        // well.
        output.bug = true;
        render(clip, output, dir.path(), QStringLiteral("yuv444p10le"), settings);
        const std::vector<double> planes
            = samples(frameOf(output.outputPath, QStringLiteral("yuv444p10le")), true);
        // The sample is at column 16 of row 16, index 2576, the middle of a logo of 32 by 32 in
        // the top left corner and so away from its edges, where chroma or blending could mix in
        // the bars. A frame of the wrong size gives an empty list instead of a read past the end.
        const size_t at = 16 * 160 + 16;
        const size_t plane = 160 * 90;
        return planes.size() == plane * 3
            ? std::vector<double>{planes[at], planes[plane + at], planes[2 * plane + at]}
            : std::vector<double>{};
    };
    const std::vector<double> flat = logoPixel(QStringLiteral("flat.mkv"), false);
    const std::vector<double> graded = logoPixel(QStringLiteral("graded.mkv"), true);
    // Three values show that the frame without a look was rendered. A failed graded one is caught
    // by the comparison, which counts lists of unequal length as far apart.
    QCOMPARE(flat.size(), size_t(3));
    const double most = maxDifference(flat, graded);
    QVERIFY2(most <= 1, qPrintable(QString::number(most)));
}

void TestLooks::unreadableLutRefused_data()
{
    // Empty content means that no file is written at all. The "%1" in a refusal stands for the
    // temporary folder, which isn't known until the test runs.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("missing") << "Show_v3.cube" << QByteArray()
                             << "The LUT file \"%1/Show_v3.cube\" doesn't exist";
    QTest::newRow("not a LUT") << "Show_v3.cube" << QByteArray("hello\n")
                               << "The LUT file \"%1/Show_v3.cube\" can't be read: ";
    QTest::newRow("unknown format") << "Show_v3.lut9" << QByteArray("1 2 3\n")
                                    << "The LUT file \"%1/Show_v3.lut9\" can't be read: ";
}

void TestLooks::unreadableLutRefused()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    if (!content.isEmpty())
        QVERIFY(writeFile(dir.filePath(file), content));
    std::vector<DeliverableOutput> outputs{reviewOutput(dir.filePath("r.mkv"), QStringLiteral("yuv444p"))};
    outputs[0].look = fileLook(file);
    const QString refused = bakeOutputLooks(outputs, dir.filePath(".reelwright"), dir.path());
    // Where the expected text ends in a colon, the reader's own reason follows, so the start is
    // compared and not the whole message.
    QVERIFY2(refused.startsWith(QStringLiteral("The deliverable \"review\": ") + refusal.arg(dir.path())),
        qPrintable(refused));
    // A refused bake leaves no trace: the output has no cube that a render could pick up, and even
    // the folder for the cubes isn't made.
    QVERIFY(outputs[0].lookCube.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath(".reelwright")));
}

// A bake is remembered for the next clip's start; a LUT file replaced under
// its name bakes anew, its cube named by its new content.
void TestLooks::replacedLutBakesAnew()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("Show.cube"), cubeFile([](int r, int g, int b) {
        return std::array<int, 3>{r, g, b};
    })));
    // Gives the look's hash or, if the bake is refused, the refusal, so a failure shows its reason
    // in the comparisons below. The outputs are made anew at each call; what is remembered between
    // calls can't come from them.
    const auto bakeNow = [&dir] {
        std::vector<DeliverableOutput> outputs{
            reviewOutput(dir.filePath("r.mkv"), QStringLiteral("yuv444p"))};
        outputs[0].look = fileLook(QStringLiteral("Show.cube"));
        const QString refused = bakeOutputLooks(outputs, dir.filePath(".reelwright"), dir.path());
        return refused.isEmpty() ? outputs[0].lookHash : refused;
    };
    const QString identity = bakeNow();
    // A bake made directly from the look has to give the same hash as the one that goes through
    // the outputs, and a second call with nothing changed has to give it again.
    QCOMPARE(identity, bakeLookCube(fileLook(QStringLiteral("Show.cube")), dir.path()).hash);
    QCOMPARE(bakeNow(), identity);
    // The new file has the same name and, like the first, 62 bytes: a header of 14 and eight lines
    // of 6. Neither name nor size tells the two apart.
    QVERIFY(writeFile(dir.filePath("Show.cube"), cubeFile([](int r, int g, int b) {
        return std::array<int, 3>{g, b, r};
    })));
    const QString rotation = bakeNow();
    QVERIFY(rotation != identity);
    // A hash that merely differs from the old one isn't enough: it must be the one the new content
    // gives, and a cube of that name must lie in the folder.
    QCOMPARE(rotation, bakeLookCube(fileLook(QStringLiteral("Show.cube")), dir.path()).hash);
    QVERIFY(QFileInfo::exists(dir.filePath(".reelwright/") + bakedCubeName(rotation)));
}

// Runs the tests without a GUI application, so no display is needed. The .moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLooks)
#include "tst_looks.moc"
