#include "record/mhlhistory.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Walks one document element by element, counting how deep it is. The
// format's structure is fixed and shallow, so the functions below descend it
// by hand; whatever they don't know is skipped by a loop, never by recursion,
// and the depth is checked at every opening tag either way.
class XmlWalk
{
public:
    explicit XmlWalk(const QByteArray &bytes)
        : m_xml(bytes)
    {
    }

    // Reads to the root element; false (with the reason) when there is none
    // or a document type comes first.
    bool enterRoot()
    {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                m_depth = 1;
                return true;
            case QXmlStreamReader::DTD:
                // Entities are declared here. QXmlStreamReader would expand the
                // internal ones ("billion laughs"); no hash list needs any.
                return fail(QStringLiteral("it declares a document type"));
            default:
                break;
            }
        }
        return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("it holds no element"));
    }

    // Moves to the next child element of the current one. False at the
    // current element's end (consumed) or on an error.
    bool nextChild()
    {
        while (!failed()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return enter();
            case QXmlStreamReader::EndElement:
                --m_depth;
                return false;
            case QXmlStreamReader::DTD:
                return fail(QStringLiteral("it declares a document type"));
            case QXmlStreamReader::Invalid:
                return fail(m_xml.errorString());
            default:
                break;
            }
        }
        return false;
    }

    // The text of the current element, which must hold no elements; its end
    // is consumed.
    QString text()
    {
        const QString value = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            fail(m_xml.errorString());
        else
            --m_depth;
        return value;
    }

    // Skips the current element and everything in it, to its end.
    void skip()
    {
        const int level = m_depth;
        while (!failed() && m_depth >= level) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                enter();
                break;
            case QXmlStreamReader::EndElement:
                --m_depth;
                break;
            case QXmlStreamReader::Invalid:
                fail(m_xml.errorString());
                break;
            default:
                break;
            }
        }
    }

    // Reads past the root's end to the end of the document, so that a
    // document broken after its root (or with a second root) fails too.
    void finish()
    {
        while (!failed() && !m_xml.atEnd()) {
            if (m_xml.readNext() == QXmlStreamReader::Invalid)
                fail(m_xml.errorString());
        }
    }

    // The current element's local name when it is in `ns` or in none (a
    // hand-written list may leave the namespace out); "" for any other namespace.
    QString name(QLatin1String ns) const
    {
        const QStringRef uri = m_xml.namespaceUri();
        if (!uri.isEmpty() && uri != ns)
            return {};
        return m_xml.name().toString();
    }

    QString attribute(const char *name) const
    {
        return m_xml.attributes().value(QLatin1String(name)).toString();
    }

    bool fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(why);
        return false;
    }
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    bool enter()
    {
        if (++m_depth > maxMhlDepth)
            return fail(QStringLiteral("elements nest deeper than %1 levels").arg(maxMhlDepth));
        return true;
    }

    QXmlStreamReader m_xml;
    int m_depth = 0;
    QString m_error{};
};

// A relative path that stays inside the folder it is relative to, made
// canonical ("./A/B" and "A//B" are "A/B"); nothing for "", "/x", "C:/x",
// "\\server\x" and any path with a ".." part. A backslash counts as a
// separator in the check: a list written on Windows may use it.
std::optional<QString> insidePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return std::nullopt;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators);
    if (parts.contains(QStringLiteral("..")))
        return std::nullopt;
    return QDir::cleanPath(path);
}

bool isHashFormatName(const QString &name)
{
    return hashFormatFromName(name).has_value();
}

// A path element's text, refused when it leaves the root.
QString readInsidePath(XmlWalk &walk)
{
    const QString text = walk.text();
    if (walk.failed())
        return {};
    const std::optional<QString> path = insidePath(text);
    if (!path) {
        walk.fail(QStringLiteral("it names a path outside its folder: \"%1\"").arg(text));
        return {};
    }
    return *path;
}

void readCreatorInfo(XmlWalk &walk, MhlHashList &list)
{
    while (walk.nextChild()) {
        const QString name = walk.name(mhlNamespace);
        if (name == QLatin1String("creationdate")) {
            list.creationDate = walk.text();
        } else if (name == QLatin1String("hostname")) {
            list.hostName = walk.text();
        } else if (name == QLatin1String("tool")) {
            list.toolVersion = walk.attribute("version");
            list.toolName = walk.text();
        } else {
            walk.skip();
        }
    }
}

