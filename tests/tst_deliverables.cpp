// Deliverable set files: reading with the kinds' defaults, every reason a set
// is refused, writing and reading back, the folder of sets and loading by
// name or by path; the per-clip choices of a deliverable.
#include <QtTest>

#include <QTemporaryDir>

#include "clips/clipinfo.h"
#include "render/deliverables.h"
#include "render/outputnames.h"
#include "settings/prefs.h"
#include "testhome.h"

// Checks how deliverable sets are read, written, saved, loaded and planned by running JSON texts
// and hand-built structs through the same functions and comparing results or refusal texts. The
// helpers catalog() and dailies() build a fresh value at each call, so a test can change its copy
// without touching another's. Reading and saving take the preset catalog as well, because a set is
// only as good as the presets it names. The later tests carry the same two deliverables on through
// planClipOutputs() to file paths, and from there to findOutputClashes(). The metatype declared
// here lets a whole set be a column of the round trip's data table.
Q_DECLARE_METATYPE(DeliverableSet)

namespace {

// The default presets, and one whose file can't be used.
PresetCatalog catalog()
{
    PresetCatalog presets;
    for (const auto &[name, content] : Prefs::defaultPresets())
        presets[name] = readRenderPreset(name, content);
    // An array in place of an object leaves an entry that has a name but no usable preset. A set
    // naming it is therefore refused with "is not loaded", while a name absent from the catalog
    // gives "there is no preset".
    presets[QStringLiteral("Broken")] = readRenderPreset(QStringLiteral("Broken"), OrderedJson::array());
    // The round trip's third deliverable names this preset, so reading that set back would be
    // refused without this entry. The defaults tested here end in .mov or .mp4; this one adds a
    // third extension.
    presets[QStringLiteral("DNxHD 36")] = readRenderPreset(QStringLiteral("DNxHD 36"),
        {{"VideoCodec", {"-c:v", "dnxhd", "-b:v", "36M"}}, {"AudioCodec", {"-c:a", "pcm_s16le"}},
            {"Format", {".mxf"}}});
    return presets;
}

// Text that doesn't parse becomes a default OrderedJson, so the empty optional is never
// dereferenced. That hides the parse error from the caller, which is why refusals() calls
// parseJsonDocument() itself and checks the value.
OrderedJson parsed(const QByteArray &text)
{
    const ParsedJson json = parseJsonDocument(text);
    return json.value ? *json.value : OrderedJson();
}

// The two deliverables the issue of a dailies day starts from, as a file holds them.
const QByteArray kDailies = R"({ "deliverables": [
    { "id": "editorial", "kind": "editorial", "preset": "Prores Proxy",
      "folder": "{out}/EDITORIAL/{card}", "name": "{clip}" },
    { "id": "review", "kind": "review", "preset": "H264 Mp4, Ultrafast",
      "folder": "{out}/REVIEW", "name": "{clip}_{tc}", "scale": "1280x720",
      "deinterlace": "auto", "audio": "patch", "burnin": true, "bug": true, "isolate": false }
] })";

// Must match kDailies member by member, since readsTheIssuesSet() compares the two. The file's one
// text "1280x720" is two numbers here, and members the file leaves out have to hold what the
// reader fills in.
DeliverableSet dailies()
{
    Deliverable editorial;
    editorial.id = QStringLiteral("editorial");
    editorial.kind = DeliverableKind::Editorial;
    editorial.preset = QStringLiteral("Prores Proxy");
    editorial.folder = QStringLiteral("{out}/EDITORIAL/{card}");
    editorial.name = QStringLiteral("{clip}");
    // The text in kDailies gives neither "deinterlace" nor "audio" for this deliverable. Off and
    // Source are the reader's defaults for the editorial kind and have to be set by hand here, as
    // a plain Deliverable doesn't know them.
    editorial.deinterlace = DeinterlaceChoice::Off;
    editorial.audio = AudioChoice::Source;
    Deliverable review;
    review.id = QStringLiteral("review");
    review.kind = DeliverableKind::Review;
    review.preset = QStringLiteral("H264 Mp4, Ultrafast");
    review.folder = QStringLiteral("{out}/REVIEW");
    review.name = QStringLiteral("{clip}_{tc}");
    review.scaleWidth = 1280;
    review.scaleHeight = 720;
    review.deinterlace = DeinterlaceChoice::Auto;
    review.audio = AudioChoice::Patch;
    review.burnin = true;
    review.bug = true;
    return {QStringLiteral("dailies"), {editorial, review}};
}

// The members are spliced in after the id and its comma, so they must not be empty and must not
// end in a comma. Passing "preset": "Prores LT" gives {"deliverables": [{"id": "d", "preset":
// "Prores LT"}]}.
QByteArray oneDeliverable(const QByteArray &members)
{
    return R"({"deliverables": [{"id": "d", )" + members + "}]}";
}

} // namespace

