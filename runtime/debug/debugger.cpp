/*
 * Links the script engine to an outside debugger over an IPC channel. ConnectDebugger opens the
 * channel named on the command line, installs the hooks and waits for a first go-ahead. From then
 * on DebuggerLineCheck decides at each script line whether to stop; a stop sends a notice and
 * pumps messages until a request raises g_resume. Requests arrive through DispatchRequest and the
 * window hook chain, and DebuggerMessageHandler answers them by changing the breakpoints and step
 * flags or by sending values. If the link is lost, g_connected drops and the game goes on.
 */
#include "runtime/debug/debugger.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/msgbox.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t kSendTimeoutMs = 10000;  // a send the debugger never answers
constexpr int kIdleRounds = 10000;          // about ten seconds of 1 ms waits
int g_idle_rounds = kIdleRounds;
constexpr size_t kValueIds = 256;

struct Breakpoint {
  uint32_t script_crc;
  int32_t line;
};

bool g_connected = false;
bool g_exit_handler_added = false;
Breakpoint g_breaks[kMaxBreakpoints];
int g_break_count = 0;
// Zero keeps WaitForResume waiting; any go, step or continue request raises it.
int g_resume = 0;
bool g_step = false, g_step_over = false, g_step_into = false;
int32_t g_saved_depth = 0;
// The id of the thread being stepped, or -1 when a step may stop in any thread.
int32_t g_followed = -1;
bool g_stopped = false;
int g_request_depth = 0;  // requests of the channel being handled

// Values the debugger has been sent name their strings and arrays by ids
// from this table, never by an address: only what was reported can be read.
struct SentValue {
  uint32_t id = 0;
  bool is_string = false;
  std::string bytes;  // with the NUL
};
SentValue g_sent[kValueIds];
uint32_t g_next_id = 1;

void Note(const std::string& english) {
  std::fprintf(stderr, "tavoro: %s\n", english.c_str());
  DebugLogWrite(platform::Utf8ToCp932(english));
}

// The first test makes the note appear once per connection, however many callers find the link
// gone.
void LostLink() {
  if (!g_connected) return;
  g_connected = false;
  Hooks().debugger_line_check = nullptr;
  Note("the script debugger went away (" + platform::IpcLastError() + "); the game goes on without it");
}

WindowHandle Engine() { return GetMainWindow(); }

bool Send(uint32_t msg, int32_t kind = 0, std::vector<uint8_t> data = {}) {
  platform::IpcFrame f;
  f.msg = msg;
  f.wparam = msg == platform::WM_COPYDATA || msg == kDbgHello ? Engine() : 0;
  f.kind = kind;
  f.data = std::move(data);
  bool ok = platform::IpcSend(std::move(f), nullptr, kSendTimeoutMs);
  // Checked after each send, so a link that broke during it is noticed at once and not at the next
  // wait.
  if (!platform::IpcIsConnected()) LostLink();
  return ok;
}

// Requests from the channel go through the window's hook chain, as the
// debugger's sent messages would.
int64_t DispatchRequest(const platform::IpcFrame& f) {
  // A count and not a flag, so that a request handled inside another does not end the outer one's
  // mark.
  ++g_request_depth;
  intptr_t r = ClassWndProc(Engine(), f.msg, uintptr_t(f.wparam), intptr_t(f.lparam));
  --g_request_depth;
  return r;
}

void ClearBreakpoints() { g_break_count = 0; }

void PauseAtNextLine() {
  g_step = true;
  g_followed = -1;
}

int FindBreakpoint(uint32_t crc, int32_t line) {
  for (int i = 0; i < g_break_count; ++i)
    if (g_breaks[i].script_crc == crc && g_breaks[i].line == line) return i;
  return -1;
}

int AddBreakpoint(uint32_t crc, int32_t line) {
  if (FindBreakpoint(crc, line) >= 0) return 1;
  if (g_break_count == kMaxBreakpoints) {
    ErrorBox("%s", SJ("BreakPointが多すぎます。"));
    return 1;
  }
  g_breaks[g_break_count++] = {crc, line};
  return 0;
}

