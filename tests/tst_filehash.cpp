#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "record/filehash.h"
#include "workerpool.h"

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

// The hasher against published hashes and against the xxHash package's own
// programs, fed whole and in pieces; the C4 id's base-58 form; files that
// can't be hashed.
class TestFileHash : public QObject
{
    Q_OBJECT

private slots:
    void knownInputs_data();
    void knownInputs();
    void piecesMatchWholeFile();
    void c4Padding_data();
    void c4Padding();
    void unreadable_data();
    void unreadable();
    void stoppedWithItsPool();
};

Q_DECLARE_METATYPE(HashFormat)

void TestFileHash::knownInputs_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<HashFormat>("format");
    QTest::addColumn<QString>("expected");

    // Published values: xxHash's test vectors for the empty input, the MD5,
    // SHA-1 and SHA-256 ones for the pangram, the C4 id standard's id of the
    // empty input.
    const QByteArray fox = QByteArrayLiteral("The quick brown fox jumps over the lazy dog");
    const QByteArray none;
    // clang-format off
    QTest::newRow("empty xxh64")  << none << HashFormat::Xxh64  << "ef46db3751d8e999";
    QTest::newRow("empty xxh3")   << none << HashFormat::Xxh3   << "2d06800538d394c2";
    QTest::newRow("empty xxh128") << none << HashFormat::Xxh128 << "99aa06d3014798d86001c324468d497f";
    QTest::newRow("empty md5")    << none << HashFormat::Md5    << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("empty sha1")   << none << HashFormat::Sha1   << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    QTest::newRow("empty sha256") << none << HashFormat::Sha256 << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("empty c4")     << none << HashFormat::C4
        << "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT";
    // xxh64sum, `xxhsum -H2` and `xxhsum -H3` on the pangram; its C4 id from
    // Python's own big integers over hashlib's SHA-512.
    QTest::newRow("fox xxh64")    << fox  << HashFormat::Xxh64  << "0b242d361fda71bc";
    QTest::newRow("fox xxh3")     << fox  << HashFormat::Xxh3   << "ce7d19a5418fb365";
    QTest::newRow("fox xxh128")   << fox  << HashFormat::Xxh128 << "ddd650205ca3e7fa24a1cc2e3a8a7651";
    QTest::newRow("fox md5")      << fox  << HashFormat::Md5    << "9e107d9d372bb6826bd81d3542a419d6";
    QTest::newRow("fox sha1")     << fox  << HashFormat::Sha1   << "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    QTest::newRow("fox sha256")   << fox  << HashFormat::Sha256 << "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
    QTest::newRow("fox c4")       << fox  << HashFormat::C4
        << "c41AA3ASLQfdQwGxaam2okv9uTopf28Piy2pskrf6vQ35fsAKCBzQAv31LTcwMcp3hpDqF4vxgvu3UoPSAN4qZ3Ygd";
    // clang-format on
}

void TestFileHash::knownInputs()
{
    QFETCH(QByteArray, input);
    QFETCH(HashFormat, format);
    QFETCH(QString, expected);

    // Alone, and beside every other format in one hasher.
    StreamingHasher alone({format});
    alone.addData(input);
    QCOMPARE(alone.result(), (std::vector<HashValue>{{format, expected}}));

    StreamingHasher all({HashFormat::C4, HashFormat::Md5, HashFormat::Sha1, HashFormat::Sha256,
        HashFormat::Xxh128, HashFormat::Xxh3, HashFormat::Xxh64});
    all.addData(input);
    QCOMPARE(findHash(all.result(), format), std::optional<QString>(expected));
    QCOMPARE(all.bytesHashed(), qint64(input.size()));
}

