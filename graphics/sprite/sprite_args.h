// Argument readers shared by the sprite builtins.
#pragma once
#include <cstdint>

#include "graphics/sprite/sprite.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/value.h"

namespace sprite_args {

inline int Result(int32_t v = 0) {
  PushInt(v);
  return 0;
}

// The live sprite that argument k names; null after the report
// "<label><separator>スプライトが存在しません". Most builtins use their own
// name and " : "; a few keep the older labels and forms of the messages.
inline Sprite* SpriteAt(BuiltinArgs& a, int k, const char* label, const char* separator = " : ") {
  const SpriteId id = a.Int(k);
  if (a.bad) return nullptr;
  Sprite* s = GetSprite(id);
  if (!s) {
    ScriptError("%s%s%s", label, separator, SJ("スプライトが存在しません"));
    a.bad = true;
  }
  return s;
}
inline Sprite* SpriteAt(BuiltinArgs& a, int k) { return SpriteAt(a, k, a.name); }

// A float argument: a float as it is, an integer taken by its bits.
inline float FloatBits(BuiltinArgs& a, int k, float def) {
  const ValueCell* c = a.Cell(k);
  if (!c) return def;
  if (c->type == kTypeFloat) return BitsToFloat(c->v.bits);
  if (c->type == kTypeInt) return BitsToFloat(uint32_t(c->v.i));
  a.Mistyped(k);
  return def;
}
inline float FloatBitsAt(BuiltinArgs& a, int k) { return a.At(k) ? FloatBits(a, k, 0.0f) : 0.0f; }

}  // namespace sprite_args
