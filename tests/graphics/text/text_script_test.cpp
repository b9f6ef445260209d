// The text engine driven by scripts on the interpreter: the events each line
// and each record fires with their arguments, forced skip, and the backlog
// replayed into the window one entry per run of console_replay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/page/page.h"
#include "graphics/text/message.h"
#include "graphics/text/render.h"
#include "graphics/text/text_state.h"
#include "graphics/text/textwindow.h"
#include "platform/font.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/events.h"
#include "tests/graphics/text/text_fixture.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

int g_passes = 0;

// A handler that appends "TAG(" and its arguments to @log: 'i' an int, 's'
// a string, 'n' the argument count; "TAG " alone without arguments.
std::string Handler(const std::string& label, const std::string& tag, const std::string& args) {
  std::string src = label + ":\n  load global str \"@log@GLOBAL\"\n  str \"" + tag +
                    (args.empty() ? " " : "(") + "\"\n  add.s\n";
  int slot = -2;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) src += "  str \",\"\n  add.s\n";
    if (args[k] == 's') {
      src += "  load local str - slot=" + std::to_string(slot--) + "\n";
    } else {
      int from = args[k] == 'n' ? -1 : slot--;
      src += "  load local int - slot=" + std::to_string(from) + "\n  bcall itoa$ 1\n";
    }
    src += "  add.s\n";
  }
  if (!args.empty()) src += "  str \") \"\n  add.s\n";
  return src + "  set.s.p global str \"@log@GLOBAL\"\n  ret\n";
}

// The events' handlers, a text window of 100 x 100 at (20, 10) with a
// 20-pixel font, white text without effects, shown and cleared; then @log
// starts empty.
std::string Prelude() {
  struct Event {
    const char* name;
    const char* tag;
    const char* args;
  };
  const Event events[] = {
      {"LINE_DRAWN", "L", "iiiiii"}, {"CONSOLE_CLS", "W", ""}, {"CRLF", "N", ""},
      {"PAUSE", "P", ""},            {"PAUSE_REPLAY", "PR", ""}, {"G_CONTROL", "G", "nii"},
      {"X_CONTROL", "X", "s"},       {"SKIP_UNREAD", "U", ""},  {"NAME_DISP", "D", "s"},
      {"CONSOLE_ON", "O", "ii"},     {"CONSOLE_OFF", "F", "ii"},
  };
  std::string head = ".entry main\n", code, hooks;
  for (const Event& e : events) {
    std::string fn = std::string("$h_") + e.name + "@GLOBAL";
    head += ".func \"" + fn + "\" h_" + e.name + "\n";
    code += Handler(std::string("h_") + e.name, e.tag, e.args);
    hooks += "  int {" + fn + "}\n  str \"" + e.name + "\"\n  bcallv event_hook 2\n";
  }
  return head + code + "main:\n" + hooks + R"(
  int 480
  int 640
  bcall page_create 2
  set.i.p global int "@page@GLOBAL"
  int 100
  int 100
  int 10
  int 20
  load global int "@page@GLOBAL"
  bcallv console_set 5
  int 0
  int 25
  int 10
  int 20
  str "ＭＳ ゴシック"
  bcallv console_font 5
  int -1
  int 0xFFFFFF
  bcallv console_color 2
  bcallv console_on 0
  bcallv console_cls 0
  str ""
  set.s.p global str "@log@GLOBAL"
)";
}

class TextScript : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetTextEngineForTests();
    InstallTextHooks();
    SetEnvValue("NAMEPOPUP", "0");
    g_passes = 0;
    Hooks().snapshot_input = [] {
      if (++g_passes > 2000) RequestRestart();
    };
  }
  void TearDown() override {
    SetEventLock(false);
    ReleaseEventAll();
    ResetTextEngineForTests();
    ReleaseAllPages();
    VmTest::TearDown();
  }
  // Runs the handlers' set-up, then `body`, to the end of main.
  std::string Run(const std::string& body) {
    AddScript("start", Fill(Prelude() + body + "  ret\n"));
    EXPECT_EQ(RunMain("start"), 5);
    EXPECT_LT(g_passes, 2000) << "the script did not end";
    return GlobalText("@log@GLOBAL");
  }
  int32_t Page() { return GlobalInt("@page@GLOBAL"); }
};

TEST_F(TextScript, EveryLineFiresLineDrawnWithItsRectangleAndTheRecordsTheirEvents) {
  // Area 100 pixels wide at (20, 10): five full-width characters a line.
  std::string log = Run(R"(
  text "あいうえおかきくけこさし"
  message
  textctl "n"
  textctl "z"
  text "すせ"
  message
  textctl "p"
  int 1
  int 2
  int -99
  int -99
  int -99
  int -99
  textctl "g"
  str "cb"
  textctl "x"
  bcallv console_cls 0
)");
  std::string p = std::to_string(Page());
  EXPECT_EQ(log, "L(" + p + ",20,10,100,20,0) L(" + p + ",20,35,100,20,0) L(" + p +
                     ",20,60,40,20,0) N L(" + p + ",20,85,40,20,1) P G(2,1,2) X(cb) W ");
}

