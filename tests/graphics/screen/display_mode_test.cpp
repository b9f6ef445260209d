// Display modes and full screen: the mode search and the fit over fake mode
// tables, then the switch between window and full screen in a headless
// window: the mode fallbacks, the toggle keys with their debounce, focus
// loss, minimising and maximising, and the sizes of a resizable window.
#include "graphics/screen/display_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/screen/present.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/menu.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/resources/settings.h"

namespace {

using platform::DisplayModeInfo;

// Lets a test pass a braced mode list by value, in the chosen order. The lists are unsorted on
// purpose, so a search that took the first fitting entry would fail.
std::vector<DisplayMode> Table(std::initializer_list<DisplayMode> modes) { return modes; }

// ---- the search ---------------------------------------------------------------------

TEST(ModeSearch, AspectClassesSplitAt135And175) {
  // The class comes from the whole-number ratio of width to height times 100. The two limits fall
  // on different sides: 135 still belongs to class 0, while 175 already belongs to class 2.
  EXPECT_EQ(AspectClass(640, 480), 0);    // 133
  EXPECT_EQ(AspectClass(1280, 1024), 0);  // 125
  EXPECT_EQ(AspectClass(1350, 1000), 0);  // 135
  EXPECT_EQ(AspectClass(1360, 1000), 1);  // 136
  EXPECT_EQ(AspectClass(1280, 800), 1);   // 160
  EXPECT_EQ(AspectClass(1740, 1000), 1);  // 174
  EXPECT_EQ(AspectClass(1750, 1000), 2);
  EXPECT_EQ(AspectClass(1920, 1080), 2);  // 177
  // A height of zero yields class 0 instead of a division by zero.
  EXPECT_EQ(AspectClass(100, 0), 0);
}

// Each case names a preference row and a scale-down step. The row sets the order in which aspect
// classes are tried, and within a class the smallest mode that holds the wanted size wins. Row 1
// at 800 x 600 takes 1280 x 800, its class 1 match, although the 4:3 mode 1024 x 768 is smaller.
TEST(ModeSearch, PreferenceRowsChooseTheSmallestFittingModeOfTheFirstClassThatHasOne) {
  const std::vector<DisplayMode> modes = Table({{1920, 1080, 32, 60},
                                                {1280, 800, 32, 60},
                                                {1024, 768, 32, 60},
                                                {1280, 720, 32, 60},
                                                {1600, 1200, 32, 60},
                                                {800, 600, 8, 60}});  // too few bits
  // Both modes here are class 2, so a row 0 search finds nothing, and the scale-down cases can
  // show which size is tried next.
  const std::vector<DisplayMode> wide = Table({{1280, 720, 32, 60}, {1920, 1080, 32, 60}});
  struct Case {
    const char* what;
    const std::vector<DisplayMode>* modes;
    int w, h, row, scale_down;
    bool found;
    int want_w, want_h;
  } cases[] = {
      {"row 1: 16:10 first", &modes, 800, 600, 1, 0, true, 1280, 800},
      {"row 2: 16:9 first", &modes, 800, 600, 2, 0, true, 1280, 720},
      {"row 0: 4:3 only", &modes, 800, 600, 0, 0, true, 1024, 768},
      {"row 0: the 8-bit mode does not count", &modes, 640, 480, 0, 0, true, 1024, 768},
      {"row 1 falls back to class 2", &modes, 1281, 801, 1, 0, true, 1920, 1080},
      {"larger than every mode", &modes, 2000, 1500, 1, 0, false, 2000, 1500},
      {"unknown rows are row 0", &modes, 800, 600, 7, 0, true, 1024, 768},
      {"row 0, wide modes only", &wide, 800, 600, 0, 0, false, 800, 600},
      {"scale-down 1 searches 1024 x 576", &wide, 2000, 1500, 2, 1, true, 1280, 720},
      {"scale-down 1 with nothing for it either", &wide, 800, 600, 0, 1, false, 1024, 576},
      {"scale-down 2 searches 800 x 450", &wide, 2000, 1500, 0, 2, false, 800, 450},
  };
  // For 1281 x 801 in row 1 no class 1 mode is large enough. Both 1600 x 1200 (class 0) and 1920 x
  // 1080 (class 2) would hold it, and class 2 is the one chosen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModeChoice m = SearchWithScaleDown(*c.modes, c.w, c.h, c.row, c.scale_down);
    EXPECT_EQ(m.found, c.found);
    // When nothing is found, the result holds the size searched last rather than zeros: 2000 x
    // 1500 without scale-down, 800 x 450 with scale-down 2.
    EXPECT_EQ(m.width, c.want_w);
    EXPECT_EQ(m.height, c.want_h);
  }
}

