/*
 * Checks how clip names are split, ordered and escaped, and which files a list of paths or dropped
 * URLs yields. One folder tree, built before the first test and removed after the last, is shared
 * by the collecting tests, which only read it. Their rows name entries relative to that tree, and
 * two helpers turn those into real paths, one as text and one as raw bytes for names that aren't
 * text. Each function ending in _data fills the rows that its namesake fetches column by column,
 * so column names and types must agree between the two.
 */
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "clips/clipscan.h"

// Clip collection against a real folder tree made in a temporary folder.
class TestClipScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void names_data();
    void names();
    void codePointOrder_data();
    void codePointOrder();
    void getfiles_data();
    void getfiles();
    void escapedPath_data();
    void escapedPath();
    void hostileEntries_data();
    void hostileEntries();

private:
    QString tree(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    // The system's bytes for `relative`, written with %XX for bytes that aren't text.
    QByteArray treeBytes(const QString &relative) const
    {
        // The relative part goes through percent-decoding, so "h/Clip%E9.mxf" ends in a name
        // holding the single byte E9, which a QString path could not carry to the system. A
        // literal percent sign would have to be written %25.
        return QFile::encodeName(m_dir.path()) + '/' + QByteArray::fromPercentEncoding(relative.toUtf8());
    }
    QTemporaryDir m_dir;
};

