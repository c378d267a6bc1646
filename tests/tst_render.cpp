// Renders with the real FFmpeg, on clips the build makes
// (tests/fixtures/make-render-clips.sh), checked with the real FFprobe: the
// three worked examples, every default preset with the options that change
// the vector, the hostile-value table, Limit CPU use; and the window's
// createclip and pick_png. Runs offscreen in a temporary HOME.
#include <memory>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include "appcontext.h"
#include "boxcatcher.h"
#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "fileaccesswatch.h"
#include "probedclip.h"
#include "render/progress.h"
#include "render/rendercommand.h"
#include "settings/prefs.h"
#include "testhome.h"
#include "ui_mainwindow.h"
#include "windowInit.h"

// Lets InputForm be the type of a test data column, which goes through QVariant.
Q_DECLARE_METATYPE(InputForm)

namespace {

const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);
const QString resourceFolder = QStringLiteral(REELWRIGHT_RESOURCE_DIR);
// The font for the burnt-in timecode, given to FFmpeg by its full path.
const QString font = resourceFolder + QStringLiteral("/courbd.ttf");
// Generous: a render here takes seconds, the follow form about half a minute,
// and the machine may be busy.
constexpr int renderTimeoutMs = 300000;

QString fixture(const QString &name)
{
    return QStringLiteral(TEST_FIXTURE_DIR "/render/") + name;
}

// The defaults describe a program that didn't start. An exit code of -1 also stands for a crash,
// and `finished` tells an end from a timeout.
struct Run
{
    int exitCode = -1;
    bool finished = false;
    QByteArray output{};
};

// Runs `program` to its end, its error output merged into its output, in
// `folder` when given, with `input` written to its standard input.
Run run(
    const QString &program, const QStringList &args, const QString &folder = {}, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, args);
    if (!process.waitForStarted())
        return {};
    // Closing the channel is what tells the program that its input is over; without it, one that
    // reads to the end would wait until the timeout. The bytes are buffered here and sent while
    // waitForFinished() runs.
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    Run result;
    result.finished = process.waitForFinished(renderTimeoutMs);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

// Gives empty bytes for a file that can't be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A clip record filled in from the real FFprobe, as the window's probe does.
ClipInfo probed(const QString &path)
{
    return probedClip(ffprobe, path);
}

// The frames FFmpeg decodes from the clip's first video stream.
int sourceFrames(const QString &path)
{
    // Decodes the stream to count its frames instead of trusting a number in the file's header.
    // The format options leave the bare number, and any other text in the output makes toInt()
    // give 0.
    const Run counted = run(ffprobe,
        {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
            "-of", "default=nw=1:nk=1", path});
    return counted.output.trimmed().toInt();
}

// What FFprobe reads in a rendered output.
struct OutputFacts
{
    // Stays false when FFprobe gave no usable JSON, so a test can tell that from a file that lacks
    // a stream or a tag.
    bool read = false;
    QString videoCodec{};
    QString profile{};
    QString pixelFormat{};
    int frames = -1;
    QString timecode{};
    int audioStreams = 0;
    int audioChannels = 0;
    QString audioLayout{};
    QString reelName{};
};

// Gives an empty text for a missing key and for a value that isn't a string. A number isn't
// converted, so channel counts are read another way.
QString jsonText(const OrderedJson &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

OutputFacts outputFacts(const QString &path)
{
    // Not through run(), which merges the channels: an error message would then end up in the
    // middle of the JSON.
    QProcess process;
    process.start(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    process.waitForFinished(60000);
    // With exceptions off, broken JSON gives a discarded value, which the check for an object
    // below turns away.
    const OrderedJson probe
        = OrderedJson::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    OutputFacts facts;
    if (!probe.is_object() || !probe.contains("streams"))
        return facts;
    facts.read = true;
    for (const OrderedJson &stream : probe["streams"]) {
        const QString type = jsonText(stream, "codec_type");
        // A stream without tags gets an empty object, so the lookups below need no check of their
        // own.
        const OrderedJson tags = stream.value("tags", OrderedJson::object());
        if (type == QLatin1String("video")) {
            facts.videoCodec = jsonText(stream, "codec_name");
            facts.profile = jsonText(stream, "profile");
            facts.pixelFormat = jsonText(stream, "pix_fmt");
            // FFprobe writes this number as a string, hence the conversion.
            facts.frames = jsonText(stream, "nb_frames").toInt();
            facts.timecode = jsonText(tags, "timecode");
        } else if (type == QLatin1String("audio")) {
            // Audio streams are counted, while channels and layout are those of the last one.
            ++facts.audioStreams;
            facts.audioChannels = stream.value("channels", 0);
            facts.audioLayout = jsonText(stream, "channel_layout");
        } else if (type == QLatin1String("data")) {
            // The reel name is looked for in the data stream, which is where a timecode track
            // shows up.
            facts.reelName = jsonText(tags, "reel_name");
        }
    }
    return facts;
}

// The MD5 of every decoded video frame, in order.
QStringList decodedFrames(const QString &path)
{
    // The framemd5 output has header lines that begin with "#", then a line for each frame whose
    // last field is the MD5. Two equal lists therefore mean the same pictures in the same order.
    const Run decoded = run(ffmpeg,
        {"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
    QStringList sums;
    for (const QByteArray &line : decoded.output.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            sums.append(QString::fromLatin1(line.split(',').last().trimmed()));
    }
    return sums;
}

} // namespace

// initTestCase() runs once and fills the presets, the probed clip Small.mxf and the reference
// frames that the tests share. init() runs before every test and every data row and empties the
// output folder, so no test may count on another's files.
class TestRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void workedExamples();
    void pipedLongGopStartsWithItsSound();
    void presets_data();
    void presets();
    void hostileFontPaths_data();
    void hostileFontPaths();
    void hostileTimecodes_data();
    void hostileTimecodes();
    void unescapedFormInjects_data();
    void unescapedFormInjects();
    void bugPathWithPercent();
    void limitCPU();

    void createclipStartsFfmpeg();
    void createclipRefuses_data();
    void createclipRefuses();
    void createclipWithoutFfmpeg();
    void pickPng_data();
    void pickPng();

private:
    RenderSettings settingsFor(const QString &preset) const;
    // The frames of Small.mxf rendered with burn-in only, with the timecode
    // `tc` and the font at `fontPath`, FFmpeg running in `folder`.
    QStringList burnInFrames(
        const QString &tc, const QString &fontPath, const QString &folder, Run *result = nullptr);
    QString outFolder() const { return m_out.path(); }

    QTemporaryDir m_home;
    QTemporaryDir m_out;
    std::map<QString, OrderedJson> m_presets;
    ClipInfo m_small;
    QStringList m_referenceFrames;
    // Declared last and so destroyed first, while the temporary folders still exist.
    std::unique_ptr<AppContext> m_context;
};

void TestRender::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_out.isValid());
    // Has to come before the context and the preferences are made, so that they find the temporary
    // folder and not the user's own.
    QVERIFY(isolateDataFolder(m_home.path()));
    // Windows come and go between the tests, and closing the last one would otherwise ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    // Checked here because FFmpeg goes on with a fallback font when this one is missing, and the
    // failure would show up much later as pictures that differ.
    QVERIFY2(QFileInfo(font).isFile(), qPrintable(font));

    // The six default presets, as a first start writes them.
    Prefs prefs;
    prefs.loadprefs();
    // Kept by name, so that settingsFor() can hand out any of them.
    for (const QString &name : prefs.texts("presetlist")) {
        const ReadResult read = prefs.readPreset(name);
        QVERIFY2(read.value, qPrintable(name));
        m_presets[name] = *read.value;
    }
    QCOMPARE(m_presets.size(), size_t(6));

    m_small = probed(fixture(QStringLiteral("watch/CardA/Small.mxf")));
    QVERIFY2(m_small.processed, qPrintable(m_small.failure));
    // The clip is interlaced, so the deinterlace option has something to work on.
    QCOMPARE(m_small.fieldorder, QStringLiteral("tt"));

    // The burn-in as an ordinary font path draws it, and as FFmpeg's fallback
    // font draws it: the hostile-value checks can tell the two apart.
    QTemporaryDir folder;
    m_referenceFrames = burnInFrames(QStringLiteral("10:00:00:00"), font, folder.path());
    // burnInFrames() gives a single entry when a render fails, so the count also shows that this
    // one worked.
    QCOMPARE(m_referenceFrames.size(), 25);
    // This font file doesn't exist, which makes FFmpeg fall back.
    const QStringList fallback = burnInFrames(
        QStringLiteral("10:00:00:00"), folder.path() + QStringLiteral("/none.ttf"), folder.path());
    QCOMPARE(fallback.size(), 25);
    // If the two looked alike, a misread font path would go unnoticed by the tests that compare
    // with the reference frames.
    QVERIFY(fallback != m_referenceFrames);
}

