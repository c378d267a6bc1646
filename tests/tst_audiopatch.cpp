// The audio patch: reading entries, the "Omit" carry-forward and the duplicate
// rule as pure functions, then the Left and Right selectors in the window
// (offscreen, in a temporary HOME).
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QtTest>

#include "appcontext.h"
#include "render/audiopatch.h"
#include "settings/prefs.h"
#include "testhome.h"
#include "ui_mainwindow.h"
#include "windowInit.h"

// The table of updatePatch_data has a PatchState column, and QTest stores its cells by meta type.
// The declaration has to stand at global scope, before the first addColumn or QFETCH that names
// the type.
Q_DECLARE_METATYPE(PatchState)

namespace {

// The exact button colours choosing() expects on the two selectors. A change to the window's
// palette for a patch look has to be matched here, since the comparison allows no tolerance.
const QColor normal(53, 53, 53);
const QColor duplicate(55, 0, 0);
const QColor omitted(35, 35, 35);

// "video 1|Omit" into a list; "" gives an empty list.
QStringList entries(const QString &text)
{
    // Splitting an empty string would give a list holding one empty entry, not an empty list, so
    // the rows for an empty stored list would test something else.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('|'));
}

// "0=video 3|1=Omit" into selections in that order.
std::vector<PatchSelection> selections(const QString &text)
{
    std::vector<PatchSelection> list;
    for (const QString &part : entries(text)) {
        // For "0=video 3" the sign is at 1, so the index is read from "0" and the entry from
        // "video 3". A part has to contain the sign: no row may leave it out.
        const int equals = part.indexOf(QLatin1Char('='));
        list.push_back({part.left(equals).toInt(), part.mid(equals + 1)});
    }
    return list;
}

// Builds the expected result of updatePatch(). `left` and `right` are item indexes, not channel
// numbers: "video 3" is 2 and "Omit" is 16.
PatchState state(const QString &patchlist, int left, int right, PatchLook leftLook, PatchLook rightLook)
{
    PatchState expected;
    expected.patchlist = entries(patchlist);
    expected.itemIndex = {left, right};
    expected.look = {leftLook, rightLook};
    return expected;
}

} // namespace

// Runs the pure patch functions first and the window last. QTest calls the private slots in their
// declared order, fills each test from its _data partner, and runs init() before every row, so no
// row sees preferences saved by an earlier one.
class TestAudioPatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void items();
    void patchItemIndex_data();
    void patchItemIndex();
    void updatePatch_data();
    void updatePatch();
    void patchSelectorIndex_data();
    void patchSelectorIndex();
    void appliedPatch_data();
    void appliedPatch();

    void selectorsAtStart_data();
    void selectorsAtStart();
    void choosing_data();
    void choosing();

private:
    // Kept out of the slots section, or QTest would treat it as part of the test list.
    void storePatchlist(const QStringList &patchlist);

    // Members are destroyed in reverse order, so the context goes before the temporary folders it
    // was set up with are deleted.
    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    std::unique_ptr<AppContext> m_context;
};

void TestAudioPatch::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_resources.isValid());
    // Has to come before anything touches the preferences. init() deletes the whole data folder,
    // which without this redirection would be the user's own. A failure here makes QTest skip the
    // test functions, so that deletion is never reached.
    QVERIFY(isolateDataFolder(m_home.path()));
    // choosing() closes its window in the middle of the run; closing the last one must not ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    m_context = std::make_unique<AppContext>(m_resources.path());
}

void TestAudioPatch::init()
{
    // Gives the next row a first start: with no stored list the selectors open on "video 1" and
    // "video 2", which the rows of choosing() build on.
    QDir(Prefs::locateDataFolder()).removeRecursively();
}

void TestAudioPatch::storePatchlist(const QStringList &patchlist)
{
    // Goes through a Prefs of its own, so the window made afterwards finds the list in the file,
    // as after a real restart. A failed save marks the test as failed but returns only from this
    // helper.
    Prefs prefs;
    prefs.loadprefs();
    prefs.setTexts("patchlist", patchlist);
    QVERIFY(prefs.saveprefs().ok());
}

void TestAudioPatch::items()
{
    const QStringList items = patchItems();
    // Sixteen channels and "Omit": channel n sits at index n - 1, and "Omit" at 16.
    QCOMPARE(items.size(), 17);
    QCOMPARE(items.first(), QStringLiteral("video 1"));
    QCOMPARE(items.at(4), QStringLiteral("video 5"));
    QCOMPARE(items.at(15), QStringLiteral("video 16"));
    QCOMPARE(items.last(), QStringLiteral("Omit"));
    // Every item reads back to its own index.
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(::patchItemIndex(items.at(i)), i);
}

