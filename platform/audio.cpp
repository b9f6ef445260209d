/*
 * Sound buffers and streams are mixed as floats into 16-bit output. An SDL callback drives the
 * mixer, or AudioMix does in the manual backend; the silent backend mixes nothing and works out
 * buffer positions from the clock. One device object holds all slots, and callers name a slot by
 * an id that joins its index to a generation. Caller and mixer meet only through atomics: a slot's
 * state publishes its plain fields, and the epoch lets a release wait until a running mix is over.
 * AudioOpen must succeed before anything else has an effect.
 */
#include "platform/audio.h"

#include <SDL.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace platform {

namespace {

// A retired slot is on its way out: it can no longer be found or mixed, but it cannot be taken
// again until its memory is gone and it is back to kFree.
constexpr int kFree = 0, kLive = 1, kRetired = 2;
constexpr int kMixChunk = 512;  // frames mixed at a time

// One buffer. The fields above the atomics are written only while the slot is
// free and published by the release store of `state`.
struct Slot {
  // This makes up the upper 24 bits of the id and moves on at each release, so an old id stops
  // matching. A live slot never has 0 here.
  uint32_t generation = 0;
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  uint32_t frames = 0;
  PcmFormat format;
  int block = 0;

  std::atomic<int> state{kFree};
  std::atomic<bool> playing{false};
  std::atomic<bool> looping{false};
  // The upper 32 bits are the frame index and the lower 32 the fraction between that frame and the
  // next.
  std::atomic<uint64_t> pos{0};  // frames, 32.32 fixed point (Real and Manual)
  std::atomic<int32_t> volume{0};
  std::atomic<int32_t> pan{0};
  // Zero means the rate of the buffer's own format.
  std::atomic<uint32_t> frequency{0};
  std::atomic<uint32_t> published{0};  // bumped by every unlock (release)

  // Silent backend: the position as of base_ms; the caller's side only.
  uint64_t base_frames = 0;
  uint32_t base_ms = 0;
};

// The mixer's own view of a slot's gains, recomputed when they change.
struct Gains {
  uint32_t generation = 0;
  int32_t volume = 1, pan = 1;  // never valid: the first mix computes them
  float left = 1, right = 1;
};

// One stream: a ring of frames that the writer fills and the mixer empties.
// The fields above the atomics are written only while the slot is not live.
struct StreamSlot {
  uint32_t generation = 0;
  std::unique_ptr<int16_t[]> ring;
  uint32_t capacity = 0;  // frames
  int channels = 0;
  std::atomic<int> state{kFree};
  // Both totals only grow while the stream is live. Their difference is the number of queued
  // frames, and the total modulo capacity is the place in the ring, so full and empty cannot be
  // confused.
  std::atomic<uint64_t> read{0};     // frames played, ever (the mixer's)
  std::atomic<uint64_t> written{0};  // frames queued, ever (the writer's)
  std::atomic<int32_t> volume{0};
};

struct Device {
  AudioBackend backend = AudioBackend::None;
  bool open = false;
  PcmFormat format;
  SDL_AudioDeviceID sdl = 0;
  // It rises when a buffer is created and goes back to 0 only on open and close; releasing a
  // buffer leaves it alone, so the mixer may pass free slots below it.
  std::atomic<int> high{0};         // every live slot lies below this index
  std::atomic<uint64_t> epoch{0};   // odd while the mixer runs
  Slot slots[kMaxAudioBuffers];
  Gains gains[kMaxAudioBuffers];    // the mixer's only
  float mix[2 * kMixChunk];         // the mixer's only
  StreamSlot streams[kMaxAudioStreams];
  // The mixer never takes this lock, so a caller that holds it cannot stall the sound.
  std::mutex stream_lock;  // opening, closing, writing and volumes of the streams
};

// Never destroyed: the mixer thread may still run while statics go away.
Device& Dev() {
  static Device* d = new Device;
  return *d;
}

AudioBackend g_wanted = AudioBackend::Auto;

Slot* Find(AudioBufferId id) {
  Device& d = Dev();
  if (!d.open || id == 0) return nullptr;
  // For slot 5 in generation 3 the id is 3 * 256 + 5 = 773. After a release the generation is 4,
  // and 773 is refused. The acquire load makes the plain fields written by AudioBufferCreate
  // visible here.
  Slot& s = d.slots[id & 0xFF];
  if (s.state.load(std::memory_order_acquire) != kLive || s.generation != (id >> 8)) return nullptr;
  return &s;
}

uint32_t RateOf(const Slot& s) {
  uint32_t f = s.frequency.load(std::memory_order_relaxed);
  return f ? f : uint32_t(s.format.samples_per_second);
}

float Attenuation(int32_t hundredths_db) {
  if (hundredths_db <= kMinVolume) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  // The input is in hundredths of a decibel of amplitude: -2000 gives 0.1 and -600 about 0.5. The
  // lowest volume is cut to true silence above.
  return float(std::pow(10.0, hundredths_db / 2000.0));
}

// ---- the silent backend: positions from the clock -----------------------------

uint64_t SilentFrames(const Slot& s, uint32_t now) {
  if (!s.playing.load(std::memory_order_relaxed)) return s.base_frames;
  // Unsigned subtraction stays right when the millisecond clock wraps. At 22050 Hz, 1500 ms give
  // 33075 frames; the result may lie past the end, and SilentRebase brings it back.
  uint32_t elapsed = now - s.base_ms;
  return s.base_frames + uint64_t(elapsed) * RateOf(s) / 1000u;
}

// Brings the base to now, wrapping a looping buffer and stopping one that
// has played to its end.
void SilentRebase(Slot& s) {
  uint32_t now = TimeGetTime();
  uint64_t f = SilentFrames(s, now);
  if (f >= s.frames) {
    if (s.looping.load(std::memory_order_relaxed)) {
      f %= s.frames;
    } else {
      f = 0;
      s.playing.store(false, std::memory_order_relaxed);
    }
  }
  s.base_frames = f;
  s.base_ms = now;
}

// ---- the mixer ----------------------------------------------------------------

template <int Bits>
inline float SampleAt(const uint8_t* p) {
  if constexpr (Bits == 8) {
    // Eight-bit samples are unsigned around 128; centring and scaling brings them to the 16-bit
    // range, so 0 becomes -32768 and 255 becomes 32512.
    return float((int(p[0]) - 128) * 256);
  } else {
    // The value is put together from bytes, low byte first, so neither alignment nor the byte
    // order of the machine matters.
    return float(int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8));
  }
}