void readProcessInfo(XmlWalk &walk, MhlHashList &list)
{
    while (walk.nextChild()) {
        const QString name = walk.name(mhlNamespace);
        if (name == QLatin1String("process")) {
            list.process = walk.text();
        } else if (name == QLatin1String("ignore")) {
            while (walk.nextChild()) {
                if (walk.name(mhlNamespace) == QLatin1String("pattern"))
                    list.ignorePatterns.append(walk.text());
                else
                    walk.skip();
            }
        } else {
            walk.skip();
        }
    }
}

void readFileRecord(XmlWalk &walk, MhlHashList &list)
{
    MhlFileRecord record;
    while (walk.nextChild()) {
        const QString name = walk.name(mhlNamespace);
        if (name == QLatin1String("path")) {
            bool isNumber = false;
            const qint64 size = walk.attribute("size").toLongLong(&isNumber);
            record.size = isNumber && size >= 0 ? size : -1;
            record.creationDate = walk.attribute("creationdate");
            record.lastModificationDate = walk.attribute("lastmodificationdate");
            record.path = readInsidePath(walk);
        } else if (name == QLatin1String("previousPath")) {
            record.previousPath = readInsidePath(walk);
        } else if (isHashFormatName(name)) {
            MhlHash hash;
            hash.format = name;
            hash.action = walk.attribute("action");
            hash.hashDate = walk.attribute("hashdate");
            hash.text = walk.text().trimmed();
            record.hashes.push_back(hash);
        } else {
            walk.skip();
        }
    }
    // A record without a path can't be anybody's.
    if (!record.path.isEmpty())
        list.files.push_back(std::move(record));
}

// Folder records and references to nested histories are of no use here, but
// their paths are checked like the files' ones.
void checkPathsWithin(XmlWalk &walk)
{
    while (walk.nextChild()) {
        const QString name = walk.name(mhlNamespace);
        if (name == QLatin1String("path") || name == QLatin1String("previousPath"))
            readInsidePath(walk);
        else if (name == QLatin1String("hashlistreference"))
            checkPathsWithin(walk);
        else
            walk.skip();
    }
}

// The content of a regular file of at most maxMhlFileBytes, or why not.
std::optional<QByteArray> readLimited(const QString &path, QString &error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("cannot read %1: not a regular file").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew past the limit after
    // the look at its size.
    const QByteArray bytes = file.read(maxMhlFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > maxMhlFileBytes) {
        error = QStringLiteral("%1 is larger than %2 MiB").arg(path).arg(maxMhlFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    return bytes;
}

// Whether `path` lies strictly below `folder` (both absolute and clean).
bool isBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.size() > 1 && path.startsWith(folder);
    return path.startsWith(folder + QLatin1Char('/'));
}

// The formats in the order they are worth computing and comparing: xxh64 is
// computed during every render anyway, the others by speed.
constexpr HashFormat checkOrder[] = {HashFormat::Xxh64, HashFormat::Xxh3, HashFormat::Xxh128, HashFormat::Md5,
    HashFormat::Sha1, HashFormat::C4, HashFormat::Sha256};

// Hexadecimal digits compare without case (some tools write them in upper
// case); a C4 id's base-58 digits are case-sensitive.
bool sameHash(HashFormat format, const QString &recorded, const QString &computed)
{
    const Qt::CaseSensitivity caseSensitivity
        = format == HashFormat::C4 ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return recorded.trimmed().compare(computed, caseSensitivity) == 0;
}

// `path` as names are compared: NFC. A history written on macOS may record a
// name decomposed (NFD) that the file system here gives composed, or the
// other way round; both name the same file to the person who named it.
QString comparableName(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C);
}

// Whether `bytes` hash to what `entry` lists for them. An entry in a format
// the program doesn't know can't be held against anything and passes.
bool matchesChainEntry(const QByteArray &bytes, const MhlChainEntry &entry)
{
    const std::optional<HashFormat> format = hashFormatFromName(entry.format);
    if (!format)
        return true;
    StreamingHasher hasher({*format});
    hasher.addData(bytes);
    return sameHash(*format, entry.hash, hasher.result().front().text);
}