void TestAudioPatch::patchItemIndex_data()
{
    // An entry that names no channel from 1 to 16 gets the index of "Omit", 16, and no channel.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("channel"); // 0: none

    // clang-format off
    QTest::newRow("channel 1")            << "video 1"       << 0  << 1;
    QTest::newRow("channel 5")            << "video 5"       << 4  << 5;
    QTest::newRow("channel 16")           << "video 16"      << 15 << 16;
    QTest::newRow("Omit")                 << "Omit"          << 16 << 0;
    QTest::newRow("more blanks")          << "  video   3 "  << 2  << 3;
    QTest::newRow("leading zero")         << "video 03"      << 2  << 3;
    // The first word isn't checked, only that there are two words and the second is a usable
    // number.
    QTest::newRow("another first word")   << "audio 4"       << 3  << 4;
    QTest::newRow("channel 0")            << "video 0"       << 16 << 0;
    QTest::newRow("channel 17")           << "video 17"      << 16 << 0;
    QTest::newRow("not a number")         << "video x"       << 16 << 0;
    QTest::newRow("signed")               << "video +3"      << 16 << 0;
    QTest::newRow("one word")             << "video"         << 16 << 0;
    QTest::newRow("three words")          << "video 1 2"     << 16 << 0;
    QTest::newRow("empty")                << ""              << 16 << 0;
    // clang-format on
}

void TestAudioPatch::patchItemIndex()
{
    QFETCH(QString, entry);
    QFETCH(int, index);
    QFETCH(int, channel);
    // The leading colons are needed: inside the class the plain name finds the test slot, which
    // hides the function under test.
    QCOMPARE(::patchItemIndex(entry), index);
    // 0 can stand for "none" because channels start at 1.
    QCOMPARE(patchChannel(entry).value_or(0), channel);
}

void TestAudioPatch::updatePatch_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<PatchState>("expected");

    const auto N = PatchLook::Normal;
    const auto D = PatchLook::Duplicate;
    const auto O = PatchLook::Omitted;
    // clang-format off
    QTest::newRow("defaults")
        << "video 1|video 2" << "0=video 1|1=video 2"  << state("video 1|video 2", 0, 1, N, N);
    QTest::newRow("Omit on Left carries to Right")
        << "video 1|video 2" << "0=Omit|1=video 2"     << state("Omit|Omit", 16, 16, O, O);
    // Left is read first and its "Omit" settles Right too, so the "video 2" chosen for Right is
    // never taken.
    QTest::newRow("Right can't leave Omit while Left is Omit")
        << "Omit|Omit"       << "0=Omit|1=video 2"     << state("Omit|Omit", 16, 16, O, O);
    QTest::newRow("Omit on Right alone")
        << "video 1|video 2" << "0=video 1|1=Omit"     << state("video 1|Omit", 0, 16, N, O);
    QTest::newRow("the same channel twice")
        << "video 1|video 2" << "0=video 3|1=video 3"  << state("video 3|video 3", 2, 2, D, D);
    QTest::newRow("channel 3 on Left, Right stays Omit")
        << "video 1|Omit"    << "0=video 3|1=Omit"     << state("video 3|Omit", 2, 16, N, O);
    // Selections are handled in the order given. "Omit" for Right ends the reading, so "video 9"
    // is dropped and Left keeps its stored "video 4", index 3.
    QTest::newRow("Right read first: its Omit stops the reading")
        << "video 4|video 2" << "1=Omit|0=video 9"     << state("video 4|Omit", 3, 16, N, O);
    // The stored text stays as it is, "video 99", while the index and the look are those of
    // "Omit". A missing entry, as in the next row, is instead filled in with the word "Omit".
    QTest::newRow("stored entry no item shows")
        << "video 1|video 99" << "" << state("video 1|video 99", 0, 16, N, O);
    QTest::newRow("stored list of one entry")
        << "video 4"         << ""                     << state("video 4|Omit", 3, 16, N, O);
    QTest::newRow("stored list of three entries")
        << "video 4|video 4|video 1" << ""             << state("video 4|video 4", 3, 3, D, D);
    QTest::newRow("empty stored list")
        << ""                << "0=video 2|1=video 1"  << state("video 2|video 1", 1, 0, N, N);
    // Index 2 belongs to no selector and is passed over. Its "Omit" doesn't stop the reading
    // either, so "video 5" still reaches Left.
    QTest::newRow("a selector index beyond Right")
        << "video 1|video 2" << "2=Omit|0=video 5"     << state("video 5|video 2", 4, 1, N, N);
    // clang-format on
}

