/*
 * Handles the main window's messages and owns its menu bar. MainWndProc sorts the messages: menu
 * picks go to Command and keys to FunctionKey or SystemKey, and most of these end in a queued
 * system command or a hook set elsewhere. The menu is built by SelectMenu, thinned out by
 * PruneMenus according to the environment and brought up to date by UpdateMenuState; pruning has
 * to follow selection, since a new menu comes with all its items again. The menu handle, the
 * detached flag and the topmost state are shared by all of these.
 */
#include "shell/mainwnd.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"
#include "resources/menus/menus.h"
#include "runtime/debug/debugout.h"
#include "runtime/debug/devsupport.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/save/syscmd.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/scheduler_builtins.h"
#include "runtime/vm/thread.h"
#include "shell/closing.h"
#include "shell/input.h"
#include "shell/links.h"
#include "shell/msgbox.h"
#include "shell/startup.h"

namespace {

using namespace platform;

// Command numbers of the menu items.
enum : uint32_t {
  kItemExit = 40001,
  kItemFullScreen = 40002,
  kItemWindow = 40003,
  kItemAbout = 40004,
  kItemSpeed = 40005,
  kItemVolume = 40006,
  kItemCapture = 40007,
  kItemForcedSkip = 40008,
  kItemSave = 40009,
  kItemLoad = 40010,
  kItemSaveAs = 40011,
  kItemLoadAs = 40012,
  kItemReadSkip = 40013,
  kItemAuto = 40014,
  kItemPageUp = 40015,
  kItemTitle = 40017,
  kItemDifficulty0 = 40018,  // .. 40022
  kItemSpeed0 = 40023,       // .. 40026
  kItemHelp = 40028,
  kItemTopMost = 40029,
  kItemConfig = 40030,
  kItemScreenOption = 40034,
  kItemFont = 40035,
  kItemErrorLog = 40037,
  kItemVoiceSetup = 40038,
  kItemJoystick = 40039,
  kItemNoMovies = 40040,
  kItemUserSupport = 40041,
  kItemHelpKey = 40042,
  kItemQuickSave = 40045,
  kItemQuickLoad = 40046,
  kItemPrevChoice = 40047,
  kItemNextChoice = 40048,
  kItemWideMode = 40049,
  kItemExtraSetup = 40050,
  kItemMovieMci = 40052,
  kItemMovieDirectShow = 40053,
};

constexpr uintptr_t SC_SCREENSAVE = 0xF140;
constexpr uintptr_t SC_MONITORPOWER = 0xF170;
constexpr size_t kDroppedNameBytes = 260;

MainWindowHooks g_hooks;
// Owned here: SelectMenu destroys the old menu when it makes a new one. It stays alive while
// detached from the window.
MenuId g_menu = 0;
bool g_detached = false;
// The wanted state, kept even when there is no window yet to apply it to.
int g_top_most = 0;
int g_help_read = -1;  // -1 not read; 0 "none"; 1 a help file
std::string g_help_file;

const char* RegG() { return GetRegGlobalKey(); }
const char* RegL() { return GetRegLocalKey(); }

// Environment keys read once for the run.
int CachedEnv(int& cache, const char* key) {
  // -1 marks a key not read yet, so later changes to the environment go unseen until the cache is
  // set back to -1.
  if (cache < 0) cache = GetEnvInt(key, 0);
  return cache;
}
int g_capture_disable = -1, g_fn_disable = -1, g_no_config = -1, g_obu = -1;
// Only the value 1 counts here and in FnDisabled, while NoConfig and ObuMenu are tested for any
// nonzero value.
int CaptureDisabled() { return CachedEnv(g_capture_disable, "CAPTUREDISABLE") == 1; }
int FnDisabled() { return CachedEnv(g_fn_disable, "FNDISABLE") == 1; }
// A nonzero value is what lets the config menu open, both from its menu item and from F9.
int NoConfig() { return CachedEnv(g_no_config, "NOCONFIG"); }
int ObuMenu() { return CachedEnv(g_obu, "OBUMENU"); }

void Grey(uint32_t id, bool grey) { EnableMenuItem(g_menu, id, !grey); }
void Tick(uint32_t id, bool tick) { CheckMenuItem(g_menu, id, tick); }
void Delete(uint32_t id) { DeleteMenuItem(g_menu, id); }

// A system command, when the screen it asks for is not open already.
void Queue(int code) {
  if (CanQueueSystemCommand(code)) QueueSystemCommand(code);
}

// Counts as windowed while no hook is set.
bool IsFullScreen() { return Hooks().is_full_screen && Hooks().is_full_screen(); }

bool IsJoystickInUse() { return RegGetInt(RegG(), RegL(), "JoyUse", 0) != 0; }

// ---- help ---------------------------------------------------------------------

void OpenHelp() {
  // The setting is read on the first request and the answer kept. With "none" the help items are
  // deleted then, and later calls do nothing.
  if (g_help_read < 0) {
    g_help_file = GetEnvString("HELP_FILE", "none");
    g_help_read = SjisCompareNoCase(g_help_file, "none") == 0 ? 0 : 1;
    if (g_help_read == 0) {
      Delete(kItemHelp);
      Delete(kItemHelpKey);
    }
  }
  if (g_help_read == 0) return;
  OpenLink(g_help_file);  // a web address or a document of the game; a failed open is not reported
}

// ---- commands -------------------------------------------------------------------

void ShowDialog(const char* name) {
  if (g_hooks.show_dialog) g_hooks.show_dialog(name);
}

void Run(void (*hook)()) {
  if (hook) hook();
}

void About() {
  if (IsPackaged()) {
    ShowDialog("ABOUTDIALOG");
    return;
  }
  std::string name;
  int line = 0;
  // Without a current object the name stays empty, and without a thread the line stays 0, so the
  // debug dialog can open when no script runs.
  if (ScriptObject* o = FindCurrentObject()) name = std::string(SjisStripExtension(SjisBaseName(o->name)));
  if (CurrentThread()) line = CurrentFrame()->line;
  SetScriptPosition(name.c_str(), line);
  // The title becomes the script position, such as "start(120)", except during forced skip, which
  // leaves it alone.
  if (!IsForcedSkip()) {
    char title[300];
    std::snprintf(title, sizeof title, "%s(%d)", name.c_str(), line);
    SetMainWindowTitle(title);
  }
  ShowDialog("ABOUTDIALOG_DEBUG");
}

void SetMovieMethod(int method) {
  RegSetInt(RegG(), RegL(), "MoviePlayMethod", method);
  if (GetSettingsHooks().set_movie_method) GetSettingsHooks().set_movie_method(method);
}

// Shared by the menu items and F6 to F8. Mode 2 is the read skip, 3 auto and 4 the forced skip.
void SkipCommand(int mode) {
  PressSkipButton();
  SetSkipMode(mode);
}

void Command(uint32_t id) {
  switch (id) {
    // Posted as a close message, so leaving by the menu takes the same path through
    // HandleCloseRequest as closing the window.
    case kItemExit: PostMessage(GetMainWindow(), WM_CLOSE, 0, 0); break;
    case kItemFullScreen: RequestScreenMode(1); break;
    case kItemWindow: RequestScreenMode(0); break;
    case kItemAbout: About(); break;
    case kItemSpeed: Run(g_hooks.open_speed_config); break;
    case kItemVolume: Run(g_hooks.open_volume_config); break;
    case kItemCapture:
      if (!CaptureDisabled()) Run(g_hooks.capture_screen);
      break;
    case kItemForcedSkip: SkipCommand(4); break;
    case kItemSave: Queue(kCmdSaveMenu); break;
    case kItemLoad:
      if (GetSystemMode() != kCmdLoadMenu) Queue(kCmdLoadMenu);
      break;
    case kItemSaveAs: Queue(kCmdSaveFileDialog); break;
    case kItemLoadAs: Queue(kCmdLoadFileDialog); break;
    case kItemReadSkip: SkipCommand(2); break;
    case kItemAuto: SkipCommand(3); break;
    case kItemPageUp:
      // Sent as a key press and release, so the item acts through the keyboard path and needs no
      // page-back code of its own. The release must follow, or the key would stay down.
      FeedMessage({WM_KEYDOWN, VK_PRIOR, MakeKeyLparam(true, false, false, false), 0});
      FeedMessage({WM_KEYUP, VK_PRIOR, MakeKeyLparam(true, false, true, true), 0});
      break;
    case kItemTitle: ConfirmReturnToTitle(); break;
    case kItemHelp: OpenHelp(); break;
    case kItemTopMost: SetTopMost(g_top_most ? 0 : 1); break;
    case kItemConfig:
      if (NoConfig()) Queue(kCmdConfigMenu);
      break;
    case kItemScreenOption:
      ShowDialog("SCREENOPTION");
      // -1 changes nothing but applies the current topmost state to the window again after the
      // dialog.
      SetTopMost(-1);
      break;
    case kItemFont: Run(g_hooks.open_sel_font); break;
    case kItemErrorLog: OpenDebugLog(); break;
    case kItemVoiceSetup: Run(g_hooks.open_voice_setup); break;
    // Switching on takes the number from the environment, so a game set up for two joysticks gets
    // both back; if JOYUSE is 0 the item leaves them off.
    case kItemJoystick: SetJoyUse(IsJoystickInUse() ? 0 : GetEnvInt("JOYUSE", 0)); break;
    case kItemNoMovies: SetMovieMethod(0); break;
    case kItemMovieMci: SetMovieMethod(1); break;
    case kItemMovieDirectShow: SetMovieMethod(2); break;
    case kItemUserSupport: ShowDialog("USERSUPPORT"); break;
    case kItemHelpKey: Queue(kCmdF12); break;
    case kItemQuickSave: Queue(kCmdQuickSave); break;
    case kItemQuickLoad: Queue(kCmdQuickLoad); break;
    case kItemPrevChoice: Queue(kCmdPrevChoice); break;
    case kItemNextChoice: Queue(kCmdNextChoice); break;
    case kItemWideMode: {
      // A stored value other than 0 or 1 counts as on: the toggle stays 0/1.
      int wide = RegGetInt(RegG(), RegL(), "WideMode", 0) != 0 ? 0 : 1;
      // Stored before the command is queued, so the new value is already in place when the command
      // runs.
      RegSetInt(RegG(), RegL(), "WideMode", wide);
      Tick(kItemWideMode, wide == 1);
      Queue(kCmdWideModeChange);
      break;
    }
    case kItemExtraSetup: Run(g_hooks.open_extra_setup); break;
    default:
      // The item's offset from the first of its group is the value: 40020 sets difficulty 2 and
      // 40025 sets speed 2. Numbers outside both groups do nothing.
      if (id >= kItemDifficulty0 && id <= kItemDifficulty0 + 4) SetDifficulty(int(id - kItemDifficulty0));
      else if (id >= kItemSpeed0 && id <= kItemSpeed0 + 3) SetGameSpeed(int(id - kItemSpeed0));
      break;
  }
}

// ---- keys ------------------------------------------------------------------------

// "OBUMENU" moves the function keys; 0 when the key has done its work.
uint32_t ObuKey(uint32_t vk) {
  // Applied once, not repeatedly: F4 becomes F2 and opens the save menu, while F2 becomes F4, for
  // which FunctionKey has no action. F9 queues its command here, and the 0 tells the caller to
  // stop.
  switch (vk) {
    case VK_F1: return VK_F12;
    case VK_F2: return VK_F4;
    case VK_F3: return VK_F9;
    case VK_F4: return VK_F2;
    case VK_F5: return VK_F3;
    case VK_F12: return VK_F10;
    case VK_F9: Queue(kCmdPrevChoice); return 0;
    default: return vk;
  }
}

void FunctionKey(uint32_t vk) {
  if (ObuMenu() && (vk = ObuKey(vk)) == 0) return;
  switch (vk) {
    case 'C': CopyErrorText(); break;
    case VK_F1: Command(kItemHelp); break;
    case VK_F2:
      // The menu item is greyed by UpdateMenuState when saving is not possible; the key has no
      // such state and must ask for itself.
      if (IsSaveAvailable()) Queue(kCmdSaveMenu);
      break;
    case VK_F3: Queue(kCmdLoadMenu); break;
    case VK_F5:
      // The same two conditions under which UpdateMenuState leaves the capture item enabled.
      if (!IsFullScreen() && !CaptureDisabled()) Run(g_hooks.capture_screen);
      break;
    case VK_F6:
    case VK_F7:
    case VK_F8:
      if (!FnDisabled()) SkipCommand(vk == VK_F6 ? 3 : vk == VK_F7 ? 2 : 4);
      break;
    case VK_F9:
      if (!FnDisabled() && NoConfig()) Queue(kCmdConfigMenu);
      break;
    case VK_F11:
      // F11 opens the script in the editor during development and is an ordinary system command in
      // a packaged game.
      if (!IsPackaged()) OpenEditorAtScriptPosition();
      else Queue(kCmdF11);
      break;
    case VK_F12: Queue(kCmdF12); break;
    default: break;
  }
}

void SystemKey(WindowHandle w, uint32_t vk) {
  // With the menu detached, Alt or F10 puts it back on the window, and WM_MENUSELECT takes it off
  // again on closing.
  if (g_detached && (vk == VK_MENU || vk == VK_F10)) {
    if (!GetWindowMenu(w)) SetWindowMenu(w, g_menu);  // shown until the menu closes
    return;
  }
  // Any of these settings turns off the Alt+F2 and Alt+F3 shortcuts for the save and load file
  // dialogs.
  if (GetEnvInt("LUMAMENU", 0) || ObuMenu() || GetEnvInt("NOSAVEAS", 0) || GetEnvInt("VEXMENU", 0))
    return;
  if (vk == VK_F2) Queue(kCmdSaveFileDialog);
  else if (vk == VK_F3) Queue(kCmdLoadFileDialog);
}

// ---- dropped files ------------------------------------------------------------------

bool IsScriptSource(std::string_view sjis) {
  std::string_view ext = SjisExtension(sjis);
  return SjisCompareNoCase(ext, ".kvs") == 0 || SjisCompareNoCase(ext, ".txt") == 0;
}

void DroppedFiles(uintptr_t drop) {
  std::vector<std::string> files = GetDroppedFiles(drop);
  if (files.empty()) return;
  // Only the first of several dropped files is used, with its name held to 259 bytes, one below
  // kDroppedNameBytes.
  std::string first = files[0].substr(0, SjisCutLength(files[0], kDroppedNameBytes - 1));
  SetDroppedFile(first.c_str());
  if (!IsScriptSource(first)) {
    // The name was already set above, so dropping some other kind of file also forgets a script
    // dropped earlier.
    ClearDroppedFile();
    return;
  }
  if (Hooks().stop_all_movies) Hooks().stop_all_movies();
  CompileDroppedScript();
}

void CompilerDone() {
  CompilerMessage(kCompileFinished);
  // A restart needs both the value 2 and a remembered dropped file. Without the hook the value is
  // 0, and the scripts keep running.
  int accept = g_hooks.get_drop_accept ? g_hooks.get_drop_accept() : 0;
  if (accept == 2 && GetDroppedFile()[0]) {
    EndAllScriptThreads();  // the game starts over with the new scripts
    if (Hooks().stop_all_movies) Hooks().stop_all_movies();
  }
}

}  // namespace

