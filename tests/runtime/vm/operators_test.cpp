// The operators and assignments: every binary operator form,
// the unary operators and conversions, and every assignment to a variable or
// an array element in its keeping and its popping form. Tables of kvoasm
// source; each script's function "main" runs for one turn of the main
// thread, so main's value stack can be read after its final return.
#include <climits>
#include <cstring>

#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// The text a box must show after the script name and line when an element assignment meets an
// array that does not exist yet.
constexpr char kMissingArray[] = "Array : イニシャライズされていない配列を参照しました";

// "a | b | c": one statement per line.
std::string Lines(std::string_view row) {
  // The separator is a bar with one space on each side, and it is cut out even inside a quoted
  // string, so test strings must not contain it. The last piece gets a newline too: "int 6 | int 7
  // | mul.i" becomes three complete lines, ready for a following "ret".
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t bar = row.find(" | ", start);
    // Without a further bar the length is npos, which makes substr take the rest of the row.
    out += row.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    out += '\n';
    if (bar == std::string_view::npos) return out;
    start = bar + 3;
  }
}

// An expected value: an int, a float or a text (UTF-8).
struct Want {
  // The type selects which one of the three fields below is compared; the other two keep their
  // defaults and are ignored.
  int type;
  int32_t i = 0;
  float f = 0;
  const char* text = "";
};
Want I(int32_t v) { return Want{kTypeInt, v}; }
Want F(float v) { return Want{kTypeFloat, 0, v}; }
// Stores only the pointer, so the text must outlive the Want; the tables pass string literals,
// which do.
Want S(const char* t) { return Want{kTypeString, 0, 0, t}; }

std::string Show(const Want& w) {
  switch (w.type) {
    case kTypeInt: return "int " + std::to_string(w.i);
    case kTypeFloat: return "float " + std::to_string(w.f);
    default: return std::string("str \"") + w.text + "\"";
  }
}

// The type is asserted first because the cell's value is one storage read as int, float bits or
// string pointer; going on with a wrong type could follow a number as a pointer. A failed
// assertion leaves only this function, so the calling test continues.
void Expect(const ValueCell& c, const Want& w) {
  SCOPED_TRACE("want " + Show(w));
  ASSERT_EQ(c.type, w.type);
  switch (w.type) {
    case kTypeInt: EXPECT_EQ(c.v.i, w.i); break;
    case kTypeFloat: EXPECT_FLOAT_EQ(BitsToFloat(c.v.bits), w.f); break;
    default: {
      ASSERT_NE(c.v.str, nullptr);
      // Script strings are CP932 while the tables are written in UTF-8, so the expected text is
      // converted before the byte comparison; 表 becomes two bytes here.
      std::string want = platform::Utf8ToCp932(w.text);
      EXPECT_EQ(std::string(StringView(c.v.str)), want);
      // The stored length includes the terminator: "ab" has length 3 and an empty string has
      // length 1.
      EXPECT_EQ(c.v.str->length, int32_t(want.size() + 1));
    }
  }
}

class Ops : public VmTest {
 protected:
  // Serves main's body (and a return) as "T" and runs main for one turn;
  // false when the loader would reject the file.
  bool Run(std::string_view body) {
    // Globals and boxes from an earlier run are not cleared here. Tests that loop call ResetVm
    // first, and put any prepared array between the reset and this call.
    return RunMainOneTurn(".func \"main\" main\nmain:\n" + Lines(body) + "ret\n") != nullptr;
  }
  // The cells of main's window after the run.
  static std::vector<ValueCell> Stack() {
    // The cells are copied without taking references, so the reference counts that tests read
    // afterwards are the machine's own. The pointers in the copies are borrowed and last only as
    // long as the machine or a variable still holds the objects.
    CallFrame* f = CurrentFrame();
    ScriptThread* t = CurrentThread();
    return std::vector<ValueCell>(t->stack.begin() + f->base, t->stack.begin() + f->top);
  }
  // Runs a row that leaves one value and checks it.
  void ExpectResult(const std::string& body, const Want& want) {
    SCOPED_TRACE(body);
    // Starting from a clean machine keeps one row's values and boxes out of the next row's checks.
    ResetVm();
    ASSERT_TRUE(Run(body));
    auto s = Stack();
    // Exactly one cell means that the operands were consumed and only the result was pushed.
    ASSERT_EQ(s.size(), 1u);
    Expect(s[0], want);
    EXPECT_TRUE(BoxTexts().empty());
  }
};

// Creates a global array of d0 × d1 × d2 elements and returns it so that a test can fill or
// inspect it directly. The variable owns the only reference; the returned pointer is borrowed, and
// a caller that needs the array after the variable lets go must add a reference itself.
ArrayObject* PutArray(std::string_view name, int type, int d0, int d1, int d2) {
  ValueCell c{Hash(name), int16_t(type), kScopeGlobal, {0}};
  c.v.arr = NewArray(type, d0, d1, d2);
  StoreVariable(c, nullptr);
  return c.v.arr;
}

// The source is written in the form Lines splits, and must leave exactly one value on the stack,
// since ExpectResult checks for that.
struct Row {
  const char* src;
  Want want;
};

// --- binary operators ---------------------------------------------------------------

