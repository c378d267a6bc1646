// reelwright-watch as an ingest server runs it: the real program, started
// with no display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM), watching
// clips made and copied in here with the real FFmpeg and FFprobe. Its JSON
// Lines are read back and checked event by event; --once's exit codes, the
// option errors, SIGTERM mid-render and the systemd unit are checked too.
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "programhome.h"
#include "record/filehash.h"
#include "recordreaders.h"
#include "runtool.h"
#include "watchharness.h"

using namespace watchtest;

namespace {

const QString watchProgram = QStringLiteral(REELWRIGHT_WATCH_EXECUTABLE);

// The events of a run, in order, each a JSON object.
QList<QJsonObject> eventsOf(const QByteArray &output)
{
    QList<QJsonObject> events;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        events.append(
            document.isObject() ? document.object() : QJsonObject{{"unreadable", QString::fromUtf8(line)}});
    }
    return events;
}

QStringList kindsFor(const QList<QJsonObject> &events, const QString &clip)
{
    QStringList kinds;
    for (const QJsonObject &event : events)
        if (event.value("clip").toString() == clip) {
            const QString kind = event.value("event").toString();
            if (kinds.isEmpty() || kinds.last() != kind)
                kinds.append(kind);
        }
    return kinds;
}

} // namespace

// A watch folder "w" and an output folder "o" in a temporary folder of their own.
struct WatchFolders
{
    QTemporaryDir dir;
    QString watch = dir.filePath(QStringLiteral("w"));
    QString out = dir.filePath(QStringLiteral("o"));
    bool made = dir.isValid() && QDir().mkpath(watch) && QDir().mkpath(out);
};

class TestService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void helpAndVersion();
    void optionErrors_data();
    void optionErrors();
    void deliverablesRefusedByFfmpeg();
    void onceWithADeliverableSet();
    void onceRendersAFolder();
    void onceWithAFailure();
    void onceWithARecordThatCantBeWritten_data();
    void onceWithARecordThatCantBeWritten();
    void hashListAfterARestart();
    void onceShortTake();
    void onceWaitsForACardStillCopying();
    void sigtermCutsAOnceRunShort_data();
    void sigtermCutsAOnceRunShort();
    void growingAndPausingCopies();
    void sigtermMidRender();
    void secondSignalEndsAtOnce();
    void sigtermWithALongHashInFlight();
    void textLines();
    void noDisplayLibraries();
    void unitFileVerifies();

private:
    // The program, set up to run headless in its own home, with `arguments`.
    void setUp(QProcess &process, const QStringList &arguments);
    QTemporaryDir m_root;
    QString m_home;
    QString m_clip; // 1080p DNxHD, 2 s: over the 35 MiB a clip needs to be taken up
    QString m_long; // the same, 8 s
    QString m_take; // a small clip, 1 s: far below 35 MiB
};

void TestService::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_home = m_root.path() + QStringLiteral("/home");
    m_clip = m_root.path() + QStringLiteral("/clip.mxf");
    QVERIFY(makeLargeClip(m_clip, 2));
    QVERIFY(QFileInfo(m_clip).size() > clipLoadThresholdBytes);
    m_long = m_root.path() + QStringLiteral("/long.mxf");
    QVERIFY(makeLargeClip(m_long, 8, QStringLiteral("11:00:00:00")));
    m_take = m_root.path() + QStringLiteral("/take.mxf");
    QVERIFY(makeClip(m_take));
}

void TestService::setUp(QProcess &process, const QStringList &arguments)
{
    QProcessEnvironment env = isolatedProgramEnvironment(m_home, m_root.path() + QStringLiteral("/runtime"));
    QVERIFY(!env.isEmpty());
    // An ingest server: no display of any kind.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Where its FFmpeg and FFprobe come from, as on a server's PATH.
    env.insert(QStringLiteral("PATH"),
        QFileInfo(ffmpeg).path() + QLatin1Char(':') + QFileInfo(ffprobe).path()
            + QStringLiteral(":/usr/bin:/bin"));
    process.setProcessEnvironment(env);
    process.setProgram(watchProgram);
    process.setArguments(arguments);
}

