// The FFmpeg tools' core: the presence test against real programs, the install
// rules and texts, the HTTPS download against a real local server, and the
// archive extraction.
#include <csignal>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "archivemaker.h"
#include "httpsserver.h"
#include "platform.h"
#include "tools/archives.h"
#include "tools/download.h"
#include "tools/install.h"
#include "tools/presence.h"

// Checks the tools' free functions through QtTest tables: what they return, which files they leave
// behind and which requests a server saw. initTestCase() first writes the shell scripts and the
// files to serve; then QtTest lets each _data() slot fill the rows that the slot of the same name
// fetches one at a time, with cleanup() after every row. The two servers share one folder of files
// and differ in whom the client trusts. Tests that write downloads or extracted files do so in a
// temporary folder of their own, so rows don't depend on each other. The metatypes are declared so
// that these types can stand in data columns.
Q_DECLARE_METATYPE(DownloadResult::Outcome)
Q_DECLARE_METATYPE(PresenceAnswer)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(InstallRoute)

namespace {

// Replaces the file's content and returns false on a failed open, a short write or a failed mode
// change. Empty `permissions` leave the mode the system gave the new file.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffered bytes, so the content is complete before the mode changes.
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

// A file that can't be opened gives the same empty array as an empty file, so a check through this
// function means something only when the expected bytes are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mode 0755. The read bits matter as much as the execute bits, since the shell has to open a
// script to run it.
const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// Every file and folder below `root`, relative to it.
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden and system entries are listed too, so that a leftover dot file or a dangling link
    // can't escape the comparisons.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order; sorted lists can be compared directly.
    entries.sort();
    return entries;
}

// A body of `size` bytes that no two offsets repeat soon.
QByteArray body(int size)
{
    // Since 7919 is odd, the first term alone would repeat every 256 bytes; adding i / 251 shifts
    // the pattern a little each time. Byte 0 is 0 and byte 256 is 1. Byte 8192 is 32, so a lost or
    // doubled chunk of that size shows up in a comparison. The arithmetic is unsigned because it
    // may wrap.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i]
            = static_cast<char>((static_cast<quint32>(i) * 7919u + static_cast<quint32>(i) / 251u) & 0xffu);
    return bytes;
}

// Returns the whole st_mode, file type included, or 0 when stat() fails. Callers mask with 07777
// to get the permission and special bits. A symbolic link is followed, so this tells the mode of
// what it points to.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

mode_t currentUmask()
{
    // umask() can be read only by setting it. The old value goes back at once because it applies
    // to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

// QtTest finds the tests through the private slots and runs them in the order they are declared.
// Many slots bear the name of the free function they test, which hides that function inside the
// class; the calls therefore need a leading `::`.
class TestTools : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. If a check in it fails, QtTest skips the tests, so they
    // can rely on the programs, files and servers being there.
    void initTestCase();
    // Runs after each row of each test, even when a check failed and the test returned early.
    void cleanup();

    void readPresenceAnswer_data();
    void readPresenceAnswer();
    void presenceTest_data();
    void presenceTest();
    void presenceTestKillsAtLimit();

    void installRoute_data();
    void installRoute();
    void endpoints();
    void progressPrefix_data();
    void progressPrefix();
    void progressText_data();
    void progressText();
    void texts();
    void pickRules_data();
    void pickRules();

    void download_data();
    void download();
    void downloadChunks_data();
    void downloadChunks();
    void fetchToMemory_data();
    void fetchToMemory();

    void isSafeMemberPath_data();
    void isSafeMemberPath();
    void zipPermissions_data();
    void zipPermissions();
    void zipRefuses_data();
    void zipRefuses();
    void sevenZip();
    void sevenZipBroken_data();
    void sevenZipBroken();
    void sha256();
    void parsePublishedSha256_data();
    void parsePublishedSha256();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Holds the programs for the presence test and the file to hash. It lives as long as the test
    // object, so the scripts stay in place for all rows.
    QTemporaryDir m_dir;
    // Declared before the servers so that it is destroyed after them: members go in reverse order,
    // and the folder must outlast whoever serves from it.
    QTemporaryDir m_served;
    TestHttpsServer m_server;
    // Serves the same files as m_server, so a download that fails here and succeeds there can only
    // differ by the server's identity.
    TestHttpsServer m_rogue;
};

