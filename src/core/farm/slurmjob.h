#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One render as one Slurm batch job: its name, its files, the job script that
// runs FFmpeg on a node, and the argument vectors of sbatch, squeue, scontrol
// and scancel that submit, follow and cancel it.
//
// Vocabulary:
// - farm: the Slurm cluster the renders go to instead of a local FFmpeg;
// - spool folder: "<output folder>/.reelwright/farm", where a job's files
//   live; it must be visible to the nodes at the same path, as the clips and
//   the output folder must;
// - job name: "reelwright-" and 12 hexadecimal digits, the same for every job
//   of one output folder, so that a restart finds the jobs an earlier run left
//   (strayJobsArguments()) without touching another output folder's;
// - token: what tells one job's files from another's in the spool folder,
//   chosen by the caller (a counter and the time, say);
// - job script: the "#!/bin/sh" file sbatch copies and a node runs;
// - progress file: what FFmpeg's "-progress" writes, key=value blocks each
//   ending in "progress=continue" or "progress=end";
// - log: the job's standard output and error, as Slurm writes them.
//
// No clip name, path or setting can change what the script or a command does:
// every text in the script is one shellQuoted() word, every argument is one
// element of a vector that no shell reads, the log's path is escaped for
// Slurm's file name patterns, and the extra sbatch arguments can't name a
// script of their own or undo what following the job relies on.

// What the user sets for the farm.
struct FarmSettings
{
    // The partition the jobs go to; empty: the cluster's default partition.
    QString partition{};
    // CPUs Slurm gives each job (--cpus-per-task); values below 1 count as 1.
    int cpusPerJob = 2;
    // The time limit of each job as sbatch's --time takes it ("90", "1:30:00",
    // "1-00:00:00"); empty: the partition's default. sbatch checks it.
    QString timeLimit{};
    // The most jobs submitted at once.
    int maxJobs = 4;
    // More sbatch arguments, written as on a command line (splitShellWords()).
    QString extraArguments{};

    bool operator==(const FarmSettings &other) const
    {
        return partition == other.partition && cpusPerJob == other.cpusPerJob && timeLimit == other.timeLimit
            && maxJobs == other.maxJobs && extraArguments == other.extraArguments;
    }
};

// The exit code of a job script that finds the clip unreadable on its node
// (EX_NOINPUT of sysexits.h; FFmpeg itself exits 1, or 255 on a signal).
constexpr int clipNotVisibleExitCode = 66;

// The spool folder of `outputFolder`: "<outputFolder>/.reelwright/farm".
QString farmSpoolFolder(const QString &outputFolder);

// The job name of every job rendering into `outputFolder`: "reelwright-" and
// the first 12 hexadecimal digits of the SHA-256 of the folder's absolute,
// cleaned path as the system's bytes ("/o/" and "/o" give the same name).
QString farmJobName(const QString &outputFolder);

// The files of one job in `spoolFolder`: "<jobName>-<token>" and ".sh",
// ".progress" or ".log". Characters of `token` other than ASCII letters,
// digits, "-" and "_" become "_".
struct FarmJobFiles
{
    QString script{};
    QString progress{};
    QString log{};
    bool operator==(const FarmJobFiles &other) const
    {
        return script == other.script && progress == other.progress && log == other.log;
    }
};
FarmJobFiles farmJobFiles(const QString &spoolFolder, const QString &jobName, const QString &token);

// Of the files `names` in a spool folder, those of jobs named `jobName` that
// `live` (the job files of the renders going now, paths or names) doesn't
// hold: "<jobName>-<token>" and ".sh", ".progress" or ".log", what a run
// that was killed left beside its jobs. Another output folder's files (their
// job name differs) and anything else stay.
QStringList staleSpoolFiles(const QStringList &names, const QString &jobName, const QStringList &live);

// One render to hand to the farm.
struct FarmJobRequest
{
    // FFmpeg on the nodes: an absolute path, or a name the nodes find on PATH.
    QString ffmpegProgram{};
    // FFmpeg's arguments as the local render would use them
    // (buildRenderCommand()); the clip's and the output's paths are in them.
    QStringList arguments{};
    // The clip, absolute: the script checks it is readable first.
    QString clipPath{};
    QString jobName{};
    // Absolute paths in the spool folder.
    FarmJobFiles files{};
    // The other files FFmpeg reads (an OP-Atom clip's audio files), absolute:
    // checked readable as the clip is.
    QStringList otherInputs{};
};

