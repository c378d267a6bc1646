// Finished clips rendered by the real main window with its own timers: the
// wall time until every clip is "done" (its output checked and named), and
// until the first render began. "drop": the clips moved into the watch folder
// at once while watching; "card": already there when watching starts. The
// window renders `renders` clips at once (0: its own default).
//
// Prints "clip", "window" and two kinds of vector lines (each argument
// followed by one blank, as the window's own diagnostic line has it): "ran",
// the vector of each render as it began, with the temporary that render
// wrote, which must be among the window's diagnostic lines; and "vector",
// the same vector writing into `baseline` instead, which the script runs as
// the floor: FFmpeg alone. Fails when a clip isn't done.
//   bench_watchrender <clips> <watch> <output> <baseline> <ffmpeg> <ffprobe> <preset> <timeout seconds>
//                     <renders at once> <drop|card>
#include <algorithm>
#include <cstdio>
#include <map>

#include <QElapsedTimer>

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
    InputForm form = InputForm::Path;
    // The temporary the first render wrote.
    QString temporary{};
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 11) {
        std::fprintf(stderr,
            "usage: bench_watchrender <clips> <watch> <output> <baseline> <ffmpeg> <ffprobe> <preset> "
            "<timeout seconds> <renders at once> <drop|card>\n");
        return 2;
    }
    const QString clipsFolder = args.at(1);
    const QString watchFolder = args.at(2);
    const QString outputFolder = args.at(3);
    const QString baselineFolder = args.at(4);
    const QString ffmpeg = args.at(5);
    const int timeoutMs = static_cast<int>(args.at(8).toDouble() * 1000);
    const int rendersAtOnce = args.at(9).toInt();
    const bool card = args.at(10) == QLatin1String("card");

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
    if (rendersAtOnce > 0)
        window.prefs.set("rendersAtOnce", rendersAtOnce);
    window.show();
    runFor(1000); // past the start-up timers

    QStringList names = QDir(clipsFolder).entryList({QStringLiteral("*.mxf")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return 1;
    QElapsedTimer clock;
    const auto moveIn = [&] {
        for (const QString &name : names)
            if (!QFile::rename(clipsFolder + QLatin1Char('/') + name, watchFolder + QLatin1Char('/') + name))
                return false;
        return true;
    };
    if (card) {
        // The card is there before watching starts.
        if (!moveIn())
            return 1;
        clock.start();
        watch.press();
        if (!watch.watching())
            return 1;
    } else {
        watch.press();
        if (!watch.watching())
            return 1;
        runFor(1500); // a few empty ticks, as before a card is copied in
        // The drop: every clip in at once.
        clock.start();
        if (!moveIn())
            return 1;
    }

    std::map<QString, ClipTimes> times;
    // A job by its address and its temporary: a job that ended may leave its
    // address to the next one, whose temporary is another.
    using Seen = std::pair<const RenderJob *, QString>;
    std::vector<Seen> seen;
    const auto allEnded = [&] {
        const double now = secondsOf(clock.nsecsElapsed());
        // Only the jobs of the last look count as seen.
        std::vector<Seen> current;
        for (const auto &job : window.engine->renders()) {
            const Seen it{job.get(), job->temporaryPaths().value(0)};
            current.push_back(it);
            if (job->phase() >= RenderJob::Phase::Checking && times[job->clip()->basename].checkStart < 0)
                times[job->clip()->basename].checkStart = now;
            if (std::find(seen.begin(), seen.end(), it) != seen.end())
                continue;
            ClipTimes &clip = times[job->clip()->basename];
            if (clip.renderStart < 0)
                clip.renderStart = now;
            ++clip.renders;
            clip.input = QString::fromLatin1(inputName(job->input()));
            clip.form = job->input();
            if (clip.temporary.isEmpty() && !job->temporaryPaths().isEmpty())
                clip.temporary = job->temporaryPaths().front();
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
    double firstRender = -1;
    for (const auto &[name, clipTimes] : times)
        if (clipTimes.renderStart >= 0 && (firstRender < 0 || clipTimes.renderStart < firstRender))
            firstRender = clipTimes.renderStart;
    std::printf("window clips %d done %d seconds %.3f first_render_s %.3f\n", int(names.size()), done,
        windowSeconds, firstRender);
    std::fflush(stdout);
    if (!ended || done != names.size())
        return 1;

    // Each render's own vector, with the temporary it wrote; and the same
    // vector by path into the baseline folder, for the floor.
    for (const QString &name : names) {
        const QString basename = QFileInfo(name).completeBaseName();
        const auto clip = watch.clip(basename);
        const ClipTimes &clipTimes = times[basename];
        const QString finalPath = watch.outputPathFor(*clip);
        const auto line = [](const char *kind, const QStringList &arguments) {
            QString text = QString::fromLatin1(kind) + QLatin1Char(' ');
            for (const QString &argument : arguments)
                text += argument + QLatin1Char(' ');
            std::printf("%s\n", qPrintable(text));
        };
        if (!clipTimes.temporary.isEmpty())
            line("ran", watch.renderArguments(*clip, clipTimes.temporary, clipTimes.form));
        line("vector",
            watch.renderArguments(
                *clip, baselineFolder + QLatin1Char('/') + QFileInfo(finalPath).fileName(), InputForm::Path));
    }
    return 0;
}
