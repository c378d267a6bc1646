// The command that renders several deliverables of one clip from one read:
// its vectors for one, two and three outputs, the single output's vector kept
// byte for byte, the renders a set is split into, the refusals; and, with the
// real FFmpeg on tiny clips, every output's packets equal to a render of its
// own, from the path and from a pipe fed as the file grows, and an editorial
// output equal to its interlaced four-track source.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "probedclip.h"
#include "render/deliverablecommand.h"

// Checks argument vectors as plain data first, and then the files that FFmpeg writes from them.
// Small builders make a clip, settings and outputs; the tests change copies of these, pass them to
// buildDeliverablesCommand() and compare the arguments or the refusal with texts written out here
// or with the vector of buildRenderCommand(). The last two tests make a source in a temporary
// folder, probe it, run the vector through run() and read the results back with packets() or
// relinkFacts(). The builders and the expected texts are tied by value: paths, timecode, reel name
// and font size must change together. The metatype declarations let these types pass through the
// data tables to QFETCH.
Q_DECLARE_METATYPE(ClipInfo)
Q_DECLARE_METATYPE(InputForm)
Q_DECLARE_METATYPE(RenderSettings)
Q_DECLARE_METATYPE(DeliverableOutput)
Q_DECLARE_METATYPE(std::vector<DeliverableOutput>)

namespace {

// The font is named in vectors that are compared as text, so these tests need no such file; the
// tests that run FFmpeg pass REELWRIGHT_FONT instead.
const QString font = QStringLiteral("/res/courbd.ttf");
const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

// The eight video texts follow the four common ones in outputTail(), so twelve texts stand before
// the path; the Limit CPU row counts on that. "-crf", "23" must stay last, because
// interlacedOutputs() looks for that pair to see that no field options follow.
RenderPreset h264Ultrafast()
{
    return {{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"},
        {"-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"}, ".mp4"};
}

// The JSON preset in singleOutputIsTodays() spells out these same options, so a change here needs
// the same change there. Index 3 of the video options is the profile's value, which
// packetsEqualOwnRenders() replaces.
RenderPreset proresProxy()
{
    return {{"-c:v", "prores", "-profile:v", "0", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"},
        {"-c:a", "pcm_s24le"}, ".mov"};
}

// Index 3 of the video options is the bit rate, which editorialEqualsInterlacedSource() replaces.
// The preset's interlaced list stays empty, so an output with it is coded progressive even when
// the clip has fields.
RenderPreset dnxhd36()
{
    return {{"-c:v", "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p"}, {"-c:a", "pcm_s24le"}, ".mxf"};
}

// Scaling, deinterlacing, burn-in, bug and isolation keep their defaults here, and callers switch
// on what they need in the returned copy.
DeliverableOutput output(const QString &id, DeliverableKind kind, const QString &presetName,
    const RenderPreset &preset, const QString &path)
{
    DeliverableOutput out;
    out.id = id;
    out.kind = kind;
    out.presetName = presetName;
    out.preset = preset;
    out.outputPath = path;
    // The audio choice follows from the kind at this moment only. A test that changes the kind
    // afterwards has to set the audio as well, as presetInterlacedKey() does.
    out.audio = kind == DeliverableKind::Editorial ? AudioChoice::Source : AudioChoice::Patch;
    return out;
}

DeliverableOutput editorial(const QString &path = QStringLiteral("/media/out/EDITORIAL/Clip0042.mov"))
{
    return output(QStringLiteral("editorial"), DeliverableKind::Editorial, QStringLiteral("Prores Proxy"),
        proresProxy(), path);
}

// The size is two thirds of the 1920x1080 clip: 1280 = 1920 * 2 / 3. That is no whole factor,
// which a review output may have and an editorial one may not.
DeliverableOutput review(const QString &path = QStringLiteral("/media/out/REVIEW/Clip0042.mp4"))
{
    DeliverableOutput out = output(QStringLiteral("review"), DeliverableKind::Review,
        QStringLiteral("H264 Mp4, Ultrafast"), h264Ultrafast(), path);
    out.scaleWidth = 1280;
    out.scaleHeight = 720;
    out.burnin = true;
    return out;
}

// It has the editorial kind, so it takes the source's tracks rather than the patch, and beside
// editorial() it asks for the same untouched picture. The two therefore share one chain in the
// graph.
DeliverableOutput avid(const QString &path = QStringLiteral("/media/out/AVID/Clip0042.mxf"))
{
    return output(
        QStringLiteral("avid"), DeliverableKind::Editorial, QStringLiteral("DNxHD 36"), dnxhd36(), path);
}

// Turns a text such as "0:0=0 0:1=1" into entries in the same order: "0:1=1" becomes the stream
// "0:1" with the number 1. A number that can't be read would become 0, as toInt() gives on
// failure.
std::vector<TrackEntry> tracks(const QString &text)
{
    std::vector<TrackEntry> list;
    for (const QString &part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int equals = part.indexOf(QLatin1Char('='));
        list.push_back({part.left(equals), part.mid(equals + 1).toInt()});
    }
    return list;
}

// 1080p25, four mono streams, 10:00:00:00.
ClipInfo clip1080()
{
    ClipInfo clip = createclip(QStringLiteral("/media/watch/Clip0042.mxf"));
    // The first entry is the picture and the other four are the mono streams, so channel n of the
    // patch is stream 0:n. The expected vectors map 0:1 to 0:4 from this.
    clip.tracklist = tracks(QStringLiteral("0:0=0 0:1=1 0:2=1 0:3=1 0:4=1"));
    clip.res = QStringLiteral("1920x1080");
    clip.fps = QStringLiteral("25");
    clip.tc = QStringLiteral("10:00:00:00");
    clip.fieldorder = QStringLiteral("progressive");
    clip.length = 1;
    // A clip whose probe isn't marked as completed is refused, so without this line the builder
    // would give a refusal and no arguments.
    clip.processed = true;
    return clip;
}

// The patch list and the ticks keep their defaults; patch2 is the graph those defaults give for a
// clip with mono streams.
RenderSettings settings1080()
{
    RenderSettings settings;
    settings.fontsize = 5;
    settings.watchfolder = QStringLiteral("/media/watch");
    settings.lastoutputloc = QStringLiteral("/media/out");
    // The two numbers at the end of the name are the bug's position: "Station_40_30.png" becomes
    // "overlay=40:30" in the graph.
    settings.bugfile = QStringLiteral("/media/logos/Station_40_30.png");
    return settings;
}

// The burn-in element of the single output, for `height` lines at 25 fps.
QString burnin(int height)
{
    // The colons of the timecode are escaped because a bare colon would end the option's value
    // inside a filter. The 5 given to fontSizeText() is the font size in settings1080(), and
    // `height` is that of the scaled output, 720 for the review, not the clip's 1080.
    return QStringLiteral("drawtext=timecode='10\\:00\\:00\\:00':fontfile='/res/courbd.ttf':r=25:"
                          "x=(w-tw) - (w * 0.02): y=h-(2*lh):fontsize=")
        + fontSizeText(height, 5) + QStringLiteral(":fontcolor=white");
}

// Two mono streams are each mapped to a mono layout and then merged, so the output gets one stream
// with two channels. The label [out] is what a lone patched output maps; with two patched outputs
// it feeds an asplit instead.
const QString patch2
    = QStringLiteral("[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];"
                     "[a0][a1]amerge=inputs=2[out]");

// The last texts of one output when no thread limit or field options apply. Such options go
// between the codec's options and the path, so tests that expect them cut the path off here or
// read backwards from it.
QStringList outputTail(const QString &path, const RenderPreset &preset)
{
    return QStringList{"-timecode", "10:00:00:00", "-metadata:s:v:0", "reel_name=Clip0042"}
    + preset.videoCodec + QStringList{path};
}

// Gives a text that can't be a graph when the vector has none, so a comparison fails with a
// readable value. It takes the argument after the first "-filter_complex".
QString graphOf(const QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("-filter_complex"));
    return at < 0 ? QStringLiteral("<none>") : args.at(at + 1);
}

// --- Running FFmpeg ---

struct Run
{
    // Stays at -1 when the program can't be started, so a missing executable doesn't look like a
    // success.
    int exitCode = -1;
    QByteArray output{};
};

// Runs `program` to its end; with `feed`, writes that file into its standard
// input in pieces as a copy that grows would, then closes it.
Run run(const QString &program, const QStringList &args, const QString &feed = {})
{
    QProcess process;
    // Joins the error text to the normal output, so that a failed render can show FFmpeg's own
    // message. The price is that packets() has to keep the log quiet.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted())
        return {};
    if (!feed.isEmpty()) {
        QFile file(feed);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.atEnd()) {
                process.write(file.read(64 * 1024));
                // Waits until data has gone to the process, so the pieces don't just pile up in
                // QProcess's buffer and the reader really sees a slow input.
                process.waitForBytesWritten(60000);
                // The next piece isn't there yet: FFmpeg reaches the end of
                // what it has and waits.
                QTest::qWait(5);
            }
        }
        // FFmpeg takes the closed pipe as the end of the clip. Without it the process would go on
        // waiting for data until the time limit below.
        process.closeWriteChannel();
    }
    process.waitForFinished(300000);
    Run result;
    // A crash has no exit code of its own worth comparing, so it is reported as -1, the same as a
    // program that didn't start.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

// The MD5 of every packet of every stream of `path`, as stored (no decoding).
QByteArray packets(const QString &path)
{
    // "-map 0" takes in all streams, where FFmpeg would otherwise choose one of each type, so a
    // difference in a second audio track shows too. "-v error" keeps ordinary log lines out of the
    // listing, which shares one channel with them.
    const Run listed = run(ffmpeg,
        {"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5",
            "-"});
    QByteArray sums;
    for (const QByteArray &line : listed.output.split('\n')) {
        // Lines that start with "#" are the listing's header and describe the file, not its
        // packets. The lines kept also hold stream index, timestamps and size, so two equal
        // results agree in order and timing as well as in content.
        if (!line.isEmpty() && !line.startsWith('#'))
            sums += line + '\n';
    }
    return sums;
}

ClipInfo probed(const QString &path)
{
    return probedClip(ffprobe, path);
}

// "-count_frames" makes ffprobe read the streams through and report "nb_read_frames", a count that
// doesn't depend on what the container's header says. Only standard output is parsed, so messages
// on the error channel can't spoil the JSON.
OrderedJson probeJson(const QString &path)
{
    QProcess process;
    process.start(ffprobe,
        {"-v", "error", "-count_frames", "-print_format", "json", "-show_format", "-show_streams", path});
    process.waitForFinished(60000);
    // The last argument turns exceptions off: output that isn't JSON gives a discarded value,
    // which relinkFacts() recognises because it is no object.
    return OrderedJson::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
}

// Brings ffprobe's two ways of writing a value to one text form: "nb_read_frames" comes as a
// string, "channels" as an integer. A missing key or a value of another type gives an empty text.
QString text(const OrderedJson &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer())
        return QString::number(found->get<long long>());
    return {};
}

