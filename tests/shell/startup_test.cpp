// Start-up, the run loop and the ways out. Each game runs the whole program
// in a child process on a temporary game folder, with the settings store,
// the lock folder and the documents folder in temporary folders too; the
// child writes what it saw into a report as its last exit handler.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/infowindow.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/msgbox.h"
#include "shell/window.h"
#include "tests/support/archive_builder.h"
#include "tools/kvoasm/kvoasm.h"

namespace {

namespace fs = std::filesystem;
using platform::BoxAnswer;
using Report = std::map<std::string, std::string>;

const char kTitle[] = "Startup test";
const char kRegG[] = "TAVORO_SYSTEM";
const char kRegL[] = "TAVORO_RUNTIME";

// ---- the child's side -------------------------------------------------------------

std::string g_report_path;
std::vector<std::string> g_trace;
std::string g_eternals;

void Trace(std::string s) { g_trace.push_back(std::move(s)); }

ValueCell* Eternal(const char* decorated) {
  uint32_t h = Crc32String(decorated);
  for (ValueCell& c : EternalTable().cells)
    if (c.hash == h) return &c;
  return nullptr;
}

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

// The information dialogs shown, and "+open" when one is still up.
std::string InfoWindows() {
  std::vector<std::string> shown;
  for (const platform::ShownInfoWindow& w : platform::ShownInfoWindows()) shown.push_back(w.caption);
  return Join(shown, ",") + (GetInfoDialog() ? "+open" : "");
}

void WriteReport() {
  std::vector<std::string> mounted, boxes;
  for (const ArchiveRecord* r : MountedSources()) mounted.push_back(r->base_name + (r->sound_source ? "*" : ""));
  for (const platform::BoxRequest& b : platform::ShownBoxes()) {
    std::string t = platform::Cp932ToUtf8(b.caption) + ": " + platform::Cp932ToUtf8(b.text);
    for (char& c : t)
      if (c == '\n') c = '~';
    boxes.push_back(t);
  }
  std::ofstream out(g_report_path);
  out << "trace=" << Join(g_trace, ",") << "\n"
      << "packaged=" << GetPackagedMode() << "\n"
      << "cwd=" << platform::CurrentDirectory() << "\n"
      << "saveroot=" << GetSaveRoot() << "\n"
      << "base=" << GetBaseFolder() << "\n"
      << "cache=" << GetArchiveCacheFolder() << "\n"
      << "editor=" << platform::Cp932ToUtf8(GetEditorCommandLine()) << "\n"
      << "title=" << platform::Cp932ToUtf8(platform::GetWindowTitle(GetMainWindow())) << "\n"
      << "mounted=" << Join(mounted, ",") << "\n"
      << "boxes=" << Join(boxes, "|") << "\n"
      << "eternal=" << g_eternals << "\n"
      << "infos=" << InfoWindows() << "\n";
}

struct ChildSetup {
  std::vector<BoxAnswer> answers;
  std::string events;  // the headless event script
  bool with_saves = false;
  bool trace_choices = false;  // the joystick, fit and movie-method seams
  std::vector<std::string> lookups;  // names the file lookup is asked for at the end
};

std::vector<std::string> g_lookups;

// A load asked for by the script (the eternal "#want_load"), restored as a
// jump to "$after_load@GLOBAL" with text-window flag 7.
int FakeSystemCommand() {
  ValueCell* want = Eternal("#want_load@GLOBAL");
  if (!want || want->type != kTypeInt || want->v.i != 1) return 0;
  want->v.i = 0;
  return 1;
}

bool FakeLoad() {
  CurrentFrame()->pc = FindFunction(Crc32String("$after_load@GLOBAL"));
  Trace("load");
  return true;
}

bool g_with_saves = false;
bool g_trace_choices = false;
void InstallFakes();

[[noreturn]] void RunChild(const std::string& report, const std::string& game, const std::string& exe,
                           const std::string& events_path, const ChildSetup& s) {
  platform::SetHeadless(true);
  platform::UseFakeClock(true);
  platform::ClearBoxAnswers();
  platform::ClearShownBoxes();
  platform::ResetMessageQueueForTests();
  ClearWindowHooksForTests();
  for (BoxAnswer a : s.answers) platform::QueueBoxAnswer(a);
  if (!s.events.empty()) {
    std::ofstream(events_path) << s.events;
    setenv("TAVORO_EVENT_SCRIPT", events_path.c_str(), 1);
  } else {
    unsetenv("TAVORO_EVENT_SCRIPT");
  }
  g_report_path = report;
  SetExecutableFolderForTests(exe);
  g_lookups = s.lookups;
  g_with_saves = s.with_saves;
  g_trace_choices = s.trace_choices;
  // Over the program's own wiring: the steps of the ways out, as their seams see them.
  SetAfterWiringForTests(InstallFakes);
  platform::AddExitHandler(WriteReport);  // before the program's own: runs last
  std::string arg0 = "tavoro";
  std::vector<char*> argv = {arg0.data(), const_cast<char*>(game.c_str()), nullptr};
  RunProgram(2, argv.data());
}

void InstallFakes() {
  GetResetHooks().write_system_file = [] {
    Trace("execout");
    for (const std::string& name : g_lookups) Trace(name + (FileExists(name) ? ":found" : ":missing"));
    for (const char* name : {"#runs@GLOBAL", "#seq@GLOBAL"})
      if (ValueCell* c = Eternal(name)) g_eternals += std::string(g_eternals.empty() ? "" : ",") + name + ":" + std::to_string(c->v.i);
  };
  RegistryHooks().is_full_screen = [] {
    Trace("registry:" + std::to_string(LoadedObjects().size()));
    return false;
  };
  // Start-up asks for the stored screen mode once; the clean-up leaves full
  // screen: the last "screen:0" of a trace is the clean-up's.
  GetShellHooks().set_full_screen = [](int on) {
    Trace("screen:" + std::to_string(on));
    return 0;
  };
  GetShellHooks().request_close_command = [] { Trace("command95"); };
  GetShellHooks().skip_next_sound_reset = [] { Trace("keep-sound"); };
  if (g_with_saves) {
    Hooks().run_system_command = FakeSystemCommand;
    GetShellHooks().load_save_file = FakeLoad;
    GetShellHooks().get_saved_text_state = [] { return 7; };
    GetShellHooks().restore_save_sound_state = [] { Trace("sound"); };
  }
  if (g_trace_choices) {
    GetSettingsHooks().select_joystick = [](int use) { Trace("joy:" + std::to_string(use)); };
    GetSettingsHooks().set_fit_mode = [](int mode) { Trace("fit:" + std::to_string(mode)); };
    GetSettingsHooks().set_movie_method = [](int method) { Trace("movie:" + std::to_string(method)); };
  }
}

// ---- the parent's side --------------------------------------------------------------

std::string HashText(const char* decorated) { return std::to_string(Crc32String(decorated)); }

// Start scripts: an init function and an entry whose body is given.
std::string StartScript(const std::string& main_body, const std::string& more = "") {
  return ".entry main\n.func \"$init@GLOBAL\" init\n" + more + "init:\n  ret\nmain:\n" + main_body;
}
const char kEndAtOnce[] = "  bcallv system_end 0\n  ret\n";
const char kWaitThenEnd[] = "  int 400\n  bcallv wait 1\n  bcallv system_end 0\n  ret\n";

ChildSetup Answers(std::vector<BoxAnswer> answers) {
  ChildSetup s;
  s.answers = std::move(answers);
  return s;
}
ChildSetup Events(std::string events, std::vector<BoxAnswer> answers = {}) {
  ChildSetup s = Answers(std::move(answers));
  s.events = std::move(events);
  return s;
}

class Startup : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR", "SDL_VIDEODRIVER"}) {
      const char* v = std::getenv(name);
      saved_env_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    for (const char* d : {"game", "config", "runtime", "docs", "exe"}) fs::create_directories(tmp_ / d);
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp_ / "runtime").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (tmp_ / "docs").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  fs::path Game(std::string_view rel) const { return tmp_ / "game" / std::string(rel); }
  std::string GameDir() const { return (tmp_ / "game").string(); }
  void Env(const std::string& extra = "") {
    fixtures::WriteText(Game("tavoro.env"), "TITLEBAR Startup|test\n" + extra);
  }
  void Script(const fs::path& path, const std::string& source) {
    fixtures::WriteBytes(path, kvoasm::AssembleOrThrow(source));
  }
  // A game that ends at once, as a development run unless told otherwise.
  void SimpleGame(bool development = true, const std::string& env = "") {
    Env(env);
    Script(Game("start.kvo"), StartScript(kEndAtOnce));
    if (development) Development();
  }
  void Development() {
    fs::create_directories(Game("update"));
    fixtures::WriteText(Game("update/readme.txt"), "x");
  }

  // Runs the program on the game folder in a child, expects the exit code
  // and returns the child's report.
  Report Run(int code, const ChildSetup& setup = {}, const std::string& stderr_regex = "") {
    std::string report = (tmp_ / "report.txt").string();
    fs::remove(report);
    std::string game = GameDir(), exe = (tmp_ / "exe").string(), events = (tmp_ / "events.txt").string();
    EXPECT_EXIT(RunChild(report, game, exe, events, setup), ::testing::ExitedWithCode(code), stderr_regex);
    Report r;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_FALSE(r.empty()) << "no report";
    return r;
  }

  std::string Stored(const char* name, bool machine = false) {
    char buf[kRegTextBuffer];
    int got = machine ? RegGetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, name, "", buf, sizeof buf)
                      : RegGetString(kRegG, kRegL, name, "", buf, sizeof buf);
    return got == 0 ? std::string(buf) : std::string("<absent>");
  }

  fixtures::TempDir tmp_dir_;
  const fs::path& tmp_ = tmp_dir_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ---- start-up ---------------------------------------------------------------------

