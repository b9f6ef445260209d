/*
 * Keeps the live pages in one map that owns them, hands out their ids, and clips rectangles for
 * drawing. CreatePage builds a page completely before it enters the map, and the other creation
 * calls go through it. Releases end in FreePage, which tells the listeners, detaches the page
 * where it serves as an alpha page, and only then erases the entry and its memory. Other code
 * holds ids and turns them into pointers with GetPage, so a pointer must not be kept across a
 * release. The map, the id counter and the callbacks are plain globals without a lock.
 */
#include "graphics/page/page.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/sys.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"

namespace {

// Ordered by id, which is creation order; the newest page is the last entry.
std::map<PageId, std::unique_ptr<Page>> g_pages;
PageId g_next_id = kFirstPageId;
// Stays false until the counter has passed kLastPageId once; until then no id can repeat, so
// NextPageId skips the map lookup.
bool g_ids_wrapped = false;
// Entries are only ever appended, so a listener added twice is called twice for each release.
std::vector<void (*)(PageId)> g_release_listeners;
int (*g_in_use_query)(PageId) = nullptr;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

PageId NextPageId() {
  // After a wrap (some 268 million pages) ids still in use are skipped.
  for (;;) {
    PageId id = g_next_id;
    if (g_next_id == kLastPageId) {
      g_next_id = kFirstPageId;
      g_ids_wrapped = true;
    } else {
      ++g_next_id;
    }
    if (!g_ids_wrapped || !g_pages.count(id)) return id;
  }
}

void FillGreyPalette(Page& page) {
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = page.palette + i * 4;
    e[0] = e[1] = e[2] = uint8_t(i);
    e[3] = 0;
  }
}

// An id that is not live is ignored, which lets callers work through a list of ids gathered
// earlier even if a listener has released some of them meanwhile.
void FreePage(PageId id) {
  auto it = g_pages.find(id);
  if (it == g_pages.end()) return;
  // Listeners may look the page up one last time; copy in case one registers another.
  std::vector<void (*)(PageId)> listeners = g_release_listeners;
  for (auto* fn : listeners) fn(id);
  // No page keeps a dangling alpha reference to the released one.
  for (auto& [other_id, other] : g_pages) {
    if (other->alpha == id) {
      other->alpha = kNoPage;
      other->owns_alpha = 0;
    }
  }
  g_pages.erase(it);
}

}  // namespace

// The pixel memory comes from calloc, so it has to go back through free; the default deleter of
// unique_ptr would use delete.
void FreeDeleter::operator()(void* p) const { std::free(p); }

// ---- creation and release ------------------------------------------------

PageId CreatePage(int32_t width, int32_t height, int is8bit, int protect) {
  // Widened before negating, because the lowest 32-bit height has no positive 32-bit counterpart.
  int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  if (width < 1 || rows < 1 || width > kMaxPageSide || rows > kMaxPageSide) {
    ScriptError(SJ("ページの大きさ[%d×%d]は作成できません"), int(width), int(height));
    return kNoPage;
  }
  auto page = std::make_unique<Page>();
  page->width = width;
  page->height = int32_t(rows);
  // Rounds the row up to a multiple of 4 bytes: a width of 5 takes 8 bytes on an 8-bit page, and
  // 16 on a 24-bit page (15 bytes of pixels and 1 of padding).
  page->stride = is8bit ? (width + 3) / 4 * 4 : (3 * width + 3) / 4 * 4;
  page->protect = protect ? 1 : 0;
  page->is8bit = is8bit ? 1 : 0;

  // Zero-filled, with the same slack past the end that MemAlloc gives, so row
  // loops that read a few bytes ahead stay inside.
  size_t bytes = size_t(page->stride) * size_t(rows);
  page->storage.reset(static_cast<uint8_t*>(std::calloc(1, bytes + 32)));
  if (!page->storage) {
    ScriptError(SJ("ページ[%d×%d]のメモリが確保できませんでした"), int(width), int(rows));
    return kNoPage;
  }
  page->bits = page->storage.get();

  uint8_t* h = page->header.data();
  Put32(h + 0, kBitmapHeaderSize);
  Put32(h + 4, uint32_t(width));
  // Bitmap headers mark top-down rows with a negative height, so 480 is stored as -480 and a
  // requested -480 as 480, while page->height is 480 in both cases.
  Put32(h + 8, uint32_t(-int64_t(height)));  // top-down for a positive creation height
  Put16(h + 12, 1);
  Put16(h + 14, is8bit ? 8 : 24);
  if (is8bit) {
    Put32(h + 32, 256);
    // Points into the Page object itself, which stays valid because only the unique_ptr moves into
    // the map, not the Page. The entries are still zero here; CreatePage8 writes the grey ramp
    // afterwards.
    page->palette = h + kBitmapHeaderSize;
    page->header_size = kBitmapHeaderSize + kPaletteSize;
  } else {
    page->header_size = kBitmapHeaderSize;
  }

  PageId id = NextPageId();
  page->id = id;
  g_pages.emplace(id, std::move(page));
  return id;
}

