// Output folder and name templates: templates x clips to the exact path or
// the refusal, the rules a template's own text must keep, the safe form of a
// token's value, and the clashes between the outputs of several clips.
#include <QtTest>

#include "clips/clipinfo.h"
#include "platform.h"
#include "render/deliverables.h"
#include "render/outputnames.h"
#include "render/rendercommand.h"
#include "settings/prefs.h"

namespace {

// Builds clips, naming settings and deliverables in memory and compares what the naming functions
// make of them. The helpers supply defaults under these two folders, and deliverableOutputLocation
// combines them into either a path or a refusal. templateRefusal and safeTokenValue are also
// tested alone, the first on a template without a clip and the second on a single value.
// findOutputClashes then takes finished paths and compares them with one another and with files
// already present. The system name is shared state: windowsPaths overrides it and has to put it
// back itself, as this class has no cleanup slot.
const QString kWatch = QStringLiteral("/media/watch");
const QString kOut = QStringLiteral("/media/out");

// A probed clip of the watch folder: 1080p25 at 10:00:00:00 unless a row says otherwise.
ClipInfo probedClip(const QString &path, const QString &tc = QStringLiteral("10:00:00:00"),
    const QString &fps = QStringLiteral("25"), const QString &res = QStringLiteral("1920x1080"))
{
    // The values a probe would supply are filled in by hand, so the rows can use clip paths for
    // which no media file exists.
    ClipInfo clip = createclip(path);
    clip.tc = tc;
    clip.fps = fps;
    clip.res = res;
    clip.fieldorder = QStringLiteral("progressive");
    clip.tracklist = {{QStringLiteral("0:0"), 0}, {QStringLiteral("0:1"), 1}};
    clip.processed = true;
    return clip;
}

NamingSettings naming(bool retainSub = false)
{
    NamingSettings naming;
    naming.outputFolder = kOut;
    naming.watchFolder = kWatch;
    naming.retainSub = retainSub;
    // Fixed values keep the expected paths stable: {day} gives 3 and {date} gives 20261228,
    // whatever day the tests run.
    naming.shootDay = QStringLiteral("3");
    naming.clipDate = QDate(2026, 12, 28);
    return naming;
}

Deliverable deliverable(const QString &folder, const QString &name)
{
    Deliverable deliverable;
    // The id is what {deliverable} expands to, and it also opens a refusal, as in "review: the
    // clip's start timecode isn't known yet".
    deliverable.id = QStringLiteral("review");
    deliverable.kind = DeliverableKind::Review;
    deliverable.preset = QStringLiteral("H264 Mp4, Ultrafast");
    deliverable.folder = folder;
    deliverable.name = name;
    return deliverable;
}

} // namespace

class TestOutputNames : public QObject
{
    Q_OBJECT

private slots:
    void templatesForClips_data();
    void templatesForClips();
    void defaultsAreTodaysOutput_data();
    void defaultsAreTodaysOutput();
    void templateRules_data();
    void templateRules();
    void safeValues_data();
    void safeValues();
    void clashes_data();
    void clashes();
    void clipDateIsTheFilesDay();
    void windowsPaths();
    void namingOfThePreferences_data();
    void namingOfThePreferences();
};

