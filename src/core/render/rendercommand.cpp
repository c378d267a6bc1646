#include "render/rendercommand.h"

#include <charconv>
#include <cmath>
#include <numeric>
#include <string_view>

#include <QDir>

#include "paths.h"
#include "platform.h"
#include "render/audiopatch.h"
#include "render/renderparts.h"
#include "settings/prefs.h"
#include "timecode.h"

namespace {

// The silence input: one mono channel at 48 kHz for every patched channel the
// clip doesn't have.
const QString silenceSource = QStringLiteral("anullsrc=channel_layout=mono:sample_rate=48000");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A preset key's value as texts, or nothing when it isn't an array of strings.
std::optional<QStringList> textList(const OrderedJson &value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList texts;
    for (const OrderedJson &element : value) {
        if (!element.is_string())
            return std::nullopt;
        texts.append(QString::fromStdString(element.get<std::string>()));
    }
    return texts;
}

// Components of `path` with "." and ".." resolved and empty ones dropped; on
// Windows both separators count and the comparison ignores case.
QStringList pathComponents(const QString &path)
{
    QString text = path;
    if (Platform::isWindows())
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = QDir::cleanPath(text).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (Platform::isWindows()) {
        for (QString &part : parts)
            part = part.toLower();
    }
    return parts;
}

// The folders between `folder` and the file at `path`, as written in `path`;
// nothing when `path` doesn't lie below `folder`.
std::optional<QStringList> subfoldersBelow(const QString &folder, const QString &path)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QStringList base = pathComponents(folder);
    QStringList below = pathComponents(path);
    // A path and a folder must both be absolute or both relative to compare.
    const auto rooted = [](const QString &text) {
        return text.startsWith(QLatin1Char('/'))
            || (Platform::isWindows() && text.startsWith(QLatin1Char('\\')));
    };
    if (rooted(folder) != rooted(path) || below.size() <= base.size())
        return std::nullopt;
    for (int i = 0; i < base.size(); ++i) {
        if (below.at(i) != base.at(i))
            return std::nullopt;
    }
    // Written as in `path`, not lower-cased: the output keeps the card's names.
    QString text = path;
    if (Platform::isWindows())
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList original = QDir::cleanPath(text).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    original.removeLast(); // the file name
    return original.mid(base.size());
}

bool isAbsoluteOnSystem(const QString &path)
{
    if (Platform::isWindows()) {
        // "C:\x", "C:/x", "\\server\share", and a path from the drive's root.
        const bool drive = path.size() >= 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')
            && (path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\'));
        return drive || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'));
    }
    return path.startsWith(QLatin1Char('/'));
}

// Whole numbers with an optional sign and blanks around them, as a bug's name
// writes them (" 40 ", "-10", "+7").
std::optional<long long> wholeNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    int digitsFrom = 0;
    if (trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('-')))
        digitsFrom = 1;
    if (trimmed.size() == digitsFrom)
        return std::nullopt;
    for (int i = digitsFrom; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < QLatin1Char('0') || trimmed.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const long long value = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A label's rate as an exact fraction of whole numbers: "12.5" is 125/10.
// Nothing unless it is plain decimal digits with at most one point.
std::optional<std::pair<long long, long long>> decimalFraction(const QString &text)
{
    const int point = text.indexOf(QLatin1Char('.'));
    const QString digits = point < 0 ? text : text.left(point) + text.mid(point + 1);
    const int decimals = point < 0 ? 0 : text.size() - point - 1;
    if (digits.isEmpty() || decimals > 9 || digits.size() > 18)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    long long denominator = 1;
    for (int i = 0; i < decimals; ++i)
        denominator *= 10;
    return std::make_pair(digits.toLongLong(), denominator);
}

// The first track list entry without channels: the clip's video stream.
const TrackEntry *videoTrack(const ClipInfo &clip)
{
    for (const TrackEntry &track : clip.tracklist) {
        if (track.channels == 0)
            return &track;
    }
    return nullptr;
}

// The picture height in `res` ("1920x1080" gives 1080), or nothing.
std::optional<int> pictureHeight(const QString &res)
{
    const int x = res.indexOf(QLatin1Char('x'));
    if (x < 0)
        return std::nullopt;
    bool ok = false;
    const int height = res.mid(x + 1).toInt(&ok);
    if (!ok || height <= 0)
        return std::nullopt;
    return height;
}

bool deinterlaces(const ClipInfo &clip, const RenderSettings &settings)
{
    return settings.deinterlace && clip.fieldorder != QLatin1String("progressive");
}

// The encoder the preset's video arguments name: the value of the last "-c:v",
// "-codec:v" or "-vcodec" (FFmpeg takes the last of an option).
QString videoEncoder(const QStringList &videoCodec)
{
    static const QStringList names{QStringLiteral("-c:v"), QStringLiteral("-codec:v"),
        QStringLiteral("-vcodec"), QStringLiteral("-c:v:0"), QStringLiteral("-codec:v:0")};
    QString encoder;
    for (int i = 0; i + 1 < videoCodec.size(); ++i) {
        if (names.contains(videoCodec.at(i)))
            encoder = videoCodec.at(i + 1);
    }
    return encoder;
}

// The value the last `option` (or `option` with a stream specifier,
// "-flags:v") takes in `arguments`, or nothing when none is there.
std::optional<QString> lastValueOf(const QStringList &arguments, const QString &option)
{
    std::optional<QString> value;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == option || argument.startsWith(option + QLatin1Char(':')))
            value = arguments.at(i + 1);
    }
    return value;
}

