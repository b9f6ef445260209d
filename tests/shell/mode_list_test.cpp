// The full-screen mode lists of the screen-option dialog and of the screen
// page, over made-up display modes.
#include "shell/mode_list.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

// The list holds its texts in code page 932; they are converted so that they can be compared with
// the UTF-8 literals of the tests.
std::vector<std::string> Texts(const ModeList& l) {
  std::vector<std::string> out;
  for (const ModeListEntry& e : l.entries) out.push_back(platform::Cp932ToUtf8(e.text));
  return out;
}

// Each mode tries one rule: the repeated one must be listed once, a rate of 0 leaves the "Hz" out
// of the text, the 8-bit mode is not listed, and the last two are smaller than an 800 x 600 game.
const std::vector<ListedDisplayMode> kModes = {
    {1920, 1080, 32, 60}, {1280, 800, 32, 60}, {1280, 800, 32, 60},  // reported twice
    {1024, 768, 32, 0},   {800, 600, 16, 75},  {800, 600, 8, 60},    {800, 480, 32, 60},
    {640, 480, 32, 60},
};

// The aspect class is 0 for a 4:3 desktop, 1 for 16:10 and 2 for 16:9. Fields not set here keep
// their defaults, and tests change them one at a time.
ModeListInput Game800(int aspect, int desktop_w, int desktop_h) {
  ModeListInput in;
  in.client_width = 800;
  in.client_height = 600;
  in.aspect_class = aspect;
  in.desktop_width = desktop_w;
  in.desktop_height = desktop_h;
  return in;
}

TEST(ModeList, ScreenOptionOnA43DesktopListsTheStandardEntryAndTheModesThatFit) {
  ModeList l = BuildModeList(ModeListKind::ScreenOption, Game800(0, 1024, 768), kModes);
  std::vector<std::string> want = {"標準(4:3優先)/高速", "1920x1080 32Bit 60Hz", "1280x800 32Bit 60Hz",
                                   "1024x768 32Bit", "800x600 16Bit 75Hz"};
  EXPECT_EQ(Texts(l), want);
  // No current choice was given, so the selection falls on the standard entry.
  EXPECT_EQ(l.selected, 0);
  EXPECT_EQ(l.entries[2].wide, 1) << "1280 x 800 is wide";
  EXPECT_EQ(l.entries[3].wide, 0);
  EXPECT_EQ(l.entries[4].refresh, 75);
  EXPECT_EQ(l.entries[4].bits, 16);
}

