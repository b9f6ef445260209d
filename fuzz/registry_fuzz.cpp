// A key's values file of the settings store, as a later run reads it back.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"

// Plants the input as the raw values file of one key, then lists the values, looks one up and sets
// another, so reading and writing both start from arbitrary bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    std::string f = (std::filesystem::temp_directory_path() /
                     ("registry_fuzz_" + std::to_string(std::random_device{}()))).string();
    platform::MakeFolders(f);
    platform::SetAtomicWriteSyncForTests(false);  // nothing here must survive a crash
    // The root is set before the key is created, so the key lands in this process's own temporary
    // folder.
    platform::SetRegistryRootForTests(f);
    platform::RegCreateKey(platform::kRegCurrentUser, "Software\\A\\B");
    return f;
  }();
  std::string key = platform::RegKeyFolder(platform::kRegCurrentUser, "Software\\A\\B");
  platform::WriteFileAtomic(key + "/%values", data, size);
  std::vector<platform::RegValue> values;
  platform::RegEnumValues(platform::kRegCurrentUser, "Software\\A\\B", &values);
  platform::RegValue v;
  platform::RegQueryValue(platform::kRegCurrentUser, "Software\\A\\B", "x", &v);
  // The explicit length 5 keeps the closing NUL in the data; without it the string would stop at 4
  // bytes.
  platform::RegSetValue(platform::kRegCurrentUser, "Software\\A\\B", "y", platform::kRegSz,
                        std::string("text\0", 5));
  return 0;
}
