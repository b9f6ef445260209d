// imagegen: writes the demo game's pictures and the image fuzz seeds with
// the test tree's image fixture writers.
//   imagegen demo DIR    demo_bg.png, demo_chara.png with demo_chara_.bmp
//                        (its alpha companion), demo_emblem.rct
//   imagegen seeds DIR   DIR/{bmp,png,jpeg,rc8,rct}/ small seed files
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/image_fixtures.h"

namespace {

using fixtures::Bytes;

// Creates the parent folders as needed, then writes the bytes in one call. Empty input still makes
// a file and counts as success, since 0 bytes written equals the size.
bool Save(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands on the left so that it runs even after a short write. Its result matters too, as
  // buffered data may fail to reach the disk only at the close.
  return std::fclose(f) == 0 && ok;
}

// Linear blend from a to b, with t held to 0..1 so the result stays between the two ends. Both
// ends must lie in 0..255 for the cast. Mix(40, 250, 0.5) gives 145.
uint8_t Mix(double a, double b, double t) { return uint8_t(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0))); }

// An evening sky over hills, red, green, blue rows.
Bytes Background(int w, int h) {
  Bytes rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double t = double(y) / h;
      double r = Mix(40, 250, t), g = Mix(60, 170, t), b = Mix(140, 120, t);
      // Distance from the sun's centre, which for 640 by 480 is at (460.8, 201.6).
      const double dx = x - w * 0.72, dy = y - h * 0.42;
      const double sun = std::sqrt(dx * dx + dy * dy);
      // A flat disc up to 38 pixels, then a glow that fades out at 70. At 38 the red weight is
      // 32/32, full 255, and the green weight 32/40.
      if (sun < 38) r = 255, g = 236, b = 180;
      else if (sun < 70) r = Mix(r, 255, (70 - sun) / 32), g = Mix(g, 220, (70 - sun) / 40);
      // The ridge is two sine waves around 0.62 of the height. This step comes after the sun so
      // that the hills cover it.
      const double hill = h * 0.62 + 28 * std::sin(x / 70.0) + 14 * std::sin(x / 23.0 + 1);
      if (y > hill) r = Mix(30, 10, (y - hill) / h), g = Mix(90, 50, (y - hill) / h), b = Mix(50, 30, (y - hill) / h);
      rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    }
  }
  return rgb;
}

// A round figure and its transparency (0 opaque ... 255 clear) with soft edges.
void Character(int w, int h, Bytes* rgb, Bytes* alpha) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double hx = x - w / 2.0, hy = y - h * 0.25;
      // Signed distance in pixels from the head's edge: negative inside, positive outside. At
      // width 200 the radius is 44.
      const double head = std::sqrt(hx * hx + hy * hy) - w * 0.22;
      const double bx = (x - w / 2.0) / (w * 0.42), by = (y - h * 0.72) / (h * 0.26);
      // The ellipse's edge is where the root equals 1. Multiplying by w * 0.4 turns the excess
      // into rough pixels, so it can be compared with the head's distance.
      const double body = (std::sqrt(bx * bx + by * by) - 1.0) * w * 0.4;
      // The smaller distance joins both shapes into one outline, and whichever shape supplies it
      // gives the colour.
      const double d = std::min(head, body);
      const bool is_head = head < body;
      uint8_t r = is_head ? 250 : 70, g = is_head ? 214 : 110, b = is_head ? 190 : 200;
      // Eyes.
      for (int side : {-1, 1}) {
        // For 200 by 300 the eyes sit 16 pixels either side of the middle and 3 above the head's
        // centre, with radius 4.
        const double ex = hx - side * w * 0.08, ey = hy + h * 0.01;
        if (ex * ex + ey * ey < 16) r = g = b = 30;
      }
      rgb->insert(rgb->end(), {r, g, b});
      // The edge ramp is three pixels wide: d = -1.5 gives 0, d = 0 gives 127 and d = 1.5 gives
      // 255.
      alpha->push_back(uint8_t(std::clamp((d + 1.5) / 3.0, 0.0, 1.0) * 255));
    }
  }
}

// Stripes, checks and a diamond: flat areas and repeats for the LZ coder.
Bytes Emblem(int w, int h) {
  Bytes bgr;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Distances from the centre for the diamond test below. At 160 by 120 it needs dx * 120 + dy
      // * 160 < 6400, so dx reaches 53 on the middle row.
      const int dx = std::abs(x - w / 2), dy = std::abs(y - h / 2);
      uint8_t b = 250, g = 245, r = 235;
      if (y < 10 || y >= h - 10 || x < 10 || x >= w - 10) b = 60, g = 40, r = 150;
      else if (dx * h + dy * w < w * h / 3) b = ((x / 8 + y / 8) % 2) ? 40 : 200, g = 120, r = 230;
      bgr.insert(bgr.end(), {b, g, r});
    }
  }
  return bgr;
}

Bytes GreyPalette() {
  Bytes p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return p;
}

