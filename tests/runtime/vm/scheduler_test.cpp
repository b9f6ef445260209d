// The scheduler's input hand-out, the handler, resume and line opcodes, the
// skip modes and their builtins, frame composition while skipping (AGGSKIP)
// and the sleep rule.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/resources/env.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/scheduler_builtins.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// --- recording (see threads_test.cpp) -------------------------------------------------

struct Event {
  // Number given to the "line" statement, which the tests use as a marker for the place reached.
  int tag;
  // Value of g_pass when the line ran. Passes count from 1.
  int pass;
  uint32_t time;
  int32_t thread;
  int depth;
};

// The hooks are plain functions without a context argument, so what they record and what steers
// them is kept in globals that SetUp resets.
std::vector<Event> g_events;
int g_pass = 1;
// Last pass allowed before a restart is requested. The default keeps a script that waits forever
// from hanging the test; tests with endless loops set a smaller value.
int g_stop_after = 1000;
void (*g_on_pass)(int pass) = nullptr;
std::vector<int> g_queued;  // presses the stand-in for TakeKeyPress reports

// Installed as the line check, so it runs for each "line" the scripts execute. A thread of -99 and
// a depth of -1 mark a call made outside any script thread.
void OnLine(int tag) {
  ScriptThread* t = CurrentThread();
  g_events.push_back({tag, g_pass, GetScriptTime(), t ? t->id : -99, t ? t->depth : -1});
}

// Runs once per pass when input is sampled, after that pass's lines. The callback gets the number
// of the pass just run and the count goes up afterwards, so a press queued in the callback for
// pass 3 shows its effect in lines recorded with pass 4.
void OnPass() {
  if (g_on_pass) g_on_pass(g_pass);
  ++g_pass;
  if (g_pass > g_stop_after) RequestRestart();
}

// A queued press was made at the time of the pass that takes it.
bool TakeQueued(int code, uint32_t* time) {
  // A found press is erased, so each queued entry is handed out once. When none matches, *time is
  // left as it was.
  auto it = std::find(g_queued.begin(), g_queued.end(), code);
  if (it == g_queued.end()) return false;
  g_queued.erase(it);
  if (time) *time = GetScriptTime();
  return true;
}

// Pass of the first event with this tag, or -1 if the line was not reached. Later repeats of a tag
// are ignored.
int PassOf(int tag) {
  for (const Event& e : g_events)
    if (e.tag == tag) return e.pass;
  return -1;
}

int Count(int tag) {
  return int(std::count_if(g_events.begin(), g_events.end(), [&](const Event& e) { return e.tag == tag; }));
}

std::vector<int> Tags() {
  std::vector<int> out;
  for (const Event& e : g_events) out.push_back(e.tag);
  return out;
}


// Code address of a label of the script "start" (assembled from src).
uint32_t Label(const std::string& src, const char* label) {
  // Frames hold absolute code addresses, while the assembler reports offsets within the script.
  // Adding the loaded object's base makes the two comparable.
  ScriptObject* o = ReadObjectFile("start");
  int64_t off = kvoasm::LabelOffset(src, label);
  EXPECT_GE(off, 0) << label;
  return o->code_base + uint32_t(off);
}

// Adds the recording hooks and the press queue to the harness. They are installed after the base
// class has been set up.
class Sched : public VmTest {
 protected:
  // One test below also calls this directly between its cases, so it has to restore the full
  // starting state each time and not just on first use.
  void SetUp() override {
    VmTest::SetUp();
    g_events.clear();
    g_pass = 1;
    g_stop_after = 1000;
    g_on_pass = nullptr;
    g_queued.clear();
    Hooks().debugger_line_check = OnLine;
    Hooks().snapshot_input = OnPass;
    Hooks().take_key_press = TakeQueued;
  }
};

// --- input hand-out -----------------------------------------------------------------

TEST_F(Sched, ADecidePressMovesTheFrameToAHandlerBeyondItsPc) {
  AddScript("start", R"(
.entry main
main:
  on_decide h
  line 1
  int -1
  bcallv wait 1
  line 2
  ret
h:
  line 3
  ret
)");
  g_on_pass = [](int pass) {
    if (pass == 3) g_queued.push_back(kInputDecide);
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{1, 3}));
  // Queued while pass 3 samples input, handed out in that same pass, and run by the thread in the
  // next one.
  EXPECT_EQ(PassOf(3), 4);
}

// The initial jump puts h at a lower address than the code that registers it, which is what makes
// the handler lie behind the pc.
const char* kBehindScript = R"(
.entry main
main:
  jmp start
h:
  line 3
  ret
start:
  on_decide h
  line 1
  int 100
  bcallv wait 1
  line 2
  ret
)";

TEST_F(Sched, AHandlerBehindThePcIsIgnoredAndStaysRegistered) {
  AddScript("start", kBehindScript);
  // Static because a lambda with captures cannot be stored in g_on_pass; the assignment below
  // clears values left by an earlier run of the test.
  static uint32_t handler, press_time;
  handler = press_time = 0;
  g_on_pass = [](int pass) {
    ScriptThread* t = FindScriptThread(0);
    if (pass == 3) {
      handler = t->frames[0].decide_handler;
      press_time = GetScriptTime();
      g_queued.push_back(kInputDecide);
    }
    if (pass == 4) {
      EXPECT_EQ(t->frames[0].decide_handler, handler);
      EXPECT_EQ(t->pending_decide, press_time);  // not taken, so still pending
      EXPECT_EQ(t->frames[0].wait_kind, kWaitUntil);
    }
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(handler, Label(kBehindScript, "h"));
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
}

const char* kLaterScript = R"(
.entry main
main:
  line 1
  int 100
  bcallv wait 1
  line 2
  OPCODE h
  line 3
  ret
h:
  line 4
  ret
)";

