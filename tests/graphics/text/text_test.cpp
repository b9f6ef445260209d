#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/sprite/dirty.h"
#include "graphics/text/message.h"
#include "graphics/text/render.h"
#include "graphics/text/text_state.h"
#include "graphics/text/textwindow.h"
#include "platform/font.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "shell/userconfig.h"
#include "tests/graphics/text/text_fixture.h"
#include "tests/support/vm_harness.h"

namespace {

using platform::Cp932ToUtf8;
using platform::Utf8ToCp932;

std::string S(const char* utf8) { return Utf8ToCp932(utf8); }

class TextTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetTextEngineForTests();
    ReleaseAllPages();
    SwitchScriptThread(CreateScriptThread(0));
    CurrentFrame()->pc = 0x1000;
    page = CreatePage24(640, 480, 0);
    FontRecord& w = TextWindowRecord();
    w = DefaultFontRecord();
    w.page = page;
    w.area_width = 100;
    w.area_height = 480;
    TS().shown = 1;
  }
  void TearDown() override {
    ResetTextStateForTests();
    ResetFontStateForTests();
    ReleaseAllPages();
    VmTest::TearDown();
  }

  // Lays out a whole text as the message instruction would, one line per
  // run, and answers the lines drawn (UTF-8).
  std::vector<std::string> Layout(const char* utf8) {
    SetPendingText(S(utf8));
    std::vector<std::string> lines;
    size_t seen = TS().line_text.size();
    for (int guard = 0; HasPendingText() && guard < 100; ++guard) {
      if (!Message(2)) break;
      CurrentFrame()->pc += 2;  // the instruction runs again
      const std::string& now = TS().line_text;
      if (now.size() < seen) seen = 0;
      if (now.size() > seen) lines.push_back(Cp932ToUtf8(now.substr(seen)));
      seen = now.size();
    }
    return lines;
  }

  PageId page = kNoPage;
};

// ---- line breaking -------------------------------------------------------------------

TEST_F(TextTest, LinesBreakUnderEachKinsokuRuleSet) {
  struct Case {
    const char* text;
    int area;
    int kinsoku;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"あいうえおかきくけこ", 100, 0, {"あいうえお", "かきくけこ"}},
      // A text ending exactly at the edge stays on its line.
      {"あいうえお", 100, 0, {"あいうえお"}},
      // "。" never starts a line: the character before it goes down with it.
      {"あいうえお。", 100, 0, {"あいうえ", "お。"}},
      {"あいうえお。", 100, 1, {"あいうえ", "お。"}},
      // An opening bracket never ends a line.
      {"あいう「えお", 80, 0, {"あいう", "「えお"}},
      // Rule set 1 lets a line end on a character that may not start one.
      {"あいうえ、。", 100, 0, {"あいうえ", "、。"}},
      {"あいうえ、。", 100, 1, {"あいうえ、", "。"}},
      // Rule set 2 breaks early, inside the last 2 x 2 x 10 pixels, where it may.
      {"あいうえおかきくけこ", 200, 2, {"あいうえおかきく", "けこ"}},
      {"あいうえおかきく。けこ", 200, 2, {"あいうえおかきく。", "けこ"}},
      // "|" and the per-mille sign become blanks.
      {"a|b‰", 100, 0, {"a b　"}},
      // Half-width characters take half a cell in the layout.
      {"abcdefghijkl", 100, 0, {"abcdefghij", "kl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClearEnvValues();
    ResetSettingsForTests();
    SetEnvValue("KINSOKU_TYPE", std::to_string(c.kinsoku));
    SetEnvValue("NAMEPOPUP", "0");
    FontRecord& w = TextWindowRecord();
    w.x = w.area_left = 0;
    w.y = w.area_top = 0;
    w.line_indent = 0;
    w.area_width = c.area;
    TS().line_text.clear();
    EXPECT_EQ(Layout(c.text), c.lines);
  }
}

TEST_F(TextTest, AQuotationIsIndentedUnderItsBracketAfterTheName) {
  // NAMEPOPUP 1 (the default): the name goes out first and leaves the text.
  SetPendingText(S("名前「あいうえおかきくけ」"));
  ASSERT_TRUE(Message(2));
  CurrentFrame()->pc += 2;
  EXPECT_EQ(Cp932ToUtf8(PendingText()), "「あいうえおかきくけ」");
  std::vector<std::string> lines;
  std::vector<int32_t> xs;
  size_t seen = 0;
  while (HasPendingText()) {
    xs.push_back(TextWindowRecord().x);
    ASSERT_TRUE(Message(2));
    CurrentFrame()->pc += 2;
    lines.push_back(Cp932ToUtf8(TS().line_text.substr(seen)));
    seen = TS().line_text.size();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"「あいうえ", "おかきく", "け」"}));
  EXPECT_EQ(xs, (std::vector<int32_t>{0, 20, 20}));
  EXPECT_EQ(TextWindowRecord().line_indent, 0);  // "」" ends the indent
}

