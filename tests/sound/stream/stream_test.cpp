// The stream service on the fake clock with a silent device: opening and
// filling, refill thresholds, intro to loop, loop counts, queued files,
// fades, volumes, pause, status values, end and stop times, removal.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"
#include "sound/stream/stream_internal.h"
#include "tests/sound/stream/sound_fixtures.h"

namespace {

using soundtest::StreamTest;

// Looks the id up afresh, so it turns null as soon as the stream has left the list.
SoundStream* S(int32_t id) { return soundtest::FindStream(id); }

// Adding the ring size first keeps the unsigned difference right after the write position has
// wrapped: write 1000 and play kRingSize - 500 give 1500. Equal positions count as 0 bytes queued.
uint32_t Queued(const SoundStream* s) { return (s->write_position + kRingSize - s->play_position) % kRingSize; }

// 22,050 Hz mono 16-bit tones: 44,100 bytes a second.
std::string Mono(const std::string& name, double seconds, int hz = 440) {
  return soundtest::Tone(name, seconds, hz, 22050, 1);
}

// Takes pointers because an initializer list of vectors would copy each one.
std::vector<uint8_t> Concat(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> out;
  for (auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

class Streams : public StreamTest {};

TEST_F(Streams, IdsStatusAndRemovalByTheService) {
  REQUIRE_SOUND_TOOLS();
  Mono("m1.wav", 1.0);
  EXPECT_EQ(StreamStatus(0), 0);
  EXPECT_EQ(StreamStatus(7), 0);
  // The file on disk is "m1.wav"; the other spelling must find it too.
  int32_t a = StreamStart("M1.wav", 1000, 0);
  int32_t b = StreamStart("m1.wav", 1000, 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(StreamListHead()->id, b);  // newest first
  EXPECT_EQ(StreamStatus(a), 1);       // not opened yet
  // Stopping changes the status at once, but the entry stays in the list until the next pass.
  StreamStop(a);
  EXPECT_EQ(StreamStatus(a), 0);
  EXPECT_NE(S(a), nullptr);  // only the service removes streams
  Pass();
  EXPECT_EQ(S(a), nullptr);
  ASSERT_NE(S(b), nullptr);
  EXPECT_NE(S(b)->buffer, nullptr);
  EXPECT_EQ(StreamStart("m1.wav", 1000, 0), 3);  // ids are not reused
  // Operations on an id that is gone do nothing.
  StreamSetVolume(a, 10);
  StreamPause(a);
  EXPECT_EQ(StreamStatus(a), 0);
}

TEST_F(Streams, WithoutADeviceNothingStarts) {
  platform::SetAudioBackend(platform::AudioBackend::None);
  // The reset drops the device state, so that the next start has to ask the None backend.
  ResetDirectSoundForTests();
  // A start returns 0 instead of an id when there is no device. The file need not exist, since
  // nothing gets as far as opening it.
  EXPECT_EQ(StreamStart("m1.wav", 1000, 0), 0);
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownBoxes()[0].text), "DirectSoundのイニシャライズに失敗しました");
  EXPECT_EQ(InitDirectSound(), -1);
  EXPECT_EQ(StreamStart("m1.wav", 1000, 0), 0);
  EXPECT_EQ(platform::ShownBoxes().size(), 1u);  // warned once
  EXPECT_EQ(StreamListHead(), nullptr);
}

TEST_F(Streams, NoSoundCardRunsSilentAndSaysSoOnce) {
  // SDL finds no driver of this name, so opening the real device fails while the backend is still
  // Real.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  platform::SetAudioBackend(platform::AudioBackend::Real);
  testing::internal::CaptureStderr();
  EXPECT_EQ(InitDirectSound(), 0);
  // A release and a second start-up show that the message is given once for the process and not
  // once for each device.
  ReleaseDirectSound();
  EXPECT_EQ(InitDirectSound(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(IsDirectSoundReady(), 1);
  size_t first = err.find("no audio device");
  EXPECT_NE(first, std::string::npos) << err;
  // Searches on from behind the first hit. If there was none, npos + 1 wraps to 0 and the search
  // simply covers the whole text again.
  EXPECT_EQ(err.find("no audio device", first + 1), std::string::npos) << err;
  EXPECT_TRUE(platform::ShownBoxes().empty());
}

TEST_F(Streams, DeviceIsMadeOnceAndAgainAfterARelease) {
  // The count runs on over the whole process, so only its growth is compared.
  int made = DsDeviceCreationsForTests();
  EXPECT_EQ(InitDirectSound(), 0);
  EXPECT_EQ(InitDirectSound(), 0);
  EXPECT_EQ(DsDeviceCreationsForTests(), made + 1);
  // No stream has been started, so this playing buffer belongs to the device's start-up itself.
  SoundBuffer* silent = DsBufferListForTests();
  ASSERT_NE(silent, nullptr);
  EXPECT_TRUE(platform::AudioBufferIsPlaying(silent->buffer));
  ReleaseDirectSound();
  EXPECT_EQ(IsDirectSoundReady(), 0);
  EXPECT_EQ(DsBufferListForTests(), nullptr);
  // A start makes the device again when it is gone, which the count below confirms. It does not
  // look for the file, so none was generated here.
  EXPECT_NE(StreamStart("m1.wav", 1000, 0), 0);
  EXPECT_EQ(DsDeviceCreationsForTests(), made + 2);
  ASSERT_NE(DsBufferListForTests(), nullptr);
  EXPECT_TRUE(platform::AudioBufferIsPlaying(DsBufferListForTests()->buffer));
}

// A release of the device while streams still play (a movie after a reset
// that was to keep the sound) takes the streams with it: none keeps a ring
// of the old device.
TEST_F(Streams, ReleasingTheDeviceEndsTheStreamsFirst) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("long.wav", 12.0, 440, 44100, 2);
  int32_t id = StreamStart("long.wav", 1000, 1);
  Pass();
  ASSERT_NE(S(id)->buffer, nullptr);
  // Makes the next ResetSoundState leave the streams alone, so the one above is still in the list
  // when the device is released.
  SkipNextSoundReset();
  ResetSoundState();
  // No pass runs between here and the check, so it is the release that empties the list.
  ReleaseDirectSound();
  EXPECT_EQ(S(id), nullptr);
  EXPECT_EQ(IsDirectSoundReady(), 0);
  int32_t next = StreamStart("long.wav", 1000, 1);  // a new device
  Pass();
  ASSERT_NE(S(next), nullptr);
  EXPECT_NE(S(next)->buffer, nullptr);
  EXPECT_EQ(StreamStatus(next), 1);
}

// The expected values fit 2000 * log10(value / 1000), cut toward zero: 900 gives -91.5 and so -91,
// 999 gives -0.87 and so 0. Values above full level count as full, and 0 or less is the floor of
// -10000. A full level of 0 yields 0 instead of a division.
TEST(Volumes, PerMilleToHundredthsOfADecibel) {
  struct Case {
    int32_t value, db;
  } cases[] = {{1000, 0}, {999, 0},     {900, -91},   {800, -193},   {500, -602},  {250, -1204},
               {100, -2000}, {10, -4000}, {1, -6000}, {0, -10000}, {-5, -10000}, {2000, 0}};
  for (const Case& c : cases) EXPECT_EQ(VolumeToDecibels(c.value, 1000), c.db) << c.value;
  EXPECT_EQ(VolumeToDecibels(500, 0), 0);
}

TEST_F(Streams, AVolumeIsNeverSetTwiceInARow) {
  ASSERT_EQ(InitDirectSound(), 0);
  std::vector<uint8_t> pcm(4000, 0);
  SoundBuffer* b = DsBufferCreate(pcm.data(), 4000, Pcm16Format(2, 44100));
  ASSERT_NE(b, nullptr);
  std::vector<int32_t> seen;
  for (int i = 0; i < 4; ++i) {
    DsBufferSetVolume(b, 0);
    // The level a buffer got last is what shows the rule. A new buffer counts as being at 0, so
    // the first request for 0 becomes -1 and the next one is 0 again. At the floor there is no
    // room below, so a repeated -10000 becomes -9999.
    seen.push_back(b->last_volume);
  }
  for (int i = 0; i < 3; ++i) {
    DsBufferSetVolume(b, -10000);
    seen.push_back(b->last_volume);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{-1, 0, -1, 0, -10000, -9999, -10000}));
  // Formats the device does not take.
  WaveFormat odd = Pcm16Format(2, 44100);
  // The byte rate no longer equals rate times frame size (44100 * 4 = 176,400).
  odd.avg_bytes_per_second += 1;
  EXPECT_EQ(DsBufferCreate(pcm.data(), 4000, odd), nullptr);
  WaveFormat six = Pcm16Format(6, 44100);
  // 3996 is a whole number of 12-byte frames, so it is the six channels that are refused and not
  // the size.
  EXPECT_EQ(DsBufferCreate(pcm.data(), 3996, six), nullptr);
  DsBufferRelease(b);
}

TEST_F(Streams, FirstServiceOpensFillsAndStarts) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("long.wav", 12.0, 440, 44100, 2);
  SetNextStreamPan(-3000);
  // A loop count of 1 without kLoopCounted repeats for ever, so the stream stays in the list, and
  // s stays usable, through all the passes below.
  int32_t id = StreamStart("long.wav", 800, 1);
  SoundStream* s = S(id);
  EXPECT_EQ(s->pan, -3000);
  EXPECT_EQ(s->pan_changed, 1);
  EXPECT_EQ(S(StreamStart("long.wav", 800, 1))->pan_changed, 0);  // the pan was for one stream
  Pass();
  ASSERT_NE(s->buffer, nullptr);
  EXPECT_TRUE(platform::AudioBufferIsPlaying(s->buffer->buffer));
  EXPECT_EQ(s->buffer->last_volume, VolumeToDecibels(800, 1000));
  EXPECT_EQ(s->pan_changed, 0);
  // Two units to start, and a third because the ring is still almost empty.
  EXPECT_EQ(s->write_position, 3u * 35280u);
  // From then on one unit whenever 493,920 bytes are free: about 1.2 to 1.4 s ahead.
  for (int i = 0; i < 60; ++i) {
    Pass();
    // A pass plays 17,640 bytes (100 ms at 176,400 a second) and a refill adds 35,280. A refill
    // happens only when at least kRefillFreeSpace is free, so the amount queued can end at most
    // one unit above the rest of the ring.
    EXPECT_LE(Queued(s), kRingSize - kRefillFreeSpace + 35280u);
    // While the ring is still filling up, each pass gains only half a unit, so the lower bound is
    // checked after the first 21 passes.
    if (i > 20) {
      EXPECT_GE(Queued(s), kRingSize - kRefillFreeSpace - 17640u);
    }
  }
}

TEST_F(Streams, RefillStartsAtTheFreeSpaceThreshold) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("long.wav", 12.0, 440, 44100, 2);
  int32_t id = StreamStart("long.wav", 1000, 1);
  Pass();
  // The stream is opened and started first and paused after that, so the play position is fixed
  // while the test moves the write position by hand.
  StreamPause(id);
  Pass();  // the cursor stands still from here
  SoundStream* s = S(id);
  ASSERT_EQ(s->pause_state, -1);
  uint32_t play = s->play_position;
  // One stereo 16-bit frame (4 bytes) below the threshold must leave the ring as it is; exactly at
  // the threshold one unit is written.
  for (auto [free, refills] : {std::pair{kRefillFreeSpace - 4, false}, std::pair{kRefillFreeSpace, true}}) {
    // Places the write position so that exactly this many bytes are free, which leaves kRingSize -
    // free queued. The play position has not moved, so both cases start from the same place.
    uint32_t write = (play + kRingSize - free) % kRingSize;
    s->write_position = write;
    Pass();
    EXPECT_EQ(s->write_position, refills ? (write + 35280) % kRingSize : write) << free;
  }
}

