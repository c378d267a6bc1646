// Reading what Slurm and FFmpeg say about a farm job, from output captured
// with the real programs on a private cluster (tests/data/farm/capture.sh
// made every file this test reads): sbatch's answers and failures, squeue's
// lines, scontrol's records in every end state, the progress file read while
// FFmpeg writes it, the job's log, and the verdict on each job.
#include <QtTest>

#include "farm/slurmstatus.h"

// These types travel through QVariant between the _data slots and QFETCH. QList<FarmProgress>
// needs no line of its own, since Qt derives it from the element type.
Q_DECLARE_METATYPE(SlurmRun)
Q_DECLARE_METATYPE(SlurmJobRecord)
Q_DECLARE_METATYPE(JobPhase)
Q_DECLARE_METATYPE(FarmProgress)

namespace {

// A missing file ends the whole program. An empty result would be worse, because empty output is a
// valid input for these readers and a row could pass without its data.
QByteArray captured(const QString &name)
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/farm/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing captured output %s", qPrintable(name));
    return file.readAll();
}

// A run of `program` as SlurmClient reports it, from the files capture.sh
// wrote for `name` (a stream it didn't write was empty).
SlurmRun capturedRun(const QString &program, const QString &name)
{
    SlurmRun run;
    run.program = program;
    run.started = true;
    // The .rc file must exist for each captured run; its trailing newline is trimmed before the
    // number is read.
    run.exitCode = captured(name + QStringLiteral(".rc")).trimmed().toInt();
    const QString base = QStringLiteral(TEST_DATA_DIR "/farm/") + name;
    // Checked first because captured() would abort on a missing file, while here a missing file
    // means an empty stream.
    if (QFile::exists(base + QStringLiteral(".out")))
        run.standardOutput = captured(name + QStringLiteral(".out"));
    if (QFile::exists(base + QStringLiteral(".err")))
        run.standardError = captured(name + QStringLiteral(".err"));
    return run;
}

// The case where the program couldn't be executed at all: there is a start error, and neither an
// exit code nor any output to go by.
SlurmRun notStarted()
{
    SlurmRun run;
    run.program = QStringLiteral("sbatch");
    run.startError = QStringLiteral("execve: No such file or directory");
    return run;
}

SlurmRun stoppedRun()
{
    // What the client reports after killing sbatch at its bound: sbatch reads
    // a configuration that isn't there again every second for 60 s.
    SlurmRun run = capturedRun(QStringLiteral("sbatch"), QStringLiteral("sbatch-no-configuration"));
    // The captured run ended by itself with an exit code of its own. That is replaced, since a
    // killed sbatch has none, but its standard error stays and shows up in the refusal.
    run.exitCode = -1;
    run.stopReason = QStringLiteral("sbatch gave no answer within 30 s and was stopped");
    return run;
}

// Started, yet with no exit code, no stop reason and no output. Only the missing stop reason and
// the empty error stream set this apart from stoppedRun, and readSubmission has to call it a
// crash.
SlurmRun crashedRun()
{
    SlurmRun run;
    run.program = QStringLiteral("sbatch");
    run.started = true;
    run.exitCode = -1;
    return run;
}

// A successful run with a chosen answer, for output that wasn't captured.
SlurmRun answered(const QByteArray &output)
{
    SlurmRun run;
    run.program = QStringLiteral("sbatch");
    run.started = true;
    run.exitCode = 0;
    run.standardOutput = output;
    return run;
}

// The last two numbers are the halves of Slurm's ExitCode=status:signal, so 3:0 is an exit with 3
// and 0:15 a death by signal 15.
SlurmJobRecord record(const QString &id, const QString &name, const QString &state, const QString &reason,
    const QString &nodes, int exitStatus, int exitSignal)
{
    return {id, name, state, reason, nodes, exitStatus, exitSignal};
}

