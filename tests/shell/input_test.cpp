// Keyboard and mouse input: the key map, presses and their timing windows
// on the script clock, click suppression, the skip modes of Shift, Ctrl and
// CapsLock, the input lock and disable, the mouse, and the input builtins.
#include "shell/input.h"

#include "platform/window.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/syscmd.h"
#include "shell/window.h"
#include "tests/support/shell_fixture.h"

namespace {

using namespace platform;

// Each test starts at script time 1000 with the hooks installed. Send hands messages straight to
// the input hook, so no window or queue is needed, and script time moves only when a test moves
// it.
class Input : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    InstallInputHooks();
    At(1000);
  }

  // A scheduler pass at script time t: the clock is sampled, then the
  // snapshot taken.
  static void At(uint32_t t) { SetScriptTimeSample(t); }
  // The order matters: the snapshot judges the age of each press against the sampled time, so the
  // clock has to be at t first.
  static void Pass(uint32_t t) {
    At(t);
    SnapshotInput();
  }
  static void Send(uint32_t msg, uintptr_t w = 0, intptr_t l = 0) { InputWndProc(0, msg, w, l); }
  static void KeyDown(uint32_t vk) { Send(WM_KEYDOWN, vk, MakeKeyLparam(false, false, false, false)); }
  static void KeyUp(uint32_t vk) { Send(WM_KEYUP, vk, MakeKeyLparam(false, false, true, true)); }
  // Down and up share one script time, so after a Click the button is no longer held and only the
  // stamp of the press is left to find.
  static void Click(int x = 10, int y = 10) {
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeMouseLparam(x, y));
    Send(WM_LBUTTONUP, 0, MakeMouseLparam(x, y));
  }
  // Taking uses the press up, so a test that asks twice with a snapshot in between gets false the
  // second time.
  static bool Taken(int code, uint32_t* time = nullptr) { return TakeKeyPress(code, time); }
  // Folds the flags into one number, auto first, then read skip, then plain skip. A forced skip
  // has no number of its own, so its test asks IsForcedSkip instead.
  static int Mode() {
    SkipFlags f = GetSkipFlags();
    return f.auto_mode ? 3 : f.read_skip ? 2 : f.skip ? 4 : 0;
  }
};

// ---- the key map ----------------------------------------------------------------

TEST_F(Input, KeyMapHoldsTheInitialTable) {
  // Bit 0x001 presses the key's own code and the higher bits add pseudo keys: 0x002 is decide,
  // 0x020 right, 0x040 left, 0x100 hide window. Return's 0x003 thus presses 13 and decide, while
  // an entry of 0 presses nothing at all.
  struct Case {
    uint32_t vk;
    uint16_t bits;
  } cases[] = {
      {VK_RETURN, 0x003}, {VK_SPACE, 0x003}, {'X', 0x003},        {VK_ESCAPE, 0x005},
      {VK_END, 0x005},    {'Z', 0x005},      {VK_NUMPAD0, 0x005}, {VK_UP, 0x009},
      {0x68, 0x009},      {VK_DOWN, 0x011},  {0x62, 0x011},       {VK_RIGHT, 0x021},
      {0x64, 0x021},      {VK_LEFT, 0x041},  {0x66, 0x041},       {VK_SHIFT, 0x081},
      {VK_CONTROL, 0x081}, {VK_CAPITAL, 0x081}, {'8', 0x001},     {'9', 0x000},
      {'W', 0x001},       {'Y', 0x001},      {0x40, 0x001},       {VK_TAB, 0x001},
      {0x6F, 0x001},      {VK_NUMLOCK, 0x001}, {VK_F1, 0x200},    {0x87, 0x200},
      {VK_MENU, 0x000},   {0x88, 0x000},     {VK_BACK, 0x000},
  };
  for (const Case& c : cases) EXPECT_EQ(GetKeyMapEntry(c.vk), c.bits) << std::hex << c.vk;
  // A code beyond the 256 virtual keys answers 0.
  EXPECT_EQ(GetKeyMapEntry(300), 0);
}

