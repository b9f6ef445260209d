// The page store: every image the system draws lives in a page, a block of
// zero-filled memory in the device-independent bitmap layout (24-bit pages
// hold blue, green, red; 8-bit pages hold indices into a 256-entry palette;
// rows top-down, each padded to 4 bytes). Scripts, sprites, the image cache
// and the presenter hold pages by id; every use goes through GetPage or
// IsBadPage, so a stale or forged id never reaches pixel memory.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// A page id is a nonzero 32-bit integer that scripts can store. Ids come from
// one counter in creation order (the same program makes the same ids each
// run) and from a range of their own, so a page id never equals a small
// integer or an id of another kind that starts at 1.
using PageId = int32_t;
constexpr PageId kNoPage = 0;
constexpr PageId kFirstPageId = 0x10000001;
constexpr PageId kLastPageId = 0x1FFFFFFF;

// Larger pages are refused: with this limit every byte offset of a page fits
// in 31 bits.
constexpr int32_t kMaxPageSide = 16384;

constexpr int kBitmapHeaderSize = 40;
constexpr int kPaletteSize = 256 * 4;

// {x, y, width, height} in page pixels.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool operator==(const Rect&) const = default;
};

struct FreeDeleter {
  void operator()(void* p) const;
};

struct Page {
  int32_t width = 0;
  int32_t height = 0;      // always positive
  int32_t stride = 0;      // bytes per row, a multiple of 4
  int32_t protect = 0;     // 1: survives ReleasePage without force and ReleaseTempPages
  int32_t is8bit = 0;
  int32_t owns_alpha = 0;  // 1: the alpha page belongs to this page and goes with it
  int32_t draw_mode = 0;   // 1 additive, 3 multiply, 4 lighten, anything else normal
  PageId alpha = kNoPage;  // 8-bit page of the same size: 0 opaque ... 255 clear
  // BITMAPINFOHEADER, little-endian, followed on 8-bit pages by the palette
  // {blue, green, red, 0} x 256; header_size is 40 or 1064.
  std::array<uint8_t, kBitmapHeaderSize + kPaletteSize> header{};
  int32_t header_size = 0;
  uint8_t* palette = nullptr;  // into header on 8-bit pages, else null
  uint8_t* bits = nullptr;     // row r starts at bits + r * stride
  PageId id = kNoPage;
  std::unique_ptr<uint8_t, FreeDeleter> storage;  // owns bits
};

// ---- creation and release ------------------------------------------------

// A negative height makes a page of |height| rows whose header says the
// rows are stored bottom-up; the system's own code always reads row r at
// bits + r * stride. Sizes below 1 or above kMaxPageSide, and pixel memory
// the system refuses, are reported and give kNoPage: callers must check.
PageId CreatePage(int32_t width, int32_t height, int is8bit, int protect);
PageId CreatePage24(int32_t width, int32_t height, int protect);
PageId CreatePage24Clear(int32_t width, int32_t height, int protect);
// 8-bit pages get the grey palette: entry i = {i, i, i, 0}.
PageId CreatePage8(int32_t width, int32_t height, int protect);
PageId CreatePage8Clear(int32_t width, int32_t height, int protect);

// 0 when released, when page is kNoPage or when it is not a live page; 1,
// with nothing done, for a protected page without force. The page's own
// alpha page is not released (callers decide), but every page that uses the
// released page as its alpha page loses it, and the release listeners hear
// of it.
int ReleasePage(PageId page, int force);
// Releases every page that is not protected, newest first.
void ReleaseTempPages();
// Protects every page that exists now (after the global init script).
void KeepAllPages();
// Releases every page, protected or not (at exit).
void ReleaseAllPages();
// Registers ReleaseAllPages as an exit handler.
void RegisterPageCleanup();

// Called with the id of every page about to be released, before its memory
// goes: the sprite records and the presenter drop what refers to it here.
void AddPageReleaseListener(void (*listener)(PageId page));

// ---- lookup ----------------------------------------------------------------

Page* GetPage(PageId page);  // null unless live
int IsBadPage(PageId page);  // 0 for a live page, 1 otherwise
int CountPages();

// The page's alpha page when it is usable: live, 8-bit and of the page's
// size. Kernels read alpha values only through this.
Page* GetAlphaPage(const Page& page);

enum : int {
  kAlphaAttached = 0,
  kAlphaBadPage = 1,      // the colour page is not live
  kAlphaBadAlpha = 2,     // the alpha page is not live
  kAlphaNot8Bit = 3,
  kAlphaSizeMismatch = 4,
  kAlphaSelf = 5,         // a page cannot be its own alpha page
};
// Attaches alpha (kNoPage detaches). An owned alpha page that is being
// replaced is released without force unless a sprite uses it; attaching the
// page it already owns
// keeps it, owned as `owned` says. Returns one of the codes above, and
// changes nothing unless it returns kAlphaAttached.
int SetAlphaPage(PageId page, PageId alpha, int owned);

// ---- sprite seams ----------------------------------------------------------

// The sprite module answers whether a sprite shows the page or draws into
// it; page_release refuses such a page. Without a query nothing is in use.
void SetPageInUseQuery(int (*query)(PageId page));
auto GetPageInUseQuery() -> int (*)(PageId page);
int IsPageInUse(PageId page);
// 1 when the page cannot take sprites: not live, or 8-bit (the blits write
// 24-bit pixels only).
int IsBadSpriteDestination(PageId page);

// ---- pixels and rectangles --------------------------------------------------

inline uint8_t* PageRow(const Page& page, int32_t y) {
  return page.bits + static_cast<size_t>(y) * static_cast<size_t>(page.stride);
}
inline int PageBytesPerPixel(const Page& page) { return page.is8bit ? 1 : 3; }

// The colour 0x00BBGGRR at (x, y) (the palette entry on 8-bit pages), or -1
// outside the page.
int32_t ReadPageColour(const Page& page, int32_t x, int32_t y);

// 0 when something remains, 1 when nothing does (the rectangle becomes
// {0, 0, 0, 0}). The arithmetic is 64-bit, so no rectangle wraps around.
int ClipRectToPage(PageId page, Rect& rect);
int ClipRectToSize(int32_t width, int32_t height, Rect& rect);
// Clips a source and a destination rectangle together; the destination's
// width and height are ignored on entry and equal the source's on exit.
int ClipRectPair(PageId src, Rect& src_rect, PageId dst, Rect& dst_rect);
int ClipRectPairToSizes(int32_t src_width, int32_t src_height, Rect& src_rect, int32_t dst_width,
                        int32_t dst_height, Rect& dst_rect);
