/*
 * Maps slot numbers to save file paths and gives scripts the builtins that write, load, copy,
 * describe and preview those files. Slot numbers go through SlotFileName and SlotPath, except in
 * delete_save and copy_save, which address numbered files directly. A load restores nothing here:
 * the builtin checks the file, then RequestLoad stores its path and stops the interpreter so the
 * run loop can take over. RequestLoad also raises g_load_pending, which write_save consults before
 * a write to the last-save slot. The seen-list functions share SeenKey, so registering and testing
 * agree on what counts as the same name.
 */
#include "runtime/save/slots.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/page/page.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/dirty.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/le_bytes.h"
#include "runtime/save/save_internal.h"
#include "runtime/save/savefile.h"
#include "runtime/save/syscmd.h"
#include "runtime/save/thumbnail.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "shell/msgbox.h"

namespace {

// While set, write_save holds back a write to the last-save slot; numbered and quick slots ignore
// it.
bool g_load_pending = false;

// The builtins here end through this or ResultText on each path, so a script gets a value even
// after bad arguments.
int Result(int32_t v) {
  PushInt(v);
  return 0;
}
int ResultText(std::string_view s) {
  PushString(s);
  return 0;
}

// Euclid's remainder: ring indices are never negative.
int32_t Ring(int64_t v) { return int32_t(((v % kQuickRing) + kQuickRing) % kQuickRing); }

std::string NumberedName(int32_t n) {
  char name[48];
  std::snprintf(name, sizeof name, "savedata\\tavoro_%04d.sav", n);
  return name;
}

// The first bytes of a file; fewer when it is shorter.
std::vector<uint8_t> ReadHead(const std::string& path, size_t n) {
  std::vector<uint8_t> head;
  platform::FileHandle f = platform::OpenFile(path, "rb");
  if (!f) return head;
  head.resize(n);
  head.resize(std::fread(head.data(), 1, n, f.get()));
  return head;
}

}  // namespace

std::string QuickFileName(int32_t index) {
  char name[48];
  std::snprintf(name, sizeof name, "savedata\\tavoro_quick%d.sav", index);
  return name;
}

// A missing registry value counts as 0, and one outside the ring still names a quick file: -1
// gives ((-1 % 8) + 8) % 8 = 7, and 9 gives 1.
int32_t GetQuickNum() { return Ring(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "QuickNum", 0)); }

std::string SlotFileName(int32_t slot) {
  if (slot < 0 || slot == kSlotLast) return "savedata\\tavoro_last.sav";
  // Counts back from the newest quick file. With QuickNum 3, slot 10003 gives 3 - 10003 + 10011 =
  // 11, ring index 3; slot 10002 gives 12, index 4, the next to be overwritten; slot 10004 gives
  // index 2, one save older.
  if (slot >= 10000) return QuickFileName(Ring(int64_t(GetQuickNum()) - slot + 10011));
  return NumberedName(slot);
}

std::string SlotPath(int32_t slot) { return SavePath(SlotFileName(slot)); }

void SetLoadPending(bool on) { g_load_pending = on; }
bool IsLoadPending() { return g_load_pending; }

// Does not check the file itself; the builtins here run SaveFileParses first, because after this
// call the running script is already being stopped.
void RequestLoad(const std::string& path) {
  SetPendingLoad(path);
  SetExecState(kExecLoad);
  g_load_pending = true;
}

std::string SlotComment(int32_t slot) {
  std::vector<uint8_t> head = ReadHead(SlotPath(slot), kHdrComment + kCommentSize);
  if (!HasSaveMagic(head)) return {};
  size_t n = head.size() - kHdrComment;
  if (head.size() < kHdrComment) return {};
  const char* text = reinterpret_cast<const char*>(head.data() + kHdrComment);
  // The length is bounded by the bytes read, since a file cut short inside the comment may hold no
  // terminating zero.
  return std::string(text, strnlen(text, n));
}

