// Read marks: the bit of a line, marks across passes and runs, and the
// read-mark file's records.
#include "runtime/save/readmark.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Rec {
  std::string name;
  uint32_t lines;
  Bytes bits;
  bool operator==(const Rec&) const = default;
};

void Put32(Bytes& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// One record as the file holds it: 148-byte head, then the bitmap.
Bytes Encode(const Rec& r, uint32_t junk = 0) {
  Bytes out(128, 0);
  std::memcpy(out.data(), r.name.data(), r.name.size());
  Put32(out, uint32_t(r.bits.size()));
  Put32(out, r.lines);
  for (int k = 0; k < 3; ++k) Put32(out, junk);
  out.insert(out.end(), r.bits.begin(), r.bits.end());
  return out;
}

// The records of a file by name; fails the test on a malformed file.
std::map<std::string, Rec> Decode(const Bytes& f) {
  std::map<std::string, Rec> out;
  size_t pos = 0;
  while (pos < f.size()) {
    EXPECT_GE(f.size() - pos, 148u);
    if (f.size() - pos < 148) break;
    const uint8_t* h = f.data() + pos;
    EXPECT_EQ(h[127], 0);
    Rec r{std::string(reinterpret_cast<const char*>(h)), Get32(h + 132), {}};
    uint32_t b = Get32(h + 128);
    EXPECT_GE(f.size() - pos - 148, b);
    if (f.size() - pos - 148 < b) break;
    r.bits.assign(h + 148, h + 148 + b);
    out[r.name] = r;
    pos += 148 + b;
  }
  return out;
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ReadMarks : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    old_root_ = GetSaveRoot();
    SetSaveRoot(dir_.str());
    ForgetReadMarkLoadForTests();
  }
  void TearDown() override {
    SetSaveRoot(old_root_);
    ForgetReadMarkLoadForTests();
    VmTest::TearDown();
  }
  fs::path File() const { return dir_ / "savedata" / "tavoro_readmark.kss"; }
  // A later run: the list comes back from the file only.
  void NextRun() {
    FreeAllReadMarks();
    ForgetReadMarkLoadForTests();
    LoadReadMark();
  }

  fixtures::TempDir dir_;
  std::string old_root_;
};

TEST_F(ReadMarks, ALineIsOneBit) {
  ReadMarkRecord* r = AttachReadMark("A.KVO", 20);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bits.size(), (20u + 7) / 8 + 16);
  EXPECT_FALSE(TestAndSetReadMark(r, 0));
  EXPECT_FALSE(TestAndSetReadMark(r, 9));
  EXPECT_EQ(r->bits[0], 0x01);
  EXPECT_EQ(r->bits[1], 0x02);
  EXPECT_TRUE(TestAndSetReadMark(r, 0));
  EXPECT_TRUE(TestAndSetReadMark(r, 9));

  // The bitmap's last bit is a line like any other; past it and below 0
  // nothing is tested or recorded.
  const int32_t last = int32_t(r->bits.size() * 8 - 1);
  EXPECT_FALSE(TestAndSetReadMark(r, last));
  EXPECT_TRUE(TestAndSetReadMark(r, last));
  Bytes before = r->bits;
  for (int32_t line : {last + 1, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(TestAndSetReadMark(r, line)) << line;
    EXPECT_FALSE(TestAndSetReadMark(r, line)) << line;
  }
  EXPECT_EQ(r->bits, before);
}

TEST_F(ReadMarks, AttachingKeepsARecordOnlyForTheSameLineCount) {
  ReadMarkRecord* r = AttachReadMark("A.KVO", 20);
  TestAndSetReadMark(r, 5);
  EXPECT_EQ(AttachReadMark("a.kvo", 20), r);
  EXPECT_TRUE(TestAndSetReadMark(r, 5));

  ReadMarkRecord* changed = AttachReadMark("A.KVO", 21);
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed, r);
  EXPECT_EQ(changed->lines, 21u);
  EXPECT_FALSE(TestAndSetReadMark(changed, 5));
  EXPECT_EQ(FindReadMark("A.KVO"), changed);

  EXPECT_EQ(AttachReadMark("A.KVO", 0), nullptr);
  EXPECT_EQ(FindReadMark("A.KVO"), nullptr);
  EXPECT_EQ(AttachReadMark("B.KVO", 0), nullptr);
  EXPECT_EQ(FindReadMark("B.KVO"), nullptr);
}

