// Opening files by real path.
#include "platform/fs.h"
#include "platform/movie.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavoro_fs_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// A named pipe where a file is expected (a save, a log, a cursor, a list of
// folders in a game folder) must be refused at once; with no one writing to
// it an ordinary open would never come back.
TEST_F(OpenFileTest, NamedPipesAreRefusedWithoutWaiting) {
  std::string pipe = Path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const char* mode : {"rb", "rt", "r+b", "ab", "wb"}) {
    EXPECT_EXIT(
        {
          alarm(5);  // a blocked open ends the child with the alarm
          bool opened = static_cast<bool>(platform::OpenFile(pipe, mode));
          std::vector<uint8_t> bytes;
          bool read = platform::ReadWholeFile(pipe, &bytes, nullptr);
          bool movie = platform::MovieOpen(pipe, nullptr) != nullptr;
          _exit(opened || read || movie ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << mode;
  }
}

TEST_F(OpenFileTest, ModesKeepTheirMeaning) {
  std::string file = Path("f.txt");
  {
    platform::FileHandle f = platform::OpenFile(file, "wb");
    ASSERT_TRUE(f);
    std::fputs("one", f.get());
  }
  {
    platform::FileHandle f = platform::OpenFile(file, "ab");
    ASSERT_TRUE(f);
    std::fputs("two", f.get());
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadWholeFile(file, &bytes, nullptr));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "onetwo");
  {
    platform::FileHandle f = platform::OpenFile(file, "r+b");
    ASSERT_TRUE(f);
    std::fputs("ON", f.get());
  }
  {
    platform::FileHandle f = platform::OpenFile(file, "rb");
    ASSERT_TRUE(f);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f.get()), 6u);
    EXPECT_STREQ(buf, "ONetwo");
    EXPECT_EQ(std::fputs("x", f.get()), EOF);  // read only
  }
  EXPECT_FALSE(platform::OpenFile(Path("missing"), "rb"));
  {
    platform::FileHandle f = platform::OpenFile(file, "wb");  // truncates
    ASSERT_TRUE(f);
  }
  EXPECT_EQ(fs::file_size(file), 0u);
}

}  // namespace
