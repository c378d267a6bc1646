// The FFmpeg tools as the user meets them: the start-up check and its
// question, Setup > Pick FFmpeg, and the download and install on macOS and on
// Windows (walked here through the platform layer) from a local HTTPS server
// with its own test CA. Real FFmpeg and FFprobe throughout; runs offscreen in a
// temporary HOME, with the Applications and temporary folders in a temporary
// folder too.
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

#include "appcontext.h"
#include "archivemaker.h"
#include "findffmpeg.h"
#include "httpsserver.h"
#include "platform.h"
#include "testhome.h"
#include "tools/install.h"
#include "ui_downloadinfo.h"
#include "ui_mainwindow.h"
#include "windowInit.h"

namespace {

// Both paths are fixed when the test is built; the macros must expand to string literals, since
// QStringLiteral takes nothing else.
const QString ffmpeg = QStringLiteral(FFMPEG_EXECUTABLE);
const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

// One warning as the window's messageBox callback received it, kept so that a test can compare
// title and wording exactly.
struct Message
{
    QString title;
    QString text;
};

// One yes/no question put to the user, with the button offered as the default.
struct Question
{
    QString title;
    QString text;
    bool defaultYes = false;
};

// The arguments of one file dialog: what the user would have seen before choosing.
struct FileAsk
{
    QString caption;
    QString start;
    QString filter;
};

// Replaces any earlier content of the file. Returns false when it can't be opened, takes fewer
// bytes than given, or refuses the permissions.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Empty permissions mean that none were asked for, so the mode the file was created with
    // stays.
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

// Gives an empty array for an unreadable file as well as for an empty one, so a caller that needs
// the difference has to check, as serveWindowsBuild does.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mode 0755: the owner may read, write and execute, everyone else read and execute.
const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// Every file and folder below `root`, relative to it.
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden and System bring in dot files and special entries such as broken links, so an install
    // can't leave one behind unnoticed. Linked folders are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order; sorting lets two listings be compared as plain lists.
    entries.sort();
    return entries;
}

// What is in `after` and not in `before`.
QStringList added(const QStringList &before, const QStringList &after)
{
    // Keeps the order of `after`, so the difference of two sorted trees is sorted too. With {a, b}
    // before and {a, b, c} after it gives {c}; with the arguments swapped it gives what has
    // vanished.
    QStringList entries;
    for (const QString &entry : after) {
        if (!before.contains(entry))
            entries.append(entry);
    }
    return entries;
}

// Takes its list by value, so that an expected list can be written in any order and still be
// compared with a sorted tree.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The texts in the order they were shown; comparing the result therefore checks the number and the
// sequence of messages as well.
QStringList texts(const QList<Message> &messages)
{
    QStringList list;
    for (const Message &message : messages)
        list.append(message.text);
    return list;
}

} // namespace

// Drives real windows through the start-up check, the pick and the installs. One AppContext and
// one server last for the whole run, while each data row gets a new work folder and empty records.
// The callbacks that makeWindow installs write what the user would see into those records and
// answer from m_answer and m_picked, so a test sets the answers first, acts, and then compares the
// records, the preferences and the folders on disk.
class TestFindFFmpeg : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before everything else, and init and cleanup around every data row.
    void initTestCase();
    void init();
    void cleanup();

    void startupCheck_data();
    void startupCheck();
    void pick_data();
    void pick();
    void downloadDialog();
    void downloadFailures_data();
    void downloadFailures();
    void macInstall_data();
    void macInstall();
    void windowsInstall_data();
    void windowsInstall();

private:
    QString dataFolder() const { return Prefs::locateDataFolder(); }
    // Only names a path, without creating it. It may be called between init and cleanup only, as
    // m_work is null outside them.
    QString work(const QString &name) const { return m_work->filePath(name); }
    // A window whose boxes and dialogs answer from the test, downloading from
    // the local server. With `checked`, its start-up check is over (on this
    // machine FFmpeg and FFprobe are on the PATH, so it says nothing).
    std::unique_ptr<Mywindow> makeWindow(bool checked = true);
    // The ZIPs of the macOS endpoints, holding the real programs.
    void serveMacZips(bool ffmpegToo);
    // The Windows build archive holding the real programs, and its checksum
    // ("right", "wrong" or none).
    QByteArray windowsArchive();
    void serveWindowsBuild(bool archive, const QString &checksum);

    // Holds the data folder for the whole run; init empties what the previous row left there.
    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    // The root that m_server serves. Its path never changes, only its content does, so the server
    // needn't be restarted.
    QTemporaryDir m_served;
    // Declared after the temporary folders, so it is destroyed before they are deleted.
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<QTemporaryDir> m_work;
    TestHttpsServer m_server;

    // Filled by the callbacks of makeWindow and emptied by init.
    QList<Message> m_messages;
    QList<Question> m_questions;
    QList<FileAsk> m_fileAsks;
    // What the question box returns; it has to be set before the event loop lets the start-up
    // check ask.
    bool m_answer = false;
    // What the file dialog returns; empty stands for Cancel.
    QString m_picked;
};

