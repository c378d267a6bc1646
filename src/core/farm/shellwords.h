#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Words for a POSIX shell, and words out of text written as for one, without
// ever running a shell.
//
// Vocabulary:
// - word: one argument of a command, as the program receives it in its argv;
// - quoting: writing a word so that a shell reading the text gives back that
//   word and nothing else (no expansion, no splitting, no second command);
// - system bytes: a path or text as the system passes it to programs
//   (QFile::encodeName: UTF-8 here), which is what a job script holds.

// `bytes` as one word for a POSIX shell (sh, dash, bash): the bytes inside
// single quotes, each "'" written as "'\''" (close, an escaped quote, reopen).
// Inside single quotes a shell takes every byte literally, so the word comes
// back exactly: quotes, "$(…)", backticks, newlines, globs, blanks, a leading
// dash, bytes that aren't UTF-8. An empty word gives "''". Every word is
// quoted, even one that wouldn't need it, so there is one rule to check.
// A NUL byte can't reach any program (argv strings end at it); callers refuse
// such a word first (farmJobScript() does).
QByteArray shellQuoted(const QByteArray &bytes);

// `text` as the system's bytes (QFile::encodeName), quoted as above.
QByteArray shellQuoted(const QString &text);

// Words split out of `text` as a POSIX shell splits a command line, or why
// they can't be.
struct ShellWords
{
    QStringList words{};
    QString refusal{};
    bool ok() const { return refusal.isEmpty(); }
    bool operator==(const ShellWords &other) const
    {
        return words == other.words && refusal == other.refusal;
    }
};

// Splits `text` into words the way a POSIX shell splits a command line, so a
// user can write a setting as on a terminal:
// - blanks (space, tab, line feed) separate words; runs of them count once;
// - '…' keeps everything inside literally;
// - "…" keeps everything inside literally except a backslash before "$", "`",
//   '"', "\\" or a line feed, which gives that character (a line feed: nothing);
// - outside quotes a backslash gives the next character literally, and a
//   backslash before a line feed joins the lines;
// - quoted and unquoted parts next to each other make one word
//   (--comment="two words" gives "--comment=two words"); "''" is an empty word.
// Nothing is expanded, because no shell runs: "$HOME", "`cmd`", "~" and "*"
// stay as written, and "#", ";", "|", "&" are ordinary characters.
// Refused, with the reason, when a quote isn't closed or the text ends with a
// backslash that escapes nothing. An empty or blank text gives no words.
ShellWords splitShellWords(const QString &text);
