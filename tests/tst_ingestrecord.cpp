#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

#include "record/ingestrecord.h"
#include "record/mhlhistory.h"
#include "record/recordwrite.h"
#include "recordreaders.h"

// The editorial record: the CSV read back by a real CSV reader (Python's csv
// module), the ALE files by a small reader written from the format's
// description, both written into an output folder and refused with a reason
// where they can't be; and written by two programs in turn, under the output
// folder's record lock, each merging its rows into the other's.
class TestIngestRecord : public QObject
{
    Q_OBJECT

private slots:
    void timecodes_data();
    void timecodes();
    void csvReadBack();
    void spreadsheetSavedAgain_data();
    void spreadsheetSavedAgain();
    void unreadableText_data();
    void unreadableText();
    void formulaCells_data();
    void formulaCells();
    void aleReadBack();
    void writtenIntoTheOutputFolder();
    void aleFilesFollowTheRecord();
    void aleNameOfAnEditedRate_data();
    void aleNameOfAnEditedRate();
    void aleTracksOfAnEditedChannelCount_data();
    void aleTracksOfAnEditedChannelCount();
    void unreadableRecordKeptAside();
    void writeRefused_data();
    void writeRefused();
    void backlogMergedIntoTheDisk();
    void backlogWaitsForTheLock();
    void lockOfAKilledProgramTakenOver();
    void writeOnAFullDisk();
    void deliverableRows();
    void lookColumns();
};

namespace {

QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 6, 1), QTime(hour, minute), Qt::OffsetFromUTC, 2 * 3600);
}

IngestRecordEntry doneClip(const QString &name, const QString &rate, const QString &start, qint64 frames)
{
    IngestRecordEntry entry;
    entry.clipName = name;
    entry.sourcePath = QStringLiteral("Day1/CardA/") + name + QStringLiteral(".mxf");
    entry.sourceFiles = QStringList{entry.sourcePath};
    entry.sourceSize = 104857600;
    entry.sourceXxh64 = QStringLiteral("0ea03b369a463d9d");
    entry.hashList = QStringLiteral("matched xxh64 in Day1/ascmhl/0001_Day1_2024-06-01_090000Z.mhl");
    entry.frameRate = rate;
    entry.startTimecode = start;
    entry.frames = frames;
    entry.width = 1920;
    entry.height = 1080;
    entry.fieldOrder = QStringLiteral("progressive");
    entry.sourceAudioChannels = 4;
    entry.outputAudioChannels = 2;
    entry.audioPatch = QStringLiteral("L=1 R=2");
    entry.preset = QStringLiteral("ProRes 422 HQ");
    entry.outputPath = name + QStringLiteral(".mov");
    entry.outputSize = 52428800;
    entry.outputXxh64 = QStringLiteral("7680e5f98f4a80fd");
    entry.status = QStringLiteral("done");
    entry.finishedAt = at(10, 15);
    entry.renderSeconds = 12.5;
    return entry;
}

// The clips of one day: a plain one, a name and preset with the characters
// CSV must quote, a drop-frame one, a PAL one at another rate (an OP-Atom set
// of three files), and one that failed before it was probed.
std::vector<IngestRecordEntry> dayOfClips()
{
    std::vector<IngestRecordEntry> entries;
    entries.push_back(
        doneClip(QStringLiteral("A001C001"), QStringLiteral("25"), QStringLiteral("10:00:00:00"), 250));
    IngestRecordEntry quoted = doneClip(
        QStringLiteral("A001C002, \"take 2\""), QStringLiteral("25"), QStringLiteral("23:59:59:00"), 50);
    quoted.preset = QStringLiteral("H264\tMp4\nUltrafast");
    quoted.hashList = QStringLiteral("not in a hash list");
    quoted.audioPatch = QStringLiteral("L=3 R=silence");
    entries.push_back(quoted);
    IngestRecordEntry drop
        = doneClip(QStringLiteral("B001C001"), QStringLiteral("29.97d"), QStringLiteral("01:00:00;00"), 1800);
    drop.outputAudioChannels = 0;
    drop.audioPatch = QStringLiteral("none");
    // Put in by a later start: the program was killed before it recorded it.
    drop.recordedLate = true;
    entries.push_back(drop);
    IngestRecordEntry pal = doneClip(
        QStringLiteral("C001C001 Café"), QStringLiteral("29.97"), QStringLiteral("00:59:59:00"), 60);
    pal.width = 720;
    pal.height = 576;
    pal.fieldOrder = QStringLiteral("tt");
    pal.sourceFiles << QStringLiteral("Day1/CardA/C001C001 Café_a1.mxf")
                    << QStringLiteral("Day1/CardA/C001C001 Café_a2.mxf");
    entries.push_back(pal);
    IngestRecordEntry failed;
    failed.clipName = QStringLiteral("D001C001");
    failed.sourcePath = QStringLiteral("Day1/CardD/D001C001.mxf");
    failed.sourceSize = 2048;
    failed.sourceXxh64 = QStringLiteral("3ab5a4166b9bde44");
    failed.hashList = QStringLiteral("differs");
    failed.status = QStringLiteral("failed");
    failed.reason = QStringLiteral(
        "the clip differs from its hash list (Day1/ascmhl/0001_Day1_2024-06-01_090000Z.mhl): "
        "xxh64 0000000000000000 recorded, 3ab5a4166b9bde44 read");
    failed.finishedAt = at(10, 20);
    entries.push_back(failed);
    return entries;
}

