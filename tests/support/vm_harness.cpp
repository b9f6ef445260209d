/*
 * Runs scripts from memory and puts the runtime's global state back between tests. AddScript
 * assembles a source into a map, and the ObjectSource that ResetVm installs answers the loader
 * from that map. ResetVm also empties it, so scripts must be added after the reset and before a
 * run. Afterwards the Global functions look results up by name hash, while LogTest moves the save
 * root to a folder of its own to read the log back.
 */
#include "tests/support/vm_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>

#include "platform/registry.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/filelookup.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/events.h"
#include "runtime/vm/file_builtins.h"

namespace vmtest {
namespace {

struct Served {
  std::vector<uint8_t> bytes;
  uint64_t time;
  int reads = 0;
};
// Keys are results of ObjectNameFor, in the adding functions as in the lookups, so names that it
// maps to one object share a record.
std::map<std::string, Served>& Scripts() {
  static std::map<std::string, Served> m;
  return m;
}

bool SourceExists(std::string_view sjis_name) {
  return Scripts().count(ObjectNameFor(sjis_name)) != 0;
}

uint64_t SourceTime(std::string_view sjis_name) {
  auto it = Scripts().find(ObjectNameFor(sjis_name));
  return it == Scripts().end() ? 0 : it->second.time;
}

bool SourceRead(std::string_view sjis_name, std::vector<uint8_t>* out) {
  auto it = Scripts().find(ObjectNameFor(sjis_name));
  if (it == Scripts().end()) return false;
  // Only a successful read counts; asking for an unknown name leaves no record behind.
  ++it->second.reads;
  *out = it->second.bytes;
  return true;
}

const ObjectSource kSource{SourceExists, SourceTime, SourceRead};

}  // namespace

void AddScriptBytes(const std::string& name, std::vector<uint8_t> bytes, uint64_t file_time) {
  // Adding a name again replaces its bytes and time but keeps the read count, so a test can count
  // reloads across a changed script.
  Served& s = Scripts()[ObjectNameFor(platform::Utf8ToCp932(name))];
  s.bytes = std::move(bytes);
  s.time = file_time;
}

void AddScript(const std::string& name, std::string_view source, uint64_t file_time) {
  // A source that does not assemble throws before the map is touched.
  AddScriptBytes(name, kvoasm::AssembleOrThrow(source), file_time);
}

void ClearScripts() { Scripts().clear(); }

int ScriptReads(const std::string& name) {
  auto it = Scripts().find(ObjectNameFor(platform::Utf8ToCp932(name)));
  return it == Scripts().end() ? 0 : it->second.reads;
}

// The debug log and save data of a test run go to a folder of its own.
const std::string& TestSaveRoot() {
  // Made once per process; the random suffix keeps concurrent runs out of each other's folders.
  static const std::string root = [] {
    std::string f = (std::filesystem::temp_directory_path() /
                     ("tavoro-vmtest-" + std::to_string(std::random_device{}()))).string();
    std::filesystem::create_directories(f);
    return f;
  }();
  return root;
}

void ResetVm() {
  // A root that is already set stays, which is why LogTest must put the old one back itself.
  if (GetSaveRoot().empty()) SetSaveRoot(TestSaveRoot());
  // The settings store of a test run is its own too, never the user's.
  platform::SetRegistryRootForTests(TestSaveRoot() + "/registry");
  platform::SetHeadless(true);
  platform::ClearBoxAnswers();
  platform::ClearShownBoxes();
  platform::UseFakeClock(true);
  platform::SetFakeTime(1000);
  SetEventLock(false);
  ReleaseEventAll();
  FreeAllScriptThreads();
  FreeThreadArray();
  FreeAllObjects();
  FreeAllReadMarks();
  VarTableInit(EternalTable());
  VarTableInit(GlobalTable());
  ClearEnvValues();
  // Assigning a fresh value drops hooks that an earlier test installed.
  Hooks() = SchedulerHooks{};
  ClearSkipFlags();
  SetSkipMode(0);
  SetAutoAsSkip(false);
  SetFastModePreference(false);
  ForExec();
  SetScriptTimeSample(0);
  ForcePackagedMode(0);
  SetThreadIdCounter(0, false);
  ClearScripts();
  CloseAllTextFiles();
  SetObjectSource(&kSource);
  UnmountAllForTests();
}

int RunMain(const std::string& name) {
  // The thread is made current first because LoadObjectAndEnter is given only a name.
  SwitchScriptThread(CreateScriptThread(0));
  LoadObjectAndEnter(platform::Utf8ToCp932(name));
  return RunInterpreter();
}

// Prepares the thread without running it. The script must already be served. If no function has
// the hash, the pc stays as CreateScriptThread left it.
ScriptThread* StartMainAt(const std::string& script, const std::string& function) {
  ScriptObject* o = ReadObjectFile(platform::Utf8ToCp932(script));
  ScriptThread* t = CreateScriptThread(0);
  SwitchScriptThread(t);
  for (const FunctionEntry& e : o->functions)
    if (e.hash == Hash(function)) t->frames[0].pc = o->code_base + e.offset;
  return t;
}

ScriptThread* RunMainOneTurn(const std::string& source) {
  std::vector<uint8_t> bytes = kvoasm::AssembleOrThrow(source);
  ScriptObject probe;
  std::vector<uint8_t> code;
  std::string why;
  // This trial parse touches only local objects; the bytes are served once it has succeeded.
  if (!ParseObjectFile(bytes, &probe, &code, &why)) {
    ADD_FAILURE() << "the loader rejects the script: " << why;
    return nullptr;
  }
  AddScriptBytes("t", std::move(bytes));
  ScriptThread* t = StartMainAt("t", "main");
  RunThreadTurn();
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->state, kThreadEndRequested);
  return t;
}