void TestService::helpAndVersion()
{
    QProcess process;
    setUp(process, {QStringLiteral("--help")});
    process.start();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    for (const char *option :
        {"--watch", "--output", "--preset", "--deliverables", "--once", "--json", "--left", "--settings"})
        QVERIFY2(help.contains(option), option);
    // Qt's --help-all would list Qt's own options, which the program doesn't take.
    QVERIFY2(!help.contains("--help-all"), help.constData());
    // --once lists its exit codes, the one for a run cut short too.
    QVERIFY2(help.simplified().contains("4 when a signal ended the run first"), help.constData());

    setUp(process, {QStringLiteral("--version")});
    process.start();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("reelwright-watch 1.1.6\n"));
}

void TestService::optionErrors_data()
{
    QTest::addColumn<QStringList>("arguments"); // %W the watch folder, %O the output folder
    QTest::addColumn<QString>("error"); // the start of the one line on standard error

    const QStringList folders{"--watch", "%W", "--output", "%O"};
    // clang-format off
    QTest::newRow("unknown option")      << QStringList{"--frobnicate"}                 << "Unknown option 'frobnicate'.";
    QTest::newRow("help-all")            << QStringList{"--help-all"}                   << "Unknown option 'help-all'.";
    QTest::newRow("missing value")       << QStringList{"--watch"}                      << "Missing value after '--watch'.";
    QTest::newRow("stray word")          << folders + QStringList{"clip.mxf"}           << "Unexpected argument 'clip.mxf'.";
    QTest::newRow("no such watch folder") << QStringList{"--watch", "/nonexistent/w", "--output", "%O"} << "The watch folder doesn't exist: /nonexistent/w";
    QTest::newRow("no output folder")    << QStringList{"--watch", "%W"}                << "No output folder: give one with --output.";
    QTest::newRow("unknown preset")      << folders + QStringList{"--preset", "Nope"}   << "Unknown preset \"Nope\":";
    QTest::newRow("settings not there")  << folders + QStringList{"--settings", "/nonexistent/prefs.json"} << "The settings can't be read: /nonexistent/prefs.json doesn't exist";
    QTest::newRow("settings not JSON")   << folders + QStringList{"--settings", "%B"}   << "The settings can't be read:";
    QTest::newRow("bug missing")         << folders + QStringList{"--bug", "/nonexistent/Logo_1_2.png"} << "The bug picture doesn't exist: /nonexistent/Logo_1_2.png";
    QTest::newRow("channel 17")          << folders + QStringList{"--left", "17"}       << "--left takes a source channel from 1 to 16 or omit, not '17'.";
    QTest::newRow("channel not a number") << folders + QStringList{"--right", "two"}    << "--right takes a source channel from 1 to 16 or omit, not 'two'.";
    QTest::newRow("farm unknown")        << folders + QStringList{"--farm", "kubernetes"} << "--farm takes slurm or local, not 'kubernetes'.";
    QTest::newRow("no jobs at once")     << folders + QStringList{"--farm", "slurm", "--max-jobs", "0"} << "--max-jobs takes a whole number from 1 on, not '0'.";
    QTest::newRow("no renders at once")  << folders + QStringList{"--renders", "0"}      << "--renders takes a whole number from 1 on, not '0'.";
    QTest::newRow("renders not a number") << folders + QStringList{"--renders", "all"}   << "--renders takes a whole number from 1 on, not 'all'.";
    QTest::newRow("CPUs not a number")   << folders + QStringList{"--cpus-per-job", "many"} << "--cpus-per-job takes a whole number from 1 on, not 'many'.";
    QTest::newRow("sbatch args unclosed") << folders + QStringList{"--farm", "slurm", "--sbatch-args", "--comment='x"} << "The sbatch arguments can't be used: a single quote (') is not closed";
    QTest::newRow("sbatch args wrap")    << folders + QStringList{"--farm", "slurm", "--sbatch-args", "--wrap=reboot"} << "The sbatch arguments can't be used: ";
    QTest::newRow("sbatch args hold")    << folders + QStringList{"--farm", "slurm", "--sbatch-args", "-H"} << "The sbatch arguments can't be used: the extra sbatch argument \"-H\" (-H) would hold the job back";
    QTest::newRow("sbatch args begin")   << folders + QStringList{"--farm", "slurm", "--sbatch-args", "--begin=now+60"} << "The sbatch arguments can't be used: the extra sbatch argument \"--begin=now+60\" (--begin)";
    QTest::newRow("time limit too many fields") << folders + QStringList{"--time-limit", "1:30:00:00"} << "--time-limit: the time limit \"1:30:00:00\" is none of Slurm's forms";
    QTest::newRow("time limit in words") << folders + QStringList{"--time-limit", "an hour"} << "--time-limit: the time limit \"an hour\" is none of Slurm's forms";
    QTest::newRow("no wait for Slurm")   << folders + QStringList{"--slurm-wait", "0"} << "--slurm-wait takes a whole number of seconds from 1 on, not '0'.";
    QTest::newRow("no such set")         << folders + QStringList{"--deliverables", "Nightly"} << "The deliverable set \"Nightly\" can't be used: there is no deliverable set";
    QTest::newRow("set file not there")  << folders + QStringList{"--deliverables", "/nonexistent/Nightly.json"} << "The deliverable set \"/nonexistent/Nightly.json\" can't be used: ";
    QTest::newRow("set file not JSON")   << folders + QStringList{"--deliverables", "%B"} << "The deliverable set \"%B\" can't be used: ";
    // clang-format on
}

