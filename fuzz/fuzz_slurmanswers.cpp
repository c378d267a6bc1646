// Feeds arbitrary bytes to the readers of what Slurm's programs and a farm
// job's files say, as if sbatch, squeue or scontrol (or a node writing the
// job's progress file and log) had printed them. The first byte, when there
// is one, sets the run's outcome (bit 0: started, bit 1: stopped at the
// client's bound, bits 2-3: exit code 0, 1, 2 or -1); the rest is the
// standard output, then after the first NUL byte the standard error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "farm/slurmstatus.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool allDigits(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return !text.isEmpty();
}

bool oneLine(const QString &text)
{
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    const QByteArray rest = size > 0
        ? QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 1, static_cast<int>(size - 1))
        : QByteArray();
    const int nul = rest.indexOf('\0');

    SlurmRun run;
    run.program = QStringLiteral("sbatch");
    run.started = flags & 1;
    if (!run.started)
        run.startError = QStringLiteral("execve: No such file or directory");
    if (flags & 2)
        run.stopReason = QStringLiteral("no answer within 30 s");
    static const int exitCodes[] = {0, 1, 2, -1};
    run.exitCode = exitCodes[(flags >> 2) & 3];
    run.standardOutput = nul < 0 ? rest : rest.left(nul);
    run.standardError = nul < 0 ? QByteArray() : rest.mid(nul + 1);

    const QString unreachable = unreachableReason(run);
    if (!run.started || !run.stopReason.isEmpty() || run.exitCode < 0)
        require(!unreachable.isEmpty());

    const Submission submission = readSubmission(run);
    require(submission.ok() != submission.jobId.isEmpty());
    if (submission.ok())
        require(allDigits(submission.jobId) && unreachable.isEmpty() && run.exitCode == 0);

    for (const QueueEntry &entry : readQueue(run.standardOutput)) {
        require(!entry.jobId.isEmpty() && !entry.state.isEmpty());
        require(oneLine(entry.jobId + entry.state + entry.nodes + entry.reason));
    }
    (void)jobsUnknown(run);

    const FarmProgress progress = readProgressFile(run.standardOutput);
    if (progress.seconds)
        require(*progress.seconds >= 0);
    // Only complete lines count: what follows the last line feed changes nothing.
    require(readProgressFile(run.standardOutput.left(run.standardOutput.lastIndexOf('\n') + 1)) == progress);

    const QString logLines = lastLogLines(run.standardError);
    require(oneLine(logLines));
    if (const std::optional<SlurmJobRecord> record = readJobRecord(run.standardOutput)) {
        const JobVerdict verdict = judgeJob(*record, logLines);
        require((verdict.phase == JobPhase::Failed) != verdict.reason.isEmpty());
        require(!verdict.mayResubmit || verdict.phase == JobPhase::Failed);
    }
    return 0;
}
