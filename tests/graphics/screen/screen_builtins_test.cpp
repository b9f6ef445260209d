// Screen builtins and the capture file: the display page and its
// reference, the window reduction, the view and the screen size; the BMP
// bytes of the visible picture, the capture's name and folder.
#include "graphics/screen/screen_builtins.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/screen/capture.h"
#include "graphics/screen/display_mode.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "platform/display.h"
#include "platform/filedialog.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "tests/support/vm_harness.h"

namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own temporary folder, a main window and a cleared 640 x 480 display
// page. Window, page and settings state is global to the process, so SetUp and TearDown both reset
// it and no test inherits what another left behind.
class Screen : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // Named after the running test, so two tests never share a folder.
    dir_ = fs::temp_directory_path() /
           (std::string("tavoro_screen_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was broken off may have left its files here.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "store");
    // Keeps stored settings inside dir_. The root is set before the settings are reset and before
    // any test reads or writes one.
    platform::SetRegistryRootForTests((dir_ / "store").string());
    ResetSettingsForTests();
    platform::ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    ResetPresentationForTests();
    ResetDisplayModesForTests();
    ResetComposeForTests();
    ResetScreenBuiltinsForTests();
    ReleaseAllPages();
    platform::WindowDesc desc;
    desc.title = "screen";
    desc.visible = true;
    desc.proc = ClassWndProc;
    win_ = platform::CreateMainWindow(desc);
    // A fatal failure here skips the test body, but TearDown still runs, with win_ at 0.
    ASSERT_NE(win_, 0u);
    SetMainWindow(win_);
    SetInvalidatePageRectHook(MarkPageRect);
    screen_ = CreatePage24Clear(640, 480, 1);
    SetDisplayPage(screen_);
    // The display's reference is taken explicitly here; the set_frontbuffer test counts on screen_
    // starting with exactly one.
    TakeDisplayPageReference();
    SetScreenSize(640, 480, 0);
    ApplyScreenMode();
  }
  // The main window is unset before it is destroyed, so its id is not left registered afterwards.
  // dir_ goes last, once the registry root no longer points into it.
  void TearDown() override {
    SetMainWindow(0);
    platform::DestroyWindow(win_);
    SetInvalidatePageRectHook(nullptr);
    ResetDisplayModesForTests();
    ResetPresentationForTests();
    ResetComposeForTests();
    ReleaseAllPages();
    ClearWindowHooksForTests();
    platform::ResetMessageQueueForTests();
    platform::SetRegistryRootForTests("");
    ResetSettingsForTests();
    fs::remove_all(dir_);
    VmTest::TearDown();
  }

  // One builtin call from a script: its result.
  int32_t Call(const std::string& builtin, const std::vector<int32_t>& args) {
    vmtest::ResetVm();
    std::string src = ".entry main\nmain:\n";
    // Arguments are pushed last to first, which leaves the first on top of the stack: {800, 600}
    // emits "int 600", then "int 800". The decrement inside the condition lets the unsigned index
    // stop at 0 without wrapping.
    for (size_t a = args.size(); a-- > 0;) src += "  int " + std::to_string(args[a]) + "\n";
    src += "  bcall " + builtin + " " + std::to_string(args.size()) + "\n";
    src += "  set.i.p global int \"@r@GLOBAL\"\n  int 0\n  ret\n";
    vmtest::AddScript("t", src);
    vmtest::RunMain("t");
    return vmtest::GlobalInt("@r@GLOBAL");
  }
  // Searches for a substring, so a test need not spell out the whole message.
  bool Reported(const std::string& text) {
    for (const std::string& t : vmtest::BoxTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  // Gives -1 for a page without an extended record, which keeps that case apart from a record with
  // 0 references.
  int Refs(PageId page) {
    ExtPage* e = FindExtPage(page);
    return e ? e->refs : -1;
  }
  int Syukusyou() { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "RegSyukusyou", 0); }

  fs::path dir_;
  platform::WindowId win_ = 0;
  PageId screen_ = kNoPage;
};

// The builtin answers the page shown before the call. The reference has to move with the display:
// the old page drops from 1 to 0 and the new one rises to 1.
TEST_F(Screen, SetFrontbufferMovesTheDisplayReferenceAndRepaintsTheNewPage) {
  EXPECT_EQ(Call("get_frontbuffer", {}), screen_);
  const PageId other = CreatePage24(320, 240, 0);
  EXPECT_EQ(Refs(screen_), 1);
  EXPECT_EQ(Call("set_frontbuffer", {other}), screen_);
  EXPECT_EQ(GetDisplayPage(), other);
  EXPECT_EQ(Refs(screen_), 0);
  EXPECT_EQ(Refs(other), 1);
  EXPECT_TRUE(FindExtPage(other)->dirty);
  EXPECT_EQ(Call("get_frontbuffer", {}), other);

  // The page that is shown already keeps its placement and is repainted whole.
  SetScreenOrigin(7, 9);
  // The marks are cleared first, so a dirty page afterwards can only come from the second call.
  // Refs must stay at 1: showing the same page again may not count it twice.
  for (uint8_t& t : FindExtPage(other)->tiles) t = 0;
  FindExtPage(other)->dirty = 0;
  EXPECT_EQ(Call("set_frontbuffer", {other}), other);
  EXPECT_EQ(Refs(other), 1);
  EXPECT_TRUE(FindExtPage(other)->dirty);
  EXPECT_EQ(GetPresentationState().width, 320);

  // An unknown page is reported and changes nothing; the answer is still the current page.
  EXPECT_EQ(Call("set_frontbuffer", {0x12345}), other);
  EXPECT_TRUE(Reported("set_frontbuffer : ページが存在しません"));
  EXPECT_EQ(GetDisplayPage(), other);
}

// Stored values stay within 0..2: 5 becomes 2 and -3 becomes 0. Without an argument the call only
// reads, so the 2 survives it.
TEST_F(Screen, SetSyukusyouClampsStoresAndAnswersTheOldValue) {
  EXPECT_EQ(Call("set_syukusyou", {5}), 0);
  EXPECT_EQ(Syukusyou(), 2);
  EXPECT_EQ(Call("set_syukusyou", {}), 2);
  EXPECT_EQ(Syukusyou(), 2);
  EXPECT_EQ(Call("set_syukusyou", {-3}), 2);
  EXPECT_EQ(Syukusyou(), 0);
}

TEST_F(Screen, ScreenViewBlanksAndScreenSizeResizesTheGame) {
  // Byte 30 of a 24-bit row is the first byte of pixel 10. It is set so that the blanking below
  // has something to erase.
  PageRow(*GetPage(screen_), 10)[30] = 0xFF;
  Call("screen_view", {800, 600});
  EXPECT_DOUBLE_EQ(GetPresentationState().x_scale, -1.0);  // nothing of the page is shown
  EXPECT_EQ(PageRow(*GetPage(screen_), 10)[30], 0);       // and the page is black
  EXPECT_EQ(Call("screen_size", {800, 600}), 0);
  EXPECT_DOUBLE_EQ(GetPresentationState().x_scale, 1.0);
  EXPECT_EQ(GetPresentationState().present_width, 800);
  EXPECT_EQ(platform::GetClientSize(win_).width, 800);
  // The client area is taller than the game by the status allowance; the width has no such extra.
  EXPECT_EQ(platform::GetClientSize(win_).height, 600 + GetDisplayModeState().status_allowance);
  EXPECT_EQ(GetDisplayModeState().base_width, 800);
}

// Sizes at the edges of int32_t, negative ones and zeros must neither break the calls nor the
// painting after them. Most results are not compared; what counts is that each step completes.
TEST_F(Screen, ExtremeSizesAndViewsLeaveTheWindowWhole) {
  const std::vector<std::pair<int32_t, int32_t>> sizes = {
      {1, 2147483647}, {2147483647, 1}, {-2147483647, -2147483647}, {0, 0}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Call("screen_view", {w, h, w, h});
    EXPECT_EQ(Call("screen_size", {w, h, w, h}), 0);
    Call("full_screen_width", {w, h});
    // Invalidating and updating makes the window paint now, with the extreme values still in
    // force, instead of at some later message.
    platform::InvalidateWindowRect(win_, nullptr);
    platform::UpdateWindow(win_);
    EXPECT_LE(platform::GetClientSize(win_).height, 16384);
  }
  const std::vector<std::vector<int32_t>> views = {
      {100, 100, 2147483647, -2147483647}, {2147483647, 2147483647, -2147483647, 0}, {640, 480, 0, 0}};
  for (const auto& v : views) {
    Call("screen_view", v);
    Call("screen_size", {640, 480, 1, 2147483647});
    platform::InvalidateWindowRect(win_, nullptr);
    platform::UpdateWindow(win_);
    Call("screen_size", {640, 480, -2147483647, 3});
    platform::InvalidateWindowRect(win_, nullptr);
    platform::UpdateWindow(win_);
    Call("screen_size", {640, 480, 0, 0});
    platform::InvalidateWindowRect(win_, nullptr);
    platform::UpdateWindow(win_);
  }
  // An ordinary size must work again afterwards, which shows that the extremes left nothing
  // behind.
  Call("screen_view", {640, 480});
  EXPECT_EQ(Call("screen_size", {640, 480}), 0);
  EXPECT_EQ(platform::GetClientSize(win_).width, 640);
}

TEST_F(Screen, FullScreenSizesAreSearchedOnceAndCached) {
  ResetDisplayModesForTests();
  SetAspectPreference(0);
  platform::SetHeadlessDisplayModes({{1024, 768, 32, 60}, {1600, 1200, 32, 60}});
  // Neither mode is exactly 800 x 600; the smaller one that can hold it is chosen.
  EXPECT_EQ(Call("full_screen_width", {800, 600}), 1024);
  EXPECT_EQ(Call("full_screen_height", {800, 600}), 768);
  // The chosen mode is gone from the list, so an answer of 1024 can only come from the cache.
  platform::SetHeadlessDisplayModes({{1600, 1200, 32, 60}});
  EXPECT_EQ(Call("full_screen_width", {800, 600}), 1024);
  platform::SetHeadlessDisplayModes({});
}

// ---- the capture file -----------------------------------------------------------------

uint8_t Px(int x, int y, int k) { return uint8_t(k == 0 ? x * 7 + y : k == 1 ? x + y * 3 : x ^ y); }

// Every byte depends on its position, so a picture that is shifted, flipped or has its channels
// swapped does not match the expected bytes.
PageId PatternPage(int w, int h) {
  PageId id = CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) PageRow(*p, y)[x * 3 + k] = Px(x, y, k);
  return id;
}