void TestOutputNames::templatesForClips_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("clipPath");
    QTest::addColumn<QString>("tc");
    QTest::addColumn<QString>("fps");
    // Each row fills either this column or the refusal, and templatesForClips() picks its checks
    // by whether the refusal is empty.
    QTest::addColumn<QString>("expected"); // the path, or empty when refused
    QTest::addColumn<QString>("refusal"); // a part of the refusal's text

    const QString cardA = QStringLiteral("/media/watch/CARD_A/XDROOT/Clip/C0001.MXF");
    const QString cardB = QStringLiteral("/media/watch/CARD_B/XDROOT/Clip/C0001.MXF");
    const QString tc = QStringLiteral("10:00:00:00");
    const QString fps = QStringLiteral("25");
    // With ".mp4" this makes 254 characters, one below the limit of 255, so the row that uses it
    // alone must still pass.
    const QString long250 = QString(250, QLatin1Char('a'));

    // clang-format off
    //                                         folder                          name                       clip                                      tc           fps   expected                                               refusal
    QTest::newRow("defaults")           << ""  << "" << cardA << tc << fps << "/media/out/C0001.mp4" << "";
    // {card} is the first folder below the watch folder. It keeps two clips that are both called
    // C0001 apart, as this row and the next show.
    QTest::newRow("card A")             << "{out}/EDITORIAL/{card}" << "{clip}" << cardA << tc << fps << "/media/out/EDITORIAL/CARD_A/C0001.mp4" << "";
    QTest::newRow("card B")             << "{out}/EDITORIAL/{card}" << "{clip}" << cardB << tc << fps << "/media/out/EDITORIAL/CARD_B/C0001.mp4" << "";
    // {subfolders} expands to several folders at once, here the three between the watch folder and
    // the file. The empty name falls back to the clip's own.
    QTest::newRow("subfolders")         << "{out}/{subfolders}" << "" << cardA << tc << fps << "/media/out/CARD_A/XDROOT/Clip/C0001.mp4" << "";
    QTest::newRow("subfolders deeper")  << "{out}/R/{subfolders}/{day}" << "" << cardB << tc << fps << "/media/out/R/CARD_B/XDROOT/Clip/3/C0001.mp4" << "";
    // The clip lies directly in the watch folder, so {card} is empty. Its component is left out
    // instead of leaving "//" or a folder without a name.
    QTest::newRow("no card: dropped")   << "{out}/EDITORIAL/{card}" << "{clip}" << "/media/watch/C0001.MXF" << tc << fps << "/media/out/EDITORIAL/C0001.mp4" << "";
    // A clip outside the watch folder has no path relative to it, so both tokens are empty and
    // both components vanish.
    QTest::newRow("outside: no card")   << "{out}/{subfolders}/{card}" << "" << "/elsewhere/A/C0001.MXF" << tc << fps << "/media/out/C0001.mp4" << "";
    QTest::newRow("timecode")           << "{out}/REVIEW" << "{clip}_{tc}" << cardA << tc << fps << "/media/out/REVIEW/C0001_10-00-00-00.mp4" << "";
    // The ";" of a drop-frame timecode becomes "-" just as ":" does, while the dot inside the rate
    // stays because it isn't at the end of the name.
    QTest::newRow("drop frame")         << "{out}" << "{clip}_{tc}_{fps}" << cardA << "01:00:00;02" << "29.97d" << "/media/out/C0001_01-00-00-02_29.97d.mp4" << "";
    // {ext} is the source's extension without its dot; the output's own ".mp4" is added after the
    // whole template. The comma and space of the preset are allowed in a name and stay.
    QTest::newRow("every token")        << "{out}/{date}_D{day}/{deliverable}" << "{reel}.{ext}.{res}.{preset}" << cardA << tc << fps
                                        << "/media/out/20261228_D3/review/C0001.MXF.1920x1080.H264 Mp4, Ultrafast.mp4" << "";
    // The clip's "e" and U+0301 are two code points and come out as the single U+00E9, so both
    // spellings of a name lead to the same path.
    QTest::newRow("NFD clip to NFC")    << "{out}" << "{clip}" << QStringLiteral("/media/watch/Cafe\u0301.MXF") << tc << fps
                                        << QStringLiteral("/media/out/Caf\u00e9.mp4") << "";
    QTest::newRow("NFD folder to NFC")  << "{out}/{subfolders}" << "" << QStringLiteral("/media/watch/Se\u0301ance/A001.MXF") << tc << fps
                                        << QStringLiteral("/media/out/S\u00e9ance/A001.mp4") << "";
    QTest::newRow("250 characters")     << "{out}" << "{clip}" << "/media/watch/" + long250 + ".MXF" << tc << fps << "/media/out/" + long250 + ".mp4" << "";
    // 250 characters, 12 for "_10-00-00-00" and 4 for ".mp4" make 266. The name is refused, not
    // shortened, since cutting could make two clips' names equal.
    QTest::newRow("250 + tc too long")  << "{out}" << "{clip}_{tc}" << "/media/watch/" + long250 + ".MXF" << tc << fps << "" << "longer than 255 characters or 255 bytes";
    // Only the byte limit catches this one: 130 letters and ".mp4" are 134 characters, but each é
    // takes two bytes in UTF-8, giving 264 bytes.
    QTest::newRow("130 é: 260 bytes")   << "{out}" << "{clip}" << "/media/watch/" + QString(130, QChar(0xE9)) + ".MXF" << tc << fps << "" << "longer than 255";
    // Windows reserves such names whatever extension follows, so "CON.mp4" would still mean the
    // device. The leading underscore makes it an ordinary file name.
    QTest::newRow("CON")                << "{out}" << "{clip}" << "/media/watch/CON.MXF" << tc << fps << "/media/out/_CON.mp4" << "";
    QTest::newRow("con, any case")      << "{out}" << "{clip}" << "/media/watch/con.MXF" << tc << fps << "/media/out/_con.mp4" << "";
    // The part before the first dot decides, so "AUX.take" counts as the device AUX even though
    // more text follows.
    QTest::newRow("AUX with extension") << "{out}" << "{clip}" << "/media/watch/AUX.take.MXF" << tc << fps << "/media/out/_AUX.take.mp4" << "";
    // Only COM with a single digit is reserved. A check for names that merely begin with "COM1"
    // would wrongly change this one.
    QTest::newRow("COM10 is no device") << "{out}" << "{clip}" << "/media/watch/COM10.MXF" << tc << fps << "/media/out/COM10.mp4" << "";
    QTest::newRow("LPT1 card")          << "{out}/{card}" << "{clip}" << "/media/watch/LPT1/C0001.MXF" << tc << fps << "/media/out/_LPT1/C0001.mp4" << "";
    QTest::newRow("colon and question") << "{out}" << "{clip}" << "/media/watch/Take 1: best?.MXF" << tc << fps << "/media/out/Take 1- best-.mp4" << "";
    // Eight forbidden characters, among them a tab and U+007F, give eight dashes: each is replaced
    // singly, and none is dropped.
    QTest::newRow("every bad character")<< "{out}" << "{clip}" << QStringLiteral("/media/watch/a<b>c\"d\\e|f*g\th\u007fi.MXF") << tc << fps << "/media/out/a-b-c-d-e-f-g-h-i.mp4" << "";
    // The extension starts at the last dot, which leaves "Clip. . " as the clip's name. Dots and
    // spaces are then trimmed from its end until "Clip" remains.
    QTest::newRow("trailing dots")      << "{out}" << "{clip}" << "/media/watch/Clip. . .MXF" << tc << fps << "/media/out/Clip.mp4" << "";
    // Without its extension the clip is called "..", which trims to nothing. A file must have a
    // name, so this is a refusal, whereas the next row drops the same empty value as a folder.
    QTest::newRow(".. clip: no name")   << "{out}" << "{clip}" << "/media/watch/...MXF" << tc << fps << "" << "gives an empty name";
    QTest::newRow(".. clip as folder")  << "{out}/{clip}" << "{tc}" << "/media/watch/...MXF" << tc << fps << "/media/out/10-00-00-00.mp4" << "";
    QTest::newRow(".. in a name")       << "{out}" << "x{clip}" << "/media/watch/...MXF" << tc << fps << "/media/out/x.mp4" << "";
    // The backslashes turn into dashes, so each ".." ends up in the middle of a longer name, where
    // it no longer means the parent folder.
    QTest::newRow("path in a name")     << "{out}/{card}" << "{clip}" << "/media/watch/a\\..\\..\\etc/x\\..\\..\\passwd.MXF" << tc << fps
                                        << "/media/out/a-..-..-etc/x-..-..-passwd.mp4" << "";
    // Here the dots are replaced as well as the slashes, unlike in a clip's name: the nine
    // characters of "../../../" become nine dashes, followed by "etc".
    QTest::newRow("timecode as a path") << "{out}/{tc}" << "{clip}" << cardA << "../../../etc" << fps << "/media/out/---------etc/C0001.mp4" << "";
    // A ".." written in the template itself is refused, not tidied up, while the same text coming
    // from a clip's value is made harmless and accepted.
    QTest::newRow(".. in the template") << "{out}/../x" << "{clip}" << cardA << tc << fps << "" << "\"..\" can't be a folder or file name";
    QTest::newRow("absolute template")  << "/etc/{clip}" << "{clip}" << cardA << tc << fps << "" << "begins with \"{out}/\"";
    QTest::newRow("unknown token")      << "{out}" << "{clipname}" << cardA << tc << fps << "" << "unknown token \"{clipname}\"";
    QTest::newRow("no timecode yet")    << "{out}" << "{clip}_{tc}" << cardA << "" << fps << "" << "review: the clip's start timecode isn't known yet";
    // The text "unknown" stands for a rate that hasn't been found yet. It must lead to a refusal
    // and not end up in a file name.
    QTest::newRow("no rate yet")        << "{out}" << "{clip}_{fps}" << cardA << tc << "unknown" << "" << "frame rate isn't known yet";
    // clang-format on
}

