// Builtin dispatch: the name table, the stack protocol of the keep and
// discard forms, misuse reports, waits, and the call/exec family.
#include <set>
#include <string>
#include <vector>

#include "runtime/vm/builtins.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

using Dispatch = VmTest;

std::string HashText(std::string_view decorated) { return std::to_string(Hash(decorated)); }

// Starts the main thread at the entry of a served script without running it.
ScriptThread* EnterMain(const std::string& script) {
  SwitchScriptThread(CreateScriptThread(0));
  LoadObjectAndEnter(platform::Utf8ToCp932(script));
  return CurrentThread();
}

uint32_t AddressOf(const std::string& script, std::string_view source, std::string_view label) {
  ScriptObject* o = ReadObjectFile(platform::Utf8ToCp932(script));
  return o->code_base + uint32_t(kvoasm::LabelOffset(source, label));
}

// --- the name table -----------------------------------------------------------------

TEST(BuiltinTable, HoldsEveryNameOnceWithoutCollisions) {
  auto table = BuiltinTable();
  // 499 names in all; the sum of their hashes was computed separately (zlib
  // CRC-32 of "$" name "@TAVORO_INTER"), so a missing, doubled or misspelt
  // name changes it.
  ASSERT_EQ(table.size(), 499u);
  std::set<std::string> names;
  uint32_t sum = 0;
  for (size_t k = 0; k < table.size(); ++k) {
    const BuiltinEntry& e = table[k];
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_EQ(e.hash, BuiltinHash(e.name)) << e.name;
    if (k > 0) {
      EXPECT_LT(table[k - 1].hash, e.hash) << "collision or unsorted at " << e.name;
    }
    EXPECT_FALSE(e.stack && e.direct) << e.name;
    EXPECT_EQ(FindBuiltin(e.hash), &e) << e.name;
    sum += e.hash;
  }
  EXPECT_EQ(sum, 0xDA60E809u);

  struct Spot {
    const char* name;
    uint32_t hash;
  } spots[] = {
      {"wait", 0x100C3F62u},         {"call", 0x12391D01u},
      {"itoa$", 0xB04F5708u},        {"cos%", 0xCDBEBFC9u},
      {"dim_create$#", 0xC06E78A5u}, {"dim_copy%#", 0x3D78F178u},
      {"sound_exists", 0xDBBE5EAAu}, {"mahjong_player_draw", 0x5E215218u},
  };
  for (const Spot& s : spots) {
    const BuiltinEntry* e = FindBuiltin(s.hash);
    ASSERT_NE(e, nullptr) << s.name;
    EXPECT_STREQ(e->name, s.name);
  }
  EXPECT_EQ(FindBuiltin(0x12345678u), nullptr);

  // The call family controls the stack itself; the two no-op names share a handler.
  for (const char* direct : {"call", "call_sub", "call_sub_str", "exec", "exec_func", "load_library"})
    EXPECT_NE(FindBuiltin(BuiltinHash(direct))->direct, nullptr) << direct;
  const BuiltinEntry* nop = FindBuiltin(BuiltinHash("builtin_nop"));
  const BuiltinEntry* nop2 = FindBuiltin(BuiltinHash("builtin_nop2"));
  ASSERT_NE(nop->stack, nullptr);
  EXPECT_EQ(nop->stack, nop2->stack);
}

// --- stack protocol -----------------------------------------------------------------

TEST_F(Dispatch, DiscardFormLeavesTheStackAsBeforeTheArguments) {
  AddScript("start", R"(
.entry main
main:
  str "kept"
  set.s.p global str "@s@GLOBAL"
  int 111
  int 3
  float 2.5
  load global str "@s@GLOBAL"
  bcallv builtin_nop 3
  ret
)");
  ScriptThread* t = EnterMain("start");
  RunThreadTurn();
  EXPECT_EQ(t->frames[0].top, 2u);  // base 1 + the sentinel
  EXPECT_EQ(t->stack[1].type, kTypeInt);
  EXPECT_EQ(t->stack[1].v.i, 111);
  EXPECT_EQ(Global("@s@GLOBAL")->v.str->refs, 1);  // the argument's reference was dropped
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Dispatch, KeepFormLeavesOneResultAtTheBase) {
  AddScript("start", R"(
.entry main
main:
  str "kept"
  set.s.p global str "@s@GLOBAL"
  int 111
  load global str "@s@GLOBAL"
  int 5
  int 0
  bcall thread_is_exist 3
  ret
)");
  ScriptThread* t = EnterMain("start");
  RunThreadTurn();
  EXPECT_EQ(t->frames[0].top, 3u);
  EXPECT_EQ(t->stack[1].v.i, 111);
  EXPECT_EQ(t->stack[2].type, kTypeInt);
  EXPECT_EQ(t->stack[2].v.i, 1);  // thread 0 exists
  EXPECT_EQ(Global("@s@GLOBAL")->v.str->refs, 1);
  EXPECT_TRUE(BoxTexts().empty());
}

