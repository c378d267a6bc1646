// reelwright-watch's command line and event lines, without the program: what
// each option sets in the settings, what is refused, and what each event
// prints as text and as JSON.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "render/deliverables.h"
#include "settings/prefs.h"
#include "testhome.h"
#include "watchevents.h"
#include "watchoptions.h"

// Each option row or hand-made argument list goes through readWatchCommandLine, whose options
// applyWatchOptions lays over a Prefs loaded without writing; the tests then compare the values
// left in that Prefs. Events take a shorter path: each is built by hand and given to
// watchEventLine once for text and once for JSON. initTestCase has to run first, because the other
// tests use the data folder, the folders and the set file it prepares. The rows of the two
// table-driven tests come from their _data slots, and the metatype declared here lets a row carry
// a WatchEvent.
Q_DECLARE_METATYPE(WatchEvent)

class TestWatchService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void optionsSetSettings_data();
    void optionsSetSettings();
    void savedSettingsApply();
    void relativeFoldersMadeAbsolute();
    void defaultPresetWithoutItsFile();
    void eventLines_data();
    void eventLines();

private:
    // The folders and files named by the members below all lie in this one, which is deleted
    // together with the test object.
    QTemporaryDir m_home;
    QString m_watch;
    QString m_out;
    QString m_bug;
    QString m_set; // a deliverable set's file, outside the data folder
};

// Qt Test runs this slot once before the tests and runs none of them if it fails.
void TestWatchService::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Done before the first Prefs is made: later tests load with no file name and expect to find
    // neither a settings file nor a preset file there.
    QVERIFY(isolateDataFolder(m_home.path()));
    m_watch = m_home.filePath("w");
    m_out = m_home.filePath("o");
    // The folders must really exist. canonicalFilePath gives an empty string for a missing path,
    // so the comparisons in relativeFoldersMadeAbsolute could otherwise match empty against empty.
    QVERIFY(QDir().mkpath(m_watch) && QDir().mkpath(m_out));
    m_bug = m_home.filePath("Logo_40_30.png");
    QFile bug(m_bug);
    // Opening for writing is enough to create the file. It stays empty, so the tests depend on its
    // name and presence, not on picture data.
    QVERIFY(bug.open(QIODevice::WriteOnly));
    Deliverable review;
    review.id = QStringLiteral("review");
    review.preset = QStringLiteral("H264 Mp4, Ultrafast");
    Prefs prefs;
    // An empty string means success. Comparing with one, here and below, makes a failure print the
    // message that was returned.
    QCOMPARE(prefs.loadWithoutWriting(), QString());
    const WriteResult saved = saveDeliverableSet(
        m_home.filePath("sets"), DeliverableSet{QStringLiteral("Dailies"), {review}}, presetCatalog(prefs));
    QVERIFY2(saved.ok(), qPrintable(saved.error));
    // The set's name gives the file name: "Dailies" saved in "sets" is expected as
    // sets/Dailies.json.
    m_set = m_home.filePath("sets/Dailies.json");
}

void TestWatchService::optionsSetSettings_data()
{
    // The names and types here must match the QFETCH lines in optionsSetSettings, and each row
    // must stream its values in this order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value"); // as Prefs gives it: text, "true"/"false", or a list joined by "|"

    // clang-format off
    QTest::newRow("subfolders")          << QStringList{"--subfolders"}          << "sourceSub"   << "true";
    QTest::newRow("retain subfolders")   << QStringList{"--retain-subfolders"}   << "retainSub"   << "true";
    QTest::newRow("burn-in")             << QStringList{"--burn-in"}             << "burnin"      << "true";
    QTest::newRow("deinterlace")         << QStringList{"--deinterlace"}         << "deinterlace" << "true";
    QTest::newRow("limit CPU")           << QStringList{"--limit-cpu"}           << "limitCPU"    << "true";
    // %B, %W and %D are placeholders that optionsSetSettings replaces with m_bug, m_watch and
    // m_set, in the arguments and in the expected value alike.
    QTest::newRow("bug")                 << QStringList{"--bug", "%B"}           << "bugfile"     << "%B";
    // A row checks a single field, so an option that sets two needs two rows with the same
    // arguments.
    QTest::newRow("bug turns it on")     << QStringList{"--bug", "%B"}           << "addbug"      << "true";
    QTest::newRow("left and right")      << QStringList{"--left", "3", "--right", "16"} << "patchlist" << "video 3|video 16";
    // The side not given keeps its default, "video 1", and the word is accepted in capitals but
    // stored as "Omit".
    QTest::newRow("right omitted")       << QStringList{"--right", "OMIT"}      << "patchlist"   << "video 1|Omit";
    // Omitting the left side overrules the right: the 2 is dropped and both entries become "Omit".
    QTest::newRow("left omitted: right too") << QStringList{"--left", "omit", "--right", "2"} << "patchlist" << "Omit|Omit";
    QTest::newRow("preset")              << QStringList{"--preset", "Prores HQ"} << "preset"      << "Prores HQ";
    QTest::newRow("folders")             << QStringList{}                        << "watchfolder" << "%W";
    QTest::newRow("deliverable set file") << QStringList{"--deliverables", "%D"} << "deliverableSet" << "%D";
    // clang-format on
}

