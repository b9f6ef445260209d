// The sound device: the mixer (run by hand), the silent device's clock-driven
// positions, and the real mixer in SDL's audio callback recorded through
// SDL's disk driver.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/clock.h"

namespace {

using namespace platform;

// Lays the samples out low byte first, as 16-bit PCM expects: -2000 is 0xF830 and becomes 30 F8.
// Going through uint16_t keeps the sign out of the shift.
std::vector<uint8_t> S16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b;
  for (int16_t v : samples) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(uint16_t(v) >> 8));
  }
  return b;
}

// The amplitude must stay within 32767 for the samples to fit. A buffer loops without a click only
// if it holds whole periods; 441 Hz at 11025 frames a second has 25 frames to a period.
std::vector<int16_t> Sine(int frames, double hz, int rate, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) s[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

// The device, the backend choice and the clock are global, so TearDown puts all three back, even
// after a failed ASSERT, and no test inherits them from another.
class Device : public ::testing::Test {
 protected:
  // Closes first so that the backend and format apply to a fresh device. The backend is checked as
  // well as the result, because AudioOpen can succeed on a different one. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void Open(AudioBackend backend, PcmFormat out = {2, 44100, 16}) {
    AudioClose();
    SetAudioBackend(backend);
    AudioDeviceInfo info;
    ASSERT_TRUE(AudioOpen(&out, 1, &info)) << info.why;
    ASSERT_EQ(info.backend, backend);
  }
  void TearDown() override {
    AudioClose();
    SetAudioBackend(AudioBackend::Auto);
    UseFakeClock(false);
  }
  // The fill value makes samples that AudioMix leaves unwritten show up instead of passing for
  // silence. The channel count must match the output format given to Open, or the buffer has the
  // wrong size for the frames asked.
  std::vector<int16_t> Mix(int frames, int channels = 2) {
    std::vector<int16_t> out(size_t(frames * channels), 12345);
    AudioMix(out.data(), frames);
    return out;
  }
};

TEST_F(Device, MixerPassesSamplesAtTheirLevelAndPan) {
  Open(AudioBackend::Manual);
  // Four stereo frames, left before right, including both ends of the range. Each Mix(4) plays the
  // buffer exactly once, so every case below starts again at its first frame.
  std::vector<int16_t> frames = {1000, -2000, 30000, -30000, 0, 7, -32768, 32767};
  std::vector<uint8_t> pcm = S16(frames);
  AudioBufferId id = AudioBufferCreate({2, 44100, 16}, pcm.data(), uint32_t(pcm.size()));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Mix(4), std::vector<int16_t>(8, 0));  // not playing yet
  ASSERT_TRUE(AudioBufferPlay(id, true));
  EXPECT_EQ(Mix(4), frames);
  EXPECT_EQ(Mix(4), frames);  // looped
  // Starts at 1 so that the 0 expected after two full loops must really have been written.
  uint32_t play = 1, write = 1;
  ASSERT_TRUE(AudioBufferGetPosition(id, &play, &write));
  EXPECT_EQ(play, 0u);
  // Volume and pan are in hundredths of a decibel, a gain of 10^(v/2000): -602 is about 0.5 and
  // -2000 is 0.1. Pan only lowers the far side, and the two add up: -2000 with pan -1000 leaves
  // 0.1 on the left and -3000, or 0.0316, on the right.
  struct Case {
    int32_t volume, pan;
    double left, right;
  } cases[] = {{-602, 0, 0.5, 0.5},      {0, -10000, 1, 0},          {0, 10000, 0, 1},
               {0, 2000, 0.1, 1},        {-2000, -1000, 0.1, 0.03162}, {-10000, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << " / " << c.pan);
    ASSERT_TRUE(AudioBufferSetVolume(id, c.volume));
    ASSERT_TRUE(AudioBufferSetPan(id, c.pan));
    std::vector<int16_t> out = Mix(4);
    for (size_t f = 0; f < 4; ++f) {
      // The tolerance covers rounding and the inexact half: -602 is 0.500035, which is already
      // about one step off at full scale.
      EXPECT_NEAR(out[2 * f], frames[2 * f] * c.left, 2.0);
      EXPECT_NEAR(out[2 * f + 1], frames[2 * f + 1] * c.right, 2.0);
    }
  }
  // Values outside the ranges are refused and change nothing.
  EXPECT_FALSE(AudioBufferSetVolume(id, 1));
  EXPECT_FALSE(AudioBufferSetVolume(id, -10001));
  EXPECT_FALSE(AudioBufferSetPan(id, 10001));
  EXPECT_FALSE(AudioBufferSetFrequency(id, 99));
  EXPECT_FALSE(AudioBufferSetFrequency(id, 200001));
  AudioBufferRelease(id);
  EXPECT_FALSE(AudioBufferPlay(id, true));  // a released id is stale
}

