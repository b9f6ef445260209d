#include "graphics/page/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/page/scaler.h"
#include "graphics/sprite/dirty.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KERNELS_AVX2 1
#endif

namespace {

int Clamp(int64_t v, int64_t lo, int64_t hi) { return int(v < lo ? lo : v > hi ? hi : v); }

int32_t ClampToI32(int64_t v) { return int32_t(Clamp(v, INT32_MIN, INT32_MAX)); }

// Looks both pages up and clips the pair; false when there is nothing to do.
bool PreparePair(PageId src, Rect& sr, PageId dst, Rect& dr, Page*& s, Page*& d) {
  s = GetPage(src);
  d = GetPage(dst);
  if (!s || !d) return false;
  return ClipRectPairToSizes(s->width, s->height, sr, d->width, d->height, dr) == 0;
}

// One row of scratch space for kernels that must read a source row before
// writing over it (main thread only, like the kernels that use it).
uint8_t* Scratch(size_t bytes) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

// Walks the rows of a clipped pair in the order that keeps an overlapping
// copy within one page correct: downwards when the destination lies above
// the source, else upwards. fn(src_row, dst_row) gets row pointers at the
// rectangles' left edges; on one page with the same top row the source row
// is first saved, so a row never reads what it has just written.
template <typename Fn>
void ForEachRowPair(const Page& s, const Rect& sr, const Page& d, const Rect& dr, Fn fn) {
  const size_t sbpp = PageBytesPerPixel(s), dbpp = PageBytesPerPixel(d);
  const bool same_row = &s == &d && sr.y == dr.y;
  const size_t row_bytes = size_t(sr.w) * sbpp;
  uint8_t* saved = same_row ? Scratch(row_bytes) : nullptr;
  auto one = [&](int32_t i) {
    const uint8_t* srow = PageRow(s, sr.y + i) + sr.x * sbpp;
    uint8_t* drow = PageRow(d, dr.y + i) + dr.x * dbpp;
    if (saved) {
      std::memcpy(saved, srow, row_bytes);
      srow = saved;
    }
    fn(srow, drow, i);
  };
  if (dr.y < sr.y) {
    for (int32_t i = 0; i < sr.h; ++i) one(i);
  } else {
    for (int32_t i = sr.h - 1; i >= 0; --i) one(i);
  }
}

void PaletteToBgr(const Page& s, uint8_t index, uint8_t* out) {
  const uint8_t* e = s.palette + index * 4;
  out[0] = e[0];
  out[1] = e[1];
  out[2] = e[2];
}

// The three sprite modes work byte by byte on 24-bit pages.
template <typename Op>
void PerByte24(PageId src, Rect sr, PageId dst, Rect dr, Op op) {
  Page *s, *d;
  if (!PreparePair(src, sr, dst, dr, s, d) || s->is8bit || d->is8bit) return;
  ForEachRowPair(*s, sr, *d, dr, [&](const uint8_t* srow, uint8_t* drow, int32_t) {
    for (size_t k = 0, n = size_t(sr.w) * 3; k < n; ++k) drow[k] = uint8_t(op(drow[k], srow[k]));
  });
}

// The destination alpha merge of AlphaCopy and GlyphFill: a = a * (v + 1) >> 8
// with v the source alpha (or mask) value of the same pixel.
void MergeAlpha(const Page& values, const Rect& vr, const Page& alpha, const Rect& ar) {
  // The width is held locally: a byte store may alias anything, so a bound
  // read through a reference would be reloaded every step and the loop
  // would not vectorize. 255 * 256 fits 16 bits, so it runs on 16-bit lanes.
  const size_t w = size_t(vr.w);
  for (int32_t i = 0; i < vr.h; ++i) {
    const uint8_t* v = PageRow(values, vr.y + i) + vr.x;
    uint8_t* a = PageRow(alpha, ar.y + i) + ar.x;
    for (size_t k = 0; k < w; ++k) a[k] = uint8_t(uint16_t(a[k] * (v[k] + 1)) >> 8);
  }
}

// ---- rows through alpha --------------------------------------------------------
// d = TransparencyBlend(d, s, a + level) for each channel of n pixels. The
// rule is written without branches: weight 256 gives (256 d + s) >> 8 = d
// and weight 0 gives 257 s >> 8 = s, so both ends fall out of the formula,
// and every sum stays within 16 bits.

int BlendWeight(int t) { return t >= 254 ? 256 : t <= 1 ? 0 : t + 1; }

void AlphaRowPlain(uint8_t* d, const uint8_t* s, const uint8_t* a, size_t n, int level) {
  for (size_t x = 0; x < n; ++x) {
    const int w = BlendWeight(a[x] + level);
    for (int k = 0; k < 3; ++k) {
      d[x * 3 + k] = uint8_t((w * d[x * 3 + k] + (257 - w) * s[x * 3 + k]) >> 8);
    }
  }
}

// A rectangle of rows: row i of d, s and a starts at i times its stride.
struct RowSpan {
  uint8_t* d;
  const uint8_t* s;
  const uint8_t* a;
  size_t d_stride, s_stride, a_stride;
  size_t width, height;
};

#ifdef KERNELS_AVX2

int g_widest_isa = -1;  // -1: what the processor has

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has && g_widest_isa != 0;
}

// The byte permutes of VBMI spread alpha values over the channel bytes.
bool HasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  }();
  return has && (g_widest_isa < 0 || g_widest_isa >= 2);
}

// 16 pixels: 48 channel bytes, stored as 32 + 16.
struct Bytes48 {
  __m256i head;
  __m128i tail;
};

[[gnu::target("avx2"), gnu::always_inline]] inline Bytes48 Load48(const uint8_t* p) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
}

[[gnu::target("avx2"), gnu::always_inline]] inline void Store48(uint8_t* p, const Bytes48& v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v.head);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), v.tail);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Blend16Bytes(__m256i w, const uint8_t* d,
                                                                       const uint8_t* s) {
  const __m256i dv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)));
  const __m256i sv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(257), w);
  const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(w, dv), _mm256_mullo_epi16(v, sv));
  return _mm256_srli_epi16(sum, 8);
}

