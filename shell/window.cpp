#include "shell/window.h"

#include <algorithm>

#include "platform/ipc.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/resources/memory.h"

namespace {

constexpr size_t kTitleBytes = 259;

WindowHandle g_main_window = 0;
// Registered hooks fill the slots from 0 without gaps; the first empty slot
// ends the chain.
WindowHook g_hooks[kMaxWindowHooks] = {};
int g_hook_result = 0;

int HookCount() {
  int n = 0;
  while (n < kMaxWindowHooks && g_hooks[n]) ++n;
  return n;
}

}  // namespace

void SetMainWindow(WindowHandle window) { g_main_window = window; }
WindowHandle GetMainWindow() { return g_main_window; }

// The sound service thread raises a box of its own; a buffer per thread keeps
// its caption apart from the main thread's.
const std::string& GetWindowTitle() {
  thread_local std::string title;
  title = platform::GetWindowTitle(g_main_window);
  if (title.size() > kTitleBytes) title.resize(platform::SjisCutLength(title, kTitleBytes));
  return title;
}

void SetMainWindowTitle(std::string_view cp932) { platform::SetWindowTitle(g_main_window, cp932); }

intptr_t ClassWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  int saved = g_hook_result;
  g_hook_result = 0;
  if (msg == platform::WM_DESTROY) {
    platform::PostQuit(0);
    g_hook_result = saved;
    return 1;
  }
  // The chain as it stands now: hooks added or removed by a hook take effect
  // from the next message.
  WindowHook chain[kMaxWindowHooks];
  int count = HookCount();
  std::copy(g_hooks, g_hooks + count, chain);
  int handled = 0;
  for (int i = 0; i < count; ++i) handled |= chain[i](window, msg, wparam, lparam);
  int result = g_hook_result;
  g_hook_result = saved;  // a message sent from inside a hook leaves the outer result alone
  if (handled) return result;
  return platform::DefaultWindowProc(window, msg, wparam, lparam);
}

int AddWindowHook(WindowHook hook) {
  if (!hook) return 1;
  int count = HookCount();
  for (int i = 0; i < count; ++i)
    if (g_hooks[i] == hook) return 1;
  if (count == kMaxWindowHooks) return 1;
  g_hooks[count] = hook;
  return 0;
}

int RemoveWindowHook(WindowHook hook) {
  if (!hook) return 1;
  for (int i = 0; i < kMaxWindowHooks; ++i) {
    if (g_hooks[i] != hook) continue;
    std::copy(g_hooks + i + 1, g_hooks + kMaxWindowHooks, g_hooks + i);
    g_hooks[kMaxWindowHooks - 1] = nullptr;
    return 0;
  }
  return 1;
}

int SetHookResult(int value) {
  g_hook_result = value;
  return value;
}

int PumpMessages() {
  TakeWorkerAllocationFailure();
  // The debugger's requests (sent messages) and finished child programs.
  int count = platform::IpcPoll();
  platform::Message m;
  while (platform::PeekMessage(m)) {
    if (m.msg == platform::WM_QUIT)
      platform::ExitProcess(static_cast<int>(static_cast<intptr_t>(m.wparam)));
    if (m.msg < platform::kFirstRegisteredMessage) platform::DispatchMessage(m);
    ++count;
  }
  return count;
}

void ClearWindowHooksForTests() {
  std::fill(g_hooks, g_hooks + kMaxWindowHooks, nullptr);
  g_hook_result = 0;
}
