// The script debugger link against a scripted debugger on the other end of a
// socketpair: the handshake, breakpoints, pause and the three steps, variable
// and string replies, the commands refused outside the channel, and peers
// that may not attach.
#include "runtime/debug/debugger.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <chrono>
#include <thread>

#include "platform/ipc.h"
#include "runtime/debug/error.h"
#include "shell/window.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using platform::IpcFrame;

// What the scripted debugger saw, one line per frame: "hello", "ready",
// "stop T.KVO 3", "cell <hash> <type> <word>", "text hello".
std::string Describe(const IpcFrame& f) {
  // Three notices are known by their message number alone; everything else travels as WM_COPYDATA
  // and is told apart by its kind. A record of the wrong size matches no branch and ends as
  // "copydata <kind>", so a layout error shows up as a readable mismatch instead of a read past
  // the end.
  if (f.msg == kDbgHello) return "hello";
  if (f.msg == kDbgReady) return "ready";
  if (f.msg == kDbgEnding) return "ending";
  if (f.msg != platform::WM_COPYDATA) return "msg " + std::to_string(f.msg);
  if (f.kind == kDbgStopNotice && f.data.size() == kDbgStopNoticeBytes) {
    int32_t line;
    std::memcpy(&line, &f.data[68], 4);
    // The name starts at byte 0 and the line number at byte 68; the five bytes before the number
    // must be zero. A zero at byte 63 also guarantees that the name read below has an end.
    bool zeroed = f.data[63] == 0 && f.data[64] == 0 && f.data[65] == 0 && f.data[66] == 0 && f.data[67] == 0;
    return "stop " + std::string(reinterpret_cast<const char*>(f.data.data())) + " " + std::to_string(line) +
           (zeroed ? "" : " (not zeroed)");
  }
  if (f.kind == kDbgValueCell && f.data.size() == 16) {
    // The cell holds the hash at 0, a 16-bit type at 4, the value's word at 8 and a high word at
    // 12. Bytes 6 and 7 are not looked at, and a nonzero high word is reported.
    uint32_t hash, word, high;
    int16_t type;
    std::memcpy(&hash, &f.data[0], 4);
    std::memcpy(&type, &f.data[4], 2);
    std::memcpy(&word, &f.data[8], 4);
    std::memcpy(&high, &f.data[12], 4);
    return "cell " + std::to_string(hash) + " " + std::to_string(type) + " " + std::to_string(word) +
           (high ? " (high word set)" : "");
  }
  // The empty check comes first because back() on an empty vector is undefined. The closing NUL is
  // required but left out of the description.
  if (f.kind == kDbgStringBytes)
    return f.data.empty() || f.data.back() ? "text without its NUL"
                                            : "text " + std::string(f.data.begin(), f.data.end() - 1);
  return "copydata " + std::to_string(f.kind);
}

// The engine runs on the test's own thread while the scripted debugger runs on peer_thread_, and
// the two meet only through the socket. A test's script captures locals by reference, so they must
// be declared before Attach and outlive the join in Finish.
class DebuggerLink : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ClearWindowHooksForTests();
    ResetDebuggerForTests();
  }
  void TearDown() override {
    // Joined before anything is reset, since the script still uses peer_ and seen_. This also
    // covers a test that left early on a fatal assertion: destroying a joinable thread would end
    // the process.
    if (peer_thread_.joinable()) peer_thread_.join();
    ResetDebuggerForTests();
    ClearWindowHooksForTests();
    platform::SetIpcAllowedUidForTests(-1);
    VmTest::TearDown();
  }

  // Starts the scripted debugger on its own thread and attaches the engine
  // to the other end, as "/DEBUG:<descriptor>" on the command line.
  void Attach(std::function<void(platform::IpcPeer&)> script) {
    int engine_fd = -1;
    ASSERT_TRUE(peer_.MakePair(&engine_fd));
    // The peer must be running before ConnectDebugger is called, because that call serves the
    // handshake and waits for the debugger's go-ahead on this thread.
    peer_thread_ = std::thread([this, script] { script(peer_); });
    ConnectDebugger(("tavoro game /DEBUG:" + std::to_string(engine_fd) + " x").c_str());
  }
  void Finish() {
    if (peer_thread_.joinable()) peer_thread_.join();
  }

  // The peer's side of a stop: the notice, then the commands.
  void Expect(const std::string& what) {
    // The argument is only a label for the timeout message and is never compared; the real check
    // is on seen_ afterwards. After five seconds without a frame a line is recorded, so a silent
    // engine gives a mismatch instead of a hang.
    IpcFrame f;
    if (!peer_.Receive(&f, 5000)) {
      seen_.push_back("nothing (waiting for " + what + ")");
      return;
    }
    seen_.push_back(Describe(f));
  }
  int64_t Ask(uint32_t msg, uint64_t w = 0, int64_t l = 0) {
    // -99 stays when no reply comes; no test expects it as a result.
    int64_t r = -99;
    if (!peer_.Send(msg, w, l, &r)) seen_.push_back("no reply to " + std::to_string(msg));
    return r;
  }

  platform::IpcPeer peer_;
  std::thread peer_thread_;
  std::vector<std::string> seen_;  // written by the peer thread until it is joined
};

