// Compiled-script files: the header, the function table and the code walk.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/vm/object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  ScriptObject obj;
  std::vector<uint8_t> code;
  std::string why;
  if (ParseObjectFile(file, &obj, &code, &why)) {
    // A file that passes must keep every function and the entry inside its code.
    for (const FunctionEntry& e : obj.functions)
      if (e.offset >= obj.code_size) __builtin_trap();
    if (obj.entry >= 0 && uint32_t(obj.entry) >= obj.code_size) __builtin_trap();
  }
  return 0;
}
