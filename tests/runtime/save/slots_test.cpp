// Save slots and their builtins, quick save and load with their ring, the
// thumbnail sampling, the seen list, the default name of a named save and the
// load/save dialog answered by a scripted responder.
#include "runtime/save/slots.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "graphics/page/page.h"
#include "platform/dialog.h"
#include "platform/filedialog.h"
#include "platform/fs.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/loadsave_dialog.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/save/savefile.h"
#include "runtime/save/syscmd.h"
#include "runtime/save/thumbnail.h"
#include "tests/support/archive_builder.h"
#include "tests/support/save_fixture.h"
#include "tests/runtime/save/save_test_base.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;

// Both helpers use the same global and local key pair, so a value set here is read back from the
// same place. Tests that check QuickNum pass -1 as the default, so an absent value cannot pass for
// ring index 0.
void SetReg(const char* name, int v) { RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name, v); }
int GetReg(const char* name, int def) { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def); }

// Each test puts files on disk with PutSave or makes a live save point with TakeAPoint, then runs
// builtins through the stack with CallInt or CallText, or queues a system command and runs it.
// Results are read from files, registry values, the execution state and the recorded boxes and
// dialogs.
class Slots : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    // Shown dialogs, scripted actions and file dialog answers are cleared first, because tests
    // index the records from 0 and an unused answer would be taken by the next dialog.
    platform::ClearShownDialogs();
    platform::ClearDialogActions();
    platform::ClearFileDialogs();
    AddScript("game", ".entry main\nmain:\n  ret\n");
  }
  // A save file with this comment, written by the fixture writer.
  void PutSave(const std::string& name, const std::string& utf8_comment, int tw = 0, int th = 0) {
    fixtures::SaveSpec spec;
    spec.comment = platform::Utf8ToCp932(utf8_comment);
    spec.frames = {{"GAME.KVO", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    spec.thumb_w = tw;
    spec.thumb_h = th;
    // Three bytes per pixel, counting up and wrapping at 256: a 4 x 3 thumbnail gets the 36 bytes
    // 0 to 35. With the default sizes of 0 the loop does not run and the save has no thumbnail
    // bytes.
    for (int k = 0; k < tw * th * 3; ++k) spec.thumbnail.push_back(uint8_t(k));
    std::vector<uint8_t> b = fixtures::SaveFile(spec);
    fs::create_directories(dir_ / "savedata");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read, cut or copied at once. Binary mode keeps bytes equal to a newline from
    // being translated.
    std::ofstream(File(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  // A save point to write: saving on, a snapshot of the current thread.
  void TakeAPoint() {
    SetSavingEnabled(true);
    SetSaveMenuEnabled(true);
    TakeSavePoint();
  }
  // Calls a stack builtin with int and string arguments (first argument first).
  static ValueCell Call(int (*fn)(int), std::vector<std::string> args) {
    // Arguments are pushed last to first, which leaves the first one on top. A leading quote marks
    // a string and is stripped, with no closing quote expected; anything else must be a number, or
    // std::stoi throws. So {"1", "\"abc"} pushes abc and then 1.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (!it->empty() && it->front() == '"') PushString(platform::Utf8ToCp932(it->substr(1)));
      else PushInt(std::stoi(*it));
    }
    fn(int(args.size()));
    ValueCell out = *StackTop();
    // The extra reference keeps the string alive through the pops below; CallText gives it back
    // with ReleaseValue.
    if (out.type == kTypeString) ++out.v.str->refs;
    // The bound is inclusive because the result lies above the arguments: two arguments mean three
    // pops. This relies on the builtin leaving its arguments on the stack.
    for (size_t k = 0; k <= args.size(); ++k) PopValue();
    return out;
  }
  // Reads the integer without checking the cell's type, so use it only for builtins that leave an
  // int. The reference Call adds to a string would not be released here.
  static int CallInt(int (*fn)(int), std::vector<std::string> args) { return Call(fn, std::move(args)).v.i; }
  static std::string CallText(int (*fn)(int), std::vector<std::string> args) {
    ValueCell c = Call(fn, std::move(args));
    // The text is copied into s before the reference is dropped; the view must not be used after
    // ReleaseValue.
    std::string s = platform::Cp932ToUtf8(StringView(c.v.str));
    ReleaseValue(c);
    return s;
  }

};

TEST_F(Slots, SlotNumbersNameTheirFiles) {
  SetReg("QuickNum", 5);
  // The quick names fit one formula, (QuickNum + 10003 - slot) mod 8. With 5 stored, 10003 is the
  // newest at 5, 10004 the one before at 4, 10002 the next to be written at 6, and 10010 gives -2,
  // which wraps to 6. Slot 10001 is the exception and shares the last file with -1.
  const std::pair<int, const char*> cases[] = {
      {10003, "savedata\\tavoro_quick5.sav"}, {10004, "savedata\\tavoro_quick4.sav"},
      {10010, "savedata\\tavoro_quick6.sav"}, {10002, "savedata\\tavoro_quick6.sav"},
      {10000, "savedata\\tavoro_quick0.sav"}, {-1, "savedata\\tavoro_last.sav"},
      {10001, "savedata\\tavoro_last.sav"},   {7, "savedata\\tavoro_0007.sav"},
      {9999, "savedata\\tavoro_9999.sav"},    {20000, "savedata\\tavoro_quick0.sav"},
  };
  for (auto [slot, name] : cases) EXPECT_EQ(SlotFileName(slot), name) << slot;
  // The remainder has to come out non-negative: -3 + 8 = 5, where a plain C++ % would leave -3.
  SetReg("QuickNum", -3);  // taken into the ring: 5
  EXPECT_EQ(SlotFileName(10003), "savedata\\tavoro_quick5.sav");
}

TEST_F(Slots, WriteSaveSkipsTheLastSlotOnceAfterALoadRequest) {
  TakeAPoint();
  PutSave("tavoro_0001.sav", "one");
  EXPECT_EQ(CallInt(builtins::load_save, {"1"}), 0);
  EXPECT_EQ(GetExecState(), kExecLoad);
  // Only the execution state is put back by hand; the load request itself stays pending, and that
  // is what makes the next write to the last slot a skipped one.
  SetExecState(kExecRun);
  EXPECT_TRUE(IsLoadPending());
  // Slots -1 and 10001 name the same file and both calls return 0, so only the file's existence
  // tells the skipped write from the real one.
  EXPECT_EQ(CallInt(builtins::write_save, {"-1"}), 0);
  EXPECT_FALSE(fs::exists(File("tavoro_last.sav")));
  EXPECT_EQ(CallInt(builtins::write_save, {"10001"}), 0);
  EXPECT_TRUE(fs::exists(File("tavoro_last.sav")));
  // A missing slot is not requested.
  EXPECT_EQ(CallInt(builtins::load_save, {"55"}), -1);
  // Without the save menu nothing is written.
  SetSaveMenuEnabled(false);
  CallInt(builtins::write_save, {"2"});
  EXPECT_FALSE(fs::exists(File("tavoro_0002.sav")));
}

TEST_F(Slots, CommentsDatesCopiesAndDeletes) {
  PutSave("tavoro_0001.sav", "first");
  EXPECT_EQ(CallText(builtins::get_save_info, {"1"}), "first");
  EXPECT_EQ(CallText(builtins::get_save_info, {"2"}), "");
  uint64_t size, before, after;
  // The time is in 100 ns ticks since 1601: the first constant is the Unix epoch, the second a
  // count of seconds scaled by ten million. A fixed past time makes any rewrite that lets the
  // clock through show up in the comparison below.
  ASSERT_TRUE(platform::SetFileWriteTime(File("tavoro_0001.sav"), 116444736000000000ull + 1341618000ull * 10000000));
  platform::StatFile(File("tavoro_0001.sav"), &size, &before);
  // 127 bytes at most, cut at a whole character; the date stays.
  std::string longer(126, 'a');
  // The two kana take two bytes each, 130 in all. A cut at 127 would split the first one, so only
  // the 126 letters remain.
  CallInt(builtins::set_save_info, {"1", "\"" + longer + "あい"});
  EXPECT_EQ(CallText(builtins::get_save_info, {"1"}), longer + "");
  platform::StatFile(File("tavoro_0001.sav"), &size, &after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(CallText(builtins::get_save_time, {"1"}).size(), 17u);  // "yy/mm/dd hh:mm:ss"
  EXPECT_EQ(CallText(builtins::get_save_time, {"2"}), "");
  // A foreign file has no comment or date.
  std::ofstream(File("tavoro_0009.sav")) << "not a save file at all";
  EXPECT_EQ(CallText(builtins::get_save_time, {"9"}), "");

  // The copy works and still returns -1, as do the copy onto itself, the copy from a missing slot
  // and the delete. The checks therefore look at the files and not at the result.
  EXPECT_EQ(CallInt(builtins::copy_save, {"1", "3"}), -1);
  EXPECT_EQ(CallText(builtins::get_save_info, {"3"}), longer);
  platform::StatFile(File("tavoro_0003.sav"), &size, &after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(CallInt(builtins::copy_save, {"3", "3"}), -1);  // onto itself: kept
  EXPECT_EQ(CallText(builtins::get_save_info, {"3"}), longer);
  EXPECT_EQ(CallInt(builtins::copy_save, {"8", "3"}), -1);  // a missing source leaves the target
  EXPECT_TRUE(fs::exists(File("tavoro_0003.sav")));
  EXPECT_EQ(CallInt(builtins::delete_save, {"3"}), -1);
  EXPECT_FALSE(fs::exists(File("tavoro_0003.sav")));
}

TEST_F(Slots, ThumbnailSamplingReadsFourPointsOfEachCell) {
  PageId screen = CreatePage24(640, 480, 0);
  Page* p = GetPage(screen);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t* px = PageRow(*p, y) + x * 3;
      // Column times 16 plus row gives each of the 16 positions its own value, so the average
      // depends on which points are sampled. The other two channels are constant within a cell and
      // hold its column and row, at most 159 and 119, which fit a byte.
      px[0] = uint8_t(x % 4 * 16 + y % 4);  // the position inside the cell
      px[1] = uint8_t(x / 4);
      px[2] = uint8_t(y / 4);
    }
  EXPECT_EQ(CallInt(builtins::capture_thumbnail, {"160", "120", std::to_string(screen)}), 0);
  const Thumbnail& t = GetThumbnail();
  // Fatal on a mismatch, because the indexes below assume rows of 160 pixels.
  ASSERT_EQ(t.width, 160);
  // (0,0) (3,1) (2,3) (1,2) of each 4 x 4 cell: (0 + 49 + 35 + 18) >> 2.
  EXPECT_EQ(t.bgr[0], (0 + 49 + 35 + 18) >> 2);
  EXPECT_EQ(t.bgr[(5 * 160 + 7) * 3 + 1], 7);
  EXPECT_EQ(t.bgr[(5 * 160 + 7) * 3 + 2], 5);
  // Drawn back, clipped at the page's edge and reported.
  PageId dst = CreatePage24(100, 100, 0);
  // At (50, 90) only 50 columns and 10 rows of the 160 x 120 thumbnail fit on the 100 x 100 page,
  // and a partial draw still returns 0. At x = 100, one past the last column, nothing is left to
  // draw and the result is -1.
  EXPECT_EQ(CallInt(builtins::copy_current_thumbnail, {std::to_string(dst), "50", "90"}), 0);
  EXPECT_EQ(ReadPageColour(*GetPage(dst), 50, 90) >> 16, t.bgr[0]);
  EXPECT_EQ(CallInt(builtins::copy_current_thumbnail, {std::to_string(dst), "100", "0"}), -1);
  // Stored in a save and drawn from its file.
  TakeAPoint();
  ASSERT_TRUE(WriteSaveFile(SlotPath(4)));
  EXPECT_EQ(CallInt(builtins::copy_thumbnail, {"4", std::to_string(dst), "0", "0"}), 0);
  EXPECT_EQ(CallInt(builtins::copy_thumbnail, {"5", std::to_string(dst), "0", "0"}), -1);
  // Size 0 leaves no thumbnail.
  CallInt(builtins::capture_thumbnail, {"0", "10", std::to_string(screen)});
  EXPECT_EQ(GetThumbnail().width, 0);
  // make_thumbnail: a bad size is an error and draws nothing.
  EXPECT_EQ(CallInt(builtins::make_thumbnail, {std::to_string(screen), "0", "0", "640", "480",
                                               std::to_string(dst), "0", "0", "0", "10"}),
            0);
  // Both make_thumbnail calls return 0, so the box is what reports the bad size.
  EXPECT_FALSE(BoxTexts().empty());
  // The source rectangle starts 100 columns left of the page and ends exactly at its right edge,
  // -100 + 740 = 640.
  EXPECT_EQ(CallInt(builtins::make_thumbnail, {std::to_string(screen), "-100", "0", "740", "480",
                                               std::to_string(dst), "0", "0", "80", "60"}),
            0);
  ReleasePage(screen, 1);
  ReleasePage(dst, 1);
}

TEST_F(Slots, TheSeenListKeysOnTheNameBeforeItsDotWithoutCase) {
  EXPECT_EQ(CallInt(builtins::seen_register, {"\"ev001.png"}), 0);
  EXPECT_EQ(CallInt(builtins::seen_test, {"\"EV001"}), 1);
  EXPECT_EQ(CallInt(builtins::seen_test, {"\"ev002"}), 0);
  EXPECT_EQ(CallInt(builtins::seen_register, {"\"EV001.bmp"}), 0);
  // The second name has the same key as the first, so entry 1 stays 0, the mark of a free place.
  EXPECT_EQ(SeenList()[1], 0u);  // present already
  // Entry 0 already holds the key registered above; filling the rest with non-zero values leaves
  // no free place, so a new name is refused with -1.
  for (int k = 1; k < kSeenListCount; ++k) SeenList()[k] = uint32_t(k);
  EXPECT_EQ(CallInt(builtins::seen_register, {"\"other"}), -1);
}

TEST_F(Slots, QuickSavesGoRoundTheRingAndQuickLoadReadsTheNewest) {
  // 7 is the last index of the ring, so the first successful quick save must wrap to 0.
  SetReg("QuickNum", 7);
  // No save point: nothing happens.
  SetSaveMenuEnabled(true);
  QueueSystemCommand(kCmdQuickSave);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_EQ(GetReg("QuickNum", -1), 7);
  TakeAPoint();
  QueueSystemCommand(kCmdQuickSave);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_TRUE(fs::exists(File("tavoro_quick0.sav")));
  EXPECT_EQ(GetReg("QuickNum", -1), 0);
  EXPECT_EQ(BoxTexts().back(), "クイックセーブしました");
  // The next quick load asks first, then reads index 0.
  SetReg("QuickloadFailsafe", 2);
  // With the failsafe at 2 the load asks first. Answering No ends the command with 0, whereas a
  // load that is really requested returns -1.
  platform::QueueBoxAnswer(platform::BoxAnswer::No);
  QueueSystemCommand(kCmdQuickLoad);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_EQ(BoxTexts().back(), "クイックロードします。よろしいですか？");
  SetReg("QuickloadFailsafe", 0);
  // Earlier boxes are dropped so that the empty list below speaks for this load alone.
  platform::ClearShownBoxes();
  QueueSystemCommand(kCmdQuickLoad);
  EXPECT_EQ(RunSystemCommand(), -1);
  EXPECT_TRUE(BoxTexts().empty());  // asks nothing
  EXPECT_EQ(GetPendingLoad(), File("tavoro_quick0.sav"));
  EXPECT_EQ(GetExecState(), kExecLoad);
  SetExecState(kExecRun);
  // A missing quick file, and a foreign one.
  SetReg("QuickNum", 3);
  QueueSystemCommand(kCmdQuickLoad);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_EQ(BoxTexts().back(), "クイックセーブされていません");
  std::ofstream(File("tavoro_quick3.sav")) << "junk";
  QueueSystemCommand(kCmdQuickLoad);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_EQ(BoxTexts().back(), "ロードに失敗しました");
}

// A save cut short after its magic is refused where the load is asked for,
// so the game that runs goes on instead of being reset for nothing.
TEST_F(Slots, ASaveThatDoesNotParseIsRefusedBeforeTheRunIsLeft) {
  PutSave("tavoro_0001.sav", "one");
  fs::resize_file(File("tavoro_0001.sav"), 42000);
  // Copied after the cut, so the builtin and the quick load meet the same damaged bytes. The
  // builtin refuses silently with -1; the command returns 0 and shows one box.
  fs::copy_file(File("tavoro_0001.sav"), File("tavoro_quick3.sav"));
  EXPECT_EQ(CallInt(builtins::load_save, {"1"}), -1);
  EXPECT_TRUE(BoxTexts().empty());
  SetReg("QuickNum", 3);
  SetReg("QuickloadFailsafe", 0);
  QueueSystemCommand(kCmdQuickLoad);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ロードに失敗しました"});
  EXPECT_NE(GetExecState(), kExecLoad);
  EXPECT_FALSE(IsLoadPending());
}

TEST_F(Slots, AFailedQuickSaveKeepsTheRing) {
  SetReg("QuickNum", 2);
  TakeAPoint();
  // The stored index is 2, so the next save goes to 3, and a folder of that name cannot be opened
  // for writing. The index must stay at 2, or quick load would look for a save that was never
  // written.
  fs::create_directories(dir_ / "savedata" / "tavoro_quick3.sav");  // a folder in the way
  QueueSystemCommand(kCmdQuickSave);
  RunSystemCommand();
  EXPECT_EQ(GetReg("QuickNum", -1), 2);
  EXPECT_EQ(BoxTexts().back(), "ファイルの書き込みでエラーが発生しました");
}

TEST_F(Slots, TheDefaultNameOfANamedSave) {
  std::string name = DefaultSaveFileName("a/b:c", 2012, 7, 6, 23, 59);
  EXPECT_EQ(platform::Cp932ToUtf8(name), "a／b：c（12年07月06日 23時59分）.sav");
  // Cut at the first "㊥"; a trail byte that looks like "\" stays ("表" is 0x95 0x5C).
  name = DefaultSaveFileName(platform::Utf8ToCp932("表?㊥rest"), 2001, 1, 2, 3, 4);
  EXPECT_EQ(platform::Cp932ToUtf8(name), "表？（01年01月02日 03時04分）.sav");
}

TEST_F(Slots, SaveAsAndLoadAsGoThroughTheFileDialog) {
  TakeAPoint();
  SetSaveComment(platform::Utf8ToCp932("chap"));
  platform::QueueFileDialogAnswer(std::string("mine.sav"));
  EXPECT_EQ(CallInt(builtins::save_as_dialog, {}), 0);
  ASSERT_EQ(platform::ShownFileDialogs().size(), 1u);
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownFileDialogs()[0].title), "データに名前を指定してセーブ");
  // Seven bytes of UTF-8: four letters and the three-byte wide bracket. What follows is the
  // current time, which the test cannot predict.
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownFileDialogs()[0].name).substr(0, 7), "chap（");
  EXPECT_TRUE(fs::exists(File("mine.sav")));
  // The only queued answer was used by the first dialog, and a dialog without one counts as
  // cancelled.
  EXPECT_EQ(CallInt(builtins::save_as_dialog, {}), -1);  // cancelled
  platform::QueueFileDialogAnswer(std::string("mine.sav"));
  EXPECT_EQ(CallInt(builtins::load_as_dialog, {}), 0);
  EXPECT_EQ(GetPendingLoad(), File("mine.sav"));
  SetExecState(kExecRun);
  platform::QueueFileDialogAnswer(std::string(200, 'x'));
  EXPECT_EQ(CallInt(builtins::load_as_dialog, {}), -1);
  EXPECT_EQ(BoxTexts().back(), "ファイル名が長すぎます");
  // A save cut short after its magic is not asked for, from the builtin or the menu.
  fs::resize_file(File("mine.sav"), 42000);
  platform::QueueFileDialogAnswer(std::string("mine.sav"));
  EXPECT_EQ(CallInt(builtins::load_as_dialog, {}), -1);
  // Each dialog uses up one answer, so the menu command needs its own. It fails with 0 and a box
  // where the builtin returns -1.
  platform::QueueFileDialogAnswer(std::string("mine.sav"));
  QueueSystemCommand(kCmdLoadFileDialog);
  EXPECT_EQ(RunSystemCommand(), 0);
  EXPECT_EQ(BoxTexts().back(), "ロードに失敗しました");
  EXPECT_NE(GetExecState(), kExecLoad);
}

