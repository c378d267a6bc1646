/*
 * Builds the form that chooses between rendering here and on a Slurm cluster, fills it from the
 * values passed in, and reads it back through the accessors. The widgets are the only state, so an
 * accessor gives what the form shows at that moment, even after Cancel; a caller must look at the
 * dialog's result before taking the values. A change of the Slurm button also switches the
 * cluster's controls on or off.
 */
#include "farmdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

FarmDialog::FarmDialog(
    bool onFarm, const FarmSettings &settings, bool fallBackToLocal, int rendersHere, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Render farm"));
    // Qt makes radio buttons with the same parent exclusive, so checking one of these two unchecks
    // the other without a button group.
    thisComputer = new QRadioButton(QStringLiteral("Render on this computer"), this);
    slurmCluster = new QRadioButton(QStringLiteral("Render on a Slurm cluster"), this);
    (onFarm ? slurmCluster : thisComputer)->setChecked(true);

    partition = new QLineEdit(settings.partition, this);
    partition->setPlaceholderText(QStringLiteral("the cluster's default"));
    cpusPerJob = new QSpinBox(this);
    // The range comes before the value: a spin box starts with 0 to 99 and would cut a stored 128
    // to 99. Values outside the range are clamped, so a stored 0 shows, and is read back, as 1.
    cpusPerJob->setRange(1, 256);
    cpusPerJob->setValue(settings.cpusPerJob);
    timeLimit = new QLineEdit(settings.timeLimit, this);
    timeLimit->setPlaceholderText(QStringLiteral("the partition's default, or 1:30:00"));
    maxJobs = new QSpinBox(this);
    maxJobs->setRange(1, 1024);
    maxJobs->setValue(settings.maxJobs);
    extraArguments = new QLineEdit(settings.extraArguments, this);
    extraArguments->setPlaceholderText(QStringLiteral("--account=post --qos=normal"));
    fallBack
        = new QCheckBox(QStringLiteral("Render on this computer while the cluster can't be reached"), this);
    fallBack->setChecked(fallBackToLocal);

    // Also while the cluster can't be reached and clips render here.
    rendersAtOnce = new QSpinBox(this);
    rendersAtOnce->setRange(0, 256);
    // Shown in place of the number at the minimum, 0; value() still returns 0.
    rendersAtOnce->setSpecialValueText(QStringLiteral("as many as keep the cores busy"));
    rendersAtOnce->setValue(rendersHere);
    rendersAtOnce->setToolTip(QStringLiteral("With Limit CPU use, one at a time."));
    auto *here = new QFormLayout;
    here->addRow(QStringLiteral("Renders at once on this computer:"), rendersAtOnce);

    auto *cluster = new QGroupBox(QStringLiteral("Slurm"), this);
    auto *form = new QFormLayout(cluster);
    form->addRow(QStringLiteral("Partition:"), partition);
    form->addRow(QStringLiteral("CPUs per job:"), cpusPerJob);
    form->addRow(QStringLiteral("Time limit per job:"), timeLimit);
    form->addRow(QStringLiteral("Jobs at once, at most:"), maxJobs);
    form->addRow(QStringLiteral("More sbatch arguments:"), extraArguments);
    form->addRow(fallBack);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One connection is enough, since choosing the other button unchecks this one and toggles it
    // too.
    connect(slurmCluster, &QRadioButton::toggled, this, &FarmDialog::showChoice);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(thisComputer);
    layout->addLayout(here);
    layout->addWidget(slurmCluster);
    layout->addWidget(cluster);
    layout->addWidget(buttons);
    // The button was checked before the connection existed, so the starting state has to be
    // applied by hand.
    showChoice();
}

void FarmDialog::showChoice()
{
    // Disabled controls keep their contents, so settings() returns them with either choice. The
    // local render count is left out because it counts in both cases.
    for (QWidget *control :
        std::initializer_list<QWidget *>{partition, cpusPerJob, timeLimit, maxJobs, extraArguments, fallBack})
        control->setEnabled(slurmCluster->isChecked());
}

bool FarmDialog::onFarm() const
{
    return slurmCluster->isChecked();
}

FarmSettings FarmDialog::settings() const
{
    FarmSettings settings;
    // Spaces alone become an empty string here and in the time limit; the extra arguments are
    // passed on as typed.
    settings.partition = partition->text().trimmed();
    settings.cpusPerJob = cpusPerJob->value();
    settings.timeLimit = timeLimit->text().trimmed();
    settings.maxJobs = maxJobs->value();
    settings.extraArguments = extraArguments->text();
    return settings;
}

bool FarmDialog::fallBackToLocal() const
{
    return fallBack->isChecked();
}

int FarmDialog::rendersHere() const
{
    return rendersAtOnce->value();
}
