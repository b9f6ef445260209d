// The five message boxes of the running program, the clipboard text behind
// them and the two callbacks start-up installs (leave full screen before an
// error box; clean up before Cancel ends the process).
#pragma once
#include <string>

#include "platform/ui.h"

void ErrorBoxRetry(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ErrorBox(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void WarningBox(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void InfoBox(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int AskYesNo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A box owned by the main window (brought to the front first) and captioned
// with its title; the text is shown as it is, never formatted.
platform::BoxAnswer ShowOwnedBox(const std::string& text, platform::BoxButtons buttons,
                                 platform::BoxIcon icon, bool topmost);

void SetUiHook(void (*hook)());
auto GetUiHook() -> void (*)();
void CallUiHook();
void SetExitHook(void (*hook)());
auto GetExitHook() -> void (*)();

int SetClipboardText(const std::string& text);
int AppendClipboardText(const std::string& text);
