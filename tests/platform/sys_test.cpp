/*
 * Checks process exit, machine probes, the text input switch and the lookup of the user's document
 * and desktop folders. Exit tests run their statement in a child process and judge it by exit code
 * and standard error, so handlers added there never reach the test process. Folder tests build a
 * throwaway home, steer the lookup through environment variables and a user-dirs.dirs file, and
 * put the environment back after each case.
 */
#include "platform/sys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

// ---- exit ---------------------------------------------------------------------

void PrintFirst() { std::fputs("first\n", stderr); }
void PrintSecond() { std::fputs("second\n", stderr); }
void PrintThird() { std::fputs("third\n", stderr); }
void ExitAgain() {
  std::fputs("again\n", stderr);
  ExitProcess(3);
}

// The pattern is anchored at both ends, so a handler that ran twice or out of order would fail the
// match.
TEST(ExitProcessDeathTest, HandlersRunNewestFirstOnce) {
  EXPECT_EXIT(
      {
        AddExitHandler(PrintFirst);
        AddExitHandler(PrintSecond);
        AddExitHandler(PrintThird);
        ExitProcess(-1);
      },
      ::testing::ExitedWithCode(255), "^third\nsecond\nfirst\n$");
}

// The system reports the low eight bits of the code: 256 becomes 0, and -2 becomes 254.
TEST(ExitProcessDeathTest, ExitCodeIsTheLowByte) {
  struct Case {
    int code, seen;
  } cases[] = {{0, 0}, {3, 3}, {-1, 255}, {256, 0}, {-2, 254}};
  for (const auto& c : cases)
    EXPECT_EXIT(ExitProcess(c.code), ::testing::ExitedWithCode(c.seen), "") << c.code;
}

// A handler that exits again ends the process there: no loop, no second run
// of any handler, the older handlers skipped.
TEST(ExitProcessDeathTest, ExitFromAHandlerEndsAtOnce) {
  // ExitAgain was added last and so runs first; its code 3 replaces the 7, and "first" is never
  // printed.
  EXPECT_EXIT(
      {
        AddExitHandler(PrintFirst);
        AddExitHandler(ExitAgain);
        ExitProcess(7);
      },
      ::testing::ExitedWithCode(3), "^again\n$");
}

TEST(ExitProcessDeathTest, FlushesBufferedOutput) {
  // Standard error is normally unbuffered, so full buffering is switched on to hold the text back
  // until exit. The buffer is static because the stream still uses it while the process shuts
  // down.
  EXPECT_EXIT(
      {
        static char buffer[4096];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("buffered", stderr);
        ExitProcess(0);
      },
      ::testing::ExitedWithCode(0), "^buffered$");
}

// ---- probes -------------------------------------------------------------------

TEST(SysProbes, Machine) {
  EXPECT_GE(ProcessorCount(), 1);
  // The standard library may return 0 when it cannot tell, which leaves nothing to compare with.
  if (unsigned hw = std::thread::hardware_concurrency(); hw > 0) {
    EXPECT_EQ(ProcessorCount(), static_cast<int>(hw));
  }
  // More than 1 MiB, a floor low enough for a busy machine.
  EXPECT_GT(FreePhysicalMemory(), 1u << 20);
#if defined(__x86_64__)
  EXPECT_TRUE(CpuHasMmx());  // part of every x86-64 processor
#endif
}

// The switch is process-wide and starts on, so the test ends by turning it on again.
TEST(SysProbes, TextInputStateWithoutVideo) {
  EXPECT_TRUE(IsTextInputEnabled());
  SetTextInputEnabled(false);
  EXPECT_FALSE(IsTextInputEnabled());
  SetTextInputEnabled(true);
  EXPECT_TRUE(IsTextInputEnabled());
}

// ---- special folders ----------------------------------------------------------