TEST_F(Input, SpaceKeyMappingSwitchesBetweenDecideAndHide) {
  SetSpaceKeyMapping(1);
  EXPECT_EQ(GetKeyMapEntry(VK_SPACE), 0x101);
  // 1 and 2 give the same entry: 0x003 loses the decide bit 0x002 and gains 0x100, which makes
  // 0x101. Only the key's own bit stays throughout.
  SetSpaceKeyMapping(2);
  EXPECT_EQ(GetKeyMapEntry(VK_SPACE), 0x101);
  KeyDown(VK_SPACE);
  Pass(1000);
  EXPECT_TRUE(IsKeyActive(32));
  EXPECT_TRUE(IsKeyActive(kInputHideWindow));
  EXPECT_FALSE(IsKeyActive(kInputDecide));
  SetSpaceKeyMapping(0);
  EXPECT_EQ(GetKeyMapEntry(VK_SPACE), 0x003);
}

// ---- presses and their windows -----------------------------------------------------

TEST_F(Input, ReturnPressesItselfAndDecideForSixtyMilliseconds) {
  // A skip mode has to be on first, or the check after the press would prove nothing.
  SetSkipMode(4);
  KeyDown(VK_RETURN);
  EXPECT_EQ(Mode(), 0);  // decide leaves the skip mode
  Pass(1020);
  EXPECT_TRUE(IsKeyActive(13));
  EXPECT_TRUE(IsKeyActive(kInputDecide));
  uint32_t at = 0;
  EXPECT_TRUE(Taken(kInputDecide, &at));
  EXPECT_EQ(at, 1000u);  // the time of the press, not of the pass
  Pass(1030);
  EXPECT_FALSE(Taken(kInputDecide));  // taken: the next snapshot no longer has it
  EXPECT_TRUE(IsKeyActive(kInputDecide));  // still held

  KeyUp(VK_RETURN);
  // The clock goes back to 1000 so that the pass at 1070 finds a fresh press 70 ms old, past the
  // 60 ms limit. The first press was 20 ms old and still counted.
  At(1000);
  KeyDown(VK_RETURN);
  Pass(1070);
  EXPECT_FALSE(Taken(kInputDecide));  // 70 ms old
  // The release in between adds nothing to the counter, and taking the press does not lower it.
  EXPECT_EQ(GetKeyCounter(), 4);       // 13 and 130, twice
}

TEST_F(Input, AReleasedKeyStaysActiveForFifteenMilliseconds) {
  KeyDown('A');
  KeyUp('A');
  // The limit is exclusive: pressed and released at 1000, the key still shows at 14 ms and is gone
  // at exactly 15.
  Pass(1014);
  EXPECT_TRUE(IsKeyActive('A'));
  Pass(1015);
  EXPECT_FALSE(IsKeyActive('A'));
}

TEST_F(Input, APressAtScriptTimeZeroIsKept) {
  At(0);
  Click();
  Pass(5);
  // Starting from 99 shows that the 0 was written by the call. Time 0 is a valid stamp and must
  // not be read as "no press".
  uint32_t at = 99;
  EXPECT_TRUE(Taken(kInputDecide, &at));
  EXPECT_EQ(at, 0u);
}

TEST_F(Input, TheNumberPadKeepsItsOwnSides) {
  KeyDown(0x64);  // Num4
  KeyDown(0x66);  // Num6
  KeyDown('9');
  Pass(1000);
  EXPECT_TRUE(IsKeyActive(100));
  EXPECT_TRUE(IsKeyActive(kInputRight));
  EXPECT_TRUE(IsKeyActive(102));
  EXPECT_TRUE(IsKeyActive(kInputLeft));
  EXPECT_FALSE(IsKeyActive('9'));
  // Letting go of one pad key ends only its own pseudo key. The pass 100 ms later is well past the
  // 15 ms for which a released key lingers.
  KeyUp(0x64);
  Pass(1100);
  EXPECT_FALSE(IsKeyActive(kInputRight));
  EXPECT_TRUE(IsKeyActive(kInputLeft));
}

