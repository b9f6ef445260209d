/*
 * Runs the script threads in passes until they end, a load is asked for or a restart is requested.
 * RunInterpreter samples the script clock, gives each live thread a turn, settles ended threads,
 * draws a frame when one is due, hands key presses out and then sleeps. The clock, frame and skip
 * state live in file-level variables that the small accessors change between or during passes. The
 * screen, input and message pump are reached through g_hooks; a hook that is not set is passed
 * over or replaced by a default.
 */
#include "runtime/vm/interp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/syscmd.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "shell/msgbox.h"

int g_exec_state = kExecRun;

namespace {

SchedulerHooks g_hooks;
bool g_restart = false;

// Script clock.
uint32_t g_sample = 0;
int32_t g_offset = 0;
// Timer value at which scaling began; 0 means the clock runs unscaled, so a real base is never
// stored as 0.
uint32_t g_rate_base = 0;
double g_rate = 1.0;
bool g_frozen = false;

// Frames.
bool g_frame_request = false;
uint32_t g_due_frames = 0;
uint32_t g_last_due = 0;
bool g_last_due_set = false;
int g_aggskip = -1;  // divisor, read at the first due frame

// Skip modes.
bool g_skip = false, g_read_skip = false, g_auto = false, g_forced = false;
bool g_line_read = false;
bool g_next_choice = false, g_prev_choice = false;
bool g_auto_as_skip = false;
bool g_fast_pref = false;
int g_suppress = 0;
std::string g_read_filter;

// Idle: set by a pass that took messages or handed presses out, whose
// threads must get their turn within the usual millisecond.
bool g_pass_busy = false;
// Upper limit of one idle wait, used even when no frame or timer is near.
constexpr uint32_t kMaxIdleMs = 100;

// Unscaled, this is the timer plus the offset, wrapping at 32 bits. Scaled, only the time since
// the base is multiplied: base 1000, rate 2.0, offset 0 and timer 1500 give 1000 + 1000 = 2000.
// The product saturates because converting a double beyond the range of uint32_t is undefined.
uint32_t ClockAt(uint32_t timer) {
  if (g_rate_base == 0) return timer + uint32_t(g_offset);
  double scaled = double(uint32_t(timer - g_rate_base)) * g_rate;
  uint32_t s = scaled >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(std::trunc(scaled));
  return g_rate_base + s + uint32_t(g_offset);
}

// The unfrozen clock is compared with the frozen value to end a freeze.
void CheckFreeze() {
  if (!g_frozen) return;
  // The signed difference stays right when the clock wraps. Exactly 500 ms either way still keeps
  // the freeze.
  int32_t d = int32_t(ClockAt(platform::TimeGetTime()) - g_sample);
  if (d > 500 || d < -500) g_frozen = false;
}

// Reads MAX_FPS once, so later changes have no effect. The default of 1000 is held to 80, giving
// 1000 / 80 = 12 ms per frame.
int FrameMs() {
  static int per_frame = -1;
  if (per_frame < 0) {
    int fps = GetEnvInt("MAX_FPS", 1000);
    if (fps < 1) fps = 1;
    if (fps > 80) fps = 80;
    per_frame = 1000 / fps;
  }
  return per_frame;
}

// Real milliseconds since the last due frame, as a distance.
int32_t SinceLastDue() {
  int32_t d = int32_t(platform::TimeGetTime() - g_last_due);
  return d < 0 ? -d : d;
}

// A request, the first call ever or a full frame period makes a frame due, and the period then
// restarts from now. MsUntilFrame has to follow the same conditions, or the idle sleep would miss
// frames.
bool DefaultFrameDue(bool request) {
  if (request || !g_last_due_set || SinceLastDue() >= FrameMs()) {
    g_last_due = platform::TimeGetTime();
    g_last_due_set = true;
    return true;
  }
  return false;
}

// With a 12 ms period and 5 ms gone this gives 7; 0 means a frame is due already.
uint32_t MsUntilFrame() {
  if (g_frame_request) return 0;
  if (g_hooks.ms_until_frame) return g_hooks.ms_until_frame();
  if (!g_last_due_set) return 0;
  int32_t left = FrameMs() - SinceLastDue();
  return left > 0 ? uint32_t(left) : 0;
}

// Settings of 0 or less give 0, which turns thinning off; 1, 2 and 3 give 2, 3 and 4, and larger
// ones also give 4.
int AggSkipDivisor() {
  if (g_aggskip < 0) {
    int v = GetEnvInt("AGGSKIP", 0);
    g_aggskip = v <= 0 ? 0 : (v < 3 ? v : 3) + 1;
  }
  return g_aggskip;
}

// Uses up a press without keeping its time.
void TakePress(int code) {
  if (g_hooks.take_key_press) g_hooks.take_key_press(code, nullptr);
}

// A press of this pass as a thread's pending field keeps it: the time of the
// press, where 0 means none (so a press made at script time 0 is kept as 1).
bool TakePending(int code, uint32_t* pending) {
  uint32_t time = 0;
  if (!g_hooks.take_key_press || !g_hooks.take_key_press(code, &time)) return false;
  *pending = time ? time : 1;
  return true;
}

// Each press is taken from the hooks once and then given to every live thread, so threads do not
// compete for it.
void HandOutInput() {
  const std::vector<ThreadRef> snap = BuildThreadArray();
  if (g_hooks.snapshot_input) g_hooks.snapshot_input();
  uint32_t decide_at = 0, cancel_at = 0, skip_at = 0;
  bool decide = TakePending(kInputDecide, &decide_at);
  bool cancel = TakePending(kInputCancel, &cancel_at);
  bool skip = TakePending(kInputSkip, &skip_at);
  if (decide || cancel || skip) g_pass_busy = true;
  for (const ThreadRef& r : snap) {
    if (!IsScriptThreadLive(r)) continue;
    ScriptThread* t = r.thread;
    ScriptThread* prev = SwitchScriptThread(t);
    if (decide) t->pending_decide = decide_at;
    if (cancel) t->pending_cancel = cancel_at;
    if (skip) t->pending_skip = skip_at;
    // After a decide press IsSkipping is not called, which matters because that call can change
    // flags and pump messages. The press already selects the decide handler below.
    bool skipping = decide ? false : IsSkipping();
    if (decide || cancel || skip || skipping) {
      for (int k = 0; k <= t->depth; ++k) {
        CallFrame& f = t->frames[k];
        uint32_t target = 0;
        // A handler counts only when it lies beyond the frame's pc, so these jumps go forward
        // only. Decide is tried first, then cancel, then skip; a press whose handler is already
        // behind falls through to the next test.
        if ((decide || skipping) && f.decide_handler > f.pc) target = f.decide_handler;
        else if (cancel && f.cancel_handler > f.pc) target = f.cancel_handler;
        else if (skip && f.skip_handler > f.pc) target = f.skip_handler;
        if (!target) continue;
        f.pc = target;
        // One jump uses up all three handlers of the frame and ends its wait, so the thread
        // carries on at the target in its next turn.
        f.decide_handler = f.cancel_handler = f.skip_handler = 0;
        f.wait_kind = kWaitNone;
        f.wait_deadline = 0;
        // Only a jump in the innermost frame uses up the pending presses; when just an outer frame
        // was moved, the running code can still see them.
        if (k == t->depth) t->pending_decide = t->pending_cancel = t->pending_skip = 0;
      }
    }
    SwitchScriptThread(prev);
  }
}

// Thread bookkeeping after the turns: ends, on-return handlers, exit functions.
// False when there was no thread to keep.
bool Bookkeeping() {
  const std::vector<ThreadRef> snap = BuildThreadArray();
  if (snap.empty()) return false;
  bool main_gone = false;
  for (const ThreadRef& r : snap) {
    if (!IsScriptThreadLive(r)) continue;
    ScriptThread* t = r.thread;
    switch (t->state) {
      case kThreadTerminated:
        if (t->id == 0) main_gone = true;
        FreeScriptThread(t);
        continue;
      case kThreadEndRequested: {
        // Set even if on-return handlers still have to run, so the other threads are asked to end
        // in this same pass.
        if (t->id == 0) main_gone = true;
        bool any = false;
        // Frames with an on-return handler are sent to it and the others get pc 0. Clearing
        // on_return makes each handler run once: a later end request that finds none left falls
        // through to the done case.
        for (int k = 0; k <= t->depth; ++k) {
          CallFrame& f = t->frames[k];
          if (f.on_return) {
            f.pc = f.on_return;
            f.on_return = 0;
            f.wait_kind = kWaitNone;
            f.wait_deadline = 0;
            f.frame_mark = 0;
            any = true;
          } else {
            f.pc = 0;
          }
        }
        if (any) {
          t->state = kThreadOnReturn;
          continue;
        }
        [[fallthrough]];
      }
      case kThreadDone:
        if (t->exit_function) {
          // The top must be read before the frames are wiped. With top 12, cell 12 becomes an int
          // 0 and the new frame 0 starts at 13, above everything the thread had on its stack.
          uint32_t top = t->frames[t->depth].top;
          EnsureStackCell(t, top);
          t->stack[top] = ValueCell{0, kTypeInt, kScopeLocal, {0}};
          std::memset(t->frames, 0, sizeof t->frames);
          t->frames[0].base = t->frames[0].top = top + 1;
          t->frames[0].pc = t->exit_function;
          t->depth = 0;
          t->state = kThreadExitFunction;
          // Cleared so that the next time the thread is done it is freed instead of running the
          // exit function again.
          t->exit_function = 0;
        } else {
          if (t->id == 0) main_gone = true;
          FreeScriptThread(t);
        }
        continue;
      default:
        continue;
    }
  }
  // Threads already in an on-return handler or exit function are left to finish; running ones are
  // only marked, and a later Bookkeeping settles them.
  if (main_gone)
    for (ScriptThread* t = FirstScriptThread(); t; t = t->older)
      if (t->state == kThreadRunning) t->state = kThreadEndRequested;
  // Freeing the last thread here does not end the pass: the frame, the
  // messages and a system command still come, and the hand-out returns 5.
  return true;
}

}  // namespace