QString clipRefusal(const ClipInfo &clip)
{
    if (!clip.processed)
        return QStringLiteral("The clip's probe has not completed");
    if (!videoTrack(clip))
        return QStringLiteral("The clip has no video stream");
    if (!clip.tc)
        return QStringLiteral("The clip has no start timecode");
    if (!clip.fps || *clip.fps == QLatin1String("unknown") || clip.fps->isEmpty())
        return QStringLiteral("The clip has no frame-rate label");
    if (!pictureHeight(clip.res))
        return QStringLiteral("The clip has no picture height");
    return {};
}

// The audio graph's part for each patched channel, and whether one needs the
// silence input. The source channel N lies in the first stream whose channels
// reach N, counting across the audio streams in order; c is its place there.
struct AudioGraph
{
    QString graph{};
    bool needsSilence = false;
};

// The silence input never ends by itself, and FFmpeg 5.1 doesn't end an output
// with it: "-shortest" is ignored once the graph also carries the picture
// (1 s of picture gave 15 h of silence in two minutes). So the silence is cut
// to the picture's length inside the graph, which works for a clip still coming
// in through a pipe, whose length no one knows yet: concat pads a segment's
// audio with silence up to the end of its picture before it moves on to the
// next segment. The first segment is the picture with no audio at all, the
// second is empty; what comes out is silence exactly as long as the picture,
// labelled `labels` (one per missing channel).
//
// concat takes a picture segment's end as its last frame's time extended by
// the mean frame length, which it knows only from two frames on: a clip of one
// frame got no silence at all. For such a clip every frame is doubled half a
// frame later (in a time base fine enough to hold the half), which puts the
// estimate exactly at the picture's end whatever the number of frames.
QString silenceAsLongAsPicture(const QString &silenceInput, const QString &video, const QStringList &labels,
    bool singleFrame, const QString &pictureStart)
{
    const QString picture = singleFrame
        ? QStringLiteral("[picture]settb=AVTB,split[picture_frames][picture_halves];"
                         "[picture_halves]setpts=PTS+0.5/(FR*TB)[picture_halves_later];"
                         "[picture_frames][picture_halves_later]interleave[picture_doubled];")
        : QString();
    QString graph = silenceInput + QStringLiteral("atrim=end_sample=0[silence_head];") + silenceInput
        + QStringLiteral("atrim=end_sample=0[silence_tail];[") + video + QLatin1Char(']') + pictureStart
        + QStringLiteral("split[picture][picture_tail];") + picture
        + QStringLiteral("[picture_tail]trim=end_frame=0[picture_none];")
        + (singleFrame ? QStringLiteral("[picture_doubled]") : QStringLiteral("[picture]"))
        + QStringLiteral("[silence_head][picture_none][silence_tail]concat=n=2:v=1:a=1"
                         "[picture_end][silence];[picture_end]nullsink;");
    if (labels.size() == 1)
        return graph.replace(QStringLiteral("[silence]"), labels.first());
    graph += QStringLiteral("[silence]asplit=") + QString::number(labels.size()) + labels.join(QString())
        + QLatin1Char(';');
    return graph;
}

