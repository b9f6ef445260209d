// Development support: the compiler flow with a fake compiler script (a
// stale compiled script refreshed, a failed compile keeping the old one, a
// source alone compiled, a compiler that never ends), the editor's argument
// vector and its launch, the development error text and the watch list.
#include "runtime/debug/devsupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/statusbar.h"
#include "platform/window.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/settings.h"
#include "shell/mainwnd.h"
#include "shell/msgbox.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;

// Drives script loading, compiling and the editor launch against a real temporary folder, where
// small shell scripts play the compiler and the editor, and then reads back the files they leave.
// The fixture builds a main window, the game folder and the fake compiler for each test and
// removes them afterwards. A test chooses the outcome through file times and through marker files
// named "fail" and "hang", and calls.txt tells whether the compiler ran and with which arguments.
// The last tests need no child process: they check the error text and the watch list directly.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}
// WriteFile has closed its stream by the time it returns, so the script is complete before it gets
// the execute permission without which it could not be started.
void WriteScript(const fs::path& p, const std::string& body) {
  WriteFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}
// A file another program writes shows up within a few seconds of real time.
bool AppearsSoon(const fs::path& p) {
  // 500 tries of 10 ms make about five seconds; the return looks once more after the last sleep.
  // Only the existence of the file is tested, not that its writer has finished.
  for (int k = 0; k < 500 && !fs::exists(p); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

// The game folder holds "a.kvo" and its source "a.kvs" beside the fake
// compiler "TavoroCompile", which notes its folder and arguments, then
// (unless told to fail or to hang) writes "new.kvo" as the compiled script.
class DevSupport : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetDevSupportForTests();
    // Without this LoadObject uses compiled scripts as they are and never starts the compiler.
    SetDevelopmentToolsForTests(true);
    ClearWindowHooksForTests();
    platform::ResetMessageQueueForTests();
    platform::WindowDesc desc;
    desc.title = "dev";
    // The compiler's finished and failed messages arrive through this window procedure.
    desc.proc = ClassWndProc;
    win_ = platform::CreateMainWindow(desc);
    ASSERT_NE(win_, 0u);
    SetMainWindow(win_);
    AddWindowHook(MainWndProc);

    // The seed and the test name keep the folders of different tests apart; remove_all clears what
    // a broken-off run with the same name left behind.
    game_ = fs::temp_directory_path() / ("tavoro-dev-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(game_);
    fs::create_directories(game_);
    SetBaseFolder(game_.string());
    // "${src%.*}" drops the extension, so /sX/a.kvs leads to X/a.kvo. The failing branch
    // overwrites the compiled script before it exits with 1, which makes a restored "OLD" visible.
    // exec lets the sleep take over the shell's own process, so stopping the compiler ends the
    // sleep too.
    WriteScript(game_ / "TavoroCompile", R"(dir=$(dirname "$0")
echo "$PWD $*" >> "$dir/calls.txt"
for a in "$@"; do case "$a" in /s*) src="${a#/s}";; esac; done
[ -e "$dir/fail" ] && { echo broken > "${src%.*}.kvo"; exit 1; }
[ -e "$dir/hang" ] && exec sleep 30
cp "$dir/new.kvo" "${src%.*}.kvo"
)");
    WriteFile(game_ / "new.kvo", "NEW");
  }
  void TearDown() override {
    // The hooks go before the window, so that MainWndProc does not see the messages of its
    // destruction.
    ClearWindowHooksForTests();
    platform::DestroyWindow(win_);
    SetMainWindow(0);
    platform::ResetMessageQueueForTests();
    SetEditorAndWatchListForTests("", "");
    ResetDevSupportForTests();
    fs::remove_all(game_);
    VmTest::TearDown();
  }
  // The compiled script and its source, the source the given 100 ns units later.
  void Pair(int64_t source_later) {
    WriteFile(game_ / "a.kvo", "OLD");
    WriteFile(game_ / "a.kvs", "source");
    uint64_t t = 130000000000000000ull;
    // The times are set after both files are written, since writing would replace them with the
    // current time.
    platform::SetFileWriteTime((game_ / "a.kvo").string(), t);
    platform::SetFileWriteTime((game_ / "a.kvs").string(), uint64_t(int64_t(t) + source_later));
    // The files were written past the engine, so its cached folder listing has to be dropped
    // before the next lookup.
    platform::InvalidateFolderCache();
  }
  std::string Calls() { return ReadFile(game_ / "calls.txt"); }
  // One line of calls.txt: the working folder, a space, then the arguments, with the full path of
  // the source joined to /s.
  std::string CallFor(const std::string& source) {
    return game_.string() + " /f /t /d /txt /s" + (game_ / source).string() + "\n";
  }

  WindowHandle win_ = 0;
  fs::path game_;
};

