// The headless service against the window, in one process of measuring.
//
// Overhead per clip: rounds that alternate the real main window (offscreen,
// its own timers) and the real reelwright-watch (a child process, no display),
// each watching an empty folder into which the same finished clips are then
// dropped at once; the wall time from the drop until every clip is done (the
// window's statuses; the service's "done" lines). Same clips, same preset, same
// timers (a tick a second, 800 ms before a render starts), so the difference
// is what each adds around the same renders. Goal: the service at most equal.
//
// Memory: rounds that alternate reelwright-watch watching an idle folder of
// `files` files for `idle seconds`, and bench_emptycore (a bare
// QCoreApplication running its event loop for as long), reading each one's
// peak resident memory (VmHWM) before ending it. Goal: at most 2x.
//
// Prints "overhead" and "memory" lines with the medians and the ratios.
//   bench_service <reelwright-watch> <bench_emptycore> <ffmpeg> <ffprobe> <clips> <rounds> <files> <idle
//   seconds>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "programhome.h"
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

// `count` hard links to `source` named Clip001.mxf and on, in `folder`.
bool makeClips(const QString &source, const QString &folder, int count)
{
    for (int i = 1; i <= count; ++i) {
        const QString name = folder + QStringLiteral("/Clip%1.mxf").arg(i, 3, 10, QLatin1Char('0'));
        if (!QFile::link(source, name) && !QFile::copy(source, name))
            return false;
    }
    return true;
}

