// Setup > Deliverables...'s dialog on its own: what it shows of the sets it is
// given, what its controls make of a deliverable, and what it asks the window
// to read, save, remove and preview.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "deliverablesdialog.h"

namespace {

// The order matters, because the tests pick presets by index: index 1 is "Prores LT", and the
// first name is the one a newly added deliverable is expected to get.
const QStringList presetNames{"H264 Mp4, Ultrafast", "Prores LT", "Prores Proxy"};

// Two deliverables that differ in every field the first test reads off the form, apart from the
// bug. What isn't set here keeps the struct's default, so the editorial output has no name
// template and neither has a bug setting.
DeliverableSet dailies()
{
    Deliverable editorial;
    editorial.id = QStringLiteral("editorial");
    editorial.kind = DeliverableKind::Editorial;
    editorial.preset = QStringLiteral("Prores Proxy");
    editorial.folder = QStringLiteral("{out}/EDITORIAL/{card}");
    editorial.audio = AudioChoice::Source;
    Deliverable review;
    review.id = QStringLiteral("review");
    review.kind = DeliverableKind::Review;
    review.preset = QStringLiteral("H264 Mp4, Ultrafast");
    review.name = QStringLiteral("{clip}_{tc}");
    // The size the "scale half typed" row must still find after "960x" was typed.
    review.scaleWidth = 1280;
    review.scaleHeight = 720;
    // Starts as true, so that both "off" (false) and "the window's" (no value) are visible changes
    // from it.
    review.burnin = true;
    return DeliverableSet{QStringLiteral("Dailies"), {editorial, review}};
}

// The window's side, as the dialog sees it: sets in memory, and what was asked.
struct FakeWindow
{
    // Keyed by the set's own name, which is also the key that save writes under.
    std::map<QString, DeliverableSet> stored{{QStringLiteral("Dailies"), dailies()}};
    QStringList asked;
    // Empty lets a save through; any other text is handed back as the reason and leaves `stored`
    // as it was.
    QString saveRefusal;

    // The read, save and remove callbacks hold `this`, so the FakeWindow has to outlive the
    // dialog. The tests declare the window first, which makes it the last of the two to be
    // destroyed.
    DeliverablesDialog::Actions actions()
    {
        DeliverablesDialog::Actions actions;
        actions.read = [this](const QString &name, QString &refusal) -> std::optional<DeliverableSet> {
            // Logged before the lookup, so a read that is refused counts as asked too.
            asked << QStringLiteral("read ") + name;
            const auto found = stored.find(name);
            // Any name that isn't in `stored` acts as a broken file: "Broken" gives the refusal
            // "Broken.json is not JSON" and no set.
            if (found == stored.end()) {
                refusal = QStringLiteral("%1.json is not JSON").arg(name);
                return std::nullopt;
            }
            return found->second;
        };
        actions.save = [this](const DeliverableSet &set) {
            asked << QStringLiteral("save ") + set.name;
            if (saveRefusal.isEmpty())
                stored[set.name] = set;
            return saveRefusal;
        };
        // An empty answer means no refusal, as with save; this window never refuses a removal.
        actions.remove = [this](const QString &name) {
            asked << QStringLiteral("remove ") + name;
            stored.erase(name);
            return QString();
        };
        // Joins the templates without expanding them, so a test can see which fields reached the
        // preview. The editorial deliverable gives "/o/{out}/EDITORIAL/{card}/", ending in a slash
        // because its name is empty. Previews aren't logged, which keeps `asked` to reads, saves
        // and removals.
        actions.preview = [](const DeliverableSet &set, int index) {
            const Deliverable &deliverable = set.deliverables.at(std::size_t(index));
            return QStringLiteral("/o/%1/%2").arg(deliverable.folder, deliverable.name);
        };
        return actions;
    }
};

QStringList itemsOf(const QListWidget *list)
{
    QStringList items;
    for (int row = 0; row < list->count(); ++row)
        items << list->item(row)->text();
    return items;
}

QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int index = 0; index < box->count(); ++index)
        items << box->itemText(index);
    return items;
}

