#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "clips/clipinfo.h"

// How the clip tests write what a record holds, so that their tables read alike.

// Stands for an unset optional field (`tc`, `fps`) in a table.
inline const QString unset = QStringLiteral("<unset>");

// A track list as "0:0=0 0:1=1": stream id, "=", channel count.
inline QString tracksText(const std::vector<TrackEntry> &tracks)
{
    QStringList parts;
    for (const TrackEntry &track : tracks)
        parts.append(track.id + QLatin1Char('=') + QString::number(track.channels));
    return parts.join(QLatin1Char(' '));
}

// The status a table writes as the word the clips table shows for it
// ("todo", "rendering", "done", "failed"); nothing for any other text.
inline std::optional<ClipStatus> statusNamed(const QString &word)
{
    for (const ClipStatus status :
        {ClipStatus::Todo, ClipStatus::Rendering, ClipStatus::Done, ClipStatus::Failed})
        if (clipStatusText(status) == word)
            return status;
    return std::nullopt;
}
