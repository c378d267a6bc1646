/*
 * Exercises the hash list writer against real files in temporary folders, then judges the result
 * from the disk instead of from what the writer returned. Most round trips go through
 * renderAndRecord, which writes an output, hashes it, describes it and appends one generation; a
 * failure at the describing step comes back in the same result type as a failed append.
 * verifyFolder then rebuilds the picture from the ascmhl folder alone, and schemaProblemsOf checks
 * the same files against the schemas. Tests share no state: each row gets its own scratch folder,
 * and times are passed in so that file names can be predicted. Schema checks depend on files that
 * may be absent, so the skip they cause comes last in a test.
 */
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "mhlschema.h"
#include "record/filehash.h"
#include "record/ingestrecord.h"
#include "record/isotime.h"
#include "record/mhlhistory.h"
#include "record/mhlwrite.h"

// The output folder's ASC MHL history as the program writes it: generations
// after three outputs and after an output written again, read back by our own
// reader, checked against the format's schemas with xmllint and walked the way
// the standard ASC MHL tools walk a folder; another tool's history continued
// without a byte of it changed; appends refused with their reasons.
class TestMhlWrite : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared. A slot ending in _data isn't a test of
    // its own: it fills the rows for the slot with the same name before the suffix, so the two
    // must be renamed together.
    void threeOutputsAndOneWrittenAgain();
    void continuesAnotherToolsHistory();
    void unreadableHistoryIsNeverWrittenOver_data();
    void unreadableHistoryIsNeverWrittenOver();
    void refused_data();
    void refused();
    void namesWithBreaksKeptWhole_data();
    void namesWithBreaksKeptWhole();
    void nearestHistory_data();
    void nearestHistory();
    void describeOutput_data();
    void describeOutput();
    void generationFileName_data();
    void generationFileName();
};

namespace {

// Makes the parent folders first, so tests can name deep paths straight away. WriteOnly truncates,
// which the output rendered again relies on: its 12 bytes replace 13000 with no old tail left. The
// file closes when the function returns, so the bytes are there for a hash taken next. A failure
// ends the whole program, because a QVERIFY here would only return from this helper and let the
// test go on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Stops the program on failure: QVERIFY expands to a plain return, which a function returning
// bytes can't use.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// A fixed offset of two hours keeps expected names and dates independent of the machine's time
// zone. at(10, 15) is 08:15 UTC, so it gives "081500Z" in a generation's file name, while dates
// inside the file keep the local time with +02:00.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 6, 1), QTime(hour, minute), Qt::OffsetFromUTC, 2 * 3600);
}

// Renders an "output" (bytes of its own) into the folder and appends the
// generation that records it, as the watch loop will once a clip is done.
MhlAppendResult renderAndRecord(
    const QString &folder, const QString &path, const QByteArray &bytes, const QDateTime &when)
{
    writeFile(folder + QLatin1Char('/') + path, bytes);
    // The bytes must be on disk before this and before describeOutput, which takes the size and
    // modification time from the file. If no xxh64 comes back, an empty text is passed on and not
    // a crash.
    const FileHashResult hash = hashFile(folder + QLatin1Char('/') + path);
    const MhlOutputDescription output = describeOutput(folder, folder + QLatin1Char('/') + path,
        findHash(hash.hashes, HashFormat::Xxh64).value_or(QString()), when);
    // A refused description becomes a failed append with no file name and generation 0, so callers
    // have a single result to check.
    if (!output.record)
        return {QString(), 0, output.error};
    return appendMhlGeneration(folder, {*output.record}, programMhlCreator(), when);
}

// Whether a gitignore-style pattern (as ASC MHL lists carry them) leaves out
// `relative`: a pattern without "/" matches any part of the path by name; one
// ending in "/" matches folders only.
bool ignoredBy(const QStringList &patterns, const QString &relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &pattern : patterns) {
        const bool folderOnly = pattern.endsWith(QLatin1Char('/'));
        const QString name = folderOnly ? pattern.chopped(1) : pattern;
        // The converted expression is anchored at both ends, so a pattern has to match a whole
        // name: "reelwright-ingest.csv" doesn't leave out "reelwright-ingest.csv.bak".
        const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(name));
        for (int i = 0; i < parts.size(); ++i) {
            // Callers pass paths of files, so the last part is the file and those before it are
            // folders. For ".reelwright/x.csv" the pattern ".reelwright/" matches part 0; a plain
            // file named ".reelwright" would be part 0 and also the last, so the same pattern
            // would not match it.
            const bool isFolder = i < parts.size() - 1;
            if ((isFolder || !folderOnly) && wildcard.match(parts.at(i)).hasMatch())
                return true;
        }
    }
    return false;
}

