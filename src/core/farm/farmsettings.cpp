#include "farm/farmsettings.h"

#include "settings/prefs.h"

namespace {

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
