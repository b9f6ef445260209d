/*
 * Reads, fills, recolours and copies page pixels for scripts. The kernels come first: they look
 * pages up by id, check bit depths, clip, and return silently when a condition fails. The builtins
 * after them read their arguments, stop on a mistyped one, report missing pages or wrong depths,
 * and clip before they run a kernel or their own loop. A handler ends by pushing one integer
 * through Result. The kernels defined here do not mark anything as changed, so their callers must
 * report the written rectangle afterwards. Nothing is kept between calls except the pages
 * themselves.
 */
#include "graphics/page/pixel_builtins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/sprite/dirty.h"
#include "runtime/debug/error.h"
#include "runtime/resources/random.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/value.h"

namespace {

// Takes 64-bit values so that a caller can add to an int32 before clamping without overflow; lo
// must not exceed hi.
int Clamp(int64_t v, int64_t lo, int64_t hi) { return int(v < lo ? lo : v > hi ? hi : v); }

// Colour values are 0x00BBGGRR; pixels are stored blue, green, red.
void ColourToBgr(uint32_t colour, int out[3]) {
  // The order of the channels is reversed here: 0x00112233 gives out = {0x11, 0x22, 0x33}, ready
  // to be written to a pixel from its first byte on.
  out[0] = int((colour >> 16) & 0xFF);
  out[1] = int((colour >> 8) & 0xFF);
  out[2] = int(colour & 0xFF);
}

// Row offsets 0..h-1 in the order that keeps an overlapping pair on one page
// correct: downwards when the destination lies above the source.
template <typename Fn>
void InRowOrder(const Rect& sr, const Rect& dr, Fn fn) {
  // Equal rows take the upward branch, where the order does not matter because SaveRow covers
  // overlap within a row. With sr.y = 3, dr.y = 5 and h = 10, row 9 is written to page row 14
  // first; going downwards would overwrite page row 5 before it had been read as source row 2.
  if (dr.y < sr.y) {
    for (int32_t i = 0; i < sr.h; ++i) fn(i);
  } else {
    for (int32_t i = sr.h - 1; i >= 0; --i) fn(i);
  }
}

// Copies a source row before the destination row is written, so a pair that
// shares memory reads the old pixels.
const uint8_t* SaveRow(std::vector<uint8_t>& buf, const uint8_t* row, size_t bytes) {
  // The buffer only grows, so one vector serves all rows of a copy. The returned pointer is good
  // until the next call with the same buffer, which is why columns read side by side need a buffer
  // each.
  if (buf.size() < bytes) buf.resize(bytes);
  std::memcpy(buf.data(), row, bytes);
  return buf.data();
}

// Looks both pages up and clips the pair; false when there is nothing to do.
bool Prepare(PageId src, Rect& sr, PageId dst, Rect& dr, Page*& s, Page*& d) {
  // Both pointers are set even when the result is false, and the null tests must stand before the
  // clip because it reads the page sizes. On true, sr and dr have been clipped in place.
  s = GetPage(src);
  d = GetPage(dst);
  return s && d && ClipRectPairToSizes(s->width, s->height, sr, d->width, d->height, dr) == 0;
}

// Runs op(destination, source) on each byte of the clipped pair and stores the result in the
// destination. Both pages must be 8-bit, or nothing is written.
template <typename Op>
void ByteCopy8(PageId src, Rect sr, PageId dst, Rect dr, Op op) {
  Page *s, *d;
  if (!Prepare(src, sr, dst, dr, s, d) || !s->is8bit || !d->is8bit) return;
  std::vector<uint8_t> saved;
  InRowOrder(sr, dr, [&](int32_t i) {
    const uint8_t* in = SaveRow(saved, PageRow(*s, sr.y + i) + sr.x, size_t(sr.w));
    uint8_t* out = PageRow(*d, dr.y + i) + dr.x;
    for (int32_t x = 0; x < sr.w; ++x) out[x] = uint8_t(op(out[x], in[x]));
  });
}

// The colour rect is reported; an alpha page the operation also wrote goes
// with it.
void ReportDirty(PageId page, const Rect& rect, bool alpha_too) {
  // Call this with the rectangle as clipped, after the pixels are written. A page without an alpha
  // page is fine with alpha_too set: only the colour rectangle is reported then.
  InvalidatePageRect(page, rect);
  if (!alpha_too) return;
  if (const Page* p = GetPage(page)) {
    if (const Page* a = GetAlphaPage(*p)) InvalidatePageRect(a->id, rect);
  }
}

}  // namespace

// ---- kernels ---------------------------------------------------------------

void MulCopy8(PageId src, Rect sr, PageId dst, Rect dr) {
  // Adding 1 to the source makes 255 an exact identity: d * 256 >> 8 is d. A source of 0 gives 0,
  // and d = 200 with s = 127 gives 200 * 128 >> 8 = 100.
  ByteCopy8(src, sr, dst, dr, [](int d, int s) { return d * (s + 1) >> 8; });
}