void TestOutputNames::templatesForClips()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, clipPath);
    QFETCH(QString, tc);
    QFETCH(QString, fps);
    QFETCH(QString, expected);
    QFETCH(QString, refusal);

    ClipInfo clip = probedClip(clipPath, tc, fps);
    // The table can't hold a missing value, so an empty text stands for one. reset() then leaves
    // the clip without any timecode, which is the case the refusal is about.
    if (tc.isEmpty())
        clip.tc.reset();
    const OutputLocation location
        = deliverableOutputLocation(deliverable(folder, name), QStringLiteral(".mp4"), clip, naming());
    if (refusal.isEmpty()) {
        QVERIFY2(location.ok(), qPrintable(location.refusal));
        QCOMPARE(location.path, expected);
        // The folder is the path up to its last "/", without the slash itself, so the two fields
        // can't disagree.
        QCOMPARE(location.folder, location.path.left(location.path.lastIndexOf(QLatin1Char('/'))));
    } else {
        QVERIFY(!location.ok());
        QVERIFY2(location.refusal.contains(refusal), qPrintable(location.refusal));
        // A refused location carries no partial result: path and folder are both empty, so neither
        // can be used by mistake.
        QVERIFY(location.path.isEmpty());
        QVERIFY(location.folder.isEmpty());
    }
}