// What relinking compares: frames, rate, field order and start TC of the
// picture; the type and channels of each stream in order.
struct Relink
{
    // Texts are kept as ffprobe writes them, so a rate stays a fraction such as "25/1" and is
    // compared without rounding.
    QString frames{};
    QString rate{};
    QString fieldOrder{};
    QString timecode{};
    QStringList streams{};
};

// Walks the streams once and keeps the picture's facts and a line for each audio stream, such as
// "audio 1" for mono. With more than one video stream the last would win; the clips here have one.
Relink relinkFacts(const QString &path)
{
    const OrderedJson probe = probeJson(path);
    Relink facts;
    // All fields stay empty then. Two unreadable files would compare as equal, so the calling test
    // first checks the source's facts against written values.
    if (!probe.is_object())
        return facts;
    for (const OrderedJson &stream : probe.value("streams", OrderedJson::array())) {
        const QString type = text(stream, "codec_type");
        if (type == QLatin1String("video")) {
            facts.frames = text(stream, "nb_read_frames");
            facts.rate = text(stream, "r_frame_rate");
            facts.fieldOrder = text(stream, "field_order");
            facts.timecode = text(stream.value("tags", OrderedJson::object()), "timecode");
            facts.streams.append(type);
        } else if (type == QLatin1String("audio")) {
            // Streams of other types are left out. A MOV can hold its timecode in a data stream of
            // its own, which an MXF source has no match for, and listing it would make equal
            // deliveries look different.
            facts.streams.append(type + QLatin1Char(' ') + text(stream, "channels"));
        }
    }
    // An MXF carries its start timecode in the format's tags only.
    if (facts.timecode.isEmpty())
        facts.timecode = text(
            probe.value("format", OrderedJson::object()).value("tags", OrderedJson::object()), "timecode");
    return facts;
}

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, and a slot whose name
// ends in "_data" fills the table for the slot named without it. The class has no data members, so
// no test depends on what another one left behind.
class TestDeliverableCommand : public QObject
{
    Q_OBJECT

private slots:
    void singleOutputIsTodays_data();
    void singleOutputIsTodays();
    void vectors_data();
    void vectors();
    void sharedPrefixes_data();
    void sharedPrefixes();
    void interlacedOutputs();
    void presetInterlacedKey();
    void hostileValuesStayValues();
    void refusals_data();
    void refusals();
    void renders_data();
    void renders();
    void rerunReadsTheFinishedFile();

    void packetsEqualOwnRenders_data();
    void packetsEqualOwnRenders();
    void editorialEqualsInterlacedSource();
};

