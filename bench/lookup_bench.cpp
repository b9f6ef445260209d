// Resource lookup by name across mounted sources: 10,000 names spread over
// two archives (versions 2 and 3), two loose folders and one version-1
// archive, each name looked up through the whole lookup order.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/ui.h"
#include "runtime/resources/filelookup.h"
#include "tests/support/archive_builder.h"

namespace {

constexpr int kNames = 10000;
constexpr int kSources = 5;

std::string NameOf(int k) { return "bg" + std::to_string(k) + ".png"; }

// Owns a temporary tree and the process-wide mounts that point into it: the constructor writes the
// files before mounting them, and the destructor undoes both.
struct Mounted {
  std::string root;
  std::vector<std::string> names;

  Mounted() {
    platform::SetHeadless(true);
    // The random suffix keeps the two instances in this program, and parallel runs, out of each
    // other's folders.
    root = (std::filesystem::temp_directory_path() /
            ("tavoro-lookup-bench-" + std::to_string(std::random_device{}())))
               .string();
    std::filesystem::create_directories(root);
    std::vector<std::vector<fixtures::Member>> members(kSources);
    for (int k = 0; k < kNames; ++k) {
      names.push_back(NameOf(k));
      // Names are dealt round-robin, 2,000 to a source: k = 7 puts bg7.png in source 2, a loose
      // folder.
      members[size_t(k % kSources)].emplace_back(NameOf(k), std::string_view("data"));
    }
    const int versions[kSources] = {2, 3, 0, 0, 1};  // 0: a loose folder
    for (int s = 0; s < kSources; ++s) {
      std::string base = "src" + std::to_string(s);
      if (versions[s] == 0) {
        std::filesystem::create_directories(root + "/" + base);
        for (const fixtures::Member& m : members[size_t(s)])
          fixtures::WriteBytes(root + "/" + base + "/" + m.name, m.bytes);
      } else {
        fixtures::WriteBytes(root + "/" + base + ".arc",
                             fixtures::BuildArchive(versions[s], members[size_t(s)]));
      }
    }
    UnmountAllForTests();
    SetBaseFolder(root);
    // Archives and folders are opened alike by bare name, without root or ".arc", so the base
    // folder must be set first.
    for (int s = 0; s < kSources; ++s) ArcOpen("src" + std::to_string(s), false);
  }
  ~Mounted() {
    // Unmounting comes first so that no mount outlives the files it serves.
    UnmountAllForTests();
    std::filesystem::remove_all(root);
  }
};

void BM_FileExists(benchmark::State& state) {
  // Static because the library may call this function several times while settling the iteration
  // count; the tree is built once, outside the timed loop.
  static Mounted m;
  for (auto _ : state)
    for (const std::string& n : m.names) benchmark::DoNotOptimize(FileExists(n));
  state.SetItemsProcessed(state.iterations() * kNames);
  // One iteration is a pass over all the names, so 50 iterations in 2 s give 500,000 / 2 = 250,000
  // lookups/s.
  state.counters["lookups/s"] =
      benchmark::Counter(double(state.iterations()) * kNames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileExists)->Unit(benchmark::kMillisecond);

void BM_FileSizeByName(benchmark::State& state) {
  // A second instance, whose constructor drops the mounts of the one in BM_FileExists and moves
  // the base folder to its own root; both hold the same names.
  static Mounted m;
  for (auto _ : state)
    for (const std::string& n : m.names) benchmark::DoNotOptimize(FileSizeByName(n));
  state.counters["lookups/s"] =
      benchmark::Counter(double(state.iterations()) * kNames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileSizeByName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
