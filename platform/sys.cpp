/*
 * Offers process, desktop and file services on top of POSIX, Linux's /proc and SDL. Most of the
 * functions stand alone; the state they share is the list of exit handlers, the descriptor of the
 * instance lock and the flags for text input and screen saver, which also work while SDL video is
 * down. Handlers given to AddExitHandler run only through ExitProcess, which ends with _exit. The
 * functions that change a folder entry or the current directory also drop the folder cache of the
 * fs module.
 */
#include "platform/sys.h"

#include <SDL.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/ui.h"

namespace platform {

namespace {

// Guards the list only; no handler runs while it is held.
std::mutex g_exit_mutex;
std::vector<void (*)()> g_exit_handlers;
std::atomic<bool> g_exiting{false};

std::atomic<bool> g_text_input{true};  // the input method starts on

// _exit writes out no buffers, so both the C++ streams and the C ones must be flushed by hand.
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
  // sysconf answers -1 when it has no limit to give, hence the fixed size.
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
    // A backslash takes the next character as it is, so an escaped quote does not end the value.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    raw += v[i];
  }
  if (i == v.size()) return {};  // no closing quote
  // "$HOME" must be the whole text or be followed by "/". "$HOMEX/a" fails here and, as it does
  // not start with "/", below as well. With the home "/home/u", "$HOME/Docs/" gives
  // "/home/u/Docs".
  if (raw.rfind("$HOME", 0) == 0 && (raw.size() == 5 || raw[5] == '/')) {
    if (home.empty()) return {};
    return StripTrailingSlash(home + raw.substr(5));
  }
  if (!raw.empty() && raw[0] == '/') return StripTrailingSlash(raw);
  return {};
}

// Looks in the environment first, then in user-dirs.dirs, then takes the fallback name below the
// home folder. The result is not checked for existence, and it is empty when nothing was set and
// there is no home.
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
      // The key must be followed directly by "=". The size check comes first because it makes
      // l[k.size()] a valid index.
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

// Runs the handlers last added first, then flushes and ends the process; it does not return.
void ExitProcess(int code) {
  // Only the first call runs handlers; a call from inside a handler (or from
  // another thread meanwhile) ends the process at once.
  if (!g_exiting.exchange(true)) {
    for (;;) {
      void (*fn)() = nullptr;
      {
        // The lock is released before the handler runs, so a handler may call AddExitHandler
        // without a deadlock, and what it adds still runs in this loop.
        std::lock_guard lock(g_exit_mutex);
        if (g_exit_handlers.empty()) break;
        fn = g_exit_handlers.back();
        g_exit_handlers.pop_back();
      }
      fn();
    }
  }
  FlushAll();
  // Skips atexit functions and static destructors. Only the low byte is kept: -1 ends as 255 and
  // 256 as 0.
  _exit(code & 0xFF);
}

// ---- probes -----------------------------------------------------------------

int LcidOfLocaleName(std::string_view name) {
  static constexpr struct {
    const char* name;
    int lcid;
  } kLocales[] = {
      {"ja_JP", 0x0411}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
      {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"ko_KR", 0x0412}, {"de_DE", 0x0407},
      {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"it_IT", 0x0410},
      {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ru_RU", 0x0419}, {"nl_NL", 0x0413}, {"pl_PL", 0x0415},
      {"sv_SE", 0x041D}, {"fi_FI", 0x040B}, {"da_DK", 0x0406}, {"nb_NO", 0x0414}, {"th_TH", 0x041E},
  };
  // Cuts off encoding and modifier: "ja_JP.UTF-8" is looked up as "ja_JP". Names not in the table,
  // such as "C", get the en_US number.
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  for (const auto& l : kLocales)
    if (base == l.name) return l.lcid;
  return 0x0409;
}

int SystemDefaultLcid() {
  // The first variable that is set and not empty decides, even if its locale is unknown.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return LcidOfLocaleName(v);
  }
  return 0x0409;
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; callers get at least 1.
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
    // Takes the rest of the line, not one word: some lines have no unit, and reading a word would
    // then swallow the next key.
    std::getline(in, unit);
    // The file counts in units of 1024 bytes.
    if (key == "MemAvailable:") return value * 1024;
  }
  struct sysinfo info{};
  if (sysinfo(&info) != 0) return 0;
  // The fields count blocks of mem_unit bytes. The cast makes the sum and the product 64 bits
  // wide.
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
std::string PicturesFolder() { return UserDir("XDG_PICTURES_DIR", "Pictures"); }

// ---- text input -------------------------------------------------------------

void SetTextInputEnabled(bool on) {
  // Stored even when SDL video is down, and IsTextInputEnabled answers from this flag alone, not
  // from SDL.
  g_text_input.store(on);
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (on) SDL_StartTextInput();
  else SDL_StopTextInput();
}

bool IsTextInputEnabled() { return g_text_input.load(); }

}  // namespace platform

// ---- start-up services ------------------------------------------------------

