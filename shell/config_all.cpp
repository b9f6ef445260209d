/*
 * Runs the tabbed configuration dialog as one ConfigAll object that lives for a single
 * OpenConfigAll call and receives each dialog event. Open creates the pages and fills their
 * controls from UserConfig, the registry and the hooks; nothing but the music preview acts on an
 * edit before OK. OK or Cancel on the frame makes Close send that id to the four pages in turn,
 * and PageCommand stores or drops a page and then destroys it. The stores leave speeds and sound
 * levels in UserConfig only, so OpenConfigAll writes and applies them after the dialog has
 * returned OK.
 */
#include "shell/config_all.h"

#include <algorithm>
#include <cstdint>

#include "runtime/debug/error.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/value.h"
#include "shell/config_dialogs.h"
#include "shell/dialog_util.h"
#include "shell/mode_list.h"
#include "shell/startup.h"
#include "shell/userconfig.h"

namespace {

using platform::DialogEvent;
using platform::DialogEventKind;
using platform::DialogState;
using platform::kIdCancel;
using platform::kIdOk;

constexpr int kTabs = 1048;
constexpr int kIdDefaults = 1000;
// The order must match ConfigPage, since Open adds the pages in this order and later addresses
// them by those numbers. The tabs have an order of their own, held in kConfigTabPages.
constexpr const char* kPageTemplates[kConfigPageCount] = {"SUB_VOLUMECONFIG", "SUB_SCREENOPTION",
                                                          "SUB_SPEEDCONFIG", "SUB_SELFONT"};

// ---- the system page: the speeds against their defaults ----------------------------

enum { kEffectBar = 1001, kTextBar = 1002, kAutoBar = 1003, kCtrlSkip = 1004, kKeepSkip = 1005,
       kLoadConfirm = 1006, kSaveConfirm = 1008 };

// Position 1000 stands for the default speed; a default of 0 shows the speed itself.
int SpeedToPosition(int speed, int def) { return def ? int(int64_t(speed) * 1000 / def) : speed; }
// The inverse of SpeedToPosition: with a default of 30, speed 45 sits at position 1500, and 1500
// gives 45 again. Both divisions drop the remainder, so position 333 with a default of 10 gives 3.
// The product is formed in 64 bits because a large default times a position up to 5000 can pass
// the int32 range.
int PositionToSpeed(int position, int def) { return def ? int(int64_t(position) * def / 1000) : position; }

// A quickload default of 2 withdraws both confirmation boxes, the quicksave one included. Open,
// defaults and store all ask here, so a removed box is neither set nor read.
bool ConfirmationsOffered() { return GetQuickloadFailsafeDefault() != 2; }

void SystemOpen(DialogState& p) {
  const UserConfig& c = GetUserConfig();
  // With a nonzero default the range reaches five times the default speed, as 1000 is the default
  // itself.
  for (int id : {kEffectBar, kTextBar, kAutoBar}) p.SetRange(id, 0, 5000);
  p.SetValue(kEffectBar, SpeedToPosition(c.effect_speed, GetEffectSpeedDefault()));
  p.SetValue(kTextBar, SpeedToPosition(c.moji_speed, GetMojiSpeedDefault()));
  p.SetValue(kAutoBar, SpeedToPosition(c.auto_speed, GetAutoSpeedDefault()));
  if (GetCtrlKeyDef()) p.SetValue(kCtrlSkip, GetFastMode());
  else p.Remove(kCtrlSkip);
  p.SetValue(kKeepSkip, DialogRegInt("KEEPFASTSKIP", 0) != 0);
  if (ConfirmationsOffered()) {
    p.SetValue(kLoadConfirm, GetQuickloadFailsafe() != 0);
    p.SetValue(kSaveConfirm, GetQuicksaveFailsafe() != 0);
  } else {
    p.Remove(kLoadConfirm);
    p.Remove(kSaveConfirm);
  }
}

void SystemDefaults(DialogState& p) {
  // Position 1000 gives back the default speed in SystemStore whatever that default is; only with
  // a default of 0 does it mean a speed of 1000.
  for (int id : {kEffectBar, kTextBar, kAutoBar}) p.SetValue(id, 1000);
  // Only the value 1 ticks the box; other nonzero values offer it but leave it clear.
  p.SetValue(kCtrlSkip, GetCtrlKeyDef() == 1);
  if (ConfirmationsOffered()) {
    p.SetValue(kLoadConfirm, GetQuickloadFailsafeDefault() != 0);
    p.SetValue(kSaveConfirm, GetQuicksaveFailsafeDefault() != 0);
  }
}

void SystemStore(const DialogState& p) {
  // The speeds stop at UserConfig here and reach the settings through WriteSpeedSettings in
  // OpenConfigAll, whereas the check boxes below are stored at once.
  UserConfig& c = GetUserConfig();
  c.effect_speed = PositionToSpeed(p.Value(kEffectBar), GetEffectSpeedDefault());
  c.moji_speed = PositionToSpeed(p.Value(kTextBar), GetMojiSpeedDefault());
  c.auto_speed = PositionToSpeed(p.Value(kAutoBar), GetAutoSpeedDefault());
  if (GetCtrlKeyDef()) SetFastMode(Checked(p, kCtrlSkip));
  DialogRegPut("KEEPFASTSKIP", Checked(p, kKeepSkip));
  if (ConfirmationsOffered()) {
    DialogRegPut("QuickloadFailsafe", Checked(p, kLoadConfirm));
    DialogRegPut("QuicksaveFailsafe", Checked(p, kSaveConfirm));
  }
}

// ---- the sound page ---------------------------------------------------------------------

// The bars and switches the sound dialog has too come from OpenVolumeControls
// and its companions; these are the page's own.
enum { kLoweredBar = 1062, kStopVoice = 1015, kPanning = 1014, kMusicDown = 1016 };

void SoundOpen(DialogState& p) {
  const UserConfig& c = GetUserConfig();
  OpenVolumeControls(p);
  p.SetRange(kLoweredBar, 0, 1000);
  p.SetValue(kLoweredBar, c.voice_musicdown_vol);
  // The box is the opposite of the field: ticked means voice_continue is 0. SoundStore turns it
  // round again.
  p.SetValue(kStopVoice, c.voice_continue == 0);
  p.SetValue(kPanning, c.voice_panning != 0);
  p.SetValue(kMusicDown, c.voice_musicdown != 0);
}

// The controls only: nothing is stored before OK.
void SoundDefaults(DialogState& p, MusicPreview& preview) {
  p.SetValue(kLoweredBar, 500);
  p.SetValue(kPanning, GetVoicePanningDefault() != 0);
  p.SetValue(kStopVoice, 0);  // voices go on
  p.SetValue(kMusicDown, 0);
  // The preview is passed along because the shared controls include the music bar, which it
  // follows.
  VolumeControlDefaults(p, preview);
}

void SoundStore(const DialogState& p) {
  UserConfig& c = GetUserConfig();
  StoreVolumeControls(p);
  c.voice_musicdown_vol = p.Value(kLoweredBar);
  c.voice_continue = Checked(p, kStopVoice) ? 0 : 1;
  c.voice_panning = Checked(p, kPanning);
  c.voice_musicdown = Checked(p, kMusicDown);
}

// ---- the screen page -------------------------------------------------------------------

enum { kWindowRadio = 1054, kFullRadio = 1055, kTopMost = 1005, kSavePosition = 1006, kModeList = 1009 };

// A hook that is not installed counts as windowed here, and as not on top in TopMostNow.
bool IsFullScreenNow() { return Hooks().is_full_screen && Hooks().is_full_screen(); }
int TopMostNow() { return RegistryHooks().top_most ? RegistryHooks().top_most() : 0; }

void ScreenModeRadios(DialogState& p) { p.SetValue(IsFullScreenNow() ? kFullRadio : kWindowRadio, 1); }

// The list's entry of the current wide choice, when the list has one.
void SelectWideEntry(DialogState& p, const ModeList& list) {
  int wide = GetFullScWide();
  // The wide choice serves directly as a list index. A negative one, or one past the end, leaves
  // the current selection alone.
  if (wide >= 0 && wide < int(list.entries.size())) p.SetValue(kModeList, wide);
}

void ScreenOpen(DialogState& p, ModeList& list) {
  ScreenModeRadios(p);
  p.SetValue(kTopMost, TopMostNow() != 0);
  p.SetValue(kSavePosition, GetSaveScreenpos() != 0);
  // The list is kept in the dialog object because ScreenStore needs the entry behind the selected
  // index, with its wide value, and not just its text.
  list = BuildModeList(ModeListKind::ScreenPage, CurrentModeListInput(), SystemDisplayModes());
  std::vector<std::string> texts;
  for (const ModeListEntry& e : list.entries) texts.push_back(e.text);
  p.SetItems(kModeList, std::move(texts));
  p.SetValue(kModeList, list.selected);
}

void ScreenDefaults(DialogState& p, const ModeList& list) {
  SelectWideEntry(p, list);
  // The defaults put the radio back to the mode the screen is in now, not to a fixed choice.
  ScreenModeRadios(p);
  p.SetValue(kTopMost, 0);
  p.SetValue(kSavePosition, 1);
}

void ScreenStore(const DialogState& p, const ModeList& list) {
  const ShellHooks& h = GetShellHooks();
  if (h.set_top_most) h.set_top_most(Checked(p, kTopMost));
  DialogRegPut("SaveScreenpos", Checked(p, kSavePosition));
  int k = p.Value(kModeList);
  // Without a valid selection the fit and the full-screen choice stay as they were, while the
  // window or full-screen request below is still made.
  if (k >= 0 && k < int(list.entries.size())) {
    const ModeListEntry& e = list.entries[size_t(k)];
    if (e.wide == 3) SetFullScreenFit(GetScreenAspectClass() + 1);
    else if (e.wide == 4) SetFullScreenFit(4);
    ApplyFullScreenChoice(e);
  }
  // The request follows the entry's choice and precedes apply_screen_mode, so the mode is applied
  // once with everything in place.
  RequestScreenMode(Checked(p, kWindowRadio) ? 0 : 1);
  if (h.set_scale_down_mode) h.set_scale_down_mode(GetWindowReduction());
  if (h.apply_screen_mode) h.apply_screen_mode();
}

// ---- the font page ------------------------------------------------------------------------

enum { kAnti = 1004, kShadow = 1005, kOutline = 1006, kBold = 1008 };

// One check box of the font page. def serves twice: as the value when the registry has none, and
// as the state the defaults button sets.
struct TextEffect {
  int id;
  const char* value;
  int def;
};
constexpr TextEffect kTextEffects[] = {
    {kAnti, "FontAnti", 1}, {kShadow, "FontShadow", 1}, {kOutline, "Fuchidori", 1}, {kBold, "FontBold", 0}};

void FontOpen(DialogState& p, FontListControl& fonts) {
  // working has to be set before Fill, which selects this face in the list and draws the sample
  // from it.
  fonts.working = GetFontChoiceFace();
  fonts.Fill(p);
  for (const TextEffect& t : kTextEffects) p.SetValue(t.id, DialogRegInt(t.value, t.def) != 0);
}

void FontDefaults(DialogState& p) {
  for (const TextEffect& t : kTextEffects) p.SetValue(t.id, t.def);
}

void FontStore(const DialogState& p, const FontListControl& fonts) {
  // The page has no control for the proportional setting, so the current one is handed back
  // unchanged.
  SetFontChoice(fonts.Chosen(p), GetFontChoiceProportional());
  for (const TextEffect& t : kTextEffects) DialogRegPut(t.value, Checked(p, t.id));
  // The refresh comes after the effects are stored, so that it does not run ahead of the new
  // values.
  RefreshTextRenderSettings();
}

// ---- the dialog ----------------------------------------------------------------------------

struct ConfigAll {
  MusicPreview preview;
  ModeList modes;
  FontListControl fonts{1009, 1007, {}, {}};