void TestTools::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_served.isValid());
    QVERIFY(m_server.start(m_served.path()));
    QVERIFY(m_rogue.start(m_served.path(), QStringLiteral("rogue-server")));

    // Programs for the presence test.
    QVERIFY(writeFile(path(QStringLiteral("banner-on-stdout")),
        "#!/bin/sh\necho 'Hyper fast Audio and Video encoder'\n", executable));
    // The right banner with a failing exit status. FFmpeg itself ends with status 1 when started
    // without arguments, so the status must not count against it.
    QVERIFY(writeFile(path(QStringLiteral("banner-exit-1")),
        "#!/bin/sh\necho 'Hyper fast Audio and Video encoder' >&2\nexit 1\n", executable));
    // The doubled backslashes reach the shell as \377\376, which printf turns into the bytes 0xff
    // and 0xfe. Neither can occur in UTF-8, so the whole output has to be rejected although it
    // begins with readable text.
    QVERIFY(writeFile(path(QStringLiteral("not-utf8")),
        "#!/bin/sh\nprintf 'Hyper fast \\377\\376 encoder\\n' >&2\n", executable));
    QVERIFY(writeFile(path(QStringLiteral("silent")), "#!/bin/sh\nexit 0\n", executable));
    // The script would print a proper banner if it ran, so the missing execute bit is the one
    // reason for it to fail.
    QVERIFY(writeFile(path(QStringLiteral("not-executable")),
        "#!/bin/sh\necho 'Hyper fast Audio and Video encoder' >&2\n",
        QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The script writes its process number next to itself, then `exec` turns that same process
    // into sleep. Without `exec`, sleep would be a child with another number, and killing the
    // recorded process would leave it running.
    QVERIFY(writeFile(path(QStringLiteral("never-ends")),
        "#!/bin/sh\necho $$ > \"$0.pid\"\necho 'Hyper fast' >&2\nexec sleep 600\n", executable));
    QVERIFY(QDir().mkpath(path(QStringLiteral("a-folder"))));

    // 307277 bytes: 37 full chunks of 8192 and a last one of 4173, so the downloads also meet a
    // chunk that is not full.
    QVERIFY(writeFile(m_served.filePath(QStringLiteral("body.bin")), body(300 * 1024 + 77)));
    // Exactly ten full chunks, which makes each chunk ten percent in downloadChunks().
    QVERIFY(writeFile(m_served.filePath(QStringLiteral("ten-chunks.bin")), body(10 * 8192)));
    QVERIFY(writeFile(m_served.filePath(QStringLiteral("small.sha256")), "0123abcd  small\n"));
}

void TestTools::cleanup()
{
    // presenceTest() sets the system name to Darwin. Resetting it here rather than there also
    // covers a check that fails and returns halfway.
    Platform::setSystemNameForTesting(QString());
}

void TestTools::readPresenceAnswer_data()
{
    // An expected value of PresenceAnswer() means no answer at all, while
    // PresenceAnswer(QString()) is an answer without text. The rows keep the two apart.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PresenceAnswer>("expected");

    QTest::newRow("ffmpeg's banner") << QByteArray("Hyper fast Audio and Video encoder\nusage: ffmpeg\n")
                                     << PresenceAnswer(QStringLiteral(
                                            "Hyper fast Audio and Video encoder\nusage: ffmpeg\n"));
    // A program that ran and said nothing has answered; only undecodable output takes the answer
    // away.
    QTest::newRow("nothing") << QByteArray() << PresenceAnswer(QString());
    QTest::newRow("two-byte letter") << QByteArray("caf\xc3\xa9")
                                     << PresenceAnswer(QStringLiteral("caf\u00e9"));
    // U+1F3AC lies beyond 16 bits, so QString stores it as two code units. The decoder must not
    // mistake that pair for the encoded surrogate refused below.
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x8e\xac")
                           << PresenceAnswer(QString::fromUtf8("\xf0\x9f\x8e\xac"));
    // One bad byte spoils the whole answer, even after good text; it is not replaced by a
    // placeholder character.
    QTest::newRow("lone 0xff") << QByteArray("Hyper fast \xff") << PresenceAnswer();
    // In UTF-8, 0xe9 opens a three-byte sequence, but a space follows instead of a continuation
    // byte.
    QTest::newRow("Latin-1 letter") << QByteArray("caf\xe9 Hyper fast") << PresenceAnswer();
    // 0xc3 needs one more byte. A decoder that keeps state and waits for more input would not
    // report this by itself, so the end of the output has to be checked as well.
    QTest::newRow("cut-off sequence at the end") << QByteArray("Hyper fast \xc3") << PresenceAnswer();
    // Decoded naively, 0xc0 0xaf gives 0x2f, a slash. UTF-8 allows only the shortest form, so the
    // pair is invalid.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << PresenceAnswer();
    // These three bytes would give U+D800, a surrogate, which UTF-8 may not encode.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << PresenceAnswer();
}

void TestTools::readPresenceAnswer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PresenceAnswer, expected);
    QCOMPARE(::readPresenceAnswer(bytes), expected);
}

void TestTools::presenceTest_data()
{
    // `answered` says whether any text came back; `ffmpeg` and `ffprobe` say which banner was
    // recognised in it. Without an answer both must be false.
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("ffmpeg");
    QTest::addColumn<bool>("ffprobe");

    // The build supplies the paths of the real programs as string literals. Each must be
    // recognised as itself and not as the other.
    QTest::newRow("FFmpeg") << QStringLiteral(FFMPEG_EXECUTABLE) << true << true << false;
    QTest::newRow("FFprobe") << QStringLiteral(FFPROBE_EXECUTABLE) << true << false << true;
    QTest::newRow("banner on standard output only")
        << path(QStringLiteral("banner-on-stdout")) << true << false << false;
    QTest::newRow("banner and exit status 1")
        << path(QStringLiteral("banner-exit-1")) << true << true << false;
    QTest::newRow("says nothing") << path(QStringLiteral("silent")) << true << false << false;
    QTest::newRow("output not UTF-8") << path(QStringLiteral("not-utf8")) << false << false << false;
    QTest::newRow("file not executable") << path(QStringLiteral("not-executable")) << false << false << false;
    QTest::newRow("no such file") << path(QStringLiteral("missing")) << false << false << false;
    QTest::newRow("a folder") << path(QStringLiteral("a-folder")) << false << false << false;
    QTest::newRow("empty path") << QString() << false << false << false;
}

void TestTools::presenceTest()
{
    QFETCH(QString, program);
    QFETCH(bool, answered);
    QFETCH(bool, ffmpeg);
    QFETCH(bool, ffprobe);

    // The answer is kept whole because the second run below must give exactly the same text, not
    // just the same verdict.
    const PresenceAnswer answer = runPresenceTest(program);
    QCOMPARE(answer.has_value(), answered);
    QCOMPARE(isFFmpegAnswer(answer), ffmpeg);
    QCOMPARE(isFFprobeAnswer(answer), ffprobe);

    // On macOS the quarantine attribute goes first; without xattr (as here)
    // the test goes on and gives the same answer.
    Platform::setSystemNameForTesting(QStringLiteral("Darwin"));
    QCOMPARE(runPresenceTest(program), answer);
}

void TestTools::presenceTestKillsAtLimit()
{
    // The limit of 1500 ms leaves the script time to write its pid file and banner before it is
    // killed; sleep would hold on for 600 seconds.
    const QString program = path(QStringLiteral("never-ends"));
    // It has written its banner, but a program that doesn't end counts as missing.
    QCOMPARE(runPresenceTest(program, 1500), PresenceAnswer());
    // echo ends the number with a line feed, which is trimmed off. An empty result means that the
    // script never started, and the check below would then prove nothing.
    const QByteArray pid = readFile(program + QStringLiteral(".pid")).trimmed();
    QVERIFY(!pid.isEmpty());
    // Killed and reaped: no such process any more.
    QCOMPARE(::kill(static_cast<pid_t>(pid.toInt()), 0), -1);
}

