/*
 * Runs the separate voice, volume, speed, font and extra-value dialogs and holds what the scripts
 * supply for them. Builtins and setters put names, captions, the font choice and private fonts
 * into the shared state g, and the dialogs read it when they open. Each opener fills its controls
 * on Init and lets EndOnOkOrCancel call the store step on OK; sound and speed settings go first to
 * UserConfig and are written out once the dialog has returned OK. FontListControl is also used by
 * the tabbed dialog, so both show the same list. InstallConfigDialogHooks connects the openers to
 * the main window.
 */
#include "shell/config_dialogs.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "graphics/text/render.h"
#include "platform/text.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "shell/about_dialogs.h"
#include "shell/dialog_util.h"
#include "shell/mainwnd.h"
#include "shell/system_builtins.h"
#include "shell/userconfig.h"

namespace {

using platform::DialogEvent;
using platform::DialogEventKind;
using platform::DialogState;
using platform::kIdCancel;
using platform::kIdOk;

constexpr int kIdDefaults = 1000;

// ---- what the scripts give ----------------------------------------------------------

struct Given {
  std::array<std::string, kVoiceSetupNames> names;
  std::array<std::string, kVoiceSetupCaptions> captions;
  std::string face;
  int proportional = 0;
  std::vector<std::string> private_fonts;
  std::string filter;
  // When not empty, this list stands in for the platform's font families.
  std::vector<platform::FontFamilyInfo> families_for_tests;
} g;

std::string Cut(std::string_view s, size_t max_bytes) {
  return std::string(s.substr(0, platform::SjisCutLength(s, max_bytes)));
}

// Case is ignored here, unlike in IsPrivateFont, which wants the exact name.
bool IsPrivateNoCase(std::string_view face) {
  for (const std::string& f : g.private_fonts)
    if (platform::SjisCompareNoCase(f, face) == 0) return true;
  return false;
}

std::vector<platform::FontFamilyInfo> Families() {
  if (!g.families_for_tests.empty()) return g.families_for_tests;
  return platform::JapaneseFontFamilies();
}

// ---- VOICE_SETUP ---------------------------------------------------------------------

constexpr int kVoiceBoxIds[kVoiceSetupNames] = {1004, 1005, 1006, 1008, 1013, 1014, 1015, 1016, 1017, 1018,
                                                1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028,
                                                1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038};
// Position in these two tables is the index of the name or caption. The ids have gaps (voice 2 is
// 1006, voice 3 is 1008), so an id must be looked up and not computed from the index.
constexpr int kVoiceCaptionIds[kVoiceSetupCaptions] = {1049, 1050, 1057, 1063, 1064, 1065, 1066, 1067,
                                                       1068, 1069, 1070, 1071, 1072, 1073, 1074};
constexpr int kAllVoicesOff = 1039;

void VoiceSetupOpen(DialogState& s) {
  const UserConfig& c = GetUserConfig();
  for (int i = 0; i < kVoiceSetupNames; ++i) {
    if (g.names[size_t(i)].empty()) {
      // A voice without a name loses its box, and VoiceSetupStore later recognises it by the
      // missing control.
      s.Remove(kVoiceBoxIds[i]);
      continue;
    }
    s.SetText(kVoiceBoxIds[i], g.names[size_t(i)]);
    // A tick means the voice is off, so it stands for level 0.
    s.SetValue(kVoiceBoxIds[i], c.voice_levels[i] == 0);
  }
  for (int k = 0; k < kVoiceSetupCaptions; ++k)
    if (!g.captions[size_t(k)].empty()) {
      s.SetText(kVoiceCaptionIds[k], g.captions[size_t(k)]);
      // A caption is shown only when the scripts gave it a text; the others stay as the template
      // has them.
      s.Show(kVoiceCaptionIds[k], true);
    }
  s.SetValue(kAllVoicesOff, c.talk_female == 0);
}

// Only the characters the dialog offered change their level.
void VoiceSetupStore(const DialogState& s) {
  UserConfig& c = GetUserConfig();
  c.talk_female = Checked(s, kAllVoicesOff) ? 0 : 1;
  DialogRegPut("IsTalkFemale", c.talk_female);
  for (int i = 0; i < kVoiceSetupNames; ++i) {
    if (!s.Find(kVoiceBoxIds[i])) continue;
    // The box knows only off and full: a voice at 600 opens unticked and is stored as 1000 on OK.
    c.voice_levels[i] = Checked(s, kVoiceBoxIds[i]) ? 0 : 1000;
    char name[32];
    std::snprintf(name, sizeof name, "VoiceSetupLvl%d", i);
    DialogRegPut(name, c.voice_levels[i]);
  }
}

// ---- VOLUMECONFIG ---------------------------------------------------------------------

// The controls are the ones the sound page of the tabbed dialog shares
// (OpenVolumeControls and its companions).

// ---- SPEEDCONFIG ----------------------------------------------------------------------

enum { kEffectBar = 1001, kTextBar = 1002, kAutoBar = 1003, kCtrlSkip = 1004 };

void SpeedOpen(DialogState& s) {
  const UserConfig& c = GetUserConfig();
  // The bars carry the speeds themselves here, whereas the system page of the tabbed dialog scales
  // them so that 1000 is the default.
  for (int id : {kEffectBar, kTextBar, kAutoBar}) s.SetRange(id, 0, 5000);
  s.SetValue(kEffectBar, c.effect_speed);
  s.SetValue(kTextBar, c.moji_speed);
  s.SetValue(kAutoBar, c.auto_speed);
  if (GetCtrlKeyDef()) s.SetValue(kCtrlSkip, GetFastMode());
  else s.Remove(kCtrlSkip);
}

void SpeedDefaults(DialogState& s) {
  s.SetValue(kEffectBar, GetEffectSpeedDefault());
  s.SetValue(kTextBar, GetMojiSpeedDefault());
  s.SetValue(kAutoBar, GetAutoSpeedDefault());
  s.SetValue(kCtrlSkip, GetCtrlKeyDef() == 1);
}

void SpeedStore(const DialogState& s) {
  // Only UserConfig changes here; OpenSpeedConfig writes the speeds out after OK.
  UserConfig& c = GetUserConfig();
  c.effect_speed = s.Value(kEffectBar);
  c.moji_speed = s.Value(kTextBar);
  c.auto_speed = s.Value(kAutoBar);
  if (GetCtrlKeyDef()) SetFastMode(Checked(s, kCtrlSkip));
}

// ---- EXTRASETUP -----------------------------------------------------------------------

struct ExtraValue {
  // One stored value and its controls. count says how many of the ids are in use; the rest of the
  // array is zero.
  const char* name;
  bool check;  // a check box (0 or 1), else a radio group whose index is stored
  std::array<int, 8> ids;
  int count;
};
// For a radio group the order of the ids defines the stored number: WindowColor 2 is button 1075,
// and 7 is 1089. Reordering a row would change the meaning of values already stored.
constexpr ExtraValue kExtraValues[] = {
    {"WindowColor", false, {1054, 1055, 1075, 1076, 1077, 1078, 1079, 1089}, 8},
    {"KokkaWait", false, {1081, 1082}, 2},
    {"HOnseiMale", true, {1004}, 1},
    {"HOnseiFemale", true, {1005}, 1},
    {"SpkCont", false, {1090, 1091}, 2},
    {"HSceneNormal", false, {1083, 1084, 1085}, 3},
    {"HSceneYuri", false, {1086, 1087, 1088}, 3},
};

void ExtraOpen(DialogState& s) {
  for (const ExtraValue& v : kExtraValues) {
    // A number outside the group, such as 5 for three buttons, checks none of them.
    int stored = DialogRegInt(v.name, 0);
    if (v.check) s.SetValue(v.ids[0], stored != 0);
    else if (stored >= 0 && stored < v.count) s.SetValue(v.ids[size_t(stored)], 1);
  }
}

// A group with no button checked (its stored value was out of range) keeps its value.
void ExtraStore(const DialogState& s) {
  for (const ExtraValue& v : kExtraValues) {
    // The stored number is the starting point, so a group without a checked button writes the same
    // number back, 5 in the example of ExtraOpen.
    int value = DialogRegInt(v.name, 0);
    if (v.check) value = Checked(s, v.ids[0]);
    else
      for (int k = 0; k < v.count; ++k)
        if (Checked(s, v.ids[size_t(k)])) value = k;
    DialogRegPut(v.name, value);
  }
}

// OK stores through the dialog's own step, Cancel and a right click end it.
template <typename Store>
bool EndOnOkOrCancel(DialogState& s, const DialogEvent& e, Store store) {
  // True means the dialog has been ended and the caller must leave the event alone.
  if (e.kind == DialogEventKind::RightClick) {
    s.End(kIdCancel);
    return true;
  }
  // Commands from a page are not the frame's OK or Cancel and are left to the caller.
  if (e.kind != DialogEventKind::Command || e.page >= 0) return false;
  if (e.id == kIdOk) {
    // The store step runs before End, while the controls can still be read.
    store(s);
    s.End(kIdOk);
    return true;
  }
  if (e.id == kIdCancel) {
    s.End(kIdCancel);
    return true;
  }
  return false;
}

// The script's result travels on the value stack; the returned 0 is the builtin's own return
// value.
int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// Up to `max` strings: all are read before any is kept.
template <size_t N>
int StoreTexts(int argc, const char* builtin, std::array<std::string, N>& into) {
  BuiltinArgs a(builtin, argc);
  std::array<std::string, N> texts;
  // Arguments beyond N are ignored, and places without an argument stay empty. Three names given
  // to voice_setup therefore clear all the later ones.
  for (int k = 0; k < argc && k < int(N); ++k) texts[size_t(k)] = Cut(a.Str(k), kVoiceSetupTextBytes);
  if (!a.bad) into = texts;
  return Result(0);
}

}  // namespace

