// Waits on the script clock and the clock itself:
// wait, timer_sync, draw_wait, the yield-and-retry of a waiting builtin, the
// 12-hour guard, time freezes, set_time_scale and timer_absorb. The fake
// clock only moves when a pass sleeps or a test moves it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/resources/env.h"
#include "runtime/vm/scheduler_builtins.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// --- recording (see threads_test.cpp) -------------------------------------------------

struct Event {
  // The number operand of a script `line` instruction; the tests use it to name points in a
  // script.
  int tag;
  int pass;
  uint32_t time;  // the pass's sample
  uint32_t real;  // the fake timer
  // Holds -99 when the hook runs with no current thread.
  int32_t thread;
};

// Size of the per-pass arrays. Clamp folds a pass number outside the range into the first or last
// slot, so a long run cannot write past their ends.
constexpr int kMaxPasses = 4096;
std::vector<Event> g_events;
// Passes count from 1. OnPass raises this after the threads have had their turns, so a line
// reached in pass 1 is recorded with pass 1.
int g_pass = 1;
// Safety limit: once this many passes have ended, OnPass requests a restart. Tests whose script
// waits without end lower it, since nothing else would stop them.
int g_stop_after = 1000;
void (*g_on_pass)(int pass) = nullptr;
void (*g_on_line)(int tag) = nullptr;
// Per pass: frames composed, message pumps, watch-list updates, the frame
// request given to FrameDue, the sample.
int g_screens[kMaxPasses], g_pumps[kMaxPasses], g_watch[kMaxPasses];
// Stays -1 for a pass in which FrameDue was not asked, which keeps "no question" apart from "asked
// without a request" (0).
int g_request[kMaxPasses];
uint32_t g_sample[kMaxPasses];
bool (*g_due_rule)(int pass) = nullptr;

int Clamp(int pass) { return std::min(std::max(pass, 0), kMaxPasses - 1); }

void OnLine(int tag) {
  ScriptThread* t = CurrentThread();
  g_events.push_back({tag, g_pass, GetScriptTime(), platform::TimeGetTime(), t ? t->id : -99});
  if (g_on_line) g_on_line(tag);
}

// Runs after the threads' turns, so a callback sees the wait state they left behind. The sample is
// saved before the callback can move the clock, and the callback gets the number of the pass just
// played. With a limit of 30, the count becomes 31 after pass 30 and the restart is requested
// there.
void OnPass() {
  g_sample[Clamp(g_pass)] = GetScriptTime();
  if (g_on_pass) g_on_pass(g_pass);
  ++g_pass;
  if (g_pass > g_stop_after) RequestRestart();
}

bool FrameDue(bool request) {
  g_request[Clamp(g_pass)] = request ? 1 : 0;
  return g_due_rule ? g_due_rule(g_pass) : true;
}