TEST_F(Ops, IntOperators) {
  // Division by zero yields the left operand times 10,000, wrapped to 32 bits, and the remainder
  // by zero is 0. Shift counts use their low five bits: 33 acts as 1 and -1 as 31, so 3 shifted
  // left by -1 keeps only its lowest bit, as INT_MIN. The land rows use 2 and 4, whose bitwise and
  // is 0, to show that each operand is tested for being nonzero.
  const Row rows[] = {
      {"int 6 | int 7 | mul.i", I(42)},
      {"int 65536 | int 65536 | mul.i", I(0)},
      {"int -3 | int 4 | mul.i", I(-12)},
      {"int 0x7fffffff | int 2 | mul.i", I(-2)},
      {"int 7 | int 2 | div.i", I(3)},
      {"int -7 | int 2 | div.i", I(-3)},
      {"int 7 | int 0 | div.i", I(70000)},
      {"int -3 | int 0 | div.i", I(-30000)},
      {"int 300000 | int 0 | div.i", I(-1294967296)},  // 3,000,000,000 wrapped
      {"int 0x80000000 | int -1 | div.i", I(INT_MIN)},
      {"int 7 | int 3 | mod.i", I(1)},
      {"int -7 | int 3 | mod.i", I(-1)},
      {"int 7 | int -3 | mod.i", I(1)},
      {"int 7 | int 0 | mod.i", I(0)},
      {"int 0x80000000 | int -1 | mod.i", I(0)},
      {"int 2 | int 3 | add.i", I(5)},
      {"int 0x7fffffff | int 1 | add.i", I(INT_MIN)},
      {"int 2 | int 3 | sub.i", I(-1)},
      {"int 0x80000000 | int 1 | sub.i", I(INT_MAX)},
      {"int -8 | int 1 | shr.i", I(-4)},
      {"int 16 | int 33 | shr.i", I(8)},
      {"int 1 | int 32 | shr.i", I(1)},
      {"int 0x80000000 | int 31 | shr.i", I(-1)},
      {"int 256 | int -1 | shr.i", I(0)},
      {"int 1 | int 33 | shl.i", I(2)},
      {"int 1 | int 31 | shl.i", I(INT_MIN)},
      {"int 3 | int -1 | shl.i", I(INT_MIN)},
      {"int 5 | int 32 | shl.i", I(5)},
      {"int 1 | int 2 | le.i", I(1)},
      {"int 2 | int 2 | le.i", I(1)},
      {"int 3 | int 2 | le.i", I(0)},
      {"int -1 | int 0 | le.i", I(1)},
      {"int 1 | int 2 | lt.i", I(1)},
      {"int 2 | int 2 | lt.i", I(0)},
      {"int -1 | int 0 | lt.i", I(1)},
      {"int 0x80000000 | int 0x7fffffff | lt.i", I(1)},
      {"int 2 | int 1 | ge.i", I(-1)},
      {"int 2 | int 2 | ge.i", I(-1)},
      {"int 1 | int 2 | ge.i", I(0)},
      {"int 0 | int -1 | ge.i", I(-1)},
      {"int 2 | int 1 | gt.i", I(1)},
      {"int 1 | int 1 | gt.i", I(0)},
      {"int -1 | int 0 | gt.i", I(0)},
      {"int 5 | int 5 | eq.i", I(1)},
      {"int 5 | int 6 | eq.i", I(0)},
      {"int 5 | int 6 | ne.i", I(1)},
      {"int 5 | int 5 | ne.i", I(0)},
      {"int 12 | int 10 | xor.i", I(6)},
      {"int 2 | int 4 | land.i", I(1)},
      {"int 0x100 | int 0x10000 | land.i", I(1)},
      {"int 2 | int 0 | land.i", I(0)},
      {"int 0 | int 0 | land.i", I(0)},
      {"int 0 | int 5 | lor.i", I(1)},
      {"int -1 | int 0 | lor.i", I(1)},
      {"int 0 | int 0 | lor.i", I(0)},
      {"int 12 | int 10 | band.i", I(8)},
      {"int 12 | int 10 | bor.i", I(14)},
  };
  // An assertion that fails inside ExpectResult ends only that row, and the trace names its
  // source, so one run reports all the rows that differ.
  for (const Row& r : rows) ExpectResult(r.src, r.want);
}