// The two differ only for a path recorded more than once. After A001C001.mov is rendered again,
// generations 1 and 4 both hold it: FirstOriginal keeps expecting generation 1's hash and would
// report a mismatch, Newest expects generation 4's.
enum class Judge {
    FirstOriginal, // the standard tools: a path's first "original" hash is its truth
    Newest, // ours: the newest generation's record
};

// What a verify of the whole folder finds, walking it as the standard ASC MHL
// tools do: every file not left out by the newest generation's ignore
// patterns must be recorded, with the hash it has now; every recorded file
// must be there. One line per problem; empty when all is well.
QStringList verifyFolder(const QString &folder, Judge judge)
{
    QStringList problems;
    std::vector<MhlHashList> lists;
    // Relies on the generations being listed oldest first: the last list gives the ignore
    // patterns, and both judges depend on the order when they pick a hash. A file that can't be
    // read ends the check with its error alone, since nothing after it could be judged.
    for (const MhlGenerationFile &generation : listMhlGenerations(folder)) {
        const ParsedMhl parsed = readMhlFile(folder + QStringLiteral("/ascmhl/") + generation.fileName);
        if (!parsed.value)
            return {parsed.error};
        lists.push_back(*parsed.value);
    }
    if (lists.empty())
        return {QStringLiteral("no history")};
    // Patterns from older generations count only if the newest one repeats them. A writer that
    // dropped another tool's "*.tmp" would show up here as "new file scratch.tmp".
    const QStringList patterns = lists.back().ignorePatterns;

    // The chain must list every generation with its file's C4 id.
    const ParsedMhlChain chain = readMhlChainFile(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml"));
    if (!chain.value)
        return {chain.error};
    for (const MhlGenerationFile &generation : listMhlGenerations(folder)) {
        // Entries are looked up by file name, not by position, so a missing entry, a wrong
        // sequence number and a wrong C4 id are all caught. The test for end() must stay first in
        // the condition below, because the other two parts dereference the entry.
        const auto entry = std::find_if(chain.value->begin(), chain.value->end(),
            [&](const MhlChainEntry &e) { return e.fileName == generation.fileName; });
        const FileHashResult c4
            = hashFile(folder + QStringLiteral("/ascmhl/") + generation.fileName, {HashFormat::C4});
        if (entry == chain.value->end() || entry->sequence != generation.number
            || entry->hash != c4.hashes.front().text)
            problems.append(QStringLiteral("chain wrong for ") + generation.fileName);
    }

    // Starts as every path recorded in any generation, repeats merged. Each file met on disk is
    // struck off, so what is left after the walk is missing.
    QSet<QString> recorded;
    for (const MhlHashList &list : lists) {
        for (const MhlFileRecord &record : list.files)
            recorded.insert(record.path);
    }
    // Hidden files are included, so dot files must be recorded or covered by a pattern like the
    // rest.
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString relative = QDir(folder).relativeFilePath(files.next());
        // Done before the ignore check: a recorded file that a later pattern leaves out is still
        // present and must not be reported as missing.
        recorded.remove(relative);
        if (ignoredBy(patterns, relative))
            continue;
        // Stays unset when no generation has a usable xxh64 for the path, which is reported as a
        // new file, apart from a hash that differs.
        std::optional<QString> expected;
        for (const MhlHashList &list : lists) {
            for (const MhlFileRecord &record : list.files) {
                if (record.path != relative)
                    continue;
                for (const MhlHash &hash : record.hashes) {
                    // With Newest each later record overwrites the earlier one, so the last
                    // stands. With FirstOriginal the first xxh64 marked "original" sets the value
                    // and blocks the rest. An md5 listed before it doesn't block it, since only an
                    // xxh64 is ever stored in expected.
                    const bool counts
                        = judge == Judge::Newest || (hash.action == QLatin1String("original") && !expected);
                    if (hash.format == QLatin1String("xxh64") && counts)
                        expected = hash.text;
                }
            }
        }
        if (!expected) {
            problems.append(QStringLiteral("new file ") + relative);
            continue;
        }
        // Uses hashFile's default formats and takes the first result as the xxh64, to match the
        // format chosen above.
        const QString now = hashFile(folder + QLatin1Char('/') + relative).hashes.front().text;
        if (now != *expected)
            problems.append(
                QStringLiteral("hash mismatch for %1: %2 recorded, %3 now").arg(relative, *expected, now));
    }
    for (const QString &missing : recorded)
        problems.append(QStringLiteral("missing ") + missing);
    return problems;
}

