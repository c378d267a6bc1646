// The ingest record through the window offscreen, with the real FFmpeg and
// FFprobe: clips checked against the offload's ASC MHL hash list before they
// count as done (a matching clip, one changed by a byte after the list was
// made, one in no list, lists in md5 only, a clip fed through the pipe), the
// output folder's own history after several clips and after a clip rendered
// again (validated with xmllint against the format's schemas), the CSV and ALE
// read back, and a record that can't be written. Hash lists that come after
// the render (matching in xxh64, md5 or sha256, or differing: the output kept
// aside and the rename recorded); outputs recorded in the nearest history
// below the output folder, a name with a TAB in it.
#include <QLabel>
#include <QStatusTipEvent>
#include <QtTest>

#include "mhlschema.h"
#include "record/filehash.h"
#include "record/ingestrecord.h"
#include "record/mhlhistory.h"
#include "record/mhlwrite.h"
#include "recordreaders.h"
#include "watchharness.h"

using namespace watchtest;

namespace {

// A copy tool's hash list for the files `paths` (relative to `folder`), one
// generation, in `format` ("xxh64", "md5", "sha256"), the way ASC MHL tools
// write it; with `chain`, the history's chain listing it by its C4 id.
bool writeOffloadList(
    const QString &folder, const QStringList &paths, const QString &format, bool chain = false)
{
    QString hashes;
    for (const QString &path : paths) {
        const QString file = folder + QLatin1Char('/') + path;
        const FileHashResult hashed = hashFile(file, {*hashFormatFromName(format)});
        if (!hashed.ok())
            return false;
        hashes += QStringLiteral(
            "    <hash>\n      <path size=\"%1\" "
            "lastmodificationdate=\"2024-06-01T09:00:00+02:00\">%2</path>\n"
            "      <%3 action=\"original\" hashdate=\"2024-06-01T09:00:00+02:00\">%4</%3>\n    </hash>\n")
                      .arg(QFileInfo(file).size())
                      .arg(path, format, hashed.hashes.front().text);
    }
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
        "  <creatorinfo>\n    <creationdate>2024-06-01T09:00:00+02:00</creationdate>\n"
        "    <hostname>offload-station</hostname>\n    <tool version=\"1.0\">a copy tool</tool>\n"
        "  </creatorinfo>\n"
        "  <processinfo>\n    <process>transfer</process>\n    <roothash>\n"
        "      <content><xxh64>0000000000000000</xxh64></content>\n"
        "      <structure><xxh64>0000000000000000</xxh64></structure>\n    </roothash>\n"
        "  </processinfo>\n"
        "  <hashes>\n%1  </hashes>\n</hashlist>\n")
                             .arg(hashes);
    const QString name = QStringLiteral("0001_%1_2024-06-01_070000Z.mhl").arg(QFileInfo(folder).fileName());
    if (!QDir().mkpath(folder + QStringLiteral("/ascmhl"))
        || !writeAll(folder + QStringLiteral("/ascmhl/") + name, text.toUtf8()))
        return false;
    if (!chain)
        return true;
    StreamingHasher c4({HashFormat::C4});
    c4.addData(text.toUtf8());
    return writeAll(folder + QStringLiteral("/ascmhl/ascmhl_chain.xml"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
                       "  <hashlist sequencenr=\"1\">\n    <path>%1</path>\n    <c4>%2</c4>\n  </hashlist>\n"
                       "</ascmhldirectory>\n")
            .arg(name, c4.result().front().text)
            .toUtf8());
}

// The CSV record's rows as Python reads them, each as column to value.
QList<QMap<QString, QString>> csvRows(const QString &out)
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

QMap<QString, QString> rowOf(const QList<QMap<QString, QString>> &rows, const QString &clip)
{
    for (const auto &row : rows)
        if (row.value(QStringLiteral("Clip")) == clip)
            return row;
    return {};
}

} // namespace

class TestWatchRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void checkedAgainstTheOffloadList_data();
    void checkedAgainstTheOffloadList();
    void hashListAfterTheRender_data();
    void hashListAfterTheRender();
    void outputsInTheirNearestHistory();
    void outputHistoryAndRecord();
    void recordThatCantBeWritten();
    void recordFailureStaysInViewUntilWritten();