// QtTest finds the tests as private slots through the meta-object. A slot named like another with
// _data added fills that test's rows and isn't run as a test of its own, so both have to be
// renamed together or QFETCH finds no columns.
class TestDeliverables : public QObject
{
    Q_OBJECT

private slots:
    void readsTheIssuesSet();
    void defaultsByKind_data();
    void defaultsByKind();
    void refusals_data();
    void refusals();
    void roundTrip_data();
    void roundTrip();
    void savedLoadedListed();
    void catalogOfThePresetFolder();
    void deinterlaceChoice_data();
    void deinterlaceChoice();
    void editorialScale_data();
    void editorialScale();
    void plansAClipsOutputs();
    void planRefusals_data();
    void planRefusals();
    void twoCardsPlannedIntoOneFolder();
};

void TestDeliverables::readsTheIssuesSet()
{
    const DeliverableSetReading reading
        = readDeliverableSet(QStringLiteral("dailies"), parsed(kDailies), catalog());
    // A failed QVERIFY2 returns from the test, so the set is dereferenced on the next line only
    // when there is one. The refusal is printed as the reason for the failure.
    QVERIFY2(reading.ok(), qPrintable(reading.refusal));
    QCOMPARE(*reading.set, dailies());
}

void TestDeliverables::defaultsByKind_data()
{
    QTest::addColumn<QByteArray>("kind"); // the member, or empty
    // The enum values travel as int, which QtTest can store and print without a metatype for each
    // enum. The test casts the values it reads in the same way.
    QTest::addColumn<int>("deinterlace");
    QTest::addColumn<int>("audio");

    // A missing kind has to give the same defaults as "review" in the next row. Only "editorial"
    // changes them.
    QTest::newRow("no kind") << QByteArray() << int(DeinterlaceChoice::Window) << int(AudioChoice::Patch);
    QTest::newRow("review") << QByteArray(R"("kind": "review", )") << int(DeinterlaceChoice::Window)
                            << int(AudioChoice::Patch);
    QTest::newRow("editorial") << QByteArray(R"("kind": "editorial", )") << int(DeinterlaceChoice::Off)
                               << int(AudioChoice::Source);
}

void TestDeliverables::defaultsByKind()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, deinterlace);
    QFETCH(int, audio);

    // The kind column brings its own trailing comma, so the text stays valid JSON when the column
    // is empty and the preset is the only member after the id.
    const DeliverableSetReading reading = readDeliverableSet(
        QStringLiteral("s"), parsed(oneDeliverable(kind + R"("preset": "Prores LT")")), catalog());
    QVERIFY2(reading.ok(), qPrintable(reading.refusal));
    const Deliverable &deliverable = reading.set->deliverables.front();
    QCOMPARE(int(deliverable.deinterlace), deinterlace);
    QCOMPARE(int(deliverable.audio), audio);
    // Left-out members stay empty in the set; the reader doesn't fill in a pattern for them. What
    // an empty folder or name amounts to shows only when paths are compared, as in the last rows
    // of refusals_data().
    QVERIFY(deliverable.folder.isEmpty());
    QVERIFY(deliverable.name.isEmpty());
    // A width and height of 0 mean that no scale was given.
    QCOMPARE(deliverable.scaleWidth, 0);
    QCOMPARE(deliverable.scaleHeight, 0);
    QVERIFY(!deliverable.burnin);
    QVERIFY(!deliverable.bug);
    QVERIFY(!deliverable.isolate);
}

