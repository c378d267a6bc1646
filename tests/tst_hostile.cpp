// Settings, presets, FFprobe answers and closes as a hostile but realistic user
// meets them: preferences and presets are files people edit and pass around,
// and the FFprobe setting can name any program. The real program starts, ends
// with exit code 0 soon after the system asks it to, and leaves on disk what it
// should. One table per reader over the same documents. Runs offscreen in
// temporary HOMEs.
#include <csignal>
#include <functional>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "appcontext.h"
#include "clips/proberun.h"
#include "cliptext.h"
#include "programhome.h"
#include "settings/jsonfile.h"
#include "settings/prefs.h"
#include "sigterm.h"
#include "testhome.h"
#include "windowInit.h"

namespace {

// How long the program may take to start, and to end once asked. Generous: a
// busy machine is slow, and a program that hangs never ends at all.
constexpr int startMs = 20000;
constexpr int endMs = 30000;

const QString kSettingsFolder = QStringLiteral("/.local/share/Larkspur/Reelwright");

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

OrderedJson parse(const QByteArray &bytes)
{
    return OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// ---------------------------------------------------------------------------
// The hostile documents

// `levels` arrays, or objects holding "a", each inside the one before.
QByteArray nested(int levels, bool objects)
{
    if (!objects)
        return QByteArray(levels, '[') + QByteArray(levels, ']');
    QByteArray text;
    for (int level = 1; level < levels; ++level)
        text += "{\"a\": ";
    return text + "{}" + QByteArray(levels - 1, '}');
}

// `valid` (one JSON object) with `value` under `key`: the key's old value
// goes, and the key comes last.
QByteArray withMember(const QByteArray &valid, const char *key, const QByteArray &value)
{
    OrderedJson object = parse(valid);
    object.erase(key);
    QByteArray text = QByteArray::fromStdString(object.dump());
    text.chop(1);
    if (!object.empty())
        text += ", ";
    return text + '"' + key + "\": " + value + '}';
}

// The same hostile documents for every reader, made from a document `valid`
// that the reader takes, with `known` a key it reads. Columns: the document,
// and whether the reader should take it. A value directly under the top-level
// object reaches the limit with maxJsonDepth - 1 levels of its own.
void addHostileDocuments(const QByteArray &valid, const char *known)
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("readable");

    const int atLimit = maxJsonDepth - 1;
    const char *unknown = "x";
    // clang-format off
    QTest::newRow("arrays at the limit, unknown key")   << withMember(valid, unknown, nested(atLimit, false))     << true;
    QTest::newRow("arrays past the limit, unknown key") << withMember(valid, unknown, nested(atLimit + 1, false)) << false;
    QTest::newRow("objects at the limit, unknown key")  << withMember(valid, unknown, nested(atLimit, true))      << true;
    QTest::newRow("objects past the limit, unknown key") << withMember(valid, unknown, nested(atLimit + 1, true)) << false;
    QTest::newRow("arrays at the limit, known key")     << withMember(valid, known, nested(atLimit, false))       << true;
    QTest::newRow("arrays past the limit, known key")   << withMember(valid, known, nested(atLimit + 1, false))   << false;
    QTest::newRow("100,000 arrays, known key")          << withMember(valid, known, nested(100000, false))        << false;
    QTest::newRow("100,000 arrays, unknown key")        << withMember(valid, unknown, nested(100000, false))      << false;
    QTest::newRow("100,000 objects, unknown key")       << withMember(valid, unknown, nested(100000, true))       << false;
    QTest::newRow("invalid UTF-8")                      << withMember(valid, known, "\"Caf\xe9\"")                 << false;
    QTest::newRow("byte-order mark")                    << "\xef\xbb\xbf" + valid                                 << true;
    QTest::newRow("NUL byte")                           << valid + '\0' + valid                                   << false;
    // clang-format on
}

// The document as the reader should take it: without its byte-order mark.
OrderedJson taken(const QByteArray &document)
{
    return parse(document.startsWith("\xef\xbb\xbf") ? document.mid(3) : document);
}

// ---------------------------------------------------------------------------
// The real program

// Makes every file and folder under `root`, and `root`, belong to `uid`:`gid`.
bool chownTree(const QString &root, uid_t uid, gid_t gid)
{
    if (::chown(QFile::encodeName(root).constData(), uid, gid) != 0)
        return false;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

// The real program in a home of its own under `root`: `root`/home, with its
// data folder, and `root`/runtime.
class RealProgram
{
public:
    explicit RealProgram(const QString &root)
        : m_root(root)
        , m_environment(isolatedProgramEnvironment(home(), runtime()))
    {
    }
    ~RealProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString home() const { return m_root + QStringLiteral("/home"); }
    QString runtime() const { return m_root + QStringLiteral("/runtime"); }
    QString dataFolder() const { return home() + kSettingsFolder; }
    QString prefsFile() const { return dataFolder() + QStringLiteral("/preferences.json"); }
    QString presetsFolder() const { return dataFolder() + QStringLiteral("/presets"); }
    QStringList brokenCopies() const
    {
        return QDir(dataFolder()).entryList({QStringLiteral("preferences.json.broken-*")}, QDir::Files);
    }

    // Starts the program, by way of `wrapper` when one is given (a command that
    // runs the program named last), and waits until it handles SIGTERM.
    bool start(const QString &program, const QStringList &wrapper = {})
    {
        if (m_environment.isEmpty())
            return false;
        m_process.setProcessEnvironment(m_environment);
        if (wrapper.isEmpty())
            m_process.start(program, QStringList());
        else
            m_process.start(wrapper.first(), wrapper.mid(1) + QStringList{program});
        if (!m_process.waitForStarted())
            return false;
        QElapsedTimer timer;
        timer.start();
        while (!catchesSigterm(m_process.processId())) {
            if (m_process.state() == QProcess::NotRunning || timer.elapsed() > startMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Waits until the program has written `line` on standard output.
    bool waitForLine(const QByteArray &line)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_out.split('\n').contains(line)) {
            if (m_process.state() == QProcess::NotRunning || timer.elapsed() > startMs)
                return false;
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardOutput();
        }
        return true;
    }

    // Sends `signal` and waits for the program to end; true when it ended by
    // itself with exit code 0.
    bool endBySignal(int signal)
    {
        ::kill(pid_t(m_process.processId()), signal);
        const bool ended = m_process.waitForFinished(endMs);
        m_out += m_process.readAllStandardOutput();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    QByteArray out() const { return m_out; }
    QString report() const
    {
        return QStringLiteral("state %1, exit status %2, exit code %3; standard output:\n%4")
            .arg(m_process.state())
            .arg(m_process.exitStatus())
            .arg(m_process.exitCode())
            .arg(QString::fromUtf8(m_out.right(4000)));
    }

private:
    QString m_root;
    // Empty when the home or runtime folder couldn't be made.
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_out;
};

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void preferencesFile_data();
    void preferencesFile();
    void presetFile_data();
    void presetFile();
    void probeAnswer_data();
    void probeAnswer();

    void writeOnlyPreferences();
    void systemCloseWhenSaveFails_data();
    void systemCloseWhenSaveFails();

private:
    // A folder of its own for the current row.
    QString rowFolder() const
    {
        return m_work.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/')
            + QString::fromLatin1(QTest::currentDataTag()));
    }

    QTemporaryDir m_home;
    QTemporaryDir m_work;
    QTemporaryDir m_resources;
    std::unique_ptr<AppContext> m_context;
};

void TestHostile::initTestCase()
{
    QVERIFY(m_home.isValid() && m_work.isValid() && m_resources.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(m_resources.path());
    if (!QFileInfo::exists(QStringLiteral("/proc/self/status")))
        QSKIP("needs /proc to see when the program handles SIGTERM");
}

void TestHostile::cleanup()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).removeRecursively();
}

// ---------------------------------------------------------------------------
// One table per reader

void TestHostile::preferencesFile_data()
{
    addHostileDocuments(
        R"({"version": "1.1.6", "watchfolder": "/media/watch", "rotate": 90})", "watchfolder");
}

void TestHostile::preferencesFile()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, readable);

    RealProgram program(rowFolder());
    QVERIFY(writeBytes(program.prefsFile(), document));
    QVERIFY2(program.start(QStringLiteral(REELWRIGHT_EXECUTABLE)), qPrintable(program.report()));
    QVERIFY2(program.endBySignal(SIGTERM), qPrintable(program.report()));
    QVERIFY(program.out().split('\n').contains("SAVING"));

    const OrderedJson saved = parse(readBytes(program.prefsFile()));
    QVERIFY(saved.is_object());
    if (readable) {
        // Everything the file held is written back as it was.
        QVERIFY(program.brokenCopies().isEmpty());
        const OrderedJson stored = taken(document);
        for (const auto &[key, value] : stored.items())
            QVERIFY2(saved.value(key, OrderedJson()) == value, key.c_str());
    } else {
        // The file is kept aside as it was, and the settings start afresh.
        const QStringList copies = program.brokenCopies();
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readBytes(QDir(program.dataFolder()).filePath(copies.first())), document);
        QCOMPARE(saved.value("watchfolder", OrderedJson()), OrderedJson(""));
        QVERIFY(!saved.contains("x") && !saved.contains("rotate"));
    }
}

