// Every hook of the system, with the subsystem that fills it.
//
// To enter a hook: add a row to the table of its struct (or to kSeams for a
// setter-style seam, with a getter beside the setter) naming the owner that
// fills it. To mark an owner built: add it to kBuilt once its Install...()
// line is in WireSubsystems() (shell/startup.cpp). The test then fails while
// any hook of a built owner is still empty after the start-up wiring.
// A new field in a hook struct does not compile until it has a row; a new
// Set...Hook/Pump/Query/Releaser seam fails the test until it has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/screen/display_mode.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "graphics/text/render.h"
#include "graphics/text/textwindow.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/vm/file_builtins.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/scheduler_builtins.h"
#include "runtime/vm/thread.h"
#include "shell/msgbox.h"
#include "shell/mainwnd.h"
#include "shell/startup.h"
#include "shell/userconfig.h"
#include "sound/stream/stream.h"

namespace {

// Every owner a row may name.
const std::set<std::string> kOwners = {
    "startup",      "window",          "sprites",        "presentation", "text",
    "fonts",        "userconfig",      "input",          "menus",        "sound",
    "sound-slots",  "movies",          "images",         "sprite-builtins", "saves",
    "system-commands", "display-modes", "screen-builtins", "regions",     "joystick",
    "dialogs",      "debug-output",    "debugger",       "devsupport",
};

// The owners that are built: each of their hooks must be filled.
const std::set<std::string> kBuilt = {
    "debug-output", "debugger", "devsupport",
    "startup",
    "window",
    "sprites",
    "sprite-builtins",
    "presentation",
    "text",
    "fonts",
    "userconfig",
    "system-commands",
    "input",
    "menus",
    "sound",
    "images",
    "saves",
    "sound-slots",
    "movies",
    "display-modes",
    "dialogs",
    "screen-builtins",
    "regions",
    "joystick",
};

// One hook and the way to look at it. The field filled is a function, not a stored answer: the
// tables are constexpr and exist before any wiring, and the slot is read when a test calls it.
// Rows of three fields leave only_while null and are checked.
struct HookRow {
  const char* name;
  const char* owner;
  bool (*filled)();
  // Filled only while something is so (a connected debugger): listed, not checked.
  const char* only_while = nullptr;
};

// The field name is used twice, as text for the row's name and as the member that is read, so a
// misspelt or removed field does not compile. The lambda captures nothing, which lets it become
// the row's plain function pointer.
#define SHELL(f, owner) {"ShellHooks." #f, owner, [] { return GetShellHooks().f != nullptr; }}
#define SCHED(f, owner) {"SchedulerHooks." #f, owner, [] { return Hooks().f != nullptr; }}
#define RESET(f, owner) {"ResetHooks." #f, owner, [] { return GetResetHooks().f != nullptr; }}
#define SETTINGS(f, owner) {"SettingsHooks." #f, owner, [] { return GetSettingsHooks().f != nullptr; }}
#define REGISTRY(f, owner) {"RegistryExitHooks." #f, owner, [] { return RegistryHooks().f != nullptr; }}
#define FONT(f, owner) {"FontHooks." #f, owner, [] { return GetFontHooks().f != nullptr; }}
#define TEXT(f, owner) {"TextHooks." #f, owner, [] { return GetTextHooks().f != nullptr; }}
#define USERCONFIG(f, owner) {"UserConfigHooks." #f, owner, [] { return GetUserConfigHooks().f != nullptr; }}
#define SOUND(f, owner) {"SoundHooks." #f, owner, [] { return GetSoundHooks().f != nullptr; }}
#define SAVE(f, owner) {"SaveHooks." #f, owner, [] { return GetSaveHooks().f != nullptr; }}
// A seam has no struct field to name, so the row passes the setter's name and an expression that
// reads the slot. The expression sits inside the lambda and is evaluated at each check, not when
// the table is built.
#define SEAM(name, owner, getter) {name, owner, [] { return (getter) != nullptr; }}

// The order of the rows is free, but their number is compared with the struct's size further down.
// The owner decides whether a row is checked after the wiring, so it must be the subsystem that
// fills the hook.
constexpr HookRow kShellRows[] = {
    SHELL(get_save_screenpos, "userconfig"),
    SHELL(load_user_config, "userconfig"),
    SHELL(show_info_dialog, "startup"),
    SHELL(close_info_dialog, "startup"),
    SHELL(select_menu, "menus"),
    SHELL(prune_menus, "menus"),
    SHELL(detach_menu, "menus"),
    SHELL(update_menu_state, "menus"),
    SHELL(update_menu_bar_height, "display-modes"),
    SHELL(create_status_bar, "devsupport"),
    SHELL(set_top_most, "menus"),
    SHELL(load_cursor_file, "regions"),
    SHELL(build_font_cache, "fonts"),
    SHELL(build_font_cache2, "fonts"),
    SHELL(init_direct_sound, "sound"),
    SHELL(skip_next_sound_reset, "sound"),
    SHELL(connect_debugger, "debugger"),
    SHELL(set_window_resizable, "display-modes"),
    SHELL(set_scale_down_mode, "display-modes"),
    SHELL(set_aspect_preference, "display-modes"),
    SHELL(set_full_screen_width, "display-modes"),
    SHELL(set_full_screen_height, "display-modes"),
    SHELL(set_screen_size, "display-modes"),
    SHELL(set_full_screen_depth, "display-modes"),
    SHELL(apply_screen_mode, "display-modes"),
    SHELL(set_full_screen, "display-modes"),
    SHELL(switch_to_window, "menus"),
    SHELL(install_screen_toggle_hooks, "display-modes"),
    SHELL(set_screen_toggle_key, "display-modes"),
    SHELL(set_space_key_mapping, "input"),
    SHELL(set_joystick_mode, "joystick"),
    SHELL(set_image_cache_budget, "images"),
    SHELL(restore_save_sound_state, "saves"),
    SHELL(get_saved_text_state, "saves"),
    SHELL(load_save_file, "saves"),
    SHELL(request_close_command, "system-commands"),
    SHELL(refresh_object, "devsupport"),
};

// set_full_screen and is_full_screen also occur in other hook structs; the struct's name in front
// keeps the rows apart. debugger_line_check is written out because the macro has no place for the
// fourth field, which excuses it from the fill check.
constexpr HookRow kSchedulerRows[] = {
    SCHED(frame_due, "sprites"),
    SCHED(update_screen, "sprites"),
    SCHED(is_screen_held, "sprites"),
    SCHED(is_full_screen, "display-modes"),
    SCHED(track_menu_bar, "presentation"),
    SCHED(poll_joystick, "joystick"),
    SCHED(pump_messages, "window"),
    SCHED(notify_system_interrupt, "system-commands"),
    SCHED(run_system_command, "system-commands"),
    SCHED(snapshot_input, "input"),
    SCHED(take_key_press, "input"),
    SCHED(is_key_active, "input"),
    SCHED(caps_skip_state, "input"),
    SCHED(caps_auto_state, "input"),
    SCHED(sync_caps_lock, "input"),
    SCHED(update_watch_list, "devsupport"),
    {"SchedulerHooks.debugger_line_check", "debugger", [] { return Hooks().debugger_line_check != nullptr; },
     "a debugger is connected"},
    SCHED(stop_all_movies, "movies"),
    SCHED(enable_input, "input"),
    SCHED(restore_cursor, "regions"),
    SCHED(press_skip_button, "input"),
    SCHED(set_input_enabled, "input"),
    SCHED(set_mouse_pos, "input"),
    SCHED(is_cursor_in_client, "input"),
    SCHED(is_ctrl_held, "input"),
    SCHED(show_cursor, "regions"),
    SCHED(set_full_screen, "display-modes"),
    SCHED(wait_for_message, "window"),
    SCHED(ms_until_frame, "sprites"),
    SCHED(text_opcode, "text"),
};

// update_menu_state is a field here and in ShellHooks: two slots, filled separately, that need a
// row each.
constexpr HookRow kResetRows[] = {
    RESET(clear_system_commands, "system-commands"),
    RESET(clear_save_state, "system-commands"),
    RESET(reset_input, "input"),
    RESET(reset_screen_shake, "presentation"),
    RESET(reset_sound, "sound"),
    RESET(reset_sprites, "sprites"),
    RESET(reset_message_state, "text"),
    RESET(read_system_file, "saves"),
    RESET(reset_snapshot, "saves"),
    RESET(update_menu_state, "menus"),
    RESET(write_system_file, "saves"),
    RESET(flush_font_cache, "fonts"),
    RESET(free_thumbnail, "saves"),
    RESET(free_snapshot_globals, "saves"),
    RESET(free_snapshot_thread_globals, "saves"),
    RESET(free_snapshot_stack, "saves"),
    RESET(release_sprites, "sprites"),
    RESET(remove_fonts, "fonts"),
};

// Store and restore, hide and show have separate rows, because one filled half says nothing about
// the other.
constexpr HookRow kSaveRows[] = {
    SAVE(store_sound_state, "sound-slots"),
    SAVE(restore_sound_state, "sound-slots"),
    SAVE(is_text_window_shown, "text"),
    SAVE(is_input_disabled, "input"),
    SAVE(release_regions, "regions"),
    SAVE(hide_movies, "movies"),
    SAVE(show_movies, "movies"),
};

constexpr HookRow kSettingsRows[] = {
    SETTINGS(grey_menu_item, "menus"),
    SETTINGS(check_menu_item, "menus"),
    SETTINGS(select_joystick, "joystick"),
    SETTINGS(set_fit_mode, "display-modes"),
    SETTINGS(set_movie_method, "movies"),
    SETTINGS(set_error_position, "devsupport"),
};

#define MAINWND(f, owner) {"MainWindowHooks." #f, owner, [] { return GetMainWindowHooks().f != nullptr; }}

constexpr HookRow kMainWindowRows[] = {
    MAINWND(open_speed_config, "dialogs"),
    MAINWND(open_volume_config, "dialogs"),
    MAINWND(open_voice_setup, "dialogs"),
    MAINWND(open_sel_font, "dialogs"),
    MAINWND(open_extra_setup, "dialogs"),
    MAINWND(show_dialog, "dialogs"),
    MAINWND(capture_screen, "screen-builtins"),
    MAINWND(get_drop_accept, "dialogs"),
};

constexpr HookRow kRegistryRows[] = {
    REGISTRY(is_full_screen, "display-modes"),
    REGISTRY(window_position, "window"),
    REGISTRY(top_most, "menus"),
};

// A struct with a single field gets a table too, so that a second field would break the size
// check.
constexpr HookRow kFontRows[] = {
    FONT(is_private_font, "dialogs"),
};

constexpr HookRow kTextRows[] = {
    TEXT(start_voice, "sound-slots"),
    TEXT(append_error_text, "devsupport"),
    TEXT(reset_error_text, "devsupport"),
};

constexpr HookRow kUserConfigRows[] = {
    USERCONFIG(apply_sound_volume, "sound-slots"),
    USERCONFIG(apply_voice_volume, "sound-slots"),
    USERCONFIG(apply_music_volume, "sound-slots"),
    USERCONFIG(apply_sound_switches, "sound-slots"),
};

constexpr HookRow kSoundRows[] = {
    SOUND(clear_slot_state, "sound-slots"),
};

// Setter-style seams, by the name of their setter.
constexpr HookRow kSeams[] = {
    SEAM("SetErrorHooks.refresh_watch", "devsupport", GetRefreshWatchHook()),
    SEAM("SetErrorHooks.open_editor", "devsupport", GetOpenEditorHook()),
    SEAM("SetLoadObjectHook", "devsupport", GetLoadObjectHook()),
    SEAM("SetTextSaveDialogHook", "screen-builtins", GetTextSaveDialogHook()),
    SEAM("SetMenuRefreshHook", "menus", GetMenuRefreshHook()),
    SEAM("SetExitStepHook", "startup", GetExitStepHook()),
    SEAM("SetUiHook", "menus", GetUiHook()),
    SEAM("SetExitHook", "startup", GetExitHook()),
    SEAM("SetFolderScanPump", "window", GetFolderScanPump()),
    SEAM("SetStepSpriteHook", "sprite-builtins", GetStepSpriteHook()),
    SEAM("SetInvalidatePageRectHook", "sprites", InvalidatePageRectHookSlot()),
    SEAM("SetPageInUseQuery", "sprites", GetPageInUseQuery()),
    SEAM("SetDisplayInvalidateHook", "presentation", GetDisplayInvalidateHook()),
    SEAM("SetMovieValidateHook", "movies", GetMovieValidateHook()),
    SEAM("SetMovieOverlayHook", "movies", GetMovieOverlayHook()),
    SEAM("SetMenuBarLayoutHook", "display-modes", GetMenuBarLayoutHook()),
    SEAM("SetLeaveFullScreenHook", "display-modes", GetLeaveFullScreenHook()),
    SEAM("SetFullScreenToggleHook", "display-modes", GetFullScreenToggleHook()),
    SEAM("SetWindowToggleHook", "display-modes", GetWindowToggleHook()),
    SEAM("SetMovieRepositionHook", "movies", GetMovieRepositionHook()),
    SEAM("SetThreadFontReleaser", "fonts", GetThreadFontReleaser()),
    SEAM("SetThreadRegionReleaser", "regions", GetThreadRegionReleaser()),
};

// A hook struct holds function pointers only, so its size counts its fields.
static_assert(sizeof(ShellHooks) == std::size(kShellRows) * sizeof(void*), "a ShellHooks field has no row");
// Counting by size cannot see which field a row is for. A row entered twice would balance a
// missing one here; the test of the names then reports the double.
static_assert(sizeof(SchedulerHooks) == std::size(kSchedulerRows) * sizeof(void*),
              "a SchedulerHooks field has no row");
static_assert(sizeof(ResetHooks) == std::size(kResetRows) * sizeof(void*), "a ResetHooks field has no row");
static_assert(sizeof(SaveHooks) == std::size(kSaveRows) * sizeof(void*), "a SaveHooks field has no row");
static_assert(sizeof(SettingsHooks) == std::size(kSettingsRows) * sizeof(void*),
              "a SettingsHooks field has no row");
static_assert(sizeof(RegistryExitHooks) == std::size(kRegistryRows) * sizeof(void*),
              "a RegistryExitHooks field has no row");
// Eight rows, so the struct must be eight pointers long, 64 bytes where a pointer has 8. A ninth
// field makes it 72, and the build stops until its row is there.
static_assert(sizeof(MainWindowHooks) == std::size(kMainWindowRows) * sizeof(void*),
              "a MainWindowHooks field has no row");
static_assert(sizeof(FontHooks) == std::size(kFontRows) * sizeof(void*), "a FontHooks field has no row");
static_assert(sizeof(TextHooks) == std::size(kTextRows) * sizeof(void*), "a TextHooks field has no row");
static_assert(sizeof(UserConfigHooks) == std::size(kUserConfigRows) * sizeof(void*),
              "a UserConfigHooks field has no row");
static_assert(sizeof(SoundHooks) == std::size(kSoundRows) * sizeof(void*), "a SoundHooks field has no row");

// Joins the tables so that the tests need a single loop. The rows are copied, but their strings
// are literals and their functions hold no state, so the copies stay valid.
std::vector<HookRow> AllRows() {
  std::vector<HookRow> rows;
  // Generic, because arrays of different lengths are different types; taken by reference, they
  // keep their length for std::end.
  auto add = [&rows](const auto& table) { rows.insert(rows.end(), std::begin(table), std::end(table)); };
  add(kShellRows);
  add(kSchedulerRows);
  add(kResetRows);
  add(kSaveRows);
  add(kSettingsRows);
  add(kRegistryRows);
  add(kMainWindowRows);
  add(kFontRows);
  add(kTextRows);
  add(kUserConfigRows);
  add(kSoundRows);
  // The seams get the same fill and name checks as the struct rows, though no size check covers
  // them.
  add(kSeams);
  return rows;
}

// The wiring leaves its hooks behind; the other tests of this binary start
// from what they had.
class HookTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The structs are copied whole, so hooks that were null are remembered as null. This has to
    // happen before the test body calls WireSubsystems().
    shell_ = GetShellHooks();
    sched_ = Hooks();
    reset_ = GetResetHooks();
    settings_ = GetSettingsHooks();
    save_ = GetSaveHooks();
    registry_ = RegistryHooks();
    // The seams kept here have no struct to copy, so each pointer is read by itself and goes back
    // through its setter.
    ui_ = GetUiHook();
    exit_ = GetExitHook();
    step_ = GetExitStepHook();
    pump_ = GetFolderScanPump();
    invalidate_ = InvalidatePageRectHookSlot();
    in_use_ = GetPageInUseQuery();
    display_ = GetDisplayInvalidateHook();
  }
  void TearDown() override {
    // The getters return references to the live tables, so assigning replaces every field,
    // including those the wiring filled for the first time.
    GetShellHooks() = shell_;
    Hooks() = sched_;
    GetResetHooks() = reset_;
    GetSettingsHooks() = settings_;
    GetSaveHooks() = save_;
    RegistryHooks() = registry_;
    SetUiHook(ui_);
    SetExitHook(exit_);
    SetExitStepHook(step_);
    SetFolderScanPump(pump_);
    SetInvalidatePageRectHook(invalidate_);
    SetPageInUseQuery(in_use_);
    SetDisplayInvalidateHook(display_);
  }
  ShellHooks shell_;
  SchedulerHooks sched_;
  ResetHooks reset_;
  SettingsHooks settings_;
  SaveHooks save_;
  RegistryExitHooks registry_;
  void (*ui_)() = nullptr;
  void (*exit_)() = nullptr;
  void (*step_)(const char*) = nullptr;
  int (*pump_)() = nullptr;
  InvalidatePageRectHook invalidate_ = nullptr;
  int (*in_use_)(PageId) = nullptr;
  void (*display_)(const Rect&) = nullptr;
};

