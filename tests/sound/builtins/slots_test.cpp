// The music, voice and effect slots and the voice and sound channels,
// against a stream layer that records every request and answers the status
// the test sets; the save block byte for byte; the configuration hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "graphics/text/textwindow.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/settings.h"
#include "runtime/save/save_hooks.h"
#include "shell/userconfig.h"
#include "sound/builtins/slot_streams.h"
#include "sound/builtins/slots.h"
#include "sound/stream/stream.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// ---- the recording stream layer ----------------------------------------------------

struct Recorder {
  // One text line per request, in the order the requests arrive. Run empties it first, so an
  // expectation sees only what the last script asked for, while direct calls such as StartVoice
  // add to what is there.
  std::vector<std::string> log;
  // Only starts and stops write here. The tests put in the other cases by hand: -1 for a stream
  // heard once that still loops, 0 for one that has ended.
  std::map<int32_t, int32_t> status;  // id -> status; started streams read 1
  // Raised before use, so the first stream is 1 and 0 stays free to mean "no stream". Run does not
  // reset it, which is why the ids in the expected lines count on through a whole test.
  int32_t last_id = 0;
  // Answer of init_direct_sound: 0 is success, and the tests set 1 to play a machine without a
  // sound device.
  int init_result = 0;
};
// The operations below capture nothing and all write to this one object, so assigning a new
// Recorder is enough to start over.
Recorder rec;

// Names reach the stream layer in CP932; the log holds UTF-8.
std::string S(std::string_view v) { return platform::Cp932ToUtf8(v); }
void Note(std::string s) { rec.log.push_back(std::move(s)); }
std::string N(int32_t v) { return std::to_string(v); }

SlotStreamOps RecordingOps() {
  SlotStreamOps o{};
  o.init_direct_sound = [] { return rec.init_result; };
  o.start = [](std::string_view name, int32_t vol, int32_t loops) {
    int32_t id = ++rec.last_id;
    rec.status[id] = 1;
    Note("start " + S(name) + " " + N(vol) + " " + N(loops) + " =" + N(id));
    return id;
  };
  // Music and effect slots come through here even with a single file; the loop name is then empty
  // and the line reads "pair bgm01.ogg| 800 1 =2". The voice and the channels use start instead,
  // so the first word of a line tells the two ways apart.
  o.start_intro_loop = [](std::string_view name, std::string_view loop, int32_t vol, int32_t loops) {
    int32_t id = ++rec.last_id;
    rec.status[id] = 1;
    Note("pair " + S(name) + "|" + S(loop) + " " + N(vol) + " " + N(loops) + " =" + N(id));
    return id;
  };
  o.queue_next = [](int32_t id, std::string_view name, std::string_view loop, int32_t loops) {
    Note("queue " + N(id) + " " + S(name) + "|" + S(loop) + " " + N(loops));
  };
  o.fade = [](int32_t id, int32_t v, int32_t ms) { Note("fade " + N(id) + " " + N(v) + " " + N(ms)); };
  // Leaves the status alone, unlike stop: a stream fading out still reads 1 here until a test
  // changes it.
  o.fade_out = [](int32_t id, int32_t v, int32_t ms) {
    Note("fadeout " + N(id) + " " + N(v) + " " + N(ms));
  };
  o.set_volume = [](int32_t id, int32_t v) { Note("vol " + N(id) + " " + N(v)); };
  o.stop = [](int32_t id) {
    // The builtins also send a stop when their slot holds no stream. That request is logged as
    // "stop 0" but makes no entry for id 0.
    if (id) rec.status[id] = 0;
    Note("stop " + N(id));
  };
  o.status = [](int32_t id) {
    // find instead of [] so that asking about an unknown id adds no entry; such an id reads 0, as
    // if ended.
    auto it = rec.status.find(id);
    return it == rec.status.end() ? 0 : it->second;
  };
  o.clear_ended = [](int32_t id) { Note("clear " + N(id)); };
  o.pause = [](int32_t id) { Note("pause " + N(id)); };
  o.resume = [](int32_t id) { Note("resume " + N(id)); };
  o.set_pan = [](int32_t id, int32_t pan) { Note("pan " + N(id) + " " + N(pan)); };
  o.set_frequency = [](int32_t id, int32_t hz) { Note("freq " + N(id) + " " + N(hz)); };
  o.set_next_fast = [] { Note("next fast"); };
  o.set_next_pan = [](int32_t pan) { Note("next pan " + N(pan)); };
  return o;
}

using Log = std::vector<std::string>;

// ---- the fixture --------------------------------------------------------------------