TEST_F(DevSupport, ANewerSourceIsCompiledInItsFolder) {
  // 41 units of 100 ns are 4.1 microseconds, just past the tolerance of 4.
  Pair(41);
  // Folder, extension and letter case of the name do not matter: this finds a.kvo and a.kvs. The
  // result is 1 when a compile was attempted, even a failed one, and 0 when the compiled script
  // was used as it was.
  EXPECT_EQ(LoadObject("dir\\A.txt"), 1);
  EXPECT_EQ(Calls(), CallFor("a.kvs"));
  EXPECT_EQ(ReadFile(game_ / "a.kvo"), "NEW");
  EXPECT_FALSE(fs::exists(game_ / "a.kvo.old"));
  EXPECT_TRUE(IsCompileFinished());
}

// Compiled scripts in a data folder of the game have their sources in the
// game folder above it: that source is compiled and opened in the editor.
TEST_F(DevSupport, ACompiledScriptInADataFolderHasItsSourceInTheGameFolder) {
  fs::create_directories(game_ / "scenario");
  WriteFile(game_ / "scenario" / "a.kvo", "OLD");
  WriteFile(game_ / "a.kvs", "source");
  uint64_t t = 130000000000000000ull;
  platform::SetFileWriteTime((game_ / "scenario" / "a.kvo").string(), t);
  platform::SetFileWriteTime((game_ / "a.kvs").string(), t + 41);
  // Mounts the data folder, so that "a" is found as scenario/a.kvo; the unmount at the end undoes
  // this.
  ASSERT_EQ(ArcOpen("scenario", false), 0);
  platform::InvalidateFolderCache();
  EXPECT_EQ(LoadObject("a"), 1);
  EXPECT_EQ(Calls(), CallFor("a.kvs"));
  fs::path out = game_ / "editor.txt";
  // The output is written under another name and then renamed, so AppearsSoon cannot catch a
  // half-written file.
  WriteScript(game_ / "ed", "echo \"$*\" > \"" + out.string() + ".part\"; mv \"" + out.string() + ".part\" \"" +
                                out.string() + "\"\n");
  SetEditorAndWatchListForTests(platform::Utf8ToCp932((game_ / "ed").string() + " %fn%").c_str(), "");
  fs::remove(game_ / "a.kvo");  // what the fake compiler left beside the source
  platform::InvalidateFolderCache();
  // The compiled script's name goes in and its source comes out; the command has no %line%, so the
  // 3 does not appear.
  OpenErrorInEditor("A.KVO", 3);
  ASSERT_TRUE(AppearsSoon(out));
  EXPECT_EQ(ReadFile(out), (game_ / "a.kvs").string() + "\n");
  UnmountAllForTests();
}

TEST_F(DevSupport, ASourceWithinFourMicrosecondsIsNotNewer) {
  // Exactly 4 microseconds still counts as the same age, so the compiler does not run.
  Pair(40);
  EXPECT_EQ(LoadObject("a"), 0);
  EXPECT_FALSE(fs::exists(game_ / "calls.txt"));
  EXPECT_EQ(ReadFile(game_ / "a.kvo"), "OLD");
}

TEST_F(DevSupport, AFailedCompileKeepsTheOldCompiledScript) {
  Pair(1000);
  WriteFile(game_ / "fail", "");
  EXPECT_EQ(LoadObject("a"), 1);
  EXPECT_EQ(Calls(), CallFor("a.kvs"));
  // The fake had already written "broken" here, so "OLD" means the old script was put back, not
  // merely left alone.
  EXPECT_EQ(ReadFile(game_ / "a.kvo"), "OLD");
  EXPECT_FALSE(fs::exists(game_ / "a.kvo.old"));
}

TEST_F(DevSupport, ACompilerThatNeverEndsIsStoppedAndTheOldScriptKept) {
  Pair(1000);
  WriteFile(game_ / "hang", "");
  // Shortens the time a compiler is given, so that the test need not sit out the fake's 30 seconds
  // of sleep.
  SetCompileLimitForTests(300);
  EXPECT_EQ(LoadObject("a"), 1);
  EXPECT_EQ(ReadFile(game_ / "a.kvo"), "OLD");
  EXPECT_EQ(platform::WatchedChildCount(), 0);
}

TEST_F(DevSupport, ACompilerThatCannotStartLeavesEverythingAsItWas) {
  Pair(1000);
  fs::remove(game_ / "TavoroCompile");
  EXPECT_EQ(LoadObject("a"), 1);
  EXPECT_EQ(ReadFile(game_ / "a.kvo"), "OLD");
  // The result is still 1, but a compiler that never started does not set the finished flag.
  EXPECT_FALSE(IsCompileFinished());
}

