#include "render/cliprows.h"

#include "platform.h"
#include "timecode.h"

QStringList clipColumnLabels()
{
    return {QStringLiteral("Name"), QStringLiteral("TC"), QStringLiteral("Dur"), QStringLiteral("FPS"),
        QStringLiteral("Status")};
}

std::array<int, 5> clipColumnWidths()
{
    // Each system has its own set: on Windows the name column is the narrowest
    // and the status column the widest.
    if (Platform::isWindows())
        return {24, 70, 80, 80, 240};
    return {264, 84, 94, 94, 45};
}

ClipRow clipRow(const ClipInfo &clip)
{
    ClipRow row;
    row.name = clip.basename;
    row.tc = clip.tc.value_or(QString());
    row.fps = clip.fps.value_or(QString());
    row.status = clip.status;
    if (clip.status == QLatin1String("failed"))
        row.statusToolTip = clip.failure;

    // "unknown" (before the probe) and an unset label (no video) both fail
    // here, as does any label Timecode can't read: the cell then says "NA".
    std::optional<QString> duration;
    if (clip.fps) {
        if (const std::optional<Timecode> length = Timecode::fromSeconds(*clip.fps, clip.length))
            duration = length->toString();
    }
    row.dur = duration.value_or(QStringLiteral("NA"));
    return row;
}

ClipInfo loadedClip(const QString &path, const QStringList &donelist)
{
    ClipInfo clip = createclip(path);
    if (donelist.contains(clip.basename))
        clip.status = QStringLiteral("done");
    return clip;
}
