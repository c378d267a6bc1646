/*
 * Checks the conversion between frame counts and timecode text, seconds and samples, along with
 * the parsing, comparison, arithmetic and setters of Timecode. The tables name a rate label, a
 * kind of input and its value; build() turns these into a call of the matching factory, and an
 * empty optional stands for input that is refused. Construction, seconds and failure tables share
 * this path, while the remaining tests call the class directly. The expected numbers can be worked
 * out by hand from the nominal whole rate, the 1.001 factor and the frame numbers skipped by drop
 * frame.
 */
#include <cmath>
#include <limits>

#include <QtTest>

#include "timecode.h"

// How a row builds its value: from a start timecode (text or integer), a frame
// count, seconds, or samples at 48 kHz.
namespace {

// The frame count is a signed 64-bit number; these limits let the tests stand right at the edge of
// overflow.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Passes the optional on unchanged, so construction() and failures() can share it: one needs a
// value, the other needs none. An unknown form ends the program, so a misspelt row can't pass as
// an expected failure.
std::optional<Timecode> build(const QString &label, const QString &form, const QVariant &input)
{
    // "start" and "hex" call the same factory with different argument types: text is split at its
    // delimiters, an integer is read by its hexadecimal digits.
    if (form == QLatin1String("start"))
        return Timecode::fromStartTimecode(label, input.toString());
    if (form == QLatin1String("hex"))
        return Timecode::fromStartTimecode(label, input.toLongLong());
    if (form == QLatin1String("frames"))
        return Timecode::fromFrames(label, input.toLongLong());
    if (form == QLatin1String("seconds"))
        return Timecode::fromSeconds(label, input.toDouble());
    if (form == QLatin1String("samples"))
        return Timecode::fromSamples(label, input.toLongLong());
    // Gives the label alone, which means frame 0 for an ordinary rate and a failure for the label
    // "frames".
    if (form == QLatin1String("nothing"))
        return Timecode::create(label);
    qFatal("unknown form");
    return std::nullopt;
}

QVariant v(const char *text)
{
    return QVariant(QString::fromLatin1(text));
}

// Rows write qint64(5) and not a bare 5, because an int converts equally well to qint64 and to
// double and the call would be ambiguous.
QVariant v(qint64 n)
{
    return QVariant(static_cast<qlonglong>(n));
}

QVariant v(double seconds)
{
    return QVariant(seconds);
}

// The text form or "NA", as the clips table shows it.
QString textOrNa(const Timecode &tc)
{
    return tc.toString().value_or(QStringLiteral("NA"));
}

} // namespace

// Most tables hold one rule or edge case per row, named in the row's tag. The tests share no
// state, so rows can be added, moved or run alone.
class TestTimecode : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void secs_data();
    void secs();
    void failures_data();
    void failures();
    void labels_data();
    void labels();
    void constants_data();
    void constants();
    void parseTimecode_data();
    void parseTimecode();
    void delimiter_data();
    void delimiter();
    void comparisons();
    void arithmetic();
    void arithmeticErrors_data();
    void arithmeticErrors();
    void countOperations();
    void fieldsAndSamples();
    void setters();
};