SchedulerHooks& Hooks() { return g_hooks; }

// --- the script clock ------------------------------------------------------

uint32_t GetScriptTime() { return g_sample; }
void SetScriptTimeSample(uint32_t t) { g_sample = t; }

// Reads the timer afresh, so within a pass it can be ahead of the sample GetScriptTime returns.
uint32_t GetScriptTimeNow() {
  if (g_frozen) {
    CheckFreeze();  // may end the freeze; this read still gives the sample
    return g_sample;
  }
  return ClockAt(platform::TimeGetTime());
}

void SetTimeScale(double rate) {
  // A rate of 0 is accepted and stops the clock; negative and non-finite rates leave it unchanged.
  if (!std::isfinite(rate) || rate < 0) return;
  uint32_t timer = platform::TimeGetTime();
  // The current script time folds into the offset so the clock does not jump.
  uint32_t now = ClockAt(timer);
  if (rate == 1.0) {
    g_rate_base = 0;
    g_rate = 1.0;
    g_offset = int32_t(g_sample - timer);
    return;
  }
  g_rate = rate;
  // Example: timer 5000 and script time 8000 give base 5000 and offset 3000. At rate 2.0, 100 ms
  // later, the clock reads 5000 + 200 + 3000 = 8200.
  g_rate_base = timer ? timer : 1;
  // The clock reads "now" at the base (at the timer itself, unless the timer
  // read 0 and the base had to become 1).
  g_offset = int32_t(now - g_rate_base);
}