class Slots : public VmTest {
 protected:
  // The order matters: the hook tables are emptied before InstallSoundSlotHooks fills them, as
  // emptying them later would wipe what it installed. The recording operations go in after the
  // slots are reset, the same order the fresh helper keeps further down.
  void SetUp() override {
    VmTest::SetUp();
    ResetSettingsForTests();
    ResetSoundSlotsForTests();
    ResetTextStateForTests();
    GetTextHooks() = TextHooks{};
    GetUserConfigHooks() = UserConfigHooks{};
    GetSaveHooks() = SaveHooks{};
    InstallSoundSlotHooks();
    rec = Recorder{};
    Streams() = RecordingOps();
    UserConfig& c = GetUserConfig();
    c = UserConfig{};
    // Three different settings, so that a number in the log shows which one scaled it. A slot
    // volume of 500 out of 1000 reaches the stream as 500 * 800 / 1000 = 400 for music, 250 for
    // effects and 450 for voices.
    c.music_volume = 800;
    c.sound_volume = 500;
    c.voice_volume = 900;
    dir_ = std::filesystem::temp_directory_path() / ("tavoro-slots-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    // One byte of content will do: the recorder never opens the files, and only their existence
    // counts for the lookup. "both" exists in two formats to show which one is found first.
    for (const char* f : {"bgm01.ogg", "bgm01_loop.ogg", "bgm02.wav", "se01.wav", "se02.ogg", "v001.ogg",
                          "v002.wav", "both.wav", "both.ogg"})
      std::ofstream(dir_ / f) << "x";
    SetBaseFolder(dir_.string());
  }
  // Undoes SetUp, and empties the sound hooks as well, so that later tests in the same process do
  // not call into the slots or look for files in the deleted folder.
  void TearDown() override {
    ResetSoundSlotsForTests();
    GetTextHooks() = TextHooks{};
    GetUserConfigHooks() = UserConfigHooks{};
    GetSaveHooks() = SaveHooks{};
    GetSoundHooks() = SoundHooks{};
    SetBaseFolder("");
    std::filesystem::remove_all(dir_);
    ResetSettingsForTests();
    VmTest::TearDown();
  }
  // Runs the body as a script of its own; the log starts afresh.
  static void Run(const std::string& body) {
    // Threads and objects of the script before are freed ahead of the new main. A failing ASSERT
    // in here leaves only this helper, not the test that called it, so IntOf and TextOf would then
    // read whatever the global held before.
    rec.log.clear();
    FreeAllScriptThreads();
    FreeAllObjects();
    ASSERT_NE(RunMainOneTurn(".func \"main\" main\nmain:\n" + body + "ret\n"), nullptr) << body;
  }
  // One builtin call with ints and strings ("s:" in front), pushed last first.
  static std::string Call(const std::string& name, const std::vector<std::string>& args = {},
                          const char* result_to = nullptr) {
    std::string s;
    // Walks the arguments backwards, so the first one ends on top of the stack. Call("sound",
    // {"s:se01", "1"}) gives int 1, then str "se01", then bcallv sound 2.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (it->rfind("s:", 0) != 0) {
        s += "int " + *it + "\n";
        continue;
      }
      std::string text;
      // The assembler reads a backslash as an escape, so each one is doubled. Quotes are not
      // escaped, so an argument must not contain one.
      for (char c : it->substr(2)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
      s += "str \"" + text + "\"\n";
    }
    // bcallv leaves no result on the stack; bcall leaves one, which must be stored at once. A name
    // ending in $ returns a string and needs set.s, the others set.i.
    if (!result_to) return s + "bcallv " + name + " " + std::to_string(args.size()) + "\n";
    bool str = name.back() == '$';
    return s + "bcall " + name + " " + std::to_string(args.size()) + "\nset." + (str ? "s" : "i") +
           ".p global " + (str ? "str" : "int") + " \"" + result_to + "\"\n";
  }
  static void Do(const std::string& name, const std::vector<std::string>& args = {}) { Run(Call(name, args)); }
  // Goes through Run, so asking for a value also empties the log; check the log of an earlier call
  // before using this.
  static int32_t IntOf(const std::string& name, const std::vector<std::string>& args = {}) {
    Run(Call(name, args, "@r@GLOBAL"));
    return GlobalInt("@r@GLOBAL");
  }
  static std::string TextOf(const std::string& name, const std::vector<std::string>& args = {}) {
    Run(Call(name, args, "@r@GLOBAL"));
    return GlobalText("@r@GLOBAL");
  }
  const SoundSlotState& St() { return GetSoundSlotState(); }
  std::filesystem::path dir_;
};

// ---- music -------------------------------------------------------------------------------

TEST_F(Slots, MusicStartsAtTheNextVolumeAndTheSameMusicPlaysOn) {
  Do("music_vol", {"500"});  // nothing plays: the next start takes it
  EXPECT_TRUE(rec.log.empty());
  Do("music", {"s:bgm\\BGM01.mp3", "0"});
  // The lookup drops the folder and the extension and ignores case, yet keeps the letters as the
  // script wrote them, hence BGM01.ogg for a file named bgm01.ogg. The volume is 500 * 800 / 1000
  // = 400.
  EXPECT_EQ(rec.log, (Log{"stop 0", "pair BGM01.ogg| 400 0 =1"}));
  EXPECT_EQ(St().bgm.volume, 500);
  // The start has used the next volume up, and it is back at its default.
  EXPECT_EQ(St().bgm.next_volume, 1000);
  Do("music_vol", {"250"});
  EXPECT_EQ(rec.log, (Log{"vol 1 200"}));
  EXPECT_EQ(St().bgm.volume, 250);
  // The same file again: nothing starts, and a pending next volume waits.
  rec.status[1] = -1;
  // A status of -1 counts as playing, and the comparison with the stored BGM01.ogg ignores case,
  // so this is the same music.
  Do("music", {"s:bgm01"});
  EXPECT_TRUE(rec.log.empty());
  Do("music_stop");
  EXPECT_EQ(rec.log, (Log{"stop 1"}));
  EXPECT_TRUE(St().bgm.name.empty());
  Do("music", {"s:bgm01"});  // stopped: it starts again, once by default
  // 800 is the full 1000 under the setting of 800: the 250 set before belonged to the stopped
  // stream and is not carried over.
  EXPECT_EQ(rec.log, (Log{"stop 0", "pair bgm01.ogg| 800 1 =2"}));
  Do("music", {"s:"});  // an empty name stops it
  EXPECT_EQ(rec.log, (Log{"stop 2"}));
}

