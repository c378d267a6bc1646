// How a path is handed to the system's default application, per system.
#include <QtTest>

#include "openfile.h"
#include "platform.h"

// Checks how openRequestFor turns a path into a request for each operating system, and how
// openFailureMessage words a failure. initTestCase fills one temporary folder, which the later
// rows share and only read. For each row of decision_data, decision overrides the system name,
// builds a request for a path in that folder and compares its four fields. cleanup then removes
// the override, so a row has to set its own system before it asks for a request.
class TestOpenFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void decision_data();
    void decision();
    void failureMessage();

private:
    QTemporaryDir m_dir;
};

void TestOpenFile::initTestCase()
{
    // A failed check in initTestCase makes Qt Test skip the remaining functions, so no row is
    // judged against a folder that lacks its files.
    QVERIFY(m_dir.isValid());
    QFile manual(m_dir.filePath(QStringLiteral("manual.pdf")));
    QVERIFY(manual.open(QIODevice::WriteOnly));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("presets")));
}

void TestOpenFile::cleanup()
{
    // Runs after each row, even one that stopped early at a failed comparison, so a system name
    // never leaks into the next test.
    Platform::setSystemNameForTesting(QString());
}

void TestOpenFile::decision_data()
{
    // Paths are relative to a temporary folder holding manual.pdf and presets/;
    // "@" in the expectations stands for that folder as the system writes it.
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("normalised");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    // The column holds plain ints, so the enum needs no metatype; decision() casts the result the
    // same way.
    const auto command = int(OpenMethod::Command);
    const auto shell = int(OpenMethod::WindowsShell);
    const auto desktop = int(OpenMethod::DesktopDefault);
    const auto missing = int(OpenMethod::Missing);
    const QStringList none;

    //                                system     path                         method   normalised program
    //                                arguments
    QTest::newRow("macOS file") << "Darwin"
                                << "manual.pdf" << command << "@/manual.pdf"
                                << "open" << QStringList{"@/manual.pdf"};
    QTest::newRow("macOS dotdots") << "Darwin"
                                   << "presets/..//manual.pdf" << command << "@/manual.pdf"
                                   << "open" << QStringList{"@/manual.pdf"};
    QTest::newRow("macOS folder") << "Darwin"
                                  << "presets/" << command << "@/presets"
                                  << "open" << QStringList{"@/presets"};
    QTest::newRow("Windows file") << "Windows"
                                  << "presets/../manual.pdf" << shell << "@\\manual.pdf"
                                  << "" << none;
    QTest::newRow("Windows folder") << "Windows"
                                    << "presets" << shell << "@\\presets"
                                    << "" << none;
    QTest::newRow("Linux file") << "Linux"
                                << "./manual.pdf" << desktop << "@/manual.pdf"
                                << "" << none;
    QTest::newRow("Linux folder") << "Linux"
                                  << "presets//" << desktop << "@/presets"
                                  << "" << none;
    QTest::newRow("other system") << "FreeBSD"
                                  << "manual.pdf" << desktop << "@/manual.pdf"
                                  << "" << none;
    QTest::newRow("macOS missing") << "Darwin"
                                   << "gone.pdf" << missing << "@/gone.pdf"
                                   << "" << none;
    // The folder "gone" doesn't exist, so its ".." can only be folded as text. A missing path is
    // still expected in normalised form, with the system's own separators.
    QTest::newRow("Windows missing") << "Windows"
                                     << "gone/../gone.pdf" << missing << "@\\gone.pdf"
                                     << "" << none;
    QTest::newRow("Linux missing") << "Linux"
                                   << "gone.pdf" << missing << "@/gone.pdf"
                                   << "" << none;
}

void TestOpenFile::decision()
{
    QFETCH(QString, system);
    QFETCH(QString, path);
    QFETCH(int, method);
    QFETCH(QString, normalised);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    Platform::setSystemNameForTesting(system);
    QString folder = m_dir.path();
    // QTemporaryDir gives its path with "/", while the Windows rows expect backslashes throughout.
    // Only the expectation is changed; the input below keeps "/".
    if (system == QLatin1String("Windows"))
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Takes its text by value because replace() works in place. With the folder "/tmp/x",
    // "@/manual.pdf" becomes "/tmp/x/manual.pdf".
    const auto expand = [&folder](QString text) { return text.replace(QLatin1Char('@'), folder); };
    for (QString &argument : arguments)
        argument = expand(argument);

    // Joined as plain text, so sequences such as "presets/..//manual.pdf" reach openRequestFor
    // uncleaned.
    const OpenRequest request = openRequestFor(m_dir.path() + QLatin1Char('/') + path);
    QCOMPARE(int(request.method), method);
    QCOMPARE(request.path, expand(normalised));
    QCOMPARE(request.program, program);
    QCOMPARE(request.arguments, arguments);
}

void TestOpenFile::failureMessage()
{
    // The path as the caller gave it, not the normalised one.
    QCOMPARE(openFailureMessage(QStringLiteral("/res//x/../manual.pdf")),
        QStringLiteral("could not open /res//x/../manual.pdf"));
}

QTEST_GUILESS_MAIN(TestOpenFile)
#include "tst_openfile.moc"