// Chooses as a user would. setCurrentIndex() alone doesn't emit activated(), which Qt keeps for
// the user's own choice, so it is emitted by hand.
void choose(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Types as a user would, but the whole text in one step. setText() emits textChanged() and not
// textEdited(), so the latter is emitted by hand.
void type(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    emit edit->textEdited(text);
}

} // namespace

// Each test builds its own FakeWindow and drives the dialog through its widgets, then compares
// three things: what the widgets show, what currentSet() makes of the edits, and what reached the
// window through `asked` and `stored`. An edit is expected in currentSet() at once, but in
// `stored` only after a save that wasn't refused.
class TestDeliverablesDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTheChosenSet();
    // Qt Test pairs this with the slot of the same name without "_data", and runs that slot once
    // for each row.
    void formEditsTheDeliverable_data();
    void formEditsTheDeliverable();
    void saveRefusedShowsWhy();
    void newSetAddAndRemove();
    void removingTheChosenSet();
    void unreadableSet();
    void lookAndCameraRules();
};

void TestDeliverablesDialog::showsTheChosenSet()
{
    FakeWindow window;
    // Stored, so reading it would succeed: its absence from `asked` shows that the dialog didn't
    // try.
    window.stored[QStringLiteral("Archive")] = DeliverableSet{QStringLiteral("Archive"), {}};
    DeliverablesDialog dialog({"Archive", "Dailies"}, "Dailies", presetNames, "C0001", window.actions());
    QCOMPARE(itemsOf(dialog.sets), (QStringList{"Archive", "Dailies"}));
    QCOMPARE(dialog.sets->currentItem()->text(), QStringLiteral("Dailies"));
    // Only the set shown was read.
    QCOMPARE(window.asked, QStringList{"read Dailies"});
    QCOMPARE(itemsOf(dialog.deliverables),
        (QStringList{"editorial (editorial, Prores Proxy)", "review (review, H264 Mp4, Ultrafast)"}));
    QCOMPARE(itemsOf(dialog.renderWith),
        (QStringList{"One output, in the preset box's preset", "Archive", "Dailies"}));
    QCOMPARE(dialog.chosenSet(), QStringLiteral("Dailies"));
    // The first deliverable in the form, and where its output goes.
    QCOMPARE(dialog.id->text(), QStringLiteral("editorial"));
    QCOMPARE(dialog.kind->currentText(), QStringLiteral("editorial"));
    QCOMPARE(dialog.preset->currentText(), QStringLiteral("Prores Proxy"));
    QCOMPARE(dialog.folder->text(), QStringLiteral("{out}/EDITORIAL/{card}"));
    QCOMPARE(dialog.scale->text(), QStringLiteral("source"));
    QCOMPARE(dialog.audio->currentIndex(), int(AudioChoice::Source));
    // The fake's path, with nothing after the last slash because this deliverable has no name
    // template.
    QCOMPARE(dialog.preview->text(), QStringLiteral("Preview for C0001: /o/{out}/EDITORIAL/{card}/"));
    dialog.deliverables->setCurrentRow(1);
    QCOMPARE(dialog.scale->text(), QStringLiteral("1280x720"));
    QCOMPARE(dialog.burnin->currentText(), QStringLiteral("on"));
    // A tick with no value of its own is shown as following the window, unlike the burn-in above,
    // which is set.
    QCOMPARE(dialog.bug->currentText(), QStringLiteral("as the window's tick"));

    // No clip selected: nothing to expand the templates for.
    DeliverablesDialog noClip({"Dailies"}, "", presetNames, "", window.actions());
    QCOMPARE(noClip.chosenSet(), QString());
    QVERIFY2(noClip.preview->text().startsWith(QStringLiteral("Preview: select a clip")),
        qPrintable(noClip.preview->text()));
}

