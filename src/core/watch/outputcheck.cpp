/*
 * Compares FFprobe's parsed answer about a finished output with what the render was to produce,
 * and words each difference as a sentence for the user. checkRenderedOutput() picks the first
 * video stream, then hands the streams and one shared list of mismatches from check to check, so a
 * failed check doesn't keep the later ones from reporting. The small lookup helpers turn a missing
 * or wrongly typed field into an empty result, which each check then settles in its own way. The
 * checks keep no state between calls.
 */
#include "watch/outputcheck.h"

#include <cmath>
#include <optional>

#include "render/rendercommand.h"

namespace {

// Points into the caller's JSON, so the result lives only as long as that object. Anything that
// isn't an object gives null as a missing key does, which lets lookups be chained without a type
// check first.
const OrderedJson *member(const OrderedJson &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> textMember(const OrderedJson &object, const char *key)
{
    const OrderedJson *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// FFprobe prints counts and durations as decimal text ("50", "2.000000").
std::optional<double> numberMember(const OrderedJson &object, const char *key)
{
    const OrderedJson *value = member(object, key);
    if (!value)
        return std::nullopt;
    // A plain JSON number is taken as well as text, since the channel count is read through here
    // too.
    if (value->is_number()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value->is_string())
        return std::nullopt;
    bool ok = false;
    const double number = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
    // Qt also parses "nan" and "inf" as numbers. A NaN length would pass the tolerance test,
    // because every comparison with it is false, so only finite values get out.
    return ok && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

std::optional<QString> tagOf(const OrderedJson &stream, const char *key)
{
    const OrderedJson *tags = member(stream, "tags");
    return tags ? textMember(*tags, key) : std::nullopt;
}

QString codecType(const OrderedJson &stream)
{
    // A stream without a type gets the empty string, which matches none of the types compared
    // with.
    return textMember(stream, "codec_type").value_or(QString());
}

// The frames per second a label names. The NTSC labels are printed rounded
// ("29.97"), but their frames last 1001/30000 s: over an hour the rounded rate
// would be off by more than a frame.
std::optional<double> framesPerSecond(const QString &label)
{
    // The drop-frame mark says nothing about the rate: "29.97d" and "29.97" both give 29.97.
    QString digits = label;
    digits.remove(QLatin1Char('d')).remove(QLatin1Char('D'));
    bool ok = false;
    const double rate = digits.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(rate) || rate <= 0)
        return std::nullopt;
    // For 29.97 the base is 30, and 30000/1001 = 29.97003 lies within 0.01, so that exact rate is
    // returned. For 25 the candidate 24.975 is 0.025 away and 25 stays. The second condition keeps
    // whole rates up to 10, whose NTSC neighbour is closer than 0.01: 5 would otherwise become
    // 4.995.
    const double ntscBase = std::round(rate * 1.001);
    if (ntscBase > 0 && std::abs(rate - ntscBase * 1000.0 / 1001.0) < 0.01
        && std::abs(rate - ntscBase) > 0.01)
        return ntscBase * 1000.0 / 1001.0;
    return rate;
}

void checkVideoLength(const OutputExpectation &expected, const OrderedJson &video, QStringList &mismatches)
{
    const std::optional<double> rate = framesPerSecond(expected.fps);
    if (!rate) {
        mismatches.append(QStringLiteral("the output's length can't be checked at the frame rate \"%1\"")
                              .arg(expected.fps));
        return;
    }
    std::optional<double> length;
    // The frame count wins whenever it can be read, even when it is 0: 50 frames at 25 give 2 s.
    // The duration is read only without a count.
    if (const std::optional<double> frames = numberMember(video, "nb_frames"))
        length = *frames / *rate;
    else
        length = numberMember(video, "duration");
    if (!length) {
        mismatches.append(QStringLiteral("the output's video length can't be read"));
        return;
    }
    // Half a millisecond on top of the frame absorbs the rounding in FFprobe's
    // six-decimal durations.
    const double tolerance = 1.0 / *rate + 0.0005;
    // Too long fails as too short does. At 25 fps the tolerance is 0.0405 s: for a 2 s source 49
    // frames (1.96 s) pass and 48 (1.92 s) don't.
    if (std::abs(*length - expected.length) > tolerance) {
        mismatches.append(QStringLiteral("the output holds %1 s of video of the source's %2 s")
                              .arg(secondsText(*length), secondsText(expected.length)));
    }
}

void checkTimecode(const OutputExpectation &expected, const OrderedJson &probeAnswer,
    const OrderedJson &streams, const OrderedJson &video, QStringList &mismatches)
{
    std::optional<QString> timecode = tagOf(video, "timecode");
    if (!timecode) {
        // A data stream without the tag doesn't end the search; the first one that has it does.
        for (const OrderedJson &stream : streams) {
            if (codecType(stream) == QLatin1String("data")) {
                timecode = tagOf(stream, "timecode");
                if (timecode)
                    break;
            }
        }
    }
    // MXF carries it in the format's tags alone, MOV and MP4 on the streams.
    if (!timecode) {
        if (const OrderedJson *format = member(probeAnswer, "format"))
            timecode = tagOf(*format, "timecode");
    }
    // The timecodes are compared as text, so "01:00:00;00" doesn't match "01:00:00:00".
    if (!timecode)
        mismatches.append(
            QStringLiteral("the output carries no start timecode (expected %1)").arg(expected.tc));
    else if (*timecode != expected.tc)
        mismatches.append(QStringLiteral("the output starts at %1, not at %2").arg(*timecode, expected.tc));
}

void checkChannels(const OutputExpectation &expected, const OrderedJson &streams, QStringList &mismatches)
{
    int channels = 0;
    for (const OrderedJson &stream : streams) {
        if (codecType(stream) != QLatin1String("audio"))
            continue;
        const std::optional<double> count = numberMember(stream, "channels");
        // A count that can't be read adds nothing, and the upper bound keeps the conversion to int
        // in range. Two stereo streams and four mono ones both sum to 4 here; checkAudioStreams()
        // tells them apart.
        if (count && *count > 0 && *count < 1024)
            channels += int(*count);
    }
    if (channels != expected.channels) {
        mismatches.append(
            QStringLiteral("the output has %1 audio channels, not %2").arg(channels).arg(expected.channels));
    }
}

void checkReelName(const OutputExpectation &expected, const OrderedJson &streams, QStringList &mismatches)
{
    // One matching stream is enough, whatever the others carry. Without a match the last name seen
    // is the one reported.
    std::optional<QString> found;
    for (const OrderedJson &stream : streams) {
        const std::optional<QString> reel = tagOf(stream, "reel_name");
        if (!reel)
            continue;
        if (*reel == expected.reelName)
            return;
        found = reel;
    }
    if (found)
        mismatches.append(
            QStringLiteral("the output's reel name is %1, not %2").arg(*found, expected.reelName));
    else
        mismatches.append(
            QStringLiteral("the output carries no reel name (expected %1)").arg(expected.reelName));
}

void checkFieldOrder(const OutputExpectation &expected, const OrderedJson &video, QStringList &mismatches)
{
    const QString found = textMember(video, "field_order").value_or(QStringLiteral("unknown"));
    const std::optional<bool> top = topFieldFirst(found);
    // When topFieldFirst() can't tell the order of the output, that is a mismatch too, not a check
    // skipped.
    if (!top || *top != topFieldFirst(expected.fieldOrder)) {
        mismatches.append(QStringLiteral("the output's field order is %1, the source's %2")
                              .arg(found, expected.fieldOrder));
    }
}

// The channels of each audio stream as "1+1+1+1".
QString streamsText(const std::vector<int> &channels)
{
    QStringList counts;
    for (const int count : channels)
        counts.append(QString::number(count));
    return counts.isEmpty() ? QStringLiteral("none") : counts.join(QLatin1Char('+'));
}

void checkAudioStreams(const OutputExpectation &expected, const OrderedJson &streams, QStringList &mismatches)
{
    // Needs `audioStreams` to be set, which the caller tests. An unreadable count keeps its place
    // as 0, so the streams after it still line up with the source's.
    std::vector<int> found;
    for (const OrderedJson &stream : streams) {
        if (codecType(stream) != QLatin1String("audio"))
            continue;
        const std::optional<double> count = numberMember(stream, "channels");
        found.push_back(count && *count > 0 && *count < 1024 ? int(*count) : 0);
    }
    if (found != *expected.audioStreams)
        mismatches.append(QStringLiteral("the output's audio streams carry %1 channels, the source's %2")
                              .arg(streamsText(found), streamsText(*expected.audioStreams)));
}

} // namespace

QString secondsText(double seconds)
{
    // Two decimals are printed and at most one zero is cut: 10 gives "10.00", then "10.0", while
    // 3.72 stays as it is.
    QString text = QString::number(std::round(seconds * 100.0) / 100.0, 'f', 2);
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

bool extensionCarriesReelName(const QString &extension)
{
    // The dot belongs to the extension: "mov" alone doesn't match.
    return extension.compare(QLatin1String(".mov"), Qt::CaseInsensitive) == 0;
}

OutputCheck checkRenderedOutput(const OutputExpectation &expected, const OrderedJson &probeAnswer)
{
    OutputCheck check;
    try {
        const OrderedJson *streams = member(probeAnswer, "streams");
        const OrderedJson *video = nullptr;
        if (streams && streams->is_array()) {
            for (const OrderedJson &stream : *streams) {
                if (codecType(stream) == QLatin1String("video")) {
                    video = &stream;
                    break;
                }
            }
        }
        if (!video) {
            check.mismatches.append(QStringLiteral("the output holds no video stream"));
            return check;
        }
        // From here `streams` can't be null: a video stream was found only by walking that array.
        checkVideoLength(expected, *video, check.mismatches);
        checkTimecode(expected, probeAnswer, *streams, *video, check.mismatches);
        checkChannels(expected, *streams, check.mismatches);
        if (expected.reelNameRequired)
            checkReelName(expected, *streams, check.mismatches);
        if (!expected.fieldOrder.isEmpty())
            checkFieldOrder(expected, *video, check.mismatches);
        if (expected.audioStreams)
            checkAudioStreams(expected, *streams, check.mismatches);
    } catch (const std::exception &error) {
        // An exception becomes one more mismatch beside those already collected, so an answer that
        // can't be read never counts as passed.
        check.mismatches.append(QStringLiteral("FFprobe's answer about the output can't be read: %1")
                                    .arg(QString::fromUtf8(error.what())));
    }
    return check;
}
