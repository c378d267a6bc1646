#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class Prefs;

// The command line of reelwright-watch, and what it changes in the settings.
//
// Every option overrides the saved setting of the same meaning; what no option
// names comes from the user's saved preferences (or the file --settings
// names), which the service reads and never writes.

// What the command line asked for.
struct WatchOptions
{
    // Both absolute and clean (a relative one is taken from the working
    // folder); empty when not given.
    QString watch{};
    QString output{};
    QString preset{};
    // --deliverables: a set of the data folder's "deliverables" folder by
    // name, or a set file (isDeliverableSetFile()), made absolute. Empty: the
    // saved setting.
    QString deliverables{};
    QString settingsFile{};
    // --bug: the picture laid over the picture (and "Add bug" on).
    QString bug{};
    bool subfolders = false;
    bool retainSubfolders = false;
    bool burnIn = false;
    bool deinterlace = false;
    bool limitCpu = false;
    // --renders: renders at once on this computer; unset: the saved setting.
    std::optional<int> renders{};
    // --left and --right as patch entries ("video 3", "Omit"); unset when not given.
    std::optional<QString> left{};
    std::optional<QString> right{};
    bool once = false;
    bool json = false;
    // --farm: "slurm" or "local"; empty: the saved setting. The others set the
    // farm's settings when given.
    QString farm{};
    std::optional<QString> partition{};
    std::optional<int> cpusPerJob{};
    std::optional<QString> timeLimit{};
    std::optional<int> maxJobs{};
    std::optional<QString> sbatchArguments{};
    // --slurm-wait: with --once, how long Slurm may stay unreachable before
    // the run ends with exit 1, in seconds.
    int slurmWaitSeconds = 120;
};

// What reading the command line came to: options, or the one line that says
// what is wrong with it, or a request for the help or the version text.
struct WatchCommandLine
{
    std::optional<WatchOptions> options{};
    QString error{};
    bool help = false;
    bool version = false;
    // The texts to print for --help and --version.
    QString helpText{};
    QString versionText{};
};

// Reads `arguments` (the program's name first). N in --left and --right is a
// source channel as the window's selectors count them, 1 to 16, or "omit" (any
// case). Unknown options, a missing value, a value that is no channel, a time
// limit none of Slurm's forms (timeLimitRefusal()), and words that are no
// option are errors.
WatchCommandLine readWatchCommandLine(const QStringList &arguments);

// Sets the settings the options name in `prefs` and checks what watching
// needs: both folders exist, the preset can be read (a default preset without
// its file is taken as built in), the bug picture exists when a bug is asked
// for (by --bug or by the saved settings), and the farm's sbatch arguments
// can be used when renders go to a farm, and the deliverable set chosen (by
// --deliverables or by the saved settings) can be read and names presets
// there are (dryRunPlanOf()). Gives the one line that says what is wrong, or
// an empty text.
QString applyWatchOptions(const WatchOptions &options, Prefs &prefs);
