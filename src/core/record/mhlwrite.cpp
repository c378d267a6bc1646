/*
 * Turns records of output files into XML hash lists and adds them to a folder's history, each as a
 * new numbered generation that a chain file lists by C4 id. describeOutput() makes a record from a
 * file on disk, nearestMhlHistory() picks the history it falls under and the path to use there,
 * and appendMhlGeneration() checks the records, then writes the generation and the chain. No state
 * is kept between calls: each reads the history from disk again. The generation is written before
 * the chain, so a run cut short leaves at worst an unlisted generation, which the next append or
 * completeMhlChain() adds.
 */
#include "record/mhlwrite.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QVector>
#include <QXmlStreamWriter>

#include "killpoint.h"
#include "record/filehash.h"
#include "record/ingestrecord.h"
#include "record/isotime.h"
#include "record/savefile.h"

#ifndef REELWRIGHT_VERSION
#error "REELWRIGHT_VERSION is set by src/core/CMakeLists.txt from the project's version"
#endif

namespace {

// Whether XML 1.0 can carry `c` at all. A file name on Linux may hold any
// character but "/": of those below U+0020 only TAB, LF and CR have a place in
// XML (written as character references, see writeText()).
bool xmlCarries(uint c)
{
    if (c == '\t' || c == '\n' || c == '\r')
        return true;
    // Beyond the control characters this refuses the surrogate range and the two noncharacters
    // U+FFFE and U+FFFF, which XML 1.0 excludes as well.
    return !(c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF);
}

bool xmlCarries(const QString &text)
{
    // Goes by code points, not UTF-16 units: U+1F600 is stored as the pair D83D DE00, and each
    // half alone would fall in the refused surrogate range. An empty text passes.
    const QVector<uint> characters = text.toUcs4();
    return std::all_of(characters.begin(), characters.end(), [](uint c) { return xmlCarries(c); });
}

// Writes `text` as character data, its TAB, LF and CR as the references
// "&#9;", "&#10;" and "&#13;": a parser gives a reference back as the
// character itself, where it turns a CR written as such into an LF (and the
// path read back would name another file).
void writeText(QXmlStreamWriter &xml, const QString &text)
{
    // `from` marks the first character not yet written. For "a", TAB, "b" the loop writes "a" and
    // "&#9;", sets `from` to 2, and the tail after the loop writes "b".
    int from = 0;
    for (int at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // Two special characters in a row, or one at the start, leave no text between them to
        // write.
        if (at > from)
            xml.writeCharacters(text.mid(from, at - from));
        xml.writeEntityReference(QLatin1Char('#') + QString::number(c.unicode()));
        from = at + 1;
    }
    if (from < text.size())
        xml.writeCharacters(text.mid(from));
}

// Same rule as for the lists read: relative, no "..", no drive, no empty or
// "." part.
bool plainRelativePath(const QString &path)
{
    // The colon test looks at the second character only, so it refuses "C:/x" and "C:x", but also
    // a relative name such as "a:b".
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
        || (path.size() >= 2 && path.at(1) == QLatin1Char(':')))
        return false;
    // Splitting keeps empty parts, so "a//b", "a/" and the empty path are all refused by the last
    // test below. Names that merely begin with dots, such as "..a", pass.
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."))
        && !parts.contains(QString());
}

// Adds to `chain` the generations of `history` (the "ascmhl" folder) it
// doesn't list, with the C4 ids of their files now: "" or why one can't be read.
QString addMissedGenerations(const QString &history, const std::vector<MhlGenerationFile> &generations,
    std::vector<MhlChainEntry> &chain)
{
    for (const MhlGenerationFile &generation : generations) {
        // Matches by file name alone. A generation already listed keeps its old hash even when its
        // file has changed since, so the mismatch still shows to a reader.
        const bool listed = std::any_of(chain.begin(), chain.end(),
            [&generation](const MhlChainEntry &entry) { return entry.fileName == generation.fileName; });
        if (listed)
            continue;
        const FileHashResult c4
            = hashFile(history + QLatin1Char('/') + generation.fileName, {HashFormat::C4});
        // `chain` may already have gained entries by now; both callers give up on an error without
        // saving it.
        if (!c4.ok())
            return c4.error;
        chain.push_back(
            {generation.number, generation.fileName, QStringLiteral("c4"), c4.hashes.front().text});
    }
    return {};
}

} // namespace

QString mhlRecordProblem(const MhlOutputRecord &record)
{
    if (record.path.isEmpty())
        return QStringLiteral("an output without a path");
    // An empty `previousPath` means the file wasn't renamed. plainRelativePath() would refuse it,
    // hence the emptiness test before that check.
    for (const QString &path : {record.path, record.previousPath}) {
        if (!xmlCarries(path))
            return QStringLiteral("the output \"%1\" has a control character in its path").arg(path);
        if (!path.isEmpty() && !plainRelativePath(path))
            return QStringLiteral("the output path \"%1\" isn't a plain path inside the output folder")
                .arg(path);
    }
    return {};
}