// The file as a BMP reader expects it, written field by field here.
std::vector<uint8_t> ExpectedBmp(int x0, int y0, int w, int h) {
  // Rows are padded to a multiple of 4 bytes. 642 pixels take 1926 bytes and 2 of padding; 639
  // take 1917 and 3. The outer % 4 turns a padding of 4 into 0 for rows that already fit.
  const size_t row = size_t(w) * 3 + ((4 - (size_t(w) * 3) % 4) % 4);
  std::vector<uint8_t> f;
  auto u16 = [&](uint32_t v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
  };
  // Low half first, and u16 puts the low byte first, so numbers are little-endian: 9696 (0x25E0)
  // becomes E0 25 00 00.
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  f.push_back('B');
  f.push_back('M');
  // 54 bytes of headers, the padded rows and the two zero bytes at the end: 5 * 1928 + 56 = 9696
  // for the 642 x 5 page.
  u32(uint32_t(h * row + 56));
  u16(0);
  u16(0);
  u32(54);
  u32(40);
  u32(uint32_t(w));
  u32(uint32_t(h));
  u16(1);
  u16(24);
  // Six zero fields fill up the 40-byte info header, of which 16 bytes are written above.
  for (int i = 0; i < 6; ++i) u32(0);
  // BMP rows run from the bottom up. The padding loop subtracts the 54 header bytes, so it
  // measures pixel data alone.
  for (int r = h - 1; r >= 0; --r) {
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) f.push_back(Px(x0 + x, y0 + r, k));
    while ((f.size() - 54) % row) f.push_back(0);
  }
  f.push_back(0);
  f.push_back(0);
  return f;
}

