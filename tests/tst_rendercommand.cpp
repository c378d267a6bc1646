// The render command as a pure function: the three worked examples byte for
// byte, the audio patch, the video chain, the rate term, the escaping of the
// filter graph, the output path and the refusals. The real FFmpeg runs these
// vectors in tst_render.
#include <QtTest>

#include "clips/clipinfo.h"
#include "platform.h"
#include "render/rendercommand.h"

#include "settings/prefs.h"

// Builds FFmpeg argument lists from made-up clips and settings and compares them with expected
// lists, so FFmpeg itself is never started here. Most tests start from the clip and settings of
// the first worked example, change what their row is about, and pass both through build(), which
// works out the output path and then the arguments. graphOf() then picks out the filter graph, and
// parseDrawtext() reads a burn-in back the way FFmpeg would. Tests that look at a refusal, or need
// their own font or output path, call buildRenderCommand() directly. The pretended system name is
// the one piece of state shared between tests, and cleanup() resets it. The metatype declarations
// let clips, settings and input forms travel in data rows.
Q_DECLARE_METATYPE(ClipInfo)
Q_DECLARE_METATYPE(InputForm)
Q_DECLARE_METATYPE(RenderSettings)

namespace {

// The expected graphs in workedExamples_data() and graphShapes_data() spell this path out, so a
// change here has to be made there too.
const QString font = QStringLiteral("/res/courbd.ttf");

// The default presets as the settings write them.
OrderedJson h264Ultrafast()
{
    // The outer list holds pairs that start with a text, so it becomes a JSON object, while the
    // inner lists stay arrays of texts. Even the lone extension has to be a one-element array:
    // refusals_data() shows a plain ".mp4" text being refused.
    return {{"VideoCodec", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"}},
        {"AudioCodec", {"-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"}}, {"Format", {".mp4"}}};
}

// A preset with another container, PCM sound and a different encoder, used by example 2 and
// settingsFromPrefs(). fieldOrderArguments() overwrites element 1 of "VideoCodec" with its row's
// encoder, so in this preset and the one above "-c:v" must stay first and the encoder's name
// second.
OrderedJson proresHq()
{
    return {
        {"VideoCodec", {"-c:v", "prores", "-profile:v", "3", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"}},
        {"AudioCodec", {"-c:a", "pcm_s24le"}}, {"Format", {".mov"}}};
}

// "0:0=0 0:1=1" into a track list.
std::vector<TrackEntry> tracks(const QString &text)
{
    // The order of the text is kept, because channels are numbered by walking the list. The number
    // after "=" is a stream's channel count, and 0 marks the video stream: "0:0=0 0:1=8" is a
    // picture followed by one stream of eight channels.
    std::vector<TrackEntry> list;
    for (const QString &part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // For "0:1=2" the sign is at 3, so left(3) gives the stream id "0:1" and mid(4) gives the
        // count 2. The id holds a colon itself, which is why the split is made at the equals sign.
        const int equals = part.indexOf(QLatin1Char('='));
        list.push_back({part.left(equals), part.mid(equals + 1).toInt()});
    }
    return list;
}

// A probed clip as the analysis leaves it.
ClipInfo probedClip(const QString &path, const QString &trackText, const QString &res, const QString &fps,
    const QString &tc, const QString &fieldorder)
{
    // Starts from createclip(), which leaves a clip unprobed, and then fills in what a probe would
    // have found. refusals_data() uses the bare createclip() result to show that it is refused.
    ClipInfo clip = createclip(path);
    clip.tracklist = tracks(trackText);
    clip.res = res;
    clip.fps = fps;
    clip.tc = tc;
    clip.fieldorder = fieldorder;
    // One second is 25 frames at 25 fps, well clear of the single-frame case that gets a different
    // silence graph in singleFrameSilence().
    clip.length = 1;
    // Without this mark the builder refuses the clip as not yet probed, whatever the other fields
    // hold.
    clip.processed = true;
    return clip;
}

// Worked example 1's clip and settings, the base most cases vary.
ClipInfo example1Clip()
{
    // Four mono streams give the clip channels 1 to 4, one per stream, so a patch of "video 5" or
    // higher has no source. The file lies directly in the watch folder, so no subfolder turns up
    // in the output path.
    return probedClip(QStringLiteral("/media/watch/Clip0042.mxf"),
        QStringLiteral("0:0=0 0:1=1 0:2=1 0:3=1 0:4=1"), QStringLiteral("1920x1080"), QStringLiteral("25"),
        QStringLiteral("10:00:00:00"), QStringLiteral("progressive"));
}

// Gives a fresh copy at each call, so a test can change it freely. Fields not set here keep the
// defaults of RenderSettings. Example 1 shows what those amount to: channel 1 on the left, channel
// 2 on the right, no bug, no deinterlacing and no CPU limit.
RenderSettings example1Settings()
{
    RenderSettings settings;
    settings.burnin = true;
    // A percentage of the picture height, not a point size: 5 on 1080 lines gives fontsize=54.0 in
    // the graph.
    settings.fontsize = 5;
    settings.watchfolder = QStringLiteral("/media/watch");
    settings.lastoutputloc = QStringLiteral("/media/out");
    // The refusal texts in refusals_data() quote this name, so the two have to change together.
    // The codec arguments come from the dictionary below.
    settings.preset = QStringLiteral("H264 Mp4, Ultrafast");
    settings.codecdict = h264Ultrafast();
    return settings;
}

// Runs the two steps of a render in their order, output location first and then the command that
// ends in that path. When the location is refused, a fixed path stands in, so that the command is
// still built and its own outcome can be seen. A refused command comes back as an empty list.
QStringList build(const ClipInfo &clip, const RenderSettings &settings, InputForm input = InputForm::Follow)
{
    const OutputLocation output = outputLocationFor(clip, settings);
    const RenderCommand command = buildRenderCommand(
        clip, settings, font, output.ok() ? output.path : QStringLiteral("/o/x.mp4"), input);
    // The callers get just the argument list, so the reason for a refusal would be lost without
    // this warning. It shows up in the test log next to the comparison that then fails.
    if (!command.ok())
        qWarning("refused: %s", qPrintable(command.refusal));
    return command.arguments;
}

// The value after "-filter_complex", or "<none>".
QString graphOf(const QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("-filter_complex"));
    return at < 0 ? QStringLiteral("<none>") : args.at(at + 1);
}

// FFmpeg's av_get_token() (libavutil/avstring.c), which both levels of filter
// graph parsing use: skips leading white space, takes the character after a
// backslash literally, copies text inside '…' literally, stops at a character
// of `term` outside quotes, and trims trailing white space that wasn't escaped
// or quoted.
QString avGetToken(const QString &text, int &at, const QString &term)
{
    // Reading starts at `at` and leaves it on the character that ended the token, or at the end of
    // the text. The terminator isn't consumed, so the caller can see what follows.
    const QString blanks = QStringLiteral(" \n\t\r");
    while (at < text.size() && blanks.contains(text.at(at)))
        ++at;
    QString out;
    // The length of the output that must survive the trimming at the end. It moves forward after
    // an escaped character and after a closed quotation, and stays put for plain characters.
    int end = 0;
    while (at < text.size() && !term.contains(text.at(at))) {
        const QChar c = text.at(at++);
        // A backslash that is the last character has nothing to escape. It fails this test and the
        // one for a quote, and is copied as an ordinary character below.
        if (c == QLatin1Char('\\') && at < text.size()) {
            out += text.at(at++);
            end = out.size();
        } else if (c == QLatin1Char('\'')) {
            // Backslashes are copied along with everything else here, because quotes switch
            // escaping off. That is why a value needs both: '10\:00' leaves the first pass as
            // 10\:00, and the second pass turns it into 10:00.
            while (at < text.size() && text.at(at) != QLatin1Char('\''))
                out += text.at(at++);
            // A quotation that is never closed runs to the end of the text. `end` isn't moved in
            // that case, so trailing blanks inside it can still be trimmed.
            if (at < text.size()) {
                ++at;
                end = out.size();
            }
        } else {
            out += c;
        }
    }
    // Plain trailing blanks go and protected ones stay. An "a" with a blank after it comes out as
    // "a", but with a backslash before the blank `end` is 2, the same as the output's length, and
    // nothing is removed.
    while (out.size() > end && blanks.contains(out.back()))
        out.chop(1);
    return out;
}

// What drawtext's option `key` receives from a filter graph holding one
// drawtext filter: the graph's token, then the option list parsed as
// "key=value" pairs separated by ":". Also says whether anything followed the
// filter (another filter or a label).
struct ParsedDrawtext
{
    // A key given twice keeps its last value here, so a repeated option can't be noticed from this
    // map alone.
    QMap<QString, QString> options;
    // The keys in the order they were read, repeats included. Comparing this list shows an added,
    // missing or doubled option that the map would hide.
    QStringList keys;
    // What the graph holds from the character that ended the filter's arguments onwards. It is
    // empty when the filter reaches the end of the graph.
    QString rest;
};

// Goes through the text twice, as FFmpeg does: once for the token of the whole filter, then once
// more for each option in that token. Quotes and one layer of escaping are used up by the first
// pass, and what is left of the escaping by the second.
ParsedDrawtext parseDrawtext(const QString &graph)
{
    ParsedDrawtext parsed;
    const QString prefix = QStringLiteral("drawtext=");
    // The graph is taken to begin with the filter's name, without a check. The caller has to cut
    // off the "[0:0]" label first.
    int at = prefix.size();
    // An unprotected bracket, comma or semicolon ends the filter here, just as it would start a
    // label, a next filter or a next chain in FFmpeg. The colons between options aren't in this
    // set and stay in the token for the second pass.
    const QString args = avGetToken(graph, at, QStringLiteral("[],;"));
    parsed.rest = graph.mid(at);
    // libavutil/opt.c get_key(): blanks, key characters, blanks, "=".
    const auto isKeyChar = [](QChar c) { return c.isLetterOrNumber() || QStringLiteral("-_/.").contains(c); };
    int pos = 0;
    // Blanks before a key matter, since the builder writes ": y=" with one after the colon.
    // Skipping them gives the key "y", while the blanks inside "(w-tw) - (w * 0.02)" belong to the
    // value and stay.
    while (pos < args.size()) {
        while (pos < args.size() && args.at(pos).isSpace())
            ++pos;
        // Remembered so that the position can go back when no equals sign follows and the text
        // turns out to be a value after all.
        const int keyStart = pos;
        while (pos < args.size() && isKeyChar(args.at(pos)))
            ++pos;
        QString key = args.mid(keyStart, pos - keyStart);
        while (pos < args.size() && args.at(pos).isSpace())
            ++pos;
        if (pos < args.size() && args.at(pos) == QLatin1Char('=')) {
            ++pos;
        } else {
            // No "key=": the whole pair is a value for the next option in order.
            pos = keyStart;
            // Stands for a key that the builder never writes, so a value broken in two at a colon
            // shows up in the key list and fails the comparison there.
            key = QStringLiteral("<implicit>");
        }
        // Stops at the first colon that is neither escaped nor quoted. If an escape were missing
        // from 10:00:00:00, the timecode would end at "10" and "00" would come up as the next
        // pair.
        parsed.options[key] = avGetToken(args, pos, QStringLiteral(":"));
        parsed.keys.append(key);
        // Stepping over the separator also makes sure the loop ends: even with an empty value the
        // position moves on by one.
        if (pos < args.size())
            ++pos; // the ":" between pairs
    }
    return parsed;
}

} // namespace

// Qt Test finds the private slots by their names. A slot ending in _data fills the table for the
// slot with the same name before it, which then runs once per row, and cleanup() runs after each
// of those runs. A new test therefore needs its declaration here, and a data slot must match its
// test's name exactly. Several slots share their name with the function they test, which is why
// the calls inside them are written with "::".
class TestRenderCommand : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void workedExamples_data();
    void workedExamples();
    void audioPatch_data();
    void audioPatch();
    void videoChain_data();
    void videoChain();
    void activePictureChain_data();
    void activePictureChain();
    void graphShapes_data();
    void graphShapes();
    void fieldOrderArguments_data();
    void fieldOrderArguments();
    void presetOptionsKept_data();
    void presetOptionsKept();
    void singleFrameSilence_data();
    void singleFrameSilence();
    void timecodeRate_data();
    void timecodeRate();
    void fontSizeText_data();
    void fontSizeText();
    void getoverlaypos_data();
    void getoverlaypos();
    void filterGraphValue_data();
    void filterGraphValue();
    void hostileValuesStayValues_data();
    void hostileValuesStayValues();
    void inputForms_data();
    void inputForms();
    void pipedPictureStartsAtZero();
    void limitCPU_data();
    void limitCPU();
    void absolutePaths_data();
    void absolutePaths();
    void bugPathWithPercent_data();
    void bugPathWithPercent();
    void outputLocation_data();
    void outputLocation();
    void refusals_data();
    void refusals();
    void noOutputFolder();
    void settingsFromPrefs();
};

void TestRenderCommand::cleanup()
{
    // Qt Test calls this after a failed row too. That keeps the system name set by absolutePaths()
    // or outputLocation() from reaching a later test, where paths would be joined with the wrong
    // separator.
    Platform::setSystemNameForTesting(QString());
}

void TestRenderCommand::workedExamples_data()
{
    QTest::addColumn<ClipInfo>("clip");
    QTest::addColumn<RenderSettings>("settings");
    QTest::addColumn<QStringList>("expected");

    // Channels 1 and 2 are the first channels of streams 0:1 and 0:2, hence "0-0" in both maps.
    // Layout 0x1 is written for a pair that is merged, and the font size is 1080 * 5 / 100 = 54.0.
    // In the C++ text a doubled backslash is one backslash in the graph.
    QTest::newRow("1: four mono streams, burn-in, 1080p25")
        << example1Clip() << example1Settings()
        << QStringList{"-threads", "0", "-rw_timeout", "5000000", "-follow", "1", "-vsync", "vfr", "-i",
               "/media/watch/Clip0042.mxf", "-map", "0:0", "-filter_complex",
               "[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];"
               "[a0][a1]amerge=inputs=2[out];[0:0]drawtext=timecode='10\\:00\\:00\\:00':fontfile='/res/"
               "courbd.ttf':r=25:x=(w-tw) - (w * 0.02): y=h-(2*lh):fontsize=54.0:fontcolor=white",
               "-map", "[out]", "-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000", "-timecode",
               "10:00:00:00", "-metadata:s:v:0", "reel_name=Clip0042", "-c:v", "libx264", "-pix_fmt",
               "yuv420p", "-preset", "ultrafast", "-crf", "23", "/media/out/Clip0042.mp4", "-y"};

    // The clip lies one folder below the watch folder, and its field order is "tt", which is what
    // lets the deinterlacing setting take effect.
    ClipInfo clip2 = probedClip(QStringLiteral("/media/watch/CardA/Clip0007.mxf"),
        QStringLiteral("0:0=0 0:1=2"), QStringLiteral("1920x1080"), QStringLiteral("29.97d"),
        QStringLiteral("01:00:00;00"), QStringLiteral("tt"));
    RenderSettings settings2 = example1Settings();
    // Channel 2 is the second channel of the one stereo stream, so its map reads "1-0": input
    // channel 1, counted from zero, to output channel 0. "Omit" leaves a single channel, and
    // amerge gets inputs=1.
    settings2.patchlist = QStringList{"video 2", "Omit"};
    settings2.addbug = true;
    // The overlay position comes from the file's name: the two numbers after the underscores
    // become overlay=40:30.
    settings2.bugfile = QStringLiteral("/media/logos/Station_40_30.png");
    settings2.deinterlace = true;
    settings2.burnin = false;
    settings2.limitCPU = true;
    settings2.retainSub = true;
    settings2.preset = QStringLiteral("Prores HQ");
    settings2.codecdict = proresHq();
    // The Part's vector for example 2, then the two changes of sound behaviour:
    // the lone channel is mono (0x4), since FFmpeg's AAC encoder refuses a
    // lone front-left channel; and Limit CPU use holds the encoder and the
    // graph to one thread too.
    QStringList expected2{"-threads", "1", "-rw_timeout", "5000000", "-follow", "1", "-vsync", "vfr", "-i",
        "/media/watch/CardA/Clip0007.mxf", "-i", "/media/logos/Station_40_30.png", "-map", "0:0", "-map",
        "1:0", "-filter_complex",
        "[0:1]channelmap=1-0:channel_layout=0x1[a0];[a0]amerge=inputs=1[out];[0:0]yadif,overlay=40:30",
        "-map", "[out]", "-c:a", "pcm_s24le", "-timecode", "01:00:00;00", "-metadata:s:v:0",
        "reel_name=Clip0007", "-c:v", "prores", "-profile:v", "3", "-vendor", "ap10", "-pix_fmt",
        "yuv422p10le", "/media/out/CardA/Clip0007.mov", "-y"};
    // Argument 17, counted from zero, is the graph: ten arguments up to the clip, two for the bug,
    // four for the maps and one for "-filter_complex". An argument added or removed before it
    // would shift this index.
    expected2[17].replace(QStringLiteral("channel_layout=0x1"), QStringLiteral("channel_layout=0x4"));
    // Puts the four thread options in front of the last two arguments, the output path and "-y".
    // FFmpeg applies an option to the next file named, so the "-threads" at the start limits the
    // decoder and this one the encoder.
    expected2 = expected2.mid(0, expected2.size() - 2)
        + QStringList{"-threads", "1", "-filter_complex_threads", "1"} + expected2.mid(expected2.size() - 2);
    QTest::newRow("2: stereo stream, bug, yadif, drop frame, Limit CPU use, subfolder")
        << clip2 << settings2 << expected2;

    // With a single mono stream there is no channel 2, so the right side needs silence. The
    // picture is progressive, so no yadif appears although the deinterlacing setting is on.
    ClipInfo clip3 = probedClip(QStringLiteral("/media/watch/Clip0100.mxf"), QStringLiteral("0:0=0 0:1=1"),
        QStringLiteral("1280x720"), QStringLiteral("50"), QStringLiteral("00:00:00:00"),
        QStringLiteral("progressive"));
    RenderSettings settings3 = example1Settings();
    settings3.addbug = true;
    settings3.bugfile = QStringLiteral("/media/logos/logo.png");
    settings3.deinterlace = true;
    // The bug is input 1 and the silence input 2, hence [2:a]. FFmpeg's concat pads short audio
    // with silence up to the longest stream of a segment, except in the last segment. The sound of
    // the first segment is cut to zero samples, so it is padded to the picture's length. The empty
    // second segment is there so that the first isn't the last. The picture that comes out isn't
    // needed and goes to nullsink, since a filter's output can't be left open.
    QTest::newRow("3: silence for Right, bug without position, 720p50")
        << clip3 << settings3
        << QStringList{"-threads", "0", "-rw_timeout", "5000000", "-follow", "1", "-vsync", "vfr", "-i",
               "/media/watch/Clip0100.mxf", "-i", "/media/logos/logo.png", "-f", "lavfi", "-i",
               "anullsrc=channel_layout=mono:sample_rate=48000", "-map", "0:0", "-map", "1:0",
               "-filter_complex",
               "[2:a]atrim=end_sample=0[silence_head];[2:a]atrim=end_sample=0[silence_tail];"
               "[0:0]split[picture][picture_tail];[picture_tail]trim=end_frame=0[picture_none];"
               "[picture][silence_head][picture_none][silence_tail]concat=n=2:v=1:a=1[picture_end][silence1];"
               "[picture_end]nullsink;"
               "[0:1]channelmap=0-0:channel_layout=0x1[a0];[silence1]channelmap=0-0:channel_layout=0x1[a1];"
               "[a0][a1]amerge=inputs=2[out];[0:0]overlay=0:0,drawtext=timecode='00\\:00\\:00\\:00':fontfile="
               "'/"
               "res/courbd.ttf':r=50:x=(w-tw) - (w * 0.02): y=h-(2*lh):fontsize=36.0:fontcolor=white",
               "-map", "[out]", "-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000", "-timecode",
               "00:00:00:00", "-metadata:s:v:0", "reel_name=Clip0100", "-c:v", "libx264", "-pix_fmt",
               "yuv420p", "-preset", "ultrafast", "-crf", "23", "/media/out/Clip0100.mp4", "-y"};
}

void TestRenderCommand::workedExamples()
{
    QFETCH(ClipInfo, clip);
    QFETCH(RenderSettings, settings);
    QFETCH(QStringList, expected);
    const QStringList args = build(clip, settings);
    // Compares one argument at a time with its position, counted from 1, in front, so a failure
    // names the argument that differs. The loop stops at the shorter list.
    for (int i = 0; i < std::min(args.size(), expected.size()); ++i)
        QCOMPARE(QString::number(i + 1) + QLatin1Char(' ') + args.at(i),
            QString::number(i + 1) + QLatin1Char(' ') + expected.at(i));
    // Catches what the loop can't see: extra or missing arguments at the end.
    QCOMPARE(args, expected);
}

void TestRenderCommand::audioPatch_data()
{
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("addbug");
    QTest::addColumn<QString>("graph");
    QTest::addColumn<bool>("silence");

    // The silence input cut to the picture's length: %1 the input, %2 the
    // label of what comes out (split into one label per missing channel after).
    const QString silence = QStringLiteral(
        "%1atrim=end_sample=0[silence_head];%1atrim=end_sample=0[silence_tail];"
        "[0:0]split[picture][picture_tail];[picture_tail]trim=end_frame=0[picture_none];"
        "[picture][silence_head][picture_none][silence_tail]concat=n=2:v=1:a=1[picture_end]%2;"
        "[picture_end]nullsink;");
    // A label in a filter graph can be read once. When both sides are missing, the one bounded
    // silence is therefore split in two, and each side gets its own label.
    const QString bothSilent = silence.arg(QStringLiteral("[1:a]"), QStringLiteral("[silence]"))
        + QStringLiteral("[silence]asplit=2[silence0][silence1];");
    // clang-format off
    QTest::newRow("8-channel stream, Left on 3")
        << "0:0=0 0:1=8" << "video 3" << "video 2" << false
        << "[0:1]channelmap=2-0:channel_layout=0x1[a0];[0:1]channelmap=1-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << false;
    // "video 3" counts channels from 1 and the map counts from 0, so it becomes "2-0". With the
    // right side omitted the lone channel gets the mono layout 0x4 in place of 0x1.
    QTest::newRow("8-channel stream, Left on 3, Right Omit: mono")
        << "0:0=0 0:1=8" << "video 3" << "Omit" << false
        << "[0:1]channelmap=2-0:channel_layout=0x4[a0];[a0]amerge=inputs=1[out]" << false;
    QTest::newRow("8-channel stream, 3 and 8")
        << "0:0=0 0:1=8" << "video 3" << "video 8" << false
        << "[0:1]channelmap=2-0:channel_layout=0x1[a0];[0:1]channelmap=7-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << false;
    // The clip has no channel 16, so the left side takes silence, and the number in [silence0] is
    // that of the side, 0 for left and 1 for right. The right side still reads its real stream.
    QTest::newRow("channel 16 on a 4-channel clip")
        << "0:0=0 0:1=1 0:2=1 0:3=1 0:4=1" << "video 16" << "video 2" << false
        << silence.arg("[1:a]", "[silence0]") + "[silence0]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << true;
    QTest::newRow("both channels missing: one silence input")
        << "0:0=0 0:1=2" << "video 5" << "video 9" << false
        << bothSilent + "[silence0]channelmap=0-0:channel_layout=0x1[a0];[silence1]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << true;
    QTest::newRow("no audio at all")
        << "0:0=0" << "video 1" << "video 2" << false
        << bothSilent + "[silence0]channelmap=0-0:channel_layout=0x1[a0];[silence1]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << true;
    // Inputs are numbered in the order they are given. The clip is 0 and the bug 1, so the silence
    // moves from [1:a] to [2:a].
    QTest::newRow("silence after the bug is input 2")
        << "0:0=0 0:1=1" << "video 1" << "video 2" << true
        << silence.arg("[2:a]", "[silence1]") + "[0:1]channelmap=0-0:channel_layout=0x1[a0];[silence1]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out];[0:0]overlay=0:0" << true;
    QTest::newRow("Right Omit alone")
        << "0:0=0 0:1=2" << "video 1" << "Omit" << false
        << "[0:1]channelmap=0-0:channel_layout=0x4[a0];[a0]amerge=inputs=1[out]" << false;
    // An omitted right side asks for nothing, so just one silence is made and no asplit is needed.
    // The result is mono, as it would be with real sound.
    QTest::newRow("Right Omit, Left missing: mono silence")
        << "0:0=0 0:1=2" << "video 3" << "Omit" << false
        << silence.arg("[1:a]", "[silence0]") + "[silence0]channelmap=0-0:channel_layout=0x4[a0];[a0]amerge=inputs=1[out]" << true;
    QTest::newRow("Left Omit: no audio")
        << "0:0=0 0:1=2" << "Omit" << "Omit" << false << "<none>" << false;
    // The left side decides whether there is sound at all. The right side's channel exists here
    // and is still not used.
    QTest::newRow("Left Omit in a stored list with Right set")
        << "0:0=0 0:1=2" << "Omit" << "video 2" << false << "<none>" << false;
    QTest::newRow("the same channel twice")
        << "0:0=0 0:1=1 0:2=1" << "video 2" << "video 2" << false
        << "[0:2]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << false;
    // Streams are named by the id in the track list, not by their place in it. Stream 0:2 holds
    // channels 1 and 2 and stream 0:3 holds channel 3, so "video 3" is the first channel of 0:3
    // and "video 2" the second channel of 0:2.
    QTest::newRow("a gap in the stream ids (data stream 0:1)")
        << "0:0=0 0:2=2 0:3=1" << "video 3" << "video 2" << false
        << "[0:3]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=1-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << false;
    // The count runs on from one stream into the next: the first stream holds channels 1 and 2, so
    // 3 and 4 are the first and second channels of 0:2.
    QTest::newRow("channels across two stereo streams")
        << "0:0=0 0:1=2 0:2=2" << "video 3" << "video 4" << false
        << "[0:2]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=1-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << false;
    // The video stream has a count of 0 and takes up no channel number wherever it stands. Channel
    // 1 is stream 0:0 and channel 2 is stream 0:2.
    QTest::newRow("video stream after the audio")
        << "0:0=1 0:1=0 0:2=1" << "video 2" << "video 1" << false
        << "[0:2]channelmap=0-0:channel_layout=0x1[a0];[0:0]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out]" << false;
    // Compare this with "video 16" above, which the clip lacks just as much: 16 gives silence,
    // while 17 is treated as no choice at all and leaves a mono output.
    QTest::newRow("an entry no selector shows counts as Omit")
        << "0:0=0 0:1=2" << "video 1" << "video 17" << false
        << "[0:1]channelmap=0-0:channel_layout=0x4[a0];[a0]amerge=inputs=1[out]" << false;
    // clang-format on
}

void TestRenderCommand::audioPatch()
{
    QFETCH(QString, tracks);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, addbug);
    QFETCH(QString, graph);
    QFETCH(bool, silence);

