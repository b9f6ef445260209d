// The waits on input with the real input hook and message queue: a click,
// Return or the wheel answers wait_key_bits, wait_key_release waits for the
// keys to let go, and an idle scheduler sleeps between frames instead of
// every millisecond while a message still wakes it at once.
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "shell/input.h"
#include "shell/window.h"
#include "tests/support/shell_fixture.h"

namespace {

using namespace platform;

struct Line {
  int tag;
  uint32_t time;
};
std::vector<Line> g_lines;
int g_passes = 0;
std::vector<std::pair<int, Message>> g_feed;  // fed after the pass of that number

class InputWaits : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_lines.clear();
    g_feed.clear();
    g_passes = 0;
    WindowDesc desc;
    desc.title = "waits";
    desc.visible = true;
    desc.proc = ClassWndProc;
    window_ = CreateMainWindow(desc);
    SetMainWindow(window_);
    InstallInputHooks();
    ResetInput();
    Hooks().pump_messages = PumpMessages;
    Hooks().wait_for_message = WaitMessage;
    Hooks().debugger_line_check = [](int tag) { g_lines.push_back({tag, GetScriptTime()}); };
    // Once per pass, before its sleep.
    Hooks().update_watch_list = [] {
      ++g_passes;
      for (const auto& [pass, m] : g_feed)
        if (pass == g_passes) FeedMessage(m);
      if (g_passes > 5000) RequestRestart();
    };
  }
  void TearDown() override {
    SetMainWindow(0);
    DestroyWindow(window_);
    ShellTest::TearDown();
  }
  static void FeedAfter(int pass, uint32_t msg, uintptr_t w = 0, intptr_t l = 0) {
    g_feed.push_back({pass, Message{msg, w, l, 0}});
  }
  static void KeyAfter(int pass, uint32_t vk, bool down) {
    FeedAfter(pass, down ? WM_KEYDOWN : WM_KEYUP, vk, MakeKeyLparam(false, false, !down, !down));
  }
  static void ClickAfter(int pass, uint32_t down = WM_LBUTTONDOWN) {
    FeedAfter(pass, down, 0, MakeMouseLparam(10, 10));
    FeedAfter(pass, down + 1, 0, MakeMouseLparam(10, 10));
  }
  static uint32_t TimeOf(int tag) {
    for (const Line& l : g_lines)
      if (l.tag == tag) return l.time;
    return 0;
  }
  WindowId window_ = 0;
};

const char* kWaitScript = R"(
.entry main
main:
  line 1
  bcall wait_key_bits 0
  set.i.p global int "@bits@GLOBAL"
  line 2
  int 1
  bcallv wait 1
  bcall get_click_bits 0
  set.i.p global int "@after@GLOBAL"
  ret
)";

TEST_F(InputWaits, DecideCancelWheelAndHideAnswerWaitKeyBits) {
  struct Case {
    const char* name;
    void (*feed)();
    int bits;
  } cases[] = {
      {"click", [] { ClickAfter(3); }, 1},
      {"return", [] { KeyAfter(3, VK_RETURN, true); }, 1},
      {"right click", [] { ClickAfter(3, WM_RBUTTONDOWN); }, 2},
      {"escape", [] { KeyAfter(3, VK_ESCAPE, true); }, 2},
      {"middle click", [] { ClickAfter(3, WM_MBUTTONDOWN); }, 4},
      {"wheel up", [] { FeedAfter(3, WM_MOUSEWHEEL, MakeWheelWparam(WHEEL_DELTA, 0)); }, 8},
      {"wheel down", [] { FeedAfter(3, WM_MOUSEWHEEL, MakeWheelWparam(-WHEEL_DELTA, 0)); }, 16},
      {"space hides", [] {
         SetSpaceKeyMapping(1);
         KeyAfter(3, VK_SPACE, true);
       }, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInputForTests();
    ResetInput();
    g_feed.clear();
    g_lines.clear();
    g_passes = 0;
    vmtest::AddScript("start", kWaitScript);
    c.feed();
    EXPECT_EQ(vmtest::RunMain("start"), 5);
    EXPECT_EQ(vmtest::GlobalInt("@bits@GLOBAL"), c.bits);
    EXPECT_EQ(vmtest::GlobalInt("@after@GLOBAL"), 0);  // the presses were cleared
    EXPECT_LE(g_passes, 7);  // answered in the pass after the one that took the message
    FreeAllScriptThreads();
  }
}

TEST_F(InputWaits, AWheelTurnBeforeTheWaitIsNotForIt) {
  vmtest::AddScript("start", R"(
.entry main
main:
  int 5
  bcallv wait 1
  bcall wait_key_bits 0
  set.i.p global int "@bits@GLOBAL"
  ret
)");
  FeedAfter(1, WM_MOUSEWHEEL, MakeWheelWparam(WHEEL_DELTA, 0));
  ClickAfter(40);
  EXPECT_EQ(vmtest::RunMain("start"), 5);
  EXPECT_EQ(vmtest::GlobalInt("@bits@GLOBAL"), 1);
}

TEST_F(InputWaits, GetClickBitsLeavesThePendingPresses) {
  vmtest::AddScript("t2", R"(
.func "main" main
main:
  bcall get_click_bits 0
  set.i.p global int "@a@GLOBAL"
  bcall get_click_bits 0
  set.i.p global int "@b@GLOBAL"
  ret
)");
  ScriptThread* t = vmtest::StartMainAt("t2", "main");
  t->pending_cancel = 5;
  RunThreadTurn();
  EXPECT_EQ(vmtest::GlobalInt("@a@GLOBAL"), 2);
  EXPECT_EQ(vmtest::GlobalInt("@b@GLOBAL"), 2);
}

TEST_F(InputWaits, WaitKeyReleaseWaitsForTheKeysToLetGo) {
  vmtest::AddScript("start", R"(
.entry main
main:
  int 5
  bcallv wait 1
  line 1
  bcallv wait_key_release 0
  line 2
  ret
)");
  KeyAfter(1, VK_RETURN, true);  // held before the wait's first check
  KeyAfter(30, VK_RETURN, false);
  EXPECT_EQ(vmtest::RunMain("start"), 5);
  ASSERT_NE(TimeOf(2), 0u);
  EXPECT_GE(g_passes, 30);
}

TEST_F(InputWaits, AnIdleWaitForAClickSleepsBetweenFramesNotEveryMillisecond) {
  vmtest::AddScript("start", kWaitScript);
  // A click after a second of fake time.
  std::string events = "1000 click 10 10\n";
  ASSERT_TRUE(LoadEventScript(events));
  uint32_t start = TimeGetTime();
  EXPECT_EQ(vmtest::RunMain("start"), 5);
  EXPECT_EQ(vmtest::GlobalInt("@bits@GLOBAL"), 1);
  // Without frame hooks the scheduler's own clock paces 80 frames a second.
  EXPECT_LE(g_passes, 90);
  EXPECT_GE(TimeGetTime() - start, 1000u);
  EXPECT_LE(TimeOf(2) - TimeOf(1), 1002u);  // the click is answered at once
}

}  // namespace
