// The main window as the user meets it: layout, first start, option boxes,
// presets, messages and closing. Runs offscreen in a temporary HOME.
#include <functional>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QtTest>

#include "appcontext.h"
#include "boxcatcher.h"
#include "deliverablesdialog.h"
#include "farm/farmsettings.h"
#include "farmdialog.h"
#include "settings/jsonfile.h"
#include "settings/prefs.h"
#include "testhome.h"
#include "ui_mainwindow.h"
#include "windowInit.h"

namespace {

// Reads the text a user sees, whatever property the class keeps it in. Group boxes and menus hold
// it in title, the main window in windowTitle, while labels, buttons, check boxes and actions have
// a text property.
QString textOf(const QObject *object)
{
    if (auto *box = qobject_cast<const QGroupBox *>(object))
        return box->title();
    if (auto *menu = qobject_cast<const QMenu *>(object))
        return menu->title();
    if (auto *window = qobject_cast<const QMainWindow *>(object))
        return window->windowTitle();
    // An object without a text property gives an invalid QVariant, which turns into an empty
    // string. That is why rows such as centralwidget, tableWidget and statusbar expect "".
    return object->property("text").toString();
}

// Flattens the VideoCodec array into arguments, so a test can join them and look for a run such as
// "-g 30". Anything that isn't an object with that key gives an empty list, which then fails the
// comparison instead of stopping the test program. The key is looked up before operator[] because
// codecdict is const and a missing key can't be added.
QStringList videoCodec(const OrderedJson &codecdict)
{
    QStringList args;
    if (codecdict.is_object() && codecdict.contains("VideoCodec"))
        for (const auto &arg : codecdict["VideoCodec"])
            args << QString::fromStdString(arg.get<std::string>());
    return args;
}

// Gives the first entry of Format, the file extension the tests compare, such as ".mp4". A missing
// key or an empty array gives an empty string, so element 0 is read only when there is one.
QString format(const OrderedJson &codecdict)
{
    if (!codecdict.is_object() || !codecdict.contains("Format") || codecdict["Format"].empty())
        return {};
    return QString::fromStdString(codecdict["Format"][0].get<std::string>());
}

// Replaces the whole file and reports success only if every byte was taken. QFile doesn't create
// missing folders, so the folder must exist first: callers write a preset only after a window or
// storePrefs() has run.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Each test builds its own Mywindow on the shared AppContext, acts on its widgets and then checks
// the widgets, the window's prefs or preferences.json on disk. State passes from one run to the
// next only through files in the data folder, so a test that needs an earlier run calls
// storePrefs() before it builds the window. Modal boxes and dialogs are met by a BoxCatcher or by
// replacing the window's function members, since nobody is there to answer them.
class TestMywindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that slot adds. The two names must be kept in step.
    void layout_data();
    void layout();
    void creationOrder();
    void menus_data();
    void menus();

    void firstStart();
    void freshForm();
    void watchFolderEnablesStart_data();
    void watchFolderEnablesStart();
    void optionBoxes_data();
    void optionBoxes();

    void choosePreset_data();
    void choosePreset();
    void choosePresetByKeyboard();
    void unreadablePresetAtStart_data();
    void unreadablePresetAtStart();

    void aboutBox();
    void closeSaves_data();
    void closeSaves();
    void unreadableSettingsLeftAsTheyAre();
    void openFromMenus_data();
    void openFromMenus();
    void renderFarmSettings();
    void deliverableSets();

private:
    // Asks Prefs on each call and keeps no copy, so the answer follows the isolation set up in
    // initTestCase().
    QString dataFolder() const { return Prefs::locateDataFolder(); }
    QString presetFile(const QString &name) const
    {
        return dataFolder() + QStringLiteral("/presets/") + name + QStringLiteral(".json");
    }
    // A first start's preferences, edited by `edit` and saved, as if by an earlier run.
    void storePrefs(const std::function<void(Prefs &)> &edit);
    OrderedJson savedPrefs() const;
    // Shows the window and waits until the offscreen platform has exposed it.
    static bool showWindow(Mywindow &window);

    // Members are destroyed in reverse order, so the context goes before the two temporary folders
    // it may still be using. Keep the folders declared first.
    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    std::unique_ptr<AppContext> m_context;
};

// Runs once before the other tests. The data folder must be moved into the temporary home before
// anything asks Prefs for it, so the isolation comes ahead of the context.
void TestMywindow::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_resources.isValid());
    QVERIFY2(isolateDataFolder(m_home.path()), qPrintable(dataFolder()));
    // Tests close their window and carry on with new ones. With Qt's default, closing the last
    // window would ask the application to quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(m_resources.path());
}

// Runs before each test and before each data row, so every row begins as a first start with no
// data folder.
void TestMywindow::init()
{
    // This guards the recursive delete below. If the data folder lies outside the temporary home,
    // the check fails and returns before anything is removed.
    QVERIFY(dataFolder().startsWith(m_home.path()));
    QDir(dataFolder()).removeRecursively();
}

void TestMywindow::storePrefs(const std::function<void(Prefs &)> &edit)
{
    Prefs prefs;
    // The folder is gone after init(), so this loads first-start values. The edit then changes
    // only the fields a test cares about, and the rest are what a real first run would have saved.
    prefs.loadprefs();
    edit(prefs);
    QVERIFY(prefs.saveprefs().ok());
}

// Reads what is on disk, not what a window holds in memory. An unreadable file gives a null value,
// so a lookup such as savedPrefs()[key] yields null and the comparison fails with "null" in the
// message.
OrderedJson TestMywindow::savedPrefs() const
{
    const ReadResult read = readJsonFile(dataFolder() + QStringLiteral("/preferences.json"));
    return read.value.value_or(OrderedJson());
}

bool TestMywindow::showWindow(Mywindow &window)
{
    window.show();
    // Gives false if the window isn't exposed within Qt's default timeout. Callers wrap it in
    // QVERIFY so that no click or key is sent to a window that isn't up.
    return QTest::qWaitForWindowExposed(&window);
}

