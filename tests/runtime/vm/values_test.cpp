// The value cell, strings and arrays with their reference
// counts, the variable tables and their lookups with the cache slot, the
// value stack of the current thread, and array element positions.
#include <climits>
#include <cmath>
#include <cstddef>

#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// Puts a freshly created script thread in place as the current one before each test, because the
// stack, frame and thread-scope calls used below take no thread argument and act on whichever
// thread is current.
class Values : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    thread_ = CreateScriptThread(0);
    SwitchScriptThread(thread_);
  }
  // Looks the frame up again on each call, so after PushFrame it yields the new frame rather than
  // the one the test started in.
  CallFrame& Frame() { return thread_->frames[thread_->depth]; }
  ScriptThread* thread_ = nullptr;
};

ValueCell IntCell(uint32_t hash, int scope, int32_t v) {
  ValueCell c{hash, kTypeInt, int16_t(scope), {0}};
  c.v.i = v;
  return c;
}

// The cell holds the single reference that NewString returns. Each caller must pass it on, to
// StoreVariable or PushValue, or drop it with ReleaseValue.
ValueCell TextCell(uint32_t hash, int scope, std::string_view bytes) {
  ValueCell c{hash, kTypeString, int16_t(scope), {0}};
  c.v.str = NewString(bytes);
  return c;
}

// --- cells and objects ------------------------------------------------------------------

TEST_F(Values, CellLayout) {
  // 4 bytes of hash, 2 of type, 2 of scope and 8 of payload make 16 with no padding. The brace
  // initialisers in these tests also depend on this member order.
  EXPECT_EQ(sizeof(ValueCell), 16u);
  EXPECT_EQ(offsetof(ValueCell, hash), 0u);
  EXPECT_EQ(offsetof(ValueCell, type), 4u);
  EXPECT_EQ(offsetof(ValueCell, scope), 6u);
  EXPECT_EQ(offsetof(ValueCell, v), 8u);
}

TEST_F(Values, NewStringCountsItsNul) {
  StringObject* s = NewString(platform::Utf8ToCp932("表示"));
  EXPECT_EQ(s->refs, 1);
  // The two characters take four bytes in CP932, and the terminating NUL makes five. StringView
  // leaves the NUL out, which is why the next comparison is against four bytes. The second byte is
  // 0x5c, the code of a backslash, and must come through unchanged.
  EXPECT_EQ(s->length, 5);
  EXPECT_EQ(std::string(StringView(s)), "\x95\x5c\x8e\xa6");
  EXPECT_EQ(StringBytes(s)[4], '\0');
  ReleaseString(s);
  StringObject* e = NewString("");
  EXPECT_EQ(e->length, 1);
  EXPECT_EQ(StringBytes(e)[0], '\0');
  ReleaseString(e);
}

TEST_F(Values, NewArrayFillsItsElements) {
  ArrayObject* a = NewArray(kTypeIntArray, 2, 3, 4);
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(a->dim[0], 2);
  EXPECT_EQ(a->dim[1], 3);
  EXPECT_EQ(a->dim[2], 4);
  EXPECT_EQ(a->count, 24);
  for (int k = 0; k < 24; ++k) EXPECT_EQ(ArrayWords(a)[k], 0u);
  // A count of 1 on each of the 6 elements shows that every slot has an empty string of its own;
  // one shared object would carry 6 references.
  ArrayObject* s = NewArray(kTypeStringArray, 1, 2, 3);
  for (int k = 0; k < 6; ++k) {
    ASSERT_NE(ArrayStrings(s)[k], nullptr);
    EXPECT_EQ(ArrayStrings(s)[k]->length, 1);
    EXPECT_EQ(ArrayStrings(s)[k]->refs, 1);
    // String pointers follow the header aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ArrayStrings(s)[k]) % alignof(StringObject*), 0u);
  }
  // ReleaseValue goes by the cell's type to decide how to treat the payload, so the type has to be
  // switched to the string array before the second pointer is released.
  ValueCell c{0, kTypeIntArray, kScopeLocal, {0}};
  c.v.arr = a;
  ReleaseValue(c);
  c.type = kTypeStringArray;
  c.v.arr = s;
  ReleaseValue(c);
}

