#include "graphics/page/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/page/scaler.h"
#include "graphics/sprite/dirty.h"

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
  for (int32_t i = 0; i < vr.h; ++i) {
    const uint8_t* v = PageRow(values, vr.y + i) + vr.x;
    uint8_t* a = PageRow(alpha, ar.y + i) + ar.x;
    for (int32_t k = 0; k < vr.w; ++k) a[k] = uint8_t(a[k] * (v[k] + 1) >> 8);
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

// ---- rows ------------------------------------------------------------------

void RowBlend(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t length, int f) {
  f = Clamp(f, 0, 255);
  const int wa = f + 1, wb = 256 - f;
  // The largest sum is 255 * 257, so every product fits 16 bits as well.
  for (size_t i = 0; i < length; ++i) out[i] = uint8_t((wa * a[i] + wb * b[i]) >> 8);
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
  if (p->is8bit) {
    // The whole colour takes part, so the product needs 64 bits.
    const int64_t add = lc * int64_t(colour);
    for (int32_t y = 0; y < rect.h; ++y) {
      uint8_t* row = PageRow(*p, rect.y + y) + rect.x;
      for (int32_t x = 0; x < rect.w; ++x) row[x] = uint8_t((l * row[x] + add) >> 8);
    }
  } else {
    const int64_t add[3] = {lc * ((colour >> 16) & 0xFF), lc * ((colour >> 8) & 0xFF),
                            lc * (colour & 0xFF)};
    for (int32_t y = 0; y < rect.h; ++y) {
      uint8_t* row = PageRow(*p, rect.y + y) + size_t(rect.x) * 3;
      for (int32_t x = 0; x < rect.w * 3; x += 3) {
        for (int k = 0; k < 3; ++k) row[x + k] = uint8_t((l * row[x + k] + add[k]) >> 8);
      }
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
  if (lv < 255) {
    const bool same_row = s == d && sr.y == dr.y;
    auto row = [&](int32_t i) {
      const uint8_t* srow = PageRow(*s, sr.y + i) + sr.x * PageBytesPerPixel(*s);
      const uint8_t* arow = PageRow(*sa, sr.y + i) + sr.x;
      uint8_t* drow = PageRow(*d, dr.y + i) + size_t(dr.x) * 3;
      if (same_row) {
        uint8_t* saved = Scratch(size_t(sr.w) * 3);
        std::memcpy(saved, srow, size_t(sr.w) * 3);
        srow = saved;
      }
      uint8_t bgr[3];
      for (int32_t x = 0; x < sr.w; ++x) {
        const uint8_t* c = s->is8bit ? s->palette + srow[x] * 4 : srow + x * 3;
        bgr[0] = c[0];
        bgr[1] = c[1];
        bgr[2] = c[2];
        const int t = arow[x] + lv;
        uint8_t* o = drow + x * 3;
        for (int k = 0; k < 3; ++k) o[k] = uint8_t(TransparencyBlend(o[k], bgr[k], t));
      }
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
  const int c[3] = {int((colour >> 16) & 0xFF), int((colour >> 8) & 0xFF), int(colour & 0xFF)};
  for (int32_t i = 0; i < mr.h; ++i) {
    const uint8_t* mrow = PageRow(*m, mr.y + i) + mr.x;
    uint8_t* drow = PageRow(*d, dr.y + i) + size_t(dr.x) * 3;
    for (int32_t x = 0; x < mr.w; ++x) {
      uint8_t* o = drow + x * 3;
      for (int k = 0; k < 3; ++k) o[k] = uint8_t(TransparencyBlend(o[k], c[k], mrow[x]));
    }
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
