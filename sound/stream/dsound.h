// The sound device of the run: created on first use, kept until released
// (a movie may release it; the next sound creates it again), the list of
// ring buffers the stream service plays, and the mapping from per-mille
// volumes to hundredths of a decibel.
//
// Only the stream service thread calls the buffer operations; the main
// thread initialises and releases the device. Every operation holds the
// device lock while it touches the device or the buffer list.
#pragma once
#include <cstdint>

#include "platform/audio.h"

// The 18-byte PCM format block: tag 1, channels, samples per second, average
// bytes per second, block align, bits per sample, extra size 0.
struct WaveFormat {
  uint16_t tag = 1;
  uint16_t channels = 0;
  uint32_t samples_per_second = 0;
  uint32_t avg_bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;
};
// A PCM format with 16 bits per sample.
WaveFormat Pcm16Format(int channels, uint32_t samples_per_second);

// One buffer of the list, newest first.
struct SoundBuffer {
  platform::AudioBufferId buffer = 0;
  int32_t last_volume = 0;  // hundredths of a decibel last set; 0 when new
  SoundBuffer* prev = nullptr;
  SoundBuffer* next = nullptr;
};

// 0 when the device is ready (created now if needed); 1 when creating it
// failed now (a warning box, once), -1 when it failed before (no new try).
int InitDirectSound();
int IsDirectSoundReady();
// Releases every buffer and the device. Streams that still play are stopped
// and removed first (as ResetDDS would), so none keeps a buffer of it.
void ReleaseDirectSound();

// The service lock of the stream service thread.
void DsLock();
void DsUnlock();

// A buffer holding a copy of the data, linked at the head of the list; null
// when it cannot be made.
SoundBuffer* DsBufferCreate(const void* data, uint32_t size, const WaveFormat& format);
void DsBufferRestart(SoundBuffer* node, int looping);  // position 0, then play
void DsBufferPlay(SoundBuffer* node, int looping);     // from where it stands
void DsBufferStop(SoundBuffer* node);
void DsBufferRelease(SoundBuffer* node);  // unlinks and frees the node
// Never sets the same volume twice in a row: an equal value moves by one
// hundredth of a decibel, down where it can.
void DsBufferSetVolume(SoundBuffer* node, int32_t hundredths_db);
void DsBufferSetPan(SoundBuffer* node, int32_t pan);
void DsBufferSetFrequency(SoundBuffer* node, int32_t hz);
// The play cursor; false when it cannot be read.
bool DsBufferGetPosition(SoundBuffer* node, uint32_t* play);
bool DsBufferLock(SoundBuffer* node, uint32_t offset, uint32_t bytes, platform::AudioRegion* first,
                  platform::AudioRegion* second);
bool DsBufferUnlock(SoundBuffer* node);

// Hundredths of a decibel for value/maximum: 0 at full level, -10,000 for
// silence, 2000 x log10(value / maximum) truncated in between.
int32_t VolumeToDecibels(int32_t value, int32_t maximum);

// Tests: how often the device itself was created, and a fresh start (the
// device released and the failed flag cleared).
int DsDeviceCreationsForTests();
void ResetDirectSoundForTests();
SoundBuffer* DsBufferListForTests();
