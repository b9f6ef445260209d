#include "sound/stream/ogg.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>

#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/resources/filelookup.h"

constexpr int kChunk = 4096;
constexpr size_t kBlockStep = 32768;
// One call decodes at most this much; only a hostile file comes near it.
constexpr size_t kMaxDecodeBlock = 16u << 20;

struct OggDecoder {
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  vorbis_info info{};
  vorbis_comment comment{};
  ogg_sync_state sync{};
  ogg_page page{};
  ogg_stream_state stream{};
  ogg_packet packet{};
  std::string name, loop_name;
  std::string first_path, loop_path;
  std::string queued_name, queued_loop_name;
  int loop_part = 0;
  std::vector<uint8_t> surplus;
  int64_t data_offset = 0;
  int64_t bytes_read = 0;
  int64_t size = 0;
  int headers_ready = 0;
  int ended = 0;
  int32_t loops = 0;
  int32_t queued_loops = 0;
  bool finished = false;
  // Which library states are initialised (headers may fail half way).
  bool sync_on = false, stream_on = false, info_on = false, dsp_on = false;
  bool page_pending = false;  // a submitted page may still hold packets
  bool page_eos = false;      // ... and it is the last of the file
  int channels = 0;
  int rate = 0;
};

namespace {

void ReleaseStates(OggDecoder* d) {
  if (d->dsp_on) {
    vorbis_block_clear(&d->block);
    vorbis_dsp_clear(&d->dsp);
  }
  if (d->stream_on) ogg_stream_clear(&d->stream);
  if (d->info_on) {
    vorbis_comment_clear(&d->comment);
    vorbis_info_clear(&d->info);
  }
  if (d->sync_on) ogg_sync_clear(&d->sync);
  d->dsp_on = d->stream_on = d->info_on = d->sync_on = false;
  d->page_pending = false;
  d->headers_ready = 0;
}

// Finds a file by name: its real path, where its bytes begin there, its size.
bool Locate(std::string_view name, std::string* path, int64_t* offset, int64_t* size) {
  ResourceStream f = TryOpenResource(name);  // as Ffopen off the main thread: no box
  if (!f) return false;
  *path = ResolveFilePath(name);
  *offset = f.FileOffset();
  *size = int64_t(FileSizeByName(name));
  return !path->empty();
}

// The next chunk of the current file into the sync state: its size, 0 at the
// end of the data, -1 for a read error.
int ReadChunk(OggDecoder* d) {
  char* buf = ogg_sync_buffer(&d->sync, kChunk);
  int64_t n = std::min<int64_t>(kChunk, d->size - d->bytes_read);
  if (n <= 0 || !buf) {
    ogg_sync_wrote(&d->sync, 0);
    return buf ? 0 : -1;
  }
  const std::string& path = d->loop_part ? d->loop_path : d->first_path;
  platform::FileHandle f = platform::OpenFile(path, "rb");
  if (!f || !platform::SeekFile(f.get(), d->data_offset + d->bytes_read)) {
    ogg_sync_wrote(&d->sync, 0);
    return -1;
  }
  size_t got = std::fread(buf, 1, size_t(n), f.get());
  d->bytes_read += int64_t(got);
  ogg_sync_wrote(&d->sync, long(got));
  return got == size_t(n) ? int(got) : -1;
}

std::vector<uint8_t> Silence(uint32_t bytes) { return std::vector<uint8_t>(bytes, 0); }

// Takes the block's first `limit` bytes as the result; the rest waits.
std::vector<uint8_t> Limit(OggDecoder* d, std::vector<uint8_t> out, size_t limit) {
  if (out.size() > limit) {
    d->surplus.insert(d->surplus.begin(), out.begin() + std::ptrdiff_t(limit), out.end());
    out.resize(limit);
  }
  return out;
}

// Decodes the submitted page's packets into out: 1 when the page is used
// up, 0 when the block is as large as one call may make (the rest waits in
// the library state), -1 on a packet error.
int DrainPage(OggDecoder* d, std::vector<uint8_t>* out, bool* produced) {
  const int channels = d->channels;
  const int portion = std::max(1, kChunk / channels);
  for (;;) {
    float** pcm = nullptr;
    int frames;
    while ((frames = vorbis_synthesis_pcmout(&d->dsp, &pcm)) > 0) {
      if (out->size() >= kMaxDecodeBlock) return 0;
      int n = std::min(frames, portion);
      size_t at = out->size();
      size_t bytes = size_t(n) * size_t(channels) * 2;
      out->resize(at + bytes);
      uint8_t* p = out->data() + at;
      for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
          int16_t v = OggSampleToPcm(pcm[c][i]);
          *p++ = uint8_t(v);
          *p++ = uint8_t(uint16_t(v) >> 8);
        }
      }
      vorbis_synthesis_read(&d->dsp, n);
      *produced = true;
    }
    int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r == 0) return 1;
    if (r < 0) return -1;
    if (vorbis_synthesis(&d->block, &d->packet) == 0) vorbis_synthesis_blockin(&d->dsp, &d->block);
  }
}

