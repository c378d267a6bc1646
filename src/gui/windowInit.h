#pragma once

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QMainWindow>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include "clipinfo.h"
#include "openfile.h"
#include "platform.h"
#include "prefs.h"
#include "render/clipfeeder.h"
#include "render/clipscan.h"
#include "render/copywatch.h"
#include "render/rendercommand.h"
#include "render/watchloop.h"
#include "tools/install.h"
#include "tools/presence.h"

class AppContext;
class FindFFmpeg;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class ProbeQueue;
struct RenderJob;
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
    // The clip records, in table order. Shared because a record whose probe is
    // still running outlives its place in the list (a new pick replaces the
    // list): the probe's end still fills it in.
    std::vector<std::shared_ptr<ClipInfo>> todolist;
    // Base names of clips whose output already lies in the output folder.
    QStringList donelist;

    // Closes the window because the system asked the program to end (SIGTERM,
    // SIGINT): saves as any close does, but a failed save is only a trace line,
    // never a box that would keep the program from ending.
    void closeForSystem();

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

    // Runs the clips' FFprobe runs, a few at a time (a child of the window).
    ProbeQueue *probes = nullptr;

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
    // A probe's end: fills its record in and asks for a rebuild of the table.
    void probeFinished(int job, const ProbeOutcome &outcome);
    // Records whose probe is still running, by job id.
    std::unordered_map<int, std::shared_ptr<ClipInfo>> probing;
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
    static QString askForFile(QWidget *parent, const QString &caption, const QString &start, const QString &filter);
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

    // What starting a render came to.
    struct RenderStart
    {
        // The running FFmpeg, a child of this window; null when refused. It
        // deletes itself (deleteLater) once finished or failed to start, after
        // the connections `wire` made have run.
        QProcess *process = nullptr;
        // The argument vector it was started with.
        QStringList arguments{};
        // Why FFmpeg wasn't started (the clip, the preset or the settings);
        // empty when it was.
        QString refusal{};
    };
    // Connects to a render's process before it starts, so that no output, no
    // end and no start failure is missed.
    using RenderWiring = std::function<void(QProcess &process)>;

    // Builds the argument vector for `clip` from the preferences and the
    // loaded preset as they are now (buildRenderCommand), writing
    // `outputPath` and reading the clip as `input` says; writes it as a trace
    // line (each argument followed by one blank); and starts the `FFmpeg`
    // program with it: a child process of this window, standard error merged
    // into standard output, no shell. `wire` runs on the process before it
    // starts. Returns at once. The output's folder must exist.
    RenderStart createclip(
        const ClipInfo &clip, const QString &outputPath, InputForm input, const RenderWiring &wire = {});
    // The same into the clip's output location (outputLocationFor), read in
    // the follow form.
    RenderStart createclip(const ClipInfo &clip, const RenderWiring &wire = {});

    // =====================================================================
    // render/watchloop.cpp: watching, the render queue, checking outputs
    // =====================================================================

    // The Start watching button (`resume` false: its clicked signal) and the
    // end of a render (`resume` true: start watching at once). A press warns
    // and changes nothing while "Add bug" is on without a bug file; a press on
    // "Start watching" warns and doesn't start while the output folder doesn't
    // exist; otherwise it starts or stops by the button's text.
    void startwatching(bool resume = false);
    // The watch tick: dots on the status line, then a look at the watch and
    // output folders off the GUI thread, whose result applyWatchScan() takes.
    void testmature();
    // The scheduled render start: renders the first clip of the list as it is
    // now that is ready to render (a pick since the tick may have replaced the
    // list). Nothing to render: watching resumes, unless it was stopped meanwhile.
    void renderclips();
    // One chunk of a render's merged output: progress lines go to the status
    // line and the clip's Status cell; the last lines are kept for a failure.
    void readStdOutput(RenderJob *job);
    // A render's FFmpeg ended: a failure fails the clip, an exit 0 has its
    // output checked (startOutputCheck); the clip is "done" only once the
    // check passed and the output has its name.
    void renderdone(RenderJob *job, int exitCode, QProcess::ExitStatus exitStatus);

    // Limits of the watch loop; tests lower them.
    struct WatchLimits
    {
        qint64 loadThresholdBytes = clipLoadThresholdBytes;
        CopyLimits copy{};
        int tickMs = 1000;
        int renderStartDelayMs = 800;
        // How long FFprobe may take over an output check.
        int checkTimeoutMs = 60000;
        // Renders of a clip whose source grew after FFmpeg stopped reading it,
        // after the first.
        int maxRerenders = 3;
        // A render whose FFmpeg gives no progress report for this long (and
        // doesn't wait for the copy) is stopped and its clip failed.
        qint64 noProgressMs = 300 * 1000;
        // How often the renders are looked at for that.
        int watchdogMs = 1000;
    };
    WatchLimits watchLimits;

    // "Watching: " and the watch folder, made when watching starts.
    QString watchtext;
    // The watch tick, every tickMs while watching; the render start, once.
    QTimer *_watchtimer = nullptr;
    QTimer *_firecmd = nullptr;
    // The renders going now: their FFmpeg running, or their output being checked.
    std::vector<std::unique_ptr<RenderJob>> renders;