// Multiplies the distances from 255, so the result never gets darker. A source of 0 keeps d and
// 255 gives 255; d = 100 with s = 128 gives 155 * 128 >> 8 = 77, hence 178.
void RevMulCopy8(PageId src, Rect sr, PageId dst, Rect dr) {
  ByteCopy8(src, sr, dst, dr, [](int d, int s) { return 255 - ((255 - d) * (256 - s) >> 8); });
}

// Maps the area both pages have in common, from the top left corner; the rest of a larger
// destination keeps its values. Source and destination may be the same page, since each byte is
// read just before it is replaced.
void TableMap8(PageId src, PageId dst, const uint8_t table[256]) {
  const Page* s = GetPage(src);
  const Page* d = GetPage(dst);
  if (!s || !d || !s->is8bit || !d->is8bit) return;
  const int32_t w = std::min(s->width, d->width), h = std::min(s->height, d->height);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = PageRow(*s, y);
    uint8_t* out = PageRow(*d, y);
    for (int32_t x = 0; x < w; ++x) out[x] = table[in[x]];
  }
}

// Blends the source into a 24-bit destination, with the transparency of each pixel looked up as
// table[alpha_base pixel] at the source's coordinates. The destination's own alpha page, if there
// is one, is scaled by the same values.
void AlphaTableCopy(PageId src, Rect sr, PageId dst, Rect dr, PageId alpha_base,
                    const uint8_t table[256]) {
  Page *s, *d;
  if (!Prepare(src, sr, dst, dr, s, d) || d->is8bit) return;
  // The base must cover the whole clipped source rectangle, otherwise nothing is drawn; it is not
  // clipped to fit. The sums are 64-bit so that they cannot wrap.
  const Page* base = GetPage(alpha_base);
  if (!base || !base->is8bit || int64_t(sr.x) + sr.w > base->width ||
      int64_t(sr.y) + sr.h > base->height)
    return;
  // The mapped values stand for a source alpha page; taken before anything is
  // written, as that page would have been.
  const size_t w = size_t(sr.w);
  // The base may be the destination's alpha page, which is changed at the end, so its values are
  // mapped into a separate w x h block first.
  std::vector<uint8_t> mapped(w * size_t(sr.h));
  for (int32_t i = 0; i < sr.h; ++i) {
    const uint8_t* in = PageRow(*base, sr.y + i) + sr.x;
    for (size_t x = 0; x < w; ++x) mapped[size_t(i) * w + x] = table[in[x]];
  }
  const int sbpp = PageBytesPerPixel(*s);
  std::vector<uint8_t> saved;
  InRowOrder(sr, dr, [&](int32_t i) {
    const uint8_t* in = SaveRow(saved, PageRow(*s, sr.y + i) + size_t(sr.x) * sbpp, w * sbpp);
    const uint8_t* t = mapped.data() + size_t(i) * w;
    uint8_t* out = PageRow(*d, dr.y + i) + size_t(dr.x) * 3;
    for (size_t x = 0; x < w; ++x) {
      // An 8-bit source goes through its palette, whose entries take 4 bytes with the colour in
      // the first three; a 24-bit source is used directly.
      const uint8_t* c = s->is8bit ? s->palette + in[x] * 4 : in + x * 3;
      for (int k = 0; k < 3; ++k)
        out[x * 3 + k] = uint8_t(TransparencyBlend(out[x * 3 + k], c[k], t[x]));
    }
  });
  // The factor is (t + 1) / 256: 255 keeps the old alpha, 0 clears it, and 127 turns 200 into 100.
  // Row order is free here, as the loop reads only the mapped block and the byte it replaces.
  if (Page* da = GetAlphaPage(*d)) {
    for (int32_t i = 0; i < sr.h; ++i) {
      const uint8_t* t = mapped.data() + size_t(i) * w;
      uint8_t* a = PageRow(*da, dr.y + i) + dr.x;
      for (size_t x = 0; x < w; ++x) a[x] = uint8_t(a[x] * (t[x] + 1) >> 8);
    }
  }
}

