// Script error reporting: the location prefix, the box and its answers,
// packaged mode and the debug log.
#include "runtime/debug/error.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sys.h"
#include "runtime/debug/savepath.h"
#include "shell/msgbox.h"
#include "shell/window.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;

// Raises script errors, either by calling the reporter directly or by running scripts that call
// something undefined, and compares the text that reaches the box, the log and the clipboard.
// Direct calls need a current thread for the location prefix, which StandIn supplies without
// running any script. Answers to boxes are queued beforehand. Where Cancel ends the program the
// test runs in a child process, which can report back only through its exit code and stderr.
const char* kUnknown = "組み込み関数[12345678]は定義されていません";

class ErrorReport : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    AppendClipboardText("");  // the next box replaces the clipboard text
  }
  void TearDown() override {
    // The hooks point at functions of single tests and would otherwise stay set for the tests that
    // follow.
    SetUiHook(nullptr);
    SetExitHook(nullptr);
    SetErrorHooks(nullptr, nullptr);
    LogTest::TearDown();
  }
};

// A thread whose current frame stands in a served script at a line.
ScriptThread* StandIn(const std::string& script, int line) {
  AddScript(script, ".func \"f@X\" f\nf: ret\n");
  ScriptThread* t = StartMainAt(script, "f@X");
  // No "line" instruction has run, so the line number is put into the frame by hand. Reports show
  // the script's name in capitals: "start" at 3 reads START.KVO(3).
  t->frames[0].line = line;
  return t;
}

// --- packaged mode -------------------------------------------------------------------

TEST_F(ErrorReport, SetPackagedModeCodes) {
  // Codes -2 and 0 set that very mode and code 2 sets mode 1. The other codes listed change
  // nothing: code 1 leaves 0 at 0 and -2 at -2, so it does not switch packaged mode on.
  struct Case {
    int before, code, after;
  } cases[] = {
      {-1, -2, -2}, {1, -2, -2}, {-2, 0, 0}, {1, 0, 0},  {-2, 2, 1},
      {0, 2, 1},    {0, 1, 0},   {-2, 1, -2}, {1, -1, 1}, {-1, 7, -1},
  };
  for (const Case& c : cases) {
    // Forces the starting mode directly, past the rules being tested.
    ForcePackagedMode(c.before);
    SetPackagedMode(c.code);
    EXPECT_EQ(GetPackagedMode(), c.after) << c.before << " with " << c.code;
  }
}

TEST_F(ErrorReport, OnlyAPackagedRunIsSilent) {
  StandIn("start", 3);
  for (int mode : {-2, -1, 0}) {
    ForcePackagedMode(mode);
    platform::ClearShownBoxes();
    ScriptError("m");
    EXPECT_EQ(BoxTexts().size(), 1u) << mode;
  }
  // The loop above has written to the log, which would hide whether the packaged calls do.
  fs::remove(dir_ + "/debugout.log");
  platform::ClearShownBoxes();

  ForcePackagedMode(1);
  SetSkipMode(4);
  ScriptError("error");
  ScriptWarning("warning");
  DebugLogWrite("log");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_FALSE(LogExists());
  EXPECT_TRUE(IsSkipping());  // returns before anything else
}

// A missing script function turns a packaged run into a development run and
// repeats its box until the function turns up (here: loaded by the UI hook
// once the first box has been shown) or the user cancels.
void LoadLateAfterFirstBox() {
  // The hook runs before its box is recorded. At the first box the count is 0 and nothing is
  // loaded; at the second it is 1 and LATE is loaded, so the lookup after that box succeeds. That
  // is why the message is expected twice.
  if (platform::ShownBoxes().size() == 1) ReadObjectFile("LATE");
}

