// Script threads and call frames and the thread bookkeeping of the
// scheduler: ids, thread_begin, children, frame pushes,
// on-return handlers, exit functions and the thread builtins.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/resources/random.h"
#include "runtime/vm/scheduler_builtins.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// --- recording ------------------------------------------------------------------
// "line N" in a script is the probe: the debugger hook records the tag with the
// pass, the sampled time and the thread. The pass counter advances at each
// pass's input hand-out; a pass limit ends the run through the restart flag.

struct Event {
  int tag;
  int pass;
  uint32_t time;
  // Id of the thread that ran the line: 0 for the main thread, -99 when no thread is current.
  int32_t thread;
  // Index of the frame that ran the line, 0 for the outermost one, or -1 when no thread is
  // current.
  int depth;
};

std::vector<Event> g_events;
// Passes count from 1, so vectors indexed by pass carry one filler entry at index 0.
int g_pass = 1;
// Backstop against a script that never finishes: the hand-out of pass 1000 raises the counter to
// 1001 and asks for the restart.
int g_stop_after = 1000;
// A plain function pointer, so the lambdas given to it cannot capture; tests pass data out through
// statics or globals.
void (*g_on_pass)(int pass) = nullptr;

void OnLine(int tag) {
  ScriptThread* t = CurrentThread();
  g_events.push_back({tag, g_pass, GetScriptTime(), t ? t->id : -99, t ? t->depth : -1});
}

// The callback runs before the counter moves, so it gets the number of the pass whose thread turns
// have just run, the same number OnLine stored for their events.
void OnPass() {
  if (g_on_pass) g_on_pass(g_pass);
  ++g_pass;
  if (g_pass > g_stop_after) RequestRestart();
}

// Gives the pass of the first event with this tag, or -1 if the line never ran. Tests use the -1
// to prove that code was skipped.
int PassOf(int tag) {
  for (const Event& e : g_events)
    if (e.tag == tag) return e.pass;
  return -1;
}

// The pointer goes into g_events and is good only until the next event is recorded, since
// push_back may move the storage. Null if the tag never ran.
const Event* Find(int tag) {
  for (const Event& e : g_events)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::vector<int> Tags() {
  std::vector<int> out;
  for (const Event& e : g_events) out.push_back(e.tag);
  return out;
}


// Stands for "no such thread" in recorded states, so that a freed thread can be told from one in
// state 0, which is running.
constexpr int32_t kGone = -99;
int32_t StateOf(int32_t id) {
  ScriptThread* t = FindScriptThread(id);
  return t ? t->state : kGone;
}

bool HasBox(const std::string& text) {
  for (const std::string& b : BoxTexts())
    if (b.find(text) != std::string::npos) return true;
  return false;
}

// The recorder lives in globals that outlast a single test, so SetUp puts each of them back before
// the hooks can write to them. Without that, PassOf could find an event left by an earlier test.
class Threads : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    g_events.clear();
    g_pass = 1;
    g_stop_after = 1000;
    g_on_pass = nullptr;
    Hooks().debugger_line_check = OnLine;
    Hooks().snapshot_input = OnPass;
  }
};

// --- ids ----------------------------------------------------------------------------

TEST_F(Threads, FirstIdAfterMainIsASeededMultipleOf65536) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@id@GLOBAL"
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  int32_t id = GlobalInt("@id@GLOBAL");
  // An id of 1 is also valid: it replaces a seed of 0. Otherwise the largest seed is 16385 * 65536
  // = 1073807360, the upper bound below.
  if (id != 1) {
    EXPECT_EQ(id % 65536, 0) << id;
    EXPECT_GE(id, 65536);
    EXPECT_LE(id, 1073807360);
  }
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Threads, SeedIsRandModulo16386Times65536) {
  SeedRandom(12345);
  int r = Rand();
  // Seeding again with the same value makes the Rand call inside the main thread's creation return
  // the same r that was read above.
  SeedRandom(12345);
  ScriptThread* main = CreateScriptThread(0);  // the main thread's creation seeds
  EXPECT_EQ(main->id, 0);
  int32_t expect = (r % 16386) * 65536;
  if (expect == 0) expect = 1;
  ScriptThread* a = CreateScriptThread(-1);
  ScriptThread* b = CreateScriptThread(-1);
  EXPECT_EQ(a->id, expect);
  EXPECT_EQ(b->id, expect + 1);
  // Seeding happens once: a later Rand value does not move the counter.
  SeedRandom(777);
  EXPECT_EQ(CreateScriptThread(-1)->id, expect + 2);
}

// Searches for a generator seed whose first Rand value is a multiple of 16386, the only way to
// reach the zero case through the public calls. The bound of ten million keeps a changed generator
// from looping without end.
TEST_F(Threads, SeedOfZeroBecomesOne) {
  uint32_t seed = 0;
  for (;; ++seed) {
    SeedRandom(seed);
    if (Rand() % 16386 == 0) break;
    ASSERT_LT(seed, 10000000u);
  }
  // The search has already used up the first value, so the generator is rewound before the main
  // thread takes it.
  SeedRandom(seed);
  CreateScriptThread(0);
  EXPECT_EQ(CreateScriptThread(-1)->id, 1);
  EXPECT_EQ(CreateScriptThread(-1)->id, 2);
}

