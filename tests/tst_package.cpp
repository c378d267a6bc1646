// The Debian package as a user gets it: built from this build folder (the ctest
// fixture package_deb), unpacked with dpkg-deb into a scratch root, its control
// fields, its files in their freedesktop places, and its program started there
// offscreen, finding its resources in the unpacked tree and closing on SIGTERM.
#include <csignal>

#include <QtTest>
#include <QProcess>

#include "fileaccesswatch.h"
#include "programhome.h"
#include "runtool.h"
#include "sigterm.h"

namespace {

const QByteArray themeFailure = "failed to import resources.themes.dark";
const QString appId = QStringLiteral(REELWRIGHT_APP_ID);
const QString resources = QStringLiteral("usr/share/reelwright/resources");

QByteArray head(const QString &path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// The width and height a PNG's header gives (IHDR, big-endian, at bytes 16 to 23).
QSize pngSize(const QString &path)
{
    const QByteArray bytes = head(path, 24);
    if (bytes.size() < 24 || !bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    auto word = [&bytes](int at) {
        return (uchar(bytes[at]) << 24) | (uchar(bytes[at + 1]) << 16) | (uchar(bytes[at + 2]) << 8)
            | uchar(bytes[at + 3]);
    };
    return QSize(int(word(16)), int(word(20)));
}

// The value of `key` in the desktop entry's main group.
QString desktopValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString prefix = key + QLatin1Char('=');
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fields_data();
    void fields();
    void files_data();
    void files();
    void iconSizes_data();
    void iconSizes();
    void burnInFont();
    void desktopEntry();
    void watchServiceUnit();
    void validators_data();
    void validators();
    void installedProgram();

private:
    QString path(const QString &relative) const { return m_root.filePath(relative); }

    QString m_package;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_root.isValid() && m_work.isValid());
    const QDir folder(QStringLiteral(REELWRIGHT_PACKAGE_DIR));
    const QStringList found = folder.entryList(
        {QStringLiteral("reelwright_" REELWRIGHT_PACKAGE_VERSION "_*.deb")}, QDir::Files);
    QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("one package in ") + folder.path()
                                           + QStringLiteral(", found: ") + found.join(QLatin1Char(' '))));
    m_package = folder.filePath(found.first());

    const Finished unpacked = runTool(QStringLiteral(DPKG_DEB), {QStringLiteral("-x"), m_package, m_root.path()});
    QVERIFY2(unpacked.ended && unpacked.exitCode == 0, unpacked.err.constData());
}

void TestPackage::fields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected"); // the value, or for Depends: package names in it

    QTest::newRow("name") << "Package" << QStringList {"reelwright"};
    QTest::newRow("version") << "Version" << QStringList {QStringLiteral(REELWRIGHT_PACKAGE_VERSION)};
    QTest::newRow("section") << "Section" << QStringList {"video"};
    // FFmpeg and the font by name; Qt and the C library found in the binary by shlibdeps.
    QTest::newRow("depends") << "Depends"
                             << QStringList {"ffmpeg", "fonts-liberation", "libqt5widgets5", "libqt5network5", "libc6"};
}

void TestPackage::fields()
{
    QFETCH(QString, field);
    QFETCH(QStringList, expected);

    const Finished read = runTool(QStringLiteral(DPKG_DEB), {QStringLiteral("-f"), m_package, field});
    QVERIFY2(read.ended && read.exitCode == 0, read.err.constData());
    const QString value = QString::fromUtf8(read.out).trimmed();
    if (field != QLatin1String("Depends")) {
        QCOMPARE(value, expected.first());
        return;
    }
    // "ffmpeg, fonts-liberation, libc6 (>= 2.34), libqt5core5a (>= 5.15.1), ..."
    QStringList names;
    for (const QString &each : value.split(QLatin1Char(',')))
        names << each.trimmed().section(QLatin1Char(' '), 0, 0);
    for (const QString &name : expected)
        QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" not in: ") + value));
}

void TestPackage::files_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("starts"); // its first bytes; empty: any

    QTest::newRow("program") << "usr/bin/reelwright" << QByteArray("\x7f" "ELF");
    QTest::newRow("watch service") << "usr/bin/reelwright-watch" << QByteArray("\x7f" "ELF");
    QTest::newRow("its systemd user unit") << "usr/lib/systemd/user/reelwright-watch.service"
                                           << QByteArray("[Unit]");
    QTest::newRow("style sheet") << resources + QStringLiteral("/style.css") << QByteArray();
    QTest::newRow("theme") << resources + QStringLiteral("/themes/dark.json") << QByteArray("{");
    QTest::newRow("manual") << resources + QStringLiteral("/manual.pdf") << QByteArray("%PDF-");
    QTest::newRow("desktop entry") << QStringLiteral("usr/share/applications/") + appId + QStringLiteral(".desktop")
                                   << QByteArray("[Desktop Entry]");
    QTest::newRow("metainfo") << QStringLiteral("usr/share/metainfo/") + appId + QStringLiteral(".metainfo.xml")
                              << QByteArray("<?xml");
    QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/reelwright.svg" << QByteArray("<?xml");
}

