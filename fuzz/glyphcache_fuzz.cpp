// Glyph-cache files come from archives and the save folder. The face and the
// sizes are taken from the file's own header, so the checks behind them are
// reached too; every glyph a taken file offers is then read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "graphics/text/glyph_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string face;
  uint32_t w4 = 0, h4 = 0;
  if (size >= 268) {
    face.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), 259));
    std::memcpy(&w4, data + 260, 4);
    std::memcpy(&h4, data + 264, 4);
  }
  static GlyphCache cache;
  std::string why;
  if (!ParseGlyphCacheFile(std::span<const uint8_t>(data, size), face, w4, h4, &cache, &why))
    return 0;
  std::vector<uint8_t> out(size_t(255) * GlyphRows(cache));
  for (uint32_t code = 0; code < kGlyphCodes; ++code)
    if (GlyphCached(cache, code)) GlyphCacheFetch(cache, code, out.data(), 255);
  return 0;
}