// t + 1 of 16 pixels; level1 holds level + 1 in every 16-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i AlphaT1(const uint8_t* a,
                                                                   __m256i level1) {
  return _mm256_add_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))), level1);
}

// keep: lanes with t >= 254; mixed: lanes with t >= 2.
[[gnu::target("avx2"), gnu::always_inline]] inline Bytes48 AlphaBlend16(const uint8_t* d,
                                                                       const uint8_t* s,
                                                                       __m256i t1, __m256i keep,
                                                                       __m256i mixed) {
  // The weight: t + 1, one more from t = 254 up (capped at 256), 0 up to t = 1.
  __m256i w = _mm256_min_epi16(_mm256_sub_epi16(t1, keep), _mm256_set1_epi16(256));
  w = _mm256_and_si256(w, mixed);
  // Channel byte i of the block takes the weight of pixel i / 3: bytes 0-15
  // need pixels 0-5, bytes 16-31 pixels 5-10, bytes 32-47 pixels 10-15, and
  // each 128-bit half of a shuffle reads its own half of the source.
  const __m256i m0 = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5,  //
                                      4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11);
  const __m256i m1 = _mm256_setr_epi8(10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14,
                                      15, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5);
  const __m256i m2 = _mm256_setr_epi8(4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11, 10, 11,
                                      10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15);
  const __m256i w0 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(w, w, 0x00), m0);
  const __m256i w1 = _mm256_shuffle_epi8(w, m1);
  const __m256i w2 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(w, w, 0x11), m2);
  const __m256i r0 = Blend16Bytes(w0, d, s);
  const __m256i r1 = Blend16Bytes(w1, d + 16, s + 16);
  const __m256i r2 = Blend16Bytes(w2, d + 32, s + 32);
  return {_mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8),
          _mm_packus_epi16(_mm256_castsi256_si128(r2), _mm256_extracti128_si256(r2, 1))};
}

[[gnu::target("avx2"), gnu::always_inline]] inline Bytes48 AlphaBlock16(const uint8_t* d,
                                                                       const uint8_t* s,
                                                                       const uint8_t* a,
                                                                       __m256i level1) {
  const __m256i t1 = AlphaT1(a, level1);
  return AlphaBlend16(d, s, t1, _mm256_cmpgt_epi16(t1, _mm256_set1_epi16(254)),
                      _mm256_cmpgt_epi16(t1, _mm256_set1_epi16(2)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void AlphaRowBody(uint8_t* d, const uint8_t* s,
                                                                    const uint8_t* a, size_t n,
                                                                    __m256i level1) {
  if (n < 16) {
    uint8_t dt[48] = {}, st[48] = {}, at[16] = {};
    std::memcpy(dt, d, n * 3);
    std::memcpy(st, s, n * 3);
    std::memcpy(at, a, n);
    Store48(dt, AlphaBlock16(dt, st, at, level1));
    std::memcpy(d, dt, n * 3);
    return;
  }
  // The last block is blended first, from the pixels as they are, so the
  // loop may overlap it: both write the same values there.
  const size_t last = n - 16;
  const Bytes48 end = AlphaBlock16(d + last * 3, s + last * 3, a + last, level1);
  const __m256i k254 = _mm256_set1_epi16(254), k2 = _mm256_set1_epi16(2);
  for (size_t x = 0; x < last; x += 16) {
    const __m256i t1 = AlphaT1(a + x, level1);
    const __m256i keep = _mm256_cmpgt_epi16(t1, k254), mixed = _mm256_cmpgt_epi16(t1, k2);
    // Blocks that are all clear or all opaque, common in real images, skip
    // the arithmetic; the formula gives the same bytes.
    if (_mm256_testc_si256(keep, _mm256_set1_epi16(-1))) continue;
    if (_mm256_testz_si256(mixed, mixed)) {
      Store48(d + x * 3, Load48(s + x * 3));
      continue;
    }
    Store48(d + x * 3, AlphaBlend16(d + x * 3, s + x * 3, t1, keep, mixed));
  }
  Store48(d + last * 3, end);
}

// ---- 32 and 64 pixels at a time ----
// The mixed pixels (2 <= t <= 253) weigh destination and source with
// w = t + 1 and v = 256 - t, both bytes. Biased by 128 the channel bytes
// become signed, so one vpmaddubsw gives w * d' + v * s' = sum - 128 * 257
// for an interleaved pair, saturating only below every sum whose result is
// 0; (that + 128) >> 8, which vpmulhrsw by 128 computes, is the result
// minus 128. Clear and opaque pixels take the destination and the source.

// Channel byte i of a block of pixels shows the alpha value of pixel i / 3.
// The AVX2 form spreads 16 alpha bytes over each 32 channel bytes (from
// pixels 0, 8 and 16 on for the three chunks of a 32-pixel block).
struct SpreadAvx2 {
  __m256i chunk[3];
};

[[gnu::target("avx2")]] SpreadAvx2 MakeSpreadAvx2() {
  SpreadAvx2 m;
  for (int c = 0; c < 3; ++c) {
    alignas(32) int8_t idx[32];
    for (int i = 0; i < 32; ++i) idx[i] = int8_t((32 * c + i) / 3 - 8 * c);
    m.chunk[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(idx));
  }
  return m;
}

// 32 channel bytes of d and s with the spread t (alpha + level, saturated).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i PairBlend32(const uint8_t* d,
                                                                      const uint8_t* s, __m256i t) {
  const __m256i one = _mm256_set1_epi8(1), bias = _mm256_set1_epi8(char(0x80));
  const __m256i w = _mm256_add_epi8(t, one);
  const __m256i v = _mm256_sub_epi8(_mm256_setzero_si256(), t);
  const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i db = _mm256_xor_si256(dv, bias), sb = _mm256_xor_si256(sv, bias);
  const __m256i r128 = _mm256_set1_epi16(128);
  const __m256i lo = _mm256_mulhrs_epi16(
      _mm256_maddubs_epi16(_mm256_unpacklo_epi8(w, v), _mm256_unpacklo_epi8(db, sb)), r128);
  const __m256i hi = _mm256_mulhrs_epi16(
      _mm256_maddubs_epi16(_mm256_unpackhi_epi8(w, v), _mm256_unpackhi_epi8(db, sb)), r128);
  const __m256i mixed = _mm256_xor_si256(_mm256_packs_epi16(lo, hi), bias);
  const __m256i keep = _mm256_cmpeq_epi8(_mm256_adds_epu8(t, one), _mm256_set1_epi8(-1));
  const __m256i copy = _mm256_cmpeq_epi8(_mm256_subs_epu8(t, one), _mm256_setzero_si256());
  return _mm256_blendv_epi8(_mm256_blendv_epi8(mixed, dv, keep), sv, copy);
}

struct Block96 {
  __m256i v[3];
};

// 32 pixels from d, s and a; lvl holds the level in every byte.
[[gnu::target("avx2"), gnu::always_inline]] inline Block96 AlphaBlock32(const uint8_t* d,
                                                                       const uint8_t* s,
                                                                       const uint8_t* a,
                                                                       const SpreadAvx2& m,
                                                                       __m256i lvl) {
  Block96 out;
  for (int c = 0; c < 3; ++c) {
    const __m256i alpha = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * c)));
    const __m256i t = _mm256_adds_epu8(_mm256_shuffle_epi8(alpha, m.chunk[c]), lvl);
    out.v[c] = PairBlend32(d + 32 * c, s + 32 * c, t);
  }
  return out;
}

