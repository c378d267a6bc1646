// watch_helper: a window that watches, for the tests that end the program from
// outside (SIGKILL, as a crash or the out-of-memory killer would).
//
//   watch_helper <watch folder> <output folder> <resource folder> <ffmpeg> <ffprobe>
//
// Runs offscreen in the data folder its HOME gives, starts watching with the
// preset "Prores Proxy", and once a render runs prints one line,
// "rendering <FFmpeg's process id> <temporary output>", then watches on until
// it is ended.
#include <cstdio>

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include "appcontext.h"
#include "watch/renderjob.h"
#include "windowInit.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: watch_helper <watch> <out> <resources> <ffmpeg> <ffprobe>\n");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    AppContext context(args.at(3));
    Mywindow window(context);
    window.messageBox = [](QWidget *, const QString &, const QString &) {};
    window.prefs.setText("FFmpeg", args.at(4));
    window.prefs.setText("FFprobe", args.at(5));
    window.prefs.setText("watchfolder", args.at(1));
    window.prefs.setText("lastoutputloc", args.at(2));
    window.prefs.set("addbug", false);
    window.set_preset(QStringLiteral("Prores Proxy"));
    {
        WatchEngine::Limits limits = window.engine->limits();
        limits.loadThresholdBytes = 0;
        window.engine->setLimits(limits);
    }
    window.buttonsOnOff(true);
    window.startwatching(false);

    QTimer look;
    bool told = false;
    QObject::connect(&look, &QTimer::timeout, &window, [&] {
        for (const auto &job : window.engine->renders()) {
            if (told || job->processId() <= 0)
                continue;
            std::printf("rendering %lld %s\n", static_cast<long long>(job->processId()),
                job->temporaryPath().toLocal8Bit().constData());
            std::fflush(stdout);
            told = true;
        }
    });
    look.start(20);
    return app.exec();
}
