/*
 * Assembles small kvoasm scripts that call the built-in library, runs them, and compares what they
 * leave in global variables with expected values. Tests with plain integer or text results hand a
 * table of cases to RunCases, which generates one script for the whole table. Tests that need
 * floats, clock arithmetic or arrays write their own script and read the globals directly. Fake
 * clocks and random seeds are shared with the running script, so they are set before RunMain.
 * Message boxes gathered in BoxTexts show whether a call complained.
 */
#include <climits>
#include <string>
#include <variant>
#include <vector>

#include "runtime/resources/random.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

using Library = VmTest;

// kvoasm statements pushing one argument.
std::string S(std::string_view utf8) {
  // Quotes and backslashes get a backslash so the assembler reads them as text. The loop can go
  // byte by byte because the input is UTF-8, where no byte of a multi-byte character equals 0x5C
  // or 0x22; in CP932 the second byte of 表 would be escaped by mistake.
  std::string out = "str \"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
std::string I(int32_t v) { return "int " + std::to_string(v); }

// One call and its expected result. The alternative held by want also decides which store
// instruction the script uses and which reader checks it, so a built-in returning text needs a
// string here even when the text is empty.
struct Case {
  const char* builtin;
  std::vector<std::string> args;            // first argument first
  std::variant<int32_t, std::string> want;  // texts in UTF-8
};

// One script runs every case in order, each result kept in global r<k>.
void RunCases(const std::vector<Case>& cases) {
  std::string src = ".entry main\nmain:\n";
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    // Arguments are pushed last to first, leaving the first on top of the stack where the built-in
    // expects it. The decrement inside the condition lets the unsigned index stop after 0, and a
    // case without arguments pushes nothing.
    for (size_t a = c.args.size(); a-- > 0;) src += "  " + c.args[a] + "\n";
    src += "  bcall " + std::string(c.builtin) + " " + std::to_string(c.args.size()) + "\n";
    // Each result is stored under its own case number, so a later call cannot overwrite it and
    // checking can wait until the script has finished.
    if (std::holds_alternative<int32_t>(c.want))
      src += "  set.i.p global int \"@r" + std::to_string(k) + "@GLOBAL\"\n";
    else
      src += "  set.s.p global str \"@r" + std::to_string(k) + "$@GLOBAL\"\n";
  }
  src += "  int 0\n  ret\n";
  AddScript("cases", src);
  RunMain("cases");
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::string args;
    for (const std::string& a : c.args) args += " [" + a + "]";
    // The built-in and its pushed arguments go into the failure text, since the source position is
    // the same for every row of a table.
    if (const int32_t* want = std::get_if<int32_t>(&c.want))
      EXPECT_EQ(GlobalInt("@r" + std::to_string(k) + "@GLOBAL"), *want) << c.builtin << args;
    else
      EXPECT_EQ(GlobalText("@r" + std::to_string(k) + "$@GLOBAL"), std::get<std::string>(c.want))
          << c.builtin << args;
  }
}

