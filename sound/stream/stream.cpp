#include "sound/stream/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/reset.h"
#include "shell/msgbox.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "sound/stream/ogg.h"
#include "sound/stream/stream_internal.h"
#include "sound/stream/wav.h"

namespace {

constexpr uint32_t kServiceCycleMs = 100;
constexpr uint32_t kServiceMinGapMs = 80;
constexpr uint32_t kBetweenStreamsMs = 10;
constexpr uint32_t kResetPollMs = 50;
constexpr int32_t kTimeWindowMs = 80000;  // a time this far off either way counts as passed
constexpr uint32_t kStreamMessage = platform::WM_APP + 0x101;

struct ListState {
  std::recursive_mutex lock;  // the list, every stream, the id counter, the one-shot settings
  SoundStream* head = nullptr;
  int32_t last_id = 0;
  bool next_fast = false;
  int32_t next_pan = 0;
  bool thread_started = false;
  bool manual = false;
  uint32_t last_service = 0;
  std::vector<std::string> messages;  // names the service thread could not open, for the main thread
  bool skip_reset = false;            // main thread only
};

// Never destroyed: the service thread outlives the statics.
ListState& L() {
  static ListState* s = new ListState;
  return *s;
}

using Guard = std::lock_guard<std::recursive_mutex>;
SoundHooks g_hooks;

std::string StoredName(std::string_view name) {
  std::string s = platform::SjisLower(name);
  s.resize(platform::SjisCutLength(s, kSoundNameLimit));
  return s;
}

SoundStream* Find(int32_t id) {
  ListState& l = L();
  Guard lock(l.lock);
  if (id == 0) return nullptr;
  for (SoundStream* s = l.head; s; s = s->next)
    if (s->id == id) return s;
  return nullptr;
}

void ClearOneShots(ListState& l) {
  l.next_fast = false;
  l.next_pan = 0;
}

uint8_t SilenceByte(const WaveFormat& f) { return f.bits_per_sample == 8 ? 0x80 : 0; }

// The clock value test of end and stop times.
bool TimePassed(int32_t t, uint32_t now) {
  int32_t n = int32_t(now);
  int64_t gap = int64_t(t) - int64_t(n);
  return t < n || gap >= kTimeWindowMs || gap <= -kTimeWindowMs;
}

// Bytes per second as the ring plays: the frequency set on the stream when
// the device takes it, else the format's own rate.
uint32_t PlayedBytesPerSecond(const SoundStream* s) {
  uint32_t f = uint32_t(s->frequency);
  if (s->frequency != 0 && f >= platform::kMinBufferFrequency && f <= platform::kMaxBufferFrequency)
    return std::max<uint32_t>(1, f * s->output_format.block_align);
  return std::max<uint32_t>(1, s->output_format.avg_bytes_per_second);
}

void RemoveStream(SoundStream* s) {
  ListState& l = L();
  if (s->prev) s->prev->next = s->next;
  if (s->next) s->next->prev = s->prev;
  if (l.head == s) l.head = s->next;
  if (s->buffer) {
    DsBufferStop(s->buffer);
    DsBufferRelease(s->buffer);
  }
  OggClose(s->decoder);
  delete s;
}

// ---- writing into the ring ---------------------------------------------------------

// Twice the speed at the same pitch: of every two pieces cut at a steep
// zero crossing, the first is dropped and the second kept.
size_t CompressTime(uint8_t* block, size_t bytes) {
  const size_t count = bytes / 2;
  std::vector<int16_t> in(count);
  for (size_t i = 0; i < count; ++i) in[i] = int16_t(Le16(block + 2 * i));
  auto cut_at = [&](size_t c) {
    size_t cut = 256;
    int best = -1;
    for (size_t i = 256; i <= 510; ++i) {
      int a = in[c + i], b = in[c + i + 1];
      if (a >= 0 && b < 0 && a - b > best) {
        best = a - b;
        cut = i + 1;
      }
    }
    return cut;
  };
  size_t c = 0, written = 0;
  while (count - c >= 512) {
    c += cut_at(c);
    if (count - c < 512) break;
    size_t keep = cut_at(c);
    for (size_t i = 0; i < keep; ++i, ++written) {
      block[2 * written] = uint8_t(in[c + i]);
      block[2 * written + 1] = uint8_t(uint16_t(in[c + i]) >> 8);
    }
    c += keep;
  }
  return written * 2;
}

void StreamWrite(SoundStream* s, std::vector<uint8_t>& pcm) {
  size_t len = pcm.size();
  if (s->time_compression && s->output_format.channels == 1 && s->output_format.bits_per_sample == 16)
    len = CompressTime(pcm.data(), len);
  if (len == 0) return;
  len = std::min<size_t>(len, kRingSize);
  platform::AudioRegion a, b;
  if (!DsBufferLock(s->buffer, s->write_position, uint32_t(len), &a, &b)) {
    s->active = 0;
    return;
  }
  std::memcpy(a.data, pcm.data(), a.size);
  s->write_position += a.size;
  if (s->write_position >= kRingSize) s->write_position = 0;
  if (b.size) {
    std::memcpy(b.data, pcm.data() + a.size, b.size);
    s->write_position = b.size;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (DsBufferUnlock(s->buffer)) break;
    platform::SleepRealMs(1);
  }
}

// ---- end of data -------------------------------------------------------------------

void MarkEnded(SoundStream* s) {
  if (s->end_time == 0) s->end_time = -1;
}

// The stream cannot go on: it ends once what was written has played.
void EndStream(SoundStream* s) {
  MarkEnded(s);
  if (s->stop_time == 0) s->stop_time = -1;
}

// Opens the next file of the stream for WAV reading; a file that is not
// WAV (or cannot be read) ends the stream.
bool OpenNext(SoundStream* s, const std::string& name, std::string* path) {
  std::string why;
  if (StreamOpenWav(s, name, path, &why) == 0) return true;
  std::string text = "sound: [" + platform::Cp932ToUtf8(name) + "] cannot follow on stream " +
                     std::to_string(s->id) + " (" + why + "); the stream ends";
  std::fprintf(stderr, "%s\n", text.c_str());
  DebugLogWrite(text);
  s->data_length = 0;
  EndStream(s);
  return false;
}

// What follows the end of the data: a queued pair, the loop part, the same
// data again, or the end. False when nothing more is to be read.
bool EndOfData(SoundStream* s) {
  s->loops = DecrementLoops(s->loops);
  s->data_position = 0;
  if (!s->queued_name.empty() && (s->loop_name.empty() || s->loop_part)) {
    s->loops = s->queued_loops;
    s->name = s->queued_name;
    s->loop_name = s->queued_loop_name;
    s->queued_name.clear();
    s->queued_loop_name.clear();
    s->loop_part = 0;
    MarkEnded(s);
    s->first_path.clear();
    s->loop_path.clear();
    return OpenNext(s, s->name, &s->first_path);
  }
  if (!s->loop_name.empty() && !s->loop_part && s->loops != 0) {
    s->loop_part = 1;
    return OpenNext(s, s->loop_name, &s->loop_path);
  }
  MarkEnded(s);
  if (s->loops == 0) {
    if (s->stop_time == 0) s->stop_time = -1;
    return false;
  }
  return true;
}

// Reads up to want bytes of the sample data at the data position from the
// file that holds the part that plays; -1 when the file cannot be opened.
int64_t ReadData(SoundStream* s, uint8_t* out, int32_t want) {
  const std::string& path = s->loop_part ? s->loop_path : s->first_path;
  platform::FileHandle f = platform::OpenFile(path, "rb");
  if (!f || !platform::SeekFile(f.get(), s->data_offset + s->data_position)) return -1;
  return int64_t(std::fread(out, 1, size_t(want), f.get()));
}

// Where in a refill's block the end time and the stop time were set (PCM
// bytes from the block's start); none when they were not set in it.
struct Marks {
  size_t end = SIZE_MAX;
  size_t stop = SIZE_MAX;
  void Note(const SoundStream* s, size_t at, bool ended_before, bool stopped_before) {
    if (end == SIZE_MAX && !ended_before && s->end_time != 0) end = at;
    if (stop == SIZE_MAX && !stopped_before && s->stop_time != 0) stop = at;
  }
};

// Source bytes of k units from the WAV data, as PCM; passes of a short file
// follow each other within one refill.
std::vector<uint8_t> ReadWav(SoundStream* s, int k, Marks* marks) {
  const int32_t want = k * s->unit;
  const uint8_t silence = SilenceByte(s->output_format);
  const bool ended_before = s->end_time != 0, stopped_before = s->stop_time != 0;
  std::vector<uint8_t> pcm;
  if (want <= 0) {
    // A block larger than a unit: nothing can be read.
    EndStream(s);
    marks->Note(s, 0, ended_before, stopped_before);
    return pcm;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(want));
  std::vector<uint8_t> decoded;
  int32_t gathered = 0;
  while (gathered < want) {
    // A loop part or queued file that began in this refill is read as its
    // own coding; one that is not read waits for the next refill's silence.
    const uint16_t tag = SourceTag(*s);
    if (tag != 1 && tag != 2) break;
    const bool adpcm = tag == 2;
    int32_t n = std::min(want - gathered, s->data_length - s->data_position);
    int64_t got = n > 0 ? ReadData(s, raw.data(), n) : 0;
    if (got <= 0) {
      // The data cannot be read at all: silence, and the stream ends.
      size_t at = pcm.size();
      if (pcm.empty()) pcm.assign(size_t(want), silence);
      EndStream(s);
      marks->Note(s, at, ended_before, stopped_before);
      break;
    }
    std::span<const uint8_t> piece(raw.data(), size_t(got));
    if (adpcm) {
      decoded.resize(4 * size_t(got));
      size_t bytes = AdpcmDecode(s->source_format, piece, decoded);
      if (bytes == 0) {
        pcm.insert(pcm.end(), size_t(got), silence);  // the data still count as consumed
      } else {
        pcm.insert(pcm.end(), decoded.begin(), decoded.begin() + std::ptrdiff_t(bytes));
      }
    } else {
      pcm.insert(pcm.end(), piece.begin(), piece.end());
    }
    s->data_position += int32_t(got);
    gathered += int32_t(got);
    if (got < n) {
      // The file ends before its data do.
      EndStream(s);
      marks->Note(s, pcm.size(), ended_before, stopped_before);
      break;
    }
    if (s->data_position >= s->data_length) {
      bool more = EndOfData(s);
      marks->Note(s, pcm.size(), ended_before, stopped_before);
      if (!more) break;
    }
  }
  return pcm;
}

// Fills k units into the ring; ring_free bounds what Ogg Vorbis may write.
void StreamRefill(SoundStream* s, int k, uint32_t now, uint32_t ring_free) {
  std::vector<uint8_t> pcm;
  Marks marks;
  const uint8_t silence = SilenceByte(s->output_format);
  uint16_t tag = SourceTag(*s);
  if (s->stop_time != 0) {
    pcm.assign(size_t(k) * size_t(s->output_unit), silence);
  } else if (s->decoder) {
    uint32_t want = uint32_t(k * s->output_unit);
    pcm = OggRead(s->decoder, want, std::min<uint32_t>(4 * want, ring_free));
    if (OggIsEnded(s->decoder) == 1) MarkEnded(s);
    if (OggIsFinished(s->decoder) && s->stop_time == 0) s->stop_time = -1;
  } else if (tag == 1 || tag == 2) {
    pcm = ReadWav(s, k, &marks);
  } else {
    // A format that is not read plays silence until it is stopped.
    pcm.assign(size_t(k) * size_t(s->output_unit), silence);
  }
  const size_t length = pcm.size();
  StreamWrite(s, pcm);
  // A time set inside the block counts to its point there, not to the
  // block's end (passes of a short file follow within one block).
  auto heard_at = [&](size_t mark) {
    uint32_t queued = (s->write_position + kRingSize - s->play_position) % kRingSize;
    uint32_t after = mark < length && !s->time_compression ? uint32_t(length - mark) : 0;
    queued = queued >= after ? queued - after : 0;
    uint32_t at = now + uint32_t(uint64_t(queued) * 1000u / PlayedBytesPerSecond(s));
    return int32_t(at == 0 ? 1 : at);  // 0 would mean none
  };
  if (s->end_time == -1) s->end_time = heard_at(marks.end);
  if (s->stop_time == -1) s->stop_time = heard_at(marks.stop);
}

// Free bytes of the ring once the play position has been polled; 0 when it
// cannot be polled or the positions are equal.
uint32_t RingFree(SoundStream* s) {
  uint32_t play = 0;
  if (!DsBufferGetPosition(s->buffer, &play)) return 0;
  s->play_position = play;
  return (s->play_position + kRingSize - s->write_position) % kRingSize;
}

void SetBufferVolume(SoundStream* s, int32_t volume) {
  DsBufferSetVolume(s->buffer, VolumeToDecibels(volume, 1000));
}

void ApplyPanAndFrequency(SoundStream* s) {
  if (s->pan_changed) {
    DsBufferSetPan(s->buffer, s->pan);
    s->pan_changed = 0;
  }
  if (s->frequency_changed) {
    DsBufferSetFrequency(s->buffer, s->frequency);
    s->frequency_changed = 0;
  }
}

void ReportMissing(ListState& l, SoundStream* s, const std::string& why) {
  std::string text = "sound: [" + platform::Cp932ToUtf8(s->name) + "] opens neither as WAV nor as Ogg Vorbis (" +
                     why + ")";
  std::fprintf(stderr, "%s\n", text.c_str());
  DebugLogWrite(text);
  l.messages.push_back(s->name);
  if (GetMainWindow()) platform::PostMessage(GetMainWindow(), kStreamMessage, 0, 0);
}

// Opens a stream at its first service: its file, its ring, its settings. False
// when the stream is gone.
bool OpenStream(ListState& l, SoundStream* s, uint32_t now) {
  std::string wav_why, ogg_why;
  if (StreamOpenWav(s, s->name, &s->first_path, &wav_why) != 0 && StreamOpenOgg(s, &ogg_why) != 0) {
    ReportMissing(l, s, wav_why + "; " + ogg_why);
    RemoveStream(s);
    return false;
  }
  std::vector<uint8_t> silence(kRingSize, SilenceByte(s->output_format));
  s->buffer = DsBufferCreate(silence.data(), kRingSize, s->output_format);
  if (!s->buffer) {
    std::string text = "sound: [" + platform::Cp932ToUtf8(s->name) + "] has a format the device does not take";
    std::fprintf(stderr, "%s\n", text.c_str());
    DebugLogWrite(text);
    s->active = 0;
    RemoveStream(s);
    return false;
  }
  s->play_position = 0;
  StreamRefill(s, 2, now, kRingSize);
  SetBufferVolume(s, s->volume);
  ApplyPanAndFrequency(s);
  DsBufferRestart(s->buffer, 1);
  return true;
}

// One stream's share of a service pass; false when it was removed.
bool ServiceStream(ListState& l, SoundStream* s, uint32_t now) {
  if (!s->buffer) {
    if (!s->active) {
      RemoveStream(s);
      return false;
    }
    if (!OpenStream(l, s, now)) return false;
  }
  if (s->pause_state == 1) {
    DsBufferStop(s->buffer);
    s->pause_state = -1;
  }
  if (s->resume_requested) {
    DsBufferPlay(s->buffer, 1);
    s->pause_state = 0;
    s->resume_requested = 0;
  }
  if (s->volume_changed) {
    SetBufferVolume(s, s->volume);
    s->volume_changed = 0;
  }
  ApplyPanAndFrequency(s);
  uint32_t free = RingFree(s);
  if (free >= kRefillFreeSpace) StreamRefill(s, 1, now, free);
  if (s->fade_start != 0) {
    int64_t elapsed = std::abs(int64_t(int32_t(now - uint32_t(s->fade_start))));
    elapsed = std::min<int64_t>(elapsed, s->fade_duration);
    s->volume = s->fade_start_volume + int32_t(int64_t(s->fade_change) * elapsed / s->fade_duration);
    SetBufferVolume(s, s->volume);
    if (elapsed == s->fade_duration) {
      s->fade_start = 0;
      if (s->stop_at_fade_end) s->active = 0;
    }
  }
  if (!s->pass_ended && s->end_time != 0 && TimePassed(s->end_time, now)) s->pass_ended = 1;
  if (s->stop_time != 0 && TimePassed(s->stop_time, now)) s->active = 0;
  if (!s->active) {
    RemoveStream(s);
    return false;
  }
  return true;
}

// Steps 4 to 6 of the service: every stream in list order, with both locks
// let go between streams. False when the device went away meanwhile.
bool ServeAll(uint32_t now, bool pause_between) {
  ListState& l = L();
  l.lock.lock();
  DsLock();
  l.last_service = now;
  for (SoundStream* s = l.head; s;) {
    SoundStream* next = s->next;
    DsUnlock();
    l.lock.unlock();
    if (pause_between) platform::SleepRealMs(kBetweenStreamsMs);
    if (!IsDirectSoundReady()) return false;
    l.lock.lock();
    DsLock();
    ServiceStream(l, s, now);
    s = next;
  }
  DsUnlock();
  l.lock.unlock();
  return true;
}

void StreamThread() {
  ListState& l = L();
  for (;;) {
    platform::SleepRealMs(kServiceCycleMs);
    bool idle;
    {
      Guard lock(l.lock);
      idle = !l.thread_started || l.head == nullptr;
    }
    if (idle || !IsDirectSoundReady()) continue;
    uint32_t now = platform::TimeGetTime();
    if (std::abs(int64_t(int32_t(now - l.last_service))) < kServiceMinGapMs) continue;
    ServeAll(now, true);
  }
}

int StreamMessageHook(WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
  if (msg != kStreamMessage) return 0;
  ShowPendingStreamMessages();
  SetHookResult(0);
  return 1;
}

// Stops every stream and waits for the service to remove them.
void StopStreamsAndWait() {
  ListState& l = L();
  {
    Guard lock(l.lock);
    for (SoundStream* s = l.head; s; s = s->next) s->active = 0;
  }
  for (;;) {
    {
      Guard lock(l.lock);
      if (!l.head) break;
    }
    ShowPendingStreamMessages();
    platform::SleepMs(kResetPollMs);
    if (l.manual) {
      StreamServicePass(platform::TimeGetTime());
    } else {
      platform::SleepRealMs(1);  // the fake clock moves with SleepMs alone: let the thread run
    }
  }
}

void StopAllAndWait() {
  StopStreamsAndWait();
  Guard lock(L().lock);
  ClearOneShots(L());
}

}  // namespace