int RemoveBreakpoint(uint32_t crc, int32_t line) {
  int i = FindBreakpoint(crc, line);
  if (i < 0) return 1;
  // The last entry fills the gap, so the order is not kept: removing index 1 of 4 moves entry 3 to
  // index 1 and leaves 3.
  g_breaks[i] = g_breaks[--g_break_count];
  return 0;
}

// The word a value carries for the debugger: the number itself, or the id
// under which its string or array was noted.
uint32_t PayloadWord(const ValueCell& c) {
  if (!IsObjectType(c.type)) return c.v.bits;
  // The table is a ring of 256 slots. Id 257 lands in slot 1 and replaces id 1, and SendString
  // then sees that the stored id differs and sends nothing for the old one.
  SentValue& s = g_sent[g_next_id % kValueIds];
  s.id = g_next_id;
  s.is_string = c.type == kTypeString && c.v.str;
  s.bytes.clear();
  if (s.is_string) {
    std::string_view text = StringView(c.v.str);
    // Leaves room for the NUL and cuts between characters, so a long string never ends in half of
    // a double-byte one.
    if (text.size() + 1 > platform::kMaxIpcData)
      text = text.substr(0, platform::SjisCutLength(text, platform::kMaxIpcData - 1));
    s.bytes.assign(text);
    s.bytes.push_back('\0');
  }
  // Id 0 is skipped when the counter wraps, because SendString treats it as no string.
  if (++g_next_id == 0) g_next_id = 1;
  return s.id;
}

// The 16 bytes of a cell as the debugger reads them: hash, type, scope and
// the payload word, the upper half zero.
std::vector<uint8_t> CellBytes(const ValueCell& c) {
  std::vector<uint8_t> out(16, 0);
  uint32_t word = PayloadWord(c);
  std::memcpy(&out[0], &c.hash, 4);
  std::memcpy(&out[4], &c.type, 2);
  std::memcpy(&out[6], &c.scope, 2);
  std::memcpy(&out[8], &word, 4);
  return out;
}

ValueCell* LocalSlot(uintptr_t wparam) {
  ScriptThread* t = CurrentThread();
  if (!t) return nullptr;
  const CallFrame& f = t->frames[t->depth];
  // The index is signed and counts from the frame's base: with base 10, 0xFFFFFFFF means -1 and
  // gives slot 9. The sum is made in 64 bits so it cannot overflow before the range test.
  int64_t i = int64_t(f.base) + int32_t(uint32_t(wparam));
  if (i < 0 || i >= int64_t(f.top) || size_t(i) >= t->stack.size()) return nullptr;
  return &t->stack[size_t(i)];
}

int ReplyCell(ValueCell* c) {
  if (!c) return -1;
  // The cell travels as a message of its own, ahead of the request's result, which is 0 here and
  // -1 when there was no cell.
  Send(platform::WM_COPYDATA, kDbgValueCell, CellBytes(*c));
  return 0;
}

void SendString(uint32_t id) {
  if (id == 0) return;
  const SentValue& s = g_sent[id % kValueIds];
  if (s.id != id || !s.is_string) return;  // never reported, or no longer kept
  Send(platform::WM_COPYDATA, kDbgStringBytes, std::vector<uint8_t>(s.bytes.begin(), s.bytes.end()));
}

// Remembers the depth and thread at the stop, which DebuggerLineCheck compares with later lines,
// and then lets the wait end.
void StepCommand(bool* flag) {
  if (flag) *flag = true;
  if (ScriptThread* t = CurrentThread()) {
    g_saved_depth = t->depth;
    g_followed = t->id;
  }
  ++g_resume;
}