// The offsets just past each complete "progress=…\n" line of `bytes`.
QList<int> blockEnds(const QByteArray &bytes)
{
    // Finds the blocks without the reader under test, so progressEveryPrefix has an expectation of
    // its own. For "progress=end\n" alone, the newline is at 12 and the recorded offset is 13, the
    // length of the text.
    QList<int> ends;
    int at = 0;
    while ((at = bytes.indexOf("progress=", at)) >= 0) {
        const int end = bytes.indexOf('\n', at);
        // The last line has no newline yet, so its block isn't complete and there can be none
        // after it.
        if (end < 0)
            break;
        // Only a key at the start of a line ends a block; the same letters further into a line
        // don't.
        if (at == 0 || bytes.at(at - 1) == '\n')
            ends.append(end + 1);
        // Going on from the newline, which lies behind the match, moves the search forward on each
        // turn, so the loop ends.
        at = end;
    }
    return ends;
}

} // namespace

// jobsTable is private but not a slot, so QtTest doesn't run it as a test. The _data slots of
// jobRecord and jobVerdict both call it, which keeps the parsed record and the verdict on it in
// one row.
class TestSlurmStatus : public QObject
{
    Q_OBJECT

private:
    // Every captured scontrol record: feeds jobRecord and jobVerdict.
    void jobsTable();

private slots:
    void submission_data();
    void submission();
    void unreachable_data();
    void unreachable();
    void queue();
    void jobsUnknown_data();
    void jobsUnknown();
    void jobRecord_data() { jobsTable(); }
    void jobRecord();
    void jobVerdict_data() { jobsTable(); }
    void jobVerdict();
    void hostileRecord();
    void progressEveryPrefix_data();
    void progressEveryPrefix();
    void progressValues_data();
    void progressValues();
    void errorLines_data();
    void errorLines();
    void lostNode();
    void logLines_data();
    void logLines();
};

// Three outcomes have to stay apart: a job id, a refusal by Slurm, and Slurm not reachable. The
// last says nothing about the job itself, so its text starts differently.
void TestSlurmStatus::submission_data()
{
    QTest::addColumn<SlurmRun>("run");
    QTest::addColumn<QString>("jobId");
    QTest::addColumn<QString>("refusal");

    const QString sbatch = QStringLiteral("sbatch");
    // clang-format off
    QTest::newRow("parsable")           << capturedRun(sbatch, "sbatch-parsable") << "2" << QString();
    // The form --parsable takes when the cluster has a name (sbatch(1)).
    QTest::newRow("parsable with cluster") << answered("1234;render\n") << "1234" << QString();
    // Without --parsable sbatch answers with a sentence, "Submitted batch job 3", and the id has
    // to be found in it.
    QTest::newRow("plain")              << capturedRun(sbatch, "sbatch-plain") << "3" << QString();
    // The lines of standard error are joined with "; " so that the reason fits on one line.
    QTest::newRow("invalid partition")  << capturedRun(sbatch, "sbatch-invalid-partition") << QString()
        << "Slurm refused the job: sbatch: error: invalid partition specified: nosuch; sbatch: error: Batch job submission failed: Invalid partition name specified";
    QTest::newRow("unknown option")     << capturedRun(sbatch, "sbatch-unknown-option") << QString()
        << "Slurm refused the job: sbatch: unrecognized option '--bogus'; Try \"sbatch --help\" for more information";
    // sbatch reports failure here as it does for a refused job, so the message has to tell the two
    // apart.
    QTest::newRow("controller down")    << capturedRun(sbatch, "sbatch-unreachable") << QString()
        << "Slurm isn't reachable: sbatch: error: Batch job submission failed: Unable to contact slurm controller (connect failure)";
    QTest::newRow("no configuration")   << capturedRun(sbatch, "sbatch-no-configuration-source") << QString()
        << "Slurm isn't reachable: sbatch: fatal: Could not establish a configuration source";
    // The stop reason comes first, and what sbatch had written until then follows in brackets, as
    // it usually names the cause.
    QTest::newRow("stopped at the bound") << stoppedRun() << QString()
        << "Slurm isn't reachable: sbatch gave no answer within 30 s and was stopped (sbatch: error: s_p_parse_file: cannot stat file /nonexistent/slurm.conf: No such file or directory, retrying in 1sec up to 60sec)";
    QTest::newRow("not started")        << notStarted() << QString()
        << "Slurm isn't reachable: sbatch: execve: No such file or directory";
    QTest::newRow("crashed")            << crashedRun() << QString() << "Slurm isn't reachable: sbatch crashed";
    // The exit code is 0, but nothing in the output is a job id. The answer is quoted in the
    // refusal instead of a made-up id being returned.
    QTest::newRow("no id")              << answered("sbatch: warning: something\n") << QString()
        << "sbatch gave no job id: sbatch: warning: something";
    // clang-format on
}

