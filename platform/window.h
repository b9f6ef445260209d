// The main window and its message queue. The rest of the system sees window
// messages exactly as the Windows numbers name them: {msg, wparam, lparam}
// with the usual packing, posted and input messages, timers, invalidation that
// becomes WM_PAINT, and a window procedure that receives them.
//
// The real backend is an SDL2 window whose client area is a persistent canvas
// (painting only touches what was painted, like a window's surface); SDL
// events are turned into messages. The headless backend (SDL_VIDEODRIVER=dummy
// or SetHeadless) has no SDL at all: tests feed messages, or an event script
// named by TAVORO_EVENT_SCRIPT feeds them on the clock; its client area is a
// pixel buffer that tests read back.
//
// Everything here runs on the main thread, except PostMessage, PostQuit and
// GetWindowTitle, which any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- message numbers --------------------------------------------------------

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_INITMENU = 0x0116;
constexpr uint32_t WM_MENUSELECT = 0x011F;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_PARENTNOTIFY = 0x0210;
constexpr uint32_t WM_DROPFILES = 0x0233;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// wparam of WM_SIZE, WM_ACTIVATE and WM_SYSCOMMAND.
constexpr uintptr_t SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
constexpr uintptr_t WA_INACTIVE = 0, WA_ACTIVE = 1;
constexpr uintptr_t SC_CLOSE = 0xF060;
// Key state bits in the wparam of mouse messages.
constexpr uintptr_t MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08,
                    MK_MBUTTON = 0x10;
constexpr int WHEEL_DELTA = 120;
constexpr intptr_t HTCLIENT = 1;

// ---- virtual keys -----------------------------------------------------------
// Letters and digits are their ASCII capitals ('A' 0x41, '0' 0x30).

constexpr uint32_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04;
constexpr uint32_t VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
                   VK_CAPITAL = 0x14;
constexpr uint32_t VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
                   VK_END = 0x23, VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr uint32_t VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E;
constexpr uint32_t VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D;
constexpr uint32_t VK_NUMPAD0 = 0x60;  // .. VK_NUMPAD9 = 0x69
constexpr uint32_t VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D,
                   VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F;
constexpr uint32_t VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74,
                   VK_F6 = 0x75, VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79,
                   VK_F11 = 0x7A, VK_F12 = 0x7B;  // .. VK_F24 = 0x87
constexpr uint32_t VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
constexpr uint32_t VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
                   VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
                   VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2;

// The virtual key of an SDL scancode; the keypad gives the cursor keys while
// NumLock is off, as on Windows. 0 for keys without one.
uint32_t VirtualKeyFromScancode(int sdl_scancode, bool numlock);

// ---- messages ---------------------------------------------------------------

using WindowId = uint32_t;  // 0 = none

struct Message {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  WindowId window = 0;  // 0: a thread message, never dispatched to a window
};

