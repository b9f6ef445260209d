// The main window procedure: the menus pruned by environment keys, their
// checks and greying, every command's effect or seam, the function keys
// (with the "OBUMENU" moves), the Alt keys and the detached menu, dropped
// files, the compiler's messages and the close question.
#include "shell/mainwnd.h"

#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/debug/devsupport.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/syscmd.h"
#include "shell/input.h"
#include "shell/msgbox.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "tests/support/shell_fixture.h"

namespace {

using namespace platform;

std::vector<std::string> g_calls;
bool g_full = false;

void Note(std::string s) { g_calls.push_back(std::move(s)); }

class MainWindow : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ClearOpenedInDesktop();
    g_calls.clear();
    g_full = false;
    InstallMenuHooks();
    InstallInputHooks();
    Hooks().is_full_screen = [] { return g_full; };
    Hooks().set_full_screen = [](int on) {
      Note(on ? "full" : "window");
      return 0;
    };
    Hooks().stop_all_movies = [] { Note("movies stop"); };
    MainWindowHooks& h = GetMainWindowHooks();
    // Starts from an empty table, so that only the entries below are set; get_drop_accept is
    // filled in by the one test that needs it.
    h = MainWindowHooks{};
    h.open_speed_config = [] { Note("speed"); };
    h.open_volume_config = [] { Note("volume"); };
    h.open_voice_setup = [] { Note("voice"); };
    h.open_sel_font = [] { Note("font"); };
    h.open_extra_setup = [] { Note("extra"); };
    // The dialog's name is noted as it is, which is why names such as "SCREENOPTION" stand among
    // the expected calls.
    h.show_dialog = [](const char* name) { Note(name); };
    h.capture_screen = [] { Note("capture"); };
    GetSettingsHooks().set_movie_method = [](int m) { Note("movie method " + std::to_string(m)); };
    RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", 0);
    RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "JoyUse", 0);
    // 2 is the method whose entry, 40053, is ticked; 0 belongs to 40040 and 1 to 40052.
    RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "MoviePlayMethod", 2);
    // A thread for the commands that fire script events.
    SwitchScriptThread(CreateScriptThread(0));
  }
  // Tests that never call Open have no window, hence the check. The main window is unset before it
  // is destroyed, so that its id isn't left behind as the main one.
  void TearDown() override {
    if (window_) {
      SetMainWindow(0);
      DestroyWindow(window_);
    }
    GetMainWindowHooks() = MainWindowHooks{};
    ShellTest::TearDown();
  }
  // The window with the menu chosen and pruned as at start-up.
  void Open(const char* menu = "TAVORO_MAIN") {
    // Selecting and pruning come first because the window is created with the menu in use.
    // Environment keys that prune the menu therefore have to be set before Open is called.
    SelectMenu(menu);
    PruneMenus();
    WindowDesc d;
    d.title = "main";
    d.visible = true;
    d.proc = ClassWndProc;
    d.menu = GetMenuInUse();
    d.client_width = 800;
    window_ = CreateMainWindow(d);
    SetMainWindow(window_);
    // MainWndProc sees messages as a hook behind ClassWndProc, so a test that skips Open has to
    // add it itself.
    AddWindowHook(MainWndProc);
    ResetInput();
  }
  // Asks the menu in use and not the window's own, so it also works while the menu is detached or
  // no window exists.
  static MenuItemState Item(uint32_t id) { return GetMenuItemState(GetMenuInUse(), id); }
  static int Pending() { return GetSystemCommandState().pending; }
  // Calls the window procedure directly, not through the queue, so the effects can be checked as
  // soon as it returns.
  void Cmd(uint32_t id) { ClassWndProc(window_, WM_COMMAND, id, 0); }
  void Key(uint32_t vk) { ClassWndProc(window_, WM_KEYDOWN, vk, 0); }
  void SysKey(uint32_t vk) { ClassWndProc(window_, WM_SYSKEYDOWN, vk, MakeKeyLparam(false, true, false, false)); }
  // Folds the three flags into one number, looking at auto mode first, then read skip, then skip.
  // If read skip and skip were both set the answer would be 2; 4 means skip without the other two.
  static int Mode() {
    SkipFlags f = GetSkipFlags();
    return f.auto_mode ? 3 : f.read_skip ? 2 : f.skip ? 4 : 0;
  }
  WindowId window_ = 0;
};

// ---- pruning and state -------------------------------------------------------------

