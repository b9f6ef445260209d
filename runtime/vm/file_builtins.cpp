#include "runtime/vm/file_builtins.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/value.h"

namespace {

// A line piece holds at most this many bytes (a 2,048-byte buffer with its NUL).
constexpr size_t kLinePiece = 2047;

// Reads a resource as the Windows runtime's text mode does: CR LF becomes
// LF, a lone CR stays, and Ctrl-Z ends the file.
class TextReader {
 public:
  explicit TextReader(ResourceStream s) : stream_(std::move(s)) {}

  // The next line with its "\n", or a piece of a longer one. A piece never
  // ends inside a double-byte character. False at the end of the file.
  bool ReadLine(std::string* line) {
    line->clear();
    while (line->size() < kLinePiece) {
      int c = Next();
      if (c < 0) break;
      line->push_back(char(c));
      if (c == '\n') return true;
    }
    if (line->size() == kLinePiece) {
      size_t i = 0;
      while (i + platform::SjisCharLen(*line, i) < line->size()) i += platform::SjisCharLen(*line, i);
      if (i == line->size() - 1 && platform::IsSjisLead(static_cast<unsigned char>(line->back()))) {
        putback_ = static_cast<unsigned char>(line->back());
        line->pop_back();
      }
    }
    return !line->empty();
  }

 private:
  int Raw() {
    if (at_ == got_) {
      if (ended_) return -1;
      got_ = stream_.Read(buf_, sizeof buf_);
      at_ = 0;
      if (got_ == 0) {
        ended_ = true;
        return -1;
      }
    }
    return static_cast<unsigned char>(buf_[at_++]);
  }

  int Next() {
    if (putback_ >= 0) {
      int c = putback_;
      putback_ = -1;
      return c;
    }
    if (ended_ && at_ == got_) return -1;
    int c = Raw();
    if (c == 0x1A) {
      ended_ = true;
      at_ = got_;
      return -1;
    }
    if (c == '\r') {
      int d = Raw();
      if (d == '\n') return '\n';
      if (d >= 0) --at_;  // Raw just filled or advanced the buffer: d is still in it
    }
    return c;
  }

