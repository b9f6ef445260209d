// BMP files, read by the system's own code: the core and the Windows
// information headers, 8, 24 and 32 bits per pixel, either row order.
// Compression fields are not read (such files are read as if plain).

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graphics/image/formats.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"

namespace {

constexpr size_t kFileHeader = 14;

// The last decoded file (slot 1: the 8-bit image or the transparency
// channel). A failed decode leaves no page under the new name.
DecodedMemo g_memo;

void OnPageReleased(PageId page) { g_memo.Forget(page); }

void Decode(std::string_view name, int slot) {
  static bool listening = false;
  if (!listening) AddPageReleaseListener(OnPageReleased);
  listening = true;
  const std::string key = platform::SjisUpper(name);
  if (g_memo.Holds(key, slot)) return;
  g_memo.Start(key);

  ResourceStream f = Ffopen(name);
  uint8_t header[kFileHeader];
  if (f.Read(header, kFileHeader) != kFileHeader || header[0] != 'B' || header[1] != 'M') {
    ReportImageFailure(name, "not a BMP file (no \"BM\" header)");
    return;
  }
  // The declared file size, but never more than the file holds.
  uint64_t declared = GetU32(header + 2);
  uint64_t left = uint64_t(f.Size() - f.Tell());
  std::vector<uint8_t> file(kFileHeader + std::min(declared, left));
  std::memcpy(file.data(), header, kFileHeader);
  file.resize(kFileHeader + f.Read(file.data() + kFileHeader, file.size() - kFileHeader));

  BmpPages pages;
  std::string why;
  if (!DecodeBmp(file, 1, &pages, &why)) {
    ReportImageFailure(name, why);
    return;
  }
  g_memo.Keep(pages.colour, pages.eight);
}

// The slot that answers a request: a plain request takes the colour page
// when there is one, else the 8-bit page; an alpha request the 8-bit page,
// which is a transparency channel only beside a colour page. -1: none.
int AnswerSlot(const ImageRequest& req) {
  if (req.alpha) return g_memo.has[0] && g_memo.has[1] ? 1 : -1;
  return g_memo.has[0] ? 0 : g_memo.has[1] ? 1 : -1;
}

int32_t Side(std::string_view name, bool width) {
  ImageRequest req = SplitImageRequest(name);
  Decode(req.file, -1);
  if (AnswerSlot(req) < 0) return 0;
  return width ? g_memo.width : g_memo.height;
}

}  // namespace

