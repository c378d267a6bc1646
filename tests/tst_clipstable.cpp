// The clips table and clip collection as the user meets them: the row texts, the
// columns per system, picking folders, loading clips probed by the real FFprobe
// (on the clips the build makes, tests/fixtures/make-clips.sh), and drag and
// drop. Runs offscreen in a temporary HOME.
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTableWidget>
#include <QtTest>

#include "appcontext.h"
#include "clips/cliprows.h"
#include "clips/proberun.h"
#include "cliptext.h"
#include "platform.h"
#include "startup.h"
#include "testhome.h"
#include "ui_mainwindow.h"
#include "windowInit.h"

namespace {

// Puts a record at the end of the engine's list, as it is (not probed).
void addClip(WatchEngine &engine, std::shared_ptr<ClipInfo> clip)
{
    // The list is copied, extended and handed back whole. The records are shared pointers, so
    // those already in the list remain the same objects.
    std::vector<std::shared_ptr<ClipInfo>> clips = engine.clips();
    clips.push_back(std::move(clip));
    engine.setClips(std::move(clips));
}

const QString ffprobe = QStringLiteral(FFPROBE_EXECUTABLE);

// A test table's column holds a plain QString, so the marker text stands for a value the record
// doesn't have.
std::optional<QString> optionalText(const QString &text)
{
    if (text == unset)
        return std::nullopt;
    return text;
}

QString fixture(const QString &name)
{
    return QStringLiteral(TEST_FIXTURE_DIR "/") + name;
}

// Copies the named fixture clips into `folder` (made when missing).
bool copyClips(const QString &folder, const QStringList &names)
{
    // QFile::copy doesn't overwrite, so a name that already exists in the folder makes this return
    // false. The names must be bare file names: a copy keeps its name and only `folder` itself is
    // created.
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &name : names) {
        if (!QFile::copy(fixture(name), folder + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Row `row` of the table as "cell|cell|cell|cell|cell".
QString rowText(const QTableWidget *table, int row)
{
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem *item = table->item(row, column);
        cells.append(item ? item->text() : QStringLiteral("<none>"));
    }
    return cells.join(QLatin1Char('|'));
}

QStringList tableText(const QTableWidget *table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows.append(rowText(table, row));
    return rows;
}

QString statusToolTip(const QTableWidget *table, int row)
{
    // Column 4 is Status, the column that carries the failure text as its tool tip.
    const QTableWidgetItem *item = table->item(row, 4);
    return item ? item->toolTip() : QString();
}

bool allProbed(const std::vector<std::shared_ptr<ClipInfo>> &clips)
{
    // A failed record counts as finished whether or not it is marked processed, otherwise a wait
    // on it could run into its timeout. An empty list counts as finished at once, so callers check
    // first that their clips were listed.
    for (const auto &clip : clips) {
        if (!clip->processed && clip->status != ClipStatus::Failed)
            return false;
    }
    return true;
}

// What a dialog was asked, and what it answers.
struct FakeDialog
{
    // Empty by default, which is what a cancelled dialog answers.
    QString answer;
    QStringList captions{};
    QStringList starts{};
    QList<QWidget *> parents{};

    // The returned function keeps a pointer to this object, so the FakeDialog must stay where it
    // is for as long as the window may open a dialog. `answer` is read at the time of the call: a
    // test can change it between two picks without installing the function again.
    Mywindow::FolderDialog function()
    {
        return [this](QWidget *parent, const QString &caption, const QString &start) {
            parents.append(parent);
            captions.append(caption);
            starts.append(start);
            return answer;
        };
    }
};

// Qt hands a drop to the widget that took the drag's enter event, and keeps
// that widget until the drag leaves or drops: every drag here ends in one of
// the two, so no later test can meet a window already gone.
bool sendDragEnter(Mywindow &window, QMimeData &mime)
{
    // sendEvent delivers before it returns, so the answer can be read from the event straight
    // away. The event refers to `mime` without copying it; the caller keeps it alive.
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
}

void sendDragLeave(Mywindow &window)
{
    QDragLeaveEvent event;
    QApplication::sendEvent(&window, &event);
}

// Builds one set of URLs, the local paths first and `more` after them, and plays the drag's enter
// and drop with it. `more` is for URLs that fromLocalFile can't make, such as web addresses or
// names that aren't text.
void sendDrop(Mywindow &window, const QStringList &paths, const QList<QUrl> &more = {})
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    urls.append(more);
    QMimeData mime;
    mime.setUrls(urls);
    // A failed check here returns from this helper only; the calling test goes on, with the
    // failure recorded.
    QVERIFY(sendDragEnter(window, mime));
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
    QVERIFY(event.isAccepted());
}

} // namespace

// One AppContext serves all tests, while the data folder and the work folder are fresh for each
// test and each data row. Preferences that one row stores therefore can't reach the next.
class TestClipsTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clipRowTexts_data();
    void clipRowTexts();
    void clipRowToolTips_data();
    void clipRowToolTips();

    void columns_data();
    void columns();
    void centredColumns_data();
    void centredColumns();
    void linuxTextsFit_data();
    void linuxTextsFit();
    void emptyListKeepsRows();
    void rowsUpdateInPlace();

    void probedRow_data();
    void probedRow();
    void folderRows();
    void droppedRecordStillAnalysed();
    void donelistMarksDone();

    void cancelledDialog_data();
    void cancelledDialog();
    void startWatchingOrder_data();
    void startWatchingOrder();

    void dragEnter_data();
    void dragEnter();
    void drop_data();
    void drop();
    void hostileFolder_data();
    void hostileFolder();

private:
    // Asks Prefs anew at each call, so the checks in init() see the folder the program would use
    // at that moment.
    QString dataFolder() const { return Prefs::locateDataFolder(); }
    // A window that probes with the real FFprobe.
    std::unique_ptr<Mywindow> makeWindow();

    // Members are destroyed in reverse order, so the context goes before the folder of resources
    // it was built on. m_work holds a folder only between init() and cleanup().
    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestClipsTable::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_resources.isValid());
    // Has to come before the first window is made, since from then on preferences are read and
    // written in the data folder.
    QVERIFY2(isolateDataFolder(m_home.path()), qPrintable(dataFolder()));
    // Closing the last window would otherwise ask the application to quit, and later tests still
    // need its event loop for their waits.
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(m_resources.path());
    // size() is 0 for a missing file as well as for an empty one, so one check covers both.
    QVERIFY2(
        QFileInfo(fixture(QStringLiteral("Interview 01.MXF"))).size() > 0, "the clip fixtures are missing");
}

