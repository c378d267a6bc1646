#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Reading what Slurm's programs and a farm job's files say: sbatch's answer,
// squeue's lines, scontrol's record of a job, the job's progress file and log,
// and what a job's state means for its render. Pure functions over bytes that
// SlurmClient (slurmclient.h) and the caller's file reads collect.
//
// Vocabulary:
// - run: one start of sbatch, squeue, scontrol or scancel, and its outcome;
// - state: Slurm's word for where a job is (PENDING, RUNNING, COMPLETED,
//   FAILED, CANCELLED, TIMEOUT, OUT_OF_MEMORY, NODE_FAIL, …);
// - exit code: Slurm's "X:Y", X the batch script's exit status and Y the
//   signal that ended it ("ExitCode=3:0" after `exit 3`, "0:15" after a
//   cancel);
// - forgotten: a job Slurm no longer lists (after MinJobAge, 300 s by default)
//   without the caller having seen it end; only a bounded wait tells it apart
//   from a slow controller, and that wait is the caller's.

// One run of a Slurm program, as SlurmClient reports it.
struct SlurmRun
{
    // "sbatch", "squeue", "scontrol" or "scancel", and its arguments.
    QString program{};
    QStringList arguments{};
    // False when the program couldn't be started; `startError` says why
    // (QProcess's errorString(), e.g. "execve: No such file or directory").
    bool started = false;
    QString startError{};
    // Killed after the client's time bound, or for writing too much; `stopReason`
    // says which. The output until then is kept.
    QString stopReason{};
    // The exit status; -1 when it crashed or was killed.
    int exitCode = -1;
    QByteArray standardOutput{};
    QByteArray standardError{};
};

// "Slurm isn't reachable: <what happened>" when `run` shows that the cluster
// couldn't be asked at all: the program didn't start ("sbatch: execve: No such
// file or directory"), it was stopped (no answer within the client's bound),
// it crashed, or it failed saying it found no configuration or no controller:
//   sbatch: error: Batch job submission failed: Unable to contact slurm controller (connect failure)
//   slurm_load_jobs error: Unable to contact slurm controller (connect failure)
//   sbatch: fatal: Could not establish a configuration source
//   sbatch: fatal: Unable to process configuration file
// What it said is its last line on standard error. Empty when the cluster
// answered, whatever the answer.
QString unreachableReason(const SlurmRun &run);