TEST_F(Streams, IntroThenShortLoopPassesFillEveryUnit) {
  REQUIRE_SOUND_TOOLS();
  std::vector<uint8_t> intro = soundtest::SoxRaw(Mono("w_intro.wav", 0.1, 300));
  std::vector<uint8_t> loop = soundtest::SoxRaw(Mono("w_loop.wav", 0.03, 900));
  int32_t id = StreamStartIntroLoop("w_intro.wav", "w_loop.wav", 1000, 1);
  Pass();
  // The intro is 4,410 bytes and a loop pass about 1,300, far less than a unit of 35,280. One unit
  // therefore needs many passes of the loop part, and units end in the middle of a pass, where the
  // next one must go on without a gap or a repeat.
  std::vector<uint8_t> expect = intro;
  while (expect.size() < 3 * 35280) expect.insert(expect.end(), loop.begin(), loop.end());
  expect.resize(3 * 35280);
  EXPECT_EQ(Ring(id, 0, 3 * 35280), expect);
  EXPECT_EQ(S(id)->loop_part, 1);
  // The first pass ends with the intro's first loop pass, not with the intro.
  EXPECT_EQ(S(id)->end_time, int32_t(platform::TimeGetTime() + (intro.size() + loop.size()) * 1000 / 44100));
}

