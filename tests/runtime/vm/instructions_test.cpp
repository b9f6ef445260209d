// The instruction set: constants, variable and element loads,
// branches, switch and case, jump tables, calls, returns, argument checks,
// locals and undefined opcodes. Each script is kvoasm source written inline;
// its function "main" runs for one turn of the main thread, which ends at
// main's final return, so main's value stack can be read afterwards.
#include <climits>
#include <cstring>

#include "runtime/vm/opcodes.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

constexpr char kTypeMismatch[] =
    "発見した変数のタイプが違うエラー\nスタックに積まれて居ないのに参照したんではないか？";
constexpr char kMissingArray[] = "Array : イニシャライズされていない配列を参照しました";
constexpr char kShortage[] = "関数のパラメータが不足しています。";

// "a | b | c": one statement per line.
std::string Lines(std::string_view row) {
  // An empty row still yields one newline, so a program without further functions just gets a
  // blank line after main's ret.
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t bar = row.find(" | ", start);
    out += row.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    out += '\n';
    if (bar == std::string_view::npos) return out;
    start = bar + 3;
  }
}

// main's body and a return, then more functions.
std::string Program(std::string_view body, std::string_view rest = "") {
  // The ret follows the body directly, so a label that ends the body, such as "end:", has an
  // instruction to land on. The extra functions come after it and are reached by calls, not by
  // falling through.
  return ".func \"main\" main\nmain:\n" + Lines(body) + "ret\n" + Lines(rest);
}

// Reads little-endian one byte at a time, so the address needs no alignment: the bytes 0x34 0x12
// give 0x1234. The 32-bit reader builds on this with the low half first.
uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Rd32(const uint8_t* p) { return uint32_t(Rd16(p)) | uint32_t(Rd16(p + 2)) << 16; }

class Instr : public VmTest {
 protected:
  // Serves the source as "T" and runs main for one turn. Null when the file
  // would not load (the loader would ask again forever).
  ScriptThread* Run(const std::string& source) {
    // Kept so that the label helpers can later look up offsets in the same source that was loaded.
    source_ = source;
    return RunMainOneTurn(source);
  }
  ScriptThread* RunBody(std::string_view body, std::string_view rest = "") {
    return Run(Program(body, rest));
  }

  // The cells of the current frame's window (main's, after the run).
  static std::vector<ValueCell> Stack() {
    // Cells are copied as they are, with no reference added, so tests can check exact reference
    // counts. The copies own nothing: their pointers are good just as long as the VM keeps the
    // objects. A current thread and frame must exist.
    CallFrame* f = CurrentFrame();
    ScriptThread* t = CurrentThread();
    return std::vector<ValueCell>(t->stack.begin() + f->base, t->stack.begin() + f->top);
  }

  // Needs at least one loaded script, and takes the first.
  static ScriptObject* Script() { return LoadedObjects().front(); }
  // Code bytes at a label of the last source plus a distance.
  uint8_t* CodeAtLabel(std::string_view label, uint32_t skip, uint32_t n) const {
    // A label's offset counts from the start of the script's code, so the code base is added to
    // get a pc. A negative offset means that the label was not found and fails the check.
    int64_t off = kvoasm::LabelOffset(source_, label);
    EXPECT_GE(off, 0) << label;
    return CodeAt(Script()->code_base + uint32_t(off) + skip, n);
  }
  // The slot word of the VAR operand of the instruction at a label.
  int16_t SlotAt(std::string_view label) const { return int16_t(Rd16(CodeAtLabel(label, 8, 2))); }

  std::string source_;
};

// Box texts without their location prefix ("T.KVO(0) : ").
std::vector<std::string> Messages() {
  std::vector<std::string> out;
  for (std::string t : BoxTexts()) {
    size_t at = t.find(" : ");
    // A text is shortened when it begins with the test script's name and has the separator; others
    // are kept whole. One newline right after the prefix goes too, so "T.KVO(0) : \nX" becomes
    // "X".
    if (t.rfind("T.KVO(", 0) == 0 && at != std::string::npos) {
      t.erase(0, at + 3);
      if (!t.empty() && t[0] == '\n') t.erase(0, 1);
    }
    out.push_back(t);
  }
  return out;
}
using Texts = std::vector<std::string>;

void ExpectInt(const ValueCell& c, int32_t v) {
  EXPECT_EQ(c.type, kTypeInt);
  // The value is read only when the type agrees, so a wrong type gives one clear failure and not a
  // second one about a reinterpreted union member.
  if (c.type == kTypeInt) {
    EXPECT_EQ(c.v.i, v);
  }
}
void ExpectFloat(const ValueCell& c, float v) {
  EXPECT_EQ(c.type, kTypeFloat);
  if (c.type == kTypeFloat) {
    // This comparison allows a small rounding distance and takes 0.0 and -0.0 as equal. Tests that
    // care about the exact value compare the bits instead.
    EXPECT_FLOAT_EQ(BitsToFloat(c.v.bits), v);
  }
}
void ExpectText(const ValueCell& c, std::string_view utf8) {
  EXPECT_EQ(c.type, kTypeString);
  if (c.type != kTypeString) return;
  // A fatal failure leaves this helper but not the test that called it, so the caller goes on with
  // its later checks.
  ASSERT_NE(c.v.str, nullptr);
  std::string want = platform::Utf8ToCp932(utf8);
  EXPECT_EQ(std::string(StringView(c.v.str)), want);
  // The stored length counts bytes in code page 932 plus the closing NUL, so an empty string has
  // length 1.
  EXPECT_EQ(c.v.str->length, int32_t(want.size() + 1));
  EXPECT_EQ(StringBytes(c.v.str)[c.v.str->length - 1], '\0');
}

// Puts the variable into its table before the script starts, so a test can begin from a known
// value without running an assignment instruction.
void PutInt(std::string_view name, int32_t v, int scope = kScopeGlobal) {
  ValueCell c{Hash(name), kTypeInt, int16_t(scope), {0}};
  c.v.i = v;
  StoreVariable(c, nullptr);
}
void PutFloat(std::string_view name, float v) {
  ValueCell c{Hash(name), kTypeFloat, kScopeGlobal, {0}};
  c.v.bits = FloatToBits(v);
  StoreVariable(c, nullptr);
}
void PutText(std::string_view name, std::string_view utf8) {
  ValueCell c{Hash(name), kTypeString, kScopeGlobal, {0}};
  // The new string's single reference passes to the variable; there is nothing for the caller to
  // release. A later load therefore brings the count to 2.
  c.v.str = NewString(platform::Utf8ToCp932(utf8));
  StoreVariable(c, nullptr);
}
ArrayObject* PutArray(std::string_view name, int type, int d0, int d1, int d2) {
  ValueCell c{Hash(name), int16_t(type), kScopeGlobal, {0}};
  c.v.arr = NewArray(type, d0, d1, d2);
  StoreVariable(c, nullptr);
  // The returned pointer is borrowed from the variable that now holds the array. It lets a test
  // fill or inspect elements, and it dies with the table.
  return c.v.arr;
}

// --- constants ------------------------------------------------------------------

