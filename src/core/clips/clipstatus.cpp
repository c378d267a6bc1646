/*
 * Turns a clip's status into its table text, adding the rendered share only when that can be
 * computed.
 */
#include "clips/clipstatus.h"

#include <algorithm>
#include <cmath>

std::optional<int> renderedPercent(std::optional<double> reachedSeconds, double lengthSeconds)
{
    // The default length of 0 stops here too, so a caller that passes no times never causes a
    // division by zero.
    if (!reachedSeconds || !std::isfinite(*reachedSeconds) || !std::isfinite(lengthSeconds)
        || lengthSeconds <= 0)
        return std::nullopt;
    // Clamped before the cast, since converting an out-of-range double to int is undefined: 2.99 s
    // of 3 s gives 99, 3.2 s gives 100.
    return int(std::clamp(std::floor(*reachedSeconds / lengthSeconds * 100.0), 0.0, 100.0));
}

QString clipStatusText(ClipStatus status, std::optional<double> reachedSeconds, double lengthSeconds)
{
    switch (status) {
    case ClipStatus::Todo:
        return QStringLiteral("todo");
    case ClipStatus::Rendering: {
        const QString rendering = QStringLiteral("rendering");
        const std::optional<int> percent = renderedPercent(reachedSeconds, lengthSeconds);
        if (!percent)
            return rendering;
        return rendering + QLatin1Char(' ') + QString::number(*percent) + QLatin1Char('%');
    }
    case ClipStatus::Done:
        return QStringLiteral("done");
    case ClipStatus::Failed:
        return QStringLiteral("failed");
    }
    return {};
}
