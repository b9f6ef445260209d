/*
 * Loads compiled scripts, checks them, and gives each load its own range in a 32-bit space of
 * script addresses. ReadObjectFile reuses a loaded script or reads the file; ParseObjectFile then
 * checks the header and the code, and AttachCode assigns the addresses. A reload adds a new range
 * and leaves the old one in place until FreeAllObjects. FindFunction and FindObjectByAddress
 * translate hashes and addresses, and the call builtins at the end use them to set the pc of a new
 * or reset frame. g_last and g_code_window cache one range and must be cleared whenever g_ranges
 * changes.
 */
#include "runtime/vm/object.h"

#include <algorithm>
#include <cstdio>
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
#include "platform/sys.h"
#include "shell/msgbox.h"

namespace {

// Every load of a script keeps its range: frames still running the code of
// an earlier load find their script (its name for errors, its read marks).
struct CodeRange {
  // base, end and code_end are script addresses, not pointers into memory.
  uint32_t base;
  uint32_t end;  // one past the last byte, the spare ones included
  uint32_t code_end;  // one past the last code byte
  // Held through a pointer so the vector stays put when g_ranges grows and moves its elements;
  // ScriptObject::code points straight at it.
  std::unique_ptr<std::vector<uint8_t>> bytes;
  // Not owned. After a reload the old and the new range name the same object.
  ScriptObject* owner;
};

std::vector<CodeRange> g_ranges;          // sorted by base (bases only grow)
std::vector<ScriptObject*> g_objects;     // newest first
// Starting above 0 leaves address 0 free to mean "nothing": a pc that returns at once, a function
// not found, an empty call cache.
constexpr uint32_t kFirstCodeBase = 0x10000;
uint32_t g_next_base = kFirstCodeBase;
// Points into g_ranges, so adding a range can leave it dangling; AttachCode resets it for that
// reason.
const CodeRange* g_last = nullptr;
// While null, scripts come from the ordinary file lookup.
const ObjectSource* g_source = nullptr;

// Zero bytes added behind the code. CodeAtSlow lets reads run into them, while FindObjectByAddress
// does not count them as part of the script.
constexpr uint32_t kSpare = 32;
// Fifteen characters and the terminating zero; the comparison covers all 16 bytes.
const char kMagicPlain[16] = "TavoroObjV1.000";

uint32_t ReadU32(const uint8_t* p) {
  // Little-endian and byte by byte, so p needs no alignment: 10 00 01 00 reads as 0x00010010.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string HexWord(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

const CodeRange* RangeFor(uint32_t a) {
  if (g_last && a >= g_last->base && a < g_last->end) return g_last;
  // Finds the first range that starts after a; the one before it is the sole candidate. It may
  // still end before a, since gaps lie between ranges, and then the address belongs to nothing.
  auto it = std::upper_bound(g_ranges.begin(), g_ranges.end(), a,
                             [](uint32_t x, const CodeRange& r) { return x < r.base; });
  if (it == g_ranges.begin()) return nullptr;
  --it;
  if (a >= it->end) return nullptr;
  // The cached range and the window are set together here and cleared together elsewhere, which is
  // why the early return above need not refresh the window.
  g_last = &*it;
  g_code_window = CodeWindow{it->base, it->end - it->base, it->bytes->data()};
  return g_last;
}

// One instruction of the code: its opcode, where its operands start and
// where it ends.
struct Decoded {
  uint16_t op;
  // Offsets from the start of the code, not script addresses.
  uint32_t at, end;
  OperandShape sh;
};

// Decodes the instruction at pc; false when it is cut short by the end.
bool DecodeAt(const uint8_t* code, uint32_t size, uint32_t pc, Decoded* d) {
  // pc must not exceed size, or the unsigned difference wraps; both callers test pc < size first.
  if (size - pc < 2) return false;
  d->op = uint16_t(code[pc] | code[pc + 1] << 8);
  d->at = pc + 2;
  d->sh = ShapeOfInstruction(d->op);
  // Summed in 64 bits so that an offset near the top of the range cannot wrap past the check.
  if (uint64_t(d->at) + uint32_t(d->sh.fixed) > size) return false;
  d->end = d->at + uint32_t(d->sh.fixed);
  if (d->sh.counted) {
    // A counted instruction starts its operands with a 16-bit count, which its fixed part must
    // cover. With operands at 2, a fixed part of 2 bytes and three entries of 4 bytes, the end is
    // 4 + 12 = 16.
    uint32_t n = uint32_t(code[d->at] | code[d->at + 1] << 8);
    uint64_t total = uint64_t(d->end) + uint64_t(n) * uint32_t(d->sh.entry_bytes);
    if (total > size) return false;
    d->end = uint32_t(total);
  }
  return true;
}

// Walks the code once: every operand inside the code, every jump target on
// an instruction, call caches cleared (a file's own values are not trusted).
// A reason names the file offset (the code starts at `file_at`).
bool VerifyCode(std::vector<uint8_t>& code, uint32_t size, const ScriptObject& o, uint64_t file_at,
                std::string* why) {
  auto fail = [&](uint32_t at, const std::string& what) {
    *why = "offset " + std::to_string(file_at + at) + " (code " + std::to_string(at) + "): " + what;
    return false;
  };
  std::vector<bool> starts(size_t(size) + 1, false);
  struct Target {
    uint32_t from, to;
  };
  // Targets are collected and checked after the walk, because a forward jump aims at an
  // instruction not yet marked in `starts`.
  std::vector<Target> targets;
  uint32_t pc = 0;
  while (pc < size) {
    starts[pc] = true;
    Decoded d;
    if (!DecodeAt(code.data(), size, pc, &d))
      return fail(pc, size - pc < 2 ? "opcode cut short at the end of the code"
                                    : "operands run past the end of the code");
    // A table entry is relative to the end of that entry, not of the instruction. The unsigned sum
    // wraps, which makes backward jumps work: an entry at 20 holding 0xFFFFFFF0 (-16) leads to 24
    // - 16 = 8.
    if (d.op == kOpJumpTable)
      for (uint32_t e = d.at + 2; e < d.end; e += 4) targets.push_back({pc, e + 4 + ReadU32(&code[e])});
    // Other jumps are relative to the end of the whole instruction.
    if (d.sh.jump_at >= 0) targets.push_back({pc, d.end + ReadU32(&code[d.at + uint32_t(d.sh.jump_at)])});
    if (d.sh.cache_at >= 0) std::memset(&code[d.at + uint32_t(d.sh.cache_at)], 0, 4);
    pc = d.end;
  }
  // A jump to before the code wraps to a huge number and fails the size test. The offset just past
  // the last instruction is refused as well.
  auto on_instruction = [&](uint32_t t) { return t < size && starts[t]; };
  for (const Target& t : targets)
    if (!on_instruction(t.to))
      return fail(t.from, "jump to code offset " + std::to_string(int32_t(t.to)) + ", not an instruction");
  for (const FunctionEntry& e : o.functions)
    if (!on_instruction(e.offset))
      return fail(e.offset, "function " + HexWord(e.hash) + " does not start on an instruction");
  if (o.entry >= 0 && !on_instruction(uint32_t(o.entry)))
    return fail(uint32_t(o.entry), "the entry does not start on an instruction");
  return true;
}

// Call sites keep the address they found. When a reload replaces a script's
// code, the sites that point into the old code look their function up again,
// so every later call runs the new code; frames already inside the old code
// finish there.
void ForgetCallsInto(uint32_t base, uint32_t end) {
  // Replaced ranges are walked too, since frames still running in them can make further calls.
  for (CodeRange& r : g_ranges) {
    uint8_t* code = r.bytes->data();
    // Stops at code_end: the spare zeros behind it are not instructions and must not be decoded.
    uint32_t size = r.code_end - r.base;
    Decoded d;
    for (uint32_t pc = 0; pc < size && DecodeAt(code, size, pc, &d); pc = d.end) {
      if (d.sh.cache_at < 0) continue;
      uint8_t* cache = code + d.at + uint32_t(d.sh.cache_at);
      uint32_t target = ReadU32(cache);
      if (target >= base && target < end) std::memset(cache, 0, 4);
    }
  }
}

}  // namespace

CodeWindow g_code_window;

uint8_t* CodeAtSlow(uint32_t address, uint32_t n) {
  const CodeRange* r = RangeFor(address);
  // Null when the address is in no range or the n bytes would leave it; the 64-bit sum keeps a
  // high address from wrapping. A returned pointer holds until FreeAllObjects.
  if (!r || uint64_t(address) + n > r->end) return nullptr;
  return r->bytes->data() + (address - r->base);
}

// The file holds a 16-byte magic, the entry at 16, the line count at 20, the function count at 24,
// then from 28 on 8 bytes per function (hash, offset), the code size and the code. Two functions
// put the code size at 44 and the code at 48. Bytes after the code are ignored. On failure out and
// code may be half filled, so callers should pass scratch objects.
bool ParseObjectFile(const std::vector<uint8_t>& f, ScriptObject* out, std::vector<uint8_t>* code,
                     std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  const std::string file_size = std::to_string(f.size());
  if (f.size() < 28) return fail("the header needs 28 bytes, the file has " + file_size);
  if (std::memcmp(f.data(), kMagicPlain, 16) != 0) return fail("offset 0: not a \"TavoroObjV1.000\" file");
  int32_t entry = static_cast<int32_t>(ReadU32(&f[16]));
  uint32_t lines = ReadU32(&f[20]);
  uint32_t n = ReadU32(&f[24]);
  // Computed in 64 bits: a large function count times 8 would wrap in 32 and slip past the size
  // check.
  uint64_t table_end = 28 + uint64_t(n) * 8;
  if (table_end + 4 > f.size())
    return fail("offset 24: " + std::to_string(n) + " functions and the code size need " +
                std::to_string(table_end + 4) + " bytes, the file has " + file_size);
  uint32_t size = ReadU32(&f[table_end]);
  if (table_end + 4 + uint64_t(size) > f.size())
    return fail("offset " + std::to_string(table_end) + ": " + std::to_string(size) + " bytes of code need " +
                std::to_string(table_end + 4 + uint64_t(size)) + " bytes, the file has " + file_size);
  // -1 stands for a script without an entry; other values must lie inside the code.
  if (entry != -1 && (entry < 0 || uint32_t(entry) >= size))
    return fail("offset 16: entry " + std::to_string(entry) + " outside the " + std::to_string(size) +
                " bytes of code");
  out->functions.clear();
  // Comes after the size check, so a false count in the header cannot cause a huge allocation.
  out->functions.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* p = &f[28 + size_t(k) * 8];
    FunctionEntry e{ReadU32(p), ReadU32(p + 4)};
    if (e.offset >= size)
      return fail("offset " + std::to_string(28 + uint64_t(k) * 8) + ": function " + HexWord(e.hash) +
                  " at code offset " + std::to_string(e.offset) + " outside the " + std::to_string(size) +
                  " bytes of code");
    out->functions.push_back(e);
  }
  out->entry = entry;
  out->line_count = lines;
  out->function_count = n;
  out->code_size = size;
  code->assign(f.begin() + long(table_end + 4), f.begin() + long(table_end + 4 + size));
  std::string reason;
  if (!VerifyCode(*code, size, *out, table_end + 4, &reason)) return fail(reason);
  // Added after the check; code_size keeps the length without them.
  code->resize(size_t(size) + kSpare, 0);
  return true;
}