private:
    QTemporaryDir m_home;
    std::unique_ptr<AppContext> m_context;
    QString m_clip; // 2 s, 50 frames, 10:00:00:00, two mono channels
};

void TestWatchRecord::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(resourceFolder);
    m_clip = m_home.path() + QStringLiteral("/clip.mxf");
    QVERIFY(makeClip(m_clip, 2));
}

void TestWatchRecord::checkedAgainstTheOffloadList_data()
{
    QTest::addColumn<QString>("format"); // the list's
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("changed"); // a byte changed after the list was made
    QTest::addColumn<bool>("growing"); // copied in while watching: read through the pipe
    QTest::addColumn<bool>(
        "edited"); // the list then made anew for the changed byte, its chain left as it was
    QTest::addColumn<QString>("hashList"); // the record's column; "failed" for the failure

    // clang-format off
    QTest::newRow("matches its list")               << "xxh64"  << true  << false << false << false << "matched xxh64 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("matches, fed through the pipe")  << "xxh64"  << true  << false << true  << false << "matched xxh64 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("matches an md5 list")            << "md5"    << true  << false << false << false << "matched md5 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("matches a sha256 list")          << "sha256" << true  << false << false << false << "matched sha256 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("a byte changed")                 << "xxh64"  << true  << true  << false << false << "failed";
    QTest::newRow("a byte changed, md5")            << "md5"    << true  << true  << false << false << "failed";
    QTest::newRow("a byte changed, its list edited to match") << "xxh64" << true << true << false << true << "failed";
    QTest::newRow("in no list")                     << "xxh64"  << false << false << false << false << "not in a hash list";
    // clang-format on
}

