// Helper of bench_deliverables.sh.
//
//   bench_deliverables vectors <ffprobe> <clip> <folder> <font> <scale WxH or "source">
//     Probes the clip as the product does and writes the argument vectors
//     (one argument after another, each ended by a NUL) into <folder>:
//     together_N_path / together_N_pipe (the first N deliverables from one
//     read, N = 1..4) and alone_K_path / alone_K_pipe (deliverable K by an
//     FFmpeg of its own). The deliverables, in order: ProRes Proxy MOV
//     (editorial), H.264 MP4 with burn-in (review), DNxHD 36 MXF (editorial),
//     H.264 MP4 at 1280x720 (review); the first three at the given size.
//
//     Also single_path (the single output of the H.264 preset without a
//     set, as the product builds it) and set1_path (a set of one deliverable
//     of no kind with that preset, which must be the same vector).
//
//   bench_deliverables product <ffmpeg> <ffprobe> <clips> <work> <font> <set file | none>
//     Watches copies of the finished clips in <clips> with the product's
//     engine (as the service does, no window; a render starts 100 ms after
//     its clip is found ready, as in the tests) into <work>/out, the H.264
//     preset chosen, and the set of <set file> when given. Prints "clips
//     wall_s cpu_s": from the start of watching until every clip is done
//     (its outputs checked, named and recorded), and the CPU (user + system)
//     of this process and the FFmpeg and FFprobe it ran meanwhile. Its trace
//     lines (each FFmpeg vector among them) go to standard error.
//
//   bench_deliverables run <ffmpeg> <vector file> [<file to feed>]
//     Runs FFmpeg with the vector, its standard input fed with the file when
//     given, and prints "wall_s cpu_s peak_rss_kb rchar read_bytes fed_bytes
//     exit": the wall time, its user + system CPU time and peak resident set
//     (wait4), and the bytes it read (/proc/PID/io, read once it has ended and
//     before it is reaped, so nothing is missed).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "clips/clipinfo.h"
#include "clips/proberun.h"
#include "probedclip.h"
#include "render/deliverablecommand.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watch/watchengine.h"

