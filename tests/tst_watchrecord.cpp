// The ingest record through the window offscreen, with the real FFmpeg and
// FFprobe: clips checked against the offload's ASC MHL hash list before they
// count as done (a matching clip, one changed by a byte after the list was
// made, one in no list, lists in md5 only, a clip fed through the pipe), the
// output folder's own history after several clips and after a clip rendered
// again (validated with xmllint against the format's schemas), the CSV and ALE
// read back, a record that can't be written, one a spreadsheet saved again or
// that can't be read, an output folder changed mid-render, and the rows of
// clips that fail before their render. Hash lists that come after
// the render (matching in xxh64, md5 or sha256, or differing: the output kept
// aside and the rename recorded); outputs recorded in the nearest history
// below the output folder, a name with a TAB in it.
// Through the real service (reelwright-watch --once): two of them writing
// one output folder's record, two watching one folder, a kill at each instant
// between an output's name and its record, and a record write that failed
// once, each followed by the record read back whole.
#include <QLabel>
#include <QStatusTipEvent>
#include <QtTest>

#include "clips/cliprows.h"
#include "engineharness.h"
#include "mhlschema.h"
#include "programhome.h"
#include "record/filehash.h"
#include "record/ingestrecord.h"
#include "record/mhlhistory.h"
#include "record/mhlwrite.h"
#include "recordreaders.h"
#include "watchharness.h"

using namespace watchtest;
using enginetest::CopyProcess;

namespace {

const QString watchProgram = QStringLiteral(REELWRIGHT_WATCH_EXECUTABLE);

// A 320x180 MXF of 2 s padded (constant bit rate) past the 35 MiB the
// service takes a clip at: as quick to render as a tiny clip.
bool makeServiceClip(const QString &path)
{
    return runProgram(ffmpeg,
               {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a", "-c:v",
                   "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "160M", "-minrate", "160M", "-maxrate",
                   "160M", "-bufsize", "80M", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf",
                   path})
        == 0;
}

// What is wrong with the ASC MHL history of the output folder `out`; "" when
// nothing is: every output below it (outputsBelow()) recorded with the hash
// it has now, no two generations numbered alike, the chain listing each
// generation once with the C4 id of its file, and every file valid under the
// format's schemas.
QString historyProblems(const QString &out)
{
    QStringList problems;
    const std::vector<MhlGenerationFile> generations = listMhlGenerations(out);
    QSet<int> numbers;
    for (const MhlGenerationFile &generation : generations)
        numbers.insert(generation.number);
    if (numbers.size() != int(generations.size()))
        problems.append(QStringLiteral("two generations share a number"));
    const ParsedMhlChain chain = readMhlChainFile(out + QStringLiteral("/ascmhl/ascmhl_chain.xml"));
    if (!chain.value) {
        problems.append(QStringLiteral("the chain: ") + chain.error);
    } else {
        if (chain.value->size() != generations.size())
            problems.append(QStringLiteral("the chain lists %1 generations of %2")
                                .arg(chain.value->size())
                                .arg(generations.size()));
        for (const MhlGenerationFile &generation : generations) {
            const QString c4
                = hashFile(out + QStringLiteral("/ascmhl/") + generation.fileName, {HashFormat::C4})
                      .hashes.front()
                      .text;
            const auto listed
                = std::count_if(chain.value->begin(), chain.value->end(), [&](const MhlChainEntry &entry) {
                      return entry.fileName == generation.fileName && entry.hash == c4;
                  });
            if (listed != 1)
                problems.append(
                    QStringLiteral("the chain lists %1 %2 times").arg(generation.fileName).arg(listed));
        }
    }
    for (const QString &output : outputsBelow(out)) {
        const MhlLookup found = findInHashLists(out + QLatin1Char('/') + output, out);
        const HashListCheck check
            = checkAgainstHashList(found, hashFile(out + QLatin1Char('/') + output).hashes);
        if (check.verdict != HashListVerdict::Matched)
            problems.append(
                output + QStringLiteral(" isn't recorded as it is: ") + check.summary + found.error);
    }
    if (mhlschema::missingSchemas().isEmpty()) {
        for (const MhlGenerationFile &generation : generations) {
            const QString invalid = mhlschema::schemaProblems(
                out + QStringLiteral("/ascmhl/") + generation.fileName, QStringLiteral("ASCMHL.xsd"));
            if (!invalid.isEmpty())
                problems.append(invalid);
        }
        if (!generations.empty()) {
            const QString invalid = mhlschema::schemaProblems(
                out + QStringLiteral("/ascmhl/ascmhl_chain.xml"), QStringLiteral("ASCMHLDirectory.xsd"));
            if (!invalid.isEmpty())
                problems.append(invalid);
        }
    }
    return problems.join(QLatin1Char('\n'));
}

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
    void failedHistoryWriteCaughtUp();
    void twoServicesIntoOneOutputFolder();
    void twoServicesOnOneWatchFolder();
    void recordRepairedAtTheNextStart_data();
    void recordRepairedAtTheNextStart();
    void spreadsheetRecordCarriedOn_data();
    void spreadsheetRecordCarriedOn();
    void recordFollowsTheRender();
    void clipsFailedBeforeRender();

private:
    // reelwright-watch in a home of its own, with `arguments`; killed at
    // `killAt` (REELWRIGHT_KILL_AT) when given.
    void setUpService(QProcess &process, const QStringList &arguments, const QString &killAt = {});
    QString m_serviceClip; // past the service's 35 MiB, quick to render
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
    m_serviceClip = m_home.path() + QStringLiteral("/service-clip.mxf");
    QVERIFY(makeServiceClip(m_serviceClip));
    QVERIFY(QFileInfo(m_serviceClip).size() > clipLoadThresholdBytes);
}

