/*
 * Runs the program's one main window and a Windows-style message loop for it, over SDL or,
 * headless, over a picture in memory. SDL events, fed messages and due script entries become
 * messages in g_input; PeekMessage hands out posted messages first, then input, the quit request,
 * a paint and due timers, and DispatchMessage passes them to the window's procedure. Drawing goes
 * to a canvas of the client's size, which Present copies to the display with the menu strip and
 * the overlay. The posted messages, the quit request and the title have locks; the rest of the
 * state has none and belongs to the main thread.
 */
#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/filedialog.h"
#include "platform/gui.h"
#include "platform/infowindow.h"
#include "platform/ipc.h"
#include "platform/menu.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace platform {

namespace {

// ---- state --------------------------------------------------------------------

struct Window {
  // Each window takes the next number from g_next_id, so an id kept from a destroyed window no
  // longer matches in Find.
  WindowId id = 0;
  WindowProc proc = nullptr;
  std::string title;  // CP932, guarded by g_title_mutex
  Point pos;          // headless position; the real one asks SDL
  // The size the program draws at. In full screen it stays the size asked for, and the picture is
  // scaled to the display through FitBox.
  Size client;
  bool visible = false;
  bool minimized = false;
  bool resizable = false;
  bool paint_pending = false;
  uint32_t menu = 0;  // the menu bar shown above the client area
  // Keeps its value during full screen, when no strip is laid out above the client. Read it
  // through Bar(), which gives 0 then.
  int bar = 0;        // its height at the client width
  bool accept_drops = false;
  bool fullscreen = false;
  bool fullscreen_strip = false;  // the menu strip shown over the top of the display
  Point windowed_pos;  // where the window was before full screen
  bool covering = false;  // full screen as a borderless window over the display
  Size covered;           // the window's size before it covered the display
  // Grows by Union until PeekMessage, UpdateWindow or BeginPaint moves it into painting.
  // Invalidations made during a paint gather here again and lead to another WM_PAINT.
  WinRect update;    // pending invalidation
  WinRect painting;  // what the WM_PAINT being handled covers
  bool in_paint = false;
  // Needed because an empty painting otherwise means "draw anywhere in the client area". DrawClip
  // looks at this flag first and then lets nothing through. EndPaint clears it.
  bool validated = false;  // the paint being handled was validated whole

  SDL_Window* sdl = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* canvas = nullptr;  // the client area's persistent picture
  SDL_Texture* source = nullptr;  // upload texture for PaintPixels
  // The image size the source texture was made for. PaintPixels keeps the texture between calls
  // and makes a new one when the size differs.
  int source_w = 0, source_h = 0;

