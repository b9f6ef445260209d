/*
 * Script builtins that steer waiting, skipping, threads and input, passing their arguments to the
 * scheduler or to the hooks. A finished builtin pushes one integer through Result and returns 0; a
 * wait that is not over returns 1 and pushes nothing. A wait keeps its state in the call frame:
 * wait_kind still at kWaitNone marks the first call, and later calls test the deadline stored
 * there. EndWait has to run before the result is pushed, or the frame's next wait would take
 * itself for one already begun. A hook may be null, so each is tested before use.
 */
#include "runtime/vm/scheduler_builtins.h"

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"

namespace {

void (*g_menu_refresh)() = nullptr;

void RefreshMenu() {
  if (g_menu_refresh) g_menu_refresh();
}

int Result(int32_t v) {
  PushInt(v);
  return 0;
}

void SetDeadline(CallFrame* f, uint32_t t) {
  f->wait_kind = kWaitUntil;
  f->wait_deadline = t;
}

void EndWait(CallFrame* f) {
  f->wait_kind = kWaitNone;
  f->wait_deadline = 0;
  f->frame_mark = 0;
}

// False for an endless wait as well as for no wait, so a caller that allows endless waits has to
// test for them first, as wait does.
bool Ahead(const CallFrame* f) {
  return (f->wait_kind == kWaitUntil || f->wait_kind == kWaitInput) &&
         DeadlineAhead(f->wait_deadline, GetScriptTime());
}

}  // namespace

void SetMenuRefreshHook(void (*refresh)()) { g_menu_refresh = refresh; }
auto GetMenuRefreshHook() -> void (*)() { return g_menu_refresh; }