// Replaces just the six characters of the placeholder, so the operand h stays in place behind the
// new opcode.
std::string WithOpcode(const char* op) {
  std::string s = kLaterScript;
  s.replace(s.find("OPCODE"), 6, op);
  return s;
}

// An opcode, the input pressed before it runs, and whether registering the handler must jump to
// it.
struct LaterCase {
  const char* opcode;
  int press;
  bool taken;
};

class PendingPress : public Sched, public ::testing::WithParamInterface<LaterCase> {};

// The press stays pending on the thread until an opcode registers a handler for it. The jump is
// then made by the opcode itself and does not wait for the next hand-out of input.
TEST_P(PendingPress, IsTakenAtOnceByAHandlerRegisteredLater) {
  const LaterCase& c = GetParam();
  AddScript("start", WithOpcode(c.opcode));
  static int press;
  press = c.press;
  g_on_pass = [](int pass) {
    if (pass == 2) g_queued.push_back(press);
  };
  EXPECT_EQ(RunMain("start"), 5);
  if (c.taken) {
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(PassOf(4), PassOf(2));  // in the same turn
  } else {
    EXPECT_EQ(Tags(), (std::vector<int>{1, 2, 3}));
  }
}

// on_all answers to each of the three inputs. The last three rows pair an opcode with another
// input's press, which must leave the script on its straight path.
INSTANTIATE_TEST_SUITE_P(Handlers, PendingPress,
                         ::testing::Values(LaterCase{"on_decide", kInputDecide, true},
                                           LaterCase{"on_cancel", kInputCancel, true},
                                           LaterCase{"on_skip", kInputSkip, true},
                                           LaterCase{"on_all", kInputDecide, true},
                                           LaterCase{"on_all", kInputCancel, true},
                                           LaterCase{"on_all", kInputSkip, true},
                                           LaterCase{"on_decide", kInputCancel, false},
                                           LaterCase{"on_cancel", kInputSkip, false},
                                           LaterCase{"on_skip", kInputDecide, false}),
                         [](const ::testing::TestParamInfo<LaterCase>& i) {
                           // The press code is part of the name because on_all appears three times
                           // and test names must be unique.
                           return std::string(i.param.opcode) + "_" + std::to_string(i.param.press);
                         });

const char* kOnAllScript = R"(
.entry main
main:
  int 30
  bcallv wait 1
  on_all h
  line 3
  ret
h:
  line 4
  int -1
  bcallv wait 1
  ret
)";

// Cancel is pressed during the 30 ms wait and is taken when on_all runs. That clears the cancel
// handler and the pending press, while decide and skip stay registered to h for later presses.
TEST_F(Sched, OnAllTakesEachPendingPressAndClearsOnlyItsHandler) {
  AddScript("start", kOnAllScript);
  static uint32_t seen[3];
  static uint32_t pending[3];
  // Ends the endless wait in h. The inspection at pass 8 has to fall after the 30 ms wait and
  // before this limit.
  g_stop_after = 10;
  g_on_pass = [](int pass) {
    ScriptThread* t = FindScriptThread(0);
    if (pass == 2) g_queued.push_back(kInputCancel);
    if (pass == 8) {
      seen[0] = t->frames[0].decide_handler;
      seen[1] = t->frames[0].skip_handler;
      seen[2] = t->frames[0].cancel_handler;
      pending[0] = t->pending_decide;
      pending[1] = t->pending_skip;
      pending[2] = t->pending_cancel;
    }
  };
  EXPECT_EQ(RunMain("start"), 5);
  uint32_t h = Label(kOnAllScript, "h");
  EXPECT_EQ(seen[0], h);
  EXPECT_EQ(seen[1], h);
  EXPECT_EQ(seen[2], 0u);
  EXPECT_EQ(pending[0], 0u);
  EXPECT_EQ(pending[1], 0u);
  EXPECT_EQ(pending[2], 0u);
  EXPECT_EQ(Tags(), (std::vector<int>{4}));
}

TEST_F(Sched, OnAllWithEveryPressPendingClearsAllThree) {
  AddScript("start", kOnAllScript);
  static uint32_t seen[3];
  g_stop_after = 10;
  g_on_pass = [](int pass) {
    ScriptThread* t = FindScriptThread(0);
    if (pass == 2) g_queued = {kInputDecide, kInputCancel, kInputSkip};
    if (pass == 8) {
      seen[0] = t->frames[0].decide_handler;
      seen[1] = t->frames[0].skip_handler;
      seen[2] = t->frames[0].cancel_handler;
      EXPECT_EQ(t->pending_decide | t->pending_cancel | t->pending_skip, 0u);
    }
  };
  EXPECT_EQ(RunMain("start"), 5);
  // The OR is 0 just when all three handlers are 0.
  EXPECT_EQ(seen[0] | seen[1] | seen[2], 0u);
  EXPECT_EQ(Tags(), (std::vector<int>{4}));
}