// Restarts decoding from the beginning of the current file.
bool Restart(OggDecoder* d) {
  if (OggReadHeaders(d) == 0) return true;
  d->finished = true;  // the next file cannot be read: the stream ends here
  d->loops = 0;
  return false;
}

// The end of the current file's data: switch to the queued pair, begin the
// loop part, play again, or finish. False when decoding stops.
bool EndOfData(OggDecoder* d) {
  d->ended = 1;
  if (!d->queued_name.empty() && (d->loop_name.empty() || d->loop_part)) {
    d->loop_part = 0;
    d->loops = d->queued_loops;
    d->name = d->queued_name;
    d->loop_name = d->queued_loop_name;
    d->queued_name.clear();
    d->queued_loop_name.clear();
    ReleaseStates(d);
    if (!Locate(d->name, &d->first_path, &d->data_offset, &d->size)) {
      d->finished = true;
      d->loops = 0;
      return false;
    }
    return Restart(d);
  }
  d->loops = DecrementLoops(d->loops);
  if (d->loops == 0) {
    d->finished = true;
    return false;
  }
  ReleaseStates(d);
  if (!d->loop_name.empty() && !d->loop_part) {
    d->loop_part = 1;
    d->ended = 0;
    if (!Locate(d->loop_name, &d->loop_path, &d->data_offset, &d->size)) {
      d->finished = true;
      d->loops = 0;
      return false;
    }
  }
  return Restart(d);  // the loop part, or the only file, from its beginning
}

}  // namespace

int16_t OggSampleToPcm(float sample) {
  // In double: the product of a float and 32,767 is exact there, so the
  // truncation sees it unrounded.
  double x = double(sample) * 32767.0;
  if (x >= 32767.0) return 32767;
  if (x <= -32768.0) return -32768;
  if (!(x == x)) return 0;  // not a number
  return int16_t(x);        // truncated toward zero
}

OggDecoder* OggOpen(std::string_view name, std::string_view loop_name, int32_t loops, std::string* why) {
  auto* d = new OggDecoder;
  d->name = std::string(name);
  d->loop_name = std::string(loop_name);
  if (!Locate(d->name, &d->first_path, &d->data_offset, &d->size)) {
    if (why) *why = "not found";
    delete d;
    return nullptr;
  }
  d->ended = 0;
  d->loops = loops;
  d->loop_part = 0;
  if (OggReadHeaders(d) != 0) {
    if (why) *why = "its Ogg Vorbis headers cannot be read";
    OggClose(d);
    return nullptr;
  }
  return d;
}

int OggReadHeaders(OggDecoder* d) {
  ReleaseStates(d);
  d->bytes_read = 0;
  ogg_sync_init(&d->sync);
  d->sync_on = true;
  if (ReadChunk(d) <= 0) return 1;
  if (ogg_sync_pageout(&d->sync, &d->page) != 1) return 1;
  ogg_stream_init(&d->stream, ogg_page_serialno(&d->page));
  d->stream_on = true;
  vorbis_info_init(&d->info);
  vorbis_comment_init(&d->comment);
  d->info_on = true;
  if (ogg_stream_pagein(&d->stream, &d->page) < 0) return 1;
  if (ogg_stream_packetout(&d->stream, &d->packet) != 1) return 1;
  if (vorbis_synthesis_headerin(&d->info, &d->comment, &d->packet) < 0) return 1;
  int headers = 0;
  while (headers < 2) {
    int r = ogg_sync_pageout(&d->sync, &d->page);
    if (r == 0) {
      if (ReadChunk(d) <= 0) return 1;
      continue;
    }
    if (r < 0) continue;  // a gap before the page: the page itself comes next
    ogg_stream_pagein(&d->stream, &d->page);
    while (headers < 2) {
      int p = ogg_stream_packetout(&d->stream, &d->packet);
      if (p == 0) break;
      if (p < 0) return 1;
      vorbis_synthesis_headerin(&d->info, &d->comment, &d->packet);
      ++headers;
    }
  }
  ReadChunk(d);
  // Headers that were not accepted leave nothing to decode with.
  if (d->info.channels < 1 || vorbis_synthesis_init(&d->dsp, &d->info) != 0) return 1;
  vorbis_block_init(&d->dsp, &d->block);
  d->dsp_on = true;
  d->channels = d->info.channels;
  d->rate = int(d->info.rate);
  d->headers_ready = 1;
  return 0;
}