// Adds the next frames of one buffer into acc (always two channels) and
// returns the new position; *ended when a one-shot buffer ran out.
template <int Bits, int Channels>
uint64_t MixInto(const Slot& s, const Gains& g, float* acc, int frames, uint64_t p, uint64_t step,
                 bool looping, bool* ended) {
  constexpr int kBytes = Bits / 8;
  const uint8_t* data = s.data.get();
  const uint32_t n = s.frames;
  const uint64_t end = uint64_t(n) << 32;
  const float gl = g.left, gr = g.right;
  // The position must lie below the end on entry, since the first read is not checked.
  // AudioBufferSetPosition and the wrap below keep it so.
  for (int f = 0; f < frames; ++f) {
    uint32_t i = uint32_t(p >> 32);
    uint32_t frac_bits = uint32_t(p);
    const uint8_t* a = data + size_t(i) * Channels * kBytes;
    float l = SampleAt<Bits>(a);
    float r = Channels == 2 ? SampleAt<Bits>(a + kBytes) : l;
    if (frac_bits) {
      // The last frame has no successor: a loop blends into frame 0, and a one-shot blends with
      // itself so that nothing is read past the data.
      uint32_t j = i + 1 < n ? i + 1 : (looping ? 0 : i);
      const uint8_t* b = data + size_t(j) * Channels * kBytes;
      float t = float(frac_bits) * (1.0f / 4294967296.0f);
      float l2 = SampleAt<Bits>(b);
      float r2 = Channels == 2 ? SampleAt<Bits>(b + kBytes) : l2;
      l += (l2 - l) * t;
      r += (r2 - r) * t;
    }
    acc[2 * f] += l * gl;
    acc[2 * f + 1] += r * gr;
    p += step;
    if (p >= end) {
      if (!looping) {
        *ended = true;
        // Returning 0 rewinds the buffer, so the next play starts from the beginning.
        return 0;
      }
      // A remainder is used instead of one subtraction because a very short buffer at a high rate
      // can be passed more than once in a single step.
      p %= end;
    }
  }
  return p;
}