void TestOutputNames::defaultsAreTodaysOutput_data()
{
    QTest::addColumn<QString>("clipPath");
    QTest::addColumn<bool>("retainSub");

    QTest::newRow("in the watch folder") << "/media/watch/C0001.MXF" << false;
    QTest::newRow("on a card") << "/media/watch/CARD_A/XDROOT/Clip/C0001.MXF" << false;
    QTest::newRow("on a card, retained") << "/media/watch/CARD_A/XDROOT/Clip/C0001.MXF" << true;
    // Retaining is on, yet the clip isn't below the watch folder, so there are no subfolders
    // relative to it to keep.
    QTest::newRow("outside, retained") << "/elsewhere/CARD_A/C0001.MXF" << true;
}

// A deliverable that leaves its folder and name out goes where the single
// output goes today (for names that need no change to be safe).
void TestOutputNames::defaultsAreTodaysOutput()
{
    QFETCH(QString, clipPath);
    QFETCH(bool, retainSub);

    const ClipInfo clip = probedClip(clipPath);
    // These settings and the ones from naming() must describe the same folders and the same
    // retainSub, or the two paths would differ for reasons unrelated to the defaults.
    RenderSettings settings;
    settings.retainSub = retainSub;
    settings.watchfolder = kWatch;
    settings.lastoutputloc = kOut;
    settings.preset = QStringLiteral("Prores HQ");
    // The format here and the ending passed to deliverableOutputLocation below are both ".mov",
    // because whole paths are compared.
    settings.codecdict
        = {{"VideoCodec", {"-c:v", "prores"}}, {"AudioCodec", {"-c:a", "pcm_s24le"}}, {"Format", {".mov"}}};
    const OutputLocation today = outputLocationFor(clip, settings);
    const OutputLocation planned
        = deliverableOutputLocation(deliverable({}, {}), QStringLiteral(".mov"), clip, naming(retainSub));
    QVERIFY2(planned.ok(), qPrintable(planned.refusal));
    QCOMPARE(planned.path, today.path);
    QCOMPARE(planned.folder, today.folder);
}

