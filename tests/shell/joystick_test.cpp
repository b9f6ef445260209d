// The joystick as keys: the state bits and their thresholds, the one- and
// two-player key tables against virtual joysticks, the focus and menu
// filter, the 10 ms poll and joysticks that go away.
#include "shell/joystick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/joystick.h"
#include "platform/menu.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/resources/settings.h"
#include "shell/window.h"

namespace {

using namespace platform;

// A plain virtual joystick: x, y from 0 to 65535 as the poll sees them.
void SetStick(int handle, uint32_t x, uint32_t y, uint32_t buttons = 0) {
  SetVirtualJoystick(handle, int(x) - 32768, int(y) - 32768, buttons);
}

class Joystick : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHeadless(true);
    UseFakeClock(true);
    SetFakeTime(5000);
    ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    ResetJoystickForTests();
    first_ = AttachVirtualJoystick(false);
    ASSERT_GE(first_, 0);
  }
  void TearDown() override {
    for (int h : {first_, second_})
      if (h >= 0) DetachVirtualJoystick(h);
    ResetJoystickForTests();
    ResetMessageQueueForTests();
    UseFakeClock(false);
  }
  // The key messages one poll sends, as "+VK" and "-VK".
  std::vector<std::string> Poll() {
    AdvanceFakeTime(10);
    PollJoystick();
    return Sent();
  }
  static std::vector<std::string> Sent() {
    std::vector<std::string> keys;
    for (Message m; PeekMessage(m);)
      if (m.msg == WM_KEYDOWN || m.msg == WM_KEYUP)
        keys.push_back((m.msg == WM_KEYDOWN ? "+" : "-") + std::to_string(m.wparam));
    return keys;
  }
  using Keys = std::vector<std::string>;
  static std::string Down(uint32_t vk) { return "+" + std::to_string(vk); }
  static std::string Up(uint32_t vk) { return "-" + std::to_string(vk); }

  int first_ = -1, second_ = -1;
};

