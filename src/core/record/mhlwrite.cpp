#include "record/mhlwrite.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QVector>
#include <QXmlStreamWriter>

#include "record/filehash.h"
#include "record/ingestrecord.h"
#include "record/isotime.h"
#include "record/savefile.h"

#ifndef REELWRIGHT_VERSION
#error "REELWRIGHT_VERSION is set by src/core/CMakeLists.txt from the project's version"
#endif

namespace {

// Characters below U+0020 (a file name on Linux may hold any of them): XML 1.0
// can't carry most of them at all, and a parser turns a CR into an LF, so the
// path read back would name another file.
bool xmlCarries(const QString &text)
{
    const QVector<uint> characters = text.toUcs4();
    return std::none_of(characters.begin(), characters.end(), [](uint c) {
        return c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF;
    });
}

// Why a record can't go into a generation as it is; "" when it can.
QString recordProblem(const MhlOutputRecord &record)
{
    if (record.path.isEmpty())
        return QStringLiteral("an output without a path");
    if (!xmlCarries(record.path))
        return QStringLiteral("the output \"%1\" has a control character in its path").arg(record.path);
    const std::optional<QString> canonical = [&]() -> std::optional<QString> {
        // Same rule as for the lists read: relative, no "..", no drive.
        if (record.path.startsWith(QLatin1Char('/')) || record.path.startsWith(QLatin1Char('\\'))
            || (record.path.size() >= 2 && record.path.at(1) == QLatin1Char(':')))
            return std::nullopt;
        const QStringList parts = record.path.split(QLatin1Char('/'));
        if (parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."))
            || parts.contains(QString()))
            return std::nullopt;
        return record.path;
    }();
    if (!canonical)
        return QStringLiteral("the output path \"%1\" isn't a plain path inside the output folder")
            .arg(record.path);
    return {};
}

} // namespace

MhlCreator programMhlCreator()
{
    MhlCreator creator;
    creator.toolVersion = QStringLiteral(REELWRIGHT_VERSION);
    creator.hostName = QSysInfo::machineHostName();
    return creator;
}

MhlOutputDescription describeOutput(
    const QString &outputFolder, const QString &filePath, const QString &xxh64, const QDateTime &hashDate)
{
    const QString folder = QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath());
    const QFileInfo file(QDir::cleanPath(QFileInfo(filePath).absoluteFilePath()));
    const QString relative = QDir(folder).relativeFilePath(file.filePath());
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))
        || QDir::isAbsolutePath(relative) || relative == QLatin1String("."))
        return {
            std::nullopt, QStringLiteral("%1 isn't inside the output folder %2").arg(filePath, outputFolder)};
    if (!file.isFile())
        return {std::nullopt, QStringLiteral("%1 isn't a regular file").arg(filePath)};
    MhlOutputRecord record;
    record.path = relative;
    record.size = file.size();
    record.lastModified = file.lastModified();
    record.xxh64 = xxh64;
    record.hashDate = hashDate;
    return {record, {}};
}

QStringList defaultMhlIgnorePatterns()
{
    return {QStringLiteral(".DS_Store"), QStringLiteral("ascmhl"), QStringLiteral("ascmhl/")};
}