// A failed check here returns early, and Qt Test then runs none of the test functions, so no test
// meets a half-built tree.
void TestClipScan::initTestCase()
{
    // Without a valid folder path() is empty, and tree() would then build paths at the root of the
    // file system.
    QVERIFY(m_dir.isValid());
    // w/ is a watch folder with the usual clutter; v/ holds one clip.
    const QStringList files{
        QStringLiteral("w/Clip0042.MXF"),
        QStringLiteral("w/a.mxf"),
        QStringLiteral("w/Z.mxf"),
        QStringLiteral("w/A.mxf"),
        QStringLiteral("w/A/x.mxf"),
        QStringLiteral("w/A/deep/er/y.mxf"),
        QStringLiteral("w/._Clip0042.mxf"),
        QStringLiteral("w/Clip0042.mxf.part"),
        QStringLiteral("w/.mxf"),
        QStringLiteral("w/.hidden.mxf"),
        QStringLiteral("w/.cache/c.mxf"),
        QStringLiteral("w/notes.txt"),
        QStringLiteral("w/noextension"),
        QStringLiteral("w/\uE000.mxf"),
        QStringLiteral("w/\U0001F600.mxf"),
        QStringLiteral("w/Café ü.mxf"),
        QStringLiteral("w/clip.MOV"),
        QStringLiteral("v/only.mxf"),
    };
    // The files stay empty, yet the expected lists include them, so collecting must go by name and
    // kind, not by size. The names a.mxf and A.mxf must be two files, so the temporary folder has
    // to be on a file system that tells case apart.
    for (const QString &name : files) {
        // mkpath also succeeds for a folder that exists already, so the names can stand in any
        // order.
        QVERIFY(QDir().mkpath(QFileInfo(tree(name)).path()));
        QFile file(tree(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name looks like a clip is no clip, nor is a FIFO.
    QVERIFY(QDir().mkpath(tree(QStringLiteral("w/folder.mxf"))));
    QCOMPARE(mkfifo(QFile::encodeName(tree(QStringLiteral("w/pipe.mxf"))).constData(), 0600), 0);

    // h/ is a folder from another system: names in Latin-1, which isn't text
    // here, and links to everything but a clip. A link to a folder is not
    // followed when its folder is listed (a dropped one is a dropped folder).
    for (const char *folder : {"h", "h/sub", "h/sub%E9"})
        QCOMPARE(::mkdir(treeBytes(QString::fromLatin1(folder)).constData(), 0700), 0);
    // These are made with the system's own calls because QFile takes a QString, which can't hold
    // the byte E9. The folders come first: open() creates a file but no missing parent.
    for (const char *name : {"h/good.mxf", "h/Clip%E9.mxf", "h/sub%E9/inner.mxf", "h/sub/x.mxf"}) {
        const int fd = ::open(treeBytes(QString::fromLatin1(name)).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY2(fd >= 0, name);
        ::close(fd);
    }
    // The leading dot leaves this name without an extension, so in a folder listing the FIFO looks
    // like a clip only through the link pipe.mxf.
    QCOMPARE(mkfifo(treeBytes(QStringLiteral("h/.fifo")).constData(), 0600), 0);
    // A relative target is resolved from the folder that holds the link: "sub" means h/sub, and
    // "good.mxf" means h/good.mxf. The temporary folder's own path therefore needn't appear here.
    const struct
    {
        const char *link;
        const char *target;
    } links[] = {
        {"h/pipe.mxf", ".fifo"},
        {"h/loop-a.mxf", "loop-b.mxf"},
        {"h/loop-b.mxf", "loop-a.mxf"},
        {"h/dangling.mxf", "nowhere.mxf"},
        {"h/device.mxf", "/dev/null"},
        {"h/folderlink.mxf", "sub"},
        {"h/link.mxf", "good.mxf"},
    };
    // symlink() doesn't ask whether its target exists, which is what lets the loop and the
    // dangling link be made at all.
    for (const auto &link : links)
        QCOMPARE(::symlink(link.target, treeBytes(QString::fromLatin1(link.link)).constData()), 0);
}

void TestClipScan::cleanupTestCase()
{
    // QDir can't see the names that aren't text, so it can't remove them either.
    std::error_code error;
    // remove_all works on the raw bytes and deletes a link itself, not what it points to, so
    // /dev/null and the linked folder aren't reached through the links. The error_code overload
    // reports a failure instead of throwing; the result is ignored because the tests are over.
    std::filesystem::remove_all(QFile::encodeName(m_dir.path()).toStdString(), error);
}

// In each row the base name followed by the extension gives back the whole file name.
void TestClipScan::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("basename");

    //                                 path                                    extension       basename
    QTest::newRow("upper case") << "/w/Interview 01.MXF"
                                << ".MXF"
                                << "Interview 01";
    // The last dot decides, so an unfinished copy has the extension ".part" and not ".mxf".
    QTest::newRow("two dots") << "/w/Clip0042.mxf.part"
                              << ".part"
                              << "Clip0042.mxf";
    // A dot that opens the name starts no extension; the whole name is the base name.
    QTest::newRow("leading dot") << "/w/.mxf"
                                 << ""
                                 << ".mxf";
    QTest::newRow("hidden clip") << "/w/.hidden.mxf"
                                 << ".mxf"
                                 << ".hidden";
    QTest::newRow("no extension") << "/w/noextension"
                                  << ""
                                  << "noextension";
    // Dots in the folder part don't count; the search must stop at the last slash.
    QTest::newRow("dot in folder") << "/w/a.b/noextension"
                                   << ""
                                   << "noextension";
    QTest::newRow("no folder") << "Clip.mxf"
                               << ".mxf"
                               << "Clip";
    QTest::newRow("non-ASCII") << "/w/Café ü.mxf"
                               << ".mxf"
                               << "Café ü";
}

void TestClipScan::names()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(QString, basename);
    QCOMPARE(fileExtension(path), extension);
    QCOMPARE(fileBaseName(path), basename);
}

void TestClipScan::codePointOrder_data()
{
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");

    //                                      lower                  higher
    QTest::newRow("capitals first") << "Z.mxf"
                                    << "a.mxf";
    // The dot is U+002E and the slash U+002F, so a file sorts ahead of the contents of a folder
    // with the same stem.
    QTest::newRow("dot before slash") << "/w/A.mxf"
                                      << "/w/A/x.mxf";
    QTest::newRow("prefix first") << "/w/A"
                                  << "/w/AB";
    // In UTF-16 U+1F600 begins with the unit D83D, which is below E000. A comparison unit by unit
    // would put it first; by code point it comes second.
    QTest::newRow("private use vs astral") << "\uE000"
                                           << "\U0001F600";
    QTest::newRow("FFFD vs astral") << "\uFFFD"
                                    << "\U00010000";
    // Both begin with the same unit D83D and differ only in the second, DE00 against DE01.
    QTest::newRow("astral vs astral") << "\U0001F600"
                                      << "\U0001F601";
    QTest::newRow("accent after ASCII") << "Cafe"
                                        << "Café";
}

void TestClipScan::codePointOrder()
{
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    QVERIFY(codePointLess(lower, higher));
    QVERIFY(!codePointLess(higher, lower));
    // A strict order must answer no for equal strings; sorting algorithms such as std::sort rely
    // on that.
    QVERIFY(!codePointLess(lower, lower));
}

void TestClipScan::getfiles_data()
{
    QTest::addColumn<QStringList>("namelist"); // relative to the tree, "" and "/abs" kept as written
    QTest::addColumn<bool>("sourceSub");
    QTest::addColumn<QStringList>("extlist");
    QTest::addColumn<QStringList>("paths"); // relative to the tree; empty: nothing collected
    QTest::addColumn<QString>("folder");

    const QStringList mxf{QStringLiteral(".mxf")};
    // What is left out of w/ says as much as what is in: the "._" file, the ".part" file, the bare
    // ".mxf", the folder and the FIFO named like clips. Clip0042.MXF is in, since a file's
    // extension is matched without regard to case.
    const QStringList top{
        QStringLiteral("w/.hidden.mxf"),
        QStringLiteral("w/A.mxf"),
        QStringLiteral("w/Café ü.mxf"),
        QStringLiteral("w/Clip0042.MXF"),
        QStringLiteral("w/Z.mxf"),
        QStringLiteral("w/a.mxf"),
        QStringLiteral("w/\uE000.mxf"),
        QStringLiteral("w/\U0001F600.mxf"),
    };
    // Whole paths are compared, not folder by folder: w/A.mxf comes before w/A/deep/er/y.mxf, and
    // the contents of the hidden folder .cache come before .hidden.mxf.
    const QStringList all{
        QStringLiteral("w/.cache/c.mxf"),
        QStringLiteral("w/.hidden.mxf"),
        QStringLiteral("w/A.mxf"),
        QStringLiteral("w/A/deep/er/y.mxf"),
        QStringLiteral("w/A/x.mxf"),
        QStringLiteral("w/Café ü.mxf"),
        QStringLiteral("w/Clip0042.MXF"),
        QStringLiteral("w/Z.mxf"),
        QStringLiteral("w/a.mxf"),
        QStringLiteral("w/\uE000.mxf"),
        QStringLiteral("w/\U0001F600.mxf"),
    };

    //                                         namelist                                sub    extlist  paths
    //                                         folder
    QTest::newRow("folder alone") << QStringList{"w"} << false << mxf << top << "w";
    QTest::newRow("with subfolders") << QStringList{"w"} << true << mxf << all << "w";
    // The first entry decides: when it is empty or doesn't exist, nothing is collected, although w
    // holds clips.
    QTest::newRow("first entry empty") << QStringList{"", "w"} << false << mxf << QStringList{} << "";
    QTest::newRow("empty list") << QStringList{} << false << mxf << QStringList{} << "";
    QTest::newRow("first doesn't exist") << QStringList{"gone", "w"} << true << mxf << QStringList{} << "";
    // For a file in first place the reported folder is its parent; for a folder it is the folder
    // itself.
    QTest::newRow("file first") << QStringList{"v/only.mxf"} << false << mxf << QStringList{"v/only.mxf"}
                                << "v";
    QTest::newRow("later entry a file")
        << QStringList{"v", "w/Z.mxf"} << false << mxf << QStringList{"v/only.mxf", "w/Z.mxf"} << "v";
    // A later file that isn't on disk stays in the list, unlike a missing first entry.
    QTest::newRow("later file missing")
        << QStringList{"v", "w/gone.mxf"} << false << mxf << QStringList{"v/only.mxf", "w/gone.mxf"} << "v";
    QTest::newRow("duplicates") << QStringList{"v", "v/only.mxf", "v"} << false << mxf
                                << QStringList{"v/only.mxf"} << "v";
    QTest::newRow("resource fork as file")
        << QStringList{"v", "w/._Clip0042.mxf"} << false << mxf << QStringList{"v/only.mxf"} << "v";
    QTest::newRow("part file as file")
        << QStringList{"v", "w/Clip0042.mxf.part"} << false << mxf << QStringList{"v/only.mxf"} << "v";
    // Wanted extensions are compared as written, against the file's lower-cased one. ".MXF"
    // therefore matches nothing, not even Clip0042.MXF.
    QTest::newRow("wanted is exact") << QStringList{"w"} << false << QStringList{".MXF"} << QStringList{}
                                     << "";
    QTest::newRow("other extensions") << QStringList{"w"} << false << QStringList{".txt", ".mov"}
                                      << QStringList{"w/clip.MOV", "w/notes.txt"} << "w";
    QTest::newRow("nothing wanted here")
        << QStringList{"v"} << true << QStringList{".mp4"} << QStringList{} << "";
}

void TestClipScan::getfiles()
{
    QFETCH(QStringList, namelist);
    QFETCH(bool, sourceSub);
    QFETCH(QStringList, extlist);
    QFETCH(QStringList, paths);
    QFETCH(QString, folder);

    QStringList entries;
    // An empty name must stay empty: tree() would turn it into the temporary folder itself, which
    // exists.
    for (const QString &name : namelist)
        entries.append(name.isEmpty() ? name : tree(name));
    // The leading :: reaches the free function, which the test method of the same name hides here.
    const std::optional<CollectedFiles> found = ::getfiles(entries, sourceSub, extlist);
    // No expected paths means no result at all, not a result with an empty list.
    if (paths.isEmpty()) {
        QVERIFY2(!found, qPrintable(found ? found->paths.join(QLatin1Char('|')) : QString()));
        return;
    }
    QVERIFY(found);
    QStringList expected;
    for (const QString &path : paths)
        expected.append(tree(path));
    QCOMPARE(found->paths, expected);
    QCOMPARE(found->folder, tree(folder));
}

void TestClipScan::escapedPath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("Latin-1 letter")   << QByteArray("/w/Clip\xe9.mxf")                     << "/w/Clip\\xE9.mxf";
    QTest::newRow("UTF-8 kept")       << QByteArray("/w/Caf\xc3\xa9 \xf0\x9f\x8e\xac.mxf") << QString::fromUtf8("/w/Caf\xc3\xa9 \xf0\x9f\x8e\xac.mxf");
    // The literal is split before "b" because a hex escape would otherwise swallow that letter as
    // another digit.
    QTest::newRow("no-break space")   << QByteArray("a\xc2\xa0" "b")                       << QString::fromUtf8("a\xc2\xa0" "b");
    // A backslash in the name is doubled, so the text a\\xE9 can't be mistaken for an escaped byte
    // E9.
    QTest::newRow("backslash")        << QByteArray("a\\xE9")                              << "a\\\\xE9";
    QTest::newRow("line break")       << QByteArray("a\nb")                                << "a\\x0Ab";
    QTest::newRow("DEL")              << QByteArray("a\x7f")                               << "a\\x7F";
    // U+0085 is valid UTF-8 but a control character, so both of its bytes are escaped, one by one.
    QTest::newRow("C1 control")       << QByteArray("a\xc2\x85")                           << "a\\xC2\\x85";
    // C0 AF spells U+002F, the slash, in two bytes where one is enough; the row below does it in
    // three. Such forms aren't valid UTF-8.
    QTest::newRow("overlong slash")   << QByteArray("\xc0\xaf")                            << "\\xC0\\xAF";
    QTest::newRow("overlong 3 bytes") << QByteArray("\xe0\x80\xaf")                        << "\\xE0\\x80\\xAF";
    // These bytes spell U+D800, half of a surrogate pair, which UTF-8 doesn't allow.
    QTest::newRow("surrogate")        << QByteArray("\xed\xa0\x80")                        << "\\xED\\xA0\\x80";
    QTest::newRow("cut short")        << QByteArray("x\xe2\x82")                           << "x\\xE2\\x82";
    // The bytes work out to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF")  << QByteArray("\xf4\x90\x80\x80")                    << "\\xF4\\x90\\x80\\x80";
    // clang-format on
}

void TestClipScan::escapedPath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(::escapedPath(bytes), text);
}

