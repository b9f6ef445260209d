// JPEG files through libjpeg: the header probe and the decode to BGR rows.
#include <cstdint>
#include <string>

#include "graphics/image/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  int32_t w = 0, h = 0;
  MemorySource probe_source{std::span<const uint8_t>(data, size)};
  ReadJpegSize(MemoryReader(probe_source), &w, &h, &why);
  MemorySource source{std::span<const uint8_t>(data, size)};
  ReleasePage(DecodeJpeg(MemoryReader(source), 0, &why), 1);
  return 0;
}
