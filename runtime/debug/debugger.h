// The script debugger link: an external debugger named on the command line
// ("/DEBUG:") attaches through a private channel of window messages, sets
// breakpoints, pauses, steps and reads variables. Stopping happens inside the
// line opcode, which does not return until the debugger says go on, pumping
// messages meanwhile.
#pragma once
#include <cstddef>
#include <cstdint>

#include "shell/window.h"

// Messages between the engine and the debugger.
enum : uint32_t {
  kDbgHello = 0xA000,        // engine -> debugger: wparam the engine window
  kDbgEnding = 0xA001,       // engine -> debugger: the engine is ending
  kDbgReady = 0xA002,        // engine -> debugger: waiting for the go-ahead
  kDbgGo = 0xA003,
  kDbgAddBreak = 0xA004,     // wparam script name CRC, lparam line
  kDbgClearBreaks = 0xA005,
  kDbgStepOver = 0xA007,
  kDbgStep = 0xA008,
  kDbgStepInto = 0xA009,
  kDbgContinue = 0xA00A,
  kDbgShutdown = 0xA00B,     // answered by the main window procedure
  kDbgRemoveBreak = 0xA00C,
  kDbgPause = 0xA00D,
  kDbgReadVariable = 0xA00E,  // wparam variable hash
  kDbgReadString = 0xA00F,    // wparam a string id from an earlier reply
  kDbgReadLocal = 0xA011,     // wparam local slot
  kDbgLocalWord = 0xA012,
  kDbgVariableWord = 0xA013,
};
// Copy-data kinds of what the engine sends.
enum : int32_t { kDbgStopNotice = 0, kDbgValueCell = 1, kDbgStringBytes = 2 };
constexpr size_t kDbgStopNoticeBytes = 72;
constexpr int kMaxBreakpoints = 64;

// At start-up, with the whole command line (CP932): attaches the debugger
// that "/DEBUG:" names and waits for its go-ahead; nothing when it names none.
void ConnectDebugger(const char* command_line);
// The line opcode's check while a debugger is connected.
void DebuggerLineCheck(int line);
// The window hook that answers the debugger's requests.
int DebuggerMessageHandler(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
// The exit handler: tells a connected debugger that the engine is ending.
void DisconnectDebugger();
// Nonzero while a debugger is connected.
uintptr_t GetDebuggerWindow();
// True while a request that came through the debugger's channel is being
// handled: debugger commands (0xA00B too) are taken only from there.
bool IsDebuggerRequest();
bool IsDebuggerStopped();

// Installs the seams this link fills (start-up's connect_debugger).
void InstallDebuggerHooks();

// Tests: the idle rounds (1 ms each) before the question whether to wait on.
void SetDebuggerIdleRoundsForTests(int rounds);
// Tests: the link back to its start (the channel closed, the table empty).
void ResetDebuggerForTests();