void TestClipScan::hostileEntries_data()
{
    // Paths are relative to the tree; %XX stands for a byte that isn't text.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("dropped"); // as the URLs of a drop, else as paths
    QTest::addColumn<bool>("sourceSub");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("unreadable");
    QTest::addColumn<QString>("folder");

    const QStringList none;
    // A link to a regular file counts as a clip under its own path, next to its target.
    const QStringList taken{QStringLiteral("h/good.mxf"), QStringLiteral("h/link.mxf")};
    const QStringList badFiles{QStringLiteral("h/.fifo"), QStringLiteral("h/pipe.mxf"),
        QStringLiteral("h/loop-a.mxf"), QStringLiteral("h/dangling.mxf"), QStringLiteral("h/device.mxf"),
        QStringLiteral("w/pipe.mxf")};
    // clang-format off
    QTest::newRow("folder picked")
        << QStringList{"h"} << false << false << taken << QStringList{"h/Clip%E9.mxf"} << "h";
    // inner.mxf has a plain name, but its folder's name isn't text, so the whole path counts as
    // unreadable. folderlink.mxf leads to h/sub, yet x.mxf appears once, by its real path.
    QTest::newRow("folder picked, subfolders")
        << QStringList{"h"} << false << true
        << QStringList{"h/good.mxf", "h/link.mxf", "h/sub/x.mxf"} << QStringList{"h/Clip%E9.mxf", "h/sub%E9/inner.mxf"}
        << "h";
    QTest::newRow("folder dropped")
        << QStringList{"h"} << true << true
        << QStringList{"h/good.mxf", "h/link.mxf", "h/sub/x.mxf"} << QStringList{"h/Clip%E9.mxf", "h/sub%E9/inner.mxf"}
        << "h";
    // The dangling link is refused here, while getfiles_data shows a plain missing file being kept
    // in a later place.
    QTest::newRow("FIFO, device and bad links given")
        << QStringList{"v"} + badFiles << false << false << QStringList{"v/only.mxf"} << none << "v";
    QTest::newRow("FIFO, device and bad links dropped")
        << QStringList{"v"} + badFiles << true << false << QStringList{"v/only.mxf"} << none << "v";
    QTest::newRow("only bad files dropped")
        << badFiles << true << false << none << none << "";
    QTest::newRow("files dropped, Latin-1 first")
        << QStringList{"h/Clip%E9.mxf", "h/good.mxf", "h/pipe.mxf", "h/link.mxf"} << true << false
        << taken << QStringList{"h/Clip%E9.mxf"} << "h";
    // A result can consist of unreadable names alone; the folder is still reported.
    QTest::newRow("Latin-1 file dropped alone")
        << QStringList{"h/Clip%E9.mxf"} << true << false << none << QStringList{"h/Clip%E9.mxf"} << "h";
    // clang-format on
}

