#include "record/ingestrecord.h"

#include <QDir>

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

// RFC 4180: a field holding a comma, a quote or a line break is quoted, and
// its quotes doubled.
QByteArray csvField(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    bytes.replace('"', QByteArrayLiteral("\"\""));
    return '"' + bytes + '"';
}

QByteArray csvRow(const QStringList &fields)
{
    QByteArray row;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += ',';
        row += csvField(fields.at(i));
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

QString aleTracks(int audioChannels)
{
    QString tracks = QStringLiteral("V");
    for (int channel = 1; channel <= audioChannels; ++channel)
        tracks += QStringLiteral("A%1").arg(channel);
    return tracks;
}

bool isDone(const IngestRecordEntry &entry)
{
    return entry.status == QLatin1String("done");
}

} // namespace

QStringList ingestRecordIgnorePatterns()
{
    return {QString(ingestCsvFileName), QString(ingestAleFilePrefix) + QStringLiteral("*.ale"),
        QStringLiteral("._*.rendering*"), QStringLiteral(".reelwright/")};
}

std::optional<std::vector<IngestRecordEntry>> readIngestCsv(const QByteArray &text)
{
    // RFC 4180, as ingestCsvText() writes it: fields split at commas, quoted
    // fields may hold commas, line breaks and doubled quotes.
    std::vector<QStringList> rows;
    QStringList row;
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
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
        } else if (c == ',') {
            row.append(QString::fromUtf8(field));
            field.clear();
            wasQuoted = false;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
            row.append(QString::fromUtf8(field));
            rows.push_back(row);
            row.clear();
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    if (quoted)
        return std::nullopt;
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(QString::fromUtf8(field));
        rows.push_back(row);
    }
    if (rows.empty() || !rows.front().contains(QStringLiteral("Clip")) || !rows.front().contains(QStringLiteral("Status")))
        return std::nullopt;

    const QStringList header = rows.front();
    std::vector<IngestRecordEntry> entries;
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
        if (const QString files = value("Source Files"); !files.isEmpty())
            entry.sourceFiles = files.split(sourceFilesSeparator);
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
        entry.renderSeconds = value("Render Seconds").toDouble();
        entry.recordedLate = value("Recorded Late") == QLatin1String("yes");
        if (!entry.clipName.isEmpty() || !entry.sourcePath.isEmpty())
            entries.push_back(entry);
    }
    return entries;
}