// A file left by the test before could pass for this one's output, and createclipRefuses() needs
// to find the folder empty.
void TestRender::init()
{
    QDir(outFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(outFolder()));
}

// Gives the settings every test starts from: the fixtures as watch folder, the temporary output
// folder and one default preset. An unknown preset name throws, from at().
RenderSettings TestRender::settingsFor(const QString &preset) const
{
    RenderSettings settings;
    settings.watchfolder = fixture(QStringLiteral("watch"));
    settings.lastoutputloc = outFolder();
    settings.preset = preset;
    settings.codecdict = m_presets.at(preset);
    return settings;
}

QStringList TestRender::burnInFrames(
    const QString &tc, const QString &fontPath, const QString &folder, Run *result)
{
    // A copy, so the shared clip keeps its own timecode.
    ClipInfo clip = m_small;
    clip.tc = tc;
    RenderSettings settings = settingsFor(QStringLiteral("H264 Mp4, Ultrafast"));
    settings.burnin = true;
    // No audio, so the burn-in is all there is to the render.
    settings.patchlist = QStringList{"Omit", "Omit"};
    const QString output = outFolder() + QStringLiteral("/burnin.mp4");
    const RenderCommand command = buildRenderCommand(clip, settings, fontPath, output, InputForm::Path);
    // A refusal or a failed render comes back as a single entry holding its text. It can't equal a
    // list of 25 sums, and a failed comparison shows the reason.
    if (!command.ok())
        return {command.refusal};
    // Calls within one test share this file name, so an earlier render must not be there to be
    // decoded instead.
    QFile::remove(output);
    // FFmpeg looks up relative names in its working folder, so a file name that got out of its
    // value would be read or written in `folder`.
    const Run rendered = run(ffmpeg, command.arguments, folder);
    // Handed over before the exit code is looked at, so the caller gets the output of a failed
    // render too.
    if (result)
        *result = rendered;
    if (rendered.exitCode != 0)
        return {QString::fromUtf8(rendered.output.right(400))};
    return decodedFrames(output);
}

