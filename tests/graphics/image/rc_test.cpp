/*
 * Tests the .rct and .rc8 formats at two levels. The RcCodes tests feed raw compressed blocks to
 * the pixel decoders: hand-written codes, corrupt blocks, and pictures sent through the test
 * encoder and back. The RcFormat tests wrap such blocks in files and check headers, palettes, row
 * padding, base names and scrambling. The base name and the key are state shared between loads, so
 * the order of the load and key calls matters there.
 */
#include <cstring>
#include <map>

#include "graphics/image/rc_format.h"
#include "tests/graphics/image/image_testing.h"

namespace {

using fixtures::Bytes;
using imagetest::ImageTest;
using imagetest::Pixels;

class RcFormat : public ImageTest {};

// Entry i is {i, 255 - i, i / 2}, so entry 7 is {7, 248, 3}. Unequal channels make a swapped or
// shifted palette byte visible.
Bytes GreyPalette() {
  Bytes p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  return p;
}

// Decodes a raw block; empty when the decoder refuses it.
Bytes Decode(const Bytes& data, int w, int h, int bpp) {
  // The buffer is tightly packed, without row padding. An empty result stands for refusal, which
  // is unambiguous only when w and h are not zero.
  Bytes out(size_t(w) * h * bpp);
  const char* why = nullptr;
  bool ok = bpp == 1 ? DecodeRc8Pixels(data, w, h, out.data(), &why)
                     : DecodeRctPixels(data, w, h, out.data(), &why);
  return ok ? out : Bytes{};
}

Bytes Repeat(std::initializer_list<uint8_t> unit, int times) {
  Bytes b;
  for (int i = 0; i < times; ++i) b.insert(b.end(), unit);
  return b;
}

// A block starts with one raw pixel, then code bytes follow. Below 0x80 a code is a literal of c +
// 1 pixels, with 0x7F taking a 16-bit length instead; from 0x80 up it copies decoded pixels from a
// place chosen by an index field.
TEST(RcCodes, EachCodeFormDecodesAsWritten) {
  // 0x7F with a length field of 0 means 128 literal pixels, one more than the longest short form,
  // 0x7E, can give.
  Bytes lit128 = {1, 0x7F, 0, 0};
  for (int i = 0; i < 128; ++i) lit128.push_back(uint8_t(i));
  Bytes want128 = {1};
  for (int i = 0; i < 128; ++i) want128.push_back(uint8_t(i));
  // .rct: 5 wide; row 0 literal, then 0x98 (index 6: row above, 3 columns
  // right) takes pixel 3, then four literal pixels.
  Bytes rct98 = {1, 1, 1, 0x03, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 0x98, 0x03};
  // Twelve bytes are the four literal pixels announced by the 0x03 code.
  for (int i = 0; i < 12; ++i) rct98.push_back(9);
  Bytes want98 = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 4, 4, 4};
  for (int i = 0; i < 12; ++i) want98.push_back(9);
  // Copies may overlap their own output. In the pair case 0x89 is index 1 (two back) with count
  // field 1, so 1 + 3 = 4 bytes: 1 2 grows to 1 2 1 2 1 2. The later bytes come from ones this
  // same copy wrote, so a block move that reads all its input first would give a wrong result.
  struct Case {
    const char* what;
    Bytes data;
    int w, h, bpp;
    Bytes want;
  } cases[] = {
      {"rc8 0x80: three bytes from one back", {7, 0x80}, 4, 1, 1, {7, 7, 7, 7}},
      {"rc8 0x87 u16 0: ten bytes", {5, 0x87, 0, 0}, 11, 1, 1, Bytes(11, 5)},
      {"rc8 0x7F u16 0: literal of 128", lit128, 129, 1, 1, want128},
      {"rc8 0x00: literal of one", {1, 0x00, 2}, 2, 1, 1, {1, 2}},
      {"rc8 0x81: two back repeats a pair", {1, 0x00, 2, 0x89}, 6, 1, 1, {1, 2, 1, 2, 1, 2}},
      {"rc8 index 7: the row above", {1, 0x01, 2, 3, 0xB8}, 3, 2, 1, {1, 2, 3, 1, 2, 3}},
      {"rc8 index 13: two rows above", {4, 0x01, 5, 6, 0x02, 7, 8, 9, 0x80 | 13 << 3}, 3, 3, 1,
       {4, 5, 6, 7, 8, 9, 4, 5, 6}},
      {"rct 0x83 u16 0: four pixels from one back", {1, 2, 3, 0x83, 0, 0}, 5, 1, 3,
       Repeat({1, 2, 3}, 5)},
      {"rct 0x98: row above, three columns right", rct98, 5, 2, 3, want98},
      {"rct 0x80 | 27 << 2: four rows above, two right", {}, 0, 0, 3, {}},
  };
  // Fill in the last case: a 3-wide, 5-high image; pixel (0, 4) from (2, 0).
  {
    // Found by position, so the unfinished case has to stay last in the table.
    Case& c = cases[std::size(cases) - 1];
    c.w = 3;
    c.h = 5;
    c.data = {10, 10, 10, 0x0A};  // pixel 0, then 11 literal pixels
    for (int i = 1; i < 12; ++i) c.data.insert(c.data.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    // Index 27 means four rows up and two right, an offset of -4 * 3 + 2 = -10. At pixel 12 that
    // reads pixel 2, whose value is 2.
    c.data.push_back(0x80 | 27 << 2);  // n = 1
    c.data.insert(c.data.end(), {0x01, 7, 7, 7, 8, 8, 8});
    c.want = {10, 10, 10};
    for (int i = 1; i < 12; ++i) c.want.insert(c.want.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    c.want.insert(c.want.end(), {2, 2, 2, 7, 7, 7, 8, 8, 8});
  }
  for (const Case& c : cases) EXPECT_EQ(Decode(c.data, c.w, c.h, c.bpp), c.want) << c.what;
}

TEST(RcCodes, CorruptBlocksAreRefused) {
  // The blocks break one of three rules: a copy's source lies before the first pixel, the output
  // passes w * h, or the input runs out. For example 0x86 copies 6 + 3 = 9 bytes, but only 3 of
  // the 4 pixels are still open.
  struct Case {
    const char* what;
    Bytes data;
    int w, h, bpp;
  } cases[] = {
      {"empty", {}, 2, 1, 1},
      {"ends before the last pixel", {1, 0x00, 2}, 3, 1, 1},
      {"copy before the first pixel", {1, 0x88}, 5, 1, 1},  // index 1: two back at p = 1
      {"row-above copy before the start", {1, 0xA0}, 5, 1, 1},  // index 4: -w + 3 = -2
      {"row-above copy on the first row", {1, 0x00, 2, 0xB8}, 4, 2, 1},
      {"copy runs past the last pixel", {1, 0x86}, 4, 1, 1},
      {"literal passes the last pixel", {1, 0x05, 1, 2, 3, 4, 5, 6}, 4, 1, 1},
      {"literal needs bytes past the block", {1, 0x02, 2}, 4, 1, 1},
      {"long copy without its length", {1, 0x87, 0}, 20, 1, 1},
      {"long literal without its length", {1, 0x7F}, 200, 1, 1},
      {"rct copy before the start", {1, 1, 1, 0x84}, 3, 1, 3},
      {"rct half a first pixel", {1, 1}, 1, 1, 3},
  };
  // Each case has a size above zero, so an empty result can only mean that the decoder refused the
  // block.
  for (const Case& c : cases) EXPECT_TRUE(Decode(c.data, c.w, c.h, c.bpp).empty()) << c.what;
  // Width 1: index 4 is -w + 3 = +2, a pixel not decoded yet.
  EXPECT_TRUE(Decode({1, 0xA0}, 1, 5, 1).empty());
}

// Counts every code form of a block, walking it as the decoder does.
std::map<std::string, int> CodeForms(const Bytes& d, int w, int h, int bpp) {
  // Call this only on a block that has already decoded correctly: just the code byte is read with
  // a bounds check, while the length bytes are not.
  std::map<std::string, int> forms;
  const int64_t total = int64_t(w) * h;
  // The first pixel is stored raw, without a code, so the walk starts behind it at pixel 1.
  size_t ip = bpp;
  for (int64_t p = 1; p < total;) {
    unsigned c = d.at(ip++);
    int64_t n;
    if (c >= 0x80) {
      // The count field is the low 3 bits for .rc8 and the low 2 for .rct. All ones in it means
      // that a 16-bit length follows, low byte first.
      const unsigned mask = bpp == 1 ? 7 : 3;
      const bool is_long = (c & mask) == mask;
      // The long form begins where the short one ends. For .rc8 short copies reach 6 + 3 = 9, so
      // long ones start at 10; for .rct they reach 2 + 1 = 3, so long ones start at 4.
      n = is_long ? (d[ip] | d[ip + 1] << 8) + (bpp == 1 ? 10 : 4) : (c & mask) + (bpp == 1 ? 3 : 1);
      if (is_long) ip += 2;
      forms[is_long ? "long copy" : "short copy"]++;
      forms["index " + std::to_string(bpp == 1 ? (c >> 3) & 15 : (c >> 2) & 31)]++;
    } else {
      n = c == 0x7F ? (d[ip] | d[ip + 1] << 8) + 128 : c + 1;
      if (c == 0x7F) ip += 2;
      forms[c == 0x7F ? "long literal" : "short literal"]++;
      // Only literals carry pixel data in the block; a copy takes up no more than its code and
      // length bytes.
      ip += size_t(n) * bpp;
    }
    p += n;
  }
  return forms;
}

TEST(RcCodes, RandomPicturesRoundTripThroughTheEncoder) {
  std::map<std::string, int> rc8_forms, rct_forms;
  uint32_t seed = 1;
  for (int w : {1, 2, 3, 5, 17, 64, 301}) {
    for (int h : {1, 3, 9, 40}) {
      Bytes bgr = fixtures::TestPicture(w, h, seed++);
      Bytes idx(size_t(w) * h);
      // Mixing blue and red gives an index picture that still follows the structure of the colour
      // one.
      for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(bgr[i * 3] ^ bgr[i * 3 + 2]);
      // The seed has already moved on here. With four heights per width the parity stays in step,
      // so heights 1 and 9 are encoded with spread and heights 3 and 40 without it.
      const bool spread = seed % 2 == 0;
      Bytes d8 = fixtures::EncodeRcData(idx, w, h, 1, spread);
      Bytes d24 = fixtures::EncodeRcData(bgr, w, h, 3, spread);
      // An assertion, not an expectation: CodeForms below must not walk a block that failed to
      // decode.
      ASSERT_EQ(Decode(d8, w, h, 1), idx) << w << "x" << h;
      ASSERT_EQ(Decode(d24, w, h, 3), bgr) << w << "x" << h;
      for (auto& [k, v] : CodeForms(d8, w, h, 1)) rc8_forms[k] += v;
      for (auto& [k, v] : CodeForms(d24, w, h, 3)) rct_forms[k] += v;
    }
  }
  // A flat picture in which every offset can serve.
  {
    // Any already decoded pixel matches the next one here, so the encoder is free to use every
    // index whose source lies inside the picture.
    Bytes flat_bgr(16 * 16 * 3, 77), flat_idx(16 * 16, 77);
    Bytes d8 = fixtures::EncodeRcData(flat_idx, 16, 16, 1, true);
    Bytes d24 = fixtures::EncodeRcData(flat_bgr, 16, 16, 3, true);
    ASSERT_EQ(Decode(d8, 16, 16, 1), flat_idx);
    ASSERT_EQ(Decode(d24, 16, 16, 3), flat_bgr);
    for (auto& [k, v] : CodeForms(d8, 16, 16, 1)) rc8_forms[k] += v;
    for (auto& [k, v] : CodeForms(d24, 16, 16, 3)) rct_forms[k] += v;
  }
  // A long flat run and a long noisy stretch for the long forms.
  Bytes flat(3 * 70000, 9), noise(3 * 400);
  // The flat run of 70000 pixels is longer than one copy can cover (65535 + 4 for .rct, 65535 + 10
  // for .rc8), so it needs several. The 400 uneven pixels are there to bring out a literal of 128
  // or more.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 7919 % 251);
  Bytes long_bgr = flat;
  long_bgr.insert(long_bgr.end(), noise.begin(), noise.end());
  const int lw = int(long_bgr.size() / 3);
  ASSERT_EQ(Decode(fixtures::EncodeRcData(long_bgr, lw, 1, 3), lw, 1, 3), long_bgr);
  for (auto& [k, v] : CodeForms(fixtures::EncodeRcData(long_bgr, lw, 1, 3), lw, 1, 3)) rct_forms[k] += v;
  // These first 70400 bytes all lie in the flat part, which is 210000 bytes long. The uneven tail
  // is therefore written in separately on the next line.
  Bytes long_idx(long_bgr.begin(), long_bgr.begin() + lw);
  for (int i = 0; i < 400; ++i) long_idx[70000 + i] = uint8_t(i * 31 % 253);
  ASSERT_EQ(Decode(fixtures::EncodeRcData(long_idx, lw, 1, 1), lw, 1, 1), long_idx);
  for (auto& [k, v] : CodeForms(fixtures::EncodeRcData(long_idx, lw, 1, 1), lw, 1, 1)) rc8_forms[k] += v;

  // A form that never occurred reads as 0 from the map and fails by name. This guards the test
  // itself: a changed encoder or picture could otherwise leave a decoder branch untested without
  // notice.
  for (const char* f : {"short copy", "long copy", "short literal", "long literal"}) {
    EXPECT_GT(rc8_forms[f], 0) << "rc8 " << f;
    EXPECT_GT(rct_forms[f], 0) << "rct " << f;
  }
  // The index field has 4 bits in .rc8 and 5 bits in .rct, hence 16 and 32 values to cover.
  for (int i = 0; i < 16; ++i) EXPECT_GT(rc8_forms["index " + std::to_string(i)], 0) << "rc8 index " << i;
  for (int i = 0; i < 32; ++i) EXPECT_GT(rct_forms["index " + std::to_string(i)], 0) << "rct index " << i;
}

// ---- files ---------------------------------------------------------------------------

TEST_F(RcFormat, FilesLoadWithPaletteAndPaddedRows) {
  // 5 wide: rct rows of 15 bytes in a stride of 16; rc8 rows of 5 in 8.
  Bytes bgr = fixtures::TestPicture(5, 7, 3);
  Bytes idx(35);
  for (int i = 0; i < 35; ++i) idx[i] = uint8_t(i * 3);
  Write("a.rct", fixtures::MakeRct(5, 7, bgr));
  Write("b.rc8", fixtures::MakeRc8(5, 7, idx, GreyPalette()));
  PageId a = LoadRct("a.rct");
  PageId b = LoadRc8("b.rc8");
  ASSERT_NE(a, kNoPage);
  ASSERT_NE(b, kNoPage);
  EXPECT_EQ(GetPage(a)->stride, 16);
  EXPECT_EQ(Pixels(a), bgr);
  EXPECT_TRUE(GetPage(b)->is8bit);
  EXPECT_EQ(Pixels(b), idx);
  // The file stores three bytes per palette entry and the page four, so entry 7 begins at byte 28
  // and its fourth byte is 0.
  EXPECT_EQ(GetPage(b)->palette[7 * 4 + 0], 7);
  EXPECT_EQ(GetPage(b)->palette[7 * 4 + 1], 248);
  EXPECT_EQ(GetPage(b)->palette[7 * 4 + 2], 3);
  EXPECT_EQ(GetPage(b)->palette[7 * 4 + 3], 0);
  EXPECT_EQ(GetPage(a)->protect, 0);
  EXPECT_EQ(RcWidth("a.rct"), 5);
  EXPECT_EQ(RcHeight("b.rc8"), 7);
}

TEST_F(RcFormat, OnePixelRc8IsHeaderPaletteAndOneByte) {
  Bytes f = fixtures::MakeRc8(1, 1, {42}, GreyPalette());
  // The header size includes the palette. A single pixel is the raw first one, so no code byte
  // follows it.
  EXPECT_EQ(f.size(), kRc8HeaderSize + 1);
  Write("one.rc8", f);
  PageId p = LoadRc8("one.rc8");
  EXPECT_EQ(Pixels(p), Bytes{42});
}

TEST_F(RcFormat, HeaderQueriesAnswerZeroWithoutAMagic) {
  // Every byte is nonzero, so size fields read from this file would not be 0. The zeros below show
  // that the magic is checked first.
  Write("junk.rct", Bytes(40, 'x'));
  EXPECT_EQ(RcWidth("junk.rct"), 0);
  EXPECT_EQ(RcHeight("junk.rct"), 0);
  EXPECT_EQ(LoadRct("junk.rct"), kNoPage);
}

TEST_F(RcFormat, BaseNameIsSetByDifferenceVariantsAndClearedByOthers) {
  Bytes bgr = fixtures::TestPicture(4, 4, 9);
  fixtures::RcSpec with_base;
  with_base.base_name = "base.rct";
  Write("d.rct", fixtures::MakeRct(4, 4, bgr, with_base));
  fixtures::RcSpec nul_inside;
  // The length of 14 is needed to keep the NUL and the text behind it. The name has to end at the
  // NUL, yet the pixel data starts after all 14 bytes, which the comparison with bgr confirms.
  nul_inside.base_name = std::string("base2.png\0junk", 14);
  Write("n.rct", fixtures::MakeRct(4, 4, bgr, nul_inside));
  Write("p.rct", fixtures::MakeRct(4, 4, bgr));
  Write("e.rc8", fixtures::MakeRc8(1, 1, {0}, GreyPalette()));

  ASSERT_NE(LoadRct("d.rct"), kNoPage);
  EXPECT_EQ(RcGetBaseName(), "base.rct");
  // A file without a base has to clear the name left by the previous load, or its image would be
  // merged with a foreign base.
  LoadRc8("e.rc8");
  EXPECT_EQ(RcGetBaseName(), "");
  PageId n = LoadRct("n.rct");
  EXPECT_EQ(RcGetBaseName(), "base2.png");
  EXPECT_EQ(Pixels(n), bgr);
  // Loaded again so that there is a name to clear, this time by a plain file of the same format.
  LoadRct("d.rct");
  LoadRct("p.rct");
  EXPECT_EQ(RcGetBaseName(), "");
}

TEST_F(RcFormat, ScrambledFilesNeedTheirKey) {
  Bytes bgr = fixtures::TestPicture(6, 5, 4);
  fixtures::RcSpec spec;
  spec.key = "secret-of-this-game";
  Write("s.rct", fixtures::MakeRct(6, 5, bgr, spec));
  spec.base_name = "none.png";
  Write("sb.rct", fixtures::MakeRct(6, 5, bgr, spec));

  bool blank = false;
  // A missing key is not a load failure: the caller gets a black page, 6 * 5 * 3 = 90 zero bytes,
  // and learns of it only through the flag.
  PageId before = LoadRct("s.rct", &blank);  // no key yet
  EXPECT_TRUE(blank);
  EXPECT_EQ(Pixels(before), Bytes(90, 0));

  SetImageKeyString("another key");
  PageId wrong = LoadRct("s.rct", &blank);
  EXPECT_TRUE(blank);
  // The size is known even with the wrong key; only the pixels are lost.
  EXPECT_EQ(GetPage(wrong)->width, 6);
  EXPECT_EQ(GetPage(wrong)->height, 5);
  EXPECT_EQ(Pixels(wrong), Bytes(90, 0));

  SetImageKeyString("");  // ignored: the key stays
  SetImageKeyString("secret-of-this-game");
  PageId right = LoadRct("s.rct", &blank);
  // The flag was true before this call, so a successful load has to write false and not merely
  // leave it alone.
  EXPECT_FALSE(blank);
  EXPECT_EQ(Pixels(right), bgr);
  EXPECT_EQ(Pixels(LoadRct("sb.rct", &blank)), bgr);
  // none.png does not exist, yet no box appears: LoadRct records the base name but does not load
  // the base.
  EXPECT_EQ(RcGetBaseName(), "none.png");
  EXPECT_TRUE(imagetest::Boxes().empty());
}

TEST_F(RcFormat, MalformedFilesGiveNoPage) {
  Bytes bgr = fixtures::TestPicture(4, 3, 5);
  Bytes data = fixtures::EncodeRcData(bgr, 4, 3, 3);
  // Takes the size and the compressed block separately, so a header can be made to disagree with
  // its data.
  auto rct = [&](uint32_t w, uint32_t h, const Bytes& d, fixtures::RcSpec spec = {}) {
    return fixtures::MakeRcFile(true, w, h, d, spec);
  };
  Bytes good = rct(4, 3, data);
  fixtures::RcSpec base_past_end;
  base_past_end.base_name = "b.png";
  // The stated length goes far beyond the five characters actually stored and beyond the end of
  // the file.
  base_past_end.base_length = 5000;
  fixtures::RcSpec declared_more;
  declared_more.declared_size = int64_t(data.size()) + 1;
  fixtures::RcSpec long_base;
  long_base.base_name = std::string(300, 'a');
  fixtures::RcSpec rc8_magic;
  rc8_magic.magic = kRc8Magic;
  // Two cases hinge on arithmetic. 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits and
  // would look like an empty picture. The last run asks for 65535 + 128 pixels in an image of 12.
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"cut inside the magic", Bytes(good.begin(), good.begin() + 5)},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 15)},
      {"cut inside the data", Bytes(good.begin(), good.end() - 1)},
      {"data size beyond the file", rct(4, 3, data, declared_more)},
      {"base name past the end", rct(4, 3, data, base_past_end)},
      {"base name of 300 bytes", rct(4, 3, data, long_base)},
      {"zero width", rct(0, 3, data)},
      {"zero height", rct(4, 0, data)},
      {"width x height overflow", rct(0x10000, 0x10000, data)},
      {"larger than the page limit", rct(kMaxPageSide + 1, 1, data)},
      {"an .rc8 magic in an .rct file", rct(4, 3, data, rc8_magic)},
      {"copy before the start", rct(4, 3, {1, 2, 3, 0x84})},
      {"run past the end", rct(4, 3, {1, 2, 3, 0x7F, 0xFF, 0xFF})},
  };
  // Each file goes first through the decoder, which must also give a reason, and then through the
  // loader by name.
  for (const Case& c : cases) {
    bool blank = false;
    std::string why;
    EXPECT_EQ(DecodeRcFile(c.file, true, &blank, &why), kNoPage) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    Write("bad.rct", c.file);
    EXPECT_EQ(LoadRct("bad.rct"), kNoPage) << c.what;
  }
  // The pixels of a good file are unaffected by trailing bytes.
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  Write("t.rct", trailing);
  EXPECT_EQ(Pixels(LoadRct("t.rct")), bgr);
  // .rc8: a header cut inside the palette.
  Bytes rc8 = fixtures::MakeRc8(2, 2, {1, 2, 3, 4}, GreyPalette());
  // The palette alone is 768 bytes, so a file of 500 ends inside it.
  Write("cut.rc8", Bytes(rc8.begin(), rc8.begin() + 500));
  EXPECT_EQ(LoadRc8("cut.rc8"), kNoPage);
  EXPECT_TRUE(imagetest::Boxes().empty());
}

}  // namespace
