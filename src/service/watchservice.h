#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include "clips/clipinfo.h"
#include "watch/watchengine.h"
#include "watchevents.h"

class Prefs;

// The exit code of a --once run after the ingest record couldn't be written.
constexpr int recordFailedExitCode = 3;
// The exit code of a --once run that SIGTERM or SIGINT ended before every
// clip was done.
constexpr int cutShortExitCode = 4;
// How long the program may take to end once SIGTERM or SIGINT came.
constexpr int endBoundMs = 10 * 1000;

// The headless service around a watch engine: starts it, turns what it
// reports into lines on standard output, ends it when the system asks, and
// with --once exits once nothing is left to do.
//
// Exit codes of a --once run: 0 when every clip is done, 1 when a clip failed,
// 3 when the ingest record couldn't be written (whatever became of the
// clips: the record no longer tells what was done).
class WatchService : public QObject
{
    Q_OBJECT

public:
    // Watches with the settings in `prefs` (which must outlive it), burning
    // timecodes in with the font at `fontPath`, writing lines to `out`.
    WatchService(Prefs &prefs, const QString &fontPath, bool json, bool once, std::FILE *out = stdout,
        QObject *parent = nullptr);

    void start();
    // Stops taking clips, ends the render that runs as the window's close
    // does (FFmpeg stopped, its temporary removed, nothing under the output's
    // name) and quits the event loop with exit code 0, or cutShortExitCode
    // with --once.
    void end();

    WatchEngine &engine() { return *m_engine; }

private:
    void print(const WatchEvent &event);
    WatchEvent eventFor(const QString &name, const std::shared_ptr<ClipInfo> &clip) const;
    void probed(const std::shared_ptr<ClipInfo> &clip);
    void progressed(const std::shared_ptr<ClipInfo> &clip);
    void idle();
    // Ends a --once run with `code` once the record's last write has ended
    // (recordFailedExitCode instead when a write of it failed).
    void exitOnce(int code);

    WatchEngine *m_engine = nullptr;
    bool m_json = false;
    bool m_once = false;
    std::FILE *m_out = nullptr;
    bool m_idleSaid = false;
    bool m_ending = false;
    bool m_recordFailed = false;
    // The exit a --once run waits to make until the record is written.
    std::optional<int> m_onceExitCode{};
    // When each clip's last "rendering" line was printed: at most one a second.
    QHash<const ClipInfo *, QElapsedTimer> m_lastProgress;
};
