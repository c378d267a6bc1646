#pragma once

class AppContext;

// The whole program: the build settings, the application context (which makes
// the QApplication), then startReelwright. Returns the process exit code.
int runReelwright(int &argc, char **argv);

// Start-up on a context whose QApplication exists: the dark theme, the style
// sheet, the main window, shown, and the event loop. Returns the loop's
// result, 0 after the window closed normally.
int startReelwright(AppContext &context);

// Loads the theme "dark" from the resource folder "themes" and applies it to
// the whole application. On any failure writes the trace line
// "failed to import resources.themes.dark" and returns false.
bool applyTheme(const AppContext &context);

// Reads the resource "style.css" whole and sets it as the application's style
// sheet. A missing or unreadable file is no error: returns false and says nothing.
bool applyStyleSheet(const AppContext &context);
