/*
 * Turns looks, CDLs and camera rules into and out of the JSON of a set file, words them for people
 * and the record, and picks the look a clip gets. The readers return a struct whose refusal is
 * empty on success; only then is its look, CDL or rule list to be used. The text readers build
 * JSON and hand it to the JSON checks, so both forms obey the same rules. readCameraRules() leaves
 * a rule's grade to readLook(), and writeLook() serves deliverables and rules alike.
 */
#include "render/looks.h"

#include <cmath>

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include "clips/clipinfo.h"

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// No result means the value isn't text; an empty text is a result. The readers refuse the two with
// different words.
std::optional<QString> textOf(const OrderedJson &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

bool holdsControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A CDL of `json`, or why not.
QString readCdl(const OrderedJson &json, AscCdl &cdl)
{
    // An empty return means success. Keys left out keep the values `cdl` came with. After a
    // refusal `cdl` may be partly overwritten, so the callers drop it.
    if (!json.is_object())
        return QStringLiteral("\"cdl\" is not an object");
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // Reads the entry the loop stands on and returns a refusal or an empty text. `positive` is
        // set for slope and power but not for offset: [0, 1, 1] is refused as a slope and taken as
        // an offset.
        const auto triple = [&](std::array<double, 3> &into, bool positive) -> QString {
            if (!it.value().is_array() || it.value().size() != 3)
                return QStringLiteral("\"cdl\" \"%1\" is not a list of three numbers").arg(key);
            for (size_t i = 0; i < 3; ++i) {
                const OrderedJson &number = it.value()[i];
                if (!number.is_number() || !std::isfinite(number.get<double>()))
                    return QStringLiteral("\"cdl\" \"%1\" is not a list of three numbers").arg(key);
                into[i] = number.get<double>();
                if (positive && into[i] <= 0)
                    return QStringLiteral("\"cdl\" \"%1\" holds a value not above 0").arg(key);
            }
            return {};
        };
        QString refusal;
        if (key == QLatin1String("slope")) {
            refusal = triple(cdl.slope, true);
        } else if (key == QLatin1String("offset")) {
            refusal = triple(cdl.offset, false);
        } else if (key == QLatin1String("power")) {
            refusal = triple(cdl.power, true);
        } else if (key == QLatin1String("sat")) {
            if (!it.value().is_number() || !std::isfinite(it.value().get<double>()))
                return QStringLiteral("\"cdl\" \"sat\" is not a number");
            cdl.sat = it.value().get<double>();
            if (cdl.sat < 0)
                return QStringLiteral("\"cdl\" \"sat\" is below 0");
        } else {
            return QStringLiteral("\"cdl\" has an unknown key %1; its keys are \"slope\", \"offset\", "
                                  "\"power\" and \"sat\"")
                .arg(quoted(key));
        }
        if (!refusal.isEmpty())
            return refusal;
    }
    return {};
}

OrderedJson tripleJson(const std::array<double, 3> &values)
{
    return OrderedJson::array({values[0], values[1], values[2]});
}

// The converted expression is anchored at both ends, so "A*" matches "a001.mxf" but not
// "BA001.mxf". A pattern that makes no valid expression matches nothing and raises no error.
bool globMatches(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(
        QRegularExpression::wildcardToRegularExpression(pattern), QRegularExpression::CaseInsensitiveOption);
    return expression.isValid() && expression.match(text).hasMatch();
}

struct TestKey
{
    CameraTest test;
    const char *key;
};
// Used by both readCameraRules() and cameraRulesJson(), so a key is spelled the same in both
// directions. A new test needs a row here, a case in matchCameraRules() and its name in the
// unknown-key message of readCameraRules().
const TestKey testKeys[] = {
    {CameraTest::Company, "company"},
    {CameraTest::Product, "product"},
    {CameraTest::Transfer, "transfer"},
    {CameraTest::Folder, "folder"},
    {CameraTest::Clip, "clip"},
    {CameraTest::Size, "size"},
};

