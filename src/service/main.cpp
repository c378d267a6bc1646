// reelwright-watch: watching without a window, for a machine nobody sits at
// (an ingest server beside the shared storage, reached over SSH, run by
// systemd). Qt Core only: it needs no display.
//
// Exit codes: 0 after a signal, or with --once when every clip is done; 1
// with --once when a clip failed or Slurm stayed unreachable past
// --slurm-wait; 2 when the command line or the settings
// are wrong, or FFmpeg rejects a preset of the deliverable set, before
// anything else is done; 3 with --once when the ingest
// record couldn't be written; 4 with --once after a signal (SIGTERM, SIGINT)
// cut the run short.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>

#include "quitonsignal.h"
#include "render/dryrun.h"
#include "resources.h"
#include "settings/prefs.h"
#include "trace.h"
#include "watchoptions.h"
#include "watchservice.h"

namespace {

int refuse(const QString &line)
{
    std::fprintf(stderr, "reelwright-watch: %s\n", line.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Standard output carries the events alone.
    traceTo(stderr);
    QCoreApplication app(argc, argv);
    // The same data folder as the window's: its preferences and presets.
    QCoreApplication::setApplicationName(QStringLiteral("Reelwright"));
    QCoreApplication::setOrganizationName(QStringLiteral("Larkspur"));

    const WatchCommandLine commandLine = readWatchCommandLine(QCoreApplication::arguments());
    if (commandLine.help) {
        std::fputs(commandLine.helpText.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::fputs(commandLine.versionText.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!commandLine.options)
        return refuse(commandLine.error);
    const WatchOptions &options = *commandLine.options;

    Prefs prefs;
    if (const QString failure = prefs.loadWithoutWriting(options.settingsFile); !failure.isEmpty())
        return refuse(QStringLiteral("The settings can't be read: ") + failure);
    if (const QString failure = applyWatchOptions(options, prefs); !failure.isEmpty())
        return refuse(failure);

    const QString resources = resourceFolderBeside(QCoreApplication::applicationDirPath());
    WatchService service(
        prefs, QDir(resources).filePath(QStringLiteral("courbd.ttf")), options.json, options.once);
    // A run that must end doesn't wait for ever on a Slurm that can't be reached.
    if (options.once) {
        WatchEngine::Limits limits = service.engine().limits();
        limits.farmUnreachableHaltMs = qint64(options.slurmWaitSeconds) * 1000;
        service.engine().setLimits(limits);
    }
    // A second signal while the first still stops a render ends the program
    // at once; FFmpeg ends with it, and what it wrote has a hidden name.
    // Gone within 10 s of the signal whatever still runs (systemd's stop
    // timeout is longer, and its kill would leave more behind).
    const int endedCode = options.once ? cutShortExitCode : 0;
    quitOnTerminationSignals(
        [&service, endedCode] {
            exitWithin(endBoundMs, endedCode);
            service.end();
        },
        endedCode);
    // With a deliverable set, each deliverable's encoder takes one frame
    // first: a preset FFmpeg rejects stops the program before the first clip.
    const DryRunPlan plan = dryRunPlanOf(prefs);
    if (plan.encoders.empty()) {
        service.start();
        return app.exec();
    }
    DeliverablesDryRun dryRun(prefs.text("FFmpeg"), plan.encoders);
    QObject::connect(&dryRun, &DeliverablesDryRun::finished, &service, [&service](const QString &refusal) {
        if (refusal.isEmpty()) {
            service.start();
            return;
        }
        // One line for each deliverable refused.
        for (const QString &line : refusal.split(QLatin1Char('\n')))
            refuse(line);
        QCoreApplication::exit(2);
    });
    dryRun.start();
    return app.exec();
}
