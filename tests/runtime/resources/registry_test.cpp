/*
 * Checks the helpers that keep settings as text under a global and a local key, and the work done
 * on them at program exit. The fixture points the store at a directory of its own, and tests write
 * through the helpers and read back through them or through the platform layer. The derived
 * fixture first lays out the state a running game would leave, installs hooks that report a
 * made-up window, and then lets the exit routine save, restore or delete.
 */
#include "runtime/resources/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "tests/support/archive_builder.h"

namespace {

const char kG[] = "TAVORO_SYSTEM";
const char kL[] = "TAVORO_RUNTIME";
// The same path the helpers build from the two names above; the platform-level checks need it
// spelled out, so the three must change together.
const char kApp[] = "Software\\TAVORO_SYSTEM\\TAVORO_RUNTIME";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistryRootForTests((dir_ / "store").string());
    ResetSettingsForTests();
  }
  // Environment values are cleared here because one test asks for deletion at exit, which would
  // otherwise carry over into later exit tests.
  void TearDown() override {
    platform::SetRegistryRootForTests("");
    ClearEnvValues();
    ResetSettingsForTests();
  }
  // The marker default tells an absent value from one stored as empty text.
  static std::string Text(const char* name, const char* def = "<def>") {
    char buf[kRegTextBuffer];
    RegGetString(kG, kL, name, def, buf, sizeof buf);
    return buf;
  }
  static std::string Machine(const char* key, const char* name) {
    char buf[kRegTextBuffer];
    RegGetKeyString(RegRootKey::LocalMachine, key, name, "<def>", buf, sizeof buf);
    return buf;
  }

  fixtures::TempDir dir_;
};

TEST_F(Registry, MissingValuesGiveTheDefault) {
  // Eight bytes hold seven characters and the terminator, so "default-text" arrives as "default".
  // The buffer is filled even though the call returns -1.
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(RegGetString(kG, kL, "Nothing", "default-text", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "default");  // cut to length - 1
  EXPECT_EQ(RegGetInt(kG, kL, "WinPosX", -9999), -9999);
  // A value of another type counts as absent.
  ASSERT_TRUE(platform::RegSetValue(platform::kRegCurrentUser, kApp, "Dword", platform::kRegDword,
                                    std::string("\x07\0\0\0", 4)));
  EXPECT_EQ(RegGetInt(kG, kL, "Dword", 3), 3);
}

// The default is for absent values only: text without leading digits reads as 0, not as the 77
// passed in, and "12abc" stops at the first letter.
TEST_F(Registry, IntegersAreDecimalTextReadByTheTextRule) {
  EXPECT_EQ(RegSetInt(kG, kL, "WinPosX", -9999), 0);
  EXPECT_EQ(Text("WinPosX"), "-9999");
  EXPECT_EQ(RegGetInt(kG, kL, "winposx", 0), -9999);  // value names ignore case
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12abc", 12}, {"abc", 0}, {"", 0}, {"2147483647", 2147483647}};
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetString(kG, kL, "V", c.text), 0);
    EXPECT_EQ(RegGetInt(kG, kL, "V", 77), c.value) << c.text;
  }
}

// The limit includes the terminator: 511 characters fill 512 bytes and are read, one more makes
// the value absent rather than cut.
TEST_F(Registry, TextOfFiveHundredTwelveBytesCountsAsAbsent) {
  ASSERT_EQ(RegSetStringFlush(kG, kL, "Fits", std::string(511, 'a').c_str()), 0);
  ASSERT_EQ(RegSetString(kG, kL, "TooLong", std::string(512, 'b').c_str()), 0);
  EXPECT_EQ(Text("Fits"), std::string(511, 'a'));
  EXPECT_EQ(Text("TooLong"), "<def>");
  // A 7 and 511 zeros make 512 characters, so the integer reader falls back to its default under
  // the same limit instead of parsing a part.
  ASSERT_EQ(RegSetString(kG, kL, "Num", ("7" + std::string(511, '0')).c_str()), 0);
  EXPECT_EQ(RegGetInt(kG, kL, "Num", -1), -1);
}

TEST_F(Registry, TextKeepsItsShiftJisBytes) {
  // Two of these characters have 0x5C, the backslash, as their second byte, so a store that
  // escapes or splits text bytewise would damage them.
  const std::string sjis = "\x83\x5C\x83\x74\x83\x67 \x95\x5C|";
  ASSERT_EQ(RegSetString(kG, kL, "Editor", sjis.c_str()), 0);
  EXPECT_EQ(Text("EDITOR"), sjis);
}

