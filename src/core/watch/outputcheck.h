#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "settings/jsonfile.h"

// Checking a finished render against its source before the clip counts as
// done: FFmpeg's exit code alone doesn't prove an output whole (a copy that
// stalled ends with exit 0 and a short output; a ";" timecode on a 25 fps
// output leaves no timecode at all, also with exit 0).

// What the output of one render must show.
struct OutputExpectation
{
    // The source's length in seconds, from a probe made once it stopped growing.
    double length = 0;
    // The clip's frame-rate label ("25", "29.97d"); one frame of it is the
    // tolerance on the length.
    QString fps{};
    // The clip's start timecode as the render command stamped it.
    QString tc{};
    // The patched channel count: the output's audio channels (0: no audio stream).
    int channels = 0;
    // The reel name, checked when `reelNameRequired` (MOV carries it; MP4 drops it).
    QString reelName{};
    bool reelNameRequired = false;
    // The source's field order the output was coded in ("tt", "bb"); empty
    // when the output isn't coded interlaced (progressive, deinterlaced, or an
    // encoder that codes as it pleases), and then not checked.
    QString fieldOrder{};
    // For an output that keeps every source audio stream as it is (an
    // editorial deliverable): the channels of each of its audio streams, in
    // order, the source's. Not checked when unset.
    std::optional<std::vector<int>> audioStreams{};
};

// Seconds as the status texts write them: two decimals at most, at least one
// ("93.04", "1.0").
QString secondsText(double seconds);

// The expectation for a render in `extension` (".mov", ".mp4"): a reel name
// only for ".mov" (compared without case).
bool extensionCarriesReelName(const QString &extension);

// What a check found: one text per mismatch, for the user ("the output holds
// 3.72 s of video of the source's 10.0 s"). Empty when the output passed.
struct OutputCheck
{
    QStringList mismatches{};
    bool ok() const { return mismatches.isEmpty(); }
};

// Checks FFprobe's answer about the output (`-show_format -show_streams`,
// parsed) against `expected`:
// - the first video stream's length (its nb_frames over the label's rate, or
//   its duration when nb_frames is missing) is within one frame of
//   `expected.length`;
// - the start timecode (the video stream's tags.timecode, else a data stream's,
//   else the format's, where MXF keeps it) equals `expected.tc`;
// - the audio channels (the sum over audio streams) equal `expected.channels`;
// - with `reelNameRequired`, a stream's tags.reel_name equals `expected.reelName`;
// - with a `fieldOrder`, the video stream's field_order shows the same field
//   first (topFieldFirst()): "tb" for a "tt" source is the wrong dominance;
// - with `audioStreams`, the audio streams carry exactly those channels, one
//   count a stream in order ("1+1+1+1": four mono tracks stay four).
// An answer without a video stream fails. Never throws.
OutputCheck checkRenderedOutput(const OutputExpectation &expected, const OrderedJson &probeAnswer);