// Each misuse is reported, yields int 0 (nothing in the discard form) and the
// script goes on with the next instruction, its stack balanced.
TEST_F(Dispatch, MisuseReportsAndYieldsZero) {
  struct Case {
    std::string call;  // pushes its arguments and calls in the keep form
    std::string box;
  };
  std::vector<Case> cases = {
      {"int 9\n int 8\n bcall 0x12345678 2", "START.KVO(4) : 組み込み関数[12345678]は定義されていません"},
      {"bcall call 0", "START.KVO(4) : call : 引数が不足しています"},
      {"str \"lib\"\n bcall call_sub 1", "START.KVO(4) : call_sub : 引数が不足しています"},
      {"bcall exec 0", "START.KVO(4) : exec : 引数が不足しています"},
  };
  // Any builtin whose subsystem is not there yet.
  for (const BuiltinEntry& e : BuiltinTable())
    if (!e.stack && !e.direct) {
      cases.push_back({"int -5\n bcall " + std::to_string(e.hash) + " 1",
                       std::string("START.KVO(4) : ") + e.name + " : not built yet"});
      break;
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ResetVm();
    std::string discard_form = c.call;
    discard_form.replace(discard_form.rfind("bcall"), 5, "bcallv");
    AddScript("start", std::string(R"(
.entry main
main:
  int 77
  line 4
  )") + c.call + R"(
  set.i.p global int "@r@GLOBAL"
  )" + discard_form + R"(
  set.i.p global int "@sentinel@GLOBAL"
  ret
)");
    RunMain("start");
    EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
    EXPECT_EQ(GlobalInt("@sentinel@GLOBAL"), 77);
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], c.box);
    EXPECT_EQ(boxes[1], c.box);
  }
}

TEST_F(Dispatch, MissingArgumentsAreReportedNotTakenFromTheCaller) {
  // is_read answers 1 for "start"; a builtin that looked below its frame's
  // base would find the caller's "start" and answer 1 too.
  AddScript("start", R"(
.entry main
.lines 10
.func "f@T" f
main:
  str "start"
  bcall is_read 1
  set.i.p global int "@direct@GLOBAL"
  str "start"
  call "f@T" 0
  set.i.p global int "@r@GLOBAL"
  set.s.p global str "@s@GLOBAL"
  ret
f:
  line 7
  bcall is_read 1
  ret
)");
  RunMain("start");
  EXPECT_EQ(GlobalInt("@direct@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 0);
  EXPECT_EQ(GlobalText("@s@GLOBAL"), "start");
  auto boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "START.KVO(0).START.KVO(7) : is_read : 引数がスタックにありません");
}

// --- waits ----------------------------------------------------------------------------

struct WaitProbe {
  int passes = 0;
  int bad = 0;
  uint32_t opcode_pc = 0;
};
WaitProbe g_probe;

void ProbeWaitingMain() {
  ScriptThread* t = FindScriptThread(0);
  if (!t) return;
  ++g_probe.passes;
  const CallFrame& f = t->frames[t->depth];
  bool same = f.top == 3 && t->stack[1].v.i == 7 && t->stack[2].type == kTypeInt &&
              t->stack[2].v.i == 200 && f.pc == g_probe.opcode_pc;
  if (!same) ++g_probe.bad;
}

TEST_F(Dispatch, WaitingBuiltinRetriesOnTheSameArguments) {
  const char* src = R"(
.entry main
main:
  int 7
  int 200
w:
  bcallv wait 1
  set.i.p global int "@sentinel@GLOBAL"
  ret
)";
  AddScript("start", src);
  g_probe = {};
  g_probe.opcode_pc = AddressOf("start", src, "w");
  Hooks().update_watch_list = ProbeWaitingMain;
  uint32_t t0 = platform::TimeGetTime();
  RunMain("start");
  EXPECT_GE(g_probe.passes, 2);  // it waited over more than one pass
  EXPECT_EQ(g_probe.bad, 0);
  EXPECT_EQ(GlobalInt("@sentinel@GLOBAL"), 7);
  EXPECT_GE(platform::TimeGetTime() - t0, 200u);
  EXPECT_TRUE(BoxTexts().empty());
}