void MixSlot(Device& d, int index, float* acc, int frames) {
  Slot& s = d.slots[index];
  // The state is read in sequentially consistent order after the epoch has turned odd, while
  // FreeSlot writes the state and then reads the epoch. So either this sees the slot retired or
  // FreeSlot sees the mix and waits; a weaker order would lose that.
  if (s.state.load() != kLive || !s.playing.load(std::memory_order_acquire)) return;
  s.published.load(std::memory_order_acquire);  // pairs with the unlocks: what was written is seen
  Gains& g = d.gains[index];
  int32_t vol = s.volume.load(std::memory_order_relaxed);
  int32_t pan = s.pan.load(std::memory_order_relaxed);
  // The powers are computed only after a change. The generation is compared too, since a new sound
  // may have taken the slot.
  if (g.generation != s.generation || g.volume != vol || g.pan != pan) {
    float v = Attenuation(vol);
    // A positive pan lowers the left side and a negative one the right; the other side keeps the
    // full volume.
    g.left = v * (pan > 0 ? Attenuation(-pan) : 1.0f);
    g.right = v * (pan < 0 ? Attenuation(pan) : 1.0f);
    g.generation = s.generation;
    g.volume = vol;
    g.pan = pan;
  }
  uint64_t p0 = s.pos.load(std::memory_order_acquire);
  // This is source frames per output frame in 32.32: a 22050 Hz sound on a 44100 Hz device steps
  // by half a frame, so every second output frame is interpolated.
  uint64_t step = (uint64_t(RateOf(s)) << 32) / uint32_t(d.format.samples_per_second);
  bool looping = s.looping.load(std::memory_order_relaxed);
  bool ended = false;
  uint64_t p;
  // Bits times ten plus channels: 8-bit mono is 81 and 16-bit stereo 162. ValidFormat lets in only
  // four combinations, so the default is the last of them.
  int key = s.format.bits_per_sample * 10 + s.format.channels;
  switch (key) {
    case 81: p = MixInto<8, 1>(s, g, acc, frames, p0, step, looping, &ended); break;
    case 82: p = MixInto<8, 2>(s, g, acc, frames, p0, step, looping, &ended); break;
    case 161: p = MixInto<16, 1>(s, g, acc, frames, p0, step, looping, &ended); break;
    default: p = MixInto<16, 2>(s, g, acc, frames, p0, step, looping, &ended); break;
  }
  // A position set meanwhile by the caller wins over the mixer's.
  if (s.pos.compare_exchange_strong(p0, p) && ended) s.playing.store(false);
}

void MixStream(StreamSlot& st, float* acc, int frames) {
  if (st.state.load(std::memory_order_acquire) != kLive) return;
  const uint64_t r = st.read.load(std::memory_order_relaxed);
  const uint64_t w = st.written.load(std::memory_order_acquire);
  // When fewer frames are queued than wanted, the rest of the chunk stays as it was and the stream
  // stays live, ready for more data.
  const int n = int(std::min<uint64_t>(uint64_t(frames), w - r));
  if (n <= 0) return;
  const float g = Attenuation(st.volume.load(std::memory_order_relaxed));
  const int16_t* ring = st.ring.get();
  for (int f = 0; f < n; ++f) {
    const size_t i = size_t((r + uint64_t(f)) % st.capacity) * size_t(st.channels);
    const float l = ring[i], rr = st.channels == 2 ? ring[i + 1] : l;
    acc[2 * f] += l * g;
    acc[2 * f + 1] += rr * g;
  }
  // The release comes after the last read of the ring, because the writer treats these frames as
  // free room as soon as it sees the new total.
  st.read.store(r + uint64_t(n), std::memory_order_release);
}

void MixFrames(int16_t* out, int frames) {
  Device& d = Dev();
  // The epoch is raised once before and once after the whole request, so a release waits for all
  // chunks of the call and not just one.
  d.epoch.fetch_add(1);  // odd: slots in use
  const int out_channels = d.format.channels;
  while (frames > 0) {
    int n = std::min(frames, kMixChunk);
    // The buffer must start at zero since sounds are added to it; it holds two channels even for a
    // mono device, where the sides are averaged below.
    std::fill(d.mix, d.mix + 2 * n, 0.0f);
    int high = d.high.load();
    for (int i = 0; i < high; ++i) MixSlot(d, i, d.mix, n);
    for (StreamSlot& st : d.streams) MixStream(st, d.mix, n);
    for (int f = 0; f < n; ++f) {
      float l = d.mix[2 * f], r = d.mix[2 * f + 1];
      if (out_channels == 1) {
        out[f] = int16_t(std::clamp((l + r) * 0.5f, -32768.0f, 32767.0f));
      } else {
        // Loud sums are clamped before the conversion, as turning an out-of-range float into
        // int16_t is undefined.
        out[2 * f] = int16_t(std::clamp(l, -32768.0f, 32767.0f));
        out[2 * f + 1] = int16_t(std::clamp(r, -32768.0f, 32767.0f));
      }
    }
    out += n * out_channels;
    frames -= n;
  }
  d.epoch.fetch_add(1);
}

