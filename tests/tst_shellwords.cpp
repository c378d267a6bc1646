// Words for the shell: quoting proved by the real /bin/sh handing the words
// to a program that prints what it received, and splitting of a setting
// written as on a command line, compared with what /bin/sh splits where no
// expansion is involved.
#include <QtTest>

#include "farm/shellwords.h"

namespace {

// Checks shellQuoted and splitShellWords from two sides: against expected values written here, and
// against what /bin/sh makes of the same bytes. quoted and splitAsShellDoes each build a
// one-command script around print_args and pass it to wordsThroughShell, which gives back the
// received arguments as raw bytes. split and splitAsShellDoes draw on the same splitRows table, so
// a row added there reaches both, unless the filter in splitAsShellDoes_data drops it.
// PRINT_ARGS_EXECUTABLE has to be defined by the build as a string literal.
const QString printArgs = QStringLiteral(PRINT_ARGS_EXECUTABLE);

// Runs `script` (bytes, not text: it may hold bytes that aren't UTF-8) with
// /bin/sh from a file, and gives the words print_args received.
QList<QByteArray> wordsThroughShell(const QByteArray &script, const QString &folder)
{
    // The script lands in the folder that is also the shell's working directory, which is why
    // quoted expects to find script.sh there.
    QFile file(folder + QStringLiteral("/script.sh"));
    // Failures come back as a single marker word, so the caller's comparison fails and shows the
    // reason.
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return {QByteArrayLiteral("<script not written>")};
    // Closing flushes the buffered bytes; without it sh could read an empty or partial script.
    file.close();
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("/bin/sh"), {file.fileName()});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        return {QByteArrayLiteral("<sh failed> ") + shell.readAllStandardError()};
    // Empty words survive this: "a\0\0" splits into "a", "" and "", and dropping the last leaves
    // "a" and one empty word. With no output at all the split still gives one empty part, so there
    // is something to remove and the result is an empty list.
    QList<QByteArray> words = shell.readAllStandardOutput().split('\0');
    // Every word ends in a NUL: the split leaves an empty last part.
    words.removeLast();
    return words;
}

