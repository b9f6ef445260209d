#include "shell/startup.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/image/image.h"
#include "graphics/screen/capture.h"
#include "graphics/screen/display_mode.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/sprite.h"
#include "graphics/sprite/sprite_builtins.h"
#include "graphics/text/textwindow.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/debug/debugger.h"
#include "runtime/debug/devsupport.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/random.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/events.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/closing.h"
#include "shell/config_dialogs.h"
#include "shell/input.h"
#include "shell/joystick.h"
#include "shell/mainwnd.h"
#include "shell/regions.h"
#include "shell/userconfig.h"
#include "shell/msgbox.h"
#include "sound/builtins/slots.h"
#include "sound/movie/movie.h"
#include "sound/stream/stream.h"

namespace {

constexpr size_t kPathLimit = 259;    // folder helpers and archive cache paths
constexpr size_t kFolderLimit = 511;  // save root and archive cache folder
constexpr size_t kShellText = 260;    // editor command line, watch list (with the NUL)
constexpr int kMaxDirLevels = 998;
constexpr uint32_t kShellTimer = 0x10002;
constexpr uint64_t kMinImageBudget = 16777216;
constexpr uint64_t kMaxImageBudget = 268435456;
const char kEnvFile[] = "tavoro.env";

ShellHooks g_hooks;
std::string g_cache_folder;
bool g_discard_cache = false;
std::string g_editor;  // CP932
std::string g_watch;   // CP932
uint32_t g_image_budget = 0;
PageId g_screen = kNoPage;
int g_win_stat = 0;
bool g_saver_switched = false;
bool g_saver_was_on = true;
bool g_exe_overridden = false;
void (*g_after_wiring)() = nullptr;
std::string g_exe_override;

std::string ExeFolder() { return g_exe_overridden ? g_exe_override : platform::ExecutableFolder(); }

// "update12" ... "update1", "update": the numbered sources of a family,
// highest first, then the plain one.
template <typename F>
void ForEachOfFamily(const char* family, F f) {
  for (int n = 12; n >= 1; --n) f(std::string(family) + std::to_string(n));
  f(std::string(family));
}

const char* RegG() { return GetRegGlobalKey(); }
const char* RegL() { return GetRegLocalKey(); }

std::string RegText(const char* name, const char* def, size_t size) {
  std::vector<char> buf(size);
  RegGetString(RegG(), RegL(), name, def, buf.data(), int(size));
  return buf.data();
}

// ---- start-up steps -----------------------------------------------------------

// A version-3 "update" or "fastdata" archive makes a packaged run, a loose
// folder with files a development run; nothing decisive leaves it packaged.
// Every source found stays mounted.
void ProbePackagedMode() {
  SetPackagedMode(-2);
  for (const char* family : {"update", "fastdata"})
    ForEachOfFamily(family, [](const std::string& name) { SetPackagedMode(ArcOpen(name, false)); });
  if (GetPackagedMode() == -2) ForcePackagedMode(1);
}

// The environment file is looked for where the program was started, then
// once more in the program's own folder (a shortcut with the wrong working
// folder); without it nothing can start.
void FindEnvironmentFile() {
  const std::string first = platform::CurrentDirectory();
  for (int attempt = 0;; ++attempt) {
    ProbePackagedMode();
    if (FileExists(kEnvFile)) return;
    if (attempt == 1) {
      ReportLoadFailure(std::string(kEnvFile) + ": not found in " + platform::Utf8ToCp932(first) +
                        " (loose or in an \"update\" or \"fastdata\" source) nor in the program's folder " +
                        platform::Utf8ToCp932(platform::CurrentDirectory()));
      ErrorBox("%s", SJ("起動に必要なファイルが不足しています。\nインストールの異常終了、起動するフォルダ異常、等を確認してください。\n"
                        "ショートカットからの起動は作業フォルダの設定をご確認ください。"));
      platform::ExitProcess(-1);
    }
    std::string exe = ExeFolder();
    if (!exe.empty()) platform::SetCurrentDirectory(exe);
    SetBaseFolder(platform::CurrentDirectory());
  }
}

// The screen page is as large as the game screen: a size no page can have
// ends the start with a box instead of an allocation that cannot succeed.
void CheckScreenSize() {
  int64_t w = GetClientWidth(), h = GetClientHeight();
  if (w >= 1 && w <= kMaxPageSide && h >= 1 && h <= kMaxPageSide) return;
  std::string why = std::string(kEnvFile) + ": CLIENT_WIDTH " + std::to_string(w) + " x CLIENT_HEIGHT " +
                    std::to_string(h) + " is outside 1.." + std::to_string(kMaxPageSide) + " per side";
  std::fprintf(stderr, "tavoro: %s\n", why.c_str());
  DebugLogWrite(why);
  ErrorBox(SJ("画面サイズ %lld x %lld は扱えません（縦横とも 1～%d）。\n%s の CLIENT_WIDTH と CLIENT_HEIGHT を確認してください。"),
           (long long)w, (long long)h, int(kMaxPageSide), kEnvFile);
  platform::ExitProcess(-1);
}

// A fastread line: cut at the first ";" and the first "//", blanks and
// control bytes trimmed from both ends.
std::string TrimFastreadLine(std::string line) {
  size_t semi = platform::SjisFind(line, ';');
  if (semi != std::string::npos) line.resize(semi);
  size_t slashes = platform::SjisFindStr(line, "//");
  if (slashes != std::string::npos) line.resize(slashes);
  size_t b = 0, e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= 0x20) --e;
  return line.substr(b, e - b);
}