void TestDeliverablesDialog::formEditsTheDeliverable_data()
{
    // All four columns are text so that one table serves line edits, boxes and the check box.
    // `control` and `field` may differ, as a change of kind also moves other fields.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value"); // a text, or a box's index
    QTest::addColumn<QString>("field"); // of the second deliverable, as shown below
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("id")                 << "id"          << "web"          << "id"          << "web";
    QTest::newRow("kind")               << "kind"        << "1"            << "kind"        << "1";
    // An editorial output keeps every source stream and the fields: its kind's defaults.
    QTest::newRow("editorial: source audio") << "kind"   << "1"            << "audio"       << "1";
    QTest::newRow("editorial: fields kept")  << "kind"   << "1"            << "deinterlace" << "1";
    QTest::newRow("plain: the window's")     << "kind"   << "0"            << "deinterlace" << "0";
    QTest::newRow("preset")             << "preset"      << "1"            << "preset"      << "Prores LT";
    QTest::newRow("folder")             << "folder"      << "{out}/{day}"  << "folder"      << "{out}/{day}";
    QTest::newRow("name")               << "name"        << "{clip}_{res}" << "name"        << "{clip}_{res}";
    QTest::newRow("scale")              << "scale"       << "960x540"      << "scale"       << "960x540";
    // "source" is stored as a width and height of 0.
    QTest::newRow("scale back to source") << "scale"     << "source"       << "scale"       << "0x0";
    // Text that isn't a full size leaves the last good one in place, here the 1280x720 from
    // dailies().
    QTest::newRow("scale half typed")   << "scale"       << "960x"         << "scale"       << "1280x720";
    QTest::newRow("deinterlace auto")   << "deinterlace" << "3"            << "deinterlace" << "3";
    QTest::newRow("audio source")       << "audio"       << "1"            << "audio"       << "1";
    // The box's index isn't the stored value: 0 is no value (the window's), 1 is true and 2 is
    // false.
    QTest::newRow("burn-in off")        << "burnin"      << "2"            << "burnin"      << "false";
    QTest::newRow("burn-in window's")   << "burnin"      << "0"            << "burnin"      << "window";
    QTest::newRow("bug on")             << "bug"         << "1"            << "bug"         << "true";
    QTest::newRow("isolate")            << "isolate"     << "1"            << "isolate"     << "true";
    // clang-format on
}

void TestDeliverablesDialog::formEditsTheDeliverable()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    FakeWindow window;
    DeliverablesDialog dialog({"Dailies"}, "Dailies", presetNames, "C0001", window.actions());
    // The dialog opens on the first deliverable. Editing the second one shows that edits go to the
    // selected row, and leaves the first to be checked as untouched.
    dialog.deliverables->setCurrentRow(1);
    const std::map<QString, QLineEdit *> edits{
        {"id", dialog.id}, {"folder", dialog.folder}, {"name", dialog.name}, {"scale", dialog.scale}};
    const std::map<QString, QComboBox *> boxes{{"kind", dialog.kind}, {"preset", dialog.preset},
        {"deinterlace", dialog.deinterlace}, {"audio", dialog.audio}, {"burnin", dialog.burnin},
        {"bug", dialog.bug}};
    // A control found in neither map ends at the check box, which is meant for "isolate" alone;
    // its `value` isn't used, since a click turns it on from off. A new control in the table needs
    // an entry in one of the maps.
    if (edits.count(control))
        type(edits.at(control), value);
    else if (boxes.count(control))
        choose(boxes.at(control), value.toInt());
    else
        dialog.isolate->click();

    const std::optional<DeliverableSet> set = dialog.currentSet();
    QVERIFY(set);
    const Deliverable &d = set->deliverables.at(1);
    // Keeps the three states apart: no value is "window", otherwise "true" or "false".
    const auto tick = [](const std::optional<bool> &t) {
        return !t ? QStringLiteral("window") : *t ? QStringLiteral("true") : QStringLiteral("false");
    };
    // Each field as text, in the form the `expected` column uses: enums by their number, the scale
    // as "960x540". A field name missing here makes at() throw.
    const std::map<QString, QString> shown{{"id", d.id}, {"kind", QString::number(int(d.kind))},
        {"preset", d.preset}, {"folder", d.folder}, {"name", d.name},
        {"scale", QStringLiteral("%1x%2").arg(d.scaleWidth).arg(d.scaleHeight)},
        {"deinterlace", QString::number(int(d.deinterlace))}, {"audio", QString::number(int(d.audio))},
        {"burnin", tick(d.burnin)}, {"bug", tick(d.bug)},
        {"isolate", d.isolate ? QStringLiteral("true") : QStringLiteral("false")}};
    QCOMPARE(shown.at(field), expected);
    // The first deliverable is untouched, and the list shows the edit.
    QCOMPARE(set->deliverables.at(0).id, QStringLiteral("editorial"));
    QCOMPARE(set->deliverables.at(0).preset, QStringLiteral("Prores Proxy"));
    QVERIFY(dialog.deliverables->item(1)->text().startsWith(d.id + QStringLiteral(" (")));
    // A size half typed is said to be one.
    QCOMPARE(
        dialog.message->text().startsWith(QStringLiteral("Scale takes")), value == QLatin1String("960x"));
}