void AttachCode(ScriptObject* obj, std::vector<uint8_t> code) {
  // obj->code_size must be set before this call, as code_end is derived from it; size includes the
  // spare bytes. A first script of 0x120 bytes takes 0x10000 to 0x10120, and the next base becomes
  // 0x10300. The 0x200 in the test below covers the gap and the rounding, at most 0x1FF together.
  uint32_t size = static_cast<uint32_t>(code.size());
  // Addresses are never reused while any script is loaded; once all are
  // freed the space starts again. Running out of it ends the run.
  if (uint64_t(g_next_base) + size + 0x200 > 0xFFFFFFFFu) {
    if (g_ranges.empty()) g_next_base = kFirstCodeBase;
    if (!g_ranges.empty() || uint64_t(g_next_base) + size + 0x200 > 0xFFFFFFFFu) {
      ReportLoadFailure(std::string(obj->name) + ": no code addresses left for " + std::to_string(size) + " bytes");
      ErrorBox(SJ("TavoroObj : ファイル [%s] の読み込みで失敗しました"), obj->name);
      platform::ExitProcess(-1);
    }
  }
  CodeRange r;
  r.base = g_next_base;
  r.end = r.base + size;
  r.bytes = std::make_unique<std::vector<uint8_t>>(std::move(code));
  r.owner = obj;
  r.code_end = r.base + std::min(obj->code_size, size);
  // Never reused: the next script starts past this one and a guard gap.
  g_next_base = (r.end + 0x100 + 0xFF) & ~0xFFu;
  obj->code_base = r.base;
  obj->code = r.bytes.get();
  g_ranges.push_back(std::move(r));
  g_last = nullptr;
  g_code_window = {};
}