TEST_F(TextTest, AnOpeningBracketPushedDownTakesItsIndentAlong) {
  SetEnvValue("NAMEPOPUP", "0");
  TextWindowRecord().area_width = 80;
  // "「" would sit at 80 of 80: it moves down, and so does its indent.
  EXPECT_EQ(Layout("あいう「えおかきくけこ"),
            (std::vector<std::string>{"あいう", "「えおか", "きくけ", "こ"}));
}

TEST_F(TextTest, ACharacterWiderThanTheAreaStillMovesOn) {
  TextWindowRecord().area_width = 10;
  std::vector<std::string> lines = Layout("あい");
  EXPECT_EQ(lines, (std::vector<std::string>{"あ", "い"}));
}

TEST_F(TextTest, PositionsAndAreasAtTheEndsOfTheRangeSaturate) {
  // A script's area that reaches past the 32-bit range: both characters fit.
  FontRecord& w = TextWindowRecord();
  w.area_left = 0x7fffff00;
  w.area_width = 0x7fffff00;
  EXPECT_EQ(Layout("あい"), (std::vector<std::string>{"あい"}));
  // An offset past the range stops at its end, and so does the pen after it.
  w = DefaultFontRecord();
  w.page = page;
  ExecTextRecord(MakeRecord('l', {0x7ffffff0, 0}), 1);
  ExecTextRecord(MakeRecord('o', {0x7ffffff0, 0}), 1);
  EXPECT_EQ(w.x, 0x7fffffff);
  ExecTextRecord(MakeRecord('c', {0xffffff, 0x02000000}), 1);  // outline and shadow
  Rect rect{};
  EXPECT_EQ(RenderText(&w, page, S("あ"), &rect, true), 20);
  EXPECT_EQ(rect, (Rect{0x7fffffff, 0, 25, 22}));  // nothing drawn off the page
}

std::vector<Rect> g_lines_drawn;

TEST_F(TextTest, ABrokenProportionalLineReachesTheRightEdgeAndOnlyThatLine) {
  SetEnvValue("NAMEPOPUP", "0");
  SetInvalidatePageRectHook([](PageId, const Rect& r) { g_lines_drawn.push_back(r); });
  FontRecord& w = TextWindowRecord();
  w.proportional = 1;
  // Broken: the first line spans the area; the last one is its own width.
  g_lines_drawn.clear();
  Layout("あいうえおかき");
  EXPECT_EQ(g_lines_drawn, (std::vector<Rect>{{0, 0, 101, 20}, {0, 25, 40, 20}}));
  // At x = 90 nothing fits: an empty line, then the text on the next one.
  g_lines_drawn.clear();
  w.x = 90;
  Layout("あい");
  EXPECT_EQ(g_lines_drawn, (std::vector<Rect>{{0, 50, 40, 20}}));
  EXPECT_EQ(w.x, 40);
  SetInvalidatePageRectHook(nullptr);
}

TEST_F(TextTest, BracketFormsAreDrawnWithoutTheirOuterQuote) {
  std::vector<std::string> lines = Layout("「（あい）」");
  EXPECT_EQ(lines, (std::vector<std::string>{"（あい）"}));
  std::vector<std::string> doubled = Layout("「「あ」」");
  EXPECT_EQ(doubled, (std::vector<std::string>{"あ"}));
  // Both bracket kinds in one text: each loses its outer quote.
  TextWindowRecord().area_width = 200;
  TextWindowRecord().x = 0;
  std::vector<std::string> both = Layout("「（あ）」「『い』」");
  EXPECT_EQ(both, (std::vector<std::string>{"（あ）『い』"}));
}

TEST_F(TextTest, TextBelowTheAreaStartsTheWindowOverAtItsTop) {
  SetEnvValue("HAMIDEOUT", "0");  // a log line, no box
  FontRecord& w = TextWindowRecord();
  w.area_height = 50;
  w.y = 40;
  SetPendingText(S("あ"));
  ASSERT_TRUE(Message(2));
  EXPECT_EQ(w.y, 0);
  EXPECT_TRUE(HasPendingText());
  EXPECT_TRUE(vmtest::BoxTexts().empty());
}

// ---- text control records -------------------------------------------------------------