void TestService::optionErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString broken = folders.dir.filePath("broken.json");
    QVERIFY(writeAll(broken, "{ not json"));
    for (QString &argument : arguments)
        argument.replace("%W", folders.watch).replace("%O", folders.out).replace("%B", broken);
    error.replace("%B", broken);
    QProcess process;
    setUp(process, arguments);
    process.start();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QByteArray said = process.readAllStandardError();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.startsWith("reelwright-watch: " + error.toUtf8()), said.constData());
    // It did nothing else: no settings written, nothing in the output folder.
    QCOMPARE(outputsBelow(folders.out), QStringList());
    QVERIFY(
        !QFileInfo::exists(m_home + QStringLiteral("/.local/share/Larkspur/Reelwright/preferences.json")));
}

// A deliverable set whose preset FFmpeg rejects: the program says which and
// why, and exits 2 before it takes up a clip.
void TestService::deliverablesRefusedByFfmpeg()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    QVERIFY(QFile::copy(m_take, folders.watch + "/C0001.mxf"));
    const QString presets = folders.dir.filePath("presets");
    QVERIFY(QDir().mkpath(presets));
    QVERIFY(writeAll(presets + "/Prores Proxy.json",
        R"({"VideoCodec": ["-c:v", "prores", "-profile:v", "0"], "AudioCodec": ["-c:a", "pcm_s24le"], "Format": [".mov"]})"));
    QVERIFY(writeAll(presets + "/Bogus.json",
        R"({"VideoCodec": ["-c:v", "libx264", "-preset", "bogus"], "AudioCodec": ["-c:a", "aac"], "Format": [".mp4"]})"));
    const QString settings = folders.dir.filePath("settings.json");
    QVERIFY(writeAll(
        settings, QJsonDocument(QJsonObject{{"presetpath", presets}, {"preset", "Prores Proxy"}}).toJson()));
    const QString set = folders.dir.filePath("Dailies.json");
    QVERIFY(writeAll(set, R"({"deliverables": [{"id": "editorial", "preset": "Prores Proxy"},
        {"id": "review", "preset": "Bogus", "folder": "{out}/REVIEW"}]})"));

    QProcess process;
    setUp(process,
        {"--watch", folders.watch, "--output", folders.out, "--settings", settings, "--deliverables", set,
            "--once", "--json"});
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QByteArray said = process.readAllStandardError();
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(
        said.startsWith(
            "reelwright-watch: Deliverable \"review\" (preset \"Bogus\"): FFmpeg refused it (exit code 1): "),
        said.constData());
    QVERIFY2(said.contains("invalid preset 'bogus'"), said.constData());
    QCOMPARE(outputsBelow(folders.out), QStringList());
}