// One ALE as its description lays it out: a "Heading" section of name-value
// lines, a "Column" section with one line of column names, a "Data" section
// with one line per clip; tab-separated, sections apart by blank lines.

} // namespace

void TestIngestRecord::timecodes_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("start");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<QString>("end"); // "" when there are no timecodes
    QTest::addColumn<QString>("duration");

    // clang-format off
    QTest::newRow("25")                        << "25"     << "10:00:00:00" << qint64(250)  << "10:00:10:00" << "00:00:10:00";
    QTest::newRow("drop frame past a minute")  << "29.97d" << "01:00:00;00" << qint64(1800) << "01:01:00;02" << "00:01:00;02";
    QTest::newRow("past midnight")             << "25"     << "23:59:59:00" << qint64(50)   << "00:00:01:00" << "00:00:02:00";
    QTest::newRow("no frames")                 << "25"     << "10:00:00:00" << qint64(0)    << "10:00:00:00" << "00:00:00:00";
    QTest::newRow("length unknown")            << "25"     << "10:00:00:00" << qint64(-1)   << ""            << "";
    QTest::newRow("rate unknown")              << ""       << "10:00:00:00" << qint64(250)  << ""            << "";
    QTest::newRow("start unreadable")          << "25"     << "10:00"       << qint64(250)  << ""            << "";
    // clang-format on
}

void TestIngestRecord::timecodes()
{
    QFETCH(QString, rate);
    QFETCH(QString, start);
    QFETCH(qint64, frames);
    QFETCH(QString, end);
    QFETCH(QString, duration);
    const std::optional<ClipTimecodes> timecodes = clipTimecodes(rate, start, frames);
    QCOMPARE(timecodes.has_value(), !end.isEmpty());
    if (timecodes)
        QCOMPARE(*timecodes, (ClipTimecodes{start, end, duration}));
}

void TestIngestRecord::csvReadBack()
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("record.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ingestCsvText(dayOfClips()));
    file.close();

    const QList<QStringList> rows = readCsvWithPython(path);
    QVERIFY(!rows.isEmpty());

    const QString hashList = QStringLiteral("matched xxh64 in Day1/ascmhl/0001_Day1_2024-06-01_090000Z.mhl");
    const QList<QStringList> expected{
        {"Clip", "Source Path", "Source Size", "Source xxh64", "Hash List", "Start TC", "End TC", "Duration",
            "Frame Rate", "Frames", "Resolution", "Field Order", "Source Audio Channels", "Preset",
            "Output Path", "Output Size", "Output xxh64", "Status", "Reason", "Finished At", "Render Seconds",
            "Output Audio Channels", "Audio Patch", "Recorded Late", "Source Files"},
        {"A001C001", "Day1/CardA/A001C001.mxf", "104857600", "0ea03b369a463d9d", hashList, "10:00:00:00",
            "10:00:10:00", "00:00:10:00", "25", "250", "1920x1080", "progressive", "4", "ProRes 422 HQ",
            "A001C001.mov", "52428800", "7680e5f98f4a80fd", "done", "", "2024-06-01T10:15:00+02:00", "12.50",
            "2", "L=1 R=2", "", "Day1/CardA/A001C001.mxf"},
        {"A001C002, \"take 2\"", "Day1/CardA/A001C002, \"take 2\".mxf", "104857600", "0ea03b369a463d9d",
            "not in a hash list", "23:59:59:00", "00:00:01:00", "00:00:02:00", "25", "50", "1920x1080",
            "progressive", "4", "H264\tMp4\nUltrafast", "A001C002, \"take 2\".mov", "52428800",
            "7680e5f98f4a80fd", "done", "", "2024-06-01T10:15:00+02:00", "12.50", "2", "L=3 R=silence", "",
            "Day1/CardA/A001C002, \"take 2\".mxf"},
        {"B001C001", "Day1/CardA/B001C001.mxf", "104857600", "0ea03b369a463d9d", hashList, "01:00:00;00",
            "01:01:00;02", "00:01:00;02", "29.97d", "1800", "1920x1080", "progressive", "4", "ProRes 422 HQ",
            "B001C001.mov", "52428800", "7680e5f98f4a80fd", "done", "", "2024-06-01T10:15:00+02:00", "12.50",
            "0", "none", "yes", "Day1/CardA/B001C001.mxf"},
        {"C001C001 Café", "Day1/CardA/C001C001 Café.mxf", "104857600", "0ea03b369a463d9d", hashList,
            "00:59:59:00", "01:00:01:00", "00:00:02:00", "29.97", "60", "720x576", "tt", "4", "ProRes 422 HQ",
            "C001C001 Café.mov", "52428800", "7680e5f98f4a80fd", "done", "", "2024-06-01T10:15:00+02:00",
            "12.50", "2", "L=1 R=2", "",
            "Day1/CardA/C001C001 Café.mxf; Day1/CardA/C001C001 Café_a1.mxf; Day1/CardA/C001C001 Café_a2.mxf"},
        {"D001C001", "Day1/CardD/D001C001.mxf", "2048", "3ab5a4166b9bde44", "differs", "", "", "", "", "", "",
            "", "0", "", "", "", "", "failed",
            "the clip differs from its hash list (Day1/ascmhl/0001_Day1_2024-06-01_090000Z.mhl): xxh64 "
            "0000000000000000 recorded, 3ab5a4166b9bde44 read",
            "2024-06-01T10:20:00+02:00", "0.00", "0", "", "", ""},
    };
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows.at(i), expected.at(i));

    // And by the program itself, which carries a record on from it.
    const auto entries = readIngestCsv(ingestCsvText(dayOfClips()));
    QVERIFY(entries);
    QCOMPARE(ingestCsvText(*entries), ingestCsvText(dayOfClips()));

    // A column someone added whose name holds more ";" than the header has
    // ",": quoted, so that the record still reads as separated by ",".
    std::vector<IngestRecordEntry> noted = dayOfClips();
    const QString semicolons = QStringLiteral("Notes") + QString(30, QLatin1Char(';'));
    noted.front().otherColumns.insert(semicolons, QStringLiteral("kept"));
    const IngestCsvRecord read = readIngestCsvRecord(ingestCsvText(noted));
    QCOMPARE(read.error, QString());
    QCOMPARE(read.entries.size(), noted.size());
    QCOMPARE(read.entries.front().otherColumns.value(semicolons), QStringLiteral("kept"));
    QCOMPARE(ingestCsvText(read.entries, read.columns), ingestCsvText(noted));
    QVERIFY(!readIngestCsv("not,a,record\r\n"));
    QVERIFY(!readIngestCsv("Clip,Status\r\n\"open quote,done\r\n"));
}