void TestWatchRecord::checkedAgainstTheOffloadList()
{
    QFETCH(QString, format);
    QFETCH(bool, listed);
    QFETCH(bool, changed);
    QFETCH(bool, growing);
    QFETCH(bool, edited);
    QFETCH(QString, hashList);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.window->prefs.set("sourceSub", true);
    // The offload: the day's folder holds the list, the card its clips.
    const QString day = fixture.watch + QStringLiteral("/Day1");
    const QString staging = fixture.root.path() + QStringLiteral("/staging/Day1");
    QVERIFY(QDir().mkpath(staging + QStringLiteral("/CardA")));
    QVERIFY(QFile::copy(m_clip, staging + QStringLiteral("/CardA/A001.mxf")));
    if (listed)
        QVERIFY(writeOffloadList(staging, {QStringLiteral("CardA/A001.mxf")}, format, true));
    QByteArray content = readAll(staging + QStringLiteral("/CardA/A001.mxf"));
    if (changed) {
        // One byte of picture, well inside the essence.
        content[content.size() / 2] = char(content.at(content.size() / 2) ^ 0x01);
        QVERIFY(writeAll(staging + QStringLiteral("/CardA/A001.mxf"), content));
    }
    if (edited)
        QVERIFY(writeOffloadList(staging, {QStringLiteral("CardA/A001.mxf")}, format));
    QVERIFY(QDir().mkpath(day + QStringLiteral("/CardA")));
    QVERIFY(QDir().mkpath(day + QStringLiteral("/ascmhl")));
    for (const QString &name : QDir(staging + QStringLiteral("/ascmhl")).entryList(QDir::Files))
        QVERIFY(QFile::copy(
            staging + QStringLiteral("/ascmhl/") + name, day + QStringLiteral("/ascmhl/") + name));

    RenderTrail trail(fixture, QStringLiteral("A001"));
    fixture.press();
    SlowCopy copy(staging + QStringLiteral("/CardA/A001.mxf"), day + QStringLiteral("/CardA/A001.mxf"),
        QFileInfo(staging + QStringLiteral("/CardA/A001.mxf")).size() / 80 + 1);
    if (growing)
        QVERIFY(copy.start());
    else
        QVERIFY(QFile::copy(
            staging + QStringLiteral("/CardA/A001.mxf"), day + QStringLiteral("/CardA/A001.mxf")));
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A001") == QLatin1String("done") || fixture.status("A001") == QLatin1String("failed"),
        renderTimeoutMs);
    QTRY_VERIFY(fixture.window->engine->renders.empty());
    QCOMPARE(trail.inputs, QList<InputForm>{growing ? InputForm::Pipe : InputForm::Path});
    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("A001"));
    const QString expectedHash = hashFile(day + QStringLiteral("/CardA/A001.mxf")).hashes.front().text;

    // The record is written after the clip, on a thread of its own.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(fixture.out + QStringLiteral("/reelwright-ingest.csv")), 30000);
    const auto rows = csvRows(fixture.out);
    QCOMPARE(rows.size(), 1);
    const auto row = rowOf(rows, QStringLiteral("A001"));
    if (hashList == QLatin1String("failed")) {
        QCOMPARE(clip->status, QStringLiteral("failed"));
        const QString recorded = format == QLatin1String("md5")
            ? QString::fromLatin1(QCryptographicHash::hash(readAll(m_clip), QCryptographicHash::Md5).toHex())
            : hashFile(m_clip).hashes.front().text;
        const QString read = format == QLatin1String("md5")
            ? QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())
            : expectedHash;
        QCOMPARE(clip->failure,
            edited ? QStringLiteral(
                "the hash list Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl was changed after "
                "it was written (its chain entry doesn't match)")
                   : QStringLiteral(
                       "the clip differs from its hash list (Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl): "
                       "%1 %2 recorded, %3 read")
                         .arg(format, recorded, read));
        // Nothing under the output's name, no temporary.
        QCOMPARE(filesBelow(fixture.out), QStringList({"reelwright-ingest.csv"}));
        QCOMPARE(row.value("Status"), QStringLiteral("failed"));
        QCOMPARE(row.value("Reason"), clip->failure);
        // The status line and the Status cell's tool tip say why.
        QCOMPARE(fixture.statusLine(), QStringLiteral("Render of A001 failed: ") + clip->failure);
        QCOMPARE(fixture.window->ui->tableWidget->item(0, 4)->toolTip(), clip->failure);
        return;
    }
    QVERIFY2(clip->status == QLatin1String("done"), qPrintable(clip->failure));
    QCOMPARE(row.value("Status"), QStringLiteral("done"));
    QCOMPARE(row.value("Hash List"), hashList);
    QCOMPARE(row.value("Source xxh64"), expectedHash);
    QCOMPARE(row.value("Source Path"), QStringLiteral("Day1/CardA/A001.mxf"));
    QCOMPARE(row.value("Output Path"), QStringLiteral("A001.mov"));
    QCOMPARE(
        row.value("Output xxh64"), hashFile(fixture.out + QStringLiteral("/A001.mov")).hashes.front().text);
    QCOMPARE(outputFacts(fixture.out + QStringLiteral("/A001.mov")).frames, 50);
}

void TestWatchRecord::hashListAfterTheRender_data()
{
    QTest::addColumn<QString>("format"); // the list's
    QTest::addColumn<bool>("changed"); // the copy differs by a byte from what the list recorded
    QTest::addColumn<QString>(
        "hashList"); // the record's column once the list has come; "failed" for the failure

    // clang-format off
    QTest::newRow("a matching list")         << "xxh64"  << false << "matched xxh64 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("a matching md5 list")     << "md5"    << false << "matched md5 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("a matching sha256 list")  << "sha256" << false << "matched sha256 in Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl";
    QTest::newRow("a list the copy differs from") << "xxh64" << true << "failed";
    // clang-format on
}

