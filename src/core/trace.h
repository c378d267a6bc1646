#pragma once

#include <cstdio>

class QString;

// Writes one diagnostic line to standard output (or where traceTo() sent
// them) and flushes it. Trace lines are for whoever runs the program from a
// terminal; they never show in the window.
void trace(const QString &line);
void trace(const char *line);

// Sends trace lines to `stream` from now on: the headless service keeps its
// standard output for its events and writes them to standard error.
void traceTo(std::FILE *stream);