TEST_F(Threads, AfterMinusThreeTheNextIdIsOneAndLiveIdsAreSkipped) {
  CreateScriptThread(0);
  CreateScriptThread(2);  // holds id 2 explicitly
  CreateScriptThread(4);
  // The second argument tells whether the counter has come round, which switches the search for
  // live ids on. It starts off here, and stepping from -3 to 1 turns it on, as the skipped 2 and 4
  // show.
  SetThreadIdCounter(-3, false);
  EXPECT_EQ(CreateScriptThread(-1)->id, -3);
  EXPECT_EQ(CreateScriptThread(-1)->id, 1);  // never -2, -1 or 0
  EXPECT_EQ(CreateScriptThread(-1)->id, 3);  // 2 is live
  EXPECT_EQ(CreateScriptThread(-1)->id, 5);  // 4 is live
  // A freed id can be handed out again once the counter comes round.
  FreeScriptThread(FindScriptThread(1));
  // Sets the counter back to the freed id with the search already on: 1 is free and is taken, then
  // 2, 3, 4 and 5 are all live, so 6 comes next.
  SetThreadIdCounter(1, true);
  EXPECT_EQ(CreateScriptThread(-1)->id, 1);
  EXPECT_EQ(CreateScriptThread(-1)->id, 6);  // 2-5 are live
}

TEST_F(Threads, BeforeTheWrapIdsAreNotSearched) {
  CreateScriptThread(0);
  CreateScriptThread(70);
  SetThreadIdCounter(70, false);
  // Two live threads now share id 70. Until the counter has come round, ids are handed out without
  // looking at the list, so an id chosen by hand can be duplicated.
  EXPECT_EQ(CreateScriptThread(-1)->id, 70);
  EXPECT_EQ(CreateScriptThread(-1)->id, 71);
}

TEST_F(Threads, CounterWrapsThroughNegativeValues) {
  CreateScriptThread(0);
  SetThreadIdCounter(INT32_MAX, false);
  EXPECT_EQ(CreateScriptThread(-1)->id, INT32_MAX);
  // The step past the largest value goes to the smallest one and not to 1; only the step from -3
  // jumps over the reserved values.
  EXPECT_EQ(CreateScriptThread(-1)->id, INT32_MIN);
}

// --- records, the list and references --------------------------------------------------

TEST_F(Threads, CreateGivesAFreshRecordAtTheHead) {
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* t = CreateScriptThread(-1);
  EXPECT_EQ(FirstScriptThread(), t);
  EXPECT_EQ(ScriptThreadCount(), 2);
  EXPECT_EQ(t->older, main);
  EXPECT_EQ(main->newer, t);
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->state, kThreadRunning);
  EXPECT_EQ(t->frames[0].pc, 0u);
  // Cell 0 of the stack is an int dummy, so the first frame starts at cell 1 and base - 1 is a
  // valid index even in an empty thread.
  EXPECT_EQ(t->frames[0].base, 1u);
  EXPECT_EQ(t->frames[0].top, 1u);
  EXPECT_EQ(t->stack[0].type, kTypeInt);
  EXPECT_GE(t->stack.size(), 1024u);
  EXPECT_EQ(FindScriptThread(t->id), t);
  EXPECT_EQ(FindScriptThread(0), main);
  EXPECT_EQ(FindScriptThread(12345), nullptr);
}

TEST_F(Threads, BuildThreadArrayIsNewestFirstMainLast) {
  // With no threads the array is simply empty, so a caller need not check for a main thread first.
  EXPECT_TRUE(BuildThreadArray().empty());
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* a = CreateScriptThread(-1);
  ScriptThread* b = CreateScriptThread(-1);
  const std::vector<ThreadRef>& arr = BuildThreadArray();
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[0].thread, b);
  EXPECT_EQ(arr[1].thread, a);
  EXPECT_EQ(arr[2].thread, main);
}

// A ThreadRef pairs the address with the record's serial. The address alone is not enough, because
// a new record may be allocated where a freed one was.
TEST_F(Threads, AFreedRecordCannotPassAsTheOldThread) {
  CreateScriptThread(0);
  ScriptThread* a = CreateScriptThread(-1);
  ThreadRef old = RefOf(a);
  EXPECT_TRUE(IsScriptThreadLive(old));
  FreeScriptThread(a);
  EXPECT_FALSE(IsScriptThreadLive(old));
  ScriptThread* b = CreateScriptThread(-1);
  EXPECT_NE(b->serial, old.serial);
  // As if b's record had come back at a's address: the stale serial does not match.
  EXPECT_FALSE(IsScriptThreadLive(ThreadRef{b, old.serial}));
  EXPECT_TRUE(IsScriptThreadLive(RefOf(b)));
  // An empty reference counts as not live, so it can be tested without a null check.
  EXPECT_FALSE(IsScriptThreadLive(ThreadRef{}));
}