// Every byte but NUL, once.
QByteArray allBytes()
{
    QByteArray bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. It starts at 1 since a NUL can't be part of an argument and is the separator in the
    // output.
    for (int b = 1; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

// QtTest pairs each test with its table by name: quoted_data fills the rows for quoted, and so on.
// Renaming one slot means renaming the other.
class TestShellWords : public QObject
{
    Q_OBJECT

private slots:
    void quoted_data();
    void quoted();
    void quotedText();
    void split_data();
    void split();
    void splitAsShellDoes_data();
    void splitAsShellDoes();
};

// A row holds only the raw word, as the expected result is that same word unchanged.
void TestShellWords::quoted_data()
{
    QTest::addColumn<QByteArray>("word");

    // clang-format off
    QTest::newRow("plain")                 << QByteArray("Clip0042.mxf");
    // Needs a visible pair of quotes in the script; quoted to nothing, the word would vanish and
    // print_args would get one argument instead of three.
    QTest::newRow("empty")                 << QByteArray("");
    QTest::newRow("blanks and tabs")       << QByteArray("Clip  01\t(take 2).mxf");
    QTest::newRow("single quote")          << QByteArray("Director's cut");
    QTest::newRow("only quotes")           << QByteArray("''''");
    // The word itself holds the sequence that stands for a quote in quoted output, so its three
    // quotes and its backslash must each come through literally.
    QTest::newRow("quote escape lookalike") << QByteArray("a'\\''b");
    QTest::newRow("double quotes")         << QByteArray("say \"hi\"");
    QTest::newRow("command substitution")  << QByteArray("$(touch pwned)");
    QTest::newRow("backticks")             << QByteArray("`touch pwned`");
    QTest::newRow("variable")              << QByteArray("$HOME ${PATH} $0 $$");
    QTest::newRow("newlines")              << QByteArray("one\ntwo\n\n#SBATCH --wrap=x\n");
    QTest::newRow("carriage return")       << QByteArray("a\rb");
    QTest::newRow("leading dash")          << QByteArray("-rf");
    QTest::newRow("double dash")           << QByteArray("--");
    QTest::newRow("globs")                 << QByteArray("* ? [a-z] ~ ~root");
    QTest::newRow("separators")            << QByteArray("a; b | c && d & e > f < g");
    QTest::newRow("backslashes")           << QByteArray("\\ \\\\ \\n \\'");
    QTest::newRow("trailing backslash")    << QByteArray("end\\");
    QTest::newRow("history and comment")   << QByteArray("!! #not a comment");
    QTest::newRow("percent")               << QByteArray("100% %j %%");
    QTest::newRow("UTF-8")                 << QByteArray("Caf\xc3\xa9 \xf0\x9f\x8e\xac");
    // These bytes would be lost in a round trip through QString, so words stay QByteArray from the
    // table to the comparison.
    QTest::newRow("not UTF-8")             << QByteArray("Clip\xe9\xff\xfe.mxf");
    QTest::newRow("every byte but NUL")    << allBytes();
    // clang-format on
}

void TestShellWords::quoted()
{
    QFETCH(QByteArray, word);

    // A fresh folder for each row keeps a file made by one row from showing up in another.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The word alone, then beside others: quoted words must not run together.
    const QByteArray quoted = shellQuoted(word);
    // With exec the shell is replaced by print_args, so the exit code checked is that of
    // print_args.
    const QByteArray script
        = "exec " + shellQuoted(QFile::encodeName(printArgs)) + " " + quoted + " " + quoted + " 'after'\n";
    const QList<QByteArray> received = wordsThroughShell(script, folder.path());
    QCOMPARE(received, (QList<QByteArray>{word, word, "after"}));
    // Nothing ran: no file appeared beside the script.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"script.sh"});
}

void TestShellWords::quotedText()
{
    // Text is quoted as the system's bytes.
    const QString text = QStringLiteral("/w/Café 🎬/it's.mxf");
    QCOMPARE(shellQuoted(text), shellQuoted(QFile::encodeName(text)));
    // Spelled out as bytes, this holds where file names are encoded as UTF-8. The quote in it's
    // becomes '\'': close the quotes, add an escaped quote, open them again.
    QCOMPARE(shellQuoted(text), QByteArray("'/w/Caf\xc3\xa9 \xf0\x9f\x8e\xac/it'\\''s.mxf'"));
}

namespace {

struct SplitRow
{
    const char *name;
    QString text;
    QStringList words;
    // Empty for text that is accepted. Where it is set, words is empty, even if complete words
    // come before the fault.
    QString refusal;
};

// clang-format off
const SplitRow splitRows[] = {
    {"empty",                      "",                               {}, {}},
    {"blanks only",                "  \t\n ",                        {}, {}},
    {"two options",                "--account=proj --qos=high",      {"--account=proj", "--qos=high"}, {}},
    {"runs of blanks",             "  -a   -b\t-c\n",                {"-a", "-b", "-c"}, {}},
    {"single quotes",              "--comment='two words'",          {"--comment=two words"}, {}},
    {"double quotes",              "--comment=\"two words\"",        {"--comment=two words"}, {}},
    {"dollar and backtick kept",   "--comment=\"$HOME `id`\" $PATH",  {"--comment=$HOME `id`", "$PATH"}, {}},
    {"escapes in double quotes",   R"("a\"b\\c\$d\`e")",             {"a\"b\\c$d`e"}, {}},
    {"other backslash in double",  R"("a\nb\'c")",                   {"a\\nb\\'c"}, {}},
    {"backslash outside quotes",   R"(a\ b \"c\" \\)",               {"a b", "\"c\"", "\\"}, {}},
    {"backslash in single",        R"('a\b\')",                      {"a\\b\\"}, {}},
    {"line continuation",          "-a \\\n-b --x=1\\\n2",           {"-a", "-b", "--x=12"}, {}},
    {"continuation in double",     "\"a\\\nb\"",                     {"ab"}, {}},
    {"empty quoted words",         "'' \"\" x''",                    {"", "", "x"}, {}},
    {"quote in double quotes",     "\"it's\"",                       {"it's"}, {}},
    {"quote via escape",           "'it'\\''s'",                     {"it's"}, {}},
    {"adjacent parts",             "a'b'\"c\"d",                     {"abcd"}, {}},
    {"globs tilde and separators", "* ~ #x ;|&",                     {"*", "~", "#x", ";|&"}, {}},
    {"newline inside quotes",      "'a\nb'",                         {"a\nb"}, {}},
    {"unicode",                    "--comment=Café🎬",               {"--comment=Café🎬"}, {}},
    {"unclosed single quote",      "--comment='abc",                 {}, "a single quote (') is not closed"},
    {"unclosed double quote",      "-a \"abc",                       {}, "a double quote (\") is not closed"},
    {"escaped closing quote",      R"("abc\")",                      {}, "a double quote (\") is not closed"},
    {"trailing backslash",         "-a\\",                           {}, "the text ends with a backslash that escapes nothing"},
};
// clang-format on

} // namespace

void TestShellWords::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("refusal");

    for (const SplitRow &row : splitRows)
        QTest::newRow(row.name) << row.text << row.words << row.refusal;
}

void TestShellWords::split()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QFETCH(QString, refusal);

    // Compares words and refusal together, the message to the letter. For -a "abc the finished -a
    // must not be returned, while --x=1, backslash, newline, 2 must give the one word --x=12.
    QCOMPARE(splitShellWords(text), (ShellWords{words, refusal}));
}

void TestShellWords::splitAsShellDoes_data()
{
    QTest::addColumn<QString>("text");

    // The rows sh accepts and splits without expanding anything: "$", "`",
    // "*", "~" would make it do more than split, and "#", ";", "|", "&" end
    // its command.
    for (const SplitRow &row : splitRows) {
        // The pattern looks at the whole text, quoted or not, so "escapes in double quotes" is
        // left out too, although its $ and backtick are escaped. Refused rows have no split to
        // compare.
        if (row.refusal.isEmpty() && !row.text.contains(QRegularExpression(QStringLiteral("[$`*~#;|&]"))))
            QTest::newRow(row.name) << row.text;
    }
}

void TestShellWords::splitAsShellDoes()
{
    QFETCH(QString, text);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The text goes in unquoted, since splitting it is the shell's part here. A newline inside it,
    // outside quotes and not escaped, ends the command, so words placed after one would not reach
    // print_args.
    const QList<QByteArray> received = wordsThroughShell(
        "exec " + shellQuoted(QFile::encodeName(printArgs)) + " " + text.toUtf8() + "\n", folder.path());
    QStringList receivedWords;
    for (const QByteArray &word : received)
        receivedWords.append(QString::fromUtf8(word));
    // The expected words of the table play no part here; sh alone decides.
    QCOMPARE(splitShellWords(text).words, receivedWords);
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestShellWords)
#include "tst_shellwords.moc"