[[gnu::target("avx2"), gnu::always_inline]] inline void Store96(uint8_t* p, const Block96& b) {
  for (int c = 0; c < 3; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * c), b.v[c]);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void AlphaRowBody32(uint8_t* d, const uint8_t* s,
                                                                      const uint8_t* a, size_t n,
                                                                      int level,
                                                                      const SpreadAvx2& m) {
  if (n < 32) {
    AlphaRowBody(d, s, a, n, _mm256_set1_epi16(int16_t(level + 1)));
    return;
  }
  const __m256i lvl = _mm256_set1_epi8(char(level));
  const __m256i one = _mm256_set1_epi8(1);
  // As in the 16-pixel form, the last block goes first from the pixels as
  // they are, and the loop may overlap it.
  const size_t last = n - 32;
  const Block96 end = AlphaBlock32(d + last * 3, s + last * 3, a + last, m, lvl);
  for (size_t x = 0; x < last; x += 32) {
    const __m256i t = _mm256_adds_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)), lvl);
    // Blocks that are all clear or all opaque skip the arithmetic.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_adds_epu8(t, one), _mm256_set1_epi8(-1))) == -1) {
      continue;
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(t, one), _mm256_setzero_si256())) == -1) {
      std::memcpy(d + x * 3, s + x * 3, 96);
      continue;
    }
    Store96(d + x * 3, AlphaBlock32(d + x * 3, s + x * 3, a + x, m, lvl));
  }
  Store96(d + last * 3, end);
}

const SpreadAvx2& Spread32() {
  static const SpreadAvx2 m = MakeSpreadAvx2();
  return m;
}

[[gnu::target("avx2")]] void AlphaRowAvx2(uint8_t* d, const uint8_t* s, const uint8_t* a, size_t n,
                                          int level) {
  AlphaRowBody32(d, s, a, n, level, Spread32());
}

[[gnu::target("avx2")]] void AlphaSpanAvx2(const RowSpan& r, int level) {
  const SpreadAvx2& m = Spread32();
  for (size_t i = 0; i < r.height; ++i) {
    AlphaRowBody32(r.d + i * r.d_stride, r.s + i * r.s_stride, r.a + i * r.a_stride, r.width, level, m);
  }
}

