#include "record/ingestrecord.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextCodec>

#include "record/isotime.h"
#include "record/savefile.h"
#include "timecode.h"

namespace {

const QByteArray lineEnd = QByteArrayLiteral("\r\n");
// Between the files of "Source Files".
const QString sourceFilesSeparator = QStringLiteral("; ");

QString sizeText(qint64 bytes)
{
    return bytes < 0 ? QString() : QString::number(bytes);
}

QString resolutionText(const IngestRecordEntry &entry)
{
    if (entry.width <= 0 || entry.height <= 0)
        return {};
    return QStringLiteral("%1x%2").arg(entry.width).arg(entry.height);
}

ClipTimecodes timecodesOf(const IngestRecordEntry &entry)
{
    return clipTimecodes(entry.frameRate, entry.startTimecode, entry.frames).value_or(ClipTimecodes{});
}

// Whether a spreadsheet opening the CSV would run `value` as a formula
// ("=1+2", "@SUM(A1)", "-2+3"), once any "'" written before it is taken off:
// such a cell gets one "'" more on the way out and loses one on the way in,
// so that a value that itself begins with "'=" reads back as it was.
bool looksLikeFormula(const QString &value)
{
    int first = 0;
    while (first < value.size() && value.at(first) == QLatin1Char('\''))
        ++first;
    if (first == value.size())
        return false;
    const QChar c = value.at(first);
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@');
}

QString guardedCell(const QString &value)
{
    return looksLikeFormula(value) ? QLatin1Char('\'') + value : value;
}

QString unguardedCell(const QString &cell)
{
    if (cell.startsWith(QLatin1Char('\'')) && looksLikeFormula(cell.mid(1)))
        return cell.mid(1);
    return cell;
}

// Which fields get quotes beyond those RFC 4180 needs: in the header row also
// one holding a ";", since reading takes a header with more ";" than "," outside
// quotes for one a spreadsheet saved with ";" between fields (only a column
// someone added can hold one).
enum class CsvRowKind { Header, Values };

// RFC 4180: a field holding a comma, a quote or a line break is quoted, and
// its quotes doubled.
QByteArray csvField(const QString &value, CsvRowKind kind)
{
    QByteArray bytes = guardedCell(value).toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n')
        && !(kind == CsvRowKind::Header && bytes.contains(';')))
        return bytes;
    bytes.replace('"', QByteArrayLiteral("\"\""));
    return '"' + bytes + '"';
}

QByteArray csvRow(const QStringList &fields, CsvRowKind kind = CsvRowKind::Values)
{
    QByteArray row;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += ',';
        row += csvField(fields.at(i), kind);
    }
    return row + lineEnd;
}

// An ALE value has no quoting: a tab would start the next column and a line
// break the next clip.
QByteArray aleField(QString value)
{
    value.replace(QLatin1Char('\t'), QLatin1Char(' '));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value.toUtf8();
}

QByteArray aleRow(const QStringList &fields)
{
    QByteArray row;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += '\t';
        row += aleField(fields.at(i));
    }
    return row + lineEnd;
}

// More audio tracks than any output of the program has (two) by far: a count
// above it comes from a record someone edited, and is no count of tracks (two
// billion would make a text of gigabytes at every write of the record).
constexpr int maxAleAudioTracks = 64;

QString aleTracks(int audioChannels)
{
    QString tracks = QStringLiteral("V");
    if (audioChannels > maxAleAudioTracks)
        return tracks;
    for (int channel = 1; channel <= audioChannels; ++channel)
        tracks += QStringLiteral("A%1").arg(channel);
    return tracks;
}

// The rate in an ALE file's name. A rate read back from a record someone
// edited may hold anything ("25/1", "../x", a line break): only letters,
// digits, ".", "-" and "_" stay, so the name is one file in the output folder
// on every system. The program's own labels ("25", "29.97") hold no others.
QString fileNamePart(QString text)
{
    for (QChar &c : text) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return text;
}