TEST_F(Device, MixerConvertsFormatsAndRates) {
  Open(AudioBackend::Manual);
  // 8-bit unsigned mono: both sides, 0x80 silent.
  std::vector<uint8_t> u8 = {0x80, 0xFF, 0x00, 0x90};
  AudioBufferId a = AudioBufferCreate({1, 44100, 8}, u8.data(), 4);
  ASSERT_TRUE(AudioBufferPlay(a, true));
  // Each byte becomes (value - 128) x 256, so 0xFF gives 127 x 256 = 32512 and 0x90 gives 4096.
  // The positive end stops short of 32767.
  EXPECT_EQ(Mix(4), (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768, 4096, 4096}));
  AudioBufferRelease(a);
  // Half the device rate: every other output frame lies halfway between two.
  std::vector<uint8_t> ramp = S16({0, 100, 200, 300});
  AudioBufferId b = AudioBufferCreate({1, 22050, 16}, ramp.data(), uint32_t(ramp.size()));
  ASSERT_TRUE(AudioBufferPlay(b, false));
  // Four frames at half the rate fill eight output frames; the other two show what follows the
  // end.
  std::vector<int16_t> out = Mix(10);
  std::vector<int16_t> left;
  for (size_t f = 0; f < 10; ++f) left.push_back(out[2 * f]);
  // Played once: the last frame holds until the end, then silence.
  EXPECT_EQ(left, (std::vector<int16_t>{0, 50, 100, 150, 200, 250, 300, 300, 0, 0}));
  EXPECT_FALSE(AudioBufferIsPlaying(b));
  // A frequency of twice the rate takes every other frame.
  ASSERT_TRUE(AudioBufferSetPosition(b, 0));
  ASSERT_TRUE(AudioBufferSetFrequency(b, 44100 * 2));
  ASSERT_TRUE(AudioBufferPlay(b, true));
  out = Mix(4);
  // The step is now two source frames, so 100 and 300 are skipped and the loop wraps after 200.
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 200, 200, 0, 0, 200, 200}));
  AudioBufferRelease(b);
  // Formats the device does not take.
  EXPECT_EQ(AudioBufferCreate({3, 44100, 16}, nullptr, 600), 0u);
  EXPECT_EQ(AudioBufferCreate({2, 44100, 24}, nullptr, 600), 0u);
  EXPECT_EQ(AudioBufferCreate({2, 50, 16}, nullptr, 400), 0u);
  EXPECT_EQ(AudioBufferCreate({2, 44100, 16}, nullptr, 6), 0u);  // not whole frames
}

TEST_F(Device, MonoOutputTakesBothSides) {
  Open(AudioBackend::Manual, {1, 22050, 16});
  std::vector<uint8_t> pcm = S16({1000, 3000, -400, 0});
  AudioBufferId id = AudioBufferCreate({2, 22050, 16}, pcm.data(), uint32_t(pcm.size()));
  ASSERT_TRUE(AudioBufferPlay(id, true));
  // The sides are averaged, not added: (1000 + 3000) / 2 = 2000 and (-400 + 0) / 2 = -200.
  EXPECT_EQ(Mix(2, 1), (std::vector<int16_t>{2000, -200}));
}

