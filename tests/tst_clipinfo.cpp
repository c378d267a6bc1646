/*
 * Runs table-driven Qt Test checks on how a clip record is filled from FFprobe's JSON and how its
 * state is then worded. Each check pairs a slot that builds rows with a slot that runs once per
 * row, and a row carries both the input and the values expected of the record afterwards. Captured
 * answers are read from disk, altered by a JSON patch where a row needs a variation, and handed to
 * the code under test together with a fresh record. No clip and no FFprobe process is needed, and
 * the rows share no mutable state, so they can be run singly or in any order. Failing input is
 * checked as closely as good input, including what a half-finished analysis leaves behind.
 */
#include <QFile>
#include <QtTest>

#include "clips/clipinfo.h"
#include "clips/cliprows.h"
#include "cliptext.h"

// Both types are columns in the status text table. Qt Test keeps row values by their meta-type, so
// addColumn and QFETCH need these declarations, which have to stand at global scope and ahead of
// the first use.
Q_DECLARE_METATYPE(ClipStatus)
Q_DECLARE_METATYPE(std::optional<double>)

// The probe analysis, answer reading and outcome application, fed with FFprobe
// answers captured from real clips (tests/data/probe) and variations of them
// written as JSON patches (RFC 6902) over a captured answer; the status texts.
class TestClipInfo : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: for a test slot it first calls the slot of the same name
    // with _data added, then runs the test once per row. Renaming one of a pair without the other
    // leaves the test without its rows, and QFETCH then has nothing to fetch.
    void createclip_data();
    void createclip();
    void analyseprobe_data();
    void analyseprobe();
    void activePicture_data();
    void activePicture();
    void d10ActivePicture_data();
    void d10ActivePicture();
    void frameRateLabel_data();
    void frameRateLabel();
    void readProbeAnswer_data();
    void readProbeAnswer();
    void applyProbeOutcome_data();
    void applyProbeOutcome();
    void statusText_data();
    void statusText();
};