void TestClipScan::hostileEntries()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, dropped);
    QFETCH(bool, sourceSub);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, unreadable);
    QFETCH(QString, folder);

    std::optional<CollectedFiles> found;
    if (dropped) {
        QList<QUrl> urls;
        for (const QString &entry : entries)
            urls.append(QUrl::fromEncoded("file://" + treeBytes(entry).toPercentEncoding("/")));
        // Every drop also carries a web address, which must add nothing to the result.
        urls.append(QUrl(QStringLiteral("https://example.org/x.mxf")));
        found = getDroppedFiles(urls, sourceSub);
    } else {
        QStringList list;
        // tree() doesn't decode %XX, so a row that isn't dropped may use it in the expected
        // unreadable names but not in its entries.
        for (const QString &entry : entries)
            list.append(tree(entry));
        found = ::getfiles(list, sourceSub);
    }
    // Nothing at all is expected only when both lists are empty; unreadable names alone still make
    // a result.
    if (paths.isEmpty() && unreadable.isEmpty()) {
        QVERIFY2(!found, qPrintable(found ? found->paths.join(QLatin1Char('|')) : QString()));
        return;
    }
    QVERIFY(found);
    QStringList expectedPaths;
    for (const QString &path : paths)
        expectedPaths.append(tree(path));
    // Compared as bytes, since these names have no faithful text form.
    QByteArrayList expectedUnreadable;
    for (const QString &path : unreadable)
        expectedUnreadable.append(treeBytes(path));
    QCOMPARE(found->paths, expectedPaths);
    QCOMPARE(found->unreadable, expectedUnreadable);
    QCOMPARE(found->folder, tree(folder));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestClipScan)
#include "tst_clipscan.moc"
