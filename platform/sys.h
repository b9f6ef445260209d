// Process services: exit with handlers, probes of the machine, special folders.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Exit handlers run once, newest first, by ExitProcess.
void AddExitHandler(void (*fn)());
// Runs the exit handlers and ends the process with code (-1 is seen as 255).
[[noreturn]] void ExitProcess(int code);

int ProcessorCount();          // at least 1
// The Windows locale identifier of the user's locale (LC_ALL, else
// LC_MESSAGES, else LANG; "ja_JP" gives 0x0411); 0x0409 for "C", "POSIX", an
// unset locale or one not in the table.
int SystemDefaultLcid();
int LcidOfLocaleName(std::string_view name);
uint64_t FreePhysicalMemory();  // bytes; 0 when unknown
bool CpuHasMmx();

// XDG folders as UTF-8 paths without a trailing "/": $XDG_..._DIR, else
// user-dirs.dirs, else $HOME/Documents, $HOME/Desktop or $HOME/Pictures;
// empty without a home.
std::string DocumentsFolder();
std::string DesktopFolder();
std::string PicturesFolder();

// Turns text input (the input method) on or off for the main window. Before
// SDL's video is up only the state is kept, for the window to apply.
void SetTextInputEnabled(bool on);
bool IsTextInputEnabled();  // on at start

}  // namespace platform

// ---- start-up services ------------------------------------------------------

namespace platform {

// The folder of the running program (UTF-8, no trailing "/" except the root
// itself); empty when the system cannot say.
std::string ExecutableFolder();
// Enters a folder (the folder listings are dropped: relative names now mean
// other files). False when it cannot be entered.
bool SetCurrentDirectory(const std::string& utf8_path);

// One running instance per name: a lock file named from a hash of the name
// (so any name is safe) in $XDG_RUNTIME_DIR, else the temp folder, held with
// an exclusive flock until the process ends or ReleaseInstanceLock. A lock
// taken by an earlier call of this process is let go once a new one holds.
enum class InstanceLock { Acquired, HeldElsewhere, Failed };
InstanceLock AcquireInstanceLock(std::string_view name, std::string* lock_path = nullptr);
void ReleaseInstanceLock();

// The screen saver, on unless switched off. Before SDL's video is up only the
// state is kept.
bool IsScreenSaverEnabled();
void SetScreenSaverEnabled(bool on);

// The virtual desktop (the union of every display) and the primary display's
// size, in pixels. Headless, or when the displays cannot be asked: one
// 1920 x 1080 display at 0, 0.
struct DesktopInfo {
  int x = 0, y = 0, width = 1920, height = 1080;
  int primary_width = 1920, primary_height = 1080;
};
DesktopInfo GetDesktopInfo();

// File systems of existing paths: false when either cannot be asked.
bool SameFileSystem(const std::string& a, const std::string& b);
bool IsReadOnlyFileSystem(const std::string& path);

// Copies a file into a temporary file beside the destination, which is
// renamed over it only once complete and on disk; the copy keeps the
// source's last-write time. False, with the destination untouched, on any
// failure.
bool CopyFileAtomic(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);  // false when nothing was removed

}  // namespace platform