  ResourceStream stream_;
  char buf_[4096];
  size_t at_ = 0, got_ = 0;
  bool ended_ = false;
  int putback_ = -1;
};

struct TextFile {
  std::unique_ptr<TextReader> reader;             // files opened for reading
  platform::FileHandle writer{nullptr, std::fclose};  // the file from the save dialog
  std::string pending;  // the unread rest of the line the field readers started
};

std::map<int32_t, TextFile> g_files;
int32_t g_next_id = 1;
TextSaveDialogHook g_save_dialog = nullptr;

int32_t AddFile(TextFile f) {
  int32_t id = g_next_id;
  // Ids are not reused; after 2^31 - 1 of them the count starts again past the open ones.
  g_next_id = g_next_id == INT32_MAX ? 1 : g_next_id + 1;
  while (g_files.count(g_next_id)) ++g_next_id;
  g_files.emplace(id, std::move(f));
  return id;
}

// The builtins' checked arguments, and the open file the first one names.
struct Args : BuiltinArgs {
  using BuiltinArgs::BuiltinArgs;
  // The open file the first argument names, of the wanted kind.
  TextFile* File(bool for_reading) {
    int32_t id = Int(0);
    if (bad) return nullptr;
    auto it = g_files.find(id);
    if (it == g_files.end()) {
      ScriptError(SJ("%s : ファイルハンドル[%d]は開いていません"), name, int(id));
    } else if (for_reading && !it->second.reader) {
      ScriptError(SJ("%s : ファイルハンドル[%d]は読み込み用ではありません"), name, int(id));
    } else if (!for_reading && !it->second.writer) {
      ScriptError(SJ("%s : ファイルハンドル[%d]は書き込み用ではありません"), name, int(id));
    } else {
      return &it->second;
    }
    bad = true;
    return nullptr;
  }
};

int ResultInt(int32_t v) {
  PushInt(v);
  return 0;
}

int ResultText(std::string_view s) {
  PushString(s);
  return 0;
}

// --- line and field rules ------------------------------------------------------

// Cut at the first ";" and at the first "//", both found as whole characters.
std::string_view CommentCut(std::string_view s) {
  size_t cut = platform::SjisFind(s, ';');
  size_t slashes = platform::SjisFindStr(s, "//");
  if (slashes < cut) cut = slashes;
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// The next comma field, comment cut and trimmed; false at the end of the
// file. Quotes do not protect commas: a field ends at the first one.
bool NextField(TextFile& f, std::string* field) {
  std::string line;
  for (;;) {
    if (!f.pending.empty()) {
      size_t comma = platform::SjisFind(f.pending, ',');
      std::string rest;
      if (comma == std::string::npos) {
        field->assign(f.pending);
      } else {
        field->assign(f.pending, 0, comma);
        rest = f.pending.substr(comma + 1);
        // A comma at the end still owes one empty field.
        if (rest.empty()) rest = " ";
      }
      f.pending = std::move(rest);
      *field = std::string(Trim(CommentCut(*field)));
      return true;
    }
    if (!f.reader->ReadLine(&line)) return false;
    f.pending = std::string(Trim(CommentCut(line)));
  }
}

// The pending text, emptied, or else the next line; false at the end.
bool TakeLine(TextFile& f, std::string* line) {
  if (!f.pending.empty()) {
    *line = std::move(f.pending);
    f.pending.clear();
    return true;
  }
  return f.reader->ReadLine(line);
}

}  // namespace

void SetTextSaveDialogHook(TextSaveDialogHook hook) { g_save_dialog = hook; }
TextSaveDialogHook GetTextSaveDialogHook() { return g_save_dialog; }

void CloseAllTextFiles() {
  g_files.clear();
  g_next_id = 1;
}

namespace builtins {

int file_write_open(int argc) {
  Args a{"file_write_open", argc};
  std::string def(a.Str(0));
  if (a.bad) return ResultInt(0);
  std::string path = g_save_dialog ? g_save_dialog(def) : std::string();
  if (path.empty()) return ResultInt(0);  // Cancel: no file
  TextFile f;
  f.writer = platform::OpenFile(path, "w");
  if (!f.writer) {
    ScriptError(SJ("file_write_open : ファイル[%s]を書き込み用に開けません"),
                platform::Utf8ToCp932(path).c_str());
    return ResultInt(0);
  }
  // The lookup caches folder listings; the new file must be findable.
  platform::InvalidateFolderCache();
  return ResultInt(AddFile(std::move(f)));
}

int file_puts(int argc) {
  Args a{"file_puts", argc};
  int32_t id = a.Int(0);
  std::string_view text = a.Str(1);
  TextFile* f = a.bad ? nullptr : a.File(false);
  if (!f) return ResultInt(0);
  std::FILE* out = f->writer.get();
  // The file was opened in text mode: CR LF line ends, as the system writes them.
  std::string line = platform::TextModeLineEnds(std::string(text) + "\n");
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size())
    ScriptError(SJ("file_puts : ファイルハンドル[%d]への書き込みに失敗しました"), int(id));
  return ResultInt(id);
}

int file_open(int argc) {
  Args a{"file_open", argc};
  std::string_view name = a.Str(0);
  if (a.bad) return ResultInt(0);
  // Opened as bytes: the reader does the text-mode translation itself.
  ResourceStream s = Ffopen(name, "rb");
  if (!s) {
    ScriptError(SJ("file_open : ファイル[%s]を開けません"), std::string(name).c_str());
    return ResultInt(0);
  }
  TextFile f;
  f.reader = std::make_unique<TextReader>(std::move(s));
  return ResultInt(AddFile(std::move(f)));
}

int file_close(int argc) {
  Args a{"file_close", argc};
  int32_t id = a.Int(0);
  if (a.bad) return ResultInt(0);
  auto it = g_files.find(id);
  if (it != g_files.end()) {
    g_files.erase(it);
  } else if (id <= 0 || id >= g_next_id) {
    // A handle closed before is let pass; one never handed out is a fault.
    ScriptError(SJ("file_close : ファイルハンドル[%d]は開いていません"), int(id));
  }
  return ResultInt(0);
}

int file_read(int argc) {
  Args a{"file_read", argc};
  TextFile* f = a.File(true);
  std::string field;
  if (!f || !NextField(*f, &field)) return ResultInt(0);
  return ResultInt(TextToInt(field));
}

int file_read_s(int argc) {
  Args a{"file_read$", argc};
  TextFile* f = a.File(true);
  std::string field;
  if (!f || !NextField(*f, &field)) return ResultText("");
  std::string_view v = field;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return ResultText(v);
}

int file_read_line_s(int argc) {
  Args a{"file_read_line$", argc};
  TextFile* f = a.File(true);
  if (!f) return ResultText("");
  std::string line;
  while (TakeLine(*f, &line)) {
    std::string_view v = Trim(CommentCut(line));
    if (!v.empty()) return ResultText(v);
  }
  return ResultText("");
}

int file_read_code_line_s(int argc) {
  Args a{"file_read_code_line$", argc};
  TextFile* f = a.File(true);
  if (!f) return ResultText("");
  std::string line;
  while (TakeLine(*f, &line)) {
    std::string_view v = CommentCut(line);
    // Only a line that the comment cut empties is skipped; a blank one counts.
    if (!v.empty()) return ResultText(Trim(v));
  }
  return ResultText("");
}

}  // namespace builtins