void TestDeliverables::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("refusal"); // the whole reason after "Deliverable set "s": ", or a part of it

    // Builds two deliverables with different ids, so the duplicate id check can't be what refuses
    // the set and the rows using it reach the comparison of paths.
    const auto two = [](const QByteArray &first, const QByteArray &second) -> QByteArray {
        return R"({"deliverables": [{"id": "a", )" + first + R"(}, {"id": "b", )" + second + "}]}";
    };

    // clang-format off
    QTest::newRow("not an object")     << QByteArray("[]") << "the file does not hold a JSON object";
    QTest::newRow("unknown top key")   << QByteArray(R"({"deliverables": [], "name": "x"})") << "unknown key \"name\"; the file holds only \"deliverables\"";
    QTest::newRow("no deliverables")   << QByteArray("{}") << "the file has no \"deliverables\"";
    QTest::newRow("not a list")        << QByteArray(R"({"deliverables": {}})") << "\"deliverables\" is not a list";
    QTest::newRow("empty list")        << QByteArray(R"({"deliverables": []})") << "\"deliverables\" lists no deliverable";
    QTest::newRow("entry not object")  << QByteArray(R"({"deliverables": [3]})") << "deliverable 1: is not an object";
    // Without a usable id the reason counts the entries from 1. Once the id is known, as in the
    // rows built by oneDeliverable(), the reason names the deliverable by it.
    QTest::newRow("no id")             << QByteArray(R"({"deliverables": [{"preset": "Prores LT"}]})") << "deliverable 1: has no \"id\"";
    QTest::newRow("id not text")       << QByteArray(R"({"deliverables": [{"id": 7}]})") << "deliverable 1: \"id\" is not text";
    // The id here is a single space, so blank text counts as empty too.
    QTest::newRow("empty id")          << QByteArray(R"({"deliverables": [{"id": " "}]})") << "deliverable 1: \"id\" is empty";
    // In a raw string the \n stays a backslash and an n, which is JSON's own escape. The file thus
    // parses and the newline only appears in the decoded id; a real line break inside the text
    // would not be valid JSON.
    QTest::newRow("control in id")     << QByteArray(R"({"deliverables": [{"id": "a\nb"}]})") << "\"id\" holds a control character";
    QTest::newRow("unknown key")       << oneDeliverable(R"("preset": "Prores LT", "scaling": "source")") << "deliverable \"d\": unknown key \"scaling\"; a deliverable's keys are id, kind, preset";
    QTest::newRow("no preset")         << oneDeliverable(R"("kind": "review")") << "deliverable \"d\": has no \"preset\"";
    QTest::newRow("preset not text")   << oneDeliverable(R"("preset": ["Prores LT"])") << "deliverable \"d\": \"preset\" is not text";
    QTest::newRow("no such preset")    << oneDeliverable(R"("preset": "Prores XQ")") << "deliverable \"d\": there is no preset \"Prores XQ\"";
    QTest::newRow("broken preset")     << oneDeliverable(R"("preset": "Broken")") << "deliverable \"d\": The preset \"Broken\" is not loaded";
    QTest::newRow("unknown kind")      << oneDeliverable(R"("preset": "Prores LT", "kind": "proxy")") << "\"kind\" is \"proxy\"; it may be \"editorial\" or \"review\", or left out";
    // A null is not the same as leaving the member out: it is refused as a wrong type, and so is
    // the null "isolate" further down.
    QTest::newRow("kind null")         << oneDeliverable(R"("preset": "Prores LT", "kind": null)") << "\"kind\" is not text";
    QTest::newRow("folder not text")   << oneDeliverable(R"("preset": "Prores LT", "folder": 1)") << "\"folder\" is not text";
    QTest::newRow("bad folder")        << oneDeliverable(R"("preset": "Prores LT", "folder": "{out}/a:b")") << "\"folder\" \"{out}/a:b\" can't be used: \":\", which names";
    QTest::newRow("folder outside")    << oneDeliverable(R"("preset": "Prores LT", "folder": "/tmp")") << "\"folder\" \"/tmp\" can't be used: a folder begins with \"{out}/\"";
    QTest::newRow("unknown token")     << oneDeliverable(R"("preset": "Prores LT", "name": "{take}")") << "\"name\" \"{take}\" can't be used: unknown token \"{take}\"";
    QTest::newRow("name with a slash") << oneDeliverable(R"("preset": "Prores LT", "name": "../{clip}")") << "\"name\" \"../{clip}\" can't be used: a name holds no \"/\"";
    QTest::newRow("bad scale")         << oneDeliverable(R"("preset": "Prores LT", "scale": "720p")") << "\"scale\" is \"720p\"; it may be \"source\" or a picture size like \"1280x720\"";
    // The text has the form of a picture size but one side is 0. Since that is refused, a written
    // size can't be mistaken for the 0 that means no scale.
    QTest::newRow("zero scale")        << oneDeliverable(R"("preset": "Prores LT", "scale": "0x720")") << "\"scale\" is \"0x720\"";
    QTest::newRow("scale not text")    << oneDeliverable(R"("preset": "Prores LT", "scale": 720)") << "\"scale\" is not text";
    QTest::newRow("bad deinterlace")   << oneDeliverable(R"("preset": "Prores LT", "deinterlace": "yes")") << "\"deinterlace\" is \"yes\"; it may be \"auto\", \"on\" or \"off\"";
    QTest::newRow("bad audio")         << oneDeliverable(R"("preset": "Prores LT", "audio": "stereo")") << "\"audio\" is \"stereo\"; it may be \"patch\" or \"source\"";
    QTest::newRow("burnin not bool")   << oneDeliverable(R"("preset": "Prores LT", "burnin": 1)") << "\"burnin\" is not true or false";
    QTest::newRow("bug not bool")      << oneDeliverable(R"("preset": "Prores LT", "bug": "yes")") << "\"bug\" is not true or false";
    QTest::newRow("isolate not bool")  << oneDeliverable(R"("preset": "Prores LT", "isolate": null)") << "\"isolate\" is not true or false";
    // The editorial kind turns some choices into fixed rules. Values that are fine for a review,
    // here "auto" and in the next rows "on", "patch" and a name with {tc}, are refused once the
    // kind is editorial.
    QTest::newRow("editorial deint.")  << oneDeliverable(R"("kind": "editorial", "preset": "Prores LT", "deinterlace": "auto")") << "an editorial deliverable keeps the source's fields";
    QTest::newRow("editorial on")      << oneDeliverable(R"("kind": "editorial", "preset": "Prores LT", "deinterlace": "on")") << "\"deinterlace\" is \"on\"";
    QTest::newRow("editorial patch")   << oneDeliverable(R"("kind": "editorial", "preset": "Prores LT", "audio": "patch")") << "keeps every source audio stream";
    QTest::newRow("editorial name")    << oneDeliverable(R"("kind": "editorial", "preset": "Prores LT", "name": "{clip}_{tc}")") << "an editorial deliverable is named \"{clip}\"";
    // Ids are compared without case, and the reason quotes the second spelling. The second
    // deliverable has a folder of its own, so the two paths differ and only the ids can be at
    // fault.
    QTest::newRow("duplicate ids")     << QByteArray(R"({"deliverables": [{"id": "Review", "preset": "Prores LT"}, {"id": "review", "preset": "Prores HQ", "folder": "{out}/x"}]})") << "the id \"review\" is given twice";
    // Two different presets still clash, because only folder, name and extension count and both of
    // these write .mov.
    QTest::newRow("same path")         << two(R"("preset": "Prores LT")", R"("preset": "Prores HQ")") << "deliverables \"a\" and \"b\" would write the same file: the same folder, name and extension (\".mov\")";
    // Covers two rules at once: folders are compared without case, and a left-out name equals
    // "{clip}", which only the first deliverable spells out.
    QTest::newRow("same path by case") << two(R"("preset": "Prores LT", "folder": "{out}/Review", "name": "{clip}")", R"("preset": "Prores HQ", "folder": "{out}/REVIEW")") << "would write the same file";
    // A left-out folder has to clash with a plain "{out}" here and with "{out}/{subfolders}" in
    // the next row.
    QTest::newRow("left out = {out}")  << two(R"("preset": "Prores LT")", R"("preset": "Prores HQ", "folder": "{out}")") << "would write the same file";
    QTest::newRow("left out = subf.")  << two(R"("preset": "Prores LT")", R"("preset": "Prores HQ", "folder": "{out}/{subfolders}")") << "would write the same file";
    // clang-format on
}

