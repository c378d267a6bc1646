/*
 * Runs the dialog in which sets of deliverables are edited and the one that watching renders is
 * chosen. A set is read through m_actions when first selected and kept in m_edited under its name;
 * the widgets show that copy and edits go into it, so unsaved changes last while other sets are
 * looked at. Selecting a set fills its deliverables and rules, and selecting a deliverable fills
 * the form. A list row is also the index into the set's vector, so the two must change together.
 * Writing a set out is left to save().
 */
#include "deliverablesdialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// The item of the "Render with" box that stands for no set.
const QString singleOutputText = QStringLiteral("One output, in the preset box's preset");

// Gives the position of a kind in kindTexts(). kindAt() is the way back, so the three must change
// together: Review is 2 here, 2 there, and the third text.
int kindIndex(DeliverableKind kind)
{
    switch (kind) {
    case DeliverableKind::Editorial:
        return 1;
    case DeliverableKind::Review:
        return 2;
    case DeliverableKind::Plain:
        break;
    }
    return 0;
}

// An index of -1, which a box with nothing chosen gives, reads as Plain, like 0.
DeliverableKind kindAt(int index)
{
    return index == 1 ? DeliverableKind::Editorial
        : index == 2  ? DeliverableKind::Review
                      : DeliverableKind::Plain;
}

// A tick of the window (nothing), on, or off.
int tickIndex(const std::optional<bool> &tick)
{
    return !tick ? 0 : *tick ? 1 : 2;
}

// Undoes tickIndex() in the order of tickTexts(): 1 is on, 2 is off, and 0 or no choice leaves it
// to the window.
std::optional<bool> tickAt(int index)
{
    if (index == 1)
        return true;
    if (index == 2)
        return false;
    return std::nullopt;
}

// How a deliverable shows in its set's list: its id, then what it is.
QString itemText(const Deliverable &deliverable)
{
    const QString kind = DeliverablesDialog::kindTexts().at(kindIndex(deliverable.kind));
    // The three texts go in through one arg() call, so a "%2" inside an id is shown as typed and
    // isn't taken for a place to fill.
    return QStringLiteral("%1 (%2, %3)")
        .arg(deliverable.id.isEmpty() ? QStringLiteral("(no id)") : deliverable.id, kind, deliverable.preset);
}

QComboBox *choiceBox(const QStringList &texts, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItems(texts);
    return box;
}

} // namespace

QStringList DeliverablesDialog::kindTexts()
{
    return {
        QStringLiteral("as the window's settings"), QStringLiteral("editorial"), QStringLiteral("review")};
}

// The form casts the box's index straight to DeinterlaceChoice and back, so these texts must stand
// in the order of the enum's values. The same holds for audioTexts() with AudioChoice and
// lookTexts() with LookKind.
QStringList DeliverablesDialog::deinterlaceTexts()
{
    return {QStringLiteral("as the window's tick"), QStringLiteral("off"), QStringLiteral("on"),
        QStringLiteral("auto (interlaced clips)")};
}

QStringList DeliverablesDialog::audioTexts()
{
    return {QStringLiteral("the window's patch"), QStringLiteral("every source stream as it is")};
}

QStringList DeliverablesDialog::lookTexts()
{
    return {QStringLiteral("none"), QStringLiteral("by the set's camera rules"), QStringLiteral("a LUT file"),
        QStringLiteral("a camera transform")};
}

// The second text, index 1, stands for failUnmatched; showRules() and rulesEdited() rely on that
// position.
QStringList DeliverablesDialog::unmatchedTexts()
{
    return {QStringLiteral("no look"), QStringLiteral("the clip fails")};
}

QStringList DeliverablesDialog::tickTexts()
{
    return {QStringLiteral("as the window's tick"), QStringLiteral("on"), QStringLiteral("off")};
}