// Each row is named after the objectName of the object it describes, and layout() finds the object
// by that name. Renaming a row therefore changes which object is checked.
void TestMywindow::layout_data()
{
    // The rows can pass plain string literals to QString columns because Qt Test converts a const
    // char * to QString. Other column types must be given their exact type.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // an empty rect: placed by the window, not checked
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("focus"); // -1: Qt's default for the class, not checked

    // A default QRect has no width and no height, so isNull() is true and layout() skips the
    // geometry check for it.
    const QRect placed;
    const int any = -1;
    // Held as int because the focus column is declared int, and Qt Test refuses a value whose type
    // differs from the column's. The tableWidget row casts Qt::NoFocus for the same reason.
    const int click = Qt::ClickFocus;
    //                                         class            parent           geometry text focus
    QTest::newRow("centralwidget") << "QWidget"
                                   << "MainWindow" << placed << "" << any;
    QTest::newRow("groupBox_2") << "QGroupBox"
                                << "centralwidget" << QRect(20, 10, 161, 141) << "Input:" << any;
    // Geometry is relative to the parent. This box at (10, 60) inside groupBox_2, itself at (20,
    // 10), lies at (30, 70) in the central widget.
    QTest::newRow("checkBox_sourceSub")
        << "QCheckBox"
        << "groupBox_2" << QRect(10, 60, 151, 17) << "Include subfolders" << any;
    QTest::newRow("pick_watchfolder")
        << "QPushButton"
        << "groupBox_2" << QRect(10, 30, 131, 21) << "Pick watch folder" << click;
    QTest::newRow("pick_png") << "QPushButton"
                              << "groupBox_2" << QRect(10, 90, 131, 21) << "Pick bug PNG" << click;
    QTest::newRow("groupBox_3") << "QGroupBox"
                                << "centralwidget" << QRect(20, 170, 611, 41) << "Status" << any;
    QTest::newRow("info") << "QLabel"
                          << "groupBox_3" << QRect(10, 20, 591, 16) << "Info:" << any;
    QTest::newRow("groupBox_5") << "QGroupBox"
                                << "centralwidget" << QRect(470, 10, 161, 141) << "Output:" << any;
    QTest::newRow("comboBox_preset") << "QComboBox"
                                     << "groupBox_5" << QRect(10, 30, 121, 22) << "" << any;
    QTest::newRow("checkBox_retainSub")
        << "QCheckBox"
        << "groupBox_5" << QRect(10, 110, 141, 17) << "Retain subfolders" << any;
    QTest::newRow("pick_outfolder") << "QPushButton"
                                    << "groupBox_5" << QRect(10, 80, 121, 21) << "Pick out folder" << click;
    QTest::newRow("checkBox_limitCPU") << "QCheckBox"
                                       << "groupBox_5" << QRect(10, 60, 121, 17) << "Limit CPU use" << any;
    QTest::newRow("label") << "QLabel"
                           << "centralwidget" << QRect(20, 220, 111, 16) << "Clips" << any;
    // The table must not take the keyboard focus, so its policy is stated here and not left as
    // "any". NoFocus is 0, which stays distinct from the -1 that skips the check.
    QTest::newRow("tableWidget") << "QTableWidget"
                                 << "centralwidget" << QRect(20, 240, 611, 221) << "" << int(Qt::NoFocus);
    QTest::newRow("groupBox_7") << "QGroupBox"
                                << "centralwidget" << QRect(190, 10, 261, 141)
                                << "Audio / Video options:" << any;
    QTest::newRow("comboBox_patch_0") << "QComboBox"
                                      << "groupBox_7" << QRect(40, 30, 81, 22) << "" << any;
    QTest::newRow("comboBox_patch_1") << "QComboBox"
                                      << "groupBox_7" << QRect(170, 30, 81, 22) << "" << any;
    QTest::newRow("label_5") << "QLabel"
                             << "groupBox_7" << QRect(10, 30, 41, 21) << "Left" << any;
    QTest::newRow("label_6") << "QLabel"
                             << "groupBox_7" << QRect(130, 30, 41, 21) << "Right" << any;
    QTest::newRow("checkBox_BurnIn") << "QCheckBox"
                                     << "groupBox_7" << QRect(10, 70, 91, 20) << "BurnIn TC" << any;
    QTest::newRow("checkBox_addbug") << "QCheckBox"
                                     << "groupBox_7" << QRect(10, 100, 91, 17) << "add bug" << any;
    QTest::newRow("checkBox_deinterlace")
        << "QCheckBox"
        << "groupBox_7" << QRect(100, 70, 131, 17) << "auto de-interlace" << any;
    // The button covers y 160 to 180, while the Status box begins at y 170 and spans the same
    // columns. The two overlap, so the button must stay above the box; creationOrder() checks the
    // order that decides this.
    QTest::newRow("startwatching") << "QPushButton"
                                   << "centralwidget" << QRect(510, 160, 121, 21) << "Start watching"
                                   << click;
    QTest::newRow("menubar") << "QMenuBar"
                             << "MainWindow" << QRect(0, 0, 645, 22) << "" << any;
    QTest::newRow("menuFile") << "QMenu"
                              << "menubar" << placed << "File" << any;
    QTest::newRow("menuSetup") << "QMenu"
                               << "menubar" << placed << "Setup" << any;
    QTest::newRow("menuHelp") << "QMenu"
                              << "menubar" << placed << "Help" << any;
    QTest::newRow("statusbar") << "QStatusBar"
                               << "MainWindow" << placed << "" << any;
    QTest::newRow("action_quit") << "QAction"
                                 << "MainWindow" << placed << "Quit" << any;
    QTest::newRow("actionPick_FFmpeg") << "QAction"
                                       << "MainWindow" << placed << "Pick FFmpeg" << any;
    QTest::newRow("actionOpen_preset_folder") << "QAction"
                                              << "MainWindow" << placed << "Open preset folder" << any;
    QTest::newRow("actionOpen_the_manual") << "QAction"
                                           << "MainWindow" << placed << "Open the manual" << any;
    QTest::newRow("actionAbout") << "QAction"
                                 << "MainWindow" << placed << "About" << any;
}