// Each pass replaces the first brace pair with text that has no braces, so the loop ends. Every
// "{" needs a "}" after it, and braces inside script strings are replaced too.
std::string Fill(std::string src) {
  for (size_t p; (p = src.find('{')) != std::string::npos;) {
    size_t q = src.find('}', p);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", Hash(src.substr(p + 1, q - p - 1)));
    src.replace(p, q - p + 1, hex);
  }
  return src;
}

uint32_t Hash(std::string_view utf8) { return Crc32String(platform::Utf8ToCp932(utf8)); }

ValueCell* Global(std::string_view utf8) {
  uint32_t h = Hash(utf8);
  for (ValueCell& c : GlobalTable().cells)
    if (c.hash == h) return &c;
  return nullptr;
}

int32_t GlobalInt(std::string_view utf8) {
  ValueCell* c = Global(utf8);
  EXPECT_NE(c, nullptr) << utf8;
  if (!c) return INT32_MIN;
  EXPECT_EQ(c->type, kTypeInt) << utf8;
  return c->v.i;
}

float GlobalFloat(std::string_view utf8) {
  ValueCell* c = Global(utf8);
  EXPECT_NE(c, nullptr) << utf8;
  if (!c) return -1e30f;
  EXPECT_EQ(c->type, kTypeFloat) << utf8;
  return BitsToFloat(c->v.bits);
}

std::string GlobalText(std::string_view utf8) {
  ValueCell* c = Global(utf8);
  EXPECT_NE(c, nullptr) << utf8;
  if (!c) return "<missing>";
  EXPECT_EQ(c->type, kTypeString) << utf8;
  return platform::Cp932ToUtf8(CellText(*c));
}

std::vector<std::string> BoxTexts() {
  std::vector<std::string> out;
  for (const auto& b : platform::ShownBoxes()) out.push_back(platform::Cp932ToUtf8(b.text));
  return out;
}

void LogTest::SetUp() {
  VmTest::SetUp();
  char tmpl[] = "/tmp/tavoro-log-XXXXXX";
  // mkdtemp writes the final name into tmpl, which therefore has to be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  old_root_ = GetSaveRoot();
  SetSaveRoot(dir_);
  platform::SetFakeLocalTime({2012, 7, 6, 23, 59, 59, 5});
}

void LogTest::TearDown() {
  // The root goes back before the folder is deleted and before the base class resets, since
  // ResetVm would keep the deleted folder as root.
  SetSaveRoot(old_root_);
  std::filesystem::remove_all(dir_);
  VmTest::TearDown();
}

// Binary mode keeps the CR bytes that Log() checks. A missing file reads as empty text, so
// LogExists() tells the two apart.
std::string LogTest::RawLog() const {
  std::ifstream in(dir_ + "/debugout.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return platform::Cp932ToUtf8(s.str());
}

std::string LogTest::Log() const {
  std::string raw = RawLog(), out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Skips the CR of a pair so that only its LF is copied: "a\r\nb" becomes "a\nb". A CR without
    // an LF is kept.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    else if (raw[i] == '\n') ADD_FAILURE() << "a bare LF at byte " << i << " of the debug log";
    out.push_back(raw[i]);
  }
  return out;
}

bool LogTest::LogExists() const { return std::filesystem::exists(dir_ + "/debugout.log"); }

}  // namespace vmtest
