#include "runtime/vm/scheduler_builtins.h"

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/readmark.h"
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

bool Ahead(const CallFrame* f) {
  return f->wait_kind == kWaitUntil && DeadlineAhead(f->wait_deadline, GetScriptTime());
}

}  // namespace

void SetMenuRefreshHook(void (*refresh)()) { g_menu_refresh = refresh; }
auto GetMenuRefreshHook() -> void (*)() { return g_menu_refresh; }

namespace builtins {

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
  if (Ahead(f) || f->wait_deadline == now) return 1;
  if (DueFrameCount() != f->frame_mark) {
    EndWait(f);
    return Result(0);
  }
  SetDeadline(f, now + 1);
  return 1;
}

int timer_sync(int argc) {
  CallFrame* f = CurrentFrame();
  uint32_t now = GetScriptTime();
  if (f->wait_kind == kWaitNone) {
    uint32_t base = uint32_t(ArgInt(argc, 0, 0));
    int32_t interval = ArgInt(argc, 1, 0);
    int64_t diff = int64_t(int32_t(now - base));
    if (diff < 0) diff = -diff;
    SetDeadline(f, diff < 10 * int64_t(interval) ? base + uint32_t(interval) : now + uint32_t(interval));
    return 1;
  }
  if (Ahead(f)) return 1;
  uint32_t deadline = f->wait_deadline;
  uint32_t late = now - 10;
  EndWait(f);
  return Result(int32_t(int32_t(late - deadline) > 0 ? late : deadline));
}

int reset_fast_mode(int) { SetSkipMode(0); return Result(0); }
int set_fast_mode(int) { SetSkipMode(1); return Result(0); }
int set_read_skip_mode(int) { SetSkipMode(2); return Result(0); }
int set_auto_mode(int) { SetSkipMode(3); return Result(0); }
int set_full_skip_mode(int) { SetSkipMode(4); return Result(0); }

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

int fast_mode_disable(int) {
  int n = SkipSuppression();
  SetSkipSuppression(n + 1);
  return Result(n == 0 ? 1 : 0);
}

int fast_mode_enable(int) {
  SetSkipSuppression(0);
  return Result(0);
}

int next_choice_enable(int) {
  SetNextChoiceEnabled(true);
  RefreshMenu();
  return Result(0);
}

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
  if (t->state == kThreadRunning) t->state = kThreadEndRequested;
  else if (t == self) t->state = kThreadTerminated;
  return Result(0);
}

int thread_is_exist(int argc) { return Result(FindScriptThread(ArgInt(argc, 0, 0)) ? 1 : 0); }

int thread_set_exit(int argc) {
  ValueCell* h = StackArg(0);
  uint32_t hash = (argc > 0 && h && !IsObjectType(h->type)) ? h->v.bits : 0;
  CurrentThread()->exit_function = FindFunction(hash);
  return Result(0);
}

int is_read(int argc) {
  std::string name = ObjectNameFor(ArgString(argc, 0, ""));
  return Result(FindReadMark(name.c_str()) ? 1 : 0);
}

int set_read_filter(int argc) {
  SetReadFilter(platform::SjisUpper(ArgString(argc, 0, "")));
  return Result(0);
}

}  // namespace builtins
