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
// reached, rather than wait for it).

// Whether renders go to a Slurm cluster.
bool rendersOnFarm(const Prefs &prefs);

// The farm's settings; a field that is missing or of the wrong type reads as
// FarmSettings' default (2 CPUs a job, 4 jobs at once).
FarmSettings farmSettings(const Prefs &prefs);

// Whether a clip renders on this computer while the cluster can't be reached.
bool farmFallsBackToLocal(const Prefs &prefs);

// Sets every field: renders on the farm when `onFarm`, with `settings`.
void setFarmSettings(Prefs &prefs, bool onFarm, const FarmSettings &settings, bool fallBackToLocal);
