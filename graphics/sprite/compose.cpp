#include "graphics/sprite/compose.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "graphics/page/kernels.h"
#include "graphics/sprite/sprite.h"
#include "platform/clock.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"

namespace {

// Record list in order, the head first.
std::vector<std::unique_ptr<ExtPage>> g_records;
void (*g_display_hook)(const Rect&) = nullptr;
int32_t g_hold = 0;
uint32_t g_last_due = 0;
int32_t g_frame_ms = -1;  // -1: "MAX_FPS" not read yet
TileSize g_tile = {0, 0};  // 0: "CLIENT_WIDTH" not read yet
bool g_tile_by_tile = false;

// A chain of sprites this long between pages is far beyond any real scene;
// the cap only bounds a pathological fan-out of chains.
constexpr int kMaxMarkDepth = 16;

struct Rect64 {
  int64_t x, y, w, h;
};

std::unique_ptr<ExtPage> NewRecord(PageId page, int32_t refs) {
  auto rec = std::make_unique<ExtPage>();
  rec->page = page;
  rec->refs = refs;
  if (const Page* p = GetPage(page)) {
    TileSize t = GetTileSize();
    rec->tiles_across = int32_t((int64_t(t.w) + p->width - 1) / t.w);
    rec->tiles_down = int32_t((int64_t(t.h) + p->height - 1) / t.h);
    rec->tiles.assign(size_t(rec->tiles_across) * size_t(rec->tiles_down), 0);
  }
  return rec;
}

PageId AlphaOf(PageId page) {
  const Page* p = GetPage(page);
  return p ? p->alpha : kNoPage;
}

void MarkTiles(ExtPage& rec, const Rect64& r) {
  rec.dirty = 1;
  if (rec.tiles_across <= 0 || rec.tiles_down <= 0) return;
  const TileSize t = GetTileSize();
  // Division truncates toward zero, so a rectangle ending less than a tile
  // left of or above the page still reaches the first column or row.
  const int64_t c0 = std::max<int64_t>(r.x / t.w, 0);
  const int64_t r0 = std::max<int64_t>(r.y / t.h, 0);
  const int64_t c1 = std::min<int64_t>((r.x + r.w - 1) / t.w, rec.tiles_across - 1);
  const int64_t r1 = std::min<int64_t>((r.y + r.h - 1) / t.h, rec.tiles_down - 1);
  for (int64_t row = r0; row <= r1; ++row) {
    for (int64_t col = c0; col <= c1; ++col) {
      rec.tiles[size_t(row * rec.tiles_across + col)] = 1;
    }
  }
}

// path holds the pages being marked further up this chain; a page already on
// it is not entered again, which ends every cycle of sprites.
void Mark(PageId page, const Rect64& r, PageId* path, int depth) {
  if (page == kNoPage || depth >= kMaxMarkDepth) return;
  for (int i = 0; i < depth; ++i) {
    if (path[i] == page) return;
  }
  path[depth] = page;
  if (ExtPage* rec = FindExtPage(page)) MarkTiles(*rec, r);
  for (Sprite* s = SpriteListHead(); s; s = s->next) {
    if (s->dst == page) continue;
    const bool shows = page == s->src || page == AlphaOf(s->src);
    if (!s->transformed) {
      if (shows) {
        // The whole change, shifted by the sprite's offset: not cut to its
        // source rectangle.
        Mark(s->dst, {int64_t(s->x) - s->src_x + r.x, int64_t(s->y) - s->src_y + r.y, r.w, r.h},
             path, depth + 1);
      }
    } else if (s->image != kNoPage && page == s->image) {
      Mark(s->dst, {int64_t(s->image_x) + r.x, int64_t(s->image_y) + r.y, r.w, r.h}, path,
           depth + 1);
    } else if (shows) {
      s->image_stamp = 0;
      Mark(s->dst, {0, 0, 9999, 9999}, path, depth + 1);
    }
  }
}

bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Where a sprite draws: a source rectangle and the destination position of
// its top-left.
struct SpriteArea {
  PageId src;
  Rect sr;
  int64_t dx, dy;
  int64_t right, bottom;  // dx + sr.w, dy + sr.h
  int32_t transparency;
};

// false when the sprite draws nothing in any tile.
bool GetSpriteArea(const Sprite& s, SpriteArea& a) {
  a.src = s.src;
  a.transparency = s.transparency;
  if (s.transformed && !IsBadPage(s.image)) {
    a.src = s.image;
    a.sr = {0, 0, s.image_w, s.image_h};
    a.dx = s.image_x;
    a.dy = s.image_y;
  } else if (s.transformed) {
    // No image yet: the top-left of the source, centred on the position,
    // cut to the source page (the origin stays at 0, 0).
    a.sr = {0, 0, s.width, s.height};
    if (ClipRectToPage(a.src, a.sr)) return false;
    a.dx = int64_t(s.x) - s.width / 2;
    a.dy = int64_t(s.y) - s.height / 2;
  } else if (s.smooth && !IsBadPage(s.smooth_page)) {
    a.src = s.smooth_page;
    a.sr = {0, 0, s.width, s.height};
    a.dx = s.x;
    a.dy = s.y;
  } else {
    // Clipped to the source page without moving the drawing position.
    a.sr = {s.src_x, s.src_y, s.width, s.height};
    if (ClipRectToPage(a.src, a.sr)) return false;
    a.dx = s.x;
    a.dy = s.y;
  }
  a.right = a.dx + a.sr.w;
  a.bottom = a.dy + a.sr.h;
  return true;
}

// One sprite's area into one rectangle (a tile or a run of tiles) of its
// destination.
void DrawAreaInTile(const SpriteArea& a, PageId dst, const Rect& tile) {
  // Most areas miss most tiles.
  if (a.right <= tile.x || a.bottom <= tile.y || a.dx >= int64_t(tile.x) + tile.w ||
      a.dy >= int64_t(tile.y) + tile.h)
    return;
  int64_t sx = a.sr.x, sy = a.sr.y, w = a.sr.w, h = a.sr.h, dx = a.dx, dy = a.dy;
  if (dx < tile.x) {
    int64_t cut = tile.x - dx;
    sx += cut;
    w -= cut;
    dx = tile.x;
  }
  if (dy < tile.y) {
    int64_t cut = tile.y - dy;
    sy += cut;
    h -= cut;
    dy = tile.y;
  }
  if (dx + w > int64_t(tile.x) + tile.w) w = int64_t(tile.x) + tile.w - dx;
  if (dy + h > int64_t(tile.y) + tile.h) h = int64_t(tile.y) + tile.h - dy;
  if (w <= 0 || h <= 0) return;
  // A source origin pushed out of 32 bits lies outside every page.
  if (!FitsInt32(sx) || !FitsInt32(sy)) return;
  BlitSprite(a.src, {int32_t(sx), int32_t(sy), int32_t(w), int32_t(h)}, dst,
             {int32_t(dx), int32_t(dy), int32_t(w), int32_t(h)}, a.transparency);
}

bool HookFrameDue(bool request) { return FrameDue(request ? 1 : 0) != 0; }
bool HookIsScreenHeld() { return IsScreenHeld() != 0; }

}  // namespace

