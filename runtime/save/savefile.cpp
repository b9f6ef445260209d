/*
 * Turns the running script state into save files and back, and keeps the system file with the
 * eternal variables and the seen list. A save point clones the variables, stack and frames of
 * thread 0 into g_snap; writing a save later serialises that snapshot, not the live state. Loading
 * parses and checks the whole file first, and only then replaces the live tables. PoolWriter and
 * PoolReader are the two halves of one object format and must change together, as must the build
 * and parse functions. Value cells own references, so each table is released or handed over
 * exactly once.
 */
#include "runtime/save/savefile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "graphics/text/textwindow.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/le_bytes.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/save/save_internal.h"
#include "runtime/save/syscmd.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "shell/msgbox.h"

namespace {

// The one snapshot that saves are written from. Its header outlives ReleaseSnapshotTables, so the
// save comment stays when the tables go.
SaveSnapshot g_snap;
// False until the first reset has set up the whole header, and again after the stack has been
// freed at shutdown; ResetSnapshot picks its path by it.
bool g_snap_ready = false;
Thumbnail g_thumb;
uint32_t g_seen[kSeenListCount];
std::string g_pending_load;
// The sound block and text state of the last load wait here until the run loop asks for them
// through the shell hooks. A refused load leaves zeros.
uint8_t g_loaded_sound[kSoundBlockSize];
int32_t g_loaded_text_state = 0;
bool g_system_written = false;  // this run's own state is in the file: never read it back
bool g_bad_notice_given = false;

constexpr const char* kSystemFileName = "savedata\\tavoro_system.kss";
// 4,194,304 cells. The bound is checked before a stack is built from a file's count.
constexpr size_t kMaxStackCells = size_t(1) << 22;

// An English reason on standard error and in the debug log.
void Explain(const std::string& text) {
  std::fprintf(stderr, "tavoro: %s\n", text.c_str());
  DebugLogWrite(text);
}

// Despite the name this serves each type that holds no object: PoolReader::Load passes whatever
// scalar type the entry has.
ValueCell IntCell(uint32_t hash, int16_t type, int16_t scope, uint32_t bits) {
  ValueCell c{hash, type, scope, {0}};
  c.v.raw = bits;
  return c;
}

// Gives up one reference per cell. Where cells have been handed to another table, the vector must
// be cleared without this call, or the new owner's objects would be released.
void ReleaseCells(std::vector<ValueCell>& cells) {
  for (ValueCell& c : cells) ReleaseValue(c);
  cells.clear();
}

bool SaveDisabled() { return IsLoadSaveDisabled() == 1; }

// Asks for the path of a dummy file and drops its last two characters, the separator and the x:
// "root/savedata/x" gives "root/savedata".
std::string SaveFolder() {
  std::string p = SavePath("savedata\\x");
  return p.substr(0, p.size() - 2);
}

// Writes a whole file atomically under the save root, making "savedata" first;
// a failure leaves its reason in g_write_why.
std::string g_write_why;
// The folder's error is copied before the file is written, because the write may replace the last
// error. A folder failure alone does not stop the attempt: the folder may exist, or the path may
// lie elsewhere.
bool WriteSaveData(const std::string& path, const std::vector<uint8_t>& bytes) {
  bool folder = platform::MakeFolders(SaveFolder());
  std::string folder_why = folder ? std::string() : platform::LastWriteError();
  if (platform::WriteFileAtomic(path, bytes.data(), bytes.size())) return true;
  // A file the folder's failure kept from being written is explained by it.
  bool in_folder = path.rfind(SaveFolder() + "/", 0) == 0;
  g_write_why = !folder && in_folder ? folder_why : platform::LastWriteError();
  return false;
}

}  // namespace

// ---- the serialiser ---------------------------------------------------------------

int32_t PoolWriter::Find(const void* p) const {
  // -1 can mean "not written yet" because pool offsets start at 0.
  auto it = written_.find(p);
  return it == written_.end() ? -1 : it->second;
}

// Runs the real Write on a copy of the writer, so objects already in the pool cost nothing and
// this writer stays unchanged. The result counts pool bytes only, not the entries.
size_t PoolWriter::Measure(const std::vector<ValueCell>& cells) {
  PoolWriter probe = *this;
  std::vector<uint8_t> entries;
  size_t before = probe.pool_.size();
  probe.Write(cells, &entries);
  return probe.pool_.size() - before;
}

// The stored length counts the closing NUL: "abc" has length 4 and takes 12 + 4 = 16 bytes. The
// reader relies on the length being at least 1.
int32_t PoolWriter::StoreString(const StringObject* s) {
  int32_t off = int32_t(pool_.size());
  std::string_view text = s ? StringView(s) : std::string_view();
  PutU32(pool_, 0);  // reference count, ignored by readers
  PutU32(pool_, 0);  // mark, ignored
  PutU32(pool_, uint32_t(text.size() + 1));
  PutBytes(pool_, text.data(), text.size());
  pool_.push_back(0);
  return off;
}