TEST_F(Startup, PackagedModeFollowsTheUpdateAndFastdataSources) {
  struct Case {
    const char* name;
    std::function<void(Startup*)> setup;
    int packaged;
  } cases[] = {
      {"version-3 update archive",
       [](Startup* t) { fixtures::WriteBytes(t->Game("update.arc"), fixtures::BuildArchive(3, {{"a.txt", "x"}})); }, 1},
      {"loose update folder", [](Startup* t) { t->Development(); }, 0},
      {"nothing", [](Startup*) {}, 1},
      {"version-1 update archive",
       [](Startup* t) { fixtures::WriteBytes(t->Game("update.arc"), fixtures::BuildArchive(1, {{"a.txt", "x"}})); }, 1},
      // fastdata comes after update: the last decisive source wins.
      {"archive, then a loose fastdata folder",
       [](Startup* t) {
         fixtures::WriteBytes(t->Game("update.arc"), fixtures::BuildArchive(3, {{"a.txt", "x"}}));
         fs::create_directories(t->Game("fastdata"));
         fixtures::WriteText(t->Game("fastdata/b.txt"), "y");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(GameDir());
    fs::create_directories(GameDir());
    SimpleGame(false);
    c.setup(this);
    Report r = Run(0);
    EXPECT_EQ(r["packaged"], std::to_string(c.packaged));
  }
}

TEST_F(Startup, EnvironmentFileIsLookedForInTheSourcesThenInTheProgramsFolder) {
  // Only inside the update archive: found by the first probe.
  Script(Game("start.kvo"), StartScript(kEndAtOnce));
  fixtures::WriteBytes(Game("update.arc"),
                       fixtures::BuildArchive(3, {{"tavoro.env", "TITLEBAR Startup|test\n"}}));
  Report r = Run(0);
  EXPECT_EQ(r["title"], kTitle);
  EXPECT_EQ(r["cwd"], GameDir());

  // Nowhere: the box, then -1.
  fs::remove(Game("update.arc"));
  r = Run(255);
  EXPECT_EQ(Count(r["boxes"], "起動に必要なファイルが不足しています。"), 1) << r["boxes"];
  EXPECT_EQ(r["trace"], "");
  // Why, in English, on standard error (a packaged run keeps no log).
  Run(255, {}, "tavoro: tavoro.env: not found in " + GameDir() + " .*nor in the program's folder " +
                   (tmp_ / "exe").string());

  // Beside the program: the second probe runs there.
  fixtures::WriteText(tmp_ / "exe/tavoro.env", "TITLEBAR Startup|test\n");
  Script(tmp_ / "exe/start.kvo", StartScript(kEndAtOnce));
  r = Run(0);
  EXPECT_EQ(r["cwd"], (tmp_ / "exe").string());
  EXPECT_EQ(r["saveroot"], (tmp_ / "exe").string());
  EXPECT_EQ(r["boxes"], "");
}

TEST_F(Startup, FastreadFolderBecomesTheSaveRootAndItsThirdLineTheEditor) {
  std::string folder = (tmp_ / "fast").string();
  std::string text = "\n   ; a comment\n// another\n \t \r\n  " + folder + "  ; where saves go\nsecond // x\n" +
                     "  vi +%line% %fn%  \n";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    bool packaged;
    std::string saveroot, editor;
    const char* folder_in_the_way = nullptr;
  } cases[] = {
      {"fastread.txt", {{"fastread.txt", text}}, false, folder, "vi +%line% %fn%"},
      // A folder of the first name cannot be read as the list: the second is.
      {"folder named fastread.inf", {{"fastread.txt", text}}, false, folder, "vi +%line% %fn%", "fastread.inf"},
      {"fastread.inf before .txt", {{"FASTREAD.INF", text}, {"fastread.txt", "/elsewhere\n"}}, false, folder,
       "vi +%line% %fn%"},
      // A packaged run reads no fastread file and keeps the stored editor.
      {"packaged run", {{"fastread.txt", text}}, true, GameDir(), "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(GameDir());
    fs::remove_all(folder);
    fs::create_directories(GameDir());
    SimpleGame(!c.packaged);
    for (const auto& [name, body] : c.files) fixtures::WriteText(Game(name), body);
    if (c.folder_in_the_way) fs::create_directories(Game(c.folder_in_the_way));
    Report r = Run(0);
    EXPECT_EQ(r["saveroot"], c.saveroot);
    EXPECT_EQ(r["editor"], c.editor);
    // Same file system and writable: no archive cache, loose files stay in the game.
    EXPECT_EQ(r["cache"], "");
    EXPECT_EQ(r["base"], r["cwd"]);
    EXPECT_EQ(fs::is_directory(folder + "/savedata"), !c.packaged);
  }
}

TEST_F(Startup, SaveToDocumentsOverridesTheFastreadFolder) {
  std::string fast = (tmp_ / "fast").string();
  struct Case {
    const char* env;
    const char* below_docs;
  } cases[] = {
      {"SAVETOMYDOC 1\nINSTFOL Maker\nINSTTO Game|One\n", "Maker/Game One"},
      {"SAVETOMYDOC 1\n", "TavoroGames/TavoroGames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    SimpleGame(true, c.env);
    fixtures::WriteText(Game("fastread.txt"), fast + "\n");
    Report r = Run(0);
    std::string want = (tmp_ / "docs" / c.below_docs).string();
    EXPECT_EQ(r["saveroot"], want);
    EXPECT_TRUE(fs::is_directory(want));
    EXPECT_TRUE(fs::is_directory(fast + "/savedata"));
    EXPECT_EQ(r["base"], r["cwd"]);
  }
}

TEST_F(Startup, SecondInstanceIsRefused) {
  SimpleGame();
  std::string lock;
  ASSERT_EQ(platform::AcquireInstanceLock(kTitle, &lock), platform::InstanceLock::Acquired);
  EXPECT_EQ(fs::path(lock).parent_path(), tmp_ / "runtime");
  Report r = Run(0);
  platform::ReleaseInstanceLock();
  EXPECT_EQ(r["boxes"], std::string(kTitle) + ": 既に起動中です");
  EXPECT_EQ(r["trace"], "");
  EXPECT_EQ(Stored("AbnormalTerminateFlg"), "<absent>");  // refused before the crash check

  // A lock that cannot be made does not stop the game.
  setenv("XDG_RUNTIME_DIR", (tmp_ / "missing").c_str(), 1);
  r = Run(0);
  EXPECT_EQ(r["trace"], "screen:0,execout,registry:0,screen:0");
}

TEST_F(Startup, AbnormalEndOfThePreviousRunIsAskedAboutInDevelopmentRuns) {
  const std::string question = "異常終了の検出: 前回のプログラム実行時に異常終了が確認されました。";
  struct Case {
    bool development;
    const char* flag;
    int asked;
  } cases[] = {{true, "1", 1}, {false, "1", 0}, {true, "0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.development ? "development" : "packaged") + " flag " + c.flag);
    fs::remove_all(GameDir());
    fs::create_directories(GameDir());
    SimpleGame(c.development);
    RegSetString(kRegG, kRegL, "AbnormalTerminateFlg", c.flag);
    Report r = Run(0);
    EXPECT_EQ(Count(r["boxes"], question), c.asked) << r["boxes"];
    EXPECT_EQ(Stored("AbnormalTerminateFlg"), "0");
  }
}

TEST_F(Startup, SourcesAreMountedInLookupOrder) {
  SimpleGame(true);  // "update" is a loose folder
  for (const char* d : {"voice", "stream2", "slowdata", "data", "data12", "scenario", "scenario3", "fastdata"}) {
    fs::create_directories(Game(d));
    fixtures::WriteText(Game(d) / (std::string(d) + ".txt"), "x");
  }
  fixtures::WriteBytes(Game("data3.arc"), fixtures::BuildArchive(2, {{"d.bmp", "x"}}));
  fs::create_directories(Game("data5"));  // empty: not mounted
  Report r = Run(0);
  EXPECT_EQ(r["mounted"], "update,fastdata,scenario3,scenario,data12,data3,data,slowdata,stream2*,voice*");
  // The folders were scanned under the information dialog, closed after.
  EXPECT_EQ(r["infos"], "BOOTING TAVORO...");
}

// Whether menus exist or not, start-up hands the joystick mode, the movie
// method and the full-screen fit to their subsystems once.
TEST_F(Startup, JoystickMovieMethodAndFitAreHandedOnAtStartUp) {
  struct Case {
    const char* env;
    const char* joy_use;  // stored "JoyUse"; nullptr: none
    const char* trace;
    const char* fit;  // "FullScreenFit" stored afterwards
  } cases[] = {
      {"JOYUSE 2\nFITTOSCREEN 2\n", "1", "joy:2,movie:2,fit:1", "1"},
      {"JOYUSE 2\n", "0", "joy:0,movie:2,fit:0", "0"},
      {"JOYUSE 0\nMOVIEMETHOD 0\n", "1", "movie:1,fit:0", "0"},
  };
  ChildSetup setup;
  setup.trace_choices = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    RegDeleteAppKeys(kRegG, kRegL);
    if (c.joy_use) RegSetString(kRegG, kRegL, "JoyUse", c.joy_use);
    SimpleGame(true, c.env);
    Report r = Run(0, setup);
    EXPECT_EQ(r["trace"].substr(0, std::string(c.trace).size()), c.trace) << r["trace"];
    EXPECT_EQ(Stored("FullScreenFit"), c.fit);
  }
}

// A link inside a loose folder is not followed (it could lead to "/"); a
// mounted folder that is itself a link is scanned.
TEST_F(Startup, FolderScansDoNotFollowLinksToFolders) {
  SimpleGame(true);
  fs::create_directories(tmp_ / "outside/deeper");
  fixtures::WriteText(tmp_ / "outside/secret.txt", "x");
  fixtures::WriteText(tmp_ / "outside/deeper/secret2.txt", "x");
  fs::create_directories(Game("data/own"));
  fixtures::WriteText(Game("data/own/own.txt"), "x");
  fs::create_directory_symlink(tmp_ / "outside", Game("data/away"));
  fs::create_directory_symlink("/", Game("data/root"));
  fs::create_directory_symlink(tmp_ / "outside/deeper", Game("voice"));
  ChildSetup setup;
  setup.lookups = {"own.txt", "secret.txt", "secret2.txt"};
  Report r = Run(0, setup);
  EXPECT_EQ(Count(r["trace"], "execout,own.txt:found,secret.txt:missing,secret2.txt:found,"), 1) << r["trace"];
  EXPECT_NE(r["mounted"].find("voice*"), std::string::npos) << r["mounted"];
}

// A game screen no page can hold ends the start with a box and -1, before
// any window or page is made; a size beside the window's arithmetic limits
// never overflows it.
TEST_F(Startup, ScreenSizesBeyondThePageLimitEndTheStartWithABox) {
  const char* refused[] = {"CLIENT_WIDTH 2147483647\nCLIENT_HEIGHT 2147483647\n",
                           "CLIENT_WIDTH 100000\nCLIENT_HEIGHT 100000\n", "CLIENT_WIDTH 16385\n",
                           "CLIENT_HEIGHT -480\n"};
  for (const char* env : refused) {
    SCOPED_TRACE(env);
    SimpleGame(true, env);
    Report r = Run(255);
    EXPECT_EQ(Count(r["boxes"], "画面サイズ"), 1) << r["boxes"];
    EXPECT_EQ(r["trace"], "");
  }
  // The largest sides that fit, with a stored position at the limits.
  RegSetString(kRegG, kRegL, "WinPosX", "2147483647");
  RegSetString(kRegG, kRegL, "WinPosY", "-2147483648");
  SimpleGame(true, "CLIENT_WIDTH 16384\nCLIENT_HEIGHT 8\n");
  Report r = Run(0);
  EXPECT_EQ(r["boxes"], "");
}

// The stored position is where the window's frame goes at the next start,
// so a window manager's title bar must not push the window down (and its
// border right) by its own size at every run.
TEST_F(Startup, TheWindowComesBackWhereItWas) {
  RegSetString(kRegG, kRegL, "WinPosX", "300");
  RegSetString(kRegG, kRegL, "WinPosY", "200");
  SimpleGame(true);
  platform::SetHeadlessFrameForTests(1, 20);
  Run(0);
  platform::SetHeadlessFrameForTests(0, 0);
  EXPECT_EQ(Stored("WinPosX"), "300");
  EXPECT_EQ(Stored("WinPosY"), "200");
}

// A write killed before its rename leaves "%values.tmp<PID>" behind; the
// next run removes those of processes that are gone, never a live one's.
TEST_F(Startup, StaleTemporariesOfTheSettingsStoreAreRemoved) {
  SimpleGame(true);
  fs::path key = tmp_ / "config/tavoro/registry/user/software/tavoro_system/tavoro_runtime";
  fs::path other = tmp_ / "config/tavoro/registry/machine/software";
  fs::create_directories(key);
  fs::create_directories(other);
  const fs::path dead = key / "%values.tmp2147483646", dead2 = other / "%values.tmp2147483645";
  const fs::path live = key / "%values.tmp1", unrelated = key / "notes.tmp2147483646";
  for (const fs::path& p : {dead, dead2, live, unrelated}) fixtures::WriteText(p, "half");
  Report r = Run(0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(dead2));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::exists(key / "%values"));  // the run's own writes landed there
}

// A damaged start script keeps its box and says why on standard error.
TEST_F(Startup, ADamagedStartScriptSaysWhy) {
  SimpleGame(true);
  fixtures::WriteText(Game("start.kvo"), "TavoroObjV9.999 and then nothing");
  Report r = Run(255, {}, "tavoro: START.KVO \\(" + Game("start.kvo").string() +
                              "\\): offset 0: not a \"TavoroObjV1.000\" file");
  EXPECT_GE(Count(r["boxes"], "TavoroObj : ファイル [start] の読み込みで失敗しました"), 1) << r["boxes"];
}

// A script name too long to load is reported as such, once, and the call
// returns at once; no load failure follows.
TEST_F(Startup, AScriptNameTooLongGetsItsOwnError) {
  SimpleGame(true);
  std::string name(130, 'x');
  Script(Game("start.kvo"), StartScript("  str \"" + name + "\"\n  bcallv call 1\n" + kEndAtOnce));
  Report r = Run(0);
  EXPECT_EQ(Count(r["boxes"], "長すぎます127文字以内にしてください。"), 1) << r["boxes"];
  EXPECT_EQ(Count(r["boxes"], "の読み込みで失敗しました"), 0) << r["boxes"];
}

TEST_F(Startup, PackagedRunsScanWithoutTheInformationDialog) {
  SimpleGame(false);
  fs::create_directories(Game("data"));
  fixtures::WriteText(Game("data/a.txt"), "x");
  Report r = Run(0);
  EXPECT_EQ(r["packaged"], "1");
  EXPECT_EQ(r["infos"], "");
}

TEST_F(Startup, MpegPlayersAreBorrowedForTheRunAndPutBack) {
  SimpleGame(true);
  RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, "mpg", "OldPlayer", true);
  Script(Game("start.kvo"), StartScript("  int 50\n  bcallv wait 1\n  bcallv system_end 0\n  ret\n"));
  // What a run that never ended in order left behind is put back first.
  RegSetString(kRegG, kRegL, "mpeg", "LeftOver");
  Report r = Run(0);
  EXPECT_EQ(Stored("mpg", true), "OldPlayer");
  EXPECT_EQ(Stored("mpeg", true), "LeftOver");
  EXPECT_EQ(Stored("mpg"), "");
  EXPECT_EQ(Stored("mpeg"), "");
}

// ---- the run loop ---------------------------------------------------------------

// Run 1 starts over (exit), run 2 chooses "sub" (reset_exec), sub asks for a
// load, the load resumes in "$after_load@GLOBAL", which ends the game. The
// start handler, made in "$init@GLOBAL", survives every reset and records
// each start as one digit: 1 + loaded flag + text-window flag.
TEST_F(Startup, RunLoopStartsOverChosenScriptsAndReloads) {
  Env();
  Development();
  std::string start = R"(.entry main
.func "$init@GLOBAL" init
.func "$on_start@GLOBAL" on_start
.func "$after_load@GLOBAL" after_load
init:
  int )" + HashText("$on_start@GLOBAL") + R"(
  str "START"
  bcallv event_hook 2
  ret
on_start:
  load eternal int "#seq@GLOBAL"
  int 10
  mul.i
  load local int - slot=-2
  int 1
  add.i
  load local int - slot=-4
  add.i
  add.i
  set.i.p eternal int "#seq@GLOBAL"
  ret
main:
  load eternal int "#runs@GLOBAL" mod=pre_inc
  int 1
  eq.i
  jf second
  int 0
  bcallv exit 1
  ret
second:
  str "sub"
  bcallv reset_exec 1
  ret
after_load:
  bcallv system_end 0
  ret
)";
  Script(Game("start.kvo"), start);
  Script(Game("sub.kvo"), R"(.entry entry
entry:
  int 1
  set.i.p eternal int "#want_load@GLOBAL"
  int -1
  bcallv wait 1
  ret
)");
  ChildSetup setup;
  setup.with_saves = true;
  Report r = Run(0, setup);
  EXPECT_EQ(r["trace"], "screen:0,load,sound,execout,registry:0,screen:0");
  EXPECT_EQ(r["eternal"], "#runs@GLOBAL:2,#seq@GLOBAL:1119");
  EXPECT_EQ(r["boxes"], "");

  // "exit" with a negative flag only keeps the sound: the game goes on.
  Script(Game("start.kvo"), StartScript("  int -1\n  bcallv exit 1\n" + std::string(kEndAtOnce)));
  r = Run(0);
  EXPECT_EQ(r["trace"], "screen:0,keep-sound,execout,registry:0,screen:0");
}