// The map entry of Tab is just 0x001, so the extra codes do not come from the table. Tab alone
// adds left, and with Shift down it adds right.
TEST_F(Input, TabAndShiftTab) {
  KeyDown(VK_TAB);
  Pass(1000);
  EXPECT_TRUE(IsKeyActive(kInputTab));
  EXPECT_TRUE(IsKeyActive(kInputLeft));
  EXPECT_TRUE(IsKeyActive(9));
  KeyUp(VK_TAB);
  Pass(1100);
  EXPECT_FALSE(IsKeyActive(kInputTab));
  // Shift as the window's key state sees it.
  FeedMessage({WM_KEYDOWN, VK_SHIFT, 0, 0});
  Message m;
  // Key state changes as messages leave the queue, so it has to be drained before Tab is pressed.
  // The Shift message is not passed to the input hook, so only the key state knows of it.
  while (PeekMessage(m)) {
  }
  KeyDown(VK_TAB);
  Pass(1200);
  EXPECT_TRUE(IsKeyActive(kInputShiftTab));
  EXPECT_TRUE(IsKeyActive(kInputRight));
  EXPECT_FALSE(IsKeyActive(kInputTab));
}

TEST_F(Input, TheWheelStampsWithoutHoldingDown) {
  Send(WM_MOUSEWHEEL, MakeWheelWparam(WHEEL_DELTA, 0), 0);
  Send(WM_MOUSEWHEEL, MakeWheelWparam(-WHEEL_DELTA, 0), 0);
  Pass(1000);
  EXPECT_TRUE(Taken(kInputWheelUp));
  EXPECT_TRUE(Taken(kInputWheelDown));
  // At 20 ms the 15 ms linger is over and nothing is held, so the code is inactive. Wheel turns
  // leave the key counter alone.
  Pass(1020);
  EXPECT_FALSE(IsKeyActive(kInputWheelUp));
  EXPECT_EQ(GetKeyCounter(), 0);
}

// ---- click suppression ------------------------------------------------------------------

TEST_F(Input, SuppressionSwallowsUpToThreeQuickClicks) {
  Click();  // the click that closed a box, say
  SetClickSuppression(1);
  // The time runs from the previous click, swallowed or not: 1600 is 600 ms after the first click
  // but only 200 after the last one, so it is still swallowed.
  for (uint32_t t : {1200u, 1400u, 1600u}) {
    At(t);
    Click();
    Pass(t);
    EXPECT_FALSE(Taken(kInputDecide)) << t;
  }
  // Again only 200 ms later, but three clicks have been swallowed, so the fourth goes through.
  At(1800);
  Click();
  Pass(1800);
  EXPECT_TRUE(Taken(kInputDecide));
}

TEST_F(Input, AClickOutsideTheWindowEndsTheSuppression) {
  Click();
  SetClickSuppression(1);
  // A gap of 400 ms is too long to count as quick, whereas 200 ms was not.
  At(1400);
  Click();
  Pass(1400);
  EXPECT_TRUE(Taken(kInputDecide));
  // Only 100 ms after the last click, so it would be swallowed if the suppression were still on.
  At(1500);
  Click();  // the suppression is over
  Pass(1500);
  EXPECT_TRUE(Taken(kInputDecide));
}

TEST_F(Input, SuppressionKeepsItsOwnButtons) {
  Click();
  // The argument is a mask: 1 covers decide, 2 cancel and 4 skip. The click comes 100 ms later,
  // well inside the time, so only the mask lets it through.
  SetClickSuppression(2);  // cancel only
  At(1100);
  Click();
  Pass(1100);
  EXPECT_TRUE(Taken(kInputDecide));
}

TEST_F(Input, TheSkipButtonCountsDownInsideTheSuppression) {
  PressSkipButton();
  SetClickSuppression(4);
  At(1100);
  PressSkipButton();
  Pass(1100);
  EXPECT_FALSE(Taken(kInputSkip));
  At(1600);
  PressSkipButton();
  Pass(1600);
  EXPECT_TRUE(Taken(kInputSkip));
  Pass(1620);
  EXPECT_FALSE(IsKeyActive(kInputSkip));  // stamped, never down
  // Three presses give a count of 2, as the swallowed one is not counted.
  EXPECT_EQ(GetKeyCounter(), 2);
}

// ---- skip and auto modes from the keys -----------------------------------------------------