TEST_F(ErrorReport, MissingFunctionSwitchesPackagedModeOff) {
  // Only made available, not loaded, so the first lookup of late@X fails.
  AddScript("late", ".func \"late@X\" f\nf:\n  int 42\n  ret\n");
  AddScript("start", R"(
.entry main
main:
  line 2
  call "late@X" 0
  set.i.p global int "@late@GLOBAL"
  line 3
  bcallv 0x12345678 0
  ret
)");
  ForcePackagedMode(1);
  SetUiHook(LoadLateAfterFirstBox);
  RunMain("start");

  EXPECT_EQ(GetPackagedMode(), 0);
  EXPECT_EQ(GlobalInt("@late@GLOBAL"), 42);
  // The message names the function by its hash in eight hex digits, not by its name.
  std::string missing = "START.KVO(2).START.KVO(2) : 関数 [" + std::string(Format("%08X", Hash("late@X"))) +
                        "] がメモリ上に発見できませんでした。\n関数が存在する場合には、$load_library"
                        "を忘れていませんか？\nグループ指定(@～～)は正しく行われていますか？";
  // This later error is shown although the run began packaged, because the missing function has
  // switched the mode to 0.
  std::string later = std::string("START.KVO(3) : ") + kUnknown;
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{missing, missing, later}));
  EXPECT_EQ(Log(), "120706_2359 " + missing + "\n120706_2359 " + missing + "\n120706_2359 " + later + "\n");
}

void PrintBoxCount() {
  // Called as the exit hook in the child process, whose boxes and mode the parent cannot read; the
  // parent matches this line instead.
  std::fprintf(stderr, "boxes=%zu packaged=%d\n", platform::ShownBoxes().size(), GetPackagedMode());
}

TEST_F(ErrorReport, MissingFunctionRepeatsUntilCancel) {
  AddScript("start", ".entry main\nmain:\n  call 0xDEADBEEF 0\n  ret\n");
  // Retry brings the box back and Cancel ends the program, hence two boxes. The mode was forced to
  // 1 and reads 0 at the end.
  EXPECT_EXIT(
      {
        ForcePackagedMode(1);
        SetExitHook(PrintBoxCount);
        platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
        platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);
        RunMain("start");
      },
      ::testing::ExitedWithCode(255), "関数 \\[DEADBEEF\\] がメモリ上に.*boxes=2 packaged=0");
}

// --- the location prefix ----------------------------------------------------------

// A chain of calls main -> l1 -> ... -> l<depth>, level k at line 10 + k; odd
// levels live in LIB, even ones in START. The last level calls an unknown builtin.
void AddChain(int depth) {
  std::string start = ".entry l0\n", lib;
  for (int k = 0; k <= depth; ++k) {
    std::string& s = k % 2 ? lib : start;
    std::string name = "\"l" + std::to_string(k) + "@X\"";
    // Level 0 is the entry point of START and needs no function name.
    if (k > 0) s += ".func " + name + " l" + std::to_string(k) + "\n";
    s += "l" + std::to_string(k) + ":\n  line " + std::to_string(10 + k) + "\n";
    if (k < depth) s += "  callv \"l" + std::to_string(k + 1) + "@X\" 0\n";
    else s += "  bcallv 0x12345678 0\n";
    s += "  ret\n";
  }
  AddScript("start", start);
  if (lib.empty()) return;
  AddScript("lib", lib);
  // Calls between scripts find only functions in memory, so LIB has to be loaded before START
  // runs.
  ReadObjectFile("LIB");
}

TEST_F(ErrorReport, PrefixNamesUpToFourLevelsOutermostFirst) {
  const std::string m = kUnknown;
  // The index is the depth, so row k has k + 1 levels. With four levels a line break follows the
  // colon. At depth 4 there are five levels, and the outermost, START.KVO(10), is dropped.
  const std::string cases[] = {
      "START.KVO(10) : " + m,
      "START.KVO(10).LIB.KVO(11) : " + m,
      "START.KVO(10).LIB.KVO(11).START.KVO(12) : " + m,
      "START.KVO(10).LIB.KVO(11).START.KVO(12).LIB.KVO(13) : \n" + m,
      "LIB.KVO(11).START.KVO(12).LIB.KVO(13).START.KVO(14) : \n" + m,
  };
  for (int depth = 0; depth < 5; ++depth) {
    ResetVm();
    AddChain(depth);
    RunMain("start");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{cases[depth]}) << "depth " << depth;
  }
}