const char* kSteps = R"(
.func "main" main
.func "f@X" f
main:
  line 1
  int 5
  set.i.p global int "@a@GLOBAL"
  line 2
  callv "f@X" 0
  line 3
  str "hello"
  set.s.p global str "@s$@GLOBAL"
  line 4
  ret
f:
  line 10
  line 11
  ret
)";

std::string Hash32(const std::string& utf8) { return std::to_string(Hash(utf8)); }

TEST_F(DebuggerLink, HandshakeBreakpointsStepsAndVariables) {
  // Breakpoints name a script by the hash of its upper-case file name, the same name that stop
  // notices carry as text.
  uint32_t t_kvo = Hash("T.KVO");
  std::vector<int64_t> results;
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    results.push_back(Ask(kDbgAddBreak, t_kvo, 4));   // 0: added
    results.push_back(Ask(kDbgAddBreak, t_kvo, 4));   // 1: there already
    Ask(kDbgGo);
    Expect("stop at the first line");                 // the go-ahead pauses
    Ask(kDbgStepInto);
    Expect("stop inside f");                          // line 2 at the same depth runs on
    Ask(kDbgStepOver);
    Expect("stop at the next line of f");
    Ask(kDbgStep);
    Expect("stop back in main");
    // A successful read gives two things: the reply 0 and then the cell as a frame of its own,
    // which needs its own Expect. A failed read replies -1 and sends no cell.
    results.push_back(Ask(kDbgReadVariable, Hash("@a@GLOBAL")));  // 0 and the cell
    Expect("the cell of @a");
    results.push_back(Ask(kDbgVariableWord, Hash("@a@GLOBAL")));  // 5
    results.push_back(Ask(kDbgReadVariable, Hash("@none@GLOBAL")));  // -1
    // The word reply is 0 for an unknown variable, just as for one that holds 0; only
    // kDbgReadVariable tells them apart.
    results.push_back(Ask(kDbgVariableWord, Hash("@none@GLOBAL")));  // 0
    Ask(kDbgContinue);
    Expect("the breakpoint at line 4");
    results.push_back(Ask(kDbgVariableWord, Hash("@s$@GLOBAL")));  // an id
    Ask(kDbgReadString, uint64_t(results.back()));
    Expect("the string");
    Ask(kDbgReadString, 0x7FFF0000);  // never reported: nothing comes
    // This read proves the silence before it: had the unknown id produced a frame, the next Expect
    // would have recorded that instead of the cell.
    Ask(kDbgReadVariable, Hash("@a@GLOBAL"));
    Expect("the cell of @a again");
    results.push_back(Ask(kDbgRemoveBreak, t_kvo, 4));  // 0: removed
    results.push_back(Ask(kDbgRemoveBreak, t_kvo, 4));  // 1: not found
    Ask(kDbgContinue);
  });
  // The link is already up here, before any script line has run.
  EXPECT_NE(GetDebuggerWindow(), 0u);
  RunMainOneTurn(kSteps);
  Finish();
  std::vector<std::string> expect = {
      "hello", "ready", "stop T.KVO 1", "stop T.KVO 10", "stop T.KVO 11", "stop T.KVO 3",
      "cell " + Hash32("@a@GLOBAL") + " 0 5", "stop T.KVO 4", "text hello",
      "cell " + Hash32("@a@GLOBAL") + " 0 5"};
  EXPECT_EQ(seen_, expect);
  ASSERT_EQ(results.size(), 9u);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(results[2], 0);
  EXPECT_EQ(results[3], 5);
  EXPECT_EQ(results[4], -1);
  EXPECT_EQ(results[5], 0);
  // The id of the string is chosen by the engine, so the test only requires that it is not zero.
  EXPECT_NE(results[6], 0);
  EXPECT_EQ(results[7], 0);
  EXPECT_EQ(results[8], 1);
  EXPECT_EQ(GlobalText("@s$@GLOBAL"), "hello");
}