TEST_F(Input, ShiftReadSkipsWhileHeldAndGivesAutoBack) {
  SetSkipMode(3);
  KeyDown(VK_SHIFT);
  EXPECT_EQ(Mode(), 2);
  // A repeated key-down must not save read skip as the mode to return to, or auto would be lost on
  // release.
  KeyDown(VK_SHIFT);  // auto-repeat
  EXPECT_EQ(Mode(), 2);
  KeyUp(VK_SHIFT);
  EXPECT_EQ(Mode(), 3);
  KeyDown(VK_SHIFT);
  KeyUp(VK_SHIFT);
  EXPECT_EQ(Mode(), 3);  // auto was on again when Shift went down
}

TEST_F(Input, CtrlSkipsAndCtrlKeyDefGivesModeOne) {
  KeyDown(VK_CONTROL);
  EXPECT_EQ(Mode(), 4);
  KeyUp(VK_CONTROL);
  EXPECT_EQ(Mode(), 0);
  ResetSettingsForTests();
  SetEnvValue("CTRLKEYDEF", "1");
  // Mode sees 2 here, not the plain skip's 4, because the preference turns mode 1 into read skip.
  SetFastModePreference(true);  // mode 1 is then the read-only skip
  KeyDown(VK_CONTROL);
  EXPECT_EQ(Mode(), 2);
  KeyUp(VK_CONTROL);
}

TEST_F(Input, ForcedSkipIsLeftAlone) {
  // Ctrl going down and up and Return would each change an ordinary mode. Under mode 6 none of
  // them may.
  SetSkipMode(6);
  KeyDown(VK_CONTROL);
  KeyUp(VK_CONTROL);
  KeyDown(VK_RETURN);
  EXPECT_TRUE(IsForcedSkip());
}

TEST_F(Input, WithCapsLockOnShiftChangesNothingUnlessInputIsDisabled) {
  SetCapsLockToggle(true);
  KeyDown(VK_SHIFT);
  EXPECT_EQ(Mode(), 0);
  KeyUp(VK_SHIFT);
  DisableInput();
  KeyDown(VK_SHIFT);
  EXPECT_EQ(Mode(), 2);
  KeyUp(VK_SHIFT);
  EnableInput();
  SetCapsLockToggle(false);
}

TEST_F(Input, LosingTheFocusLetsGoOfCtrl) {
  SetSkipMode(3);
  KeyDown(VK_CONTROL);
  EXPECT_EQ(Mode(), 4);
  // The key-up goes to whichever window has the focus by then, so without this release Ctrl would
  // stay down and the skip would go on.
  Send(WM_KILLFOCUS);
  EXPECT_EQ(Mode(), 3);  // as if Ctrl went up here
  Pass(1100);
  EXPECT_FALSE(IsKeyActive(VK_CONTROL));
}

TEST_F(Input, CapsLockStatesFollowCapsMode) {
  SetCapsLockToggle(true);
  Pass(1000);
  EXPECT_TRUE(CapsLockStateMode0());
  EXPECT_FALSE(CapsLockStateMode1());
  ResetSettingsForTests();
  SetEnvValue("CAPSMODE", "1");
  // No pass follows the change of setting, so these answers depend on CAPSMODE at the time of the
  // call, not at the last snapshot.
  EXPECT_FALSE(CapsLockStateMode0());
  EXPECT_TRUE(CapsLockStateMode1());
  EXPECT_TRUE(IsAutoMode());  // the CapsLock auto state
  SetCapsLockToggle(false);
}

TEST_F(Input, SyncCapsLockPressesTheKeyThroughTheQueue) {
  SetSkipMode(4);
  SetCapsLockToggle(true);
  SyncCapsLock(1);  // already on: nothing queued
  Message m;
  EXPECT_FALSE(PeekMessage(m));
  SyncCapsLock(0);
  std::vector<uint32_t> seen;
  while (PeekMessage(m)) {
    seen.push_back(m.msg);
    // The messages are handed to the hook by hand, so the made-up press has the same effects as a
    // real one.
    InputWndProc(0, m.msg, m.wparam, m.lparam);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYUP}));
  // The low bit of the key state is the toggle, not whether the key is down.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
  EXPECT_EQ(Mode(), 0);  // the CapsLock press leaves the skip mode
}

// ---- lock and disable -------------------------------------------------------------------

