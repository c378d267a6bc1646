#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "record/filehash.h"
#include "record/mhlhistory.h"

// The file work beside a render, done off the GUI thread: what the source's
// hash lists say of it and the hash of every byte rendered from, then the
// output's own hash and its write to the disk before it gets its name. Plain
// blocking functions, run through QtConcurrent; they touch nothing shared.

// What is found out about the source while FFmpeg renders it.
struct RenderPreparation
{
    // The source's record in the hash lists of its folder and those above it
    // up to the watch folder (findInHashLists()).
    MhlLookup lookup{};
    // For a clip read by its path: its hashes (xxh64, and the format its
    // record needs when it carries no xxh64), read once beside FFmpeg's read.
    // Empty for a clip fed through a pipe: the feeder hashes what it feeds.
    FileHashResult sourceHash{};
};

// Looks the clip at `clipPath` up in its hash lists and, with `hashSource`,
// hashes it in the formats the check needs (always xxh64).
RenderPreparation prepareRender(const QString &clipPath, const QString &watchFolder, bool hashSource);

// What writing out a checked output came to.
struct FinalWrite
{
    // The source against its hash list; a failed check stops here: the output
    // is neither hashed nor written out, and must not get its name.
    HashListCheck check{};
    std::vector<HashValue> sourceHashes{};
    // The output's xxh64 and size, read once now.
    FileHashResult output{};
    // Whether the output is forced to the storage device.
    bool written = false;
};

// Checks the source against `prepared.lookup` with the hashes of what was
// rendered: `fedHashes` for a clip fed through a pipe (the feeder's), else
// prepared.sourceHash's; a format the record needs that neither has is read
// from `clipPath` now (the copy is complete by then). Then reads the output at
// `temporaryPath` once for its xxh64 and forces it to the disk.
FinalWrite writeOutOutput(const RenderPreparation &prepared, const std::vector<HashValue> &fedHashes,
    const QString &clipPath, const QString &temporaryPath);

// Checks the clip at `clipPath`, done before its hash list existed, against
// the lists it has now, with the xxh64 `recordedXxh64` its render computed
// (the clip isn't read again for it). A record holding no xxh64 has the clip
// read once in the format it holds; a clip that can't be read then is
// Unchecked.
HashListCheck checkRecordedSource(
    const QString &clipPath, const QString &watchFolder, const QString &recordedXxh64);

// Where an output whose clip turned out to differ from its hash list is kept,
// out of the way of done detection and of whoever takes the outputs on:
// "<folder>/<name>.hash-mismatch<ext>" for "<folder>/<name><ext>", with "-2",
// "-3"... after "hash-mismatch" when `taken` says a name is in use.
QString hashMismatchPath(const QString &outputPath, const std::function<bool(const QString &)> &taken);