// `frames` is the stored count, which is never wrapped; `text` is that count shown within a
// 24-hour day. The two can therefore disagree, as for -1 and for starts beyond one day.
void TestTimecode::construction_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("form");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<qlonglong>("frames");
    QTest::addColumn<QString>("text"); // "NA": the text form gives nothing

    //                                   label         form       input                       frames     text
    // Worked examples.
    QTest::newRow("25 start 10:00:00:00") << "25"
                                          << "start" << v("10:00:00:00") << 900000LL << "10:00:00:00";
    // Ten hours are 60 blocks of ten minutes with 17982 frames each: 60 * 17982 = 1078920. The
    // non-drop row below counts 36000 s * 30 = 1080000 for the same digits.
    QTest::newRow("29.97d start 10:00:00;00") << "29.97d"
                                              << "start" << v("10:00:00;00") << 1078920LL << "10:00:00;00";
    QTest::newRow("29.97 start 10:00:00:00") << "29.97"
                                             << "start" << v("10:00:00:00") << 1080000LL << "10:00:00:00";
    QTest::newRow("59.94d start 01:00:00;00") << "59.94d"
                                              << "start" << v("01:00:00;00") << 215784LL << "01:00:00;00";
    // The count uses the nominal rate 24 and not 23.976: 3599 s * 24 + 23 = 86399.
    QTest::newRow("23.976 start 00:59:59:23") << "23.976"
                                              << "start" << v("00:59:59:23") << 86399LL << "00:59:59:23";
    QTest::newRow("29.97d frames 1799") << "29.97d"
                                        << "frames" << v(qint64(1799)) << 1799LL << "00:00:59;29";
    // Frame 1799 is 00:00:59;29, and the next one skips the numbers ;00 and ;01 of the new minute.
    // Only numbers are skipped; the count runs on without a gap.
    QTest::newRow("29.97d frames 1800") << "29.97d"
                                        << "frames" << v(qint64(1800)) << 1800LL << "00:01:00;02";
    // Each tenth minute skips nothing, so this block of 17982 frames ends exactly at ;00.
    QTest::newRow("29.97d frames 17982") << "29.97d"
                                         << "frames" << v(qint64(17982)) << 17982LL << "00:10:00;00";
    // At 59.94 four numbers are skipped per minute instead of two.
    QTest::newRow("59.94d frames 3600") << "59.94d"
                                        << "frames" << v(qint64(3600)) << 3600LL << "00:01:00;04";
    QTest::newRow("25 62.72 s") << "25"
                                << "seconds" << v(62.72) << 1568LL << "00:01:02:18";
    // Seconds are divided by 1.001 at such rates: 10.01 * 30 / 1.001 = 300.
    QTest::newRow("29.97d 10.01 s") << "29.97d"
                                    << "seconds" << v(10.01) << 300LL << "00:00:10;00";
    // 3600 * 30 / 1.001 is about 107892.1 and rounds to 107892. Shown without drop frame that is
    // 3596 s and 12 frames, almost four seconds short of the hour.
    QTest::newRow("29.97 3600 s") << "29.97"
                                  << "seconds" << v(3600.0) << 107892LL << "00:59:56:12";
    // The same count as in the row above, but 6 * 17982 = 107892, so drop frame shows the full
    // hour.
    QTest::newRow("29.97d 3600 s") << "29.97d"
                                   << "seconds" << v(3600.0) << 107892LL << "01:00:00;00";
    QTest::newRow("23.976 60.06 s") << "23.976"
                                    << "seconds" << v(60.06) << 1440LL << "00:01:00:00";
    // 600.6 * 60 / 1.001 = 36000, which is 36 frames past the ten-minute block of 35964.
    QTest::newRow("59.94d 600.6 s") << "59.94d"
                                    << "seconds" << v(600.6) << 36000LL << "00:10:00;36";
    QTest::newRow("25 0 s") << "25"
                            << "seconds" << v(0.0) << 0LL << "00:00:00:00";
    // The count stays negative and only the text wraps, to the last frame of the day before.
    QTest::newRow("25 frames -1") << "25"
                                  << "frames" << v(qint64(-1)) << -1LL << "23:59:59:24";
    // 86313 s * 30 + 18 = 2589408 is exactly one day at 29.97, so the text is back at zero while
    // the count is kept.
    QTest::newRow("29.97 start 23:58:33:18") << "29.97"
                                             << "start" << v("23:58:33:18") << 2589408LL << "00:00:00:00";
    QTest::newRow("ms 1.5 s") << "ms"
                              << "seconds" << v(1.5) << 1500LL << "00:00:01.500";
    // The fraction is turned into frames by itself and rounded half to even: 0.5 * 25 = 12.5 gives
    // 12, and 25 + 12 = 37. The text then shows 12 / 25 as .480.
    QTest::newRow("25 start 00:00:01.5") << "25"
                                         << "start" << v("00:00:01.5") << 37LL << "00:00:01.480";
    // The hexadecimal digits are read as decimal fields: 0x10000000 means 10:00:00:00, not its
    // numeric value 268435456.
    QTest::newRow("25 hex 10000000") << "25"
                                     << "hex" << v(qint64(0x10000000)) << 900000LL << "10:00:00:00";

    // Absent and zero starts.
    QTest::newRow("empty start is absent") << "25"
                                           << "start" << v("") << 0LL << "00:00:00:00";
    // Zero counts as no start at all, as empty text does; fieldsAndSamples() shows the next form
    // being used in its place.
    QTest::newRow("integer 0 start is absent") << "25"
                                               << "hex" << v(qint64(0)) << 0LL << "00:00:00:00";
    QTest::newRow("nothing given") << "25"
                                   << "nothing" << QVariant() << 0LL << "00:00:00:00";
    // Delimiters and field counts.
    QTest::newRow("semicolons") << "25"
                                << "start" << v("10;00;00;00") << 900000LL << "10:00:00:00";
    // A single dot can begin a fraction, but here all three are delimiters, so the last field
    // holds frames.
    QTest::newRow("three dots are no fraction") << "25"
                                                << "start" << v("10.00.00.00") << 900000LL << "10:00:00:00";
    QTest::newRow("five fields") << "25"
                                 << "start" << v("10:00:00:00:00") << 900000LL << "10:00:00:00";
    // Blanks around a field and a sign before it are accepted. The frame field -1 takes one off:
    // 900000 - 1 = 899999.
    QTest::newRow("blanks and signs") << "25"
                                      << "start" << v(" 10 : 00 :+00: -1") << 899999LL << "09:59:59:24";
    // Fields aren't checked against their range: 36000 * 50 + 50 = 1800050, shown as one second
    // more.
    QTest::newRow("frame field at the rate adds on")
        << "50"
        << "start" << v("10:00:00:50") << 1800050LL << "10:00:01:00";
    // Drop frame.
    QTest::newRow("29.97d skipped number accepted") << "29.97d"
                                                    << "start" << v("00:01:00;00") << 1798LL << "00:00:59;28";
    QTest::newRow("29.97d frames -1") << "29.97d"
                                      << "frames" << v(qint64(-1)) << -1LL << "23:59:59;29";
    // The marker applies the skipping at any rate, 25 included: frame 1568 lies in the second
    // minute, so its number moves on by two, from 18 to 20.
    QTest::newRow("25d 62.72 s") << "25d"
                                 << "seconds" << v(62.72) << 1568LL << "00:01:02;20";
    QTest::newRow("upper-case marker") << "29.97D"
                                       << "start" << v("10:00:00;00") << 1078920LL << "10:00:00;00";
    QTest::newRow("marker in front") << "d29.97"
                                     << "start" << v("10:00:00;00") << 1078920LL << "10:00:00;00";
    QTest::newRow("30000/1001d 10:00:00;00") << "30000/1001d"
                                             << "start" << v("10:00:00;00") << 1078920LL << "10:00:00;00";
    // N/D labels.
    QTest::newRow("24000/1001 counts at 23") << "24000/1001"
                                             << "start" << v("00:00:01:00") << 23LL << "00:00:01:00";
    QTest::newRow("30000/1001 3600 s") << "30000/1001"
                                       << "seconds" << v(3600.0) << 107892LL << "00:59:56:12";
    // The 24-hour wrap of a non-drop count at a 1.001 rate.
    QTest::newRow("29.97 last frame of the day")
        << "29.97"
        << "frames" << v(qint64(2589407)) << 2589407LL << "23:58:33:17";
    // 172800 s * 30 = 5184000. Two days of 2589408 leave 5184 frames, which is 172 s and 24
    // frames.
    QTest::newRow("29.97 start 48:00:00:00") << "29.97"
                                             << "start" << v("48:00:00:00") << 5184000LL << "00:02:52:24";
    // Rates outside the named labels.
    QTest::newRow("120.0 10 s") << "120.0"
                                << "seconds" << v(10.0) << 1199LL << "00:00:09:119";
    // At a millisecond rate the last field is a plain frame field even after a dot, so .5 means 5
    // ms: 1000 + 5 = 1005.
    QTest::newRow("ms start 00:00:01.5") << "ms"
                                         << "start" << v("00:00:01.5") << 1005LL << "00:00:01.005";
    QTest::newRow("1000 is ms") << "1000"
                                << "frames" << v(qint64(61001)) << 61001LL << "00:01:01.001";
    // Fractional seconds.
    QTest::newRow("25 start 00:00:00.040") << "25"
                                           << "start" << v("00:00:00.040") << 1LL << "00:00:00.040";
    // 0.06 * 25 = 1.5 rounds to the even 2, and two frames show as .080. Text in this form needn't
    // come back as it was written.
    QTest::newRow("25 start 00:00:00.06") << "25"
                                          << "start" << v("00:00:00.06") << 2LL << "00:00:00.080";
    QTest::newRow("29.97 start 00:00:02.5") << "29.97"
                                            << "start" << v("00:00:02.5") << 75LL << "00:00:02.500";
    // The fraction is added to the frame field before it: 25 + 0 + 12 = 37.
    QTest::newRow("fraction on a fifth field") << "25"
                                               << "start" << v("00:00:01:00.5") << 37LL << "00:00:01.480";
    // Seconds round halves to even.
    QTest::newRow("25 0.1 s is 2.5 frames") << "25"
                                            << "seconds" << v(0.1) << 2LL << "00:00:00:02";
    QTest::newRow("25 0.06 s is 1.5 frames") << "25"
                                             << "seconds" << v(0.06) << 2LL << "00:00:00:02";
    QTest::newRow("25 0.5 s") << "25"
                              << "seconds" << v(0.5) << 12LL << "00:00:00:12";
    // -12.5 rounds to the even -12, which the text shows as twelve frames before midnight.
    QTest::newRow("25 -0.5 s") << "25"
                               << "seconds" << v(-0.5) << -12LL << "23:59:59:13";
    // Integer timecodes.
    QTest::newRow("hex 10203040") << "25"
                                  << "hex" << v(qint64(0x10203040)) << 930790LL << "10:20:31:15";
    // The leading zero of the hour is lost in an integer, so the digits must be padded to eight
    // before they are split.
    QTest::newRow("hex 01000000") << "25"
                                  << "hex" << v(qint64(0x01000000)) << 90000LL << "01:00:00:00";
    // Nine hexadecimal digits: the first eight are used and the last is ignored.
    QTest::newRow("hex beyond eight digits") << "25"
                                             << "hex" << v(qint64(0x100000000)) << 900000LL << "10:00:00:00";
    // Samples at 48 kHz.
    QTest::newRow("25 one second of samples") << "25"
                                              << "samples" << v(qint64(48000)) << 25LL << "00:00:01:00";
    // Values that build but have no text form.
    QTest::newRow("frames label keeps its count") << "frames"
                                                  << "frames" << v(qint64(5)) << 5LL << "NA";
    // A rate of zero turns any number of seconds into frame 0 and leaves no text form.
    QTest::newRow("0.0 seconds give 0") << "0.0"
                                        << "seconds" << v(10.0) << 0LL << "NA";
    // The largest counts.
    QTest::newRow("largest count") << "25"
                                   << "frames" << v(kMax) << kMax << "00:37:12:07";
    QTest::newRow("smallest count") << "25"
                                    << "frames" << v(kMin) << kMin << "23:22:47:17";
    // 9e18 is still below the limit of about 9.22e18. Its partner in failures_data(), 9.3e15 s,
    // goes just past it.
    QTest::newRow("ms 9e15 s") << "ms"
                               << "seconds" << v(9.0e15) << 9000000000000000000LL << "16:00:00.000";
}