void TestSlurmStatus::submission()
{
    QFETCH(SlurmRun, run);
    QFETCH(QString, jobId);
    QFETCH(QString, refusal);

    // In each row exactly one of the two fields is filled. Comparing the whole Submission also
    // catches an id left beside a refusal.
    QCOMPARE(readSubmission(run), (Submission{jobId, refusal}));
}

// An empty reason means that Slurm answered, even if the answer was an error. Only an outage gives
// a text.
void TestSlurmStatus::unreachable_data()
{
    QTest::addColumn<SlurmRun>("run");
    QTest::addColumn<QString>("reason");

    const QString squeue = QStringLiteral("squeue");
    // clang-format off
    QTest::newRow("squeue, controller down") << capturedRun(squeue, "squeue-unreachable")
        << "Slurm isn't reachable: slurm_load_jobs error: Unable to contact slurm controller (connect failure)";
    // squeue complains about an id it doesn't know, but the controller had to answer for that, so
    // this is no outage.
    QTest::newRow("squeue, unknown job")     << capturedRun(squeue, "squeue-unknown") << QString();
    QTest::newRow("squeue, answered")        << capturedRun(squeue, "squeue-states") << QString();
    // The same for sbatch: a refused job proves that Slurm was reached.
    QTest::newRow("sbatch, refused")         << capturedRun("sbatch", "sbatch-invalid-partition") << QString();
    // clang-format on
}

void TestSlurmStatus::unreachable()
{
    QFETCH(SlurmRun, run);
    QFETCH(QString, reason);

    QCOMPARE(unreachableReason(run), reason);
}

// Each line is cut at its first three separators into id, state, nodes and reason, and the rest
// belongs to the reason. "7|PENDING||ReqNodeNotAvail, UnavailableNodes:vm|x" gives an empty node
// list, as the job waits, and a reason that keeps its "|x". Lines that aren't entries are skipped,
// and the order of the output is kept.
void TestSlurmStatus::queue()
{
    // Finished, failed, pending and running jobs, as asked for with "-t all".
    QCOMPARE(readQueue(captured("squeue-states.out")),
        (QList<QueueEntry>{{"2", "COMPLETED", "vm", "None"}, {"4", "FAILED", "vm", "NonZeroExitCode"},
            {"7", "PENDING", "", "Resources"}, {"6", "RUNNING", "vm", "None"}}));
    // A warning line and a reason holding the separator.
    QCOMPARE(readQueue("squeue: warning: x\n\n7|PENDING||ReqNodeNotAvail, UnavailableNodes:vm|x\n"),
        (QList<QueueEntry>{{"7", "PENDING", "", "ReqNodeNotAvail, UnavailableNodes:vm|x"}}));
}

// True only if Slurm itself says it doesn't know the job. squeue and scontrol word this
// differently, so both are covered.
void TestSlurmStatus::jobsUnknown_data()
{
    QTest::addColumn<SlurmRun>("run");
    QTest::addColumn<bool>("unknown");

    // clang-format off
    QTest::newRow("squeue, unknown job")     << capturedRun("squeue", "squeue-unknown")       << true;
    QTest::newRow("scontrol, unknown job")   << capturedRun("scontrol", "scontrol-unknown")   << true;
    // An outage must not count as unknown, or running jobs would be taken for gone whenever the
    // controller is down.
    QTest::newRow("squeue, controller down") << capturedRun("squeue", "squeue-unreachable")   << false;
    QTest::newRow("squeue, answered")        << capturedRun("squeue", "squeue-states")        << false;
    QTest::newRow("scontrol, answered")      << capturedRun("scontrol", "scontrol-completed") << false;
    // clang-format on
}

void TestSlurmStatus::jobsUnknown()
{
    QFETCH(SlurmRun, run);
    QFETCH(bool, unknown);

    // The `::` is needed because this slot hides the free function of the same name.
    QCOMPARE(::jobsUnknown(run), unknown);
}