TEST_F(Instr, IntAndFloatConstants) {
  // The last constant is spelled as an opcode word and a raw dword, which puts a NaN with a chosen
  // payload into the code without passing through a decimal number.
  ASSERT_TRUE(RunBody("int 0x7fffffff | int -1 | int 0x80000000 | float 1.5 | float -0.0 | "
                      ".word 0x803 | .dword 0x7fc00001"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 6u);
  ExpectInt(s[0], INT_MAX);
  ExpectInt(s[1], -1);
  ExpectInt(s[2], INT_MIN);
  ExpectFloat(s[3], 1.5f);
  // Compared as bits, since a float comparison would accept 0.0 in place of -0.0.
  EXPECT_EQ(s[4].v.bits, 0x80000000u);
  EXPECT_EQ(s[5].type, kTypeFloat);
  EXPECT_EQ(s[5].v.bits, 0x7fc00001u);  // the bits as written
  for (const ValueCell& c : s) EXPECT_EQ(c.scope, kScopeLocal);
}

TEST_F(Instr, StringConstant) {
  ASSERT_TRUE(RunBody(R"(str "表示a")"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectText(s[0], "表示a");
  // Two double-byte characters, one single-byte letter and the NUL: 2 + 2 + 1 + 1 = 6.
  EXPECT_EQ(s[0].v.str->length, 6);
  EXPECT_EQ(s[0].v.str->refs, 1);
}

// The count n covers the text and its NUL; a count of 0 or a text without
// its NUL is taken with a NUL added.
TEST_F(Instr, StringConstantWithoutItsNul) {
  const struct {
    const char* src;
    const char* text;
  } rows[] = {
      {"str_raw 0", ""},
      {"str_raw 1 0", ""},
      {R"(str_raw 1 "x")", "x"},
      {R"(str_raw 2 "ab")", "ab"},
      {R"(str_raw 3 "ab" 0)", "ab"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.src);
    ResetVm();
    ASSERT_TRUE(RunBody(std::string(r.src) + " | int 7"));
    auto s = Stack();
    ASSERT_EQ(s.size(), 2u);
    ExpectText(s[0], r.text);
    ExpectInt(s[1], 7);  // the pc went past exactly n bytes
    EXPECT_TRUE(BoxTexts().empty());
  }
}

// --- variable loads ----------------------------------------------------------------

TEST_F(Instr, IntLoadModifiersAndUnaryOperators) {
  // The modifier works on the variable and the unary operator on the pushed copy alone. With 5,
  // pre_dec and neg, the variable becomes 4 and -4 is pushed; with post_inc and neg, the old 5 is
  // pushed as -5 while 6 is stored. Steps past either end of the range wrap around.
  const struct {
    int32_t value;
    const char* flags;
    int32_t pushed, left;
  } rows[] = {
      {5, "mod=post_inc", 5, 6},
      {5, "mod=pre_dec unary=neg", -4, 4},
      {5, "mod=pre_inc", 6, 6},
      {5, "mod=post_dec", 5, 4},
      {5, "mod=post_inc unary=neg", -5, 6},
      {5, "unary=neg", -5, 5},
      {0, "unary=not", 1, 0},
      {7, "unary=not", 0, 7},
      {0, "unary=bnot", -1, 0},
      {0x0f0f, "mod=pre_inc unary=bnot", ~0x0f10, 0x0f10},
      {INT_MAX, "mod=pre_inc", INT_MIN, INT_MIN},
      {INT_MIN, "mod=post_dec", INT_MIN, INT_MAX},
      {INT_MIN, "unary=neg", INT_MIN, INT_MIN},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.value) + " " + r.flags);
    ResetVm();
    PutInt("@v", r.value);
    ASSERT_TRUE(RunBody(std::string(R"(load global int "@v" )") + r.flags));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectInt(s[0], r.pushed);
    EXPECT_EQ(GlobalInt("@v"), r.left);
  }
}

// Floats step by 1.0; of the unary operators only negate applies.
TEST_F(Instr, FloatLoadModifiers) {
  // As with ints, negation touches just the pushed value: 1.5 with pre_inc and neg stores 2.5 and
  // pushes -2.5.
  const struct {
    float value;
    const char* flags;
    float pushed, left;
  } rows[] = {
      {1.5f, "mod=post_inc", 1.5f, 2.5f},
      {1.5f, "mod=pre_dec", 0.5f, 0.5f},
      {1.5f, "mod=pre_inc unary=neg", -2.5f, 2.5f},
      {1.5f, "mod=post_dec", 1.5f, 0.5f},
      {1.5f, "unary=neg", -1.5f, 1.5f},
      {1.5f, "unary=not", 1.5f, 1.5f},
      {1.5f, "unary=bnot", 1.5f, 1.5f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    ResetVm();
    PutFloat("@f", r.value);
    ASSERT_TRUE(RunBody(std::string(R"(load global float "@f" )") + r.flags));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectFloat(s[0], r.pushed);
    EXPECT_FLOAT_EQ(GlobalFloat("@f"), r.left);
  }
}

TEST_F(Instr, LoadedCellCarriesTheVariablesHashAndScope3) {
  PutInt("@v", 1);
  PutText("@s", "a");
  ASSERT_TRUE(RunBody(R"(load global int "@v" | load global str "@s" | int 3)"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].hash, Hash("@v"));
  EXPECT_EQ(s[1].hash, Hash("@s"));
  EXPECT_EQ(s[0].scope, kScopeLocal);
  EXPECT_EQ(s[1].scope, kScopeLocal);
  // The scope is changed on the pushed copy; the cell in the table keeps its own.
  EXPECT_EQ(Global("@v")->scope, kScopeGlobal);
}

TEST_F(Instr, FloatLoadOfAnIntVariablePushesItsBits) {
  PutInt("@v", 5);
  ASSERT_TRUE(RunBody(R"(load global float "@v" | load global float "@v" unary=neg)"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].type, kTypeFloat);
  // No conversion to 5.0 takes place: the word 0x00000005 is relabelled as a float. Negation then
  // flips the sign bit alone and gives 0x80000005, and neither load is reported as a mismatch.
  EXPECT_EQ(s[0].v.bits, 5u);
  EXPECT_EQ(s[1].type, kTypeFloat);
  EXPECT_EQ(s[1].v.bits, 0x80000005u);
  EXPECT_EQ(GlobalInt("@v"), 5);
  EXPECT_TRUE(BoxTexts().empty());
}

// Strings and arrays are pushed with a reference added; modifier and unary
// bits are ignored.
TEST_F(Instr, StringAndArrayLoadsAddAReference) {
  PutText("@s", "ab");
  ArrayObject* a = PutArray("@a", kTypeIntArray, 1, 1, 2);
  ASSERT_TRUE(RunBody(R"(load global str "@s" mod=post_inc unary=neg | load global int[] "@a" mod=pre_dec unary=bnot)"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectText(s[0], "ab");
  EXPECT_EQ(s[0].v.str, Global("@s")->v.str);
  // One reference belongs to the variable and one to the stack cell, which share the same string.
  EXPECT_EQ(s[0].v.str->refs, 2);
  EXPECT_EQ(s[1].type, kTypeIntArray);
  EXPECT_EQ(s[1].v.arr, a);
  EXPECT_EQ(a->refs, 2);
  // A decrement applied to the array would have shown up in its first element.
  EXPECT_EQ(ArrayWords(a)[0], 0u);
  EXPECT_EQ(GlobalText("@s"), "ab");
}

TEST_F(Instr, LoadOfAMissingEternalOrThreadVariableCreatesIt) {
  ASSERT_TRUE(RunBody(R"(load eternal str "#e" | load thread float "%t")"));
  ASSERT_EQ(EternalTable().cells.size(), 1u);
  EXPECT_EQ(EternalTable().cells[0].hash, Hash("#e"));
  EXPECT_EQ(EternalTable().cells[0].type, kTypeString);
  EXPECT_EQ(EternalTable().cells[0].scope, kScopeEternal);
  ASSERT_EQ(CurrentThread()->vars.cells.size(), 1u);
  EXPECT_EQ(CurrentThread()->vars.cells[0].type, kTypeFloat);
  EXPECT_EQ(CurrentThread()->vars.cells[0].scope, kScopeThread);
  // Each missing variable is made in the table of its own scope, so nothing appears among the
  // globals.
  EXPECT_TRUE(GlobalTable().cells.empty());
  EXPECT_EQ(Stack().size(), 2u);
}

TEST_F(Instr, LoadOfANeverAssignedGlobalCreatesItsDefault) {
  for (int type = kTypeInt; type <= kTypeStringArray; ++type) {
    SCOPED_TRACE(type);
    ResetVm();
    // The names are indexed by the type number, so their order has to follow the numbering of the
    // types, with int at 0.
    static const char* names[] = {"int", "float", "str", "int[]", "float[]", "str[]"};
    ASSERT_TRUE(RunBody(std::string("load global ") + names[type] + R"( "@new")"));
    ValueCell* g = Global("@new");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, type);
    EXPECT_EQ(g->scope, kScopeGlobal);
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, type);
    switch (type) {
      case kTypeInt: EXPECT_EQ(g->v.i, 0); break;
      case kTypeFloat: EXPECT_EQ(g->v.bits, 0u); break;
      case kTypeString:
        EXPECT_EQ(g->v.str->length, 1);
        EXPECT_EQ(s[0].v.str, g->v.str);
        // The variable and the pushed cell share the newly made empty string, hence two
        // references.
        EXPECT_EQ(g->v.str->refs, 2);
        break;
      default: {
        ArrayObject* a = g->v.arr;
        EXPECT_EQ(a->dim[0], 1);
        EXPECT_EQ(a->dim[1], 1);
        EXPECT_EQ(a->dim[2], 1);
        EXPECT_EQ(s[0].v.arr, a);
        if (type == kTypeStringArray) {
          // A string array starts with a real empty string in its element and not with null, so
          // code that reads the element needs no null case.
          ASSERT_NE(ArrayStrings(a)[0], nullptr);
          EXPECT_EQ(ArrayStrings(a)[0]->length, 1);
        } else {
          EXPECT_EQ(ArrayWords(a)[0], 0u);
        }
      }
    }
    EXPECT_TRUE(BoxTexts().empty());
  }
}

// The first execution writes the table index into the slot word; later
// executions use it: with two cells of the same hash, the cached one wins
// over the one a search would find.
TEST_F(Instr, GlobalLoadCachesTheTableIndexInTheCode) {
  // These two variables take indices 0 and 1, so the one created by the load lands at index 2, the
  // number expected in the slot word.
  PutInt("@a", 1);
  PutInt("@b", 2);
  std::string src = Program(R"(at: load global int "@new" slot=-1)");
  ASSERT_TRUE(Run(src));
  EXPECT_EQ(SlotAt("at"), 2);
  ASSERT_EQ(GlobalTable().cells.size(), 3u);
  EXPECT_EQ(GlobalTable().cells[2].hash, Hash("@new"));

  // A search would now find cell 0 first.
  GlobalTable().cells[2].v.i = 22;
  GlobalTable().cells[0].hash = Hash("@new");
  // Starting main again without loading the script keeps the code bytes, and with them the index
  // that the first run wrote there.
  FreeScriptThread(CurrentThread());
  StartMainAt("t", "main");
  RunThreadTurn();
  EXPECT_EQ(ScriptReads("t"), 1);  // the same code, with its cache
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectInt(s[0], 22);
}

TEST_F(Instr, StaleOrOutOfRangeCacheFallsBackToTheSearch) {
  for (int scope : {kScopeGlobal, kScopeEternal}) {
    // Slot 0 is a valid index of the wrong variable, 1 is already right, 2 is the first index past
    // the table, and the rest lie far outside on both sides. Each must load 2, leave 1 in the slot
    // word and add no cell.
    for (int slot : {0, 1, 2, 500, -7, 32767, -32768}) {
      SCOPED_TRACE(std::to_string(scope) + " slot " + std::to_string(slot));
      ResetVm();
      PutInt("@a", 1, scope);
      PutInt("@b", 2, scope);
      const char* sc = scope == kScopeGlobal ? "global" : "eternal";
      ASSERT_TRUE(Run(Program(std::string("at: load ") + sc + R"( int "@b" slot=)" + std::to_string(slot))));
      auto s = Stack();
      ASSERT_EQ(s.size(), 1u);
      ExpectInt(s[0], 2);
      EXPECT_EQ(SlotAt("at"), 1);
      EXPECT_EQ((scope == kScopeGlobal ? GlobalTable() : EternalTable()).cells.size(), 2u);
    }
  }
}

TEST_F(Instr, ThreadScopeNeitherReadsNorWritesTheSlot) {
  ASSERT_TRUE(Run(Program(
      R"(int 4 | a: set.i.p thread int "%t" slot=33 | b: load thread int "%t" slot=33 | c: load thread int "%u" slot=-9)")));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 4);
  ExpectInt(s[1], 0);
  // The same code can run in several threads that each have a table of their own, so an index
  // written here by one thread would mislead another. Both the store and the loads leave the word
  // as assembled.
  EXPECT_EQ(SlotAt("a"), 33);
  EXPECT_EQ(SlotAt("b"), 33);
  EXPECT_EQ(SlotAt("c"), -9);
  EXPECT_EQ(CurrentThread()->vars.cells.size(), 2u);
  EXPECT_TRUE(GlobalTable().cells.empty());
}

// A mismatch is reported; the load pushes the default of the type asked for
// and never takes an int for an object reference (or the reverse).
TEST_F(Instr, TypeMismatchOnLoad) {
  // A float load of an int variable is absent because it counts as a plain reinterpretation. The
  // reverse, an int load of a float variable, is a mismatch and is listed.
  const struct {
    const char* var;  // how the variable is set up
    const char* load;
    int pushed_type;
  } rows[] = {
      {"int 0x1234 | set.i.p global int \"@v\"", "load global str \"@v\"", kTypeString},
      {"int 0x1234 | set.i.p global int \"@v\"", "load global str[] \"@v\"", kTypeStringArray},
      {"int 0x1234 | set.i.p global int \"@v\"", "load global int[] \"@v\"", kTypeIntArray},
      {"str \"ab\" | set.s.p global str \"@v\"", "load global int \"@v\" mod=post_inc", kTypeInt},
      {"str \"ab\" | set.s.p global str \"@v\"", "load global float \"@v\" mod=pre_inc", kTypeFloat},
      {"float 2.5 | set.f.p global float \"@v\"", "load global int \"@v\" mod=post_inc", kTypeInt},
      {"load global int[] \"@v\" | pop", "load global float[] \"@v\"", kTypeFloatArray},
      {"load global int[] \"@v\" | pop", "load global int \"@v\" mod=pre_inc", kTypeInt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.var) + " / " + r.load);
    // The reset between rows matters for the message check, which expects the one text from this
    // row alone.
    ResetVm();
    ASSERT_TRUE(RunBody(std::string(r.var) + " | " + r.load));
    EXPECT_EQ(Messages(), Texts{kTypeMismatch});
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, r.pushed_type);
    switch (r.pushed_type) {
      case kTypeInt:
      case kTypeFloat: EXPECT_EQ(s[0].v.bits, 0u); break;
      case kTypeString: EXPECT_EQ(s[0].v.str->length, 1); break;
      default: EXPECT_EQ(s[0].v.arr->count, 1); break;
    }
    ValueCell* g = Global("@v");
    ASSERT_NE(g, nullptr);
    // The modifier is not applied either: "ab" and 2.5 are still there after a load that asked for
    // an increment.
    EXPECT_NE(g->type, r.pushed_type);  // the variable keeps its type and value
    if (g->type == kTypeInt) {
      EXPECT_EQ(g->v.i, 0x1234);
    }
    if (g->type == kTypeFloat) {
      EXPECT_EQ(BitsToFloat(g->v.bits), 2.5f);
    }
    if (g->type == kTypeString) {
      EXPECT_EQ(GlobalText("@v"), "ab");
    }
  }
}

TEST_F(Instr, MismatchMessageCarriesTheLocation) {
  PutText("@v", "x");
  ASSERT_TRUE(RunBody(R"(line 12 | load global int "@v")"));
  // Reads the box text unshortened, since the script name and the number from the line statement
  // are what is checked here.
  EXPECT_EQ(BoxTexts(), Texts{std::string("T.KVO(12) : ") + kTypeMismatch});
}

TEST_F(Instr, ThreadGlobalVariablesArePerThread) {
  std::string src = Program(R"(int 7 | set.i.p thread int "%v" | load thread int "%v" | set.i.p global int "@a")",
                            R"(reader: load thread int "%v" | set.i.p global int "@b" | ret)");
  ScriptThread* main = Run(src);
  ASSERT_TRUE(main);
  // A second thread is pointed at a label in the script already loaded. It has to be made current
  // first, because the turn runs the current thread.
  ScriptThread* other = CreateScriptThread(9);
  other->frames[0].pc = Script()->code_base + uint32_t(kvoasm::LabelOffset(src, "reader"));
  SwitchScriptThread(other);
  RunThreadTurn();
  EXPECT_EQ(GlobalInt("@a"), 7);
  // The reader finds no %v in its own table, creates one with the default 0 and stores that,
  // although the first thread's %v holds 7.
  EXPECT_EQ(GlobalInt("@b"), 0);  // created in the other thread's table
  ASSERT_EQ(main->vars.cells.size(), 1u);
  ASSERT_EQ(other->vars.cells.size(), 1u);
  EXPECT_EQ(main->vars.cells[0].v.i, 7);
  EXPECT_EQ(other->vars.cells[0].v.i, 0);
  EXPECT_EQ(other->vars.cells[0].scope, kScopeThread);
}

TEST_F(Instr, LocalsThroughSlots) {
  ASSERT_TRUE(RunBody(
      R"(locals int str float | int 5 | set.i.p local int - slot=0 | str "x" | set.s.p local str - slot=1 | )"
      R"(load local int - slot=0 mod=post_inc | load local int - slot=0 | load local str - slot=1 | )"
      R"(float 0.5 | addset.f.p local float - slot=2 | load local float - slot=2 mod=pre_inc)"));
  auto s = Stack();
  // Three locals lie at the base of the window and the four loaded values above them, so slot 0
  // and s[0] name the same cell.
  ASSERT_EQ(s.size(), 7u);
  ExpectInt(s[0], 6);
  ExpectText(s[1], "x");
  // Slot 2 starts at 0.0, becomes 0.5 by the assignment and 1.5 by the pre-increment, which is
  // also the value pushed last.
  ExpectFloat(s[2], 1.5f);
  ExpectInt(s[3], 5);
  ExpectInt(s[4], 6);
  ExpectText(s[5], "x");
  EXPECT_EQ(s[5].v.str, s[1].v.str);
  EXPECT_EQ(s[1].v.str->refs, 2);
  ExpectFloat(s[6], 1.5f);
  EXPECT_TRUE(BoxTexts().empty());
}

// A slot outside the stack is reported; the load pushes 0 and an assignment
// keeps the stack balanced.
TEST_F(Instr, LocalSlotOutsideTheStack) {
  ASSERT_TRUE(RunBody(R"(load local int - slot=-5000 | int 3 | set.i.p local int - slot=30000 | str "s" | set.s local str - slot=30000)"));
  auto s = Stack();
  // The failed load leaves its 0, the popping assignment takes its 3 away, and the keeping
  // assignment leaves the string. Its count of 1 below shows that the failed store took no
  // reference. There is one message for each of the three instructions.
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 0);
  ExpectText(s[1], "s");
  EXPECT_EQ(s[1].v.str->refs, 1);
  EXPECT_EQ(Messages().size(), 3u);
}

