// Loading compiled scripts: the checks of the file and its code, the load
// box, reloads on a changed file time, read-mark records across reloads,
// the scenario-archive fallback and the function lookup.
#include "runtime/vm/object.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/debug/savepath.h"
#include "runtime/resources/filelookup.h"
#include "runtime/save/readmark.h"
#include "shell/msgbox.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;

std::string S(std::string_view utf8) { return platform::Utf8ToCp932(utf8); }

bool Parses(const std::vector<uint8_t>& file, std::string* why = nullptr) {
  ScriptObject o;
  std::vector<uint8_t> code;
  return ParseObjectFile(file, &o, &code, why);
}

const char kGood[] = R"(
.entry main
.lines 12
.func "$main@X" main
.func "$f@X" f
main:
  call "$f@X" 0 cache=0x12345678
  jtable done f
  ret
f:
  jmp done
  str "テキスト"
done:
  ret
)";

TEST(ObjectParse, EveryCutOfAValidFileIsRefused) {
  std::vector<uint8_t> full = kvoasm::AssembleOrThrow(kGood);
  ASSERT_TRUE(Parses(full));
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));
    EXPECT_FALSE(Parses(cut)) << "cut at " << n;
  }
}

TEST(ObjectParse, MalformedFilesAreRefused) {
  // A case that sets the entry itself replaces the header's.
  auto header = [](std::string_view directives) {
    std::string h = ".lines 3\n.func \"$main@X\" main\n";
    return directives.find(".entry") == std::string_view::npos ? ".entry main\n" + h : h;
  };
  struct Case {
    const char* what;
    const char* directives;  // before the header
    const char* code;        // after "main:"
  } cases[] = {
      {"valid (control)", "", "ret"},
      {"unknown magic", ".magic \"TavoroObjV2.000\"", "ret"},
      {"scrambled magic", ".magic \"TavoroObjX1.000\"", "ret"},
      {"function table past the end", ".nfuncs 3", "ret"},
      // Wrapped in 32 bits the table would end at once and its first hash (0)
      // be read as an empty code size.
      {"function count wrapping 32 bits", ".entry -1\n.nfuncs 0x20000000\n.func 0 0", "ret"},
      {"code size past the end", ".codesize 1000", "ret"},
      {"code size wrapping 32 bits", ".codesize 0xFFFFFFF0", "ret"},
      {"entry past the code", ".entry 1000", "ret"},
      {"entry -2", ".entry -2", "ret"},
      {"entry inside an instruction", ".entry 1", "int 1\n ret"},
      {"function past the code", ".func \"$g@X\" 1000", "ret"},
      {"function inside an instruction", ".func \"$g@X\" 3", "int 1\n ret"},
      {"jump past the code", "", "jmp 1000\n ret"},
      {"jump before the code", "", "ret\n jmp -100\n ret"},
      {"jump into an operand", "", "jmp -3\n ret"},
      {"jump to the code's end", "", "ret\n jmp 0"},
      {"jump-table entry outside", "", "jtable 1000\n ret"},
      {"operand past the end", "", "ret\n .byte 0x00 0x08"},
      {"string longer than the code", "", "str_raw 50 \"ab\"\n ret"},
      {"jump-table count longer than the code", "", "ret\n .word 0x850 9"},
      {"opcode cut in half", "", "ret\n .byte 0x2b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = std::string(c.directives) + "\n" + header(c.directives) + "main:\n " + c.code + "\n";
    kvoasm::Result r = kvoasm::Assemble(source);
    ASSERT_TRUE(r.ok) << r.error;
    std::string why;
    bool ok = Parses(r.bytes, &why);
    EXPECT_EQ(ok, c.directives[0] == '\0' && std::string(c.code) == "ret") << why;
    if (!ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(ObjectParse, TheFieldsAndCallCachesOfAValidFile) {
  std::vector<uint8_t> file = kvoasm::AssembleOrThrow(kGood);
  ScriptObject o;
  std::vector<uint8_t> code;
  ASSERT_TRUE(ParseObjectFile(file, &o, &code, nullptr));
  EXPECT_EQ(o.entry, 0);
  EXPECT_EQ(o.line_count, 12u);
  ASSERT_EQ(o.function_count, 2u);
  EXPECT_EQ(o.functions[0].hash, Hash("$main@X"));
  EXPECT_EQ(o.functions[1].hash, Hash("$f@X"));
  EXPECT_EQ(o.functions[1].offset, uint32_t(kvoasm::LabelOffset(kGood, "f")));
  const size_t code_start = 32 + 2 * 8;
  EXPECT_EQ(o.code_size, file.size() - code_start);
  ASSERT_GE(code.size(), o.code_size);
  // The call's cache operand (after the opcode and the hash) is cleared; the
  // rest of the code is kept byte for byte.
  std::vector<uint8_t> expect(file.begin() + long(code_start), file.end());
  for (int k = 6; k < 10; ++k) expect[size_t(k)] = 0;
  EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + long(o.code_size)), expect);
}

// --- through the file lookup -----------------------------------------------------------

class ObjectFiles : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    SetObjectSource(nullptr);
    SetBaseFolder(dir_.str());
    old_root_ = GetSaveRoot();
    SetSaveRoot(dir_.str());  // script errors append to the debug log there
  }
  void TearDown() override {
    SetUiHook(nullptr);
    SetSaveRoot(old_root_);
    VmTest::TearDown();
  }
  fs::path Kvo(std::string_view utf8_name, std::string_view source) {
    fs::path p = dir_ / (std::string(utf8_name) + ".kvo");
    fixtures::WriteBytes(p, kvoasm::AssembleOrThrow(source));
    return p;
  }
  static void SetTime(const fs::path& p, int64_t unix_seconds) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(
                               std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
  }

  fixtures::TempDir dir_;
  std::string old_root_;
};