// Generations and the chain have different schemas, so each is checked against its own. An empty
// list means no complaint. Call it only after missingSchemas() has come back empty, as the tests
// here do.
QStringList schemaProblemsOf(const QString &folder)
{
    QStringList problems;
    for (const MhlGenerationFile &generation : listMhlGenerations(folder)) {
        const QString complaint = mhlschema::schemaProblems(
            folder + QStringLiteral("/ascmhl/") + generation.fileName, QStringLiteral("ASCMHL.xsd"));
        if (!complaint.isEmpty())
            problems.append(complaint);
    }
    const QString chain = mhlschema::schemaProblems(
        folder + QStringLiteral("/ascmhl/ascmhl_chain.xml"), QStringLiteral("ASCMHLDirectory.xsd"));
    if (!chain.isEmpty())
        problems.append(chain);
    return problems;
}

// The editorial record as the watch loop will write it beside the outputs.
void writeRecordFiles(const QString &folder, int clips)
{
    std::vector<IngestRecordEntry> entries(clips);
    for (IngestRecordEntry &entry : entries) {
        // The clip number is the entry's position, taken from its address within the vector: the
        // first entry is 0 + 1, giving "A001C001".
        entry.clipName = QStringLiteral("A001C00%1").arg(&entry - entries.data() + 1);
        entry.status = QStringLiteral("done");
        entry.frameRate = QStringLiteral("25");
        entry.startTimecode = QStringLiteral("10:00:00:00");
        entry.frames = 250;
    }
    // A failure marks the test as failed but returns only from this helper. What is written here
    // is never recorded in the history, so verifyFolder stays empty only if the newest
    // generation's ignore patterns cover it.
    QVERIFY(writeIngestRecord(folder, entries).ok());
}

} // namespace

