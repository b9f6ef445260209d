/*
 * Makes real audio files with command-line tools in one temporary folder, decodes them again with
 * the same tools as a reference, and assembles WAV bytes by hand where a tool would refuse the
 * shape. The folder and the record of finished tones are static, so tests of one process share
 * both. The fixture then ties the stream service to this folder and to a fake clock: SetUp clears
 * streams, device and mounts, and each Pass moves the time and runs one service pass.
 */
#include "tests/sound/stream/sound_fixtures.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "runtime/resources/filelookup.h"
#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"
#include "sound/stream/stream_internal.h"

namespace soundtest {

namespace {

fixtures::TempDir& Dir() {
  static fixtures::TempDir dir;
  return dir;
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Low byte first, as RIFF wants: 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// The id must have at least four characters; any after the fourth are ignored.
void PutId(std::vector<uint8_t>& b, const std::string& id) { b.insert(b.end(), id.begin(), id.begin() + 4); }

bool Run(const std::vector<std::string>& argv) { return platform::RunProcess(argv) == 0; }

}  // namespace

bool HaveTools() {
  static const bool have = platform::ProgramOnPath("sox") && platform::ProgramOnPath("oggenc") &&
                           platform::ProgramOnPath("oggdec");
  return have;
}

const std::string& Folder() {
  static const std::string folder = Dir().str();
  return folder;
}

// Finished tones are remembered by path alone, so a second call with the same name but another
// length or rate returns the first file. Give each set of parameters a name of its own.
std::string Tone(const std::string& name, double seconds, int hz, int rate, int channels, const std::string& type) {
  std::string path = Folder() + "/" + name;
  static std::map<std::string, bool> made;
  if (made[path]) return path;
  // The length test keeps size() - 4 from wrapping on short names.
  bool ogg = name.size() > 4 && name.substr(name.size() - 4) == ".ogg";
  std::string wav = ogg ? path + ".src.wav" : path;
  // -D turns dithering off; its random noise would make byte comparisons with a decode unreliable.
  std::vector<std::string> argv = {"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
  if (type == "u8") {
    argv.insert(argv.end(), {"-b", "8", "-e", "unsigned-integer"});
  } else if (type == "adpcm") {
    argv.insert(argv.end(), {"-e", "ms-adpcm"});
  } else {
    argv.insert(argv.end(), {"-b", "16", "-e", "signed-integer"});
  }
  // Stereo channels get tones of their own, so a swap shows.
  argv.insert(argv.end(), {wav, "synth", std::to_string(seconds), "sine", std::to_string(hz)});
  // The second channel lies a fifth higher: 440 Hz gets 660 Hz beside it.
  if (channels == 2) argv.insert(argv.end(), {"sine", std::to_string(hz * 3 / 2)});
  argv.insert(argv.end(), {"vol", "0.5"});
  EXPECT_TRUE(Run(argv)) << "sox could not make " << wav;
  if (ogg) {
    EXPECT_TRUE(Run({"oggenc", "-Q", "-q", "4", "-o", path, wav})) << "oggenc could not make " << path;
    std::filesystem::remove(wav);
  }
  made[path] = true;
  return path;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> SoxRaw(const std::string& wav_path) {
  std::vector<uint8_t> file = ReadBytes(wav_path);
  // In a file whose "fmt " chunk comes first, bytes 20 and 21 hold the format tag, and 2 is
  // Microsoft ADPCM. Its raw output needs a stated encoding, because sox otherwise carries over
  // the input's.
  bool adpcm = file.size() > 22 && file[20] == 2 && file[21] == 0;
  std::string out = wav_path + ".raw";
  std::vector<std::string> argv = {"sox", "-D", wav_path, "-t", "raw"};
  if (adpcm) argv.insert(argv.end(), {"-e", "signed-integer", "-b", "16"});
  argv.push_back(out);
  EXPECT_TRUE(Run(argv));
  std::vector<uint8_t> raw = ReadBytes(out);
  std::filesystem::remove(out);
  return raw;
}

std::vector<int16_t> OggdecRaw(const std::string& ogg_path) {
  std::string out = ogg_path + ".raw";
  EXPECT_TRUE(Run({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", out, ogg_path}));
  std::vector<uint8_t> bytes = ReadBytes(out);
  std::filesystem::remove(out);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

// For 2 channels, 44100 Hz and 16 bits the frame is 4 bytes and the byte rate 176,400.
std::vector<uint8_t> PcmFmt(int channels, int rate, int bits) {
  std::vector<uint8_t> f;
  int align = channels * bits / 8;
  Put16(f, 1);
  Put16(f, uint32_t(channels));
  Put32(f, uint32_t(rate));
  Put32(f, uint32_t(rate * align));
  Put16(f, uint32_t(align));
  Put16(f, uint32_t(bits));
  return f;
}

std::vector<uint8_t> BuildWav(const WavParts& p) {
  std::vector<uint8_t> body;
  PutId(body, "WAVE");
  auto chunk = [&](const std::string& id, const std::vector<uint8_t>& bytes, int64_t stated) {
    PutId(body, id);
    Put32(body, uint32_t(stated < 0 ? int64_t(bytes.size()) : stated));
    body.insert(body.end(), bytes.begin(), bytes.end());
    // Chunks start at even offsets; the pad byte is not counted in the chunk's size.
    if (bytes.size() & 1) body.push_back(0);
  };
  if (!p.data_first) chunk("fmt ", p.fmt, -1);
  for (const auto& [id, bytes] : p.before) chunk(id, bytes, -1);
  PutId(body, "data");
  Put32(body, uint32_t(p.stated_data_size < 0 ? int64_t(p.data.size()) : p.stated_data_size));
  body.insert(body.end(), p.data.begin(), p.data.end());
  if (p.data_first) chunk("fmt ", p.fmt, -1);
  std::vector<uint8_t> file;
  PutId(file, "RIFF");
  // The RIFF size covers "WAVE" and all chunks, but not the 8 bytes of id and size before them.
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

SoundStream* FindStream(int32_t id) {
  for (SoundStream* s = StreamListHead(); s; s = s->next)
    if (s->id == id) return s;
  return nullptr;
}

void StreamTest::SetUp() {
  platform::UseFakeClock(true);
  platform::SetFakeTime(100000);
  platform::SetHeadless(true);
  platform::ClearShownBoxes();
  platform::SetAudioBackend(platform::AudioBackend::Silent);
  ResetStreamsForTests();
  ResetDirectSoundForTests();
  SetStreamServiceManual(true);
  UnmountAllForTests();
  SetBaseFolder(Folder());
  platform::InvalidateFolderCache();
}

void StreamTest::TearDown() {
  // Streams hold buffers of the device, so they go first.
  ResetStreamsForTests();
  ResetDirectSoundForTests();
  UnmountAllForTests();
  platform::SetAudioBackend(platform::AudioBackend::Auto);
}

// The clock moves before the service runs, so a stream started just before a default Pass opens
// 100 ms after its start call.
void StreamTest::Pass(uint32_t advance_ms) {
  platform::AdvanceFakeTime(advance_ms);
  StreamServicePass(platform::TimeGetTime());
}

std::vector<uint8_t> StreamTest::Ring(int32_t id, uint32_t offset, uint32_t bytes) {
  std::lock_guard lock(StreamListLock());
  for (SoundStream* s = StreamListHead(); s; s = s->next) {
    if (s->id != id) continue;
    platform::AudioRegion a, b;
    if (!DsBufferLock(s->buffer, offset, bytes, &a, &b)) return {};
    // A range that runs over the ring's end comes back as two regions; joined, they read as one
    // stretch.
    std::vector<uint8_t> out(a.data, a.data + a.size);
    out.insert(out.end(), b.data, b.data + b.size);
    DsBufferUnlock(s->buffer);
    return out;
  }
  return {};
}

}  // namespace soundtest
