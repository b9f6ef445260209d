// The read-mark file: records of a 148-byte head and a bitmap.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "platform/fs.h"
#include "runtime/debug/savepath.h"
#include "runtime/save/readmark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    std::string f = (std::filesystem::temp_directory_path() /
                     ("readmark_fuzz_" + std::to_string(std::random_device{}()))).string();
    platform::MakeFolders(f);
    platform::SetAtomicWriteSyncForTests(false);  // nothing here must survive a crash
    platform::MakeFolders(f + "/savedata");
    SetSaveRoot(f);
    return f;
  }();
  platform::WriteFileAtomic(folder + "/savedata/tavoro_readmark.kss", data, size);
  ForgetReadMarkLoadForTests();
  LoadReadMark();
  if (ReadMarkRecord* r = AttachReadMark("A.KVO", 40)) TestAndSetReadMark(r, 39);
  FreeAllReadMarks();
  return 0;
}
