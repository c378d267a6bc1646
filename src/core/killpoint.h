#pragma once

// Named instants between two writes of the ingest record where a real kill
// (a power cut, systemd's SIGKILL after its stop timeout) can land. When the
// environment variable REELWRIGHT_KILL_AT names the point reached, the
// program ends there at once, as a kill would end it: no destructor runs, no
// lock is released, nothing more is written. The record's tests use it to
// kill the program at exactly those instants and check that the next start
// repairs the record; nobody else sets it.
//
// The points: "output-named" (an output has its name, nothing of it is
// recorded yet), "generation-written" (its hash list generation is written,
// the chain not yet), "record-csv" (about to replace the CSV record).
void killPoint(const char *name);
