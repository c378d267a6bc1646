// Loads a folder of clips the way the window does: collect, probe each clip
// through ProbeQueue, analyse each answer. Prints the time until every record is
// analysed, and fails when a clip wasn't analysed or more probes ran at once than
// the bound.
//   bench_probeload <folder> <ffprobe> <bound>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "clips/clipinfo.h"
#include "clips/clipscan.h"
#include "clips/proberun.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_probeload <folder> <ffprobe> <bound>\n");
        return 2;
    }
    const QString ffprobe = args.at(2);
    const int bound = args.at(3).toInt();

    QElapsedTimer timer;
    timer.start();
    const std::optional<CollectedFiles> found = getfiles({args.at(1)}, false);
    if (!found) {
        std::fprintf(stderr, "no clips in %s\n", qPrintable(args.at(1)));
        return 2;
    }

    std::vector<ClipInfo> clips;
    clips.reserve(static_cast<size_t>(found->paths.size()));
    for (const QString &path : found->paths)
        clips.push_back(createclip(path));

    ProbeQueue queue;
    queue.setMaxRunning(bound);
    size_t finished = 0;
    int peak = 0;
    QObject::connect(
        &queue, &ProbeQueue::runningChanged, &app, [&peak](int running) { peak = std::max(peak, running); });
    for (size_t i = 0; i < clips.size(); ++i) {
        QObject::connect(queue.probe(ffprobe, clips[i].fullpath), &ProbeRun::finished, &app,
            [&, i](const ProbeOutcome &outcome) {
                applyProbeOutcome(clips.at(i), outcome);
                if (++finished == clips.size())
                    app.quit();
            });
    }
    app.exec();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    int analysed = 0;
    for (const ClipInfo &clip : clips)
        analysed += clip.processed && clip.status == ClipStatus::Todo ? 1 : 0;
    std::printf("clips %d analysed %d seconds %.3f peak %d bound %d\n", static_cast<int>(clips.size()),
        analysed, seconds, peak, bound);
    return analysed == static_cast<int>(clips.size()) && peak <= bound ? 0 : 1;
}