// The AVX-512 form: 64 pixels, one alpha load spread over three chunks of
// 64 channel bytes by vpermb; the rest of a row goes through masked loads
// and stores, so nothing outside the row is read or written.
#define KERNELS_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi")]]
#define KERNELS_AVX512_INLINE \
  [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi"), gnu::always_inline]] inline

struct Spread512 {
  __m512i chunk[3];
};

KERNELS_AVX512 Spread512 MakeSpread512() {
  Spread512 m;
  for (int c = 0; c < 3; ++c) {
    alignas(64) int8_t idx[64];
    for (int i = 0; i < 64; ++i) idx[i] = int8_t((64 * c + i) / 3);
    m.chunk[c] = _mm512_load_si512(idx);
  }
  return m;
}

KERNELS_AVX512_INLINE __m512i PairBlend64(__m512i dv, __m512i sv, __m512i t) {
  const __m512i one = _mm512_set1_epi8(1), bias = _mm512_set1_epi8(char(0x80));
  const __m512i w = _mm512_add_epi8(t, one);
  const __m512i v = _mm512_sub_epi8(_mm512_setzero_si512(), t);
  const __m512i db = _mm512_xor_si512(dv, bias), sb = _mm512_xor_si512(sv, bias);
  const __m512i r128 = _mm512_set1_epi16(128);
  const __m512i lo = _mm512_mulhrs_epi16(
      _mm512_maddubs_epi16(_mm512_unpacklo_epi8(w, v), _mm512_unpacklo_epi8(db, sb)), r128);
  const __m512i hi = _mm512_mulhrs_epi16(
      _mm512_maddubs_epi16(_mm512_unpackhi_epi8(w, v), _mm512_unpackhi_epi8(db, sb)), r128);
  __m512i r = _mm512_xor_si512(_mm512_packs_epi16(lo, hi), bias);
  r = _mm512_mask_mov_epi8(r, _mm512_cmpge_epu8_mask(t, _mm512_set1_epi8(char(254))), dv);
  return _mm512_mask_mov_epi8(r, _mm512_cmple_epu8_mask(t, one), sv);
}

// 64 pixels of a row.
KERNELS_AVX512_INLINE void AlphaBlock64(uint8_t* d, const uint8_t* s, const uint8_t* a,
                                        const Spread512& m, __m512i lvl) {
  const __m512i t = _mm512_adds_epu8(_mm512_loadu_si512(a), lvl);
  const __mmask64 keep = _mm512_cmpge_epu8_mask(t, _mm512_set1_epi8(char(254)));
  if (keep == ~__mmask64(0)) return;  // all clear
  const bool opaque = _mm512_cmple_epu8_mask(t, _mm512_set1_epi8(1)) == ~__mmask64(0);
  for (int c = 0; c < 3; ++c) {
    const __m512i sv = _mm512_loadu_si512(s + 64 * c);
    const __m512i out = opaque ? sv
                               : PairBlend64(_mm512_loadu_si512(d + 64 * c), sv,
                                             _mm512_maskz_permutexvar_epi8(~__mmask64(0), m.chunk[c], t));
    _mm512_storeu_si512(d + 64 * c, out);
  }
}

// The last n < 64 pixels of a row go through masked loads and stores; the
// masks depend on n alone, so a rectangle makes them once.
struct TailMasks {
  size_t chunks = 0;
  __mmask64 pixels = 0;
  __mmask64 lanes[3] = {};
};

inline TailMasks MakeTailMasks(size_t n) {
  TailMasks t;
  t.pixels = (__mmask64(1) << n) - 1;
  const size_t bytes = n * 3;
  for (size_t from = 0; from < bytes; from += 64, ++t.chunks) {
    t.lanes[t.chunks] = bytes - from >= 64 ? ~__mmask64(0) : (__mmask64(1) << (bytes - from)) - 1;
  }
  return t;
}

KERNELS_AVX512_INLINE void AlphaTail64(uint8_t* d, const uint8_t* s, const uint8_t* a,
                                       const TailMasks& tm, const Spread512& m, __m512i lvl) {
  const __m512i t = _mm512_adds_epu8(_mm512_maskz_loadu_epi8(tm.pixels, a), lvl);
  for (size_t c = 0; c < tm.chunks; ++c) {
    const __mmask64 lanes = tm.lanes[c];
    const __m512i out = PairBlend64(_mm512_maskz_loadu_epi8(lanes, d + 64 * c),
                                    _mm512_maskz_loadu_epi8(lanes, s + 64 * c),
                                    _mm512_maskz_permutexvar_epi8(~__mmask64(0), m.chunk[c], t));
    _mm512_mask_storeu_epi8(d + 64 * c, lanes, out);
  }
}

KERNELS_AVX512_INLINE void AlphaRowBody64(uint8_t* d, const uint8_t* s, const uint8_t* a, size_t n,
                                          const TailMasks& tm, const Spread512& m, __m512i lvl) {
  size_t x = 0;
  for (; x + 64 <= n; x += 64) AlphaBlock64(d + x * 3, s + x * 3, a + x, m, lvl);
  if (x < n) AlphaTail64(d + x * 3, s + x * 3, a + x, tm, m, lvl);
}

const Spread512& Spread64() {
  static const Spread512 m = MakeSpread512();
  return m;
}

KERNELS_AVX512 void AlphaRowAvx512(uint8_t* d, const uint8_t* s, const uint8_t* a, size_t n,
                                   int level) {
  AlphaRowBody64(d, s, a, n, MakeTailMasks(n % 64), Spread64(), _mm512_set1_epi8(char(level)));
}

KERNELS_AVX512 void AlphaSpanAvx512(const RowSpan& r, int level) {
  const Spread512& m = Spread64();
  const TailMasks tm = MakeTailMasks(r.width % 64);
  const __m512i lvl = _mm512_set1_epi8(char(level));
  // Short rows of a tall rectangle start a new stream every few blocks:
  // the rows a little further down are fetched ahead.
  const bool fetch_ahead = r.width <= 256;
  for (size_t i = 0; i < r.height; ++i) {
    if (fetch_ahead && i + 3 < r.height) {
      const uint8_t* rows[3] = {r.d + (i + 3) * r.d_stride, r.s + (i + 3) * r.s_stride,
                                r.a + (i + 3) * r.a_stride};
      for (size_t b = 0; b < r.width * 3; b += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(rows[0] + b), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(rows[1] + b), _MM_HINT_T0);
      }
      for (size_t b = 0; b < r.width; b += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(rows[2] + b), _MM_HINT_T0);
      }
    }
    AlphaRowBody64(r.d + i * r.d_stride, r.s + i * r.s_stride, r.a + i * r.a_stride, r.width, tm, m, lvl);
  }
}

#endif  // KERNELS_AVX2

// d and s must not overlap. level runs from 0 to 254.
void AlphaRow(uint8_t* d, const uint8_t* s, const uint8_t* a, size_t n, int level) {
#ifdef KERNELS_AVX2
  if (HasAvx512()) {
    AlphaRowAvx512(d, s, a, n, level);
    return;
  }
  if (HasAvx2()) {
    AlphaRowAvx2(d, s, a, n, level);
    return;
  }
#endif
  AlphaRowPlain(d, s, a, n, level);
}

// The rows of the span in any order: no row of d may overlap s or a.
void AlphaSpan(const RowSpan& r, int level) {
#ifdef KERNELS_AVX2
  if (HasAvx512()) {
    AlphaSpanAvx512(r, level);
    return;
  }
  if (HasAvx2()) {
    AlphaSpanAvx2(r, level);
    return;
  }
#endif
  for (size_t i = 0; i < r.height; ++i) {
    AlphaRowPlain(r.d + i * r.d_stride, r.s + i * r.s_stride, r.a + i * r.a_stride, r.width, level);
  }
}

// Writes the source pixel at index sx of a source row into dst: 24->24 and
// 8->8 as stored, 8->24 through the palette.
struct PixelWriter {
  const Page* s;
  bool expand;  // 8-bit source into a 24-bit page
  int sbpp;
  int dbpp;
  void operator()(uint8_t* dst, const uint8_t* srow, int64_t sx) const {
    if (expand) {
      PaletteToBgr(*s, srow[sx], dst);
    } else if (sbpp == 3) {
      dst[0] = srow[sx * 3];
      dst[1] = srow[sx * 3 + 1];
      dst[2] = srow[sx * 3 + 2];
    } else {
      dst[0] = srow[sx];
    }
  }
};