// Checks one row against a window that is built but not shown, so the positions are those set
// while it was built, before showing could lay anything out again. The checks at the end concern
// the window as a whole and are repeated for each row.
void TestMywindow::layout()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, focus);

    Mywindow window(*m_context);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(645, 506));

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // findChild searches all levels below the window, so a nested widget is found as easily as a
    // direct child. Whether it sits at the right level is decided by the parent check below.
    const QObject *object = window.findChild<QObject *>(name);
    QVERIFY2(object, qPrintable(name));
    // The exact class name is compared, so replacing a widget by a subclass with its own Q_OBJECT
    // fails here even though qobject_cast would accept it.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QCOMPARE(object->parent()->objectName(), parentName);
    // A freshly built window, before Mywindow writes the status line, would
    // read "Info:"; the controller has written to it by now.
    if (name != QLatin1String("info"))
        QCOMPARE(textOf(object), text);
    else
        QCOMPARE(window.ui->info->text(), QStringLiteral("Settings loaded"));
    // Actions are QObjects but not widgets, so for their rows this cast gives null and the
    // geometry and focus checks are passed over.
    if (auto *widget = qobject_cast<const QWidget *>(object)) {
        if (!geometry.isNull())
            QCOMPARE(widget->geometry(), geometry);
        if (focus != -1)
            QCOMPARE(int(widget->focusPolicy()), focus);
    }
    // The menu entries are plain commands: a shortcut or a check mark added to one in the form
    // makes its row fail.
    if (auto *action = qobject_cast<const QAction *>(object)) {
        QVERIFY(!action->isCheckable());
        QVERIFY(action->shortcut().isEmpty());
    }
    if (auto *button = qobject_cast<const QPushButton *>(object))
        QVERIFY(!button->isCheckable());

    // QMainWindow::menuBar() and statusBar() create a bar when the window has none. Comparing
    // pointers proves that the window uses the form's own bars and not new, empty ones.
    QCOMPARE(window.menuBar(), window.ui->menubar);
    QCOMPARE(window.statusBar(), window.ui->statusbar);
    QCOMPARE(window.centralWidget(), window.ui->centralwidget);
    QCOMPARE(window.ui->tableWidget->columnCount(), 5);
    QCOMPARE(window.ui->tableWidget->rowCount(), 0);
}

void TestMywindow::creationOrder()
{
    // Siblings stack in creation order: the Start watching button, made after
    // the Status box, lies above its top edge. The table of layout_data() is
    // in creation order, so each parent's named children must follow it.
    // (uic makes the five actions before any widget; among themselves they
    // keep the table's order, which is what is compared for them.)
    Mywindow window(*m_context);
    QStringList tableOrder{QStringLiteral("MainWindow")};
    // The same names in the same order as the rows of layout_data(). A widget added to one list
    // belongs in the other too, at the place where it is created.
    const QStringList rows{"centralwidget", "groupBox_2", "checkBox_sourceSub", "pick_watchfolder",
        "pick_png", "groupBox_3", "info", "groupBox_5", "comboBox_preset", "checkBox_retainSub",
        "pick_outfolder", "checkBox_limitCPU", "label", "tableWidget", "groupBox_7", "comboBox_patch_0",
        "comboBox_patch_1", "label_5", "label_6", "checkBox_BurnIn", "checkBox_addbug",
        "checkBox_deinterlace", "startwatching", "menubar", "menuFile", "menuSetup", "menuHelp", "statusbar",
        "action_quit", "actionPick_FFmpeg", "actionOpen_preset_folder", "actionOpen_the_manual",
        "actionAbout"};
    // The window itself goes first because it is a parent to check but not a child to expect. The
    // names in rows serve as both.
    tableOrder << rows;

    for (const QString &parentName : tableOrder) {
        const QObject *parent = parentName == QLatin1String("MainWindow")
            ? static_cast<QObject *>(&window)
            : window.findChild<QObject *>(parentName);
        // Widgets and actions are compared separately, because one combined list would put the
        // actions before the widgets and never match the table.
        for (const bool widgets : {true, false}) {
            QStringList actual;
            // children() lists objects in the order they were added to the parent. Names not in
            // rows are passed over, such as Qt's internal helpers and the two Setup entries that
            // aren't in the table.
            for (const QObject *child : parent->children())
                if (rows.contains(child->objectName()) && child->isWidgetType() == widgets)
                    actual << child->objectName();
            QStringList expected;
            // Picks from rows the names whose direct parent is this one, which keeps the table's
            // order. For groupBox_2 that gives checkBox_sourceSub, pick_watchfolder, pick_png. An
            // object without listed children compares two empty lists and passes.
            for (const QString &name : rows) {
                const QObject *object = window.findChild<QObject *>(name);
                if (object->parent() == parent && object->isWidgetType() == widgets)
                    expected << name;
            }
            QCOMPARE(actual, expected);
        }
    }
}

// Rows are named after the QMenu objects, and the entries are the texts in the order they appear.
// "Render farm..." and "Deliverables..." are expected here although layout_data() has no row for
// them.
void TestMywindow::menus_data()
{
    QTest::addColumn<QStringList>("entries"); // "-" is a separator

    QTest::newRow("menuFile") << QStringList{"Quit"};
    QTest::newRow("menuSetup") << QStringList{
        "Pick FFmpeg", "-", "Open preset folder", "Render farm...", "Deliverables..."};
    QTest::newRow("menuHelp") << QStringList{"Open the manual", "About"};
}

void TestMywindow::menus()
{
    QFETCH(QStringList, entries);

    Mywindow window(*m_context);
    QStringList bar;
    // A menu shows in the bar as an action that carries the menu's title, so the action texts are
    // the titles from left to right.
    for (const QAction *action : window.menuBar()->actions())
        bar << action->text();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(bar, (QStringList{"File", "Setup", "Help"}));

    const auto *menu = window.findChild<QMenu *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(menu);
    QStringList actual;
    // A separator has no text of its own, so it is written as "-". Without that, it couldn't be
    // told from an entry with an empty text.
    for (const QAction *action : menu->actions())
        actual << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(actual, entries);
}