namespace {

// Returns the whole file as raw bytes, since some tests cut, prefix or corrupt them before they
// are parsed. A file that can't be opened ends the whole run through qFatal: returning empty bytes
// instead would look like an FFprobe that printed nothing, which is a case of its own here.
QByteArray probeFile(const QString &name)
{
    // TEST_DATA_DIR has to be a string literal supplied by the build, because it is joined to
    // "/probe/" by literal concatenation inside QStringLiteral.
    QFile file(QStringLiteral(TEST_DATA_DIR "/probe/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return file.readAll();
}

// A captured answer with `patch` (a JSON patch, or empty) applied to it.
OrderedJson probeDocument(const QString &base, const QString &patch)
{
    // The file is parsed afresh for each row, so a patch can't leak into the next one. An empty
    // patch is skipped because an empty text is not a JSON document and could not be parsed as
    // one.
    OrderedJson document = OrderedJson::parse(probeFile(base).toStdString());
    if (!patch.isEmpty())
        document = document.patch(OrderedJson::parse(patch.toStdString()));
    // The operations of a patch run in the order written, each on the result of the one before. A
    // path such as /streams/1 therefore means the position at that moment, not the stream's
    // "index" member.
    return document;
}

// "0:0=0 0:1=2": the track list as one comparable text.
} // namespace

void TestClipInfo::createclip_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("basename");

    QTest::newRow("upper-case extension") << "/w/Interview 01.MXF"
                                          << "Interview 01";
    QTest::newRow("non-ASCII") << "/w/Café ü.mxf"
                               << "Café ü";
    // Just the last suffix goes: "A001.C003.mxf" keeps "A001.C003". Cutting at the first dot would
    // leave "A001" and give different clips of one reel the same base name.
    QTest::newRow("dots in the name") << "/w/A001.C003.mxf"
                                      << "A001.C003";
}

void TestClipInfo::createclip()
{
    QFETCH(QString, path);
    QFETCH(QString, basename);
    // The leading :: is needed here and in the other tests named after the function they check.
    // Inside the class the plain name finds the test slot, which takes no arguments, and the call
    // would not compile.
    const ClipInfo clip = ::createclip(path);
    QCOMPARE(clip.fullpath, path);
    QCOMPARE(clip.basename, basename);
    QCOMPARE(clipStatusText(clip.status), QStringLiteral("todo"));
    QVERIFY(!clip.tc);
    // A new record holds the text "unknown" as its rate, which is not the same as an unset one.
    // The analysis rows below expect "<unset>" where no rate was reached, so the analysis has to
    // clear this starting value itself.
    QCOMPARE(clip.fps, std::optional<QString>(QStringLiteral("unknown")));
    QCOMPARE(clip.length, 0.0);
    QVERIFY(clip.tracklist.empty());
    QVERIFY(!clip.processed);
    QVERIFY(clip.failure.isEmpty());
}

void TestClipInfo::analyseprobe_data()
{
    // The values of a row are matched to the columns by position and type. A plain string literal
    // streamed into a row is stored as QString, which is why most cells can be written without a
    // conversion.
    QTest::addColumn<QString>("base"); // captured or written answer in tests/data/probe
    QTest::addColumn<QString>("patch"); // JSON patch applied to it first
    QTest::addColumn<QString>("failure"); // part of the failure reason; empty: the analysis finishes
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("fps"); // "<unset>" for unset
    QTest::addColumn<double>("length");
    QTest::addColumn<QString>("res");
    QTest::addColumn<QString>("fieldorder");
    QTest::addColumn<QString>("tracks");

    const QString ex1 = QStringLiteral("worked-example-1.json");
    const QString ex2 = QStringLiteral("worked-example-2.json");
    const QString i01 = QStringLiteral("interview01.json");
    // An entry reads "0:index=channels", with 0 channels for a video stream. So this text is a
    // video stream at index 0 followed by four audio streams of one channel each.
    const QString fourMono = QStringLiteral("0:0=0 0:1=1 0:2=1 0:3=1 0:4=1");
    const QString zero = QStringLiteral("00:00:00:00");

    // Captured from the clips tests/fixtures/make-clips.sh makes, and the two
    // worked examples (a 25i camera clip with a data stream, a 29.97 drop-frame
    // clip whose timecode sits on the video stream only).
    QTest::newRow("worked example 1") << ex1 << ""
                                      << ""
                                      << "10:00:00:00"
                                      << "25" << 62.72 << "1920x1080"
                                      << "tt" << fourMono;
    // The semicolon in the timecode marks drop frame and adds the "d" to the rate: 30000/1001
    // gives "29.97", and "01:00:00;00" turns it into "29.97d". The same clip with a colon in its
    // timecode is expected as plain "29.97" further down.
    QTest::newRow("worked example 2") << ex2 << ""
                                      << ""
                                      << "01:00:00;00"
                                      << "29.97d" << 10.01 << "1280x720"
                                      << "progressive"
                                      << "0:0=0 0:1=2";
    QTest::newRow("captured 25p four mono") << i01 << ""
                                            << ""
                                            << "10:00:00:00"
                                            << "25" << 1.0 << "320x180"
                                            << "progressive" << fourMono;
    QTest::newRow("captured interlaced") << "interlaced.json"
                                         << ""
                                         << ""
                                         << "09:59:50:00"
                                         << "25" << 1.0 << "320x180"
                                         << "tt"
                                         << "0:0=0 0:1=1";
    // The length is 30 frames at 30000/1001 per second: 30 x 1001 / 30000 = 1.001 s.
    QTest::newRow("captured drop frame") << "cafe-dropframe.json"
                                         << ""
                                         << ""
                                         << "01:00:00;00"
                                         << "29.97d" << 1.001 << "320x180"
                                         << "progressive"
                                         << "0:0=0 0:1=2";
    // D-10 keeps its VBI band above the active lines: the size is the active picture's.
    QTest::newRow("captured D-10 625") << "d10-625.json"
                                       << ""
                                       << ""
                                       << "09:59:59:20"
                                       << "25" << 0.4 << "720x576"
                                       << "tt"
                                       << "0:0=0 0:1=4";
    // Ten frames at 30000/1001 per second last 0.333667 s. The height is 486 although the frame is
    // stored with 512 lines, because the upper 26 are taken off.
    QTest::newRow("captured D-10 525") << "d10-525.json"
                                       << ""
                                       << ""
                                       << "00:09:59;28"
                                       << "29.97d" << 0.333667 << "720x486"
                                       << "tt"
                                       << "0:0=0 0:1=8";
    // Without a video stream the analysis still finishes, leaving the rate unset and the size
    // unknown. Turning that into a failed clip is left to applyProbeOutcome, whose table has a row
    // on this same answer.
    QTest::newRow("captured audio only") << "audio-only.json"
                                         << ""
                                         << "" << zero << unset << 1.0 << "unknown"
                                         << "unknown"
                                         << "0:0=1";

    // Removing the first stream moves the others up one position in the array, yet the expected
    // list still starts at 0:1. Track entries come from the "index" member, not from the position.
    QTest::newRow("no video, format timecode") << ex1 << R"([{"op":"remove","path":"/streams/0"}])"
                                               << ""
                                               << "10:00:00:00" << unset << 62.72 << "unknown"
                                               << "unknown"
                                               << "0:1=1 0:2=1 0:3=1 0:4=1";

    // Where the start timecode comes from.
    QTest::newRow("stream tc over zero format tc")
        << ex2 << R"([{"op":"add","path":"/format/tags","value":{"timecode":"00:00:00:00"}},
              {"op":"replace","path":"/streams/0/tags/timecode","value":"10:00:00:00"}])"
        << ""
        << "10:00:00:00"
        << "29.97" << 10.01 << "1280x720"
        << "progressive"
        << "0:0=0 0:1=2";
    // A format timecode wins over the stream's, unless it is 00:00:00:00 as in the row before.
    // There the zero counts as no timecode and the stream's 10:00:00:00 is used.
    QTest::newRow("format tc over stream tc")
        << ex2 << R"([{"op":"add","path":"/format/tags","value":{"timecode":"09:59:50:00"}},
              {"op":"replace","path":"/streams/0/tags/timecode","value":"10:00:00:00"}])"
        << ""
        << "09:59:50:00"
        << "29.97" << 10.01 << "1280x720"
        << "progressive"
        << "0:0=0 0:1=2";
    // With no timecode to be found the clip gets 00:00:00:00 rather than an unset value, and with
    // no semicolon in it the rate stays "29.97".
    QTest::newRow("no timecode anywhere") << ex2 << R"([{"op":"remove","path":"/streams/0/tags"}])"
                                          << "" << zero << "29.97" << 10.01 << "1280x720"
                                          << "progressive"
                                          << "0:0=0 0:1=2";
    // The path /streams/- appends to the array. The later video stream replaces rate and size, and
    // its timecode is taken because none was found before it. It has no field_order, and that
    // leaves the first stream's "progressive" standing instead of resetting it to "unknown".
    QTest::newRow("second video stream's tc") << ex2 << R"([{"op":"remove","path":"/streams/0/tags"},
              {"op":"add","path":"/streams/-","value":{"index":2,"codec_type":"video","width":640,"height":360,
               "r_frame_rate":"25/1","tags":{"timecode":"02:00:00:00"}}}])"
                                              << ""
                                              << "02:00:00:00"
                                              << "25" << 10.01 << "640x360"
                                              << "progressive"
                                              << "0:0=0 0:1=2 0:2=0";
    // The semicolon rule looks at the timecode alone: 25 frames per second has no drop-frame
    // count, but "10:00:00;00" still yields "25d".
    QTest::newRow("semicolon makes 25d")
        << i01 << R"([{"op":"replace","path":"/format/tags/timecode","value":"10:00:00;00"}])"
        << ""
        << "10:00:00;00"
        << "25d" << 1.0 << "320x180"
        << "progressive" << fourMono;
    QTest::newRow("field order missing") << ex1 << R"([{"op":"remove","path":"/streams/0/field_order"}])"
                                         << ""
                                         << "10:00:00:00"
                                         << "25" << 62.72 << "1920x1080"
                                         << "unknown" << fourMono;
    // The duration is accepted both as JSON text and as a JSON number, and both have to give the
    // same length. Other members are stricter: "index" and "channels" written as text are refused
    // below.
    QTest::newRow("duration as a number")
        << ex1 << R"([{"op":"replace","path":"/format/duration","value":62.72}])"
        << ""
        << "10:00:00:00"
        << "25" << 62.72 << "1920x1080"
        << "tt" << fourMono;

    // Every row of the r_frame_rate table.
    const struct
    {
        // A known rate found inside the rounded value is enough for its label: 25000/1001 is
        // 24.975 and gives "24", 125.0 contains "25", and 240.0 contains "24". The values 120.0
        // and 14.985 contain no known rate and are shown as they are. A change to an exact
        // comparison would alter the first three.
        const char *rate;
        const char *label;
    } rates[] = {
        {"24000/1001", "23.976"},
        {"24/1", "24"},
        {"25/1", "25"},
        {"30000/1001", "29.97"},
        {"30/1", "30"},
        {"48000/1001", "47.952"},
        {"48/1", "48"},
        {"50/1", "50"},
        {"60000/1001", "59.94"},
        {"60/1", "60"},
        {"25000/1001", "24"},
        {"125/1", "25"},
        {"240/1", "24"},
        {"120/1", "120.0"},
        {"15000/1001", "14.985"},
    };
    for (const auto &row : rates) {
        // The interview clip's timecode has no semicolon, so the labels come through without a "d"
        // and each row shows the rate mapping alone.
        QTest::addRow("r_frame_rate %s", row.rate)
            << i01
            << QStringLiteral(R"([{"op":"replace","path":"/streams/0/r_frame_rate","value":"%1"}])")
                   .arg(QLatin1String(row.rate))
            << ""
            << "10:00:00:00" << row.label << 1.0 << "320x180"
            << "progressive" << fourMono;
    }

    // Track list entries.
    QTest::newRow("8-channel stream") << ex2 << R"([{"op":"replace","path":"/streams/1/channels","value":8}])"
                                      << ""
                                      << "01:00:00;00"
                                      << "29.97d" << 10.01 << "1280x720"
                                      << "progressive"
                                      << "0:0=0 0:1=8";
    // The order of the two operations matters. The audio stream is first renumbered to 2 while it
    // is still at position 1, then the data stream is inserted in front of it. The other way
    // round, the renumbering would hit the data stream.
    QTest::newRow("data stream leaves a gap")
        << ex2 << R"([{"op":"replace","path":"/streams/1/index","value":2},
              {"op":"add","path":"/streams/1","value":{"index":1,"codec_type":"data"}}])"
        << ""
        << "01:00:00;00"
        << "29.97d" << 10.01 << "1280x720"
        << "progressive"
        << "0:0=0 0:2=2";
    // The inserted stream has neither "index" nor "channels", and the analysis still finishes. A
    // stream that is not video or audio must be skipped before those members are asked for.
    QTest::newRow("subtitle stream passed over")
        << ex2 << R"([{"op":"add","path":"/streams/1","value":{"codec_type":"subtitle"}}])"
        << ""
        << "01:00:00;00"
        << "29.97d" << 10.01 << "1280x720"
        << "progressive"
        << "0:0=0 0:1=2";

    // The title/album/artist tag convention.
    const auto tags = [](const char *artist, const char *album) {
        // Builds a patch that sets all three tags. "add" on an existing member overwrites it, so
        // this works whether or not the captured answer already has a title. Both values go in
        // with a single arg call, which keeps a percent sign in the first from being taken for a
        // marker.
        return QStringLiteral(R"([{"op":"add","path":"/format/tags/title","value":"A001"},
                                  {"op":"add","path":"/format/tags/artist","value":"%1"},
                                  {"op":"add","path":"/format/tags/album","value":"%2"}])")
            .arg(QLatin1String(artist), QLatin1String(album));
    };
    // With a title present, the artist's "tc=" replaces the format timecode 10:00:00:00 and the
    // album's "fps=" replaces the stream's 25/1. The "-DF" ending supplies the "d", since this
    // timecode has colons throughout.
    QTest::newRow("convention: album rate") << i01 << tags("tc=01:00:00:00", "fps=29.97-DF") << ""
                                            << "01:00:00:00"
                                            << "29.97d" << 1.0 << "320x180"
                                            << "progressive" << fourMono;
    // The value is what stands between the first and the second equals sign: "tc=01:00:00:00=x"
    // gives 01:00:00:00, and "fps=50=24" gives 50 without the 24 being considered.
    QTest::newRow("convention: album rate, up to second =")
        << i01 << tags("tc=01:00:00:00=x", "fps=50=24") << ""
        << "01:00:00:00"
        << "50" << 1.0 << "320x180"
        << "progressive" << fourMono;
    // "fast" contains no known rate, so the rate falls back to the stream's 25, while the timecode
    // from the artist tag still holds.
    QTest::newRow("convention: no key in album") << i01 << tags("tc=01:00:00:00", "fps=fast") << ""
                                                 << "01:00:00:00"
                                                 << "25" << 1.0 << "320x180"
                                                 << "progressive" << fourMono;
    // When the album tag supplies the rate, a semicolon in the timecode adds no "d". Compare
    // "semicolon makes 25d" above, where the rate comes from the stream.
    QTest::newRow("convention: no semicolon rule") << i01 << tags("tc=01:00:00;00", "fps=25") << ""
                                                   << "01:00:00;00"
                                                   << "25" << 1.0 << "320x180"
                                                   << "progressive" << fourMono;
    // Despite the row's name the artist's timecode is still used here: 01:00:00:00 is expected,
    // not the format's 10:00:00:00. An album without an equals sign gives up just the rate, which
    // comes from the stream.
    QTest::newRow("convention off: album without =") << i01 << tags("tc=01:00:00:00", "Holiday") << ""
                                                     << "01:00:00:00"
                                                     << "25" << 1.0 << "320x180"
                                                     << "progressive" << fourMono;
    // An artist without an equals sign turns off both halves: the timecode is the format's again,
    // and the album's "fps=29.97-df" is passed over in favour of the stream's 25.
    QTest::newRow("convention off: artist without =") << i01 << tags("Band", "fps=29.97-df") << ""
                                                      << "10:00:00:00"
                                                      << "25" << 1.0 << "320x180"
                                                      << "progressive" << fourMono;
    QTest::newRow("convention off: no title")
        << i01 << R"([{"op":"add","path":"/format/tags/artist","value":"tc=01:00:00:00"},
              {"op":"add","path":"/format/tags/album","value":"fps=29.97"}])"
        << ""
        << "10:00:00:00"
        << "25" << 1.0 << "320x180"
        << "progressive" << fourMono;

    // Failures stop at the failing step; what was set before stays.
    QTest::newRow("three-field timecode")
        << ex1 << R"([{"op":"replace","path":"/format/tags/timecode","value":"10:00:00"}])"
        << "stream 0: the start timecode"
        << "10:00:00"
        << "25" << 62.72 << "1920x1080"
        << "tt"
        << "0:0=0";
    // Timecode text is stored before it is checked, so the clip keeps "10:00:xx:00" after the
    // failure. Rate, size and the first track are set by then too, but the four audio streams are
    // not reached.
    QTest::newRow("timecode field not a number")
        << ex1 << R"([{"op":"replace","path":"/format/tags/timecode","value":"10:00:xx:00"}])"
        << "start timecode"
        << "10:00:xx:00"
        << "25" << 62.72 << "1920x1080"
        << "tt"
        << "0:0=0";
    // A rate of zero is a valid fraction and gets the label "0.0". The analysis then fails at the
    // next step, where the start timecode can't be worked out with that rate.
    QTest::newRow("rate 0/1") << i01 << R"([{"op":"replace","path":"/streams/0/r_frame_rate","value":"0/1"}])"
                              << "start timecode"
                              << "10:00:00:00"
                              << "0.0" << 1.0 << "320x180"
                              << "progressive"
                              << "0:0=0";
    // A zero denominator gives no label at all, so the rate stays unset and the failure quotes the
    // offending text. The size is already known, because it is read before the rate.
    QTest::newRow("rate 25/0") << i01
                               << R"([{"op":"replace","path":"/streams/0/r_frame_rate","value":"25/0"}])"
                               << "\"r_frame_rate\" \"25/0\""
                               << "10:00:00:00" << unset << 1.0 << "320x180"
                               << "progressive"
                               << "0:0=0";
    QTest::newRow("rate 25") << i01 << R"([{"op":"replace","path":"/streams/0/r_frame_rate","value":"25"}])"
                             << "\"r_frame_rate\""
                             << "10:00:00:00" << unset << 1.0 << "320x180"
                             << "progressive"
                             << "0:0=0";
    QTest::newRow("rate 25.0/1") << i01
                                 << R"([{"op":"replace","path":"/streams/0/r_frame_rate","value":"25.0/1"}])"
                                 << "\"r_frame_rate\""
                                 << "10:00:00:00" << unset << 1.0 << "320x180"
                                 << "progressive"
                                 << "0:0=0";
    // The expected leftovers in the following rows spell out the order of steps: format, its
    // timecode, the tags, the duration, then the streams one after another. Within a video stream
    // it goes codec_type, index, track entry and field order, size, rate, timecode check. Moving a
    // step changes what a failed clip shows, and so these rows.
    QTest::newRow("no format") << ex1 << R"([{"op":"remove","path":"/format"}])"
                               << "no \"format\"" << zero << unset << 0.0 << "unknown"
                               << "unknown"
                               << "";
    QTest::newRow("no duration") << ex1 << R"([{"op":"remove","path":"/format/duration"}])"
                                 << "no \"duration\""
                                 << "10:00:00:00" << unset << 0.0 << "unknown"
                                 << "unknown"
                                 << "";
    QTest::newRow("duration not a number")
        << ex1 << R"([{"op":"replace","path":"/format/duration","value":"N/A"}])"
        << "\"duration\" is not a number"
        << "10:00:00:00" << unset << 0.0 << "unknown"
        << "unknown"
        << "";
    // "inf" is a text that number conversion commonly accepts, so it needs its own refusal. An
    // infinite length would make every later percentage of it zero.
    QTest::newRow("duration infinite")
        << ex1 << R"([{"op":"replace","path":"/format/duration","value":"inf"}])"
        << "\"duration\" is not a number"
        << "10:00:00:00" << unset << 0.0 << "unknown"
        << "unknown"
        << "";
    QTest::newRow("no streams") << ex1 << R"([{"op":"remove","path":"/streams"}])"
                                << "no \"streams\""
                                << "10:00:00:00" << unset << 62.72 << "unknown"
                                << "unknown"
                                << "";
    QTest::newRow("no codec_type") << ex1 << R"([{"op":"remove","path":"/streams/1/codec_type"}])"
                                   << "stream 1: no \"codec_type\""
                                   << "10:00:00:00"
                                   << "25" << 62.72 << "1920x1080"
                                   << "tt"
                                   << "0:0=0";
    // The number in a failure message is the stream's position in the array. It can't be the
    // "index" member, which is the very thing lacking here.
    QTest::newRow("no index") << ex1 << R"([{"op":"remove","path":"/streams/0/index"}])"
                              << "stream 0: no \"index\""
                              << "10:00:00:00" << unset << 62.72 << "unknown"
                              << "unknown"
                              << "";
    QTest::newRow("no width") << ex1 << R"([{"op":"remove","path":"/streams/0/width"}])"
                              << "stream 0: no \"width\""
                              << "10:00:00:00" << unset << 62.72 << "unknown"
                              << "tt"
                              << "0:0=0";
    QTest::newRow("no r_frame_rate") << ex1 << R"([{"op":"remove","path":"/streams/0/r_frame_rate"}])"
                                     << "stream 0: no \"r_frame_rate\""
                                     << "10:00:00:00" << unset << 62.72 << "1920x1080"
                                     << "tt"
                                     << "0:0=0";
    // An audio stream without a channel count gets no track entry. The list ends with the two
    // audio streams before it, at 0:1 and 0:2.
    QTest::newRow("no channels") << ex1 << R"([{"op":"remove","path":"/streams/3/channels"}])"
                                 << "stream 3: no \"channels\""
                                 << "10:00:00:00"
                                 << "25" << 62.72 << "1920x1080"
                                 << "tt"
                                 << "0:0=0 0:1=1 0:2=1";

    // A member of the wrong type fails like a missing one.
    QTest::newRow("format not an object")
        << ex1 << R"([{"op":"replace","path":"/format","value":[]}])"
        << "\"format\" is not an object" << zero << unset << 0.0 << "unknown"
        << "unknown"
        << "";
    QTest::newRow("timecode a number")
        << ex1 << R"([{"op":"replace","path":"/format/tags/timecode","value":36000}])"
        << "\"timecode\" is not text" << zero << unset << 0.0 << "unknown"
        << "unknown"
        << "";
    QTest::newRow("streams an object") << ex1 << R"([{"op":"replace","path":"/streams","value":{}}])"
                                       << "\"streams\" is not an array"
                                       << "10:00:00:00" << unset << 62.72 << "unknown"
                                       << "unknown"
                                       << "";
    QTest::newRow("stream a number") << ex1 << R"([{"op":"replace","path":"/streams/2","value":7}])"
                                     << "stream 2: not an object"
                                     << "10:00:00:00"
                                     << "25" << 62.72 << "1920x1080"
                                     << "tt"
                                     << "0:0=0 0:1=1";
    QTest::newRow("index as text") << ex1 << R"([{"op":"replace","path":"/streams/1/index","value":"1"}])"
                                   << "stream 1: \"index\" has the wrong type"
                                   << "10:00:00:00"
                                   << "25" << 62.72 << "1920x1080"
                                   << "tt"
                                   << "0:0=0";
    QTest::newRow("index a real") << ex1 << R"([{"op":"replace","path":"/streams/1/index","value":1.5}])"
                                  << "stream 1: \"index\" has the wrong type"
                                  << "10:00:00:00"
                                  << "25" << 62.72 << "1920x1080"
                                  << "tt"
                                  << "0:0=0";
    QTest::newRow("channels as text")
        << ex1 << R"([{"op":"replace","path":"/streams/1/channels","value":"1"}])"
        << "stream 1: \"channels\" has the wrong type"
        << "10:00:00:00"
        << "25" << 62.72 << "1920x1080"
        << "tt"
        << "0:0=0";
    // A JSON null counts as present with the wrong type, not as missing, so the message differs
    // from that of the "no width" row.
    QTest::newRow("width null") << ex1 << R"([{"op":"replace","path":"/streams/0/width","value":null}])"
                                << "stream 0: \"width\" has the wrong type"
                                << "10:00:00:00" << unset << 62.72 << "unknown"
                                << "tt"
                                << "0:0=0";
    QTest::newRow("r_frame_rate a number")
        << ex1 << R"([{"op":"replace","path":"/streams/0/r_frame_rate","value":25}])"
        << "stream 0: \"r_frame_rate\" has the wrong type"
        << "10:00:00:00" << unset << 62.72 << "1920x1080"
        << "tt"
        << "0:0=0";
    QTest::newRow("codec_type a number")
        << ex1 << R"([{"op":"replace","path":"/streams/0/codec_type","value":1}])"
        << "stream 0: \"codec_type\" has the wrong type"
        << "10:00:00:00" << unset << 62.72 << "unknown"
        << "unknown"
        << "";
    // The quoted "x" is swapped for a bare 5 after the patch text is built, because the helper can
    // write text values but no numbers. The length of 0.0 shows that the tags are read before the
    // duration.
    QTest::newRow("artist a number")
        << i01 << tags("x", "fps=25").replace(QStringLiteral("\"x\""), QStringLiteral("5"))
        << "\"artist\" is not text"
        << "10:00:00:00" << unset << 0.0 << "unknown"
        << "unknown"
        << "";
}