// ---- openers --------------------------------------------------------------------------

void OpenVoiceSetup() {
  int r = RunTemplateDialog("VOICE_SETUP", [](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) VoiceSetupOpen(s);
    else EndOnOkOrCancel(s, e, VoiceSetupStore);
  });
  if (r != kIdOk) return;
  // The switch is stored under this name too, besides the IsTalkFemale that VoiceSetupStore
  // writes.
  DialogRegPut("TalkFemale", GetUserConfig().talk_female);
  ApplyAllSoundSettings();
}

void OpenVolumeConfig() {
  MusicPreview preview;
  // The preview begins before the dialog so that Restore can bring back the state from before the
  // first move of the music bar.
  preview.Begin();
  int r = RunTemplateDialog("VOLUMECONFIG", [&](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) OpenVolumeControls(s);
    else if (EndOnOkOrCancel(s, e, StoreVolumeControls)) return;
    else if (e.kind == DialogEventKind::Command && e.id == kMusicBar) preview.Move(s.Value(kMusicBar));
    else if (e.kind == DialogEventKind::Command && e.id == kIdDefaults) VolumeControlDefaults(s, preview);
  });
  // Cancel leaves UserConfig untouched, so only the audible preview has to be undone.
  if (r != kIdOk) {
    preview.Restore();
    return;
  }
  // The preview is settled first, then the levels StoreVolumeControls left in UserConfig are
  // written and applied.
  preview.Keep();
  WriteSoundSettings(false);
  ApplyAllSoundSettings();
}

