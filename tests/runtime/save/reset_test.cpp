// The runtime reset before every run and the ordered shutdown: the order of
// their steps (seen through stand-in hooks and the exit-step titles), what a
// reset keeps, and the files written on the way out.
#include "runtime/save/reset.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/events.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_log;
int g_system_file_reads = 0;

// Scans the eternal table for the first cell with the hash of the name. The pointer leads into the
// table itself, so use it before the table changes; a name without a cell gives null.
ValueCell* Eternal(std::string_view utf8) {
  uint32_t h = Hash(utf8);
  for (ValueCell& c : EternalTable().cells)
    if (c.hash == h) return &c;
  return nullptr;
}

// "{NAME}" becomes the hex hash of the decorated NAME.
std::string Fill(std::string src) {
  // The hex text contains no brace, so each pass removes one placeholder and the search can
  // restart from the front. Every '{' needs a matching '}', and a script passed through here
  // cannot use braces for anything else.
  for (size_t p; (p = src.find('{')) != std::string::npos;) {
    size_t q = src.find('}', p);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", Hash(src.substr(p + 1, q - p - 1)));
    src.replace(p, q - p + 1, hex);
  }
  return src;
}

// Runs a script's entry on the current thread, as the run loop does after a reset.
int RunEntry(const std::string& name) {
  // Does not reset anything itself: the caller runs ResetRuntime first, so that there is a main
  // thread to enter the script on.
  LoadObjectAndEnter(platform::Utf8ToCp932(name));
  return RunInterpreter();
}

// Registers fn for event as the thread t, as the dispatcher would.
void Hook(ScriptThread* t, const char* event, const char* fn) {
  // The handler is registered for whichever thread is current, so t is made current for the call
  // and the previous thread is put back at the end. The function hash goes on the stack before the
  // event name, the same order as in the scripts below.
  ScriptThread* prev = SwitchScriptThread(t);
  PushInt(int32_t(Hash(fn)));
  PushString(event);
  builtins::event_hook(2);
  for (int k = 0; k < 3; ++k) PopValue();
  SwitchScriptThread(prev);
}

class Reset : public VmTest {
 protected:
  // The save root moves to the temporary folder before the read-mark load is forgotten, so the
  // next load looks in that folder and not in the real one.
  void SetUp() override {
    VmTest::SetUp();
    old_root_ = GetSaveRoot();
    SetSaveRoot(dir_.str());
    ForgetReadMarkLoadForTests();
    GetResetHooks() = ResetHooks{};
    SetExitStepHook(nullptr);
    SetEventLock(false);
    ReleaseEventAll();
    g_log.clear();
    g_system_file_reads = 0;
  }
  void TearDown() override {
    // The end of the process: the next test starts without tables.
    GetResetHooks() = ResetHooks{};
    SetExitStepHook(nullptr);
    SetEventLock(false);
    ExecOut();
    SetSaveRoot(old_root_);
    ForgetReadMarkLoadForTests();
    VmTest::TearDown();
  }
  fs::path ReadMarkFile() const { return dir_ / "savedata" / "tavoro_readmark.kss"; }

  fixtures::TempDir dir_;
  std::string old_root_;
};

// --- ResetRuntime -----------------------------------------------------------------------

// What the runtime steps between the hooks have done so far.
void Note(const char* hook) {
  // One line of state per hook, so a step that runs between two hooks shows as a field that
  // changes between their lines. main is 1 only when the current thread has id 0 and stands in its
  // first frame at depth 0; the test on t covers the case of no current thread.
  char line[160];
  ScriptThread* t = CurrentThread();
  std::snprintf(line, sizeof line, "%s mark=%d skip=%d events=%d suppress=%d globals=%zu threads=%d main=%d",
                hook, FindReadMark("A.KVO") != nullptr, int(GetSkipFlags().skip), EventHandlerCount(),
                SkipSuppression(), GlobalTable().cells.size(), ScriptThreadCount(),
                t && t->id == 0 && CurrentFrame() == &t->frames[0] && t->depth == 0);
  g_log.push_back(line);
}

