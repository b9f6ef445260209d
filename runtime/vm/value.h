// Script values: the 16-byte ValueCell, reference-counted strings and arrays,
// the variable tables of the four scopes and the value stack of the current
// thread. Every reader checks a cell's type tag before it uses the payload.
#pragma once
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

enum ValueType : int16_t {
  kTypeInt = 0,
  kTypeFloat = 1,
  kTypeString = 2,
  kTypeIntArray = 3,
  kTypeFloatArray = 4,
  kTypeStringArray = 5,
};

enum ValueScope : int16_t {
  kScopeEternal = 0,
  kScopeGlobal = 1,
  kScopeThread = 2,
  kScopeLocal = 3,
};

struct StringObject {
  int32_t refs;
  int32_t mark;    // used only by the save writer
  int32_t length;  // bytes including the terminating NUL; at least 1
  // the bytes follow the header
};

// Aligned to 8 so that the string pointers of a string array, which follow
// the header, are aligned.
struct alignas(8) ArrayObject {
  int32_t refs;
  int32_t mark;
  int32_t dim[3];  // outer, middle, inner
  int32_t count;   // dim[0] * dim[1] * dim[2], at least 1
  int16_t type;    // the array's value type (3, 4 or 5)
  // the elements follow: uint32_t words, or StringObject* for string arrays
};

struct ValueCell {
  uint32_t hash;
  int16_t type;
  int16_t scope;
  union {
    int32_t i;
    uint32_t bits;
    StringObject* str;
    ArrayObject* arr;
    uint64_t raw;
  } v;
};
static_assert(sizeof(ValueCell) == 16);
// A number's payload is its 32 bits in the low half of raw, the rest zero;
// writers set raw from the 32 bits in one store.
static_assert(std::endian::native == std::endian::little);

inline char* StringBytes(StringObject* s) { return reinterpret_cast<char*>(s + 1); }
inline const char* StringBytes(const StringObject* s) { return reinterpret_cast<const char*>(s + 1); }
inline std::string_view StringView(const StringObject* s) {
  return std::string_view(StringBytes(s), static_cast<size_t>(s->length - 1));
}
inline uint32_t* ArrayWords(ArrayObject* a) { return reinterpret_cast<uint32_t*>(a + 1); }
inline StringObject** ArrayStrings(ArrayObject* a) { return reinterpret_cast<StringObject**>(a + 1); }

inline float BitsToFloat(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t FloatToBits(float f) { return std::bit_cast<uint32_t>(f); }

// Truncation toward zero; NaN and values outside int32 give INT32_MIN.
int32_t FloatToIntSafe(float f);

inline bool IsObjectType(int t) { return t >= kTypeString && t <= kTypeStringArray; }

// --- objects -------------------------------------------------------------
StringObject* NewString(std::string_view bytes);          // refs 1, NUL added
ArrayObject* NewArray(int type, int d0, int d1, int d2);  // refs 1; dims already checked >= 1
void AddRef(const ValueCell& c);
void ReleaseObjectValue(ValueCell& c);                    // ReleaseValue for types 2-5
// Drops one reference (types 2-5); the cell becomes int 0. Inline: most cells are numbers.
inline void ReleaseValue(ValueCell& c) {
  if (IsObjectType(c.type)) [[unlikely]] return ReleaseObjectValue(c);
  c.type = kTypeInt;
  c.v.raw = 0;
}
void ReleaseString(StringObject* s);
void CopyValueRef(ValueCell& dst, const ValueCell& src);  // copy + one reference
void InitVariableValue(ValueCell& c);                     // default payload for c.type

// The string a cell holds, or "" (type mismatch or null element).
std::string_view CellText(const ValueCell& c);

// --- variable tables -------------------------------------------------------
struct VarTable {
  std::vector<ValueCell> cells;
};
void VarTableInit(VarTable& t, size_t room = 1024);
void VarTableClear(VarTable& t);  // releases every value
ValueCell* VarTableAppend(VarTable& t, const ValueCell& c);

// The two tables of static variables; the interpreter reads them inline.
extern VarTable g_eternal_vars;
extern VarTable g_global_vars;
inline VarTable& EternalTable() { return g_eternal_vars; }
inline VarTable& GlobalTable() { return g_global_vars; }

// The cell an operand's cache slot names when it still holds the hash, else null.
inline ValueCell* CachedTableCell(VarTable& t, uint32_t hash, int16_t slot) {
  if (slot >= 0 && size_t(slot) < t.cells.size() && t.cells[size_t(slot)].hash == hash)
    return &t.cells[size_t(slot)];
  return nullptr;
}

// Lookup and store by an operand cell (hash, type, scope) and the operand's
// cache slot inside the code (may be null).
ValueCell* FindVariable(const ValueCell& operand, int16_t* cache);
ValueCell* FindVariableIn(int scope, uint32_t hash, int16_t* cache);  // the same, without a cell
ValueCell* StoreVariable(const ValueCell& value, int16_t* cache);
ValueCell* FindVariableAnyScope(uint32_t hash);
ValueCell* FindStaticVariable(uint32_t hash);

// --- the value stack of the current thread ---------------------------------
void PushValue(const ValueCell& c);  // takes over the caller's reference
void PushInt(int32_t v);
void PushFloat(uint32_t bits);
void PushFloatValue(float f);
void PushString(std::string_view bytes);
void PopValue();                      // lowers the top and releases the cell
ValueCell* StackTop();                // cell below the current frame's top
// k-th argument of a builtin (0 = the first, at the top); null when below the base.
ValueCell* StackArg(int k);
int32_t StackDepthInFrame();          // cells in the current frame's window

// Reads an index popped raw, as array addressing does.
int32_t PopRawInt();

// Position of an element from the indices on the stack (innermost on top);
// returns -1 after a report when the array is unusable.
int32_t ArrayElementIndex(ArrayObject* a, int nidx);
