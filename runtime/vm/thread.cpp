/*
 * Keeps the script threads in a doubly linked list, newest at the head, and creates, resets, finds
 * and frees them. Creating a thread does not make it current; SwitchScriptThread does that, and
 * the stack helpers then work on that thread. References that may outlive a thread carry its
 * serial and must pass IsScriptThreadLive before they are followed. Child threads are tied to a
 * parent by such a pair, and UpdateThreadJoins passes a parent's end on to them.
 */
#include "runtime/vm/thread.h"

#include <cstring>

#include "platform/sys.h"
#include "runtime/debug/error.h"
#include "runtime/resources/random.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/events.h"
#include "runtime/vm/object.h"
#include "shell/msgbox.h"

ScriptThread* g_current_thread = nullptr;

namespace {

ScriptThread* g_head = nullptr;  // newest
ScriptThread* g_tail = nullptr;  // oldest
int g_count = 0;
ScriptThread*& g_current = g_current_thread;
int32_t g_id_counter = 0;
bool g_id_wrapped = false;
uint64_t g_serial = 0;
std::vector<ThreadRef> g_snapshot;
void (*g_release_fonts)(ScriptThread*) = nullptr;
void (*g_release_regions)(ScriptThread*) = nullptr;

constexpr size_t kInitialCells = 1024;

// Cell 0 is a fixed zero below the first frame, and StackArg does not hand it out. Locals
// therefore start at index 1.
void InitFrame0(ScriptThread* t) {
  std::memset(t->frames, 0, sizeof t->frames);
  t->stack[0] = ValueCell{0, kTypeInt, kScopeLocal, {0}};
  t->frames[0].base = 1;
  t->frames[0].top = 1;
  t->depth = 0;
}

int32_t NextCounterValue() {
  int32_t id = g_id_counter;
  // The addition is unsigned because signed overflow is undefined; after the largest int the ids
  // go on from the smallest. The last id before the wrap is -3, then 1 follows, which keeps -1 (a
  // request for a fresh id) and 0 (the thread that thread_end refuses) out of the sequence.
  int32_t next = static_cast<int32_t>(static_cast<uint32_t>(g_id_counter) + 1u);
  if (next == -2) {
    next = 1;
    g_id_wrapped = true;
  }
  g_id_counter = next;
  return id;
}

int32_t FreshId() {
  // Until the counter has wrapped its values have not come round again, so the list is searched
  // only afterwards.
  if (!g_id_wrapped) return NextCounterValue();
  for (;;) {
    int32_t id = NextCounterValue();
    if (!FindScriptThread(id)) return id;
  }
}

}  // namespace

void SetThreadSlotReleasers(void (*fonts)(ScriptThread*), void (*regions)(ScriptThread*)) {
  g_release_fonts = fonts;
  g_release_regions = regions;
}
void SetThreadFontReleaser(void (*fonts)(ScriptThread*)) { g_release_fonts = fonts; }
void SetThreadRegionReleaser(void (*regions)(ScriptThread*)) { g_release_regions = regions; }
auto GetThreadFontReleaser() -> void (*)(ScriptThread*) { return g_release_fonts; }
auto GetThreadRegionReleaser() -> void (*)(ScriptThread*) { return g_release_regions; }

void SetThreadIdCounter(int32_t value, bool wrapped) {
  g_id_counter = value;
  g_id_wrapped = wrapped;
}

ScriptThread* CreateScriptThread(int32_t id) {
  // A counter of 0 means not yet seeded, so a random start of 0 is replaced by 1.
  if (g_id_counter == 0) {
    g_id_counter = (Rand() % 16386) * 65536;
    if (g_id_counter == 0) g_id_counter = 1;
  }
  auto* t = new ScriptThread;
  t->id = id == -1 ? FreshId() : id;
  t->serial = ++g_serial;
  VarTableInit(t->vars);
  t->stack.assign(kInitialCells, ValueCell{0, kTypeInt, kScopeLocal, {0}});
  InitFrame0(t);
  t->older = g_head;
  if (g_head) g_head->newer = t;
  g_head = t;
  if (!g_tail) g_tail = t;
  ++g_count;
  return t;
}

// Returns the thread to an empty first frame but keeps its variables, id and parent. Only cells
// below the deepest frame's top own their values; releasing those above could drop a reference
// twice.
void ResetThreadStack(ScriptThread* t) {
  uint32_t top = t->frames[t->depth].top;
  if (top > t->stack.size()) top = uint32_t(t->stack.size());
  for (uint32_t k = 0; k < top; ++k) ReleaseValue(t->stack[k]);
  if (g_release_fonts) g_release_fonts(t);
  if (g_release_regions) g_release_regions(t);
  ReleaseThreadEvents(t);
  t->state = kThreadRunning;
  InitFrame0(t);
}

