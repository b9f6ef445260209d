// The Ogg Vorbis decoder against oggdec, its float conversion, its limits,
// and the intro, loop part and queued files it follows itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/fs.h"
#include "sound/stream/ogg.h"
#include "sound/stream/stream.h"
#include "tests/sound/stream/sound_fixtures.h"

namespace {

using soundtest::StreamTest;

// Joins each low byte with the high byte after it, so FF 7F becomes 32767 and 00 80 becomes
// -32768. An odd last byte is dropped by the halved size.
std::vector<int16_t> ToSamples(const std::vector<uint8_t>& b) {
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
  return s;
}

// Everything the decoder gives until it has finished (at most max_calls reads).
std::vector<int16_t> DecodeAll(OggDecoder* d, uint32_t want, int max_calls = 1000) {
  std::vector<int16_t> all;
  // The finish is tested before each read because a finished decoder goes on returning silence,
  // which would spoil the exact sample counts. max_calls bounds sounds that loop for ever.
  for (int i = 0; i < max_calls && !OggIsFinished(d); ++i) {
    std::vector<int16_t> part = ToSamples(OggRead(d, want));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

class OggDecoding : public StreamTest {};

TEST_F(OggDecoding, MatchesOggdecWithinRounding) {
  REQUIRE_SOUND_TOOLS();
  for (auto [rate, channels] : {std::pair{44100, 2}, std::pair{22050, 1}}) {
    SCOPED_TRACE(channels);
    std::string name = "vorbis_" + std::to_string(channels) + ".ogg";
    std::vector<int16_t> ref = soundtest::OggdecRaw(soundtest::Tone(name, 1.0, 440, rate, channels));
    ASSERT_FALSE(ref.empty());
    std::string why;
    OggDecoder* d = OggOpen(name, "", 0, &why);
    ASSERT_NE(d, nullptr) << why;
    WaveFormat f;
    ASSERT_EQ(OggGetFormat(d, &f), 0);
    EXPECT_EQ(f.channels, channels);
    EXPECT_EQ(f.samples_per_second, uint32_t(rate));
    EXPECT_EQ(f.avg_bytes_per_second, uint32_t(rate * channels * 2));
    // The request is in bytes: 35280 is 0.2 s of 44100 Hz stereo, or 0.8 s of 22050 Hz mono.
    std::vector<int16_t> ours = DecodeAll(d, 35280);
    // Must stop the test on a mismatch, since the loop below indexes both vectors by ref's size.
    ASSERT_EQ(ours.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(ours[i] - ref[i]));
    EXPECT_LE(worst, 2);  // oggdec scales by 32768 and rounds; the stream scales by 32767 and truncates
    EXPECT_EQ(OggIsEnded(d), 1);
    // A finished decoder gives silence only.
    EXPECT_EQ(OggRead(d, 100), std::vector<uint8_t>(100, 0));
    OggClose(d);
  }
}

TEST(OggSamples, FloatsBecomeTruncatedClampedShorts) {
  // Scaling is by 32767 towards zero: 0.99999 gives 32766.67 and so 32766, and 0.5 gives 16383.5
  // and so 16383. Only input below -1 can reach -32768, through the clamp, because -1.0 itself
  // gives -32767.
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767}, {-1.5f, -32768}, {0.99999f, 32766}, {-0.99999f, -32766},
               {0.0f, 0},     {-1.0f, -32767}, {1.0f, 32767},     {0.5f, 16383},
               // 0.5 + 2^-16: 16383.99998 truncates to 16383 (a float product would round it up first)
               {0x1.0002p-1f, 16383}, {-0x1.0002p-1f, -16383}};
  for (const Case& c : cases) EXPECT_EQ(OggSampleToPcm(c.in), c.out) << c.in;
  // NaN needs its own case: it fails every ordered comparison, and converting it to an integer is
  // undefined in C++.
  EXPECT_EQ(OggSampleToPcm(std::nanf("")), 0);
}

// Reads one file through two decoders, one with a 1500-byte ceiling per call. Equal totals and
// equal samples show that whatever passes the ceiling is held for the next read, neither lost nor
// repeated.
TEST_F(OggDecoding, OutputBeyondTheLimitWaitsForTheNextCall) {
  REQUIRE_SOUND_TOOLS();
  std::string name = "vorbis_2.ogg";
  soundtest::Tone(name, 1.0, 440, 44100, 2);
  OggDecoder* whole = OggOpen(name, "", 0);
  OggDecoder* limited = OggOpen(name, "", 0);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(limited, nullptr);
  std::vector<int16_t> expect = DecodeAll(whole, 35280);
  std::vector<int16_t> got;
  size_t largest = 0;
  for (int i = 0; i < 10000 && !OggIsFinished(limited); ++i) {
    std::vector<uint8_t> part = OggRead(limited, 1000, 1500);
    largest = std::max(largest, part.size());
    std::vector<int16_t> s = ToSamples(part);
    got.insert(got.end(), s.begin(), s.end());
  }
  EXPECT_LE(largest, 1500u);
  ASSERT_EQ(got.size(), expect.size());
  EXPECT_EQ(got, expect);
  // Four times the request at most.
  OggDecoder* big = OggOpen(name, "", 0);
  EXPECT_LE(OggRead(big, 100).size(), 400u);
  OggClose(whole);
  OggClose(limited);
  OggClose(big);
}

// Sample counts of the pair and the queued file, as oggdec decodes them.
struct Pair {
  size_t intro, loop, queued;
};
Pair MakePair() {
  Pair p;
  // Ten seconds, about 220500 samples, keep the intro playing well past the first small read of
  // the test that uses it.
  p.intro = soundtest::OggdecRaw(soundtest::Tone("intro.ogg", 10.0, 300, 22050, 1)).size();
  p.loop = soundtest::OggdecRaw(soundtest::Tone("loop.ogg", 0.5, 600, 22050, 1)).size();
  p.queued = soundtest::OggdecRaw(soundtest::Tone("queued.ogg", 0.7, 900, 22050, 1)).size();
  return p;
}

TEST_F(OggDecoding, IntroLoopPartAndQueuedFiles) {
  REQUIRE_SOUND_TOOLS();
  Pair p = MakePair();
  ASSERT_GT(p.intro, 0u);
  // A count includes the intro as its first pass, so kLoopCounted | 3 gives the intro and two loop
  // parts. Plain 1 repeats without end unless a file is queued, which lets the loop part play once
  // and then takes over.
  struct Case {
    const char* what;
    int32_t loops;
    bool queue;
    size_t expect;  // 0: still playing after many reads
  } cases[] = {
      {"once: the intro alone", 0, false, p.intro},
      {"two passes: the intro and the loop part", kLoopCounted | 2, false, p.intro + p.loop},
      {"three passes", kLoopCounted | 3, false, p.intro + 2 * p.loop},
      {"for ever", 1, false, 0},
      {"queued while the intro plays: intro, one loop pass, the queued file", 1, true, p.intro + p.loop + p.queued},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OggDecoder* d = OggOpen("intro.ogg", "loop.ogg", c.loops);
    ASSERT_NE(d, nullptr);
    std::vector<int16_t> first = ToSamples(OggRead(d, 2000));
    // Proves the intro is still running, so the queueing below happens during it.
    ASSERT_LT(first.size(), p.intro);
    EXPECT_EQ(OggIsEnded(d), 0);
    if (c.queue) OggQueueNext(d, "queued.ogg", "", 0);
    // The cap of 400 reads ends the endless case. At 2000 bytes each they give some 400000
    // samples, beyond the roughly 253600 of the intro and three loop parts.
    std::vector<int16_t> rest = DecodeAll(d, 2000, 400);
    size_t total = first.size() + rest.size();
    if (c.expect) {
      EXPECT_TRUE(OggIsFinished(d));
      EXPECT_EQ(total, c.expect);
    } else {
      EXPECT_FALSE(OggIsFinished(d));
      EXPECT_GT(total, p.intro + 3 * p.loop);
    }
    OggClose(d);
  }
}

TEST_F(OggDecoding, BrokenFilesAndReadErrors) {
  REQUIRE_SOUND_TOOLS();
  std::filesystem::path dir = soundtest::Folder();
  std::vector<uint8_t> good = soundtest::ReadBytes(soundtest::Tone("vorbis_1.ogg", 1.0, 440, 22050, 1));
  fixtures::WriteBytes(dir / "garbage.ogg", std::vector<uint8_t>(5000, 0x41));
  fixtures::WriteBytes(dir / "cut.ogg", std::vector<uint8_t>(good.begin(), good.begin() + 200));
  fixtures::WriteBytes(dir / "empty.ogg", {});
  // The files were written straight to the folder, so the cached listing is dropped before they
  // are looked up by name.
  platform::InvalidateFolderCache();
  for (const char* name : {"garbage.ogg", "cut.ogg", "empty.ogg", "absent.ogg"}) {
    SCOPED_TRACE(name);
    std::string why;
    EXPECT_EQ(OggOpen(name, "", 0, &why), nullptr);
    EXPECT_FALSE(why.empty());
  }
  // A missing loop part ends the sound after the intro.
  OggDecoder* d = OggOpen("vorbis_1.ogg", "absent.ogg", 1);
  ASSERT_NE(d, nullptr);
  // One second at 22050 Hz fits easily in 100 reads of 4000 bytes, so the finish comes from the
  // decoder and not from the cap.
  size_t n = DecodeAll(d, 4000, 100).size();
  EXPECT_TRUE(OggIsFinished(d));
  EXPECT_GT(n, 20000u);
  OggClose(d);
  // A file that goes away while it plays gives silence for that read.
  fixtures::WriteBytes(dir / "going.ogg", soundtest::ReadBytes(soundtest::Tone("long.ogg", 6.0, 440, 22050, 1)));
  platform::InvalidateFolderCache();
  d = OggOpen("going.ogg", "", 0);
  ASSERT_NE(d, nullptr);
  // On POSIX systems a removed file stays readable through a handle already open, so the silence
  // expected next relies on OggRead going back to the file by its name. Only the copy is removed;
  // long.ogg stays.
  std::filesystem::remove(dir / "going.ogg");
  EXPECT_EQ(OggRead(d, 3000), std::vector<uint8_t>(3000, 0));
  OggClose(d);
}

}  // namespace
