/*
 * Turns the main window's messages into a table of 256 codes, each with a down flag and its latest
 * press, and answers the scripts from a frozen copy of it. InputWndProc writes the live table, the
 * key map spreading one key over its own code and the pseudo codes such as decide or cancel.
 * SnapshotInput copies live to snap, and TakeKeyPress and IsKeyActive read only snap, so answers
 * rest on one state between two snapshots. Presses carry script time and expire by it. ResetInput
 * has to run once before messages arrive, as it adds the window hook; InstallInputHooks connects
 * the scheduler, reset, save and shell code.
 */
#include "shell/input.h"

#include <algorithm>
#include <cstdlib>

#include "graphics/screen/present.h"
#include "platform/window.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/save/syscmd.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/value.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t kPressWindowMs = 60;   // a press stays takeable this long
constexpr uint32_t kActiveWindowMs = 15;  // a press counts as active this long
constexpr int32_t kSuppressWindowMs = 350;
constexpr uint16_t kPseudoBits = kKeyDecide | kKeyCancel | kKeyUp | kKeyDown | kKeyRight |
                                 kKeyLeft | kKeySkip;

// ---- the key map ----------------------------------------------------------------

struct KeyMapRange {
  // Both ends belong to the range.
  uint32_t first, last;
  uint16_t bits;
};

// Rows are assigned and not merged, so a key named in two rows would keep only the bits of the
// later one. A key in no row has no bits and registers no press.
constexpr KeyMapRange kInitialKeyMap[] = {
    {0x05, 0x05, kKeySelf},
    {0x09, 0x09, kKeySelf},  // Tab
    {0x0C, 0x0C, kKeySelf},
    {0x0D, 0x0D, kKeySelf | kKeyDecide},  // Return
    {0x10, 0x11, kKeySelf | kKeySkip},    // Shift, Ctrl
    {0x14, 0x14, kKeySelf | kKeySkip},    // CapsLock
    {0x17, 0x17, kKeySelf},
    {0x1B, 0x1B, kKeySelf | kKeyCancel},  // Esc
    {0x20, 0x20, kKeySelf | kKeyDecide},  // Space
    {0x21, 0x22, kKeySelf},               // PageUp, PageDown
    {0x23, 0x23, kKeySelf | kKeyCancel},  // End
    {0x24, 0x24, kKeySelf},               // Home
    {0x25, 0x25, kKeySelf | kKeyLeft},
    {0x26, 0x26, kKeySelf | kKeyUp},
    {0x27, 0x27, kKeySelf | kKeyRight},
    {0x28, 0x28, kKeySelf | kKeyDown},
    {0x2D, 0x2E, kKeySelf | kKeyCancel},  // Insert, Delete
    {0x2F, 0x2F, kKeySelf},
    {0x30, 0x38, kKeySelf},  // '0'-'8'; '9' reports nothing
    {0x40, 0x57, kKeySelf},  // 0x40, 'A'-'W'
    {0x58, 0x58, kKeySelf | kKeyDecide},  // 'X'
    {0x59, 0x59, kKeySelf},               // 'Y'
    {0x5A, 0x5A, kKeySelf | kKeyCancel},  // 'Z'
    {0x60, 0x60, kKeySelf | kKeyCancel},  // Num0
    {0x61, 0x61, kKeySelf},
    {0x62, 0x62, kKeySelf | kKeyDown},  // Num2
    {0x63, 0x63, kKeySelf},
    {0x64, 0x64, kKeySelf | kKeyRight},  // Num4 gives right, on purpose
    {0x65, 0x65, kKeySelf},
    {0x66, 0x66, kKeySelf | kKeyLeft},  // Num6 gives left
    {0x67, 0x67, kKeySelf},
    {0x68, 0x68, kKeySelf | kKeyUp},  // Num8
    {0x69, 0x6F, kKeySelf},           // Num9, the keypad operators
    {0x70, 0x87, kKeyFunction},       // F1-F24
    {0x90, 0x91, kKeySelf},           // NumLock, ScrollLock
};