TEST_F(TextTest, RecordFieldsReadEightHexDigitsEitherCase) {
  struct Case {
    const char* record;
    int field;
    int32_t value;
  };
  const Case cases[] = {
      {"c0xffffffff0x7f000000", 0, -1},
      {"c0xffffffff0x7f000000", 1, 0x7f000000},
      {"l0x0000ABCD0x00000010", 0, 0xABCD},
      {"l0x0000ABCD0x00000010", 1, 16},
      {"s0x00000001", 1, 0},  // past the end
  };
  for (const Case& c : cases) EXPECT_EQ(RecordField(c.record, c.field), c.value) << c.record;
  EXPECT_EQ(MakeRecord('c', {-1, 0x7f000000}), "c0xffffffff0x7f000000");
  EXPECT_EQ(MakeVoiceRecord(12, "v001"), "v9v001");
  EXPECT_EQ(MakeVoiceRecord(-3, "a"), "v0a");
}

TEST_F(TextTest, RecordsChangeTheWindow) {
  FontRecord& w = TextWindowRecord();
  ExecTextRecord("c0xffffffff0x7f000000", 1);
  EXPECT_EQ(w.colour, -1);
  EXPECT_EQ(EffectType(w.effect), 127);
  w.size = 24;
  w.pitch = 30;
  ExecTextRecord("f0xffffffff0xffffffff0xffffffff0xffffffff", 1);
  EXPECT_EQ(Cp932ToUtf8(w.face), "ＭＳ ゴシック");
  EXPECT_EQ(w.size, 24);
  EXPECT_EQ(w.width, 12);
  EXPECT_EQ(w.pitch, 30);
  ExecTextRecord(MakeRecord('f', {16, 8, 20, 1}, S("ＭＳ 明朝")), 1);
  EXPECT_EQ(w.mincho, 1);
  EXPECT_EQ(w.proportional, 1);
  ExecTextRecord("l0x000000050x00000007", 1);
  EXPECT_EQ(w.x, 5);
  EXPECT_EQ(w.y, 7);
  ExecTextRecord("o0x000000010x00000002", 1);
  EXPECT_EQ(w.x, 6);
  ExecTextRecord("r", 1);
  EXPECT_EQ(w.x, 5);
  ExecTextRecord("z", 1);
  EXPECT_EQ(w.no_wait, 1);
  ExecTextRecord("s0x00000064", 1);
  EXPECT_EQ(GetTextSpeedOverride(), 100);
  ExecTextRecord("p", 1);
  EXPECT_EQ(w.no_wait, 0);
  EXPECT_EQ(w.speed, -1);
  ExecTextRecord("n", 1);
  EXPECT_EQ(w.y, 7 + 20);
  EXPECT_EQ(w.x, 0);
  ExecTextRecord("w", 1);
  EXPECT_EQ(w.y, 0);
  EXPECT_EQ(TS().page_first_line, 1);
  // "r" puts the saved record back also when a clear came between.
  ExecTextRecord("l0x000000050x00000007", 1);
  ExecTextRecord("o0x000000010x00000002", 1);
  ExecTextRecord("w", 1);
  ExecTextRecord("r", 1);
  EXPECT_EQ(w.x, 5);
  EXPECT_EQ(w.y, 7);
}

TEST_F(TextTest, NewlineOnceDropsOneNewlineAtTheTopLeft) {
  FontRecord& w = TextWindowRecord();
  w.x = w.y = 0;
  TS().newline_once = 1;
  uint8_t before[kBacklogSize];
  ReadBacklogBytes(before);
  ExecTextRecord("n", 1);
  EXPECT_EQ(w.y, 0);
  EXPECT_EQ(std::memcmp(before, GetBacklogBuffer(), kBacklogSize), 0);  // not logged
  ExecTextRecord("n", 1);
  EXPECT_EQ(w.y, w.pitch);
}

TEST_F(TextTest, AResetEndsAReplayThatWasCutShort) {
  TS().replaying = 1;  // a replay whose call was left for a handler
  ClearBacklog();
  ExecTextRecord("w", 1);
  EXPECT_EQ(GetBacklogBuffer()[kBacklogSize - 4], 0);  // ignored while replaying
  ResetMessageState();
  EXPECT_EQ(TS().replaying, 0);
  ExecTextRecord("w", 1);
  EXPECT_EQ(GetBacklogBuffer()[kBacklogSize - 4], 'w');
}

TEST_F(TextTest, VoiceRecordsGoToTheVoiceSlotWithTheirFlags) {
  struct Call {
    std::string name;
    int loops, forced, male, no_play;
  };
  static std::vector<Call> calls;
  calls.clear();
  GetTextHooks().start_voice = [](const char* n, int l, int f, int m, int np) {
    calls.push_back({n, l, f, m, np});
  };
  TS().voice_alt = 1;
  TS().voice_skip = 1;
  ExecTextRecord("v3abc", 1);
  ExecTextRecord("v0def", 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "abc");
  EXPECT_EQ(calls[0].loops, 3);
  EXPECT_EQ(calls[0].forced, 1);
  EXPECT_EQ(calls[0].male, 1);
  EXPECT_EQ(calls[0].no_play, 1);
  EXPECT_EQ(calls[1].male, 0);
  EXPECT_EQ(calls[1].no_play, 0);
}

