#pragma once

#include <vector>

#include <QDate>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "render/deliverables.h"
#include "render/rendercommand.h"

class Prefs;

// Where a deliverable's output of a clip goes: its folder and name templates
// filled in for the clip, and the clashes between the outputs of all clips.
//
// Vocabulary:
// - template: a folder or a name with tokens in braces, "{out}/REVIEW/{card}",
//   "{clip}_{tc}"; the text outside the tokens is the template's literal text;
// - token: one of {out} {clip} {ext} {reel} {card} {subfolders} {date} {day}
//   {tc} {preset} {deliverable} {res} {fps} (outputTemplateTokens());
// - component: one folder name or the file name of a path;
// - safe component: one that exFAT and SMB shares can hold as it is, so that
//   the name on the volume is the name planned: no < > : " / \ | ? * and no
//   control characters, no trailing dot or space, not a DOS device name
//   (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension), in Unicode
//   NFC, at most 255 UTF-16 units and 255 UTF-8 bytes long;
// - clash key: a path as a case-insensitive volume compares it (outputClashKey()).
//
// A folder template begins with "{out}", the output folder as it is set; the
// separator between its components is "/" whatever the system. Every other
// token's value comes from the clip, its path or the settings, so it is made
// safe (safeTokenValue()) and can neither add a component nor leave the output
// folder: "/", "\\" become "-", a value "." or ".." becomes empty.

// The tokens a template may hold, without braces, in the order above.
QStringList outputTemplateTokens();

// Whether a template is a folder template (components separated by "/", the
// first one "{out}") or a name template (one component, the preset's extension
// appended).
enum class TemplateRole {
    Folder,
    Name,
};

// Why `text` can't be used as a template of `role`, for the user; empty when
// it can. An empty text is the default template and can.
//
// Refused: a "{" without its "}" or a "}" without its "{", an unknown token,
// a literal character a safe component can't hold (a control character or one
// of < > : " \ | ? *; "/" in a name), a component whose literal text ends in a
// dot or a space, is "." or "..", or (wholly literal) is a DOS device name, a
// literal text of a component over 255 UTF-16 units or UTF-8 bytes. A folder
// template: an empty component ("{out}//x"), a first component other than
// "{out}", "{out}" anywhere else, "{subfolders}" with anything else in its
// component. A name template: "{out}" and "{subfolders}".
QString templateRefusal(const QString &text, TemplateRole role);

// A token's value as a safe component: NFC; "<", ">", ":", '"', "/", "\\",
// "|", "?", "*" and control characters (C0, DEL, C1) each become "-";
// trailing dots and spaces removed; a DOS device name (the part before the
// first dot, trailing spaces ignored, in any case: "con", "LPT1.txt") gets a
// "_" prefix. The length is not checked here: the component it ends up in is.
// "..", "." and " . " give an empty text.
QString safeTokenValue(const QString &value);

// What a clip's templates are filled from besides the clip and the deliverable.
struct NamingSettings
{
    QString outputFolder{}; // {out}: the output folder, `lastoutputloc`
    QString watchFolder{}; // {card} and {subfolders} are the clip's folders below it
    bool retainSub = false; // the default folder is "{out}/{subfolders}" rather than "{out}"
    QString shootDay{}; // {day}, as the setting gives it
    // {date}, as YYYYMMDD: the date of the clip, which the caller gives. The
    // clip record holds no date of its own; clipDateOf() gives the one to use.
    QDate clipDate{};
};

// The naming settings `prefs` holds now: the output folder `lastoutputloc`,
// the watch folder `watchfolder`, Retain subfolders `retainSub` (as
// Prefs::flag reads it) and the shoot day `shootDay`: a text as it is, a
// whole number in decimal; left out (as it is until the user sets one), or
// anything else, no shoot day. The clip date is left for the caller.
NamingSettings namingSettings(const Prefs &prefs);