    ClipInfo clip = example1Clip();
    // The fetched text is called `tracks` as well and hides the helper, so the call has to name
    // the global one.
    clip.tracklist = ::tracks(tracks);
    RenderSettings settings = example1Settings();
    // With the burn-in off and a progressive clip, the graph holds the audio part and, where the
    // row asks for it, the overlay. The bug's file is set in all rows, but the builder uses it
    // only when addbug is on.
    settings.burnin = false;
    settings.addbug = addbug;
    settings.bugfile = QStringLiteral("/l/logo.png");
    settings.patchlist = QStringList{left, right};
    const QStringList args = build(clip, settings);
    QVERIFY(!args.isEmpty());
    QCOMPARE(graphOf(args), graph);
    // One silence input has to serve both sides, so the source may appear at most once.
    QCOMPARE(args.count(QStringLiteral("anullsrc=channel_layout=mono:sample_rate=48000")), silence ? 1 : 0);
    // The silence input stands after the clip (and the bug), before the maps.
    if (silence) {
        const int at = args.indexOf(QStringLiteral("anullsrc=channel_layout=mono:sample_rate=48000"));
        QCOMPARE(args.mid(at - 3, 3), (QStringList{"-f", "lavfi", "-i"}));
        QCOMPARE(args.at(at + 1), QStringLiteral("-map"));
    }
    // Whether the row expects sound is read from its graph: an audio graph ends in [out]. Without
    // one, the output must say "-an", must not map [out] and must not carry the preset's audio
    // codec.
    const bool audio = graph.contains(QLatin1String("[out]"));
    QCOMPARE(args.contains(QStringLiteral("-an")), !audio);
    QCOMPARE(args.contains(QStringLiteral("[out]")), audio);
    QCOMPARE(args.contains(QStringLiteral("aac")), audio);
}

