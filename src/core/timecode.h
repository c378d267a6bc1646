#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <variant>

#include <QString>

// Timecode: a position counted in frames at the rate a frame-rate label names.
//
// Vocabulary:
// - label: text naming a frame rate: "25", "29.97", "23.976", "120.0", "ms"
//   (milliseconds, the same as "1000"), "frames" (a bare count with no clock),
//   a quotient "30000/1001", or a pair of two numbers. A "d" or "D" anywhere in
//   text marks drop-frame counting ("29.97d"). The label is normalised once:
//   markers removed, quotients rounded to two decimals ("30000/1001" is
//   "29.97", "24000/1001" is "23.98").
// - integer rate: the whole number of frames that make one timecode second
//   (30 for "29.97", 24 for "23.976", otherwise the rate truncated).
// - frame count: the value itself, a signed 64-bit count; 0 is the first frame
//   of 00:00:00:00 and -1 the last frame of the day before.
// - timecode text: hours, minutes, seconds and a frame field, "10:00:00:00";
//   ";" stands before the frames for drop frame, "." for milliseconds and for
//   fractional seconds ("00:00:01.480").
// - drop frame: counting that skips the first frame numbers of every minute
//   except each tenth, so that timecode at 29.97 and 59.94 keeps up with the
//   clock (2 numbers a minute at 29.97, 4 at 59.94).
//
// Every rounding here goes to the nearest value, halves to the even neighbour,
// on the exact binary value of the double (12.5 frames is 12, 2.675 to two
// decimals is 2.67). A result that doesn't fit the 64-bit frame count is a
// failure, as is every other failed construction or conversion: the functions
// give nothing (std::nullopt) and leave the value as it was. Only the
// arithmetic operators throw, with TimecodeError.

// The error of the arithmetic operators (+, -, *, /).
class TimecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A label given as two numbers, rate = numerator / denominator (30000, 1001).
struct FrameRatePair
{
    double numerator = 0.0;
    double denominator = 0.0;
    bool operator==(const FrameRatePair &other) const
    {
        return numerator == other.numerator && denominator == other.denominator;
    }
};

// A label as given: text or a pair of numbers.
using FrameRateLabel = std::variant<QString, FrameRatePair>;

// A start timecode as given: none, text ("10:00:00:00") or an integer whose
// hexadecimal digits are read in pairs as decimal fields (0x10000000 is 10:00:00:00).
using StartTimecode = std::variant<std::monostate, QString, qint64>;

// Hours, minutes, seconds and the frame field of a timecode.
struct TimecodeFields
{
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 frames = 0;
    // The frame field as a fraction of a second, rounded to three decimals;
    // what the text form shows instead of `frames` when fractional display is on.
    double fraction = 0.0;
    bool operator==(const TimecodeFields &other) const
    {
        return hours == other.hours && minutes == other.minutes && seconds == other.seconds
            && frames == other.frames && fraction == other.fraction;
    }
};

// The counting constants a label leads to; the drop-frame ones are 0 unless
// the label carries the drop-frame marker.
struct TimecodeConstants
{
    qint64 intFramerate = 0;
    bool factor1001 = false; // seconds are counted at rate / 1.001
    qint64 dropFrames = 0; // frame numbers skipped per minute
    qint64 framesPer10Minutes = 0;
    qint64 framesPerMinute = 0;
    qint64 framesPer24Hours = 0; // where the count wraps
};

class Timecode
{
public:
    // The largest rate a label may name; more is refused as a failure, so that
    // no frame-rate product can leave the 64-bit count.
    static constexpr double maxFramerate = 1.0e6;

    // ---- Construction ------------------------------------------------------

    // The general form. The label is required. The count comes from the first
    // of these that applies: a start timecode (non-empty text or a non-zero
    // integer; "" and 0 count as absent), `frames`, `startSeconds` (zero
    // included), `samples` at `samrate`, otherwise 00:00:00:00 (0).
    // Nothing when the label or the chosen form can't be read or overflows.
    // "frames" has no clock to read timecode with, so a value at "frames"
    // needs `frames`, `startSeconds` or `samples` (00:00:00:00 fails there too).
    static std::optional<Timecode> create(const FrameRateLabel &framerate,
        const StartTimecode &startTimecode = {}, std::optional<double> startSeconds = std::nullopt,
        std::optional<qint64> frames = std::nullopt, std::optional<qint64> samples = std::nullopt,
        int samrate = 48000);

    // A value starting at `startTimecode` ("10:00:00:00", "01:00:00;00",
    // "00:00:01.5"), or nothing when the label or the text can't be read.
    // An empty text gives 0 frames.
    static std::optional<Timecode> fromStartTimecode(const QString &label, const QString &startTimecode);
    // The same from an integer timecode (0x10000000 is 10:00:00:00); 0 gives 0 frames.
    static std::optional<Timecode> fromStartTimecode(const QString &label, qint64 startTimecode);