// --deliverables: each output of the clip has its line as it gets its name,
// then the clip is done; the outputs lie where the set's templates say.
void TestService::onceWithADeliverableSet()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    QVERIFY(QFile::copy(m_take, folders.watch + "/C0001.mxf"));
    const QString set = folders.dir.filePath("Dailies.json");
    QVERIFY(writeAll(set, R"({"deliverables": [
        {"id": "editorial", "kind": "editorial", "preset": "Prores Proxy", "folder": "{out}/EDITORIAL"},
        {"id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast", "folder": "{out}/REVIEW",
         "name": "{clip}_{tc}", "scale": "640x360"}]})"));

    QProcess process;
    setUp(process,
        {"--watch", folders.watch, "--output", folders.out, "--deliverables", set, "--once", "--json"});
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, QByteArray(output + process.readAllStandardError()).constData());
    const QList<QJsonObject> events = eventsOf(output);
    QStringList kinds = kindsFor(events, "C0001");
    kinds.removeAll("rendering");
    QCOMPARE(kinds, (QStringList{"found", "probed", "deliverable-done", "done"}));
    QMap<QString, QString> outputs;
    for (const QJsonObject &event : events) {
        if (event.value("event").toString() == QLatin1String("deliverable-done"))
            outputs.insert(event.value("deliverable").toString(), event.value("output").toString());
        else
            QVERIFY(!event.contains("deliverable"));
    }
    const QString editorial = folders.out + "/EDITORIAL/C0001.mov";
    const QString review = folders.out + "/REVIEW/C0001_10-00-00-00.mp4";
    QCOMPARE(outputs, (QMap<QString, QString>{{"editorial", editorial}, {"review", review}}));
    QCOMPARE(outputsBelow(folders.out), (QStringList{"EDITORIAL/C0001.mov", "REVIEW/C0001_10-00-00-00.mp4"}));
    QCOMPARE(outputFacts(review).timecode, QStringLiteral("10:00:00:00"));
}

// --once renders what lies in the watch folder and exits 0; every clip is
// found, probed, rendered and done, in that order, once.
void TestService::onceRendersAFolder()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;
    QVERIFY(QDir().mkpath(watch + "/CardA"));
    QVERIFY(QFile::copy(m_clip, watch + "/CardA/A001.mxf"));
    QVERIFY(QFile::copy(m_clip, watch + "/B001.mxf"));

    QProcess process;
    setUp(process,
        {"--watch", watch, "--output", out, "--preset", "Prores Proxy", "--subfolders", "--retain-subfolders",
            "--left", "1", "--right", "omit", "--once", "--json"});
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, QByteArray(output + process.readAllStandardError()).constData());

    const QList<QJsonObject> events = eventsOf(output);
    for (const QString &clip : {QStringLiteral("A001"), QStringLiteral("B001")}) {
        QStringList kinds = kindsFor(events, clip);
        kinds.removeAll("rendering");
        QCOMPARE(kinds, (QStringList{"found", "probed", "done"}));
    }
    for (const QJsonObject &event : events) {
        const QString kind = event.value("event").toString();
        if (kind == QLatin1String("probed")) {
            QCOMPARE(event.value("tc").toString(), QStringLiteral("10:00:00:00"));
            QCOMPARE(event.value("duration").toString(), QStringLiteral("00:00:02:00"));
            QCOMPARE(event.value("rate").toString(), QStringLiteral("25"));
        } else if (kind == QLatin1String("rendering")) {
            QVERIFY(event.value("percent").toInt(-1) >= 0 && event.value("percent").toInt() <= 100);
        } else if (kind == QLatin1String("done")) {
            const QString clip = event.value("clip").toString();
            QCOMPARE(event.value("output").toString(),
                clip == QLatin1String("A001") ? QString(out + "/CardA/A001.mov")
                                              : QString(out + "/B001.mov"));
        }
    }
    QCOMPARE(events.last().value("event").toString(), QStringLiteral("idle"));
    QCOMPARE(outputsBelow(out), QStringList({"B001.mov", "CardA/A001.mov"}));
    const OutputFacts facts = outputFacts(out + "/B001.mov");
    QCOMPARE(facts.frames, 50);
    QCOMPARE(facts.audioChannels, 1);
    QCOMPARE(facts.reelName, QStringLiteral("B001"));
    // The settings were read, never written.
    QVERIFY(
        !QFileInfo::exists(m_home + QStringLiteral("/.local/share/Larkspur/Reelwright/preferences.json")));
}

// With a clip that fails, --once exits 1.
void TestService::onceWithAFailure()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;
    QVERIFY(QFile::copy(m_clip, watch + "/Good.mxf"));
    // Not a clip FFprobe can read, past the 35 MiB.
    QFile broken(watch + "/Broken.mxf");
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.resize(clipLoadThresholdBytes + 1));
    broken.close();

    QProcess process;
    setUp(
        process, {"--watch", watch, "--output", out, "--preset", "H264 Mp4, Ultrafast", "--once", "--json"});
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    QCOMPARE(process.exitCode(), 1);
    const QList<QJsonObject> events = eventsOf(process.readAllStandardOutput());
    QCOMPARE(kindsFor(events, "Broken").first(), QStringLiteral("found"));
    QCOMPARE(kindsFor(events, "Broken").last(), QStringLiteral("failed"));
    QVERIFY(kindsFor(events, "Good").contains("done"));
    QCOMPARE(outputsBelow(out), QStringList({"Good.mp4"}));
}

