// The main window procedure: the menu bar chosen at start-up with its
// pruning, checks and greying, the menu commands and function keys (most of
// them queue a system command for the scripts), the Alt keys, dropped
// files, the compiler's messages and the always-on-top state. Closing the
// window and the debugger's shutdown message go to the ways out of
// shell/closing.h. Main thread only.
#pragma once
#include <cstdint>

#include "platform/menu.h"
#include "shell/window.h"

// Where the commands meet dialogs and tools built elsewhere; an empty entry
// leaves its command without effect.
struct MainWindowHooks {
  // configuration dialogs
  void (*open_speed_config)() = nullptr;
  void (*open_volume_config)() = nullptr;
  void (*open_voice_setup)() = nullptr;
  void (*open_sel_font)() = nullptr;
  void (*open_extra_setup)() = nullptr;
  // about, user-support and screen-option dialogs ("ABOUTDIALOG", its
  // development twin "ABOUTDIALOG_DEBUG", "USERSUPPORT", "SCREENOPTION")
  void (*show_dialog)(const char* template_name) = nullptr;
  // screen capture
  void (*capture_screen)() = nullptr;
  // the scripts' drop setting (0 off, 1 names only, 2 compile and start over)
  int (*get_drop_accept)() = nullptr;
};
MainWindowHooks& GetMainWindowHooks();

// The first hook of the main window.
int MainWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// The menu bar the environment keys choose: the first of "LUMAMENU",
// "OBUMENU", "VEXMENU", "7WYNDMENU", "NOCONFIG", "USEEXTRASETUP" that is set,
// else "TAVORO_MAIN".
const char* ChooseMenuResource();
// Start-up: the menu resource made the menu in use; the pruning of the
// environment keys; the bar taken off the window ("PELUKATMENU") and kept.
void SelectMenu(const char* resource_name);
void PruneMenus();
void DetachMenu();
platform::MenuId GetMenuInUse();
bool IsMenuDetached();

// Checks and greying of the menu in use, then the bar redrawn.
void UpdateMenuState();

// The previous always-on-top state; -1 applies the stored one again, any
// other value is stored and applied.
int SetTopMost(int state);
int GetTopMost();

// The before-box hook and the screen-toggle hooks.
void SwitchToWindowCallback();
void SwitchToFullScreenCallback();

// Fills the shell's, reset's, settings' and registry's menu entries.
void InstallMenuHooks();

// Tests: no menu, nothing detached, no close in progress.
void ResetMainWindowForTests();