void TestWatchRecord::setUpService(QProcess &process, const QStringList &arguments, const QString &killAt)
{
    QProcessEnvironment env = isolatedProgramEnvironment(
        m_home.path() + QStringLiteral("/service-home"), m_home.path() + QStringLiteral("/service-runtime"));
    QVERIFY(!env.isEmpty());
    env.insert(QStringLiteral("PATH"),
        QFileInfo(ffmpeg).path() + QLatin1Char(':') + QFileInfo(ffprobe).path()
            + QStringLiteral(":/usr/bin:/bin"));
    env.remove(QStringLiteral("REELWRIGHT_KILL_AT"));
    if (!killAt.isEmpty())
        env.insert(QStringLiteral("REELWRIGHT_KILL_AT"), killAt);
    process.setProcessEnvironment(env);
    process.setProgram(watchProgram);
    process.setArguments(arguments);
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
    fixture.startRendersSoon();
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
    // Over about 2 s, held half way until its render has started: the render
    // reads it while the copy is still coming in.
    const qint64 size = QFileInfo(staging + QStringLiteral("/CardA/A001.mxf")).size();
    CopyProcess copy(
        staging + QStringLiteral("/CardA/A001.mxf"), day + QStringLiteral("/CardA/A001.mxf"), size / 20 + 1);
    copy.pauseAt = size / 2;
    if (growing) {
        QVERIFY(copy.start());
        QTRY_VERIFY_WITH_TIMEOUT(trail.renders() > 0, renderTimeoutMs);
        copy.resume();
    } else
        QVERIFY(QFile::copy(
            staging + QStringLiteral("/CardA/A001.mxf"), day + QStringLiteral("/CardA/A001.mxf")));
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.status("A001") == QLatin1String("done") || fixture.status("A001") == QLatin1String("failed"),
        renderTimeoutMs);
    QTRY_VERIFY(fixture.window->engine->renders().empty());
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
        QCOMPARE(clipStatusText(clip->status), QStringLiteral("failed"));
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
        // (The record's lock goes a moment after the CSV is written.)
        QTRY_COMPARE(filesBelow(fixture.out), QStringList({"reelwright-ingest.csv"}));
        QCOMPARE(row.value("Status"), QStringLiteral("failed"));
        QCOMPARE(row.value("Reason"), clip->failure);
        // The status line and the Status cell's tool tip say why.
        QCOMPARE(fixture.statusLine(), QStringLiteral("Render of A001 failed: ") + clip->failure);
        QCOMPARE(fixture.window->ui->tableWidget->item(0, 4)->toolTip(), clip->failure);
        return;
    }
    QVERIFY2(clip->status == ClipStatus::Done, qPrintable(clip->failure));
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
    fixture.startRendersSoon();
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
        QCOMPARE(clipStatusText(clip->status), QStringLiteral("done"));
        QCOMPARE(outputsBelow(fixture.out), QStringList{"A001.mov"});
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(clipStatusText(clip->status), QStringLiteral("failed"), 30000);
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
    fixture.startRendersSoon();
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
    fixture.startRendersSoon();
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
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.window->engine->doneNames().contains(QStringLiteral("A002")), 30000);
    fixture.window->pick_watchfolder(QStringList{fixture.watch + QStringLiteral("/A002.mxf")});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A002"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(generations().size()), 4, 30000);
    QTRY_VERIFY(fixture.window->engine->renders().empty());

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
        // (The record's lock, which the history ignores, stands while a write holds it.)
        if (!file.startsWith(QLatin1String("ascmhl/")) && !file.startsWith(QLatin1String(".reelwright/"))
            && !recorded.contains(file))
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
    again.startRendersSoon();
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
    fixture.startRendersSoon();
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
    {
        WatchEngine::Limits limits = fixture.window->engine->limits();
        limits.tickMs = 100;
        fixture.window->engine->setLimits(limits);
    }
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

