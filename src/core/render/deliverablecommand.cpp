#include "render/deliverablecommand.h"

#include <QDir>

#include "render/audiopatch.h"
#include "render/renderparts.h"

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString label(const QString &name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

// "1920x1080" as its width and height; nothing unless both are positive.
std::optional<std::pair<int, int>> pictureSize(const QString &res)
{
    const QStringList parts = res.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    bool widthRead = false;
    bool heightRead = false;
    const int width = parts.at(0).toInt(&widthRead);
    const int height = parts.at(1).toInt(&heightRead);
    if (!widthRead || !heightRead || width <= 0 || height <= 0)
        return std::nullopt;
    return std::make_pair(width, height);
}

bool isInterlaced(const ClipInfo &clip)
{
    return topFieldFirst(clip.fieldorder).has_value();
}

bool deinterlaces(const ClipInfo &clip, const DeliverableOutput &output)
{
    // As the single output: only a picture not known to be progressive.
    return output.deinterlace && clip.fieldorder != QLatin1String("progressive");
}

// The output's own size, or 0 x 0 where it keeps the clip's (also when it
// names the clip's own size, so that it shares the clip's chain).
std::pair<int, int> ownSize(const ClipInfo &clip, const DeliverableOutput &output)
{
    if (output.scaleWidth <= 0 || output.scaleHeight <= 0)
        return {0, 0};
    const std::optional<std::pair<int, int>> source = pictureSize(clip.res);
    if (source && source->first == output.scaleWidth && source->second == output.scaleHeight)
        return {0, 0};
    return {output.scaleWidth, output.scaleHeight};
}

// Whether `to` is `from` made larger or smaller by one whole factor in both
// directions (1920x1080 to 960x540 or 3840x2160, not to 1280x720).
bool wholeFactor(std::pair<int, int> from, std::pair<int, int> to)
{
    const auto divides = [](std::pair<int, int> large, std::pair<int, int> small) {
        return large.first % small.first == 0 && large.second % small.second == 0
            && large.first / small.first == large.second / small.second;
    };
    return divides(from, to) || divides(to, from);
}

// What deliverables sharing a chain have in common.
struct PicturePrefix
{
    bool deinterlace = false;
    QString sourceCube{}; // a look graded before the scale
    int width = 0;
    int height = 0;

    bool operator==(const PicturePrefix &other) const
    {
        return deinterlace == other.deinterlace && sourceCube == other.sourceCube && width == other.width
            && height == other.height;
    }
};

// The cube an output grades through after its prefix (empty: none, or
// graded before the scale).
QString scaledCube(const DeliverableOutput &output)
{
    return output.look.grades() && !output.look.atSource ? output.lookCube : QString();
}

QString sourceCube(const DeliverableOutput &output)
{
    return output.look.grades() && output.look.atSource ? output.lookCube : QString();
}

// The matrix the clip's YUV is made RGB with, and back: the probe's, else
// BT.709 for HD and larger, BT.601 for SD.
QString lookMatrix(const ClipInfo &clip)
{
    const QString &space = clip.colorSpace;
    if (space == QLatin1String("bt709"))
        return QStringLiteral("bt709");
    if (space == QLatin1String("smpte170m") || space == QLatin1String("bt470bg"))
        return QStringLiteral("bt601");
    if (space == QLatin1String("bt2020nc") || space == QLatin1String("bt2020c"))
        return QStringLiteral("bt2020");
    if (space == QLatin1String("fcc") || space == QLatin1String("smpte240m"))
        return space;
    const std::optional<std::pair<int, int>> size = pictureSize(clip.res);
    return size && size->second > 576 ? QStringLiteral("bt709") : QStringLiteral("bt601");
}

// The look written out, never left to FFmpeg's negotiation (which converts
// back with BT.601 whatever came in, and gives an 8-bit source 8-bit RGB):
// the clip's matrix and range to 16-bit RGB, the cube, back with the same.
// A picture scaled to `width` x `height` on its way in has it done by the
// same scale (one pass instead of two).
QStringList lookElements(
    const ClipInfo &clip, const QString &cube, bool fields, int width = 0, int height = 0)
{
    const QString matrix = lookMatrix(clip);
    const QString range
        = clip.colorRange == QLatin1String("pc") ? QStringLiteral("pc") : QStringLiteral("tv");
    const QString interl = fields ? QStringLiteral(":interl=1") : QString();
    const QString size = width > 0 ? QStringLiteral("%1:%2:").arg(width).arg(height) : QString();
    return {QStringLiteral("scale=%1in_color_matrix=%2:in_range=%3").arg(size, matrix, range) + interl,
        QStringLiteral("format=gbrp16le"),
        QStringLiteral("lut3d=file=") + filterGraphValue(cube) + QStringLiteral(":interp=tetrahedral"),
        QStringLiteral("scale=out_color_matrix=%1:out_range=%2").arg(matrix, range) + interl};
}

// A chain of the graph not yet written: where it starts (a label, or two for
// an overlay) and its elements so far.
struct Chain
{
    QString from{};
    QStringList elements{};
};

// The single output today's settings describe: a Plain output at the source's
// size with the patched audio.
bool isSingleOutput(const ClipInfo &clip, const std::vector<DeliverableOutput> &outputs)
{
    if (outputs.size() != 1)
        return false;
    const DeliverableOutput &output = outputs.front();
    return output.kind == DeliverableKind::Plain && output.audio == AudioChoice::Patch
        && ownSize(clip, output) == std::make_pair(0, 0) && !output.look.grades();
}

RenderCommand singleOutputCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const DeliverableOutput &output, InputForm input,
    const std::vector<InputForm> &setAudioInputs)
{
    RenderSettings single = settings;
    single.deinterlace = output.deinterlace;
    single.burnin = output.burnin;
    single.addbug = output.bug;
    single.preset = output.presetName;
    OrderedJson videoCodec = OrderedJson::array();
    for (const QString &argument : output.preset.videoCodec)
        videoCodec.push_back(argument.toStdString());
    OrderedJson audioCodec = OrderedJson::array();
    for (const QString &argument : output.preset.audioCodec)
        audioCodec.push_back(argument.toStdString());
    single.codecdict = OrderedJson::object();
    single.codecdict["VideoCodec"] = videoCodec;
    single.codecdict["AudioCodec"] = audioCodec;
    single.codecdict["Format"] = OrderedJson::array({output.preset.extension.toStdString()});
    if (!output.preset.interlaced.isEmpty()) {
        OrderedJson interlaced = OrderedJson::array();
        for (const QString &argument : output.preset.interlaced)
            interlaced.push_back(argument.toStdString());
        single.codecdict["Interlaced"] = interlaced;
    }
    return buildRenderCommand(clip, single, fontPath, output.outputPath, input, setAudioInputs);
}

