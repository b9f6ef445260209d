/*
 * Gives scripts clickable regions, cursor control and raw mouse capture. Scripts register function
 * hashes, then call region_step or mouse_capture_step repeatedly; a step compares the current
 * input with remembered state, queues callbacks, and hands them to OpenCalls, which opens them as
 * script calls. Regions form a list owned by the script thread, while their callbacks and focus
 * belong to the call frame. Mouse capture keeps its state in globals: MouseCaptureWndProc records
 * button events in g_now as they arrive, and the next step interprets them against g_before.
 */
#include "shell/regions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "graphics/screen/present.h"
#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/fs.h"
#include "platform/window.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/settings.h"
#include "runtime/save/save_hooks.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/input.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t kKeyboardGuardMs = 400;  // after region_clear the arrows do nothing
// The search for a neighbour starts from this value and accepts smaller distances, so a region
// 9999 or more pixels away is not reached by the arrows.
constexpr int32_t kNoDistance = 9999;
constexpr int32_t kSecondPassMargin = 16;
constexpr int32_t kDragDistance = 8;
constexpr uint32_t kDragDelayMs = 250;
constexpr int32_t kRestoreMouse = -10000;
constexpr int kCursorSize = 32;

// The call frame's region words.
enum { kDecideCallback = 0, kCancelCallback = 1, kSkipCallback = 2, kWheelCallback = 3 };
// These slots hold region handles, not pointers. After region_clear has freed the regions an old
// handle is simply not found, where a kept pointer would dangle.
enum { kFocused = 0, kLastKeyboard = 1 };

uint32_t g_region_guard = 0;
// Handle 0 means no region, so the counter starts at 1 and skips 0 when it wraps.
uint32_t g_next_handle = 1;

// ---- callbacks -------------------------------------------------------------------

struct PendingCall {
  uint32_t hash;
  std::vector<int32_t> args;
};

// The end of a step builtin: its arguments dropped and the callbacks opened
// in order (the last one opened runs first). The first callback's result is
// the builtin's, kept or dropped as the call asked; every later one's is
// dropped, so the stack keeps its balance; without a callback the result is 0.
void OpenCalls(int argc, int discard, const std::vector<PendingCall>& calls) {
  ScriptThread* t = CurrentThread();
  CallFrame* f = CurrentFrame();
  // The arguments are the topmost argc values. If the stack holds fewer than that, the frame's
  // base is used, so the subtraction cannot wrap below zero.
  const uint32_t base = f->top >= uint32_t(argc) ? f->top - uint32_t(argc) : f->base;
  DropBuiltinArgs(base, f->top, 1);
  if (calls.empty()) {
    if (!discard) PushInt(0);
    return;
  }
  bool first = true;
  for (const PendingCall& c : calls) {
    // Arguments are pushed from last to first, which leaves the first one on top of the stack.
    for (size_t k = c.args.size(); k-- > 0;) PushInt(c.args[k]);
    CallScriptFunction(c.hash, int(c.args.size()));
    // The frame just opened is at depth - 1. With calls A, B and C queued, C runs first and A
    // last; A takes the builtin's own discard flag, and B and C are set to drop their results.
    t->frames[t->depth - 1].discard = first ? uint32_t(discard) : 1;
    first = false;
  }
}

// A zero hash stands for a callback that was not set, so callers can queue without testing first.
void Queue(std::vector<PendingCall>& calls, uint32_t hash, std::vector<int32_t> args) {
  if (hash != 0) calls.push_back({hash, std::move(args)});
}

// ---- regions ---------------------------------------------------------------------

ClickRegion* FindHandle(ScriptThread* t, uint32_t handle) {
  if (handle == 0) return nullptr;
  for (ClickRegion* r = t->regions; r; r = r->next)
    if (r->handle == handle) return r;
  return nullptr;
}

// The right and bottom edges lie outside: x 10 with width 20 covers 10 to 29. The sums are 64-bit
// because scripts may pass extreme values, and a width or height of zero or less contains no
// point.
bool Contains(const ClickRegion& r, int32_t x, int32_t y) {
  return x >= r.x && x < int64_t(r.x) + r.width && y >= r.y && y < int64_t(r.y) + r.height;
}

