/*
 * Stages settings and preset files in a throw-away home folder, runs the settings record over
 * them, and compares its fields, the bytes on disk and the trace lines with what is expected. The
 * helpers at the top find their paths through Prefs::locateDataFolder(), so staging and checking
 * look where the code under test looks. initTestCase() redirects the home folder once; init() then
 * empties the share and hides FFmpeg before each test and data row, so rows don't see each other's
 * files. A _data() function fills a table and the function of the same name runs once per row.
 * Parts that need POSIX calls skip themselves on other systems.
 */
#include <QtTest>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform.h"
#include "settings/jsonfile.h"
#include "settings/prefs.h"
#include "testhome.h"

namespace {

// The fields of a fresh record in the order it writes them; `prefpath` comes
// last and only after a load.
const QStringList kFieldOrder{
    QStringLiteral("version"),
    QStringLiteral("presetpath"),
    QStringLiteral("FFmpeg"),
    QStringLiteral("FFprobe"),
    QStringLiteral("patchlist"),
    QStringLiteral("colorsystem"),
    QStringLiteral("lastoutputloc"),
    QStringLiteral("watchfolder"),
    QStringLiteral("outputfolder"),
    QStringLiteral("limitCPU"),
    QStringLiteral("sourceSub"),
    QStringLiteral("retainSub"),
    QStringLiteral("deinterlace"),
    QStringLiteral("addbug"),
    QStringLiteral("bugfile"),
    QStringLiteral("burnin"),
    QStringLiteral("fontfile"),
    QStringLiteral("fontsize"),
    QStringLiteral("offset"),
    QStringLiteral("TCoffset"),
    QStringLiteral("presetlist"),
    QStringLiteral("preset"),
    QStringLiteral("codecdict"),
};

// In the order the record lists them, by code point: "H264 Mp4" comes before "H264 easy" because
// 'M' (0x4D) is lower than 'e' (0x65). The first entry matters, as it becomes current when the
// stored preset isn't in the list.
const QStringList kDefaultPresetList{
    QStringLiteral("H264 Mp4, Ultrafast"),
    QStringLiteral("H264 easy search Mov"),
    QStringLiteral("Prores HQ"),
    QStringLiteral("Prores LT"),
    QStringLiteral("Prores Proxy"),
    QStringLiteral("Prores STD"),
};

// What a first start writes when no FFmpeg is on the PATH; %1 is the data folder.
const char kFirstStartFile[] = R"({
    "version": "1.1.6",
    "presetpath": "%1/presets",
    "FFmpeg": "%1/FFmpeg/ffmpeg.exe",
    "FFprobe": "%1/FFmpeg/ffprobe.exe",
    "patchlist": [
        "video 1",
        "video 2"
    ],
    "colorsystem": "25",
    "lastoutputloc": "",
    "watchfolder": "",
    "outputfolder": "",
    "limitCPU": false,
    "sourceSub": true,
    "retainSub": 0,
    "deinterlace": false,
    "addbug": false,
    "bugfile": "",
    "burnin": false,
    "fontfile": "%1/courbd.ttf",
    "fontsize": 5,
    "offset": 0,
    "TCoffset": "00:00:00:00",
    "presetlist": [],
    "preset": "",
    "codecdict": []
})";

// A file that can't be opened gives the same empty result as an empty file. Compare against bytes
// known to be non-empty where the file's existence matters.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Makes the parent folders first, so a test can put a file into a data folder that doesn't exist
// yet. A failing check returns from this helper only: the test is marked as failed, but its body
// runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Closed when it goes out of scope at the end of the helper, so the bytes are on disk before
    // the caller loads or reads them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Goes straight to the JSON library, so expected values don't rest on parseJsonDocument(), which