void OpenSpeedConfig() {
  int r = RunTemplateDialog("SPEEDCONFIG", [](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) SpeedOpen(s);
    else if (EndOnOkOrCancel(s, e, SpeedStore)) return;
    else if (e.kind == DialogEventKind::Command && e.id == kIdDefaults) SpeedDefaults(s);
  });
  if (r == kIdOk) WriteSpeedSettings();
}

void OpenSelFont() {
  FontListControl fonts{1009, 1007, {}, {}};
  RunTemplateDialog("SELFONT", [&](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) {
      // The dialog works on a copy of the face; g.face changes only in the store step, so Cancel
      // keeps the old choice.
      fonts.working = g.face;
      fonts.Fill(s);
    } else if (EndOnOkOrCancel(s, e, [&](DialogState& st) { g.face = fonts.Chosen(st); })) {
      return;
    } else if (e.kind == DialogEventKind::Command && e.id == fonts.list_id) {
      fonts.Selected(s);
    }
  });
}

void OpenExtraSetup() {
  RunTemplateDialog("EXTRASETUP", [](DialogState& s, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Init) ExtraOpen(s);
    else EndOnOkOrCancel(s, e, ExtraStore);
  });
}

// ---- what the scripts give ------------------------------------------------------------

void SetVoiceSetupNames(std::span<const std::string> names) {
  // Old names are cleared first, so a shorter list leaves the remaining voices without a box.
  g.names = {};
  for (size_t k = 0; k < names.size() && k < g.names.size(); ++k) g.names[k] = Cut(names[k], kVoiceSetupTextBytes);
}
void SetVoiceSetupCaptions(std::span<const std::string> captions) {
  g.captions = {};
  for (size_t k = 0; k < captions.size() && k < g.captions.size(); ++k)
    g.captions[k] = Cut(captions[k], kVoiceSetupTextBytes);
}