// ---- the load/save dialog ---------------------------------------------------------------

using platform::DialogAction;

TEST_F(Slots, TheLoadDialogListsSlotsAndPreviewsTheSelectedOne) {
  // The sign in the middle splits the comment: the part before it fills column 1 of the list, the
  // part after it column 2 and the preview text.
  PutSave("tavoro_0103.sav", "第二章∵森の中で", 4, 3);
  PutSave("tavoro_last.sav", "auto");
  SetReg("QuickNum", 0);
  PutSave("tavoro_quick0.sav", "quick");
  platform::QueueDialogActions({
      {DialogAction::SelectRow, 1002, 0},  // slot 101: empty, OK stays off
      {DialogAction::SelectRow, 1002, 2},  // slot 103
      {DialogAction::SelectTab, 1001, 10},
      {DialogAction::SelectTab, 1001, 0},
      {DialogAction::SelectRow, 1002, 2},
      {DialogAction::Click, platform::kIdOk, 0},
  });
  SwitchScriptThread(CreateScriptThread(0));
  EXPECT_EQ(CallInt(builtins::loadsave_dialog, {"1", "105"}), 103);
  ASSERT_EQ(platform::ShownDialogs().size(), 1u);
  const platform::ShownDialog& d = platform::ShownDialogs()[0];
  EXPECT_EQ(platform::Cp932ToUtf8(d.caption), "データのロード");
  // states[0] is the dialog as it opened and states[n] the dialog after the n-th action, so 1 and
  // 2 follow the two row picks and 3 the change to the last tab.
  const platform::DialogState& first = d.states[0];
  EXPECT_EQ(first.Find(1001)->items.size(), 11u);
  EXPECT_EQ(first.Find(1001)->items[10], "Auto / Quick");
  ASSERT_EQ(first.Find(1002)->rows.size(), 10u);
  EXPECT_EQ(first.Find(1002)->rows[0][0], "  1");
  EXPECT_EQ(platform::Cp932ToUtf8(first.Find(1002)->rows[2][1]), "第二章");
  EXPECT_EQ(platform::Cp932ToUtf8(first.Find(1002)->rows[2][2]), "森の中で");
  // Row 4 of the first page is slot 105, the second argument of the call, which is marked as the
  // newest.
  EXPECT_EQ(first.Find(1002)->rows[4][4], "NEW");
  EXPECT_FALSE(first.IsEnabled(platform::kIdOk));
  EXPECT_FALSE(d.states[1].IsEnabled(platform::kIdOk));  // no date on slot 101
  const platform::DialogState& picked = d.states[2];
  EXPECT_TRUE(picked.IsEnabled(platform::kIdOk));
  EXPECT_EQ(platform::Cp932ToUtf8(picked.Text(1004)), "森の中で");
  EXPECT_EQ(picked.Find(1007)->image_w, 4);
  const auto& auto_quick = d.states[3].Find(1002)->rows;
  ASSERT_EQ(auto_quick.size(), 10u);
  EXPECT_EQ(auto_quick[0][0], "Auto");
  EXPECT_EQ(auto_quick[0][4], "NEW");
  // With QuickNum at 0, quick0 is the newest quick save; it is listed first and marked.
  EXPECT_EQ(auto_quick[2][0], "Q 01");
  EXPECT_EQ(auto_quick[2][4], "NEW");
  EXPECT_EQ(auto_quick[3][4], "");
  EXPECT_EQ(GetReg("LOADSAVEDLG_NumBase", 0), 101);
}

