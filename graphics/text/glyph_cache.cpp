/*
 * Keeps a glyph cache in memory and converts it to and from its file form. Reset or a successful
 * parse opens the cache, store appends masks to one data block and points the per-code tables at
 * them, and fetch copies a mask out by those tables. Serialize writes the layout that parse checks
 * and reads back. A nonzero offset and a nonzero advance together mark a code as cached, which is
 * why data starts being used at byte 4.
 */
#include "graphics/text/glyph_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace {

// The face field and two 32-bit sizes come first: 260 + 4 + 4 = 268.
constexpr size_t kAdvanceAt = 268;
constexpr size_t kOffsetAt = kAdvanceAt + kGlyphCodes;
constexpr size_t kCapacityAt = kOffsetAt + kGlyphCodes * 4;
constexpr size_t kUsedAt = kCapacityAt + 4;
// The 8 bytes are the used size and the pointer slot after it, so 327952 + 8 = 327960.
static_assert(kUsedAt + 8 == kGlyphCacheHeaderSize);

uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Clearing the whole field and copying at most 259 bytes leaves the name terminated. The cut falls
// between characters, so a long name doesn't end in half of a two-byte one.
void SetFace(char (&field)[kGlyphFaceSize], std::string_view face) {
  std::memset(field, 0, sizeof field);
  face = face.substr(0, face.find('\0'));
  size_t n = platform::SjisCutLength(face, kGlyphFaceSize - 1);
  std::memcpy(field, face.data(), n);
}

}  // namespace

void GlyphCacheReset(GlyphCache& c, std::string_view sjis_face, uint32_t width4,
                     uint32_t height4) {
  SetFace(c.face, sjis_face);
  c.width4 = width4;
  c.height4 = height4;
  std::fill(c.advance.begin(), c.advance.end(), 0);
  std::fill(c.offset.begin(), c.offset.end(), 0);
  c.capacity = kGlyphDataStep;
  c.data.assign(c.capacity, 0);
  c.used = 4;
  c.dirty = false;
}

void GlyphCacheClose(GlyphCache& c) {
  // An empty face is what GlyphCacheOpen tests, so stores are ignored from here until a reset or
  // parse.
  c.face[0] = 0;
  c.data.clear();
  c.data.shrink_to_fit();
  c.capacity = 0;
  c.used = 0;
  c.dirty = false;
}

void GlyphCacheStore(GlyphCache& c, uint32_t code, int advance, const uint8_t* src,
                     size_t stride) {
  // The advance is kept in one byte and 0 means not cached, so only 1 to 255 can be stored.
  if (code >= kGlyphCodes || advance <= 0 || advance > 255 || !GlyphCacheOpen(c)) return;
  size_t a = size_t(advance), rows = GlyphRows(c);
  // The stored sizes are 32-bit: a glyph that would pass them is not kept.
  if (uint64_t(a) * c.height4 + c.used + 16 + kGlyphDataStep > UINT32_MAX) return;
  // The growth rule of the stored format, on 64-bit sizes.
  while (uint64_t(a) * c.height4 + c.used + 16 >= c.capacity) {
    // The test uses height4, not rows, so it reserves about four times the mask. With advance 24
    // and height4 96 it asks for 2304 bytes and copies 576. The check above leaves one step spare,
    // so this sum can't wrap.
    c.capacity += kGlyphDataStep;
    c.data.resize(c.capacity, 0);
  }
  c.advance[code] = uint8_t(advance);
  // The mask goes at the end of the used data. Storing a code again points it at the new mask and
  // leaves the old bytes in place.
  c.offset[code] = c.used;
  uint8_t* dst = c.data.data() + c.used;
  // Rows are packed without gaps, whatever the stride of the source.
  for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * a, src + r * stride, a);
  c.used += uint32_t(a * rows);
  c.dirty = true;
}

bool GlyphCacheFetch(const GlyphCache& c, uint32_t code, uint8_t* dst, size_t stride) {
  if (!GlyphCached(c, code)) return false;
  size_t a = c.advance[code], rows = GlyphRows(c);
  const uint8_t* src = c.data.data() + c.offset[code];
  for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * stride, src + r * a, a);
  return true;
}