TEST_F(DevSupport, ACompiledScriptWithoutSourceOrInPackagedModeIsUsedAsItIs) {
  WriteFile(game_ / "a.kvo", "OLD");
  EXPECT_EQ(LoadObject("a"), 0);
  // This source is new enough to be compiled in a development run, so the zeros below come from
  // the mode and the switch alone.
  Pair(1000);
  ForcePackagedMode(1);
  EXPECT_EQ(LoadObject("a"), 0);
  // Back to development mode, so that only the switch can stop the compile.
  ForcePackagedMode(0);
  SetDevelopmentToolsForTests(false);  // a run that was packaged at start-up
  EXPECT_EQ(LoadObject("a"), 0);
  EXPECT_FALSE(fs::exists(game_ / "calls.txt"));
}

TEST_F(DevSupport, ASourceAloneIsCompiled) {
  WriteFile(game_ / "b.txt", "source");
  EXPECT_EQ(LoadObject("b"), 1);
  EXPECT_EQ(Calls(), CallFor("b.txt"));
  EXPECT_EQ(ReadFile(game_ / "b.kvo"), "NEW");
  // FileExists asks the engine's own lookup; it sees the new script although the test did not
  // invalidate the folder cache.
  EXPECT_TRUE(FileExists("b.kvo"));
}

TEST_F(DevSupport, NeitherCompiledScriptNorSourceIsAnErrorUntilCancel) {
  // The compiled script turns up while the box is open: Retry finds it.
  platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
  static fs::path late;
  late = game_ / "c.kvo";
  // The hook runs as the box comes up, so c.kvo exists by the time Retry looks again. It has no
  // source, hence the 0, and one box is enough.
  SetUiHook([] { WriteFile(late, "LATE"); });
  EXPECT_EQ(LoadObject("c"), 0);
  SetUiHook(nullptr);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"LoadObject : ファイル[c.kvo]が存在しません。"});
}

TEST_F(DevSupport, TheCompilerMessagesSetTheFlagAndAFailureForgetsTheDrop) {
  SetDroppedFile("x.kvs");
  // The messages are handed straight to the window procedure, with no compiler involved. Success
  // keeps the dropped file's name, failure clears it.
  ClassWndProc(win_, kCompileFinished, 0, 0);
  EXPECT_TRUE(IsCompileFinished());
  EXPECT_STREQ(GetDroppedFile(), "x.kvs");
  ClassWndProc(win_, kCompileFailed, 0, 0);
  EXPECT_STREQ(GetDroppedFile(), "");
}

TEST_F(DevSupport, ADroppedSourceStartsTheCompilerAndReturnsAtOnce) {
  WriteFile(game_ / "d.kvs", "source");
  SetDroppedFile(platform::Utf8ToCp932((game_ / "d.kvs").string()).c_str());
  EXPECT_EQ(CompileDroppedScript(), 1);
  // The call does not wait for the compiler, so the result has to be waited for here.
  EXPECT_TRUE(AppearsSoon(game_ / "d.kvo"));
  SetDroppedFile("");
  EXPECT_EQ(CompileDroppedScript(), 0);
}

// --- the editor ----------------------------------------------------------------

