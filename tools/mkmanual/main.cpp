// mkmanual: renders the user manual from Markdown to PDF at build time.
//
//   mkmanual <manual.md> <manual.pdf>
//
// Runs on the offscreen platform; exits 1 with a line on stderr when the
// source can't be read, holds something this renderer doesn't draw, or the
// PDF can't be written.
#include <cmath>
#include <cstdio>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>

namespace {

int failWith(const QString &message)
{
    std::fprintf(stderr, "mkmanual: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// The pages are drawn line by line (see drawPage), which covers the text and
// the list markers. Tables, block backgrounds and rules would silently go
// missing, so a manual that grows one stops the build instead. Returns what
// was found, or an empty string.
QString undrawnContent(const QTextDocument &document)
{
    if (!document.rootFrame()->childFrames().isEmpty())
        return QStringLiteral("a table");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.background().style() != Qt::NoBrush)
            return QStringLiteral("a block with a background");
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            return QStringLiteral("a horizontal rule");
    }
    return {};
}

// The page a laid-out line lies on. With a page size set, the layout moves a
// line that would cross a page's end to the top of the next page, so no line
// spans two; taking its middle keeps a top that lies a rounding error before a
// page boundary on the right page.
int pageOfLine(qreal top, qreal height, qreal pageHeight)
{
    return int(std::floor((top + height / 2) / pageHeight));
}

// A list item's bullet or number, left of its first line, in the size and
// place Qt's own drawing of the document gives it.
void drawListMarker(QPainter &painter, const QTextBlock &block, const QPointF &origin, QPaintDevice *device,
    const QBrush &text)
{
    const QTextList *list = block.textList();
    const QTextCharFormat charFormat = QTextCursor(block).charFormat();
    const QFont font(charFormat.font(), device);
    const QFontMetrics metrics(font);
    const QPoint lineStart
        = origin.toPoint() + block.layout()->lineAt(0).naturalTextRect().topLeft().toPoint();
    const qreal gap = metrics.horizontalAdvance(QLatin1Char(' '));
    const QBrush foreground = charFormat.foreground().style() == Qt::NoBrush ? text : charFormat.foreground();

    const QTextListFormat::Style style = list->format().style();
    if (style == QTextListFormat::ListStyleUndefined)
        return;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(foreground, 0));
    if (style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
        || style == QTextListFormat::ListSquare) {
        // Whole device units, as Qt sizes it.
        const qreal side = metrics.lineSpacing() / 3;
        const QRectF mark(
            lineStart + QPointF(-gap - side, metrics.height() / 2 - side / 2), QSizeF(side, side));
        if (style == QTextListFormat::ListSquare) {
            painter.fillRect(mark, text);
        } else if (style == QTextListFormat::ListCircle) {
            painter.setPen(QPen(text, 0));
            painter.drawEllipse(mark.translated(0.5, 0.5));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(text);
            painter.drawEllipse(mark);
        }
    } else {
        const QString number = list->itemText(block);
        QTextLayout layout(number, font, device);
        layout.setTextOption(QTextOption(Qt::AlignLeft | Qt::AlignAbsolute));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid())
            line.setLeadingIncluded(true);
        layout.endLayout();
        layout.draw(
            &painter, QPointF(lineStart.x() - gap - metrics.horizontalAdvance(number), lineStart.y()));
    }
    painter.restore();
}

// Draws the lines that lie on `page`, and only those, with the painter's
// origin at the document's top. Drawing the whole layout under a clip to the
// page would hide the other pages' lines but still write their text into the
// PDF, where search and copy find it twice.
void drawPage(QPainter &painter, const QTextDocument &document, int page, qreal pageHeight)
{
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    const QBrush text = QGuiApplication::palette().text();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!block.isVisible() || lines->lineCount() == 0)
            continue;
        // The block's lines are placed relative to this point.
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            if (pageOfLine(origin.y() + line.y(), line.height(), pageHeight) != page)
                continue;
            if (i == 0 && block.textList())
                drawListMarker(painter, block, origin, layout->paintDevice(), text);
            painter.setPen(QPen(text, 0));
            line.draw(&painter, origin);
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return failWith(QStringLiteral("usage: mkmanual <manual.md> <manual.pdf>"));

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return failWith(
            QStringLiteral("cannot read ") + args.at(1) + QStringLiteral(": ") + source.errorString());
    const QString markdown = QString::fromUtf8(source.readAll());

    QTextDocument document;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setMarkdown(markdown);
    const QString undrawn = undrawnContent(document);
    if (!undrawn.isEmpty())
        return failWith(args.at(1) + QStringLiteral(" holds ") + undrawn
            + QStringLiteral(", which mkmanual doesn't draw"));

    QPdfWriter pdf(args.at(2));
    pdf.setTitle(QStringLiteral("Reelwright user manual"));
    pdf.setCreator(QStringLiteral("Reelwright"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    pdf.setResolution(300);

    QPainter painter;
    if (!painter.begin(&pdf))
        return failWith(QStringLiteral("cannot write ") + args.at(2));

    // Lay the text out on pages of the writer's printable size, in the
    // painter's device units, and draw page after page.
    const QSizeF pageSize(pdf.width(), pdf.height());
    document.documentLayout()->setPaintDevice(&pdf);
    document.setPageSize(pageSize);
    const int pages = document.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            pdf.newPage();
        painter.save();
        painter.translate(0, -page * pageSize.height());
        drawPage(painter, document, page, pageSize.height());
        painter.restore();
    }
    painter.end();
    return 0;
}
