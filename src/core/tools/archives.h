#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The archives the install unpacks: a macOS build as a ZIP (libzip), a
// Windows build as a 7z archive (libarchive, inside the process), and the
// SHA-256 a build service publishes beside its files.
//
// Vocabulary: a "member" is one entry of an archive, named by its path inside
// the archive; a "target folder" is where extraction may write, and nothing is
// written anywhere else.

// What an extraction came to: the files written, the members refused, and an
// empty error when it went through.
struct ExtractResult
{
    QStringList written{}; // full paths of the files written
    QStringList refused{}; // names of members refused as unsafe
    QString error{};
    bool ok() const { return error.isEmpty(); }
};

// Whether `name` may be written below a target folder: not empty, not
// absolute ("/x", "\\x", "C:x"), and without a ".." part (split at "/" and "\\").
bool isSafeMemberPath(const QString &name);

// A ZIP file whose extraction restores a member's Unix permissions.
//
// The upper 16 bits of a member's external attributes hold the Unix mode that
// Unix ZIP tools store ("zip" on macOS and Linux: 0100755 for a program). When
// they are not zero, the extracted file gets the read, write and execute bits
// of that mode; set-user, set-group and sticky bits are dropped, so a download
// can't plant a set-user-id program. When they are zero (ZIPs made on
// Windows), the file keeps the permissions extraction gave it.
class ZipFileWithPermissions
{
public:
    // Opens the ZIP at `path`; see isOpen() and error().
    explicit ZipFileWithPermissions(const QString &path);
    ~ZipFileWithPermissions();
    ZipFileWithPermissions(const ZipFileWithPermissions &) = delete;
    ZipFileWithPermissions &operator=(const ZipFileWithPermissions &) = delete;

    bool isOpen() const { return m_zip != nullptr; }
    // Why the file couldn't be opened.
    QString error() const { return m_error; }

    // Writes the member `member` to `folder` joined with its name (joinPath)
    // and sets its permissions as above. The member must be a plain file at
    // the archive's root: a name with "/", "\\" or "..", a link, a folder or a
    // device is refused. The file is written under a temporary name and takes
    // its own only when complete. Fails when the ZIP isn't open, has no such
    // member, or the file can't be written (a folder that doesn't exist or
    // can't be written).
    ExtractResult extract(const QString &member, const QString &folder);

    // The Unix mode the member's external attributes hold (the upper 16 bits), if any.
    std::optional<quint32> unixMode(const QString &member) const;

private:
    struct zip *m_zip = nullptr;
    QString m_error;
};

// Extracts the programs of the 7z archive at `archivePath` into `folder`: every
// plain file whose name ends ".exe" (any case), from any folder of the
// archive, is written flat as `folder` joined with its last name part; a later
// member of the same name replaces an earlier one. Members with an absolute
// name or a ".." part, links and devices are refused (listed in `refused`,
// nothing written for them). The read, write and execute bits of a member's
// Unix mode, when it has one, are set on its file, with read and write for the
// owner always. Each file is written under a temporary name and takes its own
// only when complete.
//
// Fails when the archive can't be read (then the files already written stay).
ExtractResult extractWindowsPrograms(const QString &archivePath, const QString &folder);

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal digits; empty
// when the file can't be read.
std::optional<QByteArray> sha256OfFile(const QString &path);

// The checksum in a published ".sha256" file: its first word when that is 64
// hexadecimal digits, in lower case. Such files hold the digest alone or the
// digest, blanks and the file name ("<digest>  ffmpeg-release-full.7z").
std::optional<QByteArray> parsePublishedSha256(const QByteArray &text);
