/*
 * Writes trace lines to a C stream while the category's info level is enabled. Both overloads look
 * up the current stream for each line and flush after it.
 */
#include "trace.h"

#include <atomic>

#include <QString>

Q_LOGGING_CATEGORY(traceCategory, "reelwright.trace", QtInfoMsg)

namespace {

std::atomic<std::FILE *> traceStream{nullptr};

std::FILE *stream()
{
    std::FILE *chosen = traceStream.load();
    return chosen ? chosen : stdout;
}

} // namespace

void traceTo(std::FILE *stream)
{
    // Only the pointer is kept: the stream must stay open while set, and null goes back to stdout.
    traceStream.store(stream);
}

void trace(const QString &line)
{
    if (!traceCategory().isInfoEnabled())
        return;
    const QByteArray bytes = line.toUtf8();
    std::FILE *out = stream();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void trace(const char *line)
{
    if (!traceCategory().isInfoEnabled())
        return;
    std::FILE *out = stream();
    std::fputs(line, out);
    std::fputc('\n', out);
    std::fflush(out);
}