// The parent survives the first deletion because OTHER is still under it, and goes with the
// second, when nothing is left; the climb stops below Software.
TEST_F(Registry, DeleteAppKeysRemovesTheTreeAndAnEmptyParent) {
  ASSERT_EQ(RegSetInt(kG, kL, "A", 1), 0);
  ASSERT_EQ(RegSetKeyString(RegRootKey::CurrentUser, (std::string(kApp) + "\\Sub\\Deeper").c_str(),
                            "x", "1", false), 0);
  ASSERT_EQ(RegSetString(kG, "OTHER", "B", "1"), 0);
  EXPECT_EQ(RegDeleteAppKeys(kG, kL), 0);
  EXPECT_FALSE(platform::RegKeyExists(platform::kRegCurrentUser, kApp));
  EXPECT_TRUE(platform::RegKeyExists(platform::kRegCurrentUser, "Software\\TAVORO_SYSTEM"));

  EXPECT_EQ(RegDeleteAppKeys(kG, "OTHER"), 0);
  EXPECT_FALSE(platform::RegKeyExists(platform::kRegCurrentUser, "Software\\TAVORO_SYSTEM"));
  EXPECT_TRUE(platform::RegKeyExists(platform::kRegCurrentUser, "Software"));
  EXPECT_EQ(RegDeleteAppKeys(kG, kL), -1);  // the global key is gone

  EXPECT_EQ(RegDeleteTree(RegRootKey::CurrentUser, "Software", "Missing"), 0);
  EXPECT_EQ(RegDeleteTree(RegRootKey::CurrentUser, "", "Software"), 1);
}

// Start-up state for the exit tests: the machine-wide entries hold the borrowed player, and the
// application key holds the former one under the same name. Only mpg has a copy to put back; the
// one for mpeg is empty.
class ExitWrites : public Registry {
 protected:
  static bool Windowed() { return false; }
  static bool FullScreen() { return true; }
  static bool Position(int* x, int* y) {
    *x = -40;
    *y = 25;
    return true;
  }
  static int TopMost() { return 1; }
  void SetUp() override {
    // The base set-up must come first, since it redirects the store that the following writes go
    // to.
    Registry::SetUp();
    // Start-up borrowed the system's MPEG player entries for the run.
    RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, "mpg", "MPEGVideo", false);
    RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, "mpeg", "MPEGVideo", false);
    RegSetString(kG, kL, "mpg", "OriginalPlayer");
    RegSetString(kG, kL, "mpeg", "");
    RegSetInt(kG, kL, "AbnormalTerminateFlg", 1);
    RegSetInt(kG, kL, "WinPosX", 7);
    // The hooks are filled by position: full-screen state, window position, topmost. They are
    // global, so TearDown empties them again.
    RegistryHooks() = RegistryExitHooks{Windowed, Position, TopMost};
  }
  void TearDown() override {
    RegistryHooks() = RegistryExitHooks{};
    Registry::TearDown();
  }
};

TEST_F(ExitWrites, StateIsWrittenAndMciEntriesPutBack) {
  SetDifficulty(3);
  SetGameSpeed(2);
  SetFullScFreq(60);
  SetFullScBits(32);
  SaveRegistryAtExit();
  EXPECT_EQ(RegGetInt(kG, kL, "AbnormalTerminateFlg", -1), 0);
  EXPECT_EQ(RegGetInt(kG, kL, "WinStat", -1), 0);
  EXPECT_EQ(RegGetInt(kG, kL, "WinPosX", 0), -40);
  EXPECT_EQ(RegGetInt(kG, kL, "WinPosY", 0), 25);
  EXPECT_EQ(RegGetInt(kG, kL, "NANIDO", -1), 3);
  EXPECT_EQ(RegGetInt(kG, kL, "GameSpeed", -1), 2);
  EXPECT_EQ(RegGetInt(kG, kL, "TOPMOST", -1), 1);
  EXPECT_EQ(RegGetInt(kG, kL, "FullScFreq", -1), 60);
  EXPECT_EQ(RegGetInt(kG, kL, "FullScBits", -1), 32);
  EXPECT_EQ(Machine(kMciExtensionsKey, "mpg"), "OriginalPlayer");
  EXPECT_EQ(Machine(kMciExtensionsKey, "mpeg"), "MPEGVideo");  // no copy kept: left alone
  // The used copy reads as empty text, not as the marker, so the value is blanked rather than
  // removed.
  EXPECT_EQ(Text("mpg"), "");
  EXPECT_EQ(Text("mpeg"), "");
}

// The position hook is installed and would report -40, yet the stored 7 stays: a full-screen
// window's place is not saved.
TEST_F(ExitWrites, FullScreenKeepsTheWindowPosition) {
  RegistryHooks() = RegistryExitHooks{FullScreen, Position, nullptr};
  SaveRegistryAtExit();
  EXPECT_EQ(RegGetInt(kG, kL, "WinStat", -1), 1);
  EXPECT_EQ(RegGetInt(kG, kL, "WinPosX", 0), 7);
  EXPECT_EQ(RegGetInt(kG, kL, "TOPMOST", -1), -1);  // no hook: not written
}

TEST_F(ExitWrites, DeleteAtExitLeavesNothingOfTheGame) {
  SetEnvValue("DELETEREGISTORYATEXIST", "1");
  RegSetKeyString(RegRootKey::LocalMachine, kApp, "x", "1", false);
  SaveRegistryAtExit();
  EXPECT_FALSE(platform::RegKeyExists(platform::kRegCurrentUser, "Software\\TAVORO_SYSTEM"));
  EXPECT_FALSE(platform::RegKeyExists(platform::kRegLocalMachine, "Software\\TAVORO_SYSTEM"));
  // The player was restored although the key holding its copy is gone, so the restore has to run
  // before the deletion.
  EXPECT_EQ(Machine(kMciExtensionsKey, "mpg"), "OriginalPlayer");
}

}  // namespace