void TestTools::installRoute_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<InstallRoute>("route");

    // The rows in other letter cases pin down that the system name is compared without regard to
    // case.
    QTest::newRow("Darwin") << QStringLiteral("Darwin") << InstallRoute::MacZips;
    QTest::newRow("darwin in lower case") << QStringLiteral("darwin") << InstallRoute::MacZips;
    QTest::newRow("Windows") << QStringLiteral("Windows") << InstallRoute::WindowsArchive;
    QTest::newRow("WINDOWS") << QStringLiteral("WINDOWS") << InstallRoute::WindowsArchive;
    QTest::newRow("Linux") << QStringLiteral("Linux") << InstallRoute::PackageManager;
    // A system that is neither macOS nor Windows gets the package manager, so an unknown name
    // needs no entry of its own.
    QTest::newRow("FreeBSD") << QStringLiteral("FreeBSD") << InstallRoute::PackageManager;
}

void TestTools::installRoute()
{
    QFETCH(QString, system);
    QFETCH(InstallRoute, route);
    QCOMPARE(installRouteFor(system), route);
}

void TestTools::endpoints()
{
    QCOMPARE(endpointAddress(QStringLiteral("evermeet.cx"), ToolEndpoint::MacFFprobe),
        QStringLiteral("https://evermeet.cx/ffmpeg/getrelease/ffprobe/zip"));
    QCOMPARE(endpointAddress(QStringLiteral("evermeet.cx"), ToolEndpoint::MacFFmpeg),
        QStringLiteral("https://evermeet.cx/ffmpeg/getrelease/ffmpeg/zip"));
    QCOMPARE(endpointAddress(QStringLiteral("www.gyan.dev"), ToolEndpoint::WindowsBuild),
        QStringLiteral("https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-full.7z"));
    // The checksum's address is the archive's with .sha256 added, so the two can't drift apart
    // when the archive's address changes.
    QCOMPARE(checksumAddress(QStringLiteral("https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-full.7z")),
        QStringLiteral("https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-full.7z.sha256"));
    // A host may carry a port, which lets the same rules lead to a server on this machine.
    QCOMPARE(endpointAddress(QStringLiteral("127.0.0.1:8443"), ToolEndpoint::MacFFmpeg),
        QStringLiteral("https://127.0.0.1:8443/ffmpeg/getrelease/ffmpeg/zip"));

    // The macOS install: FFprobe first, each into its own field.
    const QList<MacTool> tools = macTools();
    // The size is checked first because at() with an index out of range would abort the test run
    // instead of failing it.
    QCOMPARE(tools.size(), 2);
    QCOMPARE(tools.at(0).zipName, QStringLiteral("ffprobe.zip"));
    QCOMPARE(tools.at(0).member, QStringLiteral("ffprobe"));
    QCOMPARE(tools.at(0).field, std::string_view("FFprobe"));
    QCOMPARE(tools.at(1).zipName, QStringLiteral("ffmpeg.zip"));
    QCOMPARE(tools.at(1).member, QStringLiteral("ffmpeg"));
    QCOMPARE(tools.at(1).field, std::string_view("FFmpeg"));

    // The build's own hosts, unless the build was configured otherwise.
    const ToolSources sources;
    QCOMPARE(sources.macHost, builtInMacHost());
    QCOMPARE(sources.windowsHost, builtInWindowsHost());
    // Needed next to the comparisons above, which would also pass if both sides were empty.
    QVERIFY(!sources.macHost.isEmpty());
    // Both limits are in milliseconds: a minute for a stalled download, ten seconds for a program
    // under the presence test.
    QCOMPARE(sources.download.stallLimitMs, 60000);
    QCOMPARE(sources.presenceLimitMs, 10000);
    // An empty list means the system's own authorities, as the download() row that clears the list
    // shows. A test authority must not slip into the default.
    QVERIFY(sources.download.trustedAuthorities.isEmpty());
}

void TestTools::progressPrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prefix");

    // The end of the path decides, so Windows separators need no special care here.
    QTest::newRow("full.7z") << QStringLiteral("C:\\Temp\\full.7z")
                             << QStringLiteral("downloading FFmpeg / FFprobe: ");
    QTest::newRow("ffmpeg.zip") << QStringLiteral("/tmp/ffmpeg.zip")
                                << QStringLiteral("downloading FFmpeg: ");
    QTest::newRow("ffprobe.zip") << QStringLiteral("/tmp/ffprobe.zip")
                                 << QStringLiteral("downloading FFprobe: ");
    // A name that matches none of the three gets no prefix, and progressText() then shows the bare
    // amount.
    QTest::newRow("anything else") << QStringLiteral("/tmp/ffmpeg.tar") << QString();
}

void TestTools::progressPrefix()
{
    // The fetched `path` hides the member function path() within this test.
    QFETCH(QString, path);
    QFETCH(QString, prefix);
    QCOMPARE(::progressPrefix(path), prefix);
}

