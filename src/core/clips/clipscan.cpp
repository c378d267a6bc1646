#include "clips/clipscan.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>

#include "platform.h"

namespace {

namespace fs = std::filesystem;

// Windows names files in UTF-16, so every name there is text; elsewhere names
// are bytes, which the locale's encoding may not read.
constexpr bool namesAreBytes = std::is_same_v<fs::path::value_type, char>;

fs::path nativePath(const QString &path)
{
    if constexpr (namesAreBytes)
        return fs::path(QFile::encodeName(path).toStdString());
    else
        return fs::path(path.toStdWString());
}

QByteArray nativeBytes(const fs::path &path)
{
    if constexpr (namesAreBytes)
        return QByteArray::fromStdString(path.native());
    else
        return QByteArray::fromStdString(path.u8string());
}

// The text Qt gives the name or path `native`, or nothing when it has none. Qt's
// own folder listing passes over, without a word, every name the locale's
// encoding can't decode (UTF-8 nearly everywhere: Latin-1 bytes fail it); this
// is the same test, so what it reads, Qt can open.
std::optional<QString> textOf(const fs::path &native)
{
    if constexpr (namesAreBytes) {
        const QByteArray bytes = nativeBytes(native);
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars > 0 || state.remainingChars > 0)
            return std::nullopt;
        return QFile::decodeName(bytes);
    } else {
        return QString::fromStdWString(native.wstring());
    }
}

// A path as the system names it, and as text when it can be.
struct Entry
{
    fs::path native{};
    std::optional<QString> text{};
};

Entry entryFor(const QString &path)
{
    return {nativePath(path), path};
}

// The path the URL names on this disk. toLocalFile() decodes the percent-encoded
// bytes as UTF-8 and puts U+FFFD where they aren't ("Clip%E9.mxf" gives
// "Clip\uFFFD.mxf", a file that isn't there); the encoded path keeps them.
Entry entryFor(const QUrl &url)
{
    if (namesAreBytes && url.host().isEmpty()) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const fs::path native(bytes.toStdString());
        return {native, textOf(native)};
    }
    return entryFor(url.toLocalFile());
}

// The one rule for what collection takes, for listed folders and dropped files
// alike (the header says why).
bool isClipFile(const fs::path &path)
{
    std::error_code error;
    const fs::file_status target = fs::status(path, error);
    if (fs::is_regular_file(target))
        return true;
    std::error_code linkError;
    return target.type() == fs::file_type::not_found
        && fs::symlink_status(path, linkError).type() == fs::file_type::not_found;
}

bool isFolder(const fs::path &path)
{
    std::error_code error;
    return fs::is_directory(fs::status(path, error));
}

// The bytes a file name ends in when it carries `extension`, for mayCarry();
// nothing when the extension holds a character beyond ASCII, which only
// wanted() can judge, on the name's text.
std::optional<QByteArray> extensionBytes(const QString &extension)
{
    const QByteArray bytes = extension.toUtf8();
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    return bytes;
}

// True when the file name `name` may end in `extension` (extensionBytes())
// ignoring ASCII case, judged on its bytes: a watch tick lists trees of many
// thousands of files, and turning every name into text costs more than the
// listing itself. A name that can't be judged this way passes, and wanted()
// decides on its text.
bool mayCarry(const fs::path &name, const std::optional<QByteArray> &extension)
{
    if constexpr (namesAreBytes) {
        if (!extension)
            return true;
        const auto &native = name.native();
        const std::size_t dot = native.rfind('.');
        if (dot == std::string::npos || dot == 0 || native.size() - dot != std::size_t(extension->size()))
            return false;
        for (int i = 0; i < extension->size(); ++i) {
            char c = native[dot + std::size_t(i)];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != extension->at(i))
                return false;
        }
        return true;
    } else {
        return true;
    }
}

