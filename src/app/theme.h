#pragma once

#include <optional>

#include <QByteArray>
#include <QPalette>
#include <QString>

// A theme file, "themes/<name>.json", as the program reads it:
//
//   {
//       "style": "Fusion",
//       "palette": { "Window": "#2d2d30", "WindowText": "#dcdcdc", ... },
//       "disabled": { "WindowText": "#808080", ... }
//   }
//
// Keys under "palette" and "disabled" are QPalette::ColorRole names; values are
// anything QColor reads ("#rrggbb", "#aarrggbb", SVG colour names). "palette"
// sets a role in every colour group, "disabled" then overrides the disabled one.
struct Theme
{
    QString style{};
    QPalette palette{};
};

// The theme in `json`, or nothing with `error` set when the text is not JSON,
// names no style, no palette, an unknown role or a colour that can't be read:
// a theme applies whole or not at all.
std::optional<Theme> parseTheme(const QByteArray &json, QString *error = nullptr);
