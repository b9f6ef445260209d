// The tabbed configuration dialog: its tabs and pages, the order in which
// the pages store on OK, and what each page shows and writes.
#include "shell/config_all.h"

#include <gtest/gtest.h>

#include "tests/shell/dialog_fixture.h"

namespace {

using namespace dialogtest;
using platform::kIdCancel;
using platform::kIdOk;

constexpr int kTabs = 1048;
// The page numbers are also the tab indexes: tab 2 shows kScreen and tab 3 shows kFont.
constexpr int kSound = kConfigSoundPage, kScreen = kConfigScreenPage, kSystem = kConfigSystemPage,
              kFont = kConfigFontPage;

class ConfigAll : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // A fixed list keeps the indexes in the face list the same on each machine: FaceA is 0 and
    // FaceB is 1.
    SetFontFamiliesForTests({{"FaceA", true}, {"FaceB", true}});
  }
  static const platform::DialogState& Page(const platform::DialogState& s, int page) { return s.Page(page); }
};

TEST_F(ConfigAll, TheLastTabOpensWithOnlyItsPageAndTabsSwitchPages) {
  // The stored page index decides which tab is selected when the dialog opens, here the screen
  // page.
  SetReg("CONFIG_LASTPAGE", 2);
  platform::QueueDialogActions({Tab(kTabs, 3), Click(kIdCancel)});
  EXPECT_EQ(OpenConfigAll(), kIdCancel);
  const platform::DialogState& open = Opened();
  EXPECT_EQ(U(Last().caption), "コンフィグレーション");
  std::vector<std::string> tabs;
  for (const std::string& t : open.Find(kTabs)->items) tabs.push_back(U(t));
  EXPECT_EQ(tabs, (std::vector<std::string>{"システム", "サウンド", "スクリーン", "フォント"}));
  ASSERT_EQ(open.PageCount(), 4);
  EXPECT_EQ(open.Tab(kTabs), 2);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(open.IsPageShown(k), k == kScreen) << k;
  // states[1] is the dialog after the first queued action, here the tab change. states[0] would be
  // the dialog as opened.
  const platform::DialogState& switched = Last().states[1];
  for (int k = 0; k < 4; ++k) EXPECT_EQ(switched.IsPageShown(k), k == kFont) << k;
  EXPECT_EQ(Reg("CONFIG_LASTPAGE"), 3) << "Cancel still records the tab";
  // Closing must destroy the hidden pages too, not just the one on view.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(Closed().IsPageDestroyed(k));
}

TEST_F(ConfigAll, OkStoresTheSoundScreenSystemAndFontPagesInThatOrder) {
  // When the screen page stores, the sound page has stored and the system page has not.
  GetShellHooks().set_top_most = [](int) {
    Call("topmost music", GetUserConfig().music_volume);
    Call("topmost speed", GetUserConfig().moji_speed);
    Call("topmost bold", Reg("FontBold", -1));
  };
  platform::QueueDialogActions({Move(1001, 200, kSound), Move(1002, 1500, kSystem), Click(1008, kFont),
                                Click(kIdOk)});
  EXPECT_EQ(OpenConfigAll(), kIdOk);
  std::vector<platform::DialogState::Sent> sent = Closed().sent();
  // One OK message for each page. The sound page comes first although its tab is second, so the
  // order is not that of the tabs.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].page, kSound);
  EXPECT_EQ(sent[1].page, kScreen);
  EXPECT_EQ(sent[2].page, kSystem);
  EXPECT_EQ(sent[3].page, kFont);
  for (const auto& s : sent) EXPECT_EQ(s.id, kIdOk);
  std::vector<std::string> calls = Calls();
  // The first music=200 is the bar playing the new volume as it moves, before OK. The second
  // follows apply, when the volumes are set from the stored values.
  std::vector<std::string> want = {"music=200", "topmost music=200", "topmost speed=1000", "topmost bold=-1",
                                   "fullscreen=0", "scaledown=0", "apply", "music=200", "voice=1000", "sound=650",
                                   "switches"};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(GetUserConfig().moji_speed, 1500);
  EXPECT_EQ(Reg("MojiSpeed"), 1500);
  EXPECT_EQ(Reg("MusicVolume"), 200);
  EXPECT_EQ(Reg("VoiceContinue"), 0);
  EXPECT_EQ(Reg("VoiceMusicdownVol"), 500);
  EXPECT_EQ(Reg("FontBold"), 1);
  EXPECT_EQ(GetFontBold(), 1) << "the text engine reads the new switch";
  EXPECT_EQ(Reg("CONFIG_LASTPAGE"), 0);
}