// The worker and the main thread each get their own copy of a press, both stamped with the time at
// which it was taken. Neither has a handler, so the presses remain pending for the check one pass
// later.
TEST_F(Sched, PressesAreStoredWithTheirTimeInEveryThread) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  int -1
  bcallv wait 1
  ret
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int 10
  bcallv wait 1
  ret
)"));
  static uint32_t at;
  g_on_pass = [](int pass) {
    if (pass == 3) {
      at = GetScriptTime();
      g_queued = {kInputCancel, kInputSkip};
    }
    if (pass == 4)
      for (ScriptThread* t = FirstScriptThread(); t; t = t->older) {
        // Decide was not queued; its 0 shows that the hand-out keeps the three inputs apart.
        EXPECT_EQ(t->pending_decide, 0u);
        EXPECT_EQ(t->pending_cancel, at);
        EXPECT_EQ(t->pending_skip, at);
      }
  };
  EXPECT_EQ(RunMain("start"), 5);
}

const char* kOuterScript = R"(
.entry main
.func "$f@GLOBAL" f
main:
  on_decide h
  callv "$f@GLOBAL" 0
  line 2
  ret
h:
  line 3
  ret
f:
  line 1
  int 100
  bcallv wait 1
  line 4
  ret
)";

TEST_F(Sched, AHandlerOfAnOuterFrameIsTakenAndTheInnerFrameReturnsIntoIt) {
  AddScript("start", kOuterScript);
  g_on_pass = [](int pass) {
    ScriptThread* t = FindScriptThread(0);
    if (pass == 3) g_queued.push_back(kInputDecide);
    if (pass == 4) {
      EXPECT_EQ(t->depth, 1);
      EXPECT_EQ(t->frames[0].decide_handler, 0u);
      // Not the current frame: the thread's pending press stays.
      EXPECT_NE(t->pending_decide, 0u);
      EXPECT_EQ(t->frames[1].wait_kind, kWaitUntil);  // the inner wait goes on
    }
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{1, 4, 3}));
  // Both lines fall in one pass, because returning into h does not end the thread's turn.
  EXPECT_EQ(PassOf(4), PassOf(3));
}

std::string SkippingScript(const char* handler_op) {
  std::string s = Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
loop:
  OP h
  int -1
  bcallv wait 1
  line 90
h:
  line 20
  jmp loop
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int 5
  bcallv wait 1
  line 1
  bcallv set_full_skip_mode 0
loop2:
  int 1000
  bcallv wait 1
  jmp loop2
)");
  // The search text includes " h" but only the two characters of OP are replaced, which keeps the
  // handler's label.
  s.replace(s.find("OP h"), 2, handler_op);
  return s;
}

// Skipping acts as a decide press that is renewed in each pass, so a worker that registers its
// handler again moves one step per pass.
TEST_F(Sched, WhileSkippingDecideHandlersAreTakenInEveryPassWithoutAPress) {
  AddScript("start", SkippingScript("on_decide"));
  g_stop_after = 30;
  EXPECT_EQ(RunMain("start"), 5);
  int on = PassOf(1);
  ASSERT_GT(on, 0);
  EXPECT_EQ(Count(90), 0);
  std::vector<int> passes;
  for (const Event& e : g_events)
    if (e.tag == 20) passes.push_back(e.pass);
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(passes.front(), on + 1);  // taken at the hand-out of the pass that set the mode
  for (size_t k = 1; k < passes.size(); ++k) EXPECT_EQ(passes[k], passes[k - 1] + 1);
  // The handler must still be taken at the end of the run, which stops after pass 30, and not just
  // for a few passes after the mode was set.
  EXPECT_GE(passes.back(), 29);
}

TEST_F(Sched, WhileSkippingCancelAndSkipHandlersWaitForTheirPress) {
  AddScript("start", SkippingScript("on_cancel"));
  g_stop_after = 30;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Count(20), 0);
}

TEST_F(Sched, WithoutSkippingOrPressNoHandlerIsTaken) {
  std::string s = SkippingScript("on_decide");
  // The text must match the script's line exactly, two leading spaces included; otherwise find
  // returns npos and replace throws.
  const std::string mode = "  bcallv set_full_skip_mode 0\n";
  s.replace(s.find(mode), mode.size(), "");
  AddScript("start", s);
  g_stop_after = 30;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Count(20), 0);
}

// --- resume -------------------------------------------------------------------------

TEST_F(Sched, ResumeMovesTheFirstFrameWhoseResumeLiesBeyondItsPc) {
  AddScript("start", R"(
.entry main
.func "$f@GLOBAL" f
main:
  resume_point r
  callv "$f@GLOBAL" 0
  line 50
  ret
r:
  line 9
  ret
f:
  line 8
  resume
  line 7
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  // Only frame 0 changed: f runs on and returns into the resume address.
  EXPECT_EQ(Tags(), (std::vector<int>{8, 7, 9}));
}

TEST_F(Sched, AResumeAddressBehindThePcIsNotTaken) {
  AddScript("start", R"(
.entry main
main:
  jmp start
r:
  line 9
  ret
start:
  resume_point r
  resume
  line 10
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{10}));
}

TEST_F(Sched, ResumeClearsTheAddressAndTheWait) {
  AddScript("start", R"(
.entry main
main:
  resume_point r
  resume
  line 1
  ret
r:
  line 2
  resume
  line 3
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{2, 3}));  // the second resume finds none
}

