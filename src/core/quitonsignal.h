#pragma once

#include <functional>

// Makes SIGTERM and SIGINT (a session logout, `kill`, Ctrl+C in the terminal)
// call `close` from the event loop, once per signal, so the program can close
// its windows, saving the settings, or end its renders, before it ends. Needs
// the application object. Does nothing on systems without POSIX signals.
void quitOnTerminationSignals(std::function<void()> close);

// The same for a program without windows that must still be ended at once by
// a second signal (the first may be busy stopping a render): the second
// signal ends the program there and then with `secondSignalExitCode`, from
// the signal handler.
void quitOnTerminationSignals(std::function<void()> close, int secondSignalExitCode);

// Ends the program with `exitCode` once `ms` have passed, unless it has ended
// by itself by then: the last resort of a program told to end that must be
// gone within a bound, when a thread is held by a read on a share that hangs.
// No destructor runs then. Call it once the ending has begun.
void exitWithin(int ms, int exitCode);
