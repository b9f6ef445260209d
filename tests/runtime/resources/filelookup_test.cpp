// The file lookup: name hashes, archives of the three versions and their
// damage checks, loose data folders, and the order in which a name is found.
#include "runtime/resources/filelookup.h"

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "runtime/resources/hash.h"
#include "shell/msgbox.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using fixtures::Damage;
using fixtures::Member;

// The test source is UTF-8 but the lookup takes CP932 names, so names with Japanese characters
// must pass through here. Plain ASCII names are the same in both and are sometimes given directly.
std::string S(std::string_view utf8) { return platform::Utf8ToCp932(utf8); }

// Some tables below test "!= kNone" on a const char*, which compares addresses. A case that
// expects nothing must therefore use this array and not a literal with the same text.
const char kNone[] = "<not found>";

// What the lookup opens for a name (UTF-8), read to its end.
std::string Read(std::string_view utf8) {
  // Unlike Ffopen, this returns an empty stream for a missing name and shows no box, so a test can
  // ask for absent files freely.
  ResourceStream s = TryOpenResource(S(utf8));
  if (!s) return kNone;
  std::vector<uint8_t> bytes;
  if (!s.ReadAll(&bytes)) return "<short read>";
  return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own temporary base folder. Archive and File write below it, and nothing is
// mounted until the test calls ArcOpen, so files can be replaced while a source is mounted.
class FileLookup : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    SetBaseFolder(dir_.str());
  }
  void TearDown() override {
    // The hook is a plain function that would stay installed after the test, so it is removed
    // before the shared teardown runs.
    SetUiHook(nullptr);
    VmTest::TearDown();
  }
  void Archive(std::string_view utf8_base, int version, const std::vector<Member>& members,
               Damage damage = Damage::None) {
    // The name is given without ".arc", in the form that ArcOpen also takes.
    fixtures::WriteBytes(dir_ / (std::string(utf8_base) + ".arc"),
                         fixtures::BuildArchive(version, members, damage));
  }
  void File(std::string_view rel, std::string_view text) { fixtures::WriteText(dir_ / rel, text); }

  fixtures::TempDir dir_;
};

