/*
 * Feeds exact bytes to LoadEnvFile, from a loose file in a temporary folder or from an archive
 * member, and judges the parse by what GetEnvString and GetEnvInt return for a key. The parsed
 * lines, the values set with SetEnvValue and the mounted archives outlive a single call, so
 * TearDown clears all three, and a test that loads twice calls FreeEnvList in between. The last
 * test needs no file and checks the number rule of TextToInt directly.
 */
#include "runtime/resources/env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "runtime/resources/filelookup.h"
#include "tests/support/archive_builder.h"

namespace {

class EnvFile : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeEnvList();
    ClearEnvValues();
    UnmountAllForTests();
  }
  // Writes the bytes as the loose file "tavoro.env" and parses it.
  void Load(const std::string& bytes) {
    // The base folder has to be set before the load, because the bare file name is looked up below
    // it.
    fixtures::WriteText(dir_ / "tavoro.env", bytes);
    SetBaseFolder(dir_.str());
    EXPECT_EQ(LoadEnvFile("tavoro.env"), 0);
  }
  static std::string Text(const char* key) { return GetEnvString(key, "<none>"); }

  fixtures::TempDir dir_;
};

TEST_F(EnvFile, LinesFollowTheNameValueRule) {
  // The lower-case line stands first on purpose: a lookup that ignored case would return "lower"
  // for TITLEBAR too.
  Load(
      "titlebar lower\n"
      "TITLEBAR My|Game\n"
      "SPACED My Game\n"
      " LEADING 1\n"
      "\tTABBED 1\n"
      "/COMMENT 1\n"
      "\n"
      "DUP first\n"
      "DUP second\n"
      "NOVALUE\n"
      "TRAIL \x83\x7C|x\n"  // the trail byte 0x7C is not a "|"
      "NUM 12abc\n"
      "NEG -9999\n"
      "TABS\t\t7 ignored\n"
      "LAST v");  // no newline at the end
  // A "|" in the file becomes a space in the value, while a real space ends it, which is why
  // SPACED gives just "My".
  EXPECT_EQ(Text("TITLEBAR"), "My Game");
  EXPECT_EQ(Text("titlebar"), "lower");
  EXPECT_EQ(Text("SPACED"), "My");
  EXPECT_EQ(Text("LEADING"), "<none>");
  EXPECT_EQ(Text("TABBED"), "<none>");
  EXPECT_EQ(Text("/COMMENT"), "<none>");
  EXPECT_EQ(Text("DUP"), "first");
  EXPECT_EQ(Text("NOVALUE"), "<none>");
  EXPECT_EQ(Text("TRAIL"), "\x83\x7C x");
  EXPECT_EQ(GetEnvInt("NUM", 5), 12);
  EXPECT_EQ(GetEnvInt("NEG", 5), -9999);
  EXPECT_EQ(GetEnvInt("TABS", 5), 7);
  EXPECT_EQ(Text("LAST"), "v");
  EXPECT_EQ(GetEnvInt("MISSING", 42), 42);
}

TEST_F(EnvFile, ValueMustStartWithinOneHundredBytesOfTheName) {
  // The gap is what decides: 99 blanks after the name are accepted, 100 are not.
  Load("W99" + std::string(99, ' ') + "near\n" + "W100" + std::string(100, ' ') + "far\n");
  EXPECT_EQ(Text("W99"), "near");
  EXPECT_EQ(Text("W100"), "<none>");
}

TEST_F(EnvFile, EofMarkerStopsTheParse) {
  Load("A 1\n[EOF] trailing\nB 2\n");
  EXPECT_EQ(GetEnvInt("A", 0), 1);
  EXPECT_EQ(GetEnvInt("B", 0), 0);
}

TEST_F(EnvFile, OnlyFourHundredLinesAreRead) {
  std::string s;
  for (int i = 0; i < 398; ++i) s += (i % 2) ? "\n" : "// comment\n";
  s += "L399 1\nL400 1\nL401 1\n";
  Load(s);
  EXPECT_EQ(GetEnvInt("L399", 0), 1);
  EXPECT_EQ(GetEnvInt("L400", 0), 1);
  EXPECT_EQ(GetEnvInt("L401", 0), 0);
}

