/*
 * Keeps the player's settings in one in-memory structure that is filled from the settings store at
 * start-up and serves the getters and script builtins. A setter changes the field, lets the sound
 * side react through a hook, then writes the store, so memory and store stay in step. The quick
 * save and load confirmations bypass the structure and go to the store directly. The text switches
 * have a cache of their own that is renewed when the store's change count moves. LoadUserConfig
 * must run before the in-memory getters can reflect stored values.
 */
#include "shell/userconfig.h"

#include <cstdio>

#include "graphics/text/textwindow.h"
#include "platform/registry.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "shell/startup.h"

namespace {

UserConfig g_config;
UserConfigHooks g_hooks;

// A read with a fallback: def is what the caller gets when the store supplies no value. The global
// and local keys are fetched anew for each access, and RegPut uses the same pair, so reads and
// writes meet in the same place.
int RegInt(const char* name, int def) {
  return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def);
}
void RegPut(const char* name, int value) {
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name, value);
}

// The two confirmations' defaults come from the environment, read once.
constexpr int kUnread = -999;
// Both start at the marker kUnread, so the environment is asked at first use and not during static
// initialisation. ResetUserConfigForTests puts the marker back to force a new read.
int g_quickload_default = kUnread, g_quicksave_default = kUnread;
int QuickloadDefault() {
  if (g_quickload_default == kUnread) g_quickload_default = GetEnvInt("QUICKLOAD_FAILSAFE", 2);
  return g_quickload_default;
}
int QuicksaveDefault() {
  if (g_quicksave_default == kUnread) g_quicksave_default = GetEnvInt("QUICKSAVE_FAILSAFE", 0);
  return g_quicksave_default;
}

// The text-rendering switches: read from the settings key when first asked
// and again once anything has written the store since (a dialog, a script's
// reg_write), so drawing a line reads no file.
struct TextSwitches {
  bool read = false;
  // Compared for inequality only, so it does not matter by how much the count has moved.
  uint32_t changes = 0;  // the store's change count when they were read
  int shadow = 1, fuchidori = 1, bold = 0, anti = 1;
} g_text;

// Each text getter passes through here. With an unchanged count it costs one comparison; after a
// write to any value, even an unrelated one, all four switches are read again.
const TextSwitches& Switches() {
  if (!g_text.read || g_text.changes != platform::RegChangeCount()) RefreshTextRenderSettings();
  return g_text;
}

// Builds the value name for one voice level: k = 7 gives "VoiceSetupLvl7". Load and save both use
// it, so the names cannot drift apart.
void VoiceLevelName(int k, char* out, size_t n) { std::snprintf(out, n, "VoiceSetupLvl%d", k); }

// Ends a builtin: the value goes on the script stack and 0 is returned to the interpreter. Setters
// push 0 too, so a script call finds a result in every case.
int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// A setter: the first argument, stored without a range check.
int Store(int argc, const char* builtin, int32_t* field, const char* value_name,
          void (*apply)()) {
  BuiltinArgs a(builtin, argc);
  int32_t v = a.Int(0);
  // A faulty argument leaves the field, the playing sound and the store untouched, but the call
  // still pushes its result.
  if (a.bad) return Result(0);
  *field = v;
  // The field must already hold the new value here, because the hook takes no argument and has to
  // fetch the volume through the getters. A null hook is skipped and the value is still saved.
  if (apply) apply();
  RegPut(value_name, v);
  return Result(0);
}

}  // namespace

UserConfigHooks& GetUserConfigHooks() { return g_hooks; }

void ResetUserConfigForTests() {
  g_config = UserConfig{};
  // The structure's own initialiser leaves the voice levels at 0, while loading defaults them to
  // 1000; the loop gives tests the loaded default.
  for (int32_t& level : g_config.voice_levels) level = 1000;
  g_text = TextSwitches{};
  g_quickload_default = g_quicksave_default = kUnread;
}
UserConfig& GetUserConfig() { return g_config; }

