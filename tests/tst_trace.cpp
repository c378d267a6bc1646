// Trace lines: written whole to the stream traceTo() chose, unless logging
// rules (QT_LOGGING_RULES, qtlogging.ini, setFilterRules) turn their category off.
#include <cstdio>

#include <QtTest>

#include "trace.h"

class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void filteredByRules_data();
    void filteredByRules();
};

void TestTrace::cleanup()
{
    // QtTest calls this after each row. The logging rules and the stream last until something
    // changes them, so without the reset one row's rules would still filter the next row's lines.
    QLoggingCategory::setFilterRules(QString());
    traceTo(stdout);
}

void TestTrace::filteredByRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("written");

    // The é is handed to trace() as one UTF-16 unit and is expected as its two UTF-8 bytes, so the
    // lines come to 19 + 15 = 34 bytes.
    const QByteArray lines("found /w/Caf\xc3\xa9.mxf\nwatching, idle\n");
    QTest::newRow("no rules") << QString() << lines;
    // What some systems' qtlogging.ini holds: debug messages off, trace lines still on.
    QTest::newRow("debug off everywhere") << "*.debug=false" << lines;
    QTest::newRow("another category off") << "reelwright.other=false" << lines;
    QTest::newRow("category off") << "reelwright.trace=false" << QByteArray();
    QTest::newRow("its info level off") << "reelwright.trace.info=false" << QByteArray();
    QTest::newRow("everything off") << "*=false" << QByteArray();
}

void TestTrace::filteredByRules()
{
    QFETCH(QString, rules);
    QFETCH(QByteArray, written);

    std::FILE *file = std::tmpfile();
    QVERIFY(file);
    traceTo(file);
    QLoggingCategory::setFilterRules(rules);
    trace(QStringLiteral("found /w/Caf\u00e9.mxf"));
    trace("watching, idle");
    // The stream is put back before the file is closed, so no later trace line goes to a closed
    // file.
    traceTo(stdout);

    std::rewind(file);
    // With room for 256 bytes, surplus output would show in the comparison. Nothing written gives
    // length 0.
    QByteArray read(256, '\0');
    read.resize(static_cast<int>(std::fread(read.data(), 1, static_cast<size_t>(read.size()), file)));
    std::fclose(file);
    QCOMPARE(read, written);
}

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