void TestOutputNames::templateRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("refusal"); // a part of it; empty: accepted

    // clang-format off
    QTest::newRow("empty folder: default")   << ""                          << true  << "";
    QTest::newRow("empty name: default")     << ""                          << false << "";
    QTest::newRow("review folder")           << "{out}/REVIEW/{card}"       << true  << "";
    QTest::newRow("name with literal text")  << "{clip}_v1 (proxy)"         << false << "";
    // Accepted because the finished name depends on the value: with day 3 it is "CON3", which is
    // no device. A template can only be refused for text that is already fixed.
    QTest::newRow("device name with a token")<< "{out}/CON{day}"            << true  << "";
    QTest::newRow("not at {out}")            << "{card}/{clip}"             << true  << "begins with \"{out}/\"";
    QTest::newRow("absolute")                << "/mnt/{clip}"               << true  << "begins with \"{out}/\"";
    // {out} is a whole path, so it can only open a folder template; further along it would put one
    // full path inside another.
    QTest::newRow("{out} twice")             << "{out}/{out}"               << true  << "\"{out}\" stands only at the start";
    QTest::newRow("{out} in a name")         << "{out}"                     << false << "\"{out}\" stands only at the start";
    QTest::newRow("{subfolders} in a name")  << "{subfolders}"              << false << "can only be folders";
    // {subfolders} may become several folders or none, so text attached to it would have no single
    // folder to belong to.
    QTest::newRow("{subfolders} with text")  << "{out}/x{subfolders}"       << true  << "stands alone";
    QTest::newRow("empty component")         << "{out}//x"                  << true  << "an empty folder name";
    // Splitting at "/" leaves an empty last component here, which is refused for the same reason
    // as the doubled slash above.
    QTest::newRow("slash at the end")        << "{out}/x/"                  << true  << "an empty folder name";
    QTest::newRow("slash in a name")         << "{clip}/x"                  << false << "a name holds no \"/\"";
    QTest::newRow("colon")                   << "{clip}:{tc}"               << false << "\":\", which names";
    QTest::newRow("question mark")           << "{out}/why?"                << true  << "\"?\", which names";
    QTest::newRow("backslash")               << "{out}/a\\b"                << true  << "\"\\\", which names";
    QTest::newRow("control character")       << "{clip}\t"                  << false << "a control character (U+0009)";
    QTest::newRow("trailing dot")            << "{out}/REVIEW."             << true  << "ends in a dot or a space";
    QTest::newRow("trailing space")          << "{clip} "                   << false << "ends in a dot or a space";
    QTest::newRow("dot dot")                 << "{out}/../x"                << true  << "\"..\" can't be a folder or file name";
    QTest::newRow("dot")                     << "{out}/./x"                 << true  << "\".\" can't be a folder or file name";
    QTest::newRow("device name")             << "{out}/nul.txt"             << true  << "is a device name";
    // U+00B9 is a superscript one. Windows counts it as a digit in these names, so this is
    // reserved like COM1.
    QTest::newRow("COM superscript")         << QStringLiteral("{out}/COM\u00b9") << true << "is a device name";
    // The 256 literal characters exceed the limit before {clip} adds anything, so this can be
    // refused without knowing a clip.
    QTest::newRow("too long")                << "{clip}" + QString(256, QLatin1Char('x')) << false << "longer than 255";
    QTest::newRow("unknown token")           << "{out}/{camera}"            << true  << "unknown token \"{camera}\"";
    QTest::newRow("unclosed brace")          << "{clip"                     << false << "a \"{\" without its \"}\"";
    // A second "{" arrives before the first is closed, so the first counts as unclosed; braces
    // don't nest.
    QTest::newRow("brace in a brace")        << "{cl{ip}"                   << false << "a \"{\" without its \"}\"";
    QTest::newRow("lone closing brace")      << "clip}"                     << false << "a \"}\" without its \"{\"";
    // clang-format on
}