// is itself under test. With exceptions switched off, bad input gives a discarded value instead of
// a throw.
OrderedJson parse(const QByteArray &bytes)
{
    return OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// Gives the keys in the order the object holds them, which lets tests check where a field stands
// as well as that it exists.
QStringList keysOf(const OrderedJson &object)
{
    QStringList keys;
    for (const auto &item : object.items())
        keys.append(QString::fromStdString(item.key()));
    return keys;
}

// Nothing is cached here: the answer depends on the home folder and on the system name a test may
// have set just before.
QString dataFolder()
{
    return Prefs::locateDataFolder();
}

QString prefsFile()
{
    return QDir(dataFolder()).filePath(QStringLiteral("preferences.json"));
}

// Joined with a forward slash. Under a simulated Windows the record uses a backslash instead, so
// tests for that case take the folder from `presetpath`.
QString presetsDir()
{
    return dataFolder() + QStringLiteral("/presets");
}

// QDir matches name filters without regard to case and leaves out hidden files by default, so this
// is good for counting the default presets but not for checking which names the record accepts.
QStringList jsonFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

// `levels` arrays (or objects holding "a"), each inside the one before.
QByteArray nested(int levels, bool objects = false)
{
    // nested(3) gives [[[]]].
    if (!objects)
        return QByteArray(levels, '[') + QByteArray(levels, ']');
    // The innermost {} is itself a level, so only levels - 1 wrappers go around it: nested(3,
    // true) gives {"a": {"a": {}}}. `levels` has to be at least 1.
    QByteArray text;
    for (int level = 1; level < levels; ++level)
        text += "{\"a\": ";
    return text + "{}" + QByteArray(levels - 1, '}');
}

// Finds copies by the fixed start of their name; what follows "broken-" is left open.
QStringList brokenCopies()
{
    return QDir(dataFolder()).entryList({QStringLiteral("preferences.json.broken-*")}, QDir::Files);
}

// A preferences file as an earlier run would have left it.
void writePrefsFile(const OrderedJson &object)
{
    // Line feeds are used whatever system name is in force, so the staged bytes are the same for
    // all tests.
    writeBytes(prefsFile(), toSettingsText(object, QByteArrayLiteral("\n")));
}

// A newly written file has no execute permission, and a search of the PATH that asks for it would
// pass the file over. The bits are added to those already there.
void makeExecutable(const QString &path)
{
    writeBytes(path, QByteArrayLiteral("#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

#ifdef Q_OS_UNIX
// Collects what the process writes to standard output while it lives: trace
// lines go there.
class StdoutCapture
{
public:
    // Swaps the descriptor rather than the stream, so output is caught whether it is written
    // through stdio or straight to descriptor 1.
    explicit StdoutCapture(const QString &path)
        : m_path(path)
    {
        // Text still in the stdio buffer belongs to the time before the capture; without the flush
        // it would end up in the capture file.
        std::fflush(stdout);
        // A second handle on the real standard output, the only way back once descriptor 1 has
        // been replaced.
        m_saved = dup(STDOUT_FILENO);
        std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        dup2(fileno(file), STDOUT_FILENO);
        // Closing the stream doesn't end the capture, because dup2 has given descriptor 1 its own
        // reference to the open file.
        std::fclose(file);
    }
    // A failing check returns from the test early; the real output must come back then too, or the
    // rest of the test log would go into the file.
    ~StdoutCapture() { restore(); }
    // Ends the capture before reading, so call it once the code of interest has run. Later output
    // goes to the real standard output, and empty lines are dropped.
    QStringList lines()
    {
        restore();
        return QString::fromUtf8(readBytes(m_path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // May run twice, from lines() and again from the destructor; m_saved at -1 marks the work as
    // done.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Must come before the swap: lines still buffered would otherwise go to the real output
        // and be missing from the file.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};
#endif

} // namespace

// Qt Test runs the private slots in the order they are declared, and pairs a slot with the one of
// the same name ending in _data. The temporary folders live as long as the object, so they serve
// all tests and are removed at the end.
class TstPrefs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test knows these four by name: initTestCase() and cleanupTestCase() run once around the
    // whole run, init() and cleanup() around each test and each data row.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void settingsText_data();
    void settingsText();
    void parseJsonDocument_data();
    void parseJsonDocument();

    void firstStart();
    void defaultPresets_data();
    void defaultPresets();
    void versionChange_data();
    void versionChange();
    void brokenFile_data();
    void brokenFile();
    void fileLeftAsItIs_data();
    void fileLeftAsItIs();
    void unknownKeyStaysInPlace();
    void nonAsciiEscaped();
    void retainSubFlip();
    void presetFolder_data();
    void presetFolder();
    void missingFieldsAppended();
    void badPresetPath_data();
    void badPresetPath();
    void unexpectedTypes();
    void flagAndFlip_data();
    void flagAndFlip();

    void toolDefaults_data();
    void toolDefaults();
    void toolDefaultsOnLoad_data();
    void toolDefaultsOnLoad();
    void windowsLineEnds();

    void readPreset_data();
    void readPreset();
    void savePresetRefusesPathNames();
    void saveKeepsOldFileWhenWriteFails();
    void dataFolderCannotBeMade();
    void traceLines_data();
    void traceLines();

private:
    // Stands in for the user's home folder; the data folder has to lie below it.
    QTemporaryDir m_home;
    // Holds an executable ffmpeg and ffprobe; on the PATH only for rows that ask for it.
    QTemporaryDir m_tools;
    // Stays empty. Used as the whole PATH, it makes the search for tools come up with nothing.
    QTemporaryDir m_noTools;
    // The environment as it was at the start, put back by cleanupTestCase().
    QByteArray m_oldHome;
    QByteArray m_oldPath;
};

// A check that fails here stops the run before any test function, so nothing is loaded or deleted
// while the data folder still points at the user's own.
void TstPrefs::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_tools.isValid());
    QVERIFY(m_noTools.isValid());
    // Read before isolateDataFolder() is handed the new folder, so that the value put back at the
    // end is the real one.
    m_oldHome = qgetenv("HOME");
    QVERIFY2(isolateDataFolder(m_home.path()), qPrintable(dataFolder()));

    makeExecutable(m_tools.filePath(QStringLiteral("ffmpeg")));
    makeExecutable(m_tools.filePath(QStringLiteral("ffprobe")));
    m_oldPath = qgetenv("PATH");
}

void TstPrefs::init()
{
    const QString share = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Guards the recursive delete below. Should the redirection not hold, the share would be the
    // user's own, and a failure in init() keeps both the delete and the test from running.
    QVERIFY(share.startsWith(m_home.path()));
    // Clears the whole share and not just the program's folder, because some tests put a plain
    // file named Larkspur directly into it. An absent folder is no error.
    QDir(share).removeRecursively();
    Platform::setSystemNameForTesting(QString());
    // No FFmpeg on the PATH unless a test puts one there, so tool defaults are known.
    qputenv("PATH", QFile::encodeName(m_noTools.path()));
}

// Runs after a failed test as well, so a simulated system name can't leak into the next row.
void TstPrefs::cleanup()
{
    Platform::setSystemNameForTesting(QString());
}

void TstPrefs::cleanupTestCase()
{
    qputenv("PATH", m_oldPath);
    qputenv("HOME", m_oldHome);
}

// ---------------------------------------------------------------------------
// The file form

void TstPrefs::settingsText_data()
{
    // The expected texts pin the form: four spaces per level, empty containers kept on one line,
    // and no line break after the last bracket.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<QByteArray>("expected");

    // clang-format off
    QTest::newRow("nesting and empty containers")
        << QByteArrayLiteral(R"({"a": [], "b": {}, "c": [1, "x"], "d": {"e": true}})") << QByteArrayLiteral("\n")
        << QByteArrayLiteral("{\n    \"a\": [],\n    \"b\": {},\n    \"c\": [\n        1,\n        \"x\"\n    ],\n"
                             "    \"d\": {\n        \"e\": true\n    }\n}");
    // A container that sorts its keys would put "a" first and fail here.
    QTest::newRow("keys keep their order")
        << QByteArrayLiteral(R"({"z": 1, "a": 2})") << QByteArrayLiteral("\n")
        << QByteArrayLiteral("{\n    \"z\": 1,\n    \"a\": 2\n}");
    // The bytes C3 A9 are U+00E9 in UTF-8. The text written is plain ASCII, with the hex digits in
    // lower case.
    QTest::newRow("non-ASCII as lower-case escape")
        << QByteArray("{\"w\": \"Caf\xc3\xa9 \xc3\x9f\"}") << QByteArrayLiteral("\n")
        << QByteArrayLiteral("{\n    \"w\": \"Caf\\u00e9 \\u00df\"\n}");
    // U+1F3AC less 0x10000 is 0xF3AC. Its upper ten bits, 0x3C, added to 0xD800 give d83c; its
    // lower ten bits, 0x3AC, added to 0xDC00 give dfac.
    QTest::newRow("beyond U+FFFF as surrogate pair")
        << QByteArray("[\"\xf0\x9f\x8e\xac\"]") << QByteArrayLiteral("\n")
        << QByteArrayLiteral("[\n    \"\\ud83c\\udfac\"\n]");
    // JSON demands an escape for U+0001 but would allow U+007F as it is; both are escaped here.
    QTest::newRow("control characters")
        << QByteArrayLiteral(R"(["\u0001\u007f"])") << QByteArrayLiteral("\n")
        << QByteArrayLiteral("[\n    \"\\u0001\\u007f\"\n]");
    // 54.0 keeps its fraction, so it is still a floating-point number when read back, while -3
    // stays an integer.
    QTest::newRow("numbers")
        << QByteArrayLiteral("[54.0, 75.6, 1e20, -3]") << QByteArrayLiteral("\n")
        << QByteArrayLiteral("[\n    54.0,\n    75.6,\n    1e+20,\n    -3\n]");
    // The input is a raw literal, so \n in it is a JSON escape of two characters. Only the breaks
    // between lines take the chosen line end.
    QTest::newRow("CR LF, line break inside a string stays escaped")
        << QByteArrayLiteral(R"({"a": "one\ntwo", "b": [true]})") << QByteArrayLiteral("\r\n")
        << QByteArrayLiteral("{\r\n    \"a\": \"one\\ntwo\",\r\n    \"b\": [\r\n        true\r\n    ]\r\n}");
    // clang-format on
}

void TstPrefs::settingsText()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, lineEnd);
    QFETCH(QByteArray, expected);

    const OrderedJson value = parse(json);
    // Checked first, so that a mistake in the row's own JSON shows up as such and not as a
    // difference in the text.
    QVERIFY(!value.is_discarded());
    QCOMPARE(toSettingsText(value, lineEnd), expected);
}

void TstPrefs::parseJsonDocument_data()
{
    // The limit itself is allowed: maxJsonDepth levels parse and one more is TooDeep, counted
    // alike for arrays and objects.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("fault"); // JsonFault

    const int none = int(JsonFault::None);
    const int notJson = int(JsonFault::NotJson);
    const int tooDeep = int(JsonFault::TooDeep);
    // clang-format off
    QTest::newRow("arrays at the limit")      << nested(maxJsonDepth)                     << none;
    QTest::newRow("arrays past the limit")    << nested(maxJsonDepth + 1)                 << tooDeep;
    QTest::newRow("objects at the limit")     << nested(maxJsonDepth, true)               << none;
    QTest::newRow("objects past the limit")   << nested(maxJsonDepth + 1, true)           << tooDeep;
    // Far past the limit, where a parser that recursed once per level could run out of stack. It
    // has to come back as an ordinary fault.
    QTest::newRow("100,000 arrays")           << nested(100000)                           << tooDeep;
    // Wrong in two ways, unclosed and too deep. The depth is what gets reported, so the limit
    // takes effect before the missing end is noticed.
    QTest::newRow("100,000 unclosed arrays")  << QByteArray(100000, '[')                  << tooDeep;
    // Brackets in a string are text and don't count as levels.
    QTest::newRow("brackets inside a string") << "[\"" + QByteArray(1000, '[') + "\"]"    << none;
    QTest::newRow("byte-order mark")          << QByteArray("\xef\xbb\xbf{\"a\": 1}")     << none;
    // The length is given because a plain literal would end at the zero byte and look like one
    // good document: 8 bytes, the zero byte and 8 more make 17.
    QTest::newRow("NUL after the document")   << QByteArray("{\"a\": 1}\0{\"b\": 2}", 17) << notJson;
    QTest::newRow("NUL inside a string")      << QByteArray("[\"a\0b\"]", 7)              << notJson;
    // Unlike the raw zero byte above, the escaped form is valid JSON and must arrive in the
    // string.
    QTest::newRow("escaped NUL")              << QByteArray("[\"a\\u0000b\"]")            << none;
    // E9 opens a three-byte sequence in UTF-8, but the closing quote follows it.
    QTest::newRow("invalid UTF-8")            << QByteArray("[\"Caf\xe9\"]")              << notJson;
    QTest::newRow("two documents")            << QByteArray("{}{}")                       << notJson;
    QTest::newRow("empty")                    << QByteArray()                             << notJson;
    // clang-format on
}

void TstPrefs::parseJsonDocument()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, fault);

    // The leading :: is needed, since inside the class the bare name finds the test slot and not
    // the function under test.
    const ParsedJson parsed = ::parseJsonDocument(bytes);
    QCOMPARE(int(parsed.fault), fault);
    // A value is there exactly when there is no fault, so callers can test either one.
    QCOMPARE(parsed.value.has_value(), fault == int(JsonFault::None));
    if (QByteArray(QTest::currentDataTag()) == "byte-order mark")
        QCOMPARE(*parsed.value, parse("{\"a\": 1}"));
    // Compared with a string of explicit length 3, as one made from the literal alone would stop
    // after "a".
    if (QByteArray(QTest::currentDataTag()) == "escaped NUL")
        QCOMPARE(parsed.value->at(0).get<std::string>(), std::string("a\0b", 3));
}

