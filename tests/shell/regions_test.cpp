// Clickable regions, the cursor and mouse capture, on the fake clock: a
// script adds regions and then steps them once per turn; its callbacks
// leave their tags (line numbers) and arguments behind. The mouse and the
// keys go through the real input hook and message queue.
#include "shell/regions.h"

#include <string>
#include <vector>

#include "graphics/screen/present.h"
#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/window.h"
#include "runtime/resources/settings.h"
#include "shell/input.h"
#include "shell/window.h"
#include "tests/support/vm_harness.h"

namespace {

using namespace platform;

struct Tag {
  int tag;
  std::vector<int32_t> args;
};
std::vector<Tag> g_tags;

// A callback copies its n arguments to "@a0" ... and then records its line
// tag, with which the tag hook reads them.
std::string Body(const std::string& label, int tag, int n) {
  std::string s = label + ":\n";
  for (int k = 0; k < n; ++k)
    s += "  load local int - slot=-" + std::to_string(k + 2) + "\n  set.i.p global int \"@a" + std::to_string(k) +
         "@GLOBAL\"\n";
  return s + "  line " + std::to_string(tag) + "\n  ret\n";
}

const std::string kCallbacks = Body("enter", 100, 5) + Body("leave", 200, 5) + Body("click", 300, 5) +
                               Body("decide", 400, 2) + Body("cancel", 500, 2) + Body("skip", 600, 2) +
                               Body("wheel", 700, 3);

std::string Region(int id, int x, int y, int w, int h, int key = 0) {
  std::string s;
  if (key) s += "  int " + std::to_string(key) + "\n";
  s += "  int {$click@GLOBAL}\n  int {$leave@GLOBAL}\n  int {$enter@GLOBAL}\n";
  for (int v : {h, w, y, x, id}) s += "  int " + std::to_string(v) + "\n";
  return s + "  bcallv region_add " + std::string(key ? "9" : "8") + "\n";
}

// main: the regions, the call's callbacks, then one region_step per turn.
std::string Script(const std::string& setup, const std::string& more = "") {
  return vmtest::Fill(R"(
.entry main
.func "main" main
.func "$enter@GLOBAL" enter
.func "$leave@GLOBAL" leave
.func "$click@GLOBAL" click
.func "$decide@GLOBAL" decide
.func "$cancel@GLOBAL" cancel
.func "$skip@GLOBAL" skip
.func "$wheel@GLOBAL" wheel
main:
  bcallv region_clear 0
)" + setup + R"(
loop:
  bcall region_step 0
  pop
  int 1
  bcallv wait 1
  jmp loop
)" + kCallbacks + more);
}

class Regions : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetSettingsForTests();
    ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    ResetPresentationForTests();
    ResetInputForTests();
    ResetRegionsForTests();
    ResetCursorsForTests();
    g_tags.clear();
    WindowDesc desc;
    desc.title = "regions";
    desc.visible = true;
    desc.proc = ClassWndProc;
    desc.client_width = 640;
    desc.client_height = 480;
    window_ = CreateMainWindow(desc);
    SetMainWindow(window_);
    InstallInputHooks();
    InstallRegionHooks();
    ResetInput();
    Hooks().debugger_line_check = [](int tag) {
      if (tag < 100) return;
      Tag t{tag, {}};
      for (int k = 0; k < 5; ++k) {
        ValueCell* c = vmtest::Global("@a" + std::to_string(k) + "@GLOBAL");
        t.args.push_back(c ? c->v.i : 0);
        if (c) c->v.i = 0;
      }
      g_tags.push_back(t);
    };
    SetFakeTime(10000);
  }
  void TearDown() override {
    SetMainWindow(0);
    DestroyWindow(window_);
    ResetRegionsForTests();
    ResetInputForTests();
    ResetPresentationForTests();
    ResetSettingsForTests();
    ResetCursorsForTests();
    VmTest::TearDown();
  }

  void Start(const std::string& source) {
    vmtest::AddScript("t", source);
    thread_ = vmtest::StartMainAt("t", "main");
    ASSERT_NE(thread_, nullptr);
    Turn();
  }
  // One scheduler pass: messages, the snapshot, the thread's turn.
  void Turn() {
    now_ += 20;
    AdvanceFakeTime(20);
    SetScriptTimeSample(now_);
    PumpMessages();
    SnapshotInput();
    SwitchScriptThread(thread_);
    RunThreadTurn();
  }
  // The tags the next turn leaves (one step).
  std::vector<int> Step() {
    g_tags.clear();
    Turn();
    std::vector<int> tags;
    for (const Tag& t : g_tags) tags.push_back(t.tag);
    return tags;
  }
  void Move(int x, int y) { FeedMessage({WM_MOUSEMOVE, 0, MakeMouseLparam(x, y), 0}); }
  void Key(uint32_t vk) {
    FeedMessage({WM_KEYDOWN, vk, MakeKeyLparam(false, false, false, false), 0});
    FeedMessage({WM_KEYUP, vk, MakeKeyLparam(false, false, true, true), 0});
  }
  void Decide() { thread_->pending_decide = now_; }

  WindowId window_ = 0;
  ScriptThread* thread_ = nullptr;
  uint32_t now_ = 1000;
};

