// Text files for scripts: the field and line readers on a data file (loose
// and inside an archive), handle checks, and the file written through the
// save dialog seam.
#include "runtime/vm/file_builtins.h"

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/resources/filelookup.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;

std::string Sj(std::string_view utf8) { return platform::Utf8ToCp932(utf8); }

bool IsText(const std::string& builtin) { return builtin.back() == '$'; }

// Comment lines of both kinds, a blank line, quoted commas, a trailing comma,
// a 3,000-byte line whose 2,047th byte is the lead byte of "あ", and a
// 2,046-byte line whose CR LF only fits one piece once the CR is dropped.
std::string DataFile() {
  return "; header comment\r\n"
         "// another comment\r\n"
         "10, 20 ; tail comment\r\n"
         "\r\n"
         "1,\"a,b\",3\r\n" +
         Sj("  \"表\" , x ,\r\n") + std::string(2046, 'a') + Sj("あ") + std::string(952, 'b') +
         "\r\n" + std::string(2046, 'c') + "\r\n" + "last\r\n";
}
const std::string kLongA(2046, 'a');
const std::string kLongB = "あ" + std::string(952, 'b');
const std::string kLongC(2046, 'c');

class TextFiles : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    CloseAllTextFiles();
  }
  void TearDown() override {
    CloseAllTextFiles();
    SetTextSaveDialogHook(nullptr);
    VmTest::TearDown();
  }

  // "data.txt" as a loose file (with text after a Ctrl-Z that must not be
  // read) or as an archive member with another member stored after it.
  void MountData(bool in_archive) {
    ResetVm();
    CloseAllTextFiles();
    fs::path folder = dir_ / (in_archive ? "arc" : "loose");
    fs::create_directories(folder);
    SetBaseFolder(fixtures::Utf8(folder));
    if (!in_archive) {
      fixtures::WriteText(folder / "data.txt", DataFile() + "\x1A" "after the end\r\n");
      return;
    }
    // A member laid out after data.txt shows a read that runs past its end.
    std::string after;
    for (const char* n : {"n1.txt", "n2.txt", "n3.txt", "n4.txt", "n5.txt"})
      if (fixtures::MemberKey(2, n) > fixtures::MemberKey(2, "data.txt")) after = n;
    ASSERT_FALSE(after.empty());
    fixtures::WriteBytes(folder / "data.arc",
                         fixtures::BuildArchive(2, {{"data.txt", DataFile()}, {after, "next member\r\n"}}));
    ASSERT_EQ(ArcOpen("data", false), 1);
  }

  // Opens data.txt, calls the readers in order on that one handle, closes
  // it; every result as text (UTF-8).
  std::vector<std::string> Read(const std::vector<std::string>& readers) {
    std::string src = ".entry main\nmain:\n  str \"data.txt\"\n  bcall file_open 1\n"
                      "  set.i.p global int \"@h@GLOBAL\"\n";
    for (size_t k = 0; k < readers.size(); ++k) {
      std::string r = "\"@r" + std::to_string(k) + (IsText(readers[k]) ? "$@GLOBAL\"" : "@GLOBAL\"");
      src += "  load global int \"@h@GLOBAL\"\n  bcall " + readers[k] + " 1\n";
      src += IsText(readers[k]) ? "  set.s.p global str " + r + "\n" : "  set.i.p global int " + r + "\n";
    }
    src += "  load global int \"@h@GLOBAL\"\n  bcallv file_close 1\n  int 0\n  ret\n";
    AddScript("reader", src);
    RunMain("reader");
    std::vector<std::string> out;
    for (size_t k = 0; k < readers.size(); ++k) {
      std::string r = "@r" + std::to_string(k);
      out.push_back(IsText(readers[k]) ? GlobalText(r + "$@GLOBAL") : std::to_string(GlobalInt(r + "@GLOBAL")));
    }
    return out;
  }

  fixtures::TempDir dir_;
};

TEST_F(TextFiles, FieldReadersSplitAtEveryCommaQuotedOrNot) {
  const std::vector<std::string> readers = {
      "file_read",  "file_read",  "file_read",  "file_read$", "file_read$",
      "file_read",  "file_read$", "file_read$", "file_read$", "file_read$",
      "file_read$", "file_read$", "file_read$", "file_read$", "file_read"};
  const std::vector<std::string> want = {
      "10", "20", "1", "\"a", "b\"", "3", "表", "x", "", kLongA, kLongB, kLongC, "last", "", "0"};
  for (bool in_archive : {false, true}) {
    SCOPED_TRACE(in_archive ? "archive" : "loose");
    MountData(in_archive);
    EXPECT_EQ(Read(readers), want);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

TEST_F(TextFiles, LineReadersSkipCommentsAndShareThePendingText) {
  struct Case {
    std::vector<std::string> readers, want;
  } cases[] = {
      {std::vector<std::string>(8, "file_read_line$"),
       {"10, 20", "1,\"a,b\",3", "\"表\" , x ,", kLongA, kLongB, kLongC, "last", ""}},
      // A blank line comes back as ""; a comment line never does.
      {std::vector<std::string>(9, "file_read_code_line$"),
       {"10, 20", "", "1,\"a,b\",3", "\"表\" , x ,", kLongA, kLongB, kLongC, "last", ""}},
      // The field reader leaves the rest of its line for the line readers.
      {{"file_read", "file_read_line$", "file_read_code_line$", "file_read$"}, {"10", "20", "", "1"}},
  };
  for (bool in_archive : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(in_archive ? "archive " : "loose ") + c.readers[0]);
      MountData(in_archive);
      EXPECT_EQ(Read(c.readers), c.want);
    }
  }
}

