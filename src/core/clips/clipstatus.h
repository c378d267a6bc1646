#pragma once

#include <optional>

#include <QString>

// Where a clip stands in the to-do list, and the text the clips table shows
// for it.
//
// Vocabulary:
// - Todo: still to render, also while it is probed and until it is ready;
// - Rendering: a render of it runs now, from its start through the check of
//   its output: neither still to do, so no tick schedules it again, nor done,
//   since its output hasn't been checked yet;
// - Done: its output exists, or was rendered and checked;
// - Failed: its probe couldn't be run or read, or its render failed; never
//   rendered again while it stays so. The reason is the clip record's
//   `failure` (a clip kept "done" by its existing output can carry one too).
enum class ClipStatus { Todo, Rendering, Done, Failed };

// How much of a clip of `lengthSeconds` a render has reached, in whole
// percent, rounded down (100 only once the whole length is reached) and
// clamped to 0..100; nothing while the time or the length isn't known.
std::optional<int> renderedPercent(std::optional<double> reachedSeconds, double lengthSeconds);

// The Status cell's text: "todo", "done", "failed", and for a clip being
// rendered "rendering" with the percentage of its length reached
// (renderedPercent(): "rendering 42%"), or "rendering" alone while the time
// reached or the length isn't known (as without them). The time and length
// mean nothing to the other statuses.
QString clipStatusText(
    ClipStatus status, std::optional<double> reachedSeconds = std::nullopt, double lengthSeconds = 0);