uint16_t g_keymap[256];
bool g_keymap_ready = false;

// Starts from zero, so a changed Space mapping is lost here; ResetInput does not call this and
// keeps it.
void InitKeyMap() {
  std::fill(std::begin(g_keymap), std::end(g_keymap), 0);
  for (const KeyMapRange& r : kInitialKeyMap)
    for (uint32_t vk = r.first; vk <= r.last; ++vk) g_keymap[vk] = r.bits;
  g_keymap_ready = true;
}

// Fills the map on first use. The result is a reference because SetSpaceKeyMapping writes through
// it, and the mask keeps the index inside the table.
uint16_t& Entry(uint32_t vk) {
  if (!g_keymap_ready) InitKeyMap();
  return g_keymap[vk & 255];
}

// ---- state ------------------------------------------------------------------------

// One code's press: its script time and whether it is still to be taken (a
// press at script time 0 is a press too).
struct Press {
  uint32_t time = 0;
  bool pending = false;
};

// Indexed by code; virtual keys and pseudo codes share the 256 slots.
struct KeyState {
  uint8_t down[256] = {};
  Press press[256] = {};
};

// raw is the last position a message gave inside the picture, real the last one taken while the
// mouse was active, and logical the one SetMousePos may overwrite. All are window coordinates;
// snap_x and snap_y are what the scripts get to see.
struct InputState {
  KeyState live, snap;
  int32_t snap_x = 0, snap_y = 0;
  bool snap_caps = false;
  int32_t key_counter = 0;
  int32_t last_key = 0;
  int32_t mouse_active = 1;
  int32_t leave_tracking = 0;
  int32_t raw_x = 0, raw_y = 0;
  int32_t real_x = 0, real_y = 0;
  int32_t logical_x = 0, logical_y = 0;
  int32_t input_lock = 0;
  int32_t input_disabled = 0;
  int32_t auto_remembered = 0;
  int32_t suppress_mask = 0, suppress_count = 0;
  uint32_t last_pseudo = 0;
};
InputState g;
bool g_hook_added = false;

uint32_t Now() { return GetScriptTime(); }

// Nothing here checks for a key already down, so a repeated key message counts again and renews
// the press time.
void Register(int code) {
  ++g.key_counter;
  g.live.down[code] = 1;
  g.live.press[code] = {Now(), true};
}

// The press stays pending, so a key struck and let go between two snapshots is still seen.
void Release(int code) { g.live.down[code] = 0; }

int SuppressBit(int code) {
  switch (code) {
    case kInputDecide: return 1;
    case kInputCancel: return 2;
    case kInputSkip: return 4;
    default: return 0;
  }
}

// True when the press is swallowed.
bool Suppressed(int bit) {
  uint32_t now = Now();
  int32_t since = int32_t(now - g.last_pseudo);
  // Swallowed presses move the time too, so the window is measured from the latest attempt and not
  // from the first.
  g.last_pseudo = now;
  // The signed difference stays small when the 32-bit time wraps, and widening it keeps abs
  // defined for the lowest value.
  if ((g.suppress_mask & bit) && std::abs(int64_t(since)) < kSuppressWindowMs) {
    if (--g.suppress_count <= 0) g.suppress_mask = 0;
    return true;
  }
  g.suppress_mask = 0;
  return false;
}

void LeaveSkipMode() {
  if (!IsForcedSkip()) SetSkipMode(0);
}

// A press of a pseudo key: decide and cancel leave the skip modes first;
// decide, cancel and skip go through the click suppression.
void PressPseudo(int code) {
  // Done before the suppression test, so even a swallowed click ends skipping.
  if (code == kInputDecide || code == kInputCancel) LeaveSkipMode();
  if (int bit = SuppressBit(code); bit && Suppressed(bit)) return;
  Register(code);
}

// With a virtual key, only when its entry has a bit of the mask.
void UpdatePseudoKey(int vk, int code, uint16_t mask, bool press) {
  // Mouse buttons pass -1 and so need no map entry.
  if (vk >= 0 && !(Entry(uint32_t(vk)) & mask)) return;
  if (!press) {
    Release(code);
    return;
  }
  PressPseudo(code);
}