void TestTimecode::construction()
{
    QFETCH(QString, label);
    QFETCH(QString, form);
    QFETCH(QVariant, input);
    QFETCH(qlonglong, frames);
    QFETCH(QString, text);

    const std::optional<Timecode> tc = build(label, form, input);
    // Ends the row if nothing was built, so the uses of *tc below have a value.
    QVERIFY(tc);
    QCOMPARE(tc->frame_number(), frames);
    QCOMPARE(textOrNa(*tc), text);
}

// The expected seconds are written as count / nominal rate * 1.001, or * 1.0 for rates without the
// factor. Keep that order when adding rows, since doubles can differ in their last digits with
// another one.
void TestTimecode::secs_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("form");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<double>("secs");
    QTest::addColumn<QString>("fourDecimals"); // the seconds as the worked examples print them

    QTest::newRow("25 start 10:00:00:00")
        << "25"
        << "start" << v("10:00:00:00") << 900000.0 / 25 * 1.0 << "36000.0000";
    // Drop frame changes the numbering only: 1078920 / 30 * 1.001 = 35999.964, so even ten hours
    // of drop-frame time differ from the clock by 0.036 s.
    QTest::newRow("29.97d start 10:00:00;00")
        << "29.97d"
        << "start" << v("10:00:00;00") << 1078920.0 / 30 * 1.001 << "35999.9640";
    QTest::newRow("29.97 start 10:00:00:00")
        << "29.97"
        << "start" << v("10:00:00:00") << 1080000.0 / 30 * 1.001 << "36036.0000";
    QTest::newRow("59.94d start 01:00:00;00")
        << "59.94d"
        << "start" << v("01:00:00;00") << 215784.0 / 60 * 1.001 << "3599.9964";
    QTest::newRow("23.976 start 00:59:59:23")
        << "23.976"
        << "start" << v("00:59:59:23") << 86399.0 / 24 * 1.001 << "3603.5583";
    QTest::newRow("ms 1.5 s") << "ms"
                              << "seconds" << v(1.5) << 1500.0 / 1000 * 1.0 << "1.5000";
    QTest::newRow("120.0 10 s") << "120.0"
                                << "seconds" << v(10.0) << 1199.0 / 120 * 1.001 << "10.0017";
    // The label "frames" has a rate of 1, so the seconds equal the count.
    QTest::newRow("frames counts whole seconds") << "frames"
                                                 << "frames" << v(qint64(7)) << 7.0 << "7.0000";
    // Seconds keep the sign of the count; the 24-hour wrap belongs to the text form only.
    QTest::newRow("25 frames -1") << "25"
                                  << "frames" << v(qint64(-1)) << -1.0 / 25 << "-0.0400";
    // A quotient label counts at rate / 1.001 both ways, so seconds come back as they went in.
    QTest::newRow("30000/1001 3600 s") << "30000/1001"
                                       << "seconds" << v(3600.0) << 107892.0 / 30 * 1.001 << "3599.9964";
}

void TestTimecode::secs()
{
    QFETCH(QString, label);
    QFETCH(QString, form);
    QFETCH(QVariant, input);
    QFETCH(double, secs);
    QFETCH(QString, fourDecimals);

    const std::optional<Timecode> tc = build(label, form, input);
    QVERIFY(tc);
    const std::optional<double> got = tc->secs();
    QVERIFY(got);
    QCOMPARE(*got, secs); // exact: the same expression on the same doubles
    QCOMPARE(QString::number(*got, 'f', 4), fourDecimals);
}