void TestService::onceWithARecordThatCantBeWritten_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("blocked"); // what stands in the output folder where the record goes
    QTest::addColumn<bool>("asFolder"); // a folder, else a file
    QTest::addColumn<QString>("reason"); // how the reason begins, %O the output folder

    // clang-format off
    QTest::newRow("hash list history a file, JSON") << true  << "ascmhl"                << false
                                                    << "cannot continue the hash list history in %O/ascmhl: it isn't a folder";
    QTest::newRow("CSV a folder, text")             << false << "reelwright-ingest.csv" << true
                                                    << "cannot write %O/reelwright-ingest.csv";
    // clang-format on
}

// The record of the one (so the last) clip can't be written: the failure is
// an event of its own, after the clip's "done", and the exit code is 3.
void TestService::onceWithARecordThatCantBeWritten()
{
    QFETCH(bool, json);
    QFETCH(QString, blocked);
    QFETCH(bool, asFolder);
    QFETCH(QString, reason);

    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString blocker = folders.out + QLatin1Char('/') + blocked;
    QVERIFY(asFolder ? QDir().mkpath(blocker) : writeAll(blocker, "not a folder"));
    reason.replace("%O", folders.out);
    QVERIFY(QFile::copy(m_clip, folders.watch + "/A001.mxf"));

    QProcess process;
    QStringList arguments{
        "--watch", folders.watch, "--output", folders.out, "--preset", "H264 Mp4, Ultrafast", "--once"};
    if (json)
        arguments.append("--json");
    setUp(process, arguments);
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 3, QByteArray(output + process.readAllStandardError()).constData());
    QVERIFY(QFileInfo::exists(folders.out + "/A001.mp4"));

    if (json) {
        const QList<QJsonObject> events = eventsOf(output);
        QStringList kinds;
        QString said;
        for (const QJsonObject &event : events) {
            kinds.append(event.value("event").toString());
            if (kinds.last() == QLatin1String("record-failed"))
                said = event.value("reason").toString();
        }
        QCOMPARE(kinds.count("record-failed"), 1);
        QVERIFY(kinds.indexOf("record-failed") > kinds.indexOf("done"));
        QVERIFY2(said.startsWith(reason), qPrintable(said));
    } else {
        const QStringList lines = QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
        QStringList failed;
        for (const QString &line : lines)
            if (line.startsWith("record failed: "))
                failed.append(line);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith("record failed: " + reason), qPrintable(failed.first()));
        QVERIFY(lines.indexOf(failed.first()) > lines.indexOf("done A001: " + folders.out + "/A001.mp4"));
    }
}

