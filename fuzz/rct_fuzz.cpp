// .rct files: the plain, difference and scrambled variants and the LZ-coded
// 24-bit pixels. The data of a scrambled variant are scrambled here with the
// key first, so they reach the decoder as the fuzzer wrote them; the first
// two bytes also size a bare pixel block.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/image/rc_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool keyed = [] {
    SetImageKey("fuzz");
    return true;
  }();
  (void)keyed;
  std::vector<uint8_t> file(data, data + size);
  if (size >= kRctHeaderSize && std::memcmp(data + 4, "TS0", 3) == 0) {
    size_t start = kRctHeaderSize;
    if (data[7] == '1' && size >= start + 2) start += 2 + (data[20] | data[21] << 8);
    if (start < size) ScrambleImageBytes("fuzz", file.data() + start, size - start);
  }
  bool blank = false;
  std::string why;
  ReleasePage(DecodeRcFile(file, true, &blank, &why), 1);
  if (size >= 2) {
    const int w = data[0] % 64 + 1, h = data[1] % 64 + 1;
    std::vector<uint8_t> out(size_t(w) * h * 3);
    const char* reason = nullptr;
    DecodeRctPixels(std::span<const uint8_t>(data + 2, size - 2), w, h, out.data(), &reason);
  }
  return 0;
}
