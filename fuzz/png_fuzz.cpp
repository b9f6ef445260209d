// PNG files through libpng: the header probe and the full decode, with the
// interlaced passes placed by the loader itself.
#include <cstdint>
#include <string>

#include "graphics/image/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  MemorySource probe_source{std::span<const uint8_t>(data, size)};
  PngHeader header;
  ProbePng(MemoryReader(probe_source), &header, &why);
  MemorySource source{std::span<const uint8_t>(data, size)};
  PngPages pages;
  DecodePng(MemoryReader(source), 0, &pages, &why);
  ReleasePage(pages.colour, 1);
  ReleasePage(pages.alpha, 1);
  return 0;
}