// The argument list that enter, leave and click callbacks share. The position is the one given to
// region_add, without the thread's offset.
std::vector<int32_t> RegionArgs(const ClickRegion& r) { return {r.id, r.x, r.y, r.width, r.height}; }

// Points and offsets come from scripts as any 32-bit value; sums wrap as
// 32-bit integers instead of overflowing.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

int32_t CentreX(const ClickRegion& r) { return Add(r.x, r.width / 2); }
int32_t CentreY(const ClickRegion& r) { return Add(r.y, r.height / 2); }

enum class Direction { None, Left, Up, Right, Down };

// Two codes stand for each direction, for example 0x25 and 0x64 for left. Any other code gives
// None and leaves the focus where it is.
Direction DirectionOf(int key) {
  switch (key) {
    case 0x25:
    case 0x64: return Direction::Left;
    case 0x26:
    case 0x68: return Direction::Up;
    case 0x27:
    case 0x66: return Direction::Right;
    case 0x28:
    case 0x62: return Direction::Down;
    default: return Direction::None;
  }
}

// The region the arrow moves to from the focused one: first among those that
// overlap it across the move by more than half of either extent, then among
// any lying more than 16 pixels further that way; the nearest wins.
ClickRegion* Neighbour(ScriptThread* t, const ClickRegion& from, Direction dir) {
  const bool across = dir == Direction::Left || dir == Direction::Right;
  const bool forward = dir == Direction::Right || dir == Direction::Down;
  auto pos = [&](const ClickRegion& r) { return across ? r.x : r.y; };
  auto best_of = [&](auto qualifies) {
    ClickRegion* best = nullptr;
    int64_t best_distance = kNoDistance;
    for (ClickRegion* c = t->regions; c; c = c->next) {
      // Regions without a key cannot be reached by the arrows. Regions sharing the focused one's
      // id are passed over too, so several areas with one id act as a single stop.
      if (c == &from || c->key == 0 || c->id == from.id || !qualifies(*c)) continue;
      const int64_t d = std::abs(int64_t(pos(*c)) - pos(from));
      // Distance is measured between left edges, or top edges for up and down. Equal positions do
      // not count as a move, and on a tie the region added earlier wins.
      if (d != 0 && d < best_distance) {
        best = c;
        best_distance = d;
      }
    }
    return best;
  };
  ClickRegion* found = best_of([&](const ClickRegion& c) {
    const int64_t a0 = across ? from.y : from.x, a1 = a0 + (across ? from.height : from.width);
    const int64_t b0 = across ? c.y : c.x, b1 = b0 + (across ? c.height : c.width);
    const int64_t overlap = std::min(a1, b1) - std::max(a0, b0);
    // Moving right from y 100, height 40, a region at y 115 of the same height overlaps by 25,
    // more than 20, and qualifies. One at y 125 overlaps by 15 and fails, but with a height of 20
    // it passes, since 15 is more than half its own extent.
    const int64_t half_from = (a1 - a0) / 2, half_own = (b1 - b0) / 2;
    if (overlap <= half_from && overlap <= half_own) return false;
    return forward ? pos(c) > pos(from) : pos(c) < pos(from);
  });
  if (found) return found;
  // This pass ignores overlap. From x 100 a move right needs a region at 117 or beyond, a move
  // left one at 83 or below.
  return best_of([&](const ClickRegion& c) {
    return forward ? int64_t(pos(c)) > int64_t(pos(from)) + kSecondPassMargin
                   : int64_t(pos(c)) < int64_t(pos(from)) - kSecondPassMargin;
  });
}

// ---- the cursor ------------------------------------------------------------------

bool g_cursor_hidden = false;
// The cursor to put back; it has meaning while g_cursor_hidden is true.
platform::CursorId g_saved_cursor = platform::kArrowCursor;

// ---- mouse capture ---------------------------------------------------------------

struct Stamp {
  bool set = false;
  uint32_t at = 0;
  void Now() { *this = {true, platform::TimeGetTime()}; }
};