TileSize GetTileSize() {
  if (g_tile.w == 0) {
    const int64_t cw = GetClientWidth();
    // A nonsensical width still gives tiles of at least one pixel.
    g_tile.w = int32_t(std::clamp<int64_t>((cw + 15) / 16, 1, kMaxPageSide));
    g_tile.h = int32_t(std::clamp<int64_t>((cw + 8) / 9, 1, kMaxPageSide));
  }
  return g_tile;
}

// ---- records ------------------------------------------------------------------

ExtPage* FindExtPage(PageId page) {
  if (page == kNoPage) return nullptr;
  for (auto& rec : g_records) {
    if (rec->page == page) return rec.get();
  }
  return nullptr;
}

ExtPage* AddExtPage(int32_t refs) {
  if (GetDisplayPage() == kNoPage) return nullptr;
  g_records.push_back(NewRecord(GetDisplayPage(), refs));
  return g_records.back().get();
}

ExtPage* RefExtPage(PageId page) {
  if (page == kNoPage) return nullptr;
  if (ExtPage* rec = FindExtPage(page)) {
    ++rec->refs;
    return rec;
  }
  g_records.insert(g_records.begin(), NewRecord(page, 1));
  return g_records.front().get();
}

void UnrefExtPage(PageId page) {
  if (ExtPage* rec = FindExtPage(page)) {
    if (rec->refs > 0) --rec->refs;
  }
}

int CountExtPages() { return int(g_records.size()); }

std::vector<ExtPage*> ExtPageList() {
  std::vector<ExtPage*> out;
  out.reserve(g_records.size());
  for (auto& rec : g_records) out.push_back(rec.get());
  return out;
}

void FreeUnusedExtPages() {
  std::erase_if(g_records, [](const std::unique_ptr<ExtPage>& rec) {
    return rec->refs == 0 && !rec->permanent;
  });
}

void MakeExtPagesPermanent() {
  for (auto& rec : g_records) rec->permanent = 1;
}

void ReleaseAllExtPages() { g_records.clear(); }

// ---- the display page ----------------------------------------------------------

void DropDisplayPageReference() {
  ExtPage* rec = FindExtPage(GetDisplayPage());
  if (rec && !rec->permanent && rec->refs > 0) --rec->refs;
}

