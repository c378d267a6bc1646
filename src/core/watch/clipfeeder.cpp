#include "watch/clipfeeder.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

struct ClipFeeder::Source
{
    explicit Source(const QString &path)
        : file(path)
    {
    }
    QFile file;
    bool opened = false;
    // Bytes read so far.
    qint64 position = 0;
};

namespace {

// The feeders' reads: each feeder has at most one on it. Their own threads,
// so that a read held by a share that hangs holds up neither the tick's
// look (the global pool) nor the hashes, and a feeder on another disk still
// gets a thread. Never deleted: the program's end doesn't wait for a read
// that hangs.
QThreadPool &feederReads()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(16);
        return made;
    }();
    return *pool;
}

// On the worker: opens the file at the first read, reads up to `wanted`
// bytes in chunks, and at the end of what the file holds looks at it.
ClipFeeder::Read readSource(ClipFeeder::Source &source, const QString &path, qint64 wanted)
{
    ClipFeeder::Read read;
    if (!source.opened) {
        // Unbuffered: a read at the end of a growing file must see the bytes
        // that arrived since, not a buffered end of file.
        if (!source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            read.openError = source.file.errorString();
            return read;
        }
        source.opened = true;
    }
    for (qint64 got = 0; got < wanted;) {
        const QByteArray chunk = source.file.read(ClipFeeder::chunkBytes);
        if (chunk.isEmpty()) {
            read.atEnd = true;
            break;
        }
        got += chunk.size();
        source.position += chunk.size();
        read.chunks.push_back(chunk);
    }
    if (!read.atEnd)
        return read;
    read.size = source.file.size();
    read.exists = source.file.exists();
    if (read.size < 0 || !read.exists || source.position < read.size)
        return read;
    const FileLook look = lookAtFile(path);
    // The copy may have gone on since its size was read above: what came
    // meanwhile is fed first (the next read), so that the look never takes
    // the copy for complete on bytes FFmpeg hasn't had.
    if (source.file.size() <= source.position)
        read.look = look;
    return read;
}

} // namespace

ClipFeeder::ClipFeeder(QProcess &process, const QString &path, const CopyLimits &limits, QObject *parent)
    : QObject(parent)
    , m_process(&process)
    , m_path(path)
    , m_limits(limits)
    , m_source(std::make_shared<Source>(path))
{
    m_poll.setSingleShot(true);
    m_poll.setInterval(pollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &ClipFeeder::pump);
    connect(&m_reading, &QFutureWatcher<Read>::finished, this, [this] {
        m_readGoing = false;
        readDone(m_reading.result());
    });
    connect(&process, &QIODevice::bytesWritten, this, [this] {
        if (m_running && !m_poll.isActive())
            pump();
    });
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] {
        finish(End::ProcessEnded, QStringLiteral("FFmpeg ended before the whole clip was fed to it"));
    });
}

void ClipFeeder::seenQuietFor(const FileLook &look, qint64 quietForMs)
{
    m_watch.observe(look, 0, quietForMs);
}

bool ClipFeeder::waitingForCopy() const
{
    return m_running && m_process && m_process->bytesToWrite() == 0 && m_fed >= m_watch.size();
}

void ClipFeeder::start()
{
    if (m_running || m_ended)
        return;
    m_running = true;
    m_clock.start();
    // From the event loop, so that no end is emitted from in here; the first
    // read opens the file.
    m_poll.start(0);
}

void ClipFeeder::stop()
{
    m_ended = true;
    m_running = false;
    m_poll.stop();
    disconnect(&m_reading, nullptr, this, nullptr);
}

void ClipFeeder::pump()
{
    // Not while a read goes, nor before its end has been taken: a read begun
    // over it would lose the bytes it brought.
    if (!m_running || m_readGoing)
        return;
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        // finished() reports it; a process that never started has no finished().
        if (!m_process || m_process->error() == QProcess::FailedToStart)
            finish(End::ProcessEnded, QStringLiteral("FFmpeg isn't running"));
        return;
    }
    // Let the pipe take what is waiting before reading more.
    const qint64 room = maxPendingBytes - m_process->bytesToWrite();
    if (room <= 0)
        return; // bytesWritten calls again
    m_readGoing = true;
    m_reading.setFuture(QtConcurrent::run(&feederReads(),
        [source = m_source, path = m_path, room] { return readSource(*source, path, room); }));
}

void ClipFeeder::readDone(const Read &read)
{
    if (!m_running)
        return;
    if (!read.openError.isEmpty()) {
        finish(End::Unreadable, QStringLiteral("the clip can't be read: ") + read.openError);
        return;
    }
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        pump(); // tells how the process ended
        return;
    }
    for (const QByteArray &chunk : read.chunks) {
        if (m_process->write(chunk) != chunk.size()) {
            finish(End::ProcessEnded,
                QStringLiteral("FFmpeg stopped taking the clip: ") + m_process->errorString());
            return;
        }
        m_fed += chunk.size();
        m_hasher.addData(chunk);
    }
    if (!read.atEnd || m_process->bytesToWrite() >= maxPendingBytes) {
        // More to read, or bytesWritten calls again.
        if (m_process->bytesToWrite() < maxPendingBytes)
            m_poll.start(0);
        return;
    }

    // All that the file holds now is written or waiting: look at the copy.
    if (read.size < 0 || !read.exists) {
        finish(End::Unreadable, QStringLiteral("the clip is gone"));
        return;
    }
    if (!read.look) {
        m_poll.start(0);
        return;
    }
    m_watch.observe(*read.look, m_clock.elapsed());
    switch (m_watch.state(m_clock.elapsed(), m_limits)) {
    case CopyState::Complete:
        m_process->closeWriteChannel();
        finish(End::Complete, {});
        return;
    case CopyState::Stalled:
        finish(End::Stalled,
            QStringLiteral("the copy of the clip stopped: no new data for %1 s")
                .arg(m_limits.stalledQuietMs / 1000));
        return;
    case CopyState::Growing:
        m_poll.start();
        return;
    }
}

void ClipFeeder::finish(End end, const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_running = false;
    m_poll.stop();
    disconnect(&m_reading, nullptr, this, nullptr);
    emit ended(end, reason);
}
