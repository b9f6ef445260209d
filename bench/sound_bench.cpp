// Sound decoding and mixing speed: the stream's Ogg Vorbis decoder beside
// the bare library loop and the oggdec program on the same file, the ADPCM
// decoder, and the mixer with 8 streams of 44.1 kHz stereo. "x_realtime" is
// seconds of sound per second of one core; "core_pct" is the share of one
// core that playing in real time takes.
#include <benchmark/benchmark.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/process.h"
#include "runtime/resources/filelookup.h"
#include "sound/stream/ogg.h"
#include "sound/stream/stream_internal.h"
#include "sound/stream/wav.h"

namespace {

// Both generated files last this long and the decoders' x_realtime divides by it, so the sound
// made and the sound counted stay equal.
constexpr double kSeconds = 30.0;

// Makes the test sounds in a folder with a random name, so that runs side by side don't share it,
// and removes the folder on destruction. ok becomes true only if all three programs exit with 0;
// the && chain stops at the first failure, and oggenc needs the WAV that the first sox run wrote.
struct Files {
  std::string root, ogg, adpcm;
  bool ok = false;
  Files() {
    root = (std::filesystem::temp_directory_path() / ("tavoro-sound-bench-" + std::to_string(std::random_device{}())))
               .string();
    std::filesystem::create_directories(root);
    ogg = root + "/music.ogg";
    adpcm = root + "/speech.wav";
    std::string src = root + "/music.wav";
    std::string secs = std::to_string(kSeconds);
    ok = platform::RunProcess({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", secs, "pinknoise",
                               "sine", "440", "vol", "0.4"}) == 0 &&
         platform::RunProcess({"oggenc", "-Q", "-q", "4", "-o", ogg, src}) == 0 &&
         platform::RunProcess({"sox", "-D", "-n", "-r", "22050", "-c", "2", "-e", "ms-adpcm", adpcm, "synth", secs,
                               "pinknoise", "sine", "300", "vol", "0.4"}) == 0;
    // BM_OggStreamDecode opens its file by bare name, so lookup has to start from this folder.
    UnmountAllForTests();
    SetBaseFolder(root);
  }
  ~Files() { std::filesystem::remove_all(root); }
};

Files& Bench() {
  static Files f;
  return f;
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The library multiplies the value by the iteration count and divides by the elapsed time: 30 s of
// sound over 100 iterations in 10 s gives 300. That is CPU time unless the benchmark asks for real
// time.
benchmark::Counter RealTime(double seconds) {
  return benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OggStreamDecode(benchmark::State& state) {
  if (!Bench().ok) return state.SkipWithError("sox and oggenc are needed");
  size_t bytes = 0;
  for (auto _ : state) {
    // Opening and closing are timed too, as set-up and clean-up are in the bare loop. At 176,400
    // bytes a second, each read asks for 0.2 s of sound.
    OggDecoder* d = OggOpen("music.ogg", "", 0);
    while (!OggIsFinished(d)) bytes += OggRead(d, 35280).size();
    OggClose(d);
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["x_realtime"] = RealTime(kSeconds);
}
BENCHMARK(BM_OggStreamDecode)->Unit(benchmark::kMillisecond);

// The library's own decoding loop over the file in memory, converting as
// the stream does: the floor for the stream's decoder.
void BM_BareVorbisDecode(benchmark::State& state) {
  if (!Bench().ok) return state.SkipWithError("sox and oggenc are needed");
  std::vector<uint8_t> file = Slurp(Bench().ogg);
  std::vector<int16_t> out(8192);
  for (auto _ : state) {
    ogg_sync_state oy;
    ogg_stream_state os;
    ogg_page og;
    ogg_packet op;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_sync_init(&oy);
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    size_t at = 0;
    int headers = 0;
    bool stream = false, synth = false;
    for (;;) {
      int r = ogg_sync_pageout(&oy, &og);
      // Zero means no whole page is buffered yet: feed up to 4096 more bytes, or finish once the
      // file is used up.
      if (r == 0) {
        if (at >= file.size()) break;
        size_t n = std::min<size_t>(4096, file.size() - at);
        std::memcpy(ogg_sync_buffer(&oy, long(n)), file.data() + at, n);
        ogg_sync_wrote(&oy, long(n));
        at += n;
        continue;
      }
      // A negative result means bytes were skipped in search of a page, so ask again.
      if (r < 0) continue;
      // The stream state needs a serial number, which is known only from the first page.
      if (!stream) {
        ogg_stream_init(&os, ogg_page_serialno(&og));
        stream = true;
      }
      ogg_stream_pagein(&os, &og);
      while (ogg_stream_packetout(&os, &op) == 1) {
        // The first three packets are the Vorbis headers; synthesis can be set up only after the
        // third has completed vi.
        if (headers < 3) {
          vorbis_synthesis_headerin(&vi, &vc, &op);
          if (++headers == 3) {
            vorbis_synthesis_init(&vd, &vi);
            vorbis_block_init(&vd, &vb);
            synth = true;
          }
          continue;
        }
        if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
        float** pcm;
        int frames;
        while ((frames = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
          // pcmout consumes nothing, so frames beyond n come back on the next turn. The cap keeps
          // the samples within out: stereo gives at most 2048 frames, 4096 samples.
          int n = std::min(frames, 4096 / vi.channels);
          for (int i = 0; i < n; ++i)
            for (int c = 0; c < vi.channels; ++c) out[size_t(i * vi.channels + c)] = OggSampleToPcm(pcm[c][i]);
          benchmark::DoNotOptimize(out.data());
          vorbis_synthesis_read(&vd, n);
        }
      }
    }
    // vb and vd are set up only after three headers. They are cleared before vi, which vd points
    // to.
    if (synth) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
    if (stream) ogg_stream_clear(&os);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    ogg_sync_clear(&oy);
  }
  state.counters["x_realtime"] = RealTime(kSeconds);
}
BENCHMARK(BM_BareVorbisDecode)->Unit(benchmark::kMillisecond);

// The oggdec program on the same file (its start-up included).
void BM_OggdecProgram(benchmark::State& state) {
  if (!Bench().ok || !platform::ProgramOnPath("oggdec")) return state.SkipWithError("oggdec is needed");
  for (auto _ : state) platform::RunProcess({"oggdec", "-Q", "-o", "/dev/null", Bench().ogg});
  state.counters["x_realtime"] = RealTime(kSeconds);
}
// The decoding runs in a child process, whose CPU time isn't counted here, so the rate must use
// wall time.
BENCHMARK(BM_OggdecProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdpcmDecode(benchmark::State& state) {
  if (!Bench().ok) return state.SkipWithError("sox is needed");
  std::vector<uint8_t> file = Slurp(Bench().adpcm);
  WavHeader h;
  std::string why;
  if (!ParseWavHeader(file, &h, &why)) return state.SkipWithError(why.c_str());
  const uint32_t align = Le16(h.format.data() + 12);
  // Both sizes are cut to whole ADPCM blocks, so each call starts on a block header: with an align
  // of 1024, unit is 8192.
  const uint32_t unit = 8820 - 8820 % align;
  const uint32_t length = h.data_size - h.data_size % align;
  // Four-bit samples become 16-bit ones, so the output is at most four times the input.
  std::vector<uint8_t> out(4 * size_t(unit));
  for (auto _ : state) {
    for (uint32_t at = 0; at < length; at += unit) {
      std::span<const uint8_t> in(file.data() + h.data_offset + at, std::min(unit, length - at));
      benchmark::DoNotOptimize(AdpcmDecode(h.format, in, out));
    }
  }
  state.counters["x_realtime"] = RealTime(kSeconds);
}
BENCHMARK(BM_AdpcmDecode)->Unit(benchmark::kMillisecond);

// One second of output from 8 looping streams (plus the device's silent
// one), at the device rate (arg 44100) or resampled from 22,050 Hz.
void BM_Mixer8Streams(benchmark::State& state) {
  const int rate = int(state.range(0));
  platform::SetAudioBackend(platform::AudioBackend::Manual);
  platform::PcmFormat device{2, 44100, 16};
  platform::AudioOpen(&device, 1, nullptr);
  // This is 4 s of stereo at 44,100 Hz or 8 s at 22,050 Hz; the fixed seed repeats the same noise
  // in each run.
  std::vector<uint8_t> noise(705600);
  std::mt19937 gen(7);
  for (uint8_t& b : noise) b = uint8_t(gen() >> 24);
  std::vector<platform::AudioBufferId> ids;
  for (int i = 0; i < 8; ++i) {
    platform::AudioBufferId id = platform::AudioBufferCreate({2, rate, 16}, noise.data(), uint32_t(noise.size()));
    platform::AudioBufferSetVolume(id, -600 - 100 * i);
    platform::AudioBufferSetPan(id, 1000 * (i - 4));
    platform::AudioBufferPlay(id, true);
    ids.push_back(id);
  }
  platform::AudioBufferId silent = platform::AudioBufferCreate({2, 44100, 16}, nullptr, 176400);
  platform::AudioBufferPlay(silent, true);
  std::vector<int16_t> out(2 * 512);
  for (auto _ : state) {
    // Blocks of 512 frames round the second up to 87 calls, 44,544 frames.
    for (int f = 0; f < 44100; f += 512) {
      platform::AudioMix(out.data(), 512);
      benchmark::DoNotOptimize(out.data());
    }
  }
  platform::AudioClose();
  // Inverting the rate gives the time per iteration divided by 0.01, a percentage of one second: 5
  // ms per iteration gives 0.5.
  state.counters["core_pct"] =
      benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mixer8Streams)->Arg(44100)->Arg(22050)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