// ---------------------------------------------------------------------------
// Loading, resetting and saving

void TstPrefs::firstStart()
{
    // Makes sure the load really meets an empty home; a leftover folder would turn this into a
    // later start.
    QVERIFY(!QFileInfo::exists(dataFolder()));

    Prefs prefs;
    prefs.loadprefs();

    QCOMPARE(prefs.dataFolder(), dataFolder());
    QVERIFY(QFileInfo(presetsDir()).isDir());
    // The reset's save comes before `prefpath` is set, so the file lacks it.
    const QString expected = QString::fromUtf8(kFirstStartFile).arg(dataFolder());
    // arg() fills every %1 in the template. The comparison is of whole texts, so order,
    // indentation and the missing final line break count too.
    QCOMPARE(QString::fromUtf8(readBytes(prefsFile())), expected);

    // The record in memory is further on than the file just checked: it has `prefpath`, the filled
    // preset list and a current preset, while the file still shows the last two empty.
    QCOMPARE(keysOf(prefs.values), kFieldOrder + QStringList{QStringLiteral("prefpath")});
    QCOMPARE(prefs.text("prefpath"), dataFolder());
    QCOMPARE(prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));
    QCOMPARE(prefs.texts("presetlist"), kDefaultPresetList);
    QCOMPARE(jsonFilesIn(presetsDir()).size(), 6);
    // A missing file is the first start, not a broken one.
    QVERIFY(brokenCopies().isEmpty());
}

void TstPrefs::defaultPresets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // The pieces below are joined as video, audio, format. The audio pieces end with a comma and
    // the format pieces close the object, so only this order gives valid JSON.
    const QByteArray aac = QByteArrayLiteral(
        "    \"AudioCodec\": [\n        \"-c:a\",\n        \"aac\",\n        \"-strict\",\n        \"-2\",\n"
        "        \"-ab\",\n        \"64k\",\n        \"-ar\",\n        \"32000\"\n    ],\n");
    const QByteArray pcm
        = QByteArrayLiteral("    \"AudioCodec\": [\n        \"-c:a\",\n        \"pcm_s24le\"\n    ],\n");
    const QByteArray mov = QByteArrayLiteral("    \"Format\": [\n        \".mov\"\n    ]\n}");
    const QByteArray mp4 = QByteArrayLiteral("    \"Format\": [\n        \".mp4\"\n    ]\n}");
    // The four Prores presets differ only in the profile digit. The return type is spelled out so
    // that the sum becomes a byte array of its own even where Qt's string builder turns + into an
    // expression that refers to temporaries.
    const auto prores = [](const char *profile) -> QByteArray {
        return QByteArrayLiteral("{\n    \"VideoCodec\": [\n        \"-c:v\",\n        \"prores\",\n"
                                 "        \"-profile:v\",\n        \"")
            + profile
            + QByteArrayLiteral("\",\n        \"-vendor\",\n        \"ap10\",\n        \"-pix_fmt\",\n"
                                "        \"yuv422p10le\"\n    ],\n");
    };

    QTest::newRow("H264 easy search Mov")
        << QStringLiteral("H264 easy search Mov")
        << QByteArrayLiteral(
               "{\n    \"VideoCodec\": [\n        \"-c:v\",\n        \"libx264\",\n"
               "        \"-pix_fmt\",\n        \"yuv420p\",\n        \"-preset\",\n        \"medium\",\n"
               "        \"-g\",\n        \"30\",\n        \"-crf\",\n        \"23\"\n    ],\n")
            + aac + mov;
    QTest::newRow("H264 Mp4, Ultrafast")
        << QStringLiteral("H264 Mp4, Ultrafast")
        << QByteArrayLiteral("{\n    \"VideoCodec\": [\n        \"-c:v\",\n        \"libx264\",\n"
                             "        \"-pix_fmt\",\n        \"yuv420p\",\n        \"-preset\",\n"
                             "        \"ultrafast\",\n        \"-crf\",\n        \"23\"\n    ],\n")
            + aac + mp4;
    QTest::newRow("Prores Proxy") << QStringLiteral("Prores Proxy") << prores("0") + pcm + mov;
    QTest::newRow("Prores LT") << QStringLiteral("Prores LT") << prores("1") + pcm + mov;
    QTest::newRow("Prores STD") << QStringLiteral("Prores STD") << prores("2") + pcm + mov;
    QTest::newRow("Prores HQ") << QStringLiteral("Prores HQ") << prores("3") + pcm + mov;
}

void TstPrefs::defaultPresets()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);

    Prefs prefs;
    // The preset folder is missing at this point, which is what makes the load write the default
    // presets.
    prefs.loadprefs();

    const QString path = presetsDir() + QLatin1Char('/') + name + QStringLiteral(".json");
    QCOMPARE(readBytes(path), expected);
    // Reads the same preset back by its bare name; folder and extension are added by the record.
    const ReadResult read = prefs.readPreset(name);
    QVERIFY2(read.value.has_value(), qPrintable(read.error));
    QCOMPARE(*read.value, parse(expected));
}

