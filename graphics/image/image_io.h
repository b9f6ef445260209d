// Pieces the image decoders share: the size limit every decoder applies,
// byte readers over a resource stream or a memory block, the English failure
// line, the alpha-request split of a name and page copies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "graphics/page/page.h"

class ResourceStream;

// One maximum image size for every format: each side within the page limit
// and at most 64 Mi pixels in all. Larger headers are refused before
// anything is allocated.
constexpr int64_t kMaxImagePixels = int64_t(1) << 26;
inline bool ImageSizeOk(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPageSide && height <= kMaxPageSide &&
         width * height <= kMaxImagePixels;
}

// A source of bytes for the library decoders; read answers how many bytes it
// gave (fewer only at the end).
struct ByteReader {
  void* context = nullptr;
  size_t (*read)(void* context, uint8_t* out, size_t n) = nullptr;
  uint64_t length = 0;  // the bytes it can give in all (0: not known)
  size_t Read(uint8_t* out, size_t n) { return read(context, out, n); }
};
ByteReader StreamReader(ResourceStream& stream);
// The span must stay alive while the reader is used; `pos` keeps its place.
struct MemorySource {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};
ByteReader MemoryReader(MemorySource& source);

// Says why a load failed: "image <name>: <why>" on standard error and in the
// debug log (names are CP932; standard error gets UTF-8).
void ReportImageFailure(std::string_view sjis_name, std::string_view why);

// An alpha request: the name's base name ends in "_" and no file of that very
// name exists, so the answer comes from the transparency channel of the file
// without the "_" (same folder and extension). `file` is the name to read.
struct ImageRequest {
  std::string file;
  bool alpha = false;
};
ImageRequest SplitImageRequest(std::string_view sjis_name);

// A page of the same kind with the same pixel bytes (and palette for 8-bit
// pages); kNoPage when the source is not live or memory is refused.
PageId DuplicatePage(PageId src, int protect);

// The pages a format keeps from its last decoded file: slot 0 the colour
// page, slot 1 the 8-bit page (an 8-bit image or a transparency channel),
// protected while kept. A loader takes a kept page over instead of copying
// it; the memo decodes the file again only when that page is asked for once
// more. Names are keys compared exactly (callers fold ASCII case first).
struct DecodedMemo {
  std::string key;
  bool valid = false;  // key names the last decoded file (a failed one too)
  int32_t width = 0, height = 0;
  bool has[2] = {false, false};  // the file gave the page
  PageId page[2] = {kNoPage, kNoPage};  // kNoPage once taken

  // The memo answers for the file without decoding it: with slot -1 for
  // its sizes, else for that page (still kept, or never there).
  bool Holds(std::string_view file_key, int slot) const;
  // Releases what is kept and starts over for a new file.
  void Start(std::string_view file_key);
  void Keep(PageId colour, PageId eight);
  // The kept page, now unprotected and the caller's; kNoPage when absent.
  PageId Take(int slot);
  // A kept page released from outside (the exit, a test): the memo is void.
  void Forget(PageId released);
};

// Each format's memo back to its start (ResetImageFormatsForTests).
void ResetBmpMemoForTests();
void ResetJpegMemoForTests();
void ResetPngMemosForTests();

// Little-endian reads from a block the caller has checked.
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
