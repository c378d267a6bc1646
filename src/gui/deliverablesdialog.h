#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "render/deliverables.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Setup > Deliverables...: the deliverable sets of the data folder, their
// deliverables, and the set watching renders (none: the single output of the
// preset box). The dialog only shows and takes values; reading, checking and
// writing set files, and expanding a deliverable's templates for the
// selected clip, are the window's (through DeliverablesDialog::Actions), which
// calls the core for them.
class DeliverablesDialog : public QDialog
{
    Q_OBJECT

public:
    // What the dialog asks of the window.
    struct Actions
    {
        // The set of that name, or why it can't be read.
        std::function<std::optional<DeliverableSet>(const QString &name, QString &refusal)> read;
        // Writes the set under its name; why it was refused (empty when written).
        std::function<QString(const DeliverableSet &set)> save;
        // Removes the set's file; why it couldn't be (empty when removed).
        std::function<QString(const QString &name)> remove;
        // The folder and name the deliverable at `index` of `set` gets for
        // the selected clip, or why it gets none (a template refused, no clip).
        std::function<QString(const DeliverableSet &set, int index)> preview;
    };

    // `setNames`: the sets there are; `chosen`: the set watching renders
    // (empty: none); `presetNames`: the presets a deliverable may name;
    // `clipName`: the selected clip the preview is for (empty: none).
    DeliverablesDialog(const QStringList &setNames, const QString &chosen, const QStringList &presetNames,
        const QString &clipName, Actions actions, QWidget *parent = nullptr);

    // The set watching renders, as the dialog leaves it; empty: none.
    QString chosenSet() const;
    // The set being edited, as the form holds it now.
    std::optional<DeliverableSet> currentSet() const;
    // Asks for the preview of the deliverable shown again (what it depends
    // on has come in: the clip's date, looked at off the window's thread).
    void showPreview();

    // The controls, by what they set; public so that tests can fill them in.
    QListWidget *sets = nullptr;
    QLineEdit *newSetName = nullptr;
    QPushButton *newSet = nullptr;
    QPushButton *removeSet = nullptr;
    QListWidget *deliverables = nullptr;
    QPushButton *addDeliverable = nullptr;
    QPushButton *removeDeliverable = nullptr;
    QLineEdit *id = nullptr;
    QComboBox *kind = nullptr;
    QComboBox *preset = nullptr;
    QLineEdit *folder = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *scale = nullptr;
    QComboBox *deinterlace = nullptr;
    QComboBox *audio = nullptr;
    QComboBox *burnin = nullptr;
    QComboBox *bug = nullptr;
    QCheckBox *isolate = nullptr;
    // The deliverable's look: none, the camera rules', a LUT file (relative:
    // beside the set file), a camera transform to a display; a CDL before it
    // (cdlText()'s form, empty: none); graded before the scale.
    QComboBox *look = nullptr;
    QLineEdit *lutFile = nullptr;
    QComboBox *builtin = nullptr;
    QComboBox *display = nullptr;
    QLineEdit *cdl = nullptr;
    QCheckBox *lutAtSource = nullptr;
    // The set's camera rules, one line of JSON each (cameraRuleLines()), in
    // the order they are tried; the rule to add; what a clip no rule
    // matches gets.
    QListWidget *cameraRules = nullptr;
    QLineEdit *ruleText = nullptr;
    QPushButton *addRule = nullptr;
    QPushButton *removeRule = nullptr;
    QComboBox *unmatched = nullptr;
    QLabel *preview = nullptr;
    QPushButton *saveSet = nullptr;
    // Why the last save, read or removal was refused, or what it did.
    QLabel *message = nullptr;
    QComboBox *renderWith = nullptr;

    // The texts of the choices, in the order the boxes hold them.
    static QStringList kindTexts();
    static QStringList deinterlaceTexts();
    static QStringList audioTexts();
    static QStringList tickTexts();
    static QStringList lookTexts();
    static QStringList unmatchedTexts();

    // "source", or "1280x720"; nothing for a text that is neither.
    static std::optional<std::pair<int, int>> readScale(const QString &text);
    static QString scaleText(int width, int height);

private:
    void setSelected();
    void deliverableSelected();
    void formEdited();
    void showRules();
    void rulesEdited(const QStringList &lines);
    void addOneRule();
    void removeOneRule();
    void showForm(const Deliverable &deliverable);
    void showMessage(const QString &text, bool refusal);
    void makeSet();
    void dropSet();
    void addOne();
    void removeOne();
    void save();
    void fillRenderWith(const QString &chosen);
    QString currentSetName() const;

    Actions m_actions;
    QStringList m_presetNames;
    QString m_clipName;
    // The sets read or made in this dialog, by name, with the edits not yet saved.
    std::map<QString, DeliverableSet> m_edited;
    // The form is being filled from a deliverable: its signals change nothing.
    bool m_filling = false;
};