void TstPrefs::versionChange_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("ffmpegExists");
    QTest::addColumn<bool>("ffprobeExists");

    // With the next row this shows that any version other than the current one causes a reset, a
    // newer one included.
    QTest::newRow("older, both tools exist") << QStringLiteral("1.1.5") << true << true;
    QTest::newRow("newer, both tools exist") << QStringLiteral("1.2.0") << true << true;
    // The stored tool paths are kept as a pair. One missing file is enough for both to go back to
    // the defaults.
    QTest::newRow("FFprobe missing") << QStringLiteral("1.1.5") << true << false;
    QTest::newRow("FFmpeg missing") << QStringLiteral("1.1.5") << false << true;
}

void TstPrefs::versionChange()
{
    QFETCH(QString, version);
    QFETCH(bool, ffmpegExists);
    QFETCH(bool, ffprobeExists);

    // Its own folder, outside the share and off the PATH, so the paths can only have come from the
    // stored file.
    QTemporaryDir tools;
    const QString ffmpeg = tools.filePath(QStringLiteral("my-ffmpeg"));
    const QString ffprobe = tools.filePath(QStringLiteral("my-ffprobe"));
    if (ffmpegExists)
        writeBytes(ffmpeg, "x");
    if (ffprobeExists)
        writeBytes(ffprobe, "x");

    OrderedJson stored = OrderedJson::object();
    stored["version"] = version.toStdString();
    stored["presetpath"] = presetsDir().toStdString();
    stored["FFmpeg"] = ffmpeg.toStdString();
    stored["FFprobe"] = ffprobe.toStdString();
    // A key the record doesn't know. It has to outlive the reset, unlike `watchfolder`, which goes
    // back to empty.
    stored["rotate"] = 90;
    stored["watchfolder"] = "/media/watch";
    stored["preset"] = "Prores HQ";
    writePrefsFile(stored);

    Prefs prefs;
    prefs.loadprefs();

    QCOMPARE(prefs.text("version"), QStringLiteral("1.1.6"));
    QCOMPARE(prefs.text("watchfolder"), QString());
    // The reset emptied `preset`, so the first of the list becomes current.
    QCOMPARE(prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));
    const bool keep = ffmpegExists && ffprobeExists;
    QCOMPARE(prefs.text("FFmpeg"), keep ? ffmpeg : dataFolder() + QStringLiteral("/FFmpeg/ffmpeg.exe"));
    QCOMPARE(prefs.text("FFprobe"), keep ? ffprobe : dataFolder() + QStringLiteral("/FFmpeg/ffprobe.exe"));
    // The reset changes values in place: after version, presetpath, FFmpeg and FFprobe the key is
    // still at index 4.
    QCOMPARE(keysOf(prefs.values).indexOf(QStringLiteral("rotate")), 4);

    // The reset has already saved.
    const OrderedJson onDisk = parse(readBytes(prefsFile()));
    QCOMPARE(onDisk.value("version", ""), std::string("1.1.6"));
    // The fallback "?" tells an emptied field from a missing one, which would otherwise both read
    // as empty.
    QCOMPARE(onDisk.value("watchfolder", "?"), std::string());
    QCOMPARE(onDisk.value("rotate", 0), 90);
}

void TstPrefs::brokenFile_data()
{
    QTest::addColumn<QByteArray>("content");

    // Valid JSON, but not an object. It is treated like text that can't be parsed.
    QTest::newRow("array") << QByteArrayLiteral("[1, 2]");
    QTest::newRow("not JSON") << QByteArrayLiteral("{\n    \"version\": \"1.1.6\",\n    \"watchfolder\": ");
    // An empty file counts as broken, unlike a missing one, which is a first start.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("string") << QByteArrayLiteral("\"1.1.6\"");
    // The surrounding object is a level too, so an array nested to exactly the limit is one level
    // too deep here.
    QTest::newRow("nested past the limit")
        << QByteArray("{\"version\": \"1.1.6\", \"rotate\": " + nested(maxJsonDepth) + "}");
    QTest::newRow("nested 100,000 deep")
        << QByteArray("{\"version\": \"1.1.6\", \"rotate\": " + nested(100000) + "}");
    // The explicit length carries the bytes after the first zero byte into the file; without it
    // the row would hold a good settings object.
    QTest::newRow("NUL after the object") << QByteArray("{\"version\": \"1.1.6\"}\0{}", 24);
    QTest::newRow("invalid UTF-8") << QByteArray("{\"version\": \"1.1.6\", \"watchfolder\": \"/Caf\xe9\"}");
}

void TstPrefs::brokenFile()
{
    QFETCH(QByteArray, content);
    writeBytes(prefsFile(), content);

    Prefs prefs;
    prefs.loadprefs();

    QCOMPARE(keysOf(prefs.values), kFieldOrder + QStringList{QStringLiteral("prefpath")});
    QCOMPARE(prefs.text("version"), QStringLiteral("1.1.6"));
    QCOMPARE(prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));
    // The same bytes as after a first start, so nothing is salvaged from the broken file, not even
    // a readable version.
    QCOMPARE(readBytes(prefsFile()), QString::fromUtf8(kFirstStartFile).arg(dataFolder()).toUtf8());

    const QStringList copies = brokenCopies();
    QCOMPARE(copies.size(), 1);
    // The copy holds the user's bytes unchanged, so text they can still repair by hand isn't lost
    // to the reset.
    QCOMPARE(readBytes(QDir(dataFolder()).filePath(copies.first())), content);
}

void TstPrefs::fileLeftAsItIs_data()
{
    // Unlike a broken file, these can't be read at all, so nothing is known about their content.
    // The record then neither copies nor replaces them.
    QTest::addColumn<QString>("kind");

    QTest::newRow("a folder where the file should be") << "folder";
    QTest::newRow("write-only file (mode 0200)") << "write-only";
}

void TstPrefs::fileLeftAsItIs()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);

    const QByteArray content
        = QByteArrayLiteral("{\"version\": \"1.1.6\", \"watchfolder\": \"/media/watch\"}");
    if (kind == QLatin1String("folder")) {
        // mkpath() gets the file's own path, which makes a folder named preferences.json.
        QVERIFY(QDir().mkpath(prefsFile()));
        writeBytes(prefsFile() + QStringLiteral("/inside"), content);
    } else {
        // Root reads whatever the mode says; the real program is run as
        // another user for this case in tst_hostile.
        if (geteuid() == 0)
            QSKIP("root reads a file of mode 0200 all the same");
        writeBytes(prefsFile(), content);
        // Done after the content is in. From here the file can be written but not read, so a save
        // that went ahead would destroy settings the program never saw.
        QVERIFY(QFile::setPermissions(prefsFile(), QFileDevice::WriteOwner));
    }

    QTemporaryDir out;
    // Set up before the record exists, so that the trace of the load and of the save land in the
    // same file.
    StdoutCapture capture(out.filePath(QStringLiteral("stdout.txt")));
    Prefs prefs;
    prefs.loadprefs();
    const WriteResult saved = prefs.saveprefs();
    const QStringList lines = capture.lines();

    // The defaults are in use, and nothing of the file is lost.
    QVERIFY(!prefs.leftAsItIs().isEmpty());
    QVERIFY2(prefs.leftAsItIs().contains(prefsFile()), qPrintable(prefs.leftAsItIs()));
    QCOMPARE(prefs.text("watchfolder"), QString());
    QCOMPARE(prefs.texts("presetlist"), kDefaultPresetList);
    // Holding back the save on purpose is reported as success, although nothing was written.
    QVERIFY(saved.ok());
    QVERIFY(brokenCopies().isEmpty());
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(prefsFile()).isDir());
        QCOMPARE(readBytes(prefsFile() + QStringLiteral("/inside")), content);
    } else {
        // stat() needs no read permission on the file. The mask drops the file type and leaves the
        // mode bits, which must still be 0200.
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(prefsFile()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0200));
        // Gives back read permission, both for the comparison below and for the later start at the
        // end.
        QVERIFY(QFile::setPermissions(prefsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readBytes(prefsFile()), content);
    }
    // The trace says why at the load and at every save, and nothing is saved.
    QVERIFY2(!lines.contains(QStringLiteral("SAVING")), qPrintable(lines.join(QLatin1Char('\n'))));
    // One from the load's own save and one from the saveprefs() call above.
    QCOMPARE(lines.filter(QStringLiteral("not saving the settings: ")).size(), 2);
    QCOMPARE(lines.filter(QStringLiteral("the defaults are used and the file is left as it is")).size(), 1);

    // The next start reads it again, once it can.
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(prefsFile()).removeRecursively());
        writeBytes(prefsFile(), content);
    }
    // A fresh record, because the refusal to save belongs to the one that failed to read.
    Prefs later;
    later.loadprefs();
    QVERIFY(later.leftAsItIs().isEmpty());
    QCOMPARE(later.text("watchfolder"), QStringLiteral("/media/watch"));
