#include "platform/window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/gui.h"
#include "platform/ipc.h"
#include "platform/ui.h"

namespace platform {
namespace {

std::vector<Message> g_seen;
void (*g_on_timer)() = nullptr;  // what a test does at each WM_TIMER

intptr_t Record(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  g_seen.push_back({msg, wparam, lparam, w});
  if (msg == WM_TIMER && g_on_timer) g_on_timer();
  return DefaultWindowProc(w, msg, wparam, lparam);
}

class HeadlessWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHeadless(true);
    UseFakeClock(true);
    SetFakeTime(1000);
    ResetMessageQueueForTests();
    WindowDesc desc;
    desc.title = "test";
    desc.visible = true;
    desc.proc = Record;
    win_ = CreateMainWindow(desc);
    ASSERT_NE(win_, 0u);
    g_seen.clear();
  }
  void TearDown() override {
    DestroyWindow(win_);
    ResetMessageQueueForTests();
    UseFakeClock(false);
    SetHeadless(false);
  }
  // Every message there is now, without dispatching.
  std::vector<Message> Drain() {
    std::vector<Message> out;
    for (Message m; PeekMessage(m);) out.push_back(m);
    return out;
  }
  WindowId win_ = 0;
};

std::vector<uint32_t> Numbers(const std::vector<Message>& ms) {
  std::vector<uint32_t> out;
  for (const Message& m : ms) out.push_back(m.msg);
  return out;
}

TEST_F(HeadlessWindow, QueueOrderPostedInputQuitPaintTimer) {
  SetWindowTimer(win_, 7, 50);
  AdvanceFakeTime(50);
  InvalidateWindowRect(win_, nullptr);
  PostQuit(3);
  FeedMessage({WM_KEYDOWN, VK_RETURN, 1, 0});
  PostMessage(win_, WM_USER + 1, 0, 0);
  std::vector<Message> ms = Drain();
  EXPECT_EQ(Numbers(ms),
            (std::vector<uint32_t>{WM_USER + 1, WM_KEYDOWN, WM_QUIT, WM_PAINT, WM_TIMER}));
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[1].window, win_);  // fed input belongs to the main window
  EXPECT_EQ(ms[2].wparam, 3u);
  EXPECT_EQ(ms[2].window, 0u);
  EXPECT_EQ(ms[4].wparam, 7u);
}

TEST_F(HeadlessWindow, QuitCanBeLeftForTheOuterLoop) {
  PostQuit(0);
  Message m;
  EXPECT_FALSE(PeekMessage(m, false));
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.msg, WM_QUIT);
  EXPECT_FALSE(PeekMessage(m));
}

TEST_F(HeadlessWindow, InvalidationsBecomeOnePaintOfTheirUnion) {
  WinRect a{10, 20, 40, 60}, b{600, 400, 700, 500};
  InvalidateWindowRect(win_, &a);
  InvalidateWindowRect(win_, &b);  // clipped to the 640 x 480 client
  WinRect pending;
  ASSERT_TRUE(GetUpdateRect(win_, &pending));
  EXPECT_EQ(Numbers(Drain()), std::vector<uint32_t>{WM_PAINT});
  WinRect painted = BeginPaint(win_);
  EndPaint(win_);
  EXPECT_EQ(painted.left, 10);
  EXPECT_EQ(painted.top, 20);
  EXPECT_EQ(painted.right, 640);
  EXPECT_EQ(painted.bottom, 480);
  EXPECT_FALSE(GetUpdateRect(win_, nullptr));
  EXPECT_TRUE(Drain().empty());

  // Empty after clipping: nothing; hidden: held until shown.
  WinRect outside{700, 0, 800, 10};
  InvalidateWindowRect(win_, &outside);
  EXPECT_TRUE(Drain().empty());
  ShowWindow(win_, false);
  InvalidateWindowRect(win_, &a);
  EXPECT_TRUE(Drain().empty());
  ShowWindow(win_, true);
  EXPECT_EQ(Numbers(Drain()), std::vector<uint32_t>{WM_PAINT});
}

