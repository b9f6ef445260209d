#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr size_t npos = std::string_view::npos;

// CP932 characters whose trail byte is an ASCII separator, bar or letter.
#define HYO "\x95\x5C"   // 表, trail '\'
#define SO "\x83\x5C"    // ソ, trail '\'
#define PO "\x83\x7C"    // ポ, trail '|'
#define A_KANA "\x83\x41"  // ア, trail 'A'
#define DI "\x83\x61"    // ヂ, trail 'a'

TEST(SjisText, LeadBytes) {
  for (int c : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_TRUE(IsSjisLead(static_cast<unsigned char>(c))) << c;
  for (int c : {0x00, 0x5C, 0x80, 0xA0, 0xB1, 0xDF, 0xFD, 0xFF})
    EXPECT_FALSE(IsSjisLead(static_cast<unsigned char>(c))) << c;
}

TEST(SjisText, CharLen) {
  struct Case {
    std::string s;
    size_t i, len;
  } cases[] = {
      {HYO, 0, 2},        {"a" SO, 1, 2},      {"\x95", 0, 1},  // lone lead at the end
      {"\x81\n", 0, 1},   {"\x81\x3F", 0, 1},  // no valid trail: the lead stands alone
      {"\xB1", 0, 1},     {"a", 5, 1},         // half-width kana; past the end
  };
  for (const auto& c : cases) EXPECT_EQ(SjisCharLen(c.s, c.i), c.len) << c.s << " @" << c.i;
}

TEST(SjisText, FindsWholeCharactersOnly) {
  struct Case {
    std::string s;
    char c;
    size_t first, last;
  } cases[] = {
      {HYO, '\\', npos, npos},
      {SO "\\", '\\', 2, 2},
      {PO "|" PO "|", '|', 2, 5},
      {"a\\" HYO "\\b", '\\', 1, 4},
      {HYO SO PO, '|', npos, npos},
      {HYO "\x95", '\x95', 2, 2},  // a lone lead byte is a character of its own
      {"\x95\n" HYO, '\x95', 0, 0},
      {"", 'x', npos, npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SjisFind(c.s, c.c), c.first) << c.s;
    EXPECT_EQ(SjisFindLast(c.s, c.c), c.last) << c.s;
  }
  EXPECT_EQ(SjisFind("\\" HYO "\\", '\\', 1), 3u);
  EXPECT_EQ(SjisFind("ab", 'a', 7), npos);
}

TEST(SjisText, FindStr) {
  struct Case {
    std::string s, needle;
    size_t from, at;
  } cases[] = {
      {HYO "\\x", "\\x", 0, 2},    // not at the trail byte
      {HYO, "\\", 0, npos},
      {HYO, "\x95", 0, npos},      // the first half of a character is no match
      {"ab" HYO "ab", "ab", 1, 4},
      {"ab" HYO "ab", "ab", 0, 0},
      {"abc", "", 2, 2},
      {"abc", "", 3, 3},
      {"abc", "a", 4, npos},
      {"ab", "abc", 0, npos},
  };
  for (const auto& c : cases) EXPECT_EQ(SjisFindStr(c.s, c.needle, c.from), c.at) << c.s << " / " << c.needle;
}

TEST(SjisText, CaseFoldingLeavesDoubleByteWhole) {
  EXPECT_EQ(SjisUpper("abZ" A_KANA DI "q.png"), "ABZ" A_KANA DI "Q.PNG");
  EXPECT_EQ(SjisLower("ABz" A_KANA DI "Q.PNG"), "abz" A_KANA DI "q.png");
  EXPECT_EQ(SjisUpper("\x83"), "\x83");
}

TEST(SjisText, CompareNoCase) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"Start.KVO", "start.kvo", 0},
      {"a", "B", -1},
      {"_", "a", -1},  // letters fold to lower case
      {"_", "A", -1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {A_KANA, DI, -1},            // trail bytes are not case-folded
      {"x" HYO, "X" HYO, 0},
      {HYO, SO, 1},                // by the lead byte, unsigned
      {"z", HYO, -1},
      {"\x83", SO, -1},            // a lone lead sorts before a whole character
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(SjisCompareNoCase(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(SjisCompareNoCase(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(SjisText, PathPieces) {
  struct Case {
    std::string path, base, stem, ext;
  } cases[] = {
      {"a\\" HYO ".png", HYO ".png", "a\\" HYO, ".png"},
      {"cg/" SO "\\" PO ".bmp", PO ".bmp", "cg/" SO "\\" PO, ".bmp"},
      {"dir" SO, "dir" SO, "dir" SO, ""},   // the trail '\' is no separator
      {HYO, HYO, HYO, ""},
      {"a.d\\file", "file", "a.d\\file", ""},  // a dot in a folder is no extension
      {"x.tar.gz", "x.tar.gz", "x.tar", ".gz"},
      {"a\\", "", "a\\", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SjisBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(SjisStripExtension(c.path), c.stem) << c.path;
    EXPECT_EQ(SjisExtension(c.path), c.ext) << c.path;
  }
}

TEST(SjisText, CutLength) {
  struct Case {
    std::string s;
    size_t max, len;
  } cases[] = {
      {"a" HYO, 2, 1}, {"a" HYO, 3, 3}, {"a" HYO, 100, 3}, {HYO, 0, 0}, {HYO, 1, 0}, {"ab\x95", 3, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(SjisCutLength(c.s, c.max), c.len) << c.s << " max " << c.max;
}

TEST(SjisText, ConversionsRoundTrip) {
  struct Case {
    std::string sjis, utf8;
  } cases[] = {
      {HYO "\x8E\xA6", "表示"},
      {SO "\x83\x74\x83\x67", "ソフト"},
      {PO "|" A_KANA, "ポ|ア"},
      {"\x87\x40", "①"},
      {"\xB1\xB2\xB3", "ｱｲｳ"},
      {"save\\" HYO ".dat ~", "save\\表.dat ~"},
      {"\x8B\x4E\x93\xAE\x82\xC9\x95\x4B\x97\x76\x82\xC8", "起動に必要な"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp932ToUtf8(c.sjis), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp932(c.utf8), c.sjis) << c.utf8;
  }
}

TEST(SjisText, InvalidInputBecomesQuestionMarks) {
  struct Case {
    std::string in, out;
  } to_utf8[] = {
      {"a\x80" "b", "a?b"},
      {"a\x85\x40" "b", "a?b"},  // an unassigned pair is one character
      {"a\x95", "a?"},            // cut in the middle of a character
      {"\x81\n" HYO, "?\n表"},
      {"\xFD\xFE\xFF", "???"},
  }, to_cp932[] = {
      {"a\xFF" "b", "a?b"},
      {"\xE8\xA1", "?"},           // truncated
      {"é😀表", "??" HYO},         // not in the code page
      {"\xC0\xAF", "??"},           // overlong
  };
  for (const auto& c : to_utf8) EXPECT_EQ(Cp932ToUtf8(c.in), c.out) << c.out;
  for (const auto& c : to_cp932) EXPECT_EQ(Utf8ToCp932(c.in), c.out) << c.in;
}

TEST(SjisText, ConversionsFromManyThreads) {
  const std::string sjis = std::string(200, 'x') + HYO SO PO "\x80";
  const std::string utf8 = Cp932ToUtf8(sjis);
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        if (Cp932ToUtf8(sjis) != utf8 || Utf8ToCp932(utf8) != sjis.substr(0, sjis.size() - 1) + "?") ++bad[t];
    });
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace platform
