/*
 * Holds the values of the script machine: counted strings and arrays, variable tables searched by
 * name hash, and the stack of the current thread. A live cell that holds an object owns one
 * reference to it. Pushing a cell or storing it in a variable moves that reference, while
 * CopyValueRef adds one, so callers must know which of the two they need. Tables and stacks grow
 * by moving their cells, so a cell pointer is good only until the next append or push on the same
 * table or stack.
 */
#include "runtime/vm/value.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/debug/error.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/thread.h"

int32_t FloatToIntSafe(float f) {
  // A cast out of range is undefined, so it is kept from happening: 3.9 gives 3, 3e9 gives
  // INT32_MIN. As a float the lower bound rounds to -2147483648, which fails the test but gets the
  // same result.
  if (!(f > -2147483649.0f && f < 2147483648.0f)) return INT32_MIN;  // NaN too
  return static_cast<int32_t>(f);
}

// --- objects -------------------------------------------------------------

StringObject* NewString(std::string_view bytes) {
  size_t n = bytes.size();
  // Longer text is cut so that the length with its terminator still fits an int32_t.
  if (n > 0x7FFFFFF0u) n = 0x7FFFFFF0u;
  auto* s = static_cast<StringObject*>(MemAlloc(sizeof(StringObject) + n + 1));
  s->refs = 1;
  s->mark = 0;
  // The length counts the terminator: "abc" is stored as 4.
  s->length = static_cast<int32_t>(n + 1);
  if (n) std::memcpy(StringBytes(s), bytes.data(), n);
  StringBytes(s)[n] = '\0';
  return s;
}

ArrayObject* NewArray(int type, int d0, int d1, int d2) {
  int64_t count = int64_t(d0) * d1 * d2;
  // Room is 8 bytes per element for all types because string arrays hold pointers; numbers use
  // only the first 4 bytes per element.
  auto* a = static_cast<ArrayObject*>(MemAlloc(sizeof(ArrayObject) + size_t(count) * 8));
  a->refs = 1;
  a->mark = 0;
  a->dim[0] = d0;
  a->dim[1] = d1;
  a->dim[2] = d2;
  a->count = static_cast<int32_t>(count);
  a->type = static_cast<int16_t>(type);
  if (type == kTypeStringArray) {
    StringObject** e = ArrayStrings(a);
    // Each element gets its own empty string, so elements can be released one by one and none
    // starts out null.
    for (int64_t k = 0; k < count; ++k) e[k] = NewString("");
  } else {
    std::memset(ArrayWords(a), 0, size_t(count) * 4);
  }
  return a;
}

void ReleaseString(StringObject* s) {
  if (s && --s->refs <= 0) std::free(s);
}

// Elements are released only with the array's last reference; strings also held elsewhere live on.
static void ReleaseArray(ArrayObject* a) {
  if (!a || --a->refs > 0) return;
  if (a->type == kTypeStringArray) {
    StringObject** e = ArrayStrings(a);
    for (int32_t k = 0; k < a->count; ++k) ReleaseString(e[k]);
  }
  std::free(a);
}

void AddRef(const ValueCell& c) {
  if (c.type == kTypeString) {
    if (c.v.str) ++c.v.str->refs;
  } else if (c.type >= kTypeIntArray && c.type <= kTypeStringArray) {
    if (c.v.arr) ++c.v.arr->refs;
  }
}

// The cell becomes an integer 0, so releasing it again does nothing. Its hash and scope stay.
void ReleaseObjectValue(ValueCell& c) {
  if (c.type == kTypeString) {
    ReleaseString(c.v.str);
  } else if (c.type >= kTypeIntArray && c.type <= kTypeStringArray) {
    ReleaseArray(c.v.arr);
  }
  c.type = kTypeInt;
  c.v.raw = 0;
}

// The old value of dst is overwritten without a release, so dst must not own an object.
void CopyValueRef(ValueCell& dst, const ValueCell& src) {
  dst = src;
  AddRef(dst);
}

// The caller sets the type beforehand. Strings and arrays get a new object with one reference,
// other types the value 0, and whatever the cell held is not released.
void InitVariableValue(ValueCell& c) {
  c.v.raw = 0;
  switch (c.type) {
    case kTypeString: c.v.str = NewString(""); break;
    case kTypeIntArray:
    case kTypeFloatArray:
    case kTypeStringArray: c.v.arr = NewArray(c.type, 1, 1, 1); break;
    default: break;
  }
}

// The view points into the string object and must not be used after its last reference is gone.
// Other types give an empty view.
std::string_view CellText(const ValueCell& c) {
  if (c.type != kTypeString || !c.v.str) return {};
  return StringView(c.v.str);
}

// --- variable tables -------------------------------------------------------

VarTable g_eternal_vars;
VarTable g_global_vars;

void VarTableInit(VarTable& t, size_t room) {
  VarTableClear(t);
  t.cells.reserve(room);
}