void TestClipsTable::init()
{
    // Guards the next line, which deletes the data folder with all its contents. Should the folder
    // ever lie outside the temporary home, the test stops here, before the user's own settings are
    // touched.
    QVERIFY(dataFolder().startsWith(m_home.path()));
    // Leaves each test with the default preferences; folderRows, for one, counts on subfolders
    // being switched on.
    QDir(dataFolder()).removeRecursively();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

void TestClipsTable::cleanup()
{
    // Drops the system name that columns() and linuxTextsFit() put in. Cleanup also runs after a
    // failed check, so the name can't leak into the next test.
    Platform::setSystemNameForTesting(QString());
    // QDir can't see names that aren't text, so QTemporaryDir can't remove them.
    std::error_code error;
    std::filesystem::remove_all(QFile::encodeName(m_work->path()).toStdString(), error);
    m_work.reset();
}

std::unique_ptr<Mywindow> TestClipsTable::makeWindow()
{
    // Tests that load real clips need the window from here. Those that only show records they made
    // themselves build a Mywindow directly, without setting the FFprobe path.
    auto window = std::make_unique<Mywindow>(*m_context);
    window->prefs.setText("FFprobe", ffprobe);
    return window;
}

void TestClipsTable::clipRowTexts_data()
{
    QTest::addColumn<QString>("fps"); // the record's label; <unset>: none
    QTest::addColumn<QString>("tc");
    QTest::addColumn<double>("length");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("row"); // Name|TC|Dur|FPS|Status
    QTest::addColumn<QString>("toolTip");

    //                                   fps        tc               length   status    failure
    QTest::newRow("just made") << "unknown" << unset << 0.0 << "todo"
                               << ""
                               << "Interview 01||NA|unknown|todo"
                               << "";
    // 12.0 s at 25 frames a second are 300 frames, shown as 00:00:12:00.
    QTest::newRow("12.0 s at 25") << "25"
                                  << "10:00:00:00" << 12.0 << "todo"
                                  << ""
                                  << "Interview 01|10:00:00:00|00:00:12:00|25|todo"
                                  << "";
    // 10.01 s at 30000/1001 frames a second are 300 frames. Counted 30 to the second that is 10 s
    // and no frames, and no numbers are dropped in the first minute. The semicolon marks drop
    // frame.
    QTest::newRow("10.01 s at 29.97d") << "29.97d"
                                       << "01:00:00;00" << 10.01 << "todo"
                                       << ""
                                       << "Interview 01|01:00:00;00|00:00:10;00|29.97d|todo"
                                       << "";
    // A missing rate leaves the FPS cell empty, while the rate "unknown" of a new record is shown
    // as that word. Without a usable rate the duration is NA, although the length is known.
    QTest::newRow("no video") << unset << "00:00:00:00" << 1.0 << "failed"
                              << "no video stream"
                              << "Interview 01|00:00:00:00|NA||failed"
                              << "no video stream";
    // A label that can't be read as a rate is still shown as it stands; only the duration falls
    // back to NA.
    QTest::newRow("unreadable label") << "fast"
                                      << "00:00:00:00" << 1.0 << "todo"
                                      << ""
                                      << "Interview 01|00:00:00:00|NA|fast|todo"
                                      << "";
    // An infinite length has no frame count, so it must end as NA rather than be converted to a
    // number.
    QTest::newRow("endless length") << "25"
                                    << "00:00:00:00" << qInf() << "todo"
                                    << ""
                                    << "Interview 01|00:00:00:00|NA|25|todo"
                                    << "";
    QTest::newRow("done") << "25"
                          << "10:00:00:00" << 1.0 << "done"
                          << ""
                          << "Interview 01|10:00:00:00|00:00:01:00|25|done"
                          << "";
    QTest::newRow("failed unread") << "unknown" << unset << 0.0 << "failed"
                                   << "FFprobe could not be started: No such file"
                                   << "Interview 01||NA|unknown|failed"
                                   << "FFprobe could not be started: No such file";
}

void TestClipsTable::clipRowTexts()
{
    QFETCH(QString, fps);
    QFETCH(QString, tc);
    QFETCH(double, length);
    QFETCH(QString, status);
    QFETCH(QString, failure);
    QFETCH(QString, row);
    QFETCH(QString, toolTip);

    ClipInfo clip = createclip(QStringLiteral("/w/Interview 01.MXF"));
    clip.fps = optionalText(fps);
    clip.tc = optionalText(tc);
    clip.length = length;
    clip.status = statusNamed(status).value();
    clip.failure = failure;

    const ClipRow texts = clipRow(clip);
    QStringList cells;
    // cells() gives the texts in column order, and joining them yields the same form as rowText(),
    // so one expected string serves both the bare row and the table.
    for (const QString &cell : texts.cells())
        cells.append(cell);
    QCOMPARE(cells.join(QLatin1Char('|')), row);
    QCOMPARE(texts.statusToolTip, toolTip);

    // The window shows exactly these texts.
    auto window = makeWindow();
    // The table gets its own copy of the record, so the texts worked out above and those on screen
    // come from equal but separate records.
    addClip(*window->engine, std::make_shared<ClipInfo>(clip));
    window->displayClips();
    QCOMPARE(rowText(window->ui->tableWidget, 0), row);
    QCOMPARE(statusToolTip(window->ui->tableWidget, 0), toolTip);
}

// The row's tool tips name the silence a render put in and the picture's size.
void TestClipsTable::clipRowToolTips_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("silenceNote");
    QTest::addColumn<QString>("res");
    QTest::addColumn<int>("storedHeight"); // 0: no active picture
    QTest::addColumn<QString>("statusTip");
    QTest::addColumn<QString>("nameTip");

    // The same text is expected back word for word in the Status tool tip.
    const QString note
        = QStringLiteral("R is silence: the clip has 1 audio channel, the patch names channel 2");
    // clang-format off
    QTest::newRow("done with silence")   << "done"   << ""                 << note << "1920x1080" << 0   << note << "Picture 1920x1080";
    QTest::newRow("done, no silence")    << "done"   << ""                 << ""   << "1920x1080" << 0   << ""   << "Picture 1920x1080";
    // With both a failure and a note, the failure comes first and the note follows on a line of
    // its own.
    QTest::newRow("failed with silence") << "failed" << "the output holds 1.0 s of video of the source's 2.0 s" << note << "1920x1080" << 0
                                         << "the output holds 1.0 s of video of the source's 2.0 s\n" + note << "Picture 1920x1080";
    // Without a picture size there is no tool tip on the name at all, rather than one with a gap
    // in it.
    QTest::newRow("not probed")          << "todo"   << ""                 << ""   << ""          << 0   << ""   << "";
    // 608 stored lines less 576 visible ones leave the 32 lines named in the text; in the row
    // below it is 512 - 486 = 26.
    QTest::newRow("D-10 625")            << "done"   << ""                 << ""   << "720x576"   << 608 << ""
                                         << "Picture 720x576 (stored 720x608; the 32 lines of vertical blanking above it are cropped)";
    QTest::newRow("D-10 525")            << "todo"   << ""                 << ""   << "720x486"   << 512 << ""
                                         << "Picture 720x486 (stored 720x512; the 26 lines of vertical blanking above it are cropped)";
    // clang-format on
}

