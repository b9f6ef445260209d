// Cooperative script threads and their call frames. Threads live in one list,
// newest first; a serial number that is never reused tells a live record from
// a freed one whose memory came back.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/vm/value.h"

struct ReadMarkRecord;

constexpr int kMaxFrames = 256;

enum WaitKind : int8_t {
  kWaitNone = 0,     // the frame does not wait
  kWaitUntil = 1,    // waits until the deadline
  kWaitInput = 2,    // as kWaitUntil, for a wait that only input can end
  kWaitEndless = -1, // waits without a deadline
};

struct CallFrame {
  uint32_t pc;        // 0: the frame returns at once
  uint32_t base;      // stack index of local slot 0
  uint32_t top;       // one above the frame's last cell
  uint32_t discard;   // set on the caller: drop the callee's result
  int32_t line;
  uint32_t decide_handler;
  uint32_t cancel_handler;
  uint32_t skip_handler;
  uint32_t resume;
  uint32_t on_return;
  uint32_t region_callbacks[4];
  uint32_t region_refs[2];
  // Cached read-mark record of the frame's script: not yet looked up, none, or set.
  int8_t read_mark_state;  // 0 not looked up, -1 none, 1 record
  ReadMarkRecord* read_mark;
  WaitKind wait_kind;
  uint32_t wait_deadline;  // script-clock time, meaningful for kWaitUntil and kWaitInput
  uint32_t frame_mark;
};

enum ThreadState : int32_t {
  kThreadRunning = 0,
  kThreadEndRequested = 1,
  kThreadOnReturn = 2,
  kThreadDone = 3,
  kThreadExitFunction = 4,
  kThreadTerminated = -1,
};

// Per-thread state of other subsystems, freed through their release hooks.
struct FontRecord;
struct ClickRegion;

struct ScriptThread {
  int32_t depth = 0;
  int32_t id = 0;
  uint64_t serial = 0;  // unique per record, never reused in a run
  ScriptThread* parent = nullptr;
  uint64_t parent_serial = 0;
  ScriptThread* newer = nullptr;
  ScriptThread* older = nullptr;
  VarTable vars;
  std::vector<ValueCell> stack;  // size is the stack's capacity
  CallFrame frames[kMaxFrames];
  FontRecord* font_stack = nullptr;
  ClickRegion* regions = nullptr;
  uint32_t exit_function = 0;
  int32_t state = kThreadRunning;
  uint32_t pending_decide = 0;
  uint32_t pending_cancel = 0;
  uint32_t pending_skip = 0;
  int32_t region_offset_x = 0;
  int32_t region_offset_y = 0;
};

// A reference that survives the record being freed.
struct ThreadRef {
  ScriptThread* thread = nullptr;
  uint64_t serial = 0;
};

ScriptThread* CreateScriptThread(int32_t id);  // id -1: a fresh id
void ResetThreadStack(ScriptThread* t);
void FreeScriptThread(ScriptThread* t);
void FreeAllScriptThreads();
ScriptThread* SwitchScriptThread(ScriptThread* t);
ScriptThread* FindScriptThread(int32_t id);
bool IsScriptThreadLive(const ThreadRef& r);
ThreadRef RefOf(ScriptThread* t);
ScriptThread* FirstScriptThread();
int ScriptThreadCount();
// Snapshot of all threads, newest first (the main thread last).
const std::vector<ThreadRef>& BuildThreadArray();
void FreeThreadArray();
bool UpdateThreadJoins();
// Reports a call nesting beyond kMaxFrames and ends the program.
[[noreturn]] void FrameOverflow();
// Inline: every script call pushes one.
inline void PushFrame(ScriptThread* t) {
  if (t->depth + 1 >= kMaxFrames) FrameOverflow();
  CallFrame& caller = t->frames[t->depth];
  ++t->depth;
  CallFrame& f = t->frames[t->depth];
  // Cleared in 16-byte pieces: a memset of the whole frame becomes a string
  // instruction with a slow start.
  static_assert(sizeof f % 16 == 0);
  char* bytes = reinterpret_cast<char*>(&f);
#pragma GCC unroll 8
  for (size_t k = 0; k < sizeof f; k += 16) std::memset(bytes + k, 0, 16);
  f.base = caller.top;
  f.top = caller.top;
  f.pc = caller.pc;
  f.line = caller.line;
}

// Read by nearly every instruction, so inline; set only through SwitchScriptThread.
extern ScriptThread* g_current_thread;
inline ScriptThread* CurrentThread() { return g_current_thread; }
inline CallFrame* CurrentFrame() {
  ScriptThread* t = CurrentThread();
  return &t->frames[t->depth];
}

// Makes sure index i is a cell of the stack (grows it in steps of 256).
void EnsureStackCell(ScriptThread* t, uint32_t i);

// Release hooks for the per-thread slots of the text engine and the regions.
// Each subsystem sets its own with the single setters.
void SetThreadSlotReleasers(void (*fonts)(ScriptThread*), void (*regions)(ScriptThread*));
void SetThreadFontReleaser(void (*fonts)(ScriptThread*));
void SetThreadRegionReleaser(void (*regions)(ScriptThread*));
auto GetThreadFontReleaser() -> void (*)(ScriptThread*);
auto GetThreadRegionReleaser() -> void (*)(ScriptThread*);

// The thread-id counter (for tests): value and wrapped flag.
void SetThreadIdCounter(int32_t value, bool wrapped);

// Builtins of this module.
int thread_begin(int argc);
int thread_begin_child(int argc);
