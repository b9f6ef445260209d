/*
 * Keeps one output device and a linked list of its buffers in a single shared state.
 * InitDirectSound opens the device and starts a silent loop on it; the buffer functions then work
 * on list nodes under the device lock. ReleaseDirectSound stops the streams, frees the nodes and
 * closes the device, after which it can be opened again. A failed opening is remembered instead,
 * and later calls give up at once.
 */
#include "sound/stream/dsound.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/sys.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "shell/msgbox.h"
#include "sound/stream/stream_internal.h"

namespace {

struct DeviceState {
  // Recursive because InitDirectSound holds it while calling DsBufferCreate, which takes it again.
  std::recursive_mutex device_lock;  // the device, the ready flag and the buffer list
  std::mutex service_lock;
  // Set later than open: only once the silent buffer exists. DsBufferCreate therefore tests open,
  // or that first buffer could never be made.
  bool ready = false;
  bool failed = false;
  bool first_call_done = false;
  bool open = false;  // the platform device is open
  bool told_silent = false;
  SoundBuffer* list = nullptr;
  SoundBuffer* silent = nullptr;
  // Counts attempts to open the device, failed ones included.
  int creations = 0;
};

// Never destroyed: the service thread may outlive the statics.
DeviceState& State() {
  static DeviceState* s = new DeviceState;
  return *s;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Output formats in the order they are tried.
const platform::PcmFormat kPrimaryFormats[] = {{2, 44100, 16}, {2, 22050, 16}, {1, 22050, 16}};

platform::PcmFormat ToPcm(const WaveFormat& f) {
  return {f.channels, int(f.samples_per_second), f.bits_per_sample};
}

// The device takes plain PCM whose sizes agree with each other.
bool UsableFormat(const WaveFormat& f) {
  // For 2 channels of 16 bits at 44100, block_align must be 4 and avg_bytes_per_second 176400;
  // anything else is refused.
  if (f.tag != 1 || f.channels == 0 || f.bits_per_sample % 8 != 0) return false;
  return f.block_align == f.channels * f.bits_per_sample / 8 &&
         f.avg_bytes_per_second == f.samples_per_second * f.block_align;
}

// Only takes the node out of the list; freeing it is left to the caller, who must hold the device
// lock.
void Unlink(DeviceState& st, SoundBuffer* node) {
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  if (st.list == node) st.list = node->next;
  node->prev = node->next = nullptr;
}

// The device and every buffer go; the caller holds the device lock.
void CloseDevice(DeviceState& st) {
  while (st.list) {
    SoundBuffer* node = st.list;
    Unlink(st, node);
    platform::AudioBufferRelease(node->buffer);
    delete node;
  }
  // The silent buffer was a node of the list and is already freed, so only the pointer is dropped.
  st.silent = nullptr;
  if (st.open) platform::AudioClose();
  st.open = false;
}

}  // namespace

WaveFormat Pcm16Format(int channels, uint32_t samples_per_second) {
  WaveFormat f;
  f.channels = uint16_t(channels);
  f.samples_per_second = samples_per_second;
  f.block_align = uint16_t(channels * 2);
  f.avg_bytes_per_second = samples_per_second * f.block_align;
  f.bits_per_sample = 16;
  return f;
}

// The lock covers the setup but not the failure report: the warning box waits for the user, and
// other threads must not be held up meanwhile.
int InitDirectSound() {
  DeviceState& st = State();
  std::string why;
  {
    Guard lock(st.device_lock);
    if (st.ready) return 0;
    if (st.failed) return -1;
    if (!st.first_call_done) {
      st.first_call_done = true;
      // Registered on the first attempt only, however often the device is released and opened
      // again.
      platform::AddExitHandler(ReleaseDirectSound);
    }
    ++st.creations;
    platform::AudioDeviceInfo info;
    // The 3 is the length of kPrimaryFormats and must change with it.
    if (platform::AudioOpen(kPrimaryFormats, 3, &info)) {
      st.open = true;
      // Falling back to silence still counts as success; it is logged once and setup goes on.
      if (info.fell_back && !st.told_silent) {
        st.told_silent = true;
        std::string line = "sound: no audio device (" + info.why + "); the game runs silent";
        std::fprintf(stderr, "%s\n", line.c_str());
        DebugLogWrite(line);
      } else if (st.creations == 1 && !info.driver.empty()) {
        DebugLogWrite("sound: playing through the \"" + info.driver + "\" audio driver");
      }
      // A silent looping buffer keeps the output running for the whole run.
      std::vector<uint8_t> zeros(176400, 0);
      // At 4 bytes per frame, the 176400 zero bytes are exactly one second of this format.
      WaveFormat first = Pcm16Format(2, 44100);
      SoundBuffer* silent = DsBufferCreate(zeros.data(), uint32_t(zeros.size()), first);
      if (silent) {
        st.ready = true;
        st.silent = silent;
        platform::AudioBufferSetPosition(silent->buffer, 0);
        platform::AudioBufferPlay(silent->buffer, true);
        return 0;
      }
      why = "the device refuses its buffers";
      // Clears open as well, so later buffer calls are refused rather than reaching a half-made
      // device.
      CloseDevice(st);
    } else {
      why = info.why;
    }
    st.failed = true;
  }
  std::string line = "sound: the audio device cannot be set up (" + why + "); the game runs without sound";
  std::fprintf(stderr, "%s\n", line.c_str());
  DebugLogWrite(line);
  WarningBox("%s", SJ("DirectSoundのイニシャライズに失敗しました"));
  return 1;
}

int IsDirectSoundReady() {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  return st.ready ? 1 : 0;
}

void ReleaseDirectSound() {
  DeviceState& st = State();
  if (!IsDirectSoundReady()) return;
  // Done before the device lock is taken here, since the stream service thread needs that lock for
  // its own buffer calls.
  StopStreamsBeforeDeviceRelease();
  {
    Guard lock(st.device_lock);
    // Tested again under the lock: of two threads that passed the first test, only one goes on to
    // release.
    if (!st.ready) return;
    st.ready = false;
  }
  // Frees one node per hold of the lock and sleeps in between, so that waiting threads get their
  // turn.
  for (;;) {
    {
      Guard lock(st.device_lock);
      if (!st.list) break;
      SoundBuffer* node = st.list;
      Unlink(st, node);
      platform::AudioBufferRelease(node->buffer);
      delete node;
    }
    platform::SleepRealMs(0);
  }
  Guard lock(st.device_lock);
  // The device is still open until here, so a buffer may have been linked since the loop ended;
  // CloseDevice frees that too.
  CloseDevice(st);
}

// Separate from the device lock and not recursive: a thread that holds it must not take it again.
void DsLock() { State().service_lock.lock(); }
void DsUnlock() { State().service_lock.unlock(); }

// The list owns the node, so a caller's pointer dies with DsBufferRelease or with the device.
SoundBuffer* DsBufferCreate(const void* data, uint32_t size, const WaveFormat& format) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (!st.open || !UsableFormat(format)) return nullptr;
  platform::AudioBufferId id = platform::AudioBufferCreate(ToPcm(format), data, size);
  if (id == 0) return nullptr;
  auto* node = new SoundBuffer;
  node->buffer = id;
  node->next = st.list;
  if (st.list) st.list->prev = node;
  st.list = node;
  return node;
}

