/*
 * Turns FFmpeg's raw output bytes into text lines and reads progress out of single lines. Chunks
 * go through feed() in order, and finish() hands over the rest once the stream has ended.
 * progressText() and progressTime() use nothing of the reader's state, so they need one whole line
 * each.
 */
#include "render/progress.h"

#include <QRegularExpression>

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The largest cut at or before `at` that doesn't fall inside a UTF-8
// character: never before a continuation byte (10xxxxxx).
int characterBoundary(const QByteArray &bytes, int at)
{
    int cut = at;
    // A UTF-8 character has at most three continuation bytes, so three steps back reach its first
    // byte. With `at` 65536 inside a character begun at 65535, the cut is 65535.
    while (cut > 0 && cut > at - 3 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    // Invalid UTF-8 (a run of continuation bytes): cut where asked.
    return cut > 0 ? cut : at;
}

} // namespace

QStringList OutputLineReader::feed(const QByteArray &chunk)
{
    m_tail.append(chunk);
    QStringList lines;
    int start = 0;
    for (int i = 0; i < m_tail.size(); ++i) {
        if (!isLineEnd(m_tail.at(i)))
            continue;
        if (i > start)
            lines.append(QString::fromUtf8(m_tail.constData() + start, i - start));
        start = i + 1;
    }
    // Removed only after the scan, because `start` and `i` index the unshifted array. What stays
    // holds no line end.
    m_tail.remove(0, start);
    while (m_tail.size() > maxLineBytes) {
        const int cut = characterBoundary(m_tail, maxLineBytes);
        lines.append(QString::fromUtf8(m_tail.constData(), cut));
        m_tail.remove(0, cut);
    }
    return lines;
}

QString OutputLineReader::finish()
{
    const QString line = QString::fromUtf8(m_tail);
    m_tail.clear();
    return line;
}

std::optional<QString> progressText(const QString &line, const QString &basename)
{
    // Six characters within eight: "frame=" may start at index 2 at the latest.
    if (!line.left(8).contains(QLatin1String("frame=")))
        return std::nullopt;
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString text = QStringLiteral("Working on ") + basename;
    const QStringList words = line.split(whiteSpace, Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (word.contains(QLatin1String("time")) || word.contains(QLatin1String("speed")))
            text += QLatin1Char(' ') + word;
    }
    return text;
}

std::optional<double> progressTime(const QString &line)
{
    // "-00:00:00.04" appears at the very start of some renders.
    static const QRegularExpression time(
        QStringLiteral("(?:^|\\s)time=(-?)(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)(?:\\s|$)"));
    const QRegularExpressionMatch match = time.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const double seconds = match.captured(2).toDouble() * 3600 + match.captured(3).toDouble() * 60
        + match.captured(4).toDouble();
    // The sign is captured apart because hours of "-00" would lose it in the sum: "-00:00:00.04"
    // gives -0.04.
    return match.captured(1).isEmpty() ? seconds : -seconds;
}