// A clip rendered by one run before its offload's hash list was written, and
// the list that comes after it records other bytes: the next --once run
// fails the clip, keeps its output out of the way and exits 1. Both runs get
// the folders relative to their working folder; the record keys the clip by
// its path below the watch folder all the same.
void TestService::hashListAfterARestart()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    QVERIFY(QFile::copy(m_clip, folders.watch + "/A001.mxf"));
    const auto run = [&](QByteArray &output) {
        QProcess process;
        setUp(process,
            {"--watch", "w", "--output", "o", "--preset", "H264 Mp4, Ultrafast", "--once", "--json"});
        process.setWorkingDirectory(folders.dir.path());
        process.start();
        if (!process.waitForFinished(renderTimeoutMs))
            return -1;
        output = process.readAllStandardOutput();
        return process.exitCode();
    };
    const auto row = [&]() {
        const QList<QStringList> rows = readCsvWithPython(folders.out + "/reelwright-ingest.csv");
        QMap<QString, QString> read;
        for (int column = 0; rows.size() == 2 && column < rows.at(0).size(); ++column)
            read.insert(rows.at(0).at(column), rows.at(1).value(column));
        return read;
    };

    QByteArray output;
    QCOMPARE(run(output), 0);
    QVERIFY2(kindsFor(eventsOf(output), "A001").contains("done"), output.constData());
    QCOMPARE(row().value("Hash List"), QStringLiteral("not in a hash list"));
    QCOMPARE(row().value("Source Path"), QStringLiteral("A001.mxf"));

    // The list records the clip as the card held it, a byte away from the copy.
    const QString recorded = QStringLiteral("0123456789abcdef");
    QVERIFY(QDir().mkpath(folders.watch + "/ascmhl"));
    QFile list(folders.watch + "/ascmhl/0001_w_2024-06-01_070000Z.mhl");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                       "  <creatorinfo><creationdate>2024-06-01T09:00:00+02:00</creationdate>"
                       "<hostname>offload</hostname><tool version=\"1\">a copy tool</tool></creatorinfo>\n"
                       "  <processinfo><process>transfer</process></processinfo>\n"
                       "  <hashes><hash><path size=\"%1\">A001.mxf</path>"
                       "<xxh64 action=\"original\">%2</xxh64></hash></hashes>\n"
                       "</hashlist>\n")
            .arg(QFileInfo(m_clip).size())
            .arg(recorded)
            .toUtf8());
    list.close();

    QCOMPARE(run(output), 1);
    const QString reason
        = QStringLiteral("the clip differs from its hash list "
                         "(ascmhl/0001_w_2024-06-01_070000Z.mhl): xxh64 %1 recorded, %2 read; "
                         "its output is kept as A001.hash-mismatch.mp4")
              .arg(recorded, hashFile(m_clip).hashes.front().text);
    const QList<QJsonObject> events = eventsOf(output);
    const auto failed = std::find_if(events.begin(), events.end(), [](const QJsonObject &event) {
        return event.value("event") == QLatin1String("failed")
            && event.value("clip") == QLatin1String("A001");
    });
    QVERIFY2(failed != events.end(), output.constData());
    QCOMPARE(failed->value("reason").toString(), reason);
    QCOMPARE(outputsBelow(folders.out), QStringList({"A001.hash-mismatch.mp4"}));
    QTRY_COMPARE(row().value("Status"), QStringLiteral("failed"));
    QCOMPARE(row().value("Reason"), reason);
    QCOMPARE(row().value("Source Path"), QStringLiteral("A001.mxf"));
}

// The short XDCAM HD422 take (6 MB, 1 s): found, rendered and done, and the
// run exits 0.
void TestService::onceShortTake()
{
    const QString take = mxfFixture(QStringLiteral("xdcam-hd422/C0088.MXF"));
    if (take.isEmpty())
        QSKIP("the MXF fixtures (../shared/fixtures/mxf) aren't there");
    const WatchFolders folders;
    QVERIFY(folders.made);
    QVERIFY(QFile::copy(take, folders.watch + "/C0088.MXF"));

    QProcess process;
    setUp(process,
        {"--watch", folders.watch, "--output", folders.out, "--preset", "Prores Proxy", "--once", "--json"});
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, QByteArray(output + process.readAllStandardError()).constData());
    const QList<QJsonObject> events = eventsOf(output);
    QStringList kinds = kindsFor(events, "C0088");
    kinds.removeAll("rendering");
    QCOMPARE(kinds, (QStringList{"found", "probed", "done"}));
    QCOMPARE(outputsBelow(folders.out), QStringList({"C0088.mov"}));
    const OutputFacts facts = outputFacts(folders.out + "/C0088.mov");
    QCOMPARE(facts.frames, 25);
    QCOMPARE(facts.timecode, QStringLiteral("11:11:11:11"));
    QCOMPARE(facts.reelName, QStringLiteral("C0088"));
}

// A card still being copied when the run starts: one take there whole, one
// coming in, and one whose copy begins only once the run is under way. The
// run waits for the copies and exits 0 once all three are done.
void TestService::onceWaitsForACardStillCopying()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    QVERIFY(QFile::copy(m_take, folders.watch + "/A001.mxf"));
    // About 320 kB a second: each copy takes a few seconds.
    SlowCopy second(m_take, folders.watch + "/A002.mxf", 32 * 1024);
    SlowCopy third(m_take, folders.watch + "/A003.mxf", 32 * 1024);
    QVERIFY(second.start());
    QTRY_VERIFY(second.written() > 0);

    QProcess process;
    setUp(process,
        {"--watch", folders.watch, "--output", folders.out, "--preset", "H264 Mp4, Ultrafast", "--once",
            "--json"});
    process.start();
    QVERIFY(process.waitForStarted());
    // The next file of the card starts while the one before is still coming in.
    QTRY_VERIFY_WITH_TIMEOUT(second.written() > QFileInfo(m_take).size() * 8 / 10, renderTimeoutMs);
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(third.start());

    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, renderTimeoutMs);
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        QByteArray(output + process.readAllStandardError()).constData());
    QVERIFY(second.finished() && third.finished());
    const QList<QJsonObject> events = eventsOf(output);
    for (const QString &clip : {QStringLiteral("A001"), QStringLiteral("A002"), QStringLiteral("A003")}) {
        const QStringList kinds = kindsFor(events, clip);
        QVERIFY2(!kinds.isEmpty() && kinds.first() == QLatin1String("found")
                && kinds.last() == QLatin1String("done"),
            qPrintable(clip + ": " + kinds.join(' ')));
        QCOMPARE(outputFacts(folders.out + "/" + clip + ".mp4").frames, 25);
    }
    QCOMPARE(events.last().value("event").toString(), QStringLiteral("idle"));
}

