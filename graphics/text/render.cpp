/*
 * Draws Shift-JIS text into pages in two stages: RenderText first builds an 8-bit mask of the line
 * in a private work page, where 255 is paper and lower values are ink, then fills that mask onto
 * the target in colour, effects first and the text last. A glyph comes from the live glyph cache,
 * or is drawn at four times its size and averaged down. The open font, its bitmap, the work page
 * and the cache are file-wide state, so SelectTextFont has to run before characters are measured
 * or drawn. Script calls act on the font record at the top of the current thread's stack.
 */
#include "graphics/text/render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/dirty.h"
#include "graphics/text/text_state.h"
#include "platform/font.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "shell/userconfig.h"

namespace {

const char kMincho[] = "\x96\xbe\x92\xa9";  // 明朝

FontRecord MakeDefaultRecord() {
  FontRecord r;
  SetRecordFace(r, SJ("ＭＳ ゴシック"));
  r.size = 20;
  r.width = 10;
  r.pitch = 25;
  r.colour = 0xFFFFFF;
  r.effect = kEffectNone;
  r.speed = -1;
  r.area_width = 640;
  r.area_height = 480;
  return r;
}

// Mode 0 draws at scale 1, mode 2 drops to scale 1 while the player is skipping, and other values
// draw at scale 4.
int g_antialias = 1;
// Used for a single draw: RenderText takes it and sets it back to 0, which means no override.
int32_t g_width_override = 0;
int32_t g_advances[kAdvanceListSize];
// A copy of g_advances taken at the end of each storing measurement; g_advance_count serves both.
int32_t g_advances_twin[kAdvanceListSize];
int g_advance_count = 0;
GlyphCache g_cache;
FontHooks g_font_hooks;
std::vector<std::string> g_run_fonts;  // newest first

// The platform font and glyph bitmap of the current record and scale.
struct GlyphState {
  // font, face, lh and lw describe the open font and form the key by which SelectTextFont decides
  // to keep it. bits is bw x bh bytes, one per pixel, with no padding between rows.
  platform::FontFacePtr font;
  std::string face;
  int lh = 0, lw = 0;
  std::vector<uint8_t> bits;
  int bw = 0, bh = 0;
} g_gdi;

// 64 MiB: the bitmap of a 1,000-pixel font at scale 4 needs half of it.
constexpr uint64_t kMaxGlyphBitmapBytes = uint64_t(64) << 20;

PageId g_work = kNoPage;
int32_t g_work_w = 0, g_work_h = 0;

void ReportCacheReject(const std::string& name, const std::string& why) {
  std::string line = "glyph cache " + platform::Cp932ToUtf8(name) + " ignored: " + why;
  std::fprintf(stderr, "%s\n", line.c_str());
  DebugLogWrite(line);
}

// A glyph bitmap at least w x h, filled with paper. A font so large that its
// bitmap would pass kMaxGlyphBitmapBytes gets none: its glyphs draw blank.
void ClearBitmap(int w, int h) {
  // The bitmap can only grow while it exists, so the test uses the larger of the old and new
  // sides, multiplied on 64 bits. A font 1,000 high and 500 wide asks for 8,000 x 4,002 bytes at
  // scale 4, about 32 million, and passes. After a refusal both sides are 0, so a later, smaller
  // request starts afresh.
  if (uint64_t(std::max(w, g_gdi.bw)) * uint64_t(std::max(h, g_gdi.bh)) > kMaxGlyphBitmapBytes) {
    g_gdi.bits.clear();
    g_gdi.bits.shrink_to_fit();
    g_gdi.bw = g_gdi.bh = 0;
    return;
  }
  // A change of either side changes the row layout, so the buffer is refilled whole; otherwise the
  // larger bitmap is kept and wiped from end to end.
  if (w > g_gdi.bw || h > g_gdi.bh) {
    g_gdi.bw = std::max(w, g_gdi.bw);
    g_gdi.bh = std::max(h, g_gdi.bh);
    g_gdi.bits.assign(size_t(g_gdi.bw) * size_t(g_gdi.bh), 255);
  } else {
    std::fill(g_gdi.bits.begin(), g_gdi.bits.end(), 255);
  }
}

void DrawChar(platform::FontFace* font, uint32_t code, int x, int y) {
  platform::FontDrawChar(font, code, g_gdi.bits.data(), g_gdi.bw, g_gdi.bw, g_gdi.bh, x, y);
}

// The 20-weight box filter: each output pixel takes the 4 x 4 block below
// it, the four inner samples counted twice. Samples outside the bitmap read
// as paper, so a glyph wider than its bitmap is never read past its row.
void Reduce4x4(const uint8_t* bm, int bw, int bh, int col0, int rows, int cols, uint8_t* out,
               size_t out_stride) {
  auto at = [&](int r, int c) -> int {
    return (r >= 0 && r < bh && c >= 0 && c < bw) ? bm[size_t(r) * size_t(bw) + size_t(c)] : 255;
  };
  for (int r = 0; r < rows; ++r) {
    uint8_t* o = out + size_t(r) * out_stride;
    for (int k = 0; k < cols; ++k) {
      // The weights add up to 20, so an all-paper block gives 5100 / 20 = 255 and the result fits
      // a byte. One black sample in an otherwise white block gives 242 at the border and 229 in
      // the middle.
      int c0 = col0 + 4 * k, r0 = 4 * r, sum = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) sum += at(r0 + i, c0 + j);
      sum += at(r0 + 1, c0 + 1) + at(r0 + 1, c0 + 2) + at(r0 + 2, c0 + 1) + at(r0 + 2, c0 + 2);
      o[k] = uint8_t(sum / 20);
    }
  }
}