void TestTools::progressText_data()
{
    // `index` is the number of the chunk at hand, counted from 0, and `received` the bytes that
    // came before it. The text thus tells what was complete before this chunk: the first shows 0%
    // and the last of ten shows 90%.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<QString>("text");

    const QString ffmpeg = QStringLiteral("downloading FFmpeg: ");
    const QString both = QStringLiteral("downloading FFmpeg / FFprobe: ");
    const qint64 ten = 10 * 8192;
    QTest::newRow("first chunk") << ffmpeg << qint64(0) << ten << qint64(0)
                                 << QStringLiteral("downloading FFmpeg: 0%");
    QTest::newRow("second of ten") << ffmpeg << qint64(1) << ten << qint64(8192)
                                   << QStringLiteral("downloading FFmpeg: 10%");
    QTest::newRow("last of ten") << both << qint64(9) << ten << qint64(9 * 8192)
                                 << QStringLiteral("downloading FFmpeg / FFprobe: 90%");
    // Chunk 10 of a body of 81921 bytes: 81920 * 100 / 81921 is just under 100 and is cut to 99,
    // not rounded up.
    QTest::newRow("last of eleven, the last short")
        << ffmpeg << qint64(10) << ten + 1 << ten << QStringLiteral("downloading FFmpeg: 99%");
    QTest::newRow("a body smaller than a chunk")
        << ffmpeg << qint64(0) << qint64(100) << qint64(0) << QStringLiteral("downloading FFmpeg: 0%");
    // Chunk 20 of an announced ten would come to 200%; the text stops at 100%.
    QTest::newRow("more chunks than announced")
        << ffmpeg << qint64(20) << ten << qint64(20 * 8192) << QStringLiteral("downloading FFmpeg: 100%");
    QTest::newRow("no prefix") << QString() << qint64(5) << ten << qint64(5 * 8192) << QStringLiteral("50%");
    // Size 0 stands for an unknown length. No percentage can be worked out, and dividing by it has
    // to be avoided, so the text counts megabytes instead.
    QTest::newRow("no content-length, start")
        << ffmpeg << qint64(0) << qint64(0) << qint64(0) << QStringLiteral("downloading FFmpeg: 0.0 MB");
    // A megabyte is 1000000 bytes here, shown with one decimal: 12500000 bytes give 12.5 MB.
    QTest::newRow("no content-length, 12.5 MB") << ffmpeg << qint64(1526) << qint64(0) << qint64(12500000)
                                                << QStringLiteral("downloading FFmpeg: 12.5 MB");
}

void TestTools::progressText()
{
    QFETCH(QString, prefix);
    QFETCH(qint64, index);
    QFETCH(qint64, size);
    QFETCH(qint64, received);
    QFETCH(QString, text);
    QCOMPARE(::progressText(prefix, index, size, received), text);
}

void TestTools::texts()
{
    QCOMPARE(installQuestion(),
        QStringLiteral(
            "FFmpeg and/or FFprobe could not be found\nShall I download and install it?\n"
            "(Nothing will work without it!)\nIt might take a while,\nbut I'll warn you when it's done.)"));
    QCOMPARE(downloadFailedMessage(), QStringLiteral("Something went wrong downloading..."));
    // The server's body is passed on as it came, on the line after the status code.
    QCOMPARE(httpFailureMessage(404, "<html>gone</html>"),
        QStringLiteral("Download failed: status code 404\n<html>gone</html>"));
    QCOMPARE(installedMessage(), QStringLiteral("Ok, FFmpeg / FFprobe are installed!"));
    // Only two telling pieces of this longer text are checked, so the rest may be reworded freely.
    QVERIFY(packageManagerMessage().contains(QLatin1String("sudo apt install ffmpeg")));
    QVERIFY(packageManagerMessage().contains(QLatin1String("Pick FFmpeg")));
}

void TestTools::pickRules_data()
{
    // `folder` is where the picked file lies, `filter` the file dialog's filter, and `candidates`
    // the places to look for FFprobe next to the picked FFmpeg, in the order they are tried.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("candidates");

    QTest::newRow("Linux") << QStringLiteral("Linux") << QStringLiteral("/opt/ff/ffmpeg")
                           << QStringLiteral("/opt/ff") << QStringLiteral("FFmpeg (ffmpeg)")
                           << QStringList{
                                  QStringLiteral("/opt/ff/FFprobe"), QStringLiteral("/opt/ff/ffprobe")};
    QTest::newRow("macOS") << QStringLiteral("Darwin") << QStringLiteral("/Applications/ffmpeg")
                           << QStringLiteral("/Applications") << QStringLiteral("FFmpeg (ffmpeg)")
                           << QStringList{QStringLiteral("/Applications/FFprobe"),
                                  QStringLiteral("/Applications/ffprobe")};
    // The added separator is a backslash even when the picked path uses slashes, hence the mixed
    // C:/ff/bin\ffprobe.exe. Windows accepts both.
    QTest::newRow("Windows") << QStringLiteral("Windows") << QStringLiteral("C:/ff/bin/ffmpeg.exe")
                             << QStringLiteral("C:/ff/bin") << QStringLiteral("FFmpeg (FFmpeg.*)")
                             << QStringList{QStringLiteral("C:/ff/bin\\FFprobe"),
                                    QStringLiteral("C:/ff/bin\\ffprobe.exe")};
    // The folder ends at the last separator of either kind, so a path with backslashes must be
    // split as well.
    QTest::newRow("Windows, backslashes")
        << QStringLiteral("Windows") << QStringLiteral("C:\\ff\\ffmpeg.exe") << QStringLiteral("C:\\ff")
        << QStringLiteral("FFmpeg (FFmpeg.*)")
        << QStringList{QStringLiteral("C:\\ff\\FFprobe"), QStringLiteral("C:\\ff\\ffprobe.exe")};
    // Cutting /ffmpeg at its last slash leaves an empty folder. The candidates still begin with a
    // slash, because folder, separator and name are simply joined.
    QTest::newRow("root folder") << QStringLiteral("Linux") << QStringLiteral("/ffmpeg") << QString()
                                 << QStringLiteral("FFmpeg (ffmpeg)")
                                 << QStringList{QStringLiteral("/FFprobe"), QStringLiteral("/ffprobe")};
}

void TestTools::pickRules()
{
    QFETCH(QString, system);
    QFETCH(QString, picked);
    QFETCH(QString, folder);
    QFETCH(QString, filter);
    QFETCH(QStringList, candidates);

    QCOMPARE(folderPart(picked), folder);
    QCOMPARE(pickFilter(system), filter);
    QCOMPARE(ffprobeCandidates(picked, system), candidates);
}

