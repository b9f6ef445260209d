/*
 * Checks the BMP, PNG and JPEG loaders by building small files from known samples, writing them
 * under a name and comparing the loaded pages with bytes worked out from the same samples. The
 * transparency of a picture is loaded as a separate 8-bit page, under the picture's name with an
 * underscore before the extension. Results can be remembered by name, so the loops that write one
 * name again and again call ResetImageFormatsForTests after each write. Damaged and unsupported
 * files must give no page, and for PNG a single error box.
 */
#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header comes with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
#endif

#include "graphics/image/formats.h"
#include "tests/graphics/image/image_testing.h"

namespace {

using fixtures::Bytes;
using imagetest::CountBoxes;
using imagetest::ImageTest;
using imagetest::Palette;
using imagetest::Pixels;

class Formats : public ImageTest {};

// Four bytes an entry. The first three follow different curves (entry 0 is 0, 0x55, 255), so
// channels in the wrong order show up in a comparison.
Bytes RampPalette() {
  Bytes p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i), 0});
  return p;
}

// width x height pixels of n bytes each from a formula.
Bytes Samples(int w, int h, int n, int salt = 0) {
  // Rows are packed without padding, top row first. The odd factors make neighbouring columns,
  // rows and channels differ, and sums wrap at 256: x 1, y 2, byte 2 gives 37 + 182 + 106 = 325,
  // stored as 69.
  Bytes b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < n; ++k) b.push_back(uint8_t(x * 37 + y * 91 + k * 53 + salt));
  return b;
}

// 255 - A of every fourth byte.
Bytes Transparency(const Bytes& bgra) {
  // Pages hold transparency, not opacity: an A of 255 becomes 0 and an A of 0 becomes 255.
  Bytes t;
  for (size_t i = 3; i < bgra.size(); i += 4) t.push_back(uint8_t(255 - bgra[i]));
  return t;
}

Bytes DropFourth(const Bytes& bgra) {
  Bytes out;
  for (size_t i = 0; i < bgra.size(); i += 4) out.insert(out.end(), bgra.begin() + i, bgra.begin() + i + 3);
  return out;
}

// ---- BMP ---------------------------------------------------------------------------

TEST_F(Formats, BmpOfEveryHeaderBitCountWidthAndRowOrder) {
  for (bool core : {false, true}) {
    for (int bits : {8, 24, 32}) {
      if (core && bits == 32) continue;  // the core header has no 32-bit form
      // BMP rows are padded to four bytes. At 24 bits these widths take 3, 9, 15 and 24 bytes, so
      // 1, 3, 1 and 0 bytes of padding are covered.
      for (int w : {1, 3, 5, 8}) {
        for (bool top_down : {false, true}) {
          // The height in a core header is unsigned, so it cannot be negative to mark rows stored
          // from the top.
          if (core && top_down) continue;
          const int h = 4;
          const int n = bits / 8;
          Bytes px = Samples(w, h, n);
          if (bits == 32)
            for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;  // all A = 0: no channel
          fixtures::BmpSpec spec;
          spec.bits = bits;
          spec.core = core;
          spec.top_down = top_down;
          Write("p.bmp", fixtures::MakeBmp(w, h, px, RampPalette(), spec));
          // The same name has just been given new content; what is remembered from the round
          // before must not answer for it.
          ResetImageFormatsForTests();
          SCOPED_TRACE(testing::Message() << (core ? "core " : "windows ") << bits << " bits, " << w
                                          << " wide" << (top_down ? ", top down" : ""));
          PageId page = LoadBmp("p.bmp");
          ASSERT_NE(page, kNoPage);
          EXPECT_EQ(GetPage(page)->is8bit, bits == 8 ? 1 : 0);
          EXPECT_EQ(GetPage(page)->protect, 0);
          EXPECT_EQ(BmpWidth("p.bmp"), w);
          EXPECT_EQ(BmpHeight("p.bmp"), h);
          // Both row orders are compared with the same samples, so the page has to come out top
          // row first whichever way the file stores it. A 32-bit file loads as three bytes a
          // pixel.
          EXPECT_EQ(Pixels(page), bits == 32 ? DropFourth(px) : px);
          if (bits == 8) {
            Bytes want = RampPalette();
            // Palette entries of a core file have three bytes, so the fourth is not in the file
            // and is expected as 0.
            if (core)
              for (int i = 0; i < 256; ++i) want[i * 4 + 3] = 0;
            EXPECT_EQ(Palette(page), want);
          }
          EXPECT_EQ(BmpExists("p_.bmp"), 0);  // no transparency channel
        }
      }
    }
  }
}