// Reads a size as width and height, with {0, 0} for the source's own size and nothing for text
// that is neither. " 1280x720 " gives 1280 and 720; "0x720", "1280 x 720" and "1280X720" are
// refused.
std::optional<std::pair<int, int>> DeliverablesDialog::readScale(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("source"))
        return std::pair{0, 0};
    // One to five digits without a leading zero keep both numbers between 1 and 99999, so toInt()
    // can't overflow below and a zero can't be typed as half of a size.
    static const QRegularExpression size(QStringLiteral("^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})$"));
    const QRegularExpressionMatch match = size.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    return std::pair{match.captured(1).toInt(), match.captured(2).toInt()};
}

// Writes what readScale() reads back. One side at zero or below is enough for "source", so 1280 by
// 0 isn't shown as a size.
QString DeliverablesDialog::scaleText(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QStringLiteral("source");
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

// Builds the widgets, then the layouts, then the connections, and selects a set last. The order
// matters: filling the lists sends nothing to the slots yet, and the first selection finds every
// widget it has to fill.
DeliverablesDialog::DeliverablesDialog(const QStringList &setNames, const QString &chosen,
    const QStringList &presetNames, const QString &clipName, Actions actions, QWidget *parent)
    : QDialog(parent)
    , m_actions(std::move(actions))
    , m_presetNames(presetNames)
    , m_clipName(clipName)
{
    setWindowTitle(QStringLiteral("Deliverables"));

    // The widgets get the dialog as their parent, which deletes them with it. The row layouts
    // start without one and are taken over by addLayout().
    sets = new QListWidget(this);
    sets->addItems(setNames);
    newSetName = new QLineEdit(this);
    newSetName->setPlaceholderText(QStringLiteral("Dailies"));
    newSet = new QPushButton(QStringLiteral("New set"), this);
    removeSet = new QPushButton(QStringLiteral("Remove set"), this);
    auto *setsBox = new QGroupBox(QStringLiteral("Sets"), this);
    auto *setsLayout = new QVBoxLayout(setsBox);
    setsLayout->addWidget(sets);
    auto *newRow = new QHBoxLayout;
    newRow->addWidget(newSetName);
    newRow->addWidget(newSet);
    setsLayout->addLayout(newRow);
    setsLayout->addWidget(removeSet);

    deliverables = new QListWidget(this);
    addDeliverable = new QPushButton(QStringLiteral("Add"), this);
    removeDeliverable = new QPushButton(QStringLiteral("Remove"), this);
    id = new QLineEdit(this);
    id->setPlaceholderText(QStringLiteral("editorial"));
    kind = choiceBox(kindTexts(), this);
    preset = choiceBox(presetNames, this);
    folder = new QLineEdit(this);
    folder->setPlaceholderText(QStringLiteral("{out}"));
    name = new QLineEdit(this);
    name->setPlaceholderText(QStringLiteral("{clip}"));
    scale = new QLineEdit(this);
    scale->setPlaceholderText(QStringLiteral("source, or 1280x720"));
    deinterlace = choiceBox(deinterlaceTexts(), this);
    audio = choiceBox(audioTexts(), this);
    burnin = choiceBox(tickTexts(), this);
    bug = choiceBox(tickTexts(), this);
    isolate = new QCheckBox(QStringLiteral("Render in an FFmpeg of its own"), this);
    look = choiceBox(lookTexts(), this);
    lutFile = new QLineEdit(this);
    lutFile->setPlaceholderText(QStringLiteral("Show_v3.cube, beside the set file"));
    builtin = choiceBox(cameraTransformNames(), this);
    display = choiceBox(displayNames(), this);
    cdl = new QLineEdit(this);
    cdl->setPlaceholderText(QStringLiteral("slope 1 1 1, offset 0 0 0, power 1 1 1, sat 1"));
    lutAtSource = new QCheckBox(QStringLiteral("Grade before scaling"), this);
    cameraRules = new QListWidget(this);
    ruleText = new QLineEdit(this);
    ruleText->setPlaceholderText(QStringLiteral(R"({"clip": "A*", "lut": {"file": "ArriA.cube"}})"));
    addRule = new QPushButton(QStringLiteral("Add rule"), this);
    removeRule = new QPushButton(QStringLiteral("Remove rule"), this);
    unmatched = choiceBox(unmatchedTexts(), this);
    preview = new QLabel(this);
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    saveSet = new QPushButton(QStringLiteral("Save set"), this);
    message = new QLabel(this);
    message->setWordWrap(true);

    auto *deliverablesBox = new QGroupBox(QStringLiteral("Deliverables of the set"), this);
    auto *deliverablesLayout = new QVBoxLayout(deliverablesBox);
    deliverablesLayout->addWidget(deliverables);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(addDeliverable);
    buttonRow->addWidget(removeDeliverable);
    buttonRow->addStretch();
    deliverablesLayout->addLayout(buttonRow);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Id:"), id);
    form->addRow(QStringLiteral("Kind:"), kind);
    form->addRow(QStringLiteral("Preset:"), preset);
    form->addRow(QStringLiteral("Folder:"), folder);
    form->addRow(QStringLiteral("Name:"), name);
    form->addRow(QStringLiteral("Scale:"), scale);
    form->addRow(QStringLiteral("Deinterlace:"), deinterlace);
    form->addRow(QStringLiteral("Audio:"), audio);
    form->addRow(QStringLiteral("Burn-in:"), burnin);
    form->addRow(QStringLiteral("Bug:"), bug);
    form->addRow(isolate);
    form->addRow(QStringLiteral("Look:"), look);
    form->addRow(QStringLiteral("LUT file:"), lutFile);
    form->addRow(QStringLiteral("Camera transform:"), builtin);
    form->addRow(QStringLiteral("Display:"), display);
    form->addRow(QStringLiteral("CDL:"), cdl);
    form->addRow(lutAtSource);
    deliverablesLayout->addLayout(form);
    auto *tokens
        = new QLabel(QStringLiteral("Tokens: {out} {clip} {ext} {reel} {card} {subfolders} {date} {day} "
                                    "{tc} {preset} {deliverable} {res} {fps}"),
            this);
    tokens->setWordWrap(true);
    deliverablesLayout->addWidget(tokens);
    deliverablesLayout->addWidget(preview);
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(saveSet);
    saveRow->addWidget(message, 1);
    deliverablesLayout->addLayout(saveRow);

    renderWith = new QComboBox(this);
    // fillRenderWith() copies the names out of the sets list, so that list has to be filled before
    // this call.
    fillRenderWith(chosen);
    auto *chooseRow = new QFormLayout;
    chooseRow->addRow(QStringLiteral("Watching renders:"), renderWith);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Ok and Cancel end the dialog without passing through save(), which has a button of its own.
    // The caller learns the choice from chosenSet().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The set's own: which look "by the set's camera rules" is for each clip.
    auto *rulesBox = new QGroupBox(QStringLiteral("Camera rules of the set (the first that matches)"), this);
    auto *rulesLayout = new QVBoxLayout(rulesBox);
    rulesLayout->addWidget(cameraRules);
    auto *ruleRow = new QHBoxLayout;
    ruleRow->addWidget(ruleText, 1);
    ruleRow->addWidget(addRule);
    ruleRow->addWidget(removeRule);
    rulesLayout->addLayout(ruleRow);
    auto *unmatchedRow = new QFormLayout;
    unmatchedRow->addRow(QStringLiteral("A clip no rule matches:"), unmatched);
    rulesLayout->addLayout(unmatchedRow);
    // The rules go in the column of the sets, because one list of them serves the whole set and
    // doesn't change with the deliverable selected.
    setsLayout->addWidget(rulesBox);

    auto *columns = new QHBoxLayout;
    columns->addWidget(setsBox, 1);
    columns->addWidget(deliverablesBox, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(chooseRow);
    layout->addWidget(buttons);

    connect(sets, &QListWidget::currentRowChanged, this, &DeliverablesDialog::setSelected);
    connect(deliverables, &QListWidget::currentRowChanged, this, &DeliverablesDialog::deliverableSelected);
    connect(newSet, &QPushButton::clicked, this, &DeliverablesDialog::makeSet);
    connect(removeSet, &QPushButton::clicked, this, &DeliverablesDialog::dropSet);
    connect(addDeliverable, &QPushButton::clicked, this, &DeliverablesDialog::addOne);
    connect(removeDeliverable, &QPushButton::clicked, this, &DeliverablesDialog::removeOne);
    connect(saveSet, &QPushButton::clicked, this, &DeliverablesDialog::save);
    // textEdited, and below it activated and clicked, come from the user's own input and not from
    // setText(), setCurrentIndex() or setChecked(). Filling the form from a deliverable therefore
    // doesn't write it back as an edit; a change to textChanged or currentIndexChanged would leave
    // that to m_filling alone.
    for (QLineEdit *edit : {id, folder, name, scale, lutFile, cdl})
        connect(edit, &QLineEdit::textEdited, this, &DeliverablesDialog::formEdited);
    for (QComboBox *box : {kind, preset, deinterlace, audio, burnin, bug, look, builtin, display})
        connect(box, qOverload<int>(&QComboBox::activated), this, &DeliverablesDialog::formEdited);
    for (QCheckBox *box : {isolate, lutAtSource})
        connect(box, &QCheckBox::clicked, this, &DeliverablesDialog::formEdited);
    connect(addRule, &QPushButton::clicked, this, &DeliverablesDialog::addOneRule);
    connect(ruleText, &QLineEdit::returnPressed, this, &DeliverablesDialog::addOneRule);
    connect(removeRule, &QPushButton::clicked, this, &DeliverablesDialog::removeOneRule);
    // The choice for unmatched clips is stored with the rules, so changing it reads the listed
    // rules again together with the new choice.
    connect(unmatched, qOverload<int>(&QComboBox::activated), this, [this] {
        QStringList lines;
        for (int row = 0; row < cameraRules->count(); ++row)
            lines.append(cameraRules->item(row)->text());
        rulesEdited(lines);
    });

    // The set watching renders is the one shown first.
    const int chosenRow = setNames.indexOf(chosen);
    // A chosen set that is no longer among the names gives -1 from indexOf(), and the first set is
    // shown instead; with no sets there is no current row.
    sets->setCurrentRow(chosenRow >= 0 ? chosenRow : (setNames.isEmpty() ? -1 : 0));
    // An empty list has no change of row to report, so this call brings the buttons and the form
    // to their disabled state. A set the signal has already had read is taken from m_edited.
    setSelected();
}

// The position decides, not the text: item 0 is the single output and gives an empty name, as does
// a box with nothing chosen.
QString DeliverablesDialog::chosenSet() const
{
    return renderWith->currentIndex() <= 0 ? QString() : renderWith->currentText();
}

QString DeliverablesDialog::currentSetName() const
{
    const QListWidgetItem *item = sets->currentItem();
    return item ? item->text() : QString();
}

// Returns a copy of the selected set as edited so far, saved or not. There is none when no set is
// selected or when the selected one couldn't be read.
std::optional<DeliverableSet> DeliverablesDialog::currentSet() const
{
    const auto found = m_edited.find(currentSetName());
    if (found == m_edited.end())
        return std::nullopt;
    return found->second;
}

void DeliverablesDialog::fillRenderWith(const QString &chosen)
{
    renderWith->clear();
    renderWith->addItem(singleOutputText);
    for (int row = 0; row < sets->count(); ++row)
        renderWith->addItem(sets->item(row)->text());
    // The name has to match in full and in case. One that isn't found gives -1, which the max()
    // below turns into item 0, the single output.
    const int index
        = chosen.isEmpty() ? 0 : renderWith->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    renderWith->setCurrentIndex(std::max(0, index));
}

// Shows the selected set, reading it the first time. The buttons that need a set in m_edited are
// switched off first and come back once it is there, so a refused read leaves them off.
void DeliverablesDialog::setSelected()
{
    const QString setName = currentSetName();
    deliverables->clear();
    const bool any = !setName.isEmpty();
    removeSet->setEnabled(any);
    addDeliverable->setEnabled(false);
    saveSet->setEnabled(false);
    // A set already in m_edited isn't read again, as that would throw away edits not yet saved. A
    // refused read leaves no entry, so selecting the set again tries once more.
    if (any && m_edited.find(setName) == m_edited.end()) {
        QString refusal;
        const std::optional<DeliverableSet> read = m_actions.read(setName, refusal);
        if (!read) {
            showMessage(refusal, true);
            deliverableSelected();
            return;
        }
        m_edited[setName] = *read;
        showMessage(QString(), false);
    }
    if (any) {
        for (const Deliverable &deliverable : m_edited[setName].deliverables)
            deliverables->addItem(itemText(deliverable));
        addDeliverable->setEnabled(true);
        saveSet->setEnabled(true);
        // This sends currentRowChanged and so fills the form. The call of deliverableSelected() at
        // the end is for the set without deliverables, where no row changes and the form must be
        // emptied.
        if (deliverables->count() > 0)
            deliverables->setCurrentRow(0);
    }
    showRules();
    deliverableSelected();
}

void DeliverablesDialog::showRules()
{
    const auto found = m_edited.find(currentSetName());
    const bool any = found != m_edited.end();
    cameraRules->clear();
    if (any && found->second.cameraRules)
        cameraRules->addItems(cameraRuleLines(*found->second.cameraRules));
    // A set without rules shows "no look", the same as one whose rules don't fail unmatched clips.
    unmatched->setCurrentIndex(
        any && found->second.cameraRules && found->second.cameraRules->failUnmatched ? 1 : 0);
    for (QWidget *control :
        std::initializer_list<QWidget *>{cameraRules, ruleText, addRule, removeRule, unmatched})
        control->setEnabled(any);
}

// Reads all the lines as one list of rules and replaces the set's rules only if the whole of it
// reads. After a refusal the stored rules and the shown list stay as they were, which addOneRule()
// uses to tell whether its line was taken.
void DeliverablesDialog::rulesEdited(const QStringList &lines)
{
    const auto found = m_edited.find(currentSetName());
    if (found == m_edited.end())
        return;
    // With "the clip fails" chosen, an empty list still has a meaning, so the rules are kept and
    // not reset below.
    const bool failUnmatched = unmatched->currentIndex() == 1;
    const CameraRulesReading reading = readCameraRuleLines(lines, failUnmatched);
    if (!reading.ok()) {
        showMessage(reading.refusal, true);
        return;
    }
    // No rule and no clip failed for want of one: the file has no rules.
    if (reading.rules.rules.empty() && !failUnmatched)
        found->second.cameraRules.reset();
    else
        found->second.cameraRules = reading.rules;
    showMessage(QString(), false);
    // The list is filled again from the stored rules, so it shows them as cameraRuleLines() writes
    // them, which may differ from what was typed.
    showRules();
}

void DeliverablesDialog::addOneRule()
{
    QStringList lines;
    for (int row = 0; row < cameraRules->count(); ++row)
        lines.append(cameraRules->item(row)->text());
    if (ruleText->text().trimmed().isEmpty())
        return;
    lines.append(ruleText->text().trimmed());
    rulesEdited(lines);
    // The list was rebuilt with the new rule if it was accepted. With two rules listed, lines
    // holds three: a count of 3 clears the field, while a count of 2 means a refusal, and the text
    // stays to be corrected.
    if (cameraRules->count() == lines.size())
        ruleText->clear();
}

void DeliverablesDialog::removeOneRule()
{
    const int row = cameraRules->currentRow();
    if (row < 0)
        return;
    // The remaining lines go through rulesEdited() and the list isn't touched here, so the stored
    // rules change first and the list follows them.
    QStringList lines;
    for (int other = 0; other < cameraRules->count(); ++other)
        if (other != row)
            lines.append(cameraRules->item(other)->text());
    rulesEdited(lines);
}

// Fills the form and the preview for the current row, or empties and disables them when there is
// none. It is also called directly after changes that may not send a change of row.
void DeliverablesDialog::deliverableSelected()
{
    const auto found = m_edited.find(currentSetName());
    const int row = deliverables->currentRow();
    // The row is checked against the vector as well as for -1, because the list can send its
    // signal while a removal has left the two at different lengths.
    const bool any = found != m_edited.end() && row >= 0 && row < int(found->second.deliverables.size());
    for (QWidget *control :
        std::initializer_list<QWidget *>{removeDeliverable, id, kind, preset, folder, name, scale,
            deinterlace, audio, burnin, bug, isolate, look, lutFile, builtin, display, cdl, lutAtSource})
        control->setEnabled(any);
    showForm(any ? found->second.deliverables[std::size_t(row)] : Deliverable{});
    showPreview();
}

void DeliverablesDialog::showForm(const Deliverable &deliverable)
{
    // While this is set, formEdited() returns at once, so a half-filled form can't overwrite the
    // deliverable with values left from the one shown before.
    m_filling = true;
    id->setText(deliverable.id);
    kind->setCurrentIndex(kindIndex(deliverable.kind));
    // A preset the list lacks (its file gone) shows as it is named, so that
    // a save doesn't put another in its place unseen.
    if (!deliverable.preset.isEmpty() && preset->findText(deliverable.preset) < 0)
        preset->addItem(deliverable.preset);
    // A deliverable without a preset shows an empty box, not the first preset, which would look
    // like a choice already made.
    preset->setCurrentIndex(deliverable.preset.isEmpty() ? -1 : preset->findText(deliverable.preset));
    folder->setText(deliverable.folder);
    name->setText(deliverable.name);
    scale->setText(scaleText(deliverable.scaleWidth, deliverable.scaleHeight));
    deinterlace->setCurrentIndex(int(deliverable.deinterlace));
    audio->setCurrentIndex(int(deliverable.audio));
    burnin->setCurrentIndex(tickIndex(deliverable.burnin));
    bug->setCurrentIndex(tickIndex(deliverable.bug));
    isolate->setChecked(deliverable.isolate);
    look->setCurrentIndex(int(deliverable.look.kind));
    lutFile->setText(deliverable.look.file);
    // A name the box doesn't have, including the empty one of a look of another kind, shows the
    // first transform. This alone stores nothing: formEdited() takes the box's text only when the
    // look is a camera transform.
    builtin->setCurrentIndex(std::max(0, builtin->findText(deliverable.look.builtin)));
    display->setCurrentIndex(std::max(0, display->findText(deliverable.look.display)));
    cdl->setText(deliverable.look.cdl ? cdlText(*deliverable.look.cdl) : QString());
    lutAtSource->setChecked(deliverable.look.atSource);
    m_filling = false;
}

// Carries the whole form into the selected deliverable after each edit, whichever field it came
// from. It then renews the list's text and the preview, so both follow the typing.
void DeliverablesDialog::formEdited()
{
    const auto found = m_edited.find(currentSetName());
    const int row = deliverables->currentRow();
    if (m_filling || found == m_edited.end() || row < 0 || row >= int(found->second.deliverables.size()))
        return;
    Deliverable &deliverable = found->second.deliverables[std::size_t(row)];
    deliverable.id = id->text().trimmed();
    const DeliverableKind newKind = kindAt(kind->currentIndex());
    // Only a change of kind sets these defaults; otherwise each later edit would undo an audio or
    // deinterlace choice made by hand. Going from review to editorial sets Source and Off, and
    // going back sets Patch and Window. The boxes are set before they are read further down, so
    // the stored values agree with them.
    if (newKind != deliverable.kind) {
        // A kind chosen brings its defaults, as a set file that leaves them
        // out gets them: an editorial output keeps every source stream and
        // the fields (what relinking needs), the others the window's choices.
        const bool editorial = newKind == DeliverableKind::Editorial;
        m_filling = true;
        audio->setCurrentIndex(int(editorial ? AudioChoice::Source : AudioChoice::Patch));
        deinterlace->setCurrentIndex(int(editorial ? DeinterlaceChoice::Off : DeinterlaceChoice::Window));
        m_filling = false;
    }
    deliverable.kind = newKind;
    deliverable.preset = preset->currentText();
    deliverable.folder = folder->text();
    deliverable.name = name->text();
    // A size half typed keeps the last one that reads; the message says so.
    if (const auto size = readScale(scale->text())) {
        deliverable.scaleWidth = size->first;
        deliverable.scaleHeight = size->second;
        // Clears the message of an earlier bad size. This comes before the CDL is read, so that a
        // CDL refusal from the same edit isn't wiped out.
        showMessage(QString(), false);
    } else {
        showMessage(QStringLiteral("Scale takes \"source\" or a size such as 1280x720."), true);
    }
    deliverable.deinterlace = DeinterlaceChoice(deinterlace->currentIndex());
    deliverable.audio = AudioChoice(audio->currentIndex());
    deliverable.burnin = tickAt(burnin->currentIndex());
    deliverable.bug = tickAt(bug->currentIndex());
    deliverable.isolate = isolate->isChecked();
    // Starts from an empty look, so a LUT file or transform of another kind isn't stored along
    // with the chosen one. The fields keep their contents until the form is filled again, so
    // switching the kind back picks them up.
    Look chosen;
    chosen.kind = LookKind(look->currentIndex());
    if (chosen.kind == LookKind::File)
        chosen.file = lutFile->text().trimmed();
    if (chosen.kind == LookKind::Builtin) {
        chosen.builtin = builtin->currentText();
        chosen.display = display->currentText();
    }
    chosen.atSource = lutAtSource->isChecked();
    // A CDL half typed keeps the last one that reads, as a size does.
    const CdlReading typed = readCdlText(cdl->text());
    chosen.cdl = typed.ok() ? typed.cdl : deliverable.look.cdl;
    // Shown after the size's message and in its place: when neither reads, the CDL's refusal is
    // the one seen.
    if (!typed.ok())
        showMessage(QStringLiteral("CDL: ") + typed.refusal, true);
    deliverable.look = chosen;
    deliverables->item(row)->setText(itemText(deliverable));
    showPreview();
}

void DeliverablesDialog::showPreview()
{
    const auto found = m_edited.find(currentSetName());
    const int row = deliverables->currentRow();
    if (found == m_edited.end() || row < 0 || row >= int(found->second.deliverables.size())) {
        preview->clear();
        return;
    }
    if (m_clipName.isEmpty()) {
        preview->setText(QStringLiteral("Preview: select a clip in the table to see where its output goes."));
        return;
    }
    // The whole set goes along with the row, as edited so far, so the path shown is that of the
    // unsaved state. Clip name and path are filled in together, which keeps a "%2" in the clip's
    // name as it is.
    preview->setText(
        QStringLiteral("Preview for %1: %2").arg(m_clipName, m_actions.preview(found->second, row)));
}

void DeliverablesDialog::showMessage(const QString &text, bool refusal)
{
    // Dark red for a refusal, as the window shows a record it couldn't write.
    message->setStyleSheet(refusal ? QStringLiteral("color: rgb(150, 0, 0);") : QString());
    message->setText(text);
}

void DeliverablesDialog::makeSet()
{
    const QString setName = newSetName->text().trimmed();
    if (setName.isEmpty()) {
        showMessage(QStringLiteral("Give the new set a name."), true);
        return;
    }
    // Names are compared by case, as the keys of m_edited are, so "dailies" beside "Dailies"
    // counts as another set.
    if (!sets->findItems(setName, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
        showMessage(QStringLiteral("There is a set \"%1\" already.").arg(setName), true);
        return;
    }
    DeliverableSet set;
    set.name = setName;
    // The empty set must be in m_edited before its row is selected below; setSelected() would
    // otherwise ask m_actions to read a set that has not been saved yet.
    m_edited[setName] = set;
    sets->addItem(setName);
    // Taken before fillRenderWith() clears the box, so that adding a set doesn't change the one
    // watching renders.
    const QString chosen = chosenSet();
    fillRenderWith(chosen);
    newSetName->clear();
    sets->setCurrentRow(sets->count() - 1);
    showMessage(QStringLiteral("Add its deliverables, then save it."), false);
}

void DeliverablesDialog::dropSet()
{
    const QString setName = currentSetName();
    if (setName.isEmpty())
        return;
    // Asked first: after a refusal the edits, the list and the choice are all still as they were.
    if (const QString refusal = m_actions.remove(setName); !refusal.isEmpty()) {
        showMessage(refusal, true);
        return;
    }
    m_edited.erase(setName);
    const QString chosen = chosenSet();
    // takeItem() gives the item up to the caller, hence the delete.
    delete sets->takeItem(sets->currentRow());
    // If the removed set was the one chosen for watching, the choice falls back to the single
    // output; another choice is kept.
    fillRenderWith(chosen == setName ? QString() : chosen);
    setSelected();
    showMessage(QStringLiteral("Removed \"%1\".").arg(setName), false);
}

void DeliverablesDialog::addOne()
{
    const auto found = m_edited.find(currentSetName());
    if (found == m_edited.end())
        return;
    std::vector<Deliverable> &list = found->second.deliverables;
    // An id the set doesn't have yet: "output2" beside "output1".
    QString newId;
    // The count alone isn't enough once something was removed. With "output1" and "output2",
    // removing the first leaves one deliverable, so n starts at 2, finds "output2" taken and gives
    // "output3". The loop ends because a set holds finitely many ids.
    for (int n = int(list.size()) + 1;; ++n) {
        newId = QStringLiteral("output%1").arg(n);
        if (std::none_of(
                list.begin(), list.end(), [&newId](const Deliverable &other) { return other.id == newId; }))
            break;
    }
    Deliverable deliverable;
    deliverable.id = newId;
    // value(0) gives an empty name when there are no presets, where at(0) would fail.
    deliverable.preset = m_presetNames.value(0);
    list.push_back(deliverable);
    deliverables->addItem(itemText(deliverable));
    // Selecting the new row runs deliverableSelected(), which looks it up in the vector, so the
    // deliverable has to be added there first.
    deliverables->setCurrentRow(deliverables->count() - 1);
}

void DeliverablesDialog::removeOne()
{
    const auto found = m_edited.find(currentSetName());
    const int row = deliverables->currentRow();
    if (found == m_edited.end() || row < 0 || row >= int(found->second.deliverables.size()))
        return;
    found->second.deliverables.erase(found->second.deliverables.begin() + row);
    delete deliverables->takeItem(row);
    // takeItem() may report a new current row while the rows are still moving up, so the form is
    // filled once more when list and vector agree again.
    deliverableSelected();
}

void DeliverablesDialog::save()
{
    const auto found = m_edited.find(currentSetName());
    if (found == m_edited.end())
        return;
    // The stored deliverable still holds the last size that read, so saving now would write a size
    // other than the one on the form. Without a selected deliverable the field belongs to none and
    // isn't checked.
    if (!readScale(scale->text()) && deliverables->currentRow() >= 0) {
        showMessage(QStringLiteral("Scale takes \"source\" or a size such as 1280x720."), true);
        return;
    }
    // An empty text means the set was saved. After a refusal it stays in m_edited with its edits,
    // so saving can be tried again.
    if (const QString refusal = m_actions.save(found->second); !refusal.isEmpty()) {
        showMessage(QStringLiteral("Not saved: ") + refusal, true);
        return;
    }
    showMessage(QStringLiteral("Saved \"%1\".").arg(found->first), false);
}