void TestRenderCommand::videoChain_data()
{
    // The filter is added when the setting is on and the field order is anything but
    // "progressive". An unknown order therefore counts as interlaced here, unlike in
    // fieldOrderArguments_data(), where it adds nothing.
    QTest::addColumn<QString>("fieldorder");
    QTest::addColumn<bool>("deinterlace");
    QTest::addColumn<bool>("yadif");

    // clang-format off
    QTest::newRow("tt, on")          << "tt"          << true  << true;
    QTest::newRow("bb, on")          << "bb"          << true  << true;
    QTest::newRow("tb, on")          << "tb"          << true  << true;
    QTest::newRow("unknown, on")     << "unknown"     << true  << true;
    QTest::newRow("progressive, on") << "progressive" << true  << false;
    QTest::newRow("tt, off")         << "tt"          << false << false;
    // clang-format on
}

void TestRenderCommand::videoChain()
{
    QFETCH(QString, fieldorder);
    QFETCH(bool, deinterlace);
    QFETCH(bool, yadif);

    ClipInfo clip = example1Clip();
    clip.fieldorder = fieldorder;
    RenderSettings settings = example1Settings();
    settings.deinterlace = deinterlace;
    settings.addbug = true;
    settings.bugfile = QStringLiteral("/l/Logo_40_30.png");
    const QString graph = graphOf(build(clip, settings));
    // The 6 is the length of "[out];". The default patch gives this clip sound, so the audio graph
    // and its separator stand in front of the video chain.
    const QString chain = graph.mid(graph.indexOf(QLatin1String("[out];")) + 6);
    // Deinterlace first, then the bug, then the burn-in over both.
    QCOMPARE(chain.startsWith(QLatin1String("[0:0]yadif,overlay=40:30,drawtext=")), yadif);
    // Together the two checks allow one beginning and rule out the other, so a chain in some third
    // order fails whichever way the row is set.
    QCOMPARE(chain.startsWith(QLatin1String("[0:0]overlay=40:30,drawtext=")), !yadif);
}