void TestDeliverablesDialog::saveRefusedShowsWhy()
{
    FakeWindow window;
    // Only the passing on of a reason is tested, so the text is made up by the test: the set
    // doesn't have to contain such a clash.
    window.saveRefusal
        = QStringLiteral("\"editorial\" and \"review\" both write {out}/{clip}.mov: a set never overwrites");
    DeliverablesDialog dialog({"Dailies"}, "Dailies", presetNames, "C0001", window.actions());
    // Goes to the editorial deliverable, the one selected when the dialog opens.
    type(dialog.folder, QStringLiteral("{out}"));
    dialog.saveSet->click();
    QCOMPARE(window.asked.last(), QStringLiteral("save Dailies"));
    QCOMPARE(dialog.message->text(), QStringLiteral("Not saved: ") + window.saveRefusal);
    // The refused edit is in the dialog only; the stored set still has its old folder.
    QCOMPARE(window.stored.at("Dailies").deliverables.at(0).folder, QStringLiteral("{out}/EDITORIAL/{card}"));

    window.saveRefusal.clear();
    // Nothing is typed again in between, so the new folder below can only come from an edit that
    // outlived the refusal.
    dialog.saveSet->click();
    QCOMPARE(dialog.message->text(), QStringLiteral("Saved \"Dailies\"."));
    QCOMPARE(window.stored.at("Dailies").deliverables.at(0).folder, QStringLiteral("{out}"));
}