// Objects are keyed by address, so two cells that share an array get the same offset and share it
// again after a load.
int32_t PoolWriter::Store(const ValueCell& c) {
  const void* key = c.type == kTypeString ? static_cast<const void*>(c.v.str)
                                          : static_cast<const void*>(c.v.arr);
  int32_t known = Find(key);
  if (known >= 0) return known;
  if (c.type == kTypeString) {
    int32_t off = StoreString(c.v.str);
    written_.emplace(key, off);
    return off;
  }
  const ArrayObject* a = c.v.arr;
  int32_t off = int32_t(pool_.size());
  written_.emplace(key, off);
  PutU32(pool_, 0);
  PutU32(pool_, 0);
  // An array cell without an object is written as 1 x 1 x 1 with one empty element, since the
  // reader refuses dimensions below 1.
  for (int k = 0; k < 3; ++k) PutU32(pool_, a ? uint32_t(a->dim[k]) : 1u);
  int32_t n = a ? a->count : 1;
  if (c.type != kTypeStringArray) {
    if (a) PutBytes(pool_, ArrayWords(const_cast<ArrayObject*>(a)), size_t(n) * 4);
    else PutU32(pool_, 0);
    // With this word a number array takes 24 + 4n bytes, the same as a string array, and the
    // reader can use one size check for both. A 2 x 3 x 1 array takes 48 bytes. Here the elements
    // start at byte 20, in a string array at byte 24.
    PutU32(pool_, 0);  // padding
    return off;
  }
  PutU32(pool_, 0);  // the ignored word
  size_t slots = pool_.size();
  // Space for all element offsets is reserved first, because the strings themselves are appended
  // behind it.
  pool_.resize(slots + size_t(n) * 4);
  for (int32_t k = 0; k < n; ++k) {
    const StringObject* e = a ? ArrayStrings(const_cast<ArrayObject*>(a))[k] : nullptr;
    int32_t eoff = -1;
    if (e) {
      eoff = Find(e);
      if (eoff < 0) {
        eoff = StoreString(e);
        written_.emplace(e, eoff);
      }
    }
    // The slot address is worked out anew from pool_.data() each time: StoreString grows the pool
    // and may have moved it. An offset of -1 marks an element without a string.
    SetU32(pool_.data() + slots + size_t(k) * 4, uint32_t(eoff));
  }
  return off;
}

// Each entry is four 32-bit words: hash, type and two more. An object puts its pool offset in the
// third word, a scalar its scope there and its value in the fourth.
void PoolWriter::Write(const std::vector<ValueCell>& cells, std::vector<uint8_t>* entries) {
  for (const ValueCell& c : cells) {
    PutU32(*entries, c.hash);
    PutU32(*entries, uint32_t(int32_t(c.type)));
    if (IsObjectType(c.type)) {
      PutU32(*entries, uint32_t(Store(c)));
      PutU32(*entries, 0);
    } else {
      PutU32(*entries, uint32_t(int32_t(c.scope)));
      PutU32(*entries, c.v.bits);
    }
  }
}

// Drops the reference the reader kept on each object it built. Objects placed in cells live on
// through the cells' own references; those left over from a failed read are freed here.
PoolReader::~PoolReader() {
  for (auto& [off, m] : made_) {
    ValueCell c{0, m.type, 0, {0}};
    if (m.type == kTypeString) c.v.str = static_cast<StringObject*>(m.obj);
    else c.v.arr = static_cast<ArrayObject*>(m.obj);
    ReleaseValue(c);
  }
}

// Keeps the first reason, so the innermost failure is the one reported.
bool PoolReader::Fail(std::string why) {
  if (why_.empty()) why_ = std::move(why);
  return false;
}

// Hands out one reference per call, which the caller owns. An offset met before gives the same
// object again, which restores sharing, and the type must match because the cast depends on it.
bool PoolReader::Object(int32_t off, int16_t type, ValueCell* out) {
  out->type = type;
  out->v.raw = 0;
  if (auto it = made_.find(off); it != made_.end()) {
    const Made& m = it->second;
    if (m.type != type)
      return Fail(Format("pool offset %d is used as type %d and type %d", off, m.type, type));
    if (type == kTypeString) out->v.str = static_cast<StringObject*>(m.obj);
    else out->v.arr = static_cast<ArrayObject*>(m.obj);
    AddRef(*out);
    return true;
  }
  size_t header = type == kTypeString ? 12 : 24;
  // The offset is compared before the subtraction, so size_ - off cannot wrap around. A header
  // must fit whole before any of its fields is read.
  if (off < 0 || size_t(off) > size_ || size_ - size_t(off) < header)
    return Fail(Format("pool offset %d is outside the %zu-byte pool", off, size_));
  const uint8_t* p = pool_ + off;
  size_t room = size_ - size_t(off) - header;
  // Each object of a written pool has bytes of its own: objects that overlap
  // would let a small file build far more than it holds.
  auto claim = [&](size_t bytes) {
    // built_ sums the bytes of the objects made so far. In a 48-byte pool one 2 x 3 x 1 array
    // claims everything, so a second object at another offset is refused even if its own bounds
    // are fine.
    if (bytes > size_ - built_) return false;
    built_ += bytes;
    return true;
  };
  if (type == kTypeString) {
    int32_t len = GetI32(p + 8);
    if (len < 1 || size_t(len) > room)
      return Fail(Format("string at pool offset %d has length %d beyond the pool", off, len));
    if (!claim(header + size_t(len)))
      return Fail(Format("string at pool offset %d overlaps other objects of the %zu-byte pool", off, size_));
    std::string_view text;
    if (!FieldText(p + 12, size_t(len), &text))
      return Fail(Format("string at pool offset %d has no terminating NUL", off));
    out->v.str = NewString(text);
  } else {
    int32_t d[3] = {GetI32(p + 8), GetI32(p + 12), GetI32(p + 16)};
    if (d[0] < 1 || d[1] < 1 || d[2] < 1)
      return Fail(Format("array at pool offset %d has dimensions %d x %d x %d", off, d[0], d[1], d[2]));
    // Three 31-bit sizes can overflow 64 bits.
    int64_t n = 0;
    if (__builtin_mul_overflow(int64_t(d[0]) * d[1], int64_t(d[2]), &n)) n = INT64_MAX;
    // Dividing the room instead of multiplying the count avoids another overflow. The check comes
    // before NewArray, so a false count cannot cause a huge allocation.
    if (n > int64_t(room / 4))
      return Fail(Format("array at pool offset %d has %lld elements beyond the pool", off, (long long)n));
    if (!claim(header + size_t(n) * 4))
      return Fail(Format("array at pool offset %d overlaps other objects of the %zu-byte pool", off, size_));
    out->v.arr = NewArray(type, d[0], d[1], d[2]);
    if (type != kTypeStringArray) std::memcpy(ArrayWords(out->v.arr), p + 20, size_t(n) * 4);
  }
  // Entered under its offset before the elements are read, so an element offset that points back
  // at this array fails the type check instead of recursing.
  made_.emplace(off, Made{type, type == kTypeString ? static_cast<void*>(out->v.str)
                                                   : static_cast<void*>(out->v.arr)});
  AddRef(*out);  // the reader's own reference keeps it until the set is done
  if (type == kTypeStringArray) {
    StringObject** e = ArrayStrings(out->v.arr);
    for (int32_t k = 0; k < out->v.arr->count; ++k) {
      int32_t eoff = GetI32(p + 24 + size_t(k) * 4);
      if (eoff == -1) continue;  // NewArray made it an empty string
      ValueCell s{};
      if (!Object(eoff, kTypeString, &s)) return false;
      // The empty string NewArray put here is released first. The reference from Object then moves
      // into the array without a further count.
      ReleaseString(e[k]);
      e[k] = s.v.str;
    }
  }
  return true;
}