// The filter (with its "," to join the next) that starts the picture at
// zero when FFmpeg reads it from the pipe; nothing for a path.
QString pictureStartFilter(InputForm input)
{
    return input == InputForm::Pipe ? QStringLiteral("setpts=PTS-STARTPTS,") : QString();
}

// Whether the probe found the clip no longer than one frame (or found no
// length at all).
bool atMostOneFrame(const ClipInfo &clip)
{
    const std::optional<Timecode> length = Timecode::fromSeconds(*clip.fps, clip.length);
    return !length || length->frame_number() < 2;
}

// `tracks`: the clip's own and its set's audio files' (buildRenderCommand()).
AudioGraph audioGraph(const ClipInfo &clip, const std::vector<TrackEntry> &tracks,
    const QStringList &patchlist, int patched, const QString &silenceInput, const QString &video,
    const QString &pictureStart)
{
    // Each part is one channel of its own: front left (0x1) for the two that
    // amerge joins into stereo, mono (0x4) when it is the only one. FFmpeg's
    // AAC encoder refuses a lone front-left channel ("Unsupported channel
    // layout "1 channels (FL)""), and a remix to mono ("-ac 1") would lower
    // it by 3 dB.
    const QString layout = patched == 1 ? QStringLiteral("0x4") : QStringLiteral("0x1");
    AudioGraph audio;
    QString parts;
    QStringList silenceLabels;
    for (int k = 0; k < patched; ++k) {
        const int channel = *patchChannel(patchlist.at(k));
        const QString output = QStringLiteral("-0:channel_layout=") + layout + QStringLiteral("[a")
            + QString::number(k) + QStringLiteral("];");
        int passed = 0;
        const TrackEntry *holder = nullptr;
        for (const TrackEntry &track : tracks) {
            if (passed + track.channels >= channel) {
                holder = &track;
                break;
            }
            passed += track.channels;
        }
        if (holder) {
            parts += QLatin1Char('[') + holder->id + QStringLiteral("]channelmap=")
                + QString::number(channel - 1 - passed) + output;
        } else {
            // The clip lacks this channel: one silence input serves every such part.
            audio.needsSilence = true;
            silenceLabels.append(QStringLiteral("[silence") + QString::number(k) + QLatin1Char(']'));
            parts += silenceLabels.last() + QStringLiteral("channelmap=0") + output;
        }
    }
    if (audio.needsSilence)
        audio.graph
            = silenceAsLongAsPicture(silenceInput, video, silenceLabels, atMostOneFrame(clip), pictureStart);
    audio.graph += parts;
    for (int k = 0; k < patched; ++k)
        audio.graph += QStringLiteral("[a") + QString::number(k) + QLatin1Char(']');
    audio.graph += QStringLiteral("amerge=inputs=") + QString::number(patched) + QStringLiteral("[out]");
    return audio;
}