TEST_F(Screen, CaptureWritesTheVisiblePictureBottomUpWithPaddedRows) {
  const PageId page = PatternPage(642, 5);
  SetDisplayPage(page);
  std::vector<uint8_t> bmp = FrontPageBmp();
  ASSERT_EQ(bmp.size(), 5u * 1928 + 56);  // 1926 bytes of pixels and two of padding
  EXPECT_EQ(bmp, ExpectedBmp(0, 0, 642, 5));

  // Shaken off the left and top edges: the capture starts at the first
  // visible column and row.
  SetScreenShake(-3, -2);
  // A shift of -3, -2 hides three columns and two rows: 642 - 3 = 639 wide, 5 - 2 = 3 high,
  // starting at pixel (3, 2).
  EXPECT_EQ(FrontPageBmp(), ExpectedBmp(3, 2, 639, 3));

  const std::string path = (dir_ / "shot.bmp").string();
  EXPECT_EQ(WriteFrontPageBmp(path), 0);
  std::vector<uint8_t> on_disk;
  ASSERT_TRUE(platform::ReadWholeFile(path, &on_disk, nullptr));
  EXPECT_EQ(on_disk, ExpectedBmp(3, 2, 639, 3));
  // The folder is not created on the way; a path that cannot be opened gives 1.
  EXPECT_EQ(WriteFrontPageBmp((dir_ / "missing" / "shot.bmp").string()), 1);

  // An 8-bit page yields no bytes, and writing it fails even though the path itself worked above.
  SetDisplayPage(CreatePage8(16, 16, 0));
  EXPECT_TRUE(FrontPageBmp().empty());
  EXPECT_EQ(WriteFrontPageBmp(path), 1);
}