void TestRender::workedExamples()
{
    // The three examples' settings on the clips the build makes, read in the
    // follow form, all three at once (each waits for FFmpeg's read timeout).
    struct Example
    {
        ClipInfo clip;
        RenderSettings settings;
        int channels;
        QString reelName;
        QString profile;
    };
    std::vector<Example> examples;

    // Burn-in alone: an mp4 with two channels, no reel name and no profile to check.
    RenderSettings one = settingsFor(QStringLiteral("H264 Mp4, Ultrafast"));
    one.burnin = true;
    examples.push_back({probed(fixture(QStringLiteral("watch/Clip0042.mxf"))), one, 2, {}, {}});

    // One input channel and "Omit" make one output channel. The preset writes a mov, which also
    // carries a reel name.
    RenderSettings two = settingsFor(QStringLiteral("Prores HQ"));
    two.patchlist = QStringList{"video 2", "Omit"};
    two.addbug = true;
    two.bugfile = fixture(QStringLiteral("logos/Station_40_30.png"));
    two.deinterlace = true;
    two.limitCPU = true;
    // Keeps the clip's subfolder, so the output goes to CardA inside the output folder.
    two.retainSub = true;
    examples.push_back({probed(fixture(QStringLiteral("watch/CardA/Clip0007.mxf"))), two, 1,
        QStringLiteral("Clip0007"), QStringLiteral("HQ")});

    RenderSettings three = settingsFor(QStringLiteral("H264 Mp4, Ultrafast"));
    three.addbug = true;
    // This name holds no position, unlike Station_40_30.png above.
    three.bugfile = fixture(QStringLiteral("logos/logo.png"));
    three.deinterlace = true;
    three.burnin = true;
    examples.push_back({probed(fixture(QStringLiteral("watch/Clip0100.mxf"))), three, 2, {}, {}});

    // QProcess can't be copied or moved, so the vector holds pointers. If a check below returns
    // early, the processes still running are killed with them.
    std::vector<std::unique_ptr<QProcess>> renders;
    QStringList outputs;
    for (const Example &example : examples) {
        QVERIFY2(example.clip.processed, qPrintable(example.clip.failure));
        const OutputLocation output = outputLocationFor(example.clip, example.settings);
        QVERIFY2(output.ok(), qPrintable(output.refusal));
        // FFmpeg doesn't create missing folders itself.
        QVERIFY(QDir().mkpath(output.folder));
        const RenderCommand command
            = buildRenderCommand(example.clip, example.settings, font, output.path, InputForm::Follow);
        QVERIFY2(command.ok(), qPrintable(command.refusal));
        // Items 2 to 5 of the arguments. -rw_timeout counts in microseconds, so a read gives up
        // after five seconds without new data, which is how a followed file comes to its end.
        QCOMPARE(command.arguments.mid(2, 4), (QStringList{"-rw_timeout", "5000000", "-follow", "1"}));
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(ffmpeg, command.arguments);
        renders.push_back(std::move(process));
        outputs.append(output.path);
    }
    // The subfolder shows up in the second path alone, as the other two examples don't ask for it.
    QCOMPARE(outputs,
        (QStringList{outFolder() + "/Clip0042.mp4", outFolder() + "/CardA/Clip0007.mov",
            outFolder() + "/Clip0100.mp4"}));

    // Waits for one after the other while the rest go on running, so the whole takes about as long
    // as the slowest.
    for (size_t i = 0; i < examples.size(); ++i) {
        QProcess &process = *renders[i];
        QVERIFY(process.waitForFinished(renderTimeoutMs));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAll().right(2000).constData());
        const OutputFacts facts = outputFacts(outputs.at(int(i)));
        QVERIFY(facts.read);
        // Following a file must lose no frame at its end, so the count is compared with what
        // FFprobe decodes from the source.
        QCOMPARE(facts.frames, sourceFrames(examples[i].clip.fullpath));
        QCOMPARE(facts.timecode, *examples[i].clip.tc);
        QCOMPARE(facts.audioStreams, 1);
        QCOMPARE(facts.audioChannels, examples[i].channels);
        QCOMPARE(facts.reelName, examples[i].reelName);
        if (!examples[i].profile.isEmpty())
            QCOMPARE(facts.profile, examples[i].profile);
    }
}

// A long-GOP picture (B frames) read from the pipe comes without its index:
// FFmpeg gave its first frame the time of the second, one frame after the
// sound and the timecode. Its output starts with its sound, as from the path.
void TestRender::pipedLongGopStartsWithItsSound()
{
    // Made here because the case needs B frames: two between reference pictures, with 12 pictures
    // to a group. One second at 25 frames is enough to show where the output starts.
    const QString clipPath = outFolder() + QStringLiteral("/LongGop.mxf");
    const Run made = run(ffmpeg,
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=320x180:rate=25:duration=1", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=1", "-map", "0:v", "-map", "1:a", "-c:v",
            "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f",
            "mxf", clipPath});
    QVERIFY2(made.exitCode == 0, made.output.constData());
    const ClipInfo clip = probed(clipPath);
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    RenderSettings settings = settingsFor(QStringLiteral("H264 Mp4, Ultrafast"));
    // One input channel gives the output the audio stream whose start is compared below.
    settings.patchlist = QStringList{"video 1", "Omit"};

    QStringList firstFrames;
    // Renders the same clip both ways, the path first, so its result can be the measure for the
    // pipe.
    for (const InputForm input : {InputForm::Path, InputForm::Pipe}) {
        const QString output = outFolder()
            + (input == InputForm::Pipe ? QStringLiteral("/pipe.mp4") : QStringLiteral("/path.mp4"));
        const RenderCommand command = buildRenderCommand(clip, settings, font, output, input);
        QVERIFY2(command.ok(), qPrintable(command.refusal));
        // From the path run() gets no input; for the pipe it writes the whole clip and closes the
        // channel, which ends FFmpeg's reading.
        const Run rendered = run(
            ffmpeg, command.arguments, {}, input == InputForm::Pipe ? readFile(clipPath) : QByteArray());
        QVERIFY2(rendered.exitCode == 0, rendered.output.right(2000).constData());
        const Run starts = run(ffprobe,
            {"-v", "error", "-show_entries", "stream=codec_type,start_time", "-of", "csv=p=0", output});
        // All three streams have to begin at 0. At 25 frames a second, a picture one frame late
        // would read 0.040000 here.
        QCOMPARE(QString::fromUtf8(starts.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{"video,0.000000", "audio,0.000000", "data,0.000000"}));
        const Run frames = run(
            ffmpeg, {"-v", "error", "-i", output, "-map", "0:v", "-frames:v", "1", "-f", "framemd5", "-"});
        // The header lines come first, so the last line is the one of the single frame asked for.
        firstFrames.append(
            QString::fromUtf8(frames.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts).last());
    }
    // A start at 0 could also come from dropping the first picture, so the picture itself is
    // compared too.
    QCOMPARE(firstFrames.at(1), firstFrames.at(0));
}

