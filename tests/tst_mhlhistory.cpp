/*
 * Builds a small tree of clips and ASC MHL histories in a temporary folder, then runs the history
 * reader over it and compares records, verdicts and messages word for word. The free functions
 * make the bytes, hashes, lists and chain files; initTestCase() uses them to lay out the shared
 * tree before the other slots run. The lookup and check tests then go from a clip's path to
 * findInHashLists(), and from there through hashFile() to checkAgainstHashList(). The parser tests
 * work on bytes in memory, and the tests for a huge and an unreadable list add folders of their
 * own, so the shared tree stays as it was laid out.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "mhlschema.h"
#include "record/filehash.h"
#include "record/mhlhistory.h"

// Reading ASC MHL histories in the form a copy tool leaves them on a card's
// offload: hash lists written by hand from the format's schema (and checked
// against it), nested folders with histories of their own, several
// generations, md5 and c4 hashes, a renamed file. Clips that match, differ or
// aren't recorded; hash lists that try to hurt the reader.
class TestMhlHistory : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot by its name before the others, which is what lets the lookup and
    // check tests rely on the tree it writes.
    void initTestCase();
    void fixturesFollowTheSchema();
    void parseOtherToolsList();
    // Qt Test pairs a slot with the one of the same name plus _data, and runs it once for each row
    // that one adds. Renaming one of the two without the other leaves the test without its rows.
    void lookup_data();
    void lookup();
    void check_data();
    void check();
    void hostile_data();
    void hostile();
    void hugeListRefused();
    void unreadableGenerationStopsTheLookup();
    void generationNumber_data();
    void generationNumber();

private:
    // Created with the test object and removed with everything in it when the object is destroyed.
    // All paths in the tables below are relative to it.
    QTemporaryDir m_watch;
};

// Needed for HashListVerdict to be a QTest column type and to be read back with QFETCH. The macro
// has to stand outside the unnamed namespace, at global scope.
Q_DECLARE_METATYPE(HashListVerdict)

namespace {

// Writes the whole file, replacing one that is there: card D's list is written twice and relies on
// this. A failure ends the run through qFatal, since a QVERIFY here would return from this helper
// and let the test go on without its file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile doesn't create missing folders, so the parents are made first; mkpath() also succeeds
    // when they exist already.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// One format is asked for, so the hasher's first result is the one wanted. The text has the same
// form the hash lists carry, and goes straight into their XML.
QString hashOf(const QByteArray &bytes, HashFormat format)
{
    StreamingHasher hasher({format});
    hasher.addData(bytes);
    return hasher.result().front().text;
}

// What a camera clip holds as far as these tests care: bytes of its own.
QByteArray clipBytes(const QString &name)
{
    // The name makes the bytes, and so the hashes, differ from clip to clip. For "A001C001" a line
    // is 26 bytes, repeated 64 times to 1664 bytes. Tests can call this again to get the same
    // content without reading the file.
    return QStringLiteral("MXF stand-in for %1\n").arg(name).toUtf8().repeated(64);
}

// Flips the lowest bit of the middle byte, so the size stays the same and a hash alone can show
// the change. For a 1664-byte clip that is byte 832, the "M" that starts the 33rd line, which
// becomes "L". The input must not be empty, as there would be no middle byte to index.
QByteArray withOneByteChanged(QByteArray bytes)
{
    bytes[bytes.size() / 2] = static_cast<char>(bytes.at(bytes.size() / 2) ^ 0x01);
    return bytes;
}

// The history's chain file, listing each generation with its file's C4 id.
void writeChain(const QString &root, const QStringList &generations)
{
    // Takes bare file names, looked up in the ascmhl folder under root. The generations must be on
    // disk already, because their C4 ids are computed from the files as they are at this moment; a
    // list rewritten afterwards no longer matches its entry.
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n");
    // The position in the list gives the sequence number, the first name getting 1, so callers
    // pass the generations oldest first.
    for (int i = 0; i < generations.size(); ++i) {
        const QByteArray bytes = readFile(root + QStringLiteral("/ascmhl/") + generations.at(i));
        text += QStringLiteral(
            "  <hashlist sequencenr=\"%1\">\n    <path>%2</path>\n    <c4>%3</c4>\n  </hashlist>\n")
                    .arg(i + 1)
                    .arg(generations.at(i), hashOf(bytes, HashFormat::C4));
    }
    text += QStringLiteral("</ascmhldirectory>\n");
    writeFile(root + QStringLiteral("/ascmhl/ascmhl_chain.xml"), text.toUtf8());
}

// These paths serve twice: initTestCase() writes the lists there, and the tables expect the same
// strings back as the place a record was found. The number that starts the file name is the
// generation the lookup reports.
const QString day1First = QStringLiteral("Day1/ascmhl/0001_Day1_2024-06-01_090000Z.mhl");
const QString day1Second = QStringLiteral("Day1/ascmhl/0002_Day1_2024-06-01_120000Z.mhl");
const QString cardAFirst = QStringLiteral("Day1/CardA/ascmhl/0001_CardA_2024-06-01_093000Z.mhl");
const QString cardASecond = QStringLiteral("Day1/CardA/ascmhl/0002_CardA_2024-06-01_100000Z.mhl");
const QString cardCFirst = QStringLiteral("Day1/CardC/ascmhl/0001_CardC_2024-06-01_093000Z.mhl");
const QString cardDFirst = QStringLiteral("Day1/CardD/ascmhl/0001_CardD_2024-06-01_093000Z.mhl");

// "Café" composed (as Linux and Windows keep a typed name) and decomposed (as
// macOS file systems give it), and "Noël" the other way round.
const QString cafeComposed = QStringLiteral("Caf\u00e9");
// The two forms look the same but compare unequal as QStrings: the composed name has 4 UTF-16
// units, the decomposed one 5. A lookup that compared names unit by unit would miss these clips.
const QString cafeDecomposed = QStringLiteral("Cafe\u0301");
const QString noelComposed = QStringLiteral("No\u00ebl");
const QString noelDecomposed = QStringLiteral("Noe\u0308l");

// One generation of a copy tool recording `records` (path, then the hash
// elements' XML), made the way the lists above are.
QByteArray cardList(const QList<QPair<QString, QString>> &records)
{
    // Paths and elements go in as they are, without XML escaping, so a path with "&" or "<" would
    // break the list.
    QString hashes;
    // The size is 1 for each record, whatever the clip holds. Card C's clips are still expected to
    // match, so these tests count on the recorded size not deciding the verdict.
    for (const auto &[path, elements] : records)
        hashes += QStringLiteral("    <hash>\n      <path size=\"1\">%1</path>\n      %2\n    </hash>\n")
                      .arg(path, elements);
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-06-01T09:30:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo><process>transfer</process></processinfo>
  <hashes>
%1  </hashes>
</hashlist>
)")
        .arg(hashes)
        .toUtf8();
}

// The format's name is both the opening and the closing tag: arg() fills every %1, so an xxh64
// hash gives <xxh64 action="original">...</xxh64>.
QString hashElement(const QByteArray &bytes, HashFormat format)
{
    return QStringLiteral("<%1 action=\"original\">%2</%1>")
        .arg(hashFormatName(format), hashOf(bytes, format));
}

// A list as another tool writes it: creator with an author, a root hash,
// folder hashes, metadata of its own namespace, a renamed file.
const char *otherToolsList = R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-06-01T10:00:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
    <author email="dit@example.com" role="DIT">Sam Doe</author>
    <location>Stage 4</location>
  </creatorinfo>
  <processinfo>
    <process>in-place</process>
    <roothash>
      <content><md5>6b3e7ab5a6e3b1a0c1c5c3ef0a8e2f11</md5></content>
      <structure><md5>0c1c5c3ef0a8e2f116b3e7ab5a6e3b1a</md5></structure>
    </roothash>
    <ignore>
      <pattern>.DS_Store</pattern>
      <pattern>ascmhl</pattern>
      <pattern>ascmhl/</pattern>
      <pattern>*.tmp</pattern>
    </ignore>
  </processinfo>
  <hashes>
    <hash>
      <path size="1024" creationdate="2024-06-01T08:58:00+02:00" lastmodificationdate="2024-06-01T08:59:00+02:00">Clips/A001C002.mxf</path>
      <c4 action="original" hashdate="2024-06-01T10:00:00+02:00">c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT</c4>
      <md5 action="verified" hashdate="2024-06-01T10:00:00+02:00">9E107D9D372BB6826BD81D3542A419D6</md5>
      <previousPath>./Clips/A001C002_take1.mxf</previousPath>
      <metadata><vendor:note xmlns:vendor="urn:example:vendor"><vendor:line>re-slated</vendor:line></vendor:note></metadata>
    </hash>
    <directoryhash>
      <path lastmodificationdate="2024-06-01T08:59:00+02:00">Clips</path>
      <content><md5>1c5c3ef0a8e2f116b3e7ab5a6e3b1a0c</md5></content>
      <structure><md5>c3ef0a8e2f116b3e7ab5a6e3b1a0c1c5</md5></structure>
    </directoryhash>
  </hashes>
  <metadata><vendor:camera xmlns:vendor="urn:example:vendor">A</vendor:camera></metadata>
</hashlist>
)";

} // namespace

// Lays out the tree for the table tests. Within a history the order matters: clip bytes first,
// then the lists with their hashes, then the chain over the finished lists.
void TestMhlHistory::initTestCase()
{
    // A failure here makes Qt Test skip the other tests, which would otherwise work on paths in a
    // folder that doesn't exist.
    QVERIFY(m_watch.isValid());
    const QString root = m_watch.path();
    // The return type is spelled out because, with QStringBuilder turned on, + yields a helper
    // type instead of a QString.
    const auto clip = [&](const QString &relative) -> QString { return root + QLatin1Char('/') + relative; };

    // Kept in variables because the lists below record the sizes and hashes of these bytes, not of
    // what was written to disk. For A001C002 the two differ on purpose.
    const QByteArray a1 = clipBytes(QStringLiteral("A001C001"));
    const QByteArray a2 = clipBytes(QStringLiteral("A001C002"));
    const QByteArray b1 = clipBytes(QStringLiteral("B001C001"));
    writeFile(clip(QStringLiteral("Day1/CardA/Clips/A001C001.mxf")), a1);
    // Changed after its hash was recorded (and after its rename).
    writeFile(clip(QStringLiteral("Day1/CardA/Clips/A001C002.mxf")), withOneByteChanged(a2));
    writeFile(clip(QStringLiteral("Day1/CardB/Clips/B001C001.mxf")), b1);
    // Left out of the day's lists, so a history lies on its way but has no record of it. L001C001
    // below is the other case: there is no history on its way at all.
    writeFile(clip(QStringLiteral("Day1/CardB/Clips/B001C002.mxf")), clipBytes(QStringLiteral("B001C002")));
    writeFile(clip(QStringLiteral("Day1/CardB/Clips/B001C003.mxf")), clipBytes(QStringLiteral("B001C003")));
    writeFile(clip(QStringLiteral("Loose/L001C001.mxf")), clipBytes(QStringLiteral("L001C001")));

    // The card's own history: its first offload, then a rename.
    writeFile(clip(cardAFirst),
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-06-01T09:30:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo>
    <process>transfer</process>
    <ignore><pattern>.DS_Store</pattern><pattern>ascmhl</pattern><pattern>ascmhl/</pattern></ignore>
  </processinfo>
  <hashes>
    <hash>
      <path size="%1" lastmodificationdate="2024-06-01T08:59:00+02:00">Clips/A001C001.mxf</path>
      <c4 action="original" hashdate="2024-06-01T09:30:00+02:00">%2</c4>
      <md5 action="original" hashdate="2024-06-01T09:30:00+02:00">%3</md5>
    </hash>
    <hash>
      <path size="%4" lastmodificationdate="2024-06-01T08:59:30+02:00">Clips/A001C002_take1.mxf</path>
      <xxh64 action="original" hashdate="2024-06-01T09:30:00+02:00">%5</xxh64>
    </hash>
  </hashes>
</hashlist>
)")
            .arg(a1.size())
            .arg(hashOf(a1, HashFormat::C4), hashOf(a1, HashFormat::Md5))
            .arg(a2.size())
            .arg(hashOf(a2, HashFormat::Xxh64))
            .toUtf8());
    // This generation records the new name without a hash. The lookup has to follow previousPath
    // back to generation 1 and take the xxh64 recorded there for A001C002_take1.mxf. The hash is
    // of the unchanged bytes, so the check then finds a difference.
    writeFile(clip(cardASecond), QByteArrayLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-06-01T10:00:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo><process>in-place</process></processinfo>
  <hashes>
    <hash>
      <path size="4096" lastmodificationdate="2024-06-01T08:59:30+02:00">Clips/A001C002.mxf</path>
      <previousPath>Clips/A001C002_take1.mxf</previousPath>
    </hash>
  </hashes>
</hashlist>
)"));
    // Comes after both lists are written, since the chain holds the C4 ids of the finished files.
    // fileName() drops the folders that writeChain() adds itself.
    writeChain(clip(QStringLiteral("Day1/CardA")),
        {QFileInfo(cardAFirst).fileName(), QFileInfo(cardASecond).fileName()});

    // The day's history above it: a stale record of a card A clip (the card's
    // own history is nearer), then card B verified again with xxh64 added and
    // one clip whose check failed.
    writeFile(clip(day1First),
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-06-01T09:00:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo><process>transfer</process></processinfo>
  <hashes>
    <hash>
      <path size="1">CardA/Clips/A001C001.mxf</path>
      <xxh64 action="original">0000000000000000</xxh64>
    </hash>
    <hash>
      <path size="%1" lastmodificationdate="2024-06-01T08:59:00+02:00">CardB/Clips/B001C001.mxf</path>
      <md5 action="original" hashdate="2024-06-01T09:00:00+02:00">%2</md5>
    </hash>
  </hashes>
</hashlist>
)")
            .arg(b1.size())
            .arg(hashOf(b1, HashFormat::Md5))
            .toUtf8());
    // B001C003's recorded xxh64 is the true hash of the file on disk. A plain comparison would
    // match, so the Differs verdict expected for this clip can come only from action="failed".
    writeFile(clip(day1Second),
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2024-06-01T12:00:00+02:00</creationdate>
    <hostname>dit-cart.local</hostname>
    <tool version="3.2.1">Offload Tool</tool>
  </creatorinfo>
  <processinfo><process>in-place</process></processinfo>
  <hashes>
    <hash>
      <path size="%1" lastmodificationdate="2024-06-01T08:59:00+02:00">CardB/Clips/B001C001.mxf</path>
      <md5 action="verified" hashdate="2024-06-01T12:00:00+02:00">%2</md5>
      <xxh64 action="original" hashdate="2024-06-01T12:00:00+02:00">%3</xxh64>
    </hash>
    <hash>
      <path size="4096">CardB/Clips/B001C003.mxf</path>
      <xxh64 action="failed" hashdate="2024-06-01T12:00:00+02:00">%4</xxh64>
    </hash>
  </hashes>
</hashlist>
)")
            .arg(b1.size())
            .arg(hashOf(b1, HashFormat::Md5), hashOf(b1, HashFormat::Xxh64),
                hashOf(clipBytes(QStringLiteral("B001C003")), HashFormat::Xxh64))
            .toUtf8());
    // Card B has no ascmhl folder of its own, so its clips are looked up in this history, with
    // paths that start at Day1: "CardB/Clips/...".
    writeChain(
        clip(QStringLiteral("Day1")), {QFileInfo(day1First).fileName(), QFileInfo(day1Second).fileName()});

    // Card C: names recorded in the other Unicode form than the files have,
    // and a clip a tool recorded in sha256 alone (which the format's schema
    // doesn't name, so this list isn't held against it).
    const QByteArray cafe = clipBytes(cafeComposed);
    // The text that makes up the content uses the composed name although the file gets the
    // decomposed one. That does no harm: the list needs the hash of the bytes written, whatever
    // the file is called.
    const QByteArray noel = clipBytes(noelComposed);
    const QByteArray s1 = clipBytes(QStringLiteral("S001"));
    writeFile(clip(QStringLiteral("Day1/CardC/Clips/") + cafeComposed + QStringLiteral(".mxf")), cafe);
    writeFile(clip(QStringLiteral("Day1/CardC/Clips/") + noelDecomposed + QStringLiteral(".mxf")), noel);
    writeFile(clip(QStringLiteral("Day1/CardC/Clips/S001.mxf")), s1);
    writeFile(clip(cardCFirst),
        cardList({{QStringLiteral("Clips/") + cafeDecomposed + QStringLiteral(".mxf"),
                      hashElement(cafe, HashFormat::Xxh64)},
            {QStringLiteral("Clips/") + noelComposed + QStringLiteral(".mxf"),
                hashElement(noel, HashFormat::Xxh64)},
            {QStringLiteral("Clips/S001.mxf"), hashElement(s1, HashFormat::Sha256)}}));
    // Without this entry the list would have no C4 id to be held against; the check rows for card
    // C expect a plain match.
    writeChain(clip(QStringLiteral("Day1/CardC")), {QFileInfo(cardCFirst).fileName()});

    // Card D: its clip changed after the offload, and the generation edited
    // to match after its chain entry was written.
    const QByteArray d1 = clipBytes(QStringLiteral("D001"));
    writeFile(clip(QStringLiteral("Day1/CardD/Clips/D001.mxf")), withOneByteChanged(d1));
    writeFile(
        clip(cardDFirst), cardList({{QStringLiteral("Clips/D001.mxf"), hashElement(d1, HashFormat::Xxh64)}}));
    // Has to stay between the two writes of the list: the chain keeps the C4 id of the first
    // version. Calling it again after the second write would make the entry match and take away
    // what the check test looks for.
    writeChain(clip(QStringLiteral("Day1/CardD")), {QFileInfo(cardDFirst).fileName()});
    // The list now carries the hash of the changed clip, so clip and list agree with each other.
    // Only the chain entry still shows that something was altered.
    writeFile(clip(cardDFirst),
        cardList(
            {{QStringLiteral("Clips/D001.mxf"), hashElement(withOneByteChanged(d1), HashFormat::Xxh64)}}));
}

void TestMhlHistory::fixturesFollowTheSchema()
{
    // The schemas may not be there on each machine. The test is then skipped with the reason
    // rather than failed, and the other tests don't depend on it.
    const QString missing = mhlschema::missingSchemas();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    // Written next to the day folders, outside an ascmhl folder, just so the schema check has a
    // file to read. parseOtherToolsList() uses the string itself, so it doesn't need this test to
    // have run.
    const QString other = m_watch.filePath(QStringLiteral("other-tool.mhl"));
    writeFile(other, otherToolsList);
    // schemaProblems() gives an empty string for a list that follows the schema; otherwise
    // QCOMPARE prints the problems it returned.
    for (const QString &list :
        {day1First, day1Second, cardAFirst, cardASecond, QStringLiteral("other-tool.mhl")})
        QCOMPARE(mhlschema::schemaProblems(m_watch.filePath(list), QStringLiteral("ASCMHL.xsd")), QString());
    for (const QString &chain : {QStringLiteral("Day1"), QStringLiteral("Day1/CardA")}) {
        const QString path = m_watch.filePath(chain + QStringLiteral("/ascmhl/ascmhl_chain.xml"));
        QCOMPARE(mhlschema::schemaProblems(path, QStringLiteral("ASCMHLDirectory.xsd")), QString());
    }
}

void TestMhlHistory::parseOtherToolsList()
{
    // The record is built field by field and compared as a whole. The list's <directoryhash> must
    // not turn up among the files, which hold the one clip.
    MhlHashList expected;
    expected.creationDate = QStringLiteral("2024-06-01T10:00:00+02:00");
    expected.hostName = QStringLiteral("dit-cart.local");
    expected.toolName = QStringLiteral("Offload Tool");
    expected.toolVersion = QStringLiteral("3.2.1");
    expected.process = QStringLiteral("in-place");
    expected.ignorePatterns = QStringList{QStringLiteral(".DS_Store"), QStringLiteral("ascmhl"),
        QStringLiteral("ascmhl/"), QStringLiteral("*.tmp")};
    MhlFileRecord record;
    record.path = QStringLiteral("Clips/A001C002.mxf");
    record.previousPath = QStringLiteral("Clips/A001C002_take1.mxf"); // "./" dropped
    record.size = 1024;
    record.creationDate = QStringLiteral("2024-06-01T08:58:00+02:00");
    record.lastModificationDate = QStringLiteral("2024-06-01T08:59:00+02:00");
    // Hashes keep the order and the spelling of the list: c4 before md5, and the md5 in the
    // capitals the other tool wrote. Lowercasing them in the parser would fail this comparison.
    record.hashes = {
        {QStringLiteral("c4"),
            QStringLiteral(
                "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT"),
            QStringLiteral("original"), QStringLiteral("2024-06-01T10:00:00+02:00")},
        {QStringLiteral("md5"), QStringLiteral("9E107D9D372BB6826BD81D3542A419D6"),
            QStringLiteral("verified"), QStringLiteral("2024-06-01T10:00:00+02:00")},
    };
    expected.files = {record};

    const ParsedMhl parsed = parseMhl(otherToolsList);
    QVERIFY2(parsed.value, qPrintable(parsed.error));
    QCOMPARE(*parsed.value, expected);

    // Elements the format doesn't know and the namespace left out change nothing.
    QByteArray variant = otherToolsList;
    // Just the default namespace is removed; the vendor prefixes keep their own declarations,
    // without which a namespace-aware reader would reject the XML.
    variant.replace(" xmlns=\"urn:ASC:MHL:v2.0\"", "");
    // The unknown element has a <path> child of its own. A parser that took any <path> under
    // <hashes> for a file would add a record "x" and fail the comparison.
    variant.replace("<hashes>", "<hashes><futurehash><path>x</path><sha3>00</sha3></futurehash>");
    variant.replace("</creatorinfo>", "<mood>calm</mood></creatorinfo>");
    const ParsedMhl parsedVariant = parseMhl(variant);
    QVERIFY2(parsedVariant.value, qPrintable(parsedVariant.error));
    QCOMPARE(*parsedVariant.value, expected);
}

void TestMhlHistory::lookup_data()
{
    QTest::addColumn<QString>("clip"); // relative to the temporary folder
    QTest::addColumn<QString>("watch"); // relative to it too; "" is the folder itself
    QTest::addColumn<QString>("mhlFile"); // "": recorded nowhere
    QTest::addColumn<int>("generation");
    QTest::addColumn<QString>("recordPath");
    QTest::addColumn<QString>("formats");

    // clang-format off
    QTest::newRow("nested history wins over the one above")
        << "Day1/CardA/Clips/A001C001.mxf" << "" << cardAFirst << 1 << "Clips/A001C001.mxf" << "c4 md5";
    // The result names generation 1 and the old path, because that is where the hashes are, though
    // generation 2 is newer and has the clip's present name.
    QTest::newRow("renamed: hashes under the previous name")
        << "Day1/CardA/Clips/A001C002.mxf" << "" << cardAFirst << 1 << "Clips/A001C002_take1.mxf" << "xxh64";
    // Both generations record the clip, the first with md5 alone. The two formats expected here
    // show that the second was used.
    QTest::newRow("newest generation that records it")
        << "Day1/CardB/Clips/B001C001.mxf" << "" << day1Second << 2 << "CardB/Clips/B001C001.mxf" << "md5 xxh64";
    QTest::newRow("history above doesn't record it")
        << "Day1/CardB/Clips/B001C002.mxf" << "" << "" << 0 << "" << "";
    QTest::newRow("no history on the way")
        << "Loose/L001C001.mxf" << "" << "" << 0 << "" << "";
    // Day1 has a record for this clip, but the search stops at the watch folder, here Day1/CardB,
    // and so doesn't reach it.
    QTest::newRow("history above the watch folder")
        << "Day1/CardB/Clips/B001C001.mxf" << "Day1/CardB" << "" << 0 << "" << "";
    // The path returned is the one written in the list, not the one on disk, so the expected
    // record has the other Unicode form.
    QTest::newRow("name composed, recorded decomposed")
        << "Day1/CardC/Clips/" + cafeComposed + ".mxf" << "" << cardCFirst << 1
        << "Clips/" + cafeDecomposed + ".mxf" << "xxh64";
    QTest::newRow("name decomposed, recorded composed")
        << "Day1/CardC/Clips/" + noelDecomposed + ".mxf" << "" << cardCFirst << 1
        << "Clips/" + noelComposed + ".mxf" << "xxh64";
    QTest::newRow("recorded in sha256 alone")
        << "Day1/CardC/Clips/S001.mxf" << "" << cardCFirst << 1 << "Clips/S001.mxf" << "sha256";
    // The same clip and list as in the "newest generation" row, with Day1 as the watch folder. The
    // list's path is given relative to that folder, so it now starts at "ascmhl/".
    QTest::newRow("watch folder's own history")
        << "Day1/CardB/Clips/B001C001.mxf" << "Day1" << "ascmhl/0002_Day1_2024-06-01_120000Z.mhl" << 2
        << "CardB/Clips/B001C001.mxf" << "md5 xxh64";
    // clang-format on
}

void TestMhlHistory::lookup()
{
    QFETCH(QString, clip);
    QFETCH(QString, watch);
    QFETCH(QString, mhlFile);
    QFETCH(int, generation);
    QFETCH(QString, recordPath);
    QFETCH(QString, formats);

    const MhlLookup lookup = findInHashLists(m_watch.filePath(clip), m_watch.filePath(watch));
    // A clip without a record isn't an error: the rows that expect nothing found expect an empty
    // error as well.
    QCOMPARE(lookup.error, QString());
    QCOMPARE(lookup.found.has_value(), !mhlFile.isEmpty());
    // Nothing more to compare, and the lines below read through the optional, which has to hold a
    // value.
    if (!lookup.found)
        return;
    QCOMPARE(lookup.found->mhlFile, mhlFile);
    QCOMPARE(lookup.found->generation, generation);
    QCOMPARE(lookup.found->record.path, recordPath);
    QStringList found;
    for (const MhlHash &hash : lookup.found->record.hashes)
        found.append(hash.format);
    // Joined in the order of the record, so the formats column also fixes the order of the hashes.
    QCOMPARE(found.join(QLatin1Char(' ')), formats);
}

void TestMhlHistory::check_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("computed"); // formats computed; "record" for hashFormatsToCheck()
    QTest::addColumn<HashListVerdict>("verdict");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("failure");

    // The message for a changed clip quotes both hashes, recorded and read, so the table works
    // them out from the same bytes initTestCase() used.
    const QString a2 = hashOf(clipBytes(QStringLiteral("A001C002")), HashFormat::Xxh64);
    const QString a2Changed
        = hashOf(withOneByteChanged(clipBytes(QStringLiteral("A001C002"))), HashFormat::Xxh64);

    // clang-format off
    QTest::newRow("matches xxh64 and md5")
        << "Day1/CardB/Clips/B001C001.mxf" << "xxh64 md5" << HashListVerdict::Matched
        << "matched xxh64 in " + day1Second << "";
    // The record has c4 and md5, and hashFormatsToCheck() is expected to pick md5. The next row
    // asks for c4 by name, to show that it can be compared too.
    QTest::newRow("record of c4 and md5: md5 is computed")
        << "Day1/CardA/Clips/A001C001.mxf" << "record" << HashListVerdict::Matched
        << "matched md5 in " + cardAFirst << "";
    QTest::newRow("c4 alone")
        << "Day1/CardA/Clips/A001C001.mxf" << "c4" << HashListVerdict::Matched
        << "matched c4 in " + cardAFirst << "";
    QTest::newRow("one byte changed")
        << "Day1/CardA/Clips/A001C002.mxf" << "record" << HashListVerdict::Differs << "differs"
        << "the clip differs from its hash list (" + cardAFirst + "): xxh64 " + a2 + " recorded, " + a2Changed + " read";
    QTest::newRow("the copy tool's own check failed")
        << "Day1/CardB/Clips/B001C003.mxf" << "record" << HashListVerdict::Differs << "differs"
        << "the clip differs from its hash list (" + day1Second + "): its xxh64 check failed there";
    QTest::newRow("name in the other Unicode form")
        << "Day1/CardC/Clips/" + noelDecomposed + ".mxf" << "xxh64" << HashListVerdict::Matched
        << "matched xxh64 in " + cardCFirst << "";
    QTest::newRow("sha256 alone: sha256 is computed")
        << "Day1/CardC/Clips/S001.mxf" << "record" << HashListVerdict::Matched
        << "matched sha256 in " + cardCFirst << "";
    // The clip's xxh64 equals the one in the list, so this failure must come from comparing the
    // list's C4 id with its chain entry. A check that looked at the clip's hash first and stopped
    // there would say Matched.
    QTest::newRow("generation changed after its chain entry")
        << "Day1/CardD/Clips/D001.mxf" << "xxh64" << HashListVerdict::Differs << "differs"
        << "the hash list " + cardDFirst + " was changed after it was written (its chain entry doesn't match)";
    QTest::newRow("in no hash list")
        << "Loose/L001C001.mxf" << "xxh64" << HashListVerdict::NotRecorded << "not in a hash list" << "";
    // The clip is recorded in c4 and md5 but read in xxh64, so there is nothing to compare. That
    // is Unchecked, with the recorded formats in the summary, and not a failure: the last column
    // is empty.
    QTest::newRow("recorded in no format computed")
        << "Day1/CardA/Clips/A001C001.mxf" << "xxh64" << HashListVerdict::Unchecked
        << "recorded in " + cardAFirst + " in no format read (c4, md5)" << "";
    // clang-format on
}

void TestMhlHistory::check()
{
    QFETCH(QString, clip);
    QFETCH(QString, computed);
    QFETCH(HashListVerdict, verdict);
    QFETCH(QString, summary);
    QFETCH(QString, failure);

    const QString path = m_watch.filePath(clip);
    const MhlLookup lookup = findInHashLists(path, m_watch.path());
    std::vector<HashFormat> formats;
    if (computed == QLatin1String("record")) {
        // Leaves the test before the optional is read, should a "record" row name a clip without a
        // record.
        QVERIFY(lookup.found);
        formats = hashFormatsToCheck(lookup.found->record);
    } else {
        // The names must be ones hashFormatFromName() knows, separated by single spaces: the
        // result is dereferenced without a check.
        for (const QString &name : computed.split(QLatin1Char(' ')))
            formats.push_back(*hashFormatFromName(name));
    }
    const FileHashResult hashes = hashFile(path, formats);
    QVERIFY2(hashes.ok(), qPrintable(hashes.error));

    const HashListCheck result = checkAgainstHashList(lookup, hashes.hashes);
    QCOMPARE(result.verdict, verdict);
    QCOMPARE(result.summary, summary);
    QCOMPARE(result.failure, failure);
    // Ties failed() to the message: a result counts as failed exactly when it has a failure text
    // to show.
    QCOMPARE(result.failed(), !failure.isEmpty());
}

void TestMhlHistory::hostile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("chain"); // a chain file rather than a generation
    QTest::addColumn<QString>("error"); // the end of the reason; "" when it reads

    const QByteArray head = "<?xml version=\"1.0\"?>\n";
    const QByteArray open = "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">";
    const QByteArray close = "</hashlist>";
    // The path goes into an otherwise well-formed list, so a refusal can be put down to the path.
    // The previous path is left out when empty.
    const auto withPath = [&](const QByteArray &path, const QByteArray &previous = {}) -> QByteArray {
        return head + open + "<hashes><hash><path>" + path + "</path><xxh64>0011223344556677</xxh64>"
            + (previous.isEmpty() ? QByteArray() : "<previousPath>" + previous + "</previousPath>")
            + "</hash></hashes>" + close;
    };
    // Takes the total depth, which must be at least 2. With the limit of 64 named in the message,
    // nested(64) writes 62 <x> elements inside hashlist and metadata and still reads; nested(65)
    // writes 63 and is refused.
    const auto nested = [&](int levels) -> QByteArray {
        // hashlist and metadata are two levels; the rest are <x>.
        return head + open + "<metadata>" + QByteArray("<x>").repeated(levels - 2)
            + QByteArray("</x>").repeated(levels - 2) + "</metadata>" + close;
    };
    // Entity a is 20 characters, and each of b to j is ten times the one before it. Expanding &j;
    // would give 20 times 10 to the 9th, or 20 billion characters, from a few hundred bytes. The
    // reason expected is the document type itself, so the reader must give up before it expands
    // anything.
    QByteArray laughs = head + "<!DOCTYPE hashlist [\n<!ENTITY a \"laughlaughlaughlaugh\">\n";
    for (char name = 'b'; name <= 'j'; ++name) {
        laughs += QByteArray("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += QByteArray("&") + char(name - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n" + open + "<creatorinfo><hostname>&j;</hostname></creatorinfo>" + close;
    // Would pull a local file into the host name if the entity were resolved. It is refused for
    // the same reason as the one above, before the file matters.
    const QByteArray external = head + "<!DOCTYPE hashlist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
        + open + "<creatorinfo><hostname>&x;</hostname></creatorinfo>" + close;
    const QByteArray chainHead
        = head + "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\">";

    // clang-format off
    QTest::newRow("entities declared (billion laughs)") << laughs   << false << "it declares a document type";
    QTest::newRow("external entity")                    << external << false << "it declares a document type";
    QTest::newRow("nested at the limit")                << nested(maxMhlDepth)     << false << "";
    QTest::newRow("nested one past the limit")          << nested(maxMhlDepth + 1) << false << "elements nest deeper than 64 levels";
    QTest::newRow("nested 100,000 deep")                << nested(100000)          << false << "elements nest deeper than 64 levels";
    QTest::newRow("path with ..")         << withPath("Clips/../../etc/passwd") << false << "it names a path outside its folder: \"Clips/../../etc/passwd\"";
    QTest::newRow("absolute path")        << withPath("/etc/passwd")            << false << "it names a path outside its folder: \"/etc/passwd\"";
    QTest::newRow("Windows drive")        << withPath("C:\\Windows\\x.dll")     << false << "it names a path outside its folder: \"C:\\Windows\\x.dll\"";
    QTest::newRow("backslash ..")         << withPath("Clips\\..\\..\\x")       << false << "it names a path outside its folder: \"Clips\\..\\..\\x\"";
    QTest::newRow("previous path with ..") << withPath("Clips/A.mxf", "../A.mxf") << false << "it names a path outside its folder: \"../A.mxf\"";
    // Folder hashes add no file record, but their paths have to pass the same test as those of
    // files.
    QTest::newRow("folder hash with ..")  << head + open + "<hashes><directoryhash><path>..</path></directoryhash></hashes>" + close
                                          << false << "it names a path outside its folder: \"..\"";
    // The counterpart of the rows above: ".." is refused as a whole part of a path, not as two
    // dots within a name.
    QTest::newRow("dots inside a name")   << withPath("Clips/A..B.mxf")         << false << "";
    // This text and "Extra content at end of document." below are the messages of Qt's XML reader,
    // so the rows depend on its wording.
    QTest::newRow("not XML")              << QByteArray("\x89PNG\r\n\x1a\n")     << false << "Encountered incorrectly encoded content.";
    QTest::newRow("another root")         << head + "<html/>"                   << false << "its root is no <hashlist>";
    // A complete list followed by another opening tag. The parser has to read on to the end of the
    // document; stopping at the root's closing tag would accept it.
    QTest::newRow("broken after the root") << withPath("a.mxf") + "<hashlist>"  << false << "Extra content at end of document.";
    QTest::newRow("chain names a folder") << chainHead + "<path>../0001_x.mhl</path><c4>c4x</c4></hashlist></ascmhldirectory>"
                                          << true << "it names a file outside its folder: \"../0001_x.mhl\"";
    // Keeps the prolog with its entity declarations, up to the first "<hashlist", and puts an
    // empty chain root after it. The DOCTYPE line isn't cut, since there "hashlist" has no "<" in
    // front.
    QTest::newRow("chain with entities")  << laughs.left(laughs.indexOf("<hashlist")) + "<ascmhldirectory/>"
                                          << true << "it declares a document type";
    // clang-format on
}

void TestMhlHistory::hostile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, chain);
    QFETCH(QString, error);

    const QString reason = chain ? parseMhlChain(bytes).error : parseMhl(bytes).error;
    if (error.isEmpty())
        QCOMPARE(reason, QString());
    else
        QVERIFY2(reason.endsWith(error), qPrintable(reason));
}

void TestMhlHistory::hugeListRefused()
{
    // A sparse file: past the limit without the disk space.
    const QString path = m_watch.filePath(QStringLiteral("Huge/ascmhl/0001_Huge_2024-06-01_090000Z.mhl"));
    writeFile(path, QByteArray());
    QFile file(path);
    // One byte past the limit is the smallest size that must be refused. The content would be no
    // XML either, so the message about the size shows that the size is looked at before the
    // parsing.
    QVERIFY(file.resize(maxMhlFileBytes + 1));

    QCOMPARE(readMhlFile(path).error, path + QStringLiteral(" is larger than 64 MiB"));
}

void TestMhlHistory::unreadableGenerationStopsTheLookup()
{
    // A newer generation that can't be read might record the clip anew: the
    // clip can't be checked, and fails with the reason.
    const QString bad = m_watch.filePath(QStringLiteral("Day2/ascmhl/0002_Day2_2024-06-02_120000Z.mhl"));
    // This older generation is readable and records the clip. The lookup must not fall back on it,
    // or a broken newer list would go unnoticed.
    writeFile(m_watch.filePath(QStringLiteral("Day2/ascmhl/0001_Day2_2024-06-02_090000Z.mhl")),
        R"(<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0"><hashes><hash><path>C001.mxf</path>)"
        R"(<xxh64>0011223344556677</xxh64></hash></hashes></hashlist>)");
    // The list also breaks off in the middle of its elements. The reason expected is the path, so
    // paths are checked as they are read, before the missing end is reached.
    writeFile(
        bad, R"(<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0"><hashes><hash><path>../C001.mxf</path>)");
    const QString clip = m_watch.filePath(QStringLiteral("Day2/C001.mxf"));
    writeFile(clip, clipBytes(QStringLiteral("C001")));

    const MhlLookup lookup = findInHashLists(clip, m_watch.path());
    QVERIFY(!lookup.found);
    const QString reason = bad
        + QStringLiteral(
            " is not an ASC MHL hash list: line 1: it names a path outside its folder: \"../C001.mxf\"");
    QCOMPARE(lookup.error, reason);

    // The clip itself can be read and hashed; the verdict comes from the lookup's error, which the
    // failure text repeats after its own opening words.
    const HashListCheck result = checkAgainstHashList(lookup, hashFile(clip).hashes);
    QCOMPARE(result.verdict, HashListVerdict::Unreadable);
    QCOMPARE(result.failure, QStringLiteral("cannot check the clip against its hash list: ") + reason);
}

void TestMhlHistory::generationNumber_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("number"); // 0: not a generation

    // clang-format off
    QTest::newRow("the usual name")      << "0012_Card_2024-06-01_101500Z.mhl" << 12;
    QTest::newRow("number alone")        << "0003.mhl"                         << 3;
    // Four digits are the least, not the exact number: five are accepted, three in the next row
    // are not.
    QTest::newRow("past 9999")           << "10000_Card_2030-01-01_000000Z.mhl" << 10000;
    QTest::newRow("three digits")        << "012_Card.mhl"                     << 0;
    // Leading zeros don't help: the value would be 1, but the run of ten digits is too long.
    // Numbers of that length can also exceed what a 32-bit int holds.
    QTest::newRow("ten digits")          << "0000000001_Card.mhl"              << 0;
    QTest::newRow("another extension")   << "0001_Card.xml"                    << 0;
    QTest::newRow("the chain")           << "ascmhl_chain.xml"                 << 0;
    QTest::newRow("macOS companion file") << "._0001_Card.mhl"                 << 0;
    // clang-format on
}

void TestMhlHistory::generationNumber()
{
    QFETCH(QString, fileName);
    QFETCH(int, number);
    // 0 stands for "no generation" in the table, so a row can't expect 0 as a real number. The
    // type is written out because an int and std::nullopt have no common type for ?: to settle on.
    QCOMPARE(mhlGenerationNumber(fileName), number ? std::optional<int>(number) : std::nullopt);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMhlHistory)
#include "tst_mhlhistory.moc"
