#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "settings/jsonfile.h"

class Prefs;

// The FFmpeg command that transcodes one clip into the loaded preset.
//
// Vocabulary:
// - argument vector: FFmpeg's arguments, one element per argument, handed to
//   the program without a shell;
// - filter graph: the value after "-filter_complex"; the audio graph maps the
//   patched source channels (silence for a channel the clip lacks) and the
//   video chain deinterlaces, lays the bug over the picture and burns the
//   timecode in;
// - bug: a PNG logo laid over the picture at the position its file name gives
//   ("Station_40_30.png": 40 pixels from the left, 30 from the top);
// - rate term: "r=<rate>:" in the burn-in element, the rate drawtext counts
//   the timecode at ("r=25:", "r=30000/1001:");
// - input form: how FFmpeg reads the clip (InputForm).

// How FFmpeg reads the clip. Only the text after "-i" and the four follow
// arguments differ between the forms.
enum class InputForm {
    // "-rw_timeout" "5000000" "-follow" "1" before "-i" and the clip's path:
    // FFmpeg keeps reading at the end of a file that still grows and gives up
    // after 5 s without new data. On a finished clip it costs 25-45 s (about
    // 10 s before the first frame and 15-25 s after the last).
    Follow,
    // "-i" and the clip's path alone: a clip that no longer grows.
    Path,
    // "-i" "pipe:0": the program itself writes the clip into FFmpeg's standard
    // input as it grows.
    Pipe,
};

// What the builder reads of the preferences, taken at the moment a render is
// built so that a change made while watching applies from the next render on.
struct RenderSettings
{
    bool limitCPU = false;
    bool addbug = false;
    QString bugfile{};
    bool deinterlace = false;
    bool burnin = false;
    // The burnt-in text's height in percent of the picture height.
    double fontsize = 5;
    QStringList patchlist{QStringLiteral("video 1"), QStringLiteral("video 2")};
    bool retainSub = false;
    QString watchfolder{};
    QString lastoutputloc{};
    // The loaded preset: its name and its content (`codecdict`).
    QString preset{};
    OrderedJson codecdict = OrderedJson::array();
};

// The settings `prefs` holds now. On/off fields read as Prefs::flag does; a
// `fontsize` that isn't a number reads as 5.
RenderSettings renderSettings(const Prefs &prefs);

// The loaded preset's arguments and output extension.
struct RenderPreset
{
    QStringList videoCodec{};
    QStringList audioCodec{};
    // The first element of `Format`, white space trimmed at both ends (".mp4").
    QString extension{};
    // `Interlaced`, optional: what the encoder needs to code fields
    // ({"-flags", "+ildct"} for DNxHD); empty: interlacedEncoding() decides.
    QStringList interlaced{};
};

// A preset read from `codecdict`, or why it can't be used: not an object, or
// `VideoCodec`, `AudioCodec` or `Format` missing or not a list of texts
// (`Format` also needs an element), or `Interlaced` there and not a list of
// texts. The reason names the preset `name` and the key.
struct PresetReading
{
    std::optional<RenderPreset> preset{};
    QString refusal{};
};
PresetReading readRenderPreset(const QString &name, const OrderedJson &codecdict);

// Where a clip's output goes.
struct OutputLocation
{
    QString folder{}; // made by the caller before the render starts
    QString path{}; // the folder and the clip's base name with the preset's extension
    QString refusal{}; // why there is no location; then folder and path are empty
    bool ok() const { return refusal.isEmpty(); }
};

// The output of `clip`: the name is its `basename` and the preset's extension;
// the folder is `lastoutputloc`, followed, with `retainSub` on, by the clip's
// folders below `watchfolder`. Parts are joined with the running system's
// separator. A clip directly in the watch folder, or one outside it (a dropped
// file), goes straight into the output folder: a clip outside must not lead its
// output out of the output folder. Refused when no output folder is set or the
// preset can't be read.
OutputLocation outputLocationFor(const ClipInfo &clip, const RenderSettings &settings);

// The folders between `watchFolder` and the clip at `clipPath`, as written in
// the clip's path (what Retain subfolders adds below the output folder); an
// empty list for a clip directly in the watch folder, nothing for one outside
// it or without a watch folder. On Windows the folders compare without case.
std::optional<QStringList> clipSubfolders(const QString &watchFolder, const QString &clipPath);