void TestMywindow::firstStart()
{
    // Makes sure init() really left nothing behind. Everything below must then come from the
    // window's own first start, the presets in the box included.
    QVERIFY(!QFileInfo::exists(dataFolder()));
    Mywindow window(*m_context);

    QCOMPARE(window.windowTitle(), QStringLiteral("Reelwright"));
    QVERIFY(window.acceptDrops());

    QStringList items;
    for (int i = 0; i < window.ui->comboBox_preset->count(); ++i)
        items << window.ui->comboBox_preset->itemText(i);
    // The order is part of the check and is case-sensitive: "H264 Mp4" comes before "H264 easy"
    // because capitals sort ahead of small letters.
    QCOMPARE(items,
        (QStringList{"H264 Mp4, Ultrafast", "H264 easy search Mov", "Prores HQ", "Prores LT", "Prores Proxy",
            "Prores STD"}));
    QCOMPARE(window.ui->comboBox_preset->currentIndex(), 0);

    const QList<QCheckBox *> boxes = window.ui->centralwidget->findChildren<QCheckBox *>();
    // The count is checked first so that a new box has to be given an expected state here as well.
    QCOMPARE(boxes.size(), 6);
    // Only the subfolder box of the input side starts ticked. The pointer comparison is true for
    // that box and false for the other five.
    for (const QCheckBox *box : boxes)
        QCOMPARE(box->isChecked(), box == window.ui->checkBox_sourceSub);

    QCOMPARE(window.ui->info->text(), QStringLiteral("Settings loaded"));
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    // No watch folder has been chosen yet, and the button waits for one; watchFolderEnablesStart()
    // covers the cases.
    QVERIFY(!window.ui->startwatching->isEnabled());
    QCOMPARE(window.prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));
    // Shows that the preset's file was read at the start and not just its name chosen: the
    // extension comes from codecdict.
    QCOMPARE(format(window.prefs.values["codecdict"]), QStringLiteral(".mp4"));
    QVERIFY(window.engine->clips().empty());
    QVERIFY(window.engine->doneNames().isEmpty());
}

// Sets the form against firstStart(). The subfolder box is unticked here and ticked there, and the
// preset box has no items here and six there, so those values come from the window's code and not
// from the form.
void TestMywindow::freshForm()
{
    // The form alone, before any controller fills it: what Qt's generated
    // setupUi leaves for the window to fill.
    QMainWindow bare;
    Ui_MainWindow form;
    form.setupUi(&bare);
    QCOMPARE(form.info->text(), QStringLiteral("Info:"));
    for (const QCheckBox *box : bare.findChildren<QCheckBox *>())
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    for (const QComboBox *box : bare.findChildren<QComboBox *>())
        QCOMPARE(box->count(), 0);
    QVERIFY(bare.windowTitle().isEmpty());
    QCOMPARE(bare.findChildren<QToolBar *>().size(), 0);
}

void TestMywindow::watchFolderEnablesStart_data()
{
    QTest::addColumn<QString>("watchfolder"); // "@" is an existing folder
    QTest::addColumn<bool>("enabled");

    QTest::newRow("existing folder") << "@" << true;
    QTest::newRow("missing folder") << "@/gone" << false;
    // storePrefs() has just written this file, so the path exists but isn't a folder. Testing for
    // mere existence would wrongly enable the button.
    QTest::newRow("a file") << "@/preferences.json" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMywindow::watchFolderEnablesStart()
{
    QFETCH(QString, watchfolder);
    QFETCH(bool, enabled);

    // No output folder was ever chosen: the button doesn't wait for one.
    watchfolder.replace(QLatin1Char('@'), dataFolder());
    // Saving also creates the data folder, which is what makes "@" an existing folder by the time
    // the window looks. "@/gone" names something under it that nothing creates.
    storePrefs([&](Prefs &prefs) { prefs.setText("watchfolder", watchfolder); });
    Mywindow window(*m_context);
    QCOMPARE(window.ui->startwatching->isEnabled(), enabled);
}

// The saved column is JSON text, which shows the type as well as the value. An untouched field
// keeps its first value, the number 0, while a clicked one is written as true or false.
void TestMywindow::optionBoxes_data()
{
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("saved"); // the field as preferences.json holds it after close

    //                                         box                      field          clicks saved
    QTest::newRow("retainSub untouched") << "checkBox_retainSub"
                                         << "retainSub" << 0 << "0";
    QTest::newRow("retainSub once") << "checkBox_retainSub"
                                    << "retainSub" << 1 << "true";
    QTest::newRow("retainSub twice") << "checkBox_retainSub"
                                     << "retainSub" << 2 << "false";
    QTest::newRow("deinterlace once") << "checkBox_deinterlace"
                                      << "deinterlace" << 1 << "true";
    QTest::newRow("addbug once") << "checkBox_addbug"
                                 << "addbug" << 1 << "true";
    QTest::newRow("burnin once") << "checkBox_BurnIn"
                                 << "burnin" << 1 << "true";
    // This box starts ticked, so one click turns it off and two bring it back. The other boxes
    // start unticked and go the opposite way.
    QTest::newRow("sourceSub once") << "checkBox_sourceSub"
                                    << "sourceSub" << 1 << "false";
    QTest::newRow("sourceSub twice") << "checkBox_sourceSub"
                                     << "sourceSub" << 2 << "true";
    // Goes off, on, off, on, so an odd number of clicks ends in true.
    QTest::newRow("limitCPU three times") << "checkBox_limitCPU"
                                          << "limitCPU" << 3 << "true";
}

// Clicks a box a given number of times, then closes the window and reads the file. The window
// lives in an inner block so that it is gone before the file is checked, which leaves the disk as
// the only source.
void TestMywindow::optionBoxes()
{
    QFETCH(QString, boxName);
    QFETCH(QString, field);
    QFETCH(int, clicks);
    QFETCH(QString, saved);

    const std::string key = field.toStdString();
    {
        Mywindow window(*m_context);
        QVERIFY(showWindow(window));
        auto *box = window.findChild<QCheckBox *>(boxName);
        QVERIFY(box);
        for (int i = 0; i < clicks; ++i) {
            // Each click must flip the stored flag, and the box must agree with it. Checking after
            // each click catches a box and a flag that drift apart, which an even number of clicks
            // could hide.
            const bool before = window.prefs.flag(key);
            QTest::mouseClick(box, Qt::LeftButton);
            QCOMPARE(window.prefs.flag(key), !before);
            QCOMPARE(box->isChecked(), window.prefs.flag(key));
        }
        QVERIFY(window.close());
    }
    // Compares the dumped text because a boolean reading would treat 0 and false alike, and the
    // untouched row is there to tell them apart.
    QCOMPARE(QString::fromStdString(savedPrefs()[key].dump()), saved);
}

// Rows that load expect the new preset's name, extension and arguments. Rows that don't load
// expect those of the first-start preset, ".mp4" and "-preset ultrafast", since a failed choice
// must leave the settings in use alone.
void TestMywindow::choosePreset_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileChange"); // what happens to its file after start
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("extension"); // of codecdict afterwards
    QTest::addColumn<QString>("videoArgs"); // a run of VideoCodec afterwards

    //                                       name                    change     loads  extension  videoArgs
    QTest::newRow("Prores HQ") << "Prores HQ"
                               << "" << true << ".mov"
                               << "-profile:v 3";
    QTest::newRow("H264 easy search") << "H264 easy search Mov"
                                      << "" << true << ".mov"
                                      << "-g 30";
    // This preset is already the current one. Choosing it again must read the file again, so the
    // edited ".mkv" takes the place of the ".mp4" loaded at the start.
    QTest::newRow("current, edited") << "H264 Mp4, Ultrafast"
                                     << "edit" << true << ".mkv"
                                     << "-preset veryslow";
    QTest::newRow("not JSON any more") << "Prores LT"
                                       << "break" << false << ".mp4"
                                       << "-preset ultrafast";
    QTest::newRow("removed") << "Prores STD"
                             << "remove" << false << ".mp4"
                             << "-preset ultrafast";
}

