#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// The presence test: FFmpeg or FFprobe run with "-hide_banner", and what its
// error output says about the program.
//
// Vocabulary: the "answer" is the text a program wrote to its error output,
// decoded as UTF-8; "not found" (an empty optional) is distinct from every
// text, the empty one included. The "banner" is the phrase that tells the
// program apart: "Hyper fast" for FFmpeg, "multimedia streams analyzer" for
// FFprobe.

// What one presence test heard: the answer, or not found.
using PresenceAnswer = std::optional<QString>;

// How long a presence test may take before the program is killed and counts
// as missing. FFmpeg answers in well under a second; a picked program that
// never ends would otherwise hold the window for good.
inline constexpr int kPresenceLimitMs = 10000;

// The answer in `errorOutput`: the bytes decoded as UTF-8, or not found when
// they aren't valid UTF-8 (an invalid or unfinished sequence anywhere).
PresenceAnswer readPresenceAnswer(const QByteArray &errorOutput);

// Runs `program` with the one argument "-hide_banner" and waits for it, at most
// `limitMs` milliseconds in all; synchronous, so the caller's thread is held
// that long at worst. Standard input and output go to the null device; only
// the error output is read. On macOS "xattr -dr com.apple.quarantine <program>"
// runs first, within the same limit, and whatever it does is ignored.
//
// Not found when the program can't be started (no such file, not executable,
// an empty path), when it is still running at the limit (it is killed), when
// it writes more than ProcessRequest's output cap (16 MiB) on its error output
// (it is killed too), or when its error output isn't UTF-8. The exit status means nothing: FFmpeg
// ends with 1 after its usage text. Writes a trace line for each not found.
PresenceAnswer runPresenceTest(const QString &program, int limitMs = kPresenceLimitMs);

// Whether the answer is FFmpeg's: it contains "Hyper fast" (case-sensitive).
// `ffmpeg -hide_banner` answers: "Hyper fast Audio and Video encoder".
bool isFFmpegAnswer(const PresenceAnswer &answer);
// Whether the answer is FFprobe's: it contains "multimedia streams analyzer".
// `ffprobe -hide_banner` answers: "Simple multimedia streams analyzer".
bool isFFprobeAnswer(const PresenceAnswer &answer);