void DsBufferRestart(SoundBuffer* node, int looping) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (!st.open || !node) return;
  platform::AudioBufferSetPosition(node->buffer, 0);
  platform::AudioBufferPlay(node->buffer, looping != 0);
}

void DsBufferPlay(SoundBuffer* node, int looping) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (!st.open || !node) return;
  platform::AudioBufferPlay(node->buffer, looping != 0);
}

void DsBufferStop(SoundBuffer* node) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (!st.open || !node) return;
  platform::AudioBufferStop(node->buffer);
}

void DsBufferRelease(SoundBuffer* node) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  // Closing the device has already freed the nodes, so while it is closed a leftover pointer must
  // not be followed.
  if (!st.open || !node) return;
  Unlink(st, node);
  platform::AudioBufferRelease(node->buffer);
  if (st.silent == node) st.silent = nullptr;
  delete node;
}

void DsBufferSetVolume(SoundBuffer* node, int32_t v) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (!node) return;
  // With -500 last set, another -500 becomes -501, and a third goes through as -500. At the
  // minimum of -10000 there is no room below, so it becomes -9999. A new node counts as 0, so a
  // first 0 is sent as -1.
  if (v == node->last_volume) {
    v = node->last_volume - 1;
    if (v < platform::kMinVolume) v = platform::kMinVolume;
    if (v == node->last_volume) v = node->last_volume + 1;
  }
  if (st.open) platform::AudioBufferSetVolume(node->buffer, v);
  node->last_volume = v;
}

void DsBufferSetPan(SoundBuffer* node, int32_t pan) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (st.open && node) platform::AudioBufferSetPan(node->buffer, pan);
}

void DsBufferSetFrequency(SoundBuffer* node, int32_t hz) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  if (st.open && node) platform::AudioBufferSetFrequency(node->buffer, uint32_t(hz));
}

bool DsBufferGetPosition(SoundBuffer* node, uint32_t* play) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  return st.open && node && platform::AudioBufferGetPosition(node->buffer, play, nullptr);
}

// The device lock is held only for the call itself, not until DsBufferUnlock.
bool DsBufferLock(SoundBuffer* node, uint32_t offset, uint32_t bytes, platform::AudioRegion* first,
                  platform::AudioRegion* second) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  return st.open && node && platform::AudioBufferLock(node->buffer, offset, bytes, first, second);
}

bool DsBufferUnlock(SoundBuffer* node) {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  return st.open && node && platform::AudioBufferUnlock(node->buffer);
}

// 500 of 1000 gives 2000 x -0.30103 = -602.06, so -602; 100 of 1000 gives -2000. A value above the
// maximum is held at 0. The maximum is tested first, so 0 of 0 is full level, not silence.
int32_t VolumeToDecibels(int32_t value, int32_t maximum) {
  if (maximum <= 0) return 0;
  if (value <= 0) return platform::kMinVolume;
  double r = std::trunc(2000.0 * std::log10(double(value) / double(maximum)));
  if (r <= platform::kMinVolume) return platform::kMinVolume;
  if (r > 0) return 0;
  return int32_t(r);
}

int DsDeviceCreationsForTests() { return State().creations; }

// The creation count and the exit handler's mark are kept: the count runs on across resets, and
// the handler is not added twice.
void ResetDirectSoundForTests() {
  DeviceState& st = State();
  Guard lock(st.device_lock);
  CloseDevice(st);
  st.ready = false;
  st.failed = false;
  st.told_silent = false;
}

SoundBuffer* DsBufferListForTests() { return State().list; }
