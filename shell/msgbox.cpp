/*
 * Formats a message, puts error and warning texts on the clipboard, and shows the box over the
 * main window. The variadic functions share BoxText for formatting and ShowOwnedBox for display,
 * and differ in buttons, icon, clipboard use and whether the UI hook runs first. The clipboard
 * functions share g_clipboard_owned, which decides whether the next message is joined to the text
 * already there or replaces it.
 */
#include "shell/msgbox.h"

#include <cstdarg>
#include <mutex>

#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "shell/window.h"

namespace {

void (*g_ui_hook)() = nullptr;
void (*g_exit_hook)() = nullptr;
bool g_clipboard_owned = false;
std::mutex g_box_lock;  // the sound service thread raises one box of its own

// Both limits count bytes, not characters, of CP932 text.
constexpr size_t kBoxText = 1023;
constexpr size_t kClipboardText = 4095;

std::string BoxText(const char* fmt, va_list ap) {
  std::string s = FormatV(fmt, ap);
  if (s.size() > kBoxText) s.resize(platform::SjisCutLength(s, kBoxText));
  return s;
}

}  // namespace

platform::BoxAnswer ShowOwnedBox(const std::string& text, platform::BoxButtons b,
                                 platform::BoxIcon i, bool topmost) {
  // Owned by the main window, which comes to the front first.
  platform::RaiseWindow(GetMainWindow());
  platform::BoxRequest req;
  req.text = text;
  req.caption = GetWindowTitle();
  req.buttons = b;
  req.icon = i;
  req.topmost = topmost;
  return platform::ShowMessageBox(req);
}

void SetUiHook(void (*hook)()) { g_ui_hook = hook; }
auto GetUiHook() -> void (*)() { return g_ui_hook; }
void CallUiHook() {
  if (g_ui_hook) g_ui_hook();
}
void SetExitHook(void (*hook)()) { g_exit_hook = hook; }
auto GetExitHook() -> void (*)() { return g_exit_hook; }

// Setting the flag lets the next AppendClipboardText add to this text.
int SetClipboardText(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_box_lock);
  platform::SetClipboard(text);
  g_clipboard_owned = true;
  return 0;
}

// The flag is cleared here, so one append joins and the following one starts afresh until
// SetClipboardText runs again.
int AppendClipboardText(const std::string& text) {
  std::string store;
  {
    std::lock_guard<std::mutex> lock(g_box_lock);
    if (g_clipboard_owned) {
      std::string have = platform::GetClipboard();
      if (have.size() > kClipboardText) have.resize(kClipboardText);
      // Joined text may fill the limit exactly: 4000 + 95 bytes are joined, while with 4000 + 96
      // the new text replaces the old.
      if (have.size() + text.size() < kClipboardText + 1) store = have + text;
      else store = text;
    } else {
      store = text;
    }
    g_clipboard_owned = false;
  }
  if (store.size() > kClipboardText) store.resize(platform::SjisCutLength(store, kClipboardText));
  platform::SetClipboard(store);
  return 0;
}

// Returns to the caller on Retry alone; any other answer ends the process.
void ErrorBoxRetry(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = BoxText(fmt, ap);
  va_end(ap);
  CallUiHook();
  AppendClipboardText(text);
  if (ShowOwnedBox(text, platform::BoxButtons::RetryCancel, platform::BoxIcon::Error, true) ==
      platform::BoxAnswer::Retry)
    return;
  // The exit hook has to come first, since nothing after ExitProcess runs.
  if (g_exit_hook) g_exit_hook();
  platform::ExitProcess(-1);
}

void ErrorBox(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = BoxText(fmt, ap);
  va_end(ap);
  CallUiHook();
  AppendClipboardText(text);
  ShowOwnedBox(text, platform::BoxButtons::Ok, platform::BoxIcon::Error, true);
}

void WarningBox(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = BoxText(fmt, ap);
  va_end(ap);
  AppendClipboardText(text);
  ShowOwnedBox(text, platform::BoxButtons::Ok, platform::BoxIcon::Warning, true);
}

void InfoBox(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = BoxText(fmt, ap);
  va_end(ap);
  ShowOwnedBox(text, platform::BoxButtons::Ok, platform::BoxIcon::None, true);
}

// Any answer other than Yes counts as 0.
int AskYesNo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = BoxText(fmt, ap);
  va_end(ap);
  return ShowOwnedBox(text, platform::BoxButtons::YesNo, platform::BoxIcon::Question, false) ==
                 platform::BoxAnswer::Yes
             ? 1
             : 0;
}
