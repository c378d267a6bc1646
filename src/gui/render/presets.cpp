// Preset selection: the preset box, loading the chosen preset, the preset folder.
#include "windowInit.h"

#include "trace.h"
#include "ui_mainwindow.h"

void Mywindow::fillPresetBox()
{
    ui->comboBox_preset->addItems(prefs.texts("presetlist"));
    // Exact, case-sensitive match; without one the first item stays current.
    const int current
        = ui->comboBox_preset->findText(prefs.text("preset"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (current >= 0)
        ui->comboBox_preset->setCurrentIndex(current);
    // textActivated fires also when the user picks the item that is already
    // current, so choosing it again rereads an edited file.
    connect(ui->comboBox_preset, &QComboBox::textActivated, this, &Mywindow::presetBoxActivated);
    // A deliverable set chosen leads the box with its name.
    showChosenSet();
}

void Mywindow::set_preset(const QString &name)
{
    const ReadResult read = prefs.readPreset(name);
    if (!read.value) {
        // `preset` and `codecdict` keep the last good preset, so a render
        // still gets a whole set of arguments.
        const QString line
            = QStringLiteral("Could not read preset ") + name + QStringLiteral(": ") + read.error;
        trace(line);
        info(line);
        return;
    }
    prefs.setText("preset", name);
    prefs.set("codecdict", *read.value);
    info(QStringLiteral("Settings loaded"));
}

void Mywindow::openPresetfolder()
{
    open_file(prefs.text("presetpath"));
}
