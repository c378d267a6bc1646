#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Telling whether a clip file is still being copied in (or written by a
// recorder), from what the file itself shows over time.
//
// Vocabulary:
// - random index pack: the pack an MXF file ends with; its last 4 bytes give
//   the pack's length in bytes (big-endian), and the pack starts with
//   randomIndexPackKey. A file copied in order gets those bytes last, so a file
//   that ends in one is complete.
// - quiet time: how long the file's size hasn't changed.

// The 16 bytes a random index pack starts with.
inline const QByteArray randomIndexPackKey = QByteArray::fromHex("060e2b34020501010d01020101110100");

// True when `file` (open for reading, seekable) ends in a random index pack:
// its last 4 bytes give a length L with 20 <= L <= the file's size, and the
// 16 bytes L bytes before the end are randomIndexPackKey. Moves the file's
// position. False for anything shorter or unreadable.
bool endsInRandomIndexPack(QIODevice &file);

// The same for the file at `path`; false when it isn't a regular file (or a
// link to one) or can't be opened.
bool endsInRandomIndexPack(const QString &path);

// How long a copy may stay quiet before the watcher decides about it. Tests
// lower them.
struct CopyLimits
{
    // A file without a random index pack counts as complete once its size
    // hasn't changed for this long.
    qint64 completeQuietMs = 30 * 1000;
    // A copy that hasn't grown for this long has stopped for good.
    qint64 stalledQuietMs = 10 * 60 * 1000;
};

// What the watcher makes of a copy.
enum class CopyState {
    Growing, // still coming in: more bytes may follow
    Complete, // ends in a random index pack, or quiet for completeQuietMs
    Stalled, // quiet for stalledQuietMs without being complete
};

// The size history of one clip file, fed with what the file showed at each
// look. Pure: the caller reads the file and the clock.
class CopyWatch
{
public:
    // Records that at `nowMs` the file held `size` bytes and did (or didn't)
    // end in a random index pack.
    void observe(qint64 size, bool endsInPack, qint64 nowMs);

    // The state at `nowMs`. Growing before the first look; Complete once the
    // file ends in a random index pack. Otherwise the quiet time decides, by
    // whichever of the two limits is shorter, and that answer holds while the
    // file stays quiet: with the defaults (30 s before 10 minutes) a quiet copy
    // without a pack counts as complete, and the render's output check tells
    // whether it was whole; with stalledQuietMs below completeQuietMs a quiet
    // copy without a pack is stalled and never complete.
    CopyState state(qint64 nowMs, const CopyLimits &limits) const;

    // True when the size changed between the last two looks, or there haven't
    // been two yet.
    bool changedLately() const;

    // The size at the last look, or -1 before any.
    qint64 size() const { return m_size; }
    // When the size last changed (the first look counts as a change).
    qint64 lastChangeMs() const { return m_lastChangeMs; }
    bool endsInPack() const { return m_endsInPack; }

private:
    qint64 m_size = -1;
    qint64 m_previousSize = -1;
    qint64 m_lastChangeMs = 0;
    int m_looks = 0;
    bool m_endsInPack = false;
};