// Covers the life of a folder: one generation for each finished output, then a fourth when the
// first output is replaced. The names, the newest file's contents, lookups, the folder check and
// the schemas are checked in turn.
void TestMhlWrite::threeOutputsAndOneWrittenAgain()
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Day1 Transcodes"));
    QVERIFY(QDir().mkpath(folder));

    // The paths are chosen for their edge cases: one at the root, one in a subfolder with a space
    // in its name, and one with "<&>", which XML text must escape. The sizes are known too: "third
    // output " is 13 bytes, so that file has 13000.
    const struct
    {
        QString path;
        QByteArray bytes;
        QDateTime when;
    } outputs[] = {
        {QStringLiteral("A001C001.mov"), QByteArray("first output ").repeated(1000), at(10, 15)},
        {QStringLiteral("Card B/B001C001.mov"), QByteArray("second output ").repeated(1000), at(10, 40)},
        {QStringLiteral("A001C002 <&>.mov"), QByteArray("third output ").repeated(1000), at(11, 5)},
    };
    for (int i = 0; i < 3; ++i) {
        const MhlAppendResult appended
            = renderAndRecord(folder, outputs[i].path, outputs[i].bytes, outputs[i].when);
        QVERIFY2(appended.ok(), qPrintable(appended.error));
        QCOMPARE(appended.generation, i + 1);
        // Rewritten after each append with one clip more, so the second and third appends meet a
        // folder that already holds unrecorded files.
        writeRecordFiles(folder, i + 1);
    }
    // The local times 10:15, 10:40 and 11:05 at +02:00 appear as 08:15, 08:40 and 09:05 UTC.
    const QStringList names{QStringLiteral("0001_Day1 Transcodes_2024-06-01_081500Z.mhl"),
        QStringLiteral("0002_Day1 Transcodes_2024-06-01_084000Z.mhl"),
        QStringLiteral("0003_Day1 Transcodes_2024-06-01_090500Z.mhl")};
    // Comparing the full listing also shows that an append leaves no other visible file behind.
    // Digits sort before letters, so the chain comes last.
    QCOMPARE(QDir(folder + QStringLiteral("/ascmhl")).entryList(QDir::Files, QDir::Name),
        names + QStringList{QStringLiteral("ascmhl_chain.xml")});

    // The newest generation, read back.
    const ParsedMhl third = readMhlFile(folder + QStringLiteral("/ascmhl/") + names.at(2));
    QVERIFY2(third.value, qPrintable(third.error));
    QCOMPARE(third.value->toolName, QStringLiteral("Reelwright"));
    QCOMPARE(third.value->toolVersion, QStringLiteral(REELWRIGHT_PROJECT_VERSION));
    QCOMPARE(third.value->hostName, QSysInfo::machineHostName());
    QCOMPARE(third.value->creationDate, QStringLiteral("2024-06-01T11:05:00+02:00"));
    QCOMPARE(third.value->process, QStringLiteral("in-place"));
    // The order is part of what is checked. The extra parentheses are needed because QCOMPARE is a
    // macro and would take the commas between the braces as separators of its own arguments.
    QCOMPARE(third.value->ignorePatterns,
        (QStringList{QStringLiteral(".DS_Store"), QStringLiteral("ascmhl"), QStringLiteral("ascmhl/"),
            QStringLiteral("reelwright-ingest.csv"), QStringLiteral("reelwright-ingest_*.ale"),
            QStringLiteral("reelwright-ingest.csv.unreadable-*"),
            QStringLiteral("reelwright-ingest_*.ale.unreadable-*"), QStringLiteral("._*.rendering*"),
            QStringLiteral(".reelwright/")}));
    // A generation holds just the output handed to the append, not the whole folder; the earlier
    // outputs stay in their own generations.
    QCOMPARE(int(third.value->files.size()), 1);
    const MhlFileRecord &record = third.value->files.front();
    QCOMPARE(record.path, outputs[2].path);
    QCOMPARE(record.size, qint64(outputs[2].bytes.size()));
    // Compared with the file's real modification time, since writeFile sets that. The fixed time
    // passed to the append appears only as the creation and hash dates.
    QCOMPARE(record.lastModificationDate,
        isoDateTimeWithOffset(QFileInfo(folder + QLatin1Char('/') + outputs[2].path).lastModified()));
    QCOMPARE(record.hashes.size(), size_t(1));
    QCOMPARE(record.hashes.front().format, QStringLiteral("xxh64"));
    QCOMPARE(record.hashes.front().action, QStringLiteral("original"));
    QCOMPARE(record.hashes.front().hashDate, QStringLiteral("2024-06-01T11:05:00+02:00"));

    // Every output found where it was recorded, and matching.
    for (int i = 0; i < 3; ++i) {
        const QString path = folder + QLatin1Char('/') + outputs[i].path;
        // The lookup has to go past newer generations that don't mention the path: A001C001.mov is
        // found in generation 1 although 2 and 3 exist.
        const MhlLookup lookup = findInHashLists(path, folder);
        QVERIFY(lookup.found);
        QCOMPARE(lookup.found->generation, i + 1);
        QCOMPARE(lookup.found->mhlFile, QStringLiteral("ascmhl/") + names.at(i));
        QCOMPARE(checkAgainstHashList(lookup, hashFile(path).hashes).verdict, HashListVerdict::Matched);
    }
    QCOMPARE(verifyFolder(folder, Judge::FirstOriginal), QStringList());

    // Holds the reason why the schemas can't be used, empty when they can. The skip waits until
    // the end because QSKIP leaves the function, and the rendering again below needs no schemas.
    const QString missingSchemas = mhlschema::missingSchemas();
    if (missingSchemas.isEmpty())
        QCOMPARE(schemaProblemsOf(folder), QStringList());

    // The first output rendered again, with other bytes, at the same path.
    const MhlAppendResult again
        = renderAndRecord(folder, outputs[0].path, QByteArray("render again"), at(12, 0));
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.generation, 4);
    const QString path = folder + QLatin1Char('/') + outputs[0].path;
    const MhlLookup lookup = findInHashLists(path, folder);
    QVERIFY(lookup.found);
    QCOMPARE(lookup.found->generation, 4);
    QCOMPARE(lookup.found->record.hashes.front().text, hashFile(path).hashes.front().text);
    // Newest is needed from here on: generation 1 still holds the hash of the replaced bytes, so
    // the other judge would report a mismatch.
    QCOMPARE(verifyFolder(folder, Judge::Newest), QStringList());
    if (missingSchemas.isEmpty())
        QCOMPARE(schemaProblemsOf(folder), QStringList());
    else
        QSKIP(qPrintable(missingSchemas));
}

