// The dispatcher's builtins over input, the cursor and the screen mode, the
// fast-mode preference in the settings store, the return to the title and
// the screen-mode requests, each through the seams the other subsystems
// fill.
#include <string>
#include <vector>

#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/syscmd.h"
#include "runtime/vm/scheduler_builtins.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// The hook lambdas capture nothing, so what they record lives at namespace scope. It outlasts a
// single test, which is why SetUp has to clear it.
std::vector<std::string> g_calls;
bool g_enabled = true;
// Written by the set_full_screen hook and read by the is_full_screen hook, so a switch made
// through one is visible through the other.
bool g_full = false;

void Note(const std::string& s) { g_calls.push_back(s); }

class InputBuiltins : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetSettingsForTests();
    g_calls.clear();
    g_enabled = true;
    g_full = false;
    SchedulerHooks& h = Hooks();
    h.press_skip_button = [] { Note("skip press"); };
    // Hands back the state from before the change; the mouse builtins' results follow that old
    // state.
    h.set_input_enabled = [](bool on) {
      bool was = g_enabled;
      g_enabled = on;
      return was;
    };
    // The prefix records the cursor flag, so the log tells a cursor move from a plain position
    // change with the same coordinates.
    h.set_mouse_pos = [](int32_t x, int32_t y, bool cursor) {
      Note((cursor ? "cursor " : "pos ") + std::to_string(x) + "," + std::to_string(y));
    };
    h.is_cursor_in_client = [] { return 1; };
    h.show_cursor = [](int show) {
      Note(show ? "show" : "hide");
      return 0;
    };
    h.set_full_screen = [](int on) {
      g_full = on != 0;
      Note(on ? "full" : "window");
      return 0;
    };
    h.is_full_screen = [] { return g_full; };
    h.stop_all_movies = [] { Note("movies stop"); };
    // This hook is set by its own function and not through the hooks table, so TearDown clears it
    // explicitly.
    SetMenuRefreshHook([] { Note("menu"); });
  }
  void TearDown() override {
    SetMenuRefreshHook(nullptr);
    ResetSettingsForTests();
    VmTest::TearDown();
  }
  // Each run loads its script afresh.
  static bool Run(const std::string& body) {
    // Threads are freed before the script objects, so no thread remains with a pc into code that
    // is gone.
    FreeAllScriptThreads();
    FreeAllObjects();
    // The body must end in a newline, because the closing ret is joined directly onto it.
    return RunMainOneTurn(".func \"main\" main\nmain:\n" + body + "ret\n") != nullptr;
  }
};

TEST_F(InputBuiltins, GetSkipFlagsIsZeroWhileCtrlIsHeld) {
  // Static, so that the captureless hook can read it; it is set again below because a static keeps
  // its value between runs of the test.
  static bool ctrl;
  ctrl = false;
  Hooks().is_ctrl_held = [] { return ctrl; };
  SetSkipFlags(true, false, true);
  const char* body = "bcall get_skip_flags 0\nset.i.p global int \"@f@GLOBAL\"\n";
  ASSERT_TRUE(Run(body));
  // 5 is 4 + 1, one bit for each of the two true arguments, with the bit of value 2 clear for the
  // false one.
  EXPECT_EQ(GlobalInt("@f@GLOBAL"), 5);
  ctrl = true;
  ASSERT_TRUE(Run(body));
  EXPECT_EQ(GlobalInt("@f@GLOBAL"), 0);
}

TEST_F(InputBuiltins, SkipToNextChoiceOnlyWhenTheFlagIsSet) {
  ASSERT_TRUE(Run("bcallv skip_to_next_choice 0\n"));
  EXPECT_FALSE(IsForcedSkip());
  EXPECT_TRUE(g_calls.empty());
  SetNextChoiceEnabled(true);
  ASSERT_TRUE(Run("bcallv skip_to_next_choice 0\n"));
  EXPECT_TRUE(IsForcedSkip());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"skip press"}));
}

TEST_F(InputBuiltins, TheFastModePreferenceIsStoredAndReadBack) {
  ASSERT_TRUE(Run("int 1\nbcallv set_fast_mode_pref 1\n"));
  EXPECT_TRUE(GetFastMode());
  // The default of -1 tells a missing entry from a stored 0.
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "FastModeFlg_AR", -1), 1);
  SetSkipMode(1);
  EXPECT_TRUE(GetSkipFlags().read_skip);  // mode 1 is the read-only skip now
  // The argument is not the mode that the next load yields: after false the load leaves fast mode
  // on, and after SetFastMode(0) and true it leaves it off.
  SetFastModePreference(false);
  LoadFastMode();  // as at the next start-up
  EXPECT_TRUE(GetFastMode());
  SetFastMode(0);
  SetFastModePreference(true);
  LoadFastMode();
  EXPECT_FALSE(GetFastMode());
}

