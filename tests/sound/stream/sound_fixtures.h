// Sound fixtures made at test time with sox and vorbis-tools, the readers of
// their reference decodes, a tiny WAV writer for malformed files, and a test
// base that puts the stream service on the fake clock with a silent device.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"

struct SoundStream;

namespace soundtest {

// sox, oggenc and oggdec are all there (the setup script installs them).
bool HaveTools();
#define REQUIRE_SOUND_TOOLS() \
  if (!soundtest::HaveTools()) GTEST_SKIP() << "sox and vorbis-tools are needed"

// The folder that holds this process's generated files (and is the base
// folder of the lookup in StreamTest).
const std::string& Folder();

// A tone made by sox into Folder()/name (".wav" or ".ogg"): seconds of a sine
// at hz, in the given rate, channels and sample type ("s16", "u8", "adpcm").
// Made once per process; returns the path.
std::string Tone(const std::string& name, double seconds, int hz, int rate = 44100, int channels = 2,
                 const std::string& type = "s16");

std::vector<uint8_t> ReadBytes(const std::string& path);
// sox's decode of a WAV file to its raw sample bytes (ADPCM to signed 16-bit).
std::vector<uint8_t> SoxRaw(const std::string& wav_path);
// oggdec's decode to 16-bit samples.
std::vector<int16_t> OggdecRaw(const std::string& ogg_path);

// RIFF WAV bytes: a "fmt " chunk (any bytes), optional chunks before the
// data, and a "data" chunk whose stated size may differ from its bytes.
struct WavParts {
  std::vector<uint8_t> fmt;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> before;  // id, body (odd sizes padded)
  std::vector<uint8_t> data;
  int64_t stated_data_size = -1;  // -1: the real size
  bool data_first = false;        // "data" before "fmt "
};
std::vector<uint8_t> BuildWav(const WavParts& parts);
// A PCM "fmt " body.
std::vector<uint8_t> PcmFmt(int channels, int rate, int bits);

// The stream of an id, or null (tests run the service themselves: no lock).
SoundStream* FindStream(int32_t id);

// Fake clock at a nonzero time, silent device, manual service, the
// generated folder as the lookup's base folder, headless boxes.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The service pass after the clock moved by ms.
  void Pass(uint32_t advance_ms = 100);
  // The bytes of the stream's ring from offset (under the locks).
  std::vector<uint8_t> Ring(int32_t id, uint32_t offset, uint32_t bytes);
};

}  // namespace soundtest