// ---- the fit -----------------------------------------------------------------------------

FitInput Full(int bw, int bh, int mw, int mh, int fit) {
  // Builds the input for a full-screen fit. The client size keeps its default, and the current and
  // the best mode are the same, so these cases do not tell those two apart.
  FitInput in;
  in.base_width = bw;
  in.base_height = bh;
  in.mode_width = in.best_width = mw;
  in.mode_height = in.best_height = mh;
  in.fit_mode = fit;
  in.full_screen = true;
  return in;
}

// In mode 1 the 480 rows grow to 800, a factor of 1.667, so the width is 640 x 1.667 = 1066 after
// truncation and the left bar is (1280 - 1066) / 2 = 107. In the last case the width limits the
// factor: 1024 / 1280 = 0.8, which gives 720 x 0.8 = 576 rows and a top bar of (768 - 576) / 2 =
// 96.
TEST(Fit, FullScreenFitModesPlaceThePicture) {
  struct Case {
    const char* what;
    FitInput in;
    int w, h;
    double xs, ys;
    int ox, oy;
  } cases[] = {
      {"0: as it is, centred", Full(640, 480, 1280, 800, 0), 640, 480, 1.0, 1.0, 320, 160},
      {"1: uniform to the height", Full(640, 480, 1280, 800, 1), 1066, 800, 800.0 / 480, 800.0 / 480, 107, 0},
      {"2: 1024 wide stretches by 1.3", Full(1024, 768, 1280, 1024, 2), 1024, 1297, 1.0, 1.3, 128, 13},
      {"2: others by 1.2", Full(800, 600, 1024, 768, 2), 800, 864, 1.0, 1.2, 112, 24},
      {"3: fills the height", Full(800, 600, 1280, 720, 3), 800, 864, 1.0, 1.2, 240, 0},
      {"4: widened by 1.05, centred", Full(800, 600, 1280, 720, 4), 840, 864, 1.05, 1.2, 220, 0},
      {"a mode narrower than the game fits uniformly", Full(1280, 720, 1024, 768, 0), 1024, 576, 0.8, 0.8, 0, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitPlacement p = ComputeFit(c.in);
    EXPECT_TRUE(p.apply);
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_DOUBLE_EQ(p.x_scale, c.xs);
    EXPECT_DOUBLE_EQ(p.y_scale, c.ys);
    EXPECT_EQ(p.origin_x, c.ox);
    EXPECT_EQ(p.origin_y, c.oy);
  }
  // Fit modes outside 0 to 4 clear apply, which tells the caller to leave the placement alone.
  EXPECT_FALSE(ComputeFit(Full(640, 480, 1280, 800, 5)).apply);
  EXPECT_FALSE(ComputeFit(Full(640, 480, 1280, 800, -1)).apply);
}

// A window takes the smaller of the two client ratios: 1000 / 640 = 1.5625 against 600 / 480 =
// 1.25, so 1.25 wins, the picture is 800 x 600 and the spare 200 columns are split evenly.
TEST(Fit, WindowedFitIsUniformAndCentredMinimisedIsTheBaseSize) {
  FitInput in;
  in.base_width = 640;
  in.base_height = 480;
  in.mode_width = 960;
  in.mode_height = 600;
  in.client_width = 1000;
  in.client_height = 600;
  FitPlacement p = ComputeFit(in);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);
  EXPECT_DOUBLE_EQ(p.x_scale, 1.25);
  EXPECT_EQ(p.origin_x, 100);
  EXPECT_EQ(p.origin_y, 0);
  // The same input is used again with one flag changed. Minimised, the picture is centred on the
  // mode and not on the client area: (960 - 640) / 2 = 160 and (600 - 480) / 2 = 60.
  in.minimized = true;
  p = ComputeFit(in);
  EXPECT_EQ(p.width, 640);
  EXPECT_DOUBLE_EQ(p.x_scale, 1.0);
  EXPECT_EQ(p.origin_x, 160);
  EXPECT_EQ(p.origin_y, 60);
}