// The date {date} stands for: the local date of the clip file's last
// modification. A card copied with its times kept (cp -p, rsync -t, the
// desktop's copy) keeps the camera's; a clip still being written gives the
// day of its copy. An invalid date when the file can't be looked at. Looks at
// the file: not for the window's thread.
QDate clipDateOf(const QString &clipPath);

// The folder and path of `deliverable`'s output of `clip`, written with the
// preset's `extension` (".mov"): its folder template (empty: "{out}", or
// "{out}/{subfolders}" with `retainSub`) and name template (empty: "{clip}")
// filled in, components joined with the running system's separator, the
// extension appended to the name.
//
// Token values: {out} the output folder as it is; {clip} and {reel} the
// clip's base name (the reel name its output is stamped with); {ext} the
// clip's own extension without the dot ("MXF", empty without one); {card}
// the first of the clip's folders below the watch folder, {subfolders} all
// of them, each a component (as Retain subfolders places outputs), both
// empty for a clip directly in the watch folder or outside it; {date} the
// clip date as YYYYMMDD; {day} the shoot day; {tc} the clip's start timecode
// with its separators as "-" ("01:00:00;02" gives "01-00-00-02"); {preset}
// the deliverable's preset name; {deliverable} its id; {res} the output's
// picture size ("1280x720" for a deliverable scaled so, else the clip's
// "1920x1080"); {fps} the clip's frame-rate label ("25", "29.97d").
//
// Each value is made safe (safeTokenValue()); a folder component left empty
// is dropped ("{out}/{card}" for a clip directly in the watch folder is the
// output folder), then each component as a whole loses trailing dots and
// spaces and gets the "_" prefix when it is a device name.
//
// Refused, naming the deliverable: no output folder, a template refused by
// templateRefusal(), a token whose value the clip doesn't have yet (no start
// timecode, no frame-rate label or picture size, no clip date, no shoot day
// set), an empty name, a component over 255 UTF-16 units or 255 UTF-8 bytes.
OutputLocation deliverableOutputLocation(const Deliverable &deliverable, const QString &extension,
    const ClipInfo &clip, const NamingSettings &naming);

// ---- Clashes ---------------------------------------------------------------
//
// exFAT and SMB shares compare names without case (and macOS volumes in any
// normalisation form): writing "c0001.MOV" after "C0001.mov" replaces it
// silently. The watch engine plans every output of every clip, then asks
// findOutputClashes() which of them must fail rather than be written; an
// output is never numbered nor written over another.

// `path` as a case-insensitive volume compares it: NFC, case-folded, and on
// Windows "\\" read as "/". Two paths with equal keys are one file there.
QString outputClashKey(const QString &path);

// One output the engine means to write.
struct PlannedOutput
{
    QString clip{}; // the clip's path (or any text that tells the clips apart)
    QString deliverable{}; // its id; empty for the single output without a set
    QString path{};
};

// One planned output that must not be written, and why.
struct OutputClash
{
    int index = -1; // of the planned output that must fail
    QString path{}; // its path
    QString otherPath{}; // the path it would be the same file as
    // For the user: "<path> would be the same file as <otherPath> (names
    // compared without case)", or "... as <otherPath>, planned for <clip>".
    QString reason{};
};

// The planned outputs that clash with an earlier planned output or with a
// file already there, in the order of `planned`. The first output of a clash
// key keeps it; each later one with the same key clashes with it (the clip
// planned first keeps its name, so the engine can plan clips as they come).
// `existingFiles` are the paths of the files already in the output folders:
// one equal to a planned path in every character (on Windows either
// separator) is that output itself, written before (the clip is done, no
// clash); one equal only by its key is another file, and the planned output
// clashes with it. So `planned` holds the outputs of every clip the engine
// knows, done ones too: a done clip's output is what keeps another clip from
// taking its name.
//
// The engine calls it with every output planned (planClipOutputs() gives a
// clip's) and the files listed in their folders, and fails each clip an
// OutputClash names, with its `reason`, before anything is rendered.
std::vector<OutputClash> findOutputClashes(
    const std::vector<PlannedOutput> &planned, const QStringList &existingFiles);