// The first `max` lines with text of "fastread.inf", else "fastread.txt",
// read through a 512-byte line buffer as the text stream would.
std::vector<std::string> FastreadLines(size_t max) {
  std::vector<std::string> out;
  std::string cwd = platform::CurrentDirectory();
  platform::FileHandle f(nullptr, std::fclose);
  for (const char* name : {"fastread.inf", "fastread.txt"}) {
    std::string found = platform::FindNameNoCase(cwd, name);
    // A folder of that name is no list: the next name is tried.
    if (found.empty() || !platform::IsRegularFile(cwd + "/" + found)) continue;
    f = platform::OpenFile(cwd + "/" + found, "rb");
    if (f) break;
  }
  if (!f) return out;
  char buf[512];
  while (out.size() < max && std::fgets(buf, sizeof buf, f.get())) {
    std::string line = TrimFastreadLine(buf);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// A folder written in a fastread file (CP932, "\" or "/" between levels) as
// a real path.
std::string FastreadFolder(const std::string& sjis) {
  std::string s;
  for (size_t i = 0; i < sjis.size();) {
    size_t n = platform::SjisCharLen(sjis, i);
    if (n == 1 && sjis[i] == '\\') s.push_back('/');
    else s.append(sjis, i, n);
    i += n;
  }
  return platform::AbsolutePath(platform::Cp932ToUtf8(s));
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// The first fastread folder becomes the save root. It is also the archive
// cache, and the base folder of the lookup, when the game itself runs from
// a read-only medium on another file system (a disc).
void ApplyFastreadFolder() {
  std::vector<std::string> lines = FastreadLines(1);
  if (lines.empty()) return;
  std::string folder = FastreadFolder(lines[0]);
  // Room for "savedata" and for the longest archive name beside it.
  if (JoinPath(folder, "savedata").size() > kPathLimit || JoinPath(folder, "slowdata12.arc").size() > kPathLimit)
    return;
  MakeDirTreeTrim(JoinPath(folder, "savedata"));
  SetSaveRoot(folder);
  std::string cwd = platform::CurrentDirectory();
  if (platform::IsDirectory(folder) && !platform::SameFileSystem(folder, cwd) &&
      platform::IsReadOnlyFileSystem(cwd)) {
    g_cache_folder = folder;
    SetBaseFolder(folder);
  }
}

void ApplyDocumentsSaveRoot() {
  if (GetEnvInt("SAVETOMYDOC", 0) != 1) return;
  std::string docs;
  if (!GetSpecialFolderPath(kFolderPersonal, &docs)) return;
  char fol[kShellText + 1], to[kShellText + 1];
  GetEnvString("INSTFOL", fol, sizeof fol, "TavoroGames");
  GetEnvString("INSTTO", to, sizeof to, "TavoroGames");
  std::string path = JoinPath(JoinPath(docs, platform::Cp932ToUtf8(fol)), platform::Cp932ToUtf8(to));
  if (path.size() > kPathLimit) return;  // refused: the save root stays where it was
  SetSaveRoot(path);
  MakeDirTree(path);
}

void CheckSingleInstance(const char* title) {
  std::string path;
  switch (platform::AcquireInstanceLock(title, &path)) {
    case platform::InstanceLock::Acquired:
      return;
    case platform::InstanceLock::HeldElsewhere: {
      platform::BoxRequest box;
      box.text = SJ("既に起動中です");
      box.caption = title;
      box.icon = platform::BoxIcon::Error;
      platform::ShowMessageBox(box);
      platform::ExitProcess(0);
    }
    case platform::InstanceLock::Failed: {
      // Not worth refusing the start: the game merely runs unguarded.
      std::string msg = "single-instance lock " + path + " could not be made; running without it";
      std::fprintf(stderr, "tavoro: %s\n", msg.c_str());
      DebugLogWrite(platform::Utf8ToCp932(msg));
      return;
    }
  }
}

void DetectAbnormalEnd() {
  if (RegGetInt(RegG(), RegL(), "AbnormalTerminateFlg", 0) != 0 && !IsPackaged()) {
    platform::BoxRequest box;
    box.text = SJ("前回のプログラム実行時に異常終了が確認されました。\n繰り返し異常終了が確認される場合は"
                  "ＨＤＤキャッシュの破損が考えられます。\n\nＨＤＤキャッシュを破棄しますか？（推奨）\n");
    box.caption = SJ("異常終了の検出");
    box.buttons = platform::BoxButtons::YesNo;
    box.icon = platform::BoxIcon::Warning;
    if (platform::ShowMessageBox(box) == platform::BoxAnswer::Yes) g_discard_cache = true;
  }
  RegSetStringFlush(RegG(), RegL(), "AbnormalTerminateFlg", "1");
}

// The system's MPEG players point at "MPEGVideo" for the run; what they were
// is kept in the game's key until an orderly end puts it back.
void BorrowMciExtensions() {
  RestoreMciExtensions();
  for (const char* ext : {"mpg", "mpeg"}) {
    char current[kRegTextBuffer];
    RegGetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, ext, "", current, sizeof current);
    RegSetString(RegG(), RegL(), ext, current);
    RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, ext, "MPEGVideo", false);
  }
}

void MountSources() {
  if (!IsPackaged() && g_hooks.show_info_dialog) g_hooks.show_info_dialog("NAMECACHE");
  ForEachOfFamily("scenario", [](const std::string& name) { ArcOpen(name, false); });
  struct Family {
    const char* name;
    bool sound;
  };
  for (Family family : {Family{"data", false}, Family{"slowdata", false}, Family{"stream", true},
                        Family{"voice", true}}) {
    ForEachOfFamily(family.name, [&family](const std::string& name) {
      CacheArchive(name);
      ArcOpen(name, family.sound);
    });
  }
  if (g_hooks.close_info_dialog) g_hooks.close_info_dialog();
}

// What the menu pruning decides besides the menu: the joystick, the movie
// method and the full-screen fit, each handed to its own subsystem.
void ApplyStartupChoices() {
  if (int joy = GetEnvInt("JOYUSE", 0)) SetJoyUse(RegGetInt(RegG(), RegL(), "JoyUse", 0) != 0 ? joy : 0);
  GetMoviePlayMethod();
  SetFullScreenFit(-1);
}

struct Placement {
  int x = platform::CW_USEDEFAULT, y = platform::CW_USEDEFAULT;
  int save_screenpos = 1;
  int top_most = 0;
  int primary_height = 0;
};

// The stored window position, kept only while enough of the window would lie
// on the desktop; a window put back at the system's place starts windowed.
Placement PlaceWindow() {
  Placement p;
  platform::DesktopInfo d = platform::GetDesktopInfo();
  SetDesktopSize(d.primary_width, d.primary_height);
  p.primary_height = d.primary_height;
  int64_t left = d.x, top = d.y;
  int64_t right = left + std::max(d.primary_width, d.width);
  int64_t bottom = top + std::max(d.primary_height, d.height);

  p.top_most = RegGetInt(RegG(), RegL(), "TOPMOST", 0);
  g_win_stat = RegGetInt(RegG(), RegL(), "WinStat", 0);
  RegSetStringFlush(RegG(), RegL(), "WinStat", "0");
  int64_t x = RegGetInt(RegG(), RegL(), "WinPosX", -9999);
  int64_t y = RegGetInt(RegG(), RegL(), "WinPosY", -9999);

  int64_t cw = GetClientWidth(), ch = GetClientHeight();
  if (x < left - (4 * cw) / 5 || x > right - cw / 5) {
    g_win_stat = 0;
  } else {
    if (y < top) y = top;
    else if (y >= bottom - ch / 3) y = bottom - ch / 3;
    p.x = int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    p.y = int(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
  }
  p.save_screenpos = g_hooks.get_save_screenpos ? g_hooks.get_save_screenpos()
                                                : RegGetInt(RegG(), RegL(), "SaveScreenpos", 1);
  return p;
}

WindowHandle CreateWindow(const char* title, const Placement& p) {
  platform::WindowDesc desc;
  desc.title = title;
  desc.resizable = GetEnvInt("FREEFIXCLIENTAREA", 0) == 1;
  desc.proc = ClassWndProc;
  desc.menu = GetMenuInUse();
  if (p.save_screenpos == 1) {
    desc.x = p.x;
    desc.y = p.y;
    desc.client_width = GetClientWidth();
    desc.client_height = GetClientHeight();
  } else {
    desc.client_width = desc.client_height = 0;  // the display set-up sizes it
  }
  WindowHandle w = platform::CreateMainWindow(desc);
  if (!w && !platform::IsHeadless()) {
    std::fprintf(stderr, "tavoro: no window could be opened; running without a display\n");
    platform::SetHeadless(true);
    w = platform::CreateMainWindow(desc);
  }
  if (!w) {
    std::fprintf(stderr, "tavoro: the main window could not be created\n");
    platform::ExitProcess(-1);
  }
  SetMainWindow(w);
  return w;
}

void SetUpDisplay(WindowHandle w, int status_height) {
  platform::ShowWindow(w, true);
  if (g_hooks.update_menu_state) g_hooks.update_menu_state();
  if (g_hooks.set_scale_down_mode) g_hooks.set_scale_down_mode(GetWindowReduction());
  if (g_hooks.set_aspect_preference)
    g_hooks.set_aspect_preference(GetDetectWideMonitor() ? GetScreenAspectClass() : 0);
  if (g_hooks.set_full_screen_width) g_hooks.set_full_screen_width(GetWindowWidthSetting());
  if (g_hooks.set_full_screen_height) g_hooks.set_full_screen_height(GetWindowHeightSetting());
  if (g_hooks.set_screen_size)
    g_hooks.set_screen_size(GetClientWidth(), GetClientHeight(), IsPackaged() ? 0 : 1);
  else
    platform::SetClientSize(w, GetClientWidth(),
                            int(std::min<int64_t>(int64_t(GetClientHeight()) + status_height, INT32_MAX)));
  if (g_hooks.set_full_screen_depth) g_hooks.set_full_screen_depth(GetFullScFreq(), GetFullScBits());
}

std::string CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  return platform::Utf8ToCp932(line);
}

bool IsOption(const char* arg) {
  return platform::SjisCompareNoCase(std::string_view(arg).substr(0, 7), "/DEBUG:") == 0;
}

// Thread 0 starts the next start script's entry function. A chosen script
// without one goes back to "start"; "start" without one cannot run at all.
bool EnterStartScript() {
  std::string chosen = GetStartScriptName();
  bool is_start = chosen.empty();
  std::string name = is_start ? std::string("start") : chosen;
  SetStartScriptName("");
  ScriptObject* o = ReadObjectFile(name);
  if (o->entry >= 0) {
    CurrentFrame()->pc = o->code_base + uint32_t(o->entry);
    return true;
  }
  if (IsUnloadable(o)) return false;  // reported as too long; "start" is never that
  ScriptError(SJ("[%s]実行関数が設定されていません。"), is_start ? "start.kvs" : name.c_str());
  if (!is_start) return false;
  std::fprintf(stderr, "tavoro: the start script has no entry function\n");
  EmergencyShutdown();
  platform::ExitProcess(-1);
}

void FireStartEvent(int loaded) {
  int text_state = loaded && g_hooks.get_saved_text_state ? g_hooks.get_saved_text_state() : 0;
  PushInt(text_state);
  PushString("");
  PushInt(loaded);  // on top: the handler's first argument
  FireEvent(EventKey(kStartEventName), 3, false);
}

// Whatever the run left on screen, the screen page is shown again.
void AfterRun() {
  DropDisplayPageReference();
  SetDisplayPage(g_screen);
  if (g_hooks.apply_screen_mode) g_hooks.apply_screen_mode();
  if (Hooks().stop_all_movies) Hooks().stop_all_movies();
}

}  // namespace

