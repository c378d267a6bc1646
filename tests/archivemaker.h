#pragma once

#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Writes the archives the install tests unpack, with the same libraries the
// program reads them with; no zip or 7-Zip program is needed.

// One member of a test archive.
struct TestMember
{
    QString name{};
    QByteArray content{};
    // The Unix mode with its type bits (0100755 a program, 0120777 a link);
    // for a ZIP, 0 stores zero upper attributes, as Windows tools do.
    quint32 mode = 0100644;
    QString linkTarget{}; // a link's target (7z)
};

// A ZIP whose members carry `mode` in the upper 16 bits of their external attributes.
inline bool writeTestZip(const QString &path, const QList<TestMember> &members)
{
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        return false;
    for (const TestMember &member : members) {
        // libzip reads the buffer at zip_close(); a copy it frees itself.
        void *copy = malloc(static_cast<size_t>(member.content.size()) + 1);
        memcpy(copy, member.content.constData(), static_cast<size_t>(member.content.size()));
        zip_source_t *source
            = zip_source_buffer(zip, copy, static_cast<zip_uint64_t>(member.content.size()), 1);
        const zip_int64_t index
            = zip_file_add(zip, member.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        const zip_uint8_t system = member.mode == 0 ? ZIP_OPSYS_DOS : ZIP_OPSYS_UNIX;
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, system, member.mode << 16);
    }
    return zip_close(zip) == 0;
}

// A 7z archive; a member with a `linkTarget` is a symbolic link.
inline bool writeTest7z(const QString &path, const QList<TestMember> &members)
{
    std::unique_ptr<struct archive, int (*)(struct archive *)> writer(
        archive_write_new(), &archive_write_free);
    if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK
        || archive_write_open_filename(writer.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const TestMember &member : members) {
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(
            archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), member.name.toUtf8().constData());
        archive_entry_set_mode(entry.get(), member.mode);
        if (!member.linkTarget.isEmpty()) {
            archive_entry_set_symlink_utf8(entry.get(), member.linkTarget.toUtf8().constData());
            archive_entry_set_size(entry.get(), 0);
        } else {
            archive_entry_set_size(entry.get(), member.content.size());
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (member.linkTarget.isEmpty() && !member.content.isEmpty()
            && archive_write_data(
                   writer.get(), member.content.constData(), static_cast<size_t>(member.content.size()))
                != member.content.size())
            return false;
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}
