/*
 * Runs message boxes, the clipboard and the headless switch with no display and compares what they
 * return, record and print. A box takes its answer from the queue first, then from the
 * environment, and otherwise falls back to a default set by its buttons. The queue, the list of
 * shown boxes and the headless switch outlive a single test, so the HeadlessUi fixture resets them
 * before and after each one. The UiMode tests have no fixture and set up their own state, with
 * EnvGuard restoring the environment variables they change.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

// Sets or unsets an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is unset for the scope, which differs from setting it to an
    // empty string.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    // Guards on one name can nest: they are destroyed in reverse order, so each puts back what it
    // found and the outermost restores the original.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Not copied: the string passed in must outlive the guard, as the literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

class HeadlessUi : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHeadless(true);
    ClearBoxAnswers();
    ClearShownBoxes();
  }
  void TearDown() override {
    ClearBoxAnswers();
    ClearShownBoxes();
    SetHeadless(false);
  }
};

TEST_F(HeadlessUi, AnswersFromQueueIfTheyFitElseDefault) {
  using B = BoxButtons;
  using A = BoxAnswer;
  struct Case {
    B buttons;
    std::optional<A> queued;
    A answer;
  } cases[] = {
      {B::Ok, std::nullopt, A::Ok},
      {B::OkCancel, std::nullopt, A::Ok},
      {B::RetryCancel, std::nullopt, A::Retry},
      {B::YesNo, std::nullopt, A::Yes},
      {B::RetryCancel, A::Cancel, A::Cancel},
      {B::OkCancel, A::Cancel, A::Cancel},
      {B::YesNo, A::No, A::No},
      {B::Ok, A::Cancel, A::Ok},      // does not fit: default
      {B::YesNo, A::Retry, A::Yes},
      {B::RetryCancel, A::Ok, A::Retry},
  };
  for (const auto& c : cases) {
    ClearBoxAnswers();
    if (c.queued) QueueBoxAnswer(*c.queued);
    EXPECT_EQ(ShowMessageBox({"t", "c", c.buttons}), c.answer)
        << static_cast<int>(c.buttons) << " queued " << (c.queued ? static_cast<int>(*c.queued) : -1);
  }
  // ClearBoxAnswers leaves the record of boxes alone, so the ten cases add up to ten entries.
  EXPECT_EQ(ShownBoxes().size(), std::size(cases));
}

TEST_F(HeadlessUi, QueuedAnswersAreUsedOnePerBoxInOrder) {
  QueueBoxAnswer(BoxAnswer::No);
  QueueBoxAnswer(BoxAnswer::Cancel);  // taken by the Yes/No box below, which gets its default
  QueueBoxAnswer(BoxAnswer::Cancel);
  EXPECT_EQ(ShowMessageBox({"1", "", BoxButtons::YesNo}), BoxAnswer::No);
  EXPECT_EQ(ShowMessageBox({"2", "", BoxButtons::YesNo}), BoxAnswer::Yes);
  EXPECT_EQ(ShowMessageBox({"3", "", BoxButtons::RetryCancel}), BoxAnswer::Cancel);
  EXPECT_EQ(ShowMessageBox({"4", "", BoxButtons::RetryCancel}), BoxAnswer::Retry);
}

// The environment's answer serves the boxes that offer it (any case), after
// the queued answers; the others keep their default.
TEST_F(HeadlessUi, EnvironmentAnswerServesTheBoxesThatOfferIt) {
  EnvGuard env("TAVORO_BOX_ANSWER", "Cancel");
  QueueBoxAnswer(BoxAnswer::Retry);
  EXPECT_EQ(ShowMessageBox({"1", "", BoxButtons::RetryCancel}), BoxAnswer::Retry);
  EXPECT_EQ(ShowMessageBox({"2", "", BoxButtons::RetryCancel}), BoxAnswer::Cancel);
  EXPECT_EQ(ShowMessageBox({"3", "", BoxButtons::OkCancel}), BoxAnswer::Cancel);
  EXPECT_EQ(ShowMessageBox({"4", "", BoxButtons::YesNo}), BoxAnswer::Yes);
  EXPECT_EQ(ShowMessageBox({"5", "", BoxButtons::Ok}), BoxAnswer::Ok);
  EnvGuard no("TAVORO_BOX_ANSWER", "no");
  EXPECT_EQ(ShowMessageBox({"6", "", BoxButtons::YesNo}), BoxAnswer::No);
  // "later" names no answer, so the box falls back to Retry. The variable is read anew for each
  // box; a value cached from the first one would still give Cancel.
  EnvGuard junk("TAVORO_BOX_ANSWER", "later");
  EXPECT_EQ(ShowMessageBox({"7", "", BoxButtons::RetryCancel}), BoxAnswer::Retry);
}

TEST_F(HeadlessUi, RecordsAndPrintsInUtf8) {
  BoxRequest req{"\x83\x81\x83\x82\x83\x8A\x97\x65\x97\xCA\x82\xAA\x95\x73\x91\xAB",  // メモリ容量が不足
                 "\x95\x5C\x8E\xA6", BoxButtons::RetryCancel, BoxIcon::Error, true};
  ::testing::internal::CaptureStderr();
  ShowMessageBox(req);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[box] 表示: メモリ容量が不足\n");

  // Fatal on a mismatch, because the next statement indexes the list.
  ASSERT_EQ(ShownBoxes().size(), 1u);
  const BoxRequest& shown = ShownBoxes()[0];
  EXPECT_EQ(shown.text, req.text);  // kept in CP932
  EXPECT_EQ(shown.caption, req.caption);
  EXPECT_EQ(shown.buttons, BoxButtons::RetryCancel);
  EXPECT_EQ(shown.icon, BoxIcon::Error);
  EXPECT_TRUE(shown.topmost);
  ClearShownBoxes();
  EXPECT_TRUE(ShownBoxes().empty());
}

TEST_F(HeadlessUi, ClipboardKeepsCp932Bytes) {
  // 0x5C, the second byte of both double-byte characters, is also the ASCII backslash, so handling
  // the text byte by byte as ASCII could damage it. The space after \x80 ends the escape; without
  // it the "e" would be read as another hex digit.
  const std::string text = "\x95\x5C\x83\x5C|\x80 error";  // with a byte that has no Unicode
  EXPECT_TRUE(SetClipboard(text));
  EXPECT_EQ(GetClipboard(), text);
  EXPECT_TRUE(SetClipboard(""));
  EXPECT_EQ(GetClipboard(), "");
}

TEST(UiMode, HeadlessFromEnvironmentOrTest) {
  SetHeadless(false);
  {
    EnvGuard env("SDL_VIDEODRIVER", "dummy");
    EXPECT_TRUE(IsHeadless());
  }
  {
    EnvGuard env("SDL_VIDEODRIVER", "x11");
    EXPECT_FALSE(IsHeadless());
    // The explicit switch wins over a driver name that by itself means a real display.
    SetHeadless(true);
    EXPECT_TRUE(IsHeadless());
    SetHeadless(false);
  }
}

// Without any display SDL cannot show the box: it must still be recorded and
// answered as a headless one would, never lost or blocking.
TEST(UiMode, BoxWithoutDisplayFallsBackToHeadless) {
  EnvGuard driver("SDL_VIDEODRIVER", nullptr);
  EnvGuard x11("DISPLAY", nullptr);
  EnvGuard wayland("WAYLAND_DISPLAY", nullptr);
  SetHeadless(false);
  ClearShownBoxes();
  ClearBoxAnswers();
  QueueBoxAnswer(BoxAnswer::No);
  ::testing::internal::CaptureStderr();
  BoxAnswer a = ShowMessageBox({"text", "caption", BoxButtons::YesNo, BoxIcon::Question});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, BoxAnswer::No);
  // Searched for rather than compared whole, since other output may reach stderr when no display
  // can be opened.
  EXPECT_NE(err.find("[box] caption: text\n"), std::string::npos) << err;
  EXPECT_EQ(ShownBoxes().size(), 1u);
  ClearShownBoxes();
}

}  // namespace
}  // namespace platform