// The files of one stream share the output format, not the coding: an
// ADPCM loop part after a PCM intro is decoded from its first byte, also in
// the refill that reaches it.
TEST_F(Streams, ALoopPartOfAnotherCodingIsReadAsItsOwn) {
  REQUIRE_SOUND_TOOLS();
  std::vector<uint8_t> intro = soundtest::SoxRaw(Mono("w_intro.wav", 0.1, 300));
  std::vector<uint8_t> loop =
      soundtest::SoxRaw(soundtest::Tone("m_adpcm.wav", 1.0, 700, 22050, 1, "adpcm"));
  int32_t id = StreamStartIntroLoop("w_intro.wav", "m_adpcm.wav", 1000, 1);
  Pass();
  std::vector<uint8_t> expect = Concat({&intro, &loop});
  // The comparison stops well inside the first pass of the loop part, so it does not depend on how
  // many samples the ADPCM blocks round the file up to. With 4,410 bytes of intro it ends at
  // 24,410, still within the first unit.
  expect.resize(intro.size() + 20000);
  EXPECT_EQ(Ring(id, 0, uint32_t(expect.size())), expect);
  EXPECT_EQ(S(id)->loop_part, 1);
}

TEST_F(Streams, LoopCountsEndTheStreamWhenTheLastPassIsHeard) {
  REQUIRE_SOUND_TOOLS();
  std::vector<uint8_t> file = soundtest::SoxRaw(Mono("half.wav", 0.5));
  // 0.5 s at 44,100 bytes a second; the times below rest on this.
  ASSERT_EQ(file.size(), 22050u);
  std::vector<uint8_t> intro = soundtest::SoxRaw(Mono("w_intro.wav", 0.1, 300));
  // An empty loop name repeats the first file itself. A counted number includes the first file, so
  // kLoopCounted | 2 with an intro is the intro and a single pass of the loop part. A plain 0
  // plays only the first file.
  struct Case {
    const char* what;
    const char* loop;
    int32_t loops;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"three passes", "", kLoopCounted | 3, Concat({&file, &file, &file})},
      {"one pass", "", kLoopCounted | 1, file},
      {"once", "", 0, file},
      {"loops 0 after an intro stops after the intro", "half.wav", 0, intro},
      {"an intro and one pass of the loop part", "half.wav", kLoopCounted | 2, Concat({&intro, &file})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* first = *c.loop ? "w_intro.wav" : "half.wav";
    // The stream opens in the Pass below, 100 ms from now, and its times count from there.
    uint32_t start = platform::TimeGetTime() + 100;
    int32_t id = StreamStartIntroLoop(first, c.loop, 1000, c.loops);
    Pass();
    SoundStream* s = S(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Ring(id, 0, uint32_t(c.expect.size())), c.expect);
    // Silence must follow the last sample, because the play position runs on past it until the
    // service removes the stream.
    EXPECT_EQ(Ring(id, uint32_t(c.expect.size()), 2000), std::vector<uint8_t>(2000, 0));
    // Three passes are 66,150 bytes and so 1500 ms; the intro alone is 100 ms.
    uint32_t heard = uint32_t(c.expect.size() * 1000 / 44100);
    EXPECT_EQ(s->stop_time, int32_t(start + heard));
    EXPECT_EQ(StreamStatus(id), 1);
    Pass(heard - 50);
    // Not compared with 1: with several passes an end point may already have been heard, and the
    // status is then -1.
    EXPECT_NE(StreamStatus(id), 0);
    Pass(100);
    EXPECT_EQ(StreamStatus(id), 0);
    EXPECT_EQ(S(id), nullptr);
  }
}

