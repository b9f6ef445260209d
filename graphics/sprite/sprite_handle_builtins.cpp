#include <algorithm>
#include <string>

#include "graphics/image/image.h"
#include "graphics/page/kernels.h"
#include "graphics/screen/present.h"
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

using sprite_args::Result;
using sprite_args::SpriteAt;

namespace {

// ---- creation ------------------------------------------------------------------------

struct Placement {
  Rect rect;
  PageId dst = kNoPage;
};

// The rectangle and destination of the creation builtins: one argument takes
// the whole page, five or six give the rectangle, the sixth the destination
// (else the display page). Another count is reported and then read as far
// as it goes. False when the destination is bad (reported).
bool ReadPlacement(BuiltinArgs& a, const char* count_message, const Page& page, Placement* out) {
  if (a.argc != 1 && a.argc != 5 && a.argc != 6) ScriptError("%s", count_message);
  out->rect = {0, 0, page.width, page.height};
  if (a.argc >= 5) out->rect = {a.Int(1), a.Int(2), a.Int(3), a.Int(4)};
  out->dst = GetDisplayPage();
  if (a.argc >= 6) {
    out->dst = a.Int(5);
    if (!a.bad && IsBadPage(out->dst)) {
      ScriptError("%s", SJ("sprite_create : 転送先ページが存在しません"));
      return false;
    }
  }
  return !a.bad;
}

// A sprite is drawn through its rectangle: a size below 1 becomes 1.
void RaiseSize(Rect& r) {
  r.w = std::max(r.w, 1);
  r.h = std::max(r.h, 1);
}

int CreateFromPage(int argc, bool rotate) {
  BuiltinArgs a{"sprite_create", argc};
  const Page* page = GetPage(a.IntOr(0, kNoPage));
  if (a.bad) return Result();
  if (!page) {
    ScriptError("%s", SJ("sprite_create : ページが存在しません"));
    return Result();
  }
  Placement at;
  if (!ReadPlacement(a, SJ("sprite_create : パラメータは１個か５個か６個(_no, _x, _y, _xl, _y, _topage)のどれかにして下さい"),
                     *page, &at)) {
    return Result();
  }
  if (at.rect.w <= 0 || at.rect.h <= 0) {
    ScriptError("%s", SJ("sprite_create : 大きさが０以下のスプライトは作成できません"));
    RaiseSize(at.rect);
  }
  const SpriteId id = CreateSprite(page->id, at.rect.x, at.rect.y, at.rect.w, at.rect.h, at.dst);
  if (Sprite* s = GetSprite(id); s && rotate) MakeSpriteTransformed(*s);
  return Result(id);
}

// The image for sprite_create_file: outside a packaged run a missing file is
// reported and looked for again after every Retry (Cancel ends the
// program); a packaged run takes a 1 x 1 stand-in (8-bit for an alpha name).
PageId LoadSpriteImage(const std::string& name) {
  std::string file;
  for (;;) {
    if (ResolveImageFile(name, &file) == 0) {
      const PageId page = LoadImagePage(file);
      if (page != kNoPage) return page;
      // It exists but does not decode (the decoder said why): as if missing,
      // once, since looking again finds the same file.
      ScriptError(SJ("sprite_create_file : ファイル[%s]が存在しません"), file.c_str());
      break;
    }
    if (IsPackaged()) break;
    ScriptError(SJ("sprite_create_file : ファイル[%s]が存在しません"), file.c_str());
  }
  return IsAlphaName(ImageBaseName(name)) ? CreatePage8Clear(1, 1, 0) : CreatePage24Clear(1, 1, 0);
}

// The alpha companion (the name's file part followed by "_"), when there is
// one. False, with the page left alone, when it is refused (reported).
bool AttachCompanion(const std::string& name, PageId page) {
  std::string file;
  if (ResolveImageFile(ImageBaseName(name) + "_", &file) != 0) return true;
  const PageId alpha = LoadImagePage(file);
  const Page* c = GetPage(alpha);
  if (!c) return true;  // the decoder said why; the image goes without it
  const Page* p = GetPage(page);
  if (!c->is8bit) {
    ScriptError(SJ("sprite_create_file : ファイル[%s]は8ビットでは有りません"), file.c_str());
  } else if (c->width != p->width || c->height != p->height) {
    ScriptError("%s", SJ("sprite_create_file : ページの大きさをそろえる必要が有ります。"));
  } else if (SetAlphaPage(page, alpha, 1) == kAlphaAttached) {
    return true;
  }
  ReleasePage(alpha, 0);
  return false;
}

int CreateFromFile(int argc, bool rotate) {
  BuiltinArgs a{"sprite_create_file", argc};
  const std::string name = a.Text(0);
  if (a.bad) return Result();
  const PageId page = LoadSpriteImage(name);
  const Page* p = GetPage(page);
  if (!p) return Result();
  Placement at;
  bool ok = ReadPlacement(a, SJ("sprite_create_file : パラメータは１個か５個か６個(_file, _x, _y, _xl, _yl, _topage)のどれかにして下さい"),
                          *p, &at);
  ok = ok && AttachCompanion(name, page);
  if (ok && rotate && !GetAlphaPage(*p)) {
    // Fully opaque, so the ground around the turned picture stays clear.
    const PageId alpha = CreatePage8Clear(p->width, p->height, 0);
    if (alpha != kNoPage) SetAlphaPage(page, alpha, 1);
  }
  RaiseSize(at.rect);
  const SpriteId id =
      ok ? CreateSprite(page, at.rect.x, at.rect.y, at.rect.w, at.rect.h, at.dst) : kNoSprite;
  Sprite* s = GetSprite(id);
  if (!s) {
    ReleasePageWithAlpha(page);
    return Result();
  }
  s->auto_release = 1;
  if (rotate) MakeSpriteTransformed(*s);
  return Result(id);
}

// ---- release -------------------------------------------------------------------------

// An owned source page goes with its alpha page once no sprite uses it;
// while another sprite still shows it, that sprite takes the ownership over.
void ReleaseOwnedSource(PageId page) {
  for (Sprite* s = SpriteListHead(); s; s = s->next) {
    if (s->src == page) {
      s->auto_release = 1;
      return;
    }
  }
  const Page* p = GetPage(page);
  if (!p || IsPageUsedBySprite(page)) return;
  const PageId alpha = p->alpha;
  if (ReleasePage(page, 0) != 0) return;  // kept (protected)
  if (!IsBadPage(alpha) && !IsPageUsedBySprite(alpha)) ReleasePage(alpha, 0);
}

// ---- placement -------------------------------------------------------------------------

// The position that a move starts from: the target of the last move while
// one set with duration 0 is pending or done, else where the sprite is.
void MoveOrigin(const Sprite& s, int32_t* x, int32_t* y) {
  if (s.move_state != 0 && s.move_duration == 0) {
    *x = int32_t(uint32_t(s.move_x) + uint32_t(s.move_dx));
    *y = int32_t(uint32_t(s.move_y) + uint32_t(s.move_dy));
  } else {
    *x = s.x;
    *y = s.y;
  }
}

int GetPos(int argc, bool x) {
  BuiltinArgs a{x ? "sprite_get_pos_x" : "sprite_get_pos_y", argc};
  const Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  // A move of duration 0 answers its target, which is 0 for a sprite that
  // was never moved.
  if (s->move_duration == 0) {
    return Result(int32_t(x ? uint32_t(s->move_x) + uint32_t(s->move_dx)
                            : uint32_t(s->move_y) + uint32_t(s->move_dy)));
  }
  return Result(x ? s->x : s->y);
}

int Length(int argc, bool x) {
  BuiltinArgs a{x ? "sprite_len_x" : "sprite_len_y", argc};
  const Sprite* s = SpriteAt(a, 0, "sprite_len_x");
  if (!s) return Result();
  return Result(x ? s->width : s->height);
}

// ---- order and visibility ------------------------------------------------------------

int Priority(int argc, const char* name, int (*place)(SpriteId, SpriteId)) {
  BuiltinArgs a{name, argc};
  const SpriteId id = a.Int(0);
  const SpriteId ref = argc >= 2 ? a.Int(1) : kNoSprite;
  if (a.bad) return Result();
  Sprite* s = GetSprite(id);
  if (!s) {
    ScriptError("%s : %s", name, SJ("第１パラメータのスプライトが存在しません"));
    return Result();
  }
  if (argc >= 2 && IsBadSprite(ref)) {
    ScriptError("%s : %s", name, SJ("第２パラメータのスプライトが存在しません"));
    return Result();
  }
  place(id, ref);
  MarkSpriteArea(*s);
  return Result();
}

// sprite_push and sprite_pop: no argument works on every sprite, one on
// that sprite; more do nothing.
int HideCount(int argc, const char* name, int (*change)(SpriteId)) {
  if (argc == 0) {
    change(kNoSprite);
    return Result();
  }
  if (argc > 1) return Result();
  BuiltinArgs a{name, argc};
  if (Sprite* s = SpriteAt(a, 0, name, ": ")) change(s->id);
  return Result();
}

}  // namespace

