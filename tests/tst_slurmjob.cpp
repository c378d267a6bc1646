// One render as a Slurm job: its name and files, the job script run by the
// real /bin/sh with a program that prints the arguments it receives in
// FFmpeg's place (hostile clip and output names included), and the argument
// vectors of sbatch, squeue, scontrol and scancel. tst_slurmfarm runs them
// against the real Slurm and FFmpeg.
#include <QtTest>

#include "farm/shellwords.h"
#include "farm/slurmjob.h"

// QTest carries column values in a QVariant, so FarmSettings has to be a known metatype before
// sbatchArguments_data adds a column of it. The macro specialises a Qt template and has to stay at
// global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(FarmSettings)

namespace {

// PRINT_ARGS_EXECUTABLE has to come from the build as a string literal, because QStringLiteral
// can't wrap a variable.
const QString printArgs = QStringLiteral(PRINT_ARGS_EXECUTABLE);

// The defaults describe a run that gave no result. The exit code -1 matches neither the 0 nor the
// clipNotVisibleExitCode that jobScript expects, so a shell that never finished can't pass for
// either.
struct ShellRun
{
    int exitCode = -1;
    QByteArray standardOutput{};
    QByteArray standardError{};
};

// Runs the script at `path` with /bin/sh in `folder`, with `environment`.
ShellRun runScript(const QString &path, const QString &folder, const QProcessEnvironment &environment)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), {path});
    // False after 30 s, and also when the shell couldn't start. Either way the caller gets the
    // default ShellRun, and the QProcess destructor kills a shell that is still running.
    if (!shell.waitForFinished(30000))
        return {};
    // QProcess::exitCode() means something only after a normal exit, so a shell that died from a
    // signal becomes -1. The two streams stay apart because jobScript compares each on its own.
    return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1, shell.readAllStandardOutput(),
        shell.readAllStandardError()};
}

// True only if the file opened and took all the bytes. QFile buffers what it is given; the
// destructor closes and flushes it on return, so the shell started later reads the whole script.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds the request as for a real render below `folder`: clip in watch/, output in out/, job name
// and spool folder both derived from out/. It creates nothing on disk; the caller makes the
// folders and the clip.
FarmJobRequest requestFor(const QString &folder, const QString &clipName, const QString &outputName)
{
    FarmJobRequest request;
    request.ffmpegProgram = printArgs;
    request.clipPath = folder + QStringLiteral("/watch/") + clipName;
    const QString output = folder + QStringLiteral("/out/") + outputName;
    // Both names travel inside the argument vector, the output between other arguments, so an
    // extra split or a lost character in either one shifts or changes what the program prints.
    request.arguments = QStringList{"-threads", "0", "-i", request.clipPath, "-map", "0:v", output, "-y"};
    request.jobName = farmJobName(folder + QStringLiteral("/out"));
    // The token "1" is enough here, since each row has a temporary folder of its own and no two
    // jobs share a spool.
    request.files = farmJobFiles(farmSpoolFolder(folder + QStringLiteral("/out")), request.jobName, "1");
    return request;
}

} // namespace

// QtTest runs each private slot as a test, first calling the slot with the same name plus "_data"
// to fill the table, then the test once per row. Two slots share their names with the functions
// they test; inside the class the member hides the free function, hence the `::` in those calls.
class TestSlurmJob : public QObject
{
    Q_OBJECT

private slots:
    void jobName_data();
    void jobName();
    void jobFiles_data();
    void jobFiles();
    void jobScript_data();
    void jobScript();
    void jobScriptRefused_data();
    void jobScriptRefused();
    void sbatchArguments_data();
    void sbatchArguments();
    void extraArguments_data();
    void extraArguments();
    void timeLimit_data();
    void timeLimit();
    void staleSpoolFiles();
    void filenamePattern_data();
    void filenamePattern();
    void followArguments();
};