TEST(NameHash, CheckValues) {
  // This is the widely published check value of the CRC-32 used by zip for these nine digits. A
  // wrong polynomial, bit order, start value or final inversion would change it.
  EXPECT_EQ(Crc32String("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc64String("123456789"), 0xB86883E6FA710A9Full);
}

// --- archives ------------------------------------------------------------------------

// "ア" is 0x83 0x41 in CP932: its trail byte is the code of "A" and must not
// be lowered when the key is made.
const std::vector<Member> kMembers = {
    {"BG01.PNG", "png bytes"},
    {"ア.png", "katakana"},
    {"se.ogg", "ogg"},
    {"empty.dat", ""},
    {"last.txt", "the last member"},
};

// ArcOpen returns the kind of source it mounted: 1 for archive versions 1 and 2, 2 for version 3.
// Elsewhere in these tests 0 stands for a folder and -1 for nothing mounted.
TEST_F(FileLookup, ArchivesOfEachVersionMountAndFindMembersInAnyCase) {
  struct Case {
    int version, result;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The three rounds reuse the name "data", so the earlier mount has to go first; otherwise the
    // old record could answer for the new file. The base folder is set again after the reset.
    ResetVm();
    SetBaseFolder(dir_.str());
    Archive("data", c.version, kMembers);
    EXPECT_EQ(ArcOpen("data", false), c.result);
    ASSERT_EQ(MountedSources().size(), 1u);
    EXPECT_EQ(MountedSources()[0]->kind, c.result);

    for (const Member& m : kMembers) {
      SCOPED_TRACE(m.name);
      EXPECT_EQ(Read(m.name), std::string(m.bytes.begin(), m.bytes.end()));
      EXPECT_EQ(FileSizeByName(S(m.name)), m.bytes.size());
      // A member has no path of its own: the path given is that of the archive holding it, and its
      // write time is 0.
      EXPECT_EQ(ResolveFilePath(S(m.name)), fixtures::Utf8(dir_ / "data.arc"));
      EXPECT_EQ(GetFileWriteTime(S(m.name)), 0u);
    }
    EXPECT_EQ(Read("bg01.png"), "png bytes");
    EXPECT_EQ(Read("Bg01.Png"), "png bytes");
    // Just the extension differs in case here. The key must match although the name also holds a
    // byte that looks like "A".
    EXPECT_EQ(Read("ア.PNG"), "katakana");
    EXPECT_EQ(Read("missing.png"), kNone);
    EXPECT_FALSE(FileExists(S("missing.png")));
    // A size of 0 does not prove absence, since a member of zero length would give the same.
    // FileExists is the call that tells them apart.
    EXPECT_EQ(FileSizeByName(S("missing.png")), 0u);
  }
}

TEST_F(FileLookup, AMemberStreamStopsAtTheMembersEnd) {
  Archive("data", 2, kMembers);
  ASSERT_EQ(ArcOpen("data", false), 1);
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(FileExists(S(m.name)));  // else Ffopen would ask again and again
    ResourceStream s = Ffopen(S(m.name));
    ASSERT_TRUE(s);
    EXPECT_EQ(s.Size(), int64_t(FileSizeByName(S(m.name))));
    char buf[256];
    // The buffer is larger than any member, so a stream that ran on into the next member's data
    // would return more bytes than expected.
    EXPECT_EQ(s.Read(buf, sizeof buf), m.bytes.size());
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(s.Read(buf, 1), 0u);
    // A position beyond the end is refused, so a seek cannot leave the member and reach other data
    // in the archive.
    EXPECT_FALSE(s.Seek(s.Size() + 1));
    // A member of zero length has no last byte, and Size() - 1 would be a negative position.
    if (!m.bytes.empty()) {
      ASSERT_TRUE(s.Seek(s.Size() - 1));
      EXPECT_EQ(s.Read(buf, sizeof buf), 1u);
      EXPECT_EQ(buf[0], char(m.bytes.back()));
    }
  }
}

// An archive's member entries are read with 64-bit sums: an offset near 4 GiB
// whose end wraps to the file length in 32 bits is still outside the file.
std::vector<uint8_t> WrappingMember() {
  std::vector<uint8_t> a = fixtures::BuildArchive(3, {{"a.png", "aaaa"}, {"b.png", "bb"}});
  uint32_t length = uint32_t(a.size());
  // The intact file has 66 bytes: 28 for the header, 2 * 16 for the table and 6 of data. The size
  // becomes 256 + 66 = 322, and 4294967040 + 322 = 4294967362, which is 66 once cut to 32 bits.
  uint32_t off = 0xFFFFFF00u, size = 0x100u + length;  // off + size == length (mod 2^32)
  for (int k = 0; k < 4; ++k) {
    // An entry of version 3 takes 16 bytes, with the offset at byte 8 and the size at byte 12, low
    // byte first. This overwrites both fields of entry 0.
    a[28 + 8 + size_t(k)] = uint8_t(off >> (8 * k));
    a[28 + 12 + size_t(k)] = uint8_t(size >> (8 * k));
  }
  return a;
}

// The member laid out first moved into the header; the other one still ends
// the file, so only the start check can catch it.
std::vector<uint8_t> MemberInsideTheHeader() {
  std::vector<uint8_t> a = fixtures::BuildArchive(2, {{"a.png", "aaaa"}, {"b.png", "bb"}});
  // Header and two entries of 12 bytes end at 28 + 24 = 52. The value fits in one byte, so
  // changing the low byte of the offset is enough to move the member.
  const uint8_t data_start = 28 + 2 * 12;
  // The table order need not be the order of the data, so the entry is found by its offset and not
  // by its position.
  for (size_t e = 0; e < 2; ++e)
    if (a[28 + e * 12 + 4] == data_start) a[28 + e * 12 + 4] = 4;
  return a;
}

TEST_F(FileLookup, ADamagedArchiveEndsTheProgram) {
  // The two members hold 6 bytes, so the intact files end at 52 + 6 = 58 in versions 1 and 2 and
  // at 60 + 6 = 66 in version 3. Entry steps are 8, 12 and 16 bytes, which puts member 1 at offset
  // 36, 40 or 44. In version 1 a member ends where the next offset begins, and the table has one
  // extra entry for the last end: 28 + 3 * 8 = 52.
  const std::vector<Member> two = {{"a.png", "aaaa"}, {"b.png", "bb"}};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* why;  // the reason given beside the box
  } cases[] = {
      {"v1 one byte long", fixtures::BuildArchive(1, two, Damage::LengthPlusOne),
       "the members end at 58, the file has 59 bytes"},
      {"v1 one byte short", fixtures::BuildArchive(1, two, Damage::LengthMinusOne),
       "offset 36: member 1 runs to 58, past the end of the file (57 bytes)"},
      {"v2 one byte long", fixtures::BuildArchive(2, two, Damage::LengthPlusOne),
       "the members end at 58, the file has 59 bytes"},
      {"v2 one byte short", fixtures::BuildArchive(2, two, Damage::LengthMinusOne),
       "offset 40: member 1 runs to 58, past the end of the file (57 bytes)"},
      {"v3 one byte long", fixtures::BuildArchive(3, two, Damage::LengthPlusOne),
       "the members end at 66, the file has 67 bytes"},
      {"v3 one byte short", fixtures::BuildArchive(3, two, Damage::LengthMinusOne),
       "offset 44: member 1 runs to 66, past the end of the file (65 bytes)"},
      {"empty v2 one byte long", fixtures::BuildArchive(2, {}, Damage::LengthPlusOne),
       "the members end at 28, the file has 29 bytes"},
      {"short header", fixtures::BuildArchive(2, two, Damage::ShortHeader),
       "the header needs 28 bytes, the file has 20"},
      {"v1 short table", fixtures::BuildArchive(1, two, Damage::ShortTable),
       "offset 16: the table of 2 members needs 52 bytes, the file has 48"},
      {"v2 short table", fixtures::BuildArchive(2, two, Damage::ShortTable),
       "offset 16: the table of 2 members needs 52 bytes, the file has 46"},
      {"v3 short table", fixtures::BuildArchive(3, two, Damage::ShortTable),
       "offset 16: the table of 2 members needs 60 bytes, the file has 52"},
      {"unknown magic", fixtures::BuildArchive(2, two, Damage::UnknownMagic),
       "offset 0: not a \"TavoroArcV1.000\", \"V2.000\" or \"V3.000\" archive"},
      {"v1 offsets out of order", fixtures::BuildArchive(1, two, Damage::OffsetsOutOfOrder),
       "offset 28: member 0 ends at 52, before its start 54"},
      {"member end wraps in 32 bits", WrappingMember(),
       "offset 28: member 0 runs to 4294967362, past the end of the file (66 bytes)"},
      {"member inside the header", MemberInsideTheHeader(),
       "offset 28: member 0 starts at 4, before the data (at 52)"},
  };
  // Each file is checked twice. ReadArchiveTable runs in this process and must give the exact
  // reason; ArcOpen runs inside EXPECT_EXIT, in a child process, because it ends the program with
  // exit code 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::WriteBytes(dir_ / "broken.arc", c.bytes);
    ArchiveRecord r;
    std::string why;
    platform::FileHandle f = platform::OpenFile(dir_.str() + "/broken.arc", "rb");
    EXPECT_EQ(ReadArchiveTable(f.get(), &r, &why), ArchiveCheck::Damaged);
    EXPECT_EQ(why, c.why);
    // The reason goes to standard error before the box.
    EXPECT_EXIT(ArcOpen("broken", false), ::testing::ExitedWithCode(255),
                "tavoro: broken.arc \\(.*/broken.arc\\): .*ファイル\\[broken\\]が破損しています。再インストールしてください");
  }
}

