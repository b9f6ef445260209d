/*
 * Averages four samples per target pixel to shrink part of a page, reads such a picture back from
 * a save file, and paints one into a page. Stored pixels take three bytes each, with no gap
 * between rows, so what the reader returns can go straight to the drawing call. Drawing goes
 * through a temporary page that is released before the call returns.
 */
#include "runtime/save/thumbnail.h"

#include <cstdio>
#include <cstring>

#include "graphics/page/kernels.h"
#include "graphics/sprite/dirty.h"
#include "platform/fs.h"
#include "runtime/save/le_bytes.h"
#include "runtime/save/savefile.h"

void SampleThumbnail(const Page& page, Rect src, int32_t tw, int32_t th, uint8_t* out, size_t pitch) {
  // tw and th must not be zero. If the source is smaller than the target both ways, the cell size
  // is 0 and all four samples hit one pixel.
  const int32_t cw = src.w / tw, ch = src.h / th;
  // The four points of a cell, as offsets from its origin.
  const int32_t px[4] = {cw / 5, (4 * cw) / 5, (3 * cw) / 5, (2 * cw) / 5};
  // In a 10 x 10 cell the points are (2,2), (8,4), (6,8) and (4,6): no two share a row or a
  // column.
  const int32_t py[4] = {ch / 5, (2 * ch) / 5, (4 * ch) / 5, (3 * ch) / 5};
  auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  for (int32_t i = 0; i < th; ++i) {
    // Scaling from the index keeps truncation from piling up: 100 rows into 30 put row 29 at 96,
    // where 29 steps of 3 would give 87.
    int32_t y0 = src.y + int32_t(int64_t(i) * src.h / th);
    uint8_t* o = out + size_t(i) * pitch;
    const uint8_t* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = PageRow(page, clamp(y0 + py[k], 0, page.height - 1));
    for (int32_t j = 0; j < tw; ++j, o += 3) {
      int32_t x0 = src.x + int32_t(int64_t(j) * src.w / tw);
      unsigned sum[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const uint8_t* p = rows[k] + size_t(clamp(x0 + px[k], 0, page.width - 1)) * 3;
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      }
      o[0] = uint8_t(sum[0] >> 2);
      o[1] = uint8_t(sum[1] >> 2);
      o[2] = uint8_t(sum[2] >> 2);
    }
  }
}

bool ReadStoredThumbnail(const std::string& path, StoredThumbnail* out) {
  platform::FileHandle f = platform::OpenFile(path, "rb");
  if (!f) return false;
  uint8_t head[kHdrThumbHeight + 4];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return false;
  if (std::memcmp(head, kSaveMagic, 16) != 0) return false;
  int32_t w = GetI32(head + kHdrThumbWidth), h = GetI32(head + kHdrThumbHeight);
  if (w <= 0 || h <= 0 || w > kMaxThumbSide || h > kMaxThumbSide) return false;
  if (!platform::SeekFile(f.get(), int64_t(kSaveHeaderSize))) return false;
  out->bgr.resize(size_t(w) * size_t(h) * 3);
  if (std::fread(out->bgr.data(), 1, out->bgr.size(), f.get()) != out->bgr.size()) return false;
  // The size is set only once all pixels are read; after a failed read bgr may already have been
  // resized.
  out->width = w;
  out->height = h;
  return true;
}

bool DrawThumbnail(int32_t w, int32_t h, const uint8_t* bgr, PageId page, int32_t x, int32_t y) {
  Rect dst{x, y, w, h};
  // The clip trims dst in place, and dst then serves only as the dirty rectangle.
  if (IsBadPage(page) || ClipRectToPage(page, dst)) return false;
  PageId tmp = CreatePage24(w, h, 0);
  if (tmp == kNoPage) return false;
  Page* t = GetPage(tmp);
  for (int32_t r = 0; r < h; ++r) std::memcpy(PageRow(*t, r), bgr + size_t(r) * size_t(w) * 3, size_t(w) * 3);
  GrpCopyRect(tmp, Rect{0, 0, w, h}, page, Rect{x, y, w, h});
  ReleasePage(tmp, 1);
  InvalidatePageRect(page, dst);
  return true;
}
