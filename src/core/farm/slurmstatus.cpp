/*
 * Turns what Slurm's programs and FFmpeg wrote into job ids, queue entries, job records, progress
 * and sentences for the user. A finished run is first asked whether Slurm answered at all
 * (unreachableReason(), which readSubmission() calls itself), and only then does its output mean
 * anything to the other readers. A record from readJobRecord() goes on to judgeJob(), which joins
 * it with lines of the job's log into a verdict. The functions share only constant patterns and
 * lists, and output they don't recognize is skipped or gives an empty result.
 */
#include "farm/slurmstatus.h"

#include <algorithm>

#include <QHash>
#include <QRegularExpression>

namespace {

// Splits at carriage returns too, because FFmpeg redraws its statistics line with them. A CR LF
// pair only adds an empty piece, which is dropped. Bytes that aren't UTF-8 become replacement
// characters, so a damaged log can still be read.
QStringList nonBlankLines(const QByteArray &bytes)
{
    QStringList lines;
    const QString text = QString::fromUtf8(bytes);
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines;
}

QString lastLine(const QByteArray &bytes)
{
    const QStringList lines = nonBlankLines(bytes);
    return lines.isEmpty() ? QString() : lines.last();
}

// What Slurm's programs print when they can't reach a controller or have no
// configuration to find one with (Slurm 22.05).
bool saysUnreachable(const QByteArray &errors)
{
    // Looked for anywhere in the output, since the programs put their own name and "error:" in
    // front. The match is case-sensitive.
    static const char *const phrases[] = {
        "Unable to contact slurm controller",
        "Could not establish a configuration source",
        "Unable to process configuration file",
        "Socket timed out on send/recv operation",
        "Zero Bytes were transmitted or received",
    };
    for (const char *phrase : phrases) {
        if (errors.contains(phrase))
            return true;
    }
    return false;
}

// "1500000" gives 1.5. "N/A", an empty text and a negative number give nothing, which lets
// readProgressFile() try the next key.
std::optional<double> microseconds(const QString &value)
{
    bool ok = false;
    const qlonglong us = value.toLongLong(&ok);
    if (!ok || us < 0)
        return std::nullopt;
    return us / 1e6;
}

// "HH:MM:SS.micro"; FFmpeg writes "N/A" before the first frame.
std::optional<double> clockTime(const QString &value)
{
    // The hours may have more than two digits. "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5
    // seconds; a time with a minus sign doesn't match.
    static const QRegularExpression form(QStringLiteral("^(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
        + match.captured(3).toDouble();
}

} // namespace

// Empty means that Slurm answered, not that the command succeeded: a refused submission returns
// empty here too, and readSubmission() explains it. The order of the tests matters, since a
// program that never started has no exit code or output to judge.
QString unreachableReason(const SlurmRun &run)
{
    const QString prefix = QStringLiteral("Slurm isn't reachable: ");
    if (!run.started)
        return prefix + run.program + QStringLiteral(": ") + run.startError;
    const QString said = lastLine(run.standardError);
    // Tested before the exit code, so a run killed for its time or its output is reported as that
    // and not as a crash.
    if (!run.stopReason.isEmpty())
        return prefix + run.stopReason
            + (said.isEmpty() ? QString() : QStringLiteral(" (") + said + QLatin1Char(')'));
    if (run.exitCode < 0)
        return prefix + run.program + QStringLiteral(" crashed")
            + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    // The phrases count only when the program failed; a successful run may have printed one as a
    // warning before a retry worked. The message quotes the last error line, which need not be the
    // one holding the phrase.
    if (run.exitCode != 0 && saysUnreachable(run.standardError))
        return prefix + said;
    return {};
}

Submission readSubmission(const SlurmRun &run)
{
    const QString unreachable = unreachableReason(run);
    if (!unreachable.isEmpty())
        return {{}, unreachable};
    // Slurm answered and said no. All error lines are kept, joined with "; ", because the cause is
    // often on an earlier line than the closing "Batch job submission failed".
    if (run.exitCode != 0) {
        const QStringList said = nonBlankLines(run.standardError);
        return {{},
            QStringLiteral("Slurm refused the job: ")
                + (said.isEmpty() ? QStringLiteral("sbatch exited with %1").arg(run.exitCode)
                                  : said.join(QStringLiteral("; ")))};
    }
    // --parsable: "1234" or "1234;cluster"; without it "Submitted batch job 1234".
    static const QRegularExpression parsable(QStringLiteral("^(\\d+)(?:;\\S*)?$"));
    static const QRegularExpression plain(QStringLiteral("^Submitted batch job (\\d+)$"));
    // The first line that is an id in either form wins, so other text on standard output before it
    // does no harm. "1234;vm" gives "1234".
    for (const QString &line : nonBlankLines(run.standardOutput)) {
        QRegularExpressionMatch match = parsable.match(line);
        if (!match.hasMatch())
            match = plain.match(line);
        if (match.hasMatch())
            return {match.captured(1), {}};
    }
    // sbatch reported success but no id was found, so the job couldn't be followed; the caller
    // gets the output itself as the reason.
    return {{}, QStringLiteral("sbatch gave no job id: ") + QString::fromUtf8(run.standardOutput).trimmed()};
}

QList<QueueEntry> readQueue(const QByteArray &output)
{
    // "12" or, for a task of an array, "12_3". The pattern also drops header lines and messages
    // mixed into the output.
    static const QRegularExpression id(QStringLiteral("^\\d+(?:_\\d+)?$"));
    QList<QueueEntry> entries;
    for (const QString &line : nonBlankLines(output)) {
        const QStringList fields = line.split(QLatin1Char('|'));
        // The node field may be empty, as it is for a waiting job: "12|PENDING||Resources" is a
        // valid entry. An empty state is not.
        if (fields.size() < 4 || !id.match(fields.at(0)).hasMatch() || fields.at(1).isEmpty())
            continue;
        // Everything from the fourth field on is the reason, so "12|PENDING||a|b" gives the reason
        // "a|b".
        entries.append({fields.at(0), fields.at(1), fields.at(2), fields.mid(3).join(QLatin1Char('|'))});
    }
    return entries;
}

// Tells a controller that answered that it doesn't know the job from a query that failed. All four
// conditions are needed: a run that was stopped or never started says nothing about the job.
bool jobsUnknown(const SlurmRun &run)
{
    return run.started && run.stopReason.isEmpty() && run.exitCode == 1
        && run.standardError.contains("Invalid job id specified");
}

// Values may hold blanks, so the text can't be split at them. The keys are located first, and each
// value runs from its "=" to the start of the next key: "JobId=12 JobName=my clip
// JobState=RUNNING" gives the name "my clip".
std::optional<SlurmJobRecord> readJobRecord(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output).trimmed();
    // A field begins at the start or after a blank, with a key of letters,
    // digits and the few signs scontrol's keys hold ("AllocNode:Sid",
    // "CPUs/Task", "ReqB:S:C:T").
    static const QRegularExpression key(QStringLiteral("(?:^|\\s)([A-Za-z][A-Za-z0-9_:/]*)="));
    QList<QRegularExpressionMatch> matches;
    for (auto it = key.globalMatch(text); it.hasNext();)
        matches.append(it.next());
    QHash<QString, QString> fields;
    for (int i = 0; i < matches.size(); ++i) {
        const int valueStart = matches.at(i).capturedEnd(0);
        const int valueEnd = i + 1 < matches.size() ? matches.at(i + 1).capturedStart(0) : text.size();
        const QString name = matches.at(i).captured(1);
        // The first occurrence stays, so a later text that looks like "JobState=…" can't replace
        // the real field before it.
        if (!fields.contains(name))
            fields.insert(name, text.mid(valueStart, valueEnd - valueStart).trimmed());
    }
    // Without an id and a state there is nothing to judge; an error message or empty output ends
    // here. The other fields may be missing and are then left empty.
    if (!fields.contains(QStringLiteral("JobId")) || !fields.contains(QStringLiteral("JobState")))
        return std::nullopt;

    SlurmJobRecord record;
    record.jobId = fields.value(QStringLiteral("JobId"));
    record.jobName = fields.value(QStringLiteral("JobName"));
    // "JobState=CANCELLED" ; sacct writes "CANCELLED by 0", so only the first word.
    record.state = fields.value(QStringLiteral("JobState")).section(QLatin1Char(' '), 0, 0);
    record.reason = fields.value(QStringLiteral("Reason"));
    record.nodes = fields.value(QStringLiteral("NodeList"));
    // Slurm writes "status:signal": "1:0" is an exit with code 1, "0:9" a kill by signal 9. If the
    // field is missing or has another shape, the record keeps its initial values.
    const QStringList exit = fields.value(QStringLiteral("ExitCode")).split(QLatin1Char(':'));
    if (exit.size() == 2) {
        record.exitStatus = exit.at(0).toInt();
        record.exitSignal = exit.at(1).toInt();
    }
    return record;
}

// Can be called while FFmpeg is still writing. The last closed block decides:
// "out_time_us=2000000", "progress=continue", "out_time_us=3000000" gives 2 seconds and not ended,
// as the second block is still open. Without a closed block the result is a default FarmProgress.
FarmProgress readProgressFile(const QByteArray &bytes)
{
    FarmProgress progress;
    QHash<QString, QString> block;
    // Even empty input splits into one empty element, so there is something for removeLast() to
    // take.
    QList<QByteArray> lines = bytes.split('\n');
    // What follows the last line feed is a line FFmpeg is still writing
    // ("progress=en").
    lines.removeLast();
    for (const QByteArray &rawLine : qAsConst(lines)) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString name = line.left(equals);
        const QString value = line.mid(equals + 1).trimmed();
        if (name != QLatin1String("progress")) {
            block.insert(name, value);
            continue;
        }
        // A "progress=" line closes a block: it is complete.
        std::optional<double> seconds = microseconds(block.value(QStringLiteral("out_time_us")));
        // Despite its name FFmpeg's out_time_ms holds microseconds too, so the same conversion
        // applies.
        if (!seconds)
            seconds = microseconds(block.value(QStringLiteral("out_time_ms")));
        if (!seconds)
            seconds = clockTime(block.value(QStringLiteral("out_time")));
        // Replaces the whole result: if the last block has no readable time, `seconds` is empty
        // even though an earlier block had one.
        progress = {seconds, value == QLatin1String("end")};
        block.clear();
    }
    return progress;
}

