/*
 * Encodes pixel buffers into complete image files held in memory, so tests can feed decoders known
 * input. BMP files are assembled byte by byte, PNG and JPEG go through libpng and libjpeg, and the
 * .rc8 and .rct data comes from an LZ encoder written here. For those two, EncodeRcData compresses
 * the pixels and MakeRcFile adds the header, optional scrambling and palette or base name. The
 * spec arguments can also make header fields disagree with the content.
 */
#include "tests/support/image_fixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "graphics/image/rc_format.h"

namespace fixtures {

namespace {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// ---- PNG writing (the library may jump out of WritePngRows) -------------------

struct PngOut {
  // Everything the writer needs lives here, owned by MakePng, because a libpng error jumps out of
  // WritePngRows without unwinding it. Vectors local to that function might never be freed.
  Bytes bytes;
  png_structp png = nullptr;
  png_infop info = nullptr;
  int width = 0, height = 0;
  const PngSpec* spec = nullptr;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
  png_color_16 trns{};
};

void PngWriteData(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + n);
}
void PngFlush(png_structp) {}

int WritePngRows(PngOut* o) {
  // The first pass returns 0 and goes on. A libpng error lands here again with a nonzero value,
  // and the 1 returned lets MakePng free the structures and drop the partial output.
  if (setjmp(png_jmpbuf(o->png))) return 1;
  png_set_write_fn(o->png, o, PngWriteData, PngFlush);
  png_set_IHDR(o->png, o->info, png_uint_32(o->width), png_uint_32(o->height), o->spec->depth,
               o->spec->type, o->spec->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!o->palette.empty()) png_set_PLTE(o->png, o->info, o->palette.data(), int(o->palette.size()));
  const PngSpec& s = *o->spec;
  if (!s.trns_alpha.empty())
    png_set_tRNS(o->png, o->info, const_cast<png_bytep>(s.trns_alpha.data()), int(s.trns_alpha.size()),
                 nullptr);
  // A transparent colour key goes in the last argument, while the per-entry alpha list above uses
  // the first pair. Both have to be set before png_write_info, which writes the chunks that
  // precede the pixels.
  if (s.trns_grey >= 0 || s.trns_rgb[0] >= 0) png_set_tRNS(o->png, o->info, nullptr, 0, &o->trns);
  png_write_info(o->png, o->info);
  // Takes the whole row table at once, so libpng can make the repeated passes Adam7 needs by
  // itself.
  png_write_image(o->png, o->rows.data());
  png_write_end(o->png, o->info);
  return 0;
}

// ---- JPEG writing ----------------------------------------------------------------

struct JpegOut {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

int WriteJpeg(JpegOut* o, int width, int height, int components, const uint8_t* samples,
              int quality) {
  // The error handler has to be in place before the compressor is created, since creation itself
  // may report an error.
  o->cinfo.err = jpeg_std_error(&o->err);
  jpeg_create_compress(&o->cinfo);
  // With a null buffer and size 0 the library allocates the output and updates both fields;
  // MakeJpeg releases it with free.
  jpeg_mem_dest(&o->cinfo, &o->buffer, &o->size);
  o->cinfo.image_width = JDIMENSION(width);
  o->cinfo.image_height = JDIMENSION(height);
  o->cinfo.input_components = components;
  // Must be set before jpeg_set_defaults, which picks the file's colour space from it.
  o->cinfo.in_color_space = components == 3 ? JCS_RGB : components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
  jpeg_set_defaults(&o->cinfo);
  jpeg_set_quality(&o->cinfo, quality, TRUE);
  jpeg_start_compress(&o->cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (o->cinfo.next_scanline < o->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples + size_t(o->cinfo.next_scanline) * width * components);
    jpeg_write_scanlines(&o->cinfo, &row, 1);
  }
  jpeg_finish_compress(&o->cinfo);
  jpeg_destroy_compress(&o->cinfo);
  return 0;
}

// ---- the LZ encoder ----------------------------------------------------------------

void FlushLiterals(Bytes& out, const Bytes& px, int bpp, int64_t start, int64_t n) {
  // start and n count pixels, not bytes. Runs up to 127 take one control byte holding the length
  // less 1, so 127 gives 0x7E. From 128 on, 0x7F is followed by the length less 128 in 16 bits:
  // 300 gives 7F AC 00. Runs above 65,663 are split, and an empty run writes nothing.
  while (n > 0) {
    int64_t chunk = std::min<int64_t>(n, 65535 + 128);
    if (chunk >= 128) {
      out.push_back(0x7F);
      Put16(out, uint32_t(chunk - 128));
    } else {
      out.push_back(uint8_t(chunk - 1));
    }
    out.insert(out.end(), px.begin() + start * bpp, px.begin() + (start + chunk) * bpp);
    start += chunk;
    n -= chunk;
  }
}

}  // namespace

// ---- BMP ---------------------------------------------------------------------

Bytes MakeBmp(int width, int height, const Bytes& pixels, const Bytes& palette, const BmpSpec& spec) {
  const int in_bpp = std::max(spec.bits / 8, 1);
  // BMP rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes and are
  // stored as 12.
  const size_t row = (size_t(width) * in_bpp + 3) & ~size_t(3);
  // A colour count of 0 means the full 256 entries, so the table is written at that size while the
  // header field keeps the 0.
  const uint32_t entries = spec.bits == 8 ? (spec.colours_used ? spec.colours_used : 256) : 0;
  const uint32_t info = spec.core ? 12 : 40;
  const uint32_t table = entries * (spec.core ? 3 : 4);
  const uint32_t offset = 14 + info + table;
  const uint32_t size = offset + uint32_t(row * size_t(height));
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, uint32_t(int64_t(size) + spec.declared_size_delta));
  Put32(b, 0);
  Put32(b, offset);
  if (spec.core) {
    Put32(b, 12);
    Put16(b, uint32_t(width));
    Put16(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, uint32_t(spec.bits));
  } else {
    Put32(b, 40);
    Put32(b, uint32_t(width));
    // A negative height marks rows stored from the top down.
    Put32(b, uint32_t(spec.top_down ? -height : height));
    Put16(b, 1);
    Put16(b, uint32_t(spec.bits));
    Put32(b, 0);
    Put32(b, uint32_t(row * size_t(height)));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, spec.bits == 8 ? spec.colours_used : 0);
    Put32(b, 0);
  }
  for (uint32_t i = 0; i < entries; ++i) {
    // The caller's palette has 4 bytes per entry in both cases; the core header's table drops the
    // fourth. Entries past the end of the palette become zeros.
    for (int k = 0; k < (spec.core ? 3 : 4); ++k) b.push_back(i * 4 + k < palette.size() ? palette[i * 4 + k] : 0);
  }
  for (int r = 0; r < height; ++r) {
    // The caller's rows run from the top. A bottom-up file of height 3 takes them in the order 2,
    // 1, 0.
    const int y = spec.top_down ? r : height - 1 - r;
    const uint8_t* src = pixels.data() + size_t(y) * width * in_bpp;
    size_t start = b.size();
    b.insert(b.end(), src, src + size_t(width) * in_bpp);
    b.resize(start + row, 0);
  }
  return b;
}