// Six presets with three sets of options make 18 rows by path, and two more read from the pipe.
void TestRender::presets_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("options");
    QTest::addColumn<InputForm>("input");

    const QStringList presets{"H264 easy search Mov", "H264 Mp4, Ultrafast", "Prores Proxy", "Prores LT",
        "Prores STD", "Prores HQ"};
    for (const QString &preset : presets) {
        // Every option on, Right fed with silence (the clip has two channels).
        QTest::addRow("%s, everything", qPrintable(preset)) << preset << "everything" << InputForm::Path;
        // Nothing on, no audio: no filter graph at all.
        QTest::addRow("%s, nothing", qPrintable(preset)) << preset << "nothing" << InputForm::Path;
        // One channel (mono) under the burnt-in timecode.
        QTest::addRow("%s, one channel", qPrintable(preset)) << preset << "one channel" << InputForm::Path;
    }
    // The pipe gets one row for each kind of output, H.264 and ProRes, instead of the full table.
    QTest::addRow("H264 Mp4, Ultrafast, everything, from pipe:0") << "H264 Mp4, Ultrafast"
                                                                  << "everything" << InputForm::Pipe;
    QTest::addRow("Prores HQ, one channel, from pipe:0") << "Prores HQ"
                                                         << "one channel" << InputForm::Pipe;
}

void TestRender::presets()
{
    QFETCH(QString, preset);
    QFETCH(QString, options);
    QFETCH(InputForm, input);

    RenderSettings settings = settingsFor(preset);
    // How many channels the output must have; 0 means no audio stream at all.
    int channels = 0;
    if (options == QLatin1String("everything")) {
        settings.burnin = true;
        settings.addbug = true;
        settings.bugfile = fixture(QStringLiteral("logos/Station_40_30.png"));
        settings.deinterlace = true;
        settings.limitCPU = true;
        settings.retainSub = true;
        settings.fontsize = 7;
        // Small.mxf has two channels, so "video 5" names one that isn't there. It is filled with
        // silence and still counts, which keeps the output at two.
        settings.patchlist = QStringList{"video 2", "video 5"};
        channels = 2;
    } else if (options == QLatin1String("nothing")) {
        settings.patchlist = QStringList{"Omit", "Omit"};
    } else {
        settings.burnin = true;
        settings.patchlist = QStringList{"video 1", "Omit"};
        channels = 1;
    }

    const OutputLocation output = outputLocationFor(m_small, settings);
    QVERIFY2(output.ok(), qPrintable(output.refusal));
    // The clip lies in CardA below the watch folder, so retainSub decides between that subfolder
    // and the output folder itself.
    QCOMPARE(output.folder, settings.retainSub ? outFolder() + QStringLiteral("/CardA") : outFolder());
    QVERIFY(QDir().mkpath(output.folder));
    const RenderCommand command = buildRenderCommand(m_small, settings, font, output.path, input);
    QVERIFY2(command.ok(), qPrintable(command.refusal));
    // Without burn-in, bug, deinterlacing or audio there is nothing to filter, and the option has
    // to be left out.
    QCOMPARE(
        command.arguments.contains(QStringLiteral("-filter_complex")), options != QLatin1String("nothing"));

    // From pipe:0 the test writes the whole clip into FFmpeg's standard input.
    const QByteArray clipBytes = input == InputForm::Pipe ? readFile(m_small.fullpath) : QByteArray();
    const Run rendered = run(ffmpeg, command.arguments, {}, clipBytes);
    // Checked apart from the exit code, so a timeout can be told from a failed render.
    QVERIFY(rendered.finished);
    QVERIFY2(rendered.exitCode == 0, rendered.output.right(2000).constData());

    const OutputFacts facts = outputFacts(output.path);
    QVERIFY(facts.read);
    QCOMPARE(facts.frames, sourceFrames(m_small.fullpath));
    // The clip's own timecode, which must reach the output whatever the options are.
    QCOMPARE(facts.timecode, QStringLiteral("01:02:03:04"));
    QCOMPARE(facts.audioStreams, channels > 0 ? 1 : 0);
    QCOMPARE(facts.audioChannels, channels);
    if (channels == 1)
        QCOMPARE(facts.audioLayout, QStringLiteral("mono"));
    const bool mov = output.path.endsWith(QLatin1String(".mov"));
    // The mov outputs carry the clip's name as reel name; the mp4 ones have none.
    QCOMPARE(facts.reelName, mov ? QStringLiteral("Small") : QString());
    const bool prores = preset.startsWith(QLatin1String("Prores"));
    QCOMPARE(facts.videoCodec, prores ? QStringLiteral("prores") : QStringLiteral("h264"));
    QCOMPARE(facts.pixelFormat, prores ? QStringLiteral("yuv422p10le") : QStringLiteral("yuv420p"));
    if (prores) {
        // "Prores " is seven characters long, so what follows is the profile: "Prores HQ" gives
        // HQ. FFprobe calls STD "Standard", the one name that differs.
        const QString profile
            = preset.mid(7) == QLatin1String("STD") ? QStringLiteral("Standard") : preset.mid(7);
        QCOMPARE(facts.profile, profile);
    }
}

// Each row names a folder and a font file that are really created. Their characters have a meaning
// in FFmpeg's filter syntax, which has to be taken away before the path goes into the graph.
void TestRender::hostileFontPaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");

    const QString courbd = QStringLiteral("courbd.ttf");
    // clang-format off
    QTest::newRow("quote")              << "it's"                   << courbd;
    // A single backslash in the real name: C++ needs it doubled.
    QTest::newRow("backslash")          << "back\\slash"            << courbd;
    // ":" separates the options of a filter, so an unescaped drive letter would end the path after
    // "C".
    QTest::newRow("colon (drive)")      << "C:"                     << courbd;
    QTest::newRow("semicolon")          << "semi;colon"             << courbd;
    QTest::newRow("comma")              << "com,ma"                 << courbd;
    QTest::newRow("brackets")           << "[in]brack[et]"          << courbd;
    // If the quote in the name ended the value, the rest would be read as further drawtext
    // options.
    QTest::newRow("option injection")   << "x':fontcolor=red:y='"   << courbd;
    // Names the file that the test puts into the bait folder, so reading it would show up as an
    // event there.
    QTest::newRow("read injection")     << "x':textfile=secret.txt:y='" << courbd;
    // Would add a filter that writes written.txt into FFmpeg's working folder.
    QTest::newRow("filter injection")   << "x':r=25,metadata=mode=print:file=written.txt,null='" << courbd;
    QTest::newRow("quote escape trick") << "q'\\''q"                << courbd;
    // drawtext expands "%{...}" in its text, but in a path it has to stay as it is.
    QTest::newRow("percent")            << "%{localtime}"           << courbd;
    // The filter parser drops blanks at the end of an unquoted value, and the file would then not
    // be found.
    QTest::newRow("blank at the end")   << "fonts"                  << "courbd.ttf ";
    // Ends in a backslash, which would swallow whatever character came next in the graph.
    QTest::newRow("everything")         << "C:\\a'b;c,d[e]f\\"      << courbd;
    // clang-format on
}

