/*
 * Turns the visible part of the display page into a BMP held in memory and writes it to a path
 * picked in a save dialog. A capture proposes a folder and a cleaned, time-stamped name, and after
 * a successful write stores the chosen folder, which the next capture tries first. The text-file
 * dialog shares the same dialog step but only returns a path and writes nothing itself. Paths are
 * handled as UTF-8, while proposed names, dialog titles and the stored folder are CP932, so each
 * crossing needs a conversion. The menu and the text builtins reach this code through hooks, which
 * have to be installed first.
 */
#include "graphics/screen/capture.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "graphics/page/page.h"
#include "graphics/screen/present.h"
#include "platform/filedialog.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/file_builtins.h"
#include "shell/input.h"
#include "shell/mainwnd.h"
#include "shell/msgbox.h"
#include "shell/window.h"

namespace {

constexpr int kFileHeaderSize = 14;
constexpr uint32_t kPixelOffset = kFileHeaderSize + kBitmapHeaderSize;  // 54

// Stores the low byte first whatever the host's byte order: 54 becomes 36 00 00 00 in hex. The
// vector must already hold at + 4 bytes.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// The second modulo brings negative values back into 0 to 99, so the result has two digits for any
// input: 2024 gives "24", -1 gives "99".
std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", ((v % 100) + 100) % 100);
  return buf;
}

// The default is converted to CP932 before the lookup because whatever lands in the buffer, stored
// or default, is converted back to UTF-8.
std::string StoredCaptureFolder() {
  char buf[kRegTextBuffer];
  const std::string def = platform::Utf8ToCp932(platform::CurrentDirectory() + "/savedata");
  RegGetString(GetRegGlobalKey(), GetRegLocalKey(), "CapFolder", def.c_str(), buf, sizeof buf);
  return platform::Cp932ToUtf8(buf);
}

}  // namespace

// ---- the file -------------------------------------------------------------------

std::vector<uint8_t> FrontPageBmp() {
  const Page* p = GetPage(GetDisplayPage());
  if (!p || p->is8bit) return {};
  Rect v;
  GetVisiblePageRect(v);
  // The presenter's source size is the page's own; keep inside it regardless.
  const int32_t x = std::clamp(v.x, 0, p->width), y = std::clamp(v.y, 0, p->height);
  // Limited by what remains after x and y, so x + w and y + h cannot pass the page's edges and the
  // row copies below stay inside it.
  const int32_t w = std::clamp(v.w, 0, p->width - x), h = std::clamp(v.h, 0, p->height - y);
  // Rounds up to a multiple of four: 5 pixels are 15 bytes and take 16.
  const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
  const size_t size = size_t(h) * row + kPixelOffset + 2;
  // Zero filling supplies the row padding, the two closing bytes and the header's reserved fields,
  // none of which is written later.
  std::vector<uint8_t> out(size, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, uint32_t(size));
  Put32(out, 10, kPixelOffset);
  // The page's own header, with the captured size and the rows bottom-up.
  std::copy_n(p->header.begin(), kBitmapHeaderSize, out.begin() + kFileHeaderSize);
  Put32(out, kFileHeaderSize + 4, uint32_t(w));
  Put32(out, kFileHeaderSize + 8, uint32_t(h));
  for (int32_t r = 0; r < h; ++r) {
    // File row 0 takes the lowest visible page row, y + h - 1, and the last file row takes y.
    const uint8_t* src = PageRow(*p, y + h - 1 - r) + size_t(x) * 3;
    std::copy_n(src, size_t(w) * 3, out.begin() + kPixelOffset + size_t(r) * row);
  }
  return out;
}

int WriteFrontPageBmp(const std::string& utf8_path) {
  // Built before the file is opened, so without a usable page no existing file is truncated.
  const std::vector<uint8_t> bmp = FrontPageBmp();
  if (bmp.empty()) return 1;
  platform::FileHandle f = platform::OpenFile(utf8_path, "wb");
  if (!f) {
    std::fprintf(stderr, "tavoro: the capture %s cannot be created\n", utf8_path.c_str());
    return 1;
  }
  // The flush brings out errors on bytes still buffered, which a full count from fwrite does not
  // rule out.
  if (std::fwrite(bmp.data(), 1, bmp.size(), f.get()) != bmp.size() || std::fflush(f.get()) != 0) {
    std::fprintf(stderr, "tavoro: the capture %s could not be written whole\n", utf8_path.c_str());
    return 1;
  }
  return 0;
}

// ---- names and folders ----------------------------------------------------------