fs::path g_fix_path;
void FixTheFile() { fixtures::WriteBytes(g_fix_path, kvoasm::AssembleOrThrow(".entry m\nm: ret\n")); }

// The box, and before it the reason in English: file, offset, what.
TEST_F(ObjectFiles, AFileThatDoesNotLoadShowsTheBoxAndCancelEnds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // empty: no file
    const char* reason;          // after "tavoro: BAD.KVO"
  } cases[] = {
      {"missing", {}, ": not found"},
      {"scrambled", kvoasm::AssembleOrThrow(".magic \"TavoroObjX1.000\"\n.entry m\nm: ret\n"),
       " \\(.*/bad.kvo\\): offset 0: not a \"TavoroObjV1.000\" file"},
      {"cut short", kvoasm::AssembleOrThrow(".entry m\nm: ret\n.truncate 30\n"),
       " \\(.*\\): offset 24: 0 functions and the code size need 32 bytes, the file has 30"},
      {"jump outside", kvoasm::AssembleOrThrow(".entry m\nm: jmp 100\n"),
       " \\(.*\\): offset 32 \\(code 0\\): jump to code offset 106, not an instruction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "bad.kvo");
    if (!c.bytes.empty()) fixtures::WriteBytes(dir_ / "bad.kvo", c.bytes);
    EXPECT_EXIT(
        {
          platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);
          ReadObjectFile("bad");
        },
        ::testing::ExitedWithCode(255),
        std::string("tavoro: BAD.KVO") + c.reason + ".*TavoroObj : ファイル \\[bad\\] の読み込みで失敗しました");
  }
}

TEST_F(ObjectFiles, RetryReadsTheFileAgain) {
  g_fix_path = dir_ / "fixed.kvo";
  fixtures::WriteBytes(g_fix_path, kvoasm::AssembleOrThrow(".magic \"TavoroObjX1.000\"\n.entry m\nm: ret\n"));
  SetUiHook(FixTheFile);
  platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
  ScriptObject* o = ReadObjectFile("Fixed");
  EXPECT_STREQ(o->name, "FIXED.KVO");
  EXPECT_EQ(o->entry, 0);
  EXPECT_EQ(o->name_hash, Crc32String("FIXED.KVO"));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"TavoroObj : ファイル [Fixed] の読み込みで失敗しました"});
  EXPECT_EQ(LoadedObjects().size(), 1u);
  // The reason went to the debug log as well.
  std::ifstream in(dir_ / "debugout.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("FIXED.KVO (" + dir_.str() + "/fixed.kvo): offset 0: not a \"TavoroObjV1.000\" file\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ObjectFiles, CallCachesAreClearedAtLoad) {
  const char* src = R"(
.entry m
m:
  call "$f@X" 0 cache=0x12345678
  callv "$f@X" 0 cache=0x9ABCDEF0
  ret
)";
  Kvo("calls", src);
  ScriptObject* o = ReadObjectFile("calls");
  for (uint32_t at : {6u, 18u}) {
    uint8_t* cache = CodeAt(o->code_base + at, 4);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(cache, cache + 4), std::vector<uint8_t>(4, 0)) << at;
  }
}

