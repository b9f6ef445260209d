#include "runtime/vm/object.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/opcodes.h"
#include "runtime/vm/thread.h"
#include "shell/msgbox.h"

namespace {

struct CodeRange {
  uint32_t base;
  uint32_t end;  // one past the last code byte
  std::unique_ptr<std::vector<uint8_t>> bytes;
};

std::vector<CodeRange> g_ranges;          // sorted by base (bases only grow)
std::vector<ScriptObject*> g_objects;     // newest first
uint32_t g_next_base = 0x10000;
const CodeRange* g_last = nullptr;
const ObjectSource* g_source = nullptr;

constexpr uint32_t kSpare = 32;
const char kMagicPlain[16] = "TavoroObjV1.000";

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const CodeRange* RangeFor(uint32_t a) {
  if (g_last && a >= g_last->base && a < g_last->end) return g_last;
  auto it = std::upper_bound(g_ranges.begin(), g_ranges.end(), a,
                             [](uint32_t x, const CodeRange& r) { return x < r.base; });
  if (it == g_ranges.begin()) return nullptr;
  --it;
  if (a >= it->end) return nullptr;
  g_last = &*it;
  g_code_window = CodeWindow{it->base, it->end - it->base, it->bytes->data()};
  return g_last;
}

// Walks the code once: every operand inside the code, every jump target on
// an instruction, call caches cleared (a file's own values are not trusted).
bool VerifyCode(std::vector<uint8_t>& code, uint32_t size, const ScriptObject& o, std::string* why) {
  std::vector<bool> starts(size_t(size) + 1, false);
  std::vector<uint32_t> targets;
  uint32_t pc = 0;
  while (pc < size) {
    starts[pc] = true;
    if (size - pc < 2) return *why = "truncated opcode", false;
    uint16_t op = uint16_t(code[pc] | code[pc + 1] << 8);
    uint32_t at = pc + 2;
    OperandShape sh = ShapeOfInstruction(op);
    if (uint64_t(at) + uint32_t(sh.fixed) > size) return *why = "operand past the end", false;
    uint32_t end = at + uint32_t(sh.fixed);
    if (sh.counted) {
      uint32_t n = uint32_t(code[at] | code[at + 1] << 8);
      uint64_t total = uint64_t(end) + uint64_t(n) * uint32_t(sh.entry_bytes);
      if (total > size) return *why = "operand past the end", false;
      if (op == kOpJumpTable)
        for (uint32_t k = 0; k < n; ++k) {
          uint32_t e = end + k * 4;
          targets.push_back(e + 4 + ReadU32(&code[e]));
        }
      end = uint32_t(total);
    }
    if (sh.jump_at >= 0) targets.push_back(end + ReadU32(&code[at + uint32_t(sh.jump_at)]));
    if (sh.cache_at >= 0) std::memset(&code[at + uint32_t(sh.cache_at)], 0, 4);
    pc = end;
  }
  auto on_instruction = [&](uint32_t t) { return t < size && starts[t]; };
  for (uint32_t t : targets)
    if (!on_instruction(t)) return *why = "jump outside the code", false;
  for (const FunctionEntry& e : o.functions)
    if (!on_instruction(e.offset)) return *why = "function outside the code", false;
  if (o.entry >= 0 && !on_instruction(uint32_t(o.entry))) return *why = "entry outside the code", false;
  return true;
}

}  // namespace

CodeWindow g_code_window;

uint8_t* CodeAtSlow(uint32_t address, uint32_t n) {
  const CodeRange* r = RangeFor(address);
  if (!r || uint64_t(address) + n > r->end) return nullptr;
  return r->bytes->data() + (address - r->base);
}

bool ParseObjectFile(const std::vector<uint8_t>& f, ScriptObject* out, std::vector<uint8_t>* code,
                     std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (f.size() < 28) return fail("short header");
  if (std::memcmp(f.data(), kMagicPlain, 16) != 0) return fail("unknown magic");
  int32_t entry = static_cast<int32_t>(ReadU32(&f[16]));
  uint32_t lines = ReadU32(&f[20]);
  uint32_t n = ReadU32(&f[24]);
  uint64_t table_end = 28 + uint64_t(n) * 8;
  if (table_end + 4 > f.size()) return fail("short function table");
  uint32_t size = ReadU32(&f[table_end]);
  if (table_end + 4 + uint64_t(size) > f.size()) return fail("short code");
  if (entry != -1 && (entry < 0 || uint32_t(entry) >= size)) return fail("entry outside the code");
  out->functions.clear();
  out->functions.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* p = &f[28 + size_t(k) * 8];
    FunctionEntry e{ReadU32(p), ReadU32(p + 4)};
    if (e.offset >= size) return fail("function outside the code");
    out->functions.push_back(e);
  }
  out->entry = entry;
  out->line_count = lines;
  out->function_count = n;
  out->code_size = size;
  code->assign(f.begin() + long(table_end + 4), f.begin() + long(table_end + 4 + size));
  std::string reason;
  if (!VerifyCode(*code, size, *out, &reason)) return fail(reason.c_str());
  code->resize(size_t(size) + kSpare, 0);
  return true;
}