QString outputName(const DeliverableOutput &output)
{
    return output.id.isEmpty() ? QStringLiteral("The output")
                               : QStringLiteral("The deliverable ") + quoted(output.id);
}

} // namespace

RenderCommand buildDeliverablesCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const std::vector<DeliverableOutput> &outputs, InputForm input,
    const std::vector<InputForm> &setAudioInputs)
{
    if (const QString refusal = RenderParts::clipRefusal(clip); !refusal.isEmpty())
        return {{}, refusal};
    if (outputs.empty())
        return {{}, QStringLiteral("No deliverable to render")};
    const QString current = QDir::currentPath();
    QStringList paths;
    for (const DeliverableOutput &output : outputs) {
        if (output.outputPath.isEmpty())
            return {{}, outputName(output) + QStringLiteral(" has no output path")};
        const QString path = QDir::cleanPath(absoluteForFfmpeg(output.outputPath, current));
        if (paths.contains(path))
            return {{}, QStringLiteral("Two deliverables would write ") + quoted(path)};
        paths.append(path);
        // Never a render without its look.
        if (output.look.grades() && output.lookCube.isEmpty())
            return {{},
                outputName(output) + QStringLiteral(" has the look ") + quoted(lookName(output.look))
                    + QStringLiteral(" and no cube baked for it")};
        if (output.look.kind == LookKind::Camera)
            return {
                {}, outputName(output) + QStringLiteral(" has the look \"camera\" not chosen for the clip")};
    }
    if (isSingleOutput(clip, outputs))
        return singleOutputCommand(clip, settings, fontPath, outputs.front(), input, setAudioInputs);

    const std::pair<int, int> source = *pictureSize(clip.res);
    std::optional<QString> rate;
    for (const DeliverableOutput &output : outputs) {
        if (output.burnin && !rate) {
            rate = timecodeRate(*clip.fps);
            if (!rate) {
                return {{},
                    QStringLiteral("The clip's frame-rate label ") + quoted(*clip.fps)
                        + QStringLiteral(" names no rate to count the burnt-in timecode at")};
            }
        }
        const std::pair<int, int> size = ownSize(clip, output);
        if (output.kind == DeliverableKind::Editorial && size.first > 0 && !wholeFactor(source, size)) {
            return {{},
                outputName(output) + QStringLiteral(" is editorial and scales the clip's ") + clip.res
                    + QStringLiteral(" to ") + QString::number(size.first) + QLatin1Char('x')
                    + QString::number(size.second) + QStringLiteral(", not by a whole factor")};
        }
    }

    const QString video = RenderParts::videoStream(clip);
    const QString videoLabel = label(video);
    bool anyBug = false;
    for (const DeliverableOutput &output : outputs)
        anyBug = anyBug || output.bug;
    const QString bugLabel = QStringLiteral("[1:0]");

    // Inputs as the single output numbers them: the bug (when any output lays
    // it), the set's audio files, the silence.
    std::vector<TrackEntry> tracks = clip.tracklist;
    const int firstSetInput = anyBug ? 2 : 1;
    QStringList setAudioStreams;
    for (size_t i = 0; i < clip.setAudio.size(); ++i) {
        const QString stream = QString::number(firstSetInput + int(i)) + QStringLiteral(":a:0");
        tracks.push_back({stream, clip.setAudio[i].channels});
        setAudioStreams.append(stream);
    }
    const QString silenceLabel = QLatin1Char('[') + QString::number(firstSetInput + int(clip.setAudio.size()))
        + QStringLiteral(":a]");

    QStringList graph;

    // The patched audio, once, split for every output that carries it.
    std::vector<size_t> patchedOutputs;
    const bool anyPatched = patchedCount(settings.patchlist) > 0;
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (outputs[k].audio == AudioChoice::Patch && anyPatched)
            patchedOutputs.push_back(k);
    }
    std::vector<QString> audioLabels(outputs.size());
    RenderParts::PatchedAudio patched;
    if (!patchedOutputs.empty()) {
        patched = RenderParts::patchedAudio(clip, tracks, settings.patchlist, silenceLabel, video, input);
        QString audio = patched.graph;
        if (patchedOutputs.size() == 1) {
            audioLabels[patchedOutputs.front()] = patched.output;
        } else {
            audio += QLatin1Char(';') + patched.output + QStringLiteral("asplit=")
                + QString::number(patchedOutputs.size());
            for (size_t k : patchedOutputs) {
                audioLabels[k] = label(QStringLiteral("audio") + QString::number(k));
                audio += audioLabels[k];
            }
        }
        graph.append(audio);
    }

    // The picture: the active picture first, then one chain per prefix, then
    // each output's own elements.
    Chain base{videoLabel, {}};
    // From the pipe, the picture starts at zero as its index would have it
    // (a long-GOP picture without one comes a frame late).
    if (const QString start = RenderParts::pictureStart(input); !start.isEmpty())
        base.elements.append(start.chopped(1));
    if (const std::optional<ActivePicture> &active = clip.activePicture) {
        base.elements.append(
            QStringLiteral("crop=%1:%2:0:%3").arg(active->width).arg(active->height).arg(active->top));
        if (!active->sampleAspect.isEmpty())
            base.elements.append(QStringLiteral("setsar=") + active->sampleAspect);
    }
    std::vector<PicturePrefix> prefixes;
    std::vector<size_t> prefixOf(outputs.size());
    for (size_t k = 0; k < outputs.size(); ++k) {
        const std::pair<int, int> size = ownSize(clip, outputs[k]);
        const PicturePrefix prefix{
            deinterlaces(clip, outputs[k]), sourceCube(outputs[k]), size.first, size.second};
        size_t p = 0;
        while (p < prefixes.size() && !(prefixes[p] == prefix))
            ++p;
        if (p == prefixes.size())
            prefixes.push_back(prefix);
        prefixOf[k] = p;
    }
    // A chain split into `count` labelled copies, written out.
    const auto split = [&graph](Chain chain, const QString &filter, const QStringList &labels) {
        chain.elements.append(filter + QLatin1Char('=') + QString::number(labels.size()));
        graph.append(chain.from + chain.elements.join(QLatin1Char(',')) + labels.join(QString()));
    };
    std::vector<Chain> prefixChains;
    if (prefixes.size() == 1) {
        prefixChains.push_back(base);
    } else {
        QStringList labels;
        for (size_t p = 0; p < prefixes.size(); ++p) {
            labels.append(label(QStringLiteral("picture") + QString::number(p)));
            prefixChains.push_back({labels.last(), {}});
        }
        split(base, QStringLiteral("split"), labels);
    }
    std::vector<Chain> outputChains(outputs.size());
    for (size_t p = 0; p < prefixes.size(); ++p) {
        Chain &chain = prefixChains[p];
        // A picture that stays interlaced is scaled field by field, so the
        // fields stay apart.
        const bool fields = !prefixes[p].deinterlace && isInterlaced(clip);
        if (prefixes[p].deinterlace)
            chain.elements.append(QStringLiteral("yadif"));
        if (!prefixes[p].sourceCube.isEmpty())
            chain.elements.append(lookElements(clip, prefixes[p].sourceCube, fields));
        // The outputs of the prefix by the look they grade through after it:
        // those without split off before any look.
        std::vector<QString> looks;
        std::vector<std::vector<size_t>> sharingLook;
        for (size_t k = 0; k < outputs.size(); ++k) {
            if (prefixOf[k] != p)
                continue;
            const QString cube = scaledCube(outputs[k]);
            size_t g = 0;
            while (g < looks.size() && looks[g] != cube)
                ++g;
            if (g == looks.size()) {
                looks.push_back(cube);
                sharingLook.emplace_back();
            }
            sharingLook[g].push_back(k);
        }
        // The scale is the look's first conversion when every output of the
        // prefix grades through the one look; else it comes before they split.
        const bool scaledByLook = looks.size() == 1 && !looks.front().isEmpty();
        if (prefixes[p].width > 0 && !scaledByLook) {
            chain.elements.append(QStringLiteral("scale=%1:%2").arg(prefixes[p].width).arg(prefixes[p].height)
                + (fields ? QStringLiteral(":interl=1") : QString()));
        }
        std::vector<Chain> lookChains;
        QString labelStem = QStringLiteral("picture") + QString::number(p);
        if (looks.size() == 1) {
            lookChains.push_back(chain);
        } else {
            QStringList labels;
            for (size_t g = 0; g < looks.size(); ++g) {
                labels.append(label(
                    QStringLiteral("look") + QString::number(p) + QLatin1Char('_') + QString::number(g)));
                lookChains.push_back({labels.last(), {}});
            }
            split(chain, QStringLiteral("split"), labels);
        }
        for (size_t g = 0; g < looks.size(); ++g) {
            Chain &graded = lookChains[g];
            if (!looks[g].isEmpty())
                graded.elements.append(scaledByLook
                        ? lookElements(clip, looks[g], fields, prefixes[p].width, prefixes[p].height)
                        : lookElements(clip, looks[g], fields));
            const std::vector<size_t> &sharing = sharingLook[g];
            if (sharing.size() == 1) {
                outputChains[sharing.front()] = graded;
                continue;
            }
            const QString stem
                = looks.size() == 1 ? labelStem : labelStem + QLatin1Char('_') + QString::number(g);
            QStringList labels;
            for (size_t k : sharing) {
                labels.append(label(stem + QLatin1Char('_') + QString::number(labels.size())));
                outputChains[k] = {labels.last(), {}};
            }
            split(graded, QStringLiteral("split"), labels);
        }
    }

    QStringList videoMaps;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const DeliverableOutput &output = outputs[k];
        Chain chain = outputChains[k];
        const int height = prefixes[prefixOf[k]].height > 0 ? prefixes[prefixOf[k]].height : source.second;
        const QString out = label(QStringLiteral("video") + QString::number(k));
        if (output.bug) {
            // The overlay's second input needs a label of its own, so the
            // chain before it ends at one.
            QString from = chain.from;
            if (!chain.elements.isEmpty()) {
                from = label(QStringLiteral("unbugged") + QString::number(k));
                graph.append(chain.from + chain.elements.join(QLatin1Char(',')) + from);
            }
            chain = {from + bugLabel, {QStringLiteral("overlay=") + getoverlaypos(settings.bugfile)}};
        }
        if (output.burnin)
            chain.elements.append(RenderParts::burnIn(clip, settings.fontsize, fontPath, *rate, height));
        if (chain.elements.isEmpty()) {
            // Nothing to do to the picture: the copy of a split, or the
            // clip's own stream when it is the only output.
            videoMaps.append(chain.from == videoLabel ? video : chain.from);
        } else {
            graph.append(chain.from + chain.elements.join(QLatin1Char(',')) + out);
            videoMaps.append(out);
        }
    }

    QStringList args = RenderParts::inputs(
        clip, input, setAudioInputs, settings.limitCPU, anyBug ? settings.bugfile : QString(), current);
    if (patched.needsSilence)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << RenderParts::silenceInput();
    if (!graph.isEmpty()) {
        args << QStringLiteral("-filter_complex") << graph.join(QLatin1Char(';'));
        if (settings.limitCPU)
            args << QStringLiteral("-filter_complex_threads") << QStringLiteral("1");
    }

    for (size_t k = 0; k < outputs.size(); ++k) {
        const DeliverableOutput &output = outputs[k];
        args << QStringLiteral("-map") << videoMaps[k];
        QStringList audioMaps;
        if (output.audio == AudioChoice::Patch) {
            if (!audioLabels[k].isEmpty())
                audioMaps.append(audioLabels[k]);
        } else {
            // Every audio stream as it is, in the clip's order, then the
            // set's audio files.
            for (const TrackEntry &track : clip.tracklist) {
                if (track.channels > 0)
                    audioMaps.append(track.id);
            }
            audioMaps.append(setAudioStreams);
        }
        if (audioMaps.isEmpty()) {
            args << QStringLiteral("-an");
        } else {
            for (const QString &map : qAsConst(audioMaps))
                args << QStringLiteral("-map") << map;
            args << output.preset.audioCodec;
        }
        args << QStringLiteral("-timecode") << *clip.tc;
        args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("reel_name=") + clip.basename;
        args << output.preset.videoCodec;
        if (!deinterlaces(clip, output)) {
            const int height
                = prefixes[prefixOf[k]].height > 0 ? prefixes[prefixOf[k]].height : source.second;
            args << fieldEncoding(output.preset, clip.fieldorder, height);
        }
        if (settings.limitCPU)
            args << QStringLiteral("-threads") << QStringLiteral("1");
        args << absoluteForFfmpeg(output.outputPath, current);
    }
    args << QStringLiteral("-y");

    for (const QString &arg : qAsConst(args)) {
        if (arg.contains(QChar(0)))
            return {{},
                QStringLiteral(
                    "An argument for FFmpeg would hold a NUL character, which no program can receive")};
    }
    return {args, {}};
}

