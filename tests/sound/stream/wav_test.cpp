// WAV files through the stream service, checked against sox's own decode,
// and the header reader and ADPCM decoder on malformed input.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/resources/filelookup.h"
#include "sound/stream/stream.h"
#include "sound/stream/stream_internal.h"
#include "sound/stream/wav.h"
#include "tests/sound/stream/sound_fixtures.h"

namespace {

using soundtest::StreamTest;

SoundStream* Find(int32_t id) { return soundtest::FindStream(id); }

class WavStream : public StreamTest {};

// The expected bytes come from sox decoding the very file the stream plays, so the test needs no
// stored samples. The ring must hold that decode from offset 0 and silence right behind it.
TEST_F(WavStream, PcmPlaysTheBytesSoxDecodes) {
  REQUIRE_SOUND_TOOLS();
  struct Case {
    const char* name;
    int rate, channels;
    const char* type;
  } cases[] = {
      {"pcm_16_2_44.wav", 44100, 2, "s16"}, {"pcm_16_1_44.wav", 44100, 1, "s16"},
      {"pcm_16_2_22.wav", 22050, 2, "s16"}, {"pcm_16_1_22.wav", 22050, 1, "s16"},
      {"pcm_8_2_44.wav", 44100, 2, "u8"},   {"pcm_8_1_22.wav", 22050, 1, "u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = soundtest::Tone(c.name, 0.5, 440, c.rate, c.channels, c.type);
    std::vector<uint8_t> file = soundtest::ReadBytes(path);
    // The plain layout takes 12 bytes for RIFF, 8 + 16 for the fmt chunk and 8 for the data
    // chunk's header, 44 in all. The check also keeps the reads of bytes 20 and 21 inside the
    // file.
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(file[20] | file[21] << 8, 1) << "sox wrote the extensible format tag";
    std::vector<uint8_t> raw = soundtest::SoxRaw(path);
    ASSERT_FALSE(raw.empty());

    int32_t id = StreamStart(c.name, 1000, 0);
    Pass();
    SoundStream* s = Find(id);
    // A fatal check, because the lines below dereference the stream.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->output_format.channels, c.channels);
    EXPECT_EQ(s->output_format.samples_per_second, uint32_t(c.rate));
    EXPECT_EQ(s->data_length, int32_t(raw.size()));
    EXPECT_EQ(Ring(id, 0, uint32_t(raw.size())), raw);
    // Unsigned 8-bit samples rest at the midpoint 0x80, signed 16-bit ones at 0; filling with the
    // wrong value would leave a jump at the end of the sound.
    uint8_t silence = std::string(c.type) == "u8" ? 0x80 : 0;
    EXPECT_EQ(Ring(id, uint32_t(raw.size()), 64), std::vector<uint8_t>(64, silence));
    // All cases run inside one fixture instance, so the streams are reset here, once per round,
    // before the next case starts its own.
    ResetStreamsForTests();
  }
}

TEST_F(WavStream, AdpcmDecodesAsSoxDoes) {
  REQUIRE_SOUND_TOOLS();
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string name = "adpcm_" + std::to_string(channels) + ".wav";
    std::string path = soundtest::Tone(name, 0.5, 440, 22050, channels, "adpcm");
    std::vector<uint8_t> file = soundtest::ReadBytes(path);
    // Format tag 2 is Microsoft ADPCM. With any other tag the block arithmetic below would have no
    // meaning, so a mismatch ends the test.
    ASSERT_EQ(file[20] | file[21] << 8, 2);
    std::vector<uint8_t> raw = soundtest::SoxRaw(path);
    ASSERT_FALSE(raw.empty());

    int32_t id = StreamStart(name, 1000, 0);
    Pass();
    SoundStream* s = Find(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->output_format.bits_per_sample, 16);
    // Bytes 32 and 33 hold the block align, and the unit is 8820 rounded down to whole blocks.
    // With a block align of 512, 8820 % 512 is 116 and the unit 8704.
    EXPECT_EQ(s->unit, 8820 - 8820 % Le16(file.data() + 32));
    // A 4-bit code becomes a 16-bit sample, four times its size. The 7 header bytes per channel
    // yield only two samples, 4 bytes, so four times the input is room enough.
    EXPECT_EQ(s->output_unit, 4 * s->unit);
    // The last block is whole in the file: sox stops at the stated length.
    EXPECT_EQ(Ring(id, 0, uint32_t(raw.size())), raw);
    ResetStreamsForTests();
  }
}

TEST_F(WavStream, SoundInsideAnArchiveIsReadInPlace) {
  REQUIRE_SOUND_TOOLS();
  std::string path = soundtest::Tone("pcm_arc_src.wav", 0.25, 500, 22050, 1);
  std::vector<uint8_t> wav = soundtest::ReadBytes(path);
  fixtures::TempDir dir;
  // Two version 3 entries end the table at 28 + 2 x 16 = 60. The sound therefore starts at 60, or
  // at 60 + 333 = 393 if the other member's key sorts first, and a reader that ignored the
  // member's offset would fail.
  fixtures::WriteBytes(dir / "stream.arc",
                       fixtures::BuildArchive(3, {{"other.bin", std::string(333, 'x')}, {"inarc.wav", wav}}));
  UnmountAllForTests();
  SetBaseFolder(dir.str());
  ASSERT_EQ(ArcOpen("stream", true), 2);
  // The mixed case is deliberate: the lookup must still find the member, and the stream must carry
  // the lowered name.
  int32_t id = StreamStart("InArc.WAV", 1000, 0);
  Pass();
  SoundStream* s = Find(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "inarc.wav");
  EXPECT_EQ(s->first_path, fixtures::Utf8(dir / "stream.arc"));
  // The source is a plain PCM file, so everything after its 44 header bytes is sample data and
  // must reach the ring unchanged.
  EXPECT_EQ(Ring(id, 0, uint32_t(wav.size() - 44)), std::vector<uint8_t>(wav.begin() + 44, wav.end()));
}

// ---- the header reader ----------------------------------------------------------------

std::vector<uint8_t> AdpcmFmt(int channels, int coefficient_pairs, int stated_pairs) {
  // Rewrites a 16-byte PCM format into an ADPCM one. The number of pairs written and the number
  // stated are separate, so a caller can state more pairs than the chunk holds.
  std::vector<uint8_t> f = soundtest::PcmFmt(channels, 22050, 4);
  f[0] = 2;
  f[8] = 0x5C, f[9] = 0x2B, f[10] = 0, f[11] = 0;  // 11,100 bytes a second
  f[12] = uint8_t(256 * channels);
  f[13] = uint8_t((256 * channels) >> 8);
  // 500 fits the block size: a mono block of 256 bytes has 7 of header and 249 of codes, giving 2
  // + 249 x 2 = 500 samples. The extra size of 32 is 4 + 7 x 4, right for seven pairs, and is not
  // adjusted for other counts.
  f.insert(f.end(), {32, 0, 0xF4, 0x01, uint8_t(stated_pairs), 0});  // extra size, 500 per block, pairs
  for (int i = 0; i < coefficient_pairs; ++i) f.insert(f.end(), {0, 1, 0, 0});
  return f;
}

TEST(WavHeader, MalformedFilesAreRefused) {
  using soundtest::WavParts;
  std::vector<uint8_t> pcm = soundtest::PcmFmt(2, 44100, 16);
  // Returns a patched copy, so each case differs from the valid format in one field and the shared
  // original stays intact.
  auto with = [&](size_t at, uint8_t a, uint8_t b) {
    std::vector<uint8_t> f = pcm;
    f[at] = a;
    f[at + 1] = b;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"shorter than the RIFF header", {'R', 'I', 'F', 'F', 0, 0}},
      {"no data chunk", [&] {
         auto f = soundtest::BuildWav({pcm, {}, {}});
         // 36 is 12 + 8 + 16, the end of the fmt chunk, so the cut removes the data chunk together
         // with its header.
         f.resize(36);
         return f;
       }()},
      {"data before fmt", soundtest::BuildWav({pcm, {}, {1, 2, 3, 4}, -1, true})},
      {"fmt of 12 bytes", soundtest::BuildWav({std::vector<uint8_t>(pcm.begin(), pcm.begin() + 12), {}, {0, 0}})},
      {"PCM fmt without bits", soundtest::BuildWav({std::vector<uint8_t>(pcm.begin(), pcm.begin() + 14), {}, {0, 0}})},
      {"block align 0", soundtest::BuildWav({with(12, 0, 0), {}, {0, 0, 0, 0}})},
      {"byte rate 0", soundtest::BuildWav({[&] { auto f = with(8, 0, 0); f[10] = f[11] = 0; return f; }(), {}, {0, 0}})},
      {"no channels", soundtest::BuildWav({with(2, 0, 0), {}, {0, 0, 0, 0}})},
      {"ADPCM table past its chunk", soundtest::BuildWav({AdpcmFmt(1, 6, 7), {}, {0, 0}})},
      {"ADPCM without the count", soundtest::BuildWav({std::vector<uint8_t>(pcm.begin(), pcm.begin() + 16), {}, {}})},
      {"data past the end", soundtest::BuildWav({pcm, {}, {0, 0, 0, 0}, 8})},
      {"chunk past the end", [&] {
         auto f = soundtest::BuildWav({pcm, {{"LIST", {1, 2, 3}}}, {0, 0, 0, 0}});
         // The low size byte goes from 3 to 255, which is more than the rest of the file holds.
         f[36 + 4] = 0xFF;  // the LIST chunk's size
         return f;
       }()},
  };
  // Picked by position, so inserting or moving a case above it means changing this index. Byte 20
  // is the low byte of the format tag.
  cases[9].file[20] = 2;  // that one is ADPCM
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WavHeader h;
    std::string why;
    EXPECT_FALSE(ParseWavHeader(c.file, &h, &why));
    // The text is declared inside the loop, so a reason left by an earlier case cannot satisfy
    // this check.
    EXPECT_FALSE(why.empty());
  }
}