// One row per captured record: the parsed fields for jobRecord, the phase, reason and resubmission
// for jobVerdict. `log` is either the name of a captured file, recognised by its ".log" ending, or
// the log's text itself.
void TestSlurmStatus::jobsTable()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("log");
    QTest::addColumn<SlurmJobRecord>("expected");
    QTest::addColumn<JobPhase>("phase");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("mayResubmit");

    // clang-format off
    QTest::newRow("pending")           << "scontrol-pending.out"           << ""
        << record("7", "sleep.sh", "PENDING", "Resources", "", 0, 0) << JobPhase::Waiting << QString() << false;
    // A job that hasn't failed gets an empty reason, whatever Slurm's own reason field holds.
    QTest::newRow("running")           << "scontrol-running.out"           << ""
        << record("6", "sleep.sh", "RUNNING", "None", "vm", 0, 0) << JobPhase::Running << QString() << false;
    QTest::newRow("completed")         << "scontrol-completed.out"         << ""
        << record("2", "ok.sh", "COMPLETED", "None", "vm", 0, 0) << JobPhase::Completed << QString() << false;
    // NonZeroExitCode isn't repeated as Slurm's reason, since the exit code in the same brackets
    // already says it.
    QTest::newRow("failed")            << "scontrol-failed.out"            << "about to fail"
        << record("4", "fail.sh", "FAILED", "NonZeroExitCode", "vm", 3, 0) << JobPhase::Failed
        << "the farm job 4 ended FAILED (exit code 3): about to fail" << false;
    // Exit code 66 is the script's own for a clip it can't see. The script's message in the log
    // tells the user which path on which node.
    QTest::newRow("clip not visible")  << "scontrol-clip-not-visible.out"  << "clip-not-visible.log"
        << record("5", "novisible.sh", "FAILED", "NonZeroExitCode", "vm", 66, 0) << JobPhase::Failed
        << "the farm job 5 ended FAILED (exit code 66): the clip isn't visible on vm at /w/Clip 01.mxf" << false;
    // ExitCode is 0:15, so the signal is named and not the meaningless status 0. The "@" stands
    // for the time that jobVerdict masks.
    QTest::newRow("cancelled running") << "scontrol-cancelled.out"         << "cancelled.log"
        << record("6", "sleep.sh", "CANCELLED", "None", "vm", 0, 15) << JobPhase::Failed
        << "the farm job 6 ended CANCELLED (signal 15): slurmstepd-vm: error: *** JOB 6 ON vm CANCELLED AT @ ***" << false;
    // This job never started, so it has no node and no log. Slurm's reason is the only hint left
    // and is shown, and the empty log is mentioned so that nobody looks for it.
    QTest::newRow("cancelled pending") << "scontrol-cancelled-pending.out" << ""
        << record("7", "sleep.sh", "CANCELLED", "Resources", "", 0, 0) << JobPhase::Failed
        << "the farm job 7 ended CANCELLED (exit code 0; Slurm's reason: Resources): the log is empty" << false;
    // sh got Slurm's SIGTERM after its child: "Terminated", exit 128 + 15.
    QTest::newRow("time limit")        << "scontrol-timeout.out"           << "timeout.log"
        << record("1", "sleep.sh", "TIMEOUT", "TimeLimit", "vm", 143, 0) << JobPhase::Failed
        << "the farm job 1 ended TIMEOUT (exit code 143): slurmstepd-vm: error: *** JOB 1 ON vm CANCELLED AT @ DUE TO TIME LIMIT ***; Terminated" << false;
    // The only row that may be submitted again: the node failed, not the render. The signal and
    // the log are left out of the reason, as they would only describe how the job was cut off.
    QTest::newRow("node failure")      << "scontrol-node-fail.out"         << ""
        << record("10", "sleep.sh", "NODE_FAIL", "NodeDown", "vm", 0, 15) << JobPhase::Failed
        << "the farm job 10 lost its node vm" << true;
    // The job couldn't be launched, so the log can't explain anything; Slurm's reason
    // JobLaunchFailure is therefore part of the text.
    QTest::newRow("log folder missing") << "scontrol-launch-failure.out"   << ""
        << record("8", "ok.sh", "FAILED", "JobLaunchFailure", "vm", 0, 53) << JobPhase::Failed
        << "the farm job 8 ended FAILED (signal 53; Slurm's reason: JobLaunchFailure): the log is empty" << false;
    // clang-format on
}