TEST_F(ErrorReport, NoPrefixOutsideAScript) {
  ScriptError("%s %d", "no thread", 1);
  ScriptThread* t = CreateScriptThread(0);
  SwitchScriptThread(t);
  // A current thread alone is not enough for a prefix: a frame at pc 0 counts as outside any
  // script.
  t->frames[0].pc = 0;
  ScriptError("%s %d", "pc 0", 2);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"no thread 1", "pc 0 2"}));
}

TEST_F(ErrorReport, PercentInNamesAndTextsIsNeverAFormat) {
  // The name and the arguments both carry percent signs. Had the finished text been used as a
  // format again, they would be expanded or lost; even "%x%%" must keep both of its last signs.
  StandIn("p%s%n", 5);
  ScriptError("%s", "50%d%n%s");
  ScriptWarning("%s", "%x%%");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"P%S%N.KVO(5) : 50%d%n%s"});
  EXPECT_EQ(Log(), "120706_2359 P%S%N.KVO(5) : 50%d%n%s\n120706_2359 P%S%N.KVO(5) : %x%%\n");
  // The warning that came after the error did not touch the clipboard.
  EXPECT_EQ(platform::Cp932ToUtf8(platform::GetClipboard()), "P%S%N.KVO(5) : 50%d%n%s");
}

TEST_F(ErrorReport, LongTextIsCutAtAWholeCharacter) {
  StandIn("start", 12);
  std::string kana;
  for (int k = 0; k < 1100; ++k) kana += "あ";
  // "START.KVO(12) : " is 16 bytes; 1015 more characters fill 2,046 and the
  // next one would end past 2,047. The box itself holds 1,023 bytes.
  std::string expect = "START.KVO(12) : ";
  for (int k = 0; k < 1015; ++k) expect += "あ";
  // The limits count CP932 bytes, two for each of these characters, while the expected texts are
  // UTF-8.
  std::string sjis = platform::Utf8ToCp932(kana);
  EXPECT_EQ(platform::Cp932ToUtf8(ScriptErrorText(sjis)), expect);

  ScriptError("%s", sjis.c_str());
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  // 16 + 503 * 2 = 1,022; one more character would end at 1,024, past the box's 1,023. The log
  // below still gets the longer text.
  EXPECT_EQ(platform::ShownBoxes()[0].text.size(), 1022u);
  EXPECT_EQ(BoxTexts()[0], expect.substr(0, 16 + 503 * 3));  // UTF-8: 3 bytes a character
  EXPECT_EQ(Log(), "120706_2359 " + expect + "\n");
}

// --- the box, skip mode and the hooks -----------------------------------------------

const char* g_editor_script = nullptr;
int g_editor_line = -1, g_refreshes = 0;
// 99 is a count no test here reaches, so a 0 can only come from RecordEditor.
size_t g_boxes_at_editor = 99;
void RecordRefresh() { ++g_refreshes; }
void RecordEditor(const char* script, int line) {
  g_editor_script = script;
  g_editor_line = line;
  // Noting how many boxes there were at this moment lets the test tell whether the editor or the
  // box came first.
  g_boxes_at_editor = platform::ShownBoxes().size();
}