// ---- PNG ---------------------------------------------------------------------

Bytes MakePng(int width, int height, const Bytes& samples, const PngSpec& spec) {
  PngOut o;
  o.width = width;
  o.height = height;
  o.spec = &spec;
  const int channels = spec.type == kPngRgb ? 3 : spec.type == kPngRgba ? 4 : spec.type == kPngGreyAlpha ? 2 : 1;
  // Rows are rounded up to whole bytes, as PNG packs them: 5 pixels of 4 bits are 20 bits, so 3
  // bytes.
  const size_t row = (size_t(width) * channels * spec.depth + 7) / 8;
  // The rows point into the caller's samples without copying; the const_cast only meets libpng's
  // signature.
  for (int y = 0; y < height; ++y) o.rows.push_back(const_cast<png_bytep>(samples.data() + row * y));
  for (size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    o.palette.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (spec.trns_grey >= 0) o.trns.gray = png_uint_16(spec.trns_grey);
  if (spec.trns_rgb[0] >= 0) {
    o.trns.red = png_uint_16(spec.trns_rgb[0]);
    o.trns.green = png_uint_16(spec.trns_rgb[1]);
    o.trns.blue = png_uint_16(spec.trns_rgb[2]);
  }
  o.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  o.info = png_create_info_struct(o.png);
  int r = WritePngRows(&o);
  png_destroy_write_struct(&o.png, &o.info);
  // Bytes collected before an error are not handed out; a failure gives an empty result.
  return r == 0 ? o.bytes : Bytes{};
}

// ---- JPEG --------------------------------------------------------------------

Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality) {
  JpegOut o{};
  WriteJpeg(&o, width, height, components, samples.data(), quality);
  Bytes b(o.buffer, o.buffer + o.size);
  std::free(o.buffer);
  return b;
}

