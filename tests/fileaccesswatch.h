#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include <QFile>
#include <QString>
#include <QStringList>

// Sees which files in some folders are opened, created, written, moved in or
// removed while it lives, by any process (Linux inotify). The kernel queues an
// event when the call happens, so once a child process has ended, events()
// holds everything it did there.
class FileAccessWatch
{
public:
    FileAccessWatch()
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }
    ~FileAccessWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileAccessWatch(const FileAccessWatch &) = delete;
    FileAccessWatch &operator=(const FileAccessWatch &) = delete;

    // Watches the files directly in `folder` (not its subfolders); its events
    // read "<label>: <what> <file name>". False when it can't be watched.
    bool watch(const QString &folder, const QString &label)
    {
        if (m_fd < 0)
            return false;
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
            IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE | IN_ATTRIB);
        if (wd < 0)
            return false;
        m_labels[wd] = label;
        return true;
    }

    // The events since the last call, in order: "bait: open secret.txt",
    // "fonts: open courbd.ttf"; a folder's own events name it ".".
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QStringLiteral(".");
                seen.append(
                    m_labels[event->wd] + QStringLiteral(": ") + what(event->mask) + QLatin1Char(' ') + name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    static QString what(uint32_t mask)
    {
        if (mask & IN_OPEN)
            return QStringLiteral("open");
        if (mask & IN_CREATE)
            return QStringLiteral("create");
        if (mask & IN_MODIFY)
            return QStringLiteral("modify");
        if (mask & IN_MOVED_TO)
            return QStringLiteral("move in");
        if (mask & IN_DELETE)
            return QStringLiteral("delete");
        if (mask & IN_ATTRIB)
            return QStringLiteral("attributes");
        return QStringLiteral("other");
    }

    int m_fd = -1;
    std::map<int, QString> m_labels;
};