// Releasing a string array releases its element strings; one still held
// elsewhere survives; a null element is skipped.
TEST_F(Values, ReleasingAStringArrayReleasesItsElements) {
  ArrayObject* a = NewArray(kTypeStringArray, 1, 1, 3);
  // The slot already owns an empty string from NewArray, which must be released before the pointer
  // is overwritten or it would leak. The same goes for slot 2 below.
  ReleaseString(ArrayStrings(a)[0]);
  ArrayStrings(a)[0] = NewString("kept");
  ReleaseString(ArrayStrings(a)[2]);
  ArrayStrings(a)[2] = nullptr;
  StringObject* kept = ArrayStrings(a)[0];
  ValueCell holder{Hash("@k"), kTypeString, kScopeGlobal, {0}};
  holder.v.str = kept;
  // StoreVariable takes over a reference instead of adding one, so the global needs its own. The
  // string then counts 2: one for the array slot, one for the variable.
  ++kept->refs;
  StoreVariable(holder, nullptr);

  ValueCell arr{0, kTypeStringArray, kScopeLocal, {0}};
  arr.v.arr = a;
  ValueCell copy;
  CopyValueRef(copy, arr);
  EXPECT_EQ(a->refs, 2);
  // Dropping one of two references to the array leaves its elements alone, so the kept string
  // still counts 2. Its count falls to 1 when the last array reference goes.
  ReleaseValue(copy);
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(kept->refs, 2);
  ReleaseValue(arr);
  EXPECT_EQ(kept->refs, 1);
  EXPECT_EQ(GlobalText("@k"), "kept");
}

TEST_F(Values, CopyValueRefAddsOneReferenceForObjectsOnly) {
  ValueCell s = TextCell(1, kScopeLocal, "x");
  ValueCell d;
  CopyValueRef(d, s);
  EXPECT_EQ(d.v.str, s.v.str);
  EXPECT_EQ(d.hash, 1u);
  // Both cells now point at one string with a count of 2, so each needs its own ReleaseValue. The
  // int copied afterwards has no count and needs none.
  EXPECT_EQ(s.v.str->refs, 2);
  ReleaseValue(d);
  ReleaseValue(s);
  ValueCell i = IntCell(2, kScopeGlobal, 5);
  CopyValueRef(d, i);
  EXPECT_EQ(d.type, kTypeInt);
  EXPECT_EQ(d.v.i, 5);
  EXPECT_EQ(d.scope, kScopeGlobal);
}

TEST_F(Values, DefaultValues) {
  // Relies on the type codes being consecutive from int to string array; the default branch of the
  // switch takes the array types.
  for (int type = kTypeInt; type <= kTypeStringArray; ++type) {
    SCOPED_TRACE(type);
    ValueCell c{0, int16_t(type), kScopeLocal, {0}};
    // Fills the payload with ones so that a zero seen later must come from InitVariableValue. It
    // also means the old payload must be overwritten and not released, since as a pointer it would
    // be garbage.
    c.v.raw = ~0ull;
    InitVariableValue(c);
    EXPECT_EQ(c.type, type);
    switch (type) {
      case kTypeInt:
      case kTypeFloat: EXPECT_EQ(c.v.bits, 0u); break;
      case kTypeString:
        EXPECT_EQ(c.v.str->length, 1);
        EXPECT_EQ(c.v.str->refs, 1);
        break;
      default:
        EXPECT_EQ(c.v.arr->dim[0], 1);
        EXPECT_EQ(c.v.arr->dim[1], 1);
        EXPECT_EQ(c.v.arr->dim[2], 1);
        EXPECT_EQ(c.v.arr->refs, 1);
        if (type == kTypeStringArray) {
          ASSERT_NE(ArrayStrings(c.v.arr)[0], nullptr);  // an empty string, not null
          EXPECT_EQ(ArrayStrings(c.v.arr)[0]->length, 1);
        } else {
          EXPECT_EQ(ArrayWords(c.v.arr)[0], 0u);
        }
    }
    ReleaseValue(c);
  }
}

// --- variable tables -------------------------------------------------------------------

