// The Debian package as a user gets it: built from this build folder (the ctest
// fixture package_deb), unpacked with dpkg-deb into a scratch root, its control
// fields, its files in their freedesktop places, what Debian asks beside them
// (copyright, changelog, manual pages, lintian's verdict), and its program
// started there offscreen, finding its resources in the unpacked tree and
// closing on SIGTERM. And an install into a home prefix, which systemd and man
// must find.
#include <csignal>
#include <filesystem>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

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

// The text of a gzip file (the changelog, a manual page); empty when gzip fails.
QByteArray gunzipped(const QString &path)
{
    const Finished read = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return read.ended && read.exitCode == 0 ? read.out : QByteArray();
}

// The paragraphs of a Debian control-style file (the machine-readable
// copyright): each a map from field to value, continuation lines joined with
// '\n' as they stand (leading blank and all).
using Paragraph = QMap<QByteArray, QByteArray>;

QList<Paragraph> paragraphs(const QByteArray &text)
{
    QList<Paragraph> read{Paragraph()};
    QByteArray field;
    for (const QByteArray &line : text.split('\n')) {
        if (line.trimmed().isEmpty()) {
            if (!read.last().isEmpty())
                read.append(Paragraph());
            continue;
        }
        if (line.startsWith(' ')) {
            read.last()[field] += '\n' + line;
            continue;
        }
        const int colon = line.indexOf(':');
        field = line.left(colon);
        read.last()[field] = line.mid(colon + 1).trimmed();
    }
    if (read.last().isEmpty())
        read.removeLast();
    return read;
}

// The licence an SPDX expression names, as Debian's copyright format writes
// it: "GPL-3.0-or-later" -> "GPL-3+", "GPL-2.0-only" -> "GPL-2".
QByteArray debianLicenceName(const QByteArray &spdx)
{
    QByteArray name = spdx;
    const bool later = name.endsWith("-or-later");
    name.replace("-or-later", "").replace("-only", "");
    if (name.endsWith(".0"))
        name.chop(2);
    return later ? name + '+' : name;
}

// The first value of <element> in an XML text (the metainfo's project_license).
QByteArray xmlValue(const QByteArray &xml, const QByteArray &element)
{
    const QByteArray open = '<' + element + '>';
    const int start = xml.indexOf(open);
    if (start < 0)
        return {};
    const int from = start + open.size();
    return xml.mid(from, xml.indexOf('<', from) - from).trimmed();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The long options a --help text lists ("  --watch <DIR>  The folder ...").
QStringList longOptions(const QByteArray &help)
{
    QStringList options;
    for (const QByteArray &line : help.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith('-'))
            continue;
        for (const QByteArray &word : trimmed.split(' '))
            if (word.startsWith("--"))
                options << QString::fromLatin1(word).remove(QLatin1Char(','));
    }
    return options;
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
    void copyright_data();
    void copyright();
    void licence();
    void changelog();
    void newsChecked_data();
    void newsChecked();
    void manualPages_data();
    void manualPages();
    void lintianOverrides();
    void lintian();
    void installedProgram();
    void homeInstall();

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
    const QStringList found
        = folder.entryList({QStringLiteral("reelwright_" REELWRIGHT_PACKAGE_VERSION "_*.deb")}, QDir::Files);
    QVERIFY2(found.size() == 1,
        qPrintable(QStringLiteral("one package in ") + folder.path() + QStringLiteral(", found: ")
            + found.join(QLatin1Char(' '))));
    m_package = folder.filePath(found.first());

    const Finished unpacked
        = runTool(QStringLiteral(DPKG_DEB), {QStringLiteral("-x"), m_package, m_root.path()});
    QVERIFY2(unpacked.ended && unpacked.exitCode == 0, unpacked.err.constData());
}