// Checks the whole file before touching the cache, so a failure leaves it unchanged. The reason
// goes to why, which may be null.
bool ParseGlyphCacheFile(std::span<const uint8_t> file, std::string_view sjis_face,
                         uint32_t width4, uint32_t height4, GlyphCache* out, std::string* why) {
  auto fail = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (file.size() < kGlyphCacheHeaderSize)
    return fail("the file is shorter than its " + std::to_string(kGlyphCacheHeaderSize) +
                "-byte header");
  const uint8_t* p = file.data();
  // The NUL must lie inside the field, or the strcmp below would run on into the sizes.
  const void* nul = std::memchr(p, 0, kGlyphFaceSize);
  if (!nul) return fail("the face name at offset 0 has no terminating NUL");
  char expected[kGlyphFaceSize];
  // The wanted face is cut just as GlyphCacheReset cuts it, so a long name still matches its own
  // file.
  SetFace(expected, sjis_face);
  if (std::strcmp(reinterpret_cast<const char*>(p), expected) != 0)
    return fail("the face name at offset 0 is not the face asked for");
  uint32_t w4 = Rd32(p + 260), h4 = Rd32(p + 264);
  if (w4 != width4 || h4 != height4 || h4 == 0 || h4 > kGlyphMaxSize4)
    return fail("the sizes at offset 260 are not " + std::to_string(width4) + "x" +
                std::to_string(height4));
  uint32_t used = Rd32(p + kUsedAt);
  size_t data_size = file.size() - kGlyphCacheHeaderSize;
  if (used < 4 || used > data_size)
    return fail("the used size at offset " + std::to_string(kUsedAt) + " (" +
                std::to_string(used) + ") does not match the " + std::to_string(data_size) +
                " data bytes");
  uint64_t rows = h4 / 4;
  for (size_t code = 0; code < kGlyphCodes; ++code) {
    uint32_t adv = p[kAdvanceAt + code], off = Rd32(p + kOffsetAt + code * 4);
    // Such a code is not cached, so its other table value is not checked.
    if (adv == 0 || off == 0) continue;
    if (off < 4 || uint64_t(off) + adv * rows > used)
      return fail("the glyph of code " + std::to_string(code) + " lies outside the data");
  }
  GlyphCache& c = *out;
  std::memcpy(c.face, p, kGlyphFaceSize);
  c.face[kGlyphFaceSize - 1] = 0;
  c.width4 = w4;
  c.height4 = h4;
  std::memcpy(c.advance.data(), p + kAdvanceAt, kGlyphCodes);
  for (size_t code = 0; code < kGlyphCodes; ++code) c.offset[code] = Rd32(p + kOffsetAt + code * 4);
  c.used = used;
  c.capacity = used + kGlyphDataStep;
  c.data.assign(c.capacity, 0);
  std::memcpy(c.data.data(), p + kGlyphCacheHeaderSize, used);
  c.dirty = false;
  return true;
}

std::vector<uint8_t> SerializeGlyphCache(const GlyphCache& c) {
  // Zero filling also supplies the pointer slot, which is not written below.
  std::vector<uint8_t> out(kGlyphCacheHeaderSize + c.used, 0);
  uint8_t* p = out.data();
  std::memcpy(p, c.face, kGlyphFaceSize);
  Wr32(p + 260, c.width4);
  Wr32(p + 264, c.height4);
  std::memcpy(p + kAdvanceAt, c.advance.data(), kGlyphCodes);
  for (size_t code = 0; code < kGlyphCodes; ++code) Wr32(p + kOffsetAt + code * 4, c.offset[code]);
  Wr32(p + kCapacityAt, c.capacity);
  Wr32(p + kUsedAt, c.used);
  if (c.used) std::memcpy(p + kGlyphCacheHeaderSize, c.data.data(), std::min<size_t>(c.used, c.data.size()));
  return out;
}

std::string GlyphCacheFileName(std::string_view sjis_face, uint32_t width4, uint32_t height4,
                               bool smart) {
  std::string face;
  // Works by whole characters because the second byte of a Shift-JIS character can equal a
  // backslash, which must not be replaced. Face "A:B" with sizes 48 and 96 gives
  // "fc_A_B_048x096.fcd".
  sjis_face = sjis_face.substr(0, sjis_face.find('\0'));
  for (size_t i = 0; i < sjis_face.size();) {
    size_t n = platform::SjisCharLen(sjis_face, i);
    unsigned char c = static_cast<unsigned char>(sjis_face[i]);
    if (n == 1 && (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c)))
      face += '_';
    else
      face.append(sjis_face.substr(i, n));
    i += n;
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "_%03ux%03u.fcd", width4, height4);
  return (smart ? "fca_" : "fc_") + face + tail;
}