TEST_F(ErrorReport, ErrorShowsARetryBoxAfterTheEditorAndStopsSkipping) {
  StandIn("start", 8);
  // These globals outlive a test, so each test that reads them resets them first.
  g_refreshes = 0;
  g_editor_script = nullptr;
  SetErrorHooks(RecordRefresh, RecordEditor);
  SetSkipMode(4);
  ScriptError("e%d", 1);
  EXPECT_FALSE(IsSkipping());
  EXPECT_EQ(g_refreshes, 1);
  ASSERT_NE(g_editor_script, nullptr);
  EXPECT_STREQ(g_editor_script, "START.KVO");
  EXPECT_EQ(g_editor_line, 8);
  EXPECT_EQ(g_boxes_at_editor, 0u);  // the editor opens before the box
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  const platform::BoxRequest& b = platform::ShownBoxes()[0];
  EXPECT_EQ(b.buttons, platform::BoxButtons::RetryCancel);
  EXPECT_EQ(b.icon, platform::BoxIcon::Error);
  // A script error's box stays on top, unlike the dialog builtins' boxes.
  EXPECT_TRUE(b.topmost);
  EXPECT_EQ(b.caption, GetWindowTitle());
  EXPECT_EQ(platform::Cp932ToUtf8(platform::GetClipboard()), "START.KVO(8) : e1");
}

TEST_F(ErrorReport, WarningOnlyLogs) {
  StandIn("start", 8);
  g_refreshes = 0;
  g_editor_script = nullptr;
  SetErrorHooks(RecordRefresh, RecordEditor);
  SetSkipMode(4);
  ScriptWarning("w%d", 2);
  EXPECT_TRUE(IsSkipping());
  // A warning still calls the refresh hook, but not the editor, and skipping goes on.
  EXPECT_EQ(g_refreshes, 1);
  EXPECT_EQ(g_editor_script, nullptr);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(Log(), "120706_2359 START.KVO(8) : w2\n");
}

TEST_F(ErrorReport, RetryGoesOnWithTheNeutralResult) {
  AddScript("start", R"(
.entry main
main:
  int 5
  line 4
  bcall 0x12345678 1
  set.i.p global int "@r@GLOBAL"
  int 1
  set.i.p global int "@after@GLOBAL"
  ret
)");
  platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
  RunMain("start");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string("START.KVO(4) : ") + kUnknown});
  // The failed call has used up its argument 5 and left 0 as its result, so the store has a value
  // to take. @after shows that the script went on to its end.
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@after@GLOBAL"), 1);
}

void ExitHookSaysSo() { std::fprintf(stderr, "exit hook ran\n"); }

TEST_F(ErrorReport, CancelEndsTheProgramAfterTheExitHook) {
  // The pattern also fixes the order: the message reaches stderr before the exit hook's line.
  EXPECT_EXIT(
      {
        StandIn("start", 1);
        SetExitHook(ExitHookSaysSo);
        platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);
        ScriptError("boom");
      },
      ::testing::ExitedWithCode(255), "START.KVO\\(1\\) : boom.*exit hook ran");
}

// --- the debug log ------------------------------------------------------------------

TEST_F(ErrorReport, LogLinesAreAppendedWithDateAndMinute) {
  { std::ofstream(dir_ + "/debugout.log") << "older\r\n"; }
  DebugLogWrite("first");
  // Year, month and day, then hour and minute, two digits each: 090102_0304. The seconds are left
  // out.
  platform::SetFakeLocalTime({2009, 1, 2, 3, 4, 5, 5});
  DebugLogWrite("two\nlines");
  // Every line end is CR LF, those inside a text too.
  EXPECT_EQ(RawLog(), "older\r\n120706_2359 first\r\n090102_0304 two\r\nlines\r\n");
}

TEST_F(ErrorReport, UnopenableLogIsSkipped) {
  // A folder with the log's name makes opening the file fail; the box must still appear.
  fs::create_directory(dir_ + "/debugout.log");
  StandIn("start", 1);
  ScriptError("still shown");
  // Here the log's folder does not exist. The line is dropped without a box, and the folder is not
  // created for it.
  SetSaveRoot(dir_ + "/missing/folder");
  ScriptWarning("dropped");
  DebugLogWrite("dropped");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"START.KVO(1) : still shown"});
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

}  // namespace
}  // namespace vmtest
