#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QMap>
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
//   CR LF), one header row, one row per entry. A cell a spreadsheet would take
//   for a formula (beginning with "=", "+", "-" or "@") is written with a "'"
//   before it, which reading takes off again.
// - other columns: columns a person added to the CSV record (an editor's
//   "Notes"); carried on, in their place, whenever the record is written again.
// - ALE: an Avid Log Exchange file, tab-separated text in three sections:
//   "Heading" (FIELD_DELIM, VIDEO_FORMAT, AUDIO_FORMAT, FPS), "Column" (the
//   column names) and "Data" (one row per clip). A heading holds one FPS and
//   one VIDEO_FORMAT, so there is one ALE per frame rate and picture format,
//   listing the done clips of both: "reelwright-ingest_<FPS>.ale" while the
//   rate's clips share one format, "reelwright-ingest_<FPS>_<VIDEO_FORMAT>.ale"
//   for each once they don't.
// - ALE FPS: the frame-rate label without its drop-frame marker ("29.97" for
//   "29.97d"); drop frame shows in the timecodes' ";" instead.

inline const QLatin1String ingestCsvFileName("reelwright-ingest.csv");
inline const QLatin1String ingestAleFilePrefix("reelwright-ingest_");
// What a record file that couldn't be read is renamed to, after its name:
// "reelwright-ingest.csv.unreadable-20240601-101500".
inline const QLatin1String unreadableRecordInfix(".unreadable-");

// The patterns (gitignore style, as ASC MHL hash lists carry them) of the files
// the program keeps in the output folder beside the outputs, which change
// after every clip or come and go, and so are never recorded in the output
// folder's hash lists: the record's files ("reelwright-ingest.csv",
// "reelwright-ingest_*.ale", and those kept aside as unreadable), the temporaries of renders
// ("._*.rendering*") and the render farm's spool (".reelwright/").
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
    // Of a render of a deliverable set: the deliverable the row's output is
    // ("editorial") and its kind ("editorial", "review"; empty for one
    // without a kind). Both empty for the single output of a render without
    // a set, whose record has no such columns.
    QString deliverable{};
    QString kind{};
    // Of an output graded by a look: the look as the record names it
    // (lookRecordText(): its name and its CDL's values) and the xxh64 of
    // the cube it was rendered through (empty when none was baked). Both
    // empty for an output without a look.
    QString look{};
    QString lookHash{};
    // The values of the other columns of the row it was read from, by column
    // name; an empty cell is no value.
    QMap<QString, QString> otherColumns{};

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

// The program's columns of the CSV record, in the order a new record has
// them: Clip, Source Path, Source Size, Source xxh64, Hash List, Start TC, End
// TC, Duration, Frame Rate, Frames, Resolution ("1920x1080"), Field Order,
// Source Audio Channels, Preset, Output Path, Output Size, Output xxh64,
// Status, Reason, Finished At (isoDateTimeWithOffset), Render Seconds (two
// decimals), Output Audio Channels, Audio Patch ("L=1 R=silence": which source
// channel feeds each output channel, and which are filled with silence),
// Recorded Late ("yes" for a row recordedLate, else empty), Source Files
// (`sourceFiles` joined with "; ").
QStringList ingestCsvColumnNames();

// The columns a record of deliverable sets adds after those: Deliverable,
// Kind. A record gets them once a row of it has a deliverable (or the file
// read had them); a record without sets stays as it always was.
QStringList ingestCsvDeliverableColumnNames();

// The columns a record of graded outputs adds after those: Look, Look Hash.
// A record gets them once a row of it has a look (or the file read had them).
QStringList ingestCsvLookColumnNames();

// The columns a CSV record is written with after it was read with
// `readColumns`: those in their order (each once), then the program's own
// that were missing, then the other columns of `entries` that were missing.
QStringList ingestCsvColumns(const QStringList &readColumns, const std::vector<IngestRecordEntry> &entries);