void SetObjectSource(const ObjectSource* source) { g_source = source; }
void SetNextCodeBaseForTests(uint32_t base) { g_next_base = base; }

static bool LookupExists(std::string_view name) { return FileExists(name); }
static uint64_t LookupTime(std::string_view name) { return GetFileWriteTime(name); }
static bool LookupRead(std::string_view name, std::vector<uint8_t>* out) {
  ResourceStream s = TryOpenResource(name, "rb");
  return s && s.ReadAll(out);
}

ObjectSource DefaultObjectSource() { return ObjectSource{LookupExists, LookupTime, LookupRead}; }

std::string ObjectNameFor(std::string_view sjis_name) {
  std::string_view base = platform::SjisStripExtension(platform::SjisBaseName(sjis_name));
  // Folder and extension are dropped, so "start.txt" becomes "START.KVO". Scripts of the same name
  // in different folders are therefore one and the same object.
  return platform::SjisUpper(base) + ".KVO";
}

static ScriptObject* FindLoaded(const std::string& name) {
  for (ScriptObject* o : g_objects)
    if (platform::SjisCompareNoCase(o->name, name) == 0) return o;
  return nullptr;
}

static void MountScenarioArchives() {
  // The results are not looked at: an archive that fails to open just leaves the following lookup
  // without a hit.
  ArcOpen("scenario", false);
  for (int k = 9; k >= 1; --k) ArcOpen("scenario" + std::to_string(k), false);
}

