/*
 * Turns the program's arguments into a checked set of options, then lays those options over the
 * settings and checks that the result can run. The first step is readWatchCommandLine(), which
 * touches no settings: it ends in an error, a request for help or version text, or filled options.
 * The second is applyWatchOptions(), which needs those options and writes each one given into
 * Prefs before its checks read the settings back. A value saved earlier therefore passes the same
 * checks as one from the command line. Both report trouble as a text and leave printing and
 * exiting to the caller.
 */
#include "watchoptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "farm/farmsettings.h"
#include "farm/shellwords.h"
#include "farm/slurmjob.h"
#include "paths.h"
#include "render/deliverables.h"
#include "render/dryrun.h"
#include "settings/prefs.h"

namespace {

// A patch entry from "--left 3" or "--right omit".
std::optional<QString> patchEntry(const QString &value)
{
    // "OMIT" and "omit" both become "Omit", because applyWatchOptions() later compares patch
    // entries with that exact spelling.
    if (value.compare(QLatin1String("omit"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Omit");
    bool ok = false;
    const int channel = value.toInt(&ok);
    // toInt() skips blanks around a number, so " 3" would pass as 3; comparing with the trimmed
    // text refuses it. "0", "17" and "left" are refused as well.
    if (!ok || channel < 1 || channel > 16 || value.trimmed() != value)
        return std::nullopt;
    // Built from the parsed number, not from the text, so that "03" also gives "video 3".
    return QStringLiteral("video ") + QString::number(channel);
}

} // namespace

// Only a run that gets past every check sets `options` in the result; each early return leaves it
// empty, with `error`, `help` or `version` telling why. The first fault found is the one reported,
// so the order of the checks decides which message a command line with several faults gets.
WatchCommandLine readWatchCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Watches a folder for MXF clips and renders each into "
                                                    "the output folder, as the Reelwright window does."));
    // Not addHelpOption(): it also offers --help-all, "help including Qt
    // specific options", and this program takes none of Qt's options.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
        QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    // Options with a value name, such as DIR here, take a value; those without one are plain
    // switches. None is given a default value in the parser, so value() is empty for an option
    // left out, and isSet() tells that apart from an option given with an empty value.
    const QCommandLineOption watch(
        QStringLiteral("watch"), QStringLiteral("The folder clips are copied into."), QStringLiteral("DIR"));
    const QCommandLineOption output(
        QStringLiteral("output"), QStringLiteral("The folder the renders go into."), QStringLiteral("DIR"));
    const QCommandLineOption preset(QStringLiteral("preset"),
        QStringLiteral("The encoding preset, by name (\"Prores Proxy\")."), QStringLiteral("NAME"));
    const QCommandLineOption deliverables(QStringLiteral("deliverables"),
        QStringLiteral("Render every clip into each deliverable of a set, from one read: a set of the data "
                       "folder by name (\"Dailies\"), or a set file (a path holding a / or ending in .json). "
                       "Refused before anything is rendered when the set can't be read or FFmpeg rejects one "
                       "of its presets."),
        QStringLiteral("NAME|FILE"));
    const QCommandLineOption subfolders(QStringLiteral("subfolders"), QStringLiteral("Include subfolders."));
    const QCommandLineOption retain(QStringLiteral("retain-subfolders"),
        QStringLiteral("Keep each clip's subfolder below the output folder."));
    const QCommandLineOption burnIn(QStringLiteral("burn-in"), QStringLiteral("Burn the timecode in."));
    const QCommandLineOption deinterlace(QStringLiteral("deinterlace"), QStringLiteral("Deinterlace."));
    const QCommandLineOption bug(
        QStringLiteral("bug"), QStringLiteral("Lay the PNG logo over the picture."), QStringLiteral("PNG"));
    const QCommandLineOption left(QStringLiteral("left"),
        QStringLiteral("The source channel for the left output channel, from 1, or omit."),
        QStringLiteral("N|omit"));
    const QCommandLineOption right(QStringLiteral("right"),
        QStringLiteral("The source channel for the right output channel, from 1, or omit."),
        QStringLiteral("N|omit"));
    const QCommandLineOption limitCpu(QStringLiteral("limit-cpu"), QStringLiteral("Render with one thread."));
    const QCommandLineOption renders(QStringLiteral("renders"),
        QStringLiteral("Renders at once on this computer (default: as many as keep its cores busy with the "
                       "preset; one with --limit-cpu)."),
        QStringLiteral("N"));
    const QCommandLineOption once(QStringLiteral("once"),
        QStringLiteral("Render what is in the watch folder, waiting for copies still coming in, then exit: 0 "
                       "when every clip is done, 1 when one failed, 3 when the ingest record couldn't be "
                       "written, 4 when a signal ended the run first."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print events as JSON Lines."));
    const QCommandLineOption settings(QStringLiteral("settings"),
        QStringLiteral("Read the settings from FILE instead of the saved preferences."),
        QStringLiteral("FILE"));
    const QCommandLineOption farm(QStringLiteral("farm"),
        QStringLiteral("Where renders run: slurm (as jobs on a Slurm cluster) or local."),
        QStringLiteral("slurm|local"));
    const QCommandLineOption partition(QStringLiteral("partition"),
        QStringLiteral("The Slurm partition the jobs go to."), QStringLiteral("P"));
    const QCommandLineOption cpusPerJob(
        QStringLiteral("cpus-per-job"), QStringLiteral("CPUs for each job."), QStringLiteral("C"));
    const QCommandLineOption maxJobs(QStringLiteral("max-jobs"),
        QStringLiteral("Jobs on the cluster at once, at most."), QStringLiteral("N"));
    const QCommandLineOption timeLimit(QStringLiteral("time-limit"),
        QStringLiteral("Each job's time limit, as sbatch's --time takes it."), QStringLiteral("T"));
    const QCommandLineOption sbatchArguments(QStringLiteral("sbatch-args"),
        QStringLiteral("More sbatch arguments, as on a command line (never run through a shell)."),
        QStringLiteral("ARGS"));
    // The 120 in this text is only words for the reader of the help. The value in force is the
    // initial value of slurmWaitSeconds in WatchOptions, so the two have to be changed together.
    const QCommandLineOption slurmWait(QStringLiteral("slurm-wait"),
        QStringLiteral("With --once: how long Slurm may stay unreachable before the run ends with exit 1 "
                       "(default 120)."),
        QStringLiteral("SECONDS"));
    parser.addOptions({watch, output, preset, deliverables, subfolders, retain, burnIn, deinterlace, bug,
        left, right, limitCpu, renders, once, json, settings, farm, partition, cpusPerJob, maxJobs, timeLimit,
        sbatchArguments, slurmWait});

    WatchCommandLine read;
    // Taken after addOptions(), since the text lists only the options the parser knows by then,
    // and before parsing, so that both texts are filled in whatever the arguments turn out to be.
    read.helpText = parser.helpText();
    read.versionText = QStringLiteral("reelwright-watch %1\n").arg(QString::fromLatin1(gVersion));
    // parse() only reports a failure, whereas process() would print and end the program by itself.
    // It comes before the help check, so an unknown option next to --help gives the error, not the
    // help.
    if (!parser.parse(arguments)) {
        read.error = parser.errorText();
        return read;
    }
    if (parser.isSet(help)) {
        read.help = true;
        return read;
    }
    if (parser.isSet(version)) {
        read.version = true;
        return read;
    }
    if (!parser.positionalArguments().isEmpty()) {
        read.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return read;
    }

    WatchOptions options;
    // Absolute from here on: the record keys each clip by its path below the
    // watch folder, and a run started from another working folder (or with
    // the folders given absolute) must key it the same way.
    const auto absoluteFolder = [](const QString &folder) {
        // An empty folder stays empty, because applyWatchOptions() takes that as "not given". With
        // /w as the working folder, "../in/./a" becomes "/w/../in/./a" and then "/in/a".
        return folder.isEmpty() ? folder : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    };
    // For an option given more than once, value() gives the last one.
    options.watch = absoluteFolder(parser.value(watch));
    options.output = absoluteFolder(parser.value(output));
    options.preset = parser.value(preset);
    options.deliverables = parser.value(deliverables);
    // A file given relative to the working folder is read from it, whatever
    // folder the engine runs in later.
    if (isDeliverableSetFile(options.deliverables))
        options.deliverables = QDir::cleanPath(QFileInfo(options.deliverables).absoluteFilePath());
    options.settingsFile = parser.value(settings);
    options.bug = parser.value(bug);
    options.subfolders = parser.isSet(subfolders);
    options.retainSubfolders = parser.isSet(retain);
    options.burnIn = parser.isSet(burnIn);
    options.deinterlace = parser.isSet(deinterlace);
    options.limitCpu = parser.isSet(limitCpu);
    options.once = parser.isSet(once);
    options.json = parser.isSet(json);
    // Each option is paired with the field it fills, so left and right share one check and one
    // message. An option left out is skipped and its field stays unset, which later keeps the
    // saved channel. "--left 17" ends with an error naming --left and '17'.
    for (const auto &[option, entry] : {std::pair{&left, &options.left}, std::pair{&right, &options.right}}) {
        if (!parser.isSet(*option))
            continue;
        *entry = patchEntry(parser.value(*option));
        if (!*entry) {
            read.error = QStringLiteral("--%1 takes a source channel from 1 to 16 or omit, not '%2'.")
                             .arg(option->names().first(), parser.value(*option));
            return read;
        }
    }
    options.farm = parser.value(farm);
    // The match is exact, unlike that of "omit": "Slurm" is refused. An empty value passes and
    // stands for the saved setting.
    if (!options.farm.isEmpty() && options.farm != QLatin1String("slurm")
        && options.farm != QLatin1String("local")) {
        read.error = QStringLiteral("--farm takes slurm or local, not '%1'.").arg(options.farm);
        return read;
    }
    for (const auto &[option, entry] : {std::pair{&cpusPerJob, &options.cpusPerJob},
             std::pair{&maxJobs, &options.maxJobs}, std::pair{&renders, &options.renders}}) {
        if (!parser.isSet(*option))
            continue;
        bool ok = false;
        const int value = parser.value(*option).toInt(&ok);
        // "0", "-1", "2.5" and an empty value all end here, so a field that is set holds at least
        // 1 and applyWatchOptions() needn't check it again.
        if (!ok || value < 1) {
            read.error = QStringLiteral("--%1 takes a whole number from 1 on, not '%2'.")
                             .arg(option->names().first(), parser.value(*option));
            return read;
        }
        *entry = value;
    }
    // Asks whether the option was given, not whether its value is empty: an empty partition given
    // here replaces the saved one.
    if (parser.isSet(partition))
        options.partition = parser.value(partition);
    if (parser.isSet(timeLimit)) {
        options.timeLimit = parser.value(timeLimit);
        // Empty: the partition's default, as the setting has it.
        if (const QString refusal = timeLimitRefusal(*options.timeLimit);
            !options.timeLimit->isEmpty() && !refusal.isEmpty()) {
            read.error = QStringLiteral("--time-limit: ") + refusal + QLatin1Char('.');
            return read;
        }
    }
    if (parser.isSet(slurmWait)) {
        bool ok = false;
        // toInt() writes 0 into the field when it fails. That does no harm, as the return below
        // drops these options.
        options.slurmWaitSeconds = parser.value(slurmWait).toInt(&ok);
        if (!ok || options.slurmWaitSeconds < 1) {
            read.error = QStringLiteral("--slurm-wait takes a whole number of seconds from 1 on, not '%1'.")
                             .arg(parser.value(slurmWait));
            return read;
        }
    }
    // Kept as one text and not judged here. applyWatchOptions() splits and checks it, since it
    // matters only when renders go to the farm, which the saved settings may decide.
    if (parser.isSet(sbatchArguments))
        options.sbatchArguments = parser.value(sbatchArguments);
    read.options = options;
    return read;
}

// Nothing is rolled back on a refusal: `prefs` keeps whatever was set before the check that
// failed. All the writes a check depends on must stay above it.
QString applyWatchOptions(const WatchOptions &options, Prefs &prefs)
{
    // An empty value (an unset variable in the service's environment file)
    // leaves the saved setting.
    if (!options.watch.isEmpty())
        prefs.setText("watchfolder", options.watch);
    if (!options.output.isEmpty())
        prefs.setText("lastoutputloc", options.output);
    // These switches can only turn a setting on. Without the switch the saved value stays, so one
    // saved as on can't be turned off from here.
    if (options.subfolders)
        prefs.set("sourceSub", true);
    if (options.retainSubfolders)
        prefs.set("retainSub", true);
    if (options.burnIn)
        prefs.set("burnin", true);
    if (options.deinterlace)
        prefs.set("deinterlace", true);
    if (options.limitCpu)
        prefs.set("limitCPU", true);
    if (options.renders)
        setRendersAtOnce(prefs, *options.renders);
    if (!options.bug.isEmpty()) {
        prefs.set("addbug", true);
        prefs.setText("bugfile", options.bug);
    }
    // With "video 1", "video 2" saved, "--right 4" gives "video 1", "video 4", while "--left omit"
    // gives "Omit" twice. With nothing saved, "--right 4" alone also ends as "Omit" twice, because
    // the left is filled up with "Omit" first.
    if (options.left || options.right) {
        QStringList patch = prefs.texts("patchlist");
        // Fills a short or empty saved list up to two entries, so that indexes 0 and 1 below
        // exist.
        while (patch.size() < 2)
            patch.append(QStringLiteral("Omit"));
        if (options.left)
            patch[0] = *options.left;
        if (options.right)
            patch[1] = *options.right;
        // As the window's selectors keep it: nothing on the right of an omitted left.
        if (patch[0] == QLatin1String("Omit"))
            patch[1] = QStringLiteral("Omit");
        // Entries after the second in a longer saved list are dropped.
        prefs.setTexts("patchlist", patch.mid(0, 2));
    }

    // setFarmSettings() takes the farm's settings as a whole, so they are read first and only the
    // given ones replaced. Whether to fall back to local rendering has no option here and is
    // passed through as saved.
    if (!options.farm.isEmpty() || options.partition || options.cpusPerJob || options.timeLimit
        || options.maxJobs || options.sbatchArguments) {
        FarmSettings farm = farmSettings(prefs);
        farm.partition = options.partition.value_or(farm.partition);
        farm.cpusPerJob = options.cpusPerJob.value_or(farm.cpusPerJob);
        farm.timeLimit = options.timeLimit.value_or(farm.timeLimit);
        farm.maxJobs = options.maxJobs.value_or(farm.maxJobs);
        farm.extraArguments = options.sbatchArguments.value_or(farm.extraArguments);
        // Without --farm the saved choice stands: "--max-jobs 8" alone changes the limit but
        // doesn't send renders to the farm.
        const bool onFarm
            = options.farm.isEmpty() ? rendersOnFarm(prefs) : options.farm == QLatin1String("slurm");
        setFarmSettings(prefs, onFarm, farm, farmFallsBackToLocal(prefs));
    }
    // Read back from `prefs`, so saved arguments are checked too. For local renders the check is
    // skipped, and unusable arguments don't stop the run.
    if (rendersOnFarm(prefs)) {
        const ShellWords extra = splitShellWords(farmSettings(prefs).extraArguments);
        // The words are judged only when the text could be split; otherwise the splitter's own
        // refusal is the one reported.
        const QString refusal
            = extra.refusal.isEmpty() ? extraSbatchArgumentsRefusal(extra.words) : extra.refusal;
        if (!refusal.isEmpty())
            return QStringLiteral("The sbatch arguments can't be used: ") + refusal;
    }

    const QString watchfolder = prefs.text("watchfolder");
    if (!isFolder(watchfolder))
        return watchfolder.isEmpty() ? QStringLiteral("No watch folder: give one with --watch.")
                                     : QStringLiteral("The watch folder doesn't exist: ") + watchfolder;
    const QString output = prefs.text("lastoutputloc");
    if (!isFolder(output))
        return output.isEmpty() ? QStringLiteral("No output folder: give one with --output.")
                                : QStringLiteral("The output folder doesn't exist: ") + output;
    const QString presetName = options.preset.isEmpty() ? prefs.text("preset") : options.preset;
    if (presetName.isEmpty())
        return QStringLiteral("No preset: give one with --preset.");
    // This call also makes the choice in `prefs`, so it has to come before the plan is worked out
    // at the end. An empty text means the preset was taken.
    if (const QString failure = prefs.choosePreset(presetName); !failure.isEmpty())
        return QStringLiteral("Unknown preset \"%1\": %2").arg(presetName, failure);
    // isFile() is false for a folder as well as for a missing path. With the bug off, a stale
    // saved path is ignored.
    if (prefs.flag("addbug") && !QFileInfo(prefs.text("bugfile")).isFile())
        return QStringLiteral("The bug picture doesn't exist: ") + prefs.text("bugfile");
    // Stored before dryRunPlanOf() runs, as that gets only `prefs` and finds the chosen set there.
    if (!options.deliverables.isEmpty())
        prefs.setText("deliverableSet", options.deliverables);
    // Read here so that a set that can't be used stops the program before
    // anything is done; its encoders are tried once the event loop runs.
    return dryRunPlanOf(prefs).refusal;
}