// A D-10 clip is cropped to its active picture before anything else, with
// the pixel aspect that keeps its display aspect; it always has a chain.
void TestRenderCommand::activePictureChain_data()
{
    // A stored height of 0 marks a clip without a D-10 raster, which keeps its full picture.
    QTest::addColumn<int>("storedHeight");
    QTest::addColumn<QString>("sar");
    QTest::addColumn<bool>("deinterlace");
    QTest::addColumn<bool>("burnin");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("chain"); // the video chain, "" for none; "…" stands for the burn-in's middle

    // clang-format off
    QTest::newRow("625, alone, no audio")   << 608 << "64/45" << false << false << "Omit"    << "[0:0]crop=720:576:0:32,setsar=64/45";
    // The 26 lines cut off the top are the difference of the heights, 512 - 486. An aspect of 9/10
    // makes 720 samples as wide as 648 square ones, and 648:486 is 4:3. In the 625-line rows the
    // cut is 608 - 576 = 32, and 64/45 makes 720 as wide as 1024, which over 576 is 16:9.
    QTest::newRow("525, alone, with audio") << 512 << "9/10"  << false << false << "video 1" << "[0:0]crop=720:486:0:26,setsar=9/10";
    QTest::newRow("625, before yadif")      << 608 << "64/45" << true  << false << "video 1" << "[0:0]crop=720:576:0:32,setsar=64/45,yadif";
    // The text is sized by the active picture, 576 * 5 / 100 = 28.8, and not by the 608 stored
    // lines.
    QTest::newRow("625, burn-in at 576")    << 608 << "64/45" << false << true  << "video 1" << "[0:0]crop=720:576:0:32,setsar=64/45,drawtext=…fontsize=28.8:fontcolor=white";
    // Without a known aspect the crop stands alone, and no setsar is written with an empty value.
    QTest::newRow("no aspect known")        << 608 << ""      << false << false << "video 1" << "[0:0]crop=720:576:0:32";
    QTest::newRow("not D-10")               << 0   << ""      << false << false << "video 1" << "";
    // clang-format on
}

void TestRenderCommand::activePictureChain()
{
    QFETCH(int, storedHeight);
    QFETCH(QString, sar);
    QFETCH(bool, deinterlace);
    QFETCH(bool, burnin);
    QFETCH(QString, left);
    QFETCH(QString, chain);

    ClipInfo clip = example1Clip();
    // An interlaced order, so that the row with deinterlacing on really gets its yadif.
    clip.fieldorder = QStringLiteral("tt");
    if (storedHeight > 0) {
        const int height = storedHeight == 608 ? 576 : 486;
        // The numbers are the stored size, the active size, the lines to skip at the top and the
        // pixel aspect. The clip's resolution is set to the active height as well, since the
        // burn-in is sized from it.
        clip.activePicture = ActivePicture{720, storedHeight, 720, height, storedHeight - height, sar};
        clip.res = QStringLiteral("720x") + QString::number(height);
    }
    RenderSettings settings = example1Settings();
    settings.deinterlace = deinterlace;
    settings.burnin = burnin;
    settings.patchlist = QStringList{left, "Omit"};
    const QStringList args = build(clip, settings);
    QVERIFY(!args.isEmpty());
    const QString graph = graphOf(args);
    const int at = graph.indexOf(QLatin1String("[0:0]"));
    QString found = at < 0 ? QString() : graph.mid(at);
    // Cuts out the burn-in between "drawtext=", 9 characters long, and its font size. The row can
    // then check the order of the filters and the size without repeating the timecode and font.
    const int drawtext = found.indexOf(QLatin1String("drawtext="));
    if (drawtext >= 0)
        found = found.left(drawtext + 9) + QStringLiteral("…")
            + found.mid(found.indexOf(QLatin1String("fontsize=")));
    QCOMPARE(found, chain);
    // The chain is all of the graph without audio, and follows the audio graph with it.
    if (left == QLatin1String("Omit") && !chain.isEmpty())
        QCOMPARE(graph, chain);
}

void TestRenderCommand::graphShapes_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("burnin");
    QTest::addColumn<QString>("graph");

    // The four rows pair sound or no sound with a video chain or none. A semicolon stands between
    // the two parts when both exist and must not lead or trail when one is missing, and with
    // neither there is no graph option at all.
    const QString burn = QStringLiteral(
        "[0:0]drawtext=timecode='10\\:00\\:00\\:00':fontfile='/res/courbd.ttf':r=25:x=(w-tw) - (w * 0.02): "
        "y=h-(2*lh):fontsize=54.0:fontcolor=white");
    const QString mono
        = QStringLiteral("[0:1]channelmap=0-0:channel_layout=0x4[a0];[a0]amerge=inputs=1[out]");
    QTest::newRow("K 0, no chain") << "Omit" << false << "<none>";
    QTest::newRow("K 0, chain") << "Omit" << true << burn;
    QTest::newRow("K 1, no chain") << "video 1" << false << mono;
    QTest::newRow("K 1, chain") << "video 1" << true << mono + QLatin1Char(';') + burn;
}

void TestRenderCommand::graphShapes()
{
    QFETCH(QString, left);
    QFETCH(bool, burnin);
    QFETCH(QString, graph);

    RenderSettings settings = example1Settings();
    settings.patchlist = QStringList{left, "Omit"};
    settings.burnin = burnin;
    const QStringList args = build(example1Clip(), settings);
    QCOMPARE(graphOf(args), graph);
    // FFmpeg should get one graph holding both parts, not one option for each.
    QCOMPARE(args.count(QStringLiteral("-filter_complex")), graph == QLatin1String("<none>") ? 0 : 1);
}

// Interlaced pictures left interlaced are coded interlaced, in their field
// order, by the encoders that need telling; progressive ones as always.
void TestRenderCommand::fieldOrderArguments_data()
{
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QString>("fieldorder");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("deinterlace");
    QTest::addColumn<QStringList>("added"); // after the preset's VideoCodec
    QTest::addColumn<QString>("coded"); // encodedFieldOrder()

    // The flags ask for interlaced coding, and "-top" says which field is shown first: 1 for the
    // top field, 0 for the bottom one.
    const QStringList top{"-flags", "+ildct+ilme", "-top", "1"};
    const QStringList bottom{"-flags", "+ildct+ilme", "-top", "0"};
    const QStringList none;
    // clang-format off
    QTest::newRow("prores, tt")                  << "prores"    << "tt"          << 1080 << false << top    << "tt";
    QTest::newRow("prores, bb")                  << "prores"    << "bb"          << 1080 << false << bottom << "bb";
    // In the two-letter orders the second letter is the field shown first, and that one decides:
    // "bt" gives "-top 1" and "tb" gives "-top 0". The order reported back keeps both letters.
    QTest::newRow("prores, bt shows top first")  << "prores"    << "bt"          << 1080 << false << top    << "bt";
    QTest::newRow("prores, tb shows bottom first") << "prores"  << "tb"          << 1080 << false << bottom << "tb";
    QTest::newRow("prores, D-10 525 active")     << "prores"    << "tt"          << 486  << false << top    << "tt";
    QTest::newRow("prores, 720 lines: crashes")  << "prores"    << "tt"          << 720  << false << none   << "";
    // The 720-line limit belongs to the "prores" encoder alone. The name has to be compared whole,
    // since "prores_ks" starts the same way and does get the options.
    QTest::newRow("prores_ks, 720 lines")        << "prores_ks" << "tt"          << 720  << false << top    << "tt";
    QTest::newRow("libx264, tt")                 << "libx264"   << "tt"          << 1080 << false << top    << "tt";
    // For libx264 the bottom field first also needs its own option, bff=1. The row above with the
    // top field first does without one.
    QTest::newRow("libx264, bb")                 << "libx264"   << "bb"          << 576  << false << bottom + QStringList{"-x264opts", "bff=1"} << "bb";
    // Interlaced 4:2:0 H.264 needs a height that is a multiple of 4. 576 and 1080 are, but 486 is
    // not, so the clip is coded without the interlaced options.
    QTest::newRow("libx264, 486 lines: refused") << "libx264"   << "tt"          << 486  << false << none   << "";
    QTest::newRow("prores, progressive")         << "prores"    << "progressive" << 1080 << false << none   << "";
    QTest::newRow("libx264, unknown")            << "libx264"   << "unknown"     << 1080 << false << none   << "";
    // After yadif the picture is progressive, so the field order of the source must no longer
    // reach the encoder.
    QTest::newRow("prores, tt, deinterlaced")    << "prores"    << "tt"          << 1080 << true  << none   << "";
    QTest::newRow("libx264, bb, deinterlaced")   << "libx264"   << "bb"          << 1080 << true  << none   << "";
    QTest::newRow("another encoder")             << "dnxhd"     << "tt"          << 1080 << false << none   << "";
    // clang-format on
}

// A preset's own flags and x264 options survive ours, which come after them.
void TestRenderCommand::presetOptionsKept_data()
{
    // When an option is given twice, FFmpeg takes the last one. Ours come after the preset's, so
    // the added value has to repeat what the preset asked for and not just append its own part.
    QTest::addColumn<QStringList>("videoCodec");
    QTest::addColumn<QString>("fieldorder");
    QTest::addColumn<QStringList>("added");

    // clang-format off
    QTest::newRow("preset flags")           << QStringList{"-c:v", "prores", "-flags", "+cgop"} << "tt"
                                            << QStringList{"-flags", "+cgop+ildct+ilme", "-top", "1"};
    // The preset's "-flags:v" is recognised in spite of its stream specifier. Its value is carried
    // over into the added "-flags".
    QTest::newRow("flags with a specifier") << QStringList{"-c:v", "libx264", "-flags:v", "+cgop"} << "tt"
                                            << QStringList{"-flags", "+cgop+ildct+ilme", "-top", "1"};
    // x264 options are joined with a colon, so keyint=30 becomes keyint=30:bff=1.
    QTest::newRow("preset x264opts")        << QStringList{"-c:v", "libx264", "-x264opts", "keyint=30"} << "bb"
                                            << QStringList{"-flags", "+ildct+ilme", "-top", "0", "-x264opts", "keyint=30:bff=1"};
    // The last encoder named is the one that counts, and "-vcodec" names one as well as "-c:v"
    // does. With prores_ks chosen, no x264 option is added.
    QTest::newRow("encoder named twice")    << QStringList{"-c:v", "libx265", "-vcodec", "prores_ks"} << "bb"
                                            << QStringList{"-flags", "+ildct+ilme", "-top", "0"};
    // clang-format on
}

void TestRenderCommand::presetOptionsKept()
{
    QFETCH(QStringList, videoCodec);
    QFETCH(QString, fieldorder);
    QFETCH(QStringList, added);
    // Asks for the added arguments directly at 1080 lines, a height at which none of these
    // encoders is held back.
    QCOMPARE(interlacedEncoding(videoCodec, fieldorder, 1080), added);
}

