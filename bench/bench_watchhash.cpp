// What hashing every clip costs a watched render: rounds that alternate the
// real main window rendering the same finished clips with the clips' hashing
// on (read once beside FFmpeg, as it always is) and off, each round in fresh
// folders; the wall time from the drop until every clip is done. Both write
// the same record (the outputs' hashes, the hash list, the CSV); only the
// sources' hashing differs. Goal: at most 1.03x.
//
// Prints a line per round and the medians with the ratio.
//   bench_watchhash <ffmpeg> <ffprobe> <clip seconds> <clips> <rounds>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "trace.h"
#include "watchbench.h"

using namespace watchbench;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Seconds from the drop of `count` links to `source` to every clip done.
double round(const QString &ffmpeg, const QString &ffprobe, const QString &source, const QString &root,
    int count, bool hashing)
{
    const QString clips = root + QStringLiteral("/clips");
    const QString watchFolder = root + QStringLiteral("/watch");
    const QString outFolder = root + QStringLiteral("/out");
    for (const QString &folder : {clips, watchFolder, outFolder})
        QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i)
        if (!QFile::link(source, clips + QStringLiteral("/Clip%1.mxf").arg(i)))
            return -1;
    WatchWindow watch(ffmpeg, ffprobe, watchFolder, outFolder, QStringLiteral("Prores Proxy"));
    {
        WatchEngine::Limits limits = watch.window->engine->limits();
        limits.hashSources = hashing;
        watch.window->engine->setLimits(limits);
    }
    runFor(1000);
    watch.press();
    runFor(1500);
    QElapsedTimer clock;
    clock.start();
    for (const QString &name : QDir(clips).entryList(QDir::Files))
        if (!QFile::rename(clips + QLatin1Char('/') + name, watchFolder + QLatin1Char('/') + name))
            return -1;
    const bool done = runUntil(
        [&] {
            int finished = 0;
            for (const auto &clip : watch.window->engine->clips())
                finished += clip->status == ClipStatus::Done;
            return finished == count;
        },
        3600 * 1000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    watch.press();
    return done ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Standard output carries the results alone.
    traceTo(stderr);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: bench_watchhash <ffmpeg> <ffprobe> <clip seconds> <clips> <rounds>\n");
        return 2;
    }
    const QString ffmpeg = args.at(1);
    const QString ffprobe = args.at(2);
    const QString seconds = args.at(3);
    const int count = args.at(4).toInt();
    const int rounds = args.at(5).toInt();

    QTemporaryDir work;
    // 1080p DNxHD, about 23 MB a second: a large file to hash, a render of seconds.
    const QString source = work.path() + QStringLiteral("/source.mxf");
    if (runProgram(ffmpeg,
            {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=1920x1080:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-map", "0:v", "-map", "1:a",
                "-c:v", "dnxhd", "-b:v", "185M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
                "10:00:00:00", "-f", "mxf", source})
        != 0)
        return 1;

    std::vector<double> with;
    std::vector<double> without;
    for (int r = 0; r < rounds; ++r) {
        for (const bool hashing : {true, false}) {
            const double s = round(ffmpeg, ffprobe, source,
                work.path() + QStringLiteral("/round%1-%2").arg(r).arg(hashing), count, hashing);
            if (s < 0) {
                std::fprintf(stderr, "round %d (%s) didn't render every clip\n", r,
                    hashing ? "hashing" : "not hashing");
                return 1;
            }
            (hashing ? with : without).push_back(s);
            std::printf("round %d, %s: %.2f s\n", r, hashing ? "hashing the clips" : "without hashing", s);
            std::fflush(stdout);
        }
    }
    std::printf(
        "hashing: %d clips of %s s (%.0f MB each), from the drop to every clip done, median of %d rounds: "
        "%.2f s hashing, %.2f s without; ratio %.3fx (goal <= 1.03x)\n",
        count, qPrintable(seconds), QFileInfo(source).size() / 1e6, rounds, median(with), median(without),
        median(with) / median(without));
    return 0;
}
