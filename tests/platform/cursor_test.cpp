// Cursor files: monochrome and true-colour images with their masks, the
// choice of the image nearest 32 x 32 and its scaling, and every malformed
// file refused; the ids of the cursors shown.
#include "platform/cursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using platform::CursorImage;

// Appends the low 16 bits, low byte first, as cursor files store their numbers; higher bits of v
// are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// One image to be written into a test file. Both functions take y = 0 as the top row; ImageBytes
// does the turning upside down. The tests fill the fields by position, so their order matters.
struct ImageSpec {
  int w, h, bits, hot_x, hot_y;
  // The colour value (palette index or 0xAARRGGBB) and the mask bit of a pixel.
  std::function<uint32_t(int x, int y)> colour;
  std::function<bool(int x, int y)> masked;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
};

// Builds the bitmap of one cursor image: a 40-byte header, the palette, the colour rows, then the
// one-bit mask rows. The header gives twice the real height because it counts the colour and mask
// rows together.
std::vector<uint8_t> ImageBytes(const ImageSpec& s) {
  std::vector<uint8_t> b;
  Put32(b, 40);
  Put32(b, uint32_t(s.w));
  Put32(b, uint32_t(s.h * 2));
  Put16(b, 1);
  Put16(b, uint32_t(s.bits));
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, uint32_t(s.palette.size()));
  Put32(b, 0);
  for (uint32_t c : s.palette) Put32(b, c);
  // Rows are padded to whole 4-byte units: 32 pixels of 1 bit take 4 bytes, 48 pixels take (48 +
  // 31) / 32 * 4 = 8.
  const size_t stride = (size_t(s.w) * s.bits + 31) / 32 * 4;
  // Bitmap rows are stored from the bottom up, so the last row is written first.
  for (int y = s.h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < s.w; ++x) {
      const uint32_t c = s.colour(x, y);
      if (s.bits <= 8) {
        const size_t bit = size_t(x) * s.bits;
        // The leftmost pixel takes the highest bits of a byte. With 1 bit per pixel, x = 10 falls
        // in byte 1 and is shifted left by 8 - 1 - 2 = 5.
        row[bit / 8] |= uint8_t(c << (8 - s.bits - bit % 8));
      } else {
        // Low byte first, so 0xAARRGGBB is stored as blue, green, red, alpha.
        for (int k = 0; k < s.bits / 8; ++k) row[x * (s.bits / 8) + k] = uint8_t(c >> (8 * k));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // The mask has one bit per pixel whatever the colour depth, with the same padding to 4 bytes.
  const size_t mask_stride = (size_t(s.w) + 31) / 32 * 4;
  for (int y = s.h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(mask_stride, 0);
    for (int x = 0; x < s.w; ++x)
      if (s.masked(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Joins images into a file: a 6-byte header, one 16-byte entry for each image, then the image data
// in the same order. Type 2 marks a cursor, whose entries carry the hot spot.
std::vector<uint8_t> CursorFile(const std::vector<ImageSpec>& images, uint16_t type = 2) {
  std::vector<uint8_t> b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, uint32_t(images.size()));
  std::vector<std::vector<uint8_t>> data;
  for (const ImageSpec& s : images) data.push_back(ImageBytes(s));
  // The first image starts right after the directory, at 6 + 16 = 22 for a single image. The data
  // is built beforehand because each entry needs its size and the next offset depends on it.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    b.push_back(uint8_t(images[i].w));
    b.push_back(uint8_t(images[i].h));
    b.push_back(0);
    b.push_back(0);
    Put16(b, uint32_t(images[i].hot_x));
    Put16(b, uint32_t(images[i].hot_y));
    Put32(b, uint32_t(data[i].size()));
    Put32(b, offset);
    offset += uint32_t(data[i].size());
  }
  for (const auto& d : data) b.insert(b.end(), d.begin(), d.end());
  return b;
}

// A 32 x 32 monochrome arrow: left half black, right half white, the top
// rows clear, a diagonal inverting.
ImageSpec Mono32() {
  // The diagonal is both masked and white, the combination that inverts the screen; the rest of
  // the top four rows is masked, and black in the left half.
  return {32, 32, 1, 3, 4,
          [](int x, int y) { return uint32_t(x == y ? 1 : x >= 16 ? 1 : 0); },
          [](int x, int y) { return y < 4 || x == y; },
          {0x000000, 0xFFFFFF}};
}

TEST(CursorFile, MonochromeImagesTakeTheirMask) {
  CursorImage img;
  ASSERT_TRUE(platform::DecodeCursorFile(CursorFile({Mono32()}), 32, &img));
  EXPECT_EQ(img.width, 32);
  EXPECT_EQ(img.hot_x, 3);
  EXPECT_EQ(img.hot_y, 4);
  auto at = [&](int x, int y) { return img.pixels[size_t(y) * 32 + x]; };
  EXPECT_EQ(at(5, 1), 0u);            // masked and clear
  EXPECT_EQ(at(2, 10), 0xFF000000u);  // black
  EXPECT_EQ(at(20, 10), 0xFFFFFFFFu);  // white
  EXPECT_EQ(at(12, 12), 0xFF000000u);  // would invert the screen: black
}

TEST(CursorFile, TheNearestImageIsChosenAndScaled) {
  ImageSpec big = Mono32();
  // Only the size changes, so the hot spot stays at 3, 4. Scaled it gives 3 * 32 / 48 = 2, while
  // the small image would give 5 * 32 / 16 = 10; hot_x therefore tells which image was taken.
  big.w = big.h = 48;
  ImageSpec small{16, 16, 32, 5, 6, [](int x, int) { return x < 8 ? 0x80112233u : 0x00000000u; },
                  [](int, int) { return true; }, {}};
  CursorImage img;
  ASSERT_TRUE(platform::DecodeCursorFile(CursorFile({big, small}), 32, &img));
  // 48 is 16 away from 32 as well; the first of equals stays.
  EXPECT_EQ(img.hot_x, 3 * 32 / 48);
  ASSERT_TRUE(platform::DecodeCursorFile(CursorFile({small}), 32, &img));
  EXPECT_EQ(img.width, 32);
  EXPECT_EQ(img.hot_x, 10);
  EXPECT_EQ(img.hot_y, 12);
  EXPECT_EQ(img.pixels[0], 0x80112233u);  // the alpha bytes rule over the mask
  // At double size, source columns 0 to 7 fill output columns 0 to 15, so the colour changes
  // between pixels 15 and 16.
  EXPECT_EQ(img.pixels[15], 0x80112233u);
  EXPECT_EQ(img.pixels[16], 0u);
  // Without any alpha the mask decides.
  small.colour = [](int, int) { return 0x00445566u; };
  // With every alpha byte zero, unmasked pixels become opaque and masked ones clear; output column
  // 31 comes from source column 15, which is masked.
  small.masked = [](int x, int) { return x >= 8; };
  ASSERT_TRUE(platform::DecodeCursorFile(CursorFile({small}), 32, &img));
  EXPECT_EQ(img.pixels[0], 0xFF445566u);
  EXPECT_EQ(img.pixels[31], 0u);
}

TEST(CursorFile, MalformedFilesAreRefused) {
  const std::vector<uint8_t> good = CursorFile({Mono32()});
  CursorImage img;
  // Every shorter length must fail, even one that lacks just the last byte of the mask.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(platform::DecodeCursorFile({good.data(), n}, 32, &img)) << "cut at " << n;
  auto patched = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  // Start of the bitmap header when the file holds one image. Within it the height is at 8, the
  // bits per pixel at 14 and the compression at 16.
  const size_t image = 6 + 16;
  EXPECT_FALSE(platform::DecodeCursorFile(patched(2, 3), 32, &img));            // not a cursor
  EXPECT_FALSE(platform::DecodeCursorFile(patched(4, 0), 32, &img));            // no images
  // Byte 5 is the high byte of the image count, so the file claims 0x4001 entries.
  EXPECT_FALSE(platform::DecodeCursorFile(patched(5, 0x40), 32, &img));         // more entries than bytes
  EXPECT_FALSE(platform::DecodeCursorFile(patched(6 + 15, 0x7F), 32, &img));    // offset far outside
  EXPECT_FALSE(platform::DecodeCursorFile(patched(image + 16, 1), 32, &img));   // compressed
  EXPECT_FALSE(platform::DecodeCursorFile(patched(image + 14, 16), 32, &img));  // 16 bits
  EXPECT_FALSE(platform::DecodeCursorFile(patched(image + 8, 63), 32, &img));   // odd height
  std::vector<uint8_t> png = good;
  // These are the first two bytes of the PNG signature, written over the header size.
  png[image] = 0x89;
  png[image + 1] = 'P';
  EXPECT_FALSE(platform::DecodeCursorFile(png, 32, &img));
  EXPECT_TRUE(platform::DecodeCursorFile(good, 32, &img));
}

TEST(Cursors, TheShownCursorIsKeptByItsId) {
  // The shown cursor outlives a test, so it is reset at both ends.
  platform::ResetCursorsForTests();
  EXPECT_EQ(platform::GetCursor(), platform::kArrowCursor);
  const platform::CursorId blank = platform::BlankCursor();
  EXPECT_NE(blank, platform::kArrowCursor);
  EXPECT_EQ(platform::BlankCursor(), blank);
  // SetCursor returns the cursor shown before, which lets the next call confirm that blank was
  // really set.
  EXPECT_EQ(platform::SetCursor(blank), platform::kArrowCursor);
  EXPECT_EQ(platform::SetCursor(12345), blank);  // unknown: the arrow
  EXPECT_EQ(platform::GetCursor(), platform::kArrowCursor);
  // An image without pixels gets no id of its own.
  EXPECT_EQ(platform::CreateCursor(CursorImage{}), platform::kArrowCursor);
  platform::ResetCursorsForTests();
}

}  // namespace