void TestRenderCommand::fieldOrderArguments()
{
    QFETCH(QString, encoder);
    QFETCH(QString, fieldorder);
    QFETCH(int, height);
    QFETCH(bool, deinterlace);
    QFETCH(QStringList, added);
    QFETCH(QString, coded);

    ClipInfo clip = example1Clip();
    clip.fieldorder = fieldorder;
    clip.res = QStringLiteral("1920x") + QString::number(height);
    RenderSettings settings = example1Settings();
    settings.burnin = false;
    settings.deinterlace = deinterlace;
    // Puts a "-threads" behind the codec arguments. That gives the test a fixed end mark for the
    // stretch in which the field-order arguments must stand.
    settings.limitCPU = true;
    OrderedJson preset = encoder.startsWith(QLatin1String("prores")) ? proresHq() : h264Ultrafast();
    // Swaps the encoder and leaves the rest of the preset alone. Encoders other than the prores
    // ones are put into the H264 preset, "dnxhd" too, since the arguments are compared and never
    // run.
    preset["VideoCodec"][1] = encoder.toStdString();
    settings.codecdict = preset;
    // Reads the preset through the program's own reader, so the expected codec arguments are the
    // same list of texts the builder gets.
    const QStringList videoCodec = readRenderPreset(settings.preset, preset).preset->videoCodec;

    const QStringList args = build(clip, settings);
    // The search starts after the reel name's option, so the match is the video codec of the
    // output and nothing earlier in the list.
    const int at = args.indexOf(videoCodec.first(), args.indexOf(QStringLiteral("-metadata:s:v:0")));
    QVERIFY(at > 0);
    QCOMPARE(args.mid(at, videoCodec.size()), videoCodec);
    // Then the field order, then Limit CPU use's threads.
    const int threads = args.lastIndexOf(QStringLiteral("-threads"));
    // The last "-threads" is the output's. What lies between the end of the preset's codec and
    // that mark must be exactly the row's arguments, so it is empty when nothing should be added.
    QCOMPARE(args.mid(at + videoCodec.size(), threads - at - videoCodec.size()), added);
    // Asks the same question without a whole command. A deinterlaced clip is described as
    // progressive here, which is how it reaches the encoder.
    QCOMPARE(interlacedEncoding(videoCodec, deinterlace ? QStringLiteral("progressive") : fieldorder, height),
        deinterlace ? QStringList() : added);
    // Reports the order in which the file will be coded, and an empty text where it isn't coded
    // interlaced, including the encoders and heights that are held back.
    QCOMPARE(encodedFieldOrder(clip, settings), coded);
}

// A clip of one frame gets silence as long as its picture, which the usual
// graph cut to nothing; longer clips keep the usual graph.
void TestRenderCommand::singleFrameSilence_data()
{
    // Length times rate gives the frames: 0.04 * 25 is 1 and 0.08 * 25 is 2, while 0.033367 at
    // 30000/1001 comes to 1 as well. A length of 0 is handled like a single frame.
    QTest::addColumn<QString>("fps");
    QTest::addColumn<double>("length");
    QTest::addColumn<bool>("doubled");

    // clang-format off
    QTest::newRow("1 frame at 25")         << "25"     << 0.04     << true;
    QTest::newRow("1 frame at 29.97d")     << "29.97d" << 0.033367 << true;
    QTest::newRow("no length probed")      << "25"     << 0.0      << true;
    QTest::newRow("2 frames at 25")        << "25"     << 0.08     << false;
    QTest::newRow("1 s")                   << "25"     << 1.0      << false;
    // clang-format on
}

void TestRenderCommand::singleFrameSilence()
{
    QFETCH(QString, fps);
    QFETCH(double, length);
    QFETCH(bool, doubled);

    ClipInfo clip = example1Clip();
    // A track list with the picture alone leaves both sides without a source, so the graph must
    // contain the bounded silence.
    clip.tracklist = tracks(QStringLiteral("0:0=0"));
    clip.fps = fps;
    clip.length = length;
    RenderSettings settings = example1Settings();
    settings.burnin = false;
    const QString graph = graphOf(build(clip, settings));
    const QString usual
        = QStringLiteral("[0:0]split[picture][picture_tail];[picture_tail]trim=end_frame=0[picture_none];"
                         "[picture][silence_head][picture_none][silence_tail]concat=n=2:v=1:a=1");
    // A second copy of the picture, half a frame later, is interleaved with the first, so the
    // picture no longer consists of one timestamp. At 25 fps in FFmpeg's microsecond time base the
    // shift is 0.5 / (25 * 0.000001) = 20000 units, or 0.02 s. The time base is set first because
    // half a frame can't be written in one that counts whole frames.
    const QString halves = QStringLiteral(
        "[0:0]split[picture][picture_tail];[picture]settb=AVTB,split[picture_frames][picture_halves];"
        "[picture_halves]setpts=PTS+0.5/(FR*TB)[picture_halves_later];"
        "[picture_frames][picture_halves_later]interleave[picture_doubled];"
        "[picture_tail]trim=end_frame=0[picture_none];"
        "[picture_doubled][silence_head][picture_none][silence_tail]concat=n=2:v=1:a=1");
    // Exactly one of the two forms may be present. They can't match together, because the usual
    // form goes straight from the split to the tail's trim.
    QCOMPARE(graph.contains(halves), doubled);
    QCOMPARE(graph.contains(usual), !doubled);
}

void TestRenderCommand::timecodeRate_data()
{
    // A label close to a whole rate times 1000/1001 becomes that exact fraction, so 14.985 is
    // 15000/1001. Others are reduced fractions, such as 12.5 as 25/2 and 7.25 as 29/4. A rounded
    // decimal in the burn-in would let the counted timecode drift from the real one.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("rate");

    // clang-format off
    // The named labels.
    QTest::newRow("23.976") << "23.976" << "24000/1001";
    QTest::newRow("24")     << "24"     << "24";
    QTest::newRow("25")     << "25"     << "25";
    QTest::newRow("29.97")  << "29.97"  << "30000/1001";
    QTest::newRow("29.97d") << "29.97d" << "30000/1001";
    QTest::newRow("30")     << "30"     << "30";
    QTest::newRow("47.952") << "47.952" << "48000/1001";
    QTest::newRow("48")     << "48"     << "48";
    QTest::newRow("50")     << "50"     << "50";
    QTest::newRow("59.94")  << "59.94"  << "60000/1001";
    QTest::newRow("59.94d") << "59.94d" << "60000/1001";
    QTest::newRow("60")     << "60"     << "60";
    // Rates outside them, as the probe analysis prints them.
    QTest::newRow("120.0")  << "120.0"  << "120";
    QTest::newRow("119.88") << "119.88" << "120000/1001";
    QTest::newRow("14.985") << "14.985" << "15000/1001";
    QTest::newRow("12.5")   << "12.5"   << "25/2";
    QTest::newRow("7.25")   << "7.25"   << "29/4";
    // Drop frame takes the rate of its label.
    QTest::newRow("25d")    << "25d"    << "25";
    QTest::newRow("23.976d")<< "23.976d"<< "24000/1001";
    QTest::newRow("120.0d") << "120.0d" << "120";
    // No rate.
    QTest::newRow("unknown") << "unknown" << "<none>";
    QTest::newRow("0.0")     << "0.0"     << "<none>";
    QTest::newRow("empty")   << ""        << "<none>";
    // This label does read as a number, but it is far too large for a usable rate, so it counts as
    // none, like 0.0.
    QTest::newRow("1e+20")   << "1e+20"   << "<none>";
    // clang-format on
}

void TestRenderCommand::timecodeRate()
{
    QFETCH(QString, label);
    QFETCH(QString, rate);
    QCOMPARE(::timecodeRate(label).value_or(QStringLiteral("<none>")), rate);

    // In the vector: "r=<rate>:" after the font, or a refusal with burn-in on.
    ClipInfo clip = example1Clip();
    clip.fps = label;
    RenderSettings settings = example1Settings();
    // Called directly, because the test needs to know whether the command was refused, which
    // build() doesn't pass on.
    const RenderCommand command
        = buildRenderCommand(clip, settings, font, QStringLiteral("/o/x.mp4"), InputForm::Path);
    if (rate == QLatin1String("<none>")) {
        QVERIFY(!command.ok());
        // The rate is needed for counting the burnt-in timecode. With the burn-in off, "0.0" and
        // "1e+20" therefore pass, while an empty label and "unknown" are still refused.
        settings.burnin = false;
        // Without burn-in only a missing label is refused.
        const bool missing = label.isEmpty() || label == QLatin1String("unknown");
        QCOMPARE(buildRenderCommand(clip, settings, font, QStringLiteral("/o/x.mp4"), InputForm::Path).ok(),
            !missing);
    } else {
        QVERIFY2(command.ok(), qPrintable(command.refusal));
        // The match starts at the quote that closes the font path and ends at the next option, so
        // the whole rate is compared: 25 can't pass for 25/2.
        QVERIFY(graphOf(command.arguments).contains(QLatin1String("':r=") + rate + QLatin1String(":x=")));
    }
}

void TestRenderCommand::fontSizeText_data()
{
    // The size is height * percentage / 100 with one decimal, also for whole numbers: 1080 * 7 /
    // 100 gives 75.6 and 180 * 5 / 100 gives 9.0.
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("fontsize");
    QTest::addColumn<QString>("text");

    QTest::newRow("1080 at 5") << 1080 << 5.0 << "54.0";
    QTest::newRow("1080 at 7") << 1080 << 7.0 << "75.6";
    QTest::newRow("576 at 5") << 576 << 5.0 << "28.8";
    QTest::newRow("720 at 5") << 720 << 5.0 << "36.0";
    QTest::newRow("1080 at 3") << 1080 << 3.0 << "32.4";
    QTest::newRow("180 at 5") << 180 << 5.0 << "9.0";
}

void TestRenderCommand::fontSizeText()
{
    QFETCH(int, height);
    QFETCH(double, fontsize);
    QFETCH(QString, text);
    QCOMPARE(::fontSizeText(height, fontsize), text);

    ClipInfo clip = example1Clip();
    clip.res = QStringLiteral("1920x") + QString::number(height);
    RenderSettings settings = example1Settings();
    settings.fontsize = fontsize;
    // The colons on both sides make the match cover the complete number, so a size with further
    // decimals would fail.
    QVERIFY(graphOf(build(clip, settings)).contains(QLatin1String(":fontsize=") + text + QLatin1String(":")));
}