TEST_F(Slots, MusicPairsReplacementsAndTheMissingFileKeepTheOldMusic) {
  Do("music_pair", {"s:bgm01", "s:bgm01_loop"});
  EXPECT_EQ(rec.log, (Log{"stop 0", "pair bgm01.ogg|bgm01_loop.ogg 800 1 =1"}));
  // Turns on the message box for missing files; despite its name it serves music and effects too.
  SetReportNoVoice(1);
  Do("music", {"s:nothere"});
  // Not even a stop: the file is looked up before the old music is touched.
  EXPECT_TRUE(rec.log.empty());
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_NE(BoxTexts()[0].find("music : ファイル[nothere]が存在しません"), std::string::npos);
  EXPECT_EQ(St().bgm.name, "bgm01.ogg");
  Do("music_pair", {"s:bgm02", "s:gone"});  // the missing loop file is named
  EXPECT_NE(BoxTexts().back().find("music : ファイル[gone]が存在しません"), std::string::npos);
  Do("music_replace", {"s:bgm02", "3"});
  // A replacement is queued on the running stream, so the id stays 1 and nothing stops. The slot
  // takes the new name and loop count at once, without waiting for the change to be heard.
  EXPECT_EQ(rec.log, (Log{"queue 1 bgm02.wav| 3"}));
  EXPECT_EQ(St().bgm.name, "bgm02.wav");
  EXPECT_EQ(St().bgm.loops, 3);
  Do("music_replace_pair", {"s:bgm01", "s:bgm01_loop"});
  EXPECT_EQ(rec.log, (Log{"queue 1 bgm01.ogg|bgm01_loop.ogg 1"}));
  Do("music_replace", {"s:x"});
  EXPECT_NE(BoxTexts().back().find("music_replace : ファイル[x]が存在しません"), std::string::npos);
  SetSkipMode(6);  // forced skip: the names change, nothing is queued
  Do("music_replace", {"s:bgm02"});
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(St().bgm.name, "bgm02.wav");
}

TEST_F(Slots, MusicControlsReachTheStream) {
  Do("music", {"s:bgm01"});
  // All five calls share one script, so their requests stand in one log in call order. The fade
  // target is scaled by the music setting, 500 to 400, while the slot keeps the unscaled 500.
  Run(Call("music_pause") + Call("music_resume") + Call("music_freq", {"22050"}) + Call("music_reset_stat") +
      Call("music_fade", {"500", "300"}));
  EXPECT_EQ(rec.log, (Log{"pause 1", "resume 1", "freq 1 22050", "clear 1", "fade 1 400 300"}));
  EXPECT_EQ(St().bgm.volume, 500);
  rec.status[1] = -1;
  EXPECT_EQ(IntOf("music_stat"), -1);
  Do("music_fadeout", {"700"});
  // The slot forgets the stream as soon as the fade-out is requested, though the stream may still
  // be heard; nothing sent to the slot afterwards reaches it.
  EXPECT_EQ(rec.log, (Log{"fadeout 1 0 700"}));
  EXPECT_EQ(St().bgm.id, 0);
  EXPECT_EQ(St().bgm.volume, 0);
  EXPECT_TRUE(St().bgm.name.empty());
  Do("music", {"s:bgm01"});
  SetSkipFlags(true, false, false);  // skipping: the fade-out takes no time
  Do("music_fadeout", {"700"});
  EXPECT_EQ(rec.log, (Log{"fadeout 2 0 0"}));
}

TEST_F(Slots, RememberAndRecall) {
  Do("music", {"s:bgm01"});
  Do("music_remember");
  Do("music_recall");
  EXPECT_TRUE(rec.log.empty());  // the same music plays: nothing
  // Stopping clears the current name but not the remembered one, so the recall below can start the
  // music again.
  Do("music_stop");
  Do("music_recall");
  EXPECT_EQ(rec.log, (Log{"stop 0", "pair bgm01.ogg| 800 1 =2"}));
  Do("music", {"s:bgm02"});  // other music plays: the remembered one comes back
  Do("music_recall");
  EXPECT_EQ(rec.log, (Log{"stop 3", "pair bgm01.ogg| 800 1 =4"}));
  Do("music_stop");
  // The stop has emptied the current name, and remembering it overwrites the earlier entry with an
  // empty one.
  Do("music_remember");  // nothing remembered: recall stops the music
  Do("music", {"s:bgm02"});
  Do("music_recall");
  EXPECT_EQ(rec.log, (Log{"stop 5"}));
}

// ---- waits ----------------------------------------------------------------------------------

// Runs a script that waits and sets @done@GLOBAL after it; turns at the
// script times given; returns the turn after which it was done (-1: never).
int WaitTurns(const std::string& wait, const std::vector<uint32_t>& times, const std::function<void(int)>& before = {}) {
  AddScriptBytes("w", kvoasm::AssembleOrThrow(".func \"main\" main\nmain:\n" + wait +
                                              "int 1\nset.i.p global int \"@done@GLOBAL\"\nret\n"));
  // Unlike Run, this does not empty the log. A test that checks the log after a wait has to clear
  // it beforehand.
  FreeAllScriptThreads();
  FreeAllObjects();
  ScriptThread* t = StartMainAt("w", "main");
  for (size_t k = 0; k < times.size(); ++k) {
    // Called ahead of the turn, so a status or skip flag changed at k is already seen by turn k.
    if (before) before(int(k));
    SetScriptTimeSample(times[k]);
    RunThreadTurn();
    // main returns right after the wait, so the end request marks the turn in which the wait let
    // go. The result is a zero-based index into times.
    if (t->state == kThreadEndRequested) return int(k);
  }
  return -1;
}

TEST_F(Slots, WaitsLastWhileTheStatusIsOneAndSkippingStopsTheSound) {
  Do("music", {"s:bgm01"});
  // Playing, then first pass heard: the wait ends at the turn that sees -1.
  int done = WaitTurns("bcallv music_wait 0\n", {100, 105, 110, 125, 140},
                       [](int k) { if (k == 3) rec.status[1] = -1; });
  // Turns 0 to 2 see status 1 and keep waiting; before sets -1 ahead of turn 3, which ends the
  // wait although the music still loops.
  EXPECT_EQ(done, 3);
  Do("sound", {"s:se01", "1"});
  rec.log.clear();
  done = WaitTurns("bcallv sound_wait 0\n", {200, 210}, [](int k) {
    if (k == 1) SetSkipFlags(true, false, false);
  });
  EXPECT_EQ(done, 1);
  // Skipping does more than end the wait: it stops the stream and clears the slot's id.
  EXPECT_EQ(rec.log, (Log{"stop 2"}));
  EXPECT_EQ(St().slots[0].id, 0);
  EXPECT_EQ(St().slots[0].name, "se01.wav");  // the names stay
}

