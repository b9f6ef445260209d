/*
 * Maps the hash in a builtin-call instruction to a handler, runs it and settles the stack
 * afterwards. The rows of all subsystems are merged into one table sorted by hash at the first
 * lookup; later lookups go through a small cache and then a binary search. CallBuiltin decodes the
 * instruction and bounds the argument count. Direct handlers then own the stack, while stack
 * handlers pass through FinishStackBuiltin, which either rewinds the instruction for a wait or
 * leaves one result in place of the arguments. The interpreter's inline path calls FindBuiltin and
 * FinishStackBuiltin too, so both routes must keep the same stack and pc rules.
 */
#include "runtime/vm/builtins.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/debug/error.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/events.h"
#include "runtime/vm/file_builtins.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/library_builtins.h"
#include "runtime/vm/object.h"
#include "runtime/vm/registry_builtins.h"
#include "runtime/vm/scheduler_builtins.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

namespace {

// The builtins the core carries itself. An entry without a handler is not
// built yet and says so when called.
const NamedBuiltin kCoreBuiltins[] = {
    // threads
    {"thread_begin", thread_begin, nullptr},
    {"thread_begin_child", thread_begin_child, nullptr},
    // loading and calling scripts
    {"call", nullptr, call},
    {"call_sub", nullptr, call_sub},
    {"call_sub_str", nullptr, call_sub_str},
    {"exec", nullptr, exec},
    {"exec_func", nullptr, exec_func},
    {"load_library", nullptr, load_library},
    // scheduler, waits and modes
    {"cursor_show", builtins::cursor_show, nullptr},
    {"draw_wait", builtins::draw_wait, nullptr},
    {"fast_mode_disable", builtins::fast_mode_disable, nullptr},
    {"fast_mode_enable", builtins::fast_mode_enable, nullptr},
    {"forced_skip_cancel", builtins::forced_skip_cancel, nullptr},
    {"get_click_bits", builtins::get_click_bits, nullptr},
    {"get_skip_flags", builtins::get_skip_flags, nullptr},
    {"is_auto_mode", builtins::is_auto_mode, nullptr},
    {"is_fast_mode", builtins::is_fast_mode, nullptr},
    {"is_forced_skip", builtins::is_forced_skip, nullptr},
    {"is_line_read", builtins::is_line_read, nullptr},
    {"is_read", builtins::is_read, nullptr},
    {"mouse_disable", builtins::mouse_disable, nullptr},
    {"mouse_enable", builtins::mouse_enable, nullptr},
    {"mouse_in_client", builtins::mouse_in_client, nullptr},
    {"mouse_move", builtins::mouse_move, nullptr},
    {"mouse_set_pos", builtins::mouse_set_pos, nullptr},
    {"next_choice_disable", builtins::next_choice_disable, nullptr},
    {"next_choice_enable", builtins::next_choice_enable, nullptr},
    {"prev_choice_disable", builtins::prev_choice_disable, nullptr},
    {"prev_choice_enable", builtins::prev_choice_enable, nullptr},
    {"reset_fast_mode", builtins::reset_fast_mode, nullptr},
    {"screen_mode", builtins::screen_mode, nullptr},
    {"set_auto_mode", builtins::set_auto_mode, nullptr},
    {"set_auto_skip", builtins::set_auto_skip, nullptr},
    {"set_fast_mode", builtins::set_fast_mode, nullptr},
    {"set_fast_mode_pref", builtins::set_fast_mode_pref, nullptr},
    {"set_full_skip_mode", builtins::set_full_skip_mode, nullptr},
    {"set_read_filter", builtins::set_read_filter, nullptr},
    {"set_read_skip_mode", builtins::set_read_skip_mode, nullptr},
    {"set_skip_flags", builtins::set_skip_flags, nullptr},
    {"set_time_scale", builtins::set_time_scale, nullptr},
    {"skip_to_next_choice", builtins::skip_to_next_choice, nullptr},
    {"thread_end", builtins::thread_end, nullptr},
    {"thread_is_exist", builtins::thread_is_exist, nullptr},
    {"thread_set_exit", builtins::thread_set_exit, nullptr},
    {"timer_absorb", builtins::timer_absorb, nullptr},
    {"timer_sync", builtins::timer_sync, nullptr},
    {"wait", builtins::wait, nullptr},
    {"wait_key_bits", builtins::wait_key_bits, nullptr},
    {"wait_key_release", builtins::wait_key_release, nullptr},
    // events
    {"do_event", nullptr, builtins::do_event},
    {"do_event_single", nullptr, builtins::do_event_single},
    {"event_hook", builtins::event_hook, nullptr},
    {"event_hook_first", builtins::event_hook_first, nullptr},
    {"event_release", builtins::event_release, nullptr},
    // numbers, strings and arrays
    {"abs", builtins::abs, nullptr},
    {"atoi", builtins::atoi, nullptr},
    {"cos%", builtins::cos_f, nullptr},
    {"crc32str", builtins::crc32str, nullptr},
    {"dim_copy#", builtins::dim_copy_ia, nullptr},
    {"dim_copy$#", builtins::dim_copy_sa, nullptr},
    {"dim_copy%#", builtins::dim_copy_fa, nullptr},
    {"dim_create#", builtins::dim_create_ia, nullptr},
    {"dim_create$#", builtins::dim_create_sa, nullptr},
    {"dim_create%#", builtins::dim_create_fa, nullptr},
    {"dim_release#", builtins::dim_release_ia, nullptr},
    {"dim_release$#", builtins::dim_release_sa, nullptr},
    {"dim_release%#", builtins::dim_release_fa, nullptr},
    {"itoa$", builtins::itoa_s, nullptr},
    {"max", builtins::max, nullptr},
    {"min", builtins::min, nullptr},
    {"num_strsplit", builtins::num_strsplit, nullptr},
    {"rand", builtins::rand, nullptr},
    {"rand_float", builtins::rand_float, nullptr},
    {"sin%", builtins::sin_f, nullptr},
    {"strcmp", builtins::strcmp, nullptr},
    {"strdate$", builtins::strdate_s, nullptr},
    {"stricmp", builtins::stricmp, nullptr},
    {"strleft$", builtins::strleft_s, nullptr},
    {"strlen", builtins::strlen, nullptr},
    {"strlwr$", builtins::strlwr_s, nullptr},
    {"strmatch", builtins::strmatch, nullptr},
    {"strmid$", builtins::strmid_s, nullptr},
    {"strright$", builtins::strright_s, nullptr},
    {"strsplit$", builtins::strsplit_s, nullptr},
    {"strstr", builtins::strstr, nullptr},
    {"strtime$", builtins::strtime_s, nullptr},
    {"strupr$", builtins::strupr_s, nullptr},
    {"tan%", builtins::tan_f, nullptr},
    {"timer", builtins::timer, nullptr},
    {"timer_progress", builtins::timer_progress, nullptr},
    // text files, registry, variables by name
    {"file_close", builtins::file_close, nullptr},
    {"file_open", builtins::file_open, nullptr},
    {"file_puts", builtins::file_puts, nullptr},
    {"file_read", builtins::file_read, nullptr},
    {"file_read$", builtins::file_read_s, nullptr},
    {"file_read_code_line$", builtins::file_read_code_line_s, nullptr},
    {"file_read_line$", builtins::file_read_line_s, nullptr},
    {"file_write_open", builtins::file_write_open, nullptr},
    {"get_variable", builtins::get_variable, nullptr},
    {"get_variable$", builtins::get_variable_s, nullptr},
    {"get_variable_silent", builtins::get_variable_silent, nullptr},
    {"get_variable_silent$", builtins::get_variable_silent_s, nullptr},
    {"reg_read", builtins::reg_read, nullptr},
    {"reg_read$", builtins::reg_read_s, nullptr},
    {"reg_write", builtins::reg_write, nullptr},
    {"reg_write_string", builtins::reg_write_string, nullptr},
    {"set_variable", builtins::set_variable, nullptr},
};

// Copies every subsystem's rows into one flat table. Only the name pointers are copied, so the
// names must live as long as the table does.
std::vector<BuiltinEntry> MakeTable() {
  std::vector<std::span<const NamedBuiltin>> tables;
  GatherBuiltinTables(tables);
  std::vector<BuiltinEntry> t;
  for (std::span<const NamedBuiltin> table : tables)
    for (const NamedBuiltin& b : table)
      t.push_back(BuiltinEntry{BuiltinHash(b.name), b.name, b.stack, b.direct});
  // Sorting serves the binary search in FindBuiltin and also brings equal hashes together, so
  // comparing neighbours is enough to find a clash.
  std::sort(t.begin(), t.end(),
            [](const BuiltinEntry& a, const BuiltinEntry& b) { return a.hash < b.hash; });
  // Two subsystems claiming one name (or one hash) is a build fault.
  for (size_t i = 1; i < t.size(); ++i)
    if (t[i].hash == t[i - 1].hash) {
      std::fprintf(stderr, "builtin table: %s and %s share the hash %08X\n", t[i - 1].name,
                   t[i].name, t[i].hash);
      // With two equal hashes a lookup could reach only one of the entries, so the program stops
      // here instead of running with a hidden builtin.
      std::abort();
    }
  return t;
}

const std::vector<BuiltinEntry>& Table() {
  // Built once, on first use, and not changed afterwards. The lookup cache and the interpreter's
  // call-site slots keep pointers to its elements, which a later insertion or sort would break.
  static const std::vector<BuiltinEntry> table = MakeTable();
  return table;
}

}  // namespace