TEST_F(ConfigAll, TheSystemPageShowsSpeedsAgainstTheirDefaults) {
  // The page shows a speed relative to its default, with 1000 standing for the default itself: 500
  // x 1000 / 500 = 1000.
  Env("MOJISPEED", "500");
  Env("EFFECTSPEED", "0");
  UserConfig& c = GetUserConfig();
  c.moji_speed = 500;
  c.auto_speed = 1500;
  c.effect_speed = 1234;
  platform::QueueDialogActions({Move(1001, 4321, kSystem), Move(1003, 2000, kSystem), Click(kIdOk)});
  OpenConfigAll();
  const platform::DialogState& page = Page(Opened(), kSystem);
  EXPECT_EQ(page.Value(1002), 1000) << "the default speed sits at 1000";
  EXPECT_EQ(page.Value(1003), 1500);
  EXPECT_EQ(page.Value(1001), 1234) << "a default of 0 shows the speed itself";
  // The bar was not moved, so 1000 must turn back into exactly 500. A rounding loss would change
  // the speed on each OK.
  EXPECT_EQ(c.moji_speed, 500) << "1000 stores the default exactly";
  EXPECT_EQ(c.auto_speed, 2000);
  // With a default of 0 there is nothing to scale by, so the bar's position is stored as it is.
  EXPECT_EQ(c.effect_speed, 4321);
}

TEST_F(ConfigAll, QuickConfirmationsAreOfferedOnlyWithoutTheirDefault2) {
  platform::QueueDialogActions({Click(kIdOk)});
  OpenConfigAll();
  EXPECT_EQ(Page(Opened(), kSystem).Find(1006), nullptr);
  EXPECT_EQ(Page(Opened(), kSystem).Find(1008), nullptr);
  // A box that was not offered must leave its value unwritten; -12345 means that none is there.
  EXPECT_EQ(Reg("QuickloadFailsafe"), -12345);
  EXPECT_EQ(Reg("KEEPFASTSKIP"), 0);

  Env("QUICKLOAD_FAILSAFE", "1");
  ResetUserConfigForTests();
  // The stored 1 decides what 1008 shows at first. The defaults button later turns it to 0.
  SetReg("QuicksaveFailsafe", 1);
  // The order is the point: 1006 is switched off by hand, then the defaults button switches it on
  // again, so OK stores 1.
  platform::QueueDialogActions({Click(1006, kSystem), Click(1000), Click(kIdOk)});
  OpenConfigAll();
  EXPECT_EQ(Page(Opened(), kSystem).Value(1006), 1);
  EXPECT_EQ(Page(Opened(), kSystem).Value(1008), 1);
  EXPECT_EQ(Page(Last().states[1], kSystem).Value(1006), 0);
  // 初期化 gives the environment's values: QUICKLOAD_FAILSAFE 1, QUICKSAVE_FAILSAFE 0.
  EXPECT_EQ(Page(Last().states[2], kSystem).Value(1006), 1);
  EXPECT_EQ(Page(Last().states[2], kSystem).Value(1008), 0);
  EXPECT_EQ(Reg("QuickloadFailsafe"), 1);
  EXPECT_EQ(Reg("QuicksaveFailsafe"), 0);
}