MhlCreator programMhlCreator()
{
    // `toolName` isn't set here and keeps the value MhlCreator gives it.
    MhlCreator creator;
    creator.toolVersion = QStringLiteral(REELWRIGHT_VERSION);
    creator.hostName = QSysInfo::machineHostName();
    return creator;
}

MhlOutputDescription describeOutput(
    const QString &outputFolder, const QString &filePath, const QString &xxh64, const QDateTime &hashDate)
{
    // Both paths are made absolute and cleaned first, so that "out/../out/a.mov" and "out/a.mov"
    // give the same relative path.
    const QString folder = QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath());
    const QFileInfo file(QDir::cleanPath(QFileInfo(filePath).absoluteFilePath()));
    const QString relative = QDir(folder).relativeFilePath(file.filePath());
    // With the folder "/out", "/out/Day1/a.mov" gives "Day1/a.mov" and "/other/a.mov" gives
    // "../other/a.mov", which is refused. "." is the folder itself, and an absolute result comes
    // from a file on another Windows drive. Testing for "../" rather than ".." lets a file named
    // "..a" through.
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))
        || QDir::isAbsolutePath(relative) || relative == QLatin1String("."))
        return {
            std::nullopt, QStringLiteral("%1 isn't inside the output folder %2").arg(filePath, outputFolder)};
    if (!file.isFile())
        return {std::nullopt, QStringLiteral("%1 isn't a regular file").arg(filePath)};
    MhlOutputRecord record;
    record.path = relative;
    // Size and date are read from the disk now, while the hash and its date are the caller's: the
    // file isn't hashed here, so it must not have changed since the caller hashed it.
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
    // The text is built in memory so that appendMhlGeneration() can save and hash the very same
    // bytes.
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
            // An invalid date is left out together with its attribute, here and for the hash
            // below.
            if (record.lastModified.isValid())
                xml.writeAttribute(
                    QStringLiteral("lastmodificationdate"), isoDateTimeWithOffset(record.lastModified));
            // Paths go through writeText() so that a TAB, LF or CR in a file name survives being
            // read back.
            writeText(xml, record.path);
            xml.writeEndElement();
            xml.writeStartElement(QStringLiteral("xxh64"));
            xml.writeAttribute(QStringLiteral("action"), QStringLiteral("original"));
            if (record.hashDate.isValid())
                xml.writeAttribute(QStringLiteral("hashdate"), isoDateTimeWithOffset(record.hashDate));
            xml.writeCharacters(record.xxh64);
            xml.writeEndElement();
            if (!record.previousPath.isEmpty()) {
                xml.writeStartElement(QStringLiteral("previousPath"));
                writeText(xml, record.previousPath);
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

// Finds the history a file belongs to, looking from its own folder upwards, and returns that
// history's root with the file's path relative to it. `relativePath` is relative to `outputFolder`
// with "/" between folders; a file directly in the output folder goes straight to the fallback.
MhlHistoryPlace nearestMhlHistory(const QString &outputFolder, const QString &relativePath)
{
    const QString root = QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath());
    QStringList folders = relativePath.split(QLatin1Char('/'));
    folders.removeLast();
    // From the file's own folder up; the output folder's own history is the
    // last resort, made there when missing.
    while (!folders.isEmpty()) {
        const QString folder = root + QLatin1Char('/') + folders.join(QLatin1Char('/'));
        if (QFileInfo(folder + QLatin1Char('/') + mhlFolderName).isDir()) {
            // For "Day1/A/x.mov" with a history in "Day1", the joined folders are 4 characters
            // long; skipping them and the slash leaves "A/x.mov".
            const QString below = relativePath.mid(folders.join(QLatin1Char('/')).size() + 1);
            return {folder, below};
        }
        folders.removeLast();
    }
    return {root, relativePath};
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
        // The format serves as the element name, so entries read from another tool's chain keep
        // the hash format they came with.
        xml.writeTextElement(entry.format, entry.hash);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QString mhlGenerationFileName(int number, const QString &folderName, const QDateTime &createdAt)
{
    // Number 12, folder "Card" and 12:15:00 at +02:00 on 2024-06-01 give
    // "0012_Card_2024-06-01_101500Z.mhl". The width of 4 is a minimum, so 10000 keeps its five
    // digits. Name and time are filled in by one arg() call, so a "%3" inside the folder name
    // isn't taken for a placeholder.
    return QStringLiteral("%1_%2_%3Z.mhl")
        .arg(number, 4, 10, QLatin1Char('0'))
        .arg(folderName, createdAt.toUTC().toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
}

// Adds one generation holding `records` to the history of `outputFolder`, making the history when
// there is none. Record paths must be relative to that folder. The result carries either an error
// or the new file and its number.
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
    // Every record is checked before anything is made on disk, so one bad path leaves the history
    // untouched.
    for (const MhlOutputRecord &record : records) {
        const QString problem = mhlRecordProblem(record);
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
    // A missing chain is fine: it is rebuilt from the generations found. One that can't be read
    // stops the append, since writing a new chain over it would lose its entries.
    if (QFileInfo::exists(chainPath)) {
        ParsedMhlChain parsed = readMhlChainFile(chainPath);
        if (!parsed.value)
            return cannotContinue(parsed.error);
        chain = std::move(*parsed.value);
    }
    // Takes the highest number from both the files and the chain: with files up to 3 and a chain
    // that lists 4, the new generation is 5, so the number of a deleted file isn't used again.
    int highest = 0;
    for (const MhlGenerationFile &generation : generations)
        highest = std::max(highest, generation.number);
    for (const MhlChainEntry &entry : chain)
        highest = std::max(highest, entry.sequence);

    QStringList patterns = defaultMhlIgnorePatterns();
    if (!generations.empty()) {
        // The list is sorted lowest first, so the last one is the newest. Its patterns replace the
        // defaults, which carries another tool's choices forward.
        const ParsedMhl newest = readMhlFile(history + QLatin1Char('/') + generations.back().fileName);
        if (!newest.value)
            return cannotContinue(newest.error);
        if (!newest.value->ignorePatterns.isEmpty())
            patterns = newest.value->ignorePatterns;
    }
    // Added to inherited patterns too, and only where absent, so they don't pile up from one
    // generation to the next.
    for (const QString &pattern : ingestRecordIgnorePatterns()) {
        if (!patterns.contains(pattern))
            patterns.append(pattern);
    }

    // Generations the chain misses: one whose chain write was cut short.
    if (const QString missed = addMissedGenerations(history, generations, chain); !missed.isEmpty())
        return cannotContinue(missed);

    const int number = highest + 1;
    const QString fileName = mhlGenerationFileName(number, QFileInfo(root).fileName(), createdAt);
    const QString mhlFile = history + QLatin1Char('/') + fileName;
    const QByteArray text = mhlGenerationText(creator, createdAt, patterns, records);
    // The generation goes first: the other way round, an interruption would leave a chain naming a
    // file that doesn't exist.
    WriteResult written = saveFileAtomically(mhlFile, text);
    if (!written.ok())
        return cannotContinue(written.error);
    killPoint("generation-written");

    // Hashes the bytes just handed to the save instead of reading the file back.
    StreamingHasher c4({HashFormat::C4});
    c4.addData(text);
    chain.push_back({number, fileName, QStringLiteral("c4"), c4.result().front().text});
    // If this fails the generation file stays behind, unlisted, although the result is an error; a
    // later append lists it and takes the next number.
    written = saveFileAtomically(chainPath, mhlChainText(chain));
    if (!written.ok())
        return cannotContinue(written.error);

    result.mhlFile = mhlFile;
    result.generation = number;
    return result;
}

// Lists generations the chain lacks without adding a new one. Returns an empty string on success,
// also when there was nothing to do, otherwise the reason.
QString completeMhlChain(const QString &outputFolder)
{
    const QString root = QDir::cleanPath(QFileInfo(outputFolder).absoluteFilePath());
    const QString history = root + QLatin1Char('/') + mhlFolderName;
    const std::vector<MhlGenerationFile> generations = listMhlGenerations(root);
    if (generations.empty())
        return {};
    const QString chainPath = history + QLatin1Char('/') + mhlChainFileName;
    const auto cannotComplete = [&](const QString &why) {
        return QStringLiteral("cannot complete the hash list chain in %1: %2").arg(history, why);
    };
    std::vector<MhlChainEntry> chain;
    if (QFileInfo::exists(chainPath)) {
        ParsedMhlChain parsed = readMhlChainFile(chainPath);
        if (!parsed.value)
            return cannotComplete(parsed.error);
        chain = std::move(*parsed.value);
    }
    const size_t listed = chain.size();
    if (const QString missed = addMissedGenerations(history, generations, chain); !missed.isEmpty())
        return cannotComplete(missed);
    // Entries are only ever appended, so an equal count means none was missing. The chain is then
    // left unwritten, which keeps its modification time, one of the things lookAtMhlHistory()
    // reports.
    if (chain.size() == listed)
        return {};
    const WriteResult written = saveFileAtomically(chainPath, mhlChainText(chain));
    return written.ok() ? QString() : cannotComplete(written.error);
}