void TestTools::download_data()
{
    // A path on the server, unless it starts with http: or plain-port:, which download() takes off
    // to build a special address.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("rogue");
    QTest::addColumn<bool>("systemAuthorities");
    QTest::addColumn<DownloadResult::Outcome>("outcome");
    // The last HTTP status received, or 0 when no HTTP answer came, as when the TLS handshake
    // fails.
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("announced"); // the size the body began with; -1: no body began

    using O = DownloadResult::Outcome;
    const qint64 size = 300 * 1024 + 77;
    QTest::newRow("200 with content-length") << "/body.bin" << false << false << O::Done << 200 << size;
    // Without a length the body begins with size 0, which is not the same as -1, where no body
    // began.
    QTest::newRow("200 without content-length")
        << "/nolength/body.bin" << false << false << O::Done << 200 << qint64(0);
    // An error page is not a body in this sense: the observer hears nothing of it, and it comes
    // back in the result.
    QTest::newRow("404 with a body") << "/missing.bin" << false << false << O::HttpError << 404 << qint64(-1);
    QTest::newRow("redirect to HTTPS") << "/redirect/body.bin" << false << false << O::Done << 200 << size;
    // The redirect itself was answered, so its status 302 stays in the result although the target
    // is refused.
    QTest::newRow("redirect to plain HTTP")
        << "/redirect-http/body.bin" << false << false << O::Failed << 302 << qint64(-1);
    QTest::newRow("certificate from an untrusted CA")
        << "/body.bin" << true << false << O::Failed << 0 << qint64(-1);
    QTest::newRow("test CA not among the system's")
        << "/body.bin" << false << true << O::Failed << 0 << qint64(-1);
    // The status and the start of the body arrive properly; the failure comes later, from the
    // silence.
    QTest::newRow("stall in the body") << "/stall/body.bin" << false << false << O::Failed << 200 << size;
    // Cut short: the break may come before the body begins or within it.
    QTest::newRow("body cut short") << "/truncate/body.bin" << false << false << O::Failed << 200
                                    << qint64(-2);
    QTest::newRow("no answer at all (TLS to a plain port)")
        << "plain-port:/body.bin" << false << false << O::Failed << 0 << qint64(-1);
    QTest::newRow("plain HTTP address") << "http:/body.bin" << false << false << O::Failed << 0 << qint64(-1);
}

void TestTools::download()
{
    QFETCH(QString, address);
    QFETCH(bool, rogue);
    QFETCH(bool, systemAuthorities);
    QFETCH(DownloadResult::Outcome, outcome);
    QFETCH(int, status);
    QFETCH(qint64, announced);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("ffmpeg.zip"));
    // A file from an earlier install lies at the target. Success must replace it, and any failure
    // must leave it whole.
    QVERIFY(writeFile(target, "the old file"));

    QUrl url;
    TestHttpsServer &server = rogue ? m_rogue : m_server;
    // mid(5) and mid(11) cut off the marks http: and plain-port:, leaving the path. For
    // plain-port: only the scheme is changed to https, so the client speaks TLS to a port that
    // expects plain HTTP.
    if (address.startsWith(QLatin1String("http:")))
        url = QUrl(server.plainAddress(address.mid(5)));
    else if (address.startsWith(QLatin1String("plain-port:")))
        url = QUrl(QUrl(server.plainAddress(address.mid(11)))
                       .toString()
                       .replace(QLatin1String("http:"), QLatin1String("https:")));
    else
        url = QUrl(server.address(address));
    // Empties the server's list, so that the requests taken after the download belong to this row
    // alone.
    server.takeRequests();

    DownloadOptions options = TestHttpsServer::options(3000);
    // The options come with the test authority trusted. Clearing the list leaves only the system's
    // authorities, and the same server must then be refused.
    if (systemAuthorities)
        options.trustedAuthorities.clear();
    // Stays -1 when the observer is never told that a body began.
    qint64 started = -1;
    qint64 nextIndex = 0;
    bool inOrder = true;
    DownloadObserver observer;
    observer.started = [&started](qint64 size) { started = size; };
    observer.chunk = [&](qint64 index, qint64, qint64 received) {
        // Chunks must come numbered 0, 1, 2 and so on, each reported with the bytes before it:
        // with chunks of 8192 bytes, chunk 2 comes with 16384. Once false, inOrder stays false, so
        // a single slip is not forgotten.
        inOrder = inOrder && index == nextIndex && received == index * kChunkSize;
        ++nextIndex;
    };
    const DownloadResult result = downloadToFile(url, target, options, observer);

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.status, status);
    // -2 marks the row where the break may come before or after the body begins, so either value
    // is right.
    if (announced != -2)
        QCOMPARE(started, announced);
    QVERIFY(inOrder);
    // Whatever happened, the folder holds the one file: no temporary file is left.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("ffmpeg.zip")});
    if (outcome == DownloadResult::Outcome::Done) {
        const QByteArray expected = readFile(m_served.filePath(QStringLiteral("body.bin")));
        QCOMPARE(readFile(target), expected);
        QCOMPARE(result.bytes, qint64(expected.size()));
        // The division rounds up, to count the last chunk that is not full: (307277 + 8191) / 8192
        // is 38. nextIndex has by now counted every chunk reported.
        QCOMPARE(nextIndex, (expected.size() + kChunkSize - 1) / kChunkSize);
    } else {
        QCOMPARE(readFile(target), QByteArray("the old file"));
        // A failure has to explain itself in `reason`. An HTTP error may leave that empty, since
        // its status and body already tell what happened.
        QVERIFY(!result.reason.isEmpty() || outcome == DownloadResult::Outcome::HttpError);
    }
    if (outcome == DownloadResult::Outcome::HttpError)
        QVERIFY2(result.body.contains("No such build: /missing.bin"), result.body.constData());

    // A redirect to plain HTTP is never followed: nothing reaches the plain port.
    const QStringList requests = server.takeRequests();
    for (const QString &request : requests)
        QVERIFY2(!request.startsWith(QLatin1String("GET http ")), qPrintable(request));
    // Both steps must show up in order and over HTTPS. The parentheses around the list keep the
    // QCOMPARE macro from splitting at its commas.
    if (address == QLatin1String("/redirect/body.bin"))
        QCOMPARE(requests,
            (QStringList{
                QStringLiteral("GET https /redirect/body.bin"), QStringLiteral("GET https /body.bin")}));
}