// What a name too long to be loaded gives: no code, no entry, in no list.
static ScriptObject g_unloadable;

bool IsUnloadable(const ScriptObject* o) { return o == &g_unloadable; }

ScriptObject* ReadObjectFile(std::string_view sjis_name) {
  // The result is not null: a loaded script, a fresh one, or g_unloadable for a name that is too
  // long. Other failures are reported and the loop tries again, so callers need no error path for
  // them.
  std::string name = ObjectNameFor(sjis_name);
  if (name.size() > 127) {
    // Reported as too long only: a shortened name would load another file.
    ScriptError(SJ("ファイル名[%s]が長すぎます%d文字以内にしてください。"), name.c_str(), 127);
    g_unloadable = ScriptObject{};
    // SjisCutLength picks the cut so that a double-byte character is not split; the terminator is
    // copied along.
    name.resize(platform::SjisCutLength(name, 127));
    std::memcpy(g_unloadable.name, name.c_str(), name.size() + 1);
    return &g_unloadable;
  }
  ObjectSource src = g_source ? *g_source : DefaultObjectSource();
  ScriptObject* obj = FindLoaded(name);
  // A loaded script is reused while the lookup reports the time it was read
  // at: 0 for an archive member, and 0 again once its archive is released.
  if (obj && src.time(name) == obj->file_time) return obj;
  bool in_list = obj != nullptr;
  for (;;) {
    // Archives are mounted only after a miss, and again on each retry that misses.
    bool found = src.exists(name);
    if (!found) {
      MountScenarioArchives();
      found = src.exists(name);
    }
    std::string why = name + ": not found (no loose file and no mounted source holds it)";
    if (found) {
      uint64_t time = src.time(name);
      // Asked again because the mounting or a retry may have brought back the very file that is
      // already loaded.
      if (in_list && obj->file_time == time) return obj;
      std::vector<uint8_t> bytes;
      // Parsed into locals, so a broken file leaves the loaded script as it was.
      ScriptObject fresh;
      std::vector<uint8_t> code;
      std::string where = name;
      if (!g_source) where += " (" + platform::Utf8ToCp932(ResolveFilePath(name)) + ")";
      std::string parse_why;
      if (!src.read(name, &bytes)) {
        why = where + ": cannot be read";
      } else if (!ParseObjectFile(bytes, &fresh, &code, &parse_why)) {
        why = where + ": " + parse_why;
      } else {
        // Noted before the object is overwritten, because the assignment also replaces its code
        // pointer and base.
        uint32_t old_base = 0, old_end = 0;
        if (obj && obj->code) {
          old_base = obj->code_base;
          old_end = obj->code_base + uint32_t(obj->code->size());
        }
        // A reload fills the existing object, so pointers to the script held elsewhere stay valid.
        // Name, hash and time are set after the assignment, which would otherwise wipe them.
        if (!obj) obj = new ScriptObject;
        *obj = std::move(fresh);
        std::memcpy(obj->name, name.c_str(), name.size() + 1);
        obj->name_hash = Crc32String(name);
        obj->file_time = time;
        AttachCode(obj, std::move(code));
        // On a first load old_end is 0 and there are no old call sites to clear.
        if (old_end) ForgetCallsInto(old_base, old_end);
        // A new script goes to the front, where FindFunction meets it first; a reloaded one keeps
        // its place.
        if (!in_list) g_objects.insert(g_objects.begin(), obj);
        in_list = true;
        obj->read_mark = AttachReadMark(obj->name, obj->line_count);
        return obj;
      }
    }
    ReportLoadFailure(why);
    ErrorBoxRetry(SJ("TavoroObj : ファイル [%s] の読み込みで失敗しました"),
                  std::string(sjis_name).c_str());
  }
}