// ---- the backlog ------------------------------------------------------------------------

TEST_F(TextTest, EntriesEndAtTheLastByteWithTheirLength) {
  ClearBacklog();
  AppendBacklogRecord("c123456789");  // 10 bytes: logged as 14
  const uint8_t* b = GetBacklogBuffer();
  const uint8_t want[14] = {'\\', 'c', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 14, 0};
  EXPECT_EQ(std::memcmp(b + kBacklogSize - 14, want, 14), 0);
  AppendBacklogText("ab");
  const uint8_t text[5] = {'a', 'b', 0, 5, 0};
  EXPECT_EQ(std::memcmp(b + kBacklogSize - 5, text, 5), 0);
  EXPECT_EQ(std::memcmp(b + kBacklogSize - 19, want, 14), 0);  // moved down
}

class Backlog : public TextTest {
 protected:
  // w, text, p, n, text: the positions of each entry.
  void SetUp() override {
    TextTest::SetUp();
    ClearBacklog();
    AppendBacklogRecord("w");
    AppendBacklogText("one");
    AppendBacklogRecord("p");
    AppendBacklogRecord("n");
    AppendBacklogText("two");
    pos_two = kBacklogSize - 6;
    pos_n = pos_two - 5;
    pos_p = pos_n - 5;
    pos_one = pos_p - 6;
    pos_w = pos_one - 5;
  }
  int32_t pos_w = 0, pos_one = 0, pos_p = 0, pos_n = 0, pos_two = 0;
};

TEST_F(Backlog, WalksFindScreensAndPages) {
  EXPECT_EQ(BacklogPrevPage(-1), pos_w);
  EXPECT_EQ(BacklogPrevPage(-2), pos_n);
  SetBacklogPageMode(0);
  EXPECT_EQ(BacklogPrevPage(pos_n), pos_w);
  EXPECT_EQ(BacklogNextPage(pos_w), pos_n);
  SetBacklogPageMode(1);
  EXPECT_EQ(BacklogNextPage(pos_w), pos_w);  // no later screen
  EXPECT_EQ(BacklogPrevPage(pos_w), pos_w);  // nothing before
}

TEST_F(Backlog, CountsAndCutWork) {
  EXPECT_EQ(builtins::backlog_screen_count(0), 0);
  EXPECT_EQ(StackTop()->v.i, 1);
  PopValue();
  // Pages are counted back from the start of the last screen.
  EXPECT_EQ(builtins::backlog_page_count(0), 0);
  EXPECT_EQ(StackTop()->v.i, 1);
  PopValue();
  // A second screen: the cut keeps everything up to and including its w.
  AppendBacklogRecord("w");
  AppendBacklogText("three");
  builtins::backlog_cut(0);
  PopValue();
  const uint8_t* b = GetBacklogBuffer();
  const uint8_t w_entry[5] = {'\\', 'w', 0, 5, 0};
  EXPECT_EQ(std::memcmp(b + kBacklogSize - 5, w_entry, 5), 0);
  EXPECT_EQ(BacklogPrevPage(-1), kBacklogSize - 5);
}

TEST_F(Backlog, AnEmptyBacklogHasOneScreen) {
  ClearBacklog();
  builtins::backlog_screen_count(0);
  EXPECT_EQ(StackTop()->v.i, 1);
  PopValue();
}

TEST_F(Backlog, ASavedBacklogIsCheckedBeforeItIsTaken) {
  std::vector<uint8_t> good(GetBacklogBuffer(), GetBacklogBuffer() + kBacklogSize);
  EXPECT_TRUE(ValidateBacklog(good.data(), nullptr));
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"length below 3", kBacklogSize - 2, 2},
      {"NUL missing", kBacklogSize - 3, 'x'},
      {"NUL inside", kBacklogSize - 5, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    std::string why;
    EXPECT_FALSE(ValidateBacklog(bad.data(), &why)) << c.what;
    EXPECT_FALSE(RestoreBacklogBytes(bad.data(), bad.size())) << c.what;
    EXPECT_EQ(BacklogPrevPage(-1), kBacklogSize) << c.what;  // emptied
  }
  EXPECT_TRUE(RestoreBacklogBytes(good.data(), good.size()));
  EXPECT_EQ(BacklogPrevPage(-1), pos_w);
  EXPECT_FALSE(RestoreBacklogBytes(good.data(), 100));
  // Whatever the window logs comes back: a record of a letter it does not
  // act on, a text that begins with "\" (a yen sign), a lone "\".
  ExecTextRecord("Q0x00000001", 1);
  AppendBacklogText("\\100");
  AppendBacklogText("\\");
  std::vector<uint8_t> own(GetBacklogBuffer(), GetBacklogBuffer() + kBacklogSize);
  std::string why;
  EXPECT_TRUE(ValidateBacklog(own.data(), &why)) << why;
  EXPECT_TRUE(RestoreBacklogBytes(own.data(), own.size()));
}