// Each field takes the stored value or else its default, without a range check. Loading calls no
// volume hook, so a stream already playing keeps its volume.
void LoadUserConfig() {
  UserConfig& c = g_config;
  c.effect_speed = RegInt("EffectSpeed", GetEffectSpeedDefault());
  c.moji_speed = RegInt("MojiSpeed", GetMojiSpeedDefault());
  c.auto_speed = RegInt("AutoSpeed", GetAutoSpeedDefault());
  c.music_volume = RegInt("MusicVolume", GetMusicVolDefault());
  c.voice_volume = RegInt("VoiceVolume", GetVoiceVolDefault());
  c.sound_volume = RegInt("SoundVolume", GetSoundVolDefault());
  c.talk_male = RegInt("TalkMale", GetTalkMaleDefault());
  c.talk_female = RegInt("TalkFemale", GetTalkFemaleDefault());
  c.play_music = RegInt("PlayMusic", GetPlayMusicDefault());
  c.play_sound = RegInt("PlaySound", GetPlaySoundDefault());
  c.voice_continue = RegInt("VoiceContinue", GetVoiceContinueDefault());
  c.voice_panning = RegInt("VoicePanning", GetVoicePanningDefault());
  c.voice_musicdown = RegInt("VoiceMusicdown", 0);
  c.voice_musicdown_vol = RegInt("VoiceMusicdownVol", 500);
  char name[32];
  for (int k = 0; k < kVoiceLevelCount; ++k) {
    VoiceLevelName(k, name, sizeof name);
    c.voice_levels[k] = RegInt(name, 1000);
  }
  RefreshTextRenderSettings();
  // The current fast mode serves as the default when nothing is stored. Any nonzero value switches
  // it on, but the number itself is written back unchanged: a stored 2 stays 2.
  int fast = RegInt("FastModeFlg_AR", GetFastMode() ? 1 : 0);
  SetFastModePreference(fast != 0);
  RegPut("FastModeFlg_AR", fast);
}

// Writes the whole structure, for callers that changed fields through GetUserConfig. The text
// switches, the confirmations and the fast-mode flag are not part of it and are left alone. No
// hook runs here either.
void SaveUserConfig() {
  const UserConfig& c = g_config;
  RegPut("EffectSpeed", c.effect_speed);
  RegPut("MojiSpeed", c.moji_speed);
  RegPut("AutoSpeed", c.auto_speed);
  RegPut("MusicVolume", c.music_volume);
  RegPut("VoiceVolume", c.voice_volume);
  RegPut("SoundVolume", c.sound_volume);
  RegPut("TalkMale", c.talk_male);
  RegPut("TalkFemale", c.talk_female);
  RegPut("PlayMusic", c.play_music);
  RegPut("PlaySound", c.play_sound);
  RegPut("VoiceContinue", c.voice_continue);
  RegPut("VoicePanning", c.voice_panning);
  RegPut("VoiceMusicdown", c.voice_musicdown);
  RegPut("VoiceMusicdownVol", c.voice_musicdown_vol);
  char name[32];
  for (int k = 0; k < kVoiceLevelCount; ++k) {
    VoiceLevelName(k, name, sizeof name);
    RegPut(name, c.voice_levels[k]);
  }
}

void InstallUserConfigHooks() {
  ShellHooks& h = GetShellHooks();
  h.load_user_config = LoadUserConfig;
  h.get_save_screenpos = GetSaveScreenpos;
}

// Only the exact value 1 counts as on. The stored volume survives the switch, so switching music
// back on restores it.
int GetMusicVolume() { return g_config.play_music == 1 ? g_config.music_volume : 0; }
int GetVoiceVolume() { return g_config.voice_volume; }
int GetSoundVolume() { return g_config.sound_volume; }
// Gated by the voice volume, whereas the builtin is_talk_male reports the raw field: with voice
// volume 0 and talk_male 1 this gives 0 and the builtin gives 1.
int GetTalkMale() { return g_config.voice_volume != 0 ? g_config.talk_male : 0; }
int GetTalkFemale() { return g_config.voice_volume != 0 ? g_config.talk_female : 0; }
int GetPlaySound() { return g_config.sound_volume != 0 ? g_config.play_sound : 0; }
int IsMusicAllowed() { return 1; }
int GetVoiceLevel(int character) {
  return character >= 0 && character < kVoiceLevelCount ? g_config.voice_levels[character] : 1000;
}