void TestPackage::fields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected"); // the value, or for Depends: package names in it

    QTest::newRow("name") << "Package" << QStringList{"reelwright"};
    QTest::newRow("version") << "Version" << QStringList{QStringLiteral(REELWRIGHT_PACKAGE_VERSION)};
    QTest::newRow("section") << "Section" << QStringList{"video"};
    // FFmpeg and the font by name; Qt and the C library found in the binary by shlibdeps.
    QTest::newRow("depends") << "Depends"
                             << QStringList{"ffmpeg", "fonts-liberation", "libqt5widgets5", "libqt5network5",
                                    "libc6"};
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

    QTest::newRow("program") << "usr/bin/reelwright"
                             << QByteArray("\x7f"
                                           "ELF");
    QTest::newRow("watch service") << "usr/bin/reelwright-watch"
                                   << QByteArray("\x7f"
                                                 "ELF");
    QTest::newRow("its systemd user unit")
        << "usr/lib/systemd/user/reelwright-watch.service" << QByteArray("[Unit]");
    QTest::newRow("style sheet") << resources + QStringLiteral("/style.css") << QByteArray();
    QTest::newRow("theme") << resources + QStringLiteral("/themes/dark.json") << QByteArray("{");
    QTest::newRow("manual") << resources + QStringLiteral("/manual.pdf") << QByteArray("%PDF-");
    QTest::newRow("desktop entry") << QStringLiteral("usr/share/applications/") + appId
            + QStringLiteral(".desktop")
                                   << QByteArray("[Desktop Entry]");
    QTest::newRow("metainfo") << QStringLiteral("usr/share/metainfo/") + appId
            + QStringLiteral(".metainfo.xml")
                              << QByteArray("<?xml");
    QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/reelwright.svg"
                                   << QByteArray("<?xml");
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

// The package links the burn-in font to the file of the package it depends on,
// relative as Debian links within one top folder.
void TestPackage::burnInFont()
{
    const QString linkPath = path(resources + QStringLiteral("/courbd.ttf"));
    QVERIFY(QFileInfo(linkPath).isSymLink());
    const QString written
        = QString::fromStdString(std::filesystem::read_symlink(linkPath.toStdString()).string());
    QCOMPARE(written, QStringLiteral("../../fonts/truetype/liberation/LiberationMono-Bold.ttf"));
    // Where it points once installed, outside the scratch root.
    const QString target = QDir::cleanPath(QLatin1Char('/') + resources + QLatin1Char('/') + written);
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
    const QString entry
        = path(QStringLiteral("usr/share/applications/") + appId + QStringLiteral(".desktop"));
    const QString exec = desktopValue(entry, QStringLiteral("Exec"));
    QCOMPARE(exec, QStringLiteral("reelwright"));
    QVERIFY(QFileInfo(path(QStringLiteral("usr/bin/") + exec)).isExecutable());
    const QString icon = desktopValue(entry, QStringLiteral("Icon"));
    QVERIFY(QFileInfo::exists(
        path(QStringLiteral("usr/share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg"))));
    QVERIFY(QFileInfo::exists(
        path(QStringLiteral("usr/share/icons/hicolor/48x48/apps/") + icon + QStringLiteral(".png"))));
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

    QTest::newRow("desktop entry") << QStringLiteral(DESKTOP_FILE_VALIDATE)
                                   << QStringList{path(QStringLiteral("usr/share/applications/") + appId
                                          + QStringLiteral(".desktop"))};
    // The whole tree: the metainfo, and the desktop entry and icon it names.
    QTest::newRow("installed tree") << QStringLiteral(APPSTREAMCLI)
                                    << QStringList{"validate-tree", "--no-net", m_root.path()};
}

void TestPackage::validators()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const Finished checked = runTool(program, arguments);
    QVERIFY2(checked.ended && checked.exitCode == 0, QByteArray(checked.out + checked.err).constData());
}

// The copyright file in Debian's machine-readable form: the program under the
// licence its metainfo names, the font under its own, each licence written out.
void TestPackage::copyright_data()
{
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QByteArray>("licence"); // empty: the one the metainfo names

    QTest::newRow("program") << QByteArray("*") << QByteArray();
    QTest::newRow("burn-in font") << QByteArray("usr/share/reelwright/resources/courbd.ttf")
                                  << QByteArray("GPL-2 with Font exception");
}