bool DecodeBmp(std::span<const uint8_t> file, int protect, BmpPages* out, std::string* why) {
  *out = BmpPages{};
  auto fail = [&](std::string text) {
    *why = std::move(text);
    return false;
  };
  if (file.size() < kFileHeader || file[0] != 'B' || file[1] != 'M')
    return fail("not a BMP file (no \"BM\" header)");
  // Everything after the file header, up to the declared size.
  uint64_t declared = GetU32(file.data() + 2);
  std::span<const uint8_t> buf = file.subspan(kFileHeader);
  if (declared < buf.size()) buf = buf.first(size_t(declared));
  const uint64_t n = buf.size();
  if (n < 4) return fail("the information header is cut short");
  const uint32_t info_size = GetU32(buf.data());

  int64_t width, height;
  uint32_t bits;
  uint64_t table_entries, entry_size;
  if (info_size == 12) {
    if (n < 12) return fail("the core header is cut short");
    width = GetU16(buf.data() + 4);
    height = GetU16(buf.data() + 6);
    bits = GetU16(buf.data() + 10);
    entry_size = 3;
    table_entries = bits == 24 ? 0 : bits < 32 ? uint64_t(1) << bits : UINT64_MAX;
  } else {
    if (info_size < 16 || info_size > n) return fail("the information header size is not usable");
    width = int32_t(GetU32(buf.data() + 4));
    height = int32_t(GetU32(buf.data() + 8));
    bits = GetU16(buf.data() + 14);
    entry_size = 4;
    uint32_t used = info_size >= 36 ? GetU32(buf.data() + 32) : 0;
    table_entries = used ? used : bits < 16 ? uint64_t(1) << bits : 0;
  }
  if (bits != 8 && bits != 24 && bits != 32) return fail("only 8, 24 and 32 bits per pixel are read");
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (!ImageSizeOk(width, height)) return fail("the image size is outside what is read");

  // Colour table, then the rows right after it.
  const uint64_t table = info_size;
  if (table_entries > n || table + table_entries * entry_size > n)
    return fail("the colour table (" + std::to_string(table_entries) + " entries at file offset " +
                std::to_string(kFileHeader + table) + ") runs past the end of the file");
  const uint64_t rows = table + table_entries * entry_size;
  const uint64_t row_bytes = bits == 8 ? (uint64_t(width) + 3) & ~uint64_t(3)
                             : bits == 24 ? (uint64_t(width) * 3 + 3) & ~uint64_t(3)
                                          : uint64_t(width) * 4;
  if (rows + row_bytes * uint64_t(height) > n)
    return fail("the pixel rows (" + std::to_string(row_bytes * uint64_t(height)) + " bytes from file offset " +
                std::to_string(kFileHeader + rows) + ") run past the end of the file (" +
                std::to_string(kFileHeader + n) + " bytes)");

  const int32_t w = int32_t(width), h = int32_t(height);
  auto file_row = [&](int32_t y) {
    int64_t r = top_down ? y : h - 1 - y;
    return buf.data() + rows + row_bytes * uint64_t(r);
  };

  if (bits == 8) {
    PageId id = CreatePage8(w, h, protect);
    Page* p = GetPage(id);
    if (!p) return fail("no memory for the page");
    std::memset(p->palette, 0, kPaletteSize);
    const uint8_t* t = buf.data() + table;
    for (uint64_t i = 0; i < std::min<uint64_t>(table_entries, 256); ++i) {
      std::memcpy(p->palette + i * 4, t + i * entry_size, entry_size);
    }
    for (int32_t y = 0; y < h; ++y) std::memcpy(PageRow(*p, y), file_row(y), size_t(w));
    out->eight = id;
    return true;
  }

  PageId cid = CreatePage24(w, h, protect);
  Page* c = GetPage(cid);
  if (!c) return fail("no memory for the page");
  if (bits == 24) {
    for (int32_t y = 0; y < h; ++y) std::memcpy(PageRow(*c, y), file_row(y), size_t(w) * 3);
    out->colour = cid;
    return true;
  }
  PageId aid = CreatePage8(w, h, protect);
  Page* a = GetPage(aid);
  if (!a) {
    ReleasePage(cid, 1);
    return fail("no memory for the page");
  }
  uint8_t any_alpha = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = file_row(y);
    uint8_t* rgb = PageRow(*c, y);
    uint8_t* t = PageRow(*a, y);
    for (int32_t x = 0; x < w; ++x, in += 4, rgb += 3) {
      rgb[0] = in[0];
      rgb[1] = in[1];
      rgb[2] = in[2];
      t[x] = uint8_t(255 - in[3]);
      any_alpha |= in[3];
    }
  }
  out->colour = cid;
  if (any_alpha) {
    out->eight = aid;
  } else {
    ReleasePage(aid, 1);
  }
  return true;
}

int BmpExists(std::string_view name) {
  ImageRequest req = SplitImageRequest(name);
  if (!req.alpha) return FileExists(name) ? 1 : 0;
  if (!FileExists(req.file)) return 0;
  Decode(req.file, -1);
  return AnswerSlot(req) == 1 ? 1 : 0;
}

int32_t BmpWidth(std::string_view name) { return Side(name, true); }
int32_t BmpHeight(std::string_view name) { return Side(name, false); }

PageId LoadBmp(std::string_view name) {
  ImageRequest req = SplitImageRequest(name);
  Decode(req.file, -1);
  const int slot = AnswerSlot(req);
  if (slot < 0) return kNoPage;
  Decode(req.file, slot);  // again only when the page was taken before
  return g_memo.Take(slot);
}

void ResetBmpMemoForTests() {
  g_memo.Start("");
  g_memo = DecodedMemo{};
}
