// mkmanual: renders the user manual from Markdown to PDF at build time.
//
//   mkmanual <manual.md> <manual.pdf>
//
// Runs on the offscreen platform; exits 1 with a line on stderr when the
// source can't be read or the PDF can't be written.
#include <cstdio>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace {

int failWith(const QString &message)
{
    std::fprintf(stderr, "mkmanual: %s\n", message.toLocal8Bit().constData());
    return 1;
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

    QPdfWriter pdf(args.at(2));
    pdf.setTitle(QStringLiteral("Reelwright user manual"));
    pdf.setCreator(QStringLiteral("Reelwright"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    pdf.setResolution(300);

    QTextDocument document;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setMarkdown(markdown);

    QPainter painter;
    if (!painter.begin(&pdf))
        return failWith(QStringLiteral("cannot write ") + args.at(2));

    // Lay the text out on pages of the writer's printable size, in the
    // painter's device units, and draw page after page.
    const QRectF pageRect(QPointF(0, 0), QSizeF(pdf.width(), pdf.height()));
    document.documentLayout()->setPaintDevice(&pdf);
    document.setPageSize(pageRect.size());
    const int pages = document.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            pdf.newPage();
        painter.save();
        painter.translate(0, -page * pageRect.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = pageRect.translated(0, page * pageRect.height());
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    painter.end();
    return 0;
}