void TestFindFFmpeg::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_resources.isValid());
    QVERIFY(m_served.isValid());
    // Comes before the AppContext is made, so that the context never exists alongside the user's
    // own data folder.
    QVERIFY2(isolateDataFolder(m_home.path()), qPrintable(dataFolder()));
    // Every test closes its window. Without this, closing the last one would ask the application
    // to quit while later rows still need their event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(m_resources.path());
    QVERIFY(m_server.start(m_served.path()));
}

void TestFindFFmpeg::init()
{
    // The folder above the data folder: on Linux the Windows install's
    // backslash paths are names in it.
    QVERIFY(dataFolder().startsWith(m_home.path()));
    // This deletes recursively, so it must stay behind the check above, which leaves init when the
    // data folder isn't below the temporary home.
    QFileInfo(dataFolder()).dir().removeRecursively();
    // Removes the root itself along with its content, hence the mkpath that follows. A row that
    // serves nothing at an address thus gets a 404 and not an earlier row's file.
    QDir(m_served.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_served.path()));
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    // Both folders exist before the platform layer is pointed at them; the macInstall row "below a
    // file" replaces the second one itself.
    QVERIFY(QDir().mkpath(work(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(work(QStringLiteral("Applications"))));
    Platform::setTemporaryFolderForTesting(work(QStringLiteral("tmp")));
    Platform::setApplicationsFolderForTesting(work(QStringLiteral("Applications")));
    m_messages.clear();
    m_questions.clear();
    m_fileAsks.clear();
    m_answer = false;
    m_picked.clear();
    // The list is thrown away, so that requests of an earlier row don't count for this one.
    m_server.takeRequests();
}

void TestFindFFmpeg::cleanup()
{
    // The overrides are global to the process, so they are withdrawn before the folders they name
    // are deleted.
    Platform::setSystemNameForTesting(QString());
    Platform::setTemporaryFolderForTesting(QString());
    Platform::setApplicationsFolderForTesting(QString());
    // A read-only folder must be writable again to be removed.
    QFile::setPermissions(work(QStringLiteral("Applications")), executable | QFileDevice::WriteOwner);
    // Deletes the row's folder from disk. The window was a local of the test function and is
    // already gone by now.
    m_work.reset();
}

// The callbacks capture this fixture, and the window is built on its context, so a window must not
// outlive the test function that asked for it.
std::unique_ptr<Mywindow> TestFindFFmpeg::makeWindow(bool checked)
{
    auto window = std::make_unique<Mywindow>(*m_context);
    // A message needs a parent window. QVERIFY returns from the lambda on failure, so a message
    // without one fails the test and isn't recorded.
    window->messageBox = [this](QWidget *parent, const QString &title, const QString &text) {
        QVERIFY(parent);
        m_messages.append({title, text});
    };
    window->questionBox = [this](const QString &title, const QString &text, bool defaultYes) {
        m_questions.append({title, text, defaultYes});
        return m_answer;
    };
    window->fileDialog
        = [this](QWidget *, const QString &caption, const QString &start, const QString &filter) {
              m_fileAsks.append({caption, start, filter});
              return m_picked;
          };
    // Both systems' downloads go to the same server; their paths keep them apart,
    // /ffmpeg/getrelease for macOS and /ffmpeg/builds for Windows.
    window->toolSources.macHost = m_server.host();
    window->toolSources.windowsHost = m_server.host();
    // The options carry the test CA in trustedAuthorities; downloadFailures empties that list and
    // expects the connection to fail.
    window->toolSources.download = TestHttpsServer::options(3000);
    if (checked) {
        // QTRY_VERIFY leaves its function with a bare return, which wouldn't compile in one that
        // returns a pointer, hence the lambda. It also runs the event loop in which the check's
        // timer fires. After a timeout the window is still returned, so callers test findff
        // themselves.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(window->findff, 30000); }();
        // Whatever the check said is dropped, so that a test counts only the messages of its own
        // action.
        m_messages.clear();
        m_questions.clear();
    }
    return window;
}

// Each ZIP is a file named "zip" in a folder named after its program, matching the address
// /ffmpeg/getrelease/ffprobe/zip. The FFprobe member has mode 0104755, a regular file with the
// set-user bit, which macInstall expects to arrive as 0755. Without `ffmpegToo` the FFmpeg folder
// stays empty and its address answers 404.
void TestFindFFmpeg::serveMacZips(bool ffmpegToo)
{
    const QString folder = m_served.filePath(QStringLiteral("ffmpeg/getrelease"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/ffprobe")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/ffmpeg")));
    // A member that would land beside the target folder is never asked for.
    QVERIFY(writeTestZip(folder + QStringLiteral("/ffprobe/zip"),
        {{QStringLiteral("ffprobe"), readFile(ffprobe), 0104755},
            {QStringLiteral("../escaped"), "x", 0100755}}));
    if (ffmpegToo)
        QVERIFY(writeTestZip(
            folder + QStringLiteral("/ffmpeg/zip"), {{QStringLiteral("ffmpeg"), readFile(ffmpeg), 0100755}}));
}