bool isDone(const IngestRecordEntry &entry)
{
    return entry.status == QLatin1String("done");
}

// What an ALE lists: done outputs an editing system relinks to the camera
// original (a review copy burnt in and scaled is nothing to edit with).
bool listedInAle(const IngestRecordEntry &entry)
{
    return isDone(entry) && (entry.kind.isEmpty() || entry.kind == QLatin1String("editorial"));
}

} // namespace

QStringList ingestRecordIgnorePatterns()
{
    return {QString(ingestCsvFileName), QString(ingestAleFilePrefix) + QStringLiteral("*.ale"),
        QString(ingestCsvFileName) + unreadableRecordInfix + QLatin1Char('*'),
        QString(ingestAleFilePrefix) + QStringLiteral("*.ale") + unreadableRecordInfix + QLatin1Char('*'),
        QStringLiteral("._*.rendering*"), QStringLiteral(".reelwright/")};
}

QStringList ingestCsvColumnNames()
{
    return {QStringLiteral("Clip"), QStringLiteral("Source Path"), QStringLiteral("Source Size"),
        QStringLiteral("Source xxh64"), QStringLiteral("Hash List"), QStringLiteral("Start TC"),
        QStringLiteral("End TC"), QStringLiteral("Duration"), QStringLiteral("Frame Rate"),
        QStringLiteral("Frames"), QStringLiteral("Resolution"), QStringLiteral("Field Order"),
        QStringLiteral("Source Audio Channels"), QStringLiteral("Preset"), QStringLiteral("Output Path"),
        QStringLiteral("Output Size"), QStringLiteral("Output xxh64"), QStringLiteral("Status"),
        QStringLiteral("Reason"), QStringLiteral("Finished At"), QStringLiteral("Render Seconds"),
        QStringLiteral("Output Audio Channels"), QStringLiteral("Audio Patch"),
        QStringLiteral("Recorded Late"), QStringLiteral("Source Files")};
}

QStringList ingestCsvDeliverableColumnNames()
{
    return {QStringLiteral("Deliverable"), QStringLiteral("Kind")};
}

QStringList ingestCsvLookColumnNames()
{
    return {QStringLiteral("Look"), QStringLiteral("Look Hash")};
}

QStringList ingestCsvColumns(const QStringList &readColumns, const std::vector<IngestRecordEntry> &entries)
{
    QStringList columns;
    const auto add = [&columns](const QString &column) {
        if (!columns.contains(column))
            columns.append(column);
    };
    for (const QString &column : readColumns)
        add(column);
    for (const QString &column : ingestCsvColumnNames())
        add(column);
    const bool deliverables = std::any_of(entries.begin(), entries.end(),
        [](const IngestRecordEntry &entry) { return !entry.deliverable.isEmpty(); });
    if (deliverables)
        for (const QString &column : ingestCsvDeliverableColumnNames())
            add(column);
    const bool looks = std::any_of(
        entries.begin(), entries.end(), [](const IngestRecordEntry &entry) { return !entry.look.isEmpty(); });
    if (looks)
        for (const QString &column : ingestCsvLookColumnNames())
            add(column);
    for (const IngestRecordEntry &entry : entries)
        for (auto it = entry.otherColumns.cbegin(); it != entry.otherColumns.cend(); ++it)
            add(it.key());
    return columns;
}

