// Start-up: theme and style sheet from the resources, the resource lookup, and
// the real program closed from outside. Runs offscreen in a temporary HOME.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

#include "appcontext.h"
#include "programhome.h"
#include "settings/prefs.h"
#include "sigterm.h"
#include "startup.h"
#include "testhome.h"
#include "theme.h"
#include "windowInit.h"

namespace {

// The start-up reports a theme it can't use by printing this line. countLines compares whole lines
// with it, so a changed wording in the program must be changed here too.
const QByteArray themeFailure = "failed to import resources.themes.dark";

// Standard output of the test process, caught in a file while it lives.
class StdoutCapture
{
public:
    // Points file descriptor 1 itself at the file, so text written through stdio and text written
    // straight to the descriptor both land there.
    explicit StdoutCapture(const QString &path)
        : m_path(path)
    {
        // Text buffered before the capture must leave now, or it would come out later and end up
        // in the file.
        std::fflush(stdout);
        // The copy keeps the real standard output open while descriptor 1 is redirected; restore()
        // needs it to switch back.
        m_saved = ::dup(STDOUT_FILENO);
        std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(::fileno(file), STDOUT_FILENO);
        // Closes only the descriptor fopen made. The duplicate on STDOUT_FILENO keeps the file
        // open for the capture.
        std::fclose(file);
    }
    ~StdoutCapture() { restore(); }
    // Reading ends the capture: output is switched back first, so what stdio still buffered is in
    // the file before it is read. A file that can't be opened gives an empty array.
    QByteArray text()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        // m_saved is -1 once output is switched back, so the destructor does nothing after text()
        // has been called.
        if (m_saved < 0)
            return;
        // Must come before dup2: the buffered text belongs to the capture and would otherwise go
        // to the real output.
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

// Counts lines equal to `line` in full; a longer line that merely contains it doesn't count. Text
// that ends in a newline yields one empty last piece.
int countLines(const QByteArray &text, const QByteArray &line)
{
    int count = 0;
    for (const QByteArray &each : text.split('\n'))
        count += each == line ? 1 : 0;
    return count;
}

// Copies depth first and stops at the first failure, leaving what was copied so far. QFile::copy
// doesn't overwrite, so a target file that already exists makes the copy fail.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// A short write counts as failure. Empty `bytes` still create the file, since 0 bytes written
// equals size 0; the "empty style sheet" variant relies on this.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Makes a resource folder at `folder` from the built one, changed as `variant` says.
bool makeResources(const QString &folder, const QString &variant)
{
    // Leaves before the copy, so the folder exists but holds nothing.
    if (variant == QLatin1String("empty"))
        return QDir().mkpath(folder);
    if (!copyFolder(QStringLiteral(REELWRIGHT_RESOURCE_DIR), folder))
        return false;
    const QDir dir(folder);
    if (variant == QLatin1String("no themes"))
        return QDir(dir.filePath(QStringLiteral("themes"))).removeRecursively();
    // The object is cut off after its first member, so the file exists but isn't valid JSON.
    if (variant == QLatin1String("broken theme"))
        return writeFile(dir.filePath(QStringLiteral("themes/dark.json")), "{\"style\": \"Fusion\", ");
    // The JSON is well formed and its Window colour is the dark one the test looks for. A palette
    // applied despite the unknown style would therefore show up as dark.
    if (variant == QLatin1String("unknown style"))
        return writeFile(dir.filePath(QStringLiteral("themes/dark.json")),
            R"({"style": "NoSuchStyle", "palette": {"Window": "#2d2d30"}})");
    if (variant == QLatin1String("no style sheet"))
        return QFile::remove(dir.filePath(QStringLiteral("style.css")));
    if (variant == QLatin1String("empty style sheet"))
        return writeFile(dir.filePath(QStringLiteral("style.css")), QByteArray());
    // "complete" matches no branch above and keeps the unchanged copy; a misspelt variant name
    // would do so too.
    return true;
}

} // namespace

// Each test takes its rows from the function of the same name ending in _data, and init() runs
// before every row. The rows share m_work, so each test builds below its own subfolder: inprocess,
// real or lookup.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void themeAndStyleSheet_data();
    void themeAndStyleSheet();
    void realProgram_data();
    void realProgram();
    void resourceFolder_data();
    void resourceFolder();
    void parseTheme_data();
    void parseTheme();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_work;
    QString m_defaultStyle;
};

void TestStartup::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_work.isValid());
    QVERIFY(isolateDataFolder(m_home.path()));
    // Read before any test starts the program, because a theme replaces the application's style;
    // init() recreates the style from this name.
    m_defaultStyle = QApplication::style()->objectName();
}