// `same` tells whether both spellings must give one job name. That name is what strayJobsArguments
// searches the queue by, so two spellings of one folder must not lead to two names.
void TestSlurmJob::jobName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("same");

    // clang-format off
    QTest::newRow("same folder")         << "/media/out"       << "/media/out"   << true;
    QTest::newRow("trailing slash")      << "/media/out/"      << "/media/out"   << true;
    // The ".." has to be resolved from the text of the path, as the test creates none of these
    // folders.
    QTest::newRow("dot dot")             << "/media/x/../out"  << "/media/out"   << true;
    QTest::newRow("double slash")        << "/media//out"      << "/media/out"   << true;
    QTest::newRow("other folder")        << "/media/out2"      << "/media/out"   << false;
    // Case counts: on Linux these are two folders, and their jobs must not be mixed up.
    QTest::newRow("case differs")        << "/media/Out"       << "/media/out"   << false;
    // Quotes, a command substitution, a newline and a percent pattern in the folder must all
    // vanish into the hexadecimal digits that jobName checks for.
    QTest::newRow("hostile name")        << "/m/'$(x)'\n%j"    << "/m/out"       << false;
    // clang-format on
}

void TestSlurmJob::jobName()
{
    QFETCH(QString, folder);
    QFETCH(QString, other);
    QFETCH(bool, same);

    const QString name = farmJobName(folder);
    // Whatever the folder, the name is ours and safe on any command line.
    QVERIFY2(QRegularExpression(QStringLiteral("^reelwright-[0-9a-f]{12}$")).match(name).hasMatch(),
        qPrintable(name));
    // The digits themselves aren't pinned, only that equal folders agree and different ones don't.
    QCOMPARE(name == farmJobName(other), same);
}

// The token becomes part of a file name, so characters other than letters, digits and dashes turn
// into an underscore, one for one. In "../../etc/x" the six leading dots and slashes give six
// underscores, then come "etc", one more underscore and "x", so the result can't leave the spool
// folder.
void TestSlurmJob::jobFiles_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("stem");

    // clang-format off
    QTest::newRow("counter and time") << "7-20261216T154412"  << "/o/.reelwright/farm/reelwright-0123456789ab-7-20261216T154412";
    QTest::newRow("slashes and dots") << "../../etc/x"        << "/o/.reelwright/farm/reelwright-0123456789ab-______etc_x";
    // Traced: the blank and the quote after "a" give two underscores, then "b", then quote, blank
    // and dollar sign give three, then "c".
    QTest::newRow("quotes and blanks") << "a 'b' $c"          << "/o/.reelwright/farm/reelwright-0123456789ab-a__b___c";
    // clang-format on
}

void TestSlurmJob::jobFiles()
{
    QFETCH(QString, token);
    QFETCH(QString, stem);

    // The trailing slash must make no difference: the next call passes "/o" and expects the same
    // spool folder.
    QCOMPARE(farmSpoolFolder(QStringLiteral("/o/")), QStringLiteral("/o/.reelwright/farm"));
    const FarmJobFiles files = farmJobFiles(farmSpoolFolder("/o"), "reelwright-0123456789ab", token);
    // The three files share one stem and differ only in their suffix, which lets the files of one
    // job be recognised together. The braces fill script, progress and log in that order.
    QCOMPARE(files, (FarmJobFiles{stem + ".sh", stem + ".progress", stem + ".log"}));
}