QString burnInElement(const ClipInfo &clip, const RenderSettings &settings, const QString &fontPath,
    const QString &rate, int height)
{
    // "x=(w-tw) - (w * 0.02)": the text's right edge 2 % of the width in from
    // the right; "y=h-(2*lh)": its top two line heights above the bottom.
    return QStringLiteral("drawtext=timecode=") + filterGraphValue(*clip.tc) + QStringLiteral(":fontfile=")
        + filterGraphValue(fontPath) + QStringLiteral(":r=") + rate
        + QStringLiteral(":x=(w-tw) - (w * 0.02): y=h-(2*lh):fontsize=")
        + fontSizeText(height, settings.fontsize) + QStringLiteral(":fontcolor=white");
}

// What FFmpeg reads, in input order: the clip (by its path, followed, or from
// the pipe), the logo `bugfile` (none when empty), the OP-Atom set's audio
// files (followed beside a piped picture while they grow).
QStringList inputArguments(const ClipInfo &clip, InputForm input,
    const std::vector<InputForm> &setAudioInputs, bool limitCPU, const QString &bugfile,
    const QString &current)
{
    QStringList args;
    args << QStringLiteral("-threads") << (limitCPU ? QStringLiteral("1") : QStringLiteral("0"));
    if (input == InputForm::Follow)
        args << QStringLiteral("-rw_timeout") << QStringLiteral("5000000") << QStringLiteral("-follow")
             << QStringLiteral("1");
    args << QStringLiteral("-vsync") << QStringLiteral("vfr");
    args << QStringLiteral("-i")
         << (input == InputForm::Pipe ? QStringLiteral("pipe:0") : absoluteForFfmpeg(clip.fullpath, current));
    if (!bugfile.isEmpty()) {
        // FFmpeg reads an image path holding "%" as a numbered sequence:
        // "-i Logo%d_40_30.png" opened Logo1_40_30.png. Forcing the image reader
        // (png_pipe would refuse the option) with no pattern reads the named file.
        if (bugfile.contains(QLatin1Char('%')))
            args << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("-pattern_type")
                 << QStringLiteral("none");
        args << QStringLiteral("-i") << absoluteForFfmpeg(bugfile, current);
    }
    for (size_t i = 0; i < clip.setAudio.size(); ++i) {
        if (i < setAudioInputs.size() && setAudioInputs[i] == InputForm::Follow)
            args << QStringLiteral("-rw_timeout") << QStringLiteral("5000000") << QStringLiteral("-follow")
                 << QStringLiteral("1");
        args << QStringLiteral("-i") << absoluteForFfmpeg(clip.setAudio[i].path, current);
    }
    return args;
}

} // namespace

RenderSettings renderSettings(const Prefs &prefs)
{
    RenderSettings settings;
    settings.limitCPU = prefs.flag("limitCPU");
    settings.addbug = prefs.flag("addbug");
    settings.bugfile = prefs.text("bugfile");
    settings.deinterlace = prefs.flag("deinterlace");
    settings.burnin = prefs.flag("burnin");
    const auto fontsize = prefs.values.find("fontsize");
    if (fontsize != prefs.values.end() && fontsize->is_number())
        settings.fontsize = fontsize->get<double>();
    settings.patchlist = prefs.texts("patchlist");
    settings.retainSub = prefs.flag("retainSub");
    settings.watchfolder = prefs.text("watchfolder");
    settings.lastoutputloc = prefs.text("lastoutputloc");
    settings.preset = prefs.text("preset");
    const auto codecdict = prefs.values.find("codecdict");
    if (codecdict != prefs.values.end())
        settings.codecdict = *codecdict;
    return settings;
}