// True is -1 for float <, int >= and float >=, and 1 for every other form.
TEST_F(Ops, FloatOperators) {
  // Int operands are converted to float first, even when both are ints: 3 / 2 gives 1.5. A zero
  // divisor multiplies the left operand by 100,000, ten times the factor of the int form, and -0.0
  // counts as plain zero, so 1.5 / -0.0 stays positive at 150000.
  const Row rows[] = {
      {"float 1.5 | float 2.0 | mul.f", F(3.0f)},
      {"int 3 | float 0.5 | mul.f", F(1.5f)},
      {"float 0.5 | int 3 | mul.f", F(1.5f)},
      {"float 3.0 | float 2.0 | div.f", F(1.5f)},
      {"int 3 | int 2 | div.f", F(1.5f)},
      {"float 1.5 | float 0.0 | div.f", F(150000.0f)},
      {"float -3.0 | float 0.0 | div.f", F(-300000.0f)},
      {"float 1.5 | float -0.0 | div.f", F(150000.0f)},
      {"float 1.5 | int 0 | div.f", F(150000.0f)},
      {"float 1.5 | float 2.25 | add.f", F(3.75f)},
      {"float 1.0 | int 2 | add.f", F(3.0f)},
      {"float 1.0 | float 2.5 | sub.f", F(-1.5f)},
      {"float 1.0 | float 2.0 | le.f", I(1)},
      {"float 2.0 | float 2.0 | le.f", I(1)},
      {"float 3.0 | float 2.0 | le.f", I(0)},
      {"float 1.0 | float 2.0 | lt.f", I(-1)},
      {"float 2.0 | float 2.0 | lt.f", I(0)},
      {"float 2.0 | float 1.0 | lt.f", I(0)},
      {"float 2.0 | float 1.0 | ge.f", I(-1)},
      {"float 1.0 | float 1.0 | ge.f", I(-1)},
      {"float 0.5 | float 1.0 | ge.f", I(0)},
      {"float 2.0 | float 1.0 | gt.f", I(1)},
      {"float 1.0 | float 1.0 | gt.f", I(0)},
      {"float 1.5 | float 1.5 | eq.f", I(1)},
      {"float 1.5 | float 2.5 | eq.f", I(0)},
      {"int 2 | float 2.0 | eq.f", I(1)},
      {"float 1.5 | float 1.5 | ne.f", I(0)},
      {"float 1.0 | float 2.0 | ne.f", I(1)},
  };
  for (const Row& r : rows) ExpectResult(r.src, r.want);
}

// Comparisons fold the case of ASCII letters only and keep double-byte
// characters whole: ア (83 41) and ャ (83 61) differ, and 表 (95 5C) keeps
// its trail byte. True is 1 for every string form.
TEST_F(Ops, StringOperators) {
  // The row "a" < "B" depends on case folding, because the raw byte of a (61) is above that of B
  // (42). A string that is a prefix of the other sorts first, and str_raw 0 acts as an empty
  // string. In the raw literals the \x escapes reach the assembler as written, which lets a row
  // name the exact trail byte.
  const Row rows[] = {
      {R"(str "ab" | str "cd" | add.s)", S("abcd")},
      {R"(str "" | str "x" | add.s)", S("x")},
      {R"(str "x" | str_raw 0 | add.s)", S("x")},
      {R"(str "表" | str "a" | add.s)", S("表a")},
      {"str_raw 0 | str_raw 0 | add.s", S("")},
      {R"(str "abc" | str "ABC" | eq.s)", I(1)},
      {R"(str "abc" | str "abd" | eq.s)", I(0)},
      {R"(str "表A" | str "表a" | eq.s)", I(1)},
      {R"(str "表" | str "表" | eq.s)", I(1)},
      {R"(str "表" | str "\x95\x7c" | eq.s)", I(0)},
      {R"(str "\x83\x41" | str "\x83\x61" | eq.s)", I(0)},
      {R"(str "abc" | str "ABC" | ne.s)", I(0)},
      {R"(str "\x83\x41" | str "\x83\x61" | ne.s)", I(1)},
      {R"(str "abc" | str "abd" | lt.s)", I(1)},
      {R"(str "ABC" | str "abd" | lt.s)", I(1)},
      {R"(str "a" | str "B" | lt.s)", I(1)},
      {R"(str "B" | str "a" | lt.s)", I(0)},
      {R"(str "ab" | str "abc" | lt.s)", I(1)},
      {R"(str "表" | str "表a" | lt.s)", I(1)},
      {R"(str "\x83\x41" | str "\x83\x5b" | lt.s)", I(1)},
      {R"(str "表" | str "\x95\x61" | lt.s)", I(1)},
      {R"(str "B" | str "a" | le.s)", I(0)},
      {R"(str "a" | str "A" | le.s)", I(1)},
      {R"(str "b" | str "A" | ge.s)", I(1)},
      {R"(str "a" | str "B" | ge.s)", I(0)},
      {R"(str "A" | str "a" | ge.s)", I(1)},
      {R"(str "a" | str "B" | gt.s)", I(0)},
      {R"(str "b" | str "A" | gt.s)", I(1)},
      {R"(str "\x83\x5b" | str "\x83\x41" | gt.s)", I(1)},
  };
  for (const Row& r : rows) ExpectResult(r.src, r.want);
}

