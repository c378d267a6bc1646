#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArrayList>
#include <QHash>
#include <QString>
#include <QStringList>

#include "clipinfo.h"

// The decisions of the watch loop: which new clip a tick loads, which loaded
// clips are done, which one renders next, where a render writes until its
// output has been checked. The window runs the timers and the processes and
// asks here.

// A new clip is loaded once its file is larger than this (35 MiB): smaller
// files are looked at again on the next tick.
inline constexpr qint64 clipLoadThresholdBytes = 35 * 1024 * 1024;

// The status line after a tick's dots: `current` with ". " appended while it is
// shorter than 130 characters, else `watchtext` again.
QString watchTickText(const QString &current, const QString &watchtext);

// What one look at the watch and output folders found. Made off the GUI
// thread (scanWatchFolders), read on it.
struct WatchScan
{
    // The first collected clip path that isn't loaded and is larger than the
    // threshold; empty when there is none.
    QString newClip{};
    // Base names of the output folder's files with the preset's extension
    // that are base names of loaded clips.
    QStringList doneNames{};
    // Sizes (bytes) of the files asked about in WatchScanRequest::sizesOf, -1
    // for one that can't be read.
    QHash<QString, qint64> sizes{};
    // Of those, the ones that end in an MXF random index pack.
    QHash<QString, bool> endsInPack{};
};

// What a look needs to know, copied so that it can run on another thread.
struct WatchScanRequest
{
    QString watchfolder{};
    QString outputFolder{};
    QString outputExtension{}; // the loaded preset's, ".mov"
    bool sourceSub = false;
    QStringList loadedPaths{};
    QStringList loadedNames{};
    // Loaded clips whose copy the loop follows (still to render, rendering, or
    // failed while growing).
    QStringList sizesOf{};
    qint64 threshold = clipLoadThresholdBytes;
};

// One look: collects the watch folder (getfiles with `sourceSub`, ".mxf"),
// takes the first path not in `loadedPaths` whose size is above `threshold`,
// collects the output folder with the preset's extension for done names, and
// reads the sizes asked for. A folder that doesn't exist gives nothing for it.
WatchScan scanWatchFolders(const WatchScanRequest &request);

// The base names in `outputPaths` that are in `loadedNames`, each once.
QStringList doneNamesAmong(const QStringList &outputPaths, const QStringList &loadedNames);

// Marks "done" every clip whose base name is in `doneNames` and whose status
// is "todo" (a clip rendering or failed keeps its status). True when one changed.
bool markDoneClips(const std::vector<std::shared_ptr<ClipInfo>> &clips, const QStringList &doneNames);

// Whether the clip may be rendered now: "todo" and its probe completed.
// A clip still probing waits; a "failed" or "done" clip never renders.
bool readyToRender(const ClipInfo &clip);

// The first clip of `clips` ready to render; null when none is.
std::shared_ptr<ClipInfo> clipToRender(const std::vector<std::shared_ptr<ClipInfo>> &clips);

// Where a render writes until its output has been checked: beside
// `finalPath`, named "._" + the final name's base name + ".rendering" + its
// extension ("/out/._Clip0042.rendering.mov" for "/out/Clip0042.mov"). The
// leading dot hides it; no clip is collected under a name starting "._", so no
// clip's base name can ever be taken from it and done detection (which
// collects the same way) never counts it; the extension keeps the format.
QString temporaryOutputPath(const QString &finalPath);

// The Status cell of a clip being rendered: "rendering" and the percentage of
// the clip's length reached ("rendering 42%"), or "rendering" alone while the
// time or the length isn't known. Clamped to 0..100.
QString renderingStatus(std::optional<double> reachedSeconds, double lengthSeconds);

// The reason a render that ended badly gives: "FFmpeg ended with exit code N"
// (or "FFmpeg crashed"), then its last output lines (at most `maxLines`),
// each on its own line.
QString renderFailure(int exitCode, bool crashed, const QStringList &lastLines, int maxLines = 5);
