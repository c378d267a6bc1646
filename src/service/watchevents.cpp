/*
 * Turns one watch event into a single line of bytes ending in a newline, as a JSON object or as a
 * plain sentence. A reader can split the stream at newlines because line breaks inside values are
 * escaped in both forms: by the JSON dump in one, by oneLine() in the other. Nothing is kept
 * between calls.
 */
#include "watchevents.h"

#include "settings/jsonfile.h"

namespace {

// `text` on one line: each control character as "\n", "\r", "\t" or "\xHH",
// a backslash doubled.
QString oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        // The escape's width of 2 is a minimum: 0x07 becomes \x07, while the line separator 0x2028
        // keeps its four digits as \x2028. Surrogate halves match no case and pass through, so
        // characters beyond 16 bits survive.
        const ushort unit = c.unicode();
        // Doubling the backslash keeps the two cases apart: a name holding a real backslash and an
        // n prints as \\n, a line break as \n.
        if (c == QLatin1Char('\\'))
            line += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            line += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            line += QLatin1String("\\t");
        else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0) || unit == 0x2028
            || unit == 0x2029)
            line += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

} // namespace

QByteArray watchEventLine(const WatchEvent &event, bool json)
{
    if (json) {
        OrderedJson object = OrderedJson::object();
        // An empty value leaves its key out, so a reader must take a missing key as empty.
        const auto put = [&object](const char *key, const QString &value) {
            if (!value.isEmpty())
                object[key] = value.toStdString();
        };
        put("event", event.event);
        put("clip", event.clip);
        put("path", event.path);
        put("deliverable", event.deliverable);
        put("tc", event.tc);
        put("duration", event.duration);
        put("rate", event.rate);
        // Zero is a real value and is written; a negative percent means there is none.
        if (event.percent >= 0)
            object["percent"] = event.percent;
        put("output", event.output);
        put("reason", event.reason);
        if (!event.jobs.isEmpty()) {
            OrderedJson jobs = OrderedJson::array();
            for (const QString &job : event.jobs)
                jobs.push_back(job.toStdString());
            object["jobs"] = jobs;
        }
        // One line: no indent. Characters beyond ASCII escaped, as every file
        // the program writes has them.
        return QByteArray::fromStdString(object.dump(-1, ' ', true)) + '\n';
    }

    // Each event name needs its own branch below to show its details. One without a branch falls
    // to the last else and prints its name alone, whereas the JSON form carries whatever fields
    // are filled.
    const QString clip = oneLine(event.clip);
    QString line;
    if (event.event == QLatin1String("found"))
        line = QStringLiteral("found ") + oneLine(event.path);
    else if (event.event == QLatin1String("probed"))
        line = QStringLiteral("probed %1: TC %2, duration %3, %4 fps")
                   .arg(clip, oneLine(event.tc), oneLine(event.duration), oneLine(event.rate));
    else if (event.event == QLatin1String("rendering"))
        line = QStringLiteral("rendering %1 %2%").arg(clip).arg(event.percent);
    else if (event.event == QLatin1String("deliverable-done"))
        line
            = QStringLiteral("done %1 (%2): %3").arg(clip, oneLine(event.deliverable), oneLine(event.output));
    else if (event.event == QLatin1String("done"))
        line = QStringLiteral("done %1: %2").arg(clip, oneLine(event.output));
    else if (event.event == QLatin1String("failed"))
        line = QStringLiteral("failed %1: %2").arg(clip, oneLine(event.reason));
    else if (event.event == QLatin1String("idle"))
        line = QStringLiteral("watching, idle");
    else if (event.event == QLatin1String("record-failed"))
        line = QStringLiteral("record failed: ") + oneLine(event.reason);
    else if (event.event == QLatin1String("strays-cancelled"))
        line = QStringLiteral("cancelled farm jobs an earlier run left: ")
            + oneLine(event.jobs.join(QStringLiteral(", ")));
    else
        line = oneLine(event.event);
    // The newline is added after the escaping, which would otherwise turn it into text. Characters
    // beyond ASCII stay as UTF-8 here.
    return line.toUtf8() + '\n';
}
