#pragma once

// Readers of the editorial record for the tests: the CSV through a real CSV
// reader (Python's csv module, strict about quoting), the ALE through a small
// reader written from the format's description.

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// The rows of the CSV file at `path`, as Python's csv module reads them;
// empty when it can't.
inline QList<QStringList> readCsvWithPython(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
            path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue &field : row.toArray())
            fields.append(field.toString());
        rows.append(fields);
    }
    return rows;
}

// Saves the CSV file at `path` again at `saved` as a spreadsheet would, through
// Python's csv module: `delimiter` between fields, every field quoted or only
// those that must be, lines ended by `lineEnd` ("crlf", "lf"), a UTF-8
// byte-order mark first or not, a column "Notes" put in at `notesAt` (none
// when negative) holding "note <row>, checked", and the Render Seconds written
// with a decimal comma or not. False when Python fails.
inline bool resaveCsvWithPython(const QString &path, const QString &saved, const QString &delimiter,
    bool quoteAll, const QString &lineEnd, bool byteOrderMark, int notesAt, bool decimalComma)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral(
                "import csv, sys\n"
                "src, dst, delim, quote_all, line_end, bom, notes_at, decimal_comma = sys.argv[1:]\n"
                "with open(src, newline='', encoding='utf-8') as f:\n"
                "    rows = list(csv.reader(f, strict=True))\n"
                "if int(notes_at) >= 0:\n"
                "    for i, row in enumerate(rows):\n"
                "        row.insert(int(notes_at), 'Notes' if i == 0 else 'note %d, checked' % i)\n"
                "if decimal_comma == '1':\n"
                "    at = rows[0].index('Render Seconds')\n"
                "    for row in rows[1:]:\n"
                "        row[at] = row[at].replace('.', ',')\n"
                "ends = {'crlf': '\\r\\n', 'lf': '\\n'}\n"
                "with open(dst, 'w', newline='', encoding='utf-8-sig' if bom == '1' else 'utf-8') as f:\n"
                "    csv.writer(f, delimiter=delim, lineterminator=ends[line_end],\n"
                "        quoting=csv.QUOTE_ALL if quote_all == '1' else "
                "csv.QUOTE_MINIMAL).writerows(rows)\n"),
            path, saved, delimiter, quoteAll ? QStringLiteral("1") : QStringLiteral("0"), lineEnd,
            byteOrderMark ? QStringLiteral("1") : QStringLiteral("0"), QString::number(notesAt),
            decimalComma ? QStringLiteral("1") : QStringLiteral("0")});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

// The rows of the ingest record's CSV in the output folder `out`, as
// Python's csv module reads them, each as column to value.
inline QList<QMap<QString, QString>> csvRows(const QString &out)
{
    const QList<QStringList> rows = readCsvWithPython(out + QStringLiteral("/reelwright-ingest.csv"));
    QList<QMap<QString, QString>> read;
    for (int i = 1; i < rows.size(); ++i) {
        QMap<QString, QString> row;
        for (int column = 0; column < rows.at(0).size() && column < rows.at(i).size(); ++column)
            row.insert(rows.at(0).at(column), rows.at(i).at(column));
        read.append(row);
    }
    return read;
}

struct AleDocument
{
    QMap<QString, QString> heading;
    QStringList columns;
    QList<QMap<QString, QString>> rows; // column name to value
    QString error;
};

inline AleDocument readAle(const QByteArray &bytes)
{
    AleDocument ale;
    QString section;
    for (const QString &rawLine : QString::fromUtf8(bytes).split(QStringLiteral("\r\n"))) {
        const QString line = rawLine;
        if (line.isEmpty())
            continue;
        if (line == QLatin1String("Heading") || line == QLatin1String("Column")
            || line == QLatin1String("Data")) {
            section = line;
            continue;
        }
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (section == QLatin1String("Heading")) {
            if (fields.size() != 2)
                ale.error = QStringLiteral("heading line without one value: ") + line;
            else
                ale.heading.insert(fields.at(0), fields.at(1));
        } else if (section == QLatin1String("Column")) {
            if (!ale.columns.isEmpty())
                ale.error = QStringLiteral("a second column line");
            ale.columns = fields;
        } else if (section == QLatin1String("Data")) {
            if (fields.size() != ale.columns.size()) {
                ale.error
                    = QStringLiteral("%1 values for %2 columns: ").arg(fields.size()).arg(ale.columns.size())
                    + line;
                continue;
            }
            QMap<QString, QString> row;
            for (int i = 0; i < fields.size(); ++i)
                row.insert(ale.columns.at(i), fields.at(i));
            ale.rows.append(row);
        } else {
            ale.error = QStringLiteral("a line before any section: ") + line;
        }
    }
    if (!bytes.endsWith("\r\n"))
        ale.error = QStringLiteral("the last line has no line end");
    return ale;
}
