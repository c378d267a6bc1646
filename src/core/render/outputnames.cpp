/*
 * Turns a deliverable's folder and name templates into the path one clip's output gets, and
 * reports planned paths that would collide. A template is first split into components of literal
 * text and tokens, then checked; deliverableOutputLocation() fills it in only after both steps
 * pass, because the filling relies on the shape they establish. Token values come from the clip,
 * the deliverable and the naming settings, and are cleaned piece by piece, then again as a whole
 * component. Clash detection is separate: it works on finished paths, comparing folded keys, and
 * keeps no state between calls.
 */
#include "render/outputnames.h"

#include <algorithm>
#include <tuple>

#include <QFileInfo>
#include <QHash>

#include "paths.h"
#include "platform.h"
#include "settings/prefs.h"

namespace {

// These two tokens have placement rules of their own in checkTemplate(), and
// deliverableOutputLocation() expands them itself instead of asking TokenValues::of() for a value.
const QLatin1String kOutToken("out");
const QLatin1String kSubfoldersToken("subfolders");

// The most one component may hold on exFAT (255 UTF-16 units) and on the
// Linux file systems and SMB servers behind a share (255 bytes).
constexpr int kMaxComponentUnits = 255;
// Both limits are needed because they count differently: 200 times "é" is 200 UTF-16 units, within
// the first limit, but 400 bytes in UTF-8, over this one.
constexpr int kMaxComponentBytes = 255;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A character no component on exFAT or an SMB share can hold ("/" aside,
// which separates them).
bool isForbiddenCharacter(QChar c)
{
    // Callers that must also keep out "/" test for it themselves. The category test covers C0, DEL
    // and C1, so those need no listing here.
    static const QString forbidden = QStringLiteral("<>:\"\\|?*");
    return forbidden.contains(c) || c.category() == QChar::Other_Control;
}

// Windows opens the device, not a file, for these names with any extension
// and in any case; a share served from Windows does the same. The superscript
// digits count too (Windows' naming rules list "COM¹").
bool isDeviceName(const QString &component)
{
    // Only the part before the first dot counts: "LPT1.tar.gz" is tested as "LPT1". Without a dot
    // indexOf() gives -1, and left(-1) returns the whole text.
    QString base = component.left(component.indexOf(QLatin1Char('.')));
    // Spaces before the dot are ignored too, so "con .txt" is tested as "CON".
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QStringList plain{
        QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (plain.contains(base))
        return true;
    // The length must be exactly four: "COM1" goes on to the digit test, while "COM10" and "COMA1"
    // are ordinary names.
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = base.at(3);
    return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
        || digit == QChar(0x00B2) || digit == QChar(0x00B3);
}

// Takes dots and spaces off in any mixture, so "a. ." becomes "a", and a text of nothing else,
// such as "..", becomes empty. Callers must expect that empty result.
QString withoutTrailingDotsAndSpaces(QString text)
{
    while (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// Why a whole component is too long, or empty.
QString lengthRefusal(const QString &component)
{
    // Measures the text as given, so callers pass it in the form that will be written (NFC). An
    // empty component passes here; callers deal with it themselves.
    if (component.size() > kMaxComponentUnits || component.toUtf8().size() > kMaxComponentBytes) {
        return QStringLiteral("%1 is longer than %2 characters or %3 bytes, more than a file name may be")
            .arg(quoted(component))
            .arg(kMaxComponentUnits)
            .arg(kMaxComponentBytes);
    }
    return {};
}

// One piece of a component: literal text, or a token's name.
struct Piece
{
    QString text{};
    bool token = false;
};
using Component = std::vector<Piece>;

// Holds either components or a refusal; a refused parse leaves the components empty. A name
// template that parses gives exactly one component, which is what lets the caller take front().
struct ParsedTemplate
{
    std::vector<Component> components{};
    QString refusal{};
};

// Splits `text` into components (at "/" for a folder) and pieces. Refuses
// unbalanced braces and unknown tokens; the other rules are checkTemplate()'s.
ParsedTemplate parseTemplate(const QString &text, TemplateRole role)
{
    ParsedTemplate parsed;
    const QStringList tokens = outputTemplateTokens();
    // split() keeps empty parts, so "{out}//x" gives three components with an empty one in the
    // middle, for checkTemplate() to refuse. A name isn't split; a "/" in it stays in the literal
    // text and is refused there.
    const QStringList parts = role == TemplateRole::Folder ? text.split(QLatin1Char('/')) : QStringList{text};
    for (const QString &part : parts) {
        Component component;
        QString literal;
        for (int i = 0; i < part.size(); ++i) {
            const QChar c = part.at(i);
            // A "}" that closes a token is skipped by the jump at the end of the loop, so one met
            // here has no partner.
            if (c == QLatin1Char('}'))
                return {{}, QStringLiteral("a \"}\" without its \"{\"")};
            if (c != QLatin1Char('{')) {
                literal.append(c);
                continue;
            }
            const int close = part.indexOf(QLatin1Char('}'), i + 1);
            const int nextOpen = part.indexOf(QLatin1Char('{'), i + 1);
            // An opening brace before the next closing one means the first was never closed: in
            // "{cl{ip}" the second "{" is at 3 and the "}" at 6, so the text is refused.
            if (close < 0 || (nextOpen >= 0 && nextOpen < close))
                return {{}, QStringLiteral("a \"{\" without its \"}\"")};
            // For "{clip}_x", i is 0 and close is 5, so mid(1, 4) gives "clip". "{}" gives an
            // empty name, which the token list refuses as unknown.
            const QString name = part.mid(i + 1, close - i - 1);
            if (!tokens.contains(name)) {
                return {{},
                    QStringLiteral("unknown token %1; the tokens are {%2}")
                        .arg(quoted(QLatin1Char('{') + name + QLatin1Char('}')),
                            tokens.join(QStringLiteral("} {")))};
            }
            // The text gathered so far goes in before the token to keep the pieces in order. Empty
            // literals are never stored, so a component without pieces really is an empty one.
            if (!literal.isEmpty())
                component.push_back({literal, false});
            literal.clear();
            component.push_back({name, true});
            // The loop's own increment then steps past the "}".
            i = close;
        }
        if (!literal.isEmpty())
            component.push_back({literal, false});
        parsed.components.push_back(std::move(component));
    }
    return parsed;
}

// The token must be the entire component: "{out}" matches, "{out}_x" doesn't.
bool isToken(const Component &component, const QString &name)
{
    return component.size() == 1 && component.front().token && component.front().text == name;
}

// The rules of templateRefusal() on a parsed template.
QString checkTemplate(const ParsedTemplate &parsed, TemplateRole role)
{
    for (size_t index = 0; index < parsed.components.size(); ++index) {
        const Component &component = parsed.components[index];
        if (role == TemplateRole::Folder) {
            // Tested before emptiness, so a template starting with "/" is told about "{out}"
            // rather than about an empty folder name.
            if (index == 0 && !isToken(component, kOutToken))
                return QStringLiteral("a folder begins with \"{out}/\", the output folder");
            if (component.empty())
                return QStringLiteral("an empty folder name (\"//\" or a \"/\" at the end)");
        }
        // Collects the literal text of all pieces with the tokens left out: "A{clip}B" gives "AB".
        // The rules on whole names below apply only while no token has been seen, since a token's
        // value isn't known yet; fill() covers those cases once it is.
        QString literal;
        bool wholeLiteral = true;
        for (const Piece &piece : component) {
            if (!piece.token) {
                literal += piece.text;
                continue;
            }
            wholeLiteral = false;
            // At index 0 of a folder the check above has already established that "{out}" stands
            // alone.
            if (piece.text == kOutToken && (role == TemplateRole::Name || index != 0))
                return QStringLiteral("\"{out}\" stands only at the start of a folder");
            if (piece.text == kSubfoldersToken) {
                if (role == TemplateRole::Name)
                    return QStringLiteral("\"{subfolders}\" can only be folders, not a name");
                if (component.size() != 1)
                    return QStringLiteral("\"{subfolders}\" stands alone between two \"/\"");
            }
        }
        // Only a name template can still contain "/" here, as a folder was split at it.
        for (const QChar c : literal) {
            if (c == QLatin1Char('/'))
                return QStringLiteral("a name holds no \"/\"");
            if (isForbiddenCharacter(c)) {
                // A control character can't be shown legibly, so the message gives its code padded
                // to four digits: a tab is U+0009.
                if (c.category() == QChar::Other_Control)
                    return QStringLiteral("a control character (U+%1)")
                        .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
                return QStringLiteral("%1, which names on exFAT volumes and network shares can't hold")
                    .arg(quoted(c));
            }
        }
        if (wholeLiteral && (literal == QLatin1String(".") || literal == QLatin1String("..")))
            return QStringLiteral("%1 can't be a folder or file name").arg(quoted(literal));
        // Only a literal at the very end is refused. In "A.{card}" the dot may still end up last
        // when the card is empty, and fill() strips it then.
        if (!component.empty() && !component.back().token) {
            const QString &last = component.back().text;
            if (last.endsWith(QLatin1Char('.')) || last.endsWith(QLatin1Char(' ')))
                return QStringLiteral("%1 ends in a dot or a space, which Windows and network shares drop")
                    .arg(quoted(last));
        }
        if (wholeLiteral && isDeviceName(literal))
            return QStringLiteral("%1 is a device name on Windows").arg(quoted(literal));
        // Counted in NFC because fill() writes literals that way: "e" followed by a combining
        // acute accent counts as one unit, not two. This bounds the literal text alone; the filled
        // component is measured again with its values.
        if (const QString tooLong = lengthRefusal(literal.normalized(QString::NormalizationForm_C));
            !tooLong.isEmpty())
            return tooLong;
    }
    return {};
}

// A token's value for `clip`, or why it has none yet (values not yet safe).
struct TokenValue
{
    QString value{};
    QString missing{};
};

// What one clip's tokens stand for.
struct TokenValues
{
    const Deliverable &deliverable;
    const ClipInfo &clip;
    const NamingSettings &naming;
    QStringList subfolders{};

    // A token added to outputTemplateTokens() needs a branch here as well; otherwise it passes the
    // template check but ends at the last line as having no value. {out} and {subfolders} have no
    // branch because the caller expands them.
    TokenValue of(const QString &name) const
    {
        if (name == QLatin1String("clip") || name == QLatin1String("reel"))
            return {clip.basename, {}};
        if (name == QLatin1String("ext"))
            return {fileExtension(clip.fullpath).mid(1), {}};
        // value(0) gives an empty text when there are no subfolders, where at(0) would be out of
        // range.
        if (name == QLatin1String("card"))
            return {subfolders.value(0), {}};
        if (name == QLatin1String("date")) {
            if (!naming.clipDate.isValid())
                return {{}, QStringLiteral("the clip's date isn't known")};
            return {naming.clipDate.toString(QStringLiteral("yyyyMMdd")), {}};
        }
        if (name == QLatin1String("day")) {
            if (naming.shootDay.trimmed().isEmpty())
                return {{}, QStringLiteral("no shoot day is set")};
            return {naming.shootDay.trimmed(), {}};
        }
        if (name == QLatin1String("tc")) {
            if (!clip.tc || clip.tc->isEmpty())
                return {{}, QStringLiteral("the clip's start timecode isn't known yet")};
            // Replaced on a copy and here, because safeTokenValue() changes only ":" of these
            // four; ";", "." and "," are allowed in file names and would stay.
            QString tc = *clip.tc;
            for (const QChar separator :
                {QLatin1Char(':'), QLatin1Char(';'), QLatin1Char('.'), QLatin1Char(',')})
                tc.replace(separator, QLatin1Char('-'));
            return {tc, {}};
        }
        if (name == QLatin1String("preset"))
            return {deliverable.preset, {}};
        if (name == QLatin1String("deliverable"))
            return {deliverable.id, {}};
        if (name == QLatin1String("res")) {
            // Both sides must be positive for the scaled size to count; otherwise the clip's own
            // size is used.
            if (deliverable.scaleWidth > 0 && deliverable.scaleHeight > 0)
                return {QStringLiteral("%1x%2").arg(deliverable.scaleWidth).arg(deliverable.scaleHeight), {}};
            if (clip.res.isEmpty() || clip.res == QLatin1String("unknown"))
                return {{}, QStringLiteral("the clip's picture size isn't known yet")};
            return {clip.res, {}};
        }
        if (name == QLatin1String("fps")) {
            if (!clip.fps || clip.fps->isEmpty() || *clip.fps == QLatin1String("unknown"))
                return {{}, QStringLiteral("the clip's frame rate isn't known yet")};
            return {*clip.fps, {}};
        }
        return {{}, QStringLiteral("{%1} has no value").arg(name)};
    }
};

// `component` filled in: literal text and safe values, trailing dots and
// spaces removed, a device name prefixed. Empty when nothing is left.
struct FilledComponent
{
    QString text{};
    QString missing{};
};

// Cleaning each value isn't enough, as pieces can combine into something unsafe: "CO{clip}" with a
// clip "N" gives "CON", which becomes "_CON" here. Stops at the first token without a value and
// passes its reason on.
FilledComponent fill(const Component &component, const TokenValues &values, const QString &suffix = {})
{
    QString text;
    for (const Piece &piece : component) {
        if (!piece.token) {
            text += piece.text.normalized(QString::NormalizationForm_C);
            continue;
        }
        const TokenValue value = values.of(piece.text);
        if (!value.missing.isEmpty())
            return {{}, value.missing};
        text += safeTokenValue(value.value);
    }
    // Stripping and the empty test come before the suffix. With ".mov" already appended, an empty
    // name would pass as ".mov" and a dot or space before the extension would stay.
    text = withoutTrailingDotsAndSpaces(text);
    if (text.isEmpty())
        return {};
    text += suffix;
    if (isDeviceName(text))
        text.prepend(QLatin1Char('_'));
    return {text, {}};
}

// Whether two paths are written alike, character for character; on Windows
// "\\" and "/" are one separator (a folder listing gives "/", joinPath() "\\").
bool sameSpelling(const QString &a, const QString &b)
{
    // Elsewhere a backslash is an ordinary character in a file name, so it must not be equated
    // with "/".
    if (!Platform::isWindows())
        return a == b;
    QString first = a;
    QString second = b;
    return first.replace(QLatin1Char('\\'), QLatin1Char('/'))
        == second.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

// The parser accepts exactly these names, compared with case, and lists them in this order when it
// refuses an unknown one.
QStringList outputTemplateTokens()
{
    return {QStringLiteral("out"), QStringLiteral("clip"), QStringLiteral("ext"), QStringLiteral("reel"),
        QStringLiteral("card"), QStringLiteral("subfolders"), QStringLiteral("date"), QStringLiteral("day"),
        QStringLiteral("tc"), QStringLiteral("preset"), QStringLiteral("deliverable"), QStringLiteral("res"),
        QStringLiteral("fps")};
}

// Syntax comes first: checkTemplate() works on components and expects a parse that wasn't refused.
QString templateRefusal(const QString &text, TemplateRole role)
{
    if (text.isEmpty())
        return {};
    const ParsedTemplate parsed = parseTemplate(text, role);
    if (!parsed.refusal.isEmpty())
        return parsed.refusal;
    return checkTemplate(parsed, role);
}

// Replacement is one for one, so " a/b: " becomes " a-b-": only the end is trimmed, and the
// leading space stays. "nul.txt " loses its space and becomes "_nul.txt".
QString safeTokenValue(const QString &value)
{
    QString text = value.normalized(QString::NormalizationForm_C);
    for (QChar &c : text) {
        if (c == QLatin1Char('/') || isForbiddenCharacter(c))
            c = QLatin1Char('-');
    }
    text = withoutTrailingDotsAndSpaces(text);
    if (isDeviceName(text))
        text.prepend(QLatin1Char('_'));
    return text;
}

NamingSettings namingSettings(const Prefs &prefs)
{
    NamingSettings naming;
    naming.outputFolder = prefs.text("lastoutputloc");
    naming.watchFolder = prefs.text("watchfolder");
    naming.retainSub = prefs.flag("retainSub");
    naming.shootDay = prefs.text("shootDay");
    // A number typed into the file by hand: "shootDay": 3.
    if (const auto found = prefs.values.find("shootDay");
        found != prefs.values.end() && found->is_number_integer())
        naming.shootDay = QString::number(found->get<qint64>());
    return naming;
}

// The invalid date returned for an absent file makes {date} refuse the output later; templates
// without {date} are unaffected.
QDate clipDateOf(const QString &clipPath)
{
    const QFileInfo info(clipPath);
    if (clipPath.isEmpty() || !info.exists())
        return {};
    return info.lastModified().date();
}

// Any failure returns empty paths with a reason, so a caller never gets a folder without its file
// path. Nothing is created or looked up on disk for the result itself; the path is only composed.
OutputLocation deliverableOutputLocation(const Deliverable &deliverable, const QString &extension,
    const ClipInfo &clip, const NamingSettings &naming)
{
    const QString who = QStringLiteral("%1: ").arg(deliverable.id);
    if (naming.outputFolder.isEmpty())
        return {{}, {}, QStringLiteral("No output folder is chosen")};
    QString folderTemplate = deliverable.folder;
    if (folderTemplate.isEmpty())
        folderTemplate = naming.retainSub ? QStringLiteral("{out}/{subfolders}") : QStringLiteral("{out}");
    const QString nameTemplate = deliverable.name.isEmpty() ? QStringLiteral("{clip}") : deliverable.name;

    // Both templates are checked before either is filled. The code below parses them again without
    // testing for a refusal, and relies on "{out}" being first, "{subfolders}" standing alone and
    // the name having one component.
    for (const auto &[text, role, what] :
        {std::tuple{folderTemplate, TemplateRole::Folder, QStringLiteral("folder")},
            std::tuple{nameTemplate, TemplateRole::Name, QStringLiteral("name")}}) {
        if (const QString refused = templateRefusal(text, role); !refused.isEmpty())
            return {
                {}, {}, who + QStringLiteral("the %1 %2 can't be used: %3").arg(what, quoted(text), refused)};
    }

    TokenValues values{deliverable, clip, naming, {}};
    // Without a result the list stays empty, so {card} and {subfolders} add no folders instead of
    // failing.
    if (const std::optional<QStringList> below = clipSubfolders(naming.watchFolder, clip.fullpath))
        values.subfolders = *below;

    QString folder = naming.outputFolder;
    const ParsedTemplate folderParts = parseTemplate(folderTemplate, TemplateRole::Folder);
    // The first component is "{out}", checked above.
    for (size_t i = 1; i < folderParts.components.size(); ++i) {
        const Component &component = folderParts.components[i];
        QStringList texts;
        // One component can become several folders: "{out}/X/{subfolders}" for a clip in
        // A001/Clips adds X, A001 and Clips. They are cleaned one by one so that each stays a
        // separate folder.
        if (isToken(component, kSubfoldersToken)) {
            // A subfolder's name is outside input like any token's value.
            for (const QString &subfolder : values.subfolders)
                texts.append(safeTokenValue(subfolder));
        } else {
            const FilledComponent filled = fill(component, values);
            if (!filled.missing.isEmpty())
                return {{}, {}, who + filled.missing};
            texts.append(filled.text);
        }
        for (const QString &text : texts) {
            // Joining nothing drops the level: "{out}/{card}/REVIEW" without a card goes to REVIEW
            // directly below the output folder.
            if (text.isEmpty())
                continue;
            if (const QString tooLong = lengthRefusal(text); !tooLong.isEmpty())
                return {{}, {}, who + tooLong};
            folder = joinPath(folder, text);
        }
    }

    const ParsedTemplate nameParts = parseTemplate(nameTemplate, TemplateRole::Name);
    const FilledComponent name = fill(nameParts.components.front(), values, extension.trimmed());
    if (!name.missing.isEmpty())
        return {{}, {}, who + name.missing};
    // Unlike a folder, a file name can't be dropped, so a name template such as "{card}" is
    // refused for a clip that has no card.
    if (name.text.isEmpty())
        return {{}, {},
            who
                + QStringLiteral("the name %1 gives an empty name for %2")
                      .arg(quoted(nameTemplate), quoted(clip.basename))};
    // Measured with the extension and any "_" prefix: a 252-character name with ".mov" comes to
    // 256 and is refused.
    if (const QString tooLong = lengthRefusal(name.text); !tooLong.isEmpty())
        return {{}, {}, who + tooLong};
    return {folder, joinPath(folder, name.text), {}};
}

// For comparison only: folding loses the spelling, so a key must not be used as a path to write.
// "/out/C0001.MOV" and "/out/c0001.mov" share the key "/out/c0001.mov".
QString outputClashKey(const QString &path)
{
    QString key = path.normalized(QString::NormalizationForm_C).toCaseFolded();
    if (Platform::isWindows())
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key;
}

// Goes through the plan once, so the order of `planned` decides who keeps a name. An output is
// reported at most once, and a clash with an earlier plan takes precedence over one with a file on
// disk.
std::vector<OutputClash> findOutputClashes(
    const std::vector<PlannedOutput> &planned, const QStringList &existingFiles)
{
    // A list per key, since a volume that tells case apart can hold several files that fold to the
    // same one.
    QHash<QString, QStringList> existing; // key -> the files that have it
    for (const QString &file : existingFiles)
        existing[outputClashKey(file)].append(file);
    QHash<QString, int> taken; // key -> the planned output that has it
    std::vector<OutputClash> clashes;
    for (int i = 0; i < int(planned.size()); ++i) {
        const PlannedOutput &output = planned[size_t(i)];
        const QString key = outputClashKey(output.path);
        // Equal spelling counts as a clash here too, so the same path planned twice fails the
        // second time. The key stays with its first owner: of "A.mov", "a.mov" and "A.MOV", the
        // second and third are both reported against the first.
        if (const auto first = taken.constFind(key); first != taken.constEnd()) {
            const PlannedOutput &other = planned[size_t(*first)];
            clashes.push_back({i, output.path, other.path,
                QStringLiteral(
                    "%1 would be the same file as %2, planned for %3 (names compared without case)")
                    .arg(quoted(output.path), quoted(other.path),
                        other.deliverable.isEmpty()
                            ? quoted(other.clip)
                            : quoted(other.clip) + QLatin1Char(' ') + quoted(other.deliverable))});
            continue;
        }
        // Taken before looking at the files on disk, so an output that clashes with one of those
        // still holds the key, and later outputs with that key are reported against it.
        taken.insert(key, i);
        // On a volume that tells case apart both may be there; the output
        // itself being there is what counts (the clip is done).
        const QStringList files = existing.value(key);
        // With "C1.mov" and "c1.mov" both on disk, a planned "c1.mov" finds itself and is no
        // clash. With only "C1.mov" there, it clashes.
        const bool itself = std::any_of(files.cbegin(), files.cend(),
            [&output](const QString &file) { return sameSpelling(file, output.path); });
        if (!files.isEmpty() && !itself) {
            clashes.push_back({i, output.path, files.front(),
                QStringLiteral("%1 would be the same file as %2, which is already there (names compared "
                               "without case)")
                    .arg(quoted(output.path), quoted(files.front()))});
        }
    }
    return clashes;
}
