// Feeds arbitrary bytes to the reading of the CSV record, as if a spreadsheet
// (or someone meaning harm) had saved them over the record in an output
// folder. A reading ends in entries or a reason, never both; what was read,
// written again, reads back with every row; the ALE files of the entries read
// are named inside the output folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "record/ingestrecord.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool namesAFileInItsFolder(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));

    const IngestCsvRecord record = readIngestCsvRecord(bytes);
    require(record.ok() || record.entries.empty());
    require(readIngestCsv(bytes).has_value() == record.ok());
    if (!record.ok())
        return 0;
    require(
        record.columns.contains(QStringLiteral("Clip")) && record.columns.contains(QStringLiteral("Status")));

    // Writing settles what was read (a resolution or a time in another form,
    // a start timecode its rate can't read, which is written empty): what one
    // writing gives reads back, and a second writing keeps every row as it is.
    // The start timecode is left out: an empty one is written as the rate's
    // zero once its rate and length are known.
    const IngestCsvRecord once = readIngestCsvRecord(ingestCsvText(record.entries, record.columns));
    require(once.ok() && once.entries.size() == record.entries.size());
    const IngestCsvRecord twice = readIngestCsvRecord(ingestCsvText(once.entries, once.columns));
    require(twice.ok() && twice.columns == once.columns && twice.entries.size() == once.entries.size());
    for (size_t i = 0; i < once.entries.size(); ++i) {
        IngestRecordEntry first = once.entries[i];
        IngestRecordEntry second = twice.entries[i];
        first.startTimecode.clear();
        second.startTimecode.clear();
        require(first == second);
    }

    for (const AleFile &ale : ingestAleFiles(record.entries)) {
        require(ale.fileName.startsWith(ingestAleFilePrefix) && ale.fileName.endsWith(QLatin1String(".ale")));
        require(namesAFileInItsFolder(ale.fileName));
    }
    return 0;
}
