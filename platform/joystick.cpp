/*
 * Reads game controllers and plain joysticks through SDL and gives both the same shape: two
 * positions from 0 to 65535 and a button mask. Each query sets SDL up on first use, then refreshes
 * the list of open devices, and a device number is simply a place in that list. Virtual joysticks
 * are attached to SDL itself, so they turn up in the same list, while a separate map keeps the
 * handle through which their state is set. CloseJoysticks drops both and shuts the subsystem down;
 * a later query starts it again.
 */
#include "platform/joystick.h"

#include <SDL.h>

#include <algorithm>
#include <map>
#include <vector>

namespace platform {

namespace {

constexpr int kVirtualButtons = 16;
// SetVirtualJoystick hands bit b of its mask to SDL as button b, so these numbers must agree with
// SDL's.
static_assert(int(kPadA) == int(SDL_CONTROLLER_BUTTON_A) && int(kPadY) == int(SDL_CONTROLLER_BUTTON_Y) &&
              int(kPadStart) == int(SDL_CONTROLLER_BUTTON_START) &&
              int(kPadUp) == int(SDL_CONTROLLER_BUTTON_DPAD_UP) &&
              int(kPadRight) == int(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
// The hat value is likewise passed to SDL unchanged.
static_assert(kHatUp == SDL_HAT_UP && kHatRight == SDL_HAT_RIGHT && kHatDown == SDL_HAT_DOWN &&
              kHatLeft == SDL_HAT_LEFT);

struct Device {
  // Identifies one attachment; unlike SDL's device index it does not shift when another device
  // goes away.
  SDL_JoystickID instance = -1;
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;  // the controller's own, or the plain joystick
};

bool g_inited = false;
// A failed start is remembered and not tried again.
bool g_init_failed = false;
std::vector<Device> g_devices;  // in the order they were attached

struct Virtual {
  SDL_Joystick* joystick = nullptr;
  bool controller = false;
};
std::map<int, Virtual> g_virtual;
// Handles count up from 1 and are not reused, so an old one cannot reach a newer device.
int g_next_virtual = 1;

bool Init() {
  if (g_inited) return true;
  if (g_init_failed) return false;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    g_init_failed = true;
    return false;
  }
  // Read when asked: no events pile up in a queue that nobody may drain.
  SDL_JoystickEventState(SDL_IGNORE);
  SDL_GameControllerEventState(SDL_IGNORE);
  g_inited = true;
  return true;
}

// Closing a controller also releases the joystick that belongs to it, so just one of the two is
// closed. The reset leaves a null joystick, by which Refresh finds the entries to erase.
void Close(Device& d) {
  if (d.controller) SDL_GameControllerClose(d.controller);
  else if (d.joystick) SDL_JoystickClose(d.joystick);
  d = {};
}

// Devices that went away are closed; new ones are opened at the end.
void Refresh() {
  // With events ignored, this call is what brings in new state and notices devices that came or
  // went.
  SDL_JoystickUpdate();
  for (Device& d : g_devices)
    if (d.joystick && !SDL_JoystickGetAttached(d.joystick)) Close(d);
  std::erase_if(g_devices, [](const Device& d) { return !d.joystick; });
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0 || std::any_of(g_devices.begin(), g_devices.end(), [&](const Device& d) { return d.instance == id; }))
      continue;
    Device d;
    d.instance = id;
    // A controller that cannot be opened as one is tried as a plain joystick.
    if (SDL_IsGameController(i) && (d.controller = SDL_GameControllerOpen(i)))
      d.joystick = SDL_GameControllerGetJoystick(d.controller);
    else
      d.joystick = SDL_JoystickOpen(i);
    // A device that did not open is left out, and the next refresh tries it again.
    if (d.joystick) g_devices.push_back(d);
  }
  // SDL hands out rising instance ids, so this is the order of attachment. When the first device
  // goes away, the second becomes device 0.
  std::sort(g_devices.begin(), g_devices.end(),
            [](const Device& a, const Device& b) { return a.instance < b.instance; });
}

// -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
uint32_t Position(int value) { return uint32_t(std::clamp(value, -32768, 32767) + 32768); }

}  // namespace