  // Headless: the client area's picture, BGR24 rows of client.width pixels.
  std::vector<uint8_t> frame;
};

// A repeating timer, unique by window and id. due is a TimeGetTime value compared through signed
// differences, so it stays right when the 32-bit clock wraps.
struct Timer {
  WindowId window;
  uintptr_t id;
  uint32_t interval;
  uint32_t due;
};

// One entry of the event script. Its message is stored with window 0, which FeedMessage replaces
// by the main window's id when the entry falls due.
struct ScriptEvent {
  uint32_t at;  // ms after the script was loaded
  Message m;
  bool menu = false;     // opens the menu bar, choosing:
  uint32_t choice = 0;
  bool file = false;     // answers the next file dialog instead:
  std::optional<std::string> name = std::nullopt;
};

// Taken during static initialisation, which for a program runs on the thread that goes on to enter
// main.
const std::thread::id g_main_thread = std::this_thread::get_id();

std::unique_ptr<Window> g_win;
WindowId g_next_id = 1;
Point g_test_frame;  // SetHeadlessFrameForTests
bool g_video_inited = false;
// An SDL event type of our own, 0 until the first real window registers it. PostMessage pushes one
// from other threads to end a wait inside SDL; TranslateSdlEvent has no case for it, so it does
// nothing else.
Uint32 g_wake_event = 0;
std::mutex g_title_mutex;

// Posted messages and the quit request may come from any thread.
std::mutex g_post_mutex;
std::condition_variable g_post_cv;  // a headless wait wakes on a post
std::deque<Message> g_posted;
bool g_quit_pending = false;
int g_quit_code = 0;

// Input that has arrived but has not been taken. g_async_keys already includes its effect, while
// g_sync_keys follows as PeekMessage removes each message.
std::deque<Message> g_input;
std::deque<SDL_Event> g_sdl_pending;
std::vector<Timer> g_timers;

// Key state: [vk] bit 0x80 down, bit 0x01 toggled. "sync" follows the messages
// taken, "async" the input as it arrives.
uint8_t g_sync_keys[256];
uint8_t g_async_keys[256];

WindowId g_capture = 0;
// Armed by TrackMouseLeave and used up by the next WM_MOUSELEAVE from SDL, so the program has to
// arm it again for each leave it wants to hear of.
bool g_track_leave = false;
bool g_clipped = false;
WinRect g_clip;             // client rectangle the cursor is held in
bool g_headless_focus = true;
int g_cursor_count = 0;
Point g_headless_cursor;  // client position of the last fed mouse message

std::vector<std::string> g_registered;  // lower-cased, index + 0xC000
// File lists by the number WM_DROPFILES carries in wparam. Numbers rise, so erasing the first
// entry once there are more than eight drops the oldest list.
std::map<uintptr_t, std::vector<std::string>> g_drops;
uintptr_t g_next_drop = 1;
std::vector<std::string> g_dropping;
// True between SDL's begin and complete events. Files then gather in g_dropping and make one
// WM_DROPFILES together.
bool g_drop_open = false;

std::vector<ScriptEvent> g_script;
size_t g_script_next = 0;
uint32_t g_script_base = 0;

// While set, a box, menu or dialog owns the input: SDL's input events go to this function and make
// no window messages.
ModalEventSink g_modal_sink = nullptr;
Overlay g_overlay = nullptr;
// Keys and buttons the window saw go down and a modal loop saw let go: the
// window gets their releases once the loop is over, so nothing stays down.
bool g_let_go_meanwhile[256];
bool g_pressed_meanwhile[256];  // went down while a modal loop had the input

// Alt went down and no other key since: its release opens the menu.
bool g_alt_alone = false;

// Gives null for 0 and for the id of a window that is gone. Code that sends a message has to look
// the window up again afterwards, since the procedure may have destroyed it.
Window* Find(WindowId w) { return g_win && w != 0 && g_win->id == w ? g_win.get() : nullptr; }
Window* FindReal(WindowId w) {
  Window* win = Find(w);
  return win && win->sdl ? win : nullptr;
}

// The menu strip above the client area (none in full screen, where the menu
// shows only while it is open).
int Bar(const Window* win) { return win && !win->fullscreen ? win->bar : 0; }
// The height depends on the width given, so it has to be worked out again whenever the width
// changes.
int BarFor(const Window* win, int width) { return win->menu ? MenuBarHeight(win->menu, width) : 0; }
// In full screen, a window y on the strip shown over the display's top.
bool OnFullScreenStrip(const Window* win, int window_width, int y) {
  return win->fullscreen && win->fullscreen_strip && y < BarFor(win, window_width);
}

// The signed difference survives the clock's wrap: with now 5 and at 0xFFFFFFFB, now - at is 10,
// so the time has come; with at one above now it is -1 and has not. It holds for times less than
// 2^31 ms apart.
bool Due(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

// Right and bottom are exclusive, so rectangles that only touch have nothing in common and give
// the empty rectangle.
WinRect Intersect(WinRect a, WinRect b) {
  WinRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return {};
  return r;
}
bool Empty(const WinRect& r) { return r.right <= r.left || r.bottom <= r.top; }
// The bounding box, which may cover ground in neither part: {0,0,10,10} and {50,50,60,60} give
// {0,0,60,60}. An empty side is skipped, or its zero corner would stretch the result to the
// origin.
WinRect Union(WinRect a, WinRect b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}
SDL_Rect ToSdl(WinRect r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// ---- full-screen geometry ---------------------------------------------------------

// Where the client area lies on an output of the given size in full screen:
// as large as fits, centred.
struct Letterbox {
  double scale = 1.0;
  int x = 0, y = 0, w = 0, h = 0;
};

// A 640 x 480 client on 1920 x 1080 has ratios 3.0 and 2.25; the smaller wins, so the box is 1440
// x 1080 at x = (1920 - 1440) / 2 = 240, y = 0. A size of zero or less gives an empty box with
// scale 1, so the point conversions can still divide by it.
Letterbox FitBox(Size client, int out_w, int out_h) {
  Letterbox b;
  if (client.width <= 0 || client.height <= 0 || out_w <= 0 || out_h <= 0) return b;
  b.scale = std::min(double(out_w) / client.width, double(out_h) / client.height);
  b.w = std::max(1, int(client.width * b.scale + 0.5));
  b.h = std::max(1, int(client.height * b.scale + 0.5));
  b.x = (out_w - b.w) / 2;
  b.y = (out_h - b.h) / 2;
  return b;
}

// In window coordinates (which the mouse reports); headless the display is
// the primary one of GetDesktopInfo.
Letterbox WindowBox(const Window* win) {
  // Uses the window's size because mouse events come in those units. Present fits the same client
  // to the renderer's output size instead, which is what it draws in.
  int w = 0, h = 0;
  if (win->sdl) {
    SDL_GetWindowSize(win->sdl, &w, &h);
  } else {
    DesktopInfo d = GetDesktopInfo();
    w = d.primary_width;
    h = d.primary_height;
  }
  return FitBox(win->client, w, h);
}

// A point of the window (as the mouse reports it) in client coordinates.
Point WindowToClientPoint(const Window* win, int x, int y) {
  if (!win->fullscreen) return {x, y - Bar(win)};
  Letterbox b = WindowBox(win);
  // floor rather than a plain cast, so that points just left of or above the picture stay outside
  // it: with the box at x = 240 and scale 2.25, window x 239 gives -0.44, which becomes -1 and not
  // 0.
  return {int(std::floor((x - b.x) / b.scale)), int(std::floor((y - b.y) / b.scale))};
}

// The reverse of WindowToClientPoint: with the box at x = 240 and scale 2.25, client x 100 is
// window x 240 + 225 = 465. In a normal window only the menu strip's height is added.
Point ClientToWindowPoint(const Window* win, Point p) {
  if (!win->fullscreen) return {p.x, p.y + Bar(win)};
  Letterbox b = WindowBox(win);
  return {b.x + int(std::floor(p.x * b.scale)), b.y + int(std::floor(p.y * b.scale))};
}

void ReleaseClip() {
  if (!g_clipped) return;
  g_clipped = false;
  g_clip = {};
  if (g_win && g_win->sdl) SDL_SetWindowMouseRect(g_win->sdl, nullptr);
}

// ---- key state ------------------------------------------------------------------

bool IsToggleKey(uint32_t vk) { return vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL; }

// One rule for both key tables: QueueInput applies a message to g_async_keys as it arrives,
// PeekMessage applies it to g_sync_keys as it is taken. Messages that are neither keys nor buttons
// change nothing.
void ApplyToKeys(uint8_t* keys, const Message& m) {
  auto set = [&](uint32_t vk, bool down) {
    // wparam of a fed or scripted message can be any number, and a larger one would write outside
    // the table.
    if (vk >= 256) return;
    if (down)
      keys[vk] |= 0x80;
    else
      keys[vk] &= static_cast<uint8_t>(~0x80);
  };
  switch (m.msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      uint32_t vk = static_cast<uint32_t>(m.wparam);
      bool repeat = (static_cast<uint32_t>(m.lparam) & (1u << 30)) != 0;
      // Bit 30 of lparam marks a key that was already down. Without this test, auto-repeat of a
      // held Caps Lock would flip its state over and over.
      if (vk < 256 && IsToggleKey(vk) && !repeat) keys[vk] ^= 0x01;
      set(vk, true);
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: set(static_cast<uint32_t>(m.wparam), false); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: set(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: set(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: set(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: set(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: set(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set(VK_MBUTTON, false); break;
    default: break;
  }
}

// Keeps only the toggle bit: keys go up, but Caps Lock and the like stay as they were.
void ClearDownKeys() {
  for (int i = 0; i < 256; ++i) {
    g_sync_keys[i] &= 0x01;
    g_async_keys[i] &= 0x01;
  }
}

// Reads the arrival state, so the bits fit the moment a message is queued, not the moment the
// program takes it.
uintptr_t MouseKeyBits() {
  uintptr_t k = 0;
  if (g_async_keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (g_async_keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (g_async_keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (g_async_keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (g_async_keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

// Relies on the mouse codes between these two being consecutive. In the Windows numbering the
// wheel lies just past the range, which matters because its lparam holds screen and not client
// coordinates.
bool IsMouseMessage(uint32_t msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK; }

void QueueInput(Message m) {
  ApplyToKeys(g_async_keys, m);
  // Moves are coalesced, as a window only ever sees the latest position.
  if (m.msg == WM_MOUSEMOVE && !g_input.empty() && g_input.back().msg == WM_MOUSEMOVE &&
      g_input.back().window == m.window) {
    // Only a move at the very end of the queue is replaced. A click in between keeps the moves on
    // its two sides apart, so the program still sees where the pointer was before the click.
    g_input.back() = m;
    return;
  }
  g_input.push_back(m);
}

// ---- painting helpers -------------------------------------------------------------

void ApplyClip(Window* win) {
  // Limits the renderer to the rectangle being painted, or lifts the limit outside a paint.
  // MakeCanvas and Present clear the clip for their own copying and call this at the end to bring
  // it back.
  if (!win->renderer) return;
  if (win->in_paint && !Empty(win->painting)) {
    SDL_Rect r = ToSdl(win->painting);
    SDL_RenderSetClipRect(win->renderer, &r);
  } else {
    SDL_RenderSetClipRect(win->renderer, nullptr);
  }
}

// (Re)makes the canvas at the client size, keeping what it showed.
void MakeCanvas(Window* win) {
  if (!win->renderer) return;
  // SDL makes no texture with a side of zero, so an empty client area still gets a 1 x 1 canvas.
  int w = std::max(win->client.width, 1), h = std::max(win->client.height, 1);
  SDL_Texture* fresh =
      SDL_CreateTexture(win->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
  // On failure the previous canvas, if any, stays in use.
  if (!fresh) return;
  SDL_SetRenderTarget(win->renderer, fresh);
  SDL_RenderSetClipRect(win->renderer, nullptr);
  SDL_SetRenderDrawColor(win->renderer, 0, 0, 0, 255);
  SDL_RenderClear(win->renderer);
  // The old picture is copied at its own size to the top left: a larger canvas has black to the
  // right and below until it is painted, a smaller one cuts the picture off.
  if (win->canvas) {
    int ow = 0, oh = 0;
    SDL_QueryTexture(win->canvas, nullptr, nullptr, &ow, &oh);
    SDL_Rect r{0, 0, ow, oh};
    SDL_RenderCopy(win->renderer, win->canvas, nullptr, &r);
    SDL_DestroyTexture(win->canvas);
  }
  win->canvas = fresh;
  ApplyClip(win);
}

// Builds the whole display picture anew each time from the canvas, so it can be called whenever
// the window needs showing, without a WM_PAINT.
void Present(Window* win) {
  if (!win->renderer) return;
  SDL_SetRenderTarget(win->renderer, nullptr);
  SDL_RenderSetClipRect(win->renderer, nullptr);
  SDL_SetRenderDrawColor(win->renderer, 0, 0, 0, 255);
  // Also makes the black bars beside the picture in full screen, which the canvas copy does not
  // cover.
  SDL_RenderClear(win->renderer);
  if (win->canvas) {
    if (win->fullscreen) {
      int ow = 0, oh = 0;
      SDL_GetRendererOutputSize(win->renderer, &ow, &oh);
      Letterbox b = FitBox(win->client, ow, oh);
      SDL_Rect d{b.x, b.y, b.w, b.h};
      SDL_SetTextureScaleMode(win->canvas, SDL_ScaleModeLinear);
      SDL_RenderCopy(win->renderer, win->canvas, nullptr, &d);
    } else {
      SDL_Rect client{0, Bar(win), win->client.width, win->client.height};
      SDL_RenderCopy(win->renderer, win->canvas, nullptr, &client);
    }
  }
  // Bar() is 0 in full screen, so this strip and the one below are never both drawn. This one has
  // its own space above the client; the full-screen one lies over the picture and spans the
  // output's width.
  if (Bar(win) > 0) PaintMenuStrip(win->renderer, win->menu, win->client.width, Bar(win));
  if (win->fullscreen && win->fullscreen_strip && win->menu) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(win->renderer, &ow, &oh);
    if (int bar = BarFor(win, ow); bar > 0) PaintMenuStrip(win->renderer, win->menu, ow, bar);
  }
  // Drawn straight onto the display and not into the canvas, so the overlay leaves no trace once a
  // later Present runs without it.
  if (g_overlay) g_overlay(win->renderer);
  SDL_RenderPresent(win->renderer);
  // Between calls the canvas has to be the render target: PaintPixels and FillWindowRect draw into
  // whatever is current and do not set it themselves.
  SDL_SetRenderTarget(win->renderer, win->canvas);
  ApplyClip(win);
}

// (Re)makes the headless picture at the client size, keeping what it showed.
void MakeFrame(Window* win, Size old) {
  // win->client must already hold the new size, while old describes the rows still in frame. Rows
  // have no padding, so a change of width moves each one: from 4 to 6 pixels wide, row 1 goes from
  // byte 12 to byte 18. That is why the copy runs row by row.
  if (win->sdl) return;
  std::vector<uint8_t> fresh(size_t(win->client.width) * size_t(win->client.height) * 3, 0);
  const int rows = std::min(old.height, win->client.height);
  const size_t bytes = size_t(std::min(old.width, win->client.width)) * 3;
  for (int y = 0; y < rows && bytes > 0; ++y)
    std::copy_n(win->frame.data() + size_t(y) * size_t(old.width) * 3, bytes,
                fresh.data() + size_t(y) * size_t(win->client.width) * 3);
  win->frame = std::move(fresh);
}

// Where drawing may go now: the rectangle being painted, else the client area.
WinRect DrawClip(const Window* win) {
  WinRect all{0, 0, win->client.width, win->client.height};
  // Has to come before the next test: a paint that was validated whole also has an empty painting,
  // which would otherwise open the entire client area.
  if (win->in_paint && win->validated) return {};
  if (win->in_paint && !Empty(win->painting)) return Intersect(win->painting, all);
  return all;
}

// Takes on a new client size in a fixed order: size, picture, invalidation, then WM_SIZE, so the
// procedure finds everything ready at the new size. An SDL event that repeats a size already set
// by SetClientSize changes nothing and sends no second message. win must not be used after the
// call, as the procedure may have destroyed the window.
void ClientResized(Window* win, int w, int h, uintptr_t kind) {
  bool changed = win->client.width != w || win->client.height != h;
  Size old = win->client;
  win->client = {w, h};
  if (changed) {
    MakeFrame(win, old);
    MakeCanvas(win);
    InvalidateWindowRect(win->id, nullptr);
  }
  if (changed || kind != SIZE_RESTORED) SendMessage(win->id, WM_SIZE, kind, MakeMouseLparam(w, h));
}

// ---- SDL events -----------------------------------------------------------------

bool IsExtendedKey(int sc) {
  // These keys set bit 24 of lparam. It is how a program tells right Ctrl from left, or the
  // keypad's Enter from the main one, since each pair shares a virtual key code.
  switch (sc) {
    case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_DELETE:
    case SDL_SCANCODE_HOME:
    case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP:
    case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_UP:
    case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_KP_ENTER:
    case SDL_SCANCODE_KP_DIVIDE:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_PRINTSCREEN:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_APPLICATION: return true;
    default: return false;
  }
}

// A key message as the keyboard makes it. Alt's own release no longer
// carries the modifier; it is a system key too. Alt combinations and F10 are
// system keys; with Ctrl also held they are not.
Message KeyMessage(uint32_t vk, bool down, bool alt_held, bool ctrl_held, bool extended, bool repeat,
                   WindowId window) {
  bool alt = alt_held || vk == VK_MENU;
  // Alt+F4 is a system key and carries the Alt bit. Ctrl+Alt+X is an ordinary key but still
  // carries the bit. F10 alone is a system key without it.
  bool sys = (alt && !ctrl_held) || vk == VK_F10;
  uint32_t msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // A release is marked as "was down" whatever repeat says.
  return {msg, vk, MakeKeyLparam(extended, alt, down ? repeat : true, !down), window};
}

// Queues the key message and, for a few keys, a WM_CHAR after it. Keys with no virtual key code
// make no message at all.
void TranslateKey(Window* win, const SDL_KeyboardEvent& k) {
  bool numlock = (k.keysym.mod & KMOD_NUM) != 0;
  uint32_t vk = VirtualKeyFromScancode(k.keysym.scancode, numlock);
  if (vk == 0) return;
  bool down = k.type == SDL_KEYDOWN;
  bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
  Message m = KeyMessage(vk, down, (k.keysym.mod & KMOD_ALT) != 0, ctrl,
                         IsExtendedKey(k.keysym.scancode), k.repeat != 0, win->id);
  QueueInput(m);
  // Releases and system keys type nothing, so Alt+Return, for one, gives no '\r'.
  if (!down || m.msg == WM_SYSKEYDOWN) return;
  // Characters of the keys that type none through text input.
  uintptr_t ch = 0;
  if (vk == VK_RETURN)
    ch = '\r';
  else if (vk == VK_ESCAPE)
    ch = 0x1B;
  else if (vk == VK_BACK)
    ch = 0x08;
  else if (vk == VK_TAB)
    ch = '\t';
  else if (ctrl && vk >= 'A' && vk <= 'Z')
    ch = vk - 'A' + 1;
  // Other characters arrive as SDL_TEXTINPUT and go through TranslateText. Ctrl with a letter
  // gives its control code: Ctrl+C is 'C' - 'A' + 1 = 3.
  if (ch) QueueInput({WM_CHAR, ch, 1, win->id});
}

// Each CP932 byte is a WM_CHAR of its own, so a double-byte character comes as two messages, lead
// byte first, and the receiver has to join them.
void TranslateText(Window* win, const char* utf8) {
  std::string sjis = Utf8ToCp932(utf8);
  for (unsigned char c : sjis) QueueInput({WM_CHAR, c, 1, win->id});
}

Point GlobalMouse() {
  int x = 0, y = 0;
  // Over the window its own motion events are current. SDL's global state
  // on X11 follows raw device motion, which a warped or synthetic pointer
  // (xdotool, remote desktops) never sends, so it can lag far behind.
  if (g_win && g_win->sdl && SDL_GetMouseFocus() == g_win->sdl) {
    int wx = 0, wy = 0;
    SDL_GetMouseState(&x, &y);
    SDL_GetWindowPosition(g_win->sdl, &wx, &wy);
    return {wx + x, wy + y};
  }
  SDL_GetGlobalMouseState(&x, &y);
  return {x, y};
}

void TranslateMouseButton(Window* win, const SDL_MouseButtonEvent& b) {
  bool down = b.type == SDL_MOUSEBUTTONDOWN;
  // SDL counts clicks in a row, and every second one is reported as a double click: counts 1, 2,
  // 3, 4 give down, double, down, double.
  bool dbl = down && b.clicks >= 2 && b.clicks % 2 == 0;
  uint32_t msg;
  switch (b.button) {
    case SDL_BUTTON_LEFT:
      msg = down ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
      break;
    case SDL_BUTTON_RIGHT:
      msg = down ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
      break;
    case SDL_BUTTON_MIDDLE:
      msg = down ? (dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
      break;
    default: return;
  }
  Point c = WindowToClientPoint(win, b.x, b.y);
  int window_width = 0;
  SDL_GetWindowSize(win->sdl, &window_width, nullptr);
  // In a normal window the strip lies above the client, where y is negative. In full screen it
  // covers part of the picture, so the raw window y is tested instead. A window that holds the
  // capture gets the button even there.
  if (((c.y < 0 && Bar(win) > 0) || OnFullScreenStrip(win, window_width, b.y)) && g_capture != win->id) {
    // A press on the menu strip opens the menu; the strip is not the game's.
    if (down && b.button == SDL_BUTTON_LEFT)
      QueueInput({WM_SYSCOMMAND, SC_MOUSEMENU, MakeMouseLparam(b.x, b.y), win->id});
    return;
  }
  // The key bits describe the state after this button changed.
  Message m{msg, 0, MakeMouseLparam(c.x, c.y), win->id};
  // Applied before wparam is worked out. QueueInput applies the message once more, which does no
  // harm because setting or clearing the same bit twice gives the same result.
  ApplyToKeys(g_async_keys, m);
  m.wparam = MouseKeyBits();
  QueueInput(m);
}

// Size, activation, focus and move messages are sent to the procedure during the pump, ahead of
// anything still waiting in g_input. Close and leave are queued instead and keep their place among
// the other input.
void TranslateWindowEvent(Window* win, const SDL_WindowEvent& e) {
  // Copied because the procedure may destroy the window during the first of two messages; the
  // second then finds no window and win is not touched again.
  WindowId id = win->id;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      // A modal box disables its owner, close button included.
      if (!g_modal_sink) QueueInput({WM_SYSCOMMAND, SC_CLOSE, 0, win->id});
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      win->minimized = false;
      if (win->fullscreen) {  // the display's size; the client keeps its own
        Present(win);
        break;
      }
      // SDL gives the outer size. The strip's height for the new width is worked out first and
      // then taken off: 500 high with a strip of 20 leaves a client of 480.
      win->bar = BarFor(win, e.data1);
      ClientResized(win, e.data1, std::max(e.data2 - Bar(win), 0), SIZE_RESTORED);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      win->minimized = true;
      SendMessage(win->id, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      win->minimized = false;
      if (win->fullscreen) break;  // some desktops report full screen so
      SendMessage(win->id, WM_SIZE, SIZE_MAXIMIZED,
                  MakeMouseLparam(win->client.width, win->client.height));
      break;
    case SDL_WINDOWEVENT_RESTORED:
      // A restore that does not follow a minimise is left alone here, since a change of size comes
      // with its own event.
      if (win->minimized) {
        win->minimized = false;
        InvalidateWindowRect(win->id, nullptr);
        SendMessage(win->id, WM_SIZE, SIZE_RESTORED,
                    MakeMouseLparam(win->client.width, win->client.height));
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      SendMessage(id, WM_ACTIVATE, WA_ACTIVE, 0);
      SendMessage(id, WM_SETFOCUS, 0, 0);  // nothing when the first one destroyed it
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Once the focus is gone the releases of held keys go to another program, so the keys are
      // let go here, before the procedure is told.
      ClearDownKeys();
      ReleaseClip();
      SendMessage(id, WM_ACTIVATE, WA_INACTIVE, 0);
      SendMessage(id, WM_KILLFOCUS, 0, 0);
      break;
    // The canvas still holds the picture, so the program is not asked to paint again.
    case SDL_WINDOWEVENT_EXPOSED: Present(win); break;
    case SDL_WINDOWEVENT_MOVED:
      SendMessage(win->id, WM_MOVE, 0, MakeMouseLparam(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_LEAVE:
      if (g_track_leave && !g_modal_sink) {
        g_track_leave = false;
        QueueInput({WM_MOUSELEAVE, 0, 0, win->id});
      }
      break;
    default: break;
  }
}

// The events a modal loop keeps wholly to itself. Others, such as size, focus and lost render
// targets, still reach the window while a box is open.
bool IsInputEvent(Uint32 type) {
  switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: return true;
    default: return false;
  }
}

uint32_t ButtonKey(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return VK_LBUTTON;
    case SDL_BUTTON_RIGHT: return VK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return VK_MBUTTON;
    default: return 0;
  }
}

// A key or button going down or up while a modal loop has the input.
void NoteModalInput(const SDL_Event& e) {
  uint32_t vk = 0;
  bool up = false;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      vk = VirtualKeyFromScancode(e.key.keysym.scancode, (e.key.keysym.mod & KMOD_NUM) != 0);
      up = e.type == SDL_KEYUP;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      vk = ButtonKey(e.button.button);
      up = e.type == SDL_MOUSEBUTTONUP;
      break;
    default: return;
  }
  if (vk == 0 || vk >= 256) return;
  // Plain assignment on purpose of the last event: a key held before the loop, let go and pressed
  // again inside it ends up false and so still counts as held. A release is noted only for a key
  // the window believes is down.
  g_let_go_meanwhile[vk] = up && (g_async_keys[vk] & 0x80) != 0;
}

// A key pressed while a modal loop has the input counts as held as it
// arrives (a command chosen with Ctrl held can tell), and is let go again
// with nothing for the window: true for such a release.
bool NoteModalKey(const SDL_Event& e) {
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
  uint32_t vk = VirtualKeyFromScancode(e.key.keysym.scancode, (e.key.keysym.mod & KMOD_NUM) != 0);
  if (vk == 0 || vk >= 256) return false;
  // A key already held before the loop fails this test, so its repeats are not marked, and its
  // release returns false and is left to NoteModalInput. A key still held when the loop ends stays
  // down here, and its release later comes as a normal message.
  if (e.type == SDL_KEYDOWN && !(g_async_keys[vk] & 0x80)) {
    ApplyToKeys(g_async_keys, {WM_KEYDOWN, vk, 0, 0});
    g_pressed_meanwhile[vk] = true;
  } else if (e.type == SDL_KEYUP && g_pressed_meanwhile[vk]) {
    ApplyToKeys(g_async_keys, {WM_KEYUP, vk, 0, 0});
    g_pressed_meanwhile[vk] = false;
    return true;
  }
  return false;
}

// The releases a modal loop took, as the window would have had them.
void DeliverModalReleases() {
  // Runs once the last modal sink is gone, so the messages queued here go to the window in the
  // usual way.
  Window* win = g_win.get();
  for (uint32_t vk = 0; vk < 256; ++vk) {
    if (!g_let_go_meanwhile[vk]) continue;
    g_let_go_meanwhile[vk] = false;
    // A key no longer down needs no release, for instance when the focus was lost during the loop
    // and ClearDownKeys let go of everything.
    if (!win || !(g_async_keys[vk] & 0x80)) continue;
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
      int x = 0, y = 0;
      if (win->sdl) SDL_GetMouseState(&x, &y);
      // The position is the pointer's present one; where the button was let go inside the loop is
      // not recorded.
      Point c = WindowToClientPoint(win, x, y);
      uint32_t msg = vk == VK_LBUTTON ? WM_LBUTTONUP : vk == VK_RBUTTON ? WM_RBUTTONUP : WM_MBUTTONUP;
      Message m{msg, 0, MakeMouseLparam(c.x, c.y), win->id};
      ApplyToKeys(g_async_keys, m);
      m.wparam = MouseKeyBits();
      QueueInput(m);
    } else {
      bool sys = vk == VK_MENU || vk == VK_F10;
      QueueInput({sys ? WM_SYSKEYUP : WM_KEYUP, vk, MakeKeyLparam(false, vk == VK_MENU, true, true),
                  win->id});
    }
  }
}

void TranslateSdlEvent(const SDL_Event& e) {
  Window* win = g_win.get();
  if (!win || !win->sdl) {
    // The text of a drop event belongs to whoever takes the event and must be freed with SDL_free,
    // also on the ways out that ignore the drop.
    if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
    return;
  }
  if (g_modal_sink) {
    g_modal_sink(&e);
    if (IsInputEvent(e.type)) {
      // The order matters: NoteModalKey returns true for the release of a key that was also
      // pressed inside the loop, and such a release must not be noted for the window.
      if (!NoteModalKey(e)) NoteModalInput(e);
      if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
      return;
    }
  }
  switch (e.type) {
    case SDL_WINDOWEVENT: TranslateWindowEvent(win, e.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(win, e.key); break;
    case SDL_TEXTINPUT: TranslateText(win, e.text.text); break;
    case SDL_MOUSEMOTION: {
      Point c = WindowToClientPoint(win, e.motion.x, e.motion.y);
      int window_width = 0;
      SDL_GetWindowSize(win->sdl, &window_width, nullptr);
      if (((c.y < 0 && Bar(win) > 0) || OnFullScreenStrip(win, window_width, e.motion.y)) &&
          g_capture != win->id) {
        // Over the menu strip the cursor has left the client area.
        if (g_track_leave) {
          g_track_leave = false;
          QueueInput({WM_MOUSELEAVE, 0, 0, win->id});
        }
        break;
      }
      QueueInput({WM_MOUSEMOVE, MouseKeyBits(), MakeMouseLparam(c.x, c.y), win->id});
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateMouseButton(win, e.button); break;
    case SDL_MOUSEWHEEL: {
      // A flipped wheel reports its steps with the opposite sign; this turns them back so that
      // positive means the same direction on both kinds.
      int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (y == 0) break;
      Point p = GlobalMouse();  // the wheel reports screen coordinates
      QueueInput({WM_MOUSEWHEEL, MakeWheelWparam(y * WHEEL_DELTA, MouseKeyBits()),
                  MakeMouseLparam(p.x, p.y), win->id});
      break;
    }
    case SDL_DROPBEGIN:
      g_drop_open = true;
      g_dropping.clear();
      break;
    case SDL_DROPFILE:
      if (win->accept_drops) g_dropping.push_back(Utf8ToCp932(e.drop.file));
      SDL_free(e.drop.file);
      if (g_drop_open) break;
      [[fallthrough]];  // a drop without a begin is one file
    case SDL_DROPCOMPLETE:
      g_drop_open = false;
      if (!g_dropping.empty()) {
        // The message carries only this number; the program gets the names from GetDroppedFiles.
        uintptr_t id = g_next_drop++;
        g_drops[id] = std::move(g_dropping);
        g_dropping.clear();
        while (g_drops.size() > 8) g_drops.erase(g_drops.begin());
        QueueInput({WM_DROPFILES, id, 0, win->id});
      }
      break;
    case SDL_DROPTEXT: SDL_free(e.drop.file); break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      // The textures' contents are lost, so they are thrown away. With canvas null, MakeCanvas has
      // no old picture to copy and starts black, and the invalidation below makes the program
      // paint it all again.
      if (win->canvas) {
        SDL_DestroyTexture(win->canvas);
        win->canvas = nullptr;
      }
      if (win->source) {
        SDL_DestroyTexture(win->source);
        win->source = nullptr;
      }
      MakeCanvas(win);
      InvalidateWindowRect(win->id, nullptr);
      break;
    default: break;
  }
}

// SDL events are taken into a list first, so a procedure that takes messages
// from inside a sent message continues where the outer loop was.
void PumpSdl() {
  if (!g_win || !g_win->sdl) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) g_sdl_pending.push_back(e);
  while (!g_sdl_pending.empty()) {
    // Copied and removed before it is handled, because the procedure may pump again from inside,
    // or destroy the window, which empties the list.
    SDL_Event next = g_sdl_pending.front();
    g_sdl_pending.pop_front();
    TranslateSdlEvent(next);
  }
}

// ---- event script ------------------------------------------------------------------

void FeedDueScript() {
  // Entries are sorted by time, so the first one still ahead ends the loop. When a slow frame
  // makes several due together, they are all fed at once, in order.
  if (g_script_next >= g_script.size()) return;
  uint32_t elapsed = TimeGetTime() - g_script_base;
  while (g_script_next < g_script.size() && g_script[g_script_next].at <= elapsed) {
    const ScriptEvent& e = g_script[g_script_next++];
    if (e.file) {
      QueueFileDialogAnswer(e.name);
      continue;
    }
    // The choice is queued before the message that opens the menu, so it is already waiting when
    // the menu comes up.
    if (e.menu) QueueMenuChoice(e.choice);
    FeedMessage(e.m);
  }
}

// Base 0 reads "31", "0x1F" and the octal "037" alike as 31, and a minus sign is accepted.
// Anything left over after the number fails, and out is then untouched.
bool ParseNumber(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Gives the key code for a script's name in any case, or 0 when it is unknown. A single letter or
// digit is taken as that key, so "5" is the key '5' and not code 5.
uint32_t VkFromName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.size() == 1 &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
    return static_cast<uint8_t>(name[0]);
  static const std::map<std::string, uint32_t> names = {
      {"BACK", VK_BACK},       {"TAB", VK_TAB},          {"RETURN", VK_RETURN},
      {"ENTER", VK_RETURN},    {"SHIFT", VK_SHIFT},      {"CONTROL", VK_CONTROL},
      {"CTRL", VK_CONTROL},    {"MENU", VK_MENU},        {"ALT", VK_MENU},
      {"CAPITAL", VK_CAPITAL}, {"CAPSLOCK", VK_CAPITAL}, {"ESCAPE", VK_ESCAPE},
      {"ESC", VK_ESCAPE},      {"SPACE", VK_SPACE},      {"PRIOR", VK_PRIOR},
      {"PAGEUP", VK_PRIOR},    {"NEXT", VK_NEXT},        {"PAGEDOWN", VK_NEXT},
      {"END", VK_END},         {"HOME", VK_HOME},        {"LEFT", VK_LEFT},
      {"UP", VK_UP},           {"RIGHT", VK_RIGHT},      {"DOWN", VK_DOWN},
      {"INSERT", VK_INSERT},   {"DELETE", VK_DELETE},    {"NUMLOCK", VK_NUMLOCK},
  };
  if (auto it = names.find(name); it != names.end()) return it->second;
  long long n = 0;
  // "F5" parses as 5 and gives VK_F1 + 4. "F" alone or "F25" falls through and ends as unknown.
  if (name.size() >= 2 && name[0] == 'F' && ParseNumber(name.substr(1), &n) && n >= 1 && n <= 24)
    return VK_F1 + static_cast<uint32_t>(n - 1);
  if (name.rfind("NUMPAD", 0) == 0 && ParseNumber(name.substr(6), &n) && n >= 0 && n <= 9)
    return VK_NUMPAD0 + static_cast<uint32_t>(n);
  if (ParseNumber(name, &n) && n > 0 && n < 256) return static_cast<uint32_t>(n);
  return 0;
}

}  // namespace

// ---- keys and packing -------------------------------------------------------------

uint32_t VirtualKeyFromScancode(int sc, bool numlock) {
  // Works from the key's place on the keyboard and not from the layout, so the result does not
  // follow what the key types. Left and right Shift, Ctrl and Alt share one code. 0 means the key
  // has none.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return VK_F1 + (sc - SDL_SCANCODE_F1);
  // SDL numbers F13 to F24 in a separate run from F1 to F12, hence the second range with its
  // offset of 12.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return VK_F1 + 12 + (sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
    int n = sc - SDL_SCANCODE_KP_1 + 1;
    if (numlock) return VK_NUMPAD0 + n;
    // Indexed by the keypad digit, with slot 0 unused because SDL places keypad 0 after 9 and the
    // switch handles it. With Num Lock off, keypad 7 gives VK_HOME.
    static const uint32_t cursor[10] = {0,        VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                                        VK_CLEAR, VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};
    return cursor[n];
  }
  switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return VK_MENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_KP_0: return numlock ? VK_NUMPAD0 : VK_INSERT;
    case SDL_SCANCODE_KP_PERIOD: return numlock ? VK_DECIMAL : VK_DELETE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_COMMA: return VK_SEPARATOR;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_NONUSBACKSLASH: return VK_OEM_102;
    case SDL_SCANCODE_INTERNATIONAL1: return VK_OEM_102;  // ro
    case SDL_SCANCODE_INTERNATIONAL3: return VK_OEM_5;    // yen
    case SDL_SCANCODE_INTERNATIONAL4: return 0x1C;        // henkan (convert)
    case SDL_SCANCODE_INTERNATIONAL5: return 0x1D;        // muhenkan (non-convert)
    default: return 0;
  }
}

// Packs the key details as Windows does, with a repeat count of 1 in the low bits. Alt's own
// release gives 0xE0000001. Where intptr_t has 64 bits the value stays positive, so test bit 31
// after a cast to uint32_t.
intptr_t MakeKeyLparam(bool extended, bool alt, bool was_down, bool up) {
  uint32_t l = 1;
  if (extended) l |= 1u << 24;
  if (alt) l |= 1u << 29;
  if (was_down) l |= 1u << 30;
  if (up) l |= 1u << 31;
  return static_cast<intptr_t>(l);
}

// The number is the name's place in the list, so the third new name gives kFirstRegisteredMessage
// + 2. Names are compared without case and never removed, which keeps the numbers valid for the
// whole run.
uint32_t RegisterWindowMessage(std::string_view name) {
  std::string lower = SjisLower(name);
  for (size_t i = 0; i < g_registered.size(); ++i)
    if (g_registered[i] == lower) return kFirstRegisteredMessage + static_cast<uint32_t>(i);
  g_registered.push_back(lower);
  return kFirstRegisteredMessage + static_cast<uint32_t>(g_registered.size() - 1);
}

// ---- the window ---------------------------------------------------------------------

WindowId CreateMainWindow(const WindowDesc& desc) {
  // Only one window exists at a time; a second call gets 0 until the first is destroyed.
  if (g_win) return 0;
  auto win = std::make_unique<Window>();
  win->proc = desc.proc;
  win->title = desc.title;
  win->client = {std::max(desc.client_width, 0), std::max(desc.client_height, 0)};
  win->resizable = desc.resizable;
  win->visible = desc.visible;
  win->menu = IsMenu(desc.menu) ? desc.menu : 0;
  win->bar = BarFor(win.get(), win->client.width);
  // Headless, the window stands inside an imagined frame: asked for at x = 100 with a frame 8
  // wide, the client is at 108, and GetWindowFramePosition takes the 8 off again. A real window is
  // placed by SDL below.
  win->pos = {desc.x == CW_USEDEFAULT ? 0 : desc.x + g_test_frame.x,
              desc.y == CW_USEDEFAULT ? 0 : desc.y + g_test_frame.y};

  if (!IsHeadless()) {
    // Ctrl+C in a terminal ends the program as usual; the screen saver is the
    // shell's own decision.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Video may already have been started elsewhere. g_video_inited records that it was started
    // here, and only then does DestroyWindow shut it down.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
      g_video_inited = true;
    }
    if (g_wake_event == 0) g_wake_event = SDL_RegisterEvents(1);
    // Created hidden whatever desc.visible says, so nothing is seen until the procedure has
    // handled WM_CREATE.
    Uint32 flags = SDL_WINDOW_HIDDEN | (desc.resizable ? SDL_WINDOW_RESIZABLE : 0);
    int x = desc.x == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : desc.x;
    int y = desc.y == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : desc.y;
    win->sdl =
        SDL_CreateWindow(Cp932ToUtf8(desc.title).c_str(), x, y, std::max(win->client.width, 1),
                         std::max(win->client.height + Bar(win.get()), 1), flags);
    if (!win->sdl) {
      if (g_video_inited) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_video_inited = false;
      }
      return 0;
    }
    win->renderer =
        SDL_CreateRenderer(win->sdl, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    // Falls back to drawing in software. If that fails too, renderer stays null and the painting
    // functions return without drawing.
    if (!win->renderer) win->renderer = SDL_CreateRenderer(win->sdl, -1, SDL_RENDERER_SOFTWARE);
    MakeCanvas(win.get());
    if (IsTextInputEnabled())
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
    // ShowCursor may have been called before there was a window; the count kept since then is
    // applied now.
    SDL_ShowCursor(g_cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
    ShowCurrentCursor();
    SDL_Keymod mod = SDL_GetModState();
    // The locks may be on before the program starts, and key messages only report changes, so the
    // toggle bits start from what SDL reports. The down bits are kept.
    auto toggle = [](uint32_t vk, bool on) {
      g_sync_keys[vk] = static_cast<uint8_t>((g_sync_keys[vk] & 0x80) | (on ? 1 : 0));
      g_async_keys[vk] = static_cast<uint8_t>((g_async_keys[vk] & 0x80) | (on ? 1 : 0));
    };
    toggle(VK_CAPITAL, (mod & KMOD_CAPS) != 0);
    toggle(VK_NUMLOCK, (mod & KMOD_NUM) != 0);
  } else if (const char* path = std::getenv("TAVORO_EVENT_SCRIPT"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // A bad script is reported on standard error, but the window is still created and runs without
    // it.
    if (!LoadEventScript(text.str(), &error))
      std::fprintf(stderr, "event script %s: %s\n", path, error.c_str());
  }

  MakeFrame(win.get(), {});
  // The id and g_win must be in place before WM_CREATE is sent, or SendMessage and any call the
  // procedure makes with the id would find no window.
  win->id = g_next_id++;
  WindowId id = win->id;
  g_win = std::move(win);
  SendMessage(id, WM_CREATE, 0, 0);
  // The procedure may have destroyed or hidden the window while handling WM_CREATE, so everything
  // is looked up again. When it was destroyed the caller gets 0.
  if (g_win && g_win->id == id && g_win->visible && g_win->sdl) SDL_ShowWindow(g_win->sdl);
  return IsWindow(id) ? id : 0;
}

void DestroyWindow(WindowId w) {
  if (!Find(w)) return;
  // Sent while the window still exists, so the procedure can still use it. The lookup after it
  // covers a procedure that destroys the window from inside this message.
  SendMessage(w, WM_DESTROY, 0, 0);
  Window* win = Find(w);
  if (!win) return;
  ReleaseClip();
  // These hold things made for this window or its renderer and have to let go before both are
  // destroyed below.
  if (win->sdl) {
    ReleaseSdlCursors();
    ReleaseMenuStrip();
    ShutdownGui();
  }
  if (win->source) SDL_DestroyTexture(win->source);
  if (win->canvas) SDL_DestroyTexture(win->canvas);
  if (win->renderer) SDL_DestroyRenderer(win->renderer);
  if (win->sdl) SDL_DestroyWindow(win->sdl);
  // Messages already queued for the window are left; DispatchMessage finds no window for them and
  // does nothing.
  std::erase_if(g_timers, [w](const Timer& t) { return t.window == w; });
  if (g_capture == w) g_capture = 0;
  {
    // GetWindowTitle may be running on another thread and reads g_win under the same lock.
    std::lock_guard lock(g_title_mutex);
    g_win.reset();
  }
  g_sdl_pending.clear();
  if (g_video_inited) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_video_inited = false;
  }
}

bool IsWindow(WindowId w) { return Find(w) != nullptr; }
bool IsRealWindow(WindowId w) { return FindReal(w) != nullptr; }

void SetWindowTitle(WindowId w, std::string_view cp932) {
  Window* win = Find(w);
  if (!win) return;
  {
    std::lock_guard lock(g_title_mutex);
    win->title = std::string(cp932);
  }
  // From another thread only the stored title changes; the visible caption is set on the main
  // thread alone.
  if (win->sdl && IsMainThread()) SDL_SetWindowTitle(win->sdl, Cp932ToUtf8(cp932).c_str());
}

std::string GetWindowTitle(WindowId w) {
  std::lock_guard lock(g_title_mutex);
  Window* win = Find(w);
  return win ? win->title : std::string();
}

Size GetClientSize(WindowId w) {
  Window* win = Find(w);
  return win ? win->client : Size{};
}

void SetClientSize(WindowId w, int width, int height) {
  Window* win = Find(w);
  if (!win) return;
  // No display or texture reaches this far; a script's size beyond it is cut.
  constexpr int kMaxClientSide = 16384;
  width = std::clamp(width, 0, kMaxClientSide);
  height = std::clamp(height, 0, kMaxClientSide);
  // The strip's height for the new width has to be known before the outer size is set: a 640 x 480
  // client with a strip of 20 needs a window 640 x 500.
  win->bar = BarFor(win, width);
  if (win->sdl) SDL_SetWindowSize(win->sdl, std::max(width, 1), std::max(height + Bar(win), 1));
  ClientResized(win, width, height, SIZE_RESTORED);
}

Point GetWindowPosition(WindowId w) {
  Window* win = Find(w);
  if (!win) return {};
  if (win->sdl) {
    Point p;
    SDL_GetWindowPosition(win->sdl, &p.x, &p.y);
    return p;
  }
  return win->pos;
}

Point GetWindowFramePosition(WindowId w) {
  Window* win = Find(w);
  if (!win) return {};
  Point p = GetWindowPosition(w);
  // A window created at a position has its frame there (the window manager
  // puts the client inside), so the frame's corner is what brings it back.
  int top = 0, left = 0;
  if (!win->sdl) return {p.x - g_test_frame.x, p.y - g_test_frame.y};
  // When the border sizes cannot be had, the client's own position is returned.
  if (SDL_GetWindowBordersSize(win->sdl, &top, &left, nullptr, nullptr) == 0) {
    p.x -= left;
    p.y -= top;
  }
  return p;
}

void SetWindowPosition(WindowId w, int x, int y) {
  Window* win = Find(w);
  if (!win) return;
  win->pos = {x, y};
  if (win->sdl) SDL_SetWindowPosition(win->sdl, x, y);
}

// Adds the window's position to the point's place inside it: with the window at 100, 50 and a
// strip of 20, client 0, 0 is screen 100, 70.
Point ClientToScreen(WindowId w, Point p) {
  Point o = GetWindowPosition(w);
  if (Window* win = Find(w)) p = ClientToWindowPoint(win, p);
  return {p.x + o.x, p.y + o.y};
}

Point ScreenToClient(WindowId w, Point p) {
  Point o = GetWindowPosition(w);
  Window* win = Find(w);
  return win ? WindowToClientPoint(win, p.x - o.x, p.y - o.y) : Point{p.x - o.x, p.y - o.y};
}

bool SetWindowMenu(WindowId w, MenuId menu) {
  Window* win = Find(w);
  // 0 takes the menu away; any other id must name an existing menu, or nothing changes.
  if (!win || (menu && !IsMenu(menu))) return false;
  win->menu = menu;
  DrawMenuBar(w);
  return true;
}

void RelayOutMenuBar(WindowId w) {
  Window* win = Find(w);
  if (!win) return;
  int bar = BarFor(win, win->client.width);
  // win->bar still holds the old height, which makes it the test for a change.
  if (bar == win->bar) return;
  if (win->fullscreen) {  // the strip is not shown; the size is the display's
    win->bar = bar;
    return;
  }
  // The window keeps its outer size: the client area gives or takes the strip.
  int height = std::max(win->client.height + win->bar - bar, 0);
  // Set before ClientResized, whose WM_SIZE may lead the procedure to ask for the strip's height
  // or convert points. With 480 of client and a strip of 20 that goes away, the client becomes
  // 500.
  win->bar = bar;
  ClientResized(win, win->client.width, height, SIZE_RESTORED);
}

MenuId GetWindowMenu(WindowId w) {
  Window* win = Find(w);
  // Checked again on each call, since the menu may have been destroyed while still set here.
  return win && IsMenu(win->menu) ? win->menu : 0;
}

int WindowMenuHeight(WindowId w) { return Bar(Find(w)); }

void DragAcceptFiles(WindowId w, bool accept) {
  if (Window* win = Find(w)) win->accept_drops = accept;
}

bool AcceptsDroppedFiles(WindowId w) {
  Window* win = Find(w);
  return win && win->accept_drops;
}

void ShowWindow(WindowId w, bool show) {
  Window* win = Find(w);
  if (!win || win->visible == show) return;
  win->visible = show;
  if (win->sdl) {
    if (show)
      SDL_ShowWindow(win->sdl);
    else
      SDL_HideWindow(win->sdl);
  }
  if (show) InvalidateWindowRect(w, nullptr);
}

bool IsWindowVisible(WindowId w) {
  Window* win = Find(w);
  return win && win->visible;
}

bool IsWindowMinimized(WindowId w) {
  Window* win = Find(w);
  return win && win->minimized;
}

void RaiseWindow(WindowId w) {
  if (!IsMainThread()) return;
  if (Window* win = FindReal(w)) SDL_RaiseWindow(win->sdl);
}

void SetWindowTopMost(WindowId w, bool on) {
  if (Window* win = FindReal(w)) SDL_SetWindowAlwaysOnTop(win->sdl, on ? SDL_TRUE : SDL_FALSE);
}

bool IsForegroundWindow(WindowId w) {
  Window* win = Find(w);
  if (!win) return false;
  // Headless, the focus follows the WM_SETFOCUS and WM_KILLFOCUS messages as PeekMessage takes
  // them.
  return win->sdl ? SDL_GetKeyboardFocus() == win->sdl : g_headless_focus;
}

void RestoreWindow(WindowId w) {
  Window* win = Find(w);
  if (!win) return;
  // For a real window the minimized flag is left for TranslateWindowEvent to clear when SDL
  // reports the restore.
  if (win->sdl) SDL_RestoreWindow(win->sdl);
  else win->minimized = false;
}

void SetWindowMinimumSize(WindowId w, int width, int height) {
  if (Window* win = FindReal(w)) SDL_SetWindowMinimumSize(win->sdl, std::max(width, 0), std::max(height, 0));
}

// ---- full screen --------------------------------------------------------------------

namespace {

// Desktop full screen is the window manager's to carry out. Without one (a
// bare X server, a kiosk) the window never moves to the display's corner,
// so it is made a borderless window covering the display instead.
constexpr uint32_t kWindowManagerWaitMs = 300;

// SDL answers a full-screen window's position with the display's corner
// whatever the window manager did; the window's own move shows it.
bool MovedTo(SDL_Window* sdl, const SDL_Rect& display) {
  SDL_Event events[64];
  // Only looks at the queue and removes nothing, so PumpSdl still gets these events and sends the
  // window its WM_MOVE.
  const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < n; ++i) {
    const SDL_WindowEvent& e = events[i].window;
    if (e.windowID == SDL_GetWindowID(sdl) && e.event == SDL_WINDOWEVENT_MOVED && e.data1 == display.x &&
        e.data2 == display.y)
      return true;
  }
  return false;
}

bool EnterSdlFullScreen(Window* win) {
  SDL_Rect display{};
  int x = 0, y = 0;
  // Read before the switch, since afterwards SDL names the display's corner in any case.
  SDL_GetWindowPosition(win->sdl, &x, &y);
  const int index = SDL_GetWindowDisplayIndex(win->sdl);
  // Only X11 reports where a window is; elsewhere the compositor places it.
  const char* driver = SDL_GetCurrentVideoDriver();
  // A window already standing at the display's corner would report no move, so there the wait is
  // skipped and the switch is taken as done.
  const bool check = driver && std::strcmp(driver, "x11") == 0 && index >= 0 &&
                     SDL_GetDisplayBounds(index, &display) == 0 && (x != display.x || y != display.y);
  if (SDL_SetWindowFullscreen(win->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
  if (!check) return true;
  // The events stay queued for the pump.
  const uint32_t start = SDL_GetTicks();
  while (SDL_GetTicks() - start < kWindowManagerWaitMs) {
    SDL_PumpEvents();
    if (MovedTo(win->sdl, display)) return true;
    SDL_Delay(5);
  }
  // No move came within the wait: desktop full screen is undone, the windowed size is saved for
  // LeaveSdlFullScreen, and the window is stretched over the display without a border.
  SDL_SetWindowFullscreen(win->sdl, 0);
  SDL_GetWindowSize(win->sdl, &win->covered.width, &win->covered.height);
  SDL_SetWindowBordered(win->sdl, SDL_FALSE);
  SDL_SetWindowPosition(win->sdl, display.x, display.y);
  SDL_SetWindowSize(win->sdl, display.w, display.h);
  win->covering = true;
  return true;
}

// Undoes whichever way was used to enter. The position is not put back here; SetWindowFullScreen
// moves the window afterwards.
bool LeaveSdlFullScreen(Window* win) {
  if (!win->covering) return SDL_SetWindowFullscreen(win->sdl, 0) == 0;
  win->covering = false;
  SDL_SetWindowBordered(win->sdl, SDL_TRUE);
  SDL_SetWindowSize(win->sdl, std::max(win->covered.width, 1), std::max(win->covered.height, 1));
  return true;
}

}  // namespace

// width and height are the client size to draw at, which is then scaled to the display. Called
// again while in full screen, it only changes that size.
bool SetWindowFullScreen(WindowId w, bool on, int width, int height) {
  Window* win = Find(w);
  if (!win) return false;
  if (on) {
    if (!win->fullscreen) {
      // Must be read before entering, as the position changes with full screen.
      win->windowed_pos = GetWindowPosition(w);
      if (win->sdl && !EnterSdlFullScreen(win)) return false;
      if (!win->sdl) win->pos = {0, 0};  // the primary display's corner
      // Set before ClientResized, so that a procedure handling its WM_SIZE already gets
      // full-screen coordinates and no strip height. If entering failed, the flag was never set
      // and the window stays as it was.
      win->fullscreen = true;
    }
    ClientResized(win, std::max(width, 1), std::max(height, 1), SIZE_RESTORED);
    InvalidateWindowRect(w, nullptr);
    return true;
  }
  // Leaving when not in full screen counts as done.
  if (!win->fullscreen) return true;
  if (win->sdl && !LeaveSdlFullScreen(win)) return false;
  win->fullscreen = false;
  win->fullscreen_strip = false;
  SetWindowPosition(w, win->windowed_pos.x, win->windowed_pos.y);
  InvalidateWindowRect(w, nullptr);
  return true;
}

bool IsWindowFullScreen(WindowId w) {
  Window* win = Find(w);
  return win && win->fullscreen;
}

void ShowFullScreenMenuStrip(WindowId w, bool shown) {
  Window* win = Find(w);
  if (!win || win->fullscreen_strip == shown) return;
  win->fullscreen_strip = shown;
  if (win->sdl) Present(win);
}

// Measured at the display's width and not the client's, because the strip spans the whole window
// in full screen.
int FullScreenMenuStripHeight(WindowId w) {
  Window* win = Find(w);
  if (!win || !win->menu) return 0;
  int width = 0;
  if (win->sdl) SDL_GetWindowSize(win->sdl, &width, nullptr);
  else width = GetDesktopInfo().primary_width;
  return BarFor(win, width);
}

// ---- queue --------------------------------------------------------------------------

bool PeekMessage(Message& out, bool take_quit) {
  // All sources are gathered first; then the first one with something to give wins. A paint
  // therefore waits until posted messages and input are used up, and a timer until there is no
  // paint to hand out.
  PumpSdl();
  PumpInfoWindows();
  FeedDueScript();
  {
    std::lock_guard lock(g_post_mutex);
    if (!g_posted.empty()) {
      out = g_posted.front();
      g_posted.pop_front();
      return true;
    }
  }
  if (!g_input.empty()) {
    out = g_input.front();
    g_input.pop_front();
    // The synchronous key state moves on with the message handed out, so GetKeyState answers for
    // the moment of that message even when later input is already queued.
    ApplyToKeys(g_sync_keys, out);
    if (out.msg == WM_SETFOCUS || out.msg == WM_KILLFOCUS) g_headless_focus = out.msg == WM_SETFOCUS;
    // As the real window's: keys held when the focus goes are up after it.
    if (out.msg == WM_KILLFOCUS) ClearDownKeys();
    // Headless, the pointer is wherever the last mouse message taken put it; with a real window
    // SDL is asked instead.
    if (IsMouseMessage(out.msg) && (!g_win || !g_win->sdl)) {
      g_headless_cursor = {LparamX(out.lparam), LparamY(out.lparam)};
    }
    return true;
  }
  // Reached only when nothing is posted and no input is left. With take_quit false the request
  // stays pending for a later call.
  if (take_quit) {
    std::lock_guard lock(g_post_mutex);
    if (g_quit_pending) {
      g_quit_pending = false;
      // Going through intptr_t keeps the sign: a code of -1 fills wparam with ones and reads back
      // as -1.
      out = {WM_QUIT, static_cast<uintptr_t>(static_cast<intptr_t>(g_quit_code)), 0, 0};
      return true;
    }
  }
  // While the window is hidden or minimized the request stays pending. painting is filled in here,
  // before the message is dispatched, so BeginPaint can return it.
  if (Window* win = g_win.get(); win && win->paint_pending && win->visible && !win->minimized) {
    win->paint_pending = false;
    win->painting = win->update;
    win->update = {};
    out = {WM_PAINT, 0, 0, win->id};
    return true;
  }
  if (!g_timers.empty()) {
    uint32_t now = TimeGetTime();
    // Picks the timer that has been due longest, so a short timer cannot keep a slower one from
    // its turn.
    Timer* best = nullptr;
    for (Timer& t : g_timers)
      if (Due(now, t.due) && (!best || static_cast<int32_t>(t.due - best->due) < 0)) best = &t;
    if (best) {
      // Counted from now and not from the old due time, so missed ticks are not made up: a 50 ms
      // timer looked at 170 ms late fires once.
      best->due = now + best->interval;
      out = {WM_TIMER, best->id, 0, best->window};
      return true;
    }
  }
  return false;
}

// Only waits and takes nothing; the caller goes back to PeekMessage. It may return early, so a
// return does not promise a message.
void WaitMessage(uint32_t timeout_ms) {
  uint32_t now = TimeGetTime();
  uint32_t wait = timeout_ms;
  // The debugger's requests come on its link, which wakes nothing here:
  // while it is open the game's wait looks again every millisecond, so a
  // request is answered as quickly as the loop ever did. A box or menu does
  // not serve the link, and keeps its own pace.
  if (IpcIsConnected() && !g_modal_sink) wait = std::min(wait, 1u);
  // The shortest time to any timer sets the limit. One already due gives 0, as the subtraction
  // would wrap to a huge unsigned value.
  for (const Timer& t : g_timers) wait = std::min(wait, Due(now, t.due) ? 0u : t.due - now);
  if (g_script_next < g_script.size()) {
    uint32_t at = g_script_base + g_script[g_script_next].at;
    wait = std::min(wait, Due(now, at) ? 0u : at - now);
  }
  {
    std::lock_guard lock(g_post_mutex);
    if (!g_posted.empty() || g_quit_pending) return;
  }
  if (!g_input.empty() || (g_win && g_win->paint_pending && g_win->visible)) return;
  if (g_win && g_win->sdl) {
    // With no event to fill in, SDL leaves the event in its queue for PumpSdl. The cap keeps the
    // cast from turning negative, which SDL takes as a wait without end.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<uint32_t>(wait, INT_MAX)));
    return;
  }
  // The condition variable below counts real time, so a wait under the fake clock goes through
  // SleepMs.
  if (IsFakeClock()) {
    SleepMs(wait);
    return;
  }
  // Another thread's post ends the wait at once.
  std::unique_lock lock(g_post_mutex);
  // The condition is checked under the lock before sleeping, so a post made just after the test
  // above is not slept through.
  g_post_cv.wait_for(lock, std::chrono::milliseconds(wait),
                     [] { return !g_posted.empty() || g_quit_pending; });
}

intptr_t DispatchMessage(const Message& m) {
  // A message for no window, or for one destroyed since it was queued, is dropped with 0.
  Window* win = Find(m.window);
  if (!win || !win->proc) return 0;
  return win->proc(m.window, m.msg, m.wparam, m.lparam);
}

intptr_t SendMessage(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  Window* win = Find(w);
  if (!win) return 0;
  // Without a procedure the default handling runs, which is not so in DispatchMessage.
  if (!win->proc) return DefaultWindowProc(w, msg, wparam, lparam);
  return win->proc(w, msg, wparam, lparam);
}

void PostMessage(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard lock(g_post_mutex);
    g_posted.push_back({msg, wparam, lparam, w});
  }
  g_post_cv.notify_all();
  // Wakes a main thread waiting inside SDL, which the condition variable does not reach. A post
  // from the main thread itself needs none of this, since it is not waiting then.
  if (g_wake_event != 0 && SDL_WasInit(SDL_INIT_VIDEO) != 0 && !IsMainThread()) {
    SDL_Event e{};
    e.type = g_wake_event;
    SDL_PushEvent(&e);
  }
}

void PostThreadMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Window 0 means the message shows up in PeekMessage, but DispatchMessage passes it to nobody;
  // the loop has to handle it itself.
  PostMessage(0, msg, wparam, lparam);
}

void PostQuit(int code) {
  {
    std::lock_guard lock(g_post_mutex);
    // One flag and one code: a second request before the first is taken replaces its code and
    // gives no second WM_QUIT.
    g_quit_pending = true;
    g_quit_code = code;
  }
  g_post_cv.notify_all();
}

// Turns commands into further messages, sent through the window's own procedure: SC_CLOSE becomes
// WM_CLOSE, which destroys the window and so sends WM_DESTROY. A procedure stops the chain at any
// step by not passing that message on.
intptr_t DefaultWindowProc(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  switch (msg) {
    case WM_CLOSE: DestroyWindow(w); return 0;
    case WM_SYSCOMMAND:
      // Windows keeps the low four bits of a system command for its own use, so they are masked
      // off before comparing.
      switch (wparam & 0xFFF0) {
        case SC_CLOSE: SendMessage(w, WM_CLOSE, 0, 0); break;
        case SC_KEYMENU:
          // The low byte of lparam is the letter of the entry to open; it is 0 when Alt or F10
          // alone asks for the menu.
          TrackWindowMenu(w, 0, MenuEntry::Keyboard, -1, 0, static_cast<char>(lparam & 0xFF));
          break;
        case SC_MOUSEMENU:
          TrackWindowMenu(w, 0, MenuEntry::Mouse, LparamX(lparam), LparamY(lparam));
          break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_MENU) {
        // Only the first press counts. Repeats of a held Alt must not set the flag again after
        // another key has cleared it.
        if (!(static_cast<uint32_t>(lparam) & (1u << 30))) g_alt_alone = true;
      } else {
        g_alt_alone = false;
      }
      // True for keys pressed with Alt. F10 on its own is a system key too, but comes without this
      // bit.
      if (static_cast<uint32_t>(lparam) & (1u << 29)) {
        if (wparam == VK_F4) {
          SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (((wparam >= 'A' && wparam <= 'Z') || (wparam >= '0' && wparam <= '9')) &&
                   MenuBarHasMnemonic(GetWindowMenu(w), static_cast<char>(wparam))) {
          // Alt and a bar entry's letter open that entry, the letter in lparam.
          SendMessage(w, WM_SYSCOMMAND, SC_KEYMENU, static_cast<intptr_t>(std::tolower(int(wparam))));
        }
      }
      return 0;
    case WM_SYSKEYUP:
      // Alt opens the menu on release and only when nothing was pressed with it, so letting go
      // after Alt+F4 does nothing. F10 needs no such test.
      if ((wparam == VK_MENU && g_alt_alone) || wparam == VK_F10) {
        g_alt_alone = false;
        SendMessage(w, WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    // Any of these between Alt's press and release means that Alt was not used on its own.
    case WM_KILLFOCUS: g_alt_alone = false; return 0;
    case WM_NCHITTEST: return HTCLIENT;
    default: return 0;
  }
}

void SetWindowTimer(WindowId w, uintptr_t id, uint32_t ms) {
  if (!Find(w)) return;
  // A shorter interval is raised to 10 ms, the smallest Windows itself allows.
  ms = std::max<uint32_t>(ms, 10);
  uint32_t due = TimeGetTime() + ms;
  // Setting a timer that exists changes its interval and starts it afresh, so an id has at most
  // one entry per window.
  for (Timer& t : g_timers)
    if (t.window == w && t.id == id) {
      t.interval = ms;
      t.due = due;
      return;
    }
  g_timers.push_back({w, id, ms, due});
}

void KillWindowTimer(WindowId w, uintptr_t id) {
  std::erase_if(g_timers, [&](const Timer& t) { return t.window == w && t.id == id; });
}

// ---- painting -----------------------------------------------------------------------

void InvalidateWindowRect(WindowId w, const WinRect* r) {
  Window* win = Find(w);
  if (!win) return;
  WinRect all{0, 0, win->client.width, win->client.height};
  // A null rectangle means the whole client area. Nothing is sent from here; WM_PAINT comes later
  // from PeekMessage, or at once from UpdateWindow.
  WinRect add = r ? Intersect(*r, all) : all;
  if (Empty(add)) return;
  win->update = Union(win->update, add);
  win->paint_pending = true;
}

bool GetUpdateRect(WindowId w, WinRect* out) {
  Window* win = Find(w);
  if (!win || !win->paint_pending) return false;
  if (out) *out = win->update;
  return true;
}

namespace {
// a less b when that is one rectangle: b covers a across its whole width or
// height at one side. Otherwise a as it is.
WinRect Subtract(WinRect a, WinRect b) {
  // Taking {0,0,100,20} from {0,0,100,50} leaves {0,20,100,50}. A piece out of the middle or a
  // corner cannot be left out of one rectangle, so a is returned whole: that repaints too much,
  // but never too little.
  WinRect c = Intersect(a, b);
  if (Empty(c)) return a;
  const bool full_w = c.left == a.left && c.right == a.right;
  const bool full_h = c.top == a.top && c.bottom == a.bottom;
  if (full_w && full_h) return {};
  if (full_w && c.top == a.top) return {a.left, c.bottom, a.right, a.bottom};
  if (full_w && c.bottom == a.bottom) return {a.left, a.top, a.right, c.top};
  if (full_h && c.left == a.left) return {c.right, a.top, a.right, a.bottom};
  if (full_h && c.right == a.right) return {a.left, a.top, c.left, a.bottom};
  return a;
}
}  // namespace

void ValidateWindowRect(WindowId w, const WinRect* r) {
  Window* win = Find(w);
  // A null rectangle does nothing here, unlike in InvalidateWindowRect.
  if (!win || !r) return;
  if (win->paint_pending) {
    win->update = Subtract(win->update, *r);
    if (Empty(win->update)) win->paint_pending = false;
  }
  if (!Empty(win->painting)) {
    win->painting = Subtract(win->painting, *r);
    // Records that the paint being handled has nothing left to draw, since an empty painting alone
    // would mean the opposite to DrawClip.
    if (Empty(win->painting)) win->validated = true;
  }
}

// Sends WM_PAINT right away, past everything queued. It moves the pending area into painting just
// as PeekMessage does.
void UpdateWindow(WindowId w) {
  Window* win = Find(w);
  if (!win || !win->paint_pending || !win->visible) return;
  win->paint_pending = false;
  win->painting = win->update;
  win->update = {};
  SendMessage(w, WM_PAINT, 0, 0);
}

WinRect BeginPaint(WindowId w) {
  Window* win = Find(w);
  if (!win) return {};
  if (win->paint_pending) {  // painting outside WM_PAINT takes what is pending
    win->painting = Union(win->painting, win->update);
    win->update = {};
    win->paint_pending = false;
  }
  // From here to EndPaint drawing is held to painting. Drawing without BeginPaint is allowed and
  // may cover the whole client area.
  win->in_paint = true;
  ApplyClip(win);
  return win->painting;
}

void EndPaint(WindowId w) {
  Window* win = Find(w);
  if (!win) return;
  win->in_paint = false;
  win->validated = false;
  win->painting = {};
  ApplyClip(win);
  // The painting functions only change the canvas; this is where the result reaches the display.
  // After drawing outside a paint, PresentWindow does it.
  Present(win);
}

// Draws the src part of a BGR24 image stretched into dst, limited to what DrawClip allows. pitch
// is the bytes from one row to the next and must hold at least width * 3.
void PaintPixels(WindowId w, const uint8_t* bgr, int width, int height, int pitch, WinRect src,
                 WinRect dst) {
  Window* win = Find(w);
  if (!win || !bgr || width <= 0 || height <= 0 || pitch < width * 3) return;
  if (Empty(src) || Empty(dst)) return;
  WinRect visible = Intersect(dst, DrawClip(win));
  if (Empty(visible)) return;
  // 64 bits, because the products of sizes and offsets below could pass the range of an int.
  const int64_t sw = src.right - src.left, sh = src.bottom - src.top;
  const int64_t dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  if (!win->sdl) {
    // Nearest pixel centre; source pixels outside the image leave the window as it was.
    for (int y = visible.top; y < visible.bottom; ++y) {
      // Samples at the middle of each target pixel. With 2 source rows on 4 target rows, y = 0 to
      // 3 gives 2/8, 6/8, 10/8 and 14/8, so rows 0, 0, 1, 1.
      const int64_t sy = src.top + ((y - dst.top) * 2 + 1) * sh / (2 * dh);
      if (sy < 0 || sy >= height) continue;
      const uint8_t* row = bgr + sy * pitch;
      uint8_t* out = win->frame.data() + (size_t(y) * size_t(win->client.width)) * 3;
      for (int x = visible.left; x < visible.right; ++x) {
        const int64_t sx = src.left + ((x - dst.left) * 2 + 1) * sw / (2 * dw);
        if (sx < 0 || sx >= width) continue;
        std::copy_n(row + sx * 3, 3, out + size_t(x) * 3);
      }
    }
    return;
  }
  if (!win->renderer) return;
  // Only the source pixels that land in the visible part are uploaded; one
  // more on every side covers the rounding of a stretch.
  WinRect need{int(src.left + (visible.left - dst.left) * sw / dw - 1),
               int(src.top + (visible.top - dst.top) * sh / dh - 1),
               int(src.left + ((visible.right - dst.left) * sw + dw - 1) / dw + 1),
               int(src.top + ((visible.bottom - dst.top) * sh + dh - 1) / dh + 1)};
  // The margin may reach past the image, and the texture has no room there, nor does the caller's
  // memory hold pixels for it.
  WinRect upload = Intersect(need, Intersect(src, {0, 0, width, height}));
  if (Empty(upload)) return;
  // The texture has the full image's size but only the uploaded part is fresh; the rest may hold
  // pixels of an earlier call.
  if (!win->source || win->source_w != width || win->source_h != height) {
    if (win->source) SDL_DestroyTexture(win->source);
    win->source = SDL_CreateTexture(win->renderer, SDL_PIXELFORMAT_BGR24,
                                    SDL_TEXTUREACCESS_STREAMING, width, height);
    win->source_w = width;
    win->source_h = height;
    if (!win->source) return;
  }
  SDL_Rect u = ToSdl(upload);
  SDL_UpdateTexture(
      win->source, &u,
      bgr + static_cast<size_t>(upload.top) * pitch + static_cast<size_t>(upload.left) * 3, pitch);
  // The full rectangles are used rather than the visible part, so a partial paint is scaled
  // exactly like a whole one. The renderer's clip keeps the copy inside the area being painted.
  SDL_Rect s = ToSdl(src), d = ToSdl(dst);
  SDL_RenderCopy(win->renderer, win->source, &s, &d);
}

void FillWindowRect(WindowId w, WinRect r, uint32_t colour) {
  Window* win = Find(w);
  if (!win || Empty(r) || Empty(Intersect(r, DrawClip(win)))) return;
  if (!win->sdl) {
    WinRect v = Intersect(r, DrawClip(win));
    // colour has red in its lowest byte, as a Windows COLORREF does: 0x0000FF is red and is stored
    // as the bytes 0, 0, 255.
    const uint8_t bgr[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    for (int y = v.top; y < v.bottom; ++y) {
      uint8_t* out = win->frame.data() + (size_t(y) * size_t(win->client.width)) * 3;
      for (int x = v.left; x < v.right; ++x) std::copy_n(bgr, 3, out + size_t(x) * 3);
    }
    return;
  }
  if (!win->renderer) return;
  SDL_SetRenderDrawColor(win->renderer, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF,
                         255);
  SDL_Rect s = ToSdl(r);
  SDL_RenderFillRect(win->renderer, &s);
}

std::vector<uint8_t> ReadWindowPixels(WindowId w, int x, int y, int width, int height) {
  Window* win = Find(w);
  if (!win || width <= 0 || height <= 0) return {};
  // The result has the size asked for, in rows without padding, and parts outside the client area
  // stay black. Only a size of zero or less, or no window, gives an empty vector.
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 3, 0);
  WinRect part = Intersect({x, y, x + width, y + height}, {0, 0, win->client.width, win->client.height});
  if (Empty(part)) return out;
  const size_t row_bytes = size_t(part.right - part.left) * 3;
  // Where the part inside the client begins in the result: asked from x = -2, y = -1 at width 10,
  // it is (1 * 10 + 2) * 3 = 36 bytes in.
  uint8_t* first = out.data() + (size_t(part.top - y) * size_t(width) + size_t(part.left - x)) * 3;
  if (!win->sdl) {
    for (int r = part.top; r < part.bottom; ++r)
      std::copy_n(win->frame.data() + (size_t(r) * size_t(win->client.width) + part.left) * 3,
                  row_bytes, first + size_t(r - part.top) * size_t(width) * 3);
    return out;
  }
  if (!win->renderer || !win->canvas) return out;
  // SDL reads from the current target. Reading the canvas gives the program's own picture, without
  // menu strip, overlay or full-screen scaling.
  SDL_SetRenderTarget(win->renderer, win->canvas);
  SDL_Rect r = ToSdl(part);
  SDL_RenderReadPixels(win->renderer, &r, SDL_PIXELFORMAT_BGR24, first, width * 3);
  return out;
}

// ---- keyboard, mouse, cursor --------------------------------------------------------

int16_t GetKeyState(uint32_t vk) {
  if (vk >= 256) return 0;
  uint8_t k = g_sync_keys[vk];
  // 0x8000 makes the result negative while the key is down, and the lowest bit is the toggle
  // state. GetAsyncKeyState gives only the first of the two.
  return static_cast<int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

int16_t GetAsyncKeyState(uint32_t vk) {
  if (vk >= 256) return 0;
  return static_cast<int16_t>((g_async_keys[vk] & 0x80) ? 0x8000 : 0);
}

void SetCapsLockToggle(bool on) {
  for (uint8_t* keys : {g_sync_keys, g_async_keys})
    keys[VK_CAPITAL] = static_cast<uint8_t>((keys[VK_CAPITAL] & 0x80) | (on ? 1 : 0));
  if (g_win && g_win->sdl) {
    // SDL's own modifier state is changed along with the tables, so that the two agree.
    SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_CAPS) : (mod & ~KMOD_CAPS)));
  }
}

void SetCapture(WindowId w) {
  if (!Find(w)) return;
  g_capture = w;
  if (FindReal(w)) SDL_CaptureMouse(SDL_TRUE);
}

void ReleaseCapture() {
  if (g_capture == 0) return;
  if (FindReal(g_capture)) SDL_CaptureMouse(SDL_FALSE);
  g_capture = 0;
}

// Gives 0 rather than the id of a window that no longer exists.
WindowId GetCapture() { return IsWindow(g_capture) ? g_capture : 0; }

void TrackMouseLeave(WindowId w) {
  if (Find(w)) g_track_leave = true;
}

// A counter and not a switch: the cursor shows while it is 0 or more. Starting at 0, two hides
// give -2, and two shows are needed to see it again.
int ShowCursor(bool show) {
  g_cursor_count += show ? 1 : -1;
  if (g_win && g_win->sdl) SDL_ShowCursor(g_cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return g_cursor_count;
}

Point GetCursorPos() {
  if (g_win && g_win->sdl) return GlobalMouse();
  // The headless pointer is stored in client coordinates, as mouse messages bring it, so it is
  // converted on the way out and back in SetCursorPos.
  return g_win ? ClientToScreen(g_win->id, g_headless_cursor) : g_headless_cursor;
}

void SetCursorPos(Point screen) {
  if (g_win && g_win->sdl) {
    SDL_WarpMouseGlobal(screen.x, screen.y);
    return;
  }
  g_headless_cursor = g_win ? ScreenToClient(g_win->id, screen) : screen;
}

void ClipCursor(WindowId w, const WinRect* client_rect) {
  Window* win = Find(w);
  // A null or empty rectangle, or an unknown window, frees the cursor.
  if (!win || !client_rect || Empty(*client_rect)) {
    ReleaseClip();
    return;
  }
  g_clipped = true;
  g_clip = *client_rect;
  if (win->sdl) {
    Point a = ClientToWindowPoint(win, {g_clip.left, g_clip.top});
    Point b = ClientToWindowPoint(win, {g_clip.right, g_clip.bottom});
    // Scaling down could make a thin rectangle vanish, so each side is at least 1.
    SDL_Rect r{a.x, a.y, std::max(b.x - a.x, 1), std::max(b.y - a.y, 1)};
    SDL_SetWindowMouseRect(win->sdl, &r);
  }
}

bool GetCursorClip(WinRect* client_rect) {
  if (g_clipped && client_rect) *client_rect = g_clip;
  return g_clipped;
}

std::vector<std::string> GetDroppedFiles(uintptr_t drop) {
  auto it = g_drops.find(drop);
  return it == g_drops.end() ? std::vector<std::string>{} : it->second;
}

// ---- headless control -------------------------------------------------------------

void FeedMessage(Message m) {
  // Window 0 stands for the main window, so tests and scripts need not know its id.
  if (m.window == 0 && g_win) m.window = g_win->id;
  QueueInput(m);
}

void FeedDroppedFiles(const std::vector<std::string>& cp932_paths) {
  if (!g_win || !g_win->accept_drops || cp932_paths.empty()) return;
  uintptr_t id = g_next_drop++;
  g_drops[id] = cp932_paths;
  while (g_drops.size() > 8) g_drops.erase(g_drops.begin());
  QueueInput({WM_DROPFILES, id, 0, g_win->id});
}

// Each line is a time in ms, an event and its arguments, such as "100 click 20 30". Everything is
// read into a local list and replaces the running script only at the end, so a bad line leaves the
// old script as it was.
bool LoadEventScript(std::string_view text, std::string* error) {
  std::vector<ScriptEvent> events;
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Everything from a '#' on is a comment, and words are split at spaces, so no argument, a file
    // name included, can contain either.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    long long at = 0;
    if (!ParseNumber(w[0], &at) || at < 0) return fail("bad time");
    if (w.size() < 2) return fail("no event");
    const std::string& ev = w[1];
    auto arg = [&](size_t i, long long* v) { return i < w.size() && ParseNumber(w[i], v); };
    auto push = [&](uint32_t msg, uintptr_t wp, intptr_t lp) {
      events.push_back({static_cast<uint32_t>(at), {msg, wp, lp, 0}});
    };
    long long a = 0, b = 0, c = 0;
    if (ev == "key" || ev == "keydown" || ev == "keyup") {
      // "ALT+F4": the modifiers go down first and up last, and each key
      // comes as the keyboard sends it (Alt combinations and F10 as system keys).
      std::vector<uint32_t> keys;
      if (w.size() > 2) {
        std::string_view name = w[2];
        // "ALT+F4" is split into VK_MENU and VK_F4, in the order they will be pressed.
        for (size_t plus; (plus = name.find('+', 1)) != std::string_view::npos; name.remove_prefix(plus + 1))
          keys.push_back(VkFromName(std::string(name.substr(0, plus))));
        keys.push_back(VkFromName(std::string(name)));
      }
      if (keys.empty() || std::find(keys.begin(), keys.end(), 0u) != keys.end()) return fail("bad key");
      for (size_t k = 0; k + 1 < keys.size(); ++k)
        if (keys[k] != VK_MENU && keys[k] != VK_CONTROL && keys[k] != VK_SHIFT)
          return fail("only ALT, CTRL and SHIFT combine with a key");
      // Looks only at the keys before this one. That fits both directions: going down, the earlier
      // keys are already pressed; coming up in reverse, they are not yet let go.
      auto is_held = [&](uint32_t vk, size_t upto) {
        return std::find(keys.begin(), keys.begin() + upto, vk) != keys.begin() + upto;
      };
      auto push_key = [&](size_t k, bool down) {
        Message m = KeyMessage(keys[k], down, is_held(VK_MENU, k), is_held(VK_CONTROL, k), false, false, 0);
        push(m.msg, m.wparam, m.lparam);
      };
      // "keydown" leaves out the releases and "keyup" the presses, so a key can be held across
      // other events of the script.
      if (ev != "keyup")
        for (size_t k = 0; k < keys.size(); ++k) push_key(k, true);
      if (ev != "keydown")
        for (size_t k = keys.size(); k-- > 0;) push_key(k, false);
    } else if (ev == "char") {
      if (!arg(2, &a)) return fail("bad character");
      push(WM_CHAR, static_cast<uintptr_t>(a), 1);
    } else if (ev == "move" || ev == "click" || ev == "rclick") {
      if (!arg(2, &a) || !arg(3, &b)) return fail("bad position");
      intptr_t lp = MakeMouseLparam(static_cast<int>(a), static_cast<int>(b));
      // The pointer moves to the place first, as it would with a real mouse, so code that follows
      // the position is up to date before the button.
      push(WM_MOUSEMOVE, 0, lp);
      if (ev == "click") {
        push(WM_LBUTTONDOWN, MK_LBUTTON, lp);
        push(WM_LBUTTONUP, 0, lp);
      } else if (ev == "rclick") {
        push(WM_RBUTTONDOWN, MK_RBUTTON, lp);
        push(WM_RBUTTONUP, 0, lp);
      }
    } else if (ev == "wheel") {
      if (!arg(2, &a)) return fail("bad delta");
      // The number is the wheel message's own delta and not a count of notches; one notch is
      // WHEEL_DELTA.
      push(WM_MOUSEWHEEL, MakeWheelWparam(static_cast<int>(a), 0), 0);
    } else if (ev == "close") {
      push(WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (ev == "leave") {
      push(WM_MOUSELEAVE, 0, 0);
    } else if (ev == "menu") {
      if (!arg(2, &a) || a < 0 || a > 0xFFFF) return fail("bad menu command");
      push(WM_SYSCOMMAND, SC_KEYMENU, 0);
      events.back().menu = true;
      events.back().choice = static_cast<uint32_t>(a);
    } else if (ev == "syskey") {
      uint32_t vk = w.size() > 2 ? VkFromName(w[2]) : 0;
      if (vk == 0) return fail("bad key");
      // Carries the Alt bit without pressing Alt itself, unlike "key ALT+...", which sends Alt's
      // own messages too.
      push(WM_SYSKEYDOWN, vk, MakeKeyLparam(false, true, false, false));
      push(WM_SYSKEYUP, vk, MakeKeyLparam(false, true, true, true));
    } else if (ev == "file") {
      if (w.size() < 3) return fail("no file name");
      // The message only fills the entry; FeedDueScript sees the file flag, queues the dialog's
      // answer and feeds nothing. "-" leaves the name unset.
      push(WM_NULL, 0, 0);
      events.back().file = true;
      if (w[2] != "-") events.back().name = w[2];
    } else if (ev == "msg") {
      if (!arg(2, &a) || !arg(3, &b) || !arg(4, &c)) return fail("msg needs three numbers");
      push(static_cast<uint32_t>(a), static_cast<uintptr_t>(b), static_cast<intptr_t>(c));
    } else {
      return fail("unknown event " + ev);
    }
  }
  // Stable, so that events with the same time, such as the press and release of a click, keep the
  // order they were written in.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptEvent& x, const ScriptEvent& y) { return x.at < y.at; });
  g_script = std::move(events);
  g_script_next = 0;
  // The script's times count from this moment and not from the start of the program.
  g_script_base = TimeGetTime();
  return true;
}

void ClearEventScript() {
  g_script.clear();
  g_script_next = 0;
}

// Brings queues, timers, keys, cursor, drops and script back to their starting state. The window,
// its picture and the registered message numbers stay.
void ResetMessageQueueForTests() {
  {
    std::lock_guard lock(g_post_mutex);
    g_posted.clear();
    g_quit_pending = false;
    g_quit_code = 0;
  }
  g_input.clear();
  g_sdl_pending.clear();
  g_timers.clear();
  std::fill(std::begin(g_sync_keys), std::end(g_sync_keys), 0);
  std::fill(std::begin(g_async_keys), std::end(g_async_keys), 0);
  g_capture = 0;
  g_track_leave = false;
  g_clipped = false;
  g_clip = {};
  g_headless_focus = true;
  g_cursor_count = 0;
  g_headless_cursor = {};
  g_drops.clear();
  std::fill(std::begin(g_let_go_meanwhile), std::end(g_let_go_meanwhile), false);
  ClearEventScript();
  if (g_win) {
    g_win->paint_pending = false;
    g_win->update = g_win->painting = {};
  }
}

void SetHeadlessFrameForTests(int left, int top) { g_test_frame = {left, top}; }

// Goes through SDL's queue and so through TranslateSdlEvent and any modal sink, whereas
// FeedMessage puts its message straight into g_input.
void PushSystemKeyForTests(int scancode, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  SDL_PushEvent(&e);
}

void PushSystemButtonForTests(int button, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = static_cast<Uint8>(button);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

// ---- for the rest of the platform layer -------------------------------------------

WindowId MainWindowId() { return g_win ? g_win->id : 0; }

void* NativeSdlWindow(WindowId w) {
  Window* win = FindReal(w);
  return win ? win->sdl : nullptr;
}

void* NativeSdlRenderer(WindowId w) {
  Window* win = FindReal(w);
  return win ? win->renderer : nullptr;
}

// Returns the sink it replaces, which a loop opened inside another one has to set again when it
// ends. Passing null says that the window gets its input back.
ModalEventSink SetModalEventSink(ModalEventSink sink) {
  if (sink) ReleaseClip();  // a box or dialog needs the whole screen
  ModalEventSink old = g_modal_sink;
  g_modal_sink = sink;
  // Only the outermost loop starts a fresh record, and only its end delivers the releases. A
  // nested box keeps what the loop around it has noted.
  if (sink && !old) {
    // Alt let go inside a box or menu opens no menu afterwards.
    g_alt_alone = false;
    std::fill(std::begin(g_let_go_meanwhile), std::end(g_let_go_meanwhile), false);
    std::fill(std::begin(g_pressed_meanwhile), std::end(g_pressed_meanwhile), false);
  } else if (!sink && old) {
    DeliverModalReleases();
  }
  return old;
}

// Gives back the previous overlay so it can be restored. Nothing is redrawn here; the change shows
// at the next Present.
Overlay SetOverlay(Overlay overlay) {
  Overlay old = g_overlay;
  g_overlay = overlay;
  return old;
}

void PresentWindow(WindowId w) {
  if (Window* win = FindReal(w)) Present(win);
}

bool IsMainThread() { return std::this_thread::get_id() == g_main_thread; }

}  // namespace platform