QString lastLogLines(const QByteArray &log, int count)
{
    const QStringList lines = nonBlankLines(log);
    // Five lines with a count of 3 start at index 2; with fewer lines than `count` the start stays
    // at 0 and all are returned.
    return lines.mid(std::max(0, static_cast<int>(lines.size()) - count)).join(QStringLiteral("; "));
}

// Filters first and counts afterwards, so `count` lines of possible errors come back even when a
// long stretch of statistics follows them. The result is empty when nothing is left.
QString logErrorLines(const QByteArray &log, int count)
{
    // FFmpeg's account of what it does: its banner, its listing of the
    // streams, its statistics; never what went wrong.
    static const QRegularExpression listing(QStringLiteral(
        "^(?:ffmpeg version |Input #|Output #|Stream mapping:|Press \\[q\\]|frame=|size=|video:\\S*kB "
        "|[a-z_]+=\\S*$)"));
    QStringList kept;
    // Split here rather than by nonBlankLines(), which trims: the indentation is needed below to
    // recognize the details FFmpeg prints under its banner and streams.
    const QString text = QString::fromUtf8(log);
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        // The test for blank lines must come first, because at(0) needs a character to look at.
        if (line.trimmed().isEmpty() || line.at(0).isSpace() || listing.match(line).hasMatch())
            continue;
        kept.append(line.trimmed());
    }
    return kept.mid(std::max(0, static_cast<int>(kept.size()) - count)).join(QStringLiteral("; "));
}

