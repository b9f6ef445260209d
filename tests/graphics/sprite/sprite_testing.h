// Shared pieces of the sprite builtin and animation tests: a screen of a
// chosen client size with its display page, builtin calls through small
// scripts on the fake clock, frames stepped at set times, and a numbered
// sprite sheet whose cells each have a colour of their own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/page/page.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/animate.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "platform/clock.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "shell/window.h"
#include "tests/graphics/image/image_testing.h"
#include "tests/support/vm_harness.h"

namespace spritetest {

using imagetest::F;
using imagetest::I;
using imagetest::S;

// Cell n of a numbered sheet: blue n * 16 + 5, green 200 - n * 3, red n + 1.
inline uint32_t CellColour(int n) {
  return uint32_t(n * 16 + 5) << 16 | uint32_t(200 - n * 3) << 8 | uint32_t(n + 1);
}

class SpriteFixture : public imagetest::ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    UseScreen(640, 480);
  }
  void TearDown() override {
    ResetSpritesForTests();
    ResetComposeForTests();
    ResetPresentationForTests();
    ClearWindowHooksForTests();
    SetInvalidatePageRectHook(nullptr);
    SetPageInUseQuery(nullptr);
    ResetSettingsForTests();
    ImageTest::TearDown();
  }

  // A fresh screen: the client size (settings are read once, so everything
  // starts again) and a display page of that size unless one is given.
  void UseScreen(int client_w, int client_h, int page_w = 0, int page_h = 0) {
    ResetSpritesForTests();
    ResetComposeForTests();
    ResetPresentationForTests();
    ReleaseAllPages();
    ClearEnvValues();
    SetEnvValue("CLIENT_WIDTH", std::to_string(client_w));
    SetEnvValue("CLIENT_HEIGHT", std::to_string(client_h));
    ResetSettingsForTests();
    InstallSpritePageHooks();
    InstallSpriteAnimationHooks();
    InstallSpriteSchedulerHooks();
    display = CreatePage24(page_w ? page_w : client_w, page_h ? page_h : client_h, 0);
    SetDisplayPage(display);
    AddExtPage(1);
  }

  // Runs the statements as the main thread's script to its end. Sprites,
  // pages, the clock and the settings stay as they are. Without frames the
  // scheduler composes nothing (the tests step frames themselves).
  void Run(const std::string& body, bool frames = false) {
    RunScript(".entry main\nmain:\n" + body + "  int 0\n  ret\n", frames);
  }
  void RunScript(const std::string& source, bool frames) {
    platform::ClearShownBoxes();
    FreeAllScriptThreads();
    FreeThreadArray();
    FreeAllObjects();
    vmtest::ClearScripts();
    vmtest::AddScript("t", source);
    void (*update)() = Hooks().update_screen;
    if (!frames) Hooks().update_screen = nullptr;
    vmtest::RunMain("t");
    Hooks().update_screen = update;
  }
  // One builtin call; args are kvoasm statements pushing one value each,
  // first argument first.
  static std::string CallText(const std::string& builtin, const std::vector<std::string>& args) {
    std::string body;
    for (size_t a = args.size(); a-- > 0;) body += "  " + args[a] + "\n";
    return body + "  bcall " + builtin + " " + std::to_string(args.size()) + "\n";
  }
  int32_t Call(const std::string& builtin, const std::vector<std::string>& args = {}) {
    Run(CallText(builtin, args) + "  set.i.p global int \"@r@GLOBAL\"\n");
    return vmtest::GlobalInt("@r@GLOBAL");
  }
  float CallFloat(const std::string& builtin, const std::vector<std::string>& args) {
    Run(CallText(builtin, args) + "  set.f.p global float \"@f%@GLOBAL\"\n");
    return vmtest::GlobalFloat("@f%@GLOBAL");
  }
  // The one report of the last call ("" when none), without the script
  // location in front.
  std::string Report() {
    std::vector<std::string> b = imagetest::Boxes();
    EXPECT_LE(b.size(), 1u);
    if (b.empty()) return "";
    const size_t at = b[0].find(") : ");
    return at == std::string::npos ? b[0] : b[0].substr(at + 4);
  }

  // The script clock and the fake timer at t.
  static void At(uint32_t t) {
    platform::SetFakeTime(t);
    SetScriptTimeSample(t);
  }
  // A due frame at t.
  static void Frame(uint32_t t) {
    At(t);
    UpdateScreen();
  }

  // A 24-bit sheet of cols x rows cells of w x h, cell n in CellColour(n).
  static PageId Sheet(int cols, int rows, int w, int h) {
    PageId page = CreatePage24(cols * w, rows * h, 0);
    for (int n = 0; n < cols * rows; ++n) {
      GrpBoxFill(page, {(n % cols) * w, (n / cols) * h, w, h}, CellColour(n));
    }
    return page;
  }
  // The colour 0x00BBGGRR at (x, y) of a page.
  static uint32_t At(PageId page, int x, int y) {
    const Page* p = GetPage(page);
    const uint8_t* c = PageRow(*p, y) + size_t(x) * 3;
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
  }
  // The sheet cell whose colour the display shows at (x, y), -1 for none.
  int Shown(int x, int y, int cells = 64) const {
    const uint32_t c = At(display, x, y);
    for (int n = 0; n < cells; ++n) {
      if (CellColour(n) == c) return n;
    }
    return -1;
  }
  // A sprite made by the builtin, placed at (x, y) and shown at once.
  SpriteId Place(const std::vector<std::string>& create_args, int x, int y,
                 const char* builtin = "sprite_create") {
    const SpriteId sp = Call(builtin, create_args);
    EXPECT_NE(GetSprite(sp), nullptr);
    Call("sprite_move", {I(sp), I(x), I(y)});
    return sp;
  }

  static std::vector<uint8_t> Bytes(PageId id) {
    const Page* p = GetPage(id);
    return std::vector<uint8_t>(p->bits, p->bits + size_t(p->stride) * size_t(p->height));
  }

  PageId display = kNoPage;
};

}  // namespace spritetest