TEST_F(DebuggerLink, LocalsByTheSlotsOfTheStoppedFrame) {
  std::vector<int64_t> results;
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    Ask(kDbgAddBreak, Hash("T.KVO"), 7);
    Ask(kDbgGo);
    Expect("the first line");
    Ask(kDbgContinue);
    Expect("the breakpoint");
    results.push_back(Ask(kDbgReadLocal, 0));
    Expect("local 0");
    results.push_back(Ask(kDbgLocalWord, 1));
    results.push_back(Ask(kDbgLocalWord, 2));      // outside the frame
    // The inner cast keeps the upper half of the argument zero: -100 is sent as 4294967196, not
    // sign-extended to 64 bits.
    results.push_back(Ask(kDbgReadLocal, uint64_t(uint32_t(-100))));
    Ask(kDbgContinue);
  });
  RunMainOneTurn(R"(
.func "main" main
main:
  line 6
  locals int float
  int 42
  set.i.p local int - slot=0
  float 1.5
  set.f.p local float - slot=1
  line 7
  ret
)");
  Finish();
  float f = 1.5f;
  uint32_t bits;
  // The word of a float is its raw bit pattern, so 1.5 is compared as 0x3FC00000 and not as a
  // converted number.
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(seen_, (std::vector<std::string>{"hello", "ready", "stop T.KVO 6", "stop T.KVO 7", "cell 0 0 42"}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(uint32_t(results[1]), bits);
  EXPECT_EQ(results[2], 0);
  EXPECT_EQ(results[3], -1);
}

TEST_F(DebuggerLink, OnlyTheFollowedThreadStopsAfterAStep) {
  // Main stops at line 2 and steps again; while main waits, the child's
  // line 21 runs on and only its breakpoint at line 22 stops it.
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    Ask(kDbgAddBreak, Hash("START.KVO"), 22);
    Ask(kDbgGo);
    Expect("the first line of main");
    Ask(kDbgStep);
    Expect("main's next line");
    Ask(kDbgStep);
    Expect("the breakpoint of the child");
    Ask(kDbgContinue);
  });
  AddScript("start", Fill(R"(
.entry main
.func "$child@GLOBAL" child
main:
  line 1
  int {$child@GLOBAL}
  bcall thread_begin 1
  pop
  line 2
  int 0
  bcallv wait 1
  line 3
  ret
child:
  line 21
  line 22
  ret
)"));
  RunMain("start");
  Finish();
  EXPECT_EQ(seen_, (std::vector<std::string>{"hello", "ready", "stop START.KVO 1", "stop START.KVO 2",
                                             "stop START.KVO 22"}));
}

TEST_F(DebuggerLink, TheSixtyFifthBreakpointIsRefusedWithABox) {
  std::vector<int64_t> results;
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    // Each add uses a different line because a duplicate is also answered with 1. With k from 0 to
    // 64, the first 64 fit and only k = 64 is refused.
    for (int k = 0; k < 65; ++k) results.push_back(Ask(kDbgAddBreak, 7, k));
    Ask(kDbgClearBreaks);
    results.push_back(Ask(kDbgAddBreak, 7, 100));
    Ask(kDbgGo);
  });
  Finish();
  ASSERT_EQ(results.size(), 66u);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(results[size_t(k)], 0) << k;
  EXPECT_EQ(results[64], 1);
  EXPECT_EQ(results[65], 0);  // cleared, so room again
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"BreakPointが多すぎます。"});
}

TEST_F(DebuggerLink, CommandsFromOutsideTheChannelAreIgnored) {
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    Ask(kDbgGo);
  });
  Finish();
  // The same messages reaching the window any other way change nothing.
  ClassWndProc(GetMainWindow(), kDbgGo, 0, 0);
  EXPECT_EQ(ClassWndProc(GetMainWindow(), kDbgAddBreak, 1, 2), 0);
  EXPECT_FALSE(IsDebuggerRequest());
}

TEST_F(DebuggerLink, NoNumberOrZeroAttachesNothing) {
  // The last line shows that the number is judged by its value: "000" counts as zero.
  for (const char* line : {"tavoro", "tavoro /DEBUG:", "tavoro /DEBUG:0", "/DEBUG:000 game"}) {
    ConnectDebugger(line);
    EXPECT_EQ(GetDebuggerWindow(), 0u) << line;
  }
  // SetUp cleared the hooks, so a check found here could only have been installed by one of these
  // calls.
  EXPECT_EQ(Hooks().debugger_line_check, nullptr);
}

