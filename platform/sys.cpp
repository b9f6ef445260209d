#include "platform/sys.h"

#include <SDL.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {

namespace {

std::mutex g_exit_mutex;
std::vector<void (*)()> g_exit_handlers;
std::atomic<bool> g_exiting{false};

std::atomic<bool> g_text_input{true};  // the input method starts on

void FlushAll() {
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// ---- special folders ----------------------------------------------------------

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return StripTrailingSlash(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] == '/')
    return StripTrailingSlash(found->pw_dir);
  return {};
}

// The value of a `KEY="$HOME/dir"` or `KEY="/abs/dir"` line of user-dirs.dirs;
// empty when the line is not in that form.
std::string ParseUserDirValue(std::string_view v, const std::string& home) {
  if (v.size() < 2 || v.front() != '"') return {};
  std::string raw;
  size_t i = 1;
  for (; i < v.size() && v[i] != '"'; ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    raw += v[i];
  }
  if (i == v.size()) return {};  // no closing quote
  if (raw.rfind("$HOME", 0) == 0 && (raw.size() == 5 || raw[5] == '/')) {
    if (home.empty()) return {};
    return StripTrailingSlash(home + raw.substr(5));
  }
  if (!raw.empty() && raw[0] == '/') return StripTrailingSlash(raw);
  return {};
}

std::string UserDir(const char* key, const char* fallback) {
  if (const char* env = std::getenv(key); env != nullptr && env[0] == '/') return StripTrailingSlash(env);

  std::string home = HomeDir();
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') config = xdg;
  else if (!home.empty()) config = home + "/.config";

  std::string found;
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string_view k(key);
    while (std::getline(in, line)) {
      std::string_view l(line);
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      if (l.size() <= k.size() || l.substr(0, k.size()) != k || l[k.size()] != '=') continue;
      std::string value = ParseUserDirValue(l.substr(k.size() + 1), home);
      if (!value.empty()) found = value;  // the last valid line wins, as when sourced
    }
  }
  if (!found.empty()) return found;
  return home.empty() ? std::string() : home + "/" + fallback;
}

}  // namespace

// ---- exit -------------------------------------------------------------------

void AddExitHandler(void (*fn)()) {
  if (fn == nullptr) return;
  std::lock_guard lock(g_exit_mutex);
  g_exit_handlers.push_back(fn);
}

void ExitProcess(int code) {
  // Only the first call runs handlers; a call from inside a handler (or from
  // another thread meanwhile) ends the process at once.
  if (!g_exiting.exchange(true)) {
    for (;;) {
      void (*fn)() = nullptr;
      {
        std::lock_guard lock(g_exit_mutex);
        if (g_exit_handlers.empty()) break;
        fn = g_exit_handlers.back();
        g_exit_handlers.pop_back();
      }
      fn();
    }
  }
  FlushAll();
  _exit(code & 0xFF);
}

// ---- probes -----------------------------------------------------------------

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n >= 1 ? static_cast<int>(n) : 1;
}

uint64_t FreePhysicalMemory() {
  // MemAvailable counts reclaimable caches, which is what "free" meant to the
  // callers sizing their caches; sysinfo is the fallback on old kernels.
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  struct sysinfo info{};
  if (sysinfo(&info) != 0) return 0;
  return (static_cast<uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

bool CpuHasMmx() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

std::string DocumentsFolder() { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }
std::string DesktopFolder() { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }

// ---- text input -------------------------------------------------------------

void SetTextInputEnabled(bool on) {
  g_text_input.store(on);
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (on) SDL_StartTextInput();
  else SDL_StopTextInput();
}

bool IsTextInputEnabled() { return g_text_input.load(); }

}  // namespace platform