void TestPackage::copyright()
{
    QFETCH(QByteArray, files);
    QFETCH(QByteArray, licence);

    const QByteArray text = readAll(path(QStringLiteral("usr/share/doc/reelwright/copyright")));
    QVERIFY(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    if (licence.isEmpty()) {
        const QByteArray metainfo
            = readAll(path(QStringLiteral("usr/share/metainfo/") + appId + QStringLiteral(".metainfo.xml")));
        licence = debianLicenceName(xmlValue(metainfo, "project_license"));
        QCOMPARE(licence, QByteArray("GPL-3+"));
    }

    const auto read = paragraphs(text);
    QByteArray named;
    for (const auto &paragraph : read)
        if (paragraph.value("Files") == files)
            named = paragraph.value("License");
    QCOMPARE(named, licence);
    // A Files paragraph names its licence; a paragraph of its own gives the text.
    bool written = false;
    for (const auto &paragraph : read)
        if (!paragraph.contains("Files") && paragraph.value("License").startsWith(licence + '\n'))
            written = paragraph.value("License").size() > licence.size() + 200;
    QVERIFY2(written, licence.constData());
}

// The repository says under which licence it may be used, the same the package names.
void TestPackage::licence()
{
    const QByteArray text = readAll(QStringLiteral(REELWRIGHT_SOURCE_DIR "/LICENSE"));
    QVERIFY(text.trimmed().startsWith(
        "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"));
    QCOMPARE(xmlValue(readAll(QStringLiteral(REELWRIGHT_SOURCE_DIR "/packaging/") + appId
                          + QStringLiteral(".metainfo.xml")),
                 "project_license"),
        QByteArray("GPL-3.0-or-later"));
}

// The changelog, one entry for each release in NEWS, the newest this version's.
void TestPackage::changelog()
{
    const QByteArray text = gunzipped(path(QStringLiteral("usr/share/doc/reelwright/changelog.gz")));
    QVERIFY(text.startsWith("reelwright (" REELWRIGHT_PACKAGE_VERSION ") unstable; urgency=medium\n\n  * "));
    const QByteArray news = readAll(QStringLiteral(REELWRIGHT_SOURCE_DIR "/NEWS"));
    int releases = 0;
    for (const QByteArray &line : news.split('\n'))
        releases += line.startsWith("Reelwright ") && line.endsWith(')');
    QVERIFY(releases >= 1);
    QCOMPARE(text.count("\n -- "), releases);
    QCOMPARE(text.count(") unstable; urgency=medium\n"), releases);
}

// The build reads NEWS at configure time: its newest release must be the
// project's version, and each change a "* " item, or the configure stops.
void TestPackage::newsChecked_data()
{
    QTest::addColumn<QByteArray>("news");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("outcome"); // the changelog's start, or the start of the refusal

    const QByteArray two = "Reelwright 2.0 (2027-03-01)\n===\n\n* Semicolons; [brackets]\n  kept.\n\n"
                           "Reelwright 1.9 (2024-02-29)\n===\n\n* Leap day.\n";
    // clang-format off
    QTest::newRow("newest is the version") << two << QByteArray("2.0")
        << QByteArray("reelwright (2.0) unstable; urgency=medium\n\n  * Semicolons; [brackets]\n    kept.\n\n"
                      " -- M <m@example.invalid>  Mon, 01 Mar 2027 00:00:00 +0000\n\n"
                      "reelwright (1.9) unstable; urgency=medium\n\n  * Leap day.\n\n"
                      " -- M <m@example.invalid>  Thu, 29 Feb 2024 00:00:00 +0000\n");
    QTest::newRow("older is the version")  << two << QByteArray("1.9") << QByteArray("The newest release in");
    QTest::newRow("no release")            << QByteArray("Nothing yet.\n") << QByteArray("2.0") << QByteArray("NEWS names no release");
    QTest::newRow("change not an item")    << QByteArray("Reelwright 2.0 (2027-03-01)\n===\nFixed.\n") << QByteArray("2.0")
                                           << QByteArray("NEWS: a change starts with");
    // clang-format on
}

void TestPackage::newsChecked()
{
    QFETCH(QByteArray, news);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("NEWS")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(news) == news.size());
    file.close();
    QFile script(dir.filePath(QStringLiteral("read.cmake")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    const QByteArray call
        = "reelwright_read_news(NEWS " + version + " \"M <m@example.invalid>\" changelog)\n";
    script.write("include(\"" REELWRIGHT_SOURCE_DIR "/packaging/news.cmake\")\n" + call);
    script.close();

    QProcess cmake;
    cmake.setWorkingDirectory(dir.path());
    cmake.start(QStringLiteral(CMAKE_EXECUTABLE), {QStringLiteral("-P"), script.fileName()});
    QVERIFY(cmake.waitForFinished(60000));
    const QByteArray said = cmake.readAllStandardError();
    if (outcome.startsWith("reelwright (")) {
        QVERIFY2(cmake.exitCode() == 0, said.constData());
        QCOMPARE(readAll(dir.filePath(QStringLiteral("changelog"))), outcome);
    } else {
        QVERIFY(cmake.exitCode() != 0);
        QVERIFY2(said.simplified().contains(outcome), said.constData());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("changelog"))));
    }
}