void TestRenderCommand::getoverlaypos_data()
{
    // The name without folder and extension must split at its underscores into exactly three
    // parts, the last two being whole numbers. Anything else puts the bug at 0:0, with no error.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("position");

    // clang-format off
    QTest::newRow("Logo_40_30")          << "/l/Logo_40_30.png"       << "40:30";
    QTest::newRow("Logo_0_0")            << "/l/Logo_0_0.png"         << "0:0";
    QTest::newRow("Logo_-10_20")         << "/l/Logo_-10_20.png"      << "-10:20";
    // The numbers are read and written anew, so 040 becomes 40 and +7 becomes 7. The texts of the
    // file name don't go into the graph as they are.
    QTest::newRow("leading zeros, plus") << "/l/Logo_040_+7.png"      << "40:7";
    // Three underscores make four parts, so the position is ignored although the name ends in two
    // good numbers.
    QTest::newRow("My_Logo_40_30")       << "/l/My_Logo_40_30.png"    << "0:0";
    QTest::newRow("Logo_a_b")            << "/l/Logo_a_b.png"         << "0:0";
    QTest::newRow("blanks around")       << "/l/Logo_ 40 _ 30 .png"   << "40:30";
    QTest::newRow("Logo")                << "/l/Logo.png"             << "0:0";
    QTest::newRow("Logo_40")             << "/l/Logo_40.png"          << "0:0";
    QTest::newRow("Logo_1.5_2")          << "/l/Logo_1.5_2.png"       << "0:0";
    QTest::newRow("Logo_40_")            << "/l/Logo_40_.png"         << "0:0";
    // The folder has two underscores of its own, and they don't count.
    QTest::newRow("underscores in the folder") << "/my_logos_1/Logo_5_6.png" << "5:6";
    QTest::newRow("no extension")        << "/l/Logo_8_9"             << "8:9";
    // The first number doesn't fit an integer. That is treated like text that isn't a number, so
    // the valid 1 after it is dropped too.
    QTest::newRow("too large")           << "/l/Logo_99999999999999999999_1.png" << "0:0";
    // clang-format on
}

void TestRenderCommand::getoverlaypos()
{
    QFETCH(QString, path);
    QFETCH(QString, position);
    QCOMPARE(::getoverlaypos(path), position);
}

void TestRenderCommand::filterGraphValue_data()
{
    // The value is escaped for the option list and then put in quotes for the graph around it, one
    // layer for each of the two passes in parseDrawtext(). Both are needed: quotes alone would
    // leave the colons bare in the second pass.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");

    // clang-format off
    QTest::newRow("timecode")             << "10:00:00:00"          << "'10\\:00\\:00\\:00'";
    QTest::newRow("drop-frame timecode")  << "01:00:00;00"          << "'01\\:00\\:00\\;00'";
    QTest::newRow("plain font path")      << "/res/courbd.ttf"      << "'/res/courbd.ttf'";
    QTest::newRow("blank inside")         << "/Program Files/f.ttf" << "'/Program Files/f.ttf'";
    QTest::newRow("Windows drive")        << "C:/x.ttf"             << "'C\\:/x.ttf'";
    QTest::newRow("colon in a folder")    << "/a/co:lon/f.ttf"      << "'/a/co\\:lon/f.ttf'";
    // The first pass copies up to the backslash, closes the quotes, takes the escaped quote and
    // opens them again, which leaves it\'s. The second pass turns that into it's. A quote can't be
    // escaped inside quotes, so they have to be closed around it.
    QTest::newRow("quote")                << "/a/it's/f.ttf"        << "'/a/it\\'\\''s/f.ttf'";
    QTest::newRow("backslash")            << "C:\\fonts\\f.ttf"     << "'C\\:\\\\fonts\\\\f.ttf'";
    // The comma and the brackets have a meaning only in the first pass, where the quotes cover
    // them, so they carry no backslash. The semicolon gets one, which the second pass takes off
    // again.
    QTest::newRow("graph characters")     << "/a/b,c[d];e/f.ttf"    << "'/a/b,c[d]\\;e/f.ttf'";
    // The quotes are gone by the second pass, which would trim a bare blank at the end. The
    // backslash before it keeps it in the path.
    QTest::newRow("blank at the end")     << "/a/f.ttf "            << "'/a/f.ttf\\ '";
    QTest::newRow("blank at the start")   << " 10:00:00:00"         << "'\\ 10\\:00\\:00\\:00'";
    // An empty value still gets its pair of quotes, so something stands after the equals sign.
    QTest::newRow("empty")                << ""                     << "''";
    // clang-format on
}

void TestRenderCommand::filterGraphValue()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(::filterGraphValue(value), escaped);
}

void TestRenderCommand::hostileValuesStayValues_data()
{
    // The texts hold characters that end a value, a filter or a chain somewhere in FFmpeg's
    // parsing. The requirement is the same in all rows: both values come back from the parser
    // unchanged, with no option and no filter added.
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("fontPath");

    // clang-format off
    QTest::newRow("ordinary")              << "10:00:00:00" << "/res/courbd.ttf";
    QTest::newRow("quote ends the value")  << "10:00:00:00':textfile=secret.txt:x='0" << "/f/it's.ttf";
    QTest::newRow("comma adds a filter")   << "10:00:00:00',metadata=mode=print:file=written.txt,null='"
                                           << "/f/a',drawbox,null='/f.ttf";
    QTest::newRow("semicolon and labels")  << "10:00:00:00';[0:0]movie=secret.png[x];[x]null[y" << "/f/[in];x/f.ttf";
    // In the graph-free text this is a timecode whose colons already have backslashes and which
    // ends in a backslash. If that last one weren't doubled, it would escape the character after
    // it and swallow the end of the value.
    QTest::newRow("backslashes")           << "10\\:00\\:00\\:00\\'\\" << "C:\\f\\'\\\\:f.ttf";
    QTest::newRow("quotes in a row")       << "''''" << "/f/''/f.ttf";
    QTest::newRow("escaped quote trick")   << "10:00:00:00'\\''fontcolor=red" << "/f/\\'/f.ttf";
    // Both ends of the timecode and the end of the path hold white space, which FFmpeg trims from
    // a token unless it is escaped or quoted.
    QTest::newRow("blanks and line ends")  << " \n10:00:00:00\t " << "/f/ x /f.ttf ";
    QTest::newRow("percent and braces")    << "%{localtime}" << "/f/%{e:1}/f.ttf";
    // clang-format on
}