bool ShiftHeld() { return (platform::GetKeyState(platform::VK_SHIFT) & 0x8000) != 0; }
// Bit 15 of a key state means held and bit 0 toggled; CapsLock counts by its toggle, whether or
// not the key is down.
bool CapsLockOn() { return (platform::GetKeyState(platform::VK_CAPITAL) & 1) != 0; }

// Has to run before the skip mode is changed, so that ModifierUp can go back to mode 3 instead of
// 0.
void RememberAuto() {
  if (IsAutoMode()) g.auto_remembered = 1;
}

// Shift or Ctrl going up (or the focus going away while one is held).
void ModifierUp() {
  if (!IsForcedSkip()) SetSkipMode(g.auto_remembered ? 3 : 0);
  g.auto_remembered = 0;
}

// Neither edge starts anything itself: the toggle state reaches the scheduler through the
// snapshot, as caps_skip_state and caps_auto_state.
void CapsLockEdge() {
  RememberAuto();
  LeaveSkipMode();
}

void KeyDown(uint32_t vk) {
  g.last_key = int32_t(vk);
  if (vk == platform::VK_SHIFT) {
    // While CapsLock is on, Shift changes the skip mode only if input is disabled.
    if (!CapsLockOn() || IsInputDisabled()) {
      RememberAuto();
      if (!IsForcedSkip()) SetSkipMode(2);
    }
  } else if (vk == platform::VK_CAPITAL) {
    CapsLockEdge();
  } else if (vk == platform::VK_CONTROL) {
    RememberAuto();
    if (!IsForcedSkip()) SetSkipMode(GetCtrlKeyDef() ? 1 : 4);
  }
  const uint16_t bits = Entry(vk);
  if (bits & kPseudoBits) {
    // The keyboard takes over from the mouse until the mouse moves or a button goes down.
    g.mouse_active = 0;
    ClearSystemCommand();
  }
  // The lock stops only the registering; the last key, the skip mode and the mouse flag have
  // already changed above.
  if (g.input_lock) return;
  // Tab doubles as a direction: left alone, right with Shift.
  if (vk == platform::VK_TAB && (bits & kKeySelf)) {
    bool shift = ShiftHeld();
    Register(shift ? kInputShiftTab : kInputTab);
    Register(shift ? kInputRight : kInputLeft);
  }
  if (bits & kKeySelf) {
    // A virtual key whose number is also the code of decide, cancel or skip must pass the
    // suppression like them, or it would get round it.
    if (SuppressBit(int(vk))) {
      PressPseudo(int(vk));
    } else {
      Register(int(vk));
    }
  }
  // One key can register several codes: Return gives its own and decide, raising the key counter
  // by two when nothing is swallowed.
  if (bits & kKeyDecide) PressPseudo(kInputDecide);
  if (bits & kKeyCancel) PressPseudo(kInputCancel);
  if (bits & kKeySkip) PressPseudo(kInputSkip);
  if (bits & kKeyUp) Register(kInputUp);
  if (bits & kKeyDown) Register(kInputDown);
  if (bits & kKeyRight) Register(kInputRight);
  if (bits & kKeyLeft) Register(kInputLeft);
  if (bits & kKeyHide) Register(kInputHideWindow);
}