TEST_F(Values, StoreAppendsAndWritesTheNewIndexIntoTheCache) {
  int16_t cache = -1;
  ValueCell* a = StoreVariable(IntCell(Hash("@a"), kScopeGlobal, 1), &cache);
  EXPECT_EQ(cache, 0);
  // An index far beyond the table must not be followed. The search then finds no such hash, the
  // cell is appended at index 1, and that index replaces 77.
  cache = 77;
  ValueCell* b = StoreVariable(IntCell(Hash("@b"), kScopeGlobal, 2), &cache);
  EXPECT_EQ(cache, 1);
  ASSERT_EQ(GlobalTable().cells.size(), 2u);
  EXPECT_EQ(b, &GlobalTable().cells[1]);
  EXPECT_EQ(b->v.i, 2);
  EXPECT_EQ(b->scope, kScopeGlobal);
  (void)a;
  int16_t none = 5;
  EXPECT_EQ(FindVariable(IntCell(Hash("@c"), kScopeGlobal, 0), &none), nullptr);
  EXPECT_EQ(none, 5);  // a miss writes nothing
  EXPECT_EQ(GlobalTable().cells.size(), 2u);  // and creates nothing
}

// The store releases the previous value and takes over the given reference.
TEST_F(Values, StoreReplacesTheValue) {
  ValueCell first = TextCell(Hash("@s"), kScopeGlobal, "one");
  StringObject* one = first.v.str;
  // The additional reference keeps the string alive after the table lets go of it, so its count
  // can still be read: 2 while stored, 1 once replaced.
  ++one->refs;  // watched by the test
  StoreVariable(first, nullptr);
  EXPECT_EQ(one->refs, 2);
  ValueCell second = TextCell(Hash("@s"), kScopeGlobal, "two");
  ValueCell* v = StoreVariable(second, nullptr);
  EXPECT_EQ(one->refs, 1);
  EXPECT_EQ(v->v.str, second.v.str);
  EXPECT_EQ(second.v.str->refs, 1);
  ReleaseString(one);
  // The cell takes the stored type.
  v = StoreVariable(IntCell(Hash("@s"), kScopeGlobal, 9), nullptr);
  EXPECT_EQ(v->type, kTypeInt);
  EXPECT_EQ(GlobalTable().cells.size(), 1u);
}

TEST_F(Values, CacheHitAndFallback) {
  for (int scope : {kScopeEternal, kScopeGlobal}) {
    SCOPED_TRACE(scope);
    VarTable& t = scope == kScopeEternal ? EternalTable() : GlobalTable();
    // Starts from an empty table so that the three stores land at indices 0, 1 and 2, which the
    // cache values below depend on.
    VarTableInit(t);
    StoreVariable(IntCell(Hash("#a"), scope, 1), nullptr);
    StoreVariable(IntCell(Hash("#b"), scope, 2), nullptr);
    StoreVariable(IntCell(Hash("#c"), scope, 3), nullptr);
    ValueCell key = IntCell(Hash("#c"), scope, 0);
    // Slots 0 and 1 hold other hashes, 3 is one past the end, and the rest are negative or far out
    // of range. Each must fall back to the search, which finds the cell at index 2 and repairs the
    // cache.
    for (int16_t stale : {int16_t(0), int16_t(1), int16_t(3), int16_t(-1), int16_t(1000), int16_t(-32768)}) {
      int16_t cache = stale;
      ValueCell* c = FindVariable(key, &cache);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->v.i, 3);
      EXPECT_EQ(cache, 2);
    }
    // A valid cache is used as it is: a second cell with the same hash is
    // found through it, never through the search.
    VarTableAppend(t, IntCell(Hash("#c"), scope, 4));
    int16_t cache = 3;
    EXPECT_EQ(FindVariable(key, &cache)->v.i, 4);
    EXPECT_EQ(cache, 3);
    EXPECT_EQ(FindVariable(key, nullptr)->v.i, 3);
  }
}