void TestRender::hostileFontPaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);

    // The font lies in a folder with the hostile name; FFmpeg runs in a bait
    // folder, so a name that escaped the font path would read or write there.
    QTemporaryDir root;
    const QString fontFolder = root.filePath(QStringLiteral("fonts/") + folder);
    const QString bait = root.filePath(QStringLiteral("bait"));
    QVERIFY(QDir().mkpath(fontFolder));
    QVERIFY(QDir().mkpath(bait));
    // Used as the font argument and as the name of a real file, so the render draws with it only
    // if every character gets through.
    const QString hostileFont = fontFolder + QLatin1Char('/') + file;
    QVERIFY(QFile::copy(font, hostileFont));
    // What it holds doesn't matter: opening it is what would be noticed.
    QVERIFY(QFile::copy(font, bait + QStringLiteral("/secret.txt")));

    // Set up after the files are copied, as the copying would otherwise be among the events.
    FileAccessWatch watch;
    QVERIFY(watch.watch(fontFolder, QStringLiteral("font folder")));
    QVERIFY(watch.watch(bait, QStringLiteral("bait")));
    Run result;
    // The timecode is that of the reference frames, so the font's path is the one thing that
    // differs.
    const QStringList frames = burnInFrames(QStringLiteral("10:00:00:00"), hostileFont, bait, &result);
    const QStringList events = watch.events();

    QVERIFY2(result.exitCode == 0, result.output.right(2000).constData());
    // The intended font was opened, and nothing was read or written beside it.
    QVERIFY2(events.contains(QStringLiteral("font folder: open ") + file), qPrintable(events.join(", ")));
    // The font may be opened more than once, but nothing else may happen in either folder.
    for (const QString &event : events)
        QVERIFY2(event == QStringLiteral("font folder: open ") + file, qPrintable(event));
    // It drew the text exactly as the same font at an ordinary path does.
    QCOMPARE(frames, m_referenceFrames);
}

void TestRender::hostileTimecodes_data()
{
    QTest::addColumn<QString>("tc");

    // Each begins with a timecode that drawtext reads (it takes the first
    // "hh:mm:ss:ff" of its text and ignores the rest), so a safe render draws
    // exactly what the plain timecode draws.
    // clang-format off
    QTest::newRow("write injection") << "10:00:00:00':r=25,metadata=mode=print:file=written.txt,null='";
    // Names secret.txt in the bait folder as the file to take the text from.
    QTest::newRow("read injection")  << "10:00:00:00':textfile=secret.txt:x='0";
    QTest::newRow("option injection")<< "10:00:00:00':fontcolor=red:fontsize=90:x='0";
    // Would end the drawing and add a second chain to the graph, with a source that opens
    // secret.txt.
    QTest::newRow("graph labels")    << "10:00:00:00';[0:0]movie=secret.txt[x];[x]null[y";
    // A backslash stands before the colon and another at the very end, where it could take away
    // the meaning of the closing quote.
    QTest::newRow("backslashes")     << "10:00:00:00\\':r=25,metadata=mode=print:file=written.txt\\";
    QTest::newRow("quote trick")     << "10:00:00:00'\\'':r=25,metadata=mode=print:file=written.txt,null='";
    // The blank has to come through without changing the picture.
    QTest::newRow("blank at the end")<< "10:00:00:00 ";
    // clang-format on
}

void TestRender::hostileTimecodes()
{
    QFETCH(QString, tc);

    QTemporaryDir root;
    const QString bait = root.filePath(QStringLiteral("bait"));
    QVERIFY(QDir().mkpath(bait));
    QVERIFY(QFile::copy(font, bait + QStringLiteral("/secret.txt")));

    FileAccessWatch watch;
    // The font lies outside the watched folder here, so any event at all is one too many.
    QVERIFY(watch.watch(bait, QStringLiteral("bait")));
    Run result;
    const QStringList frames = burnInFrames(tc, font, bait, &result);
    const QStringList events = watch.events();

    QVERIFY2(result.exitCode == 0, result.output.right(2000).constData());
    QVERIFY2(events.isEmpty(), qPrintable(events.join(", ")));
    // Looks for the file itself as well, apart from what the watch reports.
    QVERIFY(!QFile::exists(bait + QStringLiteral("/written.txt")));
    // Shows that the text was drawn with its usual font, size and colour, since a changed option
    // would alter the pictures.
    QCOMPARE(frames, m_referenceFrames);
}

void TestRender::unescapedFormInjects_data()
{
    QTest::addColumn<QString>("tc");
    // Written as the watch reports it: its label, what happened and the file's name.
    QTest::addColumn<QString>("event");

    QTest::newRow("write injection") << "10:00:00:00':r=25,metadata=mode=print:file=written.txt,null='"
                                     << "bait: create written.txt";
    QTest::newRow("read injection") << "10:00:00:00':textfile=secret.txt:x='0"
                                    << "bait: open secret.txt";
}