// Each program's page, as man renders it: no complaint from man or groff, the
// name and summary where whatis looks, and for the service every option its
// --help gives (the page is made from it, so none can be missing or extra).
void TestPackage::manualPages_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("mentions");

    QTest::newRow("reelwright") << "reelwright"
                                << QStringList{"SYNOPSIS", "preferences.json", "reelwright-watch(1)"};
    QTest::newRow("reelwright-watch")
        << "reelwright-watch" << QStringList{"EXIT STATUS", "watch.conf", "reelwright(1)"};
}

void TestPackage::manualPages()
{
    QFETCH(QString, program);
    QFETCH(QStringList, mentions);

    QStringList expected = mentions;
    if (program == QLatin1String("reelwright-watch")) {
        const Finished help
            = runTool(path(QStringLiteral("usr/bin/reelwright-watch")), {QStringLiteral("--help")});
        QVERIFY2(help.ended && help.exitCode == 0, help.err.constData());
        const QStringList options = longOptions(help.out);
        QVERIFY2(options.contains(QStringLiteral("--watch")), help.out.constData());
        expected += options;
    }

    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    man.setProcessEnvironment(env);
    man.start(QStringLiteral(MAN_EXECUTABLE),
        {QStringLiteral("--warnings"), QStringLiteral("-l"),
            path(QStringLiteral("usr/share/man/man1/") + program + QStringLiteral(".1.gz"))});
    QVERIFY(man.waitForFinished(60000));
    const QByteArray complaints = man.readAllStandardError();
    const QString page = QString::fromUtf8(man.readAllStandardOutput());
    QCOMPARE(man.exitCode(), 0);
    QVERIFY2(complaints.isEmpty(), complaints.constData());
    const QRegularExpression whatis(
        QStringLiteral("\\nNAME\\n +") + QRegularExpression::escape(program) + QStringLiteral(" +- \\w"));
    QVERIFY2(page.contains(whatis), qPrintable(page));
    for (const QString &mention : expected)
        QVERIFY2(page.contains(mention), qPrintable(mention + QStringLiteral(" not in:\n") + page));
}

// Each override in the package's own file says why, in a comment just above it.
void TestPackage::lintianOverrides()
{
    const QByteArray text = readAll(path(QStringLiteral("usr/share/lintian/overrides/reelwright")));
    QVERIFY(!text.isEmpty());
    bool commented = false;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith('#')) {
            commented = line.size() > 20;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        QVERIFY2(line.startsWith("reelwright: "), line.constData());
        QVERIFY2(commented, QByteArray("no reason given for: " + line).constData());
    }
}

