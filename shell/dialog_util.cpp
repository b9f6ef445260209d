/*
 * Carries the sound and speed settings between three places: the controls of an open dialog, the
 * user settings in memory and the settings key. Opening fills the controls from memory, storing
 * goes the other way, and the two Write functions copy memory to the key. Storing therefore has to
 * come before writing or applying, since those two read memory and not the controls. The music
 * volume is the exception: its preview changes memory while the dialog is still open, so Begin
 * must run before the first Move for Restore to have a value to go back to.
 */
#include "shell/dialog_util.h"

#include <cstdio>

#include "resources/dialogs/dialogs.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "shell/userconfig.h"

// out is written only on success; after false it still holds what the caller put there.
bool LoadDialogDesc(const char* name, platform::DialogDesc* out) {
  DialogTemplate t;
  if (!FindDialogTemplate(name, &t)) {
    std::fprintf(stderr, "tavoro: the program has no dialog template \"%s\"\n", name);
    return false;
  }
  *out = DialogDescOf(t);
  return true;
}

int RunTemplateDialog(const char* name, const platform::DialogHandler& handler, int timer_ms) {
  platform::DialogDesc desc;
  if (!LoadDialogDesc(name, &desc)) return 0;
  return platform::RunDialog(desc, handler, timer_ms);
}

int DialogRegInt(const char* name, int def) { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def); }
void DialogRegPut(const char* name, int value) { RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name, value); }

void LabelVoiceSwitches(platform::DialogState& s, int male_id, int female_id) {
  // The alternative label is asked for first, so a game that sets both keeps its male switch under
  // that label.
  if (const char* alt = GetAltGender()) {
    s.SetText(male_id, alt);
    s.SetText(female_id, SJ("音声をＯＦＦ"));
  } else if (GetGenderFree()) {
    s.Remove(male_id);
    s.SetText(female_id, SJ("音声をＯＦＦ"));
  }
}

namespace {
void ApplyMusic() {
  if (GetUserConfigHooks().apply_music_volume) GetUserConfigHooks().apply_music_volume();
}
}  // namespace

void MusicPreview::Begin() {
  stored_ = GetUserConfig().music_volume;
  moved_ = false;
}
void MusicPreview::Move(int volume) {
  // The hook takes no volume, so the setting itself must change before it is called.
  GetUserConfig().music_volume = volume;
  moved_ = true;
  ApplyMusic();
}
void MusicPreview::Keep() { moved_ = false; }
void MusicPreview::Restore() {
  // Cancelling with the bar untouched applies nothing, and neither does a Restore after Keep or a
  // second Restore.
  if (!moved_) return;
  GetUserConfig().music_volume = stored_;
  moved_ = false;
  ApplyMusic();
}

void ApplyAllSoundSettings() {
  const UserConfigHooks& h = GetUserConfigHooks();
  if (h.apply_music_volume) h.apply_music_volume();
  if (h.apply_voice_volume) h.apply_voice_volume();
  if (h.apply_sound_volume) h.apply_sound_volume();
  if (h.apply_sound_switches) h.apply_sound_switches();
}

void WriteSoundSettings(bool voice_options) {
  const UserConfig& c = GetUserConfig();
  DialogRegPut("MusicVolume", c.music_volume);
  DialogRegPut("VoiceVolume", c.voice_volume);
  DialogRegPut("SoundVolume", c.sound_volume);
  DialogRegPut("TalkMale", c.talk_male);
  DialogRegPut("TalkFemale", c.talk_female);
  DialogRegPut("PlayMusic", c.play_music);
  DialogRegPut("PlaySound", c.play_sound);
  if (!voice_options) return;
  DialogRegPut("VoiceContinue", c.voice_continue);
  DialogRegPut("VoicePanning", c.voice_panning);
  DialogRegPut("VoiceMusicdown", c.voice_musicdown);
  DialogRegPut("VoiceMusicdownVol", c.voice_musicdown_vol);
}

void WriteSpeedSettings() {
  const UserConfig& c = GetUserConfig();
  DialogRegPut("EffectSpeed", c.effect_speed);
  DialogRegPut("MojiSpeed", c.moji_speed);
  DialogRegPut("AutoSpeed", c.auto_speed);
}

namespace {
enum { kVoiceBar = 1002, kSoundBar = 1003, kMaleOff = 1004, kFemaleOff = 1005,
       kMusicOff = 1006, kSoundOff = 1008 };

// A switch is on while its box is clear.
void StoreSwitch(const platform::DialogState& s, int id, int32_t* field) {
  // A checked box stores 0 and a clear one 1; without the control the field is not touched.
  if (s.Find(id)) *field = Checked(s, id) ? 0 : 1;
}
}  // namespace

void OpenVolumeControls(platform::DialogState& s) {
  const UserConfig& c = GetUserConfig();
  // The three bars run on the settings' own scale, so values go in and come out unscaled.
  for (int id : {kMusicBar, int(kVoiceBar), int(kSoundBar)}) s.SetRange(id, 0, 1000);
  s.SetValue(kMusicBar, c.music_volume);
  s.SetValue(kVoiceBar, c.voice_volume);
  s.SetValue(kSoundBar, c.sound_volume);
  // Any setting other than 0 counts as on: a 2 shows a clear box and comes back from OK as 1.
  s.SetValue(kMaleOff, c.talk_male == 0);
  s.SetValue(kFemaleOff, c.talk_female == 0);
  s.SetValue(kMusicOff, c.play_music == 0);
  s.SetValue(kSoundOff, c.play_sound == 0);
  LabelVoiceSwitches(s, kMaleOff, kFemaleOff);
}

void VolumeControlDefaults(platform::DialogState& s, MusicPreview& preview) {
  s.SetValue(kMusicBar, GetMusicVolDefault());
  s.SetValue(kVoiceBar, GetVoiceVolDefault());
  s.SetValue(kSoundBar, GetSoundVolDefault());
  s.SetValue(kMaleOff, GetTalkMaleDefault() == 0);
  s.SetValue(kFemaleOff, GetTalkFemaleDefault() == 0);
  s.SetValue(kMusicOff, GetPlayMusicDefault() == 0);
  s.SetValue(kSoundOff, GetPlaySoundDefault() == 0);
  // Going through Move makes the default audible at once and marks it as moved, so that cancelling
  // still brings the old volume back.
  preview.Move(s.Value(kMusicBar));
}

// The preview has to be told to Keep as well, or a later Restore would put the old music volume
// over the one stored here.
void StoreVolumeControls(const platform::DialogState& s) {
  UserConfig& c = GetUserConfig();
  c.music_volume = s.Value(kMusicBar);
  c.voice_volume = s.Value(kVoiceBar);
  c.sound_volume = s.Value(kSoundBar);
  StoreSwitch(s, kMaleOff, &c.talk_male);
  StoreSwitch(s, kFemaleOff, &c.talk_female);
  StoreSwitch(s, kMusicOff, &c.play_music);
  StoreSwitch(s, kSoundOff, &c.play_sound);
}