void TestWatchService::optionsSetSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, field);
    QFETCH(QString, value);

    for (QString &argument : arguments)
        argument.replace("%B", m_bug).replace("%D", m_set);
    value.replace("%B", m_bug).replace("%W", m_watch).replace("%D", m_set);
    // The first element stands where the program's name does in a real argument list. Both folders
    // are given in every row, so the "folders" row needs no arguments of its own.
    const WatchCommandLine read = readWatchCommandLine(
        QStringList{"reelwright-watch", "--watch", m_watch, "--output", m_out} + arguments);
    // Must come before options is dereferenced below; a failed check returns from the test.
    QVERIFY2(read.options, qPrintable(read.error));
    Prefs prefs;
    QCOMPARE(prefs.loadWithoutWriting(), QString());
    QCOMPARE(applyWatchOptions(*read.options, prefs), QString());
    const std::string key = field.toStdString();
    // at() throws for a missing key, so a misspelt field name can't pass as an empty value.
    const OrderedJson &stored = prefs.values.at(key);
    QString shown;
    if (stored.is_boolean() || stored.is_number())
        shown = prefs.flag(key) ? QStringLiteral("true") : QStringLiteral("false");
    else if (stored.is_array())
        shown = prefs.texts(key).join(QLatin1Char('|'));
    else
        shown = prefs.text(key);
    // For "--left 3 --right 16" the stored array holds "video 3" and "video 16", which the join
    // turns into "video 3|video 16".
    QCOMPARE(shown, value);
    // The preset chosen is loaded for the renders, as the window's box does.
    QVERIFY(prefs.values.at("codecdict").is_object());
    // Nothing was written.
    QVERIFY(!QFileInfo::exists(prefs.prefsFilePath()));
}

// Without options, the saved settings decide; an option overrides its own.
void TestWatchService::savedSettingsApply()
{
    // A folder of its own, so that this settings file never turns up in the shared data folder,
    // where optionsSetSettings checks that none exists.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("prefs.json");
    OrderedJson saved = OrderedJson::object();
    saved["watchfolder"] = m_watch.toStdString();
    saved["lastoutputloc"] = m_out.toStdString();
    saved["preset"] = "Prores LT";
    // Two plain strings in braces become a JSON array; they would become an object only if each
    // element were itself a pair starting with a string.
    saved["patchlist"] = {"video 4", "video 5"};
    QVERIFY(writeSettingsFile(file, saved).ok());
    // Kept to compare byte for byte after loading and applying, which must leave the user's file
    // untouched.
    const QByteArray before = [&] {
        QFile read(file);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    }();

    // Neither folder is given, and reading still succeeds: they come from the saved settings,
    // which the test loads itself below.
    const WatchCommandLine read
        = readWatchCommandLine({"reelwright-watch", "--settings", file, "--right", "omit"});
    QVERIFY(read.options);
    Prefs prefs;
    QCOMPARE(prefs.loadWithoutWriting(file), QString());
    QCOMPARE(applyWatchOptions(*read.options, prefs), QString());
    QCOMPARE(prefs.text("watchfolder"), m_watch);
    QCOMPARE(prefs.text("preset"), QStringLiteral("Prores LT"));
    // Only the right entry is replaced; "video 4" is still the saved one.
    QCOMPARE(prefs.texts("patchlist"), (QStringList{"video 4", "Omit"}));
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);

    // A bug asked for by the saved settings must exist too.
    saved["addbug"] = true;
    saved["bugfile"] = "/nonexistent/Logo_1_1.png";
    QVERIFY(writeSettingsFile(file, saved).ok());
    // A fresh Prefs, so that nothing applied to the first carries over. The same options are
    // applied again, and they name no bug.
    Prefs withBug;
    QCOMPARE(withBug.loadWithoutWriting(file), QString());
    QCOMPARE(applyWatchOptions(*read.options, withBug),
        QStringLiteral("The bug picture doesn't exist: /nonexistent/Logo_1_1.png"));
}

