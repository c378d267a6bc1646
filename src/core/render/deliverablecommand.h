#pragma once

#include <cstddef>
#include <vector>

#include <QString>

#include "render/deliverables.h"
#include "render/rendercommand.h"

// The FFmpeg command that renders several deliverables of one clip from one
// read of it.
//
// Vocabulary:
// - picture prefix: what a deliverable does to the whole picture before its
//   own elements: deinterlace, then scale. Deliverables with the same prefix
//   share one chain of it, split after it;
// - own elements: the bug and the burn-in, drawn on each deliverable's copy of
//   the picture after its prefix;
// - render: one FFmpeg; a deliverable render writes one or more outputs.

// Builds FFmpeg's arguments that decode `clip` once (read as `input` says,
// the set's audio files as `setAudioInputs` says, as buildRenderCommand() does)
// and write every one of `outputs`.
//
// One "-filter_complex" holds: the audio patch of `settings.patchlist` (with
// the silence bounded by the picture for a channel the clip lacks), split with
// asplit when several outputs carry it; the picture, cropped to its active
// picture where the clip has one, then one chain per distinct picture prefix
// (yadif where the output deinterlaces an interlaced clip; "scale=W:H", with
// ":interl=1" on a picture that stays interlaced, where the output has a size
// of its own), split with split after the crop and after each prefix as often
// as it is shared; then per output its bug (overlay of input 1) and burn-in.
// An output whose look grades (its `lookCube` baked) has its look written out
// in its chain: before the scale with `look.atSource`, else after it, the
// clip's YUV made 16-bit RGB with its matrix (the probe's; untagged, BT.709
// above 576 lines and BT.601 up to them) and range, lut3d of the cube
// (tetrahedral), back with the same matrix and range; the bug and burn-in
// after it. Outputs of one prefix split before their looks, those of one look
// after it.
// An output with AudioChoice::Source carries every audio stream of the clip
// (and each audio file of an OP-Atom set) as it is, each mapped by itself.
//
// Order: "-threads" ("1" with limitCPU, else "0"); the follow arguments
// (Follow only); "-vsync" "vfr"; "-i" and the clip (or "pipe:0"); the bug
// when any output lays it ("-f" "image2" "-pattern_type" "none" first when
// its path holds "%"); the set's audio files; the silence input when a
// patched channel is missing; "-filter_complex" and the graph (with limitCPU
// "-filter_complex_threads" "1"); then per output: "-map" its picture label,
// "-map" its audio and the preset's AudioCodec (or "-an"), "-timecode" and the
// clip's `tc`, "-metadata:s:v:0" "reel_name=<basename>", the preset's
// VideoCodec, fieldEncoding() for the output's height when the picture
// stays interlaced, with limitCPU "-threads" "1", and its path; last "-y".
//
// A single output of kind Plain at the source's size with the patched audio
// is the single output today's settings describe: its vector is exactly
// buildRenderCommand()'s for those settings with the output's preset, picture
// choices and path.
//
// Texts entering the graph go through filterGraphValue(); paths are made
// absolute. Refused, with a reason for the user, for every reason
// buildRenderCommand() refuses, and when there is no output, when an output
// has no path or two outputs write the same path, when an output's look
// grades and has no cube (never a render without its look), and when an editorial
// output's size isn't the clip's scaled by a whole factor.
RenderCommand buildDeliverablesCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const std::vector<DeliverableOutput> &outputs, InputForm input,
    const std::vector<InputForm> &setAudioInputs = {});

// Which outputs render in which FFmpeg: each render lists its outputs as
// indexes into the outputs it was made from, in their order.
struct DeliverableRenders
{
    std::vector<std::vector<std::size_t>> renders{};
    // Limit CPU use: the renders run one after another, never at once.
    bool oneAfterAnother = false;
};

// The renders of `outputs`: every output that isn't isolated in one render
// (first), each isolated one in a render of its own (in order). With
// `limitCPU` every output is a render of its own, one after another.
DeliverableRenders deliverableRenders(const std::vector<DeliverableOutput> &outputs, bool limitCPU);

// The outputs one render of deliverableRenders() writes.
std::vector<DeliverableOutput> renderOutputs(
    const std::vector<DeliverableOutput> &outputs, const std::vector<std::size_t> &render);

// The vector that renders `output` again, alone, from the finished clip: its
// path and its set's audio files read as files that no longer grow
// (InputForm::Path). Its packets equal those the output got in the render
// that failed.
RenderCommand buildDeliverableRerunCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const DeliverableOutput &output);

// The field order `output` is coded in, for its check: the clip's own when it
// stays interlaced (not deinterlaced) and fieldEncoding() gives its
// preset's encoder arguments for it; else empty.
QString deliverableFieldOrder(const ClipInfo &clip, const DeliverableOutput &output);
