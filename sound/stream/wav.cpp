/*
 * Reads the chunk list of a RIFF WAV resource into the fields a stream needs, and decodes
 * Microsoft ADPCM blocks into 16-bit PCM. One templated chunk walker serves both a file held in
 * memory and a resource opened by name. It accepts a format only after CheckFormat, so later code
 * may divide by the block align. Opening records where the sample data lie and reads none of them.
 * The decoder keeps nothing between calls, so its input must start at a block header; refill units
 * are cut to whole blocks.
 */
#include "sound/stream/wav.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "runtime/resources/filelookup.h"

namespace {

constexpr int32_t kPcmUnit = 35280;    // 0.2 s of 44.1 kHz stereo 16-bit
constexpr int32_t kAdpcmUnit = 8820;   // a quarter of it, decoding to four times as much

// The header reader walks the chunks through one of these.
class SpanReader {
 public:
  explicit SpanReader(std::span<const uint8_t> data) : data_(data) {}
  size_t Read(void* buf, size_t n) {
    // Seek keeps pos_ within 0 ... size, so this subtraction cannot wrap; at the end the count
    // returned falls to 0.
    n = std::min(n, data_.size() - size_t(pos_));
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += int64_t(n);
    return n;
  }
  bool Seek(int64_t pos) {
    if (pos < 0 || pos > int64_t(data_.size())) return false;
    pos_ = pos;
    return true;
  }
  int64_t Tell() const { return pos_; }
  int64_t Size() const { return int64_t(data_.size()); }

 private:
  std::span<const uint8_t> data_;
  int64_t pos_ = 0;
};

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// What a "fmt " chunk must hold for its format tag.
bool CheckFormat(const std::vector<uint8_t>& f, std::string* why) {
  if (f.size() < 14) return Fail(why, "the \"fmt \" chunk is shorter than 14 bytes");
  uint16_t tag = Le16(f.data());
  if (Le16(f.data() + 2) == 0) return Fail(why, "the format has 0 channels");
  if (Le32(f.data() + 8) == 0) return Fail(why, "the format has a byte rate of 0");
  if (Le16(f.data() + 12) == 0) return Fail(why, "the format has a block align of 0");
  if (tag == 1 && f.size() < 16) return Fail(why, "the PCM \"fmt \" chunk has no bits per sample");
  if (tag == 2) {
    if (f.size() < 22) return Fail(why, "the ADPCM \"fmt \" chunk has no coefficient count");
    if (22 + size_t(Le16(f.data() + 20)) * 4 > f.size())
      return Fail(why, "the ADPCM coefficient table runs past its chunk");
  }
  return true;
}

// On success the reader is left at the first byte of the sample data. Read must return a short
// count at the end, and Tell, Seek and Size must count from the same start.
template <class Reader>
bool ReadHeader(Reader& r, WavHeader* out, std::string* why) {
  uint8_t riff[12];
  if (r.Read(riff, 12) != 12) return Fail(why, "shorter than its RIFF header");
  bool have_format = false;
  for (;;) {
    uint8_t head[8];
    if (r.Read(head, 8) != 8) return Fail(why, "no \"data\" chunk before the end of the file");
    uint32_t size = Le32(head + 4);
    int64_t left = r.Size() - r.Tell();
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // Tested before the resize, so a false size cannot ask for more memory than the resource has
      // bytes.
      if (int64_t(size) > left) return Fail(why, "the \"fmt \" chunk runs past the end of the file");
      out->format.resize(size);
      if (r.Read(out->format.data(), size) != size) return Fail(why, "the \"fmt \" chunk is cut short");
      if ((size & 1) && !r.Seek(std::min(r.Tell() + 1, r.Size()))) return Fail(why, "a pad byte cannot be skipped");
      have_format = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!have_format) return Fail(why, "no \"fmt \" chunk before the \"data\" chunk");
      if (!CheckFormat(out->format, why)) return false;
      if (int64_t(size) > left) return Fail(why, "the \"data\" chunk runs past the end of the file");
      out->data_offset = r.Tell();
      out->data_size = size;
      return true;
    } else {
      // Summed in 64 bits: 0xFFFFFFFF plus its pad byte would wrap to 0 in 32 bits and the walk
      // would go on inside the chunk.
      int64_t skip = int64_t(size) + (size & 1);
      if (skip > left) return Fail(why, "a chunk runs past the end of the file");
      if (!r.Seek(r.Tell() + skip)) return Fail(why, "a chunk cannot be skipped");
    }
  }
}

WaveFormat FormatFromChunk(const std::vector<uint8_t>& f) {
  WaveFormat w;
  w.tag = Le16(f.data());
  w.channels = Le16(f.data() + 2);
  w.samples_per_second = Le32(f.data() + 4);
  w.avg_bytes_per_second = Le32(f.data() + 8);
  w.block_align = Le16(f.data() + 12);
  w.bits_per_sample = f.size() >= 16 ? Le16(f.data() + 14) : 0;
  w.extra_size = 0;
  return w;
}

}  // namespace

bool ParseWavHeader(std::span<const uint8_t> file, WavHeader* out, std::string* why) {
  SpanReader r(file);
  return ReadHeader(r, out, why);
}