// Each row must give no value at all. They cover, in turn, labels that can't be read, malformed
// start timecodes, and numbers the count can't hold.
void TestTimecode::failures_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("form");
    QTest::addColumn<QVariant>("input");

    QTest::newRow("label unknown") << "unknown"
                                   << "seconds" << v(10.0);
    QTest::newRow("label empty") << ""
                                 << "seconds" << v(10.0);
    QTest::newRow("label unset") << QString() << "start" << v("10:00:00:00");
    QTest::newRow("label with words") << "25 fps"
                                      << "seconds" << v(10.0);
    QTest::newRow("label negative") << "-25"
                                    << "seconds" << v(10.0);
    QTest::newRow("label beyond a million") << "2000000"
                                            << "seconds" << v(1.0);
    // Number parsers commonly accept the words inf and nan, so a conversion that succeeds isn't
    // enough for a label; the value must be finite too.
    QTest::newRow("label inf") << "inf"
                               << "seconds" << v(1.0);
    QTest::newRow("label nan") << "nan"
                               << "seconds" << v(1.0);
    QTest::newRow("label hexadecimal") << "0x19"
                                       << "seconds" << v(1.0);
    QTest::newRow("frames with text") << "frames"
                                      << "start" << v("00:00:01:00");
    QTest::newRow("frames with integer") << "frames"
                                         << "hex" << v(qint64(0x10000000));
    // Rates such as 25 start at frame 0 when only the label is given; "frames" needs an explicit
    // count.
    QTest::newRow("frames with nothing") << "frames"
                                         << "nothing" << QVariant();
    QTest::newRow("zero denominator") << "30000/0"
                                      << "seconds" << v(1.0);
    QTest::newRow("two slashes") << "30000/1001/1"
                                 << "seconds" << v(1.0);
    QTest::newRow("empty numerator") << "/1001"
                                     << "seconds" << v(1.0);
    QTest::newRow("empty denominator") << "30000/"
                                       << "seconds" << v(1.0);
    QTest::newRow("word over number") << "abc/1001"
                                      << "seconds" << v(1.0);
    // Both parts are valid numbers, but 1e300 / 1e-300 exceeds what a double can hold, so the
    // quotient needs its own check.
    QTest::newRow("quotient too large") << "1e300/1e-300"
                                        << "seconds" << v(1.0);
    QTest::newRow("three fields") << "25"
                                  << "start" << v("10:00:00");
    QTest::newRow("letter in a field") << "25"
                                       << "start" << v("10:00:0x:00");
    QTest::newRow("empty field") << "25"
                                 << "start" << v("10::00:00");
    // A fraction may stand only at the end of the text, not before a further field.
    QTest::newRow("fraction before a field") << "25"
                                             << "start" << v("00:00.01:00");
    QTest::newRow("fraction with a sign") << "25"
                                          << "start" << v("00:00:01.-5");
    QTest::newRow("negative integer") << "25"
                                      << "hex" << v(qint64(-1));
    // The padded digits are 0A000000; the letter falls within the eight used and can't be part of
    // a decimal field.
    QTest::newRow("letter among hex digits") << "25"
                                             << "hex" << v(qint64(0x0A000000));
    // One more than the largest signed 64-bit number, so the field already fails while being read.
    QTest::newRow("field beyond 64 bits") << "25"
                                          << "start" << v("9223372036854775808:00:00:00");
    // The field itself fits 64 bits, but times 3600 * 25 it comes to about 9e19, so the
    // multiplication has to be checked.
    QTest::newRow("hours overflow the count") << "25"
                                              << "start" << v("999999999999999:00:00:00");
    QTest::newRow("minutes overflow the count") << "29.97d"
                                                << "start" << v("00:9223372036854775807:00:00");
    // Each part fits by itself; adding the 25 frames of the one second to the largest number
    // overflows.
    QTest::newRow("frames overflow the count") << "25"
                                               << "start" << v("00:00:01:9223372036854775807");
    QTest::newRow("seconds overflow the count") << "25"
                                                << "seconds" << v(1.0e300);
    // 9.3e15 * 1000 = 9.3e18 is just above the limit of about 9.22e18.
    QTest::newRow("seconds just beyond the count") << "ms"
                                                   << "seconds" << v(9.3e15);
    QTest::newRow("seconds nan") << "25"
                                 << "seconds" << v(std::nan(""));
    QTest::newRow("seconds inf") << "25"
                                 << "seconds" << v(std::numeric_limits<double>::infinity());
}

void TestTimecode::failures()
{
    QFETCH(QString, label);
    QFETCH(QString, form);
    QFETCH(QVariant, input);

    QVERIFY(!build(label, form, input));
}

// `framerate` is the normalised label, `intRate` the whole rate used for counting. The named rates
// such as 23.976 go up to the next whole number; other fractional rates are cut off.
void TestTimecode::labels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("framerate");
    QTest::addColumn<qlonglong>("intRate");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("ms");

    //                                label           framerate   int  drop   ms
    QTest::newRow("23.976") << "23.976"
                            << "23.976" << 24LL << false << false;
    QTest::newRow("29.97d") << "29.97d"
                            << "29.97" << 30LL << true << false;
    // Markers are taken out wherever they stand and in either case, which leaves 29.97.
    QTest::newRow("every marker removed") << "2d9.9D7d"
                                          << "29.97" << 30LL << true << false;
    QTest::newRow("47.952") << "47.952"
                            << "47.952" << 48LL << false << false;
    QTest::newRow("59.94") << "59.94"
                           << "59.94" << 60LL << false << false;
    QTest::newRow("ms") << "ms"
                        << "1000" << 1000LL << false << true;
    QTest::newRow("1000") << "1000"
                          << "1000" << 1000LL << false << true;
    // The label stays as a word, and the rate of 1 makes each frame count as one second.
    QTest::newRow("frames") << "frames"
                            << "frames" << 1LL << false << false;
    QTest::newRow("120.0") << "120.0"
                           << "120.0" << 120LL << false << false;
    // Not a named rate, so 14.985 is cut to 14 instead of going up to 15.
    QTest::newRow("14.985 truncates") << "14.985"
                                      << "14.985" << 14LL << false << false;
    // The normalised label stays text, so "25.0" and "25" are different labels although both count
    // at 25.
    QTest::newRow("25.0 is not 25") << "25.0"
                                    << "25.0" << 25LL << false << false;
    QTest::newRow("0.0") << "0.0"
                         << "0.0" << 0LL << false << false;
    QTest::newRow("24000/1001") << "24000/1001"
                                << "23.98" << 23LL << false << false;
    // A quotient is written with two decimals and only then looked up: 29.97 is a named rate and
    // gives 30. The 48000/1001 row becomes 47.95, which differs from the named 47.952, and is cut
    // to 47.
    QTest::newRow("30000/1001") << "30000/1001"
                                << "29.97" << 30LL << false << false;
    QTest::newRow("60000/1001") << "60000/1001"
                                << "59.94" << 60LL << false << false;
    QTest::newRow("48000/1001") << "48000/1001"
                                << "47.95" << 47LL << false << false;
    QTest::newRow("25/1 is whole") << "25/1"
                                   << "25" << 25LL << false << false;
    QTest::newRow("50/2 is whole") << "50/2"
                                   << "25" << 25LL << false << false;
    // The nearest double to 2.675 is slightly smaller, so two decimals give 2.67. Decimal rounding
    // of the written digits would give 2.68.
    QTest::newRow("2.675 rounds down on its binary value") << "2.675/1"
                                                           << "2.67" << 2LL << false << false;
    // 0.125 is exact in binary and so a true tie, which goes to the even digit: 0.12. In the next
    // row 0.375 becomes 0.38 by the same rule.
    QTest::newRow("0.125 ties to even") << "1/8"
                                        << "0.12" << 0LL << false << false;
    QTest::newRow("0.375 ties to even") << "3/8"
                                        << "0.38" << 0LL << false << false;
    QTest::newRow("0/25 is 0") << "0/25"
                               << "0" << 0LL << false << false;
    // The blanks stay in the normalised label but don't hinder reading the number.
    QTest::newRow("blanks around a number") << " 25 "
                                            << " 25 " << 25LL << false << false;
}

