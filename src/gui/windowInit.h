#pragma once

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include "clips/clipinfo.h"
#include "clips/clipscan.h"
#include "deliverablesdialog.h"
#include "farmdialog.h"
#include "openfile.h"
#include "render/rendercommand.h"
#include "settings/prefs.h"
#include "tools/install.h"
#include "tools/presence.h"
#include "watch/watchengine.h"

class AppContext;
class DeliverablesDryRun;
class FindFFmpeg;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class Ui_MainWindow;

// Centres a cell's text both ways; the clips table's Dur and FPS columns use it.
class AlignDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class's option, with the display alignment Qt::AlignCenter.
    // Public so that tests can read what a cell gets.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// The main window and the owner of the program's state: the preferences, the
// layout, the clip lists. Its members are split by concern over windowInit.cpp
// and render/*.cpp; each section below names its file.
class Mywindow : public QMainWindow
{
    Q_OBJECT

public:
    // =====================================================================
    // windowInit.cpp: construction, wiring, status line, messages, close
    // =====================================================================

    // Loads the preferences, builds the layout, wires every control, fills the
    // preset box, arms the tool check and loads the current preset. `context`
    // must outlive the window.
    explicit Mywindow(AppContext &context);
    ~Mywindow() override;

    // The status line: replaces the one line of text under "Status".
    void info(const QString &text);
    // A modal message box with this window as parent (messageBox); returns once it is closed.
    void warnuser(const QString &message, const QString &title = QStringLiteral("Warning"));
    // Whether the Start watching button can be pressed.
    void buttonsOnOff(bool on = false);
    // Opens a file or folder with the system's default application; a path
    // that can't be opened gives "could not open " + `path` as a warning.
    void open_file(const QString &path);

    // Help menu.
    void open_the_manual();
    void show_about();

    // The six option boxes: a click turns the preferences field of that name over.
    void retainSub();
    void deinterlace();
    void addbug();
    void burnin();
    void sourceSub();
    void limitCPU();

    // How open_file hands a decided request to the system; true when the
    // system took it. Tests replace it so that no viewer starts.
    using OpenLauncher = std::function<bool(const OpenRequest &)>;
    OpenLauncher openLauncher;
    // The launcher the program uses: runs the command and waits for it
    // (macOS), or asks the desktop / the Windows shell (QDesktopServices).
    static bool launchOpenRequest(const OpenRequest &request);

    // How the window and the FFmpeg finder show a message. Tests replace it so
    // that no modal box opens.
    using MessageBox = std::function<void(QWidget *parent, const QString &title, const QString &message)>;
    MessageBox messageBox = &Mywindow::showMessage;
    // The box the program uses: QMessageBox::about.
    static void showMessage(QWidget *parent, const QString &title, const QString &message);

    AppContext &context;
    Prefs prefs;
    std::unique_ptr<Ui_MainWindow> ui;
    // The watch loop, with the clip list (`todolist`), the names found done
    // (`donelist`), its timers, renders and probes; the window shows what it
    // reports. Made in the constructor, a child of this window.
    WatchEngine *engine = nullptr;

    // Closes the window because the system asked the program to end (SIGTERM,
    // SIGINT): saves as any close does, but a failed save is only a trace line,
    // never a box that would keep the program from ending.
    void closeForSystem();
    // Called as the window closes, once the settings are saved and before
    // its renders are abandoned: the program bounds its end from there.
    std::function<void()> closing;

protected:
    // Saves the preferences; a failed save is shown (a trace line only when the
    // system asked for the close), and the window closes anyway.
    void closeEvent(QCloseEvent *event) override;

private:
    bool closeAskedBySystem = false;

public:
    // =====================================================================
    // render/presets.cpp: preset selection
    // =====================================================================

    // Makes the preset `name` current: reads its file into `codecdict` and
    // sets `preset`. An unreadable file changes neither and says so in the
    // status line.
    void set_preset(const QString &name);
    // Opens the preset folder in the system's file browser.
    void openPresetfolder();

    // =====================================================================
    // render/clipstable.cpp: the clips table
    // =====================================================================

    // Shows `todolist` in the clips table, a row per record in list order, at
    // once. An empty list leaves the rows as they are. Rows are updated in
    // place, so a rebuild costs little more than the cells that changed.
    void displayClips();

    // The delegate of the Dur and FPS columns (a child of the table).
    AlignDelegate *alignDelegate = nullptr;

    // =====================================================================
    // render/collect.cpp: picking the folders, loading clips, drag and drop
    // =====================================================================

