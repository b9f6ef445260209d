/*
 * Samples the joysticks and compares each reading with the one before, so that only a change
 * becomes a key press or release. PollJoystick does the reading and passes the bits to Report,
 * which picks the key from the column for the current mode. Selection, mode changes and the focus
 * filter do not read a device; they alter the shared state g that the next poll goes by. A
 * joystick that cannot be read is dropped and the keys it held are released.
 */
#include "shell/joystick.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/joystick.h"
#include "platform/menu.h"
#include "platform/sys.h"
#include "platform/window.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t kPollMs = 10;
constexpr uint32_t kLow = 10922, kHigh = 54612;  // thirds of the range
// Negative, so neither can be taken for a device index; kBoth has to be turned into 0 or 1 before
// a call to Read.
constexpr int kOff = -1, kBoth = -2;

// The key each state bit plays, by table.
struct KeyTable {
  uint32_t bit;
  uint32_t vk[3];  // one player; two players, first joystick; second joystick
};
constexpr KeyTable kKeys[] = {
    {kJoyButtonA, {platform::VK_ESCAPE, 'Z', platform::VK_RIGHT}},
    {kJoyButtonB, {platform::VK_RETURN, 'X', platform::VK_LEFT}},
    {kJoyUp, {platform::VK_UP, 'I', platform::VK_NUMPAD0 + 8}},
    {kJoyDown, {platform::VK_DOWN, 'M', platform::VK_NUMPAD0 + 2}},
    {kJoyLeft, {platform::VK_LEFT, 'J', platform::VK_NUMPAD0 + 4}},
    {kJoyRight, {platform::VK_RIGHT, 'L', platform::VK_NUMPAD0 + 6}},
};
enum Column { kOnePlayer = 0, kFirstOfTwo = 1, kSecondOfTwo = 2 };

struct State {
  int device = kOff;
  // The device to go back to when two-player mode ends; SetJoystickMode overrides device but
  // leaves this alone.
  int saved = kOff;
  int mode = 1;
  uint32_t last_first = 0, last_second = 0;
  bool blocked = false;
  bool hooked = false;
  bool cleanup_registered = false;
  // Lets the very first poll through whatever the clock says, since a last_poll of 0 is also a
  // possible time.
  bool polled = false;
  uint32_t last_poll = 0;
};
State g;

void Key(uint32_t vk, bool down) {
  platform::FeedMessage({down ? platform::WM_KEYDOWN : platform::WM_KEYUP, vk,
                         platform::MakeKeyLparam(false, false, !down, !down), 0});
}

// Every bit that changed sends its key's press or release, unless blocked
// (the new state is kept either way, so a change made meanwhile is not sent later).
void Report(uint32_t& last, uint32_t now, Column column) {
  if (now == last) return;
  // With Left held (0x04) and button A now added (0x05), changed is 0x01: A's key is pressed and
  // Left's gets no second press.
  const uint32_t changed = now ^ last;
  last = now;
  if (g.blocked) return;
  for (const KeyTable& k : kKeys)
    if (changed & k.bit) Key(k.vk[column], (now & k.bit) != 0);
}

bool Read(int device, uint32_t* bits) {
  platform::JoystickState s;
  if (!platform::ReadJoystick(device, &s)) return false;
  *bits = JoystickStateBits(s.x, s.y, s.buttons);
  return true;
}

void AddHook() {
  if (g.hooked) return;
  AddWindowHook(JoyFocusFilter);
  g.hooked = true;
}

void RemoveHook() {
  if (!g.hooked) return;
  RemoveWindowHook(JoyFocusFilter);
  g.hooked = false;
}

// The keys a joystick holds are let go when it goes away, so none stays
// pressed in the game after an unplugged or deselected joystick.
void ReleaseHeld(uint32_t& last, Column column) { Report(last, 0, column); }

void SwitchOff() {
  ReleaseHeld(g.last_first, g.mode == 2 ? kFirstOfTwo : kOnePlayer);
  ReleaseHeld(g.last_second, kSecondOfTwo);
  g.device = g.saved = kOff;
  RemoveHook();
}

void JoyCleanup() {
  RemoveHook();
  platform::CloseJoysticks();
}

}  // namespace

