// Process services: exit with handlers, probes of the machine, special folders.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Exit handlers run once, newest first, by ExitProcess.
void AddExitHandler(void (*fn)());
// Runs the exit handlers and ends the process with code (-1 is seen as 255).
[[noreturn]] void ExitProcess(int code);

int ProcessorCount();          // at least 1
uint64_t FreePhysicalMemory();  // bytes; 0 when unknown
bool CpuHasMmx();

// XDG folders as UTF-8 paths without a trailing "/": $XDG_..._DIR, else
// user-dirs.dirs, else $HOME/Documents or $HOME/Desktop; empty without a home.
std::string DocumentsFolder();
std::string DesktopFolder();

// Turns text input (the input method) on or off for the main window. Before
// SDL's video is up only the state is kept, for the window to apply.
void SetTextInputEnabled(bool on);
bool IsTextInputEnabled();  // on at start

}  // namespace platform