TEST_F(Screen, CaptureNamesCarryTheTimeAndNoFolder) {
  const platform::LocalTime t{2012, 7, 6, 13, 5, 9, 5};
  EXPECT_EQ(platform::Cp932ToUtf8(CaptureFileName(platform::Utf8ToCp932("ＴＡＶＯＲＯ　スクリプトエンジン"), t)),
            "ＴＡＶＯＲＯ　スクリプトエンジン(12年07月06日 13時05分09秒).bmp");
  // A trail byte 0x5C ("表") is part of its character, not a separator.
  EXPECT_EQ(platform::Cp932ToUtf8(CaptureFileName(platform::Utf8ToCp932("../a\\表/b"), t)),
            "_.._a_表_b(12年07月06日 13時05分09秒).bmp");
  EXPECT_EQ(platform::Cp932ToUtf8(CaptureFileName("", t)), "_(12年07月06日 13時05分09秒).bmp");
}

// The stored folder wins while it exists. Deleting it leaves the setting in place but moves the
// answer to the pictures folder, and without that one to the save root.
TEST_F(Screen, CaptureFolderFallsBackToPicturesThenTheSaveRoot) {
  const fs::path stored = dir_ / "caps", pictures = dir_ / "pics";
  fs::create_directories(stored);
  fs::create_directories(pictures);
  const char* old_pictures = std::getenv("XDG_PICTURES_DIR");
  // Copied, because the setenv below may invalidate the pointer from getenv.
  const std::string keep = old_pictures ? old_pictures : "";
  setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  RegSetString(GetRegGlobalKey(), GetRegLocalKey(), "CapFolder", stored.c_str());
  EXPECT_EQ(CaptureFolder(), stored.string());
  fs::remove_all(stored);
  EXPECT_EQ(CaptureFolder(), pictures.string());
  setenv("XDG_PICTURES_DIR", (dir_ / "none").c_str(), 1);
  EXPECT_EQ(CaptureFolder(), GetSaveRoot());
  if (old_pictures) setenv("XDG_PICTURES_DIR", keep.c_str(), 1);
  else unsetenv("XDG_PICTURES_DIR");
}

// ---- the dialogs --------------------------------------------------------------------

struct Env {
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::string old_;
  // Tells a variable that was set to an empty value from one that was not set, which has to be
  // unset again.
  bool had_ = false;
};

std::string StoredCapFolder() {
  char buf[kRegTextBuffer];
  RegGetString(GetRegGlobalKey(), GetRegLocalKey(), "CapFolder", "", buf, sizeof buf);
  return buf;
}

