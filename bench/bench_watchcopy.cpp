// A clip copied into the watch folder at a steady rate while the real main
// window watches with its own timers and threshold: the time from the copy's
// last byte until the clip is "done" (its output checked and named), against
// FFmpeg's own time to render the finished file (the vector the window builds
// for the clip, reading it by its path, into `baseline`). Then the same clip
// copied in under another name with one pause of `pause seconds` halfway: how
// many times it was rendered, and whether its output has every frame.
//
// Prints "copy" lines (one per copy) and a "baseline" line; fails when a clip
// isn't done or the baseline render fails.
//   bench_watchcopy <source clip> <watch> <output> <baseline> <ffmpeg> <ffprobe> <preset>
//                   <MB per second> <pause seconds>
#include <algorithm>
#include <cstdio>

#include <QFile>
#include <QFileInfo>

#include "watch/renderjob.h"
#include "watchbench.h"

using namespace watchbench;

namespace {

// Copies a file in chunks every 100 ms, as a card copy does; pauses once for
// `pauseMs` when `pauseAfter` bytes are written. Records when the last byte
// went in.
class RateCopy
{
public:
    RateCopy(const QString &source, const QString &target, qint64 bytesPerSecond, QElapsedTimer &clock)
        : m_in(source)
        , m_out(target)
        , m_chunk(bytesPerSecond / 10)
        , m_clock(clock)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { step(); });
    }
    qint64 pauseAfter = -1;
    int pauseMs = 0;

    bool start()
    {
        if (!m_in.open(QIODevice::ReadOnly) || !m_out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        m_size = m_in.size();
        m_timer.start();
        return true;
    }
    bool finished() const { return m_lastByteS >= 0; }
    double lastByteSeconds() const { return m_lastByteS; }

private:
    void step()
    {
        qint64 want = std::min(m_chunk, m_size - m_written);
        if (pauseAfter >= 0 && m_written < pauseAfter)
            want = std::min(want, pauseAfter - m_written);
        const QByteArray data = m_in.read(want);
        m_out.write(data);
        m_out.flush();
        m_written += data.size();
        if (m_written >= m_size || data.isEmpty()) {
            m_timer.stop();
            m_out.close();
            m_lastByteS = secondsOf(m_clock.nsecsElapsed());
            return;
        }
        if (m_written == pauseAfter && pauseMs > 0) {
            m_timer.stop();
            pauseAfter = -1;
            QTimer::singleShot(pauseMs, &m_timer, [this] { m_timer.start(); });
        }
    }

    QFile m_in;
    QFile m_out;
    QTimer m_timer;
    qint64 m_chunk;
    qint64 m_size = 0;
    qint64 m_written = 0;
    double m_lastByteS = -1;
    QElapsedTimer &m_clock;
};

// What the window did with one copied clip.
struct CopyOutcome
{
    QString status{};
    QString failure{};
    double lastByteS = -1;
    double doneS = -1;
    int renders = 0;
    QString inputs{};
    int sourceFrames = -1;
    int outputFrames = -1;
};

CopyOutcome copyIn(WatchWindow &watch, const QString &source, const QString &target, qint64 bytesPerSecond,
    int pauseMs, const QString &ffprobe)
{
    Mywindow &window = *watch.window;
    const QString basename = QFileInfo(target).completeBaseName();
    QElapsedTimer clock;
    clock.start();
    RateCopy copy(source, target, bytesPerSecond, clock);
    if (pauseMs > 0) {
        copy.pauseAfter = QFileInfo(source).size() / 2;
        copy.pauseMs = pauseMs;
    }
    CopyOutcome outcome;
    if (!copy.start())
        return outcome;
    std::vector<const RenderJob *> seen;
    const auto ended = [&] {
        std::vector<const RenderJob *> current;
        for (const auto &job : window.engine->renders()) {
            current.push_back(job.get());
            if (job->clip()->basename != basename
                || std::find(seen.begin(), seen.end(), job.get()) != seen.end())
                continue;
            ++outcome.renders;
            outcome.inputs += QLatin1String(job->input() == InputForm::Pipe ? "pipe " : "path ");
        }
        // A job that ended may leave its address to the next one.
        seen = current;
        const auto clip = watch.clip(basename);
        if (!copy.finished() || !clip)
            return false;
        if (clip->status == ClipStatus::Done || clip->status == ClipStatus::Failed) {
            outcome.doneS = secondsOf(clock.nsecsElapsed());
            return true;
        }
        return false;
    };
    runUntil(ended, 20 * 60 * 1000);
    outcome.lastByteS = copy.lastByteSeconds();
    if (const auto clip = watch.clip(basename)) {
        outcome.status = clipStatusText(clip->status);
        outcome.failure = clip->failure;
        outcome.sourceFrames = videoFrames(ffprobe, target);
        outcome.outputFrames = videoFrames(ffprobe, watch.outputPathFor(*clip));
    }
    return outcome;
}