// The line instruction of the main thread, across passes and runs.
TEST_F(ReadMarks, ASecondPassAndALaterRunSeeTheLineRead) {
  const char* src = R"(
.entry main
.lines 10
main:
  line 3
  bcall is_line_read 0
  set.i.p global int "@r@GLOBAL"
  ret
)";
  auto pass = [&] {
    AddScript("story", src);
    RunMain("story");
    return GlobalInt("@r@GLOBAL");
  };
  EXPECT_EQ(pass(), 0);
  FreeAllScriptThreads();
  EXPECT_EQ(pass(), 1);

  SaveReadMark();
  ResetVm();
  NextRun();
  ASSERT_NE(FindReadMark("STORY.KVO"), nullptr);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(FindReadMark("STORY.KVO")->bits[0], 0x08);
}

TEST_F(ReadMarks, TheFileRoundTrips) {
  const Rec a{"A.KVO", 20, Bytes{0x01, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}};
  const Rec b{platform::Utf8ToCp932("長い名前.KVO"), 1, Bytes(17, 0x5A)};
  Bytes file = Encode(a, 0xDEADBEEF);
  Bytes eb = Encode(b, 0x12345678);
  file.insert(file.end(), eb.begin(), eb.end());
  fixtures::WriteBytes(File(), file);

  LoadReadMark();
  ReadMarkRecord* ra = FindReadMark("a.kvo");
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(ra->lines, 20u);
  EXPECT_EQ(ra->bits, a.bits);
  ASSERT_NE(FindReadMark(b.name.c_str()), nullptr);

  // Read once per process: a changed file is not read again.
  fs::remove(File());
  LoadReadMark();
  EXPECT_EQ(FindReadMark("a.kvo"), ra);

  // Writing frees the list; the file holds both records as they were read.
  SaveReadMark();
  EXPECT_EQ(FindReadMark("a.kvo"), nullptr);
  Bytes written = ReadFile(File());
  EXPECT_EQ(written.size(), file.size());
  EXPECT_EQ(Decode(written), (std::map<std::string, Rec>{{a.name, a}, {b.name, b}}));
}

TEST_F(ReadMarks, ARecordCutShortEndsTheLoad) {
  const Rec a{"A.KVO", 8, Bytes(17, 1)};
  const Rec b{"B.KVO", 8, Bytes(17, 2)};
  const Bytes whole_a = Encode(a);
  const Bytes whole_b = Encode(b);
  struct Case {
    size_t keep_of_b;  // bytes of the second record left in the file
    bool b_loaded;
  } cases[] = {{0, false}, {1, false}, {147, false}, {148, false}, {164, false}, {165, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_of_b);
    Bytes file = whole_a;
    file.insert(file.end(), whole_b.begin(), whole_b.begin() + long(c.keep_of_b));
    fixtures::WriteBytes(File(), file);
    NextRun();
    ASSERT_NE(FindReadMark("A.KVO"), nullptr);
    EXPECT_EQ(FindReadMark("A.KVO")->bits, a.bits);
    EXPECT_EQ(FindReadMark("B.KVO") != nullptr, c.b_loaded);
  }
  // A head that claims more bitmap than the file holds ends it too.
  Bytes huge = Encode(Rec{"C.KVO", 8, {}});
  huge[128 + 3] = 0x7F;
  fixtures::WriteBytes(File(), huge);
  NextRun();
  EXPECT_EQ(FindReadMark("C.KVO"), nullptr);
}

TEST_F(ReadMarks, NothingIsWrittenWhenSavingIsDisabledOrTheListIsEmpty) {
  SaveReadMark();
  EXPECT_FALSE(fs::exists(File()));

  SetEnvValue("LOADSAVEDISABLE", "1");
  AttachReadMark("A.KVO", 8);
  SaveReadMark();
  EXPECT_FALSE(fs::exists(File()));

  SetEnvValue("LOADSAVEDISABLE", "0");
  SaveReadMark();
  EXPECT_TRUE(fs::exists(File()));
}

TEST_F(ReadMarks, AMissingFileGivesAnEmptyList) {
  LoadReadMark();
  EXPECT_EQ(FindReadMark("A.KVO"), nullptr);
  EXPECT_TRUE(platform::ShownBoxes().empty());
}

}  // namespace
}  // namespace vmtest