TEST_F(EnvFile, LongLineContinuesAsTheNextLine) {
  // The first 511 bytes fill the buffer; the rest is a line of its own.
  Load("LONG " + std::string(506, 'a') + "CONT 5\n");
  // "LONG " is 5 bytes, and 5 + 506 = 511, so the next read begins exactly at "CONT".
  EXPECT_EQ(Text("LONG"), std::string(506, 'a'));
  EXPECT_EQ(GetEnvInt("CONT", 0), 5);
}

TEST_F(EnvFile, TextModeReadsCrLfAsOneByteAndStopsAtCtrlZ) {
  // 510 bytes and CR LF fit one buffer only when CR LF reads as LF; else the
  // first line takes two reads and L400 becomes the 401st line.
  std::string s = "FIRST " + std::string(504, 'v') + "\r\n";
  // FIRST, these 398 comments and L400 make 1 + 398 + 1 = 400 lines, the last number still read.
  for (int i = 0; i < 398; ++i) s += "//\r\n";
  s += "L400 1\r\n";
  Load(s);
  EXPECT_EQ(Text("FIRST"), std::string(504, 'v'));
  EXPECT_EQ(GetEnvInt("L400", 0), 1);

  FreeEnvList();
  Load("A\r1\r\nB 2\r\n\x1A\r\nC 3\n");
  EXPECT_EQ(GetEnvInt("A", 0), 1);  // a lone CR is a blank like any control byte
  EXPECT_EQ(GetEnvInt("B", 0), 2);
  EXPECT_EQ(GetEnvInt("C", 0), 0);
}

TEST_F(EnvFile, ReadsFromAnArchiveMemberOnly) {
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    fixtures::TempDir dir;
    fixtures::WriteBytes(dir / "data.arc",
                         fixtures::BuildArchive(version, {{"tavoro.env", "TITLEBAR Arc|Game\nW 1"},
                                                          {"other.txt", "X 9\nEXTRA 1\n"}}));
    SetBaseFolder(dir.str());
    ASSERT_GT(ArcOpen("data", false), 0);
    ASSERT_TRUE(FileExists("tavoro.env"));
    LoadEnvFile("tavoro.env");
    EXPECT_EQ(Text("TITLEBAR"), "Arc Game");
    EXPECT_EQ(Text("W"), "1");  // not "1X": the member ends at its own size
    EXPECT_EQ(GetEnvInt("EXTRA", 0), 0);
    // Both calls are needed before the next round, which mounts another archive under the same
    // name and must not see this round's values.
    FreeEnvList();
    UnmountAllForTests();
  }
}

TEST_F(EnvFile, OverridesComeFirstAndClearLeavesTheFile) {
  Load("KEY file\n");
  SetEnvValue("KEY", "override");
  EXPECT_EQ(Text("KEY"), "override");
  ClearEnvValues();
  EXPECT_EQ(Text("KEY"), "file");
}

TEST_F(EnvFile, BufferFormEndsWithNulAtLengthMinusOne) {
  Load("KEY abcdef\n");
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  // A length of 4 leaves room for three characters and the NUL. The return value is the caller's
  // own buffer.
  EXPECT_EQ(GetEnvString("KEY", buf, 4, "def"), buf);
  EXPECT_STREQ(buf, "abc");
  // The default is cut by the same rule: 8 bytes hold the 7 letters of "default" and the NUL.
  GetEnvString("NONE", buf, sizeof buf, "default-long");
  EXPECT_STREQ(buf, "default");
}

// Parsing stops at the first character that does not fit, a second sign included, and a number out
// of range is clamped to the nearest int limit instead of wrapping.
TEST(TextToIntRule, LeadingSignAndDigits) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12abc", 12}, {"abc", 0}, {"", 0},          {"-9999", -9999},
               {"+7", 7},     {"  3", 3}, {"--1", 0},       {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
}

}  // namespace