bool MakeWriter(const Page& s, const Page& d, PixelWriter& w) {
  if (!s.is8bit && d.is8bit) return false;
  w = {&s, s.is8bit && !d.is8bit, PageBytesPerPixel(s), PageBytesPerPixel(d)};
  return true;
}

}  // namespace

int KernelVectorWidth() {
#ifdef KERNELS_AVX2
  return HasAvx512() ? 2 : HasAvx2() ? 1 : 0;
#else
  return 0;
#endif
}

void SetKernelVectorWidthForTests(int widest) {
#ifdef KERNELS_AVX2
  g_widest_isa = widest;
#else
  (void)widest;
#endif
}

// ---- rows ------------------------------------------------------------------

namespace {

// The largest sum is 255 * 257, so every sum fits 16 bits.
void RowBlendPlain(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t length, uint16_t wa,
                   uint16_t wb) {
  for (size_t i = 0; i < length; ++i) out[i] = uint8_t(uint16_t(wa * a[i] + wb * b[i]) >> 8);
}

#ifdef KERNELS_AVX2

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Mix32(const uint8_t* a, const uint8_t* b,
                                                                __m256i wa, __m256i wb) {
  const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i z = _mm256_setzero_si256();
  // Unpacking and packing both work within 128-bit halves, so the bytes
  // come back in order.
  const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(av, z), wa),
                                      _mm256_mullo_epi16(_mm256_unpacklo_epi8(bv, z), wb));
  const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(av, z), wa),
                                      _mm256_mullo_epi16(_mm256_unpackhi_epi8(bv, z), wb));
  return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void RowBlendBody(uint8_t* out, const uint8_t* a,
                                                                    const uint8_t* b, size_t length,
                                                                    uint16_t wa, uint16_t wb) {
  if (length < 32) {
    RowBlendPlain(out, a, b, length, wa, wb);
    return;
  }
  const __m256i va = _mm256_set1_epi16(int16_t(wa)), vb = _mm256_set1_epi16(int16_t(wb));
  // As in AlphaRowBody: the last block first, so the loop may overlap it
  // (each block reads its bytes before writing them, which keeps out == a
  // correct too).
  const size_t last = length - 32;
  const __m256i end = Mix32(a + last, b + last, va, vb);
  for (size_t i = 0; i < last; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Mix32(a + i, b + i, va, vb));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + last), end);
}

[[gnu::target("avx2")]] void RowBlendAvx2(uint8_t* out, const uint8_t* a, const uint8_t* b,
                                          size_t length, uint16_t wa, uint16_t wb) {
  RowBlendBody(out, a, b, length, wa, wb);
}

// d = blend(d, s) over rows of `bytes` bytes.
[[gnu::target("avx2")]] void BlendRowsAvx2(uint8_t* d, size_t d_stride, const uint8_t* s,
                                           size_t s_stride, size_t bytes, size_t rows, uint16_t wa,
                                           uint16_t wb) {
  for (size_t i = 0; i < rows; ++i) {
    RowBlendBody(d + i * d_stride, d + i * d_stride, s + i * s_stride, bytes, wa, wb);
  }
}

#endif  // KERNELS_AVX2

}  // namespace

void RowBlend(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t length, int f) {
  f = Clamp(f, 0, 255);
  const uint16_t wa = uint16_t(f + 1), wb = uint16_t(256 - f);
#ifdef KERNELS_AVX2
  if (HasAvx2()) {
    RowBlendAvx2(out, a, b, length, wa, wb);
    return;
  }
#endif
  RowBlendPlain(out, a, b, length, wa, wb);
}

// ---- fills -----------------------------------------------------------------

void GrpBoxFill(PageId page, Rect rect, uint32_t colour) {
  Page* p = GetPage(page);
  if (!p || ClipRectToSize(p->width, p->height, rect)) return;
  if (p->is8bit) {
    for (int32_t y = 0; y < rect.h; ++y) {
      std::memset(PageRow(*p, rect.y + y) + rect.x, int(colour & 0xFF), size_t(rect.w));
    }
  } else {
    uint8_t* first = PageRow(*p, rect.y) + size_t(rect.x) * 3;
    for (int32_t x = 0; x < rect.w; ++x) {
      first[x * 3] = uint8_t(colour >> 16);
      first[x * 3 + 1] = uint8_t(colour >> 8);
      first[x * 3 + 2] = uint8_t(colour);
    }
    for (int32_t y = 1; y < rect.h; ++y) {
      std::memcpy(PageRow(*p, rect.y + y) + size_t(rect.x) * 3, first, size_t(rect.w) * 3);
    }
  }
  InvalidatePageRect(page, rect);
}

void GrpBlendFill(PageId page, Rect rect, uint32_t colour, int32_t weight) {
  Page* p = GetPage(page);
  if (!p || ClipRectToSize(p->width, p->height, rect)) return;
  const int64_t l = Clamp(weight, 1, 256), lc = 257 - l;
  // Only bits 8-15 of each sum are stored, so the sums may wrap at 16 bits,
  // which lets the loops run on 16-bit lanes. Bounds are held locally (a
  // byte store may alias anything, even the rectangle).
  const uint16_t l16 = uint16_t(l);
  const size_t w = size_t(rect.w);
  if (p->is8bit) {
    // The whole colour takes part; its product is needed modulo 2^16 only.
    const uint16_t add = uint16_t(lc * int64_t(colour));
    for (int32_t y = 0; y < rect.h; ++y) {
      uint8_t* row = PageRow(*p, rect.y + y) + rect.x;
      for (size_t x = 0; x < w; ++x) row[x] = uint8_t(uint16_t(l16 * row[x] + add) >> 8);
    }
  } else {
    // One row of the per-channel addends, so the loop runs over bytes.
    std::vector<uint16_t> add(w * 3);
    for (size_t x = 0; x < w; ++x) {
      add[x * 3] = uint16_t(lc * ((colour >> 16) & 0xFF));
      add[x * 3 + 1] = uint16_t(lc * ((colour >> 8) & 0xFF));
      add[x * 3 + 2] = uint16_t(lc * (colour & 0xFF));
    }
    const uint16_t* addend = add.data();
    for (int32_t y = 0; y < rect.h; ++y) {
      uint8_t* row = PageRow(*p, rect.y + y) + size_t(rect.x) * 3;
      for (size_t i = 0; i < w * 3; ++i) row[i] = uint8_t(uint16_t(l16 * row[i] + addend[i]) >> 8);
    }
  }
  InvalidatePageRect(page, rect);
}

