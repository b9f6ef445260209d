// The file commands of the menu and keys: quick save and load, and saving and
// loading through the file dialog of named saves.
#include <cstdio>

#include "platform/clock.h"
#include "platform/filedialog.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_internal.h"
#include "runtime/save/savefile.h"
#include "runtime/save/slots.h"
#include "runtime/save/syscmd.h"
#include "shell/msgbox.h"

namespace {

std::string g_dialog_folder;  // real path; empty until first use

int RegInt(const char* name, int def) { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def); }

// The parent folder of a real path, without a trailing "/".
std::string FolderOf(const std::string& path) {
  // "/a/b.sav" gives "/a", "/b.sav" gives "/", and a bare "b.sav" gives ".".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool CanWriteSave() { return HasSavePoint() && IsSaveMenuEnabled(); }

// Builds the suggested name from the comment up to its first "㊥" and a two-digit time stamp:
// "Test" on 2024-3-5 at 9:07 gives "Test（24年03月05日 09時07分）.sav". Characters in kWide are then
// swapped for full-width ones, so a ":" or "?" in the comment cannot spoil the file name.
std::string DefaultSaveFileName(std::string_view comment, int year, int month, int day, int hour, int minute) {
  size_t cut = platform::SjisFindStr(comment, SJ("㊥"));
  if (cut != std::string_view::npos) comment = comment.substr(0, cut);
  char two[5][8];
  int parts[5] = {year % 100, month, day, hour, minute};
  for (int k = 0; k < 5; ++k) std::snprintf(two[k], sizeof two[k], "%02d", parts[k]);
  std::string base(comment);
  std::string name = Format(SJ("%s（%s年%s月%s日 %s時%s分）.sav"), base.c_str(), two[0], two[1], two[2], two[3],
                            two[4]);
  static const struct {
    char c;
    const char* wide;
  } kWide[] = {{'\\', SJ("￥")}, {'/', SJ("／")}, {':', SJ("：")}, {',', SJ("，")}, {';', SJ("；")}, {'*', SJ("＊")},
               {'?', SJ("？")},  {'\'', SJ("”")}, {'<', SJ("＜")}, {'>', SJ("＞")}, {'|', SJ("｜")}};
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t n = platform::SjisCharLen(name, i);
    const char* wide = nullptr;
    // Only single-byte characters are looked up. The second byte of a CP932 character can equal
    // "\", as in "表" (95 5C), and replacing it alone would break the character.
    if (n == 1)
      for (const auto& w : kWide)
        if (name[i] == w.c) wide = w.wide;
    if (wide) out += wide;
    else out.append(name, i, n);
    i += n;
  }
  return out;
}

// Returns 0 with the real path in *out, or 1 with *out untouched when the player cancels or the
// path is too long.
int SaveLoadFileDialog(std::string* out, bool save, std::string_view comment) {
  if (g_dialog_folder.empty()) g_dialog_folder = SavePath("savedata");
  platform::MakeFolders(g_dialog_folder);
  platform::FileDialogRequest req;
  req.save = save;
  req.title = save ? SJ("データに名前を指定してセーブ") : SJ("データの名前を指定してロード");
  req.filter_label = SJ("ゲームデータ (*.sav)");
  req.extension = "sav";
  req.folder = g_dialog_folder;
  req.confirm_overwrite = save;
  if (save) {
    platform::LocalTime t = platform::GetLocalTime();
    req.name = DefaultSaveFileName(comment, t.year, t.month, t.day, t.hour, t.minute);
  }
  // The IME is on only while the dialog is up, and it is turned off again before the first return
  // below.
  ImeEnable();
  std::optional<std::string> chosen = platform::ShowFileDialog(req);
  ImeDisable();
  if (GetResetHooks().reset_input) GetResetHooks().reset_input();
  if (!chosen) return 1;
  // The limit applies to the whole path in CP932 bytes, not to its UTF-8 form: 95 kana take 285
  // bytes in UTF-8 but 190 in CP932 and pass, while 96 reach 192 and are refused.
  if (platform::Utf8ToCp932(*chosen).size() >= 192) {
    ErrorBox("%s", SJ("ファイル名が長すぎます"));
    return 1;
  }
  // Remembered only for an accepted path, so a cancelled dialog does not move the folder the next
  // one opens in.
  g_dialog_folder = FolderOf(*chosen);
  *out = *chosen;
  return 0;
}

bool LoadByFileDialog() {
  std::string path;
  if (SaveLoadFileDialog(&path, false, {}) != 0) return false;
  // Parsed before the request, so a damaged file ends in an error box and no load is requested.
  if (!SaveFileParses(path)) {
    ErrorBox("%s", SJ("ロードに失敗しました"));
    return false;
  }
  RequestLoad(path);
  return true;
}

void SaveByFileDialog() {
  if (!CanWriteSave()) return;
  std::string path;
  if (SaveLoadFileDialog(&path, true, GetSaveComment()) != 0) return;
  WriteSaveFile(path);
  SetLoadPending(false);
}

bool QuickLoad() {
  // The registry value wins over the environment key, which wins over the default 2; any value but
  // 0 asks first.
  if (RegInt("QuickloadFailsafe", GetEnvInt("QUICKLOAD_FAILSAFE", 2)) != 0 &&
      !AskYesNo("%s", SJ("クイックロードします。よろしいですか？")))
    return false;
  std::string path = SavePath(QuickFileName(GetQuickNum()));
  if (!platform::IsRegularFile(path)) {
    InfoBox("%s", SJ("クイックセーブされていません"));
    return false;
  }
  if (!SaveFileParses(path)) {
    ErrorBox("%s", SJ("ロードに失敗しました"));
    return false;
  }
  RequestLoad(path);
  return true;
}

void QuickSave() {
  if (!CanWriteSave() || IsLoadSaveDisabled() == 1) return;
  if (RegInt("QuicksaveFailsafe", GetEnvInt("QUICKSAVE_FAILSAFE", 0)) != 0 &&
      !AskYesNo("%s", SJ("クイックセーブします。よろしいですか？")))
    return;
  // Steps to the next ring entry, wrapping from kQuickRing - 1 to 0, so once the ring is full the
  // oldest quick save is overwritten.
  int32_t index = (GetQuickNum() + 1) % kQuickRing;
  // A failed write returns before "QuickNum" is stored, so the number does not move on to a file
  // that was not written.
  if (!WriteSaveFile(SavePath(QuickFileName(index)))) return;
  SetLoadPending(false);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "QuickNum", index);
  InfoBox("%s", SJ("クイックセーブしました"));
}
