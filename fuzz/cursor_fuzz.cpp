// Cursor files, read as the window's own cursor is read at start-up.
#include <cstdint>

#include "platform/cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::CursorImage img;
  if (platform::DecodeCursorFile({data, size}, 32, &img)) {
    if (img.width != 32 || img.height != 32 || img.pixels.size() != 32u * 32u) __builtin_trap();
    if (img.hot_x < 0 || img.hot_x >= 32 || img.hot_y < 0 || img.hot_y >= 32) __builtin_trap();
  }
  return 0;
}