// Pumps until the debugger raises the resume counter; a link that closes
// meanwhile lets the game go on.
bool WaitForResume(bool ask_after_idle) {
  int idle = 0;
  while (g_resume == 0) {
    if (!g_connected) return false;
    if (PumpMessages() > 0) {
      // Any handled message restarts the idle count, so the question appears only after an
      // unbroken run of empty rounds.
      idle = 0;
      continue;
    }
    if (!platform::IpcIsConnected()) {
      LostLink();
      return false;
    }
    platform::IpcWait(1);
    if (ask_after_idle && ++idle >= g_idle_rounds) {
      idle = 0;
      platform::BoxAnswer a = ShowOwnedBox(SJ("デバッガが応答していません。もう１０秒待ちますか？"),
                                           platform::BoxButtons::YesNo, platform::BoxIcon::Error, false);
      if (a != platform::BoxAnswer::Yes) platform::ExitProcess(1);
    }
  }
  return true;
}

// The text after "/DEBUG:" up to the next blank.
std::string DebugSpec(std::string_view line, bool* found) {
  size_t at = platform::SjisFindStr(line, "/DEBUG:");
  *found = at != std::string::npos;
  if (!*found) return {};
  std::string_view rest = line.substr(at + 7);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') end += platform::SjisCharLen(rest, end);
  // The min keeps the cut inside the text should the last character's length reach past its end.
  return std::string(rest.substr(0, std::min(end, rest.size())));
}

}  // namespace

void ConnectDebugger(const char* command_line) {
  bool found = false;
  std::string spec = DebugSpec(command_line ? command_line : "", &found);
  if (!found) return;
  std::string why;
  platform::IpcOpen r = platform::IpcConnect(platform::Cp932ToUtf8(spec), &why);
  if (r == platform::IpcOpen::NoChannel) return;
  if (r == platform::IpcOpen::Refused) {
    Note("the script debugger named by /DEBUG:" + platform::Cp932ToUtf8(spec) + " is refused: " + why);
    return;
  }
  // Set before the hooks go in, since both the line check and the message handler ignore
  // everything while it is false.
  g_connected = true;
  if (!g_exit_handler_added) platform::AddExitHandler(DisconnectDebugger);
  g_exit_handler_added = true;
  AddWindowHook(DebuggerMessageHandler);
  platform::SetIpcHandler(DispatchRequest);
  Hooks().debugger_line_check = DebuggerLineCheck;

  Send(kDbgHello);
  // Reset between the two messages: breakpoints and resumes from before kDbgReady are dropped,
  // while a go handled during the second send still counts and ends the wait at once.
  g_resume = 0;
  ClearBreakpoints();
  Send(kDbgReady);
  if (WaitForResume(true)) PauseAtNextLine();  // the first script line stops
}

void DebuggerLineCheck(int line) {
  // The hook can still be in place after DisconnectDebugger, which only clears g_connected.
  if (!g_connected) return;
  ScriptThread* t = CurrentThread();
  if (!t) return;
  int32_t d = t->depth;
  bool followed = g_followed == -1 || g_followed == t->id;
  // With a saved depth of 3, step over stops at depth 3 or 2 but runs through a call at 4, while
  // step into stops only once depth 4 is reached. A plain step stops at any depth.
  bool stepping = followed && (g_step || (g_step_over && d <= g_saved_depth) ||
                               (g_step_into && d > g_saved_depth));
  const ScriptObject* obj = FindObjectByAddress(t->frames[d].pc);
  if (!stepping && (!obj || FindBreakpoint(obj->name_hash, line) < 0)) return;

  // The notice is zeroed first: nothing of the engine's memory goes out.
  std::vector<uint8_t> notice(kDbgStopNoticeBytes, 0);
  if (obj) {
    std::string_view name(obj->name);
    // At most 63 bytes are copied, so at least one zero follows the name.
    size_t n = platform::SjisCutLength(name, 63);
    std::memcpy(notice.data(), name.data(), n);
  }
  int32_t l = line;
  std::memcpy(&notice[68], &l, 4);
  Send(platform::WM_COPYDATA, kDbgStopNotice, std::move(notice));
  g_resume = 0;
  // A step request serves for one stop; the next step has to be asked for again.
  g_step = g_step_over = g_step_into = false;
  g_stopped = true;
  // No idle question is asked here, so a stop can last as long as the link does.
  WaitForResume(false);
  g_stopped = false;
}

