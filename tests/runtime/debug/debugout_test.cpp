// Debug output and the message-box builtins: the argument formatter, the
// trace in the log line, each box's buttons, icon and answer, and the
// packaged-mode rules of the error-icon boxes.
#include "runtime/debug/debugout.h"

#include <filesystem>

#include "platform/process.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "shell/msgbox.h"
#include "shell/window.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using platform::BoxAnswer;
using platform::BoxButtons;
using platform::BoxIcon;

// Calls one builtin from a script two levels deep, then compares what it leaves behind: its
// result, the log, the clipboard and the boxes shown. Run builds both scripts from text, so a test
// only names the builtin and gives its pushes. Anything that steers the call, such as packaged
// mode, skip mode or the answer to a box, has to be set before Run. The clipboard starts as
// "before", a mark that shows whether a builtin wrote to it.
class DebugOutput : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Makes the next box replace the clipboard text instead of adding to it.
    AppendClipboardText("");
    platform::SetClipboard("before");
  }

  // Runs "main" of script T, which calls sub@X of script "lib" at line 7;
  // sub calls the builtin at line 3 with the pushes given and stores its
  // result in @r@GLOBAL.
  void Run(const std::string& builtin, const std::string& pushes, int n) {
    // The "line" instructions give the trace its numbers, here lib.kvs(3) and t.kvs(7). n must
    // match the values left on the stack, not the instructions in pushes: creating an array takes
    // two instructions but leaves one value.
    AddScript("lib", ".entry e\n.func \"sub@X\" sub\ne:\n  int 0\n  ret\nsub:\n  line 3\n" + pushes + "  bcall " + builtin + " " +
                         std::to_string(n) + "\n  set.i.p global int \"@r@GLOBAL\"\n  int 0\n  ret\n");
    // load_library has to come first, since callv looks for sub@X among the functions in memory;
    // the pop drops the value that load_library leaves.
    RunMainOneTurn(
        ".func \"main\" main\nmain:\n  line 7\n  str \"lib\"\n  bcall load_library 1\n  pop\n"
        "  callv \"sub@X\" 0\n  ret\n");
  }
};

const char* kPushes = "  str \"x.kvo\"\n  float 2.5\n  int 1\n";

TEST_F(DebugOutput, LogsArgumentsTraceAndDashes) {
  Run("debugout", kPushes, 3);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
  // The trace runs from the innermost frame outwards and the dashes close it.
  EXPECT_EQ(Log(), "120706_2359 1 2.500000 x.kvs \nlib.kvs(3)\nt.kvs(7)\n-------------------\n");
  EXPECT_TRUE(platform::ShownBoxes().empty());
}

TEST_F(DebugOutput, FormatterNamesArraysAndCutsAtAWholeCharacter) {
  std::string kana;
  for (int k = 0; k < 1100; ++k) kana += "あ";
  // Each dim_create uses up the int 1 before it, so five values remain. Read from the last push
  // they are -4, the int array, the fixed array, the string array and the long text.
  Run("debugout",
      "  str \"" + kana + "\"\n  int 1\n  bcall dim_create$# 1\n  int 1\n  bcall dim_create%# 1\n"
      "  int 1\n  bcall dim_create# 1\n  int -4\n",
      5);
  std::string log = Log();
  // The 44 bytes are 3 + 12 + 14 + 15, each piece with its space; the date stamp is not part of
  // the 2,047. 44 + 1,001 * 2 = 2,046 leaves one byte, and the space after the long text is cut
  // off with its last 99 characters.
  std::string head = "120706_2359 -4 [INT_ARRAY] [FIXED_ARRAY] [STRING_ARRAY] ";
  ASSERT_EQ(log.substr(0, head.size()), head);
  // 2,047 bytes of text hold 44 bytes of pieces, 1,001 whole characters
  // and the first byte of the trace.
  std::string expect = head;
  for (int k = 0; k < 1001; ++k) expect += "あ";
  // The first line end is that one byte of the trace, the second ends the log line. A failure
  // prints only the size, not two texts of some 3,000 bytes.
  EXPECT_TRUE(log == expect + "\n\n") << log.size() << " bytes";
}