void TestIngestRecord::spreadsheetSavedAgain_data()
{
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<bool>("quoteAll");
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<int>("notesAt"); // where a Notes column was put in; -1 none
    QTest::addColumn<bool>("decimalComma");

    // clang-format off
    QTest::newRow("semicolons, all quoted, CR LF, BOM, Notes between") << ";" << true  << "crlf" << true  << 5  << true;
    QTest::newRow("semicolons, as needed, LF, Notes first")            << ";" << false << "lf"   << false << 0  << true;
    QTest::newRow("commas, all quoted, CR LF, BOM, Notes last")        << "," << true  << "crlf" << true  << 25 << false;
    QTest::newRow("commas, as needed, LF, BOM")                        << "," << false << "lf"   << true  << -1 << false;
    // clang-format on
}

// A record opened in a spreadsheet, given a column of notes and saved again
// reads back whole, and is written on with the notes in their place.
void TestIngestRecord::spreadsheetSavedAgain()
{
    QFETCH(QString, delimiter);
    QFETCH(bool, quoteAll);
    QFETCH(QString, lineEnd);
    QFETCH(bool, byteOrderMark);
    QFETCH(int, notesAt);
    QFETCH(bool, decimalComma);

    QTemporaryDir scratch;
    const QString written = scratch.filePath(QStringLiteral("written.csv"));
    const QString saved = scratch.filePath(QStringLiteral("saved.csv"));
    QFile file(written);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ingestCsvText(dayOfClips()));
    file.close();
    QVERIFY(resaveCsvWithPython(
        written, saved, delimiter, quoteAll, lineEnd, byteOrderMark, notesAt, decimalComma));
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    const IngestCsvRecord record = readIngestCsvRecord(savedFile.readAll());
    QVERIFY2(record.ok(), qPrintable(record.error));

    const std::vector<IngestRecordEntry> day = dayOfClips();
    QCOMPARE(int(record.entries.size()), int(day.size()));
    for (size_t i = 0; i < day.size(); ++i) {
        IngestRecordEntry expected = day[i];
        if (notesAt >= 0)
            expected.otherColumns.insert(
                QStringLiteral("Notes"), QStringLiteral("note %1, checked").arg(i + 1));
        QVERIFY2(record.entries[i] == expected, qPrintable(expected.clipName));
    }

    // Written on: the program's columns and the notes where they were.
    std::vector<IngestRecordEntry> entries = record.entries;
    entries.push_back(
        doneClip(QStringLiteral("E001C001"), QStringLiteral("25"), QStringLiteral("11:00:00:00"), 25));
    const QString again = scratch.filePath(QStringLiteral("again.csv"));
    QFile againFile(again);
    QVERIFY(againFile.open(QIODevice::WriteOnly));
    againFile.write(ingestCsvText(entries, record.columns));
    againFile.close();
    const QList<QStringList> rows = readCsvWithPython(again);
    QCOMPARE(rows.size(), int(entries.size()) + 1);
    QStringList header = ingestCsvColumnNames();
    if (notesAt >= 0)
        header.insert(notesAt, QStringLiteral("Notes"));
    QCOMPARE(rows.at(0), header);
    if (notesAt >= 0) {
        QCOMPARE(rows.at(1).at(notesAt), QStringLiteral("note 1, checked"));
        QCOMPARE(rows.last().at(notesAt), QString());
    }
    QVERIFY(againFile.open(QIODevice::ReadOnly));
    const IngestCsvRecord readAgain = readIngestCsvRecord(againFile.readAll());
    QVERIFY2(readAgain.ok(), qPrintable(readAgain.error));
    QVERIFY(readAgain.entries == entries);
}

void TestIngestRecord::unreadableText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // clang-format off
    QTest::newRow("an 8-bit code page")    << QByteArray("Clip,Status\r\nCaf\xe9,done\r\n")           << "it isn't UTF-8 text";
    QTest::newRow("UTF-16")                << QByteArray("\xff\xfe" "C\0l\0i\0p\0", 10)              << "it isn't UTF-8 text";
    QTest::newRow("no Status column")      << QByteArray("Clip,Notes\r\nA001,fine\r\n")              << "it has no Clip and Status columns";
    QTest::newRow("empty")                 << QByteArray()                                           << "it has no Clip and Status columns";
    QTest::newRow("a quote left open")     << QByteArray("Clip,Status\r\n\"open quote,done\r\n")     << "a quoted field is never closed";
    // clang-format on
}