// The newest record with a hash of `relativePath` in the history at `root`.
// Every generation read is first held against its chain entry: a record in a
// generation changed after it was written can't be trusted, nor the absence
// of one.
MhlLookup findInHistory(const QString &root, const QString &relativePath, const QString &watchFolder)
{
    const QString history = root + QLatin1Char('/') + mhlFolderName;
    std::vector<MhlChainEntry> chain;
    const QString chainPath = history + QLatin1Char('/') + mhlChainFileName;
    if (QFileInfo::exists(chainPath)) {
        ParsedMhlChain parsed = readMhlChainFile(chainPath);
        if (!parsed.value)
            return {std::nullopt, parsed.error};
        chain = std::move(*parsed.value);
    }
    const auto shownPath = [&watchFolder](const QString &file) {
        return isBelow(file, watchFolder) ? QDir(watchFolder).relativeFilePath(file) : file;
    };

    std::vector<MhlGenerationFile> generations = listMhlGenerations(root);
    QString wanted = comparableName(relativePath);
    for (auto generation = generations.rbegin(); generation != generations.rend(); ++generation) {
        const QString file = history + QLatin1Char('/') + generation->fileName;
        QString error;
        const std::optional<QByteArray> bytes = readLimited(file, error);
        if (!bytes)
            return {std::nullopt, error};
        // The last entry for the file counts, as the chain's own tools list it.
        const auto listed = std::find_if(chain.rbegin(), chain.rend(),
            [&generation](const MhlChainEntry &entry) { return entry.fileName == generation->fileName; });
        if (listed != chain.rend() && !matchesChainEntry(*bytes, *listed)) {
            MhlLookup modified;
            modified.modifiedMhlFile = shownPath(file);
            return modified;
        }
        ParsedMhl parsed = parseMhl(*bytes);
        if (!parsed.value)
            return {std::nullopt, file + QStringLiteral(" is ") + parsed.error};
        const auto &files = parsed.value->files;
        const auto record = std::find_if(files.begin(), files.end(),
            [&wanted](const MhlFileRecord &r) { return comparableName(r.path) == wanted; });
        if (record == files.end())
            continue;
        if (!record->hashes.empty())
            return {MhlFound{*record, root, shownPath(file), generation->number}, {}};
        // A rename recorded without hashes: the hashes are in an older
        // generation, under the name the file had then.
        if (!record->previousPath.isEmpty())
            wanted = comparableName(record->previousPath);
    }
    return {};
}

} // namespace

ParsedMhl parseMhl(const QByteArray &bytes)
{
    XmlWalk walk(bytes);
    if (!walk.enterRoot())
        return {std::nullopt, QStringLiteral("not an ASC MHL hash list: ") + walk.error()};
    if (walk.name(mhlNamespace) != QLatin1String("hashlist"))
        return {std::nullopt, QStringLiteral("not an ASC MHL hash list: its root is no <hashlist>")};

    MhlHashList list;
    while (walk.nextChild()) {
        const QString name = walk.name(mhlNamespace);
        if (name == QLatin1String("creatorinfo")) {
            readCreatorInfo(walk, list);
        } else if (name == QLatin1String("processinfo")) {
            readProcessInfo(walk, list);
        } else if (name == QLatin1String("hashes")) {
            while (walk.nextChild()) {
                const QString entry = walk.name(mhlNamespace);
                if (entry == QLatin1String("hash"))
                    readFileRecord(walk, list);
                else if (entry == QLatin1String("directoryhash"))
                    checkPathsWithin(walk);
                else
                    walk.skip();
            }
        } else if (name == QLatin1String("references")) {
            checkPathsWithin(walk);
        } else {
            walk.skip();
        }
    }
    walk.finish();
    if (walk.failed())
        return {std::nullopt, QStringLiteral("not an ASC MHL hash list: ") + walk.error()};
    return {std::move(list), {}};
}

ParsedMhl readMhlFile(const QString &path)
{
    QString error;
    const std::optional<QByteArray> bytes = readLimited(path, error);
    if (!bytes)
        return {std::nullopt, error};
    ParsedMhl parsed = parseMhl(*bytes);
    if (!parsed.value)
        parsed.error = path + QStringLiteral(" is ") + parsed.error;
    return parsed;
}

