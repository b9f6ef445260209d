// The real service thread on the real clock, with the main thread's requests
// coming in meanwhile: the streams play to their end and go, the missing
// file reaches the main thread, and a reset waits until every stream is
// gone. (A process of its own: the thread runs until the process ends.)
#include <gtest/gtest.h>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/resources/filelookup.h"
#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"
#include "sound/stream/stream_internal.h"
#include "tests/sound/stream/sound_fixtures.h"

namespace {

bool Listed(int32_t id) {
  std::lock_guard lock(StreamListLock());
  for (SoundStream* s = StreamListHead(); s; s = s->next)
    if (s->id == id) return true;
  return false;
}

// Polls until the condition holds; false after 20 s.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    platform::SleepRealMs(10);
  }
  return false;
}

TEST(ServiceThread, StreamsPlayAndGoWhileTheMainThreadAsks) {
  REQUIRE_SOUND_TOOLS();
  platform::UseFakeClock(false);
  platform::SetHeadless(true);
  platform::ClearShownBoxes();
  platform::SetAudioBackend(platform::AudioBackend::Silent);
  soundtest::Tone("t_short.wav", 0.3, 440, 22050, 1);
  soundtest::Tone("t_short.ogg", 0.3, 660, 44100, 2);
  soundtest::Tone("t_adpcm.wav", 0.3, 550, 22050, 2, "adpcm");
  soundtest::Tone("t_long.wav", 20.0, 220, 44100, 2);
  SetBaseFolder(soundtest::Folder());
  ResetDDS();  // starts the service thread

  int32_t wav = StreamStart("t_short.wav", 1000, 0);
  int32_t ogg = StreamStart("t_short.ogg", 1000, kLoopCounted | 2);
  int32_t adpcm = StreamStartIntroLoop("t_adpcm.wav", "t_short.wav", 800, kLoopCounted | 2);
  int32_t music = StreamStart("t_long.wav", 1000, 1);
  int32_t missing = StreamStart("t_missing.wav", 1000, 0);
  EXPECT_EQ(StreamStatus(wav), 1);

  // Requests from the main thread while the service plays.
  bool seen_playing = false;
  for (int i = 0; i < 40; ++i) {
    StreamSetVolume(music, 500 + i);
    StreamSetPan(music, (i % 3 - 1) * 1000);
    StreamSetFrequency(music, i % 2 ? 44100 : 0);
    if (i == 10) StreamPause(music);
    if (i == 15) StreamResume(music);
    seen_playing |= StreamStatus(ogg) != 0;
    platform::SleepRealMs(10);
  }
  EXPECT_TRUE(seen_playing);
  StreamFadeOut(music, 0, 200);
  EXPECT_TRUE(Eventually([&] { return !Listed(wav) && !Listed(ogg) && !Listed(adpcm) && !Listed(music); }));
  EXPECT_FALSE(Listed(missing));
  EXPECT_EQ(StreamStatus(ogg), 0);

  // The missing file's box is the main thread's to show.
  EXPECT_TRUE(platform::ShownBoxes().empty());
  ShowPendingStreamMessages();
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownBoxes()[0].text), "ファイル[t_missing.wav]が発見できませんでした。");

  // A reset stops what plays and returns once the service removed it all.
  for (int i = 0; i < 4; ++i) StreamStart("t_long.wav", 1000, 1);
  platform::SleepRealMs(250);
  ResetDDS();
  std::lock_guard lock(StreamListLock());
  EXPECT_EQ(StreamListHead(), nullptr);
}

}  // namespace
