#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "render/looks.h"
#include "render/rendercommand.h"
#include "settings/jsonfile.h"

class Prefs;

// Deliverable sets: several outputs of one clip, rendered from one read.
//
// Vocabulary:
// - deliverable: one output of a clip, in a preset, with its own folder and
//   name templates and its own picture and audio choices;
// - deliverable set: the deliverables every clip gets, a JSON file
//   "<name>.json" in the data folder's "deliverables" folder, chosen by the
//   setting `deliverableSet` (empty: the single output of the window's
//   settings, rendered as it always was);
// - kind: what a deliverable is for. An editorial output relinks to the
//   camera original (its name, every source audio stream as it is, the field
//   order, rate, start TC and reel name kept; scaled only by a whole factor);
//   a review output may do anything; a deliverable without a kind is the
//   output the window's settings describe.

enum class DeliverableKind {
    Plain, // no "kind": the output as the window's settings make it
    Editorial,
    Review,
};

// A kind as a set file and the record's "Kind" column write it ("editorial",
// "review"; empty for one without a kind).
QString deliverableKindName(DeliverableKind kind);

// How a deliverable deinterlaces: the window's tick, never, always, or only
// a clip whose probe says it is interlaced ("auto").
enum class DeinterlaceChoice {
    Window,
    Off,
    On,
    Auto,
};

// Which audio a deliverable carries: the window's patch (at most two output
// channels), or every source audio stream as it is.
enum class AudioChoice {
    Patch,
    Source,
};

// One deliverable as its set's file gives it; what the file leaves out is
// filled in with the kind's defaults when the set is read.
struct Deliverable
{
    QString id{}; // unique within its set: "editorial"
    DeliverableKind kind = DeliverableKind::Plain;
    QString preset{}; // the name of a preset of the preset folder
    QString folder{}; // template; empty: "{out}", or "{out}/{subfolders}" with Retain subfolders
    QString name{}; // template; empty: "{clip}"
    // "source", or a picture size "1280x720"; 0 x 0 for the source's size.
    int scaleWidth = 0;
    int scaleHeight = 0;
    DeinterlaceChoice deinterlace = DeinterlaceChoice::Window;
    AudioChoice audio = AudioChoice::Patch;
    std::optional<bool> burnin{}; // nothing: the window's tick
    std::optional<bool> bug{}; // nothing: the window's tick
    bool isolate = false; // rendered by an FFmpeg of its own
    Look look{}; // none: the picture as it is (an editorial deliverable has none)

    bool operator==(const Deliverable &other) const
    {
        return id == other.id && kind == other.kind && preset == other.preset && folder == other.folder
            && name == other.name && scaleWidth == other.scaleWidth && scaleHeight == other.scaleHeight
            && deinterlace == other.deinterlace && audio == other.audio && burnin == other.burnin
            && bug == other.bug && isolate == other.isolate && look == other.look;
    }
    bool operator!=(const Deliverable &other) const { return !(*this == other); }
};

struct DeliverableSet
{
    QString name{};
    std::vector<Deliverable> deliverables{};
    // What a deliverable's look "camera" is for each clip (looks.h); none when
    // the file has no "cameraRules".
    std::optional<CameraRules> cameraRules{};

    bool operator==(const DeliverableSet &other) const
    {
        return name == other.name && deliverables == other.deliverables && cameraRules == other.cameraRules;
    }
    bool operator!=(const DeliverableSet &other) const { return !(*this == other); }
};

