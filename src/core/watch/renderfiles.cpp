#include "watch/renderfiles.h"

#include <algorithm>

#include "platform.h"

namespace {

// xxh64 always (the record and the output's hash list carry it), and the
// format the hash list's record needs when it carries no xxh64.
std::vector<HashFormat> formatsFor(const MhlLookup &lookup)
{
    std::vector<HashFormat> formats{HashFormat::Xxh64};
    if (lookup.found) {
        for (const HashFormat format : hashFormatsToCheck(lookup.found->record))
            if (std::find(formats.begin(), formats.end(), format) == formats.end())
                formats.push_back(format);
    }
    return formats;
}

} // namespace

RenderPreparation prepareRender(const QString &clipPath, const QString &watchFolder, bool hashSource)
{
    RenderPreparation prepared;
    prepared.lookup = findInHashLists(clipPath, watchFolder);
    if (hashSource)
        prepared.sourceHash = hashFile(clipPath, formatsFor(prepared.lookup));
    return prepared;
}

FinalWrite writeOutOutput(const RenderPreparation &prepared, const std::vector<HashValue> &fedHashes,
    const QString &clipPath, const QString &temporaryPath)
{
    FinalWrite write;
    write.sourceHashes = fedHashes.empty() ? prepared.sourceHash.hashes : fedHashes;
    std::vector<HashFormat> missing;
    for (const HashFormat format : formatsFor(prepared.lookup))
        if (!findHash(write.sourceHashes, format))
            missing.push_back(format);
    if (!missing.empty()) {
        const FileHashResult read = hashFile(clipPath, missing);
        write.sourceHashes.insert(write.sourceHashes.end(), read.hashes.begin(), read.hashes.end());
    }
    write.check = checkAgainstHashList(prepared.lookup, write.sourceHashes);
    if (write.check.failed())
        return write;
    write.output = hashFile(temporaryPath, {HashFormat::Xxh64});
    write.written = write.output.ok() && Platform::syncFileToStorage(temporaryPath);
    return write;
}