void TestDeliverablesDialog::newSetAddAndRemove()
{
    FakeWindow window;
    DeliverablesDialog dialog({"Dailies"}, "", presetNames, "C0001", window.actions());
    // A name already in the list is refused with a message, before the same box is used for a free
    // one.
    dialog.newSetName->setText(QStringLiteral("Dailies"));
    dialog.newSet->click();
    QCOMPARE(dialog.message->text(), QStringLiteral("There is a set \"Dailies\" already."));
    dialog.newSetName->setText(QStringLiteral("Web"));
    dialog.newSet->click();
    QCOMPARE(itemsOf(dialog.sets), (QStringList{"Dailies", "Web"}));
    QCOMPARE(dialog.sets->currentItem()->text(), QStringLiteral("Web"));
    QCOMPARE(dialog.deliverables->count(), 0);
    // With no deliverable in the set there is nothing for the form to edit.
    QVERIFY(!dialog.id->isEnabled());
    QCOMPARE(itemsOf(dialog.renderWith).last(), QStringLiteral("Web"));

    // Each new deliverable gets an id of its own, in the first preset.
    dialog.addDeliverable->click();
    dialog.addDeliverable->click();
    // Adding selects the new deliverable, so this renames output2. The next one can't be output3,
    // which is now taken, and becomes output4; the freed output2 isn't used again.
    type(dialog.id, QStringLiteral("output3"));
    dialog.addDeliverable->click();
    QCOMPARE(itemsOf(dialog.deliverables),
        (QStringList{"output1 (as the window's settings, H264 Mp4, Ultrafast)",
            "output3 (as the window's settings, H264 Mp4, Ultrafast)",
            "output4 (as the window's settings, H264 Mp4, Ultrafast)"}));
    dialog.deliverables->setCurrentRow(0);
    dialog.removeDeliverable->click();
    QCOMPARE(dialog.currentSet()->deliverables.size(), std::size_t(2));
    QCOMPARE(dialog.currentSet()->deliverables.at(0).id, QStringLiteral("output3"));
    dialog.saveSet->click();
    // A new set reaches the window through save; at() would throw if it had not been stored.
    QCOMPARE(window.stored.at("Web").deliverables.size(), std::size_t(2));
    QCOMPARE(window.stored.at("Web").name, QStringLiteral("Web"));
}

void TestDeliverablesDialog::removingTheChosenSet()
{
    FakeWindow window;
    DeliverablesDialog dialog({"Dailies"}, "Dailies", presetNames, "C0001", window.actions());
    QCOMPARE(dialog.chosenSet(), QStringLiteral("Dailies"));
    dialog.removeSet->click();
    QCOMPARE(window.asked.last(), QStringLiteral("remove Dailies"));
    // The only set is gone, so the list is empty, the choice to render with falls back to the
    // single output, and no deliverable can be added.
    QCOMPARE(dialog.sets->count(), 0);
    QCOMPARE(dialog.chosenSet(), QString());
    QCOMPARE(itemsOf(dialog.renderWith), QStringList{"One output, in the preset box's preset"});
    QVERIFY(!dialog.addDeliverable->isEnabled());
}

// A set file that can't be read says why, and shows nothing to edit.
void TestDeliverablesDialog::unreadableSet()
{
    FakeWindow window;
    // "Broken" is listed but not in the fake's `stored`, so its read is refused.
    DeliverablesDialog dialog({"Broken"}, "Broken", presetNames, "C0001", window.actions());
    QCOMPARE(dialog.message->text(), QStringLiteral("Broken.json is not JSON"));
    QCOMPARE(dialog.deliverables->count(), 0);
    QVERIFY(!dialog.saveSet->isEnabled());
    // No value at all, which differs from a set that is empty: there is nothing that a save could
    // write over the file.
    QVERIFY(!dialog.currentSet());
}