TEST_F(Device, LockedWritesWrapAroundTheEnd) {
  Open(AudioBackend::Manual);
  AudioBufferId id = AudioBufferCreate({1, 44100, 8}, nullptr, 100);
  ASSERT_NE(id, 0u);
  AudioRegion a, b;
  ASSERT_TRUE(AudioBufferLock(id, 96, 10, &a, &b));
  EXPECT_EQ(a.size, 4u);
  EXPECT_EQ(b.size, 6u);
  EXPECT_EQ(a.data[0], 0x80);  // made silent
  // The first region starts at byte 96, so its end is byte 100 of the buffer. The equation
  // therefore says that the second region starts at byte 0.
  EXPECT_EQ(b.data + 100, a.data + 4);
  EXPECT_TRUE(AudioBufferUnlock(id));
  ASSERT_TRUE(AudioBufferLock(id, 0, 100, &a, &b));
  EXPECT_EQ(b.size, 0u);
  // The offset must lie inside the buffer, so 100 is refused even though wrapping could make it 0.
  // The length may equal the buffer's size but not exceed it.
  EXPECT_FALSE(AudioBufferLock(id, 100, 1, &a, &b));
  EXPECT_FALSE(AudioBufferLock(id, 0, 101, &a, &b));
}

TEST_F(Device, SilentPositionsFollowTheClock) {
  // The fake clock goes on before the device opens, so that its positions are measured on fake
  // time from the start.
  UseFakeClock(true);
  SetFakeTime(5000);
  Open(AudioBackend::Silent);
  // One second of sound at 4 bytes a frame, so 250 ms is 44100 bytes and 1000 ms is one full loop.
  AudioBufferId id = AudioBufferCreate({2, 44100, 16}, nullptr, 176400);
  uint32_t play = 0;
  auto at = [&] {
    AudioBufferGetPosition(id, &play, nullptr);
    return play;
  };
  ASSERT_TRUE(AudioBufferPlay(id, true));
  AdvanceFakeTime(250);
  EXPECT_EQ(at(), 44100u);
  AdvanceFakeTime(1000);  // wraps
  EXPECT_EQ(at(), 44100u);
  ASSERT_TRUE(AudioBufferStop(id));
  AdvanceFakeTime(300);
  EXPECT_EQ(at(), 44100u);
  ASSERT_TRUE(AudioBufferSetFrequency(id, 88200));
  ASSERT_TRUE(AudioBufferPlay(id, true));
  AdvanceFakeTime(100);
  // Doubling the frequency doubles the bytes per millisecond: 100 ms are 8820 frames, or 35280
  // bytes. The stop before it held the position while time went on.
  EXPECT_EQ(at(), 44100u + 35280u);
  // Frequency 0 returns to the buffer's own 44100, so the next 10 ms are 441 frames, or 1764
  // bytes.
  ASSERT_TRUE(AudioBufferSetFrequency(id, 0));
  ASSERT_TRUE(AudioBufferSetPosition(id, 400));
  AdvanceFakeTime(10);
  EXPECT_EQ(at(), 400u + 1764u);
  // Played once, a buffer stops at its end.
  ASSERT_TRUE(AudioBufferPlay(id, false));
  AdvanceFakeTime(2000);
  EXPECT_FALSE(AudioBufferIsPlaying(id));
  // A finished buffer reports its start, not its length.
  EXPECT_EQ(at(), 0u);
}

