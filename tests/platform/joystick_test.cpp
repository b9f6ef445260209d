// Joysticks through SDL's virtual devices: the positions and buttons of a
// game controller and of a plain joystick, and devices coming and going.
#include "platform/joystick.h"

#include <gtest/gtest.h>

namespace {

using platform::JoystickState;

// A failed read is reported but does not stop the test, which goes on with the default state.
JoystickState Read(int device) {
  JoystickState s;
  EXPECT_TRUE(platform::ReadJoystick(device, &s));
  return s;
}

TEST(Joystick, AGameControllerGivesItsStickPadAndFaceButtons) {
  const int pad = platform::AttachVirtualJoystick(true);
  ASSERT_GE(pad, 0);
  JoystickState s = Read(0);
  // Axes run from 0 to 65535: the signed position plus 32768, so the centre is 32768 and the ends
  // -32768 and 32767 become 0 and 65535.
  EXPECT_EQ(s.x, 32768u);
  EXPECT_EQ(s.y, 32768u);
  EXPECT_EQ(s.buttons, 0u);
  platform::SetVirtualJoystick(pad, -32768, 32767,
                               1u << platform::kPadA | 1u << platform::kPadY);
  s = Read(0);
  EXPECT_EQ(s.x, 0u);
  EXPECT_EQ(s.y, 65535u);
  EXPECT_EQ(s.buttons, 0x9u);  // buttons 1 and 4
  // The direction pad wins over the stick.
  platform::SetVirtualJoystick(pad, -32768, 0,
                               1u << platform::kPadRight | 1u << platform::kPadUp |
                                   1u << platform::kPadB | 1u << platform::kPadX);
  // The stick is still at the far left, yet x reads as far right. B and X are buttons 2 and 3,
  // giving 0x2 | 0x4 = 0x6.
  s = Read(0);
  EXPECT_EQ(s.x, 65535u);
  EXPECT_EQ(s.y, 0u);
  EXPECT_EQ(s.buttons, 0x6u);
  platform::DetachVirtualJoystick(pad);
  EXPECT_FALSE(platform::ReadJoystick(0, &s));
}

TEST(Joystick, APlainJoystickGivesItsAxesHatAndButtons) {
  const int stick = platform::AttachVirtualJoystick(false);
  ASSERT_GE(stick, 0);
  // Here 1000 becomes 33768 and -1000 becomes 31768, and the button bits pass through unchanged.
  platform::SetVirtualJoystick(stick, 1000, -1000, 0x8005);
  JoystickState s = Read(0);
  EXPECT_EQ(s.x, 33768u);
  EXPECT_EQ(s.y, 31768u);
  EXPECT_EQ(s.buttons, 0x8005u);
  // With the axes centred, the hat alone pushes both positions to their ends.
  platform::SetVirtualJoystick(stick, 0, 0, 0, platform::kHatLeft | platform::kHatDown);
  s = Read(0);
  EXPECT_EQ(s.x, 0u);
  EXPECT_EQ(s.y, 65535u);
  platform::DetachVirtualJoystick(stick);
}

// Attaching returns a handle that stays with the device, while ReadJoystick takes a position in
// the current list. Each device holds a different button, so the bits show which one answers.
TEST(Joystick, DevicesAreNumberedInTheOrderTheyCame) {
  const int a = platform::AttachVirtualJoystick(false);
  const int b = platform::AttachVirtualJoystick(true);
  EXPECT_EQ(platform::JoystickCount(), 2);
  platform::SetVirtualJoystick(a, 0, 0, 0x1);
  platform::SetVirtualJoystick(b, 0, 0, 1u << platform::kPadB);
  EXPECT_EQ(Read(0).buttons, 0x1u);
  EXPECT_EQ(Read(1).buttons, 0x2u);
  platform::DetachVirtualJoystick(a);  // unplugged: the other one moves up
  EXPECT_EQ(Read(0).buttons, 0x2u);
  JoystickState s;
  EXPECT_FALSE(platform::ReadJoystick(1, &s));
  const int c = platform::AttachVirtualJoystick(false);  // plugged in: it comes last
  platform::SetVirtualJoystick(c, 0, 0, 0x4);
  EXPECT_EQ(Read(1).buttons, 0x4u);
  // All devices must go again, since the other tests expect theirs at position 0.
  platform::DetachVirtualJoystick(b);
  platform::DetachVirtualJoystick(c);
  EXPECT_EQ(platform::JoystickCount(), 0);
  EXPECT_FALSE(platform::ReadJoystick(-1, &s));
}

}  // namespace
