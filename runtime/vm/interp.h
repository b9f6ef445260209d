// The interpreter and its scheduler: one pass gives every live thread a turn,
// does the thread bookkeeping, composes a due frame, pumps messages, runs a
// pending system command and hands the decide, cancel and skip presses out.
// Also the script clock and the skip modes.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/vm/thread.h"

enum ExecState {
  kExecRun = 0,
  kExecYield = 1,
  kExecLoad = 2,
  kExecEndTurn = 4,
  kExecEnd = 5,
};

// Input codes the scheduler hands out.
enum { kInputDecide = 130, kInputCancel = 131, kInputSkip = 136 };

// Where the scheduler meets the screen, the window and input. Each entry is
// filled by the subsystem that owns it; an empty entry is skipped.
struct SchedulerHooks {
  bool (*frame_due)(bool request) = nullptr;  // null: the clock rule of MAX_FPS
  void (*update_screen)() = nullptr;
  bool (*is_screen_held)() = nullptr;
  bool (*is_full_screen)() = nullptr;
  void (*track_menu_bar)() = nullptr;
  void (*poll_joystick)() = nullptr;
  int (*pump_messages)() = nullptr;
  void (*notify_system_interrupt)() = nullptr;
  int (*run_system_command)() = nullptr;  // nonzero: a load was asked for
  void (*snapshot_input)() = nullptr;
  // A press of the code in this pass: true, with the script time it was made.
  bool (*take_key_press)(int code, uint32_t* time) = nullptr;
  bool (*is_key_active)(int code) = nullptr;
  bool (*caps_skip_state)() = nullptr;
  bool (*caps_auto_state)() = nullptr;
  void (*sync_caps_lock)(int on) = nullptr;
  void (*update_watch_list)() = nullptr;
  void (*debugger_line_check)(int line) = nullptr;  // set while a debugger is connected
  void (*stop_all_movies)() = nullptr;
  void (*enable_input)() = nullptr;
  void (*restore_cursor)() = nullptr;
  // The input builtins of the dispatcher.
  void (*press_skip_button)() = nullptr;
  bool (*set_input_enabled)(bool on) = nullptr;  // returns whether it was enabled
  void (*set_mouse_pos)(int32_t x, int32_t y, bool move_cursor) = nullptr;
  int (*is_cursor_in_client)() = nullptr;
  bool (*is_ctrl_held)() = nullptr;
  // The cursor and the display modes.
  int (*show_cursor)(int show) = nullptr;  // returns whether it was shown
  int (*set_full_screen)(int on) = nullptr;
  // Sleeps at most ms, waking when a message arrives (null: a plain sleep).
  void (*wait_for_message)(uint32_t ms) = nullptr;
  // Milliseconds until the next frame is due (null: the scheduler's own clock).
  uint32_t (*ms_until_frame)() = nullptr;
  // The text opcodes 0x840-0x842; each reads its own operands (ReadCodeWord).
  void (*text_opcode)(uint16_t op) = nullptr;
};
SchedulerHooks& Hooks();

int RunInterpreter();  // 2 (load) or 5 (start over)

// Runs one thread's turn (the thread becomes current); used by the loop.
void RunThreadTurn();
// Off: every instruction runs through its checked handler, never an inline
// path (tests and the fuzz target compare the two).
void SetInlinePathsForTests(bool on);

// Read before every instruction, so inline.
extern int g_exec_state;
inline void SetExecState(int s) { g_exec_state = s; }
inline int GetExecState() { return g_exec_state; }
int16_t ReadCodeWord();

// The script clock.
uint32_t GetScriptTime();
uint32_t GetScriptTimeNow();
void SetScriptTimeSample(uint32_t t);  // the sample of the current pass
void SetTimeScale(double rate);
void FreezeScriptTime();
void SetTimeFrozen(bool on);
bool IsTimeFrozen();
void TimerAbsorb();
// A wait that only input can end (a key or click, which arrives as a
// message): its deadline is the next pass, as a timed wait's would be, but
// an idle scheduler need not wake for it. Waits whose outcome can change
// without a message (time, frames, other threads) stay timed.
inline void WaitForInput(CallFrame* f, uint32_t now) {
  f->wait_kind = kWaitInput;
  f->wait_deadline = now + 1;
}
// A deadline is ahead while 0 < deadline - now <= 12 hours.
inline bool DeadlineAhead(uint32_t deadline, uint32_t now) {
  uint32_t d = deadline - now;
  return d > 0 && d <= 43200000u;
}

// Frames.
void RequestFrame();
uint32_t DueFrameCount();

// Native calls into script code and the end of a direct builtin.
void CallScriptFunction(uint32_t hash, int n);
void DropBuiltinArgs(uint32_t base, uint32_t top, int discard);

// Skip, auto and read modes.
void SetSkipMode(int mode);
bool IsSkipping();
bool IsAutoMode();
bool IsForcedSkip();
void ClearSkipFlags();
bool IsLineRead();
void SetLineRead(bool on);
bool IsNextChoiceEnabled();
bool IsPrevChoiceEnabled();
void SetNextChoiceEnabled(bool on);
void SetPrevChoiceEnabled(bool on);
bool GetFastMode();
void SetFastModePreference(bool on);  // in memory only
void SetFastMode(int flag);           // also stored as "FastModeFlg_AR"
void LoadFastMode();                  // the stored "FastModeFlg_AR", read at start-up
void SetAutoAsSkip(bool on);
int SkipSuppression();
void SetSkipSuppression(int n);
struct SkipFlags {
  bool skip, read_skip, auto_mode, forced;
};
SkipFlags GetSkipFlags();
void SetSkipFlags(bool skip, bool read_skip, bool auto_mode);

void SetReadFilter(const std::string& upper_names);
const std::string& GetReadFilter();

void EndAllScriptThreads();
void RequestRestart();
// Asks first; on Yes the movies stop and the game starts over.
void ConfirmReturnToTitle();
// Full screen on or off, or, with "IGNORESCREENMODE", system command 92 or
// 93 for the scripts to switch themselves.
void RequestScreenMode(int full);
void ForExec();
int AllThreadsWaiting();
