// The orderly ways out of the program: closing the main window (asked first),
// the debugger's shutdown message, the end builtin, and the clean-up they
// share.
#pragma once
#include <cstdint>

#include "shell/window.h"

constexpr uint32_t kDebuggerExitMessage = 0xA00B;

// The first hook of the main window: answers WM_CLOSE and the debugger's
// shutdown message itself (1), leaves every other message to the later hooks
// and the default procedure (0).
int MainWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// The end-of-run clean-up shared by every orderly exit: leaves full screen
// and stops showing the display page, with the "KATAZUKE" titles in
// development runs.
void Katazuke();

// True for the first way out that begins shutting the runtime down; any
// later one (a box raised during the shutdown, a second close) must not
// shut it down again.
bool TakeShutdown();
