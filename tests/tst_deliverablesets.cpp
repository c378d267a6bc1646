// Deliverable sets through the watch engine without a window, with the real
// FFmpeg and FFprobe: one job per clip writes every deliverable, each output
// checked and recorded on its own; a deliverable that fails never fails or
// shortens another; a name that would replace another file fails the clip.
#include <sys/mount.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "engineharness.h"
#include "record/ingestrecord.h"
#include "render/lutbake.h"
#include "testhome.h"
#include "watchharness.h"

using namespace watchtest;
using enginetest::CopyProcess;
using enginetest::EngineFixture;
using enginetest::EngineTrail;

namespace {

// Writes the set of `deliverables` (a JSON array) as the file the setting names.
bool chooseSet(EngineFixture &fixture, const QByteArray &deliverables)
{
    const QString path = fixture.root.path() + QStringLiteral("/set.json");
    const QByteArray text = "{\"deliverables\": " + deliverables + "}";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    fixture.prefs.setText("deliverableSet", path);
    return true;
}

// The channels of each audio stream of the file at `path`, in order.
QList<int> audioStreamsOf(const QString &path)
{
    QProcess probe;
    probe.start(ffprobe, {"-v", "error", "-print_format", "json", "-show_streams", path});
    probe.waitForFinished(60000);
    const ReadResult answer = readProbeAnswer(probe.readAllStandardOutput());
    QList<int> streams;
    if (!answer.value || !answer.value->contains("streams"))
        return streams;
    for (const OrderedJson &stream : (*answer.value)["streams"])
        if (stream.value("codec_type", std::string()) == "audio")
            streams.append(stream.value("channels", 0));
    return streams;
}

std::vector<IngestRecordEntry> recordOf(const QString &outputFolder)
{
    QFile csv(QDir(outputFolder).filePath(QString(ingestCsvFileName)));
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    return readIngestCsvRecord(csv.readAll()).entries;
}

// Bytes each thread of this process has read so far (rchar of its
// /proc/self/task/TID/io: every read call, from files and pipes alike), by
// thread id; empty where the system doesn't tell. Unlike the process's own
// count, it leaves out the children it has waited for (FFmpeg, FFprobe).
QHash<QString, qint64> bytesReadByThreads()
{
    QHash<QString, qint64> read;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile io(tasks.filePath(thread + QStringLiteral("/io")));
        if (!io.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("rchar:"))
                read.insert(thread, line.mid(6).trimmed().toLongLong());
    }
    return read;
}

// What the threads of this process read since `before` (bytesReadByThreads()).
qint64 bytesReadSince(const QHash<QString, qint64> &before)
{
    qint64 read = 0;
    const QHash<QString, qint64> now = bytesReadByThreads();
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        read += it.value() - before.value(it.key(), 0);
    return read;
}

// A program of the system, also where sbin isn't on the PATH (not root).
QString systemProgram(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty()
        ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
        : found;
}

// Runs `program` to its end; its output in `said` when it fails.
bool runProgram(const QString &program, const QStringList &args, QString *said = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // A FUSE file system's daemon leaves the mount command; only that one is waited for.
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok && said)
        *said += QString::fromLocal8Bit(process.readAll()).trimmed() + QLatin1Char(' ');
    return ok;
}

// A small exFAT volume, an image file mounted through exfat-fuse on `folder`:
// as another user the image itself, as root (whom exfat-fuse mounts only a
// block device for) through a loop device. Unmounted when it goes, also when
// a test fails midway.
struct ExfatVolume
{
    QString folder;
    QString loopDevice;
    bool mounted = false;