// ---- rendering ------------------------------------------------------------------------------

int Px(PageId id, int x, int y) { return PageRow(*GetPage(id), y)[x * 3]; }

// The 20-weight filter over the box glyph at scale 4: the box covers rows
// 2..79 and columns 2a+2 .. 6a-1 of the 4x bitmap (a = 20 for a full-width
// character of a 20/10 font), the filter reads columns 2a + 4k.
int BoxMask(int a, int r, int k) {
  auto ink = [&](int row, int col) { return row >= 2 && row < 80 && col >= 2 * a + 2 && col < 6 * a; };
  int sum = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) sum += ink(4 * r + i, 2 * a + 4 * k + j) ? 0 : 255;
  for (int i = 1; i < 3; ++i)
    for (int j = 1; j < 3; ++j) sum += ink(4 * r + i, 2 * a + 4 * k + j) ? 0 : 255;
  return sum / 20;
}

TEST_F(TextTest, GlyphsAreFilteredFromFourTimesTheSize) {
  FontRecord r = DefaultFontRecord();
  r.x = 10;
  r.y = 5;
  Rect rect{-1, -1, -1, -1};
  int32_t w = RenderText(&r, page, S("あ"), &rect, true);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(rect, (Rect{10, 5, 20, 20}));  // no effect: exactly the text
  for (int y = 0; y < 20; ++y)
    for (int k = 0; k < 20; ++k) {
      int want = TransparencyBlend(0, 255, BoxMask(20, y, k));
      ASSERT_EQ(Px(page, 10 + k, 5 + y), want) << k << "," << y;
    }
  EXPECT_EQ(Px(page, 10, 5), 64);  // 15 of 20 weights are paper
  EXPECT_EQ(RenderText(&r, page, "", &rect, true), 0);
  EXPECT_EQ(rect, (Rect{10, 5, 20, 20}));
}

TEST_F(TextTest, AFontTooLargeForItsGlyphBitmapDrawsBlankAndMovesOn) {
  // A script's font of 4,000 x 100,000 pixels: its glyph bitmap at scale 4
  // would need about 25 GB. The text is measured and the pen moves on.
  FontRecord r = DefaultFontRecord();
  r.size = 4000;
  r.width = 100000;
  Rect rect{};
  int32_t w = MeasureText(r, S("あ"), false).width;
  EXPECT_GT(w, 0);
  EXPECT_EQ(RenderText(&r, page, S("あ"), &rect, true), w);
  EXPECT_EQ(Px(page, 0, 0), 0);  // nothing drawn
  // Back at a usual size, glyphs draw again.
  r.size = 20;
  r.width = 10;
  EXPECT_EQ(RenderText(&r, page, S("あ"), &rect, true), 20);
  EXPECT_EQ(Px(page, 10, 10), 255);
}

TEST_F(TextTest, OneByteCharactersDrawOnePixelNarrower) {
  FontRecord r = DefaultFontRecord();
  EXPECT_EQ(MeasureText(r, "ab", true).width, 18);
  EXPECT_EQ(AdvanceListCount(), 2);
}

std::vector<Rect> g_dirty;

TEST_F(TextTest, EffectsDrawAroundTheTextAndReportWhatTheyCovered) {
  g_dirty.clear();
  SetInvalidatePageRectHook([](PageId, const Rect& r) { g_dirty.push_back(r); });
  platform::SetRegistryRootForTests((std::filesystem::temp_directory_path() / "tavoro-text-reg").string());
  FontRecord r = DefaultFontRecord();
  r.x = 40;
  r.y = 40;
  r.colour = 0x0000FF;
  struct Case {
    int type;
    Rect rect;
  };
  // size 20: J9 = 2, J = 1.
  const Case cases[] = {
      {0, {40, 40, 20 + 3, 20 + 1}},
      {1, {39, 39, 20 + 3 + 1, 20 + 1 + 1}},  // the ring reaches one pixel left and up
      {2, {39, 39, 20 + 5 + 1, 20 + 2 + 1}},
      {127, {40, 40, 20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    GrpBoxFill(page, Rect{0, 0, 640, 480}, 0);
    r.effect = int32_t(uint32_t(c.type) << 24 | 0x00FF00);
    Rect rect;
    RenderText(&r, page, S("あ"), &rect, true);
    EXPECT_EQ(rect, c.rect);
    EXPECT_EQ(g_dirty.back(), c.rect);
    // Inside the glyph the text colour wins; outside only the effect shows.
    EXPECT_EQ(ReadPageColour(*GetPage(page), 50, 50), 0x0000FF);
    int32_t right = ReadPageColour(*GetPage(page), 40 + 20, 50);
    EXPECT_EQ(right, c.type == 127 ? 0 : 0x00FF00) << right;
  }
  SetInvalidatePageRectHook(nullptr);
}

TEST_F(TextTest, BoldSpreadsInkRightAndDown) {
  platform::SetRegistryRootForTests((std::filesystem::temp_directory_path() / "tavoro-text-reg2").string());
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tavoro-text-reg2");
  RefreshTextRenderSettings();
  FontRecord r = DefaultFontRecord();
  RenderText(&r, page, S("あ"), nullptr, true);
  int plain = Px(page, 0, 0);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "FontBold", 1);
  RefreshTextRenderSettings();
  GrpBoxFill(page, Rect{0, 0, 640, 480}, 0);
  RenderText(&r, page, S("あ"), nullptr, true);
  EXPECT_GT(Px(page, 0, 0), plain);
  // Pixel (0,0) takes the minimum of its block of four.
  int m = std::min({BoxMask(20, 0, 0), BoxMask(20, 0, 1), BoxMask(20, 1, 0), BoxMask(20, 1, 1)});
  EXPECT_EQ(Px(page, 0, 0), TransparencyBlend(0, 255, m));
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "FontBold", 0);
  RefreshTextRenderSettings();
}