TEST_F(Slots, MusicFadeoutWaitWaitsItsTimeAndZeroForgetsTheMusicAtOnce) {
  Do("music", {"s:bgm01"});
  // The first turn, at 1000, starts the 300 ms. At 1299 only 299 have passed, so the wait ends at
  // 1300, index 3.
  int done = WaitTurns("int 300\nbcallv music_fadeout_wait 1\n", {1000, 1200, 1299, 1300});
  EXPECT_EQ(done, 3);
  EXPECT_EQ(St().bgm.id, 0);
  Do("music", {"s:bgm01"});
  EXPECT_EQ(WaitTurns("int 0\nbcallv music_fadeout_wait 1\n", {2000}), 0);
  // Stream 2 began at 1, and in the recorder only a stop puts it to 0, so a time of zero stops the
  // stream instead of just fading it.
  EXPECT_EQ(rec.status[2], 0);
  EXPECT_TRUE(St().bgm.name.empty());
  uint8_t block[kSavedSoundStateSize];
  StoreSoundState(block);
  EXPECT_EQ(block[0], 0);  // the next save holds no music
}

// ---- the voice ---------------------------------------------------------------------------------

TEST_F(Slots, AVoiceOfTheScriptGoesThroughTheTextWindowsRecord) {
  Do("voice_vol", {"500"});
  Do("voice", {"s:chara\\V001.wav", "0"});
  // The stream gets the file that was found, V001.ogg, while the voice's record and the backlog
  // keep the name as the script gave it.
  EXPECT_EQ(rec.log, (Log{"stop 0", "start V001.ogg 450 0 =1"}));
  EXPECT_EQ(TextOf("voice_get_fn$"), "chara\\V001.wav");
  // Built with an explicit length because the buffer holds zero bytes between its entries. The
  // search below includes the closing zero, so a longer name with the same beginning would not
  // match.
  const std::string backlog(reinterpret_cast<const char*>(GetBacklogBuffer()), kBacklogSize);
  EXPECT_NE(backlog.find(std::string("\\v0chara\\V001.wav") + '\0'), std::string::npos);
  EXPECT_EQ(St().voice.volume, 500);
  Do("voice_vol", {"300"});  // it plays: the volume goes to it
  EXPECT_EQ(rec.log, (Log{"vol 1 270"}));
  rec.status[1] = 0;  // it ended: the next voice takes the volume
  // The slot still holds id 1, but its status is 0. The status decides whether the volume goes to
  // the stream or waits for the next voice, so nothing is sent.
  Do("voice_vol", {"200"});
  // "##nw##" leaves the voice and its pending volume alone.
  Do("voice_direct", {"s:##NW##"});
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(St().voice.id, 1);
  EXPECT_EQ(St().voice.next_volume, 200);
}

TEST_F(Slots, VoiceSwitchesSkippingPanAndFastPlay) {
  // One row for each rule: the switches passed to StartVoice, the skip state, the user's talk
  // settings, and whether a stream must start.
  struct Case {
    const char* what;
    int forced, male, no_play;
    bool skipping;
    int loops;
    int talk_male, talk_female;
    bool plays;
  };
  const Case cases[] = {
      {"a forced voice plays whatever the switches", 1, 0, 0, false, 0, 0, 0, true},
      {"no-play wins over forced", 1, 0, 1, false, 0, 1, 1, false},
      {"a female voice needs TalkFemale", 0, 0, 0, false, 0, 1, 0, false},
      {"a male voice needs TalkMale", 0, 1, 0, false, 0, 0, 1, false},
      {"a male voice with TalkMale", 0, 1, 0, false, 0, 1, 0, true},
      {"while skipping a voice without loops is not started", 1, 0, 0, true, 0, 1, 1, false},
      {"while skipping a looping voice starts", 1, 0, 0, true, 1, 1, 1, true},
  };
  // Gives each case an idle voice slot and ids from 1. The reset comes first and the recording
  // operations are put back after it.
  auto fresh = [] {
    ResetSoundSlotsForTests();
    rec = Recorder{};
    Streams() = RecordingOps();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    GetUserConfig().talk_male = c.talk_male;
    GetUserConfig().talk_female = c.talk_female;
    // The skip flags outlive a case, so the cases that do not skip must clear them.
    if (c.skipping) SetSkipFlags(true, false, false);
    else ClearSkipFlags();
    // A pending volume is used either way.
    Do("voice_vol", {"200"});
    // Called directly, so the log still begins at the voice_vol above; with no voice playing, that
    // call logs nothing.
    StartVoice("v002", c.loops, c.forced, c.male, c.no_play);
    // rfind with position 0 is a test for the prefix. A refused voice leaves "stop 0" as the last
    // line, because the old voice is stopped before the switches are looked at.
    bool started = !rec.log.empty() && rec.log.back().rfind("start", 0) == 0;
    EXPECT_EQ(started, c.plays);
    EXPECT_EQ(St().voice.volume, 200);
    EXPECT_EQ(St().voice.next_volume, 1000);
  }
  ClearSkipFlags();
  fresh();
  // The last case left talk_female at 1, so only the volume of zero can hold this voice back.
  GetUserConfig().voice_volume = 0;  // no voice volume: only forced voices play
  StartVoice("v002", 0, 0, 0, 0);
  EXPECT_EQ(rec.log, (Log{"stop 0"}));
  GetUserConfig().voice_volume = 900;
  GetUserConfig().talk_female = 1;
  fresh();
  // A pending pan goes with the stream from its creation and once more after it.
  SetFastVoicePlay(1);
  Do("voice_pan", {"-3000"});
  EXPECT_EQ(St().voice.pending_pan, -3000);
  Do("voice_direct", {"s:v002", "0"});
  // The "next" requests apply to the stream about to be created, so they must come before the
  // start; the second pan needs the new id and can only follow it.
  EXPECT_EQ(rec.log, (Log{"stop 0", "next fast", "next pan -3000", "start v002.wav 900 0 =1", "pan 1 -3000"}));
  EXPECT_EQ(St().voice.pending_pan, 0);
  Do("voice_pan", {"500"});  // a voice plays: the pan goes to it
  EXPECT_EQ(rec.log, (Log{"pan 1 500"}));
}