// Packs the two wanted programs under bin beside members that must not be installed: a player, a
// text file, a path climbing out of the build folder and a symbolic link (mode 0120777). Returns
// nothing when packing fails. Two calls must give the same bytes: in the row "full.7z already
// there" one call supplies the checksum and another the leftover archive.
QByteArray TestFindFFmpeg::windowsArchive()
{
    const QString path = work(QStringLiteral("build.7z"));
    const QString build = QStringLiteral("ffmpeg-7.0-full_build/");
    if (!writeTest7z(path,
            {
                {build + QStringLiteral("bin/ffmpeg.exe"), readFile(ffmpeg), 0100755},
                {build + QStringLiteral("bin/ffprobe.exe"), readFile(ffprobe), 0100755},
                {build + QStringLiteral("bin/ffplay.exe"), "a player", 0100755},
                {build + QStringLiteral("README.txt"), "read me"},
                {build + QStringLiteral("../../escaped.exe"), "escaped", 0100755},
                {QStringLiteral("link.exe"), {}, 0120777, QStringLiteral("/etc/passwd")},
            }))
        return {};
    const QByteArray bytes = readFile(path);
    // The bytes are all that is needed; the file would otherwise show up in the listings of the
    // work folder.
    QFile::remove(path);
    return bytes;
}

void TestFindFFmpeg::serveWindowsBuild(bool archive, const QString &checksum)
{
    const QString folder = m_served.filePath(QStringLiteral("ffmpeg/builds"));
    QVERIFY(QDir().mkpath(folder));
    // Built even when the archive won't be served, because the checksum is taken from it: the row
    // "archive answers 404" needs a right checksum for a missing file.
    const QByteArray bytes = windowsArchive();
    QVERIFY(!bytes.isEmpty());
    if (archive)
        QVERIFY(writeFile(folder + QStringLiteral("/ffmpeg-release-full.7z"), bytes));
    QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // Still a well-formed SHA-256 in hex, so the install can refuse it only by comparing it, not
    // for its form.
    if (checksum == QLatin1String("wrong"))
        digest = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    // An empty `checksum` writes no file, so its address answers 404. The line has the form
    // sha256sum prints: digest, two spaces, file name.
    if (!checksum.isEmpty())
        QVERIFY(writeFile(folder + QStringLiteral("/ffmpeg-release-full.7z.sha256"),
            digest + "  ffmpeg-release-full.7z\n"));
}

void TestFindFFmpeg::startupCheck_data()
{
    // The name handed to Platform::setSystemNameForTesting, which lets one machine walk the
    // branches of several systems.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("ffmpegField");
    QTest::addColumn<QString>("ffprobeField");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("ffmpegAfter"); // "" : unchanged
    QTest::addColumn<QString>("ffprobeAfter");

    const QString missing = QStringLiteral("/nowhere/ffprobe");
    const QStringList none;
    QTest::newRow("both present") << "Linux" << ffmpeg << ffprobe << false << false << none << ""
                                  << "";
    QTest::newRow("FFprobe missing, No") << "Linux" << ffmpeg << missing << false << true << none << ""
                                         << "";
    // "never-ends" is no path yet; startupCheck swaps it for a script.
    QTest::newRow("FFmpeg never ends, No") << "Linux"
                                           << "never-ends" << ffprobe << false << true << none << ""
                                           << "";
    // A program that runs well but is the wrong one has to count as missing too, so the question
    // is still asked.
    QTest::newRow("FFmpeg is FFprobe, No") << "Linux" << ffprobe << ffprobe << false << true << none << ""
                                           << "";
    // On Linux a Yes downloads nothing: the user is sent to the package manager, and the FFprobe
    // field then takes the program found on the PATH. The FFmpeg field already works and stays.
    QTest::newRow("FFprobe missing, Yes on Linux")
        << "Linux" << ffmpeg << missing << true << true
        << QStringList{packageManagerMessage(), installedMessage()} << ""
        << QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    // Relative results are meant below the work folder, which doesn't exist yet when this table is
    // built.
    QTest::newRow("both missing, Yes on macOS") << "Darwin" << missing << missing << true << true
                                                << QStringList{installedMessage()} << "Applications/ffmpeg"
                                                << "Applications/ffprobe";
}