// One output of one render: a deliverable resolved for a clip and for the
// settings as they are when its render is built. What the argument vector of
// a render of several outputs is made from.
struct DeliverableOutput
{
    QString id{};
    DeliverableKind kind = DeliverableKind::Plain;
    QString presetName{};
    RenderPreset preset{};
    QString outputPath{}; // the file FFmpeg writes (the render's hidden temporary)
    int scaleWidth = 0; // 0 x 0: the source's size
    int scaleHeight = 0;
    bool deinterlace = false;
    bool burnin = false;
    bool bug = false;
    AudioChoice audio = AudioChoice::Patch;
    bool isolate = false; // rendered by an FFmpeg of its own
    // The look resolved for the clip (never "camera"); none: no cube.
    Look look{};
    // The look baked (bakeOutputLooks()): the cube lut3d reads, its xxh64 and
    // the look's name for the record. An output whose look grades renders
    // only with its cube.
    QString lookCube{};
    QString lookHash{};
    QString lookName{};
};

// ---- Set files ---------------------------------------------------------------
//
// A set file is one JSON object, {"deliverables": [ {...}, ... ]}, each
// deliverable an object of these keys (only "id" and "preset" required):
//   "id"           text, unique within the set (compared without case)
//   "kind"         "editorial" or "review"; left out: the window's output
//   "preset"       the name of a preset
//   "folder"       a folder template (outputnames.h); left out: "{out}", or
//                  "{out}/{subfolders}" with Retain subfolders
//   "name"         a name template; left out: "{clip}"
//   "scale"        "source" or a picture size "1280x720"; left out: "source"
//   "deinterlace"  "auto", "on" or "off"; left out: the window's tick, "off"
//                  for an editorial deliverable
//   "audio"        "patch" or "source"; left out: "source" for an editorial
//                  deliverable, else "patch"
//   "burnin", "bug" true or false; left out: the window's ticks
//   "isolate"      true or false; left out: false
//   "lut", "cdl", "lutAt"  the deliverable's look (looks.h); left out: none.
//                  An editorial deliverable has none: it stays flat.
// Beside "deliverables" the file may hold "cameraRules" (looks.h): what the
// look "camera" is per clip; a deliverable asking for "camera" needs them.

// The presets a set may name, each with its reading: what readDeliverableSet()
// checks a set's presets and extensions against.
using PresetCatalog = std::map<QString, PresetReading>;

// The presets of `prefs`' preset folder (`presetpath`), each read with
// readRenderPreset(); with no preset file at all, the default presets, as the
// settings take them then. Reads the files.
PresetCatalog presetCatalog(const Prefs &prefs);

