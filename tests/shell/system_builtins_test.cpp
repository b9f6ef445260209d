// The shell's builtins for the scripts, the addresses the desktop may open
// and the typed line of text.
#include "shell/system_builtins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sys.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "shell/links.h"
#include "shell/msgbox.h"
#include "tests/shell/dialog_fixture.h"

namespace {

using namespace dialogtest;
using platform::kIdCancel;
using platform::kIdOk;

// Adds nothing to DialogTest; it gives these tests their suite name. Those that need no folder,
// environment or dialog are plain tests.
class SystemBuiltins : public DialogTest {};

// An address is accepted or refused as a whole. Accepted text keeps its spelling, capitals
// included, except that characters outside ASCII in the path become percent escapes; in the host
// they cause a refusal.
TEST(Links, OnlyWebAddressesWithAHostAreOpened) {
  struct Case {
    const char* text;
    const char* target;  // "" for refused
  } cases[] = {
      {"http://example.com", "http://example.com"},
      {"HTTPS://Example.com:8080/a/b?c=d#e", "HTTPS://Example.com:8080/a/b?c=d#e"},
      {"http://[::1]:80/", "http://[::1]:80/"},
      {"http://example.com/ページ", "http://example.com/%E3%83%9A%E3%83%BC%E3%82%B8"},
      {"http://", ""},
      {"http:///path", ""},
      {"http://exa mple.com", ""},
      {"http://example.com/a b", ""},
      {"http://example.com/\"quoted\"", ""},
      {"http://user@evil.example/", ""},
      {"http://-option.example/", ""},
      {"http://example.com:port/", ""},
      {"http://例え.jp/", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"ftp://example.com/", ""},
      {"example.com", ""},
      {"--help", ""},
  };
  // The address goes in as CP932, yet the escapes are those of its UTF-8 form: ペ is the three
  // bytes E3 83 9A and comes out as %E3%83%9A.
  for (const Case& c : cases)
    EXPECT_EQ(WebAddressTarget(platform::Utf8ToCp932(c.text)), c.target) << c.text;
  std::string longest = "http://a.jp/" + std::string(kMaxOpenedAddress - 12, 'x');
  EXPECT_FALSE(WebAddressTarget(longest).empty());
  EXPECT_TRUE(WebAddressTarget(longest + "x").empty());
}

TEST_F(SystemBuiltins, DocumentsOpenOnlyFromInsideTheGameFolder) {
  std::filesystem::path game = dir_ / "game";
  std::filesystem::create_directories(game / "Manual");
  std::ofstream(game / "Manual" / "Index.html") << "help";
  // The link is looked up from the current folder, which belongs to the whole process. The checks
  // in between are EXPECTs, so a failed one still reaches the lines that put the old folder back.
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(game);
  // The folder changed beneath the file lookup, so its cache is dropped here and again after the
  // return.
  platform::InvalidateFolderCache();
  // Either slash and any case find the file, and the answer is the full path in the spelling on
  // disk.
  EXPECT_EQ(LinkTarget("manual\\index.html"), (game / "Manual" / "Index.html").string());
  EXPECT_EQ(LinkTarget("manual/INDEX.HTML"), (game / "Manual" / "Index.html").string());
  // The second entry names a file that does exist inside the folder, but it gets there through
  // "..", which is enough for a refusal. "manual" exists too, but is a folder.
  for (const char* refused : {"manual\\missing.html", "..\\game\\Manual\\Index.html", "/etc/passwd", "C:\\x.txt",
                              "manual", "manual\\\\index.html", ""})
    EXPECT_EQ(LinkTarget(refused), "") << refused;
  std::filesystem::current_path(here);
  platform::InvalidateFolderCache();
}

TEST_F(SystemBuiltins, OpenUrlPutsTheSchemeInFrontAndRefusesWhatIsNoAddress) {
  int ui = 0;
  // The lambda captures nothing, so it reaches the local count through a static pointer.
  static int* counter = &ui;
  SetUiHook([] { ++*counter; });
  std::string too_long(2041, 'a');
  std::string src = R"(
.func "main" main
main:
  str "example.com/ゲーム"
  bcall open_url 1
  str "example.com/a b"
  bcall open_url 1
  str "http://x"
  bcall open_url 1
  str ")" + too_long + R"("
  bcall open_url 1
  set.i.p global int "@r@GLOBAL"
  ret
)";
  ASSERT_NE(vmtest::RunMainOneTurn(src), nullptr);
  SetUiHook(nullptr);
  std::vector<std::string> want = {"http://example.com/%E3%82%B2%E3%83%BC%E3%83%A0", "http://http://x"};
  EXPECT_EQ(platform::OpenedInDesktop(), want);
  // The script makes four calls but the hook runs three times, so one refusal comes without it.
  EXPECT_EQ(ui, 3) << "full screen is left before each address that is opened or refused";
  // Only the result of the last call, the one with the overlong address, is stored.
  EXPECT_EQ(vmtest::GlobalInt("@r@GLOBAL"), 0);
}