void TestRenderCommand::hostileValuesStayValues()
{
    QFETCH(QString, tc);
    QFETCH(QString, fontPath);

    // The burn-in element through FFmpeg's own two levels of parsing: drawtext
    // gets exactly the clip's timecode and the font path, the options the
    // builder writes and nothing after the filter.
    ClipInfo clip = example1Clip();
    clip.tc = tc;
    const RenderCommand command
        = buildRenderCommand(clip, example1Settings(), fontPath, QStringLiteral("/o/x.mp4"), InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    const QString graph = graphOf(command.arguments);
    // The 5 is the length of "[0:0]". The video chain is the last part of the graph, so the rest
    // of the text should be the one drawtext filter and nothing else.
    const QString element = graph.mid(graph.indexOf(QLatin1String("[0:0]")) + 5);
    const ParsedDrawtext parsed = parseDrawtext(element);
    QCOMPARE(parsed.options.value(QStringLiteral("timecode")), tc);
    QCOMPARE(parsed.options.value(QStringLiteral("fontfile")), fontPath);
    // The whole list is compared, in order. A value that broke out and added its own "x" or
    // "textfile" would show as an extra key even when the expected ones are all there.
    QCOMPARE(parsed.keys, (QStringList{"timecode", "fontfile", "r", "x", "y", "fontsize", "fontcolor"}));
    QCOMPARE(parsed.rest, QString());
    // "-timecode" takes the text as it is: one argument, no graph.
    QCOMPARE(command.arguments.at(command.arguments.indexOf(QStringLiteral("-timecode")) + 1), tc);
}

void TestRenderCommand::inputForms_data()
{
    // The forms differ in how the clip is read: following a file that may still grow, reading a
    // path as it is, or taking the data from standard input. The timeout and "-follow" belong to
    // the first form and must be absent from the other two.
    QTest::addColumn<InputForm>("input");
    QTest::addColumn<QStringList>("head");
    QTest::addColumn<QString>("pictureStart"); // what the picture's chain begins with

    QTest::newRow("follow") << InputForm::Follow
                            << QStringList{"-threads", "0", "-rw_timeout", "5000000", "-follow", "1",
                                   "-vsync", "vfr", "-i", "/media/watch/Clip0042.mxf"}
                            << QString();
    QTest::newRow("path alone") << InputForm::Path
                                << QStringList{"-threads", "0", "-vsync", "vfr", "-i",
                                       "/media/watch/Clip0042.mxf"}
                                << QString();
    // From the pipe the picture is started at zero (a long-GOP picture
    // without its index comes a frame after its sound).
    QTest::newRow("pipe") << InputForm::Pipe << QStringList{"-threads", "0", "-vsync", "vfr", "-i", "pipe:0"}
                          << QStringLiteral("setpts=PTS-STARTPTS,");
}

void TestRenderCommand::inputForms()
{
    QFETCH(InputForm, input);
    QFETCH(QStringList, head);
    QFETCH(QString, pictureStart);

    const QStringList follow = build(example1Clip(), example1Settings(), InputForm::Follow);
    const QStringList args = build(example1Clip(), example1Settings(), input);
    QCOMPARE(args.mid(0, head.size()), head);
    // Everything after the clip is the same in every form but the picture's start.
    QStringList rest = follow.mid(10);
    const int graph = int(rest.indexOf(QStringLiteral("-filter_complex"))) + 1;
    QVERIFY(graph > 0);
    // The start filter goes directly behind the [0:0] label, so it comes before the burn-in. For
    // the follow and path forms the inserted text is empty and the graph stays as it was.
    rest[graph].replace(
        QStringLiteral("[0:0]drawtext"), QStringLiteral("[0:0]") + pictureStart + QStringLiteral("drawtext"));
    QCOMPARE(args.mid(head.size()), rest);
}

// A picture mapped as it is, read from the pipe, takes the start as its own
// filter; the silence bounded by the picture is bounded by the started one.
void TestRenderCommand::pipedPictureStartsAtZero()
{
    RenderSettings settings = example1Settings();
    // Without the burn-in this clip has no video chain. The audio graph doesn't read the picture,
    // so there is no place in it for the start filter.
    settings.burnin = false;
    const QStringList path = build(example1Clip(), settings, InputForm::Path);
    const QStringList pipe = build(example1Clip(), settings, InputForm::Pipe);
    QVERIFY(!path.contains(QStringLiteral("-filter:v")));
    const int filter = int(pipe.indexOf(QStringLiteral("-filter:v")));
    QVERIFY(filter > 0);
    QCOMPARE(pipe.at(filter + 1), QStringLiteral("setpts=PTS-STARTPTS"));
    // The option belongs to the output, and must stand among its options, before the timecode.
    QVERIFY(filter < pipe.indexOf(QStringLiteral("-timecode")));

    // The clip has four channels, so 7 and 8 are both missing and the graph now reads the picture
    // to bound the silence. The start filter then has to come before the split, or the silence
    // would be measured on a picture that starts late.
    settings.patchlist = QStringList{QStringLiteral("video 7"), QStringLiteral("video 8")};
    const QString graph = graphOf(build(example1Clip(), settings, InputForm::Pipe));
    QVERIFY2(graph.contains(QLatin1String("[0:0]setpts=PTS-STARTPTS,split[picture][picture_tail]")),
        qPrintable(graph));
}

void TestRenderCommand::limitCPU_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("burnin");
    QTest::addColumn<QStringList>("tail");

    // The end of the list is spelled out from the codec on, which fixes the place of the thread
    // options: after the codec and before the output path.
    const QStringList codec{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"};
    const QStringList graphThreads{
        "-threads", "1", "-filter_complex_threads", "1", "/media/out/Clip0042.mp4", "-y"};
    QTest::newRow("audio graph") << "video 1" << false << codec + graphThreads;
    QTest::newRow("video chain only") << "Omit" << true << codec + graphThreads;
    // With no graph there is nothing for "-filter_complex_threads" to limit, so just the encoder's
    // option is left.
    QTest::newRow("no graph") << "Omit" << false
                              << codec + QStringList{"-threads", "1", "/media/out/Clip0042.mp4", "-y"};
}

void TestRenderCommand::limitCPU()
{
    QFETCH(QString, left);
    QFETCH(bool, burnin);
    QFETCH(QStringList, tail);

    RenderSettings settings = example1Settings();
    settings.patchlist = QStringList{left, "video 2"};
    settings.burnin = burnin;
    const QStringList off = build(example1Clip(), settings);
    settings.limitCPU = true;
    const QStringList on = build(example1Clip(), settings);

    QCOMPARE(on.mid(0, 2), (QStringList{"-threads", "1"}));
    QCOMPARE(on.mid(on.size() - tail.size()), tail);
    // Off: "-threads 0" before the input and nothing for the output.
    QCOMPARE(off.mid(0, 2), (QStringList{"-threads", "0"}));
    QCOMPARE(off.count(QStringLiteral("-threads")), 1);
    QVERIFY(!off.contains(QStringLiteral("-filter_complex_threads")));
    // Apart from the thread options the two vectors are the same.
    QStringList stripped = on;
    // Undoes the limit step by step: first the value before the input goes back to 0, then the
    // options before the output are cut out. What remains must be the unlimited list.
    stripped[1] = QStringLiteral("0");
    const int extra = stripped.lastIndexOf(QStringLiteral("-threads"));
    // Removes everything from the output's "-threads" up to the last two arguments, the path and
    // "-y". That is four arguments with a graph and two without one.
    stripped.erase(stripped.begin() + extra, stripped.end() - 2);
    QCOMPARE(stripped, off);
}

void TestRenderCommand::absolutePaths_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("absolute");

    // clang-format off
    QTest::newRow("absolute")          << "Linux"   << "/w/Clip.mxf"     << "/w/Clip.mxf";
    // FFmpeg would read the text before the colon as a protocol, and a leading dash as an option.
    // With the folder in front, each of them is a plain file path.
    QTest::newRow("protocol-like")     << "Linux"   << "concat:x.mxf"    << "/current/concat:x.mxf";
    QTest::newRow("pipe-like")         << "Linux"   << "pipe:1"          << "/current/pipe:1";
    QTest::newRow("dash")              << "Linux"   << "-y.mxf"          << "/current/-y.mxf";
    QTest::newRow("Windows drive")     << "Windows" << "C:/w/Clip.mxf"   << "C:/w/Clip.mxf";
    QTest::newRow("Windows backslash") << "Windows" << "C:\\w\\Clip.mxf" << "C:\\w\\Clip.mxf";
    QTest::newRow("Windows share")     << "Windows" << "\\\\srv\\w\\a.mxf" << "\\\\srv\\w\\a.mxf";
    // The two parts are joined with the separator of the system that is set, so a backslash
    // follows "/current" here.
    QTest::newRow("Windows relative")  << "Windows" << "pipe:1"          << "/current\\pipe:1";
    // A drive letter without a slash is relative to that drive's current folder. It isn't taken as
    // absolute, and the folder is put in front.
    QTest::newRow("Windows drive only")<< "Windows" << "C:x.mxf"         << "/current\\C:x.mxf";
    QTest::newRow("macOS")             << "Darwin"  << "concat:x.mxf"    << "/current/concat:x.mxf";
    // clang-format on
}

void TestRenderCommand::absolutePaths()
{
    QFETCH(QString, system);
    QFETCH(QString, path);
    QFETCH(QString, absolute);
    Platform::setSystemNameForTesting(system);
    QCOMPARE(absoluteForFfmpeg(path, QStringLiteral("/current")), absolute);

    // In the vector: the clip, the bug and the output, relative to the current folder.
    Platform::setSystemNameForTesting(QStringLiteral("Linux"));
    ClipInfo clip = example1Clip();
    clip.fullpath = QStringLiteral("concat:x.mxf");
    RenderSettings settings = example1Settings();
    settings.addbug = true;
    settings.bugfile = QStringLiteral("pipe:0");
    const RenderCommand command
        = buildRenderCommand(clip, settings, font, QStringLiteral("pipe:1"), InputForm::Path);
    const QString current = QDir::currentPath();
    // In the path form four arguments, the threads and the sync option, stand before the first
    // "-i". The next four are the clip and the bug, each with its option.
    QCOMPARE(command.arguments.mid(4, 4),
        (QStringList{"-i", current + "/concat:x.mxf", "-i", current + "/pipe:0"}));
    // The last argument is "-y", so the output path is the one before it.
    QCOMPARE(command.arguments.at(command.arguments.size() - 2), current + QStringLiteral("/pipe:1"));
}

void TestRenderCommand::bugPathWithPercent_data()
{
    QTest::addColumn<QString>("bugfile");
    QTest::addColumn<QStringList>("bugInput");

    // FFmpeg's image reader takes a percent sign in a name as the pattern of a numbered sequence.
    // These options choose that reader by name and switch the patterns off, so the file is opened
    // under its literal name. They have to stand before the bug's "-i" to apply to it.
    const QStringList literal{"-f", "image2", "-pattern_type", "none"};
    QTest::newRow("plain") << "/l/Logo_40_30.png" << QStringList{"-i", "/l/Logo_40_30.png"};
    QTest::newRow("sequence pattern")
        << "/l/Logo%d_40_30.png" << literal + QStringList{"-i", "/l/Logo%d_40_30.png"};
    QTest::newRow("percent sign") << "/l/100%_40_30.png" << literal + QStringList{"-i", "/l/100%_40_30.png"};
    // The pattern would be looked for in the whole path, so a percent sign in a folder needs the
    // options as well.
    QTest::newRow("percent in the folder")
        << "/l/%03d/Logo.png" << literal + QStringList{"-i", "/l/%03d/Logo.png"};
}

void TestRenderCommand::bugPathWithPercent()
{
    QFETCH(QString, bugfile);
    QFETCH(QStringList, bugInput);

    RenderSettings settings = example1Settings();
    settings.addbug = true;
    settings.bugfile = bugfile;
    const QStringList args = build(example1Clip(), settings);
    const int clip = args.indexOf(QStringLiteral("/media/watch/Clip0042.mxf"));
    QCOMPARE(args.mid(clip + 1, bugInput.size()), bugInput);
    // The clip has both patched channels, so no silence input follows the bug and the maps come
    // next. This also shows that no further option slipped in after the path.
    QCOMPARE(args.at(clip + 1 + bugInput.size()), QStringLiteral("-map"));
}

void TestRenderCommand::outputLocation_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("watchfolder");
    QTest::addColumn<QString>("outfolder");
    QTest::addColumn<bool>("retainSub");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");

    // clang-format off
    QTest::newRow("subfolder, retain on")
        << "Linux" << "/media/watch/CardA/Clip0007.mxf" << "/media/watch" << "/media/out" << true << ".mov"
        << "/media/out/CardA" << "/media/out/CardA/Clip0007.mov";
    // The folders end in a slash here, and the result must not have a doubled one. Both levels
    // below the watch folder are kept.
    QTest::newRow("two subfolders, retain on")
        << "Linux" << "/media/watch/Day 1/CardA/Clip0007.mxf" << "/media/watch/" << "/media/out/" << true << ".mov"
        << "/media/out/Day 1/CardA" << "/media/out/Day 1/CardA/Clip0007.mov";
    QTest::newRow("subfolder, retain off")
        << "Linux" << "/media/watch/CardA/Clip0007.mxf" << "/media/watch" << "/media/out" << false << ".mov"
        << "/media/out" << "/media/out/Clip0007.mov";
    QTest::newRow("directly in the watch folder, retain on")
        << "Linux" << "/media/watch/Clip0042.mxf" << "/media/watch" << "/media/out" << true << ".mp4"
        << "/media/out" << "/media/out/Clip0042.mp4";
    // There is no path relative to the watch folder, so the file goes straight into the output
    // folder and CardB isn't created there.
    QTest::newRow("outside the watch folder (dropped), retain on")
        << "Linux" << "/elsewhere/CardB/Clip0001.mxf" << "/media/watch" << "/media/out" << true << ".mp4"
        << "/media/out" << "/media/out/Clip0001.mp4";
    // A comparison of leading characters alone would find /media/watch in /media/watch2. The match
    // has to end at a folder boundary.
    QTest::newRow("a sibling named like the watch folder")
        << "Linux" << "/media/watch2/CardB/Clip0001.mxf" << "/media/watch" << "/media/out" << true << ".mp4"
        << "/media/out" << "/media/out/Clip0001.mp4";
    // The path begins with the watch folder but leads out of it again. Copying the part after the
    // folder would put ".." into the output path, so no subfolder is kept.
    QTest::newRow("up-level reference in the clip's path")
        << "Linux" << "/media/watch/../secret/Clip0001.mxf" << "/media/watch" << "/media/out" << true << ".mp4"
        << "/media/out" << "/media/out/Clip0001.mp4";
    QTest::newRow("no watch folder, retain on")
        << "Linux" << "/media/watch/CardA/Clip0007.mxf" << "" << "/media/out" << true << ".mp4"
        << "/media/out" << "/media/out/Clip0007.mp4";
    // The blanks around the extension are removed, otherwise they would end up in the file's name.
    QTest::newRow("extension with blanks")
        << "Linux" << "/media/watch/Clip0042.mxf" << "/media/watch" << "/media/out" << false << " .mp4 "
        << "/media/out" << "/media/out/Clip0042.mp4";
    // On Windows the watch folder is matched without regard to case. New parts are joined with a
    // backslash, while the slashes already in the chosen folder stay as they are.
    QTest::newRow("Windows, retain on")
        << "Windows" << "C:/media/watch/CardA/Clip0007.mxf" << "C:/Media/Watch" << "D:/out" << true << ".mov"
        << "D:/out\\CardA" << "D:/out\\CardA\\Clip0007.mov";
    QTest::newRow("Windows backslashes, retain on")
        << "Windows" << "C:\\media\\watch\\CardA\\Clip0007.mxf" << "C:\\media\\watch" << "D:\\out" << true << ".mov"
        << "D:\\out\\CardA" << "D:\\out\\CardA\\Clip0007.mov";
    QTest::newRow("macOS, retain on")
        << "Darwin" << "/Volumes/watch/CardA/Clip0007.mxf" << "/Volumes/watch" << "/Volumes/out" << true << ".mov"
        << "/Volumes/out/CardA" << "/Volumes/out/CardA/Clip0007.mov";
    // clang-format on
}

