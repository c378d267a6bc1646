/*
 * Turns deliverable sets between JSON and DeliverableSet, and works out what a set means for one
 * clip. loadDeliverableSet() finds and reads a set's file and hands its JSON to
 * readDeliverableSet(), which checks each deliverable by itself, then against the camera rules and
 * the other deliverables. saveDeliverableSet() goes the other way and runs the same reader over
 * its own JSON before it writes. planClipOutputs() then joins a set with a clip, the window's
 * settings and the presets into outputs and their locations. No state is kept between calls: the
 * PresetCatalog is passed in, and a failure comes back as a reason in the result.
 */
#include "render/deliverables.h"

#include <string>

#include <QDir>
#include <QFileInfo>

#include "paths.h"
#include "platform.h"
#include "render/outputnames.h"
#include "settings/prefs.h"

namespace {

// Added to a set's name to make its file name, and cut off a file's name to get the set's name.
// Both must use the same ending, or a saved set isn't found again by its name.
const QLatin1String kSetSuffix(".json");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// UTF-8 in both directions, as QString::fromStdString() in fromStd() reads UTF-8. An id or a
// folder with letters beyond ASCII therefore comes back from the JSON unchanged.
std::string toStd(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// A set's name comes from a file name in the deliverables folder; one that
// would reach outside that folder is refused rather than followed.
bool isSafeSetName(const QString &name)
{
    // "." and ".." hold no separator, so the tests below would let them through.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')))
        return false;
    // A backslash separates folders on Windows alone; elsewhere it is an ordinary character of a
    // file name, so the name is accepted there.
    return !(Platform::isWindows() && name.contains(QLatin1Char('\\')));
}

// Used by the reader for a key left out and by deliverableSetJson() to decide what to leave out.
// The two must share it: a default changed in one place alone would make a saved set load with
// another choice. defaultDeinterlace() has the same double use.
AudioChoice defaultAudio(DeliverableKind kind)
{
    return kind == DeliverableKind::Editorial ? AudioChoice::Source : AudioChoice::Patch;
}

// DeinterlaceChoice::Window has no word in the file. Leaving "deinterlace" out is how a
// deliverable that isn't editorial says it.
DeinterlaceChoice defaultDeinterlace(DeliverableKind kind)
{
    return kind == DeliverableKind::Editorial ? DeinterlaceChoice::Off : DeinterlaceChoice::Window;
}

// "1280x720" as two positive whole numbers of at most five digits.
std::optional<std::pair<int, int>> pictureSize(const QString &text)
{
    // Splits at a small "x" only: "1280x720" gives two parts, while "1280X720" gives one and
    // "1280x720x2" three, and both are refused.
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    int sizes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const QString &part = parts.at(i);
        // Refusing a leading zero also refuses "0" itself, so a size that passes is from 1 to
        // 99999. That keeps toInt() below from overflowing and lets deliverableScaleRefusal()
        // divide by the result.
        if (part.isEmpty() || part.size() > 5 || part.startsWith(QLatin1Char('0')))
            return std::nullopt;
        for (const QChar c : part) {
            // Compared with the ASCII digits themselves, as QChar::isDigit() would also accept
            // digits of other scripts. Signs and spaces are refused here too.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        sizes[i] = part.toInt();
    }
    return std::pair{sizes[0], sizes[1]};
}

// The keys of a deliverable, in the order its file holds them.
const char *const kDeliverableKeys[] = {
    "id",
    "kind",
    "preset",
    "folder",
    "name",
    "scale",
    "deinterlace",
    "audio",
    "burnin",
    "bug",
    "isolate",
    "lut",
    "cdl",
    "lutAt",
};

// Reads one deliverable object; the refusal is without the set's name.
struct DeliverableReading
{
    // Filled in as the keys are read, so with a refusal it may be half done; the caller must look
    // at the refusal first.
    Deliverable deliverable{};
    QString refusal{};
};

// Stops at the first thing wrong and returns its reason. `number` counts from 1 and names the
// deliverable only until its id is known. The kind has to be read before the deinterlace, audio,
// name and look checks, since their defaults and limits depend on it.
DeliverableReading readDeliverable(const OrderedJson &object, int number, const PresetCatalog &presets)
{
    DeliverableReading reading;
    Deliverable &deliverable = reading.deliverable;
    QString who = QStringLiteral("deliverable %1").arg(number);
    // Holds `who` by reference, so once `who` is changed to the id below, later reasons carry the
    // id instead of the number.
    const auto refuse = [&who, &reading](const QString &why) {
        reading.refusal = who + QStringLiteral(": ") + why;
        return reading;
    };
    if (!object.is_object())
        return refuse(QStringLiteral("is not an object"));

    // The id first, so that every later reason names the deliverable by it.
    const auto id = object.find("id");
    if (id == object.end())
        return refuse(QStringLiteral("has no \"id\""));
    if (!id->is_string())
        return refuse(QStringLiteral("\"id\" is not text"));
    deliverable.id = fromStd(id->get<std::string>());
    // Trimmed for this test only; the id kept in the deliverable still has any spaces around it.
    if (deliverable.id.trimmed().isEmpty())
        return refuse(QStringLiteral("\"id\" is empty"));
    for (const QChar c : deliverable.id) {
        if (c.category() == QChar::Other_Control)
            return refuse(QStringLiteral("\"id\" holds a control character"));
    }
    who = QStringLiteral("deliverable ") + quoted(deliverable.id);

    // A mistyped key such as "burnIn" is refused here, where it would otherwise be passed over and
    // its default used without a word. The comparison heeds case.
    for (const auto &[key, value] : object.items()) {
        const QString keyText = fromStd(key);
        bool known = false;
        for (const char *name : kDeliverableKeys)
            known = known || key == name;
        if (!known) {
            QStringList keys;
            for (const char *name : kDeliverableKeys)
                keys.append(QLatin1String(name));
            return refuse(QStringLiteral("unknown key %1; a deliverable's keys are %2")
                              .arg(quoted(keyText), keys.join(QStringLiteral(", "))));
        }
    }

    // Three answers in two layers: an empty outer optional means the key is there but isn't text
    // (a JSON null included), an empty inner one means the key is left out, and otherwise the
    // inner one holds the text. Callers therefore test `!value`, then `*value`, and read
    // `**value`.
    const auto text = [&object](const char *key) -> std::optional<std::optional<QString>> {
        const auto found = object.find(key);
        if (found == object.end())
            return std::optional<QString>{};
        if (!found->is_string())
            return std::nullopt;
        return std::optional<QString>{fromStd(found->get<std::string>())};
    };
    const auto notText = [&refuse](const char *key) {
        return refuse(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
    };
    const auto notOneOf = [&refuse](const char *key, const QString &value, const QString &allowed) {
        return refuse(
            QStringLiteral("\"%1\" is %2; it may be %3").arg(QLatin1String(key), quoted(value), allowed));
    };

    const auto kind = text("kind");
    if (!kind)
        return notText("kind");
    if (*kind) {
        if (**kind == QLatin1String("editorial"))
            deliverable.kind = DeliverableKind::Editorial;
        else if (**kind == QLatin1String("review"))
            deliverable.kind = DeliverableKind::Review;
        else
            return notOneOf("kind", **kind, QStringLiteral("\"editorial\" or \"review\", or left out"));
    }
    const bool editorial = deliverable.kind == DeliverableKind::Editorial;

    const auto preset = text("preset");
    if (!preset)
        return notText("preset");
    if (!*preset)
        return refuse(QStringLiteral("has no \"preset\""));
    deliverable.preset = **preset;
    // Both tests below matter beyond the message: the clash check in readDeliverableSet() later
    // takes the preset's extension without testing again. A preset that is listed but couldn't be
    // read gives its own reason here.
    const auto known = presets.find(deliverable.preset);
    if (known == presets.end())
        return refuse(QStringLiteral("there is no preset %1").arg(quoted(deliverable.preset)));
    if (!known->second.preset)
        return refuse(known->second.refusal);

    // Both keys get the same treatment and differ only in the role their template is checked for.
    // One left out keeps its field empty, which folderKeys() and the clash check read as the
    // default template.
    for (const auto &[key, role, field] : {std::tuple{"folder", TemplateRole::Folder, &deliverable.folder},
             std::tuple{"name", TemplateRole::Name, &deliverable.name}}) {
        const auto value = text(key);
        if (!value)
            return notText(key);
        if (!*value)
            continue;
        if (const QString refused = templateRefusal(**value, role); !refused.isEmpty())
            return refuse(QStringLiteral("\"%1\" %2 can't be used: %3")
                              .arg(QLatin1String(key), quoted(**value), refused));
        *field = **value;
    }
    // An empty name passes because it stands for "{clip}" as well.
    if (editorial && !deliverable.name.isEmpty() && deliverable.name != QLatin1String("{clip}")) {
        return refuse(QStringLiteral("\"name\" is %1; an editorial deliverable is named \"{clip}\", as the "
                                     "camera original it relinks to")
                          .arg(quoted(deliverable.name)));
    }

    const auto scale = text("scale");
    if (!scale)
        return notText("scale");
    // "source" sets nothing, so it gives the same deliverable as a scale left out, and
    // deliverableSetJson() writes neither.
    if (*scale && **scale != QLatin1String("source")) {
        const auto size = pictureSize(**scale);
        if (!size)
            return notOneOf(
                "scale", **scale, QStringLiteral("\"source\" or a picture size like \"1280x720\""));
        deliverable.scaleWidth = size->first;
        deliverable.scaleHeight = size->second;
    }

    // The default goes in first, so a key left out leaves it standing and a key given replaces it.
    deliverable.deinterlace = defaultDeinterlace(deliverable.kind);
    const auto deinterlace = text("deinterlace");
    if (!deinterlace)
        return notText("deinterlace");
    if (*deinterlace) {
        if (**deinterlace == QLatin1String("auto"))
            deliverable.deinterlace = DeinterlaceChoice::Auto;
        else if (**deinterlace == QLatin1String("on"))
            deliverable.deinterlace = DeinterlaceChoice::On;
        else if (**deinterlace == QLatin1String("off"))
            deliverable.deinterlace = DeinterlaceChoice::Off;
        else
            return notOneOf("deinterlace", **deinterlace, QStringLiteral("\"auto\", \"on\" or \"off\""));
        // "auto" is refused as well as "on", whatever clip may come: the set is checked before
        // there is a clip whose fields could be looked at.
        if (editorial && deliverable.deinterlace != DeinterlaceChoice::Off) {
            return refuse(QStringLiteral("\"deinterlace\" is %1; an editorial deliverable keeps the source's "
                                         "fields, so it may only be \"off\"")
                              .arg(quoted(**deinterlace)));
        }
    }

    deliverable.audio = defaultAudio(deliverable.kind);
    const auto audio = text("audio");
    if (!audio)
        return notText("audio");
    if (*audio) {
        if (**audio == QLatin1String("patch"))
            deliverable.audio = AudioChoice::Patch;
        else if (**audio == QLatin1String("source"))
            deliverable.audio = AudioChoice::Source;
        else
            return notOneOf("audio", **audio, QStringLiteral("\"patch\" or \"source\""));
        if (editorial && deliverable.audio == AudioChoice::Patch) {
            return refuse(
                QStringLiteral("\"audio\" is \"patch\"; an editorial deliverable keeps every source "
                               "audio stream as it is, so it may only be \"source\""));
        }
    }

    // Left out and false are different here: a key left out keeps the field unset, and
    // planClipOutputs() then takes the window's setting, while false overrules it.
    for (const auto &[key, field] :
        {std::pair{"burnin", &deliverable.burnin}, std::pair{"bug", &deliverable.bug}}) {
        const auto found = object.find(key);
        if (found == object.end())
            continue;
        if (!found->is_boolean())
            return refuse(QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
        *field = found->get<bool>();
    }
    if (const auto isolate = object.find("isolate"); isolate != object.end()) {
        if (!isolate->is_boolean())
            return refuse(QStringLiteral("\"isolate\" is not true or false"));
        deliverable.isolate = isolate->get<bool>();
    }
    const LookReading look = readLook(object, true);
    if (!look.ok())
        return refuse(look.refusal);
    deliverable.look = look.look;
    // Compares the whole look with a default one, so any part of it that differs is enough for the
    // refusal.
    if (deliverable.kind == DeliverableKind::Editorial && deliverable.look != Look{})
        return refuse(QStringLiteral("an editorial deliverable has no look (\"lut\", \"cdl\", \"lutAt\"): it "
                                     "stays as the camera recorded it"));
    return reading;
}

// The folder templates a folder left out stands for: either, as Retain
// subfolders is set when the set is used.
QStringList folderKeys(const QString &folder)
{
    if (folder.isEmpty())
        return {
            outputClashKey(QStringLiteral("{out}")), outputClashKey(QStringLiteral("{out}/{subfolders}"))};
    return {outputClashKey(folder)};
}

} // namespace

// The built-in presets stand in only when the preset folder yields no names at all; one file there
// is enough to leave them out. A file that can't be read stays in the catalog with its error, so a
// deliverable naming it is refused for that error and not as naming an unknown preset.
PresetCatalog presetCatalog(const Prefs &prefs)
{
    PresetCatalog catalog;
    const QStringList names = presetNames(presetFolderFiles(prefs.text("presetpath")));
    if (names.isEmpty()) {
        for (const auto &[name, content] : Prefs::defaultPresets())
            catalog[name] = readRenderPreset(name, content);
        return catalog;
    }
    for (const QString &name : names) {
        const ReadResult read = prefs.readPreset(name);
        catalog[name]
            = read.value ? readRenderPreset(name, *read.value) : PresetReading{std::nullopt, read.error};
    }
    return catalog;
}

// Checks in three rounds: the shape of the file, each deliverable by itself, then what needs the
// whole set (camera looks against the rules, and each pair for clashes). The last round relies on
// the second having refused unknown and unreadable presets.
DeliverableSetReading readDeliverableSet(
    const QString &name, const OrderedJson &json, const PresetCatalog &presets)
{
    const QString who = QStringLiteral("Deliverable set %1: ").arg(quoted(name));
    const auto refuse = [&who](const QString &why) { return DeliverableSetReading{std::nullopt, who + why}; };
    if (!json.is_object())
        return refuse(QStringLiteral("the file does not hold a JSON object"));
    for (const auto &[key, value] : json.items()) {
        if (key != "deliverables" && key != "cameraRules")
            return refuse(
                QStringLiteral("unknown key %1; the file holds only \"deliverables\" and \"cameraRules\"")
                    .arg(quoted(fromStd(key))));
    }
    const auto list = json.find("deliverables");
    if (list == json.end())
        return refuse(QStringLiteral("the file has no \"deliverables\""));
    if (!list->is_array())
        return refuse(QStringLiteral("\"deliverables\" is not a list"));
    if (list->empty())
        return refuse(QStringLiteral("\"deliverables\" lists no deliverable"));

    DeliverableSet set{name, {}};
    for (const OrderedJson &object : *list) {
        // The number is taken from the deliverables read so far: with two in the set, the next
        // object is called "deliverable 3". This holds because a refused object ends the reading,
        // so none is skipped.
        DeliverableReading reading = readDeliverable(object, int(set.deliverables.size()) + 1, presets);
        if (!reading.refusal.isEmpty())
            return refuse(reading.refusal);
        set.deliverables.push_back(std::move(reading.deliverable));
    }
    // Optional: without the key `set.cameraRules` stays unset, which is an error only if a
    // deliverable's look asks for the camera's.
    if (const auto rules = json.find("cameraRules"); rules != json.end()) {
        const CameraRulesReading reading = readCameraRules(*rules);
        if (!reading.ok())
            return refuse(reading.refusal);
        set.cameraRules = reading.rules;
    }
    for (const Deliverable &deliverable : set.deliverables) {
        if (deliverable.look.kind == LookKind::Camera && !set.cameraRules)
            return refuse(QStringLiteral("deliverable %1: \"lut\" is \"camera\" and the set has no "
                                         "\"cameraRules\"")
                              .arg(quoted(deliverable.id)));
    }

    // Compares each pair once, as `j` starts after `i`. Three deliverables give the pairs 0-1, 0-2
    // and 1-2.
    for (size_t i = 0; i < set.deliverables.size(); ++i) {
        const Deliverable &first = set.deliverables[i];
        for (size_t j = i + 1; j < set.deliverables.size(); ++j) {
            const Deliverable &second = set.deliverables[j];
            if (outputClashKey(first.id) == outputClashKey(second.id)) {
                return refuse(QStringLiteral("the id %1 is given twice (ids are compared without case)")
                                  .arg(quoted(second.id)));
            }
            // Folders match when they share at least one key. A first folder left out has the keys
            // of "{out}" and "{out}/{subfolders}"; a second one given as "{out}" has the first of
            // these, so the two count as the same folder. The templates are compared as written,
            // before a clip fills them in.
            bool sameFolder = false;
            for (const QString &key : folderKeys(first.folder))
                sameFolder = sameFolder || folderKeys(second.folder).contains(key);
            const auto nameKey = [](const Deliverable &deliverable) {
                return outputClashKey(
                    deliverable.name.isEmpty() ? QStringLiteral("{clip}") : deliverable.name);
            };
            // at() finds the preset and its optional holds a value for each deliverable here,
            // because readDeliverable() refused the others against this same catalog.
            const auto extension = [&presets](const Deliverable &deliverable) {
                return outputClashKey(presets.at(deliverable.preset).preset->extension);
            };
            // All three must match. Two deliverables with the same folder and name may stand side
            // by side when their presets differ in extension, say "mov" and "mp4".
            if (sameFolder && nameKey(first) == nameKey(second) && extension(first) == extension(second)) {
                return refuse(
                    QStringLiteral("deliverables %1 and %2 would write the same file: the same folder, "
                                   "name and extension (%3)")
                        .arg(quoted(first.id), quoted(second.id),
                            quoted(presets.at(second.preset).preset->extension)));
            }
        }
    }
    return {std::move(set), {}};
}

// Leaves out what equals its default, so the reader fills it in again from the same defaults. It
// doesn't check anything itself: an editorial deliverable with patched audio is written as
// "patch", and it is the reader that refuses it.
OrderedJson deliverableSetJson(const DeliverableSet &set)
{
    OrderedJson list = OrderedJson::array();
    for (const Deliverable &deliverable : set.deliverables) {
        OrderedJson object = OrderedJson::object();
        object["id"] = toStd(deliverable.id);
        if (deliverable.kind != DeliverableKind::Plain)
            object["kind"] = toStd(deliverableKindName(deliverable.kind));
        object["preset"] = toStd(deliverable.preset);
        if (!deliverable.folder.isEmpty())
            object["folder"] = toStd(deliverable.folder);
        if (!deliverable.name.isEmpty())
            object["name"] = toStd(deliverable.name);
        // Both sides must be set; otherwise the deliverable keeps the source's size and the key is
        // left out.
        if (deliverable.scaleWidth > 0 && deliverable.scaleHeight > 0)
            object["scale"]
                = toStd(QStringLiteral("%1x%2").arg(deliverable.scaleWidth).arg(deliverable.scaleHeight));
        if (deliverable.deinterlace != defaultDeinterlace(deliverable.kind)) {
            switch (deliverable.deinterlace) {
            case DeinterlaceChoice::Auto:
                object["deinterlace"] = "auto";
                break;
            case DeinterlaceChoice::On:
                object["deinterlace"] = "on";
                break;
            case DeinterlaceChoice::Off:
                object["deinterlace"] = "off";
                break;
            case DeinterlaceChoice::Window:
                // Only an editorial deliverable has another default; it never
                // takes the window's tick.
                break;
            }
        }
        if (deliverable.audio != defaultAudio(deliverable.kind))
            object["audio"] = deliverable.audio == AudioChoice::Source ? "source" : "patch";
        // Tests whether the choice was made, not its value, so a false is written too. Dropping it
        // would turn "off" into "as the window says" on the next load.
        if (deliverable.burnin)
            object["burnin"] = *deliverable.burnin;
        if (deliverable.bug)
            object["bug"] = *deliverable.bug;
        if (deliverable.isolate)
            object["isolate"] = true;
        writeLook(deliverable.look, object);
        list.push_back(std::move(object));
    }
    OrderedJson json = OrderedJson::object();
    json["deliverables"] = std::move(list);
    if (set.cameraRules)
        json["cameraRules"] = cameraRulesJson(*set.cameraRules);
    return json;
}

QString deliverablesFolder(const QString &dataFolder)
{
    return joinPath(dataFolder, QStringLiteral("deliverables"));
}

// A folder that doesn't exist simply holds no sets; that is no error.
QStringList deliverableSetNames(const QString &folder)
{
    if (!isFolder(folder))
        return {};
    // Named as presets are: the same ending, the same order.
    return presetNames(presetFolderFiles(folder));
}

// Decides by the text alone, without looking at the disk: "daily" is a name, while "daily.json"
// and "sets/daily" are files. loadDeliverableSet() and deliverableSetFolder() both ask here, so
// they agree on what an argument means.
bool isDeliverableSetFile(const QString &argument)
{
    return argument.contains(QLatin1Char('/'))
        || (Platform::isWindows() && argument.contains(QLatin1Char('\\')))
        || argument.endsWith(kSetSuffix, Qt::CaseInsensitive);
}

// A file is read from wherever it lies, and `folder` is then not used. A name is looked up in
// `folder` and has to pass isSafeSetName() before it becomes part of a path.
DeliverableSetReading loadDeliverableSet(
    const QString &nameOrFile, const QString &folder, const PresetCatalog &presets)
{
    QString path;
    QString name;
    if (isDeliverableSetFile(nameOrFile)) {
        path = nameOrFile;
        name = fileNameOf(path);
        // The ending is cut whatever its case, so "sets/Daily.JSON" gives the set "Daily". A file
        // without the ending keeps its whole file name as the set's name.
        if (name.endsWith(kSetSuffix, Qt::CaseInsensitive))
            name.chop(kSetSuffix.size());
    } else {
        if (!isSafeSetName(nameOrFile))
            return {std::nullopt, QStringLiteral("not a deliverable set's name: %1").arg(quoted(nameOrFile))};
        if (folder.isEmpty())
            return {std::nullopt, QStringLiteral("no deliverables folder")};
        name = nameOrFile;
        path = QDir(folder).filePath(name + kSetSuffix);
        // Tested before reading so that an unknown name gets a reason that names the set and the
        // folder searched.
        if (!QFileInfo::exists(path)) {
            return {std::nullopt,
                QStringLiteral("there is no deliverable set %1 in %2")
                    .arg(quoted(name), QDir::toNativeSeparators(folder))};
        }
    }
    const ReadResult read = readJsonFile(path);
    if (!read.value)
        return {std::nullopt, read.error};
    return readDeliverableSet(name, *read.value, presets);
}

// Makes the folder absolute against the current working directory, so the result depends on that
// directory when the argument is relative.
QString deliverableSetFolder(const QString &nameOrFile, const QString &folder)
{
    if (isDeliverableSetFile(nameOrFile))
        return QFileInfo(nameOrFile).absolutePath();
    return QDir(folder).absolutePath();
}

// Everything that can refuse the set comes before the disk is touched, so a refused set neither
// makes the folder nor replaces an earlier file of that name.
WriteResult saveDeliverableSet(const QString &folder, const DeliverableSet &set, const PresetCatalog &presets)
{
    if (!isSafeSetName(set.name))
        return {QStringLiteral("not a deliverable set's name: %1").arg(quoted(set.name))};
    if (folder.isEmpty())
        return {QStringLiteral("no deliverables folder")};
    const OrderedJson json = deliverableSetJson(set);
    // The file is checked as it will be read back, so a set that loads is
    // exactly the set that was saved.
    if (const DeliverableSetReading reading = readDeliverableSet(set.name, json, presets); !reading.ok())
        return {reading.refusal};
    // mkpath() makes missing parent folders too.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return {QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder))};
    return writeSettingsFile(QDir(folder).filePath(set.name + kSetSuffix), json);
}

bool deliverableDeinterlaces(const Deliverable &deliverable, bool windowTick, const QString &fieldOrder)
{
    switch (deliverable.deinterlace) {
    case DeinterlaceChoice::Window:
        return windowTick;
    case DeinterlaceChoice::On:
        return true;
    case DeinterlaceChoice::Off:
        return false;
    // Asks only whether topFieldFirst() has an answer for the clip's field order. Which field
    // comes first makes no difference, so has_value() must not be replaced by the value itself.
    case DeinterlaceChoice::Auto:
        return topFieldFirst(fieldOrder).has_value();
    }
    return false;
}

// Empty means the scale is fine. Only an editorial deliverable with a size of its own is held to
// whole factors; others may take any size. The clip is needed for this, so it is checked when
// planning and not when the set is read.
QString deliverableScaleRefusal(const Deliverable &deliverable, const ClipInfo &clip)
{
    if (deliverable.kind != DeliverableKind::Editorial || deliverable.scaleWidth <= 0
        || deliverable.scaleHeight <= 0)
        return {};
    const QString size = QStringLiteral("%1x%2").arg(deliverable.scaleWidth).arg(deliverable.scaleHeight);
    const auto source = pictureSize(clip.res);
    if (!source) {
        return QStringLiteral("%1: the clip's picture size isn't known, so a scale to %2 can't be checked")
            .arg(deliverable.id, size);
    }
    const auto [width, height] = *source;
    const int w = deliverable.scaleWidth;
    const int h = deliverable.scaleHeight;
    // Both sides must divide evenly and by the same factor. 3840x2160 to 1920x1080 gives 2 and 2
    // and passes; 1920x1080 to 1280x720 leaves 640 over and fails; 1920x1080 to 960x1080 divides
    // evenly but by 2 and 1, and fails. The source's own size passes with factor 1.
    const bool down = width % w == 0 && height % h == 0 && width / w == height / h;
    const bool up = w % width == 0 && h % height == 0 && w / width == h / height;
    if (down || up)
        return {};
    return QStringLiteral("%1: an editorial output is scaled only by a whole factor, and %2 to %3 is none")
        .arg(deliverable.id, clip.res, size);
}

// A look that isn't the camera's is returned as it stands, without consulting the rules. For a
// camera look the clip is matched against the set's rules, and a refusal gets the deliverable's id
// in front so the user can tell which one it concerns.
CameraMatch deliverableLook(const DeliverableSet &set, const Deliverable &deliverable, const ClipInfo &clip)
{
    if (deliverable.look.kind != LookKind::Camera)
        return {deliverable.look, -1, {}};
    CameraMatch match = set.cameraRules ? matchCameraRules(*set.cameraRules, clip) : CameraMatch{};
    if (!match.ok()) {
        match.refusal = deliverable.id + QStringLiteral(": ") + match.refusal;
        return match;
    }
    // The rule's look, graded where the deliverable says.
    match.look.atSource = deliverable.look.atSource;
    // Must come after the match, as matchCameraRules() isn't told the deliverable and can't know
    // where it wants the grading.
    return match;
}

// All or nothing: the first deliverable refused gives a plan with only the reason, never the
// outputs gathered so far. In a plan that succeeds, `outputs` and `locations` run in the set's
// order and the same index in both belongs to one deliverable.
ClipOutputsPlan planClipOutputs(const DeliverableSet &set, const ClipInfo &clip,
    const RenderSettings &settings, const PresetCatalog &presets, const NamingSettings &naming)
{
    ClipOutputsPlan plan;
    const auto refuse = [](const QString &why) { return ClipOutputsPlan{{}, {}, why}; };
    for (const Deliverable &deliverable : set.deliverables) {
        // Looked up again although the reader checked it, because the catalog given here need not
        // be the one the set was read with.
        const auto known = presets.find(deliverable.preset);
        if (known == presets.end())
            return refuse(
                QStringLiteral("%1: there is no preset %2").arg(deliverable.id, quoted(deliverable.preset)));
        if (!known->second.preset)
            return refuse(deliverable.id + QStringLiteral(": ") + known->second.refusal);
        if (const QString refused = deliverableScaleRefusal(deliverable, clip); !refused.isEmpty())
            return refuse(refused);
        const OutputLocation location
            = deliverableOutputLocation(deliverable, known->second.preset->extension, clip, naming);
        if (!location.ok())
            return refuse(location.refusal);

        DeliverableOutput output;
        output.id = deliverable.id;
        output.kind = deliverable.kind;
        output.presetName = deliverable.preset;
        output.preset = *known->second.preset;
        output.scaleWidth = deliverable.scaleWidth;
        output.scaleHeight = deliverable.scaleHeight;
        // From here on the choice is a plain yes or no for this clip: the window's tick and "auto"
        // are both settled now.
        output.deinterlace = deliverableDeinterlaces(deliverable, settings.deinterlace, clip.fieldorder);
        // The deliverable's own choice wins when it has one, even a false against a ticked
        // setting; the window's setting fills in only for an unset one.
        output.burnin = deliverable.burnin.value_or(settings.burnin);
        output.bug = deliverable.bug.value_or(settings.addbug);
        output.audio = deliverable.audio;
        output.isolate = deliverable.isolate;
        const CameraMatch look = deliverableLook(set, deliverable, clip);
        if (!look.ok())
            return refuse(look.refusal);
        output.look = look.look;
        output.lookName = lookName(output.look);
        // `output` is moved from here and must not be used afterwards. The two push_backs belong
        // together, or the indexes of outputs and locations drift apart.
        plan.outputs.push_back(std::move(output));
        plan.locations.push_back(location);
    }
    return plan;
}

// The words must be those readDeliverable() accepts for "kind", as deliverableSetJson() writes
// them to the file. Plain has no word and gives an empty text, which is why the key is left out
// for it.
QString deliverableKindName(DeliverableKind kind)
{
    switch (kind) {
    case DeliverableKind::Editorial:
        return QStringLiteral("editorial");
    case DeliverableKind::Review:
        return QStringLiteral("review");
    case DeliverableKind::Plain:
        break;
    }
    return {};
}
