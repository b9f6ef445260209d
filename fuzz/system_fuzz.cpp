// The system file: the seen list, the eternal entries and their pool.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/save/savefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  static uint32_t seen[kSeenListCount];
  std::vector<ValueCell> cells;
  std::string why;
  ParseSystemFile(file, seen, &cells, &why);
  for (ValueCell& c : cells) ReleaseValue(c);
  return 0;
}
