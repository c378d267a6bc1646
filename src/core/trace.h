#pragma once

class QString;

// Writes one diagnostic line to standard output and flushes it. Trace lines are
// for whoever runs the program from a terminal; they never show in the window.
void trace(const QString &line);
void trace(const char *line);