TEST_F(Screen, CaptureAsksForANameWritesTheFileAndRemembersItsFolder) {
  const fs::path caps = dir_ / "caps", other = dir_ / "other";
  fs::create_directories(caps);
  fs::create_directories(other);
  RegSetString(GetRegGlobalKey(), GetRegLocalKey(), "CapFolder", caps.c_str());
  SetDisplayPage(PatternPage(642, 5));
  platform::ClearFileDialogs();
  // A bare name is completed with the folder the dialog was opened in, here caps.
  platform::QueueFileDialogAnswer(std::string("first.bmp"));
  EXPECT_EQ(CaptureScreen(), 0);
  ASSERT_EQ(platform::ShownFileDialogs().size(), 1u);
  const platform::FileDialogRequest& r = platform::ShownFileDialogs()[0];
  EXPECT_TRUE(r.save);
  EXPECT_EQ(platform::Cp932ToUtf8(r.title), "画面の保存(キャプチャ)");
  EXPECT_EQ(r.extension, "bmp");
  EXPECT_EQ(r.folder, caps.string());
  EXPECT_TRUE(r.confirm_overwrite);
  EXPECT_EQ(platform::Cp932ToUtf8(r.name), "screen(00年01月01日 00時00分00秒).bmp");  // the fake clock's day
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadWholeFile((caps / "first.bmp").string(), &bytes, nullptr));
  EXPECT_EQ(bytes, FrontPageBmp());

  // A full path is used as it is, and its folder replaces the stored one for the next capture.
  platform::QueueFileDialogAnswer((other / "second.bmp").string());
  EXPECT_EQ(CaptureScreen(), 0);
  EXPECT_TRUE(fs::exists(other / "second.bmp"));
  EXPECT_EQ(StoredCapFolder(), other.string());

  // Cancelled, too long, or not a picture the file can hold: nothing is written.
  platform::QueueFileDialogAnswer(std::nullopt);
  EXPECT_EQ(CaptureScreen(), -1);
  // 204 characters with the extension. The refusal must leave the remembered folder alone as well.
  platform::QueueFileDialogAnswer(std::string(200, 'x') + ".bmp");
  EXPECT_EQ(CaptureScreen(), -1);
  EXPECT_TRUE(Reported("ファイル名が長すぎます"));
  EXPECT_EQ(StoredCapFolder(), other.string());
  // Counted before the page changes, so the comparison below shows that the page is checked before
  // a dialog opens.
  const size_t shown = platform::ShownFileDialogs().size();
  SetDisplayPage(CreatePage8(16, 16, 0));
  EXPECT_EQ(CaptureScreen(), -1);
  EXPECT_EQ(platform::ShownFileDialogs().size(), shown);  // no dialog for an 8-bit page
}

// Paths are accepted in the documents folder and the save root; elsewhere the answer is an empty
// string, the same as for a cancelled dialog.
TEST_F(Screen, TextSaveDialogOnlyGivesPathsInThePlayersFolders) {
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs);
  Env env("XDG_DOCUMENTS_DIR", docs.string());
  platform::ClearFileDialogs();
  platform::QueueFileDialogAnswer(std::string("notes.txt"));
  // The folder part of the suggestion is dropped: the dialog offers only the file name and opens
  // in the documents folder.
  EXPECT_EQ(TextSaveDialog(platform::Utf8ToCp932("sub\\記録.txt")), (docs / "notes.txt").string());
  ASSERT_EQ(platform::ShownFileDialogs().size(), 1u);
  EXPECT_EQ(platform::ShownFileDialogs()[0].folder, docs.string());
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownFileDialogs()[0].name), "記録.txt");
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownFileDialogs()[0].title), "テキストの保存");

  const fs::path in_root = fs::path(GetSaveRoot()) / "log.txt";
  platform::QueueFileDialogAnswer(in_root.string());
  EXPECT_EQ(TextSaveDialog("x.txt"), in_root.string());

  platform::QueueFileDialogAnswer((dir_ / "elsewhere.txt").string());
  EXPECT_EQ(TextSaveDialog("x.txt"), "");
  EXPECT_TRUE(Reported("エラーです"));
  // This path begins with the documents folder but leads out of it through "..", so comparing the
  // beginning of the text would not be enough to refuse it.
  platform::QueueFileDialogAnswer((docs / ".." / "escape.txt").string());
  EXPECT_EQ(TextSaveDialog("x.txt"), "");
  platform::QueueFileDialogAnswer(std::nullopt);
  EXPECT_EQ(TextSaveDialog("x.txt"), "");
}

}  // namespace
