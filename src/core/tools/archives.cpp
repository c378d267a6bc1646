/*
 * Copies chosen members out of ZIP archives (libzip) and 7z archives (libarchive), and produces
 * SHA-256 digests from a file or a published text in the same form. Both extractors judge a
 * member's name and type first, then hand writeFileFrom a callback that reads the decompressed
 * bytes, so the two libraries share one way of writing files. Permissions are set after that, on
 * the file under its final name. Failures don't throw; they come back in ExtractResult, whose
 * lists can hold entries even when its error is set.
 */
#include "archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include "settings/prefs.h"
#include "trace.h"

namespace {

// The top four bits of a 16-bit Unix mode hold the file type: 0100755 masked gives 0100000, a
// regular file, while a symbolic link's 0120777 gives 0120000.
constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kRegularFile = 0100000;
constexpr int kBlockBytes = 64 * 1024;

// The read, write and execute bits of a Unix mode as Qt permissions; set-user,
// set-group and sticky have no counterpart there and are dropped.
QFileDevice::Permissions permissionsOf(quint32 mode)
{
    // Qt's flags have other values than the Unix bits, so the mode can't simply be cast. 0750
    // becomes read, write and execute for the owner plus read and execute for the group.
    const struct
    {
        quint32 bit;
        QFileDevice::Permission permission;
    } bits[] = {
        {0400, QFileDevice::ReadOwner},
        {0200, QFileDevice::WriteOwner},
        {0100, QFileDevice::ExeOwner},
        {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup},
        {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},
        {0002, QFileDevice::WriteOther},
        {0001, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions permissions;
    for (const auto &entry : bits) {
        if (mode & entry.bit)
            permissions |= entry.permission;
    }
    return permissions;
}

QString lastNamePart(const QString &name)
{
    // lastIndexOf gives -1 for a missing separator, so a bare name comes back whole (cut + 1 is
    // 0). "bin/a.exe" is cut at 3 and gives "a.exe"; a name ending in a separator gives an empty
    // text.
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// Writes what `read` delivers to `path` under a temporary name, renamed to
// `path` once complete. `read` fills the buffer and returns the bytes given,
// 0 at the end, -1 on an error (with `why` set).
template <typename Read> bool writeFileFrom(const QString &path, Read read, QString &why)
{
    // Returning before commit() makes QSaveFile discard its temporary file, so after a failed read
    // or write a file already at `path` is still the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        why = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // The buffer may start uninitialised because only the `got` bytes that `read` has just filled
    // are written.
    QByteArray buffer(kBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = read(buffer, why);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (file.write(buffer.constData(), got) != got) {
            why = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
            return false;
        }
    }
    if (!file.commit()) {
        why = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// libarchive reads the archive through a QFile, so that a name of any
// script opens the same way on every system.
struct ArchiveSource
{
    QFile file;
    QByteArray buffer = QByteArray(kBlockBytes, Qt::Uninitialized);
};

// libarchive goes on using the block after this returns, until it asks for the next one, so the
// buffer belongs to the source and not to this function. QFile's results already match what
// libarchive expects: 0 at the end, -1 on an error.
la_ssize_t readSource(struct archive *, void *data, const void **block)
{
    auto *source = static_cast<ArchiveSource *>(data);
    const qint64 got = source->file.read(source->buffer.data(), source->buffer.size());
    *block = source->buffer.constData();
    return static_cast<la_ssize_t>(got);
}

// A 7z archive keeps its directory at the end, so reading one needs seeking. The offset is turned
// into an absolute position, which is also the return value; SEEK_SET needs no adjustment.
la_int64_t seekSource(struct archive *, void *data, la_int64_t offset, int whence)
{
    auto *source = static_cast<ArchiveSource *>(data);
    qint64 position = offset;
    if (whence == SEEK_CUR)
        position += source->file.pos();
    else if (whence == SEEK_END)
        position += source->file.size();
    if (position < 0 || !source->file.seek(position))
        return ARCHIVE_FATAL;
    return position;
}

// libarchive wants the distance skipped, not the new position: from 1000 with a request of 500 the
// seek returns 1500 and this returns 500. A failed seek reports 0, nothing skipped, which leaves
// libarchive to read over the bytes instead.
la_int64_t skipSource(struct archive *archive, void *data, la_int64_t request)
{
    const qint64 before = static_cast<ArchiveSource *>(data)->file.pos();
    const la_int64_t after = seekSource(archive, data, request, SEEK_CUR);
    return after < 0 ? 0 : after - before;
}

} // namespace

bool isSafeMemberPath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    // "C:" names a drive, relative to its current folder or not.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    QString parts = name;
    parts.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList split = parts.split(QLatin1Char('/'));
    // Whole parts are compared, so "a/../b.exe" and "a\..\b.exe" fail while "a..b.exe" passes.
    return !split.contains(QStringLiteral(".."));
}

ZipFileWithPermissions::ZipFileWithPermissions(const QString &path)
{
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!m_zip) {
        // zip_open leaves just a number on failure, and libzip needs an error object to turn it
        // into text. That text belongs to the object, so it is copied into m_error before
        // zip_error_fini.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        m_error = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
    }
}

ZipFileWithPermissions::~ZipFileWithPermissions()
{
    // zip_discard closes the archive without trying to write anything back to it.
    if (m_zip)
        zip_discard(m_zip);
}

std::optional<quint32> ZipFileWithPermissions::unixMode(const QString &member) const
{
    if (!m_zip)
        return std::nullopt;
    const zip_int64_t index = zip_name_locate(m_zip, member.toUtf8().constData(), 0);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (index < 0
        || zip_file_get_external_attributes(m_zip, static_cast<zip_uint64_t>(index), 0, &system, &attributes)
            != 0)
        return std::nullopt;
    // Attributes of 0x81ED0000 give 0x81ED, which is 0100755. A member whose upper bits are empty
    // gives 0, not nothing; nothing means a closed ZIP, an unknown member or unreadable
    // attributes.
    return attributes >> 16;
}

ExtractResult ZipFileWithPermissions::extract(const QString &member, const QString &folder)
{
    ExtractResult result;
    if (!m_zip) {
        result.error = QStringLiteral("the ZIP can't be opened: ") + m_error;
        return result;
    }
    // The member becomes one file in the folder and nothing else: a name
    // that reaches into another folder never gets that far.
    if (member.isEmpty() || member.contains(QLatin1Char('/')) || member.contains(QLatin1Char('\\'))
        || member.contains(QStringLiteral(".."))) {
        result.refused.append(member);
        result.error = QStringLiteral("refused the member name ") + member;
        return result;
    }
    const zip_int64_t index = zip_name_locate(m_zip, member.toUtf8().constData(), 0);
    if (index < 0) {
        result.error = QStringLiteral("no member ") + member;
        return result;
    }
    // Unreadable attributes count as mode 0 here. A mode with permission bits but no type, such as
    // 0644, also passes as a plain file.
    const quint32 mode = unixMode(member).value_or(0);
    // A mode of zero carries no type: a Windows tool's plain file.
    if (mode != 0 && (mode & kTypeMask) != 0 && (mode & kTypeMask) != kRegularFile) {
        result.refused.append(member);
        result.error = QStringLiteral("the member ") + member + QStringLiteral(" is no plain file");
        return result;
    }
    zip_file_t *input = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), 0);
    if (!input) {
        result.error = QStringLiteral("cannot read ") + member + QStringLiteral(": ")
            + QString::fromUtf8(zip_strerror(m_zip));
        return result;
    }
    const QString path = joinPath(folder, member);
    QString why;
    // libzip checks the member's CRC when its last byte has been read.
    const bool written = writeFileFrom(
        path,
        [input](QByteArray &buffer, QString &error) -> qint64 {
            const zip_int64_t got = zip_fread(input, buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
            if (got < 0)
                error = QString::fromUtf8(zip_file_strerror(input));
            return got;
        },
        why);
    // Closed before the result is looked at, so that failure and success both release the handle.
    // A CRC mismatch arrives as a failed zip_fread, before the commit, so the damaged file never
    // gets its final name.
    zip_fclose(input);
    if (!written) {
        result.error = why;
        return result;
    }
    // Listed before the permissions are tried: when setting them fails, the result carries an
    // error but the file stays in place and in `written`.
    result.written.append(path);
    if (mode != 0 && !QFile::setPermissions(path, permissionsOf(mode)))
        result.error = QStringLiteral("cannot set the permissions of ") + path;
    return result;
}

ExtractResult extractWindowsPrograms(const QString &archivePath, const QString &folder)
{
    ExtractResult result;
    // Must be declared before the reader. Locals are destroyed in reverse order, so the file and
    // buffer outlive the reader that holds a pointer to them.
    ArchiveSource source;
    source.file.setFileName(archivePath);
    if (!source.file.open(QIODevice::ReadOnly)) {
        result.error
            = QStringLiteral("cannot read ") + archivePath + QStringLiteral(": ") + source.file.errorString();
        return result;
    }
    std::unique_ptr<struct archive, int (*)(struct archive *)> reader(archive_read_new(), &archive_read_free);
    // With just this format enabled, an archive of another kind already fails at
    // archive_read_open1. The callbacks have to be set before that call, which starts reading
    // through them.
    archive_read_support_format_7zip(reader.get());
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), &readSource);
    archive_read_set_seek_callback(reader.get(), &seekSource);
    archive_read_set_skip_callback(reader.get(), &skipSource);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
        result.error
            = QStringLiteral("not a 7z archive: ") + QString::fromUtf8(archive_error_string(reader.get()));
        return result;
    }
    struct archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    // ARCHIVE_WARN still delivers a usable entry, so the loop goes on. Any other status ends it
    // and is judged after the loop.
    while (
        (status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const QString name
            = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        // Other members are passed over without being listed as refused; libarchive skips their
        // unread data at the next header.
        if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            continue;
        // A hard link can carry the regular file type, so the type alone doesn't rule links out.
        const bool plainFile = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry)
            && !archive_entry_symlink(entry);
        const QString leaf = lastNamePart(name);
        // The full name is judged although just its last part is used: "../x.exe" is refused, not
        // written as "x.exe". A refusal moves on to the next member, whereas a failed write ends
        // the whole extraction.
        if (!plainFile || !isSafeMemberPath(name) || leaf.isEmpty()) {
            trace(QStringLiteral("7z: refused the member ") + name);
            result.refused.append(name);
            continue;
        }
        const QString path = joinPath(folder, leaf);
        QString why;
        const bool written = writeFileFrom(
            path,
            [&reader](QByteArray &buffer, QString &error) -> qint64 {
                const la_ssize_t got
                    = archive_read_data(reader.get(), buffer.data(), static_cast<size_t>(buffer.size()));
                // libarchive has several negative codes, warnings among them; each one makes
                // writeFileFrom give up the file.
                if (got < 0)
                    error = QString::fromUtf8(archive_error_string(reader.get()));
                return got;
            },
            why);
        if (!written) {
            result.error = why;
            return result;
        }
        result.written.append(path);
        // The owner keeps reading and writing, so that the next install can
        // replace the file (on Windows a missing write bit makes it read-only).
        const quint32 permissions = archive_entry_perm(entry) & 0777;
        // 0555 becomes 0755 and 0444 becomes 0644. Without permission bits in the archive the file
        // keeps those it was created with.
        if (permissions != 0)
            QFile::setPermissions(path, permissionsOf(permissions | 0600));
    }
    // Only ARCHIVE_EOF means that all headers were read. An archive without programs also ends
    // that way, so callers see no error and an empty `written`.
    if (status != ARCHIVE_EOF)
        result.error = QStringLiteral("cannot read ") + archivePath + QStringLiteral(": ")
            + QString::fromUtf8(archive_error_string(reader.get()));
    return result;
}

std::optional<QByteArray> sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device in pieces up to its end, so a large file isn't loaded whole, and
    // returns false when reading breaks off.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

std::optional<QByteArray> parsePublishedSha256(const QByteArray &text)
{
    // simplified() trims the ends and turns each run of blanks, tabs and line breaks into one
    // space, so the first word is the digest whatever separates it from the file name. An empty
    // text fails the length check below.
    const QList<QByteArray> words = text.simplified().split(' ');
    const QByteArray digest = words.isEmpty() ? QByteArray() : words.first().toLower();
    if (digest.size() != 64)
        return std::nullopt;
    for (const char c : digest) {
        // Upper-case digits were lowered above, so they pass too, and the result can be compared
        // byte for byte with that of sha256OfFile.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return digest;
}