// Dirties both what a reset must clear (stack, frames, state) and what it must keep, with a
// different value in each kept field so that a mix-up between two of them would show.
TEST_F(Threads, ResetThreadStackKeepsVariablesParentExitAndPresses) {
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* t = CreateScriptThread(-1);
  SwitchScriptThread(t);
  VarTableAppend(t->vars, ValueCell{Hash("@v@GLOBAL"), kTypeInt, kScopeThread, {0}});
  t->parent = main;
  t->parent_serial = main->serial;
  t->exit_function = 1234;
  t->pending_decide = 7;
  t->pending_cancel = 8;
  t->pending_skip = 9;
  t->region_offset_x = 3;
  t->region_offset_y = 4;
  PushString("abc");
  // A second frame is needed to show that the reset also wipes frames above 0. A leftover
  // on_return there could send a later call to an old handler.
  PushFrame(t);
  t->frames[1].pc = 99;
  t->frames[1].on_return = 55;
  t->state = kThreadOnReturn;
  ResetThreadStack(t);
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->state, kThreadRunning);
  EXPECT_EQ(CurrentFrame(), &t->frames[0]);
  EXPECT_EQ(t->frames[1].pc, 0u);
  EXPECT_EQ(t->frames[1].on_return, 0u);
  EXPECT_EQ(t->frames[0].base, 1u);
  EXPECT_EQ(t->frames[0].top, 1u);
  EXPECT_EQ(t->vars.cells.size(), 1u);
  EXPECT_EQ(t->parent, main);
  EXPECT_EQ(t->exit_function, 1234u);
  EXPECT_EQ(t->pending_decide, 7u);
  EXPECT_EQ(t->pending_cancel, 8u);
  EXPECT_EQ(t->pending_skip, 9u);
  EXPECT_EQ(t->region_offset_x, 3);
  EXPECT_EQ(t->region_offset_y, 4);
}

TEST_F(Threads, PushFrameCopiesPcAndLineAndStartsAtTheCallersTop) {
  ScriptThread* t = CreateScriptThread(0);
  SwitchScriptThread(t);
  PushInt(1);
  PushInt(2);
  t->frames[0].pc = 500;
  t->frames[0].line = 12;
  t->frames[0].decide_handler = 600;
  PushFrame(t);
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(CurrentFrame(), &t->frames[1]);
  EXPECT_EQ(t->frames[1].pc, 500u);
  EXPECT_EQ(t->frames[1].line, 12);
  // The dummy and the two ints fill cells 0 to 2, so the caller's top is 3 and the new frame
  // starts there with nothing of its own.
  EXPECT_EQ(t->frames[1].base, 3u);
  EXPECT_EQ(t->frames[1].top, 3u);
  // Handlers belong to one frame: the caller's 600 is not copied along with pc and line.
  EXPECT_EQ(t->frames[1].decide_handler, 0u);
}

// --- thread_begin ----------------------------------------------------------------------

const char* kArgsScript = R"(
.entry main
.func "$w@GLOBAL" w
w:
  load local int - slot=-1
  set.i.p global int "@argc@GLOBAL"
  load local int - slot=-2
  set.i.p global int "@a1@GLOBAL"
  load local str - slot=-3
  set.s.p global str "@a2$@GLOBAL"
  load local float - slot=-4
  set.f.p global float "@a3%@GLOBAL"
  ret
main:
  float 2.5
  str "二番目"
  int 11
  int {$w@GLOBAL}
  bcall thread_begin 4
  set.i.p global int "@id@GLOBAL"
  int 3
  bcallv wait 1
  ret
)";

TEST_F(Threads, ThreadBeginArgumentsKeepTheirOrder) {
  AddScript("start", Fill(kArgsScript));
  EXPECT_EQ(RunMain("start"), 5);
  // The script passes 4 to thread_begin, but the hash is not an argument of the worker, so the
  // worker sees 3.
  EXPECT_EQ(GlobalInt("@argc@GLOBAL"), 3);
  EXPECT_EQ(GlobalInt("@a1@GLOBAL"), 11);
  EXPECT_EQ(GlobalText("@a2$@GLOBAL"), "二番目");
  EXPECT_FLOAT_EQ(GlobalFloat("@a3%@GLOBAL"), 2.5f);
  EXPECT_NE(GlobalInt("@id@GLOBAL"), 0);
  EXPECT_TRUE(BoxTexts().empty());
}

const char* kLayoutScript = R"(
.entry main
.func "$w@GLOBAL" w
w:
  ret
main:
  str "s"
  int 11
  int {$w@GLOBAL}
  bcall thread_begin 3
  set.i.p global int "@id@GLOBAL"
  ret
)";