void TestClipInfo::analyseprobe()
{
    QFETCH(QString, base);
    QFETCH(QString, patch);
    QFETCH(QString, failure);
    QFETCH(QString, tc);
    QFETCH(QString, fps);
    QFETCH(double, length);
    QFETCH(QString, res);
    QFETCH(QString, fieldorder);
    QFETCH(QString, tracks);

    // The path is the same in all rows, as the results checked here come from the answer alone.
    // The record is filled in place, so it can be inspected after a failure as well.
    ClipInfo clip = ::createclip(QStringLiteral("/w/clip.mxf"));
    const AnalysisResult result = ::analyseprobe(clip, probeDocument(base, patch));
    // Failures are matched by a part of their text, which leaves the rest of the wording free to
    // change. The record is compared after that in both cases, since a failed analysis has to
    // leave exactly the values reached so far.
    if (failure.isEmpty())
        QVERIFY2(result.ok(), qPrintable(result.failure));
    else
        QVERIFY2(result.failure.contains(failure), qPrintable(result.failure));
    // An unset value is compared as the text "<unset>", so one QString column can stand for both
    // unset and any real value.
    QCOMPARE(clip.tc.value_or(unset), tc);
    QCOMPARE(clip.fps.value_or(unset), fps);
    QCOMPARE(clip.length, length);
    QCOMPARE(clip.res, res);
    QCOMPARE(clip.fieldorder, fieldorder);
    QCOMPARE(tracksText(clip.tracklist), tracks);
    // The analysis leaves the clip's place in the queue to its caller.
    QCOMPARE(clipStatusText(clip.status), QStringLiteral("todo"));
    QVERIFY(!clip.processed);
}

