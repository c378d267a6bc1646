// Loads a folder of clips into the real main window, as a watch-folder pick does,
// and measures how long the event loop is kept from running meanwhile: a
// repeating timer records how late each of its ticks comes. The baselines, in the
// same process and the same run: the window idle, and the same folder loaded
// without the window (ProbeQueue and the analysis alone, as bench_probeload does),
// which puts the same FFprobe load on the machine.
//
// Prints one line per phase starting "phase", and fails when a clip wasn't
// analysed or the table doesn't show every clip probed.
//   bench_tableload <folder> <ffprobe> <idle seconds>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include <functional>
#include <sys/resource.h>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "appcontext.h"
#include "clips/clipscan.h"
#include "clips/proberun.h"
#include "latenessprobe.h"
#include "ui_mainwindow.h"
#include "windowInit.h"

using namespace lateness;

namespace {

// Times every event the loop hands out (the outermost ones): the longest in
// wall time and in this thread's CPU time. A block that is long in wall time
// but short in CPU time was the machine running something else, not our code.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || !m_timing)
            return QApplication::notify(receiver, event);
        ++m_depth;
        // Both may be gone once the event is handled (a deleteLater, a
        // single-shot timer's own object).
        const char *receiverClass = receiver->metaObject()->className();
        const int type = int(event->type());
        QElapsedTimer wall;
        wall.start();
        const qint64 cpuStart = threadCpuNs();
        const bool result = QApplication::notify(receiver, event);
        const qint64 cpu = threadCpuNs() - cpuStart;
        const qint64 elapsed = wall.nsecsElapsed();
        if (cpu > worstCpuNs) {
            worstCpuNs = cpu;
            worstCpuWhat = QString::fromLatin1(receiverClass) + QLatin1Char('/') + QString::number(type);
        }
        worstWallNs = std::max(worstWallNs, elapsed);
        --m_depth;
        return result;
    }
    void startTiming()
    {
        worstCpuNs = 0;
        worstWallNs = 0;
        m_timing = true;
    }
    void stopTiming() { m_timing = false; }

    qint64 worstCpuNs = 0;
    qint64 worstWallNs = 0;
    QString worstCpuWhat{};

private:
    int m_depth = 0;
    bool m_timing = false;
};

void runFor(QApplication &app, int milliseconds)
{
    QTimer::singleShot(milliseconds, &app, &QCoreApplication::quit);
    app.exec();
}

// What one phase measured.
struct Phase
{
    int clips = 0;
    double seconds = 0; // until every record was analysed
    double worstBlockMs = 0; // the timer's latest tick
    double worstBlockCpuMs = 0; // this thread's CPU time within that block
    long worstBlockFaults = 0; // major page faults within that block
    double worstBlockAtMs = 0; // when it began, from the phase's start
    double worstEventCpuMs = 0; // the longest single event handled, CPU time
    QString worstEvent{};
};

void print(const char *name, const Phase &phase)
{
    std::printf("phase %s clips %d seconds %.3f block_ms %.1f block_cpu_ms %.1f block_faults %ld "
                "block_at_ms %.0f event_cpu_ms %.1f event %s\n",
        name, phase.clips, phase.seconds, phase.worstBlockMs, phase.worstBlockCpuMs, phase.worstBlockFaults,
        phase.worstBlockAtMs, phase.worstEventCpuMs, qPrintable(phase.worstEvent));
}