TEST_F(FileLookup, AnUnsortedTableIsSortedAtLoad) {
  const std::vector<Member> many = {{"a.png", "1"}, {"b.png", "22"}, {"c.png", "333"},
                                    {"d.png", "4444"}, {"e.png", "55555"}};
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    ResetVm();
    SetBaseFolder(dir_.str());
    Archive("data", version, many, Damage::Unsorted);
    EXPECT_EQ(ArcOpen("data", false), version == 3 ? 2 : 1);
    // Reading back each member matters: a search that relied on the stored order could miss some
    // names and still find others.
    for (const Member& m : many) EXPECT_EQ(Read(m.name), std::string(m.bytes.begin(), m.bytes.end()));
  }
}

TEST_F(FileLookup, AnEmptyArchiveIsValid) {
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    ResetVm();
    SetBaseFolder(dir_.str());
    Archive("data", version, {});
    EXPECT_EQ(ArcOpen("data", false), version == 3 ? 2 : 1);
    // The second mount must give the same result and add no record, so a table without members may
    // not be taken for a source that failed to load.
    EXPECT_EQ(ArcOpen("data", false), version == 3 ? 2 : 1);
    EXPECT_EQ(MountedSources().size(), 1u);
    EXPECT_FALSE(FileExists(S("a.png")));
  }
}