// What the analysis of a captured D-10 answer (and of others) leaves for the
// render's crop and the row.
void TestClipInfo::activePicture_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QString>("active"); // "storedWxH top WxH sar", or "" for none

    // clang-format off
    QTest::newRow("D-10 625, 16:9")          << "d10-625.json" << "" << "720x608 32 720x576 64/45";
    QTest::newRow("D-10 525, 4:3")           << "d10-525.json" << "" << "720x512 26 720x486 9/10";
    QTest::newRow("worked example 1")        << "worked-example-1.json" << "" << "";
    // The same stream with another container name is not treated as D-10. The container is part of
    // the decision, not just codec and size.
    QTest::newRow("D-10 stream in a MOV")    << "d10-625.json" << R"([{"op":"replace","path":"/format/format_name","value":"mov,mp4,m4a,3gp,3g2,mj2"}])" << "";
    // A later video stream that isn't D-10 leaves no crop behind.
    QTest::newRow("D-10, then a 1080 stream") << "d10-625.json"
        << R"([{"op":"add","path":"/streams/-","value":{"index":2,"codec_type":"video","codec_name":"mpeg2video","profile":"4:2:2","width":1920,"height":1080,"r_frame_rate":"25/1"}}])" << "";
    // clang-format on
}

void TestClipInfo::activePicture()
{
    QFETCH(QString, base);
    QFETCH(QString, patch);
    QFETCH(QString, active);

    ClipInfo clip = ::createclip(QStringLiteral("/w/clip.mxf"));
    QVERIFY(::analyseprobe(clip, probeDocument(base, patch)).ok());
    // Stays empty when the analysis found no active picture, which matches the empty cell of those
    // rows. One comparison thus covers both a wrong crop and an unexpected one.
    QString found;
    if (clip.activePicture) {
        const ActivePicture &picture = *clip.activePicture;
        found = QStringLiteral("%1x%2 %3 %4x%5 %6")
                    .arg(picture.storedWidth)
                    .arg(picture.storedHeight)
                    .arg(picture.top)
                    .arg(picture.width)
                    .arg(picture.height)
                    .arg(picture.sampleAspect);
    }
    QCOMPARE(found, active);
}

