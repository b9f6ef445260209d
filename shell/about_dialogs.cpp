/*
 * Fills, runs and stores the shell's about, support and screen-option dialogs. ShowShellDialog
 * turns a resource name into one of the openers, and each opener gives RunTemplateDialog a
 * callback that fills the controls on Init and passes later events to CommonEvent before it looks
 * at its own buttons. Edits stay in the controls until OK, when DebugStore or ScreenOptionStore
 * copies them to the running settings and the registry. The mode list built on Init has to survive
 * until OK, because the list control reports only an index into it.
 */
#include "shell/about_dialogs.h"

#include <cstdio>

#include "graphics/image/image.h"
#include "graphics/page/page.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/sprite.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "shell/dialog_util.h"
#include "shell/links.h"
#include "shell/mode_list.h"
#include "shell/startup.h"

namespace {

using platform::DialogEvent;
using platform::DialogEventKind;
using platform::DialogState;
using platform::kIdCancel;
using platform::kIdOk;

enum { kTextId = 1007, kLinkId = 1012, kSupportText = 1060, kWatchEdit = 1011, kEditorEdit = 1010 };
constexpr size_t kAboutTextBytes = 127;
constexpr size_t kSupportTextBytes = 2047;
constexpr size_t kShellTextBytes = 259;  // the watch list and the editor command line

const char kCopyright[] = "(C) Tavoro runtime for Linux";

// The cut comes after the default has been chosen, so a default text is held to max_bytes as well.
std::string Env(const char* key, const char* def, size_t max_bytes) {
  std::string v = GetEnvString(key, def);
  v.resize(platform::SjisCutLength(v, max_bytes));
  return v;
}

// A link static: the address as its text, or empty and inactive.
void SetLink(DialogState& s, const char* env_key) { s.SetText(kLinkId, Env(env_key, "", kSupportTextBytes)); }

// Every dialog here: a click on the link opens it, a right click cancels.
bool CommonEvent(DialogState& s, const DialogEvent& e) {
  if (e.kind == DialogEventKind::RightClick) {
    s.End(kIdCancel);
    return true;
  }
  if (e.kind == DialogEventKind::Command && e.id == kLinkId) {
    // A click on an empty link opens nothing but still counts as handled, so the caller stops
    // there.
    if (!s.Text(kLinkId).empty()) OpenLink(s.Text(kLinkId));
    return true;
  }
  return false;
}

// ---- the development preferences ---------------------------------------------------

struct DebugFlag {
  // One check box of the preferences: its control id, the name DebugStore files it under in the
  // registry, and the two functions that read and change the running setting.
  int id;
  const char* value;
  int (*get)();
  void (*set)(int);
};
constexpr DebugFlag kDebugFlags[] = {
    {1004, "ReprotNoVoice", GetReportNoVoice, SetReportNoVoice},
    {1005, "ReprotNoPic", GetReportNoPic, SetReportNoPic},
    {1006, "AutoOpenErrorLine", GetAutoOpenErrorLine, SetAutoOpenErrorLine},
    {1008, "FastVoicePlay", GetFastVoicePlay, SetFastVoicePlay},
    {1013, "LogNoVoice", GetLogNoVoice, SetLogNoVoice},
    {1014, "LogNoPic", GetLogNoPic, SetLogNoPic},
};

void DebugOpen(DialogState& s) {
  for (const DebugFlag& f : kDebugFlags) s.SetValue(f.id, f.get() != 0);
  s.SetLimit(kWatchEdit, kShellTextBytes);
  s.SetLimit(kEditorEdit, kShellTextBytes);
  s.SetText(kWatchEdit, GetWatchList());
  s.SetText(kEditorEdit, GetEditorCommandLine());
}

void DebugStore(const DialogState& s) {
  // Each flag goes to the running setting and to the registry; dropping either call would let the
  // two disagree.
  for (const DebugFlag& f : kDebugFlags) {
    f.set(Checked(s, f.id));
    DialogRegPut(f.value, Checked(s, f.id));
  }
  std::string watch = s.Text(kWatchEdit), editor = s.Text(kEditorEdit);
  SetWatchList(watch.c_str());
  SetEditorCommandLine(editor.c_str());
  RegSetString(GetRegGlobalKey(), GetRegLocalKey(), "WatchList", watch.c_str());
  RegSetString(GetRegGlobalKey(), GetRegLocalKey(), "Editor", editor.c_str());
}

// ---- the screen option ---------------------------------------------------------------

enum { kModeList = 1009, kTopMost = 1005, kFit = 1006 };

void ScreenOptionOpen(DialogState& s, ModeList& list) {
  s.SetValue(kTopMost, RegistryHooks().top_most && RegistryHooks().top_most());
  s.SetValue(kFit, DialogRegInt("FullScreenFit", 0) != 0);
  if (GetFitToScreen() == 0) s.Remove(kFit);
  // The texts below are pushed in the order of list.entries, so the control's value is also the
  // index ScreenOptionStore uses.
  list = BuildModeList(ModeListKind::ScreenOption, CurrentModeListInput(), SystemDisplayModes());
  std::vector<std::string> texts;
  for (const ModeListEntry& e : list.entries) texts.push_back(e.text);
  s.SetItems(kModeList, std::move(texts));
  s.SetValue(kModeList, list.selected);
}

void ScreenOptionStore(const DialogState& s, const ModeList& list) {
  if (GetShellHooks().set_top_most) GetShellHooks().set_top_most(Checked(s, kTopMost));
  int k = s.Value(kModeList);
  // A value outside the list, such as -1, takes entry 0.
  if (k < 0 || k >= int(list.entries.size())) k = 0;
  const ModeListEntry& e = list.entries[size_t(k)];
  // fit stays -1 when neither the entry nor the fit box decides it, and SetFullScreenFit is then
  // not called. An entry with wide 3 takes the screen's aspect class plus one, so class 1 gives
  // fit 2.
  int fit = -1;
  if (e.wide == 3) fit = GetScreenAspectClass() + 1;
  else if (e.wide == 4) fit = 4;
  else if (GetFitToScreen()) {
    // The box is compared with the stored value before SetFullScreenFit runs. With 4 stored and
    // the box ticked, 1 differs from 4, so the windowed mode 0 is requested.
    fit = Checked(s, kFit);
    if (fit != DialogRegInt("FullScreenFit", 0)) RequestScreenMode(0);
  }
  if (fit >= 0) SetFullScreenFit(fit);
  ApplyFullScreenChoice(e);
  const ShellHooks& h = GetShellHooks();
  if (h.set_scale_down_mode) h.set_scale_down_mode(GetWindowReduction());
  // This hook runs last so that the fit, the mode choice and the scale-down mode are already set
  // when the screen mode is applied.
  if (h.apply_screen_mode) h.apply_screen_mode();
}

}  // namespace