// ---- .rc8 and .rct -----------------------------------------------------------

Bytes EncodeRcData(const Bytes& px, int width, int height, int bpp, bool spread_offsets) {
  const int64_t total = int64_t(width) * height;
  int64_t offsets[32];
  const int count = bpp == 1 ? 16 : 32;
  if (bpp == 1) Rc8Offsets(width, offsets);
  else RctOffsets(width, offsets);
  // The shortest copy the control byte can state: 3 pixels for 8-bit data, 1 for 24-bit. The
  // limits below follow from the 16-bit extension, and the spread limits of 9 and 3 are the
  // longest copies that need no extension.
  const int64_t min_len = bpp == 1 ? 3 : 1;
  // Spread copies stay short, so there are many of them.
  const int64_t max_len = spread_offsets ? (bpp == 1 ? 9 : 3) : bpp == 1 ? 65535 + 10 : 65535 + 4;
  auto same = [&](int64_t a, int64_t b) {
    return std::memcmp(px.data() + a * bpp, px.data() + b * bpp, size_t(bpp)) == 0;
  };
  // The first pixel is stored bare, with no control byte, because nothing precedes it to copy
  // from. The picture must therefore have at least one pixel.
  Bytes out(px.begin(), px.begin() + bpp);
  int64_t lit_start = 1, lit_n = 0;
  int64_t used[32] = {};
  for (int64_t p = 1; p < total;) {
    int64_t best = 0;
    int best_k = 0;
    for (int k = 0; k < count; ++k) {
      const int64_t src = p + offsets[k];
      // A source has to lie inside the picture and before the current pixel, or a decoder would
      // not have it yet.
      if (src < 0 || src >= p) continue;
      // The source may run into the pixels being matched. With an offset of -1 a flat area becomes
      // one long copy, which works when the decoder copies pixel by pixel from the front.
      int64_t n = 0;
      while (n < max_len && p + n < total && same(src + n, p + n)) ++n;
      // Normally the longest match wins, and the earlier offset on a tie. In spread mode any
      // usable match competes, and the offset used least so far wins, so that many table entries
      // get exercised.
      const bool better = spread_offsets ? n >= min_len && (best < min_len || used[k] < used[best_k])
                                         : n > best;
      if (better) {
        best = n;
        best_k = k;
      }
    }
    if (best >= min_len) ++used[best_k];
    if (best < min_len) {
      // Literals are only counted here; they are written in one run when a copy or the end of the
      // picture follows.
      if (lit_n == 0) lit_start = p;
      ++lit_n;
      ++p;
      continue;
    }
    // Pending literals come before the copy, since they precede it in the picture.
    FlushLiterals(out, px, bpp, lit_start, lit_n);
    lit_n = 0;
    if (bpp == 1) {
      // The top bit marks a copy, the next four bits the offset index, the low three the length
      // less 3. Index 2 with length 5 gives 0x92. A low part of 7 announces a 16-bit length less
      // 10, so length 20 gives 97 0A 00.
      if (best <= 9) {
        out.push_back(uint8_t(0x80 | best_k << 3 | (best - 3)));
      } else {
        out.push_back(uint8_t(0x80 | best_k << 3 | 7));
        Put16(out, uint32_t(best - 10));
      }
    } else {
      // Here the index takes five bits and the length two: index 31 with length 3 gives 0xFE. A
      // low part of 3 announces a 16-bit length less 4.
      if (best <= 3) {
        out.push_back(uint8_t(0x80 | best_k << 2 | (best - 1)));
      } else {
        out.push_back(uint8_t(0x80 | best_k << 2 | 3));
        Put16(out, uint32_t(best - 4));
      }
    }
    p += best;
  }
  FlushLiterals(out, px, bpp, lit_start, lit_n);
  return out;
}

