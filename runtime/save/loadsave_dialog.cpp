/*
 * Lets the player pick a save slot and returns its number; no save is written or loaded here.
 * LoadSaveRows turns a page value into list rows, and LoadSaveDialog shows them and follows the
 * selection. Its event lambdas share the page, the rows and the pending result as locals: fill
 * builds the rows and watch maps the selected row to a slot through them, so the list and the rows
 * must change together. The page last shown is kept in the registry for the next opening.
 */
#include "runtime/save/loadsave_dialog.h"

#include <cstdio>

#include "platform/dialog.h"
#include "platform/text.h"
#include "resources/dialogs/dialogs.h"
#include "runtime/debug/error.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/slots.h"
#include "runtime/save/thumbnail.h"
#include "runtime/vm/builtin_args.h"

namespace {

enum {
  kTabs = 1001,
  kList = 1002,
  kTitleField = 1003,
  kCommentField = 1004,
  kDateField = 1005,
  kPrompt = 1006,
  kPreview = 1007,
};
constexpr int kTimerMs = 20;

int RegInt(const char* name, int def) { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def); }

// The comment split at its first "∵": the chapter title before it, the text after.
void SplitComment(const std::string& comment, std::string* title, std::string* text) {
  size_t at = platform::SjisFindStr(comment, SJ("∵"));
  // Without the mark the whole comment becomes the text, and the title is left as passed, which is
  // empty for a fresh row.
  if (at == std::string::npos) {
    *text = comment;
    return;
  }
  *title = comment.substr(0, at);
  *text = comment.substr(at + std::string_view(SJ("∵")).size());
}

LoadSaveRow SlotRow(int32_t slot, std::string number) {
  LoadSaveRow r;
  r.slot = slot;
  r.cells[0] = std::move(number);
  SplitComment(SlotComment(slot), &r.cells[1], &r.cells[2]);
  r.cells[3] = SlotTime(slot);
  return r;
}

// The tab of a page value: 0-9 for the numbered pages, 10 for auto / quick.
int TabOfPage(int32_t page, bool load) {
  if (page >= kLoadSaveAutoQuickPage) return load ? 10 : 0;
  // Page 301 gives 300 / 100 - 1 = tab 2. A stray registry value such as 50 gives -1, which the
  // next line raises to 0.
  int tab = (page - 1) / 100 - 1;
  return tab < 0 ? 0 : tab > 9 ? 9 : tab;
}

}  // namespace

std::vector<LoadSaveRow> LoadSaveRows(int32_t page, int32_t new_slot) {
  std::vector<LoadSaveRow> rows;
  if (page >= kLoadSaveAutoQuickPage) {
    LoadSaveRow last = SlotRow(kSlotLast, "Auto");
    if (!SlotComment(kSlotLast).empty()) last.cells[4] = "NEW";
    rows.push_back(std::move(last));
    // A blank spacer row: its slot stays -1, so the dialog refuses it as a choice.
    rows.push_back(LoadSaveRow{});
    for (int k = 0; k < kQuickRing; ++k) {
      char number[16];
      std::snprintf(number, sizeof number, "Q %02d", k + 1);
      LoadSaveRow q = SlotRow(kSlotQuickNewest + k, number);
      if (k == 0 && !q.cells[3].empty()) q.cells[4] = "NEW";
      rows.push_back(std::move(q));
    }
    return rows;
  }
  int32_t first = page;
  // Page 301 gives shown = 20, so slot 301 is listed as 21. The page must have the form 100 * n +
  // 101 for the numbers to fit.
  int32_t shown = (first - 101) / 100 * 10;  // slot numbers 1-100 over the ten pages
  for (int k = 0; k < 10; ++k) {
    char number[16];
    std::snprintf(number, sizeof number, "%3d", shown + k + 1);
    LoadSaveRow r = SlotRow(first + k, number);
    if (first + k == new_slot) r.cells[4] = "NEW";
    rows.push_back(std::move(r));
  }
  return rows;
}

