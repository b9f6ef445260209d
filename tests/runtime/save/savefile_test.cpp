// Save files and the system file: golden images against the fixture writer,
// round trips through the pool, the malformed cases a load refuses, a write
// stopped at each of its steps, and a script saved and resumed mid-run.
#include "runtime/save/savefile.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fs.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/save/slots.h"
#include "runtime/save/syscmd.h"
#include "tests/support/archive_builder.h"
#include "tests/support/save_fixture.h"
#include "tests/runtime/save/save_test_base.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using fixtures::Pool;

using SaveFiles = SaveTest;

ValueCell Int(uint32_t h, int16_t scope, int32_t v) { return ValueCell{h, kTypeInt, scope, {v}}; }
ValueCell Str(uint32_t h, int16_t scope, StringObject* s) {
  ValueCell c{h, kTypeString, scope, {0}};
  c.v.str = s;
  return c;
}
ValueCell Arr(uint32_t h, int16_t scope, ArrayObject* a) {
  ValueCell c{h, a->type, scope, {0}};
  c.v.arr = a;
  return c;
}

// ---- golden images ----------------------------------------------------------------------

TEST_F(SaveFiles, SystemFileIsTheLayoutByteForByte) {
  // Shared string, a string array holding it, a null element, a shared int array.
  StringObject* s = NewString("hello");
  ArrayObject* sa = NewArray(kTypeStringArray, 3, 1, 1);
  ReleaseString(ArrayStrings(sa)[0]);
  ArrayStrings(sa)[0] = s;
  ++s->refs;
  ReleaseString(ArrayStrings(sa)[1]);
  ArrayStrings(sa)[1] = nullptr;
  ReleaseString(ArrayStrings(sa)[2]);
  ArrayStrings(sa)[2] = NewString("x");
  ArrayObject* ia = NewArray(kTypeIntArray, 2, 1, 1);
  ArrayWords(ia)[0] = 7;
  ArrayWords(ia)[1] = 0xFFFFFFFF;
  VarTable& e = EternalTable();
  e.cells.push_back(Int(0x11, kScopeEternal, -5));
  e.cells.push_back(ValueCell{0x12, kTypeFloat, kScopeEternal, {0}});
  e.cells.back().v.raw = FloatToBits(1.5f);
  e.cells.push_back(Str(0x13, kScopeEternal, s));
  e.cells.push_back(Arr(0x14, kScopeEternal, sa));
  e.cells.push_back(Arr(0x15, kScopeEternal, ia));
  ++ia->refs;
  e.cells.push_back(Arr(0x16, kScopeEternal, ia));
  SeenList()[0] = 0xAABBCCDD;
  SeenList()[1] = 42;

  Pool pool;
  int32_t ps = pool.String("hello");
  int32_t psa = pool.StringArray(3, 1, 1, {{std::nullopt, ps}, {std::nullopt, -1}, {std::string("x"), -1}});
  int32_t pia = pool.IntArray(2, 1, 1, {7, 0xFFFFFFFF});
  std::vector<uint8_t> want = fixtures::SystemFile(
      {0xAABBCCDD, 42},
      {fixtures::IntEntry(0x11, 0, -5), fixtures::FloatEntry(0x12, 0, 1.5f), fixtures::ObjectEntry(0x13, 2, ps),
       fixtures::ObjectEntry(0x14, 5, psa), fixtures::ObjectEntry(0x15, 3, pia), fixtures::ObjectEntry(0x16, 3, pia)},
      pool);
  EXPECT_EQ(BuildSystemFile(), want);

  WriteSystemFile();
  EXPECT_EQ(Read(File("tavoro_system.kss")), want);
}

