/*
 * Formats script errors and warnings, puts the script location in front and sends them to the
 * debug log and, for errors, to a message box. ScriptError and ScriptWarning both go through
 * Report, which formats the message with FormatV, lets ScriptErrorText add the call levels and
 * hands the result to DebugLogWrite. In a packaged run both stay silent, as the flag is tested
 * before formatting. The hooks are optional and are skipped while null.
 */
#include "runtime/debug/error.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/debug/savepath.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "shell/msgbox.h"

namespace {

int g_packaged = -1;
void (*g_refresh_watch)() = nullptr;
void (*g_open_editor)(const char*, int) = nullptr;

constexpr size_t kPrefixedMax = 2047;
constexpr size_t kLogLineMax = 2051;

std::string Cut(std::string s, size_t max) {
  // The length comes from SjisCutLength because a plain cut at max could split a two-byte
  // character.
  if (s.size() > max) s.resize(platform::SjisCutLength(s, max));
  return s;
}

// Name of the script that holds an address, or a placeholder.
std::string_view ScriptNameAt(uint32_t pc) {
  const ScriptObject* o = FindObjectByAddress(pc);
  return o ? std::string_view(o->name) : std::string_view("?");
}

}  // namespace

void SetPackagedMode(int code) {
  // Codes other than -2, 0 and 2 leave the flag as it was; 2 is stored as 1, the value IsPackaged
  // tests for.
  if (code == -2) g_packaged = -2;
  else if (code == 0) g_packaged = 0;
  else if (code == 2) g_packaged = 1;
}

int GetPackagedMode() { return g_packaged; }
void ForcePackagedMode(int value) { g_packaged = value; }

void SetErrorHooks(void (*refresh_watch)(), void (*open_editor)(const char*, int)) {
  g_refresh_watch = refresh_watch;
  g_open_editor = open_editor;
}
auto GetRefreshWatchHook() -> void (*)() { return g_refresh_watch; }
auto GetOpenEditorHook() -> void (*)(const char*, int) { return g_open_editor; }

std::string FormatV(const char* fmt, va_list ap) {
  va_list copy;
  // Formatting uses up a va_list, so the first pass takes a copy and leaves ap for the second. A
  // result of 511 bytes still fits small; 512 needs the second pass because of the closing NUL.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(size_t(n));
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatV(fmt, ap);
  va_end(ap);
  return s;
}

std::string ScriptErrorText(std::string_view message) {
  ScriptThread* t = CurrentThread();
  if (!t) return Cut(std::string(message), kPrefixedMax);
  const CallFrame& cur = t->frames[t->depth];
  if (!FindObjectByAddress(cur.pc)) return Cut(std::string(message), kPrefixedMax);
  int d = t->depth;
  // At depth 5 this starts at frame 2, so frames 2 to 5 are listed, outermost first. With two
  // levels the text reads "a(10).b(20) : message".
  int first = d > 3 ? d - 3 : 0;
  std::string out;
  for (int k = first; k <= d; ++k) {
    if (k > first) out += '.';
    out += ScriptNameAt(t->frames[k].pc);
    out += Format("(%d)", t->frames[k].line);
  }
  out += d >= 3 ? " : \n" : " : ";
  out += message;
  return Cut(out, kPrefixedMax);
}

static void Report(bool with_box, const char* fmt, va_list ap) {
  if (IsPackaged()) return;
  if (g_refresh_watch) g_refresh_watch();
  std::string message = FormatV(fmt, ap);
  ScriptThread* t = CurrentThread();
  const ScriptObject* here = t ? FindObjectByAddress(t->frames[t->depth].pc) : nullptr;
  if (with_box && here && g_open_editor) g_open_editor(here->name, t->frames[t->depth].line);
  std::string text = ScriptErrorText(message);
  if (with_box) SetSkipMode(0);
  // Logged before the box opens, because Cancel there ends the program.
  DebugLogWrite(Cut(text, kLogLineMax));
  if (!with_box) return;
  CallUiHook();
  ErrorBoxRetry("%s", text.c_str());
}

void ScriptError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Report(true, fmt, ap);
  va_end(ap);
}

void ScriptWarning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Report(false, fmt, ap);
  va_end(ap);
}

void ReportLoadFailure(std::string_view cp932_reason) {
  std::string line = "tavoro: " + platform::Cp932ToUtf8(cp932_reason) + "\n";
  // Standard error gets the line even in a packaged run, where DebugLogWrite returns at once.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  DebugLogWrite(cp932_reason);
}

void DebugLogWrite(std::string_view text) {
  if (IsPackaged()) return;
  platform::FileHandle f = platform::OpenFile(SavePath("debugout.log"), "ab");
  if (!f) return;
  platform::LocalTime lt = platform::GetLocalTime();
  // Written as the text mode of the system writes it: CR LF line ends.
  std::string line = platform::TextModeLineEnds(Format("%02d%02d%02d_%02d%02d %.*s\n", lt.year % 100, lt.month,
                                                       lt.day, lt.hour, lt.minute, int(text.size()), text.data()));
  std::fwrite(line.data(), 1, line.size(), f.get());
}
