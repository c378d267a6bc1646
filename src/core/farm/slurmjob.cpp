/*
 * Builds the texts that carry one render through Slurm: names for the job and its files, the shell
 * script a node runs, and the argument vectors of the four programs. It starts no program and
 * opens no file: the results are computed from the arguments, and the caller writes the script and
 * runs the commands. Where a result can be refused, it comes back empty beside a sentence saying
 * why, so that sentence is tested first. One FarmJobRequest feeds both farmJobScript() and
 * sbatchArguments(), the first using its progress path and the second its script and log paths, so
 * both calls need the same request.
 */
#include "farm/slurmjob.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "farm/shellwords.h"

namespace {

// Arguments reach a program as C strings, which end at the first NUL: "a", NUL, "b" would arrive
// as "a". The builders below test for it before they make anything.
bool holdsNul(const QString &text)
{
    return text.contains(QChar(0));
}

// sbatch's short options that take a value, as `sbatch --help` lists them
// (Slurm 22.05):
//   -p, --partition=partition   partition requested
//   -W, --wait                  wait for completion of submitted job
// In a group such as "-vpdebug" the rest of the word after one of them is its
// value, not more options.
const QString shortOptionsWithValue = QStringLiteral("aAbcdDeiJLMmnNopqStCFwxG");
// The short options a group may not hold: --array, --clusters, --help,
// --version, --wait.
const QString refusedShortOptions = QStringLiteral("aMhVW");
// The long options refused, spelt out.
const QStringList refusedLongOptions{QStringLiteral("array"), QStringLiteral("clusters"),
    QStringLiteral("help"), QStringLiteral("test-only"), QStringLiteral("usage"), QStringLiteral("version"),
    QStringLiteral("wait"), QStringLiteral("wrap")};
// The options that hold a job back or put its start off (--begin, --dependency,
// --hold), or end it unrun past a time (--deadline): its clip would wait on
// something nobody watching sees.
const QString holdingShortOptions = QStringLiteral("bdH");
// Refused just as the lists above are; they stand apart because their refusal gives a different
// reason.
const QStringList holdingLongOptions{QStringLiteral("begin"), QStringLiteral("deadline"),
    QStringLiteral("dependency"), QStringLiteral("hold")};

// `word` is what the user wrote and `option` the full name it was matched to, so "--beg=now" is
// reported together with "--begin".
QString holdingRefusal(const QString &word, const QString &option)
{
    // Both texts go in through one arg() call. With two chained calls, a "%2" inside the user's
    // word would be filled in by the second.
    return QStringLiteral("the extra sbatch argument \"%1\" (%2) would hold the job back or put off its "
                          "start, and its clip would wait for it")
        .arg(word, option);
}

} // namespace

QString farmSpoolFolder(const QString &outputFolder)
{
    // cleanPath() folds the doubled slash that "/o/" would leave. A relative folder stays
    // relative, and farmJobScript() then refuses the progress path built from it.
    return QDir::cleanPath(outputFolder + QStringLiteral("/.reelwright/farm"));
}

QString farmJobName(const QString &outputFolder)
{
    // A relative folder is resolved against the process's current folder, so the name depends on
    // it. Symbolic links aren't resolved: two routes to one folder give two job names.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(QDir(outputFolder).absolutePath()));
    const QByteArray digest = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex();
    // Twelve hexadecimal digits are 48 bits of the digest. The name holds no blank, slash or
    // comma, so it fits in a file name and in squeue's --name, which splits its value at commas.
    return QStringLiteral("reelwright-") + QString::fromLatin1(digest.left(12));
}

FarmJobFiles farmJobFiles(const QString &spoolFolder, const QString &jobName, const QString &token)
{
    QString safeToken = token;
    // Different tokens can end up equal: "a:b" and "a_b" both give "a_b", and their jobs would
    // share files. The caller's tokens have to differ after this replacement. The job name and the
    // folder are used as given.
    for (QChar &c : safeToken) {
        // Compared by ASCII range because QChar's own letter test also accepts letters such as
        // "é".
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
            || c == QLatin1Char('_');
        if (!plain)
            c = QLatin1Char('_');
    }
    const QString stem = spoolFolder + QLatin1Char('/') + jobName + QLatin1Char('-') + safeToken;
    return {stem + QStringLiteral(".sh"), stem + QStringLiteral(".progress"), stem + QStringLiteral(".log")};
}