    // A value `seconds` long at `label`, or nothing when the label can't be
    // read or the seconds aren't finite or overflow the count.
    static std::optional<Timecode> fromSeconds(const QString &label, double seconds);

    // A value holding `frames` unchanged, or nothing when the label can't be read.
    static std::optional<Timecode> fromFrames(const FrameRateLabel &label, qint64 frames);

    // A value `samples` long at `samrate` samples a second.
    static std::optional<Timecode> fromSamples(
        const FrameRateLabel &label, qint64 samples, int samrate = 48000);

    // ---- What the value shows ----------------------------------------------

    // The text form: "10:00:00:00", "01:00:00;00", "00:00:01.500" (ms),
    // "00:00:01.480" (fractional seconds). Nothing when the label has no real
    // rate ("frames") or its integer rate is 0 ("0.0").
    std::optional<QString> toString() const;

    // Elapsed seconds: frames / integer rate, times 1.001 when the normalised
    // label holds a "." ("29.97", "23.976", "120.0"). Nothing at integer rate 0.
    std::optional<double> secs() const;

    // The normalised label: "29.97" for "29.97d", "1000" for "ms".
    QString framerate() const { return _framerate; }
    // The label exactly as given at construction.
    FrameRateLabel exact_framerate() const { return exactFramerate; }
    qint64 int_framerate() const { return _int_framerate; }
    bool is_drop_frame() const { return drop_frame; }
    bool is_ms_frame() const { return ms_frame; }
    bool is_fraction_frame() const { return fraction_frame; }
    int sample_rate() const { return samrate; }
    // The frame count.
    qint64 frame_number() const { return frames; }

    // The constants this value counts with; nothing when the label has no real rate.
    std::optional<TimecodeConstants> constants() const;
    // The constants a label leads to ("29.97d" for the drop-frame ones).
    static std::optional<TimecodeConstants> constantsFor(const FrameRateLabel &label);

    // ---- Conversions -------------------------------------------------------

    // Timecode text or integer to a frame count at this value's label. Text
    // with exactly one "." (and a label other than "ms") is read as fractional
    // seconds, which turns fractional display on. Nothing for "frames", for
    // unreadable fields and on overflow; the value is unchanged then.
    std::optional<qint64> tc_to_frames(const StartTimecode &timecode);

    // The fields of a frame count, wrapped into one day (-1 is the last frame
    // of the day). Nothing for "frames" and at integer rate 0.
    std::optional<TimecodeFields> frames_to_tc(qint64 frameCount) const;

    // Fields to text, with this value's delimiter and field widths.
    QString tc_to_string(const TimecodeFields &fields) const;

    // Seconds to a frame count (divided by 1.001 first when the normalised
    // label holds a "."). Nothing for non-finite seconds and on overflow.
    std::optional<qint64> float_to_frames(double seconds) const;

    // The four whole numbers of a timecode. Text: ";" and "." read as ":",
    // blanks and a sign allowed around each field, fields after the fourth
    // ignored. Integer: hexadecimal digits in pairs, each pair a decimal number
    // (0x10203040 is 10, 20, 30, 40). Nothing for fewer than four fields, a
    // field that isn't a whole number (or doesn't fit 64 bits), a negative
    // integer or a letter among its first eight hexadecimal digits.
    static std::optional<TimecodeFields> parse_timecode(const StartTimecode &timecode);

    // ";" for drop frame, else "." for milliseconds or fractional seconds, else ":".
    QString frame_delimiter() const;

    // `samples` / samrate, real division.
    double samples_to_seconds(qint64 samples) const;

    // ---- Operations the program itself doesn't need ------------------------

    // Reads a new label; flags set earlier stay set; the label as given at
    // construction and the count stay. False (and no change) when the label
    // can't be read.
    bool set_framerate(const FrameRateLabel &label);
    // The count becomes tc_to_frames of the text; false (and no change) on failure.
    bool set_timecode(const StartTimecode &timecode);
    void set_fractional(bool fractional) { fraction_frame = fractional; }

    // Count arithmetic; false (and no change) on overflow.
    bool add_frames(qint64 n);
    bool sub_frames(qint64 n);
    bool mult_frames(qint64 n);
    // Divides the count by n. A 64-bit count can't hold a part of a frame, so
    // a division that isn't exact (or by 0) is refused: false and no change.
    bool div_frames(qint64 n);

    // One frame forward or back; the count stays at the end of its 64-bit range.
    Timecode &next();
    Timecode &back();

    // Fields of the current count (the frame field as a whole number).
    std::optional<qint64> hrs() const;
    std::optional<qint64> mins() const;
    std::optional<qint64> frs() const;

