/*
 * Turns a base name into an existing image file, decodes it and keeps the result in a
 * least-recently-used cache bounded in bytes. ResolveImageFile picks the file; Load then answers
 * from the cache or has Decode read it and links the result. The list owns the entries, two maps
 * find them by lowered base name and by page, and Link and Unlink keep all three in step with
 * g_total. Decoding a .rct file can re-enter Load for its base image, with g_merging stopping
 * loops. Pages from LoadImageShared go back through ReleaseImageShared, or their pins block
 * trimming.
 */
#include "graphics/image/image.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <vector>

#include "graphics/image/formats.h"
#include "graphics/image/image_io.h"
#include "graphics/image/rc_format.h"
#include "platform/text.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/sjis_literal.h"
#include "shell/msgbox.h"
#include "shell/startup.h"

namespace {

constexpr size_t kNameLimit = 260;
constexpr uint32_t kDefaultBudget = 16u << 20;
// Difference images whose bases are difference images in turn: this many
// steps at most.
constexpr size_t kMaxDifferenceDepth = 8;

struct ImageCacheEntry {
  std::string base;  // the cache key, as first seen
  std::string ext;   // with its dot
  int64_t cost = 0;
  PageId page = kNoPage;  // protected
  int32_t pins = 0;       // LoadImageShared holders
};

// Most recently used first.
std::list<ImageCacheEntry> g_entries;
using EntryIt = std::list<ImageCacheEntry>::iterator;
std::unordered_map<std::string, EntryIt> g_by_name;  // key: ASCII-lowered base name
std::unordered_map<PageId, EntryIt> g_by_page;
uint64_t g_total = 0;
uint32_t g_budget = kDefaultBudget;
uint64_t g_lookups = 0, g_hits = 0;

struct ResolverMemo {
  std::string base;
  std::string file;
  bool valid = false;
};
ResolverMemo g_memo;

// Base names of the .rct files being decoded and merged, outermost first.
std::vector<std::string> g_merging;

std::string Key(std::string_view base) { return platform::SjisLower(base); }

std::string Extension(std::string_view name) {
  return std::string(platform::SjisExtension(platform::SjisBaseName(name)));
}

bool ExtIs(std::string_view name, const char* ext) {
  return platform::SjisCompareNoCase(Extension(name), ext) == 0;
}

ImageCacheEntry* Find(std::string_view base) {
  auto it = g_by_name.find(Key(base));
  return it == g_by_name.end() ? nullptr : &*it->second;
}

// Leaves the page itself alone; releasing it is up to the caller. The map entries go first, since
// their keys are read from the list node.
void Unlink(EntryIt it) {
  g_by_name.erase(Key(it->base));
  g_by_page.erase(it->page);
  g_total -= uint64_t(it->cost);
  g_entries.erase(it);
}

void OnPageReleased(PageId page) {
  // A cache page released from outside (the exit, a test) leaves the cache.
  auto it = g_by_page.find(page);
  if (it != g_by_page.end()) Unlink(it->second);
}

// Walks from the least recently used end and skips pinned entries, so the total can stay above the
// budget while pages are held. With entries A, B, C, `it` steps past C before C is erased, and the
// next --it lands on B.
void Trim() {
  auto it = g_entries.end();
  while (g_total > g_budget && it != g_entries.begin()) {
    --it;
    if (it->pins > 0) continue;
    PageId page = it->page;
    auto doomed = it++;
    // Unlinked before the release, so that OnPageReleased no longer finds the page and cannot
    // unlink it twice.
    Unlink(doomed);
    ReleasePage(page, 1);
  }
}

int64_t Cost(const Page& p) { return int64_t(p.stride) * p.height + (p.is8bit ? 1652 : 628); }

// A new entry at the head holding `page`, which becomes the cache's own
// (protected); pins as given. The cache is trimmed after.
void Link(std::string_view base, std::string_view ext, Page& page, int32_t pins) {
  static bool listening = false;
  if (!listening) AddPageReleaseListener(OnPageReleased);
  listening = true;
  page.protect = 1;
  ImageCacheEntry e;
  e.base = std::string(base);
  e.ext = std::string(ext);
  e.cost = Cost(page);
  e.page = page.id;
  e.pins = pins;
  g_entries.push_front(std::move(e));
  // Callers have checked that the base name is not cached: a second entry under one key would take
  // the map slot and leave the older one unreachable by name.
  g_by_name[Key(base)] = g_entries.begin();
  g_by_page[page.id] = g_entries.begin();
  g_total += uint64_t(g_entries.front().cost);
  Trim();
}

// Keeps a protected copy of a decoded page.
void Insert(std::string_view base, std::string_view ext, PageId decoded) {
  if (g_budget == 0 || Find(base)) return;
  if (Page* copy = GetPage(DuplicatePage(decoded, 1))) Link(base, ext, *copy, 0);
}

// The decoder by extension; .rct files get their difference merge.
PageId Decode(std::string_view name, bool* blank_for_key) {
  *blank_for_key = false;
  if (ExtIs(name, ".png")) return LoadPng(name);
  if (ExtIs(name, ".bmp")) return LoadBmp(name);
  if (ExtIs(name, ".jpg")) return LoadJpeg(name);
  if (!ExtIs(name, ".rct")) return LoadRc8(name);
  // Pushed before decoding, so that ApplyDifferenceBase recognises a base image that leads back to
  // this file.
  g_merging.push_back(Key(ImageBaseName(name)));
  PageId page = LoadRct(name, blank_for_key);
  if (page != kNoPage && !*blank_for_key) ApplyDifferenceBase(page);
  g_merging.pop_back();
  return page;
}

PageId Load(std::string_view name, bool shared) {
  ++g_lookups;
  const std::string base = ImageBaseName(name);
  if (ImageCacheEntry* e = Find(base)) {
    ++g_hits;
    auto it = g_by_page.at(e->page);
    g_entries.splice(g_entries.begin(), g_entries, it);
    if (!shared) return DuplicatePage(e->page, 0);
    ++e->pins;
    return e->page;
  }
  bool blank = false;
  PageId page = Decode(name, &blank);
  Page* p = GetPage(page);
  // A page flagged blank goes to the caller but not into the cache, so the next load decodes the
  // file again.
  if (!p || blank) return page;
  // A shared reader can have the decoded page itself as the cache's page,
  // when it fits the budget; everyone else gets it and the cache a copy.
  if (shared && g_budget != 0 && !Find(base) && Cost(*p) <= int64_t(g_budget)) {
    Link(base, Extension(name), *p, 1);
    return page;
  }
  Insert(base, Extension(name), page);
  return page;
}

// Bytes run blue, green, red, so 0, 0, 255 is pure red. Only the area both pages cover is merged:
// with a page 640 wide and a base 600 wide, columns 600 to 639 stay as they are.
void Merge(Page& page, const Page& base) {
  const int32_t w = std::min(page.width, base.width), h = std::min(page.height, base.height);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = PageRow(page, y);
    const uint8_t* s = PageRow(base, y);
    for (int32_t x = 0; x < w * 3; x += 3) {
      if (d[x] == 0 && d[x + 1] == 0 && d[x + 2] == 255) {
        d[x] = s[x];
        d[x + 1] = s[x + 1];
        d[x + 2] = s[x + 2];
      }
    }
  }
}

}  // namespace