void TestClipInfo::d10ActivePicture_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("dar");
    QTest::addColumn<QString>("sar");
    QTest::addColumn<int>("top"); // -1: not D-10
    QTest::addColumn<int>("active"); // the active height
    QTest::addColumn<QString>("aspect"); // the active picture's pixel aspect

    // clang-format off
    QTest::newRow("625, 16:9")              << "mxf" << "mpeg2video" << "4:2:2" << 720 << 608 << "16:9" << "608:405" << 32 << 576 << "64/45";
    // 4/3 x 576 / 720 = 16/15. The stored frame's own 152:135 belongs to all 608 lines and would
    // distort the picture once 32 of them are cut off.
    QTest::newRow("625, 4:3")               << "mxf" << "mpeg2video" << "4:2:2" << 720 << 608 << "4:3"  << "152:135" << 32 << 576 << "16/15";
    QTest::newRow("525, 4:3")               << "mxf" << "mpeg2video" << "4:2:2" << 720 << 512 << "4:3"  << "128:135" << 26 << 486 << "9/10";
    QTest::newRow("525, 16:9")              << "mxf" << "mpeg2video" << "4:2:2" << 720 << 512 << "16:9" << "512:405" << 26 << 486 << "6/5";
    // Without a display aspect it follows from the stored frame's pixels.
    QTest::newRow("625, sample aspect only") << "mxf" << "mpeg2video" << "4:2:2" << 720 << 608 << ""    << "608:405" << 32 << 576 << "64/45";
    // FFprobe writes 0:1 for an unknown ratio. The crop is still found from the size, and the
    // aspect is left empty rather than computed from a zero.
    QTest::newRow("625, no aspect at all")  << "mxf" << "mpeg2video" << "4:2:2" << 720 << 608 << "0:1"  << "0:1"     << 32 << 576 << "";
    // What isn't D-10 keeps its stored frame.
    QTest::newRow("PAL 576 lines")          << "mxf" << "mpeg2video" << "4:2:2" << 720 << 576 << "16:9" << "64:45"   << -1 << 0 << "";
    // This row differs from the first one in the profile alone, so it fails if the profile is no
    // longer checked.
    QTest::newRow("4:2:0 at 608 lines")     << "mxf" << "mpeg2video" << "Main"  << 720 << 608 << "16:9" << "608:405" << -1 << 0 << "";
    QTest::newRow("XDCAM HD422")            << "mxf" << "mpeg2video" << "4:2:2" << 1920 << 1080 << "16:9" << "1:1"   << -1 << 0 << "";
    QTest::newRow("DV at 608 lines")        << "mxf" << "dvvideo"    << ""      << 720 << 608 << "16:9" << "608:405" << -1 << 0 << "";
    // Again one difference from the first row, the container here and the width in the next.
    // Together these rows keep each condition from being dropped unnoticed.
    QTest::newRow("in a MOV")               << "mov,mp4,m4a,3gp,3g2,mj2" << "mpeg2video" << "4:2:2" << 720 << 608 << "16:9" << "608:405" << -1 << 0 << "";
    QTest::newRow("704 wide")               << "mxf" << "mpeg2video" << "4:2:2" << 704 << 608 << "16:9" << "608:405" << -1 << 0 << "";
    // clang-format on
}

