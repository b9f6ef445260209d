// Script events: registration at either end, firing as calls injected on top
// of the owners' call stacks, the push flag of the firing builtins, argument
// references, and the release rules (owner gone, lock, permanence).
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/vm/events.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// "line N" is the probe: the debugger hook records the tag with the pass,
// the thread and the depth. A pass limit ends the run through the restart flag.
struct Probe {
  int tag;
  int pass;
  int32_t thread;
  int depth;
  bool operator==(const Probe&) const = default;
};
std::vector<Probe> g_probes;
int g_pass = 1;
int g_stop_after = 1000;
void (*g_on_pass)(int pass) = nullptr;
void (*g_on_line)(int tag) = nullptr;

void OnLine(int tag) {
  ScriptThread* t = CurrentThread();
  g_probes.push_back({tag, g_pass, t->id, t->depth});
  if (g_on_line) g_on_line(tag);
}

void OnPass() {
  if (g_on_pass) g_on_pass(g_pass);
  if (++g_pass > g_stop_after) RequestRestart();
}

// "{NAME}" becomes the hex hash of the decorated NAME.
std::string Fill(std::string src) {
  for (size_t p; (p = src.find('{')) != std::string::npos;) {
    size_t q = src.find('}', p);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", Hash(src.substr(p + 1, q - p - 1)));
    src.replace(p, q - p + 1, hex);
  }
  return src;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
}

class Events : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ClearHandlers();
    g_probes.clear();
    g_pass = 1;
    g_stop_after = 1000;
    g_on_pass = nullptr;
    g_on_line = nullptr;
    Hooks().debugger_line_check = OnLine;
    Hooks().snapshot_input = OnPass;
  }
  void TearDown() override {
    ClearHandlers();
    VmTest::TearDown();
  }
  static void ClearHandlers() {
    SetEventLock(false);
    ReleaseEventAll();
  }
};

// --- firing on the firing thread ------------------------------------------------------

// Handlers a (1), b (2) by event_hook, then c (3) by event_hook_first: the
// list reads c, a, b. Line 9 follows the firing instruction.
constexpr const char* kThreeHandlers = R"(
.entry main
.func "$a@GLOBAL" a
.func "$b@GLOBAL" b
.func "$c@GLOBAL" c
a:
  line 1
  ret
b:
  line 2
  ret
c:
  line 3
  ret
main:
  int {$a@GLOBAL}
  str "EV"
  bcallv event_hook 2
  int {$b@GLOBAL}
  str "EV"
  bcallv event_hook 2
  int {$c@GLOBAL}
  str "EV"
  bcallv event_hook_first 2
  int {$a@GLOBAL}
  str "OTHER"
  bcallv event_hook 2
  FIRE
  line 9
  ret
)";