void TestSlurmStatus::jobRecord()
{
    QFETCH(QString, file);
    QFETCH(SlurmJobRecord, expected);

    const std::optional<SlurmJobRecord> read = readJobRecord(captured(file));
    // QVERIFY returns from the slot on failure, so the optional is never dereferenced while empty.
    QVERIFY(read);
    QCOMPARE(*read, expected);
}

void TestSlurmStatus::jobVerdict()
{
    QFETCH(QString, file);
    QFETCH(QString, log);
    QFETCH(JobPhase, phase);
    QFETCH(QString, reason);
    QFETCH(bool, mayResubmit);

    // A captured log goes through lastLogLines with its default count, as raw text; the other rows
    // pass their text on unchanged.
    const QString lines = log.endsWith(QLatin1String(".log")) ? lastLogLines(captured(log)) : log;
    JobVerdict verdict = judgeJob(*readJobRecord(captured(file)), lines);
    // Slurm's note carries the time it ended the job.
    verdict.reason.replace(
        QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")), "@");
    // Compared as a whole, so a wrong mayResubmit fails the row even when the text is right.
    QCOMPARE(verdict, (JobVerdict{phase, reason, mayResubmit}));
}

// The record is a line of key=value fields in which a folder name may imitate other fields. The
// first occurrence of a field has to win, so the failed job keeps its state FAILED and its exit
// code 3.
void TestSlurmStatus::hostileRecord()
{
    // Submitted from a folder named "w JobState=COMPLETED ExitCode=0:0": its
    // WorkDir comes after the real fields and can't stand in for them.
    const QByteArray output = captured("scontrol-hostile-workdir.out");
    // Makes sure the capture really holds the imitated fields; without them the next check would
    // prove nothing.
    QVERIFY(output.contains(" JobState=COMPLETED ExitCode=0:0"));
    QCOMPARE(readJobRecord(output), record("9", "fail.sh", "FAILED", "NonZeroExitCode", "vm", 3, 0));
    // Not a record: scontrol's complaint, nothing, a line without JobState.
    QCOMPARE(readJobRecord(captured("scontrol-unknown.err")), std::nullopt);
    QCOMPARE(readJobRecord(""), std::nullopt);
    // Two valid fields don't make a record: without JobState there is nothing to judge, so the
    // result is empty and not a job with a blank state.
    QCOMPARE(readJobRecord("JobId=3 JobName=x"), std::nullopt);
}

// `blocks` holds what the reader must report after the first, second and further complete blocks:
// the seconds rendered and whether FFmpeg has finished.
void TestSlurmStatus::progressEveryPrefix_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<FarmProgress>>("blocks");

    // clang-format off
    QTest::newRow("render")     << "render.progress"     << QList<FarmProgress>{{0.0, false}, {1.960078, true}};
    QTest::newRow("audio copy") << "audio-copy.progress" << QList<FarmProgress>{{0.02322, false}, {2.0, true}};
    // clang-format on
}

void TestSlurmStatus::progressEveryPrefix()
{
    QFETCH(QString, file);
    QFETCH(QList<FarmProgress>, blocks);

    // The file as a reader may find it while FFmpeg writes: cut anywhere,
    // only the blocks complete up to the cut count.
    const QByteArray bytes = captured(file);
    const QList<int> ends = blockEnds(bytes);
    // The two checks guard the table: the file has as many blocks as the row lists, and nothing
    // follows the last one, so the loop ends on the final block.
    QCOMPARE(ends.size(), blocks.size());
    QCOMPARE(ends.last(), bytes.size());
    // Runs from the empty file to the whole file, both included.
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        // An end offset lies just past the newline, so a cut that lacks only that newline doesn't
        // count the block yet.
        const auto complete
            = std::count_if(ends.cbegin(), ends.cend(), [cut](int end) { return end <= cut; });
        // Before the first complete block the reader must report the default, meaning no time
        // known and not finished.
        FarmProgress expected;
        if (complete > 0)
            expected = blocks.at(complete - 1);
        QCOMPARE(readProgressFile(bytes.left(cut)), expected);
    }
}