void FreezeScriptTime() { g_frozen = true; }
void SetTimeFrozen(bool on) { g_frozen = on; }
bool IsTimeFrozen() { return g_frozen; }

// Takes the time spent since the pass's sample back out of the clock. With sample 2000 and a
// reading of 2300 the offset drops by 300 and the clock reads 2000 again; at most 1000 ms are
// absorbed per call. During a freeze the reading equals the sample, so nothing changes.
void TimerAbsorb() {
  uint32_t now = GetScriptTimeNow();
  int32_t spent = int32_t(now - g_sample);
  if (spent < 0) spent = 0;
  if (spent > 1000) spent = 1000;
  g_offset -= spent;
}

void RequestFrame() { g_frame_request = true; }
uint32_t DueFrameCount() { return g_due_frames; }

// --- skip modes -------------------------------------------------------------

void SetSkipMode(int mode) {
  // Only mode 6 sets the forced flag again. Modes 1 and 5 resolve to another mode by calling back
  // in, and an unknown mode changes nothing but this flag.
  g_forced = false;
  switch (mode) {
    case 0:
    case 7: g_skip = g_read_skip = g_auto = false; break;
    case 1: SetSkipMode(g_fast_pref ? 2 : 4); break;
    case 2: g_read_skip = true; g_skip = g_auto = false; break;
    case 3: g_auto = true; g_skip = g_read_skip = false; break;
    case 4: g_skip = true; g_read_skip = g_auto = false; break;
    case 5: SetSkipMode(GetEnvInt("LUMAMENU", 0) ? 1 : 4); break;
    case 6: g_forced = g_skip = true; g_read_skip = g_auto = false; break;
    default: break;
  }
}

