// The environment file parser, through the file lookup as start-up reads it.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "platform/fs.h"
#include "platform/ui.h"
#include "runtime/resources/env.h"
#include "runtime/resources/filelookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    platform::SetHeadless(true);
    platform::SetAtomicWriteSyncForTests(false);  // nothing here must survive a crash
    std::string f = (std::filesystem::temp_directory_path() /
                     ("env_fuzz_" + std::to_string(std::random_device{}()))).string();
    platform::MakeFolders(f);
    return f;
  }();
  platform::WriteFileAtomic(folder + "/tavoro.env", data, size);
  SetBaseFolder(folder);
  LoadEnvFile("tavoro.env");
  GetEnvString("TITLEBAR", "x");
  GetEnvInt("CLIENT_WIDTH", 640);
  FreeEnvList();
  return 0;
}
