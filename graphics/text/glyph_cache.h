// The glyph cache: coverage masks of drawn characters (0 ink ... 255 paper)
// for one face at one size, kept in memory and in ".fcd" files, so that a
// character drawn once is served later by a table lookup and a row copy.
//
// File layout, little-endian: face[260] (NUL-terminated), u32 width x 4,
// u32 height x 4, u8 advance[65536], u32 offset[65536], u32 capacity
// (ignored), u32 used, u32 pointer slot (ignored), then `used` bytes of data.
// The glyph of code c is height x 4 / 4 rows of advance[c] bytes from
// offset[c]; data bytes 0-3 are unused so that no glyph has offset 0.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kGlyphFaceSize = 260;
constexpr size_t kGlyphCodes = 65536;
constexpr size_t kGlyphCacheHeaderSize = 327960;
constexpr uint32_t kGlyphDataStep = 0x80000;
// Larger sizes are refused when a file is read: no text is drawn that tall.
constexpr uint32_t kGlyphMaxSize4 = 4096;

struct GlyphCache {
  char face[kGlyphFaceSize] = {};  // empty: no cache open
  uint32_t width4 = 0;
  uint32_t height4 = 0;
  std::vector<uint8_t> advance = std::vector<uint8_t>(kGlyphCodes);
  std::vector<uint32_t> offset = std::vector<uint32_t>(kGlyphCodes);
  uint32_t capacity = 0;
  uint32_t used = 0;
  std::vector<uint8_t> data;  // capacity bytes
  bool dirty = false;
};

inline bool GlyphCacheOpen(const GlyphCache& c) { return c.face[0] != 0; }
inline uint32_t GlyphRows(const GlyphCache& c) { return c.height4 / 4; }
inline bool GlyphCached(const GlyphCache& c, uint32_t code) {
  return code < kGlyphCodes && c.offset[code] != 0 && c.advance[code] != 0;
}

// An empty cache for the face (cut to fit the field at a whole character)
// and sizes: cleared tables, the first block of data, used = 4.
void GlyphCacheReset(GlyphCache& c, std::string_view sjis_face, uint32_t width4, uint32_t height4);
void GlyphCacheClose(GlyphCache& c);

// Stores rows of `advance` bytes read `stride` apart; the data grows in
// steps of kGlyphDataStep.
void GlyphCacheStore(GlyphCache& c, uint32_t code, int advance, const uint8_t* src,
                     size_t stride);
// Copies a cached glyph out; false when the code is not cached.
bool GlyphCacheFetch(const GlyphCache& c, uint32_t code, uint8_t* dst, size_t stride);

// Reads a whole file into the cache. A file is taken only when its header is
// complete, its face is terminated inside the field and equals the expected
// face, its sizes are the expected ones, `used` bytes of data follow, and
// every cached glyph lies inside the data; otherwise the cache stays as it
// was and the reason is given.
bool ParseGlyphCacheFile(std::span<const uint8_t> file, std::string_view sjis_face,
                         uint32_t width4, uint32_t height4, GlyphCache* out, std::string* why);
std::vector<uint8_t> SerializeGlyphCache(const GlyphCache& c);

// "fc_%s_%03dx%03d.fcd" (or "fca_" for the smart cache) with the face made a
// plain file name: separators, drive colons, wildcards and control bytes
// become "_", whole characters at a time.
std::string GlyphCacheFileName(std::string_view sjis_face, uint32_t width4, uint32_t height4,
                               bool smart);
