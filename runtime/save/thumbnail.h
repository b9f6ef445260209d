// Thumbnails: the four-point sampling that shrinks a page rectangle, the
// thumbnail stored in a save file, and drawing one into a page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/page/page.h"

// Fills tw x th pixels (3 bytes each, rows `pitch` bytes apart) from the
// rectangle src of a 24-bit page; src must lie inside the page.
void SampleThumbnail(const Page& page, Rect src, int32_t tw, int32_t th, uint8_t* out, size_t pitch);

struct StoredThumbnail {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgr;
};
// The thumbnail of a save file; false when the file is missing, foreign, has
// none or is shorter than its thumbnail.
bool ReadStoredThumbnail(const std::string& utf8_path, StoredThumbnail* out);

// Draws w x h pixels into the page at (x, y), clipped, and reports the drawn
// rectangle dirty; false when nothing of it lies inside the page.
bool DrawThumbnail(int32_t w, int32_t h, const uint8_t* bgr, PageId page, int32_t x, int32_t y);