// ---- names -------------------------------------------------------------------

std::string ImageBaseName(std::string_view name) {
  return std::string(platform::SjisStripExtension(platform::SjisBaseName(name)));
}

int IsAlphaName(std::string_view base) {
  // The added "." lets a closing "_" match: bg_ becomes bg_. and is found, bg becomes bg. and is
  // not. A plain byte search will not do, as 0x5F can also be the second byte of a double-byte
  // character.
  std::string probe = std::string(base) + ".";
  return platform::SjisFindStr(probe, "_.") != std::string_view::npos ? 1 : 0;
}

int ResolveImageFile(std::string_view name, std::string* out) {
  const std::string base = ImageBaseName(name);
  // Every extension tried has four characters, so the longest base accepted is 255 bytes (255 + 4
  // = 259).
  if (name.size() >= kNameLimit || base.size() + 4 >= kNameLimit) {
    *out = base.substr(0, platform::SjisCutLength(base, kNameLimit - 1));
    return -1;
  }
  if (const ImageCacheEntry* e = Find(base)) {
    *out = e->base + e->ext;
    return 0;
  }
  if (g_memo.valid && platform::SjisCompareNoCase(g_memo.base, base) == 0) {
    *out = g_memo.file;
    return 0;
  }
  g_memo.base = base;
  struct Probe {
    const char* ext;
    int (*exists)(std::string_view);
  };
  static const Probe kOrder[] = {
      {".png", PngExists},
      {".bmp", BmpExists},
      {".jpg", ImageFileExists},
      {".rct", [](std::string_view n) { return FileExists(n) ? 1 : 0; }},
      {".rc8", [](std::string_view n) { return FileExists(n) ? 1 : 0; }},
  };
  for (const Probe& p : kOrder) {
    std::string candidate = base + p.ext;
    if (p.exists(candidate)) {
      g_memo.file = candidate;
      g_memo.valid = true;
      *out = candidate;
      return 0;
    }
  }
  // Only a found file is remembered; after a failure the next call probes the formats again.
  g_memo = ResolverMemo{};
  *out = base;
  return -1;
}

