#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "settings/jsonfile.h"

struct ClipInfo;

// Looks: the grade a deliverable's picture gets (a LUT file, or a camera's
// built-in transform to a display, with an optional ASC CDL before it).
//
// Vocabulary:
// - look: what a deliverable's picture goes through; none, a LUT file, a
//   built-in transform, or "camera" (chosen per clip by the set's camera
//   rules);
// - built-in transform: a camera's log encoding and gamut to the ACES SDR
//   video output on a display, as the colour library has them;
// - cube: the 65-point .cube every look is baked into; the only LUT FFmpeg
//   ever reads;
// - camera rule: a test of a clip (its file's identification, its transfer,
//   its folder, its name, its picture size) and the look it gives.

enum class LookKind {
    None,
    Camera, // chosen per clip by the set's camera rules
    File, // a LUT file in any format the colour library reads
    Builtin, // a built-in camera transform to a display
};

// An ASC CDL: out = (in * slope + offset) ^ power per channel, then the
// saturation (Rec.709 luma weights).
struct AscCdl
{
    std::array<double, 3> slope{{1.0, 1.0, 1.0}};
    std::array<double, 3> offset{{0.0, 0.0, 0.0}};
    std::array<double, 3> power{{1.0, 1.0, 1.0}};
    double sat = 1.0;

    bool operator==(const AscCdl &other) const
    {
        return slope == other.slope && offset == other.offset && power == other.power && sat == other.sat;
    }
    bool operator!=(const AscCdl &other) const { return !(*this == other); }
};

struct Look
{
    LookKind kind = LookKind::None;
    QString file{}; // File: as the set names it (relative: to the set's folder)
    QString builtin{}; // Builtin: one of cameraTransformNames()
    QString display{}; // Builtin: one of displayNames()
    std::optional<AscCdl> cdl{}; // applied before the LUT
    bool atSource = false; // graded before the picture is scaled

    // Whether the picture goes through a cube at all (a CDL alone does too).
    bool grades() const { return kind == LookKind::File || kind == LookKind::Builtin || cdl.has_value(); }

    bool operator==(const Look &other) const
    {
        return kind == other.kind && file == other.file && builtin == other.builtin
            && display == other.display && cdl == other.cdl && atSource == other.atSource;
    }
    bool operator!=(const Look &other) const { return !(*this == other); }
};

// The camera transforms a built-in look may name: the colour library's own
// names ("SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1"), each to ACES.
QStringList cameraTransformNames();
// The displays a built-in look may end on: "Rec.709" (the default).
QStringList displayNames();

// The look's name for the user and the record: "none", the file's name, the
// transform and display ("SONY_SLOG3-SGAMUT3_to_ACES2065-1 / Rec.709"), with
// " + CDL" when it has one.
QString lookName(const Look &look);

// A CDL's values as the record gives them: "slope 1.1 1 1, offset 0 0 0,
// power 1 1 1, sat 1" (each number as short as reads back the same).
QString cdlText(const AscCdl &cdl);

struct CdlReading
{
    std::optional<AscCdl> cdl{}; // none: the text is empty
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The CDL of a text as cdlText() writes it, its parts in any order and each
// left out at its neutral value ("slope 1.1 1 1, sat 0.9"); an empty text is
// no CDL. Refused as readLook() refuses a CDL, and for a part that isn't one
// of "slope", "offset", "power" (three numbers) or "sat" (one).
CdlReading readCdlText(const QString &text);

// The look as the record names it: lookName(), and with a CDL its values
// after it in brackets ("Show_v3.cube + CDL (slope 1.1 1 1, ...)"); empty
// for a look that doesn't grade.
QString lookRecordText(const Look &look);

// ---- In a set file ------------------------------------------------------------
//
// A deliverable's look is three keys of its object:
//   "lut"    "none", "camera", {"file": "Show_v3.cube"} or
//            {"builtin": "<camera transform>", "display": "Rec.709"}
//            ("display" left out: "Rec.709"); left out: "none"
//   "cdl"    {"slope": [r, g, b], "offset": [r, g, b], "power": [r, g, b],
//            "sat": 1.0}, each key left out at its neutral value
//   "lutAt"  "source": graded before scaling; left out: after it

// The keys a look is read from.
QStringList lookKeys();

struct LookReading
{
    Look look{};
    QString refusal{}; // names the key; the caller names the set and deliverable
    bool ok() const { return refusal.isEmpty(); }
};

// The look of `object` (a deliverable, or a camera rule: `allowCamera` false,
// "none" refused there too, "lutAt" not read). Refused with the reason: a
// value of the wrong type or outside the values above, a file name empty or
// holding a control character, a transform or display not known, a CDL slope
// or power not above 0, a saturation below 0, a number not finite.
LookReading readLook(const OrderedJson &object, bool allowCamera);

// Writes `look`'s keys into `object`, each left out at its default.
void writeLook(const Look &look, OrderedJson &object);

// ---- Camera rules ----------------------------------------------------------------
//
// The set's "cameraRules": {"rules": [ {...}, ... ], "else": "none" | "fail"},
// each rule one test and its look ("lut" a file or a built-in, an optional
// "cdl"):
//   "company"  a glob on the file's company name (MXF identification)
//   "product"  a glob on the file's product name
//   "transfer" the probe's transfer characteristic, exactly ("arib-std-b67")
//   "folder"   a glob on the name of any folder the clip lies in
//   "clip"     a glob on the clip's file name
//   "size"     a picture size "3840x2160"
// Globs are matched whole and without case ("*" and "?", "[...]").

enum class CameraTest {
    Company,
    Product,
    Transfer,
    Folder,
    Clip,
    Size,
};

struct CameraRule
{
    CameraTest test = CameraTest::Clip;
    QString pattern{};
    Look look{}; // File or Builtin, with its CDL

    bool operator==(const CameraRule &other) const
    {
        return test == other.test && pattern == other.pattern && look == other.look;
    }
    bool operator!=(const CameraRule &other) const { return !(*this == other); }
};

struct CameraRules
{
    std::vector<CameraRule> rules{};
    bool failUnmatched = false; // "else": "fail"; else "none"

    bool operator==(const CameraRules &other) const
    {
        return rules == other.rules && failUnmatched == other.failUnmatched;
    }
    bool operator!=(const CameraRules &other) const { return !(*this == other); }
};

struct CameraRulesReading
{
    CameraRules rules{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The camera rules of `json` (the value of "cameraRules"). Refused, naming the
// rule: not an object of "rules" (a list) and "else"; a rule with no test or
// two, an empty pattern, a size not "WxH", a look refused by readLook() or
// one that is "none" or "camera".
CameraRulesReading readCameraRules(const OrderedJson &json);
OrderedJson cameraRulesJson(const CameraRules &rules);

// Each rule of `rules` as one line of its JSON, as the set file holds it
// ({"clip": "A*", "lut": {"file": "A.cube"}}): how the window lists them.
QStringList cameraRuleLines(const CameraRules &rules);
// The rules of such `lines`, in order, with "else" `failUnmatched`; refused
// as readCameraRules() refuses, or for a line that isn't JSON (naming it).
CameraRulesReading readCameraRuleLines(const QStringList &lines, bool failUnmatched);

// The look a clip gets from `rules`: the first rule whose test matches
// `clip`, else none, or with failUnmatched a refusal "no look rule matched
// <clip's file name>".
struct CameraMatch
{
    Look look{};
    int rule = -1; // the index of the rule that matched, -1 for none
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};
CameraMatch matchCameraRules(const CameraRules &rules, const ClipInfo &clip);
