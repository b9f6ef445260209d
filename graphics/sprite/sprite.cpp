/*
 * Owns every sprite record in a map keyed by id and threads the same records on a doubly linked
 * draw list through their prev and next fields. CreateSprite puts a sprite into both and takes a
 * reference on its destination's record; FreeSprite undoes all three, so map and list hold the
 * same set. Lookups go through the map, while drawing order, page-use checks and resets walk the
 * list. Changes that show on screen are passed to InvalidatePageRect, which has a handler only
 * after InstallSpritePageHooks has run.
 */
#include "graphics/sprite/sprite.h"

#include <map>
#include <memory>
#include <vector>

#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/reset.h"
#include "runtime/vm/interp.h"

namespace {

// The records are heap objects, so the raw pointers in the draw list stay valid while the map
// grows or loses other entries.
std::map<SpriteId, std::unique_ptr<Sprite>> g_sprites;
Sprite* g_head = nullptr;  // top, drawn last
Sprite* g_tail = nullptr;  // bottom, drawn first
SpriteId g_next_id = kFirstSpriteId;
bool g_ids_wrapped = false;
void (*g_step_hook)(Sprite&) = nullptr;

SpriteId NextSpriteId() {
  // After a wrap (some 268 million sprites) ids still in use are skipped.
  for (;;) {
    SpriteId id = g_next_id;
    if (g_next_id == kLastSpriteId) {
      g_next_id = kFirstSpriteId;
      g_ids_wrapped = true;
    } else {
      ++g_next_id;
    }
    // Before the first wrap an id cannot have been handed out yet, so the lookup is skipped. After
    // 0x2FFFFFFF the counter restarts at 0x20000001, where a long-lived sprite may still hold the
    // id.
    if (!g_ids_wrapped || !g_sprites.count(id)) return id;
  }
}

// ---- list links ----------------------------------------------------------------

void Unlink(Sprite* s) {
  // A null prev is taken to mean that s is the head, and a null next that it is the tail. So s
  // must be linked: for a loose sprite both ends would become null and the whole list would be
  // lost.
  if (s->prev) s->prev->next = s->next; else g_head = s->next;
  if (s->next) s->next->prev = s->prev; else g_tail = s->prev;
  s->prev = s->next = nullptr;
}

void LinkHead(Sprite* s) {
  s->prev = nullptr;
  s->next = g_head;
  // In an empty list the new sprite becomes the tail as well as the head.
  if (g_head) g_head->prev = s; else g_tail = s;
  g_head = s;
}

void LinkTail(Sprite* s) {
  s->next = nullptr;
  s->prev = g_tail;
  if (g_tail) g_tail->next = s; else g_head = s;
  g_tail = s;
}

// Directly above anchor: drawn just after it.
void LinkAbove(Sprite* s, Sprite* anchor) {
  s->next = anchor;
  s->prev = anchor->prev;
  // The upper neighbour is redirected before anchor->prev is overwritten, since that field is the
  // only way to reach it here. s must be unlinked and must not be the anchor.
  if (anchor->prev) anchor->prev->next = s; else g_head = s;
  anchor->prev = s;
}

void LinkBelow(Sprite* s, Sprite* anchor) {
  s->prev = anchor;
  s->next = anchor->next;
  if (anchor->next) anchor->next->prev = s; else g_tail = s;
  anchor->next = s;
}

// ---- checks ------------------------------------------------------------------

// The blits write 24-bit pixels only, so an 8-bit page never takes sprites.
bool CheckDestination(PageId dst) {
  if (IsBadPage(dst)) {
    ScriptError("%s", SJ("sprite_create : 転送先ページが存在しません"));
    return false;
  }
  if (IsBadSpriteDestination(dst)) {
    ScriptError("%s", SJ("sprite_create : 8ビットのページにはスプライトを表示できません"));
    return false;
  }
  return true;
}

// Only the two owned pages are forgotten; src and dst keep their ids.
void OnPageReleased(PageId page) {
  for (Sprite* s = g_head; s; s = s->next) {
    if (s->image == page) s->image = kNoPage;
    if (s->smooth_page == page) s->smooth_page = kNoPage;
  }
}

int InUseQuery(PageId page) { return IsPageUsedBySprite(page); }

enum class Place { kLow, kHigh, kLowSingle, kHighSingle };

int Reorder(SpriteId sp_id, SpriteId ref_id, Place place) {
  Sprite* sp = GetSprite(sp_id);
  if (!sp) return -1;
  // Without a reference the sprite moves to an end of the list but keeps its group.
  if (ref_id == kNoSprite) {
    Unlink(sp);
    if (place == Place::kLow || place == Place::kLowSingle) LinkTail(sp); else LinkHead(sp);
    return 0;
  }
  Sprite* ref = GetSprite(ref_id);
  if (!ref) return -2;
  const SpriteId group = ref->group;
  Sprite* anchor = ref;
  // The walk stops at the first neighbour of another group, so it finds the group's end only among
  // adjacent members. With A and B in one group and C below in another, placing D low against A
  // walks to B and puts D between B and C.
  if (place == Place::kLow) {
    while (anchor->next && anchor->next->group == group) anchor = anchor->next;
  } else if (place == Place::kHigh) {
    while (anchor->prev && anchor->prev->group == group) anchor = anchor->prev;
  }
  // The anchor is sp itself when sp is ref or already the group's end: it
  // stays where it is.
  if (anchor != sp) {
    // Unlinking comes first because the link functions read the anchor's neighbours: if sp were
    // still next to the anchor, it could be linked to itself.
    Unlink(sp);
    if (place == Place::kLow || place == Place::kLowSingle) LinkBelow(sp, anchor);
    else LinkAbove(sp, anchor);
  }
  sp->group = group;
  return 0;
}

void PopOne(Sprite* s) {
  if (s->hide >= 0) return;
  ++s->hide;
  // Only the step that reaches 0 reports: from -2 the first pop gives -1 and marks nothing, the
  // second gives 0 and marks. A count already at 0 never rises.
  if (s->hide == 0) InvalidatePageRect(s->src, {s->src_x, s->src_y, s->width, s->height});
}

}  // namespace