void TestStartup::init()
{
    // Start-up changes the whole application; each row starts from Qt's defaults.
    qApp->setStyleSheet(QString());
    // QApplication owns the style it is given and deletes it when another is set, so each row
    // needs a newly created one.
    QApplication::setStyle(QStyleFactory::create(m_defaultStyle));
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void TestStartup::themeAndStyleSheet_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("failureLines");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("styled");

    //                                      variant               failureLines dark   styled
    QTest::newRow("complete") << "complete" << 0 << true << true;
    // Theme and style sheet are expected to load independently: a theme that fails costs one
    // failure line and the dark palette, but the style sheet still applies.
    QTest::newRow("no themes") << "no themes" << 1 << false << true;
    QTest::newRow("broken theme") << "broken theme" << 1 << false << true;
    QTest::newRow("unknown style") << "unknown style" << 1 << false << true;
    QTest::newRow("no style sheet") << "no style sheet" << 0 << true << false;
    // An empty sheet gives the same result as a missing one: no failure line and no style.
    QTest::newRow("empty style sheet") << "empty style sheet" << 0 << true << false;
    QTest::newRow("empty folder") << "empty" << 1 << false << false;
}

// Runs the start-up inside the test process. A timer acts as the user, because startReelwright
// doesn't return until its event loop has ended.
void TestStartup::themeAndStyleSheet()
{
    QFETCH(QString, variant);
    QFETCH(int, failureLines);
    QFETCH(bool, dark);
    QFETCH(bool, styled);

    const QString folder = m_work.filePath(QStringLiteral("inprocess/") + variant);
    QVERIFY(makeResources(folder, variant));
    AppContext context(folder);

    // Once the window shows, read any message box, then close the window as
    // the user would; the event loop ends with the last window.
    QStringList boxes;
    bool sawDark = false;
    QString sheetSeen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        // A modal box is dealt with first, as it blocks the window behind it. Its text is kept for
        // the check below, and the next tick looks again.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->done(0);
            return;
        }
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<Mywindow *>(widget);
            if (window && window->isVisible()) {
                // Palette and sheet are read before close(), since closing the last window ends
                // the event loop. If no window ever shows, sawDark stays false and sheetSeen
                // empty.
                sawDark = window->palette().color(QPalette::Window) == QColor(QStringLiteral("#2d2d30"));
                sheetSeen = qApp->styleSheet();
                window->close();
            }
        }
    });
    closer.start(50);

    int exitCode = -1;
    QByteArray out;
    {
        // The block ends the capture before the checks, so their failure messages reach the real
        // standard output.
        StdoutCapture capture(m_work.filePath(QStringLiteral("stdout-") + variant));
        exitCode = startReelwright(context);
        out = capture.text();
    }

    QCOMPARE(exitCode, 0);
    QCOMPARE(countLines(out, themeFailure), failureLines);
    // No variant may open a message box, a broken theme included; if one did, its text becomes the
    // failure message.
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(sawDark, dark);
    if (dark) {
        // With a style sheet set, the application's style is a wrapper around the theme's.
        qApp->setStyleSheet(QString());
        QCOMPARE(QApplication::style()->objectName(), QStringLiteral("fusion"));
    }
    QCOMPARE(!sheetSeen.isEmpty(), styled);
    if (styled) {
        QFile sheet(context.resource(QStringLiteral("style.css")));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        // The expected text comes from the same copied folder the program was given, decoded as
        // UTF-8.
        QCOMPARE(sheetSeen, QString::fromUtf8(sheet.readAll()));
    }
}

void TestStartup::realProgram_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("failureLines");

    QTest::newRow("complete") << "complete" << 0;
    QTest::newRow("no themes") << "no themes" << 1;
    QTest::newRow("no style sheet") << "no style sheet" << 0;
}

// Starts the built executable as a separate process and ends it by signal, then checks its output,
// its exit and the saved preferences.
void TestStartup::realProgram()
{
    QFETCH(QString, variant);
    QFETCH(int, failureLines);

    if (!QFileInfo::exists(QStringLiteral("/proc/self/status")))
        QSKIP("needs /proc to see when the program handles SIGTERM");

    // The program finds its resources beside itself, so a copy of it beside a
    // resource folder of our making runs with exactly those resources.
    const QString root = m_work.filePath(QStringLiteral("real/") + variant);
    const QString program = root + QStringLiteral("/bin/reelwright");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
    QVERIFY(QFile::copy(QStringLiteral(REELWRIGHT_EXECUTABLE), program));
    QVERIFY(makeResources(root + QStringLiteral("/bin/resources"), variant));
    const QString home = root + QStringLiteral("/home");
    const QString runtime = root + QStringLiteral("/runtime");
    const QProcessEnvironment env = isolatedProgramEnvironment(home, runtime);
    QVERIFY(!env.isEmpty());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());

    // SIGTERM is the system asking the program to quit: it closes the window,
    // which saves. Wait until the handler is in place before asking.
    QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(process.processId()), 10000);
    // On Unix this sends SIGTERM. Without the handler the signal's default action would kill the
    // program, and exitStatus() would be CrashExit.
    process.terminate();
    QVERIFY(process.waitForFinished(15000));

    // Read only after the process has finished, so lines written while closing, such as SAVING,
    // are included.
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(countLines(out, themeFailure), failureLines);
    QVERIFY2(out.split('\n').contains("SAVING"), out.constData());
    // The path lies below this row's own home, so preferences saved by another row can't satisfy
    // the check.
    QVERIFY(QFileInfo::exists(home + QStringLiteral("/.local/share/Larkspur/Reelwright/preferences.json")));
}

