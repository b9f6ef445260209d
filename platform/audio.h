// The sound device: looping PCM buffers, each in a format of its own, mixed
// into one output. A buffer has a play position that callers poll, a volume
// in hundredths of a decibel (gain 10^(v/2000)), a pan that attenuates the
// opposite side the same way, and a frequency (0 = its own rate); callers
// write into it through locked regions that may wrap around its end.
//
// Backends:
//   Real    a software mixer in an SDL2 audio callback; the callback resamples
//           each buffer to the device rate and takes no lock and allocates
//           nothing.
//   Silent  nothing is heard; play positions advance with TimeGetTime, so
//           the fake clock drives them.
//   Manual  nothing runs by itself: AudioMix mixes and advances the
//           positions (tests and benchmarks).
//   None    there is no device: AudioOpen fails.
// Auto picks Silent for headless runs (SDL_AUDIODRIVER "dummy", or
// SDL_VIDEODRIVER "dummy" with no SDL_AUDIODRIVER set), else Real; a Real
// device that cannot be opened becomes Silent, and AudioOpen says why.
//
// The calls below are not safe against each other: the sound system makes
// them under its device lock. They are safe against the mixer callback.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct PcmFormat {
  int channels = 0;            // 1 or 2
  int samples_per_second = 0;  // 100 ... 200,000
  int bits_per_sample = 0;     // 8 (unsigned) or 16 (signed, little-endian)
  int BlockAlign() const { return channels * bits_per_sample / 8; }
};

constexpr uint32_t kMinBufferFrequency = 100;
constexpr uint32_t kMaxBufferFrequency = 200000;
constexpr int32_t kMinVolume = -10000;  // hundredths of a decibel; silence
constexpr int32_t kMaxPan = 10000;
constexpr int kMaxAudioBuffers = 256;

enum class AudioBackend { Auto, Real, Silent, Manual, None };
void SetAudioBackend(AudioBackend backend);  // takes effect at the next AudioOpen

struct AudioDeviceInfo {
  AudioBackend backend = AudioBackend::None;  // the one in use: Real, Silent or Manual
  PcmFormat format;                           // the output format
  std::string driver;      // the SDL audio driver of a Real device
  bool fell_back = false;  // a Real device was asked for and could not be opened
  std::string why;         // what failed (English), when it fell back or failed
};

// Opens the device in the first of the output formats it accepts (16 bits
// per sample). False, with the reason in info->why, only when there is no
// device at all (backend None, or no format given). An open device stays.
bool AudioOpen(const PcmFormat* formats, int count, AudioDeviceInfo* info);
// Releases every buffer and the device.
void AudioClose();
bool AudioIsOpen();

using AudioBufferId = uint32_t;  // 0 = none

// A buffer holding a copy of size bytes (a whole number of blocks). 0 when the
// device is closed, the format is not 8 or 16 bits, 1 or 2 channels at a rate
// the buffers take, or every buffer is in use.
AudioBufferId AudioBufferCreate(const PcmFormat& format, const void* data, uint32_t size);
void AudioBufferRelease(AudioBufferId id);

// Each of these is false for an id that is not a live buffer or a value out
// of range (the buffer keeps its setting then).
bool AudioBufferPlay(AudioBufferId id, bool looping);  // from where it stands
bool AudioBufferStop(AudioBufferId id);
bool AudioBufferSetPosition(AudioBufferId id, uint32_t byte_offset);
// The play position and the position past which writing is safe, in bytes.
bool AudioBufferGetPosition(AudioBufferId id, uint32_t* play, uint32_t* write);
bool AudioBufferSetVolume(AudioBufferId id, int32_t hundredths_db);  // -10,000 ... 0
bool AudioBufferSetPan(AudioBufferId id, int32_t pan);               // -10,000 left ... 10,000 right
bool AudioBufferSetFrequency(AudioBufferId id, uint32_t hz);         // 0 own rate, else 100 ... 200,000
bool AudioBufferIsPlaying(AudioBufferId id);

// Locks bytes at offset for writing: the first region runs to the end of the
// buffer at most, the second (empty unless the lock wraps) from its start.
struct AudioRegion {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};
bool AudioBufferLock(AudioBufferId id, uint32_t offset, uint32_t bytes, AudioRegion* first,
                     AudioRegion* second);
// Makes what was written since the lock visible to the mixer.
bool AudioBufferUnlock(AudioBufferId id);

// Manual backend: mixes the next frames of every playing buffer into out
// (interleaved 16-bit samples in the device format) and advances them.
// Other backends: nothing.
void AudioMix(int16_t* out, int frames);

// ---- streams ------------------------------------------------------------------

// A stream of sound that the mixer plays as it arrives, after the buffers
// (a movie's sound): 16-bit frames in the device's format, queued in a ring
// of its own. One thread writes a stream; the others may open, close and set
// volumes from any thread. The Silent backend takes every frame and drops it.
using AudioStreamId = uint32_t;  // 0 = none
constexpr int kMaxAudioStreams = 4;

// The output format; false while the device is closed.
bool AudioDeviceFormat(PcmFormat* out);
// 0 when the device is closed, the format is not the device's or every
// stream is in use. Closing the device closes its streams.
AudioStreamId AudioStreamOpen(const PcmFormat& format, uint32_t capacity_frames);
void AudioStreamClose(AudioStreamId id);
// Queues what fits of count frames; returns the frames taken (0 for a
// stream that is not open).
uint32_t AudioStreamWrite(AudioStreamId id, const int16_t* frames, uint32_t count);
uint32_t AudioStreamQueued(AudioStreamId id);                    // frames not played yet
bool AudioStreamSetVolume(AudioStreamId id, int32_t hundredths_db);  // -10,000 ... 0

// Starts the sound service thread (detached, for the rest of the process),
// at a raised priority where the system allows it.
void StartSoundServiceThread(void (*body)());

}  // namespace platform