TEST_F(Slots, VoiceControlsAndAMissingVoice) {
  Do("voice_direct", {"s:v001"});
  Run(Call("voice_fade", {"500", "200"}) + Call("voice_stat", {}, "@s@GLOBAL") + Call("voice_fadeout", {"100"}));
  EXPECT_EQ(rec.log, (Log{"fade 1 450 200", "fadeout 1 0 100"}));
  EXPECT_EQ(GlobalInt("@s@GLOBAL"), 1);
  // The fade-out has dropped the id, so the next voice finds nothing to stop and logs "stop 0".
  EXPECT_EQ(St().voice.id, 0);
  EXPECT_EQ(St().voice.volume, 0);
  SetLogNoVoice(1);
  SetReportNoVoice(1);
  Do("voice_direct", {"s:missing"});
  // The stop comes before the file lookup: a missing voice still silences the old one, whereas
  // missing music leaves the old music playing.
  EXPECT_EQ(rec.log, (Log{"stop 0"}));
  EXPECT_NE(BoxTexts().back().find("voice : ファイル[missing]が存在しません"), std::string::npos);
  Do("voice_direct", {"s:v001"});
  Do("voice_stop");
  EXPECT_EQ(rec.log, (Log{"stop 2"}));
  // Without a sound device the voice builtins do nothing.
  rec.init_result = 1;
  Do("voice_direct", {"s:v001"});
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(IntOf("voice_stat"), 0);
  EXPECT_EQ(TextOf("voice_get_fn$"), "v001");
}

// ---- effect slots -------------------------------------------------------------------------------

TEST_F(Slots, TheFirstEffectSlotsVolumeServesItsNextStartTheOthersDoNot) {
  Do("sound", {"s:se01", "1"});
  Do("sound2", {"s:se02", "1"});
  rec.log.clear();
  Run(Call("sound_vol", {"500"}) + Call("sound2_vol", {"500"}));
  EXPECT_EQ(rec.log, (Log{"vol 1 250", "vol 2 250"}));
  Run(Call("sound", {"s:se01"}) + Call("sound2", {"s:se02"}));
  // The 500 set on sound also serves its new start, 500 * 500 / 1000 = 250. sound2 had its volume
  // changed only on the stream that is now gone and starts at the full 1000, which gives 500.
  EXPECT_EQ(rec.log, (Log{"stop 1", "pair se01.wav| 250 0 =3", "stop 2", "pair se02.ogg| 500 0 =4"}));
  // The fades alike: slot 1 keeps the next volume, slots 2-4 the current one.
  Run(Call("sound_fade", {"600", "100"}) + Call("sound3_fade", {"700", "100"}));
  // The array counts from zero: slots[0] belongs to sound, slots[2] to sound3.
  EXPECT_EQ(St().slots[0].next_volume, 600);
  EXPECT_EQ(St().slots[2].volume, 700);
  // sound3 holds no stream, yet its request is sent all the same, to id 0.
  EXPECT_EQ(rec.log, (Log{"fade 3 300 100", "fade 0 350 100"}));
}

TEST_F(Slots, EffectSlotNamesLoopsPansAndSwitches) {
  Do("sound4_pan", {"2000"});
  // The pan goes out at once, even to id 0, and is also kept: the start below sends it again to
  // stream 1.
  EXPECT_EQ(rec.log, (Log{"pan 0 2000"}));
  Do("sound4_pair", {"s:se01", "s:se02"});
  EXPECT_EQ(rec.log, (Log{"stop 0", "pair se01.wav|se02.ogg 500 1 =1", "pan 1 2000"}));
  EXPECT_EQ(TextOf("sound4_get_fn$"), "se01.wav");
  EXPECT_EQ(IntOf("sound4_get_loops"), 1);
  rec.status[1] = -1;  // heard once, still looping: no name
  EXPECT_EQ(TextOf("sound4_get_fn$"), "");
  EXPECT_EQ(IntOf("sound4_stat"), -1);
  Do("sound4_fadeout", {"50"});
  EXPECT_EQ(rec.log, (Log{"fadeout 1 0 50"}));
  EXPECT_EQ(IntOf("sound4_get_loops"), 0);
  SetReportNoVoice(1);
  Do("sound3", {"s:none"});
  EXPECT_NE(BoxTexts().back().find("sound3 : ファイル[none]が存在しません"), std::string::npos);
  EXPECT_EQ(St().slots[2].next_volume, 1000);
  GetUserConfig().play_sound = 0;  // the names are kept, nothing plays
  Do("sound2", {"s:se02", "4"});
  // The old stream's stop is requested even when the new effect may not play; the same holds for
  // the forced skip below.
  EXPECT_EQ(rec.log, (Log{"stop 0"}));
  EXPECT_EQ(St().slots[1].name, "se02.ogg");
  GetUserConfig().play_sound = 1;
  SetSkipMode(6);
  Do("sound2", {"s:se02"});
  EXPECT_EQ(rec.log, (Log{"stop 0"}));
  SetSkipMode(0);
  rec.init_result = 1;
  Do("sound", {"s:se01"});
  // Without a device not even the stop is sent.
  EXPECT_TRUE(rec.log.empty());
  rec.init_result = 0;
  // The lookup ignores folder, extension and case, so this finds se02.ogg.
  EXPECT_EQ(IntOf("is_sound_file", {"s:folder\\SE02.mp3"}), 1);
  EXPECT_EQ(IntOf("sound_exists", {"s:se03"}), 0);
}