void TestTimecode::labels()
{
    QFETCH(QString, label);
    QFETCH(QString, framerate);
    QFETCH(qlonglong, intRate);
    QFETCH(bool, drop);
    QFETCH(bool, ms);

    const std::optional<Timecode> tc = Timecode::fromFrames(label, 0);
    QVERIFY(tc);
    QCOMPARE(tc->framerate(), framerate);
    QCOMPARE(tc->int_framerate(), intRate);
    QCOMPARE(tc->is_drop_frame(), drop);
    QCOMPARE(tc->is_ms_frame(), ms);
    // The exact rate is the label as it was passed in, marker and blanks included.
    QVERIFY(std::get<QString>(tc->exact_framerate()) == label);
}

// A minute is 60 * rate less the skipped numbers: 30 * 60 - 2 = 1798. With the factor, ten minutes
// are divided by 1.001 and rounded: 14400 / 1.001 gives 14386. The day agrees with 24 rounded
// hours, not with 144 such blocks: 86314 * 24 = 2071536 for 23.976.
void TestTimecode::constants_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<qlonglong>("intRate");
    QTest::addColumn<bool>("factor");
    QTest::addColumn<qlonglong>("drop");
    QTest::addColumn<qlonglong>("per10Minutes");
    QTest::addColumn<qlonglong>("perMinute");
    QTest::addColumn<qlonglong>("per24Hours");

    //                            label      int  1.001   drop  per 10 min  per min  per 24 h
    QTest::newRow("23.976") << "23.976" << 24LL << true << 2LL << 14386LL << 1438LL << 2071536LL;
    QTest::newRow("24") << "24" << 24LL << false << 2LL << 14400LL << 1438LL << 2073600LL;
    QTest::newRow("25") << "25" << 25LL << false << 2LL << 15000LL << 1498LL << 2160000LL;
    QTest::newRow("29.97") << "29.97" << 30LL << true << 2LL << 17982LL << 1798LL << 2589408LL;
    QTest::newRow("30") << "30" << 30LL << false << 2LL << 18000LL << 1798LL << 2592000LL;
    QTest::newRow("47.952") << "47.952" << 48LL << true << 3LL << 28771LL << 2877LL << 4143048LL;
    QTest::newRow("48") << "48" << 48LL << false << 3LL << 28800LL << 2877LL << 4147200LL;
    QTest::newRow("50") << "50" << 50LL << false << 3LL << 30000LL << 2997LL << 4320000LL;
    QTest::newRow("59.94") << "59.94" << 60LL << true << 4LL << 35964LL << 3596LL << 5178816LL;
    QTest::newRow("60") << "60" << 60LL << false << 4LL << 36000LL << 3596LL << 5184000LL;
}

void TestTimecode::constants()
{
    QFETCH(QString, label);
    QFETCH(qlonglong, intRate);
    QFETCH(bool, factor);
    QFETCH(qlonglong, drop);
    QFETCH(qlonglong, per10Minutes);
    QFETCH(qlonglong, perMinute);
    QFETCH(qlonglong, per24Hours);

    // The drop-frame columns hold for the label with its marker.
    const QString dropLabel = label + QLatin1Char('d');
    const std::optional<TimecodeConstants> dropFrame = Timecode::constantsFor(dropLabel);
    QVERIFY(dropFrame);
    QCOMPARE(dropFrame->intFramerate, intRate);
    QCOMPARE(dropFrame->factor1001, factor);
    QCOMPARE(dropFrame->dropFrames, drop);
    QCOMPARE(dropFrame->framesPer10Minutes, per10Minutes);
    QCOMPARE(dropFrame->framesPerMinute, perMinute);
    QCOMPARE(dropFrame->framesPer24Hours, per24Hours);

    // Without the marker nothing is dropped and the day is as long.
    const std::optional<TimecodeConstants> plain = Timecode::constantsFor(label);
    QVERIFY(plain);
    QCOMPARE(plain->intFramerate, intRate);
    QCOMPARE(plain->factor1001, factor);
    QCOMPARE(plain->dropFrames, 0LL);
    QCOMPARE(plain->framesPer24Hours, per24Hours);

    // The day wraps where the table says, with and without the marker.
    for (const QString &l : {label, dropLabel}) {
        const std::optional<Timecode> wrapped = Timecode::fromFrames(l, per24Hours);
        QVERIFY(wrapped);
        QCOMPARE(wrapped->toString().value(), Timecode::fromFrames(l, 0)->toString().value());
        // Compares the optionals themselves, so both sides would also match if neither had a text
        // form; the check above has already shown that this label has one.
        QCOMPARE(
            Timecode::fromFrames(l, -1)->toString(), Timecode::fromFrames(l, per24Hours - 1)->toString());
    }
}