void TestClipsTable::clipRowToolTips()
{
    QFETCH(QString, status);
    QFETCH(QString, failure);
    QFETCH(QString, silenceNote);
    QFETCH(QString, res);
    QFETCH(int, storedHeight);
    QFETCH(QString, statusTip);
    QFETCH(QString, nameTip);

    ClipInfo clip = createclip(QStringLiteral("/w/Interview 01.MXF"));
    clip.status = statusNamed(status).value();
    clip.failure = failure;
    clip.silenceNote = silenceNote;
    clip.res = res;
    // For "720x576" stored in 608 lines, section() returns "576", and the record gets a stored
    // size of 720x608, a picture of 720x576 and an offset of 608 - 576 = 32 lines. Both rows that
    // come here are 720 wide, which is why the width is fixed. The other rows leave activePicture
    // unset.
    if (storedHeight > 0) {
        const int height = res.section(QLatin1Char('x'), 1).toInt();
        clip.activePicture = ActivePicture{720, storedHeight, 720, height, storedHeight - height, {}};
    }
    const ClipRow texts = clipRow(clip);
    QCOMPARE(texts.statusToolTip, statusTip);
    QCOMPARE(texts.nameToolTip, nameTip);

    auto window = makeWindow();
    addClip(*window->engine, std::make_shared<ClipInfo>(clip));
    window->displayClips();
    QCOMPARE(statusToolTip(window->ui->tableWidget, 0), statusTip);
    QCOMPARE(window->ui->tableWidget->item(0, 0)->toolTip(), nameTip);
}

void TestClipsTable::columns_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QList<int>>("widths");

    QTest::newRow("Windows") << "Windows" << QList<int>{24, 70, 80, 80, 240};
    QTest::newRow("macOS") << "Darwin" << QList<int>{264, 84, 94, 94, 45};
    QTest::newRow("Linux") << "Linux" << QList<int>{111, 116, 116, 86, 152};
    // A system the program has no widths of its own for gets those of Linux.
    QTest::newRow("another system") << "FreeBSD" << QList<int>{111, 116, 116, 86, 152};
}

void TestClipsTable::columns()
{
    QFETCH(QString, system);
    QFETCH(QList<int>, widths);

    // The name must be set before the window is made: the widths are read straight after
    // construction, so they have to be chosen by then.
    Platform::setSystemNameForTesting(system);
    Mywindow window(*m_context);
    const QTableWidget *table = window.ui->tableWidget;
    QStringList labels;
    QList<int> actual;
    for (int column = 0; column < table->columnCount(); ++column) {
        labels.append(table->horizontalHeaderItem(column)->text());
        actual.append(table->columnWidth(column));
    }
    QCOMPARE(labels, (QStringList{"Name", "TC", "Dur", "FPS", "Status"}));
    QCOMPARE(actual, widths);
}

void TestClipsTable::centredColumns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("centred");

    QTest::newRow("Name") << 0 << false;
    QTest::newRow("TC") << 1 << false;
    QTest::newRow("Dur") << 2 << true;
    QTest::newRow("FPS") << 3 << true;
    QTest::newRow("Status") << 4 << false;
}

void TestClipsTable::centredColumns()
{
    QFETCH(int, column);
    QFETCH(bool, centred);

    Mywindow window(*m_context);
    QTableWidget *table = window.ui->tableWidget;
    ClipInfo clip = createclip(QStringLiteral("/w/Clip0042.mxf"));
    clip.fps = QStringLiteral("25");
    clip.tc = QStringLiteral("10:00:00:00");
    clip.length = 2.0;
    // A cell's index is valid only when the table has a row, so one clip has to be shown first.
    addClip(*window.engine, std::make_shared<ClipInfo>(clip));
    window.displayClips();

    const QModelIndex index = table->model()->index(0, column);
    QAbstractItemDelegate *delegate = table->itemDelegate(index);
    // The cast gives null when the column draws with some other delegate, which is how an
    // uncentred column is told apart.
    auto *align = dynamic_cast<AlignDelegate *>(delegate);
    QCOMPARE(align != nullptr, centred);
    // The cells keep Qt's default alignment; only the delegate centres.
    QCOMPARE(table->item(0, column)->textAlignment(), 0);
    // itemDelegate() falls back to the table's general delegate, while itemDelegateForColumn()
    // gives null when the column has none of its own. This confirms that nothing was installed for
    // the column.
    if (!centred) {
        QVERIFY(!table->itemDelegateForColumn(column));
        return;
    }
    // One delegate, the table's child, serves both columns.
    QCOMPARE(align, window.alignDelegate);
    QCOMPARE(align->parent(), table);
    QStyleOptionViewItem option;
    // Fills in the option as painting a cell would, so the alignment can be checked without
    // drawing anything.
    align->initStyleOption(&option, index);
    QCOMPARE(int(option.displayAlignment), int(Qt::AlignCenter));
    // The base class filled the option in first.
    QCOMPARE(option.text, table->item(0, column)->text());
}

