// The about, user-support and screen-option dialogs.
#include "shell/about_dialogs.h"

#include <gtest/gtest.h>

#include "platform/window.h"
#include "runtime/debug/error.h"
#include "shell/msgbox.h"
#include "tests/shell/dialog_fixture.h"

namespace {

using namespace dialogtest;
using platform::kIdCancel;
using platform::kIdOk;

// Counts the calls of the UI hook, which the dialog makes before it hands a link to the desktop.
int g_ui_hooks = 0;

class AboutDialogs : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    g_ui_hooks = 0;
    SetUiHook([] { ++g_ui_hooks; });
  }
  void TearDown() override {
    SetUiHook(nullptr);
    // One test feeds a Ctrl key-down with no key-up after it. Left in place, that state could
    // change what the next test's dialog shows.
    platform::ResetMessageQueueForTests();
    DialogTest::TearDown();
  }
};

TEST_F(AboutDialogs, APackagedRunShowsTheGameAndStoresNothing) {
  ForcePackagedMode(1);
  Env("APPNAME", "デモゲーム");
  // Longer than the text takes: of the 200 bytes, 127 are shown.
  Env("VERSION", std::string(200, 'v'));
  Env("URL", "https://example.com/demo");
  SetReportNoVoice(1);
  platform::QueueDialogActions({Click(1012), Click(kIdOk)});
  ShowShellDialog("ABOUTDIALOG");
  EXPECT_EQ(U(Last().caption), "バージョン情報");
  std::string text = U(Opened().Text(1007));
  EXPECT_EQ(text, "\nデモゲーム\n" + std::string(127, 'v') + "\n\n(C) Tavoro runtime for Linux");
  EXPECT_EQ(U(Opened().Text(1012)), "https://example.com/demo");
  EXPECT_EQ(Opened().Find(1004), nullptr) << "no settings in a packaged run";
  ASSERT_EQ(platform::OpenedInDesktop().size(), 1u);
  EXPECT_EQ(platform::OpenedInDesktop()[0], "https://example.com/demo");
  EXPECT_EQ(g_ui_hooks, 1) << "full screen is left first";
  EXPECT_EQ(Last().result, kIdOk);
  // The preference was set before the dialog opened and must survive OK unchanged. -12345 is what
  // Reg gives for a value that was not written.
  EXPECT_EQ(GetReportNoVoice(), 1);
  EXPECT_EQ(Reg("ReprotNoVoice"), -12345);
}

TEST_F(AboutDialogs, TheDevelopmentVariantEditsTheDebuggingPreferences) {
  SetReportNoPic(1);
  SetLogNoVoice(0);
  SetEditorAndWatchListForTests("vi +%line% %fn%", "@a");
  // Each click flips a check box, so 1005 goes from 1 to 0 and 1013 from 0 to 1. The start values
  // differ on purpose: a dialog that merely stored ones or zeros would fail.
  platform::QueueDialogActions({Click(1004), Click(1005), Click(1013), Type(1011, "@flag_a #flag_b"),
                                Type(1010, std::string(300, 'e').c_str()), Click(kIdOk)});
  ShowShellDialog("ABOUTDIALOG_DEBUG");
  // Opened() is the dialog before any queued action, so these checks show the preferences being
  // loaded; the ones on the getters and Reg show them being stored.
  const platform::DialogState& open = Opened();
  EXPECT_EQ(open.Value(1005), 1);
  EXPECT_EQ(open.Value(1013), 0);
  EXPECT_EQ(open.Text(1010), "vi +%line% %fn%");
  EXPECT_EQ(open.Text(1011), "@a");
  EXPECT_EQ(U(open.Text(1012)), "") << "no URL, no link";
  EXPECT_EQ(GetReportNoVoice(), 1);
  EXPECT_EQ(GetReportNoPic(), 0);
  EXPECT_EQ(GetLogNoVoice(), 1);
  EXPECT_EQ(Reg("ReprotNoVoice"), 1);
  EXPECT_EQ(Reg("ReprotNoPic"), 0);
  EXPECT_EQ(Reg("LogNoVoice"), 1);
  // OK also writes this setting, though no action touched it.
  EXPECT_EQ(Reg("FastVoicePlay"), 0);
  EXPECT_EQ(std::string(GetWatchList()), "@flag_a #flag_b");
  EXPECT_EQ(RegText("WatchList"), "@flag_a #flag_b");
  EXPECT_EQ(std::string(GetEditorCommandLine()), std::string(259, 'e')) << "the edit takes 259 bytes";
  EXPECT_EQ(RegText("Editor"), std::string(259, 'e'));
}

