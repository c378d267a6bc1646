#pragma once

#include <QDialog>

#include "farm/slurmjob.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

// Setup > Render farm...: where renders run, this computer or a Slurm
// cluster, and the cluster's settings. The dialog only shows and takes values;
// the window reads them and keeps them in the preferences.
class FarmDialog : public QDialog
{
    Q_OBJECT

public:
    // `rendersHere`: renders at once on this computer, 0 for automatic.
    FarmDialog(bool onFarm, const FarmSettings &settings, bool fallBackToLocal, int rendersHere = 0,
        QWidget *parent = nullptr);

    bool onFarm() const;
    FarmSettings settings() const;
    bool fallBackToLocal() const;
    // Renders at once on this computer; 0: as many as keep its cores busy.
    int rendersHere() const;

    // The controls, by what they set; public so that tests can fill them in.
    QRadioButton *thisComputer = nullptr;
    QRadioButton *slurmCluster = nullptr;
    QLineEdit *partition = nullptr;
    QSpinBox *cpusPerJob = nullptr;
    QLineEdit *timeLimit = nullptr;
    QSpinBox *maxJobs = nullptr;
    QLineEdit *extraArguments = nullptr;
    QCheckBox *fallBack = nullptr;
    QSpinBox *rendersAtOnce = nullptr;

private:
    // The cluster's settings only count when it is chosen.
    void showChoice();
};
