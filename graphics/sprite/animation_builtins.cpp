#include <algorithm>
#include <cstdint>

#include "graphics/page/kernels.h"
#include "graphics/sprite/animate.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "graphics/sprite/sprite_args.h"
#include "graphics/sprite/sprite_builtin_handlers.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

using sprite_args::FloatBits;
using sprite_args::FloatBitsAt;
using sprite_args::Result;
using sprite_args::SpriteAt;

namespace {

int32_t Now() { return int32_t(GetScriptTime()); }

// A synchronised start: the last multiple of the cycle length (the sum of
// the entries' ms, 1 when that is 0) on the script clock, so animations
// defined at different moments run in phase.
int32_t SyncStart(int64_t cycle) {
  if (cycle == 0) cycle = 1;
  const int64_t now = int64_t(GetScriptTime());
  return int32_t(uint32_t(uint64_t(cycle * (now / cycle))));
}

// ---- frame tables -------------------------------------------------------------------

// Writes the (frame, ms) pairs from argument 1 on into the table from entry
// `count`; a frame left over becomes a holding last entry. At most 63 pairs
// fit: a pair that would become the 64th entry is reported with too_many
// (and the call gives -1, the entries written so far staying), or, without
// a message, ends the reading. Returns the new count, -1 on a refusal.
int ReadFrames(BuiltinArgs& a, Sprite& s, int count, const char* too_many, int64_t* ms_sum) {
  int k = 1;
  for (; k + 1 < a.argc; k += 2) {
    if (count >= kFrameTableSize - 1) {
      if (!too_many) return count;
      ScriptError("%s", too_many);
      return -1;
    }
    const int32_t frame = a.Int(k), ms = a.Int(k + 1);
    if (a.bad) return -1;
    s.frames[count++] = {frame, ms};
    *ms_sum += ms;
  }
  if (k < a.argc && count < kFrameTableSize) {
    const int32_t frame = a.Int(k);
    if (a.bad) return -1;
    s.frames[count++] = {frame, -1};
  }
  return count;
}

void StartFrames(Sprite& s, int count, int32_t start) {
  s.frame_count = count;
  s.frame_state = 1;
  s.catch_up = 1;
  s.frame_entry_duration = 0;
  s.frame_index = -1;
  s.frame_entry_start = start;
  if (count == 1) InvalidatePageRect(s.src, {s.src_x, s.src_y, s.width, s.height});
}

void StopFrames(Sprite& s) {
  s.frame_state = 0;
  s.frame_count = 0;
}

int DefineFrames(int argc, bool sync) {
  BuiltinArgs a{"sprite_animate_define", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  if (argc < 2) {
    StopFrames(*s);
    return Result();
  }
  int64_t cycle = 0;
  const int count =
      ReadFrames(a, *s, 0, sync ? nullptr : SJ("sprite_animate_define : アニメデータが多すぎです！"), &cycle);
  if (count < 0) return Result();
  StartFrames(*s, count, sync ? SyncStart(cycle) : Now());
  return Result();
}

// ---- transparency and scale tables -----------------------------------------------

// (value, ms) pairs from argument 1 on; a value left over becomes a holding
// last entry. A held copy of the last value goes behind the last entry, so
// the arguments fill at most size - 1 entries (what does not fit is left
// out). Returns the count, -1 for a faulty argument.
template <typename Entry, typename Value>
int ReadValueTable(BuiltinArgs& a, Entry* table, int size, Value value, int64_t* ms_sum) {
  const int limit = size - 1;
  int count = 0, k = 1;
  for (; k + 1 < a.argc && count < limit; k += 2) {
    const auto v = value(k);
    const int32_t ms = a.Int(k + 1);
    if (a.bad) return -1;
    table[count++] = {v, ms};
    *ms_sum += ms;
  }
  if (k + 1 >= a.argc && k < a.argc && count < limit) {
    const auto v = value(k);
    if (a.bad) return -1;
    table[count++] = {v, -1};
  }
  if (count > 0) table[count] = {table[count - 1].value, -1};
  return count;
}

void StartTransparency(Sprite& s, int count, int32_t start) {
  s.alpha_count = count;
  s.alpha_from = s.transparency;
  s.alpha_state = count > 0 ? 1 : 0;
  s.catch_up = 1;
  s.alpha_entry_duration = 0;
  s.alpha_index = -1;
  s.alpha_entry_start = start;
}

int DefineTransparency(int argc, bool sync) {
  BuiltinArgs a{"sprite_alfa_define", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  int64_t cycle = 0;
  const int count = ReadValueTable(a, s->alphas, kAlphaTableSize, [&a](int k) { return a.Int(k); },
                                   &cycle);
  if (count < 0) return Result();
  StartTransparency(*s, count, sync ? SyncStart(cycle) : Now());
  return Result();
}

void StartScale(Sprite& s, SpriteScaleAxis f, int count) {
  f.count = count;
  f.from = f.scale;
  f.state = count > 0 ? 1 : 0;
  s.catch_up = 1;
  f.entry_duration = 0;
  f.easing = 0;
  f.index = -1;
  f.start = Now();
}

int DefineScale(int argc, bool x) {
  BuiltinArgs a{x ? "sprite_xmodify_define" : "sprite_ymodify_define", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  MakeSpriteTransformed(*s);
  SpriteScaleAxis f = ScaleAxisOf(*s, x);
  int64_t cycle = 0;
  const int count = ReadValueTable(a, f.table, kScaleTableSize,
                                   [&a](int k) { return FloatBits(a, k, 1.0f); }, &cycle);
  if (count < 0) return Result();
  StartScale(*s, f, count);
  return Result();
}

int SetScale(int argc, bool x) {
  BuiltinArgs a{x ? "sprite_xmodify_set" : "sprite_ymodify_set", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  const float value = FloatBitsAt(a, 1);
  const int32_t time = a.IntOr(2, 0);
  if (a.bad) return Result();
  MakeSpriteTransformed(*s);
  SpriteScaleAxis f = ScaleAxisOf(*s, x);
  f.table[0] = {value, time};
  f.table[1] = {value, -1};
  f.table[2] = {value, -1};
  if (time != 0) {
    StartScale(*s, f, 2);
    return Result();
  }
  f.count = 2;
  f.state = 0;
  if (value != f.scale) {
    f.scale = value;
    s->image_stamp = 0;
  }
  return Result();
}

int GetScale(int argc, bool x) {
  BuiltinArgs a{x ? "sprite_xmodify_get%" : "sprite_ymodify_get%", argc};
  const Sprite* s = SpriteAt(a, 0, x ? "ps_sprite_xmodify_get%:" : "ps_sprite_ymodify_get%:");
  PushFloatValue(s ? (x ? s->xscale : s->yscale) : 1.0f);
  return 0;
}

// ---- waits ------------------------------------------------------------------------------

void EndWait(CallFrame* f) {
  f->wait_kind = kWaitNone;
  f->wait_deadline = 0;
  f->frame_mark = 0;
}

// Waits while busy(sprite) holds, looking again at the next pass. On thread
// 0 a held screen ends the wait at once: no frame could end it.
int WaitWhile(int argc, const char* name, bool (*busy)(const Sprite&)) {
  BuiltinArgs a{name, argc};
  CallFrame* f = CurrentFrame();
  const Sprite* s = SpriteAt(a, 0);
  const bool held_main = CurrentThread()->id == 0 && IsScreenHeld() != 0;
  if (s && busy(*s) && !held_main) {
    f->wait_kind = kWaitUntil;
    f->wait_deadline = GetScriptTime() + 1;
    return 1;
  }
  EndWait(f);
  return Result();
}

}  // namespace

namespace builtins {

int sprite_animate_define(int argc) { return DefineFrames(argc, false); }
int sprite_animate_define_sync(int argc) { return DefineFrames(argc, true); }

int sprite_animate_add(int argc) {
  BuiltinArgs a{"sprite_animate_add", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s || argc < 2) return Result();
  const int before = std::clamp(s->frame_count, 0, kFrameTableSize);
  int64_t cycle = 0;
  const int count = ReadFrames(a, *s, before, SJ("sprite_animate_add : アニメデータが多すぎです！"), &cycle);
  if (count < 0) return Result();
  if (before == 0) StartFrames(*s, count, Now());
  else s->frame_count = count;
  return Result();
}

int sprite_alfa_define(int argc) { return DefineTransparency(argc, false); }
int sprite_alfa_define_sync(int argc) { return DefineTransparency(argc, true); }

int sprite_alfa_set(int argc) {
  BuiltinArgs a{"sprite_alfa_set", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  const int32_t value = a.Int(1), ms = a.IntOr(2, 0);
  if (a.bad) return Result();
  s->alphas[0] = {value, ms};
  s->alphas[1] = {value, -1};
  s->alphas[2] = {value, -1};
  if (ms != 0) {
    StartTransparency(*s, 2, Now());
    return Result();
  }
  s->alpha_count = 2;
  s->alpha_state = 0;
  s->transparency = value;
  MarkSpriteArea(*s);
  return Result();
}

int sprite_tl_set(int argc) {
  BuiltinArgs a{"sprite_tl_set", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  const int32_t value = a.Int(1);
  if (a.bad) return Result();
  // Not started: a running animation takes the held entry at its next step.
  s->alphas[0] = {value, -1};
  s->alphas[1] = {value, -1};
  s->alpha_count = 1;
  s->alpha_index = -1;
  s->alpha_entry_duration = 0;
  return Result();
}

int sprite_set_smooth_animation(int argc) {
  BuiltinArgs a{"sprite_set_smooth_animation", argc};
  Sprite* s = SpriteAt(a, 0, "ps_sprite_set_smooth_animation:");
  if (!s || s->smooth) return Result();
  const Page* src = GetPage(s->src);
  if (!src) return Result();
  const PageId page = CreatePage24(s->width, s->height, 0);
  if (page == kNoPage) return Result();
  if (GetAlphaPage(*src)) {
    const PageId alpha = CreatePage8(s->width, s->height, 0);
    if (alpha == kNoPage) {
      ReleasePage(page, 1);
      return Result();
    }
    GrpBoxFill(alpha, {0, 0, s->width, s->height}, 255);
    SetAlphaPage(page, alpha, 1);
  }
  if (s->permanent) ProtectPageWithAlpha(page);
  s->smooth = 1;
  s->smooth_page = page;
  // The page shows the current cell from the start, not a blank picture
  // until the first frame entry changes.
  s->next_cell_x = s->src_x;
  s->next_cell_y = s->src_y;
  DrawCellIntoSmoothPage(*s, s->src_x, s->src_y, 0, false);
  MarkSpriteArea(*s);
  return Result();
}

int sprite_rotate(int argc) {
  BuiltinArgs a{"sprite_rotate", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  const float angle = FloatBitsAt(a, 1);
  const int32_t ms = a.IntOr(2, 0), repeat = a.IntOr(3, 0);
  if (a.bad) return Result();
  MakeSpriteTransformed(*s);
  if (ms == 0) {
    s->rotate_state = 0;
    s->angle = angle;
    return Result();
  }
  s->angle_start = s->angle;
  s->angle_target = angle;
  s->rotate_start = Now();
  s->rotate_duration = ms;
  s->rotate_state = repeat ? 2 : 1;
  return Result();
}

int sprite_xmodify_define(int argc) { return DefineScale(argc, true); }
int sprite_ymodify_define(int argc) { return DefineScale(argc, false); }
int sprite_xmodify_set(int argc) { return SetScale(argc, true); }
int sprite_ymodify_set(int argc) { return SetScale(argc, false); }
int sprite_xmodify_get(int argc) { return GetScale(argc, true); }
int sprite_ymodify_get(int argc) { return GetScale(argc, false); }

int sprite_move_wait(int argc) {
  return WaitWhile(argc, "sprite_move_wait", [](const Sprite& s) { return s.move_state == 1; });
}
int sprite_animate_wait(int argc) {
  return WaitWhile(argc, "sprite_animate_wait", [](const Sprite& s) { return s.frame_state == 1; });
}
int sprite_alfa_wait(int argc) {
  return WaitWhile(argc, "sprite_alfa_wait", [](const Sprite& s) { return s.alpha_state == 1; });
}

}  // namespace builtins
