// Reading a builtin's arguments: each is checked for presence and type; the
// first fault is reported once, naming the builtin, and the handler then
// pushes its neutral result instead of working on a payload of the wrong kind.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/value.h"

struct BuiltinArgs {
  const char* name;
  int argc;
  bool bad = false;

  BuiltinArgs(const char* builtin, int count) : name(builtin), argc(count) {}

  ValueCell* Cell(int k) const { return k < argc ? StackArg(k) : nullptr; }
  // A required argument; a missing one is reported.
  ValueCell* At(int k) {
    ValueCell* c = Cell(k);
    if (!c) Fail(SJ("%s : 引数(%d番目)がありません"), k);
    return c;
  }
  void Fail(const char* fmt, int k) {
    if (!bad) ScriptError(fmt, name, k + 1);
    bad = true;
  }
  void Mistyped(int k) { Fail(SJ("%s : 引数(%d番目)の型が違います"), k); }
  void Refuse(const char* text) {
    if (!bad) ScriptError("%s : %s", name, text);
    bad = true;
  }

  // Ints and floats convert into each other; a string is never a number.
  int32_t Int(int k) { return NumberAsInt(k, At(k), 0); }
  float Float(int k) { return NumberAsFloat(k, At(k), 0.0f); }
  // Optional arguments: a missing one takes its default.
  int32_t IntOr(int k, int32_t def) { return NumberAsInt(k, Cell(k), def); }
  float FloatOr(int k, float def) { return NumberAsFloat(k, Cell(k), def); }

  // The text up to its first NUL, as the engine's C strings end there.
  std::string_view Str(int k) {
    ValueCell* c = At(k);
    if (!c) return {};
    if (c->type == kTypeString && c->v.str) return std::string_view(StringBytes(c->v.str));
    Mistyped(k);
    return {};
  }
  std::string Text(int k) { return std::string(Str(k)); }
  ArrayObject* Array(int k, int type) {
    ValueCell* c = At(k);
    if (!c) return nullptr;
    if (c->type == type && c->v.arr) return c->v.arr;
    Mistyped(k);
    return nullptr;
  }

 private:
  int32_t NumberAsInt(int k, const ValueCell* c, int32_t def) {
    if (!c) return def;
    if (c->type == kTypeInt) return c->v.i;
    if (c->type == kTypeFloat) return FloatToIntSafe(BitsToFloat(c->v.bits));
    Mistyped(k);
    return def;
  }
  float NumberAsFloat(int k, const ValueCell* c, float def) {
    if (!c) return def;
    if (c->type == kTypeFloat) return BitsToFloat(c->v.bits);
    if (c->type == kTypeInt) return float(c->v.i);
    Mistyped(k);
    return def;
  }
};