void TakeDisplayPageReference() {
  if (GetDisplayPage() == kNoPage) return;
  if (ExtPage* rec = FindExtPage(GetDisplayPage())) {
    if (!rec->permanent) ++rec->refs;
  } else {
    AddExtPage(1);
  }
}

// ---- marking ------------------------------------------------------------------

void MarkPageRect(PageId page, const Rect& rect) {
  if (g_hold != 0 || page == kNoPage) return;
  PageId path[kMaxMarkDepth];
  Mark(page, {rect.x, rect.y, rect.w, rect.h}, path, 0);
}

// ---- composition ----------------------------------------------------------------

void BlitSprite(PageId src, Rect src_rect, PageId dst, Rect dst_rect, int32_t transparency) {
  const Page* s = GetPage(src);
  const Page* d = GetPage(dst);
  if (!s || !d) return;
  const int32_t level = std::clamp(transparency, 0, 255);
  switch (s->draw_mode) {
    case 1: AddCopy(src, src_rect, dst, dst_rect, level); return;
    case 3: MultiplyCopy(src, src_rect, dst, dst_rect, level); return;
    case 4: LightenCopy(src, src_rect, dst, dst_rect, level); return;
    default: break;
  }
  const Page* src_alpha = GetAlphaPage(*s);
  const Page* dst_alpha = GetAlphaPage(*d);
  if (src_alpha) {
    AlphaCopy(src, src_rect, dst, dst_rect, level);
  } else if (level != 0) {
    BlendCopy(src, src_rect, dst, dst_rect, level);
    if (dst_alpha) GrpBlendFill(dst_alpha->id, dst_rect, 0, level + 1);
  } else {
    GrpCopyRect(src, src_rect, dst, dst_rect);
    if (dst_alpha) GrpBoxFill(dst_alpha->id, dst_rect, 0);
  }
}

void RedrawPageTiles(ExtPage& rec) {
  if (!rec.dirty) return;
  rec.dirty = 0;
  const Page* p = GetPage(rec.page);
  if (!p) {
    std::fill(rec.tiles.begin(), rec.tiles.end(), 0);
    return;
  }
  const TileSize t = GetTileSize();
  const int32_t pw = p->width, ph = p->height;
  // Neither the blits nor the display hook change sprites or create,
  // release or resize pages, so where each sprite draws is worked out once,
  // bottom sprite first: walking the list and looking pages up for every
  // tile cost more than most tiles' drawing.
  std::vector<SpriteArea> drawn;
  bool reads_itself = false;
  const PageId own_alpha = AlphaOf(rec.page);
  for (const Sprite* s = SpriteListTail(); s; s = s->prev) {
    if (s->dst != rec.page || s->hide != 0 || s->transparency == 255) continue;
    SpriteArea a;
    if (!GetSpriteArea(*s, a)) continue;
    drawn.push_back(a);
    for (PageId read : {a.src, AlphaOf(a.src)}) {
      if (read != kNoPage && (read == rec.page || read == own_alpha)) reads_itself = true;
    }
  }
  auto tile_rect = [&](int32_t col, int32_t row) {
    Rect tile;
    tile.x = col * t.w;
    tile.y = row * t.h;
    tile.w = std::min(pw - tile.x, t.w);
    tile.h = std::min(ph - tile.y, t.h);
    return tile;
  };
  auto mark_at = [&](int32_t col, int32_t row) -> uint8_t& {
    return rec.tiles[size_t(row) * size_t(rec.tiles_across) + size_t(col)];
  };
  if (reads_itself || g_tile_by_tile) {
    // A sprite that shows the page it is drawn into (or that page's alpha)
    // reads what earlier tiles wrote: only the tile order gives its result.
    for (int32_t row = 0; row < rec.tiles_down; ++row) {
      for (int32_t col = 0; col < rec.tiles_across; ++col) {
        uint8_t& mark = mark_at(col, row);
        if (!mark) continue;
        mark = 0;
        const Rect tile = tile_rect(col, row);
        for (const SpriteArea& a : drawn) DrawAreaInTile(a, rec.page, tile);
        if (g_display_hook) g_display_hook(tile);
      }
    }
    return;
  }
  // Every blit works pixel by pixel, so a run of marked tiles drawn as one
  // rectangle gives the bytes that drawing them one by one gives, at a
  // fraction of the calls and with long rows. Runs of the same columns in
  // consecutive rows grow into one rectangle.
  struct Run {
    int32_t c0, c1, r0, r1;
  };
  std::vector<Run> open, next;
  auto draw = [&](const Run& run) {
    const Rect first = tile_rect(run.c0, run.r0), last = tile_rect(run.c1, run.r1);
    const Rect area{first.x, first.y, last.x + last.w - first.x, last.y + last.h - first.y};
    for (const SpriteArea& a : drawn) DrawAreaInTile(a, rec.page, area);
  };
  for (int32_t row = 0; row < rec.tiles_down; ++row) {
    next.clear();
    size_t k = 0;
    for (int32_t col = 0; col < rec.tiles_across; ++col) {
      if (!mark_at(col, row)) continue;
      int32_t end = col;
      while (end + 1 < rec.tiles_across && mark_at(end + 1, row)) ++end;
      // Open runs are in column order; those left of this one end here.
      while (k < open.size() && open[k].c0 < col) draw(open[k++]);
      if (k < open.size() && open[k].c0 == col && open[k].c1 == end) {
        next.push_back(open[k++]);
        next.back().r1 = row;
      } else {
        next.push_back({col, end, row, row});
      }
      col = end;
    }
    while (k < open.size()) draw(open[k++]);
    std::swap(open, next);
  }
  for (const Run& run : open) draw(run);
  for (int32_t row = 0; row < rec.tiles_down; ++row) {
    for (int32_t col = 0; col < rec.tiles_across; ++col) {
      uint8_t& mark = mark_at(col, row);
      if (!mark) continue;
      mark = 0;
      if (g_display_hook) g_display_hook(tile_rect(col, row));
    }
  }
}

