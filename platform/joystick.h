// Joysticks and game controllers, read the way the system's joystick poll
// reads them: two positions from 0 to 65535 (32768 in the middle) and the
// buttons as bits. A game controller gives its left stick, or its direction
// pad when one is pressed, and A, B, X, Y as buttons 1 to 4; any other
// joystick its first two axes (or its first hat) and its buttons in order.
//
// Device n is the n-th joystick attached, in the order they were attached;
// devices that come and go are opened and closed as they do. Synthetic
// input never leaves this program. Main thread only.
#pragma once
#include <cstdint>

namespace platform {

struct JoystickState {
  uint32_t x = 32768, y = 32768;  // 0 left or up ... 65535 right or down
  uint32_t buttons = 0;           // bit 0 is button 1
};

// False when there is no such device (or it can no longer be read).
bool ReadJoystick(int device, JoystickState* out);
int JoystickCount();

// Tests: a virtual device attached as the last one (a game controller when
// asked, else a plain joystick with two axes, a hat and 16 buttons); its
// handle for the calls below, -1 when SDL refuses.
int AttachVirtualJoystick(bool controller);
// Axes -32768..32767; buttons as bits (a controller's by the numbers
// below); the hat of a plain joystick as the hat bits.
void SetVirtualJoystick(int handle, int x, int y, uint32_t buttons, int hat = 0);
enum VirtualPadButton {
  kPadA = 0, kPadB = 1, kPadX = 2, kPadY = 3, kPadBack = 4, kPadStart = 6,
  kPadUp = 11, kPadDown = 12, kPadLeft = 13, kPadRight = 14,
};
enum : int { kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8 };
void DetachVirtualJoystick(int handle);

// Closes every device (at exit).
void CloseJoysticks();

}  // namespace platform