TEST_F(Slots, TheWavFileComesBeforeTheOgg) {
  std::string found;
  ASSERT_TRUE(FindSoundFile(&found, "x\\y\\Both.mid"));
  EXPECT_EQ(found, "Both.wav");
  EXPECT_FALSE(FindSoundFile(&found, ""));
  // Nothing follows the last backslash, so the name is empty although se01.wav exists.
  EXPECT_FALSE(FindSoundFile(&found, "se01.wav\\"));
}

// ---- channels ------------------------------------------------------------------------------------

TEST_F(Slots, EveryChannelBuiltinRefusesAChannelOutsideZeroToNineteen) {
  const char* names[] = {"voice_ch",      "voice_ch_stop",   "voice_ch_vol",     "voice_ch_fade",
                         "voice_ch_fadeout", "voice_ch_stat", "voice_ch_wait",    "voice_ch_get_fn$",
                         "voice_ch_pan",  "sound_ch",        "sound_ch_stop",    "sound_ch_vol",
                         "sound_ch_pan",  "sound_ch_fade",   "sound_ch_fadeout", "sound_ch_stat",
                         "sound_ch_wait", "sound_ch_get_fn$"};
  for (const char* name : names) {
    // The values just outside either end of the valid range.
    for (const char* ch : {"-1", "20"}) {
      SCOPED_TRACE(std::string(name) + " " + ch);
      // Boxes pile up over the loop; clearing them lets the count below speak for this call alone.
      platform::ClearShownBoxes();
      std::string n = name;
      bool str = n.back() == '$';
      // Each builtin gets the same three arguments, whatever it needs, with the channel first. The
      // string ones run without storing a result, so only their message is checked.
      Run(Call(name, {ch, "s:se01", "500"}, str ? nullptr : "@r@GLOBAL"));
      EXPECT_TRUE(rec.log.empty());
      ASSERT_EQ(BoxTexts().size(), 1u);
      // The message names the builtin without its $.
      std::string message = (str ? n.substr(0, n.size() - 1) : n) + " : chは0～20です";
      EXPECT_NE(BoxTexts()[0].find(message), std::string::npos) << BoxTexts()[0];
      if (!str) {
        EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
      }
    }
  }
}

TEST_F(Slots, VoiceChannelsShareTheirNextVolumeAndKeepTheirOwnPans) {
  Do("voice_ch_vol", {"3", "500"});
  // Channel 3 is idle, so the request goes to id 0, but the volume also waits for the next voice
  // channel to start, whichever that is.
  EXPECT_EQ(rec.log, (Log{"vol 0 450"}));
  Do("voice_ch_pan", {"7", "-800"});  // idle: kept for channel 7's next start only
  Do("voice_ch", {"5", "s:v001"});
  EXPECT_EQ(rec.log, (Log{"stop 0", "start v001.ogg 450 0 =1"}));
  Do("voice_ch", {"7", "s:v002", "2"});
  // Channel 5 has used up the shared volume, so this one starts at the full 1000, which is 900.
  // The pan belongs to channel 7 and is sent both before the start and after it.
  EXPECT_EQ(rec.log, (Log{"stop 0", "next pan -800", "start v002.wav 900 2 =2", "pan 2 -800"}));
  Do("voice_ch_pan", {"7", "100"});  // playing: straight to it
  EXPECT_EQ(rec.log, (Log{"pan 2 100"}));
  Run(Call("voice_ch_fade", {"5", "100", "30"}) + Call("voice_ch_stat", {"5"}, "@s@GLOBAL") +
      Call("voice_ch_fadeout", {"5", "40"}) + Call("voice_ch_stop", {"7"}));
  EXPECT_EQ(rec.log, (Log{"fade 1 90 30", "fadeout 1 0 40", "stop 2"}));
  EXPECT_EQ(GlobalInt("@s@GLOBAL"), 1);
  // The name stays as given, even for a missing file, until the reset.
  Do("voice_ch", {"9", "s:dir\\gone.wav"});
  EXPECT_EQ(TextOf("voice_ch_get_fn$", {"9"}), "dir\\gone.wav");
  ClearSoundSlotState();
  EXPECT_EQ(TextOf("voice_ch_get_fn$", {"9"}), "");
}