TEST_F(Input, TheLockIgnoresKeysAndAltButNotTheMouse) {
  // The first input_lock answers 1 and the second 0, yet the lock stays on, as the ignored Return
  // below shows. It is not a toggle.
  EXPECT_EQ(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  bcall input_lock 0
  set.i.p global int "@a@GLOBAL"
  bcall input_lock 0
  set.i.p global int "@b@GLOBAL"
  ret
)") != nullptr, true);
  EXPECT_EQ(vmtest::GlobalInt("@a@GLOBAL"), 1);
  EXPECT_EQ(vmtest::GlobalInt("@b@GLOBAL"), 0);
  KeyDown(VK_RETURN);
  Pass(1000);
  EXPECT_FALSE(IsKeyActive(kInputDecide));
  EXPECT_EQ(ClassWndProc(0, WM_SYSKEYDOWN, VK_MENU, 0), 0);  // no window: the chain is empty
  // The call before this one returned 0, so the 1 that follows comes from the input hook. Alt and
  // Alt+F4 are swallowed, but F10 without the Alt flag passes.
  AddWindowHook(InputWndProc);
  EXPECT_EQ(ClassWndProc(0, WM_SYSKEYDOWN, VK_MENU, 0), 1);  // swallowed, result 1
  EXPECT_EQ(ClassWndProc(0, WM_SYSKEYDOWN, VK_F4, MakeKeyLparam(false, true, false, false)), 1);
  EXPECT_EQ(ClassWndProc(0, WM_SYSKEYDOWN, VK_F10, MakeKeyLparam(false, false, false, false)), 0);
  Click();
  Pass(1000);
  EXPECT_TRUE(Taken(kInputDecide));
  ResetInput();  // input_reset's work: the lock goes
  KeyDown(VK_RETURN);
  Pass(1000);
  EXPECT_TRUE(IsKeyActive(kInputDecide));
}

TEST_F(Input, DisabledInputShowsNothingOutsideASystemCommand) {
  SwitchScriptThread(CreateScriptThread(0));
  ClearSystemCommandState();
  // Return goes down before input is disabled and is never released. Disabling hides the held key
  // without forgetting it, so it shows again once the system command runs.
  KeyDown(VK_RETURN);
  DisableInput();
  Pass(1000);
  EXPECT_TRUE(IsInputDisabled());
  EXPECT_FALSE(IsKeyActive(kInputDecide));
  EXPECT_FALSE(Taken(kInputDecide));
  QueueSystemCommand(kCmdLoadMenu);
  EXPECT_EQ(GetSystemCommandState().pending, 0);  // refused while input is off
  QueueSystemCommand(kCmdToWindow);  // the screen modes always wait
  RunSystemCommand();
  EXPECT_FALSE(IsInputDisabled());  // a system command runs: input counts again
  Pass(1010);
  EXPECT_TRUE(IsKeyActive(kInputDecide));
  EnableInput();
  ClearSystemCommandState();
}

TEST_F(Input, KeysThatPressAPseudoKeyClearThePendingCommand) {
  ClearSystemCommandState();
  QueueSystemCommand(kCmdSaveMenu);
  // 'A' presses only its own code, so the pending command and the active mouse stay as they are.
  // Escape also presses a pseudo key, which clears both.
  KeyDown('A');
  EXPECT_EQ(GetSystemCommandState().pending, kCmdSaveMenu);
  EXPECT_EQ(GetMouseActive(), 1);
  KeyDown(VK_ESCAPE);
  EXPECT_EQ(GetSystemCommandState().pending, 0);
  EXPECT_EQ(GetMouseActive(), 0);
  QueueSystemCommand(kCmdSaveMenu);
  Click();
  EXPECT_EQ(GetSystemCommandState().pending, 0);
  EXPECT_EQ(GetMouseActive(), 1);
}

// ---- the mouse ---------------------------------------------------------------------------