// Mouse positions: x in the low word, y in the high word, each signed 16 bits.
constexpr intptr_t MakeMouseLparam(int x, int y) {
  return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
constexpr int LparamX(intptr_t l) {
  return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
constexpr int LparamY(intptr_t l) { return static_cast<int16_t>(static_cast<uint32_t>(l) >> 16); }
// WM_MOUSEWHEEL: the signed delta (multiples of WHEEL_DELTA, positive away from
// the user) in the high word, the MK_ bits in the low word.
constexpr uintptr_t MakeWheelWparam(int delta, uintptr_t keys) {
  return (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | (keys & 0xFFFF);
}
constexpr int WheelDelta(uintptr_t w) { return static_cast<int16_t>((w >> 16) & 0xFFFF); }
// Key messages: repeat count 1, the extended-key bit 24, Alt held (bit 29),
// key already down (bit 30), key going up (bit 31).
intptr_t MakeKeyLparam(bool extended, bool alt, bool was_down, bool up);

// Same name (compared without case) gives the same number, from 0xC000 up.
uint32_t RegisterWindowMessage(std::string_view name);

// ---- the window ---------------------------------------------------------------

using WindowProc = intptr_t (*)(WindowId window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

constexpr int CW_USEDEFAULT = INT32_MIN;

struct WindowDesc {
  std::string title;                         // CP932
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;  // screen position, or left to the system
  int client_width = 640, client_height = 480;
  bool resizable = false;
  bool visible = false;
  WindowProc proc = nullptr;
  uint32_t menu = 0;  // a menu bar (platform/menu.h) above the client area
};

// One main window at a time: 0 when one exists already or SDL cannot make it.
WindowId CreateMainWindow(const WindowDesc& desc);
// Sends WM_DESTROY to the procedure, then the window is gone.
void DestroyWindow(WindowId w);
bool IsWindow(WindowId w);
bool IsRealWindow(WindowId w);  // an SDL window, not a headless one

void SetWindowTitle(WindowId w, std::string_view cp932);
std::string GetWindowTitle(WindowId w);  // CP932; empty for no window

struct Size {
  int width = 0, height = 0;
};
struct Point {
  int x = 0, y = 0;
};
Size GetClientSize(WindowId w);
// Sends WM_SIZE (SIZE_RESTORED) when the size changes.
void SetClientSize(WindowId w, int width, int height);
// The client area's top-left on the screen (menu strip included).
Point GetWindowPosition(WindowId w);
void SetWindowPosition(WindowId w, int x, int y);
// The top-left of the window's frame (the window manager's title bar and
// border included): the place a window created at that position returns to.
Point GetWindowFramePosition(WindowId w);
Point ClientToScreen(WindowId w, Point p);
Point ScreenToClient(WindowId w, Point p);

void ShowWindow(WindowId w, bool show);
bool IsWindowVisible(WindowId w);
bool IsWindowMinimized(WindowId w);
void RaiseWindow(WindowId w);  // to the foreground with the focus
void SetWindowTopMost(WindowId w, bool on);
// The window has the keyboard focus.
bool IsForegroundWindow(WindowId w);
// Out of the maximised or minimised state.
void RestoreWindow(WindowId w);
// The smallest client size the user may resize the window to (0, 0: none).
void SetWindowMinimumSize(WindowId w, int width, int height);

// ---- full screen ----------------------------------------------------------------

// Full screen covers the window's display without changing the display's
// mode: the client area becomes width x height and is shown as large as it
// fits, centred, with black around it. Mouse messages, ClientToScreen and
// ScreenToClient follow the scaling. False, with nothing changed, when the
// system refuses. Leaving puts the window back where it was; its size is
// the caller's to set.
bool SetWindowFullScreen(WindowId w, bool on, int width, int height);
bool IsWindowFullScreen(WindowId w);
// In full screen the menu strip is hidden; shown, it lies over the top of the
// display, at the display's own scale, and a press on it opens the menu.
void ShowFullScreenMenuStrip(WindowId w, bool shown);
int FullScreenMenuStripHeight(WindowId w);  // in screen pixels; 0 without a menu

// ---- queue ----------------------------------------------------------------------

// Posted messages come first, then input, then the quit message, then
// WM_PAINT, then WM_TIMER (as the Windows queue orders them). Taking WM_PAINT
// validates the window; BeginPaint returns what it covered. Re-entrant: a
// procedure may take messages from inside a message.
bool PeekMessage(Message& out, bool take_quit = true);
// Waits until a message may be there, at most timeout_ms. Headless it sleeps
// (the fake clock moves) up to the next timer or scripted event.
void WaitMessage(uint32_t timeout_ms);
intptr_t DispatchMessage(const Message& m);
intptr_t SendMessage(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void PostMessage(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void PostThreadMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
// The quit message (wparam = code) is taken once the posted and input
// messages before it are gone.
void PostQuit(int code);

// What a window does with a message nobody handled: WM_CLOSE destroys it;
// WM_SYSCOMMAND SC_CLOSE and Alt+F4 send WM_CLOSE; Alt pressed and let go
// alone, or F10, send WM_SYSCOMMAND SC_KEYMENU, which (like SC_MOUSEMENU, a
// press on the menu strip) runs the menu loop of platform/menu.h;
// WM_NCHITTEST answers HTCLIENT; everything else 0.
intptr_t DefaultWindowProc(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Timers: WM_TIMER with wparam = id every ms milliseconds (at least 10) of
// TimeGetTime, so the fake clock drives them. Setting an id again restarts it.
void SetWindowTimer(WindowId w, uintptr_t id, uint32_t ms);
void KillWindowTimer(WindowId w, uintptr_t id);

// ---- painting -------------------------------------------------------------------

struct WinRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// Adds the rectangle (clipped to the client area; nullptr = all of it) to
// what the next WM_PAINT repaints. Hidden windows get no WM_PAINT.
void InvalidateWindowRect(WindowId w, const WinRect* r);
bool GetUpdateRect(WindowId w, WinRect* out);  // false when nothing is pending
// Takes the rectangle out of what is to be repainted (pending, or the paint
// being handled before its BeginPaint), where what is left stays one
// rectangle; a paint that it covers whole draws nothing.
void ValidateWindowRect(WindowId w, const WinRect* r);
// Sends WM_PAINT at once when something is pending.
void UpdateWindow(WindowId w);
// Between these two, drawing is clipped to the rectangle being painted;
// EndPaint shows the canvas.
WinRect BeginPaint(WindowId w);
void EndPaint(WindowId w);
// Draws src of a top-down blue-green-red image into dst, stretched. Only the
// source pixels that land inside the rectangle being painted are uploaded.
void PaintPixels(WindowId w, const uint8_t* bgr, int width, int height, int pitch, WinRect src,
                 WinRect dst);
void FillWindowRect(WindowId w, WinRect r, uint32_t colour);  // 0x00BBGGRR
// What the client area shows (the picture drawn so far, before any overlay):
// width x height blue-green-red pixels, rows packed; black outside the client.
std::vector<uint8_t> ReadWindowPixels(WindowId w, int x, int y, int width, int height);

// ---- keyboard, mouse, cursor ----------------------------------------------------

// Key state as of the messages taken so far: 0x8000 while down, bit 0 the
// toggle (CapsLock, NumLock, ScrollLock).
int16_t GetKeyState(uint32_t vk);
// Key state as of the latest input seen, taken or not.
int16_t GetAsyncKeyState(uint32_t vk);
void SetCapsLockToggle(bool on);

void SetCapture(WindowId w);
void ReleaseCapture();
WindowId GetCapture();
// One WM_MOUSELEAVE when the cursor next leaves the client area.
void TrackMouseLeave(WindowId w);
// Display counter as ShowCursor keeps it: shown while >= 0.
int ShowCursor(bool show);
Point GetCursorPos();  // screen
void SetCursorPos(Point screen);
// Holds the cursor inside a client rectangle while the window has the focus;
// nullptr lets it go. It is let go by itself when the focus goes away, a
// modal loop begins and the window is destroyed.
void ClipCursor(WindowId w, const WinRect* client_rect);
bool GetCursorClip(WinRect* client_rect);  // false while the cursor is free

// WM_DROPFILES carries a drop id in wparam; the names are CP932 paths.
// Drops arrive only while the window accepts them (off at first).
std::vector<std::string> GetDroppedFiles(uintptr_t drop);
void DragAcceptFiles(WindowId w, bool accept);
bool AcceptsDroppedFiles(WindowId w);

// ---- headless control ---------------------------------------------------------

// Puts a message in the input queue as if the user did it (window 0 means
// the main window). Also for synthetic input, in either backend.
void FeedMessage(Message m);
// Files dropped on the main window as if by the user (nothing while it
// does not accept drops).
void FeedDroppedFiles(const std::vector<std::string>& cp932_paths);
// Lines "<ms> <event> <args>" relative to now, '#' comments:
//   key VK | keydown VK | keyup VK | char CODE | move X Y | click X Y | rclick X Y
//   | wheel DELTA | close | leave | menu ID | syskey VK | file NAME
//   | msg NUM WPARAM LPARAM
// "menu ID" opens the menu bar and chooses the command ID (0: closes it again).
// "syskey VK" is the key pressed with Alt held (syskey RETURN: Alt+Enter).
// "file NAME" answers the next file dialog with NAME ("-" cancels it).
// VK is a number or a name (RETURN, ESCAPE, SPACE, UP, F1, A ...), with ALT+,
// CTRL+ or SHIFT+ before it for a combination (ALT+F4); Alt and F10 come as
// system keys, as from a keyboard, so Alt or F10 alone opens the menu. Events are
// fed when the clock reaches them. Returns false on a bad line (none loaded).
bool LoadEventScript(std::string_view text, std::string* error = nullptr);
void ClearEventScript();
// Drops every queued message, timer, pending paint, key state and script
// event; the window stays.
void ResetMessageQueueForTests();
// Tests of the real backend: a key (by scancode) or a mouse button (1 left,
// 2 middle, 3 right) at a window point as the system reports it; taken at
// the next pump, by a modal loop when one runs.
void PushSystemKeyForTests(int scancode, bool down);
void PushSystemButtonForTests(int button, bool down, int x, int y);
// Headless windows made from now on act as if a window manager framed them
// with these borders: the frame where the window was asked to be, the client
// area inside it.
void SetHeadlessFrameForTests(int left, int top);

// ---- for the rest of the platform layer -----------------------------------------

WindowId MainWindowId();              // the one window, 0 when none
void* NativeSdlWindow(WindowId w);    // SDL_Window*, nullptr headless
void* NativeSdlRenderer(WindowId w);  // SDL_Renderer*
// While a modal loop runs, SDL input goes to the sink instead of the window
// (the window keeps its paint, timer, size and focus messages). Returns the
// previous sink.
using ModalEventSink = void (*)(const void* sdl_event);
ModalEventSink SetModalEventSink(ModalEventSink sink);
// Drawn over the canvas at every presentation (the open box or dialog).
using Overlay = void (*)(void* sdl_renderer);
Overlay SetOverlay(Overlay overlay);
void PresentWindow(WindowId w);
bool IsMainThread();
// After a change of the window's menu bar: its height is measured again and
// the client area gives or takes the difference (the outer size stays).
void RelayOutMenuBar(WindowId w);

}  // namespace platform
