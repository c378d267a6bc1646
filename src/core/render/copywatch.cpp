#include "render/copywatch.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

namespace {

// The pack's smallest sensible length: its key and its own 4-byte length field.
constexpr qint64 smallestPackBytes = 20;

} // namespace

bool endsInRandomIndexPack(QIODevice &file)
{
    const qint64 size = file.size();
    if (!file.isReadable() || file.isSequential() || size < smallestPackBytes)
        return false;
    if (!file.seek(size - 4))
        return false;
    const QByteArray lengthField = file.read(4);
    if (lengthField.size() != 4)
        return false;
    const auto byte = [&](int at) { return quint32(quint8(lengthField.at(at))); };
    const qint64 length = qint64((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
    // A length beyond the file's start is a file that isn't whole yet (or no
    // pack at all): the last 4 bytes are whatever the copy has reached.
    if (length < smallestPackBytes || length > size)
        return false;
    if (!file.seek(size - length))
        return false;
    return file.read(randomIndexPackKey.size()) == randomIndexPackKey;
}

bool endsInRandomIndexPack(const QString &path)
{
    // Opening a FIFO would wait for a writer, holding the thread that asked.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return endsInRandomIndexPack(file);
}

void CopyWatch::observe(qint64 size, bool endsInPack, qint64 nowMs)
{
    if (m_looks == 0 || size != m_size)
        m_lastChangeMs = nowMs;
    m_previousSize = m_size;
    m_size = size;
    m_endsInPack = endsInPack;
    if (m_looks < 2)
        ++m_looks;
}

CopyState CopyWatch::state(qint64 nowMs, const CopyLimits &limits) const
{
    if (m_looks == 0)
        return CopyState::Growing;
    if (m_endsInPack)
        return CopyState::Complete;
    const qint64 quietMs = nowMs - m_lastChangeMs;
    // Whichever limit is shorter decides, and its answer stays while the file
    // stays quiet: a state that flipped from complete to stalled (or back)
    // would have a feed closed and then failed.
    if (limits.completeQuietMs <= limits.stalledQuietMs)
        return quietMs >= limits.completeQuietMs ? CopyState::Complete : CopyState::Growing;
    return quietMs >= limits.stalledQuietMs ? CopyState::Stalled : CopyState::Growing;
}

bool CopyWatch::changedLately() const
{
    return m_looks < 2 || m_previousSize != m_size;
}