// --- the call family ------------------------------------------------------------------

// LIB's entry returns first - second; its f returns 1000 + first. START holds
// a function of the same name that must not be taken by call_sub.
const char* kLib = R"(
.entry entry
.func "f@X" f
entry:
  load local int - slot=-1
  addset.i.p global int "@entry_counts@GLOBAL"
  load local int - slot=-2
  load local int - slot=-3
  sub.i
  ret
f:
  load local int - slot=-1
  set.i.p global int "@fcount@GLOBAL"
  load local int - slot=-2
  int 1000
  add.i
  ret
)";

TEST_F(Dispatch, CallFamilyPassesArgumentsAndResults) {
  AddScript("lib", kLib);
  AddScript("start", R"(
.entry main
.func "f@X" own
main:
  int 77
  int 3
  int 10
  str "lib"
  bcall call 3
  set.i.p global int "@call@GLOBAL"
  int 5
  int )" + HashText("f@X") + R"(
  str "lib"
  bcall call_sub 3
  set.i.p global int "@sub@GLOBAL"
  int 6
  str "f@X"
  str "lib"
  bcall call_sub_str 3
  set.i.p global int "@substr@GLOBAL"
  int 1
  int 2
  str "lib"
  bcallv load_library 3
  int 1
  int 2
  str "lib"
  bcallv call 3
  set.i.p global int "@sentinel@GLOBAL"
  ret
own:
  int -1
  ret
)");
  RunMain("start");
  EXPECT_EQ(GlobalInt("@call@GLOBAL"), 7);
  EXPECT_EQ(GlobalInt("@sub@GLOBAL"), 1005);
  EXPECT_EQ(GlobalInt("@substr@GLOBAL"), 1006);
  EXPECT_EQ(GlobalInt("@fcount@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@entry_counts@GLOBAL"), 6);  // three entries, two arguments each
  EXPECT_EQ(GlobalInt("@sentinel@GLOBAL"), 77);
  EXPECT_EQ(ScriptReads("lib"), 1);  // loaded once, found unchanged afterwards
  EXPECT_EQ(ScriptReads("start"), 1);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Dispatch, CallRereadsAScriptWhoseFileTimeChanged) {
  AddScript("lib", kLib, 1);
  AddScript("start", R"(
.entry main
main:
  int 1
  int 2
  str "lib"
  bcall call 3
  set.i.p global int "@r@GLOBAL"
  ret
)");
  RunMain("start");
  RunMain("start");
  EXPECT_EQ(ScriptReads("lib"), 1);
  AddScript("lib", kLib, 2);
  RunMain("start");
  EXPECT_EQ(ScriptReads("lib"), 2);
  EXPECT_EQ(ScriptReads("start"), 1);
  EXPECT_EQ(GlobalInt("@r@GLOBAL"), 1);
}

// A call site remembers the function it found; once the script that holds
// the function is read again, the site calls the new code.
void ServeLibWhereFReturnsTwo(const std::string& name) {
  if (name == "swap") AddScript("lib", ".entry e\n.func \"$f@LIB\" f\ne: ret\nf: int 2\n ret\n", 2);
}

