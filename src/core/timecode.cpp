/*
 * Keeps a position as a whole frame count at a labelled frame rate and converts it to and from
 * timecode fields, text, seconds and sample positions. create is the way in: parseLabel has to run
 * first, because the rate and flags it stores steer the later conversions, and one start value is
 * then turned into the count. tc_to_frames and frames_to_tc are counterparts, and both take the
 * number of skipped frame numbers from dropFrames. Input that can't be read or converted comes
 * back as an empty optional or false, while arithmetic builds a new value and throws when it
 * can't.
 */
#include "timecode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <QList>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

bool isBlank(QChar c)
{
    return c.isSpace();
}

// The text between leading and trailing blanks.
QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Narrower than QChar::isDigit, which accepts digits of other scripts too. The callers cast the
// character to char or subtract '0', and both work for ASCII digits alone.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads a real number as labels write it: blanks around, an optional sign,
// digits with at most one ".", an optional exponent ("25", " 29.97", "1e2").
// Infinities, NaN and hexadecimal forms are not numbers here.
std::optional<double> readReal(QStringView text)
{
    const QStringView t = trimmed(text);
    qsizetype i = 0;
    const qsizetype n = t.size();
    std::string ascii;
    ascii.reserve(static_cast<size_t>(n));
    bool negative = false;
    // The sign is kept out of `ascii` and applied at the end, because std::from_chars refuses a
    // leading "+".
    if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    int mantissaDigits = 0;
    while (i < n && isAsciiDigit(t[i])) {
        ascii.push_back(static_cast<char>(t[i].unicode()));
        ++i;
        ++mantissaDigits;
    }
    if (i < n && t[i] == QLatin1Char('.')) {
        ascii.push_back('.');
        ++i;
        while (i < n && isAsciiDigit(t[i])) {
            ascii.push_back(static_cast<char>(t[i].unicode()));
            ++i;
            ++mantissaDigits;
        }
    }
    // Digits on either side of the "." are enough: "5." and ".5" pass, a lone "." or an empty text
    // doesn't.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < n && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ascii.push_back('e');
        ++i;
        if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
            ascii.push_back(static_cast<char>(t[i].unicode()));
            ++i;
        }
        int exponentDigits = 0;
        while (i < n && isAsciiDigit(t[i])) {
            ascii.push_back(static_cast<char>(t[i].unicode()));
            ++i;
            ++exponentDigits;
        }
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Whatever is left over spoils the number, so "25 fps" is refused instead of being read as 25.
    if (i != n)
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // Out of range: far beyond any rate, or so small it reads as 0; either way no usable number.
    if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// Reads a whole decimal number: blanks around and a sign allowed (" -5 ").