PresetReading readRenderPreset(const QString &name, const OrderedJson &codecdict)
{
    const QString preset = QStringLiteral("The preset ") + quoted(name);
    if (!codecdict.is_object())
        return {std::nullopt, preset + QStringLiteral(" is not loaded (no JSON object)")};

    // The texts under `key`, or why there are none.
    QString refusal;
    const auto texts = [&](const char *key) -> QStringList {
        const QString keyName = quoted(QString::fromLatin1(key));
        const auto found = codecdict.find(key);
        if (found == codecdict.end()) {
            refusal = preset + QStringLiteral(" has no ") + keyName;
            return {};
        }
        const std::optional<QStringList> list = textList(*found);
        if (!list) {
            refusal = preset + QStringLiteral(" has ") + keyName
                + QStringLiteral(" of the wrong type (not a list of texts)");
            return {};
        }
        if (list->isEmpty() && std::string_view(key) == "Format")
            refusal = preset + QStringLiteral(" has ") + keyName + QStringLiteral(" without an extension");
        return *list;
    };

    RenderPreset read;
    read.videoCodec = texts("VideoCodec");
    if (refusal.isEmpty())
        read.audioCodec = texts("AudioCodec");
    QStringList format;
    if (refusal.isEmpty())
        format = texts("Format");
    if (!refusal.isEmpty())
        return {std::nullopt, refusal};
    read.extension = format.first().trimmed();
    // Optional: a preset without it codes fields as interlacedEncoding() says.
    if (codecdict.contains("Interlaced")) {
        read.interlaced = texts("Interlaced");
        if (!refusal.isEmpty())
            return {std::nullopt, refusal};
    }
    return {read, {}};
}

OutputLocation outputLocationFor(const ClipInfo &clip, const RenderSettings &settings)
{
    if (settings.lastoutputloc.isEmpty())
        return {{}, {}, QStringLiteral("No output folder is chosen")};
    const PresetReading preset = readRenderPreset(settings.preset, settings.codecdict);
    if (!preset.preset)
        return {{}, {}, preset.refusal};

    QString folder = settings.lastoutputloc;
    if (settings.retainSub) {
        if (const std::optional<QStringList> subfolders
            = subfoldersBelow(settings.watchfolder, clip.fullpath)) {
            for (const QString &subfolder : *subfolders)
                folder = joinPath(folder, subfolder);
        }
    }
    return {folder, joinPath(folder, clip.basename + preset.preset->extension), {}};
}

std::optional<QStringList> clipSubfolders(const QString &watchFolder, const QString &clipPath)
{
    return subfoldersBelow(watchFolder, clipPath);
}