// Array = and != compare identity and release both operands.
TEST_F(Ops, ArrayEqualityIsIdentity) {
  const struct {
    const char* type;
    const char* suffix;
  } kinds[] = {{"int[]", "ai"}, {"float[]", "af"}, {"str[]", "as"}};
  for (const auto& k : kinds) {
    for (bool same : {true, false}) {
      for (const char* op : {"eq", "ne"}) {
        // Neither variable exists after the reset, so the loads themselves create the arrays: one
        // shared by both operands for "@a" twice, two separate ones for "@a" and "@b".
        std::string other = same ? "@a" : "@b";
        std::string body = std::string("load global ") + k.type + " \"@a\" | load global " + k.type + " \"" +
                           other + "\" | " + op + "." + k.suffix;
        SCOPED_TRACE(body);
        ResetVm();
        ASSERT_TRUE(Run(body));
        auto s = Stack();
        ASSERT_EQ(s.size(), 1u);
        bool eq = std::string(op) == "eq";
        // The result is 1 when eq meets the same array or ne meets two different ones, and 0 in
        // the two crossed cases.
        Expect(s[0], I(same == eq ? 1 : 0));
        // Each load took a reference for the stack. A count back at 1 shows that the comparison
        // gave them up and only the variable still holds the array.
        EXPECT_EQ(Global("@a")->v.arr->refs, 1);
      }
    }
  }
  // Two arrays with equal contents are still two arrays.
  ResetVm();
  // Both arrays have the same type, sizes and zero contents, so a comparison by content would
  // answer 1 here.
  PutArray("@x", kTypeIntArray, 1, 1, 1);
  PutArray("@y", kTypeIntArray, 1, 1, 1);
  ASSERT_TRUE(Run(R"(load global int[] "@x" | load global int[] "@y" | eq.ai)"));
  // Checked access throws on an empty stack, where indexing would read past the end.
  Expect(Stack().at(0), I(0));
}

