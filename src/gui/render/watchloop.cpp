// Watching as the window shows it: the Start watching button, the dots of the
// watch tick, and the engine's reports turned into rows, the status line and
// message boxes. The loop itself is the engine's (core/watch/watchengine.h).
#include "windowInit.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

#include "farm/farmsettings.h"
#include "farm/shellwords.h"

#include "ui_mainwindow.h"

// Adds the two menu items and connects the engine's signals to the window, which from then on
// follows the engine through them. Run it once, when `ui` and `engine` exist: a second run would
// add the items again and handle each signal twice.
void Mywindow::setupWatching()
{
    // Setup > Render farm..., an item of ours beside the window's own.
    QAction *farm = ui->menuSetup->addAction(QStringLiteral("Render farm..."));
    farm->setObjectName(QStringLiteral("actionRender_farm"));
    connect(farm, &QAction::triggered, this, &Mywindow::pickRenderFarm);
    QAction *deliverables = ui->menuSetup->addAction(QStringLiteral("Deliverables..."));
    deliverables->setObjectName(QStringLiteral("actionDeliverables"));
    connect(deliverables, &QAction::triggered, this, &Mywindow::pickDeliverables);
    // The status line itself carries the progress: each tick works out the next text from the one
    // showing now and from `watchtext`.
    connect(engine, &WatchEngine::ticked, this, [this] { info(watchTickText(ui->info->text(), watchtext)); });
    connect(engine, &WatchEngine::clipsChanged, this, &Mywindow::displayClips);
    // A running timer isn't restarted, so clips probed in quick succession share one rebuild,
    // counted from the first of them. Restarting it each time could put the rebuild off for as
    // long as probes keep ending.
    connect(engine, &WatchEngine::clipProbed, this, [this] {
        if (!displayTimer.isActive())
            displayTimer.start();
    });
    connect(engine, &WatchEngine::statusText, this, &Mywindow::info);
    connect(engine, &WatchEngine::warning, this, [this](const QString &text) { warnuser(text); });
    connect(engine, &WatchEngine::recordFailed, this, &Mywindow::showRecordFailure);
    connect(engine, &WatchEngine::recordWritten, this, &Mywindow::showRecordWritten);
    // startwatching() reads this label back to tell a start from a stop, so the wording here and
    // the test there must change together.
    connect(engine, &WatchEngine::watchingChanged, this, [this](bool watching) {
        ui->startwatching->setText(
            watching ? QStringLiteral("Stop watching") : QStringLiteral("Start watching"));
        if (!watching)
            return;
        // Set before it is shown because the ticks compare the status line with it. The folder is
        // the one stored when watching begins.
        watchtext = QStringLiteral("Watching: ") + prefs.text("watchfolder");
        info(watchtext);
    });
}

void Mywindow::showRecordFailure(const QString &reason, const QString &kind)
{
    // Every failure is noted and reaches the label, but only those for which this returns true
    // also open a message box.
    const bool box = noteRecordFailure(recordTrouble, reason, kind);
    // The label is made at the first failure and reused afterwards; the window is its parent and
    // deletes it.
    if (!recordTroubleLabel) {
        recordTroubleLabel = new QLabel(this);
        recordTroubleLabel->setObjectName(QStringLiteral("recordTrouble"));
        // Dark red, as a patch selector naming a channel twice.
        recordTroubleLabel->setStyleSheet(QStringLiteral("color: rgb(150, 0, 0);"));
        statusBar()->addPermanentWidget(recordTroubleLabel, 1);
    }
    recordTroubleLabel->setText(recordTroubleText(recordTrouble));
    recordTroubleLabel->show();
    if (box)
        warnuser(QStringLiteral("The ingest record couldn't be written: ") + reason
            + QStringLiteral(
                "\nRendering goes on; the foot of the window shows the failure until the record is "
                "written again."));
}

void Mywindow::showRecordWritten(const QString &part)
{
    // Noted even when no label exists yet, so that `recordTrouble` stays right for the next
    // failure.
    noteRecordWritten(recordTrouble, part);
    if (!recordTroubleLabel)
        return;
    const QString text = recordTroubleText(recordTrouble);
    recordTroubleLabel->setText(text);
    // One part written again may leave trouble with another; the label hides only when no text is
    // left.
    recordTroubleLabel->setVisible(!text.isEmpty());
}

void Mywindow::startwatching(bool resume)
{
    // Resuming skips the checks below and leaves the button's label alone.
    if (resume) {
        engine->resume();
        return;
    }
    QPushButton *button = ui->startwatching;
    const QString bugfile = prefs.text("bugfile");
    if (prefs.flag("addbug") && !QFileInfo(bugfile).isFile()) {
        warnuser(QStringLiteral("Logo file not found, pick one or disable Add bug"));
        return;
    }
    // The label decides, case-sensitively: "Stop watching" has no "Start" in it, so a click stops
    // the engine, while "Start watching" goes on to the output folder check.
    if (!button->text().contains(QLatin1String("Start"))) {
        button->setText(QStringLiteral("Start watching"));
        engine->stop();
        info(QStringLiteral("stopped watching"));
        return;
    }
    // Without it every output would land in the program's working folder.
    const QString output = prefs.text("lastoutputloc");
    if (!isFolder(output)) {
        warnuser(output.isEmpty() ? QStringLiteral("Pick an output folder before you start watching.")
                                  : QStringLiteral("The output folder doesn't exist: ") + output
                    + QStringLiteral("\nPick an output folder before you start watching."));
        return;
    }
    // With a set chosen, this click only begins the dry run. The engine starts later, when
    // startAfterDryRun() gets an empty refusal; without a set it starts at once.
    if (!prefs.text("deliverableSet").isEmpty()) {
        startAfterDryRun();
        return;
    }
    engine->start();
}

void Mywindow::testmature()
{
    engine->tick();
}

void Mywindow::renderclips()
{
    engine->renderclips();
}

void Mywindow::pickRenderFarm()
{
    FarmDialog dialog(rendersOnFarm(prefs), farmSettings(prefs), farmFallsBackToLocal(prefs),
        rendersAtOnceSetting(prefs), this);
    // Declining the dialog leaves the stored farm settings as they were.
    if (!farmQuestion(dialog))
        return;
    const FarmSettings settings = dialog.settings();
    const ShellWords extra = splitShellWords(settings.extraArguments);
    // A text that can't be split keeps its own refusal; the words are checked only when splitting
    // succeeded.
    const QString refusal
        = extra.refusal.isEmpty() ? extraSbatchArgumentsRefusal(extra.words) : extra.refusal;
    // Returns before anything is stored, so refused arguments also drop the dialog's other
    // changes, such as the number of renders at once.
    if (!refusal.isEmpty()) {
        warnuser(QStringLiteral("The sbatch arguments can't be used: ") + refusal);
        return;
    }
    setFarmSettings(prefs, dialog.onFarm(), settings, dialog.fallBackToLocal());
    setRendersAtOnce(prefs, dialog.rendersHere());
    info(dialog.onFarm() ? QStringLiteral("Renders go to the Slurm cluster")
                         : QStringLiteral("Renders run on this computer"));
}