    // The "Pick watch folder" button: asks for a folder ("Select a
    // watchfolder."), makes it the watch folder, enables Start watching when
    // the output folder exists and loads its clips (loadWatchfolder). A
    // cancelled dialog changes nothing.
    void pick_watchfolder(bool checked = false);
    // Loads the given clip paths into the to-do list, replacing it, and shows
    // them; the watch folder and Start watching stay as they are. An empty list
    // changes nothing.
    void pick_watchfolder(const QStringList &clips);
    // The same with a collection's paths; its folder isn't used. Its files
    // whose paths aren't valid text are listed as "failed" (unreadableClip())
    // with a trace line each, and never probed.
    void pick_watchfolder(const CollectedFiles &found);
    // The "Pick out folder" button: asks for a folder ("Select an Output
    // folder."), makes it the output folder and enables Start watching when
    // the watch folder exists. A cancelled dialog changes nothing.
    void pick_outfolder();

    // How the pickers ask for a folder: the chosen folder, or an empty text
    // when the user cancelled. Tests replace it so that no dialog opens.
    using FolderDialog
        = std::function<QString(QWidget *parent, const QString &caption, const QString &start)>;
    FolderDialog folderDialog;
    // The dialog the program uses: QFileDialog::getExistingDirectory.
    static QString askForFolder(QWidget *parent, const QString &caption, const QString &start);

protected:
    // A drag carrying URLs is taken, any other ignored.
    void dragEnterEvent(QDragEnterEvent *event) override;
    // A dropped folder (the first dropped item) is picked as the watch folder;
    // dropped files are loaded as clips, subfolders included, and leave the
    // watch folder alone. A drop without clips does nothing.
    void dropEvent(QDropEvent *event) override;

private:
    // Watch-folder pick minus the dialog: makes `folder` the watch folder,
    // enables Start watching when the output folder exists, and loads the
    // folder's clips (with "Include subfolders" as set). No clips: the list
    // and the table stay.
    void loadWatchfolder(const QString &folder);
    // Gathers the rebuilds asked for by probes ending close together into one.
    QTimer displayTimer;

public:
    // =====================================================================
    // toolcheck.cpp: the FFmpeg tool check and the manual pick
    // =====================================================================

    // The start-up check, run once by a timer 600 ms after construction: makes
    // the finder, keeps it in `findff` and runs its check (FindFFmpeg::check),
    // which may ask and install. Returns when all of that is over.
    void init_ff_test();
    // Setup > Pick FFmpeg: asks for the FFmpeg program ("Pick FFmpeg:"), then
    // looks beside it for FFprobe (ffprobeCandidates). Each program that
    // passes its presence test goes into its field; the others keep theirs.
    // Both working: "Ok, seems to work!" (title "happy happy joy joy");
    // otherwise pickFailedMessage(). A cancelled dialog changes and shows nothing.
    void pickFFmpeg();
    // The presence test of the program at `path` within toolSources.presenceLimitMs.
    PresenceAnswer tryFFmpeg(const QString &path) const;

    // The finder, from the start-up check on.
    std::unique_ptr<FindFFmpeg> findff;
    // Where the install downloads from and how long it waits; tests point it
    // at a local server.
    ToolSources toolSources;

    // How the finder asks its Yes/No question: true for Yes. Tests replace it
    // so that no modal box opens.
    using QuestionBox = std::function<bool(const QString &title, const QString &message, bool defaultYes)>;
    QuestionBox questionBox = &Mywindow::askQuestion;
    // The box the program uses: a QMessageBox without parent, icon Question,
    // buttons Yes and No.
    static bool askQuestion(const QString &title, const QString &message, bool defaultYes);

    // How Pick FFmpeg asks for a file: the chosen file, or an empty text when
    // the user cancelled. Tests replace it so that no dialog opens.
    using FileDialog = std::function<QString(
        QWidget *parent, const QString &caption, const QString &start, const QString &filter)>;
    FileDialog fileDialog = &Mywindow::askForFile;
    // The dialog the program uses: QFileDialog::getOpenFileName, Qt's own
    // dialog (the system's hides a program inside a macOS bundle).
    static QString askForFile(
        QWidget *parent, const QString &caption, const QString &start, const QString &filter);
    // How Pick bug PNG asks for a picture, the same way.
    FileDialog pictureDialog = &Mywindow::askForPicture;
    // The dialog the program uses: QFileDialog::getOpenFileName, the
    // system's own dialog.
    static QString askForPicture(
        QWidget *parent, const QString &caption, const QString &start, const QString &filter);

    // =====================================================================
    // render/audiopatch.cpp: the Left and Right patch selectors
    // =====================================================================

    // Reads every patch selector into `patchlist` (an "Omit" turns the later
    // ones to "Omit" too), shows each entry and colours the selectors: dark
    // red where both name the same channel, a darker grey for "Omit". The
    // chosen item's text isn't used. The list is saved when the window closes.
    void setPatch(const QString &text = {});

    // =====================================================================
    // render/rendercommand.cpp: the bug picture and starting FFmpeg
    // =====================================================================

