#pragma once

#include <QProcess>
#include <QString>

#include "clips/clipinfo.h"
#include "clips/proberun.h"

// The clip at `path` as the product's own probe makes it: FFprobe run with
// the probe's arguments, its answer read by the probe's analysis.
inline ClipInfo probedClip(const QString &ffprobe, const QString &path)
{
    QProcess process;
    process.start(ffprobe, ProbeQueue::probeArguments(path));
    process.waitForFinished(60000);
    ProbeOutcome outcome;
    outcome.started = true;
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    ClipInfo clip = createclip(path);
    applyProbeOutcome(clip, outcome);
    return clip;
}
