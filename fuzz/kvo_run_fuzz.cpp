// Compiled code that passes the loader's checks, run on the interpreter.
// The input is the code of a script's entry function; only code whose every
// jump goes forward and which calls nothing is run, so each run ends.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/opcodes.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

namespace {

std::vector<uint8_t> g_file;

bool Exists(std::string_view) { return true; }
uint64_t Time(std::string_view) { return 0; }
bool Read(std::string_view, std::vector<uint8_t>* out) {
  *out = g_file;
  return true;
}
const ObjectSource kSource{Exists, Time, Read};

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Forward jumps only and no calls: the run cannot loop.
bool EndsByItself(const uint8_t* code, uint32_t size) {
  uint32_t pc = 0;
  while (pc + 2 <= size) {
    uint16_t op = uint16_t(code[pc] | code[pc + 1] << 8);
    if (op == kOpCall || op == kOpCallDiscard || op == kOpBuiltin || op == kOpBuiltinDiscard)
      return false;
    OperandShape sh = ShapeOfInstruction(op);
    uint32_t at = pc + 2, end = at + uint32_t(sh.fixed);
    if (end > size) return false;
    if (sh.counted) {
      uint32_t n = uint32_t(code[at] | code[at + 1] << 8);
      if (op == kOpJumpTable)
        for (uint32_t k = 0; k < n; ++k) {
          uint32_t e = end + k * 4;
          if (e + 4 > size || int32_t(U32(code + e)) < 0) return false;
        }
      end += n * uint32_t(sh.entry_bytes);
    }
    if (sh.jump_at >= 0 && int32_t(U32(code + at + uint32_t(sh.jump_at))) < 0) return false;
    pc = end;
  }
  return true;
}

void Describe(const VarTable& t, std::string* out) {
  for (const ValueCell& c : t.cells) {
    *out += std::to_string(c.hash) + ":" + std::to_string(c.type) + "=";
    if (c.type == kTypeString) *out += std::string(CellText(c));
    else if (IsObjectType(c.type)) *out += "array";
    else *out += std::to_string(c.v.bits);
    *out += ";";
  }
}

// Runs the script from its entry to the end; what it left in the variables.
std::string RunOnce(bool inline_paths) {
  SetInlinePathsForTests(inline_paths);
  SwitchScriptThread(CreateScriptThread(0));
  LoadObjectAndEnter("fuzz");
  std::string state = std::to_string(RunInterpreter()) + "|";
  FreeAllScriptThreads();
  FreeThreadArray();
  FreeAllObjects();
  Describe(GlobalTable(), &state);
  Describe(EternalTable(), &state);
  VarTableClear(GlobalTable());
  VarTableClear(EternalTable());
  SetInlinePathsForTests(true);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    platform::SetHeadless(true);
    platform::UseFakeClock(true);
    ForcePackagedMode(1);  // script errors stay silent
    SetObjectSource(&kSource);
    return true;
  }();
  (void)ready;
  if (size > 4096 || !EndsByItself(data, uint32_t(size))) return 0;
  const char magic[16] = "TavoroObjV1.000";
  g_file.assign(magic, magic + 16);
  uint32_t header[4] = {0, 64, 0, uint32_t(size)};  // entry 0, 64 lines, no functions
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 4; ++b) g_file.push_back(uint8_t(header[k] >> (8 * b)));
  for (int b = 0; b < 4; ++b) g_file.push_back(uint8_t(header[3] >> (8 * b)));
  g_file.insert(g_file.end(), data, data + size);
  ScriptObject probe;
  std::vector<uint8_t> code;
  if (size == 0 || !ParseObjectFile(g_file, &probe, &code, nullptr)) return 0;

  // The inline paths and the checked handlers must leave the same state.
  std::string inline_run = RunOnce(true);
  if (RunOnce(false) != inline_run) __builtin_trap();
  return 0;
}