TEST_F(MainWindow, TheFirstMenuKeySetChoosesTheBar) {
  // From the third row on, each row sets two keys that are neighbours in rank, so together the
  // rows fix the whole order: LUMAMENU, OBUMENU, VEXMENU, 7WYNDMENU, NOCONFIG, USEEXTRASETUP, then
  // the plain menu. A new key needs a row against each of its neighbours.
  struct Case {
    std::vector<const char*> keys;
    const char* menu;
  } cases[] = {{{}, "TAVORO_MAIN"},
               {{"USEEXTRASETUP"}, "TAVORO_MAIN_EXTRAMENU"},
               {{"NOCONFIG", "USEEXTRASETUP"}, "TAVORO_MAIN_NOCONFIG"},
               {{"7WYNDMENU", "NOCONFIG"}, "TAVORO_MAIN_7WYND"},
               {{"VEXMENU", "7WYNDMENU"}, "TAVORO_MAIN_VEX"},
               {{"OBUMENU", "VEXMENU"}, "TAVORO_MAIN_OBU"},
               {{"LUMAMENU", "OBUMENU"}, "TAVORO_MAIN_LUMA"}};
  for (const Case& c : cases) {
    ClearEnvValues();
    for (const char* key : c.keys) SetEnvValue(key, "1");
    EXPECT_STREQ(ChooseMenuResource(), c.menu);
    SelectMenu(ChooseMenuResource());
    EXPECT_NE(GetMenuInUse(), 0u) << c.menu;
  }
}

TEST_F(MainWindow, EnvironmentKeysPruneTheMenu) {
  // A row checks the ids it lists, plus 40001 and 40037, which must exist in every row. The
  // FONTSEL, VOICESEL, JOYUSE and WIDEMODEMENU rows list the entry of another key: with FONTSEL
  // set it is 40038, the voice entry, that must still be gone, so one key doesn't bring back what
  // another controls.
  struct Case {
    const char* key;
    const char* value;
    std::vector<uint32_t> gone, greyed;
  } cases[] = {
      {"", "", {40028, 40042, 40047, 40035, 40038, 40039, 40049}, {}},  // the defaults
      {"HELP_FILE", "manual.html", {40047}, {}},
      {"LOADSAVEDISABLE", "1", {}, {40009, 40011, 40010, 40012}},
      {"NOSAVEAS", "1", {40011, 40012}, {}},
      {"RETLASTSEL_ENABLE", "1", {}, {}},
      {"FONTSEL", "1", {40038}, {}},
      {"VOICESEL", "1", {40035}, {}},
      {"JOYUSE", "1", {40049}, {}},
      {"CAPTUREDISABLE", "1", {}, {40007}},
      {"FNDISABLE", "1", {40014, 40013, 40008}, {}},
      {"WIDEMODEMENU", "1", {40039}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Pruning deletes items, so each row starts again from a reset state and can't pass on the
    // deletions of the row before.
    ResetMainWindowForTests();
    ResetSettingsForTests();
    ClearEnvValues();
    ForcePackagedMode(0);
    // The first row has an empty key and sets nothing, which leaves the defaults.
    if (*c.key) SetEnvValue(c.key, c.value);
    SelectMenu("TAVORO_MAIN");
    PruneMenus();
    for (uint32_t id : c.gone) EXPECT_FALSE(Item(id).exists) << id;
    for (uint32_t id : c.greyed) EXPECT_TRUE(Item(id).grayed) << id;
    EXPECT_TRUE(Item(40001).exists);
    EXPECT_EQ(Item(40037).exists, true);
  }
  // The error log is a development run's; the wide mode stored is ticked.
  ResetMainWindowForTests();
  ClearEnvValues();
  ForcePackagedMode(1);
  SetEnvValue("WIDEMODEMENU", "1");
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", 1);
  SelectMenu("TAVORO_MAIN");
  PruneMenus();
  EXPECT_FALSE(Item(40037).exists);
  // UpdateMenuState isn't called here, so the tick has to come from the pruning.
  EXPECT_TRUE(Item(40049).checked);
  ForcePackagedMode(0);
}

TEST_F(MainWindow, TheMenuStateFollowsTheRun) {
  // Without this key 40047 would be pruned, and the checks of its greying below would have no item
  // to look at.
  SetEnvValue("RETLASTSEL_ENABLE", "1");
  Open();
  UpdateMenuState();
  EXPECT_TRUE(Item(40003).checked);
  EXPECT_FALSE(Item(40002).checked);
  EXPECT_FALSE(Item(40007).grayed);
  EXPECT_TRUE(Item(40009).grayed);  // no save point
  EXPECT_TRUE(Item(40011).grayed);
  EXPECT_TRUE(Item(40047).grayed);
  EXPECT_TRUE(Item(40053).checked);
  g_full = true;
  SetPrevChoiceEnabled(true);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "MoviePlayMethod", 0);
  ClassWndProc(window_, WM_INITMENU, GetMenuInUse(), 0);  // a menu opening refreshes it
  EXPECT_TRUE(Item(40002).checked);
  EXPECT_FALSE(Item(40003).checked);
  // The capture entry goes grey in full screen, in step with F5, which does nothing there.
  EXPECT_TRUE(Item(40007).grayed);
  EXPECT_FALSE(Item(40047).grayed);
  EXPECT_TRUE(Item(40040).checked);
  EXPECT_FALSE(Item(40053).checked);
  SetPrevChoiceEnabled(false);

  ResetMainWindowForTests();
  SelectMenu("TAVORO_MAIN_VEX");
  SetNextChoiceEnabled(true);
  SetTopMost(1);
  UpdateMenuState();
  EXPECT_FALSE(Item(40048).grayed);
  EXPECT_TRUE(Item(40045).grayed);
  SetNextChoiceEnabled(false);
  UpdateMenuState();
  EXPECT_TRUE(Item(40048).grayed);

  ResetMainWindowForTests();
  SetDifficulty(3);
  SetGameSpeed(0);
  SelectMenu("TAVORO_MAIN_LUMA");
  UpdateMenuState();
  // In each group exactly one entry is ticked, the first id plus the value: difficulty 3 gives
  // 40018 + 3 = 40021 and speed 0 gives 40023. The commands go the other way, so 40019 sets
  // difficulty 1 and 40026 sets speed 3.
  for (uint32_t id = 40018; id <= 40022; ++id) EXPECT_EQ(Item(id).checked, id == 40021) << id;
  for (uint32_t id = 40023; id <= 40026; ++id) EXPECT_EQ(Item(id).checked, id == 40023) << id;
  Cmd(40019);
  Cmd(40026);
  EXPECT_EQ(GetDifficulty(), 1);
  EXPECT_EQ(GetGameSpeed(), 3);
}