// ---- the switch in a window ---------------------------------------------------------------

class DisplayModes : public ::testing::Test {
 protected:
  // Puts the process-wide state back to a known start before the window exists, then registers the
  // window and gives it a page. Headless mode and the fake clock come first, so that the later
  // steps already run on them.
  void SetUp() override {
    platform::SetHeadless(true);
    platform::UseFakeClock(true);
    platform::SetFakeTime(50000);
    platform::ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    ResetPresentationForTests();
    ResetDisplayModesForTests();
    ReleaseAllPages();
    // With aspect preference 1, set below, a search for 640 x 480 among these picks 1280 x 800.
    // Most full-screen expectations in this fixture rest on that size.
    platform::SetHeadlessDisplayModes({{1280, 800, 32, 60}, {1024, 768, 32, 60}, {1920, 1080, 32, 60}});
    platform::WindowDesc desc;
    desc.title = "modes";
    desc.visible = true;
    desc.proc = ClassWndProc;
    desc.x = 100;
    desc.y = 50;
    win = platform::CreateMainWindow(desc);
    ASSERT_NE(win, 0u);
    SetMainWindow(win);
    page = CreatePage24Clear(640, 480, 1);
    SetDisplayPage(page);
    SetAspectPreference(1);
  }
  void TearDown() override {
    // The window is unregistered before it is destroyed, so the screen code does not keep the id
    // of a dead window while the resets run.
    SetMainWindow(0);
    platform::DestroyWindow(win);
    ResetDisplayModesForTests();
    ResetPresentationForTests();
    ReleaseAllPages();
    ClearWindowHooksForTests();
    platform::ResetMessageQueueForTests();
    platform::SetHeadlessDisplayModes({});
    platform::UseFakeClock(false);
  }

  // Queues one message and pumps at once, so its effect is visible when the call returns. A test
  // that needs several messages waiting together must feed them itself.
  void Deliver(uint32_t msg, uintptr_t wparam = 0, intptr_t lparam = 0) {
    platform::FeedMessage({msg, wparam, lparam, 0});
    PumpMessages();
  }
  void AltEnter() { Deliver(platform::WM_SYSKEYDOWN, platform::VK_RETURN, platform::MakeKeyLparam(false, true, false, false)); }
  platform::Size Client() { return platform::GetClientSize(win); }
  const PresentationState& P() { return GetPresentationState(); }

  platform::WindowId win = 0;
  PageId page = kNoPage;
};

// Setting the size only chooses the mode; the window changes its size when the mode is applied.
// The client height then includes the status allowance on top of the 480 picture rows.
TEST_F(DisplayModes, ScreenSizeSearchesTheModeAndTheWindowTakesTheBaseSize) {
  SetScreenSize(640, 480, 1);
  EXPECT_EQ(GetDisplayModeState().mode_width, 1280);
  EXPECT_EQ(GetDisplayModeState().mode_height, 800);
  ApplyScreenMode();
  EXPECT_EQ(Client().width, 640);
  EXPECT_EQ(Client().height, 480 + GetDisplayModeState().status_allowance);
  EXPECT_EQ(P().present_width, 640);
  EXPECT_EQ(P().origin_x, 0);
  EXPECT_EQ(P().origin_y, 0);

  // A forced mode is kept; the search runs again once it is cleared.
  SetFullScreenWidth(1024);
  // Width and height are forced together, and both go back to zero below before the search is
  // expected to run again.
  SetFullScreenHeight(768);
  SetScreenSize(640, 480, 0);
  EXPECT_EQ(GetDisplayModeState().mode_width, 1024);
  SetFullScreenWidth(0);
  SetFullScreenHeight(0);
  SetScreenSize(800, 600, 0);
  EXPECT_EQ(GetDisplayModeState().mode_width, 1280);
}