// A set read from its file, or why it can't be used.
struct DeliverableSetReading
{
    std::optional<DeliverableSet> set{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The set `name` from the content `json` of its file, with what the file
// leaves out filled in as above (`folder` and `name` stay empty for their
// defaults, `deinterlace` Window and `burnin`/`bug` nothing for the window's).
//
// Refused, with a reason naming the set, the deliverable and the key: not an
// object holding just "deliverables", a list of at least one object; a key it
// doesn't know or a value of the wrong type or outside the values above; an
// id missing, empty, holding a control character, or given twice (without
// case); a preset not in `presets`, or one that can't be read; a template
// refused by templateRefusal(); an editorial deliverable asking for what
// relinking can't have: deinterlacing ("on", "auto"), the audio patch, a
// name other than "{clip}"; two deliverables whose folder and name templates
// and presets' extensions are the same (compared without case and in NFC; a
// folder left out counts as both of its defaults), which would write one file.
//
// A scale an editorial deliverable may have depends on the clip
// (deliverableScaleRefusal()). Burn-in and the bug are an editorial
// deliverable's to choose: an offline proxy often carries a timecode burn-in,
// and relinking goes by name, timecode and reel, not by the picture.
DeliverableSetReading readDeliverableSet(
    const QString &name, const OrderedJson &json, const PresetCatalog &presets);

// `set` as its file holds it: the keys in the order above, each left out
// where it has its default for the deliverable's kind, so that
// readDeliverableSet() gives `set` back.
OrderedJson deliverableSetJson(const DeliverableSet &set);

// The folder of the set files in the data folder `dataFolder`: "deliverables",
// beside "presets".
QString deliverablesFolder(const QString &dataFolder);

// The names of the sets in `folder`: its regular files ending in ".json",
// without it, sorted as presetNames() sorts.
QStringList deliverableSetNames(const QString &folder);

// Whether `argument` (of the service's --deliverables) names a file rather
// than a set of the deliverables folder: it holds a path separator or ends in
// ".json" (in any case).
bool isDeliverableSetFile(const QString &argument);

// The set `nameOrFile`: a file path when isDeliverableSetFile() says so (the
// set is named after the file, less ".json"), else the set of that name in
// `folder`. Refused, with the reason, when the file is missing or can't be
// read (readJsonFile()), when a name would leave the folder, or when
// readDeliverableSet() refuses it.
DeliverableSetReading loadDeliverableSet(
    const QString &nameOrFile, const QString &folder, const PresetCatalog &presets);

// The folder the set `nameOrFile` (as loadDeliverableSet() takes it) lies in,
// absolute: where the LUT files its looks name by a relative path are.
QString deliverableSetFolder(const QString &nameOrFile, const QString &folder);

// Writes `set` as "<set.name>.json" in `folder` (made when missing),
// atomically. Refused, writing nothing, when the name would leave the folder
// or readDeliverableSet() would refuse the file written.
WriteResult saveDeliverableSet(
    const QString &folder, const DeliverableSet &set, const PresetCatalog &presets);

// ---- A deliverable for one clip -----------------------------------------------

// Whether `deliverable` deinterlaces a clip of `fieldOrder` (as the probe
// names it) with the window's tick `windowTick`: Window the tick, On always,
// Off never, Auto when the field order is interlaced ("tt", "bb", "tb", "bt").
bool deliverableDeinterlaces(const Deliverable &deliverable, bool windowTick, const QString &fieldOrder);

// Why `deliverable` can't be made of `clip` at its scale, or empty: an
// editorial deliverable scales only by a whole factor, the same for width and
// height (3840x2160 to 1920x1080, not to 1280x720), and needs the clip's
// picture size to know it. Other kinds and "source" may always.
QString deliverableScaleRefusal(const Deliverable &deliverable, const ClipInfo &clip);

// What a clip's templates are filled from besides the clip (outputnames.h).
struct NamingSettings;

// A set's outputs of one clip, each resolved for the clip and the settings as
// they are now, or why the clip can't have them.
struct ClipOutputsPlan
{
    // One per deliverable, in the set's order. `outputPath` is left empty:
    // the engine gives each output the hidden temporary it renders to.
    std::vector<DeliverableOutput> outputs{};
    // Where each output ends up, in the same order (its folder to make, its
    // final path, for the clash check and the rename).
    std::vector<OutputLocation> locations{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The outputs of `set` for `clip`: each deliverable's preset out of `presets`,
// its scale, deinterlaced as deliverableDeinterlaces() says with the window's
// `settings.deinterlace`, burn-in and bug as the deliverable says or else as
// `settings.burnin` and `settings.addbug`, its audio choice and isolation,
// and its location from deliverableOutputLocation() with `naming`.
//
// Its look is the deliverable's; "camera" resolved with the set's camera
// rules (matchCameraRules()), not baked (bakeOutputLooks()).
//
// Refused, naming the deliverable, when its preset isn't in `presets` or
// can't be read, when deliverableScaleRefusal() refuses its scale for the
// clip, when its location is refused, and when the camera rules fail the
// clip ("no look rule matched <clip>"). Clashes are not looked for here
// (findOutputClashes(), over every clip's outputs).
// The look `deliverable` of `set` gives `clip`: its own, or for "camera" the
// look of the set's first camera rule that matches (graded where the
// deliverable says), or the rules' refusal naming the deliverable.
CameraMatch deliverableLook(const DeliverableSet &set, const Deliverable &deliverable, const ClipInfo &clip);

ClipOutputsPlan planClipOutputs(const DeliverableSet &set, const ClipInfo &clip,
    const RenderSettings &settings, const PresetCatalog &presets, const NamingSettings &naming);
