// The program: start-up in its fixed order, the run loop that starts the game
// over or reloads a save whenever the interpreter asks, the emergency end of
// the error boxes, the archive cache and the folder helpers of start-up.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/page/page.h"
#include "shell/window.h"

// What later subsystems do at start-up, after each run and at the ways out.
// Each entry is filled by the subsystem that owns it; an empty one is skipped
// (or, where noted, replaced by the plain behaviour of the window).
struct ShellHooks {
  // user configuration
  int (*get_save_screenpos)() = nullptr;  // null: the stored "SaveScreenpos" (1)
  void (*load_user_config)() = nullptr;
  // the information dialog shown while the sources are scanned
  void (*show_info_dialog)(const char* template_name) = nullptr;
  void (*close_info_dialog)() = nullptr;
  // menus, the status bar and the main window procedure
  void (*select_menu)(const char* resource_name) = nullptr;
  // The menu items only: start-up itself hands "JOYUSE", the movie method
  // and "FullScreenFit" to their subsystems right after it.
  void (*prune_menus)() = nullptr;
  void (*detach_menu)() = nullptr;  // "PELUKATMENU"
  void (*update_menu_state)() = nullptr;
  void (*update_menu_bar_height)() = nullptr;
  int (*create_status_bar)(WindowHandle window) = nullptr;  // returns the height it needs
  void (*set_top_most)(int state) = nullptr;  // null: the window's own always-on-top
  void (*load_cursor_file)(const char* sjis_path) = nullptr;
  // glyph cache, sound, debugger
  void (*build_font_cache)() = nullptr;
  void (*build_font_cache2)() = nullptr;
  void (*init_direct_sound)() = nullptr;
  void (*skip_next_sound_reset)() = nullptr;  // the next sound reset keeps the sound
  void (*connect_debugger)(const char* command_line) = nullptr;
  // display modes
  void (*set_window_resizable)(int on) = nullptr;
  void (*set_scale_down_mode)(int mode) = nullptr;
  void (*set_aspect_preference)(int cls) = nullptr;
  void (*set_full_screen_width)(int width) = nullptr;
  void (*set_full_screen_height)(int height) = nullptr;
  // null: the client area is given the base size directly
  void (*set_screen_size)(int width, int height, int status_bar) = nullptr;
  void (*set_full_screen_depth)(int freq, int bits) = nullptr;
  void (*apply_screen_mode)() = nullptr;
  int (*set_full_screen)(int on) = nullptr;
  void (*switch_to_window)() = nullptr;  // the UI hook of the boxes
  void (*install_screen_toggle_hooks)() = nullptr;
  void (*set_screen_toggle_key)(uint32_t vk) = nullptr;  // "OBUMENU": F2
  // input
  void (*set_space_key_mapping)(int on) = nullptr;
  void (*set_joystick_mode)(int mode) = nullptr;  // 1 one player, 2 two players
  // images
  void (*set_image_cache_budget)(uint32_t bytes) = nullptr;
  // saves and system commands
  void (*restore_save_sound_state)() = nullptr;
  int (*get_saved_text_state)() = nullptr;
  bool (*load_save_file)() = nullptr;  // restores thread 0; false: nothing loaded
  void (*request_close_command)() = nullptr;  // "GUIEXITDLG": system command 95 when it may be queued
  // development runs: refresh a compiled script from its source
  void (*refresh_object)(const char* sjis_name) = nullptr;
};
ShellHooks& GetShellHooks();

// Every subsystem installs its hooks here, one line each, before anything of
// start-up runs; the hook table test calls the same function.
void WireSubsystems();
// The box hooks of start-up, installed once the display is set up: the UI
// hook that leaves full screen, the screen toggle hooks, the exit hook.
void WireBoxHooks();

// The process entry: `tavoro [FOLDER]`. FOLDER becomes the current directory
// first, as a shortcut's working folder would; the program then never comes
// back: it ends through one of its ways out.
[[noreturn]] void RunProgram(int argc, char** argv);

// The exit hook of the Retry/Cancel box: the clean-exit flag and the MPEG
// players put back, the runtime shut down in order, the window state left
// unwritten. Runs once.
void EmergencyShutdown();
// Puts back the system's MPEG players saved at start-up, then forgets them.
void RestoreMciExtensions();
// The shell's own exit handler, registered first and so run last.
void AtExitRestoreSystem();

// Copies "<base>.arc" of the current directory into the archive cache folder
// when the copy is missing or older; nothing without a cache folder.
void CacheArchive(std::string_view sjis_base_name);
void SetArchiveCacheFolder(const std::string& utf8_folder);  // empty: no cache
const std::string& GetArchiveCacheFolder();
void SetDiscardArchiveCache(bool on);  // the next copies are made afresh

// Create every level of a real path (at most 259 bytes), level by level: 0
// on success, 1 when a level can neither be entered nor created. The Trim
// form drops one trailing "/" first (the root stays); an empty path gives 1.
int MakeDirTree(const std::string& utf8_path);
int MakeDirTreeTrim(const std::string& utf8_path);

// State held by the shell for the rest of the system.
const char* GetEditorCommandLine();  // CP932, at most 259 bytes
const char* GetWatchList();          // CP932, at most 259 bytes
// The about dialog's edits; cut to 259 bytes at a whole character.
void SetEditorCommandLine(const char* sjis);
void SetWatchList(const char* sjis);
uint32_t GetImageCacheBudget();
PageId GetScreenPage();
int GetStartWinStat();  // full screen at start (after the placement checks)

// The run loop: reset, start script, start event, interpreter; on 2 a save
// is reloaded, on 5 the game starts over.
[[noreturn]] void RunLoop();

// Tests: the editor command line and the watch list as if read at start-up.
void SetEditorAndWatchListForTests(const char* sjis_editor, const char* sjis_watch);
// Tests: where the environment file is looked for on the second try.
void SetExecutableFolderForTests(const std::string& utf8_folder);
// Tests: runs at the end of WireSubsystems, over the subsystems' own entries.
void SetAfterWiringForTests(void (*install)());

// The end builtins: start over, start another script, end the program.
namespace builtins {
int script_exit(int argc);  // exit ([flag])
int reset_exec(int argc);   // reset_exec (script name)
int system_end(int argc);   // never returns
}  // namespace builtins