void TestStartup::resourceFolder_data()
{
    QTest::addColumn<QString>("executableDir");
    QTest::addColumn<QStringList>("folders"); // that exist
    QTest::addColumn<QString>("expected");

    QTest::newRow("build tree") << "build/src/app" << QStringList{"build/src/app/resources"}
                                << "build/src/app/resources";
    QTest::newRow("installed") << "usr/bin" << QStringList{"usr/share/reelwright/resources"}
                               << "usr/share/reelwright/resources";
    QTest::newRow("macOS bundle") << "R.app/Contents/MacOS" << QStringList{"R.app/Contents/Resources"}
                                  << "R.app/Contents/Resources";
    // Both folders exist here, which fixes the order of the search: the one beside the executable
    // comes first.
    QTest::newRow("beside wins") << "opt/bin"
                                 << QStringList{"opt/bin/resources", "opt/share/reelwright/resources"}
                                 << "opt/bin/resources";
    // With no folder found, the answer is still the path beside the executable, although nothing
    // exists there.
    QTest::newRow("none") << "nothing/bin" << QStringList() << "nothing/bin/resources";
}

void TestStartup::resourceFolder()
{
    QFETCH(QString, executableDir);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);

    // The row's tag in the path keeps the trees apart, so a folder made for one row can't be found
    // by another.
    const QDir root(
        m_work.filePath(QStringLiteral("lookup/") + QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(root.filePath(executableDir)));
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(root.filePath(folder)));
    // Compares path strings, so the result must be in simplified form: from usr/bin it is
    // usr/share/reelwright/resources, not usr/bin/../share/reelwright/resources.
    QCOMPARE(AppContext::findResourceFolder(root.filePath(executableDir)), root.filePath(expected));

    // No manual.pdf is created here: resource() only joins folder and name and doesn't ask whether
    // the file exists.
    const AppContext context(root.filePath(expected));
    QCOMPARE(context.resource(QStringLiteral("manual.pdf")),
        root.filePath(expected + QStringLiteral("/manual.pdf")));
}

void TestStartup::parseTheme_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    // Empty JSON is a marker: the test then reads the theme file from the built resources instead.
    QTest::newRow("shipped") << QByteArray() << true;
    QTest::newRow("not JSON") << QByteArray("{") << false;
    QTest::newRow("an array") << QByteArray("[]") << false;
    QTest::newRow("no style") << QByteArray(R"({"palette": {"Window": "#000000"}})") << false;
    QTest::newRow("no palette") << QByteArray(R"({"style": "Fusion"})") << false;
    // A role name that isn't known makes the whole theme invalid instead of being skipped, so a
    // typing error in a theme gets noticed.
    QTest::newRow("unknown role") << QByteArray(R"({"style": "Fusion", "palette": {"Windoe": "#000000"}})")
                                  << false;
    QTest::newRow("bad colour") << QByteArray(R"({"style": "Fusion", "palette": {"Window": "#00000g"}})")
                                << false;
    QTest::newRow("disabled not object")
        << QByteArray(R"({"style": "Fusion", "palette": {"Window": "#000000"}, "disabled": 3})") << false;
    QTest::newRow("disabled role") << QByteArray(
        R"({"style": "Fusion", "palette": {"Text": "#ffffff"}, "disabled": {"Text": "#808080"}})")
                                   << true;
}

void TestStartup::parseTheme()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);

    if (json.isEmpty()) {
        QFile shipped(QStringLiteral(REELWRIGHT_RESOURCE_DIR "/themes/dark.json"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        json = shipped.readAll();
    }
    QString error;
    // The leading :: is needed because the test method of the same name hides the free function.
    const std::optional<Theme> theme = ::parseTheme(json, &error);
    QCOMPARE(theme.has_value(), valid);
    // The error text must be set exactly when no theme is returned.
    QCOMPARE(error.isEmpty(), valid);
    // Only this row has a separate disabled colour to compare. The check of has_value() above has
    // already ended the test if there is no theme.
    if (QByteArray(QTest::currentDataTag()) == "disabled role") {
        QCOMPARE(theme->palette.color(QPalette::Active, QPalette::Text), QColor(Qt::white));
        QCOMPARE(theme->palette.color(QPalette::Disabled, QPalette::Text), QColor(0x80, 0x80, 0x80));
    }
}

// Creates a QApplication, which the widgets, styles and palettes used above need.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