void SdlCallback(void*, Uint8* stream, int len) {
  // SDL gives the length in bytes: 2048 bytes in stereo are 2048 / 4 = 512 frames.
  MixFrames(reinterpret_cast<int16_t*>(stream), len / int(sizeof(int16_t) * Dev().format.channels));
}

bool ValidFormat(const PcmFormat& f) {
  return (f.channels == 1 || f.channels == 2) && (f.bits_per_sample == 8 || f.bits_per_sample == 16) &&
         f.samples_per_second >= int(kMinBufferFrequency) && f.samples_per_second <= int(kMaxBufferFrequency);
}

AudioBackend ChooseBackend() {
  if (g_wanted != AudioBackend::Auto) return g_wanted;
  const char* audio = std::getenv("SDL_AUDIODRIVER");
  const char* video = std::getenv("SDL_VIDEODRIVER");
  if (audio && std::strcmp(audio, "dummy") == 0) return AudioBackend::Silent;
  // A dummy video driver selects silence only when no audio driver is named; an explicit audio
  // choice wins.
  if (!audio && video && std::strcmp(video, "dummy") == 0) return AudioBackend::Silent;
  return AudioBackend::Real;
}

// Formats are tried in order and the first that opens is kept. On failure the subsystem is shut
// down again and info->why holds the last error.
bool OpenSdl(const PcmFormat* formats, int count, AudioDeviceInfo* info) {
  Device& d = Dev();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    info->why = std::string("SDL audio: ") + SDL_GetError();
    return false;
  }
  for (int k = 0; k < count; ++k) {
    SDL_AudioSpec want{};
    want.freq = formats[k].samples_per_second;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(formats[k].channels);
    want.samples = kMixChunk;
    want.callback = SdlCallback;
    SDL_AudioSpec have{};
    d.format = formats[k];  // before the callback can run
    // The final 0 allows no changes, so SDL converts if the hardware differs and d.format stays
    // true for the mixer. The device opens paused.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev != 0) {
      d.sdl = dev;
      const char* driver = SDL_GetCurrentAudioDriver();
      info->driver = driver ? driver : "";
      return true;
    }
    info->why = std::string("SDL audio device: ") + SDL_GetError();
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

// The order is retire, wait, free: after the retired state is stored no new mix will enter the
// slot, and the wait covers one already running. Calling this from the mixer's thread would wait
// for itself for ever.
void FreeSlot(Device& d, Slot& s) {
  s.state.store(kRetired);
  uint64_t e = d.epoch.load();
  if (e & 1) {
    // The mixer may be reading this slot: wait until that mix is over.
    while (d.epoch.load() == e) SleepRealMs(1);
  }
  s.data.reset();
  s.playing.store(false);
  ++s.generation;
  // Only 24 bits fit in an id, so the count skips a value whose lower 24 bits are 0 and starts
  // again at 1.
  if ((s.generation & 0xFFFFFF) == 0) s.generation = 1;
  s.state.store(kFree, std::memory_order_release);
}

// Under the stream lock.
void FreeStream(Device& d, StreamSlot& st) {
  st.state.store(kRetired);
  uint64_t e = d.epoch.load();
  if (e & 1) {
    while (d.epoch.load() == e) SleepRealMs(1);
  }
  st.ring.reset();
  ++st.generation;
  if ((st.generation & 0xFFFFFF) == 0) st.generation = 1;
  st.state.store(kFree, std::memory_order_release);
}

StreamSlot* FindStream(AudioStreamId id) {
  Device& d = Dev();
  if (!d.open || id == 0) return nullptr;
  size_t index = id & 0xFF;
  // The low byte can name more slots than there are streams, so it is checked before indexing.
  // Callers hold the stream lock, which keeps the slot from being closed while they use it.
  if (index >= size_t(kMaxAudioStreams)) return nullptr;
  StreamSlot& st = d.streams[index];
  if (st.state.load(std::memory_order_acquire) != kLive || st.generation != (id >> 8)) return nullptr;
  return &st;
}

}  // namespace

