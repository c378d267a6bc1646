#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "clips/clipscan.h"

// What the clips table shows of the to-do list: one row of five texts per clip
// record, and the columns' widths per system.
//
// Columns, in order: "Name" (the base name), "TC" (the start timecode), "Dur"
// (the length as a timecode at the clip's frame-rate label), "FPS" (the label)
// and "Status" (the clip status).

// The texts of one clips-table row, and the tool tip of its Status cell.
struct ClipRow
{
    QString name{};
    QString tc{};
    QString dur{};
    QString fps{};
    QString status{};
    // Shown over its Status cell: why the clip failed, and which output
    // channels its render filled with silence; empty when neither applies.
    QString statusToolTip{};
    // Shown over its Name cell: the picture's size once probed, and for a
    // stored frame that holds more, what was left out.
    QString nameToolTip{};

    // The five cell texts, column by column.
    std::array<QString, 5> cells() const { return {name, tc, dur, fps, status}; }

    bool operator==(const ClipRow &other) const
    {
        return cells() == other.cells() && statusToolTip == other.statusToolTip
            && nameToolTip == other.nameToolTip;
    }
    bool operator!=(const ClipRow &other) const { return !(*this == other); }
};

// The header labels of the clips table: "Name", "TC", "Dur", "FPS", "Status".
QStringList clipColumnLabels();

// The column widths in pixels for the running system (Platform::systemName()):
// 24, 70, 80, 80, 240 on "Windows"; 264, 84, 94, 94, 45 on macOS
// (Platform::isMacOS()); 111, 116, 116, 86, 152 on every other system, where
// the table's larger font needs them for a full timecode ("23:59:59;29"),
// "59.94d", "unknown" and "rendering 100%" to show whole.
std::array<int, 5> clipColumnWidths();

// The row that shows `clip`.
//
// TC and FPS are empty while unset (TC until the probe has been read, FPS for a
// clip without video). Dur is `length` seconds as a timecode at the label `fps`
// ("00:00:12:00" at "25", "00:00:10;00" at "29.97d"), or "NA" whenever that
// can't be worked out: `fps` still "unknown", unset, or no label Timecode
// reads. The Status cell's tool tip holds a "failed" clip's `failure` and the
// `silenceNote` of its render, one a line ("R is silence: the clip has 1 audio
// channel, the patch names channel 2"), then the `deliverableNote` of a
// render of a deliverable set. The Status cell is clipStatusText() of
// the status, `renderReached` and `length` ("todo", "rendering 42%"). The
// Name cell's tool tip is pictureText() once the clip is probed.
ClipRow clipRow(const ClipInfo &clip);

// The picture of a probed clip for the user: "Picture 1920x1080"; with an
// active picture "Picture 720x576 (stored 720x608; the 32 lines of vertical
// blanking above it are cropped)". Empty while `res` is unknown.
QString pictureText(const ClipInfo &clip);

// A fresh record for the clip at `path` as loading a folder makes it: Done at
// once when its base name is in `donelist` (its output was found), else Todo.
ClipInfo loadedClip(const QString &path, const QStringList &donelist);

// The reason a clip whose path isn't valid text fails with.
inline const QString unreadableNameReason = QStringLiteral("the file name isn't valid text; rename it");

// A record for the clip file at `nativePath` (the system's bytes), whose path
// isn't valid text: `fullpath` and `basename` in escapedPath()'s form, status
// Failed with unreadableNameReason. No program can be handed its path, so it
// is never probed and never rendered.
ClipInfo unreadableClip(const QByteArray &nativePath);

// The trace line for such a clip, naming its folder and its file name, escaped:
// the file name "Clip\xE9.mxf" in /w isn't valid text; rename it
QString unreadableClipLine(const QByteArray &nativePath);

// The records a collection loads: loadedClip() for each of `found.paths`, in
// their order, and unreadableClip() for each of `found.unreadable`, each placed
// by its escaped path among the others (the paths are in code-point order).
std::vector<ClipInfo> loadedClips(const CollectedFiles &found, const QStringList &donelist);