TEST_F(HookTable, EveryHookOfABuiltOwnerIsFilledByTheStartUpWiring) {
  // Both wirings have to run before the loop, because the slots are looked up at the moment
  // filled() is called.
  WireSubsystems();
  WireBoxHooks();
  for (const HookRow& row : AllRows()) {
    // Passes over rows whose owner is not in kBuilt and rows filled just under a condition. The
    // owner "debugger" is built, yet debugger_line_check is skipped for the second reason.
    if (!kBuilt.count(row.owner) || row.only_while) continue;
    // EXPECT goes on after a failure, so one run names all the empty hooks.
    EXPECT_TRUE(row.filled()) << row.name << " is empty although \"" << row.owner << "\" is built";
  }
}

// Guards the tables against slips the fill check would hide: a misspelt owner is not in kBuilt, so
// its rows would be passed over without a word.
TEST_F(HookTable, RowsNameKnownOwnersOnceEach) {
  std::set<std::string> names;
  for (const HookRow& row : AllRows()) {
    EXPECT_TRUE(kOwners.count(row.owner)) << row.name << ": unknown owner \"" << row.owner << "\"";
    // The second half of insert()'s result is false when the name was there already.
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
  }
  // A misspelt name in kBuilt would match no row and leave the owner it was meant for unchecked.
  for (const std::string& owner : kBuilt) EXPECT_TRUE(kOwners.count(owner)) << owner;
}

