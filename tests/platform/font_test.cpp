// The real fonts: the Windows Japanese faces open the IPA fonts that stand in
// for them (fonts-ipafont, installed by tools/setup-debian.sh), a full-width
// glyph advances by twice the average width at every size the text engine
// asks for, and a glyph's ink lies inside its cell.
#include "platform/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"

// fontconfig keeps a few bytes of its configuration unreachable for the rest
// of the process; that is its own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace platform {
namespace {

uint32_t Code(const char* utf8) {
  std::string s = Utf8ToCp932(utf8);
  return s.size() == 1 ? uint8_t(s[0]) : uint8_t(s[0]) | uint32_t(uint8_t(s[1])) << 8;
}

std::string FileOf(const char* utf8_face) {
  FontFacePtr f = OpenFont(Utf8ToCp932(utf8_face), 24, 12, kPitchDefault);
  std::string path = FontFilePath(f.get());
  if (path.empty()) return "(box font)";
  return std::filesystem::canonical(path).filename().string();
}

class IpaFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoxFont(false);
    std::vector<std::string> families = FontFamilies();
    for (const char* name : {"IPAGothic", "IPAMincho", "IPAPGothic", "IPAPMincho"})
      ASSERT_TRUE(std::binary_search(families.begin(), families.end(), std::string(name)))
          << name << " is missing: install fonts-ipafont (tools/setup-debian.sh)";
  }
};

TEST_F(IpaFonts, WindowsFacesOpenTheirStandInsAndOtherNamesAJapaneseFace) {
  struct Case {
    const char* face;
    const char* file;
  } cases[] = {
      {"ＭＳ ゴシック", "ipag.ttf"},   {"ＭＳ 明朝", "ipam.ttf"},
      {"ＭＳ Ｐゴシック", "ipagp.ttf"}, {"ＭＳ Ｐ明朝", "ipamp.ttf"},
      {"メイリオ", "ipagp.ttf"},       {"MS Mincho", "ipam.ttf"},
      {"IPAPMincho", "ipamp.ttf"},     // a name fontconfig knows itself
      {"ＨＧ丸ゴシックM-PRO", "ipag.ttf"},  // unknown: the Japanese fallback
      {"ＨＧ明朝Ｅ", "ipam.ttf"},          // unknown, but a Mincho name
      {"", "ipag.ttf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileOf(c.face), c.file) << c.face;
}

// Ink of one character drawn centred at x = 2 cells, top at 0, in a buffer
// of 4 x 2 cells: the count and the bounding box.
struct Ink {
  int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  std::vector<uint8_t> bits;
};
Ink Draw(FontFace* f, uint32_t code, int height) {
  const int w = 4 * height, h = 2 * height;
  Ink ink;
  ink.bits.assign(size_t(w) * size_t(h), 255);
  FontDrawChar(f, code, ink.bits.data(), w, w, h, w / 2, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ink.bits[size_t(y) * size_t(w) + size_t(x)] == 0) {
        ++ink.count;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

TEST_F(IpaFonts, AFullWidthGlyphAdvancesTwoAverageWidthsAndInksInsideItsCell) {
  struct Face {
    const char* name;
    bool proportional;
  } faces[] = {{"ＭＳ ゴシック", false}, {"ＭＳ 明朝", false}, {"ＭＳ Ｐゴシック", true}, {"ＭＳ Ｐ明朝", true}};
  struct Size {
    int height, width;
  } sizes[] = {{24, 12}, {96, 48}, {24, 8}, {20, 10}};  // the window, its 4x rendering, narrow, the default
  const uint32_t kan = Code("漢"), maru = Code("。"), i = 'i', w = 'W', a = 'A';
  for (const Face& face : faces) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(std::string(face.name) + " " + std::to_string(s.height) + "x" + std::to_string(s.width));
      FontFacePtr f = OpenFont(Utf8ToCp932(face.name), s.height, s.width, kPitchDefault);
      EXPECT_EQ(FontCharExtent(f.get(), kan), 2 * s.width);
      if (face.proportional) {
        EXPECT_LT(FontCharExtent(f.get(), maru), 2 * s.width);
        EXPECT_LT(FontCharExtent(f.get(), i), FontCharExtent(f.get(), w));
      } else {
        EXPECT_EQ(FontCharExtent(f.get(), maru), 2 * s.width);
        EXPECT_EQ(FontCharExtent(f.get(), a), s.width);
        EXPECT_EQ(FontCharExtent(f.get(), i), FontCharExtent(f.get(), w));
      }
      for (uint32_t code : {kan, maru, a}) {
        Ink ink = Draw(f.get(), code, s.height);
        int cx = FontCharExtent(f.get(), code);
        int cell_left = 2 * s.height - cx / 2;
        ASSERT_GT(ink.count, 0) << std::hex << code;
        // A proportional letter may overhang its rounded advance by a pixel.
        EXPECT_GE(ink.left, cell_left - 1) << std::hex << code;
        EXPECT_LE(ink.right, cell_left + cx) << std::hex << code;
        EXPECT_GE(ink.top, 0) << std::hex << code;
        EXPECT_LT(ink.bottom, s.height) << std::hex << code;
      }
      // A kanji covers a good part of its cell; "。" sits low in it.
      Ink k = Draw(f.get(), kan, s.height);
      EXPECT_GT(k.count * 10, 2 * s.width * s.height) << "too little ink";
      EXPECT_GT((k.right - k.left + 1) * 10, 2 * s.width * 7);
      EXPECT_GT((k.bottom - k.top + 1) * 10, s.height * 7);
      EXPECT_GT(Draw(f.get(), maru, s.height).top, s.height / 2);
    }
  }
  // Gothic and Mincho are different faces, not one face twice.
  FontFacePtr gothic = OpenFont(Utf8ToCp932("ＭＳ ゴシック"), 96, 48, kPitchDefault);
  FontFacePtr mincho = OpenFont(Utf8ToCp932("ＭＳ 明朝"), 96, 48, kPitchDefault);
  EXPECT_NE(Draw(gothic.get(), kan, 96).bits, Draw(mincho.get(), kan, 96).bits);
}

TEST_F(IpaFonts, BlanksAdvanceWithoutInk) {
  FontFacePtr f = OpenFont(Utf8ToCp932("ＭＳ ゴシック"), 24, 12, kPitchDefault);
  EXPECT_EQ(FontCharExtent(f.get(), ' '), 12);
  EXPECT_EQ(FontCharExtent(f.get(), Code("　")), 24);
  EXPECT_EQ(Draw(f.get(), ' ', 24).count, 0);
  EXPECT_EQ(Draw(f.get(), Code("　"), 24).count, 0);
}

TEST(FontCodes, ShiftJisCodesBecomeCodePointsOneCharacterAtATime) {
  struct Case {
    uint32_t code;
    uint32_t cp;
  } cases[] = {
      {0x5C, 0x5C},        // stays a backslash, not a yen sign
      {0x7E, 0x7E},        {'A', 'A'},
      {0xA082, 0x3042},    // あ
      {0x6081, 0xFF5E},    // ～ as CP932 maps it
      {0x5F81, 0xFF3C},    // ＼
      {0xB1, 0xFF71},      // half-width ｱ
      {0xBF8A, 0x6F22},    // 漢
      {0x80, 0},           // no character
  };
  for (const Case& c : cases) EXPECT_EQ(SjisCodeToUnicode(c.code), c.cp) << std::hex << c.code;
}

}  // namespace
}  // namespace platform