ParsedMhlChain parseMhlChain(const QByteArray &bytes)
{
    XmlWalk walk(bytes);
    if (!walk.enterRoot())
        return {std::nullopt, QStringLiteral("not an ASC MHL chain: ") + walk.error()};
    if (walk.name(mhlChainNamespace) != QLatin1String("ascmhldirectory"))
        return {std::nullopt, QStringLiteral("not an ASC MHL chain: its root is no <ascmhldirectory>")};

    std::vector<MhlChainEntry> entries;
    while (walk.nextChild()) {
        if (walk.name(mhlChainNamespace) != QLatin1String("hashlist")) {
            walk.skip();
            continue;
        }
        MhlChainEntry entry;
        entry.sequence = walk.attribute("sequencenr").toInt();
        while (walk.nextChild()) {
            const QString name = walk.name(mhlChainNamespace);
            if (name == QLatin1String("path")) {
                entry.fileName = walk.text();
                // The chain names files inside the history's own folder.
                if (!walk.failed()
                    && (entry.fileName.contains(QLatin1Char('/'))
                        || entry.fileName.contains(QLatin1Char('\\')) || entry.fileName == QLatin1String(".")
                        || entry.fileName == QLatin1String("..") || entry.fileName.isEmpty()))
                    walk.fail(
                        QStringLiteral("it names a file outside its folder: \"%1\"").arg(entry.fileName));
            } else if (isHashFormatName(name)) {
                entry.format = name;
                entry.hash = walk.text().trimmed();
            } else {
                walk.skip();
            }
        }
        if (!walk.failed())
            entries.push_back(entry);
    }
    walk.finish();
    if (walk.failed())
        return {std::nullopt, QStringLiteral("not an ASC MHL chain: ") + walk.error()};
    return {std::move(entries), {}};
}

ParsedMhlChain readMhlChainFile(const QString &path)
{
    QString error;
    const std::optional<QByteArray> bytes = readLimited(path, error);
    if (!bytes)
        return {std::nullopt, error};
    ParsedMhlChain parsed = parseMhlChain(*bytes);
    if (!parsed.value)
        parsed.error = path + QStringLiteral(" is ") + parsed.error;
    return parsed;
}

std::optional<int> mhlGenerationNumber(const QString &fileName)
{
    // The number's digits, then nothing or "_" and anything, then ".mhl".
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4,9})(?:_.+)?\\.mhl$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

std::vector<MhlGenerationFile> listMhlGenerations(const QString &root)
{
    std::vector<MhlGenerationFile> generations;
    const QDir folder(root + QLatin1Char('/') + mhlFolderName);
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const std::optional<int> number = mhlGenerationNumber(entry.fileName());
        if (number && entry.isFile())
            generations.push_back({*number, entry.fileName()});
    }
    std::stable_sort(generations.begin(), generations.end(),
        [](const MhlGenerationFile &a, const MhlGenerationFile &b) { return a.number < b.number; });
    return generations;
}

MhlLookup findInHashLists(const QString &clipPath, const QString &watchFolder)
{
    const QString clip = QDir::cleanPath(QFileInfo(clipPath).absoluteFilePath());
    const QString watch = QDir::cleanPath(QFileInfo(watchFolder).absoluteFilePath());
    const bool inWatchFolder = isBelow(clip, watch);

    QString folder = QFileInfo(clip).path();
    for (;;) {
        if (QFileInfo(folder + QLatin1Char('/') + mhlFolderName).isDir()) {
            const MhlLookup lookup = findInHistory(folder, QDir(folder).relativeFilePath(clip), watch);
            if (lookup.found || !lookup.error.isEmpty() || !lookup.modifiedMhlFile.isEmpty())
                return lookup;
        }
        if (!inWatchFolder || folder == watch || !isBelow(folder, watch))
            return {};
        folder = QFileInfo(folder).path();
    }
}

QStringList historyFoldersOf(const QString &clipPath, const QString &watchFolder)
{
    const QString clip = QDir::cleanPath(QFileInfo(clipPath).absoluteFilePath());
    const QString watch = QDir::cleanPath(QFileInfo(watchFolder).absoluteFilePath());
    const bool inWatchFolder = isBelow(clip, watch);
    QStringList folders;
    QString folder = QFileInfo(clip).path();
    for (;;) {
        folders.append(folder);
        if (!inWatchFolder || folder == watch || !isBelow(folder, watch))
            return folders;
        folder = QFileInfo(folder).path();
    }
}

