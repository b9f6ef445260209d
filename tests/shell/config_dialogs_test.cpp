// The configuration dialogs as models: what each shows when it opens, what
// OK writes to the settings store (and Cancel does not), and what reaches
// the sound that plays; the scripts' voice names, font choice and font list.
#include "shell/config_dialogs.h"

#include <gtest/gtest.h>

#include "graphics/text/render.h"
#include "tests/shell/dialog_fixture.h"

namespace {

using namespace dialogtest;
using platform::kIdCancel;
using platform::kIdOk;

// Drives the configuration dialogs without a screen: a typical test sets the user's settings,
// queues clicks and bar moves, opens one dialog, or runs a script that does, and checks what
// stayed behind. Actions are queued first, because the open call has already played them when it
// returns. Opened() gives the controls before the first action, Closed() those after the last,
// Reg() what reached the store, and Calls() the sound hooks that ran, in order.
class ConfigDialogs : public DialogTest {};

// ---- VOICE_SETUP ------------------------------------------------------------------------

TEST_F(ConfigDialogs, VoiceSetupOffersOnlyTheNamedCharactersAndStoresOnlyThem) {
  // The position in the list fixes both the box and the level: entry 0 is box 1004 and
  // voice_levels[0], entry 2 is box 1006 and voice_levels[2]. An empty entry keeps its place, so
  // the names after it do not move up.
  std::vector<std::string> names = {platform::Utf8ToCp932("あかね"), "", platform::Utf8ToCp932("ゆい")};
  SetVoiceSetupNames(names);
  std::vector<std::string> captions = {"", platform::Utf8ToCp932("サブキャラ")};
  SetVoiceSetupCaptions(captions);
  GetUserConfig().voice_levels[2] = 0;
  GetUserConfig().voice_levels[5] = 0;  // a character not offered keeps its level
  // A checked box means muted. Box 1004 opens unchecked, and the click takes character 0 to level
  // 0; box 1006 opens checked, and the click gives 1000 back; 1039 turns the female voices off.
  platform::QueueDialogActions({Click(1004), Click(1006), Click(1039), Click(kIdOk)});
  OpenVoiceSetup();

  const platform::DialogState& open = Opened();
  EXPECT_EQ(U(Last().caption), "音声個別設定");
  EXPECT_EQ(U(open.Text(1004)), "あかね");
  EXPECT_EQ(open.Value(1004), 0);
  EXPECT_EQ(open.Find(1005), nullptr) << "an empty name removes its box";
  EXPECT_EQ(open.Value(1006), 1) << "level 0 is a checked box";
  EXPECT_EQ(open.Find(1013), nullptr);
  EXPECT_FALSE(open.IsVisible(1049)) << "a caption without text stays hidden";
  EXPECT_TRUE(open.IsVisible(1050));
  EXPECT_EQ(U(open.Text(1050)), "サブキャラ");
  EXPECT_EQ(open.Value(1039), 0);

  EXPECT_EQ(Last().result, kIdOk);
  const UserConfig& c = GetUserConfig();
  EXPECT_EQ(c.voice_levels[0], 0);
  EXPECT_EQ(c.voice_levels[2], 1000);
  EXPECT_EQ(c.voice_levels[5], 0);
  EXPECT_EQ(c.talk_female, 0);
  EXPECT_EQ(Reg("VoiceSetupLvl0"), 0);
  EXPECT_EQ(Reg("VoiceSetupLvl2"), 1000);
  EXPECT_EQ(Reg("VoiceSetupLvl1"), -12345) << "not offered, not written";
  EXPECT_EQ(Reg("IsTalkFemale"), 0);
  EXPECT_EQ(Reg("TalkFemale"), 0);
  EXPECT_EQ(Calls().back(), "switches");
}

// The four dialogs run one after another on the same settings and store, and the stored values are
// checked after the last, so a leak from any of them is still seen.
TEST_F(ConfigDialogs, CancelAndRightClickStoreNothing) {
  struct Case {
    const char* name;
    void (*open)();
    std::vector<platform::DialogAction> actions;
  } cases[] = {
      {"voice", OpenVoiceSetup, {Click(1039), RightClick()}},
      {"volume", OpenVolumeConfig, {Move(1002, 10), Click(1004), Click(kIdCancel)}},
      {"speed", OpenSpeedConfig, {Move(1002, 10), RightClick()}},
      {"extra", OpenExtraSetup, {Click(1055), Click(kIdCancel)}},
  };
  SetVoiceSetupNames(std::vector<std::string>{"a"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::QueueDialogActions(c.actions);
    c.open();
    EXPECT_EQ(Last().result, kIdCancel);
  }
  UserConfig fresh;
  const UserConfig& c = GetUserConfig();
  EXPECT_EQ(c.voice_volume, fresh.voice_volume);
  EXPECT_EQ(c.moji_speed, fresh.moji_speed);
  EXPECT_EQ(c.talk_male, 1);
  EXPECT_EQ(c.talk_female, 1);
  std::vector<platform::RegValue> values;
  // Lists the whole key instead of asking for known names, so a value under an unexpected name is
  // caught too.
  platform::RegEnumValues(platform::kRegCurrentUser,
                          std::string("Software\\") + GetRegGlobalKey() + "\\" + GetRegLocalKey(), &values);
  // The message is built only when the check fails, so values[0] is not touched while the list is
  // empty.
  EXPECT_TRUE(values.empty()) << values.size() << " values written, the first " << values[0].name;
}

TEST_F(ConfigDialogs, VoiceSetupLevelsFollowTheFemaleSwitchAndClampTheCharacter) {
  // Different levels at the two ends tell where a clamped index went: -5 becomes 0 and gives 700,
  // 99 becomes 29 and gives 300.
  GetUserConfig().voice_levels[0] = 700;
  GetUserConfig().voice_levels[29] = 300;
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  int -5
  bcall get_voice_setup 1
  set.i.p global int "@low@GLOBAL"
  int 99
  bcall get_voice_setup 1
  set.i.p global int "@high@GLOBAL"
  ret
)"),
            nullptr);
  EXPECT_EQ(vmtest::GlobalInt("@low@GLOBAL"), 700);
  EXPECT_EQ(vmtest::GlobalInt("@high@GLOBAL"), 300);
  // No level is changed here: with the switch off, the script gets 0 for character 0 in place of
  // its 700.
  GetUserConfig().talk_female = 0;
  vmtest::ResetVm();  // a fresh script T
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  int 0
  bcall get_voice_setup 1
  set.i.p global int "@off@GLOBAL"
  ret
)"),
            nullptr);
  EXPECT_EQ(vmtest::GlobalInt("@off@GLOBAL"), 0);
}

