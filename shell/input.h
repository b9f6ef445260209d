// Keyboard and mouse input. A window hook turns key and mouse messages into
// presses of engine input codes through the key map, keeps which codes are
// down and when each was last pressed, drives the skip and auto modes with
// Shift, Ctrl and CapsLock, swallows quick repeated clicks when asked and
// tracks the mouse in window coordinates. Scripts read a snapshot taken once
// per scheduler pass, so one pass sees one consistent state.
//
// Input codes 0-255 are virtual keys, except the pseudo codes below (and 33
// and 34, which the wheel stamps without setting them down). Main thread only.
#pragma once
#include <cstdint>

#include "runtime/vm/interp.h"  // kInputDecide, kInputCancel, kInputSkip
#include "shell/window.h"

enum : int {
  kInputWheelUp = 33,
  kInputWheelDown = 34,
  kInputTab = 128,
  kInputShiftTab = 129,
  kInputUp = 132,
  kInputDown = 133,
  kInputRight = 134,
  kInputLeft = 135,
  kInputHideWindow = 147,
};

// Key map bits: what a virtual key presses besides (or instead of) itself.
enum KeyMapBit : uint16_t {
  kKeySelf = 0x001,
  kKeyDecide = 0x002,
  kKeyCancel = 0x004,
  kKeyUp = 0x008,
  kKeyDown = 0x010,
  kKeyRight = 0x020,
  kKeyLeft = 0x040,
  kKeySkip = 0x080,
  kKeyHide = 0x100,
  kKeyFunction = 0x200,  // F1-F24; nothing tests it
};

uint16_t GetKeyMapEntry(uint32_t vk);  // 0 for keys of 256 and above
// 1: Space hides the message window; 0: Space decides; anything else: no change.
void SetSpaceKeyMapping(int mode);

// Registers the hook (once), clears the live and snapshot keys and press
// times and the input lock, and puts the joystick back in its one-player keys.
void ResetInput();
int InputWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void SnapshotInput();

// A press of the code less than 60 ms old in this pass's snapshot: true with
// its script time; the press is taken, so the next snapshot no longer has it.
bool TakeKeyPress(int code, uint32_t* time = nullptr);
// Down in the snapshot, or pressed less than 15 ms before this pass.
bool IsKeyActive(int code);
int TakeLastKey();
void ClearLastKey();

// The next presses of the masked pseudo keys (1 decide, 2 cancel, 4 skip),
// each within 350 ms of the one before, are swallowed, at most three.
void SetClickSuppression(int mask);
int GetMouseActive();
void SetMouseActive(int flag);

// The snapshot's mouse position in page coordinates.
int32_t GetMouseX();
int32_t GetMouseY();
// Page coordinates; x = -10000 goes back to where the mouse itself is.
void SetMousePos(int32_t x, int32_t y);
// The same, and the system cursor is moved there.
void SetMousePosAndCursor(int32_t x, int32_t y);
// 1 while the cursor is over the displayed picture of the window.
int IsCursorInClient();

// The snapshot's CapsLock when "CAPSMODE" is 0 (resp. 1), else 0.
bool CapsLockStateMode0();
bool CapsLockStateMode1();
// A synthetic skip press (the skip items of the menu and keys).
void PressSkipButton();
// Presses and releases CapsLock when its toggle differs from the wanted state.
void SyncCapsLock(int on);

void DisableInput();
void EnableInput();
bool IsInputDisabled();    // the flag, while no system command runs
bool IsInputDisabledFlag();  // the flag itself

int GetKeyCounter();

// Fills the scheduler's, reset's and start-up's input entries.
void InstallInputHooks();

// Tests: everything back to the start; the next ResetInput adds the hook again.
void ResetInputForTests();

// The scripts' input builtins.
namespace builtins {
int capslock_get(int argc);
int capslock_set(int argc);
int input_lock(int argc);
int input_reset(int argc);
int joy_is_enable(int argc);
int joy_set_enable(int argc);
int key_async(int argc);
int key_counter(int argc);
int set_joy(int argc);
}  // namespace builtins
