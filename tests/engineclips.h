#pragma once

#include <memory>

#include <QString>

#include "clips/clipinfo.h"
#include "clips/clipstatus.h"
#include "watch/watchengine.h"

// What the engine's clip list says of one clip, for both test harnesses.

// The listed clip of that base name; null when none is listed.
inline std::shared_ptr<ClipInfo> clipNamed(const WatchEngine &engine, const QString &basename)
{
    for (const auto &loaded : engine.clips())
        if (loaded->basename == basename)
            return loaded;
    return nullptr;
}

// Its status as the clips table writes it; empty when it isn't listed.
inline QString statusOfClip(const WatchEngine &engine, const QString &basename)
{
    const auto found = clipNamed(engine, basename);
    return found ? clipStatusText(found->status) : QString();
}