// Compares last path components only, so `live` may hold full paths while `names` holds bare
// names. Each live file must be listed itself: with names "n-1.sh", "n-1.log", "n-2.sh", job name
// "n" and live "/s/n-1.sh", the result is "n-1.log" and "n-2.sh".
QStringList staleSpoolFiles(const QStringList &names, const QString &jobName, const QStringList &live)
{
    QStringList liveNames;
    for (const QString &path : live)
        liveNames.append(path.section(QLatin1Char('/'), -1));
    QStringList stale;
    // The dash belongs to the stem, so job name "n" doesn't claim "nb-1.sh".
    const QString stem = jobName + QLatin1Char('-');
    for (const QString &name : names) {
        const QString file = name.section(QLatin1Char('/'), -1);
        if (file.size() <= stem.size() || !file.startsWith(stem) || liveNames.contains(file))
            continue;
        if (file.endsWith(QLatin1String(".sh")) || file.endsWith(QLatin1String(".progress"))
            || file.endsWith(QLatin1String(".log")))
            stale.append(name);
    }
    return stale;
}

FarmJobScript farmJobScript(const FarmJobRequest &request)
{
    // Every request text that ends up in the script. The job name and the script's and log's paths
    // don't appear in it; sbatchArguments() checks those.
    QStringList texts{request.ffmpegProgram, request.clipPath, request.files.progress};
    texts += request.otherInputs;
    texts += request.arguments;
    if (std::any_of(texts.cbegin(), texts.cend(), holdsNul))
        return {{},
            QStringLiteral(
                "an argument of the farm job holds a NUL character, which no program can receive")};
    if (request.ffmpegProgram.isEmpty())
        return {{}, QStringLiteral("the farm job has no FFmpeg program")};
    // dash's exec takes no "--": "exec -x" looks for a program named "-x" but
    // another shell's exec reads it as an option.
    if (request.ffmpegProgram.startsWith(QLatin1Char('-')))
        return {
            {}, QStringLiteral("the FFmpeg program \"%1\" starts with a dash").arg(request.ffmpegProgram)};
    if (!QDir::isAbsolutePath(request.clipPath))
        return {{}, QStringLiteral("the clip's path \"%1\" is not absolute").arg(request.clipPath)};
    for (const QString &input : request.otherInputs)
        if (!QDir::isAbsolutePath(input))
            return {{}, QStringLiteral("the input's path \"%1\" is not absolute").arg(input)};
    if (!QDir::isAbsolutePath(request.files.progress))
        return {{},
            QStringLiteral("the progress file's path \"%1\" is not absolute").arg(request.files.progress)};

    QByteArray script;
    script += "#!/bin/sh\n";
    script += "# A Reelwright render on the farm. Every path and argument below is one\n";
    script += "# single-quoted word; sbatch reads no option from this file.\n";
    // Under "set -u" the use of an unset variable ends the script. SLURMD_NODENAME is therefore
    // read with a ":-" fallback, which also works where Slurm didn't set it.
    script += "set -u\n";
    // Kept in a variable so that the test and the message can both use it in double quotes. The
    // shell doesn't scan an expanded value again, so a "$(…)" in a clip's name stays plain text.
    script += "clip=" + shellQuoted(request.clipPath) + "\n";
    script += "if [ ! -r \"$clip\" ]; then\n";
    // The message is an argument to "%s\n", not the format itself, so a "%" in the path prints as
    // it is.
    script
        += "    printf '%s\\n' \"the clip isn't visible on ${SLURMD_NODENAME:-$(hostname)} at $clip\" >&2\n";
    script += "    exit " + QByteArray::number(clipNotVisibleExitCode) + "\n";
    script += "fi\n";
    if (!request.otherInputs.isEmpty()) {
        // Gives, say, "for input in '/w/a1.mxf' '/w/a2.mxf'; do". The loop ends the job at the
        // first unreadable input, so the log names one file even when several are missing.
        script += "for input in";
        for (const QString &input : request.otherInputs)
            script += " " + shellQuoted(input);
        script += "; do\n";
        script += "    if [ ! -r \"$input\" ]; then\n";
        script += "        printf '%s\\n' \"the file isn't visible on ${SLURMD_NODENAME:-$(hostname)} at "
                  "$input\" "
                  ">&2\n";
        script += "        exit " + QByteArray::number(clipNotVisibleExitCode) + "\n";
        script += "    fi\n";
        script += "done\n";
    }
    // exec puts FFmpeg in the shell's place, so FFmpeg's exit code becomes the script's, and that
    // is what judgeJob() gets to see. If the program can't be found, the shell itself exits with
    // 127.
    script += "exec " + shellQuoted(request.ffmpegProgram) + " '-nostats' '-progress' "
        + shellQuoted(request.files.progress);
    for (const QString &argument : request.arguments)
        script += " " + shellQuoted(argument);
    script += "\n";
    return {script, {}};
}