private:
    // The tick's look at the folders, without the dots.
    void lookAtFolders();
    void applyWatchScan(const WatchScan &scan);
    // Done detection on a look's outputs; true when a clip changed.
    bool markDoneClips(const QStringList &outputs);
    // Clips that may not start now although ready: a copy being filled in
    // place, or one whose output path a running render writes.
    bool renderHeld(const ClipInfo &clip);
    void startRender(const std::shared_ptr<ClipInfo> &clip);
    void feederEnded(RenderJob *job, ClipFeeder::End end, const QString &reason);
    // Stops a render from outside with `reason` (FFmpeg killed; its end fails the clip).
    void stopRender(RenderJob *job, const QString &reason);
    // Every watchdogMs while renders run: stops those without progress.
    void watchRenders();
    void startOutputCheck(RenderJob *job);
    void checkProbeFinished(int id, const ProbeOutcome &outcome);
    void finishOutputCheck(RenderJob *job);
    // A render whose output didn't pass: the clip fails with the problems.
    void failCheckedRender(RenderJob *job, const QStringList &problems);
    // The checked output, written out to the disk (`written`) or not, gets its name.
    void nameOutput(RenderJob *job, bool written);
    // Ends a render: the clip "failed" with `reason` (no file under the
    // output's name), or "done" when `reason` is empty; then watching
    // resumes, unless `resume` is false.
    void endRender(RenderJob *job, const QString &reason, bool resume = true);
    // Kills every render and removes its temporary output (the window closes).
    void abandonRenders();
    // The copy of a clip as the ticks have seen it, after one more look now.
    CopyWatch &lookAtCopy(const QString &path);
    // Notes the output folder as it is when watching starts.
    void noteOutputFolder();
    // The reason to stop when the output folder is no longer the one noted
    // (a share unmounted, its mount point now a folder of the local disk);
    // empty while it is, or when it is gone (the render's own failure tells).
    QString outputFolderMoved();
    // Stops watching because of `reason`, and says so in a box.
    void haltWatching(const QString &reason);
    // What the loop keeps about a loaded clip between renders.
    struct ClipWatchState
    {
        int rerenders = 0;
        // Its probe failed while the file still grew: probed again once the
        // size stops changing.
        bool reprobeWhenStill = false;
        // Probed once more already: a second failure stands.
        bool reprobed = false;
        // Its render ended (failed, or done without a random index pack at the
        // file's end) on a copy that may only have paused: it is rendered again
        // if the file changes from lookAtEnd before
        // WatchLimits::copy.stalledQuietMs have passed since endedAtMs.
        bool renderAgainIfGrows = false;
        FileLook lookAtEnd{};
        qint64 endedAtMs = 0;
        // Its earlier output is older than the copy: done detection passes it
        // over until the clip has been rendered again.
        bool outputStale = false;
        // A render of it has started once: a failure is then the render's.
        bool everRendered = false;
        // The file's size when its probe answered (-1: unknown).
        qint64 probedBytes = -1;
    };
    std::map<std::shared_ptr<ClipInfo>, ClipWatchState> watchStates;
    QHash<QString, CopyWatch> copies;
    QElapsedTimer watchClock;
    QFutureWatcher<WatchScan> *scanWatcher = nullptr;
    // The outputs this window's renders gave their names, with their clips.
    std::map<QString, std::shared_ptr<ClipInfo>> writtenOutputs;
    // The output folder when watching started, and which it was.
    QString watchedOutput;
    std::optional<Platform::FileIdentity> watchedOutputIdentity;
    // The next look removes the temporaries no render writes any more.
    bool removeStaleTemporariesOnNextLook = false;
    // Renders started, for their temporaries' names.
    int rendersStarted = 0;
    QTimer *renderWatchdog = nullptr;
    // Output checks: FFprobe runs on the source and the output, by run id.
    ProbeQueue *checks = nullptr;
    struct CheckRun
    {
        RenderJob *job = nullptr;
        bool source = false; // the source probed again, else the output
    };
    std::unordered_map<int, CheckRun> checkRuns;

private:
    // render/clipstable.cpp: construction step for the clips table.
    void setupClipsTable();
    // render/presets.cpp: construction step for the preset box.
    void fillPresetBox();
    // render/audiopatch.cpp: construction step for the patch selectors.
    void setupPatchSelectors();
};