void TestDeliverables::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, refusal);

    const ParsedJson json = parseJsonDocument(file);
    // A row whose text doesn't parse must fail here. Otherwise a typo in the table could be
    // refused for a reason other than the one the row is about.
    QVERIFY2(json.value, file.constData());
    const DeliverableSetReading reading = readDeliverableSet(QStringLiteral("s"), *json.value, catalog());
    QVERIFY(!reading.set);
    QVERIFY2(
        reading.refusal.startsWith(QStringLiteral("Deliverable set \"s\": ")), qPrintable(reading.refusal));
    // The columns hold only a part of the longer reasons, so the text is searched for. The check
    // before it has already tied the start of the message to the set's name.
    QVERIFY2(reading.refusal.contains(refusal), qPrintable(reading.refusal));
}

void TestDeliverables::roundTrip_data()
{
    QTest::addColumn<DeliverableSet>("set");

    QTest::newRow("dailies") << dailies();

    DeliverableSet three = dailies();
    Deliverable avid;
    avid.id = QStringLiteral("avid");
    avid.preset = QStringLiteral("DNxHD 36");
    avid.folder = QStringLiteral("{out}/AVID/{date}");
    // On is accepted because the kind is left at its default; an editorial deliverable with this
    // value would be refused when read back.
    avid.deinterlace = DeinterlaceChoice::On;
    avid.audio = AudioChoice::Source;
    // The round trip has to keep a false as well as the true and the untouched values in the other
    // deliverables.
    avid.burnin = false;
    avid.isolate = true;
    three.deliverables.push_back(avid);
    three.name = QStringLiteral("three");
    QTest::newRow("three, isolated") << three;

    DeliverableSet plain{QStringLiteral("plain"), {Deliverable{}}};
    plain.deliverables.front().id = QStringLiteral("Caf\u00e9");
    plain.deliverables.front().preset = QStringLiteral("Prores HQ");
    // Off is not the default for this kind, so the writer has to state it or the set would read
    // back as Window. For an editorial deliverable the same value is the default and is left out
    // of the file, as savedLoadedListed() shows.
    plain.deliverables.front().deinterlace = DeinterlaceChoice::Off;
    QTest::newRow("plain, off, non-ASCII id") << plain;
}

void TestDeliverables::roundTrip()
{
    QFETCH(DeliverableSet, set);

    const OrderedJson json = deliverableSetJson(set);
    // The set's name is not in the JSON, where a "name" at the top level is an unknown key, so it
    // has to be handed in beside it.
    const DeliverableSetReading reading = readDeliverableSet(set.name, json, catalog());
    QVERIFY2(reading.ok(), qPrintable(reading.refusal));
    QCOMPARE(*reading.set, set);
    // What a file holds again reads as it did: nothing is written twice over.
    QCOMPARE(deliverableSetJson(*reading.set), json);
}

