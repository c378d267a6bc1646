#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "clips/clipinfo.h"
#include "watch/copywatch.h"

class QIODevice;

// OP-Atom sets: one clip kept in several files, the picture in one and each
// audio track in a file of its own (Panasonic P2 cards, Avid media). The files
// tell which belong together only by their package UMIDs (PackageLinks), never
// by their names: the picture file's audio tracks name the file package of each
// audio file, and every file of a set names the same material package.
//
// Vocabulary:
// - picture file: a file with video whose data streams list audio tracks
//   (isSetPicture()); the set's clip, named and rendered as the file is;
// - audio file: an OP-Atom file with audio and no video whose clip's picture
//   is in another file (PackageLinks::waitsForPicture()); never a clip of its
//   own while a picture file claims it (an OP-Atom file of audio alone, whose
//   clip has no picture, is a clip without video as any other);
// - claim: a picture file's track naming an audio file's file package, both
//   files naming the same material package.

// The 14 bytes a header partition pack's key starts with (the 15th says open or
// closed, complete or not; the 16th is 00).
inline const QByteArray headerPartitionKeyPrefix = QByteArray::fromHex("060e2b34020501010d0102010102");

// Whether `file` (open for reading) starts with a header partition pack whose
// operational pattern is OP-Atom (isOpAtomPattern()'s label). Reads the first
// 105 bytes at most, cheap enough for every file a look passes over; moves the
// file's position. False for anything shorter, unreadable, with a run-in
// (which OP-Atom writers don't write), or of another pattern. The pack is the
// first thing written, so a copy that has only begun already shows it.
bool headerNamesOpAtom(QIODevice &file);
// The same for the file at `path`; false when it isn't a regular file (or a
// link to one) or can't be opened.
bool headerNamesOpAtom(const QString &path);

// Whether `links` are a picture file's: not audio-only, a material package,
// and at least one audio track.
bool isSetPicture(const PackageLinks &links);

// One file as the grouping sees it.
struct SetCandidate
{
    QString path{};
    PackageLinks links{};
};

// One picture file and its audio files.
struct ClipSet
{
    // The picture file's index among the candidates.
    int picture = -1;
    // For each audio track the picture lists, in its order (channel k of the
    // clip is track k's file), the index of the audio file that holds it; -1
    // where no candidate does.
    std::vector<int> audio{};

    bool complete() const;
    bool operator==(const ClipSet &other) const { return picture == other.picture && audio == other.audio; }
};

// What the grouping of a watch folder's files came to.
struct SetGrouping
{
    // One per picture file, in candidate order.
    std::vector<ClipSet> sets{};
    // The audio files no picture file claims, in candidate order.
    std::vector<int> unclaimed{};
};

// Groups `candidates` into sets. An audio file is claimed by a picture file's
// track when both name the same material package and the track names the
// audio file's file package, the UMIDs compared as whole texts. Each audio file
// holds at most one track: of two that carry the same UMIDs (a card copied in
// twice), a picture takes the one whose folder shares the most leading folders
// with its own, the first of equals. Files that are neither pictures nor audio
// files (single-file clips) take no part. Pure.
SetGrouping groupClipSets(const std::vector<SetCandidate> &candidates);

// Whether the files of a set have waited long enough for what is missing: an
// audio file no picture file claims, a picture file whose track has no file.
// True once `nowMs` is limits.stalledQuietMs past `lastChangeMs`, the last
// change seen among the OP-Atom files still coming in: while any of them
// changes, a missing file may still arrive. Any `lastChangeMs` is taken,
// std::numeric_limits<qint64>::min() for "no change seen" among them.
bool setWaitOver(qint64 lastChangeMs, qint64 nowMs, const CopyLimits &limits);

// Why a picture file whose tracks `missing` (indexes into its
// audioTrackUmids) have no audio file fails: "the audio file of track A2 is
// missing (no file in the watch folder holds its file package 0x…)", the
// tracks joined with "; ".
QString missingAudioReason(const PackageLinks &picture, const std::vector<int> &missing);

// Why a set fails whose audio file at `audioPath` is shorter than its picture:
// "the audio file 0001AB01.MXF ends at 00:00:04:10, the picture at 00:00:05:00",
// both lengths as timecodes at the picture's label `fps`; nothing when the
// audio, rounded to whole frames, is as long as the picture or longer, or the
// label can't be read.
std::optional<QString> shortAudioReason(
    const QString &audioPath, double audioSeconds, double pictureSeconds, const QString &fps);