// ---- shared with the readers ----------------------------------------------------------

std::vector<uint8_t> FormatBytes(const WaveFormat& f) {
  std::vector<uint8_t> b(18);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put16(0, f.tag);
  put16(2, f.channels);
  put32(4, f.samples_per_second);
  put32(8, f.avg_bytes_per_second);
  put16(12, f.block_align);
  put16(14, f.bits_per_sample);
  put16(16, f.extra_size);
  return b;
}

int32_t DecrementLoops(int32_t loops) {
  if (!(loops & kLoopCounted)) return loops;
  uint32_t count = (uint32_t(loops) & 0x3FFFFFFF) - 1;
  if (count == 0) return 0;
  return int32_t(count | uint32_t(kLoopCounted));
}

void StopStreamsBeforeDeviceRelease() {
  ListState& l = L();
  {
    Guard lock(l.lock);
    if (!l.head) return;
    if (!l.thread_started && !l.manual) {
      // No service runs to remove them.
      DsLock();
      while (l.head) RemoveStream(l.head);
      DsUnlock();
      return;
    }
  }
  StopStreamsAndWait();
}

std::recursive_mutex& StreamListLock() { return L().lock; }
SoundStream* StreamListHead() { return L().head; }

// ---- the operations -------------------------------------------------------------------

