#include "record/isotime.h"

#include <cstdlib>

QString isoDateTimeWithOffset(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    // Qt::ISODate writes "Z" for UTC and nothing at all for a local time; hash
    // lists read by people in several time zones say the offset every time.
    const int offset = time.offsetFromUtc();
    const QDateTime wallClock = time.toUTC().addSecs(offset);
    const int minutes = std::abs(offset) / 60;
    return wallClock.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char(offset < 0 ? '-' : '+')
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
