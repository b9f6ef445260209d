// The demo game saved mid-scene, the program ended and started again: the
// second run resumes the save and, back at the same save point with the same
// variables, writes a save identical to the first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/save/savefile.h"
#include "tests/support/archive_builder.h"

namespace {

namespace fs = std::filesystem;

TEST(DemoResume, ASaveMadeMidSceneResumesAtTheSameLineWithTheSameVariables) {
  fixtures::TempDir dir;
  // The game's own files only: the demo test may be writing its saves meanwhile.
  fs::create_directories(dir / "game");
  for (const fs::directory_entry& e : fs::directory_iterator(TAVORO_DEMO_DIR))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / "game" / e.path().filename());
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  // Its own instance lock: the demo test may run the same game meanwhile.
  fs::create_directories(dir / "run");
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::vector<std::string> argv = {TAVORO_BINARY, (dir / "game").string()};
  ASSERT_EQ(platform::RunProcess(argv), 0);
  const fs::path first = dir / "game" / "savedata" / "tavoro_0101.sav";
  const fs::path second = dir / "game" / "savedata" / "tavoro_0102.sav";
  ASSERT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  ASSERT_EQ(platform::RunProcess(argv), 0);  // resumes slot 101
  ASSERT_TRUE(fs::exists(second));
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(platform::ReadWholeFile(first.string(), &a, nullptr));
  ASSERT_TRUE(platform::ReadWholeFile(second.string(), &b, nullptr));
  ParsedSave pa, pb;
  std::string why;
  ASSERT_TRUE(ParseSaveFile(a, &pa, &why)) << why;
  ASSERT_TRUE(ParseSaveFile(b, &pb, &why)) << why;
  EXPECT_EQ(pa.frames.back().script, "SAVE_SCENE.KVO");
  EXPECT_EQ(pa.frames.back().line, 2);
  EXPECT_EQ(pb.frames.back().line, pa.frames.back().line);
  EXPECT_EQ(pb.frames.back().pc, pa.frames.back().pc);
  EXPECT_EQ(pb.globals.size(), pa.globals.size());
  EXPECT_EQ(pa.thumb_w, 160);
  EXPECT_TRUE(a == b) << "the resumed save point differs from the first";
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