void TestOutputNames::templateRules()
{
    QFETCH(QString, text);
    QFETCH(bool, folder);
    QFETCH(QString, refusal);

    // The role matters as much as the text: "{out}" alone is a valid start for a folder but is
    // refused as a name.
    const QString refused = templateRefusal(text, folder ? TemplateRole::Folder : TemplateRole::Name);
    if (refusal.isEmpty())
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    else
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
}

void TestOutputNames::safeValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "C0001"
                           << "C0001";
    QTest::newRow("separators") << "a/b\\c"
                                << "a-b-c";
    QTest::newRow("drive") << "C:"
                           << "C-";
    // Nothing but dots is left to trim, so the value becomes empty. What follows is up to the
    // place it's used in: a folder is dropped, a name refused.
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dots and spaces") << " . "
                                     << "";
    // Only the end is trimmed; a leading dot is legal and stays.
    QTest::newRow("leading dot kept") << ".hidden"
                                      << ".hidden";
    // The reserved name only stands alone once the dot and space are gone: "PRN. " becomes "PRN"
    // and then "_PRN".
    QTest::newRow("device after trimming") << "PRN. "
                                           << "_PRN";
    QTest::newRow("device with extension") << "lpt9.log"
                                           << "_lpt9.log";
    // U+0085 lies above ASCII, so a check for codes below 32 alone would miss this control
    // character.
    QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << "a-b";
    QTest::newRow("NFD") << QStringLiteral("e\u0301") << QStringLiteral("\u00e9");
}

void TestOutputNames::safeValues()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(safeTokenValue(value), expected);
}