// The result replaces the left operand; the stack shrinks by one.
TEST_F(Ops, BinaryResultReplacesTheLeftOperand) {
  // The 9 lies below the first pair and must survive. The stack goes 9, 6, 7 to 9, 42, then gains
  // "ab" and finally the 1 from the comparison that ignores case.
  ASSERT_TRUE(Run(R"(int 9 | int 6 | int 7 | mul.i | str "a" | str "b" | add.s | str "x" | str "X" | eq.s)"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 4u);
  Expect(s[0], I(9));
  Expect(s[1], I(42));
  Expect(s[2], S("ab"));
  // The joined string is a new object that only the stack holds.
  EXPECT_EQ(s[2].v.str->refs, 1);
  Expect(s[3], I(1));
}

// --- unary operators and conversions ---------------------------------------------------

TEST_F(Ops, UnaryOperators) {
  // Logical not gives 1 for 0 and 0 for other values, including -1, while bnot flips the bits.
  // Negating INT_MIN wraps back to INT_MIN, as its positive counterpart does not fit in 32 bits.
  const Row rows[] = {
      {"int 0 | not.i", I(1)},
      {"int 5 | not.i", I(0)},
      {"int -1 | not.i", I(0)},
      {"int 0 | bnot.i", I(-1)},
      {"int 15 | bnot.i", I(~15)},
      {"int 5 | neg.i", I(-5)},
      {"int 0x80000000 | neg.i", I(INT_MIN)},
      {"float 1.5 | neg.f", F(-1.5f)},
      {"float -2.0 | neg.f", F(2.0f)},
      // 0x191, 0x1a8 and 0x1a9 exist and do nothing.
      {"float 1.5 | not.f", F(1.5f)},
      {"int 3 | not.f", I(3)},
      {"int 3 | op 0x1a8", I(3)},
      {"float 2.5 | op 0x1a8", F(2.5f)},
      {"int 3 | op 0x1a9", I(3)},
      {"float 2.5 | op 0x1a9", F(2.5f)},
  };
  for (const Row& r : rows) ExpectResult(r.src, r.want);
}

// ftoi truncates toward zero; NaN and floats outside int32 give INT_MIN.
TEST_F(Ops, Conversions) {
  // 2147483520 is the largest float below 2^31, so it is the last one that converts; the next
  // float, 2^31 itself, already gives INT_MIN. The .dword rows supply NaNs and both infinities by
  // their bit patterns. In the other direction 16777217 is 2^24 + 1, which a float cannot hold,
  // and rounds to 16777216.
  const Row rows[] = {
      {"float 1.9 | ftoi", I(1)},
      {"float -1.9 | ftoi", I(-1)},
      {"float 0.5 | ftoi", I(0)},
      {"float 2147483520.0 | ftoi", I(2147483520)},
      {"float -2147483648.0 | ftoi", I(INT_MIN)},
      {"float 2147483648.0 | ftoi", I(INT_MIN)},
      {"float 3e9 | ftoi", I(INT_MIN)},
      {"float -3e9 | ftoi", I(INT_MIN)},
      {".word 0x803 | .dword 0x7fc00000 | ftoi", I(INT_MIN)},
      {".word 0x803 | .dword 0xffc00001 | ftoi", I(INT_MIN)},
      {".word 0x803 | .dword 0x7f800000 | ftoi", I(INT_MIN)},
      {".word 0x803 | .dword 0xff800000 | ftoi", I(INT_MIN)},
      {"int 3 | itof", F(3.0f)},
      {"int -2 | itof", F(-2.0f)},
      {"int 16777217 | itof", F(16777216.0f)},
      {"int 0x80000000 | itof", F(-2147483648.0f)},
  };
  for (const Row& r : rows) ExpectResult(r.src, r.want);
}

// --- assignments to variables ------------------------------------------------------------

// The first statement of a setup assigns the variable "@v" from a constant.
std::string Pre(const std::string& constant) {
  // An empty constant emits nothing, so the variable stays missing. Otherwise the start of the
  // constant picks the form: "int 7" gives int 7 | set.i.p global int "@v" with a separator at the
  // end, ready for the next statement. The popping form leaves the stack empty, so later size
  // checks count only the operation under test.
  if (constant.empty()) return "";
  const char* form = constant.rfind("int", 0) == 0     ? "set.i.p global int"
                     : constant.rfind("float", 0) == 0 ? "set.f.p global float"
                                                       : "set.s.p global str";
  return constant + " | " + form + " \"@v\" | ";
}

std::string VarType(const std::string& op) {
  // Reads the type letter at the end, so the operation must be passed without its ".p" suffix;
  // with it the last letter would be p and the answer str.
  char t = op[op.size() - 1];
  return t == 'i' ? "int" : t == 'f' ? "float" : "str";
}

TEST_F(Ops, VariableAssignments) {
  // The two results are listed apart because they can differ. 9 %= 0 leaves 9 in the variable but
  // 0 on the stack. When addset.i creates the variable from 2.5, the variable is a float, yet the
  // sum works on the raw bits: 0 + 0x40200000 is kept as an int, while the variable reads those
  // same bits as 2.5.
  const struct {
    std::string before;  // "" : the variable does not exist
    std::string value;
    std::string op;
    Want var, kept;
  } rows[] = {
      {"", "int 5", "set.i", I(5), I(5)},
      {"", "float 2.7", "set.i", I(2), I(2)},
      {"", "float -2.7", "set.i", I(-2), I(-2)},
      {"", "float 3e9", "set.i", I(INT_MIN), I(INT_MIN)},
      {"", "int 3", "set.f", F(3.0f), F(3.0f)},
      {"", "float 1.5", "set.f", F(1.5f), F(1.5f)},
      {"float 1.5", "int 7", "set.i", I(7), I(7)},  // the variable takes the value's type
      {"int 1", "float 0.5", "set.f", F(0.5f), F(0.5f)},
      {"int 1", R"(str "ab")", "set.s", S("ab"), S("ab")},
      {R"(str "old")", R"(str "new")", "set.s", S("new"), S("new")},
      {"int 6", "int 7", "mulset.i", I(42), I(42)},
      {"float 1.5", "float 2.0", "mulset.f", F(3.0f), F(3.0f)},
      {"float 1.5", "int 2", "mulset.f", F(3.0f), F(3.0f)},
      {"int 7", "int 2", "divset.i", I(3), I(3)},
      {"int 7", "int 0", "divset.i", I(70000), I(70000)},
      {"int 0x80000000", "int -1", "divset.i", I(INT_MIN), I(INT_MIN)},
      {"float 3.0", "float 2.0", "divset.f", F(1.5f), F(1.5f)},
      {"float 1.5", "float 0.0", "divset.f", F(150000.0f), F(150000.0f)},
      {"int 7", "int 3", "modset.i", I(1), I(1)},
      {"int -7", "int 3", "modset.i", I(-1), I(-1)},
      {"int 9", "int 0", "modset.i", I(9), I(0)},
      {"int 5", "int 3", "addset.i", I(8), I(8)},
      {"float 1.5", "int 1", "addset.f", F(2.5f), F(2.5f)},
      {R"(str "ab")", R"(str "cd")", "addset.s", S("abcd"), S("abcd")},
      {R"(str "表")", R"(str "示")", "addset.s", S("表示"), S("表示")},
      {"int 5", "int 3", "subset.i", I(2), I(2)},
      {"float 1.5", "float 0.25", "subset.f", F(1.25f), F(1.25f)},
      {"int 1", "int 33", "shlset.i", I(2), I(2)},
      {"int -8", "int 1", "shrset.i", I(-4), I(-4)},
      {"int 0x80000000", "int 63", "shrset.i", I(-1), I(-1)},
      {"int 12", "int 10", "andset.i", I(8), I(8)},
      {"int 12", "int 10", "xorset.i", I(6), I(6)},
      {"int 12", "int 10", "orset.i", I(14), I(14)},
      // A compound form creates a missing variable with the default.
      {"", "int 4", "addset.i", I(4), I(4)},
      {"", "int 4", "mulset.i", I(0), I(0)},
      {"", "int 4", "modset.i", I(0), I(0)},
      {"", "float 2.0", "subset.f", F(-2.0f), F(-2.0f)},
      {"", R"(str "x")", "addset.s", S("x"), S("x")},
      // ... of the right operand's type, which the payload result leaves alone.
      {"", "int 4", "addset.f", I(0x40800000), F(4.0f)},
      {"", "float 2.5", "addset.i", F(2.5f), I(0x40200000)},
  };
  for (const auto& r : rows) {
    for (bool keep : {true, false}) {
      // For 6 *= 7 in the popping form this builds int 6 | set.i.p global int "@v" | int 7 |
      // mulset.i.p global int "@v".
      std::string body = Pre(r.before) + r.value + " | " + r.op + (keep ? "" : ".p") + " global " +
                         VarType(r.op) + " \"@v\"";
      SCOPED_TRACE(body);
      ResetVm();
      ASSERT_TRUE(Run(body));
      ValueCell* v = Global("@v");
      ASSERT_NE(v, nullptr);
      Expect(*v, r.var);
      EXPECT_EQ(v->scope, kScopeGlobal);
      EXPECT_EQ(v->hash, Hash("@v"));
      auto s = Stack();
      // The keeping form leaves one value and the popping form none, which also shows that the
      // right operand was removed.
      ASSERT_EQ(s.size(), keep ? 1u : 0u);
      if (keep) Expect(s[0], r.kept);
      if (v->type == kTypeString) {
        // = string shares the stack's string; += makes a new one that the
        // stack shares while kept.
        EXPECT_EQ(v->v.str->refs, keep ? 2 : 1);
        if (keep) {
          EXPECT_EQ(s[0].v.str, v->v.str);
        }
      }
      EXPECT_TRUE(BoxTexts().empty());
    }
  }
}

TEST_F(Ops, ArrayVariableAssignments) {
  const struct {
    const char* type;
    const char* suffix;
  } kinds[] = {{"int[]", "ai"}, {"float[]", "af"}, {"str[]", "as"}};
  for (const auto& k : kinds) {
    for (bool keep : {true, false}) {
      // "@src" does not exist before the run; loading it creates the array that is then assigned.
      std::string body = std::string("load global ") + k.type + " \"@src\" | set." + k.suffix +
                         (keep ? "" : ".p") + " global " + k.type + " \"@v\"";
      SCOPED_TRACE(body);
      ResetVm();
      ASSERT_TRUE(Run(body));
      ValueCell* src = Global("@src");
      ValueCell* v = Global("@v");
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->type, src->type);
      // Assigning an array shares the object instead of copying its elements.
      EXPECT_EQ(v->v.arr, src->v.arr);
      // One reference each for "@src" and "@v", and a third for the stack while the value is kept.
      EXPECT_EQ(src->v.arr->refs, keep ? 3 : 2);
      ASSERT_EQ(Stack().size(), keep ? 1u : 0u);
    }
  }
}