// Every setter-style seam declared in a header has a row in kSeams.
TEST_F(HookTable, EverySetterSeamHasARow) {
  std::set<std::string> rows;
  for (const HookRow& row : kSeams) {
    // Cuts at the dot: SetErrorHooks.refresh_watch and SetErrorHooks.open_editor both become
    // SetErrorHooks. Without a dot find() gives npos and the whole name stays, as with SetUiHook.
    std::string name = row.name;
    rows.insert(name.substr(0, name.find('.')));
  }
  // Group 1 is the full name, and an opening parenthesis must follow it. Hook is tried before
  // Hooks, but in "SetErrorHooks(" an s stands before the parenthesis, so the match moves on to
  // Hooks. Names with digits or underscores do not match.
  const std::regex seam(R"(\b(Set[A-Za-z]*(Hook|Hooks|Pump|Query|Releaser))\s*\()");
  namespace fs = std::filesystem;
  // The headers are read at run time from this path, a macro set outside the file, so the source
  // tree has to be present where the test runs.
  const fs::path root = TAVORO_SOURCE_DIR;
  int headers = 0;
  for (const char* dir : {"runtime", "shell", "graphics", "sound", "mahjong"}) {
    // The iterator's constructor throws on a directory that does not exist.
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (entry.path().extension() != ".h") continue;
      ++headers;
      std::ifstream in(entry.path());
      std::stringstream text;
      // The whole file goes into one string, so a name with its parenthesis on the next line still
      // matches. The string has to outlive the iterators, which point into it.
      text << in.rdbuf();
      const std::string s = text.str();
      // A default-built iterator marks the end. The text is searched, not parsed, so a call or a
      // mention in a comment that has the same form needs a row too.
      for (std::sregex_iterator it(s.begin(), s.end(), seam), end; it != end; ++it) {
        const std::string name = (*it)[1];
        EXPECT_TRUE(rows.count(name)) << name << " (" << entry.path().filename().string()
                                      << ") has no row in the hook table";
      }
    }
  }
  // A wrong root would find no headers and let the loops pass with nothing checked; the count
  // turns that into a failure.
  EXPECT_GT(headers, 10);
}

}  // namespace
