// The system's own compressed images: ".rc8" (8-bit with a 256-colour
// palette) and ".rct" (24-bit). Pixels are stored with a byte-oriented LZ
// scheme whose back references point into the same row or the rows just
// above. Two ".rct" variants are difference images that name a base image
// (their pure red pixels are filled from it after decoding, see image.h);
// two are scrambled with a key that scripts set.
//
// Layout (little-endian):
//   .rc8  magic "青松8_00" (8 bytes, CP932), width u32, height u32, data
//         size u32, palette 256 x {blue, green, red}, data
//   .rct  magic "青松TC00" / "青松TC01" (with base image) / "青松TS00" /
//         "青松TS01" (scrambled), width u32, height u32, data size u32,
//         [01 variants: name length u16, base-image file name], data
//
// Codes (p counts output pixels; the first pixel is stored as is):
//   c <  0x80  literal run of c + 1 pixels (0x7F: the next u16 + 128)
//   c >= 0x80  back copy of n pixels from p + offset[index]
//     .rc8: n = (c & 7) + 3 (7: the next u16 + 10), index (c >> 3) & 15
//     .rct: n = (c & 3) + 1 (3: the next u16 + 4),  index (c >> 2) & 31
//   copied one byte at a time, so an overlapping source repeats a pattern.
//
// Scrambled files: the compressed block is XORed with a keystream, and its
// last two bytes, once unscrambled, are kScrambleCheck. The keystream is
// SplitMix64 in counter mode seeded with the 64-bit FNV-1a hash of the key
// string: block i (8 bytes, little-endian) = mix(seed + (i + 1) * golden).
// No key is built in: until a script sets one, scrambled files give blank
// pages.
//
// Every length, offset and reference is checked: a bad file gives no page
// (a scrambled one whose key does not fit gives a blank page of its size),
// never a read or write outside a buffer. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "graphics/page/page.h"

constexpr size_t kRcMagicSize = 8;
constexpr size_t kRc8HeaderSize = 788;  // magic, sizes, palette
constexpr size_t kRctHeaderSize = 20;   // magic, sizes
constexpr uint8_t kScrambleCheck[2] = {0x5A, 0xA5};
// Base-image names of this many bytes or more are refused.
constexpr size_t kMaxBaseNameBytes = 260;

// The magics as CP932 bytes.
extern const char kRc8Magic[kRcMagicSize + 1];
extern const char kRctPlainMagic[kRcMagicSize + 1];      // "青松TC00"
extern const char kRctBaseMagic[kRcMagicSize + 1];       // "青松TC01"
extern const char kRctScrambledMagic[kRcMagicSize + 1];  // "青松TS00"
extern const char kRctScrambledBaseMagic[kRcMagicSize + 1];  // "青松TS01"

// The offsets of the back references for an image `width` pixels wide, in
// output units (bytes for .rc8, pixels for .rct).
void Rc8Offsets(int64_t width, int64_t out[16]);
void RctOffsets(int64_t width, int64_t out[32]);

// ---- queries and loaders (through the file lookup) -------------------------------

// From the header memo (read again only for another name, compared
// exactly); 0 when the file carries none of the magics.
int32_t RcWidth(std::string_view sjis_name);
int32_t RcHeight(std::string_view sjis_name);
// New unprotected pages, or kNoPage.
PageId LoadRc8(std::string_view sjis_name);
// `blank_for_key`, when given, says whether the page is the blank stand-in
// of a scrambled file whose key does not fit.
PageId LoadRct(std::string_view sjis_name, bool* blank_for_key = nullptr);
// The base-image file name of the last .rct or .rc8 file loaded (empty
// after an .rc8 file or a variant without base image).
const std::string& RcGetBaseName();

// The key for scrambled files; an empty string leaves it unchanged.
void SetImageKeyString(std::string_view key);
void SetImageKey(std::string_view key);
void DescrambleImage(uint8_t* data, size_t size);
// The same keystream from a key of the caller's (the scrambling is its own
// inverse): the fixture encoder writes scrambled files with it.
void ScrambleImageBytes(std::string_view key, uint8_t* data, size_t size);

// ---- decoding in memory ------------------------------------------------------

// Decodes width x height pixels (1 or 3 bytes each) into out, which holds
// exactly that many; false with the reason when the data are corrupt.
bool DecodeRc8Pixels(std::span<const uint8_t> data, int32_t width, int32_t height, uint8_t* out,
                     const char** why);
bool DecodeRctPixels(std::span<const uint8_t> data, int32_t width, int32_t height, uint8_t* out,
                     const char** why);

// A whole file held in memory: rct selects the format. The page is
// unprotected; kNoPage with the reason when it gives none.
PageId DecodeRcFile(std::span<const uint8_t> file, bool rct, bool* blank_for_key, std::string* why);

// Memo, base name and key back to their start (tests).
void ResetRcStateForTests();
