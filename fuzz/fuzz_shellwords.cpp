// Feeds arbitrary bytes, as UTF-8 text, to the splitting of a setting written as
// on a command line, and checks the quoting against it: a refusal gives no
// words, and the words split out of any text, each quoted and joined by a
// blank, split back into the same words. The text itself, quoted as one word,
// splits back into itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "farm/shellwords.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray quotedLine(const QStringList &words)
{
    QByteArray line;
    for (const QString &word : words) {
        if (!line.isEmpty())
            line += ' ';
        line += shellQuoted(word);
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString text = QString::fromUtf8(bytes);

    const ShellWords split = splitShellWords(text);
    require(split.ok() || split.words.isEmpty());
    if (split.ok()) {
        const ShellWords again = splitShellWords(QString::fromUtf8(quotedLine(split.words)));
        require(again == split);
    }

    // No program can receive a NUL in a word: callers refuse such words first.
    if (!text.contains(QChar(0))) {
        const ShellWords whole = splitShellWords(QString::fromUtf8(shellQuoted(text)));
        require(whole.ok() && whole.words == QStringList{text});
    }
    return 0;
}