  void Open(DialogState& s) {
    s.SetItems(kTabs, {SJ("システム"), SJ("サウンド"), SJ("スクリーン"), SJ("フォント")});
    const platform::ControlState* tabs = s.Find(kTabs);
    // The pages sit 4 right of and 26 below the tab control's corner: a control at (7, 7) puts
    // them at (11, 33). Without the control the same offsets count from the origin.
    int x = tabs ? tabs->desc.x + 4 : 4, y = tabs ? tabs->desc.y + 26 : 26;
    for (const char* name : kPageTemplates) {
      platform::DialogDesc page;
      // A template that does not load still adds an empty page; skipping it would shift the
      // numbers of the pages after it.
      if (!LoadDialogDesc(name, &page)) page = platform::DialogDesc{};
      s.AddPage(page, x, y);
    }
    preview.Begin();
    SoundOpen(s.Page(kConfigSoundPage));
    ScreenOpen(s.Page(kConfigScreenPage), modes);
    SystemOpen(s.Page(kConfigSystemPage));
    FontOpen(s.Page(kConfigFontPage), fonts);
    // The stored number is clamped because it indexes kConfigTabPages: a stored 9 opens the last
    // tab, 3.
    int last = std::clamp(DialogRegInt("CONFIG_LASTPAGE", 0), 0, kConfigPageCount - 1);
    s.SetTab(kTabs, last);
    ShowTab(s, last);
  }