// Builds a history by hand and appends to it. Generation 1 records a file with both md5 and xxh64;
// generation 2 has no hashes, adds "*.tmp" and isn't in the chain. The append must therefore
// number itself from the files on disk, giving 3 where the chain alone would give 2.
void TestMhlWrite::continuesAnotherToolsHistory()
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Out"));
    const QByteArray older = "an output another tool recorded";
    writeFile(folder + QStringLiteral("/Older/X001C001.mov"), older);
    // Its two generations, the second not in its chain (cut short), and a
    // pattern of its own.
    const QString first = folder + QStringLiteral("/ascmhl/0001_Out_2024-05-31_170000Z.mhl");
    const QString second = folder + QStringLiteral("/ascmhl/0002_Out_2024-05-31_180000Z.mhl");
    // The size and both hashes are worked out from the file just written, so the record is true
    // and the folder check at the end can pass. The first arg fills %1; the call with two texts
    // then fills %2 and %3 together.
    writeFile(first,
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-05-31T19:00:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo>
    <process>transfer</process>
    <ignore><pattern>.DS_Store</pattern><pattern>ascmhl</pattern><pattern>ascmhl/</pattern></ignore>
  </processinfo>
  <hashes>
    <hash>
      <path size="%1">Older/X001C001.mov</path>
      <md5 action="original">%2</md5>
      <xxh64 action="original">%3</xxh64>
    </hash>
  </hashes>
</hashlist>
)")
            .arg(older.size())
            .arg(hashFile(folder + QStringLiteral("/Older/X001C001.mov"), {HashFormat::Md5})
                     .hashes.front()
                     .text,
                hashFile(folder + QStringLiteral("/Older/X001C001.mov")).hashes.front().text)
            .toUtf8());
    writeFile(second, QByteArrayLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-05-31T20:00:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo>
    <process>in-place</process>
    <ignore><pattern>.DS_Store</pattern><pattern>ascmhl</pattern><pattern>ascmhl/</pattern><pattern>*.tmp</pattern></ignore>
  </processinfo>
</hashlist>
)"));
    // Taken before the append, so the chain comparison below is made against the files as the
    // other tool left them.
    const QString firstC4 = hashFile(first, {HashFormat::C4}).hashes.front().text;
    const QString secondC4 = hashFile(second, {HashFormat::C4}).hashes.front().text;
    writeFile(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml"),
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<ascmhldirectory xmlns="urn:ASC:MHL:DIRECTORY:v2.0">
  <hashlist sequencenr="1">
    <path>0001_Out_2024-05-31_170000Z.mhl</path>
    <c4>%1</c4>
  </hashlist>
</ascmhldirectory>
)")
            .arg(firstC4)
            .toUtf8());
    // Recorded nowhere, so the final check passes only if the pattern from generation 2 is carried
    // into ours.
    writeFile(folder + QStringLiteral("/scratch.tmp"), "left out by the other tool's pattern");
    const QByteArray firstBytes = readFile(first);
    const QByteArray secondBytes = readFile(second);

    const MhlAppendResult appended
        = renderAndRecord(folder, QStringLiteral("A001C001.mov"), "ours", at(9, 0));
    QVERIFY2(appended.ok(), qPrintable(appended.error));
    writeRecordFiles(folder, 1);
    QCOMPARE(appended.generation, 3);
    QCOMPARE(appended.mhlFile, folder + QStringLiteral("/ascmhl/0003_Out_2024-06-01_070000Z.mhl"));

    // Its generations untouched; its chain's entry kept, the missed one added, ours last.
    QCOMPARE(readFile(first), firstBytes);
    QCOMPARE(readFile(second), secondBytes);
    const ParsedMhlChain chain = readMhlChainFile(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml"));
    QVERIFY2(chain.value, qPrintable(chain.error));
    const QString ourC4 = hashFile(appended.mhlFile, {HashFormat::C4}).hashes.front().text;
    // The second entry doesn't exist until the append adds it, with the C4 id of the file as
    // found. Comparing the whole vector fixes the order and rules out duplicates.
    QCOMPARE(*chain.value,
        (std::vector<MhlChainEntry>{
            {1, QStringLiteral("0001_Out_2024-05-31_170000Z.mhl"), QStringLiteral("c4"), firstC4},
            {2, QStringLiteral("0002_Out_2024-05-31_180000Z.mhl"), QStringLiteral("c4"), secondC4},
            {3, QStringLiteral("0003_Out_2024-06-01_070000Z.mhl"), QStringLiteral("c4"), ourC4}}));

    const ParsedMhl ours = readMhlFile(appended.mhlFile);
    QVERIFY(ours.value);
    // The older patterns come first in their own order, then ours that weren't there yet.
    // ".DS_Store", "ascmhl" and "ascmhl/" are in both sets and appear once.
    QCOMPARE(ours.value->ignorePatterns,
        (QStringList{QStringLiteral(".DS_Store"), QStringLiteral("ascmhl"), QStringLiteral("ascmhl/"),
            QStringLiteral("*.tmp"), QStringLiteral("reelwright-ingest.csv"),
            QStringLiteral("reelwright-ingest_*.ale"), QStringLiteral("reelwright-ingest.csv.unreadable-*"),
            QStringLiteral("reelwright-ingest_*.ale.unreadable-*"), QStringLiteral("._*.rendering*"),
            QStringLiteral(".reelwright/")}));
    // The older file is judged by generation 1 and ours by generation 3; each path has one record,
    // so the first original is also the newest.
    QCOMPARE(verifyFolder(folder, Judge::FirstOriginal), QStringList());
    const QString missingSchemas = mhlschema::missingSchemas();
    if (!missingSchemas.isEmpty())
        QSKIP(qPrintable(missingSchemas));
    QCOMPARE(schemaProblemsOf(folder), QStringList());
}