TEST_F(TextFiles, NumbersPastTheIntRangeStopAtItsLimits) {
  SetBaseFolder(dir_.str());
  fixtures::WriteText(dir_ / "data.txt", "99999999999, -2147483649, 4294967297, -12x\r\n");
  EXPECT_EQ(Read({"file_read", "file_read", "file_read", "file_read"}),
            (std::vector<std::string>{"2147483647", "-2147483648", "2147483647", "-12"}));
}

bool BoxWith(std::string_view part) {
  for (const std::string& t : BoxTexts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(TextFiles, HandlesAreCheckedAtEveryUse) {
  MountData(false);
  AddScript("handles", R"(
.entry main
main:
  str "data.txt"
  bcall file_open 1
  set.i.p global int "@a@GLOBAL"
  str "data.txt"
  bcall file_open 1
  set.i.p global int "@b@GLOBAL"
  load global int "@a@GLOBAL"
  bcallv file_close 1
  load global int "@a@GLOBAL"
  bcallv file_close 1
  load global int "@a@GLOBAL"
  bcall file_read 1
  set.i.p global int "@r0@GLOBAL"
  load global int "@a@GLOBAL"
  bcall file_read_line$ 1
  set.s.p global str "@r1$@GLOBAL"
  int 99
  bcallv file_close 1
  str "x"
  load global int "@b@GLOBAL"
  bcall file_puts 2
  set.i.p global int "@r2@GLOBAL"
  str "data.txt"
  bcall file_open 1
  set.i.p global int "@c@GLOBAL"
  load global int "@b@GLOBAL"
  bcall file_read 1
  set.i.p global int "@r3@GLOBAL"
  int 0
  ret
)");
  RunMain("handles");
  EXPECT_EQ(GlobalInt("@a@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@b@GLOBAL"), 2);
  EXPECT_EQ(GlobalInt("@c@GLOBAL"), 3);  // a closed id is not handed out again
  EXPECT_EQ(GlobalInt("@r0@GLOBAL"), 0);
  EXPECT_EQ(GlobalText("@r1$@GLOBAL"), "");
  EXPECT_EQ(GlobalInt("@r2@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@r3@GLOBAL"), 10);  // the other handle reads on untouched
  // The second close of @a passes quietly; everything else is reported.
  EXPECT_EQ(BoxTexts().size(), 4u);
  EXPECT_TRUE(BoxWith("file_read : ファイルハンドル[1]は開いていません"));
  EXPECT_TRUE(BoxWith("file_read_line$ : ファイルハンドル[1]は開いていません"));
  EXPECT_TRUE(BoxWith("file_close : ファイルハンドル[99]は開いていません"));
  EXPECT_TRUE(BoxWith("file_puts : ファイルハンドル[2]は書き込み用ではありません"));
}

// --- writing ---------------------------------------------------------------------

std::string g_chosen;        // what the dialog answers (UTF-8 path, empty = Cancel)
std::string g_asked_default;  // the default name it was shown

std::string FakeSaveDialog(const std::string& sjis_default_name) {
  g_asked_default = sjis_default_name;
  return g_chosen;
}

const char kWriteScript[] = R"(
.entry main
main:
  str "既定.txt"
  bcall file_write_open 1
  set.i.p global int "@w@GLOBAL"
  str "一行目"
  load global int "@w@GLOBAL"
  bcall file_puts 2
  set.i.p global int "@p@GLOBAL"
  str "two"
  load global int "@w@GLOBAL"
  bcallv file_puts 2
  load global int "@w@GLOBAL"
  bcallv file_close 1
  int 0
  ret
)";

std::string FileBytes(const fs::path& p) {
  std::vector<uint8_t> bytes;
  if (!platform::ReadWholeFile(fixtures::Utf8(p), &bytes, nullptr)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(TextFiles, WrittenFileGetsEachTextWithACrLfLineEnd) {
  g_chosen = fixtures::Utf8(dir_ / "out.txt");
  SetTextSaveDialogHook(FakeSaveDialog);
  AddScript("write", kWriteScript);
  RunMain("write");
  EXPECT_EQ(g_asked_default, Sj("既定.txt"));
  EXPECT_EQ(GlobalInt("@w@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@p@GLOBAL"), 1);  // file_puts gives its handle back
  EXPECT_EQ(FileBytes(dir_ / "out.txt"), Sj("一行目\r\ntwo\r\n"));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(TextFiles, CancelledOrUnopenableSaveGivesNoHandle) {
  struct Case {
    bool hook;
    std::string chosen;
    size_t boxes;  // Cancel is no fault; a path that cannot be opened is
  } cases[] = {
      {false, "", 3},  // no dialog yet: Cancel; both puts and the close of handle 0 are reported
      {true, "", 3},
      {true, fixtures::Utf8(dir_ / "no such folder" / "out.txt"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    ResetVm();
    CloseAllTextFiles();
    g_chosen = c.chosen;
    SetTextSaveDialogHook(c.hook ? FakeSaveDialog : nullptr);
    AddScript("write", kWriteScript);
    RunMain("write");
    EXPECT_EQ(GlobalInt("@w@GLOBAL"), 0);
    EXPECT_EQ(GlobalInt("@p@GLOBAL"), 0);
    EXPECT_EQ(BoxTexts().size(), c.boxes);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
  }
}

}  // namespace
}  // namespace vmtest