TEST_F(Streams, QueuedPairWaitsForOnePassOfTheLoopPart) {
  REQUIRE_SOUND_TOOLS();
  std::vector<uint8_t> intro = soundtest::SoxRaw(Mono("q_intro.wav", 1.0, 300));
  std::vector<uint8_t> loop = soundtest::SoxRaw(Mono("q_loop.wav", 1.0, 600));
  std::vector<uint8_t> next = soundtest::SoxRaw(Mono("half.wav", 0.5));
  int32_t id = StreamStartIntroLoop("q_intro.wav", "q_loop.wav", 1000, 1);
  StreamQueueNext(id, "HALF.wav", "", 0);
  // The name is kept in lower case, whatever the caller wrote.
  EXPECT_EQ(S(id)->queued_name, "half.wav");
  uint32_t start = platform::TimeGetTime() + 100;
  Pass();
  // Intro, loop part and queued file come to 110,250 bytes, more than the three units (105,840) of
  // the first pass, so a second one is needed to have all of it in the ring.
  Pass();
  std::vector<uint8_t> expect = Concat({&intro, &loop, &next});
  EXPECT_EQ(Ring(id, 0, uint32_t(expect.size())), expect);
  SoundStream* s = S(id);
  EXPECT_TRUE(s->queued_name.empty());
  // The name changes when the queued file is read into the ring, long before it is heard.
  EXPECT_EQ(s->name, "half.wav");
  // The status reads -1 once the switch point has been heard.
  EXPECT_EQ(s->end_time, int32_t(start + 2000));
  // The clock now stands at start + 1850; the next two steps take it to 2050, past the switch, and
  // to 2650, past the queued file's end at 2500.
  Pass(1750);
  EXPECT_EQ(StreamStatus(id), 1);
  Pass(200);
  EXPECT_EQ(StreamStatus(id), -1);
  Pass(600);
  EXPECT_EQ(StreamStatus(id), 0);  // the queued file played once
}