TEST_F(SystemBuiltins, ReportSwitchesAndTheDevelopmentFlagAreOffInAPackagedRun) {
  // Only the width is set; the height is left out so that its default of 480 shows.
  Env("CLIENT_WIDTH", "800");
  SetReportNoVoice(1);
  SetReportNoPic(1);
  SetLogNoVoice(1);
  SetLogNoPic(1);
  const char* src = R"(
.func "main" main
main:
  bcall is_develop_mode 0
  set.i.p global int "@dev@GLOBAL"
  bcall is_report_no_voice 0
  bcall is_report_no_pic 0
  add.i
  bcall is_log_no_voice 0
  add.i
  bcall is_log_no_pic 0
  add.i
  set.i.p global int "@flags@GLOBAL"
  bcall client_width 0
  set.i.p global int "@w@GLOBAL"
  bcall client_height 0
  set.i.p global int "@h@GLOBAL"
  ret
)";
  ASSERT_NE(vmtest::RunMainOneTurn(src), nullptr);
  EXPECT_EQ(vmtest::GlobalInt("@dev@GLOBAL"), 1);
  // The script adds the four switches, each 1, so a single one that failed to read back would give
  // 3.
  EXPECT_EQ(vmtest::GlobalInt("@flags@GLOBAL"), 4);
  EXPECT_EQ(vmtest::GlobalInt("@w@GLOBAL"), 800);
  EXPECT_EQ(vmtest::GlobalInt("@h@GLOBAL"), 480);
  // The same script runs again on a fresh machine. No setter is called in between, so the zeros
  // below belong to the packaged run.
  vmtest::ResetVm();
  ForcePackagedMode(1);
  ASSERT_NE(vmtest::RunMainOneTurn(src), nullptr);
  EXPECT_EQ(vmtest::GlobalInt("@dev@GLOBAL"), 0);
  EXPECT_EQ(vmtest::GlobalInt("@flags@GLOBAL"), 0);
}

TEST_F(SystemBuiltins, DialogInputShowsThePromptAndGivesWhatWasTyped) {
  Env("TITLEBAR", "デモの窓");
  // The actions are queued first because EnterString returns only once the dialog has closed.
  platform::QueueDialogActions({Type(1011, "名前を入力"), Click(kIdCancel), RightClick(), Click(kIdOk)});
  EXPECT_EQ(U(EnterString(platform::Utf8ToCp932("お名前は？"), platform::Utf8ToCp932("太郎"))), "名前を入力");
  EXPECT_EQ(U(Last().caption), "デモの窓");
  // Opened() is the dialog before any action, so the edit still holds the default text 太郎 and not
  // what was typed later.
  EXPECT_EQ(U(Opened().Text(1049)), "お名前は？");
  EXPECT_EQ(U(Opened().Text(1011)), "太郎");
  EXPECT_EQ(Last().states.size(), 6u) << "neither Cancel nor a right click closes it";
  EXPECT_FALSE(platform::IsTextInputEnabled()) << "the input method is off again";

  // A prompt alone: an empty edit; OK at once gives an empty text; the
  // responder with nothing left presses OK, never Cancel.
  platform::QueueDialogActions({Click(kIdOk)});
  // With two arguments the default text is pushed first and the prompt last. The single queued
  // click serves the first call.
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  str "プロンプト"
  bcall dialog_input$ 1
  set.s.p global str "@a$@GLOBAL"
  str "既定"
  str "プロンプト"
  bcall dialog_input$ 2
  set.s.p global str "@b$@GLOBAL"
  ret
)"),
            nullptr);
  EXPECT_EQ(vmtest::GlobalText("@a$@GLOBAL"), "");
  EXPECT_EQ(vmtest::GlobalText("@b$@GLOBAL"), "既定");
  EXPECT_EQ(Last().result, kIdOk);

  // The edit takes 2,047 bytes, cut at a whole character.
  std::string typed = std::string(2046, 'x') + platform::Utf8ToCp932("あ");
  // 2,046 letters and one two-byte character make 2,048 bytes. A plain cut at 2,047 would leave
  // half of あ, so the whole character goes and 2,046 bytes remain.
  platform::QueueDialogActions({{platform::DialogAction::Type, 1011, 0, -1, typed}, Click(kIdOk)});
  EXPECT_EQ(EnterString("p", ""), std::string(2046, 'x'));
}

