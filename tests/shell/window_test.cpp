/*
 * Drives the window's hook chain, its message pump and its title on a headless window with a fake
 * clock. A message comes by a direct send or through the queue and the pump; either way
 * ClassWndProc gives it to the registered hooks in order, and the default procedure gets it if
 * none of them handles it. The hooks here record their calls in globals and answer as each test
 * has set, so a test sends first and then reads order and result. Hook table, queue and clock are
 * shared by the process, so the fixture resets them around each test.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/ui.h"
#include "shell/msgbox.h"

namespace {

using platform::Message;

// Each hook notes its name and the message; what it answers is set per test.
struct Seen {
  char hook;
  uint32_t msg;
};
// Hooks are plain functions without a place for test data, so record and answers are globals.
std::vector<Seen> g_seen;
int g_answer_a = 0, g_answer_b = 0, g_answer_c = 0;
// Read only while the matching answer is nonzero, so SetUp can leave them as they are.
int g_result_a = 0, g_result_b = 0;

// A nonzero return means handled. The result is set only in that case, so an unhandled message
// leaves it untouched.
int HookA(WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
  g_seen.push_back({'A', msg});
  if (g_answer_a) SetHookResult(g_result_a);
  return g_answer_a;
}
int HookB(WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
  g_seen.push_back({'B', msg});
  if (g_answer_b) SetHookResult(g_result_b);
  return g_answer_b;
}
// Never sets a result, which gives the case of a message handled without one.
int HookC(WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
  g_seen.push_back({'C', msg});
  return g_answer_c;
}

// Picks out one message, because the window may get others in between. "AB" means A ran once, then
// B once.
std::string Order(uint32_t msg) {
  std::string s;
  for (const Seen& e : g_seen)
    if (e.msg == msg) s += e.hook;
  return s;
}

class WindowCore : public ::testing::Test {
 protected:
  // Hooks are cleared before the window is created, so none left from elsewhere sees its first
  // messages.
  void SetUp() override {
    platform::SetHeadless(true);
    platform::UseFakeClock(true);
    platform::ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    g_seen.clear();
    g_answer_a = g_answer_b = g_answer_c = 0;
    platform::WindowDesc desc;
    desc.title = "core";
    desc.visible = true;
    desc.proc = ClassWndProc;
    win_ = platform::CreateMainWindow(desc);
    ASSERT_NE(win_, 0u);
    // The title functions and the boxes find their window through this setting, not through a
    // handle passed to them.
    SetMainWindow(win_);
  }
  // The hooks go first, so destroying the window calls none of them.
  void TearDown() override {
    ClearWindowHooksForTests();
    platform::DestroyWindow(win_);
    SetMainWindow(0);
    platform::ResetMessageQueueForTests();  // the quit that WM_DESTROY posted
    platform::UseFakeClock(false);
    platform::SetHeadless(false);
  }
  // Goes straight to the window procedure, past the queue, and returns its result.
  intptr_t Send(uint32_t msg) { return platform::SendMessage(win_, msg, 0, 0); }
  WindowHandle win_ = 0;
};

// Adding and removing answer 0 when done and 1 when refused. The refused second HookA does not
// move the first one: the order stays "ABC".
TEST_F(WindowCore, RegistrationRefusesDuplicatesAndRemovalKeepsOrder) {
  EXPECT_EQ(AddWindowHook(HookA), 0);
  EXPECT_EQ(AddWindowHook(HookB), 0);
  EXPECT_EQ(AddWindowHook(HookA), 1);
  EXPECT_EQ(AddWindowHook(HookC), 0);
  Send(platform::WM_USER);
  EXPECT_EQ(Order(platform::WM_USER), "ABC");

  EXPECT_EQ(RemoveWindowHook(HookB), 0);
  EXPECT_EQ(RemoveWindowHook(HookB), 1);
  // Each step sends a new message number, so Order sees that step alone without clearing the
  // record.
  Send(platform::WM_USER + 1);
  EXPECT_EQ(Order(platform::WM_USER + 1), "AC");
  EXPECT_EQ(AddWindowHook(HookB), 0);  // back at the end
  Send(platform::WM_USER + 2);
  EXPECT_EQ(Order(platform::WM_USER + 2), "ACB");
}

// 256 distinct hooks fill the table; the 257th is refused.
template <int N>
int Numbered(WindowHandle, uint32_t, uintptr_t, intptr_t) {
  return 0;
}
// Expands the sequence 0, 1, 2 and so on into one function pointer for each number.
template <int... N>
std::vector<WindowHook> MakeHooks(std::integer_sequence<int, N...>) {
  return {Numbered<N>...};
}

TEST_F(WindowCore, TableHoldsTwoHundredFiftySixHooks) {
  std::vector<WindowHook> hooks = MakeHooks(std::make_integer_sequence<int, kMaxWindowHooks>());
  for (WindowHook h : hooks) ASSERT_EQ(AddWindowHook(h), 0);
  EXPECT_EQ(AddWindowHook(HookA), 1);
  EXPECT_EQ(RemoveWindowHook(hooks[0]), 0);
  EXPECT_EQ(AddWindowHook(HookA), 0);  // the freed slot is at the end now
  // The numbered hooks record nothing and handle nothing, so "A" shows that the message passed all
  // 255 of them and reached the last slot.
  Send(platform::WM_USER);
  EXPECT_EQ(Order(platform::WM_USER), "A");
}

TEST_F(WindowCore, UnhandledReachesTheDefaultProcedureHandledDoesNot) {
  AddWindowHook(HookA);
  AddWindowHook(HookB);
  // Handled: the window survives WM_CLOSE.
  g_answer_b = 1;
  g_result_b = 0;
  Send(platform::WM_CLOSE);
  EXPECT_TRUE(platform::IsWindow(win_));
  // Nobody handles it: the default destroys the window; WM_DESTROY reaches no
  // hook and posts the quit message with code 0.
  g_answer_b = 0;
  // Without this the first WM_CLOSE would still be in the record and the order would read "ABAB".
  g_seen.clear();
  Send(platform::WM_CLOSE);
  EXPECT_FALSE(platform::IsWindow(win_));
  EXPECT_EQ(Order(platform::WM_CLOSE), "AB");
  EXPECT_EQ(Order(platform::WM_DESTROY), "");
  Message m;
  ASSERT_TRUE(platform::PeekMessage(m));
  EXPECT_EQ(m.msg, platform::WM_QUIT);
  EXPECT_EQ(m.wparam, 0u);
}

TEST_F(WindowCore, ResultIsTheLastSetAndChainGoesOn) {
  AddWindowHook(HookA);
  AddWindowHook(HookB);
  AddWindowHook(HookC);
  g_answer_a = g_answer_b = 1;
  g_result_a = 5;
  g_result_b = 9;
  // A sets 5, then B sets 9, and the later one counts. C runs too but does not handle the message,
  // so the 9 stands.
  EXPECT_EQ(Send(platform::WM_USER), 9);
  EXPECT_EQ(Order(platform::WM_USER), "ABC");  // a handled message still goes down the chain
  // Handled but no result set: 0, not the previous message's result.
  g_answer_a = g_answer_b = 0;
  g_answer_c = 1;
  // The previous message ended with 9, so a result carried over would show here.
  EXPECT_EQ(Send(platform::WM_USER), 0);
}

// A message sent from inside a hook keeps the outer message's result.
int SendsInside(WindowHandle w, uint32_t msg, uintptr_t, intptr_t) {
  // The inner message comes back to this same hook; this branch answers it and ends the recursion.
  if (msg != platform::WM_USER) {
    SetHookResult(77);
    return 1;
  }
  // Set before the inner send on purpose: if both messages shared one result, the inner 77 would
  // replace this 5.
  SetHookResult(5);
  EXPECT_EQ(platform::SendMessage(w, platform::WM_USER + 1, 0, 0), 77);
  return 1;
}

TEST_F(WindowCore, NestedMessageLeavesOuterResult) {
  AddWindowHook(SendsInside);
  EXPECT_EQ(Send(platform::WM_USER), 5);
}

// Changes to the chain made during a message count from the next message.
int AddsAndRemoves(WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
  g_seen.push_back({'X', msg});
  if (msg == platform::WM_USER) {
    AddWindowHook(HookC);
    RemoveWindowHook(HookB);
  }
  return 0;
}

TEST_F(WindowCore, ChainChangesTakeEffectFromTheNextMessage) {
  AddWindowHook(AddsAndRemoves);
  AddWindowHook(HookB);
  Send(platform::WM_USER);
  // B was removed while this message was under way and still runs; C was added and does not. The
  // next message finds X and C.
  EXPECT_EQ(Order(platform::WM_USER), "XB");
  Send(platform::WM_USER + 1);
  EXPECT_EQ(Order(platform::WM_USER + 1), "XC");
}

TEST_F(WindowCore, PumpDropsRegisteredMessagesAndCounts) {
  AddWindowHook(HookA);
  // Registered messages have numbers from kFirstRegisteredMessage up. The pump takes them off the
  // queue but gives them to no hook, and the next post tries the very first number.
  uint32_t registered = platform::RegisterWindowMessage("TavoroPumpTest");
  platform::PostMessage(win_, registered, 0, 0);
  platform::PostMessage(win_, platform::kFirstRegisteredMessage, 0, 0);
  platform::PostMessage(win_, platform::WM_USER, 0, 0);
  platform::PostThreadMessage(platform::WM_USER + 1, 0, 0);  // no window: taken, not dispatched
  // The count covers what was taken, not what was dispatched: two registered messages, one for the
  // window and one without a window.
  EXPECT_EQ(PumpMessages(), 4);
  EXPECT_EQ(Order(platform::WM_USER), "A");
  EXPECT_EQ(g_seen.size(), 1u);
  // An empty queue gives 0 at once; the pump does not wait.
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(WindowCore, PumpDispatchesInputTimersAndPaint) {
  AddWindowHook(HookA);
  platform::FeedMessage({platform::WM_KEYDOWN, platform::VK_RETURN, 1, 0});
  platform::SetWindowTimer(win_, 0x10002, 100);
  platform::InvalidateWindowRect(win_, nullptr);
  // Exactly the timer's interval, so it is due without any real waiting.
  platform::AdvanceFakeTime(100);
  // One key press, one timer and one paint. Each reaches the hook once, whatever order the pump
  // takes them in.
  EXPECT_EQ(PumpMessages(), 3);
  EXPECT_EQ(Order(platform::WM_KEYDOWN), "A");
  EXPECT_EQ(Order(platform::WM_PAINT), "A");
  EXPECT_EQ(Order(platform::WM_TIMER), "A");
}

TEST_F(WindowCore, QuitTakenByThePumpEndsTheProcess) {
  // The block runs in a child process, so the exit does not end the tests and the window is still
  // there for the second block.
  EXPECT_EXIT(
      {
        platform::PostMessage(win_, platform::WM_USER, 0, 0);
        platform::PostQuit(3);
        PumpMessages();
      },
      ::testing::ExitedWithCode(3), "");
  // The close path: default procedure, WM_DESTROY, quit 0.
  EXPECT_EXIT(
      {
        platform::FeedMessage({platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0, 0});
        PumpMessages();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowCore, TitleComesFromTheWindow) {
  EXPECT_EQ(GetWindowTitle(), "core");
  SetMainWindowTitle("start(12)");
  EXPECT_EQ(platform::GetWindowTitle(win_), "start(12)");
  EXPECT_EQ(GetWindowTitle(), "start(12)");

  // At most 259 bytes, never half a character.
  std::string long_title(258, 'a');
  long_title += "\x83\x65";
  SetMainWindowTitle(long_title);
  EXPECT_EQ(GetWindowTitle(), std::string(258, 'a'));

  // Boxes are kept in a list, which is emptied so that the one below is the only entry.
  platform::ClearShownBoxes();
  SetMainWindowTitle("caption");
  InfoBox("hello %d", 1);
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  EXPECT_EQ(platform::ShownBoxes()[0].caption, "caption");

  SetMainWindow(0);
  EXPECT_EQ(GetWindowTitle(), "");
  // With no main window set there is nothing to change. The window keeps "caption", as the last
  // check shows once it is set again.
  SetMainWindowTitle("ignored");
  SetMainWindow(win_);
  EXPECT_EQ(GetWindowTitle(), "caption");
}

}  // namespace