TEST_F(Formats, Bmp32WithAlphaOffersItsChannelUnderTheAlphaName) {
  // The first pixel's A is 3 * 53 = 159, so the channel counts as present and its transparency
  // there is 96.
  Bytes px = Samples(3, 2, 4);
  fixtures::BmpSpec spec;
  spec.bits = 32;
  Write("c.bmp", fixtures::MakeBmp(3, 2, px, {}, spec));
  EXPECT_EQ(BmpExists("c_.bmp"), 1);
  PageId alpha = LoadBmp("c_.bmp");
  ASSERT_NE(alpha, kNoPage);
  EXPECT_TRUE(GetPage(alpha)->is8bit);
  EXPECT_EQ(Pixels(alpha), Transparency(px));
  EXPECT_EQ(Pixels(LoadBmp("c.bmp")), DropFourth(px));
  // A file of that very name wins over the channel.
  Write("c_.bmp", fixtures::MakeBmp(3, 2, Bytes(6, 9), RampPalette(), fixtures::BmpSpec{8}));
  // Six pixels of index 9. The file was written after the channel had been loaded under this name,
  // with no call to ResetImageFormatsForTests between, and must still be found first.
  EXPECT_EQ(Pixels(LoadBmp("c_.bmp")), Bytes(6, 9));
}

TEST_F(Formats, BmpWithAShortPaletteLeavesTheRestBlack) {
  fixtures::BmpSpec spec;
  spec.bits = 8;
  spec.colours_used = 4;
  Write("s.bmp", fixtures::MakeBmp(2, 2, {0, 1, 2, 3}, RampPalette(), spec));
  PageId p = LoadBmp("s.bmp");
  ASSERT_NE(p, kNoPage);
  // The four entries in use fill 4 * 4 = 16 bytes; everything after them stays 0.
  Bytes want(kPaletteSize, 0);
  const Bytes ramp = RampPalette();
  std::copy(ramp.begin(), ramp.begin() + 16, want.begin());
  EXPECT_EQ(Palette(p), want);
}