IngestCsvRecord readIngestCsvRecord(const QByteArray &bytes)
{
    IngestCsvRecord record;
    // What a spreadsheet saves "as UTF-8" begins with a byte-order mark.
    QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        // A spreadsheet's "CSV" in the system's 8-bit code page: guessing the
        // page could change names, and with them the keys rows are matched by.
        record.error = QStringLiteral("it isn't UTF-8 text");
        return record;
    }

    // Spreadsheets in languages with a decimal comma save ";" between fields.
    // The header row tells which: the program's names hold neither.
    char separator = ',';
    {
        int commas = 0;
        int semicolons = 0;
        bool inQuotes = false;
        for (int i = 0; i < text.size() && (inQuotes || (text.at(i) != '\n' && text.at(i) != '\r')); ++i) {
            const char c = text.at(i);
            if (c == '"')
                inQuotes = !inQuotes;
            else if (!inQuotes && c == ',')
                ++commas;
            else if (!inQuotes && c == ';')
                ++semicolons;
        }
        if (semicolons > commas)
            separator = ';';
    }

    // RFC 4180: fields split at the separator, quoted fields may hold it,
    // line breaks and doubled quotes.
    std::vector<QStringList> rows;
    QStringList row;
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
    const auto endField = [&] {
        row.append(unguardedCell(QString::fromUtf8(field)));
        field.clear();
        wasQuoted = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"' && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else if (c == separator) {
            endField();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
            endField();
            rows.push_back(row);
            row.clear();
        } else {
            field += c;
        }
    }
    if (quoted) {
        record.error = QStringLiteral("a quoted field is never closed");
        return record;
    }
    if (!field.isEmpty() || wasQuoted || !row.isEmpty()) {
        endField();
        rows.push_back(row);
    }
    if (rows.empty() || !rows.front().contains(QStringLiteral("Clip"))
        || !rows.front().contains(QStringLiteral("Status"))) {
        record.error = QStringLiteral("it has no Clip and Status columns");
        return record;
    }

    const QStringList header = rows.front();
    record.columns = header;
    const QStringList own
        = ingestCsvColumnNames() + ingestCsvDeliverableColumnNames() + ingestCsvLookColumnNames();
    for (size_t r = 1; r < rows.size(); ++r) {
        const QStringList &values = rows[r];
        const auto value = [&](const char *column) {
            const int at = header.indexOf(QLatin1String(column));
            return at >= 0 && at < values.size() ? values.at(at) : QString();
        };
        const auto number = [&](const char *column, qint64 fallback) {
            bool ok = false;
            const qint64 n = value(column).toLongLong(&ok);
            return ok ? n : fallback;
        };
        IngestRecordEntry entry;
        entry.clipName = value("Clip");
        entry.sourcePath = value("Source Path");
        entry.sourceSize = number("Source Size", -1);
        entry.sourceXxh64 = value("Source xxh64");
        entry.hashList = value("Hash List");
        entry.startTimecode = value("Start TC");
        entry.frameRate = value("Frame Rate");
        entry.frames = number("Frames", -1);
        const QStringList resolution = value("Resolution").split(QLatin1Char('x'));
        if (resolution.size() == 2) {
            entry.width = resolution.at(0).toInt();
            entry.height = resolution.at(1).toInt();
        }
        entry.fieldOrder = value("Field Order");
        entry.sourceAudioChannels = int(number("Source Audio Channels", 0));
        entry.outputAudioChannels = int(number("Output Audio Channels", 0));
        entry.audioPatch = value("Audio Patch");
        entry.preset = value("Preset");
        entry.outputPath = value("Output Path");
        entry.outputSize = number("Output Size", -1);
        entry.outputXxh64 = value("Output xxh64");
        entry.status = value("Status");
        entry.reason = value("Reason");
        entry.finishedAt = QDateTime::fromString(value("Finished At"), Qt::ISODate);
        entry.renderSeconds = value("Render Seconds").replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
        entry.recordedLate = value("Recorded Late") == QLatin1String("yes");
        if (const QString files = value("Source Files"); !files.isEmpty())
            entry.sourceFiles = files.split(sourceFilesSeparator);
        entry.deliverable = value("Deliverable");
        entry.kind = value("Kind");
        entry.look = value("Look");
        entry.lookHash = value("Look Hash");
        for (int column = 0; column < header.size() && column < values.size(); ++column) {
            const QString &name = header.at(column);
            if (!own.contains(name) && !entry.otherColumns.contains(name) && !values.at(column).isEmpty())
                entry.otherColumns.insert(name, values.at(column));
        }
        if (!entry.clipName.isEmpty() || !entry.sourcePath.isEmpty())
            record.entries.push_back(entry);
    }
    return record;
}