void TestClipInfo::d10ActivePicture()
{
    QFETCH(QString, format);
    QFETCH(QString, codec);
    QFETCH(QString, profile);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, dar);
    QFETCH(QString, sar);
    QFETCH(int, top);
    QFETCH(int, active);
    QFETCH(QString, aspect);

    // The fields are filled by position and five of them are QString, so the compiler would not
    // notice two swapped texts. Keep this list in step with the struct's declaration.
    const std::optional<ActivePicture> picture
        = ::d10ActivePicture(StoredPicture{format, codec, profile, width, height, dar, sar});
    // Rows with -1 end after this comparison, so the 0 and the empty aspect they carry are fillers
    // that are not compared.
    QCOMPARE(picture.has_value(), top >= 0);
    if (!picture)
        return;
    QCOMPARE(picture->top, top);
    QCOMPARE(picture->width, 720);
    QCOMPARE(picture->height, active);
    QCOMPARE(picture->storedHeight, height);
    QCOMPARE(picture->sampleAspect, aspect);
}

void TestClipInfo::frameRateLabel_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("label"); // "<unset>": no label

    // 1/16 is exactly 0.0625, a value binary can hold, so it is a true tie at the third decimal.
    // Ties go to the even digit: 0.062, not 0.063.
    QTest::newRow("exact half to even") << "1/16"
                                        << "0.062";
    QTest::newRow("binary below half") << "10005/10000"
                                       << "1.0"; // 1.0005 is 1.000499999... in binary
    QTest::newRow("binary above half") << "10015/10000"
                                       << "1.002"; // 1.0015 is 1.001500000...1 in binary
    QTest::newRow("repeating") << "4/3"
                               << "1.333";
    // The expected label has no sign. "-25.0" contains the known rate 25, and that is the whole
    // label.
    QTest::newRow("sign") << "-25/1"
                          << "25";
    QTest::newRow("plus sign") << "+50/+1"
                               << "50";
    // Zero divided by a negative number is negative zero in floating point, and the label keeps
    // its sign. No known rate is contained in it, so the value is written out.
    QTest::newRow("negative zero") << "0/-5"
                                   << "-0.0";
    QTest::newRow("tiny") << "1/3"
                          << "0.333";
    QTest::newRow("large") << "9000000000/1"
                           << "9000000000.0";
    // This numerator still fits a signed 64-bit integer, whose limit is about 9.22e18. A value
    // this large is written with an exponent, unlike the nine thousand million of the row above.
    QTest::newRow("huge") << "9000000000000000000/1"
                          << "9e+18";
    QTest::newRow("audio 0/0") << "0/0" << unset;
    QTest::newRow("two slashes") << "25/1/1" << unset;
    QTest::newRow("blank") << " 25/1" << unset;
    QTest::newRow("empty side") << "/1" << unset;
    // Twenty digits exceed any 64-bit integer. The answer is no label, not a wrapped or clamped
    // number.
    QTest::newRow("too large") << "99999999999999999999/1" << unset;
    // These two characters are the digits 2 and 5 in another script. A digit test that accepts all
    // of Unicode would read 25/1 here; plain ASCII digits are required.
    QTest::newRow("Arabic-Indic digits") << "\u0662\u0665/1" << unset;
}