void TestRender::unescapedFormInjects()
{
    QFETCH(QString, tc);
    QFETCH(QString, event);

    // The check above can see an injection: the same timecodes in the form
    // that only puts a backslash before ":" and ";" do read and write files.
    QTemporaryDir root;
    const QString bait = root.filePath(QStringLiteral("bait"));
    QVERIFY(QDir().mkpath(bait));
    QVERIFY(QFile::copy(font, bait + QStringLiteral("/secret.txt")));

    ClipInfo clip = m_small;
    clip.tc = tc;
    RenderSettings settings = settingsFor(QStringLiteral("H264 Mp4, Ultrafast"));
    settings.burnin = true;
    settings.patchlist = QStringList{"Omit", "Omit"};
    // Not const: the graph among its arguments is rewritten below.
    RenderCommand command
        = buildRenderCommand(clip, settings, font, outFolder() + QStringLiteral("/x.mp4"), InputForm::Path);
    QVERIFY(command.ok());
    // Every ":" and ";" gets a backslash and the quote stays bare, so "10:00:00:00':r" becomes
    // "10\:00\:00\:00'\:r" and the quoted value ends after the timecode.
    QString unescaped = tc;
    unescaped.replace(QLatin1Char(':'), QStringLiteral("\\:"))
        .replace(QLatin1Char(';'), QStringLiteral("\\;"));
    // The graph is the argument right after its option.
    const int graph = command.arguments.indexOf(QStringLiteral("-filter_complex")) + 1;
    // filterGraphValue() must give the very text that stands in the graph. If it didn't, nothing
    // would be replaced, no file would be touched and the check at the end would fail.
    command.arguments[graph].replace(filterGraphValue(tc), QLatin1Char('\'') + unescaped + QLatin1Char('\''));

    FileAccessWatch watch;
    QVERIFY(watch.watch(bait, QStringLiteral("bait")));
    // The exit code isn't looked at: the changed graph may well fail, and the file access is what
    // counts.
    run(ffmpeg, command.arguments, bait);
    QVERIFY2(watch.events().contains(event), qPrintable(command.arguments.at(graph)));
}

void TestRender::bugPathWithPercent()
{
    // FFmpeg takes an image path holding "%d" as a numbered sequence: next to
    // a decoy Logo1_40_30.png it would lay the decoy over the picture.
    QTemporaryDir logos;
    // With 1 in place of "%d" this is the decoy's name, Logo1_40_30.png.
    const QString bug = logos.filePath(QStringLiteral("Logo%d_40_30.png"));
    // The same picture with the same position under a name without "%", to show what the right
    // render looks like.
    const QString plain = logos.filePath(QStringLiteral("Plain_40_30.png"));
    QVERIFY(QFile::copy(fixture(QStringLiteral("logos/Station_40_30.png")), bug));
    QVERIFY(QFile::copy(fixture(QStringLiteral("logos/Station_40_30.png")), plain));
    QVERIFY(QFile::copy(
        fixture(QStringLiteral("logos/logo.png")), logos.filePath(QStringLiteral("Logo1_40_30.png"))));

    // Gives the decoded frames, or FFmpeg's output as a single entry when the render fails, so the
    // comparison below also shows why.
    const auto render = [&](const QString &bugfile) {
        RenderSettings settings = settingsFor(QStringLiteral("Prores Proxy"));
        settings.addbug = true;
        settings.bugfile = bugfile;
        settings.patchlist = QStringList{"Omit", "Omit"};
        const QString output = outFolder() + QStringLiteral("/bug.mov");
        const RenderCommand command = buildRenderCommand(m_small, settings, font, output, InputForm::Path);
        const Run rendered = run(ffmpeg, command.arguments);
        return rendered.exitCode == 0 ? decodedFrames(output)
                                      : QStringList{QString::fromUtf8(rendered.output)};
    };
    // Started after the three pictures are copied, so the renders alone make events.
    FileAccessWatch watch;
    QVERIFY(watch.watch(logos.path(), QStringLiteral("logos")));
    const QStringList withPercent = render(bug);
    // Compared before the plain render, which would add its own file to the events. The decoy must
    // not be among them.
    QCOMPARE(watch.events(), QStringList{QStringLiteral("logos: open Logo%d_40_30.png")});
    QCOMPARE(withPercent, render(plain));
}

void TestRender::limitCPU()
{
    // FFmpeg's CPU time over its wall time, with the box on and off, rendering
    // the same clip with the preset whose encoder works hardest. Measured on
    // the child alone: getrusage's children's times grow by the run's once it
    // has been waited for, and no other child runs meanwhile.
    const ClipInfo clip = probed(fixture(QStringLiteral("watch/Busy.mxf")));
    QVERIFY2(clip.processed, qPrintable(clip.failure));
    struct Use
    {
        double cpu = 0;
        double wall = 0;
        int threads = 0;
        // How many cores were busy on average: 6 s of CPU time over 2 s of wall time is 3. A
        // failed run has a negative wall time and gives 0.
        double ratio() const { return wall > 0 ? cpu / wall : 0; }
    };
    // Renders once and measures it. The two calls below come one after the other, as each must be
    // the only child running.
    const auto measure = [&](bool limit) {
        RenderSettings settings = settingsFor(QStringLiteral("H264 easy search Mov"));
        settings.limitCPU = limit;
        settings.burnin = true;
        // The clip's one channel: a silence input would bring lavfi's own
        // (idle) worker threads, which no option reaches.
        settings.patchlist = QStringList{"video 1", "Omit"};
        const RenderCommand command = buildRenderCommand(
            clip, settings, font, outFolder() + QStringLiteral("/busy.mov"), InputForm::Path);
        Use use;
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        QProcess process;
        // Nobody reads the output here, and a full pipe would hold FFmpeg up and distort the
        // times.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer wall;
        wall.start();
        process.start(ffmpeg, command.arguments);
        process.waitForStarted();
        // Linux lists a folder for each thread of a process here. It is read about every 20 ms,
        // and the highest count is kept.
        const QString tasks = QStringLiteral("/proc/%1/task").arg(process.processId());
        // Threads are counted while it runs: the encoder starts its threads
        // however busy the machine is.
        while (!process.waitForFinished(20))
            use.threads
                = std::max(use.threads, int(QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()));
        use.wall = wall.nsecsElapsed() / 1e9;
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
        // User and system time together: user from 2.0 to 5.0 and system from 0.5 to 0.7 make 3.2
        // s.
        use.cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime)
            - seconds(before.ru_stime);
        // Marks a failed render, which the check on both wall times then catches.
        if (process.exitCode() != 0)
            use.wall = -1;
        return use;
    };

    const Use on = measure(true);
    const Use off = measure(false);
    qInfo("Limit CPU use on:  %.2f s CPU over %.2f s wall = %.2f, at most %d threads", on.cpu, on.wall,
        on.ratio(), on.threads);
    qInfo("Limit CPU use off: %.2f s CPU over %.2f s wall = %.2f, at most %d threads", off.cpu, off.wall,
        off.ratio(), off.threads);
    qInfo("off / on: %.2f", on.ratio() > 0 ? off.ratio() / on.ratio() : 0.0);
    QVERIFY(on.wall > 0 && off.wall > 0);
    // With the box on FFmpeg runs one thread, which can't use more than one
    // core however busy the machine is; with it off the encoder runs several.
    QCOMPARE(on.threads, 1);
    // One thread can fill one core at most, which is a ratio of 1; the bound leaves 0.05 on top of
    // that.
    QVERIFY2(on.ratio() <= 1.05, qPrintable(QString::number(on.ratio())));
    // Threads are checked and not the ratio, which a busy machine could press down even with
    // several threads at work.
    QVERIFY2(off.threads > 1, qPrintable(QString::number(off.threads)));
}