bool PoolReader::Load(const uint8_t* entry, int16_t scope, ValueCell* out) {
  uint32_t hash = GetU32(entry);
  int32_t type = GetI32(entry + 4);
  // Checked on the full 32 bits, since narrowing to int16_t first could turn a bad type into a
  // valid one.
  if (type < kTypeInt || type > kTypeStringArray) return Fail(Format("entry has type %d", type));
  if (!IsObjectType(type)) {
    *out = IntCell(hash, int16_t(type), scope, GetU32(entry + 12));
    // The stored scope is ignored for scalars and objects alike; the cell gets the scope of the
    // table it is read into.
    return true;
  }
  ValueCell c{hash, int16_t(type), scope, {0}};
  if (!Object(GetI32(entry + 8), int16_t(type), &c)) {
    if (c.v.raw) ReleaseValue(c);  // a string array whose element was bad
    return false;
  }
  *out = c;
  return true;
}

// Strings are shared by counting a reference, arrays are copied, so later writes to a live array's
// elements do not reach the snapshot.
ValueCell CellCloner::Clone(const ValueCell& c) {
  ValueCell out = c;
  if (c.type == kTypeString) {
    if (c.v.str) ++c.v.str->refs;
    return out;
  }
  if (!IsObjectType(c.type) || !c.v.arr) return out;
  // A second cell with the same array gets the same copy. Without this map two names for one array
  // would become two separate arrays in the save.
  if (auto it = copies_.find(c.v.arr); it != copies_.end()) {
    ++it->second->refs;
    out.v.arr = it->second;
    return out;
  }
  ArrayObject* a = c.v.arr;
  ArrayObject* copy = NewArray(a->type, a->dim[0], a->dim[1], a->dim[2]);
  if (a->type == kTypeStringArray) {
    StringObject** from = ArrayStrings(a);
    StringObject** to = ArrayStrings(copy);
    for (int32_t k = 0; k < a->count; ++k) {
      // The new array's own element is released before the shared string takes its place, and the
      // shared one gains a reference for this copy.
      ReleaseString(to[k]);
      to[k] = from[k];
      if (to[k]) ++to[k]->refs;
    }
  } else {
    std::memcpy(ArrayWords(copy), ArrayWords(a), size_t(a->count) * 4);
  }
  copies_.emplace(a, copy);
  out.v.arr = copy;
  return out;
}

// ---- the save point --------------------------------------------------------------------

SaveSnapshot& GetSnapshot() { return g_snap; }
Thumbnail& GetThumbnail() { return g_thumb; }
uint32_t* SeenList() { return g_seen; }
bool HasSavePoint() { return g_snap.exists; }
void ClearSavePointFlag() { g_snap.exists = false; }

void FreeThumbnail() {
  g_thumb.width = g_thumb.height = 0;
  g_thumb.bgr.clear();
  g_thumb.bgr.shrink_to_fit();
}

std::string GetSaveComment() {
  std::string_view text;
  // A comment field without a closing NUL gives an empty comment rather than a read past the
  // field.
  if (!FieldText(g_snap.header + kHdrComment, kCommentSize, &text)) return {};
  return std::string(text);
}

void SetSaveComment(std::string_view sjis) {
  // Cut at the first NUL, then to at most kCommentSize - 1 bytes by the Shift_JIS cut, which
  // leaves a byte for the terminator that GetSaveComment and ParseSaveFile insist on.
  sjis = sjis.substr(0, sjis.find('\0'));
  SetField(g_snap.header + kHdrComment, kCommentSize,
           sjis.substr(0, platform::SjisCutLength(sjis, kCommentSize - 1)));
}

void ReleaseSnapshotTables() {
  ReleaseCells(g_snap.globals);
  ReleaseCells(g_snap.thread_globals);
  ReleaseCells(g_snap.stack);
  g_snap.frames.clear();
  g_snap.exists = false;
}