TEST_F(DebugOutput, NothingInAPackagedRun) {
  ForcePackagedMode(1);
  Run("debugout", kPushes, 3);
  Run("debugout_dialog", kPushes, 3);
  EXPECT_FALSE(fs::exists(dir_ + "/debugout.log"));
  EXPECT_TRUE(platform::ShownBoxes().empty());
  EXPECT_EQ(platform::GetClipboard(), "before");
}

TEST_F(DebugOutput, DialogLogsCopiesAndShowsTheText) {
  Run("debugout_dialog", kPushes, 3);
  std::string text = "1 2.500000 x.kvs \nlib.kvs(3)\nt.kvs(7)\n-------------------";
  // The same text goes to the log, the clipboard and the box; only the log adds a line end after
  // the dashes.
  EXPECT_EQ(Log(), "120706_2359 " + text + "\n");
  EXPECT_EQ(platform::Cp932ToUtf8(platform::GetClipboard()), text);
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  const platform::BoxRequest& b = platform::ShownBoxes()[0];
  EXPECT_EQ(platform::Cp932ToUtf8(b.text), text);
  EXPECT_EQ(b.buttons, BoxButtons::Ok);
  EXPECT_EQ(b.icon, BoxIcon::Error);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
}

struct BoxCase {
  const char* builtin;
  BoxButtons buttons;
  BoxIcon icon;
  BoxAnswer answer;
  // With two buttons, Ok, Yes and Retry give 1, and Cancel and No give 0. A box with Ok alone
  // gives 0 even though Ok was pressed.
  int result;
};