// Cells at and above the frame's top are dead: a returned result or a
// switch subject leaves a copy of its reference behind. A local slot there
// is reported and touches nothing.
TEST_F(Instr, LocalSlotAtOrAboveTheTop) {
  // The function pushes two strings and returns the upper one, so its frame leaves old pointers in
  // the cells above the caller's window.
  const char* kF = ".func \"f\" f | f: str \"a\" | str \"b\" | ret";
  {
    SCOPED_TRACE("store over a returned result's old cell");
    // The call's count cell is at slot 0, "a" at slot 1 and "b" at slot 2. The return moves "b"
    // down to slot 0 without clearing slot 2. A store there would release the old pointer and take
    // away the reference that the result now owns.
    ASSERT_TRUE(RunBody("call \"f\" 0 | int 1 | set.i.p local int - slot=2", kF));
    EXPECT_EQ(Messages(), Texts{"ローカル変数[2]がスタックの外です"});
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectText(s[0], "b");
    EXPECT_EQ(s[0].v.str->refs, 1);
  }
  {
    SCOPED_TRACE("load from a returned result's old cell");
    ResetVm();
    ASSERT_TRUE(RunBody("call \"f\" 0 | load local str - slot=1", kF));
    EXPECT_EQ(Messages(), Texts{"ローカル変数[1]がスタックの外です"});
    auto s = Stack();
    ASSERT_EQ(s.size(), 2u);
    ExpectText(s[0], "b");
    EXPECT_EQ(s[0].v.str->refs, 1);
    ExpectText(s[1], "");
  }
  {
    SCOPED_TRACE("store over a switch subject's old cell");
    ResetVm();
    // The switch moves "s" out of slot 1 into the subject, and the pop removes "a". When the 0 is
    // stored, slot 1 still holds the old pointer, and releasing it would free the subject's
    // string.
    ASSERT_TRUE(RunBody(R"(str "a" | str "s" | switch l | l: pop | int 0 | set.i.p local int - slot=1)"));
    EXPECT_EQ(Messages(), Texts{"ローカル変数[1]がスタックの外です"});
    EXPECT_TRUE(Stack().empty());
    // The probe says int although the subject is a string and is still found, so the lookup does
    // not depend on the probe's type.
    ValueCell* subject = FindVariable(ValueCell{kSwitchSubject, kTypeInt, kScopeThread, {0}}, nullptr);
    ASSERT_NE(subject, nullptr);
    ExpectText(*subject, "s");
    EXPECT_EQ(subject->v.str->refs, 1);
  }
}