// An assignment replaces the variable's old object and releases it.
TEST_F(Ops, AssignmentReleasesTheOldValue) {
  ArrayObject* old = PutArray("@v", kTypeStringArray, 1, 1, 2);
  // Without this extra reference the assignment would free the array, and reading its count below
  // would touch released memory.
  ++old->refs;  // held by the test as well
  ASSERT_TRUE(Run(R"(str "x" | set.s.p global str "@v")"));
  EXPECT_EQ(old->refs, 1);
  EXPECT_EQ(GlobalText("@v"), "x");
  // Wraps the array in a cell so that ReleaseValue can drop the test's own reference, the last one
  // left.
  ValueCell hold{0, kTypeStringArray, kScopeLocal, {0}};
  hold.v.arr = old;
  ReleaseValue(hold);
}

// --- assignments to array elements --------------------------------------------------------

TEST_F(Ops, ElementAssignments) {
  // The expected element carries its own type because plain assignment can leave bits of another
  // type: int 3 stored in a float element is checked as the word 3, not as 3.0. Division by zero
  // differs from the variable form for floats: 1.5 gives 15000 here and 150000 there. The string
  // forms keep the element's new string on the stack.
  const struct {
    int array_type;
    Want before;  // element 1 before the assignment
    std::string value;
    std::string op;
    Want elem, kept;
  } rows[] = {
      {kTypeIntArray, I(0), "int 5", "eset.i", I(5), I(5)},
      // = stores the value's 32 bits unconverted.
      {kTypeIntArray, I(0), "float 1.5", "eset.i", I(0x3fc00000), F(1.5f)},
      {kTypeFloatArray, F(0), "int 3", "eset.f", I(3), I(3)},
      {kTypeFloatArray, F(0), "float 2.5", "eset.f", F(2.5f), F(2.5f)},
      // ×= on int elements leaves the new value; every other form the right operand.
      {kTypeIntArray, I(6), "int 7", "emulset.i", I(42), I(42)},
      {kTypeIntArray, I(7), "int 2", "edivset.i", I(3), I(2)},
      {kTypeIntArray, I(7), "int 0", "edivset.i", I(70000), I(0)},
      {kTypeIntArray, I(9), "int 4", "emodset.i", I(1), I(4)},
      {kTypeIntArray, I(9), "int 0", "emodset.i", I(0), I(0)},
      {kTypeIntArray, I(-7), "int 3", "emodset.i", I(-1), I(3)},
      {kTypeIntArray, I(5), "int 3", "eaddset.i", I(8), I(3)},
      {kTypeIntArray, I(5), "int 3", "esubset.i", I(2), I(3)},
      {kTypeIntArray, I(1), "int 33", "eshlset.i", I(2), I(33)},
      {kTypeIntArray, I(-8), "int 1", "eshrset.i", I(-4), I(1)},
      {kTypeIntArray, I(12), "int 10", "eandset.i", I(8), I(10)},
      {kTypeIntArray, I(12), "int 10", "exorset.i", I(6), I(10)},
      {kTypeIntArray, I(12), "int 10", "eorset.i", I(14), I(10)},
      {kTypeFloatArray, F(1.5f), "float 2.0", "emulset.f", F(3.0f), F(2.0f)},
      {kTypeFloatArray, F(3.0f), "float 2.0", "edivset.f", F(1.5f), F(2.0f)},
      // ÷= by 0.0 on a float element multiplies by 10,000.
      {kTypeFloatArray, F(1.5f), "float 0.0", "edivset.f", F(15000.0f), F(0.0f)},
      {kTypeFloatArray, F(1.5f), "float 0.25", "eaddset.f", F(1.75f), F(0.25f)},
      {kTypeFloatArray, F(1.5f), "float 0.25", "esubset.f", F(1.25f), F(0.25f)},
      {kTypeStringArray, S(""), R"(str "ab")", "eset.s", S("ab"), S("ab")},
      {kTypeStringArray, S("ab"), R"(str "cd")", "eaddset.s", S("abcd"), S("abcd")},
      {kTypeStringArray, S("表"), R"(str "示")", "eaddset.s", S("表示"), S("表示")},
  };
  for (const auto& r : rows) {
    for (bool keep : {true, false}) {
      static const char* elem_names[] = {"int", "float", "str"};
      // The right operand is pushed before the index. Subtracting 3 from the array type relies on
      // the int, float and string array types being 3, 4 and 5 in that order.
      std::string body = r.value + " | int 1 | " + r.op + (keep ? "" : ".p") + " global " +
                         elem_names[r.array_type - 3] + " \"@e\"";
      SCOPED_TRACE(body);
      ResetVm();
      // The array must be created after the reset, which removes the globals, and before the run
      // that assigns to it. With three elements, index 1 has a neighbour on each side.
      ArrayObject* a = PutArray("@e", r.array_type, 1, 1, 3);
      if (r.array_type == kTypeStringArray) {
        // The slot owns a reference to its string, so the old string is released before the
        // pointer is overwritten; the new string's first reference then belongs to the slot.
        ReleaseString(ArrayStrings(a)[1]);
        ArrayStrings(a)[1] = NewString(platform::Utf8ToCp932(r.before.text));
      } else {
        // Numeric elements are plain 32-bit words, so a float is stored by its bits.
        ArrayWords(a)[1] = r.before.type == kTypeInt ? uint32_t(r.before.i) : FloatToBits(r.before.f);
      }
      ASSERT_TRUE(Run(body));
      // The assignment must change the existing array in place, not replace it.
      ASSERT_EQ(Global("@e")->v.arr, a);
      if (r.array_type == kTypeStringArray) {
        // A borrowed view of the element, built only so that Expect can check it; it takes no
        // reference and must not be released.
        ValueCell e{0, kTypeString, kScopeLocal, {0}};
        e.v.str = ArrayStrings(a)[1];
        Expect(e, r.elem);
      } else {
        // The type comes from the expected value and not from the array, which lets a row check
        // the raw bits that an unconverted assignment leaves.
        ValueCell e{0, int16_t(r.elem.type), kScopeLocal, {0}};
        e.v.bits = ArrayWords(a)[1];
        Expect(e, r.elem);
      }
      for (int k : {0, 2}) {  // the other elements are untouched
        // An untouched string element is empty, with only its terminator counted; an untouched int
        // or float element is the zero word.
        if (r.array_type == kTypeStringArray)
          EXPECT_EQ(ArrayStrings(a)[k]->length, 1);
        else
          EXPECT_EQ(ArrayWords(a)[k], 0u);
      }
      auto s = Stack();
      ASSERT_EQ(s.size(), keep ? 1u : 0u);
      if (keep) Expect(s[0], r.kept);
      if (r.array_type == kTypeStringArray) {
        // When kept, the array slot and the stack share one string, so it has two references.
        EXPECT_EQ(ArrayStrings(a)[1]->refs, keep ? 2 : 1);
        if (keep) {
          EXPECT_EQ(s[0].v.str, ArrayStrings(a)[1]);
        }
      }
      EXPECT_TRUE(BoxTexts().empty());
    }
  }
}