#else
    QSKIP("file modes and standard output capture are POSIX here");
#endif
}

void TstPrefs::unknownKeyStaysInPlace()
{
    {
        // Saves after loading, so the file has every field the record adds, `prefpath` and the
        // preset list included. Otherwise the later save would add them and the byte comparison
        // would fail.
        Prefs first;
        first.loadprefs();
        QVERIFY(first.saveprefs().ok());
    }
    // The user adds a key of their own in the middle of the file.
    const OrderedJson saved = parse(readBytes(prefsFile()));
    OrderedJson edited = OrderedJson::object();
    // A new key goes to the end of an ordered object, so the object is rebuilt to get "rotate" in
    // right behind "colorsystem".
    for (const auto &item : saved.items()) {
        edited[item.key()] = item.value();
        if (item.key() == "colorsystem")
            edited["rotate"] = 90;
    }
    writePrefsFile(edited);
    const QByteArray before = readBytes(prefsFile());

    Prefs prefs;
    prefs.loadprefs();
    QCOMPARE(keysOf(prefs.values).indexOf(QStringLiteral("rotate")),
        keysOf(prefs.values).indexOf(QStringLiteral("colorsystem")) + 1);
    QVERIFY(prefs.saveprefs().ok());
    // Loading and saving with no change gives back the same bytes, the user's key included.
    QCOMPARE(readBytes(prefsFile()), before);
}

void TstPrefs::nonAsciiEscaped()
{
    const QString cafe = QStringLiteral("/media/Caf\u00e9");
    const QString clapper = QString::fromUtf8("/media/out \xf0\x9f\x8e\xac");
    {
        Prefs prefs;
        prefs.loadprefs();
        prefs.setText("watchfolder", cafe);
        prefs.setText("lastoutputloc", clapper);
        QVERIFY(prefs.saveprefs().ok());
    }
    const QByteArray bytes = readBytes(prefsFile());
    QVERIFY(bytes.contains(R"("watchfolder": "/media/Caf\u00e9",)"));
    QVERIFY(bytes.contains(R"("lastoutputloc": "/media/out \ud83c\udfac",)"));
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the test.
    for (const char c : bytes)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);

    // A second record knows the text only from the file, so this checks that the escapes are
    // turned back into characters.
    Prefs again;
    again.loadprefs();
    QCOMPARE(again.text("watchfolder"), cafe);
    QCOMPARE(again.text("lastoutputloc"), clapper);
}

void TstPrefs::retainSubFlip()
{
    Prefs prefs;
    prefs.loadprefs();
    // The default is the number 0, not false. It reads as false all the same, and flipping it
    // stores a real boolean, so the text goes from 0 to true.
    QVERIFY(readBytes(prefsFile()).contains("\"retainSub\": 0,\n"));
    QCOMPARE(prefs.flag("retainSub"), false);

    prefs.flip("retainSub");
    QCOMPARE(prefs.flag("retainSub"), true);
    QVERIFY(prefs.saveprefs().ok());
    QVERIFY(readBytes(prefsFile()).contains("\"retainSub\": true,\n"));
    // The field keeps its place.
    QCOMPARE(keysOf(prefs.values).indexOf(QStringLiteral("retainSub")),
        kFieldOrder.indexOf(QStringLiteral("retainSub")));
}

void TstPrefs::presetFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expectedList");
    QTest::addColumn<QString>("expectedPreset");
    QTest::addColumn<bool>("defaultsWritten");

    // Every row stores `preset` "Prores HQ".
    QTest::newRow("only notes.txt") << QStringList{QStringLiteral("notes.txt")} << kDefaultPresetList
                                    << QStringLiteral("Prores HQ") << true;
    // A single preset is enough to keep the defaults from being written. The stored name isn't in
    // the list, so the first entry takes over.
    QTest::newRow("only a.json") << QStringList{QStringLiteral("a.json")} << QStringList{QStringLiteral("a")}
                                 << QStringLiteral("a") << false;
    // The extension is matched by case, so this folder counts as having no presets.
    QTest::newRow("extension in capitals") << QStringList{QStringLiteral("Prores.JSON")} << kDefaultPresetList
                                           << QStringLiteral("Prores HQ") << true;
    // The stored preset is in the list and stays current. It sorts before "a" because capitals
    // have lower code points.
    QTest::newRow("stored preset present")
        << QStringList{QStringLiteral("a.json"), QStringLiteral("Prores HQ.json")}
        << QStringList{QStringLiteral("Prores HQ"), QStringLiteral("a")} << QStringLiteral("Prores HQ")
        << false;
    // U+FF21 comes before U+1F3AC by code point, after it by UTF-16 unit.
    QTest::newRow("code-point order")
        << QStringList{QStringLiteral("b.json"), QStringLiteral("B.json"), QStringLiteral("a.json"),
               QStringLiteral("\u00e9.json"), QString::fromUtf8("\xf0\x9f\x8e\xac.json"),
               QStringLiteral("\uff21.json"), QStringLiteral("Z.json")}
        << QStringList{QStringLiteral("B"), QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("b"),
               QStringLiteral("\u00e9"), QStringLiteral("\uff21"), QString::fromUtf8("\xf0\x9f\x8e\xac")}
        << QStringLiteral("B") << false;
    // Special entries: "name/" is a folder, "name -> target" a link to the target
    // ("FIFO" a FIFO beside it).
    QTest::newRow("only a hidden preset")
        << QStringList{QStringLiteral(".draft.json")} << QStringList{QStringLiteral(".draft")}
        << QStringLiteral(".draft") << false;
    // The dot (0x2E) sorts before the letters, so a hidden preset can become the current one.
    QTest::newRow("hidden preset first")
        << QStringList{QStringLiteral("a.json"), QStringLiteral(".draft.json")}
        << QStringList{QStringLiteral(".draft"), QStringLiteral("a")} << QStringLiteral(".draft") << false;
    QTest::newRow("a folder named like a preset")
        << QStringList{QStringLiteral("x.json/")} << kDefaultPresetList << QStringLiteral("Prores HQ")
        << true;
    // Opening a FIFO to read can block until somebody writes, so a link to one must not be taken
    // for a preset, whatever its name.
    QTest::newRow("a link to a FIFO named like a preset")
        << QStringList{QStringLiteral("p.json -> FIFO")} << kDefaultPresetList << QStringLiteral("Prores HQ")
        << true;
    // The name comes from the link and not from its target, and real.txt itself isn't listed.
    QTest::newRow("a link to a preset file")
        << QStringList{QStringLiteral("real.txt"), QStringLiteral("l.json -> real.txt")}
        << QStringList{QStringLiteral("l")} << QStringLiteral("l") << false;
}