    // Empty when mounted; else why not.
    QString mount(const QString &image, const QString &onFolder)
    {
        const QString mkfs = systemProgram(QStringLiteral("mkfs.exfat"));
        const QString fuse = systemProgram(QStringLiteral("mount.exfat-fuse"));
        if (mkfs.isEmpty() || fuse.isEmpty())
            return QStringLiteral("mkfs.exfat or mount.exfat-fuse isn't installed (exfatprogs, exfat-fuse)");
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            return QStringLiteral("this machine has no FUSE (/dev/fuse)");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 << 20))
            return QStringLiteral("can't make the image ") + image;
        file.close();
        QString said;
        if (!runProgram(mkfs, {image}, &said))
            return QStringLiteral("mkfs.exfat failed: ") + said;
        folder = onFolder;
        mounted = runProgram(fuse, {image, folder}, &said);
        const QString losetup = systemProgram(QStringLiteral("losetup"));
        if (!mounted && !losetup.isEmpty()) {
            QProcess attach;
            attach.start(losetup, {"--find", "--show", image});
            if (attach.waitForFinished(60000) && attach.exitCode() == 0) {
                loopDevice = QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
                mounted = runProgram(fuse, {loopDevice, folder}, &said);
            } else {
                said += QString::fromLocal8Bit(attach.readAllStandardError()).trimmed();
            }
        }
        return mounted
            ? QString()
            : QStringLiteral("this machine doesn't let the tests mount exFAT through FUSE: ") + said;
    }

    ~ExfatVolume()
    {
        if (mounted && !runProgram(QStringLiteral("fusermount"), {"-u", folder})
            && !runProgram(QStringLiteral("fusermount3"), {"-u", folder}))
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        if (!loopDevice.isEmpty())
            runProgram(systemProgram(QStringLiteral("losetup")), {"-d", loopDevice});
    }
};

// A 2-point .cube of `rows` (red changes fastest), one "r g b" a row.
bool writeCube(const QString &path, const QStringList &rows)
{
    QFile file(path);
    const QByteArray text = "LUT_3D_SIZE 2\n" + rows.join(QLatin1Char('\n')).toUtf8() + "\n";
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The first frame of `path` made 32x18 by averaging (so that its colours
// outlast the coding), as red, green and blue samples.
QByteArray smallPicture(const QString &path)
{
    QProcess decode;
    decode.start(ffmpeg,
        {"-hide_banner", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-vf",
            "scale=32:18:flags=area", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    decode.waitForFinished(60000);
    return decode.readAllStandardOutput();
}

// The mean difference of each sample of `a` from the sample of `b` at the
// same pixel `shift` channels on (1: red against green, green against blue).
double meanDifference(const QByteArray &a, const QByteArray &b, int shift)
{
    if (a.size() != b.size() || a.isEmpty())
        return 1e9;
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        const int pixel = i - i % 3;
        sum += std::abs(int(quint8(a.at(i))) - int(quint8(b.at(pixel + (i % 3 + shift) % 3))));
    }
    return sum / a.size();
}

} // namespace

class TestDeliverableSets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setsRender_data();
    void setsRender();
    void fullDestinationFailsOnlyItsDeliverable();
    void clashFailsTheClip();
    void fedClipIsReadOnce_data();
    void fedClipIsReadOnce();
    void caseFoldedNamesOnExfat_data();
    void caseFoldedNamesOnExfat();
    void camerasGradedByTheirRules();

private:
    QTemporaryDir m_home;
};

void TestDeliverableSets::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
}

void TestDeliverableSets::setsRender_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QStringList>("outputs"); // below the output folder, sorted
    QTest::addColumn<QList<int>>("channels"); // each output's, in the order of `outputs`
    QTest::addColumn<int>("tones"); // the clip's mono audio streams

    QTest::newRow("one") << QByteArray(
        R"([{"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast"}])")
                         << QStringList{"A.mp4"} << QList<int>{2} << 2;
    QTest::newRow("editorial + review, named by templates")
        << QByteArray(R"([{"id": "editorial", "kind": "editorial", "preset": "Prores Proxy",
                           "folder": "{out}/EDITORIAL"},
                          {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast",
                           "folder": "{out}/REVIEW", "name": "{clip}_{tc}", "scale": "160x90"}])")
        << QStringList{"EDITORIAL/A.mov", "REVIEW/A_10-00-00-00.mp4"} << QList<int>{2, 2} << 2;
    // Relinking needs every source track as it is: four mono tracks stay four.
    QTest::newRow("editorial of four mono tracks")
        << QByteArray(R"([{"id": "editorial", "kind": "editorial", "preset": "Prores Proxy",
                           "folder": "{out}/EDITORIAL"},
                          {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast",
                           "folder": "{out}/REVIEW"}])")
        << QStringList{"EDITORIAL/A.mov", "REVIEW/A.mp4"} << QList<int>{4, 2} << 4;
    QTest::newRow("three, one isolated")
        << QByteArray(R"([{"id": "proxy", "preset": "Prores Proxy", "folder": "{out}/PROXY"},
                          {"id": "lt", "kind": "editorial", "preset": "Prores LT", "folder": "{out}/LT",
                           "isolate": true},
                          {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast",
                           "folder": "{out}/REVIEW"}])")
        << QStringList{"LT/A.mov", "PROXY/A.mov", "REVIEW/A.mp4"} << QList<int>{2, 2, 2} << 2;
}