int32_t LoadSaveDialog(int mode, int32_t new_slot) {
  bool load = mode == 1;
  DialogTemplate tpl;
  if (!FindDialogTemplate("LOADSAVE", &tpl)) return -1;
  int32_t page = RegInt("LOADSAVEDLG_NumBase", 101);
  if (!load && page > 1100) page = 101;
  int tab = TabOfPage(page, load);
  // Rounds a stored value down to the first slot of its page: 345 lies on tab 2 and becomes 301.
  page = tab == 10 ? kLoadSaveAutoQuickPage : 100 * tab + 101;

  std::vector<LoadSaveRow> rows;
  int32_t result = -1;
  int watched = -1;
  auto fill = [&](platform::DialogState& s) {
    rows = LoadSaveRows(page, new_slot);
    std::vector<std::vector<std::string>> cells;
    for (const LoadSaveRow& r : rows) cells.push_back({r.cells, r.cells + 5});
    s.SetRows(kList, std::move(cells));
    watched = -1;
  };
  // The 20 ms watch of the selection.
  auto watch = [&](platform::DialogState& s) {
    int sel = s.Selection(kList);
    // An unchanged selection ends here, so the thumbnail file is not read again at each tick.
    if (sel == watched) return;
    watched = sel;
    // Cleared first, so a slot without a readable thumbnail does not keep the picture of the row
    // before.
    s.SetImage(kPreview, 0, 0, {});
    const LoadSaveRow* r = sel >= 0 && sel < int(rows.size()) ? &rows[size_t(sel)] : nullptr;
    s.SetText(kTitleField, r ? r->cells[1] : "");
    s.SetText(kCommentField, r ? r->cells[2] : "");
    s.SetText(kDateField, r ? r->cells[3] : "");
    // Saving may take a slot that has no date yet; loading needs one. The spacer row fails in both
    // modes.
    bool usable = r && r->slot >= 0 && (!load || !r->cells[3].empty());
    result = usable ? r->slot : -1;
    s.Enable(platform::kIdOk, usable);
    StoredThumbnail t;
    if (usable && ReadStoredThumbnail(SlotPath(r->slot), &t)) s.SetImage(kPreview, t.width, t.height, std::move(t.bgr));
  };

  platform::DialogDesc desc = DialogDescOf(tpl);
  int answer = platform::RunDialog(desc, [&](platform::DialogState& s, const platform::DialogEvent& e) {
    using K = platform::DialogEventKind;
    switch (e.kind) {
      case K::Init: {
        s.SetCaption(load ? SJ("データのロード") : SJ("データのセーブ"));
        s.SetText(kPrompt, load ? SJ("ロードするデータを選択してください") : SJ("セーブする場所を選択してください"));
        s.SetText(platform::kIdOk, load ? SJ("ロード") : SJ("セーブ"));
        s.Enable(platform::kIdOk, false);
        std::vector<std::string> tabs;
        for (int k = 1; k <= 10; ++k) tabs.push_back("Page " + std::to_string(k));
        if (load) tabs.push_back("Auto / Quick");
        s.SetItems(kTabs, tabs);
        s.SetTab(kTabs, tab);
        s.SetColumns(kList, {{"No", 40}, {SJ("章題"), 160}, {SJ("コメント"), 240}, {SJ("日時"), 120}, {"NEW", 40}});
        fill(s);
        break;
      }
      case K::Timer: watch(s); break;
      case K::TabChanged:
        page = e.value == 10 ? kLoadSaveAutoQuickPage : 100 * e.value + 101;
        fill(s);
        watch(s);
        break;
      case K::RowActivated:
        // An activation can arrive before the next tick, so the selection is read again before
        // result is used.
        watch(s);
        if (result >= 0) s.End(platform::kIdOk);
        break;
      case K::RightClick: s.End(platform::kIdCancel); break;
      case K::Command:
        if (e.id == platform::kIdOk) {
          watch(s);
          s.End(result >= 0 ? platform::kIdOk : platform::kIdCancel);
        }
        break;
      default: break;
    }
  }, kTimerMs);
  // watch sets result as soon as a row is selected, so a cancel has to drop it here.
  if (answer != platform::kIdOk) result = -1;
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "LOADSAVEDLG_NumBase", page);
  return result;
}

namespace builtins {

int loadsave_dialog(int argc) {
  BuiltinArgs a("loadsave_dialog", argc);
  int mode = a.Int(0);
  int32_t new_slot = a.IntOr(1, -1);
  // Bad arguments give the script the same -1 as a cancelled dialog.
  PushInt(a.bad ? -1 : LoadSaveDialog(mode, new_slot));
  return 0;
}

}  // namespace builtins