// The reset comes first because it needs the frames and the stack. Freeing the current thread
// leaves no current thread, so the caller must switch before using the stack helpers again.
void FreeScriptThread(ScriptThread* t) {
  ResetThreadStack(t);
  VarTableClear(t->vars);
  if (t->newer) t->newer->older = t->older;
  else g_head = t->older;
  if (t->older) t->older->newer = t->newer;
  else g_tail = t->newer;
  --g_count;
  if (g_current == t) g_current = nullptr;
  delete t;
}

void FreeAllScriptThreads() {
  while (g_head) {
    // Each thread is made current while it is freed, so the release hooks run with their own
    // thread as the current one.
    g_current = g_head;
    FreeScriptThread(g_head);
  }
  g_current = nullptr;
}

ScriptThread* SwitchScriptThread(ScriptThread* t) {
  ScriptThread* prev = g_current;
  g_current = t;
  return prev;
}

ScriptThread* FindScriptThread(int32_t id) {
  for (ScriptThread* t = g_head; t; t = t->older)
    if (t->id == id) return t;
  return nullptr;
}

ThreadRef RefOf(ScriptThread* t) { return ThreadRef{t, t ? t->serial : 0}; }

bool IsScriptThreadLive(const ThreadRef& r) {
  if (!r.thread) return false;
  // The address is only compared with the list, not followed, since the record may be gone. A new
  // thread at the same address has another serial and counts as not live.
  for (ScriptThread* t = g_head; t; t = t->older)
    if (t == r.thread) return t->serial == r.serial;
  return false;
}

ScriptThread* FirstScriptThread() { return g_head; }
int ScriptThreadCount() { return g_count; }

const std::vector<ThreadRef>& BuildThreadArray() {
  g_snapshot.clear();
  for (ScriptThread* t = g_head; t; t = t->older) g_snapshot.push_back(RefOf(t));
  return g_snapshot;
}

void FreeThreadArray() {
  g_snapshot.clear();
  g_snapshot.shrink_to_fit();
}

// Returns true if some thread is not running. Children are newer than their parents and so visited
// first, which means an end moves down one generation with each call.
bool UpdateThreadJoins() {
  bool any = false;
  for (ScriptThread* t = g_head; t; t = t->older) {
    if (t->parent) {
      ThreadRef p{t->parent, t->parent_serial};
      // Liveness is tested before the state is read, because the parent's record may already be
      // freed.
      if (!IsScriptThreadLive(p) || p.thread->state != kThreadRunning) {
        any = true;
        if (t->state == kThreadRunning) {
          t->parent = nullptr;
          t->parent_serial = 0;
          t->state = kThreadEndRequested;
        }
      }
    }
    if (t->state != kThreadRunning) any = true;
  }
  return any;
}

void FrameOverflow() {
  ErrorBox("%s", SJ("スタックオーバーフロー : ネストが深すぎます"));
  platform::ExitProcess(-1);
}

// Cell 0 from the top is the function's hash, the rest its arguments. For two arguments a and b
// the new stack holds b in cell 1, a in cell 2 and the count 2 in cell 3, so base is 4 and the
// function finds a at slot -2.
static int BeginThread(int argc, bool child) {
  ScriptThread* caller = CurrentThread();
  ValueCell* h = StackArg(0);
  if (argc < 1 || !h) {
    ScriptError("%s", SJ("thread_begin : 引数が不足しています"));
    PushInt(0);
    return 0;
  }
  uint32_t pc = FindFunction(h->v.bits);
  ScriptThread* t = CreateScriptThread(-1);
  if (child) {
    t->parent = caller;
    t->parent_serial = caller->serial;
  }
  // Arguments deepest first, so the function's first argument ends up just
  // below the count, as in a script call.
  CallFrame& f0 = t->frames[0];
  for (int k = argc - 1; k >= 1; --k) {
    ValueCell* a = StackArg(k);
    if (!a) continue;
    EnsureStackCell(t, f0.top);
    // The caller's cells keep their own references, so the copy needs one more.
    CopyValueRef(t->stack[f0.top], *a);
    t->stack[f0.top].scope = kScopeLocal;
    ++f0.top;
  }
  EnsureStackCell(t, f0.top);
  t->stack[f0.top] = ValueCell{0, kTypeInt, kScopeLocal, {0}};
  t->stack[f0.top].v.i = argc - 1;
  ++f0.top;
  EnsureStackCell(t, f0.top);
  f0.base = f0.top;
  f0.pc = pc;
  // The new thread is not current yet, so its id lands on the caller's stack as the result.
  PushInt(t->id);
  return 0;
}

int thread_begin(int argc) { return BeginThread(argc, false); }
int thread_begin_child(int argc) { return BeginThread(argc, true); }
