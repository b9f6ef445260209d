// System commands: the load, save, configuration and screen-mode requests of
// the menu bar and function keys, queued while scripts run and carried out
// between script steps; the system modes that game screens open for them;
// the save-enable flags; quick save and load; the file dialog of named saves.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

enum SystemCommand : int32_t {
  kCmdNone = 0,
  kCmdLoadMenu = 1,
  kCmdLoadFileDialog = 2,
  kCmdSaveMenu = 3,
  kCmdSaveFileDialog = 4,
  kCmdQuickLoad = 5,
  kCmdQuickSave = 6,
  kCmdF11 = 91,
  kCmdToFullScreen = 92,
  kCmdToWindow = 93,
  kCmdWideModeChange = 94,
  kCmdCloseRequest = 95,
  kCmdNextChoice = 96,
  kCmdPrevChoice = 97,
  kCmdF12 = 98,
  kCmdConfigMenu = 99,
};
constexpr int32_t kSystemModeWithoutCommand = 9999;

// The events the commands fire; a game's own screens answer them.
inline constexpr std::string_view kEventLoadMenu = "LOADMENU";
inline constexpr std::string_view kEventSaveMenu = "SAVEMENU";
inline constexpr std::string_view kEventConfigMenu = "CONFIGMENU";
inline constexpr std::string_view kEventWideModeChange = "WIDEMODECHANGE";
inline constexpr std::string_view kEventToFullScreen = "TO_FULL_SCREEN";
inline constexpr std::string_view kEventToNormalScreen = "TO_NORMAL_SCREEN";
inline constexpr std::string_view kEventF11 = "F11_KEY";
inline constexpr std::string_view kEventF12 = "F12_KEY";
inline constexpr std::string_view kEventCloseRequest = "CLOSE_REQUEST";
inline constexpr std::string_view kEventNextChoice = "NEXT_CHOICE";
inline constexpr std::string_view kEventPrevChoice = "PREV_CHOICE";
inline constexpr std::string_view kEventSystemInterrupt = "SYSTEM_INTERRUPT";

// 0 when the screen asked for is already open (the code equals the system
// mode); otherwise marks the interrupt and gives 1.
int CanQueueSystemCommand(int32_t code);
// 92 to 95 are always stored; other codes only while input is enabled.
void QueueSystemCommand(int32_t code);
int32_t GetSystemMode();  // the command being handled
void ClearSystemCommand();  // the pending command and the interrupt mark
void NotifySystemInterrupt();
// 0, or -1 when it asked for a load (the interpreter state is then 2).
int RunSystemCommand();

// Process state for tests and the reset.
struct SystemCommandState {
  int32_t pending = 0;
  int32_t handling = 0;
  int32_t mode = 0;
  bool interrupt = false;
};
SystemCommandState GetSystemCommandState();
void ClearSystemCommandState();  // the reset's step: everything off
// The reset's save state: saving and the save menu disabled, no save point.
void ClearSaveState();

// The save-enable flags.
bool IsSavingEnabled();
bool IsSaveMenuEnabled();
void SetSavingEnabled(bool on);
void SetSaveMenuEnabled(bool on);  // refreshes the menu
bool IsSaveAvailable();            // a save point exists and the save menu is on
// Leaves a system mode for a load: mode and command cleared, kept regions freed.
void ClearSystemModeForLoad();

// The file dialog of named saves: 0 with the chosen file's real path in *out
// (its CP932 form under 192 bytes), 1 when cancelled or refused.
int SaveLoadFileDialog(std::string* out, bool save, std::string_view comment);
// The default name of a save made now with this comment (CP932).
std::string DefaultSaveFileName(std::string_view comment, int year, int month, int day, int hour,
                                int minute);

// Installs RunSystemCommand and NotifySystemInterrupt in the scheduler and
// the reset steps of this module.
void InstallSystemCommandHooks();

namespace builtins {
int system_mode_begin(int argc);
int system_mode_end(int argc);
int save_disable(int argc);
int save_enable(int argc);
int save_menu_disable(int argc);
int save_menu_enable(int argc);
int is_save_menu_disabled(int argc);
}  // namespace builtins