TEST_F(AboutDialogs, CtrlHeldShowsTheRunStatistics) {
  // The key must be down before the dialog opens, because its text is chosen at that time.
  platform::FeedMessage({platform::WM_KEYDOWN, platform::VK_CONTROL, 0, 0});
  platform::QueueDialogActions({RightClick()});
  ShowShellDialog("ABOUTDIALOG");
  std::string text = U(Opened().Text(1007));
  // rfind from position 0 equals 0 only when the text starts with this string. The counters that
  // follow depend on the run, so just their fixed parts are searched for.
  EXPECT_EQ(text.rfind("\nＴＡＶＯＲＯ　スクリプトエンジン\nBuild Sat Jul  7 02:27:55 2012\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nSPR("), std::string::npos) << text;
  EXPECT_NE(text.find(") PAGE("), std::string::npos) << text;
  EXPECT_NE(text.find("M/"), std::string::npos) << text;
  EXPECT_NE(text.find("%)\nThread(0)"), std::string::npos) << text;
  EXPECT_EQ(Last().result, kIdCancel) << "a right click cancels";
}

TEST_F(AboutDialogs, TheSupportTextBreaksAtEachTriangle) {
  // The triangle is replaced by the line break and does not stay in the text.
  Env("SUPPORTSTR", "お問い合わせは▼サポートまで");
  Env("SUPPORTURL", "javascript:alert(1)");
  platform::QueueDialogActions({Click(1012), Click(kIdOk)});
  ShowShellDialog("USERSUPPORT");
  EXPECT_EQ(U(Last().caption), "ユーザーサポート");
  EXPECT_EQ(U(Opened().Text(1060)), "お問い合わせは\nサポートまで");
  EXPECT_EQ(U(Opened().Text(1007)), "より新しいサポート情報は\n下記のホームページにてご確認ください。");
  EXPECT_TRUE(platform::OpenedInDesktop().empty()) << "only web addresses and the game's documents open";
  EXPECT_EQ(Last().result, kIdOk);
}

TEST_F(AboutDialogs, ScreenOptionStoresTheFitTheModeAndAlwaysOnTop) {
  Env("CLIENT_WIDTH", "800");
  Env("CLIENT_HEIGHT", "600");
  Env("FITTOSCREEN", "1");
  SetDesktopSize(1280, 800);
  // The repeated 1280x800 mode gives one entry, so the list has the five fixed entries and two
  // modes, seven in all.
  platform::SetHeadlessDisplayModes({{1280, 800, 32, 60}, {1280, 800, 32, 60}, {1024, 768, 32, 60}});
  // 標準, 16:10 (selected: the desktop's class), 16:9, ワイド対策, ワイド対策２, 1280x800, 1024x768.
  platform::QueueDialogActions({Move(1009, 5), Click(1006), Click(1005), Click(kIdOk)});
  ShowShellDialog("SCREENOPTION");
  EXPECT_EQ(U(Last().caption), "スクリーン詳細設定");
  const platform::DialogState& open = Opened();
  ASSERT_EQ(open.Find(1009)->items.size(), 7u);
  EXPECT_EQ(open.Value(1009), 1);
  EXPECT_EQ(open.Value(1005), 0);
  EXPECT_EQ(open.Value(1006), 0);
  // The order matters as well as the values: the window is restored before the new size, depth and
  // rate are set, and apply comes last.
  std::vector<std::string> want = {"topmost=1", "fullscreen=0", "fit=1",       "fullscreen=0",
                                   "aspect=1",  "fsw=1280",     "fsh=800",     "size=800x600,1",
                                   "depth=60,32", "menubar",    "scaledown=0", "apply"};
  EXPECT_EQ(Calls(), want);
  EXPECT_EQ(Reg("FullScreenFit"), 1);
  EXPECT_EQ(Reg("FullScWide5"), 1);
  EXPECT_EQ(Reg("RegWidth3"), 1280);

  // Without FITTOSCREEN there is no fit box; the wide-screen entry sets the fit.
  ClearEnvValues();
  Env("CLIENT_WIDTH", "800");
  Env("CLIENT_HEIGHT", "600");
  SetDesktopSize(1280, 800);
  SetFullScFreq(60);  // as start-up reads them back
  SetFullScBits(32);
  Calls().clear();
  platform::QueueDialogActions({Move(1009, 4), Click(kIdOk)});
  ShowShellDialog("SCREENOPTION");
  EXPECT_EQ(Opened().Find(1006), nullptr);
  // 1280x800 was stored by the first half and is entry 5. Recognising it takes the rate and depth
  // set above as well as the size.
  EXPECT_EQ(Opened().Value(1009), 5) << "the current mode";
  // Call 0 is the top-most switch, so the fit is at index 1. With no fit box in the dialog, the 4
  // comes from the chosen entry.
  EXPECT_EQ(Calls()[1], "fit=4");
}

}  // namespace