void KeyUp(uint32_t vk) {
  // Comes before the lock test, so letting go of Shift or Ctrl ends skipping even while keys are
  // locked.
  if (vk == platform::VK_SHIFT || vk == platform::VK_CONTROL) ModifierUp();
  else if (vk == platform::VK_CAPITAL) CapsLockEdge();
  const uint16_t bits = Entry(vk);
  if (bits & kPseudoBits) g.mouse_active = 0;
  // A key let go under the lock keeps its down flag until ResetInput or a focus change clears the
  // table.
  if (g.input_lock) return;
  // Shift may have changed since Tab went down, so both variants and both directions are released.
  if (vk == platform::VK_TAB && (bits & kKeySelf))
    for (int code : {kInputTab, kInputShiftTab, kInputRight, kInputLeft}) Release(code);
  const int key = int(vk);
  UpdatePseudoKey(key, key, kKeySelf, false);
  UpdatePseudoKey(key, kInputDecide, kKeyDecide, false);
  UpdatePseudoKey(key, kInputCancel, kKeyCancel, false);
  UpdatePseudoKey(key, kInputSkip, kKeySkip, false);
  UpdatePseudoKey(key, kInputUp, kKeyUp, false);
  UpdatePseudoKey(key, kInputDown, kKeyDown, false);
  UpdatePseudoKey(key, kInputRight, kKeyRight, false);
  UpdatePseudoKey(key, kInputLeft, kKeyLeft, false);
  UpdatePseudoKey(key, kInputHideWindow, kKeyHide, false);
}

void FocusChanged() {
  // Skipping must not go on behind another window while Ctrl or Shift is
  // held: their release never reaches this one.
  if (g.live.down[platform::VK_CONTROL] || g.live.down[platform::VK_SHIFT]) ModifierUp();
  // Keys held now may be let go in another window, which would leave them down forever. Pending
  // presses are kept and expire by time.
  std::fill(std::begin(g.live.down), std::end(g.live.down), 0);
}

// 0 means the message is not about a button.
int ButtonCode(uint32_t msg) {
  switch (msg) {
    case platform::WM_LBUTTONDOWN:
    case platform::WM_LBUTTONDBLCLK:
    case platform::WM_LBUTTONUP: return kInputDecide;
    case platform::WM_RBUTTONDOWN:
    case platform::WM_RBUTTONDBLCLK:
    case platform::WM_RBUTTONUP: return kInputCancel;
    case platform::WM_MBUTTONDOWN:
    case platform::WM_MBUTTONDBLCLK:
    case platform::WM_MBUTTONUP: return kInputSkip;
    default: return 0;
  }
}

// Windows sends the double-click message in place of the second down message, so it has to count
// as a press or fast clicking would lose clicks.
bool IsButtonDown(uint32_t msg) {
  switch (msg) {
    case platform::WM_LBUTTONDOWN:
    case platform::WM_LBUTTONDBLCLK:
    case platform::WM_RBUTTONDOWN:
    case platform::WM_RBUTTONDBLCLK:
    case platform::WM_MBUTTONDOWN:
    case platform::WM_MBUTTONDBLCLK: return true;
    default: return false;
  }
}

// Where a mouse message happened: outside the picture the buttons let go
// and the position is not taken.
void TakeMousePosition(intptr_t lparam) {
  int32_t x = platform::LparamX(lparam), y = platform::LparamY(lparam);
  if (!IsInScreen(x, y)) {
    for (int code : {kInputDecide, kInputSkip, kInputCancel}) Release(code);
    return;
  }
  // The cursor is over the picture from its first move there until the
  // window reports that it left.
  if (!g.leave_tracking) {
    g.leave_tracking = 1;
    platform::TrackMouseLeave(GetMainWindow());
  }
  // Once a key has taken over, a button going up at an unchanged position does not pull a place
  // set by SetMousePos back to the cursor.
  if (!g.mouse_active && (x != g.raw_x || y != g.raw_y)) g.mouse_active = 1;
  g.raw_x = x;
  g.raw_y = y;
  if (g.mouse_active) {
    g.real_x = g.logical_x = x;
    g.real_y = g.logical_y = y;
  }
}

// Alt itself, or a key pressed with Alt held (Alt+F4 among them).
bool IsAltKey(uintptr_t vk, intptr_t lparam) {
  return vk == platform::VK_MENU || (uint32_t(lparam) & (1u << 29)) != 0;
}

bool HookTakePress(int code, uint32_t* time) { return TakeKeyPress(code, time); }
bool HookKeyActive(int code) { return IsKeyActive(code); }
// Returns the plain flag from before, so a caller can put it back; IsInputDisabled would mix in
// the system mode.
bool HookSetInputEnabled(bool on) {
  bool was = !IsInputDisabledFlag();
  if (on) EnableInput();
  else DisableInput();
  return was;
}
void HookSetMousePos(int32_t x, int32_t y, bool move_cursor) {
  if (move_cursor) SetMousePosAndCursor(x, y);
  else SetMousePos(x, y);
}
bool HookCtrlHeld() { return (platform::GetKeyState(platform::VK_CONTROL) & 0x8000) != 0; }