ShellHooks& GetShellHooks() { return g_hooks; }

// ---- wiring -----------------------------------------------------------------------

void WireSubsystems() {
  InstallDebuggerHooks();
  InstallDevSupportHooks();
  SetExitStepHook(ShowExitStep);
  Hooks().pump_messages = PumpMessages;
  Hooks().wait_for_message = platform::WaitMessage;
  SetFolderScanPump(PumpMessages);
  g_hooks.show_info_dialog = [](const char* name) { ShowInfoDialog(0, name); };
  g_hooks.close_info_dialog = [] { CloseInfoDialog(); };
  RegistryHooks().window_position = [](int* left, int* top) {
    if (!GetMainWindow()) return false;
    platform::Point p = platform::GetWindowFramePosition(GetMainWindow());
    *left = p.x;
    *top = p.y;
    return true;
  };
  InstallSpriteResetHooks();
  InstallSpritePageHooks();
  InstallSpriteSchedulerHooks();
  InstallSpriteBuiltinHooks();
  InstallPresentationHooks();
  InstallDisplayModeHooks();
  InstallCaptureHooks();
  InstallTextHooks();
  InstallUserConfigHooks();
  InstallConfigDialogHooks();
  InstallInputHooks();
  InstallRegionHooks();
  InstallJoystickHooks();
  InstallMenuHooks();
  InstallSoundStreamHooks();
  InstallSoundSlotHooks();
  InstallMovieHooks();
  InstallImageHooks();
  InstallSaveHooks();
  if (g_after_wiring) g_after_wiring();
}