int32_t StreamStart(std::string_view name, int32_t volume, int32_t loops) {
  return StreamStartIntroLoop(name, "", volume, loops);
}

int32_t StreamStartIntroLoop(std::string_view name, std::string_view loop_name, int32_t volume, int32_t loops) {
  if (InitDirectSound() != 0) return 0;
  ListState& l = L();
  Guard lock(l.lock);
  auto* s = new SoundStream;
  s->loops = loops;
  s->volume = volume;
  s->active = 1;
  s->time_compression = l.next_fast ? 1 : 0;
  if (l.next_pan != 0) {
    s->pan_changed = 1;
    s->pan = l.next_pan;
  }
  s->next = l.head;
  if (l.head) l.head->prev = s;
  l.head = s;
  s->name = StoredName(name);
  s->loop_name = StoredName(loop_name);
  s->id = ++l.last_id;
  ClearOneShots(l);
  return s->id;
}

void StreamQueueNext(int32_t id, std::string_view name, std::string_view loop_name, int32_t loops) {
  if (InitDirectSound() != 0) return;
  Guard lock(L().lock);
  SoundStream* s = Find(id);
  if (!s) return;
  if (s->active) {
    s->pass_ended = 0;
    s->loops = 1;
    s->queued_loops = loops;
    s->end_time = 0;
  }
  s->queued_name = StoredName(name);
  s->queued_loop_name = StoredName(loop_name);
  if (s->decoder) OggQueueNext(s->decoder, s->queued_name, s->queued_loop_name, loops);
}

