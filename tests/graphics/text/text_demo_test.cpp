// The demo's text scene read to its end by a scripted reader: the whole
// program runs headless in a child process on the fake clock (a development
// run, so a script error would end it with its box answered Cancel), and
// Return is pressed every 150 ms through the event script. Each line's wait
// must end at a press, not at its 400 ms timeout, and while it waits the
// text page must show the lines of its screen so far, each in its band of
// the window, and nothing below them: to the pixel with the box font, inside
// the same boxes with the IPA fonts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/text/textwindow.h"
#include "platform/clock.h"
#include "platform/font.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/resources/hash.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/startup.h"
#include "tests/support/archive_builder.h"
#include "tools/kvoasm/kvoasm.h"

namespace {

namespace fs = std::filesystem;

// The scene's window: area (40, 336) 560 x 130, size 24, pitch 32, on a box
// of one colour from (20, 320) to (620, 470); its text white, one run orange.
constexpr int kLeft = 40, kTop = 336, kWidth = 560, kPitch = 32, kBands = 4;
constexpr uint32_t kPressEvery = 150;
constexpr int kPresses = 20;

// ---- the child's side -------------------------------------------------------

std::string g_report_path;
std::vector<std::string> g_rows;
int32_t g_lines_seen = 0;
uint32_t g_deadline = 0;  // of the wait in progress
void (*g_next_watch)() = nullptr;

int32_t TextLines() {
  uint32_t h = Crc32String("@text_lines@GLOBAL");
  for (const ValueCell& c : GlobalTable().cells)
    if (c.hash == h && c.type == kTypeInt) return c.v.i;
  return 0;
}

// One band of the window: the columns of its ink (pixels other than the
// window's background) and how many pixels are exactly white and orange.
std::string Band(const Page& page, int band) {
  const uint8_t* bg = PageRow(page, 466) + 3 * 600;  // the box, below the text
  int left = -1, right = -1, white = 0, orange = 0;
  // Down to the shadow of its own line, above the outline of the next.
  for (int y = kTop + band * kPitch; y < kTop + (band + 1) * kPitch - 2; ++y) {
    const uint8_t* row = PageRow(page, y);
    for (int x = kLeft - 16; x < kLeft + kWidth + 16; ++x) {
      const uint8_t* p = row + 3 * x;
      if (p[0] == bg[0] && p[1] == bg[1] && p[2] == bg[2]) continue;
      if (left < 0 || x < left) left = x;
      if (x > right) right = x;
      white += p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
      orange += p[0] == 0x80 && p[1] == 0xC0 && p[2] == 0xFF;
    }
  }
  std::ostringstream out;
  out << left << ' ' << right << ' ' << white << ' ' << orange;
  return out.str();
}

// Once per scheduler pass: a wait that has begun ("wait" with its deadline
// and what the page shows), and the scene's line counter moving ("read": the
// wait has ended).
void Watch() {
  if (g_next_watch) g_next_watch();
  ScriptThread* t = FirstScriptThread();
  if (t && t->frames[t->depth].wait_kind == kWaitUntil && t->frames[t->depth].wait_deadline != g_deadline) {
    g_deadline = t->frames[t->depth].wait_deadline;
    std::ostringstream row;
    row << "wait " << platform::TimeGetTime() << ' ' << g_deadline;
    if (const Page* page = GetPage(TextWindowRecord().page))
      for (int b = 0; b < kBands; ++b) row << " | " << Band(*page, b);
    g_rows.push_back(row.str());
  }
  if (int32_t lines = TextLines(); lines != g_lines_seen) {
    g_lines_seen = lines;
    g_rows.push_back("read " + std::to_string(lines) + ' ' + std::to_string(platform::TimeGetTime()) + ' ' +
                     std::to_string(GetScriptTimeNow()));
  }
}

void WriteReport() {
  std::ofstream out(g_report_path);
  out << "end " << platform::TimeGetTime() << "\n";
  for (const std::string& r : g_rows) out << r << "\n";
  for (const platform::BoxRequest& b : platform::ShownBoxes())
    out << "box " << platform::Cp932ToUtf8(b.text) << "\n";
}

void InstallWatch() {
  g_next_watch = Hooks().update_watch_list;
  Hooks().update_watch_list = Watch;
}

[[noreturn]] void RunChild(const std::string& game, const std::string& report, bool box_font) {
  platform::SetHeadless(true);
  platform::UseFakeClock(true);
  platform::SetFakeTime(0);
  platform::SetBoxFont(box_font);
  platform::ClearBoxAnswers();
  platform::ClearShownBoxes();
  platform::ResetMessageQueueForTests();
  SetObjectSource(nullptr);  // the game's own files, whatever a test before served
  g_report_path = report;
  SetAfterWiringForTests(InstallWatch);
  platform::AddExitHandler(WriteReport);  // before the program's own: runs last
  std::string arg0 = "tavoro";
  std::vector<char*> argv = {arg0.data(), const_cast<char*>(game.c_str()), nullptr};
  RunProgram(2, argv.data());
}

// ---- the parent's side ------------------------------------------------------

struct BandInk {
  int left = -1, right = -1, white = 0, orange = 0;
};
struct Wait {
  uint32_t began = 0, deadline = 0;
  BandInk band[kBands];
};
struct Read {
  int lines = 0;
  uint32_t time = 0, script_time = 0;
};
struct Report {
  std::vector<Wait> waits;
  std::vector<Read> reads;
  uint32_t end = 0;
  std::vector<std::string> boxes;
};

// A line of the scene as the box font draws it: each full-width character a
// 24-pixel box, each one-byte character 11 (a pixel narrower than its
// advance), the outline one pixel around and the shadow one more to the right.
struct Drawn {
  int band, left, right;
  bool orange;  // else white
};
Drawn Line(int band, int x, int full, int half = 0, bool orange = false) {
  return {band, x - 1, x + 24 * full + 11 * half + 1, orange};
}

// With the box font every pixel is known; with the IPA fonts the glyphs'
// ink lies inside the boxes of the same layout (their faces are fixed-pitch).
class TextScene : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TAVORO_EVENT_SCRIPT", "TAVORO_BOX_ANSWER"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : ""});
    }
    fs::create_directories(tmp_ / "game" / "update");
    fs::create_directories(tmp_ / "run");
    fixtures::WriteText(tmp_ / "game" / "update" / "readme.txt", "development run");
    for (const char* name : {"tavoro.env", "text_scene.kvo"})
      fs::copy_file(fs::path(TAVORO_DEMO_DIR) / name, tmp_ / "game" / name);
    fixtures::WriteBytes(tmp_ / "game" / "start.kvo", kvoasm::AssembleOrThrow(R"(
.entry main
.func "$init@GLOBAL" init
init:
  ret
main:
  line 1
  str "text_scene"
  bcallv load_library 1
  bcallv system_end 0
  ret
)"));
    std::string events;
    for (int k = 1; k <= kPresses; ++k) events += std::to_string(k * kPressEvery) + " key RETURN\n";
    fixtures::WriteText(tmp_ / "events.txt", events);
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    setenv("TAVORO_EVENT_SCRIPT", (tmp_ / "events.txt").c_str(), 1);
    setenv("TAVORO_BOX_ANSWER", "cancel", 1);
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
  }

  Report Run() {
    std::string path = (tmp_ / "report.txt").string();
    EXPECT_EXIT(RunChild((tmp_ / "game").string(), path, GetParam()), ::testing::ExitedWithCode(0), "");
    Report r;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind, bar;
      words >> kind;
      if (kind == "box") {
        r.boxes.push_back(line.substr(4));
      } else if (kind == "end") {
        words >> r.end;
      } else if (kind == "read") {
        Read x;
        words >> x.lines >> x.time >> x.script_time;
        r.reads.push_back(x);
      } else if (kind == "wait") {
        Wait w;
        words >> w.began >> w.deadline;
        for (BandInk& b : w.band) words >> bar >> b.left >> b.right >> b.white >> b.orange;
        r.waits.push_back(w);
      }
    }
    return r;
  }

  fixtures::TempDir tmp_dir_;
  const fs::path& tmp_ = tmp_dir_.path();
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_P(TextScene, EveryLineWaitsForAPressAndShowsBelowTheLinesBeforeIt) {
  const bool exact = GetParam();
  // screen 1: "Tavoro" and 20 | 21 | the kinsoku case: 22 ("例" goes down
  //   with the "。" that may not start a line) | 12;
  // screen 2, after the name: "「" and 22 | 14, indented under the bracket |
  //   6 in orange, then 17 after them | 2;
  // then the backlog replays screen 2, its colours left out.
  const std::vector<Drawn> screen1 = {Line(0, kLeft, 20, 6), Line(1, kLeft, 21), Line(2, kLeft, 22),
                                      Line(3, kLeft, 12)};
  const std::vector<Drawn> screen2 = {Line(0, kLeft, 23), Line(1, kLeft + 24, 14), Line(2, kLeft, 6, 0, true),
                                      Line(2, kLeft, 6 + 17), Line(3, kLeft, 2)};
  std::vector<Drawn> replay = screen2;
  for (Drawn& d : replay) d.orange = false;
  const std::vector<std::vector<Drawn>> screens = {screen1, screen2, replay};

  Report r = Run();
  EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
  size_t count = 0;
  for (const auto& s : screens) count += s.size();
  ASSERT_EQ(r.waits.size(), count);
  // The last press ends the last wait, and with it the scene and the program.
  ASSERT_EQ(r.reads.size(), count - 1);

  size_t k = 0;
  for (const auto& screen : screens) {
    for (size_t i = 0; i < screen.size(); ++i, ++k) {
      SCOPED_TRACE("line " + std::to_string(k + 1));
      const Wait& w = r.waits[k];
      // Each line is drawn as the press before it is taken, and its wait is
      // ended by the next press, well before it would run out.
      uint32_t press = uint32_t(k + 1) * kPressEvery;
      EXPECT_GE(w.began + kPressEvery, press);
      EXPECT_LT(w.began + kPressEvery, press + kPressEvery / 3);
      uint32_t ended = k < r.reads.size() ? r.reads[k].time : r.end;
      EXPECT_GE(ended, press);
      EXPECT_LT(ended, press + kPressEvery / 3);
      EXPECT_LT(ended, w.deadline);
      if (k < r.reads.size()) {
        EXPECT_EQ(r.reads[k].lines, int(k + 1));
        EXPECT_LT(int32_t(r.reads[k].script_time - w.deadline), 0);
      }
      // The bands of the lines so far on this screen hold their ink, the
      // rest of the window is clean.
      const Drawn* last[kBands] = {};
      bool orange[kBands] = {}, white[kBands] = {};
      for (size_t j = 0; j <= i; ++j) {
        last[screen[j].band] = &screen[j];
        orange[screen[j].band] |= screen[j].orange;
        white[screen[j].band] |= !screen[j].orange;
      }
      for (int b = 0; b < kBands; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        const BandInk& got = w.band[b];
        if (!last[b]) {
          EXPECT_EQ(got.left, -1) << "not clean";
          continue;
        }
        if (exact) {
          EXPECT_EQ(got.left, last[b]->left);
          EXPECT_EQ(got.right, last[b]->right);
          EXPECT_GT(got.white + got.orange, 24 * 20) << "the boxes are not filled with the text colour";
        } else {
          // From the first character's cell to the last one's.
          EXPECT_GE(got.left, last[b]->left);
          EXPECT_LT(got.left, last[b]->left + 24);
          EXPECT_LE(got.right, last[b]->right);
          EXPECT_GT(got.right, last[b]->right - 24);
        }
        EXPECT_EQ(got.orange > 0, orange[b]);
        EXPECT_EQ(got.white > 0, white[b]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, TextScene, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BoxFont" : "IpaFonts";
                         });

}  // namespace