TEST_F(HeadlessWindow, TimersRunOnTheFakeClock) {
  SetWindowTimer(win_, 1, 100);
  AdvanceFakeTime(99);
  EXPECT_TRUE(Drain().empty());
  AdvanceFakeTime(1);
  EXPECT_EQ(Numbers(Drain()), std::vector<uint32_t>{WM_TIMER});
  // A late pump gets one message, not the backlog, and the next comes an
  // interval after that one was taken.
  AdvanceFakeTime(350);
  EXPECT_EQ(Drain().size(), 1u);
  AdvanceFakeTime(99);
  EXPECT_TRUE(Drain().empty());

  // The most overdue timer first; a killed one stops.
  SetWindowTimer(win_, 2, 30);
  SetWindowTimer(win_, 3, 20);
  AdvanceFakeTime(100);
  std::vector<Message> ms = Drain();
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].wparam, 1u);
  EXPECT_EQ(ms[1].wparam, 3u);
  EXPECT_EQ(ms[2].wparam, 2u);
  KillWindowTimer(win_, 1);
  KillWindowTimer(win_, 3);
  AdvanceFakeTime(1000);
  ms = Drain();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].wparam, 2u);
}

TEST_F(HeadlessWindow, WaitMessageSleepsToTheNextTimer) {
  SetWindowTimer(win_, 9, 40);
  uint32_t t0 = TimeGetTime();
  WaitMessage(1000);
  EXPECT_EQ(TimeGetTime() - t0, 40u);
  EXPECT_EQ(Numbers(Drain()), std::vector<uint32_t>{WM_TIMER});
}

// A request of the debugger is a message too: while its link is open the
// wait never sleeps past the next millisecond.
TEST_F(HeadlessWindow, WaitMessageLooksAtTheDebuggerLinkEveryMillisecond) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string why;
  ASSERT_EQ(IpcConnect(std::to_string(fds[0]), &why), IpcOpen::Connected) << why;
  WaitMessage(500);
  EXPECT_EQ(TimeGetTime(), 1001u);
  // A box's own loop does not serve the link and keeps its pace.
  SetModalEventSink([](const void*) {});
  WaitMessage(16);
  EXPECT_EQ(TimeGetTime(), 1017u);
  SetModalEventSink(nullptr);
  IpcDisconnect();
  close(fds[1]);
  WaitMessage(500);
  EXPECT_EQ(TimeGetTime(), 1517u);
}

TEST(MessagePacking, MouseAndWheelWords) {
  struct Case {
    int x, y;
    uint32_t packed;
  } cases[] = {{0, 0, 0},
               {10, 20, 0x0014000A},
               {639, 479, 0x01DF027F},
               {-1, 5, 0x0005FFFF},
               {-300, -2, 0xFFFEFED4}};
  for (const Case& c : cases) {
    intptr_t l = MakeMouseLparam(c.x, c.y);
    EXPECT_EQ(static_cast<uint32_t>(l), c.packed) << c.x << "," << c.y;
    EXPECT_EQ(LparamX(l), c.x);
    EXPECT_EQ(LparamY(l), c.y);
  }
  uintptr_t w = MakeWheelWparam(-WHEEL_DELTA, MK_SHIFT);
  EXPECT_EQ(w, 0xFF880004u);
  EXPECT_EQ(WheelDelta(w), -120);
  EXPECT_EQ(WheelDelta(MakeWheelWparam(2 * WHEEL_DELTA, 0)), 240);

  EXPECT_EQ(static_cast<uint32_t>(MakeKeyLparam(false, false, false, false)), 0x00000001u);
  EXPECT_EQ(static_cast<uint32_t>(MakeKeyLparam(true, true, true, true)), 0xE1000001u);
}