// Each byte of table_page, read at the source's coordinates, picks a word from ops: its top byte
// is the operation and its low 24 bits the colour. Source and destination must be 24-bit and the
// table page 8-bit and large enough for the clipped source rectangle.
void FuchidoriCopy(PageId src, Rect sr, PageId dst, Rect dr, PageId table_page,
                   const uint32_t ops[256]) {
  Page *s, *d;
  if (!Prepare(src, sr, dst, dr, s, d) || s->is8bit || d->is8bit) return;
  const Page* tp = GetPage(table_page);
  if (!tp || !tp->is8bit || int64_t(sr.x) + sr.w > tp->width || int64_t(sr.y) + sr.h > tp->height)
    return;
  const Page* sa = GetAlphaPage(*s);
  Page* da = GetAlphaPage(*d);
  if (!sa || !da) sa = da = nullptr;  // the alpha column needs both
  const size_t w = size_t(sr.w);
  std::vector<uint8_t> saved_colour, saved_alpha, saved_table;
  InRowOrder(sr, dr, [&](int32_t i) {
    const uint8_t* sc = SaveRow(saved_colour, PageRow(*s, sr.y + i) + size_t(sr.x) * 3, w * 3);
    // The table page is saved like the others because it may be the very alpha page that this loop
    // writes.
    const uint8_t* tv = SaveRow(saved_table, PageRow(*tp, sr.y + i) + sr.x, w);
    const uint8_t* sv = sa ? SaveRow(saved_alpha, PageRow(*sa, sr.y + i) + sr.x, w) : nullptr;
    uint8_t* dc = PageRow(*d, dr.y + i) + size_t(dr.x) * 3;
    uint8_t* dv = da ? PageRow(*da, dr.y + i) + dr.x : nullptr;
    for (size_t x = 0; x < w; ++x) {
      const uint32_t e = ops[tv[x]];
      // The ranges tested below decide the colour result. Values that match none of them, such as
      // 0x30 or 0xC0, leave the destination colour as it is.
      const int op = int(e >> 24);
      int c[3];
      ColourToBgr(e & 0xFFFFFF, c);
      const uint8_t* sp = sc + x * 3;
      uint8_t* dp = dc + x * 3;
      if (op == 0x00) {
        for (int k = 0; k < 3; ++k) dp[k] = sp[k];
      } else if (op <= 0x0F) {
        // The low four bits are the destination's share in fifteenths: op 0x05 gives (5 * old + 10
        // * source) / 15, and 0x0F keeps the old colour.
        const int a = op & 15;
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t((a * dp[k] + (15 - a) * sp[k]) / 15);
      } else if (op <= 0x1F) {
        // From here on the operand is the word's colour: added to or taken from the source, added
        // to or taken from the destination, or written as a plain fill. The sums are limited per
        // channel so that they cannot wrap in a byte.
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t(std::min(sp[k] + c[k], 255));
      } else if (op <= 0x2F) {
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t(std::max(sp[k] - c[k], 0));
      } else if (op >= 0x50 && op <= 0x5F) {
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t(std::min(dp[k] + c[k], 255));
      } else if (op >= 0x60 && op <= 0x6F) {
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t(std::max(dp[k] - c[k], 0));
      } else if (op >= 0x80 && op <= 0xBF) {
        for (int k = 0; k < 3; ++k) dp[k] = uint8_t(c[k]);
      }
      if (!dv) continue;
      // Alpha follows its own split of the same operation byte: up to 0x2F it is the source's, and
      // for 0x50 to 0x6F the destination's stays.
      if (op <= 0x2F) {
        dv[x] = sv[x];
      } else if (op == 0x80) {
        // Dividing by 256 without adding 1 rounds down slightly, so two values of 255 give 254.
        dv[x] = uint8_t(dv[x] * sv[x] >> 8);
      } else if (op >= 0x81 && op <= 0xBF) {
        // The low four bits set a ceiling, spread over 0..255 by the factor 17: op 0x88 allows at
        // most 136, and 0x8F allows 255.
        dv[x] = uint8_t(std::min({int(dv[x]), int(sv[x]), (op & 15) * 17}));
      }
    }
  });
}