// Goes to full screen and back, and checks that the picture, the window style, the menu bar's
// auto-hide, the client size and the window position all return.
TEST_F(DisplayModes, FullScreenShowsTheModeLetterboxedAndLeavingPutsTheWindowBack) {
  SetScreenSize(640, 480, 0);
  ApplyScreenMode();
  SetFitMode(1);
  EXPECT_EQ(SetFullScreen(1), 0);
  EXPECT_TRUE(IsFullScreen());
  EXPECT_TRUE(platform::IsWindowFullScreen(win));
  EXPECT_EQ(Client().width, 1280);
  EXPECT_EQ(Client().height, 800);
  // Fit mode 1 fills the height: 640 x 800 / 480 = 1066, which leaves a bar of 107 on the left.
  EXPECT_EQ(P().present_width, 1066);
  EXPECT_EQ(P().present_height, 800);
  EXPECT_EQ(P().origin_x, 107);
  EXPECT_TRUE(GetMenuBarAutoHide());
  // The 1280 x 800 client fills the 1920 x 1080 display's height.
  platform::Point corner = platform::ClientToScreen(win, {0, 0});
  // 1280 x 800 grown to 1080 rows is 1728 wide (a factor of 1.35), so the client starts at (1920 -
  // 1728) / 2 = 96.
  EXPECT_EQ(corner.x, (1920 - 1728) / 2);
  EXPECT_EQ(corner.y, 0);

  EXPECT_EQ(SetFullScreen(0), 0);
  EXPECT_FALSE(IsFullScreen());
  EXPECT_FALSE(platform::IsWindowFullScreen(win));
  EXPECT_FALSE(GetMenuBarAutoHide());
  EXPECT_EQ(Client().width, 640);
  // No status allowance is added here, unlike in the test above, which passes 1 as the last
  // argument of SetScreenSize.
  EXPECT_EQ(Client().height, 480);
  EXPECT_EQ(platform::GetWindowPosition(win).x, 100);
  EXPECT_EQ(platform::GetWindowPosition(win).y, 50);
  // The windowed fit applies again although it equals the one before.
  EXPECT_EQ(P().present_width, 640);
  EXPECT_EQ(P().origin_x, 0);
  EXPECT_DOUBLE_EQ(P().x_scale, 1.0);
}

TEST_F(DisplayModes, AModeTheDisplayDoesNotListKeepsTheWindowWhereItWas) {
  platform::SetHeadlessDisplayModes({{1280, 800, 32, 60}});
  SetFullScreenWidth(1600);  // a stored size the display no longer offers
  SetFullScreenHeight(900);
  SetScreenSize(640, 480, 0);
  ApplyScreenMode();
  // Moves the window away from its creation point, so the check below shows that the position just
  // before the attempt is kept and not the first one.
  platform::SetWindowPosition(win, 30, 40);
  // The call returns 0 although the window stays a window, so a caller has to ask IsFullScreen for
  // the outcome.
  EXPECT_EQ(SetFullScreen(1), 0);
  EXPECT_FALSE(IsFullScreen());
  EXPECT_FALSE(platform::IsWindowFullScreen(win));
  EXPECT_EQ(Client().width, 640);
  EXPECT_EQ(platform::GetWindowPosition(win).x, 30);
  EXPECT_FALSE(GetMenuBarAutoHide());
}

TEST_F(DisplayModes, DepthsFallBackToAnyDepthOfTheSize) {
  // The size is listed at 16 bits and 75 Hz only, so the switch can succeed only by dropping the
  // configured depth and rate.
  platform::SetHeadlessDisplayModes({{1280, 800, 16, 75}});
  SetFullScreenDepth(60, 32);  // the configured mode is not there
  SetScreenSize(640, 480, 0);
  SetFullScreen(1);
  EXPECT_TRUE(IsFullScreen());
  EXPECT_EQ(Client().width, 1280);
}

