/*
 * Lets the user pick or type a file name in one folder and returns its full path. ShowFileDialog
 * records each request, then either opens the window or, headless, takes the next queued answer.
 * In the window the name edit is what counts: selecting a row only copies its name there, and OK
 * and row activation read it back through the same checks. The queue and the record are
 * process-wide and last until ClearFileDialogs.
 */
#include "platform/filedialog.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace platform {

namespace {

std::deque<std::optional<std::string>> g_answers;
std::vector<FileDialogRequest> g_shown;

std::string Join(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return folder.empty() ? name : folder + "/" + name;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  // Without this check the subtraction below would wrap and substr would throw.
  if (s.size() < tail.size()) return false;
  return SjisCompareNoCase(s.substr(s.size() - tail.size()), tail) == 0;
}

std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& ext) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  // A folder that cannot be listed gives no rows, so the dialog still opens and a name can be
  // typed.
  if (!ListFolder(folder, &entries)) return names;
  for (const DirEntry& e : entries)
    if (!e.is_dir && EndsWithNoCase(e.name, "." + ext)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

enum { kName = 100, kFiles = 101, kFilter = 102, kFolder = 103 };

std::optional<std::string> RunInWindow(const FileDialogRequest& req) {
  std::vector<std::string> files = MatchingFiles(req.folder, req.extension);
  DialogDesc d;
  d.caption = req.title;
  d.width = 520;
  d.height = 330;
  d.controls = {
      // Where the file goes: the list shows only the names.
      {ControlKind::Static, kFolder, 10, 8, 500, 20, Utf8ToCp932(req.folder)},
      {ControlKind::ReportList, kFiles, 10, 30, 500, 210, ""},
      {ControlKind::Static, 0, 10, 252, 80, 20, Utf8ToCp932("ファイル名")},
      {ControlKind::Edit, kName, 100, 250, 410, 22, req.name},
      {ControlKind::Static, kFilter, 100, 278, 410, 20, req.filter_label},
      {ControlKind::Button, kIdOk, 320, 300, 90, 24, Utf8ToCp932(req.save ? "保存" : "開く"), true},
      {ControlKind::Button, kIdCancel, 420, 300, 90, 24, Utf8ToCp932("キャンセル")},
  };
  std::optional<std::string> chosen;
  RunDialog(d, [&](DialogState& s, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init: {
        s.SetColumns(kFiles, {{Utf8ToCp932("名前"), 480}});
        std::vector<std::vector<std::string>> rows;
        for (const std::string& f : files) rows.push_back({Utf8ToCp932(f)});
        s.SetRows(kFiles, rows);
        break;
      }
      case DialogEventKind::SelectionChanged:
        // Rows were filled in the order of files, so the row number indexes it directly; a
        // negative value leaves the typed text alone.
        if (e.value >= 0) s.SetText(kName, Utf8ToCp932(files[size_t(e.value)]));
        break;
      case DialogEventKind::RowActivated:
      case DialogEventKind::Command: {
        // Activating a row counts as pressing OK; other commands leave chosen empty, which the
        // caller sees as cancelled.
        if (e.kind == DialogEventKind::Command && e.id != kIdOk) break;
        std::string name = Cp932ToUtf8(s.Text(kName));
        if (name.empty()) break;
        // With "sav", "slot1" becomes "slot1.sav" and "slot1.txt" becomes "slot1.txt.sav".
        if (!EndsWithNoCase(name, "." + req.extension)) name += "." + req.extension;
        std::string path = Join(req.folder, name);
        // Leaving before End does not close the dialog, so a name that opens no regular file can
        // be corrected.
        if (!req.save && !IsRegularFile(path)) break;
        if (req.save && req.confirm_overwrite && IsRegularFile(path)) {
          BoxRequest box;
          box.text = Utf8ToCp932(name + " は既に存在します。\n上書きしますか?");
          box.caption = req.title;
          box.buttons = BoxButtons::YesNo;
          box.icon = BoxIcon::Warning;
          if (ShowMessageBox(box) != BoxAnswer::Yes) break;
        }
        chosen = path;
        s.End(kIdOk);
        break;
      }
      default: break;
    }
  }, 0);
  return chosen;
}

}  // namespace

std::optional<std::string> ShowFileDialog(const FileDialogRequest& req) {
  g_shown.push_back(req);
  if (!IsHeadless()) return RunInWindow(req);
  // An empty queue and a queued nullopt both leave this empty.
  std::optional<std::string> a;
  if (!g_answers.empty()) {
    a = g_answers.front();
    g_answers.pop_front();
  }
  std::fprintf(stderr, "tavoro: file dialog [%s] -> %s\n", Cp932ToUtf8(req.title).c_str(),
               a ? a->c_str() : "(cancelled)");
  if (!a) return std::nullopt;
  // A queued name skips the window's checks: no extension is added, and neither existence nor
  // overwriting is asked about.
  return Join(req.folder, *a);
}

void QueueFileDialogAnswer(std::optional<std::string> name) { g_answers.push_back(std::move(name)); }
const std::vector<FileDialogRequest>& ShownFileDialogs() { return g_shown; }
void ClearFileDialogs() {
  g_answers.clear();
  g_shown.clear();
}

}  // namespace platform
