// The interpreter's inline paths and its checked handlers give the same
// result: each program runs with the inline paths, again with its hot code
// moved away from the script's last bytes (which only the checked handlers
// run), and with the inline paths off; stack, variables and messages agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/vm/interp.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

// Everything a run leaves behind, as text.
std::string Describe(const ValueCell& c) {
  // Hash, type and scope lead the text, so two runs that leave the same value under another name,
  // type or scope still compare as different.
  std::string s = std::to_string(c.hash) + ":" + std::to_string(c.type) + ":" + std::to_string(c.scope) + "=";
  switch (c.type) {
    case kTypeInt: return s + std::to_string(c.v.i);
    // A float is written as its raw bits, so 0.0 and -0.0, or two NaNs with different payloads,
    // count as different results; a decimal rendering could hide that.
    case kTypeFloat: return s + "f" + std::to_string(c.v.bits);
    case kTypeString:
      // The reference count is part of the text: a path that leaks or drops one reference leaves
      // the same characters behind but fails the comparison. A null string counts as 0 references.
      return s + "\"" + std::string(CellText(c)) + "\" refs " + std::to_string(c.v.str ? c.v.str->refs : 0);
    default: {
      if (!c.v.arr) return s + "null";
      const ArrayObject* a = c.v.arr;
      // An array is described by its three dimensions and its reference count; element values are
      // not part of the text, so a difference there goes unseen here.
      s += "[" + std::to_string(a->dim[0]) + "x" + std::to_string(a->dim[1]) + "x" + std::to_string(a->dim[2]) +
           "] refs " + std::to_string(a->refs);
      return s;
    }
  }
}

// A null thread, which means the script did not run, skips the stack and the thread's variables.
// The global and eternal tables and the box texts are written either way, so the result can still
// be compared.
std::string State(const ScriptThread* t) {
  std::string out = "stack:";
  if (t) {
    // The window runs from the current frame's base up to, but not including, its top. Cells at or
    // above the top are dead and may hold leftovers that differ between two correct runs, so they
    // stay out.
    const CallFrame& f = t->frames[t->depth];
    for (uint32_t i = f.base; i < f.top; ++i) out += " " + Describe(t->stack[i]);
    out += "\nthread:";
    for (const ValueCell& c : t->vars.cells) out += " " + Describe(c);
  }
  out += "\nglobals:";
  for (const ValueCell& c : GlobalTable().cells) out += " " + Describe(c);
  out += "\neternals:";
  for (const ValueCell& c : EternalTable().cells) out += " " + Describe(c);
  out += "\nboxes:";
  for (const std::string& b : BoxTexts()) out += "\n  " + b;
  return out;
}