TEST_F(Streams, FadesVolumesAndFadeOuts) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("long.wav", 12.0, 440, 44100, 2);
  int32_t id = StreamStart("long.wav", 1000, 1);
  Pass();
  SoundStream* s = S(id);
  EXPECT_EQ(s->buffer->last_volume, -1);  // full level on a new buffer
  StreamFade(id, 500, 1000);
  Pass(400);
  // 400 of 1000 ms on the way from 1000 to 500: 1000 - 500 * 400 / 1000 = 800. The fade counts
  // from the call and not from the next pass.
  EXPECT_EQ(s->volume, 800);
  EXPECT_EQ(s->buffer->last_volume, -193);
  Pass(600);
  EXPECT_EQ(s->volume, 500);
  EXPECT_EQ(s->buffer->last_volume, -602);
  EXPECT_EQ(s->fade_start, 0);
  // Unlike StreamFadeOut, a plain fade leaves the stream playing at its target level.
  EXPECT_EQ(StreamStatus(id), 1);
  // A new volume ends a running fade.
  StreamFade(id, 0, 1000);
  StreamSetVolume(id, 300);
  Pass();
  EXPECT_EQ(s->volume, 300);
  EXPECT_EQ(s->buffer->last_volume, VolumeToDecibels(300, 1000));
  // A fade of 0 ms lasts 1 ms.
  StreamFade(id, 100, 0);
  // A duration of at least 1 ms keeps the fade's length from being zero.
  EXPECT_EQ(s->fade_duration, 1);
  Pass();
  EXPECT_EQ(s->volume, 100);
  // A fade-out ends the stream with the fade.
  StreamFadeOut(id, 0, 300);
  // The fade-out ends at exactly 300 ms: at 200 the stream still plays, and the pass that reaches
  // 300 removes it.
  Pass(200);
  EXPECT_EQ(StreamStatus(id), 1);
  Pass(100);
  EXPECT_EQ(StreamStatus(id), 0);
  EXPECT_EQ(S(id), nullptr);
  // A fade-out of 0 ms, or of a stream not yet opened, stops at once.
  int32_t a = StreamStart("long.wav", 1000, 1);
  Pass();
  StreamFadeOut(a, 0, 0);
  // Read without a pass in between: the call itself has stopped the stream.
  EXPECT_EQ(StreamStatus(a), 0);
  int32_t b = StreamStart("long.wav", 1000, 1);
  StreamFadeOut(b, 0, 5000);
  EXPECT_EQ(StreamStatus(b), 0);
}

TEST_F(Streams, PauseResumeAndWallClockEnds) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("long.wav", 12.0, 440, 44100, 2);
  Mono("half.wav", 0.5);
  // A pause asked for before the stream opened: opened, filled, started, stopped.
  int32_t id = StreamStart("long.wav", 1000, 1);
  StreamPause(id);
  Pass();
  SoundStream* s = S(id);
  ASSERT_NE(s->buffer, nullptr);
  // -1 means that the service has carried the pause out; after a resume it is 0 again.
  EXPECT_EQ(s->pause_state, -1);
  EXPECT_FALSE(platform::AudioBufferIsPlaying(s->buffer->buffer));
  EXPECT_EQ(s->write_position, 3u * 35280u);
  uint32_t play = s->play_position;
  Pass(500);
  EXPECT_EQ(s->play_position, play);
  StreamResume(id);
  Pass();
  EXPECT_EQ(s->pause_state, 0);
  EXPECT_TRUE(platform::AudioBufferIsPlaying(s->buffer->buffer));
  // The pass before this one restarted the buffer; only now has time gone by with it running, so
  // the position can have moved.
  Pass();
  EXPECT_GT(s->play_position, play);
  // End and stop times are wall-clock: a paused stream still reaches them.
  int32_t half = StreamStart("half.wav", 1000, 0);
  Pass();
  StreamPause(half);
  // The file lasts 500 ms from its opening. At 300 ms it still counts as playing, at 600 it is
  // over, although it stood still all the while.
  Pass(300);
  EXPECT_EQ(StreamStatus(half), 1);
  Pass(300);
  EXPECT_EQ(StreamStatus(half), 0);
}

TEST_F(Streams, ClearedEndReturnsAtTheNextPass) {
  REQUIRE_SOUND_TOOLS();
  Mono("half.wav", 0.5);
  int32_t id = StreamStart("half.wav", 1000, 1);  // for ever
  Pass();
  // The end of the first pass, at 500 ms, has been heard, so the status turns to -1 even though
  // the file goes on repeating.
  Pass(600);
  EXPECT_EQ(StreamStatus(id), -1);
  StreamClearEnded(id);
  EXPECT_EQ(StreamStatus(id), 1);
  // Clearing resets only the status. The end time still lies in the past, so this pass reports it
  // again.
  Pass();
  EXPECT_EQ(StreamStatus(id), -1);
}