const std::string& GetFontChoiceFace() { return g.face; }
int GetFontChoiceProportional() { return g.proportional; }
void SetFontChoice(std::string_view face, int proportional) {
  g.face = Cut(face, kFaceNameBytes);
  g.proportional = proportional;
}
// The face named here passes FontListAccepts even when its pitch does not suit.
void SetFontFilter(std::string_view face) { g.filter = Cut(face, kFaceNameBytes); }

// A face already in the list is not listed twice.
void AddPrivateFont(std::string_view face) {
  std::string name = Cut(face, kFaceNameBytes);
  // The name is cut before it is compared, so two long names that agree in the kept bytes count as
  // one face. At the limit of kMaxPrivateFonts a further face is dropped without a report.
  if (int(g.private_fonts.size()) >= kMaxPrivateFonts || IsPrivateNoCase(name)) return;
  g.private_fonts.push_back(std::move(name));
}

int IsPrivateFont(const char* face) {
  if (!face) return 0;
  for (const std::string& f : g.private_fonts)
    if (f == face) return 1;
  return 0;
}

// ---- the font list and its sample --------------------------------------------------------

bool FontListAccepts(const platform::FontFamilyInfo& f, int proportional) {
  // A leading @ marks the vertical-writing variant of a family, which would list the same face
  // twice.
  if (f.name.empty() || f.name[0] == '@') return false;
  if (IsVistaOrLater() && f.name == SJ("メイリオ")) return false;
  // A proportional choice admits every pitch, while a fixed one admits only fixed-pitch families,
  // apart from the filter face.
  bool pitch_suits = proportional ? true : f.fixed_pitch;
  if (f.name != g.filter && !pitch_suits) return false;
  // BuildFontList has already put the private fonts at the head of the list, so an installed
  // family of the same name is left out.
  return !IsPrivateNoCase(f.name);
}

std::vector<std::string> BuildFontList(std::span<const platform::FontFamilyInfo> families, int proportional) {
  std::vector<std::string> list = g.private_fonts;
  for (const platform::FontFamilyInfo& f : families)
    if (FontListAccepts(f, proportional)) list.push_back(f.name);
  return list;
}

int FontListIndex(const std::vector<std::string>& list, std::string_view face) {
  for (size_t k = 0; k < list.size(); ++k)
    if (platform::SjisCompareNoCase(list[k], face) == 0) return int(k);
  // 0 also stands for a face that was not found and for an empty list, so a caller that needs to
  // know must compare the entry again, as Fill does.
  return 0;
}