namespace {

// One frame as its record: offsets from the code of the script holding pc.
void PutFrameRecord(std::vector<uint8_t>& out, const CallFrame& f) {
  size_t at = out.size();
  out.resize(at + kFrameRecordSize);
  uint8_t* r = out.data() + at;
  // A frame whose pc belongs to no script keeps an empty name and zero offsets, the only form the
  // parser accepts for a frame without a script.
  ScriptObject* obj = f.pc ? FindObjectByAddress(f.pc) : nullptr;
  uint32_t base = obj ? obj->code_base : 0;
  if (obj) SetField(r, 128, obj->name);
  // Addresses are stored relative to the script, as it may be loaded elsewhere next time: with a
  // base of 5000, a pc of 5120 is stored as 120. An address of 0 stays 0 and means none.
  auto rel = [&](uint32_t a) { return obj && a ? a - base : 0u; };
  SetU32(r + 128, rel(f.pc));
  SetU32(r + 132, f.base);
  SetU32(r + 136, f.top);
  SetU32(r + 140, f.discard);
  SetU32(r + 144, uint32_t(f.line));
  SetU32(r + 148, rel(f.decide_handler));
  SetU32(r + 152, rel(f.cancel_handler));
  SetU32(r + 156, rel(f.skip_handler));
  SetU32(r + 160, rel(f.resume));
  SetU32(r + 164, rel(f.on_return));
}

}  // namespace

// Captures thread 0 whichever thread is running. Without a thread 0 the previous snapshot is kept.
void TakeSavePoint() {
  ScriptThread* t = FindScriptThread(0);
  if (!t) return;
  ReleaseSnapshotTables();
  uint8_t* h = g_snap.header;
  std::memcpy(h, kSaveMagic, 16);
  const CallFrame& top = t->frames[t->depth];
  // Kept within the allocated stack so that the copy loop below cannot run past its end.
  uint32_t stack_top = top.top <= t->stack.size() ? top.top : uint32_t(t->stack.size());
  SetU32(h + kHdrFrame, uint32_t(t->depth));
  SetU32(h + kHdrGlobals, uint32_t(GlobalTable().cells.size()));
  SetU32(h + kHdrThreadGlobals, uint32_t(t->vars.cells.size()));
  SetU32(h + kHdrStack, stack_top);
  // One cloner serves all three tables, so an array reached from both a global and the stack stays
  // a single array.
  CellCloner cloner;
  for (const ValueCell& c : GlobalTable().cells) g_snap.globals.push_back(cloner.Clone(c));
  for (const ValueCell& c : t->vars.cells) g_snap.thread_globals.push_back(cloner.Clone(c));
  for (uint32_t k = 0; k < stack_top; ++k) g_snap.stack.push_back(cloner.Clone(t->stack[k]));
  for (int k = 0; k <= t->depth; ++k) PutFrameRecord(g_snap.frames, t->frames[k]);
  // Zeroed first so that an empty sound hook leaves silence in the save, not the block of an
  // earlier save point.
  std::memset(h + kHdrSound, 0, kSoundBlockSize);
  if (GetSaveHooks().store_sound_state) GetSaveHooks().store_sound_state(h + kHdrSound);
  int shown = GetSaveHooks().is_text_window_shown ? GetSaveHooks().is_text_window_shown() : 0;
  SetU32(h + kHdrTextWindow, uint32_t(shown));
  ReadBacklogBytes(h + kHdrBacklog);
  // A restored save runs this very builtin call again (a frame without code stays at 0).
  uint8_t* rec = g_snap.frames.data() + size_t(t->depth) * kFrameRecordSize;
  // The pc is stepped back by 8, so a stored offset of 120 becomes 112. The test on the first name
  // byte spares frames without a script, whose offset must stay 0.
  if (rec[0] != 0) SetU32(rec + 128, GetU32(rec + 128) - 8);
  g_snap.exists = true;
}

namespace builtins {

// The comment is taken even when saving is off; only the snapshot depends on the two switches. The
// script always gets 0 back.
void save_point(int argc, int discard) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  uint32_t base = f.top - uint32_t(argc);
  if (argc >= 1) {
    const ValueCell& c = t->stack[base];
    if (c.type == kTypeString && c.v.str) SetSaveComment(StringBytes(c.v.str));
  }
  // The arguments stay on the stack for the snapshot: the restored call takes them again.
  if (IsSavingEnabled() && IsSaveMenuEnabled()) TakeSavePoint();
  PushInt(0);
  DropBuiltinArgs(base, f.top, discard);
}

}  // namespace builtins

// ---- save files ------------------------------------------------------------------------

std::vector<uint8_t> BuildSaveFile() {
  // Works on a copy of the header, so sizes filled in here never change the snapshot.
  std::vector<uint8_t> out(g_snap.header, g_snap.header + kSaveHeaderSize);
  bool thumb = g_thumb.width > 0 && g_thumb.height > 0;
  SetU32(out.data() + kHdrThumbWidth, thumb ? uint32_t(g_thumb.width) : 0);
  SetU32(out.data() + kHdrThumbHeight, thumb ? uint32_t(g_thumb.height) : 0);
  // Counts are taken from the tables being written, since the parser finds the frames, entries and
  // pool purely by adding up sizes.
  SetU32(out.data() + kHdrGlobals, uint32_t(g_snap.globals.size()));
  SetU32(out.data() + kHdrThreadGlobals, uint32_t(g_snap.thread_globals.size()));
  SetU32(out.data() + kHdrStack, uint32_t(g_snap.stack.size()));
  // A single writer for the three tables lets them share pool objects. The order globals, thread
  // globals, stack is the order in which ParseSaveFile reads them back.
  PoolWriter w;
  std::vector<uint8_t> entries;
  w.Write(g_snap.globals, &entries);
  w.Write(g_snap.thread_globals, &entries);
  w.Write(g_snap.stack, &entries);
  // The pool size is known only after the three tables have been written.
  SetU32(out.data() + kHdrPool, uint32_t(w.pool().size()));
  out.reserve(out.size() + g_thumb.bgr.size() + g_snap.frames.size() + entries.size() + w.pool().size());
  if (thumb) PutBytes(out, g_thumb.bgr.data(), size_t(g_thumb.width) * size_t(g_thumb.height) * 3);
  // File order is header, thumbnail, frame records, entries, pool. No section stores its own
  // position, so this order is the format.
  PutBytes(out, g_snap.frames.data(), g_snap.frames.size());
  PutBytes(out, entries.data(), entries.size());
  PutBytes(out, w.pool().data(), w.pool().size());
  return out;
}

