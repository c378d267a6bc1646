// Reading FFmpeg's output while it renders: lines out of chunks that end
// anywhere, the status-line text and the time reached. Chunks are cut the way
// a busy reader receives FFmpeg's output (see the reader's header).
#include <QtTest>

#include "render/progress.h"

namespace {

// FFmpeg's own reports, as one render wrote them to a pipe.
const QByteArray report1
    = "frame=   12 fps=0.0 q=28.0 size=       0kB time=00:00:00.40 bitrate=   0.9kbits/s speed=0.79x    \r";
// Ends in "\r" like the report before it, as FFmpeg rewrites its status line in place. The last
// report ends in "\n".
const QByteArray report2
    = "frame=   25 fps= 24 q=28.0 size=     256kB time=00:00:00.92 bitrate=2276.9kbits/s speed=0.88x    \r";
const QByteArray lastReport
    = "frame=   50 fps= 26 q=-1.0 Lsize=     282kB time=00:00:02.00 bitrate=1153.6kbits/s speed=1.05x    \n";
const QByteArray banner = "Output #0, mp4, to '/o/Clip.mp4':\n  Metadata:\n";

// The expected answer, worked out from the whole stream at once. Empty parts are dropped, so
// "\r\n" counts as one line end: "a\r\nb\r\n" gives a and b.
QStringList linesOf(const QByteArray &bytes)
{
    QStringList lines;
    for (const QByteArray &line : bytes.split('\n')) {
        for (const QByteArray &part : line.split('\r')) {
            if (!part.isEmpty())
                lines.append(QString::fromUtf8(part));
        }
    }
    return lines;
}

// Feeds `stream` in chunks of the given sizes (the rest in one last chunk).
QStringList feedInChunks(const QByteArray &stream, const QList<int> &sizes, OutputLineReader &reader)
{
    QStringList lines;
    // Where the next chunk begins. Sizes 3 and 4 on ten bytes give the bytes 0-2, 3-6 and 7-9.
    int at = 0;
    for (const int size : sizes) {
        lines += reader.feed(stream.mid(at, size));
        at += size;
    }
    // Empty when the sizes already cover the stream, so the reader must also take an empty chunk.
    lines += reader.feed(stream.mid(at));
    return lines;
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void chunks_data();
    void chunks();
    void everySplit();
    void unfinishedTail();
    void longLine();
    void progressText_data();
    void progressText();
    void progressTime_data();
    void progressTime();
};

// Every stream here ends with a line end, as chunks() expects nothing to be left in the reader.
void TestProgress::chunks_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("sizes");

    const QByteArray reports = banner + report1 + report2 + lastReport;
    // clang-format off
    QTest::newRow("one report a chunk")         << QByteArray(report1 + report2 + lastReport) << QList<int>{int(report1.size()), int(report2.size())};
    QTest::newRow("all reports in one chunk")   << reports << QList<int>{};
    QTest::newRow("report after other text")    << QByteArray("Last message repeated 1 times\n" + report1) << QList<int>{};
    // Cuts 20 bytes into the first report, again 3 bytes later and 40 bytes after that, so one
    // line is put together from several chunks.
    QTest::newRow("report cut in the middle")   << reports << QList<int>{int(banner.size()) + 20, 3, 40};
    // "\r" is the last byte of its chunk, when nothing shows yet whether a "\n" follows.
    QTest::newRow("cut right after \\r")        << reports << QList<int>{int(banner.size() + report1.size())};
    // The chunks are "a\r", "\n" and "b\r\n": the "\n" that comes alone must not make an empty
    // line.
    QTest::newRow("\\r\\n line ends")           << QByteArray("a\r\nb\r\n") << QList<int>{2, 1};
    // 27 bytes come before the "é", so byte 28 is the first of its two.
    QTest::newRow("UTF-8 split after lead byte")  << QByteArray("Input #0, mxf, from '/w/Café ü.mxf':\n") << QList<int>{28};
    // The character's first byte is the sixth of the stream. The next two bytes come one by one,
    // and its last byte comes with the rest.
    QTest::newRow("UTF-8 split in a 4-byte char") << QByteArray("clip \xf0\x9f\x8e\xac done\n") << QList<int>{6, 1, 1};
    // clang-format on
}

void TestProgress::chunks()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, sizes);

    OutputLineReader reader;
    QCOMPARE(feedInChunks(stream, sizes, reader), linesOf(stream));
    // After a final line end the reader holds nothing back, and finish() has no line to give.
    QCOMPARE(reader.pendingBytes(), 0);
    QCOMPARE(reader.finish(), QString());
}

void TestProgress::everySplit()
{
    // Every place one cut can fall, through reports and multi-byte characters.
    const QByteArray stream
        = QByteArray("Input #0, mxf, from 'Café \xf0\x9f\x8e\xac.mxf':\n") + report1 + report2 + lastReport;
    // Includes 0 and the full size, where one of the two chunks is empty.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        OutputLineReader reader;
        QCOMPARE(feedInChunks(stream, {cut}, reader), linesOf(stream));
    }
    // And one byte at a time.
    OutputLineReader reader;
    // One size for each byte, so a multi-byte character never arrives whole.
    QList<int> ones;
    for (int i = 0; i < stream.size(); ++i)
        ones.append(1);
    QCOMPARE(feedInChunks(stream, ones, reader), linesOf(stream));
}