TEST_F(MainWindow, CaptureSwitchedOffStaysOff) {
  SetEnvValue("CAPTUREDISABLE", "1");
  Open();
  // The refresh must not undo the greying done by the pruning, although the game is in a window,
  // where capture is otherwise offered.
  UpdateMenuState();
  EXPECT_TRUE(Item(40007).grayed);
  Cmd(40007);
  Key(VK_F5);
  EXPECT_TRUE(g_calls.empty());
}

// ---- commands --------------------------------------------------------------------------

TEST_F(MainWindow, CommandsQueueTheirSystemCommands) {
  SetEnvValue("NOCONFIG", "1");
  Open("TAVORO_MAIN_VEX");
  struct Case {
    uint32_t item;
    int code;
  } cases[] = {{40009, kCmdSaveMenu},      {40010, kCmdLoadMenu},      {40011, kCmdSaveFileDialog},
               {40012, kCmdLoadFileDialog}, {40030, kCmdConfigMenu},    {40042, kCmdF12},
               {40045, kCmdQuickSave},      {40046, kCmdQuickLoad},     {40047, kCmdPrevChoice},
               {40048, kCmdNextChoice}};
  for (const Case& c : cases) {
    // Cleared for each row, so the pending code can only come from the command just sent.
    ClearSystemCommandState();
    Cmd(c.item);
    EXPECT_EQ(Pending(), c.code) << c.item;
  }
  // The load screen the scripts show for command 1 takes no second one.
  ClearSystemCommandState();
  QueueSystemCommand(kCmdLoadMenu);
  // Running the command takes it out of the pending slot, so the 0 below means that the second
  // request was refused and not merely that the first one was still waiting.
  RunSystemCommand();
  Cmd(40010);
  EXPECT_EQ(Pending(), 0);
}