void LoadObjectAndEnter(std::string_view sjis_name) {
  ScriptObject* o = ReadObjectFile(sjis_name);
  ScriptThread* t = CurrentThread();
  // All earlier frames of the thread are given up here, so whatever the caller still needs must be
  // off the stack beforehand.
  ResetThreadStack(t);
  if (o->entry < 0) {
    if (!IsUnloadable(o))  // a name too long was reported already
      ScriptError(SJ("[%s]実行関数が設定されていません。"), std::string(sjis_name).c_str());
    CurrentFrame()->pc = 0;  // returns at once instead of running outside the code
    return;
  }
  CurrentFrame()->pc = o->code_base + uint32_t(o->entry);
}

static uint32_t SearchFunctions(const ScriptObject* o, uint32_t hash) {
  // With a repeated hash the first entry wins. The 0 for "not found" cannot be mistaken for a
  // function, as code addresses start at 0x10000.
  for (const FunctionEntry& e : o->functions)
    if (e.hash == hash) return o->code_base + e.offset;
  return 0;
}

uint32_t FindFunction(uint32_t hash) {
  // Leaves the loop only with an address: after a report the search starts over. The script that
  // the current pc lies in comes first, so its own function wins over one with the same hash
  // elsewhere; then the others follow, newest first.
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
  const CodeRange* r = RangeFor(a);
  // Spare bytes and gaps give null, and so does a pc of 0.
  return r && a < r->code_end ? r->owner : nullptr;
}

ScriptObject* FindCurrentObject() {
  ScriptThread* t = CurrentThread();
  return t ? FindObjectByAddress(t->frames[t->depth].pc) : nullptr;
}

const std::vector<ScriptObject*>& LoadedObjects() { return g_objects; }
ScriptObject* FirstObject() { return g_objects.empty() ? nullptr : g_objects.front(); }

void FreeAllObjects() {
  // Objects and ranges go together, since each points to the other. Addresses kept from before
  // resolve to nothing afterwards. g_next_base is left alone; AttachCode restarts it once the
  // space has run out.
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
  // Copied before the pop, which may release the string behind the view. An empty stack gives an
  // empty name.
  std::string s(c ? CellText(*c) : std::string_view());
  if (c) PopValue();
  return s;
}

uint32_t PopHash() {
  ValueCell* c = StackTop();
  // Takes the raw bits of a plain value; a string, an array or an empty stack gives hash 0.
  uint32_t h = (c && !IsObjectType(c->type)) ? c->v.bits : 0;
  if (c) PopValue();
  return h;
}