TEST_F(Slots, SoundChannelsShareOnePanAndStartWhileSkipping) {
  Do("sound_ch", {"2", "s:se01", "1"});
  Do("sound_ch_pan", {"2", "1500"});  // channel 2 now, and the next start of any channel
  EXPECT_EQ(rec.log, (Log{"pan 1 1500"}));
  Do("sound_ch", {"4", "s:se02"});
  // The pan left by channel 2 is spent here, so channel 6 below starts without one. Sound channels
  // send it only after the start, with no "next pan" before it as voice channels have.
  EXPECT_EQ(rec.log, (Log{"stop 0", "start se02.ogg 500 0 =2", "pan 2 1500"}));
  Do("sound_ch", {"6", "s:se02"});
  EXPECT_EQ(rec.log, (Log{"stop 0", "start se02.ogg 500 0 =3"}));
  SetSkipFlags(true, false, false);
  Do("voice_ch", {"1", "s:v001"});  // a voice channel without loops is not started
  EXPECT_EQ(rec.log, (Log{"stop 0"}));
  Do("sound_ch", {"1", "s:se01"});  // a sound channel is
  EXPECT_EQ(rec.log, (Log{"stop 0", "start se01.wav 500 0 =4"}));
  SetSkipMode(6);  // but not under forced skip
  Do("sound_ch", {"1", "s:se01"});
  // Forced skip still stops what the channel plays, stream 4, and then starts nothing.
  EXPECT_EQ(rec.log, (Log{"stop 4"}));
  SetSkipMode(0);
  Run(Call("sound_ch_vol", {"2", "200"}) + Call("sound_ch_fade", {"2", "400", "9"}) +
      Call("sound_ch_fadeout", {"2", "8"}));
  EXPECT_EQ(rec.log, (Log{"vol 1 100", "fade 1 200 9", "fadeout 1 0 8"}));
  // Volume and fade went to the playing stream of channel 2 and left nothing for the next start.
  EXPECT_EQ(St().sound_channel_next_volume, 1000);
  rec.init_result = 1;
  // Channel 4's stream 2 still has status 1 in the recorder, so the 0 comes from the missing
  // device.
  EXPECT_EQ(IntOf("sound_ch_stat", {"4"}), 0);
}

// ---- the configuration hooks -------------------------------------------------------------------

TEST_F(Slots, NewSettingsReachWhatPlaysButNotTheChannels) {
  // The ids follow the call order: music 1, sound 2, sound3 3, voice 4, sound channel 5, voice
  // channel 6.
  Run(Call("music", {"s:bgm01"}) + Call("sound", {"s:se01", "1"}) + Call("sound3", {"s:se02", "1"}) +
      Call("voice_direct", {"s:v001"}) + Call("sound_ch", {"0", "s:se01"}) + Call("voice_ch", {"0", "s:v001"}));
  Run(Call("set_sound_volume", {"1000"}) + Call("set_voice_volume", {"100"}) + Call("set_music_volume", {"200"}));
  // The effect setting is sent to all four slots, with id 0 for the two idle ones. Streams 5 and 6
  // do not appear, so a channel keeps its volume until something addresses it.
  EXPECT_EQ(rec.log, (Log{"vol 2 1000", "vol 0 1000", "vol 3 1000", "vol 0 1000", "vol 4 100", "vol 1 200"}));
  GetUserConfig().play_music = 0;  // music off: it runs silent
  ApplyMusicVolume();
  EXPECT_EQ(rec.log.back(), "vol 1 0");
}

TEST_F(Slots, TheSwitchesStartTheMusicAgainAndStopTheEffects) {
  ASSERT_NE(GetUserConfigHooks().apply_sound_switches, nullptr);
  Run(Call("music_pair", {"s:bgm01", "s:bgm01_loop"}) + Call("music_vol", {"500"}) + Call("sound2", {"s:se01", "1"}));
  // The state is read-only to callers; the cast writes to the live object to set up a case the
  // builtins do not produce.
  SoundSlotState& g = const_cast<SoundSlotState&>(St());
  g.bgm.id = 0;  // as after the reset of a load
  rec.log.clear();
  GetUserConfig().play_sound = 0;
  GetUserConfigHooks().apply_sound_switches();
  // The slot has a name but no id, which makes the switch hook start the music again with its kept
  // volume, 500 * 800 / 1000 = 400. With effects switched off, each of the four slots then gets a
  // stop, idle or not.
  EXPECT_EQ(rec.log, (Log{"pair bgm01.ogg|bgm01_loop.ogg 400 1 =3", "stop 0", "stop 2", "stop 0", "stop 0"}));
  EXPECT_EQ(St().slots[1].id, 0);
}

// ---- the reset ------------------------------------------------------------------------------------

TEST_F(Slots, TheResetClearsIdsNamesAndPansButKeepsCurrentVolumesAndLoops) {
  // Moves each field checked below away from its default, so that a value the reset leaves alone
  // can be told from one it clears.
  Run(Call("music", {"s:bgm01", "7"}) + Call("music_vol", {"300"}) + Call("music_remember") +
      Call("sound_pan", {"40"}) + Call("sound", {"s:se01", "2"}) + Call("sound_vol", {"600"}) +
      Call("voice_pan", {"9"}) + Call("voice_ch_pan", {"3", "5"}) + Call("sound_ch_pan", {"0", "6"}) +
      Call("voice_ch_vol", {"0", "10"}) + Call("voice_direct", {"s:v001"}));
  ASSERT_NE(GetSoundHooks().clear_slot_state, nullptr);
  GetSoundHooks().clear_slot_state();
  const SoundSlotState& s = St();
  EXPECT_EQ(s.bgm.id, 0);
  EXPECT_TRUE(s.bgm.name.empty());
  EXPECT_TRUE(s.remembered_name.empty());
  EXPECT_EQ(s.remembered_loops, 0);
  EXPECT_TRUE(s.last_voice_name.empty());
  EXPECT_EQ(s.slots[0].id, 0);
  EXPECT_EQ(s.slots[0].next_volume, 1000);
  EXPECT_EQ(s.voice_channels[3].pan, 0);
  EXPECT_EQ(s.sound_channel_pan, 0);
  EXPECT_EQ(s.voice_channel_next_volume, 1000);
  EXPECT_EQ(s.bgm.volume, 300);
  EXPECT_EQ(s.bgm.loops, 7);
  EXPECT_EQ(s.slots[0].loops, 2);
  // For the first slot, sound_vol 600 went into next_volume, not volume. So volume still holds the
  // 1000 the effect started with, and the 600 is what the reset cleared.
  EXPECT_EQ(s.slots[0].volume, 1000);
}

// ---- the save block ---------------------------------------------------------------------------------