// Fills each block of a grid with the average of three randomly picked source pixels. Only colour
// is written, not alpha. When source and destination are the same rectangle of one page, a block
// is sampled before it is overwritten.
void MosaicCopy(PageId src, Rect sr, PageId dst, Rect dr, int32_t block) {
  Page *s, *d;
  if (block < 1 || !Prepare(src, sr, dst, dr, s, d) || s->is8bit || d->is8bit) return;
  // 64 bits: block edges run up to a block size beyond the rectangle.
  const int64_t b = block, dx = dr.x, dy = dr.y, right = dx + dr.w, bottom = dy + dr.h;
  // Centres the grid, so cut blocks appear at both edges. With dr.w = 100 and b = 16 the remainder
  // 4 is halved and the first block starts at dx - 14: 2 pixels show, six full blocks follow, and
  // 2 pixels remain.
  const int64_t gx0 = dx + (dr.w % b) / 2 - b, gy0 = dy + (dr.h % b) / 2 - b;
  for (int64_t gx = gx0; gx < right; gx += b) {
    for (int64_t gy = gy0; gy < bottom; gy += b) {
      const int64_t l = std::max(gx, dx), r = std::min(gx + b, right);
      const int64_t t = std::max(gy, dy), btm = std::min(gy + b, bottom);
      // When the width or height is an exact multiple of the block size, the first block ends
      // right at the edge and is empty. Skipping it also keeps the modulo below from dividing by
      // zero.
      if (l >= r || t >= btm) continue;
      const int32_t bw = int32_t(r - l), bh = int32_t(btm - t);
      const int32_t ox = int32_t(sr.x + l - dx), oy = int32_t(sr.y + t - dy);
      int sum[3] = {0, 0, 0};
      for (int n = 0; n < 3; ++n) {
        // Row is drawn before column, three times per block, and blocks run down each column of
        // the grid. Another order would give a different picture from the same random sequence.
        const int32_t row = Rand() % bh;
        const int32_t col = Rand() % bw;
        const uint8_t* p = PageRow(*s, oy + row) + size_t(ox + col) * 3;
        for (int k = 0; k < 3; ++k) sum[k] += p[k];
      }
      // Only the block's first row is filled pixel by pixel; the remaining rows are copied from
      // it.
      uint8_t* first = PageRow(*d, int32_t(t)) + size_t(l) * 3;
      for (int32_t x = 0; x < bw; ++x) {
        for (int k = 0; k < 3; ++k) first[x * 3 + k] = uint8_t(sum[k] / 3);
      }
      for (int32_t y = 1; y < bh; ++y) {
        std::memcpy(PageRow(*d, int32_t(t) + y) + size_t(l) * 3, first, size_t(bw) * 3);
      }
    }
  }
}

// ---- builtins ----------------------------------------------------------------

namespace {

// Reads a builtin's arguments; missing trailing ones take the given default.
// A mistyped one is reported once, naming the builtin, and the handler gives
// its neutral result.
struct Args : BuiltinArgs {
  using BuiltinArgs::BuiltinArgs;
  // Hides the base's Int, so throughout this code a missing argument reads as def.
  int32_t Int(int k, int32_t def = 0) { return IntOr(k, def); }
  float Float(int k, float def = 0.0f) { return FloatOr(k, def); }
  // The first 256 elements of an int array whose inner dimension has them;
  // null otherwise (the callers report it in their own order).
  const uint32_t* Table256(int k) {
    // The index is tested before the stack is touched, so a missing argument also ends in null.
    ValueCell* c = k < argc ? StackArg(k) : nullptr;
    if (!c || c->type != kTypeIntArray || !c->v.arr) return nullptr;
    ArrayObject* a = c->v.arr;
    if (a->dim[2] < 256 || a->count < 256) return nullptr;
    return ArrayWords(a);
  }
};

// The builtin's value goes on the script stack and the 0 is the handler's own return code. Call it
// once on every path out of a handler, or the stack gets out of step.
int Result(int32_t v = 0) {
  PushInt(v);
  return 0;
}

// The page an argument names, or null after the builtin's report.
Page* PageArg(Args& a, int k, const char* missing_text) {
  // Callers test a.bad beforehand, so that a mistyped argument is not reported a second time as a
  // missing page.
  Page* p = GetPage(a.Int(k));
  if (!p) a.Refuse(missing_text);
  return p;
}

const char* NoPage() { return SJ("ページが存在しません"); }
const char* NoSource() { return SJ("転送元ページが存在しません"); }
const char* NoDest() { return SJ("転送先ページが存在しません"); }
const char* No256() { return SJ("256色には対応していません。"); }
const char* Copy24To8() { return SJ("24Bit->8Bitのコピーです"); }
const char* ShortArray() { return SJ("配列の要素が不足しています。"); }

// Braces evaluate left to right, so the four arguments are read in order from k.
Rect RectArgs(Args& a, int k) { return Rect{a.Int(k), a.Int(k + 1), a.Int(k + 2), a.Int(k + 3)}; }

// The words are taken as signed before limiting: 0xFFFFFFFF is -1 and becomes 0, while 300 becomes
// 255.
void MakeTable8(const uint32_t* words, uint8_t out[256]) {
  for (int i = 0; i < 256; ++i) out[i] = uint8_t(Clamp(int32_t(words[i]), 0, 255));
}

// A 24-bit-only fill: page, rectangle, colour; fn(v, c) per channel.
template <typename Fn>
int Fill24(int argc, const char* name, const char* name_in_texts, Fn fn) {
  // Two names are in play: a mistyped argument is reported under name, a missing or 8-bit page
  // under name_in_texts.
  Args a{name, argc};
  const PageId id = a.Int(0);
  Rect r = RectArgs(a, 1);
  int c[3];
  ColourToBgr(uint32_t(a.Int(5)), c);
  if (a.bad) return Result();
  Args texts{name_in_texts, argc};
  Page* p = GetPage(id);
  if (!p) {
    texts.Refuse(NoPage());
    return Result();
  }
  if (p->is8bit) {
    texts.Refuse(No256());
    return Result();
  }
  // A nonzero result means that nothing of the rectangle lies on the page; this ends quietly with
  // 0.
  if (ClipRectToSize(p->width, p->height, r)) return Result();
  for (int32_t y = 0; y < r.h; ++y) {
    uint8_t* row = PageRow(*p, r.y + y) + size_t(r.x) * 3;
    for (int32_t x = 0; x < r.w * 3; x += 3) {
      for (int k = 0; k < 3; ++k) row[x + k] = uint8_t(Clamp(fn(row[x + k], c[k]), 0, 255));
    }
  }
  InvalidatePageRect(id, r);
  return Result();
}

// The arguments every copy between pages starts with: src, sx, sy, w, h,
// dst, dx, dy, the destination position defaulting to the source's.
struct CopyArgs {
  PageId src, dst;
  Rect sr, dr;
};

// The destination size stays 0 here; callers pass both rectangles to a clip call before they use
// it. Without default_position a missing destination position is 0, 0.
CopyArgs ReadCopy(Args& a, bool default_position) {
  CopyArgs c;
  c.src = a.Int(0);
  c.sr = RectArgs(a, 1);
  c.dst = a.Int(5);
  c.dr =
      Rect{a.Int(6, default_position ? c.sr.x : 0), a.Int(7, default_position ? c.sr.y : 0), 0, 0};
  return c;
}

// Both pages, checked source first; null pages after the report.
bool CopyPages(Args& a, const CopyArgs& c, Page*& s, Page*& d) {
  // On false d may not have been set, so callers must return without using either page.
  s = GetPage(c.src);
  if (!s) {
    a.Refuse(NoSource());
    return false;
  }
  d = GetPage(c.dst);
  if (!d) {
    a.Refuse(NoDest());
    return false;
  }
  return true;
}

}  // namespace