void TestMywindow::choosePreset()
{
    QFETCH(QString, name);
    QFETCH(QString, fileChange);
    QFETCH(bool, loads);
    QFETCH(QString, extension);
    QFETCH(QString, videoArgs);

    Mywindow window(*m_context);
    // Clears the status line, which already says "Settings loaded" from the start. Otherwise the
    // check at the end would pass without the choice having written anything.
    window.info(QString());
    // The files change only after the window has filled its box, so even a removed preset can
    // still be found and chosen by name.
    if (fileChange == QLatin1String("edit"))
        QVERIFY(writeFile(presetFile(name), R"({"VideoCodec": ["-c:v", "libx264", "-preset", "veryslow"],
                                                 "AudioCodec": ["-c:a", "aac"], "Format": [".mkv"]})"));
    else if (fileChange == QLatin1String("break"))
        QVERIFY(writeFile(presetFile(name), "{\"VideoCodec\": ["));
    else if (fileChange == QLatin1String("remove"))
        QVERIFY(QFile::remove(presetFile(name)));

    QComboBox *box = window.ui->comboBox_preset;
    // Changing the index from code doesn't emit textActivated, which Qt keeps for choices made by
    // the user. The test therefore sets the item first and then emits the signal, the state a slot
    // finds after a real pick.
    box->setCurrentIndex(box->findText(name));
    emit box->textActivated(name);

    QCOMPARE(window.prefs.text("preset"), loads ? name : QStringLiteral("H264 Mp4, Ultrafast"));
    QCOMPARE(format(window.prefs.values["codecdict"]), extension);
    // Joins the arguments with spaces and looks for the run inside. "-preset veryslow" is found in
    // "-c:v libx264 -preset veryslow", which also shows that option and value stand next to each
    // other.
    QVERIFY2(videoCodec(window.prefs.values["codecdict"]).join(QLatin1Char(' ')).contains(videoArgs),
        qPrintable(videoCodec(window.prefs.values["codecdict"]).join(QLatin1Char(' '))));
    if (loads)
        QCOMPARE(window.ui->info->text(), QStringLiteral("Settings loaded"));
    else
        QVERIFY2(window.ui->info->text().startsWith(
                     QStringLiteral("Could not read preset ") + name + QStringLiteral(": ")),
            qPrintable(window.ui->info->text()));
    // The box shows what the user chose either way.
    QCOMPARE(box->currentText(), name);
}

void TestMywindow::choosePresetByKeyboard()
{
    Mywindow window(*m_context);
    QVERIFY(showWindow(window));
    window.info(QString());
    // Down on the closed box moves to the next item and activates it, as a user does.
    QTest::keyClick(window.ui->comboBox_preset, Qt::Key_Down);
    // The box starts at index 0, "H264 Mp4, Ultrafast", so one step down lands on the second name
    // in the list that firstStart() expects.
    QCOMPARE(window.prefs.text("preset"), QStringLiteral("H264 easy search Mov"));
    QVERIFY(
        videoCodec(window.prefs.values["codecdict"]).join(QLatin1Char(' ')).contains(QLatin1String("-g 30")));
    QCOMPARE(window.ui->info->text(), QStringLiteral("Settings loaded"));
}

void TestMywindow::unreadablePresetAtStart_data()
{
    QTest::addColumn<QByteArray>("content");

    // The values are built as QByteArray because a bare literal would become a QString and not fit
    // the column.
    QTest::newRow("not JSON") << QByteArray("{\"VideoCodec\": [");
    // Valid JSON, but not an object, so it has no keys a preset could be read from. Parsing alone
    // doesn't make a preset readable.
    QTest::newRow("an array") << QByteArray("[\"-c:v\", \"prores\"]");
    QTest::newRow("empty file") << QByteArray();
    // The object and the 64 arrays inside it make 65 levels. The VideoCodec part is well formed,
    // so the depth alone has to make the file unreadable.
    QTest::newRow("nested past the limit") << QByteArray(
        "{\"VideoCodec\": [\"-c:v\"], \"Note\": " + QByteArray(64, '[') + QByteArray(64, ']') + "}");
    // With the object around it this is 100,001 levels deep. A parser that called itself for each
    // level could run out of stack here, so the row also shows that the program survives such a
    // file.
    QTest::newRow("nested 100,000 deep")
        << QByteArray("{\"VideoCodec\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
}

void TestMywindow::unreadablePresetAtStart()
{
    QFETCH(QByteArray, content);

    const OrderedJson stored = {{"VideoCodec", {"-c:v", "prores", "-profile:v", "3"}},
        {"AudioCodec", {"-c:a", "pcm_s24le"}}, {"Format", {".mov"}}};
    // Name and codecdict are stored together, as an earlier run would have left them. The
    // codecdict then serves as the copy to fall back on when the preset's own file can't be read.
    storePrefs([&](Prefs &prefs) {
        prefs.setText("preset", QStringLiteral("Prores HQ"));
        prefs.set("codecdict", stored);
    });
    // Written after storePrefs(), which leaves the presets folder in place, and before the window
    // starts, so the first read of the preset meets the bad content.
    QVERIFY(writeFile(presetFile(QStringLiteral("Prores HQ")), content));

    Mywindow window(*m_context);
    QVERIFY2(window.ui->info->text().startsWith(QStringLiteral("Could not read preset Prores HQ: ")),
        qPrintable(window.ui->info->text()));
    // The choice and the stored codecdict both survive. A start with a damaged preset file goes on
    // with the settings of the last run and doesn't switch to the default preset.
    QCOMPARE(window.prefs.text("preset"), QStringLiteral("Prores HQ"));
    QCOMPARE(window.prefs.values["codecdict"], stored);
    QCOMPARE(window.ui->comboBox_preset->currentText(), QStringLiteral("Prores HQ"));
}

void TestMywindow::aboutBox()
{
    Mywindow window(*m_context);
    // The catcher has to exist before the action is triggered, because the box opens inside that
    // call.
    BoxCatcher catcher;
    window.ui->actionAbout->trigger();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("About"));
    // The text is split at "\r\n", so the two lines must be joined by exactly that; a plain "\n"
    // would leave one line and fail the count.
    const QStringList lines = catcher.boxes[0].text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 2);
    // The version is spelled out, so this line has to change together with the program's version.
    QCOMPARE(lines[0], QStringLiteral("this is version 1.1.6"));
    QVERIFY2(lines[1].contains(QLatin1String("Larkspur")), qPrintable(lines[1]));
}