// The page is as wide as the client area and as high as the font size, and is reused only on an
// exact match. If creation fails, g_work is kNoPage, so the next call tries again whatever sizes
// were noted.
bool EnsureWorkPage(int32_t size) {
  int32_t w = std::max(1, GetClientWidth()), h = std::max(1, size);
  if (g_work != kNoPage && GetPage(g_work) && g_work_w == w && g_work_h == h) return true;
  if (g_work != kNoPage) ReleasePage(g_work, 1);
  g_work = CreatePage8(w, h, 1);
  g_work_w = w;
  g_work_h = h;
  return g_work != kNoPage;
}

// Both strings are Shift-JIS bytes; a face name in UTF-8 would not match.
bool IsMinchoFace(std::string_view face) { return platform::SjisFindStr(face, kMincho) != std::string_view::npos; }

// The smart setting goes into the name because it affects the ink: at 0, a mincho glyph is struck
// four times, so its stored rows differ.
std::string CacheFileName(std::string_view face, uint32_t w4, uint32_t h4) {
  return GlyphCacheFileName(face, w4, h4, GetFontCacheSmart() == 1);
}

// The smallest rectangle holding both, on 64 bits.
Rect Union(const Rect& a, const Rect& b) {
  // For {10, 10, 20, 20} and {8, 9, 20, 20} this gives {8, 9, 22, 21}.
  int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int64_t x1 = std::max(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
  int64_t y1 = std::max(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
  return Rect{int32_t(x0), int32_t(y0), PenSum(x1 - x0), PenSum(y1 - y0)};
}

// Every builtin below leaves through here, on its error paths too, so a call pushes exactly one
// value for the script.
int Result0() {
  PushInt(0);
  return 0;
}

}  // namespace

// ---- records -------------------------------------------------------------------

const FontRecord& DefaultFontRecord() {
  static const FontRecord r = MakeDefaultRecord();
  return r;
}

void SetRecordFace(FontRecord& rec, std::string_view face) {
  // The name is cut to leave room for a terminator, and clearing the whole field first supplies
  // it. The mincho flag is derived from the name as stored, so a face written without this
  // function would leave the flag stale.
  face = face.substr(0, face.find('\0'));
  size_t n = platform::SjisCutLength(face, kFaceFieldSize - 1);
  std::memset(rec.face, 0, sizeof rec.face);
  std::memcpy(rec.face, face.data(), n);
  rec.mincho = IsMinchoFace(rec.face) ? 1 : 0;
}

int GetAntialiasMode() { return g_antialias; }
void SetAntialiasMode(int mode) { g_antialias = mode; }
int TextScale() {
  if (g_antialias == 0) return 1;
  if (g_antialias == 2 && IsSkipping()) return 1;
  return 4;
}

// The lead byte goes in the low half: 亜, bytes 88 9F, becomes 0x9F88, not 0x889F. The glyph cache
// is indexed by this form. *pos must lie inside the string, and it moves on by one or two bytes.
uint32_t NextSjisCode(std::string_view s, size_t* pos) {
  size_t i = *pos;
  size_t n = platform::SjisCharLen(s, i);
  uint32_t code = static_cast<unsigned char>(s[i]);
  if (n == 2) code |= uint32_t(static_cast<unsigned char>(s[i + 1])) << 8;
  *pos = i + n;
  return code;
}

int IsGlyphCacheUsable(const FontRecord& rec, int scale) {
  // A cached glyph holds its rows at the anti-aliased size only.
  if (scale != 4 || !GlyphCacheOpen(g_cache) || rec.size <= 0 || rec.width <= 0) return 0;
  // Width, height and face must all agree: a record of size 20 and width 10 needs a cache of
  // height4 80 and width4 40. The products are taken on 64 bits so that a huge size cannot wrap
  // into a match.
  return g_cache.height4 == uint64_t(scale) * uint64_t(rec.size) &&
                 g_cache.width4 == uint64_t(scale) * uint64_t(rec.width) &&
                 std::strncmp(g_cache.face, rec.face, kFaceFieldSize) == 0
             ? 1
             : 0;
}

// A snapshot for the cache and scale of this moment; it has to be taken again after the face, size
// or width changes.
void UpdateCacheUsable(FontRecord& rec) { rec.cache_usable = IsGlyphCacheUsable(rec, TextScale()); }

// ---- measuring ---------------------------------------------------------------------

// The record's flag holds only while the open cache still fits it: a cache
// opened since for another size would hand out rows the work page has not.
int EffectiveCacheUsable(const FontRecord& rec, int scale) {
  // The recheck can only withdraw the flag. A record marked 0 keeps drawing from the font even if
  // a fitting cache is opened later.
  return rec.cache_usable && IsGlyphCacheUsable(rec, scale) ? 1 : 0;
}

// Makes g_gdi match the record and returns whether the glyph cache may be used for it. CharAdvance
// and DrawChar work with whatever font this left open.
int SelectTextFont(FontRecord& rec, int scale) {
  // On 64 bits, so that no size a script gives overflows; a size that large
  // then fails where its bitmap is allocated.
  auto logical = [](int64_t v) { return int(std::clamp<int64_t>(v, 1, int64_t(1) << 28)); };
  // The cap of 2^28 also keeps 4 * lw and lh + 2 within an int below. An odd size widens the cell
  // by half a pixel: size 25 and width 12 at scale 4 give lh 100 and lw 50, while size 20 and
  // width 10 give 80 and 40.
  int lh = logical(int64_t(scale) * rec.size);
  int lw = logical(int64_t(scale) * rec.width + ((rec.size & 1) ? scale / 2 : 0));
  if (g_gdi.font && g_gdi.face == rec.face && g_gdi.lh == lh && g_gdi.lw == lw)
    return EffectiveCacheUsable(rec, scale);
  int pitch = platform::kPitchDefault;
  // A font that the installed hook claims as private gets its pitch from the record; others take
  // the platform default.
  if (g_font_hooks.is_private_font && g_font_hooks.is_private_font(rec.face))
    pitch = rec.proportional ? platform::kPitchVariable : platform::kPitchFixed;
  g_gdi.font = platform::OpenFont(rec.face, lh, lw, pitch);
  g_gdi.face = rec.face;
  g_gdi.lh = lh;
  g_gdi.lw = lw;
  // Made anew at the new font's size: a bitmap left large by an earlier
  // font would be filled whole for every glyph drawn.
  g_gdi.bits = std::vector<uint8_t>();
  g_gdi.bw = g_gdi.bh = 0;
  ClearBitmap(4 * lw, lh + 2);
  return EffectiveCacheUsable(rec, scale);
}

int CharAdvance(FontRecord&, uint32_t code, int scale, bool usable, bool one_byte_narrow) {
  // A cached advance is already in final pixels and had any narrowing applied before it was
  // stored, so it is returned untouched.
  if (usable && GlyphCached(g_cache, code)) return g_cache.advance[code];
  int cx = platform::FontCharExtent(g_gdi.font.get(), code);
  if (scale != 4) return cx;
  // Rounds the four-times extent up: 37 becomes 10. One-byte codes are then drawn a pixel tighter,
  // 9 here; two-byte codes are far above 256 because their trail byte sits in the high half. The
  // result is held at 0 so the pen cannot move backwards.
  int a = (cx + 3) / 4;
  if (one_byte_narrow && code <= 256) a -= 1;
  return std::max(0, a);
}

void AdvanceListClear() { g_advance_count = 0; }
void AdvanceListAppend(int32_t advance) {
  // Advances past the end of the list are dropped, but Measure still counts them in the width.
  if (g_advance_count < kAdvanceListSize) g_advances[g_advance_count++] = advance;
}
int AdvanceListCount() { return g_advance_count; }

namespace {

// The advances of every character (the list keeps the first 892).
int32_t Measure(FontRecord& rec, std::string_view text, bool store, std::vector<int32_t>* out) {
  // Also opens the font for the record as a side effect. out receives one entry per character, not
  // per byte, which is how RenderText indexes it.
  int scale = TextScale();
  bool usable = SelectTextFont(rec, scale) != 0;
  int64_t width = 0;
  if (store) AdvanceListClear();
  for (size_t i = 0; i < text.size();) {
    uint32_t code = NextSjisCode(text, &i);
    int a = CharAdvance(rec, code, scale, usable, true);
    width += a;
    if (store) AdvanceListAppend(a);
    if (out) out->push_back(a);
  }
  if (store) std::memcpy(g_advances_twin, g_advances, sizeof g_advances);
  return PenSum(width);
}

}  // namespace

// The height is the plain font size; the room that effects take is left out.
TextExtent MeasureText(FontRecord& rec, std::string_view text, bool store) {
  TextExtent e;
  e.width = Measure(rec, text, store, nullptr);
  e.height = rec.size;
  return e;
}

// ---- drawing -------------------------------------------------------------------------

void SetRenderWidthOverride(int32_t width) { g_width_override = width; }

void ReleaseTextWorkPage() {
  if (g_work != kNoPage) ReleasePage(g_work, 1);
  g_work = kNoPage;
  g_work_w = g_work_h = 0;
}

// Returns the width to move the pen by, without the spill of effects, and leaves rec->x to the
// caller. Empty text or a missing work page returns 0 with *out untouched and a width override
// still pending.
int32_t RenderText(FontRecord* rec, PageId page, std::string_view text, Rect* out, bool store) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return 0;
  static FontRecord fallback;
  // Measuring and font selection take a record they may change, so the default is copied, afresh
  // on each call.
  if (!rec) {
    fallback = DefaultFontRecord();
    rec = &fallback;
  }
  if (!EnsureWorkPage(rec->size)) return 0;
  Page* wp = GetPage(g_work);
  // Ink left from the previous line would otherwise be filled in again with this one.
  std::fill(wp->bits, wp->bits + size_t(wp->stride) * size_t(wp->height), 255);
  std::vector<int32_t> adv;
  adv.reserve(text.size());
  int32_t W = Measure(*rec, text, store, &adv);
  int32_t H = rec->size;
  Rect rect{rec->x, rec->y, W, H};
  // The override changes the filled area and the returned width; the characters keep their own
  // measured positions.
  if (g_width_override != 0) {
    W = PenSum(int64_t(g_width_override) + 1);
    rect.w = W;
    g_width_override = 0;
  }
  int32_t size = rec->size;
  // Effect distances grow with the font: size 20 gives J9 = 2 and J = 1, size 36 gives 4 and 2.
  int32_t J9 = std::max(1, size / 9), J = std::max(1, size / 18);
  int scale = TextScale();
  bool usable = SelectTextFont(*rec, scale) != 0;
  bool triple = rec->mincho && GetFontCacheSmart() == 0;
  int32_t ww = wp->width, wh = wp->height;
  int32_t rows = std::min(size, wh);
  platform::FontFace* font = g_gdi.font.get();

  // The mask, character by character.
  int32_t p = 0;
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++k) {
    uint32_t code = NextSjisCode(text, &i);
    int32_t a = adv[k];
    // Past the right edge col stops at the row's end and cols below is 0 or less, so nothing is
    // written.
    uint8_t* col = PageRow(*wp, 0) + std::clamp(p, 0, ww);
    // The cache copies whole glyphs and is given no clipping bounds, so it is read and filled only
    // when the full advance and height fit the work page.
    bool fits = p + a <= ww && size <= wh;
    if (usable && GlyphCached(g_cache, code) && fits) {
      GlyphCacheFetch(g_cache, code, col, size_t(wp->stride));
    } else {
      // With ww 800, p 792 and an advance of 20, only the first 8 columns are drawn.
      int32_t cols = std::min(a, ww - p);
      if (scale == 4) {
        // The samples read back are centred on the x passed to DrawChar. An advance of 10 draws at
        // 41 and reads columns 20 to 59, so 8 * a + 8 leaves margin on both sides.
        ClearBitmap(std::max(4 * g_gdi.lw, 8 * a + 8), g_gdi.lh + 2);
        DrawChar(font, code, 4 * a + 1, 1);
        // The four strikes lie two samples apart, half a final pixel, which thickens the strokes.
        if (triple) {
          DrawChar(font, code, 4 * a - 1, 1);
          DrawChar(font, code, 4 * a + 1, -1);
          DrawChar(font, code, 4 * a - 1, -1);
        }
        if (cols > 0 && !g_gdi.bits.empty())
          Reduce4x4(g_gdi.bits.data(), g_gdi.bw, g_gdi.bh, 2 * a, rows, cols, col,
                    size_t(wp->stride));
      } else {
        // The same centring at scale 1: an advance of 10 draws at x 10 and copies columns 5 to 14.
        // If the bitmap was refused, bh is 0 and the loop copies nothing.
        ClearBitmap(std::max(4 * g_gdi.lw, 2 * a + 4), g_gdi.lh + 2);
        DrawChar(font, code, a, 0);
        if (triple) DrawChar(font, code, a + 1, 0);
        for (int32_t r = 0; cols > 0 && r < rows && r < g_gdi.bh; ++r)
          std::memcpy(col + size_t(r) * size_t(wp->stride),
                      g_gdi.bits.data() + size_t(r) * size_t(g_gdi.bw) + size_t(a / 2),
                      size_t(std::min(cols, g_gdi.bw - a / 2)));
      }
      // Stored before the bold pass, so cached glyphs stay plain and the setting can change
      // without spoiling them.
      if (usable && !GlyphCached(g_cache, code) && fits)
        GlyphCacheStore(g_cache, code, a, col, size_t(wp->stride));
    }
    p += a;
  }

  // Bold: ink spreads one pixel right and down, inside the work page.
  if (GetFontBold()) {
    // Each pixel takes the darkest of itself and its right, lower and lower-right neighbours.
    // Going forward, those neighbours are still unchanged, so the ink grows by one pixel and does
    // not run on. Stopping at p - 2 keeps c + 1 inside the text.
    int32_t last_col = std::min(p, ww) - 2;
    for (int32_t r = 0; r <= size - 2 && r + 1 < wh; ++r) {
      uint8_t* a = PageRow(*wp, r);
      uint8_t* b = PageRow(*wp, r + 1);
      for (int32_t c = 0; c <= last_col; ++c)
        a[c] = std::min({a[c], a[c + 1], b[c], b[c + 1]});
    }
  }

  // Effects, then the text itself. Every draw widens the reported rectangle
  // to what it covered, so a ring reaching left of or above the pen is
  // repainted too.
  Rect drawn = rect;
  auto draw = [&](int32_t dx, int32_t dy, uint32_t colour) {
    Rect src{0, 0, W, H};
    Rect dst{PenSum(int64_t(rec->x) + dx), PenSum(int64_t(rec->y) + dy), W, H};
    // Nothing visible is left after clipping, so the draw is skipped and the reported rectangle
    // does not grow.
    if (ClipRectPair(g_work, src, page, dst) != 0) return;
    GlyphFill(g_work, src, page, dst, colour);
    drawn = Union(drawn, dst);
  };
  // The one effect value gives both the kind of effect, through EffectType, and the fill colour.
  uint32_t E = uint32_t(rec->effect);
  auto ring = [&](uint32_t c) {
    const int32_t d[8][2] = {{J, J}, {-J, J}, {J, -J}, {-J, -J}, {J, 0}, {-J, 0}, {0, -J}, {0, J}};
    for (const auto& o : d) draw(o[0], o[1], c);
  };
  int type = EffectType(rec->effect);
  int32_t gw = 0, gh = 0;
  switch (type) {
    case 0:
      draw(J9, J, E);
      gw = J9 + 1, gh = J;
      break;
    case 1:
      ring(E);
      gw = J9 + 1, gh = J;
      break;
    case 2:
      ring(E);
      draw(2 * J, 2 * J, E);
      draw(2 * J, J, E);
      gw = 2 * J9 + 1, gh = 2 * J;
      break;
    case 3:
      // The OR lifts each colour channel to at least 128, so a black effect casts a grey shadow.
      // The ring comes after it and covers the overlap.
      draw(2 * J, 2 * J, E | 0x808080);
      draw(2 * J, J, E | 0x808080);
      ring(E);
      gw = 2 * J9 + 1, gh = 2 * J;
      break;
    case 4:
    case 5:
    case 6:
    case 7: {
      // The user's settings switch the shadow and the outline separately. Type 5 puts the shadow
      // one pixel further right, and types 6 and 7 use the effect colour without lightening it.
      // The growth below is added whatever the settings.
      if (GetFontShadow()) {
        int32_t sx = type == 5 ? 2 * J + 1 : 2 * J;
        uint32_t sc = type >= 6 ? E : (E | 0x505050);
        draw(sx, 2 * J, sc);
        draw(sx, 2 * J, sc);
      }
      if (GetFuchidori()) ring(E);
      gw = 2 * J9 + 1, gh = 2 * J;
      break;
    }
    default:
      break;
  }
  // Only the repaint rectangle grows, not W. For type 2 at size 20 it gains 5 columns and 2 rows.
  rect.w = PenSum(int64_t(rect.w) + gw);
  rect.h = PenSum(int64_t(rect.h) + gh);
  draw(0, 0, uint32_t(rec->colour));
  rect = Union(rect, drawn);
  InvalidatePageRect(page, rect);
  if (out) *out = rect;
  return W;
}