// Tests the splitting into fields alone, without a rate. Rows with `ok` false carry zeros only to
// fill the columns; the test doesn't look at them.
void TestTimecode::parseTimecode_data()
{
    QTest::addColumn<QVariant>("input"); // QString text or qlonglong integer
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qlonglong>("h");
    QTest::addColumn<qlonglong>("m");
    QTest::addColumn<qlonglong>("s");
    QTest::addColumn<qlonglong>("f");

    QTest::newRow("colons") << v("10:20:30:40") << true << 10LL << 20LL << 30LL << 40LL;
    QTest::newRow("mixed delimiters") << v("10;20.30:40") << true << 10LL << 20LL << 30LL << 40LL;
    QTest::newRow("blanks and signs") << v(" -1 :+2: 3 :4 ") << true << -1LL << 2LL << 3LL << 4LL;
    // What follows the fourth field isn't read, so even a letter there does no harm.
    QTest::newRow("fifth field ignored") << v("1:2:3:4:x") << true << 1LL << 2LL << 3LL << 4LL;
    QTest::newRow("three fields") << v("1:2:3") << false << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("sign alone") << v("1:2:3:-") << false << 0LL << 0LL << 0LL << 0LL;
    // Blanks may surround a number but not divide it.
    QTest::newRow("blank inside") << v("1 0:2:3:4") << false << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("hex 10203040") << v(qint64(0x10203040)) << true << 10LL << 20LL << 30LL << 40LL;
    QTest::newRow("hex 01000000") << v(qint64(0x01000000)) << true << 1LL << 0LL << 0LL << 0LL;
    // Short integers are padded on the left: 0x0159 becomes 00000159, so the last two digits are
    // frames and the two before them seconds.
    QTest::newRow("hex short") << v(qint64(0x0159)) << true << 0LL << 0LL << 1LL << 59LL;
    QTest::newRow("hex letter") << v(qint64(0x1000000f)) << false << 0LL << 0LL << 0LL << 0LL;
    // The letter is the ninth digit and is cut off, so the integer is accepted, unlike the row
    // above, where it is the eighth.
    QTest::newRow("hex letter after eight digits")
        << v(qint64(0x10000000fLL)) << true << 10LL << 0LL << 0LL << 0LL;
    QTest::newRow("negative integer") << v(qint64(-0x10000000)) << false << 0LL << 0LL << 0LL << 0LL;
}

void TestTimecode::parseTimecode()
{
    QFETCH(QVariant, input);
    QFETCH(bool, ok);

    // The variant's type decides which alternative of StartTimecode is tested; v() stores text as
    // QString and integers as qlonglong.
    const StartTimecode timecode = input.type() == QVariant::String
        ? StartTimecode(input.toString())
        : StartTimecode(qint64(input.toLongLong()));
    const std::optional<TimecodeFields> fields = Timecode::parse_timecode(timecode);
    QCOMPARE(bool(fields), ok);
    // A refused input has no fields, so nothing below may be reached for it.
    if (!ok)
        return;
    QTEST(fields->hours, "h");
    QTEST(fields->minutes, "m");
    QTEST(fields->seconds, "s");
    QTEST(fields->frames, "f");
}

// This is the sign before the last field only; the text form keeps colons between hours, minutes
// and seconds, as in 00:00:10;00.
void TestTimecode::delimiter_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("delimiter");

    QTest::newRow("plain") << "25"
                           << ""
                           << ":";
    QTest::newRow("drop frame") << "29.97d"
                                << ""
                                << ";";
    QTest::newRow("ms") << "ms"
                        << ""
                        << ".";
    QTest::newRow("fraction") << "25"
                              << "00:00:01.5"
                              << ".";
    // Both rules apply to this row, which fixes their order: the drop-frame semicolon is chosen
    // before the dot of a fraction.
    QTest::newRow("drop frame wins over fraction") << "29.97d"
                                                   << "00:00:01.5"
                                                   << ";";
}

void TestTimecode::delimiter()
{
    QFETCH(QString, label);
    QFETCH(QString, start);
    QFETCH(QString, delimiter);

    const std::optional<Timecode> tc = Timecode::fromStartTimecode(label, start);
    QVERIFY(tc);
    QCOMPARE(tc->frame_delimiter(), delimiter);
}

// The right-hand side may be a timecode, an integer, text or another type, and each kind has its
// own rule.
void TestTimecode::comparisons()
{
    const Timecode ten
        = *Timecode::fromStartTimecode(QStringLiteral("29.97d"), QStringLiteral("10:00:00;00"));
    // All three share the count 1078920, so only the labels decide how they compare with `ten`.
    const Timecode sameNonDrop = *Timecode::fromFrames(QStringLiteral("29.97"), 1078920);
    const Timecode sameAt30 = *Timecode::fromFrames(QStringLiteral("30"), 1078920);
    const Timecode later = *Timecode::fromFrames(QStringLiteral("29.97"), 1078921);

    // Timecodes: the normalised label and the count.
    QVERIFY(ten == sameNonDrop);
    QVERIFY(ten != sameAt30);
    // Different labels have no order, even with equal counts, so >= and <= are both false. Don't
    // derive one of them by negating the other.
    QVERIFY(!(ten >= sameAt30) && !(ten <= sameAt30));
    QVERIFY(later >= ten && later > ten && ten <= later && ten < later);
    QVERIFY(!(later <= ten));

    // Integers: the count.
    QVERIFY(ten == 1078920);
    QVERIFY(ten != 1078921);
    QVERIFY(ten >= 1078920 && ten <= 1078920 && ten >= 5 && !(ten <= 5));
    // Converted to a signed number this value would be -1 and compare as smaller, so unsigned
    // operands beyond the signed range need separate handling.
    QVERIFY(ten < std::numeric_limits<quint64>::max());
    QVERIFY(ten != std::numeric_limits<quint64>::max());

    // Text is read at the label without its marker: 10:00:00;00 is 1080000 there.
    QVERIFY(ten != QStringLiteral("10:00:00;00"));
    // 09:59:24:00 is 35964 s, and 35964 * 30 = 1078920, the count of `ten`.
    QVERIFY(ten == QStringLiteral("09:59:24:00"));
    QVERIFY(ten == "09:59:24:00");
    QVERIFY(ten <= QStringLiteral("10:00:00:00") && !(ten >= QStringLiteral("10:00:00:00")));
    // Text that can't be read is unequal and, in the next line, not ordered either; it doesn't
    // raise an error.
    QVERIFY(ten != QStringLiteral("not a timecode"));
    QVERIFY(!(ten <= QStringLiteral("not a timecode")));

    // Anything else is not equal and not ordered.
    QVERIFY(ten != 1078920.0);
    QVERIFY(!(ten == 1078920.0));
    QVERIFY(!(ten >= 1.0) && !(ten <= 1.0e300));
}