std::string AboutText() {
  std::string app = Env("APPNAME", SJ("ＴＡＶＯＲＯ　スクリプトエンジン"), kAboutTextBytes);
  std::string version = Env("VERSION", "Build Sat Jul  7 02:27:55 2012", kAboutTextBytes);
  std::string copyright = Env("COPYRIGHT", kCopyright, kAboutTextBytes);
  return "\n" + app + "\n" + version + "\n\n" + copyright;
}

std::string RunStatisticsText() {
  char counts[160];
  // Cached images are taken out of the page count: 12 pages with 5 in the cache print PAGE(7). The
  // shift by 20 turns the budget from bytes into mebibytes, so 67108864 prints as 64M.
  std::snprintf(counts, sizeof counts, "SPR(%d) PAGE(%d) EXTPAGE(%d) CACHE(%dM/%d%%)\nThread(%d)", CountSprites(),
                CountPages() - ImageCacheCount(), CountExtPages(), int(GetImageCacheBudget() >> 20),
                ImageCacheHitRate(), ScriptThreadCount());
  return std::string("\n") + SJ("ＴＡＶＯＲＯ　スクリプトエンジン") + "\nBuild Sat Jul  7 02:27:55 2012\n" + kCopyright +
         "\n" + counts;
}

std::string SupportText(std::string_view sjis) {
  std::string out;
  for (size_t i = 0; i < sjis.size();) {
    // The text is walked by whole characters because the mark's two bytes can also meet across a
    // boundary: 83 81 A5 is a two-byte character followed by a one-byte one, and a plain byte
    // search would find 81 A5 inside it. Testing n == 2 first also keeps the read of the second
    // byte within the character.
    size_t n = platform::SjisCharLen(sjis, i);
    if (n == 2 && uint8_t(sjis[i]) == 0x81 && uint8_t(sjis[i + 1]) == 0xA5) out += '\n';
    else out.append(sjis.substr(i, n));
    i += n;
  }
  return out;
}

void OpenAboutDialog(bool debug) {
  // Ctrl is sampled once, before the dialog runs; the high bit means the key is down. Releasing it
  // afterwards does not change which text Init shows.
  bool stats = (platform::GetAsyncKeyState(platform::VK_CONTROL) & 0x8000) != 0;
  RunTemplateDialog(debug ? "ABOUTDIALOG_DEBUG" : "ABOUTDIALOG", [&](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) {
      s.SetText(kTextId, stats ? RunStatisticsText() : AboutText());
      SetLink(s, "URL");
      if (debug) DebugOpen(s);
      return;
    }
    if (CommonEvent(s, e) || e.kind != DialogEventKind::Command) return;
    if (e.id == kIdOk) {
      if (debug) DebugStore(s);
      s.End(kIdOk);
    }
  });
}

void OpenUserSupport() {
  RunTemplateDialog("USERSUPPORT", [](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) {
      SetLink(s, "SUPPORTURL");
      // The byte limit applies to the raw text, before each two-byte mark shrinks to a one-byte
      // line break.
      s.SetText(kSupportText, SupportText(Env("SUPPORTSTR", "", kSupportTextBytes)));
      return;
    }
    CommonEvent(s, e);
  });
}

void OpenScreenOption() {
  ModeList list;
  RunTemplateDialog("SCREENOPTION", [&](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) {
      ScreenOptionOpen(s, list);
      return;
    }
    if (CommonEvent(s, e) || e.kind != DialogEventKind::Command) return;
    if (e.id == kIdOk) {
      ScreenOptionStore(s, list);
      s.End(kIdOk);
    }
  });
}

void ShowShellDialog(const char* name) {
  // A null name becomes the empty string, which matches no dialog and ends in the message below.
  std::string_view n = name ? name : "";
  if (n == "ABOUTDIALOG" || n == "ABOUTDIALOG_DEBUG") OpenAboutDialog(n == "ABOUTDIALOG_DEBUG");
  else if (n == "USERSUPPORT") OpenUserSupport();
  else if (n == "SCREENOPTION") OpenScreenOption();
  else std::fprintf(stderr, "tavoro: no dialog \"%s\" is opened by a command\n", name ? name : "");
}
