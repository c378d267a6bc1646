#pragma once

#include <QDateTime>
#include <QString>

// The one way the ingest record writes a moment: ISO 8601 to the second with
// the offset from UTC spelled out, "2024-06-01T10:15:00+02:00" (UTC itself as
// "+00:00"), as ASC MHL hash lists and the editorial record carry it.

// `time` in its own offset from UTC: a local time with the local offset of
// that moment, a UTC time with "+00:00". Milliseconds are dropped. An invalid
// time gives "".
QString isoDateTimeWithOffset(const QDateTime &time);
