// Builtin dispatch: a builtin-call instruction names its builtin by hash; the
// table gives every builtin's handler. Stack handlers read their arguments
// from StackArg and push exactly one result (or return nonzero to wait and be
// called again); direct handlers get the count and the discard flag and leave
// the stack as the called code expects.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

struct ScriptThread;

using StackBuiltin = int (*)(int argc);
using DirectBuiltin = void (*)(int argc, int discard);

struct BuiltinEntry {
  uint32_t hash;
  const char* name;      // as scripts spell it, with its result suffix
  StackBuiltin stack;    // one of the two, or neither: not built yet
  DirectBuiltin direct;
};

// A subsystem's table row: the name as scripts spell it and its handler.
struct NamedBuiltin {
  const char* name;
  StackBuiltin stack;
  DirectBuiltin direct;
};
// The core's own rows. Every subsystem offers such a table; the dispatcher
// assembles them all, through GatherBuiltinTables, at its first lookup.
std::span<const NamedBuiltin> CoreBuiltinTable();
// Defined where the subsystems are brought together (the shell), so the core
// needs no header of any other subsystem.
void GatherBuiltinTables(std::vector<std::span<const NamedBuiltin>>& tables);

void CallBuiltin(int discard);
// The end of a stack handler's call made for thread t, whose frame had the
// top before with the arguments from base: a wait (rc nonzero) repeats the
// instruction; otherwise the first result replaces the arguments.
void FinishStackBuiltin(ScriptThread* t, const BuiltinEntry* e, int rc, uint32_t base,
                        uint32_t before, int discard);
const BuiltinEntry* FindBuiltin(uint32_t hash);
std::span<const BuiltinEntry> BuiltinTable();  // sorted by hash

// Argument helpers for handlers (k = 0 is the first argument). Missing or
// mistyped arguments give the default after a report naming the builtin.
int32_t ArgInt(int argc, int k, int32_t def = 0);
float ArgFloat(int argc, int k, float def = 0.0f);
const char* ArgString(int argc, int k, const char* def = "");