// ---- the glyph cache ------------------------------------------------------------------

GlyphCache& LiveGlyphCache() { return g_cache; }

void FontCacheFlush() {
  // Closes the cache in every case, but writes it only when it holds new glyphs and saving is
  // allowed; otherwise those glyphs are dropped. The name is built from the cache's own fields, so
  // this must come before the close.
  if (!GlyphCacheOpen(g_cache)) return;
  if (IsLoadSaveDisabled() != 1 && g_cache.dirty) {
    std::string name = "savedata\\" + CacheFileName(g_cache.face, g_cache.width4, g_cache.height4);
    std::vector<uint8_t> bytes = SerializeGlyphCache(g_cache);
    platform::WriteFileAtomic(SavePath(name), bytes.data(), bytes.size());  // a failure is silent
  }
  GlyphCacheClose(g_cache);
}

void OpenFontCache(std::string_view face, uint32_t width4, uint32_t height4) {
  // There is one live cache, so the old one has to be saved before the reset wipes it. An empty
  // face just leaves caching off.
  FontCacheFlush();
  face = face.substr(0, face.find('\0'));
  GlyphCacheReset(g_cache, face, width4, height4);
  if (face.empty()) {
    GlyphCacheClose(g_cache);
    return;
  }
  std::string name = CacheFileName(face, width4, height4);
  std::vector<uint8_t> bytes;
  bool have = false;
  // A file found by the resource lookup wins over the one in savedata. If it exists but cannot be
  // read, savedata is not tried and the cache starts empty.
  if (FileExists(name)) {
    ResourceStream s = TryOpenResource(name);
    have = s && s.ReadAll(&bytes);
  } else {
    uint64_t t = 0;
    have = platform::ReadWholeFile(SavePath("savedata\\" + name), &bytes, &t);
  }
  if (!have) return;  // no file yet: an empty cache
  std::string why;
  if (!ParseGlyphCacheFile(bytes, face, width4, height4, &g_cache, &why)) {
    ReportCacheReject(name, why);
    // Clears whatever a failed parse may have left, so the cache starts empty but open and fills
    // up as text is drawn.
    GlyphCacheReset(g_cache, face, width4, height4);
  }
}