// A job script, or why there can't be one.
struct FarmJobScript
{
    QByteArray text{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The job script for `request`:
//
//   #!/bin/sh
//   …                                    (comments of ours only)
//   set -u
//   clip='/w/Clip 01.mxf'
//   if [ ! -r "$clip" ]; then
//       printf '%s\n' "the clip isn't visible on ${SLURMD_NODENAME:-$(hostname)} at $clip" >&2
//       exit 66
//   fi
//   for input in '/w/Clip 01_a1.mxf' …; do   (only with other inputs)
//       if [ ! -r "$input" ]; then
//           printf '%s\n' "the file isn't visible on … at $input" >&2
//           exit 66
//       fi
//   done
//   exec '/usr/bin/ffmpeg' '-nostats' '-progress' '<progress file>' '<argument>' …
//
// Every text of the request is one shellQuoted() word, so the node runs
// FFmpeg with exactly `arguments` after "-nostats" "-progress" <file> (global
// options, which FFmpeg takes anywhere; "-nostats" ends the "frame=… time=…"
// lines in the log, which the progress file replaces). No text of the request
// comes before "set -u": sbatch reads "#SBATCH" lines up to the first
// command, and a clip name holding a line feed and "#SBATCH" must not reach
// them.
//
// Refused when a text holds a NUL character (no program can receive one),
// when the program is empty or starts with "-" (sh's exec would take it for an
// option), or when the clip, another input or the progress file isn't an absolute path
// (FFmpeg reads "pipe:1" or "concat:…" in a relative one as a protocol).
FarmJobScript farmJobScript(const FarmJobRequest &request);

// sbatch's arguments for a job, or why they can't be made.
struct SbatchCommand
{
    QStringList arguments{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
};

// The argument vector that submits `request`'s script (written to
// request.files.script beforehand) under `settings`:
//
//   [--partition=<p>] --cpus-per-task=<n> [--time=<t>]    (from the settings)
//   <extra arguments…>                                    (may refine those)
//   --parsable --job-name=<name> --output=<log> --error=<log> --no-requeue
//   <script>
//
// The block after the extra arguments is what following the job relies on
// (its id on standard output, its name, its log); sbatch takes the last of
// repeated options, so no extra argument can undo it. --no-requeue: a node
// failure ends the job NODE_FAIL instead of running it again behind our back
// (Slurm's default on most clusters is to requeue); resubmitting is the
// caller's choice. The log's path goes through slurmFilenamePattern().
//
// Refused when the extra arguments can't be split (splitShellWords()) or
// extraSbatchArgumentsRefusal() refuses them; the reason names the setting.
SbatchCommand sbatchArguments(const FarmSettings &settings, const FarmJobRequest &request);

// Why `words`, as extra sbatch arguments, would change what the job runs or
// how it is followed; empty when they can be used. Refused:
// - a word that doesn't start with "-": sbatch would take the first such word
//   for the job script, so a value must be joined to its option
//   ("--account=proj", "-Aproj"), not follow it ("--account proj");
// - "-" and "--" (a script from standard input; the end of the options);
// - the options --array (-a), --wait (-W), --wrap, --test-only, --clusters
//   (-M), --help (-h), --usage and --version (-V), also as the abbreviations
//   sbatch accepts ("--arr=1-3") and inside a group of short options ("-vW");
//   they submit no job, more than one, a job sbatch waits for, or one in a
//   cluster squeue doesn't look at;
// - the options that hold the job back or put off its start, --hold (-H),
//   --begin (-b), --dependency (-d), and --deadline: its clip would wait
//   for a release nobody watching sees;
// - a NUL character.
QString extraSbatchArgumentsRefusal(const QStringList &words);

// Why `timeLimit` isn't a time limit sbatch's --time takes; empty when it is:
// minutes ("90"), MM:SS, HH:MM:SS, D-HH, D-HH:MM, D-HH:MM:SS, or "UNLIMITED"
// or "INFINITE" (any case). Digits only: "1:30:00", "2-12", "0-0:05:00".
QString timeLimitRefusal(const QString &timeLimit);

// `path` as sbatch's --output must get it to write exactly there. Slurm reads
// the value as a file name pattern ("%j" is the job id, "%%" a "%"), unless it
// holds a backslash: then it replaces no "%" and takes "\\" as "\" and drops
// every other backslash (src/slurmd/common/fname.c, remove_path_slashes). So a
// path with a backslash gets every backslash doubled, and any other path
// every "%" doubled. Checked against Slurm 22.05.
QString slurmFilenamePattern(const QString &path);

// The format squeue prints each job in, as queueArguments() asks for it and
// readQueue() reads it: "%i|%T|%N|%r" (id, state, nodes, reason), e.g.
//   12|RUNNING|vm|None
QString queueFormat();

// squeue's arguments listing the jobs `jobIds`, finished ones included
// ("-t" "all": without it squeue prints nothing for a finished job and still
// exits 0), one a line in queueFormat(), without a header.
QStringList queueArguments(const QStringList &jobIds);

// squeue's arguments listing the caller's own jobs named `jobName` that
// haven't finished (what a restart cancels), in queueFormat().
QStringList strayJobsArguments(const QString &jobName);

// scontrol's arguments showing job `jobId` as one line of Key=Value fields.
QStringList showJobArguments(const QString &jobId);

// scancel's arguments cancelling the jobs `jobIds` (never an empty list:
// scancel would then only complain).
QStringList cancelArguments(const QStringList &jobIds);
