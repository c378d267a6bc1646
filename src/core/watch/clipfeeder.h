#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "record/filehash.h"
#include "watch/copywatch.h"

// Writes a clip that is still being copied in into a process's standard input
// as the file grows, and closes it once the copy is complete.
//
// FFmpeg following a growing file by itself waits for its read timeout at the
// start and again after the last byte (tens of seconds), and ends early with a
// short output when the copy pauses for longer than the timeout. Fed through a
// pipe it simply waits while the file doesn't grow, and ends as soon as the
// input is closed.
//
// The feeder only moves bytes, a chunk at a time, paced by the process taking
// them (bytesWritten), so the clip is never held in memory and the thread is
// never blocked on the pipe. The file is opened, read and looked at on a
// worker thread, one read at a time, so that a share that hangs holds up that
// thread and not the caller's; the bytes are written into the process on the
// caller's. At the end of what the file holds so far it looks
// again every pollIntervalMs; it decides about the copy with CopyWatch: complete
// (ends in a random index pack, or quiet for limits.completeQuietMs) closes the
// input; stalled (quiet for limits.stalledQuietMs) ends the feed without closing
// it, and the caller decides what becomes of the process.
class ClipFeeder : public QObject
{
    Q_OBJECT

public:
    enum class End {
        Complete, // every byte written and the input closed
        Stalled, // the copy stopped growing for good; the input is left open
        Unreadable, // the clip can't be read (gone, or a read error)
        ProcessEnded, // the process stopped taking input (it ended or closed its end)
    };
    Q_ENUM(End)

    static constexpr qint64 chunkBytes = 1024 * 1024;
    // Bytes the feeder lets wait in the process's write buffer.
    static constexpr qint64 maxPendingBytes = 4 * chunkBytes;
    static constexpr int pollIntervalMs = 250;

    // Feeds the clip at `path` into `process`, which must be started (or
    // starting) with a writable standard input.
    ClipFeeder(QProcess &process, const QString &path, const CopyLimits &limits, QObject *parent = nullptr);

    // Tells the feeder what the watcher saw of the copy before: `look`, made
    // when the file had been quiet for `quietForMs` already. The quiet time
    // then counts from there rather than from the start, so a file that
    // stopped growing long ago is closed as complete at once. Before start().
    void seenQuietFor(const FileLook &look, qint64 quietForMs);

    // Starts feeding; ended() is emitted exactly once, never from inside start().
    void start();
    // Stops feeding without emitting ended(); the input is left as it is. A
    // read still running on the worker ends there, and nobody waits for it.
    void stop();

    qint64 bytesFed() const { return m_fed; }
    bool running() const { return m_running; }
    // True while every byte the file holds has been taken by the process and
    // the feeder waits for the copy to go on: a render that makes no progress
    // then waits for the copy, not the other way round.
    bool waitingForCopy() const;
    // The file as the feeder last saw it.
    const FileLook &lastLook() const { return m_watch.last(); }
    // The xxh64 of every byte fed so far: of the whole clip once the feed is
    // complete, read once for FFmpeg and the hash alike.
    std::vector<HashValue> hashes() const { return m_hasher.result(); }
    // The file's size at the feeder's last look.
    qint64 sourceSize() const { return m_watch.size(); }

    // What one read on the worker thread brought: the next chunks of the
    // file and, once it reached what the file holds now, a look at the file.
    struct Read
    {
        QString openError{}; // the file couldn't be opened: why
        std::vector<QByteArray> chunks{};
        // The read reached the end of what the file holds now; then its size
        // (-1 when unknown), whether it is still there, and (when every byte
        // it holds has been read) the look at it.
        bool atEnd = false;
        qint64 size = -1;
        bool exists = false;
        std::optional<FileLook> look{};
    };
    struct Source;

signals:
    void ended(ClipFeeder::End end, const QString &reason);

private:
    void pump();
    void readDone(const Read &read);
    void finish(End end, const QString &reason);

    QPointer<QProcess> m_process;
    QString m_path;
    CopyLimits m_limits;
    // The open file, used on the worker thread alone (one read at a time);
    // shared with a read still running when the feeder goes.
    std::shared_ptr<Source> m_source;
    QFutureWatcher<Read> m_reading;
    // A read is on the worker, or its end not yet taken.
    bool m_readGoing = false;
    CopyWatch m_watch;
    StreamingHasher m_hasher{{HashFormat::Xxh64}};
    QElapsedTimer m_clock;
    QTimer m_poll;
    qint64 m_fed = 0;
    bool m_running = false;
    bool m_ended = false;
};