void TestFindFFmpeg::startupCheck()
{
    QFETCH(QString, system);
    QFETCH(QString, ffmpegField);
    QFETCH(QString, ffprobeField);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(QStringList, messages);
    QFETCH(QString, ffmpegAfter);
    QFETCH(QString, ffprobeAfter);

    // The script can't be made in the data function, since Qt Test runs that before init creates
    // the work folder.
    if (ffmpegField == QLatin1String("never-ends")) {
        ffmpegField = work(QStringLiteral("never-ends"));
        // It prints a line and then hangs, so output alone must not pass for a working program.
        // With exec the sleep takes over the shell's process, so ending that one process leaves no
        // child behind.
        QVERIFY(writeFile(ffmpegField, "#!/bin/sh\necho 'Hyper fast' >&2\nexec sleep 600\n", executable));
    }
    serveMacZips(true);
    m_answer = answer;
    // The check runs from the window's timer once the event loop runs; the
    // fields and the system are in place before.
    const std::unique_ptr<Mywindow> window = makeWindow(false);
    // Bounds the wait for the script that sleeps 600 seconds, so that the row ends well within the
    // 60 seconds allowed below.
    window->toolSources.presenceLimitMs = 2000;
    window->prefs.setText("FFmpeg", ffmpegField);
    window->prefs.setText("FFprobe", ffprobeField);
    Platform::setSystemNameForTesting(system);
    window->show();
    // A set findff marks the end of the check, including an install it led to; the records are
    // complete only after that.
    QTRY_VERIFY_WITH_TIMEOUT(window->findff, 60000);

    QCOMPARE(m_questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_questions.at(0).title, QStringLiteral("Warning"));
        QCOMPARE(m_questions.at(0).text, installQuestion());
        QVERIFY(m_questions.at(0).defaultYes);
    }
    QCOMPARE(texts(m_messages), messages);
    for (const Message &message : qAsConst(m_messages))
        QCOMPARE(message.title, QStringLiteral("Warning"));
    // Turns a table entry into a path: empty keeps the value from before, an absolute path is
    // taken as it is, and "Applications/ffmpeg" becomes that name below the work folder.
    const auto expected = [this](const QString &after, const QString &before) {
        if (after.isEmpty())
            return before;
        return after.startsWith(QLatin1Char('/')) ? after : work(after);
    };
    QCOMPARE(window->prefs.text("FFmpeg"), expected(ffmpegAfter, ffmpegField));
    QCOMPARE(window->prefs.text("FFprobe"), expected(ffprobeAfter, ffprobeField));
}

void TestFindFFmpeg::pick_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("picked"); // the folder set-up below, "" for Cancel
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("ffmpegAfter"); // "": unchanged
    QTest::addColumn<QString>("ffprobeAfter");
    QTest::addColumn<QString>("title"); // "": no message
    QTest::addColumn<QString>("message");

    const QString linux = QStringLiteral("FFmpeg (ffmpeg)");
    const QString happy = pickWorkedTitle();
    const QString worked = pickWorkedMessage();
    const QString failed = pickFailedMessage();
    QTest::newRow("cancel") << "Linux"
                            << "" << linux << ""
                            << ""
                            << ""
                            << "";
    // Cancel once more, for the filter alone: Windows gets a pattern that matches any extension.
    QTest::newRow("cancel on Windows") << "Windows"
                                       << ""
                                       << "FFmpeg (FFmpeg.*)"
                                       << ""
                                       << ""
                                       << ""
                                       << "";
    // Here FFprobe is spelled with capitals on disk and in the next row in lower case; the pick
    // has to find either one and store the spelling it found.
    QTest::newRow("a working pair") << "Linux"
                                    << "pair/ffmpeg" << linux << "pair/ffmpeg"
                                    << "pair/FFprobe" << happy << worked;
    QTest::newRow("lower-case ffprobe") << "Linux"
                                        << "lower/ffmpeg" << linux << "lower/ffmpeg"
                                        << "lower/ffprobe" << happy << worked;
    // FFmpeg works and is stored although the pick as a whole fails; FFprobe keeps its old value.
    QTest::newRow("no FFprobe beside it") << "Linux"
                                          << "alone/ffmpeg" << linux << "alone/ffmpeg"
                                          << ""
                                          << "Warning" << failed;
    // The reverse of the row before: FFprobe is stored, FFmpeg isn't. Each field changes by its
    // own program's result.
    QTest::newRow("FFmpeg not executable") << "Linux"
                                           << "broken/ffmpeg" << linux << ""
                                           << "broken/ffprobe"
                                           << "Warning" << failed;
    QTest::newRow("FFmpeg never ends") << "Linux"
                                       << "hangs/ffmpeg" << linux << ""
                                       << "hangs/ffprobe"
                                       << "Warning" << failed;
}