TEST_F(ObjectFiles, NameLengthLimit) {
  std::string ok(123, 'a');  // "A…A.KVO" is 127 characters
  Kvo(ok, ".entry m\nm: ret\n");
  EXPECT_EQ(std::string(ReadObjectFile(ok)->name), std::string(123, 'A') + ".KVO");
  EXPECT_TRUE(BoxTexts().empty());

  // One character more: only the too-long error, never the load failure of
  // a shortened name (even one that exists).
  std::string over(124, 'a');
  const std::string too_long = "ファイル名[" + std::string(124, 'A') + ".KVO]が長すぎます127文字以内にしてください。";
  fixtures::WriteBytes(dir_ / (std::string(124, 'a') + ".kv"), kvoasm::AssembleOrThrow(".entry m\nm: ret\n"));
  ScriptObject* o = ReadObjectFile(over);
  EXPECT_TRUE(IsUnloadable(o));
  EXPECT_EQ(o->entry, -1);
  EXPECT_EQ(o->code_size, 0u);
  EXPECT_EQ(LoadedObjects().size(), 1u);  // the 127-character one only
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{too_long});

  EXPECT_EXIT(
      {
        platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);
        ReadObjectFile(over);
      },
      ::testing::ExitedWithCode(255), "ファイル名\\[" + std::string(124, 'A') + "\\.KVO\\]が長すぎます");
}

TEST_F(ObjectFiles, ReloadOnAChangedFileTime) {
  fs::path p = Kvo("re", ".lines 10\n.entry m\nm: ret\n");
  SetTime(p, 1000000000);
  ScriptObject* o = ReadObjectFile("re");
  const uint32_t old_base = o->code_base;
  ReadMarkRecord* marks = o->read_mark;
  ASSERT_NE(marks, nullptr);
  EXPECT_FALSE(TestAndSetReadMark(marks, 3));

  // Same time: the file is not read again, even though its bytes changed.
  Kvo("re", ".lines 10\n.entry m\nm: int 5\n ret\n");
  SetTime(p, 1000000000);
  EXPECT_EQ(ReadObjectFile("RE.kvo"), o);
  EXPECT_EQ(o->code_base, old_base);
  EXPECT_EQ(o->code_size, 2u);

  // A new time: the same record, refilled into a new code range; the old
  // code stays readable for frames still running in it.
  SetTime(p, 1000000100);
  EXPECT_EQ(ReadObjectFile("re"), o);
  EXPECT_EQ(LoadedObjects().size(), 1u);
  EXPECT_EQ(o->code_size, 8u);
  EXPECT_GE(o->code_base, old_base + 2);
  uint8_t* old_code = CodeAt(old_base, 2);
  ASSERT_NE(old_code, nullptr);
  EXPECT_EQ(old_code[0], 0x2B);
  EXPECT_EQ(o->file_time, GetFileWriteTime("RE.KVO"));
  // The same line count keeps the marks.
  EXPECT_EQ(o->read_mark, marks);
  EXPECT_TRUE(TestAndSetReadMark(marks, 3));

  // Another line count: a fresh record.
  Kvo("re", ".lines 20\n.entry m\nm: ret\n");
  SetTime(p, 1000000200);
  ReadObjectFile("re");
  ASSERT_NE(o->read_mark, nullptr);
  EXPECT_NE(o->read_mark, marks);
  EXPECT_EQ(o->read_mark->lines, 20u);
  EXPECT_EQ(FindReadMark("RE.KVO"), o->read_mark);
  EXPECT_FALSE(TestAndSetReadMark(o->read_mark, 3));

  // No lines: the record is dropped.
  Kvo("re", ".lines 0\n.entry m\nm: ret\n");
  SetTime(p, 1000000300);
  ReadObjectFile("re");
  EXPECT_EQ(o->read_mark, nullptr);
  EXPECT_EQ(FindReadMark("RE.KVO"), nullptr);
}