TEST(ModeList, WideScreenEntriesDependOnTheGameAndTheDesktop) {
  struct Case {
    const char* name;
    ModeListKind kind;
    ModeListInput in;
    std::vector<std::string> fixed;  // the entries before the display modes
    int selected;
  } cases[] = {
      {"16:10, 800 x 600", ModeListKind::ScreenOption, Game800(1, 1280, 800),
       {"標準(4:3優先)/高速", "標準(16:10優先)/高速", "標準(16:9優先)/高速", "ワイド対策 - 最適化拡大/やや高速",
        "ワイド対策 - 最適化拡大２/中速"},
       1},
      {"16:9, 800 x 600", ModeListKind::ScreenOption, Game800(2, 1920, 1080),
       {"標準(4:3優先)/高速", "標準(16:10優先)/高速", "標準(16:9優先)/高速", "ワイド対策 - 最適化拡大/やや高速"},
       2},
      {"16:10 too small", ModeListKind::ScreenOption, Game800(1, 1000, 625),
       {"標準(4:3優先)/高速", "標準(16:10優先)/高速", "標準(16:9優先)/高速"},
       1},
      {"page, 16:9", ModeListKind::ScreenPage, Game800(2, 1920, 1080),
       {"標準(4:3優先)", "標準(16:10優先)/高速", "標準(16:9優先)/高速", "ワイド対策 - 最適化拡大/やや高速"},
       0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No display modes are passed, so the list consists of the fixed entries alone.
    ModeList l = BuildModeList(c.kind, c.in, {});
    EXPECT_EQ(Texts(l), c.fixed);
    EXPECT_EQ(l.selected, c.selected);
    // The 1000 x 625 desktop has three entries only. Where there is a fourth it enlarges the 800 x
    // 600 game to 1024 x 768, which that desktop can't hold.
    if (l.entries.size() > 3) {
      EXPECT_EQ(l.entries[3].wide, 3);
      EXPECT_EQ(l.entries[3].width, 1024);
      EXPECT_EQ(l.entries[3].height, 768);
    }
  }
  // A 1024 x 768 game needs a 1280 x 1024 desktop; the page asks the width only.
  ModeListInput big = Game800(1, 1280, 1024);
  big.client_width = 1024;
  big.client_height = 700;
  EXPECT_EQ(BuildModeList(ModeListKind::ScreenOption, big, {}).entries.size(), 3u);
  ModeList page = BuildModeList(ModeListKind::ScreenPage, big, {});
  ASSERT_EQ(page.entries.size(), 5u);
  EXPECT_EQ(page.entries[4].width, 1280);
  EXPECT_EQ(page.entries[4].height, 1024);
}

TEST(ModeList, TheScreenOptionOffersLowerModesInWideModeAndWithAReducedWindow) {
  ModeListInput in = Game800(0, 1024, 768);
  // Holds the input by reference and builds the list anew on each call, so every change to it
  // below counts from the next check on.
  auto listed = [&](int w, int h) {
    for (const ModeListEntry& e : BuildModeList(ModeListKind::ScreenOption, in, kModes).entries)
      if (e.width == w && e.height == h) return true;
    return false;
  };
  EXPECT_FALSE(listed(800, 480));
  // 600 * 3 / 4 = 450, so a height of 480 is enough. The width is not lowered: 640 is still less
  // than 800 and that mode stays out.
  in.wide_mode = true;  // down to three quarters of 600
  EXPECT_TRUE(listed(800, 480));
  EXPECT_FALSE(listed(640, 480));
  in.wide_mode = false;
  in.client_width = 1280;
  in.client_height = 720;
  in.desktop_width = 1920;
  in.desktop_height = 1080;
  EXPECT_FALSE(listed(1024, 768));
  // 1024 x 768 reaches both limits, while 800 x 600 is high enough but too narrow.
  in.reduction = 1;  // at most 1024 x 512
  EXPECT_TRUE(listed(1024, 768));
  EXPECT_FALSE(listed(800, 600));
  in.reduction = 2;  // at most 800 x 450
  EXPECT_TRUE(listed(800, 600));
  // The desktop bounds the smallest size too.
  in = Game800(0, 1024, 768);
  // The game is higher than the desktop, so the smallest height becomes 768 and not 900, and the
  // mode of the desktop's own size stays in the list.
  in.client_height = 900;
  EXPECT_TRUE(listed(1024, 768));
}

TEST(ModeList, ThePageOffersOnlyModesAtLeastTheGamesSize) {
  ModeListInput in = Game800(0, 1024, 768);
  in.wide_mode = true;  // means nothing here
  std::vector<std::string> want = {"標準(4:3優先)", "1920x1080 32Bit 60Hz", "1280x800 32Bit 60Hz", "1024x768 32Bit",
                                   "800x600 16Bit 75Hz"};
  EXPECT_EQ(Texts(BuildModeList(ModeListKind::ScreenPage, in, kModes)), want);
}

TEST(ModeList, WithoutWideDetectionOnlyTheGamesOwnSizeIsOffered) {
  for (ModeListKind kind : {ModeListKind::ScreenOption, ModeListKind::ScreenPage}) {
    ModeListInput in = Game800(1, 1280, 800);
    // The 16:10 desktop no longer matters: the standard entry names no ratio, and larger modes
    // such as 1280 x 800 drop out too.
    in.detect_wide = false;
    std::vector<std::string> want = {"標準", "800x600 16Bit 75Hz"};
    EXPECT_EQ(Texts(BuildModeList(kind, in, kModes)), want);
  }
}

TEST(ModeList, TheCurrentChoiceIsSelected) {
  ModeListInput in = Game800(1, 1280, 800);
  // Rate, depth, wide value and size together name one mode. With five fixed entries and 1920 x
  // 1080 ahead of it, 1280 x 800 is entry 6.
  in.freq = 60;
  in.bits = 32;
  in.wide = 1;
  in.width = 1280;
  in.height = 800;
  ModeList option = BuildModeList(ModeListKind::ScreenOption, in, kModes);
  EXPECT_EQ(platform::Cp932ToUtf8(option.entries[size_t(option.selected)].text), "1280x800 32Bit 60Hz");
  ModeList page = BuildModeList(ModeListKind::ScreenPage, in, kModes);
  EXPECT_EQ(page.selected, option.selected);
  // The page selects the fixed entry of the wide choice when no mode matches.
  in.freq = 0;
  // No 1280 x 800 mode has a rate of 0, so the page falls back to entry 2, the 16:9 one.
  in.wide = 2;
  EXPECT_EQ(BuildModeList(ModeListKind::ScreenPage, in, kModes).selected, 2);
  // On a 4:3 desktop the screen option takes the wide choice as 0.
  ModeListInput flat = Game800(0, 1024, 768);
  // Here 0 is a real match, since the 1024 x 768 mode is reported with that rate. Its entry has
  // the wide value 0, so it is found only because the 1 set below is taken as 0.
  flat.freq = 0;
  flat.bits = 32;
  flat.wide = 1;
  flat.width = 1024;
  flat.height = 768;
  ModeList l = BuildModeList(ModeListKind::ScreenOption, flat, kModes);
  EXPECT_EQ(platform::Cp932ToUtf8(l.entries[size_t(l.selected)].text), "1024x768 32Bit");
}

}  // namespace