  static void ShowTab(DialogState& s, int tab) {
    // The tab number is translated to a page number first: tab 0 shows page 2 (system), tab 1 page
    // 0 (sound), tab 2 page 1 (screen) and tab 3 page 3 (font).
    for (int k = 0; k < kConfigPageCount; ++k) s.ShowPage(k, k == kConfigTabPages[tab]);
  }

  // OK or Cancel: every page in turn, then the tab is remembered.
  void Close(DialogState& s, int id) {
    for (int page : {kConfigSoundPage, kConfigScreenPage, kConfigSystemPage, kConfigFontPage}) s.SendToPage(page, id);
    DialogRegPut("CONFIG_LASTPAGE", s.Tab(kTabs));
    s.End(id);
  }

  void PageCommand(DialogState& s, int page, int id) {
    DialogState& p = s.Page(page);
    if (id == kIdOk || id == kIdCancel) {
      if (id == kIdOk) Store(p, page);
      else if (page == kConfigSoundPage) preview.Restore();
      s.DestroyPage(page);
      return;
    }
    if (id == kIdDefaults) {
      Defaults(p, page);
      return;
    }
    if (page == kConfigSoundPage && id == kMusicBar) preview.Move(p.Value(kMusicBar));
    if (page == kConfigFontPage && id == fonts.list_id) fonts.Selected(p);
  }

