// The about dialog (with the debugging preferences in a development run and
// the run statistics while Ctrl is held), the user-support dialog with the
// game's support text and address, and the screen-option dialog that picks
// the full-screen mode, the fit and always-on-top. Main thread only.
#pragma once
#include <string>
#include <string_view>

// "ABOUTDIALOG", or in a development run "ABOUTDIALOG_DEBUG" with the
// debugging preferences.
void OpenAboutDialog(bool development);
void OpenUserSupport();
void OpenScreenOption();
// The dialogs the main window's commands open by resource name.
void ShowShellDialog(const char* template_name);

// The texts of the about dialog: the game's name, version and copyright,
// or while Ctrl is held the run statistics.
std::string AboutText();
std::string RunStatisticsText();
// The support text with each "▼" made a line break.
std::string SupportText(std::string_view sjis);