// Scopes 4 to 7 name no table: nothing is found and nothing made for a
// missing variable is kept (the leak checker watches); the stack stays
// balanced.
TEST_F(Instr, UnknownScopeKeepsNothing) {
  // The second field is the number of cells left on the stack: one for a load or a keeping
  // assignment, none for a popping one. An element access also uses up its index, so "int 1 | int
  // 0 | eset.i" ends with just the value.
  const struct {
    const char* src;
    int left;
  } rows[] = {
      {R"(load 4 str "@x")", 1},
      {R"(load 7 int[] "@x")", 1},
      {R"(load 5 float "@x" mod=post_inc)", 1},
      {R"(int 0 | loadelem 5 str "@x")", 1},
      {R"(str "a" | addset.s 6 str "@x")", 1},
      {R"(int 2 | mulset.i.p 6 int "@x")", 0},
      {R"(int 1 | int 0 | eset.i 4 int "@x")", 1},
      {R"(str "a" | int 0 | eaddset.s.p 4 str "@x")", 0},
      {R"(str "a" | set.s 5 str "@x")", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.src);
    ResetVm();
    ASSERT_TRUE(RunBody(r.src));
    EXPECT_EQ(Stack().size(), size_t(r.left));
    EXPECT_TRUE(GlobalTable().cells.empty());
    EXPECT_TRUE(EternalTable().cells.empty());
    EXPECT_TRUE(CurrentThread()->vars.cells.empty());
  }
}

// --- element loads --------------------------------------------------------------------

TEST_F(Instr, IndexWrapping) {
  const struct {
    int32_t index, value;
  } rows[] = {{0, 10}, {4, 50}, {-1, 50}, {5, 10}, {-6, 50}, {-5, 10}, {12, 30}, {INT_MIN, 30}, {INT_MAX, 30}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    ResetVm();
    ArrayObject* a = PutArray("@a", kTypeIntArray, 1, 1, 5);
    for (int k = 0; k < 5; ++k) ArrayWords(a)[k] = uint32_t(10 * (k + 1));
    ASSERT_TRUE(RunBody("int " + std::to_string(r.index) + R"( | loadelem global int "@a")"));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectInt(s[0], r.value);
  }
}