void WireBoxHooks() {
  SetUiHook(g_hooks.switch_to_window);
  if (g_hooks.install_screen_toggle_hooks) g_hooks.install_screen_toggle_hooks();
  SetExitHook(EmergencyShutdown);
}

// ---- the program ------------------------------------------------------------------

void RunProgram(int argc, char** argv) {
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: tavoro [FOLDER]\nRuns the game in FOLDER (default: the current folder).\n");
      platform::ExitProcess(0);
    }
    if (!IsOption(argv[i]) && folder.empty()) folder = argv[i];
  }
  if (!folder.empty() && !platform::SetCurrentDirectory(folder)) {
    std::fprintf(stderr, "tavoro: cannot enter the folder %s\n", folder.c_str());
    platform::ExitProcess(-1);
  }

  // The shell's exit handler first, so that it runs last.
  InstallOutOfMemoryHandler();
  platform::AddExitHandler(AtExitRestoreSystem);
  g_discard_cache = false;
  SeedRandom(uint32_t(platform::UnixSeconds()));
  WireSubsystems();

  // Until the save root is known the lookup's loose files lie where the
  // program was started.
  SetBaseFolder(platform::CurrentDirectory());
  FindEnvironmentFile();
  DecideDevelopmentTools();

  // Settings, save root, archive cache.
  LoadEnvFile(kEnvFile);
  SetSaveRoot("");
  g_cache_folder.clear();
  if (!IsPackaged()) ApplyFastreadFolder();
  if (GetSaveRoot().empty()) {
    std::string cwd = platform::CurrentDirectory();
    if (cwd.size() <= kFolderLimit) SetSaveRoot(cwd);
    SetBaseFolder(cwd);
  }
  ApplyDocumentsSaveRoot();
  CheckScreenSize();

  // One instance, the previous run's end, the borrowed MPEG players.
  const char* title = GetTitleBar();
  CheckSingleInstance(title);
  DetectAbnormalEnd();
  BorrowMciExtensions();
  if (g_hooks.set_window_resizable) g_hooks.set_window_resizable(GetEnvInt("FREEFIXCLIENTAREA", 0));

  // Every source in lookup order.
  MountSources();

  // Menu, cursor and the first hooks of the window.
  if (g_hooks.select_menu) g_hooks.select_menu(ChooseMenuResource());
  if (g_hooks.load_cursor_file) {
    std::string cursor = platform::ResolvePathNoCase(platform::CurrentDirectory(), {"movie", "cursor.cur"});
    if (!cursor.empty() && platform::OpenFile(cursor, "rb")) g_hooks.load_cursor_file("movie\\cursor.cur");
  }
  AddWindowHook(MainWndProc);
  SetDisplayPage(kNoPage);
  RegisterPageCleanup();
  if (GetResetHooks().reset_input) GetResetHooks().reset_input();
  if (Hooks().sync_caps_lock) Hooks().sync_caps_lock(0);

  // Settings the shell holds.
  LoadSettingGlobals();
  LoadFastMode();
  g_watch = RegText("WatchList", "", kShellText);
  g_editor = RegText("Editor", "none", kShellText);
  if (!IsPackaged() && g_editor == "none") g_editor.clear();  // no editor is looked for here

  // The window.
  Placement place = PlaceWindow();
  WindowHandle window = CreateWindow(title, place);
  int status_height = 0;
  if (!IsPackaged() && g_hooks.create_status_bar) status_height = g_hooks.create_status_bar(window);

  // Menus, glyph caches, sound, debugger, display.
  if (g_hooks.prune_menus) g_hooks.prune_menus();
  ApplyStartupChoices();
  if (!IsLoadSaveDisabled()) {
    if (g_hooks.build_font_cache) g_hooks.build_font_cache();
    if (g_hooks.build_font_cache2) g_hooks.build_font_cache2();
  }
  if (g_hooks.init_direct_sound) g_hooks.init_direct_sound();
  if (g_hooks.connect_debugger) g_hooks.connect_debugger(CommandLine(argc, argv).c_str());
  if (GetEnvInt("PELUKATMENU", 0) && g_hooks.detach_menu) g_hooks.detach_menu();
  SetUpDisplay(window, status_height);

  // Box hooks, always-on-top, screen saver, timer.
  WireBoxHooks();
  ImeDisable();
  if (GetEnvInt("OBUMENU", 0) && g_hooks.set_screen_toggle_key) g_hooks.set_screen_toggle_key(platform::VK_F2);
  platform::UpdateWindow(window);
  if (g_hooks.set_top_most) g_hooks.set_top_most(place.top_most);
  else platform::SetWindowTopMost(window, place.top_most != 0);
  if (g_hooks.update_menu_bar_height) g_hooks.update_menu_bar_height();
  g_saver_was_on = platform::IsScreenSaverEnabled();
  g_saver_switched = true;
  platform::SetScreenSaverEnabled(false);
  platform::SetWindowTimer(window, kShellTimer, 100);
  if (GetEnvInt("ERASEONSPACE", 0) && g_hooks.set_space_key_mapping) g_hooks.set_space_key_mapping(1);

  // The third fastread line names the editor when none is set.
  if (!IsPackaged() && g_editor.empty()) {
    std::vector<std::string> lines = FastreadLines(3);
    if (lines.size() == 3 && lines[2].size() < kShellText) g_editor = lines[2];
  }

  // User settings, image cache, the screen page.
  if (g_hooks.load_user_config) g_hooks.load_user_config();
  g_image_budget = uint32_t(std::clamp(GetFreePhysMemory() / 2, kMinImageBudget, kMaxImageBudget));
  if (g_hooks.set_image_cache_budget) g_hooks.set_image_cache_budget(g_image_budget);
  g_screen = CreatePage24Clear(GetClientWidth(), GetClientHeight(), 1);
  SetDisplayPage(g_screen);
  if (g_hooks.apply_screen_mode) g_hooks.apply_screen_mode();

  // "$init@GLOBAL" once; what it made outlives every later reset.
  ResetRuntime();
  ReadObjectFile("start");
  CurrentFrame()->pc = FindFunction(Crc32String("$init@GLOBAL"));
  SetEventLock(true);
  RunInterpreter();
  MakeSpritesPermanent();
  KeepAllPages();
  MakeEventsPermanent();
  SetEventLock(false);

  // The screen mode the player left.
  if (!GetIgnoreScreenMode() && place.save_screenpos == 1 && g_hooks.set_full_screen)
    g_hooks.set_full_screen(GetClientHeight() > place.primary_height ? 1 : g_win_stat);

  RunLoop();
}