// A generation that couldn't be written (a file stands where the history's
// folder goes) is written with the next clip's once the fault is gone: the
// history then holds both outputs and verifies.
void TestWatchRecord::failedHistoryWriteCaughtUp()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.startRendersSoon();
    QVERIFY(writeAll(fixture.out + QStringLiteral("/ascmhl"), "not a folder"));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A001.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.statusLine().startsWith(QLatin1String("The ingest record couldn't be written: ")), 30000);
    QVERIFY2(fixture.statusLine().contains(QLatin1String("ascmhl")), qPrintable(fixture.statusLine()));
    // Its row went in all the same.
    QTRY_COMPARE_WITH_TIMEOUT(int(csvRows(fixture.out).size()), 1, 30000);

    QVERIFY(QFile::remove(fixture.out + QStringLiteral("/ascmhl")));
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A002.mxf")));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A002"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(csvRows(fixture.out).size()), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!listMhlGenerations(fixture.out).empty(), 30000);
    QTRY_VERIFY(fixture.window->engine->renders().empty());
    QCOMPARE(outputsBelow(fixture.out), (QStringList{"A001.mov", "A002.mov"}));
    const QString problems = historyProblems(fixture.out);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// Two services render their own cards into one output folder at the same
// time: every row and every generation of both is in the record, no two
// generations numbered alike, the history whole.
void TestWatchRecord::twoServicesIntoOneOutputFolder()
{
    QTemporaryDir root;
    const QString out = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QStringList clips;
    std::vector<std::unique_ptr<QProcess>> services;
    for (const QString &card : {QStringLiteral("A"), QStringLiteral("B")}) {
        const QString watch = root.filePath(QStringLiteral("card") + card);
        QVERIFY(QDir().mkpath(watch));
        for (int take = 1; take <= 3; ++take) {
            const QString clip = QStringLiteral("%1%2").arg(card).arg(take, 3, 10, QLatin1Char('0'));
            QVERIFY(QFile::copy(m_serviceClip, watch + QLatin1Char('/') + clip + QStringLiteral(".mxf")));
            clips.append(clip);
        }
        services.push_back(std::make_unique<QProcess>());
        setUpService(*services.back(),
            {"--watch", watch, "--output", out, "--preset", "H264 Mp4, Ultrafast", "--once", "--json"});
    }
    for (const auto &service : services)
        service->start();
    for (const auto &service : services) {
        QVERIFY(service->waitForFinished(renderTimeoutMs));
        QVERIFY2(service->exitStatus() == QProcess::NormalExit && service->exitCode() == 0,
            service->readAllStandardError().constData());
    }

    QStringList outputs;
    for (const QString &clip : clips)
        outputs.append(clip + QStringLiteral(".mp4"));
    QCOMPARE(outputsBelow(out), outputs);
    QStringList recorded;
    for (const auto &row : csvRows(out)) {
        QCOMPARE(row.value("Status"), QStringLiteral("done"));
        recorded.append(row.value("Clip"));
    }
    recorded.sort();
    QCOMPARE(recorded, clips);
    QCOMPARE(int(listMhlGenerations(out).size()), 6);
    const QString problems = historyProblems(out);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// Two services watch one folder into one output folder: a clip the other is
// rendering is held, never rendered twice; its output, once named, counts
// as done.
void TestWatchRecord::twoServicesOnOneWatchFolder()
{
    QTemporaryDir root;
    const QString watch = root.filePath(QStringLiteral("watch"));
    const QString out = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(watch) && QDir().mkpath(out));
    QStringList outputs;
    for (int take = 1; take <= 4; ++take) {
        const QString clip = QStringLiteral("C%1").arg(take, 3, 10, QLatin1Char('0'));
        QVERIFY(QFile::copy(m_serviceClip, watch + QLatin1Char('/') + clip + QStringLiteral(".mxf")));
        outputs.append(clip + QStringLiteral(".mp4"));
    }
    std::vector<std::unique_ptr<QProcess>> services;
    for (int i = 0; i < 2; ++i) {
        services.push_back(std::make_unique<QProcess>());
        setUpService(*services.back(),
            {"--watch", watch, "--output", out, "--preset", "H264 Mp4, Ultrafast", "--once", "--json"});
    }
    for (const auto &service : services)
        service->start();
    QByteArray traces;
    for (const auto &service : services) {
        QVERIFY(service->waitForFinished(renderTimeoutMs));
        const QByteArray said = service->readAllStandardError();
        QVERIFY2(service->exitStatus() == QProcess::NormalExit && service->exitCode() == 0, said.constData());
        traces += said;
    }
    // One render a clip, by one service or the other.
    for (const QString &output : outputs)
        QVERIFY2(
            traces.count(QByteArray("Clip done: ") + QFile::encodeName(out + QLatin1Char('/') + output)) == 1,
            traces.constData());
    QCOMPARE(outputsBelow(out), outputs);
    QCOMPARE(int(csvRows(out).size()), 4);
    QCOMPARE(int(listMhlGenerations(out).size()), 4);
    const QString problems = historyProblems(out);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void TestWatchRecord::recordRepairedAtTheNextStart_data()
{
    QTest::addColumn<QString>("killAt"); // the instant the first run is killed at; "" for none
    QTest::addColumn<bool>("csvBlocked"); // a folder stands where the first run writes its CSV
    QTest::addColumn<int>("generations"); // after the second run
    QTest::addColumn<bool>("startAgain"); // a third run, which must find nothing to add
    QTest::addColumn<bool>("listDiffers"); // a hash list that came meanwhile says the clip is another

    // clang-format off
    QTest::newRow("killed at the name")       << "output-named"       << false << 1 << false << false;
    QTest::newRow("killed at the generation") << "generation-written" << false << 1 << true  << false;
    QTest::newRow("killed at the CSV write")  << "record-csv"         << false << 1 << false << false;
    QTest::newRow("CSV unwritable, --once")   << ""                   << true  << 1 << false << false;
    QTest::newRow("killed, the clip differs") << "output-named"       << false << 1 << false << true;
    // clang-format on
}

// The first run is killed between an output's name and its record (or can't
// write its CSV and ends); the next start records the output late: its row,
// marked so, and its generation, the chain completed, the lock the killed
// run left taken over.
void TestWatchRecord::recordRepairedAtTheNextStart()
{
    QFETCH(QString, killAt);
    QFETCH(bool, csvBlocked);
    QFETCH(int, generations);
    QFETCH(bool, startAgain);
    QFETCH(bool, listDiffers);

    QTemporaryDir root;
    const QString watch = root.filePath(QStringLiteral("watch"));
    const QString out = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(watch) && QDir().mkpath(out));
    QVERIFY(QFile::copy(m_serviceClip, watch + QStringLiteral("/K001.mxf")));
    if (csvBlocked)
        QVERIFY(QDir().mkpath(out + QStringLiteral("/reelwright-ingest.csv")));
    const QStringList arguments{
        "--watch", watch, "--output", out, "--preset", "H264 Mp4, Ultrafast", "--once", "--json"};

    QProcess first;
    setUpService(first, arguments, killAt);
    first.start();
    QVERIFY(first.waitForFinished(renderTimeoutMs));
    if (!killAt.isEmpty())
        QCOMPARE(first.exitCode(), 137);
    QCOMPARE(outputsBelow(out), QStringList{"K001.mp4"});
    QVERIFY(csvBlocked || !QFileInfo::exists(out + QStringLiteral("/reelwright-ingest.csv")));
    if (csvBlocked)
        QVERIFY(QDir(out + QStringLiteral("/reelwright-ingest.csv")).removeRecursively());
    if (listDiffers) {
        // The offload's list, made from a copy one byte off.
        const QString staging = root.filePath(QStringLiteral("staging"));
        QVERIFY(QDir().mkpath(staging));
        QByteArray content = readAll(m_serviceClip);
        content[content.size() / 2] = char(content.at(content.size() / 2) ^ 0x01);
        QVERIFY(writeAll(staging + QStringLiteral("/K001.mxf"), content));
        QVERIFY(writeOffloadList(staging, {QStringLiteral("K001.mxf")}, QStringLiteral("xxh64")));
        QVERIFY(QDir().mkpath(watch + QStringLiteral("/ascmhl")));
        for (const QString &name : QDir(staging + QStringLiteral("/ascmhl")).entryList(QDir::Files))
            QVERIFY(QFile::copy(
                staging + QStringLiteral("/ascmhl/") + name, watch + QStringLiteral("/ascmhl/") + name));
    }

    QProcess second;
    setUpService(second, arguments);
    second.start();
    QVERIFY(second.waitForFinished(renderTimeoutMs));
    const QByteArray said = second.readAllStandardError();
    // A clip that failed: --once exits 1.
    QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == (listDiffers ? 1 : 0),
        said.constData());
    // Nothing rendered again.
    QVERIFY2(!said.contains("Clip done: "), said.constData());
    if (listDiffers) {
        // Failed as its render would have failed it, its output kept aside
        // and recorded there.
        QCOMPARE(outputsBelow(out), QStringList{"K001.hash-mismatch.mp4"});
        const auto rows = csvRows(out);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.front().value("Status"), QStringLiteral("failed"));
        QVERIFY2(
            rows.front().value("Reason").startsWith(QLatin1String("the clip differs from its hash list")),
            qPrintable(rows.front().value("Reason")));
        QCOMPARE(rows.front().value("Recorded Late"), QStringLiteral("yes"));
        const QString problems = historyProblems(out);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        return;
    }

    QCOMPARE(outputsBelow(out), QStringList{"K001.mp4"});
    const auto rows = csvRows(out);
    QCOMPARE(rows.size(), 1);
    const auto row = rows.front();
    QCOMPARE(row.value("Clip"), QStringLiteral("K001"));
    QCOMPARE(row.value("Status"), QStringLiteral("done"));
    QCOMPARE(row.value("Recorded Late"), QStringLiteral("yes"));
    QCOMPARE(row.value("Output Path"), QStringLiteral("K001.mp4"));
    QCOMPARE(row.value("Output xxh64"), hashFile(out + QStringLiteral("/K001.mp4")).hashes.front().text);
    QCOMPARE(row.value("Source xxh64"), hashFile(watch + QStringLiteral("/K001.mxf")).hashes.front().text);
    QCOMPARE(row.value("Hash List"), QStringLiteral("not in a hash list"));
    QCOMPARE(row.value("Start TC"), QStringLiteral("10:00:00:00"));
    QCOMPARE(row.value("Frames"), QStringLiteral("50"));
    QCOMPARE(int(listMhlGenerations(out).size()), generations);
    const QString problems = historyProblems(out);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));

    // A third start finds the record whole and adds nothing.
    if (!startAgain)
        return;
    const QByteArray csvBefore = readAll(out + QStringLiteral("/reelwright-ingest.csv"));
    QProcess third;
    setUpService(third, arguments);
    third.start();
    QVERIFY(third.waitForFinished(renderTimeoutMs));
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(readAll(out + QStringLiteral("/reelwright-ingest.csv")), csvBefore);
    QCOMPARE(int(listMhlGenerations(out).size()), generations);
}

