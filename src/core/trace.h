#pragma once

#include <cstdio>

#include <QLoggingCategory>

class QString;

// The category of the trace lines, "reelwright.trace", at the info level:
// QT_LOGGING_RULES="reelwright.trace=false" (or a qtlogging.ini) turns them
// off. Only the category's filter is used: the lines are written as below,
// not through Qt's message handler, so their text and their stream stay the
// same whatever handler a program or a test installs.
Q_DECLARE_LOGGING_CATEGORY(traceCategory)

// Writes one diagnostic line to standard output (or where traceTo() sent
// them) and flushes it, unless the rules turned traceCategory's info level
// off. Trace lines are for whoever runs the program from a terminal; they
// never show in the window.
void trace(const QString &line);
void trace(const char *line);

// Sends trace lines to `stream` from now on: the headless service keeps its
// standard output for its events and writes them to standard error.
void traceTo(std::FILE *stream);