Bytes MakeRcFile(bool rct, uint32_t width, uint32_t height, const Bytes& data, const RcSpec& spec,
                 const Bytes& palette) {
  std::string magic = spec.magic;
  if (magic.empty()) {
    magic = rct ? std::string("\x90\xC2\x8F\xBC") + "T" + (spec.key.empty() ? "C" : "S") + "0" +
                      (spec.base_name.empty() ? "0" : "1")
                : std::string(kRc8Magic);
  }
  Bytes block = data;
  // The layout follows the magic, even one forced by the caller, so an 'S' at position 5 scrambles
  // whether or not a key was given.
  const bool scrambled = magic.size() >= 6 && magic[5] == 'S';
  if (scrambled) {
    // The check bytes are appended before scrambling, so they are scrambled along with the data
    // and count towards the stored size.
    block.push_back(kScrambleCheck[0]);
    block.push_back(kScrambleCheck[1]);
    ScrambleImageBytes(spec.key, block.data(), block.size());
  }
  Bytes b(magic.begin(), magic.end());
  b.resize(8, 0);
  Put32(b, width);
  Put32(b, height);
  // A negative declared size stands for the real one; other values are written as given, to make
  // the header disagree with the data.
  Put32(b, uint32_t(spec.declared_size >= 0 ? spec.declared_size : int64_t(block.size())));
  if (!rct) {
    // The palette is stored at its full 256 x 3 bytes, with zeros where the caller gave fewer.
    for (size_t i = 0; i < 768; ++i) b.push_back(i < palette.size() ? palette[i] : 0);
  } else if (magic.size() >= 8 && magic[7] == '1') {
    Put16(b, uint32_t(spec.base_length >= 0 ? spec.base_length : int(spec.base_name.size())));
    b.insert(b.end(), spec.base_name.begin(), spec.base_name.end());
  }
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

Bytes MakeRc8(int width, int height, const Bytes& indices, const Bytes& palette) {
  return MakeRcFile(false, uint32_t(width), uint32_t(height), EncodeRcData(indices, width, height, 1), {},
                    palette);
}

Bytes MakeRct(int width, int height, const Bytes& bgr, const RcSpec& spec) {
  return MakeRcFile(true, uint32_t(width), uint32_t(height), EncodeRcData(bgr, width, height, 3), spec);
}

// ---- pictures ----------------------------------------------------------------

Bytes TestPicture(int width, int height, uint32_t seed) {
  // The same size and seed give the same picture. Flat, gradient, patterned and noisy areas are
  // mixed so that an encoder meets long runs, repeats and stretches it can hardly compress.
  Bytes b(size_t(width) * height * 3);
  uint32_t r = seed * 2654435761u + 1;
  auto next = [&r] {
    r = r * 1103515245u + 12345u;
    return r >> 16;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = b.data() + (size_t(y) * width + x) * 3;
      // Four strips down by three across select the kind of area. At 12 x 12 with seed 0, pixel x
      // = 4, y = 6 gives 2 + 1 = 3, noise.
      const int band = (y * 4 / std::max(height, 1) + x * 3 / std::max(width, 1) + int(seed)) % 4;
      if (band == 0) {  // flat
        p[0] = 40, p[1] = 90, p[2] = 160;
      } else if (band == 1) {  // gradient
        // The last column reaches 255, and the lower bound of 1 avoids dividing by zero when the
        // width is 1.
        p[0] = uint8_t(x * 255 / std::max(width - 1, 1));
        p[1] = uint8_t(y * 255 / std::max(height - 1, 1));
        p[2] = uint8_t((x + y) & 0xFF);
      } else if (band == 2) {  // repeating pattern of period 3
        static const uint8_t kPat[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        std::memcpy(p, kPat[(x + y) % 3], 3);
      } else {  // noise
        p[0] = uint8_t(next());
        p[1] = uint8_t(next());
        p[2] = uint8_t(next());
      }
    }
  }
  return b;
}

Bytes BgrToRgb(const Bytes& bgr) {
  Bytes out = bgr;
  // Swapping the first and third byte is its own inverse, so the same call also turns RGB back
  // into BGR.
  for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
  return out;
}

}  // namespace fixtures
