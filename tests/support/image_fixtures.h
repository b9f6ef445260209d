// Image fixtures made at test (or build) time: a BMP writer for both header
// kinds and every bit count the loader reads, PNG and JPEG files through
// libpng's and libjpeg's own writers, and an encoder of the system's .rc8
// and .rct formats that emits every code form, with raw builders for
// malformed files.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// ---- BMP ---------------------------------------------------------------------

struct BmpSpec {
  int bits = 24;            // 8, 24 or 32 (anything else is written as asked)
  bool core = false;        // the 12-byte core header (u16 sizes, 3-byte palette)
  bool top_down = false;    // a negative height (Windows header only)
  uint32_t colours_used = 0;  // 8-bit: entries written (0: 256)
  int32_t declared_size_delta = 0;  // added to the file-size field
};
// pixels: width x height, rows top first, unpadded; 1 byte (index), 3
// (blue, green, red) or 4 (blue, green, red, A) per pixel as bits says.
// palette: {blue, green, red, 0} x 256 for 8-bit files.
Bytes MakeBmp(int width, int height, const Bytes& pixels, const Bytes& palette, const BmpSpec& spec);

// ---- PNG ---------------------------------------------------------------------

enum PngType { kPngGrey = 0, kPngRgb = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRgba = 6 };
struct PngSpec {
  int type = kPngRgb;
  int depth = 8;
  bool interlace = false;
  Bytes palette;            // red, green, blue per entry
  Bytes trns_alpha;         // palette images: tRNS values
  int trns_grey = -1;       // greyscale key
  int trns_rgb[3] = {-1, -1, -1};  // red, green, blue key
};
// samples: rows top first, unpadded, in PNG order (red, green, blue, alpha;
// grey, alpha; indices), one byte each (depth 16: two bytes, big-endian).
Bytes MakePng(int width, int height, const Bytes& samples, const PngSpec& spec);

// ---- JPEG --------------------------------------------------------------------

// components 3 (red, green, blue), 1 (grey) or 4 (CMYK); quality 1..100.
Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95);

// ---- .rc8 and .rct -----------------------------------------------------------

// The compressed block for width x height pixels of bpp (1 or 3) bytes:
// greedy longest matches over every offset, literals otherwise, each in the
// short or long form its length needs. With spread_offsets, short copies of
// whichever usable offset was used least so far are taken instead, so that a
// picture exercises every offset.
Bytes EncodeRcData(const Bytes& pixels, int width, int height, int bpp, bool spread_offsets = false);

struct RcSpec {
  std::string magic;       // CP932, 8 bytes (the format's own by default)
  std::string base_name;   // 01 variants: the stored name (CP932)
  int base_length = -1;    // the stored length field (-1: the name's length)
  std::string key;         // S variants: scrambled with this key
  int64_t declared_size = -1;  // the data-size field (-1: the data's length)
};
// A whole file from a compressed block (the S variants get the check bytes
// appended and are scrambled); palette {blue, green, red} x 256 for .rc8.
Bytes MakeRcFile(bool rct, uint32_t width, uint32_t height, const Bytes& data, const RcSpec& spec,
                 const Bytes& palette = {});
// Encode and wrap in one step.
Bytes MakeRc8(int width, int height, const Bytes& indices, const Bytes& palette);
Bytes MakeRct(int width, int height, const Bytes& bgr, const RcSpec& spec = {});

// ---- pictures ----------------------------------------------------------------

// A deterministic test picture of width x height, bgr bytes, with flat
// areas, gradients and repeated patterns (so every code form occurs).
Bytes TestPicture(int width, int height, uint32_t seed);
// Unpadded bgr of a picture to PNG's red, green, blue order and back.
Bytes BgrToRgb(const Bytes& bgr);

}  // namespace fixtures
