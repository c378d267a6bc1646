#pragma once

// Makes SIGTERM and SIGINT close the application's windows as File > Quit
// does, so the main window saves the settings before the program ends (a
// session logout, `kill`, Ctrl+C in the terminal). Needs the QApplication.
// Does nothing on systems without POSIX signals.
void quitOnTerminationSignals();