using Tags = std::vector<int>;

const std::string kTwo = Region(1, 100, 100, 200, 40) + Region(2, 100, 200, 200, 40);

TEST_F(Regions, TheMouseEntersLeavesAndClicksOneCallbackPerStep) {
  Start(Script(kTwo));
  Move(150, 120);
  EXPECT_EQ(Step(), Tags{100});
  EXPECT_EQ(g_tags[0].args, (std::vector<int32_t>{1, 100, 100, 200, 40}));
  EXPECT_EQ(Step(), Tags{});  // still inside
  Move(150, 220);
  EXPECT_EQ(Step(), Tags{200});  // leaves A first ...
  EXPECT_EQ(g_tags[0].args[0], 1);
  EXPECT_EQ(Step(), Tags{100});  // ... enters B on the next step
  EXPECT_EQ(g_tags[0].args[0], 2);
  Decide();
  EXPECT_EQ(Step(), Tags{300});
  EXPECT_EQ(g_tags[0].args, (std::vector<int32_t>{2, 100, 200, 200, 40}));
  EXPECT_EQ(Step(), Tags{});  // clicked, and the point stays on it
  Move(10, 10);
  EXPECT_EQ(Step(), Tags{200});
  EXPECT_EQ(Step(), Tags{});
}

TEST_F(Regions, TheOffsetMovesTheRegionsAndTheStackKeepsItsBalance) {
  Start(Script("  int 20\n  int 10\n  bcallv region_offset 2\n" + kTwo));
  Move(115, 125);  // (105, 105) less the offset: A
  const uint32_t top = thread_->frames[0].top;
  EXPECT_EQ(Step(), Tags{100});
  Move(105, 125);  // (95, 105): outside
  EXPECT_EQ(Step(), Tags{200});
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(thread_->frames[0].top, top);
  EXPECT_EQ(thread_->depth, 0);
}

TEST_F(Regions, ADeeperCallsLoopLeavesTheOuterRegionsAlone) {
  const std::string inner = R"(
.func "$inner@GLOBAL" inner
inner:
)" + Region(9, 400, 400, 50, 50) + R"(
inner_loop:
  bcallv region_step 0
  int 1
  bcallv wait 1
  jmp inner_loop
)";
  Start(Script(kTwo + "  callv \"$inner@GLOBAL\" 0\n", vmtest::Fill(inner)));
  Move(150, 120);
  EXPECT_EQ(Step(), Tags{});  // A belongs to the outer call
  Move(410, 410);
  EXPECT_EQ(Step(), Tags{100});
  EXPECT_EQ(g_tags[0].args[0], 9);
}