// Shows which key is used when others are missing: a time may come from out_time_us, out_time_ms
// or out_time. The second field is true only for a complete "progress=end".
void TestSlurmStatus::progressValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<FarmProgress>("progress");

    // Blocks in FFmpeg's -progress form; FFmpeg writes "N/A" for a time it
    // hasn't got, and out_time_ms holds microseconds too.
    // clang-format off
    QTest::newRow("not available")   << QByteArray("out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\nprogress=continue\n")  << FarmProgress{std::nullopt, false};
    // FFmpeg prints this huge negative number when it has no time yet. It must read as unknown,
    // not as a position before the start.
    QTest::newRow("negative")        << QByteArray("out_time_us=-9223372036854775807\nout_time=-2562047788:00:54.775807\nprogress=continue\n") << FarmProgress{std::nullopt, false};
    // Despite its name the key holds microseconds: 1500000 is 1.5 s, not 1500 s.
    QTest::newRow("only ms")         << QByteArray("out_time_ms=1500000\nprogress=continue\n")                           << FarmProgress{1.5, false};
    // 1 × 3600 + 2 × 60 + 3.5 = 3723.5 seconds.
    QTest::newRow("only clock")      << QByteArray("out_time=01:02:03.500000\nprogress=end\n")                            << FarmProgress{3723.5, true};
    // The second block replaces the first completely, so the earlier 1.0 s isn't carried over.
    QTest::newRow("after a time, N/A") << QByteArray("out_time_us=1000000\nprogress=continue\nout_time_us=N/A\nprogress=continue\n") << FarmProgress{std::nullopt, false};
    // The last line lacks its newline and may still be growing, so the result stays at the first
    // block: 1.0 s and not finished.
    QTest::newRow("end unfinished")  << QByteArray("out_time_us=1000000\nprogress=continue\nout_time_us=2000000\nprogress=end") << FarmProgress{1.0, false};
    // The carriage return has to be removed, or "end\r" wouldn't be recognised as the end.
    QTest::newRow("CR LF")           << QByteArray("out_time_us=1000000\r\nprogress=end\r\n")                               << FarmProgress{1.0, true};
    QTest::newRow("empty")           << QByteArray()                                                                      << FarmProgress{};
    // Lines without a usable key and value are passed over, which leaves the same result as for an
    // empty file.
    QTest::newRow("not a progress file") << QByteArray("\xff\xfe garbage\n=\n==\n")                                      << FarmProgress{};
    // clang-format on
}

void TestSlurmStatus::progressValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(FarmProgress, progress);

    QCOMPARE(readProgressFile(bytes), progress);
}

void TestSlurmStatus::errorLines_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("lines");

    // What FFmpeg 5.1 writes when its output's disk fills on a node, after its listing.
    const QByteArray listing = captured("ffmpeg-failed.log").replace("Unknown encoder 'nosuchencoder'\n", "");
    // Built from the real listing without its own error line, followed by stream details, the
    // complaints and the closing statistics, so the errors have to be picked out from text on both
    // sides.
    const QByteArray diskFull = listing
        + "Stream mapping:\n  Stream #0:0 -> #0:0 (mpeg2video (native) -> prores (native))\n"
          "Press [q] to stop, [?] for help\n"
          "Output #0, mov, to '/o/.A.mov.part':\n  Metadata:\n    encoder         : Lavf59.27.100\n"
          "  Stream #0:0: Video: prores (apco), yuv422p10le, 320x180, q=2-31, 25 fps\n"
          "[mov @ 0x55d0c1a2b3c0] Error writing packet: No space left on device\n"
          "av_interleaved_write_frame(): No space left on device\n"
          "Error writing trailer of /o/.A.mov.part: No space left on device\n"
          "frame=   25 fps=0.0 q=-0.0 Lsize=     256kB time=00:00:01.00 bitrate=2097.2kbits/s speed=2.1x\n"
          "video:250kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.5%\n"
          "Conversion failed!\n";

    // clang-format off
    QTest::newRow("unknown encoder")   << captured("ffmpeg-failed.log")    << "Unknown encoder 'nosuchencoder'";
    // The "frame=" and "video:" lines are dropped although they stand between the complaints. Of
    // the four complaints the last three are returned; the "[mov @ …]" line before them is not.
    QTest::newRow("disk full")         << diskFull
        << "av_interleaved_write_frame(): No space left on device; Error writing trailer of /o/.A.mov.part: No space left on device; Conversion failed!";
    // The log isn't always FFmpeg's: the script's own message has to come through too.
    QTest::newRow("clip not visible")  << captured("clip-not-visible.log") << "the clip isn't visible on vm at /w/Clip 01.mxf";
    QTest::newRow("Slurm's note")      << captured("timeout.log")
        << "slurmstepd-vm: error: *** JOB 1 ON vm CANCELLED AT @ DUE TO TIME LIMIT ***; Terminated";
    // An empty result tells the caller that the log names no error; listing lines must not be
    // passed off as one.
    QTest::newRow("only the listing")  << listing                          << "";
    QTest::newRow("progress blocks")   << QByteArray("frame=25\nout_time_us=1000000\nprogress=continue\n") << "";
    // A carriage return ends a line like a newline does, and lines of blanks only are skipped. A
    // message with a "[mxf @ …]" prefix is kept here, prefix included.
    QTest::newRow("CR and blanks")     << QByteArray("\r\n  \r[mxf @ 0x1] error reading header\r\n") << "[mxf @ 0x1] error reading header";
    QTest::newRow("empty")             << QByteArray()                     << "";
    // clang-format on
}