void TestWatchRecord::spreadsheetRecordCarriedOn_data()
{
    QTest::addColumn<bool>("readable"); // saved again by a spreadsheet, or in an 8-bit code page

    QTest::newRow("semicolons, BOM, all quoted, CR LF, Notes") << true;
    QTest::newRow("an 8-bit code page") << false;
}

// The record of an earlier day, opened in a spreadsheet, given an editor's
// Notes and saved again, is carried on by the next clip with the notes in
// their place, its ALE keeping its rows; one that can't be read is kept aside
// whole with its ALE, and the status line says so.
void TestWatchRecord::spreadsheetRecordCarriedOn()
{
    QFETCH(bool, readable);

    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.startRendersSoon();
    IngestRecordEntry earlier;
    earlier.clipName = QStringLiteral("X001");
    earlier.sourcePath = QStringLiteral("X001.mxf");
    earlier.frameRate = QStringLiteral("25");
    earlier.startTimecode = QStringLiteral("09:00:00:00");
    earlier.frames = 50;
    earlier.width = 320;
    earlier.height = 180;
    earlier.outputPath = QStringLiteral("X001.mov");
    earlier.status = QStringLiteral("done");
    const QString csv = fixture.out + QStringLiteral("/reelwright-ingest.csv");
    const QString ale = fixture.out + QStringLiteral("/reelwright-ingest_25.ale");
    const QByteArray earlierAle = ingestAleFiles({earlier}).front().text;
    QVERIFY(writeAll(ale, earlierAle));
    const QByteArray unreadable("Clip,Status\r\nCaf\xe9,done\r\n");
    if (readable) {
        const QString written = fixture.root.path() + QStringLiteral("/written.csv");
        QVERIFY(writeAll(written, ingestCsvText({earlier})));
        QVERIFY(resaveCsvWithPython(
            written, csv, QStringLiteral(";"), true, QStringLiteral("crlf"), true, 1, true));
    } else {
        QVERIFY(writeAll(csv, unreadable));
    }
    QSignalSpy failures(fixture.window->engine, &WatchEngine::recordFailed);
    QSignalSpy statusLines(fixture.window->engine, &WatchEngine::statusText);

    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A001.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A001"), QStringLiteral("done"), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        rowOf(csvRows(fixture.out), QStringLiteral("A001")).value("Status") == "done", 30000);
    const QList<QStringList> rows = readCsvWithPython(csv);
    QFile aleFile(ale);
    QVERIFY(aleFile.open(QIODevice::ReadOnly));
    const AleDocument aleRead = readAle(aleFile.readAll());
    QCOMPARE(aleRead.error, QString());

    if (readable) {
        QStringList header = ingestCsvColumnNames();
        header.insert(1, QStringLiteral("Notes"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0), header);
        QCOMPARE(rows.at(1).at(0), QStringLiteral("X001"));
        QCOMPARE(rows.at(1).at(1), QStringLiteral("note 1, checked"));
        QCOMPARE(rows.at(2).at(0), QStringLiteral("A001"));
        QCOMPARE(rows.at(2).at(1), QString());
        QCOMPARE(aleRead.rows.size(), 2);
        QCOMPARE(aleRead.rows.at(0).value("Name"), QStringLiteral("X001"));
        QCOMPARE(aleRead.rows.at(1).value("Name"), QStringLiteral("A001"));
        QCOMPARE(failures.count(), 0);
        QCOMPARE(QDir(fixture.out).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files), QStringList());
        return;
    }

    // Kept aside whole, the CSV and the ALE written from it, and said.
    const QStringList aside
        = QDir(fixture.out).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files, QDir::Name);
    QCOMPARE(aside.size(), 2);
    QVERIFY2(
        aside.at(0).startsWith(QLatin1String("reelwright-ingest.csv.unreadable-")), qPrintable(aside.at(0)));
    QCOMPARE(aside.at(1), QString(aside.at(0)).replace("reelwright-ingest.csv", "reelwright-ingest_25.ale"));
    QCOMPARE(readAll(fixture.out + QLatin1Char('/') + aside.at(0)), unreadable);
    QCOMPARE(readAll(fixture.out + QLatin1Char('/') + aside.at(1)), earlierAle);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(aleRead.rows.size(), 1);
    QTRY_COMPARE(failures.count(), 1);
    const QString reason = failures.at(0).at(0).toString();
    const QString expected = QStringLiteral(
        "%1 can't be read (it isn't UTF-8 text); kept as %2/%3, %2/%4; a new record is begun")
                                 .arg(csv, fixture.out, aside.at(0), aside.at(1));
    QCOMPARE(reason, expected);
    // The status line was given it (the next tick's dots may have followed).
    QStringList lines;
    for (const QList<QVariant> &line : statusLines)
        lines.append(line.at(0).toString());
    QVERIFY2(lines.contains(QStringLiteral("The ingest record couldn't be written: ") + expected),
        qPrintable(lines.join('\n')));
}