int DebuggerMessageHandler(WindowHandle, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Only messages that came through DispatchRequest count; the same numbers reaching the window by
  // another way are left to the other hooks. A return of 1 means that SetHookResult holds the
  // answer, and 0 means there is none.
  if (msg < kDbgHello || msg > kDbgVariableWord || !IsDebuggerRequest() || !g_connected) return 0;
  uint32_t crc = uint32_t(wparam);
  int32_t line = int32_t(uint32_t(lparam));
  switch (msg) {
    case kDbgGo: ++g_resume; return 0;
    case kDbgAddBreak: SetHookResult(AddBreakpoint(crc, line)); return 1;
    case kDbgClearBreaks: ClearBreakpoints(); return 0;
    case kDbgRemoveBreak: SetHookResult(RemoveBreakpoint(crc, line)); return 1;
    case kDbgPause: PauseAtNextLine(); return 0;
    case kDbgReadVariable: SetHookResult(ReplyCell(FindVariableAnyScope(crc))); return 1;
    case kDbgReadLocal: SetHookResult(ReplyCell(LocalSlot(wparam))); return 1;
    case kDbgLocalWord: {
      ValueCell* c = LocalSlot(wparam);
      // A missing slot gives 0, the same word as a stored number 0; kDbgReadLocal tells the two
      // apart with its -1.
      SetHookResult(c ? int(PayloadWord(*c)) : 0);
      return 1;
    }
    case kDbgVariableWord: {
      ValueCell* c = FindVariableAnyScope(crc);
      SetHookResult(c ? int(PayloadWord(*c)) : 0);
      return 1;
    }
    case kDbgReadString: SendString(uint32_t(wparam)); return 0;
    case kDbgStepOver:
      // Steps need a stopped script, since the depth and thread they save are those of the stop.
      if (g_stopped) StepCommand(&g_step_over);
      return 0;
    case kDbgStep:
      if (g_stopped) StepCommand(&g_step);
      return 0;
    case kDbgStepInto:
      if (g_stopped) StepCommand(&g_step_into);
      return 0;
    case kDbgContinue:
      if (g_stopped) ++g_resume;
      return 0;
    default: return 0;  // 0xA006, 0xA010 and the engine's own messages
  }
}

// Also runs as the exit handler, where the first test makes a second call do nothing. The ending
// message has to go out before the channel closes.
void DisconnectDebugger() {
  if (!g_connected) return;
  Send(kDbgEnding);
  g_connected = false;
  platform::IpcDisconnect();
}

// The value only says whether a debugger is linked; it is not a real window handle.
uintptr_t GetDebuggerWindow() { return g_connected ? 1 : 0; }
bool IsDebuggerRequest() { return g_request_depth > 0; }
bool IsDebuggerStopped() { return g_stopped; }

void InstallDebuggerHooks() { GetShellHooks().connect_debugger = ConnectDebugger; }

void SetDebuggerIdleRoundsForTests(int rounds) { g_idle_rounds = rounds; }

// g_exit_handler_added keeps its value because the exit handler stays registered, and a later
// connect must not add it twice.
void ResetDebuggerForTests() {
  g_idle_rounds = kIdleRounds;
  platform::IpcDisconnect();
  platform::SetIpcHandler(nullptr);
  RemoveWindowHook(DebuggerMessageHandler);
  if (Hooks().debugger_line_check == DebuggerLineCheck) Hooks().debugger_line_check = nullptr;
  g_connected = false;
  ClearBreakpoints();
  g_resume = 0;
  g_step = g_step_over = g_step_into = false;
  g_saved_depth = 0;
  g_followed = -1;
  g_stopped = false;
  for (SentValue& s : g_sent) s = SentValue{};
  g_next_id = 1;
}