    // The sample position of the count, counted from 1: frames / integer rate
    // × (1001 if the normalised label holds "." else 1000) × samrate / 1000 + 1,
    // truncated. Nothing at integer rate 0 or on overflow.
    std::optional<qint64> sam() const;

    // ---- Comparisons -------------------------------------------------------
    // With a Timecode: same normalised label and the counts compared. With an
    // integer: the count against it. With text: the count against the text
    // read at the normalised label (no drop-frame marker); unreadable text
    // compares false. With anything else: not equal, and never ordered.

    template <typename T> bool operator==(const T &other) const { return compare(other, Cmp::Eq); }
    template <typename T> bool operator!=(const T &other) const { return !compare(other, Cmp::Eq); }
    template <typename T> bool operator>=(const T &other) const { return compare(other, Cmp::Ge); }
    template <typename T> bool operator<=(const T &other) const { return compare(other, Cmp::Le); }
    template <typename T> bool operator>(const T &other) const { return compare(other, Cmp::Gt); }
    template <typename T> bool operator<(const T &other) const { return compare(other, Cmp::Lt); }

    // ---- Arithmetic --------------------------------------------------------
    // The operand is a Timecode (its count) or an integer. Sum and difference
    // give a new value at the label as given (drop frame kept); product and
    // quotient at the normalised label (drop-frame marker lost). The quotient
    // must be exact (see div_frames). Throws TimecodeError with "Type <name>
    // not supported for arithmetic." for any other operand type, and with a
    // message naming the overflow or the inexact quotient.

    template <typename T> Timecode operator+(const T &other) const
    {
        return arithmetic(Op::Sum, operandFrames(other));
    }
    template <typename T> Timecode operator-(const T &other) const
    {
        return arithmetic(Op::Difference, operandFrames(other));
    }
    template <typename T> Timecode operator*(const T &other) const
    {
        return arithmetic(Op::Product, operandFrames(other));
    }
    template <typename T> Timecode operator/(const T &other) const
    {
        return arithmetic(Op::Quotient, operandFrames(other));
    }

    // The message of TimecodeError for an operand type: "Type double not supported for arithmetic."
    static QString unsupportedTypeMessage(const QString &typeName);

private:
    Timecode() = default;

    enum class Cmp { Eq, Ge, Le, Gt, Lt };
    enum class Op { Sum, Difference, Product, Quotient };

    template <typename T> static constexpr bool isCharType()
    {
        return (std::is_same_v<T, char>) || (std::is_same_v<T, signed char>)
            || (std::is_same_v<T, unsigned char>) || (std::is_same_v<T, wchar_t>)
            || (std::is_same_v<T, char16_t>) || (std::is_same_v<T, char32_t>);
    }

    template <typename T> bool compare(const T &other, Cmp cmp) const
    {
        if constexpr (std::is_same_v<T, Timecode>) {
            return other._framerate == _framerate && compareCount(frames, cmp, other.frames);
        } else if constexpr (std::is_integral_v<T> && !isCharType<T>()) {
            if constexpr (std::is_unsigned_v<T>) {
                // Beyond the count's range: larger than every count.
                if (other > static_cast<std::make_unsigned_t<qint64>>(std::numeric_limits<qint64>::max()))
                    return cmp == Cmp::Le || cmp == Cmp::Lt;
            }
            return compareCount(frames, cmp, static_cast<qint64>(other));
        } else if constexpr (std::is_convertible_v<const T &, QString> && !isCharType<T>()) {
            return compareText(QString(other), cmp);
        } else {
            return false;
        }
    }
    static bool compareCount(qint64 mine, Cmp cmp, qint64 theirs);
    bool compareText(const QString &text, Cmp cmp) const;

    template <typename T> static qint64 operandFrames(const T &operand)
    {
        if constexpr (std::is_same_v<T, Timecode>) {
            return operand.frames;
        } else if constexpr (std::is_integral_v<T> && !isCharType<T>()) {
            if constexpr (std::is_unsigned_v<T>) {
                if (operand > static_cast<std::make_unsigned_t<qint64>>(std::numeric_limits<qint64>::max()))
                    throwOverflow();
            }
            return static_cast<qint64>(operand);
        } else {
            throwUnsupported(typeid(T));
        }
    }
    [[noreturn]] static void throwUnsupported(const std::type_info &type);
    [[noreturn]] static void throwOverflow();
    Timecode arithmetic(Op op, qint64 operand) const;

    // Label parsing; false when the label can't be read (nothing changed then).
    bool parseLabel(const FrameRateLabel &label);
    qint64 dropFrames() const;
    bool hasFactor1001() const;

    qint64 frames = 0;
    QString _framerate;
    FrameRateLabel exactFramerate;
    qint64 _int_framerate = 0;
    // _framerate read as a real number; none for "frames".
    std::optional<double> realFramerate;
    bool drop_frame = false;
    bool ms_frame = false;
    bool fraction_frame = false;
    int samrate = 48000;
};