// Runs the loop with the lateness timer going until `quit` is called (or for
// `milliseconds` when it is positive), after `begin` has run from the loop.
Phase measure(TimedApplication &app, const std::function<void()> &begin, int milliseconds = 0)
{
    LatenessProbe probe;
    probe.start();
    app.startTiming();
    QTimer::singleShot(0, &app, begin);
    if (milliseconds > 0)
        runFor(app, milliseconds);
    else
        app.exec();
    probe.stop();
    app.stopTiming();
    Phase phase;
    phase.worstBlockMs = probe.worstMs();
    phase.worstBlockCpuMs = probe.worstCpuMs();
    phase.worstBlockFaults = probe.worstFaults();
    phase.worstBlockAtMs = probe.worstAtMs();
    phase.worstEventCpuMs = static_cast<double>(app.worstCpuNs) / 1e6;
    phase.worstEvent = app.worstCpuWhat;
    return phase;
}

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_tableload <folder> <ffprobe> <idle seconds>\n");
        return 2;
    }
    const QString folder = args.at(1);
    const QString ffprobe = args.at(2);
    const int idleMs = static_cast<int>(args.at(3).toDouble() * 1000);

    // The data folder lies in a temporary HOME, never the user's.
    QTemporaryDir home;
    QTemporaryDir resources;
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    AppContext context(resources.path());

    Mywindow window(context);
    window.prefs.setText("FFprobe", ffprobe);
    window.folderDialog = [folder](QWidget *, const QString &, const QString &) { return folder; };
    window.show();
    // Past the start-up timers (the tool check at 600 ms) before measuring.
    runFor(app, 1000);

    // 1. The window idle.
    const Phase idle = measure(
        app, [] {}, idleMs);
    print("idle", idle);

    // 2. The same folder through the probe queue and the analysis alone.
    QElapsedTimer clock;
    std::vector<ClipInfo> bare;
    size_t bareDone = 0;
    ProbeQueue queue;
    Phase core = measure(app, [&] {
        clock.start();
        const std::optional<CollectedFiles> found = getfiles({folder}, false);
        for (const QString &path : found ? found->paths : QStringList())
            bare.push_back(createclip(path));
        for (size_t i = 0; i < bare.size(); ++i) {
            QObject::connect(queue.probe(ffprobe, bare[i].fullpath), &ProbeRun::finished, &app,
                [&, i](const ProbeOutcome &outcome) {
                    applyProbeOutcome(bare.at(i), outcome);
                    if (++bareDone == bare.size())
                        app.quit();
                });
        }
    });
    core.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    core.clips = static_cast<int>(bare.size());
    print("core", core);

    // 3. The window: the pick, then every probe's end and the table's rebuilds.
    int finished = 0;
    double analysedSeconds = 0;
    QObject::connect(window.engine, &WatchEngine::clipProbed, &app, [&](const std::shared_ptr<ClipInfo> &) {
        if (++finished == static_cast<int>(window.engine->clips().size())) {
            analysedSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            // Long enough for the gathered rebuild that follows the last probe.
            QTimer::singleShot(500, &app, &QCoreApplication::quit);
        }
    });
    // The pick runs from the event loop, like the button's click, so the
    // timer sees the time it takes as a block too.
    Phase loaded = measure(app, [&] {
        clock.start();
        window.pick_watchfolder(false);
    });
    loaded.seconds = analysedSeconds;
    loaded.clips = static_cast<int>(window.engine->clips().size());
    print("window", loaded);

    // One more rebuild of the whole table, every text already in place: what a
    // probe's end costs on a long list.
    QElapsedTimer rebuild;
    rebuild.start();
    window.displayClips();
    std::printf("rebuild_ms %.2f\n", static_cast<double>(rebuild.nsecsElapsed()) / 1e6);

    int analysed = 0;
    for (const auto &clip : window.engine->clips())
        analysed += clip->processed && clip->status == ClipStatus::Todo ? 1 : 0;
    const QTableWidget *table = window.ui->tableWidget;
    int rowsShown = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        rowsShown += table->item(row, 3) && table->item(row, 3)->text() == QLatin1String("25") ? 1 : 0;
    std::printf("checked analysed %d rows_shown %d\n", analysed, rowsShown);
    std::fflush(stdout);
    return loaded.clips > 0 && analysed == loaded.clips && rowsShown == loaded.clips
            && core.clips == loaded.clips
        ? 0
        : 1;
}