// --- skip modes -----------------------------------------------------------------------

struct Flags {
  bool skip, read_skip, auto_mode, forced;
};
// Copies the four flags under test out of the scheduler's own structure, in the order in which
// EXPECT_FLAGS takes its arguments.
Flags Now() {
  SkipFlags f = GetSkipFlags();
  return Flags{f.skip, f.read_skip, f.auto_mode, f.forced};
}
// A macro rather than a function, so that a failure reports the line of the check that used it.
// The do/while makes it a single statement.
#define EXPECT_FLAGS(s, r, a, f)                   \
  do {                                             \
    Flags x = Now();                               \
    EXPECT_EQ(x.skip, s) << "skip";                \
    EXPECT_EQ(x.read_skip, r) << "read-only skip"; \
    EXPECT_EQ(x.auto_mode, a) << "auto";           \
    EXPECT_EQ(x.forced, f) << "forced";            \
  } while (0)

// The calls build on each other: each starts from the flags the one before it left, so a check
// also shows that the old mode was cleared, as when mode 2 follows mode 4.
TEST_F(Sched, SetSkipModeTable) {
  SetSkipMode(4);
  EXPECT_FLAGS(true, false, false, false);
  SetSkipMode(2);
  EXPECT_FLAGS(false, true, false, false);
  SetSkipMode(3);
  EXPECT_FLAGS(false, false, true, false);
  SetSkipMode(6);
  EXPECT_FLAGS(true, false, false, true);
  SetSkipMode(0);
  EXPECT_FLAGS(false, false, false, false);
  SetSkipMode(6);
  SetSkipMode(7);
  EXPECT_FLAGS(false, false, false, false);

  // Mode 1 is the one that looks at the preference: without it everything is skipped, with it only
  // read lines are.
  SetFastModePreference(false);
  SetSkipMode(1);
  EXPECT_FLAGS(true, false, false, false);
  SetFastModePreference(true);
  SetSkipMode(1);
  EXPECT_FLAGS(false, true, false, false);

  // The preference is still set here, yet the result is plain skip. With LUMAMENU at 1 the same
  // mode follows the preference instead.
  SetSkipMode(5);  // LUMAMENU 0: mode 4
  EXPECT_FLAGS(true, false, false, false);
  SetEnvValue("LUMAMENU", "1");
  SetSkipMode(5);  // mode 1 with the preference: read-only skip
  EXPECT_FLAGS(false, true, false, false);
  SetFastModePreference(false);
  SetSkipMode(5);
  EXPECT_FLAGS(true, false, false, false);

  // Other values clear only the forced-skip flag.
  SetSkipMode(6);
  // Mode 6 had set skip and forced together. An unknown value drops forced and leaves skip on, and
  // the -1 below leaves auto on in the same way.
  SetSkipMode(8);
  EXPECT_FLAGS(true, false, false, false);
  SetSkipMode(3);
  SetSkipMode(-1);
  EXPECT_FLAGS(false, false, true, false);
}

// IsSkipping combines the mode flags with suppression, the auto-as-skip flag and the read state of
// the current line. Suppression wins over a mode that is set.
TEST_F(Sched, IsSkippingRules) {
  EXPECT_FALSE(IsSkipping());
  SetSkipMode(4);
  EXPECT_TRUE(IsSkipping());
  SetSkipSuppression(1);
  EXPECT_FALSE(IsSkipping());
  SetSkipSuppression(0);
  SetSkipMode(6);
  EXPECT_TRUE(IsSkipping());
  // Auto counts only with the auto-as-skip flag.
  SetSkipMode(3);
  EXPECT_FALSE(IsSkipping());
  EXPECT_TRUE(IsAutoMode());
  SetAutoAsSkip(true);
  EXPECT_TRUE(IsSkipping());
  SetAutoAsSkip(false);
  // Read-only skip: on while the line is read, ended by an unread one.
  SetSkipMode(2);
  SetLineRead(true);
  EXPECT_TRUE(IsSkipping());
  // An unread line does more than pause read-only skip: the flag itself is gone after the query,
  // so a later read line does not bring the skip back.
  SetLineRead(false);
  EXPECT_FALSE(IsSkipping());
  EXPECT_FALSE(GetSkipFlags().read_skip);
  SetLineRead(true);
  EXPECT_FALSE(IsSkipping());  // stays off
}

// Number of times each key was asked for, indexed by the low eight bits of its code.
int g_taken[256];
bool g_caps_on;
int g_caps_synced;
int g_pumps;

// With CapsLock on and cancel held, a single IsSkipping call has side effects: it takes each of
// the three presses once, switches CapsLock off through the hook and pumps messages once.
TEST_F(Sched, CapsLockReadSkipStopsOnCancel) {
  std::fill(std::begin(g_taken), std::end(g_taken), 0);
  g_caps_on = true;
  // Neither on nor off, so a hook that was not called cannot pass for one called with 0.
  g_caps_synced = -1;
  g_pumps = 0;
  Hooks().caps_skip_state = [] { return g_caps_on; };
  Hooks().is_key_active = [](int code) { return code == kInputCancel; };
  Hooks().take_key_press = [](int code, uint32_t*) {
    ++g_taken[code & 255];
    return false;
  };
  Hooks().sync_caps_lock = [](int on) { g_caps_synced = on; };
  Hooks().pump_messages = [] { return ++g_pumps; };
  SetLineRead(true);
  EXPECT_FALSE(IsSkipping());
  EXPECT_EQ(g_taken[kInputCancel], 1);
  EXPECT_EQ(g_taken[kInputDecide], 1);
  EXPECT_EQ(g_taken[kInputSkip], 1);
  EXPECT_EQ(g_caps_synced, 0);
  EXPECT_EQ(g_pumps, 1);
  // Without cancel held the CapsLock state skips read lines.
  Hooks().is_key_active = [](int) { return false; };
  EXPECT_TRUE(IsSkipping());
  // CAPSMODE 1 makes CapsLock an auto switch instead.
  SetEnvValue("CAPSMODE", "1");
  EXPECT_FALSE(IsSkipping());
}