DeliverableRenders deliverableRenders(const std::vector<DeliverableOutput> &outputs, bool limitCPU)
{
    DeliverableRenders renders;
    renders.oneAfterAnother = limitCPU;
    std::vector<size_t> shared;
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (!limitCPU && !outputs[k].isolate)
            shared.push_back(k);
    }
    if (!shared.empty())
        renders.renders.push_back(shared);
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (limitCPU || outputs[k].isolate)
            renders.renders.push_back({k});
    }
    return renders;
}

std::vector<DeliverableOutput> renderOutputs(
    const std::vector<DeliverableOutput> &outputs, const std::vector<std::size_t> &render)
{
    std::vector<DeliverableOutput> chosen;
    for (size_t k : render) {
        if (k < outputs.size())
            chosen.push_back(outputs[k]);
    }
    return chosen;
}

RenderCommand buildDeliverableRerunCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const DeliverableOutput &output)
{
    return buildDeliverablesCommand(clip, settings, fontPath, {output}, InputForm::Path,
        std::vector<InputForm>(clip.setAudio.size(), InputForm::Path));
}

QString deliverableFieldOrder(const ClipInfo &clip, const DeliverableOutput &output)
{
    if (deinterlaces(clip, output))
        return {};
    const std::optional<std::pair<int, int>> source = pictureSize(clip.res);
    if (!source)
        return {};
    const std::pair<int, int> size = ownSize(clip, output);
    const int height = size.second > 0 ? size.second : source->second;
    if (fieldEncoding(output.preset, clip.fieldorder, height).isEmpty())
        return {};
    return clip.fieldorder;
}