TEST_F(ConfigDialogs, VoiceSetupBuiltinsClearAndCutTheirTexts) {
  SetVoiceSetupNames(std::vector<std::string>{"old", "old", "old"});
  // Arguments are taken from the last one pushed: 一番 is pushed second and becomes the first name,
  // in box 1004.
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  str "二番"
  str "一番"
  bcall voice_setup 2
  str "見出し"
  bcall voice_text_setup 1
  ret
)"),
            nullptr);
  platform::QueueDialogActions({});
  OpenVoiceSetup();
  EXPECT_EQ(U(Opened().Text(1004)), "一番");
  EXPECT_EQ(U(Opened().Text(1005)), "二番");
  EXPECT_EQ(Opened().Find(1006), nullptr) << "the old third name is gone";
  EXPECT_EQ(U(Opened().Text(1049)), "見出し");

  // Bytes 126 and 127 hold the two halves of one character. A cut after 127 bytes would keep its
  // lead byte alone, so the whole character goes and 126 bytes remain.
  std::string long_name(200, 'x');
  long_name.replace(126, 2, platform::Utf8ToCp932("あ"));  // a character across the limit
  SetVoiceSetupNames(std::vector<std::string>{long_name});
  OpenVoiceSetup();
  EXPECT_EQ(Opened().Text(1004), std::string(126, 'x'));
}

// ---- VOLUMECONFIG ---------------------------------------------------------------------------

