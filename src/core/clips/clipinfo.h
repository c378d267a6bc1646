#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "clips/clipstatus.h"
#include "settings/jsonfile.h"

// The clip record and the reading of FFprobe's answer about the clip.
//
// Vocabulary:
// - probe answer: what `ffprobe -v error -print_format json -show_format
//   -show_streams <clip>` prints on standard output, one JSON object with a
//   "format" object and a "streams" array;
// - frame-rate label: "23.976", "24", "25", "29.97", "30", "47.952", "48", "50",
//   "59.94", "60" or another rate as printed ("120.0"), with "d" appended for
//   drop-frame counting ("29.97d");
// - clip status: ClipStatus (clipstatus.h), Todo, Rendering, Done or Failed.

// One video or audio stream of a clip: FFmpeg's stream id for input 0 ("0:" and
// FFprobe's stream index) and its channel count, 0 for video.
struct TrackEntry
{
    QString id{};
    int channels = 0;

    bool operator==(const TrackEntry &other) const { return id == other.id && channels == other.channels; }
    bool operator!=(const TrackEntry &other) const { return !(*this == other); }
};

// The part of a stored frame that is picture, for a format that stores lines
// above it that are no picture: D-10 (IMX) keeps its vertical blanking (VBI)
// band, 32 lines over 576 (625-line systems) or 26 over 486 (525 lines), and
// FFmpeg decodes the whole stored frame.
struct ActivePicture
{
    int storedWidth = 0;
    int storedHeight = 0;
    int width = 0;
    int height = 0;
    // The stored row the picture begins at.
    int top = 0;
    // The pixel aspect of the active picture, "64/45", so that it shows at the
    // display aspect the probe reads for the stored frame; empty when the
    // probe gives no aspect.
    QString sampleAspect{};

    bool operator==(const ActivePicture &other) const
    {
        return storedWidth == other.storedWidth && storedHeight == other.storedHeight && width == other.width
            && height == other.height && top == other.top && sampleAspect == other.sampleAspect;
    }
    bool operator!=(const ActivePicture &other) const { return !(*this == other); }
};

// What a probe says of a video stream's stored picture, as far as the active
// picture depends on it.
struct StoredPicture
{
    QString formatName{}; // the format's "format_name": "mxf"
    QString codecName{}; // "mpeg2video"
    QString profile{}; // "4:2:2"
    int width = 0;
    int height = 0;
    QString displayAspect{}; // "16:9", of the stored frame
    QString sampleAspect{}; // "608:405", of the stored frame
};

// The active picture of a D-10 stream, or nothing for any other: D-10 is
// MPEG-2 4:2:2 in MXF stored at 720x608 (active 720x576 from row 32) or
// 720x512 (active 720x486 from row 26). Its pixel aspect keeps the display
// aspect the probe reads for the stored frame (FFprobe's "16:9" gives 64/45 at
// 720x576, "4:3" gives 9/10 at 720x486); without one it comes from the stored
// frame's sample aspect, and without that it stays empty.
std::optional<ActivePicture> d10ActivePicture(const StoredPicture &stored);

// What an MXF file says of the clip it belongs to when one clip is kept in
// several files (OP-Atom: the picture in one file, each audio track in a file
// of its own), as FFprobe reads it. The UMIDs are FFprobe's texts ("0x" and 64
// hexadecimal digits), upper-cased; empty where the file doesn't give one.
struct PackageLinks
{
    // The file package of the file's own essence: the first video stream's
    // tags.file_package_umid, or in a file without video the first audio stream's.
    QString filePackageUmid{};
    // format.tags.material_package_umid: the clip, shared by every file of a set.
    QString materialPackageUmid{};
    // The file's data streams with tags.data_type "audio", in stream order: the
    // file packages (and track names, "A1") of the audio files that hold a
    // picture file's channels.
    QStringList audioTrackUmids{};
    QStringList audioTrackNames{};
    // An OP-Atom file (format.tags.operational_pattern_ul) with audio and no video.
    bool audioOnly = false;
    // A data stream with tags.data_type "video": the clip's picture is in another file.
    bool listsPictureTrack = false;