TEST_F(TextTest, DrawnGlyphsGoIntoAnOpenCacheAndComeBackFromIt) {
  OpenFontCache(DefaultFontRecord().face, 40, 80);
  FontRecord r = DefaultFontRecord();
  UpdateCacheUsable(r);
  ASSERT_EQ(r.cache_usable, 1);
  RenderText(&r, page, S("あ"), nullptr, true);
  uint32_t code = 0xa082;  // あ
  ASSERT_TRUE(GlyphCached(LiveGlyphCache(), code));
  EXPECT_TRUE(LiveGlyphCache().dirty);
  std::vector<uint8_t> first(GetPage(page)->bits, GetPage(page)->bits + 640 * 3 * 30);
  GrpBoxFill(page, Rect{0, 0, 640, 480}, 0);
  RenderText(&r, page, S("あ"), nullptr, true);  // from the cache now
  std::vector<uint8_t> second(GetPage(page)->bits, GetPage(page)->bits + 640 * 3 * 30);
  EXPECT_EQ(first, second);
}

TEST_F(TextTest, ARecordNeverUsesACacheOpenedSinceForAnotherSize) {
  FontRecord r = DefaultFontRecord();
  OpenFontCache(r.face, 40, 80);
  UpdateCacheUsable(r);
  ASSERT_EQ(r.cache_usable, 1);
  // The cache of a 40-pixel font now, holding a glyph of 40 rows; the
  // record's flag stays as it was worked out.
  OpenFontCache(r.face, 80, 160);
  std::vector<uint8_t> tall(40 * 40, 0);
  GlyphCacheStore(LiveGlyphCache(), 0xa082, 40, tall.data(), 40);
  GrpBoxFill(page, Rect{0, 0, 640, 480}, 0);
  EXPECT_EQ(RenderText(&r, page, S("あい"), nullptr, true), 40);
  EXPECT_FALSE(GlyphCached(LiveGlyphCache(), 0xa282));  // nothing stored into it
  // "あ" is drawn as "い" is, not from the 40-row glyph.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Px(page, x, y), Px(page, 20 + x, y)) << x << "," << y;
  // Sizes below 1 never use a cache, whatever its sizes read as.
  FontRecord bad = DefaultFontRecord();
  bad.size = bad.width = -5;
  OpenFontCache(bad.face, uint32_t(-20), uint32_t(-20));
  UpdateCacheUsable(bad);
  ASSERT_EQ(bad.cache_usable, 0);
  bad.cache_usable = 1;
  RenderText(&bad, page, S("あ"), nullptr, true);
  EXPECT_FALSE(GlyphCached(LiveGlyphCache(), 0xa082));
  GlyphCacheClose(LiveGlyphCache());
}

// ---- glyph-cache files --------------------------------------------------------------------------