// Each row plants one damaged file in an otherwise empty history. The reason is split: its start
// holds the scratch folder's path, known only while the test runs, so the rows give just the end.
void TestMhlWrite::unreadableHistoryIsNeverWrittenOver_data()
{
    QTest::addColumn<QString>("file"); // inside ascmhl/
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why"); // the end of the reason

    // clang-format off
    QTest::newRow("chain with entities")
        << "ascmhl_chain.xml"
        << QByteArray("<!DOCTYPE a [<!ENTITY x \"y\">]><ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"/>")
        << "is not an ASC MHL chain: line 1: it declares a document type";
    QTest::newRow("chain cut off")
        << "ascmhl_chain.xml"
        << QByteArray("<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\">")
        << "is not an ASC MHL chain: line 1: Premature end of document.";
    // There is no chain in this row, so the refusal has to come from reading the generation
    // itself.
    QTest::newRow("newest generation names a path outside")
        << "0001_Out_2024-05-31_170000Z.mhl"
        << QByteArray("<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\"><hashes><hash><path>../../x</path></hash></hashes></hashlist>")
        << "is not an ASC MHL hash list: line 1: it names a path outside its folder: \"../../x\"";
    // clang-format on
}

void TestMhlWrite::unreadableHistoryIsNeverWrittenOver()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Out"));
    const QString path = folder + QStringLiteral("/ascmhl/") + file;
    writeFile(path, bytes);
    // Listed before the append and compared afterwards, so a refusal that still added, renamed or
    // removed a visible file would fail. The bytes are compared as well, since an overwrite in
    // place would keep the listing the same.
    const QStringList before = QDir(folder + QStringLiteral("/ascmhl")).entryList(QDir::Files);

    const MhlAppendResult appended
        = renderAndRecord(folder, QStringLiteral("A001C001.mov"), "ours", at(9, 0));
    QVERIFY(!appended.ok());
    // The message names the history folder first and then the very file that couldn't be read.
    // This start also shows that the append refused, not the description of the output.
    QVERIFY2(appended.error.startsWith(
                 QStringLiteral("cannot continue the hash list history in %1/ascmhl: %2 ").arg(folder, path)),
        qPrintable(appended.error));
    QVERIFY2(appended.error.endsWith(why), qPrintable(appended.error));
    QCOMPARE(QDir(folder + QStringLiteral("/ascmhl")).entryList(QDir::Files), before);
    QCOMPARE(readFile(path), bytes);
}

// A "|" in recordPath separates the output's path from its previous path, so one column can test
// the rules for both.
void TestMhlWrite::refused_data()
{
    QTest::addColumn<QString>("setup"); // what the folder is made to be
    QTest::addColumn<QString>("recordPath");
    QTest::addColumn<QString>("why"); // with %1 for the folder

    // clang-format off
    QTest::newRow("no output folder")        << "none"        << "A.mov"    << "cannot add to the hash list of %1: the folder isn't there";
    QTest::newRow("ascmhl is a file")        << "ascmhl file" << "A.mov"    << "cannot continue the hash list history in %1/ascmhl: it isn't a folder";
    // The literal is split because a hex escape takes in all hex digits that follow: "\x01B" would
    // be the single character 0x1B, not 0x01 and then "B".
    QTest::newRow("control character in the path") << ""      << "A\x01" "B.mov" << "cannot record %1 in its hash list: the output \"A\x01" "B.mov\" has a control character in its path";
    QTest::newRow("previous path leaving the folder") << ""   << "A.mov|../A.mov" << "cannot record %1 in its hash list: the output path \"../A.mov\" isn't a plain path inside the output folder";
    QTest::newRow("path leaving the folder") << ""            << "../A.mov" << "cannot record %1 in its hash list: the output path \"../A.mov\" isn't a plain path inside the output folder";
    QTest::newRow("absolute path")           << ""            << "/A.mov"   << "cannot record %1 in its hash list: the output path \"/A.mov\" isn't a plain path inside the output folder";
    // clang-format on
}

void TestMhlWrite::refused()
{
    QFETCH(QString, setup);
    QFETCH(QString, recordPath);
    QFETCH(QString, why);

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Out"));
    if (setup != QLatin1String("none"))
        QVERIFY(QDir().mkpath(folder));
    if (setup == QLatin1String("ascmhl file"))
        writeFile(folder + QStringLiteral("/ascmhl"), "not a folder");

    // The record is filled in by hand because describeOutput takes its path from a file on disk
    // and refuses one outside the folder. This way the append's own checks are reached.
    MhlOutputRecord record;
    record.path = recordPath.section(QLatin1Char('|'), 0, 0);
    // Without a "|" this section is empty, which means an output never renamed. "A.mov|../A.mov"
    // gives "A.mov" above and "../A.mov" here.
    record.previousPath = recordPath.section(QLatin1Char('|'), 1);
    record.xxh64 = QStringLiteral("0011223344556677");
    const MhlAppendResult appended = appendMhlGeneration(folder, {record}, programMhlCreator(), at(9, 0));
    QCOMPARE(appended.error, why.arg(folder));
    // A refusal must come before the history folder is made. In the row where ascmhl is a file it
    // exists, but it must not have turned into a folder.
    QVERIFY(!QFileInfo(folder + QStringLiteral("/ascmhl")).isDir());
}