void TestClipInfo::frameRateLabel()
{
    QFETCH(QString, rate);
    QFETCH(QString, label);
    QCOMPARE(::frameRateLabel(rate).value_or(unset), label);
}

void TestClipInfo::readProbeAnswer_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("error"); // part of the reason; empty: an object is read

    QTest::newRow("empty") << QByteArray() << "printed nothing";
    QTest::newRow("blank lines") << QByteArray("\n \n") << "printed nothing";
    QTest::newRow("error text") << QByteArray("x.mxf: Invalid data found when processing input\n")
                                << "not one JSON";
    // A JSON object after other text is not searched for. The output has to be one document from
    // start to end, or a message mixed into it could go unnoticed.
    QTest::newRow("error then answer") << QByteArray("x.mxf: Invalid data\n{\n\n}\n") << "not one JSON";
    QTest::newRow("two documents") << QByteArray("{}{}") << "not one JSON";
    // Cutting at 300 bytes relies on the captured file being longer than that. A shorter capture
    // would come through whole and the row would fail.
    QTest::newRow("cut short") << probeFile(QStringLiteral("interview01.json")).left(300) << "not one JSON";
    QTest::newRow("invalid UTF-8") << QByteArray("{\"format\":{\"tags\":{\"title\":\"\xff\"}}}")
                                   << "not one JSON";
    QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
    QTest::newRow("number") << QByteArray("5") << "not a JSON object";
    // Neither closed nor shallow, yet the expected reason is the depth. Nesting must be judged
    // before the text is found to be incomplete, and without recursing a hundred thousand levels.
    QTest::newRow("nested too deep") << QByteArray(100000, '[') << "too deep";
    // The object and the "streams" array add two levels to the 64 brackets, making 66. The next
    // row has 62 + 2 = 64 levels and is still accepted.
    QTest::newRow("deep in a stream") << "{\"streams\": [" + QByteArray(64, '[') + QByteArray(64, ']') + "]}"
                                      << "too deep";
    QTest::newRow("at the limit") << "{\"streams\": [" + QByteArray(62, '[') + QByteArray(62, ']') + "]}"
                                  << "";
    // The explicit length keeps the bytes after the NUL. Built from the literal alone, the array
    // would end at the NUL and hold just "{}", which reads as a good object.
    QTest::newRow("NUL after it") << QByteArray("{}\0{\"format\": 1}", 15) << "not one JSON";
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + probeFile(QStringLiteral("interview01.json")) << "";
    // Reading succeeds because the answer is a JSON object, even though it describes no media.
    // That it lacks "format" is noticed later by the analysis, as the "broken file" row of the
    // next table shows.
    QTest::newRow("broken file's answer") << probeFile(QStringLiteral("not-media.json")) << "";
    QTest::newRow("captured answer") << probeFile(QStringLiteral("interview01.json")) << "";
    // Brackets inside a string are not nesting. A depth count that ignored quotes would refuse a
    // clip for its file name or title.
    QTest::newRow("brackets in text") << QByteArray("{\"a\":\"" + QByteArray(1000, '[') + "\"}") << "";
}

void TestClipInfo::readProbeAnswer()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, error);
    const ReadResult result = ::readProbeAnswer(output);
    if (error.isEmpty()) {
        QVERIFY2(result.value, qPrintable(result.error));
        QVERIFY(result.value->is_object());
    } else {
        // On failure there must be no value at all, so a caller can't go on with a partly read
        // document.
        QVERIFY(!result.value);
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
    }
}

void TestClipInfo::applyProbeOutcome_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("stopReason");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<QString>("statusBefore");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("processed");
    QTest::addColumn<QString>("failure"); // part of the reason; empty: no failure

    const QByteArray good = probeFile(QStringLiteral("interview01.json"));
    const QByteArray invalid("/w/clip.mxf: Invalid data found when processing input\n");

    //                                    started stopped output  errors  before  status  processed  failure
    QTest::newRow("good answer") << true << "" << good << QByteArray() << "todo"
                                 << "todo" << true << "";
    // Text on the error channel alone does not fail a clip. FFprobe warns about files it can read,
    // and the answer decides.
    QTest::newRow("good, warnings") << true << "" << good
                                    << QByteArray("[mxf @ 0x1] local tag 0x0 with 0 size\n") << "todo"
                                    << "todo" << true << "";
    QTest::newRow("good, was done") << true << "" << good << QByteArray() << "done"
                                    << "done" << true << "";
    QTest::newRow("good, was failed") << true << "" << good << QByteArray() << "failed"
                                      << "todo" << true << "";
    QTest::newRow("not started") << false << "" << QByteArray() << QByteArray() << "todo"
                                 << "failed" << false << "FFprobe could not be started: no such program";
    QTest::newRow("broken file") << true << "" << probeFile(QStringLiteral("not-media.json")) << invalid
                                 << "todo"
                                 << "failed" << false
                                 << "no \"format\" (FFprobe: /w/clip.mxf: Invalid data found";
    QTest::newRow("nothing printed") << true << "" << QByteArray() << invalid << "todo"
                                     << "failed" << false
                                     << "printed nothing (FFprobe: /w/clip.mxf: Invalid data";
    // The one row that is both processed and failed: the analysis ran to its end, but a clip
    // without a picture can't go on.
    QTest::newRow("no video stream") << true << "" << probeFile(QStringLiteral("audio-only.json"))
                                     << QByteArray() << "todo"
                                     << "failed" << true << "no video stream";
    // The copy is needed because replace changes the array in place and the captured answer is
    // const. The shortened timecode then fails in the analysis, not in reading the JSON.
    QTest::newRow("analysis fails") << true << "" << QByteArray(good).replace("10:00:00:00", "10:00:00")
                                    << QByteArray() << "todo"
                                    << "failed" << false << "start timecode";
    // The output is a lone brace, which would be reported as broken JSON. The reason for the stop
    // has to win, since the cut-off output is just its consequence.
    QTest::newRow("stopped, hung") << true << "FFprobe gave no answer within 60 s and was stopped"
                                   << QByteArray("{") << QByteArray() << "todo"
                                   << "failed" << false << "no answer within 60 s";
    // A finished clip keeps "done" even when a new probe fails. The failure text is still recorded
    // and processed is false, so the problem remains visible beside the status.
    QTest::newRow("fails, was done") << true << "" << QByteArray() << invalid << "done"
                                     << "done" << false << "printed nothing";
    // 4 << 20 is 4194304, so this is a single line of 4 MiB. It exercises the length limits
    // checked at the end of the test.
    QTest::newRow("endless error line") << true << "" << QByteArray() << QByteArray(4 << 20, 'x') + '\n'
                                        << "todo"
                                        << "failed" << false << "printed nothing (FFprobe: xxx";
}