TEST_F(Threads, ThreadBeginLaysOutTheNewStackLikeACall) {
  AddScript("start", Fill(kLayoutScript));
  static bool checked;
  // The flag is static because the callback cannot capture, and it is cleared so that a repeated
  // run of the test cannot pass on an old value.
  checked = false;
  g_on_pass = [](int pass) {
    // The worker is created in pass 1 and first runs in pass 2, so at the end of pass 1 its stack
    // is still exactly as thread_begin built it.
    if (pass != 1) return;
    ScriptThread* t = FindScriptThread(GlobalInt("@id@GLOBAL"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(FirstScriptThread(), t);
    const CallFrame& f = t->frames[0];
    EXPECT_EQ(f.base, 4u);  // dummy, "s", 11, count
    EXPECT_EQ(f.top, 4u);
    EXPECT_EQ(t->stack[3].type, kTypeInt);
    // The count on top of the arguments is 2: three values were passed and one of them was the
    // hash.
    EXPECT_EQ(t->stack[3].v.i, 2);
    EXPECT_EQ(t->stack[2].v.i, 11);
    ASSERT_EQ(t->stack[1].type, kTypeString);
    EXPECT_EQ(t->stack[1].v.str->refs, 1);  // the caller's copy was dropped
    EXPECT_EQ(t->parent, nullptr);
    ScriptObject* o = LoadedObjects().front();
    // A frame's pc counts from the start of all loaded code, so the label's offset inside this
    // script is added to the object's code_base.
    EXPECT_EQ(f.pc, o->code_base + uint32_t(kvoasm::LabelOffset(Fill(kLayoutScript), "w")));
    checked = true;
  };
  EXPECT_EQ(RunMain("start"), 5);
  // A failed ASSERT leaves only the callback, and a callback that never ran would report nothing;
  // the flag catches both.
  EXPECT_TRUE(checked);
}

// The global starts at 77, so the final 0 can only have been written by the worker from its own
// count cell.
TEST_F(Threads, ThreadBeginWithOnlyTheHashHasNoArguments) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  load local int - slot=-1
  set.i.p global int "@argc@GLOBAL"
  ret
main:
  int 77
  set.i.p global int "@argc@GLOBAL"
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int 0
  bcallv wait 1
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@argc@GLOBAL"), 0);
}

TEST_F(Threads, AThreadCreatedInAPassFirstRunsInTheNextPass) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
.func "$x@GLOBAL" x
w:
  line 20
  int {$x@GLOBAL}
  bcallv thread_begin 1
  line 21
  int 0
  bcallv wait 1
  line 22
  ret
x:
  line 30
  ret
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  line 1
  int 5
  bcallv wait 1
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(PassOf(1), 1);
  EXPECT_EQ(PassOf(20), 2);
  EXPECT_EQ(PassOf(21), 2);
  EXPECT_EQ(PassOf(30), 3);  // created at the head during pass 2, not in its array
  EXPECT_EQ(PassOf(22), 3);
  // In pass 3 the newer thread x runs before w.
  EXPECT_EQ(Tags(), (std::vector<int>{1, 20, 21, 30, 22}));
}

// Main creates a, b and c in pass 1 and then waits. Each later pass gives turns in the order c, b,
// a, main, and a wait of 0 gives up the rest of the turn, so the same four tags appear once in
// pass 2 and once in pass 3.
TEST_F(Threads, TurnsGoNewestFirstAndTheMainThreadLast) {
  AddScript("start", Fill(R"(
.entry main
.func "$a@GLOBAL" a
.func "$b@GLOBAL" b
.func "$c@GLOBAL" c
a:
  line 11
  int 0
  bcallv wait 1
  line 11
  ret
b:
  line 12
  int 0
  bcallv wait 1
  line 12
  ret
c:
  line 13
  int 0
  bcallv wait 1
  line 13
  ret
main:
  int {$a@GLOBAL}
  bcallv thread_begin 1
  int {$b@GLOBAL}
  bcallv thread_begin 1
  int {$c@GLOBAL}
  bcallv thread_begin 1
  int 0
  bcallv wait 1
  line 1
  int 0
  bcallv wait 1
  line 1
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{13, 12, 11, 1, 13, 12, 11, 1}));
  // Checks the thread as well as the order: tag 1 must come from thread 0 and the worker tags from
  // some other thread.
  for (const Event& e : g_events) EXPECT_EQ(e.thread == 0, e.tag == 1);
}

// --- children -------------------------------------------------------------------------