TEST_F(ConfigDialogs, VolumeConfigShowsTheSettingsAndOkWritesAndAppliesThem) {
  UserConfig& c = GetUserConfig();
  c.music_volume = 300;
  c.voice_volume = 900;
  c.sound_volume = 100;
  c.talk_male = 0;
  c.play_sound = 0;
  // Of the two bar moves just the music one is heard at once. The boxes mean "off": the click on
  // 1004 clears it and turns male voices on, the click on 1006 checks it and turns the music off.
  platform::QueueDialogActions({Move(1001, 800), Move(1003, 50), Click(1004), Click(1006), Click(kIdOk)});
  OpenVolumeConfig();

  const platform::DialogState& open = Opened();
  EXPECT_EQ(U(Last().caption), "サウンド設定");
  EXPECT_EQ(open.Value(1001), 300);
  EXPECT_EQ(open.Value(1002), 900);
  EXPECT_EQ(open.Value(1003), 100);
  EXPECT_EQ(open.Find(1001)->range_max, 1000);
  EXPECT_EQ(open.Value(1004), 1) << "male voices off";
  EXPECT_EQ(open.Value(1005), 0);
  EXPECT_EQ(open.Value(1006), 0);
  EXPECT_EQ(open.Value(1008), 1) << "effects off";

  EXPECT_EQ(c.music_volume, 800);
  EXPECT_EQ(c.sound_volume, 50);
  EXPECT_EQ(c.talk_male, 1);
  EXPECT_EQ(c.play_music, 0);
  EXPECT_EQ(c.play_sound, 0);
  // Settings left alone are written as well, such as the voice volume of 900. The first pair is
  // spelled out because the element type is deduced from it; bare braces give nothing to deduce
  // from.
  for (auto [name, v] : {std::pair{"MusicVolume", 800}, {"VoiceVolume", 900}, {"SoundVolume", 50},
                         {"TalkMale", 1}, {"TalkFemale", 1}, {"PlayMusic", 0}, {"PlaySound", 0}})
    EXPECT_EQ(Reg(name), v) << name;
  // The bar played at once; after OK the music (now switched off) falls
  // silent and every volume reaches what plays.
  std::vector<std::string> want = {"music=800", "music=0", "voice=900", "sound=50", "switches"};
  // music=0 is what the getter gives while music is off; the stored volume is still 800.
  EXPECT_EQ(Calls(), want);
}

// The recorded number is what GetMusicVolume() gave during the call, so the getter has to follow
// the bar while the dialog is open. Cancel calls the hook once more, when 400 counts again.
TEST_F(ConfigDialogs, TheMusicBarPlaysAtOnceAndCancelPutsTheStoredVolumeBack) {
  GetUserConfig().music_volume = 400;
  platform::QueueDialogActions({Move(1001, 100), Move(1001, 900), Click(kIdCancel)});
  OpenVolumeConfig();
  std::vector<std::string> want = {"music=100", "music=900", "music=400"};
  EXPECT_EQ(Calls(), want);
  EXPECT_EQ(GetUserConfig().music_volume, 400);
  EXPECT_EQ(Reg("MusicVolume"), -12345);
}

TEST_F(ConfigDialogs, VolumeDefaultsChangeOnlyTheControlsUntilOk) {
  Env("MUSICVOL", "700");
  Env("ISPLAYSOUND", "0");
  UserConfig& c = GetUserConfig();
  c.music_volume = 100;
  c.voice_volume = 200;
  platform::QueueDialogActions({Click(1000), Click(kIdCancel)});
  OpenVolumeConfig();
  const platform::DialogState& after = Last().states[1];
  EXPECT_EQ(after.Value(1001), 700);
  EXPECT_EQ(after.Value(1002), 1000);
  EXPECT_EQ(after.Value(1008), 1);
  EXPECT_EQ(c.music_volume, 100);
  EXPECT_EQ(c.voice_volume, 200);
  EXPECT_EQ(c.play_sound, 1);
  // Setting the music bar to its default is heard like a move by hand, so Cancel has to bring 100
  // back here too.
  std::vector<std::string> want = {"music=700", "music=100"};
  EXPECT_EQ(Calls(), want);

  platform::QueueDialogActions({Click(1000), Click(kIdOk)});
  OpenVolumeConfig();
  EXPECT_EQ(c.music_volume, 700);
  EXPECT_EQ(c.play_sound, 0);
  EXPECT_EQ(Reg("PlaySound"), 0);
}

