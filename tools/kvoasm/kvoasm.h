// kvoasm: the test assembler. Turns a small text language into ".kvo" compiled
// scripts byte for byte, including malformed ones, so that tests and the demo
// game can be written without the external script compiler.
//
// Source language
//   One statement per line; ';' starts a comment outside strings. Tokens are
//   separated by blanks.
//   Strings: "..." in UTF-8, stored as Shift-JIS (CP932). Escapes: \" \\ \n \r
//     \t and \xNN (one raw byte, not converted).
//   Numbers: decimal, negative, 0x hex. A field of W bits takes any value that
//     fits W bits signed or unsigned (a 16-bit field: -32768..65535).
//   Floats: 1.5, -2.0, 1e3 (also plain integers).
//   name:  defines a label at the current code offset (a statement may follow on
//     the same line). Names: [A-Za-z_][A-Za-z0-9_.$@]*. Labels may be used before
//     they are defined. Wherever a label is expected a raw number may stand
//     instead (written as is).
//
// File layout (little-endian):
//   magic(16) entry(i32) lines(u32) N(u32) N x {u32 hash, u32 offset}
//   codesize(u32) code
//
// Header directives (each at most once, except .func):
//   .magic "TavoroObjV1.000"   text NUL-padded to 16 bytes (the default)
//   .magic_raw B x16           16 raw bytes
//   .entry LABEL|N             entry offset (default -1)
//   .lines N                   line count (default 0)
//   .func NAME LABEL|N         function table entry, in order; NAME a decorated
//                              name string ("$init@GLOBAL", CRC-32 of its CP932
//                              bytes) or a raw hash number
//   .nfuncs N                  function count field (default: number of .func)
//   .codesize N                code size field (default: actual code length)
//   .truncate N                cut the whole file to its first N bytes
//
// Raw code data: .byte B|"s" ...   .word W ...   .dword D ...   .float F ...
//   op 0xNNNN (one bare opcode word)
//
// Instructions. A label operand is an i32 counted from the end of that operand;
// each jtable entry is counted from the end of that entry.
//   int V 0x800        str "t" 0x801 (u16 n = bytes + 1, bytes, NUL)
//   str_raw N B|"s"... 0x801 with an explicit n and the listed bytes
//   float F 0x803      load VAR 0x802      loadelem VAR 0x837
//   call FN N [cache=V] 0x80f / callv 0x810: u32 hash, u32 cache, i16 n
//                      (FN a decorated name string or a raw hash)
//   locals T... 0x829 / args T... 0x836: u16 n, n type bytes
//                      (T: int float str int[] float[] str[] or a number)
//   ret 0x82b  jmp L 0x82c  jt L 0x82d  jf L 0x82e  pop 0x82f  switch L 0x830
//   case_eq L 0x831  case_lt L 0x832  case_gt L 0x833  case_ge L 0x838
//   case_le L 0x839
//   bcall NAME N 0x834 / bcallv 0x835: u32 hash, i16 n. NAME a bare builtin
//                      name with its suffix (itoa$, cos%, dim_create$#), a quoted
//                      name (both hashed as "$" NAME "@TAVORO_INTER") or a raw hash
//   line N 0x83a (i16)  on_decide L 0x83b  on_skip L 0x83c  on_cancel L 0x83d
//   on_all L 0x843  clear_handlers 0x844  resume_point L 0x845  resume 0x846
//   on_return L 0x847  jtable L... 0x850 (u16 n, n x i32)
//   text "t" 0x840  message 0x841  textctl "t" 0x842  ftoi 0x83e  itof 0x83f
//   OP.T               binary operators, 0x100 + 8*op + T; OP: mul div mod add
//                      sub shr shl le lt ge gt eq ne xor land lor band bor;
//                      T: i f s ai af as (0..5)
//   not.i 0x190  not.f 0x191  bnot.i 0x198  neg.i 0x1a0  neg.f 0x1a1
//   ASG.T VAR          0x1b0 + 8*op + T; ASG.T.p VAR (popping) 0x210 + ...
//   eASG.T VAR         element forms 0x270 + ...; eASG.T.p VAR 0x2d0 + ...
//                      ASG: set mulset divset modset addset subset shlset
//                      shrset andset xorset orset (0..10)
//
// VAR operand (u16 flags, u32 hash, i16 slot):
//   SCOPE TYPE NAME [slot=N] [mod=M] [unary=U] [idx=K] [flags=0xNNNN]
//   SCOPE eternal global thread local (bits 5-7); TYPE int float str int[]
//   float[] str[] (bits 8-10; for loadelem and element assignments the element
//   type, an array spelling is taken as its element type); NAME a decorated
//   name string, a raw hash or '-' for 0; mod none pre_inc pre_dec post_inc
//   post_dec (bits 0-2); unary none neg not bnot (bits 3-4); idx 0-3 (bits
//   11-12, default 1 for element forms, else 0); flags= replaces the whole word.
//   SCOPE, TYPE, mod and unary also take raw numbers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvoasm {

struct Result {
  bool ok;
  std::vector<uint8_t> bytes;
  std::string error;  // "line N: message"
};

Result Assemble(std::string_view source);
std::vector<uint8_t> AssembleOrThrow(std::string_view source);  // throws std::runtime_error(error)

// Address of a label inside the code (offset from the first code byte), for
// tests; -1 if unknown or the source does not assemble.
int64_t LabelOffset(std::string_view source, std::string_view label);

}  // namespace kvoasm