std::optional<qint64> readWhole(QStringView text)
{
    const QStringView t = trimmed(text);
    qsizetype i = 0;
    const qsizetype n = t.size();
    bool negative = false;
    if (i < n && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n)
        return std::nullopt;
    // Accumulated negatively, so that the most negative count reads too.
    qint64 value = 0;
    for (; i < n; ++i) {
        if (!isAsciiDigit(t[i]))
            return std::nullopt;
        const qint64 digit = t[i].unicode() - '0';
        // Each digit is subtracted: "-12" goes 0, -1, -12. Both steps are checked, so a number too
        // long for 64 bits gives nothing and doesn't wrap.
        if (__builtin_mul_overflow(value, qint64(10), &value) || __builtin_sub_overflow(value, digit, &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    // Without a minus sign the value still has to be negated, and 9223372036854775808 has no
    // positive 64-bit form.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

// Nearest whole number, halves to even; nothing when it doesn't fit the count.
std::optional<qint64> roundToCount(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // nearbyint rounds in the current mode, which is to nearest, ties to even.
    const double rounded = std::nearbyint(value);
    // -2^63 is exact as a double; 2^63 is the first value beyond the range.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    // The range test above has to come first, since casting a double that doesn't fit an integer
    // type is undefined. 2.5 gives 2 and 3.5 gives 4.
    return static_cast<qint64>(rounded);
}

// `value` with exactly `decimals` places, rounded on its exact binary value,
// halves to even (2.675, stored as 2.67499999..., gives "2.67"; 0.125 gives
// "0.12"). to_chars is exact and, unlike printf, doesn't follow the C locale
// that QCoreApplication sets from the environment.
std::string fixedText(double value, int decimals)
{
    // The largest double has 309 digits before the point, which leaves ample room for the few
    // decimals asked for here.
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return std::string();
    return std::string(buffer.data(), end);
}

// Rounds to `decimals` places as fixedText does and gives the double nearest
// to that decimal, which is what reading the rounded text back gives.
double roundToDecimals(double value, int decimals)
{
    // Beyond 2^52 every double is whole already, and so has no decimals to round.
    if (!std::isfinite(value) || std::fabs(value) >= 4503599627370496.0)
        return value;
    const std::string text = fixedText(value, decimals);
    // Starts as the input, since from_chars leaves its target unchanged when it reads nothing.
    double rounded = value;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

// The shortest text that reads back to `value`, in plain decimal notation ("29.97").
QString shortestText(double value)
{
    // Plain notation can get long: the smallest double, about 5e-324, takes 326 characters.
    std::array<char, 400> buffer{};
    const auto [end, ec]
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer.data(), static_cast<int>(end - buffer.data()));
}

// Rounds down where C++ division rounds towards zero: floorDiv(-1, 10) is -1, not 0. tc_to_frames
// needs this to count ten-minute blocks before zero correctly.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The result takes the sign of `b`, so a negative count wraps to the end of the day: at 25 frames
// a second, floorMod(-1, 2160000) is 2159999.
qint64 floorMod(qint64 a, qint64 b)
{
    const qint64 r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// The digits after the one "." of a fractional timecode, read as 0.<digits>.
// Trailing blanks are allowed; anything else (another field, a sign) is not a fraction.
std::optional<double> readFraction(QStringView digits)
{
    qsizetype end = digits.size();
    while (end > 0 && isBlank(digits[end - 1]))
        --end;
    if (end == 0)
        return std::nullopt;
    // Leading zeros carry weight here, so the digits can't be read as a whole number: "5" becomes
    // 0.5 and "05" becomes 0.05.
    std::string ascii = "0.";
    ascii.reserve(static_cast<size_t>(end) + 2);
    for (qsizetype i = 0; i < end; ++i) {
        if (!isAsciiDigit(digits[i]))
            return std::nullopt;
        ascii.push_back(static_cast<char>(digits[i].unicode()));
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // A fraction too small for a double (0.000...0001) reads as 0, which is what it is to a frame.
    if (ec == std::errc::result_out_of_range)
        return 0.0;
    if (ec != std::errc() || ptr != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

// Pads to two digits but never cuts: 7 gives "07" and 123 gives "123".
QString twoDigits(qint64 value)
{
    return QString::asprintf("%02lld", static_cast<long long>(value));
}

} // namespace

// ---- Construction ------------------------------------------------------------

std::optional<Timecode> Timecode::create(const FrameRateLabel &framerate, const StartTimecode &startTimecode,
    std::optional<double> startSeconds, std::optional<qint64> frames, std::optional<qint64> samples,
    int samrate)
{
    Timecode value;
    // Set before any conversion, because samples_to_seconds divides by it when the start is given
    // in samples.
    value.samrate = samrate;
    if (!value.parseLabel(framerate))
        return std::nullopt;
    // Kept as given because parseLabel strips the drop-frame marker from the text it stores;
    // arithmetic needs the marker again for sums and differences.
    value.exactFramerate = framerate;

    // An empty text and the integer 0 both count as "no start timecode", so the other arguments
    // get their turn.
    const bool hasStartText
        = std::holds_alternative<QString>(startTimecode) && !std::get<QString>(startTimecode).isEmpty();
    const bool hasStartInteger
        = std::holds_alternative<qint64>(startTimecode) && std::get<qint64>(startTimecode) != 0;

    // The first start value present wins, in the order timecode, frames, seconds, samples; the
    // rest are ignored. With none, the count is that of 00:00:00:00, which the label "frames"
    // can't supply because it has no real rate, so creation fails for it.
    std::optional<qint64> count;
    if (hasStartText || hasStartInteger)
        count = value.tc_to_frames(startTimecode);
    else if (frames)
        count = frames;
    else if (startSeconds)
        count = value.float_to_frames(*startSeconds);
    else if (samples)
        count = value.float_to_frames(value.samples_to_seconds(*samples));
    else
        count = value.tc_to_frames(QStringLiteral("00:00:00:00"));
    if (!count)
        return std::nullopt;
    value.frames = *count;
    return value;
}

std::optional<Timecode> Timecode::fromStartTimecode(const QString &label, const QString &startTimecode)
{
    return create(label, startTimecode);
}

std::optional<Timecode> Timecode::fromStartTimecode(const QString &label, qint64 startTimecode)
{
    return create(label, startTimecode);
}

std::optional<Timecode> Timecode::fromSeconds(const QString &label, double seconds)
{
    // The empty start timecode counts as not given, which lets create go on to the seconds.
    return create(label, {}, seconds);
}

std::optional<Timecode> Timecode::fromFrames(const FrameRateLabel &label, qint64 frames)
{
    return create(label, {}, std::nullopt, frames);
}

std::optional<Timecode> Timecode::fromSamples(const FrameRateLabel &label, qint64 samples, int samrate)
{
    return create(label, {}, std::nullopt, std::nullopt, samples, samrate);
}

// ---- Label parsing -----------------------------------------------------------

bool Timecode::parseLabel(const FrameRateLabel &label)
{
    // Everything is worked out in locals, so a label that fails halfway leaves the object as it
    // was. The two flags start from their present values and are only ever switched on below.
    bool dropFrame = drop_frame;
    bool msFrame = ms_frame;
    QString text;
    std::optional<double> quotient;

    if (const auto *pair = std::get_if<FrameRatePair>(&label)) {
        // A pair never carries the marker. A zero (or non-finite) element leaves
        // no rate; the label then has no text that reads as one.
        if (pair->numerator == 0.0 || pair->denominator == 0.0 || !std::isfinite(pair->numerator)
            || !std::isfinite(pair->denominator))
            return false;
        quotient = pair->numerator / pair->denominator;
    } else {
        text = std::get<QString>(label);
        // The marker may stand anywhere and in either case. It has to go before the text is
        // compared or read as a number: "29.97D" becomes "29.97" with drop-frame on.
        if (text.contains(QLatin1Char('d'), Qt::CaseInsensitive)) {
            dropFrame = true;
            text.remove(QLatin1Char('d'), Qt::CaseInsensitive);
        }
        const int slashes = text.count(QLatin1Char('/'));
        if (slashes > 1)
            return false;
        if (slashes == 1) {
            const int at = text.indexOf(QLatin1Char('/'));
            const QStringView numerator = QStringView(text).left(at);
            const QStringView denominator = QStringView(text).mid(at + 1);
            // An empty side is no quotient, and no number either.
            if (numerator.isEmpty() || denominator.isEmpty())
                return false;
            const std::optional<double> n = readReal(numerator);
            const std::optional<double> d = readReal(denominator);
            if (!n || !d || *d == 0.0)
                return false;
            // Quotients are brought to label form below: 30000/1001 is 29.97002..., rounds to
            // 29.97 and then matches the named rate "29.97".
            quotient = *n / *d;
        }
    }

    if (quotient) {
        if (!std::isfinite(*quotient))
            return false;
        const double rounded = roundToDecimals(*quotient, 2);
        if (std::fabs(rounded) > maxFramerate)
            return false;
        // A whole result is written without decimals ("25"), any other in its shortest form ("29.97").
        if (rounded == std::trunc(rounded))
            text = QString::fromStdString(fixedText(rounded, 0));
        else
            text = shortestText(rounded);
    }

    qint64 intRate = 0;
    std::optional<double> realRate;
    // Maps a label to the whole number of frames counted per timecode second. The fractional rates
    // depend on it, since truncating 29.97 would give 29 where 30 is needed.
    static const struct
    {
        const char *label;
        qint64 rate;
    } named[]
        = {{"23.976", 24}, {"29.97", 30}, {"47.952", 48}, {"48", 48}, {"50", 50}, {"59.94", 60}, {"60", 60}};
    bool matched = false;
    for (const auto &entry : named) {
        if (text == QLatin1String(entry.label)) {
            intRate = entry.rate;
            matched = true;
            break;
        }
    }
    if (!matched && (text == QLatin1String("ms") || text == QLatin1String("1000"))) {
        // "ms" and "1000" are the same rate. The text is rewritten to "1000" so that it reads as a
        // number below; a pair or quotient that comes to 1000 lands here too.
        intRate = 1000;
        msFrame = true;
        text = QStringLiteral("1000");
        matched = true;
    } else if (!matched && text == QLatin1String("frames")) {
        // A bare count with no real rate: constants, tc_to_frames and frames_to_tc then give
        // nothing, while the conversions to and from seconds treat one frame as one second.
        intRate = 1;
        matched = true;
    }
    if (text != QLatin1String("frames")) {
        realRate = readReal(text);
        if (!realRate)
            return false;
        // A negative rate counts nothing sensible; a huge one overflows the products of a day's count.
        if (*realRate < 0.0 || *realRate > maxFramerate)
            return false;
        // A rate below 1 truncates to 0, which is why frames_to_tc, secs and sam test for 0 before
        // they divide.
        if (!matched)
            intRate = static_cast<qint64>(std::trunc(*realRate));
    }

    // Past the last failing exit, so the five members change together or not at all.
    _framerate = text;
    _int_framerate = intRate;
    realFramerate = realRate;
    drop_frame = dropFrame;
    ms_frame = msFrame;
    return true;
}

// The frame count stays as it is, so the same count then means another time: 50 frames are two
// seconds at 25 and one second at 50.
bool Timecode::set_framerate(const FrameRateLabel &label)
{
    return parseLabel(label);
}

qint64 Timecode::dropFrames() const
{
    // With 0 the drop-frame terms in tc_to_frames, frames_to_tc and constants vanish, so they need
    // no separate formula for other rates.
    if (!drop_frame || !realFramerate)
        return 0;
    // 0.066666 is a fifteenth, shy: 2 at 29.97, 4 at 59.94, 2 at 25.
    return static_cast<qint64>(std::nearbyint(*realFramerate * 0.066666));
}

bool Timecode::hasFactor1001() const
{
    // Rates written with a "." run 1000/1001 slower than their integer rate.
    return _framerate.contains(QLatin1Char('.'));
}

std::optional<TimecodeConstants> Timecode::constants() const
{
    if (!realFramerate)
        return std::nullopt;
    // At 29.97 with drop-frame: 17982 frames in ten minutes, 30 * 60 - 2 = 1798 in a minute that
    // skips numbers, and 24 * 107892 = 2589408 in a day.
    TimecodeConstants c;
    c.intFramerate = _int_framerate;
    c.factor1001 = hasFactor1001();
    c.dropFrames = dropFrames();
    c.framesPer10Minutes = static_cast<qint64>(std::nearbyint(*realFramerate * 600));
    c.framesPerMinute = static_cast<qint64>(std::nearbyint(*realFramerate)) * 60 - c.dropFrames;
    c.framesPer24Hours = 24 * static_cast<qint64>(std::nearbyint(*realFramerate * 60 * 60));
    return c;
}

std::optional<TimecodeConstants> Timecode::constantsFor(const FrameRateLabel &label)
{
    // The count 0 is a placeholder; only the label matters. Giving frames also avoids the timecode
    // path in create, which needs a real rate.
    const std::optional<Timecode> value = fromFrames(label, 0);
    if (!value)
        return std::nullopt;
    return value->constants();
}

// ---- Conversions -------------------------------------------------------------

std::optional<TimecodeFields> Timecode::parse_timecode(const StartTimecode &timecode)
{
    TimecodeFields fields;
    if (const auto *integer = std::get_if<qint64>(&timecode)) {
        if (*integer < 0)
            return std::nullopt;
        // The integer holds two decimal digits per byte, so its hex digits read as the timecode:
        // 0x01020304 is 01:02:03:04. Leading zeros are restored first, since 0x00010203 prints as
        // "10203".
        QString hex = QString::number(*integer, 16);
        if (hex.size() < 8)
            hex = QString(8 - hex.size(), QLatin1Char('0')) + hex;
        qint64 parts[4] = {};
        for (int i = 0; i < 4; ++i) {
            const QChar high = hex[2 * i];
            const QChar low = hex[2 * i + 1];
            // A hex digit from a to f is no decimal digit, so 0x0A000000 is refused.
            if (!isAsciiDigit(high) || !isAsciiDigit(low))
                return std::nullopt;
            parts[i] = (high.unicode() - '0') * 10 + (low.unicode() - '0');
        }
        fields.hours = parts[0];
        fields.minutes = parts[1];
        fields.seconds = parts[2];
        fields.frames = parts[3];
        return fields;
    }
    if (const auto *text = std::get_if<QString>(&timecode)) {
        // Works on a copy, because tc_to_frames still looks for the "." in the caller's text. The
        // views in `parts` point into this copy, so it has to outlive them.
        QString normalised = *text;
        normalised.replace(QLatin1Char(';'), QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char(':'));
        const QList<QStringView> parts = QStringView(normalised).split(QLatin1Char(':'));
        if (parts.size() < 4)
            return std::nullopt;
        qint64 values[4] = {};
        for (int i = 0; i < 4; ++i) {
            const std::optional<qint64> v = readWhole(parts[i]);
            if (!v)
                return std::nullopt;
            // Fields are not held to a range: 75 seconds or a negative hour passes and is simply
            // multiplied out in tc_to_frames.
            values[i] = *v;
        }
        fields.hours = values[0];
        fields.minutes = values[1];
        fields.seconds = values[2];
        fields.frames = values[3];
        return fields;
    }
    return std::nullopt;
}

// Counts as if no numbers were skipped, then takes off `drop` for every minute except each tenth.
// At 29.97 drop-frame, 00:01:00;02 is 1800 + 2 - 2 * 1 = 1800, and 00:10:00;00 is 18000 - 2 * 9 =
// 17982. Not const, because a fractional text also switches on fraction_frame.
std::optional<qint64> Timecode::tc_to_frames(const StartTimecode &timecode)
{
    const std::optional<TimecodeFields> fields = parse_timecode(timecode);
    if (!fields || !realFramerate)
        return std::nullopt;
    const qint64 drop = dropFrames();
    const qint64 hourFrames = _int_framerate * 3600;
    const qint64 minuteFrames = _int_framerate * 60;
    qint64 f = fields->frames;

    bool fractional = false;
    if (const auto *text = std::get_if<QString>(&timecode)) {
        // "00:00:01.5": the digits after the "." are part of a second, not a frame number;
        // with "ms" they are the millisecond field itself.
        if (text->count(QLatin1Char('.')) == 1 && !ms_frame) {
            // A single "." further left leaves a ":" among these characters, so "00.00:01:05" is
            // refused by readFraction.
            const std::optional<double> fraction
                = readFraction(QStringView(*text).mid(text->indexOf(QLatin1Char('.')) + 1));
            if (!fraction)
                return std::nullopt;
            // "00:00:01.5" at 25 gives 12.5, rounded to the even 12, so the total is 25 + 12 = 37.
            // A fraction near 1 may round up to a full second of frames, which the plain sum below
            // carries over.
            const std::optional<qint64> rounded = roundToCount(*fraction * *realFramerate);
            if (!rounded)
                return std::nullopt;
            f = *rounded;
            fractional = true;
        }
    }

    qint64 totalMinutes = 0;
    qint64 a = 0;
    qint64 b = 0;
    qint64 c = 0;
    qint64 d = 0;
    qint64 sum = 0;
    // The first overflow ends the chain and the partial sums are dropped, so no wrapped count gets
    // out.
    if (__builtin_mul_overflow(qint64(60), fields->hours, &totalMinutes)
        || __builtin_add_overflow(totalMinutes, fields->minutes, &totalMinutes)
        || __builtin_mul_overflow(hourFrames, fields->hours, &a)
        || __builtin_mul_overflow(minuteFrames, fields->minutes, &b)
        || __builtin_mul_overflow(_int_framerate, fields->seconds, &c)
        || __builtin_sub_overflow(totalMinutes, floorDiv(totalMinutes, 10), &d)
        || __builtin_mul_overflow(drop, d, &d) || __builtin_add_overflow(a, b, &sum)
        || __builtin_add_overflow(sum, c, &sum) || __builtin_add_overflow(sum, f, &sum)
        || __builtin_sub_overflow(sum, d, &sum))
        return std::nullopt;
    // Raised only once the count is known to be valid, since it changes how this value prints from
    // then on.
    if (fractional)
        fraction_frame = true;
    return sum;
}

std::optional<TimecodeFields> Timecode::frames_to_tc(qint64 frameCount) const
{
    const std::optional<TimecodeConstants> c = constants();
    if (!c || c->intFramerate == 0 || c->framesPer24Hours <= 0)
        return std::nullopt;
    const qint64 drop = c->dropFrames;
    // Brings any count, negative ones included, into a single day; hours therefore never reach a
    // second day.
    qint64 n = floorMod(frameCount, c->framesPer24Hours);
    if (drop_frame && c->framesPer10Minutes > 0 && c->framesPerMinute > 0) {
        // Puts the skipped numbers back so that plain division works below. A ten-minute block
        // skips nine times, hence drop * 9 * d. Its first minute skips nothing and is `drop`
        // frames longer than the others, hence r - drop. At 29.97, count 1799 stays 1799
        // (00:00:59;29), while 1800 becomes 1802 (00:01:00;02).
        const qint64 d = n / c->framesPer10Minutes;
        const qint64 r = n % c->framesPer10Minutes;
        if (r > drop)
            n += drop * 9 * d + drop * ((r - drop) / c->framesPerMinute);
        else
            n += drop * 9 * d;
    }
    const qint64 rate = c->intFramerate;
    TimecodeFields fields;
    fields.frames = n % rate;
    fields.seconds = (n / rate) % 60;
    fields.minutes = (n / rate / 60) % 60;
    fields.hours = n / rate / 3600;
    // The fraction comes from the whole frame, not from the text once read: "00:00:01.5" at 25 was
    // stored as 37 frames, so it comes back as 12 / 25 = 0.48.
    if (fraction_frame)
        fields.fraction = roundToDecimals(static_cast<double>(fields.frames) / static_cast<double>(rate), 3);
    return fields;
}

QString Timecode::frame_delimiter() const
{
    // Drop-frame is tested first, so ";" wins over the "." of the other two flags.
    if (drop_frame)
        return QStringLiteral(";");
    if (ms_frame || fraction_frame)
        return QStringLiteral(".");
    return QStringLiteral(":");
}

QString Timecode::tc_to_string(const TimecodeFields &fields) const
{
    if (fraction_frame) {
        // Seconds and fraction are printed as one number, padded to the six characters of
        // "SS.mmm": 1 and 0.48 give "01.480".
        const double seconds = static_cast<double>(fields.seconds) + fields.fraction;
        return twoDigits(fields.hours) + QLatin1Char(':') + twoDigits(fields.minutes) + QLatin1Char(':')
            + QString::fromStdString(fixedText(seconds, 3)).rightJustified(6, QLatin1Char('0'));
    }
    // At 1000 frames a second the frame number runs to 999, so it needs three digits.
    const QString frameField
        = QString::asprintf(ms_frame ? "%03lld" : "%02lld", static_cast<long long>(fields.frames));
    return twoDigits(fields.hours) + QLatin1Char(':') + twoDigits(fields.minutes) + QLatin1Char(':')
        + twoDigits(fields.seconds) + frame_delimiter() + frameField;
}

std::optional<qint64> Timecode::float_to_frames(double seconds) const
{
    // At these rates a timecode second lasts 1.001 real seconds, so 1.001 s at 29.97 gives 30
    // frames. secs multiplies by the same factor on the way back.
    if (hasFactor1001())
        seconds /= 1.001;
    return roundToCount(seconds * static_cast<double>(_int_framerate));
}

double Timecode::samples_to_seconds(qint64 samples) const
{
    // Divided as doubles, so a sample rate of 0 gives an infinity or NaN, which roundToCount then
    // refuses, instead of an integer division by zero.
    return static_cast<double>(samples) / static_cast<double>(samrate);
}

std::optional<QString> Timecode::toString() const
{
    const std::optional<TimecodeFields> fields = frames_to_tc(frames);
    if (!fields)
        return std::nullopt;
    return tc_to_string(*fields);
}

std::optional<double> Timecode::secs() const
{
    // Needs only the integer rate, so unlike toString it also works for the label "frames".
    if (_int_framerate == 0)
        return std::nullopt;
    // Counts beyond 2^53 frames (millions of years) lose their last digits here.
    return static_cast<double>(frames) / static_cast<double>(_int_framerate)
        * (hasFactor1001() ? 1.001 : 1.0);
}

// ---- Operations on the count -------------------------------------------------

bool Timecode::set_timecode(const StartTimecode &timecode)
{
    // Read at the current rate; the old count survives a text that can't be read.
    const std::optional<qint64> count = tc_to_frames(timecode);
    if (!count)
        return false;
    frames = *count;
    return true;
}

bool Timecode::add_frames(qint64 n)
{
    // The builtin stores a wrapped value even when it reports overflow, so it writes to a local
    // and `frames` stays intact on failure.
    qint64 result = 0;
    if (__builtin_add_overflow(frames, n, &result))
        return false;
    frames = result;
    return true;
}

bool Timecode::sub_frames(qint64 n)
{
    qint64 result = 0;
    if (__builtin_sub_overflow(frames, n, &result))
        return false;
    frames = result;
    return true;
}

bool Timecode::mult_frames(qint64 n)
{
    qint64 result = 0;
    if (__builtin_mul_overflow(frames, n, &result))
        return false;
    frames = result;
    return true;
}

// Succeeds only for a whole quotient: 10 by 5 gives 2, 10 by 4 is refused. Zero and kMin by -1
// have to be ruled out before the % is evaluated, since both are undefined there.
bool Timecode::div_frames(qint64 n)
{
    // kMin / -1 is the one quotient that leaves the range.
    if (n == 0 || (frames == kMin && n == -1) || frames % n != 0)
        return false;
    frames /= n;
    return true;
}

// Stops at the largest count instead of overflowing, and gives no sign of it; back does the same
// at the smallest.
Timecode &Timecode::next()
{
    if (frames < kMax)
        ++frames;
    return *this;
}

Timecode &Timecode::back()
{
    if (frames > kMin)
        --frames;
    return *this;
}

// Taken from the wrapped fields, so a count worth 25 hours gives 1.
std::optional<qint64> Timecode::hrs() const
{
    const std::optional<TimecodeFields> fields = frames_to_tc(frames);
    return fields ? std::optional<qint64>(fields->hours) : std::nullopt;
}

std::optional<qint64> Timecode::mins() const
{
    const std::optional<TimecodeFields> fields = frames_to_tc(frames);
    return fields ? std::optional<qint64>(fields->minutes) : std::nullopt;
}

// This is the displayed frame number, skipped numbers included: at 29.97 drop-frame, count 1800
// gives 2.
std::optional<qint64> Timecode::frs() const
{
    const std::optional<TimecodeFields> fields = frames_to_tc(frames);
    return fields ? std::optional<qint64>(fields->frames) : std::nullopt;
}

std::optional<qint64> Timecode::sam() const
{
    if (_int_framerate == 0)
        return std::nullopt;
    // Sample positions start at 1, hence the added 1.0: frame 0 gives 1. At 48000 samples a
    // second, frame 25 at rate 25 gives 48001, and frame 30 at 29.97 gives 48048 + 1 = 48049.
    const double position = static_cast<double>(frames) / static_cast<double>(_int_framerate)
            * (hasFactor1001() ? 1001.0 : 1000.0) * static_cast<double>(samrate) / 1000.0
        + 1.0;
    if (!std::isfinite(position))
        return std::nullopt;
    const double truncated = std::trunc(position);
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(truncated);
}

// ---- Comparisons and arithmetic ----------------------------------------------

bool Timecode::compareCount(qint64 mine, Cmp cmp, qint64 theirs)
{
    // Only the counts are compared; the rates behind them play no part.
    switch (cmp) {
    case Cmp::Eq:
        return mine == theirs;
    case Cmp::Ge:
        return mine >= theirs;
    case Cmp::Le:
        return mine <= theirs;
    case Cmp::Gt:
        return mine > theirs;
    case Cmp::Lt:
        return mine < theirs;
    }
    return false;
}

bool Timecode::compareText(const QString &text, Cmp cmp) const
{
    // Text that can't be read makes every comparison false. An empty text counts as no start in
    // create, so it compares as 00:00:00:00.
    const std::optional<Timecode> other = create(_framerate, text);
    return other && compareCount(frames, cmp, other->frames);
}

QString Timecode::unsupportedTypeMessage(const QString &typeName)
{
    return QStringLiteral("Type %1 not supported for arithmetic.").arg(typeName);
}

void Timecode::throwUnsupported(const std::type_info &type)
{
    QString name = QString::fromLatin1(type.name());
#if defined(__GNUG__)
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled)
        name = QString::fromLatin1(demangled);
    // The demangled name was allocated with malloc and belongs to the caller; free accepts the
    // null left by a failed call, in which case the raw type name is used.
    std::free(demangled);
#endif
    throw TimecodeError(unsupportedTypeMessage(name).toStdString());
}

void Timecode::throwOverflow()
{
    throw TimecodeError("Frame count out of range in arithmetic.");
}

Timecode Timecode::arithmetic(Op op, qint64 operand) const
{
    qint64 result = 0;
    switch (op) {
    case Op::Sum:
        if (__builtin_add_overflow(frames, operand, &result))
            throwOverflow();
        break;
    case Op::Difference:
        if (__builtin_sub_overflow(frames, operand, &result))
            throwOverflow();
        break;
    case Op::Product:
        if (__builtin_mul_overflow(frames, operand, &result))
            throwOverflow();
        break;
    case Op::Quotient:
        if (operand == 0)
            throw TimecodeError("Division of a frame count by zero.");
        // Tested before the % below, which is undefined for this pair just as the division is.
        if (frames == kMin && operand == -1)
            throwOverflow();
        // Nothing is rounded: 10 frames by 4 throws, 10 by 5 gives 2.
        if (frames % operand != 0)
            throw TimecodeError("Quotient of frame counts is not a whole number of frames.");
        result = frames / operand;
        break;
    }
    // Sum and difference keep the label as given, drop-frame marker included; product and quotient don't.
    const FrameRateLabel label
        = (op == Op::Sum || op == Op::Difference) ? exactFramerate : FrameRateLabel(_framerate);
    std::optional<Timecode> value = fromFrames(label, result);
    // The label read once already; it reads again.
    if (!value)
        throw TimecodeError("Frame rate label can't be read.");
    // fromFrames takes no sample rate, so it is carried over here; the count doesn't depend on it,
    // which makes setting it afterwards enough.
    value->samrate = samrate;
    return *value;
}