RenderCommand buildRenderCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const QString &outputPath, InputForm input,
    const std::vector<InputForm> &setAudioInputs)
{
    if (const QString refusal = clipRefusal(clip); !refusal.isEmpty())
        return {{}, refusal};
    const PresetReading preset = readRenderPreset(settings.preset, settings.codecdict);
    if (!preset.preset)
        return {{}, preset.refusal};
    std::optional<QString> rate;
    if (settings.burnin) {
        rate = timecodeRate(*clip.fps);
        if (!rate) {
            return {{},
                QStringLiteral("The clip's frame-rate label ") + quoted(*clip.fps)
                    + QStringLiteral(" names no rate to count the burnt-in timecode at")};
        }
    }

    const QString current = QDir::currentPath();
    const QString video = videoTrack(clip)->id;
    const int height = *pictureHeight(clip.res);
    const int patched = patchedCount(settings.patchlist);
    // The bug is input 1 when there is one; a set's audio files follow, each
    // one more track of the clip, its audio stream picked by type (its index
    // differs from file to file); the silence input comes last.
    std::vector<TrackEntry> tracks = clip.tracklist;
    const int firstSetInput = settings.addbug ? 2 : 1;
    for (size_t i = 0; i < clip.setAudio.size(); ++i)
        tracks.push_back(
            {QString::number(firstSetInput + int(i)) + QStringLiteral(":a:0"), clip.setAudio[i].channels});
    const QString silenceLabel = QLatin1Char('[') + QString::number(firstSetInput + int(clip.setAudio.size()))
        + QStringLiteral(":a]");

    // A long-GOP picture read from the pipe comes without its index: FFmpeg
    // gives its first frame the time of the second (the reorder delay), one
    // frame after the sound and the timecode. Every use of the picture starts
    // it at zero, as its index would have.
    const QString pictureStart = pictureStartFilter(input);
    QStringList videoChain;
    if (!pictureStart.isEmpty())
        videoChain.append(pictureStart.chopped(1));
    // First of all, so that every later element works on the picture alone.
    // The crop's even offset keeps the fields in their order.
    if (const std::optional<ActivePicture> &active = clip.activePicture) {
        videoChain.append(
            QStringLiteral("crop=%1:%2:0:%3").arg(active->width).arg(active->height).arg(active->top));
        if (!active->sampleAspect.isEmpty())
            videoChain.append(QStringLiteral("setsar=") + active->sampleAspect);
    }
    if (deinterlaces(clip, settings))
        videoChain.append(QStringLiteral("yadif"));
    if (settings.addbug)
        videoChain.append(QStringLiteral("overlay=") + getoverlaypos(settings.bugfile));
    if (settings.burnin)
        videoChain.append(burnInElement(clip, settings, fontPath, *rate, height));
    // The start alone needs no graph: the picture mapped as it is takes it as its filter.
    const bool startOnly = !pictureStart.isEmpty() && videoChain.size() == 1;
    const QString chain = videoChain.isEmpty() || startOnly
        ? QString()
        : QLatin1Char('[') + video + QLatin1Char(']') + videoChain.join(QLatin1Char(','));

    QStringList args = inputArguments(clip, input, setAudioInputs, settings.limitCPU,
        settings.addbug ? settings.bugfile : QString(), current);

    AudioGraph audio;
    if (patched > 0)
        audio = audioGraph(clip, tracks, settings.patchlist, patched, silenceLabel, video, pictureStart);
    if (audio.needsSilence)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << silenceSource;

    args << QStringLiteral("-map") << video;
    if (settings.addbug)
        args << QStringLiteral("-map") << QStringLiteral("1:0");
    const bool hasGraph = patched > 0 || !chain.isEmpty();
    if (patched == 0) {
        if (!chain.isEmpty())
            args << QStringLiteral("-filter_complex") << chain;
        args << QStringLiteral("-an");
    } else {
        args << QStringLiteral("-filter_complex")
             << (chain.isEmpty() ? audio.graph : audio.graph + QLatin1Char(';') + chain);
        args << QStringLiteral("-map") << QStringLiteral("[out]") << preset.preset->audioCodec;
    }
    if (startOnly)
        args << QStringLiteral("-filter:v") << pictureStart.chopped(1);
    args << QStringLiteral("-timecode") << *clip.tc;
    args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("reel_name=") + clip.basename;
    args << preset.preset->videoCodec;
    if (!deinterlaces(clip, settings))
        args << fieldEncoding(*preset.preset, clip.fieldorder, height);
    if (settings.limitCPU) {
        // "-threads 1" before the input limits decoding only (libx264 still
        // ran three threads); as output options these hold the encoder and
        // the filter graph to one thread too.
        args << QStringLiteral("-threads") << QStringLiteral("1");
        if (hasGraph)
            args << QStringLiteral("-filter_complex_threads") << QStringLiteral("1");
    }
    args << absoluteForFfmpeg(outputPath, current) << QStringLiteral("-y");

    for (const QString &arg : qAsConst(args)) {
        if (arg.contains(QChar(0)))
            return {{},
                QStringLiteral(
                    "An argument for FFmpeg would hold a NUL character, which no program can receive")};
    }
    return {args, {}};
}

QString filterGraphValue(const QString &value)
{
    // Level 1 trims white space at both ends of a value unless escaped.
    const auto isBlank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r');
    };
    int first = 0;
    while (first < value.size() && isBlank(value.at(first)))
        ++first;
    int last = value.size() - 1;
    while (last >= first && isBlank(value.at(last)))
        --last;

    QString escaped = QStringLiteral("'");
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'') || c == QLatin1Char(':') || c == QLatin1Char(';')
            || i < first || i > last)
            escaped += QLatin1Char('\\');
        // Level 2 takes nothing inside '…' as special, not even a quote: close
        // the quotes, write the quote escaped, open them again.
        if (c == QLatin1Char('\''))
            escaped += QStringLiteral("'\\''");
        else
            escaped += c;
    }
    escaped += QLatin1Char('\'');
    return escaped;
}

