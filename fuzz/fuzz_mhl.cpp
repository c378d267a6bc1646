// Feeds arbitrary bytes to the reading of ASC MHL hash lists and chains, as if a
// copy tool (or someone meaning harm) had left them beside the clips. Each
// reading ends in a value or a reason, never both; a list that reads names no
// path outside its folder; its records go through the comparison.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "record/mhlhistory.h"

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

    const ParsedMhl list = parseMhl(bytes);
    require(list.value.has_value() == list.error.isEmpty());
    if (list.value) {
        for (const MhlFileRecord &record : list.value->files) {
            for (const QString &path : {record.path, record.previousPath}) {
                require(!path.startsWith(QLatin1Char('/')));
                require(!path.split(QLatin1Char('/')).contains(QStringLiteral("..")));
            }
            MhlLookup lookup;
            lookup.found = MhlFound{record, QStringLiteral("/w"), QStringLiteral("ascmhl/0001.mhl"), 1};
            const HashListCheck check = checkAgainstHashList(lookup,
                {{HashFormat::Xxh64, QStringLiteral("0011223344556677")}, {HashFormat::C4, QString()}});
            require(check.failed() == (check.verdict == HashListVerdict::Differs));
            hashFormatsToCheck(record);
        }
    }

    const ParsedMhlChain chain = parseMhlChain(bytes);
    require(chain.value.has_value() == chain.error.isEmpty());
    if (chain.value) {
        for (const MhlChainEntry &entry : *chain.value)
            require(!entry.fileName.contains(QLatin1Char('/')) && entry.fileName != QLatin1String(".."));
    }
    return 0;
}