TEST_F(Input, ButtonsPressTheirCodesAndLetGoOutsideThePicture) {
  Send(WM_RBUTTONDOWN, MK_RBUTTON, MakeMouseLparam(5, 5));
  Send(WM_MBUTTONDOWN, MK_MBUTTON, MakeMouseLparam(5, 5));
  Pass(1000);
  EXPECT_TRUE(IsKeyActive(kInputCancel));
  EXPECT_TRUE(IsKeyActive(kInputSkip));
  // No button-up message is ever sent; leaving the picture is what releases both buttons. X stays
  // 5 and does not become -5.
  Send(WM_MOUSEMOVE, 0, MakeMouseLparam(-5, 5));  // outside: released, position kept
  Pass(1100);
  EXPECT_FALSE(IsKeyActive(kInputCancel));
  EXPECT_FALSE(IsKeyActive(kInputSkip));
  EXPECT_EQ(GetMouseX(), 5);
  Send(WM_MOUSEMOVE, 0, MakeMouseLparam(40, 30));
  Pass(1200);
  EXPECT_EQ(GetMouseX(), 40);
  EXPECT_EQ(GetMouseY(), 30);
}

TEST_F(Input, SetMousePosMovesTheLogicalPositionAndGoesBack) {
  Send(WM_MOUSEMOVE, 0, MakeMouseLparam(40, 30));
  Pass(1000);
  SetMousePos(100, 200);
  EXPECT_EQ(GetMouseX(), 100);
  // The pass shows that the set position survives a snapshot with no mouse move.
  Pass(1010);
  EXPECT_EQ(GetMouseY(), 200);
  // An x of -10000 is a request to go back to the last real mouse position, here 40, 30; the y of
  // 0 is ignored.
  SetMousePos(-10000, 0);
  EXPECT_EQ(GetMouseX(), 40);
  EXPECT_EQ(GetMouseY(), 30);
}

TEST_F(Input, TheCursorIsInTheClientFromItsFirstMoveUntilItLeaves) {
  WindowDesc desc;
  desc.title = "input";
  desc.visible = true;
  desc.proc = ClassWndProc;
  WindowId w = CreateMainWindow(desc);
  SetMainWindow(w);
  EXPECT_EQ(IsCursorInClient(), 0);
  Send(WM_MOUSEMOVE, 0, MakeMouseLparam(40, 30));
  SetCursorPos(ClientToScreen(w, {40, 30}));
  EXPECT_EQ(IsCursorInClient(), 1);
  // The cursor itself has not moved from 40, 30, so the leave message alone changes the answer.
  Send(WM_MOUSELEAVE);
  EXPECT_EQ(IsCursorInClient(), 0);
  SetMousePosAndCursor(12, 34);
  EXPECT_EQ(ScreenToClient(w, GetCursorPos()).x, 12);
  EXPECT_EQ(ScreenToClient(w, GetCursorPos()).y, 34);
  // The window is unregistered before it is destroyed, so the shell never holds the id of a dead
  // window.
  SetMainWindow(0);
  DestroyWindow(w);
}

// ---- builtins ------------------------------------------------------------------------

TEST_F(Input, BuiltinsOfTheKeyboard) {
  FeedMessage({WM_KEYDOWN, 127, 0, 0});
  // JoyUse starts at 0, so the 2 read back below can only come from joy_set_enable.
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "JoyUse", 0);
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  int 300
  bcall key_async 1
  set.i.p global int "@held@GLOBAL"
  int 65
  bcall key_async 1
  set.i.p global int "@free@GLOBAL"
  bcall key_counter 0
  set.i.p global int "@count@GLOBAL"
  int 2
  bcall joy_set_enable 1
  set.i.p global int "@joy@GLOBAL"
  bcall joy_is_enable 0
  set.i.p global int "@joy2@GLOBAL"
  bcall capslock_get 0
  set.i.p global int "@caps@GLOBAL"
  ret
)"),
            nullptr);
  // -32768 is 0x8000 as a signed 16-bit value: the "down" bit alone.
  EXPECT_EQ(vmtest::GlobalInt("@held@GLOBAL"), -32768);  // 300 asks for key 127
  EXPECT_EQ(vmtest::GlobalInt("@free@GLOBAL"), 0);
  // The fed key message never went through the input hook, so the counter is still 0.
  EXPECT_EQ(vmtest::GlobalInt("@count@GLOBAL"), 0);
  EXPECT_EQ(vmtest::GlobalInt("@joy@GLOBAL"), 2);
  EXPECT_EQ(vmtest::GlobalInt("@joy2@GLOBAL"), 2);
  EXPECT_EQ(vmtest::GlobalInt("@caps@GLOBAL"), 0);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "JoyUse", 0);
}

}  // namespace
