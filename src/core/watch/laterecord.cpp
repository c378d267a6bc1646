/*
 * Works out what an output lacks in its folder's CSV record and in the hash lists above it, and
 * gathers the hashes and times for recording it late. The look-ups come first; files are hashed
 * only when one of them falls short. The remaining functions serve rows already recorded: one
 * loads them, the others pick those still waiting for a hash list and turn them into the folders
 * to search.
 */
#include "watch/laterecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "record/ingestrecord.h"
#include "watch/renderfiles.h"

LateRecordCheck checkLateRecord(const QString &outputFolder, const QString &outputFile,
    const QString &outputRelative, const QString &clipPath, const QString &sourceRelative,
    const QString &watchFolder, bool hashSource)
{
    LateRecordCheck check;
    const QFileInfo output(outputFile);
    if (!output.isFile())
        return check;

    // Taken as missing until a row proves otherwise, so a CSV that can't be opened or parsed
    // counts as holding no row.
    check.rowMissing = true;
    QFile csv(QDir(outputFolder).filePath(QString(ingestCsvFileName)));
    if (csv.open(QIODevice::ReadOnly)) {
        if (const auto rows = readIngestCsv(csv.readAll())) {
            for (const IngestRecordEntry &row : *rows) {
                if (row.sourcePath == sourceRelative && row.status == QLatin1String("done")
                    && row.outputPath == outputRelative && row.outputSize == output.size())
                    check.rowMissing = false;
            }
        }
    }
    const MhlLookup recorded = findInHashLists(outputFile, outputFolder);
    // Size decides before any hashing: a generation of 900 bytes for a file of 1000 counts as
    // missing.
    check.generationMissing = !recorded.found || recorded.found->record.size != output.size();
    if (!check.needed())
        return check;
    // When it got its name (the rename changes the file's metadata).
    check.outputNamed = output.metadataChangeTime();

    check.hashedAt = QDateTime::currentDateTime();
    check.output = hashFile(outputFile, {HashFormat::Xxh64});
    check.outputSize = output.size();
    check.outputModified = output.lastModified();
    // Recorded at its size but perhaps with other bytes: its hash tells.
    if (!check.generationMissing && check.output.ok())
        check.generationMissing
            = checkAgainstHashList(recorded, check.output.hashes).verdict != HashListVerdict::Matched;
    if (check.rowMissing && hashSource) {
        const RenderPreparation source = prepareRender(clipPath, watchFolder, true);
        check.sourceHashes = source.sourceHash.hashes;
        if (source.sourceHash.ok())
            check.sourceCheck = checkAgainstHashList(source.lookup, check.sourceHashes);
    }
    return check;
}

RecordRead readRecordOf(const QString &outputFolder)
{
    RecordRead read;
    read.folder = outputFolder;
    QFile csv(QDir(outputFolder).filePath(QString(ingestCsvFileName)));
    if (!csv.exists())
        return read;
    // Failing to open and failing to parse end alike, with no rows and `unreadable` set; an empty
    // `rows` alone doesn't tell which case it was.
    const auto rows = csv.open(QIODevice::ReadOnly) ? readIngestCsv(csv.readAll()) : std::nullopt;
    if (rows)
        read.rows = *rows;
    else
        read.unreadable = csv.fileName();
    return read;
}

bool awaitsHashList(const IngestRecordEntry &entry)
{
    return entry.status == QLatin1String("done") && entry.hashList == QLatin1String("not in a hash list")
        && !entry.sourceXxh64.isEmpty() && !entry.outputPath.isEmpty() && !entry.sourcePath.isEmpty();
}

QString clipPathOf(const QString &watchFolder, const IngestRecordEntry &entry)
{
    // filePath() returns an absolute path unchanged: under /in, a/b.mov becomes /in/a/b.mov, while
    // /other/c.mov stays as it is.
    return QDir::cleanPath(QDir(watchFolder).filePath(entry.sourcePath));
}

QStringList historyFoldersAwaited(const std::vector<IngestRecordEntry> &record, const QString &watchFolder)
{
    QStringList folders;
    QSet<QString> seen;
    for (const IngestRecordEntry &entry : record) {
        if (!awaitsHashList(entry))
            continue;
        for (const QString &folder : historyFoldersOf(clipPathOf(watchFolder, entry), watchFolder)) {
            // The set answers whether a folder was seen, the list keeps the order: /in/a, /in,
            // /in/a gives /in/a, /in.
            if (!seen.contains(folder)) {
                seen.insert(folder);
                folders.append(folder);
            }
        }
    }
    return folders;
}