// One second must pass after an accepted toggle before a key can toggle again, whichever key it
// is. Once hooks are set, the keys call them and leave the switch to them.
TEST_F(DisplayModes, TogglesByKeyAreDebouncedAndGoThroughTheToggleHooks) {
  SetScreenSize(640, 480, 0);
  ApplyScreenMode();
  AltEnter();
  EXPECT_TRUE(IsFullScreen());
  platform::AdvanceFakeTime(500);
  AltEnter();  // within a second: nothing
  EXPECT_TRUE(IsFullScreen());
  // This makes exactly 1000 since the first toggle. F4 works now, so the limit itself is long
  // enough and the ignored press at 500 did not restart the wait.
  platform::AdvanceFakeTime(500);
  Deliver(platform::WM_KEYDOWN, platform::VK_F4);
  EXPECT_FALSE(IsFullScreen());

  SetScreenToggleKey(platform::VK_F2);
  // The wait is over here, so F4 fails because it is no longer the toggle key. F2 then works
  // without a further wait, since a key that toggled nothing starts none.
  platform::AdvanceFakeTime(1000);
  Deliver(platform::WM_KEYDOWN, platform::VK_F4);
  EXPECT_FALSE(IsFullScreen());
  Deliver(platform::WM_KEYDOWN, platform::VK_F2);
  EXPECT_TRUE(IsFullScreen());

  // Static because the hooks are lambdas without captures; cleared because the vector would
  // outlive a repeated run of the test.
  static std::vector<std::string> calls;
  calls.clear();
  SetFullScreenToggleHook([] { calls.push_back("to window"); });
  SetWindowToggleHook([] { calls.push_back("to full screen"); });
  platform::AdvanceFakeTime(1000);
  AltEnter();
  EXPECT_TRUE(IsFullScreen());  // the hook decides
  // A direct call switches without going through the hooks, so it adds no entry to the list
  // compared below.
  SetFullScreen(0);
  platform::AdvanceFakeTime(1000);
  AltEnter();
  EXPECT_EQ(calls, (std::vector<std::string>{"to window", "to full screen"}));
}

// Pressing and releasing Alt alone opens a window's menu. With Enter in between it must not, even
// though the switch to full screen happens in the middle of the keystroke.
TEST_F(DisplayModes, AltEnterIsNoAltAloneThatOpensTheMenu) {
  platform::MenuItemDesc item;
  item.id = 1;
  item.text = "A";
  platform::MenuId menu = platform::CreateMenuBar({item});
  platform::SetWindowMenu(win, menu);
  SetScreenSize(640, 480, 0);
  ApplyScreenMode();
  // The counter runs on across tests, so the test compares it with its value from before the keys.
  const int loops = platform::MenuLoopsRun();
  // The whole keystroke is queued before the first of it is handled.
  for (auto [msg, vk] : {std::pair{platform::WM_SYSKEYDOWN, platform::VK_MENU},
                         {platform::WM_SYSKEYDOWN, platform::VK_RETURN},
                         {platform::WM_SYSKEYUP, platform::VK_RETURN},
                         {platform::WM_SYSKEYUP, platform::VK_MENU}}) {
    const bool up = msg == platform::WM_SYSKEYUP;
    // Releases carry both of the last two flags, presses neither. Deliver is not used because it
    // would pump after each message.
    platform::FeedMessage({msg, vk, platform::MakeKeyLparam(false, true, up, up), 0});
  }
  PumpMessages();
  EXPECT_TRUE(IsFullScreen());
  EXPECT_EQ(platform::MenuLoopsRun(), loops);
  // Detached first, so the window does not refer to a destroyed menu.
  platform::SetWindowMenu(win, 0);
  platform::DestroyMenu(menu);
}