// The timecodes end in the highest frame number of their rate, 24 at 25 frames a second and 29 in
// drop frame, so every field has both its digits.
void TestClipsTable::linuxTextsFit_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    QTest::newRow("TC, frames") << 1 << "23:59:59:24";
    QTest::newRow("TC, drop frame") << 1 << "23:59:59;29";
    QTest::newRow("Dur, frames") << 2 << "23:59:59:24";
    QTest::newRow("Dur, drop frame") << 2 << "23:59:59;29";
    QTest::newRow("Dur, NA") << 2 << "NA";
    QTest::newRow("FPS") << 3 << "59.94d";
    QTest::newRow("FPS, unknown") << 3 << "unknown";
    QTest::newRow("Status, failed") << 4 << "failed";
    QTest::newRow("Status, rendering") << 4 << "rendering 100%";
}

// The table as the program shows it on Linux: the theme's style and the style
// sheet applied as at start-up, the font they give the table measured.
void TestClipsTable::linuxTextsFit()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    // Style, palette and style sheet belong to the whole application, so they are noted before the
    // theme changes them. The style's object name is the key QStyleFactory needs to make it again.
    const QString previousStyle = QApplication::style()->objectName();
    const QPalette previousPalette = QApplication::palette();
    // Runs on every way out, also when a check below returns early, so later tests aren't measured
    // with this theme. The palette is put back after the style, because changing the style can
    // reset the colours.
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(previousStyle));
        QApplication::setPalette(previousPalette);
    });
    // The theme comes from the resources in the source tree; the shared context was built on an
    // empty temporary folder.
    AppContext shipped(QStringLiteral(REELWRIGHT_SOURCE_RESOURCES));
    QVERIFY(applyTheme(shipped));
    QVERIFY(applyStyleSheet(shipped));

    Platform::setSystemNameForTesting(QStringLiteral("Linux"));
    Mywindow window(*m_context);
    QTableWidget *table = window.ui->tableWidget;
    ClipInfo clip = createclip(QStringLiteral("/w/Clip0042.mxf"));
    addClip(*window.engine, std::make_shared<ClipInfo>(clip));
    window.displayClips();
    // The text is written straight into the cell, so a column can be measured with its longest
    // content without a clip that would produce it.
    table->item(0, column)->setText(text);
    window.show();
    // Measured only once the window is on screen, when the style sheet's font and the layout have
    // been applied to the table.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!qApp->styleSheet().isEmpty());

    // What the item delegate draws the cell with: the table's font, a text
    // margin on either side, and the grid line the cell gives up.
    const QModelIndex index = table->model()->index(0, column);
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.widget = table;
    option.rect = table->visualRect(index);
    // The margin the item delegate leaves on each side of the text: the style's focus frame margin
    // plus one pixel.
    const int textMargin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const int grid = table->showGrid() ? 1 : 0;
    const int textWidth = QFontMetrics(option.font).horizontalAdvance(text);
    const int width = table->columnWidth(column);
    // With a margin of 3 px and the grid shown, a text of 80 px needs 80 + 2 * 3 + 1 = 87 px.
    // Anything narrower would be cut off with an ellipsis.
    QVERIFY2(textWidth + 2 * textMargin + grid <= width,
        qPrintable(QStringLiteral("\"%1\" is %2 px in %3, the column %4 px")
                       .arg(text)
                       .arg(textWidth)
                       .arg(option.font.toString())
                       .arg(width)));
    // The style's own answer, with whatever padding the style sheet gives a cell.
    const QSize hint = table->itemDelegate(index)->sizeHint(option, index);
    QVERIFY2(hint.width() + grid <= width, qPrintable(QString::number(hint.width())));
    qDebug("%s: %d px of text, %d px needed, column %d px", qPrintable(text), textWidth,
        textWidth + 2 * textMargin + grid, width);

    // Nor does the table scroll sideways to show them.
    int columns = 0;
    // The Linux widths add up to 111 + 116 + 116 + 86 + 152 = 581 px. The viewport is what remains
    // of the table inside its frame and scroll bars, so widening one column may mean narrowing
    // another.
    for (int each = 0; each < table->columnCount(); ++each)
        columns += table->columnWidth(each);
    QVERIFY2(columns <= table->viewport()->width(),
        qPrintable(
            QStringLiteral("%1 px of columns, %2 px of room").arg(columns).arg(table->viewport()->width())));
}