void TestFileHash::piecesMatchWholeFile()
{
    // Many of hashFile's read pieces of 256 KiB, and not a multiple of anything.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.bin"));
    QByteArray bytes(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator generator(20240601);
    for (char &byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    const std::vector<HashFormat> formats{HashFormat::Xxh64, HashFormat::Xxh3, HashFormat::Xxh128,
        HashFormat::Md5, HashFormat::Sha1, HashFormat::Sha256, HashFormat::C4};
    const FileHashResult whole = hashFile(path, formats);
    QVERIFY2(whole.ok(), qPrintable(whole.error));
    QCOMPARE(whole.size, qint64(bytes.size()));

    // As a render feeds it: pieces of odd sizes, one of them empty.
    StreamingHasher pieces(formats);
    int at = 0;
    for (int size : {1, 0, 4095, 65536, 3, 1 << 20}) {
        pieces.addData(bytes.mid(at, size));
        at += size;
    }
    pieces.addData(bytes.mid(at));
    QCOMPARE(pieces.result(), whole.hashes);

    // The xxHash package's programs read the same file.
    const auto programSays = [&](const QString &program, const QStringList &args) {
        QProcess run;
        run.start(program, args + QStringList{path});
        if (!run.waitForFinished(60000) || run.exitCode() != 0)
            return QString();
        return QString::fromLatin1(run.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    };
    QCOMPARE(findHash(whole.hashes, HashFormat::Xxh64), programSays(QStringLiteral("xxh64sum"), {}));
    QCOMPARE(findHash(whole.hashes, HashFormat::Xxh128), programSays(QStringLiteral("xxh128sum"), {}));
    QCOMPARE(findHash(whole.hashes, HashFormat::Md5), programSays(QStringLiteral("md5sum"), {}));
    QCOMPARE(findHash(whole.hashes, HashFormat::Sha1), programSays(QStringLiteral("sha1sum"), {}));
    QCOMPARE(findHash(whole.hashes, HashFormat::Sha256), programSays(QStringLiteral("sha256sum"), {}));

    // Reset starts over.
    pieces.reset();
    QCOMPARE(pieces.bytesHashed(), qint64(0));
    StreamingHasher fresh(formats);
    QCOMPARE(pieces.result(), fresh.result());
}

void TestFileHash::c4Padding_data()
{
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QString>("expected"); // empty: no id

    const QByteArray zeros(64, '\0');
    QByteArray one = zeros;
    one[63] = 1;
    QByteArray fiftyEight = zeros;
    fiftyEight[63] = 58;
    const auto padded = [](const QString &digits) -> QString {
        return QStringLiteral("c4") + QString(88 - digits.size(), QLatin1Char('1')) + digits;
    };
    // clang-format off
    QTest::newRow("zero: all padding")    << zeros                  << padded({});
    QTest::newRow("one")                  << one                    << padded("2");
    QTest::newRow("58: two digits")       << fiftyEight             << padded("21");
    QTest::newRow("all ones: no padding") << QByteArray(64, '\xff')
        << "c467rpwLCuS5DGA8KGZXKsVQ7dnPb9goRLoKfgGbLfQg9WoLUgNY77E2jT11fem3coV9nAkguBACzrU1iyZM4B8roQ";
    QTest::newRow("63 bytes: no id")      << QByteArray(63, '\0')   << QString();
    // clang-format on
}

void TestFileHash::c4Padding()
{
    QFETCH(QByteArray, digest);
    QFETCH(QString, expected);
    const std::optional<QString> id = c4IdFromSha512(digest);
    if (expected.isEmpty()) {
        QVERIFY(!id);
        return;
    }
    QCOMPARE(id, std::optional<QString>(expected));
    QCOMPARE(id->size(), 90);
}

void TestFileHash::unreadable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");

    // clang-format off
    QTest::newRow("missing") << "missing.mxf" << "No such file or directory";
    QTest::newRow("folder")  << "folder"      << "not a regular file";
    QTest::newRow("FIFO")    << "fifo"        << "not a regular file";
    // clang-format on
}

void TestFileHash::unreadable()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
#if defined(Q_OS_UNIX)
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
#else
    if (name == QLatin1String("fifo"))
        QSKIP("FIFOs in the file system are a POSIX thing");
#endif

    const QString path = dir.filePath(name);
    const FileHashResult result = hashFile(path);
    QCOMPARE(result.error, QStringLiteral("cannot read %1: %2").arg(path, why));
    QVERIFY(result.hashes.empty());
}

// A hash running on a worker pool ends at its next piece once the pool is
// stopped: a sparse file of a tebibyte, minutes of reading, costs no disk.
void TestFileHash::stoppedWithItsPool()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.mxf"));
    QFile huge(path);
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(qint64(1) << 40));
    huge.close();

    WorkerPool pool(1);
    QSemaphore started;
    QFuture<FileHashResult> hashing = pool.run([&started, path] {
        started.release();
        return hashFile(path);
    });
    started.acquire();
    pool.stop();
    hashing.waitForFinished();
    QCOMPARE(hashing.result().error, QStringLiteral("cannot read %1: %2").arg(path, hashStoppedReason));
    QVERIFY(hashing.result().hashes.empty());
}

QTEST_GUILESS_MAIN(TestFileHash)
#include "tst_filehash.moc"