void TestService::sigtermCutsAOnceRunShort_data()
{
    QTest::addColumn<int>("signalsSent");
    QTest::newRow("one signal") << 1;
    QTest::newRow("a second signal") << 2;
}

// SIGTERM while --once renders: the run was cut short, and its exit code
// says so, also when a second signal ends it at once.
void TestService::sigtermCutsAOnceRunShort()
{
    QFETCH(int, signalsSent);
    const WatchFolders folders;
    QVERIFY(folders.made);
    QCOMPARE(::link(QFile::encodeName(m_long).constData(),
                 QFile::encodeName(folders.watch + "/Long.mxf").constData()),
        0);

    QProcess process;
    setUp(process,
        {"--watch", folders.watch, "--output", folders.out, "--preset", "Prores Proxy", "--once", "--json"});
    process.start();
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += process.readAllStandardOutput()).contains("\"event\":\"rendering\""), renderTimeoutMs);
    for (int i = 0; i < signalsSent; ++i)
        ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 4);
    output += process.readAllStandardOutput();
    QVERIFY(!output.contains("\"event\":\"done\""));
    for (const QString &file : outputsBelow(folders.out))
        QVERIFY2(file.startsWith(QLatin1String("._")), qPrintable(file));
}

// Clips copied in while it watches, one steadily, one with a pause: each is
// rendered once, whole, while the copy still comes in.
void TestService::growingAndPausingCopies()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;

    QProcess process;
    setUp(process, {"--watch", watch, "--output", out, "--preset", "Prores Proxy", "--json"});
    process.start();
    QVERIFY(process.waitForStarted());
    // About 8 MB/s: the copies take seconds, the renders start while they go on.
    SlowCopy steady(m_clip, watch + "/Steady.mxf", 800 * 1024);
    QVERIFY(steady.start());
    SlowCopy pausing(m_clip, watch + "/Pausing.mxf", 800 * 1024);
    pausing.pauseAfter = QFileInfo(m_clip).size() * 6 / 10;
    pausing.pauseMs = 8000;
    QVERIFY(pausing.start());

    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).count("\"event\":\"done\"") == 2
            || output.contains("\"event\":\"failed\""),
        renderTimeoutMs);
    QVERIFY2(!output.contains("\"event\":\"failed\""), output.constData());
    QVERIFY(steady.finished() && pausing.finished());
    const QList<QJsonObject> events = eventsOf(output);
    for (const QString &clip : {QStringLiteral("Steady"), QStringLiteral("Pausing")}) {
        QStringList kinds = kindsFor(events, clip);
        kinds.removeAll("rendering");
        QCOMPARE(kinds, (QStringList{"found", "probed", "done"}));
        QCOMPARE(outputFacts(out + "/" + clip + ".mov").frames, 50);
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(outputsBelow(out), QStringList({"Pausing.mov", "Steady.mov"}));
}

// SIGTERM while a clip renders: FFmpeg stopped, its temporary removed,
// nothing under the output's name, exit 0.
void TestService::sigtermMidRender()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;
    QCOMPARE(
        ::link(QFile::encodeName(m_long).constData(), QFile::encodeName(watch + "/Long.mxf").constData()), 0);

    QProcess process;
    setUp(process, {"--watch", watch, "--output", out, "--preset", "Prores Proxy", "--json"});
    process.start();
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += process.readAllStandardOutput()).contains("\"event\":\"rendering\""), renderTimeoutMs);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    output += process.readAllStandardOutput();
    QVERIFY(!output.contains("\"event\":\"done\""));
    QCOMPARE(outputsBelow(out), QStringList());
}