TEST_F(FileLookup, MountingAgainKeepsOneRecord) {
  // A version 1 archive with a table is not read again: damaging the file
  // in between goes unnoticed.
  Archive("data", 1, {{"a.png", "old"}});
  EXPECT_EQ(ArcOpen("data", false), 1);
  Archive("data", 1, {{"a.png", "old"}}, Damage::LengthPlusOne);
  // The name matches the mounted record without regard to case. Had the file been read again, its
  // extra byte would have ended the program.
  EXPECT_EQ(ArcOpen("DATA", false), 1);
  EXPECT_EQ(MountedSources().size(), 1u);

  // A folder is rescanned into the same record.
  File("folder/one.png", "1");
  EXPECT_EQ(ArcOpen("folder", false), 0);
  // The address is kept to show later that the rescan fills the same record, so a pointer to it
  // stays usable.
  ArchiveRecord* r = MountedSources().back();
  File("folder/two.png", "2");
  // A folder is known by its last scan. A file added afterwards stays unseen until ArcOpen is
  // called again.
  EXPECT_EQ(Read("two.png"), kNone);
  EXPECT_EQ(ArcOpen("folder", false), 0);
  EXPECT_EQ(MountedSources().size(), 2u);
  EXPECT_EQ(MountedSources().back(), r);
  EXPECT_EQ(Read("two.png"), "2");
}

TEST_F(FileLookup, AResetSourceIsReadAgainOnItsNextUse) {
  Archive("data", 2, {{"a.png", "one"}});
  ASSERT_EQ(ArcOpen("data", false), 1);
  EXPECT_EQ(Read("a.png"), "one");
  Archive("data", 3, {{"b.png", "bb"}, {"a.png", "two!"}});
  // ArcReset finds the record in any case and returns it, or null for a name that is not mounted.
  // The record stays in the list and is read again by the next lookup.
  EXPECT_EQ(ArcReset("Data"), MountedSources()[0]);
  EXPECT_EQ(ArcReset("nothing"), nullptr);
  EXPECT_EQ(Read("a.png"), "two!");
  EXPECT_EQ(Read("b.png"), "bb");
  // The file changed from version 2 to version 3, so the kind goes from 1 to 2 in the same record:
  // the format is determined anew on the second read.
  EXPECT_EQ(MountedSources()[0]->kind, 2);
  EXPECT_EQ(MountedSources().size(), 1u);
}

// Only the main thread reads a reset source again: another thread's lookup
// passes it by, without scanning (no pump) and without a box, even when the
// source has become a damaged archive in the meantime.
int g_pumps = 0;
int CountPump() { return ++g_pumps; }

TEST_F(FileLookup, AResetSourceIsReadAgainOnlyOnTheMainThread) {
  File("data/a.png", "folder");
  File("data/b.png", "folder");
  ASSERT_EQ(ArcOpen("data", false), 0);
  Archive("voice", 2, {{"c.ogg", "arc"}});
  ASSERT_EQ(ArcOpen("voice", true), 1);
  SetFolderScanPump(CountPump);
  // The count starts after both mounts, so what is checked below comes from lookups made after the
  // resets.
  g_pumps = 0;
  ArcReset("data");
  ArcReset("voice");
  // With this damage, any attempt to read the archive again would be noticed, because it leads to
  // the box and the end of the program.
  Archive("voice", 2, {{"c.ogg", "arc"}}, Damage::LengthPlusOne);
  platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);  // a box here would end the run
  bool found_a = true, found_c = true;
  std::thread worker([&] {
    found_a = FileExists("a.png");
    found_c = FileExists("c.ogg");
  });
  // The join must come before the two flags are read, since the worker writes them without a lock.
  worker.join();
  EXPECT_FALSE(found_a);
  EXPECT_FALSE(found_c);
  EXPECT_EQ(g_pumps, 0);
  EXPECT_TRUE(platform::ShownBoxes().empty());
  // The main thread reads the folder again (the damaged archive is left
  // alone here: it would end the program).
  Archive("voice", 2, {{"c.ogg", "arc"}});
  EXPECT_TRUE(FileExists("a.png"));
  // The folder holds two files, and its one rescan calls the pump twice.
  EXPECT_EQ(g_pumps, 2);
  EXPECT_TRUE(FileExists("c.ogg"));
  SetFolderScanPump(nullptr);
}