// Checks the words in order and reports the first one that can't be used. An empty word doesn't
// start with a dash, so it is refused as not being an option.
QString extraSbatchArgumentsRefusal(const QStringList &words)
{
    for (const QString &word : words) {
        if (holdsNul(word))
            return QStringLiteral("an extra sbatch argument holds a NUL character");
        if (!word.startsWith(QLatin1Char('-')))
            return QStringLiteral(
                "the extra sbatch argument \"%1\" is not an option: sbatch would take it for "
                "the job script (join a value to its option: --account=proj)")
                .arg(word);
        // Has to come before the long options: "--" has an empty name, every refused name starts
        // with that, and the message would blame --array.
        if (word == QLatin1String("-") || word == QLatin1String("--"))
            return QStringLiteral("the extra sbatch argument \"%1\" would end sbatch's options").arg(word);
        if (word.startsWith(QLatin1String("--"))) {
            // getopt_long takes any unambiguous beginning of a long option's
            // name for the option ("--arr=1-3" is --array).
            const QString name = word.mid(2).section(QLatin1Char('='), 0, 0);
            for (const QString &refused : refusedLongOptions) {
                // The refused name must start with the written one, not the reverse. "--arr=1-3"
                // gives "arr" and is refused as --array, while the longer "--wait-all-nodes=1" is
                // not a beginning of "wait" and passes. A beginning shared with a permitted option
                // is refused too.
                if (refused.startsWith(name))
                    return QStringLiteral(
                        "the extra sbatch argument \"%1\" (--%2) would submit no job, more than "
                        "one, or one that can't be followed")
                        .arg(word, refused);
            }
            for (const QString &holding : holdingLongOptions) {
                if (holding.startsWith(name))
                    return holdingRefusal(word, QStringLiteral("--") + holding);
            }
            // Without this the letters of a long option would be read below as a group of short
            // ones.
            continue;
        }
        // A group of short options: each letter an option until one that takes
        // a value, which takes the rest of the word.
        for (int i = 1; i < word.size(); ++i) {
            const QChar letter = word.at(i);
            // Both refusals come before the test for options with a value, because "a", "M", "b"
            // and "d" are in that list as well: with the break first, "-a1-3" would pass.
            if (refusedShortOptions.contains(letter))
                return QStringLiteral("the extra sbatch argument \"%1\" (-%2) would submit no job, more than "
                                      "one, or one that can't be followed")
                    .arg(word, letter);
            if (holdingShortOptions.contains(letter))
                return holdingRefusal(word, QStringLiteral("-") + letter);
            // The rest of the word is a value and must not be searched. In "-pdebug" the "p" stops
            // the loop before the "d" and "b" could be taken for --dependency and --begin; in
            // "-vW" the "v" takes no value, so the "W" is reached.
            if (shortOptionsWithValue.contains(letter))
                break;
        }
    }
    return {};
}

