// Finished clips dropped into the watch folder at once (moved in from
// `clips`), rendered by the real main window with its own timers: the wall
// time from the drop until every clip is "done" (its output checked and
// named). The baseline, in the same run: the same FFmpeg vectors, each built
// as the window builds it for the clip, writing into `baseline`, run back to
// back. Every vector is also printed ("vector" and the arguments, each
// followed by one blank, as the window's own diagnostic line has it), so the
// script can tell that the window ran exactly those.
//
// Prints "clip", "vector", "window" and "baseline" lines; fails when a clip
// isn't done or a baseline render fails.
//   bench_watchrender <clips> <watch> <output> <baseline> <ffmpeg> <ffprobe> <preset> <timeout seconds>
#include <algorithm>
#include <cstdio>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "watch/renderjob.h"
#include "watchbench.h"

using namespace watchbench;

namespace {

const char *inputName(InputForm input)
{
    switch (input) {
    case InputForm::Follow:
        return "follow";
    case InputForm::Path:
        return "path";
    case InputForm::Pipe:
        return "pipe";
    }
    return "?";
}

// When each clip's render started and ended, and how it read its clip.
struct ClipTimes
{
    double renderStart = -1;
    double checkStart = -1; // FFmpeg has ended, the output check begins
    double done = -1;
    int renders = 0;
    QString input{};
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9) {
        std::fprintf(stderr,
            "usage: bench_watchrender <clips> <watch> <output> <baseline> <ffmpeg> <ffprobe> <preset> "
            "<timeout seconds>\n");
        return 2;
    }
    const QString clipsFolder = args.at(1);
    const QString watchFolder = args.at(2);
    const QString outputFolder = args.at(3);
    const QString baselineFolder = args.at(4);
    const QString ffmpeg = args.at(5);
    const int timeoutMs = static_cast<int>(args.at(8).toDouble() * 1000);

    WatchWindow watch(ffmpeg, args.at(6), watchFolder, outputFolder, args.at(7));
    if (!watch.presetSet) {
        std::fprintf(stderr, "no preset %s\n", qPrintable(args.at(7)));
        return 1;
    }
    Mywindow &window = *watch.window;
    // The clips here may be small; the threshold only decides when a clip
    // is loaded, and these are finished when they come.
    {
        WatchEngine::Limits limits = window.engine->limits();
        limits.loadThresholdBytes = 0;
        window.engine->setLimits(limits);
    }
    window.show();
    runFor(1000); // past the start-up timers

    QStringList names = QDir(clipsFolder).entryList({QStringLiteral("*.mxf")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return 1;
    watch.press();
    if (!watch.watching())
        return 1;
    runFor(1500); // a few empty ticks, as before a card is copied in

    // The drop: every clip in at once.
    QElapsedTimer clock;
    clock.start();
    for (const QString &name : names) {
        if (!QFile::rename(clipsFolder + QLatin1Char('/') + name, watchFolder + QLatin1Char('/') + name))
            return 1;
    }

    std::map<QString, ClipTimes> times;
    std::vector<const RenderJob *> seen;
    const auto allEnded = [&] {
        const double now = secondsOf(clock.nsecsElapsed());
        // A job that ended may leave its address to the next one: only the
        // jobs of the last look count as seen.
        std::vector<const RenderJob *> current;
        for (const auto &job : window.engine->renders()) {
            current.push_back(job.get());
            if (job->phase() >= RenderJob::Phase::Checking && times[job->clip()->basename].checkStart < 0)
                times[job->clip()->basename].checkStart = now;
            if (std::find(seen.begin(), seen.end(), job.get()) != seen.end())
                continue;
            ClipTimes &clip = times[job->clip()->basename];
            if (clip.renderStart < 0)
                clip.renderStart = now;
            ++clip.renders;
            clip.input = QString::fromLatin1(inputName(job->input()));
        }
        seen = current;
        int ended = 0;
        for (const QString &name : names) {
            const auto clip = watch.clip(QFileInfo(name).completeBaseName());
            if (!clip || (clip->status != ClipStatus::Done && clip->status != ClipStatus::Failed))
                continue;
            ClipTimes &clipTimes = times[clip->basename];
            if (clipTimes.done < 0)
                clipTimes.done = now;
            ++ended;
        }
        return ended == names.size();
    };
    const bool ended = runUntil(allEnded, timeoutMs);
    const double windowSeconds = secondsOf(clock.nsecsElapsed());
    watch.press();

    int done = 0;
    for (const QString &name : names) {
        const QString basename = QFileInfo(name).completeBaseName();
        const auto clip = watch.clip(basename);
        const ClipTimes &clipTimes = times[basename];
        const QString status = clip ? clipStatusText(clip->status) : QStringLiteral("not loaded");
        done += status == QLatin1String("done") ? 1 : 0;
        std::printf(
            "clip %s status %s render_start_s %.2f check_start_s %.2f done_s %.2f renders %d input %s\n",
            qPrintable(basename), qPrintable(status), clipTimes.renderStart, clipTimes.checkStart,
            clipTimes.done, clipTimes.renders,
            qPrintable(clipTimes.input.isEmpty() ? QStringLiteral("-") : clipTimes.input));
        if (clip && status == QLatin1String("failed"))
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(basename), qPrintable(clip->failure));
    }
    std::printf("window clips %d done %d seconds %.3f\n", int(names.size()), done, windowSeconds);
    std::fflush(stdout);
    if (!ended || done != names.size())
        return 1;

    // The baseline: the same vectors, by hand, one after another.
    std::vector<QStringList> vectors;
    for (const QString &name : names) {
        const auto clip = watch.clip(QFileInfo(name).completeBaseName());
        const QString finalPath = watch.outputPathFor(*clip);
        QString line = QStringLiteral("vector ");
        for (const QString &argument :
            watch.renderArguments(*clip, temporaryOutputPath(finalPath), InputForm::Path))
            line += argument + QLatin1Char(' ');
        std::printf("%s\n", qPrintable(line));
        vectors.push_back(watch.renderArguments(
            *clip, baselineFolder + QLatin1Char('/') + QFileInfo(finalPath).fileName(), InputForm::Path));
    }
    std::fflush(stdout);
    QElapsedTimer baseline;
    baseline.start();
    double longest = 0;
    for (const QStringList &vector : vectors) {
        QElapsedTimer one;
        one.start();
        QByteArray said;
        if (runProgram(ffmpeg, vector, &said) != 0) {
            std::fprintf(stderr, "baseline render failed:\n%s\n", said.right(2000).constData());
            return 1;
        }
        longest = std::max(longest, secondsOf(one.nsecsElapsed()));
    }
    std::printf("baseline clips %zu seconds %.3f longest_render_s %.3f\n", vectors.size(),
        secondsOf(baseline.nsecsElapsed()), longest);
    return 0;
}
