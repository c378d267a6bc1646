#include "watch/copywatch.h"

#include <algorithm>
#include <optional>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "platform.h"

namespace {

// The pack's smallest sensible length: its key and its own 4-byte length field.
constexpr qint64 smallestPackBytes = 20;

} // namespace

// Never deleted: the program's end doesn't wait for a look that hangs.
QThreadPool &fileErrands()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

void removeFileLater(const QString &path)
{
    if (path.isEmpty())
        return;
    runFileErrand([path] { return QFile::remove(path); });
}

bool removeFilesWithin(const QStringList &paths, const QDeadlineTimer &bound)
{
    const QFuture<bool> removing = runFileErrand([paths] {
        bool removed = true;
        for (const QString &path : paths)
            removed = (path.isEmpty() || QFile::remove(path) || !QFileInfo::exists(path)) && removed;
        return removed;
    });
    while (!removing.isFinished() && !bound.hasExpired())
        QThread::msleep(5);
    return removing.isFinished() && removing.result();
}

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
    // Opening a FIFO would wait for a writer, holding the thread that asked;
    // a file too short for a pack (a copy just begun) needn't be opened.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < smallestPackBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return endsInRandomIndexPack(file);
}

FileLook lookAtFile(const QString &path)
{
    FileLook look;
    // A folder or a FIFO is no clip file to follow.
    const QFileInfo info(path);
    if (!info.isFile())
        return look;
    look.size = info.size();
    const QDateTime modified = info.lastModified();
    look.modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : -1;
    if (const std::optional<Platform::FileIdentity> identity = Platform::fileIdentity(path)) {
        look.device = identity->device;
        look.inode = identity->inode;
    }
    look.endsInPack = endsInRandomIndexPack(path);
    // A copy that went on between the size read above and the read of its end
    // ends in a pack this look's size doesn't reach: the next look sees it whole.
    if (look.endsInPack && QFileInfo(path).size() != look.size)
        look.endsInPack = false;
    return look;
}

QFuture<std::vector<FileLook>> lookAtFilesLater(const QStringList &paths)
{
    return QtConcurrent::run(&fileErrands(), [paths] {
        std::vector<FileLook> looks;
        looks.reserve(size_t(paths.size()));
        for (const QString &path : paths)
            looks.push_back(lookAtFile(path));
        return looks;
    });
}

bool fileChanged(const FileLook &before, const FileLook &now)
{
    if (before.size != now.size)
        return true;
    if (before.modifiedMs >= 0 && now.modifiedMs >= 0 && before.modifiedMs != now.modifiedMs)
        return true;
    const bool identified = (before.device || before.inode) && (now.device || now.inode);
    return identified && (before.device != now.device || before.inode != now.inode);
}

qint64 quietBeforeLook(const FileLook &look, qint64 wallNowMs)
{
    if (look.modifiedMs < 0 || look.modifiedMs > wallNowMs)
        return 0;
    return wallNowMs - look.modifiedMs;
}

void CopyWatch::observe(const FileLook &look, qint64 nowMs, qint64 quietBeforeMs)
{
    if (m_looks == 0) {
        m_lastChangeMs = nowMs - std::max<qint64>(0, quietBeforeMs);
        m_changedLately = true;
        m_fillingInPlace = false;
    } else {
        m_changedLately = fileChanged(m_last, look);
        if (m_changedLately) {
            m_lastChangeMs = nowMs;
            m_fillingInPlace
                = look.size == m_last.size && look.device == m_last.device && look.inode == m_last.inode;
        }
    }
    m_last = look;
    if (m_looks < 2)
        ++m_looks;
}

void CopyWatch::observe(qint64 size, bool endsInPack, qint64 nowMs)
{
    FileLook look;
    look.size = size;
    look.endsInPack = endsInPack;
    observe(look, nowMs);
}

CopyState CopyWatch::state(qint64 nowMs, const CopyLimits &limits) const
{
    if (m_looks == 0)
        return CopyState::Growing;
    if (m_last.endsInPack)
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
    return m_looks < 2 || m_changedLately;
}
