// BMP files: both information headers, 8, 24 and 32 bits, either row order.
#include <cstdint>
#include <string>

#include "graphics/image/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmpPages pages;
  std::string why;
  DecodeBmp(std::span<const uint8_t>(data, size), 0, &pages, &why);
  ReleasePage(pages.colour, 1);
  ReleasePage(pages.eight, 1);
  return 0;
}
