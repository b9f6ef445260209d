/*
 * Holds one pending system command and carries it out between script steps, along with the save
 * flags that scripts switch. CanQueueSystemCommand marks an interrupt and QueueSystemCommand
 * stores the code; RunSystemCommand then moves it to handling and fires an event or runs a dialog
 * or quick save. A script that answers with system_mode_begin turns handling into mode, and while
 * mode is set no further command runs. system_mode_end clears the mode and gives the thread back
 * the click regions set aside at the start.
 */
#include "runtime/save/syscmd.h"

#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/save/save_internal.h"
#include "runtime/vm/events.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/startup.h"

namespace {

SaveHooks g_save_hooks;
SystemCommandState g_cmd;
bool g_saving_enabled = false;
bool g_save_menu_enabled = false;
ClickRegion* g_kept_regions = nullptr;
// Kept apart from the pointer because a thread without regions is a valid state to restore: null
// with this flag set means the list was empty.
bool g_have_kept_regions = false;

void Fire(std::string_view name, int n = 0) { FireEvent(EventKey(name), n, false); }

void UpdateMenu() {
  if (GetResetHooks().update_menu_state) GetResetHooks().update_menu_state();
}

// A kept list belongs to this module until system_mode_end hands it back. Both variables are
// reset, so a repeated call releases nothing twice.
void FreeKeptRegions() {
  if (g_have_kept_regions && g_kept_regions && g_save_hooks.release_regions)
    g_save_hooks.release_regions(g_kept_regions);
  g_kept_regions = nullptr;
  g_have_kept_regions = false;
}

}  // namespace

SaveHooks& GetSaveHooks() { return g_save_hooks; }

// ---- the queue -----------------------------------------------------------------

int CanQueueSystemCommand(int32_t code) {
  if (code == g_cmd.mode) return 0;
  g_cmd.interrupt = true;
  return 1;
}

// There is a single place for a command, so a later one replaces one still waiting. Without an
// is_input_disabled hook, input counts as enabled.
void QueueSystemCommand(int32_t code) {
  bool screen = code >= kCmdToFullScreen && code <= kCmdCloseRequest;
  if (screen || !(g_save_hooks.is_input_disabled && g_save_hooks.is_input_disabled()))
    g_cmd.pending = code;
}

int32_t GetSystemMode() { return g_cmd.handling; }

void ClearSystemCommand() {
  g_cmd.pending = 0;
  g_cmd.interrupt = false;
}

// Tells an open system screen that another command is waiting, since RunSystemCommand holds it
// until the mode ends. The mark is dropped even when no mode is open, so it cannot fire later.
void NotifySystemInterrupt() {
  if (g_cmd.interrupt && g_cmd.mode != 0) Fire(kEventSystemInterrupt);
  g_cmd.interrupt = false;
}

SystemCommandState GetSystemCommandState() { return g_cmd; }
void ClearSystemCommandState() {
  g_cmd = {};
  FreeKeptRegions();  // a later system_mode_end must not hand back a list of the run before
}

