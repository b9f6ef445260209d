#include "runtime/resources/memory.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/sys.h"
#include "platform/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/infowindow.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "resources/dialogs/dialogs.h"
#include "runtime/resources/registry.h"
#include "shell/window.h"

namespace {

const char kOutOfMemory[] = "メモリ容量が不足しています。処理を中断します。";

// A worker's failure waits here for the main thread (caption, or null).
std::atomic<const char*> g_worker_failure{nullptr};
std::atomic<uint32_t> g_hand_over_ms{5000};

[[noreturn]] void ShowOutOfMemoryAndExit(const char* caption) {
  platform::BoxRequest box;
  box.text = platform::Utf8ToCp932(kOutOfMemory);
  box.caption = caption;
  box.buttons = platform::BoxButtons::Ok;
  box.icon = platform::BoxIcon::Error;
  platform::ShowMessageBox(box);
  platform::ExitProcess(-1);
}

// Boxes open only on the main thread: a worker hands its failure over and
// waits for the main thread's next pump to show it and end the program. A
// main thread that does not come (it may be waiting for this very worker)
// leaves the worker to end the program itself, without a box.
[[noreturn]] void OutOfMemory(const char* caption) {
  if (platform::IsMainThread()) ShowOutOfMemoryAndExit(caption);
  std::fprintf(stderr, "tavoro: out of memory (%s) on a worker thread; handing over to the main thread\n",
               caption);
  const char* expected = nullptr;
  g_worker_failure.compare_exchange_strong(expected, caption);
  // The wake-up allocates too; a failure there lands here again and waits.
  static thread_local bool waking = false;
  if (!waking) {
    waking = true;
    platform::PostThreadMessage(platform::WM_NULL, 0, 0);  // wakes a waiting main thread
  }
  for (uint32_t waited = 0; waited < g_hand_over_ms.load(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::fprintf(stderr, "tavoro: %s (%s): the main thread did not answer; ending the program\n", kOutOfMemory,
               caption);
  platform::ExitProcess(-1);
}

void NewHandler() { OutOfMemory("malloc"); }

int g_processors = -1;
int g_mmx = -1;

}  // namespace

void* MemAlloc(size_t size) {
  void* p = size > SIZE_MAX - 32 ? nullptr : std::malloc(size + 32);
  if (!p) OutOfMemory("malloc");
  return p;
}

void* MemRealloc(void* block, size_t size) {
  void* p = size > SIZE_MAX - 32 ? nullptr : std::realloc(block, size + 32);
  if (!p) OutOfMemory("realloc");
  return p;
}

void InstallOutOfMemoryHandler() { std::set_new_handler(NewHandler); }

void TakeWorkerAllocationFailure() {
  if (!platform::IsMainThread()) return;
  if (const char* caption = g_worker_failure.load()) ShowOutOfMemoryAndExit(caption);
}

void SetWorkerHandOverTimeoutForTests(uint32_t ms) { g_hand_over_ms = ms; }

int IsSjisLeadByte(unsigned char c) { return platform::IsSjisLead(c) ? 1 : 0; }

// The engine presents itself as a current NT-family system.
int IsWinNT() { return 1; }
int IsVistaOrLater() { return 1; }

int HasMMX() {
  if (g_mmx < 0) g_mmx = platform::CpuHasMmx() ? 1 : 0;
  return g_mmx;
}

int GetProcessorCount() {
  if (g_processors < 0) {
    int n = platform::ProcessorCount();
    g_processors = n > 0 ? n : 1;
  }
  return g_processors;
}

uint64_t GetFreePhysMemory() {
  uint64_t n = platform::FreePhysicalMemory();
  return n ? n : 0x40000000u;
}

bool GetSpecialFolderPath(int folder, std::string* out) {
  std::string p;
  if (folder == kFolderPersonal) p = platform::DocumentsFolder();
  else if (folder == kFolderDesktop) p = platform::DesktopFolder();
  if (p.empty()) return false;
  *out = p;
  return true;
}

namespace {

constexpr uint32_t kImeNotify = 0x0282;

// Swallows the input method's status-window open and close notifications
// while text input is off for the main window.
int ImeNotifyFilter(WindowHandle, uint32_t msg, uintptr_t wparam, intptr_t) {
  if (msg != kImeNotify || (wparam != 1 && wparam != 2)) return 0;
  SetHookResult(0);
  return 1;
}

}  // namespace

void ImeDisable() {
  platform::SetTextInputEnabled(false);
  AddWindowHook(ImeNotifyFilter);
}

void ImeEnable() {
  RemoveWindowHook(ImeNotifyFilter);
  platform::SetTextInputEnabled(true);
}
int ReturnZero() { return 0; }

// There is no Active Desktop here, so the picture always takes the classic
// path: the desktop key's tiling and style values, then the desktop itself.
int SetDesktopWallpaper(const char* path, int style) {
  const char* key = "Control Panel\\Desktop";
  if (RegSetKeyString(RegRootKey::CurrentUser, key, "TileWallpaper", style == 1 ? "1" : "0",
                      false) != 0)
    return 3;
  RegSetKeyString(RegRootKey::CurrentUser, key, "WallpaperStyle", style == 2 ? "2" : "0", false);
  std::string real = platform::Cp932ToUtf8(path);
  if (!real.empty() && real[0] != '/') real = platform::AbsolutePath(real);
  return platform::ApplyDesktopWallpaper(real, style) ? 0 : 4;
}

// ---- window centring and the information dialog ----------------------------

platform::Point CenteredWindowPosition(int width, int height, const platform::WinRect& reference,
                                       int screen_width, int screen_height) {
  int x = reference.left + (reference.right - reference.left - width) / 2;
  int y = reference.top + (reference.bottom - reference.top - height) / 2;
  // The far edges first, so that a window wider or taller than the screen
  // ends at its left or top edge.
  if (x + width > screen_width) x = screen_width - width;
  if (y + height > screen_height) y = screen_height - height;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  return {x, y};
}

void CenterWindowOn(WindowHandle window, WindowHandle reference) {
  platform::WinRect r;
  if (!platform::GetWindowScreenRect(window, &r)) return;
  platform::WinRect screen = platform::ScreenRect();
  platform::WinRect ref;
  if (reference == 0 || !platform::GetWindowScreenRect(reference, &ref)) ref = screen;
  platform::Point p =
      CenteredWindowPosition(r.right - r.left, r.bottom - r.top, ref, screen.right - screen.left,
                             screen.bottom - screen.top);
  platform::MoveWindowTo(window, p.x, p.y);
}

namespace {

WindowHandle g_info_dialog = 0;

}  // namespace

WindowHandle GetInfoDialog() {
  if (g_info_dialog != 0 && !platform::IsInfoWindow(g_info_dialog)) g_info_dialog = 0;
  return g_info_dialog;
}

int ShowInfoDialog(WindowHandle owner, std::string_view template_name) {
  if (WindowHandle open = GetInfoDialog()) platform::DestroyInfoWindow(open);
  g_info_dialog = 0;
  DialogTemplate t;
  if (!FindDialogTemplate(template_name, &t)) return -1;
  platform::InfoWindowDesc desc;
  desc.caption = t.caption;
  desc.text = t.text;
  desc.width = t.width;
  desc.height = t.height;
  desc.owner = owner;
  WindowHandle w = platform::CreateInfoWindow(desc);
  if (w == 0) return -1;
  g_info_dialog = w;
  // Placed before it shows, so it never appears elsewhere first.
  CenterWindowOn(w, 0);
  platform::ShowInfoWindow(w);
  PumpMessages();
  return 0;
}

int CloseInfoDialog() {
  WindowHandle open = GetInfoDialog();
  if (open != 0) platform::DestroyInfoWindow(open);
  g_info_dialog = 0;
  PumpMessages();
  return open == 0 ? 1 : 0;
}
