// The named sound slots and the numbered channels: one music slot (the BGM),
// one voice slot, four effect slots, 20 voice channels and 20 sound
// channels, each holding at most one stream. Each keeps a next volume, used
// by its next start and then back at 1000; the slots also keep a current
// volume, the script volume of what plays now. A stream plays at the user's
// setting x the script volume / 1000.
//
// Sound files are named by scripts with any folder and extension; only the
// base name counts, looked up as base name + ".wav", else + ".ogg".
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kSoundSlotCount = 4;
constexpr int kSoundChannelCount = 20;
constexpr size_t kSoundNameMax = 259;  // bytes of a name, without its NUL

// ---- the state ----------------------------------------------------------------

struct SoundSlot {
  int32_t id = 0;
  std::string name, loop_name;  // as found (base name and extension)
  int32_t loops = 0;
  int32_t next_volume = 1000;
  int32_t volume = 1000;  // current
  int32_t pending_pan = 0;
};

struct SoundChannel {
  int32_t id = 0;
  std::string name;  // as the script gave it
  int32_t pan = 0;   // voice channels: the pan of the channel's next start
};

struct SoundSlotState {
  SoundSlot bgm;  // pending_pan unused
  std::string remembered_name, remembered_loop_name;
  int32_t remembered_loops = 0;
  SoundSlot voice;  // name, loop_name and loops unused
  std::string last_voice_name;
  SoundSlot slots[kSoundSlotCount];
  SoundChannel voice_channels[kSoundChannelCount];
  SoundChannel sound_channels[kSoundChannelCount];
  int32_t voice_channel_next_volume = 1000;
  int32_t sound_channel_next_volume = 1000;
  int32_t sound_channel_pan = 0;  // shared by every sound channel's next start
};
const SoundSlotState& GetSoundSlotState();

// The slots' and channels' part of the runtime reset: ids, names and pans
// cleared, next volumes back to 1000. The current volumes and the loop
// counts stay.
void ClearSoundSlotState();

// ---- lookups ------------------------------------------------------------------

// The base name of the name with ".wav" when such a resource exists, else
// with ".ogg"; false when neither does.
bool FindSoundFile(std::string* found, std::string_view name);
// A missing file, named as the script gave it: a script error with
// "ReprotNoVoice", a debug-log line with "LogNoVoice". The format has one %s.
void ReportMissingSound(const char* format, std::string_view name);

// ---- starts -------------------------------------------------------------------

void StartMusic(std::string_view name, std::string_view loop_name, int32_t loops);
void StopMusic();
void StartVoice(std::string_view name, int32_t loops, int forced, int male, int no_play);
// Effect slot 4 started again from a save: without stopping a stream and
// without asking for the device first (slots 1 to 3 restart the same way).
void StartSound4(std::string_view name, std::string_view loop_name, int32_t loops);

// ---- saves --------------------------------------------------------------------

constexpr int kSavedSoundStateSize = 1776;
// Fills the sound block of a save header.
void StoreSoundState(uint8_t* block);
// Restarts the music and the looping effects of a save after a load (the
// runtime was reset before); a block that does not hold well-formed names
// restores nothing and says why.
void RestoreSoundState(const uint8_t* block);
// The block's names fit their fields and end there; why names the field.
bool ValidateSavedSoundState(const uint8_t* block, std::string* why);

// ---- the user's settings reach what plays -----------------------------------

void ApplyMusicVolume();
void ApplySoundVolume();  // the effect slots; the sound channels stay
void ApplyVoiceVolume();  // the voice slot; the voice channels stay
// After "PlayMusic" or "PlaySound" changed: a music that has no stream
// starts again, and without "PlaySound" the effect slots stop.
void ApplySoundSwitches();

// Fills the seams that wait for the slots: the text window's voice records,
// the user configuration's volume hooks, the save block and the reset.
void InstallSoundSlotHooks();

// Everything back to the start, and the stream layer's own operations (tests).
void ResetSoundSlotsForTests();

namespace builtins {
int is_sound_file(int argc);
int music(int argc);
int music_pair(int argc);
int music_replace(int argc);
int music_replace_pair(int argc);
int music_stop(int argc);
int music_pause(int argc);
int music_resume(int argc);
int music_freq(int argc);
int music_vol(int argc);
int music_fade(int argc);
int music_fadeout(int argc);
int music_fadeout_wait(int argc);
int music_stat(int argc);
int music_reset_stat(int argc);
int music_wait(int argc);
int music_remember(int argc);
int music_recall(int argc);
int voice_direct(int argc);
int voice(int argc);
int voice_stop(int argc);
int voice_vol(int argc);
int voice_pan(int argc);
int voice_fade(int argc);
int voice_fadeout(int argc);
int voice_stat(int argc);
int voice_wait(int argc);
int voice_get_fn(int argc);

// The effect slots: slot n (0..3) of each family.
template <int N> int sound_pair(int argc);
template <int N> int sound(int argc);
template <int N> int sound_stop(int argc);
template <int N> int sound_vol(int argc);
template <int N> int sound_pan(int argc);
template <int N> int sound_fade(int argc);
template <int N> int sound_fadeout(int argc);
template <int N> int sound_stat(int argc);
template <int N> int sound_wait(int argc);
template <int N> int sound_get_fn(int argc);
template <int N> int sound_get_loops(int argc);

int voice_ch(int argc);
int voice_ch_stop(int argc);
int voice_ch_vol(int argc);
int voice_ch_fade(int argc);
int voice_ch_fadeout(int argc);
int voice_ch_stat(int argc);
int voice_ch_wait(int argc);
int voice_ch_get_fn(int argc);
int voice_ch_pan(int argc);
int sound_ch(int argc);
int sound_ch_stop(int argc);
int sound_ch_vol(int argc);
int sound_ch_pan(int argc);
int sound_ch_fade(int argc);
int sound_ch_fadeout(int argc);
int sound_ch_stat(int argc);
int sound_ch_wait(int argc);
int sound_ch_get_fn(int argc);
}  // namespace builtins