void TestRenderCommand::outputLocation()
{
    QFETCH(QString, system);
    QFETCH(QString, clip);
    QFETCH(QString, watchfolder);
    QFETCH(QString, outfolder);
    QFETCH(bool, retainSub);
    QFETCH(QString, format);
    QFETCH(QString, folder);
    QFETCH(QString, path);

    Platform::setSystemNameForTesting(system);
    RenderSettings settings = example1Settings();
    settings.watchfolder = watchfolder;
    settings.lastoutputloc = outfolder;
    settings.retainSub = retainSub;
    // The braces make this a list of one text, the form the preset must have.
    settings.codecdict["Format"] = {format.toStdString()};
    // A bare, unprobed clip is enough, since the location depends on the clip's path, the folders
    // and the preset's extension.
    const OutputLocation output = outputLocationFor(createclip(clip), settings);
    QVERIFY2(output.ok(), qPrintable(output.refusal));
    QCOMPARE(output.folder, folder);
    QCOMPARE(output.path, path);
}

void TestRenderCommand::refusals_data()
{
    QTest::addColumn<ClipInfo>("clip");
    QTest::addColumn<RenderSettings>("settings");
    QTest::addColumn<QString>("refusal");

    // Each row spoils a copy of a clip and settings that would otherwise be accepted, so the
    // expected text can come only from the one thing that is wrong. Taking a fresh copy before a
    // new kind of fault keeps the previous one from being reported instead.
    const ClipInfo good = example1Clip();
    const RenderSettings settings = example1Settings();

    ClipInfo clip = createclip(good.fullpath);
    QTest::newRow("probe not completed") << clip << settings << "The clip's probe has not completed";
    clip = good;
    // The fields are all filled in here, and the mark alone is enough for the refusal.
    clip.processed = false;
    QTest::newRow("analysis failed") << clip << settings << "The clip's probe has not completed";
    clip = good;
    clip.tracklist = tracks(QStringLiteral("0:0=1 0:1=2"));
    QTest::newRow("no video stream") << clip << settings << "The clip has no video stream";
    clip = good;
    clip.tc.reset();
    QTest::newRow("no timecode") << clip << settings << "The clip has no start timecode";
    clip = good;
    clip.fps.reset();
    QTest::newRow("no frame-rate label") << clip << settings << "The clip has no frame-rate label";
    // A label that is missing and one that reads "unknown" get the same refusal. A label such as
    // "abc" is another matter and gets its own text, because there the burn-in is what fails.
    clip.fps = QStringLiteral("unknown");
    QTest::newRow("label still unknown") << clip << settings << "The clip has no frame-rate label";
    clip = good;
    clip.res = QStringLiteral("unknown");
    QTest::newRow("no height") << clip << settings << "The clip has no picture height";
    // Zero reads as a number but would give a font size of 0, so it is treated like a height that
    // is missing.
    clip.res = QStringLiteral("1920x0");
    QTest::newRow("height 0") << clip << settings << "The clip has no picture height";
    clip = good;
    clip.fps = QStringLiteral("abc");
    QTest::newRow("label without a rate, burn-in on")
        << clip << settings
        << "The clip's frame-rate label \"abc\" names no rate to count the burnt-in timecode at";
    clip = good;
    // A QString can hold the character, but a program's argument ends at the first NUL. FFmpeg
    // would get the timecode without the "x" and nobody would notice.
    clip.tc = QStringLiteral("10:00:00:00") + QChar(0) + QStringLiteral("x");
    QTest::newRow("NUL in the timecode")
        << clip << settings
        << "An argument for FFmpeg would hold a NUL character, which no program can receive";

    RenderSettings preset = settings;
    preset.codecdict = OrderedJson::array();
    QTest::newRow("no preset loaded")
        << good << preset << "The preset \"H264 Mp4, Ultrafast\" is not loaded (no JSON object)";
    preset = settings;
    preset.codecdict.erase("VideoCodec");
    QTest::newRow("no VideoCodec") << good << preset
                                   << "The preset \"H264 Mp4, Ultrafast\" has no \"VideoCodec\"";
    preset = settings;
    preset.codecdict.erase("AudioCodec");
    QTest::newRow("no AudioCodec") << good << preset
                                   << "The preset \"H264 Mp4, Ultrafast\" has no \"AudioCodec\"";
    preset = settings;
    preset.codecdict.erase("Format");
    QTest::newRow("no Format") << good << preset << "The preset \"H264 Mp4, Ultrafast\" has no \"Format\"";
    preset = settings;
    // One text with blanks isn't split into arguments. It is refused, since FFmpeg would receive
    // it as a single argument.
    preset.codecdict["VideoCodec"] = "-c:v libx264";
    QTest::newRow("VideoCodec a text")
        << good << preset
        << "The preset \"H264 Mp4, Ultrafast\" has \"VideoCodec\" of the wrong type (not a list of texts)";
    preset = settings;
    // A single element that isn't a text spoils the whole list. The 5 isn't turned into "5".
    preset.codecdict["AudioCodec"] = {"-c:a", 5};
    QTest::newRow("AudioCodec with a number")
        << good << preset
        << "The preset \"H264 Mp4, Ultrafast\" has \"AudioCodec\" of the wrong type (not a list of texts)";
    preset = settings;
    // An empty list has the right type but nothing to name the file with, so it gets a different
    // text from the plain ".mp4" below.
    preset.codecdict["Format"] = OrderedJson::array();
    QTest::newRow("Format empty") << good << preset
                                  << "The preset \"H264 Mp4, Ultrafast\" has \"Format\" without an extension";
    preset = settings;
    preset.codecdict["Format"] = ".mp4";
    QTest::newRow("Format a text")
        << good << preset
        << "The preset \"H264 Mp4, Ultrafast\" has \"Format\" of the wrong type (not a list of texts)";
}

void TestRenderCommand::refusals()
{
    QFETCH(ClipInfo, clip);
    QFETCH(RenderSettings, settings);
    QFETCH(QString, refusal);

    const RenderCommand command
        = buildRenderCommand(clip, settings, font, QStringLiteral("/o/x.mp4"), InputForm::Follow);
    QCOMPARE(command.refusal, refusal);
    // A refused command must not carry half a list that a caller could run.
    QVERIFY(command.arguments.isEmpty());
    // The preset is read for the output path too. A fault anywhere in it, even in a codec that the
    // path doesn't need, must be refused there with the same words and without a path.
    if (refusal.startsWith(QLatin1String("The preset"))) {
        const OutputLocation output = outputLocationFor(clip, settings);
        QCOMPARE(output.refusal, refusal);
        QVERIFY(output.path.isEmpty());
    }
}

void TestRenderCommand::noOutputFolder()
{
    // Refused rather than written into the working folder.
    RenderSettings settings = example1Settings();
    settings.lastoutputloc.clear();
    const OutputLocation output = outputLocationFor(example1Clip(), settings);
    QCOMPARE(output.refusal, QStringLiteral("No output folder is chosen"));
    QVERIFY(output.path.isEmpty());
}

void TestRenderCommand::settingsFromPrefs()
{
    Prefs prefs;
    prefs.set("limitCPU", true);
    // Switches may be stored as numbers as well as true and false: 1 has to read as on, and the 0
    // for retainSub further down as off.
    prefs.set("addbug", 1);
    prefs.setText("bugfile", QStringLiteral("/l/Logo_1_2.png"));
    prefs.set("deinterlace", false);
    prefs.set("burnin", true);
    // Stored as a whole number, and read back as the floating-point 7.0.
    prefs.set("fontsize", 7);
    prefs.setTexts("patchlist", {QStringLiteral("video 3"), QStringLiteral("Omit")});
    prefs.set("retainSub", 0);
    prefs.setText("watchfolder", QStringLiteral("/w"));
    prefs.setText("lastoutputloc", QStringLiteral("/o"));
    prefs.setText("preset", QStringLiteral("Prores HQ"));
    prefs.set("codecdict", proresHq());

    RenderSettings settings = renderSettings(prefs);
    QVERIFY(settings.limitCPU && settings.addbug && !settings.deinterlace && settings.burnin
        && !settings.retainSub);
    QCOMPARE(settings.bugfile, QStringLiteral("/l/Logo_1_2.png"));
    QCOMPARE(settings.fontsize, 7.0);
    QCOMPARE(settings.patchlist, (QStringList{"video 3", "Omit"}));
    QCOMPARE(settings.watchfolder, QStringLiteral("/w"));
    QCOMPARE(settings.lastoutputloc, QStringLiteral("/o"));
    QCOMPARE(settings.preset, QStringLiteral("Prores HQ"));
    QCOMPARE(settings.codecdict, proresHq());

    // A size that isn't a number is the default 5; a toggled retainSub is true.
    prefs.setText("fontsize", QStringLiteral("7"));
    prefs.set("retainSub", true);
    settings = renderSettings(prefs);
    // The text "7" isn't converted. It counts as no number, and the size falls back to 5.0 rather
    // than 7.0.
    QCOMPARE(settings.fontsize, 5.0);
    QVERIFY(settings.retainSub);
}

// Provides a main() with a core application and no GUI, so the tests run without a display. The
// moc output has to be included below it because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestRenderCommand)
#include "tst_rendercommand.moc"