// One to six digits a side, the first not 0: "3840x2160" passes, "0x1080" and "3840 x 2160" don't.
// The match later compares texts, not numbers, so the spelling matters.
bool isPictureSize(const QString &text)
{
    static const QRegularExpression size(QStringLiteral("^[1-9][0-9]{0,5}x[1-9][0-9]{0,5}$"));
    return size.match(text).hasMatch();
}

} // namespace

// readLook() accepts a built-in look only by a name in this list, case included, and
// lookTransform() hands that name to the colour library as a style. A name the library lacks would
// pass reading and fail at the bake.
QStringList cameraTransformNames()
{
    return {
        QStringLiteral("ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1"),
        QStringLiteral("SONY_SLOG3-SGAMUT3_to_ACES2065-1"),
        QStringLiteral("SONY_SLOG3-SGAMUT3.CINE_to_ACES2065-1"),
        QStringLiteral("SONY_SLOG3-SGAMUT3-VENICE_to_ACES2065-1"),
        QStringLiteral("SONY_SLOG3-SGAMUT3.CINE-VENICE_to_ACES2065-1"),
        QStringLiteral("CANON_CLOG2-CGAMUT_to_ACES2065-1"),
        QStringLiteral("CANON_CLOG3-CGAMUT_to_ACES2065-1"),
        QStringLiteral("PANASONIC_VLOG-VGAMUT_to_ACES2065-1"),
        QStringLiteral("RED_LOG3G10-RWG_to_ACES2065-1"),
        QStringLiteral("RED_REDLOGFILM-RWG_to_ACES2065-1"),
    };
}

// The first name is the default: readLook() fills it in when "display" is left out, and
// writeLook() leaves it out. Another name put first would change what such set files mean.
// lookTransform() ends on a fixed Rec.709 step, so a further display needs steps of its own there.
QStringList displayNames()
{
    return {QStringLiteral("Rec.709")};
}

// A LUT file is named without its folder. With a CDL and no LUT the name starts empty instead of
// "none", which gives "CDL"; "luts/Show_v3.cube" with a CDL gives "Show_v3.cube + CDL".
QString lookName(const Look &look)
{
    QString name;
    switch (look.kind) {
    case LookKind::None:
        name = look.cdl ? QString() : QStringLiteral("none");
        break;
    case LookKind::Camera:
        name = QStringLiteral("camera");
        break;
    case LookKind::File:
        name = QFileInfo(look.file).fileName();
        break;
    case LookKind::Builtin:
        name = look.builtin + QStringLiteral(" / ") + look.display;
        break;
    }
    if (look.cdl)
        name += name.isEmpty() ? QStringLiteral("CDL") : QStringLiteral(" + CDL");
    return name;
}

// readCdlText() splits this text at the commas, then at the blanks. QString::number() writes a
// decimal point whatever the locale, so a number can't bring in a comma of its own.
QString cdlText(const AscCdl &cdl)
{
    const auto numbers = [](const std::array<double, 3> &values) {
        QStringList texts;
        for (const double value : values)
            texts.append(QString::number(value, 'g', QLocale::FloatingPointShortest));
        return texts.join(QLatin1Char(' '));
    };
    return QStringLiteral("slope %1, offset %2, power %3, sat %4")
        .arg(numbers(cdl.slope), numbers(cdl.offset), numbers(cdl.power),
            QString::number(cdl.sat, 'g', QLocale::FloatingPointShortest));
}

