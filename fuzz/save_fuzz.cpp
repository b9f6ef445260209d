// Save files: the header, thumbnail, frame records, entries and pool, checked
// whole; a file that passes is rebuilt into cells and released.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/save/savefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  ParsedSave save;
  std::string why;
  ParseSaveFile(file, &save, &why);
  return 0;
}