// SDL scancodes are the USB usage numbers.
TEST(KeyMapping, ScancodesToVirtualKeys) {
  struct Case {
    int scancode;
    bool numlock;
    uint32_t vk;
  } cases[] = {
      {4, true, 'A'},           {39, true, '0'},          {40, true, VK_RETURN},
      {58, true, VK_F1},        {82, true, VK_UP},        {225, true, VK_SHIFT},
      {229, true, VK_SHIFT},    {226, true, VK_MENU},     {96, true, VK_NUMPAD0 + 8},
      {96, false, VK_UP},       {92, false, VK_LEFT},     {88, false, VK_RETURN},
      {0, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VirtualKeyFromScancode(c.scancode, c.numlock), c.vk)
        << "scancode " << c.scancode << " numlock " << c.numlock;
}

TEST_F(HeadlessWindow, KeyStateFollowsTakenMessagesAsyncFollowsInput) {
  FeedMessage({WM_KEYDOWN, VK_SHIFT, MakeKeyLparam(false, false, false, false)});
  EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  Drain();
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  FeedMessage({WM_KEYUP, VK_SHIFT, MakeKeyLparam(false, false, true, true)});
  Drain();
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);

  // Keys held when the focus goes are up after it, as in a real window.
  FeedMessage({WM_KEYDOWN, VK_CONTROL, MakeKeyLparam(false, false, false, false)});
  FeedMessage({WM_KILLFOCUS, 0, 0});
  Drain();
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);

  // CapsLock toggles on a fresh press, not on auto-repeat.
  FeedMessage({WM_KEYDOWN, VK_CAPITAL, MakeKeyLparam(false, false, false, false)});
  FeedMessage({WM_KEYDOWN, VK_CAPITAL, MakeKeyLparam(false, false, true, false)});
  FeedMessage({WM_KEYUP, VK_CAPITAL, MakeKeyLparam(false, false, true, true)});
  Drain();
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 1);
  SetCapsLockToggle(false);
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
}

// A procedure that takes messages from inside a message: each message is
// seen once and the outer loop goes on after the ones taken inside.
std::vector<uint32_t> g_order;
intptr_t Nested(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  g_order.push_back(msg);
  if (msg == WM_USER) {
    Message m;
    if (PeekMessage(m)) DispatchMessage(m);
  }
  return DefaultWindowProc(w, msg, wparam, lparam);
}

TEST_F(HeadlessWindow, NestedPeekIsSafe) {
  DestroyWindow(win_);
  WindowDesc desc;
  desc.proc = Nested;
  desc.visible = true;
  win_ = CreateMainWindow(desc);
  ASSERT_NE(win_, 0u);
  g_order.clear();
  PostMessage(win_, WM_USER, 0, 0);
  PostMessage(win_, WM_USER + 1, 0, 0);
  PostMessage(win_, WM_USER + 2, 0, 0);
  for (Message m; PeekMessage(m);) DispatchMessage(m);
  EXPECT_EQ(g_order, (std::vector<uint32_t>{WM_USER, WM_USER + 1, WM_USER + 2}));
}

TEST_F(HeadlessWindow, DefaultProcedureCloses) {
  struct Case {
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
    bool closes;
  } cases[] = {
      {WM_CLOSE, 0, 0, true},
      {WM_SYSCOMMAND, SC_CLOSE, 0, true},
      {WM_SYSKEYDOWN, VK_F4, MakeKeyLparam(false, true, false, false), true},
      {WM_SYSKEYDOWN, VK_F4, MakeKeyLparam(false, false, false, false), false},
      {WM_KEYDOWN, VK_ESCAPE, 1, false},
  };
  for (const Case& c : cases) {
    if (!IsWindow(win_)) {
      WindowDesc desc;
      desc.proc = Record;
      win_ = CreateMainWindow(desc);
    }
    g_seen.clear();
    SendMessage(win_, c.msg, c.wparam, c.lparam);
    EXPECT_EQ(!IsWindow(win_), c.closes) << std::hex << c.msg;
    if (c.closes) {
      ASSERT_FALSE(g_seen.empty());
      EXPECT_EQ(g_seen.back().msg, WM_DESTROY);
    }
  }
  EXPECT_EQ(DefaultWindowProc(win_, WM_NCHITTEST, 0, 0), HTCLIENT);
}