TEST_F(DevSupport, EditorArgumentVectors) {
  // Quotes group a word and are dropped, and %line% is replaced inside a word, so /J%line% becomes
  // /J12. The first %fn% becomes one argument even though the path holds a space; a second one
  // stays as it is. "none" and a blank command give no arguments, which means no editor.
  struct Case {
    const char* command;
    std::vector<std::string> argv;
  } cases[] = {
      {"editor %fn%", {"editor", "/g/a b.kvs"}},
      {"\"/opt/my editor/ed\" /J%line% %fn%", {"/opt/my editor/ed", "/J12", "/g/a b.kvs"}},
      {"ed +%line%", {"ed", "+12"}},                      // no %fn%: only the line
      {"ed %fn% %fn% --line=%line%x", {"ed", "/g/a b.kvs", "%fn%", "--line=12x"}},
      {"ed \"%fn%\"", {"ed", "/g/a b.kvs"}},
      {"none", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(EditorArgv(c.command, "/g/a b.kvs", 12), c.argv) << c.command;
}

TEST_F(DevSupport, TheEditorOpensTheSourceAtTheLine) {
  Pair(0);
  fs::path out = game_ / "editor.txt";
  WriteScript(game_ / "ed", "echo \"$*\" > \"" + out.string() + ".part\"; mv \"" + out.string() + ".part\" \"" +
                                out.string() + "\"\n");
  SetEditorAndWatchListForTests(platform::Utf8ToCp932((game_ / "ed").string() + " -l%line% %fn%").c_str(), "");
  static int ui;
  ui = 0;
  SetUiHook([] { ++ui; });
  OpenErrorInEditor("A.KVO", 7);
  SetUiHook(nullptr);
  ASSERT_TRUE(AppearsSoon(out));
  EXPECT_EQ(ReadFile(out), "-l7 " + (game_ / "a.kvs").string() + "\n");
  EXPECT_EQ(ui, 1);
}

TEST_F(DevSupport, TheErrorReporterOpensTheEditorOnlyWhenAsked) {
  fs::path out = game_ / "editor.txt";
  WriteScript(game_ / "ed", "echo \"$*\" > \"" + out.string() + "\"\n");
  SetEditorAndWatchListForTests(platform::Utf8ToCp932((game_ / "ed").string() + " %line%").c_str(), "");
  SetAutoOpenErrorLine(0);
  // The two calls use different lines, so the file shows which one reached the editor.
  OpenErrorLineIfAsked("A.KVO", 3);
  SetAutoOpenErrorLine(1);
  OpenErrorLineIfAsked("A.KVO", 4);
  ASSERT_TRUE(AppearsSoon(out));
  EXPECT_EQ(ReadFile(out), "4\n");
}

// --- the error text and the watch list -------------------------------------------

TEST_F(DevSupport, ErrorTextStartsWithThePositionAndStopsAtItsCapacity) {
  SetScriptPosition("SCENE", 12);
  ResetErrorText();
  EXPECT_EQ(GetErrorText(), "SCENE.kvs(12)\n");
  AppendErrorText("line");
  AppendErrorText("\r\n");
  EXPECT_EQ(GetErrorText(), "SCENE.kvs(12)\nline\r\n");
  std::string kana;
  // 10,000 bytes in CP932, more than the text can take. 20 bytes are in use, and 8,191 - 20 =
  // 8,171 leaves room for 4,085 whole characters: 20 + 8,170 = 8,190.
  for (int k = 0; k < 5000; ++k) kana += "あ";
  AppendErrorText(platform::Utf8ToCp932(kana));
  EXPECT_EQ(GetErrorText().size(), 8190u);  // 8,191 would split a character
  CopyErrorText();
  EXPECT_EQ(GetErrorText().size(), 8191u);  // one byte of "\r\n\r\n" still fits
  EXPECT_EQ(platform::GetClipboard(), GetErrorText());
  ForcePackagedMode(1);
  // In packaged mode the reset does nothing, so the full text stays.
  ResetErrorText();
  EXPECT_EQ(GetErrorText().size(), 8191u);
}

TEST_F(DevSupport, WatchListShowsTheWordsThatNameVariables) {
  RunMainOneTurn(R"(
.func "main" main
main:
  int 7
  set.i.p global int "@a@GLOBAL"
  float 1.5
  set.f.p eternal float "#b@SYS"
  str "hi"
  set.s.p global str "@s$@GLOBAL"
  ret
)");
  EXPECT_EQ(WatchText("@a #b@SYS c @s$ @none"), "7 1.500000e+00 \"hi\" ??? ");
  EXPECT_EQ(WatchText("  c  d "), "");
}

TEST_F(DevSupport, TheStatusBarShowsTheWatchListAtMostEveryTenMilliseconds) {
  RunMainOneTurn(".func \"main\" main\nmain:\n  int 7\n  set.i.p global int \"@a@GLOBAL\"\n  ret\n");
  SetEditorAndWatchListForTests("", "@a");
  EXPECT_EQ(CreateStatusBar(win_), platform::kStatusStripHeight);
  EXPECT_EQ(platform::Cp932ToUtf8(platform::StatusStripText()).substr(0, 12), "ヘルプ ->");
  platform::SetFakeTime(5000);
  UpdateWatchList();
  EXPECT_EQ(platform::StatusStripText(), "7 ");
  // Changes the variable behind the strip's back: 9 ms after the last update the old 7 stays, at
  // exactly 10 ms the 8 appears.
  Global("@a@GLOBAL")->v.i = 8;
  platform::SetFakeTime(5009);
  UpdateWatchList();
  EXPECT_EQ(platform::StatusStripText(), "7 ");
  platform::SetFakeTime(5010);
  UpdateWatchList();
  EXPECT_EQ(platform::StatusStripText(), "8 ");
  ForcePackagedMode(1);
  // No strip in packaged mode, so it takes up no height.
  EXPECT_EQ(CreateStatusBar(win_), 0);
}

}  // namespace
}  // namespace vmtest