void TestFindFFmpeg::pick()
{
    QFETCH(QString, system);
    QFETCH(QString, picked);
    QFETCH(QString, filter);
    QFETCH(QString, ffmpegAfter);
    QFETCH(QString, ffprobeAfter);
    QFETCH(QString, title);
    QFETCH(QString, message);

    for (const char *folder : {"pair", "lower", "alone", "broken", "hangs"})
        QVERIFY(QDir().mkpath(work(QLatin1String(folder))));
    // Links spare copying the large programs, and they are stored under the link's path, not the
    // target's.
    QVERIFY(QFile::link(ffmpeg, work(QStringLiteral("pair/ffmpeg"))));
    QVERIFY(QFile::link(ffprobe, work(QStringLiteral("pair/FFprobe"))));
    QVERIFY(QFile::link(ffmpeg, work(QStringLiteral("lower/ffmpeg"))));
    QVERIFY(QFile::link(ffprobe, work(QStringLiteral("lower/ffprobe"))));
    QVERIFY(QFile::link(ffmpeg, work(QStringLiteral("alone/ffmpeg"))));
    // A copy and not a link, because setting permissions through a link would change the real
    // program. With no execute bit at all, not even root can run it.
    QVERIFY(writeFile(work(QStringLiteral("broken/ffmpeg")), readFile(ffmpeg), QFileDevice::ReadOwner));
    QVERIFY(QFile::link(ffprobe, work(QStringLiteral("broken/ffprobe"))));
    QVERIFY(writeFile(work(QStringLiteral("hangs/ffmpeg")),
        "#!/bin/sh\necho 'Hyper fast' >&2\nexec sleep 600\n", executable));
    QVERIFY(QFile::link(ffprobe, work(QStringLiteral("hangs/ffprobe"))));

    // The pick runs without the event loop, so the start-up check's timer
    // never fires here.
    const std::unique_ptr<Mywindow> window = makeWindow(false);
    window->toolSources.presenceLimitMs = 2000;
    // Neither path has to exist: the dialog is to open in the folder of the old FFmpeg path, here
    // /old/place.
    const QString oldFFmpeg = QStringLiteral("/old/place/ffmpeg");
    const QString oldFFprobe = QStringLiteral("/old/place/ffprobe");
    window->prefs.setText("FFmpeg", oldFFmpeg);
    window->prefs.setText("FFprobe", oldFFprobe);
    Platform::setSystemNameForTesting(system);
    m_picked = picked.isEmpty() ? QString() : work(picked);

    // The action runs its slot to the end before trigger returns, so the results can be compared
    // at once.
    window->ui->actionPick_FFmpeg->trigger();

    QCOMPARE(m_fileAsks.size(), 1);
    QCOMPARE(m_fileAsks.at(0).caption, QStringLiteral("Pick FFmpeg:"));
    QCOMPARE(m_fileAsks.at(0).start, QStringLiteral("/old/place"));
    QCOMPARE(m_fileAsks.at(0).filter, filter);
    QCOMPARE(window->prefs.text("FFmpeg"), ffmpegAfter.isEmpty() ? oldFFmpeg : work(ffmpegAfter));
    QCOMPARE(window->prefs.text("FFprobe"), ffprobeAfter.isEmpty() ? oldFFprobe : work(ffprobeAfter));
    // Cancel is silent, and by the two comparisons above it also leaves both fields alone.
    if (title.isEmpty()) {
        QCOMPARE(m_messages.size(), 0);
    } else {
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).title, title);
        QCOMPARE(m_messages.at(0).text, message);
    }
}

void TestFindFFmpeg::downloadDialog()
{
    const std::unique_ptr<Mywindow> window = makeWindow();
    QVERIFY(window->findff);
    // Ten chunks of 8192 bytes make 81920. The text is set before a chunk is written, so the last
    // one counts nine: 73728 of 81920 is 90%.
    QByteArray tenChunks(10 * 8192, 'x');
    QVERIFY(writeFile(m_served.filePath(QStringLiteral("ten-chunks")), tenChunks));
    const QString target = work(QStringLiteral("tmp/ffmpeg.zip"));

    FindFFmpeg &finder = *window->findff;
    // The start-up check found both programs and downloaded nothing, so no dialog has been made so
    // far.
    QVERIFY(!finder.downloadinfo);
    QVERIFY(finder.download(m_server.address(QStringLiteral("/ten-chunks")), target));

    QCOMPARE(readFile(target), tenChunks);
    QCOMPARE(m_messages.size(), 0);
    // The dialog of this download: its last text was shown before the tenth
    // chunk was written; it is closed now.
    QVERIFY(finder.downloadinfo);
    // Refers to the finder's current dialog and mustn't be used after the next download, which
    // puts another in its place.
    const downloadinfo &dialog = *finder.downloadinfo;
    QCOMPARE(dialog.text(), QStringLiteral("downloading FFmpeg: 90%"));
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.parent());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Download info"));
    QCOMPARE(dialog.objectName(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(324, 89));
    QCOMPARE(dialog.ui->label_info->geometry(), QRect(20, 30, 281, 21));
    QCOMPARE(downloadinfo().text(), QStringLiteral("downloading"));

    // Each download makes its own dialog.
    const ::downloadinfo *first = finder.downloadinfo.get();
    // Without a known length there is no percentage, so the text counts megabytes: 73728 bytes are
    // about 0.07 MB, shown as 0.1. The same content saved as ffprobe.zip is announced as FFprobe,
    // so the program's name follows the target file.
    QVERIFY(finder.download(
        m_server.address(QStringLiteral("/nolength/ten-chunks")), work(QStringLiteral("tmp/ffprobe.zip"))));
    QVERIFY(finder.downloadinfo.get() != first);
    QCOMPARE(finder.downloadinfo->text(), QStringLiteral("downloading FFprobe: 0.1 MB"));
}

