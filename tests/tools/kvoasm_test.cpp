/*
 * Compares the assembler's output with bytes written out by hand, so a change of encoding shows up
 * as a difference in a known field. Header tests look at the whole file, while most others go
 * through Code(), which strips the header and leaves the instructions. The last test covers
 * rejected sources, whose messages must name the right line.
 */
#include "tools/kvoasm/kvoasm.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/resources/hash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The code of a source without .func lines: everything after the 32-byte header.
Bytes Code(const std::string& source) {
  // Without .func lines the header is 16 magic bytes and four words, 32 in all. A function table
  // would lengthen it and shift the cut.
  kvoasm::Result r = kvoasm::Assemble(source);
  EXPECT_TRUE(r.ok) << source << ": " << r.error;
  if (!r.ok || r.bytes.size() < 32) return {};
  return Bytes(r.bytes.begin() + 32, r.bytes.end());
}

// Negative arguments wrap to their two's complement form, so Le32(-6) gives FA FF FF FF, as the
// jump tests need.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Fifteen characters and a zero fill the 16-byte field; index 9 is the 'V' that HeaderOverrides
// changes.
const Bytes kMagic = {'T', 'a', 'v', 'o', 'r', 'o', 'O', 'b', 'j', 'V', '1', '.', '0', '0', '0', 0};

TEST(Kvoasm, HeaderDefaults) {
  // With no source the entry is 0xFFFFFFFF, and the line count, function count and code size are
  // 0.
  EXPECT_EQ(kvoasm::AssembleOrThrow(""),
            Cat({kMagic, Le32(0xFFFFFFFF), Le32(0), Le32(0), Le32(0)}));
}

TEST(Kvoasm, HeaderFields) {
  const char* src = R"(
    .entry main
    .lines 300
    .func "$init@GLOBAL" init   ; defined below
    .func 0x12345678 7
    init: ret
    main:
      ret
  )";
  // The function table stands between its count and the code size, as pairs of hash and offset.
  // The first ret takes two bytes, so main is at 2 and the code size is 4. A label may be used
  // before its definition, and the plain offset 7 is stored although it lies beyond the code.
  EXPECT_EQ(kvoasm::AssembleOrThrow(src),
            Cat({kMagic, Le32(2), Le32(300), Le32(2),
                 Le32(0xB1BB8ADC), Le32(0), Le32(0x12345678), Le32(7),
                 Le32(4), {0x2B, 0x08, 0x2B, 0x08}}));
}

TEST(Kvoasm, HeaderOverrides) {
  const char* src = R"(
    .magic "TavoroObjX1.000"
    .entry 0x7FFFFFFF
    .nfuncs 1000
    .codesize 0x10000
    .func 1 2
    int 0
  )";
  Bytes magic = kMagic;
  magic[9] = 'X';
  // The overrides change only the stated fields: one table entry follows a count of 1000, and six
  // code bytes follow a size of 0x10000.
  EXPECT_EQ(kvoasm::AssembleOrThrow(src),
            Cat({magic, Le32(0x7FFFFFFF), Le32(0), Le32(1000), Le32(1), Le32(2), Le32(0x10000),
                 {0x00, 0x08, 0, 0, 0, 0}}));

  Bytes raw = kvoasm::AssembleOrThrow(".magic_raw 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 0xFF");
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 16), Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF}));
}

