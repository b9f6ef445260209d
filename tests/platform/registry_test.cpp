/*
 * Exercises the file-backed registry from both sides: tests write keys and values through its API,
 * read them back, and then look at the folders and files left on disk. The fixture points the
 * process-wide store root at a private temporary folder before each of its tests and clears it
 * away afterwards, so the tests share no stored keys. The root test stands outside the fixture
 * because it checks how the path is derived from the environment.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Lists folders as well as files, in no particular order. The iterator throws when the top folder
// does not exist, so call it after a write.
std::vector<std::string> AllPaths(const fs::path& top) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) out.push_back(e.path().string());
  return out;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // folders.
    top_ = fs::temp_directory_path() / ("tavoro-reg-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run with the same process id may have left keys here.
    fs::remove_all(top_);
    fs::create_directories(top_);
    // The store folder itself is not created: one test needs it absent, and the others rely on the
    // first write to make it.
    root_ = top_ / "store";
    SetRegistryRootForTests(root_.string());
  }
  void TearDown() override {
    // The root outlives the fixture object, so it must stop naming this folder before the folder
    // goes.
    SetRegistryRootForTests("");
    fs::remove_all(top_);
  }
  // The marker text tells a missing value from one stored with empty data.
  std::string Get(RegRoot r, std::string_view key, std::string_view name) {
    RegValue v;
    return RegQueryValue(r, key, name, &v) ? v.data : "<absent>";
  }

  fs::path top_, root_;
};

TEST_F(Store, MissingStoreHasNoKeysOrValues) {
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(RegKeyExists(kRegCurrentUser, "Software\\X"));
  EXPECT_EQ(Get(kRegCurrentUser, "Software\\X", "v"), "<absent>");
  std::vector<std::string> names;
  EXPECT_FALSE(RegEnumSubkeys(kRegCurrentUser, "Software", &names));
  EXPECT_FALSE(RegDeleteKey(kRegCurrentUser, "Software\\X"));
}

TEST_F(Store, ValuesKeepTheirBytesTypeAndFirstNameAcrossReopen) {
  const std::string sjis = "\x83\x5C\x83\x7C|%\t\n\r\x01 end";  // trail bytes "\" and "|"
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "Software\\A", "Name%\t1", kRegSz, sjis + '\0'));
  // The explicit length keeps the three zero bytes; without it the string would end after the
  // first byte.
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "Software\\A", "Count", kRegDword, std::string("\x05\0\0\0", 4)));
  // Differs from the first write in case alone, so it must replace that data instead of adding a
  // third value.
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "SOFTWARE\\a", "NAME%\t1", kRegSz, "second"));

  // A fresh look at the same folder, as the next run has it.
  SetRegistryRootForTests((top_ / "elsewhere").string());
  // Finding nothing under another root shows that values come from the folder and not from memory
  // kept across the switch.
  EXPECT_EQ(Get(kRegCurrentUser, "Software\\A", "Count"), "<absent>");
  SetRegistryRootForTests(root_.string());

  std::vector<RegValue> values;
  ASSERT_TRUE(RegEnumValues(kRegCurrentUser, "software\\A", &values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "Name%\t1");  // the name as first written
  EXPECT_EQ(values[0].type, kRegSz);
  EXPECT_EQ(values[0].data, "second");
  EXPECT_EQ(values[1].type, kRegDword);
  EXPECT_EQ(values[1].data, std::string("\x05\0\0\0", 4));

  // Puts the awkward bytes back, this time without a closing zero, for the file check below.
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "Software\\A", "name%\t1", kRegSz, sjis));
  EXPECT_EQ(Get(kRegCurrentUser, "Software\\A", "NAME%\t1"), sjis);

  // One values file, raw CP932 bytes in it, no temporaries left over.
  std::vector<std::string> files;
  for (const auto& p : AllPaths(root_))
    if (fs::is_regular_file(p)) files.push_back(p);
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Percent, tab, newline, return and 0x01 are stored as %25, %09, %0A, %0D and %01, while the
  // double-byte characters, the bar and the space stay as they are.
  EXPECT_NE(text.find("\x83\x5C\x83\x7C|%25%09%0A%0D%01 end"), std::string::npos) << text;
}

TEST_F(Store, HostileKeyComponentsStayInsideTheStore) {
  const char* keys[] = {"..", "..\\..\\..", "a/b", "", ".", "Software\\..\\..\\x",
                        "\\", "/etc", "a\\/", "\x83\x5C"};
  for (const char* k : keys) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(RegSetValue(kRegCurrentUser, k, "v", kRegSz, k));
    EXPECT_EQ(Get(kRegCurrentUser, k, "v"), k);
    std::string folder = RegKeyFolder(kRegCurrentUser, k);
    // Resolves any ".." first, so a folder that climbs out of the tree shows its real place.
    fs::path canon = fs::weakly_canonical(folder);
    std::string tree = (root_ / "user").string();
    // The added slash stops a sibling such as "user2" from passing as a prefix match; equality
    // admits the tree folder itself.
    EXPECT_TRUE(canon.string() == tree || canon.string().rfind(tree + "/", 0) == 0) << canon;
  }
  // Nothing beside the store, and every key a distinct folder.
  for (const auto& e : fs::directory_iterator(top_)) EXPECT_EQ(e.path(), root_);
  // A slash is an ordinary character in a key: "a/b" is one component, "a\b" is two.
  EXPECT_NE(RegKeyFolder(kRegCurrentUser, "a/b"), RegKeyFolder(kRegCurrentUser, "a\\b"));
  EXPECT_NE(RegKeyFolder(kRegCurrentUser, ""), RegKeyFolder(kRegCurrentUser, "\\"));
  // A double-byte character whose trail byte is "\" is one component.
  EXPECT_EQ(fs::path(RegKeyFolder(kRegCurrentUser, "\x83\x5C")).parent_path(), root_ / "user");

  std::vector<std::string> names;
  ASSERT_TRUE(RegEnumSubkeys(kRegCurrentUser, "", &names));
  std::sort(names.begin(), names.end());
  // Ten keys give eight top-level names: the two that begin with ".." share one, and the empty key
  // adds none. The lone backslash yields the empty name, "a\/" yields "a", and "Software" is
  // listed in lower case.
  std::vector<std::string> want = {"", ".", "..", "/etc", "\x83\x5C", "a", "a/b", "software"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST_F(Store, KeyNamesIgnoreCaseAndTreesAreSeparate) {
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "Software\\Game", "v", kRegSz, "user"));
  ASSERT_TRUE(RegSetValue(kRegLocalMachine, "SOFTWARE\\GAME", "v", kRegSz, "machine"));
  EXPECT_EQ(Get(kRegCurrentUser, "SOFTWARE\\game", "V"), "user");
  EXPECT_EQ(Get(kRegLocalMachine, "software\\Game", "v"), "machine");
}

TEST_F(Store, DeleteKeyNeedsNoSubkeysAndTouchesOnlyItself) {
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "S\\A\\Leaf", "v", kRegSz, "1"));
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "S\\A", "v", kRegSz, "1"));
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "S\\B", "v", kRegSz, "1"));
  // Refused while Leaf exists; the same call succeeds once Leaf is gone.
  EXPECT_FALSE(RegDeleteKey(kRegCurrentUser, "S\\A"));
  EXPECT_TRUE(RegDeleteKey(kRegCurrentUser, "S\\A\\Leaf"));
  EXPECT_TRUE(RegDeleteKey(kRegCurrentUser, "S\\A"));
  EXPECT_FALSE(RegKeyExists(kRegCurrentUser, "S\\A"));
  EXPECT_EQ(Get(kRegCurrentUser, "S\\B", "v"), "1");
  EXPECT_FALSE(RegDeleteKey(kRegCurrentUser, ""));
  // Value names ignore case when deleting too.
  EXPECT_TRUE(RegDeleteValue(kRegCurrentUser, "S\\B", "V"));
  EXPECT_EQ(Get(kRegCurrentUser, "S\\B", "v"), "<absent>");
}

TEST_F(Store, DamagedLinesOfAValuesFileAreSkipped) {
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "K", "good", kRegSz, "ok"));
  std::string file = RegKeyFolder(kRegCurrentUser, "K") + "/%values";
  ASSERT_TRUE(fs::exists(file));
  // In order: no separators, a type that is not a number, a bad hex escape, an escape cut short,
  // and a good line without a final newline, which still counts. The temporary stream closes at
  // the end of the statement, so the text is on disk before the reads.
  std::ofstream(file, std::ios::app) << "no tabs\nbad\tx1\tv\nhex\t1\t%G0\ncut\t1\t%4\nlast\t1\tyes";
  EXPECT_EQ(Get(kRegCurrentUser, "K", "good"), "ok");
  EXPECT_EQ(Get(kRegCurrentUser, "K", "bad"), "<absent>");
  EXPECT_EQ(Get(kRegCurrentUser, "K", "hex"), "<absent>");
  EXPECT_EQ(Get(kRegCurrentUser, "K", "cut"), "<absent>");
  EXPECT_EQ(Get(kRegCurrentUser, "K", "last"), "yes");
}

TEST(StoreRoot, FollowsXdgConfigHomeElseHome) {
  SetRegistryRootForTests("");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg/", 1);
  // The trailing slash of the variable is not doubled in the result.
  EXPECT_EQ(RegistryRoot(), "/tmp/cfg/tavoro/registry");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(RegistryRoot(), std::string(home) + "/.config/tavoro/registry");
  }
  // Unset and empty are different states, so a variable that was absent is removed again.
  if (old_xdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

// Without the sync (the fuzz targets' seam) a write still replaces the file
// through its temporary and leaves nothing else beside it.
TEST_F(Store, WritesWithoutSyncStillReplaceTheValuesFile) {
  SetAtomicWriteSyncForTests(false);
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "Software\\A", "v", kRegSz, "one"));
  // The second write has an existing file to replace, which the first did not.
  ASSERT_TRUE(RegSetValue(kRegCurrentUser, "Software\\A", "v", kRegSz, "two"));
  SetAtomicWriteSyncForTests(true);
  EXPECT_EQ(Get(kRegCurrentUser, "Software\\A", "v"), "two");
  std::string folder = RegKeyFolder(kRegCurrentUser, "Software\\A");
  EXPECT_EQ(AllPaths(folder), std::vector<std::string>{folder + "/%values"});
  // The temporary sits in the same folder as its target, so a rename need not cross file systems.
  EXPECT_EQ(AtomicTempPath(folder + "/%values", 42), folder + "/%values.tmp42");
}

}  // namespace
}  // namespace platform