TEST_F(Formats, MalformedBmpFilesGiveNoPage) {
  Bytes good = fixtures::MakeBmp(4, 4, Samples(4, 4, 3), {}, fixtures::BmpSpec{});
  // Patches a copy of the good file. The offsets used below are those of the Windows header:
  // information header size at 14, width at 18, height at 22, colours used at 46, all
  // little-endian.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  fixtures::BmpSpec short_declared;
  short_declared.declared_size_delta = -15;  // the field counts the 14 header bytes too
  fixtures::BmpSpec bits16;
  bits16.bits = 16;
  // Some values aim at the arithmetic: the most negative height has no positive counterpart in 32
  // bits, and a width of 0x7F000000 at three bytes a pixel exceeds 32 bits. 0x0FFFFFFF colours
  // make a palette of just under 1 GiB, which fits 32 bits but not the file. A row here is 12
  // bytes without padding, so one byte off the end cuts the last row.
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"not BM", with(0, {'M', 'B'})},
      {"cut inside the file header", Bytes(good.begin(), good.begin() + 10)},
      {"cut inside the rows", Bytes(good.begin(), good.end() - 1)},
      {"declared size short of the rows", fixtures::MakeBmp(4, 4, Samples(4, 4, 3), {}, short_declared)},
      {"information header size 0", with(14, {0, 0, 0, 0})},
      {"information header size past the file", with(14, {0xFF, 0xFF, 0, 0})},
      {"16 bits per pixel", fixtures::MakeBmp(4, 4, Samples(4, 4, 2), {}, bits16)},
      {"width 0", with(18, {0, 0, 0, 0})},
      {"negative width", with(18, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"height of the most negative value", with(22, {0, 0, 0, 0x80})},
      {"huge width", with(18, {0, 0, 0, 0x7F})},
      {"colours used past the file", with(46, {0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const Case& c : cases) {
    BmpPages pages;
    std::string why;
    // Each file goes to the decoder directly and then through the loader by name, so both ways in
    // must refuse it.
    EXPECT_FALSE(DecodeBmp(c.file, 0, &pages, &why)) << c.what;
    EXPECT_EQ(pages.colour, kNoPage) << c.what;
    Write("m.bmp", c.file);
    ResetImageFormatsForTests();
    if (!c.file.empty()) {
      EXPECT_EQ(LoadBmp("m.bmp"), kNoPage) << c.what;
      EXPECT_EQ(BmpWidth("m.bmp"), 0) << c.what;
    }
  }
}

// ---- PNG ---------------------------------------------------------------------------

struct PngCase {
  const char* what;
  int type;
  // Samples per pixel in the file, which is also the stride ExpectedFromPng walks with.
  int channels;
};

// The colour page (bgr) and transparency expected from PNG samples.
void ExpectedFromPng(const Bytes& s, const fixtures::PngSpec& spec, int channels, Bytes* bgr, Bytes* t) {
  bgr->clear();
  t->clear();
  // The samples are in file order (R, G, B) and the page wants B, G, R, hence the swap when the
  // bytes are appended.
  for (size_t i = 0; i < s.size(); i += channels) {
    uint8_t b, g, r, tr = 0;
    switch (spec.type) {
      case fixtures::kPngPalette: {
        int idx = s[i];
        r = spec.palette[idx * 3], g = spec.palette[idx * 3 + 1], b = spec.palette[idx * 3 + 2];
        // Indices past the end of the tRNS list are opaque. The list {10, 200, 0} gives
        // transparencies of 245, 55 and 255, and 0 from index 3 on.
        tr = idx < int(spec.trns_alpha.size()) ? uint8_t(255 - spec.trns_alpha[idx]) : 0;
        break;
      }
      case fixtures::kPngGrey:
        b = g = r = s[i];
        tr = s[i] == spec.trns_grey ? 255 : 0;
        break;
      case fixtures::kPngGreyAlpha:
        b = g = r = s[i];
        tr = uint8_t(255 - s[i + 1]);
        break;
      case fixtures::kPngRgb:
        r = s[i], g = s[i + 1], b = s[i + 2];
        // Without an alpha channel tRNS names one colour: a pixel that equals it in all three
        // channels is fully transparent, every other one opaque.
        tr = r == spec.trns_rgb[0] && g == spec.trns_rgb[1] && b == spec.trns_rgb[2] ? 255 : 0;
        break;
      default:
        r = s[i], g = s[i + 1], b = s[i + 2];
        tr = uint8_t(255 - s[i + 3]);
    }
    bgr->insert(bgr->end(), {b, g, r});
    t->push_back(tr);
  }
}

TEST_F(Formats, PngOfEveryColourTypeInterlacedOrNot) {
  const PngCase cases[] = {
      {"grey", fixtures::kPngGrey, 1},
      {"grey with tRNS", fixtures::kPngGrey, 1},
      {"grey with alpha", fixtures::kPngGreyAlpha, 2},
      {"rgb", fixtures::kPngRgb, 3},
      {"rgb with tRNS", fixtures::kPngRgb, 3},
      {"rgba", fixtures::kPngRgba, 4},
      {"palette", fixtures::kPngPalette, 1},
      {"palette with 3 tRNS values", fixtures::kPngPalette, 1},
  };
  for (const PngCase& c : cases) {
    for (bool interlace : {false, true}) {
      // Sizes that matter for interlacing: 1x1 has pixels in the first of the seven passes only, a
      // width of 3 leaves the second pass empty because it starts at column 4, and 9x10 goes past
      // one 8x8 tile.
      for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {9, 10}, {3, 17}}) {
        SCOPED_TRACE(testing::Message() << c.what << (interlace ? ", interlaced " : " ") << w << "x" << h);
        fixtures::PngSpec spec;
        spec.type = c.type;
        spec.interlace = interlace;
        Bytes s = Samples(w, h, c.channels);
        // The text of the case also steers the test: the tRNS settings and has_alpha depend on it,
        // so changing a name changes what is tested.
        const std::string what = c.what;
        if (c.type == fixtures::kPngPalette) {
          // Keeps each index inside the palette of 200 entries built on the next line.
          for (uint8_t& v : s) v %= 200;
          for (int i = 0; i < 200; ++i) spec.palette.insert(spec.palette.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(200 - i)});
          if (what.find("tRNS") != std::string::npos) spec.trns_alpha = {10, 200, 0};
        }
        // The key is taken from the first pixel, so at least one pixel is sure to be transparent.
        if (what == "grey with tRNS") spec.trns_grey = s[0];
        if (what == "rgb with tRNS") spec.trns_rgb[0] = s[0], spec.trns_rgb[1] = s[1], spec.trns_rgb[2] = s[2];
        Write("q.png", fixtures::MakePng(w, h, s, spec));
        ResetImageFormatsForTests();
        Bytes bgr, t;
        ExpectedFromPng(s, spec, c.channels, &bgr, &t);
        const bool has_alpha = c.type == fixtures::kPngGreyAlpha || c.type == fixtures::kPngRgba ||
                               what.find("tRNS") != std::string::npos;
        EXPECT_EQ(PngWidth("q.png"), w);
        EXPECT_EQ(PngHeight("q.png"), h);
        EXPECT_EQ(PngExists("q_.png"), has_alpha ? 1 : 0);
        PageId colour = LoadPng("q.png");
        ASSERT_NE(colour, kNoPage);
        EXPECT_FALSE(GetPage(colour)->is8bit);
        EXPECT_EQ(Pixels(colour), bgr);
        PageId alpha = LoadPng("q_.png");
        if (has_alpha) {
          ASSERT_NE(alpha, kNoPage);
          EXPECT_TRUE(GetPage(alpha)->is8bit);
          EXPECT_EQ(Pixels(alpha), t);
          EXPECT_EQ(PngWidth("q_.png"), w);
        } else {
          EXPECT_EQ(alpha, kNoPage);
          EXPECT_EQ(PngWidth("q_.png"), 0);
        }
      }
    }
  }
  // Asking for the missing channel of an opaque picture is no error, so that must not have shown a
  // box either.
  EXPECT_TRUE(imagetest::Boxes().empty());
}

