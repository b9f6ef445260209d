// The runtime reset before every run, and the ordered shutdown. Steps that
// belong to other subsystems run through their hooks, filled in as those
// subsystems start; an empty hook is skipped.
#pragma once

struct ResetHooks {
  // ResetRuntime
  void (*clear_system_commands)() = nullptr;
  void (*clear_save_state)() = nullptr;
  void (*reset_input)() = nullptr;
  void (*reset_screen_shake)() = nullptr;
  void (*reset_sound)() = nullptr;  // also ExecOut's wait for the sound service
  void (*reset_sprites)() = nullptr;
  void (*reset_message_state)() = nullptr;
  bool (*read_system_file)() = nullptr;  // fills the eternal table and the seen list
  void (*reset_snapshot)() = nullptr;    // the save-point tables and header
  void (*update_menu_state)() = nullptr;
  // ExecOut
  void (*write_system_file)() = nullptr;
  void (*flush_font_cache)() = nullptr;
  void (*free_thumbnail)() = nullptr;
  void (*free_snapshot_globals)() = nullptr;
  void (*free_snapshot_thread_globals)() = nullptr;
  void (*free_snapshot_stack)() = nullptr;
  void (*release_sprites)() = nullptr;
  void (*remove_fonts)() = nullptr;
};
ResetHooks& GetResetHooks();

void ResetRuntime();
void ExecOut();
// Shows a shutdown step as the window title in development runs.
void SetExitStepHook(void (*show)(const char* label));
auto GetExitStepHook() -> void (*)(const char* label);
