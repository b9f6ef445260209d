// The demo run with SDL's disk audio driver, which records what the mixer
// plays into a file: the recording holds the demo's music (a fifth on
// 220 Hz) and the voice of its text scene (a warbling 1 kHz).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The share of a window's power that lies at f Hz (Goertzel).
double ToneShare(const std::vector<float>& x, size_t at, size_t n, double f, double rate) {
  const double w = 2.0 * M_PI * f / rate, c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, power = 0;
  for (size_t i = at; i < at + n; ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
    power += double(x[i]) * x[i];
  }
  if (power <= 0) return 0;
  const double tone = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * tone / (double(n) * power);
}

TEST(DemoSound, TheRecordedOutputHoldsTheMusicAndTheVoice) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tavoro-demo-sound-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "run");
  fs::copy(TAVORO_DEMO_DIR, dir / "game", fs::copy_options::recursive);
  const std::string raw = (dir / "out.raw").string();
  const std::string cmd = "cd '" + dir.string() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" +
                          raw + "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' XDG_RUNTIME_DIR='" +
                          (dir / "run").string() + "' '" TAVORO_BINARY "' game > run.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "see " << dir / "run.log";
  // 16-bit stereo at 44.1 kHz, the device's first format.
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> mono(bytes.size() / 4);
  for (size_t i = 0; i < mono.size(); ++i) {
    auto at = [&](size_t k) { return float(int16_t(uint16_t(uint8_t(bytes[k])) | uint16_t(uint8_t(bytes[k + 1])) << 8)); };
    mono[i] = (at(4 * i) + at(4 * i + 2)) / 2;
  }
  ASSERT_GT(mono.size(), 44100u * 3) << "less than three seconds were recorded";
  const size_t n = 4410;  // 100 ms
  int music = 0, voice = 0;
  for (size_t at = 0; at + n <= mono.size(); at += n) {
    if (ToneShare(mono, at, n, 220, 44100) > 0.15) ++music;
    if (ToneShare(mono, at, n, 1000, 44100) > 0.15) ++voice;
  }
  EXPECT_GE(music, 20) << "windows of 100 ms with the music";
  EXPECT_GE(voice, 4) << "windows of 100 ms with the voice";
  fs::remove_all(dir);
}

}  // namespace