void TestProgress::unfinishedTail()
{
    // A report, then the start of the next one ending in half of "é".
    const QByteArray partial = "frame=   13 fps=0.0 q=28.0 Caf\xc3";
    OutputLineReader reader;
    // Only the finished report comes out, without its "\r"; the beginning of the next stays in the
    // reader.
    QCOMPARE(reader.feed(report1 + partial), QStringList{QString::fromUtf8(report1.chopped(1))});
    // Counted in bytes, so the half character counts as one.
    QCOMPARE(reader.pendingBytes(), partial.size());
    // Completes the "é" but not the line, so still no line is handed on.
    QCOMPARE(reader.feed("\xa9"), QStringList());
    // The stream ended without a line end: the last line is still whole.
    QCOMPARE(reader.finish(), QStringLiteral("frame=   13 fps=0.0 q=28.0 Café"));
    QCOMPARE(reader.pendingBytes(), 0);
    // The first finish() emptied the reader, so a second has nothing to give.
    QCOMPARE(reader.finish(), QString());
}

void TestProgress::longLine()
{
    // No line end for a long time: handed on in pieces, never cut inside a character.
    const QByteArray eAcute = "\xc3\xa9";
    // The limit falls between the two bytes of the "é". The piece therefore ends before it, one
    // byte short of the limit, and the 12 bytes left over wait for finish().
    QByteArray stream = QByteArray(OutputLineReader::maxLineBytes - 1, 'x') + eAcute + QByteArray(10, 'y');
    OutputLineReader reader;
    const QStringList lines = reader.feed(stream);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(), QString(OutputLineReader::maxLineBytes - 1, QLatin1Char('x')));
    QCOMPARE(reader.finish(), QStringLiteral("éyyyyyyyyyy"));
}

void TestProgress::progressText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("the Part's example")
        << "frame=  250 fps= 50 q=28.0 size=    2048kB time=00:00:10.00 bitrate=1677.7kbits/s speed=2.01x"
        << "Working on Clip0042 time=00:00:10.00 speed=2.01x";
    QTest::newRow("FFmpeg 5.1 report")
        << QString::fromUtf8(report2.chopped(1)) << "Working on Clip0042 time=00:00:00.92 speed=0.88x";
    QTest::newRow("last report")
        << QString::fromUtf8(lastReport.chopped(1)) << "Working on Clip0042 time=00:00:02.00 speed=1.05x";
    // A value ends at the first blank, so the padded speed comes out empty.
    QTest::newRow("blank after speed=")
        << "frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x"
        << "Working on Clip0042 time=00:00:00.00 speed=";
    // "frame=" begins at index 2 here. In the next row it begins at index 9, which is too far in
    // to count.
    QTest::newRow("frame= within 8 characters")
        << "  frame=5 time=00:00:00.20" << "Working on Clip0042 time=00:00:00.20";
    QTest::newRow("frame= after 8 characters")
        << "progress frame=5 time=00:00:00.20" << "<none>";
    QTest::newRow("banner")          << "  Stream #0:0: Video: h264" << "<none>";
    QTest::newRow("warning")         << "Past duration 0.999 too large" << "<none>";
    QTest::newRow("empty")           << "" << "<none>";
    // clang-format on
}

void TestProgress::progressText()
{
    QFETCH(QString, line);
    QFETCH(QString, text);
    // The leading "::" is needed, as the test method of the same name hides the function.
    QCOMPARE(::progressText(line, QStringLiteral("Clip0042")).value_or(QStringLiteral("<none>")), text);
}

void TestProgress::progressTime_data()
{
    QTest::addColumn<QString>("line");
    // -1 stands for no time at all.
    QTest::addColumn<double>("seconds");

    // clang-format off
    QTest::newRow("report")          << QString::fromUtf8(report2.chopped(1)) << 0.92;
    // 1 * 3600 + 2 * 60 + 3.5 = 3723.5.
    QTest::newRow("hours")           << "frame=1 time=01:02:03.50 bitrate=1" << 3723.5;
    // The sign belongs to the whole time. Read from the hours as a number it would be lost, as -00
    // is 0.
    QTest::newRow("negative start")  << "frame=1 time=-00:00:00.04 bitrate=N/A" << -0.04;
    QTest::newRow("N/A")             << "frame=0 time=N/A bitrate=N/A" << -1.0;
    QTest::newRow("no time")         << "Stream mapping:" << -1.0;
    // "time=" has to begin a word to count.
    QTest::newRow("part of a word")  << "frame=1 xtime=00:00:01.00" << -1.0;
    // clang-format on
}

void TestProgress::progressTime()
{
    QFETCH(QString, line);
    QFETCH(double, seconds);
    const std::optional<double> time = ::progressTime(line);
    // -1.0 is stored exactly, so this comparison is reliable. Below, a missing time becomes -1 and
    // fails against any real one.
    if (seconds == -1.0)
        QVERIFY(!time);
    else
        QCOMPARE(time.value_or(-1), seconds);
}

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