void print(const char *name, const CopyOutcome &outcome)
{
    std::printf("copy %s status %s last_byte_s %.2f done_s %.2f after_last_byte_s %.2f renders %d inputs %s "
                "source_frames %d output_frames %d\n",
        name, qPrintable(outcome.status.isEmpty() ? QStringLiteral("none") : outcome.status),
        outcome.lastByteS, outcome.doneS, outcome.doneS - outcome.lastByteS, outcome.renders,
        qPrintable(outcome.inputs.trimmed().replace(QLatin1Char(' '), QLatin1Char(','))),
        outcome.sourceFrames, outcome.outputFrames);
    if (!outcome.failure.isEmpty())
        std::fprintf(stderr, "%s failed: %s\n", name, qPrintable(outcome.failure));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 10) {
        std::fprintf(stderr,
            "usage: bench_watchcopy <source clip> <watch> <output> <baseline> <ffmpeg> <ffprobe> <preset> "
            "<MB per second> <pause seconds>\n");
        return 2;
    }
    const QString source = args.at(1);
    const QString watchFolder = args.at(2);
    const QString baselineFolder = args.at(4);
    const QString ffmpeg = args.at(5);
    const QString ffprobe = args.at(6);
    const auto bytesPerSecond = static_cast<qint64>(args.at(8).toDouble() * 1e6);
    const int pauseMs = static_cast<int>(args.at(9).toDouble() * 1000);

    WatchWindow watch(ffmpeg, ffprobe, watchFolder, args.at(3), args.at(7));
    if (!watch.presetSet)
        return 1;
    watch.window->show();
    runFor(1000); // past the start-up timers
    watch.press();
    if (!watch.watching())
        return 1;
    runFor(1500);

    // 1. A steady copy.
    const QString steadyPath = watchFolder + QStringLiteral("/CopySteady.mxf");
    const CopyOutcome steady = copyIn(watch, source, steadyPath, bytesPerSecond, 0, ffprobe);
    print("steady", steady);

    // 2. FFmpeg alone on the finished file, as the window would render it had
    // it come in whole; the window stops watching meanwhile.
    watch.press();
    const auto clip = watch.clip(QStringLiteral("CopySteady"));
    if (!clip || steady.status != QLatin1String("done"))
        return 1;
    const QString baselineOutput
        = baselineFolder + QLatin1Char('/') + QFileInfo(watch.outputPathFor(*clip)).fileName();
    QElapsedTimer baseline;
    baseline.start();
    QByteArray said;
    if (runProgram(ffmpeg, watch.renderArguments(*clip, baselineOutput, InputForm::Path), &said) != 0) {
        std::fprintf(stderr, "baseline render failed:\n%s\n", said.right(2000).constData());
        return 1;
    }
    std::printf("baseline seconds %.3f output_frames %d\n", secondsOf(baseline.nsecsElapsed()),
        videoFrames(ffprobe, baselineOutput));
    std::fflush(stdout);

    // 3. A copy that pauses halfway.
    watch.press();
    runFor(1500);
    const CopyOutcome paused = copyIn(
        watch, source, watchFolder + QStringLiteral("/CopyPaused.mxf"), bytesPerSecond, pauseMs, ffprobe);
    print("paused", paused);
    watch.press();
    return paused.status == QLatin1String("done") ? 0 : 1;
}