// Instructions begin with a two-byte opcode, low byte first: "int -2" is 00 08, then FE FF FF FF.
// String lengths count the closing zero, so "ab" stores 3, but str_raw stores the length it is
// given and adds no zero. A call has a four-byte cache word between hash and argument count, zero
// unless cache= sets it.
TEST(Kvoasm, OperandEncodings) {
  struct Case {
    const char* src;
    Bytes code;
  } cases[] = {
      {"int -2", {0x00, 0x08, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int 0xFFFFFFFF", {0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float 1.5", {0x03, 0x08, 0x00, 0x00, 0xC0, 0x3F}},
      {"float -2", {0x03, 0x08, 0x00, 0x00, 0x00, 0xC0}},
      {"str \"ab\"", {0x01, 0x08, 0x03, 0x00, 'a', 'b', 0}},
      {"str \"\"", {0x01, 0x08, 0x01, 0x00, 0}},
      {"str \"\\\"\\\\\\t\"", {0x01, 0x08, 0x04, 0x00, '"', '\\', '\t', 0}},
      {"str \"a;b\" ; comment", {0x01, 0x08, 0x04, 0x00, 'a', ';', 'b', 0}},
      {"str_raw 5 0x41 \"b\"", {0x01, 0x08, 0x05, 0x00, 'A', 'b'}},
      {"text \"a\\n\"", {0x40, 0x08, 0x03, 0x00, 'a', '\n', 0}},
      {"textctl \"n\"", {0x42, 0x08, 0x02, 0x00, 'n', 0}},
      {"message", {0x41, 0x08}},
      {"call 0x11223344 2", {0x0F, 0x08, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x02, 0x00}},
      {"callv 0x11223344 -1 cache=0x1000", {0x10, 0x08, 0x44, 0x33, 0x22, 0x11, 0x00, 0x10, 0, 0, 0xFF, 0xFF}},
      {"locals int float str int[] float[] str[] 9", {0x29, 0x08, 0x07, 0x00, 0, 1, 2, 3, 4, 5, 9}},
      {"args", {0x36, 0x08, 0x00, 0x00}},
      {"line 300", {0x3A, 0x08, 0x2C, 0x01}},
      {"bcall 0xAABBCCDD 3", {0x34, 0x08, 0xDD, 0xCC, 0xBB, 0xAA, 0x03, 0x00}},
      {"jmp -6", {0x2C, 0x08, 0xFA, 0xFF, 0xFF, 0xFF}},
      {"jtable", {0x50, 0x08, 0x00, 0x00}},
      {"add.i", {0x18, 0x01}},
      {"mul.f", {0x01, 0x01}},
      {"eq.as", {0x5D, 0x01}},
      {"bor.i", {0x88, 0x01}},
      {"not.i", {0x90, 0x01}},
      {"neg.f", {0xA1, 0x01}},
      {"op 0x1a8", {0xA8, 0x01}},
      {".byte 1 -1 \"ab\"", {0x01, 0xFF, 'a', 'b'}},
      {".word 0x1234 -2", {0x34, 0x12, 0xFE, 0xFF}},
      {".dword 0x12345678", {0x78, 0x56, 0x34, 0x12}},
      {".float 1e3", {0x00, 0x00, 0x7A, 0x44}},
      // Assignments: opcode family, then flags, hash, slot.
      {"set.i global int -", {0xB0, 0x01, 0x20, 0x00, 0, 0, 0, 0, 0, 0}},
      {"shlset.i thread int 0x10", {0xE0, 0x01, 0x40, 0x00, 0x10, 0, 0, 0, 0, 0}},
      {"shrset.i thread int 0x10", {0xE8, 0x01, 0x40, 0x00, 0x10, 0, 0, 0, 0, 0}},
      {"orset.f local float 1", {0x01, 0x02, 0x60, 0x01, 0x01, 0, 0, 0, 0, 0}},
      {"addset.s.p local str 5 slot=3", {0x32, 0x02, 0x60, 0x02, 0x05, 0, 0, 0, 0x03, 0x00}},
      {"eset.f global float[] -", {0x71, 0x02, 0x20, 0x09, 0, 0, 0, 0, 0, 0}},
      {"emodset.i.p global int[] 1 slot=7", {0xE8, 0x02, 0x20, 0x08, 0x01, 0, 0, 0, 0x07, 0x00}},
      {"eorset.as.p eternal str 0", {0x25, 0x03, 0x00, 0x0A, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.src), c.code) << c.src;
  // Shift right comes before shift left among the operators, after it among the assignments.
  EXPECT_EQ(Code("shr.i\nshl.i\nxor.i\nbor.s"), Bytes({0x28, 0x01, 0x30, 0x01, 0x68, 0x01, 0x8A, 0x01}));
}

// Each offset counts from the end of its own operand (for jtable, of its own entry).
TEST(Kvoasm, LabelOffsets) {
  const char* src = R"(
    start:                    ; 0
      jmp fwd                 ; operand ends at 6
    back:                     ; 6
      jt back                 ; operand ends at 12
    fwd:                      ; 12
      jtable start back fwd   ; entries end at 20, 24, 28
      on_return fwd           ; operand ends at 34
  )";
  // An offset is the target minus the end of its operand. For jmp that is 12 - 6 = 6, for jt 6 -
  // 12 = -6. The table's entries end at 20, 24 and 28, giving 0 - 20, 6 - 24 and 12 - 28;
  // on_return gives 12 - 34 = -22.
  EXPECT_EQ(Code(src), Cat({{0x2C, 0x08}, Le32(6),
                            {0x2D, 0x08}, Le32(-6),
                            {0x50, 0x08, 0x03, 0x00}, Le32(-20), Le32(-18), Le32(-16),
                            {0x47, 0x08}, Le32(-22)}));
  EXPECT_EQ(kvoasm::LabelOffset(src, "start"), 0);
  EXPECT_EQ(kvoasm::LabelOffset(src, "back"), 6);
  EXPECT_EQ(kvoasm::LabelOffset(src, "fwd"), 12);
  EXPECT_EQ(kvoasm::LabelOffset(src, "missing"), -1);
  // The label exists here, but the source does not assemble, and that gives -1 too.
  EXPECT_EQ(kvoasm::LabelOffset("a: jmp nowhere", "a"), -1);
}

// The flags word holds mod in bits 0-2, unary in 3-4, scope in 5-7, type in 8-10 and the index
// count from bit 11. For post_dec, not, global, int and idx=3 that is 4 + (2 << 3) + (1 << 5) + 0
// + (3 << 11) = 0x1834. Plain numbers go in unchanged, as in "load 7 7", while flags= sets the
// whole word.
TEST(Kvoasm, VarFlags) {
  struct Case {
    const char* src;
    uint16_t flags;
  } cases[] = {
      {"load eternal int -", 0x0000},
      {"load global float -", 0x0120},
      {"load thread str[] -", 0x0540},
      {"load local int - mod=post_inc unary=bnot", 0x007B},
      {"load local float - mod=pre_dec unary=neg", 0x016A},
      {"load global int - mod=post_dec unary=not idx=3", 0x1834},
      {"load 7 7 - mod=7", 0x07E7},
      {"load global int - flags=0xFFFF", 0xFFFF},
      // Element loads carry the element type and default to one index.
      {"loadelem global str -", 0x0A20},
      {"loadelem global str[] -", 0x0A20},
      {"loadelem local float[] - idx=2", 0x1160},
  };
  for (const Case& c : cases) {
    Bytes code = Code(c.src);
    // Two bytes each for opcode, flags and slot and four for the hash make 10. ASSERT stops the
    // test here, before the flag bytes of a shorter result are read.
    ASSERT_EQ(code.size(), 10u) << c.src;
    EXPECT_EQ(code[2] | code[3] << 8, c.flags) << c.src;
  }
  // A quoted name is stored as its hash, where "-" stores 0, and the slot is a signed 16-bit
  // value.
  EXPECT_EQ(Code("load local int \"_a\" slot=-2"),
            Cat({{0x02, 0x08, 0x60, 0x00}, Le32(0x464F02AA), {0xFE, 0xFF}}));
}

TEST(Kvoasm, BuiltinHash) {
  // The bare and the quoted spelling must give the same hash, here checked against a fixed number.
  // The cases that use BuiltinHash check that "$", "#" and "%" stay part of a bare name.
  EXPECT_EQ(Code("bcall itoa$ 1"), Cat({{0x34, 0x08}, Le32(0xB04F5708), {0x01, 0x00}}));
  EXPECT_EQ(Code("bcallv \"itoa$\" 1"), Cat({{0x35, 0x08}, Le32(0xB04F5708), {0x01, 0x00}}));
  EXPECT_EQ(Code("bcall dim_create$# 2"), Cat({{0x34, 0x08}, Le32(BuiltinHash("dim_create$#")), {0x02, 0x00}}));
  EXPECT_EQ(Code("bcall cos% 1"), Cat({{0x34, 0x08}, Le32(BuiltinHash("cos%")), {0x01, 0x00}}));
  EXPECT_EQ(Code("call \"$init@GLOBAL\" 0"), Cat({{0x0F, 0x08}, Le32(0xB1BB8ADC), Le32(0), {0x00, 0x00}}));
}

TEST(Kvoasm, ShiftJisStrings) {
  // The length counts converted bytes: two for the character and one for the closing zero.
  EXPECT_EQ(Code("str \"あ\""), Bytes({0x01, 0x08, 0x03, 0x00, 0x82, 0xA0, 0x00}));
  // \x bytes pass unconverted, between converted runs.
  EXPECT_EQ(Code("text \"漢\\xE3\\x81字\""), Bytes({0x40, 0x08, 0x07, 0x00, 0x8A, 0xBF, 0xE3, 0x81, 0x8E, 0x9A, 0}));
  // Names hash as CP932 bytes.
  EXPECT_EQ(Code("load global int \"@あ@GLOBAL\""),
            Cat({{0x02, 0x08, 0x20, 0x00}, Le32(0x72EA384C), {0x00, 0x00}}));
}

TEST(Kvoasm, Truncate) {
  const char* body = "int 7\n";
  Bytes full = kvoasm::AssembleOrThrow(body);
  ASSERT_EQ(full.size(), 38u);
  // The cuts fall before the header, inside it and inside the operand of int; 38 is the whole
  // file, 32 + 6 bytes, and leaves it unchanged.
  for (size_t n : {0u, 1u, 31u, 37u, 38u}) {
    Bytes cut = kvoasm::AssembleOrThrow(std::string(body) + ".truncate " + std::to_string(n));
    EXPECT_EQ(cut, Bytes(full.begin(), full.begin() + n)) << n;
  }
  // One byte more than the file holds is an error, reported on the directive's own line.
  EXPECT_EQ(kvoasm::Assemble(std::string(body) + ".truncate 39").error.substr(0, 8), "line 2: ");
}

// Messages are compared by prefix, so a case can leave out the rest. An undefined label is
// reported where it is used, a duplicate at its second definition, and blank lines count. The
// numeric cases sit just outside their range, such as 65536 for a 16-bit operand and 256 for a
// byte.
TEST(Kvoasm, Errors) {
  struct Case {
    std::string src;
    std::string error;  // expected prefix of the message
  } cases[] = {
      {"ret\nfoo", "line 2: unknown mnemonic 'foo'"},
      {"add.q", "line 1: unknown mnemonic"},
      {".org 0", "line 1: unknown directive"},
      {"\n\njmp nowhere", "line 3: undefined label 'nowhere'"},
      {".entry later", "line 1: undefined label 'later'"},
      {"a:\nret\na:", "line 3: duplicate label 'a'"},
      {"int 0x100000000", "line 1: number out of range"},
      {"int -2147483649", "line 1: number out of range"},
      {"line 65536", "line 1: number out of range"},
      {".byte 256", "line 1: number out of range"},
      {"float 1e40", "line 1: number out of range"},
      {"int abc", "line 1: expected a number"},
      {"int 12z", "line 1: bad number"},
      {"str 5", "line 1: expected a string"},
      {"ret 1", "line 1: unexpected"},
      {"call \"$f@G\"", "line 1: missing operand"},
      {"load global int", "line 1: missing operand"},
      {"load galaxy int -", "line 1: unknown scope"},
      {"load global int - mod=sideways", "line 1: unknown mod"},
      {"load global int - colour=1", "line 1: unknown option 'colour'"},
      {"bcall itoa$ 1 cache=2", "line 1: unknown option 'cache'"},
      {"str \"abc", "line 1: unterminated string"},
      {"str \"\\q\"", "line 1: unknown escape"},
      {"str \"\\x4\"", "line 1: \\x needs two hex digits"},
      {"str \"☃\"", "line 1: text without a Shift-JIS form"},
      {"str \"" + std::string(65535, 'a') + "\"", "line 1: string too long"},
      {".magic \"12345678901234567\"", "line 1: magic longer than 16 bytes"},
      {".magic_raw 1 2 3", "line 1: missing operand"},
      {".entry 0\n.entry 1", "line 2: .entry given twice"},
  };
  for (const Case& c : cases) {
    kvoasm::Result r = kvoasm::Assemble(c.src);
    // The source is cut to 40 characters because one case holds a string of 65535.
    EXPECT_FALSE(r.ok) << c.src.substr(0, 40);
    // A failed assembly must not hand back partial output.
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.error.substr(0, c.error.size()), c.error) << c.src.substr(0, 40) << " -> " << r.error;
  }
  // The longest string that still fits the u16 length.
  EXPECT_TRUE(kvoasm::Assemble("str \"" + std::string(65534, 'a') + "\"").ok);

  try {
    kvoasm::AssembleOrThrow("ret\njmp x");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The exception carries the same text, line number included, that Assemble puts in error.
    EXPECT_STREQ(e.what(), "line 2: undefined label 'x'");
  }
}

}  // namespace