bool ReadJoystick(int device, JoystickState* out) {
  if (device < 0 || !Init()) return false;
  Refresh();
  // On failure *out is left as it was.
  if (size_t(device) >= g_devices.size()) return false;
  const Device& d = g_devices[size_t(device)];
  JoystickState s;
  if (SDL_GameController* c = d.controller) {
    auto pressed = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    s.x = Position(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    s.y = Position(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    // The D-pad overrides the stick with a full deflection.
    if (pressed(SDL_CONTROLLER_BUTTON_DPAD_LEFT)) s.x = 0;
    if (pressed(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) s.x = 65535;
    if (pressed(SDL_CONTROLLER_BUTTON_DPAD_UP)) s.y = 0;
    if (pressed(SDL_CONTROLLER_BUTTON_DPAD_DOWN)) s.y = 65535;
    // The place in this list is the reported bit, not SDL's own number: Start is SDL's button 6
    // but comes out as bit 7.
    const SDL_GameControllerButton order[] = {
        SDL_CONTROLLER_BUTTON_A,    SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y,    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START};
    for (size_t k = 0; k < std::size(order); ++k)
      if (pressed(order[k])) s.buttons |= 1u << k;
  } else {
    SDL_Joystick* j = d.joystick;
    // A missing axis keeps the default from JoystickState.
    if (SDL_JoystickNumAxes(j) > 0) s.x = Position(SDL_JoystickGetAxis(j, 0));
    if (SDL_JoystickNumAxes(j) > 1) s.y = Position(SDL_JoystickGetAxis(j, 1));
    if (SDL_JoystickNumHats(j) > 0) {
      const Uint8 hat = SDL_JoystickGetHat(j, 0);
      if (hat & SDL_HAT_LEFT) s.x = 0;
      if (hat & SDL_HAT_RIGHT) s.x = 65535;
      if (hat & SDL_HAT_UP) s.y = 0;
      if (hat & SDL_HAT_DOWN) s.y = 65535;
    }
    // The mask has 32 bits; buttons beyond that are not reported.
    const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
    for (int k = 0; k < buttons; ++k)
      if (SDL_JoystickGetButton(j, k)) s.buttons |= 1u << k;
  }
  *out = s;
  return true;
}

int JoystickCount() {
  if (!Init()) return 0;
  Refresh();
  return int(g_devices.size());
}

int AttachVirtualJoystick(bool controller) {
  if (!Init()) return -1;
  // The controller kind has no hat because its D-pad is made of buttons; the plain kind gets 2
  // axes, 16 buttons and 1 hat.
  const int index = controller ? SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                           SDL_CONTROLLER_BUTTON_MAX, 0)
                               : SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, kVirtualButtons, 1);
  if (index < 0) return -1;
  // Kept open for as long as the handle lives, since setting the state needs the open joystick.
  SDL_Joystick* j = SDL_JoystickOpen(index);
  if (!j) {
    SDL_JoystickDetachVirtual(index);
    return -1;
  }
  const int handle = g_next_virtual++;
  g_virtual[handle] = {j, controller};
  return handle;
}

// SDL applies the new values at its next update, which the refresh in ReadJoystick performs. An
// unknown handle is ignored.
void SetVirtualJoystick(int handle, int x, int y, uint32_t buttons, int hat) {
  auto it = g_virtual.find(handle);
  if (it == g_virtual.end()) return;
  SDL_Joystick* j = it->second.joystick;
  const Sint16 ax = Sint16(std::clamp(x, -32768, 32767)), ay = Sint16(std::clamp(y, -32768, 32767));
  if (it->second.controller) {
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, ax);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, ay);
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(j, b, (buttons >> b) & 1);
  } else {
    SDL_JoystickSetVirtualAxis(j, 0, ax);
    SDL_JoystickSetVirtualAxis(j, 1, ay);
    for (int b = 0; b < kVirtualButtons; ++b) SDL_JoystickSetVirtualButton(j, b, (buttons >> b) & 1);
    SDL_JoystickSetVirtualHat(j, 0, Uint8(hat));
  }
}

void DetachVirtualJoystick(int handle) {
  auto it = g_virtual.find(handle);
  if (it == g_virtual.end()) return;
  // Detaching needs SDL's current device index, which may have shifted since the attach, so it is
  // looked up by instance id.
  const SDL_JoystickID id = SDL_JoystickInstanceID(it->second.joystick);
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  // This closes the map's own opening; the one in g_devices goes at the next refresh.
  SDL_JoystickClose(it->second.joystick);
  g_virtual.erase(it);
}

void CloseJoysticks() {
  for (Device& d : g_devices) Close(d);
  g_devices.clear();
  for (auto& [h, v] : g_virtual) SDL_JoystickClose(v.joystick);
  g_virtual.clear();
  // Comes after every joystick has been closed, as their pointers do not outlive the subsystem.
  if (g_inited) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  g_inited = false;
}

}  // namespace platform