TEST_F(Formats, PngOutsideWhatIsReadShowsTheBoxOnce) {
  fixtures::PngSpec deep;
  deep.type = fixtures::kPngRgb;
  deep.depth = 16;
  // 2 x 2 pixels of three 16-bit samples take 24 bytes.
  Write("deep.png", fixtures::MakePng(2, 2, Bytes(24, 0x80), deep));
  fixtures::PngSpec low;
  low.type = fixtures::kPngPalette;
  low.depth = 4;
  low.palette = {1, 2, 3, 4, 5, 6};
  Write("low.png", fixtures::MakePng(2, 2, {0x01, 0x10}, low));  // one byte per row
  Bytes good = fixtures::MakePng(4, 4, Samples(4, 4, 3), fixtures::PngSpec{});
  // The closing IEND chunk takes 12 bytes, so losing 20 damages the chunk before it as well, while
  // the header stays whole.
  Write("cut.png", Bytes(good.begin(), good.end() - 20));
  Write("junk.png", Bytes(100, 'j'));
  for (const char* name : {"deep.png", "low.png", "cut.png", "junk.png"}) {
    SCOPED_TRACE(name);
    // Boxes add up across files; clearing them here makes the count below belong to this name
    // alone.
    platform::ClearShownBoxes();
    ResetImageFormatsForTests();
    EXPECT_EQ(LoadPng(name), kNoPage);
    EXPECT_EQ(LoadPng(name), kNoPage);  // the memo keeps the failure: no second box
    EXPECT_EQ(CountBoxes("PNG エラー"), 1);
  }
  // The probe shows its own box; a header that reads fine gives sizes.
  platform::ClearShownBoxes();
  ResetImageFormatsForTests();
  EXPECT_EQ(PngWidth("deep.png"), 0);
  EXPECT_EQ(PngHeight("deep.png"), 0);
  // Width and height were both asked for, so the failed probe is remembered too.
  EXPECT_EQ(CountBoxes("PNG エラー"), 1);
  EXPECT_EQ(PngWidth("cut.png"), 4);
}

