// The modeless information dialog (headless: recorded, not drawn), its
// template, and where windows are centred.
#include <gtest/gtest.h>

#include "platform/infowindow.h"
#include "platform/ui.h"
#include "resources/dialogs/dialogs.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/sjis_literal.h"

namespace {

// Closing comes before clearing, so neither a dialog left open by an earlier test nor its record
// can reach the counts below.
class InfoDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHeadless(true);
    CloseInfoDialog();
    platform::ClearShownInfoWindows();
  }
  void TearDown() override { CloseInfoDialog(); }
};

// The lower-case name finds the same template as the upper-case one in the next test, so the
// lookup ignores case.
TEST_F(InfoDialog, ShowsTheTemplateCentredAndClosesOnce) {
  EXPECT_EQ(CloseInfoDialog(), 1);  // none open
  ASSERT_EQ(ShowInfoDialog(0, "namecache"), 0);
  WindowHandle w = GetInfoDialog();
  ASSERT_TRUE(platform::IsInfoWindow(w));

  const auto& shown = platform::ShownInfoWindows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "BOOTING TAVORO...");
  EXPECT_EQ(shown[0].text, SJ("フォルダ情報の読み込み中…"));

  platform::WinRect r, screen = platform::ScreenRect();
  ASSERT_TRUE(platform::GetWindowScreenRect(w, &r));
  EXPECT_EQ(r.right - r.left, 280);
  EXPECT_EQ(r.bottom - r.top, 80);
  // Using only right and bottom works for a screen whose origin is 0,0; both halves are rounded by
  // integer division.
  EXPECT_EQ(r.left, (screen.right - 280) / 2);
  EXPECT_EQ(r.top, (screen.bottom - 80) / 2);

  EXPECT_EQ(CloseInfoDialog(), 0);
  EXPECT_FALSE(platform::IsInfoWindow(w));
  EXPECT_EQ(CloseInfoDialog(), 1);
}

// At most one dialog is open at a time: showing closes the old window, and its handle stays dead,
// so a caller holding it cannot reach the new window by mistake.
TEST_F(InfoDialog, ShowingAgainReplacesTheOpenOne) {
  ASSERT_EQ(ShowInfoDialog(0, "NAMECACHE"), 0);
  WindowHandle first = GetInfoDialog();
  ASSERT_EQ(ShowInfoDialog(0, "NAMECACHE"), 0);
  WindowHandle second = GetInfoDialog();
  EXPECT_NE(second, first);  // a fresh handle, never a reused one
  EXPECT_FALSE(platform::IsInfoWindow(first));
  EXPECT_TRUE(platform::IsInfoWindow(second));
  // The record counts showings, not open windows, so the replaced dialog is still in it.
  EXPECT_EQ(platform::ShownInfoWindows().size(), 2u);

  // An unknown template still closes the open one.
  EXPECT_EQ(ShowInfoDialog(0, "NOSUCHDIALOG"), -1);
  // The old dialog is closed even though the lookup fails. That leaves the handle at 0, a further
  // close returning 1 and no new entry in the record.
  EXPECT_FALSE(platform::IsInfoWindow(second));
  EXPECT_EQ(GetInfoDialog(), 0u);
  EXPECT_EQ(CloseInfoDialog(), 1);
  EXPECT_EQ(platform::ShownInfoWindows().size(), 2u);
}

TEST(InfoDialogTemplate, RejectsMalformedTemplates) {
  DialogTemplate t;
  // The good template mixes a comment, a blank line and CRLF line ends; caption and text run to
  // the end of their line, inner spaces included.
  ASSERT_TRUE(ParseDialogTemplate("# c\r\ncaption A B\r\n\r\nsize 10 20\r\ntext x y\r\n", &t));
  EXPECT_EQ(t.caption, "A B");
  EXPECT_EQ(t.text, "x y");
  EXPECT_EQ(t.width, 10);
  EXPECT_EQ(t.height, 20);

  // Each entry breaks a single rule, so a failure, printed with its template, points at the check
  // that let it through.
  for (const char* bad : {
           "size 10 20\n",                           // no caption
           "caption A\n",                            // no size
           "caption A\nsize 10\n",                   // one side
           "caption A\nsize 10 20 30\n",             // three
           "caption A\nsize 0 20\n",                 // empty
           "caption A\nsize 10 5000\n",              // too large
           "caption A\nsize 10x 20\n",               // not a number
           "caption A\nsize 10 20\ncaption B\n",     // repeated
           "caption A\nsize 10 20\nbutton OK\n",     // unknown item
       })
    EXPECT_FALSE(ParseDialogTemplate(bad, &t)) << bad;
}

TEST(CenteredWindowPosition, CentresThenKeepsInsideTheScreen) {
  struct Case {
    int w, h;
    platform::WinRect ref;
    int sw, sh;
    int x, y;
  };
  // The window is centred on the reference, then clamped: 100 + (640 - 200) / 2 = 320, while 1700
  // + 220 = 1920 is pulled back to 1920 - 200 = 1720. For a window wider than the screen the far
  // limit is negative (1920 - 2000 = -80), so the near edge has to win and x is 0.
  const Case cases[] = {
      {200, 100, {0, 0, 1920, 1080}, 1920, 1080, 860, 490},     // the desktop
      {201, 101, {0, 0, 1920, 1080}, 1920, 1080, 859, 489},     // odd sizes round down
      {200, 100, {100, 50, 740, 530}, 1920, 1080, 320, 240},    // a reference window
      {200, 100, {1700, 900, 2340, 1380}, 1920, 1080, 1720, 980},  // past the far edges
      {200, 100, {-600, -400, 40, 80}, 1920, 1080, 0, 0},       // past the near edges
      {2000, 100, {0, 0, 1920, 1080}, 1920, 1080, 0, 490},      // wider than the screen
      {2000, 1200, {100, 50, 740, 530}, 1920, 1080, 0, 0},      // larger: top-left corner
  };
  for (const Case& c : cases) {
    platform::Point p = CenteredWindowPosition(c.w, c.h, c.ref, c.sw, c.sh);
    EXPECT_EQ(p.x, c.x) << c.w << "x" << c.h << " on " << c.ref.left << "," << c.ref.top;
    EXPECT_EQ(p.y, c.y) << c.w << "x" << c.h << " on " << c.ref.left << "," << c.ref.top;
  }
}

}  // namespace