TEST_F(Regions, TheCallsCallbacksTakeDecideCancelSkipAndTheWheel) {
  Start(Script(kTwo +
               "  int {$wheel@GLOBAL}\n  int {$skip@GLOBAL}\n  int {$cancel@GLOBAL}\n  int {$decide@GLOBAL}\n"
               "  bcallv region_callbacks 4\n"));
  Move(50, 60);
  Decide();
  EXPECT_EQ(Step(), Tags{400});  // no region is hovered
  EXPECT_EQ((std::vector<int32_t>{g_tags[0].args[0], g_tags[0].args[1]}), (std::vector<int32_t>{50, 60}));
  thread_->pending_cancel = now_;
  EXPECT_EQ(Step(), Tags{500});
  thread_->pending_skip = now_;
  EXPECT_EQ(Step(), Tags{600});
  FeedMessage({WM_MOUSEWHEEL, MakeWheelWparam(-WHEEL_DELTA, 0), 0, 0});
  EXPECT_EQ(Step(), Tags{700});
  EXPECT_EQ(g_tags[0].args[2], 2);  // wheel down
}

// Keyboard navigation: A and B above each other, C off to the right; every
// region has a key.
const std::string kKeyed = Region(1, 100, 100, 200, 40, '1') + Region(2, 100, 200, 200, 40, '2') +
                           Region(3, 400, 150, 40, 40, '3');

TEST_F(Regions, ArrowsMoveTheFocusByOverlapThenByDistance) {
  Start(Script("  int 5\n  int 3\n  bcallv region_offset 2\n" + kKeyed));
  AdvanceFakeTime(400);
  // Each arrow, then the steps in which the hover follows the moved point.
  auto arrow = [&](uint32_t vk) {
    Key(vk);
    Step();
    Step();
    Step();
  };
  arrow(VK_DOWN);  // the keyboard takes over: the first keyed region gets the focus
  EXPECT_EQ(GetMouseX(), 200 + 3);
  EXPECT_EQ(GetMouseY(), 120 + 5);
  arrow(VK_DOWN);  // B overlaps A across, 100 below
  EXPECT_EQ(GetMouseX(), 203);
  EXPECT_EQ(GetMouseY(), 225);
  arrow(VK_UP);
  EXPECT_EQ(GetMouseY(), 125);
  arrow(VK_RIGHT);  // nothing overlaps to the right; C lies more than 16 further
  EXPECT_EQ(GetMouseX(), 420 + 3);
  EXPECT_EQ(GetMouseY(), 170 + 5);
  arrow(VK_RIGHT);  // nothing beyond C
  EXPECT_EQ(GetMouseX(), 423);
  arrow(VK_LEFT);  // back to A: B lies no further left than A
  EXPECT_EQ(GetMouseX(), 203);
}

TEST_F(Regions, TheSecondPassNeedsMoreThanSixteenPixels) {
  for (int dy : {20, 16}) {
    SCOPED_TRACE(dy);
    vmtest::ResetVm();
    ResetInputForTests();
    InstallInputHooks();
    InstallRegionHooks();
    ResetInput();
    Start(Script(Region(1, 100, 100, 200, 40, '1') + Region(3, 400, 100 + dy, 40, 40, '3')));
    AdvanceFakeTime(400);
    Key(VK_DOWN);
    Step();  // A focused
    Key(VK_DOWN);
    Step();
    EXPECT_EQ(GetMouseX(), dy > 16 ? 420 : 200);
  }
}

TEST_F(Regions, ArrowsDoNothingRightAfterRegionClear) {
  Start(Script(kKeyed));
  Move(5, 5);
  Key(VK_DOWN);
  Step();
  EXPECT_EQ(GetMouseX(), 5);  // within 400 ms of region_clear
  AdvanceFakeTime(400);
  Key(VK_DOWN);
  Step();
  EXPECT_EQ(GetMouseX(), 200);
}

TEST_F(Regions, ARegionsKeySelectsItAndOnceHoveredClicksIt) {
  Start(Script(kKeyed));
  AdvanceFakeTime(400);
  Key(VK_DOWN);
  Step();  // keyboard mode, A focused
  Key('2');
  EXPECT_EQ(Step(), Tags{100});  // B selected and the mouse put on it; A entered from where it was
  EXPECT_EQ(g_tags[0].args[0], 1);
  EXPECT_EQ(GetMouseY(), 220);
  EXPECT_EQ(Step(), Tags{200});  // A is left
  EXPECT_EQ(Step(), Tags{100});  // B is entered
  EXPECT_EQ(Step(), Tags{300});  // still selected and hovered: a decide
  EXPECT_EQ(g_tags[0].args[0], 2);
}