// The argument vector for `clip`, or why it can't be built.
struct RenderCommand
{
    QStringList arguments{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// Builds FFmpeg's arguments that transcode `clip` into the loaded preset and
// write `outputPath`, reading the clip as `input` says, with the burn-in font
// at `fontPath`.
//
// Order: "-threads" ("1" with limitCPU, else "0"); the follow arguments
// (Follow only); "-vsync" "vfr"; "-i" and the clip (or "pipe:0"); "-i" and the
// bug (addbug); the set's audio files (below); the silence input when a patched channel is missing (the graph
// cuts it to the picture's length, so an output never outlasts its picture,
// also when the clip comes through a pipe); "-map" the video stream; "-map"
// "1:0" (addbug); the filter graph with "-map" "[out]" and the preset's
// AudioCodec, or "-an" when no channel is patched (the audio graph takes each
// patched channel as a channel of its own and joins them with amerge; a lone
// channel is mono);
// "-timecode" and the clip's `tc`; "-metadata:s:v:0" "reel_name=<basename>";
// the preset's VideoCodec, then fieldEncoding() for the clip's field
// order unless it is deinterlaced; with limitCPU "-threads" "1" (and
// "-filter_complex_threads" "1" when there is a graph); the output and "-y".
//
// The video chain crops a clip with an `activePicture` to it first, and sets
// its pixel aspect; then deinterlaces, lays the bug, burns the timecode in.
//
// Texts that enter the filter graph (the timecode, the font path) go through
// filterGraphValue(), so they can add no option and no filter. Paths after
// "-i" and the output are made absolute (against the current folder), so
// "concat:x.mxf" or "pipe:1" names a file. A bug path holding "%" gets "-f"
// "image2" "-pattern_type" "none": FFmpeg would read it as a numbered
// sequence ("Logo%d.png" opens Logo1.png).
//
// Refused, with a reason for the user, when the clip's probe hasn't completed,
// it has no video stream, no start timecode, no frame-rate label or no picture
// height, when burn-in is on and the label names no rate, when the preset
// can't be read (readRenderPreset), and when an argument would hold a NUL
// character (no program can receive one). Doesn't check that files exist.
//
// The picture file of an OP-Atom set (clip.setAudio) reads each audio file as
// one more input after the bug, by its path, with the follow arguments before
// its "-i" where `setAudioInputs` (one form per audio file; Path where it is
// shorter) says Follow: an audio file still growing beside a picture fed
// through the pipe. Its channels follow the clip's own in the patch's
// count, file after file in the set's order; each file's audio stream is taken
// by type ("[1:a:0]"). The silence input is then the one after them.
RenderCommand buildRenderCommand(const ClipInfo &clip, const RenderSettings &settings,
    const QString &fontPath, const QString &outputPath, InputForm input,
    const std::vector<InputForm> &setAudioInputs = {});

// Whether an output of a clip of `fieldOrder` (as FFprobe names it) shows its
// top field first: "tt" and "bt" (the second letter is the field shown first)
// do, "bb" and "tb" don't; nothing for "progressive", "unknown" and the rest.
std::optional<bool> topFieldFirst(const QString &fieldOrder);

// The arguments, after the preset's `videoCodec`, that make its encoder code
// an interlaced picture `height` lines high interlaced in the source's
// `fieldOrder`: for "prores", "prores_aw" and "prores_ks" "-flags"
// "+ildct+ilme" "-top" and "1" (top field first) or "0"; for "libx264" the
// same, with "-x264opts" "bff=1" for bottom first. The encoder is the last one
// "-c:v" (or "-codec:v", "-vcodec") names. A "-flags" or "-x264opts" of the
// preset's own is carried into these ("+cgop" gives "+cgop+ildct+ilme"), since
// FFmpeg keeps only an option's last value. Nothing for a progressive or
// unknown order, for any other encoder, and for heights the encoder can't code
// as fields (libx264: not a multiple of 4; "prores": 16 more than a multiple
// of 32, on which FFmpeg 5.1 crashes): these code the picture as they do.
QStringList interlacedEncoding(const QStringList &videoCodec, const QString &fieldOrder, int height);

// The arguments after `preset`'s VideoCodec that code a picture `height`
// lines high in the interlaced `fieldOrder`: the preset's `Interlaced` and
// "-top" "1" (top field first) or "0" when it has them, else
// interlacedEncoding()'s. Nothing for a progressive or unknown order.
QStringList fieldEncoding(const RenderPreset &preset, const QString &fieldOrder, int height);

// The field order the output of `clip` is coded in, for its check: the clip's
// own when the render leaves it interlaced (not deinterlaced) and
// fieldEncoding() gives the preset's encoder arguments for it; else empty.
QString encodedFieldOrder(const ClipInfo &clip, const RenderSettings &settings);

// `value` as one value of a filter's option inside a filter graph, so that
// FFmpeg's two levels of parsing give back exactly `value`.
//
// Level 1 (the filter's "key=value:key=value") treats "\\", "'" and ":" as
// special; level 2 (the graph, split at "[", "]", "," and ";") treats "\\" and
// "'", and takes text inside '…' literally. So: a backslash before every "\\",
// "'", ":" and ";" (and before white space at either end, which level 1 would
// trim), the whole in '…', and every "'" inside written as "'\\''".
// "10:00:00:00" gives "'10\\:00\\:00\\:00'", "C:/x.ttf" gives "'C\\:/x.ttf'".
QString filterGraphValue(const QString &value);

// The rate drawtext counts the clip's timecode at, for the frame-rate label
// `label`: "23.976" gives "24000/1001", any label containing "29" gives
// "30000/1001", any containing "59" "60000/1001"; any other 1000/1001 rate
// N·1000/1001 with N the whole rate it rounds to ("47.952" gives
// "48000/1001"); a whole rate the integer ("60", "120.0" gives "120"); any
// other rate its exact fraction ("12.5" gives "25/2"). A drop-frame label
// takes the rate of its label without the marker ("25d" gives "25").
// Nothing for a label that names no positive rate ("unknown").
std::optional<QString> timecodeRate(const QString &label);

// The burn-in text size for a picture `height` pixels high at `fontsize`
// percent: height × fontsize ÷ 100 in double precision, in its shortest
// round-trip form with at least one decimal (1080 at 5 gives "54.0", at 7
// "75.6"; 576 at 5 gives "28.8").
QString fontSizeText(int height, double fontsize);

// The overlay position a bug file's name gives, "x:y". The file name less its
// folder and extension is split at "_"; with exactly three parts whose second
// and third are whole decimal numbers (a sign and surrounding blanks allowed),
// they are the position in plain decimal ("Logo_40_30.png" gives "40:30",
// "Logo_-10_20.png" "-10:20"). Anything else gives "0:0", the top left corner.
QString getoverlaypos(const QString &path);

// `path` as FFmpeg must get it to read it as a file: unchanged when absolute
// on the running system, else joined to `currentFolder`.
QString absoluteForFfmpeg(const QString &path, const QString &currentFolder);
