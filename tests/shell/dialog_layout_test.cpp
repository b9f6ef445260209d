// The shell's dialog templates as the window draws them: every fixed text
// fits its control, and no two visible controls cover each other. The face
// is IPA Gothic at 16 pixels, a fixed-pitch face: 8 pixels a Shift-JIS byte,
// 16 a line; boxes and radios put their mark (22 pixels and a gap of 4)
// before the label, buttons pad it by 4 each side, group boxes start their
// caption 10 pixels in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "resources/dialogs/dialogs.h"

namespace {

using platform::ControlDesc;
using platform::ControlKind;

constexpr const char* kShellDialogs[] = {
    "VOICE_SETUP",  "VOLUMECONFIG", "SPEEDCONFIG",      "SELFONT",          "EXTRASETUP",       "ABOUTDIALOG",
    "ABOUTDIALOG_DEBUG", "USERSUPPORT", "SCREENOPTION", "ENTER_STRING",     "CONFIG_ALL",       "SUB_SPEEDCONFIG",
    "SUB_VOLUMECONFIG",  "SUB_SCREENOPTION", "SUB_SELFONT"};

constexpr int kByte = 8, kLine = 16, kMark = 26, kButtonPad = 8, kGroupInset = 16;

std::vector<std::string> Lines(const std::string& cp932) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = cp932.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(cp932.substr(start, nl - start));
  out.push_back(cp932.substr(start));
  return out;
}

int Widest(const std::string& cp932) {
  int w = 0;
  for (const std::string& line : Lines(cp932)) w = std::max(w, int(line.size()) * kByte);
  return w;
}

// The lines a static takes once its text is wrapped at the control's width.
int WrappedLines(const std::string& cp932, int width) {
  int n = 0;
  for (const std::string& line : Lines(cp932)) {
    int px = int(line.size()) * kByte;
    n += px == 0 ? 1 : (px + width - 1) / width;
  }
  return n;
}

// The room a control's own text needs, or 0 when it fits.
std::string Overflow(const ControlDesc& c) {
  if (c.text.empty()) return {};
  int need = 0, lines = 1;
  switch (c.kind) {
    case ControlKind::Check:
    case ControlKind::Radio: need = kMark + Widest(c.text); break;
    case ControlKind::Button: need = kButtonPad + Widest(c.text); break;
    case ControlKind::Group: need = kGroupInset + Widest(c.text); break;
    case ControlKind::Static:
      lines = WrappedLines(c.text, c.w);
      if (lines * kLine > c.h) return std::to_string(lines) + " lines in " + std::to_string(c.h) + " pixels";
      return {};
    default: return {};
  }
  if (need > c.w) return std::to_string(need) + " pixels wide in " + std::to_string(c.w);
  return {};
}

bool Covers(const ControlDesc& a, const ControlDesc& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Frames drawn around others and the page area under the tabs hold controls.
bool Holds(const ControlDesc& c) { return c.kind == ControlKind::Group || c.kind == ControlKind::Tabs; }

TEST(DialogLayout, EveryFixedTextFitsItsControlInsideTheDialog) {
  for (const char* name : kShellDialogs) {
    DialogTemplate t;
    ASSERT_TRUE(FindDialogTemplate(name, &t)) << name;
    platform::DialogDesc d = DialogDescOf(t);
    for (const ControlDesc& c : d.controls) {
      std::string what = std::string(name) + " control " + std::to_string(c.id) + " \"" +
                         platform::Cp932ToUtf8(c.text) + "\"";
      std::string overflow = Overflow(c);
      EXPECT_TRUE(overflow.empty()) << what << ": " << overflow;
      if (c.hidden) continue;
      EXPECT_LE(c.x + c.w, d.width) << what << " leaves the dialog";
      EXPECT_LE(c.y + c.h, d.height) << what << " leaves the dialog";
    }
  }
}

TEST(DialogLayout, NoTwoVisibleControlsCoverEachOther) {
  for (const char* name : kShellDialogs) {
    DialogTemplate t;
    ASSERT_TRUE(FindDialogTemplate(name, &t)) << name;
    const std::vector<ControlDesc>& cs = t.controls;
    for (size_t i = 0; i < cs.size(); ++i)
      for (size_t k = i + 1; k < cs.size(); ++k) {
        const ControlDesc &a = cs[i], &b = cs[k];
        if (a.hidden || b.hidden || Holds(a) || Holds(b)) continue;
        EXPECT_FALSE(Covers(a, b)) << name << ": controls " << a.id << " \"" << platform::Cp932ToUtf8(a.text)
                                   << "\" and " << b.id << " \"" << platform::Cp932ToUtf8(b.text) << "\"";
      }
  }
}

}  // namespace