MainWindowHooks& GetMainWindowHooks() { return g_hooks; }

// ---- the hook ----------------------------------------------------------------------

int MainWndProc(WindowHandle w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Cases that return 1 claim the message, and SetHookResult supplies the answer where one is
  // needed. Keys return 0 even after they have acted here, so this hook does not keep them from
  // other handling.
  switch (msg) {
    case WM_CLOSE:
      // The request is dealt with here and claimed, so default handling does not destroy the
      // window on its own.
      HandleCloseRequest();
      SetHookResult(0);
      return 1;
    case WM_NCHITTEST:
      SetHookResult(int(DefaultWindowProc(w, msg, wparam, lparam)));
      return 1;
    case WM_KEYDOWN: FunctionKey(uint32_t(wparam)); return 0;
    case WM_SYSKEYDOWN: SystemKey(w, uint32_t(wparam)); return 0;
    case WM_COMMAND: {
      // The item number is in the low word; the high word tells where the command came from and is
      // dropped.
      uint32_t id = uint32_t(wparam & 0xFFFF);
      Command(id);
      return id == kItemExit ? 1 : 0;
    }
    case WM_SYSCOMMAND: {
      uintptr_t cmd = wparam & 0xFFFF;
      // Auto mode and joystick play go on without real keyboard or mouse input, so the system
      // would take the player for absent. Claiming these two commands keeps the screen saver and
      // the monitor's power saving from starting.
      if ((IsAutoMode() || IsJoystickInUse()) && (cmd == SC_SCREENSAVE || cmd == SC_MONITORPOWER)) {
        SetHookResult(1);
        return 1;
      }
      return 0;
    }
    // Arrives just before a menu opens, so ticks and greying are fresh when the player sees them.
    case WM_INITMENU: UpdateMenuState(); return 0;
    case WM_MENUSELECT:
      // A closed menu is reported by this high word together with a null menu handle; both are
      // checked so that moving between items does not remove the bar.
      if (g_detached && ((wparam >> 16) & 0xFFFF) == kMenuClosed && lparam == 0) SetWindowMenu(w, 0);
      return 0;
    case WM_DROPFILES: DroppedFiles(wparam); return 0;
    case kCompileFinished: CompilerDone(); return 0;
    case kCompileFailed: CompilerMessage(kCompileFailed); return 0;
    default: break;
  }
  if (HandleDebuggerShutdown(msg)) {
    SetHookResult(0);
    return 1;
  }
  return 0;
}