#if defined(__SANITIZE_ADDRESS__)
// The largest block asked of the allocator while recording.
std::atomic<bool> g_recording{false};
std::atomic<size_t> g_largest{0};
// Called from inside the allocator, so it must not allocate anything itself.
void RecordMalloc(const volatile void*, size_t n) {
  if (g_recording && n > g_largest) g_largest = n;
}
void RecordFree(const volatile void*) {}
#endif

// A chunk that declares a length near 2 GiB in a file of a few dozen bytes
// gets no buffer of that length: the file is refused as cut short. A chunk
// as long as it says, however long, is read.
TEST_F(Formats, PngChunkLengthsDoNotSizeTheMemoryAskedFor) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocation hooks need AddressSanitizer";
#else
  // Static, so that repeating the test in one process does not install the hooks again; a result
  // of 0 means they were refused.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(RecordMalloc, RecordFree) != 0;
  ASSERT_TRUE(hooked);
  const Bytes good = fixtures::MakePng(2, 2, Samples(2, 2, 3), fixtures::PngSpec{});
  // Signature and IHDR (8 + 25 bytes), then a text chunk header and nothing more.
  Bytes huge(good.begin(), good.begin() + 33);
  // Four bytes of length with the highest first, four of type, then only four bytes of the
  // promised data: the whole file has 33 + 12 = 45 bytes.
  huge.insert(huge.end(), {0x74, 0x64, 0x00, 0x25, 't', 'E', 'X', 't', 'k', 'e', 'y', 0});
  Write("huge.png", huge);
  // Cleared after the file is written, so that only allocations made during the load are measured.
  g_largest = 0;
  g_recording = true;
  const PageId page = LoadPng("huge.png");
  g_recording = false;
  EXPECT_EQ(page, kNoPage);
  EXPECT_LT(g_largest.load(), size_t(64) << 20);
  // 20 MiB of text (its check sum is not right, which only drops the text).
  const size_t text = size_t(20) << 20;
  Bytes big(good.begin(), good.begin() + 33);
  big.insert(big.end(), {uint8_t(text >> 24), uint8_t(text >> 16), uint8_t(text >> 8), uint8_t(text),
                         't', 'E', 'X', 't', 'k', 'e', 'y', 0});
  // Four bytes of the text ("key" and its zero) are already in place, and the check sum adds four
  // after it; the two cancel out in the sum.
  big.resize(big.size() + text - 4 + 4, 'a');
  // The remaining chunks of the good file follow, so the picture has to match that of good.png.
  big.insert(big.end(), good.begin() + 33, good.end());
  Write("big.png", big);
  Write("good.png", good);
  const PageId loaded = LoadPng("big.png"), plain = LoadPng("good.png");
  ASSERT_NE(loaded, kNoPage);
  EXPECT_EQ(Pixels(loaded), Pixels(plain));