void PutName(std::vector<uint8_t>& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }
// Lowest byte first, whatever the machine's own order: 640 is stored as 80 02 00 00 in hex. The
// cast to unsigned makes the shift well defined for negative values.
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(uint32_t(v) >> (8 * k));
}

TEST_F(Slots, TheSoundBlockByteForByte) {
  Run(Call("music_vol", {"640"}) + Call("music_pair", {"s:bgm01", "s:bgm01_loop"}) +
      Call("voice_vol", {"300"}) + Call("voice_direct", {"s:v001"}) + Call("sound_vol", {"700"}) +
      Call("sound", {"s:se01", "1"}) +                    // loops for ever: saved
      Call("sound2", {"s:se02", "0"}) +                   // once: not saved
      Call("sound3", {"s:se02", "1073741827"}) +          // counted (bit 30): not saved
      Call("sound4_pair", {"s:se02", "s:se01"}) + Call("sound4_vol", {"250"}));
  // sound4_pair was the last call to start a stream, so last_id is the stream of slot 4.
  rec.status[rec.last_id] = -1;  // slot 4 heard once, still looping: saved
  // Filled with a value the block does not expect, so any byte StoreSoundState leaves unwritten,
  // padding included, shows up in the comparison.
  std::vector<uint8_t> got(kSavedSoundStateSize, 0xEE);
  StoreSoundState(got.data());
  std::vector<uint8_t> want(kSavedSoundStateSize, 0);
  PutName(want, 0, "bgm01.ogg");
  PutName(want, 256, "bgm01_loop.ogg");
  // Each effect slot takes 256 bytes from 512 on, 128 for the name and 128 for the loop name. Slot
  // 4 therefore begins at 512 + 3 * 256 = 1280, with its loop name at 1408.
  PutName(want, 512, "se01.wav");
  PutName(want, 1280, "se02.ogg");
  PutName(want, 1408, "se01.wav");
  PutI32(want, 1536, 640);
  PutI32(want, 1544, 1);
  PutI32(want, 1568, 300);
  // Effect volumes lie four bytes apart from 1672. Slots 2 and 3 keep theirs even though their
  // names are not saved.
  PutI32(want, 1672, 700);
  PutI32(want, 1676, 1000);
  PutI32(want, 1680, 1000);
  PutI32(want, 1684, 250);
  EXPECT_EQ(got, want);

  // After a load: music and the two looping effects at their volumes, for ever.
  ClearSoundSlotState();
  rec.log.clear();
  RestoreSoundState(got.data());
  // The block holds unscaled volumes and the settings apply again at the start: 640 gives 512, 700
  // gives 350 and 250 gives 125. Ids go on from 7, as the script had started six streams.
  EXPECT_EQ(rec.log, (Log{"stop 0", "pair bgm01.ogg|bgm01_loop.ogg 512 1 =7",
                          "pair se01.wav| 350 1 =8", "pair se02.ogg|se01.wav 125 1 =9"}));
  EXPECT_EQ(St().bgm.volume, 640);
  EXPECT_EQ(St().slots[3].volume, 250);
  EXPECT_EQ(St().slots[3].loops, 1);
}

TEST_F(Slots, LongNamesAreCutAtWholeCharactersAndABadBlockRestoresNothing) {
  // 127 bytes fit a slot field: a double-byte character across the end goes whole.
  std::string name(126, 'a');
  // The name is now 128 bytes long, but a field holds 127 and a closing zero. Only the first half
  // of this character would fit, so the cut falls before it and 126 bytes remain.
  name += "\x82\xa0";  // CP932 "あ"
  std::string file = name + ".wav";
  SoundSlotState& g = const_cast<SoundSlotState&>(St());
  // Written straight into the state, since no file of this name exists for a builtin to find.
  // Looping, with an id whose status is 1, the slot qualifies for saving.
  g.slots[0].name = file;
  g.slots[0].loops = 1;
  g.slots[0].id = 5;
  rec.status[5] = 1;
  uint8_t block[kSavedSoundStateSize];
  StoreSoundState(block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 512)), name.substr(0, 126));
  EXPECT_TRUE(ValidateSavedSoundState(block, nullptr));
  // Fills the whole field, so no closing zero is left inside it.
  std::memset(block + 256, 'x', 256);  // the music loop name runs past its field
  std::string why;
  EXPECT_FALSE(ValidateSavedSoundState(block, &why));
  EXPECT_NE(why.find("music loop name"), std::string::npos);
  rec.log.clear();
  RestoreSoundState(block);
  // The block is checked as a whole before anything is touched, so not even a stop goes out.
  EXPECT_TRUE(rec.log.empty());
  // Makes the music loop name empty and valid again, so that the next refusal can only come from
  // the effect slot.
  block[256] = 0;
  // 768 is 512 + 256, the start of slot 2's name. It begins with a plain letter, so the fault lies
  // in the byte after it.
  block[768] = 'a';
  block[769] = 0x07;  // a control byte in effect slot 2's name
  EXPECT_FALSE(ValidateSavedSoundState(block, &why));
  EXPECT_NE(why.find("effect slot 2 name"), std::string::npos);
}

TEST_F(Slots, TheSaveHooksAreTheSlotsOwn) {
  EXPECT_EQ(GetSaveHooks().store_sound_state, &StoreSoundState);
  EXPECT_EQ(GetSaveHooks().restore_sound_state, &RestoreSoundState);
  ASSERT_NE(GetTextHooks().start_voice, nullptr);
  // The arguments run as in StartVoice: loops, forced, male, no-play. Forced is 1, so the talk
  // switches do not matter here.
  GetTextHooks().start_voice("v001", 0, 1, 0, 0);
  EXPECT_EQ(rec.log, (Log{"stop 0", "start v001.ogg 900 0 =1"}));
}

}  // namespace
}  // namespace vmtest