// sbatch's answer to a submission: the job id, or why there is none.
struct Submission
{
    QString jobId{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
    bool operator==(const Submission &other) const
    {
        return jobId == other.jobId && refusal == other.refusal;
    }
};

// Reads sbatch's run. With --parsable sbatch prints the job id, and the
// cluster's name after ";" when it has one ("1234", "1234;cluster"); without
// it, "Submitted batch job 1234" (also read: an extra option left without its
// value takes our "--parsable" for it). Refused with unreachableReason() when
// Slurm couldn't be asked, with "Slurm refused the job: <standard error>"
// (e.g. "sbatch: error: Batch job submission failed: Invalid partition name
// specified") when sbatch failed otherwise, and with "sbatch gave no job id:
// <output>" when it succeeded without one.
Submission readSubmission(const SlurmRun &run);

// One line of squeue in queueFormat() ("%i|%T|%N|%r").
struct QueueEntry
{
    QString jobId{};
    QString state{};
    // Empty while the job waits for a node.
    QString nodes{};
    // "None", or why the job waits or ended ("Resources", "NonZeroExitCode").
    QString reason{};
    bool operator==(const QueueEntry &other) const
    {
        return jobId == other.jobId && state == other.state && nodes == other.nodes && reason == other.reason;
    }
};

// The jobs listed in squeue's standard output, in its order. Lines that aren't
// in the format (a warning on standard output, an empty line) are passed
// over. A reason holding "|" stays whole: it is the last field.
//   12|PENDING||Resources
//   13|RUNNING|vm|None
//   1|FAILED|vm|NonZeroExitCode
QList<QueueEntry> readQueue(const QByteArray &output);

// True when squeue's or scontrol's run says it knows none of the jobs asked
// for: exit 1 and "Invalid job id specified" on standard error,
//   slurm_load_jobs error: Invalid job id specified
// (squeue asked for several jobs lists those it knows and exits 0).
bool jobsUnknown(const SlurmRun &run);

// What `scontrol show job --oneliner <id>` says of the job.
struct SlurmJobRecord
{
    QString jobId{};
    QString jobName{};
    QString state{};
    QString reason{};
    QString nodes{};
    // ExitCode=X:Y
    int exitStatus = 0;
    int exitSignal = 0;
    bool operator==(const SlurmJobRecord &other) const
    {
        return jobId == other.jobId && jobName == other.jobName && state == other.state
            && reason == other.reason && nodes == other.nodes && exitStatus == other.exitStatus
            && exitSignal == other.exitSignal;
    }
};

// The record in scontrol's one-line output, fields separated by blanks:
//   JobId=1 JobName=reelwright-9f2c… UserId=root(0) … JobState=FAILED Reason=NonZeroExitCode … ExitCode=3:0 …
//   NodeList=vm … Command=/o/.reelwright/farm/….sh WorkDir=… StdOut=…
// A value may hold blanks ("Reason=ReqNodeNotAvail, UnavailableNodes:vm"), so
// a field runs to the next " Key=". The first occurrence of a key counts: the
// fields read come before Command, WorkDir and StdOut, whose paths (the output
// folder's) may hold " JobState=COMPLETED". Nothing when there is no JobId or
// JobState.
std::optional<SlurmJobRecord> readJobRecord(const QByteArray &output);

// How far a render on the farm has come, from its progress file.
struct FarmProgress
{
    // out_time of the last complete block, in seconds; nothing before the
    // first block or while FFmpeg writes "N/A".
    std::optional<double> seconds{};
    // The last complete block ends in "progress=end": FFmpeg has stopped.
    // It writes that block also when a signal stopped it (Slurm's SIGTERM at
    // a cancel or a time limit), so only the job's state and the output check
    // tell a finished render.
    bool ended = false;
    bool operator==(const FarmProgress &other) const
    {
        return seconds == other.seconds && ended == other.ended;
    }
};

// Reads the progress file FFmpeg's "-progress" writes, a block at a time, each
// ended by a "progress=" line:
//   frame=25
//   …
//   out_time_us=880078
//   out_time_ms=880078
//   out_time=00:00:00.880078
//   …
//   progress=end
// Only the last complete block counts, and only lines ended by a line feed:
// the file is read while FFmpeg writes, so it may end inside a block or a line. The time is out_time_us
// (microseconds), else out_time_ms (also microseconds, whatever its name says), else out_time
// ("HH:MM:SS.micro"); "N/A" and negative values count as none.
FarmProgress readProgressFile(const QByteArray &bytes);

// The last `count` lines of a job's log that hold more than blanks, joined by
// "; ", as UTF-8 (bytes that aren't give U+FFFD). A line ends at "\n" or
// "\r". For the failure reason a user reads: Slurm's own note is one of them
// when it ended the job,
//   slurmstepd-vm: error: *** JOB 4 ON vm CANCELLED AT 2026-12-16T15:44:26 ***
QString lastLogLines(const QByteArray &log, int count = 3);

// What a job's log says went wrong, for the failure reason a user reads: its
// last `count` lines that aren't FFmpeg's account of what it was asked to do,
// joined by "; ". Passed over: FFmpeg's banner and build configuration, its
// listing of the input and the output (every indented line, "Input #…",
// "Output #…", "Stream mapping:"), "Press [q]…", its statistics
// ("frame=… fps=…", "size=…", "video:…kB audio:…") and "-progress" blocks
// ("out_time_us=…"). What stays is FFmpeg's errors and warnings ("Unknown
// encoder 'x'", "av_interleaved_write_frame(): No space left on device",
// "Conversion failed!"), the job script's own lines ("the clip isn't visible
// on …") and Slurm's notes ("slurmstepd-node2: error: *** JOB 4 ON node2
// CANCELLED AT … ***"). A line ends at "\n" or "\r"; UTF-8 as lastLogLines().
QString logErrorLines(const QByteArray &log, int count = 3);

// Where a job is, for its render.
enum class JobPhase {
    // PENDING and the other states before a node runs it.
    Waiting,
    // RUNNING, and states on the way to an end (COMPLETING, CONFIGURING, …).
    Running,
    // COMPLETED with exit code 0:0: the output can be checked.
    Completed,
    // Ended any other way.
    Failed,
    // A state this reading doesn't know; the job is still followed.
    Unknown,
};

// What a job's state means for its render.
struct JobVerdict
{
    JobPhase phase = JobPhase::Unknown;
    // For Failed: "the farm job <id> ended <STATE> (exit code N): <log lines>".
    QString reason{};
    // NODE_FAIL: the node went away under the job, which may run elsewhere.
    bool mayResubmit = false;
    bool operator==(const JobVerdict &other) const
    {
        return phase == other.phase && reason == other.reason && mayResubmit == other.mayResubmit;
    }
};

// Judges `record`, with `logLines` (lastLogLines() of its log) for a failure's
// reason: "the farm job 5 ended FAILED (exit code 66): the clip isn't visible
// on vm at /w/Clip.mxf". The exit code reads "exit code N" after a plain exit,
// "signal S" when a signal ended the script ("ExitCode=0:15"), both when
// both are set. Without log lines the reason names Slurm's own reason when it
// gives one ("(signal 53; Slurm's reason: JobLaunchFailure): the log is
// empty", which is what a spool folder the node can't see gives).
// Failed states: FAILED, CANCELLED, TIMEOUT, OUT_OF_MEMORY, NODE_FAIL,
// PREEMPTED, BOOT_FAIL, DEADLINE, and COMPLETED with a nonzero exit code.
// NODE_FAIL is no exit and no word of FFmpeg's: it reads lostNodeReason()
// (once), whatever the log holds, and may be submitted again.
JobVerdict judgeJob(const SlurmJobRecord &record, const QString &logLines);

// "the farm job 12 lost its node node2", and with `twice` "… twice" (the job
// submitted again after a first loss lost its node too); "its node" alone
// when Slurm named none.
QString lostNodeReason(const QString &jobId, const QString &nodes, bool twice = false);
