/*
 * Translates between the loosely typed preferences and the typed values that rendering uses,
 * keeping no state of its own. Numbers are checked for type on reading, so a damaged field falls
 * back to a default instead of failing. The count of local renders is decided from several
 * preferences in a fixed order, where the first that applies wins.
 */
#include "farm/farmsettings.h"

#include <algorithm>

#include "render/rendercommand.h"
#include "settings/prefs.h"
#include "watch/decisions.h"

namespace {

// A number stored as text ("4") or as a fraction (4.0) isn't an integer here and gives `fallback`.
int wholeNumber(const Prefs &prefs, const char *field, int fallback)
{
    const auto found = prefs.values.find(field);
    if (found == prefs.values.end() || !found->is_number_integer())
        return fallback;
    return found->get<int>();
}

} // namespace

bool rendersOnFarm(const Prefs &prefs)
{
    return prefs.text("renderOn") == QLatin1String("slurm");
}

FarmSettings farmSettings(const Prefs &prefs)
{
    // Starts from the struct's own defaults, which the number fields below pass back as their
    // fallbacks.
    FarmSettings settings;
    settings.partition = prefs.text("farmPartition");
    settings.cpusPerJob = wholeNumber(prefs, "farmCpusPerJob", settings.cpusPerJob);
    settings.timeLimit = prefs.text("farmTimeLimit");
    settings.maxJobs = wholeNumber(prefs, "farmMaxJobs", settings.maxJobs);
    settings.extraArguments = prefs.text("farmSbatchArguments");
    return settings;
}

bool farmFallsBackToLocal(const Prefs &prefs)
{
    return prefs.flag("farmFallbackLocal");
}

void setFarmSettings(Prefs &prefs, bool onFarm, const FarmSettings &settings, bool fallBackToLocal)
{
    prefs.setText("renderOn", onFarm ? QStringLiteral("slurm") : QStringLiteral("local"));
    prefs.setText("farmPartition", settings.partition);
    prefs.set("farmCpusPerJob", settings.cpusPerJob);
    prefs.setText("farmTimeLimit", settings.timeLimit);
    prefs.set("farmMaxJobs", settings.maxJobs);
    prefs.setText("farmSbatchArguments", settings.extraArguments);
    prefs.set("farmFallbackLocal", fallBackToLocal);
}

int rendersAtOnceSetting(const Prefs &prefs)
{
    // A stored -3 reads as 0, which means automatic.
    return std::max(0, wholeNumber(prefs, "rendersAtOnce", 0));
}

void setRendersAtOnce(Prefs &prefs, int renders)
{
    prefs.set("rendersAtOnce", std::max(0, renders));
}

int rendersAtOnce(const Prefs &prefs, int cores)
{
    if (prefs.flag("limitCPU"))
        return 1;
    // Zero falls through to the choices below; a number set by the user also overrides the single
    // render of a deliverable set.
    if (const int set = rendersAtOnceSetting(prefs); set > 0)
        return set;
    if (!prefs.text("deliverableSet").isEmpty())
        return 1;
    const RenderSettings settings = renderSettings(prefs);
    const PresetReading preset = readRenderPreset(settings.preset, settings.codecdict);
    // A preset that can't be read passes 0.0 as the cores one render keeps busy.
    return defaultRendersAtOnce(
        cores, preset.preset ? coresOneRenderKeepsBusy(preset.preset->videoCodec) : 0.0);
}
