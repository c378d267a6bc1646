// Feeds arbitrary bytes through every way of building a Timecode and every
// conversion, under AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Input layout: label, start timecode text and seconds text separated by '|'
// bytes; when the input is at least 8 bytes long its first 8 bytes also serve
// as a raw double (seconds) and a raw integer (start timecode, frames, samples).

#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QList>
#include <QString>

#include "timecode.h"

namespace {

void exercise(const std::optional<Timecode> &built)
{
    if (!built)
        return;
    Timecode tc = *built;
    (void)tc.toString();
    (void)tc.secs();
    (void)tc.sam();
    (void)tc.hrs();
    (void)tc.mins();
    (void)tc.frs();
    (void)tc.constants();
    (void)tc.frame_delimiter();
    tc.set_fractional(true);
    (void)tc.toString();
    tc.next();
    tc.back();
    (void)tc.add_frames(tc.frame_number());
    (void)tc.sub_frames(-tc.int_framerate());
    (void)tc.mult_frames(tc.int_framerate());
    (void)tc.div_frames(tc.int_framerate());
    (void)tc.toString();
    (void)(tc == *built);
    (void)(tc >= QStringLiteral("00:00:00:00"));
    (void)(tc <= qint64(0));
    try {
        (void)(tc + *built);
        (void)(tc - *built);
        (void)(tc * *built);
        (void)(tc / *built);
    } catch (const TimecodeError &) {
        // Overflow, a zero divisor or an inexact quotient: reported, not undefined.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QList<QByteArray> parts = bytes.split('|');
    const QString label = QString::fromUtf8(parts.value(0));
    const QString start = QString::fromUtf8(parts.value(1));
    const QString secondsText = QString::fromUtf8(parts.value(2));

    double rawSeconds = 0.0;
    qint64 rawInteger = 0;
    if (size >= 8) {
        std::memcpy(&rawSeconds, data, 8);
        std::memcpy(&rawInteger, data, 8);
    }
    bool ok = false;
    const double seconds = secondsText.toDouble(&ok);

    exercise(Timecode::fromStartTimecode(label, start));
    exercise(Timecode::fromStartTimecode(label, rawInteger));
    exercise(Timecode::fromStartTimecode(label, rawInteger & 0x7fffffff));
    if (ok)
        exercise(Timecode::fromSeconds(label, seconds));
    exercise(Timecode::fromSeconds(label, rawSeconds));
    exercise(Timecode::fromFrames(label, rawInteger));
    exercise(Timecode::fromSamples(label, rawInteger, static_cast<int>(rawInteger & 0xfffff)));
    exercise(Timecode::create(FrameRatePair{rawSeconds, seconds}, start));
    (void)Timecode::parse_timecode(start);
    (void)Timecode::parse_timecode(rawInteger);

    // Re-labelling a value and reading text at it.
    if (std::optional<Timecode> tc = Timecode::fromFrames(QStringLiteral("29.97d"), rawInteger)) {
        (void)tc->set_framerate(label);
        (void)tc->set_timecode(start);
        (void)tc->toString();
        (void)tc->secs();
    }
    return 0;
}