TEST_F(Streams, MissingFilesAreReportedByTheMainThread) {
  std::filesystem::path dir = soundtest::Folder();
  // Seven bytes: the RIFF id is there, but the header is not complete. A file that is found but
  // unreadable is thus reported like one that is absent.
  fixtures::WriteBytes(dir / "broken.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
  // The file was written after SetUp, so a folder listing cached before would not have it.
  platform::InvalidateFolderCache();
  int32_t a = StreamStart("NoSuch.WAV", 1000, 0);
  int32_t b = StreamStart("broken.wav", 1000, 0);
  testing::internal::CaptureStderr();
  Pass();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[nosuch.wav] opens neither as WAV nor as Ogg Vorbis (not found"), std::string::npos) << err;
  EXPECT_NE(err.find("[broken.wav] opens neither as WAV nor as Ogg Vorbis (shorter than its RIFF header"),
            std::string::npos)
      << err;
  EXPECT_EQ(S(a), nullptr);
  EXPECT_EQ(S(b), nullptr);
  EXPECT_TRUE(platform::ShownBoxes().empty());  // not shown by the service
  ShowPendingStreamMessages();
  ASSERT_EQ(platform::ShownBoxes().size(), 2u);
  // The list holds the newest stream first, so the service comes to broken.wav before nosuch.wav
  // and the boxes keep that order.
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownBoxes()[0].text), "ファイル[broken.wav]が発見できませんでした。");
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownBoxes()[1].text), "ファイル[nosuch.wav]が発見できませんでした。");
}

// With the window up, the service's message reaches the main thread through
// the window's message queue.
TEST_F(Streams, MissingFileMessageComesThroughTheWindow) {
  platform::ResetMessageQueueForTests();
  ClearWindowHooksForTests();
  platform::WindowDesc desc;
  desc.title = "sound";
  desc.proc = ClassWndProc;
  WindowHandle win = platform::CreateMainWindow(desc);
  ASSERT_NE(win, 0u);
  SetMainWindow(win);
  // A copy, since the hooks are shared by the whole process and are put back at the end.
  ShellHooks saved = GetShellHooks();
  // Emptied first, so the call below works only if InstallSoundStreamHooks has set it.
  GetShellHooks().init_direct_sound = nullptr;
  InstallSoundStreamHooks();
  GetShellHooks().init_direct_sound();  // start-up's call, once the window is there
  StreamStart("gone.wav", 1000, 0);
  Pass();
  EXPECT_TRUE(platform::ShownBoxes().empty());
  // The pass has only posted a message; the box appears when this thread handles its queue.
  PumpMessages();
  ASSERT_EQ(platform::ShownBoxes().size(), 1u);
  EXPECT_EQ(platform::Cp932ToUtf8(platform::ShownBoxes()[0].text), "ファイル[gone.wav]が発見できませんでした。");
  GetShellHooks() = saved;
  ClearWindowHooksForTests();
  platform::DestroyWindow(win);
  SetMainWindow(0);
  platform::ResetMessageQueueForTests();
}

TEST_F(Streams, UnreadFormatPlaysSilenceUntilStopped) {
  std::vector<uint8_t> fmt = soundtest::PcmFmt(2, 44100, 32);
  // The low byte of the format tag: 3 is IEEE float, while PcmFmt wrote 1. The data is filled with
  // 0x3F, so a ring full of zeros shows that none of it was copied.
  fmt[0] = 3;  // float samples
  fixtures::WriteBytes(std::filesystem::path(soundtest::Folder()) / "float.wav",
                       soundtest::BuildWav({fmt, {}, std::vector<uint8_t>(80000, 0x3F)}));
  platform::InvalidateFolderCache();
  int32_t id = StreamStart("float.wav", 1000, 0);
  // Three seconds, while 80,000 bytes of this format last under a quarter of one. The stream does
  // not end with its data, because the read position never moves.
  for (int i = 0; i < 30; ++i) Pass();
  EXPECT_EQ(StreamStatus(id), 1);
  EXPECT_EQ(Ring(id, 0, 4000), std::vector<uint8_t>(4000, 0));
  EXPECT_EQ(S(id)->data_position, 0);
  StreamStop(id);
  Pass();
  EXPECT_EQ(S(id), nullptr);
}