void TestDeliverableSets::setsRender()
{
    QFETCH(QByteArray, set);
    QFETCH(QStringList, outputs);
    QFETCH(QList<int>, channels);
    QFETCH(int, tones);

    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(chooseSet(fixture, set));
    QSignalSpy delivered(fixture.engine.get(), &WatchEngine::deliverableDone);
    QSignalSpy done(fixture.engine.get(), &WatchEngine::clipDone);
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/A.mxf"), 1, QStringLiteral("10:00:00:00"), tones));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("A")), renderTimeoutMs);
    QCOMPARE(fixture.status(QStringLiteral("A")), QStringLiteral("done"));
    // The record's files are being written beside the outputs until then.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->recordBeingWritten(), 30000);
    QCOMPARE(outputsBelow(fixture.out), outputs);
    QCOMPARE(delivered.size(), outputs.size());
    QCOMPARE(done.size(), 1);

    // Each output on its own: whole, stamped, with its channels.
    for (int i = 0; i < outputs.size(); ++i) {
        const OutputFacts facts = outputFacts(QDir(fixture.out).filePath(outputs.at(i)));
        QVERIFY2(facts.read, qPrintable(outputs.at(i)));
        QCOMPARE(facts.frames, 25);
        QCOMPARE(facts.audioChannels, channels.at(i));
        if (outputs.at(i).endsWith(QLatin1String(".mov"))) {
            QCOMPARE(facts.timecode, QStringLiteral("10:00:00:00"));
            QCOMPARE(facts.reelName, QStringLiteral("A"));
        }
        if (outputs.at(i).startsWith(QLatin1String("EDITORIAL/"))) {
            QList<int> mono;
            for (int tone = 0; tone < tones; ++tone)
                mono.append(1);
            QCOMPARE(audioStreamsOf(QDir(fixture.out).filePath(outputs.at(i))), mono);
        }
    }

    // One row per output, each naming its deliverable.
    const std::vector<IngestRecordEntry> record = recordOf(fixture.out);
    QStringList recorded;
    for (const IngestRecordEntry &entry : record) {
        QCOMPARE(entry.status, QStringLiteral("done"));
        QVERIFY(!entry.deliverable.isEmpty());
        QVERIFY(!entry.outputXxh64.isEmpty());
        recorded.append(entry.outputPath);
    }
    recorded.sort();
    QCOMPARE(recorded, outputs);
    // The ALE lists what relinks: the editorial outputs and those without a kind.
    QString ale;
    for (const QString &name : QDir(fixture.out).entryList({QStringLiteral("*.ale")}, QDir::Files)) {
        QFile file(QDir(fixture.out).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        ale += QString::fromUtf8(file.readAll());
    }
    for (const IngestRecordEntry &entry : record)
        QCOMPARE(ale.contains(entry.outputPath), entry.kind != QLatin1String("review"));
    // The output folder's hash-list history records every output where it lies.
    QString history;
    const QDir ascmhl(fixture.out + QStringLiteral("/ascmhl"));
    for (const QString &name : ascmhl.entryList({QStringLiteral("*.mhl")}, QDir::Files)) {
        QFile file(ascmhl.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        history += QString::fromUtf8(file.readAll());
    }
    for (const QString &output : outputs)
        QVERIFY2(history.contains(QStringLiteral(">") + output + QStringLiteral("<")), qPrintable(output));

    // Watching again with the record lost (a program killed before it wrote
    // it): the clip is done by its outputs, nothing renders, and each output
    // gets its row back late, under its deliverable.
    EngineFixture again;
    QVERIFY(again.setUp());
    fixture.engine.reset();
    QVERIFY(QFile::remove(QDir(fixture.out).filePath(QString(ingestCsvFileName))));
    QVERIFY(chooseSet(again, set));
    again.prefs.setText("watchfolder", fixture.watch);
    again.prefs.setText("lastoutputloc", fixture.out);
    again.start();
    QTRY_COMPARE_WITH_TIMEOUT(again.status(QStringLiteral("A")), QStringLiteral("done"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(int(recordOf(fixture.out).size()), outputs.size(), 30000);
    QVERIFY(again.engine->renders().empty());
    for (const IngestRecordEntry &late : recordOf(fixture.out)) {
        QVERIFY(late.recordedLate);
        QCOMPARE(late.status, QStringLiteral("done"));
        const auto first = std::find_if(record.begin(), record.end(),
            [&late](const IngestRecordEntry &entry) { return entry.outputPath == late.outputPath; });
        QVERIFY2(first != record.end(), qPrintable(late.outputPath));
        QCOMPARE(late.deliverable, first->deliverable);
        QCOMPARE(late.kind, first->kind);
        QCOMPARE(late.outputXxh64, first->outputXxh64);
        QCOMPARE(late.sourceXxh64, first->sourceXxh64);
    }
}

void TestDeliverableSets::fullDestinationFailsOnlyItsDeliverable()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    const QString small = fixture.out + QStringLiteral("/SMALL");
    QVERIFY(QDir().mkpath(small));
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=32k") != 0)
        QSKIP("this machine doesn't let the tests mount a file system (needs root and the mount capability)");
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{small};

    QVERIFY(chooseSet(fixture,
        R"([{"id": "proxy", "preset": "Prores Proxy", "folder": "{out}/PROXY"},
            {"id": "small", "preset": "Prores Proxy", "folder": "{out}/SMALL"},
            {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast", "folder": "{out}/REVIEW"}])"));
    QSignalSpy delivered(fixture.engine.get(), &WatchEngine::deliverableDone);
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/A.mxf"), 1));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("A")), renderTimeoutMs);
    QCOMPARE(fixture.status(QStringLiteral("A")), QStringLiteral("failed"));
    const std::shared_ptr<ClipInfo> clip = fixture.clip(QStringLiteral("A"));
    QVERIFY2(clip->failure.startsWith(QLatin1String("small: ")), qPrintable(clip->failure));
    QVERIFY2(clip->failure.contains(QLatin1String("No space left on device")), qPrintable(clip->failure));
    QVERIFY2(clip->deliverableNote.contains(QLatin1String("proxy: done")), qPrintable(clip->deliverableNote));
    // The others done and whole; nothing under the full one's name, no temporary.
    QCOMPARE(delivered.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->recordBeingWritten(), 30000);
    QCOMPARE(outputsBelow(fixture.out), QStringList({"PROXY/A.mov", "REVIEW/A.mp4"}));
    for (const QString &output : {QStringLiteral("PROXY/A.mov"), QStringLiteral("REVIEW/A.mp4")})
        QCOMPARE(outputFacts(QDir(fixture.out).filePath(output)).frames, 25);

    QStringList rows;
    for (const IngestRecordEntry &entry : recordOf(fixture.out))
        rows.append(entry.deliverable + QLatin1Char(' ') + entry.status);
    rows.sort();
    QCOMPARE(rows, QStringList({"proxy done", "review done", "small failed"}));
    QVERIFY2(!fixture.said.contains(QStringLiteral("Clip done")), qPrintable(fixture.said.join('\n')));
    QCOMPARE(fixture.said.last(), QStringLiteral("Render of A failed: ") + clip->failure);
}

void TestDeliverableSets::clashFailsTheClip()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    // On a volume that ignores case "A.mp4" would replace it.
    const QString there = fixture.out + QStringLiteral("/a.MP4");
    {
        QFile file(there);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("someone else's") > 0);
    }
    QVERIFY(chooseSet(fixture,
        R"([{"id": "proxy", "preset": "Prores Proxy", "folder": "{out}/PROXY"},
            {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast"}])"));
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/A.mxf"), 1));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("A")), renderTimeoutMs);
    QCOMPARE(fixture.status(QStringLiteral("A")), QStringLiteral("failed"));
    const QString failure = fixture.clip(QStringLiteral("A"))->failure;
    QVERIFY2(failure.contains(fixture.out + QStringLiteral("/A.mp4")), qPrintable(failure));
    QVERIFY2(failure.contains(there), qPrintable(failure));
    QCOMPARE(outputsBelow(fixture.out), QStringList({"a.MP4"}));
    QFile file(there);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("someone else's"));

    // The record tells what was to be made: a failed row per deliverable,
    // with its own preset; the status line says the failure, never "done".
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->recordBeingWritten(), 30000);
    QStringList rows;
    for (const IngestRecordEntry &entry : recordOf(fixture.out)) {
        rows.append(entry.deliverable + QLatin1Char(' ') + entry.kind + QLatin1Char(' ') + entry.preset
            + QLatin1Char(' ') + entry.status);
        QCOMPARE(entry.reason, failure);
    }
    rows.sort();
    QCOMPARE(rows, QStringList({"proxy  Prores Proxy failed", "review review H264 Mp4, Ultrafast failed"}));
    QVERIFY2(!fixture.said.contains(QStringLiteral("Clip done")), qPrintable(fixture.said.join('\n')));
    QCOMPARE(fixture.said.last(), QStringLiteral("Render of A failed: ") + failure);
}

void TestDeliverableSets::fedClipIsReadOnce_data()
{
    QTest::addColumn<QByteArray>("set"); // none: the single output

    QTest::newRow("the single output") << QByteArray();
    QTest::newRow("a set of one") << QByteArray(R"([{"id": "review", "preset": "H264 Mp4, Ultrafast"}])");
}

void TestDeliverableSets::fedClipIsReadOnce()
{
    QFETCH(QByteArray, set);

    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    if (!set.isEmpty())
        QVERIFY(chooseSet(fixture, set));
    const QString staging = fixture.root.path() + QStringLiteral("/A.mxf");
    const QString clipPath = fixture.watch + QStringLiteral("/A.mxf");
    QVERIFY(makeClip(staging, 1));
    const qint64 size = QFileInfo(staging).size();
    EngineTrail trail(fixture, QStringLiteral("A"));
    // Held half way until its render has started: FFmpeg is fed the copy
    // through the pipe, and the feeder hashes what it feeds.
    CopyProcess copy(staging, clipPath, size / 10 + 1);
    copy.pauseAt = size / 2;
    QVERIFY(copy.start());
    const QHash<QString, qint64> before = bytesReadByThreads();
    if (before.isEmpty())
        QSKIP("this system doesn't tell the bytes a thread has read (/proc/self/task/TID/io)");
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(trail.renders() > 0, renderTimeoutMs);
    copy.resume();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("A")), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->recordBeingWritten(), 30000);
    const qint64 read = bytesReadSince(before);
    QCOMPARE(fixture.status(QStringLiteral("A")), QStringLiteral("done"));
    QCOMPARE(trail.inputs, QList<InputForm>{InputForm::Pipe});

    // The clip read once, for FFmpeg and its hash alike (besides it: the
    // output, hashed once, and what FFmpeg and FFprobe said, all smaller
    // than half the clip); its hash in the record all the same.
    QVERIFY2(read < size + size / 2,
        qPrintable(QStringLiteral("%1 bytes read of a clip of %2").arg(read).arg(size)));
    const std::vector<IngestRecordEntry> record = recordOf(fixture.out);
    QCOMPARE(int(record.size()), 1);
    QCOMPARE(record.front().sourceXxh64, hashFile(clipPath).hashes.front().text);
}

