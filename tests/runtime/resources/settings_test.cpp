/*
 * Checks the settings getters and setters, which draw on environment values, the registry and the
 * desktop size, and pass some choices on through hooks. Many getters cache their first answer, so
 * tests imitate a new run by resetting the caches while the store stays as it was. Tables of cases
 * pin down ranges, defaults and choices that depend on several inputs. The last fixture builds a
 * script call stack by hand to check what the window title shows.
 */
#include "runtime/resources/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/readmark.h"
#include "shell/msgbox.h"
#include "shell/window.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace {

// The store is redirected before the caches are reset, and TearDown undoes the steps in reverse,
// so no cached value from one store is used with another.
class Settings : public vmtest::VmTest {
 protected:
  void SetUp() override {
    vmtest::VmTest::SetUp();
    platform::SetRegistryRootForTests((dir_ / "store").string());
    ResetSettingsForTests();
  }
  void TearDown() override {
    ResetSettingsForTests();
    platform::SetRegistryRootForTests("");
    vmtest::VmTest::TearDown();
  }
  static void Put(const char* name, int v) { RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name, v); }
  // The odd default stands for "nothing stored", being a value no test writes.
  static int Stored(const char* name) { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, -12345); }
  // A fresh run: caches back to their sentinels, the store kept.
  static void NextRun() { ResetSettingsForTests(); }

  fixtures::TempDir dir_;
};

// A getter reads again whenever its cache equals its sentinel, so a real setting with that value
// is never held. Width 0 is therefore replaced by 800, while indent 0 and offset -1 stick.
TEST_F(Settings, CachedKeysReadOnceExceptAtTheirSentinel) {
  EXPECT_EQ(GetClientWidth(), 640);
  EXPECT_EQ(GetIndentOffset(), 0);
  NextRun();
  SetEnvValue("SPACEINDENT", "0");
  SetEnvValue("INDENTOFFSET", "-1");  // -1 is a value here, its sentinel is -999
  SetEnvValue("CLIENT_WIDTH", "0");
  EXPECT_EQ(GetSpaceIndent(), 0);
  EXPECT_EQ(GetIndentOffset(), -1);
  EXPECT_EQ(GetClientWidth(), 0);
  SetEnvValue("SPACEINDENT", "5");
  SetEnvValue("INDENTOFFSET", "3");
  SetEnvValue("CLIENT_WIDTH", "800");
  EXPECT_EQ(GetSpaceIndent(), 0);
  EXPECT_EQ(GetIndentOffset(), -1);
  EXPECT_EQ(GetClientWidth(), 800);  // 0 was the sentinel: read again
}

TEST_F(Settings, TextSettings) {
  EXPECT_STREQ(GetRegGlobalKey(), "TAVORO_SYSTEM");
  EXPECT_STREQ(GetRegLocalKey(), "TAVORO_RUNTIME");
  EXPECT_STREQ(GetTitleBar(), SJ("ＴＡＶＯＲＯ　スクリプトエンジン"));
  EXPECT_EQ(GetAltGender(), nullptr);
  // Without this the new environment values could be hidden by what the reads above cached.
  NextRun();
  SetEnvValue("TITLEBAR", "Mine");
  SetEnvValue("ALTGENDER", "M");
  EXPECT_STREQ(GetTitleBar(), "Mine");
  EXPECT_STREQ(GetAltGender(), "M");
}

TEST_F(Settings, LoadSaveDisabledGreysTheSaveItemsOnce) {
  // Static so that the hook's lambda needs no capture; it must then be emptied by hand in case the
  // test is repeated.
  static std::vector<int> greyed;
  greyed.clear();
  GetSettingsHooks().grey_menu_item = [](int id) { greyed.push_back(id); };
  SetEnvValue("LOADSAVEDISABLE", "1");
  EXPECT_EQ(IsLoadSaveDisabled(), 1);
  EXPECT_EQ(IsLoadSaveDisabled(), 1);
  // Two calls leave one set of ids: the menu is touched only when the setting is first worked out.
  EXPECT_EQ(greyed, (std::vector<int>{40009, 40010, 40011, 40012}));
}