const char* kChildScript = R"(
.entry main
.func "$p@GLOBAL" p
.func "$c@GLOBAL" c
.func "$d@GLOBAL" d
p:
  int {$c@GLOBAL}
  bcall thread_begin_child 1
  set.i.p global int "@c@GLOBAL"
  int {$d@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@d@GLOBAL"
  int 10
  bcallv wait 1
  line 30
  ret
c:
  on_return cend
  int -1
  bcallv wait 1
  line 40
  ret
cend:
  line 41
  ret
d:
  int -1
  bcallv wait 1
  line 50
  ret
main:
  int {$p@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@p@GLOBAL"
  int 60
  bcallv wait 1
  line 1
  ret
)";

struct ChildStates {
  int32_t p, c, d;
};
std::vector<ChildStates> g_child_states;  // index: pass

TEST_F(Threads, AChildEndsWithItsParentAndAPlainThreadOutlivesIt) {
  AddScript("start", Fill(kChildScript));
  // One filler entry for index 0; the callback then appends one entry for each pass, which keeps
  // the index equal to the pass number.
  g_child_states.assign(1, ChildStates{});
  g_on_pass = [](int) {
    // The globals do not exist until the script has stored the ids. Until then the lookup uses an
    // id that belongs to no thread here, and StateOf answers kGone.
    auto id = [](const char* n) { ValueCell* c = Global(n); return c ? c->v.i : -12345; };
    g_child_states.push_back(ChildStates{StateOf(id("@p@GLOBAL")), StateOf(id("@c@GLOBAL")),
                                         StateOf(id("@d@GLOBAL"))});
  };
  EXPECT_EQ(RunMain("start"), 5);
  int end = PassOf(30);
  // p makes c and d in pass 2, so the entry for end - 1 holds all three threads only if p ends in
  // pass 3 or later. The next check keeps end + 1 inside the vector.
  ASSERT_GT(end, 2);
  ASSERT_LT(end + 1, int(g_child_states.size()));
  // Before: all three run.
  EXPECT_EQ(g_child_states[end - 1].p, kThreadRunning);
  EXPECT_EQ(g_child_states[end - 1].c, kThreadRunning);
  EXPECT_EQ(g_child_states[end - 1].d, kThreadRunning);
  // In the pass the parent ends, the child is asked to end (and is already
  // running its on-return handler's state); the plain thread is untouched.
  EXPECT_EQ(g_child_states[end].p, kGone);
  EXPECT_EQ(g_child_states[end].c, kThreadOnReturn);
  EXPECT_EQ(g_child_states[end].d, kThreadRunning);
  EXPECT_EQ(PassOf(41), end + 1);
  EXPECT_EQ(g_child_states[end + 1].c, kGone);
  EXPECT_EQ(g_child_states[end + 1].d, kThreadRunning);
  // The handler was entered directly from the wait, so the line after the wait in c never runs.
  EXPECT_EQ(PassOf(40), -1);
  // d ends only with the main thread.
  EXPECT_EQ(PassOf(50), PassOf(1) + 1);
}

TEST_F(Threads, ChildParentLinkIsSetOnlyByThreadBeginChild) {
  AddScript("start", Fill(kChildScript));
  g_on_pass = [](int pass) {
    // By the end of pass 2 p has had its first turn and made both threads, and none of the three
    // has ended yet.
    if (pass != 2) return;
    ScriptThread* p = FindScriptThread(GlobalInt("@p@GLOBAL"));
    ScriptThread* c = FindScriptThread(GlobalInt("@c@GLOBAL"));
    ScriptThread* d = FindScriptThread(GlobalInt("@d@GLOBAL"));
    ASSERT_TRUE(p && c && d);
    EXPECT_EQ(c->parent, p);
    EXPECT_EQ(c->parent_serial, p->serial);
    EXPECT_EQ(d->parent, nullptr);
    EXPECT_EQ(p->parent, nullptr);
  };
  EXPECT_EQ(RunMain("start"), 5);
}

// Works on hand-made records without a scheduler run. The result is true when some thread still
// has a parent that is gone or ending. Before each new case the previous child is freed, so a true
// result can come only from the child under test.
TEST_F(Threads, UpdateThreadJoinsAsksChildrenOfGoneOrEndingParentsToEnd) {
  CreateScriptThread(0);
  ScriptThread* p = CreateScriptThread(-1);
  ScriptThread* c = CreateScriptThread(-1);
  c->parent = p;
  c->parent_serial = p->serial;
  EXPECT_FALSE(UpdateThreadJoins());
  EXPECT_EQ(c->state, kThreadRunning);
  EXPECT_EQ(c->parent, p);

  // Parent freed.
  FreeScriptThread(p);
  EXPECT_TRUE(UpdateThreadJoins());
  EXPECT_EQ(c->state, kThreadEndRequested);
  EXPECT_EQ(c->parent, nullptr);

  // Parent ending (any state but 0).
  ScriptThread* q = CreateScriptThread(-1);
  ScriptThread* k = CreateScriptThread(-1);
  k->parent = q;
  k->parent_serial = q->serial;
  q->state = kThreadExitFunction;
  FreeScriptThread(c);
  EXPECT_TRUE(UpdateThreadJoins());
  EXPECT_EQ(k->state, kThreadEndRequested);

  // A record at the parent's address with another serial is not the parent.
  ScriptThread* r = CreateScriptThread(-1);
  ScriptThread* m = CreateScriptThread(-1);
  m->parent = r;
  // The address is that of a live, running thread; only the serial is wrong. That must be enough
  // to treat the parent as gone.
  m->parent_serial = r->serial + 1000;
  FreeScriptThread(k);
  q->state = kThreadRunning;
  EXPECT_TRUE(UpdateThreadJoins());
  EXPECT_EQ(m->state, kThreadEndRequested);

  // A child that is already ending keeps its link; the pass still counts it.
  ScriptThread* n = CreateScriptThread(-1);
  n->parent = r;
  n->parent_serial = r->serial;
  n->state = kThreadOnReturn;
  r->state = kThreadEndRequested;
  FreeScriptThread(m);
  EXPECT_TRUE(UpdateThreadJoins());
  EXPECT_EQ(n->state, kThreadOnReturn);
  EXPECT_EQ(n->parent, r);
}

// --- frames -------------------------------------------------------------------------

std::string NestingScript(int limit) {
  return R"(
.entry main
.func "$f@GLOBAL" f
f:
  line 1
  load global int "@d@GLOBAL" mod=pre_inc
  int )" + std::to_string(limit) + R"(
  lt.i
  jf done
  callv "$f@GLOBAL" 0
done:
  ret
main:
  callv "$f@GLOBAL" 0
  ret
)";
}