// Folders before either slash and the last extension are dropped, so "two.dots.arc" keeps its
// first dot. A name with nothing left, such as "." or "..", gives an empty text.
TEST_F(SystemBuiltins, ArchivesAreNamedByTheBareFileName) {
  struct Case {
    const char* arg;
    const char* name;
  } cases[] = {
      {"C:\\games\\data\\voice2.arc", "voice2"}, {"sub/dir/bgm.ARC", "bgm"}, {"plain", "plain"},
      {"two.dots.arc", "two.dots"},              {"", ""},                     {".", ""},
      {"dir\\..", ""},                           {"dir\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveSourceName(c.arg), c.name) << c.arg;
  // The limit counts the extension: 256 + 4 = 260 bytes is refused, 255 + 4 = 259 still passes.
  EXPECT_EQ(ArchiveSourceName(std::string(256, 'a') + ".arc"), "") << "260 bytes";
  EXPECT_EQ(ArchiveSourceName(std::string(255, 'a') + ".arc"), std::string(255, 'a'));

  std::filesystem::create_directories(dir_ / "extra");
  std::ofstream(dir_ / "extra" / "note.txt") << "x";
  // The script names a folder that is not there; only "Extra" is taken from it and found as a
  // folder below this base.
  SetBaseFolder(dir_.string());
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  str "../../somewhere/Extra.arc"
  bcall archive_open 1
  str "extra"
  bcall archive_release 1
  ret
)"),
            nullptr);
  // Reset ahead of the asserts below, since a failed one leaves the test at once.
  SetBaseFolder("");
  ASSERT_EQ(MountedSources().size(), 1u);
  // Opened as "Extra" and released as "extra": the names match without regard to case. The
  // released source stays in the list and is only marked as emptied.
  EXPECT_EQ(MountedSources()[0]->base_name, "Extra");
  EXPECT_TRUE(MountedSources()[0]->emptied);
}

TEST_F(SystemBuiltins, SmallerBuiltins) {
  ASSERT_NE(vmtest::RunMainOneTurn(R"(
.func "main" main
main:
  int 1
  bcall set_fast_mode_flag 1
  set.i.p global int "@fast@GLOBAL"
  int 5
  str "missing.bmp"
  bcall set_wallpaper 2
  set.i.p global int "@paper@GLOBAL"
  int 9
  bcall stub_zero 1
  set.i.p global int "@zero@GLOBAL"
  int 2
  bcall drag_accept_files 1
  bcall get_drag_filename$ 0
  set.s.p global str "@drop$@GLOBAL"
  ret
)"),
            nullptr);
  EXPECT_EQ(vmtest::GlobalInt("@fast@GLOBAL"), 1);
  EXPECT_TRUE(GetFastMode());
  EXPECT_EQ(vmtest::GlobalInt("@paper@GLOBAL"), 4) << "no such picture";
  char style[8];
  // The style is stored even though the picture was missing. The default is an empty text, so a
  // value never written would not pass as "0".
  RegGetKeyString(RegRootKey::CurrentUser, "Control Panel\\Desktop", "WallpaperStyle", "", style, sizeof style);
  EXPECT_STREQ(style, "0") << "style 5 centres";
  EXPECT_EQ(vmtest::GlobalInt("@zero@GLOBAL"), 0);
  // The number is kept as given, not reduced to 0 or 1.
  EXPECT_EQ(GetDropAccept(), 2);
  EXPECT_EQ(vmtest::GlobalText("@drop$@GLOBAL"), "");
}

// The encoding after "." and the modifier after "@" do not count. An unknown, neutral or empty
// name falls back to 0x0409, US English.
TEST(Locale, LocaleNamesGiveTheirIdentifiers) {
  struct Case {
    const char* name;
    int lcid;
  } cases[] = {{"ja_JP.UTF-8", 0x0411}, {"ja_JP", 0x0411}, {"en_US.utf8", 0x0409}, {"de_DE@euro", 0x0407},
               {"C", 0x0409},           {"POSIX", 0x0409}, {"xx_YY", 0x0409},      {"", 0x0409}};
  for (const Case& c : cases) EXPECT_EQ(platform::LcidOfLocaleName(c.name), c.lcid) << c.name;
}

}  // namespace