void TestHostile::presetFile_data()
{
    addHostileDocuments(
        R"({"VideoCodec": ["-c:v", "libx264"], "AudioCodec": ["-c:a", "aac"], "Format": [".mp4"]})",
        "VideoCodec");
}

void TestHostile::presetFile()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, readable);

    // The only preset, and the current one; the preferences hold an older copy.
    RealProgram program(rowFolder());
    const QString preset = program.presetsFolder() + QStringLiteral("/Mine.json");
    QVERIFY(writeBytes(preset, document));
    const OrderedJson stored = parse(R"({"Format": [".stored"]})");
    OrderedJson prefs = OrderedJson::object();
    prefs["version"] = gVersion;
    prefs["preset"] = "Mine";
    prefs["codecdict"] = stored;
    QVERIFY(writeBytes(program.prefsFile(), QByteArray::fromStdString(prefs.dump(4))));

    QVERIFY2(program.start(QStringLiteral(REELWRIGHT_EXECUTABLE)), qPrintable(program.report()));
    QVERIFY2(program.endBySignal(SIGTERM), qPrintable(program.report()));

    const OrderedJson saved = parse(readBytes(program.prefsFile()));
    QCOMPARE(saved.value("preset", OrderedJson()), OrderedJson("Mine"));
    if (readable) {
        QCOMPARE(saved.value("codecdict", OrderedJson()), taken(document));
    } else {
        // Refused as any unreadable preset is; the last good copy stays.
        QCOMPARE(saved.value("codecdict", OrderedJson()), stored);
        QVERIFY2(program.out().contains("Could not read preset Mine: "), program.out().constData());
    }
    // The preset file stays as it was, and is still the folder's only one.
    QCOMPARE(readBytes(preset), document);
    QCOMPARE(QDir(program.presetsFolder()).entryList(QDir::Files), QStringList{QStringLiteral("Mine.json")});
}

