#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "render/clipscan.h"

// Clip collection against a real folder tree made in a temporary folder.
class TestClipScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void names_data();
    void names();
    void codePointOrder_data();
    void codePointOrder();
    void getfiles_data();
    void getfiles();

private:
    QString tree(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QTemporaryDir m_dir;
};

void TestClipScan::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // w/ is a watch folder with the usual clutter; v/ holds one clip.
    const QStringList files {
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
    for (const QString &name : files) {
        QVERIFY(QDir().mkpath(QFileInfo(tree(name)).path()));
        QFile file(tree(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name looks like a clip is no clip, nor is a FIFO.
    QVERIFY(QDir().mkpath(tree(QStringLiteral("w/folder.mxf"))));
    QCOMPARE(mkfifo(QFile::encodeName(tree(QStringLiteral("w/pipe.mxf"))).constData(), 0600), 0);
}

void TestClipScan::names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("basename");

    //                                 path                                    extension       basename
    QTest::newRow("upper case")     << "/w/Interview 01.MXF"               << ".MXF"        << "Interview 01";
    QTest::newRow("two dots")       << "/w/Clip0042.mxf.part"              << ".part"       << "Clip0042.mxf";
    QTest::newRow("leading dot")    << "/w/.mxf"                           << ""            << ".mxf";
    QTest::newRow("hidden clip")    << "/w/.hidden.mxf"                    << ".mxf"        << ".hidden";
    QTest::newRow("no extension")   << "/w/noextension"                    << ""            << "noextension";
    QTest::newRow("dot in folder")  << "/w/a.b/noextension"                << ""            << "noextension";
    QTest::newRow("no folder")      << "Clip.mxf"                          << ".mxf"        << "Clip";
    QTest::newRow("non-ASCII")      << "/w/Café ü.mxf"                     << ".mxf"        << "Café ü";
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
    QTest::newRow("capitals first")      << "Z.mxf"            << "a.mxf";
    QTest::newRow("dot before slash")    << "/w/A.mxf"         << "/w/A/x.mxf";
    QTest::newRow("prefix first")        << "/w/A"             << "/w/AB";
    QTest::newRow("private use vs astral") << "\uE000"         << "\U0001F600";
    QTest::newRow("FFFD vs astral")      << "\uFFFD"           << "\U00010000";
    QTest::newRow("astral vs astral")    << "\U0001F600"       << "\U0001F601";
    QTest::newRow("accent after ASCII")  << "Cafe"             << "Café";
}

void TestClipScan::codePointOrder()
{
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    QVERIFY(codePointLess(lower, higher));
    QVERIFY(!codePointLess(higher, lower));
    QVERIFY(!codePointLess(lower, lower));
}

void TestClipScan::getfiles_data()
{
    QTest::addColumn<QStringList>("namelist"); // relative to the tree, "" and "/abs" kept as written
    QTest::addColumn<bool>("sourceSub");
    QTest::addColumn<QStringList>("extlist");
    QTest::addColumn<QStringList>("paths"); // relative to the tree; empty: nothing collected
    QTest::addColumn<QString>("folder");

    const QStringList mxf {QStringLiteral(".mxf")};
    const QStringList top {
        QStringLiteral("w/.hidden.mxf"), QStringLiteral("w/A.mxf"),  QStringLiteral("w/Café ü.mxf"),
        QStringLiteral("w/Clip0042.MXF"), QStringLiteral("w/Z.mxf"), QStringLiteral("w/a.mxf"),
        QStringLiteral("w/\uE000.mxf"),  QStringLiteral("w/\U0001F600.mxf"),
    };
    const QStringList all {
        QStringLiteral("w/.cache/c.mxf"), QStringLiteral("w/.hidden.mxf"),     QStringLiteral("w/A.mxf"),
        QStringLiteral("w/A/deep/er/y.mxf"), QStringLiteral("w/A/x.mxf"),      QStringLiteral("w/Café ü.mxf"),
        QStringLiteral("w/Clip0042.MXF"), QStringLiteral("w/Z.mxf"),           QStringLiteral("w/a.mxf"),
        QStringLiteral("w/\uE000.mxf"),   QStringLiteral("w/\U0001F600.mxf"),
    };

    //                                         namelist                                sub    extlist  paths  folder
    QTest::newRow("folder alone")          << QStringList {"w"}                     << false << mxf << top << "w";
    QTest::newRow("with subfolders")       << QStringList {"w"}                     << true  << mxf << all << "w";
    QTest::newRow("first entry empty")     << QStringList {"", "w"}                 << false << mxf << QStringList {} << "";
    QTest::newRow("empty list")            << QStringList {}                        << false << mxf << QStringList {} << "";
    QTest::newRow("first doesn't exist")   << QStringList {"gone", "w"}             << true  << mxf << QStringList {} << "";
    QTest::newRow("file first")            << QStringList {"v/only.mxf"}            << false << mxf
                                           << QStringList {"v/only.mxf"} << "v";
    QTest::newRow("later entry a file")    << QStringList {"v", "w/Z.mxf"}          << false << mxf
                                           << QStringList {"v/only.mxf", "w/Z.mxf"} << "v";
    QTest::newRow("later file missing")    << QStringList {"v", "w/gone.mxf"}       << false << mxf
                                           << QStringList {"v/only.mxf", "w/gone.mxf"} << "v";
    QTest::newRow("duplicates")            << QStringList {"v", "v/only.mxf", "v"}  << false << mxf
                                           << QStringList {"v/only.mxf"} << "v";
    QTest::newRow("resource fork as file") << QStringList {"v", "w/._Clip0042.mxf"} << false << mxf
                                           << QStringList {"v/only.mxf"} << "v";
    QTest::newRow("part file as file")     << QStringList {"v", "w/Clip0042.mxf.part"} << false << mxf
                                           << QStringList {"v/only.mxf"} << "v";
    QTest::newRow("wanted is exact")       << QStringList {"w"}                     << false
                                           << QStringList {".MXF"} << QStringList {} << "";
    QTest::newRow("other extensions")      << QStringList {"w"}                     << false
                                           << QStringList {".txt", ".mov"}
                                           << QStringList {"w/clip.MOV", "w/notes.txt"} << "w";
    QTest::newRow("nothing wanted here")   << QStringList {"v"}                     << true
                                           << QStringList {".mp4"} << QStringList {} << "";
}

void TestClipScan::getfiles()
{
    QFETCH(QStringList, namelist);
    QFETCH(bool, sourceSub);
    QFETCH(QStringList, extlist);
    QFETCH(QStringList, paths);
    QFETCH(QString, folder);

    QStringList entries;
    for (const QString &name : namelist)
        entries.append(name.isEmpty() ? name : tree(name));
    const std::optional<CollectedFiles> found = ::getfiles(entries, sourceSub, extlist);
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

QTEST_GUILESS_MAIN(TestClipScan)
#include "tst_clipscan.moc"