TEST_F(ConfigAll, SoundDefaultsGoToTheSelectedPageOnlyAndTurnVoiceContinueOn) {
  Env("ISVOICECONTINUE", "0");
  Env("ISVOICEPANNING", "1");
  UserConfig& c = GetUserConfig();
  // These values differ from the defaults, so the button's effect can be seen in each of the voice
  // controls.
  c.voice_continue = 0;
  c.voice_musicdown = 1;
  c.voice_musicdown_vol = 100;
  c.moji_speed = 3000;
  // The tab change comes first because the defaults button acts on the page that is selected at
  // the time.
  platform::QueueDialogActions({Tab(kTabs, 1), Click(1000), Click(kIdCancel)});
  OpenConfigAll();
  const platform::DialogState& open = Page(Opened(), kSound);
  EXPECT_EQ(open.Value(1015), 1) << "checked while voices stop at the next text";
  EXPECT_EQ(open.Value(1016), 1);
  EXPECT_EQ(open.Value(1062), 100);
  const platform::DialogState& after = Last().states[2];
  // 1015 is the reverse of voice_continue. It ends unchecked although ISVOICECONTINUE is 0, so
  // this default does not follow the environment, while 1014 takes its 1 from ISVOICEPANNING.
  EXPECT_EQ(Page(after, kSound).Value(1015), 0);
  EXPECT_EQ(Page(after, kSound).Value(1014), 1);
  EXPECT_EQ(Page(after, kSound).Value(1016), 0);
  EXPECT_EQ(Page(after, kSound).Value(1062), 500);
  EXPECT_EQ(Page(after, kSystem).Value(1002), Page(Opened(), kSystem).Value(1002));
  EXPECT_EQ(c.voice_continue, 0) << "nothing is stored before OK";
  EXPECT_EQ(c.voice_musicdown_vol, 100);

  // The same steps again, ended with OK, show that the values seen on the page are the ones that
  // get stored.
  platform::QueueDialogActions({Tab(kTabs, 1), Click(1000), Click(kIdOk)});
  OpenConfigAll();
  EXPECT_EQ(c.voice_continue, 1);
  EXPECT_EQ(c.voice_panning, 1);
  EXPECT_EQ(c.voice_musicdown, 0);
  EXPECT_EQ(Reg("VoiceContinue"), 1);
  EXPECT_EQ(c.moji_speed, 3000) << "the system page kept its speed";
}

TEST_F(ConfigAll, CancelAndARightClickOnAPageStoreNothing) {
  // The right click goes to a page and not to the frame, and must still close the whole dialog as
  // Cancel does.
  for (platform::DialogAction end : {Click(kIdCancel), RightClick(kSound)}) {
    Calls().clear();
    // Three pages are changed before the end, so a store by one of them would show in the checks
    // below.
    platform::QueueDialogActions({Move(1001, 10, kSound), Click(1004, kFont), Move(1002, 10, kSystem), end});
    EXPECT_EQ(OpenConfigAll(), kIdCancel);
    EXPECT_EQ(GetUserConfig().music_volume, 650);
    EXPECT_EQ(GetUserConfig().moji_speed, 1000);
    EXPECT_EQ(Reg("FontAnti"), -12345);
    EXPECT_EQ(Reg("MusicVolume"), -12345);
    std::vector<std::string> want = {"music=10", "music=650"};  // the bar played, then the stored volume
    EXPECT_EQ(Calls(), want);
  }
}

