#include "presence.h"

#include <QDeadlineTimer>
#include <QTextCodec>

#include "platform.h"
#include "processrun.h"
#include "trace.h"

namespace {

// Runs `program` with `arguments` until it ends or `deadline` passes (then it
// is killed), keeping only its error output. Empty when it couldn't start or
// was stopped; `why` says which.
std::optional<QByteArray> runBounded(
    const QString &program, const QStringList &arguments, const QDeadlineTimer &deadline, QString &why)
{
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.timeoutMs = static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
    request.keepStandardOutput = false;
    const ProcessOutcome outcome = ProcessRun::runBlocking(request);
    if (!outcome.started) {
        why = QStringLiteral("could not be started (") + outcome.startError + QLatin1Char(')');
        return std::nullopt;
    }
    if (outcome.timedOut) {
        why = QStringLiteral("did not end in time and was stopped");
        return std::nullopt;
    }
    // FFmpeg's usage text is a few kilobytes.
    if (outcome.standardErrorTruncated) {
        why = QStringLiteral("wrote more than %1 MiB on its standard error and was stopped")
                  .arg(request.maxOutputBytes / (1024 * 1024));
        return std::nullopt;
    }
    return outcome.standardError;
}

} // namespace

PresenceAnswer readPresenceAnswer(const QByteArray &errorOutput)
{
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(errorOutput.constData(), errorOutput.size(), &state);
    // remainingChars: a sequence cut off at the end, which is no UTF-8 either.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

PresenceAnswer runPresenceTest(const QString &program, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    QString why;
    if (Platform::isMacOS()) {
        // A program downloaded by a browser carries the quarantine attribute and
        // Gatekeeper refuses to run it unasked. Without the attribute, or
        // without xattr, the test goes on all the same.
        runBounded(QStringLiteral("xattr"),
            {QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), program}, deadline, why);
    }
    const std::optional<QByteArray> errorOutput
        = runBounded(program, {QStringLiteral("-hide_banner")}, deadline, why);
    if (!errorOutput) {
        trace(QStringLiteral("presence test: ") + program + QLatin1Char(' ') + why);
        return std::nullopt;
    }
    PresenceAnswer answer = readPresenceAnswer(*errorOutput);
    if (!answer)
        trace(
            QStringLiteral("presence test: ") + program + QStringLiteral(" wrote output that is not UTF-8"));
    return answer;
}

bool isFFmpegAnswer(const PresenceAnswer &answer)
{
    return answer && answer->contains(QLatin1String("Hyper fast"), Qt::CaseSensitive);
}

bool isFFprobeAnswer(const PresenceAnswer &answer)
{
    return answer && answer->contains(QLatin1String("multimedia streams analyzer"), Qt::CaseSensitive);
}