void TestFindFFmpeg::downloadFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("dialog"); // made for this download: "yes", "no", or "either"
    QTest::addColumn<QString>("message");

    const QString failed = downloadFailedMessage();
    // The dialog comes with the first chunk of a good answer, so an error status shows none. The
    // message quotes the status and the body.
    QTest::newRow("404 with a body") << "/no-such-build"
                                     << "no"
                                     << httpFailureMessage(
                                            404, "<html><body>No such build: /no-such-build</body></html>");
    QTest::newRow("stall") << "/stall/body"
                           << "yes" << failed;
    // A cut-off body may fail before its first chunk or within it.
    QTest::newRow("cut short") << "/truncate/body"
                               << "either" << failed;
    QTest::newRow("redirect to plain HTTP") << "/redirect-http/body"
                                            << "no" << failed;
    // downloadFailures looks for this row by its tag, so the two strings must change together.
    QTest::newRow("system CAs only") << "/body"
                                     << "no" << failed;
}

void TestFindFFmpeg::downloadFailures()
{
    QFETCH(QString, address);
    QFETCH(QString, dialog);
    QFETCH(QString, message);

    // 100000 bytes are more than twelve chunks of 8192, so a download can break off after its
    // dialog has appeared.
    QVERIFY(writeFile(m_served.filePath(QStringLiteral("body")), QByteArray(100000, 'b')));
    const std::unique_ptr<Mywindow> window = makeWindow();
    QVERIFY(window->findff);
    // Takes the test CA away, leaving the server's certificate signed by nobody this machine
    // knows.
    if (QTest::currentDataTag() == QLatin1String("system CAs only"))
        window->toolSources.download.trustedAuthorities.clear();
    const QString target = work(QStringLiteral("tmp/ffmpeg.zip"));

    QVERIFY(!window->findff->download(m_server.address(address), target));
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).title, QStringLiteral("Warning"));
    QCOMPARE(m_messages.at(0).text, message);
    // The window is new and has downloaded nothing before, so a dialog here can only belong to
    // this download.
    const ::downloadinfo *shown = window->findff->downloadinfo.get();
    if (dialog != QLatin1String("either"))
        QCOMPARE(shown != nullptr, dialog == QLatin1String("yes"));
    if (shown)
        QVERIFY(!shown->isVisible());
    // Nothing is left of the download.
    QCOMPARE(tree(work(QStringLiteral("tmp"))), QStringList());
}

void TestFindFFmpeg::macInstall_data()
{
    QTest::addColumn<QString>("applications"); // "writable", "read-only", "below a file"
    QTest::addColumn<bool>("ffmpegServed");
    QTest::addColumn<QString>("installedIn"); // "apps" or "data"
    QTest::addColumn<QStringList>("messages");

    // The server's 404 page names the path asked for, so this text also proves which address the
    // install used.
    const QString notFound
        = httpFailureMessage(404, "<html><body>No such build: /ffmpeg/getrelease/ffmpeg/zip</body></html>");
    QTest::newRow("writable Applications") << "writable" << true << "apps" << QStringList{installedMessage()};
    // When Applications takes no files, the install falls back to the FFmpeg folder in the data
    // folder, with no extra message.
    QTest::newRow("read-only Applications")
        << "read-only" << true << "data" << QStringList{installedMessage()};
    QTest::newRow("Applications can't hold files")
        << "below a file" << true << "data" << QStringList{installedMessage()};
    // FFprobe is fetched first and stays installed when FFmpeg then fails; the failure is the one
    // message, with no word of success.
    QTest::newRow("FFmpeg answers 404") << "writable" << false << "apps" << QStringList{notFound};
}