PageId CreatePage24(int32_t width, int32_t height, int protect) {
  return CreatePage(width, height, 0, protect);
}

// Page memory is always zero-filled, so the clear variants only say so.
PageId CreatePage24Clear(int32_t width, int32_t height, int protect) {
  return CreatePage(width, height, 0, protect);
}

PageId CreatePage8(int32_t width, int32_t height, int protect) {
  PageId id = CreatePage(width, height, 1, protect);
  // The lookup gives null when creation failed, and kNoPage is then passed on to the caller.
  if (Page* p = GetPage(id)) FillGreyPalette(*p);
  return id;
}

PageId CreatePage8Clear(int32_t width, int32_t height, int protect) {
  return CreatePage8(width, height, protect);
}

int ReleasePage(PageId page, int force) {
  Page* p = GetPage(page);
  if (!p) return 0;
  if (p->protect && !force) return 1;
  FreePage(page);
  return 0;
}

void ReleaseTempPages() {
  // The ids are gathered first because FreePage erases from the map, which would invalidate the
  // iterator of a loop still walking it.
  std::vector<PageId> doomed;
  for (auto it = g_pages.rbegin(); it != g_pages.rend(); ++it) {
    if (!it->second->protect) doomed.push_back(it->first);
  }
  for (PageId id : doomed) FreePage(id);
}

void KeepAllPages() {
  for (auto& [id, p] : g_pages) p->protect = 1;
}

void ReleaseAllPages() {
  std::vector<PageId> all;
  for (auto it = g_pages.rbegin(); it != g_pages.rend(); ++it) all.push_back(it->first);
  for (PageId id : all) FreePage(id);
}

void RegisterPageCleanup() { platform::AddExitHandler(ReleaseAllPages); }

void AddPageReleaseListener(void (*listener)(PageId page)) {
  if (listener) g_release_listeners.push_back(listener);
}

// ---- lookup ----------------------------------------------------------------

Page* GetPage(PageId page) {
  if (page == kNoPage) return nullptr;
  auto it = g_pages.find(page);
  return it == g_pages.end() ? nullptr : it->second.get();
}

int IsBadPage(PageId page) { return GetPage(page) ? 0 : 1; }

int CountPages() { return int(g_pages.size()); }

// The conditions of SetAlphaPage are checked again on each call, since Page::alpha is an open
// field that can be written without going through it.
Page* GetAlphaPage(const Page& page) {
  if (page.alpha == page.id) return nullptr;
  Page* a = GetPage(page.alpha);
  if (!a || !a->is8bit || a->width != page.width || a->height != page.height) return nullptr;
  return a;
}

int SetAlphaPage(PageId page, PageId alpha, int owned) {
  Page* p = GetPage(page);
  if (!p) return kAlphaBadPage;
  if (alpha != kNoPage) {
    Page* a = GetPage(alpha);
    if (!a) return kAlphaBadAlpha;
    if (alpha == page) return kAlphaSelf;
    if (!a->is8bit) return kAlphaNot8Bit;
    if (a->width != p->width || a->height != p->height) return kAlphaSizeMismatch;
  }
  PageId old = p->alpha;
  // A sprite that shows the owned page keeps it (page_release refuses such a
  // page too).
  bool release_old = p->owns_alpha && old != kNoPage && old != alpha && !IsPageInUse(old);
  p->alpha = alpha;
  p->owns_alpha = alpha != kNoPage && owned ? 1 : 0;
  if (release_old) ReleasePage(old, 0);
  return kAlphaAttached;
}