void AttachCode(ScriptObject* obj, std::vector<uint8_t> code) {
  uint32_t size = static_cast<uint32_t>(code.size());
  CodeRange r;
  r.base = g_next_base;
  r.end = r.base + size;
  r.bytes = std::make_unique<std::vector<uint8_t>>(std::move(code));
  // Never reused: the next script starts past this one and a guard gap.
  g_next_base = (r.end + 0x100 + 0xFF) & ~0xFFu;
  obj->code_base = r.base;
  obj->code = r.bytes.get();
  g_ranges.push_back(std::move(r));
  g_last = nullptr;
  g_code_window = {};
}

void SetObjectSource(const ObjectSource* source) { g_source = source; }

static bool LookupExists(std::string_view name) { return FileExists(name); }
static uint64_t LookupTime(std::string_view name) { return GetFileWriteTime(name); }
static bool LookupRead(std::string_view name, std::vector<uint8_t>* out) {
  ResourceStream s = TryOpenResource(name, "rb");
  return s && s.ReadAll(out);
}

ObjectSource DefaultObjectSource() { return ObjectSource{LookupExists, LookupTime, LookupRead}; }

std::string ObjectNameFor(std::string_view sjis_name) {
  std::string_view base = platform::SjisStripExtension(platform::SjisBaseName(sjis_name));
  return platform::SjisUpper(base) + ".KVO";
}

static ScriptObject* FindLoaded(const std::string& name) {
  for (ScriptObject* o : g_objects)
    if (platform::SjisCompareNoCase(o->name, name) == 0) return o;
  return nullptr;
}

static void MountScenarioArchives() {
  ArcOpen("scenario", false);
  for (int k = 9; k >= 1; --k) ArcOpen("scenario" + std::to_string(k), false);
}

ScriptObject* ReadObjectFile(std::string_view sjis_name) {
  std::string name = ObjectNameFor(sjis_name);
  if (name.size() > 127) {
    ScriptError(SJ("ファイル名[%s]が長すぎます%d文字以内にしてください。"), name.c_str(), 127);
    name.resize(platform::SjisCutLength(name, 127));
  }
  ObjectSource src = g_source ? *g_source : DefaultObjectSource();
  ScriptObject* obj = FindLoaded(name);
  bool in_list = obj != nullptr;
  for (;;) {
    bool found = src.exists(name);
    if (!found) {
      MountScenarioArchives();
      found = src.exists(name);
    }
    if (found) {
      uint64_t time = src.time(name);
      if (in_list && obj->file_time == time) return obj;
      std::vector<uint8_t> bytes;
      ScriptObject fresh;
      std::vector<uint8_t> code;
      if (src.read(name, &bytes) && ParseObjectFile(bytes, &fresh, &code, nullptr)) {
        if (!obj) obj = new ScriptObject;
        *obj = std::move(fresh);
        std::memcpy(obj->name, name.c_str(), name.size() + 1);
        obj->name_hash = Crc32String(name);
        obj->file_time = time;
        AttachCode(obj, std::move(code));
        if (!in_list) g_objects.insert(g_objects.begin(), obj);
        in_list = true;
        obj->read_mark = AttachReadMark(obj->name, obj->line_count);
        return obj;
      }
    }
    ErrorBoxRetry(SJ("TavoroObj : ファイル [%s] の読み込みで失敗しました"),
                  std::string(sjis_name).c_str());
  }
}

void LoadObjectAndEnter(std::string_view sjis_name) {
  ScriptObject* o = ReadObjectFile(sjis_name);
  ScriptThread* t = CurrentThread();
  ResetThreadStack(t);
  if (o->entry < 0) {
    ScriptError(SJ("[%s]実行関数が設定されていません。"), std::string(sjis_name).c_str());
    CurrentFrame()->pc = 0;  // returns at once instead of running outside the code
    return;
  }
  CurrentFrame()->pc = o->code_base + uint32_t(o->entry);
}

static uint32_t SearchFunctions(const ScriptObject* o, uint32_t hash) {
  for (const FunctionEntry& e : o->functions)
    if (e.hash == hash) return o->code_base + e.offset;
  return 0;
}

uint32_t FindFunction(uint32_t hash) {
  for (;;) {
    ScriptThread* t = CurrentThread();
    ScriptObject* here = t ? FindObjectByAddress(t->frames[t->depth].pc) : nullptr;
    if (here)
      if (uint32_t a = SearchFunctions(here, hash)) return a;
    for (ScriptObject* o : g_objects)
      if (uint32_t a = SearchFunctions(o, hash)) return a;
    ForcePackagedMode(0);
    ScriptError(SJ("関数 [%08X] がメモリ上に発見できませんでした。\n関数が存在する場合には、$load_libraryを忘れていませんか？\nグループ指定(@～～)は正しく行われていますか？"),
                hash);
  }
}

