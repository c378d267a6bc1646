#include "watch/clipfeeder.h"

#include <QMetaObject>

ClipFeeder::ClipFeeder(QProcess &process, const QString &path, const CopyLimits &limits, QObject *parent)
    : QObject(parent)
    , m_process(&process)
    , m_path(path)
    , m_limits(limits)
    , m_file(path)
{
    m_poll.setSingleShot(true);
    m_poll.setInterval(pollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &ClipFeeder::pump);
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
    // Unbuffered: a read at the end of a growing file must see the bytes that
    // arrived since, not a buffered end of file.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QString reason = QStringLiteral("the clip can't be read: ") + m_file.errorString();
        QMetaObject::invokeMethod(this, [this, reason] { finish(End::Unreadable, reason); }, Qt::QueuedConnection);
        return;
    }
    m_poll.start(0);
}

void ClipFeeder::stop()
{
    m_ended = true;
    m_running = false;
    m_poll.stop();
    m_file.close();
}

void ClipFeeder::pump()
{
    if (!m_running)
        return;
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        // finished() reports it; a process that never started has no finished().
        if (!m_process || m_process->error() == QProcess::FailedToStart)
            finish(End::ProcessEnded, QStringLiteral("FFmpeg isn't running"));
        return;
    }
    // Let the pipe take what is waiting before reading more.
    while (m_process->bytesToWrite() < maxPendingBytes) {
        const QByteArray chunk = m_file.read(chunkBytes);
        if (chunk.isEmpty())
            break;
        if (m_process->write(chunk) != chunk.size()) {
            finish(End::ProcessEnded, QStringLiteral("FFmpeg stopped taking the clip: ") + m_process->errorString());
            return;
        }
        m_fed += chunk.size();
        m_hasher.addData(chunk);
    }
    if (m_process->bytesToWrite() >= maxPendingBytes)
        return; // bytesWritten calls again

    // All that the file holds now is written or waiting: look at the copy.
    const qint64 size = m_file.size();
    if (size < 0 || !m_file.exists()) {
        finish(End::Unreadable, QStringLiteral("the clip is gone"));
        return;
    }
    if (m_fed < size) {
        m_poll.start(0);
        return;
    }
    const FileLook look = lookAtFile(m_path);
    // The copy may have gone on since its size was read above: what came
    // meanwhile is fed first, so that the look never takes the copy for
    // complete on bytes FFmpeg hasn't had.
    if (m_file.size() > m_fed) {
        m_poll.start(0);
        return;
    }
    m_watch.observe(look, m_clock.elapsed());
    switch (m_watch.state(m_clock.elapsed(), m_limits)) {
    case CopyState::Complete:
        m_process->closeWriteChannel();
        finish(End::Complete, {});
        return;
    case CopyState::Stalled:
        finish(End::Stalled,
            QStringLiteral("the copy of the clip stopped: no new data for %1 s").arg(m_limits.stalledQuietMs / 1000));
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
    m_file.close();
    emit ended(end, reason);
}