TEST_F(Settings, GlobalsLoadFromTheRegistryWithDefaultsAndRanges) {
  LoadSettingGlobals();
  EXPECT_EQ(GetDifficulty(), 1);
  EXPECT_EQ(GetGameSpeed(), 1);
  EXPECT_EQ(GetLogNoVoice(), 1);
  EXPECT_EQ(GetReportNoPic(), 0);
  EXPECT_EQ(GetAutoOpenErrorLine(), 1);
  EXPECT_EQ(GetFullScBits(), 0);
  // Out-of-range values are brought to the nearest limit, 9 to 4 and -3 to 0. They count only
  // after the next load, as the globals are not tied to the store.
  Put("NANIDO", 9);
  Put("GameSpeed", -3);
  Put("ReprotNoVoice", 1);
  Put("FastVoicePlay", 1);
  Put("FullScFreq", 75);
  LoadSettingGlobals();
  EXPECT_EQ(GetDifficulty(), 4);
  EXPECT_EQ(GetGameSpeed(), 0);
  EXPECT_EQ(GetReportNoVoice(), 1);
  EXPECT_EQ(GetFullScFreq(), 75);
  EXPECT_EQ(GetFastVoicePlay(), 1);
  // Packaged mode masks the loaded value when the getter is called, with no reload needed.
  ForcePackagedMode(1);
  EXPECT_EQ(GetFastVoicePlay(), 0);
}

// The class follows width * 100 / height: up to 135 is 0, 136 to 174 is 1, from 175 is 2. So 1680
// x 1050 gives 160 and class 1, 1366 x 768 gives 177 and class 2. A height of 0 gives class 0 and
// must not be divided by.
TEST_F(Settings, AspectClassOfTheDesktop) {
  struct Case {
    int w, h, cls;
  } cases[] = {{1920, 1080, 2}, {1280, 1024, 0}, {1680, 1050, 1}, {1024, 768, 0}, {1366, 768, 2},
               {135, 100, 0},   {136, 100, 1},   {174, 100, 1},   {175, 100, 2},  {640, 0, 0}};
  EXPECT_EQ(GetScreenAspectClass(), 0);  // 640 x 480 until start-up tells
  for (const Case& c : cases) {
    SetDesktopSize(c.w, c.h);
    EXPECT_EQ(GetScreenAspectClass(), c.cls) << c.w << "x" << c.h;
    EXPECT_EQ(GetScreenWidth(), c.w);
    EXPECT_EQ(GetScreenHeight(), c.h);
  }
}

TEST_F(Settings, WindowReductionAndStoredSize) {
  // For the 1280 client the result is the larger of the stored step and the one the desktop calls
  // for: stored 1 on a 1000 wide desktop becomes 2, stored 3 on 800 stays 3. The 1024 client is
  // not reduced, whatever is stored.
  struct Case {
    int client, stored, desktop, want;
  } cases[] = {{1280, 0, 1152, 1}, {1280, 0, 800, 2}, {1280, 0, 1920, 0}, {1024, 2, 800, 0},
               {1280, 2, 1152, 2}, {1280, 3, 800, 3}, {1280, 1, 1000, 2}};
  for (const Case& c : cases) {
    NextRun();
    SetEnvValue("CLIENT_WIDTH", std::to_string(c.client));
    Put("RegSyukusyou", c.stored);
    SetDesktopSize(c.desktop, 1000);
    EXPECT_EQ(GetWindowReduction(), c.want) << c.client << " " << c.stored << " " << c.desktop;
  }
  // A stored 0 comes back as 0; other values are held to 640..2560, so -5 gives 640. Height has
  // the same upper limit but starts at 480.
  std::pair<int, int> widths[] = {{0, 0}, {100, 640}, {5000, 2560}, {2560, 2560}, {1000, 1000}, {-5, 640}};
  for (auto [stored, want] : widths) {
    Put("RegWidth3", stored);
    EXPECT_EQ(GetWindowWidthSetting(), want) << stored;
  }
  Put("RegHeight3", 100);
  EXPECT_EQ(GetWindowHeightSetting(), 480);
  Put("RegHeight3", 3000);
  EXPECT_EQ(GetWindowHeightSetting(), 2560);
}