bool WriteSaveFile(const std::string& path) {
  // With saving disabled nothing is written and the call still counts as a success.
  if (SaveDisabled()) return true;
  bool ok = true;
  if (!g_snap.exists) {
    Explain("save to " + path + " skipped: there is no save point");
    ok = false;
  } else if (!WriteSaveData(path, BuildSaveFile())) {
    ErrorBox("%s", SJ("ファイルの書き込みでエラーが発生しました"));
    Explain("could not write the save file " + path + " (" + g_write_why + ")");
    ok = false;
  }
  // The system file is written even if the save itself failed, so the eternal variables and seen
  // list are not tied to the slot's fate.
  WriteSystemFile();
  return ok;
}

bool HasSaveMagic(const std::vector<uint8_t>& head) {
  return head.size() >= 16 && std::memcmp(head.data(), kSaveMagic, 16) == 0;
}

// Runs the complete parser, building and then releasing every object, so it applies the same file
// checks as a load. Whether the scripts exist and contain the offsets is checked only by
// LoadSaveFile.
bool SaveFileParses(const std::string& path) {
  std::vector<uint8_t> file;
  ParsedSave save;
  std::string why = "the file cannot be read";
  if (platform::ReadWholeFile(path, &file, nullptr) && ParseSaveFile(file, &save, &why)) return true;
  Explain("load of " + path + " refused: " + why);
  return false;
}

// Releases whatever is still held, including the partly filled tables of a failed parse.
// LoadSaveFile clears each table once its cells have moved on.
ParsedSave::~ParsedSave() {
  ReleaseCells(globals);
  ReleaseCells(thread_globals);
  ReleaseCells(stack);
}

namespace {

// A script name of a frame record: bounded, a plain file name.
bool PlainScriptName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  // The search must know Shift_JIS: the second byte of a character such as 表 (95 5C) equals a
  // backslash and would fail a plain byte search.
  if (platform::SjisFind(name, '\\') != std::string_view::npos) return false;
  if (platform::SjisFind(name, '/') != std::string_view::npos) return false;
  if (platform::SjisFindStr(name, "..") != std::string_view::npos) return false;
  if (platform::SjisFind(name, ':') != std::string_view::npos) return false;
  return true;
}

// The ten fields fill the first 1536 bytes of the block, and each needs a NUL inside its own
// width. The bytes after them are not checked.
bool SoundBlockBounded(const uint8_t* b) {
  static constexpr struct {
    size_t off, size;
  } kNames[] = {{0, 256}, {256, 256}, {512, 128}, {640, 128}, {768, 128},
                {896, 128}, {1024, 128}, {1152, 128}, {1280, 128}, {1408, 128}};
  std::string_view text;
  for (auto n : kNames)
    if (!FieldText(b + n.off, n.size, &text)) return false;
  return true;
}

}  // namespace

