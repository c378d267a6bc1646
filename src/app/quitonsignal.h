#pragma once

#include <functional>

// Makes SIGTERM and SIGINT (a session logout, `kill`, Ctrl+C in the terminal)
// call `close` from the event loop, once per signal, so the program can close
// its windows, saving the settings, before it ends. Needs the QApplication.
// Does nothing on systems without POSIX signals.
void quitOnTerminationSignals(std::function<void()> close);