void RunLoop() {
  for (;;) {
    ResetRuntime();
    if (!EnterStartScript()) continue;
    for (int loaded = 0;; loaded = 1) {
      if (loaded && g_hooks.restore_save_sound_state) g_hooks.restore_save_sound_state();
      FireStartEvent(loaded);
      int result = RunInterpreter();
      AfterRun();
      if (result != kExecLoad) break;
      // The restored frames go on from where the save left them.
      ResetRuntime();
      if (!g_hooks.load_save_file || !g_hooks.load_save_file()) break;
    }
  }
}

// ---- the ways out ---------------------------------------------------------------

void EmergencyShutdown() {
  if (!TakeShutdown()) return;
  RegSetInt(RegG(), RegL(), "AbnormalTerminateFlg", 0);
  RestoreMciExtensions();
  ExecOut();
  FreeAllObjects();
  Katazuke();
  platform::PostQuit(0);
}

void RestoreMciExtensions() {
  for (const char* ext : {"mpg", "mpeg"}) {
    char saved[kRegTextBuffer];
    RegGetString(RegG(), RegL(), ext, "", saved, sizeof saved);
    if (saved[0]) RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, ext, saved, false);
  }
  RegSetString(RegG(), RegL(), "mpg", "");
  RegSetString(RegG(), RegL(), "mpeg", "");
}