namespace builtins {

// ---- pixels and fills ----------------------------------------------------------

int grp_point_get(int argc) {
  Args a{"grp_point_get", argc};
  const PageId id = a.Int(0);
  const int32_t x = a.Int(1), y = a.Int(2);
  if (a.bad) return Result();
  const Page* p = GetPage(id);
  if (!p) {
    a.Refuse(NoPage());
    return Result();
  }
  return Result(ReadPageColour(*p, x, y));
}

int grp_point_set(int argc) {
  Args a{"grp_point_set", argc};
  const PageId id = a.Int(0);
  const int32_t x = a.Int(1), y = a.Int(2);
  const uint32_t colour = uint32_t(a.Int(3));
  if (a.bad) return Result();
  if (!GetPage(id)) {
    a.Refuse(NoPage());
    return Result();
  }
  GrpBoxFill(id, Rect{x, y, 1, 1}, colour);
  return Result();
}

int grp_boxfill(int argc) {
  Args a{"grp_boxfill", argc};
  const PageId id = a.Int(0);
  const Rect r = RectArgs(a, 1);
  const uint32_t colour = uint32_t(a.Int(5));
  if (a.bad) return Result();
  if (!GetPage(id)) {
    a.Refuse(NoPage());
    return Result();
  }
  GrpBoxFill(id, r, colour);
  return Result();
}

int grp_extboxfill(int argc) {
  Args a{"grp_extboxfill", argc};
  const PageId id = a.Int(0);
  const Rect r = RectArgs(a, 1);
  const uint32_t colour = uint32_t(a.Int(5));
  const int32_t level = a.Int(6);
  if (a.bad) return Result();
  if (!GetPage(id)) {
    a.Refuse(NoPage());
    return Result();
  }
  // The level is widened before 1 is added, so the largest int32 does not overflow. A level of 255
  // gives 256 and a negative one gives 1.
  GrpBlendFill(id, r, colour, Clamp(int64_t(level) + 1, 1, 256));
  return Result();
}

int grp_mulboxfill(int argc) {
  // A colour channel of 255 leaves the pixel's channel alone and 0 makes it 0; 200 with 127 gives
  // 100.
  return Fill24(argc, "grp_mulboxfill", "grp_mulboxfill",
                [](int v, int c) { return v * (c + 1) >> 8; });
}

int grp_overlayboxfill(int argc) {
  return Fill24(argc, "grp_overlayboxfill", "grp_mulboxfill", [](int v, int c) {
    // The old value picks the half: v = 64 with c = 255 doubles to 128, while v = 200 with c = 128
    // gives 2 * (200 + 128 - 100) - 255 = 201.
    return v < 128 ? 2 * v * c / 255 : 2 * (v + c - v * c / 255) - 255;
  });
}

int grp_reverse(int argc) {
  Args a{"grp_reverse", argc};
  const PageId id = a.Int(0);
  Rect r = RectArgs(a, 1);
  if (a.bad) return Result();
  Page* p = GetPage(id);
  if (!p) {
    a.Refuse(NoPage());
    return Result();
  }
  if (p->is8bit) {
    a.Refuse(No256());
    return Result();
  }
  if (ClipRectToSize(p->width, p->height, r)) return Result();
  for (int32_t y = 0; y < r.h; ++y) {
    uint8_t* row = PageRow(*p, r.y + y) + size_t(r.x) * 3;
    // Runs over bytes rather than pixels, as the channels are treated alike. A second call on the
    // same rectangle restores it.
    for (int32_t x = 0; x < r.w * 3; ++x) row[x] = uint8_t(255 - row[x]);
  }
  InvalidatePageRect(id, r);
  return Result();
}

int grp_sepia(int argc) {
  Args a{"grp_sepia", argc};
  const PageId id = a.Int(0);
  Rect r = RectArgs(a, 1);
  int dark[3], light[3];
  ColourToBgr(uint32_t(a.Int(5)), dark);
  ColourToBgr(uint32_t(a.Int(6)), light);
  // Counts arguments instead of comparing values, because an omitted strength means full sepia
  // while an explicit 0 still goes through the mix.
  const bool strength_given = argc >= 8;
  // Weights of the old colour 1..256 against 256..1 of the sepia one: every
  // channel stays in 0..255.
  const int h = Clamp(a.Int(7), 0, 255) + 1;
  if (a.bad) return Result();
  Page* p = GetPage(id);
  if (!p) {
    a.Refuse(NoPage());
    return Result();
  }
  if (ClipRectToSize(p->width, p->height, r)) return Result();
  // Works on one {blue, green, red} triple in place.
  auto tone = [&](uint8_t* bgr) {
    // m is a brightness from 1 to 1786 and weights the light colour, t the dark one. The weights
    // add up to 2049, so after the shift by 11 a channel still cannot exceed 255. Black gives
    // exactly the dark colour; white with dark 0 and light 255 gives 1786 * 255 >> 11 = 222.
    const int m = bgr[0] + 4 * bgr[1] + 2 * bgr[2] + 1, t = 2049 - m;
    for (int k = 0; k < 3; ++k) {
      const int e = (t * dark[k] + m * light[k]) >> 11;
      // A higher strength argument keeps more of the old colour: 255 weighs it 256 to 1.
      bgr[k] = uint8_t(strength_given ? (h * bgr[k] + (257 - h) * e) / 256 : e);
    }
  };
  // The rectangle only decides whether anything happens at all on an 8-bit page: once part of it
  // lies on the page, the whole palette is toned.
  if (p->is8bit) {
    // The palette changes, so every pixel of the page may look different.
    for (int i = 0; i < 256; ++i) tone(p->palette + i * 4);
    InvalidatePageRect(id, Rect{0, 0, p->width, p->height});
    return Result();
  }
  for (int32_t y = 0; y < r.h; ++y) {
    uint8_t* row = PageRow(*p, r.y + y) + size_t(r.x) * 3;
    for (int32_t x = 0; x < r.w; ++x) tone(row + x * 3);
  }
  InvalidatePageRect(id, r);
  return Result();
}

// ---- copies between pages ------------------------------------------------------

int grp_copy(int argc) {
  Args a{"grp_copy", argc};
  CopyArgs c = ReadCopy(a, true);
  if (a.bad) return Result();
  Page *s, *d;
  if (!CopyPages(a, c, s, d)) return Result();
  // The other three depth pairs pass, including 8-bit to 24-bit.
  if (!s->is8bit && d->is8bit) {
    a.Refuse(Copy24To8());
    return Result();
  }
  if (ClipRectPair(c.src, c.sr, c.dst, c.dr)) return Result();
  GrpCopyRect(c.src, c.sr, c.dst, c.dr);
  const Page* sa = GetAlphaPage(*s);
  const Page* da = GetAlphaPage(*d);
  // Alpha moves along only when both pages have an alpha page, using the rectangles already
  // clipped for the colours.
  if (sa && da) GrpCopyRect(sa->id, c.sr, da->id, c.dr);
  ReportDirty(c.dst, c.dr, sa && da);
  return Result();
}

int grp_swap(int argc) {
  Args a{"grp_swap", argc};
  CopyArgs c = ReadCopy(a, true);
  if (a.bad) return Result();
  Page *s, *d;
  if (!CopyPages(a, c, s, d)) return Result();
  if (s->is8bit != d->is8bit) {
    a.Refuse(s->is8bit ? SJ("8Bit->24Bitのコピーです") : Copy24To8());
    return Result();
  }
  if (ClipRectPair(c.src, c.sr, c.dst, c.dr)) return Result();
  GrpSwapRect(c.src, c.sr, c.dst, c.dr);
  const Page* sa = GetAlphaPage(*s);
  const Page* da = GetAlphaPage(*d);
  if (sa && da) GrpSwapRect(sa->id, c.sr, da->id, c.dr);
  // A swap writes both sides, so both rectangles are reported.
  ReportDirty(c.src, c.sr, sa && da);
  ReportDirty(c.dst, c.dr, sa && da);
  return Result();
}

int grp_extcopy(int argc) {
  Args a{"grp_extcopy", argc};
  CopyArgs c = ReadCopy(a, true);
  const int32_t level = a.Int(8, 0);
  if (a.bad) return Result();
  Page *s, *d;
  if (!CopyPages(a, c, s, d)) return Result();
  // Only the source's alpha page chooses the kernel; the destination's matters just for the report
  // below.
  const bool through_alpha = GetAlphaPage(*s) != nullptr;
  // Drawing through alpha writes 24-bit pixels, and 24-bit pixels cannot be
  // blended into indices.
  if (d->is8bit && (!s->is8bit || through_alpha)) {
    a.Refuse(SJ("転送先に8ビットは指定できません"));
    return Result();
  }
  if (ClipRectPair(c.src, c.sr, c.dst, c.dr)) return Result();
  if (through_alpha)
    AlphaCopy(c.src, c.sr, c.dst, c.dr, level);
  else
    BlendCopy(c.src, c.sr, c.dst, c.dr, level);
  ReportDirty(c.dst, c.dr, through_alpha);
  return Result();
}

namespace {

int Copy8(int argc, const char* name, void (*kernel)(PageId, Rect, PageId, Rect)) {
  Args a{name, argc};
  CopyArgs c = ReadCopy(a, true);
  if (a.bad) return Result();
  Page *s, *d;
  if (!CopyPages(a, c, s, d)) return Result();
  if (!s->is8bit || !d->is8bit) {
    a.Refuse(SJ("転送元、転送先共にに8ビットしか指定できません"));
    return Result();
  }
  // The kernel clips its own copies of the rectangles, so this clip is what gives the report below
  // the area really written.
  if (ClipRectPair(c.src, c.sr, c.dst, c.dr)) return Result();
  kernel(c.src, c.sr, c.dst, c.dr);
  InvalidatePageRect(c.dst, c.dr);
  return Result();
}

}  // namespace

int grp_mulcopy(int argc) { return Copy8(argc, "grp_mulcopy", MulCopy8); }

int grp_revmulcopy(int argc) { return Copy8(argc, "grp_revmulcopy", RevMulCopy8); }

int grp_alfa_tabled_copy(int argc) {
  Args a{"grp_alfa_tabled_copy", argc};
  CopyArgs c = ReadCopy(a, false);
  const PageId base_id = a.Int(8);
  if (a.bad) return Result();
  Page *s, *d;
  if (!CopyPages(a, c, s, d)) return Result();
  const Page* base = GetPage(base_id);
  if (!base) {
    a.Refuse(SJ("αのベースページが存在しません"));
    return Result();
  }
  if (!base->is8bit) {
    a.Refuse(SJ("αのページが８ビットでは有りません"));
    return Result();
  }
  if (!s->is8bit && d->is8bit) {
    a.Refuse(Copy24To8());
    return Result();
  }
  const uint32_t* words = a.Table256(9);
  if (!words) {
    a.Refuse(ShortArray());
    return Result();
  }
  // The blend writes 24-bit pixels: an 8-bit destination cannot take it.
  if (d->is8bit) {
    // Only an 8-bit source gets this far, since a 24-bit one was refused above.
    a.Refuse(SJ("8Bit->8Bitのコピーです"));
    return Result();
  }
  // The alpha base is read at the source's coordinates, so the source is cut
  // to the part of it that the base covers.
  if (ClipRectPairToSizes(std::min(s->width, base->width), std::min(s->height, base->height), c.sr,
                          d->width, d->height, c.dr))
    return Result();
  uint8_t table[256];
  MakeTable8(words, table);
  AlphaTableCopy(c.src, c.sr, c.dst, c.dr, base_id, table);
  // The kernel scales the destination's alpha whenever it exists, so it is reported without asking
  // about the source's.
  ReportDirty(c.dst, c.dr, true);
  return Result();
}

int make_mosaic(int argc) {
  Args a{"make_mosaic", argc};
  CopyArgs c = ReadCopy(a, false);
  const int32_t block = a.Int(8);
  if (a.bad) return Result();
  // A missing, zero or negative size becomes 1, so such a call still draws one pixel if it lies on
  // both pages.
  c.sr.w = std::max(c.sr.w, 1);
  c.sr.h = std::max(c.sr.h, 1);
  Page *s, *d;
  if (!CopyPages(a, c, s, d)) return Result();
  if (s->is8bit || d->is8bit) {
    a.Refuse(SJ("8Bitには対応していません"));
    return Result();
  }
  // The grid is laid out by division by the block size.
  if (block < 1) {
    ScriptError(SJ("%s : ブロックの大きさ[%d]は指定できません"), a.name, int(block));
    return Result();
  }
  if (ClipRectPair(c.src, c.sr, c.dst, c.dr)) return Result();
  MosaicCopy(c.src, c.sr, c.dst, c.dr, block);
  InvalidatePageRect(c.dst, c.dr);
  return Result();
}

int fuchidori_copy(int argc) {
  Args a{"fuchidori_copy", argc};
  const PageId src = a.Int(0), dst = a.Int(1), table_id = a.Int(2);
  const int32_t x = a.Int(3), y = a.Int(4);
  if (a.bad) return Result();
  // The ids are read again here. The first reading let every plain argument be checked for its
  // type before any page is reported missing.
  const Page* s = PageArg(a, 0, NoSource());
  if (!s) return Result();
  const Page* d = PageArg(a, 1, NoDest());
  if (!d) return Result();
  const Page* tp = PageArg(a, 2, SJ("αテーブルページが存在しません"));
  if (!tp) return Result();
  if (!tp->is8bit) {
    a.Refuse(SJ("αテーブルページが８ビットでは有りません"));
    return Result();
  }
  if (s->is8bit || d->is8bit) {
    a.Refuse(SJ("8bitには対応していません"));
    return Result();
  }
  const uint32_t* ops = a.Table256(5);
  if (!ops) {
    a.Refuse(ShortArray());
    return Result();
  }
  // No size is passed in: the copy starts at 0, 0 and spans what source and table page share. A
  // 100 x 80 source with a 60 x 90 table gives 60 x 80.
  Rect sr{0, 0, std::min(s->width, tp->width), std::min(s->height, tp->height)};
  Rect dr{x, y, 0, 0};
  if (ClipRectPair(src, sr, dst, dr)) return Result();
  FuchidoriCopy(src, sr, dst, dr, table_id, ops);
  // Matches the kernel, which writes alpha only when both pages have an alpha page.
  ReportDirty(dst, dr, GetAlphaPage(*s) && GetAlphaPage(*d));
  return Result();
}

// ---- transforming copies ---------------------------------------------------------

int grp_modify_copy(int argc) {
  Args a{"grp_modify_copy", argc};
  const PageId src = a.Int(0), dst = a.Int(5);
  const Rect sr = RectArgs(a, 1), dr = RectArgs(a, 6);
  const double angle = a.Float(10), xs = a.Float(11), ys = a.Float(12);
  if (a.bad) return Result();
  Page *s, *d;
  CopyArgs c{src, dst, sr, dr};
  if (!CopyPages(a, c, s, d)) return Result();
  ModifyCopy(src, sr, dst, dr, angle, xs, ys);
  ReportDirty(dst, dr, true);
  return Result();
}

int grp_modcopy(int argc) {
  Args a{"grp_modcopy", argc};
  const PageId src = a.Int(0), dst = a.Int(5);
  const Rect sr = RectArgs(a, 1), dr = RectArgs(a, 6);
  if (a.bad) return Result();
  Page *s, *d;
  CopyArgs c{src, dst, sr, dr};
  if (!CopyPages(a, c, s, d)) return Result();
  // The rectangles are handed over unclipped, since cutting either one here would change the ratio
  // between them and so the scale. Colour and alpha get the same pair and stay aligned.
  StretchCopy(src, sr, dst, dr);
  const Page* sa = GetAlphaPage(*s);
  const Page* da = GetAlphaPage(*d);
  if (sa && da) StretchCopy(sa->id, sr, da->id, dr);
  ReportDirty(dst, dr, sa && da);
  return Result();
}

// ---- alpha tables ----------------------------------------------------------------

int make_alfa_table(int argc) {
  Args a{"make_alfa_table", argc};
  // This value and the next are discarded; reading them only lets a.bad catch mistyped arguments
  // before the page checks.
  a.Int(0);
  a.Int(1);
  if (a.bad) return Result();
  const Page* s = PageArg(a, 0, NoSource());
  if (!s) return Result();
  const Page* d = PageArg(a, 1, NoDest());
  if (!d) return Result();
  if (!s->is8bit) {
    a.Refuse(SJ("転送元αのページが８ビットでは有りません"));
    return Result();
  }
  if (!d->is8bit) {
    a.Refuse(SJ("転送先αのページが８ビットでは有りません"));
    return Result();
  }
  const uint32_t* words = a.Table256(2);
  if (!words) {
    a.Refuse(ShortArray());
    return Result();
  }
  uint8_t table[256];
  MakeTable8(words, table);
  TableMap8(s->id, d->id, table);
  // The whole destination is reported, although only the part it shares with the source has been
  // mapped.
  InvalidatePageRect(d->id, Rect{0, 0, d->width, d->height});
  return Result();
}

}  // namespace builtins