void SetJoystickModeSeam(int mode) {
  if (GetShellHooks().set_joystick_mode) GetShellHooks().set_joystick_mode(mode);
}

}  // namespace

// ---- key map ------------------------------------------------------------------------

uint16_t GetKeyMapEntry(uint32_t vk) { return vk < 256 ? Entry(vk) : 0; }

// Replaces the whole entry, so Space either decides or hides the window, not both. Other modes
// change nothing.
void SetSpaceKeyMapping(int mode) {
  if (mode == 1) Entry(platform::VK_SPACE) = kKeySelf | kKeyHide;
  else if (mode == 0) Entry(platform::VK_SPACE) = kKeySelf | kKeyDecide;
}

// ---- the hook -------------------------------------------------------------------------

void ResetInput() {
  if (!g_hook_added) {
    AddWindowHook(InputWndProc);
    g_hook_added = true;
  }
  g.live = {};
  g.snap = {};
  g.input_lock = 0;
  SetJoystickModeSeam(1);
}

// Returns 1 only for an Alt key held back under the input lock; every other message returns 0,
// also when it was used here.
int InputWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  switch (msg) {
    case platform::WM_SETFOCUS:
    case platform::WM_KILLFOCUS: FocusChanged(); return 0;
    case platform::WM_KEYDOWN:
      if (wparam < 256) KeyDown(uint32_t(wparam));
      return 0;
    case platform::WM_KEYUP:
      if (wparam < 256) KeyUp(uint32_t(wparam));
      return 0;
    case platform::WM_SYSKEYDOWN:
    case platform::WM_SYSKEYUP:
      if (g.input_lock && IsAltKey(wparam, lparam)) {
        SetHookResult(1);
        return 1;
      }
      return 0;
    case platform::WM_MOUSEWHEEL: {
      int delta = platform::WheelDelta(wparam);
      // The wheel has no release, so it sets a press and no down flag; it counts as active for 15
      // ms and does not raise the key counter.
      if (delta > 0) g.live.press[kInputWheelUp] = {Now(), true};
      else if (delta < 0) g.live.press[kInputWheelDown] = {Now(), true};
      return 0;
    }
    case platform::WM_MOUSEMOVE:
      if (g.leave_tracking) platform::TrackMouseLeave(window);
      // Set first, so that the position is taken even when it equals the last one.
      g.mouse_active = 1;
      TakeMousePosition(lparam);
      return 0;
    case platform::WM_MOUSELEAVE: g.leave_tracking = 0; return 0;
    case platform::WM_PARENTNOTIFY: {
      // A click on a child window (the movie) counts as a click of the game.
      int code = ButtonCode(uint32_t(wparam & 0xFFFF));
      if (code && IsButtonDown(uint32_t(wparam & 0xFFFF))) {
        // The parent is told of the button going down but not of its release, so the code is let
        // go at once; the press itself stays pending.
        UpdatePseudoKey(-1, code, 0, true);
        UpdatePseudoKey(-1, code, 0, false);
        g.mouse_active = 1;
      }
      return 0;
    }
    default: break;
  }
  // The input lock is not asked here: it holds back keys, not mouse buttons.
  if (int code = ButtonCode(msg)) {
    if (IsButtonDown(msg)) {
      // With the capture the button's release arrives even when it happens outside the window;
      // otherwise the code could stay down.
      platform::SetCapture(window);
      UpdatePseudoKey(-1, code, 0, true);
      ClearSystemCommand();
      g.mouse_active = 1;
    } else {
      platform::ReleaseCapture();
      Release(code);
    }
    TakeMousePosition(lparam);
  }
  return 0;
}