// Checks keys, word counts and numbers here, then leaves the ranges to readCdl(). "slope 1.1 1 1,
// sat 0.9" becomes {"slope": [1.1, 1, 1], "sat": 0.9}, and offset and power stay neutral.
CdlReading readCdlText(const QString &text)
{
    CdlReading reading;
    // A success without a CDL: ok() is true while `cdl` is unset, so callers have to test both.
    if (text.trimmed().isEmpty())
        return reading;
    OrderedJson json = OrderedJson::object();
    for (const QString &part : text.split(QLatin1Char(','))) {
        // An empty part, as a trailing comma leaves, has no words and is refused below.
        const QStringList words = part.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString key = words.value(0);
        const int count = key == QLatin1String("sat") ? 1 : 3;
        if (words.isEmpty()
            || (key != QLatin1String("slope") && key != QLatin1String("offset")
                && key != QLatin1String("power") && key != QLatin1String("sat"))) {
            reading.refusal
                = QStringLiteral(R"(the CDL part %1 is none of "slope", "offset", "power", "sat")")
                      .arg(quoted(part.trimmed()));
            return reading;
        }
        if (words.size() != count + 1) {
            reading.refusal
                = QStringLiteral(R"(the CDL's "%1" takes %2)")
                      .arg(key, count == 1 ? QStringLiteral("one number") : QStringLiteral("three numbers"));
            return reading;
        }
        OrderedJson numbers = OrderedJson::array();
        for (int i = 1; i <= count; ++i) {
            bool read = false;
            const double value = words.at(i).toDouble(&read);
            if (!read || !std::isfinite(value)) {
                reading.refusal = QStringLiteral(R"(the CDL's "%1" holds %2, not a number)")
                                      .arg(key, quoted(words.at(i)));
                return reading;
            }
            numbers.push_back(value);
        }
        // "sat" goes in as a bare number and the others as lists, the forms readCdl() expects. A
        // part given twice isn't refused: the later one replaces the earlier.
        json[key.toStdString()] = count == 1 ? numbers[0] : numbers;
    }
    AscCdl cdl;
    // "slope 0 1 1" and "sat -1" get through the loop above and are refused here.
    if (const QString refusal = readCdl(json, cdl); !refusal.isEmpty()) {
        reading.refusal = refusal;
        return reading;
    }
    reading.cdl = cdl;
    return reading;
}

// A "camera" look without a CDL gives an empty text too: it has no cube of its own until a rule
// has chosen one.
QString lookRecordText(const Look &look)
{
    if (!look.grades())
        return {};
    QString text = lookName(look);
    if (look.cdl)
        text += QStringLiteral(" (") + cdlText(*look.cdl) + QLatin1Char(')');
    return text;
}

QStringList lookKeys()
{
    return {QStringLiteral("lut"), QStringLiteral("cdl"), QStringLiteral("lutAt")};
}