// The same message is sent twice, with and without a movie playing, and only the second one may
// end full screen.
TEST_F(DisplayModes, FocusLossLeavesFullScreenUnlessAMoviePlays) {
  SetScreenSize(640, 480, 0);
  SetFullScreen(1);
  SetMoviePlaying(1);
  Deliver(platform::WM_KILLFOCUS);
  EXPECT_TRUE(IsFullScreen());
  SetMoviePlaying(0);
  // Gives the focus back so that the next message is a real loss, and the time step keeps it clear
  // of the one-second wait.
  Deliver(platform::WM_SETFOCUS);
  platform::AdvanceFakeTime(1000);
  Deliver(platform::WM_KILLFOCUS);
  EXPECT_FALSE(IsFullScreen());
}

// Follows the window through maximised, maximised again, minimised and restored. Time moves on
// before the second and third size message, so the debounce cannot be what decides them.
TEST_F(DisplayModes, MinimisingLeavesFullScreenMaximisingEntersIt) {
  SetScreenSize(640, 480, 0);
  ApplyScreenMode();
  Deliver(platform::WM_SIZE, platform::SIZE_MAXIMIZED, platform::MakeMouseLparam(1200, 900));
  EXPECT_TRUE(IsFullScreen());
  platform::AdvanceFakeTime(1000);
  Deliver(platform::WM_SIZE, platform::SIZE_MAXIMIZED, platform::MakeMouseLparam(1280, 800));
  EXPECT_TRUE(IsFullScreen());  // without a toggle hook a maximised full screen stays
  platform::AdvanceFakeTime(1000);
  Deliver(platform::WM_SIZE, platform::SIZE_MINIMIZED, 0);
  EXPECT_FALSE(IsFullScreen());
  // Minimised, the picture keeps the base size, centred on the mode.
  EXPECT_EQ(P().present_width, 640);
  // The centring uses the mode width of 1280 although the window is no longer in full screen.
  EXPECT_EQ(P().origin_x, (1280 - 640) / 2);
  // Restored, the windowed fit comes back.
  Deliver(platform::WM_SIZE, platform::SIZE_RESTORED, platform::MakeMouseLparam(640, 480));
  EXPECT_EQ(P().origin_x, 0);
}

// A resizable window goes back to its own size when it is only slightly off: 659 / 640 is about
// 103 % and snaps, 704 / 640 = 110 % stays and scales the picture by 1.1.
TEST_F(DisplayModes, AResizableWindowSnapsNearItsSizeAFixedOneAlwaysGoesBack) {
  SetWindowResizable(1);
  SetScreenSize(640, 480, 0);
  ApplyScreenMode();
  platform::SetClientSize(win, 659, 494);  // 103 %
  PumpMessages();
  EXPECT_EQ(Client().width, 640);
  EXPECT_EQ(Client().height, 480);
  platform::SetClientSize(win, 704, 528);  // 110 %
  PumpMessages();
  EXPECT_EQ(Client().width, 704);
  EXPECT_EQ(P().present_width, 704);
  EXPECT_DOUBLE_EQ(P().x_scale, 1.1);

  SetWindowResizable(0);
  // A fixed window takes back its size however far off the new one is; 900 x 700 would have stayed
  // if it were resizable.
  platform::SetClientSize(win, 900, 700);
  PumpMessages();
  EXPECT_EQ(Client().width, 640);
  EXPECT_EQ(Client().height, 480);
  EXPECT_DOUBLE_EQ(P().x_scale, 1.0);
}

TEST_F(DisplayModes, ANestedSwitchIsRefusedWhileOneRuns) {
  SetScreenSize(640, 480, 0);
  // Starts at -1, which is neither of the results 0 and 1, so the check also fails if the hook was
  // not called at all.
  static int nested = -1;
  // A window hook that asks for full screen while the first switch pumps.
  AddWindowHook([](WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == platform::WM_USER) nested = SetFullScreen(1);
    return 0;
  });
  // Posted before the switch starts, so the message is still waiting when the switch pumps and the
  // hook runs inside it.
  platform::PostMessage(win, platform::WM_USER, 0, 0);
  SetFullScreen(1);
  // A refused switch returns 1, and the outer one still completes.
  EXPECT_EQ(nested, 1);
  EXPECT_TRUE(IsFullScreen());
}

}  // namespace