void TestDeliverableSets::caseFoldedNamesOnExfat_data()
{
    QTest::addColumn<bool>("set"); // a set of one, or the single output of the same preset
    QTest::addColumn<int>("rendersAtOnce");

    QTest::newRow("a set") << true << 1;
    QTest::newRow("the single output") << false << 1;
    // Side by side, neither output is there when the other's render starts.
    QTest::newRow("the single output, two renders at once") << false << 2;
}

void TestDeliverableSets::caseFoldedNamesOnExfat()
{
    QFETCH(bool, set);
    QFETCH(int, rendersAtOnce);

    EngineFixture fixture;
    QVERIFY(set ? fixture.setUp() : fixture.setUp(QStringLiteral("Prores Proxy")));
    fixture.prefs.set("rendersAtOnce", rendersAtOnce);
    ExfatVolume volume;
    const QString refused = volume.mount(fixture.root.path() + QStringLiteral("/exfat.img"), fixture.out);
    if (!refused.isEmpty())
        QSKIP(qPrintable(refused));

    // Two cards whose clips differ only by case, both rendered into one folder
    // of a volume that ignores case: the second would replace the first.
    fixture.prefs.set("sourceSub", true);
    if (set)
        QVERIFY(chooseSet(fixture, R"([{"id": "proxy", "preset": "Prores Proxy", "folder": "{out}"}])"));
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/CardA")));
    QVERIFY(QDir().mkpath(fixture.watch + QStringLiteral("/CardB")));
    const QMap<QString, QString> startOf{{"C0001", "10:00:00:00"}, {"c0001", "11:00:00:00"}};
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/CardA/C0001.mxf"), 1, startOf.value("C0001")));
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/CardB/c0001.mxf"), 1, startOf.value("c0001")));
    fixture.start();
    // Two clips of a second. A clock of its own, well inside the test's time
    // limit (a QTRY's would take twice its time to say so): a clip left
    // waiting fails here, and the volume is still unmounted.
    const auto bothEnded = [&fixture] {
        return fixture.ended(QStringLiteral("C0001")) && fixture.ended(QStringLiteral("c0001"));
    };
    QDeadlineTimer waited(120000);
    while (!bothEnded() && !waited.hasExpired())
        QTest::qWait(100);
    QVERIFY2(bothEnded(),
        qPrintable(
            QStringLiteral("C0001 %1, c0001 %2")
                .arg(fixture.status(QStringLiteral("C0001")), fixture.status(QStringLiteral("c0001")))));
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->recordBeingWritten(), 30000);

    // Whichever started first is done; the other failed naming both paths.
    const QStringList outputs = outputsBelow(fixture.out);
    QCOMPARE(outputs.size(), 1);
    const QString written = QFileInfo(outputs.first()).completeBaseName();
    QVERIFY2(startOf.contains(written), qPrintable(outputs.first()));
    const QString other
        = written == QLatin1String("C0001") ? QStringLiteral("c0001") : QStringLiteral("C0001");
    QCOMPARE(fixture.status(written), QStringLiteral("done"));
    QCOMPARE(fixture.status(other), QStringLiteral("failed"));
    const QString failure = fixture.clip(other)->failure;
    QVERIFY2(failure.contains(fixture.out + QLatin1Char('/') + other + QStringLiteral(".mov")),
        qPrintable(failure));
    QVERIFY2(failure.contains(fixture.out + QLatin1Char('/') + written + QStringLiteral(".mov")),
        qPrintable(failure));

    // What is there is the done clip's render, not replaced by the other's.
    const OutputFacts facts = outputFacts(QDir(fixture.out).filePath(outputs.first()));
    QVERIFY(facts.read);
    QCOMPARE(facts.frames, 25);
    QCOMPARE(facts.reelName, written);
    QCOMPARE(facts.timecode, startOf.value(written));
}

