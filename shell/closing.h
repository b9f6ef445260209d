// The orderly ways out of the program: closing the main window (asked first),
// the debugger's shutdown message, the end builtin, and the clean-up they
// share.
#pragma once
#include <cstdint>

#include "shell/window.h"

constexpr uint32_t kDebuggerExitMessage = 0xA00B;

// WM_CLOSE: with "GUIEXITDLG" the scripts' close command; otherwise the
// question (a second close while it is open is ignored), and on Yes the
// settings are written and the engine shut down in order.
void HandleCloseRequest();
// True when the message is the debugger's shutdown from its own channel,
// which shuts the engine down without a question.
bool HandleDebuggerShutdown(uint32_t msg);

// The end-of-run clean-up shared by every orderly exit: leaves full screen
// and stops showing the display page, with the "KATAZUKE" titles in
// development runs.
void Katazuke();

// True for the first way out that begins shutting the runtime down; any
// later one (a box raised during the shutdown, a second close) must not
// shut it down again.
bool TakeShutdown();

// Tests: no close in progress, nothing shut down.
void ResetClosingForTests();