// ---- life cycle -------------------------------------------------------------

SpriteId CreateSprite(PageId src, int32_t sx, int32_t sy, int32_t w, int32_t h, PageId dst) {
  if (IsBadPage(src)) {
    ScriptError("%s", SJ("sprite_create : ページが存在しません"));
    return kNoSprite;
  }
  // Both pages are checked before anything is allocated, so a refused call uses up no id and takes
  // no reference.
  if (!CheckDestination(dst)) return kNoSprite;
  auto owned = std::make_unique<Sprite>();
  Sprite* s = owned.get();
  s->id = NextSpriteId();
  s->src = src;
  s->src_x = s->init_src_x = sx;
  s->src_y = s->init_src_y = sy;
  s->width = w;
  s->height = h;
  s->dst = dst;
  s->x = s->y = kSpriteParkedPos;
  const int32_t now = int32_t(GetScriptTime());
  s->frame_entry_start = now;
  s->alpha_entry_start = now;
  s->group = s->id;
  // Ownership moves into the map here; s still points at the same record.
  g_sprites.emplace(s->id, std::move(owned));
  LinkHead(s);
  RefExtPage(dst);
  return s->id;
}

int FreeSprite(SpriteId sp) {
  auto it = g_sprites.find(sp);
  if (it == g_sprites.end() || it->second->permanent) return -1;
  Sprite* s = it->second.get();
  Unlink(s);
  UnrefExtPage(s->dst);
  // Released after unlinking, so the release listener no longer sees it.
  PageId image = s->image, smooth = s->smooth_page;
  s->image = s->smooth_page = kNoPage;
  // This destroys the record, which is why the page ids were copied out and dst was unreferenced
  // beforehand.
  g_sprites.erase(it);
  ReleasePageWithAlpha(image);
  ReleasePageWithAlpha(smooth);
  return 0;
}