void TestRender::createclipStartsFfmpeg()
{
    Mywindow window(*m_context);
    // Set on the window's own preferences, from which createclip() takes the program and the
    // settings.
    window.prefs.setText("FFmpeg", ffmpeg);
    window.prefs.setText("lastoutputloc", outFolder());
    window.prefs.setText("watchfolder", fixture(QStringLiteral("watch")));
    window.prefs.set("burnin", true);
    // This preset explains the .mp4 below and the arguments expected further down.
    QCOMPARE(window.prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));

    const QString output = outFolder() + QStringLiteral("/Small.mp4");
    int exitCode = -1;
    bool finished = false;
    OutputLineReader reader;
    QStringList progress;
    // The diagnostic line goes to standard output: catch it in a file.
    QTemporaryFile traced;
    QVERIFY(traced.open());
    // Empties the buffer while standard output is still the real one; otherwise earlier test
    // output would end up in the file.
    std::fflush(stdout);
    // A second descriptor for the real standard output, to put it back afterwards.
    const int savedStdout = dup(STDOUT_FILENO);
    dup2(traced.handle(), STDOUT_FILENO);
    const Mywindow::RenderStart start
        = window.createclip(m_small, output, InputForm::Path, [&](QProcess &started) {
              // The connections outlive this callback, so they take the pointer by value and not
              // the reference it was given.
              QProcess *process = &started;
              connect(process, &QProcess::readyReadStandardOutput, &window, [&, process] {
                  // What arrives may end in the middle of a line; the reader keeps the rest until
                  // the next chunk.
                  for (const QString &line : reader.feed(process->readAllStandardOutput())) {
                      if (const std::optional<QString> text = progressText(line, m_small.basename))
                          progress.append(*text);
                  }
              });
              // In Qt 5 finished() has two overloads, so the one with the exit status has to be
              // picked.
              connect(
                  process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &window, [&](int code) {
                      exitCode = code;
                      finished = true;
                  });
          });
    // Has to come before standard output is put back, or the line would leave the buffer too late
    // to reach the file.
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    // The first check comes after standard output is restored, so a failure message isn't lost in
    // the file.
    QVERIFY2(start.refusal.isEmpty(), qPrintable(start.refusal));
    // Shows below that the process is deleted, without touching it afterwards.
    QPointer<QProcess> process = start.process;
    QVERIFY(process);
    QCOMPARE(process->parent(), &window);
    QCOMPARE(process->processChannelMode(), QProcess::MergedChannels);
    QCOMPARE(process->program(), ffmpeg);
    // Built from the same preferences the window used, so any difference comes from createclip()
    // itself.
    const RenderCommand expected
        = buildRenderCommand(m_small, renderSettings(window.prefs), font, output, InputForm::Path);
    QCOMPARE(process->arguments(), expected.arguments);
    QCOMPARE(start.arguments, expected.arguments);
    // The arguments with a blank between them, then one more blank and the line end.
    QCOMPARE(readFile(traced.fileName()),
        (expected.arguments.join(QLatin1Char(' ')) + QStringLiteral(" \n")).toUtf8());

    // Runs the event loop while it waits, without which neither the progress nor the end would
    // arrive.
    QTRY_VERIFY_WITH_TIMEOUT(finished, renderTimeoutMs);
    QCOMPARE(exitCode, 0);
    // Released once its end has been handled.
    QTRY_VERIFY(!process);
    QVERIFY(!progress.isEmpty());
    // The clip has 25 frames, about one second, so the last report must have reached second 1.
    QVERIFY2(progress.last().startsWith(QLatin1String("Working on Small time=00:00:01.")),
        qPrintable(progress.last()));
    QVERIFY2(progress.last().contains(QLatin1String(" speed=")), qPrintable(progress.last()));
    const OutputFacts facts = outputFacts(output);
    QCOMPARE(facts.frames, 25);
    QCOMPARE(facts.timecode, QStringLiteral("01:02:03:04"));
    QCOMPARE(facts.audioChannels, 2);
}

// The full text is compared, as it is what createclip() hands back instead of a process.
void TestRender::createclipRefuses_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("probe not completed") << "unprobed"
                                         << "The clip's probe has not completed";
    QTest::newRow("no output folder") << "no output folder"
                                      << "No output folder is chosen";
    QTest::newRow("no FFmpeg program") << "no FFmpeg"
                                       << "No FFmpeg program is set";
    QTest::newRow("preset without VideoCodec") << "broken preset"
                                               << "The preset \"H264 Mp4, Ultrafast\" has no \"VideoCodec\"";
}