// Two cameras' clips, each graded by its rule (a channel rotation for one, an
// identity for the other: the same picture, so one is the other rotated),
// the editorial copy flat; a deliverable whose LUT file is missing fails
// alone with its reason; the record names each output's look and its
// cube's hash, the ALE the review's look.
void TestDeliverableSets::camerasGradedByTheirRules()
{
    EngineFixture fixture;
    QVERIFY(fixture.setUp());
    // Red from green, green from blue, blue from red.
    QVERIFY(writeCube(fixture.root.filePath("rotate.cube"),
        {"0 0 0", "0 0 1", "1 0 0", "1 0 1", "0 1 0", "0 1 1", "1 1 0", "1 1 1"}));
    QVERIFY(writeCube(fixture.root.filePath("identity.cube"),
        {"0 0 0", "1 0 0", "0 1 0", "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1"}));
    const QByteArray set = R"({"deliverables": [
        {"id": "editorial", "kind": "editorial", "preset": "Prores Proxy", "folder": "{out}/EDITORIAL"},
        {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast", "folder": "{out}/REVIEW",
         "lut": "camera"},
        {"id": "show", "kind": "review", "preset": "H264 Mp4, Ultrafast", "folder": "{out}/SHOW",
         "lut": {"file": "Show_v3.cube"}}],
      "cameraRules": {"rules": [{"clip": "A*", "lut": {"file": "rotate.cube"}},
                                {"clip": "B*", "lut": {"file": "identity.cube"}}], "else": "fail"}})";
    {
        QFile file(fixture.root.filePath("set.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(set), qint64(set.size()));
    }
    fixture.prefs.setText("deliverableSet", fixture.root.filePath("set.json"));
    QVERIFY(makeClip(fixture.watch + QStringLiteral("/A001.mxf"), 1));
    QVERIFY(QFile::copy(
        fixture.watch + QStringLiteral("/A001.mxf"), fixture.watch + QStringLiteral("/B001.mxf")));
    fixture.start();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("A001")), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.ended(QStringLiteral("B001")), renderTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.engine->recordBeingWritten(), 30000);
    const QString missing = QStringLiteral("show: the LUT file \"%1\" doesn't exist")
                                .arg(fixture.root.filePath("Show_v3.cube"));
    for (const QString &clip : {QStringLiteral("A001"), QStringLiteral("B001")}) {
        QCOMPARE(fixture.status(clip), QStringLiteral("failed"));
        QCOMPARE(fixture.clip(clip)->failure, missing);
    }
    QCOMPARE(outputsBelow(fixture.out),
        QStringList({"EDITORIAL/A001.mov", "EDITORIAL/B001.mov", "REVIEW/A001.mp4", "REVIEW/B001.mp4"}));

    const QByteArray rotated = smallPicture(fixture.out + QStringLiteral("/REVIEW/A001.mp4"));
    const QByteArray plain = smallPicture(fixture.out + QStringLiteral("/REVIEW/B001.mp4"));
    const QByteArray editorial = smallPicture(fixture.out + QStringLiteral("/EDITORIAL/A001.mov"));
    // Within a few codes: the review's H.264 halves the chroma, which
    // differs between the pictures (the chain's exactness is measured
    // losslessly with the look's own tests); not rotated, they lie far apart.
    QVERIFY2(meanDifference(rotated, plain, 1) < 8.0,
        qPrintable(QString::number(meanDifference(rotated, plain, 1))));
    QVERIFY2(meanDifference(editorial, plain, 0) < 2.0,
        qPrintable(QString::number(meanDifference(editorial, plain, 0))));
    QVERIFY2(meanDifference(rotated, plain, 0) > 50.0,
        qPrintable(QString::number(meanDifference(rotated, plain, 0))));

    Look rotate;
    rotate.kind = LookKind::File;
    rotate.file = QStringLiteral("rotate.cube");
    Look identity = rotate;
    identity.file = QStringLiteral("identity.cube");
    const QString rotateHash = bakeLookCube(rotate, fixture.root.path()).hash;
    const QString identityHash = bakeLookCube(identity, fixture.root.path()).hash;
    QVERIFY(QFileInfo::exists(fixture.out + QStringLiteral("/.reelwright/") + bakedCubeName(rotateHash)));
    QStringList rows;
    for (const IngestRecordEntry &entry : recordOf(fixture.out)) {
        rows.append(
            QStringList{entry.clipName, entry.deliverable, entry.status, entry.look, entry.lookHash}.join(
                QLatin1Char(' ')));
        if (entry.status == QLatin1String("failed"))
            QCOMPARE(QStringLiteral("show: ") + entry.reason, missing);
    }
    rows.sort();
    QCOMPARE(rows,
        QStringList({"A001 editorial done  ", "A001 review done rotate.cube " + rotateHash,
            "A001 show failed Show_v3.cube ", "B001 editorial done  ",
            "B001 review done identity.cube " + identityHash, "B001 show failed Show_v3.cube "}));
    QString ale;
    for (const QString &name : QDir(fixture.out).entryList({QStringLiteral("*.ale")}, QDir::Files)) {
        QFile file(QDir(fixture.out).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        ale += QString::fromUtf8(file.readAll());
    }
    QVERIFY2(ale.contains(QStringLiteral("\tReview Look\r\n")), qPrintable(ale));
    QVERIFY2(ale.contains(QStringLiteral("EDITORIAL/A001.mov\t"))
            && ale.contains(QStringLiteral("\trotate.cube\r\n"))
            && ale.contains(QStringLiteral("\tidentity.cube\r\n")),
        qPrintable(ale));
}

QTEST_GUILESS_MAIN(TestDeliverableSets)
#include "tst_deliverablesets.moc"