int GetSaveScreenpos() { return RegInt("SaveScreenpos", 1); }
// The stored value wins; the environment default counts only while the store has none. Nothing is
// cached, so a script's change is seen at the next call.
int GetQuickloadFailsafe() { return RegInt("QuickloadFailsafe", QuickloadDefault()); }
int GetQuickloadFailsafeDefault() { return QuickloadDefault(); }
int GetQuicksaveFailsafeDefault() { return QuicksaveDefault(); }
int GetQuicksaveFailsafe() { return RegInt("QuicksaveFailsafe", QuicksaveDefault()); }
void RefreshTextRenderSettings() {
  // The count is taken before the values. A write that lands between the two leaves the count
  // behind, and the next getter reads again; taken afterwards, it could hide that write.
  g_text.changes = platform::RegChangeCount();
  g_text.shadow = RegInt("FontShadow", 1);
  g_text.fuchidori = RegInt("Fuchidori", 1);
  g_text.bold = RegInt("FontBold", 0);
  g_text.anti = RegInt("FontAnti", 1);
  g_text.read = true;
}
int GetFontShadow() { return Switches().shadow; }
int GetFuchidori() { return Switches().fuchidori; }
int GetFontBold() { return Switches().bold; }
int GetFontAnti() { return Switches().anti; }

namespace builtins {

int get_effect_speed(int) { return Result(g_config.effect_speed); }
int get_moji_speed(int) {
  // An override other than -1 hides the player's speed. set_moji_speed changes only the field, so
  // a script may set 500 and still read the override back.
  int32_t over = GetTextSpeedOverride();
  return Result(over != -1 ? over : g_config.moji_speed);
}
int get_auto_speed(int) { return Result(g_config.auto_speed); }
int is_talk_male(int) { return Result(g_config.talk_male); }
int is_talk_female(int) { return Result(g_config.talk_female); }
int set_effect_speed(int argc) {
  return Store(argc, "set_effect_speed", &g_config.effect_speed, "EffectSpeed", nullptr);
}
int set_moji_speed(int argc) {
  return Store(argc, "set_moji_speed", &g_config.moji_speed, "MojiSpeed", nullptr);
}
int set_auto_speed(int argc) {
  return Store(argc, "set_auto_speed", &g_config.auto_speed, "AutoSpeed", nullptr);
}
int set_sound_volume(int argc) {
  // The hook is looked up when the builtin runs, so one installed after start-up is still used.
  return Store(argc, "set_sound_volume", &g_config.sound_volume, "SoundVolume",
               g_hooks.apply_sound_volume);
}
int set_voice_volume(int argc) {
  return Store(argc, "set_voice_volume", &g_config.voice_volume, "VoiceVolume",
               g_hooks.apply_voice_volume);
}
int set_music_volume(int argc) {
  return Store(argc, "set_music_volume", &g_config.music_volume, "MusicVolume",
               g_hooks.apply_music_volume);
}
int is_voice_continue(int) { return Result(g_config.voice_continue); }
int is_voice_panning(int) { return Result(g_config.voice_panning); }
int is_voice_musicdown(int) { return Result(g_config.voice_musicdown); }
int voice_musicdown_vol(int) { return Result(g_config.voice_musicdown_vol); }
int is_quickload_failsafe(int) { return Result(GetQuickloadFailsafe()); }
int is_quicksave_failsafe(int) { return Result(GetQuicksaveFailsafe()); }
int set_quickload_failsafe(int argc) {
  BuiltinArgs a("set_quickload_failsafe", argc);
  int32_t v = a.Int(0);
  // Only the store is written; there is no field to update, as GetQuickloadFailsafe reads the
  // store itself.
  if (!a.bad) RegPut("QuickloadFailsafe", v);
  return Result(0);
}
int set_quicksave_failsafe(int argc) {
  BuiltinArgs a("set_quicksave_failsafe", argc);
  int32_t v = a.Int(0);
  if (!a.bad) RegPut("QuicksaveFailsafe", v);
  return Result(0);
}
int get_font_anti(int) { return Result(GetFontAnti()); }
int get_font_shadow(int) { return Result(GetFontShadow()); }
int get_fuchidori(int) { return Result(GetFuchidori()); }
int get_font_bold(int) { return Result(GetFontBold()); }

}  // namespace builtins