std::optional<QString> timecodeRate(const QString &label)
{
    QString rate = label;
    rate.remove(QLatin1Char('d'), Qt::CaseInsensitive);
    if (rate == QLatin1String("23.976"))
        return QStringLiteral("24000/1001");
    if (rate.contains(QLatin1String("29")))
        return QStringLiteral("30000/1001");
    if (rate.contains(QLatin1String("59")))
        return QStringLiteral("60000/1001");

    const std::optional<std::pair<long long, long long>> fraction = decimalFraction(rate);
    if (!fraction || fraction->first <= 0)
        return std::nullopt;
    const auto [numerator, denominator] = *fraction;
    if (numerator % denominator == 0)
        return QString::number(numerator / denominator);

    // Labels carry three decimals at most, so a rate within half a thousandth
    // of N·1000/1001 is that rate ("47.952" is 48000/1001 = 47.95204…).
    const double value = double(numerator) / double(denominator);
    const double whole = std::round(value * 1.001);
    if (value < 1e6 && whole >= 1 && std::fabs(whole * 1000.0 / 1001.0 - value) < 0.0005)
        return QString::number(static_cast<long long>(whole) * 1000) + QStringLiteral("/1001");

    const long long divisor = std::gcd(numerator, denominator);
    return QString::number(numerator / divisor) + QLatin1Char('/') + QString::number(denominator / divisor);
}