TEST_F(SaveFiles, SaveFileIsTheLayoutByteForByte) {
  AddScript("game", ".entry main\nmain:\n  line 3\n  bcallv save_point 0\n  ret\n");
  ScriptObject* o = ReadObjectFile("GAME");
  SaveSnapshot& s = GetSnapshot();
  SetSaveComment(platform::Utf8ToCp932("第一章∵はじまり"));
  // One frame record at pc 4 of GAME.KVO, with a decide handler at 2.
  CallFrame f{};
  f.pc = o->code_base + 12;
  f.base = 1;
  f.top = 2;
  f.line = 3;
  f.decide_handler = o->code_base + 2;
  ScriptThread* t = CurrentThread();
  t->frames[0] = f;
  StringObject* str = NewString("abc");
  VarTableAppend(GlobalTable(), Str(0x21, kScopeGlobal, str));
  VarTableAppend(t->vars, Int(0x22, kScopeThread, 9));
  t->stack[1] = Str(0x23, kScopeLocal, str);
  ++str->refs;
  uint8_t* b = GetBacklogBuffer();
  std::memcpy(b + kSaveBacklogSize - 5, "hi\0\x05\0", 5);
  GetSaveHooks().store_sound_state = [](uint8_t* block) { std::memcpy(block, "bgm01", 5); };
  GetSaveHooks().is_text_window_shown = [] { return 1; };
  SetSavingEnabled(true);
  SetSaveMenuEnabled(true);
  TakeSavePoint();
  ASSERT_TRUE(s.exists);
  Thumbnail& th = GetThumbnail();
  th.width = 2;
  th.height = 1;
  th.bgr = {1, 2, 3, 4, 5, 6};

  fixtures::SaveSpec spec;
  spec.comment = platform::Utf8ToCp932("第一章∵はじまり");
  spec.thumb_w = 2;
  spec.thumb_h = 1;
  spec.thumbnail = th.bgr;
  spec.frames = {{"GAME.KVO", 12 - 8, 1, 2, 0, 3, 2, 0, 0, 0, 0}};
  int32_t ps = spec.pool.String("abc");
  spec.globals = {fixtures::ObjectEntry(0x21, 2, ps)};
  spec.thread_globals = {fixtures::IntEntry(0x22, 2, 9)};
  spec.stack = {fixtures::IntEntry(0, 3, 0), fixtures::ObjectEntry(0x23, 2, ps)};
  spec.sound = {'b', 'g', 'm', '0', '1'};
  spec.text_window = 1;
  spec.backlog.assign(kSaveBacklogSize, 0);
  std::memcpy(spec.backlog.data() + kSaveBacklogSize - 5, "hi\0\x05\0", 5);
  EXPECT_EQ(BuildSaveFile(), fixtures::SaveFile(spec));
  t->stack[1] = ValueCell{0, kTypeInt, kScopeLocal, {0}};
  ReleaseString(str);
}

// ---- round trips --------------------------------------------------------------------------

// Writes cells through the pool and reads them back.
std::vector<ValueCell> RoundTrip(const std::vector<ValueCell>& cells) {
  PoolWriter w;
  std::vector<uint8_t> entries;
  w.Write(cells, &entries);
  PoolReader r(w.pool().data(), w.pool().size());
  std::vector<ValueCell> out(cells.size());
  for (size_t k = 0; k < cells.size(); ++k) EXPECT_TRUE(r.Load(entries.data() + 16 * k, kScopeGlobal, &out[k]));
  return out;
}