// An ALTGENDER text becomes the label of the male box and makes the other label neutral,
// GENDERFREE takes the male box away, and the text "-" leaves both usual labels.
TEST_F(ConfigDialogs, GenderSettingsRelabelTheVoiceSwitches) {
  struct Case {
    const char* key;
    const char* value;
    const char* male;  // nullptr: removed
    const char* female;
  } cases[] = {
      {"ALTGENDER", "主人公の音声をＯＦＦ", "主人公の音声をＯＦＦ", "音声をＯＦＦ"},
      {"GENDERFREE", "1", nullptr, "音声をＯＦＦ"},
      {"ALTGENDER", "-", "男性の音声をＯＦＦ", "女性の音声をＯＦＦ"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    ClearEnvValues();
    Env(k.key, k.value);
    GetUserConfig().talk_male = 0;
    platform::QueueDialogActions({Click(kIdOk)});
    OpenVolumeConfig();
    // EXPECT_EQ holds an if/else of its own, which gtest shields so that the else below still
    // belongs to this if.
    if (k.male) EXPECT_EQ(U(Opened().Text(1004)), k.male);
    else EXPECT_EQ(Opened().Find(1004), nullptr);
    EXPECT_EQ(U(Opened().Text(1005)), k.female);
    // Offered, the box was checked; not offered, the switch keeps its value.
    EXPECT_EQ(GetUserConfig().talk_male, 0);
  }
}

// ---- SPEEDCONFIG -------------------------------------------------------------------------------

TEST_F(ConfigDialogs, SpeedConfigShowsRawSpeedsAndTheCtrlBoxOnlyWithCtrlKeyDef) {
  Env("MOJISPEED", "500");
  GetUserConfig().moji_speed = 2000;
  platform::QueueDialogActions({Move(1001, 4000), Click(kIdOk)});
  OpenSpeedConfig();
  EXPECT_EQ(Opened().Value(1002), 2000) << "the stored speed, whatever its default";
  EXPECT_EQ(Opened().Find(1002)->range_max, 5000);
  EXPECT_EQ(Opened().Find(1004), nullptr);
  EXPECT_EQ(GetUserConfig().effect_speed, 4000);
  EXPECT_EQ(Reg("EffectSpeed"), 4000);
  EXPECT_EQ(Reg("MojiSpeed"), 2000);
  EXPECT_EQ(Reg("AutoSpeed"), 1000);
  EXPECT_EQ(Reg("FastModeFlg_AR"), -12345);

  Env("CTRLKEYDEF", "1");
  Env("EFFECTSPEED", "300");
  // The defaults button takes its values from the environment: 300 and 500 for the two bars, 1 for
  // the box. OK then stores them.
  platform::QueueDialogActions({Click(1000), Click(kIdOk)});
  OpenSpeedConfig();
  EXPECT_EQ(Opened().Value(1004), 0);
  EXPECT_EQ(Closed().Value(1001), 300);
  EXPECT_EQ(Closed().Value(1002), 500);
  EXPECT_EQ(Closed().Value(1004), 1) << "CTRLKEYDEF 1 checks it";
  EXPECT_EQ(Reg("EffectSpeed"), 300);
  EXPECT_TRUE(GetFastMode());
  EXPECT_EQ(Reg("FastModeFlg_AR"), 1);
}

// ---- SELFONT and the font list --------------------------------------------------------------------

std::vector<platform::FontFamilyInfo> Families() {
  return {{platform::Utf8ToCp932("ＭＳ ゴシック"), true},
          {platform::Utf8ToCp932("ＭＳ Ｐゴシック"), false},
          {"@Vertical", true},
          {platform::Utf8ToCp932("メイリオ"), false},
          {"GameFont", true},
          {"Filtered", false}};
}

TEST_F(ConfigDialogs, TheFontListPutsTheGamesFontsFirstAndFollowsPitchAndFilter) {
  SetFontFamiliesForTests(Families());
  // Matches the installed GameFont apart from case: it is listed once, first, and in the spelling
  // given here.
  AddPrivateFont("gamefont");
  AddPrivateFont("GAMEFONT");  // the same face again is not listed twice
  SetFontFilter("Filtered");
  auto texts = [](const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const std::string& s : v) out.push_back(U(s));
    return out;
  };
  // Pitch 0 keeps the fixed-pitch faces, yet the face named by the filter is listed although its
  // flag is false. @Vertical and メイリオ stay out of both lists.
  std::vector<std::string> fixed = {"gamefont", "ＭＳ ゴシック", "Filtered"};
  EXPECT_EQ(texts(BuildFontList(Families(), 0)), fixed);
  std::vector<std::string> proportional = {"gamefont", "ＭＳ ゴシック", "ＭＳ Ｐゴシック", "Filtered"};
  EXPECT_EQ(texts(BuildFontList(Families(), 1)), proportional);
}