// ---- menus ------------------------------------------------------------------------

const char* ChooseMenuResource() {
  struct Choice {
    const char* key;
    const char* menu;
  };
  static const Choice kChoices[] = {
      {"LUMAMENU", "TAVORO_MAIN_LUMA"},     {"OBUMENU", "TAVORO_MAIN_OBU"},
      {"VEXMENU", "TAVORO_MAIN_VEX"},       {"7WYNDMENU", "TAVORO_MAIN_7WYND"},
      {"NOCONFIG", "TAVORO_MAIN_NOCONFIG"}, {"USEEXTRASETUP", "TAVORO_MAIN_EXTRAMENU"},
  };
  // The first key that is set wins, so the table order is the priority: with both LUMAMENU and
  // NOCONFIG set, the LUMA menu is taken.
  for (const Choice& c : kChoices)
    if (GetEnvInt(c.key, 0)) return c.menu;
  return "TAVORO_MAIN";
}

void SelectMenu(const char* resource_name) {
  std::vector<MenuItemDesc> items;
  // Looked up before the old menu is destroyed, so an unknown name leaves the present menu in use.
  if (!FindMenuTemplate(resource_name, &items)) {
    std::fprintf(stderr, "tavoro: the menu %s is not among the program's menus\n", resource_name);
    return;
  }
  if (g_menu) DestroyMenu(g_menu);
  g_menu = CreateMenuBar(items);
}