void TestOutputNames::clashes_data()
{
    QTest::addColumn<QStringList>("planned"); // "clip|deliverable|path"
    QTest::addColumn<QStringList>("existing");
    // Indexes count from 0. The first output to claim a path isn't listed; the later ones that
    // collide with it are.
    QTest::addColumn<QList<int>>("failing"); // indexes into planned
    QTest::addColumn<QString>("reason"); // a part of the first clash's reason

    QTest::newRow("two cards into one folder")
        << QStringList{"A/C0001.MXF||/out/C0001.mov", "B/C0001.MXF||/out/C0001.mov"} << QStringList{}
        << QList<int>{1}
        << "\"/out/C0001.mov\" would be the same file as \"/out/C0001.mov\", planned for \"A/C0001.MXF\"";
    QTest::newRow("case only") << QStringList{"C0001.MXF|review|/out/C0001.mov",
        "c0001.mxf|review|/out/c0001.MOV"}
                               << QStringList{} << QList<int>{1} << "planned for \"C0001.MXF\" \"review\"";
    // Folders are compared without case too, as on a file system that ignores case "Day1" and
    // "DAY1" are one folder.
    QTest::newRow("folders by case") << QStringList{"a||/out/Day1/x.mov", "b||/out/DAY1/X.mov"}
                                     << QStringList{} << QList<int>{1} << "names compared without case";
    QTest::newRow("NFD against NFC") << QStringList{QStringLiteral("a||/out/Caf\u00e9.mov"),
        QStringLiteral("b||/out/Cafe\u0301.mov")}
                                     << QStringList{} << QList<int>{1} << "";
    QTest::newRow("two deliverables of a clip")
        << QStringList{"a|editorial|/out/a.mov", "a|review|/out/a.mov"} << QStringList{} << QList<int>{1}
        << "";
    // The same base name with another extension is another file, and an unrelated existing file
    // doesn't matter.
    QTest::newRow("different files") << QStringList{"a||/out/a.mov", "a|r|/out/a.mp4", "b||/out/b.mov"}
                                     << QStringList{"/out/c.mov"} << QList<int>{} << "";
    // An existing file with exactly the planned path isn't a clash, so a clip can be rendered
    // again to the same place.
    QTest::newRow("its own earlier output")
        << QStringList{"a||/out/C0001.mov"} << QStringList{"/out/C0001.mov"} << QList<int>{} << "";
    // The file present differs from the planned path in case only, so it may belong to something
    // else; even the first planned output fails then.
    QTest::newRow("another file by case")
        << QStringList{"a||/out/c0001.MOV"} << QStringList{"/out/C0001.mov"} << QList<int>{0}
        << "\"/out/c0001.MOV\" would be the same file as \"/out/C0001.mov\", which is already there";
    // An exact match among the existing files settles it, even when a second one differs only by
    // case: the folder evidently holds both spellings as separate files.
    QTest::newRow("both cases there")
        << QStringList{"a||/out/c0001.MOV"} << QStringList{"/out/C0001.mov", "/out/c0001.MOV"} << QList<int>{}
        << "";
    // Outputs 1 and 2 both fail, and the reason checked, that of the first clash, names clip "a",
    // which claimed the path first.
    QTest::newRow("three of a kind") << QStringList{"a||/o/x.mov", "b||/o/X.mov", "c||/o/x.MOV"}
                                     << QStringList{} << QList<int>{1, 2} << "planned for \"a\"";
}

void TestOutputNames::clashes()
{
    QFETCH(QStringList, planned);
    QFETCH(QStringList, existing);
    QFETCH(QList<int>, failing);
    QFETCH(QString, reason);

    std::vector<PlannedOutput> outputs;
    for (const QString &entry : planned) {
        // split() keeps empty parts, so "a||/out/a.mov" still gives three: the clip, an empty
        // deliverable and the path. An entry without both bars would fail at at(2).
        const QStringList parts = entry.split(QLatin1Char('|'));
        outputs.push_back({parts.at(0), parts.at(1), parts.at(2)});
    }
    const std::vector<OutputClash> clashes = findOutputClashes(outputs, existing);
    QList<int> indexes;
    for (const OutputClash &clash : clashes) {
        indexes.append(clash.index);
        // The index has to point back into the planned list, so the path reported must be the one
        // found at that position.
        QCOMPARE(clash.path, outputs.at(size_t(clash.index)).path);
        QVERIFY(clash.reason.contains(clash.path));
        QVERIFY(clash.reason.contains(clash.otherPath));
    }
    QCOMPARE(indexes, failing);
    // front() needs a clash to exist. The comparison above has already ended the test if the count
    // differs, and the rows with a reason all expect at least one.
    if (!reason.isEmpty())
        QVERIFY2(clashes.front().reason.contains(reason), qPrintable(clashes.front().reason));
}