// --- loose data folders --------------------------------------------------------------

TEST_F(FileLookup, FolderScanKeysAndSkips) {
  // Brackets above the mounted folder do not count.
  fs::path top = dir_ / "[top]";
  // The base folder itself is named "[top]". If the key were built from the whole path, the first
  // file would be found as "topbga.png", which the table rules out.
  SetBaseFolder(fixtures::Utf8(top));
  auto put = [&](std::string_view rel, std::string_view text) { fixtures::WriteText(top / "data" / rel, text); };
  // The text inside matched brackets of each folder is put before the file name, outermost first:
  // "[bg]/a.png" gives "bga.png", and "x[ev]y/[01]/b.png" gives "ev01b.png". The letters outside
  // the brackets and a bracket that is not closed add nothing.
  put("[bg]/a.png", "bracketed");
  put("x[ev]y/[01]/b.png", "two brackets");
  put("[open/c.png", "unmatched");
  put("MiXeD.Png", "mixed");
  put("表.png", "hyou");  // 0x95 0x5C: a trail byte that is "\"
  put("sub/deep/d.png", "deep");
  // These folders all hold a file of the same name, so one lookup of "skipped.png" would succeed
  // if the scan entered any of them.
  for (const char* folder : {"debuginfo", "MDB", "old_Backup_1", "trail.", ".hidden"})
    put(std::string(folder) + "/skipped.png", "skipped");
  put(".dot.png", "hidden file");
  for (const char* ext : {".lnk", ".exe", ".com", ".dll", ".log", ".sue", ".vix", ".mdb", ".kvh", ".db", ".BAT"})
    put(std::string("s") + ext, "skipped");

  ASSERT_EQ(ArcOpen("data", false), 0);
  EXPECT_TRUE(BoxTexts().empty());
  struct Case {
    const char* name;
    const char* found;
  } cases[] = {
      {"bga.png", "bracketed"},  {"a.png", kNone},        {"topbga.png", kNone},
      {"ev01b.png", "two brackets"}, {"c.png", "unmatched"}, {"mixed.png", "mixed"},
      {"MIXED.PNG", "mixed"},    {"表.png", "hyou"},      {"表.PNG", "hyou"},
      {"d.png", "deep"},         {"skipped.png", kNone},  {".dot.png", kNone},
      {"s.exe", kNone},          {"s.bat", kNone},        {"s.db", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.name), c.found);
    EXPECT_EQ(FileExists(S(c.name)), c.found != kNone);
  }
  // The key is used for finding only; the path returned is the real one, with its brackets and
  // without the prefix.
  EXPECT_EQ(ResolveFilePath(S("bga.png")), fixtures::Utf8(top / "data" / "[bg]" / "a.png"));
  EXPECT_EQ(FileSizeByName(S("bga.png")), 9u);
  EXPECT_NE(GetFileWriteTime(S("bga.png")), 0u);
}

TEST_F(FileLookup, FoldersWithoutUsableFilesAreNotMounted) {
  fs::create_directories(dir_ / "emptyf");
  File("skiponly/a.exe", "x");
  File("skiponly/debuginfo/b.png", "x");
  File("skiponly/.c.png", "x");
  // An empty folder, one whose files are all skipped and one that does not exist give the same
  // result, and none leaves a record behind.
  EXPECT_EQ(ArcOpen("emptyf", false), -1);
  EXPECT_EQ(ArcOpen("skiponly", false), -1);
  EXPECT_EQ(ArcOpen("not_there_at_all", false), -1);
  EXPECT_TRUE(MountedSources().empty());
}