// Moves the remaining argc arguments and their count into a new frame.
void EnterCall(int remaining, int discard) {
  ScriptThread* t = CurrentThread();
  // Stored in the caller's frame, so it has to happen before PushFrame changes the depth.
  t->frames[t->depth].discard = discard ? 1 : 0;
  PushInt(remaining);
  PushFrame(t);
  t->frames[t->depth - 1].top -= uint32_t(remaining + 1);
}

void CallScript(const std::string& name, int remaining, int discard, bool sub, uint32_t hash) {
  EnterCall(remaining, discard);
  // Runs before the lookup, so a file it refreshes is seen with its new time.
  if (g_load_object) g_load_object(name);
  ScriptObject* o = ReadObjectFile(name);
  CallFrame* f = CurrentFrame();
  if (IsUnloadable(o)) {
    f->pc = 0;  // the call returns at once
    return;
  }
  if (sub) {
    // The pc is first put inside the named script, at its start if there is no entry, because
    // FindFunction begins with the script the pc points into. Without this the caller's own
    // function of that hash could be taken.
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
    // Lowering top instead of popping leaves the cells' references alive; the vector carries them
    // until Restart pushes them back. Fewer cells than asked for end the loop early.
    --CurrentFrame()->top;
  }
  return cells;  // first argument first
}

void Restart(std::vector<ValueCell> args) {
  // Pushed back last argument first so the first ends up below the count.
  for (auto it = args.rbegin(); it != args.rend(); ++it) PushValue(*it);
  PushInt(int32_t(args.size()));
  CallFrame* f = CurrentFrame();
  // The arguments and their count end up below base. From an empty stack, two arguments and the
  // count put base at 3.
  f->base = f->top;
  SetExecState(kExecYield);
}

}  // namespace

void SetLoadObjectHook(void (*hook)(const std::string&)) { g_load_object = hook; }
auto GetLoadObjectHook() -> void (*)(const std::string&) { return g_load_object; }

void call(int argc, int discard) {
  if (argc < 1) {
    ScriptError("%s", SJ("call : 引数が不足しています"));
    // A caller that expects a result still gets one, so its stack stays balanced.
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  CallScript(name, argc - 1, discard, false, 0);
}

void load_library(int argc, int discard) {
  if (argc < 1) {
    ScriptError("%s", SJ("load_library : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  CallScript(name, argc - 1, discard, false, 0);
}

void call_sub(int argc, int discard) {
  if (argc < 2) {
    ScriptError("%s", SJ("call_sub : 引数が不足しています"));
    while (argc-- > 0) PopValue();
    if (!discard) PushInt(0);
    return;
  }
  // The name lies on top, the function hash under it, and the arguments for the function below
  // both.
  std::string name = PopName();
  uint32_t hash = PopHash();
  CallScript(name, argc - 2, discard, true, hash);
}

void call_sub_str(int argc, int discard) {
  if (argc < 2) {
    ScriptError("%s", SJ("call_sub_str : 引数が不足しています"));
    while (argc-- > 0) PopValue();
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  std::string func = PopName();
  // The function name is hashed as written, without changing its case here.
  CallScript(name, argc - 2, discard, true, Crc32String(func));
}

void exec(int argc, int discard) {
  if (argc < 1) {
    ScriptError("%s", SJ("exec : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  std::string name = PopName();
  // The arguments must leave the stack before LoadObjectAndEnter resets it. No frame is pushed:
  // the new script replaces the caller, so discard matters only for the error above.
  std::vector<ValueCell> args = TakeArgs(argc - 1);
  if (g_load_object) g_load_object(name);
  LoadObjectAndEnter(name);
  Restart(std::move(args));
}

void exec_func(int argc, int discard) {
  if (argc < 1) {
    ScriptError("%s", SJ("exec_func : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  uint32_t hash = PopHash();
  // Hash and arguments are both taken before the reset below, which would drop them. The function
  // is looked up afterwards, for the one frame that remains.
  std::vector<ValueCell> args = TakeArgs(argc - 1);
  ResetThreadStack(CurrentThread());
  CurrentFrame()->pc = FindFunction(hash);
  Restart(std::move(args));
}
