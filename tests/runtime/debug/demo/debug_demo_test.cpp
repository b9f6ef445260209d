// A scripted debugger attached to the demo game: the engine is started with
// "/DEBUG:3", stops at a breakpoint, answers a variable query and goes on to
// its end; a second run is ended by the debugger's shutdown message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/debug/debugger.h"
#include "runtime/resources/hash.h"
#include "tests/support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using platform::IpcFrame;

uint32_t Crc(const char* ascii) { return Crc32String(ascii); }

std::string Stop(const IpcFrame& f) {
  if (f.msg != platform::WM_COPYDATA || f.kind != kDbgStopNotice || f.data.size() != kDbgStopNoticeBytes)
    return "not a stop notice (" + std::to_string(f.msg) + ")";
  int32_t line;
  std::memcpy(&line, &f.data[68], 4);
  return std::string(reinterpret_cast<const char*>(f.data.data())) + "(" + std::to_string(line) + ")";
}

int32_t CellInt(const IpcFrame& f) {
  int32_t v = -1;
  if (f.kind == kDbgValueCell && f.data.size() == 16) std::memcpy(&v, &f.data[8], 4);
  return v;
}

class DebuggerOnTheDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: other worktrees may run this test at the same time.
    config_ = tmp_.path();
    fs::create_directories(config_ / "run");
    fs::permissions(config_ / "run", fs::perms::owner_all);
    // The demo's own files in a folder of its own (no saves or log of other
    // runs), with settings and a single-instance lock of its own: other runs
    // of the demo may be going on beside it.
    fs::path game = config_ / "game";
    fs::create_directories(game);
    for (const auto& e : fs::directory_iterator(TAVORO_DEMO_DIR)) {
      std::string name = e.path().filename().string();
      if (name == "savedata" || name == "debugout.log") continue;
      fs::copy(e.path(), game / name, fs::copy_options::recursive);
    }
    pid_ = peer_.SpawnEngine({TAVORO_BINARY, game.string()}, game.string(),
                             {"SDL_VIDEODRIVER=dummy", "XDG_CONFIG_HOME=" + config_.string(),
                              "XDG_RUNTIME_DIR=" + (config_ / "run").string()});
    ASSERT_GT(pid_, 0);
  }

  // The engine's next request; "" when none came. The whole demo runs
  // between two stops, so a loaded machine gets a generous minute.
  IpcFrame Next() {
    IpcFrame f;
    if (!peer_.Receive(&f, 60000)) f.msg = 0;
    return f;
  }
  void Handshake() {
    EXPECT_EQ(Next().msg, kDbgHello);
    EXPECT_EQ(Next().msg, kDbgReady);
  }

  fixtures::TempDir tmp_;
  platform::IpcPeer peer_;
  long pid_ = -1;
  fs::path config_;
};

TEST_F(DebuggerOnTheDemo, StopsAtABreakpointReadsAVariableAndResumes) {
  Handshake();
  int64_t r = -1;
  ASSERT_TRUE(peer_.Send(kDbgAddBreak, Crc("START.KVO"), 20, &r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(peer_.Send(kDbgGo, 0, 0));
  // The go-ahead stops the first line ("$init@GLOBAL"), then the breakpoint.
  EXPECT_EQ(Stop(Next()), "START.KVO(1)");
  ASSERT_TRUE(peer_.Send(kDbgContinue, 0, 0));
  EXPECT_EQ(Stop(Next()), "START.KVO(20)");
  ASSERT_TRUE(peer_.Send(kDbgReadVariable, Crc("@doubled@GLOBAL"), 0, &r));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(CellInt(Next()), 20);
  ASSERT_TRUE(peer_.Send(kDbgContinue, 0, 0));
  // The game ends by itself and says so.
  EXPECT_EQ(Next().msg, kDbgEnding);
  EXPECT_EQ(platform::WaitForProcess(pid_, 60000), 0);
}

TEST_F(DebuggerOnTheDemo, TheDebuggerEndsTheEngine) {
  Handshake();
  ASSERT_TRUE(peer_.Send(kDbgAddBreak, Crc("START.KVO"), 15, nullptr));
  ASSERT_TRUE(peer_.Send(kDbgGo, 0, 0));
  EXPECT_EQ(Stop(Next()), "START.KVO(1)");
  ASSERT_TRUE(peer_.Send(kDbgContinue, 0, 0));
  EXPECT_EQ(Stop(Next()), "START.KVO(15)");
  int64_t r = -1;
  ASSERT_TRUE(peer_.Send(kDbgShutdown, 0, 0, &r));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Next().msg, kDbgEnding);
  EXPECT_EQ(platform::WaitForProcess(pid_, 60000), 0);
}

}  // namespace