const Event* Find(int tag) {
  for (const Event& e : g_events)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Gives -1 for a line not reached so far. Callbacks also use it during the run to tell whether a
// script has got to a certain point.
int PassOf(int tag) {
  const Event* e = Find(tag);
  return e ? e->pass : -1;
}

std::vector<int> Tags() {
  std::vector<int> out;
  for (const Event& e : g_events) out.push_back(e.tag);
  return out;
}


// Replaces until the key is no longer found. The value must not contain the key, and the key must
// not be empty, or the loop would not end.
std::string Subst(std::string s, const std::string& key, const std::string& value) {
  for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
  return s;
}

class Waits : public VmTest {
 protected:
  // The recorders are globals that outlive a test, so they are reset here before the hooks that
  // fill them are installed.
  void SetUp() override {
    VmTest::SetUp();
    g_events.clear();
    g_pass = 1;
    g_stop_after = 1000;
    g_on_pass = nullptr;
    g_on_line = nullptr;
    g_due_rule = nullptr;
    std::fill(std::begin(g_screens), std::end(g_screens), 0);
    std::fill(std::begin(g_pumps), std::end(g_pumps), 0);
    std::fill(std::begin(g_watch), std::end(g_watch), 0);
    std::fill(std::begin(g_request), std::end(g_request), -1);
    std::fill(std::begin(g_sample), std::end(g_sample), 0);
    Hooks().debugger_line_check = OnLine;
    Hooks().snapshot_input = OnPass;
    Hooks().frame_due = FrameDue;
    Hooks().update_screen = [] { ++g_screens[Clamp(g_pass)]; };
    Hooks().pump_messages = [] { return ++g_pumps[Clamp(g_pass)]; };
    // The watch list comes after the hand-out has counted the pass.
    Hooks().update_watch_list = [] { ++g_watch[Clamp(g_pass - 1)]; };
  }
};

// --- wait -------------------------------------------------------------------------------

TEST_F(Waits, WaitEndsAfterItsMilliseconds) {
  AddScript("start", R"(
.entry main
main:
  line 1
  int 100
  bcall wait 1
  set.i.p global int "@r@GLOBAL"
  line 2
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  ASSERT_EQ(Tags(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Find(1)->time, 1000u);
  EXPECT_EQ(Find(2)->time, 1100u);
  EXPECT_EQ(PassOf(2) - PassOf(1), 100);  // one 1-ms sleep per pass, never earlier
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
}

TEST_F(Waits, WaitZeroReturnsAtTheNextTurn) {
  AddScript("start", R"(
.entry main
main:
  line 1
  int 0
  bcallv wait 1
  line 2
  int 0
  bcallv wait 1
  line 3
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  // The deadline is already due when wait is called, yet the builtin still yields once. Two such
  // waits therefore cost two passes and no time.
  EXPECT_EQ(PassOf(2), PassOf(1) + 1);
  EXPECT_EQ(PassOf(3), PassOf(1) + 2);
  EXPECT_EQ(Find(3)->time, 1000u);  // a due deadline never sleeps
}

const char* kWaitZeroScript = R"(
.entry main
main:
  int 3
  bcallv wait 1
  line 1
  int 0
  bcallv wait 1
  line 2
  int 3
  bcallv wait 1
  ret
)";

TEST_F(Waits, WaitZeroWithNoUpdateOnWait0SkipsTheRestOfThatPass) {
  SetEnvValue("NOUPDATEONWAIT0", "1");
  AddScript("start", kWaitZeroScript);
  EXPECT_EQ(RunMain("start"), 5);
  int p = PassOf(1);
  ASSERT_GT(p, 1);
  EXPECT_EQ(PassOf(2), p + 1);
  // Before: a normal pass.
  EXPECT_EQ(g_screens[p - 1], 1);
  EXPECT_EQ(g_pumps[p - 1], 1);
  EXPECT_EQ(g_watch[p - 1], 1);
  // The pass of wait(0): no frame, no messages, no watch list or sleep.
  EXPECT_EQ(g_screens[p], 0);
  EXPECT_EQ(g_pumps[p], 0);
  EXPECT_EQ(g_watch[p], 0);
  // The next pass, in which the wait ends, is a normal one again.
  EXPECT_EQ(g_screens[p + 1], 1);
  EXPECT_EQ(g_pumps[p + 1], 1);
  EXPECT_EQ(g_watch[p + 1], 1);
  // Pass p did not sleep, so the fake clock stood still and the next sample is the same.
  EXPECT_EQ(g_sample[p + 1], g_sample[p]);
  EXPECT_FALSE(IsTimeFrozen());
}

TEST_F(Waits, WaitZeroWithoutTheKeyIsANormalPass) {
  AddScript("start", kWaitZeroScript);
  EXPECT_EQ(RunMain("start"), 5);
  int p = PassOf(1);
  EXPECT_EQ(g_screens[p], 1);
  EXPECT_EQ(g_pumps[p], 1);
  EXPECT_EQ(g_watch[p], 1);
}

TEST_F(Waits, WaitMinusTwoFreezesTimeUntilItsNextTurn) {
  AddScript("start", R"(
.entry main
main:
  line 1
  int -2
  bcallv wait 1
  line 2
  int 1
  bcallv wait 1
  ret
)");
  // The callbacks are plain function pointers, so their lambdas cannot capture locals. Results
  // leave them through statics.
  static uint32_t deadline;
  static bool frozen;
  g_on_pass = [](int pass) {
    if (pass != 1) return;
    deadline = FindScriptThread(0)->frames[0].wait_deadline;
    frozen = IsTimeFrozen();
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_TRUE(frozen);
  // 990 lies behind the sample of 1000, so the wait is over as soon as the thread gets its next
  // turn. The freeze spans just the rest of pass 1, which is why no messages are pumped there.
  EXPECT_EQ(deadline, 990u);
  EXPECT_EQ(PassOf(2), 2);
  EXPECT_EQ(g_pumps[1], 0);
  EXPECT_EQ(g_pumps[2], 1);
  EXPECT_EQ(Find(2)->time, 1000u);
  EXPECT_FALSE(IsTimeFrozen());
}

TEST_F(Waits, WaitMinusOneInAWorkerLastsUntilThreadEnd) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
.func "$e@GLOBAL" e
w:
  line 10
  int -1
  bcall wait 1
  set.i.p global int "@r@GLOBAL"
  line 11
  ret
e:
  int 200
  bcallv wait 1
  line 20
  load global int "@w@GLOBAL"
  bcallv thread_end 1
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  int {$e@GLOBAL}
  bcallv thread_begin 1
  int 300
  bcallv wait 1
  ret
)"));
  static bool wait_endless = false;
  g_on_pass = [](int pass) {
    // Pass 100 falls well inside the 200 ms that e waits, so w must still be in its endless wait
    // here.
    if (pass == 100) {
      ScriptThread* w = FindScriptThread(GlobalInt("@w@GLOBAL"));
      wait_endless = w && w->frames[0].wait_kind == kWaitEndless;
    }
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_TRUE(wait_endless);
  EXPECT_EQ(PassOf(10), 2);
  // At 1 ms a pass, e wakes after about 200 passes. The bound is loose because only the order of
  // the events matters.
  ASSERT_GT(PassOf(20), 150);
  // e is newer and runs first: w sees its end request in the same pass.
  EXPECT_EQ(PassOf(11), PassOf(20));
  EXPECT_EQ(Tags(), (std::vector<int>{10, 20, 11}));
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
}

const char* kMainEndlessScript = R"(
.entry main
.func "$w@GLOBAL" w
w:
  int -1
  bcallv wait 1
  line 11
  ret
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  line 1
  int -1
  bcallv wait 1
  line 2
  ret
)";

TEST_F(Waits, WaitMinusOneInTheMainThreadEndsWhileSkipping) {
  AddScript("start", Fill(kMainEndlessScript));
  // Skipping starts after the threads' turns of pass 5, so the main thread first notices it at its
  // retry in pass 6.
  g_on_pass = [](int pass) {
    if (pass == 5) SetSkipMode(4);
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(PassOf(2), 6);
  // The worker's endless wait does not end for skipping, only with the end of
  // all threads that follows the main thread's.
  EXPECT_EQ(PassOf(11), 7);
}

TEST_F(Waits, SkipSuppressionKeepsTheMainThreadWaiting) {
  AddScript("start", Fill(kMainEndlessScript));
  g_stop_after = 20;
  g_on_pass = [](int pass) {
    if (pass == 5) {
      SetSkipMode(4);
      SetSkipSuppression(1);
    }
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(PassOf(2), -1);
}

// 12 hours are 43200000 ms, and that distance still counts as ahead. Distances are taken modulo
// 2^32: from 1000 to 999 is 4294967295, far beyond the limit and so not ahead, while from
// 0xFFFFFFF0 to 5 is 21, so a deadline across the wrap works.
TEST_F(Waits, DeadlineAheadIsAtMostTwelveHours) {
  EXPECT_TRUE(DeadlineAhead(1001, 1000));
  EXPECT_TRUE(DeadlineAhead(1000 + 43200000, 1000));
  EXPECT_FALSE(DeadlineAhead(1000 + 43200001, 1000));
  EXPECT_FALSE(DeadlineAhead(1000, 1000));
  EXPECT_FALSE(DeadlineAhead(999, 1000));
  EXPECT_TRUE(DeadlineAhead(5, 0xFFFFFFF0u));  // across the wrap
}

TEST_F(Waits, ADeadlineMoreThanTwelveHoursAheadEndsAtTheNextTurn) {
  // The pass sleeps 1 ms between the two calls, so the deadline is 12 hours
  // and 1 ms away at the retry.
  AddScript("start", R"(
.entry main
main:
  line 1
  int 43200002
  bcallv wait 1
  line 2
  int 0x7FFFFFFF
  bcallv wait 1
  line 3
  int 43200000
  bcallv wait 1
  line 4
  ret
)");
  // The last wait asks for 43200000 ms, which is within the guard, so the script would stay in it.
  // The limit ends the run.
  g_stop_after = 30;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(PassOf(2), PassOf(1) + 1);
  EXPECT_EQ(PassOf(3), PassOf(2) + 1);
  EXPECT_EQ(PassOf(4), -1);  // up to 12 hours is ahead
}

// --- timer_sync --------------------------------------------------------------------------

std::string TimerSyncScript(int base, int interval) {
  // The interval is pushed before the base, so the base is on top of the stack at the call.
  // Neither placeholder occurs in the other, so the order of the two replacements does not matter.
  return Subst(Subst(R"(
.entry main
main:
  line 1
  int INTERVAL
  int BASE
  bcall timer_sync 2
  set.i.p global int "@r@GLOBAL"
  line 2
  ret
)", "INTERVAL", std::to_string(interval)), "BASE", std::to_string(base));
}

TEST_F(Waits, TimerSyncWithAPassedTargetReturnsTheSampleLessTen) {
  // Base 35 ms in the past, interval 30: the target base + 30 has passed.
  AddScript("start", TimerSyncScript(965, 30));
  // Moves the clock between the call and its retry, so the retry samples 1020. The result is the
  // later of the target 995 and 1020 - 10 = 1010.
  g_on_pass = [](int pass) {
    if (pass == 1) platform::AdvanceFakeTime(20);
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Find(1)->time, 1000u);
  EXPECT_EQ(PassOf(2), 2);
  EXPECT_EQ(Find(2)->time, 1020u);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1010);  // later than base + 30 = 995
}

TEST_F(Waits, TimerSyncReturnsTheTargetWhenItIsTheLater) {
  AddScript("start", TimerSyncScript(965, 30));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(PassOf(2), 2);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 995);  // sample 1000 - 10 is earlier
}

// The base is near the sample, so the target is 1040 + 30 = 1070. At that time the sample less ten
// is 1060, and the target wins as the later.
TEST_F(Waits, TimerSyncWaitsForAFutureTarget) {
  AddScript("start", TimerSyncScript(1040, 30));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Find(2)->time, 1070u);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1070);
}

// A distance of ten intervals or more gives up the old base: the target becomes 1000 + 30 = 1030
// and not 700 + 30 = 730, which would have passed already.
TEST_F(Waits, TimerSyncFarFromItsBaseCountsFromTheSample) {
  AddScript("start", TimerSyncScript(700, 30));  // 300 = 10 x interval away
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Find(2)->time, 1030u);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1030);
}