uint32_t JoystickStateBits(uint32_t x, uint32_t y, uint32_t buttons) {
  uint32_t bits = 0;
  // The comparisons are strict, so 10922 to 54612 is the rest zone: x = 5000 gives left, x = 32768
  // gives neither.
  if (x < kLow) bits |= kJoyLeft;
  if (x > kHigh) bits |= kJoyRight;
  if (y < kLow) bits |= kJoyUp;
  if (y > kHigh) bits |= kJoyDown;
  if (buttons & 0x5) bits |= kJoyButtonA;
  if (buttons & 0xA) bits |= kJoyButtonB;
  return bits;
}

void PollJoystick() {
  const uint32_t now = platform::TimeGetTime();
  // The unsigned difference stays right when the millisecond clock wraps to 0.
  if (g.device == kOff || (g.polled && now - g.last_poll < kPollMs)) return;
  g.polled = true;
  g.last_poll = now;
  if (g.mode != 2) {
    uint32_t bits = 0;
    // With both selected for one player, the first joystick must answer, while a silent second is
    // just left out. Their bits are merged, so a key stays down until both let it go.
    if (!Read(g.device == kBoth ? 0 : g.device, &bits)) {
      SwitchOff();
      return;
    }
    uint32_t second = 0;
    if (g.device == kBoth && Read(1, &second)) bits |= second;
    Report(g.last_first, bits, kOnePlayer);
    return;
  }
  if (g.device == kBoth) {
    uint32_t second = 0;
    if (Read(1, &second)) {
      Report(g.last_second, second, kSecondOfTwo);
    } else {
      // The second one is gone: the first plays alone.
      ReleaseHeld(g.last_second, kSecondOfTwo);
      g.device = g.saved = 0;
      AddHook();
    }
  }
  uint32_t first = 0;
  // Losing the first joystick ends play for both; SwitchOff also releases what the second one
  // holds.
  if (!Read(g.device == kBoth ? 0 : g.device, &first)) {
    SwitchOff();
    return;
  }
  Report(g.last_first, first, kFirstOfTwo);
}

void SelectJoystick(int type) {
  if (type != 0 && type != 1 && type != 2) {
    SwitchOff();
    return;
  }
  g.device = g.saved = type == 2 ? kBoth : type;
  AddHook();
  if (!g.cleanup_registered) {
    platform::AddExitHandler(JoyCleanup);
    g.cleanup_registered = true;
  }
  // Cleared before the release below, because Report sends nothing while blocked.
  g.blocked = false;
  ReleaseHeld(g.last_first, g.mode == 2 ? kFirstOfTwo : kOnePlayer);
}

void SetJoystickMode(int mode) {
  g.mode = mode;
  // With saved = 0, mode 2 gives kBoth and a later mode 1 gives 0 again.
  g.device = mode == 2 ? kBoth : g.saved;
  if (g.blocked) return;
  for (const KeyTable& k : kKeys)
    for (uint32_t vk : k.vk) Key(vk, false);
}

int JoyFocusFilter(WindowHandle, uint32_t msg, uintptr_t wparam, intptr_t) {
  switch (msg) {
    case platform::WM_SETFOCUS: g.blocked = false; break;
    case platform::WM_KILLFOCUS: g.blocked = true; break;
    case platform::WM_MENUSELECT: g.blocked = ((wparam >> 16) & 0xFFFF) != platform::kMenuClosed; break;
    default: break;
  }
  return 0;
}

JoystickStatus GetJoystickStatus() { return {g.device, g.saved, g.mode, g.blocked, g.hooked}; }

void InstallJoystickHooks() {
  Hooks().poll_joystick = PollJoystick;
  // "JoyUse": 0 none, 1 the first joystick, 2 both.
  GetSettingsHooks().select_joystick = [](int use) { SelectJoystick(use == 1 ? 0 : use == 2 ? 2 : -1); };
  GetShellHooks().set_joystick_mode = SetJoystickMode;
}

void ResetJoystickForTests() {
  RemoveHook();
  const bool registered = g.cleanup_registered;
  g = State{};
  g.cleanup_registered = registered;
}