namespace {
// A value for the service to apply, with its flag.
void Request(int32_t id, int32_t SoundStream::*field, int32_t SoundStream::*changed, int32_t value) {
  Guard lock(L().lock);
  if (SoundStream* s = Find(id)) {
    s->*field = value;
    s->*changed = 1;
  }
}
}  // namespace

namespace {
void Fade(int32_t id, int32_t target, int32_t ms, bool stop) {
  Guard lock(L().lock);
  SoundStream* s = Find(id);
  if (!s) return;
  s->fade_start = int32_t(platform::TimeGetTime());
  s->fade_duration = std::max(ms, 1);
  s->fade_start_volume = s->volume;
  s->fade_change = int32_t(int64_t(target) - s->volume);
  s->stop_at_fade_end = 0;
  if (stop) {
    s->stop_at_fade_end = 1;
    if (!s->buffer || ms <= 0) s->active = 0;
  }
}
}  // namespace

void StreamFade(int32_t id, int32_t target_volume, int32_t ms) { Fade(id, target_volume, ms, false); }
void StreamFadeOut(int32_t id, int32_t target_volume, int32_t ms) { Fade(id, target_volume, ms, true); }

void StreamSetVolume(int32_t id, int32_t volume) {
  Guard lock(L().lock);
  Request(id, &SoundStream::volume, &SoundStream::volume_changed, volume);
  if (SoundStream* s = Find(id)) s->fade_start = 0;  // a running fade ends
}