TEST(GlyphCacheFile, RoundTripsAndRefusesMalformedFiles) {
  GlyphCache c;
  GlyphCacheReset(c, "face", 40, 80);
  std::vector<uint8_t> glyph(20 * 20);
  for (size_t i = 0; i < glyph.size(); ++i) glyph[i] = uint8_t(i);
  GlyphCacheStore(c, 0x1234, 20, glyph.data(), 20);
  std::vector<uint8_t> file = SerializeGlyphCache(c);
  ASSERT_EQ(file.size(), kGlyphCacheHeaderSize + 4 + 400);
  GlyphCache back;
  std::string why;
  ASSERT_TRUE(ParseGlyphCacheFile(file, "face", 40, 80, &back, &why)) << why;
  std::vector<uint8_t> out(400);
  ASSERT_TRUE(GlyphCacheFetch(back, 0x1234, out.data(), 20));
  EXPECT_EQ(out, glyph);

  auto with = [&](size_t at, uint32_t v, int bytes) {
    std::vector<uint8_t> f = file;
    for (int k = 0; k < bytes; ++k) f[at + size_t(k)] = uint8_t(v >> (8 * k));
    return f;
  };
  std::vector<uint8_t> unterminated = file;
  std::memset(unterminated.data(), 'x', kGlyphFaceSize);
  const size_t used_at = 327952, offset_at = 268 + 65536;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"short header", std::vector<uint8_t>(file.begin(), file.begin() + 1000)},
      {"short data", std::vector<uint8_t>(file.begin(), file.end() - 1)},
      {"used below 4", with(used_at, 3, 4)},
      {"glyph outside", with(offset_at + 0x1234 * 4, 100, 4)},
      {"other size", with(260, 44, 4)},
      {"face unterminated", unterminated},
  };
  for (const Case& k : cases) {
    GlyphCache x;
    EXPECT_FALSE(ParseGlyphCacheFile(k.bytes, "face", 40, 80, &x, &why)) << k.what;
  }
  EXPECT_FALSE(ParseGlyphCacheFile(file, "other", 40, 80, &back, &why));
}

TEST(GlyphCacheFile, NamesArePlainFileNames) {
  EXPECT_EQ(GlyphCacheFileName("a\\..\\b", 40, 80, false), "fc_a_.._b_040x080.fcd");
  EXPECT_EQ(GlyphCacheFileName("x/y:z", 8, 16, true), "fca_x_y_z_008x016.fcd");
  // A trail byte 0x5C is part of its character, not a separator.
  std::string so = Utf8ToCp932("ソ");
  EXPECT_EQ(GlyphCacheFileName(so, 40, 80, false), "fc_" + so + "_040x080.fcd");
}

TEST_F(TextTest, ACacheFileIsWrittenAtTheFlushAndReadBack) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tavoro-text-cache";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "savedata");
  std::string old_root = GetSaveRoot();
  SetSaveRoot(root.string());
  OpenFontCache(DefaultFontRecord().face, 40, 80);
  FontRecord r = DefaultFontRecord();
  UpdateCacheUsable(r);
  RenderText(&r, page, S("あい"), nullptr, true);
  FontCacheFlush();
  EXPECT_FALSE(GlyphCacheOpen(LiveGlyphCache()));
  std::string name = GlyphCacheFileName(DefaultFontRecord().face, 40, 80, false);
  ASSERT_TRUE(std::filesystem::exists(root / "savedata" / Cp932ToUtf8(name)));
  OpenFontCache(DefaultFontRecord().face, 40, 80);
  EXPECT_TRUE(GlyphCached(LiveGlyphCache(), 0xa082));
  EXPECT_TRUE(GlyphCached(LiveGlyphCache(), 0xa282));
  GlyphCacheClose(LiveGlyphCache());
  SetSaveRoot(old_root);
}