void PruneMenus() {
  if (SjisCompareNoCase(GetEnvString("HELP_FILE", "none"), "none") == 0) {
    Delete(kItemHelp);
    Delete(kItemHelpKey);
  }
  // UpdateMenuState later sets the save items afresh but does not touch the load items, so for
  // those the grey set here stays.
  if (IsLoadSaveDisabled() == 1)
    for (uint32_t id : {kItemSave, kItemSaveAs, kItemLoad, kItemLoadAs}) Grey(id, true);
  if (GetEnvInt("NOSAVEAS", 0) == 1) {
    Delete(kItemSaveAs);
    Delete(kItemLoadAs);
  }
  // Either setting is enough to keep the item; it goes only when both are 0.
  if (!GetEnvInt("VEXMENU", 0) && GetEnvInt("RETLASTSEL_ENABLE", 0) == 0) Delete(kItemPrevChoice);
  if (GetEnvInt("FONTSEL", 0) == 0) Delete(kItemFont);
  if (GetEnvInt("VOICESEL", 0) == 0) Delete(kItemVoiceSetup);
  if (GetEnvInt("JOYUSE", 0) == 0) Delete(kItemJoystick);
  if (CaptureDisabled()) Grey(kItemCapture, true);
  // The items go together with their function keys, which FunctionKey ignores under the same
  // setting.
  if (FnDisabled())
    for (uint32_t id : {kItemAuto, kItemReadSkip, kItemForcedSkip, kItemConfig}) Delete(id);
  if (GetEnvInt("WIDEMODEMENU", 0) == 0) Delete(kItemWideMode);
  Tick(kItemWideMode, RegGetInt(RegG(), RegL(), "WideMode", 0) != 0);
  if (IsPackaged()) Delete(kItemErrorLog);
}