TEST_F(Dispatch, ACallSiteCallsTheNewCodeOfAReloadedScript) {
  for (bool inline_paths : {true, false}) {
    SCOPED_TRACE(inline_paths ? "inline paths" : "checked handlers");
    ResetVm();
    SetInlinePathsForTests(inline_paths);
    AddScript("lib", ".entry e\n.func \"$f@LIB\" f\ne: ret\nf: int 1\n ret\n", 1);
    AddScript("swap", ".entry e\ne: ret\n");
    AddScript("start", R"(
.entry main
main:
  str "lib"
  bcallv load_library 1
  int 0
  set.i.p global int "@round@GLOBAL"
again:
  call "$f@LIB" 0
  load global int "@round@GLOBAL"
  jt second
  set.i.p global int "@first@GLOBAL"
  int 1
  set.i.p global int "@round@GLOBAL"
  str "swap"
  bcallv load_library 1
  str "lib"
  bcallv load_library 1
  jmp again
second:
  set.i.p global int "@second@GLOBAL"
  ret
)");
    SetLoadObjectHook(ServeLibWhereFReturnsTwo);
    RunMain("start");
    SetLoadObjectHook(nullptr);
    SetInlinePathsForTests(true);
    EXPECT_EQ(ScriptReads("lib"), 2);
    EXPECT_EQ(GlobalInt("@first@GLOBAL"), 1);
    EXPECT_EQ(GlobalInt("@second@GLOBAL"), 2);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

// An archive member keeps the time 0; once its archive is gone the lookup
// reports 0 as well, so the loaded script is still the one called.
int g_lib_calls = 0;
void ForgetAllSourcesAtTheSecondCall(const std::string& name) {
  if (name == "lib" && ++g_lib_calls == 2) ClearScripts();
}

TEST_F(Dispatch, AScriptWhoseSourceIsGoneIsCalledAsLoadedWhileItsTimeStaysZero) {
  g_lib_calls = 0;
  AddScript("lib", ".entry e\ne: int 1\n addset.i.p global int \"@runs@GLOBAL\"\n ret\n", 0);
  AddScript("start", R"(
.entry main
main:
  str "lib"
  bcallv call 1
  str "lib"
  bcallv call 1
  ret
)");
  SetLoadObjectHook(ForgetAllSourcesAtTheSecondCall);
  RunMain("start");
  SetLoadObjectHook(nullptr);
  EXPECT_EQ(GlobalInt("@runs@GLOBAL"), 2);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Dispatch, ExecStartsTheScriptOnAFreshStack) {
  AddScript("a", R"(
.entry main
.func "go@A" go
main:
  int 55
  callv "go@A" 0
  int 1
  set.i.p global int "@not_reached@GLOBAL"
  ret
go:
  int 56
  str "x"
  int 10
  str "b"
  bcallv exec 3
  int 1
  set.i.p global int "@not_reached@GLOBAL"
  ret
)");
  const char* b = R"(
.entry main
main:
  load local int - slot=-1
  set.i.p global int "@count@GLOBAL"
  load local int - slot=-2
  set.i.p global int "@first@GLOBAL"
  load local str - slot=-3
  set.s.p global str "@second@GLOBAL"
  ret
)";
  AddScript("b", b);
  ScriptThread* t = EnterMain("a");
  RunThreadTurn();
  // Only the two arguments and their count, first argument just below the count.
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->frames[0].base, 4u);
  EXPECT_EQ(t->frames[0].top, 4u);
  ASSERT_EQ(t->stack[1].type, kTypeString);
  EXPECT_EQ(t->stack[1].v.str->refs, 1);
  EXPECT_EQ(t->stack[2].v.i, 10);
  EXPECT_EQ(t->stack[3].v.i, 2);
  EXPECT_EQ(t->frames[0].pc, AddressOf("b", b, "main"));
  EXPECT_EQ(Global("@not_reached@GLOBAL"), nullptr);

  RunInterpreter();
  EXPECT_EQ(GlobalInt("@count@GLOBAL"), 2);
  EXPECT_EQ(GlobalInt("@first@GLOBAL"), 10);
  EXPECT_EQ(GlobalText("@second@GLOBAL"), "x");
  EXPECT_EQ(Global("@not_reached@GLOBAL"), nullptr);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Dispatch, ExecFuncSearchesEveryScriptNewestFirst) {
  // A runs exec_func for a name that both scripts hold; after the reset no
  // script is current, so the newer B wins over A, the caller.
  auto holder = [](int who) {
    return std::string(R"(
.func "g@X" g
g:
  int )") + std::to_string(who) + R"(
  set.i.p global int "@who@GLOBAL"
  load local int - slot=-1
  set.i.p global int "@count@GLOBAL"
  load local int - slot=-2
  set.i.p global int "@arg@GLOBAL"
  ret
)";
  };
  AddScript("a", R"(
.entry main
main:
  int 99
  int 4
  int )" + HashText("g@X") + R"(
  bcallv exec_func 2
  ret
)" + holder(1));
  AddScript("b", holder(2));
  ReadObjectFile("A");
  ReadObjectFile("B");
  RunMain("a");
  EXPECT_EQ(GlobalInt("@who@GLOBAL"), 2);
  EXPECT_EQ(GlobalInt("@count@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@arg@GLOBAL"), 4);
  EXPECT_EQ(ScriptReads("a"), 1);
  EXPECT_TRUE(BoxTexts().empty());
}

}  // namespace
}  // namespace vmtest