void TestAudioPatch::updatePatch()
{
    QFETCH(QString, stored);
    QFETCH(QString, chosen);
    QFETCH(PatchState, expected);
    const PatchState result = ::updatePatch(entries(stored), selections(chosen));
    // Compared field by field, so a failure shows which part of the state is wrong.
    QCOMPARE(result.patchlist, expected.patchlist);
    QCOMPARE(result.itemIndex, expected.itemIndex);
    QVERIFY(result.look == expected.look);
}

// How a render's patch reads in the record and the row: which source channel
// feeds each output channel, and which output channels are silence.
void TestAudioPatch::appliedPatch_data()
{
    QTest::addColumn<QString>("patch");
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("note");

    // clang-format off
    QTest::newRow("both there")             << "video 1|video 2" << 4 << "L=1 R=2"             << "";
    QTest::newRow("Right missing")          << "video 1|video 2" << 1 << "L=1 R=silence"       << "R is silence: the clip has 1 audio channel, the patch names channel 2";
    QTest::newRow("no audio at all")        << "video 1|video 2" << 0 << "L=silence R=silence" << "L and R are silence: the clip has no audio";
    QTest::newRow("both missing")           << "video 3|video 4" << 2 << "L=silence R=silence" << "L and R are silence: the clip has 2 audio channels, the patch names channels 3 and 4";
    // Both outputs name channel 3 and the clip has 2, so both are silent, but the note names the
    // channel once and in the singular.
    QTest::newRow("one channel for both")   << "video 3|video 3" << 2 << "L=silence R=silence" << "L and R are silence: the clip has 2 audio channels, the patch names channel 3";
    // Silence depends on the channel named, not on the output: Left wants channel 2 of 1 and is
    // silent, Right wants channel 1 and gets it.
    QTest::newRow("Left missing, swapped")  << "video 2|video 1" << 1 << "L=silence R=1"       << "L is silence: the clip has 1 audio channel, the patch names channel 2";
    // An omitted output is left out of the text. It doesn't count as silence, so it gets no note.
    QTest::newRow("Right omitted")          << "video 8|Omit"    << 8 << "L=8"                 << "";
    QTest::newRow("Right omitted, missing") << "video 8|Omit"    << 4 << "L=silence"           << "L is silence: the clip has 4 audio channels, the patch names channel 8";
    QTest::newRow("nothing patched")        << "Omit|Omit"       << 2 << "none"                << "";
    // clang-format on
}

void TestAudioPatch::appliedPatch()
{
    QFETCH(QString, patch);
    QFETCH(int, sourceChannels);
    QFETCH(QString, text);
    QFETCH(QString, note);
    QCOMPARE(appliedPatchText(entries(patch), sourceChannels), text);
    QCOMPARE(silentChannelsNote(entries(patch), sourceChannels), note);
}

void TestAudioPatch::patchSelectorIndex_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index"); // -1: not a selector

    QTest::newRow("Left") << "comboBox_patch_0" << 0;
    QTest::newRow("Right") << "comboBox_patch_1" << 1;
    QTest::newRow("preset box") << "comboBox_preset" << -1;
    QTest::newRow("no number") << "comboBox_patch_" << -1;
    QTest::newRow("a word") << "comboBox_patch_x" << -1;
    // The number needn't end the name, and the name needn't start with "comboBox".
    QTest::newRow("more parts") << "my_patch_1_extra" << 1;
}

void TestAudioPatch::patchSelectorIndex()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    QCOMPARE(::patchSelectorIndex(name).value_or(-1), index);
}

void TestAudioPatch::selectorsAtStart_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("first start") << QStringList() << QStringList{"video 1", "video 2"};
    QTest::newRow("channel 5 selects the fifth item")
        << QStringList{"video 5", "Omit"} << QStringList{"video 5", "Omit"};
    // Unlike the pure rule, which keeps an unreadable stored text, the window's set-up replaces
    // it: the preferences are expected to hold "Omit" afterwards.
    QTest::newRow("an entry that isn't two words")
        << QStringList{"video 5", "video"} << QStringList{"video 5", "Omit"};
    QTest::newRow("Omit on Left wins over a stored Right")
        << QStringList{"Omit", "video 2"} << QStringList{"Omit", "Omit"};
    QTest::newRow("too short a list") << QStringList{"video 3"} << QStringList{"video 3", "Omit"};
}