// The stamps act as messages from the window procedure to the step: ButtonDown and ButtonUp set
// them, and StepButton clears those it has dealt with. Positions are in page coordinates,
// converted when the button goes down.
struct ButtonRecord {
  bool pressed = false;
  int32_t press_x = 0, press_y = 0;
  Stamp press, move_check, drag_check, double_click, release;
  int state = 0;  // 0 idle, 1 double click, 2 dragging
};

struct CaptureRecord {
  int32_t x = 0, y = 0;
  ButtonRecord left, right;
  bool both = false;
};

// Callback slots: position, position changed, wheel; then seven per button.
enum { kPositionCallback = 0, kChangedCallback = 1, kWheelCaptureCallback = 2, kLeftCallbacks = 3,
       kRightCallbacks = 10, kCaptureCallbacks = 17 };

// g_before is the state at the end of the previous step. Comparing the two turns lasting states
// into events such as a press or the start of a drag.
CaptureRecord g_now, g_before;
// Slots 3 to 9 serve the left button and 10 to 16 the right, in the same order: press, click,
// double click, drag start, drag move, drag end, and a drag cancelled by pressing both buttons.
uint32_t g_capture_callbacks[kCaptureCallbacks] = {};

platform::Point CursorInPage() {
  WindowHandle w = GetMainWindow();
  if (!w) return {};
  platform::Point p = platform::ScreenToClient(w, platform::GetCursorPos());
  return {WindowToPageX(p.x), WindowToPageY(p.y)};
}

// The cursor stays inside the picture while a button is down.
void ConfinePointer(WindowHandle w) {
  // The right and bottom of the rectangle are exclusive, so the last pixel is converted and 1
  // added afterwards. Page coordinates are converted because the picture may be placed differently
  // in the window.
  const platform::WinRect r{PageToWindowX(0), PageToWindowY(0), PageToWindowX(GetClientWidth() - 1) + 1,
                            PageToWindowY(GetClientHeight() - 1) + 1};
  platform::ClipCursor(w, &r);
}

void ButtonDown(ButtonRecord& b, intptr_t lparam, bool double_click) {
  b.pressed = true;
  b.press.Now();
  b.state = double_click ? 1 : 0;
  b.press_x = WindowToPageX(platform::LparamX(lparam));
  b.press_y = WindowToPageY(platform::LparamY(lparam));
  b.move_check.Now();
  if (double_click) {
    b.double_click.Now();
    b.drag_check = {};  // the first click of the pair is no click of its own
  } else {
    // This stamp marks a press not yet judged to be a click or a drag; StepButton decides.
    b.drag_check.Now();
  }
}

void ButtonUp(ButtonRecord& b) {
  // A release without a recorded press is ignored. That happens after both buttons were down
  // together, since the window procedure clears both pressed flags then.
  if (!b.pressed) return;
  b.pressed = false;
  if (b.state == 1) {
    b.drag_check = {};
    b.move_check = {};
  } else if (b.state == 2) {
    // The drag end is stamped here and reported by the next step. In state 0 nothing more is done:
    // drag_check stays set, and the step later reports a click.
    b.release.Now();
    b.state = 0;
  }
}

// One button's part of a capture step.
void StepButton(ButtonRecord& b, const ButtonRecord& before, int32_t x, int32_t y, const uint32_t* cb,
                std::vector<PendingCall>& calls) {
  if (b.pressed && !before.pressed) Queue(calls, cb[0], {x, y});
  // A double click goes first and discards the waiting click check, so the pair is not reported as
  // a click as well.
  if (b.double_click.set) {
    Queue(calls, cb[2], {x, y});
    b.press = {};
    b.drag_check = {};
    b.double_click = {};
  } else if (b.drag_check.set) {
    // The larger of the two axis distances counts. From a press at 100,100 the point 108,107 is 8
    // away and still within the limit; 109,100 is beyond it.
    const int64_t moved = std::max(std::abs(int64_t(b.press_x) - x), std::abs(int64_t(b.press_y) - y));
    // The verdict waits for movement or for more than 250 ms, which gives a second click time to
    // turn the first into a double click. A button still down then starts a drag, even without
    // movement; one already up is a click, reported at the point of the press.
    if (moved > kDragDistance || platform::TimeGetTime() - b.drag_check.at > kDragDelayMs) {
      if (b.pressed) b.state = 2;
      else Queue(calls, cb[1], {b.press_x, b.press_y});
      b.drag_check = {};
    }
  }
  if (b.state == 2) {
    // The first drag step reports where the button went down, the later ones where the pointer is
    // now.
    if (before.state != 2) Queue(calls, cb[3], {b.press_x, b.press_y});
    else Queue(calls, cb[4], {x, y});
  }
  if (b.release.set) {
    Queue(calls, cb[5], {x, y});
    b.press = {};
    b.release = {};
    b.state = 0;
  }
}

