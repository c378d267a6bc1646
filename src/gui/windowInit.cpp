#include "windowInit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "appcontext.h"
#include "findffmpeg.h"
#include "processrun.h"
#include "trace.h"
#include "ui_mainwindow.h"

namespace {

// "open" hands the path to the Finder and returns at once; the bound only
// keeps a hung command from freezing the window for good.
constexpr int openCommandTimeoutMs = 30000;

// The tool check waits until the event loop runs and the window shows.
constexpr int toolCheckDelayMs = 600;

// Probes ending within this many milliseconds of each other rebuild the clips
// table once: a folder of a thousand clips ends about ten probes a second.
constexpr int displayGatherMs = 50;

} // namespace

Mywindow::Mywindow(AppContext &context)
    : QMainWindow(nullptr)
    , openLauncher(&Mywindow::launchOpenRequest)
    , context(context)
    , ui(std::make_unique<Ui_MainWindow>())
    , folderDialog(&Mywindow::askForFolder)
{
    setAcceptDrops(true);

    prefs.loadprefs();

    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Reelwright"));

    connect(ui->pick_watchfolder, &QPushButton::clicked, this, qOverload<bool>(&Mywindow::pick_watchfolder));
    connect(ui->pick_outfolder, &QPushButton::clicked, this, &Mywindow::pick_outfolder);
    connect(ui->pick_png, &QPushButton::clicked, this, &Mywindow::pick_png);
    connect(ui->startwatching, &QPushButton::clicked, this, &Mywindow::startwatching);
    connect(ui->action_quit, &QAction::triggered, this, &QWidget::close);
    connect(ui->actionPick_FFmpeg, &QAction::triggered, this, &Mywindow::pickFFmpeg);
    connect(ui->actionOpen_preset_folder, &QAction::triggered, this, &Mywindow::openPresetfolder);
    connect(ui->actionOpen_the_manual, &QAction::triggered, this, &Mywindow::open_the_manual);
    connect(ui->actionAbout, &QAction::triggered, this, &Mywindow::show_about);

    // A click turns the field over rather than copying the box's state; box
    // and field start equal here and every click changes both. setChecked
    // emits no clicked signal, so nothing flips now.
    const struct
    {
        QCheckBox *box;
        void (Mywindow::*flip)();
        const char *field;
    } options[] = {
        {ui->checkBox_retainSub, &Mywindow::retainSub, "retainSub"},
        {ui->checkBox_deinterlace, &Mywindow::deinterlace, "deinterlace"},
        {ui->checkBox_addbug, &Mywindow::addbug, "addbug"},
        {ui->checkBox_BurnIn, &Mywindow::burnin, "burnin"},
        {ui->checkBox_sourceSub, &Mywindow::sourceSub, "sourceSub"},
        {ui->checkBox_limitCPU, &Mywindow::limitCPU, "limitCPU"},
    };
    for (const auto &option : options) {
        connect(option.box, &QCheckBox::clicked, this, option.flip);
        option.box->setChecked(prefs.flag(option.field));
    }

    engine = new WatchEngine(prefs, context.resource(QStringLiteral("courbd.ttf")), this);
    setupWatching();

    fillPresetBox();

    setupClipsTable();
    setupPatchSelectors();

    QTimer::singleShot(toolCheckDelayMs, this, &Mywindow::init_ff_test);

    set_preset(prefs.text("preset"));
    // After "Settings loaded", which would hide it at once.
    if (!prefs.leftAsItIs().isEmpty())
        info(QStringLiteral("Could not read the settings in ") + prefs.prefsFilePath()
            + QStringLiteral(": working on the defaults, and the file is left as it is"));

    // A probe's end rebuilds the table gathered with others ending close by.
    displayTimer.setSingleShot(true);
    displayTimer.setInterval(displayGatherMs);
    connect(&displayTimer, &QTimer::timeout, this, &Mywindow::displayClips);

    if (!QFileInfo(prefs.text("watchfolder")).isDir())
        buttonsOnOff(false);
}

Mywindow::~Mywindow()
{
    // A window closed without a close event (tests) leaves no render behind;
    // the engine goes first, so that nothing of it reaches this window's
    // members once they are gone.
    delete engine;
}

void Mywindow::info(const QString &text)
{
    ui->info->setText(text);
}

void Mywindow::warnuser(const QString &message, const QString &title)
{
    messageBox(this, title, message);
}

void Mywindow::showMessage(QWidget *parent, const QString &title, const QString &message)
{
    QMessageBox::about(parent, title, message);
}

void Mywindow::buttonsOnOff(bool on)
{
    ui->startwatching->setEnabled(on);
}

void Mywindow::open_file(const QString &path)
{
    const OpenRequest request = openRequestFor(path);
    if (!openLauncher(request))
        warnuser(openFailureMessage(path));
}

bool Mywindow::launchOpenRequest(const OpenRequest &request)
{
    switch (request.method) {
    case OpenMethod::Missing:
        return false;
    case OpenMethod::Command: {
        ProcessRequest command;
        command.program = request.program;
        command.arguments = request.arguments;
        command.timeoutMs = openCommandTimeoutMs;
        // Its exit status says nothing we act on: "open" reports its own errors.
        return ProcessRun::runBlocking(command).started;
    }
    case OpenMethod::WindowsShell:
    case OpenMethod::DesktopDefault:
        // On Windows this is the shell's open action (ShellExecute); elsewhere
        // the desktop's default application for the type.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(request.path));
    }
    return false;
}

void Mywindow::open_the_manual()
{
    open_file(context.resource(QStringLiteral("manual.pdf")));
}

void Mywindow::show_about()
{
    warnuser(QStringLiteral("this is version ") + prefs.text("version") + QStringLiteral("\r\n")
            + QStringLiteral("Made by Larkspur"),
        QStringLiteral("About"));
}

void Mywindow::retainSub()
{
    prefs.flip("retainSub");
}

void Mywindow::deinterlace()
{
    prefs.flip("deinterlace");
}

void Mywindow::addbug()
{
    prefs.flip("addbug");
}

void Mywindow::burnin()
{
    prefs.flip("burnin");
}

void Mywindow::sourceSub()
{
    prefs.flip("sourceSub");
}

void Mywindow::limitCPU()
{
    prefs.flip("limitCPU");
}

void Mywindow::closeForSystem()
{
    closeAskedBySystem = true;
    close();
}

void Mywindow::closeEvent(QCloseEvent *event)
{
    // saveprefs() writes the reason of a failure as a trace line.
    const WriteResult saved = prefs.saveprefs();
    // The settings are lost if nobody hears of it; closing stays possible
    // because a folder that can't be written won't heal by keeping the window.
    // A close the system asked for waits on nobody: a box would hold the
    // program until a second signal or a kill, and the settings would be lost
    // all the same.
    if (!saved.ok() && !closeAskedBySystem)
        warnuser(QStringLiteral("Could not save the settings: ") + saved.error);
    // From here on the program ends within its bound, whatever still runs.
    if (closing)
        closing();
    // FFmpeg would go on writing after the window is gone; what it wrote is
    // no output of ours.
    engine->abandon();
    event->accept();
}