QByteArray mhlGenerationText(const MhlCreator &creator, const QDateTime &createdAt,
    const QStringList &ignorePatterns, const std::vector<MhlOutputRecord> &records)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("hashlist"));
    xml.writeDefaultNamespace(mhlNamespace);
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));

    xml.writeStartElement(QStringLiteral("creatorinfo"));
    xml.writeTextElement(QStringLiteral("creationdate"), isoDateTimeWithOffset(createdAt));
    xml.writeTextElement(QStringLiteral("hostname"), creator.hostName);
    xml.writeStartElement(QStringLiteral("tool"));
    xml.writeAttribute(QStringLiteral("version"), creator.toolVersion);
    xml.writeCharacters(creator.toolName);
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("processinfo"));
    xml.writeTextElement(QStringLiteral("process"), QStringLiteral("in-place"));
    if (!ignorePatterns.isEmpty()) {
        xml.writeStartElement(QStringLiteral("ignore"));
        for (const QString &pattern : ignorePatterns)
            xml.writeTextElement(QStringLiteral("pattern"), pattern);
        xml.writeEndElement();
    }
    xml.writeEndElement();

    // The format allows no empty <hashes>.
    if (!records.empty()) {
        xml.writeStartElement(QStringLiteral("hashes"));
        for (const MhlOutputRecord &record : records) {
            xml.writeStartElement(QStringLiteral("hash"));
            xml.writeStartElement(QStringLiteral("path"));
            xml.writeAttribute(QStringLiteral("size"), QString::number(record.size));
            if (record.lastModified.isValid())
                xml.writeAttribute(
                    QStringLiteral("lastmodificationdate"), isoDateTimeWithOffset(record.lastModified));
            xml.writeCharacters(record.path);
            xml.writeEndElement();
            xml.writeStartElement(QStringLiteral("xxh64"));
            xml.writeAttribute(QStringLiteral("action"), QStringLiteral("original"));
            if (record.hashDate.isValid())
                xml.writeAttribute(QStringLiteral("hashdate"), isoDateTimeWithOffset(record.hashDate));
            xml.writeCharacters(record.xxh64);
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray mhlChainText(const std::vector<MhlChainEntry> &entries)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("ascmhldirectory"));
    xml.writeDefaultNamespace(mhlChainNamespace);
    for (const MhlChainEntry &entry : entries) {
        xml.writeStartElement(QStringLiteral("hashlist"));
        xml.writeAttribute(QStringLiteral("sequencenr"), QString::number(entry.sequence));
        xml.writeTextElement(QStringLiteral("path"), entry.fileName);
        xml.writeTextElement(entry.format, entry.hash);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QString mhlGenerationFileName(int number, const QString &folderName, const QDateTime &createdAt)
{
    return QStringLiteral("%1_%2_%3Z.mhl")
        .arg(number, 4, 10, QLatin1Char('0'))
        .arg(folderName, createdAt.toUTC().toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
}

MhlAppendResult appendMhlGeneration(const QString &outputFolder, const std::vector<MhlOutputRecord> &records,
    const MhlCreator &creator, const QDateTime &createdAt)
{
    MhlAppendResult result;
    const QString root = QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath());
    if (!QFileInfo(root).isDir()) {
        result.error
            = QStringLiteral("cannot add to the hash list of %1: the folder isn't there").arg(outputFolder);
        return result;
    }
    for (const MhlOutputRecord &record : records) {
        const QString problem = recordProblem(record);
        if (!problem.isEmpty()) {
            result.error = QStringLiteral("cannot record %1 in its hash list: ").arg(outputFolder) + problem;
            return result;
        }
    }
    const QString history = root + QLatin1Char('/') + mhlFolderName;
    const auto cannotContinue = [&](const QString &why) {
        MhlAppendResult failed;
        failed.error = QStringLiteral("cannot continue the hash list history in %1: ").arg(history) + why;
        return failed;
    };
    if (QFileInfo::exists(history) && !QFileInfo(history).isDir())
        return cannotContinue(QStringLiteral("it isn't a folder"));
    if (!QDir(root).mkpath(mhlFolderName))
        return cannotContinue(QStringLiteral("the folder can't be made"));

    // What is there already: another tool's generations, or ours.
    const std::vector<MhlGenerationFile> generations = listMhlGenerations(root);
    std::vector<MhlChainEntry> chain;
    const QString chainPath = history + QLatin1Char('/') + mhlChainFileName;
    if (QFileInfo::exists(chainPath)) {
        ParsedMhlChain parsed = readMhlChainFile(chainPath);
        if (!parsed.value)
            return cannotContinue(parsed.error);
        chain = std::move(*parsed.value);
    }
    int highest = 0;
    for (const MhlGenerationFile &generation : generations)
        highest = std::max(highest, generation.number);
    for (const MhlChainEntry &entry : chain)
        highest = std::max(highest, entry.sequence);

    QStringList patterns = defaultMhlIgnorePatterns();
    if (!generations.empty()) {
        const ParsedMhl newest = readMhlFile(history + QLatin1Char('/') + generations.back().fileName);
        if (!newest.value)
            return cannotContinue(newest.error);
        if (!newest.value->ignorePatterns.isEmpty())
            patterns = newest.value->ignorePatterns;
    }
    for (const QString &pattern : ingestRecordIgnorePatterns()) {
        if (!patterns.contains(pattern))
            patterns.append(pattern);
    }

    // Generations the chain misses: one whose chain write was cut short.
    for (const MhlGenerationFile &generation : generations) {
        const bool listed = std::any_of(chain.begin(), chain.end(),
            [&generation](const MhlChainEntry &entry) { return entry.fileName == generation.fileName; });
        if (listed)
            continue;
        const FileHashResult c4
            = hashFile(history + QLatin1Char('/') + generation.fileName, {HashFormat::C4});
        if (!c4.ok())
            return cannotContinue(c4.error);
        chain.push_back(
            {generation.number, generation.fileName, QStringLiteral("c4"), c4.hashes.front().text});
    }

    const int number = highest + 1;
    const QString fileName = mhlGenerationFileName(number, QFileInfo(root).fileName(), createdAt);
    const QString mhlFile = history + QLatin1Char('/') + fileName;
    const QByteArray text = mhlGenerationText(creator, createdAt, patterns, records);
    WriteResult written = saveFileAtomically(mhlFile, text);
    if (!written.ok())
        return cannotContinue(written.error);

    StreamingHasher c4({HashFormat::C4});
    c4.addData(text);
    chain.push_back({number, fileName, QStringLiteral("c4"), c4.result().front().text});
    written = saveFileAtomically(chainPath, mhlChainText(chain));
    if (!written.ok())
        return cannotContinue(written.error);

    result.mhlFile = mhlFile;
    result.generation = number;
    return result;
}