// A 2 x 3 x 4 array holding each element's position: the indices are pushed
// outermost first; fewer indices than dimensions address the first rows.
TEST_F(Instr, OneTwoAndThreeIndicesOnAThreeDimensionalArray) {
  const struct {
    const char* indices;
    int count;
    int32_t value;
  } rows[] = {
      {"int 3", 1, 3},
      {"int -1", 1, 3},
      {"int 4", 1, 0},
      {"int 2 | int 1", 2, 9},
      {"int -1 | int 0", 2, 8},
      {"int 4 | int 5", 2, 5},
      {"int 1 | int 2 | int 3", 3, 23},
      {"int -1 | int -1 | int -1", 3, 23},
      {"int 2 | int 0 | int 0", 3, 0},
      {"int 1 | int 0 | int 0", 3, 12},
      {"int 0 | int 1 | int 2", 3, 6},
      {"int -2 | int 3 | int -4", 3, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.indices);
    ResetVm();
    ArrayObject* a = PutArray("@a", kTypeIntArray, 2, 3, 4);
    for (int k = 0; k < 24; ++k) ArrayWords(a)[k] = uint32_t(k);
    ASSERT_TRUE(RunBody(std::string(r.indices) + R"( | loadelem global int "@a" idx=)" + std::to_string(r.count)));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectInt(s[0], r.value);
  }
}

TEST_F(Instr, ElementLoadModifiers) {
  ArrayObject* ai = PutArray("@i", kTypeIntArray, 1, 1, 2);
  ArrayObject* af = PutArray("@f", kTypeFloatArray, 1, 1, 2);
  ArrayWords(ai)[0] = 5;
  ArrayWords(ai)[1] = 5;
  ArrayWords(af)[1] = FloatToBits(1.5f);
  // The modifiers work on the element in the array. Element 1 of @f goes from 1.5 to 2.5 and is
  // pushed, then the next load pushes -2.5 and steps it back to 1.5. Element 0 and element 1 of @i
  // move independently.
  ASSERT_TRUE(RunBody(
      R"(int 0 | loadelem global int "@i" mod=post_inc | int 1 | loadelem global int "@i" mod=pre_dec unary=neg | )"
      R"(int 1 | loadelem global float "@f" mod=pre_inc | int 1 | loadelem global float "@f" mod=post_dec unary=neg)"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 4u);
  ExpectInt(s[0], 5);
  ExpectInt(s[1], -4);
  ExpectFloat(s[2], 2.5f);
  ExpectFloat(s[3], -2.5f);
  EXPECT_EQ(ArrayWords(ai)[0], 6u);
  EXPECT_EQ(ArrayWords(ai)[1], 4u);
  EXPECT_FLOAT_EQ(BitsToFloat(ArrayWords(af)[1]), 1.5f);
}

TEST_F(Instr, StringElementLoadAddsAReference) {
  ArrayObject* a = PutArray("@s", kTypeStringArray, 1, 1, 2);
  // A new string array owns an empty string in each element. It has to be released before the
  // pointer is replaced, or it would leak. The new string's reference then belongs to the array.
  ReleaseString(ArrayStrings(a)[1]);
  ArrayStrings(a)[1] = NewString("ab");
  ASSERT_TRUE(RunBody(R"(int -1 | loadelem global str "@s" mod=post_inc)"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectText(s[0], "ab");
  EXPECT_EQ(s[0].v.str, ArrayStrings(a)[1]);
  EXPECT_EQ(ArrayStrings(a)[1]->refs, 2);
  // Releasing the array leaves the loaded string alive.
  VarTableClear(GlobalTable());
  // Clearing the table dropped the array's reference, and the one owned by the stack cell remains.
  EXPECT_EQ(s[0].v.str->refs, 1);
  ExpectText(s[0], "ab");
}

TEST_F(Instr, MissingArrayIsReportedAndCreated) {
  for (int elem = kTypeInt; elem <= kTypeString; ++elem) {
    SCOPED_TRACE(elem);
    ResetVm();
    static const char* names[] = {"int", "float", "str"};
    // Both indices are consumed and wrap to 0 in the new array, which has a single element, so the
    // load yields that element's default.
    ASSERT_TRUE(RunBody(std::string("int 2 | int 3 | loadelem global ") + names[elem] + R"( "@none" idx=2)"));
    EXPECT_EQ(Messages(), Texts{kMissingArray});
    ValueCell* g = Global("@none");
    ASSERT_NE(g, nullptr);
    // An array type's number is its element type's number plus 3.
    EXPECT_EQ(g->type, elem + 3);
    EXPECT_EQ(g->v.arr->count, 1);
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type, elem);
    if (elem == kTypeString) {
      // Even after the message, the pushed string is the new array's own element and is shared
      // with it.
      EXPECT_EQ(s[0].v.str, ArrayStrings(g->v.arr)[0]);
      EXPECT_EQ(s[0].v.str->length, 1);
    } else {
      EXPECT_EQ(s[0].v.bits, 0u);
    }
  }
}

TEST_F(Instr, ArrayWithoutRowsIsReported) {
  PutArray("@z", kTypeIntArray, 0, 1, 1);
  ASSERT_TRUE(RunBody(R"(int 7 | int 0 | loadelem global int "@z")"));
  EXPECT_EQ(Messages(), Texts{"配列が初期化されていません。"});
  auto s = Stack();
  // The index is consumed and a 0 takes its place, while the 7 below stays. With a first dimension
  // of 0 there is no element to wrap to.
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 7);
  ExpectInt(s[1], 0);
}

// --- branches ------------------------------------------------------------------------

TEST_F(Instr, BranchTruth) {
  const struct {
    const char* push;
    bool truth;
  } rows[] = {
      {"int 0", false},
      {"int 5", true},
      {"int -1", true},
      {"int 0x80000000", true},
      {"float 0.0", false},
      {"float -0.0", false},
      {"float 0.25", true},
      {"float -1e-30", true},
      {"str \"\"", false},
      {"str_raw 0", false},
      {"str \"a\"", true},
      {"str \" \"", true},
      {"load global str[] \"@sa\"", true},
      {"load global int[] \"@ia\"", true},
      {"load global float[] \"@fa\"", true},
  };
  for (const auto& r : rows) {
    for (const char* jump : {"jt", "jf"}) {
      SCOPED_TRACE(std::string(r.push) + " " + jump);
      ResetVm();
      ASSERT_TRUE(RunBody(std::string("int 77 | ") + r.push + " | " + jump +
                          " yes | int 0 | jmp end | yes: int 1 | end:"));
      auto s = Stack();
      ASSERT_EQ(s.size(), 2u);  // the tested value is popped either way
      ExpectInt(s[0], 77);
      // The branch is taken when jt meets a true value or jf a false one, that is, when both sides
      // of this comparison agree.
      ExpectInt(s[1], (std::string(jump) == "jt") == r.truth ? 1 : 0);
    }
  }
}

TEST_F(Instr, BackwardJumpLoop) {
  // The post-decrement pushes the old value, so the passes add 4, 3, 2 and 1, giving 10. The next
  // test then finds 0 and leaves.
  ASSERT_TRUE(RunBody(
      R"(int 0 | set.i.p global int "@sum" | int 4 | set.i.p global int "@n" | )"
      R"(top: load global int "@n" | jf out | load global int "@n" mod=post_dec | addset.i.p global int "@sum" | jmp top | out:)"));
  EXPECT_EQ(GlobalInt("@sum"), 10);
  EXPECT_EQ(GlobalInt("@n"), 0);
  EXPECT_TRUE(Stack().empty());
}

// --- switch and case --------------------------------------------------------------------

TEST_F(Instr, SwitchAndCase) {
  const struct {
    const char* subject;
    const char* value;
    const char* op;
    bool hit;
  } rows[] = {
      {"int 3", "int 3", "case_eq", true},
      {"int 3", "int 4", "case_eq", false},
      {"int 3", "int 4", "case_lt", true},
      {"int 4", "int 3", "case_lt", false},
      {"int 3", "int 3", "case_lt", false},
      {"int -1", "int 0", "case_lt", true},
      {"int 0x80000000", "int 0x7fffffff", "case_lt", true},
      {"int 4", "int 3", "case_gt", true},
      {"int 3", "int 3", "case_gt", false},
      {"int 3", "int 3", "case_ge", true},
      {"int 4", "int 3", "case_ge", true},
      {"int 2", "int 3", "case_ge", false},
      {"int 3", "int 3", "case_le", true},
      {"int 2", "int 3", "case_le", true},
      {"int 4", "int 3", "case_le", false},
      {"int -5", "int 1", "case_le", true},
      {"float 1.5", "float 1.5", "case_eq", true},
      {"float 1.5", "float 2.5", "case_eq", false},
      {"float 1.5", "float 2.5", "case_lt", true},
      {"float 2.5", "float 1.5", "case_gt", true},
      {"float 1.5", "float 1.5", "case_ge", true},
      {"float -0.5", "float 0.5", "case_le", true},
      {"float 0.5", "float -0.5", "case_le", false},
      {"str \"abc\"", "str \"ABC\"", "case_eq", true},
      {"str \"abc\"", "str \"abd\"", "case_eq", false},
      {"str \"a\"", "str \"B\"", "case_lt", true},
      {"str \"B\"", "str \"a\"", "case_gt", true},
      {"str \"b\"", "str \"B\"", "case_ge", true},
      {"str \"b\"", "str \"B\"", "case_le", true},
      {"str \"表a\"", "str \"表A\"", "case_eq", true},
      {"str \"表\"", "str \"表\"", "case_eq", true},
      {R"(str "\x83\x41")", R"(str "\x83\x61")", "case_eq", false},  // ア and ャ
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.subject) + " " + r.op + " " + r.value);
    ResetVm();
    // A case falls through on a hit and jumps on a miss. It leaves its value on the stack, so both
    // arms pop it before pushing their result; a single cell at the end shows that they balance.
    ASSERT_TRUE(RunBody(std::string(r.subject) + " | switch s | s: " + r.value + " | " + r.op +
                        " miss | pop | int 1 | jmp done | miss: pop | int 0 | done:"));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectInt(s[0], r.hit ? 1 : 0);
  }
}