void TestSlurmStatus::errorLines()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, lines);

    // Not const, because the time in Slurm's note differs from capture to capture and is replaced
    // by "@" before the comparison.
    QString read = logErrorLines(log);
    read.replace(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")), "@");
    QCOMPARE(read, lines);
}

// The third argument adds "twice", for a job whose second attempt lost its node as well. With an
// empty node name the sentence ends after "node", with no trailing blank.
void TestSlurmStatus::lostNode()
{
    QCOMPARE(lostNodeReason("13", "node2"), QStringLiteral("the farm job 13 lost its node node2"));
    QCOMPARE(
        lostNodeReason("14", "node1", true), QStringLiteral("the farm job 14 lost its node node1 twice"));
    QCOMPARE(lostNodeReason("15", ""), QStringLiteral("the farm job 15 lost its node"));
}

// Unlike logErrorLines, this takes the last `count` lines as they come, without choosing: the row
// with 3 returns two lines of FFmpeg's listing beside the error.
void TestSlurmStatus::logLines_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("lines");

    // clang-format off
    QTest::newRow("FFmpeg failed")    << captured("ffmpeg-failed.log") << 1 << "Unknown encoder 'nosuchencoder'";
    QTest::newRow("FFmpeg failed, 3") << captured("ffmpeg-failed.log") << 3
        << "Side data:; cpb: bitrate max/min/avg: 0/0/0 buffer size: 49152 vbv_delay: N/A; Unknown encoder 'nosuchencoder'";
    // The log holds fewer lines than asked for; what there is comes back, without empty entries
    // for the rest.
    QTest::newRow("clip not visible") << captured("clip-not-visible.log") << 3 << "the clip isn't visible on vm at /w/Clip 01.mxf";
    QTest::newRow("cancelled")        << captured("cancelled.log") << 3 << "slurmstepd-vm: error: *** JOB 6 ON vm CANCELLED AT @ ***";
    QTest::newRow("fewer than asked") << QByteArray("one\n") << 5 << "one";
    // The carriage return splits "frame=1" from "frame=2", and the blank lines don't count towards
    // the two. The "a" is therefore the third line from the end and is left out.
    QTest::newRow("blank lines, CR")  << QByteArray("a\n\n  \r\nframe=1\rframe=2\r\n\t\n") << 2 << "frame=1; frame=2";
    // The byte 0xE9 isn't valid UTF-8 at this place. It becomes one replacement character, and the
    // text around it survives.
    QTest::newRow("not UTF-8")        << QByteArray("Clip\xe9.mxf: No such file\n") << 1 << "Clip\uFFFD.mxf: No such file";
    QTest::newRow("empty")            << QByteArray() << 3 << "";
    // clang-format on
}

void TestSlurmStatus::logLines()
{
    QFETCH(QByteArray, log);
    QFETCH(int, count);
    QFETCH(QString, lines);

    // The count is passed explicitly here, while jobVerdict relies on the default.
    QString read = lastLogLines(log, count);
    read.replace(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")), "@");
    QCOMPARE(read, lines);
}

QTEST_GUILESS_MAIN(TestSlurmStatus)
#include "tst_slurmstatus.moc"