TEST_F(MainWindow, CommandsWithAnEffectOfTheirOwn) {
  Open();
  EXPECT_EQ(ClassWndProc(window_, WM_COMMAND, 40001, 0), 0);  // answered here, result 0
  Message m;
  // The command only posts WM_CLOSE. The message is taken off the queue and never dispatched, so
  // no close question appears and the window stays for the rest of the test.
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.msg, WM_CLOSE);
  Cmd(40002);
  Cmd(40003);
  SetSkipMode(0);
  Cmd(40008);
  EXPECT_EQ(Mode(), 4);
  Cmd(40013);
  EXPECT_EQ(Mode(), 2);
  Cmd(40014);
  EXPECT_EQ(Mode(), 3);
  for (uint32_t id : {40005, 40006, 40007, 40034, 40035, 40038, 40041, 40050}) Cmd(id);
  // The first two entries come from 40002 and 40003 above, the others follow the order of the ids
  // in the loop. Capture is among them because g_full is still false.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"full", "window", "speed", "volume", "capture",
                                               "SCREENOPTION", "font", "voice", "USERSUPPORT",
                                               "extra"}));
  g_calls.clear();
  Cmd(40029);
  EXPECT_EQ(GetTopMost(), 1);
  Cmd(40029);
  EXPECT_EQ(GetTopMost(), 0);
  Cmd(40052);
  // The choice goes two ways, into the registry and to the set_movie_method hook; the hook calls
  // are checked below.
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "MoviePlayMethod", -1), 1);
  Cmd(40040);
  Cmd(40053);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"movie method 1", "movie method 0", "movie method 2"}));
  // Page Up, pressed and let go through the queue.
  while (PeekMessage(m)) {
  }
  Cmd(40015);
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.msg, WM_KEYDOWN);
  EXPECT_EQ(m.wparam, VK_PRIOR);
}

TEST_F(MainWindow, TheAboutCommandShowsTheDevelopmentDialogWithTheScriptPosition) {
  Open();
  // The frame belongs to the script thread that SetUp switched to; its line number is what ends up
  // in the title.
  CurrentFrame()->line = 12;
  Cmd(40004);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"ABOUTDIALOG_DEBUG"}));
  EXPECT_EQ(GetWindowTitle(), "(12)");
  g_calls.clear();
  ForcePackagedMode(1);
  Cmd(40004);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"ABOUTDIALOG"}));
  ForcePackagedMode(0);
}

TEST_F(MainWindow, WideModeTogglesBetweenZeroAndOne) {
  SetEnvValue("WIDEMODEMENU", "1");
  Open();
  // Written after Open, so the pruning has not seen it. The first toggle takes the 5 to 0, the
  // second takes the 0 to 1.
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", 5);  // neither 0 nor 1
  Cmd(40049);
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", -1), 0);
  EXPECT_FALSE(Item(40049).checked);
  EXPECT_EQ(Pending(), kCmdWideModeChange);
  Cmd(40049);
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", -1), 1);
  EXPECT_TRUE(Item(40049).checked);
}

TEST_F(MainWindow, TheJoystickEntrySwitchesBetweenOffAndTheEnvironmentsMode) {
  // The value of the key is also the value stored when the entry is switched on: 0 becomes 2 and
  // not 1, then 0 again. The key has to be set at all for 40039 to survive the pruning.
  SetEnvValue("JOYUSE", "2");
  Open();
  Cmd(40039);
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "JoyUse", -1), 2);
  EXPECT_TRUE(Item(40039).checked);
  Cmd(40039);
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "JoyUse", -1), 0);
  EXPECT_FALSE(Item(40039).checked);
}

TEST_F(MainWindow, HelpOpensOnlyAWebAddressOrADocumentOfTheGame) {
  // The refused rows are a web address with a space in it, an absolute path, a step out of the
  // folder, a drive path and a plain name for which there is no file.
  struct Case {
    const char* file;
    bool opened;
  } cases[] = {{"https://example.com/help", true},
               {"http://example.com/a b", false},
               {"/etc/passwd", false},
               {"..\\outside.html", false},
               {"C:\\help.chm", false},
               {"missing.html", false}};
  // There is no Open in this test, so the hook is added by hand and the messages go to window 0.
  AddWindowHook(MainWndProc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ResetMainWindowForTests();
    ClearOpenedInDesktop();
    SetEnvValue("HELP_FILE", c.file);
    SelectMenu("TAVORO_MAIN");
    Cmd(40028);
    EXPECT_EQ(OpenedInDesktop().size(), c.opened ? 1u : 0u);
  }
  ResetMainWindowForTests();
  SetEnvValue("HELP_FILE", "NONE");
  SelectMenu("TAVORO_MAIN_OBU");
  // The menu was selected but not pruned, so it is the key press itself that removes the entry.
  Key(VK_F1);
  EXPECT_FALSE(Item(40042).exists);  // deleted the first time it is read
}