// The choice is read when AudioOpen opens a device; one already open keeps its backend.
void SetAudioBackend(AudioBackend backend) { g_wanted = backend; }

bool AudioOpen(const PcmFormat* formats, int count, AudioDeviceInfo* info) {
  Device& d = Dev();
  AudioDeviceInfo local;
  if (!info) info = &local;
  // A second open changes nothing: it reports the running backend and format, ignores the
  // requested ones and succeeds.
  if (d.open) {
    info->backend = d.backend;
    info->format = d.format;
    return true;
  }
  *info = AudioDeviceInfo{};
  if (count <= 0) {
    info->why = "no output format";
    return false;
  }
  AudioBackend b = ChooseBackend();
  if (b == AudioBackend::None) {
    info->why = "no audio device";
    return false;
  }
  d.format = formats[0];
  if (b == AudioBackend::Real && !OpenSdl(formats, count, info)) {
    // A failed SDL device still counts as success, with silence in its place; fell_back and why
    // tell the caller.
    info->fell_back = true;
    b = AudioBackend::Silent;
    d.format = formats[0];
  }
  for (int i = 0; i < kMaxAudioBuffers; ++i) d.gains[i] = Gains{};
  d.high.store(0);
  d.backend = b;
  d.open = true;
  info->backend = b;
  info->format = d.format;
  // The callback is let loose only now, when format, gains and backend are set.
  if (b == AudioBackend::Real) SDL_PauseAudioDevice(d.sdl, 0);
  return true;
}