void TestTools::downloadChunks_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<QStringList>("texts");

    // 0% to 90%: each text is made before its own chunk counts, so 100% never appears.
    QStringList tenths;
    for (int percent = 0; percent < 100; percent += 10)
        tenths.append(QStringLiteral("downloading FFmpeg: ") + QString::number(percent) + QLatin1Char('%'));
    QTest::newRow("ten chunks with content-length") << QStringLiteral("/ten-chunks.bin") << tenths;
    QStringList amounts;
    // Rounded to one decimal, chunks 0 to 6 give 0.0 MB (6 * 8192 is 49152) and chunks 7 to 9 give
    // 0.1 MB. Equal texts are not merged: the list holds one for each chunk.
    for (int chunk = 0; chunk < 10; ++chunk)
        amounts.append(QStringLiteral("downloading FFmpeg: ") + QString::number(chunk * 8192 / 1e6, 'f', 1)
            + QStringLiteral(" MB"));
    QTest::newRow("ten chunks without") << QStringLiteral("/nolength/ten-chunks.bin") << amounts;
}

void TestTools::downloadChunks()
{
    QFETCH(QString, served);
    QFETCH(QStringList, texts);

    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("ffmpeg.zip"));
    QStringList shown;
    // `started` is left unset, so the download also has to cope with an observer that wants only
    // the chunks.
    DownloadObserver observer;
    // Joins progressPrefix() and progressText() on the values the download really passes, which
    // the tables above feed by hand.
    observer.chunk = [&](qint64 index, qint64 size, qint64 received) {
        shown.append(::progressText(::progressPrefix(target), index, size, received));
    };
    // How often data is synced to disk must change neither the texts nor the file. The second
    // round also replaces the file of the first.
    for (const SyncPolicy sync : {SyncPolicy::AtEnd, SyncPolicy::EveryChunk}) {
        shown.clear();
        DownloadOptions options = TestHttpsServer::options();
        options.sync = sync;
        QVERIFY(downloadToFile(QUrl(m_server.address(served)), target, options, observer).ok());
        QCOMPARE(shown, texts);
        QCOMPARE(readFile(target), readFile(m_served.filePath(QStringLiteral("ten-chunks.bin"))));
    }
}

void TestTools::fetchToMemory_data()
{
    // `limit` is the most bytes that may be held in memory, and `body` what has to be in the
    // result, which is empty after a failure.
    QTest::addColumn<QString>("served");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<DownloadResult::Outcome>("outcome");
    QTest::addColumn<QByteArray>("body");

    using O = DownloadResult::Outcome;
    QTest::newRow("a checksum") << "/small.sha256" << qint64(4096) << O::Done
                                << QByteArray("0123abcd  small\n");
    QTest::newRow("without content-length")
        << "/nolength/small.sha256" << qint64(4096) << O::Done << QByteArray("0123abcd  small\n");
    // The announced 307277 bytes already exceed the limit of 4096.
    QTest::newRow("announced larger than the limit")
        << "/body.bin" << qint64(4096) << O::Failed << QByteArray();
    // With no length announced, the limit has to be enforced while the body arrives. The part
    // already read is not handed out.
    QTest::newRow("larger than the limit, unannounced")
        << "/nolength/body.bin" << qint64(4096) << O::Failed << QByteArray();
    QTest::newRow("404") << "/missing.sha256" << qint64(4096) << O::HttpError
                         << QByteArray("<html><body>No such build: /missing.sha256</body></html>");
    // The first 20 bytes of the page. An error page that is too long is cut and still shown, while
    // a good answer that is too long fails, since half a checksum is worthless.
    QTest::newRow("404 body beyond the limit is cut")
        << "/missing.sha256" << qint64(20) << O::HttpError << QByteArray("<html><body>No such ");
}

void TestTools::fetchToMemory()
{
    QFETCH(QString, served);
    QFETCH(qint64, limit);
    QFETCH(DownloadResult::Outcome, outcome);
    // This local hides the body() helper of the same name within the test.
    QFETCH(QByteArray, body);

    DownloadOptions options = TestHttpsServer::options();
    options.memoryLimit = limit;
    const DownloadResult result = ::fetchToMemory(QUrl(m_server.address(served)), options);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.body, body);
}

void TestTools::isSafeMemberPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    // Archive names may use either separator, so slash and backslash count alike on every system.
    QTest::newRow("plain") << QStringLiteral("ffmpeg.exe") << true;
    QTest::newRow("in folders") << QStringLiteral("ffmpeg-7.0-full_build/bin/ffmpeg.exe") << true;
    QTest::newRow("backslash folders") << QStringLiteral("build\\bin\\ffmpeg.exe") << true;
    // Two dots are refused only as a whole part of the path, not inside a name.
    QTest::newRow("dots in a name") << QStringLiteral("ffmpeg..exe") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("absolute") << QStringLiteral("/usr/bin/ffmpeg.exe") << false;
    QTest::newRow("absolute, backslash") << QStringLiteral("\\Windows\\ffmpeg.exe") << false;
    // On Windows, C:ffmpeg.exe means a file in the current folder of drive C, so it leaves the
    // target even without a separator.
    QTest::newRow("drive letter") << QStringLiteral("C:ffmpeg.exe") << false;
    QTest::newRow("drive path") << QStringLiteral("C:\\ffmpeg.exe") << false;
    QTest::newRow("parent") << QStringLiteral("../ffmpeg.exe") << false;
    // Stepping into bin and then up twice ends above the start, so looking at the beginning of the
    // name is not enough.
    QTest::newRow("parent inside") << QStringLiteral("bin/../../ffmpeg.exe") << false;
    QTest::newRow("parent with backslash") << QStringLiteral("bin\\..\\..\\ffmpeg.exe") << false;
}

void TestTools::isSafeMemberPath()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(::isSafeMemberPath(name), safe);
}

void TestTools::zipPermissions_data()
{
    QTest::addColumn<quint32>("stored");
    QTest::addColumn<int>("mode"); // the file's mode bits after extraction; -1: refused

    // The mode a plain new file gets under the present umask: with 022 it is 0666 & ~022, or 0644.
    // It is worked out here because the umask differs between machines.
    const int fresh = 0666 & ~static_cast<int>(currentUmask());
    // 0100000 is the file type for a regular file; the lower digits are the permissions.
    QTest::newRow("0755 program") << quint32(0100755) << 0755;
    // The set-user bit must not come out of an archive; only the nine permission bits are kept.
    QTest::newRow("04755 set-user program") << quint32(0104755) << 0755;
    QTest::newRow("07777 every special bit") << quint32(0107777) << 0777;
    QTest::newRow("0600 private") << quint32(0100600) << 0600;
    // Archives made without Unix modes store zero here. Applied literally, that would give a file
    // nobody can open, so it gets the mode of any new file.
    QTest::newRow("zero upper attributes") << quint32(0) << fresh;
    // With the type bits at zero, the entry counts as a regular file and its permissions still
    // apply.
    QTest::newRow("permissions without a type") << quint32(0755) << 0755;
    // Type 0120000 is a symbolic link and 040000, in the next row, a folder. Neither is a program,
    // so both are refused whatever their permissions.
    QTest::newRow("symbolic link") << quint32(0120777) << -1;
    QTest::newRow("folder") << quint32(040755) << -1;
}