TEST_F(Device, NoDeviceAtAll) {
  AudioClose();
  SetAudioBackend(AudioBackend::None);
  PcmFormat f{2, 44100, 16};
  AudioDeviceInfo info;
  EXPECT_FALSE(AudioOpen(&f, 1, &info));
  EXPECT_FALSE(info.why.empty());
  EXPECT_EQ(AudioBufferCreate(f, nullptr, 400), 0u);
  // A real device that cannot be opened becomes the silent one.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  SetAudioBackend(AudioBackend::Real);
  // The fallback still counts as success, so a caller learns of it only from backend, fell_back
  // and why.
  EXPECT_TRUE(AudioOpen(&f, 1, &info));
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(info.backend, AudioBackend::Silent);
  EXPECT_TRUE(info.fell_back);
  EXPECT_FALSE(info.why.empty());
}

// The real mixer, heard through SDL's disk driver: a 441 Hz tone at half
// level, a quarter of the device rate, resampled in the callback.
TEST_F(Device, RealMixerPlaysAToneIntoTheDiskDriver) {
  // The process id keeps test runs at the same time from writing to one file.
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("tavoro-disk-" + std::to_string(getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  AudioClose();
  SetAudioBackend(AudioBackend::Real);
  PcmFormat out{2, 44100, 16};
  AudioDeviceInfo info;
  bool opened = AudioOpen(&out, 1, &info);
  // Unset before the first ASSERT, which could leave the test with the driver still chosen for
  // later ones.
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_TRUE(opened);
  ASSERT_EQ(info.backend, AudioBackend::Real) << info.why;
  std::vector<uint8_t> tone = S16(Sine(11025, 441, 11025, 16000));  // one second, looping
  AudioBufferId id = AudioBufferCreate({1, 11025, 16}, tone.data(), uint32_t(tone.size()));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(AudioBufferSetVolume(id, -602));
  ASSERT_TRUE(AudioBufferPlay(id, true));
  // Buffers come and go while the callback mixes (silent ones: the tone stays clean).
  std::vector<uint8_t> quiet(4410 * 2, 0);
  for (int i = 0; i < 30; ++i) {
    AudioBufferId extra = AudioBufferCreate({1, 22050, 16}, quiet.data(), uint32_t(quiet.size()));
    ASSERT_NE(extra, 0u);
    AudioBufferPlay(extra, true);
    SleepRealMs(3);
    AudioBufferRelease(extra);
  }
  const uintmax_t wanted = 44100 * 4 * 6 / 10;  // 0.6 s recorded
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    // On an error file_size returns the largest uintmax_t, which would pass the size check, so ec
    // must be tested too. The loop gives up after about ten seconds.
    if (std::filesystem::file_size(file, ec) >= wanted && !ec) break;
    SleepRealMs(10);
  }
  // Closing stops the callback and ends the recording before the file is read and removed.
  AudioClose();
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(file);
  ASSERT_GE(bytes.size(), wanted);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  size_t first = 0;
  while (first < s.size() && s[first] == 0) ++first;
  // Both sides carry the same values, so the first sample that is not zero is a left one. Adding
  // an even number keeps left and right in step.
  first += 2 * 2205;  // 50 ms in
  const size_t frames = 13230;  // 0.3 s
  ASSERT_LE(first + 2 * frames, s.size());
  int crossings = 0, peak = 0;
  double energy = 0;
  for (size_t f = 0; f < frames; ++f) {
    int l = s[first + 2 * f], r = s[first + 2 * f + 1];
    EXPECT_EQ(l, r);
    peak = std::max(peak, std::abs(l));
    energy += double(l) * l;
    if (f > 0 && (s[first + 2 * (f - 1)] < 0) != (l < 0)) ++crossings;
  }
  // Each period crosses zero twice. About 265 crossings are expected in 0.3 s, and one more or
  // less moves the result by 1.7 Hz, so the tolerance allows about two.
  double hz = crossings / 2.0 / 0.3;
  EXPECT_NEAR(hz, 441.0, 4.0);
  EXPECT_NEAR(peak, 8000, 80);
  // A sine's RMS is its peak over the root of 2, here about 5657. Gaps or distortion would shift
  // it even where the peak and the crossings look right.
  EXPECT_NEAR(std::sqrt(energy / frames), 8000 / std::sqrt(2.0), 60);
}

}  // namespace