// The SDL device goes first, so no mix is running when the slots are freed. Generations survive
// the close, so ids from before it do not come alive again after a new open.
void AudioClose() {
  Device& d = Dev();
  if (!d.open) return;
  if (d.backend == AudioBackend::Real) {
    SDL_CloseAudioDevice(d.sdl);  // the callback has returned for good
    d.sdl = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  for (Slot& s : d.slots)
    if (s.state.load() == kLive) FreeSlot(d, s);
  {
    std::lock_guard<std::mutex> lock(d.stream_lock);
    for (StreamSlot& st : d.streams)
      if (st.state.load() == kLive) FreeStream(d, st);
  }
  d.high.store(0);
  d.open = false;
  d.backend = AudioBackend::None;
}

bool AudioIsOpen() { return Dev().open; }

AudioBufferId AudioBufferCreate(const PcmFormat& format, const void* data, uint32_t size) {
  Device& d = Dev();
  if (!d.open || !ValidFormat(format)) return 0;
  uint32_t block = uint32_t(format.BlockAlign());
  // Whole frames and at least one are required; the position arithmetic divides by the frame
  // count.
  if (size == 0 || size % block != 0) return 0;
  int index = -1;
  // The search does not reserve the slot, which stays free until the last store, so two creations
  // must not overlap.
  for (int i = 0; i < kMaxAudioBuffers; ++i) {
    if (d.slots[i].state.load(std::memory_order_acquire) == kFree) {
      index = i;
      break;
    }
  }
  if (index < 0) return 0;
  Slot& s = d.slots[index];
  s.data.reset(new (std::nothrow) uint8_t[size]);
  if (!s.data) return 0;
  if (data) {
    std::memcpy(s.data.get(), data, size);
  } else {
    // Silence is the midpoint 0x80 for unsigned 8-bit samples and 0 for 16-bit ones.
    std::memset(s.data.get(), format.bits_per_sample == 8 ? 0x80 : 0, size);
  }
  if (s.generation == 0) s.generation = 1;
  s.size = size;
  s.frames = size / block;
  s.format = format;
  s.block = int(block);
  s.playing.store(false);
  s.looping.store(false);
  s.pos.store(0);
  s.volume.store(0);
  s.pan.store(0);
  s.frequency.store(0);
  s.base_frames = 0;
  s.base_ms = TimeGetTime();
  // This store must follow all the fields above, as it is what lets the mixer and Find read them.
  s.state.store(kLive, std::memory_order_release);
  if (d.high.load() < index + 1) d.high.store(index + 1);
  return (s.generation << 8) | uint32_t(index);
}

void AudioBufferRelease(AudioBufferId id) {
  if (Slot* s = Find(id)) FreeSlot(Dev(), *s);
}

// Playback goes on from the current position, without a rewind. In the silent backend the rebase
// comes first, or the time spent stopped would count as played.
bool AudioBufferPlay(AudioBufferId id, bool looping) {
  Slot* s = Find(id);
  if (!s) return false;
  if (Dev().backend == AudioBackend::Silent) SilentRebase(*s);
  s->looping.store(looping);
  s->playing.store(true, std::memory_order_release);
  return true;
}

bool AudioBufferStop(AudioBufferId id) {
  Slot* s = Find(id);
  if (!s) return false;
  // The position is fixed while the buffer still counts as playing; clearing the flag first would
  // lose the time since the last rebase.
  if (Dev().backend == AudioBackend::Silent) SilentRebase(*s);
  s->playing.store(false);
  return true;
}

bool AudioBufferSetPosition(AudioBufferId id, uint32_t byte_offset) {
  Slot* s = Find(id);
  if (!s || byte_offset >= s->size) return false;
  // An offset inside a frame is rounded down: with 4-byte frames, 10 becomes frame 2.
  uint32_t frame = byte_offset / uint32_t(s->block);
  if (Dev().backend == AudioBackend::Silent) {
    s->base_frames = frame;
    s->base_ms = TimeGetTime();
  } else {
    s->pos.store(uint64_t(frame) << 32);
  }
  return true;
}

bool AudioBufferGetPosition(AudioBufferId id, uint32_t* play, uint32_t* write) {
  Slot* s = Find(id);
  if (!s) return false;
  Device& d = Dev();
  uint32_t frame, lead = 0;
  if (d.backend == AudioBackend::Silent) {
    SilentRebase(*s);
    frame = uint32_t(s->base_frames);
  } else {
    frame = uint32_t(s->pos.load() >> 32);
    // The mixer takes a chunk at a time: what lies within one chunk ahead of
    // the play position is already being mixed.
    if (d.backend == AudioBackend::Real)
      lead = uint32_t((uint64_t(kMixChunk) * RateOf(*s)) / uint32_t(d.format.samples_per_second)) + 1;
  }
  if (play) *play = frame * uint32_t(s->block);
  if (write) *write = uint32_t((uint64_t(frame) + lead) % s->frames) * uint32_t(s->block);
  return true;
}

bool AudioBufferSetVolume(AudioBufferId id, int32_t hundredths_db) {
  Slot* s = Find(id);
  // Values out of range are refused rather than clamped, and the old volume stays.
  if (!s || hundredths_db < kMinVolume || hundredths_db > 0) return false;
  s->volume.store(hundredths_db);
  return true;
}

bool AudioBufferSetPan(AudioBufferId id, int32_t pan) {
  Slot* s = Find(id);
  if (!s || pan < -kMaxPan || pan > kMaxPan) return false;
  s->pan.store(pan);
  return true;
}

bool AudioBufferSetFrequency(AudioBufferId id, uint32_t hz) {
  Slot* s = Find(id);
  if (!s || (hz != 0 && (hz < kMinBufferFrequency || hz > kMaxBufferFrequency))) return false;
  // The time played so far is settled at the old rate before the new one is stored.
  if (Dev().backend == AudioBackend::Silent) SilentRebase(*s);
  s->frequency.store(hz);
  return true;
}

bool AudioBufferIsPlaying(AudioBufferId id) {
  Slot* s = Find(id);
  if (!s) return false;
  // No mixer clears the flag in the silent backend, so the end of a one-shot is noticed here.
  if (Dev().backend == AudioBackend::Silent) SilentRebase(*s);
  return s->playing.load();
}

bool AudioBufferLock(AudioBufferId id, uint32_t offset, uint32_t bytes, AudioRegion* first,
                     AudioRegion* second) {
  Slot* s = Find(id);
  if (!s || !first || !second || offset >= s->size || bytes > s->size) return false;
  // A range past the end wraps into the second region: size 1000, offset 900 and 300 bytes give
  // 100 bytes at 900 and 200 at 0. Nothing is held: both regions point into live data that the
  // mixer goes on reading, and they end with the buffer.
  uint32_t run = std::min(bytes, s->size - offset);
  *first = {s->data.get() + offset, run};
  *second = bytes > run ? AudioRegion{s->data.get(), bytes - run} : AudioRegion{};
  return true;
}

bool AudioBufferUnlock(AudioBufferId id) {
  Slot* s = Find(id);
  if (!s) return false;
  // The release pairs with the acquire load in MixSlot, so a mix that sees the new count also sees
  // the samples written before it.
  s->published.fetch_add(1, std::memory_order_release);
  return true;
}

void AudioMix(int16_t* out, int frames) {
  Device& d = Dev();
  // Other backends are refused, since SDL's thread would share the same mix buffer. The output
  // needs room for frames times the device's channels.
  if (!d.open || d.backend != AudioBackend::Manual || frames <= 0) return;
  MixFrames(out, frames);
}

// ---- streams ------------------------------------------------------------------

bool AudioDeviceFormat(PcmFormat* out) {
  Device& d = Dev();
  if (!d.open) return false;
  if (out) *out = d.format;
  return true;
}

AudioStreamId AudioStreamOpen(const PcmFormat& format, uint32_t capacity_frames) {
  Device& d = Dev();
  std::lock_guard<std::mutex> lock(d.stream_lock);
  // Streams are added without resampling, so rate and channels must equal the device's. There is
  // no play call: what is written is heard at the next mix.
  if (!d.open || format.bits_per_sample != 16 || format.channels != d.format.channels ||
      format.samples_per_second != d.format.samples_per_second || capacity_frames == 0 ||
      capacity_frames > uint32_t(kMaxBufferFrequency) * 10)
    return 0;
  for (int i = 0; i < kMaxAudioStreams; ++i) {
    StreamSlot& st = d.streams[i];
    if (st.state.load() != kFree) continue;
    st.ring.reset(new (std::nothrow) int16_t[size_t(capacity_frames) * size_t(format.channels)]);
    if (!st.ring) return 0;
    if (st.generation == 0) st.generation = 1;
    st.capacity = capacity_frames;
    st.channels = format.channels;
    st.read.store(0);
    st.written.store(0);
    st.volume.store(0);
    st.state.store(kLive, std::memory_order_release);
    return (st.generation << 8) | uint32_t(i);
  }
  return 0;
}

void AudioStreamClose(AudioStreamId id) {
  Device& d = Dev();
  std::lock_guard<std::mutex> lock(d.stream_lock);
  if (StreamSlot* st = FindStream(id)) FreeStream(d, *st);
}

uint32_t AudioStreamWrite(AudioStreamId id, const int16_t* frames, uint32_t count) {
  Device& d = Dev();
  std::lock_guard<std::mutex> lock(d.stream_lock);
  StreamSlot* st = FindStream(id);
  if (!st || !frames) return 0;
  // The silent backend claims to take everything, so a caller that writes until its data is gone
  // does not hang; the queue stays empty.
  if (d.backend == AudioBackend::Silent) return count;  // nothing is heard
  const uint64_t r = st->read.load(std::memory_order_acquire);
  const uint64_t w = st->written.load(std::memory_order_relaxed);
  // Only what fits is taken: with room for 1000 frames and 900 queued, a write of 300 returns 100,
  // and the caller must offer the rest again.
  const uint32_t n = uint32_t(std::min<uint64_t>(count, st->capacity - (w - r)));
  for (uint32_t f = 0; f < n; ++f) {
    const size_t at = size_t((w + f) % st->capacity) * size_t(st->channels);
    for (int c = 0; c < st->channels; ++c) st->ring[at + size_t(c)] = frames[size_t(f) * size_t(st->channels) + size_t(c)];
  }
  // The new total is stored after the samples, so the mixer never reads frames that are still
  // being filled.
  st->written.store(w + n, std::memory_order_release);
  return n;
}

uint32_t AudioStreamQueued(AudioStreamId id) {
  Device& d = Dev();
  std::lock_guard<std::mutex> lock(d.stream_lock);
  StreamSlot* st = FindStream(id);
  if (!st) return 0;
  return uint32_t(st->written.load() - st->read.load());
}

bool AudioStreamSetVolume(AudioStreamId id, int32_t hundredths_db) {
  Device& d = Dev();
  std::lock_guard<std::mutex> lock(d.stream_lock);
  StreamSlot* st = FindStream(id);
  if (!st || hundredths_db < kMinVolume || hundredths_db > 0) return false;
  st->volume.store(hundredths_db);
  return true;
}

// The thread is detached and cannot be joined, so whatever the body uses must last as long as it
// runs.
void StartSoundServiceThread(void (*body)()) {
  std::thread([body] {
    // A little above the others where the system lets us; an ordinary user
    // is usually refused, and then it runs at the normal level.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), -2);
    body();
  }).detach();
}

}  // namespace platform