// One millisecond closer than ten intervals, the base still counts, so the target is 701 + 30 =
// 731. It has passed, and the wait ends at the next turn without sleeping.
TEST_F(Waits, TimerSyncNearItsBaseKeepsTheBeat) {
  AddScript("start", TimerSyncScript(701, 30));  // 299 away
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 990);  // 731 passed: sample 1000 - 10
  EXPECT_EQ(PassOf(2), 2);
}

// --- yield and retry ---------------------------------------------------------------------

const char* kKeepArgsScript = R"(
.entry main
main:
  line 1
  str "keep"
  int 20
  bcallv wait 2
  line 2
  int 5
  bcallv wait 1
  ret
)";

// The top of the main thread's first frame as a pass leaves it: the stack bounds, the two code
// bytes at the pc, and the two uppermost values if they have the expected types.
struct Seen {
  uint32_t base, top, op;
  int32_t ms;
  std::string text;
  int refs;
};
std::vector<Seen> g_seen;

TEST_F(Waits, AWaitingBuiltinKeepsItsArgumentsOnTheStackBetweenTurns) {
  AddScript("start", kKeepArgsScript);
  g_seen.clear();
  g_on_pass = [](int) {
    ScriptThread* t = FindScriptThread(0);
    if (!t) return;
    const CallFrame& f = t->frames[0];
    Seen s{f.base, f.top, 0, 0, "", 0};
    // The two bytes are put together low byte first. Without readable code at the pc, op stays 0
    // and the comparison below fails.
    if (const uint8_t* p = CodeAt(f.pc, 2)) s.op = uint32_t(p[0] | p[1] << 8);
    if (f.top >= 1 && t->stack[f.top - 1].type == kTypeInt) s.ms = t->stack[f.top - 1].v.i;
    if (f.top >= 2 && t->stack[f.top - 2].type == kTypeString) {
      s.text = std::string(StringView(t->stack[f.top - 2].v.str));
      s.refs = t->stack[f.top - 2].v.str->refs;
    }
    g_seen.push_back(s);
  };
  EXPECT_EQ(RunMain("start"), 5);
  int p2 = PassOf(2);
  ASSERT_EQ(p2, 21);
  ASSERT_GE(int(g_seen.size()), p2);
  for (int k = 0; k < p2 - 1; ++k) {  // passes 1 ... 20
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(g_seen[k].top, g_seen[0].base + 2);
    EXPECT_EQ(g_seen[k].op, 0x835u);  // the pc stands on the builtin call
    EXPECT_EQ(g_seen[k].ms, 20);
    EXPECT_EQ(g_seen[k].text, "keep");
    // A count that grew with the retries would mean that each turn took another reference to the
    // string.
    EXPECT_EQ(g_seen[k].refs, 1);
  }
  // Once it returned, both arguments are gone (the discard form).
  EXPECT_EQ(g_seen[p2 - 1].top, g_seen[0].base + 1);
  // By the end of this pass the script has already pushed the 5 for its second wait and is waiting
  // again, so one value is on the stack.
  EXPECT_EQ(g_seen[p2 - 1].ms, 5);
}