// Starts from a default look, changes what the keys name and stops at the first refusal, when the
// look may be half filled. Other keys of `object` are passed over, since a deliverable or rule
// holds more than its look. With `allowCamera` false, "lut" has to be there and be an object.
LookReading readLook(const OrderedJson &object, bool allowCamera)
{
    LookReading reading;
    Look &look = reading.look;
    // Some reasons lack a subject ("is not an object"), which the caller puts in front, as
    // readCameraRules() does with "rule 2 ".
    const auto refuse = [&reading](const QString &why) {
        reading.refusal = why;
        return reading;
    };
    if (!object.is_object())
        return refuse(QStringLiteral("is not an object"));
    if (object.contains("lut")) {
        const OrderedJson &lut = object["lut"];
        if (lut.is_string()) {
            const QString text = *textOf(lut);
            // Without `allowCamera` both words end in the refusal: a rule is what "camera"
            // resolves to, so it can't send the clip back to the rules.
            if (text == QLatin1String("none") && allowCamera)
                look.kind = LookKind::None;
            else if (text == QLatin1String("camera") && allowCamera)
                look.kind = LookKind::Camera;
            else
                return refuse(
                    QStringLiteral("\"lut\" is %1; it is %2, {\"file\": ...} or {\"builtin\": ...}")
                        .arg(quoted(text),
                            allowCamera ? QStringLiteral("\"none\", \"camera\"") : QStringLiteral("here")));
        } else if (lut.is_object()) {
            const bool hasFile = lut.contains("file");
            const bool hasBuiltin = lut.contains("builtin");
            // Equal flags mean neither or both. Past this line exactly one is set, so the `else`
            // of `hasFile` below can fetch "builtin" without testing for it.
            if (hasFile == hasBuiltin)
                return refuse(QStringLiteral("\"lut\" names neither or both of \"file\" and \"builtin\""));
            for (auto it = lut.begin(); it != lut.end(); ++it) {
                const std::string &key = it.key();
                // "display" belongs to a built-in transform; beside "file" it is refused, not
                // ignored.
                if (key != "file" && key != "builtin" && !(hasBuiltin && key == "display"))
                    return refuse(QStringLiteral("\"lut\" has an unknown key %1")
                                      .arg(quoted(QString::fromStdString(key))));
            }
            if (hasFile) {
                const auto file = textOf(lut["file"]);
                if (!file)
                    return refuse(QStringLiteral("\"lut\" \"file\" is not text"));
                if (file->trimmed().isEmpty())
                    return refuse(QStringLiteral("\"lut\" \"file\" is empty"));
                if (holdsControl(*file))
                    return refuse(QStringLiteral("\"lut\" \"file\" holds a control character"));
                look.kind = LookKind::File;
                look.file = *file;
            } else {
                const auto builtin = textOf(lut["builtin"]);
                if (!builtin)
                    return refuse(QStringLiteral("\"lut\" \"builtin\" is not text"));
                if (!cameraTransformNames().contains(*builtin))
                    return refuse(
                        QStringLiteral("\"lut\" \"builtin\" %1 is no camera transform known; they "
                                       "are %2")
                            .arg(quoted(*builtin), cameraTransformNames().join(QStringLiteral(", "))));
                look.kind = LookKind::Builtin;
                look.builtin = *builtin;
                look.display = displayNames().front();
                if (lut.contains("display")) {
                    const auto display = textOf(lut["display"]);
                    if (!display)
                        return refuse(QStringLiteral("\"lut\" \"display\" is not text"));
                    if (!displayNames().contains(*display))
                        return refuse(
                            QStringLiteral("\"lut\" \"display\" %1 is no display known; they are %2")
                                .arg(quoted(*display), displayNames().join(QStringLiteral(", "))));
                    look.display = *display;
                }
            }
        } else {
            return refuse(QStringLiteral("\"lut\" is neither text nor an object"));
        }
    } else if (!allowCamera) {
        return refuse(QStringLiteral("has no \"lut\""));
    }
    if (object.contains("cdl")) {
        AscCdl cdl;
        if (const QString refusal = readCdl(object["cdl"], cdl); !refusal.isEmpty())
            return refuse(refusal);
        // An empty "cdl" object sets a CDL as well, at neutral values, and grades() is then true
        // even without a LUT.
        look.cdl = cdl;
    }
    // In a camera rule the key isn't read here; readCameraRules() has refused it as unknown before
    // this call.
    if (allowCamera && object.contains("lutAt")) {
        const auto at = textOf(object["lutAt"]);
        if (!at || *at != QLatin1String("source"))
            return refuse(QStringLiteral("\"lutAt\" is not \"source\""));
        look.atSource = true;
    }
    if (look.kind == LookKind::Camera && look.cdl)
        return refuse(
            QStringLiteral("\"cdl\" is given with \"lut\" \"camera\"; a camera rule carries its own"));
    return reading;
}

