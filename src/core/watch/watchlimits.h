#pragma once

#include <QtGlobal>

#include "watch/copywatch.h"
#include "watch/decisions.h"

// Limits of the watch loop and of each render it runs; tests lower them.
struct WatchLimits
{
    qint64 loadThresholdBytes = clipLoadThresholdBytes;
    CopyLimits copy{};
    int tickMs = 1000;
    int renderStartDelayMs = 800;
    // How long FFprobe may take over an output check.
    int checkTimeoutMs = 60000;
    // Renders of a clip whose source changed after FFmpeg had read it,
    // after the first.
    int maxRerenders = 3;
    // A render whose FFmpeg gives no progress report for this long (and
    // doesn't wait for the copy) is stopped and its clip failed.
    qint64 noProgressMs = 300 * 1000;
    // How often the renders are looked at for that.
    int watchdogMs = 1000;
    // Whether a clip read by its path is hashed beside FFmpeg (a clip fed
    // through a pipe is hashed as it is fed). Off only to measure what
    // hashing costs.
    bool hashSources = true;
    // The farm: how often its jobs are looked at; how long a job may go
    // unseen (Slurm forgot it, or doesn't answer) before its clip fails;
    // how long after Slurm couldn't be reached the next submission waits.
    int farmPollMs = 2000;
    qint64 farmUnseenMs = 60 * 1000;
    qint64 farmRetryMs = 30 * 1000;
    // A job Slurm keeps PENDING this long has its row and the status line
    // say why (squeue's reason).
    qint64 farmPendingSayMs = 10 * 60 * 1000;
    // Slurm unreachable this long without a word from it in between halts
    // watching with the reason (a run that must end, --once); 0: never, the
    // clips wait for it.
    qint64 farmUnreachableHaltMs = 0;
};