// ---- copies ----------------------------------------------------------------

void GrpCopyRect(PageId src, Rect sr, PageId dst, Rect dr) {
  Page *s, *d;
  if (!PreparePair(src, sr, dst, dr, s, d)) return;
  if (!s->is8bit && d->is8bit) return;
  if (s->is8bit == d->is8bit) {
    const size_t bytes = size_t(sr.w) * PageBytesPerPixel(*s);
    const size_t bpp = PageBytesPerPixel(*s);
    if (s != d) {
      // Separate pages never share memory, so any row order will do.
      const uint8_t* from = PageRow(*s, sr.y) + sr.x * bpp;
      uint8_t* to = PageRow(*d, dr.y) + dr.x * bpp;
      for (int32_t i = 0; i < sr.h; ++i, from += s->stride, to += d->stride) {
        std::memcpy(to, from, bytes);
      }
      return;
    }
    auto row = [&](int32_t i) {
      // memmove: on one page with the same top row source and destination overlap.
      std::memmove(PageRow(*d, dr.y + i) + dr.x * bpp, PageRow(*s, sr.y + i) + sr.x * bpp, bytes);
    };
    if (dr.y < sr.y) {
      for (int32_t i = 0; i < sr.h; ++i) row(i);
    } else {
      for (int32_t i = sr.h - 1; i >= 0; --i) row(i);
    }
    return;
  }
  ForEachRowPair(*s, sr, *d, dr, [&](const uint8_t* srow, uint8_t* drow, int32_t) {
    for (int32_t x = 0; x < sr.w; ++x) PaletteToBgr(*s, srow[x], drow + x * 3);
  });
}

void GrpSwapRect(PageId src, Rect sr, PageId dst, Rect dr) {
  Page *s, *d;
  if (!PreparePair(src, sr, dst, dr, s, d) || s->is8bit != d->is8bit) return;
  const size_t bpp = PageBytesPerPixel(*s), bytes = size_t(sr.w) * bpp;
  uint8_t* tmp = Scratch(bytes);
  auto row = [&](int32_t i) {
    uint8_t* a = PageRow(*s, sr.y + i) + sr.x * bpp;
    uint8_t* b = PageRow(*d, dr.y + i) + dr.x * bpp;
    std::memcpy(tmp, a, bytes);
    std::memmove(a, b, bytes);
    std::memcpy(b, tmp, bytes);
  };
  if (dr.y < sr.y) {
    for (int32_t i = 0; i < sr.h; ++i) row(i);
  } else {
    for (int32_t i = sr.h - 1; i >= 0; --i) row(i);
  }
}

void BlendCopy(PageId src, Rect sr, PageId dst, Rect dr, int32_t level) {
  Page *s, *d;
  if (!PreparePair(src, sr, dst, dr, s, d)) return;
  if (!s->is8bit && d->is8bit) return;
  const int lv = Clamp(level, 0, 255);
  if (s->is8bit == d->is8bit) {
    const size_t bytes = size_t(sr.w) * PageBytesPerPixel(*s);
#ifdef KERNELS_AVX2
    // Separate pages never share memory, so the rows go in one pass.
    if (s != d && HasAvx2()) {
      BlendRowsAvx2(PageRow(*d, dr.y) + size_t(dr.x) * PageBytesPerPixel(*d), size_t(d->stride),
                    PageRow(*s, sr.y) + size_t(sr.x) * PageBytesPerPixel(*s), size_t(s->stride),
                    bytes, size_t(sr.h), uint16_t(lv + 1), uint16_t(256 - lv));
      return;
    }
#endif
    ForEachRowPair(*s, sr, *d, dr, [&](const uint8_t* srow, uint8_t* drow, int32_t) {
      RowBlend(drow, drow, srow, bytes, lv);
    });
    return;
  }
  // 8-bit into 24-bit: the table form, which can be one below the exact one.
  uint8_t t1[256], t2[256];
  for (int i = 0; i < 256; ++i) {
    t1[i] = uint8_t((i * (lv + 1)) >> 8);
    t2[i] = uint8_t((i * (256 - lv)) >> 8);
  }
  ForEachRowPair(*s, sr, *d, dr, [&](const uint8_t* srow, uint8_t* drow, int32_t) {
    for (int32_t x = 0; x < sr.w; ++x) {
      const uint8_t* e = s->palette + srow[x] * 4;
      uint8_t* o = drow + x * 3;
      for (int k = 0; k < 3; ++k) o[k] = uint8_t(t1[o[k]] + t2[e[k]]);
    }
  });
}

void AlphaCopy(PageId src, Rect sr, PageId dst, Rect dr, int32_t level) {
  Page *s, *d;
  if (!PreparePair(src, sr, dst, dr, s, d) || d->is8bit) return;
  Page* sa = GetAlphaPage(*s);
  if (!sa) return;
  const int lv = Clamp(level, 0, 255);
  if (lv < 255 && s != d && !s->is8bit) {
    // Separate pages never share memory, so the rows go in one pass.
    AlphaSpan({PageRow(*d, dr.y) + size_t(dr.x) * 3, PageRow(*s, sr.y) + size_t(sr.x) * 3,
               PageRow(*sa, sr.y) + sr.x, size_t(d->stride), size_t(s->stride), size_t(sa->stride),
               size_t(sr.w), size_t(sr.h)},
              lv);
  } else if (lv < 255) {
    // An 8-bit source has its row expanded through the palette first; a
    // source row on the destination's own row is saved first. Either way the
    // blend reads a buffer that no write reaches (an 8-bit source is never
    // the 24-bit destination).
    const bool same_row = s == d && sr.y == dr.y;
    const size_t bytes = size_t(sr.w) * 3;
    auto row = [&](int32_t i) {
      const uint8_t* srow = PageRow(*s, sr.y + i) + sr.x * PageBytesPerPixel(*s);
      const uint8_t* arow = PageRow(*sa, sr.y + i) + sr.x;
      uint8_t* drow = PageRow(*d, dr.y + i) + size_t(dr.x) * 3;
      if (s->is8bit) {
        uint8_t* bgr = Scratch(bytes);
        for (int32_t x = 0; x < sr.w; ++x) PaletteToBgr(*s, srow[x], bgr + x * 3);
        srow = bgr;
      } else if (same_row) {
        uint8_t* saved = Scratch(bytes);
        std::memcpy(saved, srow, bytes);
        srow = saved;
      }
      AlphaRow(drow, srow, arow, size_t(sr.w), lv);
    };
    if (dr.y < sr.y) {
      for (int32_t i = 0; i < sr.h; ++i) row(i);
    } else {
      for (int32_t i = sr.h - 1; i >= 0; --i) row(i);
    }
  }
  if (Page* da = GetAlphaPage(*d)) MergeAlpha(*sa, sr, *da, dr);
}