// ---- keys -------------------------------------------------------------------------------

TEST_F(MainWindow, FunctionKeys) {
  Open();
  Key(VK_F2);  // no save point: nothing
  EXPECT_EQ(Pending(), 0);
  Key(VK_F3);
  EXPECT_EQ(Pending(), kCmdLoadMenu);
  ClearSystemCommandState();
  Key(VK_F5);
  Key(VK_F6);
  EXPECT_EQ(Mode(), 3);
  Key(VK_F7);
  EXPECT_EQ(Mode(), 2);
  Key(VK_F8);
  EXPECT_EQ(Mode(), 4);
  Key(VK_F9);  // only with "NOCONFIG"
  EXPECT_EQ(Pending(), 0);
  Key(VK_F11);
  Key(VK_F12);
  EXPECT_EQ(Pending(), kCmdF12);
  ResetErrorText();
  AppendErrorText("a line of the page");
  // Built before the key is pressed: the page's text followed by two line breaks.
  std::string copied = GetErrorText() + "\r\n\r\n";
  Key('C');
  EXPECT_EQ(GetClipboard(), copied);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"capture"}));
  g_full = true;
  g_calls.clear();
  Key(VK_F5);  // not in full screen
  EXPECT_TRUE(g_calls.empty());
  ForcePackagedMode(1);
  // The command of F12 is still pending from above and would hide whether F11 queued its own.
  ClearSystemCommandState();
  Key(VK_F11);
  EXPECT_EQ(Pending(), kCmdF11);
  ForcePackagedMode(0);
}

TEST_F(MainWindow, FnDisableSilencesF6ToF9) {
  SetEnvValue("FNDISABLE", "1");
  // F9 needs this key to do anything, so without it the silence of F9 would prove nothing about
  // "FNDISABLE".
  SetEnvValue("NOCONFIG", "1");
  Open();
  for (uint32_t vk : {VK_F6, VK_F7, VK_F8, VK_F9}) Key(vk);
  EXPECT_EQ(Mode(), 0);
  EXPECT_EQ(Pending(), 0);
}

TEST_F(MainWindow, ObuMenuMovesTheFunctionKeys) {
  // Open takes the menu by name and doesn't look at this key, so the key for the function keys and
  // the name of the menu are given separately.
  SetEnvValue("OBUMENU", "1");
  SetEnvValue("NOCONFIG", "1");
  Open("TAVORO_MAIN_OBU");
  // The same keys act differently with the plain menu, where F3 loads and F5 captures.
  struct Case {
    uint32_t vk;
    int code;
  } cases[] = {{VK_F5, kCmdLoadMenu}, {VK_F1, kCmdF12}, {VK_F3, kCmdConfigMenu}, {VK_F9, kCmdPrevChoice}};
  for (const Case& c : cases) {
    ClearSystemCommandState();
    Key(c.vk);
    EXPECT_EQ(Pending(), c.code) << c.vk;
  }
  ClearSystemCommandState();
  Key(VK_F4);  // saves, once a save point exists
  Key(VK_F2);  // the screen toggle key, not the save
  EXPECT_EQ(Pending(), 0);
  SysKey(VK_F2);  // no Alt keys with this menu
  SysKey(VK_F3);
  EXPECT_EQ(Pending(), 0);
}

TEST_F(MainWindow, AltKeysQueueTheFileDialogs) {
  Open();
  SysKey(VK_F2);
  // There is no save point here either, yet the dialog is queued, unlike the save menu of plain
  // F2. The slot isn't cleared before the next key, so the later request replaces this one.
  EXPECT_EQ(Pending(), kCmdSaveFileDialog);
  SysKey(VK_F3);
  EXPECT_EQ(Pending(), kCmdLoadFileDialog);
}

