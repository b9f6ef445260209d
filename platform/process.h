// Other programs, always started from an argument vector (never a shell).
#pragma once
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (searched on PATH) and returns at once; false when it could
// not be started.
bool StartProcess(const std::vector<std::string>& argv);
// Runs a program to its end; its exit code, or -1 when it could not run.
int RunProcess(const std::vector<std::string>& argv);
bool ProgramOnPath(const std::string& name);

// Opens a file or URL with the desktop's own choice of program (xdg-open),
// as the shell verb "open" would; false when nothing could be started.
// Headless it only records the target and prints it on standard error.
bool OpenInDesktop(const std::string& utf8_target);
const std::vector<std::string>& OpenedInDesktop();  // headless record
void ClearOpenedInDesktop();

// Sets the desktop picture of the user's session (UTF-8 path; style 0
// centre, 1 tile, 2 stretch); false when the desktop offers no way to.
bool ApplyDesktopWallpaper(const std::string& utf8_path, int style);

}  // namespace platform