// ---- sprite draw modes -----------------------------------------------------

void AddCopy(PageId src, Rect sr, PageId dst, Rect dr, int32_t level) {
  if (level == 255) return;
  if (level == 0) {
    PerByte24(src, sr, dst, dr, [](int dv, int sv) { return std::min(dv + sv, 255); });
    return;
  }
  const int f = Clamp(255 - int64_t(level), 0, 255);
  PerByte24(src, sr, dst, dr, [f](int dv, int sv) { return std::min(dv + (sv * f >> 8), 255); });
}

void LightenCopy(PageId src, Rect sr, PageId dst, Rect dr, int32_t level) {
  if (level == 255 || level < 0) return;
  if (level == 0) {
    PerByte24(src, sr, dst, dr, [](int dv, int sv) { return std::max(dv, sv); });
    return;
  }
  const int l = std::min(level, 256);
  PerByte24(src, sr, dst, dr,
            [l](int dv, int sv) { return (l * dv + (256 - l) * std::max(dv, sv)) >> 8; });
}

void MultiplyCopy(PageId src, Rect sr, PageId dst, Rect dr, int32_t level) {
  const int b = Clamp(int64_t(level) + 1, 1, 256);
  PerByte24(src, sr, dst, dr, [b](int dv, int sv) {
    const int m = dv * (sv + 1) >> 8;
    return (b * dv + (256 - b) * m) >> 8;
  });
}

// ---- glyph fill ------------------------------------------------------------

void GlyphFill(PageId mask, Rect mr, PageId dst, Rect dr, uint32_t colour) {
  Page *m, *d;
  if (!PreparePair(mask, mr, dst, dr, m, d) || !m->is8bit || d->is8bit) return;
  // The mask is 8-bit and the destination 24-bit, so they never share memory.
  const int32_t w = mr.w;
  uint8_t* paint = Scratch(size_t(w) * 3);
  for (int32_t x = 0; x < w; ++x) {
    paint[x * 3] = uint8_t(colour >> 16);
    paint[x * 3 + 1] = uint8_t(colour >> 8);
    paint[x * 3 + 2] = uint8_t(colour);
  }
  for (int32_t i = 0; i < mr.h; ++i) {
    const uint8_t* mrow = PageRow(*m, mr.y + i) + mr.x;
    uint8_t* drow = PageRow(*d, dr.y + i) + size_t(dr.x) * 3;
    AlphaRow(drow, paint, mrow, size_t(mr.w), 0);
  }
  if (Page* da = GetAlphaPage(*d)) MergeAlpha(*m, mr, *da, dr);
}

// ---- rotate and scale --------------------------------------------------------

void ModifyCopy(PageId src, Rect sr, PageId dst, Rect dr, double angle, double x_scale,
                double y_scale) {
  Page* s = GetPage(src);
  Page* d = GetPage(dst);
  if (!s || !d) return;
  if (!std::isfinite(angle) || !std::isfinite(x_scale) || !std::isfinite(y_scale)) return;
  if (std::fabs(x_scale) <= 0.002 || std::fabs(y_scale) <= 0.002) return;
  PixelWriter put;
  if (!MakeWriter(*s, *d, put)) return;
  Page* sa = GetAlphaPage(*s);
  Page* da = GetAlphaPage(*d);

  // Whole turns without mirroring need no rotation: a centred copy at scale
  // 1, the bilinear scaler otherwise.
  const double milli = std::trunc(angle * 1000.0);
  const bool whole_turn = std::fabs(milli) < 9.0e18 && int64_t(milli) % 360000 == 0;
  if (whole_turn && x_scale > 0 && y_scale > 0) {
    if (x_scale == 1.0 && y_scale == 1.0) {
      const Rect at{ClampToI32(int64_t(dr.x) + (int64_t(dr.w) - sr.w + 1) / 2),
                    ClampToI32(int64_t(dr.y) + (int64_t(dr.h) - sr.h + 1) / 2), 0, 0};
      Rect cs = sr, cd = at;
      if (!ClipRectPair(src, cs, dst, cd)) GrpCopyRect(src, cs, dst, cd);
      if (da) {
        cs = sr;
        cd = at;
        if (!sa) {
          GrpBoxFill(da->id, dr, 0);
        } else if (!ClipRectPair(sa->id, cs, da->id, cd)) {
          GrpCopyRect(sa->id, cs, da->id, cd);
        }
      }
    } else {
      HQGrpModifyCopy(src, sr, dst, dr, x_scale, y_scale);
      if (da) {
        if (sa) HQGrpModifyCopy(sa->id, sr, da->id, dr, x_scale, y_scale);
        else GrpBoxFill(da->id, dr, 0);
      }
    }
    return;
  }

  Rect sc = sr, dc = dr;
  if (ClipRectToSize(s->width, s->height, sc) || ClipRectToSize(d->width, d->height, dc)) return;

  const double theta = -angle * 0.017453292519444445;
  const double cs = std::cos(theta), sn = std::sin(theta);
  // 16.16 steps; |scale| > 0.002 keeps each below 2^25, and every position
  // below is a 64-bit integer.
  const int64_t H = int64_t(cs * 65536.0 / x_scale);
  const int64_t G = int64_t(-sn * 65536.0 / x_scale);
  const int64_t D = int64_t(sn * 65536.0 / y_scale);
  const int64_t C = int64_t(cs * 65536.0 / y_scale);
  const int64_t scx = int64_t(sr.x) + sr.w / 2, scy = int64_t(sr.y) + sr.h / 2;
  const int64_t dcx = int64_t(dr.x) + dr.w / 2, dcy = int64_t(dr.y) + dr.h / 2;
  const int64_t left = int64_t(sc.x) << 16, right = (int64_t(sc.x) + sc.w) << 16;
  const int64_t top = int64_t(sc.y) << 16, bottom = (int64_t(sc.y) + sc.h) << 16;

  for (int32_t y = dc.y; y < dc.y + dc.h; ++y) {
    int64_t u = (scx << 16) + H * (dc.x - dcx) + G * (y - dcy);
    int64_t v = (scy << 16) + D * (dc.x - dcx) + C * (y - dcy);
    uint8_t* drow = PageRow(*d, y);
    uint8_t* arow = da ? PageRow(*da, y) : nullptr;
    bool started = false;
    for (int32_t x = dc.x; x < dc.x + dc.w; ++x, u += H, v += D) {
      if (u < left || u >= right || v < top || v >= bottom) {
        if (started) break;
        continue;
      }
      started = true;
      const int64_t px = u >> 16, py = v >> 16;
      put(drow + size_t(x) * put.dbpp, PageRow(*s, int32_t(py)), px);
      if (arow) arow[x] = sa ? PageRow(*sa, int32_t(py))[px] : 0;
    }
  }
}