TEST_F(Regions, ExtremeRectanglesAndOffsetsWrapInsteadOfOverflowing) {
  Start(Script("  int 2147483647\n  int -2147483648\n  bcallv region_offset 2\n" +
               Region(1, 2147483647, 2147483600, 2000000000, 2000000000, '1') +
               Region(2, -2147483647, 0, 10, 10, '2')));
  Move(5, 5);
  Step();  // the mouse leads
  AdvanceFakeTime(400);
  Key(VK_DOWN);
  Step();  // the keyboard takes over and the point goes to region 1's centre
  Key('2');
  Step();
  Decide();
  Step();
  SUCCEED();
}

// ---- the cursor -----------------------------------------------------------------------

TEST_F(Regions, CursorShowHidesAndRestoresTheWindowsCursor) {
  const CursorId own = CreateCursor({2, 2, 0, 0, {0xFF000000u, 0, 0, 0xFF000000u}});
  SetCursor(own);
  Start(vmtest::Fill(R"(
.entry main
.func "main" main
main:
  int 0
  bcall cursor_show 1
  set.i.p global int "@first@GLOBAL"
  int 0
  bcall cursor_show 1
  set.i.p global int "@second@GLOBAL"
  int 1
  bcallv wait 1
  int 1
  bcall cursor_show 1
  set.i.p global int "@third@GLOBAL"
  int 1
  bcallv wait 1
  ret
)"));
  EXPECT_EQ(vmtest::GlobalInt("@first@GLOBAL"), 1);
  EXPECT_EQ(vmtest::GlobalInt("@second@GLOBAL"), 0);
  EXPECT_EQ(GetCursor(), BlankCursor());
  EXPECT_FALSE(IsCursorShown());
  Turn();
  EXPECT_EQ(vmtest::GlobalInt("@third@GLOBAL"), 0);
  EXPECT_EQ(GetCursor(), own);
  HideCursor();
  ForExec();  // a runtime reset shows it again
  EXPECT_EQ(GetCursor(), own);
}

// ---- mouse capture ----------------------------------------------------------------------

// Callback tags: position 10, changed 11, wheel 12; left 21-27, right 31-37.
std::string CaptureScript() {
  std::string s = ".entry main\n.func \"main\" main\n";
  std::vector<std::pair<std::string, int>> fns = {{"pos", 10}, {"chg", 11}, {"whl", 12}};
  for (int k = 1; k <= 7; ++k) {
    fns.push_back({"l" + std::to_string(k), 20 + k});
    fns.push_back({"r" + std::to_string(k), 30 + k});
  }
  for (auto& [n, tag] : fns) s += ".func \"$" + n + "@GLOBAL\" " + n + "\n";
  s += "main:\n";
  for (const char* side : {"r", "l"}) {
    for (int k = 7; k >= 1; --k) s += "  int {$" + std::string(side) + std::to_string(k) + "@GLOBAL}\n";
    s += std::string("  bcallv set_mouse_capture_") + (side[0] == 'l' ? "left" : "right") + " 7\n";
  }
  s += "  int {$whl@GLOBAL}\n  int {$chg@GLOBAL}\n  int {$pos@GLOBAL}\n  bcallv mouse_capture_init 3\n";
  s += "loop:\n  bcallv mouse_capture_step 0\n  int 1\n  bcallv wait 1\n  jmp loop\n";
  std::string bodies;
  for (auto& [n, tag] : fns) bodies += Body(n, tag + 100, tag < 12 ? 4 : tag == 12 ? 3 : 2);
  return vmtest::Fill(s + bodies);
}

class Capture : public Regions {
 protected:
  // The capture's own tags of the next step, without the position callbacks.
  Tags Gestures() {
    Tags all = Step(), out;
    for (int t : all)
      if (t != 110 && t != 111) out.push_back(t);
    return out;
  }
  static std::vector<int32_t> ArgsOf(int tag) {
    for (const Tag& t : g_tags)
      if (t.tag == tag) return t.args;
    return {};
  }
  void Button(uint32_t msg, int x = 50, int y = 60) { FeedMessage({msg, 0, MakeMouseLparam(x, y), 0}); }
  void Wait(int ms) {
    for (int t = 0; t < ms; t += 20) AdvanceFakeTime(20);
  }
};

TEST_F(Capture, TheFirstStepReportsAMoveThenEveryStepThePosition) {
  Start(CaptureScript());
  Move(50, 60);
  EXPECT_EQ(Step(), (Tags{110, 111}));  // opened in order: the later one runs first
  EXPECT_EQ(g_tags[0].args[0], 50);
  EXPECT_EQ(Step(), Tags{110});
  Move(70, 60);
  EXPECT_EQ(Step(), (Tags{110, 111}));
}

TEST_F(Capture, APressHeldStillIsADragAQuickOneAClick) {
  Start(CaptureScript());
  Move(50, 60);
  Step();
  Button(WM_LBUTTONDOWN);
  EXPECT_EQ(Gestures(), Tags{121});  // press
  WinRect clip;
  EXPECT_TRUE(GetCursorClip(&clip));
  EXPECT_EQ(clip.right, 640);
  Wait(300);
  EXPECT_EQ(Gestures(), Tags{124});  // drag start, at the press position
  EXPECT_EQ(ArgsOf(124)[0], 50);
  EXPECT_EQ(Gestures(), Tags{125});  // drag move
  Button(WM_LBUTTONUP);
  EXPECT_EQ(Gestures(), Tags{126});  // drag end, no click
  EXPECT_FALSE(GetCursorClip(nullptr));

  Button(WM_LBUTTONDOWN);
  EXPECT_EQ(Gestures(), Tags{121});
  Button(WM_LBUTTONUP);
  EXPECT_EQ(Gestures(), Tags{});  // not yet 250 ms
  Wait(260);
  EXPECT_EQ(Gestures(), Tags{122});  // the click, at the press position
  EXPECT_EQ(ArgsOf(122)[0], 50);
  EXPECT_EQ(Gestures(), Tags{});

  Button(WM_RBUTTONDOWN);
  Move(70, 60);  // more than 8 pixels: a drag at once (the drag start runs first)
  EXPECT_EQ(Gestures(), (Tags{134, 131}));
}

TEST_F(Capture, ADoubleClickIsTwoPressesAndADoubleClickButNoClick) {
  Start(CaptureScript());
  Move(50, 60);
  Step();
  Button(WM_LBUTTONDOWN);
  EXPECT_EQ(Gestures(), Tags{121});
  Button(WM_LBUTTONUP);
  EXPECT_EQ(Gestures(), Tags{});
  Button(WM_LBUTTONDBLCLK);
  EXPECT_EQ(Gestures(), (Tags{123, 121}));  // the press opened first, so the double click runs first
  Button(WM_LBUTTONUP);
  Wait(400);
  EXPECT_EQ(Gestures(), Tags{});
}

TEST_F(Capture, PagePointsAtTheEndsOfTheRangeDoNotOverflowTheDragRule) {
  Start(CaptureScript());
  // A zoom of 0 maps the window's points to the ends of the page's range.
  SetScreenScale(640, 480, 0.0, 0.0);
  SetScreenOrigin(100, 100);
  Move(50, 60);
  Step();
  Button(WM_LBUTTONDOWN, 150, 160);
  EXPECT_EQ(Gestures(), Tags{121});
  EXPECT_EQ(ArgsOf(121)[0], 2147483647);
  Move(50, 60);  // from one end to the other: a drag at once
  EXPECT_EQ(Gestures(), Tags{124});
}

TEST_F(Capture, BothButtonsEndADragWithCallbackSeven) {
  Start(CaptureScript());
  Move(50, 60);
  Step();
  Button(WM_LBUTTONDOWN, 40, 45);
  Gestures();
  Wait(300);
  EXPECT_EQ(Gestures(), Tags{124});
  Button(WM_RBUTTONDOWN);
  EXPECT_EQ(Gestures(), Tags{127});
  EXPECT_EQ(ArgsOf(127)[0], 40);  // the press position of the drag
  EXPECT_EQ(ArgsOf(127)[1], 45);
  Button(WM_LBUTTONUP);
  Button(WM_RBUTTONUP);
  Wait(300);
  EXPECT_EQ(Gestures(), Tags{});
}

}  // namespace