// While input is disabled the scripts see an empty table, but live goes on collecting, so a press
// made just before enabling can still be taken.
void SnapshotInput() {
  if (IsInputDisabled()) {
    g.snap = {};
    g.snap_caps = false;
    return;
  }
  g.snap = g.live;
  g.snap_x = g.logical_x;
  g.snap_y = g.logical_y;
  g.snap_caps = CapsLockOn();
}

bool TakeKeyPress(int code, uint32_t* time) {
  if (code < 0 || code > 255) return false;
  // Cleared in live so that the next snapshot does not bring the press back, and cleared even when
  // the answer is false. The copy in snap stays pending, so asking again before that snapshot can
  // succeed again.
  g.live.press[code].pending = false;
  const Press& p = g.snap.press[code];
  // A press at 1000 can be taken at 1059 but not at 1060. The unsigned difference holds across a
  // wrap of the time.
  if (IsInputDisabled() || !p.pending || Now() - p.time >= kPressWindowMs) return false;
  if (time) *time = p.time;
  return true;
}

bool IsKeyActive(int code) {
  if (code < 0 || code > 255 || IsInputDisabled()) return false;
  const Press& p = g.snap.press[code];
  // The short window makes a quick tap visible: pressed at 1000, let go at 1004 and copied at
  // 1010, it is active until 1014.
  return g.snap.down[code] || (p.pending && Now() - p.time < kActiveWindowMs);
}

int TakeLastKey() {
  int k = g.last_key;
  g.last_key = 0;
  return k;
}
void ClearLastKey() { g.last_key = 0; }

// Bits 1, 2 and 4 stand for decide, cancel and skip. Up to three presses are swallowed, and only
// if the last pseudo press is less than 350 ms back; otherwise the next one passes and clears the
// mask.
void SetClickSuppression(int mask) {
  g.suppress_mask = mask;
  g.suppress_count = 3;
}

int GetMouseActive() { return g.mouse_active; }
void SetMouseActive(int flag) { g.mouse_active = flag; }

// Converted on each read, from the position of the last snapshot or the last SetMousePos.
int32_t GetMouseX() { return WindowToPageX(g.snap_x); }
int32_t GetMouseY() { return WindowToPageY(g.snap_y); }

void SetMousePos(int32_t x, int32_t y) {
  // This x asks for the real cursor position back; y is ignored.
  if (x == -10000) {
    g.logical_x = g.snap_x = g.real_x;
    g.logical_y = g.snap_y = g.real_y;
    return;
  }
  // The snapshot is written as well, so the scripts read the new place without waiting for the
  // next one.
  g.logical_x = g.snap_x = PageToWindowX(x);
  g.logical_y = g.snap_y = PageToWindowY(y);
}

void SetMousePosAndCursor(int32_t x, int32_t y) {
  SetMousePos(x, y);
  WindowHandle w = GetMainWindow();
  if (!w) return;
  platform::SetCursorPos(platform::ClientToScreen(w, {g.logical_x, g.logical_y}));
}

int IsCursorInClient() {
  // A cursor with coordinates inside the picture may be over another window that covers it, so the
  // window must also have seen it enter and not leave.
  if (!g.leave_tracking) return 0;
  WindowHandle w = GetMainWindow();
  if (!w) return 0;
  platform::Point p = platform::ScreenToClient(w, platform::GetCursorPos());
  return IsInScreen(p.x, p.y) ? 1 : 0;
}

// The mode decides which of the two can be true, so CapsLock never means skip and auto at once;
// both are false after a snapshot with input disabled.
bool CapsLockStateMode0() { return GetCapsMode() == 0 && g.snap_caps; }
bool CapsLockStateMode1() { return GetCapsMode() == 1 && g.snap_caps; }

// Follows the same suppression as a skip key but sets no down flag, since no release would follow
// to clear it.
void PressSkipButton() {
  uint32_t now = Now();
  if ((g.suppress_mask & 4) && std::abs(int64_t(int32_t(now - g.last_pseudo))) < kSuppressWindowMs) {
    g.last_pseudo = now;
    if (--g.suppress_count <= 0) g.suppress_mask = 0;
    return;
  }
  g.last_pseudo = now;
  g.suppress_mask = 0;
  ++g.key_counter;
  g.live.press[kInputSkip] = {now, true};
}