std::span<const NamedBuiltin> CoreBuiltinTable() { return kCoreBuiltins; }

std::span<const BuiltinEntry> BuiltinTable() { return Table(); }

// Returns null for an unknown hash. Misses are not cached, so each one repeats the binary search.
const BuiltinEntry* FindBuiltin(uint32_t hash) {
  // Scripts call a few builtins in loops: a direct-mapped cache of hits in
  // front of the binary search.
  static const BuiltinEntry* cache[256] = {};
  // Folds the upper half into the lower before taking 8 bits: 0x12345678 gives 0x78 ^ 0x34 = 0x4C,
  // slot 76.
  const BuiltinEntry*& slot = cache[(hash ^ hash >> 16) & 255];
  // Different hashes can share a slot, so the full hash is compared; on a mismatch the search
  // below overwrites the slot if it finds an entry.
  if (slot && slot->hash == hash) return slot;
  const auto& t = Table();
  auto it = std::lower_bound(t.begin(), t.end(), hash,
                             [](const BuiltinEntry& e, uint32_t h) { return e.hash < h; });
  if (it == t.end() || it->hash != hash) return nullptr;
  slot = &*it;
  return slot;
}

// Runs with the pc just past the 2-byte opcode. The operands are a 4-byte hash and a signed 2-byte
// argument count, both little-endian.
void CallBuiltin(int discard) {
  ScriptThread* t = CurrentThread();
  CallFrame* f = CurrentFrame();
  uint8_t* p = CodeAt(f->pc, 6);
  if (!p) {
    ScriptError(SJ("コード[%08X]がスクリプトの外にあります"), f->pc);
    // A frame with pc 0 returns to its caller, so a script that runs off its code ends this call
    // instead of reading on.
    f->pc = 0;
    return;
  }
  uint32_t hash = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  // The count is sign-extended, so the bytes FF FF give -1 and are caught by the range check
  // below.
  int n = int16_t(uint16_t(p[4] | p[5] << 8));
  // The pc moves on before the handler runs: a direct handler may push a frame, and the return
  // from it must land on the next instruction.
  f->pc += 6;
  const BuiltinEntry* e = FindBuiltin(hash);
  int avail = int(f->top - f->base);
  // The count may cover only cells of this frame. With base 10 and top 13, a count of 5 is cut to
  // 3 and a negative one becomes 0, so no handler is told of arguments that belong to the caller.
  if (n < 0 || n > avail) {
    ScriptError(SJ("%s : 引数がスタックにありません"), e ? e->name : "builtin");
    n = n < 0 ? 0 : avail;
  }
  // The first argument lies on top. With top 13 and three arguments it is cell 12, the third is
  // cell 10, and base is 10.
  uint32_t base = f->top - uint32_t(n);
  // A direct handler consumes its arguments and honours discard itself, so none of the clean-up
  // below may run after it.
  if (e && e->direct) {
    e->direct(n, discard);
    return;
  }
  // The height with the arguments still in place; whatever lies above it after the call counts as
  // a result.
  uint32_t before = f->top;
  int rc = 0;
  // An unknown or unbuilt builtin still pushes 0, so the common ending removes its arguments and
  // the script's stack keeps the expected height.
  if (!e) {
    ScriptError(SJ("組み込み関数[%08X]は定義されていません"), hash);
    PushInt(0);
  } else if (!e->stack) {
    ScriptError("%s : not built yet", e->name);
    PushInt(0);
  } else {
    rc = e->stack(n);
  }
  FinishStackBuiltin(t, e, rc, base, before, discard);
}