void AtExitRestoreSystem() {
  if (g_saver_switched) platform::SetScreenSaverEnabled(g_saver_was_on);
}

// ---- archive cache -----------------------------------------------------------------

void SetArchiveCacheFolder(const std::string& utf8_folder) {
  g_cache_folder = utf8_folder.size() <= kFolderLimit ? utf8_folder : std::string();
}
const std::string& GetArchiveCacheFolder() { return g_cache_folder; }
void SetDiscardArchiveCache(bool on) { g_discard_cache = on; }

void CacheArchive(std::string_view sjis_base_name) {
  if (g_cache_folder.empty()) return;
  std::string file = platform::Cp932ToUtf8(sjis_base_name) + ".arc";
  std::string cwd = platform::CurrentDirectory();
  std::string on_disk = platform::FindNameNoCase(cwd, file);
  if (!on_disk.empty()) file = on_disk;
  std::string source = JoinPath(cwd, file);
  std::string copy_name = platform::FindNameNoCase(g_cache_folder, file);
  std::string copy = JoinPath(g_cache_folder, copy_name.empty() ? file : copy_name);
  if (source.size() > kPathLimit || copy.size() > kPathLimit) return;
  std::string base_text(sjis_base_name);
  const char* base = base_text.c_str();

  if (g_discard_cache) platform::RemoveFile(copy);
  auto opens = [](const std::string& p) { return static_cast<bool>(platform::OpenFile(p, "rb")); };
  // A source that will not open while its copy exists may be busy: a short
  // wait, then the copy goes, since it can no longer be checked.
  for (int tries = 0; !opens(source); ++tries) {
    if (!opens(copy)) return;
    if (tries == 20) {
      InfoBox(SJ("[%s]のオリジナルファイルが開けません。キャッシュを消去します"), base);
      platform::RemoveFile(copy);
      return;
    }
    platform::SleepMs(5);
  }
  uint64_t size = 0, source_time = 0, copy_time = 0;
  platform::StatFile(source, &size, &source_time);
  if (!opens(copy)) {
    InfoBox(SJ("[%s]が新規に作成されました。キャッシュします"), base);
  } else {
    platform::StatFile(copy, &size, &copy_time);
    if (copy_time + 2500 >= source_time) return;
    InfoBox(SJ("[%s]が更新されました。キャッシュします"), base);
  }
  // A copy that fails leaves no stale one behind: the original is mounted.
  if (!platform::CopyFileAtomic(source, copy)) platform::RemoveFile(copy);
}

