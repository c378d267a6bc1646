/*
 * Joins and splits paths purely as text, orders them by code point, and turns a path's raw bytes
 * into readable text. The name, extension and base name functions share one search for the last
 * separator, so they agree on where a name starts. Only the folder test touches the disk. No state
 * is kept between calls.
 */
#include "paths.h"

#include <algorithm>

#include <QFileInfo>

#include "platform.h"

namespace {

// UTF-16 units sort like code points once the surrogates (D800-DFFF) move above
// E000-FFFF: a surrogate pair always stands for a code point beyond U+FFFF.
ushort codePointRank(ushort unit)
{
    // Surrogates move to F800-FFFF and E000-FFFF drops to D800-F7FF, so the two ranges swap
    // without overlapping: 0xD83D ranks as 0xF83D, above 0xFFFD, which ranks as 0xF7FD.
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return static_cast<ushort>(unit + 0x2000);
    if (unit >= 0xE000)
        return static_cast<ushort>(unit - 0x800);
    return unit;
}

} // namespace

QString joinPathFor(const QString &systemName, const QString &folder, const QString &name)
{
    const QLatin1Char separator(systemName == QLatin1String("Windows") ? '\\' : '/');
    if (folder.endsWith(separator))
        return folder + name;
    return folder + separator + name;
}

QString joinPath(const QString &folder, const QString &name)
{
    return joinPathFor(Platform::systemName(), folder, name);
}

QString fileNameOf(const QString &path)
{
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (Platform::isWindows())
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    // With no separator cut is -1, so the whole path is the name; a path ending in a separator
    // gives an empty name.
    return path.mid(cut + 1);
}

QString fileExtension(const QString &path)
{
    const QString name = fileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Above 0 rules out both no dot (-1) and a leading dot (0); fileBaseName() uses the same test,
    // so base name plus extension always rebuilds the name.
    return dot > 0 ? name.mid(dot) : QString();
}

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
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
    // A prefix sorts first, and equal texts give false, as a strict ordering for sorting requires.
    return a.size() < b.size();
}

QString escapedPath(const QByteArray &nativePath)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    const auto *bytes = reinterpret_cast<const unsigned char *>(nativePath.constData());
    const int size = nativePath.size();
    // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the end
    // fails the range checks below and is escaped.
    const auto byteAt = [&](int at) -> unsigned { return at < size ? bytes[at] : 0u; };
    const auto inRange
        = [](unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; };
    QString text;
    int at = 0;
    while (at < size) {
        const unsigned lead = bytes[at];
        const unsigned second = byteAt(at + 1);
        // The length of the valid UTF-8 sequence of a character from U+00A0 on
        // starting here, 0 when there is none: no overlong forms, no surrogates,
        // nothing beyond U+10FFFF.
        int length = 0;
        // After C2 the second byte starts at A0, because C2 80 to C2 9F encode the C1 controls: C2
        // 85 becomes "\xC2\x85".
        if (inRange(lead, 0xC2, 0xDF))
            length = inRange(second, lead == 0xC2 ? 0xA0 : 0x80, 0xBF) ? 2 : 0;
        else if (inRange(lead, 0xE0, 0xEF))
            length = inRange(second, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF)
                    && inRange(byteAt(at + 2), 0x80, 0xBF)
                ? 3
                : 0;
        else if (inRange(lead, 0xF0, 0xF4))
            length = inRange(second, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)
                    && inRange(byteAt(at + 2), 0x80, 0xBF) && inRange(byteAt(at + 3), 0x80, 0xBF)
                ? 4
                : 0;

        if (length > 0) {
            text += QString::fromUtf8(nativePath.constData() + at, length);
            at += length;
            continue;
        }
        if (lead == '\\')
            text += QLatin1String("\\\\");
        else if (inRange(lead, 0x20, 0x7E))
            text += QLatin1Char(char(lead));
        else // control characters, DEL, C1 controls and bytes that aren't UTF-8
            text += QLatin1String("\\x") + QLatin1Char(hexDigits[lead >> 4])
                + QLatin1Char(hexDigits[lead & 0xF]);
        // Only one byte is consumed, so a valid character right after a stray byte is still
        // recognised.
        ++at;
    }
    return text;
}