// Adds or replaces keys but removes none: with LookKind::None a "lut" already in `object` stays,
// so pass one without old look keys. What is left out here is what readLook() fills in by itself.
void writeLook(const Look &look, OrderedJson &object)
{
    switch (look.kind) {
    case LookKind::None:
        break;
    case LookKind::Camera:
        object["lut"] = "camera";
        break;
    case LookKind::File:
        object["lut"] = OrderedJson::object({{"file", look.file.toStdString()}});
        break;
    case LookKind::Builtin: {
        OrderedJson lut = OrderedJson::object({{"builtin", look.builtin.toStdString()}});
        if (!look.display.isEmpty() && look.display != displayNames().front())
            lut["display"] = look.display.toStdString();
        object["lut"] = lut;
        break;
    }
    }
    if (look.cdl) {
        OrderedJson cdl = OrderedJson::object();
        // AscCdl's own defaults, which are also what readCdl() starts from here. A CDL neutral
        // throughout is written as an empty object, so it is still a CDL when read back.
        const AscCdl neutral;
        if (look.cdl->slope != neutral.slope)
            cdl["slope"] = tripleJson(look.cdl->slope);
        if (look.cdl->offset != neutral.offset)
            cdl["offset"] = tripleJson(look.cdl->offset);
        if (look.cdl->power != neutral.power)
            cdl["power"] = tripleJson(look.cdl->power);
        if (look.cdl->sat != neutral.sat)
            cdl["sat"] = look.cdl->sat;
        object["cdl"] = cdl;
    }
    if (look.atSource)
        object["lutAt"] = "source";
}

// Checks the outer keys, then "else", then the rules in order, and stops at the first refusal. An
// empty "rules" list is accepted, a missing one isn't. Without "else" an unmatched clip gets no
// look.
CameraRulesReading readCameraRules(const OrderedJson &json)
{
    CameraRulesReading reading;
    const auto refuse = [&reading](const QString &why) {
        reading.refusal = QStringLiteral("\"cameraRules\" ") + why;
        return reading;
    };
    if (!json.is_object())
        return refuse(QStringLiteral("is not an object"));
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it.key() != "rules" && it.key() != "else")
            return refuse(QStringLiteral("has an unknown key %1; its keys are \"rules\" and \"else\"")
                              .arg(quoted(QString::fromStdString(it.key()))));
    }
    if (json.contains("else")) {
        const auto otherwise = textOf(json["else"]);
        if (!otherwise || (*otherwise != QLatin1String("none") && *otherwise != QLatin1String("fail")))
            return refuse(QStringLiteral("\"else\" is not \"none\" or \"fail\""));
        reading.rules.failUnmatched = *otherwise == QLatin1String("fail");
    }
    if (!json.contains("rules") || !json["rules"].is_array())
        return refuse(QStringLiteral("has no list \"rules\""));
    const OrderedJson &rules = json["rules"];
    for (size_t i = 0; i < rules.size(); ++i) {
        const OrderedJson &object = rules[i];
        // Counted from 1 for the user, while CameraMatch::rule counts from 0.
        const QString which = QStringLiteral("rule %1 ").arg(i + 1);
        if (!object.is_object())
            return refuse(which + QStringLiteral("is not an object"));
        CameraRule rule;
        int tests = 0;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string &key = it.key();
            // These two are left to readLook() below. "lutAt" isn't among them, so it counts as an
            // unknown key in a rule.
            if (key == "lut" || key == "cdl")
                continue;
            bool known = false;
            for (const TestKey &test : testKeys) {
                if (key == test.key) {
                    known = true;
                    // Counted to the end, so that {"clip": "A*", "folder": "B*"} comes to 2 and is
                    // refused after the loop, not taken by its last test.
                    ++tests;
                    rule.test = test.test;
                    const auto pattern = textOf(it.value());
                    if (!pattern)
                        return refuse(
                            which + QStringLiteral("\"%1\" is not text").arg(QLatin1String(test.key)));
                    if (pattern->isEmpty())
                        return refuse(which + QStringLiteral("\"%1\" is empty").arg(QLatin1String(test.key)));
                    rule.pattern = *pattern;
                }
            }
            if (!known)
                return refuse(which
                    + QStringLiteral("has an unknown key %1; a rule has one of \"company\", \"product\", "
                                     "\"transfer\", \"folder\", \"clip\", \"size\", and \"lut\", \"cdl\"")
                          .arg(quoted(QString::fromStdString(key))));
        }
        if (tests != 1)
            return refuse(which + QStringLiteral("has %1 tests; a rule has exactly one").arg(tests));
        if (rule.test == CameraTest::Size && !isPictureSize(rule.pattern))
            return refuse(which
                + QStringLiteral("\"size\" %1 is not a picture size like \"3840x2160\"")
                      .arg(quoted(rule.pattern)));
        const LookReading look = readLook(object, false);
        if (!look.ok())
            return refuse(which + look.refusal);
        rule.look = look.look;
        reading.rules.rules.push_back(rule);
    }
    return reading;
}