TEST_F(FileLookup, DuplicateNamesInAFolder) {
  File("dup/one/a.txt", "1");
  File("dup/two/A.TXT", "2");
  // Two .txt files with the same key pass without a box, while the .png copies below are reported.
  EXPECT_EQ(ArcOpen("dup", false), 0);
  EXPECT_TRUE(BoxTexts().empty());

  // Three copies: the second meets one earlier copy, the third two. Retry
  // (the headless default) goes on and keeps every copy.
  File("dup2/one/a.png", "1");
  File("dup2/two/A.PNG", "2");
  File("dup2/three/a.png", "3");
  EXPECT_EQ(ArcOpen("dup2", false), 0);
  EXPECT_EQ(MountedSources().back()->cache.size(), 3u);
  std::vector<std::string> boxes = BoxTexts();
  // One box is shown per pair: none for the first copy, one for the second and two for the third,
  // 0 + 1 + 2 = 3.
  ASSERT_EQ(boxes.size(), 3u);
  std::string root = fixtures::Utf8(dir_ / "dup2");
  // The message gives the file name as it is on disk, then two folders. The order in which the
  // copies are met is left open, so the name may have either spelling.
  std::regex form("ファイル\\[ (a\\.png|A\\.PNG) \\]が\\[ (.*) \\]と\\[ (.*) \\]に存在します");
  for (const std::string& b : boxes) {
    SCOPED_TRACE(b);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(b, m, form));
    EXPECT_NE(m[2].str(), m[3].str());
    // The paths name the folders holding the copies, each directly below "dup2", and not the files
    // themselves.
    for (int k : {2, 3}) EXPECT_EQ(fs::path(m[k].str()).parent_path(), fs::path(root));
  }
  // Any of the three copies may be the one opened; the test asks only that the lookup returns one
  // of them whole.
  std::string first = Read("a.png");
  EXPECT_TRUE(first == "1" || first == "2" || first == "3") << first;
}

// --- lookup order ----------------------------------------------------------------------

TEST_F(FileLookup, LookupOrder) {
  // Names are shared on purpose: a.png and a.ogg exist both here and as loose files with different
  // text, so the bytes read show which source was asked first.
  Archive("data", 2, {{"a.png", "arc"}, {"b.png", "arc b"}, {"a.ogg", "arc ogg"}, {"c.ogg", "arc c"}});
  File("a.png", "loose");
  File("a.ogg", "loose ogg");
  File("loose.WAV", "loose wav");
  File("image/a.png", "image loose");
  File("voice/v.ogg", "voice");
  File("voice/v.png", "voice png");
  ASSERT_EQ(ArcOpen("data", false), 1);
  // The second argument mounts this folder as a sound source, which is what makes v.ogg and v.png
  // differ in the size column.
  ASSERT_EQ(ArcOpen("voice", true), 0);

  // Opening and size are listed apart because they do not always agree. "image\b.png" cannot be
  // opened, yet its size is 5, the length of "arc b" stored as b.png.
  struct Case {
    const char* name;
    const char* opened;
    uint32_t size;
  } cases[] = {
      {"a.png", "loose", 5},              // loose before the sources
      {"b.png", "arc b", 5},
      {"a.ogg", "arc ogg", 7},            // sound names: sources first
      {"loose.wav", "loose wav", 9},      // then loose
      {"image\\a.png", "image loose", 11},
      {"IMAGE\\A.PNG", "image loose", 11},
      {"image\\b.png", kNone, 5},         // "\": loose only; the size drops the folder
      {"music\\a.ogg", kNone, 7},
      {"music\\v.ogg", kNone, 5},
      {"v.ogg", "voice", 5},
      {"v.png", "voice png", 0},          // sound-source folders: no size for other names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.name), c.opened);
    EXPECT_EQ(FileExists(S(c.name)), c.opened != kNone);
    EXPECT_EQ(FileSizeByName(S(c.name)), c.size);
  }
  EXPECT_EQ(ResolveFilePath(S("a.png")), fixtures::Utf8(dir_ / "a.png"));
  EXPECT_EQ(ResolveFilePath(S("b.png")), fixtures::Utf8(dir_ / "data.arc"));
}