// Each row holds characters that the shell or sbatch would act on if the script let them through.
// The test really creates the clip, so its name must be one the file system accepts: no slash and
// no NUL.
void TestSlurmJob::jobScript_data()
{
    QTest::addColumn<QString>("clipName");
    QTest::addColumn<QString>("outputName");

    // clang-format off
    QTest::newRow("plain")                << "Clip0042.mxf"                      << ".Clip0042.mp4.part";
    // Unquoted, this name would be split at its blanks, and the double blank and the tab would be
    // lost.
    QTest::newRow("blanks")               << "Interview  01\t(take 2).mxf"       << "Interview 01.mp4";
    // A single quote can't stand inside a single-quoted shell word, so plain wrapping in quotes
    // would end the word early.
    QTest::newRow("single quotes")        << "Director's 'cut'.mxf"              << "it's.mp4";
    QTest::newRow("command substitution") << "$(touch pwned).mxf"                << "$(touch pwned2).mp4";
    QTest::newRow("backticks")            << "`touch pwned`.mxf"                 << "`touch pwned2`.mp4";
    QTest::newRow("variables")            << "$HOME ${clip} $1.mxf"              << "$0.mp4";
    // The second line of this name looks like a directive to sbatch. It does no harm only because
    // sbatch stops reading directives at the first command, which jobScript checks comes before
    // any name.
    QTest::newRow("newline and #SBATCH")  << "a\n#SBATCH --job-name=pwned\nb.mxf" << "x\n.mp4";
    QTest::newRow("leading dash")         << "-y.mxf"                            << "-i.mp4";
    QTest::newRow("globs")                << "*.mxf"                             << "[a-z]?.mp4";
    QTest::newRow("separators")           << "a; touch pwned | b && c.mxf"       << "d > pwned.mp4";
    // The output name ends in a backslash, which could escape a closing double quote and swallow
    // what follows it.
    QTest::newRow("backslashes")          << "back\\slash\\.mxf"                 << "end\\";
    // The clip's path is also printed in the message about a missing clip, where a percent sign
    // must not be read as a format.
    QTest::newRow("percent")              << "100% %j.mxf"                       << "%%.mp4";
    QTest::newRow("unicode")              << "Café 🎬.mxf"                       << "Café 🎬.mp4";
    // clang-format on
    // Bytes that aren't UTF-8 as the file system hands them to us. (The watcher
    // lists such a clip as failed before any render, since its name can't be
    // told apart from another's; the script must stay inert all the same.)
    QTest::newRow("non-UTF-8 bytes") << QFile::decodeName("\xff\xfe'\x80$(x).mxf")
                                     << QFile::decodeName("\xc3(.mp4");
}