FontSample RenderFontSample(std::string_view face, int proportional, int width, int height) {
  FontSample out;
  if (width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  // One byte per pixel without row padding, 0xFF for blank; a drawn pixel becomes 0.
  std::vector<uint8_t> ink(size_t(width) * size_t(height), 0xFF);
  platform::FontFacePtr font = platform::OpenFont(face, 24, proportional ? 10 : 12,
                                                  proportional ? platform::kPitchVariable : platform::kPitchFixed);
  auto line = [&](std::string_view text, int y) {
    int pen = 0;
    for (size_t i = 0; i < text.size() && pen < width;) {
      size_t n = platform::SjisCharLen(text, i);
      uint32_t code = uint8_t(text[i]);
      // The first byte of a character goes into the low eight bits and the second above it, so the
      // bytes 82 A0 give the code A082.
      if (n == 2) code |= uint32_t(uint8_t(text[i + 1])) << 8;
      int advance = platform::FontCharExtent(font.get(), code);
      // The x passed is the middle of the character's cell: with the pen at 24 and an advance of
      // 12 it is 30.
      platform::FontDrawChar(font.get(), code, ink.data(), width, width, height, pen + advance / 2, y);
      pen += advance;
      i += n;
    }
  };
  line(face, 0);
  line(IsPrivateNoCase(face) ? "- No Sample -" : SJ("文字サンプルです。１２３４"), 30);
  // Three bytes per pixel, all background at first; only pixels whose ink is exactly 0 are then
  // turned black.
  out.bgr.assign(ink.size() * 3, 0xF0);  // the dialog's face colour
  for (size_t k = 0; k < ink.size(); ++k)
    if (ink[k] == 0) out.bgr[k * 3] = out.bgr[k * 3 + 1] = out.bgr[k * 3 + 2] = 0;
  return out;
}

void FontListControl::Fill(DialogState& s) {
  // entries is rebuilt together with the control's items, since Selected and Chosen use the
  // control's value as an index into it.
  entries = BuildFontList(Families(), g.proportional);
  s.SetItems(list_id, entries);
  int k = FontListIndex(entries, working);
  s.SetValue(list_id, k);
  // A face the list does not offer: the entry selected instead is the one
  // the sample shows, as OK stores it.
  if (!entries.empty() && platform::SjisCompareNoCase(entries[size_t(k)], working) != 0) working = entries[size_t(k)];
  const platform::ControlState* c = s.Find(sample_id);
  // Without a sample control the list still works, and only the drawing is skipped.
  if (!c) return;
  FontSample sample = RenderFontSample(working, g.proportional, c->desc.w, c->desc.h);
  s.SetImage(sample_id, sample.width, sample.height, std::move(sample.bgr));
}

void FontListControl::Selected(DialogState& s) {
  int k = s.Value(list_id);
  // No valid selection leaves the working face and its sample as they are.
  if (k < 0 || k >= int(entries.size())) return;
  working = entries[size_t(k)];
  const platform::ControlState* c = s.Find(sample_id);
  if (!c) return;
  FontSample sample = RenderFontSample(working, g.proportional, c->desc.w, c->desc.h);
  s.SetImage(sample_id, sample.width, sample.height, std::move(sample.bgr));
}

std::string FontListControl::Chosen(const DialogState& s) const {
  int k = s.Value(list_id);
  // With nothing valid selected, OK keeps the face chosen before.
  if (k < 0 || k >= int(entries.size())) return g.face;
  return entries[size_t(k)];
}

void InstallConfigDialogHooks() {
  // The text renderer's hook uses the exact comparison of IsPrivateFont, so a name that differs in
  // case is not private to it.
  GetFontHooks().is_private_font = [](const char* face) { return IsPrivateFont(face) != 0; };
  MainWindowHooks& m = GetMainWindowHooks();
  m.open_speed_config = OpenSpeedConfig;
  m.open_volume_config = OpenVolumeConfig;
  m.open_voice_setup = OpenVoiceSetup;
  m.open_sel_font = OpenSelFont;
  m.open_extra_setup = OpenExtraSetup;
  m.show_dialog = ShowShellDialog;
  m.get_drop_accept = GetDropAccept;
}

void SetFontFamiliesForTests(std::vector<platform::FontFamilyInfo> families) {
  g.families_for_tests = std::move(families);
}

// Everything the scripts gave is dropped along with the families set for tests.
void ResetConfigDialogsForTests() { g = Given{}; }

// ---- builtins -------------------------------------------------------------------------

namespace builtins {

int voice_setup(int argc) { return StoreTexts(argc, "voice_setup", g.names); }
int voice_text_setup(int argc) { return StoreTexts(argc, "voice_text_setup", g.captions); }

int get_voice_setup(int argc) {
  BuiltinArgs a("get_voice_setup", argc);
  int n = a.Int(0);
  if (a.bad) return Result(0);
  // An index outside the table takes the nearest voice, so -3 reads the first and a very large one
  // the last.
  n = std::clamp(n, 0, kVoiceSetupNames - 1);
  const UserConfig& c = GetUserConfig();
  // With all voices off the answer is 0 whatever the voice's own level, which stays stored for
  // when they come back on.
  return Result(c.talk_female == 0 ? 0 : c.voice_levels[n]);
}

int font_dialog_s(int argc) {
  BuiltinArgs a("font_dialog$", argc);
  std::string face(a.Str(0));
  int proportional = a.Int(1);
  if (!a.bad) {
    // The given face is stored before the dialog opens, so it is selected there, and Cancel
    // returns it and not the one from before the call.
    SetFontChoice(face, proportional);
    OpenSelFont();
  }
  // A string is pushed on every path; after bad arguments it is the face already in use and no
  // dialog has opened.
  PushString(g.face);
  return 0;
}

int set_font_name(int argc) {
  BuiltinArgs a("set_font_name", argc);
  std::string face(a.Str(0));
  int proportional = a.Int(1);
  if (!a.bad) SetFontChoice(face, proportional);
  return Result(0);
}

int get_font_name_s(int) {
  PushString(g.face);
  return 0;
}

int set_font_filter(int argc) {
  BuiltinArgs a("set_font_filter", argc);
  std::string face(a.Str(0));
  if (!a.bad) SetFontFilter(face);
  return Result(0);
}

int add_private_font(int argc) {
  BuiltinArgs a("add_private_font", argc);
  std::string face(a.Str(0));
  if (!a.bad) AddPrivateFont(face);
  return Result(0);
}

}  // namespace builtins