void TestDeliverables::savedLoadedListed()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString folder = deliverablesFolder(data.path());
    QCOMPARE(folder, data.path() + QStringLiteral("/deliverables"));
    // The folder doesn't exist yet, and listing it gives an empty list, not an error.
    QVERIFY(deliverableSetNames(folder).isEmpty());

    // The folder is made by the first save.
    QVERIFY(saveDeliverableSet(folder, dailies(), catalog()).ok());
    DeliverableSet small = dailies();
    small.name = QStringLiteral("Small");
    small.deliverables.pop_back();
    QVERIFY(saveDeliverableSet(folder, small, catalog()).ok());
    // "Small" comes first although it was saved second and follows "dailies" in the alphabet,
    // because capitals sort ahead of small letters.
    QCOMPARE(deliverableSetNames(folder), (QStringList{"Small", "dailies"}));
    // The settings files' form, keys in the order a hand-written file gives them.
    QFile written(folder + QStringLiteral("/Small.json"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The bytes are compared exactly, so indentation, key order and the missing line break at the
    // end all count. The deinterlace and audio choices are absent because they equal the editorial
    // defaults, while "{clip}" is written because the set holds it.
    QCOMPARE(written.readAll(), QByteArray(R"({
    "deliverables": [
        {
            "id": "editorial",
            "kind": "editorial",
            "preset": "Prores Proxy",
            "folder": "{out}/EDITORIAL/{card}",
            "name": "{clip}"
        }
    ]
})"));

    // A set that would be refused when loaded is refused when saved, and nothing is written.
    DeliverableSet clashing = dailies();
    // A clash needs the same folder, name and extension, so the review deliverable is changed in
    // all three: it takes the editorial folder, its empty name counts as "{clip}", and Prores HQ
    // turns its .mp4 into .mov.
    clashing.name = QStringLiteral("clashing");
    clashing.deliverables.back().folder = clashing.deliverables.front().folder;
    clashing.deliverables.back().name.clear();
    clashing.deliverables.back().preset = QStringLiteral("Prores HQ");
    const WriteResult refused = saveDeliverableSet(folder, clashing, catalog());
    QVERIFY2(refused.error.contains(QStringLiteral("would write the same file")), qPrintable(refused.error));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/clashing.json")));
    // The deliverables are good, so only the name can be the reason. Used as a file name, "../up"
    // would lead out of the folder.
    QVERIFY(!saveDeliverableSet(folder, {QStringLiteral("../up"), dailies().deliverables}, catalog()).ok());

    // By name, and by path (the service's --deliverables NAME or FILE).
    DeliverableSetReading byName = loadDeliverableSet(QStringLiteral("dailies"), folder, catalog());
    QVERIFY2(byName.ok(), qPrintable(byName.refusal));
    QCOMPARE(*byName.set, dailies());
    const QString path = folder + QStringLiteral("/dailies.json");
    // A path is told from a name by its .json ending, in small letters or capitals. The bare
    // "dailies" counts as a name although a file dailies.json is in the folder.
    QVERIFY(isDeliverableSetFile(path));
    QVERIFY(isDeliverableSetFile(QStringLiteral("dailies.JSON")));
    QVERIFY(!isDeliverableSetFile(QStringLiteral("dailies")));
    // With a path the folder argument isn't needed, so it is left empty here.
    DeliverableSetReading byPath = loadDeliverableSet(path, QString(), catalog());
    QVERIFY2(byPath.ok(), qPrintable(byPath.refusal));
    QCOMPARE(*byPath.set, dailies());

    const DeliverableSetReading missing = loadDeliverableSet(QStringLiteral("weekly"), folder, catalog());
    QVERIFY(missing.refusal.startsWith(QStringLiteral("there is no deliverable set \"weekly\" in ")));
    // Dots that lead to the parent folder are refused as a name, with a different reason from the
    // one for a set that doesn't exist.
    const DeliverableSetReading up = loadDeliverableSet(QStringLiteral(".."), folder, catalog());
    QCOMPARE(up.refusal, QStringLiteral("not a deliverable set's name: \"..\""));
    QFile broken(folder + QStringLiteral("/broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\"deliverables\": [");
    // QFile buffers what is written, so the file has to be closed before the loader opens it, or
    // the loader might find it empty.
    broken.close();
    QVERIFY(loadDeliverableSet(QStringLiteral("broken"), folder, catalog())
                .refusal.endsWith(QStringLiteral("is not valid JSON")));
    // A set loaded by name names its file's presets as the catalog has them now.
    PresetCatalog fewer = catalog();
    // The presets are checked again at each load against the catalog passed in. A set that was
    // saved without complaint is refused later if one of its presets has gone.
    fewer.erase(QStringLiteral("Prores Proxy"));
    QVERIFY(loadDeliverableSet(QStringLiteral("dailies"), folder, fewer)
                .refusal.contains(QStringLiteral("there is no preset \"Prores Proxy\"")));
}

void TestDeliverables::catalogOfThePresetFolder()
{
    QTemporaryDir home;
    QVERIFY(isolateDataFolder(home.path()));
    Prefs prefs;
    const QString presets = home.filePath(QStringLiteral("presets"));
    QVERIFY(QDir().mkpath(presets));
    // The preset folder exists but is empty, which is the case the first catalog below depends on.
    prefs.setText("presetpath", presets);

    // No preset file at all: the defaults, as the settings take them then.
    PresetCatalog catalog = presetCatalog(prefs);
    QCOMPARE(int(catalog.size()), 6);
    QVERIFY(catalog.at(QStringLiteral("Prores Proxy")).preset);

    QVERIFY(
        prefs
            .savePreset(QStringLiteral("Mine"),
                {{"VideoCodec", {"-c:v", "ffv1"}}, {"AudioCodec", {"-c:a", "flac"}}, {"Format", {".mkv"}}})
            .ok());
    // Saving doesn't check what a preset holds, so this one is written although its codec is a
    // number. The fault shows only when the catalog reads the file.
    QVERIFY(prefs.savePreset(QStringLiteral("Odd"), {{"VideoCodec", 1}}).ok());
    catalog = presetCatalog(prefs);
    // Once the folder holds a preset file the defaults are no longer added, so the count falls
    // from 6 to the two saved here. The unusable one still counts: it stays in the catalog with a
    // refusal in place of a preset.
    QCOMPARE(int(catalog.size()), 2);
    QCOMPARE(catalog.at(QStringLiteral("Mine")).preset->extension, QStringLiteral(".mkv"));
    QVERIFY(!catalog.at(QStringLiteral("Odd")).preset);
    QVERIFY(!catalog.at(QStringLiteral("Odd")).refusal.isEmpty());
}

void TestDeliverables::deinterlaceChoice_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("windowTick");
    QTest::addColumn<QString>("fieldOrder");
    QTest::addColumn<bool>("expected");

    // In the two Window rows the field order speaks against the expected result, which shows that
    // the tick alone decides.
    QTest::newRow("window ticked") << int(DeinterlaceChoice::Window) << true << "progressive" << true;
    QTest::newRow("window not") << int(DeinterlaceChoice::Window) << false << "tt" << false;
    // For On and Off the window's tick is set against the choice, and the choice has to win.
    QTest::newRow("on") << int(DeinterlaceChoice::On) << false << "progressive" << true;
    QTest::newRow("off") << int(DeinterlaceChoice::Off) << true << "tt" << false;
    // In the four Auto rows the tick is always the opposite of what is expected, so only the field
    // order can give the right answer. Both "tt" and "bb" count as interlaced; "unknown" does not.
    QTest::newRow("auto, tt") << int(DeinterlaceChoice::Auto) << false << "tt" << true;
    QTest::newRow("auto, bb") << int(DeinterlaceChoice::Auto) << false << "bb" << true;
    QTest::newRow("auto, progressive") << int(DeinterlaceChoice::Auto) << true << "progressive" << false;
    QTest::newRow("auto, unknown") << int(DeinterlaceChoice::Auto) << true << "unknown" << false;
}

void TestDeliverables::deinterlaceChoice()
{
    QFETCH(int, choice);
    QFETCH(bool, windowTick);
    QFETCH(QString, fieldOrder);
    QFETCH(bool, expected);

    Deliverable deliverable;
    deliverable.deinterlace = DeinterlaceChoice(choice);
    QCOMPARE(deliverableDeinterlaces(deliverable, windowTick, fieldOrder), expected);
}

void TestDeliverables::editorialScale_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("res");
    QTest::addColumn<QString>("refusal");

    const int editorial = int(DeliverableKind::Editorial);
    QTest::newRow("source") << editorial << ""
                            << "1920x1080"
                            << "";
    // 3840 / 1920 and 2160 / 1080 are both 2, a whole factor on both sides.
    QTest::newRow("half") << editorial << "1920x1080"
                          << "3840x2160"
                          << "";
    QTest::newRow("same size") << editorial << "1920x1080"
                               << "1920x1080"
                               << "";
    // The whole factor may also enlarge: 1920 to 3840 and 1080 to 2160 are both times 2.
    QTest::newRow("double") << editorial << "3840x2160"
                            << "1920x1080"
                            << "";
    // 1920 / 1280 is 1.5, so the factor isn't whole.
    QTest::newRow("two thirds")
        << editorial << "1280x720"
        << "1920x1080"
        << "editorial: an editorial output is scaled only by a whole factor, and 1920x1080 to "
           "1280x720 is none";
    // Both sides have a whole factor, 1920 / 960 = 2 and 1080 / 1080 = 1, but not the same one, so
    // the picture would be squeezed.
    QTest::newRow("squeezed") << editorial << "960x1080"
                              << "1920x1080"
                              << "is none";
    // With a scale set and no known source size the factor can't be worked out, and the output is
    // refused, not let through.
    QTest::newRow("size unknown") << editorial << "960x540"
                                  << "unknown"
                                  << "picture size isn't known";
    // The same 1.5 that an editorial output is refused for is allowed here, so the rule belongs to
    // the kind.
    QTest::newRow("review may") << int(DeliverableKind::Review) << "1280x720"
                                << "1920x1080"
                                << "";
}