TEST_F(HeadlessWindow, EventScriptFeedsOnTheClock) {
  ASSERT_TRUE(
      LoadEventScript("# a click after a key\n"
                      "0 key RETURN\n"
                      "100 click 10 20\n"
                      "150 msg 0x0400 1 -1\n"));
  std::vector<Message> now = Drain();
  EXPECT_EQ(Numbers(now), (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYUP}));
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].wparam, VK_RETURN);
  EXPECT_EQ(now[0].window, win_);
  AdvanceFakeTime(99);
  EXPECT_TRUE(Drain().empty());
  AdvanceFakeTime(60);
  std::vector<Message> later = Drain();
  EXPECT_EQ(Numbers(later),
            (std::vector<uint32_t>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_USER}));
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(later[1].lparam, MakeMouseLparam(10, 20));
  EXPECT_EQ(later[3].lparam, -1);
  EXPECT_EQ(GetCursorPos().x, 10);  // the headless window sits at 0, 0

  std::string error;
  EXPECT_FALSE(LoadEventScript("0 key RETURN\n5 key NOSUCHKEY\n", &error));
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
}

// Scripted keys come as a keyboard sends them: Alt and F10 as system keys
// (so they open the menu, and Alt+F4 closes), combinations with their
// modifiers around them.
TEST_F(HeadlessWindow, EventScriptKeysComeAsTheKeyboardSendsThem) {
  ASSERT_TRUE(LoadEventScript("0 key ALT+F4\n0 key F10\n0 keydown CTRL+S\n0 keyup S\n"));
  std::vector<Message> now = Drain();
  struct Want {
    uint32_t msg;
    uintptr_t vk;
    bool alt;
  } want[] = {
      {WM_SYSKEYDOWN, VK_MENU, true}, {WM_SYSKEYDOWN, VK_F4, true}, {WM_SYSKEYUP, VK_F4, true},
      {WM_SYSKEYUP, VK_MENU, true},   {WM_SYSKEYDOWN, VK_F10, false}, {WM_SYSKEYUP, VK_F10, false},
      {WM_KEYDOWN, VK_CONTROL, false}, {WM_KEYDOWN, 'S', false},      {WM_KEYUP, 'S', false},
  };
  ASSERT_EQ(now.size(), std::size(want));
  for (size_t k = 0; k < now.size(); ++k) {
    EXPECT_EQ(now[k].msg, want[k].msg) << k;
    EXPECT_EQ(now[k].wparam, want[k].vk) << k;
    EXPECT_EQ((uint32_t(now[k].lparam) >> 29 & 1) != 0, want[k].alt) << k;
  }
  EXPECT_FALSE(LoadEventScript("0 key A+B\n"));

  // Dispatched: Alt+F4 asks to close, Alt alone opens the menu.
  g_seen.clear();
  ASSERT_TRUE(LoadEventScript("0 key ALT\n0 key ALT+F4\n"));
  for (Message m; PeekMessage(m);) DispatchMessage(m);
  std::vector<uint32_t> commands;
  for (const Message& m : g_seen)
    if (m.msg == WM_SYSCOMMAND || m.msg == WM_CLOSE) commands.push_back(m.msg == WM_CLOSE ? 1 : uint32_t(m.wparam));
  EXPECT_EQ(commands, (std::vector<uint32_t>{0xF100, 0xF060, 1}));
  win_ = IsWindow(win_) ? win_ : 0;
}

TEST_F(HeadlessWindow, TitlesSizesAndRegisteredMessages) {
  EXPECT_EQ(GetWindowTitle(win_), "test");
  SetWindowTitle(win_, "\x83\x65\x83\x58\x83\x67");  // "テスト"
  EXPECT_EQ(GetWindowTitle(win_), "\x83\x65\x83\x58\x83\x67");
  EXPECT_EQ(GetWindowTitle(0), "");

  SetClientSize(win_, 800, 600);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().msg, WM_SIZE);
  EXPECT_EQ(g_seen.back().lparam, MakeMouseLparam(800, 600));
  g_seen.clear();
  SetClientSize(win_, 800, 600);  // unchanged: no message
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(GetClientSize(win_).width, 800);

  uint32_t a = RegisterWindowMessage("TavoroTestMessage");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage("tavorotestmessage"), a);
  EXPECT_NE(RegisterWindowMessage("TavoroOtherMessage"), a);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The real backend on SDL's offscreen display: what the system reports.
class SystemWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("SDL_VIDEODRIVER");
    old_driver_ = old ? old : "";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Drawing in software: the GL drivers SDL would try leak on unloading.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    SetHeadless(false);
    ResetMessageQueueForTests();
    WindowDesc desc;
    desc.title = "system";
    desc.proc = Record;
    win_ = CreateMainWindow(desc);
    if (!win_ || !IsRealWindow(win_)) GTEST_SKIP() << "no offscreen SDL display";
  }
  void TearDown() override {
    if (win_) DestroyWindow(win_);
    ResetMessageQueueForTests();
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
    if (old_driver_.empty()) unsetenv("SDL_VIDEODRIVER");
    else setenv("SDL_VIDEODRIVER", old_driver_.c_str(), 1);
  }
  // The messages of these numbers that come now.
  static std::vector<Message> Take(std::initializer_list<uint32_t> numbers) {
    std::vector<Message> out;
    for (Message m; PeekMessage(m);)
      for (uint32_t n : numbers)
        if (m.msg == n) out.push_back(m);
    return out;
  }
  WindowId win_ = 0;
  std::string old_driver_;
};

void Swallow(const void*) {}

// A box or menu takes the input while it is open. A key or button that went
// down before it and was let go inside it must not stay down for the game
// (a wait for the release would never end): the release comes after.
TEST_F(SystemWindow, ReleasesTakenByAModalLoopReachTheWindowAfterIt) {
  constexpr int kCtrl = 224, kA = 4, kB = 5;
  PushSystemKeyForTests(kCtrl, true);
  PushSystemButtonForTests(1, true, 20, 30);
  PushSystemKeyForTests(kB, true);
  EXPECT_EQ(Take({WM_KEYDOWN, WM_LBUTTONDOWN}).size(), 3u);
  ASSERT_LT(GetKeyState(VK_CONTROL), 0);

  SetModalEventSink(Swallow);
  PushSystemKeyForTests(kCtrl, false);
  PushSystemButtonForTests(1, false, 25, 35);
  PushSystemKeyForTests(kA, true);  // pressed and let go inside: not the game's
  EXPECT_TRUE(Take({WM_KEYDOWN}).empty());
  EXPECT_LT(GetAsyncKeyState('A'), 0) << "held as it arrives";
  PushSystemKeyForTests(kA, false);
  EXPECT_TRUE(Take({WM_KEYUP}).empty());
  EXPECT_EQ(GetAsyncKeyState('A'), 0);
  PushSystemKeyForTests(kB, false);  // let go and pressed again: still down
  PushSystemKeyForTests(kB, true);
  EXPECT_TRUE(Take({WM_KEYUP, WM_KEYDOWN, WM_LBUTTONUP}).empty());
  SetModalEventSink(nullptr);

  std::vector<Message> after = Take({WM_KEYUP, WM_KEYDOWN, WM_LBUTTONUP});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].msg, WM_LBUTTONUP);
  EXPECT_EQ(after[1].msg, WM_KEYUP);
  EXPECT_EQ(after[1].wparam, VK_CONTROL);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetKeyState(VK_LBUTTON), 0);
  EXPECT_LT(GetKeyState('B'), 0);
}

BoxRequest RetryBox() {
  BoxRequest box;
  box.caption = "test";
  box.text = "retry?";
  box.buttons = BoxButtons::RetryCancel;
  box.icon = BoxIcon::Error;
  return box;
}

