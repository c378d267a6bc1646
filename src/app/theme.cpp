/*
 * Turns a theme's JSON text into a Theme. parseTheme takes the style name, then has applyRoles
 * write the colours into a local palette, first for every group, then for the disabled one. The
 * first bad entry ends the parse and the half-filled Theme is dropped.
 */
#include "theme.h"

#include <QColor>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>

namespace {

// The result is false whether or not `error` is null, so applyRoles can report and leave in one
// statement.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Sets every role of `roles` in `group` (or all groups); false on the first bad entry.
bool applyRoles(
    const QJsonObject &roles, QPalette &palette, std::optional<QPalette::ColorGroup> group, QString *error)
{
    const QMetaEnum roleEnum = QMetaEnum::fromType<QPalette::ColorRole>();
    for (auto it = roles.begin(); it != roles.end(); ++it) {
        bool known = false;
        const int role = roleEnum.keyToValue(it.key().toLatin1().constData(), &known);
        // NColorRoles is a key of the enum too, but it counts the roles and holds no colour.
        if (!known || role == QPalette::NColorRoles)
            return fail(error, QStringLiteral("unknown colour role ") + it.key());
        // A value that isn't a string reads as empty text, which makes an invalid colour.
        const QColor color(it.value().toString());
        if (!color.isValid())
            return fail(error, QStringLiteral("unreadable colour for ") + it.key());
        if (group)
            palette.setColor(*group, static_cast<QPalette::ColorRole>(role), color);
        else
            palette.setColor(static_cast<QPalette::ColorRole>(role), color);
    }
    return true;
}

} // namespace

std::optional<Theme> parseTheme(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        fail(error,
            parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                         : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    Theme theme;
    theme.style = root.value(QLatin1String("style")).toString();
    if (theme.style.isEmpty()) {
        fail(error, QStringLiteral("no style named"));
        return std::nullopt;
    }
    const QJsonValue roles = root.value(QLatin1String("palette"));
    if (!roles.isObject() || roles.toObject().isEmpty()) {
        fail(error, QStringLiteral("no palette"));
        return std::nullopt;
    }
    // Has to come before "disabled": setting a role without a group writes the disabled group too
    // and would undo those overrides.
    if (!applyRoles(roles.toObject(), theme.palette, std::nullopt, error))
        return std::nullopt;
    const QJsonValue disabled = root.value(QLatin1String("disabled"));
    // May be left out, or be an empty object, unlike "palette"; a JSON null is refused.
    if (!disabled.isUndefined()) {
        if (!disabled.isObject()) {
            fail(error, QStringLiteral("\"disabled\" is not an object"));
            return std::nullopt;
        }
        if (!applyRoles(disabled.toObject(), theme.palette, QPalette::Disabled, error))
            return std::nullopt;
    }
    return theme;
}