void VarTableClear(VarTable& t) {
  for (ValueCell& c : t.cells) ReleaseValue(c);
  t.cells.clear();
}

ValueCell* VarTableAppend(VarTable& t, const ValueCell& c) {
  // Growing early, in steps of 256, keeps most appends from moving the table, but one that does
  // invalidates earlier cell pointers.
  if (t.cells.size() + 8 >= t.cells.capacity()) t.cells.reserve(t.cells.capacity() + 256);
  t.cells.push_back(c);
  return &t.cells.back();
}

// A cached index is tried first and a miss falls back to a linear search, which then updates the
// cache. Without a match the cache keeps its value.
static ValueCell* SearchTable(VarTable& t, uint32_t hash, int16_t* cache) {
  if (cache)
    if (ValueCell* c = CachedTableCell(t, hash, *cache)) return c;
  for (size_t k = 0; k < t.cells.size(); ++k) {
    if (t.cells[k].hash == hash) {
      if (cache) *cache = static_cast<int16_t>(k);
      return &t.cells[k];
    }
  }
  return nullptr;
}

static ValueCell* LocalCell(int16_t slot) {
  ScriptThread* t = CurrentThread();
  const CallFrame& f = t->frames[t->depth];
  // Slots may be negative: arguments and their count lie below base, so slot -1 with base 4 is
  // cell 3. The sum is 64-bit so that it cannot wrap before the range test.
  int64_t i = int64_t(f.base) + slot;
  // Cells at and above the top are dead and may still hold an unowned copy
  // of a reference (a moved result, a switch subject): never touched.
  if (i < 0 || i >= int64_t(f.top) || size_t(i) >= t->stack.size()) {
    ScriptError(SJ("ローカル変数[%d]がスタックの外です"), int(slot));
    return nullptr;
  }
  return &t->stack[size_t(i)];
}

ValueCell* FindVariableIn(int scope, uint32_t hash, int16_t* cache) {
  switch (scope) {
    case kScopeEternal: return SearchTable(g_eternal_vars, hash, cache);
    case kScopeGlobal: return SearchTable(g_global_vars, hash, cache);
    // Each thread has its own table, so an index found in one would mean nothing in another and no
    // cache is used.
    case kScopeThread: return SearchTable(CurrentThread()->vars, hash, nullptr);
    // For a local the cache holds the slot number itself, not a hint; without it a local cannot be
    // found.
    case kScopeLocal: return cache ? LocalCell(*cache) : nullptr;
    default: return nullptr;
  }
}

ValueCell* FindVariable(const ValueCell& op, int16_t* cache) {
  return FindVariableIn(op.scope, op.hash, cache);
}

// Takes over the reference held by value, so the caller must not release it afterwards. A missing
// variable is created, except for locals, where null comes back and value keeps its reference.
ValueCell* StoreVariable(const ValueCell& value, int16_t* cache) {
  ValueCell* cell = FindVariable(value, cache);
  if (!cell) {
    VarTable* t = nullptr;
    switch (value.scope) {
      case kScopeEternal: t = &g_eternal_vars; break;
      case kScopeGlobal: t = &g_global_vars; break;
      case kScopeThread: t = &CurrentThread()->vars; break;
      default: return nullptr;
    }
    // Read before the append, the size is the index the new cell will get.
    if (cache && value.scope != kScopeThread) *cache = static_cast<int16_t>(t->cells.size());
    ValueCell fresh{};
    fresh.hash = value.hash;
    fresh.type = kTypeInt;
    fresh.scope = value.scope;
    cell = VarTableAppend(*t, fresh);
  }
  // The old value is released only after the new one is in place, so the variable does not point
  // to a freed object in between. A new variable starts as an integer, for which there is nothing
  // to release.
  ValueCell old = *cell;
  *cell = value;
  ReleaseValue(old);
  return cell;
}

// The first match wins in the order eternal, global, thread, and the call also works when no
// thread is current.
ValueCell* FindVariableAnyScope(uint32_t hash) {
  if (ValueCell* c = SearchTable(g_eternal_vars, hash, nullptr)) return c;
  if (ValueCell* c = SearchTable(g_global_vars, hash, nullptr)) return c;
  if (ScriptThread* t = CurrentThread()) return SearchTable(t->vars, hash, nullptr);
  return nullptr;
}

ValueCell* FindStaticVariable(uint32_t hash) {
  if (ValueCell* c = SearchTable(g_eternal_vars, hash, nullptr)) return c;
  return SearchTable(g_global_vars, hash, nullptr);
}

// --- the value stack ---------------------------------------------------------

// Out of line so the pushes stay small.
[[gnu::noinline]] static void GrowStack(ScriptThread* t, uint32_t i) {
  size_t want = t->stack.size();
  while (size_t(i) + 8 >= want) want += 256;
  t->stack.resize(want, ValueCell{0, kTypeInt, kScopeLocal, {0}});
}