void TestClipInfo::applyProbeOutcome()
{
    QFETCH(bool, started);
    QFETCH(QString, stopReason);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    QFETCH(QString, statusBefore);
    QFETCH(QString, status);
    QFETCH(bool, processed);
    QFETCH(QString, failure);

    ClipInfo clip = ::createclip(QStringLiteral("/w/clip.mxf"));
    clip.status = statusNamed(statusBefore).value();
    // A clip that starts as failed carries an old reason, so the row "good, was failed" also
    // proves that the reason is removed and not just the status changed.
    clip.failure = statusBefore == QLatin1String("failed") ? QStringLiteral("earlier") : QString();
    const ProbeOutcome outcome{
        started, started ? QString() : QStringLiteral("no such program"), stopReason, output, errors};
    const QStringList lines = ::applyProbeOutcome(clip, outcome);

    QCOMPARE(clipStatusText(clip.status), status);
    QCOMPARE(clip.processed, processed);
    if (failure.isEmpty()) {
        QVERIFY2(clip.failure.isEmpty(), qPrintable(clip.failure));
    } else {
        QVERIFY2(clip.failure.contains(failure), qPrintable(clip.failure));
        // The reason kept in the record must also appear word for word in the returned lines, so
        // the trace and the clip tell the same story.
        QVERIFY(lines.join(QLatin1Char('\n')).contains(clip.failure));
    }
    // FFprobe's complaints reach the trace, naming the clip, cut to a length
    // a tool tip and a terminal can show.
    const QString firstComplaint = QString::fromUtf8(errors).section(QLatin1Char('\n'), 0, 0).left(1000);
    // Rows without error output are left out, as they may return no lines, and first() needs a
    // list that isn't empty. The complaint is expected in the first line, ahead of the reason for
    // a failure.
    if (!firstComplaint.isEmpty())
        QVERIFY(
            lines.first().contains(QStringLiteral("/w/clip.mxf")) && lines.first().contains(firstComplaint));
    // The complaint may take 1000 characters, which leaves 200 for the path and the words around
    // it. Without a cut the 4 MiB row would exceed this by far.
    QVERIFY(clip.failure.size() < 1200);
    for (const QString &line : lines)
        QVERIFY(line.size() < 1200);
}

void TestClipInfo::statusText_data()
{
    QTest::addColumn<ClipStatus>("status");
    QTest::addColumn<std::optional<double>>("reached"); // seconds of output
    QTest::addColumn<double>("length"); // the clip's, seconds
    QTest::addColumn<QString>("text");

    const std::optional<double> none;
    // clang-format off
    //                                          status                  reached                      length  text
    QTest::newRow("todo")                    << ClipStatus::Todo      << none                       << 0.0  << "todo";
    // A time left from an earlier render does not show: the percentage belongs to the rendering
    // status alone. The done and failed rows with a time check the same.
    QTest::newRow("todo, a time left over")  << ClipStatus::Todo      << std::optional<double>{5.0} << 10.0 << "todo";
    QTest::newRow("rendering, no report")    << ClipStatus::Rendering << none                       << 12.0 << "rendering";
    // A length of 0 means there is nothing to measure against. The percentage is left off instead
    // of dividing by zero.
    QTest::newRow("rendering, not probed")   << ClipStatus::Rendering << std::optional<double>{5.0} << 0.0  << "rendering";
    // 4.2 has no exact binary form, so the calculation must not lose a whole percent here and show
    // 41.
    QTest::newRow("rendering 42%")           << ClipStatus::Rendering << std::optional<double>{4.2} << 10.0 << "rendering 42%";
    QTest::newRow("a third, rounded down")   << ClipStatus::Rendering << std::optional<double>{1.0} << 3.0  << "rendering 33%";
    // At 25 frames per second one frame is 0.04 s, so 11.96 of 12 s is one frame short. That is
    // 99.67 percent, and rounding down keeps 100 for a render that reached the full length.
    QTest::newRow("a frame short, at 25")   << ClipStatus::Rendering << std::optional<double>{11.96} << 12.0 << "rendering 99%";
    QTest::newRow("whole length")            << ClipStatus::Rendering << std::optional<double>{12.0} << 12.0 << "rendering 100%";
    // 30 of 12 s would be 250 percent. The figure is capped, because the output can run past the
    // length the probe gave.
    QTest::newRow("past its probed length")  << ClipStatus::Rendering << std::optional<double>{30.0} << 12.0 << "rendering 100%";
    QTest::newRow("done")                    << ClipStatus::Done      << none                       << 12.0 << "done";
    QTest::newRow("done, reached kept")      << ClipStatus::Done      << std::optional<double>{12.0} << 12.0 << "done";
    QTest::newRow("failed")                  << ClipStatus::Failed    << none                       << 0.0  << "failed";
    QTest::newRow("failed halfway")          << ClipStatus::Failed    << std::optional<double>{6.0} << 12.0 << "failed";
    // clang-format on
}

void TestClipInfo::statusText()
{
    QFETCH(ClipStatus, status);
    QFETCH(std::optional<double>, reached);
    QFETCH(double, length);
    QFETCH(QString, text);

    QCOMPARE(clipStatusText(status, reached, length), text);
    // The Status cell of a record in that status.
    ClipInfo clip = ::createclip(QStringLiteral("/w/clip.mxf"));
    // The same three values now go through a record, which catches a row builder that drops the
    // time or the length and shows a bare "rendering".
    clip.status = status;
    clip.renderReached = reached;
    clip.length = length;
    QCOMPARE(clipRow(clip).status, text);
}

// Starts the tests with a core application and no GUI, so they run without a display. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestClipInfo)
#include "tst_clipinfo.moc"