TEST_F(Streams, FastVoicesDropEveryOtherPiece) {
  // Positive samples only: no crossing, so every cut is 256 samples.
  std::vector<uint8_t> data(2 * 30000);
  for (size_t i = 0; i < 30000; ++i) {
    // The ramp starts over at 20,000 and so stays below 32,768, where a 16-bit sample would turn
    // negative.
    data[2 * i] = uint8_t(i % 20000);
    data[2 * i + 1] = uint8_t((i % 20000) >> 8);
  }
  std::filesystem::path dir = soundtest::Folder();
  fixtures::WriteBytes(dir / "ramp_mono.wav", soundtest::BuildWav({soundtest::PcmFmt(1, 22050, 16), {}, data}));
  fixtures::WriteBytes(dir / "ramp_stereo.wav", soundtest::BuildWav({soundtest::PcmFmt(2, 22050, 16), {}, data}));
  platform::InvalidateFolderCache();
  SetNextStreamFast();
  int32_t fast = StreamStart("ramp_mono.wav", 1000, 0);
  int32_t plain = StreamStart("ramp_mono.wav", 1000, 0);  // the request was for one stream
  // Asked for the stereo stream as well, which must still come out whole: pieces are dropped from
  // mono sound only.
  SetNextStreamFast();
  int32_t stereo = StreamStart("ramp_stereo.wav", 1000, 0);
  Pass();
  // 30,000 samples: 58 rounds of 512 (drop 256, keep 256), 304 samples left over.
  std::vector<uint8_t> expect;
  // Round 0 keeps samples 256 to 511, which are bytes 512 to 1023. The 58 rounds use up 29,696
  // samples, and the 304 left over are not played: zeros follow at once.
  for (size_t round = 0; round < 58; ++round)
    expect.insert(expect.end(), data.begin() + std::ptrdiff_t(2 * (512 * round + 256)),
                  data.begin() + std::ptrdiff_t(2 * (512 * round + 512)));
  EXPECT_EQ(Ring(fast, 0, uint32_t(expect.size())), expect);
  EXPECT_EQ(Ring(fast, uint32_t(expect.size()), 100), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(Ring(plain, 0, uint32_t(data.size())), data);
  EXPECT_EQ(Ring(stereo, 0, uint32_t(data.size())), data);

  // The cut falls after the steepest drop through zero within 256 ... 511.
  std::vector<uint8_t> crossing(2 * 2048, 0);
  // Stores a sample low byte first; going through uint16_t keeps the sign bits, so -100 (0xFF9C)
  // becomes 9C FF.
  auto set = [&](size_t i, int16_t v) {
    crossing[2 * i] = uint8_t(v);
    crossing[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
  };
  // A positive ramp again: its jump from 1000 back to 1 is steep but does not pass through zero,
  // so it is no candidate for a cut.
  for (size_t i = 0; i < 2048; ++i) set(i, int16_t(1 + i % 1000));
  set(300, 100), set(301, -100);    // a drop of 200
  set(400, 900), set(401, -900);    // the steepest: the cut is 401
  set(401 + 260, 5), set(401 + 261, -5);  // the next cut: 261 samples kept
  fixtures::WriteBytes(dir / "cross.wav", soundtest::BuildWav({soundtest::PcmFmt(1, 22050, 16), {}, crossing}));
  platform::InvalidateFolderCache();
  SetNextStreamFast();
  int32_t cut = StreamStart("cross.wav", 1000, 0);
  Pass();
  // The piece ends before sample 662, where the next drop lands: 261 samples, 522 bytes.
  std::vector<uint8_t> kept(crossing.begin() + 2 * 401, crossing.begin() + 2 * (401 + 261));
  EXPECT_EQ(Ring(cut, 0, uint32_t(kept.size())), kept);
}

TEST_F(Streams, DataThatEndEarlyOrFilesThatGoEndTheStream) {
  REQUIRE_SOUND_TOOLS();
  std::filesystem::path dir = soundtest::Folder();
  // The bytes are kept in memory because each case damages its own copy, and Tone would not make
  // the same file twice.
  std::vector<uint8_t> five = soundtest::ReadBytes(Mono("five_src.wav", 5.0));
  struct Case {
    const char* what;
    void (*damage)(const std::filesystem::path&);
  } cases[] = {
      {"cut short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 60000); }},
      {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::WriteBytes(dir / "five.wav", five);
    platform::InvalidateFolderCache();
    // Repeating for ever, so only the damage can end the stream.
    int32_t id = StreamStart("five.wav", 1000, 1);
    Pass();
    // 105,840 of about 220,500 data bytes have been read. The rest must still come from the file,
    // and a cut to 60,000 bytes lies behind the read position.
    ASSERT_EQ(S(id)->write_position, 3u * 35280u);
    c.damage(dir / "five.wav");
    for (int i = 0; i < 40 && S(id); ++i) Pass();
    EXPECT_EQ(S(id), nullptr);
  }
  // A loop part that is not there ends the stream after the intro.
  Mono("half.wav", 0.5);
  // The first pass reads past the 22,050 bytes of half.wav and so reports the absent part at once,
  // but the stream goes on until those 500 ms have been heard.
  int32_t id = StreamStartIntroLoop("half.wav", "absent_loop.wav", 1000, 1);
  testing::internal::CaptureStderr();
  Pass();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[absent_loop.wav] cannot follow"), std::string::npos) << err;
  EXPECT_EQ(StreamStatus(id), 1);
  Pass(600);
  EXPECT_EQ(StreamStatus(id), 0);
}

TEST_F(Streams, EndTimeFollowsTheFrequency) {
  REQUIRE_SOUND_TOOLS();
  Mono("half.wav", 0.5);
  uint32_t start = platform::TimeGetTime() + 100;
  int32_t id = StreamStart("half.wav", 1000, 0);
  StreamSetFrequency(id, 44100);
  Pass();
  // The request came before the opening and already counts: 22,050 bytes at 44,100 Hz mono 16-bit
  // (88,200 a second) last 250 ms instead of 500.
  EXPECT_EQ(S(id)->end_time, int32_t(start + 250));
  EXPECT_EQ(S(id)->stop_time, int32_t(start + 250));
  EXPECT_EQ(S(id)->frequency_changed, 0);
}

TEST_F(Streams, OggVorbisStreamPlaysAndEnds) {
  REQUIRE_SOUND_TOOLS();
  std::vector<int16_t> ref = soundtest::OggdecRaw(soundtest::Tone("o_half.ogg", 0.5, 440, 44100, 2));
  uint32_t start = platform::TimeGetTime() + 100;
  int32_t id = StreamStart("o_half.ogg", 1000, 0);
  Pass();
  SoundStream* s = S(id);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->decoder, nullptr);
  EXPECT_EQ(s->unit, 35280);
  std::vector<uint8_t> ring = Ring(id, 0, uint32_t(ref.size() * 2));
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int16_t(ring[2 * i] | ring[2 * i + 1] << 8) - ref[i]));
  // Two Vorbis decoders may round differently, so small deviations are allowed where the WAV tests
  // compare bytes.
  EXPECT_LE(worst, 2);
  // ref counts the samples of both channels, two bytes each, at 176,400 bytes a second.
  EXPECT_EQ(s->stop_time, int32_t(start + ref.size() * 2 * 1000 / 176400));
  EXPECT_EQ(s->end_time, s->stop_time);
  Pass(450);
  EXPECT_EQ(StreamStatus(id), 1);
  Pass(100);
  EXPECT_EQ(StreamStatus(id), 0);
}

// A pair queued before the service opened the stream still follows it: the
// Ogg Vorbis decoder made at the opening takes the queued pair over.
TEST_F(Streams, OggPairQueuedBeforeTheOpeningFollows) {
  REQUIRE_SOUND_TOOLS();
  std::vector<int16_t> first = soundtest::OggdecRaw(soundtest::Tone("o_half.ogg", 0.5, 440, 44100, 2));
  std::vector<int16_t> next = soundtest::OggdecRaw(soundtest::Tone("o_next.ogg", 0.3, 880, 44100, 2));
  int32_t id = StreamStart("o_half.ogg", 1000, 0);
  StreamQueueNext(id, "o_next.ogg", "", 0);
  Pass();
  std::vector<int16_t> expect = first;
  expect.insert(expect.end(), next.begin(), next.end());
  std::vector<uint8_t> ring = Ring(id, 0, uint32_t(expect.size() * 2));
  int worst = 0;
  for (size_t i = 0; i < expect.size(); ++i)
    worst = std::max(worst, std::abs(int16_t(ring[2 * i] | ring[2 * i + 1] << 8) - expect[i]));
  EXPECT_LE(worst, 2);
  // Waits for 0 and not for a status other than 1, since -1 shows up in between once the switch to
  // the queued file is heard.
  for (int i = 0; i < 12 && StreamStatus(id) != 0; ++i) Pass();
  EXPECT_EQ(StreamStatus(id), 0);  // the queued file played once and the stream ended
}

TEST_F(Streams, ResetStopsEverythingAndWaits) {
  REQUIRE_SOUND_TOOLS();
  soundtest::Tone("long.wav", 12.0, 440, 44100, 2);
  StreamStart("long.wav", 1000, 1);
  Pass();
  // The reset must also remove a stream that has no buffer yet.
  StreamStart("long.wav", 1000, 1);  // not opened yet
  SetNextStreamFast();
  SetNextStreamPan(100);
  int cleared = 0;
  // The hook's lambda captures nothing, so it reaches the local count through a static pointer.
  // The pointer is set in a statement of its own because a static's initializer runs only once,
  // even if the test is repeated.
  static int* counter = nullptr;
  counter = &cleared;
  GetSoundHooks().clear_slot_state = [] { ++*counter; };
  SkipNextSoundReset();
  ResetSoundState();
  EXPECT_NE(StreamListHead(), nullptr);  // kept once
  EXPECT_EQ(cleared, 0);
  // The request to skip was used up by the first reset. This one stops both streams and returns
  // with the list empty, without a Pass from the test.
  ResetSoundState();
  EXPECT_EQ(StreamListHead(), nullptr);
  EXPECT_EQ(cleared, 1);
  int32_t id = StreamStart("long.wav", 1000, 1);
  // The fast and pan requests made before the reset were for the next stream, but the reset has
  // dropped them.
  EXPECT_EQ(S(id)->time_compression, 0);
  EXPECT_EQ(S(id)->pan_changed, 0);
  // The hook writes to a local of this test and must not outlive it.
  GetSoundHooks().clear_slot_state = nullptr;
}

}  // namespace