QString fontSizeText(int height, double fontsize)
{
    // The product first: 1080 * 7 / 100 is 75.6, 1080 * (7 / 100) 75.60000000000001.
    const double size = height * fontsize / 100.0;
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, size, std::chars_format::fixed);
    if (error != std::errc())
        return QString::number(size);
    QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    if (std::isfinite(size) && !text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

QString getoverlaypos(const QString &path)
{
    const QStringList parts = fileBaseName(path).split(QLatin1Char('_'));
    if (parts.size() != 3)
        return QStringLiteral("0:0");
    const std::optional<long long> x = wholeNumber(parts.at(1));
    const std::optional<long long> y = wholeNumber(parts.at(2));
    if (!x || !y)
        return QStringLiteral("0:0");
    return QString::number(*x) + QLatin1Char(':') + QString::number(*y);
}

QString absoluteForFfmpeg(const QString &path, const QString &currentFolder)
{
    if (isAbsoluteOnSystem(path))
        return path;
    return joinPath(currentFolder, path);
}

std::optional<bool> topFieldFirst(const QString &fieldOrder)
{
    // FFmpeg's field orders name the field coded first, then the one shown
    // first: "tb" is coded top first and shown bottom first.
    if (fieldOrder == QLatin1String("tt") || fieldOrder == QLatin1String("bt"))
        return true;
    if (fieldOrder == QLatin1String("bb") || fieldOrder == QLatin1String("tb"))
        return false;
    return std::nullopt;
}

QStringList interlacedEncoding(const QStringList &videoCodec, const QString &fieldOrder, int height)
{
    const std::optional<bool> top = topFieldFirst(fieldOrder);
    if (!top || height <= 0)
        return {};
    const QString encoder = videoEncoder(videoCodec);
    // FFmpeg keeps the last value of an option: the preset's own flags and
    // x264 options are carried into ours rather than dropped.
    const auto joined = [&videoCodec](const QString &option, const QString &ours, const QString &separator) {
        const std::optional<QString> preset = lastValueOf(videoCodec, option);
        return preset && !preset->isEmpty() ? *preset + separator + ours : ours;
    };
    // Given interlaced frames without these, FFmpeg 5.1's ProRes encoders code
    // them as progressive and the MOV reads "tb" for a top-first source, and
    // x264's MP4 and MOV read "progressive". "-top" sets the frames' field
    // order; x264 codes its stream top first whatever the frames say unless
    // told otherwise (its MP4 read "tt" for a bottom-first source).
    const QString flags = joined(QStringLiteral("-flags"), QStringLiteral("+ildct+ilme"), QString());
    const QStringList interlaced{QStringLiteral("-flags"), flags, QStringLiteral("-top"),
        *top ? QStringLiteral("1") : QStringLiteral("0")};
    if (encoder == QLatin1String("prores_ks"))
        return interlaced;
    // FFmpeg 5.1's other ProRes encoder crashes (SIGSEGV) coding fields half a
    // macroblock row over a whole one: 720, 560 or 240 lines, not 1080, 576,
    // 486 or 480.
    if (encoder == QLatin1String("prores") || encoder == QLatin1String("prores_aw"))
        return height % 32 == 16 ? QStringList() : interlaced;
    // x264 refuses to code 4:2:0 fields of an odd number of lines ("height not
    // divisible by 4 (720x486)").
    if (encoder == QLatin1String("libx264") && height % 4 == 0) {
        if (*top)
            return interlaced;
        return interlaced
            + QStringList{QStringLiteral("-x264opts"),
                joined(QStringLiteral("-x264opts"), QStringLiteral("bff=1"), QStringLiteral(":"))};
    }
    return {};
}

QStringList fieldEncoding(const RenderPreset &preset, const QString &fieldOrder, int height)
{
    if (preset.interlaced.isEmpty())
        return interlacedEncoding(preset.videoCodec, fieldOrder, height);
    const std::optional<bool> top = topFieldFirst(fieldOrder);
    if (!top || height <= 0)
        return {};
    return preset.interlaced
        + QStringList{QStringLiteral("-top"), *top ? QStringLiteral("1") : QStringLiteral("0")};
}

QString encodedFieldOrder(const ClipInfo &clip, const RenderSettings &settings)
{
    if (deinterlaces(clip, settings))
        return {};
    const PresetReading preset = readRenderPreset(settings.preset, settings.codecdict);
    const std::optional<int> height = pictureHeight(clip.res);
    if (!preset.preset || !height || fieldEncoding(*preset.preset, clip.fieldorder, *height).isEmpty())
        return {};
    return clip.fieldorder;
}

// The parts above, for the builder of a render of several outputs
// (render/renderparts.h), which must make each of them exactly as the single
// output's builder does.
namespace RenderParts {

QString clipRefusal(const ClipInfo &clip)
{
    return ::clipRefusal(clip);
}

QString videoStream(const ClipInfo &clip)
{
    const TrackEntry *track = videoTrack(clip);
    return track ? track->id : QString();
}

std::optional<int> pictureHeight(const QString &res)
{
    return ::pictureHeight(res);
}

QString silenceInput()
{
    return silenceSource;
}

QStringList inputs(const ClipInfo &clip, InputForm input, const std::vector<InputForm> &setAudioInputs,
    bool limitCPU, const QString &bugfile, const QString &current)
{
    return inputArguments(clip, input, setAudioInputs, limitCPU, bugfile, current);
}

QString pictureStart(InputForm input)
{
    return pictureStartFilter(input);
}

PatchedAudio patchedAudio(const ClipInfo &clip, const std::vector<TrackEntry> &tracks,
    const QStringList &patchlist, const QString &silenceLabel, const QString &video, InputForm input)
{
    const int patched = patchedCount(patchlist);
    if (patched == 0)
        return {};
    const AudioGraph audio
        = audioGraph(clip, tracks, patchlist, patched, silenceLabel, video, pictureStartFilter(input));
    return {audio.graph, QStringLiteral("[out]"), audio.needsSilence};
}

QString burnIn(
    const ClipInfo &clip, double fontsize, const QString &fontPath, const QString &rate, int height)
{
    RenderSettings settings;
    settings.fontsize = fontsize;
    return burnInElement(clip, settings, fontPath, rate, height);
}

} // namespace RenderParts