TEST_F(ConfigDialogs, SelFontSelectsTheFaceAndShowsItsSample) {
  SetFontFamiliesForTests(Families());
  AddPrivateFont("Mine");
  // The full-width ｍｓ does not match ＭＳ, whereas the ASCII "mine" further down does find "Mine".
  SetFontChoice(platform::Utf8ToCp932("ｍｓ ゴシック"), 0);  // no entry: the first is selected
  platform::QueueDialogActions({Move(1009, 1), Click(kIdOk)});
  OpenSelFont();
  EXPECT_EQ(U(Last().caption), "フォント選択");
  EXPECT_EQ(Opened().Value(1009), 0);
  // At pitch 0 and without a filter the list is Mine, ＭＳ ゴシック, GameFont, so the move to index 1
  // picks ＭＳ ゴシック.
  ASSERT_EQ(Opened().Find(1009)->items.size(), 3u);
  EXPECT_EQ(Opened().Find(1009)->items[0], "Mine");
  // The sample shows the entry selected in place of the missing face, then
  // the one the selection changed to.
  const platform::ControlState* sample = Opened().Find(1007);
  ASSERT_NE(sample, nullptr);
  const int w = sample->desc.w, h = sample->desc.h;
  EXPECT_EQ(sample->image, RenderFontSample("Mine", 0, w, h).bgr);
  EXPECT_EQ(Last().states[1].Find(1007)->image, RenderFontSample(platform::Utf8ToCp932("ＭＳ ゴシック"), 0, w, h).bgr);
  EXPECT_EQ(U(GetFontChoiceFace()), "ＭＳ ゴシック");

  // The game's own font gets no sample text; Cancel keeps the face.
  SetFontChoice("mine", 0);
  platform::QueueDialogActions({Move(1009, 2), Click(kIdCancel)});
  OpenSelFont();
  EXPECT_EQ(Opened().Value(1009), 0) << "found without regard to case";
  FontSample none = RenderFontSample("mine", 0, w, h);
  EXPECT_EQ(Opened().Find(1007)->image, none.bgr);
  // Without a face that is not private to compare with, the check above would pass even if sample
  // text were drawn for both.
  EXPECT_NE(none.bgr, RenderFontSample("mind", 0, w, h).bgr) << "no sample text for the game's own font";
  EXPECT_EQ(GetFontChoiceFace(), "mine");
}

TEST_F(ConfigDialogs, FontBuiltinsSetTheChoiceAndTheTextEngineSeesTheGamesFonts) {
  SetFontFamiliesForTests(Families());
  platform::QueueDialogActions({Move(1009, 1), Click(kIdOk)});
  // For font_dialog$ the pitch is pushed first and the face last. The list is then GameFont, ＭＳ
  // ゴシック, so index 1 chooses the second. ＭＳ 明朝 is not among the families, and set_font_name takes
  // it all the same.
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  str "GameFont"
  bcall add_private_font 1
  int 0
  str "GameFont"
  bcall font_dialog$ 2
  set.s.p global str "@chosen$@GLOBAL"
  int 1
  str "ＭＳ 明朝"
  bcall set_font_name 2
  bcall get_font_name$ 0
  set.s.p global str "@name$@GLOBAL"
  ret
)"),
            nullptr);
  EXPECT_EQ(vmtest::GlobalText("@chosen$@GLOBAL"), "ＭＳ ゴシック");
  EXPECT_EQ(vmtest::GlobalText("@name$@GLOBAL"), "ＭＳ 明朝");
  EXPECT_EQ(GetFontChoiceProportional(), 1);
  InstallConfigDialogHooks();
  ASSERT_NE(GetFontHooks().is_private_font, nullptr);
  EXPECT_TRUE(GetFontHooks().is_private_font("GameFont"));
  // Stricter than the font list, which merges names that differ in case.
  EXPECT_FALSE(GetFontHooks().is_private_font("gamefont")) << "byte for byte";
}

// ---- EXTRASETUP ------------------------------------------------------------------------------------

TEST_F(ConfigDialogs, ExtraSetupShowsTheStoredChoicesAndOkWritesAllSeven) {
  // Button and value are 1073 apart: 3 is shown by 1076, and the click on 1078 stores 5.
  SetReg("WindowColor", 3);
  SetReg("KokkaWait", 7);  // out of range: no button
  SetReg("HOnseiMale", 1);
  SetReg("SpkCont", 1);
  platform::QueueDialogActions({Click(1078), Click(1005), Click(kIdOk)});
  OpenExtraSetup();
  const platform::DialogState& open = Opened();
  EXPECT_EQ(U(Last().caption), "拡張設定");
  EXPECT_EQ(open.Value(1076), 1);
  EXPECT_EQ(open.Value(1054), 0);
  // A sum of 0 means neither button is on. With nothing chosen in the group, the 7 is still in the
  // store after OK.
  EXPECT_EQ(open.Value(1081) + open.Value(1082), 0);
  EXPECT_EQ(open.Value(1004), 1);
  EXPECT_EQ(open.Value(1091), 1);
  EXPECT_EQ(open.Value(1083), 1) << "the hidden groups are read too";
  EXPECT_FALSE(open.IsVisible(1083));
  EXPECT_EQ(Closed().Value(1076), 0) << "one radio of a group at a time";
  for (auto [name, v] : {std::pair{"WindowColor", 5}, {"KokkaWait", 7}, {"HOnseiMale", 1}, {"HOnseiFemale", 1},
                         {"SpkCont", 1}, {"HSceneNormal", 0}, {"HSceneYuri", 0}})
    EXPECT_EQ(Reg(name), v) << name;
}

}  // namespace