TEST_F(Waits, TheWaitStateStaysInTheFrameBetweenRetries) {
  // Base 0 is 1000 ms away, more than ten intervals, so the target is counted from the first
  // sample: 1000 + 30. Were it worked out again at each retry, it would move ahead with the clock
  // and the wait would not end.
  AddScript("start", TimerSyncScript(0, 30));
  static std::vector<uint32_t> deadlines;
  deadlines.clear();
  g_on_pass = [](int) {
    if (ScriptThread* t = FindScriptThread(0)) deadlines.push_back(t->frames[0].wait_deadline);
  };
  EXPECT_EQ(RunMain("start"), 5);
  ASSERT_GE(deadlines.size(), 30u);
  for (size_t k = 0; k < 30; ++k) EXPECT_EQ(deadlines[k], 1030u) << k;
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1030);
}

// --- draw_wait ---------------------------------------------------------------------------

const char* kDrawWaitScript = R"(
.entry main
main:
  int 2
  bcallv wait 1
  line 1
  int FLAG
  bcallv draw_wait 1
  line 2
  ret
)";

void AdvanceOneMs(int) { platform::AdvanceFakeTime(1); }

TEST_F(Waits, DrawWaitReturnsAfterAtLeastOneDueFrame) {
  AddScript("start", Subst(kDrawWaitScript, "FLAG", "0"));
  // Frames are due until draw_wait starts, then not for seven passes.
  g_due_rule = [](int pass) {
    int p = PassOf(1);
    return p < 0 || pass >= p + 7;
  };
  g_on_pass = AdvanceOneMs;  // real time goes on within a pass
  EXPECT_EQ(RunMain("start"), 5);
  int p = PassOf(1);
  ASSERT_GT(p, 1);
  // The request comes from draw_wait itself: the pass before the call has none.
  EXPECT_EQ(g_request[p - 1], 0);
  // The request is raised for the next pass and held until a frame is due.
  for (int k = p; k <= p + 7; ++k) EXPECT_EQ(g_request[k], 1) << k;
  EXPECT_EQ(g_screens[p + 7], 1);
  EXPECT_GE(PassOf(2), p + 8);
  EXPECT_LE(PassOf(2), p + 9);
}