void TestDeliverables::editorialScale()
{
    QFETCH(int, kind);
    QFETCH(QString, scale);
    QFETCH(QString, res);
    QFETCH(QString, refusal);

    Deliverable deliverable;
    deliverable.id = QStringLiteral("editorial");
    deliverable.kind = DeliverableKind(kind);
    // The row without a scale leaves both sides at 0. Otherwise "1280x720" is cut at the x into
    // 1280 and 720.
    if (!scale.isEmpty()) {
        deliverable.scaleWidth = scale.section(QLatin1Char('x'), 0, 0).toInt();
        deliverable.scaleHeight = scale.section(QLatin1Char('x'), 1, 1).toInt();
    }
    ClipInfo clip = createclip(QStringLiteral("/w/C0001.MXF"));
    clip.res = res;
    const QString refused = deliverableScaleRefusal(deliverable, clip);
    // Every text contains the empty text, so a row that expects no refusal needs its own check;
    // contains() would pass whatever came back.
    if (refusal.isEmpty())
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    else
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
}

namespace {

// An interlaced 1080i25 clip on a card, as the analysis leaves it.
ClipInfo interlacedClip()
{
    // The folder right below the watch folder of cardNaming() is what {card} becomes, here CARD_A.
    ClipInfo clip = createclip(QStringLiteral("/media/watch/CARD_A/C0001.MXF"));
    clip.tc = QStringLiteral("10:00:00:00");
    clip.fps = QStringLiteral("25");
    clip.res = QStringLiteral("1920x1080");
    // Makes the "auto" of the review deliverable deinterlace this clip.
    clip.fieldorder = QStringLiteral("tt");
    clip.tracklist = {{QStringLiteral("0:0"), 0}, {QStringLiteral("0:1"), 1}, {QStringLiteral("0:2"), 1}};
    clip.processed = true;
    return clip;
}

NamingSettings cardNaming()
{
    NamingSettings naming;
    naming.outputFolder = QStringLiteral("/media/out");
    // The card's name is taken from the clip's path relative to this folder, so it has to be the
    // parent of CARD_A and CARD_B.
    naming.watchFolder = QStringLiteral("/media/watch");
    return naming;
}

} // namespace