// Built once and kept for the run, so the returned view stays valid. Every entry is two bytes,
// lead byte first, which is why the kanji loop stops at 2 * 2222 bytes.
std::string_view FontCachePrebuildList() {
  static const std::string list = [] {
    std::string s = SJ("　、。・：？！゛々ー―～…“”（）｛｝「」『』＝＜＞％＆☆♪ｗ");
    auto add_range = [&s](unsigned from, unsigned to) {
      for (unsigned c = from; c <= to; ++c) {
        unsigned trail = c & 0xFF;
        // Steps over values that are no Shift-JIS trail byte, such as 0x837F in the middle of the
        // katakana.
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC) continue;
        s += char(c >> 8);
        s += char(trail);
      }
    };
    add_range(0x829F, 0x82F1);  // ぁ … ん
    add_range(0x8340, 0x8396);  // ァ … ヶ
    s += SJ("〝〟");
    // Then the kanji in JIS order from 亜 until the list holds 2,222.
    for (unsigned c = 0x889F; s.size() < 2 * 2222 && c <= 0x9872; ++c) {
      // Here the gaps fall between lead bytes: after 0x88FC the next code accepted is 0x8940.
      unsigned trail = c & 0xFF;
      if (trail < 0x40 || trail == 0x7F || trail > 0xFC) continue;
      s += char(c >> 8);
      s += char(trail);
    }
    return s;
  }();
  return list;
}