// The test key goes in before the look's keys, and the ordered JSON keeps that order. "else" is
// written even at its default.
OrderedJson cameraRulesJson(const CameraRules &rules)
{
    OrderedJson list = OrderedJson::array();
    for (const CameraRule &rule : rules.rules) {
        OrderedJson object = OrderedJson::object();
        for (const TestKey &test : testKeys) {
            if (test.test == rule.test)
                object[test.key] = rule.pattern.toStdString();
        }
        writeLook(rule.look, object);
        list.push_back(object);
    }
    return OrderedJson::object(
        {{"rules", list}, {"else", rules.failUnmatched ? std::string("fail") : std::string("none")}});
}

QStringList cameraRuleLines(const CameraRules &rules)
{
    QStringList lines;
    // Held in a variable because the loop walks a part of it, which has to outlive the loop.
    const OrderedJson json = cameraRulesJson(rules);
    for (const OrderedJson &rule : json["rules"])
        lines.append(QString::fromStdString(rule.dump()));
    return lines;
}

CameraRulesReading readCameraRuleLines(const QStringList &lines, bool failUnmatched)
{
    OrderedJson list = OrderedJson::array();
    for (int i = 0; i < lines.size(); ++i) {
        OrderedJson rule = OrderedJson::parse(lines.at(i).toStdString(), nullptr, false);
        if (rule.is_discarded()) {
            CameraRulesReading refused;
            refused.refusal
                = QStringLiteral("\"cameraRules\" rule %1 is not JSON: %2").arg(i + 1).arg(lines.at(i));
            return refused;
        }
        list.push_back(rule);
    }
    return readCameraRules(OrderedJson::object(
        {{"rules", list}, {"else", failUnmatched ? std::string("fail") : std::string("none")}}));
}

// Rules are tried in list order and the first match wins, so a narrow rule has to stand before a
// wide one.
CameraMatch matchCameraRules(const CameraRules &rules, const ClipInfo &clip)
{
    const QFileInfo file(clip.fullpath);
    QStringList folders;
    // Walks up from the clip's folder: "/media/A001/x.mxf" gives "A001", then "media", and ends at
    // the root, whose name is empty. The comparison with the parent ends the walk where going up
    // changes nothing, as for ".".
    for (QString folder = file.path(); !folder.isEmpty();) {
        const QFileInfo info(folder);
        if (info.fileName().isEmpty())
            break;
        folders.append(info.fileName());
        const QString parent = info.path();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        const CameraRule &rule = rules.rules[i];
        bool matches = false;
        switch (rule.test) {
        case CameraTest::Company:
            // A glob such as "*" would match an empty text too; the first test keeps clips without
            // a company name out.
            matches = !clip.companyName.isEmpty() && globMatches(rule.pattern, clip.companyName);
            break;
        case CameraTest::Product:
            matches = !clip.productName.isEmpty() && globMatches(rule.pattern, clip.productName);
            break;
        case CameraTest::Transfer:
            matches = !clip.colorTransfer.isEmpty() && clip.colorTransfer == rule.pattern;
            break;
        case CameraTest::Folder:
            for (const QString &folder : qAsConst(folders))
                matches = matches || globMatches(rule.pattern, folder);
            break;
        case CameraTest::Clip:
            matches = globMatches(rule.pattern, file.fileName());
            break;
        case CameraTest::Size:
            matches = clip.res == rule.pattern;
            break;
        }
        if (matches)
            return {rule.look, int(i), {}};
    }
    // Without failUnmatched the index is -1 as well, but the refusal is empty, so ok() is true and
    // the look doesn't grade.
    if (rules.failUnmatched)
        return {{}, -1, QStringLiteral("no look rule matched ") + file.fileName()};
    return {};
}