// LIST has 3 bytes, an odd size, and is followed by one pad byte. A reader that skipped only the
// stated size would look for the next chunk one byte too early.
TEST(WavHeader, ChunksBeforeTheDataAreSkippedWithTheirPadByte) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> file =
      soundtest::BuildWav({soundtest::PcmFmt(2, 44100, 16), {{"LIST", {9, 9, 9}}, {"fact", {1, 0, 0, 0}}}, data});
  WavHeader h;
  std::string why;
  ASSERT_TRUE(ParseWavHeader(file, &h, &why)) << why;
  EXPECT_EQ(h.data_size, 8u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + h.data_offset, file.begin() + h.data_offset + 8), data);
  EXPECT_EQ(h.format.size(), 16u);
  // An ADPCM format with its whole table opens.
  EXPECT_TRUE(ParseWavHeader(soundtest::BuildWav({AdpcmFmt(1, 7, 7), {}, {0, 0}}), &h, &why)) << why;
}

TEST_F(WavStream, DataChunkIsCutToWholeBlocks) {
  // Stereo 16-bit blocks are 4 bytes, so of 1001 bytes 250 blocks, or 1000 bytes, are usable.
  std::vector<uint8_t> file = soundtest::BuildWav({soundtest::PcmFmt(2, 44100, 16), {}, std::vector<uint8_t>(1001, 7)});
  fixtures::WriteBytes(std::filesystem::path(soundtest::Folder()) / "odd1001.wav", file);
  platform::InvalidateFolderCache();
  SoundStream s;
  std::string why;
  ASSERT_EQ(StreamOpenWav(&s, "odd1001.wav", &s.first_path, &why), 0) << why;
  EXPECT_EQ(s.data_length, 1000);
  EXPECT_EQ(s.unit, 35280);
  EXPECT_EQ(s.data_offset, 44);
  EXPECT_FALSE(s.first_path.empty());
  // The three results differ: 0 for an opened file, -1 for a name that is not .wav, 1 for a .wav
  // that is not there.
  EXPECT_EQ(StreamOpenWav(&s, "odd1001.ogg", &s.first_path), -1);
  EXPECT_EQ(StreamOpenWav(&s, "missing.wav", &s.first_path), 1);
}