TEST_F(Values, ThreadScopeUsesTheCurrentThreadsTable) {
  int16_t cache = 12;
  StoreVariable(IntCell(Hash("%t"), kScopeThread, 5), &cache);
  // The first global stored would have put 0 here. Thread variables leave the cache slot
  // untouched, since an index valid in one thread's table need not fit another's.
  EXPECT_EQ(cache, 12);
  ASSERT_EQ(thread_->vars.cells.size(), 1u);
  EXPECT_TRUE(GlobalTable().cells.empty());
  ValueCell key = IntCell(Hash("%t"), kScopeThread, 0);
  cache = 0;
  EXPECT_EQ(FindVariable(key, &cache)->v.i, 5);
  EXPECT_EQ(cache, 0);

  ScriptThread* other = CreateScriptThread(3);
  SwitchScriptThread(other);
  EXPECT_EQ(FindVariable(key, nullptr), nullptr);
  StoreVariable(IntCell(Hash("%t"), kScopeThread, 6), nullptr);
  EXPECT_EQ(FindVariable(key, nullptr)->v.i, 6);
  SwitchScriptThread(thread_);
  EXPECT_EQ(FindVariable(key, nullptr)->v.i, 5);
}

// Scope 3: the cache slot is the local slot, relative to the frame's base.
TEST_F(Values, LocalScopeAddressesTheFrame) {
  PushInt(10);
  PushInt(11);
  // The stack starts at index 1, so 10 and 11 sit at 1 and 2 and the new frame's base is 3. Slot 1
  // is then index 4, holding 21, and slot -1 reaches below the base to index 2, holding 11.
  PushFrame(thread_);
  PushInt(20);
  PushInt(21);
  ValueCell key = IntCell(0, kScopeLocal, 0);
  int16_t slot = 1;
  EXPECT_EQ(FindVariable(key, &slot)->v.i, 21);
  slot = -1;
  EXPECT_EQ(FindVariable(key, &slot)->v.i, 11);
  EXPECT_EQ(slot, -1);
  slot = 0;
  // The hash plays no part in choosing the cell: slot 0 is overwritten although its old value 20
  // was pushed without a name.
  ValueCell* c = StoreVariable(IntCell(Hash("_x"), kScopeLocal, 30), &slot);
  EXPECT_EQ(c, &thread_->stack[Frame().base]);
  EXPECT_EQ(c->v.i, 30);
  // Locals are not searched by hash, so without a slot there is nothing to address.
  EXPECT_EQ(FindVariable(key, nullptr), nullptr);
}

TEST_F(Values, UnknownScopeFindsNothing) {
  for (int scope : {4, 7, -1}) {
    EXPECT_EQ(FindVariable(IntCell(1, scope, 0), nullptr), nullptr);
    EXPECT_EQ(StoreVariable(IntCell(1, scope, 0), nullptr), nullptr);
  }
  EXPECT_TRUE(GlobalTable().cells.empty());
  EXPECT_TRUE(EternalTable().cells.empty());
}

TEST_F(Values, SearchesAcrossScopes) {
  // The stores run from the lowest priority to the highest, so each new one hides the last. The
  // order is eternal, global, thread, and FindStaticVariable leaves the thread table out.
  StoreVariable(IntCell(Hash("x"), kScopeThread, 3), nullptr);
  EXPECT_EQ(FindVariableAnyScope(Hash("x"))->v.i, 3);
  EXPECT_EQ(FindStaticVariable(Hash("x")), nullptr);
  StoreVariable(IntCell(Hash("x"), kScopeGlobal, 2), nullptr);
  EXPECT_EQ(FindVariableAnyScope(Hash("x"))->v.i, 2);
  EXPECT_EQ(FindStaticVariable(Hash("x"))->v.i, 2);
  StoreVariable(IntCell(Hash("x"), kScopeEternal, 1), nullptr);
  EXPECT_EQ(FindVariableAnyScope(Hash("x"))->v.i, 1);
  EXPECT_EQ(FindStaticVariable(Hash("x"))->v.i, 1);
  EXPECT_EQ(FindVariableAnyScope(Hash("y")), nullptr);
}

TEST_F(Values, ClearingATableReleasesEveryValue) {
  ValueCell s = TextCell(Hash("@s"), kScopeGlobal, "x");
  StringObject* str = s.v.str;
  ++str->refs;
  StoreVariable(s, nullptr);
  ValueCell a{Hash("@a"), kTypeStringArray, kScopeGlobal, {0}};
  a.v.arr = NewArray(kTypeStringArray, 1, 1, 2);
  StoreVariable(a, nullptr);
  VarTableClear(GlobalTable());
  EXPECT_TRUE(GlobalTable().cells.empty());
  EXPECT_EQ(str->refs, 1);
  ReleaseString(str);
}