// Covers the choices that shape a single output's vector. The rows hold inputs only, since the
// expected vector is built by the older builder in the test itself.
void TestDeliverableCommand::singleOutputIsTodays_data()
{
    QTest::addColumn<ClipInfo>("clip");
    QTest::addColumn<RenderSettings>("settings");
    QTest::addColumn<InputForm>("input");

    const RenderSettings plain = settings1080();
    QTest::newRow("nothing but the patch, follow") << clip1080() << plain << InputForm::Follow;
    RenderSettings all = plain;
    all.addbug = true;
    all.burnin = true;
    all.deinterlace = true;
    all.limitCPU = true;
    ClipInfo interlaced = clip1080();
    // With fields in the clip the deinterlace tick has something to act on; the same clip with the
    // tick off gives the row for kept fields below.
    interlaced.fieldorder = QStringLiteral("tt");
    QTest::newRow("bug, burn-in, yadif, Limit CPU, pipe") << interlaced << all << InputForm::Pipe;
    RenderSettings fields = plain;
    // The clip has four audio streams, so channel 3 exists and channel 9 does not; the second side
    // has to be filled with silence.
    fields.patchlist = QStringList{"video 3", "video 9"};
    QTest::newRow("interlaced kept, silence for Right, path") << interlaced << fields << InputForm::Path;
    RenderSettings none = plain;
    none.patchlist = QStringList{"Omit", "Omit"};
    // FFmpeg reads a "%d" in an image's name as a numbered sequence, so a name like this needs
    // further options in front of its "-i".
    none.bugfile = QStringLiteral("/media/logos/Logo%d_40_30.png");
    none.addbug = true;
    QTest::newRow("no audio, bug with %") << clip1080() << none << InputForm::Path;
    ClipInfo opAtom = clip1080();
    // The tracklist keeps the picture alone; the sound comes from the two files in setAudio, which
    // become inputs of their own.
    opAtom.tracklist = tracks(QStringLiteral("0:0=0"));
    opAtom.setAudio
        = {{QStringLiteral("/media/watch/A01.mxf"), 1, 1}, {QStringLiteral("/media/watch/A02.mxf"), 1, 1}};
    QTest::newRow("an OP-Atom set, audio growing") << opAtom << plain << InputForm::Pipe;
    ClipInfo d10 = clip1080();
    d10.res = QStringLiteral("720x576");
    d10.activePicture = ActivePicture{720, 608, 720, 576, 32, QStringLiteral("64/45")};
    QTest::newRow("D-10 active picture") << d10 << all << InputForm::Follow;
}