std::string CaptureFileName(std::string_view sjis_base, const platform::LocalTime& t) {
  std::string base;
  for (size_t i = 0; i < sjis_base.size();) {
    const size_t n = platform::SjisCharLen(sjis_base, i);
    const char c = sjis_base[i];
    // Goes by whole characters because the second byte of a CP932 pair can equal a backslash, as
    // in 95 5C; replacing it would break the character. Only single-byte separators and NULs
    // become underscores.
    base += n == 1 && (c == '\\' || c == '/' || c == '\0') ? std::string("_") : std::string(sjis_base.substr(i, n));
    i += n;
  }
  // Keeps the name from starting with a dot: ".." becomes "_..", and an empty base becomes "_".
  if (base.empty() || base[0] == '.') base.insert(base.begin(), '_');
  return base + "(" + TwoDigits(t.year) + SJ("年") + TwoDigits(t.month) + SJ("月") + TwoDigits(t.day) +
         SJ("日 ") + TwoDigits(t.hour) + SJ("時") + TwoDigits(t.minute) + SJ("分") + TwoDigits(t.second) +
         SJ("秒") + ").bmp";
}

std::string CaptureFolder() {
  std::string stored = StoredCaptureFolder();
  if (platform::IsWritableFolder(stored)) return stored;
  std::string pictures = platform::PicturesFolder();
  if (platform::IsWritableFolder(pictures)) return pictures;
  // The last resort is returned without a check that it can be written.
  return GetSaveRoot().empty() ? platform::CurrentDirectory() : GetSaveRoot();
}

// ---- the dialogs --------------------------------------------------------------

namespace {

// Paths of this many bytes or more do not fit the system's buffers.
constexpr size_t kMaxChosenPath = 192;

// Read once, on the first call; later changes to the setting have no effect until a restart.
const std::string& CaptureBaseName() {
  static const std::string name = GetEnvString("CAPTURE_NAME", "Capture_");
  return name;
}

// The save dialog with the input method on; the input is reset afterwards,
// so the click that closed the dialog does not reach the game. Empty when
// cancelled or refused.
std::string ChooseFile(platform::FileDialogRequest req) {
  CallUiHook();
  ImeEnable();
  std::optional<std::string> chosen = platform::ShowFileDialog(req);
  ImeDisable();
  ResetInput();
  if (!chosen || chosen->empty()) return {};
  // The limit counts CP932 bytes, not UTF-8 ones, so a kanji counts as two instead of three. The
  // longest accepted path is 191 bytes, and a longer one looks like a cancel to the caller.
  if (platform::Utf8ToCp932(*chosen).size() >= kMaxChosenPath) {
    ErrorBox("%s", SJ("ファイル名が長すぎます"));
    return {};
  }
  return *chosen;
}

}  // namespace

int CaptureScreen() {
  const Page* p = GetPage(GetDisplayPage());
  // Checked before the dialog opens, so the player is not asked to name a picture that cannot be
  // made.
  if (!p || p->is8bit) return -1;
  const std::string base = IsPackaged() ? CaptureBaseName() : GetWindowTitle();
  platform::FileDialogRequest req;
  req.save = true;
  req.title = SJ("画面の保存(キャプチャ)");
  req.filter_label = "BMP Files (*.BMP)";
  req.extension = "bmp";
  req.folder = CaptureFolder();
  req.name = CaptureFileName(base, platform::GetLocalTime());
  req.confirm_overwrite = true;
  const std::string path = ChooseFile(req);
  if (path.empty() || WriteFrontPageBmp(path) != 0) return -1;
  platform::InvalidateFolderCache();
  // Next time the dialog opens where this file went.
  const std::string folder = path.substr(0, std::max<size_t>(path.find_last_of('/'), 1));
  // Reached only after a successful write, so a cancelled or failed capture leaves the stored
  // folder alone. For a file directly under the root, the minimum length of 1 keeps "/" instead of
  // an empty string.
  RegSetString(GetRegGlobalKey(), GetRegLocalKey(), "CapFolder", platform::Utf8ToCp932(folder).c_str());
  return 0;
}

std::string TextSaveDialog(const std::string& sjis_default_name) {
  const std::string documents = platform::DocumentsFolder();
  const std::string root = GetSaveRoot().empty() ? platform::CurrentDirectory() : GetSaveRoot();
  platform::FileDialogRequest req;
  req.save = true;
  req.title = SJ("テキストの保存");
  req.filter_label = "TXT Files (*.TXT)";
  req.extension = "txt";
  req.folder = platform::IsDirectory(documents) ? documents : root;
  req.name = std::string(platform::SjisBaseName(sjis_default_name));
  req.confirm_overwrite = true;
  // The dialog's starting folder does not bind the player, so the path that comes back is what
  // gets tested.
  const std::string path = ChooseFile(req);
  if (path.empty()) return {};
  // A script names the file; only the player's own folders may receive it.
  if (!platform::IsPathInside(path, root) && !platform::IsPathInside(path, documents)) {
    std::fprintf(stderr, "tavoro: %s lies outside the save folder and the documents folder; nothing is written\n",
                 path.c_str());
    ErrorBox("%s", SJ("エラーです"));
    return {};
  }
  return path;
}

void InstallCaptureHooks() {
  SetTextSaveDialogHook(TextSaveDialog);
  // The lambda drops the result, so a cancelled or failed capture from the menu goes no further.
  GetMainWindowHooks().capture_screen = [] { CaptureScreen(); };
}