std::optional<std::vector<IngestRecordEntry>> readIngestCsv(const QByteArray &text)
{
    IngestCsvRecord record = readIngestCsvRecord(text);
    if (!record.ok())
        return std::nullopt;
    return std::move(record.entries);
}

IngestRecordRead readIngestRecord(const QString &outputFolder, const QDateTime &now)
{
    IngestRecordRead read;
    const QDir folder(outputFolder);
    QFile csv(folder.filePath(ingestCsvFileName));
    // Something else under the record's name (a folder) holds no rows to
    // keep: writing the record fails over it, and says so.
    if (!QFileInfo(csv.fileName()).isFile())
        return read;
    if (csv.open(QIODevice::ReadOnly)) {
        read.record = readIngestCsvRecord(csv.readAll());
        csv.close();
    } else {
        read.record.error = csv.errorString();
    }
    if (read.record.ok())
        return read;
    read.unreadable = QStringLiteral("%1 can't be read (%2)").arg(csv.fileName(), read.record.error);
    read.record = {};

    // A new record written over it would lose every row it holds, and the
    // ALE files written from it theirs: all of them are kept under one
    // stamp, as the preferences file's broken copy is.
    QStringList names{QString(ingestCsvFileName)};
    for (const QString &name : folder.entryList({QString(ingestAleFilePrefix) + QStringLiteral("*.ale")},
             QDir::Files | QDir::Hidden, QDir::Name))
        names.append(name);
    const QString stamp = unreadableRecordInfix + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString suffix = stamp;
    for (int n = 2;; ++n) {
        const bool taken = std::any_of(names.begin(), names.end(),
            [&](const QString &name) { return QFileInfo::exists(folder.filePath(name + suffix)); });
        if (!taken)
            break;
        suffix = stamp + QLatin1Char('-') + QString::number(n);
    }
    QStringList failures;
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        const QString aside = folder.filePath(name + suffix);
        if (file.rename(aside))
            read.keptAside.append(aside);
        else
            failures.append(QStringLiteral("%1 couldn't be kept as %2: %3")
                                .arg(file.fileName(), aside, file.errorString()));
    }
    if (!read.keptAside.isEmpty())
        read.unreadable += QStringLiteral("; kept as ") + read.keptAside.join(QStringLiteral(", "));
    if (!failures.isEmpty())
        read.unreadable += QStringLiteral("; ") + failures.join(QStringLiteral("; "));
    return read;
}

bool IngestRecordEntry::operator==(const IngestRecordEntry &other) const
{
    return clipName == other.clipName && sourcePath == other.sourcePath && sourceFiles == other.sourceFiles
        && sourceSize == other.sourceSize && sourceXxh64 == other.sourceXxh64 && hashList == other.hashList
        && frameRate == other.frameRate && startTimecode == other.startTimecode && frames == other.frames
        && width == other.width && height == other.height && fieldOrder == other.fieldOrder
        && sourceAudioChannels == other.sourceAudioChannels
        && outputAudioChannels == other.outputAudioChannels && audioPatch == other.audioPatch
        && preset == other.preset && outputPath == other.outputPath && outputSize == other.outputSize
        && outputXxh64 == other.outputXxh64 && status == other.status && reason == other.reason
        && finishedAt == other.finishedAt && renderSeconds == other.renderSeconds
        && recordedLate == other.recordedLate && deliverable == other.deliverable && kind == other.kind
        && look == other.look && lookHash == other.lookHash && otherColumns == other.otherColumns;
}