bool drop(const QString &from, const QString &to)
{
    for (const QString &name : QDir(from).entryList({QStringLiteral("*.mxf")}, QDir::Files)) {
        if (!QFile::rename(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Seconds from the drop to every clip done, in the window; -1 when not all were.
double windowRound(
    const QString &ffmpeg, const QString &ffprobe, const QString &clips, const QString &root, int count)
{
    const QString watchFolder = root + QStringLiteral("/watch");
    const QString outFolder = root + QStringLiteral("/out");
    QDir().mkpath(watchFolder);
    QDir().mkpath(outFolder);
    WatchWindow watch(ffmpeg, ffprobe, watchFolder, outFolder, QStringLiteral("H264 Mp4, Ultrafast"));
    runFor(1000);
    watch.press();
    runFor(1500);
    QElapsedTimer clock;
    clock.start();
    if (!drop(clips, watchFolder))
        return -1;
    const bool done = runUntil(
        [&] {
            int finished = 0;
            for (const auto &clip : watch.window->engine->clips())
                finished += clip->status == ClipStatus::Done;
            return finished == count;
        },
        600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    watch.press();
    return done ? seconds : -1;
}

// The same with the service: started on the empty folder, the clips dropped,
// its "done" lines counted.
double serviceRound(const QString &program, const QString &clips, const QString &root, int count)
{
    const QString watchFolder = root + QStringLiteral("/watch");
    const QString outFolder = root + QStringLiteral("/out");
    QDir().mkpath(watchFolder);
    QDir().mkpath(outFolder);
    QProcess service;
    QProcessEnvironment env
        = isolatedProgramEnvironment(root + QStringLiteral("/home"), root + QStringLiteral("/run"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    service.setProcessEnvironment(env);
    service.start(program,
        {QStringLiteral("--watch"), watchFolder, QStringLiteral("--output"), outFolder,
            QStringLiteral("--preset"), QStringLiteral("H264 Mp4, Ultrafast"), QStringLiteral("--json")});
    if (!service.waitForStarted())
        return -1;
    runFor(2500);
    QElapsedTimer clock;
    clock.start();
    if (!drop(clips, watchFolder))
        return -1;
    QByteArray output;
    const bool done = runUntil(
        [&] {
            output += service.readAllStandardOutput();
            return output.count("\"event\":\"done\"") == count;
        },
        600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    service.terminate();
    service.waitForFinished(30000);
    return done ? seconds : -1;
}

// The peak resident memory, in kB, of a program run for `seconds` and then ended.
qint64 peakMemory(const QString &program, const QStringList &arguments, const QString &root, int seconds)
{
    QProcess process;
    QProcessEnvironment env
        = isolatedProgramEnvironment(root + QStringLiteral("/home"), root + QStringLiteral("/run"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    runFor(seconds * 1000);
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    qint64 peak = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    process.terminate();
    process.waitForFinished(30000);
    return peak;
}

} // namespace

int main(int argc, char **argv)
{
    // Standard output carries the results alone.
    traceTo(stderr);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9) {
        std::fprintf(stderr,
            "usage: bench_service <reelwright-watch> <bench_emptycore> <ffmpeg> <ffprobe> <clips> <rounds> "
            "<files> <idle seconds>\n");
        return 2;
    }
    const QString service = args.at(1);
    const QString emptyCore = args.at(2);
    const QString ffmpeg = args.at(3);
    const QString ffprobe = args.at(4);
    const int count = args.at(5).toInt();
    const int rounds = args.at(6).toInt();
    const int files = args.at(7).toInt();
    const int idleSeconds = args.at(8).toInt();

    QTemporaryDir work;
    // Over the 35 MiB the service takes a clip from: 2 s of 1080p DNxHD.
    const QString source = work.path() + QStringLiteral("/source.mxf");
    if (runProgram(ffmpeg,
            {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=1920x1080:rate=25:duration=2", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a", "-c:v",
                "dnxhd", "-b:v", "185M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
                "10:00:00:00", "-f", "mxf", source})
        != 0)
        return 1;

    std::vector<double> windowSeconds;
    std::vector<double> serviceSeconds;
    for (int round = 0; round < rounds; ++round) {
        for (const bool isService : {false, true}) {
            const QString root = work.path() + QStringLiteral("/round%1-%2").arg(round).arg(isService);
            const QString clips = root + QStringLiteral("/clips");
            QDir().mkpath(clips);
            if (!makeClips(source, clips, count))
                return 1;
            const double seconds = isService ? serviceRound(service, clips, root, count)
                                             : windowRound(ffmpeg, ffprobe, clips, root, count);
            if (seconds < 0) {
                std::fprintf(stderr, "%s round %d didn't render every clip\n",
                    isService ? "service" : "window", round);
                return 1;
            }
            (isService ? serviceSeconds : windowSeconds).push_back(seconds);
            std::printf("round %d %s %.2f s\n", round, isService ? "service" : "window", seconds);
            std::fflush(stdout);
        }
    }
    const double window = median(windowSeconds);
    const double watchService = median(serviceSeconds);
    std::printf("overhead: %d clips dropped at once, from the drop to every clip done, median of %d rounds: "
                "window %.2f s, service %.2f s; service/window %.2fx (goal <= 1.0x)\n",
        count, rounds, window, watchService, watchService / window);

    // An idle folder of many files that are no clips (and a few that are, too
    // small to be taken up yet).
    const QString idle = work.path() + QStringLiteral("/idle");
    const QString idleOut = work.path() + QStringLiteral("/idle-out");
    QDir().mkpath(idleOut);
    for (int i = 0; i < files; ++i) {
        const QString folder = idle + QStringLiteral("/card%1").arg(i / 100);
        QDir().mkpath(folder);
        QFile file(folder + (i % 10 ? QStringLiteral("/f%1.txt") : QStringLiteral("/c%1.mxf")).arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }
    std::vector<double> serviceKb;
    std::vector<double> emptyKb;
    for (int round = 0; round < rounds; ++round) {
        const QString root = work.path() + QStringLiteral("/memory%1").arg(round);
        serviceKb.push_back(double(peakMemory(service,
            {QStringLiteral("--watch"), idle, QStringLiteral("--output"), idleOut,
                QStringLiteral("--subfolders"), QStringLiteral("--preset"), QStringLiteral("Prores Proxy")},
            root, idleSeconds)));
        emptyKb.push_back(double(peakMemory(emptyCore, {}, root, idleSeconds)));
        std::printf("round %d memory: service %.0f kB, empty QCoreApplication %.0f kB\n", round,
            serviceKb.back(), emptyKb.back());
        std::fflush(stdout);
    }
    std::printf(
        "memory: watching %d files for %d s, peak resident, median of %d rounds: service %.0f kB, empty "
        "QCoreApplication %.0f kB; ratio %.2fx (goal <= 2x)\n",
        files, idleSeconds, rounds, median(serviceKb), median(emptyKb), median(serviceKb) / median(emptyKb));
    return 0;
}
