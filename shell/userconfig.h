// The player's own settings: speeds, volumes, voice and sound switches, the
// voice options and the per-character voice levels. Loaded once at start-up
// from the settings key (defaults from the environment file), held in memory
// and written back by every setter. The text-rendering switches and the
// quick save and load confirmations live only in the settings key and are
// read at every call.
#pragma once
#include <cstdint>

constexpr int kVoiceLevelCount = 30;

struct UserConfig {
  int32_t effect_speed = 1000;
  int32_t moji_speed = 1000;
  int32_t auto_speed = 1000;
  int32_t music_volume = 650;
  int32_t voice_volume = 1000;
  int32_t sound_volume = 650;
  int32_t talk_male = 1;
  int32_t talk_female = 1;
  int32_t play_music = 1;
  int32_t play_sound = 1;
  int32_t voice_continue = 0;
  int32_t voice_panning = 0;
  int32_t voice_musicdown = 0;
  int32_t voice_musicdown_vol = 500;
  int32_t voice_levels[kVoiceLevelCount] = {};
};

// What a new volume does to the sound that plays now; filled by the sound
// slots, an empty entry is skipped.
struct UserConfigHooks {
  void (*apply_sound_volume)() = nullptr;
  void (*apply_voice_volume)() = nullptr;
  void (*apply_music_volume)() = nullptr;
  // after the music or sound switch changed (the configuration dialogs)
  void (*apply_sound_switches)() = nullptr;
};
UserConfigHooks& GetUserConfigHooks();

void LoadUserConfig();
// Installs the start-up load in the shell.
void InstallUserConfigHooks();

// The fields as stored (the configuration dialogs read and change them; a
// change made here is written with SaveUserConfig).
UserConfig& GetUserConfig();
void SaveUserConfig();
// Tests: the fields, the cached defaults and the text switches back to the start.
void ResetUserConfigForTests();

// Gated getters.
int GetMusicVolume();  // 0 while music is switched off
int GetVoiceVolume();
int GetSoundVolume();
int GetTalkMale();  // 0 while the voice volume is 0
int GetTalkFemale();
int GetPlaySound();  // 0 while the sound volume is 0
int IsMusicAllowed();
int GetVoiceLevel(int character);  // 1000 outside 0..29

// Read from the settings key at every call.
int GetSaveScreenpos();
int GetQuickloadFailsafe();
int GetQuicksaveFailsafe();
// Their defaults: "QUICKLOAD_FAILSAFE" (2) and "QUICKSAVE_FAILSAFE" (0), read once.
int GetQuickloadFailsafeDefault();
int GetQuicksaveFailsafeDefault();
// The text-rendering switches, read from the settings key at the start-up
// load and again after any write to the store (or a call of
// RefreshTextRenderSettings): the text engine asks for them at every line it
// draws.
void RefreshTextRenderSettings();
int GetFontShadow();
int GetFuchidori();
int GetFontBold();
int GetFontAnti();

namespace builtins {
int get_effect_speed(int argc);
int get_moji_speed(int argc);
int get_auto_speed(int argc);
int is_talk_male(int argc);
int is_talk_female(int argc);
int set_effect_speed(int argc);
int set_moji_speed(int argc);
int set_auto_speed(int argc);
int set_sound_volume(int argc);
int set_voice_volume(int argc);
int set_music_volume(int argc);
int is_voice_continue(int argc);
int is_voice_panning(int argc);
int is_voice_musicdown(int argc);
int voice_musicdown_vol(int argc);
int is_quickload_failsafe(int argc);
int is_quicksave_failsafe(int argc);
int set_quickload_failsafe(int argc);
int set_quicksave_failsafe(int argc);
int get_font_anti(int argc);
int get_font_shadow(int argc);
int get_fuchidori(int argc);
int get_font_bold(int argc);
}  // namespace builtins