void TstPrefs::presetFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expectedList);
    QFETCH(QString, expectedPreset);
    QFETCH(bool, defaultsWritten);

    QStringList plainFiles;
    for (const QString &file : files) {
        // The part before the arrow is the entry's own name; without an arrow it is the whole
        // text.
        const QString path = presetsDir() + QLatin1Char('/') + file.section(QStringLiteral(" -> "), 0, 0);
        if (file.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else if (file.contains(QStringLiteral(" -> "))) {
#ifdef Q_OS_UNIX
            QString target = file.section(QStringLiteral(" -> "), 1);
            if (target == QLatin1String("FIFO")) {
                target = QStringLiteral("fifo");
                // mkfifo() doesn't create parent folders, and in this row nothing has made the
                // preset folder yet.
                QVERIFY(QDir().mkpath(presetsDir()));
                QCOMPARE(
                    mkfifo(QFile::encodeName(presetsDir() + QStringLiteral("/fifo")).constData(), 0600), 0);
            }
            // The target is stored as written, so a bare name is looked up beside the link, in the
            // preset folder.
            QVERIFY(QFile::link(target, path));
#else
            QSKIP("links and FIFOs are made with POSIX calls here");
#endif
        } else {
            writeBytes(path, "{}");
            // Only files with known content are remembered; folders and links have nothing to
            // compare at the end.
            plainFiles.append(path);
        }
    }
    OrderedJson stored = OrderedJson::object();
    // The current version, so the load changes the list and the preset without a reset.
    stored["version"] = "1.1.6";
    stored["presetpath"] = presetsDir().toStdString();
    stored["preset"] = "Prores HQ";
    writePrefsFile(stored);

    Prefs prefs;
    prefs.loadprefs();

    QCOMPARE(prefs.texts("presetlist"), expectedList);
    QCOMPARE(prefs.text("preset"), expectedPreset);
    // One default preset stands for the whole set.
    QCOMPARE(QFileInfo::exists(presetsDir() + QStringLiteral("/H264 Mp4, Ultrafast.json")), defaultsWritten);
    // The user's files stay.
    for (const QString &path : plainFiles)
        QCOMPARE(readBytes(path), QByteArray("{}"));
}

void TstPrefs::missingFieldsAppended()
{
    OrderedJson stored = OrderedJson::object();
    stored["version"] = "1.1.6";
    stored["rotate"] = 90;
    stored["watchfolder"] = "/media/watch";
    writePrefsFile(stored);
    const QByteArray before = readBytes(prefsFile());

    Prefs prefs;
    prefs.loadprefs();

    // The stored keys keep their order, "rotate" included. The missing fields follow in the order
    // of a fresh record, and `prefpath` closes the list.
    QStringList expected{QStringLiteral("version"), QStringLiteral("rotate"), QStringLiteral("watchfolder")};
    for (const QString &field : kFieldOrder) {
        if (!expected.contains(field))
            expected.append(field);
    }
    expected.append(QStringLiteral("prefpath"));
    QCOMPARE(keysOf(prefs.values), expected);
    QCOMPARE(prefs.text("watchfolder"), QStringLiteral("/media/watch"));
    QCOMPARE(prefs.text("presetpath"), presetsDir());
    QCOMPARE(prefs.texts("patchlist"), (QStringList{QStringLiteral("video 1"), QStringLiteral("video 2")}));
    // Compared as a JSON value: flag() would not tell the number 0 from false.
    QCOMPARE(prefs.values.at("retainSub"), OrderedJson(0));
    QCOMPARE(prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));
    // No reset: the file is as it was until the next save.
    QCOMPARE(readBytes(prefsFile()), before);
}

void TstPrefs::badPresetPath_data()
{
    // Given as JSON text, so that a row can hold a number as well as a string. FILE is replaced by
    // the path of a real file in the test.
    QTest::addColumn<QByteArray>("presetpath");

    QTest::newRow("missing folder") << QByteArrayLiteral("\"/nonexistent/elsewhere/presets\"");
    QTest::newRow("a file") << QByteArrayLiteral("\"FILE\"");
    QTest::newRow("empty") << QByteArrayLiteral("\"\"");
    QTest::newRow("a number") << QByteArrayLiteral("12");
}

void TstPrefs::badPresetPath()
{
    QFETCH(QByteArray, presetpath);

    const QString aFile = dataFolder() + QStringLiteral("/notafolder");
    writeBytes(aFile, "x");
    presetpath.replace("FILE", aFile.toUtf8());
    OrderedJson stored = OrderedJson::object();
    stored["version"] = "1.1.6";
    stored["presetpath"] = parse(presetpath);
    writePrefsFile(stored);
    // Makes sure the default folder isn't there, so the load has to create and fill it.
    QDir(presetsDir()).removeRecursively();

    Prefs prefs;
    prefs.loadprefs();

    QCOMPARE(prefs.text("presetpath"), presetsDir());
    // The bad value is replaced where it stands, not removed and appended.
    QCOMPARE(keysOf(prefs.values).indexOf(QStringLiteral("presetpath")), 1);
    QCOMPARE(prefs.texts("presetlist"), kDefaultPresetList);
    QCOMPARE(jsonFilesIn(presetsDir()).size(), 6);
}

void TstPrefs::unexpectedTypes()
{
    writePrefsFile(parse(R"({"version": "1.1.6", "patchlist": 5, "sourceSub": "yes", "preset": 7,
                             "watchfolder": ["a"], "limitCPU": null, "codecdict": "x",
                             "FFmpeg": {"a": 1}, "presetlist": [1, "b"]})"));

    Prefs prefs;
    prefs.loadprefs();

    // A field that is present with the wrong type isn't filled with its default. It reads as empty
    // or false, even `FFmpeg` and `patchlist`, which have defaults that aren't empty.
    QCOMPARE(prefs.texts("patchlist"), QStringList());
    QCOMPARE(prefs.flag("sourceSub"), false);
    QCOMPARE(prefs.flag("limitCPU"), false);
    QCOMPARE(prefs.text("watchfolder"), QString());
    QCOMPARE(prefs.text("FFmpeg"), QString());
    // The number 7 reads as empty text, which isn't in the list, so the first preset becomes
    // current.
    QCOMPARE(prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));
    QCOMPARE(prefs.texts("presetlist"), kDefaultPresetList);
    QVERIFY(prefs.saveprefs().ok());

    // A record whose state isn't even an object.
    prefs.values = OrderedJson::array({1, 2});
    // Reading from something that isn't an object gives empty values, and flip() must still be
    // able to store its result.
    QCOMPARE(prefs.text("version"), QString());
    prefs.flip("addbug");
    QCOMPARE(prefs.flag("addbug"), true);
}

void TstPrefs::flagAndFlip_data()
{
    QTest::addColumn<QByteArray>("stored"); // empty: the field is missing
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("afterFlip");

    // Numbers count as true unless zero. Text, null and a missing field count as false, even the
    // text "true".
    QTest::newRow("true") << QByteArrayLiteral("true") << true << false;
    QTest::newRow("false") << QByteArrayLiteral("false") << false << true;
    QTest::newRow("0") << QByteArrayLiteral("0") << false << true;
    QTest::newRow("1") << QByteArrayLiteral("1") << true << false;
    QTest::newRow("2") << QByteArrayLiteral("2") << true << false;
    QTest::newRow("0.0") << QByteArrayLiteral("0.0") << false << true;
    QTest::newRow("text") << QByteArrayLiteral("\"true\"") << false << true;
    QTest::newRow("null") << QByteArrayLiteral("null") << false << true;
    QTest::newRow("missing") << QByteArray() << false << true;
}