std::optional<ClipTimecodes> clipTimecodes(
    const QString &frameRate, const QString &startTimecode, qint64 frames)
{
    if (frameRate.isEmpty() || frames < 0)
        return std::nullopt;
    const std::optional<Timecode> start = Timecode::fromStartTimecode(frameRate, startTimecode);
    const std::optional<Timecode> duration = Timecode::fromFrames(frameRate, frames);
    if (!start || !duration)
        return std::nullopt;
    Timecode end = *start;
    if (!end.add_frames(frames))
        return std::nullopt;
    const std::optional<QString> startText = start->toString();
    const std::optional<QString> endText = end.toString();
    const std::optional<QString> durationText = duration->toString();
    if (!startText || !endText || !durationText)
        return std::nullopt;
    return ClipTimecodes{*startText, *endText, *durationText};
}

QByteArray ingestCsvText(const std::vector<IngestRecordEntry> &entries, const QStringList &readColumns)
{
    const QStringList own
        = ingestCsvColumnNames() + ingestCsvDeliverableColumnNames() + ingestCsvLookColumnNames();
    const QStringList columns = ingestCsvColumns(readColumns, entries);
    QByteArray text = csvRow(columns, CsvRowKind::Header);
    for (const IngestRecordEntry &entry : entries) {
        const ClipTimecodes timecodes = timecodesOf(entry);
        // In the order of ingestCsvColumnNames().
        const QStringList values{entry.clipName, entry.sourcePath, sizeText(entry.sourceSize),
            entry.sourceXxh64, entry.hashList, timecodes.start, timecodes.end, timecodes.duration,
            entry.frameRate, sizeText(entry.frames), resolutionText(entry), entry.fieldOrder,
            QString::number(entry.sourceAudioChannels), entry.preset, entry.outputPath,
            sizeText(entry.outputSize), entry.outputXxh64, entry.status, entry.reason,
            isoDateTimeWithOffset(entry.finishedAt), QString::number(entry.renderSeconds, 'f', 2),
            QString::number(entry.outputAudioChannels), entry.audioPatch,
            entry.recordedLate ? QStringLiteral("yes") : QString(),
            entry.sourceFiles.join(sourceFilesSeparator), entry.deliverable, entry.kind, entry.look,
            entry.lookHash};
        QStringList row;
        for (const QString &column : columns) {
            const int at = own.indexOf(column);
            row.append(at >= 0 ? values.value(at) : entry.otherColumns.value(column));
        }
        text += csvRow(row);
    }
    return text;
}

QString aleFps(const QString &frameRate)
{
    QString fps = frameRate;
    fps.remove(QLatin1Char('d'));
    fps.remove(QLatin1Char('D'));
    return fps;
}

QString aleVideoFormat(int height)
{
    switch (height) {
    case 1080:
        return QStringLiteral("1080");
    case 720:
        return QStringLiteral("720");
    case 576:
        return QStringLiteral("PAL");
    case 480:
    case 486:
        return QStringLiteral("NTSC");
    default:
        return QStringLiteral("CUSTOM");
    }
}