const char* kReadSkipScript = R"(
.lines 10
.entry main
.func "$a@GLOBAL" a
.func "$b@GLOBAL" b
a:
  line 1
  bcall is_line_read 0
  set.i.p global int "@r1@GLOBAL"
  line 2
  ret
b:
  line 1
  bcall is_fast_mode 0
  set.i.p global int "@s1@GLOBAL"
  line 2
  bcall is_fast_mode 0
  set.i.p global int "@s2@GLOBAL"
  line 3
  bcall is_fast_mode 0
  set.i.p global int "@s3@GLOBAL"
  line 1
  bcall is_fast_mode 0
  set.i.p global int "@s4@GLOBAL"
  bcall is_line_read 0
  set.i.p global int "@r4@GLOBAL"
  ret
main:
  callv "$a@GLOBAL" 0
  bcallv set_fast_mode 0
  callv "$b@GLOBAL" 0
  ret
)";

TEST_F(Sched, FastModeWithThePreferenceIsReadOnlySkipThatStopsAtTheFirstUnreadLine) {
  AddScript("start", kReadSkipScript);
  SetFastModePreference(true);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r1@GLOBAL"), 0);  // first time over line 1
  EXPECT_EQ(GlobalInt("@s1@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@s2@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@s3@GLOBAL"), 0);  // line 3 is new: the skip stops
  EXPECT_EQ(GlobalInt("@s4@GLOBAL"), 0);  // and stays stopped on a read line
  EXPECT_EQ(GlobalInt("@r4@GLOBAL"), 1);
  EXPECT_FALSE(GetSkipFlags().read_skip);
  ReadMarkRecord* r = FindReadMark("START.KVO");
  ASSERT_NE(r, nullptr);
  // Bit n stands for line n, so 2 + 4 + 8 = 0x0E and bit 0 stays clear.
  EXPECT_EQ(r->bits[0], 0x0E);  // lines 1, 2, 3
}

TEST_F(Sched, FastModeWithoutThePreferenceSkipsEverything) {
  AddScript("start", kReadSkipScript);
  SetFastModePreference(false);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@s1@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@s3@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@s4@GLOBAL"), 1);
  EXPECT_TRUE(GetSkipFlags().skip);
}

TEST_F(Sched, LinesOfAScriptWithoutLineInformationClearTheFlagAtDepthZeroOnly) {
  AddScript("start", R"(
.entry main
.func "$f@GLOBAL" f
f:
  line 4
  bcall is_line_read 0
  set.i.p global int "@in_f@GLOBAL"
  ret
main:
  callv "$f@GLOBAL" 0
  line 5
  bcall is_line_read 0
  set.i.p global int "@in_main@GLOBAL"
  ret
)");
  SetLineRead(true);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@in_f@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@in_main@GLOBAL"), 0);
}

TEST_F(Sched, ALineOutsideTheBitmapClearsTheFlag) {
  AddScript("start", R"(
.lines 8
.entry main
main:
  line 1
  line 1
  bcall is_line_read 0
  set.i.p global int "@a@GLOBAL"
  line -1
  bcall is_line_read 0
  set.i.p global int "@b@GLOBAL"
  line 1
  line 5000
  bcall is_line_read 0
  set.i.p global int "@c@GLOBAL"
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@a@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@b@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@c@GLOBAL"), 0);
}

// The worker samples the flag once before and once after it sets a filter that names its own
// script. Main waits 5 ms so that the worker can run before the script ends.
const char* kWorkerLinesScript = R"(
.lines 10
.entry main
.func "$w@GLOBAL" w
w:
  line 1
  bcall is_line_read 0
  set.i.p global int "@r1@GLOBAL"
  str "start.kvo"
  bcallv set_read_filter 1
  line 2
  bcall is_line_read 0
  set.i.p global int "@r2@GLOBAL"
  ret
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int 5
  bcallv wait 1
  ret
)";

TEST_F(Sched, AWorkerNeverTouchesReadMarksButAppliesTheReadFilter) {
  AddScript("start", Fill(kWorkerLinesScript));
  SetLineRead(false);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r1@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@r2@GLOBAL"), 1);
  EXPECT_EQ(GetReadFilter(), "START.KVO");
  ReadMarkRecord* r = FindReadMark("START.KVO");
  ASSERT_NE(r, nullptr);
  for (uint8_t b : r->bits) EXPECT_EQ(b, 0);
}

// Counterpart to the test above, starting with the flag set. Together they show that a worker's
// line outside the filter neither sets nor clears it.
TEST_F(Sched, AWorkerLeavesASetLineReadFlagAlone) {
  std::string s = Fill(kWorkerLinesScript);
  AddScript("start", s);
  SetLineRead(true);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r1@GLOBAL"), 1);
}