TEST_F(DebuggerLink, APeerOfAnotherUserIsRefused) {
  // Set before Attach, because the peer's user is checked while connecting, before the hello is
  // sent.
  platform::SetIpcAllowedUidForTests(4242);  // the peer (we) is someone else now
  Attach([&](platform::IpcPeer&) {
    Expect("hello");  // the engine hangs up instead
  });
  Finish();
  EXPECT_EQ(GetDebuggerWindow(), 0u);
  // Here the timeout line of Expect is the wanted result.
  EXPECT_EQ(seen_, std::vector<std::string>{"nothing (waiting for hello)"});
}

TEST_F(DebuggerLink, ASocketOnlyInAPrivateFolder) {
  fs::path dir = fs::temp_directory_path() / ("tavoro-dbg-" + std::to_string(Hash32("x").size()) +
                                              std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Clears what an earlier run with the same name may have left, so the socket path is free for
  // Listen.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / "link").string();
  // Open to others: refused before anything connects.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(peer_.Listen(path));
  ConnectDebugger(("/DEBUG:" + path).c_str());
  EXPECT_EQ(GetDebuggerWindow(), 0u);
  // The zero timeout does not wait. A connection made by the call above would already be pending,
  // so false means that none was tried.
  EXPECT_FALSE(peer_.Accept(0));
  // Ours alone: attached.
  fs::permissions(dir, fs::perms::owner_all);
  peer_thread_ = std::thread([&] {
    // On failure nothing is recorded, and the comparison of seen_ below reports it.
    if (!peer_.Accept(5000)) return;
    Expect("hello");
    Expect("ready");
    Ask(kDbgGo);
  });
  ConnectDebugger(("/DEBUG:" + path).c_str());
  Finish();
  EXPECT_NE(GetDebuggerWindow(), 0u);
  EXPECT_EQ(seen_, (std::vector<std::string>{"hello", "ready"}));
  peer_.Close();
  fs::remove_all(dir);
}

TEST_F(DebuggerLink, ADebuggerThatGoesAwayLetsTheGameGoOn) {
  Attach([&](platform::IpcPeer& p) {
    Expect("hello");
    Expect("ready");
    Ask(kDbgGo);
    Expect("the first line");
    p.Close();  // gone while the engine is stopped
  });
  RunMainOneTurn(kSteps);
  Finish();
  EXPECT_EQ(GetDebuggerWindow(), 0u);
  EXPECT_EQ(GlobalText("@s$@GLOBAL"), "hello");  // the script ran to its end
}

TEST_F(DebuggerLink, BytesThatAreNoFrameCloseTheLink) {
  Attach([&](platform::IpcPeer& p) {
    Expect("hello");
    Expect("ready");
    Ask(kDbgGo);
    Expect("the first line");
    std::vector<uint8_t> junk(32, 0xFF);  // flags no frame has
    // The peer leaves its own end open, so the window being gone afterwards shows that the engine
    // closed the link.
    p.SendRaw(junk.data(), junk.size());
  });
  RunMainOneTurn(kSteps);
  Finish();
  EXPECT_EQ(GetDebuggerWindow(), 0u);
  EXPECT_EQ(GlobalText("@s$@GLOBAL"), "hello");
}

TEST_F(DebuggerLink, ADebuggerSlowToAnswerIsWaitedForAfterAsking) {
  // Set before Attach, since the waiting happens inside ConnectDebugger.
  SetDebuggerIdleRoundsForTests(3);
  platform::QueueBoxAnswer(platform::BoxAnswer::Yes);
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // far more than three rounds
    Ask(kDbgGo);
  });
  Finish();
  EXPECT_NE(GetDebuggerWindow(), 0u);
  // Only the first box is examined, as the 300 ms may last through several waits. Later boxes find
  // the queue empty and get the Yes/No default, which is Yes as well, so the engine keeps waiting.
  ASSERT_FALSE(platform::ShownBoxes().empty());
  const platform::BoxRequest& b = platform::ShownBoxes()[0];
  EXPECT_EQ(platform::Cp932ToUtf8(b.text), "デバッガが応答していません。もう１０秒待ちますか？");
  EXPECT_EQ(b.buttons, platform::BoxButtons::YesNo);
  EXPECT_EQ(b.icon, platform::BoxIcon::Error);
}

TEST_F(DebuggerLink, TheEndingIsToldOnce) {
  Attach([&](platform::IpcPeer&) {
    Expect("hello");
    Expect("ready");
    Ask(kDbgGo);
    // The peer is already waiting here when DisconnectDebugger runs on the test's thread, or gets
    // here soon after; the frame stays in the socket until it is read.
    Expect("the farewell");
  });
  DisconnectDebugger();
  DisconnectDebugger();
  Finish();
  EXPECT_EQ(seen_, (std::vector<std::string>{"hello", "ready", "ending"}));
}

}  // namespace
}  // namespace vmtest