    // An audio file of a set whose picture is in another file: one that waits
    // for its picture file rather than fail as a clip without video.
    bool waitsForPicture() const
    {
        return audioOnly && listsPictureTrack && !filePackageUmid.isEmpty() && !materialPackageUmid.isEmpty();
    }

    bool operator==(const PackageLinks &other) const
    {
        return filePackageUmid == other.filePackageUmid && materialPackageUmid == other.materialPackageUmid
            && audioTrackUmids == other.audioTrackUmids && audioTrackNames == other.audioTrackNames
            && audioOnly == other.audioOnly && listsPictureTrack == other.listsPictureTrack;
    }
    bool operator!=(const PackageLinks &other) const { return !(*this == other); }
};

// One audio file of an OP-Atom set, as the render of its picture file reads it:
// the file, its channels (all of its audio stream's; the stream is picked by
// type, its index differs from file to file) and its length in seconds.
struct SetAudioFile
{
    QString path{};
    int channels = 0;
    double length = 0;

    bool operator==(const SetAudioFile &other) const
    {
        return path == other.path && channels == other.channels && length == other.length;
    }
    bool operator!=(const SetAudioFile &other) const { return !(*this == other); }
};

// One source clip: where it lies, its place in the render queue and what
// FFprobe found in it. `res`, `fieldorder` and `tracklist` stay empty until the
// analysis has run.
struct ClipInfo
{
    QString fullpath{};
    QString basename{};
    ClipStatus status = ClipStatus::Todo;
    // Unset until the analysis has run.
    std::optional<QString> tc{};
    // "unknown" until the analysis runs, which unsets it and then sets it from
    // each video stream; a clip without video keeps it unset.
    std::optional<QString> fps = QStringLiteral("unknown");
    double length = 0; // seconds
    std::vector<TrackEntry> tracklist{};
    // The picture's size, "1920x1080": the active picture's where the stored
    // frame holds more (`activePicture`).
    QString res{};
    QString fieldorder{};
    // Set when the stored frame holds more than the picture (D-10); the
    // render crops to it.
    std::optional<ActivePicture> activePicture{};
    // The picture's colour as the probe names it ("bt709", "smpte170m"; the
    // transfer "arib-std-b67"; the range "tv" or "pc"); empty when untagged.
    // What a look converts the picture to RGB with, and a camera rule matches.
    QString colorSpace{};
    QString colorTransfer{};
    QString colorRange{};
    // The file's identification (MXF "company_name", "product_name"): the
    // camera or program that wrote it; empty when the file names none.
    QString companyName{};
    QString productName{};
    // True once the analysis finished without failure.
    bool processed = false;
    // Why the clip failed (its probe or its render); empty unless `status`
    // went Failed, or a probe failed on a clip its output keeps Done.
    QString failure{};
    // Seconds of output FFmpeg has reached while `status` is Rendering;
    // unset before its first progress report.
    std::optional<double> renderReached{};
    // How the last render started patched the audio (appliedPatchText():
    // "L=1 R=silence") and which of its output channels it filled with silence
    // (silentChannelsNote()); empty before a render.
    QString audioPatch{};
    QString silenceNote{};
    // Of a render of a deliverable set: each deliverable's state, one a line
    // ("review: failed: ..."); empty without a set.
    QString deliverableNote{};
    // Why its job on the farm still waits, while Slurm has held it long
    // ("the farm job 12 has waited 10 min: Slurm holds it (Resources)").
    QString farmNote{};
    // What the file says of a set it belongs to (set by the analysis).
    PackageLinks links{};
    // For the picture file of an OP-Atom set: the audio files holding its
    // channels, channel 1 first, once every track it lists has its file
    // (the watch loop links them); empty otherwise. The set is rendered as
    // one clip under the picture file's name.
    std::vector<SetAudioFile> setAudio{};

    bool operator==(const ClipInfo &other) const;
    bool operator!=(const ClipInfo &other) const { return !(*this == other); }
};