// Expects t's pc to stand past the whole instruction and the arguments to be still on the stack,
// from base up to before.
void FinishStackBuiltin(ScriptThread* t, const BuiltinEntry* e, int rc, uint32_t base,
                        uint32_t before, int discard) {
  CallFrame* f = &t->frames[t->depth];
  // On a wait, anything the handler pushed is dropped but the arguments stay, so the repeated call
  // finds the same stack.
  if (rc != 0) {
    // Waits: the same instruction runs again at the thread's next turn.
    SetExecState(kExecYield);
    while (f->top > before) PopValue();
    // Steps back over the 2-byte opcode and the 6 operand bytes, onto the start of the
    // instruction.
    f->pc -= 8;
    return;
  }
  // A handler that pushed nothing is reported and given the result 0, as the step below needs one
  // cell above the arguments.
  if (f->top == before) {
    ScriptError("%s : no result", e ? e->name : "builtin");
    PushInt(0);
  }
  // With before 12 and top 15, cells 14 and 13 are released and cell 12, the first result, stays.
  while (f->top > before + 1) {
    // Keep the first result only.
    ReleaseValue(t->stack[f->top - 1]);
    --f->top;
  }
  DropBuiltinArgs(base, f->top, discard);
}

// --- argument helpers --------------------------------------------------------------

