// .rc8 files: header, palette and the LZ-coded 8-bit pixels; the first two
// bytes also size a bare pixel block, so short inputs reach the decoder.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/image/rc_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool blank = false;
  std::string why;
  ReleasePage(DecodeRcFile(std::span<const uint8_t>(data, size), false, &blank, &why), 1);
  if (size >= 2) {
    const int w = data[0] % 64 + 1, h = data[1] % 64 + 1;
    std::vector<uint8_t> out(size_t(w) * h);
    const char* reason = nullptr;
    DecodeRc8Pixels(std::span<const uint8_t>(data + 2, size - 2), w, h, out.data(), &reason);
  }
  return 0;
}