namespace {

// Works on its own cache, font and bitmap, so the live ones are not disturbed. Missing or
// out-of-range settings end it quietly.
void BuildCacheFrom(const char* name_key, const char* height_key, const char* width_key) {
  std::string face = GetEnvString(name_key, "");
  int fh = GetEnvInt(height_key, 0), fw = GetEnvInt(width_key, 0);
  if (face.empty() || fh <= 0 || fw <= 0 || fh > int(kGlyphMaxSize4 / 4) || fw > 1024) return;
  uint32_t w4 = uint32_t(fw) * 4, h4 = uint32_t(fh) * 4;
  bool smart = GetFontCacheSmart() == 1;
  std::string path = SavePath("savedata\\" + GlyphCacheFileName(face, w4, h4, smart));
  // An existing file is left alone, which keeps glyphs added to it during play.
  if (platform::IsRegularFile(path)) return;
  GlyphCache c;
  GlyphCacheReset(c, face, w4, h4);
  bool mincho = IsMinchoFace(face);
  // The same cell rule as in SelectTextFont, odd sizes included; otherwise prebuilt glyphs would
  // differ from those drawn live.
  int lh = fh * 4, lw = fw * 4 + ((fh & 1) ? 2 : 0);
  platform::FontFacePtr font = platform::OpenFont(face, lh, lw, platform::kPitchDefault);
  std::vector<uint8_t> bm, out;
  std::string_view list = FontCachePrebuildList();
  for (size_t i = 0; i < list.size();) {
    uint32_t code = NextSjisCode(list, &i);
    int cx = platform::FontCharExtent(font.get(), code);
    // Rounded as in CharAdvance, but without the one-byte narrowing, since the list has only
    // two-byte characters.
    int a = std::clamp((cx + 3) / 4, 0, 255);
    if (a == 0) continue;
    int bw = std::max(4 * lw, 8 * a + 8), bh = lh + 2;
    bm.assign(size_t(bw) * size_t(bh), 255);
    auto put = [&](int x, int y) {
      platform::FontDrawChar(font.get(), code, bm.data(), bw, bw, bh, x, y);
    };
    // The glyph is centred in the bitmap. With an advance of 20 and lw 40, bw is 168, the centre
    // is 84 and the reduction reads columns 44 to 123.
    put(bw / 2 + 1, 1);
    if (mincho && !smart) {
      put(bw / 2 - 1, 1);
      put(bw / 2 + 1, -1);
      put(bw / 2 - 1, -1);
    }
    out.assign(size_t(a) * size_t(fh), 255);
    Reduce4x4(bm.data(), bw, bh, bw / 2 - 2 * a, fh, a, out.data(), size_t(a));
    GlyphCacheStore(c, code, a, out.data(), size_t(a));
  }
  platform::MakeFolders(SavePath("savedata"));
  std::vector<uint8_t> bytes = SerializeGlyphCache(c);
  platform::WriteFileAtomic(path, bytes.data(), bytes.size());
}

}  // namespace