TEST_F(Events, HandlersOfTheFiringThreadRunBeforeTheNextInstruction) {
  struct Case {
    const char* fire;
    std::vector<Probe> want;
  };
  const Case cases[] = {
      // Each injection lands above the previous one: the tail runs first.
      {"str \"EV\"\n bcallv do_event 1", {{2, 1, 0, 3}, {1, 1, 0, 2}, {3, 1, 0, 1}, {9, 1, 0, 0}}},
      // Injected tail first, so the head runs first.
      {"str \"EV\"\n int -1\n bcallv do_event_single 2",
       {{3, 1, 0, 3}, {1, 1, 0, 2}, {2, 1, 0, 1}, {9, 1, 0, 0}}},
      // The key is the name as given: case matters.
      {"str \"ev\"\n bcallv do_event 1", {{9, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fire);
    SetUp();  // a fresh runtime per case
    std::string src = kThreeHandlers;
    Replace(src, "FIRE", c.fire);
    AddScript("start", Fill(src));
    EXPECT_EQ(RunMain("start"), 5);
    EXPECT_EQ(g_probes, c.want);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

TEST_F(Events, TheBuiltinLeavesItsZeroExactlyWhenTheInstructionKeepsResults) {
  // The handler's own result (5) is dropped; 77 lies below the builtin's result.
  constexpr const char* kSrc = R"(
.entry main
.func "$h@GLOBAL" h
h:
  int 5
  ret
main:
  int {$h@GLOBAL}
  str "EV"
  bcallv event_hook 2
  int 77
  FIRE
  set.i.p global int "@top@GLOBAL"
  ret
)";
  struct Case {
    const char* fire;
    int32_t top;
  };
  const Case cases[] = {
      {"str \"EV\"\n bcall do_event 1", 0},
      {"str \"EV\"\n bcallv do_event 1", 77},
      {"str \"EV\"\n int -1\n bcall do_event_single 2", 0},
      {"str \"EV\"\n int -1\n bcallv do_event_single 2", 77},
      {"str \"NONE\"\n bcall do_event 1", 0},
      {"str \"EV\"\n int 123456\n bcall do_event_single 2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fire);
    SetUp();  // a fresh runtime per case
    std::string src = kSrc;
    Replace(src, "FIRE", c.fire);
    AddScript("start", Fill(src));
    EXPECT_EQ(RunMain("start"), 5);
    EXPECT_EQ(GlobalInt("@top@GLOBAL"), c.top);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

int32_t g_refs_in_first_handler = 0;

TEST_F(Events, EveryHandlerGetsTheArgumentsInOrderEachAsItsOwnReference) {
  // The string also lives in @keep. x runs first and drops its reference;
  // y still reads the string.
  AddScript("start", Fill(R"(
.entry main
.func "$x@GLOBAL" x
.func "$y@GLOBAL" y
x:
  args int str int
  line 1
  load local int - slot=-1
  set.i.p global int "@n@GLOBAL"
  load local int - slot=-2
  set.i.p global int "@first@GLOBAL"
  load local int - slot=-4
  set.i.p global int "@third@GLOBAL"
  str "zz"
  set.s.p local str - slot=-3
  ret
y:
  args int str int
  load local str - slot=-3
  set.s.p global str "@s@GLOBAL"
  ret
main:
  int {$y@GLOBAL}
  str "EV"
  bcallv event_hook 2
  int {$x@GLOBAL}
  str "EV"
  bcallv event_hook 2
  str "hello"
  set.s.p global str "@keep@GLOBAL"
  int 30
  load global str "@keep@GLOBAL"
  int 10
  str "EV"
  bcallv do_event 4
  ret
)"));
  g_on_line = [](int) { g_refs_in_first_handler = Global("@keep@GLOBAL")->v.str->refs; };
  EXPECT_EQ(RunMain("start"), 5);
  // @keep and one per handler; the firing stack's reference is gone.
  EXPECT_EQ(g_refs_in_first_handler, 3);
  EXPECT_EQ(GlobalInt("@n@GLOBAL"), 3);
  EXPECT_EQ(GlobalInt("@first@GLOBAL"), 10);
  EXPECT_EQ(GlobalInt("@third@GLOBAL"), 30);
  EXPECT_EQ(GlobalText("@s@GLOBAL"), "hello");
  // The handlers' references went with their frames: only the two variables hold it.
  ASSERT_NE(Global("@s@GLOBAL"), nullptr);
  EXPECT_EQ(Global("@s@GLOBAL")->v.str, Global("@keep@GLOBAL")->v.str);
  EXPECT_EQ(Global("@s@GLOBAL")->v.str->refs, 2);
  EXPECT_TRUE(BoxTexts().empty());
}

// --- firing into other threads ---------------------------------------------------------

// w registers hw (20) and waits; main registers hm (30), lets w take its
// first turn, then fires. Pass 2: w's turn comes before main's.
constexpr const char* kTwoThreads = R"(
.entry main
.func "$w@GLOBAL" w
.func "$hw@GLOBAL" hw
.func "$hm@GLOBAL" hm
w:
  int {$hw@GLOBAL}
  str "EV"
  bcallv event_hook 2
  line 10
  int 1000
  bcallv wait 1
  line 11
  ret
hw:
  line 20
  ret
hm:
  line 30
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  int 0
  bcallv wait 1
  int {$hm@GLOBAL}
  str "EV"
  bcallv event_hook 2
  line 1
  FIRE
  line 2
  int -1
  bcallv wait 1
  ret
)";

uint32_t g_deadline_after_fire = 0;

TEST_F(Events, OtherThreadsRunTheirHandlersAtTheirNextTurnOnTopOfTheirWait) {
  std::string src = kTwoThreads;
  Replace(src, "FIRE", "str \"EV\"\n bcallv do_event 1");
  AddScript("start", Fill(src));
  g_stop_after = 4;
  g_on_pass = [](int pass) {
    if (pass == 2) g_deadline_after_fire = FindScriptThread(GlobalInt("@w@GLOBAL"))->frames[0].wait_deadline;
  };
  EXPECT_EQ(RunMain("start"), 5);
  int32_t w = GlobalInt("@w@GLOBAL");
  const std::vector<Probe> want = {
      {10, 2, w, 0}, {1, 2, 0, 0}, {30, 2, 0, 1}, {2, 2, 0, 0}, {20, 3, w, 1},
  };
  EXPECT_EQ(g_probes, want);
  // The wait goes on with its first deadline after the handler returned.
  ScriptThread* t = FindScriptThread(w);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->frames[0].wait_kind, kWaitUntil);
  EXPECT_EQ(t->frames[0].wait_deadline, g_deadline_after_fire);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Events, FiringOnOneThreadRunsEveryHandlerOfTheKeyThereHeadFirst) {
  // The list reads hw (owner w), hm (owner main). Fired on main (-1), on w, and
  // on a thread that does not exist.
  std::string src = kTwoThreads;
  Replace(src, "FIRE",
          "str \"EV\"\n int -1\n bcallv do_event_single 2\n"
          " str \"EV\"\n load global int \"@w@GLOBAL\"\n bcallv do_event_single 2\n"
          " str \"EV\"\n int 123456\n bcallv do_event_single 2");
  AddScript("start", Fill(src));
  g_stop_after = 4;
  EXPECT_EQ(RunMain("start"), 5);
  int32_t w = GlobalInt("@w@GLOBAL");
  const std::vector<Probe> want = {
      {10, 2, w, 0}, {1, 2, 0, 0}, {20, 2, 0, 2}, {30, 2, 0, 1}, {2, 2, 0, 0},
      {20, 3, w, 2}, {30, 3, w, 1},
  };
  EXPECT_EQ(g_probes, want);
  EXPECT_EQ(EventHandlerCount(), 2);
  EXPECT_TRUE(BoxTexts().empty());
}

// --- release rules ------------------------------------------------------------------------

constexpr const char* kHandlers = R"(
.func "$h@GLOBAL" h
.func "$g@GLOBAL" g
h:
  ret
g:
  ret
)";

// Calls a registration builtin as the thread t, as the dispatcher would.
void Call(int (*builtin)(int), ScriptThread* t, const char* event, const char* fn) {
  ScriptThread* prev = SwitchScriptThread(t);
  PushInt(int32_t(Hash(fn)));
  PushString(event);
  builtin(2);
  for (int k = 0; k < 3; ++k) PopValue();
  SwitchScriptThread(prev);
}

TEST_F(Events, AHandlerWhoseOwnerIsGoneIsDroppedWhenItsEventFires) {
  struct Case {
    bool lock_at_fire;
    bool permanent;
    bool kept;
  };
  const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lock " << c.lock_at_fire << " permanent " << c.permanent);
    SetUp();  // a fresh runtime per case
    AddScript("lib", kHandlers);
    ReadObjectFile("LIB");
    ScriptThread* main = CreateScriptThread(0);
    SwitchScriptThread(main);
    ScriptThread* w = CreateScriptThread(-1);
    Call(builtins::event_hook, w, "EV", "$h@GLOBAL");
    // The lock keeps the handler when its owner is freed.
    SetEventLock(true);
    FreeScriptThread(w);
    SetEventLock(false);
    SwitchScriptThread(main);
    if (c.permanent) MakeEventsPermanent();
    ASSERT_EQ(EventHandlerCount(), 1);
    SetEventLock(c.lock_at_fire);
    FireEvent(EventKey("OTHER"), 0, false);
    EXPECT_EQ(EventHandlerCount(), 1);
    FireEvent(EventKey("EV"), 0, false);
    EXPECT_EQ(EventHandlerCount(), c.kept ? 1 : 0);
    EXPECT_EQ(main->depth, 0);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

TEST_F(Events, ReleaseTakesOnlyTheCallersTemporaryHandlerOfThatKeyAndFunction) {
  struct Case {
    bool by_owner;
    bool lock;
    bool permanent;
    int left;
  };
  const Case cases[] = {
      {true, false, false, 2},   // only ("EV", h) of main goes
      {false, false, false, 3},  // another thread's release does nothing
      {true, true, false, 3},
      {true, false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.by_owner << c.lock << c.permanent);
    SetUp();  // a fresh runtime per case
    AddScript("lib", kHandlers);
    ReadObjectFile("LIB");
    ScriptThread* main = CreateScriptThread(0);
    ScriptThread* w = CreateScriptThread(-1);
    SwitchScriptThread(main);
    Call(builtins::event_hook, main, "EV", "$h@GLOBAL");
    Call(builtins::event_hook, main, "EV", "$g@GLOBAL");
    Call(builtins::event_hook, main, "EV2", "$h@GLOBAL");
    if (c.permanent) MakeEventsPermanent();
    SetEventLock(c.lock);
    Call(builtins::event_release, c.by_owner ? main : w, "EV", "$h@GLOBAL");
    EXPECT_EQ(EventHandlerCount(), c.left);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

TEST_F(Events, ThreadResetsAndRuntimeReleasesKeepPermanentHandlers) {
  AddScript("lib", kHandlers);
  ReadObjectFile("LIB");
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* w = CreateScriptThread(-1);
  SwitchScriptThread(main);
  Call(builtins::event_hook, main, "A", "$h@GLOBAL");
  Call(builtins::event_hook, w, "B", "$h@GLOBAL");
  MakeEventsPermanent();
  Call(builtins::event_hook, w, "C", "$h@GLOBAL");
  Call(builtins::event_hook, main, "D", "$h@GLOBAL");
  ResetThreadStack(w);  // its temporary handler only
  EXPECT_EQ(EventHandlerCount(), 3);
  ReleaseTemporaryEvents();
  EXPECT_EQ(EventHandlerCount(), 2);
  // Under the lock nothing is freed, but the permanent marks are cleared.
  SetEventLock(true);
  ReleaseEventAll();
  EXPECT_EQ(EventHandlerCount(), 2);
  SetEventLock(false);
  ReleaseTemporaryEvents();
  EXPECT_EQ(EventHandlerCount(), 0);
}

}  // namespace
}  // namespace vmtest