TEST_F(SaveFiles, SharedObjectsAreStoredOnceAndComeBackShared) {
  StringObject* s = NewString("shared");
  ArrayObject* sa = NewArray(kTypeStringArray, 2, 1, 1);
  ReleaseString(ArrayStrings(sa)[0]);
  ArrayStrings(sa)[0] = s;
  ++s->refs;
  ReleaseString(ArrayStrings(sa)[1]);
  ArrayStrings(sa)[1] = nullptr;
  ArrayObject* ia = NewArray(kTypeIntArray, 1, 2, 2);
  for (int k = 0; k < 4; ++k) ArrayWords(ia)[k] = uint32_t(k * 10);
  ++ia->refs;
  std::vector<ValueCell> cells = {Str(1, 1, s), Arr(2, 1, sa), Arr(3, 1, ia), Arr(4, 1, ia)};
  PoolWriter w;
  std::vector<uint8_t> entries;
  w.Write(cells, &entries);
  // "shared" once (19 bytes), the string array (24 + 8), the int array (24 + 16).
  EXPECT_EQ(w.pool().size(), size_t(19 + 32 + 40));

  std::vector<ValueCell> back = RoundTrip(cells);
  ASSERT_EQ(back[0].type, kTypeString);
  EXPECT_EQ(StringView(back[0].v.str), "shared");
  EXPECT_EQ(ArrayStrings(back[1].v.arr)[0], back[0].v.str);  // one object again
  ASSERT_NE(ArrayStrings(back[1].v.arr)[1], nullptr);         // the null element reads as ""
  EXPECT_EQ(StringView(ArrayStrings(back[1].v.arr)[1]), "");
  EXPECT_EQ(back[2].v.arr, back[3].v.arr);
  EXPECT_EQ(back[2].v.arr->dim[1], 2);
  ArrayWords(back[2].v.arr)[3] = 99;  // a change through one is seen through the other
  EXPECT_EQ(ArrayWords(back[3].v.arr)[3], 99u);
  EXPECT_EQ(back[0].v.str->refs, 2);
  EXPECT_EQ(back[2].v.arr->refs, 2);
  for (ValueCell& c : back) ReleaseValue(c);
  for (ValueCell& c : cells) ReleaseValue(c);
}

TEST_F(SaveFiles, AStringArrayWithABadElementIsRefusedAndFreed) {
  Pool pool;
  int32_t sa = pool.StringArray(2, 1, 1, {{std::string("ok"), -1}, {std::nullopt, 5000}});
  fixtures::Entry e = fixtures::ObjectEntry(1, 5, sa);
  std::vector<uint8_t> entry;
  for (uint32_t w : {e.hash, uint32_t(e.type), e.word2, e.word3})
    for (int k = 0; k < 4; ++k) entry.push_back(uint8_t(w >> (8 * k)));
  PoolReader r(pool.bytes.data(), pool.bytes.size());
  ValueCell c{};
  EXPECT_FALSE(r.Load(entry.data(), kScopeGlobal, &c));
  EXPECT_NE(r.why().find("outside"), std::string::npos) << r.why();
}

TEST_F(SaveFiles, TheSnapshotIsFrozenAtTheSavePoint) {
  ArrayObject* ia = NewArray(kTypeIntArray, 1, 1, 1);
  VarTableAppend(GlobalTable(), Arr(0x31, kScopeGlobal, ia));
  ++ia->refs;
  VarTableAppend(GlobalTable(), Arr(0x32, kScopeGlobal, ia));
  SetSavingEnabled(true);
  SetSaveMenuEnabled(true);
  TakeSavePoint();
  ArrayWords(ia)[0] = 5;  // after the save point
  const SaveSnapshot& s = GetSnapshot();
  ASSERT_EQ(s.globals.size(), 2u);
  EXPECT_EQ(ArrayWords(s.globals[0].v.arr)[0], 0u);
  EXPECT_EQ(s.globals[0].v.arr, s.globals[1].v.arr);  // still one array in the copy
  EXPECT_NE(s.globals[0].v.arr, ia);
}

// ---- saving and resuming a script ----------------------------------------------------------------

// Five calls deep, with a decide handler in the outer frame; saves at the
// innermost level, then counts how often the save point ran.
const char* kDeep = R"(
.entry main
.func "$f@GLOBAL" f
f:
  args int
  load local int - slot=-2
  jf bottom
  load local int - slot=-2
  int 1
  sub.i
  call "$f@GLOBAL" 1
  ret
bottom:
  line 42
  load global int "@runs@GLOBAL"
  int 1
  add.i
  set.i.p global int "@runs@GLOBAL"
  str "deep"
  bcallv save_point 1
  load global int "@quit@GLOBAL"
  jt out
  int 1
  set.i.p global int "@quit@GLOBAL"
  int 1
  bcallv write_save 1
