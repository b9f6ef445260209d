/*
 * Starts other programs from argument lists, either going on at once or waiting for their exit
 * code, and builds the desktop calls on top: opening a target and setting the wallpaper. Headless,
 * targets are only recorded in a list that callers can read and clear.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui.h"

extern char** environ;

namespace platform {

namespace {

bool Spawn(const std::vector<std::string>& argv, pid_t* pid) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // These pointers reach into argv's strings, so argv must stay unchanged until the spawn returns.
  // The null added after them marks the end of the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return posix_spawnp(pid, args[0], nullptr, nullptr, args.data(), environ) == 0;
}

}  // namespace

bool StartProcess(const std::vector<std::string>& argv) {
  pid_t pid;
  if (!Spawn(argv, &pid)) return false;
  // Reaped in the background so no zombie is left behind.
  if (fork() == 0) {
    waitpid(pid, nullptr, 0);
    _exit(0);
  }
  return true;
}

int RunProcess(const std::vector<std::string>& argv) {
  pid_t pid;
  if (!Spawn(argv, &pid)) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A program that exits with 3 gives 3; one ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    // Empty entries, as in "/usr/bin::/bin", are skipped, so the current directory is not searched
    // through them.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

namespace {
std::vector<std::string> g_opened;
}

bool OpenInDesktop(const std::string& utf8_target) {
  if (IsHeadless()) {
    g_opened.push_back(utf8_target);
    std::fprintf(stderr, "tavoro: open %s\n", utf8_target.c_str());
    return true;
  }
  return StartProcess({"xdg-open", utf8_target});
}

const std::vector<std::string>& OpenedInDesktop() { return g_opened; }
void ClearOpenedInDesktop() { g_opened.clear(); }

bool ApplyDesktopWallpaper(const std::string& utf8_path, int style) {
  if (!ProgramOnPath("gsettings")) return false;
  struct stat st;
  if (stat(utf8_path.c_str(), &st) != 0) return false;
  // Any style other than 1 or 2 is centred.
  const char* option = style == 1 ? "wallpaper" : style == 2 ? "stretched" : "centered";
  std::string uri = "file://" + utf8_path;
  // The option is set only once the picture was accepted; if that second call fails, the result is
  // false although the picture has changed.
  return RunProcess({"gsettings", "set", "org.gnome.desktop.background", "picture-uri", uri}) == 0 &&
         RunProcess({"gsettings", "set", "org.gnome.desktop.background", "picture-options",
                     option}) == 0;
}

}  // namespace platform