void TestTimecode::arithmetic()
{
    const Timecode drop = *Timecode::fromFrames(QStringLiteral("29.97d"), 1800);
    const Timecode other = *Timecode::fromFrames(QStringLiteral("25"), 200);

    // Sum and difference keep the label as given.
    const Timecode sum = drop + 2;
    QCOMPARE(sum.frame_number(), 1802LL);
    QVERIFY(sum.is_drop_frame());
    QCOMPARE(sum.toString().value(), QStringLiteral("00:01:00;04"));
    // Counts are added as they are, without converting between 29.97 and 25: 1800 + 200 = 2000.
    // The result takes the label of the left operand.
    QCOMPARE((drop + other).frame_number(), 2000LL);
    QCOMPARE((drop - other).frame_number(), 1600LL);
    // A result below zero is allowed; only leaving the 64-bit range is an error.
    QCOMPARE((drop - 1801).frame_number(), -1LL);
    QVERIFY(std::get<QString>((drop - 1).exact_framerate()) == QStringLiteral("29.97d"));

    // Product and quotient take the normalised label and lose the marker.
    const Timecode product = drop * 2;
    QCOMPARE(product.frame_number(), 3600LL);
    QVERIFY(!product.is_drop_frame());
    // 3600 frames at 30 without drop frame are exactly 120 s. With the marker kept, skipped
    // numbers would move the text on.
    QCOMPARE(product.toString().value(), QStringLiteral("00:02:00:00"));
    QCOMPARE((drop * other).frame_number(), 360000LL);
    QCOMPARE((drop / 4).frame_number(), 450LL);
    QCOMPARE((drop / -4).frame_number(), -450LL);
    QVERIFY(!(drop / 4).is_drop_frame());

    // A pair label carries through a sum.
    const Timecode pair = *Timecode::create(FrameRatePair{30000, 1001}, {}, std::nullopt, 10);
    QCOMPARE(pair.framerate(), QStringLiteral("29.97"));
    QVERIFY(std::get<FrameRatePair>((pair + 1).exact_framerate()) == (FrameRatePair{30000, 1001}));

    // The operand itself is unchanged.
    QCOMPARE(drop.frame_number(), 1800LL);
}

// `which` picks a case of the switch in arithmeticErrors(), because the operand types differ and
// can't be held in a column. A new row needs a new case there.
void TestTimecode::arithmeticErrors_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("message");

    QTest::newRow("double") << 0 << "Type double not supported for arithmetic.";
    QTest::newRow("QString") << 1 << "Type QString not supported for arithmetic.";
    // char is an integer type in C++, but it mustn't be taken for a frame count silently.
    QTest::newRow("char") << 2 << "Type char not supported for arithmetic.";
    QTest::newRow("float product") << 3 << "Type float not supported for arithmetic.";
    // The literal "10" is an array of three characters, counting the closing null, and the message
    // names that type.
    QTest::newRow("text quotient") << 4 << "Type char [3] not supported for arithmetic.";
    QTest::newRow("sum overflow") << 5 << "Frame count out of range in arithmetic.";
    QTest::newRow("unsigned beyond the count") << 6 << "Frame count out of range in arithmetic.";
    QTest::newRow("product overflow") << 7 << "Frame count out of range in arithmetic.";
    QTest::newRow("smallest over -1") << 8 << "Frame count out of range in arithmetic.";
    QTest::newRow("by zero") << 9 << "Division of a frame count by zero.";
    QTest::newRow("not whole") << 10 << "Quotient of frame counts is not a whole number of frames.";
}

void TestTimecode::arithmeticErrors()
{
    QFETCH(int, which);
    QFETCH(QString, message);

    const Timecode tc = *Timecode::fromFrames(QStringLiteral("25"), 7);
    const Timecode largest = *Timecode::fromFrames(QStringLiteral("25"), kMax);
    const Timecode smallest = *Timecode::fromFrames(QStringLiteral("25"), kMin);
    // Stays empty if nothing is thrown, and then differs from every expected message, so a missing
    // exception fails the row.
    QString caught;
    try {
        switch (which) {
        case 0:
            tc + 1.5;
            break;
        case 1:
            tc - QStringLiteral("00:00:01:00");
            break;
        case 2:
            tc + 'a';
            break;
        case 3:
            tc * 2.0f;
            break;
        case 4:
            tc / "10";
            break;
        case 5:
            largest + 1;
            break;
        case 6:
            // The operand doesn't fit the signed count; converted without a check it would act as
            // -1 and give 6.
            tc + std::numeric_limits<quint64>::max();
            break;
        case 7:
            largest * 2;
            break;
        case 8:
            // The result would be one more than the largest count. Processor division can trap on
            // this case, so it must be caught before dividing.
            smallest / -1;
            break;
        case 9:
            tc / 0;
            break;
        case 10:
            // 7 / 2 leaves a remainder, and the operators throw instead of rounding.
            tc / 2;
            break;
        }
    } catch (const TimecodeError &error) {
        caught = QString::fromStdString(error.what());
    }
    QCOMPARE(caught, message);
}

// These methods change the object itself and report refusal by returning false, where the
// operators throw. The expected counts follow from one another: 10, 15, -5, 15, 3.
void TestTimecode::countOperations()
{
    Timecode tc = *Timecode::fromFrames(QStringLiteral("25"), 10);
    QVERIFY(tc.add_frames(5));
    QCOMPARE(tc.frame_number(), 15LL);
    QVERIFY(tc.sub_frames(20));
    QCOMPARE(tc.frame_number(), -5LL);
    QVERIFY(tc.mult_frames(-3));
    QCOMPARE(tc.frame_number(), 15LL);
    QVERIFY(tc.div_frames(5));
    QCOMPARE(tc.frame_number(), 3LL);
    // A part of a frame can't be held: the division is refused and the count stays.
    QVERIFY(!tc.div_frames(2));
    QVERIFY(!tc.div_frames(0));
    QCOMPARE(tc.frame_number(), 3LL);
    // next() and back() also step the object itself: 3 goes to 5 here, which is why back() in the
    // next line gives 4 and not 2.
    QCOMPARE(tc.next().next().frame_number(), 5LL);
    QCOMPARE(tc.back().frame_number(), 4LL);

    // Overflow is refused and leaves the count as it was.
    Timecode top = *Timecode::fromFrames(QStringLiteral("25"), kMax);
    QVERIFY(!top.add_frames(1));
    QVERIFY(!top.mult_frames(2));
    // Taking away -1 is adding 1, so subtraction needs the overflow check at the upper end as
    // well.
    QVERIFY(!top.sub_frames(-1));
    // next() returns the timecode and so can't report refusal; at the limit it leaves the count
    // where it is.
    QCOMPARE(top.next().frame_number(), kMax);
    Timecode bottom = *Timecode::fromFrames(QStringLiteral("25"), kMin);
    QVERIFY(!bottom.sub_frames(1));
    QVERIFY(!bottom.div_frames(-1));
    QCOMPARE(bottom.back().frame_number(), kMin);
}