void TestPackage::files()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, starts);

    const QFileInfo info(path(file));
    QVERIFY2(info.isFile() && info.size() > 0, qPrintable(file));
    QVERIFY(head(info.filePath(), 64).startsWith(starts));
    if (file.startsWith(QLatin1String("usr/bin/")))
        QVERIFY(info.isExecutable());
}

void TestPackage::iconSizes_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestPackage::iconSizes()
{
    QFETCH(int, size);
    const QString file = QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/reelwright.png").arg(size);
    QCOMPARE(pngSize(path(file)), QSize(size, size));
}

// The package links the burn-in font to the file of the package it depends on.
void TestPackage::burnInFont()
{
    const QFileInfo link(path(resources + QStringLiteral("/courbd.ttf")));
    QVERIFY(link.isSymLink());
    const QString target = link.symLinkTarget();
    QVERIFY2(QFileInfo(target).isFile(), qPrintable(target));
    QCOMPARE(head(target, 4), QByteArray("\x00\x01\x00\x00", 4)); // TrueType

    // A target that is no file of fonts-liberation would break once installed
    // elsewhere, whatever this machine happens to have.
    const Finished owner = runTool(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), target});
    QVERIFY2(owner.ended && owner.exitCode == 0, owner.err.constData());
    QVERIFY2(owner.out.startsWith("fonts-liberation:"), owner.out.constData());
}

// The menu entry starts the packaged program, without arguments, under the packaged icon.
void TestPackage::desktopEntry()
{
    const QString entry = path(QStringLiteral("usr/share/applications/") + appId + QStringLiteral(".desktop"));
    const QString exec = desktopValue(entry, QStringLiteral("Exec"));
    QCOMPARE(exec, QStringLiteral("reelwright"));
    QVERIFY(QFileInfo(path(QStringLiteral("usr/bin/") + exec)).isExecutable());
    const QString icon = desktopValue(entry, QStringLiteral("Icon"));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("usr/share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("usr/share/icons/hicolor/48x48/apps/") + icon + QStringLiteral(".png"))));
}

// The unit starts the program where the package puts it.
void TestPackage::watchServiceUnit()
{
    QFile unit(path(QStringLiteral("usr/lib/systemd/user/reelwright-watch.service")));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QByteArray execStart;
    for (const QByteArray &line : unit.readAll().split('\n'))
        if (line.startsWith("ExecStart="))
            execStart = line.mid(10, line.indexOf(' ') - 10);
    QCOMPARE(execStart, QByteArray("/usr/bin/reelwright-watch"));
    QVERIFY(QFileInfo(path(QStringLiteral("usr/bin/reelwright-watch"))).isExecutable());
}

void TestPackage::validators_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("desktop entry")
        << QStringLiteral(DESKTOP_FILE_VALIDATE)
        << QStringList {path(QStringLiteral("usr/share/applications/") + appId + QStringLiteral(".desktop"))};
    // The whole tree: the metainfo, and the desktop entry and icon it names.
    QTest::newRow("installed tree") << QStringLiteral(APPSTREAMCLI)
                                    << QStringList {"validate-tree", "--no-net", m_root.path()};
}

void TestPackage::validators()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const Finished checked = runTool(program, arguments);
    QVERIFY2(checked.ended && checked.exitCode == 0, QByteArray(checked.out + checked.err).constData());
}

// The installed program, started in the scratch root: it takes its theme and
// style sheet from the unpacked tree and nothing from the build tree, and a
// close request (SIGTERM) ends it with 0 after saving its settings.
void TestPackage::installedProgram()
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/status")))
        QSKIP("needs /proc to see when the program handles SIGTERM");

    FileAccessWatch watch;
    QVERIFY(watch.watch(path(resources), QStringLiteral("installed")));
    QVERIFY(watch.watch(path(resources + QStringLiteral("/themes")), QStringLiteral("installed themes")));
    QVERIFY(watch.watch(QStringLiteral(REELWRIGHT_RESOURCE_DIR), QStringLiteral("build tree")));
    QVERIFY(watch.watch(QStringLiteral(REELWRIGHT_RESOURCE_DIR "/themes"), QStringLiteral("build tree")));

    const QString home = m_work.filePath(QStringLiteral("home"));
    const QString runtime = m_work.filePath(QStringLiteral("runtime"));
    const QProcessEnvironment env = isolatedProgramEnvironment(home, runtime);
    QVERIFY(!env.isEmpty());

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(path(QStringLiteral("usr/bin/reelwright")), QStringList());
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(process.processId()), 30000);
    process.terminate();
    QVERIFY(process.waitForFinished(30000));

    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(!out.split('\n').contains(themeFailure), out.constData());
    QVERIFY2(out.split('\n').contains("SAVING"), out.constData());

    const QStringList events = watch.events();
    QVERIFY2(events.contains(QStringLiteral("installed: open style.css")), qPrintable(events.join(QLatin1Char('\n'))));
    QVERIFY2(events.contains(QStringLiteral("installed themes: open dark.json")),
             qPrintable(events.join(QLatin1Char('\n'))));
    for (const QString &event : events)
        QVERIFY2(!event.startsWith(QLatin1String("build tree")), qPrintable(event));
}

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