std::string SlotTime(int32_t slot) {
  std::string path = SlotPath(slot);
  uint64_t size = 0, time = 0;
  if (!platform::StatFile(path, &size, &time) || size < 16) return {};
  if (!HasSaveMagic(ReadHead(path, 16))) return {};
  platform::LocalTime t = platform::FileTimeToLocalTime(time);
  char text[32];
  // Year first, unlike get_current_time, which puts the month first: 5 March 2024 is 24/03/05 here
  // and 03/05/24 there.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", t.year % 100, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// ---- the seen list ---------------------------------------------------------------

uint32_t SeenKey(std::string_view name) {
  name = name.substr(0, platform::SjisCutLength(name, 259));
  size_t dot = platform::SjisFind(name, '.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return Crc32String(platform::SjisLower(name));
}

// Keys fill the list from the front without gaps, and a 0 marks the end of the used part; SeenTest
// stops at that 0 too, so an entry must not be zeroed in the middle. A name already present gives
// 0 even when the list is full.
int SeenRegister(std::string_view name) {
  uint32_t key = SeenKey(name);
  uint32_t* seen = SeenList();
  for (int k = 0; k < kSeenListCount; ++k) {
    if (seen[k] == key) return 0;
    if (seen[k] == 0) {
      seen[k] = key;
      return 0;
    }
  }
  return -1;
}

bool SeenTest(std::string_view name) {
  uint32_t key = SeenKey(name);
  const uint32_t* seen = SeenList();
  for (int k = 0; k < kSeenListCount && seen[k] != 0; ++k)
    if (seen[k] == key) return true;
  return false;
}

// ---- builtins ------------------------------------------------------------------------

namespace builtins {

// The result is 0 whether or not a file was written. With the save menu off, the call leaves the
// pending flag as it was.
int write_save(int argc) {
  BuiltinArgs a("write_save", argc);
  int32_t slot = a.Int(0);
  if (a.bad) return Result(0);
  if (IsSaveMenuEnabled()) {
    bool last = slot < 0 || slot == kSlotLast;
    if (!(last && g_load_pending)) {
      if (CanWriteSave()) WriteSaveFile(SlotPath(slot));
    }
    // Cleared even when the write was held back, so the hold lasts for one call: after a load
    // request, the first write_save(-1) writes nothing and the second goes on to CanWriteSave.
    g_load_pending = false;
  }
  return Result(0);
}

int load_save(int argc) {
  BuiltinArgs a("load_save", argc);
  int32_t slot = a.Int(0);
  if (a.bad) return Result(-1);
  std::string path = SlotPath(slot);
  // The open test comes first so that an empty slot gives a plain -1, without SaveFileParses
  // logging a reason. Both tests precede any state change, so a refused file leaves the running
  // game as it is.
  if (!platform::OpenFile(path, "rb") || !SaveFileParses(path)) return Result(-1);
  RequestLoad(path);
  SetSavingEnabled(true);
  SetSaveMenuEnabled(true);
  ClearSystemModeForLoad();
  if (Hooks().stop_all_movies) Hooks().stop_all_movies();
  return Result(0);
}

// Uses the number as it stands: 10001 means tavoro_10001.sav, not the last-save file. The result
// is -1 after a successful delete as well.
int delete_save(int argc) {
  BuiltinArgs a("delete_save", argc);
  int32_t n = a.Int(0);
  if (!a.bad) {
    platform::RemoveFile(SavePath(NumberedName(n)));
    platform::InvalidateFolderCache();
  }
  return Result(-1);
}

// Copies the bytes without checking that they are a save. As in delete_save, only numbered names
// can be reached, and the result is -1 in every case.
int copy_save(int argc) {
  BuiltinArgs a("copy_save", argc);
  int32_t from = a.Int(0), to = a.Int(1);
  if (a.bad || from == to) return Result(-1);
  std::string src = SavePath(NumberedName(from)), dst = SavePath(NumberedName(to));
  std::vector<uint8_t> bytes;
  uint64_t time = 0;
  if (!platform::ReadWholeFile(src, &bytes, &time)) return Result(-1);
  platform::MakeFolders(SavePath("savedata"));
  // The copy takes over the source's write time, so get_save_time shows when the game was saved,
  // not when it was copied.
  if (platform::WriteFileAtomic(dst, bytes.data(), bytes.size())) platform::SetFileWriteTime(dst, time);
  else ErrorBox("%s", SJ("ファイルの書き込みでエラーが発生しました"));
  return Result(-1);
}

int get_save_info(int argc) {
  BuiltinArgs a("get_save_info$", argc);
  int32_t slot = a.Int(0);
  return ResultText(a.bad ? std::string() : SlotComment(slot));
}

int set_save_info(int argc) {
  BuiltinArgs a("set_save_info", argc);
  int32_t slot = a.Int(0);
  std::string comment = a.Text(1);
  if (a.bad) return Result(0);
  std::string path = SlotPath(slot);
  std::vector<uint8_t> bytes;
  uint64_t time = 0;
  // The comment is overwritten in place, so the file must reach at least to the end of that field,
  // 16 + 128 = 144 bytes.
  if (!platform::ReadWholeFile(path, &bytes, &time) || !HasSaveMagic(bytes) ||
      bytes.size() < kHdrComment + kCommentSize)
    return Result(0);
  std::string_view c = comment;
  // At most 127 bytes are kept, leaving one for the terminating zero, and the cut does not split a
  // double-byte character.
  SetField(bytes.data() + kHdrComment, kCommentSize, c.substr(0, platform::SjisCutLength(c, kCommentSize - 1)));
  if (platform::WriteFileAtomic(path, bytes.data(), bytes.size())) platform::SetFileWriteTime(path, time);
  else ErrorBox("%s", SJ("ファイルの書き込みでエラーが発生しました"));
  return Result(0);
}

int get_save_time(int argc) {
  BuiltinArgs a("get_save_time$", argc);
  int32_t slot = a.Int(0);
  return ResultText(a.bad ? std::string() : SlotTime(slot));
}

int capture_thumbnail(int argc) {
  BuiltinArgs a("capture_thumbnail", argc);
  int32_t w = a.Int(0), h = a.Int(1);
  PageId page = argc >= 3 ? a.Int(2) : GetDisplayPage();
  if (a.bad) return Result(0);
  Thumbnail& t = GetThumbnail();
  // A zero side is the way to drop the thumbnail and is accepted silently; a negative side is
  // reported but drops it too. The later refusals keep the previous thumbnail.
  if (w <= 0 || h <= 0) {
    if (w < 0 || h < 0) a.Refuse(SJ("サムネイルのサイズが不正です"));
    FreeThumbnail();
    return Result(0);
  }
  if (w > kMaxThumbSide || h > kMaxThumbSide) {
    a.Refuse(SJ("サムネイルのサイズが不正です"));
    return Result(0);
  }
  const Page* p = GetPage(page);
  if (!p) {
    a.Refuse(SJ("作成元ページが存在しません"));
    return Result(0);
  }
  if (p->is8bit) {
    a.Refuse(SJ("24Bitのみのサポートです"));
    return Result(0);
  }
  // The buffer is reused while the size stays the same; its length is compared as well, because
  // sampling writes w * h * 3 bytes into it.
  if (t.width != w || t.height != h || t.bgr.size() != size_t(w) * size_t(h) * 3) {
    t.width = w;
    t.height = h;
    t.bgr.assign(size_t(w) * size_t(h) * 3, 0);
  }
  SampleThumbnail(*p, Rect{0, 0, p->width, p->height}, w, h, t.bgr.data(), size_t(w) * 3);
  return Result(0);
}

int make_thumbnail(int argc) {
  BuiltinArgs a("make_thumbnail", argc);
  PageId src = a.Int(0);
  Rect sr{a.Int(1), a.Int(2), a.Int(3), a.Int(4)};
  PageId dst = a.Int(5);
  int32_t dx = a.Int(6), dy = a.Int(7), tw = a.Int(8), th = a.Int(9);
  if (a.bad) return Result(0);
  const Page* s = GetPage(src);
  const Page* d = GetPage(dst);
  if (!s || !d) {
    ScriptError("%s", SJ("make_thumbnail: 作成元ページが存在しません"));
    return Result(0);
  }
  if (s->is8bit || d->is8bit) {
    ScriptError("%s", SJ("make_thumbnail: 24Bitのみのサポートです"));
    return Result(0);
  }
  if (tw <= 0 || th <= 0 || tw > kMaxPageSide || th > kMaxPageSide) {
    ScriptError(SJ("make_thumbnail: サムネイルのサイズが不正です(%d x %d)"), tw, th);
    return Result(0);
  }
  // Clipping leaves only the part of the source on the page, and that part is stretched over the
  // full tw x th. Nothing is drawn when no part is left.
  if (ClipRectToPage(src, sr)) return Result(0);
  // Scaling goes into a temporary page first, so src and dst may be the same page: the source is
  // read completely before dst changes.
  PageId tmp = CreatePage24(tw, th, 0);
  if (tmp == kNoPage) return Result(0);
  Page* tp = GetPage(tmp);
  SampleThumbnail(*s, sr, tw, th, tp->bits, size_t(tp->stride));
  Rect out{dx, dy, tw, th};
  GrpCopyRect(tmp, Rect{0, 0, tw, th}, dst, out);
  // Where dst has an alpha page, the drawn area is set to 0 there, so alpha values of the earlier
  // picture do not stay with the new pixels.
  if (GetAlphaPage(*GetPage(dst))) GrpBoxFill(GetPage(dst)->alpha, out, 0);
  ReleasePage(tmp, 1);
  // A thumbnail placed wholly off the page needs no redraw.
  if (!ClipRectToPage(dst, out)) InvalidatePageRect(dst, out);
  return Result(0);
}

int copy_thumbnail(int argc) {
  BuiltinArgs a("copy_thumbnail", argc);
  int32_t slot = a.Int(0);
  PageId page = a.Int(1);
  int32_t x = a.Int(2), y = a.Int(3);
  if (a.bad) return Result(-1);
  StoredThumbnail t;
  if (!ReadStoredThumbnail(SlotPath(slot), &t)) return Result(-1);
  return Result(DrawThumbnail(t.width, t.height, t.bgr.data(), page, x, y) ? 0 : -1);
}

int copy_current_thumbnail(int argc) {
  BuiltinArgs a("copy_current_thumbnail", argc);
  PageId page = a.Int(0);
  int32_t x = a.Int(1), y = a.Int(2);
  if (a.bad) return Result(-1);
  const Thumbnail& t = GetThumbnail();
  // No thumbnail has been captured, or it was freed; unlike copy_thumbnail, this draws the one in
  // memory and reads no file.
  if (t.width <= 0 || t.height <= 0) return Result(-1);
  return Result(DrawThumbnail(t.width, t.height, t.bgr.data(), page, x, y) ? 0 : -1);
}

int get_current_time(int) {
  platform::LocalTime t = platform::GetLocalTime();
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day, t.year % 100, t.hour,
                t.minute, t.second);
  return ResultText(text);
}

int get_current_info(int) { return ResultText(GetSaveComment()); }

// A result of 0 means a file was chosen; CanWriteSave can still hold back the write. Cancelling
// gives -1 and keeps the pending flag.
int save_as_dialog(int) {
  std::string path;
  if (SaveLoadFileDialog(&path, true, GetSaveComment()) != 0) return Result(-1);
  if (CanWriteSave()) WriteSaveFile(path);
  g_load_pending = false;
  return Result(0);
}

int load_as_dialog(int) {
  std::string path;
  if (SaveLoadFileDialog(&path, false, {}) != 0) return Result(-1);
  // The user may pick any file, so it is parsed before the running game is given up.
  if (!SaveFileParses(path)) return Result(-1);
  RequestLoad(path);
  return Result(0);
}

int seen_register(int argc) {
  BuiltinArgs a("seen_register", argc);
  std::string name = a.Text(0);
  if (a.bad) return Result(0);
  return Result(SeenRegister(name));
}

int seen_test(int argc) {
  BuiltinArgs a("seen_test", argc);
  std::string name = a.Text(0);
  if (a.bad) return Result(0);
  return Result(SeenTest(name) ? 1 : 0);
}

}  // namespace builtins
