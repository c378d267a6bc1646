/*
 * Answers what the program asks about its operating system: name and line end, standard folders,
 * forcing data to storage, file identity and process state. The name and the two folders each have
 * an override that starts empty; the getter returns the real value while it is empty, and the
 * matching setter writes it. isWindows(), isMacOS() and lineEnd() go through systemName(), so an
 * override steers them too. The storage, identity and process functions pick their branch at
 * compile time and ignore it. The overrides have no lock, so set them while no other thread reads
 * them.
 */
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace {

// Returned by reference so that the getter and the setter share one variable; as a local static it
// is built at the first call, whatever the order in which other statics start.
QString &overriddenName()
{
    static QString name;
    return name;
}

QString &overriddenTemporaryFolder()
{
    static QString folder;
    return folder;
}

QString &overriddenApplicationsFolder()
{
    static QString folder;
    return folder;
}

QString nativeSystemName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#else
    // Anything that is neither Windows nor macOS answers this, other Unix systems included.
    return QStringLiteral("Linux");
#endif
}

} // namespace

namespace Platform {

QString systemName()
{
    const QString &name = overriddenName();
    return name.isEmpty() ? nativeSystemName() : name;
}

void setSystemNameForTesting(const QString &name)
{
    overriddenName() = name;
}

bool isWindows()
{
    return systemName() == QLatin1String("Windows");
}

bool isMacOS()
{
    return systemName().toLower().contains(QLatin1String("dar"));
}

QByteArray lineEnd()
{
    // Follows an overridden name: after a test sets "Windows", files get CR LF even on a Linux
    // machine.
    return isWindows() ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

} // namespace Platform

namespace Platform {

QString temporaryFolder()
{
    const QString &folder = overriddenTemporaryFolder();
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

void setTemporaryFolderForTesting(const QString &folder)
{
    overriddenTemporaryFolder() = folder;
}

QString applicationsFolder()
{
    const QString &folder = overriddenApplicationsFolder();
    return folder.isEmpty() ? QStringLiteral("/Applications") : folder;
}

void setApplicationsFolderForTesting(const QString &folder)
{
    overriddenApplicationsFolder() = folder;
}

bool syncToStorage(QFileDevice &file)
{
    // The flush must come first: the system call below can only force out what the kernel already
    // holds, not bytes still in Qt's buffer.
    if (!file.isOpen() || !file.flush())
        return false;
    // -1 when the file has no descriptor of the system's to sync.
    const int handle = file.handle();
    if (handle < 0)
        return false;
#if defined(Q_OS_WIN)
    return _commit(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

bool syncFileToStorage(const QString &path)
{
    QFile file(path);
    // Read-only is enough for fsync on POSIX systems; _commit needs a handle
    // that may write.
#if defined(Q_OS_WIN)
    const QIODevice::OpenMode mode = QIODevice::ReadWrite;
#else
    const QIODevice::OpenMode mode = QIODevice::ReadOnly;
#endif
    // A new descriptor is enough, since fsync works on the file and so covers data written earlier
    // through another one. The file closes when it goes out of scope.
    return file.open(mode) && syncToStorage(file);
}

bool syncFolderToStorage(const QString &folder)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(folder);
    return true;
#else
    // O_DIRECTORY makes the open fail on anything but a folder; O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor.
    const int handle = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    // Kept in a variable so that the descriptor is closed whether or not the sync succeeded.
    const bool synced = ::fsync(handle) == 0;
    ::close(handle);
    return synced;
#endif
}

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
#if defined(Q_OS_WIN)
    struct _stat64 info
    {
    };
    if (::_wstat64(reinterpret_cast<const wchar_t *>(path.utf16()), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), 0};
#else
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Inode numbers are unique only within one device, so it takes both to tell two files apart.
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
#endif
}

bool processRunning(qint64 pid)
{
    // To kill() 0 means the caller's own process group and -1 every process it may signal, so such
    // ids would answer true for no particular process.
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
#else
    // EPERM: it runs, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

void endWithParent(qint64 parentPid)
{
#if defined(Q_OS_LINUX)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl: then the child has
    // been handed on already and no signal will come.
    if (qint64(::getppid()) != parentPid)
        ::_exit(127);
#else
    Q_UNUSED(parentPid);
#endif
}

} // namespace Platform
