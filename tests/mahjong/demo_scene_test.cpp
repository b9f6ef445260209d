// The demo's mahjong scene, played from its source on many seeds: every
// hand ends in a win or an exhaustive draw without a single error box, and
// the end is shown.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "graphics/page/page.h"
#include "graphics/text/render.h"
#include "graphics/text/text_state.h"
#include "graphics/text/textwindow.h"
#include "platform/font.h"
#include "platform/text.h"
#include "runtime/resources/random.h"
#include "runtime/resources/settings.h"
#include "tests/mahjong/game_vars.h"
#include "tests/support/vm_harness.h"

namespace mjtest {
namespace {

// The scene with an entry of the test's own: the table, the hand and its end,
// without the waits of the demo.
std::string SceneForTest() {
  std::ifstream in(std::string(TAVORO_SOURCE_DIR) + "/examples/demo/src/mahjong_scene.kvoasm");
  std::stringstream text;
  text << in.rdbuf();
  std::string src = text.str();
  size_t entry = src.find(".entry scene");
  EXPECT_NE(entry, std::string::npos);
  if (entry == std::string::npos) return src;
  src.replace(entry, 12, ".entry test_main");
  src += R"(
test_main:
  callv "$mj_setup@GLOBAL" 0
  callv "$mj_play@GLOBAL" 0
  callv "$mj_show@GLOBAL" 0
  int 0
  ret
)";
  return src;
}

// A fresh runtime with a text window on a page of its own.
void FreshTable() {
  vmtest::ResetVm();
  platform::SetBoxFont(true);
  ResetSettingsForTests();
  ResetTextStateForTests();
  ResetFontStateForTests();
  ReleaseAllPages();
  InstallTextHooks();
  FontRecord& w = TextWindowRecord();
  w = DefaultFontRecord();
  w.page = CreatePage24(640, 480, 0);
  w.area_width = 560;
  w.area_height = 130;
}

std::string Backlog() { return platform::Cp932ToUtf8(std::string(reinterpret_cast<const char*>(GetBacklogBuffer()), kBacklogSize)); }

class DemoScene : public vmtest::VmTest {
 protected:
  void TearDown() override {
    ResetTextStateForTests();
    ResetFontStateForTests();
    ReleaseAllPages();
    VmTest::TearDown();
  }
};

TEST_F(DemoScene, EveryHandEndsAndIsShownWithoutAnError) {
  std::string src = SceneForTest();
  int wins = 0, draws = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    FreshTable();
    SeedRandom(seed);
    vmtest::AddScript("mjdemo", src);
    vmtest::RunMain("mjdemo");
    EXPECT_TRUE(vmtest::BoxTexts().empty()) << vmtest::BoxTexts()[0];
    int end = VarInt("@mj_end@GLOBAL");
    ASSERT_TRUE(end == 1 || end == 2) << end;
    if (end == 1) {
      ++wins;
      EXPECT_NE(VarElem("@M_yaku_no#@GLOBAL", 0), -1);
      EXPECT_GT(VarInt("@M_yaku_score@GLOBAL"), 0);
      EXPECT_NE(Backlog().find("符"), std::string::npos);
    } else {
      ++draws;
      EXPECT_EQ(VarInt("@M_pi_tumo_nokori@GLOBAL"), 0);
      EXPECT_NE(Backlog().find("流局"), std::string::npos);
    }
  }
  EXPECT_GT(wins, 0);
  EXPECT_GT(draws, 0);
}

}  // namespace
}  // namespace mjtest