std::vector<AleFile> ingestAleFiles(const std::vector<IngestRecordEntry> &entries)
{
    // The rates and, for each, its formats, in the order they first appear.
    QStringList rates;
    QMap<QString, QStringList> formatsOf;
    for (const IngestRecordEntry &entry : entries) {
        const QString fps = aleFps(entry.frameRate);
        if (!listedInAle(entry) || fps.isEmpty())
            continue;
        if (!rates.contains(fps))
            rates.append(fps);
        QStringList &formats = formatsOf[fps];
        const QString format = aleVideoFormat(entry.height);
        if (!formats.contains(format))
            formats.append(format);
    }

    // The looks of each clip's review outputs, for the editor to see what
    // the dailies showed.
    QHash<QString, QStringList> reviewLooks;
    for (const IngestRecordEntry &entry : entries) {
        if (!isDone(entry) || entry.kind != QLatin1String("review") || entry.look.isEmpty())
            continue;
        QStringList &looks = reviewLooks[entry.sourcePath];
        if (!looks.contains(entry.look))
            looks.append(entry.look);
    }
    const bool lookColumn
        = std::any_of(entries.begin(), entries.end(), [&reviewLooks](const IngestRecordEntry &entry) {
              return listedInAle(entry) && reviewLooks.contains(entry.sourcePath);
          });

    std::vector<AleFile> files;
    for (const QString &fps : rates) {
        const QStringList formats = formatsOf.value(fps);
        for (const QString &format : formats) {
            QByteArray data;
            for (const IngestRecordEntry &entry : entries) {
                if (!listedInAle(entry) || aleFps(entry.frameRate) != fps
                    || aleVideoFormat(entry.height) != format)
                    continue;
                const ClipTimecodes timecodes = timecodesOf(entry);
                QStringList row{entry.clipName, aleTracks(entry.outputAudioChannels), timecodes.start,
                    timecodes.end, timecodes.duration, entry.clipName, entry.sourcePath, entry.outputPath,
                    sizeText(entry.frames), resolutionText(entry), entry.fieldOrder, entry.sourceXxh64,
                    entry.outputXxh64, entry.hashList, entry.preset};
                if (lookColumn)
                    row.append(reviewLooks.value(entry.sourcePath).join(QStringLiteral("; ")));
                data += aleRow(row);
            }
            QByteArray text = QByteArrayLiteral("Heading") + lineEnd;
            text += aleRow({QStringLiteral("FIELD_DELIM"), QStringLiteral("TABS")});
            text += aleRow({QStringLiteral("VIDEO_FORMAT"), format});
            text += aleRow({QStringLiteral("AUDIO_FORMAT"), QStringLiteral("48khz")});
            text += aleRow({QStringLiteral("FPS"), fps});
            text += lineEnd + QByteArrayLiteral("Column") + lineEnd;
            QStringList columns{QStringLiteral("Name"), QStringLiteral("Tracks"), QStringLiteral("Start"),
                QStringLiteral("End"), QStringLiteral("Duration"), QStringLiteral("Tape"),
                QStringLiteral("Source File"), QStringLiteral("Output File"), QStringLiteral("Frames"),
                QStringLiteral("Resolution"), QStringLiteral("Field Order"), QStringLiteral("Source xxh64"),
                QStringLiteral("Output xxh64"), QStringLiteral("Hash List"), QStringLiteral("Preset")};
            if (lookColumn)
                columns.append(QStringLiteral("Review Look"));
            text += aleRow(columns);
            text += lineEnd + QByteArrayLiteral("Data") + lineEnd + data;
            // A rate of one format keeps the name a record of one format has
            // always had; a second format at the rate names both.
            QString name = fileNamePart(fps);
            if (formats.size() > 1)
                name += QLatin1Char('_') + format;
            files.push_back({QString(ingestAleFilePrefix) + name + QStringLiteral(".ale"), text});
        }
    }
    return files;
}

WriteResult writeIngestRecord(const QString &outputFolder, const std::vector<IngestRecordEntry> &entries,
    const QStringList &readColumns)
{
    const QDir folder(outputFolder);
    WriteResult result
        = saveFileAtomically(folder.filePath(ingestCsvFileName), ingestCsvText(entries, readColumns));
    if (!result.ok())
        return result;
    QStringList written;
    for (const AleFile &ale : ingestAleFiles(entries)) {
        result = saveFileAtomically(folder.filePath(ale.fileName), ale.text);
        if (!result.ok())
            return result;
        written.append(ale.fileName);
    }
    // An ALE no done clip fills any more would go on listing clips that have
    // failed since, or that now have a file of their own picture format.
    for (const QString &name : folder.entryList({QString(ingestAleFilePrefix) + QStringLiteral("*.ale")},
             QDir::Files | QDir::Hidden, QDir::Name)) {
        if (written.contains(name))
            continue;
        QFile stale(folder.filePath(name));
        if (!stale.remove())
            return {QStringLiteral("cannot remove %1: %2").arg(stale.fileName(), stale.errorString())};
    }
    return {};
}