TEST_F(Threads, TwoHundredFiftySixNestedFramesSucceed) {
  AddScript("start", NestingScript(255));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@d@GLOBAL"), 255);
  int deepest = 0;
  for (const Event& e : g_events) deepest = std::max(deepest, e.depth);
  EXPECT_EQ(deepest, 255);  // frames 0 ... 255
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Threads, DepthTwoFiftyFiveIsTheLastFrame) {
  ScriptThread* t = CreateScriptThread(0);
  SwitchScriptThread(t);
  for (int k = 0; k < 255; ++k) PushFrame(t);
  EXPECT_EQ(t->depth, 255);
  EXPECT_EQ(CurrentFrame(), &t->frames[255]);
  // The failing push exits the process, so it is run in a child process by the death test, which
  // checks both the exit code and the text written to stderr.
  EXPECT_EXIT(PushFrame(t), ::testing::ExitedWithCode(255),
              "スタックオーバーフロー : ネストが深すぎます");
}

TEST_F(Threads, TheTwoHundredFiftySeventhNestedCallEndsTheProcess) {
  // With a limit of 256, the call in frame 255 sees 255 < 256 and asks for frame 256, one more
  // than a thread can hold.
  AddScript("start", NestingScript(256));
  EXPECT_EXIT(RunMain("start"), ::testing::ExitedWithCode(255),
              "スタックオーバーフロー : ネストが深すぎます");
}

// --- on-return handlers and exit functions -----------------------------------------------

std::string OnReturnScript(bool exit_function) {
  std::string set_exit = exit_function ? "  int {$ex@GLOBAL}\n  bcallv thread_set_exit 1\n" : "";
  return Fill(R"(
.entry main
.func "$w@GLOBAL" w
.func "$g@GLOBAL" g
.func "$ex@GLOBAL" ex
.func "$g2@GLOBAL" g2
w:
)" + set_exit + R"(
  on_return h0
  callv "$g@GLOBAL" 0
  line 99
  ret
h0:
  line 40
  ret
g:
  on_return h1
  line 39
  bcallv thread_end 0
  line 98
  ret
h1:
  line 41
  ret
ex:
  line 42
  callv "$g2@GLOBAL" 0
  line 44
  ret
g2:
  line 43
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  int 20
  bcallv wait 1
  ret
)");
}

std::vector<int32_t> g_w_states;  // state of "@w@GLOBAL" at the end of each pass

void RecordWState(int) {
  // The global is missing until main has stored the worker's id, so the state is then recorded as
  // gone.
  ValueCell* c = Global("@w@GLOBAL");
  g_w_states.push_back(c ? StateOf(c->v.i) : kGone);
}

TEST_F(Threads, OnReturnHandlersRunInnerFirstThenOuterThenTheThreadIsFreed) {
  AddScript("start", OnReturnScript(false));
  g_w_states.assign(1, kGone);
  g_on_pass = RecordWState;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{39, 41, 40}));
  int end = PassOf(39);
  EXPECT_EQ(end, 2);
  EXPECT_EQ(g_w_states[end], kThreadOnReturn);  // bookkeeping of the ending pass
  EXPECT_EQ(PassOf(41), end + 1);
  EXPECT_EQ(PassOf(40), end + 1);
  // h1 still runs in g's frame. Its return drops to frame 0, where h0 is taken in place of the
  // rest of w, all in the same pass.
  EXPECT_EQ(Find(41)->depth, 1);
  EXPECT_EQ(Find(40)->depth, 0);
  EXPECT_EQ(g_w_states[end + 1], kGone);
}

TEST_F(Threads, AfterItsHandlersTheThreadRunsItsExitFunctionThenTerminates) {
  AddScript("start", OnReturnScript(true));
  g_w_states.assign(1, kGone);
  g_on_pass = RecordWState;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{39, 41, 40, 42, 43, 44}));
  int end = PassOf(39);
  EXPECT_EQ(g_w_states[end], kThreadOnReturn);
  // Without an exit function the worker would be freed here. With one it stays on the list, and
  // its function gets its first turn in the next pass.
  EXPECT_EQ(g_w_states[end + 1], kThreadExitFunction);
  EXPECT_EQ(PassOf(42), end + 2);
  EXPECT_EQ(Find(42)->depth, 0);
  EXPECT_EQ(Find(43)->depth, 1);  // a return from frame 1 does not end it
  EXPECT_EQ(PassOf(44), end + 2);
  EXPECT_EQ(g_w_states[end + 2], kGone);  // the return from frame 0 terminated it
}