// An output folder changed while a clip renders: its output, its row and its
// hash list all go to the folder the render started with.
void TestWatchRecord::recordFollowsTheRender()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context, QStringLiteral("Prores Proxy")));
    fixture.startRendersSoon();
    const QString other = fixture.root.path() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    bool changed = false;
    QObject::connect(fixture.window->engine, &WatchEngine::clipsChanged, fixture.window.get(), [&] {
        if (!changed && fixture.status("A001").startsWith(QLatin1String("rendering"))) {
            changed = true;
            fixture.window->prefs.setText("lastoutputloc", other);
        }
    });
    QSignalSpy failures(fixture.window->engine, &WatchEngine::recordFailed);
    QVERIFY(QFile::copy(m_clip, fixture.watch + QStringLiteral("/A001.mxf")));
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.status("A001"), QStringLiteral("done"), renderTimeoutMs);
    QVERIFY(changed);
    QTRY_COMPARE_WITH_TIMEOUT(int(listMhlGenerations(fixture.out).size()), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(csvRows(fixture.out), QStringLiteral("A001")).value("Output Path"),
        QStringLiteral("A001.mov"), 30000);
    QVERIFY(fixture.window->engine->renders().empty());
    // Read where the record is written, as the clip is.
    QCOMPARE(rowOf(csvRows(fixture.out), QStringLiteral("A001")).value("Source Size"),
        QString::number(QFileInfo(fixture.watch + QStringLiteral("/A001.mxf")).size()));
    QCOMPARE(outputsBelow(fixture.out), QStringList{"A001.mov"});
    QCOMPARE(filesBelow(other), QStringList());
    QCOMPARE(failures.count(), 0);
}