namespace {

int writeVectors(const QStringList &args)
{
    const QString ffprobe = args.at(0);
    const QString clipPath = args.at(1);
    const QDir folder(args.at(2));
    const QString font = args.at(3);
    const QString scale = args.at(4);

    ClipInfo clip = probedClip(ffprobe, clipPath);
    if (!clip.processed) {
        std::fprintf(stderr, "probe failed: %s\n", qPrintable(clip.failure));
        return 1;
    }

    int width = 0;
    int height = 0;
    if (scale != QLatin1String("source")) {
        width = scale.section(QLatin1Char('x'), 0, 0).toInt();
        height = scale.section(QLatin1Char('x'), 1, 1).toInt();
    }
    const auto deliverable = [&](const char *id, DeliverableKind kind, const QString &preset,
                                 const QStringList &video, const QStringList &audio, const char *extension) {
        DeliverableOutput out;
        out.id = QString::fromLatin1(id);
        out.kind = kind;
        out.presetName = preset;
        out.preset = {video, audio, QString::fromLatin1(extension)};
        out.outputPath = folder.filePath(QStringLiteral("out/") + out.id + out.preset.extension);
        out.scaleWidth = width;
        out.scaleHeight = height;
        out.audio = kind == DeliverableKind::Editorial ? AudioChoice::Source : AudioChoice::Patch;
        return out;
    };
    const QStringList pcm{"-c:a", "pcm_s24le"};
    const QStringList aac{"-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"};
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"};
    std::vector<DeliverableOutput> outputs{
        deliverable("editorial", DeliverableKind::Editorial, QStringLiteral("Prores Proxy"),
            {"-c:v", "prores", "-profile:v", "0", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"}, pcm, ".mov"),
        deliverable(
            "review", DeliverableKind::Review, QStringLiteral("H264 Mp4, Ultrafast"), h264, aac, ".mp4"),
        deliverable("avid", DeliverableKind::Editorial, QStringLiteral("DNxHD 36"),
            {"-c:v", "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p"}, pcm, ".mxf"),
        deliverable(
            "small", DeliverableKind::Review, QStringLiteral("H264 Mp4, Ultrafast"), h264, aac, ".mp4"),
    };
    outputs[1].burnin = true;
    outputs[3].scaleWidth = 1280;
    outputs[3].scaleHeight = 720;

    RenderSettings settings;
    folder.mkpath(QStringLiteral("out"));
    const auto save
        = [&](const QString &name, const std::vector<DeliverableOutput> &chosen, InputForm input) {
              const RenderCommand command = buildDeliverablesCommand(clip, settings, font, chosen, input);
              if (!command.ok()) {
                  std::fprintf(stderr, "%s refused: %s\n", qPrintable(name), qPrintable(command.refusal));
                  return false;
              }
              QFile file(folder.filePath(name));
              if (!file.open(QIODevice::WriteOnly))
                  return false;
              for (const QString &argument : command.arguments) {
                  file.write(argument.toUtf8());
                  file.write("", 1);
              }
              return true;
          };
    // The single output of the H.264 preset, and the set of one deliverable
    // of no kind that must render it with the same vector.
    RenderSettings single = settings;
    single.preset = QStringLiteral("H264 Mp4, Ultrafast");
    single.codecdict = {
        {"VideoCodec", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-crf", "23"}},
        {"AudioCodec", {"-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"}}, {"Format", {".mp4"}}};
    const QString singlePath = folder.filePath(QStringLiteral("out/single.mp4"));
    DeliverableOutput plain = deliverable("single", DeliverableKind::Plain, single.preset, h264, aac, ".mp4");
    plain.outputPath = singlePath;
    plain.scaleWidth = 0;
    plain.scaleHeight = 0;
    plain.audio = AudioChoice::Patch;
    const auto saveArguments = [&](const QString &name, const RenderCommand &command) {
        QFile file(folder.filePath(name));
        if (!command.ok() || !file.open(QIODevice::WriteOnly))
            return false;
        for (const QString &argument : command.arguments) {
            file.write(argument.toUtf8());
            file.write("", 1);
        }
        return true;
    };
    if (!saveArguments(QStringLiteral("single_path"),
            buildRenderCommand(clip, single, font, singlePath, InputForm::Path))
        || !saveArguments(QStringLiteral("set1_path"),
            buildDeliverablesCommand(clip, settings, font, {plain}, InputForm::Path)))
        return 1;
    for (size_t n = 1; n <= outputs.size(); ++n) {
        const std::vector<DeliverableOutput> first(outputs.begin(), outputs.begin() + long(n));
        const std::vector<DeliverableOutput> alone{outputs[n - 1]};
        const QString count = QString::number(n);
        const QString index = QString::number(n - 1);
        if (!save(QStringLiteral("together_") + count + QStringLiteral("_path"), first, InputForm::Path)
            || !save(QStringLiteral("together_") + count + QStringLiteral("_pipe"), first, InputForm::Pipe)
            || !save(QStringLiteral("alone_") + index + QStringLiteral("_path"), alone, InputForm::Path)
            || !save(QStringLiteral("alone_") + index + QStringLiteral("_pipe"), alone, InputForm::Pipe))
            return 1;
    }
    return 0;
}

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

long long ioField(const QByteArray &io, const char *name)
{
    for (const QByteArray &line : io.split('\n')) {
        if (line.startsWith(QByteArray(name) + ':'))
            return line.mid(int(std::strlen(name)) + 1).trimmed().toLongLong();
    }
    return -1;
}

int runVector(const QStringList &args)
{
    const QByteArray ffmpeg = args.at(0).toLocal8Bit();
    QFile vectorFile(args.at(1));
    if (!vectorFile.open(QIODevice::ReadOnly))
        return 1;
    std::vector<QByteArray> words{ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error"};
    const QByteArray content = vectorFile.readAll();
    for (const QByteArray &word : content.split('\0')) {
        if (!word.isEmpty())
            words.push_back(word);
    }
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QString feed = args.size() > 2 ? args.at(2) : QString();

    int pipeEnds[2] = {-1, -1};
    if (!feed.isEmpty() && pipe(pipeEnds) != 0)
        return 1;
    signal(SIGPIPE, SIG_IGN);
    const double started = now();
    const pid_t child = fork();
    if (child == 0) {
        // Its output would mix with ours; its errors stay on standard error.
        const int discard = open("/dev/null", O_WRONLY);
        dup2(discard, 1);
        if (!feed.isEmpty()) {
            dup2(pipeEnds[0], 0);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        } else {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    long long fed = 0;
    if (!feed.isEmpty()) {
        close(pipeEnds[0]);
        QFile file(feed);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.atEnd()) {
                const QByteArray piece = file.read(1 << 20);
                qsizetype at = 0;
                while (at < piece.size()) {
                    const ssize_t written
                        = write(pipeEnds[1], piece.constData() + at, size_t(piece.size() - at));
                    if (written < 0 && errno == EINTR)
                        continue;
                    if (written <= 0)
                        break;
                    at += written;
                }
                fed += at;
                if (at < piece.size())
                    break;
            }
        }
        close(pipeEnds[1]);
    }
    siginfo_t info{};
    waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT);
    QFile io(QStringLiteral("/proc/%1/io").arg(child));
    const QByteArray ioText = io.open(QIODevice::ReadOnly) ? io.readAll() : QByteArray();
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double wall = now() - started;
    std::printf("%.3f %.3f %ld %lld %lld %lld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
        usage.ru_maxrss, ioField(ioText, "rchar"), ioField(ioText, "read_bytes"), fed,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

// The CPU time of this process and of the children it has waited for.
double cpuSoFar()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return total;
}

int watchClips(const QStringList &args)
{
    const QString ffmpeg = args.at(0);
    const QString ffprobe = args.at(1);
    const QDir clips(args.at(2));
    const QDir work(args.at(3));
    const QString font = args.at(4);
    const QString set = args.at(5);
    traceTo(stderr);
    const QString watch = work.filePath(QStringLiteral("watch"));
    const QString out = work.filePath(QStringLiteral("out"));
    QDir(watch).removeRecursively();
    QDir(out).removeRecursively();
    if (!QDir().mkpath(watch) || !QDir().mkpath(out))
        return 1;
    const QStringList names = clips.entryList({QStringLiteral("*.mxf")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        if (!QFile::copy(clips.filePath(name), QDir(watch).filePath(name)))
            return 1;

    Prefs prefs;
    prefs.loadprefs();
    prefs.setText("FFmpeg", ffmpeg);
    prefs.setText("FFprobe", ffprobe);
    prefs.setText("watchfolder", watch);
    prefs.setText("lastoutputloc", out);
    prefs.set("addbug", false);
    prefs.set("burnin", false);
    prefs.set("retainSub", false);
    prefs.set("sourceSub", false);
    if (const QString refused = prefs.choosePreset(QStringLiteral("H264 Mp4, Ultrafast"));
        !refused.isEmpty()) {
        std::fprintf(stderr, "the preset can't be chosen: %s\n", qPrintable(refused));
        return 1;
    }
    prefs.setText("deliverableSet", set == QLatin1String("none") ? QString() : set);
    WatchEngine engine(prefs, font);
    WatchEngine::Limits limits = engine.limits();
    limits.loadThresholdBytes = 0;
    limits.renderStartDelayMs = 100;
    engine.setLimits(limits);

    const auto ended = [&engine, &names] {
        if (engine.recordBeingWritten() || engine.clips().size() < size_t(names.size()))
            return false;
        return std::all_of(
            engine.clips().begin(), engine.clips().end(), [](const std::shared_ptr<ClipInfo> &clip) {
                return clip->status == ClipStatus::Done || clip->status == ClipStatus::Failed;
            });
    };
    const double cpuBefore = cpuSoFar();
    QElapsedTimer clock;
    clock.start();
    engine.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        if (ended() || clock.elapsed() > 30 * 60 * 1000)
            QCoreApplication::quit();
    });
    look.start(20);
    QCoreApplication::exec();
    const double wall = double(clock.elapsed()) / 1000;
    engine.stop();
    const double cpu = cpuSoFar() - cpuBefore;
    int done = 0;
    for (const std::shared_ptr<ClipInfo> &clip : engine.clips()) {
        if (clip->status == ClipStatus::Done)
            ++done;
        else
            std::fprintf(stderr, "not done: %s: %s\n", qPrintable(clip->fullpath), qPrintable(clip->failure));
    }
    if (done != names.size())
        return 1;
    std::printf("%d %.3f %.3f\n", done, wall, cpu);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 6 && args.first() == QLatin1String("vectors"))
        return writeVectors(args.mid(1));
    if (args.size() >= 3 && args.first() == QLatin1String("run"))
        return runVector(args.mid(1));
    if (args.size() >= 7 && args.first() == QLatin1String("product"))
        return watchClips(args.mid(1));
    std::fprintf(stderr,
        "usage: bench_deliverables vectors <ffprobe> <clip> <folder> <font> <WxH|source>\n"
        "       bench_deliverables run <ffmpeg> <vector file> [<file to feed>]\n"
        "       bench_deliverables product <ffmpeg> <ffprobe> <clips> <work> <font> <set file|none>\n");
    return 2;
}