// ---- sprite seams ----------------------------------------------------------

void SetPageInUseQuery(int (*query)(PageId page)) { g_in_use_query = query; }
auto GetPageInUseQuery() -> int (*)(PageId page) { return g_in_use_query; }

int IsPageInUse(PageId page) {
  if (!g_in_use_query || IsBadPage(page)) return 0;
  return g_in_use_query(page) ? 1 : 0;
}

int IsBadSpriteDestination(PageId page) {
  const Page* p = GetPage(page);
  return !p || p->is8bit ? 1 : 0;
}

// ---- pixels and rectangles --------------------------------------------------

int32_t ReadPageColour(const Page& page, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= page.width || y >= page.height) return -1;
  const uint8_t* row = PageRow(page, y);
  // Both cases yield a pointer to blue, green, red in that order, so bytes 10, 20, 30 (hex) give
  // 0x00102030. The top byte stays zero, so no colour can be mistaken for -1.
  const uint8_t* c = page.is8bit ? page.palette + row[x] * 4 : row + size_t(x) * 3;
  return int32_t(c[2] | (c[1] << 8) | (c[0] << 16));
}

// Cutting the left or top edge shortens the rectangle by the part outside: x = -10, w = 30 becomes
// x = 0, w = 20. A rectangle wholly outside ends with a zero or negative size, which the final
// test turns into the empty result.
int ClipRectToSize(int32_t width, int32_t height, Rect& rect) {
  int64_t x = rect.x, y = rect.y, w = rect.w, h = rect.h;
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (x + w > width) w = width - x;
  if (y + h > height) h = height - y;
  if (w > 0 && h > 0) {
    rect = {int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
    return 0;
  }
  rect = {};
  return 1;
}

int ClipRectToPage(PageId page, Rect& rect) {
  const Page* p = GetPage(page);
  if (!p) {
    rect = {};
    return 1;
  }
  return ClipRectToSize(p->width, p->height, rect);
}

// Each cut on one side shifts the other, so that the same source pixel still lands on the same
// destination pixel. With sx = -10, sw = 50, dx = 5, a source 100 wide and a destination 40 wide,
// the source cut gives sx = 0, sw = 40, dx = 15, and the destination limit then leaves sw = 25.
// The destination is tested after the source because the source cuts move dx and dy.
int ClipRectPairToSizes(int32_t src_width, int32_t src_height, Rect& src_rect, int32_t dst_width,
                        int32_t dst_height, Rect& dst_rect) {
  int64_t sx = src_rect.x, sy = src_rect.y, sw = src_rect.w, sh = src_rect.h;
  int64_t dx = dst_rect.x, dy = dst_rect.y;
  if (sx < 0) {
    sw += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    sh += sy;
    dy -= sy;
    sy = 0;
  }
  if (sx + sw > src_width) sw = src_width - sx;
  if (sy + sh > src_height) sh = src_height - sy;
  // Here dx is negative, so sx moves right by as much as sw shrinks; sx + sw is unchanged and the
  // source limit applied above still holds.
  if (dx < 0) {
    sx -= dx;
    sw += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    sh += dy;
    dy = 0;
  }
  if (dx + sw > dst_width) sw = dst_width - dx;
  if (dy + sh > dst_height) sh = dst_height - dy;
  if (sw > 0 && sh > 0) {
    src_rect = {int32_t(sx), int32_t(sy), int32_t(sw), int32_t(sh)};
    dst_rect = {int32_t(dx), int32_t(dy), int32_t(sw), int32_t(sh)};
    return 0;
  }
  src_rect = {};
  dst_rect = {};
  return 1;
}

int ClipRectPair(PageId src, Rect& src_rect, PageId dst, Rect& dst_rect) {
  const Page* s = GetPage(src);
  const Page* d = GetPage(dst);
  if (!s || !d) {
    src_rect = {};
    dst_rect = {};
    return 1;
  }
  return ClipRectPairToSizes(s->width, s->height, src_rect, d->width, d->height, dst_rect);
}