// Generates the script, checks its head, then runs the same file twice: with the clip in place, to
// compare the arguments that arrive, and with the clip removed, to compare the complaint. The
// folders are inspected last, for files that a command hidden in a name would have made.
void TestSlurmJob::jobScript()
{
    QFETCH(QString, clipName);
    QFETCH(QString, outputName);

    // The folder and all it holds are deleted when this goes out of scope, also when a check fails
    // and returns early.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const FarmJobRequest request = requestFor(folder.path(), clipName, outputName);
    const FarmJobScript script = farmJobScript(request);
    QVERIFY2(script.ok(), qPrintable(script.refusal));

    // sbatch reads "#SBATCH" lines up to the first command: that is our
    // "set -u", with only our own comments before it.
    const QList<QByteArray> lines = script.text.split('\n');
    QCOMPARE(lines.first(), QByteArray("#!/bin/sh"));
    // A blank line counts as the first command here, because it doesn't start with "#". The head
    // of the script therefore has to be an unbroken run of comment lines down to "set -u".
    const auto firstCommand = std::find_if(
        lines.cbegin(), lines.cend(), [](const QByteArray &line) { return !line.startsWith('#'); });
    QCOMPARE(*firstCommand, QByteArray("set -u"));

    QVERIFY(QDir().mkpath(folder.filePath("watch")));
    // The spool folder lies below out/ and has to exist before the script is written into it;
    // writeFile makes no folders.
    QVERIFY(QDir().mkpath(farmSpoolFolder(folder.filePath("out"))));
    QVERIFY(writeFile(request.clipPath, "clip"));
    QVERIFY(writeFile(request.files.script, script.text));
    // An empty working directory for the shell: a "touch pwned" that ran would leave its file
    // here, where the check at the end finds it.
    QVERIFY(QDir().mkpath(folder.filePath("run")));
    // Starts from the real environment to keep PATH and the rest. Slurm sets SLURMD_NODENAME for a
    // real job; there is none here, so the test supplies it and expects "node7" in the message
    // about the missing clip.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SLURMD_NODENAME"), QStringLiteral("node7"));

    // FFmpeg's place: the program gets exactly the vector, after the progress options.
    const ShellRun ran = runScript(request.files.script, folder.filePath("run"), environment);
    // Zero also rules out the -1 that runScript gives for a shell that timed out, didn't start or
    // crashed.
    QCOMPARE(ran.exitCode, 0);
    // Compared as bytes, with encodeName, since an argument reaches a program as bytes and a name
    // that isn't UTF-8 has no other exact form.
    QList<QByteArray> expected{"-nostats", "-progress", QFile::encodeName(request.files.progress)};
    for (const QString &argument : request.arguments)
        expected.append(QFile::encodeName(argument));
    // The program ends each argument with a NUL, so splitting leaves an empty piece after the last
    // one: "a\0b\0" gives "a", "b" and "". NUL is the one byte no argument can hold, so names with
    // newlines can't blur the borders.
    expected.append(QByteArray());
    QCOMPARE(ran.standardOutput.split('\0'), expected);
    // Any complaint of the shell, such as a command not found, would show up here even if the
    // arguments came out right.
    QCOMPARE(ran.standardError, QByteArray());

    // The clip gone: the script says so on standard error and exits 66,
    // without starting the program.
    QVERIFY(QFile::remove(request.clipPath));
    // The script isn't generated again: it has to look for the clip when it runs, on the node, not
    // when it is written.
    const ShellRun missing = runScript(request.files.script, folder.filePath("run"), environment);
    QCOMPARE(missing.exitCode, clipNotVisibleExitCode);
    // The program prints its arguments as soon as it runs, so empty output shows that it wasn't
    // started.
    QCOMPARE(missing.standardOutput, QByteArray());
    QCOMPARE(missing.standardError,
        "the clip isn't visible on node7 at " + QFile::encodeName(request.clipPath) + "\n");

    // Nothing the names hold ran anywhere.
    QCOMPARE(QDir(folder.filePath("run")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // The clip was the only file put into watch/ and has been removed above, so whatever is found
    // here was made by a name that ran.
    QCOMPARE(
        QDir(folder.filePath("watch")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Each row breaks one rule and pins the full text of the refusal, which has to name the offending
// path where there is one to show.
void TestSlurmJob::jobScriptRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("refusal");

    // Built from a QChar because a "\0" literal converted to QString would end at the NUL and
    // leave an empty string.
    const QString nul(QChar(0));
    // clang-format off
    QTest::newRow("NUL in an argument") << "/usr/bin/ffmpeg" << "/w/c.mxf"   << "/o/p"   << "a" + nul + "b" << "an argument of the farm job holds a NUL character, which no program can receive";
    QTest::newRow("NUL in the clip")    << "/usr/bin/ffmpeg" << "/w/c" + nul << "/o/p"   << "-y"            << "an argument of the farm job holds a NUL character, which no program can receive";
    QTest::newRow("no program")         << ""                << "/w/c.mxf"   << "/o/p"   << "-y"            << "the farm job has no FFmpeg program";
    QTest::newRow("program like option") << "-ffmpeg"        << "/w/c.mxf"   << "/o/p"   << "-y"            << "the FFmpeg program \"-ffmpeg\" starts with a dash";
    QTest::newRow("relative clip")      << "ffmpeg"          << "w/c.mxf"    << "/o/p"   << "-y"            << "the clip's path \"w/c.mxf\" is not absolute";
    // FFmpeg itself would take "pipe:1" and write its progress to standard output. It is refused
    // because the progress has to land in a file that can be read from outside the job.
    QTest::newRow("relative progress")  << "ffmpeg"          << "/w/c.mxf"   << "pipe:1" << "-y"            << "the progress file's path \"pipe:1\" is not absolute";
    // clang-format on
}

void TestSlurmJob::jobScriptRefused()
{
    QFETCH(QString, program);
    QFETCH(QString, clip);
    QFETCH(QString, progress);
    QFETCH(QString, argument);
    QFETCH(QString, refusal);

    // Filled by hand, since requestFor always puts a folder in front and could never give a
    // relative clip.
    FarmJobRequest request;
    request.ffmpegProgram = program;
    request.clipPath = clip;
    request.arguments = QStringList{"-i", clip, argument};
    request.files = {QStringLiteral("/o/s.sh"), progress, QStringLiteral("/o/s.log")};
    const FarmJobScript script = farmJobScript(request);
    QCOMPARE(script.refusal, refusal);
    // A refusal comes with an empty text, so a partly built script can't be submitted by mistake.
    QCOMPARE(script.text, QByteArray());
}

// The expected order is the point of this table: options from the settings, then the extra words,
// then ours. When an option is repeated sbatch uses the last one, so the extra words can override
// the settings but not what following the job needs.
void TestSlurmJob::sbatchArguments_data()
{
    QTest::addColumn<FarmSettings>("settings");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal");

    // Sets the four fields that lead to sbatch arguments; whatever else FarmSettings has keeps its
    // default.
    auto settings = [](const QString &partition, int cpus, const QString &time, const QString &extra) {
        FarmSettings s;
        s.partition = partition;
        s.cpusPerJob = cpus;
        s.timeLimit = time;
        s.extraArguments = extra;
        return s;
    };
    // What following the job relies on, after everything else.
    auto ours = [](const QString &log) {
        // Output and errors go to one log file. The script's path has to be last, because sbatch
        // passes anything after it to the script instead of reading it as an option.
        return QStringList{"--parsable", "--job-name=reelwright-0123456789ab", "--output=" + log,
            "--error=" + log, "--no-requeue", "/o/.reelwright/farm/j.sh"};
    };
    const QString log = QStringLiteral("/o/.reelwright/farm/j.log");
    // clang-format off
    QTest::newRow("defaults")            << FarmSettings{} << log
        << QStringList{"--cpus-per-task=2"} + ours(log) << QString();
    // An empty partition or time limit gives no option at all, as in the row above, which leaves
    // the choice to Slurm.
    QTest::newRow("partition and time")  << settings("render,backup", 8, "1:30:00", "") << log
        << QStringList{"--partition=render,backup", "--cpus-per-task=8", "--time=1:30:00"} + ours(log) << QString();
    // A job needs at least one CPU, so 0 is raised to 1.
    QTest::newRow("no CPUs")             << settings("", 0, "", "") << log
        << QStringList{"--cpus-per-task=1"} + ours(log) << QString();
    // Each value is joined to its option with "=", and no shell reads the vector. "-p x --wrap"
    // therefore stays a strange partition name and never becomes a --wrap option.
    QTest::newRow("hostile settings")    << settings("-p x --wrap", 1, "$(reboot)", "") << log
        << QStringList{"--partition=-p x --wrap", "--cpus-per-task=1", "--time=$(reboot)"} + ours(log) << QString();
    // The words are split as a shell would, so the quotes go and 'two words' stays inside one
    // argument. With --time=10 before --time=20, the job gets 20.
    QTest::newRow("extra refines")       << settings("a", 2, "10", "--account=proj --time=20 -Q --comment='two words'") << log
        << QStringList{"--partition=a", "--cpus-per-task=2", "--time=10", "--account=proj", "--time=20", "-Q", "--comment=two words"} + ours(log) << QString();
    QTest::newRow("extra can't undo ours") << settings("", 2, "", "--job-name=x -o/tmp/x --requeue") << log
        << QStringList{"--cpus-per-task=2", "--job-name=x", "-o/tmp/x", "--requeue"} + ours(log) << QString();
    // sbatch expands percent patterns in --output and --error, so a literal percent sign is
    // doubled.
    QTest::newRow("log with percent")    << FarmSettings{} << "/o/100%/j.log"
        << QStringList{"--cpus-per-task=2"} + ours("/o/100%%/j.log") << QString();
    // With a backslash in the path the rule turns round: the backslash is doubled and "%j" stays
    // as it is. filenamePattern_data covers both cases.
    QTest::newRow("log with backslash")  << FarmSettings{} << "/o/a\\b %j/j.log"
        << QStringList{"--cpus-per-task=2"} + ours("/o/a\\\\b %j/j.log") << QString();
    QTest::newRow("extra unclosed quote") << settings("", 2, "", "--comment='x") << log
        << QStringList{} << "the extra sbatch arguments can't be read: a single quote (') is not closed";
    // With the value apart from its option, a bare word is left in the list, and sbatch would
    // submit that as the script in place of ours.
    QTest::newRow("extra value apart")   << settings("", 2, "", "--account proj") << log
        << QStringList{} << "the extra sbatch argument \"proj\" is not an option: sbatch would take it for the job script (join a value to its option: --account=proj)";
    QTest::newRow("extra wrap")          << settings("", 2, "", "--wrap='rm -rf /'") << log
        << QStringList{} << "the extra sbatch argument \"--wrap=rm -rf /\" (--wrap) would submit no job, more than one, or one that can't be followed";
    // clang-format on
}

void TestSlurmJob::sbatchArguments()
{
    QFETCH(FarmSettings, settings);
    QFETCH(QString, log);
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);

    FarmJobRequest request;
    request.jobName = QStringLiteral("reelwright-0123456789ab");
    request.files
        = {QStringLiteral("/o/.reelwright/farm/j.sh"), QStringLiteral("/o/.reelwright/farm/j.progress"), log};
    // Only the job name and the files are set: the clip and FFmpeg's arguments live in the script,
    // and the sbatch command carries neither.
    const SbatchCommand command = ::sbatchArguments(settings, request);
    QCOMPARE(command.refusal, refusal);
    QCOMPARE(command.arguments, arguments);
}

// The words arrive already split. `refused` is the word the refusal has to quote, or empty where
// all the words are accepted.
void TestSlurmJob::extraArguments_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("refused");

    const QString none;
    // clang-format off
    QTest::newRow("long with value")     << QStringList{"--account=proj", "--qos=high"}  << none;
    QTest::newRow("short with value")    << QStringList{"-Aproj", "-pdebug"}             << none;
    QTest::newRow("short flags")         << QStringList{"-Q", "-vv", "-k"}               << none;
    // Names that come close to refused ones. In "-pbd" the letters b and d belong to the value of
    // -p and aren't the short forms of --begin and --dependency.
    QTest::newRow("alike but no hold")   << QStringList{"--hint=compute_bound", "--delay-boot=5", "-pbd"} << none;
    QTest::newRow("hold")                << QStringList{"--hold"}                        << "--hold";
    QTest::newRow("hold short")          << QStringList{"-H"}                            << "-H";
    // -Q takes no value, so the H after it is a flag of its own and holds the job.
    QTest::newRow("hold in a group")     << QStringList{"-QH"}                           << "-QH";
    QTest::newRow("begin")               << QStringList{"--begin=now+300"}               << "--begin=now+300";
    // sbatch accepts a long option shortened to an unambiguous prefix, so comparing full names
    // only would let this one through.
    QTest::newRow("begin abbreviated")   << QStringList{"--beg=16:00"}                   << "--beg=16:00";
    QTest::newRow("begin short")         << QStringList{"-bnow+60"}                      << "-bnow+60";
    QTest::newRow("dependency")          << QStringList{"--dependency=afterok:12"}       << "--dependency=afterok:12";
    QTest::newRow("dependency short")    << QStringList{"-dafterok:12"}                  << "-dafterok:12";
    // The d at the end of the group takes the next word as its value. The word named is "-vd",
    // where the option stands, not "singleton".
    QTest::newRow("dependency in a group") << QStringList{"-vd", "singleton"}            << "-vd";
    QTest::newRow("deadline")            << QStringList{"--deadline=now+1hour"}          << "--deadline=now+1hour";
    // -p and -J take the rest of the word as their value, so the W, a and h in it must not be read
    // as flags.
    QTest::newRow("refused letter as value") << QStringList{"-pWide", "-Jah"}            << none;
    // These begin with the refused --wait and --cluster but are options of their own. A typed word
    // may be a shortened refused name; a longer name isn't one.
    QTest::newRow("longer name alike")   << QStringList{"--wait-all-nodes=1", "--cluster-constraint=x"} << none;
    QTest::newRow("value apart")         << QStringList{"-p", "debug"}                   << "debug";
    QTest::newRow("lone dash")           << QStringList{"-"}                             << "-";
    // "--" ends the options, so the next word would be taken for the script even with a dash in
    // front.
    QTest::newRow("double dash")         << QStringList{"--", "-x"}                      << "--";
    QTest::newRow("array")               << QStringList{"--array=1-4"}                   << "--array=1-4";
    QTest::newRow("array abbreviated")   << QStringList{"--arr=1-4"}                     << "--arr=1-4";
    QTest::newRow("array short")         << QStringList{"-a1-4"}                         << "-a1-4";
    QTest::newRow("wait in a group")     << QStringList{"-QvW"}                          << "-QvW";
    QTest::newRow("wait abbreviated")    << QStringList{"--wai"}                         << "--wai";
    QTest::newRow("wrap")                << QStringList{"--wrap=reboot"}                 << "--wrap=reboot";
    QTest::newRow("test only")           << QStringList{"--test-only"}                   << "--test-only";
    QTest::newRow("clusters")            << QStringList{"--clusters=other"}              << "--clusters=other";
    QTest::newRow("cluster alias")       << QStringList{"--cluster=other"}               << "--cluster=other";
    QTest::newRow("clusters short")      << QStringList{"-Mother"}                       << "-Mother";
    QTest::newRow("help")                << QStringList{"-h"}                            << "-h";
    QTest::newRow("usage")               << QStringList{"--usage"}                       << "--usage";
    QTest::newRow("version")             << QStringList{"-V"}                            << "-V";
    // The NUL would cut the argument short on its way to sbatch. The test only asks for some
    // refusal here, as the word can't be shown.
    QTest::newRow("NUL")                 << QStringList{QString("--comment=a") + QChar(0)} << QString("--comment=a") + QChar(0);
    // clang-format on
}

void TestSlurmJob::extraArguments()
{
    QFETCH(QStringList, words);
    QFETCH(QString, refused);

    const QString refusal = extraSbatchArgumentsRefusal(words);
    if (refused.isEmpty()) {
        QCOMPARE(refusal, QString());
    } else {
        QVERIFY(!refusal.isEmpty());
        // The reason names the word, unless the word can't be shown.
        if (!refused.contains(QChar(0)))
            QVERIFY2(refusal.contains(QLatin1Char('"') + refused + QLatin1Char('"')), qPrintable(refusal));
    }
}

// The accepted rows are the forms sbatch takes for --time. The refused ones should be caught
// before submission, with a message that quotes the limit.
void TestSlurmJob::timeLimit_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("taken");

    // clang-format off
    QTest::newRow("minutes")          << "90"          << true;
    // The first field may exceed 59: this is 90 minutes and 30 seconds.
    QTest::newRow("MM:SS")            << "90:30"       << true;
    QTest::newRow("HH:MM:SS")         << "1:30:00"     << true;
    QTest::newRow("D-HH")             << "2-12"        << true;
    QTest::newRow("D-HH:MM")          << "2-12:30"     << true;
    QTest::newRow("D-HH:MM:SS")       << "0-0:05:00"   << true;
    QTest::newRow("unlimited")        << "UNLIMITED"   << true;
    QTest::newRow("infinite, lower")  << "infinite"    << true;
    // Four fields need the dash after the days; with colons only, the first field has no meaning.
    QTest::newRow("four fields")      << "1:30:00:00"  << false;
    QTest::newRow("days alone")       << "2-"          << false;
    QTest::newRow("negative")         << "-5"          << false;
    QTest::newRow("unit")             << "90m"         << false;
    QTest::newRow("blank inside")     << "1: 30"       << false;
    QTest::newRow("words")            << "an hour"     << false;
    QTest::newRow("command")          << "$(reboot)"   << false;
    // Refused here, while sbatchArguments simply leaves out --time for an empty setting.
    QTest::newRow("empty")            << ""            << false;
    // clang-format on
}

void TestSlurmJob::timeLimit()
{
    QFETCH(QString, limit);
    QFETCH(bool, taken);

    const QString refusal = timeLimitRefusal(limit);
    QCOMPARE(refusal.isEmpty(), taken);
    if (!taken)
        QVERIFY2(refusal.contains(QLatin1Char('"') + limit + QLatin1Char('"')), qPrintable(refusal));
}

// What a killed run left in the spool goes; the live jobs' files, another
// output folder's and anything else stay.
void TestSlurmJob::staleSpoolFiles()
{
    // The job name stands for one output folder, so a file is ours only if it starts with this
    // name, a dash and a token.
    const QString name = QStringLiteral("reelwright-0123456789ab");
    // The last entries must stay: another folder's job name, an unknown suffix, a name without a
    // token, an unrelated file and a bare prefix. "-812-4-1.log" does go, because a token may hold
    // dashes itself.
    const QStringList names{name + "-812-3.sh", name + "-812-3.progress", name + "-812-3.log",
        name + "-900-1.sh", name + "-900-1.progress", name + "-900-1.log", name + "-812-4-1.log",
        "reelwright-ffffffffffff-812-3.sh", name + "-812-3.sh.tmp", name + ".sh", "notes.txt", name + "-"};
    // Live files come as full paths while the spool listing holds bare names, so the function has
    // to match them by file name.
    const QStringList live{"/o/.reelwright/farm/" + name + "-900-1.sh",
        "/o/.reelwright/farm/" + name + "-900-1.progress", "/o/.reelwright/farm/" + name + "-900-1.log"};
    QCOMPARE(::staleSpoolFiles(names, name, live),
        (QStringList{
            name + "-812-3.sh", name + "-812-3.progress", name + "-812-3.log", name + "-812-4-1.log"}));
    // With no live jobs the three files of "-900-1" go too: 4 + 3 = 7.
    QCOMPARE(::staleSpoolFiles(names, name, {}).size(), 7);
}

// Slurm expands percent patterns in a file name unless it holds a backslash, which turns the
// expansion off. So a path without one gets its percent signs doubled, and a path with one gets
// only its backslashes doubled.
void TestSlurmJob::filenamePattern_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("pattern");

    // clang-format off
    QTest::newRow("plain")               << "/o/.reelwright/farm/j.log" << "/o/.reelwright/farm/j.log";
    QTest::newRow("percent signs")       << "/o/100% %j %%/j.log"       << "/o/100%% %%j %%%%/j.log";
    QTest::newRow("backslash")           << "/o/a\\b/j.log"             << "/o/a\\\\b/j.log";
    // Doubling the percent sign as well would put two of them in the log's real name, because
    // nothing is expanded here.
    QTest::newRow("backslash and percent") << "/o/a\\%j/j.log"          << "/o/a\\\\%j/j.log";
    // Two backslashes in the path become four; the C++ literals double each of them once more.
    QTest::newRow("two backslashes")     << "/o/\\\\/j.log"             << "/o/\\\\\\\\/j.log";
    // clang-format on
}

void TestSlurmJob::filenamePattern()
{
    QFETCH(QString, path);
    QFETCH(QString, pattern);

    QCOMPARE(slurmFilenamePattern(path), pattern);
}

void TestSlurmJob::followArguments()
{
    // All ids go into one --jobs option, so a single squeue call covers them. The reason is the
    // last field because it may hold the separator itself.
    QCOMPARE(queueArguments({"12", "13"}),
        (QStringList{"--noheader", "--states=all", "--jobs=12,13", "--format=%i|%T|%N|%r"}));
    // Searches by job name instead of id, for jobs whose ids aren't known. Without --states,
    // squeue leaves finished jobs out.
    QCOMPARE(strayJobsArguments("reelwright-0123456789ab"),
        (QStringList{"--noheader", "--me", "--name=reelwright-0123456789ab", "--format=%i|%T|%N|%r"}));
    // --oneliner puts the whole record on one line.
    QCOMPARE(showJobArguments("12"), (QStringList{"show", "job", "--oneliner", "12"}));
    // scancel takes its ids as separate words, unlike the comma-joined list for squeue.
    QCOMPARE(cancelArguments({"12", "13"}), (QStringList{"12", "13"}));
}

// Runs with a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSlurmJob)
#include "tst_slurmjob.moc"