void TstPrefs::flagAndFlip()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, flag);
    QFETCH(bool, afterFlip);

    Prefs prefs;
    // No load here, so the field exists only if the row sets it; an empty column leaves it out.
    if (!stored.isEmpty())
        prefs.set("burnin", parse(stored));
    QCOMPARE(prefs.flag("burnin"), flag);
    prefs.flip("burnin");
    // Compares JSON values, so the type is checked too: a flipped 0 must become true and not the
    // number 1.
    QCOMPARE(prefs.values.at("burnin"), OrderedJson(afterFlip));
}

// ---------------------------------------------------------------------------
// Platform branches

void TstPrefs::toolDefaults_data()
{
    // Paths are handed in as plain text and none has to exist, so the rules of all three systems
    // can be checked on any of them.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("ffmpegOnPath");
    QTest::addColumn<QString>("ffprobeOnPath");
    QTest::addColumn<QString>("ffmpeg");
    QTest::addColumn<QString>("ffprobe");

    const QString winData = QStringLiteral("C:\\Users\\u\\AppData\\Local\\Larkspur\\Reelwright");
    const QString linuxData = QStringLiteral("/home/u/.local/share/Larkspur/Reelwright");
    // clang-format off
    QTest::newRow("Windows ignores the PATH")
        << QStringLiteral("Windows") << winData << QStringLiteral("C:\\bin\\ffmpeg.exe") << QStringLiteral("C:\\bin\\ffprobe.exe")
        << winData + QStringLiteral("\\FFmpeg\\ffmpeg.exe") << winData + QStringLiteral("\\FFmpeg\\ffprobe.exe");
    // Neither the data folder nor the PATH has a say here; the result is fixed.
    QTest::newRow("Darwin")
        << QStringLiteral("Darwin") << QStringLiteral("/Users/u/Library/Application Support/Reelwright")
        << QStringLiteral("/opt/homebrew/bin/ffmpeg") << QStringLiteral("/opt/homebrew/bin/ffprobe")
        << QStringLiteral("/Applications/ffmpeg") << QStringLiteral("/Applications/ffprobe");
    QTest::newRow("Linux, both on PATH")
        << QStringLiteral("Linux") << linuxData << QStringLiteral("/usr/bin/ffmpeg") << QStringLiteral("/usr/bin/ffprobe")
        << QStringLiteral("/usr/bin/ffmpeg") << QStringLiteral("/usr/bin/ffprobe");
    QTest::newRow("Linux, none on PATH")
        << QStringLiteral("Linux") << linuxData << QString() << QString()
        << linuxData + QStringLiteral("/FFmpeg/ffmpeg.exe") << linuxData + QStringLiteral("/FFmpeg/ffprobe.exe");
    // Each tool is decided by itself, so one can come from the PATH while the other falls back to
    // the data folder. Stored tools after a version change are judged as a pair instead.
    QTest::newRow("Linux, only FFmpeg on PATH")
        << QStringLiteral("Linux") << linuxData << QStringLiteral("/usr/bin/ffmpeg") << QString()
        << QStringLiteral("/usr/bin/ffmpeg") << linuxData + QStringLiteral("/FFmpeg/ffprobe.exe");
    // clang-format on
}

void TstPrefs::toolDefaults()
{
    QFETCH(QString, system);
    QFETCH(QString, data);
    QFETCH(QString, ffmpegOnPath);
    QFETCH(QString, ffprobeOnPath);
    QFETCH(QString, ffmpeg);
    QFETCH(QString, ffprobe);

    const ToolPaths tools = defaultToolPaths(system, data, ffmpegOnPath, ffprobeOnPath);
    QCOMPARE(tools.ffmpeg, ffmpeg);
    QCOMPARE(tools.ffprobe, ffprobe);
}

void TstPrefs::toolDefaultsOnLoad_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<bool>("toolsOnPath");
    // {data} is the data folder, {tools} the folder on the PATH.
    QTest::addColumn<QString>("ffmpeg");
    QTest::addColumn<QString>("presetpath");

    QTest::newRow("Linux, FFmpeg on PATH")
        << QStringLiteral("Linux") << true << QStringLiteral("{tools}/ffmpeg")
        << QStringLiteral("{data}/presets");
    QTest::newRow("Linux, no FFmpeg on PATH")
        << QStringLiteral("Linux") << false << QStringLiteral("{data}/FFmpeg/ffmpeg.exe")
        << QStringLiteral("{data}/presets");
    QTest::newRow("Darwin") << QStringLiteral("Darwin") << true << QStringLiteral("/Applications/ffmpeg")
                            << QStringLiteral("{data}/presets");
    // The tools are on the PATH in this row and still not used, and both paths are joined with
    // backslashes.
    QTest::newRow("Windows") << QStringLiteral("Windows") << true
                             << QStringLiteral("{data}\\FFmpeg\\ffmpeg.exe")
                             << QStringLiteral("{data}\\presets");
}

void TstPrefs::toolDefaultsOnLoad()
{
    QFETCH(QString, system);
    QFETCH(bool, toolsOnPath);
    QFETCH(QString, ffmpeg);
    QFETCH(QString, presetpath);

    // Has to come before the record is built, since the data folder, the tool paths and the
    // separators follow from the system name.
    Platform::setSystemNameForTesting(system);
    if (toolsOnPath)
        qputenv("PATH", QFile::encodeName(m_noTools.path() + QLatin1Char(':') + m_tools.path()));

    Prefs prefs;
    prefs.loadprefs();

    // Takes the text by value, as replace() changes it in place. The placeholders are needed
    // because the temporary folders have new names on each run.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("{data}"), prefs.dataFolder())
            .replace(QStringLiteral("{tools}"), m_tools.path());
    };
    QCOMPARE(prefs.text("FFmpeg"), expand(ffmpeg));
    QCOMPARE(prefs.text("presetpath"), expand(presetpath));
    QCOMPARE(prefs.texts("presetlist"), kDefaultPresetList);
    // Under Darwin the data folder lacks the author level that the other systems have.
    const QString expectedFolder
        = Platform::isMacOS() ? QStringLiteral("/Reelwright") : QStringLiteral("/Larkspur/Reelwright");
    QVERIFY2(prefs.dataFolder().endsWith(expectedFolder), qPrintable(prefs.dataFolder()));
}

void TstPrefs::windowsLineEnds()
{
    Platform::setSystemNameForTesting(QStringLiteral("Windows"));
    {
        Prefs prefs;
        prefs.loadprefs();
        prefs.setText("watchfolder", QStringLiteral("line\none"));
        QVERIFY(prefs.saveprefs().ok());
    }
    const QByteArray bytes = readBytes(prefsFile());
    QVERIFY(bytes.contains("{\r\n    \"version\": \"1.1.6\",\r\n"));
    // The line break inside the value stays the escape \n; only breaks between lines become CR LF.
    QVERIFY(bytes.contains(R"("watchfolder": "line\none",)"));
    // Equal counts mean that no line feed stands without a carriage return before it.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QVERIFY(bytes.endsWith("\r\n}"));

    Prefs again;
    again.loadprefs();
    // The folder is taken from the record, whose path has a backslash under the simulated system;
    // presetsDir() would name a different one.
    const QByteArray preset
        = readBytes(QDir(again.text("presetpath")).filePath(QStringLiteral("Prores HQ.json")));
    QVERIFY(preset.startsWith("{\r\n    \"VideoCodec\": [\r\n"));
    QCOMPARE(preset.count('\n'), preset.count("\r\n"));
    // Read back without a reset.
    QCOMPARE(again.text("watchfolder"), QStringLiteral("line\none"));
}

