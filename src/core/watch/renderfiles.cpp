/*
 * Checks a clip against its hash lists, hashes and syncs the rendered output, and gives it its
 * name. claimOutput() comes before the render, as the temporary it makes is what other programs
 * look for. prepareRender() runs beside the render, and writeOutOutput() takes its result
 * afterwards, stopping at the first step that refuses the output. The functions share nothing in
 * memory: programs meet only through the record lock and the temporaries on the disk.
 */
#include "watch/renderfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include "paths.h"
#include "platform.h"
#include "record/recordwrite.h"
#include "render/outputnames.h"
#include "workerpool.h"

namespace {

// xxh64 always (the record and the output's hash list carry it), and the
// format the hash list's record needs when it carries no xxh64.
std::vector<HashFormat> formatsFor(const MhlLookup &lookup)
{
    std::vector<HashFormat> formats{HashFormat::Xxh64};
    if (lookup.found) {
        // Looked for before it is added, so a record that needs only xxh64 leaves the list at one
        // entry.
        for (const HashFormat format : hashFormatsToCheck(lookup.found->record))
            if (std::find(formats.begin(), formats.end(), format) == formats.end())
                formats.push_back(format);
    }
    return formats;
}

// `hashes` with each format the record `lookup` found needs that they lack,
// read from `path` now.
std::vector<HashValue> completedHashes(
    std::vector<HashValue> hashes, const MhlLookup &lookup, const QString &path)
{
    std::vector<HashFormat> missing;
    for (const HashFormat format : formatsFor(lookup))
        if (!findHash(hashes, format))
            missing.push_back(format);
    // With every format at hand the file isn't read a second time. When nothing was fed and
    // prepareRender() hashed nothing, xxh64 is missing too, and the whole file is read here.
    if (!missing.empty()) {
        const FileHashResult read = hashFile(path, missing);
        hashes.insert(hashes.end(), read.hashes.begin(), read.hashes.end());
    }
    return hashes;
}

// Replaces `to` with `from` in one step, so that the output's name never
// stands for a half-written file. QFile::rename refuses to replace.
bool replaceFile(const QString &from, const QString &to, QString &error)
{
    // rename() works only within one file system, so the temporary has to lie on the same volume
    // as the output.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

RenderPreparation prepareRender(
    const QString &clipPath, const QString &watchFolder, bool hashSource, const QStringList &setFiles)
{
    RenderPreparation prepared;
    prepared.lookup = findInHashLists(clipPath, watchFolder);
    // The lookup has to come first: the record it finds decides the formats, so that one read
    // covers them all.
    if (hashSource)
        prepared.sourceHash = hashFile(clipPath, formatsFor(prepared.lookup));
    for (const QString &path : setFiles) {
        SetFilePreparation file;
        file.path = path;
        file.lookup = findInHashLists(path, watchFolder);
        if (hashSource)
            file.hash = hashFile(path, formatsFor(file.lookup));
        // Added even when nothing was hashed: writeOutOutput() needs the lookup, and
        // completedHashes() reads what is missing then.
        prepared.setFiles.push_back(file);
    }
    return prepared;
}

FinalWrite writeOutOutput(const RenderPreparation &prepared, const std::vector<HashValue> &fedHashes,
    const QString &clipPath, const QString &temporaryPath, const std::optional<OutputNaming> &naming)
{
    // Each early return leaves `write` showing how far it got. RenderJob::nameOutput() asks in the
    // same order: the check, the folder, `written`, then `named`.
    FinalWrite write;
    write.sourceHashes = completedHashes(
        fedHashes.empty() ? prepared.sourceHash.hashes : fedHashes, prepared.lookup, clipPath);
    write.check = checkAgainstHashList(prepared.lookup, write.sourceHashes);
    if (write.check.failed())
        return write;
    // The set's files change only the check. write.sourceHashes stays the picture file's, and the
    // record takes its source xxh64 from there.
    for (const SetFilePreparation &file : prepared.setFiles) {
        const HashListCheck check
            = checkAgainstHashList(file.lookup, completedHashes(file.hash.hashes, file.lookup, file.path));
        if (check.failed()) {
            write.check = check;
            write.check.failure = fileNameOf(file.path) + QStringLiteral(": ") + check.failure;
            return write;
        }
        // The verdict in `write` stays the picture file's throughout the loop, so each file is
        // compared with that and not with the one before it.
        if (check.verdict != write.check.verdict)
            write.check.summary
                += QStringLiteral("; ") + fileNameOf(file.path) + QStringLiteral(": ") + check.summary;
    }
    write.output = hashFile(temporaryPath, {HashFormat::Xxh64});
    // An output that couldn't be read isn't synced either, and `written` stays false, which keeps
    // it from its name below.
    write.written = write.output.ok() && Platform::syncFileToStorage(temporaryPath);
    if (!naming)
        return write;
    // Asked even when the write failed, so that a replaced folder is reported ahead of the failed
    // write it may have caused.
    if (naming->folderReplaced)
        write.folderReplaced = naming->folderReplaced();
    if (!write.folderReplaced.isEmpty() || !write.written)
        return write;
    // Looked at this late because the hashing and syncing above can take long enough for the
    // program to be ended meanwhile.
    if (workStopped()) {
        write.nameError = QStringLiteral("the program is ending");
        return write;
    }
    if (!replaceFile(temporaryPath, naming->finalPath, write.nameError))
        return write;
    // The file's bytes went to the disk before the rename, and its folder entry follows now.
    // Renaming first could leave the name standing for lost bytes after a power cut.
    Platform::syncFolderToStorage(QFileInfo(naming->finalPath).absolutePath());
    write.named = true;
    // The hash read before the rename: a file changed since can't be
    // recorded as right.
    if (const std::optional<QString> xxh64 = findHash(write.output.hashes, HashFormat::Xxh64))
        write.described
            = describeOutput(naming->outputFolder, naming->finalPath, *xxh64, QDateTime::currentDateTime());
    return write;
}

HashListCheck checkRecordedSource(
    const QString &clipPath, const QString &watchFolder, const QString &recordedXxh64)
{
    const MhlLookup lookup = findInHashLists(clipPath, watchFolder);
    std::vector<HashValue> computed{{HashFormat::Xxh64, recordedXxh64}};
    if (lookup.found) {
        std::vector<HashFormat> missing;
        // Xxh64 is left out because `recordedXxh64` answers for it; if the record needs nothing
        // else, the clip isn't read at all.
        for (const HashFormat format : hashFormatsToCheck(lookup.found->record))
            if (format != HashFormat::Xxh64)
                missing.push_back(format);
        if (!missing.empty()) {
            const FileHashResult read = hashFile(clipPath, missing);
            if (read.ok())
                computed.insert(computed.end(), read.hashes.begin(), read.hashes.end());
        }
    }
    return checkAgainstHashList(lookup, computed);
}

QString hashMismatchPath(const QString &outputPath, const std::function<bool(const QString &)> &taken)
{
    const int slash = outputPath.lastIndexOf(QLatin1Char('/'));
    // For "/out/c1.mov" the slash is at 4 and the dot at 7, giving "/out/c1.hash-mismatch.mov".
    // For "/out/.clip" the dot at 5 isn't past 4 + 1, so the suffix goes at the end.
    const int dot = outputPath.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder's name, or leading a hidden name, starts no extension.
    const bool hasExtension = dot > slash + 1;
    const QString stem = hasExtension ? outputPath.left(dot) : outputPath;
    const QString extension = hasExtension ? outputPath.mid(dot) : QString();
    QString path = stem + QStringLiteral(".hash-mismatch") + extension;
    // Without a `taken` the first name is returned unasked. With one, the loop ends only when it
    // answers false.
    for (int n = 2; taken && taken(path); ++n)
        path = stem + QStringLiteral(".hash-mismatch-%1").arg(n) + extension;
    return path;
}

OutputClaim claimOutput(const QString &outputFolder, const QString &finalPath, const QString &temporaryPath,
    bool replacing, const TemporaryOwner &us, qint64 foreignQuietMs, QString *elsewhere)
{
    // mkpath would make an output folder that has gone (a share no longer
    // mounted) anew; the render fails there by itself.
    if (!QFileInfo(outputFolder).isDir())
        return OutputClaim::Claimed;
    const QString lockPath = QDir(outputFolder).filePath(recordLockFile);
    // Held until this function returns, as QLockFile unlocks when destroyed. From then on the
    // temporary stands for the claim, so the looks below and its making must stay under one lock.
    QLockFile lock(lockPath);
    lock.setStaleLockTime(int(recordLockStaleMs));
    if (!QDir(outputFolder).mkpath(QFileInfo(lockPath).path()))
        return OutputClaim::Claimed;
    if (!lock.tryLock(0))
        return lock.error() == QLockFile::LockFailedError ? OutputClaim::Busy : OutputClaim::Claimed;

    const QFileInfo output(finalPath);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The names start with a dot, so they are listed only with QDir::Hidden. The pattern also
    // catches other outputs' temporaries, which isTemporaryOf() sorts out.
    const QFileInfoList temporaries = output.dir().entryInfoList(
        {QStringLiteral("._*.rendering*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &temporary : temporaries) {
        if (!isTemporaryOf(temporary.fileName(), finalPath))
            continue;
        // A temporary last written 30 s ago gives 30000; a file time ahead of this machine's clock
        // gives a negative number.
        const qint64 quietMs = now - temporary.lastModified().toMSecsSinceEpoch();
        if (temporaryIsLiveElsewhere(
                temporary.filePath(), us, &Platform::processRunning, quietMs, foreignQuietMs)) {
            if (elsewhere)
                *elsewhere = temporary.filePath();
            return OutputClaim::RenderedElsewhere;
        }
    }
    // Comes before the look for an output already there, which would otherwise take another file
    // for this clip's output.
    if (output.isFile()) {
        // Listed only when something is there: the folder may hold thousands.
        const QStringList listed = output.dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (!listed.contains(output.fileName())) {
            const QString key = outputClashKey(output.fileName());
            const auto other = std::find_if(listed.cbegin(), listed.cend(),
                [&key](const QString &name) { return outputClashKey(name) == key; });
            if (other != listed.cend()) {
                if (elsewhere)
                    *elsewhere = QDir::toNativeSeparators(output.dir().filePath(*other));
                return OutputClaim::NameTaken;
            }
        }
    }
    // An empty file doesn't count as an output and doesn't hold up the claim.
    if (!replacing && output.isFile() && output.size() > 0)
        return OutputClaim::AlreadyThere;
    // NewOnly fails where the name exists, so a temporary already there isn't emptied.
    QFile made(temporaryPath);
    if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        made.close();
    return OutputClaim::Claimed;
}

bool isOwnSource(const QString &source, const QString &output)
{
    // cleanPath() works on the text alone: "/w/a/../c.mxf" equals "/w/c.mxf", but a link to the
    // clip is only found by the identities below.
    if (QDir::cleanPath(source) == QDir::cleanPath(output))
        return true;
    const auto sourceIdentity = Platform::fileIdentity(source);
    const auto outputIdentity = Platform::fileIdentity(output);
    // An inode of 0 tells no files apart, so it doesn't count as a match, nor does an identity
    // that couldn't be had.
    return sourceIdentity && outputIdentity && sourceIdentity->inode != 0
        && *sourceIdentity == *outputIdentity;
}