ScriptObject* FindObjectByAddress(uint32_t a) {
  for (ScriptObject* o : g_objects)
    if (a >= o->code_base && a < o->code_base + o->code_size) return o;
  return nullptr;
}

ScriptObject* FindCurrentObject() {
  ScriptThread* t = CurrentThread();
  return t ? FindObjectByAddress(t->frames[t->depth].pc) : nullptr;
}

const std::vector<ScriptObject*>& LoadedObjects() { return g_objects; }
ScriptObject* FirstObject() { return g_objects.empty() ? nullptr : g_objects.front(); }

void FreeAllObjects() {
  for (ScriptObject* o : g_objects) delete o;
  g_objects.clear();
  g_ranges.clear();
  g_last = nullptr;
  g_code_window = {};
}

// --- the call builtins --------------------------------------------------------

namespace {

void (*g_load_object)(const std::string&) = nullptr;  // development refresh of a compiled file

std::string PopName() {
  ValueCell* c = StackTop();
  std::string s(c ? CellText(*c) : std::string_view());
  if (c) PopValue();
  return s;
}

uint32_t PopHash() {
  ValueCell* c = StackTop();
  uint32_t h = (c && !IsObjectType(c->type)) ? c->v.bits : 0;
  if (c) PopValue();
  return h;
}

// Moves the remaining argc arguments and their count into a new frame.
void EnterCall(int remaining, int discard) {
  ScriptThread* t = CurrentThread();
  t->frames[t->depth].discard = discard ? 1 : 0;
  PushInt(remaining);
  PushFrame(t);
  t->frames[t->depth - 1].top -= uint32_t(remaining + 1);
}

void CallScript(const std::string& name, int remaining, int discard, bool sub, uint32_t hash) {
  EnterCall(remaining, discard);
  if (g_load_object) g_load_object(name);
  ScriptObject* o = ReadObjectFile(name);
  CallFrame* f = CurrentFrame();
  if (sub) {
    f->pc = o->code_base + uint32_t(o->entry >= 0 ? o->entry : 0);
    f->pc = FindFunction(hash);
    return;
  }
  if (o->entry < 0) {
    ScriptError(SJ("[%s]実行関数が設定されていません。"), name.c_str());
    f->pc = 0;
    return;
  }
  f->pc = o->code_base + uint32_t(o->entry);
}

// Takes the remaining arguments off the stack without releasing them.
std::vector<ValueCell> TakeArgs(int n) {
  std::vector<ValueCell> cells;
  for (int k = 0; k < n; ++k) {
    ValueCell* c = StackTop();
    if (!c) break;
    cells.push_back(*c);
    --CurrentFrame()->top;
  }
  return cells;  // first argument first
}

void Restart(std::vector<ValueCell> args) {
  // Pushed back last argument first so the first ends up below the count.
  for (auto it = args.rbegin(); it != args.rend(); ++it) PushValue(*it);
  PushInt(int32_t(args.size()));
  CallFrame* f = CurrentFrame();
  f->base = f->top;
  SetExecState(kExecYield);
}

}  // namespace

void SetLoadObjectHook(void (*hook)(const std::string&)) { g_load_object = hook; }
auto GetLoadObjectHook() -> void (*)(const std::string&) { return g_load_object; }

void call(int argc, int discard) {
  if (argc < 1) {
    ScriptError(SJ("call : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  CallScript(name, argc - 1, discard, false, 0);
}

void load_library(int argc, int discard) {
  if (argc < 1) {
    ScriptError(SJ("load_library : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  CallScript(name, argc - 1, discard, false, 0);
}

void call_sub(int argc, int discard) {
  if (argc < 2) {
    ScriptError(SJ("call_sub : 引数が不足しています"));
    while (argc-- > 0) PopValue();
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  uint32_t hash = PopHash();
  CallScript(name, argc - 2, discard, true, hash);
}

void call_sub_str(int argc, int discard) {
  if (argc < 2) {
    ScriptError(SJ("call_sub_str : 引数が不足しています"));
    while (argc-- > 0) PopValue();
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  std::string func = PopName();
  CallScript(name, argc - 2, discard, true, Crc32String(func));
}

void exec(int argc, int discard) {
  if (argc < 1) {
    ScriptError(SJ("exec : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  std::vector<ValueCell> args = TakeArgs(argc - 1);
  if (g_load_object) g_load_object(name);
  LoadObjectAndEnter(name);
  Restart(std::move(args));
}

void exec_func(int argc, int discard) {
  if (argc < 1) {
    ScriptError(SJ("exec_func : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  uint32_t hash = PopHash();
  std::vector<ValueCell> args = TakeArgs(argc - 1);
  ResetThreadStack(CurrentThread());
  CurrentFrame()->pc = FindFunction(hash);
  Restart(std::move(args));
}