// The switch moves the top into the subject without a new reference and
// releases the previous subject; a case leaves its value on the stack.
TEST_F(Instr, SwitchSubjectAndCaseValue) {
  ASSERT_TRUE(RunBody(R"(str "old" | switch a | a: str "Ab" | switch b | b: str "aB" | case_eq c | c:)"));
  ValueCell* subject = FindVariable(ValueCell{kSwitchSubject, kTypeInt, kScopeThread, {0}}, nullptr);
  ASSERT_NE(subject, nullptr);
  ExpectText(*subject, "Ab");
  EXPECT_EQ(subject->v.str->refs, 1);
  // The second switch reused the subject variable of the first instead of adding another one.
  EXPECT_EQ(CurrentThread()->vars.cells.size(), 1u);
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectText(s[0], "aB");
}

TEST_F(Instr, CaseWithoutASubjectComparesWithZero) {
  // The comparison succeeds and falls through to push 1. A miss would have jumped to m and left a
  // single cell.
  ASSERT_TRUE(RunBody("int 0 | case_eq m | int 1 | m:"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[1], 1);
}

// --- jump tables -------------------------------------------------------------------------

TEST_F(Instr, JumpTable) {
  const struct {
    int32_t v, result;
  } rows[] = {{0, 10}, {1, 11}, {2, 12}, {3, 12}, {-1, 12}, {7, 12}, {INT_MIN, 12}, {INT_MAX, 12}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.v);
    ResetVm();
    ASSERT_TRUE(RunBody("int " + std::to_string(r.v) +
                        " | jtable a b c | int 99 | jmp end | a: int 10 | jmp end | b: int 11 | jmp end | "
                        "c: int 12 | end:"));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    ExpectInt(s[0], r.result);
  }
}

