/*
 * Loads .rc8 and .rct images into pages and answers size questions from their headers. Load reads
 * the whole file; DecodeRcFile checks the header, takes out a base-image name, undoes scrambling
 * and makes the page, which DecodeLz fills for both formats. The sizes come from a one-file header
 * memo that loading refreshes too. The image key, the base name and the fault position are
 * globals: the key has to be set before a scrambled file is loaded, and the base name read before
 * the next load replaces it.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/image/image_io.h"
#include "graphics/image/rc_format.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/hash.h"

// The literal is split because a hex escape takes in all hex digits after it: joined up, the 8
// would become part of \xBC.
const char kRc8Magic[kRcMagicSize + 1] = "\x90\xC2\x8F\xBC" "8_00";
const char kRctPlainMagic[kRcMagicSize + 1] = "\x90\xC2\x8F\xBC" "TC00";
const char kRctBaseMagic[kRcMagicSize + 1] = "\x90\xC2\x8F\xBC" "TC01";
const char kRctScrambledMagic[kRcMagicSize + 1] = "\x90\xC2\x8F\xBC" "TS00";
const char kRctScrambledBaseMagic[kRcMagicSize + 1] = "\x90\xC2\x8F\xBC" "TS01";

namespace {

enum class Kind { kNone, kRc8, kPlain, kBase, kScrambled, kScrambledBase };

// Needs kRcMagicSize readable bytes at p; callers check the length or pass the fixed header
// buffer.
Kind MagicKind(const uint8_t* p) {
  auto is = [p](const char* m) { return std::memcmp(p, m, kRcMagicSize) == 0; };
  if (is(kRc8Magic)) return Kind::kRc8;
  if (is(kRctPlainMagic)) return Kind::kPlain;
  if (is(kRctBaseMagic)) return Kind::kBase;
  if (is(kRctScrambledMagic)) return Kind::kScrambled;
  if (is(kRctScrambledBaseMagic)) return Kind::kScrambledBase;
  return Kind::kNone;
}

// The header of the last file a size was asked of (or that was loaded).
struct HeaderMemo {
  std::string name;
  bool valid = false;  // the header carries one of the magics
  uint8_t bytes[kRc8HeaderSize] = {};
};
HeaderMemo g_header;
std::string g_base_name;
size_t g_fault_at = 0;  // where in the data the last decode went wrong

// A flag of its own marks the key as set, since any seed value, 0 included, can be a real hash.
struct ImageKey {
  bool set = false;
  uint64_t seed = 0;
};
ImageKey g_key;

// The counter starts at the first byte, so data must be the whole scrambled block, not a later
// piece of it. Sums and products wrap at 64 bits by design. The last block may be partial: 10
// bytes use 8 of block 0 and 2 of block 1.
void XorKeystream(uint64_t seed, uint8_t* data, size_t size) {
  for (size_t block = 0; block * 8 < size; ++block) {
    uint64_t z = seed + (block + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t k = 0; k < 8 && block * 8 + k < size; ++k) data[block * 8 + k] ^= uint8_t(z >> (8 * k));
  }
}

// len bytes at dst from dist bytes back, as a byte-at-a-time copy would give
// them: an overlapping source repeats its pattern, doubled chunk by chunk.
inline void CopyBack(uint8_t* dst, size_t dist, size_t len) {
  if (len <= 16) {  // the common short copies: a byte loop beats the calls
    const uint8_t* src = dst - dist;
    // The loop must run upwards, so that an overlapping copy reads bytes it has just written.
    for (size_t i = 0; i < len; ++i) dst[i] = src[i];
    return;
  }
  if (dist >= len) {
    std::memcpy(dst, dst - dist, len);
    return;
  }
  if (dist == 1) {
    std::memset(dst, dst[-1], len);
    return;
  }
  // The source stays at dst - dist while the chunk doubles, so source and target never overlap.
  // For dist 3 and len 20 the chunks are 3, 6 and 11 bytes.
  size_t done = 0, period = dist;
  while (done < len) {
    size_t k = std::min(period, len - done);
    std::memcpy(dst + done, dst + done - period, k);
    done += k;
    period *= 2;
  }
}

// The one decoder of both formats; units are pixels of kBpp bytes.
template <int kBpp>
bool DecodeLz(std::span<const uint8_t> data, int32_t width, int32_t height, uint8_t* out,
              const int64_t* offsets, const char** why) {
  // .rc8: 3..9 (7: u16 + 10), 16 offsets; .rct: 1..3 (3: u16 + 4), 32 offsets.
  constexpr int kLenMask = kBpp == 1 ? 7 : 3;
  // The long base continues where the short lengths end: 3 to 9 and then 10 for .rc8, 1 to 3 and
  // then 4 for .rct.
  constexpr int64_t kShortBase = kBpp == 1 ? 3 : 1;
  constexpr int64_t kLongBase = kBpp == 1 ? 10 : 4;
  constexpr int kIndexShift = kBpp == 1 ? 3 : 2;
  constexpr int kIndexMask = kBpp == 1 ? 15 : 31;
  const int64_t total = int64_t(width) * height;
  const uint8_t* in = data.data();
  const size_t size = data.size();
  size_t code_at = 0;
  auto fail = [&](const char* text) {
    *why = text;
    g_fault_at = code_at;
    return false;
  };
  if (size < kBpp) return fail("the data end before the first pixel");
  // The first pixel is copied before any count is tested, so width x height must be at least 1.
  std::memcpy(out, in, kBpp);
  size_t ip = kBpp;
  int64_t p = 1;
  while (p < total) {
    // Kept for fail, so that the reported position is the start of the faulty code and not a byte
    // inside it.
    code_at = ip;
    if (ip >= size) return fail("the data end before the last pixel");
    const unsigned c = in[ip++];
    int64_t n;
    if (c >= 0x80) {
      if ((c & kLenMask) == unsigned(kLenMask)) {
        if (size - ip < 2) return fail("a back copy's length runs past the data");
        n = GetU16(in + ip) + kLongBase;
        ip += 2;
      } else {
        n = int64_t(c & kLenMask) + kShortBase;
      }
      // Example for .rc8: c = 0xA5 has length bits 5, so n = 8, and index (0xA5 >> 3) & 15 = 4,
      // the offset -w + 3: eight pixels from the row above, starting three columns to the right.
      const int64_t src = p + offsets[(c >> kIndexShift) & kIndexMask];
      // Narrow images make the second test necessary: at width 3 the offset -w + 3 is 0, and at
      // width 2 it points ahead of p.
      if (src < 0 || src >= p) return fail("a back copy points outside the decoded pixels");
      if (n > total - p) return fail("a back copy runs past the last pixel");
      CopyBack(out + p * kBpp, size_t(p - src) * kBpp, size_t(n) * kBpp);
    } else {
      if (c == 0x7F) {
        if (size - ip < 2) return fail("a literal run's length runs past the data");
        n = GetU16(in + ip) + 128;
        ip += 2;
      } else {
        n = int64_t(c) + 1;
      }
      if (n > total - p) return fail("a literal run passes the last pixel");
      // The remaining input is compared by subtraction, which cannot wrap because ip never passes
      // size.
      if (uint64_t(n) * kBpp > size - ip) return fail("a literal run needs bytes past the data");
      std::memcpy(out + p * kBpp, in + ip, size_t(n) * kBpp);
      ip += size_t(n) * kBpp;
    }
    p += n;
  }
  return true;
}

void RememberHeader(std::string_view name, std::span<const uint8_t> file) {
  g_header = HeaderMemo{};
  g_header.name = std::string(name);
  size_t n = std::min(file.size(), kRc8HeaderSize);
  std::memcpy(g_header.bytes, file.data(), n);
  // The sizes lie in the first 20 bytes in both formats, so the shorter header is enough here,
  // even for an .rc8 file.
  g_header.valid = n >= kRctHeaderSize && MagicKind(g_header.bytes) != Kind::kNone;
  // Without a name the memo matches no later question, so a file that is not an image of these
  // formats is read again each time.
  if (!g_header.valid) g_header.name.clear();
}

void ProbeHeader(std::string_view name) {
  if (g_header.name == name && !name.empty()) return;
  ResourceStream f = Ffopen(name);
  uint8_t head[kRc8HeaderSize];
  size_t got = f.Read(head, sizeof head);
  RememberHeader(name, std::span<const uint8_t>(head, got));
}

PageId Load(std::string_view name, bool rct, bool* blank_for_key) {
  bool blank = false;
  std::vector<uint8_t> file;
  ResourceStream f = Ffopen(name);
  std::string why;
  PageId page = kNoPage;
  if (!f.ReadAll(&file)) {
    why = "the file cannot be read";
  } else {
    page = DecodeRcFile(file, rct, &blank, &why);
    // Also done when the decode failed, as long as the magic is known; the sizes can then still be
    // asked without opening the file again.
    if (file.size() >= kRcMagicSize && MagicKind(file.data()) != Kind::kNone)
      RememberHeader(name, file);
  }
  if (page == kNoPage) ReportImageFailure(name, why);
  if (blank) ReportImageFailure(name, "the image key does not fit this scrambled file; a blank page stands in");
  if (blank_for_key) *blank_for_key = blank;
  return page;
}

}  // namespace

// The order is part of the format, as codes carry the index. At width 100: -1 to -4, then -97 to
// -103 in the row above, then -198 to -202 two rows up.
void Rc8Offsets(int64_t w, int64_t out[16]) {
  for (int i = 0; i < 4; ++i) out[i] = -(i + 1);
  for (int i = 0; i < 7; ++i) out[4 + i] = -w + 3 - i;
  for (int i = 0; i < 5; ++i) out[11 + i] = -2 * w + 2 - i;
}

// At width 100: -1 to -6, then -97 to -103, -197 to -203 and -297 to -303 for the three rows
// above, then -398 to -402.
void RctOffsets(int64_t w, int64_t out[32]) {
  for (int i = 0; i < 6; ++i) out[i] = -(i + 1);
  for (int row = 1; row <= 3; ++row)
    for (int i = 0; i < 7; ++i) out[6 + (row - 1) * 7 + i] = -row * w + 3 - i;
  for (int i = 0; i < 5; ++i) out[27 + i] = -4 * w + 2 - i;
}

bool DecodeRc8Pixels(std::span<const uint8_t> data, int32_t width, int32_t height, uint8_t* out,
                     const char** why) {
  int64_t offsets[16];
  Rc8Offsets(width, offsets);
  return DecodeLz<1>(data, width, height, out, offsets, why);
}

bool DecodeRctPixels(std::span<const uint8_t> data, int32_t width, int32_t height, uint8_t* out,
                     const char** why) {
  int64_t offsets[32];
  RctOffsets(width, offsets);
  return DecodeLz<3>(data, width, height, out, offsets, why);
}

PageId DecodeRcFile(std::span<const uint8_t> file, bool rct, bool* blank_for_key, std::string* why) {
  *blank_for_key = false;
  const size_t header = rct ? kRctHeaderSize : kRc8HeaderSize;
  Kind kind = file.size() >= kRcMagicSize ? MagicKind(file.data()) : Kind::kNone;
  // The second test refuses a known magic of the other format: .rc8 when rct is asked for, and the
  // reverse.
  if (kind == Kind::kNone || (kind == Kind::kRc8) == rct) {
    *why = rct ? "not an .rct file (unknown magic)" : "not an .rc8 file (unknown magic)";
    return kNoPage;
  }
  if (file.size() < header) {
    *why = "the file is shorter than its header";
    return kNoPage;
  }
  const uint8_t* h = file.data();
  const uint32_t width = GetU32(h + 8), height = GetU32(h + 12), size = GetU32(h + 16);
  size_t start = header;
  // Cleared before the variant is looked at, so an image without a base does not keep the name of
  // an earlier one.
  g_base_name.clear();
  if (kind == Kind::kBase || kind == Kind::kScrambledBase) {
    if (file.size() < start + 2) {
      *why = "the base-image name length is cut short";
      return kNoPage;
    }
    const size_t length = GetU16(h + start);
    start += 2;
    if (file.size() - start < length) {
      *why = "the base-image name runs past the end of the file";
      return kNoPage;
    }
    std::string name(reinterpret_cast<const char*>(h + start), length);
    name.resize(std::strlen(name.c_str()));  // a NUL inside the field ends it
    if (name.size() >= kMaxBaseNameBytes) {
      *why = "the base-image name is too long";
      return kNoPage;
    }
    g_base_name = name;
    // Steps over the whole field as declared, even when a NUL made the name shorter.
    start += length;
  }
  // start never exceeds the file size after the checks above, so the subtraction cannot wrap.
  if (size > file.size() - start) {
    *why = "the data are shorter than the header declares";
    return kNoPage;
  }
  if (!ImageSizeOk(width, height)) {
    *why = width == 0 || height == 0 ? "the image has no pixels" : "the image size is outside what is read";
    return kNoPage;
  }
  const int32_t w = int32_t(width), hgt = int32_t(height);
  std::span<const uint8_t> data = file.subspan(start, size);

  std::vector<uint8_t> plain;
  if (kind == Kind::kScrambled || kind == Kind::kScrambledBase) {
    // The file's bytes are read-only here, so descrambling works on a copy. Positions stay the
    // same, which keeps the offset in the error message right.
    plain.assign(data.begin(), data.end());
    if (g_key.set) DescrambleImage(plain.data(), plain.size());
    if (!g_key.set || plain.size() < 2 || plain[plain.size() - 2] != kScrambleCheck[0] ||
        plain[plain.size() - 1] != kScrambleCheck[1]) {
      *blank_for_key = true;
      PageId blank = CreatePage24(w, hgt, 0);
      if (blank == kNoPage) *why = "no memory for the page";
      return blank;
    }
    // The two check bytes are cut off, so the decoder cannot take them for codes.
    data = std::span<const uint8_t>(plain.data(), plain.size() - 2);
  }

  PageId id = rct ? CreatePage24(w, hgt, 0) : CreatePage8(w, hgt, 0);
  Page* p = GetPage(id);
  if (!p) {
    *why = "no memory for the page";
    return kNoPage;
  }
  if (!rct) {
    for (int i = 0; i < 256; ++i) {
      // Entries grow from 3 bytes to 4: entry 1 goes from file offset 23 to palette byte 4, with
      // the fourth byte set to 0.
      std::memcpy(p->palette + i * 4, h + 20 + i * 3, 3);
      p->palette[i * 4 + 3] = 0;
    }
  }
  const char* reason = nullptr;
  bool ok = rct ? DecodeRctPixels(data, w, hgt, p->bits, &reason)
                : DecodeRc8Pixels(data, w, hgt, p->bits, &reason);
  if (!ok) {
    ReleasePage(id, 1);
    *why = std::string(reason) + " (the code at file offset " + std::to_string(start + g_fault_at) + ")";
    return kNoPage;
  }
  // The pixels came out as one unpadded block: rows to their padded places,
  // last row first.
  const size_t row = size_t(w) * (rct ? 3 : 1);
  if (size_t(p->stride) != row) {
    // Each row moves to a higher address, so going from the last row up keeps the unmoved ones
    // intact. A row may overlap its own new place, hence memmove; row 0 is already in place.
    for (int32_t y = hgt - 1; y > 0; --y) std::memmove(PageRow(*p, y), p->bits + row * size_t(y), row);
  }
  return id;
}

int32_t RcWidth(std::string_view name) {
  ProbeHeader(name);
  return g_header.valid ? int32_t(GetU32(g_header.bytes + 8)) : 0;
}

int32_t RcHeight(std::string_view name) {
  ProbeHeader(name);
  return g_header.valid ? int32_t(GetU32(g_header.bytes + 12)) : 0;
}

PageId LoadRc8(std::string_view name) { return Load(name, false, nullptr); }

PageId LoadRct(std::string_view name, bool* blank_for_key) { return Load(name, true, blank_for_key); }

// The reference follows the global: copy the name before loading the base image, because that load
// changes it.
const std::string& RcGetBaseName() { return g_base_name; }

void SetImageKeyString(std::string_view key) {
  if (!key.empty()) SetImageKey(key);
}

void SetImageKey(std::string_view key) {
  g_key.set = true;
  g_key.seed = Fnv1a64(key);
}

// Leaves the data unchanged while no key is set. A wrong key is not noticed here; DecodeRcFile
// finds it by the check bytes.
void DescrambleImage(uint8_t* data, size_t size) {
  if (g_key.set) XorKeystream(g_key.seed, data, size);
}

void ScrambleImageBytes(std::string_view key, uint8_t* data, size_t size) {
  XorKeystream(Fnv1a64(key), data, size);
}

void ResetRcStateForTests() {
  g_header = HeaderMemo{};
  g_base_name.clear();
  g_key = ImageKey{};
}