void DetachMenu() {
  g_detached = true;
  // Only the window lets go of the menu; g_menu is kept so that SystemKey can show it again.
  if (WindowHandle w = GetMainWindow()) SetWindowMenu(w, 0);
}

MenuId GetMenuInUse() { return g_menu; }
bool IsMenuDetached() { return g_detached; }

void UpdateMenuState() {
  if (!g_menu) return;
  bool full = IsFullScreen();
  Tick(kItemFullScreen, full);
  Tick(kItemWindow, !full);
  // Capture switched off stays greyed in either mode.
  Grey(kItemCapture, full || CaptureDisabled());
  // Saving needs a moment that allows it and input that is not locked; quick save follows the same
  // rule.
  bool save = IsSaveAvailable() && !IsInputDisabled();
  for (uint32_t id : {kItemSave, kItemSaveAs, kItemQuickSave}) Grey(id, !save);
  Tick(kItemTopMost, g_top_most != 0);
  Grey(kItemNextChoice, !IsNextChoiceEnabled());
  Grey(kItemPrevChoice, !IsPrevChoiceEnabled());
  // With nothing stored the method counts as 2, so the DirectShow item is ticked. The numbers are
  // those SetMovieMethod writes.
  int method = RegGetInt(RegG(), RegL(), "MoviePlayMethod", 2);
  Tick(kItemNoMovies, method == 0);
  Tick(kItemMovieMci, method == 1);
  Tick(kItemMovieDirectShow, method == 2);
  // Every item of the group is set on each pass, which clears the old tick; a value outside the
  // range leaves none ticked.
  for (int k = 0; k <= 4; ++k) Tick(kItemDifficulty0 + uint32_t(k), GetDifficulty() == k);
  for (int k = 0; k <= 3; ++k) Tick(kItemSpeed0 + uint32_t(k), GetGameSpeed() == k);
  if (WindowHandle w = GetMainWindow()) DrawMenuBar(w);
}