// Looks for a fragment anywhere in any box, so a test need not spell out the full message.
bool BoxShown(std::string_view part) {
  for (const std::string& t : BoxTexts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// Reinterprets the checksum as signed, because script integers and the integer side of Case are
// int32_t. The argument must be the CP932 bytes, already in lower case, to match what crc32str
// hashes.
int32_t Crc(std::string_view bytes) { return int32_t(Crc32String(bytes)); }

// 表 and ソ end in 0x5C ('\'), ポ in 0x7C ('|'); ア is 83 41 and ヂ is 83 61,
// so folding the trail byte of ア as a letter turns it into ヂ.
TEST_F(Library, ShiftJisStrings) {
  // Field 1 is expected as two, without the surrounding blanks and quotes. There are three fields,
  // so indexes 3 and -1 are both out of range and give an empty string.
  const std::string fields = " 1 , \"two\" ,3";
  // Positions and lengths count characters, not bytes: in ソフトabc the match for BC starts at 4, and
  // the search ignores case. A length of -1 means the rest of the string. strmatch answers -1 for
  // a match and 0 otherwise, whereas strstr uses -1 for not found.
  RunCases({
      {"strmid$", {S("あいうえお"), I(1), I(2)}, "いう"},
      {"strmid$", {S("abc"), I(10), I(1)}, ""},
      {"strmid$", {S("abc"), I(-1), I(1)}, ""},
      {"strmid$", {S("表ソポ"), I(1), I(1)}, "ソ"},
      {"strmid$", {S("a表ソ"), I(1), I(-1)}, "表ソ"},
      {"strleft$", {S("表ソポ"), I(2)}, "表ソ"},
      {"strleft$", {S("abc"), I(-1)}, "abc"},
      {"strleft$", {S("abc"), I(0)}, ""},
      {"strright$", {S("aポ表"), I(2)}, "ポ表"},
      {"strright$", {S("表ソ"), I(1)}, "ソ"},
      {"strright$", {S("abc"), I(7)}, "abc"},
      // The second argument is compared with the first.
      {"strcmp", {S("a"), S("b")}, 1},
      {"strcmp", {S("b"), S("a")}, -1},
      {"strcmp", {S("ab"), S("a")}, -1},
      {"strcmp", {S("表"), S("表")}, 0},
      {"strcmp", {S("ｱ"), S("あ")}, 1},  // a double-byte character sorts after half-width kana
      {"stricmp", {S("ABC"), S("abc")}, 0},
      {"stricmp", {S("abc"), S("ABD")}, 1},
      {"stricmp", {S("ア"), S("ヂ")}, 1},
      {"strlen", {S("表ソポa")}, 4},
      {"strlen", {S("")}, 0},
      {"itoa$", {I(-42)}, "-42"},
      {"atoi", {S("  12ab")}, 12},
      {"atoi", {S("-7")}, -7},
      {"atoi", {S("x1")}, 0},
      // Past the range the conversion stops at the nearest limit, as strtol does.
      {"atoi", {S("99999999999")}, INT_MAX},
      {"atoi", {S("-2147483649")}, INT_MIN},
      {"atoi", {S("4294967297")}, INT_MAX},
      {"strlwr$", {S("ABCア")}, "abcア"},
      {"strupr$", {S("abヂ")}, "ABヂ"},
      {"strstr", {S("ソフトabc"), S("BC")}, 4},
      {"strstr", {S("ソa\\"), S("\\")}, 2},
      {"strstr", {S("表"), S("\\")}, -1},
      {"strstr", {S("abc"), S("x")}, -1},
      {"strmatch", {S("*.png"), S("title.PNG")}, -1},
      {"strmatch", {S("a?c"), S("abd")}, 0},
      {"strmatch", {S("?.png"), S("表.png")}, -1},
      {"strmatch", {S("title"), S("t*")}, -1},
      {"strmatch", {S("ア"), S("ヂ")}, 0},
      {"strmatch", {S("*abcd"), S("abc")}, 0},
      {"strmatch", {S("ab"), S("abc")}, 0},
      {"num_strsplit", {S("a,b,,")}, 4},
      {"num_strsplit", {S("")}, 1},
      {"strsplit$", {S(fields), I(1)}, "two"},
      {"strsplit$", {S(fields), I(3)}, ""},
      {"strsplit$", {S(fields), I(-1)}, ""},
      {"strsplit$", {S("a,b,"), I(2)}, ""},
      {"strsplit$", {S("表, ソ\t,x"), I(1)}, "ソ"},
      {"strsplit$", {S("\"\""), I(0)}, ""},
      {"strsplit$", {S("\""), I(0)}, "\""},
      {"crc32str", {S("ABC")}, Crc("abc")},
      {"crc32str", {S("アB")}, Crc("\x83\x41" "b")},
  });
  // Out-of-range positions, unparsable numbers and missing fields are ordinary results here and
  // must not raise a box.
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Library, IntegerHelpers) {
  // The absolute value of INT_MIN would be 2147483648, one more than an int32_t can hold, so abs
  // is expected to hand back INT_MIN unchanged.
  RunCases({
      {"max", {I(3), I(9), I(-2), I(7)}, 9},
      {"min", {I(3), I(9), I(-2), I(7)}, -2},
      {"max", {I(-5), I(-9)}, -5},
      {"abs", {I(-5)}, 5},
      {"abs", {I(INT_MIN)}, INT_MIN},
      {"itoa$", {I(INT_MIN)}, "-2147483648"},
  });
}

TEST_F(Library, TrigonometryInDegrees) {
  // The last call pushes an integer 90 instead of a float, checking that the argument is converted
  // as a number.
  AddScript("trig", R"(
.entry main
main:
  float 30.0
  bcall sin% 1
  set.f.p global float "@s%@GLOBAL"
  float 60.0
  bcall cos% 1
  set.f.p global float "@c%@GLOBAL"
  float 45.0
  bcall tan% 1
  set.f.p global float "@t%@GLOBAL"
  int 90
  bcall sin% 1
  set.f.p global float "@i%@GLOBAL"
  ret
)");
  RunMain("trig");
  EXPECT_NEAR(GlobalFloat("@s%@GLOBAL"), 0.5f, 1e-6f);
  EXPECT_NEAR(GlobalFloat("@c%@GLOBAL"), 0.5f, 1e-6f);
  EXPECT_NEAR(GlobalFloat("@t%@GLOBAL"), 1.0f, 1e-6f);
  EXPECT_NEAR(GlobalFloat("@i%@GLOBAL"), 1.0f, 1e-6f);
}

// The generator: state * 214013 + 2531011, bits 16-30 of the new state.
struct Lcg {
  uint32_t state;
  int Next() {
    // Unsigned arithmetic gives the wraparound modulo 2^32 that the generator relies on. From
    // state 1 the new state is 2745024, whose upper bits give 41.
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFF);
  }
};

TEST_F(Library, RandomDrawsFollowTheGenerator) {
  AddScript("rnd", R"(
.entry main
main:
  int 100
  bcall rand 1
  set.i.p global int "@a@GLOBAL"
  int -7
  bcall rand 1
  set.i.p global int "@b@GLOBAL"
  int 0
  bcall rand 1
  set.i.p global int "@z@GLOBAL"
  int 1000
  bcall rand 1
  set.i.p global int "@c@GLOBAL"
  bcall rand_float 0
  set.f.p global float "@f%@GLOBAL"
  ret
)");
  SetThreadIdCounter(0x10000, false);  // the main thread then draws no id seed
  SeedRandom(1);
  RunMain("rnd");
  // This copy must be advanced once per script draw and in the same order, so the checks below
  // cannot be rearranged. With seed 1 the first draw is 41, and 41 % 100 is 41.
  Lcg g{1};
  EXPECT_EQ(GlobalInt("@a@GLOBAL"), g.Next() % 100);
  // A negative n works like its magnitude, giving results from 0 to 6.
  EXPECT_EQ(GlobalInt("@b@GLOBAL"), g.Next() % 7);
  EXPECT_EQ(GlobalInt("@z@GLOBAL"), 0);
  EXPECT_TRUE(BoxShown("乱数の種に０が指定されました。"));
  EXPECT_EQ(GlobalInt("@c@GLOBAL"), g.Next() % 1000);  // a zero n draws nothing
  EXPECT_FLOAT_EQ(GlobalFloat("@f%@GLOBAL"), float(g.Next() / 32767.0));
}

TEST_F(Library, RandFloatRedrawsTheTopValue) {
  // A seed whose next draw is 32767: solve state * 214013 + 2531011 = 0x7FFF0000.
  uint32_t inv = 214013u;
  // Newton's iteration for the inverse of 214013 modulo 2^32. An odd number is its own inverse in
  // the lowest 3 bits, and each round doubles the correct bits: 6, 12, 24, 48, so five rounds more
  // than cover 32.
  for (int k = 0; k < 5; ++k) inv *= 2u - 214013u * inv;
  uint32_t seed = (0x7FFF0000u - 2531011u) * inv;
  Lcg g{seed};
  // Confirms the solved seed and also uses up the top value, so the next call on g yields the draw
  // that the script should end up with.
  ASSERT_EQ(g.Next(), 32767);
  AddScript("rf", R"(
.entry main
main:
  bcall rand_float 0
  set.f.p global float "@f%@GLOBAL"
  ret
)");
  SetThreadIdCounter(0x10000, false);
  SeedRandom(seed);
  RunMain("rf");
  float f = GlobalFloat("@f%@GLOBAL");
  // The top draw divided by 32767 would be exactly 1.0, which is why it has to be thrown away.
  EXPECT_LT(f, 1.0f);
  EXPECT_FLOAT_EQ(f, float(g.Next() / 32767.0));
}

TEST_F(Library, TimerAndProgress) {
  // Starts relative to the script clock: value, duration, then start on top.
  AddScript("tp", R"(
.entry main
main:
  bcall timer 0
  set.i.p global int "@now@GLOBAL"
  int 1000
  int 600
  bcall timer 0
  int 300
  sub.i
  bcall timer_progress 3
  set.i.p global int "@half@GLOBAL"
  int 1000
  int 600
  bcall timer 0
  int 300
  add.i
  bcall timer_progress 3
  set.i.p global int "@ahead@GLOBAL"
  int 1000
  int 600
  bcall timer 0
  int 900
  sub.i
  bcall timer_progress 3
  set.i.p global int "@past@GLOBAL"
  int 1000
  int 0
  int 0
  bcall timer_progress 3
  set.i.p global int "@nodur@GLOBAL"
  int 10000000
  int 600
  bcall timer 0
  int 300
  sub.i
  bcall timer_progress 3
  set.i.p global int "@wide@GLOBAL"
  ret
)");
  // The expected values assume that every timer call in the script sees the same time.
  platform::SetFakeTime(50000);
  RunMain("tp");
  EXPECT_EQ(uint32_t(GlobalInt("@now@GLOBAL")), GetScriptTime());
  // 300 of 600 elapsed, so 1000 * 300 / 600 = 500.
  EXPECT_EQ(GlobalInt("@half@GLOBAL"), 500);
  // A start 300 in the future gives the same 500: the distance counts, not its sign.
  EXPECT_EQ(GlobalInt("@ahead@GLOBAL"), 500);
  // 900 elapsed exceeds the duration of 600, so the result stops at the full value.
  EXPECT_EQ(GlobalInt("@past@GLOBAL"), 1000);
  // A zero duration counts as finished, which also avoids dividing by zero.
  EXPECT_EQ(GlobalInt("@nodur@GLOBAL"), 1000);
  EXPECT_EQ(GlobalInt("@wide@GLOBAL"), 5000000);  // 1e7 * 300 does not fit 32 bits
}

TEST_F(Library, DateAndTimeStrings) {
  // Month, day, hour, minute and second all differ, so swapped fields would show. Single digits
  // must be padded with a zero and the year cut to two digits.
  platform::SetFakeLocalTime({2009, 3, 4, 5, 6, 7, 3});
  RunCases({
      {"strdate$", {}, "09/03/04"},
      {"strtime$", {}, "05:06:07"},
  });
}

ArrayObject* GlobalArray(std::string_view name, int type) {
  ValueCell* c = Global(name);
  EXPECT_NE(c, nullptr) << name;
  // The type is checked before v.arr is read. Callers must handle null, which comes with a failure
  // already recorded.
  if (!c || c->type != type) {
    ADD_FAILURE() << name << " is not an array of type " << type;
    return nullptr;
  }
  return c->v.arr;
}

void ExpectDims(std::string_view name, int type, int d0, int d1, int d2) {
  ArrayObject* a = GlobalArray(name, type);
  if (!a) return;
  EXPECT_EQ(a->dim[0], d0) << name;
  EXPECT_EQ(a->dim[1], d1) << name;
  EXPECT_EQ(a->dim[2], d2) << name;
  EXPECT_EQ(a->count, d0 * d1 * d2) << name;
  // One reference means the global is the sole owner and the creating call left none behind.
  EXPECT_EQ(a->refs, 1) << name;
}

// The first argument is the outermost size and is pushed last. Sizes fill the dimensions from the
// right and unused leading ones become 1, so a single 5 gives 1 x 1 x 5.
TEST_F(Library, ArrayCreatorsMapSizesOntoDimensions) {
  AddScript("dims", R"(
.entry main
main:
  int 5
  bcall dim_create# 1
  set.ai.p global int[] "@one#@GLOBAL"
  int 4
  int 3
  bcall dim_create%# 2
  set.af.p global float[] "@two%#@GLOBAL"
  int 4
  int 3
  int 2
  bcall dim_create$# 3
  set.as.p global str[] "@three$#@GLOBAL"
  ret
)");
  RunMain("dims");
  ExpectDims("@one#@GLOBAL", kTypeIntArray, 1, 1, 5);
  ExpectDims("@two%#@GLOBAL", kTypeFloatArray, 1, 3, 4);
  ExpectDims("@three$#@GLOBAL", kTypeStringArray, 2, 3, 4);
  if (ArrayObject* a = GlobalArray("@three$#@GLOBAL", kTypeStringArray)) {
    for (int k = 0; k < a->count; ++k) {
      ASSERT_NE(ArrayStrings(a)[k], nullptr);
      EXPECT_EQ(ArrayStrings(a)[k]->length, 1);
    }
  }
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Library, BadArraySizesGiveOneElement) {
  AddScript("bad", R"(
.entry main
main:
  int 0
  bcall dim_create# 1
  set.ai.p global int[] "@zero#@GLOBAL"
  int -3
  int 2
  bcall dim_create%# 2
  set.af.p global float[] "@neg%#@GLOBAL"
  int 2
  int 4096
  int 4096
  bcall dim_create$# 3
  set.as.p global str[] "@big$#@GLOBAL"
  int 1
  int 65536
  int 65536
  bcall dim_create# 3
  set.ai.p global int[] "@wrap#@GLOBAL"
  ret
)");
  RunMain("bad");
  ExpectDims("@zero#@GLOBAL", kTypeIntArray, 1, 1, 1);
  ExpectDims("@neg%#@GLOBAL", kTypeFloatArray, 1, 1, 1);
  // 4096 * 4096 * 2 is 33554432 elements, refused for its size even though the product fits in 32
  // bits.
  ExpectDims("@big$#@GLOBAL", kTypeStringArray, 1, 1, 1);
  ExpectDims("@wrap#@GLOBAL", kTypeIntArray, 1, 1, 1);  // 2^32 elements, 0 in 32 bits
  EXPECT_TRUE(BoxShown("配列数は1以上を指定してください。"));
  // One box for each of the four refused calls.
  EXPECT_EQ(BoxTexts().size(), 4u);
}

TEST_F(Library, ArrayCopiesAndReleases) {
  AddScript("copy", R"(
.entry main
main:
  int 3
  int 2
  bcall dim_create$# 2
  set.as.p global str[] "@a$#@GLOBAL"
  str "表"
  int 1
  int 2
  eset.s.p global str "@a$#@GLOBAL" idx=2
  load global str[] "@a$#@GLOBAL"
  bcall dim_copy$# 1
  set.as.p global str[] "@b$#@GLOBAL"
  int 3
  bcall dim_create# 1
  set.ai.p global int[] "@n#@GLOBAL"
  int -9
  int 1
  eset.i.p global int "@n#@GLOBAL"
  load global int[] "@n#@GLOBAL"
  bcall dim_copy# 1
  set.ai.p global int[] "@m#@GLOBAL"
  bcall dim_release# 0
  set.ai.p global int[] "@n#@GLOBAL"
  ret
)");
  RunMain("copy");
  ExpectDims("@b$#@GLOBAL", kTypeStringArray, 1, 2, 3);
  ArrayObject* a = GlobalArray("@a$#@GLOBAL", kTypeStringArray);
  ArrayObject* b = GlobalArray("@b$#@GLOBAL", kTypeStringArray);
  ASSERT_TRUE(a && b);
  // The script wrote to row 1, column 2 of a 2 x 3 array, which is flat slot 1 * 3 + 2 = 5.
  ASSERT_NE(ArrayStrings(b)[5], nullptr);
  EXPECT_EQ(platform::Cp932ToUtf8(StringView(ArrayStrings(b)[5])), "表");
  for (int k = 0; k < 6; ++k) {
    // The copy must be deep: each slot has its own string object with a single reference, so
    // changing one array cannot reach the other.
    EXPECT_NE(ArrayStrings(a)[k], ArrayStrings(b)[k]) << k;
    EXPECT_EQ(ArrayStrings(a)[k]->refs, 1) << k;
    EXPECT_EQ(ArrayStrings(b)[k]->refs, 1) << k;
  }
  // By now @n# has been replaced, yet its copy keeps all three elements and the -9.
  ExpectDims("@m#@GLOBAL", kTypeIntArray, 1, 1, 3);
  if (ArrayObject* m = GlobalArray("@m#@GLOBAL", kTypeIntArray)) {
    EXPECT_EQ(int32_t(ArrayWords(m)[1]), -9);
  }
  // dim_release# returns a one-element array, and storing it is what drops the old one from the
  // global.
  ExpectDims("@n#@GLOBAL", kTypeIntArray, 1, 1, 1);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Library, MistypedArgumentsGiveNeutralResults) {
  RunCases({
      {"strlen", {I(5)}, 0},
      {"strmid$", {I(5), I(0), I(1)}, ""},
      {"rand", {S("7")}, 0},
      {"strstr", {S("abc")}, -1},  // missing second argument
  });
  AddScript("arr", R"(
.entry main
main:
  str "x"
  bcall dim_copy$# 1
  set.as.p global str[] "@s$#@GLOBAL"
  int 2
  bcall dim_create%# 1
  bcall dim_copy# 1
  set.ai.p global int[] "@i#@GLOBAL"
  ret
)");
  RunMain("arr");
  ExpectDims("@s$#@GLOBAL", kTypeStringArray, 1, 1, 1);
  ExpectDims("@i#@GLOBAL", kTypeIntArray, 1, 1, 1);
  // Boxes add up over both scripts: four from the table and two from the dim_copy calls. The
  // dim_create%# call is valid and only supplies an array of the wrong type.
  EXPECT_EQ(BoxTexts().size(), 6u);
  EXPECT_TRUE(BoxShown("strlen : "));
  EXPECT_TRUE(BoxShown("dim_copy# : "));
}

}  // namespace
}  // namespace vmtest