void TestMhlWrite::namesWithBreaksKeptWhole_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("previousPath"); // "" for an output never renamed
    QTest::addColumn<QByteArray>("written"); // how the path's element reads in the file

    // clang-format off
    QTest::newRow("tab")             << "A\t001.mov"        << "" << QByteArray(">A&#9;001.mov</path>");
    QTest::newRow("line feed")       << "A\n001.mov"        << "" << QByteArray(">A&#10;001.mov</path>");
    // The row where references matter most: an XML parser turns a literal carriage return and line
    // feed into one line feed, so the name would come back a character short.
    QTest::newRow("carriage return") << "A\r\n001.mov"     << "" << QByteArray(">A&#13;&#10;001.mov</path>");
    QTest::newRow("tab in a folder, line feeds at the ends") << "Card\tB/\nB001\n.mov" << ""
                                     << QByteArray(">Card&#9;B/&#10;B001&#10;.mov</path>");
    QTest::newRow("renamed")         << "A\t001.hash-mismatch.mov" << "A\t001.mov"
                                     << QByteArray("<previousPath>A&#9;001.mov</previousPath>");
    // clang-format on
}

// A name may hold a TAB or a line break on Linux; XML carries both, written
// as character references so that the name comes back as it was.
void TestMhlWrite::namesWithBreaksKeptWhole()
{
    QFETCH(QString, path);
    QFETCH(QString, previousPath);
    QFETCH(QByteArray, written);

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Out"));
    writeFile(folder + QLatin1Char('/') + path, "output");
    // The leading :: is needed, because inside this class the plain name means the test slot,
    // which hides the free function.
    const MhlOutputDescription output = ::describeOutput(folder, folder + QLatin1Char('/') + path,
        hashFile(folder + QLatin1Char('/') + path).hashes.front().text, at(9, 0));
    QVERIFY2(output.record, qPrintable(output.error));
    MhlOutputRecord record = *output.record;
    record.previousPath = previousPath;
    const MhlAppendResult appended = appendMhlGeneration(folder, {record}, programMhlCreator(), at(9, 0));
    QVERIFY2(appended.ok(), qPrintable(appended.error));

    const QByteArray text = readFile(appended.mhlFile);
    // The raw bytes are checked as well as the name read back: a parser returns a literal tab in
    // an element's text unchanged, so reading alone wouldn't show whether a reference was written.
    QVERIFY2(text.contains(written), text.constData());
    const ParsedMhl read = parseMhl(text);
    QVERIFY2(read.value, qPrintable(read.error));
    QCOMPARE(int(read.value->files.size()), 1);
    QCOMPARE(read.value->files.front().path, path);
    QCOMPARE(read.value->files.front().previousPath, previousPath);
    // Looks the file up by its real name on disk, so a name altered on the way through the XML
    // would not be found.
    const MhlLookup found = findInHashLists(folder + QLatin1Char('/') + path, folder);
    QVERIFY2(found.found, qPrintable(found.error));
    QCOMPARE(checkAgainstHashList(found, hashFile(folder + QLatin1Char('/') + path).hashes).verdict,
        HashListVerdict::Matched);
    if (const QString missing = mhlschema::missingSchemas(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QCOMPARE(schemaProblemsOf(folder), QStringList());
}

void TestMhlWrite::nearestHistory_data()
{
    QTest::addColumn<QStringList>("histories"); // folders below the output folder holding "ascmhl"
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("root"); // relative to the output folder; "" for itself
    QTest::addColumn<QString>("path");

    // clang-format off
    QTest::newRow("no history yet")          << QStringList{}                   << "Card A/A001.mov"      << ""              << "Card A/A001.mov";
    QTest::newRow("the output folder's own") << QStringList{""}                 << "Card A/A001.mov"      << ""              << "Card A/A001.mov";
    QTest::newRow("its folder's own")        << QStringList{"", "Card A"}       << "Card A/A001.mov"      << "Card A"        << "A001.mov";
    // Both folders above the file hold a history and the deeper one wins. The recorded path is
    // then relative to that folder, so "Day 1/Card A" is cut off and "Clips/A001.mov" remains.
    QTest::newRow("nearest of two")          << QStringList{"Day 1", "Day 1/Card A"} << "Day 1/Card A/Clips/A001.mov" << "Day 1/Card A" << "Clips/A001.mov";
    QTest::newRow("a sibling's doesn't count") << QStringList{"Card B"}         << "Card A/A001.mov"      << ""              << "Card A/A001.mov";
    // The history in "Card A" lies below the output's folder, not above it, so it doesn't count
    // and the output folder itself is used.
    QTest::newRow("at the root")             << QStringList{"Card A"}           << "A001.mov"             << ""              << "A001.mov";
    // clang-format on
}

void TestMhlWrite::nearestHistory()
{
    QFETCH(QStringList, histories);
    QFETCH(QString, output);
    QFETCH(QString, root);
    QFETCH(QString, path);

    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("Out"));
    // Only an empty ascmhl folder is made: its presence decides the place, with no generation
    // inside.
    for (const QString &history : histories)
        QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + history + QStringLiteral("/ascmhl")));
    writeFile(folder + QLatin1Char('/') + output, "output");
    const MhlHistoryPlace expected{root.isEmpty() ? folder : folder + QLatin1Char('/') + root, path};
    QCOMPARE(nearestMhlHistory(folder, output), expected);
}

