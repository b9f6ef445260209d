/*
 * Reads cursor images out of a file's bytes and keeps the cursors made from them in a map by id.
 * DecodeCursorFile picks an image, decodes and scales it; CreateCursor stores the result, and
 * SetCursor records the current id and shows it. The SDL cursor is made from the stored image only
 * when video is up, and can be freed and made again, so ids and images outlast a window.
 */
#include "platform/cursor.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/ui.h"

namespace platform {

namespace {

// ---- reading ---------------------------------------------------------------------

constexpr int kMaxCursorSide = 256;
constexpr size_t kDirHeader = 6, kDirEntry = 16, kInfoHeader = 40;

uint16_t Get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// One directory entry, a side of 0 already read as 256; offset and size locate its image in the
// file.
struct Entry {
  int width, height, hot_x, hot_y;
  uint32_t size, offset;
};

// One image of the file: a bitmap header, the palette, the colour rows and
// the AND mask, rows bottom-up. False when anything lies outside it.
bool DecodeImage(std::span<const uint8_t> img, const Entry& e, CursorImage* out) {
  if (img.size() < kInfoHeader) return false;
  if (img[0] == 0x89 && img[1] == 'P') return false;  // PNG images are not read
  const uint32_t header = Get32(img, 0);
  const int32_t w = int32_t(Get32(img, 4));
  const int32_t h2 = int32_t(Get32(img, 8));
  const int bits = Get16(img, 14);
  const uint32_t compression = Get32(img, 16);
  uint32_t colours = Get32(img, 32);
  if (header < kInfoHeader || header > img.size() || compression != 0) return false;
  // The height counts the colour rows and the mask rows together, so a 32 x 32 image says 64 and
  // an odd number is refused.
  if (w <= 0 || w > kMaxCursorSide || h2 <= 0 || h2 % 2 != 0 || h2 / 2 > kMaxCursorSide) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const int h = h2 / 2;
  size_t at = header;
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    if (colours == 0 || colours > most) colours = most;
    if (at + size_t(colours) * 4 > img.size()) return false;
    for (uint32_t i = 0; i < colours; ++i, at += 4)
      palette.push_back(0xFF000000u | uint32_t(img[at + 2]) << 16 | uint32_t(img[at + 1]) << 8 | img[at]);
  }
  // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, so 32 bytes, and their mask
  // row takes 4.
  const size_t xor_stride = (size_t(w) * bits + 31) / 32 * 4;
  const size_t and_stride = (size_t(w) + 31) / 32 * 4;
  const size_t xor_at = at, and_at = at + xor_stride * h;
  if (and_at + and_stride * h > img.size()) return false;

  // The checks are all done by here, so a false return leaves *out as it was.
  out->width = w;
  out->height = h;
  out->hot_x = std::min(e.hot_x, w - 1);
  out->hot_y = std::min(e.hot_y, h - 1);
  out->pixels.assign(size_t(w) * h, 0);
  bool any_alpha = false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = img.data() + xor_at + size_t(h - 1 - y) * xor_stride;
    const uint8_t* mask = img.data() + and_at + size_t(h - 1 - y) * and_stride;
    for (int x = 0; x < w; ++x) {
      uint32_t c = 0;
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const size_t bit = size_t(x) * bits;
          // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit 12, so
          // byte 1 is shifted by 0 and its low half is the index.
          const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          c = index < palette.size() ? palette[index] : 0xFF000000u;
          break;
        }
        case 24: c = 0xFF000000u | uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3]; break;
        case 32:
          c = Get32({row + x * 4, 4}, 0);
          any_alpha = any_alpha || (c >> 24) != 0;
          break;
      }
      const bool masked = (mask[x / 8] >> (7 - x % 8)) & 1;
      if (bits != 32) {
        // Masked pixels are clear; those that would invert the screen show black.
        if (masked) c = (c & 0xFFFFFF) ? 0xFF000000u : 0;
      } else {
        c = masked ? 0 : c | 0xFF000000u;  // the mask decides until an alpha byte is seen
      }
      out->pixels[size_t(y) * w + x] = c;
    }
  }
  if (bits == 32 && any_alpha) {
    // The alpha bytes decide: read them again without the mask.
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = img.data() + xor_at + size_t(h - 1 - y) * xor_stride;
      for (int x = 0; x < w; ++x) out->pixels[size_t(y) * w + x] = Get32({row + x * 4, 4}, 0);
    }
  }
  return true;
}