// "a | b": one statement per line.
std::string Lines(std::string_view row) {
  // Splits at the exact text " | ", so "int 1 | ret" becomes "int 1\nret\n". The last statement
  // gets its newline too, which lets callers append further source directly.
  std::string out;
  for (size_t start = 0;;) {
    size_t bar = row.find(" | ", start);
    out += std::string(row.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    out += '\n';
    if (bar == std::string_view::npos) return out;
    // Steps over the three characters of the separator, a space, the bar and a space.
    start = bar + 3;
  }
}

// The VM is reset on both sides of the run, so no table entry, box text or loaded script carries
// over from one setting to the next. The caller gets a plain string that stays usable after the
// reset.
std::string RunState(const std::string& source, bool inline_paths) {
  ResetVm();
  SetInlinePathsForTests(inline_paths);
  ScriptThread* t = RunMainOneTurn(source);
  // The state has to become text before the closing reset, because the description reads the
  // thread's cells and the objects they point to.
  std::string s = State(t);
  // Puts the switch back to on, so a test that runs later does not inherit the checked-only
  // setting.
  SetInlinePathsForTests(true);
  ResetVm();
  return s;
}

// The programs: main's body (ending in its return), then more functions. The
// hot loops sit at the end of main, so the unpadded script runs their last
// instructions through the checked handlers while the inline paths are on.
struct Program {
  const char* what;
  const char* main;
  // Empty when main calls no script function; the test then adds no lines for it.
  const char* rest = "";
};

// In the first program, @i runs from 0 to 299 and each pass adds (@i * 7) % 3, which equals @i %
// 3. The 300 passes add 0, 1 and 2 a hundred times each, so @acc ends at 300.
const Program kPrograms[] = {
    {"a counting loop at the end",
     "int 0 | set.i.p global int \"@i\" | jmp check | body: | load global int \"@i\" | int 7 | mul.i | int 3 | "
     "mod.i | addset.i.p global int \"@acc\" | int 1 | addset.i.p global int \"@i\" | check: | "
     "load global int \"@i\" | int 300 | lt.i | jt body"},
    {"every int operator on edge operands",
     "int 7 | int 0 | div.i | int 7 | int 0 | mod.i | int -7 | int 3 | mod.i | int 0x80000000 | int -1 | div.i | "
     "int 0x80000000 | int -1 | mod.i | int 1 | int 33 | shl.i | int -8 | int 33 | shr.i | int 2 | int 1 | ge.i | "
     "int 1 | int 2 | le.i | int 2 | int 1 | gt.i | int 1 | int 2 | lt.i | int 5 | int 5 | eq.i | int 5 | int 6 | "
     "ne.i | int 12 | int 10 | xor.i | int 0 | int 3 | land.i | int 0 | int 3 | lor.i | int 12 | int 10 | band.i | "
     "int 12 | int 10 | bor.i | int 0x7FFFFFFF | int 1 | add.i | int 0x80000000 | int 1 | sub.i | int 65536 | "
     "int 65536 | mul.i"},
    {"every int assignment, kept and popped, global and local",
     "locals int int | int 9 | set.i.p global int \"@v\" | int 0 | modset.i global int \"@v\" | int 0 | "
     "divset.i global int \"@v\" | int 3 | mulset.i.p global int \"@v\" | int 5 | subset.i global int \"@v\" | "
     "int 33 | shlset.i global int \"@v\" | int 2 | shrset.i.p global int \"@v\" | int 12 | andset.i global int "
     "\"@v\" | int 10 | xorset.i global int \"@v\" | int 1 | orset.i.p global int \"@v\" | int 4 | "
     "set.i.p local int - slot=0 | int 6 | addset.i local int - slot=0 | int 0 | divset.i.p local int - slot=1 | "
     "int 3 | modset.i local int - slot=0 | float 2.75 | set.i global int \"@w\" | int 5 | addset.i global int "
     "\"@fresh\""},
    {"loads with their modifiers, of every scope",
     "int 5 | set.i.p global int \"@a\" | load global int \"@a\" mod=post_inc | load global int \"@a\" mod=pre_dec "
     "unary=neg | load global int \"@a\" unary=not | load global int \"@a\" unary=bnot | load eternal int \"#e\" "
     "mod=pre_inc | load thread int \"%t\" mod=post_dec | locals int | load local int - slot=0 mod=pre_inc | "
     "load local int - slot=0 | load global float \"@a\" | load global int \"@never\" | str \"s\" | "
     "set.s.p global str \"@s\" | load global int \"@s\" | load local int - slot=40"},
    {"calls with their argument checks, kept and dropped",
     "int 10 | call \"$fib@X\" 1 | int 1 | callv \"$two@X\" 1 | int 1 | int 2 | call \"$two@X\" 2 | str \"x\" | "
     "float 1.0 | call \"$two@X\" 2 | int 3 | call \"$fib@X\" 1",
     ".func \"$fib@X\" fib | .func \"$two@X\" two | fib: | args int | load local int - slot=-2 | int 2 | lt.i | "
     "jf deeper | load local int - slot=-2 | ret | deeper: | load local int - slot=-2 | int 1 | sub.i | "
     "call \"$fib@X\" 1 | load local int - slot=-2 | int 2 | sub.i | call \"$fib@X\" 1 | add.i | ret | two: | "
     "args int int | load local int - slot=-2 | load local int - slot=-3 | add.i | ret"},
    {"builtins kept and dropped, jumps on every kind of value",
     "int -5 | bcall abs 1 | int 42 | bcall itoa$ 1 | bcall strlen 1 | int 3 | bcallv abs 1 | str \"\" | jt no1 | "
     "int 1 | no1: | str \"a\" | jf no2 | int 2 | no2: | float 0.0 | jt no3 | int 3 | no3: | int 0 | jf no4 | "
     "int 4 | no4: | pop | pop | jf no5 | no5: | int 2 | jtable t0 t1 t2 | t0: | int 10 | t1: | int 11 | t2: | "
     "int 12"},
    {"a stack that grows past its first cells, then shrinks",
     "int 0 | set.i.p global int \"@n\" | jmp check | body: | load global int \"@n\" | int 1 | addset.i.p global int "
     "\"@n\" | check: | load global int \"@n\" | int 600 | lt.i | jt body | sum: | add.i | load global int \"@n\" "
     "| int 1 | subset.i global int \"@n\" | int 2 | gt.i | pop | int 1 | subset.i.p global int \"@n\" | "
     "load global int \"@n\" | int 300 | gt.i | jt sum"},
};

TEST(InlinePaths, AgreeWithTheCheckedHandlers) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.what);
    // Other functions first, so that main's last instructions end the script.
    const std::string tail_last =
        ".func \"main\" main\n" + (*p.rest ? Lines(p.rest) : "") + "main:\n" + Lines(p.main) + "ret\n";
    // The same with unreachable bytes after it: everything runs inline.
    const std::string padded = tail_last + Lines("ret | ret | ret | ret | ret | ret | ret | ret");
    // The run with the inline paths off is the reference for the three comparisons below.
    const std::string checked = RunState(tail_last, false);
    // Here the bulk of the code can run inline while the last instructions cannot, so the loop at
    // the end crosses between the two kinds of handler on each pass.
    EXPECT_EQ(RunState(tail_last, true), checked);
    EXPECT_EQ(RunState(padded, true), checked);
    // Checks the padding by itself: a failure here means that the added bytes changed the result,
    // not the inline paths.
    EXPECT_EQ(RunState(padded, false), checked);
  }
}

}  // namespace
}  // namespace vmtest