// String += on an element, kept: the new string on the stack has its own
// reference and outlives the array.
TEST_F(Ops, KeptStringElementSurvivesReleasingTheArray) {
  ArrayObject* a = PutArray("@sa", kTypeStringArray, 1, 1, 1);
  ReleaseString(ArrayStrings(a)[0]);
  ArrayStrings(a)[0] = NewString("ab");
  ASSERT_TRUE(Run(R"(str "cd" | int 0 | eaddset.s global str "@sa")"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 1u);
  Expect(s[0], S("abcd"));
  EXPECT_EQ(s[0].v.str->refs, 2);
  // Clearing the globals frees the array along with its reference to the string, so the array
  // pointer must not be used after this. The borrowed copy of the stack cell stays valid because
  // the stack still holds the string.
  VarTableClear(GlobalTable());
  EXPECT_EQ(s[0].v.str->refs, 1);
  Expect(s[0], S("abcd"));
}

// The right operand may be the very string the target holds.
TEST_F(Ops, StringAppendToItself) {
  ArrayObject* a = PutArray("@sa", kTypeStringArray, 1, 1, 1);
  ReleaseString(ArrayStrings(a)[0]);
  ArrayStrings(a)[0] = NewString("cd");
  // Each append reads a string that is also its own target, giving "abab" and "cdcd", and both
  // results stay on the stack. The last statements then assign the variable and the element their
  // own strings in popping form. Releasing the old value before securing the new one, or counting
  // a self-assignment wrongly, would upset the counts checked below.
  ASSERT_TRUE(Run(R"(str "ab" | set.s.p global str "@s" | load global str "@s" | addset.s global str "@s" | )"
                  R"(int 0 | loadelem global str "@sa" | int 0 | eaddset.s global str "@sa" | )"
                  R"(load global str "@s" | set.s.p global str "@s" | int 0 | loadelem global str "@sa" | int 0 | eset.s.p global str "@sa")"));
  auto s = Stack();
  ASSERT_EQ(s.size(), 2u);
  Expect(s[0], S("abab"));
  Expect(s[1], S("cdcd"));
  EXPECT_EQ(GlobalText("@s"), "abab");
  EXPECT_EQ(Global("@s")->v.str, s[0].v.str);
  EXPECT_EQ(s[0].v.str->refs, 2);
  EXPECT_EQ(ArrayStrings(a)[0], s[1].v.str);
  EXPECT_EQ(s[1].v.str->refs, 2);
}

// A local slot may name the right operand's own cell (no compiler emits
// this); the assignment works on the one cell.
TEST_F(Ops, LocalSlotNamingTheOperandsOwnCell) {
  // Slot 0 is the bottom cell of main's window, where the single pushed value lies, so target and
  // right operand are the same cell: 6 *= 6 gives 36 and "ab" += "ab" gives "abab".
  const Row rows[] = {
      {R"(str "ab" | addset.s local str - slot=0)", S("abab")},
      {R"(str "ab" | set.s local str - slot=0)", S("ab")},
      {"int 6 | mulset.i local int - slot=0", I(36)},
      {"float 1.5 | addset.f local float - slot=0", F(3.0f)},
  };
  for (const Row& r : rows) {
    ExpectResult(r.src, r.want);
    // One cell serves as both variable and stack value here, so the string has one reference, not
    // the two of a kept assignment to a global.
    if (r.want.type == kTypeString) {
      EXPECT_EQ(Stack()[0].v.str->refs, 1);
    }
    std::string popping = r.src;
    // Turns "mulset.i local int" into "mulset.i.p local int". Each row must contain " local",
    // since insert throws when the search finds nothing.
    popping.insert(popping.find(" local"), ".p");
    SCOPED_TRACE(popping);
    ResetVm();
    ASSERT_TRUE(Run(popping));
    EXPECT_TRUE(Stack().empty());
  }
}

TEST_F(Ops, ElementAssignmentToAMissingArrayCreatesIt) {
  const struct {
    const char* value;
    const char* op;
    int array_type;
  } rows[] = {
      {"int 9", "eset.i.p global int", kTypeIntArray},
      {"float 2.5", "eset.f.p global float", kTypeFloatArray},
      {R"(str "s")", "eset.s.p global str", kTypeStringArray},
      {"int 9", "eaddset.i global int", kTypeIntArray},
  };
  for (const auto& r : rows) {
    // Both indices would be invalid for a one-element array if they were applied, but the value is
    // still expected in its only element.
    std::string body = std::string(r.value) + " | int 3 | int -1 | " + r.op + " \"@n\" idx=2";
    SCOPED_TRACE(body);
    ResetVm();
    ASSERT_TRUE(Run(body));
    // One box in each round: the missing array is reported once although the assignment goes on.
    // The line in the text is 0 because the script has no line statement.
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], std::string("T.KVO(0) : ") + kMissingArray);
    ValueCell* n = Global("@n");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->type, r.array_type);
    // The array is created with a single element of the type named by the assignment; eaddset.i
    // then adds 9 to the initial 0.
    EXPECT_EQ(n->v.arr->count, 1);
    if (r.array_type == kTypeIntArray) {
      EXPECT_EQ(ArrayWords(n->v.arr)[0], 9u);
    }
    if (r.array_type == kTypeFloatArray) {
      EXPECT_EQ(BitsToFloat(ArrayWords(n->v.arr)[0]), 2.5f);
    }
    if (r.array_type == kTypeStringArray) {
      EXPECT_EQ(std::string(StringView(ArrayStrings(n->v.arr)[0])), "s");
    }
  }
}

TEST_F(Ops, ElementAssignmentWithThreeIndices) {
  // The array is 2 × 3 × 4. Indices 1, 2, 3 reach (1 × 3 + 2) × 4 + 3 = 23. With fewer indices the
  // leading ones count as 0, and a negative index counts from the end of its dimension: -1, -1 is
  // 2, 3, or element 11, and a lone -2 is element 2.
  ArrayObject* a = PutArray("@a", kTypeIntArray, 2, 3, 4);
  ASSERT_TRUE(Run("int 5 | int 1 | int 2 | int 3 | eset.i.p global int \"@a\" idx=3 | "
                  "int 6 | int -1 | int -1 | eset.i.p global int \"@a\" idx=2 | "
                  "int 7 | int -2 | eaddset.i.p global int \"@a\" idx=1"));
  EXPECT_TRUE(Stack().empty());
  // Going through all 24 elements also catches a write that lands in a wrong place.
  for (int k = 0; k < 24; ++k) {
    uint32_t want = k == 23 ? 5 : k == 11 ? 6 : k == 2 ? 7 : 0;
    EXPECT_EQ(ArrayWords(a)[k], want) << k;
  }
}

}  // namespace
}  // namespace vmtest