void BuildFontCache() { BuildCacheFrom("FC_NAME", "FC_HEIGHT", "FC_WIDTH"); }
void BuildFontCache2() { BuildCacheFrom("FC_NAME2", "FC_HEIGHT2", "FC_WIDTH2"); }

// ---- fonts for the run -------------------------------------------------------------------

void RemoveFont() {
  // The platform removes all run fonts in one call, so the list is emptied with it.
  if (!g_run_fonts.empty()) platform::RemoveRunFonts();
  g_run_fonts.clear();
}
int RunFontCount() { return int(g_run_fonts.size()); }

FontHooks& GetFontHooks() { return g_font_hooks; }

// ---- per-thread records -----------------------------------------------------------------

FontRecord* TopFontRecord(ScriptThread* t) { return t ? t->font_stack : nullptr; }

// The thread owns its records. Each is unlinked before it is deleted, so the stack stays valid
// throughout.
void ReleaseThreadFonts(ScriptThread* t) {
  while (t->font_stack) {
    FontRecord* r = t->font_stack;
    t->font_stack = r->previous;
    delete r;
  }
}

void ResetFontStateForTests() {
  // Comes first because it may still write new glyphs to disk. The font hooks are left installed.
  FontCacheFlush();
  GlyphCacheClose(g_cache);
  ReleaseTextWorkPage();
  g_gdi = GlyphState{};
  g_antialias = 1;
  g_width_override = 0;
  g_advance_count = 0;
  RemoveFont();
}