MhlHistoryLook lookAtMhlHistory(const QString &folder)
{
    MhlHistoryLook look;
    const QFileInfo history(folder + QLatin1Char('/') + mhlFolderName);
    if (!history.isDir())
        return look;
    look.present = true;
    look.folderModifiedMs = history.lastModified().toMSecsSinceEpoch();
    const QFileInfo chain(history.filePath() + QLatin1Char('/') + mhlChainFileName);
    if (chain.exists()) {
        look.chainModifiedMs = chain.lastModified().toMSecsSinceEpoch();
        look.chainSize = chain.size();
    }
    const std::vector<MhlGenerationFile> generations = listMhlGenerations(folder);
    if (!generations.empty()) {
        const QFileInfo newest(history.filePath() + QLatin1Char('/') + generations.back().fileName);
        look.newestGeneration = generations.back().fileName;
        look.newestModifiedMs = newest.lastModified().toMSecsSinceEpoch();
        look.newestSize = newest.size();
    }
    return look;
}

std::vector<HashFormat> hashFormatsToCheck(const MhlFileRecord &record)
{
    std::vector<HashFormat> formats;
    for (HashFormat format : checkOrder) {
        const bool recorded = std::any_of(record.hashes.begin(), record.hashes.end(),
            [format](const MhlHash &hash) { return hash.format == hashFormatName(format); });
        if (recorded) {
            formats.push_back(format);
            break;
        }
    }
    return formats;
}

HashListCheck checkAgainstHashList(const MhlLookup &lookup, const std::vector<HashValue> &computed)
{
    HashListCheck check;
    if (!lookup.error.isEmpty()) {
        check.verdict = HashListVerdict::Unreadable;
        check.summary = QStringLiteral("unreadable");
        check.failure = QStringLiteral("cannot check the clip against its hash list: ") + lookup.error;
        return check;
    }
    if (!lookup.modifiedMhlFile.isEmpty()) {
        check.verdict = HashListVerdict::Differs;
        check.mhlFile = lookup.modifiedMhlFile;
        check.summary = QStringLiteral("differs");
        check.failure = QStringLiteral(
            "the hash list %1 was changed after it was written (its chain entry doesn't match)")
                            .arg(lookup.modifiedMhlFile);
        return check;
    }
    if (!lookup.found) {
        check.summary = QStringLiteral("not in a hash list");
        return check;
    }
    const MhlFound &found = *lookup.found;
    check.mhlFile = found.mhlFile;

    // Fastest first, so that the summary names the format a person would check with.
    for (HashFormat format : checkOrder) {
        const QString name = hashFormatName(format);
        const auto recorded = std::find_if(found.record.hashes.begin(), found.record.hashes.end(),
            [&name](const MhlHash &hash) { return hash.format == name; });
        const std::optional<QString> got = findHash(computed, format);
        if (recorded == found.record.hashes.end() || !got)
            continue;
        // A copy tool that found the file changed records what it read with
        // the action "failed": by its own account the copy is damaged.
        if (recorded->action == QLatin1String("failed")) {
            check.verdict = HashListVerdict::Differs;
            check.format = name;
            check.summary = QStringLiteral("differs");
            check.failure
                = QStringLiteral("the clip differs from its hash list (%1): its %2 check failed there")
                      .arg(found.mhlFile, name);
            return check;
        }
        if (!sameHash(format, recorded->text, *got)) {
            check.verdict = HashListVerdict::Differs;
            check.format = name;
            check.summary = QStringLiteral("differs");
            check.failure
                = QStringLiteral("the clip differs from its hash list (%1): %2 %3 recorded, %4 read")
                      .arg(found.mhlFile, name, recorded->text.trimmed(), *got);
            return check;
        }
        if (check.format.isEmpty())
            check.format = name;
    }
    if (check.format.isEmpty()) {
        QStringList recordedFormats;
        for (const MhlHash &recorded : found.record.hashes)
            recordedFormats.append(recorded.format);
        check.verdict = HashListVerdict::Unchecked;
        check.summary = QStringLiteral("recorded in %1 in no format read (%2)")
                            .arg(found.mhlFile, recordedFormats.join(QStringLiteral(", ")));
        return check;
    }
    check.verdict = HashListVerdict::Matched;
    check.summary = QStringLiteral("matched %1 in %2").arg(check.format, found.mhlFile);
    return check;
}
