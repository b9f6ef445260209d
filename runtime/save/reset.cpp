/*
 * Puts the runtime into its starting state for a run and takes it apart at exit. Other subsystems
 * take part through the hooks, and an empty hook is skipped. ResetRuntime and ExecOut share two
 * flags, which tell whether the system file has been read and the global table set up; ExecOut
 * clears both, so a reset after it builds everything again. Both depend on their order: new state
 * follows the release of the old, and files are written before their data is freed.
 */
#include "runtime/save/reset.h"

#include <cstdio>

#include "runtime/debug/error.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/events.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

namespace {

ResetHooks g_hooks;
void (*g_show_step)(const char*) = nullptr;
bool g_eternal_read = false;
bool g_global_ready = false;

void Run(void (*hook)()) {
  if (hook) hook();
}

void Step(const char* label) {
  if (g_show_step) g_show_step(label);
}

}  // namespace

ResetHooks& GetResetHooks() { return g_hooks; }
void SetExitStepHook(void (*show)(const char*)) { g_show_step = show; }
auto GetExitStepHook() -> void (*)(const char*) { return g_show_step; }

void ResetRuntime() {
  Run(g_hooks.clear_system_commands);
  Run(g_hooks.clear_save_state);
  // Reads the file only at the first reset; later calls return at once.
  LoadReadMark();
  Run(g_hooks.reset_input);
  Run(g_hooks.reset_screen_shake);
  ClearSkipFlags();
  Run(g_hooks.reset_sound);
  Run(g_hooks.reset_sprites);
  ReleaseTemporaryEvents();
  Run(g_hooks.reset_message_state);
  ForExec();
  // The system file is tried again at each reset until it has been read.
  if (!g_eternal_read && g_hooks.read_system_file) g_eternal_read = g_hooks.read_system_file();
  if (g_global_ready) {
    VarTableClear(GlobalTable());
  } else {
    VarTableInit(GlobalTable());
    g_global_ready = true;
  }
  Run(g_hooks.reset_snapshot);
  // The old threads go first, so the one created next is the only one left to run.
  FreeAllScriptThreads();
  SwitchScriptThread(CreateScriptThread(0));
  Run(g_hooks.update_menu_state);
}

void ExecOut() {
  SaveReadMark();
  // Must come before the eternal table is cleared below, or the values would be gone by the time
  // the file is written.
  Run(g_hooks.write_system_file);
  Run(g_hooks.flush_font_cache);
  Run(g_hooks.reset_sound);
  Step("thumbnail");
  Run(g_hooks.free_thumbnail);
  Step("eternal");
  VarTableClear(EternalTable());
  g_eternal_read = false;  // the table is gone: a later reset reads the system file again
  Step("global");
  VarTable& globals = GlobalTable();
  char title[96];
  // Released cell by cell so that each one can be reported; the title takes the type before
  // ReleaseValue touches the cell.
  for (ValueCell& c : globals.cells) {
    std::snprintf(title, sizeof title, "global_Item_free : %zx / type : %d",
                  reinterpret_cast<size_t>(&globals), int(c.type));
    Step(title);
    ReleaseValue(c);
  }
  std::snprintf(title, sizeof title, "global_free : %zx", reinterpret_cast<size_t>(&globals));
  Step(title);
  globals.cells.clear();
  // clear alone keeps the vector's capacity; this asks for the memory back too.
  globals.cells.shrink_to_fit();
  g_global_ready = false;
  Step("save_global");
  Run(g_hooks.free_snapshot_globals);
  Step("save_threadglobal");
  Run(g_hooks.free_snapshot_thread_globals);
  Step("save_local");
  Run(g_hooks.free_snapshot_stack);
  Step("TAVORO");
  FreeAllScriptThreads();
  Step("ReleaseSpriteAll");
  Run(g_hooks.release_sprites);
  Step("ReleaseEventAll");
  ReleaseEventAll();
  Step("FreeTavList");
  FreeThreadArray();
  Step("RemoveFont");
  Run(g_hooks.remove_fonts);
  Step("ForExec");
  ForExec();
  Step("ExecOut - END");
}
