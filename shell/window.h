// The window core: the main window handle and title, the chain of window
// hooks behind the one window procedure, and the message pump that the
// interpreter and every waiting loop call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window.h"

using WindowHandle = platform::WindowId;  // 0 = none
// Nonzero when the hook handled the message; a hook that handles one sets
// the procedure's result with SetHookResult.
using WindowHook = int (*)(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

constexpr int kMaxWindowHooks = 256;

void SetMainWindow(WindowHandle window);
WindowHandle GetMainWindow();

// The main window's current text (CP932, at most 259 bytes), read afresh
// into this thread's title buffer; empty without a main window.
const std::string& GetWindowTitle();
// Sets the main window's text; nothing without a main window.
void SetMainWindowTitle(std::string_view cp932);

// The window procedure of the main window.
intptr_t ClassWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// 0 when added at the end of the chain; 1 when already there or the table is full.
int AddWindowHook(WindowHook hook);
// 0 when removed (the later hooks move up); 1 when it was not registered.
int RemoveWindowHook(WindowHook hook);
int SetHookResult(int value);  // returns the value

// Takes every message there is without waiting and returns how many. The quit
// message ends the process with its wparam; registered messages (0xC000 and
// up) are taken but not dispatched.
int PumpMessages();

// Tests: an empty chain.
void ClearWindowHooksForTests();