TEST_F(Threads, ExitFunctionRestartsOnTopOfTheOldStack) {
  AddScript("start", OnReturnScript(true));
  g_on_pass = [](int) {
    ValueCell* c = Global("@w@GLOBAL");
    ScriptThread* t = c ? FindScriptThread(c->v.i) : nullptr;
    // The thread is in this state at the end of the pass in which its handlers finished, before
    // the exit function has run its first line. That is the moment to look at the prepared frame.
    if (!t || t->state != kThreadExitFunction) return;
    EXPECT_EQ(t->depth, 0);
    // The address is cleared as the function starts, so the return from it cannot start it a
    // second time.
    EXPECT_EQ(t->exit_function, 0u);
    EXPECT_EQ(t->frames[0].pc, FindFunction(Hash("$ex@GLOBAL")));
    EXPECT_EQ(t->frames[0].base, t->frames[0].top);
    // The cell below the base is an int, where a called function looks for its argument count at
    // slot -1.
    EXPECT_EQ(t->stack[t->frames[0].base - 1].type, kTypeInt);
  };
  EXPECT_EQ(RunMain("start"), 5);
}

// The handler runs once: its address is used up by the jump. If it stayed set, the ret in h would
// jump to h again and tag 2 would repeat.
TEST_F(Threads, AReturnFromAFrameWithAnOnReturnAddressJumpsThere) {
  AddScript("start", R"(
.entry main
main:
  on_return h
  line 1
  ret
h:
  line 2
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
  EXPECT_EQ(PassOf(2), 1);  // taken instead of returning, in the same turn
}

// Each stage takes its own pass: the body runs in pass 2, the handler in pass 3 and the exit
// function in pass 4. Tag 11 is missing because thread_end on the caller itself also ends its
// turn.
TEST_F(Threads, ThreadEndWithoutArgumentEndsTheWorkerAtTheEndOfThePass) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
.func "$ex@GLOBAL" ex
w:
  int {$ex@GLOBAL}
  bcallv thread_set_exit 1
  on_return h
  line 10
  bcallv thread_end 0
  line 11
  ret
h:
  line 12
  ret
ex:
  line 13
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  int 10
  bcallv wait 1
  ret
)"));
  g_w_states.assign(1, kGone);
  g_on_pass = RecordWState;
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(Tags(), (std::vector<int>{10, 12, 13}));
  EXPECT_EQ(g_w_states[2], kThreadOnReturn);
  EXPECT_EQ(PassOf(12), 3);
  EXPECT_EQ(PassOf(13), 4);
}

// Main asks the worker to end, which brings it into h. There the worker calls thread_end on itself
// while already ending, and this second request terminates it on the spot.
TEST_F(Threads, ThreadEndOfTheCurrentThreadWhileEndingTerminatesAtOnce) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
.func "$ex@GLOBAL" ex
w:
  int {$ex@GLOBAL}
  bcallv thread_set_exit 1
  on_return h
  int -1
  bcallv wait 1
  ret
h:
  line 30
  bcallv thread_end 0
  line 31
  ret
ex:
  line 32
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  int 5
  bcallv wait 1
  load global int "@w@GLOBAL"
  bcallv thread_end 1
  line 2
  int 20
  bcallv wait 1
  ret
)"));
  g_w_states.assign(1, kGone);
  g_on_pass = RecordWState;
  EXPECT_EQ(RunMain("start"), 5);
  int ask = PassOf(2);  // thread_end of another thread does not end the caller's turn
  ASSERT_GT(ask, 0);
  EXPECT_EQ(g_w_states[ask], kThreadOnReturn);
  // Main takes its turn last, so the worker's turn in that pass is already over and its handler
  // has to wait for the next one.
  EXPECT_EQ(PassOf(30), ask + 1);
  EXPECT_EQ(g_w_states[ask + 1], kGone);  // freed right after its turn
  EXPECT_EQ(PassOf(31), -1);
  EXPECT_EQ(PassOf(32), -1);  // a terminated thread runs no exit function
}

TEST_F(Threads, ThreadEndOfAnotherEndingThreadLeavesItUnchanged) {
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* w = CreateScriptThread(-1);
  // The builtin takes its argument from the current thread's stack and leaves its result there, so
  // main must be current before the push.
  SwitchScriptThread(main);
  w->state = kThreadOnReturn;
  SetExecState(kExecRun);
  PushInt(w->id);
  EXPECT_EQ(builtins::thread_end(1), 0);
  EXPECT_EQ(w->state, kThreadOnReturn);
  // The run state was set by hand beforehand, so a call that wrongly ended the caller's turn would
  // show here.
  EXPECT_EQ(GetExecState(), kExecRun);
  EXPECT_EQ(StackTop()->v.i, 0);  // the result
  // A missing id does nothing.
  PushInt(424242);
  EXPECT_EQ(builtins::thread_end(1), 0);
  EXPECT_EQ(GetExecState(), kExecRun);
  // A running thread is asked to end.
  w->state = kThreadRunning;
  PushInt(w->id);
  builtins::thread_end(1);
  EXPECT_EQ(w->state, kThreadEndRequested);
  EXPECT_EQ(GetExecState(), kExecRun);
}

// Both ways of naming thread 0 are refused: the worker passes 0, and main passes nothing, which
// means itself. Each attempt shows a box and the script goes on, so tags 10 and 2 still appear.
TEST_F(Threads, ThreadEndOfIdZeroIsRefused) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  int 0
  bcallv thread_end 1
  line 10
  ret
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int 5
  bcallv wait 1
  line 1
  bcallv thread_end 0
  line 2
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_TRUE(HasBox("thread(0)の終了には$system_end()を使用してください"));
  EXPECT_EQ(BoxTexts().size(), 2u);  // the worker's and the main thread's own
  EXPECT_EQ(Tags(), (std::vector<int>{10, 1, 2}));
}

