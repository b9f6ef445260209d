// A fresh runtime whose save root is a temporary folder, with the save
// subsystem wired as at start-up, for the save tests.
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/text/textwindow.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "runtime/debug/savepath.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/save/savefile.h"
#include "runtime/save/slots.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {

class SaveTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    old_root_ = GetSaveRoot();
    SetSaveRoot(dir_.str());
    // Each test keeps its settings to itself: the test processes run side by side.
    platform::SetRegistryRootForTests((dir_ / "registry").string());
    GetResetHooks() = ResetHooks{};
    GetSaveHooks() = SaveHooks{};
    InstallSaveHooks();
    ForgetSystemFileForTests();
    ResetRuntime();
    FreeThumbnail();
    std::memset(SeenList(), 0, kSeenListCount * 4);
    ClearBacklog();
    SetSaveComment("");
    SetLoadPending(false);
  }
  void TearDown() override {
    ReleaseSnapshotTables();
    VarTableClear(EternalTable());
    GetResetHooks() = ResetHooks{};
    GetSaveHooks() = SaveHooks{};
    platform::SetAtomicWriteStepHook(nullptr);
    SetSaveRoot(old_root_);
    platform::SetRegistryRootForTests("");
    VmTest::TearDown();
  }
  std::string File(const std::string& name) const { return (dir_ / "savedata" / name).string(); }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::vector<uint8_t> b;
    platform::ReadWholeFile(path, &b, nullptr);
    return b;
  }
  static void Write(const std::string& path, const std::vector<uint8_t>& b) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

  fixtures::TempDir dir_;
  std::string old_root_;
};

}  // namespace vmtest