namespace platform {

namespace {

// The open descriptor is the lock: closing it, or the end of the process, gives the lock up. -1
// means none is held.
int g_instance_fd = -1;
std::atomic<bool> g_saver_enabled{true};

// Each process has to get the same number for the same name, which std::hash does not promise from
// one program to another.
uint64_t Fnv1a64(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string TempFolder() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') return StripTrailingSlash(t);
  return "/tmp";
}

// write may take fewer bytes than asked, so it is called until all are gone. An interrupted call
// is repeated, another error ends it with a part written.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  // readlink adds no closing NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // The folder of "/app" is "/", where cutting at the slash would leave an empty string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool SetCurrentDirectory(const std::string& utf8_path) {
  if (utf8_path.empty() || chdir(utf8_path.c_str()) != 0) return false;
  // Relative paths now mean other folders, so listings kept from before no longer fit.
  InvalidateFolderCache();
  return true;
}

// Takes an flock on a file named after the instance and does not wait for it. A second call with a
// name this process already holds answers HeldElsewhere, as each open counts as a separate owner.
InstanceLock AcquireInstanceLock(std::string_view name, std::string* lock_path) {
  std::string folder;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') folder = StripTrailingSlash(r);
  else folder = TempFolder();
  char file[64];
  // The hash makes a file name of 29 characters from a name of any length or content, so it fits
  // the buffer and holds no slash but the first.
  std::snprintf(file, sizeof file, "/tavoro-%016llx.lock", static_cast<unsigned long long>(Fnv1a64(name)));
  std::string path = folder + file;
  if (lock_path) *lock_path = path;
  // Always a fresh open: a lock held through a descriptor this process got
  // from its parent must still count as another instance's.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which may change it.
    bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
  }
  // A lock held under another name is given up only now that the new one is held.
  if (g_instance_fd >= 0) close(g_instance_fd);
  g_instance_fd = fd;
  return InstanceLock::Acquired;
}

// The file stays on disk: the lock is what counts, not whether the file exists. Removing it could
// let two processes each lock a different file of the same name.
void ReleaseInstanceLock() {
  if (g_instance_fd < 0) return;
  close(g_instance_fd);
  g_instance_fd = -1;
}

bool IsScreenSaverEnabled() {
  // With video up SDL is asked, since it may have switched the saver by itself; the flag answers
  // only while video is down.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return SDL_IsScreenSaverEnabled() == SDL_TRUE;
  return g_saver_enabled.load();
}

void SetScreenSaverEnabled(bool on) {
  g_saver_enabled.store(on);
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (on) SDL_EnableScreenSaver();
  else SDL_DisableScreenSaver();
}

// Headless, or when video cannot start, the fields keep their defaults.
DesktopInfo GetDesktopInfo() {
  DesktopInfo d;
  if (IsHeadless()) return d;
  bool inited_here = false;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    // The window sets the screen saver policy itself; SDL must not switch it
    // off on its own while it is up for this question.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return d;
    inited_here = true;
  }
  int n = SDL_GetNumVideoDisplays();
  SDL_Rect all{}, r{};
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    if (!any) {
      // The first display that answers sets the primary size and starts the union. 1920x1080 at
      // 0,0 with 1280x1024 at -1280,0 gives x = -1280, width 3200 and height 1080.
      all = r;
      d.primary_width = r.w;
      d.primary_height = r.h;
      any = true;
    } else {
      SDL_UnionRect(&all, &r, &all);
    }
  }
  if (any) {
    d.x = all.x;
    d.y = all.y;
    d.width = all.w;
    d.height = all.h;
  }
  // Video that was already up is left alone, since the window may be using it.
  if (inited_here) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return d;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  // A path that cannot be examined gives false, so true also means that both exist.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

bool IsReadOnlyFileSystem(const std::string& path) {
  struct statvfs v{};
  // A failed query counts as not read-only, so false is no proof that the path can be written.
  if (statvfs(path.c_str(), &v) != 0) return false;
  return (v.f_flag & ST_RDONLY) != 0;
}

// Copies into a temporary beside the target and renames it at the end, so the target name shows
// either the old file or the complete new one.
bool CopyFileAtomic(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  // Same folder as the target, because rename does not work across file systems.
  std::string tmp = to + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  // mkostemp writes the name it chose into the buffer, hence the writable copy with its own NUL.
  int out = mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // Zero is the end of the file, a negative count an error already noted in ok; both leave the
    // loop.
    if (n <= 0) break;
    if (!WriteAll(out, buf.data(), size_t(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the last write, which would change them again. fsync comes before the
  // rename, so the new name does not appear ahead of its data.
  ok = ok && fchmod(out, st.st_mode & 0777) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
  // close stands first so that it is called even when ok is already false.
  ok = close(out) == 0 && ok;
  ok = ok && rename(name.data(), to.c_str()) == 0;
  if (!ok) unlink(name.data());
  InvalidateFolderCache();
  return ok;
}

bool RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return false;
  InvalidateFolderCache();
  return true;
}

}  // namespace platform
