#pragma once

#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"
#include "farm/slurmjob.h"
#include "platform.h"
#include "render/progress.h"
#include "render/rendercommand.h"
#include "watch/clipfeeder.h"
#include "watch/copywatch.h"
#include "watch/renderfiles.h"

// One render of one clip, from FFmpeg's start to the end of its output check.
// Each keeps its own clip, so that a second render started beside the first
// (a press of the button during a render) reports to the right row.
struct RenderJob
{
    std::shared_ptr<ClipInfo> clip;
    QPointer<QProcess> process;
    // Writes a clip that is still being copied into FFmpeg's standard input;
    // null when FFmpeg reads the finished file by its path.
    QPointer<ClipFeeder> feeder;
    InputForm input = InputForm::Path;
    // The folders when the render started, which its output and its record
    // go to and are read from whatever the settings say by its end; and which
    // output folder that was (none when it couldn't be told).
    QString outputFolder;
    std::optional<Platform::FileIdentity> outputFolderIdentity;
    QString watchFolder;
    // The output's name, and where FFmpeg writes until the check has passed.
    QString finalPath;
    QString temporaryPath;
    QString extension;
    // The patched channel count the output must carry.
    int channels = 0;
    // The field order the output is coded in (encodedFieldOrder()), checked
    // on the output; empty when it isn't coded interlaced.
    QString fieldOrder;
    // An OP-Atom set's audio files as this render reads them (the clip's
    // setAudio at its start), how FFmpeg reads each, and each one's look when
    // FFmpeg had all of it (at the start for one read by its path, at
    // FFmpeg's end for one it followed).
    std::vector<SetAudioFile> setAudio;
    std::vector<InputForm> setAudioInputs;
    std::vector<FileLook> setAudioRead;
    // The source when the render started, and when FFmpeg had all of it (the
    // start for a finished file, the feed's end for a growing one): a change
    // after either means the output may mix two versions of the clip.
    FileLook sourceAtStart{};
    FileLook sourceRead{};
    // The source when its output was checked.
    FileLook sourceAtCheck{};
    // What is found out about the source beside the render (its hash list's
    // record, its hashes when FFmpeg reads it by its path), once known; and
    // whether the check waits for it.
    QPointer<QFutureWatcher<RenderPreparation>> preparing;
    std::optional<RenderPreparation> prepared;
    bool checkedBeforePrepared = false;
    // Checks the source against its hash list, hashes the checked output and
    // writes it out to the disk, before it gets its name.
    QPointer<QFutureWatcher<FinalWrite>> finalWrite;
    std::optional<FinalWrite> finalWritten;
    // How long the render has taken, from FFmpeg's start.
    QElapsedTimer renderClock;

    // A render on the farm: its Slurm job (its id once sbatch answered), the
    // files it runs with, what Slurm said of it last and when.
    bool onFarm = false;
    QString farmJobId;
    FarmJobFiles farmFiles;
    QString farmState;
    qint64 farmSeenMs = 0;
    // Its record asked of scontrol, the answer not in yet.
    bool farmShowAsked = false;
    // Submitted again after its node failed.
    int farmResubmits = 0;
    // Cancelled because watching stopped: its clip goes back to wait.
    bool farmStopped = false;
    // When FFmpeg last reported progress (the engine's clock).
    qint64 lastProgressMs = 0;

    OutputLineReader reader;
    // FFmpeg's last output lines, the reason of a failed render.
    QStringList lastLines;
    // Why the render was ended from outside (a copy that stopped for good),
    // set before FFmpeg is stopped.
    QString endReason;
    // Set once the render has ended; the job is deleted from the event loop.
    bool ended = false;

    // The output check's two FFprobe answers: the source, probed again now
    // that it has stopped growing, and the output.
    bool checking = false;
    std::optional<ProbeOutcome> sourceProbe;
    std::optional<ProbeOutcome> outputProbe;
    // The set's audio files probed again, in the set's order.
    std::vector<std::optional<ProbeOutcome>> setAudioProbes;
};