// ---- folders -------------------------------------------------------------------

int MakeDirTree(const std::string& utf8_path) {
  if (utf8_path.empty() || utf8_path.size() > kPathLimit) return 1;
  int levels = 0;
  for (size_t i = 1; i <= utf8_path.size(); ++i) {
    if (i < utf8_path.size() && utf8_path[i] != '/') continue;
    if (utf8_path[i - 1] == '/') continue;  // "//": no level in between
    if (++levels > kMaxDirLevels) return 1;
    std::string level = utf8_path.substr(0, i);
    if (!platform::IsDirectory(level) && !platform::MakeFolders(level)) return 1;
  }
  return 0;
}

int MakeDirTreeTrim(const std::string& utf8_path) {
  if (utf8_path.empty()) return 1;
  std::string p = utf8_path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return MakeDirTree(p);
}

// ---- shell state -----------------------------------------------------------------

const char* GetEditorCommandLine() { return g_editor.c_str(); }
const char* GetWatchList() { return g_watch.c_str(); }
void SetEditorCommandLine(const char* sjis) {
  std::string_view v = sjis ? sjis : "";
  g_editor = std::string(v.substr(0, platform::SjisCutLength(v, kShellText - 1)));
}
void SetWatchList(const char* sjis) {
  std::string_view v = sjis ? sjis : "";
  g_watch = std::string(v.substr(0, platform::SjisCutLength(v, kShellText - 1)));
}
uint32_t GetImageCacheBudget() { return g_image_budget; }
PageId GetScreenPage() { return g_screen; }
int GetStartWinStat() { return g_win_stat; }

void SetAfterWiringForTests(void (*install)()) { g_after_wiring = install; }

void SetEditorAndWatchListForTests(const char* sjis_editor, const char* sjis_watch) {
  g_editor = sjis_editor;
  g_watch = sjis_watch;
}

void SetExecutableFolderForTests(const std::string& utf8_folder) {
  g_exe_overridden = true;
  g_exe_override = utf8_folder;
}

// ---- builtins ----------------------------------------------------------------------

namespace builtins {

int script_exit(int argc) {
  int flag = ArgInt(argc, 0, 0);
  if (flag && g_hooks.skip_next_sound_reset) g_hooks.skip_next_sound_reset();
  if (flag >= 0) EndAllScriptThreads();  // the run loop starts over once they have ended
  PushInt(0);
  return 0;
}

int reset_exec(int argc) {
  SetStartScriptName(ArgString(argc, 0, ""));
  if (!IsPackaged() && g_hooks.refresh_object) g_hooks.refresh_object(GetStartScriptName());
  EndAllScriptThreads();
  PushInt(0);
  return 0;
}

}  // namespace builtins