// --- the value stack ----------------------------------------------------------------------

TEST_F(Values, StackStartsWithADummyCell) {
  EXPECT_EQ(thread_->stack.size(), 1024u);
  EXPECT_EQ(thread_->stack[0].type, kTypeInt);
  EXPECT_EQ(thread_->stack[0].v.i, 0);
  EXPECT_EQ(thread_->stack[0].scope, kScopeLocal);
  // Top is the index of the next free cell, so base equal to top means an empty frame. StackTop
  // gives null then, even though the dummy cell lies just below.
  EXPECT_EQ(Frame().base, 1u);
  EXPECT_EQ(Frame().top, 1u);
  EXPECT_EQ(StackTop(), nullptr);
}

TEST_F(Values, PushesAndPops) {
  thread_->stack[1].hash = 0xdeadbeef;
  PushInt(-5);
  EXPECT_EQ(thread_->stack[1].hash, 0xdeadbeefu);  // PushInt leaves the hash word alone
  PushFloat(FloatToBits(1.5f));
  std::string text = "ab";
  PushString(text);
  // Changing the source after the push shows that PushString made its own copy.
  text[0] = 'x';
  ValueCell s = TextCell(Hash("@s"), kScopeLocal, "own");
  PushValue(s);  // no reference added
  EXPECT_EQ(Frame().top, 5u);
  EXPECT_EQ(StackDepthInFrame(), 4);
  EXPECT_EQ(StackTop()->v.str, s.v.str);
  EXPECT_EQ(s.v.str->refs, 1);
  EXPECT_EQ(StackArg(1)->type, kTypeString);
  EXPECT_EQ(std::string(StringView(StackArg(1)->v.str)), "ab");
  EXPECT_EQ(StackArg(1)->v.str->refs, 1);
  EXPECT_EQ(StackArg(2)->type, kTypeFloat);
  EXPECT_EQ(StackArg(2)->v.bits, FloatToBits(1.5f));
  EXPECT_EQ(StackArg(3)->v.i, -5);
  EXPECT_EQ(StackArg(3)->scope, kScopeLocal);
  // Arguments count down from the top: with top at 5, StackArg(0) would be index 4 and StackArg(4)
  // index 0, the dummy cell below the frame's base, so it yields null.
  EXPECT_EQ(StackArg(4), nullptr);
  for (int k = 0; k < 4; ++k) PopValue();
  EXPECT_EQ(Frame().top, 1u);
  EXPECT_TRUE(BoxTexts().empty());
  // Popping an empty frame raises a message box saying that the stack is empty and leaves top
  // where it was.
  PopValue();
  EXPECT_EQ(Frame().top, 1u);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"スタックが空です"});
}

// The stack grows by 256 cells when a push leaves the top at capacity - 8.
TEST_F(Values, StackGrowsInStepsOf256) {
  // Starting from 1, 1014 pushes bring top to 1015, one short of 1024 - 8. The next push reaches
  // 1016 and grows the stack to 1280; 256 more reach 1272, which is 1280 - 8, and grow it to 1536.
  for (int k = 0; k < 1014; ++k) PushInt(k);
  EXPECT_EQ(Frame().top, 1015u);
  EXPECT_EQ(thread_->stack.size(), 1024u);
  PushInt(1);
  EXPECT_EQ(Frame().top, 1016u);
  EXPECT_EQ(thread_->stack.size(), 1280u);
  for (int k = 0; k < 256; ++k) PushInt(k);
  EXPECT_EQ(thread_->stack.size(), 1536u);
  // Value k was pushed to index k + 1, so this checks that old contents survive both growths.
  EXPECT_EQ(thread_->stack[1014].v.i, 1013);
}

// --- element positions ------------------------------------------------------------------------

int32_t Position(ArrayObject* a, std::initializer_list<int32_t> indices) {
  // Pushed from left to right, so the last index ends on top of the stack. ArrayElementIndex pops
  // them all.
  for (int32_t i : indices) PushInt(i);
  return ArrayElementIndex(a, int(indices.size()));
}