// Nearest-pixel scaling, as a cursor loaded at a fixed size is stretched.
void Scale(CursorImage& img, int size) {
  if (img.width == size && img.height == size) return;
  std::vector<uint32_t> out(size_t(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      out[size_t(y) * size + x] = img.pixels[size_t(y * img.height / size) * img.width + x * img.width / size];
  // The hot spot is scaled with the old sides, so this comes before they are replaced: 47 of 48
  // becomes 31 of 32.
  img.hot_x = img.hot_x * size / img.width;
  img.hot_y = img.hot_y * size / img.height;
  img.width = img.height = size;
  img.pixels = std::move(out);
}

// ---- showing -----------------------------------------------------------------------

// A cursor made before the window's video was up gets its SDL cursor when
// it is first shown.
struct Made {
  CursorImage image;
  SDL_Cursor* sdl = nullptr;
};
std::map<CursorId, Made> g_cursors;
// Ids start above kArrowCursor, and ResetCursorsForTests does not set this back, so an old id does
// not come to name a newer cursor.
CursorId g_next = 1;
CursorId g_current = kArrowCursor;
CursorId g_blank = 0;

bool Real() { return !IsHeadless() && SDL_WasInit(SDL_INIT_VIDEO) != 0; }

SDL_Cursor* SdlCursor(Made& m) {
  if (!m.sdl && Real()) {
    // The surface borrows the image's pixels, and SDL copies them into the cursor, so the image
    // may be moved afterwards.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(m.image.pixels.data(), m.image.width, m.image.height, 32,
                                                        m.image.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    m.sdl = SDL_CreateColorCursor(s, m.image.hot_x, m.image.hot_y);
    SDL_FreeSurface(s);
  }
  return m.sdl;
}

void Show() {
  if (!Real()) return;
  auto it = g_cursors.find(g_current);
  // The arrow has no entry in the map, so it ends at SDL's default cursor, as does a cursor SDL
  // could not make.
  SDL_Cursor* c = it == g_cursors.end() ? nullptr : SdlCursor(it->second);
  SDL_SetCursor(c ? c : SDL_GetDefaultCursor());
}

}  // namespace

bool DecodeCursorFile(std::span<const uint8_t> bytes, int size, CursorImage* out) {
  if (bytes.size() < kDirHeader || size <= 0 || size > kMaxCursorSide) return false;
  const uint16_t type = Get16(bytes, 2), count = Get16(bytes, 4);
  if (Get16(bytes, 0) != 0 || (type != 1 && type != 2) || count == 0) return false;
  if (kDirHeader + size_t(count) * kDirEntry > bytes.size()) return false;
  const Entry* best = nullptr;
  std::vector<Entry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kDirHeader + i * kDirEntry;
    // Only type 2 holds a hot spot in these fields; an image of type 1 gets 0, 0.
    Entry e{bytes[at] ? bytes[at] : 256, bytes[at + 1] ? bytes[at + 1] : 256,
            type == 2 ? Get16(bytes, at + 4) : 0, type == 2 ? Get16(bytes, at + 6) : 0,
            Get32(bytes, at + 8), Get32(bytes, at + 12)};
    // Testing the offset first keeps the subtraction from wrapping. An entry outside the file is
    // skipped and the others still count.
    if (e.offset > bytes.size() || e.size > bytes.size() - e.offset) continue;
    entries.push_back(e);
  }
  // Searched once the list is complete, because best points into it and push_back could move the
  // entries. A tie keeps the earlier one: for size 32, 16 x 16 and 48 x 48 are both 32 away.
  for (const Entry& e : entries)
    if (!best || std::abs(e.width - size) + std::abs(e.height - size) <
                     std::abs(best->width - size) + std::abs(best->height - size))
      best = &e;
  if (!best) return false;
  if (!DecodeImage(bytes.subspan(best->offset, best->size), *best, out)) return false;
  Scale(*out, size);
  return true;
}

CursorId CreateCursor(const CursorImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * image.height)
    return kArrowCursor;
  Made m;
  m.image = image;
  // With video up the SDL cursor is made now, so a failure can be answered with the arrow;
  // otherwise it is made when first shown.
  if (Real() && !SdlCursor(m)) return kArrowCursor;
  const CursorId id = g_next++;
  g_cursors[id] = std::move(m);
  return id;
}

CursorId BlankCursor() {
  if (g_blank == 0 || !g_cursors.count(g_blank)) {
    CursorImage clear;
    clear.width = clear.height = 16;
    clear.pixels.assign(16 * 16, 0);
    g_blank = CreateCursor(clear);
  }
  return g_blank;
}

CursorId SetCursor(CursorId cursor) {
  const CursorId previous = g_current;
  g_current = g_cursors.count(cursor) ? cursor : kArrowCursor;
  Show();
  return previous;
}

void ShowCurrentCursor() { Show(); }

void ReleaseSdlCursors() {
  if (!Real()) return;
  // Set first, so that no cursor about to be freed is the one shown. g_current stays, so
  // ShowCurrentCursor can bring it back.
  SDL_SetCursor(SDL_GetDefaultCursor());
  for (auto& [id, m] : g_cursors) {
    if (m.sdl) SDL_FreeCursor(m.sdl);
    m.sdl = nullptr;
  }
}

CursorId GetCursor() { return g_current; }

void ResetCursorsForTests() {
  if (Real()) SDL_SetCursor(SDL_GetDefaultCursor());
  for (auto& [id, m] : g_cursors)
    if (m.sdl && Real()) SDL_FreeCursor(m.sdl);
  g_cursors.clear();
  g_current = kArrowCursor;
  g_blank = 0;
}

}  // namespace platform