void SyncCapsLock(int on) {
  // The key press toggles, so it may be sent only when the state differs.
  if (CapsLockOn() == (on != 0)) return;
  // As a keyboard would: the key goes down and up through the queue.
  platform::FeedMessage({platform::WM_KEYDOWN, platform::VK_CAPITAL,
                         platform::MakeKeyLparam(false, false, false, false), 0});
  platform::FeedMessage({platform::WM_KEYUP, platform::VK_CAPITAL,
                         platform::MakeKeyLparam(false, false, true, true), 0});
}

void DisableInput() { g.input_disabled = 1; }
void EnableInput() { g.input_disabled = 0; }
bool IsInputDisabledFlag() { return g.input_disabled != 0; }
// The flag has effect only in system mode 0; in other modes input goes on although the flag is
// set.
bool IsInputDisabled() {
  if (!g.input_disabled) return false;
  return GetSystemMode() == 0;
}

int GetKeyCounter() { return g.key_counter; }

void InstallInputHooks() {
  SchedulerHooks& s = Hooks();
  s.snapshot_input = SnapshotInput;
  s.take_key_press = HookTakePress;
  s.is_key_active = HookKeyActive;
  s.caps_skip_state = CapsLockStateMode0;
  s.caps_auto_state = CapsLockStateMode1;
  s.sync_caps_lock = SyncCapsLock;
  s.enable_input = EnableInput;
  s.press_skip_button = PressSkipButton;
  s.set_input_enabled = HookSetInputEnabled;
  s.set_mouse_pos = HookSetMousePos;
  s.is_cursor_in_client = IsCursorInClient;
  s.is_ctrl_held = HookCtrlHeld;
  GetResetHooks().reset_input = ResetInput;
  GetSaveHooks().is_input_disabled = IsInputDisabled;
  GetShellHooks().set_space_key_mapping = SetSpaceKeyMapping;
}

// Forgetting the hook flag makes the next ResetInput add the hook again; the key map goes back to
// its initial rows.
void ResetInputForTests() {
  g = {};
  g_hook_added = false;
  InitKeyMap();
}

// ---- builtins -----------------------------------------------------------------------

namespace builtins {

namespace {
// The value goes to the script on the stack; the 0 returned is not that value.
int Result(int32_t v) {
  PushInt(v);
  return 0;
}
}  // namespace

int capslock_get(int) { return Result(CapsLockOn() ? 1 : 0); }

int capslock_set(int argc) {
  BuiltinArgs a{"capslock_set", argc};
  int on = a.Int(0);
  if (!a.bad) SyncCapsLock(on);
  return Result(0);
}

// Gives 1 when this call set the lock and 0 when it was already set.
int input_lock(int) {
  int was = g.input_lock;
  g.input_lock = 1;
  return Result(was ? 0 : 1);
}

int input_reset(int) {
  g.input_lock = 0;
  ResetInput();
  return Result(0);
}

int joy_is_enable(int) {
  return Result(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "JoyUse", 0));
}

int joy_set_enable(int argc) {
  BuiltinArgs a{"joy_set_enable", argc};
  int mode = a.Int(0);
  if (!a.bad) SetJoyUse(mode);
  return Result(mode);
}

int key_async(int argc) {
  BuiltinArgs a{"key_async", argc};
  // Out-of-range keys are moved to the nearest end, 200 to 127. The state is read directly, past
  // the snapshot, the lock and the disabled flag.
  int vk = std::clamp(a.Int(0), 0, 127);
  return Result(platform::GetAsyncKeyState(uint32_t(vk)));
}

int key_counter(int) { return Result(g.key_counter); }

// The mode is handed back even when no joystick hook is there to take it.
int set_joy(int argc) {
  BuiltinArgs a{"set_joy", argc};
  int mode = a.Int(0);
  if (!a.bad) SetJoystickModeSeam(mode);
  return Result(mode);
}

}  // namespace builtins