int StreamOpenWav(SoundStream* s, std::string_view name, std::string* path_slot, std::string* why) {
  if (platform::SjisFindStr(name, ".wav") == std::string_view::npos) {
    if (why) *why = "not a \".wav\" name";
    return -1;
  }
  WavHeader h;
  {
    ResourceStream f = TryOpenResource(name);  // as Ffopen off the main thread: no box
    if (!f) {
      if (why) *why = "not found";
      return 1;
    }
    // On failure neither the stream nor the path slot has been touched yet.
    if (!ReadHeader(f, &h, why)) return 1;
    if (path_slot->empty()) *path_slot = ResolveFilePath(name);
    // The data are read later from the file that holds them, at this offset.
    s->data_offset = f.FileOffset() - f.Tell() + h.data_offset;
  }
  uint16_t align = Le16(h.format.data() + 12);
  s->source_format = std::move(h.format);
  s->data_position = 0;
  s->pass_ended = 0;
  // Drops a partial last block: 1003 bytes at an align of 4 give 1000. The cap is the largest
  // multiple of the align that the signed field holds.
  s->data_length = int32_t(std::min<uint32_t>(h.data_size - h.data_size % align, INT32_MAX - INT32_MAX % align));
  WaveFormat source = FormatFromChunk(s->source_format);
  if (source.tag == 1) {
    s->output_format = source;
    s->unit = kPcmUnit - kPcmUnit % align;
    s->output_unit = s->unit;
  } else {
    s->output_format = Pcm16Format(source.channels, source.samples_per_second);
    // With an align of 1024 this is 8820 - 628 = 8192, and the output unit 32768.
    s->unit = kAdpcmUnit - kAdpcmUnit % align;
    s->output_unit = 4 * s->unit;
  }
  return 0;
}

size_t AdpcmDecode(std::span<const uint8_t> fmt, std::span<const uint8_t> in, std::span<uint8_t> out) {
  // Step factors in 256ths, indexed by the unsigned code: 230 shrinks the step to about 0.9 of
  // itself, 768 (code 8, which means -8) triples it.
  static const int kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
  if (fmt.size() < 22 || Le16(fmt.data()) != 2) return 0;
  const int channels = Le16(fmt.data() + 2);
  if (channels != 1 && channels != 2) return 0;
  const int samples_per_block = Le16(fmt.data() + 18);
  const size_t coefficients = std::min<size_t>(Le16(fmt.data() + 20), (fmt.size() - 22) / 4);
  const unsigned predictors = Le16(fmt.data() + 20) & 0xFF;
  const size_t header = 7 * size_t(channels);
  // The first two samples of each channel sit in the block header: a mono block of 500 samples has
  // 498 codes in 249 bytes, 256 bytes with its header.
  const size_t codes = samples_per_block > 2 ? size_t(samples_per_block - 2) * channels : 0;  // nibbles

  size_t frames = 0;
  const size_t frame_capacity = out.size() / (2 * size_t(channels));
  auto put = [&](const int* samples) {
    if (frames >= frame_capacity) return false;
    for (int c = 0; c < channels; ++c) {
      uint8_t* p = out.data() + (frames * channels + c) * 2;
      p[0] = uint8_t(samples[c]);
      p[1] = uint8_t(samples[c] >> 8);
    }
    ++frames;
    return true;
  };

  size_t pos = 0;
  while (pos + header <= in.size()) {
    // Each field is stored for all channels before the next one: predictors, steps, newer samples,
    // older samples. In stereo they start at bytes 0, 2, 6 and 10.
    const uint8_t* h = in.data() + pos;
    int64_t coef1[2], coef2[2], step[2];
    int s1[2], s2[2];
    for (int c = 0; c < channels; ++c) {
      unsigned predictor = h[c];
      // The result is 0 even when earlier blocks have already been written to the output.
      if (predictor >= predictors) return 0;
      // The count's low byte bounds the index; the table bounds the read.
      if (predictor >= coefficients) return 0;
      coef1[c] = int16_t(Le16(fmt.data() + 22 + predictor * 4));
      coef2[c] = int16_t(Le16(fmt.data() + 24 + predictor * 4));
      step[c] = int16_t(Le16(h + channels + 2 * c));
      s1[c] = int16_t(Le16(h + 3 * channels + 2 * c));
      s2[c] = int16_t(Le16(h + 5 * channels + 2 * c));
    }
    pos += header;
    // s2 is the older sample, so it goes out first.
    if (!put(s2) || !put(s1)) break;
    int frame[2];
    size_t nibble = 0;
    bool cut = false;
    while (nibble < codes) {
      size_t byte = pos + nibble / 2;
      if (byte >= in.size()) {
        cut = true;
        break;
      }
      int c = int(nibble % size_t(channels));
      int code = (nibble & 1) ? (in[byte] & 0x0F) : (in[byte] >> 4);
      int signed_code = code >= 8 ? code - 16 : code;
      // Coefficients are in 256ths. With s1 = 1000, s2 = 500 and coefficients 512 and -256 the
      // prediction is 1500; code 15 counts as -1, so a step of 16 gives 1484. The next step, 230 *
      // 16 >> 8 = 14, is raised to 16.
      int64_t predicted = (s1[c] * coef1[c] + s2[c] * coef2[c]) >> 8;
      int sample = int(std::clamp<int64_t>(predicted + signed_code * step[c], -32768, 32767));
      // Past this every sample saturates anyway; the bound keeps the step finite.
      step[c] = std::clamp<int64_t>((kAdapt[code] * step[c]) >> 8, 16, int64_t(1) << 30);
      s2[c] = s1[c];
      s1[c] = sample;
      frame[c] = sample;
      ++nibble;
      if (c == channels - 1 && !put(frame)) {
        cut = true;
        break;
      }
    }
    if (cut) break;
    // Rounds up, since an odd number of codes leaves half a byte over: 497 codes take 249 bytes.
    pos += (codes + 1) / 2;
  }
  return frames * 2 * size_t(channels);
}