TEST_F(Startup, StartScriptWithoutEntryCannotStart) {
  Env();
  Development();
  Script(Game("start.kvo"), ".func \"$init@GLOBAL\" init\ninit:\n  ret\n");
  Report r = Run(255, Answers({BoxAnswer::Retry}));
  EXPECT_EQ(Count(r["boxes"], "[start.kvs]実行関数が設定されていません。"), 1) << r["boxes"];
  EXPECT_EQ(r["trace"], "screen:0,execout,screen:0");
}

// ---- the ways out ---------------------------------------------------------------

TEST_F(Startup, EveryWayOutCleansUpInItsOrder) {
  const std::string ask = "終了してよろしいですか？";
  struct Case {
    const char* name;
    std::string main;
    std::string env;
    ChildSetup setup;
    int code;
    const char* trace;
    int asked;
    const char* difficulty;  // "NANIDO": written by the settings write only
  } cases[] = {
      {"end builtin", kEndAtOnce, "", ChildSetup(), 0, "screen:0,execout,registry:0,screen:0", 0, "1"},
      {"close, Yes", kWaitThenEnd, "", Events("100 close\n"), 0, "screen:0,registry:1,execout,screen:0", 1, "1"},
      {"close, No: the game goes on", kWaitThenEnd, "", Events("100 close\n", {BoxAnswer::No}), 0,
       "screen:0,execout,registry:0,screen:0", 1, "1"},
      {"close with the scripts' own dialog", kWaitThenEnd, "GUIEXITDLG 1\n", Events("100 close\n"), 0,
       "screen:0,command95,execout,registry:0,screen:0", 0, "1"},
      // Only a connected debugger's own channel may end the engine so.
      {"a shutdown message from outside the debugger's channel", kWaitThenEnd, "",
       Events("100 msg 40971 0 0\n"), 0, "screen:0,execout,registry:0,screen:0", 0, "1"},
      {"Cancel in a Retry/Cancel box", "  callv 305419896 0\n" + std::string(kWaitThenEnd), "",
       Answers({BoxAnswer::Cancel}), 255, "screen:0,execout,screen:0", 0, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_ / "config");
    SimpleGame(true, c.env);
    Script(Game("start.kvo"), StartScript(c.main));
    RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, "mpg", "OldPlayer", true);
    Report r = Run(c.code, c.setup);
    EXPECT_EQ(r["trace"], c.trace);
    EXPECT_EQ(Count(r["boxes"], ask), c.asked) << r["boxes"];
    EXPECT_EQ(r["title"], "KATAZUKE - END");
    EXPECT_EQ(Stored("AbnormalTerminateFlg"), "0");
    EXPECT_EQ(Stored("WinStat"), "0");
    EXPECT_EQ(Stored("NANIDO"), c.difficulty);
    EXPECT_EQ(Stored("mpg", true), "OldPlayer");
  }
}