int32_t ArgInt(int argc, int k, int32_t def) {
  // A missing argument takes the default without a report; only a mistyped one is reported. The
  // same holds for the two helpers below.
  if (k >= argc) return def;
  ValueCell* c = StackArg(k);
  if (!c) return def;
  if (c->type == kTypeInt) return c->v.i;
  if (c->type == kTypeFloat) return FloatToIntSafe(BitsToFloat(c->v.bits));
  ScriptError(SJ("引数(%d番目)の型が違います"), k + 1);
  return def;
}

float ArgFloat(int argc, int k, float def) {
  if (k >= argc) return def;
  ValueCell* c = StackArg(k);
  if (!c) return def;
  if (c->type == kTypeFloat) return BitsToFloat(c->v.bits);
  // Whole numbers beyond 2^24 may be rounded here: 16777217 becomes 16777216.
  if (c->type == kTypeInt) return float(c->v.i);
  ScriptError(SJ("引数(%d番目)の型が違います"), k + 1);
  return def;
}

const char* ArgString(int argc, int k, const char* def) {
  if (k >= argc) return def;
  ValueCell* c = StackArg(k);
  if (!c) return def;
  // The pointer leads into the string object held by the argument's cell. A handler that needs the
  // text after its arguments are dropped must copy it.
  if (c->type == kTypeString && c->v.str) return StringBytes(c->v.str);
  ScriptError(SJ("引数(%d番目)の型が違います"), k + 1);
  return def;
}