TEST_F(Values, ElementPositions) {
  ArrayObject* a = NewArray(kTypeIntArray, 2, 3, 4);
  ArrayObject* b = NewArray(kTypeIntArray, 1, 1, 5);
  // The last index moves fastest and omitted leading ones count as 0. For dimensions 2, 3, 4 the
  // position is (i * 3 + j) * 4 + k, so {1, 2, 3} gives 23 and {2, 1} gives 2 * 4 + 1 = 9. Each
  // index wraps within its own dimension without carrying over: -1 in a dimension of 4 becomes 3,
  // and {3, 0} becomes {0, 0}.
  const struct {
    ArrayObject* array;
    std::initializer_list<int32_t> indices;
    int32_t pos;
  } rows[] = {
      {b, {0}, 0},  {b, {-1}, 4},  {b, {5}, 0},  {b, {-6}, 4},  {b, {-5}, 0},  {b, {11}, 1},
      {a, {3}, 3},  {a, {4}, 0},   {a, {-1}, 3}, {a, {2, 1}, 9}, {a, {-1, -1}, 11}, {a, {3, 0}, 0},
      {a, {1, 2, 3}, 23}, {a, {-1, -1, -1}, 23}, {a, {2, 3, 4}, 0}, {a, {1, 0, 0}, 12}, {a, {0, 1, 2}, 6},
  };
  for (const auto& r : rows) {
    std::string trace;
    for (int32_t i : r.indices) trace += std::to_string(i) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(Position(r.array, r.indices), r.pos);
    EXPECT_EQ(Frame().top, 1u);  // every index popped
  }
  for (ArrayObject* x : {a, b}) {
    ValueCell c{0, kTypeIntArray, kScopeLocal, {0}};
    c.v.arr = x;
    ReleaseValue(c);
  }
  EXPECT_TRUE(BoxTexts().empty());
}

// Indices are taken as raw 32-bit payloads.
TEST_F(Values, IndicesArePoppedRaw) {
  ArrayObject* a = NewArray(kTypeIntArray, 1, 1, 7);
  PushFloat(FloatToBits(1.0f));  // 0x3f800000 % 7 = 2
  // Converting the float would give index 1. The expected value instead takes the bit pattern as
  // an integer and wraps it by the last dimension, 7.
  EXPECT_EQ(ArrayElementIndex(a, 1), int32_t(0x3f800000u % 7));
  ValueCell c{0, kTypeIntArray, kScopeLocal, {0}};
  c.v.arr = a;
  ReleaseValue(c);
}

TEST_F(Values, ArrayWithoutRowsIsReported) {
  ArrayObject* a = NewArray(kTypeIntArray, 0, 3, 3);
  // This value lies under the two indices and must stay: top goes from 4 back to 2, not to 1. The
  // error is reported although both indices address dimensions of size 3, because the first
  // dimension is 0.
  PushInt(7);
  PushInt(1);
  PushInt(1);
  EXPECT_LT(ArrayElementIndex(a, 2), 0);
  EXPECT_EQ(Frame().top, 2u);  // the indices are popped
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"配列が初期化されていません。"});
  ValueCell c{0, kTypeIntArray, kScopeLocal, {0}};
  c.v.arr = a;
  ReleaseValue(c);
}

// --- float to int -------------------------------------------------------------------------------

TEST_F(Values, FloatToIntSafe) {
  // Fractions are cut toward zero. 2147483520 is the largest float below 2^31, and -2147483904 the
  // first one below -2^31. Out-of-range values, infinities and NaN give INT_MIN, where a plain C++
  // cast would be undefined, so a result of INT_MIN may also be the genuine value -2^31.
  const struct {
    float f;
    int32_t i;
  } rows[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {1.9f, 1},
      {-1.9f, -1},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, INT_MIN},
      {2147483648.0f, INT_MIN},
      {-2147483904.0f, INT_MIN},
      {1e20f, INT_MIN},
      {INFINITY, INT_MIN},
      {-INFINITY, INT_MIN},
      {NAN, INT_MIN},
  };
  for (const auto& r : rows) EXPECT_EQ(FloatToIntSafe(r.f), r.i) << r.f;
}

}  // namespace
}  // namespace vmtest