bool ParseSaveFile(const std::vector<uint8_t>& file, ParsedSave* out, std::string* why) {
  auto fail = [&](std::string w) {
    *why = std::move(w);
    return false;
  };
  if (file.size() < kSaveHeaderSize)
    return fail(Format("the file has %zu bytes, less than the %zu-byte header", file.size(), kSaveHeaderSize));
  if (!HasSaveMagic(file)) return fail("the magic at offset 0 is not \"TavoroSavV1.103\"");
  const uint8_t* h = file.data();
  // The header and thumbnail pointers lead into the file's bytes, so the vector must outlive the
  // ParsedSave. Both callers declare it first.
  out->header = h;
  std::string_view text;
  if (!FieldText(h + kHdrComment, kCommentSize, &text)) return fail("the comment at offset 16 has no NUL");
  int32_t F = GetI32(h + kHdrFrame), W = GetI32(h + kHdrThumbWidth), H = GetI32(h + kHdrThumbHeight);
  int32_t G = GetI32(h + kHdrGlobals), T = GetI32(h + kHdrThreadGlobals), L = GetI32(h + kHdrStack);
  int32_t P = GetI32(h + kHdrPool);
  // F is the index of the innermost frame, not a count: F = 0 means one frame record, and F + 1
  // records follow the thumbnail.
  if (F < 0 || F >= kMaxSaveFrames) return fail(Format("frame index %d at offset 144 is outside 0..255", F));
  if (W < 0 || H < 0 || W > kMaxThumbSide || H > kMaxThumbSide)
    return fail(Format("thumbnail size %d x %d at offset 148 is outside 0..4096", W, H));
  if (G < 0 || T < 0 || L < 0 || P < 0)
    return fail(Format("negative count at offset 156 (globals %d, thread globals %d, stack %d, pool %d)", G, T, L, P));
  if (size_t(L) > kMaxStackCells) return fail(Format("stack of %d cells at offset 164 is beyond the limit", L));
  if (!SoundBlockBounded(h + kHdrSound)) return fail("a sound name at offset 172 has no NUL");
  std::string backlog_why;
  if (!ValidateBacklog(h + kHdrBacklog, &backlog_why)) return fail("the backlog at offset 1952: " + backlog_why);
  // Done in 64 bits. The largest picture, 4096 x 4096, takes 50,331,648 bytes; if either side is 0
  // there are no picture bytes.
  uint64_t thumb = W ? uint64_t(W) * uint64_t(H) * 3 : 0;
  uint64_t need = kSaveHeaderSize + thumb + kFrameRecordSize * uint64_t(F + 1) +
                  kEntrySize * (uint64_t(G) + uint64_t(T) + uint64_t(L)) + uint64_t(P);
  // One check covers all sections, so the loops below need no bounds of their own. Extra bytes at
  // the end are accepted.
  if (file.size() < need)
    return fail(Format("the file has %zu bytes but its counts need %llu", file.size(), (unsigned long long)need));
  out->frame = F;
  out->thumb_w = W && H ? W : 0;
  out->thumb_h = W && H ? H : 0;
  size_t at = kSaveHeaderSize;
  out->thumbnail = out->thumb_w ? h + at : nullptr;
  at += size_t(thumb);
  for (int32_t k = 0; k <= F; ++k, at += kFrameRecordSize) {
    const uint8_t* r = h + at;
    ParsedSave::Frame f{};
    if (!FieldText(r, 128, &text)) return fail(Format("frame %d at offset %zu: the script name has no NUL", k, at));
    f.script = std::string(text);
    f.pc = GetI32(r + 128);
    f.base = GetI32(r + 132);
    f.top = GetI32(r + 136);
    f.discard = GetI32(r + 140);
    f.line = GetI32(r + 144);
    f.decide = GetI32(r + 148);
    f.cancel = GetI32(r + 152);
    f.skip = GetI32(r + 156);
    f.resume = GetI32(r + 160);
    f.on_return = GetI32(r + 164);
    if (!f.script.empty() && !PlainScriptName(f.script))
      return fail(Format("frame %d at offset %zu: the script name is not a plain file name", k, at));
    // Upper limits wait for LoadSaveFile, which has the script and knows its size. Here an offset
    // must only be non-negative, and zero when no script is named.
    int32_t offs[] = {f.pc, f.decide, f.cancel, f.skip, f.resume, f.on_return};
    for (int32_t o : offs)
      if (o < 0 || (f.script.empty() && o != 0))
        return fail(Format("frame %d at offset %zu: code offset %d is outside its script", k, at, o));
    // Each frame's window must lie within the saved stack: with L = 40, a window of 10..40 passes
    // and 10..41 is refused.
    if (f.base < 0 || f.base > f.top || f.top > L)
      return fail(Format("frame %d at offset %zu: stack window %d..%d outside the %d-cell stack", k, at,
                         f.base, f.top, L));
    out->frames.push_back(std::move(f));
  }
  // The innermost frame ends where the stack ends, so execution resumes with exactly the saved
  // cells in use.
  if (out->frames.back().top != L)
    return fail(Format("the innermost frame's stack top %d differs from the stack size %d", out->frames.back().top, L));
  const uint8_t* entries = h + at;
  // The pool starts right behind the entries of all three tables. One reader for all of them
  // restores objects shared between tables.
  PoolReader reader(entries + kEntrySize * (size_t(G) + size_t(T) + size_t(L)), size_t(P));
  struct Set {
    std::vector<ValueCell>* cells;
    int32_t n;
    int16_t scope;
  } sets[] = {{&out->globals, G, kScopeGlobal}, {&out->thread_globals, T, kScopeThread},
              {&out->stack, L, kScopeLocal}};
  for (const Set& s : sets) {
    s.cells->reserve(size_t(s.n));
    for (int32_t k = 0; k < s.n; ++k, entries += kEntrySize) {
      ValueCell c{};
      // Cells read so far stay in out, whose destructor releases them.
      if (!reader.Load(entries, s.scope, &c))
        return fail(Format("entry at offset %zu: %s", size_t(entries - h), reader.why().c_str()));
      s.cells->push_back(c);
    }
  }
  return true;
}

// ---- loading ---------------------------------------------------------------------------

void SetPendingLoad(const std::string& path) { g_pending_load = path; }
const std::string& GetPendingLoad() { return g_pending_load; }
// Holds the value of the last load, and 0 after a refused one or before any.
int GetSavedTextState() { return g_loaded_text_state; }
void RestoreSaveSoundState() {
  if (GetSaveHooks().restore_sound_state) GetSaveHooks().restore_sound_state(g_loaded_sound);
}

namespace {

// After every load, good or refused: no save point, saving on, thread 0 current.
void FinishLoad() {
  // The old snapshot describes a run that is no longer current. After a good load the restored
  // save_point call runs again and, with both switches on, takes a new one.
  ReleaseSnapshotTables();
  SetSavingEnabled(true);
  SetSaveMenuEnabled(true);
  if (ScriptThread* t = FindScriptThread(0)) SwitchScriptThread(t);
}

// Called before any live variable or stack cell has changed, so the script state survives a
// refusal; the save point does not, as FinishLoad drops it.
bool RefuseLoad(const std::string& path, const std::string& why) {
  Explain("load of " + path + " refused: " + why);
  ErrorBox("%s", SJ("ロードに失敗しました"));
  std::memset(g_loaded_sound, 0, sizeof g_loaded_sound);
  g_loaded_text_state = 0;
  FinishLoad();
  return false;
}

}  // namespace