namespace builtins {

// The first call only sets the wait up, so even wait(0) returns 1 once. An argument of 0 or more
// is a delay from now, -2 freezes the script clock with a deadline already 10 units past, and
// other negative values wait without a deadline.
int wait(int argc) {
  CallFrame* f = CurrentFrame();
  ScriptThread* t = CurrentThread();
  uint32_t now = GetScriptTime();
  if (f->wait_kind == kWaitNone) {
    int32_t ms = ArgInt(argc, 0, 0);
    if (ms >= 0) {
      SetDeadline(f, now + uint32_t(ms));
      if (ms == 0 && GetEnvInt("NOUPDATEONWAIT0", 0)) FreezeScriptTime();
    } else if (ms == -2) {
      FreezeScriptTime();
      SetDeadline(f, now - 10);
    } else {
      f->wait_kind = kWaitEndless;
      f->wait_deadline = 0;
    }
    return 1;
  }
  bool done = false;
  // A thread that is ending leaves its wait at once, and skipping cuts waits short in thread 0
  // alone. These two cases are also the only ways out of an endless wait here.
  if (t->state != kThreadRunning) done = true;
  else if (t->id == 0 && IsSkipping()) done = true;
  else if (f->wait_kind == kWaitEndless) done = false;
  else done = !Ahead(f);
  if (!done) return 1;
  EndWait(f);
  // Ending a wait ends the freeze it began.
  if (IsTimeFrozen()) SetTimeFrozen(false);
  return Result(0);
}

// Waits until DueFrameCount differs from the count noted in the first call. A nonzero argument
// leaves out the request for a frame, so the wait then depends on one that comes for another
// reason.
int draw_wait(int argc) {
  CallFrame* f = CurrentFrame();
  uint32_t now = GetScriptTime();
  if (f->wait_kind == kWaitNone) {
    SetDeadline(f, now + 1);
    f->frame_mark = DueFrameCount();
    if (!ArgInt(argc, 0, 0)) RequestFrame();
    return 1;
  }
  if (Hooks().is_screen_held && Hooks().is_screen_held()) {
    EndWait(f);
    return Result(0);
  }
  // The tick of the deadline itself still counts as waiting. Begun at 100, the deadline is 101 and
  // the frame count is first compared at 102.
  if (Ahead(f) || f->wait_deadline == now) return 1;
  if (DueFrameCount() != f->frame_mark) {
    EndWait(f);
    return Result(0);
  }
  // No new frame yet: the wait is renewed from now, and frame_mark stays as it was so that a frame
  // due in the meantime is still noticed.
  SetDeadline(f, now + 1);
  return 1;
}

// Paces a loop: the arguments are a base time and an interval, and the result is a time that can
// serve as the next base.
int timer_sync(int argc) {
  CallFrame* f = CurrentFrame();
  uint32_t now = GetScriptTime();
  if (f->wait_kind == kWaitNone) {
    uint32_t base = uint32_t(ArgInt(argc, 0, 0));
    int32_t interval = ArgInt(argc, 1, 0);
    int64_t diff = int64_t(int32_t(now - base));
    if (diff < 0) diff = -diff;
    // A base within ten intervals of now is kept, so small delays do not add up; one further off
    // is dropped. With interval 16 and base 1000, a call at 1005 waits until 1016, but a call at
    // 2000 waits until 2016.
    SetDeadline(f, diff < 10 * int64_t(interval) ? base + uint32_t(interval) : now + uint32_t(interval));
    return 1;
  }
  if (Ahead(f)) return 1;
  uint32_t deadline = f->wait_deadline;
  uint32_t late = now - 10;
  EndWait(f);
  // At most 10 units of lateness are left to catch up. For deadline 1016, ending at 1020 returns
  // 1016, while ending at 1050 returns 1040. The signed difference keeps the comparison right when
  // the clock wraps.
  return Result(int32_t(int32_t(late - deadline) > 0 ? late : deadline));
}

int reset_fast_mode(int) { SetSkipMode(0); return Result(0); }
int set_fast_mode(int) { SetSkipMode(1); return Result(0); }
int set_read_skip_mode(int) { SetSkipMode(2); return Result(0); }
int set_auto_mode(int) { SetSkipMode(3); return Result(0); }
int set_full_skip_mode(int) { SetSkipMode(4); return Result(0); }

// The result tells whether a forced skip was running; without one the skip mode is left alone.
int forced_skip_cancel(int) {
  if (!IsForcedSkip()) return Result(0);
  SetSkipMode(7);
  return Result(1);
}

int is_fast_mode(int) { return Result(IsSkipping() ? 1 : 0); }
int is_auto_mode(int) { return Result(IsAutoMode() ? 1 : 0); }
int is_forced_skip(int) { return Result(IsForcedSkip() ? 1 : 0); }
int is_line_read(int) { return Result(IsLineRead() ? 1 : 0); }

int set_skip_flags(int argc) {
  int32_t bits = ArgInt(argc, 0, 0);
  SetSkipFlags(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1);
  return Result(0);
}

int set_auto_skip(int argc) {
  SetAutoAsSkip(ArgInt(argc, 0, 0) != 0);
  return Result(0);
}

// Each call adds one to the suppression count, and only the call that raises it from 0 returns 1.
int fast_mode_disable(int) {
  int n = SkipSuppression();
  SetSkipSuppression(n + 1);
  return Result(n == 0 ? 1 : 0);
}

// Clears the whole count, so one call undoes any number of fast_mode_disable calls.
int fast_mode_enable(int) {
  SetSkipSuppression(0);
  return Result(0);
}

int next_choice_enable(int) {
  SetNextChoiceEnabled(true);
  RefreshMenu();
  return Result(0);
}

// Returns the state before the call, which lets a script turn the choice back on only if it was
// on.
int next_choice_disable(int) {
  bool old = IsNextChoiceEnabled();
  SetNextChoiceEnabled(false);
  RefreshMenu();
  return Result(old ? 1 : 0);
}

int prev_choice_enable(int) {
  SetPrevChoiceEnabled(true);
  RefreshMenu();
  return Result(0);
}

int prev_choice_disable(int) {
  bool old = IsPrevChoiceEnabled();
  SetPrevChoiceEnabled(false);
  RefreshMenu();
  return Result(old ? 1 : 0);
}

int set_time_scale(int argc) {
  float rate = ArgFloat(argc, 0, 1.0f);
  // The negated comparison also catches NaN, and the upper bound catches infinity. A rate of 0 is
  // accepted; a refused rate leaves the scale as it was.
  if (!(rate >= 0.0f) || rate != rate || rate > 3.4e38f)
    ScriptError("%s", SJ("set_time_scale : 倍率が正しくありません"));
  else
    SetTimeScale(double(rate));
  return Result(0);
}

int timer_absorb(int) {
  TimerAbsorb();
  return Result(0);
}

// Without an argument the current thread ends itself. Thread 0 is refused with a script error,
// also when it is the caller.
int thread_end(int argc) {
  ScriptThread* self = CurrentThread();
  int32_t id = ArgInt(argc, 0, self->id);
  if (id == 0) {
    ScriptError("%s", SJ("thread(0)の終了には$system_end()を使用してください"));
    return Result(0);
  }
  ScriptThread* t = FindScriptThread(id);
  if (t == self) SetExecState(kExecEndTurn);
  if (!t) return Result(0);
  // A running thread is only asked to end. A second request from a thread that is already ending
  // terminates it outright, while another thread that is already ending is left as it is.
  if (t->state == kThreadRunning) t->state = kThreadEndRequested;
  else if (t == self) t->state = kThreadTerminated;
  return Result(0);
}

int thread_is_exist(int argc) { return Result(FindScriptThread(ArgInt(argc, 0, 0)) ? 1 : 0); }

int thread_set_exit(int argc) {
  ValueCell* h = StackArg(0);
  // The argument is a function hash held in the value's bits. An object cell holds a pointer there
  // instead, so 0 is looked up for it.
  uint32_t hash = (argc > 0 && h && !IsObjectType(h->type)) ? h->v.bits : 0;
  CurrentThread()->exit_function = FindFunction(hash);
  return Result(0);
}

// --- input -------------------------------------------------------------------

namespace {

bool TakeInput(int code) {
  return Hooks().take_key_press && Hooks().take_key_press(code, nullptr);
}

bool KeyActive(int code) { return Hooks().is_key_active && Hooks().is_key_active(code); }

// 1 decide, 2 cancel, 4 skip (the thread's pending presses), 8 wheel up,
// 16 wheel down, 32 hide the message window; the last three are taken.
int32_t ClickBits(const ScriptThread* t, bool take = true) {
  int32_t mask = 0;
  if (t->pending_decide) mask |= 1;
  if (t->pending_cancel) mask |= 2;
  if (t->pending_skip) mask |= 4;
  if (!take) return mask;
  if (TakeInput(33)) mask |= 8;
  if (TakeInput(34)) mask |= 16;
  if (TakeInput(147)) mask |= 32;
  return mask;
}

void ClearPending(ScriptThread* t) { t->pending_decide = t->pending_cancel = t->pending_skip = 0; }

// Returns -1 if input was enabled before and 0 if not. Without a hook, input counts as enabled.
int InputEnabled(bool on) {
  bool was = Hooks().set_input_enabled ? Hooks().set_input_enabled(on) : true;
  RefreshMenu();
  return Result(was ? -1 : 0);
}

}  // namespace

int wait_key_bits(int) {
  CallFrame* f = CurrentFrame();
  ScriptThread* t = CurrentThread();
  // Wheel and hide presses made before the wait are not for it: they are
  // taken here and left out of this first answer (a second take in the
  // same pass would see them again).
  bool first = f->wait_kind == kWaitNone;
  if (first)
    for (int code : {33, 34, 147}) TakeInput(code);
  if (Ahead(f)) return 1;
  int32_t mask = ClickBits(t, !first);
  // Pending presses count even in the first call, so one made before the wait ends it at once.
  if (mask == 0) {
    WaitForInput(f, GetScriptTime());
    return 1;
  }
  ClearPending(t);
  EndWait(f);
  return Result(mask);
}

// Looks again after each one-unit deadline while one of the four keys is active. The pending
// presses are dropped at the end so that the key just released does not answer a later wait.
int wait_key_release(int) {
  CallFrame* f = CurrentFrame();
  if (Ahead(f)) return 1;
  for (int code : {130, 131, 136, 147})
    if (KeyActive(code)) {
      SetDeadline(f, GetScriptTime() + 1);
      return 1;
    }
  ClearPending(CurrentThread());
  EndWait(f);
  return Result(0);
}

int get_click_bits(int) { return Result(ClickBits(CurrentThread())); }

// A held Ctrl key hides the flags: the result is 0 whatever is set.
int get_skip_flags(int) {
  if (Hooks().is_ctrl_held && Hooks().is_ctrl_held()) return Result(0);
  SkipFlags s = GetSkipFlags();
  return Result((s.auto_mode ? 4 : 0) | (s.read_skip ? 2 : 0) | (s.skip ? 1 : 0));
}

int skip_to_next_choice(int) {
  if (IsNextChoiceEnabled()) {
    if (Hooks().press_skip_button) Hooks().press_skip_button();
    SetSkipMode(6);
  }
  return Result(0);
}

int set_fast_mode_pref(int argc) {
  BuiltinArgs a{"set_fast_mode_pref", argc};
  int32_t flag = a.Int(0);
  // The bad mark is tested after the argument has been read, and a bad argument leaves the setting
  // unchanged.
  if (!a.bad) SetFastMode(flag);
  return Result(0);
}

int mouse_enable(int) { return InputEnabled(true); }
int mouse_disable(int) { return InputEnabled(false); }

int mouse_move(int argc) {
  BuiltinArgs a{"mouse_move", argc};
  int32_t x = a.Int(0), y = a.Int(1);
  if (!a.bad && Hooks().set_mouse_pos) Hooks().set_mouse_pos(x, y, true);
  return Result(0);
}

int mouse_set_pos(int argc) {
  BuiltinArgs a{"mouse_set_pos", argc};
  int32_t x = a.Int(0), y = a.Int(1);
  if (!a.bad && Hooks().set_mouse_pos) Hooks().set_mouse_pos(x, y, false);
  return Result(0);
}

int mouse_in_client(int) {
  return Result(Hooks().is_cursor_in_client ? Hooks().is_cursor_in_client() : 0);
}

int cursor_show(int argc) {
  BuiltinArgs a{"cursor_show", argc};
  int32_t show = a.Int(0);
  if (a.bad) return Result(0);
  return Result(Hooks().show_cursor ? Hooks().show_cursor(show != 0) : 1);
}

// Without an argument this only asks. The mode is read back after the change, so the result is the
// mode in force and not the one requested.
int screen_mode(int argc) {
  BuiltinArgs a{"screen_mode", argc};
  if (argc > 0) {
    int32_t full = a.Int(0);
    if (!a.bad && Hooks().set_full_screen) Hooks().set_full_screen(full != 0);
  }
  bool full = Hooks().is_full_screen && Hooks().is_full_screen();
  return Result(full ? 1 : 0);
}

// The script name goes through ObjectNameFor first, so the lookup uses the same form of name
// whichever way the script wrote it.
int is_read(int argc) {
  std::string name = ObjectNameFor(ArgString(argc, 0, ""));
  return Result(FindReadMark(name.c_str()) ? 1 : 0);
}

int set_read_filter(int argc) {
  SetReadFilter(platform::SjisUpper(ArgString(argc, 0, "")));
  return Result(0);
}

}  // namespace builtins