int SetSpriteDestination(SpriteId sp, PageId dst) {
  Sprite* s = GetSprite(sp);
  if (!s) return -1;
  if (!CheckDestination(dst)) return -1;
  if (s->dst == dst) return 0;
  // The mark names the source or image page and reaches the destination through the sprite, so it
  // is made once while dst is still the old page and again after the switch.
  MarkSpriteArea(*s);
  UnrefExtPage(s->dst);
  RefExtPage(dst);
  s->dst = dst;
  MarkSpriteArea(*s);
  return 0;
}

void MakeSpritesPermanent() {
  for (Sprite* s = g_head; s; s = s->next) {
    s->permanent = 1;
    // A reset frees unprotected pages: the cross-fade page must stay with
    // the sprite that shows it.
    ProtectPageWithAlpha(s->smooth_page);
  }
  MakeExtPagesPermanent();
}

void ProtectPageWithAlpha(PageId page) {
  if (Page* p = GetPage(page)) {
    p->protect = 1;
    if (Page* a = GetPage(p->alpha)) a->protect = 1;
  }
}

void ResetSprites() {
  for (Sprite* s = g_head; s;) {
    // Read ahead, because FreeSprite may destroy s before the loop moves on.
    Sprite* next = s->next;
    s->move_state = s->frame_state = s->alpha_state = 0;
    s->rotate_state = s->xscale_state = s->yscale_state = 0;
    s->hide = 0;
    // The image would be built again; releasing it here keeps a protected
    // one (made before the global init script ended) from leaking.
    PageId image = s->image;
    s->image = kNoPage;
    ReleasePageWithAlpha(image);
    s->x = s->y = kSpriteParkedPos;
    if (s->transformed) {
      // x and y are the centre of a transformed sprite, so the image corner is parked half a size
      // away: a width of 50 gives 99975.
      s->image_x = kSpriteParkedPos - s->image_w / 2;
      s->image_y = kSpriteParkedPos - s->image_h / 2;
    }
    FreeSprite(s->id);  // keeps a permanent sprite
    s = next;
  }
  // Runs after the loop, when the freed sprites have given back their references.
  FreeUnusedExtPages();
  if (GetDisplayPage() != kNoPage && !FindExtPage(GetDisplayPage())) AddExtPage(1);
  ReleaseTempPages();
  ClearScreenHold();
}

void ReleaseSpriteAll() {
  // The flags must be cleared first: FreeSprite refuses a permanent sprite, so the loop below
  // would never get past it.
  for (Sprite* s = g_head; s; s = s->next) s->permanent = 0;
  while (g_head) FreeSprite(g_head->id);
  ReleaseAllExtPages();
}

// Sprite-owned pages (image, smooth page) go with force, since they may have
// been protected with every other page after the global init script.
void ReleasePageWithAlpha(PageId page) {
  Page* p = GetPage(page);
  if (!p) return;
  // Copied before the release, after which p may no longer be valid.
  PageId alpha = p->alpha;
  ReleasePage(page, 1);
  if (!IsBadPage(alpha)) ReleasePage(alpha, 1);
}

// ---- lookup -----------------------------------------------------------------

Sprite* GetSprite(SpriteId sp) {
  if (sp == kNoSprite) return nullptr;
  auto it = g_sprites.find(sp);
  return it == g_sprites.end() ? nullptr : it->second.get();
}

int IsBadSprite(SpriteId sp) { return GetSprite(sp) ? 0 : 1; }
int CountSprites() { return int(g_sprites.size()); }
Sprite* SpriteListHead() { return g_head; }
Sprite* SpriteListTail() { return g_tail; }