TEST_F(Reset, StepsRunInOrderBetweenTheHooks) {
  AttachReadMark("A.KVO", 8);
  SaveReadMark();  // read back by the reset
  AddScript("lib", ".func \"$h@GLOBAL\" h\nh:\n  ret\n");
  ReadObjectFile("LIB");
  ScriptThread* main = CreateScriptThread(0);
  ScriptThread* w = CreateScriptThread(-1);
  // With w current instead of thread 0, main stays 0 in the log until the reset has made its new
  // main thread.
  SwitchScriptThread(w);
  Hook(w, "EV", "$h@GLOBAL");
  VarTableAppend(GlobalTable(), ValueCell{Hash("@g@GLOBAL"), kTypeInt, kScopeGlobal, {7}});
  SetSkipFlags(true, false, false);
  SetSkipSuppression(2);
  ASSERT_NE(main, nullptr);

  ResetHooks& h = GetResetHooks();
  h.clear_system_commands = [] { Note("clear_system_commands"); };
  h.clear_save_state = [] { Note("clear_save_state"); };
  h.reset_input = [] { Note("reset_input"); };
  h.reset_screen_shake = [] { Note("reset_screen_shake"); };
  h.reset_sound = [] { Note("reset_sound"); };
  h.reset_sprites = [] { Note("reset_sprites"); };
  h.reset_message_state = [] { Note("reset_message_state"); };
  h.read_system_file = [] {
    Note("read_system_file");
    return false;
  };
  h.reset_snapshot = [] { Note("reset_snapshot"); };
  h.update_menu_state = [] { Note("update_menu_state"); };
  ResetRuntime();

  // Each change dates one step. The mark is back by reset_input, skip is off by reset_sound, the
  // handler is gone by reset_message_state, suppression is 0 by read_system_file, the global is
  // gone by reset_snapshot, and the threads are replaced by update_menu_state. Moving a step past
  // a hook changes a line here.
  const std::vector<std::string> want = {
      "clear_system_commands mark=0 skip=1 events=1 suppress=2 globals=1 threads=2 main=0",
      "clear_save_state mark=0 skip=1 events=1 suppress=2 globals=1 threads=2 main=0",
      "reset_input mark=1 skip=1 events=1 suppress=2 globals=1 threads=2 main=0",
      "reset_screen_shake mark=1 skip=1 events=1 suppress=2 globals=1 threads=2 main=0",
      "reset_sound mark=1 skip=0 events=1 suppress=2 globals=1 threads=2 main=0",
      "reset_sprites mark=1 skip=0 events=1 suppress=2 globals=1 threads=2 main=0",
      "reset_message_state mark=1 skip=0 events=0 suppress=2 globals=1 threads=2 main=0",
      "read_system_file mark=1 skip=0 events=0 suppress=0 globals=1 threads=2 main=0",
      "reset_snapshot mark=1 skip=0 events=0 suppress=0 globals=0 threads=2 main=0",
      "update_menu_state mark=1 skip=0 events=0 suppress=0 globals=0 threads=1 main=1",
  };
  EXPECT_EQ(g_log, want);
}

TEST_F(Reset, TheSystemFileIsTriedAtEachResetUntilItIsRead) {
  // Fails on the first call and succeeds on the second. Of the four resets, the first two
  // therefore call it and the last two skip it, which leaves the count at 2.
  GetResetHooks().read_system_file = [] { return ++g_system_file_reads >= 2; };
  for (int k = 0; k < 4; ++k) ResetRuntime();
  EXPECT_EQ(g_system_file_reads, 2);
}