void StreamStop(int32_t id) {
  Guard lock(L().lock);
  if (SoundStream* s = Find(id)) s->active = 0;
}

int32_t StreamStatus(int32_t id) {
  Guard lock(L().lock);
  SoundStream* s = Find(id);
  if (!s || !s->active) return 0;
  return s->pass_ended ? -1 : 1;
}

void StreamClearEnded(int32_t id) {
  Guard lock(L().lock);
  if (SoundStream* s = Find(id)) s->pass_ended = 0;
}

void StreamPause(int32_t id) {
  Guard lock(L().lock);
  SoundStream* s = Find(id);
  if (s && s->pause_state == 0) {
    s->pause_state = 1;
    s->resume_requested = 0;
  }
}

void StreamResume(int32_t id) {
  Guard lock(L().lock);
  SoundStream* s = Find(id);
  if (s && s->pause_state != 0) s->resume_requested = 1;
}


void StreamSetPan(int32_t id, int32_t pan) { Request(id, &SoundStream::pan, &SoundStream::pan_changed, pan); }

void StreamSetFrequency(int32_t id, int32_t hz) {
  Request(id, &SoundStream::frequency, &SoundStream::frequency_changed, hz);
}

void SetNextStreamFast() {
  Guard lock(L().lock);
  L().next_fast = true;
}