namespace {

// The new record starts from the defaults on the current display page, not from the record it
// covers.
FontRecord* PushDefault(ScriptThread* t) {
  auto* r = new FontRecord(DefaultFontRecord());
  r->page = GetDisplayPage();
  r->previous = t->font_stack;
  t->font_stack = r;
  return r;
}

// Gives an empty stack a default record that stays there, so callers need no null check.
// TopFontRecord, in contrast, returns null.
FontRecord* Top() {
  ScriptThread* t = CurrentThread();
  return t->font_stack ? t->font_stack : PushDefault(t);
}

// A loose file by a Shift-JIS relative name, whatever the case on disk.
std::string LooseFile(std::string_view sjis_name) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < sjis_name.size();) {
    // Split by character because a trail byte can equal a backslash: 表 is 95 5C. Empty parts are
    // dropped, so leading or doubled separators do no harm.
    size_t n = platform::SjisCharLen(sjis_name, i);
    if (n == 1 && (sjis_name[i] == '\\' || sjis_name[i] == '/')) {
      if (!cur.empty()) parts.push_back(platform::Cp932ToUtf8(cur));
      cur.clear();
    } else {
      cur.append(sjis_name.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) parts.push_back(platform::Cp932ToUtf8(cur));
  if (parts.empty()) return {};
  std::string path = platform::ResolvePathNoCase(platform::CurrentDirectory(), parts);
  return !path.empty() && platform::IsRegularFile(path) ? path : std::string();
}

}  // namespace