// Builds the same render through both builders and asks for equal vectors, so the expectation
// moves with buildRenderCommand() and isn't written out twice.
void TestDeliverableCommand::singleOutputIsTodays()
{
    QFETCH(ClipInfo, clip);
    QFETCH(RenderSettings, settings);
    QFETCH(InputForm, input);

    // Today's settings with the ProRes preset loaded.
    RenderSettings today = settings;
    today.preset = QStringLiteral("Prores Proxy");
    // The same options as proresProxy(), but in the JSON form that the settings hold. If the two
    // differed, the vectors would differ for a reason that has nothing to do with the builders.
    today.codecdict = {
        {"VideoCodec", {"-c:v", "prores", "-profile:v", "0", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"}},
        {"AudioCodec", {"-c:a", "pcm_s24le"}}, {"Format", {".mov"}}};
    // One entry for each audio file of the set: two in the OP-Atom row, none in the others. Both
    // builders get the same list.
    const std::vector<InputForm> setAudioInputs(clip.setAudio.size(), InputForm::Follow);
    const RenderCommand expected
        = buildRenderCommand(clip, today, font, QStringLiteral("/media/out/x.mov"), input, setAudioInputs);
    QVERIFY2(expected.ok(), qPrintable(expected.refusal));

    // The Plain kind takes the patch as its audio, which matches what the single render does with
    // its patch list.
    DeliverableOutput single = output({}, DeliverableKind::Plain, QStringLiteral("Prores Proxy"),
        proresProxy(), QStringLiteral("/media/out/x.mov"));
    single.deinterlace = settings.deinterlace;
    single.burnin = settings.burnin;
    single.bug = settings.addbug;
    RenderSettings others = settings;
    // The output's own choices count, not the window's ticks.
    others.deinterlace = !settings.deinterlace;
    others.burnin = !settings.burnin;
    others.addbug = !settings.addbug;
    const RenderCommand command
        = buildDeliverablesCommand(clip, others, font, {single}, input, setAudioInputs);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    QCOMPARE(command.arguments, expected.arguments);
}

// Expected vectors are put together in FFmpeg's own order: inputs, graph, then for each output its
// maps, audio options, common tail and path, and "-y" at the very end. Options before a path
// belong to that output, so the order of the pieces matters.
void TestDeliverableCommand::vectors_data()
{
    QTest::addColumn<ClipInfo>("clip");
    QTest::addColumn<RenderSettings>("settings");
    QTest::addColumn<std::vector<DeliverableOutput>>("outputs");
    QTest::addColumn<QStringList>("expected");

    const RenderSettings settings = settings1080();
    // Serves the rows whose one input is the clip and which set no thread limit. Rows with a bug,
    // extra audio files or Limit CPU write their beginning out.
    const QStringList head{"-threads", "0", "-vsync", "vfr", "-i", "/media/watch/Clip0042.mxf"};
    const QStringList sourceAudio{
        "-map", "0:1", "-map", "0:2", "-map", "0:3", "-map", "0:4", "-c:a", "pcm_s24le"};

    // A review output alone: scaled and burnt in, its own labels.
    QTest::newRow("1: review") << clip1080() << settings << std::vector<DeliverableOutput>{review()}
                               << head
            + QStringList{"-filter_complex", patch2 + ";[0:0]scale=1280:720," + burnin(720) + "[video0]",
                "-map", "[video0]", "-map", "[out]"}
            + h264Ultrafast().audioCodec + outputTail("/media/out/REVIEW/Clip0042.mp4", h264Ultrafast())
            + QStringList{"-y"};

    // Editorial and review: the source's four tracks as they are beside the
    // patch; the picture split once, since the prefixes differ.
    QTest::newRow("2: editorial + review")
        << clip1080() << settings << std::vector<DeliverableOutput>{editorial(), review()}
        << head
            + QStringList{"-filter_complex",
                patch2 + ";[0:0]split=2[picture0][picture1];[picture1]scale=1280:720," + burnin(720)
                    + "[video1]",
                "-map", "[picture0]"}
            + sourceAudio + outputTail("/media/out/EDITORIAL/Clip0042.mov", proresProxy())
            + QStringList{"-map", "[video1]", "-map", "[out]"} + h264Ultrafast().audioCodec
            + outputTail("/media/out/REVIEW/Clip0042.mp4", h264Ultrafast()) + QStringList{"-y"};

    // Three: the review with the bug, the two editorial ones at the source's
    // size sharing one chain; the patch carried by the review alone.
    DeliverableOutput bugged = review();
    // The copy is used again in the OP-Atom row further down, so a change to it changes two
    // expected vectors.
    bugged.bug = true;
    // Labels count three things. "picture1" is the second group of outputs with the same first
    // filters, "picture0_1" is the second member of group 0, and "video1" is the chain of output
    // 1. Here outputs 0 and 2 form group 0, and output 1 forms group 1. The bug is input 1 and is
    // laid on after scaling, so its position counts in the output's own pixels.
    QTest::newRow("3: editorial + review with bug + DNxHD")
        << clip1080() << settings << std::vector<DeliverableOutput>{editorial(), bugged, avid()}
        << QStringList{"-threads", "0", "-vsync", "vfr", "-i", "/media/watch/Clip0042.mxf", "-i",
               "/media/logos/Station_40_30.png", "-filter_complex",
               patch2
                   + ";[0:0]split=2[picture0][picture1];[picture0]split=2[picture0_0][picture0_1];"
                     "[picture1]scale=1280:720[unbugged1];[unbugged1][1:0]overlay=40:30,"
                   + burnin(720) + "[video1]",
               "-map", "[picture0_0]"}
            + sourceAudio + outputTail("/media/out/EDITORIAL/Clip0042.mov", proresProxy())
            + QStringList{"-map", "[video1]", "-map", "[out]"} + h264Ultrafast().audioCodec
            + outputTail("/media/out/REVIEW/Clip0042.mp4", h264Ultrafast())
            + QStringList{"-map", "[picture0_1]"} + sourceAudio
            + outputTail("/media/out/AVID/Clip0042.mxf", dnxhd36()) + QStringList{"-y"};

    // Two patched outputs share the patch through asplit; Limit CPU holds
    // each encoder and the graph to one thread.
    DeliverableOutput small = review(QStringLiteral("/media/out/SMALL/Clip0042.mp4"));
    // A size unlike that of the first review, so the two form separate groups and the graph shows
    // two scale filters behind one split.
    small.scaleWidth = 640;
    small.scaleHeight = 360;
    small.burnin = false;
    RenderSettings limited = settings;
    limited.limitCPU = true;
    // A label in a filter graph can be used once, so two outputs that take [out] need a copy each.
    // mid(0, 12) keeps the four common texts and the eight video options and drops the path,
    // because "-threads 1" has to stand before the path to count for that output.
    QTest::newRow("2: two patched, Limit CPU")
        << clip1080() << limited << std::vector<DeliverableOutput>{review(), small}
        << QStringList{"-threads", "1", "-vsync", "vfr", "-i", "/media/watch/Clip0042.mxf", "-filter_complex",
               patch2
                   + ";[out]asplit=2[audio0][audio1];[0:0]split=2[picture0][picture1];[picture0]scale=1280:"
                     "720,"
                   + burnin(720) + "[video0];[picture1]scale=640:360[video1]",
               "-filter_complex_threads", "1", "-map", "[video0]", "-map", "[audio0]"}
            + h264Ultrafast().audioCodec
            + outputTail("/media/out/REVIEW/Clip0042.mp4", h264Ultrafast()).mid(0, 12)
            + QStringList{"-threads", "1", "/media/out/REVIEW/Clip0042.mp4", "-map", "[video1]", "-map",
                "[audio1]"}
            + h264Ultrafast().audioCodec
            + outputTail("/media/out/SMALL/Clip0042.mp4", h264Ultrafast()).mid(0, 12)
            + QStringList{"-threads", "1", "/media/out/SMALL/Clip0042.mp4", "-y"};

    // No channel patched: the review has no audio; the editorial one keeps
    // the source's.
    RenderSettings silent = settings;
    silent.patchlist = QStringList{"Omit", "Omit"};
    DeliverableOutput plainReview = review();
    plainReview.scaleWidth = 0;
    plainReview.scaleHeight = 0;
    plainReview.burnin = false;
    // Both outputs want the picture as it is, so there is a single group: one split straight to
    // its members and no outer split. The group's number still appears in the labels. "-an" is
    // needed because FFmpeg would otherwise be free to pick an audio stream itself when none is
    // mapped.
    QTest::newRow("2: no patch, nothing done to the picture")
        << clip1080() << silent << std::vector<DeliverableOutput>{editorial(), plainReview}
        << head
            + QStringList{"-filter_complex", "[0:0]split=2[picture0_0][picture0_1]", "-map", "[picture0_0]"}
            + sourceAudio + outputTail("/media/out/EDITORIAL/Clip0042.mov", proresProxy())
            + QStringList{"-map", "[picture0_1]", "-an"}
            + outputTail("/media/out/REVIEW/Clip0042.mp4", h264Ultrafast()) + QStringList{"-y"};

    // An editorial output alone: the clip's stream mapped as it is, no graph.
    QTest::newRow("1: editorial") << clip1080() << settings << std::vector<DeliverableOutput>{editorial()}
                                  << head + QStringList{"-map", "0:0"} + sourceAudio
            + outputTail("/media/out/EDITORIAL/Clip0042.mov", proresProxy()) + QStringList{"-y"};

    // An OP-Atom set: the editorial output takes its audio files as they
    // are; the review's patch takes channel 2 from the second file and fills
    // channel 3, which the set lacks, with silence as long as the picture.
    ClipInfo set = clip1080();
    set.tracklist = tracks(QStringLiteral("0:0=0"));
    set.setAudio
        = {{QStringLiteral("/media/watch/A01.mxf"), 1, 1}, {QStringLiteral("/media/watch/A02.mxf"), 1, 1}};
    // Channel 2 is the second file's stream and channel 3 doesn't exist in a set of two files, so
    // one patch tests a found and a missing channel.
    RenderSettings missing = settings;
    missing.patchlist = QStringList{"video 2", "video 3"};
    // Inputs are numbered in the order given: 0 the clip, 1 the bug, 2 and 3 the audio files, 4
    // the endless silence. FFmpeg's concat filter pads short audio to the length of the picture in
    // each segment but the last. So the empty [silence_head] grows to the picture's length, and an
    // empty second segment exists just so that the first isn't the last.
    QTest::newRow("2: OP-Atom set, bug, silence")
        << set << missing << std::vector<DeliverableOutput>{editorial(), bugged}
        << QStringList{"-threads", "0", "-vsync", "vfr", "-i", "/media/watch/Clip0042.mxf", "-i",
               "/media/logos/Station_40_30.png", "-i", "/media/watch/A01.mxf", "-i", "/media/watch/A02.mxf",
               "-f", "lavfi", "-i", "anullsrc=channel_layout=mono:sample_rate=48000", "-filter_complex",
               "[4:a]atrim=end_sample=0[silence_head];[4:a]atrim=end_sample=0[silence_tail];"
               "[0:0]split[picture][picture_tail];[picture_tail]trim=end_frame=0[picture_none];"
               "[picture][silence_head][picture_none][silence_tail]concat=n=2:v=1:a=1[picture_end][silence1];"
               "[picture_end]nullsink;[3:a:0]channelmap=0-0:channel_layout=0x1[a0];"
               "[silence1]channelmap=0-0:channel_layout=0x1[a1];[a0][a1]amerge=inputs=2[out];"
               "[0:0]split=2[picture0][picture1];[picture1]scale=1280:720[unbugged1];[unbugged1][1:0]overlay="
               "40:30,"
                   + burnin(720) + "[video1]",
               "-map", "[picture0]", "-map", "2:a:0", "-map", "3:a:0", "-c:a", "pcm_s24le"}
            + outputTail("/media/out/EDITORIAL/Clip0042.mov", proresProxy())
            + QStringList{"-map", "[video1]", "-map", "[out]"} + h264Ultrafast().audioCodec
            + outputTail("/media/out/REVIEW/Clip0042.mp4", h264Ultrafast()) + QStringList{"-y"};
}

// The input is read from its path in all rows; the other input forms are covered by the test of
// the single output.
void TestDeliverableCommand::vectors()
{
    QFETCH(ClipInfo, clip);
    QFETCH(RenderSettings, settings);
    QFETCH(std::vector<DeliverableOutput>, outputs);
    QFETCH(QStringList, expected);

    const RenderCommand command = buildDeliverablesCommand(clip, settings, font, outputs, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    // Compares place by place first, with the position in front of the text, so a failure names
    // the argument that differs, for example "9 [video0]". Stopping at the shorter length keeps
    // the index in range.
    for (int i = 0; i < std::min(command.arguments.size(), expected.size()); ++i)
        QCOMPARE(QString::number(i + 1) + QLatin1Char(' ') + command.arguments.at(i),
            QString::number(i + 1) + QLatin1Char(' ') + expected.at(i));
    // Finds what the loop can't see: arguments too many or too few at the end.
    QCOMPARE(command.arguments, expected);
}

// The clip of these rows has its top field first. A scale of a picture that still has fields
// therefore carries "interl=1", and one after yadif does not.
void TestDeliverableCommand::sharedPrefixes_data()
{
    QTest::addColumn<QStringList>("sizes"); // per output: "WxH" or "" and "+d" to deinterlace
    QTest::addColumn<QString>("picture"); // the graph's picture part, for an interlaced clip
    QTest::addColumn<bool>("d10"); // a 720x576 picture stored in 720x608

    QTest::newRow("three at one size: one scale")
        << QStringList{"1280x720", "1280x720", "1280x720"}
        << "[0:0]scale=1280:720:interl=1,split=3[picture0_0][picture0_1][picture0_2]" << false;
    // Asking for 1920x1080 from a 1920x1080 clip and asking for no size lead to the same untouched
    // picture. Outputs 0 and 1 are therefore group 0, and output 2 is group 1, yet its label is
    // [video2], since that counts outputs.
    QTest::newRow("the clip's own size is no scale")
        << QStringList{"1920x1080", "", "960x540"}
        << "[0:0]split=2[picture0][picture1];[picture0]split=2[picture0_0][picture0_1];[picture1]scale=960:"
           "540:interl=1[video2]"
        << false;
    // Two outputs with the same size still differ if one is deinterlaced, so output 2 can't join
    // the first two. Four outputs give three groups here: yadif with scale for 0 and 1, scale
    // alone for 2, yadif alone for 3.
    QTest::newRow("deinterlace before scale, shared")
        << QStringList{"1280x720+d", "1280x720+d", "1280x720", "+d"}
        << "[0:0]split=3[picture0][picture1][picture2];[picture0]yadif,scale=1280:720,split=2[picture0_0]"
           "[picture0_1];[picture1]scale=1280:720:interl=1[video2];[picture2]yadif[video3]"
        << false;
    // Cropping is the same for both outputs, so it stands before the split and is done once.
    // Output 0 then has nothing left to do and takes [picture0] directly.
    QTest::newRow("D-10: the active picture first, once")
        << QStringList{"", "360x288+d"}
        << "[0:0]crop=720:576:0:32,setsar=64/"
           "45,split=2[picture0][picture1];[picture1]yadif,scale=360:288[video1]"
        << true;
}

void TestDeliverableCommand::sharedPrefixes()
{
    QFETCH(QStringList, sizes);
    QFETCH(QString, picture);
    QFETCH(bool, d10);

    ClipInfo clip = clip1080();
    clip.fieldorder = QStringLiteral("tt");
    if (d10) {
        clip.res = QStringLiteral("720x576");
        clip.activePicture = ActivePicture{720, 608, 720, 576, 32, QStringLiteral("64/45")};
    }
    RenderSettings settings = settings1080();
    // Without a patch the graph holds the picture's part alone and can be compared whole.
    settings.patchlist = QStringList{"Omit", "Omit"};
    std::vector<DeliverableOutput> outputs;
    for (int k = 0; k < sizes.size(); ++k) {
        DeliverableOutput out = output(QString::number(k), DeliverableKind::Review, QStringLiteral("H264"),
            h264Ultrafast(), QStringLiteral("/o/%1.mp4").arg(k));
        QString size = sizes.at(k);
        // Must be read before the mark is removed below. "1280x720+d" gives true and leaves
        // "1280x720"; "+d" gives true and leaves an empty text, which keeps the output unscaled.
        out.deinterlace = size.endsWith(QLatin1String("+d"));
        size.remove(QStringLiteral("+d"));
        if (!size.isEmpty()) {
            out.scaleWidth = size.section(QLatin1Char('x'), 0, 0).toInt();
            out.scaleHeight = size.section(QLatin1Char('x'), 1, 1).toInt();
        }
        outputs.push_back(out);
    }
    const RenderCommand command = buildDeliverablesCommand(clip, settings, font, outputs, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    QCOMPARE(graphOf(command.arguments), picture);
    // The clip is read once.
    QCOMPARE(command.arguments.count(QStringLiteral("-i")), 1);
}

// The field options stand directly before an output's path, so the test finds each path and looks
// at the texts in front of it. Searching the whole vector wouldn't show which output an option
// belongs to.
void TestDeliverableCommand::interlacedOutputs()
{
    // A top-first clip: the editorial output is coded in its fields, the
    // deinterlaced review isn't; each for its own height.
    ClipInfo clip = clip1080();
    clip.fieldorder = QStringLiteral("tt");
    DeliverableOutput deinterlaced = review();
    deinterlaced.deinterlace = true;
    deinterlaced.burnin = false;
    DeliverableOutput fields = review(QStringLiteral("/o/fields.mp4"));
    fields.burnin = false;
    // The clip's own size again, so the picture keeps its lines, and without deinterlacing it
    // still has fields to code.
    fields.scaleWidth = 1920;
    fields.scaleHeight = 1080;
    const RenderCommand command = buildDeliverablesCommand(
        clip, settings1080(), font, {editorial(), deinterlaced, fields}, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    const QStringList &args = command.arguments;
    const int editorialEnd = args.indexOf(QStringLiteral("/media/out/EDITORIAL/Clip0042.mov"));
    const int reviewEnd = args.indexOf(QStringLiteral("/media/out/REVIEW/Clip0042.mp4"));
    const int fieldsEnd = args.indexOf(QStringLiteral("/o/fields.mp4"));
    // "-top 1" states that the top field comes first, from the clip's "tt"; a clip with "bb" gets
    // "-top 0".
    QCOMPARE(args.mid(editorialEnd - 4, 4), (QStringList{"-flags", "+ildct+ilme", "-top", "1"}));
    // The codec's last pair stands right before the path, so nothing about fields was added to the
    // deinterlaced output.
    QCOMPARE(args.mid(reviewEnd - 2, 2), (QStringList{"-crf", "23"}));
    QCOMPARE(args.mid(fieldsEnd - 4, 4), (QStringList{"-flags", "+ildct+ilme", "-top", "1"}));
    QCOMPARE(deliverableFieldOrder(clip, editorial()), QStringLiteral("tt"));
    // An empty text is the answer for an output that isn't coded in fields. Three causes are tried
    // here: the output deinterlaces, its codec has no field options, or the clip is progressive.
    QCOMPARE(deliverableFieldOrder(clip, deinterlaced), QString());
    QCOMPARE(deliverableFieldOrder(clip, avid()), QString()); // DNxHD codes no fields here
    QCOMPARE(deliverableFieldOrder(clip1080(), editorial()), QString());
}

// Reads the preset with the key, with a wrong value and without it, and then follows the good
// preset through both builders.
void TestDeliverableCommand::presetInterlacedKey()
{
    // DNxHD codes fields only when told: the preset's optional "Interlaced"
    // says how, the probe gives "-top".
    const OrderedJson dnxhd120 = {{"VideoCodec", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}},
        {"AudioCodec", {"-c:a", "pcm_s24le"}}, {"Format", {".mxf"}}, {"Interlaced", {"-flags", "+ildct"}}};
    const PresetReading read = readRenderPreset(QStringLiteral("DNxHD 120"), dnxhd120);
    QVERIFY2(read.preset, qPrintable(read.refusal));
    QCOMPARE(read.preset->interlaced, (QStringList{"-flags", "+ildct"}));
    OrderedJson wrong = dnxhd120;
    // One text with a space in it would reach FFmpeg as a single argument, so it is refused by
    // name instead of being taken as two options.
    wrong["Interlaced"] = "-flags +ildct";
    QCOMPARE(readRenderPreset(QStringLiteral("DNxHD 120"), wrong).refusal,
        QStringLiteral(
            "The preset \"DNxHD 120\" has \"Interlaced\" of the wrong type (not a list of texts)"));
    // The key is optional: without it the preset is still read and its list is empty.
    OrderedJson without = dnxhd120;
    without.erase("Interlaced");
    QVERIFY(readRenderPreset(QStringLiteral("DNxHD 120"), without).preset->interlaced.isEmpty());

    ClipInfo clip = clip1080();
    clip.fieldorder = QStringLiteral("bb");
    DeliverableOutput mxf = avid();
    mxf.preset = *read.preset;
    // The preset's own list comes after the codec's options, and "-top" comes after both. Its
    // value is 0 because this clip's bottom field is first.
    const QStringList fields{"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct",
        "-top", "0", "/media/out/AVID/Clip0042.mxf"};
    const QStringList together
        = buildDeliverablesCommand(clip, settings1080(), font, {editorial(), mxf}, InputForm::Path).arguments;
    // "-y" closes the vector, so the eleven expected texts start at size - 1 - 11. This reaches
    // the right output because the MXF is the last one in the set.
    QCOMPARE(together.mid(together.size() - 1 - fields.size(), fields.size()), fields);
    QCOMPARE(deliverableFieldOrder(clip, mxf), QStringLiteral("bb"));
    QCOMPARE(deliverableFieldOrder(clip1080(), mxf), QString());
    // The single output takes it too.
    RenderSettings settings = settings1080();
    settings.preset = QStringLiteral("DNxHD 120");
    settings.codecdict = dnxhd120;
    const QStringList single = buildRenderCommand(
        clip, settings, font, QStringLiteral("/media/out/AVID/Clip0042.mxf"), InputForm::Path)
                                   .arguments;
    QCOMPARE(single.mid(single.size() - 1 - fields.size(), fields.size()), fields);
    QCOMPARE(encodedFieldOrder(clip, settings), QStringLiteral("bb"));
    // Kind and audio are both changed, since the audio was set to the source's tracks when the
    // output was made. With the patch in place the output asks for the same thing as the single
    // render, and the whole vectors have to agree.
    mxf.kind = DeliverableKind::Plain;
    mxf.audio = AudioChoice::Patch;
    QCOMPARE(buildDeliverablesCommand(clip, settings1080(), font, {mxf}, InputForm::Path).arguments, single);
}

// The values are compared as text and no process is started, so the named files needn't exist.
void TestDeliverableCommand::hostileValuesStayValues()
{
    // A timecode and a font path that would add filters if they entered the
    // graph as they are come in as values; paths after "-i" and the outputs
    // are absolute, so "pipe:1" names a file.
    ClipInfo clip = clip1080();
    clip.tc = QStringLiteral("10:00:00:00',drawtext=textfile=/etc/passwd:text='x");
    // FFmpeg would read a leading "concat:" as a protocol that joins several files. With the
    // current folder in front of it, the text is an ordinary path.
    clip.fullpath = QStringLiteral("concat:a.mxf|b.mxf");
    DeliverableOutput first = review(QStringLiteral("pipe:1"));
    DeliverableOutput second = review(QStringLiteral("/o/b.mp4"));
    const RenderCommand command = buildDeliverablesCommand(
        clip, settings1080(), QStringLiteral("/f/a:b's.ttf"), {first, second}, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    const QString graph = graphOf(command.arguments);
    // Each output's burn-in takes both texts as values (tst_rendercommand
    // parses what filterGraphValue() gives back).
    QCOMPARE(
        graph.count(QStringLiteral("drawtext=timecode=") + filterGraphValue(*clip.tc)
            + QStringLiteral(":fontfile=") + filterGraphValue(QStringLiteral("/f/a:b's.ttf")) + ":r=25:"),
        2);
    QVERIFY(command.arguments.contains(QDir::currentPath() + QStringLiteral("/concat:a.mxf|b.mxf")));
    QVERIFY(command.arguments.contains(QDir::currentPath() + QStringLiteral("/pipe:1")));

    // The bug's "%" rule holds for the one bug input of several outputs.
    RenderSettings percent = settings1080();
    percent.bugfile = QStringLiteral("/l/Logo%d_4_3.png");
    first.bug = true;
    second.bug = true;
    const QStringList bugged
        = buildDeliverablesCommand(clip1080(), percent, font, {first, second}, InputForm::Path).arguments;
    const int bugAt = bugged.indexOf(QStringLiteral("/l/Logo%d_4_3.png"));
    // These five texts come right before the file's name. "-pattern_type none" makes the image
    // reader take the name as written, so "%d" stays part of it.
    QCOMPARE(bugged.mid(bugAt - 5, 5), (QStringList{"-f", "image2", "-pattern_type", "none", "-i"}));
    // The file is opened once even with two outputs that show it, and both overlays draw from that
    // input, at 4:3 from the end of the name.
    QCOMPARE(bugged.count(QStringLiteral("/l/Logo%d_4_3.png")), 1);
    QCOMPARE(graphOf(bugged).count(QStringLiteral("[1:0]overlay=4:3")), 2);
}

// The refusal is compared in full, so the wording in these rows is part of what is tested, with
// the deliverable's id in it where one output is to blame.
void TestDeliverableCommand::refusals_data()
{
    QTest::addColumn<ClipInfo>("clip");
    QTest::addColumn<std::vector<DeliverableOutput>>("outputs");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("no output") << clip1080() << std::vector<DeliverableOutput>{}
                               << "No deliverable to render";
    QTest::newRow("no path") << clip1080() << std::vector<DeliverableOutput>{review(), editorial(QString())}
                             << "The deliverable \"editorial\" has no output path";
    // The two texts differ, but "/o/./x.mov" and "/o/x.mov" name one file. The paths have to be
    // tidied before they are compared, and the message shows the tidied form.
    QTest::newRow("one path twice") << clip1080()
                                    << std::vector<DeliverableOutput>{review(QStringLiteral("/o/x.mov")),
                                           editorial(QStringLiteral("/o/./x.mov"))}
                                    << "Two deliverables would write \"/o/x.mov\"";
    DeliverableOutput notWhole = editorial();
    // 1920 / 1280 is 1.5, and 1080 / 720 is too. The same size is accepted for a review, so the
    // rule depends on the kind.
    notWhole.scaleWidth = 1280;
    notWhole.scaleHeight = 720;
    QTest::newRow("editorial not by a whole factor")
        << clip1080() << std::vector<DeliverableOutput>{notWhole}
        << "The deliverable \"editorial\" is editorial and scales the clip's 1920x1080 to 1280x720, not by a "
           "whole factor";
    ClipInfo unknownRate = clip1080();
    // The burn-in needs a rate to count frames at. The review in this set asks for one, and its
    // refusal stops the editorial output with it.
    unknownRate.fps = QStringLiteral("0");
    QTest::newRow("burn-in without a rate")
        << unknownRate << std::vector<DeliverableOutput>{editorial(), review()}
        << "The clip's frame-rate label \"0\" names no rate to count the burnt-in timecode at";
    ClipInfo unprobed = clip1080();
    unprobed.processed = false;
    QTest::newRow("probe not done") << unprobed << std::vector<DeliverableOutput>{review()}
                                    << "The clip's probe has not completed";
    ClipInfo nul = clip1080();
    // The paths in this row are ordinary, so the NUL can reach an argument through the clip's name
    // only.
    nul.basename = QStringLiteral("a") + QChar(0);
    QTest::newRow("NUL") << nul << std::vector<DeliverableOutput>{editorial(), review()}
                         << "An argument for FFmpeg would hold a NUL character, which no program can receive";
}

void TestDeliverableCommand::refusals()
{
    QFETCH(ClipInfo, clip);
    QFETCH(std::vector<DeliverableOutput>, outputs);
    QFETCH(QString, refusal);

    const RenderCommand command
        = buildDeliverablesCommand(clip, settings1080(), font, outputs, InputForm::Path);
    QCOMPARE(command.refusal, refusal);
    // A refusal leaves no arguments behind, not even those for outputs that were fine by
    // themselves, so a caller can't start half a set.
    QVERIFY(command.arguments.isEmpty());
    // Whole factors are fine, up and down.
    DeliverableOutput half = editorial();
    // 1920 / 960 = 2 going down and 3840 / 1920 = 2 going up. This doesn't depend on the row and
    // is repeated with each one.
    half.scaleWidth = 960;
    half.scaleHeight = 540;
    DeliverableOutput twice = editorial(QStringLiteral("/o/uhd.mov"));
    twice.scaleWidth = 3840;
    twice.scaleHeight = 2160;
    QVERIFY(buildDeliverablesCommand(clip1080(), settings1080(), font, {half, twice}, InputForm::Path).ok());
}

// Renders are written as groups of output numbers with a space between them: "02 1" means that
// outputs 0 and 2 share one render and output 1 has its own. Shared outputs come first, so the
// groups needn't follow the order of the outputs. With Limit CPU the marks make no difference,
// since each output is alone anyway.
void TestDeliverableCommand::renders_data()
{
    QTest::addColumn<QString>("isolated"); // per output: "i" isolated, "-" not
    QTest::addColumn<bool>("limitCPU");
    QTest::addColumn<QString>("renders");
    QTest::addColumn<bool>("oneAfterAnother");

    QTest::newRow("three together") << "---" << false << "012" << false;
    QTest::newRow("one isolated") << "-i-" << false << "02 1" << false;
    QTest::newRow("all isolated") << "ii" << false << "0 1" << false;
    QTest::newRow("Limit CPU: each alone, in turn") << "-i-" << true << "0 1 2" << true;
    QTest::newRow("one output") << "-" << false << "0" << false;
    QTest::newRow("none") << "" << false << "" << false;
}

void TestDeliverableCommand::renders()
{
    QFETCH(QString, isolated);
    QFETCH(bool, limitCPU);
    QFETCH(QString, renders);
    QFETCH(bool, oneAfterAnother);

    std::vector<DeliverableOutput> outputs;
    for (int k = 0; k < isolated.size(); ++k) {
        DeliverableOutput out = review(QStringLiteral("/o/%1.mp4").arg(k));
        out.id = QString::number(k);
        out.isolate = isolated.at(k) == QLatin1Char('i');
        outputs.push_back(out);
    }
    // Gives positions in the list rather than outputs, and renderOutputs() turns a group of
    // positions back into the outputs that a command is built from.
    const DeliverableRenders split = deliverableRenders(outputs, limitCPU);
    QStringList found;
    for (const std::vector<std::size_t> &render : split.renders) {
        QString ids;
        // The ids are the outputs' positions as text, so joining them shows which outputs a render
        // got and in what order.
        for (const DeliverableOutput &out : renderOutputs(outputs, render))
            ids += out.id;
        found.append(ids);
    }
    // With no outputs there are no groups, and joining an empty list gives the empty text that the
    // last row expects.
    QCOMPARE(found.join(QLatin1Char(' ')), renders);
    QCOMPARE(split.oneAfterAnother, oneAfterAnother);
}

// The clip is an OP-Atom set, since the sound files have input forms of their own and each of them
// has to be read as finished too.
void TestDeliverableCommand::rerunReadsTheFinishedFile()
{
    ClipInfo clip = clip1080();
    clip.tracklist = tracks(QStringLiteral("0:0=0"));
    clip.setAudio
        = {{QStringLiteral("/media/watch/A01.mxf"), 1, 1}, {QStringLiteral("/media/watch/A02.mxf"), 1, 1}};
    const DeliverableOutput failed = review();
    const RenderCommand rerun = buildDeliverableRerunCommand(clip, settings1080(), font, failed);
    // The forms for both audio files are given here explicitly. This is the vector that the rerun
    // has to choose by itself, without being told any input form.
    const RenderCommand alone = buildDeliverablesCommand(
        clip, settings1080(), font, {failed}, InputForm::Path, {InputForm::Path, InputForm::Path});
    QVERIFY2(rerun.ok(), qPrintable(rerun.refusal));
    QCOMPARE(rerun.arguments, alone.arguments);
    QVERIFY(!rerun.arguments.contains(QStringLiteral("-follow")));
    QVERIFY(!rerun.arguments.contains(QStringLiteral("pipe:0")));
    // The picture and the two audio files. The patch finds both of its channels in the set and the
    // review has no bug, so neither silence nor an image adds an input.
    QCOMPARE(rerun.arguments.count(QStringLiteral("-i")), 3);
}

void TestDeliverableCommand::packetsEqualOwnRenders_data()
{
    QTest::addColumn<InputForm>("input");
    QTest::newRow("from the path") << InputForm::Path;
    QTest::newRow("from a pipe, fed as the file grows") << InputForm::Pipe;
}

// Renders three outputs from one read, then each of them alone, and compares the packets. Filters
// or encoders that influence each other in the shared graph would show as a difference.
void TestDeliverableCommand::packetsEqualOwnRenders()
{
    QFETCH(InputForm, input);

    // A tiny 4:2:2 clip with two mono tracks, interlaced top first.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("Clip0001.mxf"));
    const Run made = run(ffmpeg,
        {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
            "testsrc2=size=320x180:rate=25:duration=0.4", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=0.4", "-f", "lavfi", "-i",
            "sine=frequency=550:sample_rate=48000:duration=0.4", "-map", "0:v", "-map", "1:a", "-map", "2:a",
            "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "4M", "-flags", "+ildct+ilme", "-top", "1",
            "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf", source});
    QCOMPARE(made.exitCode, 0);
    const ClipInfo clip = probed(source);
    // Shows the probe's own reason when it fails; the builder would otherwise refuse the clip
    // later with a more general text.
    QVERIFY2(clip.processed, qPrintable(clip.failure));

    // Editorial ProRes, an H.264 review scaled down, burnt in, deinterlaced,
    // with the bug, and ProRes LT with the patch at the source's size (the
    // DNxHD of the HD test below codes HD sizes only).
    RenderSettings settings = settings1080();
    // "Logo_8_6.png" puts the bug at 8:6. The image is 30x12, so it ends at 38:18 and fits inside
    // the review's 160x90.
    settings.bugfile = dir.filePath(QStringLiteral("Logo_8_6.png"));
    QCOMPARE(run(ffmpeg,
                 {"-v", "error", "-f", "lavfi", "-i", "color=c=white@0.6:size=30x12,format=rgba", "-frames:v",
                     "1", "-update", "1", settings.bugfile})
                 .exitCode,
        0);
    DeliverableOutput edit = editorial(dir.filePath(QStringLiteral("e.mov")));
    DeliverableOutput look = review(dir.filePath(QStringLiteral("r.mp4")));
    look.scaleWidth = 160;
    look.scaleHeight = 90;
    look.deinterlace = true;
    look.bug = true;
    RenderPreset lt = proresProxy();
    // Replaces the value after "-profile:v", which is the fourth text of the list. A change in the
    // order of proresProxy() would put the number in the wrong place.
    lt.videoCodec[3] = QStringLiteral("1");
    DeliverableOutput third = output(QStringLiteral("third"), DeliverableKind::Review,
        QStringLiteral("Prores LT"), lt, dir.filePath(QStringLiteral("t.mov")));
    const std::vector<DeliverableOutput> outputs{edit, look, third};

    const RenderCommand together
        = buildDeliverablesCommand(clip, settings, QStringLiteral(REELWRIGHT_FONT), outputs, input);
    QVERIFY2(together.ok(), qPrintable(together.refusal));
    // The feed has to match the input form: in a pipe render FFmpeg waits on its standard input,
    // and with the path nothing is written there.
    const Run shared = run(ffmpeg, together.arguments, input == InputForm::Pipe ? source : QString());
    QVERIFY2(shared.exitCode == 0, shared.output.right(2000).constData());

    for (const DeliverableOutput &out : outputs) {
        DeliverableOutput alone = out;
        // A name of its own in the same folder, so that the second render doesn't write over the
        // file it is to be compared with.
        alone.outputPath = dir.filePath(QStringLiteral("alone_") + QFileInfo(out.outputPath).fileName());
        // Its own render, read the same way: from the path the vector that
        // renders a failed deliverable again; through a pipe, fed the same way.
        const RenderCommand own = input == InputForm::Path
            ? buildDeliverableRerunCommand(clip, settings, QStringLiteral(REELWRIGHT_FONT), alone)
            : buildDeliverablesCommand(clip, settings, QStringLiteral(REELWRIGHT_FONT), {alone}, input);
        QVERIFY2(own.ok(), qPrintable(own.refusal));
        const Run separate = run(ffmpeg, own.arguments, input == InputForm::Pipe ? source : QString());
        QVERIFY2(separate.exitCode == 0, separate.output.right(2000).constData());
        const QByteArray expected = packets(alone.outputPath);
        // 0.4 seconds at 25 frames a second are 10 frames, so the picture alone gives at least 10
        // lines. Without this check two files that couldn't be read would give two empty listings
        // and pass as equal.
        QVERIFY(expected.count('\n') >= 10);
        QCOMPARE(packets(out.outputPath), expected);
    }
}

// Compares facts of the files, not packets, since source and deliveries use different codecs and
// the coded data can't be equal.
void TestDeliverableCommand::editorialEqualsInterlacedSource()
{
    // 1080i25 top field first, four mono tracks, five frames.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("C0001.mxf"));
    QStringList make{"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
        "testsrc2=size=1920x1080:rate=25:duration=0.2"};
    for (int k = 0; k < 4; ++k)
        make << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=0.2").arg(440 + 110 * k);
    make << "-map"
         << "0:v"
         << "-map"
         << "1:a"
         << "-map"
         << "2:a"
         << "-map"
         << "3:a"
         << "-map"
         << "4:a"
         << "-c:v"
         << "mpeg2video"
         << "-pix_fmt"
         << "yuv422p"
         << "-b:v"
         << "10M"
         << "-flags"
         << "+ildct+ilme"
         << "-top"
         << "1"
         << "-c:a"
         << "pcm_s24le"
         << "-timecode"
         << "14:30:00:12"
         << "-f"
         << "mxf" << source;
    // 0.2 seconds at 25 frames a second give the five frames checked below. The start timecode
    // ends in frame 12, so a delivery that kept just the seconds would be found.
    QCOMPARE(run(ffmpeg, make).exitCode, 0);
    const ClipInfo clip = probed(source);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    // Makes sure that the source really is interlaced. Otherwise the field-order comparisons below
    // could hold with a progressive picture on both sides.
    QCOMPARE(clip.fieldorder, QStringLiteral("tt"));

    // Beside a review that deinterlaces, scales and takes the patch, a DNxHD
    // 36 MXF for another editing system (a progressive format), and a DNxHD
    // 120 MXF whose preset says how to code the fields.
    DeliverableOutput edit = editorial(dir.filePath(QStringLiteral("C0001.mov")));
    DeliverableOutput look = review(dir.filePath(QStringLiteral("C0001.mp4")));
    look.deinterlace = true;
    look.scaleWidth = 320;
    look.scaleHeight = 180;
    const DeliverableOutput mxf = avid(dir.filePath(QStringLiteral("AVID/C0001.mxf")));
    // FFmpeg doesn't create folders for its outputs, so this one has to exist before the render
    // starts.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("AVID")));
    DeliverableOutput fields = avid(dir.filePath(QStringLiteral("C0001_120.mxf")));
    // Replaces the value after "-b:v" in the copy of the preset. Together with the list on the
    // next line it turns the progressive format into one that codes fields.
    fields.preset.videoCodec[3] = QStringLiteral("120M");
    fields.preset.interlaced = QStringList{"-flags", "+ildct"};
    const RenderCommand command = buildDeliverablesCommand(
        clip, settings1080(), QStringLiteral(REELWRIGHT_FONT), {edit, look, mxf, fields}, InputForm::Path);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    const Run rendered = run(ffmpeg, command.arguments);
    QVERIFY2(rendered.exitCode == 0, rendered.output.right(2000).constData());

    const Relink expected = relinkFacts(source);
    // The source is checked against written values first. Empty facts from a probe that failed
    // would otherwise equal the empty facts of a missing delivery.
    QCOMPARE(expected.streams, (QStringList{"video", "audio 1", "audio 1", "audio 1", "audio 1"}));
    QCOMPARE(expected.frames, QStringLiteral("5"));
    const Relink found = relinkFacts(edit.outputPath);
    QCOMPARE(found.frames, expected.frames);
    QCOMPARE(found.rate, expected.rate);
    QCOMPARE(found.fieldOrder, expected.fieldOrder);
    QCOMPARE(found.timecode, QStringLiteral("14:30:00:12"));
    QCOMPARE(found.timecode, expected.timecode);
    QCOMPARE(found.streams, expected.streams);
    // The review beside it: progressive, the patch's two channels.
    const Relink other = relinkFacts(look.outputPath);
    QCOMPARE(other.frames, expected.frames);
    QCOMPARE(other.fieldOrder, QStringLiteral("progressive"));
    // The patch merges its two channels into one stream, so this file has one audio stream with
    // two channels where the source has four with one.
    QCOMPARE(other.streams, (QStringList{"video", "audio 2"}));
    // Field order is left out for this file, because its preset codes the interlaced source as
    // progressive; frames, timecode and tracks still have to agree.
    const Relink avidFacts = relinkFacts(mxf.outputPath);
    QCOMPARE(avidFacts.frames, expected.frames);
    QCOMPARE(avidFacts.timecode, expected.timecode);
    QCOMPARE(avidFacts.streams, expected.streams);
    const Relink fieldFacts = relinkFacts(fields.outputPath);
    QCOMPARE(fieldFacts.frames, expected.frames);
    // The same codec keeps the field order here, since its preset has the options for fields and
    // "-top" comes from the probed "tt".
    QCOMPARE(fieldFacts.fieldOrder, expected.fieldOrder);
    QCOMPARE(fieldFacts.timecode, expected.timecode);
    QCOMPARE(fieldFacts.streams, expected.streams);
}

// Starts a core application without a window system, which is enough for QProcess and for waiting.
// The include that follows brings in the generated meta-object code, needed because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDeliverableCommand)
#include "tst_deliverablecommand.moc"