void TestHostile::probeAnswer_data()
{
    QFile answer(QStringLiteral(TEST_DATA_DIR "/probe/interview01.json"));
    QVERIFY(answer.open(QIODevice::ReadOnly));
    addHostileDocuments(QByteArray::fromStdString(parse(answer.readAll()).dump()), "streams");
}

void TestHostile::probeAnswer()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, readable);

    // The FFprobe setting names a program that prints the document, whatever
    // the clip; the window's queue runs it as it runs FFprobe.
    const QString folder = rowFolder();
    QVERIFY(writeBytes(folder + QStringLiteral("/answer.json"), document));
    QVERIFY(writeBytes(folder + QStringLiteral("/clip.mxf"), QByteArray()));
    const QString fakeProbe = folder + QStringLiteral("/ffprobe");
    QVERIFY(writeBytes(fakeProbe, "#!/bin/sh\nexec cat '" + QFile::encodeName(folder) + "/answer.json'\n"));
    QVERIFY(QFile::setPermissions(fakeProbe, QFile::permissions(fakeProbe) | QFileDevice::ExeOwner));

    auto window = std::make_unique<Mywindow>(*m_context);
    window->prefs.setText("FFprobe", fakeProbe);
    window->pick_watchfolder(QStringList{folder + QStringLiteral("/clip.mxf")});
    QCOMPARE(window->engine->clips().size(), size_t(1));
    const std::shared_ptr<ClipInfo> clip = window->engine->clips().front();
    QTRY_VERIFY_WITH_TIMEOUT(clip->processed || clip->status == ClipStatus::Failed, endMs);

    const bool knownKey = QByteArray(QTest::currentDataTag()).endsWith(", known key");
    if (!readable) {
        QCOMPARE(clipStatusText(clip->status), QStringLiteral("failed"));
        QVERIFY2(clip->failure.contains(QLatin1String("nested too deep"))
                || clip->failure.contains(QLatin1String("not one JSON document")),
            qPrintable(clip->failure));
    } else if (knownKey) {
        // Read, but no answer about a clip: the analysis says what is wrong.
        QCOMPARE(clipStatusText(clip->status), QStringLiteral("failed"));
        QVERIFY2(clip->failure.contains(QLatin1String("stream")), qPrintable(clip->failure));
    } else {
        QVERIFY2(clip->processed && clip->status == ClipStatus::Todo, qPrintable(clip->failure));
        QCOMPARE(clip->tc.value_or(unset), QStringLiteral("10:00:00:00"));
    }
    window->close();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->engine->probes().running(), 0);
}

