// The stream record and what the stream service shares with the WAV and
// Ogg Vorbis readers. Outside sound/stream only tests look in here.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sound/stream/dsound.h"

constexpr uint32_t kRingSize = 705600;          // bytes of each stream's ring
constexpr uint32_t kRefillFreeSpace = 493920;   // free bytes that call for a refill
constexpr size_t kSoundNameLimit = 259;         // bytes of a stored name

struct OggDecoder;

struct SoundStream {
  std::string name;              // first part (CP932, lower-cased)
  std::string loop_name;         // loop part; empty when none
  std::string first_path;        // real path of the file holding the first part; empty until opened
  std::string loop_path;         // the same for the loop part
  std::string queued_name;       // the pair that follows; empty when nothing waits
  std::string queued_loop_name;
  std::vector<uint8_t> source_format;  // the whole "fmt " chunk (Ogg Vorbis: the output format)
  WaveFormat output_format;            // the ring's format; channels 0 until a file opened
  int32_t id = 0;
  SoundBuffer* buffer = nullptr;  // the ring; null until the service opened the stream
  uint32_t write_position = 0;
  uint32_t play_position = 0;
  int64_t data_offset = 0;    // of the sample data in the file named by the path
  int32_t data_position = 0;  // bytes of the sample data consumed in this pass
  int32_t data_length = 0;    // of the "data" chunk, whole blocks only
  int32_t unit = 0;           // source bytes read per refill unit
  int32_t output_unit = 0;    // PCM bytes written per refill unit
  int32_t pass_ended = 0;
  int32_t loop_part = 0;
  int32_t active = 0;
  int32_t loops = 0;
  int32_t queued_loops = 0;
  int32_t volume = 0;
  int32_t fade_start = 0;  // clock value when the fade began; 0: no fade
  int32_t fade_duration = 0;
  int32_t fade_start_volume = 0;
  int32_t fade_change = 0;
  int32_t volume_changed = 0;
  int32_t stop_at_fade_end = 0;
  int32_t stop_time = 0;  // 0 none, -1 computed at the end of the refill, else a clock value
  int32_t end_time = 0;   // the same, for the end of the first pass
  int32_t pause_state = 0;  // 0 playing, 1 pause requested, -1 paused
  int32_t resume_requested = 0;
  int32_t pan_changed = 0;
  int32_t pan = 0;
  int32_t frequency_changed = 0;
  int32_t frequency = 0;
  OggDecoder* decoder = nullptr;
  int32_t time_compression = 0;
  SoundStream* prev = nullptr;
  SoundStream* next = nullptr;
};

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The format tag of the source format; 0 when there is none.
inline uint16_t SourceTag(const SoundStream& s) {
  return s.source_format.size() >= 2 ? Le16(s.source_format.data()) : 0;
}
std::vector<uint8_t> FormatBytes(const WaveFormat& f);  // the 18-byte block

// The loop-count step at each end of data.
int32_t DecrementLoops(int32_t loops);

// Every stream stops and is removed (main thread, holding no lock). The
// device release calls it first, so no stream keeps a ring of a device that
// is gone, whoever releases it.
void StopStreamsBeforeDeviceRelease();

// The stream-list lock (re-entrant) and the list, newest first.
std::recursive_mutex& StreamListLock();
SoundStream* StreamListHead();