// Three ways of closing, each with a save that works and one that fails. A failed save must not
// keep the window open in any of them, but whether it may show a box depends on who asked.
void TestMywindow::closeSaves_data()
{
    QTest::addColumn<QString>("how"); // "quit": File > Quit, "close": the close button, "system": SIGTERM
    QTest::addColumn<bool>("fileBlocked"); // preferences.json can't be replaced

    QTest::newRow("File > Quit") << "quit" << false;
    QTest::newRow("close button") << "close" << false;
    QTest::newRow("system asks") << "system" << false;
    QTest::newRow("save fails") << "close" << true;
    QTest::newRow("save fails, File > Quit") << "quit" << true;
    // Nobody may be there to close a box, and the system waits for the program to end.
    QTest::newRow("save fails, system asks") << "system" << true;
}

void TestMywindow::closeSaves()
{
    QFETCH(QString, how);
    QFETCH(bool, fileBlocked);

    const QString file = dataFolder() + QStringLiteral("/preferences.json");
    Mywindow window(*m_context);
    QVERIFY(showWindow(window));
    // Changes a setting after the start, so a successful save can be recognised: retainSub must be
    // true in the file, where an untouched one would be 0.
    QTest::mouseClick(window.ui->checkBox_retainSub, Qt::LeftButton);
    if (fileBlocked) {
        // A folder where the file should be: no write can replace it.
        QVERIFY(QFile::remove(file));
        // mkpath makes a folder with the file's own name. The removal before it is checked as
        // well, so the test relies on the window having written preferences.json at its start.
        QVERIFY(QDir().mkpath(file));
    }

    BoxCatcher catcher;
    if (how == QLatin1String("quit"))
        window.ui->action_quit->trigger();
    else if (how == QLatin1String("system"))
        window.closeForSystem();
    else
        window.close();

    // Holds for all six rows, the failed saves included.
    QVERIFY(!window.isVisible());
    // When the system asks, a failed save passes without a box, since a box would hold up the
    // shutdown until somebody closed it. The other two ways show one warning that names the file.
    if (fileBlocked && how == QLatin1String("system")) {
        QVERIFY(catcher.boxes.isEmpty());
        QVERIFY(QFileInfo(file).isDir());
    } else if (fileBlocked) {
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes[0].title, QStringLiteral("Warning"));
        QVERIFY2(catcher.boxes[0].text.startsWith(QLatin1String("Could not save the settings")),
            qPrintable(catcher.boxes[0].text));
        QVERIFY2(catcher.boxes[0].text.contains(file), qPrintable(catcher.boxes[0].text));
    } else {
        QVERIFY(catcher.boxes.isEmpty());
        // Reads the file again instead of the window's memory, so the new value is known to have
        // reached the disk.
        QCOMPARE(savedPrefs()["retainSub"], OrderedJson(true));
        QCOMPARE(savedPrefs()["codecdict"], window.prefs.values["codecdict"]);
    }
}

void TestMywindow::unreadableSettingsLeftAsTheyAre()
{
    // A folder where the file should be can be neither read nor copied aside,
    // as a file of mode 0200 can't for anybody but root.
    const QString file = dataFolder() + QStringLiteral("/preferences.json");
    QVERIFY(QDir().mkpath(file));
    // A marker inside the folder. If the program deleted or replaced the folder, the path might
    // still look right afterwards, but this content would be gone.
    QVERIFY(writeFile(file + QStringLiteral("/inside"), "kept"));

    Mywindow window(*m_context);
    QVERIFY(showWindow(window));
    QCOMPARE(window.ui->info->text(),
        QStringLiteral("Could not read the settings in ") + file
            + QStringLiteral(": working on the defaults, and the file is left as it is"));
    QCOMPARE(window.prefs.text("preset"), QStringLiteral("H264 Mp4, Ultrafast"));

    // Nothing to warn about at the close: the file was left alone on purpose.
    BoxCatcher catcher;
    window.close();
    QVERIFY(!window.isVisible());
    // The list is empty when the check passes, and the message may be built even then. value(0)
    // gives an empty entry in that case, where [0] would read past the end.
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.boxes.value(0).text));
    QVERIFY(QFileInfo(file).isDir());
    QFile inside(file + QStringLiteral("/inside"));
    QVERIFY(inside.open(QIODevice::ReadOnly));
    QCOMPARE(inside.readAll(), QByteArray("kept"));
    // No copy set aside may appear either: the program says it leaves the file alone, so the data
    // folder must hold no "broken" version of it.
    QVERIFY(QDir(dataFolder()).entryList({QStringLiteral("preferences.json.broken-*")}).isEmpty());
}

void TestMywindow::openFromMenus_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("manualThere");
    QTest::addColumn<QString>("launcher"); // "real": the program's own; "yes"/"no": a stand-in answering so
    QTest::addColumn<QString>("handedOver"); // the path the launcher got; "@" resources, "%" data folder
    QTest::addColumn<QString>("message"); // of the warning box, "" for none

    //                                  action    manual  launcher handedOver             message
    QTest::newRow("manual") << "manual" << true << "yes"
                            << "@/manual.pdf"
                            << "";
    // Uses the launcher the window comes with. The path is absent, so the warning must come up
    // without any viewer being started.
    QTest::newRow("manual missing") << "manual" << false << "real"
                                    << ""
                                    << "could not open @/manual.pdf";
    QTest::newRow("viewer refuses") << "manual" << true << "no"
                                    << "@/manual.pdf"
                                    << "could not open @/manual.pdf";
    QTest::newRow("preset folder") << "presets" << true << "yes"
                                   << "%/presets"
                                   << "";
}

