#include "presence.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTextCodec>

#include "platform.h"
#include "trace.h"

namespace {

// Reaping a killed program takes a moment; this only keeps a process that
// ignores SIGKILL (stuck in the kernel) from adding to the wait for good.
constexpr int reapLimitMs = 2000;

// Runs `program` with `arguments`, its error output captured, until it ends or
// `deadline` passes (then it is killed). Empty when it couldn't start or was
// killed; `why` says which.
std::optional<QByteArray> runBounded(
    const QString &program, const QStringList &arguments, const QDeadlineTimer &deadline, QString &why)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(static_cast<int>(qMax<qint64>(0, deadline.remainingTime())))) {
        why = QStringLiteral("could not be started (") + process.errorString() + QLatin1Char(')');
        process.kill();
        process.waitForFinished(reapLimitMs);
        return std::nullopt;
    }
    if (!process.waitForFinished(static_cast<int>(qMax<qint64>(0, deadline.remainingTime())))) {
        why = QStringLiteral("did not end in time and was stopped");
        process.kill();
        process.waitForFinished(reapLimitMs);
        return std::nullopt;
    }
    return process.readAllStandardError();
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