void TestFindFFmpeg::macInstall()
{
    QFETCH(QString, applications);
    QFETCH(bool, ffmpegServed);
    QFETCH(QString, installedIn);
    QFETCH(QStringList, messages);

    // Permission bits don't hold root back, so the read-only row would install into Applications
    // and fail its comparisons.
    if (applications == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("root writes into a read-only folder; the row below a file covers a folder that takes nothing");
    serveMacZips(ffmpegServed);
    const std::unique_ptr<Mywindow> window = makeWindow();
    QVERIFY(window->findff);
    // Set only now: makeWindow has run its check under the machine's own system, with working
    // programs.
    Platform::setSystemNameForTesting(QStringLiteral("Darwin"));
    window->prefs.setText("FFmpeg", QStringLiteral("/nowhere/ffmpeg"));
    window->prefs.setText("FFprobe", QStringLiteral("/nowhere/ffprobe"));
    QString apps = work(QStringLiteral("Applications"));
    if (applications == QLatin1String("read-only")) {
        // The folder can still be listed and entered, which tree needs, but nothing can be created
        // in it. The cleanup function makes it writable again.
        QVERIFY(QFile::setPermissions(apps, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else if (applications == QLatin1String("below a file")) {
        // A folder can't be created below a plain file, whoever tries, so this row works for root
        // as well.
        QVERIFY(writeFile(work(QStringLiteral("a-file")), "not a folder"));
        apps = work(QStringLiteral("a-file/Applications"));
        Platform::setApplicationsFolderForTesting(apps);
    }
    const QString data = window->prefs.dataFolder();
    // Taken after all the set-up and right before the install, so that whatever is new afterwards
    // was made by the install.
    const QStringList workBefore = tree(m_work->path());
    const QStringList homeBefore = tree(m_home.path());

    window->findff->downloadFFmpeg();

    QCOMPARE(texts(m_messages), messages);
    const QString folder = installedIn == QLatin1String("apps") ? apps : data + QStringLiteral("/FFmpeg");
    QCOMPARE(window->prefs.text("FFprobe"), QString(folder + QStringLiteral("/ffprobe")));
    QCOMPARE(window->prefs.text("FFmpeg"),
        ffmpegServed ? QString(folder + QStringLiteral("/ffmpeg")) : QStringLiteral("/nowhere/ffmpeg"));
    // Read, write and execute only: the set-user bit of the FFprobe ZIP is dropped.
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(folder + QStringLiteral("/ffprobe")).constData(), &info), 0);
    // The mask drops the file type and keeps the set-user, set-group and sticky bits with the
    // rest: a kept set-user bit would read 04755 here.
    QCOMPARE(info.st_mode & 07777, mode_t(0755));

    // Nothing lands outside the target folders; the ZIPs stay in the temporary folder.
    QStringList workAdded{QStringLiteral("tmp/ffprobe.zip")};
    QStringList homeAdded;
    const QString dataRelative = QDir(m_home.path()).relativeFilePath(data);
    // In the order of the install: when FFmpeg isn't served the list ends after FFprobe, and not
    // even a partial ffmpeg.zip may remain.
    for (const char *tool : {"ffprobe", "ffmpeg"}) {
        if (QLatin1String(tool) == QLatin1String("ffmpeg") && !ffmpegServed)
            break;
        if (QLatin1String(tool) == QLatin1String("ffmpeg"))
            workAdded.append(QStringLiteral("tmp/ffmpeg.zip"));
        if (installedIn == QLatin1String("apps"))
            workAdded.append(QStringLiteral("Applications/") + QLatin1String(tool));
        else
            homeAdded.append(dataRelative + QStringLiteral("/FFmpeg/") + QLatin1String(tool));
    }
    // The folder is an entry of its own in the tree, made once for both programs.
    if (installedIn == QLatin1String("data"))
        homeAdded.append(dataRelative + QStringLiteral("/FFmpeg"));
    QCOMPARE(added(workBefore, tree(m_work->path())), sorted(workAdded));
    QCOMPARE(added(homeBefore, tree(m_home.path())), sorted(homeAdded));
}

void TestFindFFmpeg::windowsInstall_data()
{
    QTest::addColumn<QString>("checksum"); // "right", "wrong", "" (none published)
    QTest::addColumn<bool>("archiveServed");
    QTest::addColumn<QString>(
        "leftover"); // a full.7z already in the temporary folder: "", "matching", "garbage"
    QTest::addColumn<bool>("fetched"); // the archive was asked for
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("messages");

    const auto notFound = [](const char *path) {
        return httpFailureMessage(404, QByteArray("<html><body>No such build: ") + path + "</body></html>");
    };
    const QStringList done{installedMessage()};
    QTest::newRow("download, checksum matches") << "right" << true << "" << true << true << done;
    QTest::newRow("download, checksum differs")
        << "wrong" << true << "" << true << false << QStringList{checksumFailedMessage()};
    // The checksum is asked for first; without one the archive isn't even requested.
    QTest::newRow("no checksum published")
        << "" << true << "" << false << false
        << QStringList{notFound("/ffmpeg/builds/ffmpeg-release-full.7z.sha256")};
    QTest::newRow("archive answers 404") << "right" << false << "" << true << false
                                         << QStringList{notFound("/ffmpeg/builds/ffmpeg-release-full.7z")};
    // A leftover that doesn't match the checksum is replaced by a new download.
    QTest::newRow("stale full.7z") << "right" << true << "garbage" << true << true << done;
    // The server has no archive here, so the install can succeed only by using the matching
    // leftover.
    QTest::newRow("full.7z already there") << "right" << false << "matching" << false << true << done;
}

void TestFindFFmpeg::windowsInstall()
{
    QFETCH(QString, checksum);
    QFETCH(bool, archiveServed);
    QFETCH(QString, leftover);
    QFETCH(bool, fetched);
    QFETCH(bool, installed);
    QFETCH(QStringList, messages);

    serveWindowsBuild(archiveServed, checksum);
    const std::unique_ptr<Mywindow> window = makeWindow();
    QVERIFY(window->findff);
    Platform::setSystemNameForTesting(QStringLiteral("Windows"));
    // On Linux a Windows path is one name with backslashes in it; the install
    // makes every path the same way, so they all meet.
    const QString archive = joinPath(work(QStringLiteral("tmp")), QStringLiteral("full.7z"));
    // joinPath used a backslash, so on Linux the leftover is not in the tmp folder but beside it,
    // as a file named "tmp\full.7z" in the work folder.
    if (leftover == QLatin1String("matching"))
        QVERIFY(writeFile(archive, windowsArchive()));
    else if (leftover == QLatin1String("garbage"))
        QVERIFY(writeFile(archive, "the start of an earlier download"));
    // For the same reason the target is a sibling of the data folder on Linux, which is why init
    // clears the folder above it.
    const QString target = joinPath(window->prefs.dataFolder(), QStringLiteral("FFmpeg"));
    const QString oldFFmpeg = window->prefs.text("FFmpeg");
    const QString oldFFprobe = window->prefs.text("FFprobe");
    // The listing includes a leftover archive, so that its removal can be seen below.
    const QStringList workBefore = tree(m_work->path());
    const QStringList homeBefore = tree(m_home.path());
    // Drops what was requested while the window started, leaving the install's own requests to be
    // counted.
    m_server.takeRequests();

    window->findff->downloadFFmpeg();

    QCOMPARE(texts(m_messages), messages);
    const QStringList requests = m_server.takeRequests();
    // Asked for in every row, even with an archive at hand, since a leftover can be judged only
    // against the published checksum.
    QVERIFY(requests.contains(QStringLiteral("GET https /ffmpeg/builds/ffmpeg-release-full.7z.sha256")));
    QCOMPARE(requests.contains(QStringLiteral("GET https /ffmpeg/builds/ffmpeg-release-full.7z")), fetched);
    // The archive never stays: unpacked, refused or never there.
    QVERIFY(!QFileInfo::exists(archive));

    const QString installedFFmpeg = joinPath(target, QStringLiteral("ffmpeg.exe"));
    const QString installedFFprobe = joinPath(target, QStringLiteral("ffprobe.exe"));
    QCOMPARE(window->prefs.text("FFmpeg"), installed ? installedFFmpeg : oldFFmpeg);
    QCOMPARE(window->prefs.text("FFprobe"), installed ? installedFFprobe : oldFFprobe);
    QCOMPARE(QFileInfo::exists(installedFFmpeg), installed);
    QCOMPARE(QFileInfo::exists(installedFFprobe), installed);
    QVERIFY(!QFileInfo::exists(joinPath(target, QStringLiteral("ffplay.exe"))));

    // Nothing is new but the two programs and their folder (made only once the
    // archive has passed its check); the refused members are nowhere, and the
    // archive left by an earlier run is gone.
    const auto relative = [this](const QString &path) { return QDir(m_home.path()).relativeFilePath(path); };
    const QStringList homeAdded = installed
        ? QStringList{relative(target), relative(installedFFmpeg), relative(installedFFprobe)}
        : QStringList();
    const QStringList homeNow = tree(m_home.path());
    QCOMPARE(added(homeBefore, homeNow), sorted(homeAdded));
    const QStringList workNow = tree(m_work->path());
    QCOMPARE(added(workBefore, workNow), QStringList());
    // The arguments are swapped to list what has vanished: just the leftover archive, if the row
    // had one.
    QCOMPARE(added(workNow, workBefore),
        leftover.isEmpty() ? QStringList() : QStringList{QStringLiteral("tmp\\full.7z")});
    // Looks through whole listings and not one expected place, since a refused member could have
    // landed under any path.
    for (const QString &entry : homeNow + workNow)
        QVERIFY2(!entry.contains(QLatin1String("escaped")) && !entry.contains(QLatin1String("link.exe")),
            qPrintable(entry));
}

// Creates a QApplication, which the windows and dialogs need; the GUI-less variant of this macro
// wouldn't do.
QTEST_MAIN(TestFindFFmpeg)
#include "tst_findffmpeg.moc"
