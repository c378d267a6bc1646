#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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

// What one look at a clip file shows.
struct FileLook
{
    // Bytes; -1 when there is no such file (or it can't be read).
    qint64 size = -1;
    // Its last modification, in milliseconds since the epoch; -1 when unknown.
    qint64 modifiedMs = -1;
    bool endsInPack = false;
    // Which file it is (Platform::fileIdentity); zeros when unknown.
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileLook &other) const
    {
        return size == other.size && modifiedMs == other.modifiedMs && endsInPack == other.endsInPack
            && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileLook &other) const { return !(*this == other); }
};

// A look at the regular file (or link to one) at `path` now: its size,
// modification time and identity, and whether it ends in a random index pack.
// Anything else (nothing, a folder, a FIFO) gives the empty look, size -1.
FileLook lookAtFile(const QString &path);

// A look at each of `paths` (lookAtFile()), in their order, made off the
// calling thread on threads kept for looks at files: a share that hangs holds
// those, not the caller's event loop.
QFuture<std::vector<FileLook>> lookAtFilesLater(const QStringList &paths);

// The threads kept for work on files a share may hold up (looks, the checks
// and claims before a render, removals): a thread that hangs there holds one
// of these, never the event loop, and the program's end doesn't wait for it.
QThreadPool &fileErrands();

// Runs `errand` on fileErrands().
template <typename Errand> auto runFileErrand(Errand errand) -> QFuture<decltype(errand())>
{
    return QtConcurrent::run(&fileErrands(), std::move(errand));
}

// Removes the file `path` on fileErrands(), not waiting for the result.
void removeFileLater(const QString &path);
// Removes `paths` on fileErrands() and waits for that until `bound` at the
// most (the program's end); whether they were all removed within it.
bool removeFilesWithin(const QStringList &paths, const QDeadlineTimer &bound);

// Whether the file changed between two looks: another size, another
// modification time (a copy that set the full size first and fills it in
// place, or a file overwritten in place), or another file under the name.
// Looks that don't know a time or an identity don't compare on it.
bool fileChanged(const FileLook &before, const FileLook &now);

// How long a file had been quiet before the first look at it, by its
// modification time against `wallNowMs` (ms since the epoch): 0 when the time is
// unknown or lies ahead (another machine's clock).
qint64 quietBeforeLook(const FileLook &look, qint64 wallNowMs);

// How long a copy may stay quiet before the watcher decides about it. Tests
// lower them.
struct CopyLimits
{
    // A file without a random index pack counts as complete once it hasn't
    // changed for this long.
    qint64 completeQuietMs = 30 * 1000;
    // A copy that hasn't changed for this long has stopped for good.
    qint64 stalledQuietMs = 10 * 60 * 1000;
};

// What the watcher makes of a copy.
enum class CopyState {
    Growing, // still coming in: more bytes may follow
    Complete, // ends in a random index pack, or quiet for completeQuietMs
    Stalled, // quiet for stalledQuietMs without being complete
};

// The history of one clip file, fed with what the file showed at each look.
// Pure: the caller reads the file and the clock. A change is another size,
// another modification time or another file under the name.
class CopyWatch
{
public:
    // Records that at `nowMs` the file showed `look`. At the first look,
    // `quietBeforeMs` says how long the file had been quiet already
    // (quietBeforeLook()): a card copied in an hour ago counts as quiet for an
    // hour, not from the moment watching began. Later looks ignore it.
    void observe(const FileLook &look, qint64 nowMs, qint64 quietBeforeMs = 0);
    // The same for a look that knows only the size and the pack.
    void observe(qint64 size, bool endsInPack, qint64 nowMs);

    // The state at `nowMs`. Growing before the first look; Complete once the
    // file ends in a random index pack. Otherwise the quiet time decides, by
    // whichever of the two limits is shorter, and that answer holds while the
    // file stays quiet: with the defaults (30 s before 10 minutes) a quiet copy
    // without a pack counts as complete, and the render's output check tells
    // whether it was whole; with stalledQuietMs below completeQuietMs a quiet
    // copy without a pack is stalled and never complete.
    CopyState state(qint64 nowMs, const CopyLimits &limits) const;

    // True when the file changed between the last two looks, or there haven't
    // been two yet.
    bool changedLately() const;

    // True when the last change seen was of the modification time alone: a
    // copy that set the file's full size first and is filling it in place.
    // Its bytes can't be read in order as they come, so it waits until the
    // copy is complete.
    bool fillingInPlace() const { return m_fillingInPlace; }

    // The size at the last look, or -1 before any.
    qint64 size() const { return m_last.size; }
    // The last look.
    const FileLook &last() const { return m_last; }
    // When the file last changed (the first look counts as a change, made
    // `quietBeforeMs` earlier).
    qint64 lastChangeMs() const { return m_lastChangeMs; }
    bool endsInPack() const { return m_last.endsInPack; }

private:
    FileLook m_last{};
    qint64 m_lastChangeMs = 0;
    int m_looks = 0;
    bool m_changedLately = true;
    bool m_fillingInPlace = false;
};