void EnsureStackCell(ScriptThread* t, uint32_t i) {
  // Leaves at least 8 spare cells above i. With 1024 cells, index 1015 still fits, while 1016
  // grows the stack to 1280.
  if (size_t(i) + 8 < t->stack.size()) return;
  GrowStack(t, i);
}

void PushValue(const ValueCell& c) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  // No check is needed before the write, since every push ends by making room for the next one.
  // Copying before the growth also lets c be a cell of this same stack.
  t->stack[f.top] = c;
  ++f.top;
  EnsureStackCell(t, f.top);
}

void PushInt(int32_t v) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  ValueCell& c = t->stack[f.top];
  // The cell at top is dead, so its old content is overwritten without a release. Its hash is left
  // over from earlier use and means nothing.
  c.type = kTypeInt;
  c.scope = kScopeLocal;
  c.v.raw = uint32_t(v);  // the int in the low half, the rest zero: one store
  ++f.top;
  EnsureStackCell(t, f.top);
}

void PushFloat(uint32_t bits) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  ValueCell& c = t->stack[f.top];
  c.type = kTypeFloat;
  c.scope = kScopeLocal;
  c.v.raw = bits;  // the bits in the low half, the rest zero: one store
  ++f.top;
  EnsureStackCell(t, f.top);
}

void PushFloatValue(float f) { PushFloat(FloatToBits(f)); }

void PushString(std::string_view bytes) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  ValueCell& c = t->stack[f.top];
  c.type = kTypeString;
  c.scope = kScopeLocal;
  c.v.raw = 0;
  // The new string starts with one reference, which belongs to this cell.
  c.v.str = NewString(bytes);
  ++f.top;
  EnsureStackCell(t, f.top);
}

[[gnu::cold, gnu::noinline]] static void StackEmpty() { ScriptError("%s", SJ("スタックが空です")); }

void PopValue() {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  // Cells below base hold the frame's arguments and their count, so a pop that would reach them is
  // reported and changes nothing.
  if (f.top <= f.base) {
    StackEmpty();
    return;
  }
  --f.top;
  ReleaseValue(t->stack[f.top]);
}

ValueCell* StackTop() { return StackArg(0); }

// Counts down from the top, 0 being the topmost cell: with top 4, k = 1 gives cell 2. It may reach
// below base, but gives null for cell 0 and beyond.
ValueCell* StackArg(int k) {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  int64_t i = int64_t(f.top) - 1 - k;
  if (k < 0 || i < 1) return nullptr;
  return &t->stack[size_t(i)];
}

int32_t StackDepthInFrame() {
  CallFrame* f = CurrentFrame();
  return int32_t(f->top) - int32_t(f->base);
}

// Nothing is converted: a float comes back as its bits, so 1.0 gives 1065353216. An object is
// released and gives 0, as does an empty frame after its error.
int32_t PopRawInt() {
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  if (f.top <= f.base) {
    ScriptError("%s", SJ("スタックが空です"));
    return 0;
  }
  --f.top;
  ValueCell& c = t->stack[f.top];
  if (IsObjectType(c.type)) {
    ReleaseValue(c);
    return 0;
  }
  return c.v.i;
}

// Brings an index into 0 to d - 1 from either side: with d = 5, 7 becomes 2 and -1 becomes 4.
static int32_t Wrap(int32_t i, int32_t d) {
  if (d <= 0) return 0;
  int32_t r = static_cast<int32_t>(int64_t(i) % d);
  return r < 0 ? r + d : r;
}

int32_t ArrayElementIndex(ArrayObject* a, int nidx) {
  if (!a || a->dim[0] == 0) {
    ScriptError("%s", SJ("配列が初期化されていません。"));
    // The indices are popped on this path too, so the stack stays balanced after the error.
    for (int k = 0; k < nidx; ++k) PopRawInt();
    return -1;
  }
  int32_t idx[3] = {0, 0, 0};
  if (nidx < 1) nidx = 1;
  if (nidx > 3) nidx = 3;
  for (int k = nidx - 1; k >= 0; --k) idx[k] = PopRawInt();  // innermost on top
  int64_t pos = 0;
  const int32_t* d = a->dim;
  switch (nidx) {
    case 1: pos = Wrap(idx[0], d[2]); break;
    case 2: pos = Wrap(idx[1], d[2]) + int64_t(Wrap(idx[0], d[1])) * d[2]; break;
    default:
      // The last dimension lies contiguous. With dimensions 2, 3, 4 the indices 1, 2, 3 give 3 +
      // (1 * 3 + 2) * 4 = 23. With fewer indices the leading dimensions are taken as 0.
      pos = Wrap(idx[2], d[2]) + (int64_t(Wrap(idx[0], d[0])) * d[1] + Wrap(idx[1], d[1])) * d[2];
      break;
  }
  // An array with a zero dimension has count 0, so even position 0 ends here as -1.
  if (pos < 0 || pos >= a->count) return -1;
  return static_cast<int32_t>(pos);
}