// ---- stretch ---------------------------------------------------------------

void StretchCopy(PageId src, Rect sr, PageId dst, Rect dr) {
  Page* s = GetPage(src);
  Page* d = GetPage(dst);
  if (!s || !d) return;
  PixelWriter put;
  if (!MakeWriter(*s, *d, put)) return;

  // Source clip; a clipped source shrinks the destination in proportion.
  Rect S = sr;
  if (ClipRectToSize(s->width, s->height, S)) return;
  int64_t Dx = dr.x, Dy = dr.y, Dw = dr.w, Dh = dr.h;
  if (S.w != sr.w) {
    if (sr.x < 0) Dx -= int64_t(sr.x) * dr.w / sr.w;
    Dw = Dw * S.w / sr.w;
  }
  if (S.h != sr.h) {
    if (sr.y < 0) Dy -= int64_t(sr.y) * dr.h / sr.h;
    Dh = Dh * S.h / sr.h;
  }
  // Destination clip; a clipped destination shrinks the source in proportion.
  if (Dx < INT32_MIN || Dx > INT32_MAX || Dy < INT32_MIN || Dy > INT32_MAX) return;
  if (Dw > INT32_MAX || Dh > INT32_MAX) return;  // cannot fit any page after the clip either way
  Rect Dpre{int32_t(Dx), int32_t(Dy), int32_t(std::max<int64_t>(Dw, INT32_MIN)),
            int32_t(std::max<int64_t>(Dh, INT32_MIN))};
  Rect Dc = Dpre;
  if (ClipRectToSize(d->width, d->height, Dc)) return;
  int64_t Sx = S.x, Sy = S.y, Sw = S.w, Sh = S.h;
  if (Dc.w != Dpre.w) {
    if (Dpre.x < 0) Sx -= int64_t(Dpre.x) * Sw / Dpre.w;
    Sw = int64_t(Dc.w) * Sw / Dpre.w;
  }
  if (Dc.h != Dpre.h) {
    if (Dpre.y < 0) Sy -= int64_t(Dpre.y) * Sh / Dpre.h;
    Sh = int64_t(Dc.h) * Sh / Dpre.h;
  }

  // Every index is kept inside the clipped source, whatever the proportions gave.
  const int64_t last_col = S.x + S.w - 1, last_row = S.y + S.h - 1;
  auto col = [&](int64_t i) { return std::clamp<int64_t>(Sx + i, S.x, last_col); };
  auto row_at = [&](int64_t i) { return int32_t(std::clamp<int64_t>(Sy + i, S.y, last_row)); };
  const int dbpp = put.dbpp;

  auto scale_row = [&](const uint8_t* srow, uint8_t* drow) {
    if (Sw == Dc.w) {
      for (int64_t j = 0; j < Dc.w; ++j) put(drow + j * dbpp, srow, col(j));
    } else if (Sw > Dc.w) {
      int64_t e = Sw / 2, j = 0;
      for (int64_t i = 0; i < Sw && j < Dc.w; ++i) {
        e -= Dc.w;
        if (e < 0) {
          put(drow + j++ * dbpp, srow, col(i));
          e += Sw;
        }
      }
    } else {
      int64_t cur = 0, e = Dc.w - 1;
      put(drow, srow, col(0));
      for (int64_t j = 1; j < Dc.w; ++j) {
        e -= Sw;
        if (e < 0) {
          ++cur;
          e += Dc.w;
        }
        put(drow + j * dbpp, srow, col(cur));
      }
    }
  };
  auto drow_at = [&](int64_t j) { return PageRow(*d, int32_t(Dc.y + j)) + size_t(Dc.x) * dbpp; };

  if (Sh >= Dc.h) {
    int64_t e = Sh / 2, j = 0;
    for (int64_t i = 0; i < Sh && j < Dc.h; ++i) {
      e -= Dc.h;
      if (e < 0) {
        scale_row(PageRow(*s, row_at(i)), drow_at(j++));
        e += Sh;
      }
    }
  } else {
    int64_t cur = 0, e = Dc.h - 1;
    scale_row(PageRow(*s, row_at(0)), drow_at(0));
    for (int64_t j = 1; j < Dc.h; ++j) {
      e -= Sh;
      if (e < 0) {
        ++cur;
        e += Dc.h;
        scale_row(PageRow(*s, row_at(cur)), drow_at(j));
      } else {
        std::memcpy(drow_at(j), drow_at(j - 1), size_t(Dc.w) * dbpp);
      }
    }
  }
}
