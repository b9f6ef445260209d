// A voice named by a text record reaches the stream layer itself: the
// stream is made, opened at the next service pass and plays at the user's
// voice volume; the music's fade and the settings hooks reach it too.
#include <gtest/gtest.h>

#include "graphics/text/textwindow.h"
#include "shell/userconfig.h"
#include "sound/builtins/slots.h"
#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"
#include "sound/stream/stream_internal.h"
#include "tests/sound/stream/sound_fixtures.h"

namespace {

class VoiceStream : public soundtest::StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    ResetSoundSlotsForTests();
    GetTextHooks() = TextHooks{};
    InstallSoundSlotHooks();
    GetUserConfig() = UserConfig{};
    GetUserConfig().voice_volume = 800;
  }
  void TearDown() override {
    ResetSoundSlotsForTests();
    GetTextHooks() = TextHooks{};
    GetUserConfigHooks() = UserConfigHooks{};
    GetSoundHooks() = SoundHooks{};
    StreamTest::TearDown();
  }
};

TEST_F(VoiceStream, ATextRecordsVoicePlaysThroughTheStreamService) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("line01.wav", 0.5, 440, 22050, 1);
  ExecTextRecord(MakeVoiceRecord(0, "voice\\LINE01"), 0);
  const int32_t id = GetSoundSlotState().voice.id;
  ASSERT_NE(id, 0);
  EXPECT_EQ(StreamStatus(id), 1);
  Pass();
  SoundStream* s = soundtest::FindStream(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "line01.wav");
  EXPECT_EQ(s->volume, 800);
  ASSERT_NE(s->buffer, nullptr);
  EXPECT_EQ(s->buffer->last_volume, VolumeToDecibels(800, 1000));
  // A lower voice setting reaches the playing voice.
  GetUserConfig().voice_volume = 100;
  ApplyVoiceVolume();
  Pass();
  EXPECT_EQ(s->buffer->last_volume, VolumeToDecibels(100, 1000));
  // The half-second voice ends by itself.
  for (int k = 0; k < 20 && StreamStatus(id) != 0; ++k) Pass();
  EXPECT_EQ(StreamStatus(id), 0);
}

}  // namespace