void SetComposeTileByTileForTests(bool on) { g_tile_by_tile = on; }

void UpdateScreen() {
  const PageId display = GetDisplayPage();
  for (Sprite* s = SpriteListHead(); s;) {
    Sprite* next = s->next;
    if (s->dst != display) StepSprite(*s);
    s = next;
  }
  if (g_hold == 0) {
    for (ExtPage* rec : ExtPageList()) {
      if (rec->page != display) RedrawPageTiles(*rec);
    }
  }
  for (Sprite* s = SpriteListHead(); s;) {
    Sprite* next = s->next;
    if (s->dst == display) StepSprite(*s);
    s = next;
  }
  if (g_hold == 0) {
    if (ExtPage* rec = FindExtPage(display)) RedrawPageTiles(*rec);
  }
  FreeUnusedExtPages();
}

void SetDisplayInvalidateHook(void (*hook)(const Rect& rect)) { g_display_hook = hook; }
auto GetDisplayInvalidateHook() -> void (*)(const Rect& rect) { return g_display_hook; }

// ---- pacing and the hold counter ------------------------------------------------

int FrameDue(int forced) {
  if (g_hold != 0) return 0;
  if (g_frame_ms < 0) {
    const int fps = std::clamp(GetEnvInt("MAX_FPS", 1000), 1, 80);
    g_frame_ms = 1000 / fps;
  }
  const uint32_t now = platform::TimeGetTime();
  if (!forced) {
    int64_t d = int32_t(now - g_last_due);
    if (d < 0) d = -d;
    if (d < g_frame_ms) return 0;
  }
  g_last_due = now;
  return 1;
}

bool FrameHasWork() {
  if (GetStepSpriteHook() && SpriteListHead()) return true;  // animations step every frame
  for (const ExtPage* rec : ExtPageList())
    if (rec->dirty) return true;
  return false;
}

uint32_t MsUntilFrameDue() {
  if (g_hold != 0) return UINT32_MAX;  // held: no frame comes due
  // A frame with nothing to compose changes nothing but the due-frame count,
  // which only draw_wait compares, and that waits one millisecond at a time.
  if (!FrameHasWork()) return UINT32_MAX;
  if (g_frame_ms < 0) return 0;        // not paced yet: the first pass composes
  int64_t d = int32_t(platform::TimeGetTime() - g_last_due);
  if (d < 0) d = -d;
  return d >= g_frame_ms ? 0 : uint32_t(g_frame_ms - d);
}

void HoldScreen() {
  if (g_hold < INT32_MAX) ++g_hold;
}
void ResumeScreen() {
  if (g_hold > INT32_MIN) --g_hold;
}
int IsScreenHeld() { return g_hold; }
void ClearScreenHold() { g_hold = 0; }

// ---- seams ----------------------------------------------------------------------

void InstallSpriteSchedulerHooks() {
  Hooks().frame_due = HookFrameDue;
  Hooks().ms_until_frame = MsUntilFrameDue;
  Hooks().update_screen = UpdateScreen;
  Hooks().is_screen_held = HookIsScreenHeld;
}

void ResetComposeForTests() {
  g_records.clear();
  SetDisplayPage(kNoPage);
  g_display_hook = nullptr;
  g_hold = 0;
  g_last_due = 0;
  g_frame_ms = -1;
  g_tile = {0, 0};
  g_tile_by_tile = false;
}