TEST_F(Settings, FullScreenWideChoice) {
  Put("FullScWide5", 1);
  EXPECT_EQ(GetFullScWide(), 0);  // a 4:3 desktop never reads it
  struct Case {
    const char* cw;
    const char* ch;
    int desktop_w, stored, want;
  } cases[] = {{"640", "480", 1920, -1, 0},    // narrow client: DEFAULTISWIDE 1, default 0
               {"1280", "720", 1920, -1, 2},   // wide client: default is the class
               {"1280", "720", 1680, -1, 1},
               {"1280", "720", 1920, 0, 0}};
  for (const Case& c : cases) {
    NextRun();
    // The store outlives the simulated run, so the value left by the previous case has to be
    // removed for -1 to mean absent.
    platform::RegDeleteValue(platform::kRegCurrentUser, "Software\\TAVORO_SYSTEM\\TAVORO_RUNTIME",
                             "FullScWide5");
    if (c.stored >= 0) Put("FullScWide5", c.stored);
    SetEnvValue("CLIENT_WIDTH", c.cw);
    SetEnvValue("CLIENT_HEIGHT", c.ch);
    // With the height fixed at 1050, widths 1920 and 1680 give classes 2 and 1, which the wide
    // client takes as defaults; a stored 0 still overrides them.
    SetDesktopSize(c.desktop_w, 1050);
    EXPECT_EQ(GetFullScWide(), c.want) << c.cw << " " << c.desktop_w;
  }
}

// After a crash the stored method moves one step, in an order set by MOVIEMETHOD: with 1 it goes
// 1, 2, 0, with 0 it goes 2, 1, 0. Method 0 is the end of both, and unknown numbers such as 5 or 7
// are kept.
TEST_F(Settings, MovieMethodStepsAwayAfterACrash) {
  struct Case {
    int movie_method, stored, want;  // stored -1: nothing stored
  } cases[] = {{1, 0, 0}, {1, 1, 2}, {1, 2, 0}, {1, -1, 1}, {1, 5, 5},
               {0, 0, 0}, {0, 1, 0}, {0, 2, 1}, {0, -1, 2}, {0, 7, 7}};
  for (const Case& c : cases) {
    NextRun();
    platform::RegDeleteValue(platform::kRegCurrentUser, "Software\\TAVORO_SYSTEM\\TAVORO_RUNTIME",
                             "MoviePlayMethod");
    SetEnvValue("MOVIEMETHOD", std::to_string(c.movie_method));
    if (c.stored >= 0) Put("MoviePlayMethod", c.stored);
    Put("AbnormalMovieTerminateFlg", 1);
    EXPECT_EQ(GetMoviePlayMethod(), c.want) << c.movie_method << " " << c.stored;
    // The new method is stored and the flag cleared, so another crash moves on from here rather
    // than repeating the step.
    EXPECT_EQ(Stored("MoviePlayMethod"), c.want);
    EXPECT_EQ(Stored("AbnormalMovieTerminateFlg"), 0);
  }
  // Without a crash: the stored method, else 2 (MOVIEMETHOD set) or 1; the
  // recovery runs on the first call of a run only.
  static int handed = -1;
  NextRun();
  GetSettingsHooks().set_movie_method = [](int m) { handed = m; };
  platform::RegDeleteValue(platform::kRegCurrentUser, "Software\\TAVORO_SYSTEM\\TAVORO_RUNTIME",
                           "MoviePlayMethod");
  SetEnvValue("MOVIEMETHOD", "0");
  EXPECT_EQ(GetMoviePlayMethod(), 1);
  EXPECT_EQ(handed, 1);
  // Set after the run's first call, the flag is neither acted on nor cleared, yet the newly stored
  // method is picked up.
  Put("AbnormalMovieTerminateFlg", 1);
  Put("MoviePlayMethod", 2);
  EXPECT_EQ(GetMoviePlayMethod(), 2);
  EXPECT_EQ(Stored("AbnormalMovieTerminateFlg"), 1);
}

