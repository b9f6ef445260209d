/*
 * Script builtins for the system side: development flags, window size, input suppression,
 * wallpaper, dropped files, links, archives and dialogs. Each builtin receives its argument count,
 * reads what it needs through BuiltinArgs and leaves exactly one value, number or string, for the
 * script. The bad flag is tested before a builtin acts, so a call with bad arguments changes
 * nothing. The only state kept here is the drop setting.
 */
#include "shell/system_builtins.h"

#include <cstdio>

#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "shell/config_dialogs.h"
#include "shell/dialog_util.h"
#include "shell/input.h"
#include "shell/links.h"
#include "shell/msgbox.h"
#include "shell/window.h"

namespace {

using platform::DialogEvent;
using platform::DialogEventKind;
using platform::DialogState;

constexpr size_t kOpenUrlBytes = 2040;
enum { kPrompt = 1049, kEditId = 1011 };

// The raw number of the last good drag_accept_files call, not reduced to 0 or 1.
int g_drop_accept = 0;

// The pushed value is what the script sees; the returned 0 goes to the interpreter, so failures
// too are reported through v.
int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// In a packaged game the getter is not even called and the script sees 0.
int Development(int (*get)()) { return Result(IsPackaged() ? 0 : get()); }

// The limit is in bytes, and a plain substr could split a two-byte character.
std::string Cut(std::string_view s, size_t max_bytes) {
  return std::string(s.substr(0, platform::SjisCutLength(s, max_bytes)));
}

}  // namespace

int GetDropAccept() { return g_drop_accept; }

// typed starts as the cut preset and is replaced only on OK, so leaving the dialog any other way
// returns the preset; callers cannot tell that from an unchanged OK.
std::string EnterString(std::string_view prompt, std::string_view preset) {
  std::string typed = Cut(preset, kEnterStringBytes);
  RunTemplateDialog("ENTER_STRING", [&](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) {
      s.SetCaption(GetTitleBar());
      s.SetText(kPrompt, Cut(prompt, kEnterStringBytes));
      s.SetLimit(kEditId, kEnterStringBytes);
      s.SetText(kEditId, typed);
      ImeEnable();
    } else if (e.kind == DialogEventKind::Command && e.page < 0 && e.id == platform::kIdOk) {
      typed = s.Text(kEditId);
      ImeDisable();
      s.End(platform::kIdOk);
    }
  });
  return typed;
}

// Folder and extension are dropped, so "dir/voice.arc" gives "voice". An overlong argument gives
// an empty name instead of a cut one, which could name a different archive.
std::string ArchiveSourceName(std::string_view arg) {
  if (arg.size() > kArchiveNameBytes) return {};
  std::string_view base = platform::SjisStripExtension(platform::SjisBaseName(arg));
  if (base.empty() || base == "." || base == "..") return {};
  return std::string(base);
}

void ResetSystemBuiltinsForTests() { g_drop_accept = 0; }

namespace builtins {

int is_develop_mode(int) { return Result(IsPackaged() ? 0 : 1); }
int client_width(int) { return Result(GetClientWidth()); }
int client_height(int) { return Result(GetClientHeight()); }
int is_report_no_voice(int) { return Development(GetReportNoVoice); }
int is_report_no_pic(int) { return Development(GetReportNoPic); }
int is_log_no_voice(int) { return Development(GetLogNoVoice); }
int is_log_no_pic(int) { return Development(GetLogNoPic); }

// No argument: the decide press; two: the second is the mask; one: that one.
int ignore_input(int argc) {
  BuiltinArgs a("ignore_input", argc);
  int mask = argc == 0 ? 1 : a.Int(argc >= 2 ? 1 : 0);
  if (!a.bad) SetClickSuppression(mask);
  return Result(0);
}

// Bad arguments give 1 here, not 0. Styles other than 1 and 2 fall back to 0, so 7 acts as 0.
int set_wallpaper(int argc) {
  BuiltinArgs a("set_wallpaper", argc);
  std::string file(a.Str(0));
  int style = a.Int(1);
  if (a.bad) return Result(1);
  return Result(SetDesktopWallpaper(file.c_str(), style == 1 ? 1 : style == 2 ? 2 : 0));
}

int drag_accept_files(int argc) {
  BuiltinArgs a("drag_accept_files", argc);
  int v = a.Int(0);
  if (a.bad) return Result(0);
  g_drop_accept = v;
  // Switching on forgets an earlier drop, so get_drag_filename_s cannot report a stale name;
  // switching off leaves the last name readable.
  if (v) ClearDroppedFile();
  platform::DragAcceptFiles(GetMainWindow(), v != 0);
  return Result(0);
}

int get_drag_filename_s(int) {
  PushString(GetDroppedFile());
  return 0;
}

int open_url(int argc) {
  BuiltinArgs a("open_url", argc);
  std::string_view address = a.Str(0);
  if (a.bad) return Result(0);
  if (address.size() > kOpenUrlBytes) {
    std::fprintf(stderr, "tavoro: open_url: an address of %zu bytes is not opened (at most %zu)\n", address.size(),
                 kOpenUrlBytes);
    return Result(0);
  }
  std::string url = "http://" + std::string(address);
  if (WebAddressTarget(url).empty()) {
    // The UI hook leaves full screen.
    CallUiHook();
    std::fprintf(stderr, "tavoro: open_url: %s is no web address\n", platform::Cp932ToUtf8(url).c_str());
    return Result(0);
  }
  OpenLink(url);
  return Result(0);
}

int stub_zero(int) { return Result(0); }

int archive_open(int argc) {
  BuiltinArgs a("archive_open", argc);
  std::string name = ArchiveSourceName(a.Str(0));
  if (a.bad) return Result(0);
  if (name.empty()) std::fprintf(stderr, "tavoro: archive_open: no archive name in the argument\n");
  else ArcOpen(name, false);
  return Result(0);
}

// Reduces its argument just as archive_open does, so the same string names the same archive in
// both.
int archive_release(int argc) {
  BuiltinArgs a("archive_release", argc);
  std::string name = ArchiveSourceName(a.Str(0));
  if (a.bad) return Result(0);
  if (name.empty()) std::fprintf(stderr, "tavoro: archive_release: no archive name in the argument\n");
  else ArcReset(name);
  return Result(0);
}

int volume_setup_dialog(int) {
  OpenVolumeConfig();
  return Result(0);
}

int speed_setup_dialog(int) {
  OpenSpeedConfig();
  return Result(0);
}

int dialog_input_s(int argc) {
  BuiltinArgs a("dialog_input$", argc);
  std::string prompt(a.Str(0));
  // The preset is optional and read only when passed.
  std::string preset = argc >= 2 ? std::string(a.Str(1)) : std::string();
  if (a.bad) {
    PushString("");
    return 0;
  }
  PushString(EnterString(prompt, preset));
  return 0;
}

int set_fast_mode_flag(int argc) {
  BuiltinArgs a("set_fast_mode_flag", argc);
  int v = a.Int(0);
  if (!a.bad) SetFastMode(v);
  // The script gets back the number it passed, not the previous mode.
  return Result(v);
}

int get_system_default_lcid(int) { return Result(platform::SystemDefaultLcid()); }

}  // namespace builtins