TEST_F(Instr, JumpTableEntriesCountFromTheirOwnEnd) {
  // The entries are listed in a different order from the labels in the code. Value 1 must pick the
  // second entry, a, and so push 20.
  ASSERT_TRUE(RunBody("int 1 | jtable b a | a: int 20 | jmp end | b: int 21 | end:"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectInt(s[0], 20);
}

TEST_F(Instr, EmptyJumpTableFallsThrough) {
  // The tested 5 is popped even though there is no entry to choose, and the 4 below it stays.
  ASSERT_TRUE(RunBody("int 4 | int 5 | jtable | int 99"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 4);
  ExpectInt(s[1], 99);
}

TEST_F(Instr, PopReleasesTheTop) {
  // The third pop finds the window empty. It reports this and changes nothing below the frame.
  ASSERT_TRUE(RunBody(R"(int 1 | str "x" | pop | pop | pop)"));
  EXPECT_TRUE(Stack().empty());
  EXPECT_EQ(Messages(), Texts{"スタックが空です"});
}

// --- calls and returns ----------------------------------------------------------------------

constexpr char kSub[] =
    R"(.func "sub" sub | sub: args int int | load local int - slot=-2 | load local int - slot=-3 | sub.i | ret)";

TEST_F(Instr, CallKeepsTheResult) {
  // Arguments are pushed last first, so 10 is the first and is read at slot -2, and 3 is the
  // second at slot -3. The result is 10 - 3 = 7. The count, the arguments and the callee's cells
  // are gone afterwards, and 55 is untouched.
  ASSERT_TRUE(RunBody("int 55 | int 3 | int 10 | call \"sub\" 2", kSub));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 55);
  ExpectInt(s[1], 7);  // the first argument lies just below the count
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Instr, CallDiscardsTheResult) {
  ASSERT_TRUE(RunBody("int 55 | int 3 | int 10 | callv \"sub\" 2 | int 56", kSub));
  auto s = Stack();
  // The result 7 must vanish with the arguments, so that 56 lies directly above 55.
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 55);
  ExpectInt(s[1], 56);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Instr, NestedAndRecursiveCalls) {
  ASSERT_TRUE(RunBody("int 2 | call \"f\" 1 | int 5 | call \"fact\" 1",
                      ".func \"f\" f | .func \"g\" g | .func \"fact\" fact | "
                      "f: args int | int 0 | callv \"g\" 1 | load local int - slot=-2 | int 1 | add.i | "
                      "call \"g\" 1 | int 1 | add.i | ret | "
                      "g: args int | load local int - slot=-2 | int 10 | mul.i | ret | "
                      "fact: args int | load local int - slot=-2 | int 1 | le.i | jf rec | int 1 | ret | "
                      "rec: load local int - slot=-2 | int 1 | sub.i | call \"fact\" 1 | "
                      "load local int - slot=-2 | mul.i | ret"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  // The call f(2) first drops a result of g, then computes g(3) = 30 and adds 1. The recursive
  // function multiplies 1 by 2, 3, 4 and 5 on the way back, giving 120.
  ExpectInt(s[0], 31);
  ExpectInt(s[1], 120);
  EXPECT_TRUE(BoxTexts().empty());
}

// The loader clears the cache; the first call writes the target into it.
TEST_F(Instr, CallCacheIsWrittenIntoTheOperand) {
  // The operand is assembled with a value that is no valid target. If it were still there at the
  // first call, the call would jump to a wrong place instead of looking up the function.
  ASSERT_TRUE(RunBody("int 3 | int 10 | site: call \"sub\" 2 cache=0x12345678", kSub));
  uint32_t want = Script()->code_base + uint32_t(kvoasm::LabelOffset(source_, "sub"));
  // The cached word sits six bytes into the call instruction and holds the absolute pc, the code
  // base plus the label's offset.
  EXPECT_EQ(Rd32(CodeAtLabel("site", 6, 4)), want);
  ExpectInt(Stack().at(0), 7);
}

// Fewer cells in the caller's window than the call names: an error, and the
// call takes only what is there, never cells below the caller's frame.
TEST_F(Instr, CallWithMoreArgumentsThanTheStackHolds) {
  // The inner call names three arguments but finds just the 7 in its window, so it passes a count
  // of 1. The argument check then reports the shortage and supplies three defaults, which is why
  // @n is 3 and @a is 0, not 7. The cells 100 and 200 belong to main and survive.
  ASSERT_TRUE(RunBody("int 100 | int 200 | call \"f\" 0",
                      ".func \"f\" f | .func \"g\" g | f: int 7 | call \"g\" 3 | ret | "
                      "g: args int int int | load local int - slot=-1 | set.i.p global int \"@n\" | "
                      "load local int - slot=-2 | set.i.p global int \"@a\" | int 5 | ret"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 3u);
  ExpectInt(s[0], 100);
  ExpectInt(s[1], 200);
  ExpectInt(s[2], 5);
  EXPECT_EQ(GlobalInt("@n"), 3);
  EXPECT_EQ(GlobalInt("@a"), 0);
  EXPECT_EQ(Messages(), (Texts{"関数呼び出しの引数がスタックにありません", kShortage}));
}

TEST_F(Instr, ArgumentShortageRunsTheFunctionWithDefaults) {
  ASSERT_TRUE(RunBody("int 42 | call \"f\" 1",
                      ".func \"f\" f | f: args int str str[] | "
                      "load local int - slot=-2 | set.i.p global int \"@a\" | "
                      "load local str - slot=-3 | set.s.p global str \"@b\" | "
                      "load local str[] - slot=-4 | set.as.p global str[] \"@c\" | "
                      "load local int - slot=-1 | set.i.p global int \"@n\" | int 9 | ret"));
  EXPECT_EQ(Messages(), Texts{kShortage});
  // The 42 that was passed is not kept: on a shortage every parameter gets the default of its
  // declared type, and the count cell is rewritten to the declared number, 3.
  EXPECT_EQ(GlobalInt("@a"), 0);
  EXPECT_EQ(GlobalText("@b"), "");
  ValueCell* c = Global("@c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->type, kTypeStringArray);
  ASSERT_NE(ArrayStrings(c->v.arr)[0], nullptr);
  EXPECT_EQ(GlobalInt("@n"), 3);
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectInt(s[0], 9);
}

TEST_F(Instr, ArgumentTypeMismatchIsReportedWithoutConversion) {
  ASSERT_TRUE(RunBody(R"(float 2.0 | int 1 | str "x" | call "f" 3)",
                      ".func \"f\" f | f: args int str float | load local str - slot=-2 | "
                      "set.s.p global str \"@a\" | int 0 | ret"));
  // Positions count from 1 at the first argument, the one pushed last. "x" is in place of an int
  // and 1 in place of a string, while the float fits. The check changes no value, so the string
  // load from slot -2 still finds "x".
  EXPECT_EQ(Messages(), (Texts{"関数のパラメータが(3個中、1番目)間違っています。",
                               "関数のパラメータが(3個中、2番目)間違っています。"}));
  EXPECT_EQ(GlobalText("@a"), "x");
}

TEST_F(Instr, ExtraArgumentsAreIgnored) {
  ASSERT_TRUE(RunBody(R"(str "z" | float 1.0 | int 1 | call "f" 3 | call "g" 0)",
                      ".func \"f\" f | .func \"g\" g | f: args int | load local int - slot=-2 | ret | "
                      "g: args | int 8 | ret"));
  EXPECT_TRUE(BoxTexts().empty());
  auto s = Stack();
  // The return removes as many arguments as were passed and not as many as were declared, so the
  // float and "z" do not stay behind.
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 1);
  ExpectInt(s[1], 8);
}

// A count cell that claims more arguments than cells exist below the frame
// is not followed below the stack.
TEST_F(Instr, ArgumentCheckStaysInsideTheStack) {
  for (const char* depth : {"main", "called"}) {
    SCOPED_TRACE(depth);
    ResetVm();
    // Slot -1 is the count cell, overwritten here with 1000. Eight parameters would then seem to
    // be covered, and checking them would read below the first cell of the stack. The result is a
    // reported shortage with defaults instead.
    const char* check = "int 1000 | set.i.p local int - slot=-1 | args int int int int int int int int | int 1";
    if (std::string(depth) == "main")
      ASSERT_TRUE(RunBody(check));
    else
      ASSERT_TRUE(RunBody("call \"f\" 0", std::string(".func \"f\" f | f: ") + check + " | ret"));
    auto s = Stack();
    ASSERT_FALSE(s.empty());
    ExpectInt(s.back(), 1);
    EXPECT_EQ(Messages(), Texts{kShortage});
  }
}

TEST_F(Instr, LocalsDefaults) {
  ASSERT_TRUE(RunBody("locals int float str int[] float[] str[]"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 6u);
  ExpectInt(s[0], 0);
  ExpectFloat(s[1], 0.0f);
  ExpectText(s[2], "");
  for (int k = 3; k < 6; ++k) {
    SCOPED_TRACE(k);
    // The position doubles as the expected type, since the locals are declared in the order of the
    // type numbers.
    ASSERT_EQ(s[k].type, k);
    ArrayObject* a = s[k].v.arr;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dim[0], 1);
    EXPECT_EQ(a->dim[1], 1);
    EXPECT_EQ(a->dim[2], 1);
    EXPECT_EQ(a->refs, 1);
    if (k == kTypeStringArray) {
      ASSERT_NE(ArrayStrings(a)[0], nullptr);  // an empty string, not null
      EXPECT_EQ(ArrayStrings(a)[0]->length, 1);
    } else {
      EXPECT_EQ(ArrayWords(a)[0], 0u);
    }
  }
  for (const ValueCell& c : s) EXPECT_EQ(c.scope, kScopeLocal);
}

TEST_F(Instr, ReturnWithAnOnReturnAddress) {
  ASSERT_TRUE(RunBody("call \"f\" 0",
                      ".func \"f\" f | f: locals str | on_return h | int 1 | ret | "
                      "h: int 2 | set.i.p global int \"@h\" | load local str - slot=0 | pop | int 3 | ret"));
  // The first ret goes to h inside the same frame, where the local can still be loaded. The
  // address is used up by that, so the second ret leaves the function, and the caller gets 3
  // instead of 1.
  EXPECT_EQ(GlobalInt("@h"), 2);
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectInt(s[0], 3);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Instr, OnReturnAtDepthZero) {
  ASSERT_TRUE(RunBody("on_return h | int 1 | ret | h: int 2"));
  // The first ret left the 1 in place and went on at h; the ret added after the body then ended
  // the run.
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[1], 2);
}

// A frame whose caller has pc 0 returns, and the caller returns at once too.
TEST_F(Instr, ReturnRepeatsForACallerWithoutPc) {
  std::string src = Program("int 1", ".func \"f\" f | f: int 5 | ret");
  AddScript("t", src);
  ScriptThread* t = StartMainAt("t", "f");
  PushFrame(t);  // f runs in frame 1; frame 0 has nothing left to run
  // A pc of 0 marks a frame with nothing to go back to, so returning into it must return again
  // instead of running code at 0.
  t->frames[0].pc = 0;
  RunThreadTurn();
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->state, kThreadEndRequested);
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  // The result is handed down to frame 0 before the thread ends.
  ExpectInt(s[0], 5);
}

// Windows and depths that grow the stack past its first 1,024 cells.
TEST_F(Instr, LargeFramesAndDeepCalls) {
  std::string many;
  // Even slots are ints and odd ones strings, so slot 1098 is an int and slot 1099 a string, as
  // the function below uses them.
  for (int k = 0; k < 1100; ++k) many += k % 2 ? " str" : " int";
  ASSERT_TRUE(RunBody("int 200 | call \"sum\" 1 | call \"big\" 0",
                      ".func \"sum\" sum | .func \"big\" big | "
                      "sum: args int | locals str | load local int - slot=-2 | jf zero | "
                      "load local int - slot=-2 | int 1 | sub.i | call \"sum\" 1 | "
                      "load local int - slot=-2 | add.i | ret | zero: int 0 | ret | "
                      "big: locals" + many + " | str \"z\" | set.s.p local str - slot=1099 | "
                      "int 7 | set.i.p local int - slot=1098 | load local str - slot=1099 | "
                      "load local int - slot=1098 mod=post_inc | load local int - slot=1098 | add.i | "
                      "str \"-\" | load local str - slot=3 | add.s | pop | pop | ret"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  // 200 nested calls add up 200 + 199 + ... + 1 = 200 * 201 / 2 = 20100.
  ExpectInt(s[0], 20100);
  // The function's last two pops remove the joined string and the integer sum, so the "z" loaded
  // before them is on top and becomes the result.
  ExpectText(s[1], "z");
  EXPECT_GE(CurrentThread()->stack.size(), 1280u);
  EXPECT_TRUE(BoxTexts().empty());
}

// Every cell of the callee but the last is released; the strings it held
// are gone (the leak checker watches this).
TEST_F(Instr, ReturnReleasesTheCalleesCells) {
  // The first call keeps "y" and the second drops it, so both ways of ending a call have to
  // release the argument, the locals and "x". The count of 1 below shows that the kept result was
  // moved and not shared.
  ASSERT_TRUE(RunBody(R"(str "arg" | call "f" 1 | str "arg" | callv "f" 1)",
                      ".func \"f\" f | f: args str | locals str int[] | str \"x\" | str \"y\" | ret"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  ExpectText(s[0], "y");
  EXPECT_EQ(s[0].v.str->refs, 1);
}

// The same instructions through the whole interpreter: the run ends when
// main returns from its outermost function.
TEST_F(Instr, WholeRunThroughTheInterpreter) {
  AddScript("start", Lines(".entry main | .func \"twice\" twice | main: int 21 | call \"twice\" 1 | "
                           "set.i.p global int \"@r\" | str \"ab\" | int 3 | jtable a b | a: str \"x\" | jmp e | "
                           "b: str \"y\" | e: add.s | set.s.p global str \"@t\" | ret | "
                           "twice: args int | load local int - slot=-2 | int 2 | mul.i | ret"));
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@r"), 42);
  // The jump table has two entries, and 3 lies past them, so the last one is used and "y" is
  // joined to "ab".
  EXPECT_EQ(GlobalText("@t"), "aby");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ScriptThreadCount(), 0);
}

TEST_F(Instr, CallWithANegativeCount) {
  ASSERT_TRUE(RunBody("int 4 | call \"g\" -1", ".func \"g\" g | g: load local int - slot=-1 | ret"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  ExpectInt(s[0], 4);
  // The count is taken as 0, which the callee reads back from slot -1. The 4 stays in the caller's
  // window because nothing was consumed.
  ExpectInt(s[1], 0);  // called with no arguments
  EXPECT_EQ(Messages(), Texts{"関数呼び出しの引数がスタックにありません"});
}

// --- undefined opcodes ------------------------------------------------------------------------

TEST_F(Instr, UndefinedOpcodesAreReportedAndSkipped) {
  const uint16_t codes[] = {0x0000, 0x00ff, 0x0102, 0x010a, 0x0111, 0x011b, 0x0129, 0x013b, 0x015e,
                            0x0163 + 0x10, 0x018f, 0x0192, 0x0199, 0x01a2, 0x01aa, 0x01af, 0x01b6,
                            0x01ba, 0x01c2, 0x01c9, 0x01d3, 0x01da, 0x01e1, 0x0208, 0x020f, 0x0213 + 3,
                            0x0268, 0x026f, 0x0273, 0x027a, 0x028a, 0x02a1, 0x02c8, 0x02cf, 0x02d3,
                            0x02f3, 0x0321, 0x0328, 0x0400, 0x0804, 0x080e, 0x0811, 0x0828, 0x082a,
                            0x0848, 0x084f, 0x0851, 0xffff};
  for (uint16_t op : codes) {
    char hex[8];
    // Four uppercase hex digits, the form used in the message; a 16-bit value needs no more, so
    // the buffer holds them and the NUL.
    std::snprintf(hex, sizeof hex, "%04X", op);
    SCOPED_TRACE(hex);
    ResetVm();
    // Eight bytes follow ("int 1" and the no-op 0x191), since the loader's
    // walk gives every word of the assignment range an operand.
    ASSERT_TRUE(RunBody("op " + std::to_string(op) + " | int 1 | not.f"));
    auto s = Stack();
    ASSERT_EQ(s.size(), 1u);
    // The following instruction runs normally, which shows that the unknown opcode is skipped by
    // its own word alone.
    ExpectInt(s[0], 1);
    EXPECT_EQ(Messages(), Texts{std::string("コード[") + hex + "]は定義されていません"});
  }
}

// --- code at the end of a script ----------------------------------------------------------

// A pc among the last bytes of a script's code runs what fits there; operands
// that run past the end and a pc outside every script are reported with the
// pc, and the turn ends.
TEST_F(Instr, CodeAtTheEndOfAScriptAndBeyond) {
  struct Case {
    int32_t at;                  // the pc, from the end of the script's code
    std::vector<uint8_t> bytes;  // written there
    bool pushed;                 // int 5 left on main's stack
    int32_t reported;            // the reported pc, from the end
  };
  const Case cases[] = {
      {-6, {0x00, 0x08, 5, 0, 0, 0}, true, 0},  // "int 5" fits, then the end
      {-4, {0x02, 0x08}, false, -2},            // a load's operand runs past the end
      {16, {}, false, 16},                      // the gap before the next script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    ResetVm();
    AddScriptBytes("t", kvoasm::AssembleOrThrow(Program("")));
    ScriptThread* t = StartMainAt("t", "main");
    uint32_t end = Script()->code_base + uint32_t(Script()->code->size());
    // Adding a negative distance as unsigned wraps modulo 2^32 and so subtracts: -6 gives the
    // address six bytes before the end.
    uint32_t pc = end + uint32_t(c.at);
    // Overwrites the loaded code in place, which is possible because each case loads the script
    // anew after the reset. The third case has no bytes, since its pc lies outside the code.
    if (!c.bytes.empty()) std::memcpy(CodeAt(pc, uint32_t(c.bytes.size())), c.bytes.data(), c.bytes.size());
    t->frames[0].pc = pc;
    RunThreadTurn();
    // Execution cannot go on from such a pc, so the thread is asked to end; otherwise the next
    // turn would meet the same pc again.
    EXPECT_EQ(t->state, kThreadEndRequested);
    auto s = Stack();
    ASSERT_EQ(s.size(), c.pushed ? 1u : 0u);
    if (c.pushed) ExpectInt(s[0], 5);
    char want[64];
    // A pc is printed with eight hex digits, unlike the four of an undefined opcode.
    std::snprintf(want, sizeof want, "%08X", end + uint32_t(c.reported));
    EXPECT_EQ(Messages(), Texts{std::string("コード[") + want + "]がスクリプトの外にあります"});
  }
}

}  // namespace
}  // namespace vmtest