TEST_F(TextTest, ThePrebuiltCacheHoldsItsListAsTheTextEngineWouldDrawIt) {
  std::string_view list = FontCachePrebuildList();
  ASSERT_EQ(list.size(), 2u * 2222);
  EXPECT_EQ(Cp932ToUtf8(list.substr(0, 12)), "　、。・：？");
  std::string hira = S("ぁ"), kata = S("ァ"), kan = S("亜");
  EXPECT_EQ(list.substr(2 * 31, 2), hira);
  EXPECT_EQ(list.substr(2 * (31 + 83), 2), kata);
  EXPECT_EQ(Cp932ToUtf8(list.substr(2 * (31 + 83 + 86), 4)), "〝〟");
  EXPECT_EQ(list.substr(2 * (31 + 83 + 86 + 2), 2), kan);
  for (size_t i = 0; i < list.size(); i += 2) ASSERT_EQ(platform::SjisCharLen(list, i), 2u) << i;

  std::filesystem::path root = std::filesystem::temp_directory_path() / "tavoro-text-prebuild";
  std::string old_root = GetSaveRoot();
  SetSaveRoot(root.string());
  const std::string face = DefaultFontRecord().face;
  SetEnvValue("FC_NAME", face);
  SetEnvValue("FC_HEIGHT", "20");
  SetEnvValue("FC_WIDTH", "10");
  std::filesystem::path file = root / "savedata" / Cp932ToUtf8(GlyphCacheFileName(face, 40, 80, false));
  for (bool box : {true, false}) {
    SCOPED_TRACE(box ? "box font" : "IPA font");
    ResetFontStateForTests();
    platform::SetBoxFont(box);
    std::filesystem::remove_all(root);
    BuildFontCache();
    std::vector<uint8_t> bytes;
    uint64_t t = 0;
    ASSERT_TRUE(platform::ReadWholeFile(file.string(), &bytes, &t));
    GlyphCache pre;
    std::string why;
    ASSERT_TRUE(ParseGlyphCacheFile(bytes, face, 40, 80, &pre, &why)) << why;
    // The same glyphs drawn and stored by the text engine into an empty cache.
    std::filesystem::remove(file);
    OpenFontCache(face, 40, 80);
    FontRecord r = DefaultFontRecord();
    UpdateCacheUsable(r);
    RenderText(&r, page, S("あ亜ー"), nullptr, true);
    for (const char* c : {"あ", "亜", "ー"}) {
      std::string sj = S(c);
      uint32_t code = uint8_t(sj[0]) | uint32_t(uint8_t(sj[1])) << 8;
      ASSERT_TRUE(GlyphCached(pre, code)) << c;
      ASSERT_TRUE(GlyphCached(LiveGlyphCache(), code)) << c;
      EXPECT_EQ(pre.advance[code], LiveGlyphCache().advance[code]) << c;
      std::vector<uint8_t> a(20 * 20), b(20 * 20);
      GlyphCacheFetch(pre, code, a.data(), 20);
      GlyphCacheFetch(LiveGlyphCache(), code, b.data(), 20);
      EXPECT_EQ(a, b) << c;
    }
    GlyphCacheClose(LiveGlyphCache());
  }
  platform::SetBoxFont(true);
  SetSaveRoot(old_root);
}

// ---- user configuration ------------------------------------------------------------------------

TEST_F(TextTest, UserConfigurationDefaultsAndGatedGetters) {
  std::filesystem::path reg = std::filesystem::temp_directory_path() / "tavoro-userconfig";
  std::filesystem::remove_all(reg);
  platform::SetRegistryRootForTests(reg.string());
  LoadUserConfig();
  UserConfig& c = GetUserConfig();
  EXPECT_EQ(c.effect_speed, 1000);
  EXPECT_EQ(c.moji_speed, 1000);
  EXPECT_EQ(c.auto_speed, 1000);
  EXPECT_EQ(GetMusicVolume(), 650);
  EXPECT_EQ(GetVoiceVolume(), 1000);
  EXPECT_EQ(GetSoundVolume(), 650);
  EXPECT_EQ(c.voice_musicdown_vol, 500);
  EXPECT_EQ(c.voice_continue + c.voice_panning + c.voice_musicdown, 0);
  for (int k = 0; k < kVoiceLevelCount; ++k) EXPECT_EQ(c.voice_levels[k], 1000);
  EXPECT_EQ(GetFontShadow() + GetFuchidori() + GetFontAnti(), 3);
  EXPECT_EQ(GetFontBold(), 0);
  EXPECT_EQ(GetQuickloadFailsafe(), 2);
  c.voice_volume = 0;
  EXPECT_EQ(GetTalkMale(), 0);
  EXPECT_EQ(GetTalkFemale(), 0);
  builtins::is_talk_male(0);
  EXPECT_EQ(StackTop()->v.i, 1);
  PopValue();
  c.play_music = 0;
  EXPECT_EQ(GetMusicVolume(), 0);
  c.sound_volume = 0;
  EXPECT_EQ(GetPlaySound(), 0);
  // The user's text speed until the text window sets an override (also
  // before its first clear); then the override.
  ResetTextStateForTests();
  builtins::get_moji_speed(0);
  EXPECT_EQ(StackTop()->v.i, 1000);
  PopValue();
  ExecTextRecord("s0x00000007", 1);
  builtins::get_moji_speed(0);
  EXPECT_EQ(StackTop()->v.i, 7);
  PopValue();
  // Environment defaults come in when the key is empty.
  std::filesystem::remove_all(reg);
  ClearEnvValues();
  ResetSettingsForTests();
  SetEnvValue("MOJISPEED", "300");
  LoadUserConfig();
  EXPECT_EQ(GetUserConfig().moji_speed, 300);
  // A setter writes the settings key at once.
  PushInt(1234);
  builtins::set_auto_speed(1);
  PopValue();
  PopValue();
  EXPECT_EQ(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "AutoSpeed", 0), 1234);
  // The text switches follow every write to the settings key (a script's
  // own configuration screen writes them with reg_write).
  EXPECT_EQ(GetFontShadow(), 1);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "FontShadow", 0);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "FontBold", 1);
  EXPECT_EQ(GetFontShadow(), 0);
  builtins::get_font_bold(0);
  EXPECT_EQ(StackTop()->v.i, 1);
  PopValue();
}

}  // namespace