void TestTimecode::fieldsAndSamples()
{
    const Timecode tc = *Timecode::fromStartTimecode(QStringLiteral("25"), QStringLiteral("10:20:30:15"));
    QCOMPARE(tc.hrs().value(), 10LL);
    QCOMPARE(tc.mins().value(), 20LL);
    QCOMPARE(tc.frs().value(), 15LL);
    // Takes the count as an argument, so it can convert counts other than the object's own.
    QCOMPARE(tc.frames_to_tc(tc.frame_number())->seconds, 30LL);
    QCOMPARE(tc.tc_to_string(TimecodeFields{1, 2, 3, 4, 0.0}), QStringLiteral("01:02:03:04"));

    // Sample positions count from 1.
    QCOMPARE(Timecode::fromFrames(QStringLiteral("25"), 25)->sam().value(), 48001LL);
    QCOMPARE(Timecode::fromFrames(QStringLiteral("29.97"), 30)->sam().value(), 48049LL);
    QCOMPARE(Timecode::fromFrames(QStringLiteral("25"), 0)->sam().value(), 1LL);
    // The last argument is the sample rate; 25 frames at 25 are one second of 44100 samples.
    QCOMPARE(Timecode::create(QStringLiteral("25"), {}, std::nullopt, 25, std::nullopt, 44100)->sam().value(),
        44101LL);
    QCOMPARE(Timecode::fromFrames(QStringLiteral("25"), 1)->samples_to_seconds(24000), 0.5);
    QVERIFY(!Timecode::fromFrames(QStringLiteral("0.0"), 1)->sam());
    // 0.5 is cut to a whole rate of 0, so there is nothing to divide by and no seconds result.
    QVERIFY(!Timecode::fromFrames(QStringLiteral("0.5"), 1)->secs());
    QVERIFY(!Timecode::fromFrames(QStringLiteral("frames"), 1)->hrs());
    // At 1000 frames a second each frame is 48 samples, and 48 times the largest count overflows.
    QVERIFY(!Timecode::fromFrames(QStringLiteral("ms"), kMax)->sam()); // beyond the count in samples

    // Samples need a sample rate.
    QVERIFY(!Timecode::fromSamples(QStringLiteral("25"), 48000, 0));
    QCOMPARE(Timecode::fromSamples(QStringLiteral("25"), 44100, 44100)->frame_number(), 25LL);

    // The start timecode wins over every other form, and frames over seconds.
    QCOMPARE(
        Timecode::create(QStringLiteral("25"), QStringLiteral("00:00:01:00"), 10.0, 5, 48000)->frame_number(),
        25LL);
    QCOMPARE(Timecode::create(QStringLiteral("25"), qint64(0x00000100), 10.0, 5)->frame_number(), 25LL);
    QCOMPARE(Timecode::create(QStringLiteral("25"), {}, 10.0, 5, 48000)->frame_number(), 5LL);
    // An unset text start is passed over, and seconds come before samples: 10 * 25 = 250.
    QCOMPARE(
        Timecode::create(QStringLiteral("25"), QString(), 10.0, std::nullopt, 48000)->frame_number(), 250LL);
    // An integer start of 0 counts as absent, which leaves the samples: 48000 are one second, so
    // 25 frames.
    QCOMPARE(
        Timecode::create(QStringLiteral("25"), qint64(0), std::nullopt, std::nullopt, 48000)->frame_number(),
        25LL);
}

void TestTimecode::setters()
{
    Timecode tc = *Timecode::fromFrames(QStringLiteral("29.97d"), 1800);

    // A new label keeps the count, the label as given and the drop-frame flag.
    QVERIFY(tc.set_framerate(QStringLiteral("25")));
    QCOMPARE(tc.framerate(), QStringLiteral("25"));
    QCOMPARE(tc.int_framerate(), 25LL);
    QVERIFY(tc.is_drop_frame());
    QCOMPARE(tc.frame_number(), 1800LL);
    // exact_framerate() still gives the first label, so after set_framerate() it can differ from
    // framerate().
    QVERIFY(std::get<QString>(tc.exact_framerate()) == QStringLiteral("29.97d"));
    // A label that can't be read changes nothing.
    QVERIFY(!tc.set_framerate(QStringLiteral("unknown")));
    QCOMPARE(tc.framerate(), QStringLiteral("25"));
    QVERIFY(!tc.set_framerate(FrameRatePair{25, 0}));
    // A pair is normalised like a quotient label: 50 / 2 = 25.
    QVERIFY(tc.set_framerate(FrameRatePair{50, 2}));
    QCOMPARE(tc.framerate(), QStringLiteral("25"));

    Timecode plain = *Timecode::fromFrames(QStringLiteral("25"), 0);
    QVERIFY(plain.set_timecode(QStringLiteral("00:00:02:00")));
    QCOMPARE(plain.frame_number(), 50LL);
    QVERIFY(!plain.set_timecode(QStringLiteral("00:00:02")));
    // The dot announces a fraction, but x is no number. The checks below make sure the refused
    // call changed neither the count nor the fraction flag.
    QVERIFY(!plain.set_timecode(QStringLiteral("00:00:02.x")));
    QCOMPARE(plain.frame_number(), 50LL);
    QVERIFY(!plain.is_fraction_frame());
    // Padded to 00000300, the digits mean three seconds: 3 * 25 = 75.
    QVERIFY(plain.set_timecode(qint64(0x00000300)));
    QCOMPARE(plain.frame_number(), 75LL);

    // Fractional display shows the frame field as thousandths of a second.
    plain.set_fractional(true);
    QCOMPARE(plain.toString().value(), QStringLiteral("00:00:03.000"));
    QVERIFY(plain.add_frames(12));
    // 75 + 12 = 87 frames are 3 s and 12 frames, and 12 / 25 is .480. Turning the display back
    // below shows the same count as :12.
    QCOMPARE(plain.toString().value(), QStringLiteral("00:00:03.480"));
    plain.set_fractional(false);
    QCOMPARE(plain.toString().value(), QStringLiteral("00:00:03:12"));
}

// Needs only a QCoreApplication, as nothing here uses windows, so these tests run without a
// display.
QTEST_GUILESS_MAIN(TestTimecode)
#include "tst_timecode.moc"