QString lostNodeReason(const QString &jobId, const QString &nodes, bool twice)
{
    QString reason = QStringLiteral("the farm job %1 lost its node").arg(jobId);
    // scontrol prints "(null)" for a job without nodes, and that shouldn't reach the user.
    if (!nodes.isEmpty() && nodes != QLatin1String("(null)"))
        reason += QLatin1Char(' ') + nodes;
    if (twice)
        reason += QStringLiteral(" twice");
    return reason;
}

// Sorts the state into waiting, running, completed, failed or unknown; only a failure carries a
// reason. The last member of the verdict is true for a lost node alone, which lets a caller treat
// that case apart from a failure of the render itself.
JobVerdict judgeJob(const SlurmJobRecord &record, const QString &logLines)
{
    static const QStringList waiting{QStringLiteral("PENDING"), QStringLiteral("REQUEUED"),
        QStringLiteral("REQUEUE_HOLD"), QStringLiteral("REQUEUE_FED"), QStringLiteral("RESV_DEL_HOLD")};
    static const QStringList running{QStringLiteral("RUNNING"), QStringLiteral("CONFIGURING"),
        QStringLiteral("COMPLETING"), QStringLiteral("SUSPENDED"), QStringLiteral("STAGE_OUT"),
        QStringLiteral("SIGNALING"), QStringLiteral("RESIZING"), QStringLiteral("STOPPED")};
    static const QStringList failed{QStringLiteral("FAILED"), QStringLiteral("CANCELLED"),
        QStringLiteral("TIMEOUT"), QStringLiteral("OUT_OF_MEMORY"), QStringLiteral("NODE_FAIL"),
        QStringLiteral("PREEMPTED"), QStringLiteral("BOOT_FAIL"), QStringLiteral("DEADLINE")};

    if (waiting.contains(record.state))
        return {JobPhase::Waiting, {}, false};
    if (running.contains(record.state))
        return {JobPhase::Running, {}, false};
    // COMPLETED counts as success only with status 0 and signal 0; with any other pair it goes on
    // to the failure text below.
    const bool clean = record.exitStatus == 0 && record.exitSignal == 0;
    if (record.state == QLatin1String("COMPLETED") && clean)
        return {JobPhase::Completed, {}, false};
    // A state in none of the lists is reported as Unknown, so one this code doesn't know isn't
    // taken for a failed render.
    if (record.state != QLatin1String("COMPLETED") && !failed.contains(record.state))
        return {JobPhase::Unknown, {}, false};

    // The node went away: no exit happened, and what FFmpeg wrote until then
    // says nothing of why.
    if (record.state == QLatin1String("NODE_FAIL"))
        return {JobPhase::Failed, lostNodeReason(record.jobId, record.nodes), true};

    QString code;
    if (record.exitSignal == 0)
        code = QStringLiteral("exit code %1").arg(record.exitStatus);
    else if (record.exitStatus == 0)
        code = QStringLiteral("signal %1").arg(record.exitSignal);
    else
        code = QStringLiteral("exit code %1, signal %2").arg(record.exitStatus).arg(record.exitSignal);
    QString said = logLines;
    // With no log lines to quote, Slurm's own reason is the best account left, for example "signal
    // 9; Slurm's reason: OutOfMemory". "None" is what Slurm writes when it has no reason.
    if (said.isEmpty()) {
        said = QStringLiteral("the log is empty");
        if (!record.reason.isEmpty() && record.reason != QLatin1String("None"))
            code += QStringLiteral("; Slurm's reason: ") + record.reason;
    }
    // All four texts go in through one arg() call, so a "%1" in a log line or file name is left as
    // it is. A result reads "the farm job 12 ended FAILED (exit code 1): …".
    return {JobPhase::Failed,
        QStringLiteral("the farm job %1 ended %2 (%3): %4").arg(record.jobId, record.state, code, said),
        false};
}
