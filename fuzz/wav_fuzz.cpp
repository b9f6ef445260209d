// WAV files as the stream service reads them: the header walk, then the
// sample data in refill units through the ADPCM decoder.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound/stream/stream_internal.h"
#include "sound/stream/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  WavHeader h;
  std::string why;
  if (!ParseWavHeader(file, &h, &why)) return 0;
  if (Le16(h.format.data()) != 2) return 0;
  const uint32_t align = Le16(h.format.data() + 12);
  const uint32_t unit = std::max<uint32_t>(8820 - 8820 % align, 1);
  uint32_t length = h.data_size - h.data_size % align;
  std::vector<uint8_t> out(4 * size_t(unit));
  for (uint32_t at = 0; at < length; at += unit) {
    uint32_t n = std::min(unit, length - at);
    AdpcmDecode(h.format, file.subspan(size_t(h.data_offset) + at, n), out);
  }
  return 0;
}