// Each row fills either the path or the error. In the error, %1 stands for the scratch folder and
// may occur twice.
void TestMhlWrite::describeOutput_data()
{
    QTest::addColumn<QString>("file"); // relative to the scratch folder
    QTest::addColumn<QString>("path"); // the record's path; "" when refused
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("at the root")      << "Out/A.mov"         << "A.mov"         << "";
    QTest::newRow("in a subfolder")   << "Out/Card A/B.mov"  << "Card A/B.mov"  << "";
    QTest::newRow("beside the folder") << "Other/C.mov"      << ""              << "%1/Other/C.mov isn't inside the output folder %1/Out";
    // This folder exists because the test writes B.mov into it; D.mov in the next row is never
    // written. Both get the same reason.
    QTest::newRow("a folder")         << "Out/Card A"        << ""              << "%1/Out/Card A isn't a regular file";
    QTest::newRow("missing")          << "Out/D.mov"         << ""              << "%1/Out/D.mov isn't a regular file";
    // clang-format on
}

void TestMhlWrite::describeOutput()
{
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(QString, error);

    QTemporaryDir scratch;
    // The three files differ in length, 1, 2 and 3 bytes, so a size taken from the wrong one would
    // be noticed.
    writeFile(scratch.filePath(QStringLiteral("Out/A.mov")), "a");
    writeFile(scratch.filePath(QStringLiteral("Out/Card A/B.mov")), "bb");
    writeFile(scratch.filePath(QStringLiteral("Other/C.mov")), "ccc");

    const QString output = scratch.filePath(QStringLiteral("Out"));
    const MhlOutputDescription description
        = ::describeOutput(output, scratch.filePath(file), QStringLiteral("0011223344556677"), at(9, 0));
    // arg replaces each %1 with the scratch path. It is left out when no error is expected, since
    // Qt prints a warning if there is no marker to fill.
    QCOMPARE(description.error, error.isEmpty() ? error : error.arg(scratch.path()));
    QCOMPARE(description.record.has_value(), !path.isEmpty());
    // A refused row ends here, because the checks below dereference the record.
    if (!description.record)
        return;
    const QFileInfo info(scratch.filePath(file));
    QCOMPARE(description.record->path, path);
    QCOMPARE(description.record->size, info.size());
    QCOMPARE(description.record->lastModified, info.lastModified());
}

void TestMhlWrite::generationFileName_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<QString>("name");

    // clang-format off
    QTest::newRow("local time to UTC")    << 7     << at(10, 15)                                                   << "0007_Out_2024-06-01_081500Z.mhl";
    // Four digits are a minimum width, not a limit: 7 is padded to "0007", while 12345 keeps all
    // five.
    QTest::newRow("past 9999")            << 12345 << at(10, 15)                                                   << "12345_Out_2024-06-01_081500Z.mhl";
    // Half past midnight at an offset of 3600 seconds is 23:30 UTC the day before, so the date has
    // to be converted along with the time.
    QTest::newRow("UTC across midnight")  << 1     << QDateTime(QDate(2024, 6, 1), QTime(0, 30), Qt::OffsetFromUTC, 3600) << "0001_Out_2024-05-31_233000Z.mhl";
    // clang-format on
}

void TestMhlWrite::generationFileName()
{
    QFETCH(int, number);
    QFETCH(QDateTime, createdAt);
    QFETCH(QString, name);
    QCOMPARE(mhlGenerationFileName(number, QStringLiteral("Out"), createdAt), name);
}

// Runs the tests with a core application, so no display is needed. The include after it brings in
// the moc code, needed because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestMhlWrite)
#include "tst_mhlwrite.moc"
