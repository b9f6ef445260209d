// The open and save file dialogs: a folder's files that match a pattern and a
// name to type or pick. Drawn with the dialog runtime; headless, it answers
// from a queue of names a test gave (none: cancelled) and records each request.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileDialogRequest {
  bool save = false;
  std::string title;         // CP932
  std::string filter_label;  // CP932, e.g. "ゲームデータ (*.sav)"
  std::string extension;     // "sav": the pattern "*.sav" and the default extension
  std::string folder;        // real path of the initial folder
  std::string name;          // CP932 default name
  bool confirm_overwrite = false;
};
// The chosen file's real path; nothing when cancelled.
std::optional<std::string> ShowFileDialog(const FileDialogRequest& req);

// Headless: the next dialogs take these names (relative ones are joined to the
// dialog's folder), one each; nullopt cancels.
void QueueFileDialogAnswer(std::optional<std::string> utf8_name);
const std::vector<FileDialogRequest>& ShownFileDialogs();
void ClearFileDialogs();

}  // namespace platform