// A box closed by the press of Return leaves the release to the game; the
// next box (the same Retry/Cancel box coming back) must wait for its own
// answer, not take the key for held and answer itself over and over.
TEST_F(SystemWindow, AKeyThatClosedABoxDoesNotAnswerTheNextOne) {
  constexpr int kReturn = 40;
  ShowWindow(win_, true);
  ASSERT_TRUE(CanShowInWindow());
  int frames = 0;
  PushSystemKeyForTests(kReturn, true);
  ASSERT_TRUE(RunModalLoop([&] { return ++frames < 3; }));
  PushSystemKeyForTests(kReturn, false);
  for (Message m; PeekMessage(m);) DispatchMessage(m);

  // Escape, pressed a second later, is the only answer the box gets.
  UseFakeClock(false);
  g_on_timer = [] { PushSystemKeyForTests(41, true); };
  SetWindowTimer(win_, 7, 1000);
  EXPECT_EQ(ShowMessageBox(RetryBox()), BoxAnswer::Cancel);
  KillWindowTimer(win_, 7);
  g_on_timer = nullptr;
  PushSystemKeyForTests(41, false);
  for (Message m; PeekMessage(m);) DispatchMessage(m);
}

// A drop-down list open in a dialog takes Escape for itself: the list closes
// and the dialog stays; the next Escape cancels the dialog. Each step of the
// player comes at a timer tick of the dialog, a frame after the one before.
TEST_F(SystemWindow, EscapeClosesAnOpenDropDownListBeforeTheDialog) {
  UseFakeClock(false);  // the ticks come with the frames
  ShowWindow(win_, true);
  if (!IsWindowVisible(win_)) GTEST_SKIP() << "the offscreen window does not show";
  constexpr int kEscape = 41;
  DialogDesc desc;
  desc.caption = "list";
  desc.width = 300;
  desc.height = 100;
  ControlDesc list;
  list.kind = ControlKind::ComboBox;
  list.id = 1009;
  list.x = 10, list.y = 10, list.w = 200, list.h = 22;
  desc.controls.push_back(list);
  // The dialog is centred in the 640 x 480 client area under its 22-pixel caption.
  const int x = (640 - 300) / 2 + 10 + 100, y = (480 - 122) / 2 + 22 + 10 + 11;
  int step = 0;
  int result = RunDialog(
      desc,
      [&](DialogState& s, const DialogEvent& e) {
        if (e.kind == DialogEventKind::Init) s.SetItems(1009, {"a", "b", "c"});
        if (e.kind != DialogEventKind::Timer) return;
        switch (step++) {
          case 0: PushSystemButtonForTests(1, true, x, y); break;
          case 1: PushSystemButtonForTests(1, false, x, y); break;  // the list opens
          case 3: PushSystemKeyForTests(kEscape, true), PushSystemKeyForTests(kEscape, false); break;
          case 5: PushSystemKeyForTests(kEscape, true), PushSystemKeyForTests(kEscape, false); break;
          case 40: s.End(kIdOk); break;  // nothing answered at all
          default: break;
        }
      },
      1);
  EXPECT_EQ(result, kIdCancel);
  EXPECT_GT(step, 5) << "the first Escape ended the dialog under its open list";
}

// A key let go again before the box's next frame (a quick tap, or a slow
// frame) still answers it.
TEST_F(SystemWindow, AQuickTapAnswersABox) {
  ShowWindow(win_, true);
  ASSERT_TRUE(CanShowInWindow());
  UseFakeClock(false);
  static int ticks;
  ticks = 0;
  g_on_timer = [] {
    if (++ticks == 1) {  // Escape pressed and let go in one go
      PushSystemKeyForTests(41, true);
      PushSystemKeyForTests(41, false);
    } else if (ticks == 4) {  // a held Return, so that a box deaf to the tap still ends
      PushSystemKeyForTests(40, true);
    }
  };
  SetWindowTimer(win_, 7, 200);
  EXPECT_EQ(ShowMessageBox(RetryBox()), BoxAnswer::Cancel);
  KillWindowTimer(win_, 7);
  g_on_timer = nullptr;
  PushSystemKeyForTests(40, false);
  for (Message m; PeekMessage(m);) DispatchMessage(m);
}

}  // namespace
}  // namespace platform
