/*
 * Quotes words for a POSIX shell and splits text back into words without running one. Splitting is
 * a single pass over the characters with three quoting states; a word grows across quoted and
 * unquoted parts until an unquoted blank or the end of the text closes it. Refusals return no
 * words at all, even when earlier ones were complete.
 */
#include "farm/shellwords.h"

#include <QFile>

QByteArray shellQuoted(const QByteArray &bytes)
{
    QByteArray quoted;
    // Room for the bytes and the two outer quotes; each quote inside takes three bytes more, so
    // it's turns into 'it'\''s'.
    quoted.reserve(bytes.size() + 2);
    quoted += '\'';
    for (const char byte : bytes) {
        // A single quote can't appear inside single quotes: end the quoted
        // part, add the quote escaped, start a new quoted part.
        if (byte == '\'')
            quoted += "'\\''";
        else
            quoted += byte;
    }
    quoted += '\'';
    return quoted;
}

QByteArray shellQuoted(const QString &text)
{
    return shellQuoted(QFile::encodeName(text));
}

ShellWords splitShellWords(const QString &text)
{
    enum class Quote { None, Single, Double };

    ShellWords result;
    QString word;
    // A word exists once any part of it was seen, so that '' is an empty word.
    bool inWord = false;
    // Lives across iterations; a blank ends a word only while this is None.
    Quote quote = Quote::None;
    const int length = text.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        switch (quote) {
        case Quote::Single:
            if (c == QLatin1Char('\''))
                quote = Quote::None;
            else
                word += c;
            break;
        case Quote::Double:
            if (c == QLatin1Char('"')) {
                // Before any other character the backslash stays: "a\$b" gives a$b, but "a\xb"
                // keeps all four characters. The length test guards the look at the next
                // character.
                quote = Quote::None;
            } else if (c == QLatin1Char('\\') && i + 1 < length
                && QStringLiteral("$`\"\\\n").contains(text.at(i + 1))) {
                ++i;
                if (text.at(i) != QLatin1Char('\n'))
                    word += text.at(i);
            } else {
                word += c;
            }
            break;
        case Quote::None:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                // In a run of blanks only the first finds a word to close, so no empty words
                // arise.
                if (inWord)
                    result.words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                quote = Quote::Single;
                // Set at the opening quote, because '' adds no character that would mark the word.
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                quote = Quote::Double;
                inWord = true;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == length)
                    return {{}, QStringLiteral("the text ends with a backslash that escapes nothing")};
                ++i;
                // A backslash before a line feed joins two lines into one.
                if (text.at(i) != QLatin1Char('\n')) {
                    word += text.at(i);
                    inWord = true;
                }
            } else {
                word += c;
                inWord = true;
            }
            break;
        }
    }
    if (quote == Quote::Single)
        return {{}, QStringLiteral("a single quote (') is not closed")};
    if (quote == Quote::Double)
        return {{}, QStringLiteral("a double quote (\") is not closed")};
    // The last word has no blank after it to close it.
    if (inWord)
        result.words.append(word);
    return result;
}