out:
  ret
main:
  bcallv save_enable 0
  bcallv save_menu_enable 0
  on_decide handler
  str "keep"
  set.s.p global str "@s@GLOBAL"
  int 4
  call "$f@GLOBAL" 1
  ret
handler:
  ret
)";

TEST_F(SaveFiles, AFiveDeepSaveResumesAtItsSavePoint) {
  AddScript("deep", Fill(kDeep));
  ASSERT_EQ(RunMain("deep"), 5);
  ASSERT_TRUE(fs::exists(File("tavoro_0001.sav")));
  std::vector<uint8_t> file = Read(File("tavoro_0001.sav"));
  EXPECT_EQ(file[kHdrFrame], 5);  // frames 0 to 5
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + kHdrComment)), "deep");

  // A fresh run: the reset, then the load, then the interpreter goes on.
  ResetRuntime();
  SetPendingLoad(File("tavoro_0001.sav"));
  ASSERT_TRUE(LoadSaveFile());
  EXPECT_EQ(CurrentThread()->depth, 5);
  EXPECT_EQ(CurrentFrame()->line, 42);
  EXPECT_NE(CurrentThread()->frames[0].decide_handler, 0u);
  EXPECT_EQ(CurrentThread()->frames[1].decide_handler, 0u);
  EXPECT_TRUE(IsSaveMenuEnabled());
  EXPECT_EQ(GlobalText("@s@GLOBAL"), "keep");
  EXPECT_EQ(GlobalInt("@runs@GLOBAL"), 1);
  EXPECT_EQ(RunInterpreter(), 5);
  // The save point ran again (a fresh snapshot), and the run ended normally.
  EXPECT_EQ(GlobalInt("@runs@GLOBAL"), 1);
  EXPECT_TRUE(GetSnapshot().exists);
  EXPECT_EQ(GetSnapshot().frames.size(), 6 * kFrameRecordSize);
}

