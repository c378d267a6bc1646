#pragma once

// What the watch-loop benchmarks share: a main window in a temporary HOME
// pointed at FFmpeg and FFprobe, watching a folder and writing to another; a
// way to run the event loop until something holds; the FFmpeg vector a
// window's render of a clip runs; and FFprobe's count of a file's video frames.

#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "appcontext.h"
#include "render/rendercommand.h"
#include "ui_mainwindow.h"
#include "watch/decisions.h"
#include "windowInit.h"

namespace watchbench {

// A window set up for watching `watch` into `output` with `preset`, its data
// folder in a temporary HOME (never the user's). Message boxes are answered by
// a trace line on standard error, so none waits for a click.
class WatchWindow
{
public:
    WatchWindow(const QString &ffmpeg, const QString &ffprobe, const QString &watch, const QString &output,
        const QString &preset)
    {
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QStandardPaths::setTestModeEnabled(true);
        m_context = std::make_unique<AppContext>(m_resources.path());
        window = std::make_unique<Mywindow>(*m_context);
        window->messageBox = [](QWidget *, const QString &title, const QString &message) {
            std::fprintf(stderr, "box %s: %s\n", qPrintable(title), qPrintable(message));
        };
        window->prefs.setText("FFmpeg", ffmpeg);
        window->prefs.setText("FFprobe", ffprobe);
        window->prefs.setText("watchfolder", watch);
        window->prefs.setText("lastoutputloc", output);
        window->prefs.set("addbug", false);
        window->prefs.set("burnin", false);
        window->prefs.set("retainSub", false);
        window->prefs.set("sourceSub", false);
        window->set_preset(preset);
        window->buttonsOnOff(true);
        presetSet = window->prefs.text("preset") == preset;
    }

    // "Start watching" (or "Stop watching") pressed.
    void press() { window->ui->startwatching->click(); }
    bool watching() const { return window->ui->startwatching->text() == QLatin1String("Stop watching"); }

    std::shared_ptr<ClipInfo> clip(const QString &basename) const
    {
        for (const auto &loaded : window->engine->clips())
            if (loaded->basename == basename)
                return loaded;
        return nullptr;
    }

    // The arguments a render of `clip` into `outputPath` gives FFmpeg, built
    // from the window's own settings, as the window builds them.
    QStringList renderArguments(const ClipInfo &clip, const QString &outputPath, InputForm input) const
    {
        return buildRenderCommand(clip, renderSettings(window->prefs),
            m_context->resource(QStringLiteral("courbd.ttf")), outputPath, input)
            .arguments;
    }

    // The final output path of a render of `clip`, as the window names it.
    QString outputPathFor(const ClipInfo &clip) const
    {
        return outputLocationFor(clip, renderSettings(window->prefs)).path;
    }

    bool presetSet = false;
    std::unique_ptr<Mywindow> window;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    std::unique_ptr<AppContext> m_context;
};

// Runs the event loop until `done` holds (looked at every `pollMs`) or
// `timeoutMs` has passed; whether it holds.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 10)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(pollMs);
    if (!done())
        loop.exec();
    return done();
}

inline void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs `program` to its end; its exit code, or -1 when it didn't end well.
inline int runProgram(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The video frames FFprobe reads in `path` (every packet counted), -1 when it can't.
inline int videoFrames(const QString &ffprobe, const QString &path)
{
    QByteArray output;
    if (runProgram(ffprobe,
            {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                "stream=nb_read_packets", "-of", "csv=p=0", path},
            &output)
        != 0)
        return -1;
    bool ok = false;
    const int frames = output.trimmed().toInt(&ok);
    return ok ? frames : -1;
}

inline double secondsOf(qint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1e9;
}

} // namespace watchbench