TEST_F(Waits, DrawWaitWithTheNoRedrawFlagRaisesNoRequest) {
  AddScript("start", Subst(kDrawWaitScript, "FLAG", "1"));
  g_on_pass = AdvanceOneMs;
  EXPECT_EQ(RunMain("start"), 5);
  int p = PassOf(1);
  // The expected value is 0 and not -1, so FrameDue was asked in these passes and the request was
  // absent.
  for (int k = p; k < PassOf(2); ++k) EXPECT_EQ(g_request[k], 0) << k;
  EXPECT_GT(PassOf(2), p);
  EXPECT_LE(PassOf(2), p + 3);
}

TEST_F(Waits, DrawWaitReturnsWhenSkippingLeftTheFrameUncomposed) {
  AddScript("start", Subst(kDrawWaitScript, "FLAG", "0"));
  // Frames are due here but none is composed, so a wait that counted composed frames alone would
  // hang until the limit of 50 passes.
  SetSkipMode(6);
  g_on_pass = AdvanceOneMs;
  g_stop_after = 50;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_GT(PassOf(2), 0);
  for (int k = 0; k < kMaxPasses; ++k) EXPECT_EQ(g_screens[k], 0);
}

TEST_F(Waits, DrawWaitReturnsAtOnceWhileTheScreenIsHeld) {
  AddScript("start", R"(
.entry main
main:
  line 1
  bcallv draw_wait 0
  line 2
  ret
)");
  Hooks().is_screen_held = [] { return true; };
  // No frame is ever due, so the held screen is the one thing that can let draw_wait return.
  g_due_rule = [](int) { return false; };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(PassOf(2), 2);
  EXPECT_EQ(Find(2)->time, Find(1)->time + 1);
}