void OggQueueNext(OggDecoder* d, std::string_view name, std::string_view loop_name, int32_t loops) {
  if (!d) return;
  d->queued_name = std::string(name);
  d->queued_loop_name = std::string(loop_name);
  d->queued_loops = loops;
  d->loops = 1;
  d->ended = 0;
}

int OggGetFormat(const OggDecoder* d, WaveFormat* out) {
  if (!d) return -1;
  *out = Pcm16Format(d->channels, uint32_t(d->rate));
  return 0;
}

std::vector<uint8_t> OggRead(OggDecoder* d, uint32_t want, uint32_t limit) {
  if (!d) return {};
  if (limit == 0) limit = 4 * want;
  if (!d->surplus.empty()) {
    std::vector<uint8_t> out = std::move(d->surplus);
    d->surplus.clear();
    return Limit(d, std::move(out), limit);
  }
  if (d->finished || !d->headers_ready) return Silence(std::min(want, limit));
  std::vector<uint8_t> out;
  out.reserve(kBlockStep);
  bool produced = false;  // since the last end of data
  int silent_passes = 0;
  for (;;) {
    if (d->page_pending) {
      int r = DrainPage(d, &out, &produced);
      if (r < 0) return Silence(std::min(want, limit));
      if (r == 0) break;
      d->page_pending = false;
      if (!d->page_eos) continue;
    } else {
      int r = ogg_sync_pageout(&d->sync, &d->page);
      if (r < 0) return Silence(std::min(want, limit));
      if (r > 0) {
        ogg_stream_pagein(&d->stream, &d->page);
        d->page_pending = true;
        d->page_eos = ogg_page_eos(&d->page) != 0;
        continue;
      }
      int n = ReadChunk(d);
      if (n < 0) return Silence(std::min(want, limit));
      if (n > 0) {
        if (out.size() >= want) break;
        continue;
      }
    }
    // The end of the file's data. A file that gives no sound would be
    // restarted for ever: two silent passes in a row end it.
    silent_passes = produced ? 0 : silent_passes + 1;
    produced = false;
    if (!EndOfData(d)) break;
    if (silent_passes >= 2) {
      d->finished = true;
      d->loops = 0;
      break;
    }
    // A file shorter than the chunks its headers take never reads a chunk
    // of its own: the request is met here as well.
    if (out.size() >= want) break;
  }
  if (out.size() > 4 * size_t(want)) out = Limit(d, std::move(out), 4 * size_t(want));
  return Limit(d, std::move(out), limit);
}

int OggIsEnded(const OggDecoder* d) { return d ? d->ended : -1; }
int OggGetLoops(const OggDecoder* d) { return d ? d->loops : -1; }
bool OggIsFinished(const OggDecoder* d) { return d && d->finished && d->surplus.empty(); }

int OggClose(OggDecoder* d) {
  if (!d) return -1;
  ReleaseStates(d);
  delete d;
  return 0;
}

int StreamOpenOgg(SoundStream* s, std::string* why) {
  if (platform::SjisFindStr(s->name, ".ogg") == std::string_view::npos) {
    if (why) *why = "not an \".ogg\" name";
    return -1;
  }
  OggDecoder* d = OggOpen(s->name, s->loop_name, s->loops, why);
  if (!d) return 1;
  // A pair queued before the stream was opened: the decoder follows it.
  if (!s->queued_name.empty()) OggQueueNext(d, s->queued_name, s->queued_loop_name, s->queued_loops);
  s->decoder = d;
  OggGetFormat(d, &s->output_format);
  s->source_format = FormatBytes(s->output_format);
  s->unit = 35280;
  s->output_unit = 35280;
  return 0;
}