void SetNextStreamPan(int32_t pan) {
  Guard lock(L().lock);
  L().next_pan = pan;
}

void ResetDDS() {
  ListState& l = L();
  bool start = false;
  {
    Guard lock(l.lock);
    if (!l.thread_started) {
      platform::AddExitHandler(InitDDS);
      l.thread_started = true;
      start = !l.manual;
    }
  }
  if (start) platform::StartSoundServiceThread(StreamThread);
  StopAllAndWait();
}

void InitDDS() {
  InitDirectSound();
  StopAllAndWait();
}

void ResetSoundState() {
  ListState& l = L();
  if (l.skip_reset) {
    l.skip_reset = false;
    return;
  }
  ResetDDS();
  if (g_hooks.clear_slot_state) g_hooks.clear_slot_state();
}

void SkipNextSoundReset() { L().skip_reset = true; }

SoundHooks& GetSoundHooks() { return g_hooks; }

void InstallSoundStreamHooks() {
  ShellHooks& shell = GetShellHooks();
  if (!shell.init_direct_sound)
    shell.init_direct_sound = [] {
      InitDirectSound();
      AddWindowHook(StreamMessageHook);  // the window is up: boxes of the service come through it
    };
  if (!shell.skip_next_sound_reset) shell.skip_next_sound_reset = SkipNextSoundReset;
  if (!GetResetHooks().reset_sound) GetResetHooks().reset_sound = ResetSoundState;
}

void ShowPendingStreamMessages() {
  std::vector<std::string> names;
  {
    Guard lock(L().lock);
    names.swap(L().messages);
  }
  for (const std::string& name : names) ErrorBox(SJ("ファイル[%s]が発見できませんでした。"), name.c_str());
}

void SetStreamServiceManual(bool on) { L().manual = on; }

void StreamServicePass(uint32_t now) {
  if (!IsDirectSoundReady()) return;
  ServeAll(now, false);
}

void ResetStreamsForTests() {
  ListState& l = L();
  Guard lock(l.lock);
  DsLock();
  while (l.head) RemoveStream(l.head);
  DsUnlock();
  l.last_id = 0;
  l.last_service = 0;
  l.messages.clear();
  l.skip_reset = false;
  ClearOneShots(l);
}