// Debian's own check of the package: no error, no warning, and no override
// that no longer matches anything (lintian shows those among its notes).
void TestPackage::lintian()
{
    const Finished checked
        = runTool(QStringLiteral(LINTIAN_EXECUTABLE), {QStringLiteral("--display-info"), m_package});
    QVERIFY2(checked.ended, checked.err.constData());
    QByteArrayList faults;
    for (const QByteArray &line : checked.out.split('\n'))
        if (line.startsWith("E: ") || line.startsWith("W: ") || line.contains(" unused-override ")
            || line.contains(" mismatched-override "))
            faults << line;
    QVERIFY2(faults.isEmpty(), QByteArray(checked.out + checked.err).constData());
    QVERIFY2(checked.exitCode == 0, QByteArray(checked.out + checked.err).constData());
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
    QVERIFY2(events.contains(QStringLiteral("installed: open style.css")),
        qPrintable(events.join(QLatin1Char('\n'))));
    QVERIFY2(events.contains(QStringLiteral("installed themes: open dark.json")),
        qPrintable(events.join(QLatin1Char('\n'))));
    for (const QString &event : events)
        QVERIFY2(!event.startsWith(QLatin1String("build tree")), qPrintable(event));
}

// `cmake --install --prefix ~/.local`, as the README suggests, into a scratch
// home: the user unit where systemd looks for it (so that `systemctl --user`
// finds it by name), the manual pages where man looks beside ~/.local/bin,
// and the font linked to the system's file by its absolute name.
void TestPackage::homeInstall()
{
    const QString home = m_work.filePath(QStringLiteral("installing-home"));
    const QString prefix = home + QStringLiteral("/.local");
    QProcessEnvironment env
        = isolatedProgramEnvironment(home, m_work.filePath(QStringLiteral("installing-runtime")));
    QVERIFY(!env.isEmpty());
    env.remove(QStringLiteral("DESTDIR"));
    env.remove(QStringLiteral("XDG_DATA_DIRS"));
    env.remove(QStringLiteral("XDG_CONFIG_DIRS"));
    env.insert(QStringLiteral("PATH"), prefix + QStringLiteral("/bin:/usr/bin:/bin"));
    auto run = [&env](const QString &program, const QStringList &arguments) {
        return runTool(program, arguments, env);
    };

    const Finished installed = run(QStringLiteral(CMAKE_EXECUTABLE),
        {QStringLiteral("--install"), QStringLiteral(REELWRIGHT_BUILD_DIR), QStringLiteral("--prefix"),
            prefix});
    QVERIFY2(
        installed.ended && installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());

    const QString font = prefix + QStringLiteral("/share/reelwright/resources/courbd.ttf");
    const QString written
        = QString::fromStdString(std::filesystem::read_symlink(font.toStdString()).string());
    QVERIFY2(QDir::isAbsolutePath(written) && QFileInfo(written).isFile(), qPrintable(written));

    const Finished page
        = run(QStringLiteral(MAN_EXECUTABLE), {QStringLiteral("-w"), QStringLiteral("reelwright-watch")});
    QVERIFY2(page.ended && page.exitCode == 0, page.err.constData());
    QCOMPARE(page.out.trimmed(),
        QFile::encodeName(prefix + QStringLiteral("/share/man/man1/reelwright-watch.1.gz")));

    const QString unit = prefix + QStringLiteral("/share/systemd/user/reelwright-watch.service");
    QVERIFY(QFileInfo(unit).isFile());
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze isn't installed here (no systemd): the unit's place is checked, not its "
              "finding");
    // By name, not by file: verify looks the unit up in the user search path,
    // as systemctl --user does.
    const Finished verified = run(analyze,
        {QStringLiteral("--user"), QStringLiteral("verify"), QStringLiteral("reelwright-watch.service")});
    const QByteArray said = verified.out + verified.err;
    QVERIFY2(verified.ended && verified.exitCode == 0, said.constData());
    QVERIFY2(!said.contains("reelwright-watch.service"), said.constData());
}

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