void TestIngestRecord::unreadableText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const IngestCsvRecord record = readIngestCsvRecord(text);
    QCOMPARE(record.error, error);
    QVERIFY(record.entries.empty());
    QVERIFY(!readIngestCsv(text));
}

void TestIngestRecord::formulaCells_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("cell"); // as a CSV reader gets it

    // clang-format off
    QTest::newRow("=")                 << "=1+2"       << "'=1+2";
    QTest::newRow("+")                 << "+49 170"    << "'+49 170";
    QTest::newRow("-")                 << "-2+3"       << "'-2+3";
    QTest::newRow("@")                 << "@SUM(A1)"   << "'@SUM(A1)";
    QTest::newRow("guarded already")   << "'=already"  << "''=already";
    QTest::newRow("twice")             << "''-x"       << "'''-x";
    QTest::newRow("an apostrophe")     << "'plain"     << "'plain";
    QTest::newRow("apostrophes alone") << "''"         << "''";
    QTest::newRow("= inside")          << "a=b"        << "a=b";
    QTest::newRow("= after a blank")   << " =1"        << " =1";
    // clang-format on
}

// A cell a spreadsheet would run as a formula is written as text, and reads
// back as the value it was: names and paths are the keys the record goes on by.
void TestIngestRecord::formulaCells()
{
    QFETCH(QString, value);
    QFETCH(QString, cell);
    IngestRecordEntry entry = doneClip(value, QStringLiteral("25"), QStringLiteral("10:00:00:00"), 25);
    entry.sourcePath = value + QStringLiteral(".mxf");
    entry.reason = value;
    entry.otherColumns.insert(QStringLiteral("Notes"), value);

    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("record.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ingestCsvText({entry}));
    file.close();
    const QList<QStringList> rows = readCsvWithPython(path);
    QCOMPARE(rows.size(), 2);
    const auto cellOf = [&](const QString &column) { return rows.at(1).value(rows.at(0).indexOf(column)); };
    QCOMPARE(cellOf(QStringLiteral("Clip")), cell);
    QCOMPARE(cellOf(QStringLiteral("Source Path")), cell + QStringLiteral(".mxf"));
    QCOMPARE(cellOf(QStringLiteral("Reason")), cell);
    QCOMPARE(cellOf(QStringLiteral("Notes")), cell);

    const auto entries = readIngestCsv(ingestCsvText({entry}));
    QVERIFY(entries);
    QCOMPARE(int(entries->size()), 1);
    QVERIFY(entries->front() == entry);
}

void TestIngestRecord::aleReadBack()
{
    const std::vector<AleFile> files = ingestAleFiles(dayOfClips());
    // One per FPS and picture format, in the order they first appear; drop
    // frame and not share 29.97; the failed clip is in none. A rate of one
    // format keeps the plain name, one of two names both.
    QCOMPARE(int(files.size()), 3);
    QCOMPARE(files.at(0).fileName, QStringLiteral("reelwright-ingest_25.ale"));
    QCOMPARE(files.at(1).fileName, QStringLiteral("reelwright-ingest_29.97_1080.ale"));
    QCOMPARE(files.at(2).fileName, QStringLiteral("reelwright-ingest_29.97_PAL.ale"));

    const AleDocument at25 = readAle(files.at(0).text);
    QCOMPARE(at25.error, QString());
    QCOMPARE(at25.heading.value(QStringLiteral("FIELD_DELIM")), QStringLiteral("TABS"));
    QCOMPARE(at25.heading.value(QStringLiteral("VIDEO_FORMAT")), QStringLiteral("1080"));
    QCOMPARE(at25.heading.value(QStringLiteral("AUDIO_FORMAT")), QStringLiteral("48khz"));
    QCOMPARE(at25.heading.value(QStringLiteral("FPS")), QStringLiteral("25"));
    for (const char *column : {"Name", "Tracks", "Start", "End", "Duration", "Tape", "Source File",
             "Source xxh64", "Output xxh64", "Hash List"})
        QVERIFY2(at25.columns.contains(QLatin1String(column)), column);
    QCOMPARE(at25.rows.size(), 2);
    const auto &first = at25.rows.at(0);
    QCOMPARE(first.value(QStringLiteral("Name")), QStringLiteral("A001C001"));
    QCOMPARE(first.value(QStringLiteral("Tracks")), QStringLiteral("VA1A2"));
    QCOMPARE(first.value(QStringLiteral("Start")), QStringLiteral("10:00:00:00"));
    QCOMPARE(first.value(QStringLiteral("End")), QStringLiteral("10:00:10:00"));
    QCOMPARE(first.value(QStringLiteral("Duration")), QStringLiteral("00:00:10:00"));
    QCOMPARE(first.value(QStringLiteral("Tape")), QStringLiteral("A001C001"));
    QCOMPARE(first.value(QStringLiteral("Source File")), QStringLiteral("Day1/CardA/A001C001.mxf"));
    QCOMPARE(first.value(QStringLiteral("Source xxh64")), QStringLiteral("0ea03b369a463d9d"));
    QCOMPARE(first.value(QStringLiteral("Output xxh64")), QStringLiteral("7680e5f98f4a80fd"));
    // A tab or line break in a value would split the row: spaces instead.
    QCOMPARE(at25.rows.at(1).value(QStringLiteral("Preset")), QStringLiteral("H264 Mp4 Ultrafast"));

    const AleDocument at2997 = readAle(files.at(1).text);
    QCOMPARE(at2997.error, QString());
    QCOMPARE(at2997.heading.value(QStringLiteral("FPS")), QStringLiteral("29.97"));
    QCOMPARE(at2997.heading.value(QStringLiteral("VIDEO_FORMAT")), QStringLiteral("1080"));
    QCOMPARE(at2997.rows.size(), 1);
    QCOMPARE(at2997.rows.at(0).value(QStringLiteral("Tracks")), QStringLiteral("V"));
    QCOMPARE(at2997.rows.at(0).value(QStringLiteral("Start")), QStringLiteral("01:00:00;00"));
    QCOMPARE(at2997.rows.at(0).value(QStringLiteral("End")), QStringLiteral("01:01:00;02"));
    const AleDocument pal2997 = readAle(files.at(2).text);
    QCOMPARE(pal2997.error, QString());
    QCOMPARE(pal2997.heading.value(QStringLiteral("FPS")), QStringLiteral("29.97"));
    QCOMPARE(pal2997.heading.value(QStringLiteral("VIDEO_FORMAT")), QStringLiteral("PAL"));
    QCOMPARE(pal2997.rows.size(), 1);
    QCOMPARE(pal2997.rows.at(0).value(QStringLiteral("Name")), QStringLiteral("C001C001 Café"));
    QCOMPARE(pal2997.rows.at(0).value(QStringLiteral("Start")), QStringLiteral("00:59:59:00"));

    // A day of PAL clips alone says PAL, under the rate's plain name.
    const std::vector<AleFile> pal = ingestAleFiles({dayOfClips().at(3)});
    QCOMPARE(pal.at(0).fileName, QStringLiteral("reelwright-ingest_29.97.ale"));
    QCOMPARE(readAle(pal.at(0).text).heading.value(QStringLiteral("VIDEO_FORMAT")), QStringLiteral("PAL"));
}

void TestIngestRecord::writtenIntoTheOutputFolder()
{
    QTemporaryDir folder;
    std::vector<IngestRecordEntry> entries = dayOfClips();
    entries.resize(1);
    QVERIFY(writeIngestRecord(folder.path(), entries).ok());
    entries = dayOfClips();
    const WriteResult result = writeIngestRecord(folder.path(), entries);
    QVERIFY2(result.ok(), qPrintable(result.error));

    // The files of the last write, whole, and nothing else (no file left
    // beside them by the atomic replacement).
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList{QStringLiteral("reelwright-ingest.csv"), QStringLiteral("reelwright-ingest_25.ale"),
            QStringLiteral("reelwright-ingest_29.97_1080.ale"),
            QStringLiteral("reelwright-ingest_29.97_PAL.ale")}));
    const auto content = [&](const QString &name) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(content(QStringLiteral("reelwright-ingest.csv")), ingestCsvText(entries));
    for (const AleFile &ale : ingestAleFiles(entries))
        QCOMPARE(content(ale.fileName), ale.text);
}