// ---- the ADPCM decoder --------------------------------------------------------------------

std::vector<uint8_t> MonoBlock(uint8_t predictor, int16_t step, int16_t s1, int16_t s2, std::vector<uint8_t> codes) {
  // The step and both samples are stored low byte first. s1 is the newer sample although it comes
  // first in the header: the decoder puts out s2, then s1.
  std::vector<uint8_t> b = {predictor, uint8_t(step), uint8_t(step >> 8), uint8_t(s1), uint8_t(s1 >> 8),
                            uint8_t(s2), uint8_t(s2 >> 8)};
  b.insert(b.end(), codes.begin(), codes.end());
  return b;
}

// Takes the byte count the decoder returned, since the output buffer is larger than the result and
// keeps old samples from earlier calls.
std::vector<int16_t> Samples(const std::vector<uint8_t>& pcm, size_t bytes) {
  std::vector<int16_t> out(bytes / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
  return out;
}

TEST(AdpcmDecode, BlocksPredictorsAndCutInput) {
  // 4 samples per block: the header's two, then two codes (one byte, mono).
  std::vector<uint8_t> fmt = AdpcmFmt(1, 2, 2);
  // The block length follows from this count: 7 header bytes plus one byte for the two remaining
  // codes is 8. The block align of 256 left in the format does not match these short blocks.
  fmt[18] = 4;
  fmt[19] = 0;
  fmt[22] = 0, fmt[23] = 1, fmt[24] = 0, fmt[25] = 0;        // pair 0: 256, 0 (sample 1 again)
  fmt[26] = 0, fmt[27] = 2, fmt[28] = 0, fmt[29] = 0xFF;     // pair 1: 512, -256
  // The high half of a code byte comes first, and codes are signed: 0x1F is 1, then -1.
  std::vector<uint8_t> in = MonoBlock(0, 16, 100, 50, {0x1F});
  std::vector<uint8_t> second = MonoBlock(1, 32, 10, 0, {0x70});
  in.insert(in.end(), second.begin(), second.end());
  std::vector<uint8_t> out(4 * in.size());
  size_t n = AdpcmDecode(fmt, in, out);
  // Block 1: 50, 100, then 100 + 1 x 16 = 116 (step 16 -> 16), then 116 - 1 x 16 = 100.
  // Block 2: 0, 10, then 2 x 10 - 0 + 7 x 32 = 244, then 2 x 244 - 10 + 0 = 478.
  EXPECT_EQ(Samples(out, n), (std::vector<int16_t>{50, 100, 116, 100, 0, 10, 244, 478}));

  // Input cut inside the second block's codes keeps what was decoded; a cut
  // inside a header ends before it.
  std::vector<uint8_t> cut(in.begin(), in.end() - 1);
  EXPECT_EQ(Samples(out, AdpcmDecode(fmt, cut, out)), (std::vector<int16_t>{50, 100, 116, 100, 0, 10}));
  // Leaves the first block whole and 3 of the second block's 7 header bytes.
  cut.resize(8 + 3);
  EXPECT_EQ(Samples(out, AdpcmDecode(fmt, cut, out)), (std::vector<int16_t>{50, 100, 116, 100}));

  // A predictor past the table's count rejects the whole call.
  in[8] = 2;
  EXPECT_EQ(AdpcmDecode(fmt, in, out), 0u);
  // Samples clamp to 16 bits.
  std::vector<uint8_t> loud = MonoBlock(0, 30000, 30000, 0, {0x77});
  // 30000 + 7 x 30000 is 240,000, far above 32,767. The clamped value then serves as the previous
  // sample for the next code.
  EXPECT_EQ(Samples(out, AdpcmDecode(fmt, loud, out)), (std::vector<int16_t>{0, 30000, 32767, 32767}));
}

}  // namespace
