// Deliverable sets as the window shows them: Setup > Deliverables..., the
// preset box naming the set chosen, and the dry run of the set's encoders
// that watching waits for. Reading, checking and writing the set files, the
// templates and the dry run are the core's (render/deliverables.h,
// render/outputnames.h, render/dryrun.h).
#include "windowInit.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include "render/deliverables.h"
#include "render/dryrun.h"
#include "render/outputnames.h"
#include "trace.h"
#include "ui_mainwindow.h"

namespace {

// Marks the preset box's item that stands for the deliverable set chosen.
constexpr int setItemRole = Qt::UserRole + 1;

// How the preset box names the set `chosen` (a name, or a set file's path).
QString setShownName(const QString &chosen)
{
    if (!isDeliverableSetFile(chosen))
        return chosen;
    QString name = QFileInfo(chosen).fileName();
    if (name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        name.chop(5);
    return name;
}

} // namespace

void Mywindow::pickDeliverables()
{
    const QString folder = deliverablesFolder(prefs.dataFolder());
    // The data folder's small files, read as the preset box reads its presets.
    const PresetCatalog catalog = presetCatalog(prefs);
    QStringList presetNames;
    for (const auto &[name, reading] : catalog)
        presetNames.append(name);

    // The clip the preview is for: the one selected, else the first.
    std::shared_ptr<ClipInfo> clip;
    const auto &clips = engine->clips();
    const int row = ui->tableWidget->currentRow();
    if (row >= 0 && row < int(clips.size()))
        clip = clips[std::size_t(row)];
    else if (!clips.empty())
        clip = clips.front();
    // {date} is the clip file's date: looked at off this thread, since the
    // clip may lie on a share; the preview shows again once it is known.
    auto clipDate = std::make_shared<QDate>();

    DeliverablesDialog::Actions actions;
    actions.read = [folder, catalog](const QString &name, QString &refusal) -> std::optional<DeliverableSet> {
        const DeliverableSetReading reading = loadDeliverableSet(name, folder, catalog);
        if (!reading.ok())
            refusal = reading.refusal;
        return reading.ok() ? reading.set : std::nullopt;
    };
    // The set watching renders stays as its encoders were tried while it does.
    const auto inUse = [this](const QString &name) {
        return name == setShownName(prefs.text("deliverableSet"))
            && (engine->watching() || !engine->renders().empty() || dryRun);
    };
    actions.save = [folder, catalog, inUse](const DeliverableSet &set) {
        if (inUse(set.name))
            return QStringLiteral("watching renders this set; stop watching to change it");
        return saveDeliverableSet(folder, set, catalog).error;
    };
    actions.remove = [folder, inUse](const QString &name) {
        if (inUse(name))
            return QStringLiteral("watching renders this set; stop watching to remove it");
        QFile file(QDir(folder).filePath(name + QStringLiteral(".json")));
        if (file.exists() && !file.remove())
            return QStringLiteral("cannot remove %1: %2")
                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return QString();
    };
    actions.preview = [this, clip, catalog, clipDate](const DeliverableSet &set, int index) {
        if (!clip)
            return QStringLiteral("no clip to show it for");
        const Deliverable &deliverable = set.deliverables.at(std::size_t(index));
        const auto preset = catalog.find(deliverable.preset);
        if (preset == catalog.end() || !preset->second.preset)
            return QStringLiteral("no preset named \"%1\"").arg(deliverable.preset);
        // The same functions give the engine the path it names the output with.
        NamingSettings naming = namingSettings(prefs);
        naming.clipDate = *clipDate;
        const OutputLocation location
            = deliverableOutputLocation(deliverable, preset->second.preset->extension, *clip, naming);
        return location.ok() ? QDir::toNativeSeparators(location.path) : location.refusal;
    };

    DeliverablesDialog dialog(deliverableSetNames(folder), prefs.text("deliverableSet"), presetNames,
        clip ? clip->basename : QString(), actions, this);
    QFutureWatcher<QDate> dateLook;
    if (clip) {
        connect(&dateLook, &QFutureWatcher<QDate>::finished, &dialog, [&dateLook, &dialog, clipDate] {
            *clipDate = dateLook.result();
            dialog.showPreview();
        });
        dateLook.setFuture(QtConcurrent::run(&clipDateOf, clip->fullpath));
    }
    if (!deliverablesQuestion(dialog))
        return;
    chooseDeliverableSet(dialog.chosenSet());
}

void Mywindow::chooseDeliverableSet(const QString &name)
{
    const QString before = prefs.text("deliverableSet");
    if (name == before) {
        showChosenSet();
        return;
    }
    // Watching tried the encoders of the set it started with; another set's
    // would go untried.
    if (engine->watching() || !engine->renders().empty() || dryRun) {
        warnuser(QStringLiteral("Stop watching before you choose another deliverable set."));
        return;
    }
    if (!name.isEmpty()) {
        const DeliverableSetReading reading
            = loadDeliverableSet(name, deliverablesFolder(prefs.dataFolder()), presetCatalog(prefs));
        if (!reading.ok()) {
            warnuser(
                QStringLiteral("The deliverable set \"%1\" can't be chosen: %2").arg(name, reading.refusal));
            return;
        }
    }
    prefs.setText("deliverableSet", name);
    showChosenSet();
    info(name.isEmpty() ? QStringLiteral("One output per clip, in the preset %1").arg(prefs.text("preset"))
                        : QStringLiteral("Each clip renders the deliverables of %1").arg(name));
}

void Mywindow::showChosenSet()
{
    QComboBox *box = ui->comboBox_preset;
    if (box->count() > 0 && box->itemData(0, setItemRole).toBool())
        box->removeItem(0);
    const QString chosen = prefs.text("deliverableSet");
    if (chosen.isEmpty()) {
        // Back to the preset that renders, whatever the set's item showed.
        const int current = box->findText(prefs.text("preset"), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (current >= 0)
            box->setCurrentIndex(current);
        return;
    }
    box->insertItem(0, setShownName(chosen));
    box->setItemData(0, true, setItemRole);
    box->setItemData(0, QStringLiteral("The deliverable set watching renders; pick a preset for one output"),
        Qt::ToolTipRole);
    box->setCurrentIndex(0);
}

void Mywindow::presetBoxActivated(const QString &name)
{
    const QString chosen = prefs.text("deliverableSet");
    if (chosen.isEmpty()) {
        set_preset(name);
        return;
    }
    // The set's own item again: the set stays.
    if (ui->comboBox_preset->currentData(setItemRole).toBool())
        return;
    prefs.setText("deliverableSet", QString());
    set_preset(name);
    showChosenSet();
    ui->comboBox_preset->setCurrentIndex(
        ui->comboBox_preset->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (prefs.text("preset") == name)
        info(
            QStringLiteral("Settings loaded: one output per clip; the deliverable set %1 is no longer chosen")
                .arg(setShownName(chosen)));
}

void Mywindow::startAfterDryRun()
{
    if (dryRun)
        return;
    const DryRunPlan plan = dryRunPlanOf(prefs);
    if (!plan.refusal.isEmpty()) {
        warnuser(plan.refusal + QStringLiteral("\nWatching didn't start."));
        return;
    }
    dryRun = new DeliverablesDryRun(prefs.text("FFmpeg"), plan.encoders, this);
    ui->startwatching->setEnabled(false);
    info(QStringLiteral("Trying each deliverable's encoder on one frame..."));
    connect(dryRun, &DeliverablesDryRun::finished, this, [this](const QString &refusal) {
        dryRun->deleteLater();
        dryRun = nullptr;
        ui->startwatching->setEnabled(true);
        if (!refusal.isEmpty()) {
            trace(QStringLiteral("dry run: ") + refusal);
            info(QStringLiteral("Watching didn't start: FFmpeg rejects a deliverable's preset"));
            warnuser(QStringLiteral("FFmpeg rejects a deliverable's preset; watching didn't start.\n\n")
                + refusal);
            return;
        }
        engine->start();
    });
    dryRun->start();
}