namespace {

int32_t ImageFileSide(std::string_view name, bool width) {
  if (const ImageCacheEntry* e = Find(ImageBaseName(name))) {
    if (const Page* p = GetPage(e->page)) return width ? p->width : p->height;
  }
  if (ExtIs(name, ".png")) return width ? PngWidth(name) : PngHeight(name);
  if (ExtIs(name, ".bmp")) return width ? BmpWidth(name) : BmpHeight(name);
  if (ExtIs(name, ".jpg")) return width ? JpegWidth(name) : JpegHeight(name);
  return width ? RcWidth(name) : RcHeight(name);
}

}  // namespace

int32_t ImageFileWidth(std::string_view name) { return ImageFileSide(name, true); }
int32_t ImageFileHeight(std::string_view name) { return ImageFileSide(name, false); }

// ---- loading -------------------------------------------------------------------

int IsTrueColourImage(std::string_view name) {
  const std::string base = ImageBaseName(name);
  if (const ImageCacheEntry* e = Find(base)) {
    const Page* p = GetPage(e->page);
    return p && !p->is8bit ? 1 : 0;
  }
  PageId page = kNoPage;
  if (ExtIs(name, ".png")) page = LoadPng(name);
  else if (ExtIs(name, ".bmp")) page = LoadBmp(name);
  else if (ExtIs(name, ".jpg")) page = LoadJpeg(name);
  else return ExtIs(name, ".rct") ? 1 : 0;
  const Page* p = GetPage(page);
  if (!p) return 0;
  const int answer = p->is8bit ? 0 : 1;
  Insert(base, Extension(name), page);
  ReleasePage(page, 1);
  return answer;
}

PageId LoadImagePage(std::string_view name) { return Load(name, false); }

PageId LoadImageShared(std::string_view name) { return Load(name, true); }

// A page the cache does not know is the decoded page itself and is released here. Losing the last
// pin runs a trim, since pinned pages may have held the total above the budget.
void ReleaseImageShared(PageId page) {
  auto it = g_by_page.find(page);
  if (it == g_by_page.end()) {
    ReleasePage(page, 0);
    return;
  }
  if (it->second->pins > 0 && --it->second->pins == 0) Trim();
}

void ApplyDifferenceBase(PageId page) {
  // A bare file name: a stored folder part is not followed.
  const std::string name(platform::SjisBaseName(RcGetBaseName()));
  if (name.empty()) return;
  const std::string key = Key(ImageBaseName(name));
  // g_merging already includes the .rct file being merged, so the outermost sees size 1. The
  // eighth nested file may still load a base; the ninth finds 9 > 8 and keeps its own pixels.
  if (g_merging.size() > kMaxDifferenceDepth ||
      std::find(g_merging.begin(), g_merging.end(), key) != g_merging.end()) {
    ReportImageFailure(name, "difference images lead back to an image being merged, or too deep; not merged");
    return;
  }
  if (!FileExists(name)) {
    ErrorBoxRetry(SJ("差分元画像[%s]が存在しません"), name.c_str());
    return;
  }
  // Loaded shared because Merge only reads it: a hit needs no copy, and the pin keeps the page
  // live until it is handed back.
  PageId base = LoadImageShared(name);
  Page* p = GetPage(page);
  const Page* b = GetPage(base);
  if (p && b && !p->is8bit && !b->is8bit) Merge(*p, *b);
  ReleaseImageShared(base);
}

// ---- the cache -------------------------------------------------------------------

void SetImageCacheBudget(uint32_t bytes) {
  g_budget = bytes;
  Trim();
}

uint32_t GetImageCacheBudgetInUse() { return g_budget; }

// Whole per cent, rounded down: 2 hits in 3 lookups give 66. Base images loaded for a merge count
// too.
int ImageCacheHitRate() { return g_lookups ? int(g_hits * 100 / g_lookups) : 0; }

int ImageCacheCount() { return int(g_entries.size()); }

uint64_t ImageCacheCost() { return g_total; }

int IsImageCachePage(PageId page) { return g_by_page.count(page) ? 1 : 0; }

void InstallImageHooks() { GetShellHooks().set_image_cache_budget = SetImageCacheBudget; }

void ResetImagesForTests() {
  while (!g_entries.empty()) {
    PageId page = g_entries.front().page;
    Unlink(g_entries.begin());
    ReleasePage(page, 1);
  }
  g_budget = kDefaultBudget;
  g_lookups = g_hits = 0;
  g_memo = ResolverMemo{};
  g_merging.clear();
  ResetImageFormatsForTests();
  ResetRcStateForTests();
}
