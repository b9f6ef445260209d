// Archive headers and tables, checked as mounting checks them.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "platform/fs.h"
#include "runtime/resources/filelookup.h"

// Each input overwrites one temporary file, since the table reader takes an open file; the random
// name keeps parallel fuzzing processes apart. A broken rule traps, which the fuzzer records as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    platform::SetAtomicWriteSyncForTests(false);  // nothing here must survive a crash
    return (std::filesystem::temp_directory_path() /
            ("archive_fuzz_" + std::to_string(std::random_device{}()) + ".arc"))
        .string();
  }();
  platform::WriteFileAtomic(path, data, size);
  platform::FileHandle f = platform::OpenFile(path, "rb");
  if (!f) return 0;
  ArchiveRecord r;
  std::string why;
  if (ReadArchiveTable(f.get(), &r, &why) == ArchiveCheck::Ok) {
    int64_t length = platform::FileLength(f.get());
    for (size_t k = 0; k < r.table.size(); ++k) {
      const ArchiveEntry& e = r.table[k];
      // The sum is made in 64 bits: offset 4,294,967,280 plus size 32 must not wrap to 16 and
      // pass.
      if (int64_t(e.offset) + e.size > length) __builtin_trap();
      // Keys must not descend; equal neighbours are accepted.
      if (k > 0 && r.table[k - 1].key > e.key) __builtin_trap();
    }
  } else if (why.empty()) {
    __builtin_trap();  // every refusal says why
  }
  return 0;
}