void SetCallbacks(int argc, uint32_t* slots, int count, const char* name) {
  BuiltinArgs a{name, argc};
  // Missing arguments become 0, so a call with fewer arguments clears the remaining slots of its
  // group.
  for (int i = 0; i < count; ++i) slots[i] = uint32_t(a.IntOr(i, 0));
}

int Result(int32_t v) {
  PushInt(v);
  return 0;
}

void ReleaseThreadRegions(ScriptThread* t) {
  FreeRegionList(t->regions);
  // The list is freed, so the thread must not keep the old head.
  t->regions = nullptr;
}

}  // namespace

void FreeRegionList(ClickRegion* list) {
  while (list) {
    // The link is read before its node is deleted. An empty list is accepted.
    ClickRegion* next = list->next;
    delete list;
    list = next;
  }
}

// ---- the cursor ------------------------------------------------------------------

void HideCursor() {
  // A second call must not save again: it would store the blank cursor, and RestoreCursor would
  // then have nothing visible to put back.
  if (g_cursor_hidden) return;
  g_saved_cursor = platform::SetCursor(platform::BlankCursor());
  g_cursor_hidden = true;
}

void RestoreCursor() {
  if (!g_cursor_hidden) return;
  platform::SetCursor(g_saved_cursor);
  g_cursor_hidden = false;
}

int IsCursorShown() { return g_cursor_hidden ? 0 : 1; }