// Not a plain query: it can drop read skip, use up presses and pump messages. A suppression count
// above 0 overrides even forced skip.
bool IsSkipping() {
  if (g_suppress > 0) return false;
  if (g_skip || g_forced) return true;
  int caps_mode = GetEnvInt("CAPSMODE", 0);
  bool caps_skip = caps_mode == 0 && g_hooks.caps_skip_state && g_hooks.caps_skip_state();
  if (g_read_skip || caps_skip) {
    if (g_line_read) {
      // The cancel key breaks off a caps-lock skip. The three presses are used up here so that
      // they are not handed to the threads afterwards.
      if (caps_skip && g_hooks.is_key_active && g_hooks.is_key_active(kInputCancel)) {
        TakePress(kInputCancel);
        TakePress(kInputDecide);
        TakePress(kInputSkip);
        g_read_skip = false;
        if (g_hooks.sync_caps_lock) g_hooks.sync_caps_lock(0);
        if (g_hooks.pump_messages) g_hooks.pump_messages();
        return false;
      }
      return true;
    }
    // Read skip ends at the first unread line and has to be switched on again. Caps-lock skip has
    // no flag here, so it resumes by itself at the next read line.
    g_read_skip = false;
    return false;
  }
  bool caps_auto = caps_mode == 1 && g_hooks.caps_auto_state && g_hooks.caps_auto_state();
  if ((g_auto || caps_auto) && g_auto_as_skip) return true;
  return false;
}

bool IsAutoMode() { return g_auto || (g_hooks.caps_auto_state && g_hooks.caps_auto_state()); }
bool IsForcedSkip() { return g_forced; }

// The fast-mode preference, the auto-as-skip setting and the suppression count survive this.
void ClearSkipFlags() {
  g_skip = g_read_skip = g_line_read = g_auto = g_forced = false;
  g_next_choice = g_prev_choice = false;
}

bool IsLineRead() { return g_line_read; }
void SetLineRead(bool on) { g_line_read = on; }
bool IsNextChoiceEnabled() { return g_next_choice; }
bool IsPrevChoiceEnabled() { return g_prev_choice; }
void SetNextChoiceEnabled(bool on) { g_next_choice = on; }
void SetPrevChoiceEnabled(bool on) { g_prev_choice = on; }
bool GetFastMode() { return g_fast_pref; }
void SetFastModePreference(bool on) { g_fast_pref = on; }
// Saves the choice as well, whereas SetFastModePreference changes it in memory only.
void SetFastMode(int flag) {
  g_fast_pref = flag != 0;
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "FastModeFlg_AR", flag);
}
void LoadFastMode() {
  // The current preference is passed as the default value.
  g_fast_pref = RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "FastModeFlg_AR", g_fast_pref ? 1 : 0) != 0;
}
void SetAutoAsSkip(bool on) { g_auto_as_skip = on; }
int SkipSuppression() { return g_suppress; }
void SetSkipSuppression(int n) { g_suppress = n; }
SkipFlags GetSkipFlags() { return SkipFlags{g_skip, g_read_skip, g_auto, g_forced}; }
void SetSkipFlags(bool skip, bool read_skip, bool auto_mode) {
  g_skip = skip;
  g_read_skip = read_skip;
  g_auto = auto_mode;
}

void SetReadFilter(const std::string& upper) {
  g_read_filter = upper.substr(0, platform::SjisCutLength(upper, 2047));
}
const std::string& GetReadFilter() { return g_read_filter; }

// --- threads ------------------------------------------------------------------

void EndAllScriptThreads() {
  // Only marks the threads; on-return handlers, exit functions and freeing are left to
  // Bookkeeping.
  for (ScriptThread* t = FirstScriptThread(); t; t = t->older)
    if (t->state == kThreadRunning) t->state = kThreadEndRequested;
  g_exec_state = kExecEndTurn;
}

// RunInterpreter acts on this after the system commands of a pass, and only while time runs and
// the screen is not held. It clears the flag on entry, so a request made before the loop starts is
// lost.
void RequestRestart() { g_restart = true; }