TEST_F(DebugOutput, EachBoxShowsItsButtonsAndIconAndAnswers) {
  const BoxCase cases[] = {
      {"dialog_ok", BoxButtons::Ok, BoxIcon::None, BoxAnswer::Ok, 0},
      {"dialog_okcancel", BoxButtons::OkCancel, BoxIcon::None, BoxAnswer::Ok, 1},
      {"dialog_okcancel", BoxButtons::OkCancel, BoxIcon::None, BoxAnswer::Cancel, 0},
      {"dialog_yesno", BoxButtons::YesNo, BoxIcon::None, BoxAnswer::Yes, 1},
      {"dialog_yesno", BoxButtons::YesNo, BoxIcon::None, BoxAnswer::No, 0},
      {"dialog_retrycancel", BoxButtons::RetryCancel, BoxIcon::None, BoxAnswer::Retry, 1},
      {"dialog_retrycancel", BoxButtons::RetryCancel, BoxIcon::None, BoxAnswer::Cancel, 0},
      {"dialog_warning_ok", BoxButtons::Ok, BoxIcon::Warning, BoxAnswer::Ok, 0},
      {"dialog_warning_okcancel", BoxButtons::OkCancel, BoxIcon::Warning, BoxAnswer::Cancel, 0},
      {"dialog_warning_yesno", BoxButtons::YesNo, BoxIcon::Warning, BoxAnswer::Yes, 1},
      {"dialog_warning_retrycancel", BoxButtons::RetryCancel, BoxIcon::Question, BoxAnswer::Retry, 1},
      {"dialog_ask_ok", BoxButtons::Ok, BoxIcon::Question, BoxAnswer::Ok, 0},
      {"dialog_ask_okcancel", BoxButtons::OkCancel, BoxIcon::Question, BoxAnswer::Ok, 1},
      {"dialog_ask_yesno", BoxButtons::YesNo, BoxIcon::Question, BoxAnswer::No, 0},
      {"dialog_ask_retrycancel", BoxButtons::RetryCancel, BoxIcon::Question, BoxAnswer::Cancel, 0},
      {"dialog_error_ok", BoxButtons::Ok, BoxIcon::Error, BoxAnswer::Ok, 0},
      {"dialog_error_okcancel", BoxButtons::OkCancel, BoxIcon::Error, BoxAnswer::Cancel, 0},
      {"dialog_error_yesno", BoxButtons::YesNo, BoxIcon::Error, BoxAnswer::Yes, 1},
      {"dialog_error_retrycancel", BoxButtons::RetryCancel, BoxIcon::Error, BoxAnswer::Retry, 1},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.builtin);
    ResetVm();
    // The log is appended to, so the lines of an earlier error-icon row would otherwise still be
    // there.
    fs::remove(dir_ + "/debugout.log");
    // Static, so that the hook's lambda can count without a capture; it outlives a row and is set
    // back to 0 each time.
    static int screens;
    screens = 0;
    Hooks().update_screen = [] { ++screens; };
    // Skipping is switched on first so that the check after Run shows that the box ended it.
    SetSkipMode(4);
    platform::QueueBoxAnswer(c.answer);
    Run(c.builtin, "  str \"q\"\n  int 9\n", 2);
    EXPECT_EQ(GlobalInt("@r@GLOBAL"), c.result);
    EXPECT_FALSE(IsSkipping());
    EXPECT_EQ(screens, 1);
    ASSERT_EQ(platform::ShownBoxes().size(), 1u);
    const platform::BoxRequest& b = platform::ShownBoxes()[0];
    EXPECT_EQ(b.text, "9 q ");
    EXPECT_EQ(b.buttons, c.buttons);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_FALSE(b.topmost);
    EXPECT_EQ(b.caption, GetWindowTitle());
    // Unlike debugout_dialog, these boxes leave the clipboard alone, those with the error icon
    // included.
    EXPECT_EQ(platform::GetClipboard(), "before");
    // Only the error-icon boxes log, with the trace.
    bool error_icon = c.icon == BoxIcon::Error;
    EXPECT_EQ(Log(), error_icon ? "120706_2359 9 q \nlib.kvs(3)\nt.kvs(7)\n-------------------\n" : "");
  }
}

TEST_F(DebugOutput, ErrorBoxesInAPackagedRunAnswerTheFirstButtonUnseen) {
  const std::pair<const char*, int> cases[] = {{"dialog_error_ok", 0},
                                               {"dialog_error_okcancel", 1},
                                               {"dialog_error_yesno", 1},
                                               {"dialog_error_retrycancel", 1}};
  for (auto [builtin, result] : cases) {
    SCOPED_TRACE(builtin);
    ResetVm();
    ForcePackagedMode(1);
    // A Cancel that was used would give 0; the 1 expected from the two-button boxes shows that the
    // queue was not asked.
    platform::QueueBoxAnswer(BoxAnswer::Cancel);
    Run(builtin, "  int 9\n", 1);
    EXPECT_EQ(GlobalInt("@r@GLOBAL"), result);
    EXPECT_TRUE(platform::ShownBoxes().empty());
    EXPECT_FALSE(fs::exists(dir_ + "/debugout.log"));
  }
  // The plain boxes still show.
  ResetVm();
  ForcePackagedMode(1);
  Run("dialog_yesno", "  int 9\n", 1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"9 "});
}

TEST_F(DebugOutput, OpenDebugLogLeavesFullScreenAndOpensTheFile) {
  static int ui_calls;
  ui_calls = 0;
  SetUiHook([] { ++ui_calls; });
  platform::ClearOpenedInDesktop();
  OpenDebugLog();
  // Takes the hook off again, so that later tests do not run this lambda.
  SetUiHook(nullptr);
  EXPECT_EQ(ui_calls, 1);
  EXPECT_EQ(platform::OpenedInDesktop(), std::vector<std::string>{dir_ + "/debugout.log"});
}

}  // namespace
}  // namespace vmtest