void TestMywindow::openFromMenus()
{
    QFETCH(QString, action);
    QFETCH(bool, manualThere);
    QFETCH(QString, launcher);
    QFETCH(QString, handedOver);
    QFETCH(QString, message);

    // Turns the placeholders of the table into real paths, which are known only at run time. The
    // text is taken by value because QString::replace changes the string it is called on.
    const auto expand = [this](QString text) {
        return text.replace(QLatin1Char('@'), m_resources.path()).replace(QLatin1Char('%'), dataFolder());
    };
    // init() empties only the data folder, so a manual written by one row would still be there for
    // the next. Each row therefore creates or removes it itself.
    const QString manual = m_resources.filePath(QStringLiteral("manual.pdf"));
    if (manualThere)
        QVERIFY(writeFile(manual, "%PDF-1.4\n"));
    else
        QFile::remove(manual);

    Mywindow window(*m_context);
    QList<OpenRequest> requests;
    if (launcher != QLatin1String("real")) {
        const bool answer = launcher == QLatin1String("yes");
        // The answer is captured by value because the variable ends with this block, while the
        // launcher is called later. The list is captured by reference so that the test can see the
        // requests.
        window.openLauncher = [&requests, answer](const OpenRequest &request) {
            requests << request;
            return answer;
        };
    }

    BoxCatcher catcher;
    (action == QLatin1String("manual") ? window.ui->actionOpen_the_manual
                                       : window.ui->actionOpen_preset_folder)
        ->trigger();

    if (handedOver.isEmpty()) {
        QVERIFY(requests.isEmpty());
    } else {
        QCOMPARE(requests.size(), 1);
        // Both sides are cast to int so that a failure can print the two values.
        QCOMPARE(int(requests[0].method), int(OpenMethod::DesktopDefault));
        QCOMPARE(requests[0].path, expand(handedOver));
    }
    if (message.isEmpty()) {
        QVERIFY(catcher.boxes.isEmpty());
    } else {
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes[0].title, QStringLiteral("Warning"));
        QCOMPARE(catcher.boxes[0].text, expand(message));
    }
}

// Setup > Render farm...: the dialog shows what the preferences hold, keeps
// what the user accepts, and refuses sbatch arguments that would undo the job.
void TestMywindow::renderFarmSettings()
{
    Mywindow window(*m_context);
    auto *action = window.findChild<QAction *>(QStringLiteral("actionRender_farm"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Render farm..."));
    QVERIFY(window.ui->menuSetup->actions().contains(action));
    QVERIFY(!rendersOnFarm(window.prefs));

    QStringList warnings;
    // Collects the warnings in a list instead of opening boxes, which would wait for a click.
    // Later checks count the entries, so the list is never cleared in between.
    window.messageBox
        = [&warnings](QWidget *, const QString &, const QString &text) { warnings.append(text); };
    // Stands in for showing the dialog: the function fills the fields as a user would, then
    // returns true to accept or false to cancel. If the first opening shows other values than
    // expected it cancels, and the farm check after the trigger fails.
    window.farmQuestion = [](FarmDialog &dialog) {
        // What a first opening shows: this computer, the farm's defaults.
        if (!dialog.thisComputer->isChecked() || dialog.maxJobs->value() != 4 || dialog.partition->isEnabled()
            || dialog.rendersAtOnce->value() != 0 || !dialog.rendersAtOnce->isEnabled())
            return false;
        dialog.rendersAtOnce->setValue(3);
        dialog.slurmCluster->setChecked(true);
        dialog.partition->setText(QStringLiteral("render"));
        dialog.cpusPerJob->setValue(8);
        dialog.timeLimit->setText(QStringLiteral("1:30:00"));
        dialog.maxJobs->setValue(6);
        dialog.extraArguments->setText(QStringLiteral("--account=proj --comment='two words'"));
        dialog.fallBack->setChecked(true);
        return true;
    };
    action->trigger();
    QCOMPARE(warnings, QStringList());
    QVERIFY(rendersOnFarm(window.prefs));
    // A copy taken before the refused attempt below, which is compared with it afterwards.
    const FarmSettings kept = farmSettings(window.prefs);
    QCOMPARE(kept.partition, QStringLiteral("render"));
    QCOMPARE(kept.cpusPerJob, 8);
    QCOMPARE(kept.timeLimit, QStringLiteral("1:30:00"));
    QCOMPARE(kept.maxJobs, 6);
    QCOMPARE(kept.extraArguments, QStringLiteral("--account=proj --comment='two words'"));
    QVERIFY(farmFallsBackToLocal(window.prefs));
    QCOMPARE(rendersAtOnceSetting(window.prefs), 3);
    // The setting of 3 comes back unchanged although 64 is passed in, so a chosen number isn't
    // raised to the one given.
    QCOMPARE(rendersAtOnce(window.prefs, 64), 3);
    QCOMPARE(window.ui->info->text(), QStringLiteral("Renders go to the Slurm cluster"));

    // Opened again it shows them; arguments that would run something else are refused, nothing kept.
    bool shownAsKept = false;
    window.farmQuestion = [&shownAsKept](FarmDialog &dialog) {
        shownAsKept = dialog.slurmCluster->isChecked() && dialog.partition->text() == QLatin1String("render")
            && dialog.cpusPerJob->value() == 8 && dialog.maxJobs->value() == 6 && dialog.fallBack->isChecked()
            && dialog.rendersAtOnce->value() == 3;
        // This valid change is accepted together with the bad arguments. Because the farm is still
        // on afterwards, the test shows that a refusal drops the whole dialog and not just the
        // faulty field.
        dialog.thisComputer->setChecked(true);
        dialog.extraArguments->setText(QStringLiteral("--wrap='rm -rf /'"));
        return true;
    };
    action->trigger();
    // The result is carried out in a variable because QVERIFY can't be used inside the lambda: on
    // failure it returns without a value, and the lambda must return a bool.
    QVERIFY(shownAsKept);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].startsWith(QLatin1String("The sbatch arguments can't be used: ")),
        qPrintable(warnings[0]));
    QVERIFY(rendersOnFarm(window.prefs));
    QCOMPARE(farmSettings(window.prefs).extraArguments, kept.extraArguments);

    // Cancelled: nothing changes.
    window.farmQuestion = [](FarmDialog &dialog) {
        dialog.thisComputer->setChecked(true);
        return false;
    };
    action->trigger();
    QVERIFY(rendersOnFarm(window.prefs));
}

