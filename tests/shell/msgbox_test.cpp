// The five message boxes and the clipboard text the error boxes leave.
#include "shell/msgbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "platform/ui.h"
#include "shell/window.h"

namespace {

int g_ui_hook_runs = 0;
void CountUiHook() { ++g_ui_hook_runs; }

// Hooks, queued answers and the clipboard are reached through free functions and outlive a test,
// so SetUp resets them and TearDown takes the hooks off again.
class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHeadless(true);
    platform::ClearBoxAnswers();
    platform::ClearShownBoxes();
    g_ui_hook_runs = 0;
    SetUiHook(CountUiHook);
    AppendClipboardText("");  // not the program's own text: the next one replaces it
  }
  void TearDown() override {
    SetUiHook(nullptr);
    SetExitHook(nullptr);
    platform::ClearBoxAnswers();
  }
  // Needs a box shown since SetUp emptied the list: back() on an empty list is undefined.
  static const platform::BoxRequest& Last() { return platform::ShownBoxes().back(); }
};

TEST_F(MessageBoxes, EachBoxHasItsButtonsIconAndSideEffects) {
  using B = platform::BoxButtons;
  using I = platform::BoxIcon;
  struct Case {
    const char* name;
    void (*show)();
    B buttons;
    I icon;
    bool topmost, ui_hook, clipboard;
  } cases[] = {
      {"ErrorBoxRetry", [] { ErrorBoxRetry("a%d", 1); }, B::RetryCancel, I::Error, true, true, true},
      {"ErrorBox", [] { ErrorBox("a%d", 1); }, B::Ok, I::Error, true, true, true},
      {"WarningBox", [] { WarningBox("a%d", 1); }, B::Ok, I::Warning, true, false, true},
      {"InfoBox", [] { InfoBox("a%d", 1); }, B::Ok, I::None, true, false, false},
      {"AskYesNo", [] { AskYesNo("a%d", 1); }, B::YesNo, I::Question, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetClipboard("before");
    // Leaves "before" as text that the next append replaces, so a box that writes gives "a1", not
    // "beforea1".
    AppendClipboardText("before");
    g_ui_hook_runs = 0;
    size_t shown = platform::ShownBoxes().size();
    c.show();
    // The list grows across the loop; stopping here keeps Last() from checking the previous case's
    // box.
    ASSERT_EQ(platform::ShownBoxes().size(), shown + 1);
    EXPECT_EQ(Last().text, "a1");
    EXPECT_EQ(Last().caption, GetWindowTitle());
    EXPECT_EQ(Last().buttons, c.buttons);
    EXPECT_EQ(Last().icon, c.icon);
    EXPECT_EQ(Last().topmost, c.topmost);
    EXPECT_EQ(g_ui_hook_runs > 0, c.ui_hook);
    EXPECT_EQ(platform::GetClipboard(), c.clipboard ? "a1" : "before");
  }
}

TEST_F(MessageBoxes, AskYesNoAnswersOneForYes) {
  // Answers are used up in the order queued: the first call gets Yes, the second No.
  platform::QueueBoxAnswer(platform::BoxAnswer::Yes);
  platform::QueueBoxAnswer(platform::BoxAnswer::No);
  EXPECT_EQ(AskYesNo("q"), 1);
  EXPECT_EQ(AskYesNo("q"), 0);
}

TEST_F(MessageBoxes, ErrorBoxesAppendToTheProgramsOwnTextOnce) {
  ErrorBox("first");
  ErrorBox("second");
  EXPECT_EQ(platform::GetClipboard(), "second");

  // Text set this way is added to once: "set " and "one" give "set one", then "two" replaces it
  // all.
  SetClipboardText("set ");
  ErrorBox("one");
  EXPECT_EQ(platform::GetClipboard(), "set one");
  WarningBox("two");
  EXPECT_EQ(platform::GetClipboard(), "two");

  // Appended only while the sum stays below 4,096 bytes.
  struct Case {
    size_t have, add;
    bool appended;
  } cases[] = {{4000, 95, true}, {4000, 96, false}, {0, 4095, true}};
  for (const Case& c : cases) {
    std::string have(c.have, 'h'), add(c.add, 'n');
    SetClipboardText(have);
    // The result is 0 whether or not the texts are joined, so only the clipboard tells: 4000 + 95
    // = 4095 is joined, 4000 + 96 = 4096 leaves just the 96 new bytes.
    EXPECT_EQ(AppendClipboardText(add), 0);
    EXPECT_EQ(platform::GetClipboard(), c.appended ? have + add : add) << c.have << "+" << c.add;
  }
  // A text of its own is kept to 4,095 bytes, never half a character.
  std::string kanji;
  // 2100 two-byte characters make 4200 bytes; a cut at 4095 would split one, so 2047 whole ones,
  // 4094 bytes, remain.
  for (int k = 0; k < 2100; ++k) kanji += "\x88\x9f";
  AppendClipboardText(kanji);
  EXPECT_EQ(platform::GetClipboard(), kanji.substr(0, 4094));
}

TEST_F(MessageBoxes, TextIsFormattedAndCutAtAWholeCharacter) {
  InfoBox("%s|%d|%X", "50%d", -3, 255);
  EXPECT_EQ(Last().text, "50%d|-3|FF");
  std::string kanji;
  for (int k = 0; k < 600; ++k) kanji += "\x88\x9f";
  // The one-byte "x" shifts the pairs: 1 + 1022 = 1023 bytes end on a whole character. Without it,
  // below, byte 1023 would be half a pair, so 1022 remain.
  ErrorBox("x%s", kanji.c_str());
  EXPECT_EQ(Last().text, "x" + kanji.substr(0, 1022));
  EXPECT_EQ(platform::GetClipboard(), Last().text);
  InfoBox("%s", kanji.c_str());
  EXPECT_EQ(Last().text.size(), 1022u);
}

TEST_F(MessageBoxes, RetryReturnsCancelRunsTheExitHookAndEnds) {
  platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
  ErrorBoxRetry("again");
  EXPECT_EQ(Last().text, "again");
  // Cancel ends the process, so this runs in a child, whose hook and queued answer do not reach
  // the later tests. The pattern wants the box's text on standard error ahead of the hook's line.
  EXPECT_EXIT(
      {
        SetExitHook([] { std::fprintf(stderr, "exit hook ran\n"); });
        platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);
        ErrorBoxRetry("stop %d", 2);
      },
      ::testing::ExitedWithCode(255), "stop 2.*exit hook ran");
}

}  // namespace