TEST_F(Startup, PackagedRunsKeepTheirTitleAtTheEnd) {
  SimpleGame(false);
  Report r = Run(0);
  EXPECT_EQ(r["title"], kTitle);
  EXPECT_EQ(r["trace"], "screen:0,execout,registry:0,screen:0");
}

// ---- archive cache and folders ------------------------------------------------------

class ArchiveCache : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHeadless(true);
    platform::UseFakeClock(true);
    platform::ClearShownBoxes();
    cwd_ = platform::CurrentDirectory();
    fs::create_directories(tmp_.path() / "game");
    fs::create_directories(tmp_.path() / "cache");
    ASSERT_TRUE(platform::SetCurrentDirectory((tmp_.path() / "game").string()));
    SetArchiveCacheFolder((tmp_.path() / "cache").string());
  }
  void TearDown() override {
    platform::SetCurrentDirectory(cwd_);
    SetArchiveCacheFolder("");
    SetDiscardArchiveCache(false);
    platform::UseFakeClock(false);
  }
  fs::path Source() const { return tmp_.path() / "game" / "data.arc"; }
  fs::path Copy() const { return tmp_.path() / "cache" / "data.arc"; }
  std::string Boxes() {
    std::string out;
    for (const platform::BoxRequest& b : platform::ShownBoxes()) out += platform::Cp932ToUtf8(b.text) + "|";
    platform::ClearShownBoxes();
    return out;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fixtures::TempDir tmp_;
  std::string cwd_;
};