// The ALE files are the record's done clips: a rate whose clips have all
// failed since loses its file, and a rate that gets a second picture format
// has one file for each instead of its plain one. Other files stay.
void TestIngestRecord::aleFilesFollowTheRecord()
{
    QTemporaryDir folder;
    const auto aleFiles
        = [&] { return QDir(folder.path()).entryList({QStringLiteral("*.ale*")}, QDir::Files, QDir::Name); };
    QFile other(folder.filePath(QStringLiteral("reelwright-ingest_25.ale.unreadable-20240601-101500")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    const std::vector<IngestRecordEntry> day = dayOfClips();

    // A001C001 at 25, B001C001 at 29.97 (1080).
    std::vector<IngestRecordEntry> entries{day.at(0), day.at(2)};
    QVERIFY(writeIngestRecord(folder.path(), entries).ok());
    QCOMPARE(aleFiles(),
        (QStringList{"reelwright-ingest_25.ale", "reelwright-ingest_25.ale.unreadable-20240601-101500",
            "reelwright-ingest_29.97.ale"}));

    // A001C001 fails when rendered again; a PAL clip comes at 29.97.
    entries.at(0).status = QStringLiteral("failed");
    entries.push_back(day.at(3));
    const WriteResult result = writeIngestRecord(folder.path(), entries);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(aleFiles(),
        (QStringList{"reelwright-ingest_25.ale.unreadable-20240601-101500",
            "reelwright-ingest_29.97_1080.ale", "reelwright-ingest_29.97_PAL.ale"}));
}

// A rate read back from a record someone edited names one file in the output
// folder whatever it holds: never a path out of it, never a line break.
void TestIngestRecord::aleNameOfAnEditedRate_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("out of the folder") << "/../../x"
                                       << "reelwright-ingest__.._.._x.ale";
    QTest::newRow("a fraction") << "25/1"
                                << "reelwright-ingest_25_1.ale";
    QTest::newRow("backslash, line break") << "25\\\n1"
                                           << "reelwright-ingest_25__1.ale";
    QTest::newRow("the program's own label") << "23.976"
                                             << "reelwright-ingest_23.976.ale";
}

void TestIngestRecord::aleNameOfAnEditedRate()
{
    QFETCH(QString, rate);
    QFETCH(QString, fileName);

    // A folder under the name the rate would begin, as the way out would need.
    QTemporaryDir scratch;
    const QString out = scratch.filePath(QStringLiteral("a/b/out"));
    QVERIFY(QDir().mkpath(out + QStringLiteral("/reelwright-ingest_")));
    IngestRecordEntry entry = dayOfClips().front();
    entry.frameRate = rate;
    const std::vector<AleFile> files = ingestAleFiles({entry});
    QCOMPARE(int(files.size()), 1);
    QCOMPARE(files.front().fileName, fileName);

    const WriteResult result = writeIngestRecord(out, {entry});
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(QFileInfo(out + QLatin1Char('/') + fileName).isFile());
    QCOMPARE(QDir(scratch.filePath(QStringLiteral("a"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("b")});
    QCOMPARE(QDir(scratch.filePath(QStringLiteral("a/b"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("out")});
}

// The Tracks column names the output's audio channels, A1 to An; a count no
// output can have (from a record someone edited) names none, and costs nothing.
void TestIngestRecord::aleTracksOfAnEditedChannelCount_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("tracks");

    QString sixtyFour = QStringLiteral("V");
    for (int channel = 1; channel <= 64; ++channel)
        sixtyFour += QStringLiteral("A%1").arg(channel);
    QTest::newRow("none") << 0 << "V";
    QTest::newRow("stereo") << 2 << "VA1A2";
    QTest::newRow("64") << 64 << sixtyFour;
    QTest::newRow("65") << 65 << "V";
    QTest::newRow("two billion") << 2000000000 << "V";
    QTest::newRow("negative") << -3 << "V";
}

void TestIngestRecord::aleTracksOfAnEditedChannelCount()
{
    QFETCH(int, channels);
    QFETCH(QString, tracks);

    IngestRecordEntry entry = dayOfClips().front();
    entry.outputAudioChannels = channels;
    const std::vector<AleFile> files = ingestAleFiles({entry});
    QCOMPARE(int(files.size()), 1);
    const AleDocument ale = readAle(files.front().text);
    QCOMPARE(ale.error, QString());
    QCOMPARE(ale.rows.size(), 1);
    QCOMPARE(ale.rows.front().value(QStringLiteral("Tracks")), tracks);
}

// A CSV that can't be read is renamed aside with the ALE files written from
// it, under one stamp, so that a new record replaces nothing; a second one
// at the same second gets a number.
void TestIngestRecord::unreadableRecordKeptAside()
{
    QTemporaryDir scratch;
    const QDir folder(scratch.path());
    const auto put = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const QByteArray unreadable("Clip,Status\r\nCaf\xe9,done\r\n");
    QVERIFY(put(QStringLiteral("reelwright-ingest.csv"), unreadable));
    QVERIFY(put(QStringLiteral("reelwright-ingest_25.ale"), "25"));
    QVERIFY(put(QStringLiteral("reelwright-ingest_29.97_PAL.ale"), "PAL"));
    QVERIFY(put(QStringLiteral("A001.mov"), "output"));

    const QString csv = folder.filePath(QStringLiteral("reelwright-ingest.csv"));
    const IngestRecordRead read = readIngestRecord(folder.path(), at(10, 15));
    const QString stamp = QStringLiteral(".unreadable-20240601-101500");
    const QStringList aside{csv + stamp, folder.filePath(QStringLiteral("reelwright-ingest_25.ale")) + stamp,
        folder.filePath(QStringLiteral("reelwright-ingest_29.97_PAL.ale")) + stamp};
    QCOMPARE(read.keptAside, aside);
    QCOMPARE(read.unreadable,
        QStringLiteral("%1 can't be read (it isn't UTF-8 text); kept as %2").arg(csv, aside.join(", ")));
    QVERIFY(read.record.entries.empty());
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name),
        (QStringList{"A001.mov", "reelwright-ingest.csv.unreadable-20240601-101500",
            "reelwright-ingest_25.ale.unreadable-20240601-101500",
            "reelwright-ingest_29.97_PAL.ale.unreadable-20240601-101500"}));
    QFile kept(aside.at(0));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), unreadable);

    // The next one in the same second.
    QVERIFY(put(QStringLiteral("reelwright-ingest.csv"), "no record"));
    const IngestRecordRead second = readIngestRecord(folder.path(), at(10, 15));
    QCOMPARE(second.keptAside, QStringList{csv + stamp + QStringLiteral("-2")});

    // None there, or one that reads: nothing kept aside.
    QVERIFY(readIngestRecord(folder.path(), at(10, 15)).unreadable.isEmpty());
    QVERIFY(put(QStringLiteral("reelwright-ingest.csv"), ingestCsvText(dayOfClips())));
    const IngestRecordRead good = readIngestRecord(folder.path(), at(10, 15));
    QCOMPARE(good.unreadable, QString());
    QVERIFY(good.record.entries == dayOfClips());
    QCOMPARE(good.record.columns, ingestCsvColumnNames());

    // A folder under the record's name holds no rows: it stays, and the write fails over it.
    QVERIFY(QFile::remove(csv));
    QVERIFY(folder.mkdir(QStringLiteral("reelwright-ingest.csv")));
    const IngestRecordRead folderRead = readIngestRecord(folder.path(), at(10, 16));
    QCOMPARE(folderRead.unreadable, QString());
    QCOMPARE(folderRead.keptAside, QStringList());
    QVERIFY(QFileInfo(csv).isDir());
}