    // The "Pick bug PNG" button: asks for a PNG through `fileDialog` (starting
    // in the current bug's folder), makes it `bugfile` and says so in the
    // status line; warns when its name holds no position. A cancelled dialog
    // changes nothing.
    void pick_png(bool checked = false);

    // What starting a render came to, and how the caller connects to it
    // (WatchEngine's).
    using RenderStart = WatchEngine::RenderStart;
    using RenderWiring = WatchEngine::RenderWiring;

    // Starts FFmpeg for `clip` as a render would (WatchEngine::startFfmpeg),
    // writing `outputPath` and reading the clip as `input` says. Returns at
    // once. The output's folder must exist.
    RenderStart createclip(
        const ClipInfo &clip, const QString &outputPath, InputForm input, const RenderWiring &wire = {});
    // The same into the clip's output location (outputLocationFor), read in
    // the follow form.
    RenderStart createclip(const ClipInfo &clip, const RenderWiring &wire = {});

    // =====================================================================
    // render/watchloop.cpp: watching, as the engine reports it
    // =====================================================================

    // The Start watching button (`resume` false: its clicked signal), and
    // watching on at once (`resume` true). A press warns and changes nothing
    // while "Add bug" is on without a bug file; a press on "Start watching"
    // warns and doesn't start while the output folder doesn't exist; otherwise
    // it starts or stops by the button's text.
    void startwatching(bool resume = false);
    // The watch tick: dots on the status line, then the engine's look at the
    // watch and output folders.
    void testmature();
    // The scheduled render start (WatchEngine::renderclips).
    void renderclips();

    // Setup > Render farm...: where renders run. The dialog's settings go
    // into the preferences when it is accepted; sbatch arguments that can't
    // be used are refused with the reason, and nothing changes.
    void pickRenderFarm();
    // How the window asks: the dialog's answer. Tests replace it so that no
    // modal dialog opens.
    using FarmQuestion = std::function<bool(FarmDialog &dialog)>;
    FarmQuestion farmQuestion = [](FarmDialog &dialog) { return dialog.exec() == QDialog::Accepted; };

    // "Watching: " and the watch folder, made whenever watching starts or resumes.
    QString watchtext;

    // The ingest record couldn't be written: the failure stays in view on
    // `recordTroubleLabel` until that part is written again, and a box tells
    // it the first time of its kind.
    void showRecordFailure(const QString &reason, const QString &kind);
    // A part of the record was written: its failure leaves the view.
    void showRecordWritten(const QString &part);
    // The record's failures in view.
    RecordTrouble recordTrouble;
    // A permanent part of the status bar, which neither the ticks nor a
    // menu's status tips replace; made at the first failure, hidden while
    // nothing fails.
    QLabel *recordTroubleLabel = nullptr;

private:
    // Connects the engine's reports to the rows, the status line, the button
    // and the message boxes.
    void setupWatching();

public:
    // =====================================================================
    // render/deliverables.cpp: deliverable sets
    // =====================================================================

    // Setup > Deliverables...: the sets of the data folder's "deliverables"
    // folder, edited, saved (a set refused says why in the dialog), removed;
    // the preview of each deliverable's folder and name for the clip selected
    // in the table (the first clip when none is); and the set watching
    // renders, `deliverableSet`, taken when the dialog is accepted and the
    // set can be read. Another set isn't taken while watching.
    void pickDeliverables();
    // How the window asks: the dialog's answer. Tests replace it so that no
    // modal dialog opens.
    using DeliverablesQuestion = std::function<bool(DeliverablesDialog &dialog)>;
    DeliverablesQuestion deliverablesQuestion
        = [](DeliverablesDialog &dialog) { return dialog.exec() == QDialog::Accepted; };
    // Makes `name` the set watching renders (empty: none, the single output),
    // shows it in the preset box and says so in the status line.
    void chooseDeliverableSet(const QString &name);
    // The preset box: with a set chosen, an item of the set's name leads the
    // box and is current; without, the box holds the presets alone.
    void showChosenSet();
    // The preset box's activation: a preset picked while a set is chosen
    // makes the single output in that preset what renders (the set is no
    // longer chosen); without a set, set_preset().
    void presetBoxActivated(const QString &name);

    // The dry run of the chosen set's encoders that watching waits for
    // (render/dryrun.h); null when none runs.
    DeliverablesDryRun *dryRun = nullptr;

private:
    // Start watching with a set chosen: the set read and its encoders tried
    // first; a set that can't be used or a preset FFmpeg rejects warns, and
    // watching doesn't start.
    void startAfterDryRun();

private:
    // render/clipstable.cpp: construction step for the clips table.
    void setupClipsTable();
    // render/presets.cpp: construction step for the preset box.
    void fillPresetBox();
    // render/audiopatch.cpp: construction step for the patch selectors.
    void setupPatchSelectors();
};