// An empty list leaves the previous rows standing, so the number of rows in the table doesn't tell
// how many clips the engine holds.
void TestClipsTable::emptyListKeepsRows()
{
    Mywindow window(*m_context);
    addClip(*window.engine, std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/A.mxf"))));
    addClip(*window.engine, std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/B.mxf"))));
    window.displayClips();
    const QStringList shown = tableText(window.ui->tableWidget);
    QCOMPARE(shown, (QStringList{"A||NA|unknown|todo", "B||NA|unknown|todo"}));

    window.engine->setClips({});
    window.displayClips();
    QCOMPARE(tableText(window.ui->tableWidget), shown);

    // Loading an empty list changes nothing either.
    window.pick_watchfolder(QStringList());
    // The engine's list is empty while the table still shows A and B: the two are expected to
    // differ here.
    QVERIFY(window.engine->clips().empty());
    QCOMPARE(tableText(window.ui->tableWidget), shown);
}

void TestClipsTable::rowsUpdateInPlace()
{
    // A rebuild shows the list as a fresh table would: fewer rows, changed
    // texts, a tool tip gone, and a user's edit discarded.
    Mywindow window(*m_context);
    QTableWidget *table = window.ui->tableWidget;
    auto failed = std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/A.mxf")));
    failed->status = ClipStatus::Failed;
    failed->failure = QStringLiteral("no video stream");
    // Three rows to begin with, the first with a tool tip, so that the shorter list below has both
    // a row and a tool tip to get rid of.
    window.engine->setClips({failed, std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/B.mxf"))),
        std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/C.mxf")))});
    window.displayClips();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(statusToolTip(table, 0), QStringLiteral("no video stream"));

    table->item(0, 0)->setText(QStringLiteral("edited"));
    // A new record for the same path, without the failure. The row must take its texts from this
    // one and keep nothing of the old.
    auto again = std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/A.mxf")));
    again->fps = QStringLiteral("25");
    again->tc = QStringLiteral("01:00:00:00");
    again->length = 1.0;
    // B's record is taken over from the current list, so one row keeps its record, one gets a new
    // one, and C disappears.
    window.engine->setClips({again, window.engine->clips()[1]});
    window.displayClips();
    QCOMPARE(tableText(table), (QStringList{"A|01:00:00:00|00:00:01:00|25|todo", "B||NA|unknown|todo"}));
    // The tool tip has to be cleared explicitly when a cell is used again, or the old failure
    // would still show on a healthy clip.
    QCOMPARE(statusToolTip(table, 0), QString());
}

void TestClipsTable::probedRow_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("row"); // after the probe: Name|TC|Dur|FPS|Status
    QTest::addColumn<QString>("toolTip"); // part of the Status tool tip; empty: none

    // A bare file name among the fixtures; the expected Name cell is the same without its last
    // extension.
    QTest::newRow("25p") << "Interview 01.MXF"
                         << "Interview 01|10:00:00:00|00:00:01:00|25|todo"
                         << "";
    QTest::newRow("interlaced") << "interlaced.mxf"
                                << "interlaced|09:59:50:00|00:00:01:00|25|todo"
                                << "";
    // 29.97d is a drop frame rate, so both the start timecode and the duration carry the
    // semicolon.
    QTest::newRow("drop frame") << "Café ü.mxf"
                                << "Café ü|01:00:00;00|00:00:01;00|29.97d|todo"
                                << "";
    // FFprobe can read this file, but without a picture it is no clip to work on: the timecode
    // stays at zero and the FPS cell is empty.
    QTest::newRow("audio only") << "audio only.mxf"
                                << "audio only|00:00:00:00|NA||failed"
                                << "no video stream";
    QTest::newRow("not media") << "not media.mxf"
                               << "not media|00:00:00:00|NA||failed"
                               << "Invalid data found when processing input";
    // A file of no bytes ends like one that isn't media: the failure comes from FFprobe, not from
    // a check of the size beforehand.
    QTest::newRow("empty file") << "empty.mxf"
                                << "empty|00:00:00:00|NA||failed"
                                << "Invalid data found when processing input";
}

void TestClipsTable::probedRow()
{
    QFETCH(QString, clip);
    QFETCH(QString, row);
    QFETCH(QString, toolTip);

    const QString folder = m_work->filePath(QStringLiteral("watch"));
    QVERIFY(copyClips(folder, {clip}));
    auto window = makeWindow();
    // The click opens the fake dialog, which answers with the folder at once, so the whole pick is
    // over when click() returns.
    FakeDialog dialog{folder};
    window->folderDialog = dialog.function();
    window->ui->pick_watchfolder->click();
    QCOMPARE(window->prefs.text("watchfolder"), folder);

    // At once, before the probe has ended.
    const QTableWidget *table = window->ui->tableWidget;
    // Takes off the last extension only, as the Name column does.
    const QString name = QFileInfo(clip).completeBaseName();
    // The rows must be there before any result: a pick lists the clips and starts the probes
    // without waiting for them. No event loop is run by the test between the click and this check.
    QCOMPARE(tableText(table), QStringList{name + QStringLiteral("||NA|unknown|todo")});
    QVERIFY(statusToolTip(table, 0).isEmpty());

    // The wait keeps the event loop turning, which the FFprobe processes need to report their end.
    QTRY_VERIFY_WITH_TIMEOUT(allProbed(window->engine->clips()), 20000);
    // Tried repeatedly, because the record may be complete a moment before its row is redrawn.
    QTRY_COMPARE(tableText(table), QStringList{row});
    if (toolTip.isEmpty())
        QVERIFY(statusToolTip(table, 0).isEmpty());
    else
        QVERIFY2(statusToolTip(table, 0).contains(toolTip), qPrintable(statusToolTip(table, 0)));
    // The processes are released once their runs have ended.
    QTRY_COMPARE(window->findChildren<QProcess *>().size(), 0);
}

void TestClipsTable::folderRows()
{
    // A whole folder, with a clip in a subfolder: rows in path order at once,
    // every one filled in once the probes have ended.
    const QString folder = m_work->filePath(QStringLiteral("watch"));
    QVERIFY(copyClips(
        folder, {"Interview 01.MXF", "interlaced.mxf", "Café ü.mxf", "audio only.mxf", "empty.mxf"}));
    QVERIFY(copyClips(folder + QStringLiteral("/card"), {"interlaced.mxf"}));
    auto window = makeWindow();
    // Relies on the default of the fresh preferences; with subfolders off, the clip in card/ would
    // be missing below.
    QVERIFY(window->prefs.flag("sourceSub"));
    FakeDialog dialog{folder};
    window->folderDialog = dialog.function();
    // The overload with a bool asks through folderDialog, while the one with a QStringList loads
    // the files it is given.
    window->pick_watchfolder(false);

    const QTableWidget *table = window->ui->tableWidget;
    // Capitals come before small letters, and card/interlaced.mxf sorts by its folder, between
    // "audio only" and "empty". That is why a row called interlaced stands ahead of "empty" as
    // well as after it.
    QCOMPARE(tableText(table),
        (QStringList{"Café ü||NA|unknown|todo", "Interview 01||NA|unknown|todo",
            "audio only||NA|unknown|todo", "interlaced||NA|unknown|todo", "empty||NA|unknown|todo",
            "interlaced||NA|unknown|todo"}));
    // Two rows share the name interlaced, so only the full path proves that the fourth is the one
    // from the subfolder.
    QCOMPARE(window->engine->clips()[3]->fullpath, folder + QStringLiteral("/card/interlaced.mxf"));

    QTRY_VERIFY_WITH_TIMEOUT(allProbed(window->engine->clips()), 30000);
    QTRY_COMPARE(tableText(table),
        (QStringList{"Café ü|01:00:00;00|00:00:01;00|29.97d|todo",
            "Interview 01|10:00:00:00|00:00:01:00|25|todo", "audio only|00:00:00:00|NA||failed",
            "interlaced|09:59:50:00|00:00:01:00|25|todo", "empty|00:00:00:00|NA||failed",
            "interlaced|09:59:50:00|00:00:01:00|25|todo"}));
}

void TestClipsTable::droppedRecordStillAnalysed()
{
#ifdef Q_OS_UNIX
    // List A holds a clip and a FIFO named like one: FFprobe waits on the FIFO
    // for a writer that never comes, until the queue stops it. Folder B is
    // picked at once and replaces A. A's records are still analysed, and the
    // FIFO's end, which comes after B's clip is shown, rebuilds the table to
    // B's list again.
    const QString folderA = m_work->filePath(QStringLiteral("A"));
    const QString folderB = m_work->filePath(QStringLiteral("B"));
    QVERIFY(copyClips(folderA, {"Interview 01.MXF"}));
    QVERIFY(copyClips(folderB, {"interlaced.mxf"}));
    const QString fifo = folderA + QStringLiteral("/stalled.mxf");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    auto window = makeWindow();
    // Room for all three probes at once: A's clip, the stalled FIFO and B's clip. With fewer
    // places the FIFO could keep B's clip waiting.
    window->engine->probes().setMaxRunning(3);
    // A balance: long enough for B's row to be filled in while the FIFO is still being probed, and
    // short enough for the FIFO to be given up within the 20000 ms wait below.
    window->engine->probes().setTimeout(6000);
    // The files are named one by one because collecting from a folder leaves FIFOs out, and the
    // stalled probe is the point here.
    window->pick_watchfolder(QStringList{folderA + QStringLiteral("/Interview 01.MXF"), fifo});
    // The copy shares the records, so they can still be looked at once the engine holds B's list
    // instead.
    const std::vector<std::shared_ptr<ClipInfo>> listA = window->engine->clips();
    QCOMPARE(listA.size(), size_t(2));
    FakeDialog dialog{folderB};
    window->folderDialog = dialog.function();
    window->pick_watchfolder(false);

    QTableWidget *table = window->ui->tableWidget;
    QTRY_COMPARE_WITH_TIMEOUT(
        tableText(table), QStringList{"interlaced|09:59:50:00|00:00:01:00|25|todo"}, 20000);
    // Confirms that the FIFO's probe is still under way. If it had ended already, no later event
    // would rebuild the table and the check at the end would prove nothing.
    QVERIFY(!listA[1]->processed && listA[1]->status == ClipStatus::Todo);
    // A marker that only a rebuild can wipe out. When the last comparison finds B's own text
    // again, the table was redrawn after this point, and from B's list rather than A's.
    table->item(0, 0)->setText(QStringLiteral("edited"));

    QTRY_VERIFY_WITH_TIMEOUT(allProbed(listA), 20000);
    QCOMPARE(listA[0]->tc.value_or(unset), QStringLiteral("10:00:00:00"));
    QCOMPARE(clipStatusText(listA[0]->status), QStringLiteral("todo"));
    QCOMPARE(clipStatusText(listA[1]->status), QStringLiteral("failed"));
    // The failure text tells that the queue stopped the run for want of an answer, not that
    // FFprobe reported an error itself.
    QVERIFY2(listA[1]->failure.contains(QStringLiteral("no answer")), qPrintable(listA[1]->failure));
    QTRY_COMPARE(tableText(table), QStringList{"interlaced|09:59:50:00|00:00:01:00|25|todo"});
#else
    QSKIP("FIFOs are a Unix thing");
#endif
}

void TestClipsTable::donelistMarksDone()
{
    const QString folder = m_work->filePath(QStringLiteral("watch"));
    QVERIFY(copyClips(folder, {"Interview 01.MXF", "interlaced.mxf"}));
    auto window = makeWindow();
    // The names are base names without an extension, and they are set before the clips are loaded,
    // because the status is wanted as soon as the rows appear.
    window->engine->setDoneNames(QStringList{"interlaced"});
    window->pick_watchfolder(QStringList{
        folder + QStringLiteral("/Interview 01.MXF"), folder + QStringLiteral("/interlaced.mxf")});
    // Being done doesn't spare a clip its probe: the row starts without timecode and rate like the
    // other.
    QCOMPARE(tableText(window->ui->tableWidget),
        (QStringList{"Interview 01||NA|unknown|todo", "interlaced||NA|unknown|done"}));
    QTRY_VERIFY_WITH_TIMEOUT(allProbed(window->engine->clips()), 20000);
    QTRY_COMPARE(
        rowText(window->ui->tableWidget, 1), QStringLiteral("interlaced|09:59:50:00|00:00:01:00|25|done"));
}

void TestClipsTable::cancelledDialog_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("field");

    // The columns are which button to press, the caption the dialog must get, and the preference
    // that must remain as it was.
    QTest::newRow("watch folder") << "watch"
                                  << "Select a watchfolder."
                                  << "watchfolder";
    QTest::newRow("output folder") << "out"
                                   << "Select an Output folder."
                                   << "lastoutputloc";
}

void TestClipsTable::cancelledDialog()
{
    QFETCH(QString, picker);
    QFETCH(QString, caption);
    QFETCH(QString, field);

    const QString watch = m_work->filePath(QStringLiteral("watch"));
    const QString out = m_work->filePath(QStringLiteral("out"));
    QVERIFY(copyClips(watch, {"interlaced.mxf"}));
    QVERIFY(QDir().mkpath(out));
    auto window = makeWindow();
    // Stored directly instead of picked, so a start folder is known while no clips have been
    // loaded from it.
    window->prefs.setText("watchfolder", watch);
    addClip(*window->engine, std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/Shown.mxf"))));
    window->displayClips();
    // Noted rather than assumed: what matters is that cancelling doesn't change the button.
    const bool enabled = window->ui->startwatching->isEnabled();

    // Without an answer the dialog returns an empty string, as if the user had cancelled.
    FakeDialog dialog;
    window->folderDialog = dialog.function();
    (picker == QLatin1String("watch") ? window->ui->pick_watchfolder : window->ui->pick_outfolder)->click();

    QCOMPARE(dialog.captions, QStringList{caption});
    // The watch folder's dialog opens at the folder in use. No output folder has been chosen yet,
    // so that dialog gets an empty start.
    QCOMPARE(dialog.starts, QStringList{field == QLatin1String("watchfolder") ? watch : QString()});
    QCOMPARE(dialog.parents, QList<QWidget *>{window.get()});
    QCOMPARE(window->prefs.text("watchfolder"), watch);
    QCOMPARE(window->prefs.text("lastoutputloc"), QString());
    QCOMPARE(window->ui->startwatching->isEnabled(), enabled);
    // The clip added above is still there, in the list and in the table: a cancelled pick must not
    // load or clear anything.
    QCOMPARE(window->engine->clips().size(), size_t(1));
    QCOMPARE(tableText(window->ui->tableWidget), QStringList{"Shown||NA|unknown|todo"});
}

void TestClipsTable::startWatchingOrder_data()
{
    QTest::addColumn<QStringList>("picks"); // "watch", "out", "empty watch", "gone out"
    // One value for each pick, in the same order; the two lists must be of equal length.
    QTest::addColumn<QList<bool>>("enabled"); // the button after each pick

    QTest::newRow("watch, then out") << QStringList{"watch", "out"} << QList<bool>{false, true};
    QTest::newRow("out, then watch") << QStringList{"out", "watch"} << QList<bool>{false, true};
    // A watch folder without clips is enough to start watching: the button asks for folders, not
    // for clips.
    QTest::newRow("out, then a folder without clips")
        << QStringList{"out", "empty watch"} << QList<bool>{false, true};
    // The output folder was there when picked but is gone when the watch folder is picked, and
    // that second pick must notice.
    QTest::newRow("vanished out, then watch")
        << QStringList{"gone out", "watch"} << QList<bool>{false, false};
    // Here the folder vanishes after the last pick. The button is worked out during a pick, so it
    // stays on.
    QTest::newRow("watch, out, vanished out stays on")
        << QStringList{"watch", "out", "gone out"} << QList<bool>{false, true, true};
}

void TestClipsTable::startWatchingOrder()
{
    QFETCH(QStringList, picks);
    QFETCH(QList<bool>, enabled);

    const QMap<QString, QString> folders{
        {QStringLiteral("watch"), m_work->filePath(QStringLiteral("watch"))},
        {QStringLiteral("empty watch"), m_work->filePath(QStringLiteral("nothing"))},
        {QStringLiteral("out"), m_work->filePath(QStringLiteral("out"))},
        {QStringLiteral("gone out"), m_work->filePath(QStringLiteral("gone"))},
    };
    QVERIFY(copyClips(folders[QStringLiteral("watch")], {"interlaced.mxf"}));
    QVERIFY(QDir().mkpath(folders[QStringLiteral("empty watch")]));
    QVERIFY(QDir().mkpath(folders[QStringLiteral("out")]));
    QVERIFY(QDir().mkpath(folders[QStringLiteral("gone out")]));

    auto window = makeWindow();
    QVERIFY(!window->ui->startwatching->isEnabled());
    FakeDialog dialog;
    window->folderDialog = dialog.function();
    for (int i = 0; i < picks.size(); ++i) {
        const QString &pick = picks[i];
        // The dialog reads its answer when opened, so changing it here is enough for the next
        // click.
        dialog.answer = folders[pick];
        // Must be asked before the test for "out" below, since "gone out" ends in "out" too and
        // would be picked without being removed.
        if (pick == QLatin1String("gone out")) {
            // Picked, then removed before the next pick.
            window->ui->pick_outfolder->click();
            // Removed after the click, so the pick itself still finds the folder in place.
            QVERIFY(QDir(dialog.answer).removeRecursively());
        } else if (pick.endsWith(QLatin1String("out"))) {
            window->ui->pick_outfolder->click();
        } else {
            window->ui->pick_watchfolder->click();
        }
        QCOMPARE(window->ui->startwatching->isEnabled(), enabled[i]);
    }
}

void TestClipsTable::dragEnter_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("file URLs") << "urls" << true;
    // Any URL makes the drag welcome, web addresses included; which of them can be used is settled
    // on the drop.
    QTest::newRow("web URL") << "web" << true;
    // A path given as plain text is no URL, so it is refused even though it names a clip.
    QTest::newRow("text") << "text" << false;
    QTest::newRow("nothing") << "none" << false;
}

void TestClipsTable::dragEnter()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    Mywindow window(*m_context);
    QMimeData mime;
    if (kind == QLatin1String("urls"))
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/w/Clip0042.mxf"))});
    else if (kind == QLatin1String("web"))
        mime.setUrls({QUrl(QStringLiteral("https://example.org/Clip0042.mxf"))});
    else if (kind == QLatin1String("text"))
        mime.setText(QStringLiteral("/w/Clip0042.mxf"));
    // For the kind "none" the mime data stays empty, which must be refused like plain text.
    QCOMPARE(sendDragEnter(window, mime), accepted);
    sendDragLeave(window);
}

void TestClipsTable::drop_data()
{
    QTest::addColumn<QStringList>("dropped"); // under the work folder
    QTest::addColumn<bool>("sourceSub");
    QTest::addColumn<QString>("watchfolder"); // afterwards; "" stays unset
    QTest::addColumn<QStringList>("names"); // the rows' names afterwards

    const QStringList none;
    // "card" lies below the dropped folder, so its clip appears only with subfolders on; the next
    // row leaves it out.
    QTest::newRow("folder") << QStringList{"watch"} << true << "watch"
                            << QStringList{"Interview 01", "interlaced"};
    QTest::newRow("folder, subfolders off")
        << QStringList{"watch"} << false << "watch" << QStringList{"Interview 01"};
    // A folder in first place is taken like a picked watch folder, and the file dropped along with
    // it is left out.
    QTest::newRow("folder first, file after") << QStringList{"watch", "loose/Café ü.mxf"} << true << "watch"
                                              << QStringList{"Interview 01", "interlaced"};
    // With a file in first place the drop is a list of clips, and the watch folder stays unset.
    QTest::newRow("files") << QStringList{"loose/Café ü.mxf", "watch/Interview 01.MXF"} << true << ""
                           << QStringList{"Café ü", "Interview 01"};
    // When a file leads, the folder after it is searched with its subfolders although the setting
    // is off: interlaced comes from watch/card.
    QTest::newRow("file, then folder with subfolder") << QStringList{
        "loose/Café ü.mxf", "watch"} << false << "" << QStringList{"Café ü", "Interview 01", "interlaced"};
    // The empty folder becomes the watch folder, but with no clips found the earlier row stays on
    // display.
    QTest::newRow("empty folder") << QStringList{"nothing"} << true << "nothing" << QStringList{"Shown"};
    QTest::newRow("no clips") << QStringList{"loose/notes.txt"} << true << "" << QStringList{"Shown"};
    // Nothing is there to load, so neither the watch folder nor the list changes.
    QTest::newRow("missing file") << QStringList{"loose/gone.mxf"} << true << "" << QStringList{"Shown"};
}

void TestClipsTable::drop()
{
    QFETCH(QStringList, dropped);
    QFETCH(bool, sourceSub);
    QFETCH(QString, watchfolder);
    QFETCH(QStringList, names);

    const QString work = m_work->path();
    QVERIFY(copyClips(work + QStringLiteral("/watch"), {"Interview 01.MXF"}));
    QVERIFY(copyClips(work + QStringLiteral("/watch/card"), {"interlaced.mxf"}));
    QVERIFY(copyClips(work + QStringLiteral("/loose"), {"Café ü.mxf"}));
    QVERIFY(QDir().mkpath(work + QStringLiteral("/nothing")));
    QFile notes(work + QStringLiteral("/loose/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    auto window = makeWindow();
    // Goes through the check box, as the user would, and only when the setting differs, because a
    // click toggles it.
    if (window->prefs.flag("sourceSub") != sourceSub)
        window->ui->checkBox_sourceSub->click();
    QCOMPARE(window->prefs.flag("sourceSub"), sourceSub);
    // A clip from before the drop. Its name remains in the rows that load nothing and must be gone
    // in those that do.
    addClip(*window->engine, std::make_shared<ClipInfo>(createclip(QStringLiteral("/w/Shown.mxf"))));
    window->displayClips();
    FakeDialog dialog;
    window->folderDialog = dialog.function();

    QStringList paths;
    for (const QString &path : dropped)
        paths.append(work + QLatin1Char('/') + path);
    // The web address goes along with every drop and must leave no trace in the list.
    sendDrop(*window, paths, {QUrl(QStringLiteral("https://example.org/x.mxf"))});

    // A drop names its files itself, so no dialog may open, not even for a folder.
    QVERIFY(dialog.captions.isEmpty());
    QCOMPARE(window->prefs.text("watchfolder"),
        watchfolder.isEmpty() ? QString() : work + QLatin1Char('/') + watchfolder);
    QStringList shown;
    for (int row = 0; row < window->ui->tableWidget->rowCount(); ++row)
        shown.append(window->ui->tableWidget->item(row, 0)->text());
    QCOMPARE(shown, names);
    // The engine's list is checked along with the table, because the table keeps its old rows when
    // the list is empty.
    QCOMPARE(int(window->engine->clips().size()), names.size());
}

void TestClipsTable::hostileFolder_data()
{
    QTest::addColumn<QString>("how");

    // The same folder reaches the window in three ways, and one set of expected rows holds for
    // them all.
    QTest::newRow("picked") << "picked";
    QTest::newRow("folder dropped") << "folder dropped";
    QTest::newRow("files dropped") << "files dropped";
}

void TestClipsTable::hostileFolder()
{
    // A folder from an older share: a clip named in Latin-1 (not text on a
    // system that names files in UTF-8), a link to a FIFO and a link loop
    // named like clips, and one good clip.
    QFETCH(QString, how);
    const QString folder = m_work->filePath(QStringLiteral("hostile"));
    QVERIFY(copyClips(folder, {"interlaced.mxf"}));
    // copyClips keeps the fixture's name, so the clip is renamed to set it apart from the copy
    // with the Latin-1 name.
    QVERIFY(QFile::rename(folder + QStringLiteral("/interlaced.mxf"), folder + QStringLiteral("/good.mxf")));
    const QByteArray native = QFile::encodeName(folder);
    const QByteArray latin1 = native + "/Clip\xe9.mxf";
    std::error_code error;
    // Copied by its bytes, because a QString can't carry the name to QFile. It is a real clip, so
    // only its name can be the reason for its failing.
    std::filesystem::copy_file(QFile::encodeName(fixture(QStringLiteral("interlaced.mxf"))).toStdString(),
        latin1.toStdString(), error);
    QVERIFY2(!error, error.message().c_str());
    QCOMPARE(mkfifo(QByteArray(native + "/.fifo").constData(), 0600), 0);
    QCOMPARE(::symlink(".fifo", QByteArray(native + "/pipe.mxf").constData()), 0);
    // Each of the two links points at the other, so following them never arrives at a file.
    QCOMPARE(::symlink("loop-b.mxf", QByteArray(native + "/loop-a.mxf").constData()), 0);
    QCOMPARE(::symlink("loop-a.mxf", QByteArray(native + "/loop-b.mxf").constData()), 0);

    auto window = makeWindow();
    FakeDialog dialog{folder};
    window->folderDialog = dialog.function();
    if (how == QLatin1String("picked")) {
        window->pick_watchfolder(false);
    } else if (how == QLatin1String("folder dropped")) {
        sendDrop(*window, {folder});
    } else {
        QList<QUrl> urls;
        // The folder is percent-encoded here and the names are encoded already: %E9 reaches the
        // window as the single byte E9.
        for (const char *name : {"/Clip%E9.mxf", "/good.mxf", "/pipe.mxf", "/loop-a.mxf"})
            urls.append(QUrl::fromEncoded("file://" + native.toPercentEncoding("/") + name));
        sendDrop(*window, {}, urls);
    }

    // The Latin-1 clip is listed and failed at once; only the good clip is probed.
    const QTableWidget *table = window->ui->tableWidget;
    // The byte E9 is shown as the four characters \xE9, and "Clip" sorts before "good". The pipe
    // and the loop get no row.
    QCOMPARE(tableText(table), (QStringList{"Clip\\xE9||NA|unknown|failed", "good||NA|unknown|todo"}));
    QCOMPARE(statusToolTip(table, 0), QStringLiteral("the file name isn't valid text; rename it"));
    // The record holds the escaped text. That is for reading only and doesn't name the file on
    // disk.
    QCOMPARE(window->engine->clips()[0]->fullpath, folder + QStringLiteral("/Clip\\xE9.mxf"));
    // Running and waiting are added up, so it doesn't matter whether the one probe has started
    // yet.
    QCOMPARE(window->engine->probes().running() + window->engine->probes().waiting(), 1);
    // Built from the raw bytes: the name is escaped and quoted, and the folder follows so that the
    // user can find the file.
    QCOMPARE(unreadableClipLine(latin1),
        QStringLiteral("the file name \"Clip\\xE9.mxf\" in ") + folder
            + QStringLiteral(" isn't valid text; rename it"));

    // No probe waits on the FIFO for the queue's minute.
    QTRY_VERIFY_WITH_TIMEOUT(allProbed(window->engine->clips()), 30000);
    // The failed row must come through the good clip's redraw unchanged.
    QTRY_COMPARE(tableText(table),
        (QStringList{"Clip\\xE9||NA|unknown|failed", "good|09:59:50:00|00:00:01:00|25|todo"}));
    QCOMPARE(statusToolTip(table, 0), QStringLiteral("the file name isn't valid text; rename it"));
}

// Makes a full QApplication, which the widgets, styles and drag events here need.
QTEST_MAIN(TestClipsTable)
#include "tst_clipstable.moc"