int RunSystemCommand() {
  if (g_cmd.mode != 0 || g_cmd.pending == 0) return 0;
  int32_t code = g_cmd.pending;
  g_cmd.handling = code;
  // Emptied before the dispatch, so a command queued while this one runs is kept for the next
  // call.
  g_cmd.pending = 0;
  switch (code) {
    case kCmdLoadMenu: Fire(kEventLoadMenu); break;
    case kCmdSaveMenu: Fire(kEventSaveMenu); break;
    case kCmdConfigMenu: Fire(kEventConfigMenu); break;
    case kCmdToFullScreen: Fire(kEventToFullScreen); break;
    case kCmdToWindow: Fire(kEventToNormalScreen); break;
    case kCmdWideModeChange:
      // The setting is pushed before the event fires, and the 1 passed to Fire counts it as the
      // event's argument.
      PushInt(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", 0));
      Fire(kEventWideModeChange, 1);
      break;
    case kCmdF11: Fire(kEventF11); break;
    case kCmdCloseRequest: Fire(kEventCloseRequest); break;
    case kCmdNextChoice: Fire(kEventNextChoice); break;
    case kCmdPrevChoice: Fire(kEventPrevChoice); break;
    case kCmdF12: Fire(kEventF12); break;
    case kCmdLoadFileDialog: return LoadByFileDialog() ? -1 : 0;
    case kCmdSaveFileDialog: SaveByFileDialog(); break;
    case kCmdQuickLoad: return QuickLoad() ? -1 : 0;
    case kCmdQuickSave: QuickSave(); break;
    default: break;
  }
  return 0;
}

// ---- save flags ----------------------------------------------------------------

void ClearSaveState() {
  g_saving_enabled = false;
  g_save_menu_enabled = false;
  ClearSavePointFlag();
}

bool IsSavingEnabled() { return g_saving_enabled; }
bool IsSaveMenuEnabled() { return g_save_menu_enabled; }
void SetSavingEnabled(bool on) { g_saving_enabled = on; }
void SetSaveMenuEnabled(bool on) {
  g_save_menu_enabled = on;
  UpdateMenu();
}
bool IsSaveAvailable() { return HasSavePoint() && g_save_menu_enabled; }

// Leaves the pending command and the interrupt mark alone, unlike ClearSystemCommandState.
void ClearSystemModeForLoad() {
  g_cmd.mode = 0;
  g_cmd.handling = 0;
  FreeKeptRegions();
}

// ---- builtins ------------------------------------------------------------------

namespace builtins {

int system_mode_begin(int) {
  // A script may open a mode without a command; 9999 keeps mode nonzero, so commands still wait,
  // and it equals no command code, so none is taken as already open.
  g_cmd.mode = g_cmd.handling ? g_cmd.handling : kSystemModeWithoutCommand;
  g_cmd.handling = 0;
  g_cmd.pending = 0;
  g_cmd.interrupt = false;
  if (g_save_hooks.hide_movies) g_save_hooks.hide_movies();
  // A second begin without an end would lose the first kept list.
  FreeKeptRegions();
  ScriptThread* t = CurrentThread();
  // The list is moved, not copied: the system screen starts without regions, and the game's own
  // cannot be clicked under it.
  g_kept_regions = t->regions;
  g_have_kept_regions = true;
  t->regions = nullptr;
  PushInt(0);
  return 0;
}

int system_mode_end(int) {
  g_cmd.mode = 0;
  g_cmd.handling = 0;
  if (g_save_hooks.show_movies) g_save_hooks.show_movies();
  if (g_have_kept_regions) {
    ScriptThread* t = CurrentThread();
    // Regions the system screen made are released before the kept list takes their place. The list
    // goes to the thread current now, so begin and end belong on the same thread.
    if (t->regions && g_save_hooks.release_regions) g_save_hooks.release_regions(t->regions);
    t->regions = g_kept_regions;
    g_kept_regions = nullptr;
    g_have_kept_regions = false;
  }
  PushInt(0);
  return 0;
}

// Gives the previous state, so a script can restore it afterwards; save_menu_disable does the
// same.
int save_disable(int) {
  bool was = g_saving_enabled;
  g_saving_enabled = false;
  PushInt(was ? 1 : 0);
  return 0;
}

int save_enable(int) {
  g_saving_enabled = true;
  PushInt(0);
  return 0;
}

int save_menu_disable(int) {
  bool was = g_save_menu_enabled;
  SetSaveMenuEnabled(false);
  PushInt(was ? 1 : 0);
  return 0;
}

int save_menu_enable(int) {
  SetSaveMenuEnabled(true);
  PushInt(0);
  return 0;
}

int is_save_menu_disabled(int) {
  PushInt(g_save_menu_enabled ? 0 : 1);
  return 0;
}

}  // namespace builtins

// Stand-ins already in place (tests) are kept.
void InstallSystemCommandHooks() {
  auto fill = [](auto& slot, auto fn) {
    if (!slot) slot = fn;
  };
  fill(Hooks().notify_system_interrupt, NotifySystemInterrupt);
  // The -1 that reports a requested load becomes 1 for the scheduler's hook.
  fill(Hooks().run_system_command, +[] { return RunSystemCommand() ? 1 : 0; });
  fill(GetResetHooks().clear_system_commands, ClearSystemCommandState);
  fill(GetResetHooks().clear_save_state, ClearSaveState);
  // A close request takes the same two steps as other commands, so a second one is dropped while
  // mode is already kCmdCloseRequest.
  fill(GetShellHooks().request_close_command, +[] {
    if (CanQueueSystemCommand(kCmdCloseRequest)) QueueSystemCommand(kCmdCloseRequest);
  });
}
