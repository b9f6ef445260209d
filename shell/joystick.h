// The joystick: one or two joysticks polled on every scheduler pass, whose
// axes and buttons become keys of the keyboard (synthetic key messages that
// reach the input hook like real ones). In the one-player mode a joystick
// plays Escape, Return and the arrows; in the two-player mode each of two
// joysticks has its own keys. Nothing is sent while the window has no focus
// or a menu is open. Main thread only.
#pragma once
#include <cstdint>

#include "shell/window.h"

// The state bits of one joystick.
enum : uint32_t {
  kJoyButtonA = 0x01,  // button 1 or 3
  kJoyButtonB = 0x02,  // button 2 or 4
  kJoyLeft = 0x04,
  kJoyRight = 0x08,
  kJoyUp = 0x10,
  kJoyDown = 0x20,
};
// x and y from 0 to 65535, buttons as bits (bit 0 button 1).
uint32_t JoystickStateBits(uint32_t x, uint32_t y, uint32_t buttons);

// At most once every 10 ms; nothing while the joystick is off.
void PollJoystick();
// 0 the first joystick, 1 the second, 2 both; anything else switches it off.
void SelectJoystick(int type);
// 1 one player, 2 two players (both joysticks); every key of both modes
// is let go.
void SetJoystickMode(int mode);
int JoyFocusFilter(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

struct JoystickStatus {
  int device;  // -1 off, 0 or 1, -2 both
  int saved_device;
  int mode;
  bool blocked;
  bool hooked;
};
JoystickStatus GetJoystickStatus();

// The scheduler's poll, the settings' selection and the input's key mode.
void InstallJoystickHooks();

// Tests: off, the hook gone.
void ResetJoystickForTests();