void ConfirmReturnToTitle() {
  if (!AskYesNo("%s", SJ("タイトルに戻ります。よろしいですか？"))) return;
  if (g_hooks.stop_all_movies) g_hooks.stop_all_movies();
  g_restart = true;
}

void RequestScreenMode(int full) {
  if (!GetIgnoreScreenMode()) {
    if (g_hooks.set_full_screen) g_hooks.set_full_screen(full);
    return;
  }
  // The scripts switch the screen themselves.
  int code = full ? kCmdToFullScreen : kCmdToWindow;
  // A command that cannot be queued now is dropped, not retried.
  if (CanQueueSystemCommand(code)) QueueSystemCommand(code);
}

// With base and offset both 0 the script clock equals the platform timer again. The skip modes are
// not touched.
void ForExec() {
  g_frozen = false;
  g_rate = 1.0;
  g_rate_base = 0;
  g_offset = 0;
  g_suppress = 0;
  if (g_hooks.enable_input) g_hooks.enable_input();
  if (g_hooks.restore_cursor) g_hooks.restore_cursor();
  g_read_filter.clear();
}

namespace {

// Real milliseconds in which the script clock moves by d.
uint32_t RealMsFor(uint32_t d) {
  // At rate 2.0, 50 script ms pass in 25 real ms; at 0.25 they would take 200, which is cut to the
  // idle limit.
  if (g_rate_base == 0 || g_rate == 1.0) return d;
  if (!(g_rate > 0.0)) return kMaxIdleMs;  // a stopped clock: nothing comes due
  double real = double(d) / g_rate;
  return real >= kMaxIdleMs ? kMaxIdleMs : uint32_t(real);
}

// The pass sleeps until the earliest of: a message (the wait wakes on one),
// the deadline of a timed wait, the next due frame. Waits for input alone
// need no wake-up of their own, so a game waiting for a click wakes only
// for its frames and timers.
uint32_t IdleMs() {
  int ms = AllThreadsWaiting();
  // AllThreadsWaiting gives at most 1, so a busy pass sleeps 1 ms at the longest, and one with a
  // runnable thread does not sleep.
  if (ms <= 0 || g_pass_busy) return uint32_t(ms < 0 ? 0 : ms);
  uint32_t least = std::min(kMaxIdleMs, MsUntilFrame());
  uint32_t now = GetScriptTimeNow();
  for (ScriptThread* t = FirstScriptThread(); t; t = t->older) {
    const CallFrame& f = t->frames[t->depth];
    if (f.wait_kind != kWaitUntil) continue;  // endless, or ended by input alone
    // The deadline can be reached between the clock reading in AllThreadsWaiting and the one here.
    if (!DeadlineAhead(f.wait_deadline, now)) return uint32_t(ms);
    least = std::min(least, RealMsFor(f.wait_deadline - now));
  }
  // The lower bound keeps a frame that is already due from turning the wait into 0. With a frame 7
  // ms off and a timer 30 ms off the result is 7.
  return std::max(least, uint32_t(ms));
}

void IdleSleep() {
  uint32_t ms = IdleMs();
  if (g_hooks.wait_for_message) g_hooks.wait_for_message(ms);
  else platform::SleepMs(ms);
}

}  // namespace

// Gives 0 when skipping or when some thread can run or has reached its deadline, otherwise 1: the
// minimum starts at 1, so longer waits are not reported. Only the innermost frame of each thread
// counts.
int AllThreadsWaiting() {
  if (IsSkipping()) return 0;
  int least = 1;
  uint32_t now = GetScriptTimeNow();
  for (ScriptThread* t = FirstScriptThread(); t; t = t->older) {
    const CallFrame& f = t->frames[t->depth];
    if (f.wait_kind == kWaitNone) return 0;
    if (f.wait_kind == kWaitUntil || f.wait_kind == kWaitInput) {
      int32_t d = int32_t(f.wait_deadline - now);
      if (d < 0) d = 0;
      if (d < least) least = d;
    }
  }
  return least;
}

// The caller must have pushed the n arguments already. The count goes on top of them, and the
// caller's top then drops below both: with n = 2 and top 10, pushing the count makes 11 and the
// caller ends at 8.
void CallScriptFunction(uint32_t hash, int n) {
  ScriptThread* t = CurrentThread();
  t->frames[t->depth].discard = 0;
  PushInt(n);
  PushFrame(t);
  CallFrame& caller = t->frames[t->depth - 1];
  caller.top -= uint32_t(n + 1);
  t->frames[t->depth].pc = FindFunction(hash);
}