TEST_F(Reset, EternalsAndReadMarksStayGlobalsAndThreadsGo) {
  AddScript("first", Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  int -1
  bcallv wait 1
  ret
main:
  int 5
  set.i.p eternal int "@e@GLOBAL"
  int 7
  set.i.p global int "@g@GLOBAL"
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int -1
  bcallv wait 1
  ret
)"));
  AddScript("second", R"(
.entry main
main:
  load global int "@g@GLOBAL"
  set.i.p global int "@g_after@GLOBAL"
  load eternal int "@e@GLOBAL"
  set.i.p global int "@e_after@GLOBAL"
  ret
)");
  ResetRuntime();
  // Both threads sit in a wait of -1, so the run is ended from outside by a restart request. That
  // leaves two threads for the next reset to remove.
  Hooks().snapshot_input = [] { RequestRestart(); };
  EXPECT_EQ(RunEntry("first"), 5);
  // Must be cleared before the second script, which has to reach its own end rather than be
  // stopped by a restart.
  Hooks().snapshot_input = nullptr;
  ASSERT_EQ(ScriptThreadCount(), 2);
  ReadMarkRecord* mark = AttachReadMark("A.KVO", 8);
  TestAndSetReadMark(mark, 3);

  ResetRuntime();
  ASSERT_NE(Eternal("@e@GLOBAL"), nullptr);
  EXPECT_EQ(Eternal("@e@GLOBAL")->v.i, 5);
  EXPECT_TRUE(GlobalTable().cells.empty());
  EXPECT_EQ(ScriptThreadCount(), 1);
  ASSERT_NE(CurrentThread(), nullptr);
  EXPECT_EQ(CurrentThread()->id, 0);
  EXPECT_EQ(CurrentThread()->depth, 0);
  EXPECT_EQ(CurrentFrame(), &CurrentThread()->frames[0]);
  // Comparing the pointer shows that the record itself survived, not an equal one built anew. The
  // next check returns true because mark 3 was set before the reset.
  EXPECT_EQ(FindReadMark("A.KVO"), mark);
  EXPECT_TRUE(TestAndSetReadMark(mark, 3));

  EXPECT_EQ(RunEntry("second"), 5);
  // The second script loads a global that no longer exists: it reads as 0, and the empty box list
  // below shows that this raises no message.
  EXPECT_EQ(GlobalInt("@g_after@GLOBAL"), 0);
  EXPECT_EQ(GlobalInt("@e_after@GLOBAL"), 5);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Reset, HandlersOfTheLockedFirstRunOutliveResetsLaterOnesDoNot) {
  // h1 adds to its global instead of setting it, so the final value counts how often the handler
  // ran.
  AddScript("init", Fill(R"(
.entry main
.func "$h1@GLOBAL" h1
h1:
  int 1
  addset.i.p global int "@h1@GLOBAL"
  ret
main:
  int {$h1@GLOBAL}
  str "EV"
  bcallv event_hook 2
  ret
)"));
  AddScript("later", Fill(R"(
.entry main
.func "$h2@GLOBAL" h2
.func "$w@GLOBAL" w
h2:
  int 1
  set.i.p global int "@h2@GLOBAL"
  ret
w:
  int {$h2@GLOBAL}
  str "EV"
  bcallv event_hook 2
  int -1
  bcallv wait 1
  ret
main:
  int {$h2@GLOBAL}
  str "EV"
  bcallv event_hook 2
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int -1
  bcallv wait 1
  ret
)"));
  AddScript("fire", R"(
.entry main
main:
  str "EV"
  bcallv do_event 1
  ret
)");
  ResetRuntime();
  // The shell's first run: the main thread ends under the lock, so its handler stays.
  SetEventLock(true);
  EXPECT_EQ(RunEntry("init"), 5);
  SetEventLock(false);
  MakeEventsPermanent();
  ASSERT_EQ(EventHandlerCount(), 1);

  ResetRuntime();
  Hooks().snapshot_input = [] { RequestRestart(); };
  EXPECT_EQ(RunEntry("later"), 5);
  Hooks().snapshot_input = nullptr;
  // Three handlers: the permanent h1, and h2 registered once by main and once by w.
  EXPECT_EQ(EventHandlerCount(), 3);

  ResetRuntime();
  EXPECT_EQ(EventHandlerCount(), 1);
  // The new main thread has id 0 again, so the first run's handler fires in it.
  EXPECT_EQ(RunEntry("fire"), 5);
  // The reset emptied the globals, so the 1 comes from the event fired just now. h2 has no cell at
  // all, which shows that neither of its registrations fired.
  EXPECT_EQ(GlobalInt("@h1@GLOBAL"), 1);
  EXPECT_EQ(Global("@h2@GLOBAL"), nullptr);
  EXPECT_TRUE(BoxTexts().empty());
}

// --- ExecOut -----------------------------------------------------------------------------

struct Counts {
  size_t eternals, globals;
  int threads, events;
};
std::map<std::string, Counts> g_at_label;

// Titles go into the same log as the hook calls, which gives their relative order. The counts are
// taken when the title is announced, so they show what the earlier steps have done; a repeated
// label keeps its last counts.
void Step(const char* label) {
  g_log.push_back(label);
  g_at_label[label] = {EternalTable().cells.size(), GlobalTable().cells.size(), ScriptThreadCount(),
                       EventHandlerCount()};
}

fs::path g_mark_file;

TEST_F(Reset, ExecOutShowsEachStepBeforeItRuns) {
  g_at_label.clear();
  g_mark_file = ReadMarkFile();
  AddScript("lib", ".func \"$h@GLOBAL\" h\nh:\n  ret\n");
  ReadObjectFile("LIB");
  // Comes before the tables are filled, since a reset would empty the globals again, and it
  // provides the current thread that Hook needs.
  ResetRuntime();
  Hook(CurrentThread(), "EV", "$h@GLOBAL");
  MakeEventsPermanent();
  VarTableAppend(EternalTable(), ValueCell{Hash("@e@GLOBAL"), kTypeInt, kScopeEternal, {1}});
  VarTableAppend(GlobalTable(), ValueCell{Hash("@i@GLOBAL"), kTypeInt, kScopeGlobal, {2}});
  ValueCell s{Hash("@s@GLOBAL"), kTypeString, kScopeGlobal, {0}};
  // The table takes over this reference: ExecOut frees the string with its cell, so the test must
  // not release it.
  s.v.str = NewString("x");
  VarTableAppend(GlobalTable(), s);
  AttachReadMark("A.KVO", 8);

  ResetHooks& h = GetResetHooks();
  // Looks for the read-mark file at the moment the system file would be written, which proves that
  // the read marks are written first.
  h.write_system_file = [] {
    g_log.push_back(std::string("write_system_file readmark=") + (fs::exists(g_mark_file) ? "1" : "0"));
  };
  h.flush_font_cache = [] { g_log.push_back("flush_font_cache"); };
  h.reset_sound = [] { g_log.push_back("reset_sound"); };
  h.free_thumbnail = [] { g_log.push_back("free_thumbnail"); };
  h.free_snapshot_globals = [] { g_log.push_back("free_snapshot_globals"); };
  h.free_snapshot_thread_globals = [] { g_log.push_back("free_snapshot_thread_globals"); };
  h.free_snapshot_stack = [] { g_log.push_back("free_snapshot_stack"); };
  h.release_sprites = [] { g_log.push_back("release_sprites"); };
  h.remove_fonts = [] { g_log.push_back("remove_fonts"); };
  SetExitStepHook(Step);
  ExecOut();

  // The titles carry the global table's address in hex.
  std::string address;
  // The prefix is 14 characters long, so the rest is the address. The global_Item_free titles do
  // not start with it. If no title matches, address stays empty and the check below fails, as it
  // asks for at least one digit.
  for (const std::string& l : g_log)
    if (l.rfind("global_free : ", 0) == 0) address = l.substr(14);
  EXPECT_TRUE(std::regex_match(address, std::regex("[0-9a-f]+"))) << address;
  const std::vector<std::string> want = {
      "write_system_file readmark=1",
      "flush_font_cache",
      "reset_sound",
      "thumbnail",
      "free_thumbnail",
      "eternal",
      "global",
      "global_Item_free : " + address + " / type : 0",
      "global_Item_free : " + address + " / type : 2",
      "global_free : " + address,
      "save_global",
      "free_snapshot_globals",
      "save_threadglobal",
      "free_snapshot_thread_globals",
      "save_local",
      "free_snapshot_stack",
      "TAVORO",
      "ReleaseSpriteAll",
      "release_sprites",
      "ReleaseEventAll",
      "FreeTavList",
      "RemoveFont",
      "remove_fonts",
      "ForExec",
      "ExecOut - END",
  };
  EXPECT_EQ(g_log, want);

  // Each label comes before its step; a permanent handler outlives the threads.
  EXPECT_EQ(g_at_label["eternal"].eternals, 1u);
  // The cell counted at the title "eternal" is gone by the next title, so it was freed in between.
  // The pairs below work the same way: the thread goes between "TAVORO" and "ReleaseSpriteAll",
  // the handler between "ReleaseEventAll" and "FreeTavList".
  EXPECT_EQ(g_at_label["global"].eternals, 0u);
  EXPECT_EQ(g_at_label["global"].globals, 2u);
  EXPECT_EQ(g_at_label["save_global"].globals, 0u);
  EXPECT_EQ(g_at_label["TAVORO"].threads, 1);
  EXPECT_EQ(g_at_label["ReleaseSpriteAll"].threads, 0);
  EXPECT_EQ(g_at_label["ReleaseEventAll"].events, 1);
  EXPECT_EQ(g_at_label["FreeTavList"].events, 0);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Reset, ExecOutWritesTheReadMarkFileUnlessLoadSaveIsDisabled) {
  // Each round removes the file first, so a file found at the end was written by that round's
  // ExecOut. The record is attached anew each time to give ExecOut something to write.
  for (const char* disabled : {"1", "0"}) {
    SCOPED_TRACE(disabled);
    fs::remove(ReadMarkFile());
    SetEnvValue("LOADSAVEDISABLE", disabled);
    AttachReadMark("A.KVO", 8);
    ExecOut();
    EXPECT_EQ(fs::exists(ReadMarkFile()), disabled[0] == '0');
  }
}

}  // namespace
}  // namespace vmtest