TEST_F(Waits, DrawWaitClearsItsWaitFields) {
  AddScript("start", R"(
.entry main
main:
  bcallv draw_wait 0
  line 1
  int -1
  bcallv wait 1
)");
  static uint32_t mark;
  static int kind;
  g_on_pass = [](int pass) {
    platform::AdvanceFakeTime(1);
    if (pass == PassOf(1)) {
      mark = FindScriptThread(0)->frames[0].frame_mark;
      kind = FindScriptThread(0)->frames[0].wait_kind;
    }
  };
  g_stop_after = 10;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(mark, 0u);
  EXPECT_EQ(kind, kWaitEndless);
}

// --- the script clock ---------------------------------------------------------------------

TEST_F(Waits, TheSampleStaysTheSameForAWholePass) {
  AddScript("start", R"(
.entry main
main:
  line 1
  line 2
  ret
)");
  // Moves the timer between two lines of one turn. Both see the same sample, while
  // GetScriptTimeNow follows the timer to 1050.
  g_on_line = [](int tag) {
    if (tag == 1) platform::AdvanceFakeTime(50);
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Find(1)->time, Find(2)->time);
  EXPECT_EQ(Find(2)->real, Find(1)->real + 50);
  EXPECT_EQ(GetScriptTimeNow(), 1050u);
}

TEST_F(Waits, ARateChangeDoesNotMakeTheClockJump) {
  platform::SetFakeTime(10000);
  SetScriptTimeSample(10000);
  EXPECT_EQ(GetScriptTimeNow(), 10000u);
  SetTimeScale(0.5);
  EXPECT_EQ(GetScriptTimeNow(), 10000u);
  platform::AdvanceFakeTime(3);
  EXPECT_EQ(GetScriptTimeNow(), 10001u);  // 1.5 truncated
  platform::AdvanceFakeTime(97);
  // The scaled time is worked out from the whole distance since the rate change: 100 x 0.5 = 50.
  // Adding truncated steps would give 1 + 48 = 49.
  EXPECT_EQ(GetScriptTimeNow(), 10050u);
  SetTimeScale(2.0);
  EXPECT_EQ(GetScriptTimeNow(), 10050u);
  platform::AdvanceFakeTime(100);
  // The rate changed at timer 10100, where the clock read 10050; 100 ms at double speed add 200.
  EXPECT_EQ(GetScriptTimeNow(), 10250u);
  // Rate 1.0 ends the scale and continues from the sample.
  SetScriptTimeSample(10240);
  SetTimeScale(1.0);
  EXPECT_EQ(GetScriptTimeNow(), 10240u);
  platform::AdvanceFakeTime(100);
  EXPECT_EQ(GetScriptTimeNow(), 10340u);
}

TEST_F(Waits, ARateChangeAtTimerZeroDoesNotMakeTheClockJump) {
  // The base cannot be 0 (that means no scale), so it becomes 1.
  platform::SetFakeTime(0);
  SetScriptTimeSample(0);
  SetTimeScale(0.5);
  // (At timer 0 itself, 0 - base is taken unsigned, as the formula says.)
  platform::SetFakeTime(1);
  EXPECT_LE(GetScriptTimeNow(), 1u);
  // 200 ms after the base of 1, half speed gives 100. The checks allow one millisecond of rounding
  // either way.
  platform::SetFakeTime(201);
  EXPECT_GE(GetScriptTimeNow(), 99u);
  EXPECT_LE(GetScriptTimeNow(), 101u);
}