// The last cell, top - 1, is the result. With base 5 and top 8, cells 5 and 6 are released, cell 7
// moves to 5 and the top becomes 6. The moved cell is not released, since its value lives on at
// the base; with discard set it is released like the rest.
void DropBuiltinArgs(uint32_t base, uint32_t top, int discard) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  if (top <= base) {
    f.top = base;
    return;
  }
  if (!discard) {
    for (uint32_t k = base; k + 1 < top; ++k) ReleaseValue(t->stack[k]);
    t->stack[base] = t->stack[top - 1];
    f.top = base + 1;
  } else {
    for (uint32_t k = base; k < top; ++k) ReleaseValue(t->stack[k]);
    f.top = base;
  }
}

// --- the loop ----------------------------------------------------------------

int RunInterpreter() {
  g_restart = false;
  for (;;) {
    g_pass_busy = false;
    // 1. Clock.
    if (g_frozen) CheckFreeze();
    else g_sample = ClockAt(platform::TimeGetTime());

    // 2-3. Turns, newest first, the main thread last.
    const std::vector<ThreadRef> snap = BuildThreadArray();
    if (snap.empty()) return kExecEnd;
    for (const ThreadRef& r : snap) {
      // A turn can end other threads in the snapshot, so each is checked just before use. Threads
      // started during the turns wait for the next pass.
      if (!IsScriptThreadLive(r)) continue;
      SwitchScriptThread(r.thread);
      RunThreadTurn();
      ScriptThread* t = r.thread;
      if (t->state < 0) {
        // Read before the thread is freed, as t must not be used afterwards.
        bool main = t->id == 0;
        FreeScriptThread(t);
        if (main) g_exec_state = kExecEnd;
      }
      // Leaves in the middle of the pass: the remaining threads get no turn, and no bookkeeping or
      // frame follows.
      if (g_exec_state == kExecLoad || g_exec_state == kExecEnd) return g_exec_state;
    }

    // 4. Bookkeeping.
    if (UpdateThreadJoins() && !Bookkeeping()) return kExecEnd;

    // 5. Frame, messages, system commands, unless time is frozen now: a
    // freeze begun in this pass's turns skips them, one ended there does not.
    if (!g_frozen) {
      bool due = g_hooks.frame_due ? g_hooks.frame_due(g_frame_request)
                                   : DefaultFrameDue(g_frame_request);
      if (due) {
        bool compose = !g_forced;
        if (compose && g_suppress == 0) {
          int n = AggSkipDivisor();
          bool skipping = g_skip || IsSkipping();
          // With a divisor of 4, frames 0, 4, 8 and so on are drawn while skipping.
          if (n >= 2 && skipping && g_due_frames % uint32_t(n) != 0) compose = false;
        }
        if (compose && g_hooks.update_screen) g_hooks.update_screen();
        // Frames left undrawn are counted too; otherwise the remainder above would stay nonzero
        // and no further frame would be drawn during the skip.
        ++g_due_frames;
        g_frame_request = false;
        if (g_hooks.is_full_screen && g_hooks.is_full_screen() && g_hooks.track_menu_bar)
          g_hooks.track_menu_bar();
      }
      if (g_hooks.poll_joystick) g_hooks.poll_joystick();
      if (g_hooks.pump_messages && g_hooks.pump_messages() > 0) g_pass_busy = true;
      // While the screen is held, system commands and a requested restart wait for a later pass.
      if (!(g_hooks.is_screen_held && g_hooks.is_screen_held())) {
        if (g_hooks.notify_system_interrupt) g_hooks.notify_system_interrupt();
        if (g_hooks.run_system_command && g_hooks.run_system_command()) {
          g_exec_state = kExecLoad;
          return kExecLoad;
        }
        if (g_restart) return kExecEnd;
      }
    }

    // 6. Input hand-out.
    if (ScriptThreadCount() == 0) return kExecEnd;
    HandOutInput();

    // 7. Watch list and sleep.
    if (g_frozen) continue;
    // Reached only while time runs; a frozen pass goes straight on to the next, where CheckFreeze
    // looks at the timer again.
    if (g_hooks.update_watch_list) g_hooks.update_watch_list();
    IdleSleep();
  }
}