TEST_F(Settings, JoystickAndFitChoicesAreStoredAndHandedOn) {
  // Menu calls carry their positive item id; -1 marks a joystick call and -2 a fit mode call, so a
  // single list also checks their order.
  static std::vector<std::pair<int, int>> calls;  // {what, value}
  calls.clear();
  SettingsHooks& h = GetSettingsHooks();
  h.check_menu_item = [](int id, bool on) { calls.push_back({id, on}); };
  h.select_joystick = [](int n) { calls.push_back({-1, n}); };
  h.set_fit_mode = [](int n) { calls.push_back({-2, n}); };
  SetJoyUse(2);
  SetJoyUse(0);
  EXPECT_EQ(Stored("JoyUse"), 0);
  SetEnvValue("FITTOSCREEN", "2");
  // The argument -1 means "use what is configured": with nothing stored, FITTOSCREEN 2 leads to
  // mode 1; once 0 is stored, that is handed on instead. Other arguments, like 3 below, are stored
  // and applied directly.
  SetFullScreenFit(-1);
  EXPECT_EQ(Stored("FullScreenFit"), 1);
  Put("FullScreenFit", 0);
  SetFullScreenFit(-1);
  SetFullScreenFit(3);
  EXPECT_EQ(Stored("FullScreenFit"), 3);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{
                       {40039, 1}, {-1, 2}, {40039, 0}, {-1, 0}, {-2, 1}, {-2, 0}, {-2, 3}}));
}

TEST_F(Settings, DroppedFileAndStartScript) {
  std::string long_name(258, 'a');
  // The name is now 260 bytes long. A plain cut at 259 would leave the lone lead byte 0x83, so the
  // whole character is dropped and 258 bytes remain.
  long_name += "\x83\x5C";  // a character that would end past byte 259
  SetDroppedFile(long_name.c_str());
  EXPECT_EQ(std::string(GetDroppedFile()), std::string(258, 'a'));
  ClearDroppedFile();
  EXPECT_STREQ(GetDroppedFile(), "");
  EXPECT_STREQ(GetStartScriptName(), "");
  // The result counts the terminator: seven letters give 8.
  EXPECT_EQ(SetStartScriptName("opening"), 8);
  EXPECT_STREQ(GetStartScriptName(), "opening");
}

class Titles : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    vmtest::AddScript("outer", ".entry main\nmain:\n  ret\n  ret\n");
    vmtest::AddScript("inner", ".entry main\nmain:\n  ret\n");
    outer_ = ReadObjectFile("outer");
    inner_ = ReadObjectFile("inner");
    // Marks are removed from both scripts so that each test decides which of them keeps any.
    outer_->read_mark = nullptr;
    inner_->read_mark = nullptr;
    ScriptThread* t = CreateScriptThread(0);
    SwitchScriptThread(t);
    PushFrame(t);
    PushFrame(t);
    t->frames[0].pc = outer_->code_base;
    t->frames[0].line = 3;
    t->frames[1].pc = inner_->code_base;
    t->frames[1].line = 20;
    t->frames[2].pc = outer_->code_base + 1;
    t->frames[2].line = 7;
    // Titles live in the main window: a headless one.
    if (!platform::IsWindow(GetMainWindow())) SetMainWindow(platform::CreateMainWindow({}));
    SetMainWindowTitle("before");
  }
  ScriptObject* outer_ = nullptr;
  ScriptObject* inner_ = nullptr;
};

TEST_F(Titles, ScriptPositionNamesTheInnermostFrameWithReadMarks) {
  ASSERT_EQ(CurrentThread()->depth, 2);
  static std::string where;
  GetSettingsHooks().set_error_position = [](const char* s, int line) {
    where = std::string(s) + ":" + std::to_string(line);
  };
  ShowScriptPosition();
  EXPECT_EQ(GetWindowTitle(), "OUTER(3)");  // none keeps marks: the outermost frame
  inner_->read_mark = AttachReadMark(inner_->name, 30);
  ShowScriptPosition();
  EXPECT_EQ(GetWindowTitle(), "INNER(20)");
  EXPECT_EQ(where, "INNER:20");
}

TEST_F(Titles, NoTitlesWhenPackagedOrForcedSkipping) {
  ShowExitStep("step 1");
  EXPECT_EQ(GetWindowTitle(), "step 1");
  SetSkipMode(6);
  ShowExitStep("step 2");
  ShowScriptPosition();
  EXPECT_EQ(GetWindowTitle(), "step 1");
  // Skipping is switched off again so that packaged mode alone has to keep the title at "step 1".
  SetSkipMode(0);
  ForcePackagedMode(1);
  ShowExitStep("step 3");
  ShowScriptPosition();
  EXPECT_EQ(GetWindowTitle(), "step 1");
}

}  // namespace