// ---------------------------------------------------------------------------
// Preset files

void TstPrefs::readPreset_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QByteArray>("expected"); // empty: an error

    // Neither the unknown key nor the spaces around ".mp4" are touched: the preset comes back as
    // it was written.
    QTest::newRow("extra keys travel along")
        << QStringLiteral("Mine")
        << QByteArrayLiteral(R"({"VideoCodec": [], "AudioCodec": [], "Format": [" .mp4 "], "Note": 1})")
        << QByteArrayLiteral(R"({"VideoCodec": [], "AudioCodec": [], "Format": [" .mp4 "], "Note": 1})");
    QTest::newRow("not JSON") << QStringLiteral("Mine") << QByteArrayLiteral("{\"VideoCodec\": [")
                              << QByteArray();
    QTest::newRow("an array") << QStringLiteral("Mine") << QByteArrayLiteral("[]") << QByteArray();
    QTest::newRow("missing file") << QStringLiteral("Gone") << QByteArray() << QByteArray();
    // Next to the preset folder lies a preferences.json the load has just written, so this name
    // would find a readable object. The error has to come from the name.
    QTest::newRow("name leaving the folder")
        << QStringLiteral("../preferences") << QByteArray() << QByteArray();
}

void TstPrefs::readPreset()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);

    Prefs prefs;
    // Loaded before the row's file is written, so the preset folder is already filled and a bad
    // preset can't affect the load.
    prefs.loadprefs();
    if (!content.isEmpty())
        writeBytes(presetsDir() + QLatin1Char('/') + name + QStringLiteral(".json"), content);

    const ReadResult read = prefs.readPreset(name);
    if (expected.isEmpty()) {
        QVERIFY(!read.value.has_value());
        // A failure always comes with a text that can be shown to the user.
        QVERIFY(!read.error.isEmpty());
    } else {
        QVERIFY2(read.value.has_value(), qPrintable(read.error));
        // Checked apart from the values, so that a change of key order shows up as a plain list.
        QCOMPARE(keysOf(*read.value), keysOf(parse(expected)));
        QCOMPARE(*read.value, parse(expected));
    }
}

void TstPrefs::savePresetRefusesPathNames()
{
    Prefs prefs;
    prefs.loadprefs();
    const QByteArray before = readBytes(prefsFile());
    // If accepted, this name would lead out of the preset folder and replace the settings with an
    // empty object.
    const WriteResult result = prefs.savePreset(QStringLiteral("../preferences"), OrderedJson::object());
    QVERIFY(!result.ok());
    QCOMPARE(readBytes(prefsFile()), before);
}

void TstPrefs::saveKeepsOldFileWhenWriteFails()
{
#ifdef Q_OS_UNIX
    Prefs prefs;
    prefs.loadprefs();
    const QByteArray before = readBytes(prefsFile());

    // A file size limit stands in for a full disk (it binds root too): the new
    // text can't be written whole.
    prefs.setText("bugfile", QString(200000, QLatin1Char('x')));
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights. The 200,000 characters of `bugfile` can't fit into 65,536 bytes.
    small.rlim_cur = 65536;
    // By default this signal ends the process. Ignored, it lets the write fail with an error the
    // record can report, so it has to be in place before the limit.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const WriteResult result = prefs.saveprefs();
    // Put back before any check, because a failing one returns and would leave the limit on the
    // rest of the run.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!result.ok());
    QVERIFY(!result.error.isEmpty());
    // The old settings survive the failed save byte for byte.
    QCOMPARE(readBytes(prefsFile()), before);
    // No half-written file is left beside it.
    const QStringList left = QDir(dataFolder()).entryList(QDir::Files);
    QCOMPARE(left, QStringList{QStringLiteral("preferences.json")});
#else
    QSKIP("needs a file size limit to stand in for a full disk");
#endif
}

void TstPrefs::dataFolderCannotBeMade()
{
    // A file where the author folder should be: nothing below it can be made.
    const QString share = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    writeBytes(share + QStringLiteral("/Larkspur"), "x");

    Prefs prefs;
    prefs.loadprefs();

    // The defaults are still set up in memory, so the program can run without a place to store
    // them.
    QCOMPARE(prefs.text("version"), QStringLiteral("1.1.6"));
    // Empty, as the list shows presets found on disk and none could be written.
    QCOMPARE(prefs.texts("presetlist"), QStringList());
    QVERIFY(!prefs.saveprefs().ok());
    QVERIFY(!prefs.readPreset(QStringLiteral("Prores HQ")).value.has_value());
}

void TstPrefs::traceLines_data()
{
    // Names what the body sets up before the load. Entries in angle brackets stand for lines that
    // contain a path.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("expected");

    // clang-format off
    QTest::newRow("first start")
        << QStringLiteral("none") << QStringList {QStringLiteral("succes"), QStringLiteral("refresh"), QStringLiteral("SAVING")};
    // With a current file and presets in place a load prints nothing and saves nothing.
    QTest::newRow("later start")
        << QStringLiteral("current") << QStringList {};
    QTest::newRow("older version")
        << QStringLiteral("older") << QStringList {QStringLiteral("refresh"), QStringLiteral("SAVING")};
    QTest::newRow("broken file")
        << QStringLiteral("broken") << QStringList {QStringLiteral("<copy>"), QStringLiteral("refresh"), QStringLiteral("SAVING")};
    QTest::newRow("data folder can't be made")
        << QStringLiteral("blocked") << QStringList {QStringLiteral("mkdir settingsfolder failed"), QStringLiteral("refresh"),
                                                     QStringLiteral("SAVING"), QStringLiteral("<error>")};
    // clang-format on
}

void TstPrefs::traceLines()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, situation);
    QFETCH(QStringList, expected);

    // The earlier start runs before the capture, so its own lines don't count.
    if (situation == QLatin1String("current") || situation == QLatin1String("older")) {
        Prefs earlier;
        earlier.loadprefs();
        earlier.set("version", situation == QLatin1String("older") ? "1.1.5" : "1.1.6");
        QVERIFY(earlier.saveprefs().ok());
    } else if (situation == QLatin1String("broken")) {
        // With a preset already there, the folders exist and no defaults need writing, which
        // leaves only the lines of the reset.
        writeBytes(presetsDir() + QStringLiteral("/a.json"), "{}");
        writeBytes(prefsFile(), "[]");
    } else if (situation == QLatin1String("blocked")) {
        writeBytes(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                + QStringLiteral("/Larkspur"),
            "x");
    }

    QTemporaryDir out;
    StdoutCapture capture(out.filePath(QStringLiteral("stdout.txt")));
    Prefs prefs;
    prefs.loadprefs();
    QStringList lines = capture.lines();

    // Lines that carry paths are checked for what matters in them.
    for (QString &line : lines) {
        // The name of the copy and the temporary folder change from run to run, so such a line is
        // reduced to a fixed mark once its key parts are found.
        if (line.contains(QLatin1String("the old file is kept as "))
            && line.contains(QLatin1String(".broken-")))
            line = QStringLiteral("<copy>");
        else if (line.startsWith(QLatin1String("cannot write "))
            && line.contains(QLatin1String("preferences.json")))
            line = QStringLiteral("<error>");
    }
    // Writing the default presets into a folder that can't exist adds lines of its own.
    if (situation == QLatin1String("blocked"))
        lines = lines.mid(0, expected.size());
    // Compares the whole list, so an extra line or a changed order fails as well as a missing one.
    QCOMPARE(lines, expected);
#else
    QSKIP("captures standard output with dup2");
#endif
}

// Runs without a graphical application, so no display is needed. The .moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstPrefs)
#include "tst_prefs.moc"