namespace builtins {

int sprite_create(int argc) { return CreateFromPage(argc, false); }
int sprite_create_rotate(int argc) { return CreateFromPage(argc, true); }
int sprite_create_file(int argc) { return CreateFromFile(argc, false); }
int sprite_create_file_rotate(int argc) { return CreateFromFile(argc, true); }

int sprite_clip(int argc) {
  BuiltinArgs a{"sprite_clip", argc};
  Sprite* s = SpriteAt(a, 0, "sprite_clip", ": ");
  if (!s) return Result();
  const Rect r{a.Int(1), a.Int(2), a.Int(3), a.Int(4)};
  if (a.bad) return Result();
  if (r.w <= 0 || r.h <= 0) {
    ScriptError("%s", SJ("sprite_create : 大きさが０以下のスプライトは作成できません"));
    return Result();
  }
  // The old area goes as well: a smaller rectangle leaves part of it bare.
  MarkSpriteArea(*s);
  s->src_x = r.x;
  s->src_y = r.y;
  s->width = r.w;
  s->height = r.h;
  if (s->transformed) s->image_stamp = 0;
  MarkSpriteArea(*s);
  return Result();
}

int sprite_release(int argc) {
  BuiltinArgs a{"sprite_release", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  MarkSpriteArea(*s);
  const PageId src = s->src;
  const bool owns = s->auto_release != 0;
  // A permanent sprite stays, and so does everything it shows.
  if (FreeSprite(s->id) != 0) return Result();
  if (owns) ReleaseOwnedSource(src);
  return Result();
}

int sprite_page_auto_release(int argc) {
  BuiltinArgs a{"sprite_page_auto_release", argc};
  if (Sprite* s = SpriteAt(a, 0)) s->auto_release = 1;
  return Result();
}

int sprite_paste(int argc) {
  BuiltinArgs a{"sprite_paste", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  const PageId page = a.Int(1);
  const bool placed = argc >= 4;
  const int32_t px = a.IntOr(2, 0), py = a.IntOr(3, 0);
  if (a.bad) return Result();
  if (IsBadPage(page)) {
    ScriptError("%s", SJ("sprite_paste : 出力先ページが存在しません"));
    return Result();
  }
  StepSpriteMove(*s);
  if (s->transformed && s->image_stamp == 0) StepSprite(*s);
  if (s->hide != 0 || s->transparency == 255) return Result();
  PageId from = s->src;
  Rect sr;
  int64_t x, y;
  if (s->transformed) {
    if (IsBadPage(s->image)) return Result();
    from = s->image;
    sr = {0, 0, s->image_w, s->image_h};
    x = placed ? int64_t(px) - s->image_w / 2 : s->image_x;
    y = placed ? int64_t(py) - s->image_h / 2 : s->image_y;
  } else {
    sr = {s->src_x, s->src_y, s->width, s->height};
    if (ClipRectToPage(from, sr)) return Result();
    x = placed ? px : s->x;
    y = placed ? py : s->y;
  }
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return Result();
  Rect dr{int32_t(x), int32_t(y), sr.w, sr.h};
  if (ClipRectPair(from, sr, page, dr)) return Result();
  BlitSprite(from, sr, page, dr, s->transparency);
  InvalidatePageRect(page, dr);
  return Result();
}

int sprite_move(int argc) {
  BuiltinArgs a{"sprite_move", argc};
  Sprite* s = SpriteAt(a, 0);
  if (!s) return Result();
  const int32_t x = a.Int(1), y = a.Int(2), time = a.IntOr(3, 0);
  if (a.bad) return Result();
  int32_t from_x, from_y;
  MoveOrigin(*s, &from_x, &from_y);
  MarkSpriteArea(*s);
  s->move_dx = int32_t(uint32_t(x) - uint32_t(from_x));
  s->move_dy = int32_t(uint32_t(y) - uint32_t(from_y));
  s->move_duration = DurationOf(time);
  s->move_easing = EasingOf(time);
  s->move_state = 1;
  s->move_x = from_x;
  s->move_y = from_y;
  s->move_start = int32_t(GetScriptTime());
  return Result();
}

int sprite_get_pos_x(int argc) { return GetPos(argc, true); }
int sprite_get_pos_y(int argc) { return GetPos(argc, false); }

int sprite_is_move(int argc) {
  BuiltinArgs a{"sprite_is_move", argc};
  const Sprite* s = SpriteAt(a, 0, "is_sprite_move");
  return Result(s && s->move_state == 1 ? 1 : 0);
}

int sprite_is_exist(int argc) {
  BuiltinArgs a{"sprite_is_exist", argc};
  const SpriteId id = a.IntOr(0, kNoSprite);
  return Result(!a.bad && !IsBadSprite(id) ? 1 : 0);
}

int sprite_len_x(int argc) { return Length(argc, true); }
int sprite_len_y(int argc) { return Length(argc, false); }

int sprite_get_page(int argc) {
  BuiltinArgs a{"sprite_get_page", argc};
  const Sprite* s = SpriteAt(a, 0, "ps_sprite_get_page:");
  return Result(s ? s->src : kNoPage);
}

int sprite_push(int argc) { return HideCount(argc, "sprite_push", PushSprite); }
int sprite_pop(int argc) { return HideCount(argc, "sprite_pop", PopSprite); }

int sprite_priority_low(int argc) {
  return Priority(argc, "sprite_priority_low", SpritePriorityLow);
}
int sprite_priority_high(int argc) {
  return Priority(argc, "sprite_priority_high", SpritePriorityHigh);
}
int sprite_priority_low_single(int argc) {
  return Priority(argc, "sprite_priority_low_single", SpritePriorityLowSingle);
}
int sprite_priority_high_single(int argc) {
  return Priority(argc, "sprite_priority_high_single", SpritePriorityHighSingle);
}

int screen_hold(int) {
  HoldScreen();
  return Result();
}

int screen_resume(int) {
  ResumeScreen();
  return Result();
}

int invalidate_rect(int argc) {
  BuiltinArgs a{"invalidate_rect", argc};
  const Page* p = GetPage(a.Int(0));
  if (a.bad) return Result();
  if (!p) {
    ScriptError("%s", SJ("invalidate_rect : ページが存在しません"));
    return Result();
  }
  const Rect r = argc >= 5 ? Rect{a.Int(1), a.Int(2), a.Int(3), a.Int(4)}
                           : Rect{0, 0, p->width, p->height};
  if (!a.bad) InvalidatePageRect(p->id, r);
  return Result();
}

}  // namespace builtins