// A fresh record for the clip file at `fullpath` (kept as given): status Todo,
// `tc` unset, `fps` "unknown", `length` 0, not processed. The base name is the
// file name less its extension: "Interview 01.MXF" gives "Interview 01".
ClipInfo createclip(const QString &fullpath);

// What the analysis came to: an empty `failure` when it finished.
struct AnalysisResult
{
    QString failure{};
    bool ok() const { return failure.isEmpty(); }
};

// Fills `clip` in from a parsed probe answer: start timecode, frame-rate label,
// length, picture size, field order, track list and package links.
//
// Starts from `tracklist` empty, `tc` "00:00:00:00", `fps` unset, `length` 0,
// `res` and `fieldorder` "unknown", `links` empty (`setAudio` is the watch
// loop's and stays). The start timecode comes from the format's
// "timecode" tag, then from the tags "title", "album" and "artist" when "artist"
// reads "tc=<timecode>", then from the first video stream carrying one while it
// still reads "00:00:00:00". Each video stream sets `res`, `fieldorder` and `fps`
// again, so the last one wins; each video and audio stream adds a track entry.
// The links come from the tags (PackageLinks); a tag that isn't text counts as
// missing there, since a clip renders without them.
//
// Fails with a reason, and stops at that step, when a member the analysis needs
// is missing or of the wrong type, "duration" is no number, "r_frame_rate" is not
// two whole numbers around "/" or has a zero denominator, or the start timecode
// doesn't read at the clip's label. The values set before the failing step stay.
// Never throws; doesn't touch `status`, `processed` or `failure`.
AnalysisResult analyseprobe(ClipInfo &clip, const OrderedJson &probe);

// The frame-rate label for FFprobe's "r_frame_rate" ("30000/1001" gives
// "29.97", "125/1" gives "25", "120/1" gives "120.0"), or nothing when the text
// isn't two whole numbers around one "/" or the denominator is 0.
std::optional<QString> frameRateLabel(const QString &rFrameRate);

// Reads FFprobe's standard output as one JSON object. Its standard error never
// belongs here: FFprobe writes its complaints there and its answer here. Fails
// (no value, a reason) on empty output, output that isn't one JSON document
// (invalid UTF-8 and NUL bytes included) or is nested deeper than maxJsonDepth
// (parseJsonDocument(), jsonfile.h), and on a document that isn't an object.
ReadResult readProbeAnswer(const QByteArray &standardOutput);

// How one FFprobe run ended, as the process runner reports it.
struct ProbeOutcome
{
    bool started = false;
    QString startError{}; // why the program couldn't be started
    QString stopReason{}; // why a started run was stopped before it ended by itself
    QByteArray standardOutput{};
    QByteArray standardError{};
};

// Applies a finished FFprobe run to `clip`: reads the answer, analyses it and
// sets `processed`, `status` and `failure`.
//
// A run that couldn't be started or was stopped, an answer that can't be read, an analysis that
// fails or a clip without a video stream (an audio file that waits for its
// picture file, PackageLinks::waitsForPicture(), with opAtomAudioReason)
// leaves `processed` as the analysis left it and sets `status` Failed
// (unless the clip is already Done: its output exists) and `failure` to the reason, FFprobe's first error
// line added. A run that ends well clears `failure`. Gives the trace lines the caller should write: FFprobe's
// error output and the reason (not opAtomAudioReason, which is no fault of the file), each naming the clip.
// Never throws.
QStringList applyProbeOutcome(ClipInfo &clip, const ProbeOutcome &outcome);

// Why an OP-Atom audio file fails as a clip of its own: no picture file claims it.
inline const QString opAtomAudioReason
    = QStringLiteral("an audio file of an OP-Atom clip whose picture file isn't in the watch folder");

// Whether FFprobe's operational_pattern_ul text ("060e2b34.04010102.0d010201.10030000")
// names OP-Atom: the SMPTE label 06 0e 2b 34 04 01 01 xx 0d 01 02 01 with 0x10 next.
bool isOpAtomPattern(const QString &operationalPatternUl);

// The clip's source audio channels: its own audio streams' and its set's audio files'.
int sourceAudioChannels(const ClipInfo &clip);