TEST_F(Joystick, StateBitsFollowTheThirdsOfTheRangeAndPairedButtons) {
  struct Case {
    uint32_t x, y, buttons, bits;
  } cases[] = {
      {10921, 32768, 0, kJoyLeft},  {10922, 32768, 0, 0},        {54613, 32768, 0, kJoyRight},
      {54612, 32768, 0, 0},         {32768, 10921, 0, kJoyUp},   {32768, 54613, 0, kJoyDown},
      {0, 65535, 0, kJoyLeft | kJoyDown},
      {32768, 32768, 0x1, kJoyButtonA}, {32768, 32768, 0x4, kJoyButtonA}, {32768, 32768, 0x2, kJoyButtonB},
      {32768, 32768, 0x8, kJoyButtonB}, {32768, 32768, 0x10, 0},          {32768, 32768, 0xF, kJoyButtonA | kJoyButtonB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JoystickStateBits(c.x, c.y, c.buttons), c.bits) << c.x << "," << c.y << "," << c.buttons;
}

TEST_F(Joystick, OnePlayerPlaysEscapeReturnAndTheArrows) {
  SelectJoystick(0);
  EXPECT_EQ(Poll(), Keys{});
  SetStick(first_, 10921, 32768);
  EXPECT_EQ(Poll(), Keys{Down(VK_LEFT)});
  SetStick(first_, 10922, 54613);
  EXPECT_EQ(Poll(), (Keys{Down(VK_DOWN), Up(VK_LEFT)}));  // in the order of the table
  SetStick(first_, 32768, 32768, 0x1 | 0x4);  // buttons 1 and 3
  EXPECT_EQ(Poll(), (Keys{Down(VK_ESCAPE), Up(VK_DOWN)}));
  SetStick(first_, 32768, 32768, 0x4);  // button 3 still holds Escape
  EXPECT_EQ(Poll(), Keys{});
  SetStick(first_, 32768, 32768, 0x8);
  EXPECT_EQ(Poll(), (Keys{Up(VK_ESCAPE), Down(VK_RETURN)}));
}

TEST_F(Joystick, PollsComeAtMostEveryTenMilliseconds) {
  SelectJoystick(0);
  Poll();
  SetStick(first_, 32768, 32768, 0x2);
  AdvanceFakeTime(5);
  PollJoystick();
  EXPECT_EQ(Sent(), Keys{});
  AdvanceFakeTime(5);
  PollJoystick();
  EXPECT_EQ(Sent(), Keys{Down(VK_RETURN)});
}

TEST_F(Joystick, AnOpenMenuOrLostFocusSendsNothingAndTheModeLetsEverythingGo) {
  SelectJoystick(0);
  EXPECT_EQ(GetJoystickStatus().hooked, true);
  SetStick(first_, 32768, 10921);
  EXPECT_EQ(Poll(), Keys{Down(VK_UP)});
  JoyFocusFilter(0, WM_MENUSELECT, uintptr_t(MF_POPUP) << 16, 1);  // a menu opens
  EXPECT_TRUE(GetJoystickStatus().blocked);
  SetStick(first_, 32768, 32768);
  EXPECT_EQ(Poll(), Keys{});  // the release is lost: Up stays held
  JoyFocusFilter(0, WM_MENUSELECT, uintptr_t(kMenuClosed) << 16, 0);
  EXPECT_EQ(Poll(), Keys{});
  SetJoystickMode(1);
  Keys ups = Sent();
  EXPECT_EQ(ups.size(), 18u);  // every key of every table
  EXPECT_NE(std::find(ups.begin(), ups.end(), Up(VK_UP)), ups.end());

  JoyFocusFilter(0, WM_KILLFOCUS, 0, 0);
  SetStick(first_, 0, 32768);
  EXPECT_EQ(Poll(), Keys{});
  SetJoystickMode(1);
  EXPECT_EQ(Sent(), Keys{});  // blocked: nothing at all
  JoyFocusFilter(0, WM_SETFOCUS, 0, 0);
  SetStick(first_, 32768, 32768);
  EXPECT_EQ(Poll(), Keys{Up(VK_LEFT)});
}

TEST_F(Joystick, TwoPlayersEachHaveTheirKeys) {
  second_ = AttachVirtualJoystick(true);
  ASSERT_GE(second_, 0);
  SelectJoystick(0);
  SetJoystickMode(2);
  Sent();
  SetStick(first_, 0, 32768, 0x1);
  SetVirtualJoystick(second_, 0, 0, 1u << platform::kPadA | 1u << platform::kPadUp);
  EXPECT_EQ(Poll(), (Keys{Down(VK_RIGHT), Down(VK_NUMPAD0 + 8), Down('Z'), Down('J')}));
  // The second joystick unplugged: the first plays on alone.
  DetachVirtualJoystick(second_);
  second_ = -1;
  SetStick(first_, 32768, 32768, 0x1);
  EXPECT_EQ(Poll(), (Keys{Up(VK_RIGHT), Up(VK_NUMPAD0 + 8), Up('J')}));  // its held keys go with it
  EXPECT_EQ(GetJoystickStatus().device, 0);
  // Back to one player: the both-joystick mode is gone with it.
  SetJoystickMode(1);
  Sent();
  EXPECT_EQ(GetJoystickStatus().device, 0);
}

TEST_F(Joystick, OnePlayerWithBothCombinesThemAndAJoystickThatGoesSwitchesOff) {
  second_ = AttachVirtualJoystick(false);
  SelectJoystick(2);
  SetJoystickMode(1);
  Sent();
  SetStick(second_, 32768, 32768, 0x1);
  EXPECT_EQ(Poll(), Keys{Down(VK_ESCAPE)});
  SetStick(first_, 32768, 32768, 0x2);
  EXPECT_EQ(Poll(), Keys{Down(VK_RETURN)});
  DetachVirtualJoystick(first_);
  DetachVirtualJoystick(second_);
  first_ = second_ = -1;
  EXPECT_EQ(Poll(), (Keys{Up(VK_ESCAPE), Up(VK_RETURN)}));  // nothing stays held
  EXPECT_EQ(Poll(), Keys{});
  EXPECT_EQ(GetJoystickStatus().device, -1);
  EXPECT_FALSE(GetJoystickStatus().hooked);
}

TEST_F(Joystick, TheStoredChoiceSelectsTheDevices) {
  InstallJoystickHooks();
  GetSettingsHooks().select_joystick(1);
  EXPECT_EQ(GetJoystickStatus().device, 0);
  GetSettingsHooks().select_joystick(2);
  EXPECT_EQ(GetJoystickStatus().device, -2);
  GetSettingsHooks().select_joystick(0);
  EXPECT_EQ(GetJoystickStatus().device, -1);
  EXPECT_FALSE(GetJoystickStatus().hooked);
  GetSettingsHooks().select_joystick = nullptr;
}

}  // namespace