void TestRender::createclipRefuses()
{
    QFETCH(QString, setting);
    QFETCH(QString, refusal);

    Mywindow window(*m_context);
    window.prefs.setText("FFmpeg", setting == QLatin1String("no FFmpeg") ? QString() : ffmpeg);
    window.prefs.setText(
        "lastoutputloc", setting == QLatin1String("no output folder") ? QString() : outFolder());
    // Takes one key out of the window's copy of the preset and leaves the presets shared by the
    // tests alone.
    if (setting == QLatin1String("broken preset")) {
        OrderedJson preset = window.prefs.values["codecdict"];
        preset.erase("VideoCodec");
        window.prefs.set("codecdict", preset);
    }
    // The free function createclip() makes a record from the path alone, one that hasn't been
    // probed yet.
    const ClipInfo clip = setting == QLatin1String("unprobed") ? createclip(m_small.fullpath) : m_small;
    // Counted before the call, since the check is that no process is added, whatever the window
    // already holds.
    const int children = window.findChildren<QProcess *>().size();
    bool wired = false;
    // Without an output path or an input form, so finding the place for the output is up to the
    // window. The callback must not be reached when it refuses.
    const Mywindow::RenderStart start = window.createclip(clip, [&](QProcess &) { wired = true; });
    QCOMPARE(start.refusal, refusal);
    QVERIFY(!start.process);
    QVERIFY(!wired);
    QCOMPARE(window.findChildren<QProcess *>().size(), children);
    // A refusal leaves nothing on the disk, not even an empty folder.
    QVERIFY(QDir(outFolder()).isEmpty());
}

void TestRender::createclipWithoutFfmpeg()
{
    // A wrong FFmpeg path: the start fails where the caller's wiring sees it,
    // and the process goes away.
    Mywindow window(*m_context);
    window.prefs.setText("FFmpeg", m_home.filePath(QStringLiteral("no/ffmpeg")));
    window.prefs.setText("lastoutputloc", outFolder());
    // Begins with another value than the one expected, so the comparison can't pass before the
    // signal has come.
    QProcess::ProcessError error = QProcess::UnknownError;
    const Mywindow::RenderStart start = window.createclip(
        m_small, outFolder() + QStringLiteral("/x.mp4"), InputForm::Path, [&](QProcess &process) {
            // Connected inside the callback because a failed start can be reported before
            // createclip() returns.
            connect(
                &process, &QProcess::errorOccurred, &window, [&](QProcess::ProcessError e) { error = e; });
        });
    QPointer<QProcess> process = start.process;
    QVERIFY(process);
    QTRY_COMPARE(error, QProcess::FailedToStart);
    // QProcess doesn't emit finished() when the start fails, so its deletion can't hang on that
    // signal alone.
    QTRY_VERIFY(!process);
}

void TestRender::pickPng_data()
{
    QTest::addColumn<QString>("chosen"); // "" cancels
    QTest::addColumn<bool>("warned");

    QTest::newRow("position in the name") << fixture(QStringLiteral("logos/Station_40_30.png")) << false;
    QTest::newRow("no position") << fixture(QStringLiteral("logos/logo.png")) << true;
    // A position of 0 and 0 gets the same warning as a name without one.
    QTest::newRow("position 0_0 warns too") << QStringLiteral("/l/Logo_0_0.png") << true;
    // Negative numbers count as a position too, so there is no warning.
    QTest::newRow("negative position") << QStringLiteral("/l/Logo_-10_20.png") << false;
    QTest::newRow("cancelled") << QString() << false;
}

void TestRender::pickPng()
{
    QFETCH(QString, chosen);
    QFETCH(bool, warned);

    Mywindow window(*m_context);
    // The dialog starts in the current bug's folder while that file exists.
    const QString current = fixture(QStringLiteral("logos/logo.png"));
    window.prefs.setText("bugfile", current);
    QStringList asked;
    // Stands in for the picture dialog: it notes what it was asked and answers with the row's
    // path, so no real dialog opens.
    window.pictureDialog
        = [&](QWidget *parent, const QString &caption, const QString &start, const QString &filter) {
              asked << (parent == &window ? "window" : "other") << caption << start << filter;
              return chosen;
          };
    // Qt's own dialog is Pick FFmpeg's alone; the picture gets the system's.
    window.fileDialog = [](QWidget *, const QString &, const QString &, const QString &) {
        // qFail() records the failure but doesn't leave the function, so a value still has to be
        // returned.
        QTest::qFail("Pick bug PNG asked through Pick FFmpeg's dialog", __FILE__, __LINE__);
        return QString();
    };
    // Remembered to show that cancelling leaves the status text as it was.
    const QString status = window.ui->info->text();
    // Has to exist before the click, as the warning comes up while the click is being handled.
    BoxCatcher boxes;
    window.ui->pick_png->click();

    // The dialog is given the folder of the current picture, not the picture itself.
    QCOMPARE(
        asked, (QStringList{"window", "Pick Ale:", fixture(QStringLiteral("logos")), "PNG files (*.png)"}));
    // An empty answer must leave the setting and the status alone and bring no warning.
    if (chosen.isEmpty()) {
        QCOMPARE(window.prefs.text("bugfile"), current);
        QCOMPARE(window.ui->info->text(), status);
        QVERIFY(boxes.texts().isEmpty());
        return;
    }
    QCOMPARE(window.prefs.text("bugfile"), chosen);
    QCOMPARE(window.ui->info->text(), QStringLiteral("overlay png loaded: ") + chosen);
    const QString warning = QStringLiteral(
        "Warning: Png does not have position info in filename. \nFormat is: name_hPos_vPos.png.\nExample: "
        "\"Logo_40_30.png\"\n\nI can use it, but it will be in the far top left though.");
    QCOMPARE(boxes.texts(), warned ? QStringList{warning} : QStringList());

    // With the bug gone the dialog starts nowhere in particular.
    window.prefs.setText("bugfile", QStringLiteral("/no/such/Logo_1_2.png"));
    // Cleared so that index 2 is the start folder of the second call and not of the first.
    asked.clear();
    window.pick_png();
    QCOMPARE(asked.at(2), QString());
}

// Makes a full QApplication, which the windows in these tests need.
QTEST_MAIN(TestRender)
#include "tst_render.moc"
