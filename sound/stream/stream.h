// Sound streams: every sound that plays (music, voice, effect, channel) is a
// stream, held by the rest of the system only by its id. The main thread
// creates streams and writes requests into them; one service thread opens,
// fills, adjusts and finally removes them.
//
// Ids count from 1 and are never reused; 0 means no stream. Every operation
// given 0, or an id that is no longer in the list, does nothing and reports
// 0. Volumes are per mille (0 ... 1000) of full level; pan is -10,000 (left)
// ... 10,000 (right) and frequency is in Hz, both handed to the device as
// they are.
//
// Loop counts: 0 plays the data once; a nonzero value without bit 30 plays
// for ever; with bit 30 set, (value & 0x3FFFFFFF) passes in all. The first
// part of an intro-and-loop pair counts as a pass.
//
// The ring of a stream keeps the sample format of its first file: the sound
// of a loop or queued file is written into it as it is. A loop or queued file
// of the other kind (Ogg Vorbis after WAV, or the reverse) ends the stream.
//
// Main thread only, except where noted.
#pragma once
#include <cstdint>
#include <string_view>

constexpr int32_t kLoopCounted = 0x40000000;  // bit 30: a count of passes follows

// Names are looked up through the mounted sources (".wav" names as WAV,
// ".ogg" names as Ogg Vorbis); they are stored lower-cased. The file is
// opened at the next service pass; a missing one is reported then with the
// box "ファイル[%s]が発見できませんでした。" and the stream goes.
// 0 when the sound device is not available.
int32_t StreamStart(std::string_view name, int32_t volume, int32_t loops);
int32_t StreamStartIntroLoop(std::string_view name, std::string_view loop_name, int32_t volume,
                             int32_t loops);
// The pair that follows at the next end of data (after the loop part of an
// intro-and-loop pair); an empty loop name for a single file.
void StreamQueueNext(int32_t id, std::string_view name, std::string_view loop_name, int32_t loops);

void StreamFade(int32_t id, int32_t target_volume, int32_t ms);     // ms < 1 counts as 1
void StreamFadeOut(int32_t id, int32_t target_volume, int32_t ms);  // the stream stops at the end
void StreamSetVolume(int32_t id, int32_t volume);                   // ends a running fade
void StreamStop(int32_t id);
// 0 no such stream or stopped; 1 playing; -1 the first pass has been heard to
// its end (and the stream goes on, or is about to go).
int32_t StreamStatus(int32_t id);
// Status 1 again until the next service pass.
void StreamClearEnded(int32_t id);
void StreamPause(int32_t id);
void StreamResume(int32_t id);
void StreamSetPan(int32_t id, int32_t pan);
void StreamSetFrequency(int32_t id, int32_t hz);

// One-shot settings for the next stream created: time compression of 16-bit
// mono sound (twice the speed, same pitch), and a pan (0 = none).
void SetNextStreamFast();
void SetNextStreamPan(int32_t pan);

// Stops every stream and waits until the service thread has removed them
// all. The first call starts the service thread (no other stream operation
// may come before it).
void ResetDDS();
// The device first (InitDirectSound), then as ResetDDS. The exit handler.
void InitDDS();

// The runtime reset's sound step: every stream stops and is gone, then the
// slots' state is cleared (SoundHooks). Skipped once after SkipNextSoundReset.
void ResetSoundState();
void SkipNextSoundReset();

// Seams of the sound slots and channels.
struct SoundHooks {
  void (*clear_slot_state)() = nullptr;  // ResetSoundState's last step (the slots and channels)
};
SoundHooks& GetSoundHooks();

// Fills the shell's and the runtime reset's sound seams (start-up's device,
// the reset, the exit builtin's kept sound).
void InstallSoundStreamHooks();

// Shows the messages the service thread left for the main thread (the posted
// message does this by itself once the window is up).
void ShowPendingStreamMessages();

// ---- tests ---------------------------------------------------------------------

// Manual service: ResetDDS starts no thread, and tests (or ResetDDS's wait)
// run the service pass themselves. Set before the first ResetDDS.
void SetStreamServiceManual(bool on);
// One service pass at the time given (the service thread's, without its
// pauses between streams). Any thread that plays the service thread's part.
void StreamServicePass(uint32_t now);
// Every stream, the counters and the one-shot settings back to the start.
void ResetStreamsForTests();