// A deliverable's look from its controls (a file with a CDL graded before
// the scale, a camera transform, the camera rules'); a CDL half typed keeps
// the last; the set's camera rules added, refused with the core's reason,
// removed, and saved with the set.
void TestDeliverablesDialog::lookAndCameraRules()
{
    FakeWindow window;
    DeliverablesDialog dialog({"Dailies"}, "Dailies", presetNames, "C0001", window.actions());
    dialog.deliverables->setCurrentRow(1);
    // Takes the set from the dialog afresh at each call and returns a copy of the look, so each
    // check sees the edits made so far.
    const auto lookNow = [&dialog] { return dialog.currentSet()->deliverables.at(1).look; };

    // The box's entries have to stand in the order of LookKind, as its value is used as the index.
    choose(dialog.look, int(LookKind::File));
    type(dialog.lutFile, QStringLiteral("Show_v3.cube"));
    type(dialog.cdl, QStringLiteral("slope 1.1 1 0.9, sat 0.8"));
    dialog.lutAtSource->click();
    Look expected;
    expected.kind = LookKind::File;
    expected.file = QStringLiteral("Show_v3.cube");
    // Slope, offset, power and saturation. The typed text names only slope and sat, so offset
    // stays at 0 and power at 1.
    expected.cdl = AscCdl{{{1.1, 1, 0.9}}, {{0, 0, 0}}, {{1, 1, 1}}, 0.8};
    expected.atSource = true;
    QCOMPARE(lookNow(), expected);
    // Two numbers where slope needs three: the message says so, and the look keeps the CDL parsed
    // before.
    type(dialog.cdl, QStringLiteral("slope 1.1 1"));
    QCOMPARE(dialog.message->text(), QStringLiteral("CDL: the CDL's \"slope\" takes three numbers"));
    QCOMPARE(lookNow(), expected);
    // Emptying the text removes the CDL, unlike a half typed one; the check further down that the
    // look has none depends on it.
    type(dialog.cdl, QString());
    choose(dialog.look, int(LookKind::Builtin));
    choose(dialog.builtin, 2);
    QCOMPARE(lookNow().kind, LookKind::Builtin);
    QCOMPARE(lookNow().builtin, cameraTransformNames().at(2));
    // Not chosen by the test: the display a built-in transform gets when nobody picks one.
    QCOMPARE(lookNow().display, QStringLiteral("Rec.709"));
    QVERIFY(!lookNow().cdl);
    choose(dialog.look, int(LookKind::Camera));
    QCOMPARE(lookNow().kind, LookKind::Camera);

    // The rules: one added, one refused (two tests), "else" fail.
    const QString rule = QStringLiteral(R"({"clip":"A*","lut":{"file":"ArriA.cube"}})");
    type(dialog.ruleText, rule);
    dialog.addRule->click();
    QVERIFY2(dialog.message->text().isEmpty(), qPrintable(dialog.message->text()));
    QCOMPARE(itemsOf(dialog.cameraRules), QStringList{rule});
    QVERIFY(dialog.ruleText->text().isEmpty());
    // Both "clip" and "folder" are tests, hence "2 tests". It is called rule 2 because it is
    // counted after the one already in the list.
    type(dialog.ruleText, QStringLiteral(R"({"clip":"B*","folder":"B","lut":{"file":"B.cube"}})"));
    dialog.addRule->click();
    QCOMPARE(
        dialog.message->text(), QStringLiteral("\"cameraRules\" rule 2 has 2 tests; a rule has exactly one"));
    QCOMPARE(itemsOf(dialog.cameraRules), QStringList{rule});
    choose(dialog.unmatched, 1);
    // A copy, kept to compare with what the save below stores.
    const std::optional<CameraRules> rules = dialog.currentSet()->cameraRules;
    QVERIFY(rules);
    QCOMPARE(int(rules->rules.size()), 1);
    QCOMPARE(rules->rules.front().pattern, QStringLiteral("A*"));
    QCOMPARE(rules->rules.front().look.file, QStringLiteral("ArriA.cube"));
    QVERIFY(rules->failUnmatched);
    dialog.saveSet->click();
    QVERIFY(window.stored.at(QStringLiteral("Dailies")).cameraRules == rules);
    QCOMPARE(window.stored.at(QStringLiteral("Dailies")).deliverables.at(1).look.kind, LookKind::Camera);

    // Removed, and "else" back to none: the set has no rules.
    dialog.cameraRules->setCurrentRow(0);
    dialog.removeRule->click();
    // Both steps are needed: failing unmatched clips is a setting of its own, kept beside the list
    // of rules. With neither left, the set holds no camera rules value rather than an empty one.
    choose(dialog.unmatched, 0);
    QVERIFY(itemsOf(dialog.cameraRules).isEmpty());
    QVERIFY(!dialog.currentSet()->cameraRules);
}

// Widgets need a QApplication, which QTEST_MAIN creates. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDeliverablesDialog)
#include "tst_deliverablesdialog.moc"