// ---------------------------------------------------------------------------
// Files the program may not read or write

void TestHostile::writeOnlyPreferences()
{
    // A file the user may write but not read: no copy can be kept, so the
    // program must leave it alone rather than replace it with the defaults.
    const QString root = rowFolder();
    RealProgram program(root);
    const QByteArray content = R"({"version": "1.1.6", "watchfolder": "/media/watch", "rotate": 90})";
    QVERIFY(writeBytes(program.prefsFile(), content));

    QStringList wrapper;
    QString binary = QStringLiteral(REELWRIGHT_EXECUTABLE);
    if (::geteuid() == 0) {
        // Root reads whatever the mode says: run the program as nobody, from a
        // copy that nobody can reach, with its resources beside it.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const passwd *nobody = ::getpwnam("nobody");
        if (setpriv.isEmpty() || !nobody)
            QSKIP("running as root, and there is no setpriv (util-linux) or no user nobody to run the "
                  "program as");
        binary = root + QStringLiteral("/bin/reelwright");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/bin/resources")));
        QVERIFY(QFile::copy(QStringLiteral(REELWRIGHT_EXECUTABLE), binary));
        QDirIterator resources(
            QStringLiteral(REELWRIGHT_RESOURCE_DIR), QDir::Files, QDirIterator::Subdirectories);
        while (resources.hasNext()) {
            const QString source = resources.next();
            const QString target = root + QStringLiteral("/bin/resources/")
                + QDir(QStringLiteral(REELWRIGHT_RESOURCE_DIR)).relativeFilePath(source);
            QVERIFY(QDir().mkpath(QFileInfo(target).path()) && QFile::copy(source, target));
        }
        QVERIFY(chownTree(root, nobody->pw_uid, nobody->pw_gid));
        // The temporary folder above is root's alone.
        QVERIFY(
            QFile::setPermissions(m_work.path(), QFile::permissions(m_work.path()) | QFileDevice::ExeOther));
        QVERIFY(QFile::setPermissions(
            QFileInfo(root).path(), QFile::permissions(QFileInfo(root).path()) | QFileDevice::ExeOther));
        wrapper = QStringList{setpriv, QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
            QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
            QStringLiteral("--")};
    }
    QVERIFY(QFile::setPermissions(program.prefsFile(), QFileDevice::WriteOwner));

    QVERIFY2(program.start(binary, wrapper), qPrintable(program.report()));
    QVERIFY2(program.endBySignal(SIGTERM), qPrintable(program.report()));

    const QList<QByteArray> lines = program.out().split('\n');
    QVERIFY2(!lines.contains("SAVING"), program.out().constData());
    QVERIFY2(program.out().contains("can't be read and no copy of it could be kept; the defaults are used"),
        program.out().constData());
    QVERIFY2(program.out().contains("not saving the settings: "), program.out().constData());
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(program.prefsFile()).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0200));
    QCOMPARE(readBytes(program.prefsFile()), content);
    QVERIFY(program.brokenCopies().isEmpty());
    // The rest of the data folder works as on any start.
    QCOMPARE(QDir(program.presetsFolder()).entryList(QDir::Files).size(), 6);
}

void TestHostile::systemCloseWhenSaveFails_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestHostile::systemCloseWhenSaveFails()
{
    QFETCH(int, signal);

    RealProgram program(rowFolder());
    QVERIFY2(program.start(QStringLiteral(REELWRIGHT_EXECUTABLE)), qPrintable(program.report()));
    // The first start saves the defaults, then writes the six default presets;
    // once they are there a folder takes the file's place, and no save can
    // replace it (not even root's).
    QVERIFY2(program.waitForLine("SAVING"), qPrintable(program.report()));
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(program.presetsFolder()).entryList({QStringLiteral("*.json")}).size(), 6, startMs);
    QVERIFY(QFile::remove(program.prefsFile()));
    QVERIFY(writeBytes(program.prefsFile() + QStringLiteral("/inside"), "kept"));

    // Nobody is there to close a box: the program ends all the same.
    QVERIFY2(program.endBySignal(signal), qPrintable(program.report()));
    QVERIFY2(program.out().contains("cannot write " + QFile::encodeName(program.prefsFile())),
        program.out().constData());
    QCOMPARE(readBytes(program.prefsFile() + QStringLiteral("/inside")), QByteArray("kept"));
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