void TestDeliverables::plansAClipsOutputs()
{
    RenderSettings settings;
    // The window's ticks are chosen to differ from the review's own choices: its deinterlacing and
    // burn-in can't come from here. The bug tick is on, so that the editorial output, which says
    // nothing about it, visibly takes it over.
    settings.deinterlace = false;
    settings.burnin = false;
    settings.addbug = true;
    const ClipOutputsPlan plan
        = planClipOutputs(dailies(), interlacedClip(), settings, catalog(), cardNaming());
    QVERIFY2(plan.ok(), qPrintable(plan.refusal));
    // Outputs and locations run in parallel: the location at an index belongs to the output at the
    // same index.
    QCOMPARE(int(plan.outputs.size()), 2);
    QCOMPARE(int(plan.locations.size()), 2);

    const DeliverableOutput &editorial = plan.outputs.at(0);
    QCOMPARE(editorial.id, QStringLiteral("editorial"));
    QCOMPARE(editorial.kind, DeliverableKind::Editorial);
    QCOMPARE(editorial.presetName, QStringLiteral("Prores Proxy"));
    QCOMPARE(editorial.preset.extension, QStringLiteral(".mov"));
    // Planning leaves the path out of the output itself; it is found in the location.
    QVERIFY(editorial.outputPath.isEmpty());
    QVERIFY(!editorial.deinterlace); // the field order is kept
    QVERIFY(!editorial.burnin); // the window's ticks
    QVERIFY(editorial.bug);
    QCOMPARE(editorial.audio, AudioChoice::Source);
    QCOMPARE(editorial.scaleWidth, 0);
    // "{out}/EDITORIAL/{card}" with /media/out and CARD_A gives the folder, "{clip}" gives C0001,
    // and the preset adds .mov.
    QCOMPARE(plan.locations.at(0).path, QStringLiteral("/media/out/EDITORIAL/CARD_A/C0001.mov"));
    QCOMPARE(plan.locations.at(0).folder, QStringLiteral("/media/out/EDITORIAL/CARD_A"));

    const DeliverableOutput &review = plan.outputs.at(1);
    QCOMPARE(review.kind, DeliverableKind::Review);
    QCOMPARE(review.preset.extension, QStringLiteral(".mp4"));
    QVERIFY(review.deinterlace); // "auto" on an interlaced clip
    QVERIFY(review.burnin);
    QVERIFY(review.bug);
    QCOMPARE(review.audio, AudioChoice::Patch);
    QCOMPARE(review.scaleWidth, 1280);
    QCOMPARE(review.scaleHeight, 720);
    QVERIFY(!review.isolate);
    // The colons of the timecode 10:00:00:00 become hyphens in the file name.
    QCOMPARE(plan.locations.at(1).path, QStringLiteral("/media/out/REVIEW/C0001_10-00-00-00.mp4"));
}