TEST_F(Waits, SetTimeScaleSlowsScriptWaits) {
  AddScript("start", R"(
.entry main
main:
  line 1
  float 0.5
  bcallv set_time_scale 1
  int 100
  bcallv wait 1
  line 2
  float 1.0
  bcallv set_time_scale 1
  int 100
  bcallv wait 1
  line 3
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  ASSERT_EQ(Tags(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Find(2)->time - Find(1)->time, 100u);
  // At half speed the script clock needs 200 real milliseconds to cover the 100 of the wait.
  EXPECT_EQ(Find(2)->real - Find(1)->real, 200u);
  EXPECT_EQ(Find(3)->time - Find(2)->time, 100u);
  EXPECT_EQ(Find(3)->real - Find(2)->real, 100u);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Waits, AFreezeEndsAfterFiveHundredMillisecondsOfRealTime) {
  AddScript("start", R"(
.entry main
main:
  int -1
  bcallv wait 1
)");
  static bool frozen_at[32];
  std::fill(std::begin(frozen_at), std::end(frozen_at), false);
  // Also keeps the pass number within frozen_at, which has 32 entries.
  g_stop_after = 14;
  g_on_pass = [](int pass) {
    if (pass == 3) FreezeScriptTime();
    if (pass >= 3) platform::AdvanceFakeTime(100);
    frozen_at[pass] = IsTimeFrozen();
  };
  EXPECT_EQ(RunMain("start"), 5);
  uint32_t s3 = g_sample[3];
  // Each pass from 3 on adds 100 ms, so pass 8 starts exactly 500 ms after the freeze and is still
  // frozen. The freeze ends only beyond 500.
  for (int k = 4; k <= 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(g_sample[k], s3);
    EXPECT_TRUE(frozen_at[k]);
    EXPECT_EQ(g_pumps[k], 0);
    EXPECT_EQ(g_watch[k], 0);
  }
  // 600 ms away: unfrozen at the start of pass 9, whose sample still stays.
  EXPECT_EQ(g_sample[9], s3);
  EXPECT_FALSE(frozen_at[9]);
  EXPECT_EQ(g_pumps[9], 1);
  // A freeze holds the sample but takes no time out of the clock: once it is over, the sample
  // jumps over everything that passed.
  EXPECT_GT(g_sample[10], s3 + 600);
}

TEST_F(Waits, TimerAbsorbTakesTheTimeSpentSinceTheSampleOutOfTheClock) {
  AddScript("start", R"(
.entry main
main:
  line 50
  bcallv timer_absorb 0
  line 51
  line 52
  bcallv timer_absorb 0
  line 53
  ret
)");
  static uint32_t now51, now53;
  g_on_line = [](int tag) {
    if (tag == 50) platform::AdvanceFakeTime(300);
    if (tag == 51) now51 = GetScriptTimeNow();
    if (tag == 52) platform::AdvanceFakeTime(5000);
    if (tag == 53) now53 = GetScriptTimeNow();
  };
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(now51, 1000u);
  EXPECT_EQ(now53, 1000u + 4000u);  // at most 1,000 ms a call
}

// The clock reads 2000 and the sample 2100. Taken unsigned, the distance of -100 would be huge and
// cost the full 1000 ms, so this case must be left alone.
TEST_F(Waits, TimerAbsorbOfAClockBehindTheSampleChangesNothing) {
  platform::SetFakeTime(2000);
  SetScriptTimeSample(2100);
  TimerAbsorb();
  EXPECT_EQ(GetScriptTimeNow(), 2000u);
}

TEST_F(Waits, TimerAbsorbUnfreezesALongFreezeAndAbsorbsNothing) {
  platform::SetFakeTime(2000);
  SetScriptTimeSample(2000);
  FreezeScriptTime();
  platform::AdvanceFakeTime(400);
  TimerAbsorb();
  EXPECT_TRUE(IsTimeFrozen());
  EXPECT_EQ(GetScriptTimeNow(), 2000u);
  // 600 ms since the freeze is beyond its 500, so this call ends it. The whole 600 then show in
  // the clock, because nothing is absorbed.
  platform::AdvanceFakeTime(200);
  TimerAbsorb();
  EXPECT_FALSE(IsTimeFrozen());
  EXPECT_EQ(GetScriptTimeNow(), 2600u);
}

}  // namespace
}  // namespace vmtest