// Tests the shape only, not the ranges: "5:75" passes. An empty text is refused, although in
// FarmSettings it stands for the partition's default, so a caller checking settings deals with
// that case first. sbatchArguments() doesn't call this.
QString timeLimitRefusal(const QString &timeLimit)
{
    // Slurm's forms (sbatch(1), --time): minutes, minutes:seconds,
    // hours:minutes:seconds, days-hours, days-hours:minutes,
    // days-hours:minutes:seconds; and no limit at all.
    static const QRegularExpression forms(
        QStringLiteral("^(?:\\d+|\\d+:\\d+|\\d+:\\d+:\\d+|\\d+-\\d+|\\d+-\\d+:\\d+|\\d+-\\d+:\\d+:\\d+)$"));
    if (forms.match(timeLimit).hasMatch()
        || timeLimit.compare(QLatin1String("UNLIMITED"), Qt::CaseInsensitive) == 0
        || timeLimit.compare(QLatin1String("INFINITE"), Qt::CaseInsensitive) == 0)
        return {};
    return QStringLiteral("the time limit \"%1\" is none of Slurm's forms: minutes, MM:SS, HH:MM:SS, D-HH, "
                          "D-HH:MM, D-HH:MM:SS or UNLIMITED")
        .arg(timeLimit);
}

QString slurmFilenamePattern(const QString &path)
{
    QString pattern = path;
    // Only one of the two escapes may be applied. "/o/50%/a.log" becomes "/o/50%%/a.log", but in a
    // path with a backslash Slurm leaves "%" alone, and a doubled one would appear in the file's
    // name.
    if (path.contains(QLatin1Char('\\')))
        pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    else
        pattern.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return pattern;
}

SbatchCommand sbatchArguments(const FarmSettings &settings, const FarmJobRequest &request)
{
    const ShellWords extra = splitShellWords(settings.extraArguments);
    if (!extra.ok())
        return {{}, QStringLiteral("the extra sbatch arguments can't be read: ") + extra.refusal};
    const QString refusal = extraSbatchArgumentsRefusal(extra.words);
    if (!refusal.isEmpty())
        return {{}, refusal};
    // The extra words aren't in this list because extraSbatchArgumentsRefusal() has already looked
    // for a NUL in them.
    const QStringList settingTexts{
        settings.partition, settings.timeLimit, request.jobName, request.files.log, request.files.script};
    if (std::any_of(settingTexts.cbegin(), settingTexts.cend(), holdsNul))
        return {
            {}, QStringLiteral("a farm setting or path holds a NUL character, which sbatch can't receive")};

    QStringList arguments;
    if (!settings.partition.isEmpty())
        arguments << QStringLiteral("--partition=") + settings.partition;
    arguments << QStringLiteral("--cpus-per-task=%1").arg(std::max(1, settings.cpusPerJob));
    if (!settings.timeLimit.isEmpty())
        arguments << QStringLiteral("--time=") + settings.timeLimit;
    // Placed after the settings so that the later option wins: an extra "--time=2:00:00" overrides
    // settings.timeLimit.
    arguments += extra.words;
    const QString log = slurmFilenamePattern(request.files.log);
    // The script must come last: sbatch hands whatever follows it to the script as arguments, and
    // an option placed there would have no effect.
    arguments << QStringLiteral("--parsable") << QStringLiteral("--job-name=") + request.jobName
              << QStringLiteral("--output=") + log << QStringLiteral("--error=") + log
              << QStringLiteral("--no-requeue") << request.files.script;
    return {arguments, {}};
}

QString queueFormat()
{
    // readQueue() depends on this order and separator. The reason comes last so that a "|" inside
    // it can be put back together.
    return QStringLiteral("%i|%T|%N|%r");
}

QStringList queueArguments(const QStringList &jobIds)
{
    return {QStringLiteral("--noheader"), QStringLiteral("--states=all"),
        QStringLiteral("--jobs=") + jobIds.join(QLatin1Char(',')),
        QStringLiteral("--format=") + queueFormat()};
}

QStringList strayJobsArguments(const QString &jobName)
{
    // The job name depends on the output folder alone, so another user rendering into the same
    // folder has jobs of the same name; --me leaves those out. Without --states squeue omits
    // finished jobs.
    return {QStringLiteral("--noheader"), QStringLiteral("--me"), QStringLiteral("--name=") + jobName,
        QStringLiteral("--format=") + queueFormat()};
}

QStringList showJobArguments(const QString &jobId)
{
    return {QStringLiteral("show"), QStringLiteral("job"), QStringLiteral("--oneliner"), jobId};
}

QStringList cancelArguments(const QStringList &jobIds)
{
    // Ids from readSubmission() and readQueue() begin with a digit, so scancel takes none of them
    // for an option.
    return jobIds;
}
