#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "clipinfo.h"
#include "openfile.h"
#include "prefs.h"

class AppContext;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class Ui_MainWindow;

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
    // A modal message box with this window as parent; returns once it is closed.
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

    AppContext &context;
    Prefs prefs;
    std::unique_ptr<Ui_MainWindow> ui;
    // The clip records, in table order.
    std::vector<ClipInfo> todolist;
    // Base names of clips whose output already lies in the output folder.
    QStringList donelist;

protected:
    // Saves the preferences; a failed save is shown, and the window closes anyway.
    void closeEvent(QCloseEvent *event) override;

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
    // render/pending.cpp: handlers wired now, whose work later steps add.
    // Each does nothing yet.
    // =====================================================================

    void pick_watchfolder(bool checked = false);
    void pick_outfolder();
    void pick_png(bool checked = false);
    void startwatching(bool resume = false);
    void pickFFmpeg();
    void setPatch(const QString &text);
    void init_ff_test();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // render/presets.cpp: construction step for the preset box.
    void fillPresetBox();
};