void TestIngestRecord::writeRefused_data()
{
    QTest::addColumn<QString>("folder"); // relative to a scratch folder holding a file "plain"
    QTest::addColumn<QString>("why"); // the reason's end

    // clang-format off
    QTest::newRow("folder missing")          << "gone"  << "No such file or directory";
    QTest::newRow("folder is a plain file")  << "plain" << "Not a directory";
    // clang-format on
}

void TestIngestRecord::writeRefused()
{
    QFETCH(QString, folder);
    QFETCH(QString, why);
    QTemporaryDir scratch;
    QFile plain(scratch.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    const QString output = scratch.filePath(folder);
    const WriteResult result = writeIngestRecord(output, dayOfClips());
    QVERIFY2(result.error.startsWith(QStringLiteral("cannot write %1/reelwright-ingest.csv: ").arg(output)),
        qPrintable(result.error));
    QVERIFY2(result.error.endsWith(why), qPrintable(result.error));
}

// What another program wrote since stays; this one's rows replace theirs
// for the same clip; its outputs go into one generation each write, numbered
// after the others'.
void TestIngestRecord::backlogMergedIntoTheDisk()
{
    QTemporaryDir out;
    const std::vector<IngestRecordEntry> clips = dayOfClips();
    // Another program's record: the first two clips.
    QVERIFY(writeIngestRecord(out.path(), {clips.at(0), clips.at(1)}).ok());
    QFile output(out.filePath(QStringLiteral("B001C001.mov")));
    QVERIFY(output.open(QIODevice::WriteOnly) && output.write("picture") == 7);
    output.close();
    const MhlOutputDescription described
        = describeOutput(out.path(), output.fileName(), QStringLiteral("0123456789abcdef"), at(10, 15));
    QVERIFY(described.record);

    IngestRecordEntry again = clips.at(1);
    again.preset = QStringLiteral("Prores Proxy");
    RecordBacklog backlog;
    backlog.rows = {again, clips.at(2)};
    backlog.outputs = {*described.record};
    const RecordWriteOutcome written = writeRecordBacklog(backlog, out.path(), MhlCreator{}, at(10, 16));
    QCOMPARE(written.historyError, QString());
    QCOMPARE(written.filesError, QString());
    QVERIFY(written.historyWritten && written.filesWritten);
    QVERIFY(backlog.empty());
    QFile csv(out.filePath(QString(ingestCsvFileName)));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const auto read = readIngestCsv(csv.readAll());
    QVERIFY(read);
    QCOMPARE(*read, (std::vector<IngestRecordEntry>{clips.at(0), again, clips.at(2)}));
    QCOMPARE(int(listMhlGenerations(out.path()).size()), 1);
    // The lock is let go: nothing of it is left but its folder.
    QVERIFY(!QFileInfo::exists(out.filePath(QString(recordLockFile))));

    // A row that can't be written stays for the next write; the output with it.
    csv.close();
    QVERIFY(csv.remove());
    QVERIFY(QDir().mkpath(csv.fileName()));
    QVERIFY(QFile::remove(out.filePath(QStringLiteral("ascmhl/ascmhl_chain.xml"))));
    QVERIFY(QDir().mkpath(out.filePath(QStringLiteral("ascmhl/ascmhl_chain.xml"))));
    backlog.rows = {clips.at(3)};
    backlog.outputs = {*described.record};
    const RecordWriteOutcome failed = writeRecordBacklog(backlog, out.path(), MhlCreator{}, at(10, 17));
    QVERIFY2(
        failed.historyError.contains(QLatin1String("ascmhl_chain.xml")), qPrintable(failed.historyError));
    QVERIFY2(failed.filesError.contains(ingestCsvFileName), qPrintable(failed.filesError));
    QVERIFY(!failed.historyWritten && !failed.filesWritten);
    QCOMPARE(int(backlog.rows.size()), 1);
    QCOMPARE(int(backlog.outputs.size()), 1);
}

// While another program holds the lock, a write waits for it and then gives
// up with who holds it; its backlog waits for the next write.
void TestIngestRecord::backlogWaitsForTheLock()
{
    QTemporaryDir out;
    QVERIFY(QDir().mkpath(out.filePath(QStringLiteral(".reelwright"))));
    QLockFile other(out.filePath(QString(recordLockFile)));
    QVERIFY(other.tryLock(0));
    RecordBacklog backlog;
    backlog.rows = {dayOfClips().at(0)};
    const QString failed = writeRecordBacklog(backlog, out.path(), MhlCreator{}, at(10, 15), 200).filesError;
    QVERIFY2(failed.startsWith(QLatin1String("the ingest record is being written by ")), qPrintable(failed));
    QVERIFY(failed.contains(QString::number(QCoreApplication::applicationPid())));
    QCOMPARE(int(backlog.rows.size()), 1);
    QVERIFY(!QFileInfo::exists(out.filePath(QString(ingestCsvFileName))));

    other.unlock();
    QVERIFY(writeRecordBacklog(backlog, out.path(), MhlCreator{}, at(10, 16), 200).filesWritten);
    QVERIFY(backlog.empty());
    QVERIFY(QFileInfo::exists(out.filePath(QString(ingestCsvFileName))));
}

// A lock whose program was killed on this machine holds nobody up.
void TestIngestRecord::lockOfAKilledProgramTakenOver()
{
    QTemporaryDir out;
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList{});
    QVERIFY(ended.waitForStarted());
    const qint64 pid = ended.processId();
    QVERIFY(ended.waitForFinished());
    QVERIFY(QDir().mkpath(out.filePath(QStringLiteral(".reelwright"))));
    QFile lock(out.filePath(QString(recordLockFile)));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(
        QByteArray::number(pid) + "\nreelwright-watch\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    RecordBacklog backlog;
    backlog.rows = {dayOfClips().at(0)};
    QVERIFY(writeRecordBacklog(backlog, out.path(), MhlCreator{}, at(10, 15), 5000).filesWritten);
    QVERIFY(backlog.empty());
}

// A full disk is told as such, not as a refusal to sync.
void TestIngestRecord::writeOnAFullDisk()
{
    QTemporaryDir folder;
    if (::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("this machine doesn't let the tests mount a file system (needs root and the mount capability)");
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{folder.path()};
    QFile filler(folder.filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) { }
    filler.close();

    const WriteResult result = writeIngestRecord(folder.path(), dayOfClips());
    QVERIFY2(
        result.error.startsWith(QStringLiteral("cannot write %1/reelwright-ingest.csv: ").arg(folder.path())),
        qPrintable(result.error));
    QVERIFY2(result.error.endsWith(QLatin1String("No space left on device")), qPrintable(result.error));
}

// A record of deliverable sets: one row per output, the columns Deliverable
// and Kind after the program's others, read back equal; a clip's output
// replaces only its own row; the ALE lists the outputs that relink. Without
// a set, the columns stay out.
void TestIngestRecord::deliverableRows()
{
    IngestRecordEntry editorial = doneClip(QStringLiteral("A001"), QStringLiteral("25"), "10:00:00:00", 250);
    editorial.deliverable = QStringLiteral("editorial");
    editorial.kind = QStringLiteral("editorial");
    editorial.outputPath = QStringLiteral("EDITORIAL/A001.mov");
    IngestRecordEntry review = editorial;
    review.deliverable = QStringLiteral("review");
    review.kind = QStringLiteral("review");
    review.outputPath = QStringLiteral("REVIEW/A001_10-00-00-00.mp4");

    QVERIFY(!ingestCsvText({doneClip(QStringLiteral("A001"), QStringLiteral("25"), "10:00:00:00", 250)})
                 .contains("Deliverable"));
    const QByteArray text = ingestCsvText({editorial, review});
    const IngestCsvRecord read = readIngestCsvRecord(text);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.columns, ingestCsvColumnNames() + ingestCsvDeliverableColumnNames());
    QCOMPARE(int(read.entries.size()), 2);
    QVERIFY(read.entries[0] == editorial);
    QVERIFY(read.entries[1] == review);

    // The clip's failure before any render (no deliverable) is replaced by
    // its outputs; a review rendered again replaces only the review's row.
    IngestRecordEntry failedBefore
        = doneClip(QStringLiteral("A001"), QStringLiteral("25"), "10:00:00:00", 250);
    failedBefore.status = QStringLiteral("failed");
    std::vector<IngestRecordEntry> rows{failedBefore};
    putRecordRow(rows, editorial);
    putRecordRow(rows, review);
    QCOMPARE(int(rows.size()), 2);
    IngestRecordEntry again = review;
    again.status = QStringLiteral("failed");
    putRecordRow(rows, again);
    QCOMPARE(int(rows.size()), 2);
    QCOMPARE(rows[0].deliverable, QStringLiteral("editorial"));
    QCOMPARE(rows[1].status, QStringLiteral("failed"));

    const std::vector<AleFile> ale = ingestAleFiles({editorial, review});
    QCOMPARE(int(ale.size()), 1);
    QVERIFY(ale.front().text.contains("EDITORIAL/A001.mov"));
    QVERIFY(!ale.front().text.contains("REVIEW/"));
}

// Outputs graded by a look: the columns Look and Look Hash after the set's,
// read back equal, only once a row has a look; the ALE's rows get the look of
// their clip's done review output.
void TestIngestRecord::lookColumns()
{
    IngestRecordEntry editorial = doneClip(QStringLiteral("A001"), QStringLiteral("25"), "10:00:00:00", 250);
    editorial.deliverable = QStringLiteral("editorial");
    editorial.kind = QStringLiteral("editorial");
    editorial.outputPath = QStringLiteral("EDITORIAL/A001.mov");
    IngestRecordEntry review = editorial;
    review.deliverable = QStringLiteral("review");
    review.kind = QStringLiteral("review");
    review.outputPath = QStringLiteral("REVIEW/A001.mp4");

    const QByteArray flat = ingestCsvText({editorial, review});
    QVERIFY(!flat.contains("Look"));
    QVERIFY(!ingestAleFiles({editorial, review}).front().text.contains("Look"));

    review.look = QStringLiteral("Show_v3.cube + CDL (slope 1.1 1 1, offset 0 0 0, power 1 1 1, sat 0.9)");
    review.lookHash = QStringLiteral("0123456789abcdef");
    IngestRecordEntry show = review;
    show.deliverable = QStringLiteral("show");
    show.outputPath.clear();
    show.status = QStringLiteral("failed");
    show.look = QStringLiteral("Missing.cube");
    show.lookHash.clear();
    const IngestCsvRecord read = readIngestCsvRecord(ingestCsvText({editorial, review, show}));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.columns,
        ingestCsvColumnNames() + ingestCsvDeliverableColumnNames() + ingestCsvLookColumnNames());
    QCOMPARE(int(read.entries.size()), 3);
    QVERIFY(read.entries[0] == editorial);
    QVERIFY(read.entries[1] == review);
    QVERIFY(read.entries[2] == show);

    // The failed output's look isn't what the dailies showed.
    const std::vector<AleFile> ale = ingestAleFiles({editorial, review, show});
    QCOMPARE(int(ale.size()), 1);
    const QList<QByteArray> lines = ale.front().text.split('\n');
    const int column = int(lines.indexOf("Column\r"));
    QVERIFY(column >= 0 && column + 4 < lines.size());
    QVERIFY(lines.at(column + 1).endsWith("\tPreset\tReview Look\r"));
    QVERIFY2(
        lines.at(column + 4).endsWith("\t" + review.look.toUtf8() + "\r"), lines.at(column + 4).constData());
}

QTEST_GUILESS_MAIN(TestIngestRecord)
#include "tst_ingestrecord.moc"