TEST_F(TextScript, ForcedSkipMovesThePenALineForEachTextAndReportsUnreadText) {
  SetSkipMode(6);  // forced skip
  std::string log = Run(R"(
  text "あいうえおかきくけこさし"
  message
  text "す"
  message
)");
  EXPECT_EQ(log, "U U ");
  EXPECT_EQ(TextWindowRecord().y, 10 + 2 * 25);
  EXPECT_FALSE(HasPendingText());
}

TEST_F(TextScript, TheWindowShowsItselfForTextAndANewlineInsideAQuotationKeepsTheLine) {
  std::string log = Run(R"(
  int 8
  int 7
  bcallv console_off 2
  text "「あ"
  message
  textctl "n"
  bcall get_last_line$ 0
  set.s.p global str "@line@GLOBAL"
  text "い」"
  message
  textctl "n"
)");
  std::string p = std::to_string(Page());
  // Shown again with (0, 0) before the first line; the quotation's newline
  // is an "N" (the line text stays, the next line starts under the bracket),
  // the one after it a plain "n".
  EXPECT_EQ(log, "F(7,8) O(0,0) L(" + p + ",20,10,40,20,0) N L(" + p + ",40,35,40,20,0) N ");
  EXPECT_EQ(GlobalText("@line@GLOBAL"), "「あ");
  EXPECT_TRUE(TS().line_text.empty());
  const uint8_t* b = GetBacklogBuffer();
  const uint8_t n[5] = {'\\', 'n', 0, 5, 0}, upper_n[5] = {'\\', 'N', 0, 5, 0};
  EXPECT_EQ(std::memcmp(b + kBacklogSize - 5, n, 5), 0);
  std::string ni = platform::Utf8ToCp932("い」");
  EXPECT_EQ(std::memcmp(b + kBacklogSize - 5 - (ni.size() + 3) - 5, upper_n, 5), 0);
}

std::string g_error_text;

TEST_F(TextScript, AValueRecordAddsItsTextToThePendingAndTheDevelopmentText) {
  g_error_text.clear();
  GetTextHooks().append_error_text = [](const char* t) { g_error_text += t; };
  Run(R"(
  text "値は"
  int 42
  textctl "d"
  float 0.5
  textctl "d"
  message
  bcall get_last_line$ 0
  set.s.p global str "@line@GLOBAL"
)");
  EXPECT_EQ(GlobalText("@line@GLOBAL"), "値は420.500000");
  EXPECT_EQ(platform::Cp932ToUtf8(g_error_text), "値は420.500000");
}

// The backlog ends with w, "one", p, n, "two".
const char kTwoPages[] = R"(
  text "いち"
  message
  textctl "p"
  textctl "n"
  text "に"
  message
  str ""
  set.s.p global str "@log@GLOBAL"
)";

TEST_F(TextScript, ReplayingTheLastScreenReplaysBothTextsAndThePauseAsAReplayPause) {
  std::string log = Run(std::string(kTwoPages) + R"(
  int -1
  bcallv console_replay 1
  bcall get_last_msg$ 0
  set.s.p global str "@msg@GLOBAL"
)");
  std::string p = std::to_string(Page());
  // The w is replayed once, then both texts with the pause between them.
  EXPECT_EQ(log, "W L(" + p + ",20,10,40,20,0) PR N L(" + p + ",20,35,20,20,0) ");
  EXPECT_EQ(GlobalText("@msg@GLOBAL"), "いち");
  EXPECT_EQ(TS().replaying, 0);
}

TEST_F(TextScript, AWrappedBacklogReplaysItsLastScreenWhole) {
  // Older screens have filled the buffer many times over; the oldest entry
  // has lost its front.
  for (int k = 0; k < 4000; ++k) {
    AppendBacklogRecord("w");
    AppendBacklogText("old screen " + std::to_string(k));
  }
  std::string log = Run(std::string(kTwoPages) + R"(
  int -1
  bcallv console_replay 1
)");
  std::string p = std::to_string(Page());
  EXPECT_EQ(log, "W L(" + p + ",20,10,40,20,0) PR N L(" + p + ",20,35,20,20,0) ");
  EXPECT_EQ(BacklogPrevPage(-1), kBacklogSize - 27);  // that screen's clear
}

TEST_F(TextScript, ReplayingTheLastPageClearsTheWindowInPlaceOfItsNewline) {
  std::string log = Run(std::string(kTwoPages) + R"(
  int -2
  bcallv console_replay 1
)");
  std::string p = std::to_string(Page());
  EXPECT_EQ(log, "W L(" + p + ",20,10,20,20,0) ");
}

TEST_F(TextScript, NothingIsLoggedWhileReplayingAndScriptRecordsAreIgnored) {
  Run(std::string(kTwoPages) + R"(
  int -1
  bcallv console_replay 1
)");
  // The backlog still ends with the entries of the first pass: w, "いち", p,
  // n, "に"; the replay's own w and P are not logged.
  std::string ichi = platform::Utf8ToCp932("いち"), ni = platform::Utf8ToCp932("に");
  std::string tail = std::string("\\w\0\5\0", 5) + ichi + std::string("\0\7\0", 3) +
                     std::string("\\p\0\5\0\\n\0\5\0", 10) + ni + std::string("\0\5\0", 3);
  const uint8_t* b = GetBacklogBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + kBacklogSize - tail.size()), tail.size()),
            tail);
}

}  // namespace
}  // namespace vmtest
