// The manual's PDF as its readers search and copy it: the real mkmanual run on
// the real manual and on Markdown long enough for several pages, its text read
// back with pdftotext, and mkmanual's refusals.
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QtTest>

#include "runtool.h"

namespace {

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// Numbered words (w0001, w0002, ...), so that a failure's context shows where
// in the text it lies.
QString words(int &next, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("w%1").arg(next++, 4, 10, QLatin1Char('0'));
    return list.join(QLatin1Char(' '));
}

// Paragraphs the layout wraps into several lines each.
QString wrappedParagraphs(int paragraphs, int wordsEach)
{
    int next = 1;
    QStringList blocks;
    for (int i = 0; i < paragraphs; ++i)
        blocks << words(next, wordsEach);
    return blocks.join(QStringLiteral("\n\n"));
}

// Paragraphs of short lines ended by hard breaks: many lines in one block.
QString hardBrokenParagraphs(int paragraphs, int linesEach)
{
    int next = 1;
    QStringList blocks;
    for (int i = 0; i < paragraphs; ++i) {
        QStringList lines;
        for (int j = 0; j < linesEach; ++j)
            lines << words(next, 4);
        blocks << lines.join(QStringLiteral("\\\n"));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// Headings, bullet and numbered lists of items over several lines, and code.
QString listsAndHeadings(int sections)
{
    int next = 1;
    QStringList blocks;
    for (int i = 0; i < sections; ++i) {
        blocks << QStringLiteral("## ") + words(next, 3);
        QStringList items;
        for (int j = 0; j < 6; ++j)
            items << (i % 2 ? QStringLiteral("%1. ").arg(j + 1) : QStringLiteral("- ")) + words(next, 30);
        blocks << items.join(QLatin1Char('\n'));
        blocks << QStringLiteral("```\n") + words(next, 3) + QLatin1Char('\n') + words(next, 3)
                + QStringLiteral("\n```");
    }
    return blocks.join(QStringLiteral("\n\n"));
}

// The text of the document as Qt reads the Markdown, numbered items with their
// numbers: what the PDF must hold, each part once and in this order.
QString documentText(const QString &markdown)
{
    QTextDocument document;
    document.setMarkdown(markdown);
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Bullets are drawn, not written; numbers are text.
        const QTextList *list = block.textList();
        const int style = list ? list->format().style() : QTextListFormat::ListStyleUndefined;
        if (style != QTextListFormat::ListStyleUndefined && style != QTextListFormat::ListDisc
            && style != QTextListFormat::ListCircle && style != QTextListFormat::ListSquare)
            text += list->itemText(block);
        text += block.text() + QLatin1Char('\n');
    }
    return text;
}

// Line breaks and spaces differ between the layout and a PDF's text; ligatures
// come back as one character. Without spaces and in compatibility form, the
// two read the same.
QString comparable(const QString &text)
{
    QString result;
    for (const QChar ch : text.normalized(QString::NormalizationForm_KC)) {
        if (!ch.isSpace())
            result += ch;
    }
    return result;
}

// Where `actual` first departs from `expected`, with some text around it, or
// an empty string when they are the same.
QString firstDifference(const QString &expected, const QString &actual)
{
    if (expected == actual)
        return {};
    int at = 0;
    while (at < expected.size() && at < actual.size() && expected.at(at) == actual.at(at))
        ++at;
    const int from = qMax(0, at - 40);
    return QStringLiteral("at character %1 of %2:\n  expected ...%3\n  the PDF  ...%4")
        .arg(at)
        .arg(expected.size())
        .arg(expected.mid(from, 100), actual.mid(from, 100));
}

} // namespace

class TestMkManual : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachLineOnce_data();
    void eachLineOnce();
    void refuses_data();
    void refuses();

private:
    QTemporaryDir m_dir;
};

void TestMkManual::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestMkManual::eachLineOnce_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("minimumPages");

    QFile manual(QStringLiteral(REELWRIGHT_SOURCE_RESOURCES "/manual/manual.md"));
    QVERIFY(manual.open(QIODevice::ReadOnly));

    QTest::newRow("the manual") << QString::fromUtf8(manual.readAll()) << 3;
    QTest::newRow("wrapped paragraphs") << wrappedParagraphs(30, 80) << 4;
    QTest::newRow("hard line breaks") << hardBrokenParagraphs(25, 9) << 4;
    QTest::newRow("lists, headings, code") << listsAndHeadings(10) << 4;
    QTest::newRow("one page") << wrappedParagraphs(3, 40) << 1;
}

void TestMkManual::eachLineOnce()
{
    QFETCH(QString, markdown);
    QFETCH(int, minimumPages);

    const QString source = m_dir.filePath(QStringLiteral("manual.md"));
    const QString pdf = m_dir.filePath(QStringLiteral("manual.pdf"));
    QVERIFY(writeFile(source, markdown));
    QFile::remove(pdf);

    const Finished made = runTool(QStringLiteral(MKMANUAL_EXECUTABLE), {source, pdf});
    QVERIFY2(made.ended && made.exitCode == 0, made.err.constData());
    const Finished read = runTool(QStringLiteral(PDFTOTEXT_EXECUTABLE),
        {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    QVERIFY2(read.ended && read.exitCode == 0, read.err.constData());
    const QString pdfText = QString::fromUtf8(read.out);

    // pdftotext ends each page with a form feed. Fewer pages than the row asks
    // for would leave its page boundaries untried.
    QVERIFY2(pdfText.count(QLatin1Char('\f')) >= minimumPages,
        qPrintable(QStringLiteral("%1 pages").arg(pdfText.count(QLatin1Char('\f')))));

    const QString difference = firstDifference(comparable(documentText(markdown)), comparable(pdfText));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMkManual::refuses_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");

    // An empty markdown stands for a source file that isn't there.
    const QString pdf = QStringLiteral("refused.pdf");
    // clang-format off
    //                                 markdown                                       output                         message
    QTest::newRow("no source")      << QString()                                   << pdf                         << "cannot read";
    QTest::newRow("table")          << "Text\n\n| a | b |\n|---|---|\n| 1 | 2 |\n" << pdf                         << "holds a table";
    QTest::newRow("rule")           << "Above\n\n---\n\nBelow\n"                   << pdf                         << "holds a horizontal rule";
    QTest::newRow("unwritable PDF") << "Text\n"                                    << "missing-folder/manual.pdf" << "cannot write";
    // clang-format on
}

void TestMkManual::refuses()
{
    QFETCH(QString, markdown);
    QFETCH(QString, output);
    QFETCH(QString, message);

    const QString source = m_dir.filePath(QStringLiteral("refused.md"));
    const QString pdf = m_dir.filePath(output);
    QFile::remove(source);
    QFile::remove(pdf);
    if (!markdown.isEmpty())
        QVERIFY(writeFile(source, markdown));

    const Finished made = runTool(QStringLiteral(MKMANUAL_EXECUTABLE), {source, pdf});
    QVERIFY(made.ended);
    QCOMPARE(made.exitCode, 1);
    QVERIFY2(made.err.contains(message.toUtf8()), made.err.constData());
    QVERIFY(!QFile::exists(pdf));
}

QTEST_MAIN(TestMkManual)
#include "tst_mkmanual.moc"