// Every file under `folder` that isn't a folder itself, hidden ones included,
// in all subfolders too when `recursive`. Links to folders are not followed,
// so a link loop can't trap the walk; a folder that can't be read is passed
// over. Folders wait on a list rather than as open handles, so a deep tree
// needs no more than one at a time. Files that can't carry `extension`
// (mayCarry) are left out.
std::vector<Entry> listFiles(const Entry &folder, bool recursive, const QString &extension)
{
    const std::optional<QByteArray> wantedEnd = extensionBytes(extension);
    std::vector<Entry> found;
    std::vector<Entry> folders{folder};
    while (!folders.empty()) {
        const Entry current = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(current.native, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path &path = it->path();
            // The entry's type comes with the listing on most file systems:
            // asking the entry (not the path) costs no call per file. A link
            // is never taken for a folder.
            std::error_code typeError;
            const bool folderEntry = !it->is_symlink(typeError) && it->is_directory(typeError);
            if (!folderEntry && !mayCarry(path.filename(), wantedEnd))
                continue;
            if (folderEntry && !recursive)
                continue;
            // Built by hand from the folder's text: on Windows fs::path joins
            // with a backslash where the rest of the program has slashes.
            const std::optional<QString> name = textOf(path.filename());
            Entry entry{path, std::nullopt};
            if (current.text && name) {
                const bool slashed = current.text->endsWith(QLatin1Char('/'));
                entry.text = slashed ? QString(*current.text + *name)
                                     : QString(*current.text + QLatin1Char('/') + *name);
            }
            if (folderEntry)
                folders.push_back(std::move(entry));
            else
                found.push_back(std::move(entry));
        }
    }
    return found;
}

bool wanted(const QString &path, const QString &extension)
{
    return fileExtension(path).toLower() == extension && !fileNameOf(path).startsWith(QLatin1String("._"));
}

std::optional<CollectedFiles> collect(
    const std::vector<Entry> &entries, bool sourceSub, const QStringList &extlist)
{
    if (entries.empty() || entries.front().native.empty())
        return std::nullopt;

    const Entry &first = entries.front();
    // A path without text gets the text with U+FFFD in place of the bytes it
    // can't read: the folder is only ever shown.
    const QString firstText = first.text.value_or(QFile::decodeName(nativeBytes(first.native)));
    std::error_code error;
    QString folder;
    if (isFolder(first.native))
        folder = firstText;
    else if (fs::exists(fs::status(first.native, error)))
        folder = QFileInfo(firstText).path();
    else
        return std::nullopt;

    CollectedFiles found;
    found.folder = folder;
    QSet<QString> seen;
    QSet<QByteArray> seenUnreadable;
    const auto take = [&](const Entry &entry, const QString &extension) {
        const QString lossy = entry.text.value_or(QFile::decodeName(nativeBytes(entry.native)));
        if (!wanted(lossy, extension) || !isClipFile(entry.native))
            return;
        if (entry.text) {
            if (!seen.contains(*entry.text)) {
                seen.insert(*entry.text);
                found.paths.append(*entry.text);
            }
        } else {
            const QByteArray bytes = nativeBytes(entry.native);
            if (!seenUnreadable.contains(bytes)) {
                seenUnreadable.insert(bytes);
                found.unreadable.append(bytes);
            }
        }
    };
    for (const QString &extension : extlist) {
        for (const Entry &entry : entries) {
            if (isFolder(entry.native)) {
                for (const Entry &file : listFiles(entry, sourceSub, extension))
                    take(file, extension);
            } else {
                take(entry, extension);
            }
        }
    }
    if (found.paths.isEmpty() && found.unreadable.isEmpty())
        return std::nullopt;

    std::sort(found.paths.begin(), found.paths.end(), codePointLess);
    std::sort(found.unreadable.begin(), found.unreadable.end());
    return found;
}

} // namespace

std::optional<CollectedFiles> getfiles(
    const QStringList &namelist, bool sourceSub, const QStringList &extlist)
{
    if (namelist.isEmpty() || namelist.first().isEmpty())
        return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(size_t(namelist.size()));
    for (const QString &path : namelist)
        entries.push_back(entryFor(path));
    return collect(entries, sourceSub, extlist);
}

std::optional<CollectedFiles> getDroppedFiles(
    const QList<QUrl> &urls, bool sourceSub, const QStringList &extlist)
{
    std::vector<Entry> entries;
    for (const QUrl &url : urls) {
        // A web address dropped along with files names nothing on this disk.
        if (url.isLocalFile())
            entries.push_back(entryFor(url));
    }
    return collect(entries, sourceSub, extlist);
}
