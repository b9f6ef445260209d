/*
 * Gives the decoders their byte sources, failure reports, alpha-name split, page copies and
 * one-file memo. A memo goes through Start for a new file, Keep for its pages and Take to hand one
 * over, with Holds telling beforehand whether a decode is needed.
 */
#include "graphics/image/image_io.h"

#include <cstdio>
#include <cstring>

#include "graphics/image/image.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"

namespace {

size_t ReadStream(void* context, uint8_t* out, size_t n) {
  return static_cast<ResourceStream*>(context)->Read(out, n);
}

size_t ReadMemory(void* context, uint8_t* out, size_t n) {
  auto* m = static_cast<MemorySource*>(context);
  size_t left = m->bytes.size() - m->pos;
  if (n > left) n = left;
  // Skipped for 0 bytes, as an empty span may have a null data pointer.
  if (n) std::memcpy(out, m->bytes.data() + m->pos, n);
  m->pos += n;
  return n;
}

// Start of the last whole character, or npos for an empty text.
size_t LastCharStart(std::string_view s) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); i += platform::SjisCharLen(s, i)) last = i;
  return last;
}

}  // namespace

ByteReader StreamReader(ResourceStream& stream) {
  const int64_t left = stream.Size() - stream.Tell();
  return ByteReader{&stream, ReadStream, left > 0 ? uint64_t(left) : 0};
}
ByteReader MemoryReader(MemorySource& source) {
  return ByteReader{&source, ReadMemory, source.bytes.size() - source.pos};
}

void ReportImageFailure(std::string_view sjis_name, std::string_view why) {
  std::string line = "image " + std::string(sjis_name) + ": " + std::string(why);
  std::fprintf(stderr, "tavoro: %s\n", platform::Cp932ToUtf8(line).c_str());
  DebugLogWrite(line);
}

ImageRequest SplitImageRequest(std::string_view name) {
  ImageRequest r{std::string(name), false};
  std::string_view file = platform::SjisBaseName(name);
  std::string_view base = platform::SjisStripExtension(file);
  if (!IsAlphaName(base) || FileExists(name)) return r;
  size_t last = LastCharStart(base);
  // IsAlphaName also accepts a "_." inside the base, as in a_.b, so the last whole character is
  // tested here. A base of "_" alone would leave no name.
  if (last == std::string_view::npos || base[last] != '_' || last == 0) return r;
  size_t folder = name.size() - file.size();
  // For cg\bg_.png the folder part is 3 bytes and `last` is 2, so the first 5 bytes, cg\bg, are
  // joined with .png.
  r.file = std::string(name.substr(0, folder + last)) + std::string(file.substr(base.size()));
  r.alpha = true;
  return r;
}

PageId DuplicatePage(PageId src, int protect) {
  const Page* s = GetPage(src);
  if (!s) return kNoPage;
  PageId id = s->is8bit ? CreatePage8(s->width, s->height, protect)
                        : CreatePage24(s->width, s->height, protect);
  Page* d = GetPage(id);
  s = GetPage(src);
  if (!d || !s) return kNoPage;
  std::memcpy(d->bits, s->bits, size_t(s->stride) * size_t(s->height));
  if (s->is8bit) std::memcpy(d->palette, s->palette, kPaletteSize);
  return id;
}

// A page the file never gave counts as held, since the answer is known; one already taken does
// not, which forces a new decode.
bool DecodedMemo::Holds(std::string_view file_key, int slot) const {
  if (!valid || key != file_key) return false;
  return slot < 0 || !has[slot] || page[slot] != kNoPage;
}

void DecodedMemo::Start(std::string_view file_key) {
  PageId kept[2] = {page[0], page[1]};
  *this = DecodedMemo{};
  // Released only after the slots are cleared, so a Forget call for these pages matches nothing.
  // `valid` is set before any result, so a file that fails is remembered too.
  ReleasePage(kept[0], 1);
  ReleasePage(kept[1], 1);
  key = std::string(file_key);
  valid = true;
}

void DecodedMemo::Keep(PageId colour, PageId eight) {
  page[0] = colour;
  page[1] = eight;
  has[0] = colour != kNoPage;
  has[1] = eight != kNoPage;
  const Page* p = GetPage(has[0] ? colour : eight);
  width = p ? p->width : 0;
  height = p ? p->height : 0;
}

PageId DecodedMemo::Take(int slot) {
  Page* p = GetPage(page[slot]);
  // `has` stays set, which is how Holds tells a taken page from an absent one.
  page[slot] = kNoPage;
  if (!p) return kNoPage;
  p->protect = 0;
  return p->id;
}

void DecodedMemo::Forget(PageId released) {
  // kNoPage is ruled out first because empty slots hold that value too.
  if (released == kNoPage || (released != page[0] && released != page[1])) return;
  page[0] = page[1] = kNoPage;
  valid = false;
  key.clear();
}
