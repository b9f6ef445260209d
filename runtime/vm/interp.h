// The interpreter and its scheduler: one pass gives every live thread a turn,
// does the thread bookkeeping, composes a due frame, pumps messages, runs a
// pending system command and hands the decide, cancel and skip presses out.
// Also the script clock and the skip modes.
#pragma once
#include <cstdint>
#include <string>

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
  bool (*take_key_press)(int code) = nullptr;
  bool (*is_key_active)(int code) = nullptr;
  bool (*caps_skip_state)() = nullptr;
  bool (*caps_auto_state)() = nullptr;
  void (*sync_caps_lock)(int on) = nullptr;
  void (*update_watch_list)() = nullptr;
  void (*debugger_line_check)(int line) = nullptr;  // set while a debugger is connected
  void (*stop_all_movies)() = nullptr;
  void (*enable_input)() = nullptr;
  void (*restore_cursor)() = nullptr;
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
void SetFastModePreference(bool on);  // the registry write belongs to the caller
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
void ForExec();
int AllThreadsWaiting();
