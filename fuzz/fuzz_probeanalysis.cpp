// Feeds arbitrary bytes to the reading of FFprobe's answer, the analysis and the
// outcome application, as if FFprobe had printed them on standard output.
// A first byte below 16 is taken off as flags (1: the program didn't start,
// 2: error output too, 4: the clip was "done", 8: the run was stopped), so those
// paths are walked too while plain JSON seeds stay plain answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "clips/clipinfo.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int mode = !bytes.isEmpty() && static_cast<unsigned char>(bytes.at(0)) < 16 ? bytes.at(0) : 0;
    const QByteArray output = mode ? bytes.mid(1) : bytes;

    ProbeOutcome outcome;
    outcome.started = (mode & 1) == 0;
    outcome.standardOutput = output;
    if (mode & 2)
        outcome.standardError = output.left(80);
    if (mode & 8)
        outcome.stopReason = QStringLiteral("FFprobe gave no answer within 60 s and was stopped");

    ClipInfo clip = createclip(QStringLiteral("/w/clip.mxf"));
    if (mode & 4)
        clip.status = ClipStatus::Done;
    const ClipStatus statusBefore = clip.status;
    applyProbeOutcome(clip, outcome);

    // A run either ends well, with the clip still in the queue and a frame rate,
    // or the clip carries a reason and can't be rendered.
    if (clip.failure.isEmpty()) {
        require(clip.processed && clip.fps.has_value() && clip.status == statusBefore);
    } else {
        require(clip.status == (statusBefore == ClipStatus::Done ? ClipStatus::Done : ClipStatus::Failed));
    }
    if (!outcome.started || !outcome.stopReason.isEmpty())
        require(!clip.processed && clip.tracklist.empty() && !clip.failure.isEmpty());

    // The frame-rate rule on its own, with whatever text the bytes make.
    (void)frameRateLabel(QString::fromUtf8(bytes.left(64)));
    return 0;
}