// Setup > Deliverables...: a set made, saved and chosen shows in the preset
// box by its name; one refused on save says why and isn't written; a preset
// picked in the box makes the single output render again.
void TestMywindow::deliverableSets()
{
    Mywindow window(*m_context);
    auto *action = window.findChild<QAction *>(QStringLiteral("actionDeliverables"));
    QVERIFY(action);
    QVERIFY(window.ui->menuSetup->actions().contains(action));
    QStringList warnings;
    window.messageBox
        = [&warnings](QWidget *, const QString &, const QString &text) { warnings.append(text); };
    QComboBox *box = window.ui->comboBox_preset;
    // The names are taken before any set exists. Their count is the baseline for seeing the set's
    // item come and go.
    const QStringList presets = [box] {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }();
    const QString setFile = dataFolder() + QStringLiteral("/deliverables/Dailies.json");

    QString refusal;
    QString saved;
    // Plays the user in one visit to the dialog: makes a set, has one save refused, corrects it,
    // saves and chooses it. The two messages are copied out because they can only be checked once
    // the dialog is done.
    window.deliverablesQuestion = [&](DeliverablesDialog &dialog) {
        if (dialog.sets->count() != 0 || dialog.renderWith->currentIndex() != 0)
            return false;
        dialog.newSetName->setText(QStringLiteral("Dailies"));
        dialog.newSet->click();
        // Two deliverables that would write one file: refused, the reason shown.
        dialog.addDeliverable->click();
        dialog.addDeliverable->click();
        dialog.id->setText(QStringLiteral("output1"));
        // setText doesn't emit textEdited, which Qt keeps for typing. Without this signal the
        // dialog would not hear of the new id as it does when a user types it.
        emit dialog.id->textEdited(dialog.id->text());
        dialog.saveSet->click();
        refusal = dialog.message->text();
        // The refused set must not be on disk. Returning false cancels the visit, so saved stays
        // empty and the comparison after the trigger fails.
        if (QFileInfo::exists(setFile))
            return false;
        dialog.id->setText(QStringLiteral("review"));
        emit dialog.id->textEdited(dialog.id->text());
        dialog.folder->setText(QStringLiteral("{out}/REVIEW"));
        emit dialog.folder->textEdited(dialog.folder->text());
        dialog.saveSet->click();
        saved = dialog.message->text();
        dialog.renderWith->setCurrentIndex(dialog.renderWith->findText(QStringLiteral("Dailies")));
        return true;
    };
    action->trigger();
    QVERIFY2(refusal.startsWith(QStringLiteral("Not saved: ")), qPrintable(refusal));
    QCOMPARE(saved, QStringLiteral("Saved \"Dailies\"."));
    QVERIFY(QFileInfo::exists(setFile));
    QCOMPARE(warnings, QStringList());
    QCOMPARE(window.prefs.text("deliverableSet"), QStringLiteral("Dailies"));
    QCOMPARE(window.ui->info->text(), QStringLiteral("Each clip renders the deliverables of Dailies"));
    // The box names the set, ahead of the presets; the window's layout is as it was.
    QCOMPARE(box->count(), presets.size() + 1);
    QCOMPARE(box->itemText(0), QStringLiteral("Dailies"));
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(window.size(), QSize(645, 506));
    // Picking the set's item again changes nothing.
    emit box->textActivated(QStringLiteral("Dailies"));
    QCOMPARE(window.prefs.text("deliverableSet"), QStringLiteral("Dailies"));

    // A window started later shows it the same way.
    QVERIFY(window.prefs.saveprefs().ok());
    {
        // A second window on the same data folder while the first is still open. The first hasn't
        // been closed, so its preferences had to be saved by hand just before.
        Mywindow again(*m_context);
        QCOMPARE(again.ui->comboBox_preset->currentText(), QStringLiteral("Dailies"));
        QCOMPARE(again.ui->comboBox_preset->currentIndex(), 0);
    }

    // A preset picked in the box: one output in it, the set no longer chosen.
    box->setCurrentIndex(box->findText(QStringLiteral("Prores LT")));
    emit box->textActivated(QStringLiteral("Prores LT"));
    QCOMPARE(window.prefs.text("deliverableSet"), QString());
    QCOMPARE(window.prefs.text("preset"), QStringLiteral("Prores LT"));
    QCOMPARE(box->currentText(), QStringLiteral("Prores LT"));
    // Choosing a preset also takes the set's item out of the box again, which brings the count
    // back to the baseline.
    QCOMPARE(box->count(), presets.size());
    QVERIFY2(window.ui->info->text().startsWith(QStringLiteral("Settings loaded")),
        qPrintable(window.ui->info->text()));

    // Opened again: the set is listed, none chosen; a set that can no longer
    // be read isn't taken.
    QVERIFY(writeFile(setFile, "{ broken"));
    bool listed = false;
    window.deliverablesQuestion = [&listed](DeliverablesDialog &dialog) {
        // The damaged set still shows in the list, so listing doesn't depend on the content. That
        // content matters only when the set is chosen, which index 1 does here; index 0 stands for
        // no set.
        listed = dialog.sets->count() == 1 && dialog.chosenSet().isEmpty();
        dialog.renderWith->setCurrentIndex(1);
        return true;
    };
    action->trigger();
    QVERIFY(listed);
    QCOMPARE(window.prefs.text("deliverableSet"), QString());
    // The first visit raised no warning, so this single entry belongs to the refused choice.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].startsWith(QStringLiteral("The deliverable set \"Dailies\" can't be chosen: ")),
        qPrintable(warnings[0]));
    QCOMPARE(box->count(), presets.size());
}

// Supplies main() with a QApplication and runs the slots. The moc file included after it is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMywindow)
#include "tst_mywindow.moc"