void TestDeliverables::planRefusals_data()
{
    // Names the one thing planRefusals() spoils before planning. A new row needs a branch there as
    // well, or the untouched set would be planned and the row would fail.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("editorial scale") << "scale"
                                     << "editorial: an editorial output is scaled only by a whole factor";
    QTest::newRow("preset gone") << "preset"
                                 << "editorial: there is no preset \"Prores Proxy\"";
    QTest::newRow("no output folder") << "out"
                                      << "No output folder is chosen";
    // The editorial name holds no {tc}, so that deliverable passes and the reason comes from the
    // review, whose name does.
    QTest::newRow("no timecode") << "tc"
                                 << "review: the clip's start timecode isn't known yet";
}

void TestDeliverables::planRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);

    DeliverableSet set = dailies();
    ClipInfo clip = interlacedClip();
    PresetCatalog presets = catalog();
    NamingSettings naming = cardNaming();
    if (change == QLatin1String("scale")) {
        set.deliverables.front().scaleWidth = 1280;
        set.deliverables.front().scaleHeight = 720;
    } else if (change == QLatin1String("preset")) {
        // The set is left alone and the preset is taken from the catalog, as when a preset
        // disappears after a set was loaded.
        presets.erase(QStringLiteral("Prores Proxy"));
    } else if (change == QLatin1String("out")) {
        naming.outputFolder.clear();
    } else if (change == QLatin1String("tc")) {
        clip.tc.reset();
    }
    const ClipOutputsPlan plan = planClipOutputs(set, clip, RenderSettings{}, presets, naming);
    QVERIFY2(plan.refusal.startsWith(refusal), qPrintable(plan.refusal));
    // A plan is all or nothing. Without a timecode only the review fails, yet the editorial output
    // before it is not handed out either.
    QVERIFY(plan.outputs.empty());
    QVERIFY(plan.locations.empty());
}

// Two cards, each with a C0001.MXF: the review copies of both in one folder
// clash, the second card's failing with both paths named; kept apart by
// card, nothing clashes.
void TestDeliverables::twoCardsPlannedIntoOneFolder()
{
    ClipInfo cardA = interlacedClip();
    ClipInfo cardB = interlacedClip();
    // Only the path differs between the clips. The same file name and start timecode give both
    // review copies the same name.
    cardB.fullpath = QStringLiteral("/media/watch/CARD_B/C0001.MXF");
    // Lists the outputs card by card in the set's order: 0 and 1 are card A's editorial and
    // review, 2 and 3 are card B's. The indexes in the clashes below refer to this order. A
    // refused plan adds nothing, which the count of 4 would reveal.
    const auto plannedOf = [&](const DeliverableSet &set) {
        std::vector<PlannedOutput> planned;
        for (const ClipInfo &clip : {cardA, cardB}) {
            const ClipOutputsPlan plan
                = planClipOutputs(set, clip, RenderSettings{}, catalog(), cardNaming());
            for (size_t i = 0; i < plan.outputs.size(); ++i)
                planned.push_back({clip.fullpath, plan.outputs[i].id, plan.locations[i].path});
        }
        return planned;
    };

    const std::vector<PlannedOutput> oneFolder = plannedOf(dailies());
    QCOMPARE(int(oneFolder.size()), 4);
    std::vector<OutputClash> clashes = findOutputClashes(oneFolder, {});
    QCOMPARE(int(clashes.size()), 1);
    // Of two planned outputs with one path the later is reported, so card A's review at 1 stays
    // free. The editorial files at 0 and 2 don't clash, as their folder holds {card}.
    QCOMPARE(clashes.at(0).index, 3);
    QCOMPARE(clashes.at(0).reason,
        QStringLiteral(
            "\"/media/out/REVIEW/C0001_10-00-00-00.mp4\" would be the same file as "
            "\"/media/out/REVIEW/C0001_10-00-00-00.mp4\", planned for \"/media/watch/CARD_A/C0001.MXF\" "
            "\"review\" (names compared without case)"));

    // A file there that differs only by case fails card A's copy as well.
    clashes = findOutputClashes(oneFolder, {QStringLiteral("/media/out/REVIEW/c0001_10-00-00-00.MP4")});
    // The second argument lists files already there. Card A's review now clashes with such a file,
    // and card B's is still reported too.
    QCOMPARE(int(clashes.size()), 2);
    QCOMPARE(clashes.at(0).index, 1);
    // The other path is given as the existing file spells it, not as the planned output does.
    QCOMPARE(clashes.at(0).otherPath, QStringLiteral("/media/out/REVIEW/c0001_10-00-00-00.MP4"));
    QCOMPARE(clashes.at(1).index, 3);

    DeliverableSet byCard = dailies();
    byCard.deliverables.back().folder = QStringLiteral("{out}/REVIEW/{card}");
    QVERIFY(findOutputClashes(plannedOf(byCard), {}).empty());
}

// The tests need an event loop's application object but no window, so QCoreApplication is enough
// and they run without a display. The .moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDeliverables)
#include "tst_deliverables.moc"