TEST_F(MainWindow, ADetachedMenuShowsOnAltAndGoesWhenTheMenuCloses) {
  Open();
  // Taken with the bar in place: without it the client area gains the height of the bar.
  int height = GetClientSize(window_).height;
  DetachMenu();
  EXPECT_EQ(GetWindowMenu(window_), 0u);
  EXPECT_EQ(GetClientSize(window_).height, height + kMenuBarHeight);
  EXPECT_NE(GetMenuInUse(), 0u);
  // Items still change on the menu in use.
  UpdateMenuState();
  EXPECT_TRUE(Item(40009).grayed);
  // Queued ahead of the key messages, so that the answer is there when the menu opens.
  QueueMenuChoice(0);
  FeedMessage({WM_SYSKEYDOWN, VK_MENU, MakeKeyLparam(false, true, false, false), 0});
  Message m;
  ASSERT_TRUE(PeekMessage(m));
  // The press is dispatched alone, so the bar can be seen on the window before the release takes
  // it away again.
  DispatchMessage(m);
  EXPECT_EQ(GetWindowMenu(window_), GetMenuInUse());
  FeedMessage({WM_SYSKEYUP, VK_MENU, MakeKeyLparam(false, false, true, true), 0});
  PumpMessages();
  EXPECT_EQ(GetWindowMenu(window_), 0u);  // the menu closed
  EXPECT_EQ(GetClientSize(window_).height, height + kMenuBarHeight);
}

TEST_F(MainWindow, AutoModeKeepsTheScreenSaverAway) {
  Open();
  // In the Win32 API 0xF140 is SC_SCREENSAVE and 0xF170 is SC_MONITORPOWER. The result is 0
  // without auto mode; with it the message is answered with 1.
  EXPECT_EQ(ClassWndProc(window_, WM_SYSCOMMAND, 0xF140, 0), 0);
  SetSkipMode(3);
  EXPECT_EQ(ClassWndProc(window_, WM_SYSCOMMAND, 0xF140, 0), 1);
  EXPECT_EQ(ClassWndProc(window_, WM_SYSCOMMAND, 0x1F170, 2), 1);  // the low 16 bits
  SetSkipMode(0);
}

// ---- drops, the compiler, closing ----------------------------------------------------

TEST_F(MainWindow, DroppedSourcesGoToTheCompiler) {
  Open();
  DragAcceptFiles(window_, true);
  // Of the two files the one with the source extension is kept, whatever the case of its letters.
  FeedDroppedFiles({"/game/SCENE.KVS", "/game/b.txt"});
  PumpMessages();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"movies stop"}));  // and the compiler started
  EXPECT_EQ(std::string(GetDroppedFile()), "/game/SCENE.KVS");
  g_calls.clear();
  FeedDroppedFiles({"/game/start.kvo"});
  PumpMessages();
  // A .kvo file is no source: no movie is stopped and the name kept from the first drop is
  // emptied.
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(std::string(GetDroppedFile()), "");

  // Compiled with drops set to restart: the game starts over.
  static int accept;
  accept = 2;
  // The variable is static so that a lambda without a capture can read it.
  GetMainWindowHooks().get_drop_accept = [] { return accept; };
  SetDroppedFile("/game/a.kvs");
  // Puts the finished flag back, so that the check below sees the effect of this message alone;
  // the same is done again before the failure.
  ResetDevSupportForTests();
  ClassWndProc(window_, kCompileFinished, 0, 0);
  EXPECT_TRUE(IsCompileFinished());
  // The restart shows as a request to end the current script thread.
  EXPECT_EQ(CurrentThread()->state, kThreadEndRequested);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"movies stop"}));
  ResetDevSupportForTests();
  ClassWndProc(window_, kCompileFailed, 0, 0);
  EXPECT_TRUE(IsCompileFinished());
  EXPECT_EQ(std::string(GetDroppedFile()), "");
}

TEST_F(MainWindow, ClosingAsksAndNoLetsTheGameGoOn) {
  Open();
  // The box is asked inside the WM_CLOSE call, so its answer has to be queued beforehand.
  QueueBoxAnswer(BoxAnswer::No);
  EXPECT_EQ(ClassWndProc(window_, WM_CLOSE, 0, 0), 0);
  ASSERT_EQ(vmtest::BoxTexts().size(), 1u);
  EXPECT_EQ(vmtest::BoxTexts()[0], "終了してよろしいですか？");
  EXPECT_TRUE(IsWindow(window_));
  // A second close asks again.
  QueueBoxAnswer(BoxAnswer::No);
  ClassWndProc(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(vmtest::BoxTexts().size(), 2u);

  // With the scripts' own dialog the close becomes command 95.
  SetEnvValue("GUIEXITDLG", "1");
  InstallSystemCommandHooks();
  ClassWndProc(window_, WM_CLOSE, 0, 0);
  // No answer was queued this time, and the count staying at 2 shows that no box was asked.
  EXPECT_EQ(vmtest::BoxTexts().size(), 2u);
  EXPECT_EQ(Pending(), kCmdCloseRequest);
}

}  // namespace