void TestOutputNames::clipDateIsTheFilesDay()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("C0001.MXF"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Half an hour before midnight in local time shows which day is meant: at five hours behind
    // UTC, a reading in UTC would give 15 June instead of the 14th.
    const QDateTime shot(QDate(2025, 6, 14), QTime(23, 30));
    // Qt can only set a file's time while it is open, so this comes before close().
    QVERIFY(file.setFileTime(shot, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(clipDateOf(path), QDate(2025, 6, 14));
    // A file that isn't there gives an invalid date, not today's or some default day.
    QVERIFY(!clipDateOf(folder.filePath(QStringLiteral("missing.MXF"))).isValid());
}

// On Windows the components are joined with "\\", and a clash key reads both
// separators alike.
void TestOutputNames::windowsPaths()
{
    // Has to come before the paths are built and compared, since the separators depend on the
    // system name.
    Platform::setSystemNameForTesting(QStringLiteral("Windows"));
    NamingSettings windows = naming();
    windows.outputFolder = QStringLiteral("D:\\out");
    windows.watchFolder = QStringLiteral("E:\\watch");
    const ClipInfo clip = probedClip(QStringLiteral("E:\\watch\\CARD_A\\Clip\\C0001.MXF"));
    const OutputLocation location = deliverableOutputLocation(
        deliverable(QStringLiteral("{out}/EDITORIAL/{subfolders}"), QStringLiteral("{clip}")),
        QStringLiteral(".mov"), clip, windows);
    // Differs from the expected location in both case and separators, yet must give the same key.
    // Both keys are made while the Windows name is still set.
    const QString key = outputClashKey(QStringLiteral("d:/OUT/editorial/card_a/clip/c0001.MOV"));
    const QString locationKey = outputClashKey(location.path);
    // A folder listing writes the output found there with "/".
    const std::vector<OutputClash> clashes
        = findOutputClashes({{clip.fullpath, QStringLiteral("review"), location.path}},
            {QStringLiteral("D:/out/EDITORIAL/CARD_A/Clip/C0001.mov")});
    // The same file with "editorial" in lower case. The separators alone were no clash, so the one
    // clash expected here comes from case.
    const std::vector<OutputClash> byCase
        = findOutputClashes({{clip.fullpath, QStringLiteral("review"), location.path}},
            {QStringLiteral("D:/out/editorial/CARD_A/Clip/C0001.mov")});
    // Put back before the first check, because a failing QVERIFY or QCOMPARE returns at once and
    // would leave the later tests running as Windows.
    Platform::setSystemNameForTesting(QString());
    QVERIFY2(location.ok(), qPrintable(location.refusal));
    QCOMPARE(locationKey, key);
    QVERIFY(clashes.empty());
    QCOMPARE(int(byCase.size()), 1);
    QCOMPARE(location.path, QStringLiteral("D:\\out\\EDITORIAL\\CARD_A\\Clip\\C0001.mov"));
    QCOMPARE(location.folder, QStringLiteral("D:\\out\\EDITORIAL\\CARD_A\\Clip"));
}

void TestOutputNames::namingOfThePreferences_data()
{
    QTest::addColumn<QByteArray>("shootDay"); // its JSON, or empty for none
    QTest::addColumn<QString>("expected");

    QTest::newRow("left out") << QByteArray() << "";
    // Text is taken as it stands, so the leading zero survives; read as a number, "07" would turn
    // into "7".
    QTest::newRow("text") << QByteArray(R"("07")") << "07";
    QTest::newRow("number") << QByteArray("12") << "12";
    // A value that is neither text nor a number counts as no shoot day, instead of appearing as
    // "true" in a folder name.
    QTest::newRow("neither") << QByteArray("true") << "";
}

void TestOutputNames::namingOfThePreferences()
{
    QFETCH(QByteArray, shootDay);
    QFETCH(QString, expected);

    Prefs prefs;
    prefs.setText("lastoutputloc", kOut);
    prefs.setText("watchfolder", kWatch);
    prefs.set("retainSub", 1);
    // An empty column leaves the key out altogether, which is a different case from storing an
    // empty text.
    if (!shootDay.isEmpty())
        prefs.set("shootDay", *parseJsonDocument(shootDay).value);
    const NamingSettings naming = namingSettings(prefs);
    QCOMPARE(naming.outputFolder, kOut);
    QCOMPARE(naming.watchFolder, kWatch);
    QVERIFY(naming.retainSub);
    QCOMPARE(naming.shootDay, expected);
    // The date belongs to each clip, not to the preferences, so it stays invalid here until it is
    // filled in for a clip.
    QVERIFY(!naming.clipDate.isValid());
}

QTEST_GUILESS_MAIN(TestOutputNames)
#include "tst_outputnames.moc"