// Clips that fail before any render have their rows too: one FFprobe refuses
// (sound alone, probed again once still; a name a spreadsheet would take for
// a formula), one whose name
// isn't valid text. The formula-like name reads back as it was each time the
// record is carried on.
void TestWatchRecord::clipsFailedBeforeRender()
{
    WatchFixture fixture;
    QVERIFY(fixture.setUp(*m_context));
    fixture.startRendersSoon();
    // Sound alone, and no MXF at all (an OP-Atom sound file would wait for
    // its picture instead).
    const QString sound = fixture.watch + QStringLiteral("/-Sound.mxf");
    QCOMPARE(runProgram(ffmpeg,
                 {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000:duration=1", "-c:a", "pcm_s24le", "-f", "wav", sound}),
        0);
    fixture.press();
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(csvRows(fixture.out), QStringLiteral("'-Sound")).value("Status"),
        QStringLiteral("failed"), 60000);
    const QByteArray name = QFile::encodeName(fixture.watch) + "/Clip\xE9.mxf";
    FILE *file = std::fopen(name.constData(), "wb");
    QVERIFY(file);
    std::fclose(file);
    QTRY_COMPARE_WITH_TIMEOUT(int(csvRows(fixture.out).size()), 2, 60000);

    const auto rows = csvRows(fixture.out);
    const auto refused = rowOf(rows, QStringLiteral("'-Sound"));
    QCOMPARE(refused.value("Source Path"), QStringLiteral("'-Sound.mxf"));
    QCOMPARE(refused.value("Reason"), fixture.clip(QStringLiteral("-Sound"))->failure);
    QCOMPARE(refused.value("Source Size"), QString::number(QFileInfo(sound).size()));
    QVERIFY(!refused.value("Reason").isEmpty());
    const std::shared_ptr<ClipInfo> unreadable = fixture.window->engine->clips().back();
    const auto unnamed = rowOf(rows, unreadable->basename);
    QCOMPARE(unnamed.value("Status"), QStringLiteral("failed"));
    QCOMPARE(unnamed.value("Reason"), unreadableNameReason);
    QCOMPARE(unnamed.value("Source Path"), QFileInfo(unreadable->fullpath).fileName());
    QCOMPARE(outputsBelow(fixture.out), QStringList());
}

QTEST_MAIN(TestWatchRecord)
#include "tst_watchrecord.moc"