// Returns the state from before the call. A state given while there is no window is only
// remembered, and a later call with -1 applies it.
int SetTopMost(int state) {
  int old = g_top_most;
  if (state != -1) g_top_most = state;
  if (WindowHandle w = GetMainWindow()) SetWindowTopMost(w, g_top_most != 0);
  return old;
}

int GetTopMost() { return g_top_most; }

void SwitchToWindowCallback() { RequestScreenMode(0); }
void SwitchToFullScreenCallback() { RequestScreenMode(1); }

// Gives the start-up, reset, settings and registry code their way to the menu without those parts
// calling this one directly. UpdateMenuState is handed out three times, so each of its users
// refreshes the menu through its own hook.
void InstallMenuHooks() {
  ShellHooks& s = GetShellHooks();
  s.select_menu = SelectMenu;
  s.prune_menus = PruneMenus;
  s.detach_menu = DetachMenu;
  s.update_menu_state = UpdateMenuState;
  s.set_top_most = [](int state) { SetTopMost(state); };
  s.switch_to_window = SwitchToWindowCallback;
  GetResetHooks().update_menu_state = UpdateMenuState;
  // This hook can only grey an item; enabling one again is left to UpdateMenuState, for the items
  // it covers.
  GetSettingsHooks().grey_menu_item = [](int id) { Grey(uint32_t(id), true); };
  GetSettingsHooks().check_menu_item = [](int id, bool on) { Tick(uint32_t(id), on); };
  RegistryHooks().top_most = GetTopMost;
  SetMenuRefreshHook(UpdateMenuState);
}

void ResetMainWindowForTests() {
  if (g_menu) DestroyMenu(g_menu);
  g_menu = 0;
  g_detached = false;
  g_top_most = 0;
  g_help_read = -1;
  // Back to unread, so the next test sees its own environment values. The hooks in g_hooks are
  // kept.
  g_capture_disable = g_fn_disable = g_no_config = g_obu = -1;
  ResetClosingForTests();
}