int PageHasSprite(PageId page) {
  if (page == kNoPage) return 0;
  for (Sprite* s = g_head; s; s = s->next) {
    if (s->src == page) return 1;
  }
  return 0;
}

int IsPageUsedBySprite(PageId page) {
  if (page == kNoPage) return 0;
  for (Sprite* s = g_head; s; s = s->next) {
    if (s->src == page || s->dst == page || s->image == page || s->smooth_page == page) return 1;
  }
  return 0;
}

// ---- draw order and groups --------------------------------------------------

int SpritePriorityLow(SpriteId sp, SpriteId ref) { return Reorder(sp, ref, Place::kLow); }
int SpritePriorityHigh(SpriteId sp, SpriteId ref) { return Reorder(sp, ref, Place::kHigh); }
int SpritePriorityLowSingle(SpriteId sp, SpriteId ref) {
  return Reorder(sp, ref, Place::kLowSingle);
}
int SpritePriorityHighSingle(SpriteId sp, SpriteId ref) {
  return Reorder(sp, ref, Place::kHighSingle);
}

// ---- visibility -------------------------------------------------------------

int PushSprite(SpriteId sp) {
  if (sp == kNoSprite) {
    // A sprite created after this starts at 0, and the matching pop of every sprite leaves it
    // there.
    for (Sprite* s = g_head; s; s = s->next) --s->hide;
    return 0;
  }
  Sprite* s = GetSprite(sp);
  if (!s) return -1;
  --s->hide;
  return 0;
}

int PopSprite(SpriteId sp) {
  if (sp == kNoSprite) {
    for (Sprite* s = g_head; s; s = s->next) PopOne(s);
    return 0;
  }
  Sprite* s = GetSprite(sp);
  if (!s) return -1;
  PopOne(s);
  return 0;
}

void MarkSpriteArea(const Sprite& sp) {
  // A transformed sprite whose image is not live falls back to its source rectangle.
  if (sp.transformed && !IsBadPage(sp.image)) {
    InvalidatePageRect(sp.image, {0, 0, sp.image_w, sp.image_h});
  } else {
    InvalidatePageRect(sp.src, {sp.src_x, sp.src_y, sp.width, sp.height});
  }
}

void MakeSpriteTransformed(Sprite& sp) {
  // Marked while the flag is still 0, so that MarkSpriteArea takes the source rectangle.
  if (!sp.transformed) MarkSpriteArea(sp);
  sp.transformed = 1;
  sp.image_stamp = 0;
}

// ---- seams ------------------------------------------------------------------

void SetStepSpriteHook(void (*step)(Sprite& sp)) { g_step_hook = step; }
auto GetStepSpriteHook() -> void (*)(Sprite& sp) { return g_step_hook; }

void StepSprite(Sprite& sp) {
  if (g_step_hook) {
    // With a hook installed, clearing the marked flag is left to the hook.
    g_step_hook(sp);
  } else {
    sp.marked = 0;
  }
}

void InstallSpriteResetHooks() {
  GetResetHooks().reset_sprites = ResetSprites;
  GetResetHooks().release_sprites = ReleaseSpriteAll;
}

void InstallSpritePageHooks() {
  // Repeated calls must not add the listener twice, so it is added once per process;
  // ResetSpritesForTests leaves this flag alone.
  static bool listening = false;
  if (!listening) {
    AddPageReleaseListener(OnPageReleased);
    listening = true;
  }
  SetPageInUseQuery(InUseQuery);
  SetInvalidatePageRectHook(MarkPageRect);
}

void ResetSpritesForTests() {
  // Destroys the records without releasing their pages or references. The list ends must be
  // cleared with them, or they would point at freed sprites.
  g_sprites.clear();
  g_head = g_tail = nullptr;
  g_next_id = kFirstSpriteId;
  g_ids_wrapped = false;
  g_step_hook = nullptr;
}
