#include "clips/clipinfo.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <numeric>
#include <utility>

#include "clips/clipscan.h"
#include "timecode.h"

namespace {

const QString zeroTimecode = QStringLiteral("00:00:00:00");

// Frame-rate keys in the order they are tried: the first key that occurs
// anywhere in the rounded rate gives the label, so 24.975 reads as "24" and
// 125.0 as "25".
struct RateKey
{
    const char *key;
    const char *label;
};
constexpr std::array<RateKey, 10> rateKeys{{
    {"23", "23.976"},
    {"24", "24"},
    {"25", "25"},
    {"29", "29.97"},
    {"30", "30"},
    {"47", "47.952"},
    {"48", "48"},
    {"50", "50"},
    {"59", "59.94"},
    {"60", "60"},
}};

std::optional<QString> labelForKeyIn(const QString &text)
{
    for (const RateKey &entry : rateKeys) {
        if (text.contains(QLatin1String(entry.key)))
            return QString::fromLatin1(entry.label);
    }
    return std::nullopt;
}

// A whole number written as ASCII digits with an optional sign, nothing around
// it, that fits 64 bits.
std::optional<std::int64_t> wholeNumber(const QString &text)
{
    const int first = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == first)
        return std::nullopt;
    for (int i = first; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    const QByteArray bytes = text.mid(text.startsWith(QLatin1Char('+')) ? 1 : 0).toLatin1();
    std::int64_t value = 0;
    const char *end = bytes.constData() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.constData(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The shortest text that reads back to `value`, a whole number keeping ".0".
QString shortestText(double value)
{
    // Plain digits from 0.0001 up to 1e16, scientific beyond, the way rates are
    // commonly printed: 9000000000.0, not 9e+09.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
        plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (error != std::errc())
        return QString::number(value);
    QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

QString quoted(const char *key)
{
    return QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
}

// A member of an object, or null when `object` is no object or lacks it.
const OrderedJson *member(const OrderedJson &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> textOf(const OrderedJson &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// An integer member in decimal ("index", "width"); JSON reals don't count.
std::optional<QString> integerText(const OrderedJson &value)
{
    if (value.is_number_unsigned())
        return QString::number(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return QString::number(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<int> channelCount(const OrderedJson &value)
{
    if (value.is_number_unsigned()) {
        const auto count = value.get<std::uint64_t>();
        if (count <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(count);
    } else if (value.is_number_integer()) {
        const auto count = value.get<std::int64_t>();
        if (count >= std::numeric_limits<int>::min() && count <= std::numeric_limits<int>::max())
            return static_cast<int>(count);
    }
    return std::nullopt;
}

// FFprobe prints "duration" as decimal text ("62.720000"); other writers give a
// JSON number. Either way it must be finite: a length of inf has no timecode.
std::optional<double> durationOf(const OrderedJson &value)
{
    double seconds = 0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        const char *end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, seconds);
        if (text.empty() || error != std::errc() || stop != end)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// The part of a "key=value" tag after its first "=", up to a second one.
QString tagValue(const QString &tag)
{
    return tag.section(QLatin1Char('='), 1, 1);
}

// The first `count` lines of `bytes` that hold more than white space, trimmed,
// each cut to 1,000 characters. Reads no further than it needs: a run stopped
// for writing without end leaves 16 MiB here, which split whole would make
// millions of strings, and one endless line would make a tool tip nobody can read.
QStringList firstLines(const QByteArray &bytes, int count)
{
    constexpr int maxChars = 1000;
    QStringList lines;
    int start = 0;
    while (start < bytes.size() && lines.size() < count) {
        int end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        // UTF-8 takes at most four bytes a character.
        const QString line
            = QString::fromUtf8(bytes.mid(start, std::min(end - start, 4 * maxChars))).trimmed();
        if (!line.isEmpty())
            lines.append(line.size() > maxChars ? line.left(maxChars) + QStringLiteral("...") : line);
        start = end + 1;
    }
    return lines;
}

// What the active picture depends on, read leniently: a member that is missing
// or of another type reads as empty, and no D-10 picture is found in it.
StoredPicture storedPicture(const OrderedJson &format, const OrderedJson &stream)
{
    const auto text = [](const OrderedJson &object, const char *key) {
        const OrderedJson *value = member(object, key);
        return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
    };
    const auto number = [](const OrderedJson &object, const char *key) {
        const OrderedJson *value = member(object, key);
        return value && value->is_number_integer()
            ? int(std::clamp<std::int64_t>(value->get<std::int64_t>(), 0, 1 << 20))
            : 0;
    };
    StoredPicture stored;
    stored.formatName = text(format, "format_name");
    stored.codecName = text(stream, "codec_name");
    stored.profile = text(stream, "profile");
    stored.width = number(stream, "width");
    stored.height = number(stream, "height");
    stored.displayAspect = text(stream, "display_aspect_ratio");
    stored.sampleAspect = text(stream, "sample_aspect_ratio");
    return stored;
}

// "16:9" as 16 and 9; nothing unless both are positive whole numbers.
std::optional<std::pair<std::int64_t, std::int64_t>> ratio(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<std::int64_t> numerator = wholeNumber(parts.at(0));
    const std::optional<std::int64_t> denominator = wholeNumber(parts.at(1));
    if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0 || *numerator > (1 << 20)
        || *denominator > (1 << 20))
        return std::nullopt;
    return std::make_pair(*numerator, *denominator);
}

// A tag's text, or empty when the tags aren't an object or the tag isn't text.
QString tagText(const OrderedJson &object, const char *key)
{
    const OrderedJson *tags = member(object, "tags");
    const OrderedJson *value = tags ? member(*tags, key) : nullptr;
    return value ? textOf(*value).value_or(QString()).trimmed() : QString();
}

QString umidText(const OrderedJson &object, const char *key)
{
    QString text = tagText(object, key).toUpper();
    if (text.startsWith(QLatin1String("0X")))
        text[1] = QLatin1Char('x');
    return text;
}

// The package links of the answer (PackageLinks); reads only what is there.
PackageLinks packageLinks(const OrderedJson &probe)
{
    PackageLinks links;
    const OrderedJson *format = member(probe, "format");
    if (format)
        links.materialPackageUmid = umidText(*format, "material_package_umid");
    const bool opAtom = format && isOpAtomPattern(tagText(*format, "operational_pattern_ul"));
    const OrderedJson *streams = member(probe, "streams");
    if (!streams || !streams->is_array())
        return links;
    QString firstAudio;
    bool video = false;
    bool audio = false;
    for (const OrderedJson &stream : *streams) {
        const OrderedJson *codecType = member(stream, "codec_type");
        const QString type = codecType ? textOf(*codecType).value_or(QString()) : QString();
        if (type == QLatin1String("video")) {
            if (!video)
                links.filePackageUmid = umidText(stream, "file_package_umid");
            video = true;
        } else if (type == QLatin1String("audio")) {
            if (!audio)
                firstAudio = umidText(stream, "file_package_umid");
            audio = true;
        } else if (type == QLatin1String("data") && tagText(stream, "data_type") == QLatin1String("video")) {
            links.listsPictureTrack = true;
        } else if (type == QLatin1String("data") && tagText(stream, "data_type") == QLatin1String("audio")) {
            const QString umid = umidText(stream, "file_package_umid");
            if (!umid.isEmpty()) {
                links.audioTrackUmids.append(umid);
                links.audioTrackNames.append(tagText(stream, "track_name"));
            }
        }
    }
    if (!video)
        links.filePackageUmid = firstAudio;
    links.audioOnly = opAtom && !video && audio;
    return links;
}

// The analysis proper; analyseprobe() only adds the guard against exceptions.
AnalysisResult analyse(ClipInfo &clip, const OrderedJson &probe)
{
    clip.links = packageLinks(probe);
    clip.tracklist.clear();
    clip.tc = zeroTimecode;
    clip.fps.reset();
    clip.length = 0;
    clip.res = QStringLiteral("unknown");
    clip.fieldorder = QStringLiteral("unknown");
    clip.activePicture.reset();

    if (!probe.is_object())
        return {QStringLiteral("the probe answer is not a JSON object")};
    const OrderedJson *format = member(probe, "format");
    if (!format)
        return {QStringLiteral("the probe answer has no \"format\"")};
    if (!format->is_object())
        return {QStringLiteral("\"format\" is not an object")};
    // Only what a look may use: never a reason to refuse the probe.
    clip.companyName = tagText(*format, "company_name");
    clip.productName = tagText(*format, "product_name");
    clip.colorSpace.clear();
    clip.colorTransfer.clear();
    clip.colorRange.clear();

    const OrderedJson *tags = member(*format, "tags");
    if (tags && !tags->is_object())
        return {QStringLiteral("\"format\" \"tags\" is not an object")};
    if (tags) {
        if (const OrderedJson *timecode = member(*tags, "timecode")) {
            const auto text = textOf(*timecode);
            if (!text)
                return {QStringLiteral("\"format\" tag \"timecode\" is not text")};
            clip.tc = *text;
        }
    }

    // Some recorders carry the start timecode and rate in the common tags:
    // title=<anything>, artist="tc=01:00:00:00", album="fps=29.97-df". The album's
    // rate is matched against the rate keys; without a match the stream's own rate
    // stands, and "-d" anywhere in the album asks for drop-frame counting.
    bool tagConvention = false;
    std::optional<QString> conventionLabel;
    bool conventionDropFrame = false;
    if (tags && member(*tags, "title") && member(*tags, "album") && member(*tags, "artist")) {
        const auto artist = textOf(*member(*tags, "artist"));
        if (!artist)
            return {QStringLiteral("\"format\" tag \"artist\" is not text")};
        if (artist->contains(QLatin1Char('='))) {
            clip.tc = tagValue(*artist);
            const auto album = textOf(*member(*tags, "album"));
            if (!album)
                return {QStringLiteral("\"format\" tag \"album\" is not text")};
            if (album->contains(QLatin1Char('='))) {
                tagConvention = true;
                conventionLabel = labelForKeyIn(tagValue(*album));
                conventionDropFrame = album->toLower().contains(QLatin1String("-d"));
            }
        }
    }

    const OrderedJson *duration = member(*format, "duration");
    if (!duration)
        return {QStringLiteral("\"format\" has no \"duration\"")};
    const auto seconds = durationOf(*duration);
    if (!seconds)
        return {QStringLiteral("\"format\" \"duration\" is not a number")};
    clip.length = *seconds;

    const OrderedJson *streams = member(probe, "streams");
    if (!streams)
        return {QStringLiteral("the probe answer has no \"streams\"")};
    if (!streams->is_array())
        return {QStringLiteral("\"streams\" is not an array")};

    int position = 0;
    for (const OrderedJson &stream : *streams) {
        const QString where = QStringLiteral("stream %1: ").arg(position++);
        const auto missing = [&where](const char *key) {
            return AnalysisResult{where % QStringLiteral("no ") % quoted(key)};
        };
        const auto wrongType = [&where](const char *key) {
            return AnalysisResult{where % quoted(key) % QStringLiteral(" has the wrong type")};
        };
        if (!stream.is_object())
            return {where % QStringLiteral("not an object")};
        const OrderedJson *codecType = member(stream, "codec_type");
        if (!codecType)
            return missing("codec_type");
        const auto type = textOf(*codecType);
        if (!type)
            return wrongType("codec_type");
        if (*type != QLatin1String("video") && *type != QLatin1String("audio"))
            continue;

        const OrderedJson *index = member(stream, "index");
        if (!index)
            return missing("index");
        const auto indexText = integerText(*index);
        if (!indexText)
            return wrongType("index");
        const QString id = QLatin1String("0:") % *indexText;

        if (*type == QLatin1String("audio")) {
            const OrderedJson *channels = member(stream, "channels");
            if (!channels)
                return missing("channels");
            const auto count = channelCount(*channels);
            if (!count)
                return wrongType("channels");
            clip.tracklist.push_back({id, *count});
            continue;
        }

        clip.tracklist.push_back({id, 0});
        // MXF from some cameras carries the timecode on the picture stream only.
        if (*clip.tc == zeroTimecode) {
            const OrderedJson *streamTags = member(stream, "tags");
            if (streamTags && !streamTags->is_object())
                return wrongType("tags");
            if (const OrderedJson *timecode = streamTags ? member(*streamTags, "timecode") : nullptr) {
                const auto text = textOf(*timecode);
                if (!text)
                    return wrongType("timecode");
                clip.tc = *text;
            }
        }
        if (const OrderedJson *fieldOrder = member(stream, "field_order")) {
            const auto text = textOf(*fieldOrder);
            if (!text)
                return wrongType("field_order");
            clip.fieldorder = *text;
        }
        // The colour tags are read leniently: a value of another type is as
        // good as untagged.
        const auto colorTag = [&stream](const char *key) {
            const OrderedJson *value = member(stream, key);
            const QString text = value ? textOf(*value).value_or(QString()).trimmed() : QString();
            return text == QLatin1String("unknown") ? QString() : text;
        };
        clip.colorSpace = colorTag("color_space");
        clip.colorTransfer = colorTag("color_transfer");
        clip.colorRange = colorTag("color_range");
        const OrderedJson *width = member(stream, "width");
        const OrderedJson *height = member(stream, "height");
        if (!width)
            return missing("width");
        if (!height)
            return missing("height");
        const auto widthText = integerText(*width);
        const auto heightText = integerText(*height);
        if (!widthText)
            return wrongType("width");
        if (!heightText)
            return wrongType("height");
        clip.res = *widthText % QLatin1Char('x') % *heightText;
        clip.activePicture = d10ActivePicture(storedPicture(*format, stream));
        if (clip.activePicture)
            clip.res = QString::number(clip.activePicture->width) % QLatin1Char('x')
                % QString::number(clip.activePicture->height);

        const OrderedJson *rFrameRate = member(stream, "r_frame_rate");
        if (!rFrameRate)
            return missing("r_frame_rate");
        const auto rateText = textOf(*rFrameRate);
        if (!rateText)
            return wrongType("r_frame_rate");
        const auto derived = frameRateLabel(*rateText);
        if (!derived)
            return {where % QStringLiteral("\"r_frame_rate\" \"%1\" is not a frame rate").arg(*rateText)};

        QString label;
        if (tagConvention) {
            label = conventionLabel.value_or(*derived);
            if (conventionDropFrame)
                label += QLatin1Char('d');
        } else {
            label = *derived;
            // A ";" before the frames marks drop-frame counting, whatever the rate.
            if (clip.tc->contains(QLatin1Char(';')))
                label += QLatin1Char('d');
        }
        clip.fps = label;

        const auto start = Timecode::fromStartTimecode(label, *clip.tc);
        if (!start || !start->secs())
            return {where
                % QStringLiteral("the start timecode \"%1\" doesn't read at \"%2\"").arg(*clip.tc, label)};
    }
    return {};
}

} // namespace

bool ClipInfo::operator==(const ClipInfo &other) const
{
    return fullpath == other.fullpath && basename == other.basename && status == other.status
        && tc == other.tc && fps == other.fps && length == other.length && tracklist == other.tracklist
        && res == other.res && fieldorder == other.fieldorder && processed == other.processed
        && failure == other.failure && renderReached == other.renderReached
        && activePicture == other.activePicture && audioPatch == other.audioPatch
        && silenceNote == other.silenceNote && deliverableNote == other.deliverableNote
        && farmNote == other.farmNote && links == other.links && setAudio == other.setAudio
        && colorSpace == other.colorSpace && colorTransfer == other.colorTransfer
        && colorRange == other.colorRange && companyName == other.companyName
        && productName == other.productName;
}

std::optional<ActivePicture> d10ActivePicture(const StoredPicture &stored)
{
    // FFprobe names the demuxer "mxf"; D-10 is 4:2:2 Profile MPEG-2, 720
    // samples wide, with its VBI band stored above the active lines.
    if (!stored.formatName.split(QLatin1Char(',')).contains(QLatin1String("mxf"))
        || stored.codecName != QLatin1String("mpeg2video") || stored.profile != QLatin1String("4:2:2")
        || stored.width != 720)
        return std::nullopt;
    ActivePicture active;
    active.storedWidth = stored.width;
    active.storedHeight = stored.height;
    active.width = 720;
    if (stored.height == 608) {
        active.height = 576;
        active.top = 32;
    } else if (stored.height == 512) {
        active.height = 486;
        active.top = 26;
    } else {
        return std::nullopt;
    }

    // The display aspect FFprobe reads is the stored frame's, which the MXF's
    // aspect ratio gives for the active picture ("16:9"); the sample aspect it
    // reads (608:405) would show the cropped picture at 1.877.
    std::optional<std::pair<std::int64_t, std::int64_t>> display = ratio(stored.displayAspect);
    if (!display) {
        if (const auto sample = ratio(stored.sampleAspect))
            display = std::make_pair(sample->first * stored.width, sample->second * stored.height);
    }
    if (display) {
        const std::int64_t numerator = display->first * active.height;
        const std::int64_t denominator = display->second * active.width;
        const std::int64_t divisor = std::gcd(numerator, denominator);
        active.sampleAspect = QString::number(numerator / divisor) % QLatin1Char('/')
            % QString::number(denominator / divisor);
    }
    return active;
}

bool isOpAtomPattern(const QString &operationalPatternUl)
{
    QString hex = operationalPatternUl.trimmed().toLower();
    hex.remove(QLatin1Char('.'));
    return hex.size() == 32 && hex.startsWith(QLatin1String("060e2b340401010"))
        && hex.mid(16, 8) == QLatin1String("0d010201") && hex.mid(24, 2) == QLatin1String("10");
}

int sourceAudioChannels(const ClipInfo &clip)
{
    int channels = 0;
    for (const TrackEntry &track : clip.tracklist)
        channels += track.channels;
    for (const SetAudioFile &file : clip.setAudio)
        channels += file.channels;
    return channels;
}

ClipInfo createclip(const QString &fullpath)
{
    ClipInfo clip;
    clip.fullpath = fullpath;
    clip.basename = fileBaseName(fullpath);
    return clip;
}

std::optional<QString> frameRateLabel(const QString &rFrameRate)
{
    const QStringList parts = rFrameRate.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto numerator = wholeNumber(parts.at(0));
    const auto denominator = wholeNumber(parts.at(1));
    if (!numerator || !denominator || *denominator == 0)
        return std::nullopt;
    const double rate = static_cast<double>(*numerator) / static_cast<double>(*denominator);

    // printf rounds on the exact binary value, halves to even; reading the three
    // decimals back and printing the shortest form gives 29.97, not 29.970.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.3f", rate);
    const QString text = shortestText(std::strtod(buffer, nullptr));
    return labelForKeyIn(text).value_or(text);
}

AnalysisResult analyseprobe(ClipInfo &clip, const OrderedJson &probe)
{
    try {
        return analyse(clip, probe);
    } catch (const std::exception &e) {
        // Every member is type-checked before use; this only catches what slips by
        // (running out of memory), so a signal handler never sees an exception.
        return {QStringLiteral("the probe answer can't be read: %1").arg(QString::fromUtf8(e.what()))};
    }
}

ReadResult readProbeAnswer(const QByteArray &standardOutput)
{
    if (standardOutput.trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("FFprobe printed nothing")};
    ParsedJson parsed = parseJsonDocument(standardOutput);
    switch (parsed.fault) {
    case JsonFault::None:
        break;
    case JsonFault::NotJson:
        return {std::nullopt, QStringLiteral("FFprobe's answer is not one JSON document")};
    case JsonFault::TooDeep:
        return {std::nullopt, QStringLiteral("FFprobe's answer is nested too deep")};
    case JsonFault::OutOfMemory:
        return {std::nullopt, QStringLiteral("FFprobe's answer can't be read: %1").arg(parsed.detail)};
    }
    if (!parsed.value->is_object())
        return {std::nullopt, QStringLiteral("FFprobe's answer is not a JSON object")};
    return {std::move(parsed.value), {}};
}

QStringList applyProbeOutcome(ClipInfo &clip, const ProbeOutcome &outcome)
{
    QStringList lines;
    // FFprobe says why it failed on standard error: "x.mxf: Invalid data found
    // when processing input". Keep a few lines; a broken file can't flood the log.
    for (const QString &line : firstLines(outcome.standardError, 10))
        lines.append(QStringLiteral("FFprobe on %1: %2").arg(clip.fullpath, line));

    QString reason;
    clip.processed = false;
    if (!outcome.started) {
        reason = outcome.startError.isEmpty()
            ? QStringLiteral("FFprobe could not be started")
            : QStringLiteral("FFprobe could not be started: %1").arg(outcome.startError);
    } else if (!outcome.stopReason.isEmpty()) {
        reason = outcome.stopReason;
    } else {
        const ReadResult answer = readProbeAnswer(outcome.standardOutput);
        if (!answer.value) {
            reason = answer.error;
        } else {
            const AnalysisResult result = analyseprobe(clip, *answer.value);
            if (!result.ok()) {
                reason = result.failure;
            } else {
                clip.processed = true;
                if (!clip.fps)
                    reason = clip.links.waitsForPicture() ? opAtomAudioReason
                                                          : QStringLiteral("no video stream");
            }
        }
        const QString complaint = firstLines(outcome.standardError, 1).value(0);
        if (!reason.isEmpty() && !complaint.isEmpty())
            reason += QStringLiteral(" (FFprobe: %1)").arg(complaint);
    }

    if (reason.isEmpty()) {
        clip.failure.clear();
        if (clip.status == ClipStatus::Failed)
            clip.status = ClipStatus::Todo;
        return lines;
    }
    clip.failure = reason;
    // A clip whose output already exists stays done; everything else must never
    // reach the render queue.
    if (clip.status != ClipStatus::Done)
        clip.status = ClipStatus::Failed;
    // An OP-Atom audio file is read well: whether it fails is its set's business.
    if (reason != opAtomAudioReason)
        lines.append(QStringLiteral("probe failed for %1: %2").arg(clip.fullpath, reason));
    return lines;
}