TEST_F(ArchiveCache, CopiesWhenMissingOrOlderAndForgetsLostOriginals) {
  fixtures::WriteText(Source(), "one");
  CacheArchive("data");
  EXPECT_EQ(Boxes(), "[data]が新規に作成されました。キャッシュします|");
  EXPECT_EQ(Read(Copy()), "one");
  EXPECT_EQ(fs::last_write_time(Copy()), fs::last_write_time(Source()));

  CacheArchive("data");  // unchanged: nothing
  EXPECT_EQ(Boxes(), "");

  fixtures::WriteText(Source(), "two");
  fs::last_write_time(Source(), fs::last_write_time(Copy()) + std::chrono::seconds(1));
  CacheArchive("data");
  EXPECT_EQ(Boxes(), "[data]が更新されました。キャッシュします|");
  EXPECT_EQ(Read(Copy()), "two");

  // Within 250 microseconds the copy counts as current.
  fs::last_write_time(Source(), fs::last_write_time(Copy()) + std::chrono::microseconds(200));
  CacheArchive("data");
  EXPECT_EQ(Boxes(), "");

  SetDiscardArchiveCache(true);
  CacheArchive("data");
  EXPECT_EQ(Boxes(), "[data]が新規に作成されました。キャッシュします|");
  SetDiscardArchiveCache(false);

  fs::remove(Source());
  CacheArchive("data");
  EXPECT_EQ(Boxes(), "[data]のオリジナルファイルが開けません。キャッシュを消去します|");
  EXPECT_FALSE(fs::exists(Copy()));

  CacheArchive("data");  // neither exists
  CacheArchive("voice");
  EXPECT_EQ(Boxes(), "");
  // Nothing but the archives themselves is left in the cache.
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "cache"));
}