// Works in two stages. Everything that can refuse the load comes first; from the thumbnail on,
// live state is replaced and there is no way back.
bool LoadSaveFile() {
  const std::string path = g_pending_load;
  std::vector<uint8_t> file;
  if (!platform::ReadWholeFile(path, &file, nullptr)) return RefuseLoad(path, "the file cannot be read");
  ParsedSave save;
  std::string why;
  if (!ParseSaveFile(file, &save, &why)) return RefuseLoad(path, why);
  ScriptThread* t = FindScriptThread(0);
  if (!t) return RefuseLoad(path, "there is no main thread");
  // Every frame's script, loaded by name, must hold its offsets.
  std::vector<ScriptObject*> objs;
  for (size_t k = 0; k < save.frames.size(); ++k) {
    const ParsedSave::Frame& f = save.frames[k];
    ScriptObject* o = f.script.empty() ? nullptr : ReadObjectFile(f.script);
    if (o) {
      uint32_t size = o->code ? uint32_t(o->code->size()) : o->code_size;
      // An offset equal to the size is allowed, being the end of the code. In a 200-byte script
      // 200 passes and 201 is refused.
      for (int32_t off : {f.pc, f.decide, f.cancel, f.skip, f.resume, f.on_return})
        if (uint32_t(off) > size)
          return RefuseLoad(path, Format("frame %zu: code offset %d is outside the %u bytes of %s", k, off,
                                         size, f.script.c_str()));
    }
    objs.push_back(o);
  }

  // A save without a picture leaves the current thumbnail as it is.
  if (save.thumb_w) {
    g_thumb.width = save.thumb_w;
    g_thumb.height = save.thumb_h;
    g_thumb.bgr.assign(save.thumbnail, save.thumbnail + size_t(save.thumb_w) * size_t(save.thumb_h) * 3);
  }
  ResetThreadStack(t);
  t->depth = save.frame;
  VarTableInit(t->vars, save.thread_globals.size() + 1024);
  // The cells move over with their references. Clearing the source afterwards keeps the ParsedSave
  // destructor from releasing them a second time; the stack and globals below follow the same
  // pattern.
  for (ValueCell& c : save.thread_globals) t->vars.cells.push_back(c);
  save.thread_globals.clear();
  // The old cells are released before assign overwrites them, or their objects would leak.
  for (ValueCell& c : t->stack) ReleaseValue(c);
  // 1024 spare cells are added for the script to go on with: 40 saved cells give a stack of 1064.
  t->stack.assign(save.stack.size() + 1024, ValueCell{0, kTypeInt, kScopeLocal, {0}});
  for (size_t k = 0; k < save.stack.size(); ++k) t->stack[k] = save.stack[k];
  save.stack.clear();
  for (size_t k = 0; k < save.frames.size(); ++k) {
    const ParsedSave::Frame& f = save.frames[k];
    CallFrame& c = t->frames[k];
    std::memset(&c, 0, sizeof c);
    uint32_t base = objs[k] ? objs[k]->code_base : 0;
    // Offsets become addresses again with the base the script has now, the reverse of
    // PutFrameRecord. A frame without a script object gets pc 0.
    c.pc = objs[k] ? base + uint32_t(f.pc) : 0;
    c.base = uint32_t(f.base);
    c.top = uint32_t(f.top);
    c.discard = uint32_t(f.discard);
    c.line = f.line;
    // Zero means no handler and must stay 0: adding the base would turn it into a jump to the
    // start of the script.
    if (f.decide > 0) c.decide_handler = base + uint32_t(f.decide);
    if (f.cancel > 0) c.cancel_handler = base + uint32_t(f.cancel);
    if (f.skip > 0) c.skip_handler = base + uint32_t(f.skip);
    if (f.resume != 0) c.resume = base + uint32_t(f.resume);
    if (f.on_return != 0) c.on_return = base + uint32_t(f.on_return);
  }
  VarTable& g = GlobalTable();
  VarTableClear(g);
  if (g.cells.capacity() < save.globals.size() + 8) g.cells.reserve(save.globals.size() + 1024);
  for (ValueCell& c : save.globals) g.cells.push_back(c);
  save.globals.clear();
  SwitchScriptThread(t);
  SetLineRead(true);
  // The header still points into the file's bytes, so the backlog, sound block and text state are
  // copied out before this function returns.
  RestoreBacklogBytes(save.header + kHdrBacklog, kSaveBacklogSize);
  std::memcpy(g_loaded_sound, save.header + kHdrSound, kSoundBlockSize);
  g_loaded_text_state = GetI32(save.header + kHdrTextWindow);
  FinishLoad();
  return true;
}

// ---- the system file ---------------------------------------------------------------------

std::vector<uint8_t> BuildSystemFile() {
  // Only the eternal table and the seen list go in, so this file needs no save point.
  const std::vector<ValueCell>& cells = EternalTable().cells;
  std::vector<uint8_t> out(kSystemHeadSize, 0);
  std::memcpy(out.data(), kSystemMagic, 16);
  SetU32(out.data() + 16, uint32_t(cells.size()));
  for (int k = 0; k < kSeenListCount; ++k) SetU32(out.data() + 24 + size_t(k) * 4, g_seen[k]);
  PoolWriter w;
  std::vector<uint8_t> entries;
  w.Write(cells, &entries);
  SetU32(out.data() + 20, uint32_t(w.pool().size()));
  PutBytes(out, entries.data(), entries.size());
  PutBytes(out, w.pool().data(), w.pool().size());
  return out;
}

void WriteSystemFile() {
  if (SaveDisabled()) return;
  bool any_seen = g_seen[0] != 0;
  // With no eternal variables and a zero first word in the seen list there is nothing to keep, and
  // no file is made.
  if (EternalTable().cells.empty() && !any_seen) return;
  std::string path = SavePath(kSystemFileName);
  if (!WriteSaveData(path, BuildSystemFile())) {
    Explain("could not write the system file " + path + " (" + g_write_why + ")");
    return;
  }
  // From here the live state is at least as new as the file, so later resets in this run skip
  // reading it. A failed write leaves the flag alone.
  g_system_written = true;
}