void TestTools::zipPermissions()
{
    QFETCH(quint32, stored);
    QFETCH(int, mode);

    QTemporaryDir folder;
    const QString zipPath = folder.filePath(QStringLiteral("ffprobe.zip"));
    // A folder apart from the zip, so that tree(target) lists nothing but what the extraction
    // made.
    const QString target = folder.filePath(QStringLiteral("Applications"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeTestZip(zipPath, {{QStringLiteral("ffprobe"), "program bytes", stored}}));

    ZipFileWithPermissions zip(zipPath);
    QVERIFY2(zip.isOpen(), qPrintable(zip.error()));
    // The stored value comes back whole, type and special bits included, even for entries that
    // extract() will refuse. A stored zero is a value here, not a missing one.
    QCOMPARE(zip.unixMode(QStringLiteral("ffprobe")), std::optional<quint32>(stored));
    const ExtractResult result = zip.extract(QStringLiteral("ffprobe"), target);
    const QString extracted = target + QStringLiteral("/ffprobe");
    // A refused member is an error for a zip, where one named member is asked for. Nothing may be
    // left in the target, not even an empty file.
    if (mode < 0) {
        QVERIFY(!result.ok());
        QCOMPARE(result.refused, QStringList{QStringLiteral("ffprobe")});
        QCOMPARE(tree(target), QStringList());
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.written, QStringList{extracted});
    QCOMPARE(readFile(extracted), QByteArray("program bytes"));
    // stat() also returns the file type, which has to be masked off before comparing with the
    // plain mode.
    QCOMPARE(static_cast<int>(modeOf(extracted) & 07777), mode);
    QCOMPARE(tree(target), QStringList{QStringLiteral("ffprobe")});
}

void TestTools::zipRefuses_data()
{
    QTest::addColumn<QString>("member");
    // Tells a name that is refused from other failures. Both fail, but only the first may appear
    // in `refused`.
    QTest::addColumn<bool>("refused");

    QTest::newRow("a parent name") << QStringLiteral("../ffprobe") << true;
    QTest::newRow("a name in a folder") << QStringLiteral("bin/ffprobe") << true;
    QTest::newRow("a backslash name") << QStringLiteral("bin\\ffprobe") << true;
    // The archive holds no member of this name, yet it has to count as refused rather than
    // missing, so the name itself must be judged.
    QTest::newRow("two dots") << QStringLiteral("..") << true;
    QTest::newRow("no such member") << QStringLiteral("ffmpeg") << false;
    QTest::newRow("the folder can't hold files") << QStringLiteral("ffprobe") << false;
}

void TestTools::zipRefuses()
{
    QFETCH(QString, member);
    QFETCH(bool, refused);

    QTemporaryDir folder;
    const QString zipPath = folder.filePath(QStringLiteral("ffprobe.zip"));
    // The archive really holds the members with awkward names, so they fail because of the name
    // and not because they can't be found.
    QVERIFY(writeTestZip(zipPath,
        {{QStringLiteral("../ffprobe"), "escaped", 0100755},
            {QStringLiteral("bin/ffprobe"), "in a folder", 0100755},
            {QStringLiteral("bin\\ffprobe"), "backslash", 0100755},
            {QStringLiteral("ffprobe"), "fine", 0100755}}));
    // Two levels deep, so that ../ffprobe would land in Applications, still inside the folder that
    // the tree comparison covers.
    QString target = folder.filePath(QStringLiteral("Applications/inner"));
    QVERIFY(QDir().mkpath(target));
    if (QTest::currentDataTag() == QLatin1String("the folder can't hold files")) {
        // Even for root: a regular file can't hold files.
        QVERIFY(writeFile(folder.filePath(QStringLiteral("Applications/file")), "x"));
        target = folder.filePath(QStringLiteral("Applications/file/folder"));
    }
    // Taken once the archive and the target are in place, so any difference afterwards comes from
    // extract().
    const QStringList before = tree(folder.path());

    ZipFileWithPermissions zip(zipPath);
    const ExtractResult result = zip.extract(member, target);
    QVERIFY(!result.ok());
    QCOMPARE(result.refused, refused ? QStringList{member} : QStringList());
    QCOMPARE(result.written, QStringList());
    QCOMPARE(tree(folder.path()), before);
}

void TestTools::sevenZip()
{
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("full.7z"));
    // One level down on purpose: a file that climbs out of the target by one step lands in data,
    // where the tree comparison sees it.
    const QString target = folder.filePath(QStringLiteral("data/FFmpeg"));
    QVERIFY(QDir().mkpath(target));
    const QString build = QStringLiteral("ffmpeg-7.0-full_build/");
    // Covers each kind of entry: programs in folders, other files to pass over, an extension in
    // upper case, names that leave the target, a link and a device. The fourth value, where given,
    // is the link's target.
    QVERIFY(writeTest7z(archive,
        {
            {build + QStringLiteral("bin/ffmpeg.exe"), "ffmpeg program", 0100755},
            {build + QStringLiteral("bin/ffprobe.exe"), "ffprobe program", 0100755},
            {build + QStringLiteral("bin/ffplay.exe"), "ffplay program", 0100755},
            {build + QStringLiteral("README.txt"), "read me"},
            {build + QStringLiteral("doc/ffmpeg.html"), "<html/>"},
            {QStringLiteral("extra/UPPER.EXE"), "upper case", 0100644},
            {QStringLiteral("extra/read-only.exe"), "read only", 0100555},
            {QStringLiteral("../escaped.exe"), "escaped"},
            {build + QStringLiteral("../../escaped-too.exe"), "escaped"},
            {QStringLiteral("/absolute.exe"), "absolute"},
            {QStringLiteral("link.exe"), {}, 0120777, QStringLiteral("/etc/passwd")},
            {QStringLiteral("bin/device.exe"), {}, 0020644},
        }));
    const QStringList before = tree(folder.path());

    const ExtractResult result = extractWindowsPrograms(archive, target);
    // Unlike the single zip member, refused entries here don't make the whole extraction fail; the
    // programs beside them are still wanted.
    QVERIFY2(result.ok(), qPrintable(result.error));
    const auto in
        = [&target](const char *name) -> QString { return target + QLatin1Char('/') + QLatin1String(name); };
    // The programs come in archive order with their folders dropped: only the last part of the
    // name is used below the target. README.txt and the HTML page appear in neither list.
    QCOMPARE(result.written,
        (QStringList{
            in("ffmpeg.exe"), in("ffprobe.exe"), in("ffplay.exe"), in("UPPER.EXE"), in("read-only.exe")}));
    // Refused entries are reported under their full names from the archive, so a message can say
    // exactly which they were.
    QCOMPARE(result.refused,
        (QStringList{QStringLiteral("../escaped.exe"), build + QStringLiteral("../../escaped-too.exe"),
            QStringLiteral("/absolute.exe"), QStringLiteral("link.exe"), QStringLiteral("bin/device.exe")}));
    QCOMPARE(readFile(in("ffprobe.exe")), QByteArray("ffprobe program"));
    QCOMPARE(static_cast<int>(modeOf(in("ffmpeg.exe")) & 07777), 0755);
    // The owner may always write: a later install replaces the file.
    QCOMPARE(static_cast<int>(modeOf(in("read-only.exe")) & 07777), 0755);

    // Only the four programs are new, all in the target folder.
    QStringList expected = before;
    for (const char *name : {"ffmpeg.exe", "ffprobe.exe", "ffplay.exe", "UPPER.EXE", "read-only.exe"})
        expected.append(QStringLiteral("data/FFmpeg/") + QLatin1String(name));
    // tree() returns a sorted list, so the appended names have to be sorted in as well.
    expected.sort();
    QCOMPARE(tree(folder.path()), expected);
}

