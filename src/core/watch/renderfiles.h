#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform.h"
#include "record/filehash.h"
#include "record/mhlhistory.h"
#include "record/mhlwrite.h"
#include "watch/copywatch.h"
#include "watch/decisions.h"

// The file work beside a render, done off the GUI thread: what the source's
// hash lists say of it and the hash of every byte rendered from, then the
// output's own hash and its write to the disk before it gets its name. Plain
// blocking functions, run through QtConcurrent; they touch nothing shared.

// One more file of an OP-Atom set (an audio file of the clip's picture file):
// its record in the hash lists and, read by its path beside FFmpeg, its hashes.
struct SetFilePreparation
{
    QString path{};
    MhlLookup lookup{};
    FileHashResult hash{};
};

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
    // The set's other files, in the set's order; none for a clip of one file.
    std::vector<SetFilePreparation> setFiles{};
};

// Looks the clip at `clipPath` up in its hash lists and, with `hashSource`,
// hashes it in the formats the check needs (always xxh64); the same for each
// of `setFiles`, the other files of its OP-Atom set.
RenderPreparation prepareRender(
    const QString &clipPath, const QString &watchFolder, bool hashSource, const QStringList &setFiles = {});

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
    // With an OutputNaming: why the output folder is no longer the one the
    // render started with (the output then isn't named); whether the output
    // got its name, and why not when the rename failed.
    QString folderReplaced{};
    bool named = false;
    QString nameError{};
    // Once named with an xxh64: the output as its hash list records it
    // (describeOutput(), read from the file system after the rename).
    MhlOutputDescription described{};
};

// The name a checked output gets once it is written out, and what must hold
// for it to get it.
struct OutputNaming
{
    QString finalPath{};
    // The output folder the hash list's record of it is made for.
    QString outputFolder{};
    // Why the output folder is no longer the one the render started with;
    // empty while it is. Asked on the worker, just before the rename.
    std::function<QString()> folderReplaced{};
};

// Checks the source against `prepared.lookup` with the hashes of what was
// rendered: `fedHashes` for a clip fed through a pipe (the feeder's), else
// prepared.sourceHash's; a format the record needs that neither has is read
// from `clipPath` now (the copy is complete by then). Then each other file of
// its set the same way against its own record; the first that fails fails the
// check, its failure led by the file's name, and a set file whose verdict
// differs from the picture file's adds "; <file name>: <summary>" to the summary. Then reads the output at
// `temporaryPath` once for its xxh64 and forces it to the disk. With `naming`,
// an output written out gets its name there too, off the caller's thread (a
// rename and a sync of its folder on a share that hangs would hold it): in
// one step, replacing what is under the name, the folder synced so that after
// a power loss the name stands either for nothing or for the whole, checked
// output. Not when the output folder was replaced, nor once the WorkerPool it
// runs on is stopped (the program ends: nothing gets its name then).
FinalWrite writeOutOutput(const RenderPreparation &prepared, const std::vector<HashValue> &fedHashes,
    const QString &clipPath, const QString &temporaryPath,
    const std::optional<OutputNaming> &naming = std::nullopt);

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

// What claiming an output for a render came to.
enum class OutputClaim {
    Claimed, // the render's temporary is made: no other program starts on the output now
    RenderedElsewhere, // another program's render writes the output (its temporary is there)
    AlreadyThere, // the output has appeared since the last look
    Busy, // another program holds the output folder's record lock: try again later
    // On a volume that ignores case, another file is there under a name that
    // differs only by case (or normalisation): writing would replace it.
    NameTaken,
};

// Claims the output `finalPath` (inside `outputFolder`) for a render of this
// program `us` that writes `temporaryPath`, so that two programs watching the
// same folders never render one clip twice: with the output folder's record
// lock held (never waited for), no temporary of another program's live render
// of it (temporaryIsLiveElsewhere(), `foreignQuietMs`) and, unless
// `replacing` (a clip rendered again over its earlier output), no output
// under its name, the temporary is made, empty, for FFmpeg to write over.
// A lock that can't be made at all (a folder the program may not write in)
// claims nothing and lets the render go on to fail with its own reason.
// `elsewhere`, when given, gets the other program's temporary for
// RenderedElsewhere, and the file that has the name for NameTaken. A file
// under the output's name that its folder doesn't list under that very name
// is another file's (exFAT, SMB shares: "c0001.mov" is there when
// "C0001.mov" is), and is never replaced, not even when `replacing`.
OutputClaim claimOutput(const QString &outputFolder, const QString &finalPath, const QString &temporaryPath,
    bool replacing, const TemporaryOwner &us, qint64 foreignQuietMs, QString *elsewhere = nullptr);

// Whether writing `output` would replace the clip `source` itself (an MXF
// preset writing into the watch folder): the same path, or the same file.
bool isOwnSource(const QString &source, const QString &output);

// What a render start looks at before FFmpeg may write, in this order and
// up to the first that refuses the render: the output folder (still the one
// watching started with), the clip itself (the output would replace it), the
// output's own folder (made with Retain subfolders), the claim on the output;
// and the OP-Atom audio files the ticks don't follow. All of it touches the
// shares, so it runs off the event loop's thread.
struct RenderStartLook
{
    QString outputFolder{}; // of the settings now
    // Which the output folder was when watching started with it; nothing
    // when another output folder has been picked since (it is noted now).
    std::optional<Platform::FileIdentity> noted{};
    QString source{};
    QString finalPath{};
    QString folder{}; // the output's own folder
    bool makeFolder = false;
    QString temporaryPath{};
    bool replacing = false;
    TemporaryOwner us{};
    qint64 foreignQuietMs = 0;
    QStringList audioPaths{};
};

struct RenderStartFiles
{
    std::optional<Platform::FileIdentity> outputIdentity{}; // of the output folder now
    QString replaced{}; // why the output folder is no longer the noted one
    bool ownSource = false;
    bool folderFailed = false;
    bool claimed = false; // the claim was made (its answer in `claim`)
    OutputClaim claim = OutputClaim::Claimed;
    QString elsewhere{};
    std::vector<FileLook> audioLooks{}; // one for each of `audioPaths`
};
