/*
 * Plays a movie by letting one worker thread decode a little ahead of a millisecond clock while
 * the caller asks for the position and the picture due. Bytes pass from a file or memory block
 * through ffmpeg's demuxer and codecs, then a scaler or resampler, into queues of timed pictures
 * and sound. The worker moves those queues under the movie's lock but drops the lock to decode or
 * seek, so a seek is left as a request that it picks up on its next turn. Sound must be set up
 * before the worker starts, and the worker joined before anything is freed.
 */
#include "platform/movie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace platform {

namespace {

constexpr int kIoBufferSize = 32768;
// At 40 ms a picture this is seven or eight pictures in hand, enough to ride over a slow one
// without holding much memory.
constexpr int64_t kDecodeLeadMs = 300;  // pictures and sound decoded ahead of the clock
constexpr int64_t kSoundLeadMs = 60;    // sound handed to the mixer ahead of the clock
constexpr int64_t kMaxPendingSoundMs = 3000;
// Bounds memory when pictures lie very close in time: at the largest side allowed, one picture
// takes 4096 x 4096 x 3 bytes, about 50 MB.
constexpr size_t kMaxPictures = 32;
constexpr int kMaxSampleRate = 384000;

// Demuxers of one plain file each. Those that read lists of other files or
// URLs (concat, hls, dash, ffmetadata, image sequences, sdp, ...) are not here.
const char* const kAllowedDemuxers[] = {"mpeg", "mpegts",   "mpegvideo", "m4v", "avi", "mov",
                                        "mp4",  "matroska", "webm",      "asf", "flv", "ogg",
                                        "h264", "hevc",     "wav",       "mp3"};

// One match in the list is enough, so "matroska,webm" passes on its first name. Names are compared
// whole, not by prefix, and a null or empty list matches nothing.
bool DemuxerAllowed(const char* names) {
  // A demuxer's name may list several ("mov,mp4,m4a,3gp,3g2,mj2").
  std::string all = names ? names : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (const char* ok : kAllowedDemuxers)
      if (one == ok) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// ---- where the bytes come from ----------------------------------------------------

struct Source {
  std::FILE* file = nullptr;
  const uint8_t* data = nullptr;  // a block in memory when there is no file
  // The memory branch and relative seeks depend on pos, so both callbacks keep it in step, for a
  // file as well.
  int64_t size = 0, pos = 0;
};

int ReadSource(void* opaque, uint8_t* buf, int n) {
  Source* s = static_cast<Source*>(opaque);
  if (n <= 0) return 0;
  size_t got = 0;
  if (s->file) {
    got = std::fread(buf, 1, size_t(n), s->file);
  } else {
    int64_t left = s->size - s->pos;
    // At or past the end left is 0 or less, and the clamp turns that into a read of nothing
    // instead of a huge unsigned count.
    got = size_t(std::clamp<int64_t>(left, 0, n));
    if (got) std::memcpy(buf, s->data + s->pos, got);
  }
  s->pos += int64_t(got);
  // The end must be told by AVERROR_EOF, since ffmpeg does not take a count of 0 as the end. A
  // short read is fine: with 100 bytes left and 32768 asked for, 100 is returned and the next call
  // reports the end.
  return got ? int(got) : AVERROR_EOF;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  Source* s = static_cast<Source*>(opaque);
  // ffmpeg may add this flag to whence as a hint; left in, it would spoil the comparisons below.
  whence &= ~AVSEEK_FORCE;
  // A question, not a move: the size is returned and the position stays.
  if (whence == AVSEEK_SIZE) return s->size;
  int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->pos + offset : s->size + offset;
  // Going exactly to the end is allowed, and the next read then reports it. A refused seek leaves
  // pos as it was.
  if (to < 0 || to > s->size) return AVERROR(EINVAL);
  if (s->file && fseeko(s->file, off_t(to), SEEK_SET) != 0) return AVERROR(EIO);
  s->pos = to;
  return to;
}

// A demuxer never opens another file, URL or device.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// ---- decoding ---------------------------------------------------------------------

struct Picture {
  int64_t ms = 0;
  // Given out when the picture joins the movie's queue, not by the decoder; until then it is 0.
  uint64_t serial = 0;
  std::vector<uint8_t> rows;  // top-down, width x 3 bytes each
};

struct SoundChunk {
  int64_t ms = 0;
  std::vector<int16_t> samples;  // interleaved in the device's channels
  // Lets a chunk be written in parts: after 600 of 1000 frames were taken, the next write starts
  // at frame 600.
  size_t used = 0;               // frames handed on already
};

struct Decoded {
  std::vector<Picture> pictures;
  std::vector<SoundChunk> sound;
};

// Rounds to the nearest millisecond: 3003 ticks of 1/90000 s are 33.37 ms and give 33.
int64_t ToMs(int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }

// Everything ffmpeg holds for one movie; the worker's alone once it runs.
struct Decoder {
  Source src;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  int video_index = -1, audio_index = -1;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int width = 0, height = 0;
  int out_rate = 44100, out_channels = 2;
  // The file's own start time, taken off each timestamp and added back when seeking, so that the
  // movie's clock starts at 0 even if the file's does not.
  int64_t origin_ms = 0;
  int64_t frame_ms = 40;
  // Where the next picture or sound is placed when its frame carries no timestamp.
  int64_t last_picture_ms = -1, sound_end_ms = 0;
  // What the resampler was made for: a frame of another layout, format or
  // rate makes it anew.
  AVChannelLayout swr_layout{};
  int swr_format = -1, swr_rate = 0;
  bool flushed = false;
  bool sound_bad = false;

  // Also runs on a half-opened decoder, so each member may still be null here. The format context
  // goes before io, which it reads through, and the file goes last because io's callbacks use it.
  ~Decoder() {
    av_channel_layout_uninit(&swr_layout);
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&fmt);
    if (io) {
      // With custom I/O, closing the input leaves io to its owner, and freeing io does not free
      // its buffer. The pointer is taken from io because ffmpeg may have replaced the buffer first
      // allocated.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (src.file) std::fclose(src.file);
  }
};

AVCodecContext* OpenCodec(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  // Decoding stays on the calling thread, with no further threads per codec.
  c->thread_count = 1;
  if (avcodec_parameters_to_context(c, st->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Opens what the decoder's source holds.
bool OpenDecoder(Decoder& d, std::string* why) {
  QuietLibraries();
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return Fail(why, "out of memory");
  // io keeps a pointer to d.src, so the Decoder must not move in memory from here on. The null
  // between the callbacks is the write function: the stream is read only.
  d.io = avio_alloc_context(buffer, kIoBufferSize, 0, &d.src, ReadSource, nullptr, SeekSource);
  if (!d.io) {
    av_free(buffer);
    return Fail(why, "out of memory");
  }
  const AVInputFormat* in = nullptr;
  // The format is found before anything is opened, so its name can be checked before its demuxer
  // parses any headers.
  if (av_probe_input_buffer2(d.io, &in, "", nullptr, 0, 0) < 0 || !in)
    return Fail(why, "not a movie format the system reads");
  if (!DemuxerAllowed(in->name)) return Fail(why, std::string("the ") + in->name + " format is not read");
  d.fmt = avformat_alloc_context();
  if (!d.fmt) return Fail(why, "out of memory");
  d.fmt->pb = d.io;
  d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.fmt->io_open = RefuseNestedOpen;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  // On failure ffmpeg frees the context and sets d.fmt to null, so the destructor has nothing left
  // to close.
  int r = avformat_open_input(&d.fmt, nullptr, in, &opts);
  av_dict_free(&opts);
  if (r < 0) return Fail(why, "the movie's headers do not read");
  if (avformat_find_stream_info(d.fmt, nullptr) < 0) return Fail(why, "the movie's streams do not read");
  // Everything is discarded first and only the streams that get a codec are turned on again, so
  // the demuxer can skip packets nobody decodes.
  for (unsigned i = 0; i < d.fmt->nb_streams; ++i) d.fmt->streams[i]->discard = AVDISCARD_ALL;
  int v = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v >= 0) {
    const AVCodecParameters* par = d.fmt->streams[v]->codecpar;
    // A picture stream that is too large or has no codec is passed over, not fatal: the movie may
    // still play as sound alone.
    if (par->width > 0 && par->height > 0 && par->width <= kMaxMovieSide && par->height <= kMaxMovieSide &&
        (d.video = OpenCodec(d.fmt->streams[v]))) {
      d.video_index = v;
      d.width = par->width;
      d.height = par->height;
      AVRational fr = d.fmt->streams[v]->avg_frame_rate;
      // The length of one picture from the average rate: 25/1 gives 40 ms, 30000/1001 gives 33.
      // The clamp keeps it from 1 to 1000, so guessed times always move forward.
      if (fr.num > 0 && fr.den > 0) d.frame_ms = std::clamp<int64_t>(av_rescale(1000, fr.den, fr.num), 1, 1000);
      d.fmt->streams[v]->discard = AVDISCARD_DEFAULT;
    }
  }
  int a = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (a >= 0) {
    const AVCodecParameters* par = d.fmt->streams[a]->codecpar;
    if (par->sample_rate > 0 && par->sample_rate <= kMaxSampleRate && par->ch_layout.nb_channels > 0 &&
        (d.audio = OpenCodec(d.fmt->streams[a]))) {
      d.audio_index = a;
      d.fmt->streams[a]->discard = AVDISCARD_DEFAULT;
    }
  }
  if (d.video_index < 0 && d.audio_index < 0) return Fail(why, "the movie holds no picture or sound that decodes");
  d.frame = av_frame_alloc();
  d.packet = av_packet_alloc();
  if (!d.frame || !d.packet) return Fail(why, "out of memory");
  if (d.fmt->start_time != AV_NOPTS_VALUE) d.origin_ms = ToMs(d.fmt->start_time, AV_TIME_BASE_Q);
  return true;
}

int64_t DurationMs(const Decoder& d) {
  if (d.fmt->duration == AV_NOPTS_VALUE || d.fmt->duration <= 0) return 0;
  return ToMs(d.fmt->duration, AV_TIME_BASE_Q);
}

void TakePicture(Decoder& d, Decoded* out) {
  AVFrame* f = d.frame;
  // Checked for each frame, as a stream can change its size midway and need not keep to what its
  // header said.
  if (f->width <= 0 || f->height <= 0 || f->width > kMaxMovieSide || f->height > kMaxMovieSide || f->format < 0)
    return;
  int64_t ts = f->best_effort_timestamp;
  AVRational tb = d.fmt->streams[d.video_index]->time_base;
  // Without a timestamp the picture follows the last one by one picture length: after 400 ms at 25
  // a second comes 440.
  int64_t ms = ts == AV_NOPTS_VALUE ? d.last_picture_ms + d.frame_ms : ToMs(ts, tb) - d.origin_ms;
  // The context is reused while size and format stay the same and made anew when they change. The
  // output keeps the size found at opening, which MovieCopyFrame counts on when it copies rows.
  d.sws = sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format), d.width, d.height,
                               AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!d.sws) return;
  Picture p;
  p.ms = ms;
  // A little room past the end: the scaler may write whole vectors.
  p.rows.resize(size_t(d.width) * size_t(d.height) * 3 + 64);
  uint8_t* dst[4] = {p.rows.data(), nullptr, nullptr, nullptr};
  int lines[4] = {d.width * 3, 0, 0, 0};
  if (sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, lines) <= 0) return;
  // Moved on only once the picture is really there, so a failed one does not shift the times
  // guessed after it.
  d.last_picture_ms = ms;
  out->pictures.push_back(std::move(p));
}

void TakeSound(Decoder& d, Decoded* out) {
  if (d.sound_bad) return;
  AVFrame* f = d.frame;
  if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->sample_rate > kMaxSampleRate) return;
  const int channels = f->ch_layout.nb_channels;
  if (channels <= 0 || channels > AV_NUM_DATA_POINTERS || f->format < 0 || !f->extended_data) return;
  const AVSampleFormat format = AVSampleFormat(f->format);
  // Planar sound has one pointer per channel, interleaved sound a single one for all; each that
  // the resampler will read is checked.
  const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
  for (int k = 0; k < planes; ++k)
    if (!f->extended_data[k]) return;
  if (!d.swr || av_channel_layout_compare(&d.swr_layout, &f->ch_layout) != 0 || d.swr_format != f->format ||
      d.swr_rate != f->sample_rate) {
    swr_free(&d.swr);
    av_channel_layout_uninit(&d.swr_layout);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, d.out_channels);
    if (swr_alloc_set_opts2(&d.swr, &layout, AV_SAMPLE_FMT_S16, d.out_rate, &f->ch_layout, format, f->sample_rate,
                            0, nullptr) < 0 ||
        swr_init(d.swr) < 0 || av_channel_layout_copy(&d.swr_layout, &f->ch_layout) < 0) {
      // With no resampler left, the next frame tries to build one again.
      swr_free(&d.swr);
      return;  // this frame's sound is left out
    }
    d.swr_format = f->format;
    d.swr_rate = f->sample_rate;
  }
  int64_t ts = f->best_effort_timestamp;
  AVRational tb = d.fmt->streams[d.audio_index]->time_base;
  int64_t ms = ts == AV_NOPTS_VALUE ? d.sound_end_ms : ToMs(ts, tb) - d.origin_ms;
  // Frames the output may need: those still held in the resampler plus the new ones, at the
  // device's rate, rounded up. 1024 samples at 48000 with no delay become 940.8 at 44100, so room
  // is 941.
  int64_t room = av_rescale_rnd(swr_get_delay(d.swr, f->sample_rate) + f->nb_samples, d.out_rate,
                                f->sample_rate, AV_ROUND_UP);
  if (room <= 0 || room > kMaxSampleRate * 4) return;
  SoundChunk c;
  c.ms = ms;
  c.samples.resize(size_t(room) * size_t(d.out_channels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(c.samples.data());
  int got = swr_convert(d.swr, &dst, int(room), const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    // A failed conversion ends this decoder's sound for good, even after a seek; pictures go on.
    d.sound_bad = true;
    return;
  }
  // The resampler may keep all it was given for the next call; that is no error.
  if (got == 0) return;
  c.samples.resize(size_t(got) * size_t(d.out_channels));
  d.sound_end_ms = ms + int64_t(got) * 1000 / d.out_rate;
  out->sound.push_back(std::move(c));
}

// One packet can yield no frame or several, so frames are taken until the codec wants more input
// or is finished. Each must be released before the frame is used again.
void Drain(Decoder& d, AVCodecContext* c, Decoded* out) {
  while (avcodec_receive_frame(c, d.frame) == 0) {
    if (c == d.video) TakePicture(d, out);
    else TakeSound(d, out);
    av_frame_unref(d.frame);
  }
}

// One packet decoded; false once the data has ended (the decoders drained).
bool Step(Decoder& d, Decoded* out) {
  if (d.flushed) return false;
  if (av_read_frame(d.fmt, d.packet) < 0) {
    for (AVCodecContext* c : {d.video, d.audio}) {
      if (!c) continue;
      // A null packet tells the codec that no more input follows, and it then lets go of the
      // frames it kept for reordering.
      avcodec_send_packet(c, nullptr);
      Drain(d, c, out);
    }
    d.flushed = true;
    return false;
  }
  AVCodecContext* c = d.packet->stream_index == d.video_index   ? d.video
                      : d.packet->stream_index == d.audio_index ? d.audio
                                                                : nullptr;
  // A packet the codec refuses is skipped, so one damaged packet does not stop the movie.
  if (c && avcodec_send_packet(c, d.packet) >= 0) Drain(d, c, out);
  av_packet_unref(d.packet);
  return true;
}

// Lands at or before ms, usually on a key frame, since later pictures cannot be decoded without
// it; TakeDecodedLocked sorts out what comes too early. If the format cannot seek by time, it
// starts again from the first byte.
void SeekDecoder(Decoder& d, int64_t ms) {
  int64_t ts = av_rescale_q(ms + d.origin_ms, AVRational{1, 1000}, AV_TIME_BASE_Q);
  if (av_seek_frame(d.fmt, -1, ts, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(d.fmt, -1, 0, AVSEEK_FLAG_BYTE);
  for (AVCodecContext* c : {d.video, d.audio})
    if (c) avcodec_flush_buffers(c);
  // Samples still held from the old place would otherwise sound at the new one.
  swr_free(&d.swr);
  av_channel_layout_uninit(&d.swr_layout);
  d.flushed = false;
  d.last_picture_ms = -1;
  d.sound_end_ms = ms;
}

}  // namespace

// ---- the movie -------------------------------------------------------------------------

struct MovieFile {
  MovieInfo info;
  Decoder dec;
  // Guards everything below it. dec is used by the worker without the lock; the few of its fields
  // that other code reads, such as out_rate and frame_ms, are settled before the worker starts, as
  // is info.
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  // the clock
  bool running = false;
  // While running, the position is base_pos plus the time since base_time; while halted it is
  // base_pos alone.
  int64_t base_pos = 0;
  uint32_t base_time = 0;
  int64_t stop = -1;
  // what was decoded for the clock's place
  bool seek_pending = false;
  int64_t seek_to = 0;
  int64_t skip_before = 0;  // after a seek: what lies before it is not shown
  std::deque<Picture> pictures;
  std::deque<SoundChunk> sound;
  // Starts at 1 because 0 tells the caller there is no picture, and goes on through seeks, so a
  // new picture never carries an old number.
  uint64_t next_serial = 1;
  // The latest start time of any picture or sound queued since the last seek; the worker compares
  // it with the clock to see whether to decode on.
  int64_t decoded_until = -1;
  bool eof = false;
  int64_t data_end = 0;
  // the sound's way to the mixer
  AudioStreamId stream = 0;
  int32_t volume = 0;
  std::thread worker;
};

namespace {

// Under the movie's lock.
int64_t PositionLocked(const MovieFile* m) {
  int64_t p = m->base_pos;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  if (m->running) p += int64_t(uint32_t(TimeGetTime() - m->base_time));
  if (m->stop >= 0) p = std::min(p, m->stop);
  // The end of the data holds the clock, but not below base_pos: after a seek to 10000 in a movie
  // of 8000 ms the position stays 10000 and does not jump back.
  if (m->eof) p = std::min(p, std::max(m->data_end, m->base_pos));
  return p;
}

bool AtEndLocked(const MovieFile* m) {
  int64_t p = PositionLocked(m);
  return (m->stop >= 0 && p >= m->stop) || (m->eof && p >= m->data_end);
}

// The picture due at p: the last whose time is not after it (the first one
// before any is due). The older ones go.
const Picture* DueLocked(MovieFile* m, int64_t p) {
  // With pictures at 0, 40 and 80 and p at 50, the one at 0 is erased and the one at 40 returned.
  // The pointer is good only while the lock is held, and going back in time needs a seek, as
  // erased pictures are gone.
  if (m->pictures.empty()) return nullptr;
  size_t k = 0;
  while (k + 1 < m->pictures.size() && m->pictures[k + 1].ms <= p) ++k;
  m->pictures.erase(m->pictures.begin(), m->pictures.begin() + std::ptrdiff_t(k));
  return &m->pictures.front();
}

void HandSoundLocked(MovieFile* m, int64_t p) {
  if (!m->stream) {
    m->sound.clear();
    return;
  }
  while (!m->sound.empty() && m->running) {
    SoundChunk& c = m->sound.front();
    // Chunks are in order of time, so the first one that is too early ends the loop.
    if (c.ms > p + kSoundLeadMs) break;
    const size_t channels = size_t(m->dec.out_channels);
    const size_t frames = c.samples.size() / channels;
    uint32_t took = AudioStreamWrite(m->stream, c.samples.data() + c.used * channels, uint32_t(frames - c.used));
    c.used += took;
    if (c.used < frames) break;  // the mixer's ring is full: later
    m->sound.pop_front();
  }
  // Sound the mixer does not take (nothing plays it) is not kept for ever.
  while (!m->sound.empty() && m->sound.back().ms - m->sound.front().ms > kMaxPendingSoundMs) m->sound.pop_front();
}

void TakeDecodedLocked(MovieFile* m, Decoded& got) {
  for (Picture& p : got.pictures) {
    m->decoded_until = std::max(m->decoded_until, p.ms);
    // After a seek to 1000, pictures at 920 and 960 come first: 960 replaces 920 and stays, so
    // there is something to show if none lies exactly at 1000.
    if (p.ms < m->skip_before && !m->pictures.empty() && m->pictures.back().ms < m->skip_before)
      m->pictures.pop_back();  // only the last picture before the place sought is kept
    p.serial = m->next_serial++;
    // The last picture is due for its full length: one at 960 with 40 ms puts the end at 1000.
    m->data_end = std::max(m->data_end, p.ms + m->dec.frame_ms);
    m->pictures.push_back(std::move(p));
  }
  for (SoundChunk& c : got.sound) {
    const int64_t end = c.ms + int64_t(c.samples.size() / size_t(m->dec.out_channels)) * 1000 / m->dec.out_rate;
    m->decoded_until = std::max(m->decoded_until, c.ms);
    m->data_end = std::max(m->data_end, end);
    // A chunk that reaches past the place sought is kept whole, so sound may begin slightly before
    // it.
    if (end <= m->skip_before) continue;
    m->sound.push_back(std::move(c));
  }
}

void WorkerBody(MovieFile* m) {
  std::unique_lock<std::mutex> lock(m->mu);
  while (!m->quit) {
    if (m->seek_pending) {
      m->seek_pending = false;
      const int64_t to = m->seek_to;
      // Seeking and decoding can take long; without the lock held, the main thread can still read
      // the clock and the current picture.
      lock.unlock();
      SeekDecoder(m->dec, to);
      lock.lock();
      continue;
    }
    const int64_t p = PositionLocked(m);
    HandSoundLocked(m, p);
    DueLocked(m, p);
    // Decoding waits when the end is reached, when enough lies ahead of the clock, or when the
    // picture queue is full. DueLocked has just made room by dropping the past ones.
    const bool want = !m->eof && m->decoded_until < p + kDecodeLeadMs && m->pictures.size() < kMaxPictures;
    if (!want) {
      // The short limit matters: nobody signals as the clock moves on, so the worker has to look
      // again by itself to hand over sound and decode more.
      m->cv.wait_for(lock, std::chrono::milliseconds(5));
      continue;
    }
    lock.unlock();
    Decoded got;
    const bool more = Step(m->dec, &got);
    lock.lock();
    // MovieSeek may have emptied the queues while the lock was off. Taking this result would put
    // old pictures, or an old end of data, into the new place.
    if (m->seek_pending) continue;  // decoded for a place that is no longer wanted
    TakeDecodedLocked(m, got);
    // Set under the same lock as the last pictures, so no reader sees the end before data_end
    // covers them.
    if (!more) m->eof = true;
    m->cv.notify_all();
  }
}

const PcmFormat kDeviceFormats[] = {{2, 44100, 16}, {2, 22050, 16}, {1, 22050, 16}};

// The movie's sound stream on the device, which is opened if it is not. The
// first stream gives the resampler the device's format; the device may be
// closed under the movie later (the sound system lets it go when a movie
// stops the game's sounds, and the movie loaded before plays on), and then
// the sound goes to the device opened again, from the clock's place on.
void OpenSoundLocked(MovieFile* m, bool first) {
  // Setting the volume doubles as the test whether the stream still exists; a false result leads
  // on to opening a new one.
  if (!m->info.has_audio || (m->stream && AudioStreamSetVolume(m->stream, m->volume))) return;
  AudioDeviceInfo dev;
  PcmFormat f;
  if (!AudioOpen(kDeviceFormats, 3, &dev) || !AudioDeviceFormat(&f)) return;
  if (first) {
    m->dec.out_rate = f.samples_per_second;
    m->dec.out_channels = f.channels;
  } else if (f.channels != m->dec.out_channels || f.samples_per_second != m->dec.out_rate) {
    return;
  }
  m->stream = AudioStreamOpen(f, uint32_t(f.samples_per_second / 2));
  if (!m->stream) return;
  AudioStreamSetVolume(m->stream, m->volume);
  const int64_t p = PositionLocked(m);
  // Sound that is wholly over by the clock's place is dropped, so the new stream does not start
  // late and lag behind the pictures.
  while (!m->sound.empty()) {
    const SoundChunk& c = m->sound.front();
    const int64_t end = c.ms + int64_t(c.samples.size() / size_t(m->dec.out_channels)) * 1000 / m->dec.out_rate;
    if (end > p) break;
    m->sound.pop_front();
  }
}

}  // namespace

MovieFile* MovieOpen(const std::string& path, std::string* why) {
  auto m = std::make_unique<MovieFile>();
  m->dec.src.file = OpenFile(path, "rb").release();  // a named pipe is refused, not waited on
  if (!m->dec.src.file) {
    if (why) *why = "the file does not open";
    return nullptr;
  }
  // Until release below, each early return destroys the movie, and with it the file and whatever
  // ffmpeg has opened.
  if (fseeko(m->dec.src.file, 0, SEEK_END) != 0) return Fail(why, "the file does not seek"), nullptr;
  m->dec.src.size = int64_t(ftello(m->dec.src.file));
  std::rewind(m->dec.src.file);
  if (m->dec.src.size <= 0) return Fail(why, "the file is empty"), nullptr;
  if (!OpenDecoder(m->dec, why)) return nullptr;
  m->info.width = m->dec.width;
  m->info.height = m->dec.height;
  m->info.duration_ms = DurationMs(m->dec);
  m->info.has_audio = m->dec.audio_index >= 0;
  // Has to come before the thread starts, because it sets the rate and channel count that the
  // resampler is built with.
  OpenSoundLocked(m.get(), true);  // the worker does not run yet
  m->base_time = TimeGetTime();
  MovieFile* raw = m.release();
  raw->worker = std::thread(WorkerBody, raw);
  return raw;
}

void MovieClose(MovieFile* m) {
  if (!m) return;
  {
    std::lock_guard<std::mutex> lock(m->mu);
    m->quit = true;
  }
  m->cv.notify_all();
  // The worker finishes the packet in hand first. Only then may the stream it writes to be closed
  // and the movie deleted.
  if (m->worker.joinable()) m->worker.join();
  if (m->stream) AudioStreamClose(m->stream);
  delete m;
}

MovieInfo MovieGetInfo(const MovieFile* m) { return m ? m->info : MovieInfo{}; }

void MovieRun(MovieFile* m) {
  std::lock_guard<std::mutex> lock(m->mu);
  // Done even when the movie already runs, so that calling this again brings back sound whose
  // stream was lost.
  OpenSoundLocked(m, false);
  // Setting base_time again on a running clock would throw away the time run since then.
  if (m->running) return;
  m->base_time = TimeGetTime();
  m->running = true;
  m->cv.notify_all();
}

void MovieHalt(MovieFile* m) {
  std::lock_guard<std::mutex> lock(m->mu);
  // Has to be read while running is still true, or the time since base_time would be lost.
  m->base_pos = PositionLocked(m);
  m->running = false;
}

void MovieSeek(MovieFile* m, int64_t ms) {
  std::lock_guard<std::mutex> lock(m->mu);
  ms = std::max<int64_t>(ms, 0);
  m->base_pos = ms;
  m->base_time = TimeGetTime();
  m->seek_pending = true;
  m->seek_to = ms;
  // The stop position and the running state outlive a seek: a running movie goes on from ms, and
  // one sought past its stop reports the stop.
  m->skip_before = ms;
  m->pictures.clear();
  m->sound.clear();
  m->decoded_until = -1;
  m->eof = false;
  m->data_end = 0;
  m->cv.notify_all();
}

void MovieSetStop(MovieFile* m, int64_t ms) {
  std::lock_guard<std::mutex> lock(m->mu);
  // The clock is settled under the old stop first. If it was held at 1000 while 1500 ms went by,
  // lifting the stop goes on from 1000 and does not jump to 1500.
  m->base_pos = PositionLocked(m);
  m->base_time = TimeGetTime();
  m->stop = ms < 0 ? -1 : ms;
}

int64_t MoviePosition(MovieFile* m) {
  std::lock_guard<std::mutex> lock(m->mu);
  return PositionLocked(m);
}

bool MovieIsRunning(MovieFile* m) {
  std::lock_guard<std::mutex> lock(m->mu);
  // running itself stays set at the end, so a later stop position or a seek back lets the movie go
  // on without MovieRun.
  return m->running && !AtEndLocked(m);
}

bool MovieAtEnd(MovieFile* m) {
  std::lock_guard<std::mutex> lock(m->mu);
  return AtEndLocked(m);
}

void MovieSetVolume(MovieFile* m, int32_t hundredths_db) {
  std::lock_guard<std::mutex> lock(m->mu);
  // Kept even when there is no stream, for OpenSoundLocked to apply to one opened later.
  m->volume = std::clamp(hundredths_db, kMinVolume, 0);
  if (m->stream) AudioStreamSetVolume(m->stream, m->volume);
}

uint64_t MovieFrameSerial(MovieFile* m) {
  std::lock_guard<std::mutex> lock(m->mu);
  const Picture* p = DueLocked(m, PositionLocked(m));
  return p ? p->serial : 0;
}

bool MovieCopyFrame(MovieFile* m, uint8_t* out, size_t stride, bool bottom_up) {
  std::lock_guard<std::mutex> lock(m->mu);
  const Picture* p = DueLocked(m, PositionLocked(m));
  if (!p || !out) return false;
  const size_t row = size_t(m->info.width) * 3;
  if (stride < row) return false;
  for (int y = 0; y < m->info.height; ++y) {
    // Bottom-up, the first decoded row goes to the last place: with 240 rows, row 0 is written at
    // 239 x stride.
    const size_t to = size_t(bottom_up ? m->info.height - 1 - y : y) * stride;
    std::memcpy(out + to, p->rows.data() + size_t(y) * row, row);
  }
  return true;
}

void MovieSyncForTests(MovieFile* m) {
  std::unique_lock<std::mutex> lock(m->mu);
  m->cv.wait_for(lock, std::chrono::seconds(10), [m] {
    if (m->eof) return true;
    // The queues were emptied for the new place, so nothing in them can answer yet.
    if (m->seek_pending) return false;
    const int64_t p = PositionLocked(m);
    if (m->dec.video_index >= 0) {
      // A picture later than p shows that the one due at p has been decoded too, as pictures
      // arrive in order of time.
      for (const Picture& pic : m->pictures)
        if (pic.ms > p) return true;
      return false;
    }
    return m->decoded_until > p;
  });
}

bool MovieDecodeCheck(const uint8_t* data, size_t size, int frames, std::string* why) {
  Decoder d;
  // The bytes are borrowed, not copied, and must last until the call returns.
  d.src.data = data;
  d.src.size = int64_t(size);
  if (size == 0) return Fail(why, "no bytes");
  if (!OpenDecoder(d, why)) return false;
  int taken = 0;
  // The second limit ends the loop on data whose packets yield nothing: for 10 frames at most 80
  // packets are read. Decoding too little is no failure; only bytes that do not open return false.
  for (int packets = 0; taken < frames && packets < frames * 8; ++packets) {
    Decoded got;
    bool more = Step(d, &got);
    taken += int(got.pictures.size() + got.sound.size());
    if (!more) break;
  }
  return true;
}

}  // namespace platform