void TestTools::sevenZipBroken_data()
{
    QTest::addColumn<int>("keep"); // bytes of a good archive kept; -1: not an archive at all
    QTest::newRow("not a 7z archive") << -1;
    // A 7z archive keeps its index at the end and a pointer to it at the start, so the kept 200
    // bytes look right at first and then lead nowhere.
    QTest::newRow("cut short") << 200;
}

void TestTools::sevenZipBroken()
{
    QFETCH(int, keep);
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("full.7z"));
    if (keep < 0) {
        // The bytes begin like a zip file, so this also stands for an archive of the wrong kind.
        QVERIFY(writeFile(archive, "PK\x03\x04 this is no 7z archive"));
    } else {
        QVERIFY(writeTest7z(archive, {{QStringLiteral("bin/ffmpeg.exe"), body(4096), 0100755}}));
        QVERIFY(QFile::resize(archive, keep));
    }
    const QString target = folder.filePath(QStringLiteral("FFmpeg"));
    QVERIFY(QDir().mkpath(target));
    const ExtractResult result = extractWindowsPrograms(archive, target);
    QVERIFY(!result.ok());
    // A failed extraction must not leave a half-written program that might later be taken for an
    // installed one.
    QCOMPARE(tree(target), QStringList());
}

void TestTools::sha256()
{
    // Large enough that the file can't be hashed correctly from its first few kilobytes alone.
    const QByteArray bytes = body(100000);
    const QString file = path(QStringLiteral("hashed.bin"));
    QVERIFY(writeFile(file, bytes));
    // The digest is expected as lower-case hexadecimal text, the same form that
    // parsePublishedSha256() returns, so the two can be compared byte by byte.
    QCOMPARE(sha256OfFile(file),
        std::optional<QByteArray>(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // A file that can't be read gives no digest. The digest of empty input would look like a real
    // result.
    QCOMPARE(sha256OfFile(path(QStringLiteral("missing.bin"))), std::optional<QByteArray>());
}

void TestTools::parsePublishedSha256_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<QByteArray>>("digest");

    // 64 hexadecimal digits, the length of a SHA-256 digest. The rows that must fail are made from
    // it by changing only the end.
    const QByteArray digest("0f343b0931126a20f133d67c2b018a3b1e1c8a5b9c6d7e8f9a0b1c2d3e4f5a6b");
    QTest::newRow("digest alone") << digest << std::optional<QByteArray>(digest);
    QTest::newRow("digest and line end") << digest + "\r\n" << std::optional<QByteArray>(digest);
    // The usual layout of checksum files: digest, two spaces, file name. Only the first word
    // counts.
    QTest::newRow("digest and name") << digest + "  ffmpeg-release-full.7z\n"
                                     << std::optional<QByteArray>(digest);
    // The result is put into lower case, so that a publisher's capitals don't make a good file
    // look damaged.
    QTest::newRow("upper case") << digest.toUpper() << std::optional<QByteArray>(digest);
    QTest::newRow("leading blanks") << "  " + digest << std::optional<QByteArray>(digest);
    QTest::newRow("too short") << digest.left(63) << std::optional<QByteArray>();
    // The length is right at 64 characters, so only a check of each character catches the final g.
    QTest::newRow("not hexadecimal") << digest.left(63) + "g" << std::optional<QByteArray>();
    // A server may send a page in place of the checksum; it has to give no digest rather than a
    // wrong one.
    QTest::newRow("an HTML page") << QByteArray("<html><body>Not here</body></html>")
                                  << std::optional<QByteArray>();
    QTest::newRow("empty") << QByteArray() << std::optional<QByteArray>();
}

void TestTools::parsePublishedSha256()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<QByteArray>, digest);
    QCOMPARE(::parsePublishedSha256(text), digest);
}

// Runs the tests with a QCoreApplication: the event loop is there for network and processes, but
// no display is needed. The moc file is included below because the class with Q_OBJECT is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