namespace {

// Moving the file aside keeps its contents from being replaced by the next write. Each case is
// logged, but the message box appears once per run.
void MoveAsideBadSystemFile(const std::string& path, const std::string& why) {
  std::string bad = path + ".bad";
  Explain("system file " + path + " cannot be used (" + why + "); moved to " + bad);
  std::rename(path.c_str(), bad.c_str());
  platform::InvalidateFolderCache();
  if (g_bad_notice_given) return;
  g_bad_notice_given = true;
  WarningBox(SJ("システムデータが読み込めませんでした。[%s]に移して新しく作ります"),
             platform::Utf8ToCp932(bad).c_str());
}

}  // namespace

// Has three outcomes: a bad head refuses the file and leaves seen untouched, damage further on
// still delivers the seen list, and a whole file delivers both. Eternals are all or nothing.
SystemFileStatus ParseSystemFile(const std::vector<uint8_t>& file, uint32_t* seen,
                                 std::vector<ValueCell>* eternals, std::string* why) {
  if (file.size() < kSystemHeadSize || std::memcmp(file.data(), kSystemMagic, 16) != 0) {
    *why = file.size() < kSystemHeadSize ? "shorter than its head" : "foreign magic";
    return SystemFileStatus::kRefused;
  }
  for (int k = 0; k < kSeenListCount; ++k) seen[k] = GetU32(file.data() + 24 + size_t(k) * 4);
  uint32_t N = GetU32(file.data() + 16), P = GetU32(file.data() + 20);
  // Summed in 64 bits, since the count and pool size come from the file and could wrap a 32-bit
  // total.
  uint64_t need = kSystemHeadSize + uint64_t(N) * kEntrySize + P;
  if (file.size() < need) {
    *why = Format("ends inside its %u entries or %u-byte pool", N, P);
    return SystemFileStatus::kSeenListOnly;
  }
  const uint8_t* e = file.data() + kSystemHeadSize;
  PoolReader reader(e + size_t(N) * kEntrySize, P);
  for (uint32_t k = 0; k < N; ++k, e += kEntrySize) {
    ValueCell c{};
    if (!reader.Load(e, kScopeEternal, &c)) {
      // Releases the entries before the bad one, so the caller never gets half a table.
      ReleaseCells(*eternals);
      *why = Format("entry %u: %s", k, reader.why().c_str());
      return SystemFileStatus::kSeenListOnly;
    }
    eternals->push_back(c);
  }
  return SystemFileStatus::kWhole;
}

// True means that the seen list is usable, even if the eternal variables were lost. In that case
// the eternal table keeps what it had.
bool ReadSystemFile() {
  if (g_system_written) return true;
  // Only a file's own list replaces the live one: with no usable file the
  // keys this run registered before a restart or a load stay.
  std::string path = SavePath(kSystemFileName);
  std::vector<uint8_t> file;
  if (!platform::ReadWholeFile(path, &file, nullptr)) {
    // One that is there but cannot be read would be replaced by the next write.
    if (platform::IsRegularFile(path)) MoveAsideBadSystemFile(path, "it cannot be read");
    return false;
  }
  std::vector<ValueCell> cells;
  std::string why;
  // Parses straight into the live seen list, which is why ParseSystemFile must not touch it before
  // the head has been accepted.
  SystemFileStatus st = ParseSystemFile(file, g_seen, &cells, &why);
  if (st != SystemFileStatus::kWhole) {
    MoveAsideBadSystemFile(path, why);
    return st == SystemFileStatus::kSeenListOnly;
  }
  VarTableInit(EternalTable(), cells.size() + 1024);
  // The references pass to the eternal table. The local vector is a plain one that releases
  // nothing when it ends.
  for (ValueCell& c : cells) EternalTable().cells.push_back(c);
  return true;
}

// Lets one process read the system file again as a fresh run would, and show the notice again.
void ForgetSystemFileForTests() {
  g_system_written = false;
  g_bad_notice_given = false;
}

// ---- reset and shutdown -------------------------------------------------------------------

namespace {

// Later resets clear only the tables and the backlog, so the rest of the header, such as the save
// comment, carries over from run to run. The first one zeroes the header and sets the magic.
void ResetSnapshot() {
  if (g_snap_ready) {
    ReleaseSnapshotTables();
    std::memset(g_snap.header + kHdrBacklog, 0, kSaveBacklogSize);
    ClearBacklog();
    return;
  }
  ReleaseSnapshotTables();
  std::memset(g_snap.header, 0, kSaveHeaderSize);
  std::memcpy(g_snap.header, kSaveMagic, 16);
  g_snap_ready = true;
}

}  // namespace

void InstallSaveFileHooks() {
  ResetHooks& r = GetResetHooks();
  // A slot that is already filled is left alone, so a handler installed earlier wins and calling
  // this twice changes nothing.
  auto fill = [](auto& slot, auto fn) {
    if (!slot) slot = fn;
  };
  fill(r.read_system_file, ReadSystemFile);
  fill(r.reset_snapshot, ResetSnapshot);
  fill(r.write_system_file, WriteSystemFile);
  fill(r.free_thumbnail, FreeThumbnail);
  fill(r.free_snapshot_globals, +[] { ReleaseCells(g_snap.globals); });
  fill(r.free_snapshot_thread_globals, +[] { ReleaseCells(g_snap.thread_globals); });
  // Besides the stack this drops the frames and the save point, as a snapshot without its stack
  // cannot be written. Clearing g_snap_ready makes the next reset set up the whole header again.
  fill(r.free_snapshot_stack, +[] {
    ReleaseCells(g_snap.stack);
    g_snap.frames.clear();
    g_snap.exists = false;
    g_snap_ready = false;
  });
}