// An offload tool writes its list after the copy: the clip is rendered and
// recorded "not in a hash list" first, then checked once the list comes,
// with the hash its render read.
void TestWatchRecord::hashListAfterTheRender()
{
    QFETCH(QString, format);
    QFETCH(bool, changed);
    QFETCH(QString, hashList);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.window->prefs.set("sourceSub", true);
    const QString day = fixture.watch + QStringLiteral("/Day1");
    QVERIFY(QDir().mkpath(day + QStringLiteral("/CardA")));
    QVERIFY(QFile::copy(m_clip, day + QStringLiteral("/CardA/A001.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(csvRows(fixture.out), QStringLiteral("A001")).value("Hash List"),
        QStringLiteral("not in a hash list"), 30000);

    // The list, made where the card was copied from, comes into the watch
    // folder whole, as a copy tool's does.
    const QString staging = fixture.root.path() + QStringLiteral("/staging/Day1");
    QVERIFY(QDir().mkpath(staging + QStringLiteral("/CardA")));
    QByteArray listed = readAll(m_clip);
    if (changed)
        listed[listed.size() / 2] = char(listed.at(listed.size() / 2) ^ 0x01);
    QVERIFY(writeAll(staging + QStringLiteral("/CardA/A001.mxf"), listed));
    QVERIFY(writeOffloadList(staging, {QStringLiteral("CardA/A001.mxf")}, format));
    QVERIFY(QDir().mkpath(day + QStringLiteral("/ascmhl")));
    for (const QString &name : QDir(staging + QStringLiteral("/ascmhl")).entryList(QDir::Files))
        QVERIFY(QFile::copy(
            staging + QStringLiteral("/ascmhl/") + name, day + QStringLiteral("/ascmhl/") + name));

    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("A001"));
    if (hashList != QLatin1String("failed")) {
        QTRY_COMPARE_WITH_TIMEOUT(
            rowOf(csvRows(fixture.out), QStringLiteral("A001")).value("Hash List"), hashList, 30000);
        QCOMPARE(clip->status, QStringLiteral("done"));
        QCOMPARE(outputsBelow(fixture.out), QStringList{"A001.mov"});
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(clip->status, QStringLiteral("failed"), 30000);
    const QString recorded = hashFile(staging + QStringLiteral("/CardA/A001.mxf")).hashes.front().text;
    const QString read = hashFile(m_clip).hashes.front().text;
    QCOMPARE(clip->failure,
        QStringLiteral("the clip differs from its hash list (Day1/ascmhl/0001_Day1_2024-06-01_070000Z.mhl): "
                       "xxh64 %1 recorded, %2 read; its output is kept as A001.hash-mismatch.mov")
            .arg(recorded, read));
    QCOMPARE(fixture.window->ui->tableWidget->item(0, 4)->toolTip(), clip->failure);
    // Kept, out of the way: no output under the clip's name.
    QCOMPARE(outputsBelow(fixture.out), QStringList{"A001.hash-mismatch.mov"});
    QTRY_COMPARE_WITH_TIMEOUT(
        rowOf(csvRows(fixture.out), QStringLiteral("A001")).value("Status"), QStringLiteral("failed"), 30000);
    const auto row = rowOf(csvRows(fixture.out), QStringLiteral("A001"));
    QCOMPARE(row.value("Reason"), clip->failure);
    QCOMPARE(row.value("Hash List"), QStringLiteral("differs"));
    QCOMPARE(row.value("Output Path"), QStringLiteral("A001.hash-mismatch.mov"));

    // The output's history records the rename, so that the folder still verifies.
    QTRY_COMPARE_WITH_TIMEOUT(int(listMhlGenerations(fixture.out).size()), 2, 30000);
    const QString kept = fixture.out + QStringLiteral("/A001.hash-mismatch.mov");
    const MhlLookup found = findInHashLists(kept, fixture.out);
    QVERIFY2(found.found, qPrintable(found.error));
    QCOMPARE(found.found->generation, 2);
    QCOMPARE(found.found->record.previousPath, QStringLiteral("A001.mov"));
    QCOMPARE(checkAgainstHashList(found, hashFile(kept).hashes).verdict, HashListVerdict::Matched);
    if (const QString missing = mhlschema::missingSchemas(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString problems = mhlschema::schemaProblems(
        fixture.out + QStringLiteral("/ascmhl/") + listMhlGenerations(fixture.out).back().fileName,
        QStringLiteral("ASCMHL.xsd"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// Each output goes into the nearest history above it: a card's folder with a
// history of its own below the output folder holds its outputs' records. A
// name with a TAB in it is recorded as it is.
void TestWatchRecord::outputsInTheirNearestHistory()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.window->prefs.set("sourceSub", true);
    fixture.window->prefs.set("retainSub", true);
    const QString tabbed = QStringLiteral("A\t001");
    QVERIFY(QFile::copy(m_clip, fixture.watch + QLatin1Char('/') + tabbed + QStringLiteral(".mxf")));
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/CardB")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/CardB/B001.mxf")));
    // The card's history, begun below the output folder before the renders.
    const QString card = fixture.out + QStringLiteral("/CardB");
    QVERIFY(QDir().mkpath(card));
    QVERIFY(writeAll(card + QStringLiteral("/notes.txt"), "camera report"));
    const MhlOutputDescription notes = describeOutput(card, card + QStringLiteral("/notes.txt"),
        hashFile(card + QStringLiteral("/notes.txt")).hashes.front().text, QDateTime::currentDateTime());
    QVERIFY(notes.record);
    QVERIFY(
        appendMhlGeneration(card, {*notes.record}, programMhlCreator(), QDateTime::currentDateTime()).ok());

    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status(tabbed) == QLatin1String("done") && fixture.status("B001") == QLatin1String("done"),
        renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        listMhlGenerations(fixture.out).size() == 1 && listMhlGenerations(card).size() == 2, 30000);

    const auto recordedIn = [](const QString &root) {
        QStringList paths;
        for (const MhlGenerationFile &generation : listMhlGenerations(root)) {
            const ParsedMhl list = readMhlFile(root + QStringLiteral("/ascmhl/") + generation.fileName);
            for (const MhlFileRecord &record : list.value.value_or(MhlHashList{}).files)
                paths.append(record.path);
        }
        return paths;
    };
    QCOMPARE(recordedIn(fixture.out), QStringList{tabbed + QStringLiteral(".mov")});
    QCOMPARE(recordedIn(card), (QStringList{"notes.txt", "B001.mov"}));
    for (const QString &output : QStringList{fixture.out + QLatin1Char('/') + tabbed + QStringLiteral(".mov"),
             card + QStringLiteral("/B001.mov")}) {
        const MhlLookup found = findInHashLists(output, fixture.out);
        QVERIFY2(found.found, qPrintable(output + found.error));
        QCOMPARE(checkAgainstHashList(found, hashFile(output).hashes).verdict, HashListVerdict::Matched);
    }
    if (const QString missing = mhlschema::missingSchemas(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    for (const QString &root : {fixture.out, card}) {
        for (const MhlGenerationFile &generation : listMhlGenerations(root)) {
            const QString problems = mhlschema::schemaProblems(
                root + QStringLiteral("/ascmhl/") + generation.fileName, QStringLiteral("ASCMHL.xsd"));
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
    }
}

// Three clips and one of them rendered again: the output folder's history
// records every output, each generation and the chain valid under the
// format's schemas, the record files ignored; the CSV and the ALE read back.
void TestWatchRecord::outputHistoryAndRecord()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.window->prefs.setTexts("patchlist", {"video 1", "video 2"});
    for (const QString &name : {QStringLiteral("A001"), QStringLiteral("A002"), QStringLiteral("A003")})
        QVERIFY(QFile::copy(m_clip, fixture.watch + QLatin1Char('/') + name + QStringLiteral(".mxf")));
    fixture.press();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.status("A001") == QLatin1String("done")
            && fixture.status("A002") == QLatin1String("done")
            && fixture.status("A003") == QLatin1String("done"),
        renderTimeoutMs);
    const auto generations = [&] { return listMhlGenerations(fixture.out); };
    QTRY_COMPARE_WITH_TIMEOUT(int(generations().size()), 3, 30000);

    // The user deletes one output; once a look has seen it gone, a new pick
    // renders it again.
    QVERIFY(QFile::remove(fixture.out + QStringLiteral("/A002.mov")));
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.window->engine->donelist.contains(QStringLiteral("A002")), 30000);
    fixture.window->pick_watchfolder(QStringList{fixture.watch + QStringLiteral("/A002.mxf")});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A002"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(generations().size()), 4, 30000);
    QTRY_VERIFY(fixture.window->engine->renders.empty());

    // Every output is recorded, its newest record right; the rest ignored.
    QStringList recorded;
    for (const MhlGenerationFile &generation : generations()) {
        const ParsedMhl list = readMhlFile(fixture.out + QStringLiteral("/ascmhl/") + generation.fileName);
        QVERIFY2(list.value, qPrintable(list.error));
        QCOMPARE(list.value->toolName, QStringLiteral("Reelwright"));
        QCOMPARE(list.value->process, QStringLiteral("in-place"));
        QVERIFY(list.value->ignorePatterns.contains(QStringLiteral("reelwright-ingest.csv")));
        QCOMPARE(int(list.value->files.size()), 1);
        recorded.append(list.value->files.front().path);
    }
    QCOMPARE(recorded, (QStringList{"A001.mov", "A002.mov", "A003.mov", "A002.mov"}));
    for (const QString &output :
        {QStringLiteral("A001.mov"), QStringLiteral("A002.mov"), QStringLiteral("A003.mov")}) {
        const MhlLookup found = findInHashLists(fixture.out + QLatin1Char('/') + output, fixture.out);
        QVERIFY2(found.found, qPrintable(found.error));
        const HashListCheck check
            = checkAgainstHashList(found, hashFile(fixture.out + QLatin1Char('/') + output).hashes);
        QCOMPARE(check.verdict, HashListVerdict::Matched);
    }
    QStringList unrecorded;
    for (const QString &file : filesBelow(fixture.out))
        if (!file.startsWith(QLatin1String("ascmhl/")) && !recorded.contains(file))
            unrecorded.append(file);
    QCOMPARE(unrecorded, (QStringList{"reelwright-ingest.csv", "reelwright-ingest_25.ale"}));

    if (const QString missing = mhlschema::missingSchemas(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    for (const MhlGenerationFile &generation : generations()) {
        const QString problems = mhlschema::schemaProblems(
            fixture.out + QStringLiteral("/ascmhl/") + generation.fileName, QStringLiteral("ASCMHL.xsd"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
    const QString chainProblems = mhlschema::schemaProblems(
        fixture.out + QStringLiteral("/ascmhl/ascmhl_chain.xml"), QStringLiteral("ASCMHLDirectory.xsd"));
    QVERIFY2(chainProblems.isEmpty(), qPrintable(chainProblems));

    // The record: one row a clip, A002's from its second render.
    const auto rows = csvRows(fixture.out);
    QCOMPARE(rows.size(), 3);
    for (const auto &row : rows) {
        QCOMPARE(row.value("Status"), QStringLiteral("done"));
        QCOMPARE(row.value("Start TC"), QStringLiteral("10:00:00:00"));
        QCOMPARE(row.value("End TC"), QStringLiteral("10:00:02:00"));
        QCOMPARE(row.value("Duration"), QStringLiteral("00:00:02:00"));
        QCOMPARE(row.value("Frames"), QStringLiteral("50"));
        QCOMPARE(row.value("Resolution"), QStringLiteral("320x180"));
        QCOMPARE(row.value("Source Audio Channels"), QStringLiteral("2"));
        QCOMPARE(row.value("Preset"), QStringLiteral("Prores Proxy"));
        QCOMPARE(row.value("Hash List"), QStringLiteral("not in a hash list"));
    }
    QFile aleFile(fixture.out + QStringLiteral("/reelwright-ingest_25.ale"));
    QVERIFY(aleFile.open(QIODevice::ReadOnly));
    const AleDocument ale = readAle(aleFile.readAll());
    QCOMPARE(ale.error, QString());
    QCOMPARE(ale.heading.value("FPS"), QStringLiteral("25"));
    QCOMPARE(ale.heading.value("AUDIO_FORMAT"), QStringLiteral("48khz"));
    QCOMPARE(ale.rows.size(), 3);
    for (const auto &row : ale.rows) {
        QCOMPARE(row.value("Tracks"), QStringLiteral("VA1A2"));
        QCOMPARE(row.value("Start"), QStringLiteral("10:00:00:00"));
        QCOMPARE(row.value("Tape"), row.value("Name"));
    }

    // A window started again carries the record on.
    WatchFixture again;
    QVERIFY(again.setUp(*m_context, QStringLiteral("Prores Proxy")));
    again.window->prefs.setText("lastoutputloc", fixture.out);
    QVERIFY(QFile::copy(m_clip, again.watch + QStringLiteral("/B001.mxf")));
    again.press();
    QTRY_COMPARE_WITH_TIMEOUT(again.status("B001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(csvRows(fixture.out).size()), 4, 30000);
}

// A record that can't be written (a folder stands where its file goes) is
// told in the status line; the clip stays done.
void TestWatchRecord::recordThatCantBeWritten()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    QVERIFY(QDir().mkpath(fixture.out + QStringLiteral("/reelwright-ingest.csv")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A001.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.statusLine().startsWith(QLatin1String("The ingest record couldn't be written: ")), 30000);
    QVERIFY2(fixture.statusLine().contains(QLatin1String("reelwright-ingest.csv")),
        qPrintable(fixture.statusLine()));
    QCOMPARE(fixture.status("A001"), QStringLiteral("done"));
    QVERIFY(QFileInfo::exists(fixture.out + QStringLiteral("/A001.mov")));
    // The hash list is written all the same.
    QCOMPARE(int(listMhlGenerations(fixture.out).size()), 1);
}

// A record that can't be written stays in view, at the foot of the window
// where the ticks don't write, until it is written again; each part of it that fails
// is boxed once, not at every clip.
void TestWatchRecord::recordFailureStaysInViewUntilWritten()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    // The dots reach the end of a line of a hundred characters in a second.
    fixture.window->engine->limits.tickMs = 100;
    const QString history = fixture.out + QStringLiteral("/ascmhl");
    const QString csv = fixture.out + QStringLiteral("/reelwright-ingest.csv");
    QVERIFY(writeAll(history, "not a folder"));
    QVERIFY(QDir().mkpath(csv));
    QSignalSpy failures(fixture.window->engine, &WatchEngine::recordFailed);
    // What the foot of the window shows (the status bar's own part), empty while hidden.
    const auto statusBar = [&fixture] {
        const QLabel *label = fixture.window->recordTroubleLabel;
        return label && label->isVisibleTo(fixture.window.get()) ? label->text() : QString();
    };
    const QString lead = QStringLiteral("The ingest record couldn't be written: ");

    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A001.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(failures.size()), 2, 30000);
    QTRY_COMPARE(int(fixture.boxes.boxes.size()), 2);
    QVERIFY2(fixture.boxes.boxes.at(0).text.startsWith(lead
                 + QStringLiteral("cannot continue the hash list history in ") + history
                 + QStringLiteral(": it isn't a folder")),
        qPrintable(fixture.boxes.boxes.at(0).text));
    QVERIFY2(fixture.boxes.boxes.at(1).text.startsWith(lead + QStringLiteral("cannot write ") + csv),
        qPrintable(fixture.boxes.boxes.at(1).text));
    const QString shown = statusBar();
    QVERIFY2(shown.startsWith(lead) && shown.contains(history) && shown.contains(csv), qPrintable(shown));

    // The ticks take the status line back, and a menu's empty status tip
    // clears the status bar's message; the failure stays.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.statusLine().startsWith(QLatin1String("Watching: ")), 30000);
    QStatusTipEvent tip{QString()};
    QApplication::sendEvent(fixture.window.get(), &tip);
    QCOMPARE(statusBar(), shown);

    // The next clip's record fails the same way: no more boxes.
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/B001.mxf")));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("B001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(failures.size()), 4, 30000);
    QCOMPARE(int(fixture.boxes.boxes.size()), 2);
    QCOMPARE(statusBar(), shown);

    // The faults mended, the next clip's record is written whole: nothing stays in view.
    QVERIFY(QFile::remove(history));
    QVERIFY(QDir(csv).removeRecursively());
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/C001.mxf")));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("C001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusBar(), QString(), 30000);
    QCOMPARE(int(failures.size()), 4);
    QCOMPARE(int(fixture.boxes.boxes.size()), 2);
}

QTEST_MAIN(TestWatchRecord)
#include "tst_watchrecord.moc"