void LoadCursorFile(const char* sjis_path) {
  if (!sjis_path || !*sjis_path) return;
  // A name below the game folder, "\" between its parts.
  const std::string name = platform::Cp932ToUtf8(sjis_path);
  std::vector<std::string> parts;
  // "a\b\c.cur" gives the parts a, b and c.cur. A name without a backslash gives one part.
  for (size_t at = 0;;) {
    const size_t sep = name.find('\\', at);
    parts.push_back(name.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
  const std::string path = platform::ResolvePathNoCase(platform::CurrentDirectory(), parts);
  std::vector<uint8_t> bytes;
  platform::CursorImage image;
  // A file that is not found or not readable leaves the cursor as it was, without a message; one
  // that fails to decode is reported on stderr.
  if (path.empty() || !platform::ReadWholeFile(path, &bytes, nullptr)) return;
  if (!platform::DecodeCursorFile(bytes, kCursorSize, &image)) {
    std::fprintf(stderr, "tavoro: %s is not a cursor file this program reads; the arrow stays\n", path.c_str());
    return;
  }
  platform::SetCursor(platform::CreateCursor(image));
}

// ---- mouse capture ----------------------------------------------------------------

int MouseCaptureWndProc(WindowHandle window, uint32_t msg, uintptr_t, intptr_t lparam) {
  switch (msg) {
    case platform::WM_LBUTTONDOWN:
    case platform::WM_LBUTTONDBLCLK:
    case platform::WM_RBUTTONDOWN:
    case platform::WM_RBUTTONDBLCLK:
    case platform::WM_MBUTTONDOWN:
    case platform::WM_MBUTTONDBLCLK:
      // Capture keeps mouse messages coming to this window until the button is released. The
      // middle button is captured and confined like the others but has no record of its own.
      platform::SetCapture(window);
      ConfinePointer(window);
      if (msg == platform::WM_LBUTTONDOWN || msg == platform::WM_LBUTTONDBLCLK)
        ButtonDown(g_now.left, lparam, msg == platform::WM_LBUTTONDBLCLK);
      else if (msg == platform::WM_RBUTTONDOWN || msg == platform::WM_RBUTTONDBLCLK)
        ButtonDown(g_now.right, lparam, msg == platform::WM_RBUTTONDBLCLK);
      // The flag is left for the next step, which reports cancelled drags and resets the records.
      // Clearing both pressed flags makes the two releases that follow count for nothing.
      if (g_now.left.pressed && g_now.right.pressed) {
        platform::ReleaseCapture();
        platform::ClipCursor(window, nullptr);
        g_now.both = true;
        g_now.left.pressed = g_now.right.pressed = false;
      }
      break;
    case platform::WM_LBUTTONUP:
    case platform::WM_RBUTTONUP:
    case platform::WM_MBUTTONUP:
      platform::ReleaseCapture();
      platform::ClipCursor(window, nullptr);
      if (msg == platform::WM_LBUTTONUP) ButtonUp(g_now.left);
      else if (msg == platform::WM_RBUTTONUP) ButtonUp(g_now.right);
      break;
    default: return 0;
  }
  if (g_cursor_hidden) platform::SetCursor(platform::BlankCursor());
  return 0;
}

void InstallRegionHooks() {
  SetThreadRegionReleaser(ReleaseThreadRegions);
  GetSaveHooks().release_regions = FreeRegionList;
  Hooks().restore_cursor = RestoreCursor;
  // Returns whether the cursor was shown before the change, so a caller can put the earlier state
  // back.
  Hooks().show_cursor = [](int show) {
    const int was = IsCursorShown();
    if (show) RestoreCursor();
    else HideCursor();
    return was;
  };
  GetShellHooks().load_cursor_file = LoadCursorFile;
}

void ResetRegionsForTests() {
  RemoveWindowHook(MouseCaptureWndProc);
  g_region_guard = 0;
  g_cursor_hidden = false;
  g_saved_cursor = platform::kArrowCursor;
  g_now = g_before = CaptureRecord{};
  std::fill(std::begin(g_capture_callbacks), std::end(g_capture_callbacks), 0u);
}

// ---- builtins -----------------------------------------------------------------------

namespace builtins {

int get_mouse_x(int) { return Result(GetMouseX()); }
int get_mouse_y(int) { return Result(GetMouseY()); }

// The bits add up: decide together with skip gives 1 + 4 = 5.
int get_key_bits(int) {
  int32_t bits = 0;
  if (IsKeyActive(kInputDecide)) bits |= 1;
  if (IsKeyActive(kInputCancel)) bits |= 2;
  if (IsKeyActive(kInputSkip)) bits |= 4;
  if (IsKeyActive(kInputWheelUp)) bits |= 8;
  if (IsKeyActive(kInputWheelDown)) bits |= 16;
  return Result(bits);
}

int region_clear(int) {
  ScriptThread* t = CurrentThread();
  CallFrame* f = CurrentFrame();
  ReleaseThreadRegions(t);
  t->region_offset_x = t->region_offset_y = 0;
  f->region_callbacks[kDecideCallback] = f->region_callbacks[kCancelCallback] = f->region_callbacks[kSkipCallback] = 0;
  f->region_refs[kFocused] = f->region_refs[kLastKeyboard] = 0;
  SetSkipMode(0);
  // Wheel presses and the last key from before are dropped, so they cannot act on the regions
  // about to be added.
  TakeKeyPress(kInputWheelUp);
  TakeKeyPress(kInputWheelDown);
  ClearLastKey();
  SetMouseActive(1);
  // Starts the 400 ms in which region_step treats the mouse as leading, whatever GetMouseActive
  // says.
  g_region_guard = platform::TimeGetTime();
  return Result(0);
}

int region_offset(int argc) {
  BuiltinArgs a{"region_offset", argc};
  const int32_t x = a.Int(0), y = a.Int(1);
  // Both offsets change together or not at all. With an offset of 50, a region at x 100 answers to
  // a pointer at x 150.
  if (!a.bad) {
    CurrentThread()->region_offset_x = x;
    CurrentThread()->region_offset_y = y;
  }
  return Result(0);
}

int region_add(int argc) {
  BuiltinArgs a{"region_add", argc};
  auto* r = new ClickRegion;
  r->id = a.Int(0);
  r->x = a.Int(1);
  r->y = a.Int(2);
  r->width = a.Int(3);
  r->height = a.Int(4);
  r->enter = uint32_t(a.Int(5));
  r->leave = uint32_t(a.Int(6));
  r->click = uint32_t(a.Int(7));
  r->key = a.IntOr(8, 0);
  // The region is not linked into the list yet, so deleting it is all the cleanup a bad argument
  // needs.
  if (a.bad) {
    delete r;
    return Result(0);
  }
  ScriptThread* t = CurrentThread();
  // The call depth at creation limits who can use the region: a step running in a deeper function
  // passes over regions added by its callers when it looks for one to enter or click.
  r->depth = t->depth;
  r->handle = g_next_handle++;
  if (g_next_handle == 0) g_next_handle = 1;
  // Regions are appended, and the searches walk from the head, so where two overlap the one added
  // earlier is hit.
  ClickRegion** tail = &t->regions;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  return Result(0);
}

int region_callbacks(int argc) {
  // The callbacks belong to the calling function's frame, in the order decide, cancel, skip,
  // wheel. Another function has to set its own.
  SetCallbacks(argc, CurrentFrame()->region_callbacks, 4, "region_callbacks");
  return Result(0);
}

// Handles at most one event per call, in a fixed priority: wheel, decide, cancel, skip, leave,
// enter. As soon as one is taken the rest wait for a later step, so scripts have to call this in a
// loop.
void region_step(int argc, int discard) {
  ScriptThread* t = CurrentThread();
  CallFrame* f = CurrentFrame();
  std::vector<PendingCall> calls;
  int32_t c = GetMouseX(), d = GetMouseY();
  bool decide = t->pending_decide != 0, cancel = t->pending_cancel != 0, skip = t->pending_skip != 0;
  // The presses are copied and cleared before anything is decided, so a press that finds no taker
  // in this step is gone. The last key is likewise taken even while the mouse leads.
  t->pending_decide = t->pending_cancel = t->pending_skip = 0;
  int ch = TakeLastKey();
  const int32_t ox = t->region_offset_x, oy = t->region_offset_y;
  int32_t o = c, m = d;

  // The work sits in a lambda so that its early returns still lead to OpenCalls, which has to run
  // once per step to drop the arguments and supply the result.
  auto step = [&]() {
    // 1. The mouse leads, or the region screen has only just begun.
    if (platform::TimeGetTime() - g_region_guard < kKeyboardGuardMs || GetMouseActive()) {
      // While the mouse leads, no region stays chosen by its key.
      for (ClickRegion* r = t->regions; r; r = r->next) r->key_selected = 0;
    } else {
      // 2. The keyboard leads: the arrows move the focus.
      auto focus_on = [&](ClickRegion* r) {
        f->region_refs[kFocused] = f->region_refs[kLastKeyboard] = r->handle;
        o = Add(CentreX(*r), ox);
        m = Add(CentreY(*r), oy);
        SetMousePos(o, m);
      };
      // With a live focus an arrow moves to the neighbour, or nowhere if there is none. Without
      // one, focus goes to the last keyboard region if it still exists, else to the first region
      // that has a key.
      if (ClickRegion* focused = FindHandle(t, f->region_refs[kFocused])) {
        if (Direction dir = DirectionOf(ch); dir != Direction::None) {
          if (ClickRegion* next = Neighbour(t, *focused, dir)) focus_on(next);
        }
      } else {
        ClickRegion* r = FindHandle(t, f->region_refs[kLastKeyboard]);
        for (ClickRegion* k = t->regions; !r && k; k = k->next)
          if (k->key != 0) r = k;
        if (r) focus_on(r);
      }
      // 3. A region chosen by its key stays chosen while the point is on it.
      if (ch == 0) {
        // The key is replayed from the chosen region. One key press can thus carry through several
        // steps: the first selects the region and moves the pointer, a later one enters it, and
        // the next replay finds hover set and turns into a decide.
        for (ClickRegion* r = t->regions; r; r = r->next) {
          if (!r->key_selected) continue;
          if (Contains(*r, Sub(o, ox), Sub(m, oy))) ch = r->key;
          else r->key_selected = 0;
        }
      }
      // 4. A region's own key selects it; once hovered it counts as a decide.
      if (ch != 0) {
        for (ClickRegion* r = t->regions; r; r = r->next) {
          if (r->key != ch) continue;
          f->region_refs[kFocused] = r->handle;
          // Clearing the last keyboard region makes a later loss of focus fall back to the first
          // region with a key, unless entering a region sets it again.
          f->region_refs[kLastKeyboard] = 0;
          SetMousePos(Add(CentreX(*r), ox), Add(CentreY(*r), oy));
          r->key_selected = 1;
          if (r->hover != 0) decide = true;
        }
      }
    }
    // 5. The wheel and the direction codes go to their callback.
    if (uint32_t wheel = f->region_callbacks[kWheelCallback]) {
      // These presses are taken only when a callback is set to receive them. Wheel up together
      // with the up code gives 1 + 8 = 9.
      int32_t bits = 0;
      if (TakeKeyPress(kInputWheelUp)) bits |= 1;
      if (TakeKeyPress(kInputWheelDown)) bits |= 2;
      if (TakeKeyPress(kInputHideWindow)) bits |= 4;
      if (TakeKeyPress(kInputUp)) bits |= 8;
      if (TakeKeyPress(kInputDown)) bits |= 16;
      if (bits) {
        Queue(calls, wheel, {o, m, bits});
        return;
      }
    }
    // 6.-9. The presses.
    c = Sub(c, ox);
    // From here on the point is relative to the offset, as the regions are. The decide, cancel and
    // skip callbacks receive it in this form, while the wheel callback gets the page point.
    d = Sub(d, oy);
    const int32_t depth = t->depth;
    if (decide) {
      for (ClickRegion* r = t->regions; r; r = r->next) {
        // Hover is 0 outside, 1 entered and 2 clicked. A region clicked once is passed over until
        // the point leaves and enters again, so a further decide goes to the frame's own callback.
        if (r->depth < depth || r->hover != 1) continue;
        Queue(calls, r->click, RegionArgs(*r));
        r->hover = 2;
        SetMousePos(kRestoreMouse, kRestoreMouse);
        return;
      }
      if (uint32_t cb = f->region_callbacks[kDecideCallback]) {
        Queue(calls, cb, {c, d});
        SetMousePos(kRestoreMouse, kRestoreMouse);
        return;
      }
    }
    // Reached with decide set as well, when neither a region nor the decide callback took it.
    if (cancel) {
      if (uint32_t cb = f->region_callbacks[kCancelCallback]) {
        Queue(calls, cb, {c, d});
        SetMousePos(kRestoreMouse, kRestoreMouse);
        return;
      }
    }
    if (skip) {
      if (uint32_t cb = f->region_callbacks[kSkipCallback]) {
        Queue(calls, cb, {c, d});
        return;
      }
    }
    // 10. The regions the point has left.
    ClickRegion* hit = nullptr;
    for (ClickRegion* r = t->regions; r && !hit; r = r->next)
      if (Contains(*r, c, d)) hit = r;
    // A left region without a leave callback is reset and the search goes on; one with a callback
    // ends the step, so the next region's enter callback waits for a later one.
    for (ClickRegion* r = t->regions; r; r = r->next) {
      if (r == hit || (r->hover != 1 && r->hover != 2)) continue;
      // The focus is dropped only when the mouse leads; the keyboard needs it as the starting
      // point for the next arrow.
      if (GetMouseActive()) f->region_refs[kFocused] = 0;
      r->hover = 0;
      if (r->leave) {
        Queue(calls, r->leave, RegionArgs(*r));
        return;
      }
    }
    // While a region is still hovered no other may be entered, which keeps one hovered at a time.
    for (ClickRegion* r = t->regions; r; r = r->next)
      if (r->hover > 0) return;
    // 11. The region the point has entered.
    for (ClickRegion* r = t->regions; r; r = r->next) {
      if (r->depth < depth || !Contains(*r, c, d)) continue;
      f->region_refs[kFocused] = r->handle;
      // Remembered so that the arrows can pick up from here when the keyboard takes over from the
      // mouse.
      if (r->key) f->region_refs[kLastKeyboard] = r->handle;
      r->hover = 1;
      Queue(calls, r->enter, RegionArgs(*r));
      return;
    }
  };
  step();
  OpenCalls(argc, discard, calls);
}

int mouse_capture_init(int argc) {
  // Sets the first three slots alone. The button callbacks are untouched, so they may be set
  // before or after this call.
  SetCallbacks(argc, g_capture_callbacks, 3, "mouse_capture_init");
  g_now = g_before = CaptureRecord{};
  const platform::Point p = CursorInPage();
  g_now.x = p.x;
  g_now.y = p.y;
  // The first step reports a move.
  g_before.x = p.x - 999;
  g_before.y = p.y - 999;
  AddWindowHook(MouseCaptureWndProc);
  return Result(0);
}

int mouse_capture_end(int) {
  RemoveWindowHook(MouseCaptureWndProc);
  // A button may still be down at this point, so capture and confinement are lifted here without
  // waiting for its release.
  platform::ReleaseCapture();
  platform::ClipCursor(GetMainWindow(), nullptr);
  return Result(0);
}

void mouse_capture_step(int argc, int discard) {
  std::vector<PendingCall> calls;
  const platform::Point p = CursorInPage();
  g_now.x = p.x;
  g_now.y = p.y;
  const int32_t x = p.x, y = p.y;
  int32_t bits = 0;
  if (TakeKeyPress(kInputWheelUp)) bits |= 1;
  if (TakeKeyPress(kInputWheelDown)) bits |= 2;
  if (TakeKeyPress(kInputHideWindow)) bits |= 4;
  if (bits) Queue(calls, g_capture_callbacks[kWheelCaptureCallback], {x, y, bits});
  if (g_now.both) {
    // Both buttons at once cancel whatever either was doing.
    if (g_before.left.state == 2)
      Queue(calls, g_capture_callbacks[kLeftCallbacks + 6], {g_before.left.press_x, g_before.left.press_y});
    if (g_before.right.state == 2)
      Queue(calls, g_capture_callbacks[kRightCallbacks + 6], {g_before.right.press_x, g_before.right.press_y});
    g_now = CaptureRecord{};
    g_now.x = x;
    g_now.y = y;
    g_before = CaptureRecord{};
  } else {
    StepButton(g_now.left, g_before.left, x, y, g_capture_callbacks + kLeftCallbacks, calls);
    StepButton(g_now.right, g_before.right, x, y, g_capture_callbacks + kRightCallbacks, calls);
  }
  const int32_t l = g_now.left.pressed, r = g_now.right.pressed;
  if (x != g_before.x || y != g_before.y) Queue(calls, g_capture_callbacks[kChangedCallback], {x, y, l, r});
  // Queued last, so the position callback runs before the others of this step. The builtin's
  // result comes from the callback queued first, such as the wheel's when the wheel was turned.
  Queue(calls, g_capture_callbacks[kPositionCallback], {x, y, l, r});
  // The copy has to follow StepButton, which needs the old state to recognise a new press or drag.
  g_before = g_now;
  OpenCalls(argc, discard, calls);
}

int set_mouse_capture_left(int argc) {
  // Takes seven hashes in slot order, from press to cancelled drag.
  SetCallbacks(argc, g_capture_callbacks + kLeftCallbacks, 7, "set_mouse_capture_left");
  return Result(0);
}

int set_mouse_capture_right(int argc) {
  SetCallbacks(argc, g_capture_callbacks + kRightCallbacks, 7, "set_mouse_capture_right");
  return Result(0);
}

}  // namespace builtins
