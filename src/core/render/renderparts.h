#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "render/rendercommand.h"

// Parts of the single output's argument vector (render/rendercommand.cpp),
// shared with the builder of a render of several outputs so that each part is
// made one way only.
namespace RenderParts {

// Why `clip` can't be rendered at all (probe incomplete, no video stream, no
// start timecode, no frame-rate label, no picture height), or empty.
QString clipRefusal(const ClipInfo &clip);

// The track list id of the clip's video stream ("0:0"); empty without one.
QString videoStream(const ClipInfo &clip);

// The picture height in `res` ("1920x1080" gives 1080), or nothing.
std::optional<int> pictureHeight(const QString &res);

// The lavfi source of the silence input.
QString silenceInput();

// FFmpeg's inputs, from its thread count on: the clip read as `input` says,
// the logo `bugfile` (none when empty), the set's audio files; paths made
// absolute against `current`.
QStringList inputs(const ClipInfo &clip, InputForm input, const std::vector<InputForm> &setAudioInputs,
    bool limitCPU, const QString &bugfile, const QString &current);

// The audio patch's part of the filter graph: each patched channel taken from
// `tracks` (the clip's and its set's audio files'), silence bounded by the
// picture `video` for a channel the clip lacks (from `silenceLabel`), joined
// by amerge into the label `output`. Empty when no channel is patched.
struct PatchedAudio
{
    QString graph{};
    QString output{};
    bool needsSilence = false;
};
PatchedAudio patchedAudio(const ClipInfo &clip, const std::vector<TrackEntry> &tracks,
    const QStringList &patchlist, const QString &silenceLabel, const QString &video, InputForm input);

// The filter, followed by ",", that starts the picture at zero when it is read
// as `input` says: from the pipe a long-GOP picture comes without its index,
// and FFmpeg gives its first frame the time of the second. Empty for a path.
QString pictureStart(InputForm input);

// The burn-in element (drawtext) for a picture `height` lines high.
QString burnIn(
    const ClipInfo &clip, double fontsize, const QString &fontPath, const QString &rate, int height);

} // namespace RenderParts