namespace builtins {

int fontout_push(int) {
  PushDefault(CurrentThread());
  return Result0();
}

int fontout_pop(int) {
  ScriptThread* t = CurrentThread();
  // Popping an empty stack does nothing.
  if (FontRecord* r = t->font_stack) {
    t->font_stack = r->previous;
    delete r;
  }
  return Result0();
}

int fontout_locate(int argc) {
  BuiltinArgs a("fontout_locate", argc);
  int32_t page = a.Int(0), x = a.Int(1), y = a.Int(2);
  if (a.bad) return Result0();
  FontRecord* r = Top();
  // A bad page is reported and replaced by the display page; the position is still taken over.
  if (IsBadPage(page)) {
    ScriptError("%s", SJ("fontout_locate: 出力先ページが存在しません"));
    page = GetDisplayPage();
  }
  r->page = page;
  r->x = x;
  r->y = y;
  return Result0();
}

int fontout_color(int argc) {
  BuiltinArgs a("fontout_color", argc);
  // Leaving out the effect switches it off; it does not keep the previous one.
  int32_t colour = a.Int(0), effect = a.IntOr(1, kEffectNone);
  if (a.bad) return Result0();
  FontRecord* r = Top();
  r->colour = colour;
  r->effect = effect;
  return Result0();
}

int fontout_font(int argc) {
  BuiltinArgs a("fontout_font", argc);
  std::string face = a.Text(0);
  int32_t size = a.IntOr(1, 20);
  if (a.bad) return Result0();
  FontRecord* r = Top();
  SetRecordFace(*r, face);
  // An omitted size becomes 20, while an omitted width, pitch or proportional flag keeps its
  // value. The cache flag comes last because it depends on the new face, size and width.
  r->size = size;
  r->width = a.IntOr(2, r->width);
  r->pitch = a.IntOr(3, r->pitch);
  r->proportional = a.IntOr(4, r->proportional);
  UpdateCacheUsable(*r);
  return Result0();
}

int fontout(int argc) {
  BuiltinArgs a("fontout", argc);
  std::string text = a.Text(0);
  if (a.bad) return Result0();
  FontRecord* r = Top();
  if (IsBadPage(r->page)) {
    ScriptError("%s", SJ("fontout: 出力先ページが存在しません"));
    return Result0();
  }
  // Without both box sizes the text is drawn at the pen, which then moves to its end.
  if (argc < 3) {
    r->x = PenSum(int64_t(r->x) + RenderText(r, r->page, text, nullptr, true));
    return Result0();
  }
  int32_t box_w = a.Int(1), box_h = a.Int(2), align = a.IntOr(3, 0);
  if (a.bad) return Result0();
  int32_t keep_y = r->y;
  // Measured without storing, as the draw below records the advances.
  int32_t w = MeasureText(*r, text, false).width;
  // -2 aligns right, -1 left, anything else centres. With x 100, a box 200 wide and text 80 wide,
  // the text starts at 220, 100 or 160. Vertically it is centred in each case; afterwards y is
  // restored, but x stays at the end of the text.
  if (align == -2) r->x = PenSum(int64_t(r->x) + box_w - w);
  else if (align != -1) r->x = PenSum(int64_t(r->x) + (int64_t(box_w) - w) / 2);
  r->y = PenSum(int64_t(r->y) + (int64_t(box_h) - r->size) / 2);
  r->x = PenSum(int64_t(r->x) + RenderText(r, r->page, text, nullptr, true));
  r->y = keep_y;
  return Result0();
}

int fontout_antialias(int argc) {
  BuiltinArgs a("fontout_antialias", argc);
  int32_t mode = a.Int(0);
  if (!a.bad) SetAntialiasMode(mode);
  return Result0();
}

int set_font_cache(int argc) {
  BuiltinArgs a("set_font_cache", argc);
  std::string face = a.Text(0);
  int32_t height = a.Int(1), width = a.Int(2);
  if (a.bad) return Result0();
  // The script gives height before width, while OpenFontCache takes width first, both at four
  // times their size.
  OpenFontCache(face, uint32_t(width) * 4, uint32_t(height) * 4);
  return Result0();
}

int load_font(int argc) {
  BuiltinArgs a("load_font", argc);
  std::string name = a.Text(0);
  if (a.bad) return Result0();
  // Looked up under the current directory first, then in its font folder.
  std::string path = LooseFile(name);
  if (path.empty()) path = LooseFile("font\\" + name);
  if (path.empty()) {
    ScriptError(SJ("load_font: ファイル[%s]が存在しません"), name.c_str());
    return Result0();
  }
  g_run_fonts.insert(g_run_fonts.begin(), path);
  platform::AddRunFont(path);
  return Result0();
}

}  // namespace builtins