TEST_F(ConfigAll, AnotherModeSwitchesToTheWindowFirstThenToTheRadiosMode) {
  platform::SetHeadlessDisplayModes({{1280, 800, 32, 60}, {1024, 768, 32, 60}});
  Env("CLIENT_WIDTH", "800");
  Env("CLIENT_HEIGHT", "600");
  SetDesktopSize(1280, 800);
  SetReg("CONFIG_LASTPAGE", 2);
  // Set so that the dialog has something to read: 1005 must open checked and topmost=1 must be
  // passed on.
  Screen().top_most = 1;
  // Entries: 標準, 16:10, 16:9, ワイド対策, ワイド対策２, 1280x800, 1024x768.
  platform::QueueDialogActions({Move(1009, 6, kScreen), Click(1055, kScreen), Click(1006, kScreen), Click(kIdOk)});
  OpenConfigAll();
  const platform::DialogState& open = Page(Opened(), kScreen);
  EXPECT_EQ(open.Value(1054), 1);
  EXPECT_EQ(open.Value(1005), 1);
  EXPECT_EQ(open.Value(1006), 1);
  ASSERT_EQ(open.Find(1009)->items.size(), 7u);
  EXPECT_EQ(U(open.Find(1009)->items[6]), "1024x768 32Bit 60Hz");
  // Full screen is switched off before the mode is changed and on again after it, as the radio
  // button asks. The new size is thus never set while full screen is active.
  std::vector<std::string> want = {"topmost=1",      "fullscreen=0", "aspect=0",  "fsw=1024",
                                   "fsh=768",        "size=800x600,1", "depth=60,32", "menubar",
                                   "fullscreen=1",   "scaledown=0",  "apply"};
  // Compares just the beginning of the list, because the sound volumes are applied after the
  // screen page's calls.
  std::vector<std::string> calls(Calls().begin(), Calls().begin() + std::ptrdiff_t(want.size()));
  EXPECT_EQ(calls, want);
  EXPECT_EQ(GetFullScFreq(), 60);
  EXPECT_EQ(GetFullScBits(), 32);
  EXPECT_EQ(Reg("RegWidth3"), 1024);
  EXPECT_EQ(Reg("RegHeight3"), 768);
  // 1024x768 has the shape of the 800x600 client, which is class 0. The 1280x800 mode would give
  // class 1.
  EXPECT_EQ(Reg("FullScWide5"), 0);
  EXPECT_EQ(Reg("SaveScreenpos"), 0);

  // The same entry again changes no mode; the wide-screen entry sets the fit.
  Calls().clear();
  platform::QueueDialogActions({Move(1009, 3, kScreen), Click(kIdOk)});
  OpenConfigAll();
  EXPECT_EQ(Page(Opened(), kScreen).Value(1009), 6) << "the current choice is selected";
  // The desktop is 1280x800, class 1, so the fit is 1 + 1 = 2.
  EXPECT_EQ(Calls()[1], "fit=2") << "the aspect class + 1";
  EXPECT_EQ(Reg("FullScreenFit"), 2);
  // For this entry the stored choice is its own index in the list, 3.
  EXPECT_EQ(Reg("FullScWide5"), 3);
}

TEST_F(ConfigAll, TheFontPageShowsTheTextEffectsAndStoresTheFace) {
  SetReg("FontShadow", 0);
  // The face is written in lower case and still selects FaceB at index 1, so names are matched
  // without regard to case.
  SetFontChoice("faceb", 0);
  // The steps depend on each other: the tab makes the font page the target of the defaults button,
  // the button undoes the click on 1004, and the face is moved after it so that the defaults
  // cannot replace the choice.
  platform::QueueDialogActions({Tab(kTabs, 3), Click(1004, kFont), Click(1000), Move(1009, 0, kFont),
                                Click(kIdOk)});
  OpenConfigAll();
  const platform::DialogState& open = Page(Opened(), kFont);
  EXPECT_EQ(open.Value(1009), 1);
  EXPECT_EQ(open.Value(1004), 1);
  EXPECT_EQ(open.Value(1005), 0);
  EXPECT_EQ(open.Value(1006), 1);
  EXPECT_EQ(open.Value(1008), 0);
  EXPECT_FALSE(open.Find(1007)->image.empty()) << "the sample is painted";
  EXPECT_EQ(GetFontChoiceFace(), "FaceA");
  EXPECT_EQ(Reg("FontAnti"), 1) << "初期化 checked it again";
  EXPECT_EQ(Reg("FontShadow"), 1);
  EXPECT_EQ(Reg("Fuchidori"), 1);
  EXPECT_EQ(Reg("FontBold"), 0);
  // The stored shadow was 0 and the defaults button turned it on. The text engine must see that at
  // once, not just the registry.
  EXPECT_EQ(GetFontShadow(), 1);
}

TEST_F(ConfigAll, TheBuiltinOpensTheDialogAndGivesZero) {
  // Queued before the script runs, because the builtin opens the dialog and closes it again within
  // this one turn.
  platform::QueueDialogActions({Click(kIdOk)});
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  bcall all_setup_dialog 0
  set.i.p global int "@r@GLOBAL"
  ret
)"),
            nullptr);
  // The result is 0 although the dialog ended with OK, so a script cannot tell from it how the
  // dialog was closed.
  EXPECT_EQ(vmtest::GlobalInt("@r@GLOBAL"), 0);
  EXPECT_EQ(Last().result, kIdOk);
}

}  // namespace
