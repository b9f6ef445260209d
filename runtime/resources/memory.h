// Allocation that ends the program in order when the system refuses, and the
// small probes of the running system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/window.h"

// Both ask for 32 bytes more than requested so that readers that look a few
// bytes past a buffer stay inside it; blocks are returned with free().
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
// Makes operator new fail the same way (box, then exit code -1).
void InstallOutOfMemoryHandler();
// A failure on another thread is handed to the main thread, whose message
// pump calls this: the box, then exit code -1. Unanswered for a few seconds
// (the main thread waiting for that worker), the worker ends the program
// itself; exit handlers then run on the worker.
void TakeWorkerAllocationFailure();
void SetWorkerHandOverTimeoutForTests(uint32_t ms);

int IsSjisLeadByte(unsigned char c);
int IsWinNT();
int IsVistaOrLater();
int HasMMX();
int GetProcessorCount();
uint64_t GetFreePhysMemory();

enum { kFolderPersonal = 5, kFolderDesktop = 16 };
// The folder as a real (UTF-8) path; false when it cannot be given.
bool GetSpecialFolderPath(int folder, std::string* out);

// Sets the desktop picture (CP932 path; style 0 centre, 1 tile, 2 stretch):
// 0 on success, 3 when the desktop key cannot be written, 4 when the desktop
// does not take the picture.
int SetDesktopWallpaper(const char* path, int style);

void ImeDisable();
void ImeEnable();
int ReturnZero();

// Where a window of this size goes when centred on the reference rectangle
// and then kept inside a screen of this size (from (0, 0)); one larger than
// the screen goes to its top-left corner.
platform::Point CenteredWindowPosition(int width, int height, const platform::WinRect& reference,
                                       int screen_width, int screen_height);
// Moves the window (size and stacking kept) to the centre of the reference
// window, or of the desktop when there is none, kept inside the screen.
void CenterWindowOn(WindowHandle window, WindowHandle reference);

// The one modeless information dialog, made from a dialog template: an open
// one is closed first. 0, or -1 when it cannot be made (no such template, no
// video).
int ShowInfoDialog(WindowHandle owner, std::string_view template_name);
// 1 when none was open (closed by the user counts as none), else 0.
int CloseInfoDialog();
WindowHandle GetInfoDialog();  // 0 when none is open