TEST_F(ArchiveCache, NothingHappensWithoutACacheFolder) {
  SetArchiveCacheFolder("");
  fixtures::WriteText(Source(), "one");
  CacheArchive("data");
  EXPECT_EQ(Boxes(), "");
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "cache"));
}

TEST(ProgramFolder, IsTheFolderOfTheRunningBinary) {
  std::string folder = platform::ExecutableFolder();
  EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / "shell_test")) << folder;
}

TEST(MakeDirTree, CreatesEveryLevelOrReportsTheOneItCannot) {
  fixtures::TempDir tmp;
  std::string base = tmp.str();
  fixtures::WriteText(tmp / "file", "x");
  struct Case {
    std::string path;
    bool trim;
    int result;
    std::string made;
  } cases[] = {
      {base + "/a/b/c", false, 0, base + "/a/b/c"},
      {base + "/a/b/c", false, 0, base + "/a/b/c"},  // all there already
      {base + "/t/u/", true, 0, base + "/t/u"},
      {base + "/v//w", false, 0, base + "/v/w"},
      {base + "/file/x", false, 1, ""},
      {"", true, 1, ""},
      {base + "/" + std::string(260, 'n'), false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.trim ? MakeDirTreeTrim(c.path) : MakeDirTree(c.path), c.result);
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(c.made));
    }
  }
}

}  // namespace