void TestAudioPatch::selectorsAtStart()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);

    // For the first start nothing may be written, not even an empty list.
    if (!stored.isEmpty())
        storePatchlist(stored);
    Mywindow window(*m_context);
    const QComboBox *boxes[] = {window.ui->comboBox_patch_0, window.ui->comboBox_patch_1};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(boxes[i]->count(), 17);
        QCOMPARE(boxes[i]->itemText(16), QStringLiteral("Omit"));
        QCOMPARE(boxes[i]->currentText(), shown.at(i));
    }
    // Set-up wrote the selectors back into the list.
    QCOMPARE(window.prefs.texts("patchlist"), shown);
}

void TestAudioPatch::choosing_data()
{
    QTest::addColumn<QStringList>("choices"); // "L=<item>" or "R=<item>", chosen in order
    QTest::addColumn<QStringList>("patchlist");
    QTest::addColumn<QList<QColor>>("colours");

    // clang-format off
    QTest::newRow("Omit on Left turns Right to Omit")
        << QStringList{"L=Omit"} << QStringList{"Omit", "Omit"} << QList<QColor>{omitted, omitted};
    QTest::newRow("Omit on Right alone")
        << QStringList{"R=Omit"} << QStringList{"video 1", "Omit"} << QList<QColor>{normal, omitted};
    // Right still has its default, "video 2", so one choice on Left makes the duplicate and both
    // boxes change colour.
    QTest::newRow("the same channel on both")
        << QStringList{"L=video 2"} << QStringList{"video 2", "video 2"} << QList<QColor>{duplicate, duplicate};
    // The first choice marks both boxes as duplicates; the second has to clear Left's colour too,
    // though only Right was touched.
    QTest::newRow("a duplicate resolved")
        << QStringList{"L=video 2", "R=video 4"} << QStringList{"video 2", "video 4"} << QList<QColor>{normal, normal};
    QTest::newRow("channel 3 on Left while Right is Omit")
        << QStringList{"R=Omit", "L=video 3"} << QStringList{"video 3", "Omit"} << QList<QColor>{normal, omitted};
    QTest::newRow("Right back from Omit while Left is Omit")
        << QStringList{"L=Omit", "R=video 2"} << QStringList{"Omit", "Omit"} << QList<QColor>{omitted, omitted};
    // "Omit" on Left took Right with it. Choosing a channel on Left again doesn't bring Right
    // back, so Right needs a choice of its own.
    QTest::newRow("Left back from Omit")
        << QStringList{"L=Omit", "L=video 7", "R=video 8"} << QStringList{"video 7", "video 8"} << QList<QColor>{normal, normal};
    // clang-format on
}

void TestAudioPatch::choosing()
{
    QFETCH(QStringList, choices);
    QFETCH(QStringList, patchlist);
    QFETCH(QList<QColor>, colours);

    Mywindow window(*m_context);
    QComboBox *boxes[] = {window.ui->comboBox_patch_0, window.ui->comboBox_patch_1};
    for (QComboBox *box : boxes)
        QCOMPARE(box->palette().color(QPalette::Button), normal);

    for (const QString &choice : choices) {
        QComboBox *box = boxes[choice.startsWith(QLatin1Char('R')) ? 1 : 0];
        // Drops the two characters "L=" or "R=".
        const QString item = choice.mid(2);
        // What a user's pick in the list does: the item becomes current, then
        // the box reports it as activated.
        box->setCurrentIndex(box->findText(item));
        // QComboBox sends this signal only for a user's action, not for setCurrentIndex(), so the
        // test has to send it itself.
        emit box->textActivated(item);
    }
    QCOMPARE(window.prefs.texts("patchlist"), patchlist);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(boxes[i]->currentText(), patchlist.at(i));
        QCOMPARE(boxes[i]->palette().color(QPalette::Button), colours.at(i));
    }
    // The list reaches the file when the window closes.
    window.close();
    // A fresh Prefs reads the file, so the check doesn't rest on what the window held in memory.
    Prefs saved;
    saved.loadprefs();
    QCOMPARE(saved.texts("patchlist"), patchlist);
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below.
QTEST_MAIN(TestAudioPatch)
#include "tst_audiopatch.moc"
