#pragma once

#include <optional>

#include <QString>

class QFileDevice;

// The one place that knows which operating system we run on. Every branch that
// differs between Windows, macOS and the rest asks here, and tests set the name
// to walk the Windows and macOS branches on any machine.
//
// Vocabulary: the system name is what Python's platform.system() would print on
// that machine: "Windows", "Darwin", "Linux".
namespace Platform {

// The running system's name, or the one a test has set.
QString systemName();

// Makes systemName() answer `name` until reset with an empty name.
void setSystemNameForTesting(const QString &name);

// "Windows", exactly.
bool isWindows();

// A name containing "dar" in lower case ("Darwin").
bool isMacOS();

// The line end that files written for the user carry: CR LF on Windows, LF elsewhere.
QByteArray lineEnd();

// The system's temporary folder (QDir::tempPath()), or the one a test has set.
QString temporaryFolder();
// Makes temporaryFolder() answer `folder` until reset with an empty text.
void setTemporaryFolderForTesting(const QString &folder);

// The folder macOS keeps programs in, "/Applications", or the one a test has set.
QString applicationsFolder();
// Makes applicationsFolder() answer `folder` until reset with an empty text.
void setApplicationsFolderForTesting(const QString &folder);

// Forces what `file` has written so far to the storage device (fsync on POSIX
// systems, _commit on Windows), after flushing Qt's own buffer. False when the
// file isn't open or the system refused.
bool syncToStorage(QFileDevice &file);

// The same for the file at `path`, opened for the purpose; false when it can't
// be opened or the system refused.
bool syncFileToStorage(const QString &path);

// Forces a folder's entries (a rename into it) to the storage device, so that
// a name given just before a power loss is there after it. POSIX systems sync
// the folder itself; Windows keeps no such thing apart from the files, so it
// answers true there.
bool syncFolderToStorage(const QString &folder);

// Which file system object a path names: the device it lies on and its number
// there. Two paths with equal identities name the same object; a copy that
// replaces a file (renamed over it) gives a new identity, and a share mounted
// at a folder gives the folder another device. On Windows the number is 0
// (the system's C runtime has none), so only the device tells.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};
// Nothing when `path` names nothing (links are followed).
std::optional<FileIdentity> fileIdentity(const QString &path);

// Whether a process with the id `pid` runs on this machine.
bool processRunning(qint64 pid);

// Called in a child process between fork and exec (QProcess::setupChildProcess):
// asks the kernel to kill the child when this program ends, however it ends
// (SIGKILL, a crash, the out-of-memory killer), so that no FFmpeg writes on for
// nobody. Linux only (prctl PR_SET_PDEATHSIG); elsewhere it does nothing, and
// the program's own close ends its children. `parentPid` is this program's
// process id, taken before the fork. Async-signal-safe.
void endWithParent(qint64 parentPid);

} // namespace Platform