  void Store(const DialogState& p, int page) {
    switch (page) {
      case kConfigSoundPage:
        SoundStore(p);
        // Keep follows the store, which settles the previewed level as the chosen one.
        preview.Keep();
        break;
      case kConfigScreenPage: ScreenStore(p, modes); break;
      case kConfigSystemPage: SystemStore(p); break;
      case kConfigFontPage: FontStore(p, fonts); break;
      default: break;
    }
  }

  void Defaults(DialogState& p, int page) {
    switch (page) {
      case kConfigSoundPage: SoundDefaults(p, preview); break;
      case kConfigScreenPage: ScreenDefaults(p, modes); break;
      case kConfigSystemPage: SystemDefaults(p); break;
      case kConfigFontPage: FontDefaults(p); break;
      default: break;
    }
  }

  void Event(DialogState& s, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init: Open(s); break;
      case DialogEventKind::TabChanged:
        // A negative page marks an event of the frame itself; tab events from within a page are
        // ignored.
        if (e.page < 0 && e.id == kTabs) ShowTab(s, e.value);
        break;
      case DialogEventKind::RightClick: Close(s, kIdCancel); break;  // on the dialog or on a page
      case DialogEventKind::Command:
        if (e.page >= 0) PageCommand(s, e.page, e.id);
        else if (e.id == kIdOk || e.id == kIdCancel) Close(s, e.id);
        else if (e.id == kIdDefaults) s.SendToPage(kConfigTabPages[s.Tab(kTabs)], kIdDefaults);
        break;
      default: break;
    }
  }
};

}  // namespace

int OpenConfigAll() {
  ConfigAll dialog;
  int r = RunTemplateDialog("CONFIG_ALL", [&](DialogState& s, const DialogEvent& e) { dialog.Event(s, e); });
  // Every result but OK counts as Cancel, and the preview is restored here whether or not the
  // sound page has already done so.
  if (r != kIdOk) {
    dialog.preview.Restore();
    return kIdCancel;
  }
  WriteSoundSettings(true);
  ApplyAllSoundSettings();
  WriteSpeedSettings();
  return kIdOk;
}

namespace builtins {

int all_setup_dialog(int) {
  // The script gets 0 for OK and for Cancel alike.
  OpenConfigAll();
  PushInt(0);
  return 0;
}

}  // namespace builtins
