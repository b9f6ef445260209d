#include "shell/closing.h"

#include "graphics/screen/present.h"
#include "platform/sys.h"
#include "platform/window.h"
#include "runtime/debug/debugger.h"
#include "runtime/debug/devsupport.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/reset.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/value.h"
#include "shell/msgbox.h"
#include "shell/startup.h"

namespace {

bool g_closing = false;   // the close question is open, or was answered Yes
bool g_shut_down = false;

// The shared tail of the window's ways out; the pump that takes the quit
// message ends the process with 0.
void ShutDownAndQuit() {
  ExecOut();
  FreeAllObjects();
  Katazuke();
  platform::PostQuit(0);
}

}  // namespace

void HandleCloseRequest() {
  if (GetEnvInt("GUIEXITDLG", 0)) {
    // The scripts show their own dialog.
    if (GetShellHooks().request_close_command) GetShellHooks().request_close_command();
    return;
  }
  // The question runs its own message loop: a second close meanwhile is ignored.
  if (g_closing || g_shut_down) return;
  g_closing = true;
  // Asked before anything is written, so No leaves the store as the run keeps it.
  if (!AskYesNo("%s", SJ("終了してよろしいですか？"))) {
    g_closing = false;
    return;
  }
  if (!TakeShutdown()) return;
  SaveRegistryAtExit();
  ShutDownAndQuit();
}

bool HandleDebuggerShutdown(uint32_t msg) {
  // Only the connected debugger's own channel may end the engine this way.
  if (msg != kDebuggerExitMessage || !IsDebuggerRequest()) return false;
  if (TakeShutdown()) {
    SaveRegistryAtExit();
    ShutDownAndQuit();
  }
  return true;
}

bool TakeShutdown() {
  if (g_shut_down) return false;
  g_shut_down = true;
  return true;
}

void ResetClosingForTests() { g_closing = g_shut_down = false; }

void Katazuke() {
  const ShellHooks& h = GetShellHooks();
  bool titles = !IsForcedSkip() && !IsPackaged();
  if (titles) SetMainWindowTitle("KATAZUKE");
  // Leaving full screen must not change the player's menu-bar choice.
  int auto_hide = GetMenuBarAutoHide();
  if (h.set_full_screen) h.set_full_screen(0);
  SetDisplayPage(kNoPage);
  SetMenuBarAutoHide(auto_hide);
  if (titles) SetMainWindowTitle("KATAZUKE - END");
}

namespace builtins {

int system_end(int) {
  if (TakeShutdown()) {
    ExecOut();
    FreeAllObjects();
    SaveRegistryAtExit();
    Katazuke();
    platform::PostQuit(0);
  }
  platform::ExitProcess(0);
}

}  // namespace builtins