bool IngestRecordEntry::operator==(const IngestRecordEntry &other) const
{
    return clipName == other.clipName && sourcePath == other.sourcePath && sourceFiles == other.sourceFiles
        && sourceSize == other.sourceSize
        && sourceXxh64 == other.sourceXxh64 && hashList == other.hashList && frameRate == other.frameRate
        && startTimecode == other.startTimecode && frames == other.frames && width == other.width
        && height == other.height && fieldOrder == other.fieldOrder
        && sourceAudioChannels == other.sourceAudioChannels
        && outputAudioChannels == other.outputAudioChannels && audioPatch == other.audioPatch
        && preset == other.preset
        && outputPath == other.outputPath && outputSize == other.outputSize
        && outputXxh64 == other.outputXxh64 && status == other.status && reason == other.reason
        && finishedAt == other.finishedAt && renderSeconds == other.renderSeconds
        && recordedLate == other.recordedLate;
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

QByteArray ingestCsvText(const std::vector<IngestRecordEntry> &entries)
{
    QByteArray text
        = csvRow({QStringLiteral("Clip"), QStringLiteral("Source Path"), QStringLiteral("Source Size"),
            QStringLiteral("Source xxh64"), QStringLiteral("Hash List"), QStringLiteral("Start TC"),
            QStringLiteral("End TC"), QStringLiteral("Duration"), QStringLiteral("Frame Rate"),
            QStringLiteral("Frames"), QStringLiteral("Resolution"), QStringLiteral("Field Order"),
            QStringLiteral("Source Audio Channels"), QStringLiteral("Preset"), QStringLiteral("Output Path"),
            QStringLiteral("Output Size"), QStringLiteral("Output xxh64"), QStringLiteral("Status"),
            QStringLiteral("Reason"), QStringLiteral("Finished At"), QStringLiteral("Render Seconds"),
            QStringLiteral("Output Audio Channels"), QStringLiteral("Audio Patch"),
            QStringLiteral("Recorded Late"), QStringLiteral("Source Files")});
    for (const IngestRecordEntry &entry : entries) {
        const ClipTimecodes timecodes = timecodesOf(entry);
        text += csvRow({entry.clipName, entry.sourcePath, sizeText(entry.sourceSize), entry.sourceXxh64,
            entry.hashList, timecodes.start, timecodes.end, timecodes.duration, entry.frameRate,
            sizeText(entry.frames), resolutionText(entry), entry.fieldOrder,
            QString::number(entry.sourceAudioChannels), entry.preset, entry.outputPath,
            sizeText(entry.outputSize), entry.outputXxh64, entry.status, entry.reason,
            isoDateTimeWithOffset(entry.finishedAt), QString::number(entry.renderSeconds, 'f', 2),
            QString::number(entry.outputAudioChannels), entry.audioPatch,
            entry.recordedLate ? QStringLiteral("yes") : QString(),
            entry.sourceFiles.join(sourceFilesSeparator)});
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
    QStringList rates;
    for (const IngestRecordEntry &entry : entries) {
        const QString fps = aleFps(entry.frameRate);
        if (isDone(entry) && !fps.isEmpty() && !rates.contains(fps))
            rates.append(fps);
    }

    std::vector<AleFile> files;
    for (const QString &fps : rates) {
        QByteArray data;
        int height = -1;
        for (const IngestRecordEntry &entry : entries) {
            if (!isDone(entry) || aleFps(entry.frameRate) != fps)
                continue;
            if (height < 0)
                height = entry.height;
            const ClipTimecodes timecodes = timecodesOf(entry);
            data += aleRow({entry.clipName, aleTracks(entry.outputAudioChannels), timecodes.start,
                timecodes.end, timecodes.duration, entry.clipName, entry.sourcePath, entry.outputPath,
                sizeText(entry.frames), resolutionText(entry), entry.fieldOrder, entry.sourceXxh64,
                entry.outputXxh64, entry.hashList, entry.preset});
        }
        QByteArray text = QByteArrayLiteral("Heading") + lineEnd;
        text += aleRow({QStringLiteral("FIELD_DELIM"), QStringLiteral("TABS")});
        text += aleRow({QStringLiteral("VIDEO_FORMAT"), aleVideoFormat(height)});
        text += aleRow({QStringLiteral("AUDIO_FORMAT"), QStringLiteral("48khz")});
        text += aleRow({QStringLiteral("FPS"), fps});
        text += lineEnd + QByteArrayLiteral("Column") + lineEnd;
        text += aleRow({QStringLiteral("Name"), QStringLiteral("Tracks"), QStringLiteral("Start"),
            QStringLiteral("End"), QStringLiteral("Duration"), QStringLiteral("Tape"),
            QStringLiteral("Source File"), QStringLiteral("Output File"), QStringLiteral("Frames"),
            QStringLiteral("Resolution"), QStringLiteral("Field Order"), QStringLiteral("Source xxh64"),
            QStringLiteral("Output xxh64"), QStringLiteral("Hash List"), QStringLiteral("Preset")});
        text += lineEnd + QByteArrayLiteral("Data") + lineEnd + data;
        files.push_back({QString(ingestAleFilePrefix) + fps + QStringLiteral(".ale"), text});
    }
    return files;
}

WriteResult writeIngestRecord(const QString &outputFolder, const std::vector<IngestRecordEntry> &entries)
{
    const QDir folder(outputFolder);
    WriteResult result = saveFileAtomically(folder.filePath(ingestCsvFileName), ingestCsvText(entries));
    if (!result.ok())
        return result;
    for (const AleFile &ale : ingestAleFiles(entries)) {
        result = saveFileAtomically(folder.filePath(ale.fileName), ale.text);
        if (!result.ok())
            return result;
    }
    return {};
}