// A second signal while the first still stops the render ends the program at
// once; still nothing stands under an output's name.
void TestService::secondSignalEndsAtOnce()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;
    QCOMPARE(
        ::link(QFile::encodeName(m_long).constData(), QFile::encodeName(watch + "/Long.mxf").constData()), 0);

    QProcess process;
    setUp(process, {"--watch", watch, "--output", out, "--preset", "Prores Proxy", "--json"});
    process.start();
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += process.readAllStandardOutput()).contains("\"event\":\"rendering\""), renderTimeoutMs);
    ::kill(pid_t(process.processId()), SIGTERM);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Whatever is left has a hidden temporary's name, and goes at the next start.
    for (const QString &file : outputsBelow(out))
        QVERIFY2(file.startsWith(QLatin1String("._")), qPrintable(file));
}

// SIGTERM while a clip renders and a whole-file hash runs beside it (an
// output there before watching began, hashed to be recorded late): the hash
// is stopped rather than waited for, and the program ends with the render's
// temporary gone. The output is sparse, so that its hash would take minutes
// while costing no disk.
void TestService::sigtermWithALongHashInFlight()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;
    QCOMPARE(
        ::link(QFile::encodeName(m_long).constData(), QFile::encodeName(watch + "/Long.mxf").constData()), 0);
    QCOMPARE(
        ::link(QFile::encodeName(m_clip).constData(), QFile::encodeName(watch + "/Late.mxf").constData()), 0);
    QFile late(out + "/Late.mov");
    QVERIFY(late.open(QIODevice::WriteOnly));
    QVERIFY(late.resize(qint64(1) << 40));
    late.close();

    QProcess process;
    setUp(process, {"--watch", watch, "--output", out, "--preset", "Prores Proxy", "--json"});
    process.start();
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += process.readAllStandardOutput()).contains("\"event\":\"rendering\""), renderTimeoutMs);
    ::kill(pid_t(process.processId()), SIGTERM);
    // The harness's bound, well above the program's own.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(outputsBelow(out), QStringList({"Late.mov"}));
}

// Without --json: one line an event, for a person or the journal.
void TestService::textLines()
{
    const WatchFolders folders;
    QVERIFY(folders.made);
    const QString &watch = folders.watch;
    const QString &out = folders.out;
    QVERIFY(QFile::copy(m_clip, watch + "/A001.mxf"));
    QProcess process;
    setUp(process, {"--watch", watch, "--output", out, "--preset", "H264 Mp4, Ultrafast", "--once"});
    process.start();
    QVERIFY(process.waitForFinished(renderTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                    [](const QString &line) { return line.startsWith("rendering"); }),
        lines.end());
    QCOMPARE(lines,
        (QStringList{"found " + watch + "/A001.mxf",
            "probed A001: TC 10:00:00:00, duration 00:00:02:00, 25 fps", "done A001: " + out + "/A001.mp4",
            "watching, idle"}));
}

// Qt Core alone: no Gui or Widgets library is even loaded.
void TestService::noDisplayLibraries()
{
    const Finished ldd = runTool(QStringLiteral("ldd"), {watchProgram});
    QVERIFY(ldd.ended);
    QCOMPARE(ldd.exitCode, 0);
    QVERIFY(ldd.out.contains("libQt5Core"));
    for (const char *library : {"libQt5Gui", "libQt5Widgets", "libX11", "libxcb", "libwayland", "libGL"})
        QVERIFY2(!ldd.out.contains(library), library);
}

void TestService::unitFileVerifies()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze isn't installed here (no systemd)");
    // The unit as installed, with this build's program in place of the
    // installed one, which verify checks for.
    QFile unit(QStringLiteral(REELWRIGHT_WATCH_UNIT));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QByteArray text = unit.readAll();
    const int start = text.indexOf("ExecStart=") + 10;
    const int end = text.indexOf(" ", start);
    text.replace(start, end - start, QFile::encodeName(watchProgram));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("reelwright-watch.service"));
    QVERIFY(writeAll(copy, text));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(
        runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcess verify;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    verify.setProcessEnvironment(env);
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--user"), copy});
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray said = verify.readAllStandardError() + verify.readAllStandardOutput();
    QVERIFY2(verify.exitCode() == 0, said.constData());
    // Unknown keys are only warned of: none may be.
    QVERIFY2(!said.contains("reelwright-watch.service"), said.constData());
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