// Sets the filter, then reads line 3 into "@r".
std::string ReadFilterScript(const std::string& filter) {
  // The filter is pasted into a string literal without escaping, so it must not contain quotes or
  // backslashes.
  return R"(
.lines 10
.entry main
main:
  str ")" + filter + R"("
  bcallv set_read_filter 1
  line 3
  bcall is_line_read 0
  set.i.p global int "@r@GLOBAL"
  ret
)";
}

TEST_F(Sched, TheReadFilterMarksTheMainThreadsLinesReadWithoutTheBitmap) {
  AddScript("start", ReadFilterScript("start.kvo"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1);
  EXPECT_EQ(FindReadMark("START.KVO")->bits[0], 0x08);  // line 3 marked, as always
}

// The script's name with ".KVO" anywhere in the filter text, starting on a
// whole character; the filter is upper-cased first.
TEST_F(Sched, TheReadFilterHoldsWhereTheScriptsNameOccursInIt) {
  // The name searched for is START.KVO, extension included, so "start" by itself fails while extra
  // letters on either side do no harm. "ゴ" is 83 53 in CP932 and 53 is "S", which is why the match
  // must begin on a whole character.
  struct Case {
    const char* filter;
    int read;
  } cases[] = {
      {"start.kvo", 1},
      {"opening.kvo/start.kvo/ending.kvo", 1},
      {"xstart.kvox", 1},
      {"start", 0},
      {"other.kvo", 0},
      {"ゴtart.kvo", 0},  // "S" there is the second byte of a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    SetUp();
    AddScript("start", ReadFilterScript(c.filter));
    EXPECT_EQ(RunMain("start"), 5);
    EXPECT_EQ(GlobalInt("@r@GLOBAL"), c.read);
  }
}

TEST_F(Sched, FastModeDisableTwiceAndEnableOnceLeaveNoSuppression) {
  // fast_mode_disable returns 1 if it changed the state and 0 if fast mode was already disabled.
  // Suppression does not stack, so one enable undoes both calls and the skip mode set at the start
  // works again.
  AddScript("start", R"(
.entry main
main:
  bcallv set_full_skip_mode 0
  bcall fast_mode_disable 0
  set.i.p global int "@a@GLOBAL"
  bcall is_fast_mode 0
  set.i.p global int "@s1@GLOBAL"
  bcall fast_mode_disable 0
  set.i.p global int "@b@GLOBAL"
  bcallv fast_mode_enable 0
  bcall is_fast_mode 0
  set.i.p global int "@s2@GLOBAL"
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@a@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@b@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@s1@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@s2@GLOBAL"), 1);
  EXPECT_EQ(SkipSuppression(), 0);
}

TEST_F(Sched, ModeBuiltins) {
  // Auto mode by itself is not fast mode; set_auto_skip makes it count as such. forced_skip_cancel
  // returns 0 because read skip is not a forced one. The choice switches return their previous
  // state when disabled, so the second next_choice_disable gives 0.
  AddScript("start", R"(
.entry main
main:
  bcallv set_auto_mode 0
  bcall is_auto_mode 0
  set.i.p global int "@auto@GLOBAL"
  bcall is_fast_mode 0
  set.i.p global int "@fast_auto@GLOBAL"
  int 1
  bcallv set_auto_skip 1
  bcall is_fast_mode 0
  set.i.p global int "@fast_auto_skip@GLOBAL"
  bcallv set_read_skip_mode 0
  bcall forced_skip_cancel 0
  set.i.p global int "@cancel0@GLOBAL"
  int 5
  bcallv set_skip_flags 1
  bcall is_forced_skip 0
  set.i.p global int "@forced@GLOBAL"
  bcallv reset_fast_mode 0
  bcall is_fast_mode 0
  set.i.p global int "@fast_off@GLOBAL"
  bcallv next_choice_enable 0
  bcall next_choice_disable 0
  set.i.p global int "@next1@GLOBAL"
  bcall next_choice_disable 0
  set.i.p global int "@next0@GLOBAL"
  bcallv prev_choice_enable 0
  bcall prev_choice_disable 0
  set.i.p global int "@prev1@GLOBAL"
  ret
)");
  static int refreshes;
  refreshes = 0;
  SetMenuRefreshHook([] { ++refreshes; });
  EXPECT_EQ(RunMain("start"), 5);
  // The hook is global, so it is removed before the checks and does not stay active for later
  // tests.
  SetMenuRefreshHook(nullptr);
  EXPECT_EQ(GlobalInt("@auto@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@fast_auto@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@fast_auto_skip@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@cancel0@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@forced@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@fast_off@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@next1@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@next0@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@prev1@GLOBAL"), 1);
  // The hook runs for some of the calls in the script and not for each one, so this total must be
  // worked out again when a call is added or removed.
  EXPECT_EQ(refreshes, 5);
  EXPECT_FALSE(IsNextChoiceEnabled());
}

TEST_F(Sched, ForcedSkipCancel) {
  AddScript("start", R"(
.entry main
main:
  bcall forced_skip_cancel 0
  set.i.p global int "@r@GLOBAL"
  ret
)");
  // The mode is set before the script runs. Cancelling returns 1 and clears the plain skip flag
  // along with the forced one, as mode 6 had set both.
  SetSkipMode(6);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1);
  EXPECT_FLAGS(false, false, false, false);
}

TEST_F(Sched, SetSkipFlagsLeavesForcedSkipAlone) {
  AddScript("start", R"(
.entry main
main:
  int 6
  bcallv set_skip_flags 1
  ret
)");
  // Mode 6 leaves skip and forced on. The flags value 6 is 4 + 2: it turns read-only skip and auto
  // on and, with bit 0 clear, plain skip off, while forced stays as it was.
  SetSkipMode(6);
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_FLAGS(false, true, true, true);
}

// --- frames while skipping (AGGSKIP) ------------------------------------------------------
// The divisor is read once per process at the first due frame, so each case
// runs in a fresh process (the "threadsafe" death-test style re-executes the
// test binary) and reports the due-frame counts at which frames were composed.

std::vector<uint32_t> g_composed;

// Runs in the child process of a death test and does not return. The result goes to stderr, which
// is the text EXPECT_EXIT matches.
[[noreturn]] void RunComposeScenario(const char* aggskip, int mode, int suppression) {
  // Has to be set before the script runs, because the value is kept from the first due frame on.
  if (aggskip) SetEnvValue("AGGSKIP", aggskip);
  AddScript("start", R"(
.entry main
main:
loop:
  int 1000
  bcallv wait 1
  jmp loop
)");
  // Each pass counts as having a frame due, so the number of passes fixes the number of due frames
  // whatever the clock says.
  Hooks().frame_due = [](bool) { return true; };
  Hooks().update_screen = [] { g_composed.push_back(DueFrameCount()); };
  SetSkipMode(mode);
  SetSkipSuppression(suppression);
  g_stop_after = 12;  // 13 due frames: the restart comes at the 13th pass's step 5
  RunMain("start");
  std::string out = "due=" + std::to_string(DueFrameCount()) + " composed=";
  // The comma after each number and the closing semicolon fix the end of the list, so an extra
  // frame at the end cannot slip past the pattern.
  for (uint32_t c : g_composed) out += std::to_string(c) + ",";
  std::fprintf(stderr, "%s;\n", out.c_str());
  std::fflush(stderr);
  // Leaves at once with code 0, without running the test framework's remaining code in the child.
  // The flush comes first so that the text is out before the process ends.
  _exit(0);
}

class AggSkip : public Sched {
 protected:
  void SetUp() override {
    Sched::SetUp();
    // GoogleTest restores its flags after each test, so the style is chosen in SetUp and does not
    // affect other fixtures.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(AggSkip, TwoComposesEveryThirdDueFrame) {
  // A value of 2 leaves out two due frames after each composed one. Of the counts 0 to 12, those
  // divisible by 3 remain.
  EXPECT_EXIT(RunComposeScenario("2", 4, 0), ::testing::ExitedWithCode(0),
              "due=13 composed=0,3,6,9,12,;");
}

TEST_F(AggSkip, NineComposesEveryFourthDueFrame) {
  // 9 is held to a step of 4, giving 0, 4, 8 and 12; unlimited, it would compose 0 and 10.
  EXPECT_EXIT(RunComposeScenario("9", 4, 0), ::testing::ExitedWithCode(0),
              "due=13 composed=0,4,8,12,;");
}

TEST_F(AggSkip, OneComposesEverySecondDueFrame) {
  EXPECT_EXIT(RunComposeScenario("1", 4, 0), ::testing::ExitedWithCode(0),
              "due=13 composed=0,2,4,6,8,10,12,;");
}

TEST_F(AggSkip, ReadOnlySkipOnAReadLineCounts) {
  // The child runs the test body again from its start, so the flag set here is in effect there as
  // well. Without it read-only skip would end and each due frame would be composed.
  SetLineRead(true);
  EXPECT_EXIT(RunComposeScenario("2", 2, 0), ::testing::ExitedWithCode(0),
              "due=13 composed=0,3,6,9,12,;");
}

TEST_F(AggSkip, ForcedSkipComposesNone) {
  // Due frames are still counted up to 13, but the list between "composed=" and the semicolon is
  // empty: forced skip takes no notice of the AGGSKIP step.
  EXPECT_EXIT(RunComposeScenario("2", 6, 0), ::testing::ExitedWithCode(0), "due=13 composed=;");
}

TEST_F(AggSkip, SuppressionComposesEveryDueFrame) {
  EXPECT_EXIT(RunComposeScenario("2", 4, 1), ::testing::ExitedWithCode(0),
              "due=13 composed=0,1,2,3,4,5,6,7,8,9,10,11,12,;");
}

TEST_F(AggSkip, NotSkippingComposesEveryDueFrame) {
  EXPECT_EXIT(RunComposeScenario("2", 0, 0), ::testing::ExitedWithCode(0),
              "due=13 composed=0,1,2,3,4,5,6,7,8,9,10,11,12,;");
}

TEST_F(AggSkip, ZeroComposesEveryDueFrameWhileSkipping) {
  // With 0 the step is one frame, so skipping leaves no frame out.
  EXPECT_EXIT(RunComposeScenario("0", 4, 0), ::testing::ExitedWithCode(0),
              "due=13 composed=0,1,2,3,4,5,6,7,8,9,10,11,12,;");
}

// --- the sleep rule -------------------------------------------------------------------

TEST_F(Sched, AllThreadsWaitingSleepsOneOnlyWhenEveryThreadWaits) {
  // The threads are made by hand and no script runs. The clock stands still unless the test moves
  // it, which makes each deadline below an exact number of milliseconds away.
  platform::SetFakeTime(5000);
  ScriptThread* a = CreateScriptThread(0);
  ScriptThread* b = CreateScriptThread(-1);
  EXPECT_EQ(AllThreadsWaiting(), 0);  // nobody waits
  a->frames[0].wait_kind = kWaitUntil;
  a->frames[0].wait_deadline = 5010;
  EXPECT_EQ(AllThreadsWaiting(), 0);  // b runs
  b->frames[0].wait_kind = kWaitEndless;
  EXPECT_EQ(AllThreadsWaiting(), 1);
  // One millisecond left still counts as waiting; at 5000 the difference is 0 and the thread is
  // due.
  a->frames[0].wait_deadline = 5001;
  EXPECT_EQ(AllThreadsWaiting(), 1);
  a->frames[0].wait_deadline = 5000;  // due now
  EXPECT_EQ(AllThreadsWaiting(), 0);
  a->frames[0].wait_deadline = 4990;  // overdue: raised to 0
  EXPECT_EQ(AllThreadsWaiting(), 0);
  a->frames[0].wait_kind = kWaitEndless;
  EXPECT_EQ(AllThreadsWaiting(), 1);  // only endless waits
  // Only each thread's current frame counts.
  PushFrame(b);
  EXPECT_EQ(AllThreadsWaiting(), 0);
  b->frames[1].wait_kind = kWaitUntil;
  b->frames[1].wait_deadline = 6000;
  EXPECT_EQ(AllThreadsWaiting(), 1);
  // The clock read now counts, not the pass's sample.
  SetScriptTimeSample(1000);
  platform::SetFakeTime(6000);
  EXPECT_EQ(AllThreadsWaiting(), 0);
  platform::SetFakeTime(5000);
  // Skipping never sleeps.
  SetSkipMode(4);
  EXPECT_EQ(AllThreadsWaiting(), 0);
  // The skip mode is still set, but suppression stops it from counting, so the threads may sleep
  // again.
  SetSkipSuppression(1);
  EXPECT_EQ(AllThreadsWaiting(), 1);
}

TEST_F(Sched, AnIdlePassSleepsToTheEarliestDeadlineOrFrame) {
  AddScript("start", R"(
.entry main
main:
  line 1
  int 50
  bcallv wait 1
  line 2
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  // Woken for each due frame (every 12 ms at the default rate) and at the
  // deadline itself, never a millisecond late.
  ASSERT_EQ(Count(2), 1);
  // Exactly 50 ms, although 50 is no multiple of the frame interval: the last sleep is cut short
  // to end at the deadline.
  EXPECT_EQ(g_events[1].time - g_events[0].time, 50u);
  // Frames at 12, 24, 36 and 48 ms and the deadline at 50 make about five wake-ups. A loop that
  // polled each millisecond would take far more passes.
  EXPECT_LE(PassOf(2) - PassOf(1), 6);
}

TEST_F(Sched, AWaitForInputSleepsUntilTheNextFrameAndAMessageWakesAtOnce) {
  AddScript("start", R"(
.entry main
main:
  line 1
  bcall wait_key_bits 0
  line 2
  ret
)");
  static std::vector<uint32_t> starts;
  static int pumped;
  starts.clear();
  pumped = 0;
  // The next frame is put beyond the longest sleep the scheduler allows, so the 100 ms seen below
  // is that cap and not a frame time.
  Hooks().ms_until_frame = [] { return 1000u; };
  // Reports one message each time the test sets pumped to 1, and then none again.
  Hooks().pump_messages = [] { return pumped > 0 ? pumped-- : 0; };
  g_stop_after = 6;
  g_on_pass = [](int pass) {
    starts.push_back(GetScriptTime());
    if (pass == 2) pumped = 1;  // the next pass takes a message
  };
  EXPECT_EQ(RunMain("start"), 5);
  // The checks below index up to starts[4], so a shorter run must stop here. Entry 0 belongs to
  // pass 1.
  ASSERT_GE(starts.size(), 5u);
  // Nothing to wake for but the cap; the pass after a message sleeps 1 ms.
  EXPECT_EQ(starts[1] - starts[0], 100u);
  EXPECT_EQ(starts[3] - starts[2], 1u);
  EXPECT_EQ(starts[4] - starts[3], 100u);
  // Sched::SetUp does not install this hook itself, so the test takes out its own.
  Hooks().ms_until_frame = nullptr;
}

TEST_F(Sched, APassDoesNotSleepWhileSkipping) {
  AddScript("start", R"(
.entry main
main:
  line 1
  bcallv set_full_skip_mode 0
loop:
  int 1000
  bcallv wait 1
  line 2
  jmp loop
)");
  g_stop_after = 20;
  EXPECT_EQ(RunMain("start"), 5);
  // Guards the loop below: with no lines recorded the time check would pass without testing
  // anything.
  ASSERT_GE(Count(2), 5);
  // Each trip round the loop asks for a 1000 ms wait, yet the time stays at 1000 throughout.
  // Skipping ends the waits at once and the passes add no sleep of their own.
  for (const Event& e : g_events) EXPECT_EQ(e.time, 1000u);
}

}  // namespace
}  // namespace vmtest