class EnvGuard {
 public:
  // Saves a copy of the old value before changing it, since setenv may reuse that storage. An
  // empty optional removes the variable. The name is kept as a pointer and must outlive the guard;
  // the callers here pass literals.
  EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~EnvGuard() { Set(old_); }
  // A copy would restore the variable a second time, at the wrong moment.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void Set(const std::optional<std::string>& v) {
    if (v) setenv(name_, v->c_str(), 1);
    else unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SysFolders, XdgLookupOrder) {
  const fs::path home = fs::temp_directory_path() / ("tavoro_sys_test_" + std::to_string(std::random_device()()));
  // Each row pairs an environment and file content with the two expected folders. In the invalid
  // row every line fails for its own reason: a relative path, $HOMEX instead of $HOME, a longer
  // key name, and a value without quotes. Both folders then fall back to their defaults. Trailing
  // slashes are dropped, so "/mnt/desk/" gives "/mnt/desk".
  struct Case {
    const char* name;
    const char* docs_env;      // XDG_DOCUMENTS_DIR, or none
    bool xdg_config_home;      // user-dirs.dirs under $XDG_CONFIG_HOME, else under ~/.config
    const char* dirs;          // user-dirs.dirs content, or none
    std::string docs, desktop; // "~" stands for the home folder
  } cases[] = {
      {"nothing", nullptr, false, nullptr, "~/Documents", "~/Desktop"},
      {"home relative and absolute", nullptr, false,
       "XDG_DOCUMENTS_DIR=\"$HOME/文書\"\nXDG_DESKTOP_DIR=\"/mnt/desk/\"\n", "~/文書", "/mnt/desk"},
      {"config home", nullptr, true, "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n", "~/Documents", "~/デスクトップ"},
      {"comments, last line wins", nullptr, false,
       "# XDG_DOCUMENTS_DIR=\"$HOME/no\"\n  XDG_DOCUMENTS_DIR=\"$HOME/one\"\nXDG_DOCUMENTS_DIR=\"$HOME/two\"\n", "~/two",
       "~/Desktop"},
      {"invalid values ignored", nullptr, false,
       "XDG_DOCUMENTS_DIR=\"rel/docs\"\nXDG_DESKTOP_DIR=\"$HOMEX/d\"\nXDG_DOCUMENTS_DIRX=\"/x\"\nXDG_DESKTOP_DIR=/nq\n",
       "~/Documents", "~/Desktop"},
      {"home itself", nullptr, false, "XDG_DESKTOP_DIR=\"$HOME/\"\n", "~/Documents", "~"},
      {"environment first", "/env/docs/", false, "XDG_DOCUMENTS_DIR=\"$HOME/file\"\n", "/env/docs", "~/Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty home, or a user-dirs.dirs from the row before would still be
    // found.
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path config = c.xdg_config_home ? home / "cfg" : home / ".config";
    if (c.dirs) {
      fs::create_directories(config);
      std::ofstream(config / "user-dirs.dirs") << c.dirs;
    }
    EnvGuard h("HOME", home.string());
    // Removed when the row does not use it, so a setting on the developer's machine cannot
    // redirect the lookup.
    EnvGuard x("XDG_CONFIG_HOME", c.xdg_config_home ? std::optional<std::string>(config.string()) : std::nullopt);
    EnvGuard d("XDG_DOCUMENTS_DIR", c.docs_env ? std::optional<std::string>(c.docs_env) : std::nullopt);
    // Unset in every row, so the desktop result comes from the file or the default.
    EnvGuard k("XDG_DESKTOP_DIR", std::nullopt);
    // With home /h, "~/Desktop" becomes "/h/Desktop" and a bare "~" becomes "/h" with no slash;
    // absolute paths pass unchanged.
    auto expand = [&](const std::string& p) { return p.rfind('~', 0) == 0 ? home.string() + p.substr(1) : p; };
    EXPECT_EQ(DocumentsFolder(), expand(c.docs));
    EXPECT_EQ(DesktopFolder(), expand(c.desktop));
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace platform
