// The watch tick on a large tree: a window watching a folder with "Include
// subfolders" on, whose tree holds a hundred thousand files of which few are
// clips. Measures
//   - one look at the folders (scanWatchFolders, asked as the tick asks it),
//     run directly, `repeats` times;
//   - the window's ticks while watching for `watch seconds`: from the tick to
//     its look's result on the GUI thread;
//   - the longest the event loop is blocked meanwhile (a 5 ms timer's latest
//     tick, as bench_tableload measures it), against the idle window;
//   - how many ticks it takes to notice a clip moved into the tree right after
//     a tick's look has started (the worst moment for it).
// The script compares the looks with `find` listing the same tree.
//
// Prints lines starting "scan", "tick", "phase" and "noticed"; fails when the
// dropped clip isn't noticed.
//   bench_watchtick <tree> <output folder> <clip to drop> <dropped path> <ffmpeg> <ffprobe>
//                   <repeats> <watch seconds>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QFile>
#include <QFutureWatcher>

#include "clips/clipscan.h"
#include "latenessprobe.h"
#include "watchbench.h"

using namespace lateness;
using namespace watchbench;

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printTimes(const char *name, const std::vector<double> &ms)
{
    std::printf("%s count %zu min_ms %.1f median_ms %.1f max_ms %.1f\n", name, ms.size(),
        ms.empty() ? 0.0 : *std::min_element(ms.begin(), ms.end()), median(ms),
        ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9) {
        std::fprintf(stderr,
            "usage: bench_watchtick <tree> <output folder> <clip to drop> <dropped path> <ffmpeg> <ffprobe> "
            "<repeats> <watch seconds>\n");
        return 2;
    }
    const QString tree = args.at(1);
    const QString output = args.at(2);
    const QString clipToDrop = args.at(3);
    const QString droppedPath = args.at(4);
    const int repeats = args.at(7).toInt();
    const int watchMs = static_cast<int>(args.at(8).toDouble() * 1000);

    WatchWindow watch(args.at(5), args.at(6), tree, output, QStringLiteral("H264 Mp4, Ultrafast"));
    if (!watch.presetSet)
        return 1;
    Mywindow &window = *watch.window;
    window.prefs.set("sourceSub", true);
    window.show();
    runFor(1000); // past the start-up timers

    // 1. The look alone, asked as the tick asks it: nothing loaded yet.
    WatchScanRequest request;
    request.watchfolder = tree;
    request.outputFolder = output;
    request.outputExtension = QStringLiteral(".mp4");
    request.sourceSub = true;
    request.threshold = window.engine->limits().loadThresholdBytes;
    std::vector<double> scanMs;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        const WatchScan scan = scanWatchFolders(request);
        scanMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        // The tree's empty clip files never load; one past the threshold would.
        const auto large = std::find_if(
            scan.newClips.begin(), scan.newClips.end(), [](const NewClipFile &file) { return file.large; });
        if (large != scan.newClips.end()) {
            std::fprintf(stderr, "the tree already holds a clip to load: %s\n", qPrintable(large->path));
            return 1;
        }
    }
    printTimes("scan", scanMs);
    const auto clips = getfiles({tree}, true);
    std::printf("clips_in_tree %d\n", clips ? int(clips->paths.size()) : 0);

    // 2. The window idle, not watching.
    LatenessProbe probe;
    probe.start();
    runFor(3000);
    probe.stop();
    std::printf("phase idle block_ms %.1f block_cpu_ms %.1f\n", probe.worstMs(), probe.worstCpuMs());

    // 3. Watching: every tick timed to its look's result; after `watchMs` the
    // clip is moved in right after a tick's look has started.
    std::vector<double> tickMs;
    QElapsedTimer tickClock;
    bool tickRunning = false;
    QFutureWatcherBase *looks = nullptr;
    QElapsedTimer watchClock;
    int ticks = 0;
    int dropTick = -1;
    QElapsedTimer sinceDrop;
    int noticedTick = -1;
    double noticedSeconds = 0;
    const size_t loadedBefore = window.engine->clips().size();

    const auto checkNoticed = [&] {
        if (dropTick >= 0 && noticedTick < 0 && window.engine->clips().size() > loadedBefore) {
            noticedTick = ticks;
            noticedSeconds = secondsOf(sinceDrop.nsecsElapsed());
        }
    };
    const auto onTick = [&] {
        ++ticks;
        if (!looks) {
            looks = window.findChild<QFutureWatcherBase *>();
            if (looks) {
                QObject::connect(looks, &QFutureWatcherBase::finished, &app, [&] {
                    if (tickRunning) {
                        tickMs.push_back(static_cast<double>(tickClock.nsecsElapsed()) / 1e6);
                        tickRunning = false;
                    }
                    checkNoticed();
                });
            }
        }
        // A tick whose look started now (one still running from before makes
        // the tick skip its own).
        if (looks && looks->isRunning() && !tickRunning) {
            tickRunning = true;
            tickClock.start();
        }
        if (dropTick < 0 && watchClock.elapsed() >= watchMs && tickRunning) {
            if (!QFile::rename(clipToDrop, droppedPath)) {
                std::fprintf(stderr, "can't move the clip into the tree: %s\n", qPrintable(droppedPath));
                QCoreApplication::exit(1);
            }
            dropTick = ticks;
            sinceDrop.start();
        }
    };

    probe.start();
    watchClock.start();
    watch.press();
    if (!watch.watching() || !window.engine->watchTimer())
        return 1;
    QObject::connect(window.engine->watchTimer(), &QTimer::timeout, &app, onTick);
    const bool noticed = runUntil([&] { return noticedTick >= 0; }, watchMs + 30000);
    // The new clip's probe ends within this, and no render starts.
    watch.press();
    runFor(2000);
    probe.stop();

    printTimes("tick", tickMs);
    std::printf("phase watching seconds %.1f ticks %d block_ms %.1f block_cpu_ms %.1f\n",
        secondsOf(watchClock.nsecsElapsed()), ticks, probe.worstMs(), probe.worstCpuMs());
    if (!noticed) {
        std::printf("noticed no\n");
        return 1;
    }
    // Counting the tick whose look was already running when the clip came.
    std::printf("noticed ticks %d seconds %.2f\n", noticedTick - dropTick + 1, noticedSeconds);
    std::fflush(stdout);
    return 0;
}