TEST_F(InputBuiltins, MouseDisableAndEnableReportTheOldStateAndRefreshTheMenu) {
  ASSERT_TRUE(Run(R"(bcall mouse_disable 0
set.i.p global int "@a@GLOBAL"
bcall mouse_disable 0
set.i.p global int "@b@GLOBAL"
bcall mouse_enable 0
set.i.p global int "@c@GLOBAL"
)"));
  // The first disable finds input enabled and yields -1. The second finds it already off and
  // yields 0, as does the enable that follows. The menu is refreshed on each of the three calls,
  // even the one that changes nothing.
  EXPECT_EQ(GlobalInt("@a@GLOBAL"), -1);
  EXPECT_EQ(GlobalInt("@b@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@c@GLOBAL"), 0);
  EXPECT_TRUE(g_enabled);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"menu", "menu", "menu"}));
}

TEST_F(InputBuiltins, MouseAndCursorBuiltinsReachTheirSeams) {
  ASSERT_TRUE(Run(R"(int 20
int 10
bcallv mouse_move 2
int 40
int 30
bcallv mouse_set_pos 2
bcall mouse_in_client 0
set.i.p global int "@in@GLOBAL"
int 0
bcall cursor_show 1
set.i.p global int "@was@GLOBAL"
)"));
  // Arguments are pushed last first: 20 then 10 reaches the hook as x = 10, y = 20.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"cursor 10,20", "pos 30,40", "hide"}));
  EXPECT_EQ(GlobalInt("@in@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@was@GLOBAL"), 0);
}

TEST_F(InputBuiltins, ScreenModeSwitchesAndReportsTheState) {
  ASSERT_TRUE(Run(R"(bcall screen_mode 0
set.i.p global int "@a@GLOBAL"
int 1
bcall screen_mode 1
set.i.p global int "@b@GLOBAL"
)"));
  EXPECT_EQ(GlobalInt("@a@GLOBAL"), 0);
  // The result is the mode after the switch, not the hook's own return value, which is 0. The call
  // without an argument reports the mode and logs no switch.
  EXPECT_EQ(GlobalInt("@b@GLOBAL"), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"full"}));
}

TEST_F(InputBuiltins, ReturnToTitleAsksAndStartsOverOnYes) {
  AddScript("start", R"(
.entry main
main:
  int -1
  bcallv wait 1
  ret
)");
  static int pass;
  pass = 0;
  Hooks().snapshot_input = [] {
    if (++pass == 2) ConfirmReturnToTitle();
    // Ends the run when the answer did not, since main waits and would not finish by itself.
    if (pass > 20) RequestRestart();
  };
  // Answers are taken in the order queued: No serves the first run and Yes the second.
  platform::QueueBoxAnswer(platform::BoxAnswer::No);
  platform::QueueBoxAnswer(platform::BoxAnswer::Yes);
  // Both runs return 5, so it is the pass count that tells a refused return from an accepted one.
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(pass, 21);  // No: the game went on
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0], "タイトルに戻ります。よろしいですか？");
  EXPECT_TRUE(g_calls.empty());
  FreeAllScriptThreads();
  pass = 0;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(pass, 2);  // Yes ends the next pass's command step
  EXPECT_EQ(g_calls, (std::vector<std::string>{"movies stop"}));
}

TEST_F(InputBuiltins, ScreenModeRequestsBecomeCommandsWithIgnoreScreenMode) {
  RequestScreenMode(1);
  RequestScreenMode(0);
  // Without the environment setting, a request reaches the hook at once and leaves no command to
  // wait for.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"full", "window"}));
  g_calls.clear();
  ResetSettingsForTests();
  SetEnvValue("IGNORESCREENMODE", "1");
  ClearSystemCommandState();
  RequestScreenMode(1);
  EXPECT_EQ(GetSystemCommandState().pending, kCmdToFullScreen);
  EXPECT_TRUE(g_calls.empty());
  // While the scripts' own screen for the window mode is open, no second one.
  SwitchScriptThread(CreateScriptThread(0));
  ClearSystemCommandState();
  QueueSystemCommand(kCmdToWindow);
  RunSystemCommand();
  ASSERT_TRUE(RunMainOneTurn(".func \"main\" main\nmain:\nbcallv system_mode_begin 0\nret\n"));
  // The open screen belongs to the window mode, so a second request for that mode leaves nothing
  // pending, while one for full screen is still queued.
  RequestScreenMode(0);
  EXPECT_EQ(GetSystemCommandState().pending, 0);
  RequestScreenMode(1);
  EXPECT_EQ(GetSystemCommandState().pending, kCmdToFullScreen);
  ClearSystemCommandState();
}

}  // namespace
}  // namespace vmtest