TEST_F(FileLookup, LooseNamesStayBelowTheBaseFolder) {
  // The base is one level down, so that outside.txt really exists just above it. Finding nothing
  // for the relative names and the absolute path thus means that they were refused.
  fs::path base = dir_ / "base";
  fixtures::WriteText(dir_ / "outside.txt", "outside");
  fixtures::WriteText(base / "sub" / "in.txt", "inside");
  SetBaseFolder(fixtures::Utf8(base));
  EXPECT_EQ(Read("sub\\in.txt"), "inside");
  std::string absolute = fixtures::Utf8(dir_ / "outside.txt");
  // The second name enters a valid folder before climbing out, so a check for a leading ".." alone
  // would let it through.
  for (std::string name : {std::string("..\\outside.txt"), std::string("sub\\..\\..\\outside.txt"),
                           std::string("../outside.txt"), std::string("C:\\outside.txt"), absolute}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name), kNone);
    EXPECT_FALSE(FileExists(S(name)));
    EXPECT_EQ(GetFileWriteTime(S(name)), 0u);
  }
}

TEST_F(FileLookup, WriteTimesOfLooseFiles) {
  Archive("data", 2, {{"m.png", "member"}});
  File("loose.png", "loose");
  File("folder/f.png", "f");
  ASSERT_EQ(ArcOpen("data", false), 1);
  ASSERT_EQ(ArcOpen("folder", false), 0);
  // 2012-01-01 00:00:00 UTC in 100 ns units since 1601.
  const uint64_t kFileTime = 129698496000000000ull;
  // 1325376000 is the same moment in seconds since 1970. Adding the 11644473600 seconds between
  // 1601 and 1970 gives 12969849600, and times 10000000 that is kFileTime.
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1325376000)));
  fs::last_write_time(dir_ / "loose.png", when);
  // The time is changed after the folder was mounted, so the check below passes only if the time
  // is read from the file when asked and not kept from the scan.
  fs::last_write_time(dir_ / "folder" / "f.png", when);
  EXPECT_EQ(GetFileWriteTime(S("loose.png")), kFileTime);
  EXPECT_EQ(GetFileWriteTime(S("f.png")), kFileTime);
  EXPECT_EQ(GetFileWriteTime(S("m.png")), 0u);
  EXPECT_EQ(GetFileWriteTime(S("missing.png")), 0u);
}

TEST_F(FileLookup, NoBaseFolderMeansNoLooseFiles) {
  File("a.png", "loose");
  SetBaseFolder("");
  EXPECT_EQ(Read("a.png"), kNone);
}

// --- Ffopen on a missing name ------------------------------------------------------------

fs::path g_late;
// The hook is a function without arguments, so the path has to reach it through a global that the
// test sets first.
void PutLateFile() { fixtures::WriteText(g_late, "late"); }

TEST_F(FileLookup, FfopenRetryRepeatsTheWholeLookup) {
  // The file turns up (in another case than asked) while the box is shown.
  g_late = dir_ / "late.png";
  // Confirms that the file is absent at the start, so the later success must come from the
  // repeated lookup.
  EXPECT_EQ(Read("LATE.PNG"), kNone);
  SetUiHook(PutLateFile);
  platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
  platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);  // a second box would be a fault
  ResourceStream s = Ffopen(S("LATE.PNG"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s.Size(), 4);
  // Exactly one box was shown, so the second queued answer was not used and the retry succeeded at
  // once.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Ffopen : ファイル[LATE.PNG]の読み込みで失敗しました"});
}

TEST_F(FileLookup, FfopenCancelEndsTheProgram) {
  // The program ends here, so the statement runs in a child process, and the answers are queued
  // inside it to belong to that process. The pattern needs the message twice: once for the box
  // answered with Retry and once for the one answered with Cancel.
  EXPECT_EXIT(
      {
        platform::QueueBoxAnswer(platform::BoxAnswer::Retry);
        platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);
        Ffopen("missing.png");
      },
      ::testing::ExitedWithCode(255),
      "Ffopen : ファイル\\[missing.png\\]の読み込みで失敗しました.*"
      "Ffopen : ファイル\\[missing.png\\]の読み込みで失敗しました");
}

TEST_F(FileLookup, FfopenOnAnotherThreadFailsWithoutABox) {
  platform::QueueBoxAnswer(platform::BoxAnswer::Cancel);  // a box here would end the run
  bool opened = true;
  // The stream is turned into a bool inside the worker, so it is also destroyed there and just the
  // flag crosses threads. The flag starts as true, so false proves that the call returned.
  std::thread worker([&] { opened = bool(Ffopen("missing.png")); });
  worker.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(platform::ShownBoxes().empty());
}

}  // namespace
}  // namespace vmtest
