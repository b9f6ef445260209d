// Movie files through the open path of the movie player: the format probe
// and its refusals, the demuxer, the stream choice, the decoders and the
// picture and sound conversions of the first frames.
#include <cstdint>
#include <string>

#include "platform/movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  platform::MovieDecodeCheck(data, size, 12, &why);
  return 0;
}