TEST_F(ObjectFiles, AMissingScriptMountsTheScenarioArchives) {
  fixtures::WriteBytes(dir_ / "scenario3.arc",
                       fixtures::BuildArchive(2, {{"LATE.KVO", kvoasm::AssembleOrThrow(".entry m\nm: ret\n")}}));
  fixtures::WriteBytes(dir_ / "scenario1" / "other.kvo", kvoasm::AssembleOrThrow("ret\n"));
  ASSERT_TRUE(MountedSources().empty());
  ScriptObject* o = ReadObjectFile(S("sub\\Late.txt"));
  EXPECT_STREQ(o->name, "LATE.KVO");
  EXPECT_EQ(o->file_time, 0u);
  EXPECT_TRUE(BoxTexts().empty());
  std::vector<std::string> mounted;
  for (const ArchiveRecord* r : MountedSources()) mounted.push_back(r->base_name);
  EXPECT_EQ(mounted, (std::vector<std::string>{"scenario3", "scenario1"}));
  EXPECT_EQ(ReadObjectFile("late"), o);
}

// A frame still running the code of an earlier load keeps its script: the
// error location and the read marks of its lines.
void ReloadRe(const std::string&) { AddScript("re", ".lines 20\n.entry m\nm: ret\n", 2); }

TEST_F(VmTest, FramesInTheCodeOfAnEarlierLoadKeepTheirScript) {
  AddScript("re", R"(
.lines 20
.entry main
main:
  line 5
  str "re"
  bcallv call 1
  line 6
  bcall is_line_read 0
  set.i.p global int "@r@GLOBAL"
  bcallv call 0
  ret
)", 1);
  SetLoadObjectHook(ReloadRe);
  RunMain("re");
  SetLoadObjectHook(nullptr);
  ScriptObject* o = ReadObjectFile("re");
  EXPECT_EQ(o->code_size, 2u);  // reloaded
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"RE.KVO(6) : call : 引数が不足しています"});
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
  EXPECT_EQ(o->read_mark->bits[0], 0x60);  // lines 5 and 6, in the record the script keeps
}

// The code address space starts again once no script is loaded; running
// out of it while scripts are loaded ends the run with the load box.
TEST_F(VmTest, CodeAddressesStartAgainOnlyWhenNoScriptIsLoaded) {
  SetNextCodeBaseForTests(0xFFFFFF00u);
  AddScript("a", ".entry m\nm: ret\n");
  ScriptObject* a = ReadObjectFile("a");
  EXPECT_EQ(a->code_base, 0x10000u);
  SetNextCodeBaseForTests(0xFFFFFF00u);
  AddScript("b", ".entry m\nm: ret\n");
  EXPECT_EXIT(ReadObjectFile("b"), ::testing::ExitedWithCode(255),
              "B.KVO: no code addresses left for 34 bytes.*TavoroObj : ファイル \\[B.KVO\\]");
}

// --- function lookup -------------------------------------------------------------------

class Functions : public VmTest {};

TEST_F(Functions, FindFunctionPrefersTheScriptOfTheCurrentFrame) {
  AddScript("a", ".func \"$main@A\" m\n.func \"$f@X\" f\n.func \"$only@A\" f\nm: ret\nf: ret\n");
  AddScript("b", ".func \"$main@B\" m\n.func \"$f@X\" f\nm: ret\n ret\n ret\nf: ret\n");
  ScriptObject* a = ReadObjectFile("a");
  ScriptObject* b = ReadObjectFile("b");
  const uint32_t h = Hash("$f@X");
  EXPECT_EQ(FindFunction(h), b->code_base + 6);  // no frame: newest first

  ScriptThread* t = StartMainAt("a", "$main@A");
  EXPECT_EQ(FindFunction(h), a->code_base + 2);
  t->frames[t->depth].pc = b->code_base + 2;
  EXPECT_EQ(FindFunction(h), b->code_base + 6);
  EXPECT_EQ(FindFunction(Hash("$only@A")), a->code_base + 2);
  t->frames[t->depth].pc = 0;
  EXPECT_EQ(FindFunction(h), b->code_base + 6);
  EXPECT_TRUE(BoxTexts().empty());
}

}  // namespace
}  // namespace vmtest