// Each later save hangs on ok, so the first failure stops the rest from being written.
int Demo(const std::filesystem::path& dir) {
  bool ok = Save(dir / "demo_bg.png", fixtures::MakePng(640, 480, Background(640, 480), fixtures::PngSpec{}));
  Bytes rgb, alpha;
  Character(200, 300, &rgb, &alpha);
  ok = ok && Save(dir / "demo_chara.png", fixtures::MakePng(200, 300, rgb, fixtures::PngSpec{}));
  fixtures::BmpSpec eight;
  eight.bits = 8;
  // The transparency bytes serve as palette indices, and the grey ramp maps index i to level i, so
  // the values survive as grey levels.
  ok = ok && Save(dir / "demo_chara_.bmp", fixtures::MakeBmp(200, 300, alpha, GreyPalette(), eight));
  ok = ok && Save(dir / "demo_emblem.rct", fixtures::MakeRct(160, 120, Emblem(160, 120)));
  return ok ? 0 : 1;
}

// Uses &= where Demo uses &&, so a failed save does not keep the remaining seeds from being tried.
int Seeds(const std::filesystem::path& dir) {
  Bytes pic = fixtures::TestPicture(9, 7, 1);
  Bytes rgb = fixtures::BgrToRgb(pic);
  Bytes idx(63);
  // The cast wraps past 255: i = 51 gives 255 and i = 52 gives 4.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i * 5);
  Bytes bgra;
  for (size_t i = 0; i < pic.size(); i += 3) bgra.insert(bgra.end(), {pic[i], pic[i + 1], pic[i + 2], uint8_t(i)});
  bool ok = true;
  fixtures::BmpSpec b24, b8, b32, core;
  b8.bits = 8;
  b8.colours_used = 16;
  b32.bits = 32;
  b32.top_down = true;
  core.core = true;
  ok &= Save(dir / "bmp/24.bmp", fixtures::MakeBmp(9, 7, pic, {}, b24));
  ok &= Save(dir / "bmp/8.bmp", fixtures::MakeBmp(9, 7, idx, GreyPalette(), b8));
  ok &= Save(dir / "bmp/32.bmp", fixtures::MakeBmp(9, 7, bgra, {}, b32));
  ok &= Save(dir / "bmp/core.bmp", fixtures::MakeBmp(9, 7, pic, {}, core));
  fixtures::PngSpec rgb_spec, laced, pal;
  laced.interlace = true;
  laced.type = fixtures::kPngRgba;
  pal.type = fixtures::kPngPalette;
  for (int i = 0; i < 256; ++i) pal.palette.insert(pal.palette.end(), {uint8_t(i), uint8_t(255 - i), 7});
  // PNG allows fewer alpha entries than palette colours; the colours left over count as opaque.
  pal.trns_alpha = {0, 128, 255};
  Bytes rgba;
  for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], uint8_t(i)});
  ok &= Save(dir / "png/rgb.png", fixtures::MakePng(9, 7, rgb, rgb_spec));
  ok &= Save(dir / "png/rgba_laced.png", fixtures::MakePng(9, 7, rgba, laced));
  ok &= Save(dir / "png/palette.png", fixtures::MakePng(9, 7, idx, pal));
  ok &= Save(dir / "jpeg/colour.jpg", fixtures::MakeJpeg(9, 7, 3, rgb, 80));
  ok &= Save(dir / "jpeg/grey.jpg", fixtures::MakeJpeg(9, 7, 1, idx, 80));
  Bytes rc8_palette;
  for (int i = 0; i < 256; ++i) rc8_palette.insert(rc8_palette.end(), {uint8_t(i), 0, uint8_t(255 - i)});
  ok &= Save(dir / "rc8/a.rc8", fixtures::MakeRc8(9, 7, idx, rc8_palette));
  fixtures::RcSpec diff;
  diff.base_name = "base.rct";
  ok &= Save(dir / "rct/plain.rct", fixtures::MakeRct(9, 7, pic));
  ok &= Save(dir / "rct/diff.rct", fixtures::MakeRct(9, 7, pic, diff));
  // The fuzz target scrambles a scrambled variant's data itself: the seed
  // holds them plain.
  Bytes plain_ts = fixtures::MakeRcFile(true, 9, 7, fixtures::EncodeRcData(pic, 9, 7, 3), {});
  std::copy_n("\x90\xC2\x8F\xBCTS00", 8, plain_ts.begin());
  // The two extra bytes must go in before the size is taken, as the size counts them.
  plain_ts.push_back(0x5A);
  plain_ts.push_back(0xA5);
  const uint32_t size = uint32_t(plain_ts.size() - 20);
  // Stores the byte count after the 20-byte header at offsets 16 to 19, low byte first: 0x0102
  // becomes 02 01 00 00.
  for (int k = 0; k < 4; ++k) plain_ts[16 + k] = uint8_t(size >> (8 * k));
  ok &= Save(dir / "rct/scrambled.rct", plain_ts);
  return ok ? 0 : 1;
}

}  // namespace

// Exit status is 0 when all saves worked, 1 when one failed and 2 for wrong arguments.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "demo") return Demo(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "seeds") return Seeds(argv[2]);
  std::fprintf(stderr, "usage: imagegen demo|seeds DIR\n");
  return 2;
}
