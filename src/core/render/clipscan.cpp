#include "render/clipscan.h"

#include <algorithm>

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include "platform.h"

namespace {

// UTF-16 units sort like code points once the surrogates (D800-DFFF) move above
// E000-FFFF: a surrogate pair always stands for a code point beyond U+FFFF.
ushort codePointRank(ushort unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return static_cast<ushort>(unit + 0x2000);
    if (unit >= 0xE000)
        return static_cast<ushort>(unit - 0x800);
    return unit;
}

// Lists the files under `folder` whose names hold a dot, hidden ones included.
QStringList listDotted(const QString &folder, bool recursive)
{
    QStringList found;
    // Hidden makes the iterator both list hidden files and descend into hidden
    // folders; it never follows a link to a folder, so a link loop can't trap it.
    // Without System it skips FIFOs and devices, on which FFprobe would wait forever.
    QDirIterator it(folder, {QStringLiteral("*.*")}, QDir::Files | QDir::Hidden,
        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

bool wanted(const QString &path, const QString &extension)
{
    return fileExtension(path).toLower() == extension && !fileNameOf(path).startsWith(QLatin1String("._"));
}

} // namespace

QString fileNameOf(const QString &path)
{
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (Platform::isWindows())
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString fileExtension(const QString &path)
{
    const QString name = fileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

QString fileBaseName(const QString &path)
{
    const QString name = fileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

bool codePointLess(const QString &a, const QString &b)
{
    const int common = std::min(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        const ushort x = a.at(i).unicode();
        const ushort y = b.at(i).unicode();
        if (x != y)
            return codePointRank(x) < codePointRank(y);
    }
    return a.size() < b.size();
}

std::optional<CollectedFiles> getfiles(
    const QStringList &namelist, bool sourceSub, const QStringList &extlist)
{
    if (namelist.isEmpty() || namelist.first().isEmpty())
        return std::nullopt;

    const QFileInfo first(namelist.first());
    QString folder;
    if (first.isDir())
        folder = namelist.first();
    else if (first.exists())
        folder = first.path();
    else
        return std::nullopt;

    QStringList paths;
    QSet<QString> seen;
    const auto take = [&paths, &seen](const QString &path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    };
    for (const QString &extension : extlist) {
        for (const QString &entry : namelist) {
            if (QFileInfo(entry).isDir()) {
                for (const QString &path : listDotted(entry, sourceSub)) {
                    if (wanted(path, extension))
                        take(path);
                }
            } else if (wanted(entry, extension)) {
                take(entry);
            }
        }
    }
    if (paths.isEmpty())
        return std::nullopt;

    std::sort(paths.begin(), paths.end(), codePointLess);
    return CollectedFiles{paths, folder};
}
