#pragma once

#include "farm/slurmjob.h"

class Prefs;

// Where renders run, as the preferences keep it. The fields are written only
// once the user sets them (the render farm dialog, the service's options), so
// a preferences file of a program that never rendered on a farm stays as it was.
//
// Fields: "renderOn" ("local", the default, or "slurm"), "farmPartition",
// "farmCpusPerJob", "farmTimeLimit", "farmMaxJobs", "farmSbatchArguments",
// and "farmFallbackLocal" (render on this computer while Slurm can't be
// reached, rather than wait for it); "rendersAtOnce", how many renders run
// side by side on this computer (missing or 0: as many as keep its cores busy).

// Whether renders go to a Slurm cluster.
bool rendersOnFarm(const Prefs &prefs);

// The farm's settings; a field that is missing or of the wrong type reads as
// FarmSettings' default (2 CPUs a job, 4 jobs at once).
FarmSettings farmSettings(const Prefs &prefs);

// Whether a clip renders on this computer while the cluster can't be reached.
bool farmFallsBackToLocal(const Prefs &prefs);

// Sets every field: renders on the farm when `onFarm`, with `settings`.
void setFarmSettings(Prefs &prefs, bool onFarm, const FarmSettings &settings, bool fallBackToLocal);

// The renders at once on this computer the user set; 0 (automatic) when none
// is set or it isn't a whole number from 1.
int rendersAtOnceSetting(const Prefs &prefs);
// Sets it; 0 makes it automatic again.
void setRendersAtOnce(Prefs &prefs, int renders);

// Renders at once on this computer of `cores`: one with Limit CPU use (each
// render on one thread, one after another) or with a deliverable set chosen
// (a set's own renders run side by side); else the setting, or without one
// as many as keep the cores busy with the chosen preset
// (defaultRendersAtOnce()).
int rendersAtOnce(const Prefs &prefs, int cores);