// The text of the CSV record of `entries`, in their order, with the columns
// ingestCsvColumns(readColumns, entries) (a new record's without any read).
QByteArray ingestCsvText(const std::vector<IngestRecordEntry> &entries, const QStringList &readColumns = {});

// A CSV record read back.
struct IngestCsvRecord
{
    std::vector<IngestRecordEntry> entries{};
    // The header row as the file has it.
    QStringList columns{};
    // Why the text isn't a record that can be read; empty when it is.
    QString error{};
    bool ok() const { return error.isEmpty(); }
};

// The CSV record in `text`, as ingestCsvText() wrote it or a spreadsheet
// saved it again: a UTF-8 byte-order mark, ";" between fields instead of ","
// (as spreadsheets in many languages save it; whichever the header row holds
// more of outside quotes), every field quoted, lines ended by CR LF, LF or CR,
// a decimal comma in Render Seconds. Columns are found by their header names,
// so an older record with fewer columns reads too; the rest are other columns.
// Rows without a clip name and a source path (a spreadsheet's empty rows) are
// left out. An error ("it isn't UTF-8 text", "it has no Clip and Status
// columns", "a quoted field is never closed") for a text that isn't such a
// record. Rows written by ingestCsvText() read back equal.
IngestCsvRecord readIngestCsvRecord(const QByteArray &text);

// The entries of readIngestCsvRecord(text); nothing when it is no record.
std::optional<std::vector<IngestRecordEntry>> readIngestCsv(const QByteArray &text);

// What reading an output folder's CSV record came to.
struct IngestRecordRead
{
    // The record; none when there was no file, or it couldn't be read.
    IngestCsvRecord record{};
    // The file couldn't be read: why ("<path> can't be read (<error>)"), and
    // where it and the ALE files written from it were renamed, so that a new
    // record replaces none of them ("<name>.unreadable-<yyyyMMdd-HHmmss>", as
    // the preferences file's broken copy is named; "-2", "-3"... when taken),
    // or why they couldn't be.
    QString unreadable{};
    QStringList keptAside{};
};

// Reads the CSV record in `outputFolder`; a file that can't be read is kept
// aside at `now` (something other than a file under its name is left as it
// is). Never throws.
IngestRecordRead readIngestRecord(const QString &outputFolder, const QDateTime &now);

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

// The ALE files of the done entries, one per ALE FPS and VIDEO_FORMAT in the
// order they first appear, named as the vocabulary says. Columns: Name,
// Tracks ("VA1A2"), Start, End, Duration, Tape (the clip name), Source File
// (the source path), Output File, Frames, Resolution, Field Order, Source
// xxh64, Output xxh64, Hash List, Preset. Of a clip's deliverables only
// its editorial outputs (and those without a kind) are listed: the ALE is
// what an editing system relinks by. Once a listed clip's done review
// output has a look, the ALE gets a last column, Review Look: for each row
// the looks of its clip's done review outputs (their Look, "; " between
// two). AUDIO_FORMAT is 48khz. Tabs and line breaks inside values become
// spaces (the format has no quoting). Lines end
// with CR LF. Done entries without a frame rate are left out: no heading could
// hold them.
std::vector<AleFile> ingestAleFiles(const std::vector<IngestRecordEntry> &entries);

// Writes the CSV record (with the columns ingestCsvColumns(readColumns,
// entries)) and the ALE files of `entries` into `outputFolder`, each replaced
// atomically (a crash or a full disk leaves the previous file whole) and
// synced to storage, and removes the record's ALE files that no done entry
// fills any more (its clips failed since, or went to a file of their format).
// Stops at the first file that can't be written or removed, with "cannot
// write <path>: <why>" or "cannot remove <path>: <why>"; files written before
// it stay written. Never throws.
WriteResult writeIngestRecord(const QString &outputFolder, const std::vector<IngestRecordEntry> &entries,
    const QStringList &readColumns = {});