#endif
}

TEST_F(Formats, EachLoadGivesAPageOfItsOwn) {
  Bytes rgba = Samples(3, 3, 4);
  fixtures::PngSpec spec;
  spec.type = fixtures::kPngRgba;
  Write("r.png", fixtures::MakePng(3, 3, rgba, spec));
  fixtures::BmpSpec b32;
  b32.bits = 32;
  Write("r.bmp", fixtures::MakeBmp(3, 3, rgba, {}, b32));
  // Both loaders have the same signature, so one body serves for the two formats and the
  // comparison with LoadPng picks the file names.
  for (auto load : {LoadPng, LoadBmp}) {
    const char* colour = load == LoadPng ? "r.png" : "r.bmp";
    const char* alpha = load == LoadPng ? "r_.png" : "r_.bmp";
    PageId a = load(colour), b = load(colour), t = load(alpha), u = load(alpha);
    EXPECT_NE(a, b);
    EXPECT_NE(t, u);
    EXPECT_EQ(Pixels(a), Pixels(b));
    EXPECT_EQ(Pixels(t), Pixels(u));
    for (PageId p : {a, b, t, u}) EXPECT_EQ(GetPage(p)->protect, 0) << colour;
    EXPECT_TRUE(GetPage(t)->is8bit);
    const Bytes before = Pixels(b);
    // If the two loads shared their pixels, releasing the first would spoil the second.
    ReleasePage(a, 0);
    EXPECT_EQ(Pixels(b), before);
  }
}

// ---- JPEG --------------------------------------------------------------------------

TEST_F(Formats, JpegLoadsInPageOrderAndRefusesOtherComponentCounts) {
  const int w = 16, h = 8;
  Bytes red;
  for (int i = 0; i < w * h; ++i) red.insert(red.end(), {255, 0, 0});
  Write("red.jpg", fixtures::MakeJpeg(w, h, 3, red, 100));
  EXPECT_EQ(JpegWidth("red.jpg"), w);
  EXPECT_EQ(JpegHeight("red.jpg"), h);
  PageId p = LoadJpeg("red.jpg");
  ASSERT_NE(p, kNoPage);
  EXPECT_EQ(GetPage(p)->protect, 0);
  // The colour comes back with red in its low byte, then green, then blue. A page filled in the
  // file's R, G, B order would give a low byte near 0. The margins of 5 allow for the lossy
  // coding.
  const int32_t c = ReadPageColour(*GetPage(p), 3, 3);
  EXPECT_GE(c & 0xFF, 250);
  EXPECT_LE((c >> 8) & 0xFF, 5);
  EXPECT_LE((c >> 16) & 0xFF, 5);

  Write("grey.jpg", fixtures::MakeJpeg(w, h, 1, Bytes(w * h, 128)));
  Write("cmyk.jpg", fixtures::MakeJpeg(w, h, 4, Bytes(w * h * 4, 30)));
  Bytes good = fixtures::MakeJpeg(w, h, 3, red);
  // These 30 bytes are too few to yield a size, so the width must be 0 as well as the page
  // missing.
  Write("head.jpg", Bytes(good.begin(), good.begin() + 30));
  for (const char* name : {"grey.jpg", "cmyk.jpg", "head.jpg"}) {
    EXPECT_EQ(LoadJpeg(name), kNoPage) << name;
    EXPECT_EQ(JpegWidth(name), 0) << name;
  }
  // A file cut inside its image data still decodes (the rest is grey).
  Bytes big = fixtures::MakeJpeg(64, 64, 3, fixtures::BgrToRgb(fixtures::TestPicture(64, 64, 7)));
  // Three quarters of the file keep the headers and part of the picture; unlike the 30-byte piece
  // above, this must still give a page.
  Write("body.jpg", Bytes(big.begin(), big.begin() + big.size() * 3 / 4));
  EXPECT_NE(LoadJpeg("body.jpg"), kNoPage);
}

}  // namespace
