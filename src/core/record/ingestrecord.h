#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include "settings/jsonfile.h"

// The editorial record: what happened to every clip of an ingest, written into
// the output folder's root after each clip (done or failed) for the people who
// take the outputs on.
//
// Vocabulary:
// - record entry: one clip's line, whatever became of it.
// - CSV record: "reelwright-ingest.csv", UTF-8, RFC 4180 (fields quoted when
//   they hold a comma, a quote or a line break; quotes doubled; lines ended by
//   CR LF), one header row, one row per entry.
// - ALE: an Avid Log Exchange file, tab-separated text in three sections:
//   "Heading" (FIELD_DELIM, VIDEO_FORMAT, AUDIO_FORMAT, FPS), "Column" (the
//   column names) and "Data" (one row per clip). A heading holds one FPS, so
//   there is one ALE per frame rate, "reelwright-ingest_<FPS>.ale", listing the
//   done clips of that rate.
// - ALE FPS: the frame-rate label without its drop-frame marker ("29.97" for
//   "29.97d"); drop frame shows in the timecodes' ";" instead.

inline const QLatin1String ingestCsvFileName("reelwright-ingest.csv");
inline const QLatin1String ingestAleFilePrefix("reelwright-ingest_");

// The patterns (gitignore style, as ASC MHL hash lists carry them) of the files
// the program keeps in the output folder beside the outputs, which change
// after every clip or come and go, and so are never recorded in the output
// folder's hash lists: the record's files ("reelwright-ingest.csv",
// "reelwright-ingest_*.ale"), the temporaries of renders ("._*.rendering*")
// and the render farm's spool (".reelwright/").
QStringList ingestRecordIgnorePatterns();

// One clip of the ingest. Texts stay empty and numbers at -1 (sizes, frames)
// or 0 (picture, channels) where nothing is known, as for a clip that failed
// before its probe or render.
struct IngestRecordEntry
{
    QString clipName{}; // the clip's base name, which is also the reel name its output carries
    QString sourcePath{}; // relative to the watch folder, "/" between folders
    // Every file the clip was rendered from, as `sourcePath`: the clip's own
    // file, then for an OP-Atom set its audio files, channel 1 first.
    QStringList sourceFiles{};
    qint64 sourceSize = -1; // bytes
    QString sourceXxh64{};
    QString hashList{}; // HashListCheck::summary: "matched xxh64 in <file>", "not in a hash list", "differs"
    QString frameRate{}; // the clip's frame-rate label: "25", "29.97d"
    QString startTimecode{}; // at the clip's label: "10:00:00:00", "01:00:00;00"
    qint64 frames = -1; // length in frames
    int width = 0;
    int height = 0;
    QString fieldOrder{}; // as FFprobe names it: "progressive", "tt"
    int sourceAudioChannels = 0;
    int outputAudioChannels = 0; // the output's audio tracks, A1..An in the ALE
    // What feeds each output channel, appliedPatchText(): "L=1 R=silence";
    // empty when no render started.
    QString audioPatch{};
    QString preset{};
    QString outputPath{}; // relative to the output folder
    qint64 outputSize = -1; // bytes
    QString outputXxh64{};
    QString status{}; // "done" or "failed"
    QString reason{}; // why it failed; empty when done
    QDateTime finishedAt{};
    double renderSeconds = 0;
    // Put into the record by a later start of the program, not when its output
    // got its name (the program was killed in between, or the record couldn't
    // be written then): its hashes were read from the files then.
    bool recordedLate = false;

    bool operator==(const IngestRecordEntry &other) const;
    bool operator!=(const IngestRecordEntry &other) const { return !(*this == other); }
};

// A clip's timecodes at its own label: start, end (exclusive: the first frame
// after the clip) and duration. Drop-frame labels give ";" before the frames.
struct ClipTimecodes
{
    QString start{};
    QString end{};
    QString duration{};

    bool operator==(const ClipTimecodes &other) const
    {
        return start == other.start && end == other.end && duration == other.duration;
    }
};

// The timecodes of a clip `frames` long starting at `startTimecode`, counted at
// `frameRate`; past 23:59:59 the end wraps into the next day as timecode does.
// Nothing when the label or the start can't be read, or `frames` is negative.
std::optional<ClipTimecodes> clipTimecodes(
    const QString &frameRate, const QString &startTimecode, qint64 frames);

// The text of the CSV record of `entries`, in their order. The columns: Clip,
// Source Path, Source Size, Source xxh64, Hash List, Start TC, End TC,
// Duration, Frame Rate, Frames, Resolution ("1920x1080"), Field Order, Source
// Audio Channels, Preset, Output Path, Output Size, Output xxh64, Status,
// Reason, Finished At (isoDateTimeWithOffset), Render Seconds (two decimals),
// Output Audio Channels, Audio Patch ("L=1 R=silence": which source channel
// feeds each output channel, and which are filled with silence), Recorded
// Late ("yes" for a row recordedLate, else empty), Source Files
// (`sourceFiles` joined with "; ").
QByteArray ingestCsvText(const std::vector<IngestRecordEntry> &entries);

// The entries of a CSV record as ingestCsvText() wrote it (columns found by
// their header names, so an older record with fewer columns reads too), so
// that a program started again carries the record on. Nothing for a text
// that isn't such a record (no "Clip" and "Status" columns, a quote left
// open).
std::optional<std::vector<IngestRecordEntry>> readIngestCsv(const QByteArray &text);

// The ALE FPS of a frame-rate label: "29.97" for "29.97d", "25" for "25".
QString aleFps(const QString &frameRate);

// The ALE VIDEO_FORMAT for a picture `height` pixels high: "1080", "720",
// "PAL" (576), "NTSC" (480, 486), else "CUSTOM".
QString aleVideoFormat(int height);

// One ALE file: its name in the output folder and its text.
struct AleFile
{
    QString fileName{};
    QByteArray text{};

    bool operator==(const AleFile &other) const { return fileName == other.fileName && text == other.text; }
};

// The ALE files of the done entries, one per ALE FPS in the order the rates
// first appear. Columns: Name, Tracks ("VA1A2"), Start, End, Duration, Tape
// (the clip name), Source File (the source path), Output File, Frames,
// Resolution, Field Order, Source xxh64, Output xxh64, Hash List, Preset. The
// VIDEO_FORMAT is that of the first clip's height in the file; AUDIO_FORMAT is
// 48khz. Tabs and line breaks inside values become spaces (the format has no
// quoting). Lines end with CR LF. Done entries without a frame rate are left
// out: no heading could hold them.
std::vector<AleFile> ingestAleFiles(const std::vector<IngestRecordEntry> &entries);

// Writes the CSV record and the ALE files of `entries` into `outputFolder`,
// each replaced atomically (a crash or a full disk leaves the previous file
// whole) and synced to storage. Stops at the first file that can't be
// written, with "cannot write <path>: <why>"; files written before it stay
// written. Never throws.
WriteResult writeIngestRecord(const QString &outputFolder, const std::vector<IngestRecordEntry> &entries);