TEST_F(Slots, TheSaveDialogHasNoAutoPageAndARightClickCancels) {
  // A page's base is (tab + 1) * 100 + 1, so 1101 belongs to tab 10, the Auto / Quick page that
  // only the load dialog has. The save dialog falls back to its first page.
  SetReg("LOADSAVEDLG_NumBase", 1101);
  platform::QueueDialogActions({{DialogAction::SelectTab, 1001, 2}, {DialogAction::RightClick, 0, 0}});
  SwitchScriptThread(CreateScriptThread(0));
  EXPECT_EQ(CallInt(builtins::loadsave_dialog, {"0", "0"}), -1);
  const platform::ShownDialog& d = platform::ShownDialogs()[0];
  EXPECT_EQ(platform::Cp932ToUtf8(d.caption), "データのセーブ");
  EXPECT_EQ(d.states[0].Find(1001)->items.size(), 10u);
  EXPECT_EQ(d.states[0].Tab(1001), 0);  // 1101 opens page 1
  // Tab 2 covers slots 301 to 310, but the list numbers its rows straight through, ten to a page,
  // so slot 301 shows as 21.
  EXPECT_EQ(d.states[1].Find(1002)->rows[0][0], " 21");
  EXPECT_EQ(platform::Cp932ToUtf8(d.states[0].Text(platform::kIdOk)), "セーブ");
  EXPECT_EQ(GetReg("LOADSAVEDLG_NumBase", 0), 301);
  // Saving takes an empty slot; activating the row is OK.
  platform::QueueDialogActions({{DialogAction::ActivateRow, 1002, 4}});
  EXPECT_EQ(CallInt(builtins::loadsave_dialog, {"0", "0"}), 305);
}

}  // namespace
}  // namespace vmtest