// The first query comes before the worker has had a turn, so a thread exists from its creation on.
// By the last query main has waited 10 ms against the worker's 2, and the worker has been freed.
TEST_F(Threads, ThreadIsExist) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  int 2
  bcallv wait 1
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  load global int "@w@GLOBAL"
  bcall thread_is_exist 1
  set.i.p global int "@e1@GLOBAL"
  int 0
  bcall thread_is_exist 1
  set.i.p global int "@e0@GLOBAL"
  int 10
  bcallv wait 1
  load global int "@w@GLOBAL"
  bcall thread_is_exist 1
  set.i.p global int "@e2@GLOBAL"
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@e1@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@e0@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@e2@GLOBAL"), 0);
}

// --- the main thread's end --------------------------------------------------------------

TEST_F(Threads, WhenTheMainThreadEndsEveryOtherThreadIsAskedToEnd) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  on_return h
  int -1
  bcallv wait 1
  line 10
  ret
h:
  line 11
  ret
main:
  int {$w@GLOBAL}
  bcall thread_begin 1
  set.i.p global int "@w@GLOBAL"
  int 5
  bcallv wait 1
  line 1
  ret
)"));
  g_w_states.assign(1, kGone);
  static int32_t main_state_at_end;
  // 0 is the running state, so the check for kGone below fails if the callback never reaches the
  // pass it looks for.
  main_state_at_end = 0;
  g_on_pass = [](int pass) {
    RecordWState(pass);
    // PassOf gives -1 until main has run its line, and no pass has that number, so the state is
    // taken in exactly the pass where main returns.
    if (pass == PassOf(1)) main_state_at_end = StateOf(0);
  };
  EXPECT_EQ(RunMain("start"), 5);
  int end = PassOf(1);
  EXPECT_EQ(main_state_at_end, kGone);
  EXPECT_EQ(g_w_states[end], kThreadEndRequested);  // in the same bookkeeping
  // Its wait ends because it is asked to end; its return takes its handler.
  EXPECT_EQ(PassOf(10), end + 1);
  EXPECT_EQ(PassOf(11), end + 1);
  EXPECT_EQ(ScriptThreadCount(), 0);
  // The hook raised the counter to end + 1 after pass end and was not called again, so the last
  // pass stopped before its input hand-out.
  EXPECT_EQ(g_pass, end + 1);  // the run ended in the pass that freed the last thread
}

TEST_F(Threads, TheMainThreadTerminatedInItsTurnEndsTheRunAtOnce) {
  AddScript("start", Fill(R"(
.entry main
.func "$w@GLOBAL" w
.func "$ex@GLOBAL" ex
w:
  int -1
  bcallv wait 1
  ret
ex:
  line 2
  ret
main:
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int {$ex@GLOBAL}
  bcallv thread_set_exit 1
  line 1
  ret
)"));
  EXPECT_EQ(RunMain("start"), 5);
  // The main thread's return leads to its exit function (and asks the worker
  // to end); the exit function's return terminates it in its turn and the run
  // ends at once, leaving the worker to the runtime reset.
  EXPECT_EQ(Tags(), (std::vector<int>{1, 2}));
  // As with a worker, the exit function runs in the pass after the one in which the thread
  // returned.
  EXPECT_EQ(PassOf(2), 2);
  EXPECT_EQ(ScriptThreadCount(), 1);
  EXPECT_EQ(FirstScriptThread()->state, kThreadEndRequested);
}

int g_commands = 0;

TEST_F(Threads, ThePassThatFreesTheLastThreadStillRunsTheSystemCommand) {
  AddScript("start", R"(
.entry main
main:
  int 3
  bcallv wait 1
  ret
)");
  g_commands = 0;
  // The command hook answers 0 on its first call and 1 on its second. RunMain must then return 2
  // in place of the usual 5, even though no thread is left by that time.
  Hooks().run_system_command = [] { return ++g_commands >= 2 ? 1 : 0; };
  // Pass 1 waits (and sleeps the 3 ms); in pass 2 the main thread ends and
  // the load asked for then wins.
  EXPECT_EQ(RunMain("start"), 2);
  EXPECT_EQ(g_commands, 2);
  EXPECT_EQ(ScriptThreadCount(), 0);
}

// One call covers the main thread as well and also ends the current turn. A thread already running
// its handlers keeps its state, because setting it back to a plain request would start its ending
// over again.
TEST_F(Threads, EndAllScriptThreadsAsksEveryRunningThreadToEnd) {
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* a = CreateScriptThread(-1);
  ScriptThread* b = CreateScriptThread(-1);
  b->state = kThreadOnReturn;
  SetExecState(kExecRun);
  EndAllScriptThreads();
  EXPECT_EQ(main->state, kThreadEndRequested);
  EXPECT_EQ(a->state, kThreadEndRequested);
  EXPECT_EQ(b->state, kThreadOnReturn);
  EXPECT_EQ(GetExecState(), kExecEndTurn);
}

}  // namespace
}  // namespace vmtest