TEST_F(SaveFiles, EmptyTablesAndNoThumbnailRestoreEmpty) {
  fixtures::SaveSpec spec;
  AddScript("game", ".entry main\nmain:\n  ret\n");
  spec.frames = {{"GAME.KVO", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  Write(File("tavoro_0002.sav"), fixtures::SaveFile(spec));
  GetThumbnail() = Thumbnail{3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  SetPendingLoad(File("tavoro_0002.sav"));
  ASSERT_TRUE(LoadSaveFile());
  EXPECT_EQ(CurrentThread()->depth, 0);
  EXPECT_TRUE(GlobalTable().cells.empty());
  EXPECT_EQ(GetThumbnail().width, 3);  // a save without one leaves the buffer
}

// ---- malformed files ------------------------------------------------------------------------------

fixtures::SaveSpec GoodSpec() {
  fixtures::SaveSpec spec;
  spec.frames = {{"GAME.KVO", 0, 1, 2, 0, 1, 0, 0, 0, 0, 0}};
  int32_t s = spec.pool.String("ok");
  spec.globals = {fixtures::ObjectEntry(0x41, 2, s)};
  spec.stack = {fixtures::IntEntry(0, 3, 0), fixtures::IntEntry(0, 3, 1)};
  return spec;
}

TEST_F(SaveFiles, MalformedSavesAreRefusedWhole) {
  AddScript("game", ".entry main\nmain:\n  ret\n");
  fixtures::SaveLayout l;
  const std::vector<uint8_t> good = fixtures::SaveFile(GoodSpec(), &l);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"short header", [](auto& b) { b.resize(kSaveHeaderSize - 1); }},
      {"foreign magic", [](auto& b) { b[3] = 'X'; }},
      {"comment without NUL", [](auto& b) { std::memset(b.data() + kHdrComment, 'a', kCommentSize); }},
      {"256 frames", [](auto& b) { fixtures::Poke32(b, kHdrFrame, 256); }},
      {"negative frame", [](auto& b) { fixtures::Poke32(b, kHdrFrame, uint32_t(-1)); }},
      {"huge thumbnail", [](auto& b) { fixtures::Poke32(b, kHdrThumbWidth, 5000); }},
      {"negative pool", [](auto& b) { fixtures::Poke32(b, kHdrPool, uint32_t(-4)); }},
      {"stack beyond the limit", [](auto& b) { fixtures::Poke32(b, kHdrStack, 1u << 30); }},
      {"ends inside the pool", [&](auto& b) { b.resize(l.end - 1); }},
      {"ends inside the frames", [&](auto& b) { b.resize(l.frames + 100); }},
      {"backlog entry of length 2", [](auto& b) { b[kHdrBacklog + kSaveBacklogSize - 2] = 2; }},
      {"sound name without NUL", [](auto& b) { std::memset(b.data() + kHdrSound, 'a', 256); }},
      {"script name with a backslash", [&](auto& b) { std::memcpy(b.data() + l.frames, "..\\X.KVO", 9); }},
      {"script name with dots", [&](auto& b) { std::memcpy(b.data() + l.frames, "..", 2); }},
      {"pc outside the script", [&](auto& b) { fixtures::Poke32(b, l.frames + 128, 100000); }},
      {"negative handler", [&](auto& b) { fixtures::Poke32(b, l.frames + 148, uint32_t(-8)); }},
      {"stack window past the stack", [&](auto& b) { fixtures::Poke32(b, l.frames + 136, 3); }},
      {"base above top", [&](auto& b) { fixtures::Poke32(b, l.frames + 132, 3); }},
      {"entry type 6", [&](auto& b) { fixtures::Poke32(b, l.globals + 4, 6); }},
      {"pool offset outside", [&](auto& b) { fixtures::Poke32(b, l.globals + 8, 1000); }},
      {"string length beyond the pool", [&](auto& b) { fixtures::Poke32(b, l.pool + 8, 99); }},
      {"string without NUL", [&](auto& b) { b[l.pool + 14] = 'x'; }},
      {"one offset as two types", [&](auto& b) { fixtures::Poke32(b, l.stack + 16 + 4, 3); fixtures::Poke32(b, l.stack + 16 + 8, 0); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.spoil(bad);
    ParsedSave p;
    std::string why;
    bool parsed = ParseSaveFile(bad, &p, &why);
    Write(File("tavoro_0003.sav"), bad);
    ResetRuntime();
    VarTableAppend(GlobalTable(), Int(0x99, kScopeGlobal, 1));
    platform::ClearShownBoxes();
    SetPendingLoad(File("tavoro_0003.sav"));
    EXPECT_FALSE(LoadSaveFile()) << c.what << (parsed ? " (parsed)" : "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"ロードに失敗しました"}) << c.what;
    EXPECT_EQ(GlobalTable().cells.size(), 1u) << c.what;  // nothing of the file was used
  }
  // The good one loads.
  Write(File("tavoro_0003.sav"), good);
  ResetRuntime();
  SetPendingLoad(File("tavoro_0003.sav"));
  EXPECT_TRUE(LoadSaveFile());
  ASSERT_EQ(GlobalTable().cells.size(), 1u);
  EXPECT_EQ(StringView(GlobalTable().cells[0].v.str), "ok");
}

// Objects of a pool never share bytes: a hostile file whose entries name
// offsets inside one big array would otherwise build it once per entry.
TEST_F(SaveFiles, ObjectsThatOverlapInThePoolAreRefused) {
  constexpr uint32_t kN = 1000;
  Pool pool;  // at 0: a 1 x 1 x N int array; read from 4, the same bytes are a 1 x N x 1 one
  for (uint32_t w : {0u, 0u, 1u, 1u, kN, 1u}) pool.Put32(w);
  for (uint32_t k = 0; k <= kN; ++k) pool.Put32(1);
  fixtures::SaveSpec spec = GoodSpec();
  spec.pool = pool;
  spec.globals = {fixtures::ObjectEntry(0x41, 3, 0)};
  ParsedSave whole;
  std::string why;
  ASSERT_TRUE(ParseSaveFile(fixtures::SaveFile(spec), &whole, &why)) << why;
  spec.globals.push_back(fixtures::ObjectEntry(0x42, 3, 4));
  ParsedSave p;
  EXPECT_FALSE(ParseSaveFile(fixtures::SaveFile(spec), &p, &why));
  EXPECT_NE(why.find("overlaps"), std::string::npos) << why;
  // The system file's pool is read the same way.
  std::vector<ValueCell> cells;
  uint32_t seen[kSeenListCount];
  EXPECT_EQ(ParseSystemFile(fixtures::SystemFile({}, spec.globals, pool), seen, &cells, &why),
            SystemFileStatus::kSeenListOnly);
  EXPECT_TRUE(cells.empty());
}

TEST_F(SaveFiles, ABadSystemFileIsMovedAsideOnceAndTheSeenListKeptWhereItParsed) {
  Pool pool;
  int32_t s = pool.String("e");
  std::vector<uint8_t> file = fixtures::SystemFile({7}, {fixtures::ObjectEntry(0x51, 2, s)}, pool);
  file.resize(file.size() - 1);  // ends inside the pool
  Write(File("tavoro_system.kss"), file);
  ASSERT_TRUE(ReadSystemFile());
  EXPECT_EQ(SeenList()[0], 7u);
  EXPECT_TRUE(EternalTable().cells.empty());
  EXPECT_TRUE(fs::exists(File("tavoro_system.kss.bad")));
  EXPECT_FALSE(fs::exists(File("tavoro_system.kss")));
  EXPECT_EQ(BoxTexts().size(), 1u);
  // A foreign one later in the run: moved aside too, without a second box.
  Write(File("tavoro_system.kss"), std::vector<uint8_t>(50000, 1));
  EXPECT_FALSE(ReadSystemFile());
  EXPECT_EQ(BoxTexts().size(), 1u);
}

// Leaves this process without the right to open files against their mode
// bits, so that even root cannot read a file of mode 000.
void DropFileAccessRights() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  syscall(SYS_capget, &head, data);
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  syscall(SYS_capset, &head, data);
}

// A system file that is there but cannot be read keeps its eternals: it is
// moved aside before the run writes a new one.
TEST_F(SaveFiles, ASystemFileThatCannotBeReadIsMovedAsideNotOverwritten) {
  Pool pool;
  int32_t s = pool.String("kept");
  const std::vector<uint8_t> good = fixtures::SystemFile({7}, {fixtures::ObjectEntry(0x51, 2, s)}, pool);
  Write(File("tavoro_system.kss"), good);
  fs::permissions(File("tavoro_system.kss"), fs::perms::none);
  EXPECT_EXIT(
      {
        DropFileAccessRights();
        bool read = ReadSystemFile();
        SeenRegister("ev001.png");
        WriteSystemFile();
        _exit(read ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(fs::exists(File("tavoro_system.kss.bad")));
  fs::permissions(File("tavoro_system.kss.bad"), fs::perms::owner_all);
  EXPECT_EQ(Read(File("tavoro_system.kss.bad")), good);
  EXPECT_TRUE(fs::exists(File("tavoro_system.kss")));  // the run's own keys
}

// A reset reads the system file again while it has not been read; with no
// file, or only a foreign one, the keys this run registered are kept.
TEST_F(SaveFiles, TheSeenListOfTheRunOutlivesAResetWithoutAUsableSystemFile) {
  SeenRegister("ev001.png");
  EXPECT_FALSE(ReadSystemFile());
  EXPECT_TRUE(SeenTest("EV001"));
  Write(File("tavoro_system.kss"), std::vector<uint8_t>(50000, 1));
  EXPECT_FALSE(ReadSystemFile());
  EXPECT_TRUE(SeenTest("EV001"));
  // A file that parses brings its own list in place of the live one.
  Write(File("tavoro_system.kss"), fixtures::SystemFile({7}, {}, Pool()));
  EXPECT_TRUE(ReadSystemFile());
  EXPECT_EQ(SeenList()[0], 7u);
  EXPECT_FALSE(SeenTest("EV001"));
}

TEST_F(SaveFiles, SystemFileRoundTripAndWhenItIsWritten) {
  // Nothing to keep: no file.
  WriteSystemFile();
  EXPECT_FALSE(fs::exists(File("tavoro_system.kss")));
  // Seen keys alone are kept.
  SeenRegister("ev001.png");
  WriteSystemFile();
  ASSERT_TRUE(fs::exists(File("tavoro_system.kss")));
  VarTableAppend(EternalTable(), Str(0x61, kScopeEternal, NewString("kept")));
  WriteSystemFile();
  VarTableClear(EternalTable());
  std::memset(SeenList(), 0, kSeenListCount * 4);
  ForgetSystemFileForTests();
  ASSERT_TRUE(ReadSystemFile());
  ASSERT_EQ(EternalTable().cells.size(), 1u);
  EXPECT_EQ(EternalTable().cells[0].scope, kScopeEternal);
  EXPECT_EQ(StringView(EternalTable().cells[0].v.str), "kept");
  EXPECT_TRUE(SeenTest("EV001"));
  // LOADSAVEDISABLE writes nothing.
  fs::remove(File("tavoro_system.kss"));
  SetEnvValue("LOADSAVEDISABLE", "1");
  ResetSettingsForTests();
  WriteSystemFile();
  EXPECT_FALSE(fs::exists(File("tavoro_system.kss")));
  ClearEnvValues();
  ResetSettingsForTests();
}

// ---- a write stopped at each step -----------------------------------------------------------------

int g_stop_at = -1;
int g_steps_seen = 0;

TEST_F(SaveFiles, AWriteStoppedAtAnyStepLeavesThePreviousSaveLoadable) {
  AddScript("game", ".entry main\nmain:\n  ret\n");
  fixtures::SaveSpec spec = GoodSpec();
  const std::vector<uint8_t> old = fixtures::SaveFile(spec);
  const std::string path = File("tavoro_0004.sav");
  // A new save big enough for several write steps.
  ArrayObject* big = NewArray(kTypeIntArray, 50000, 1, 1);
  VarTableAppend(GlobalTable(), Arr(0x71, kScopeGlobal, big));
  SetSavingEnabled(true);
  SetSaveMenuEnabled(true);
  TakeSavePoint();
  platform::SetAtomicWriteStepHook([](int) { return ++g_steps_seen, true; });
  g_steps_seen = 0;
  Write(path, old);
  ASSERT_TRUE(WriteSaveFile(path));
  const int steps = g_steps_seen;
  ASSERT_GE(steps, 6);
  const std::vector<uint8_t> fresh = Read(path);
  for (g_stop_at = 0; g_stop_at < steps; ++g_stop_at) {
    Write(path, old);
    g_steps_seen = 0;
    platform::SetAtomicWriteStepHook([](int step) { return step != g_stop_at; });
    WriteSaveFile(path);
    platform::SetAtomicWriteStepHook(nullptr);
    std::vector<uint8_t> now = Read(path);
    EXPECT_TRUE(now == old || now == fresh) << "stopped at step " << g_stop_at;
    ParsedSave p;
    std::string why;
    EXPECT_TRUE(ParseSaveFile(now, &p, &why)) << "stopped at step " << g_stop_at << ": " << why;
  }
}

// A save that cannot be written says why on standard error: here "savedata"
// is a file, so the folder cannot be made.
TEST_F(SaveFiles, AFailedWriteNamesItsReason) {
  AddScript("game", ".entry main\nmain:\n  ret\n");
  SetSavingEnabled(true);
  SetSaveMenuEnabled(true);
  TakeSavePoint();
  Write((dir_ / "savedata").string(), {1, 2, 3});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteSaveFile(File("tavoro_0001.sav")));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not write the save file"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot make the folder " + (dir_ / "savedata").string() +
                     ": a file of that name is in the way"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace vmtest
