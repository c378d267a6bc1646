#pragma once

#include <optional>

#include <QString>

// Timecode: a position counted in frames at the rate a frame-rate label names.
// (Interface outline; the full type is being written.)
class Timecode
{
public:
    // A value starting at `startTimecode` ("10:00:00:00", "01:00:00;00"), or
    // nothing when the label or the text can't be read.
    static std::optional<Timecode> fromStartTimecode(const QString &label, const QString &startTimecode);

    // A value `seconds` long at `label`, or nothing when the label can't be read.
    static std::optional<Timecode> fromSeconds(const QString &label, double seconds);

    // "HH:MM:SS:FF" (";" before the frames when counting drop frame), or nothing
    // when the label has no frame rate to count with.
    std::optional<QString> toString() const;

    // Elapsed seconds, or nothing when the label's integer rate is 0.
    std::optional<double> secs() const;
};