// Folders given relative to the working folder are kept absolute: the record
// keys clips by their paths below the watch folder, the same from any
// working folder.
void TestWatchService::relativeFoldersMadeAbsolute()
{
    // The working folder belongs to the whole process, so it has to be put back for the tests that
    // follow.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_home.path()));
    const WatchCommandLine read = readWatchCommandLine(
        {"reelwright-watch", "--watch", "w", "--output", "./w/../o/", "--deliverables", "sets/Dailies.json"});
    // A set by name stays a name: the data folder's.
    const WatchCommandLine byName = readWatchCommandLine({"reelwright-watch", "--deliverables", "Dailies"});
    // Restored before any result is checked, since a failing check returns at once. It also means
    // that applyWatchOptions runs from another folder, where a path left relative would no longer
    // lead to the right place.
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(byName.options);
    QCOMPARE(byName.options->deliverables, QStringLiteral("Dailies"));
    QVERIFY2(read.options, qPrintable(read.error));
    for (const auto &[given, folder] :
        {std::pair{read.options->watch, m_watch}, std::pair{read.options->output, m_out}}) {
        // cleanPath leaves a path unchanged only when it has no ".", "..", doubled or trailing
        // slash, so "./w/../o/" must arrive as an absolute path ending in "/o".
        QVERIFY2(QDir::isAbsolutePath(given) && QDir::cleanPath(given) == given, qPrintable(given));
        // Compared in canonical form because the current folder may be reported with symbolic
        // links resolved, while m_watch and m_out keep them.
        QCOMPARE(QFileInfo(given).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
    }
    Prefs prefs;
    QCOMPARE(prefs.loadWithoutWriting(), QString());
    QCOMPARE(applyWatchOptions(*read.options, prefs), QString());
    QCOMPARE(prefs.text("watchfolder"), read.options->watch);
    QCOMPARE(prefs.text("lastoutputloc"), read.options->output);
    QCOMPARE(
        QFileInfo(prefs.text("deliverableSet")).canonicalFilePath(), QFileInfo(m_set).canonicalFilePath());
    QVERIFY(QDir::isAbsolutePath(prefs.text("deliverableSet")));
}

// A machine where the window never ran has no preset files: the defaults
// are taken as built in.
void TestWatchService::defaultPresetWithoutItsFile()
{
    Prefs prefs;
    QCOMPARE(prefs.loadWithoutWriting(), QString());
    // Without this the next check could pass by reading a file instead of the built-in preset.
    QVERIFY(!QFileInfo::exists(prefs.presetFilePath(QStringLiteral("Prores Proxy"))));
    QCOMPARE(prefs.choosePreset(QStringLiteral("Prores Proxy")), QString());
    QCOMPARE(prefs.values.at("codecdict").at("Format"), OrderedJson::array({".mov"}));
    QVERIFY(!prefs.choosePreset(QStringLiteral("Prores XQ")).isEmpty());
    // The refused "Prores XQ" has left the earlier choice in place.
    QCOMPARE(prefs.text("preset"), QStringLiteral("Prores Proxy"));
}

void TestWatchService::eventLines_data()
{
    QTest::addColumn<WatchEvent>("event");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("json");

    WatchEvent found{"found", "C0001", "/w/C0001.mxf"};
    // The braces fill the fields by position: event, clip, path, timecode, duration, rate. Fields
    // further on are set by name.
    WatchEvent probed{"probed", "C0001", "/w/C0001.mxf", "10:00:00:00", "00:00:12:00", "25"};
    WatchEvent rendering{"rendering", "C0001", "/w/C0001.mxf"};
    rendering.percent = 42;
    WatchEvent done{"done", "C0001", "/w/C0001.mxf"};
    done.output = "/o/C0001.mov";
    WatchEvent deliverableDone{"deliverable-done", "C0001", "/w/C0001.mxf"};
    deliverableDone.deliverable = "review";
    deliverableDone.output = "/o/REVIEW/C0001_10-00-00-00.mp4";
    WatchEvent failed{"failed", "C0001", "/w/C0001.mxf"};
    // Holds a real line feed. Both formats must print it as a backslash and an "n", or the event
    // would spread over two lines.
    failed.reason = "FFmpeg ended with exit code 1\nUnknown encoder 'x'";
    // With only the event's name set, the JSON holds that one key: empty fields are left out
    // rather than written as empty strings.
    WatchEvent idle{"idle"};
    WatchEvent odd{
        "found", QString::fromUtf8("Caf\xC3\xA9\nname"), QString::fromUtf8("/w/Caf\xC3\xA9\nname.mxf")};
    // The semicolon before the frames marks drop-frame timecode; it and the rate's "d" must come
    // through unchanged.
    WatchEvent dropFrame{"probed", "D", "/w/D.mxf", "01:00:00;00", "00:00:03;00", "29.97d"};
    WatchEvent recordFailed{"record-failed"};
    recordFailed.reason = "cannot write /o/reelwright-ingest.csv: No space left on device";
    WatchEvent strays{"strays-cancelled"};
    strays.jobs = QStringList{"1234", "1235"};

    // clang-format off
    QTest::newRow("found")     << found     << QByteArray("found /w/C0001.mxf\n")
                               << QByteArray(R"({"event":"found","clip":"C0001","path":"/w/C0001.mxf"})" "\n");
    // Inside the raw string a \n stays two characters, as JSON escapes it. The ordinary "\n"
    // joined on after it is the real line feed that ends the line.
    QTest::newRow("probed")    << probed    << QByteArray("probed C0001: TC 10:00:00:00, duration 00:00:12:00, 25 fps\n")
                               << QByteArray(R"({"event":"probed","clip":"C0001","path":"/w/C0001.mxf","tc":"10:00:00:00","duration":"00:00:12:00","rate":"25"})" "\n");
    QTest::newRow("drop frame") << dropFrame << QByteArray("probed D: TC 01:00:00;00, duration 00:00:03;00, 29.97d fps\n")
                               << QByteArray(R"({"event":"probed","clip":"D","path":"/w/D.mxf","tc":"01:00:00;00","duration":"00:00:03;00","rate":"29.97d"})" "\n");
    QTest::newRow("rendering") << rendering << QByteArray("rendering C0001 42%\n")
                               << QByteArray(R"({"event":"rendering","clip":"C0001","path":"/w/C0001.mxf","percent":42})" "\n");
    QTest::newRow("done")      << done      << QByteArray("done C0001: /o/C0001.mov\n")
                               << QByteArray(R"({"event":"done","clip":"C0001","path":"/w/C0001.mxf","output":"/o/C0001.mov"})" "\n");
    QTest::newRow("deliverable done") << deliverableDone << QByteArray("done C0001 (review): /o/REVIEW/C0001_10-00-00-00.mp4\n")
                               << QByteArray(R"({"event":"deliverable-done","clip":"C0001","path":"/w/C0001.mxf","deliverable":"review","output":"/o/REVIEW/C0001_10-00-00-00.mp4"})" "\n");
    QTest::newRow("failed, two lines of reason") << failed
                               << QByteArray("failed C0001: FFmpeg ended with exit code 1\\nUnknown encoder 'x'\n")
                               << QByteArray(R"({"event":"failed","clip":"C0001","path":"/w/C0001.mxf","reason":"FFmpeg ended with exit code 1\nUnknown encoder 'x'"})" "\n");
    QTest::newRow("idle")      << idle      << QByteArray("watching, idle\n") << QByteArray(R"({"event":"idle"})" "\n");
    QTest::newRow("record failed") << recordFailed
                               << QByteArray("record failed: cannot write /o/reelwright-ingest.csv: No space left on device\n")
                               << QByteArray(R"({"event":"record-failed","reason":"cannot write /o/reelwright-ingest.csv: No space left on device"})" "\n");
    // The job numbers stay strings in the JSON array, while the text joins them with a comma and a
    // space.
    QTest::newRow("stray farm jobs cancelled") << strays
                               << QByteArray("cancelled farm jobs an earlier run left: 1234, 1235\n")
                               << QByteArray(R"({"event":"strays-cancelled","jobs":["1234","1235"]})" "\n");
    QTest::newRow("a name with a line feed and an accent") << odd
                               << QByteArray("found /w/Caf\xC3\xA9\\nname.mxf\n")
                               << QByteArray(R"({"event":"found","clip":"Caf\u00e9\nname","path":"/w/Caf\u00e9\nname.mxf"})" "\n");
    // clang-format on
}

void TestWatchService::eventLines()
{
    QFETCH(WatchEvent, event);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, json);

    QCOMPARE(watchEventLine(event, false), text);
    QCOMPARE(watchEventLine(event, true), json);
    // Each is one line, and the JSON one reads back.
    QCOMPARE(watchEventLine(event, false).count('\n'), 1);
    // The parser accepts the closing line feed as white space.
    const QJsonDocument document = QJsonDocument::fromJson(watchEventLine(event, true));
    QVERIFY(document.isObject());
    QCOMPARE(document.object().value("event").toString(), event.event);
    // For events without a clip, such as idle, the missing key reads as an empty string and so
    // equals the empty field. For the accented name this shows that the escapes decode back to the
    // original.
    QCOMPARE(document.object().value("clip").toString(), event.clip);
}

// Makes a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestWatchService)
#include "tst_watchservice.moc"
