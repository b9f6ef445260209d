// Sprites: a rectangle of a source page shown inside a destination page.
// All sprites sit in one draw list; the head is the newest and is drawn last
// (on top), the tail is drawn first. Scripts hold sprites by id; every use
// goes through GetSprite or IsBadSprite, so a stale or forged id never
// reaches a record.
//
// The builtins and the animation steps change the record's fields directly
// and report what they change with InvalidatePageRect (graphics/sprite/
// dirty.h); composition is graphics/sprite/compose.h.
#pragma once
#include <cstdint>

#include "graphics/page/page.h"

// Sprite ids come from one counter in creation order, in a range apart from
// page ids, so an id of one kind never names an object of the other.
using SpriteId = int32_t;
constexpr SpriteId kNoSprite = 0;
constexpr SpriteId kFirstSpriteId = 0x20000001;
constexpr SpriteId kLastSpriteId = 0x2FFFFFFF;

// A new sprite is parked here, outside every page, until it is moved.
constexpr int32_t kSpriteParkedPos = 100000;

constexpr int kFrameTableSize = 64;
constexpr int kAlphaTableSize = 32;
constexpr int kScaleTableSize = 32;

struct SpriteFrameEntry {
  int32_t frame;  // -2: the initial source position
  int32_t ms;     // negative: hold this entry
};
struct SpriteAlphaEntry {
  int32_t value;
  int32_t ms;
};
struct SpriteScaleEntry {
  float value;
  int32_t ms;  // the raw time argument, easing bits included
};

// Times are script-clock milliseconds.
struct Sprite {
  SpriteId id = kNoSprite;

  PageId src = kNoPage;
  int32_t src_x = 0, src_y = 0;
  int32_t width = 0, height = 0;
  PageId dst = kNoPage;
  int32_t x = 0, y = 0;  // top-left; the centre for a transformed sprite
  int32_t auto_release = 0;  // releasing the sprite also releases src and its alpha
  int32_t init_src_x = 0, init_src_y = 0;
  int32_t transparency = 0;  // 0 opaque ... 255 never drawn
  SpriteId group = kNoSprite;
  int32_t hide = 0;    // 0 visible; push counts down, pop back up to 0
  int32_t marked = 0;  // area already marked during the current step

  int32_t move_state = 0;  // 0 none, 1 moving, 2 arrived
  uint32_t move_easing = 0;
  int32_t move_start = 0, move_duration = 0;
  int32_t move_x = 0, move_y = 0, move_dx = 0, move_dy = 0;

  int32_t frame_state = 0;  // 0 off, 1 first cycle, 2 wrapped
  int32_t frame_entry_start = 0, frame_entry_duration = 0;
  int32_t frame_index = -1, frame_count = 0;
  int32_t catch_up = 0;
  SpriteFrameEntry frames[kFrameTableSize] = {};

  int32_t alpha_state = 0;
  int32_t alpha_entry_start = 0, alpha_entry_duration = 0;
  int32_t alpha_index = -1, alpha_from = 0, alpha_count = 0;
  SpriteAlphaEntry alphas[kAlphaTableSize] = {};

  int32_t smooth = 0;
  int32_t smooth_time = 0;
  int32_t smooth_new_entry = 0;
  int32_t next_cell_x = 0, next_cell_y = 0;
  PageId smooth_page = kNoPage;  // owned by the sprite

  int32_t transformed = 0;
  PageId image = kNoPage;  // owned by the sprite
  int32_t image_stamp = 0;  // 0: rebuild
  int32_t image_w = 0, image_h = 0, image_x = 0, image_y = 0;

  int32_t rotate_state = 0;  // 0 off, 1 once, 2 repeat
  float angle = 0.0f;
  float angle_start = 0.0f, angle_target = 0.0f;
  int32_t rotate_start = 0, rotate_duration = 0;

  int32_t xscale_state = 0;
  float xscale = 1.0f;
  int32_t xscale_start = 0, xscale_entry_duration = 0, xscale_index = -1;
  float xscale_from = 0.0f;
  int32_t xscale_count = 0;
  uint32_t xscale_easing = 0;
  SpriteScaleEntry xscales[kScaleTableSize] = {};

  int32_t yscale_state = 0;
  float yscale = 1.0f;
  int32_t yscale_start = 0, yscale_entry_duration = 0, yscale_index = -1;
  float yscale_from = 0.0f;
  int32_t yscale_count = 0;
  uint32_t yscale_easing = 0;
  SpriteScaleEntry yscales[kScaleTableSize] = {};

  int32_t permanent = 0;  // survives ResetSprites

  Sprite* prev = nullptr;  // towards the head (drawn later)
  Sprite* next = nullptr;  // towards the tail (drawn earlier)
};

// ---- life cycle -------------------------------------------------------------

// A new sprite on top of the draw list, showing {sx, sy, w, h} of src in
// dst, parked at (100000, 100000), its own group. Refused with a script
// error (kNoSprite) when src is not live, or dst is not live or is 8-bit.
SpriteId CreateSprite(PageId src, int32_t sx, int32_t sy, int32_t w, int32_t h, PageId dst);
// Frees a sprite that is not permanent with its transformed image and smooth
// page; never its source page. 0 when freed, -1 for a bad or permanent id.
int FreeSprite(SpriteId sp);
// Moves a sprite to another destination page, with the same refusals as
// CreateSprite; the area is marked in the old and the new destination.
int SetSpriteDestination(SpriteId sp, PageId dst);

// Every sprite and dirty-tile record that exists becomes permanent (after
// the global init script).
void MakeSpritesPermanent();
// The runtime reset: animations stop, sprites are unhidden and parked,
// transformed images are released (they are built again when needed),
// every sprite that is not permanent is freed, unreferenced records go, the
// display page gets a record, temporary pages are freed and the hold counter
// is cleared.
void ResetSprites();
// Frees every sprite and every record, permanent or not (shutdown).
void ReleaseSpriteAll();

// Pages a sprite owns (its image, its cross-fade page) with their alpha
// pages: released with force, since they may have been protected with every
// other page after the global init script; protected for a permanent sprite.
void ReleasePageWithAlpha(PageId page);
void ProtectPageWithAlpha(PageId page);

// ---- lookup -----------------------------------------------------------------

Sprite* GetSprite(SpriteId sp);  // null unless live
int IsBadSprite(SpriteId sp);    // 0 for a live sprite, 1 otherwise
int CountSprites();
Sprite* SpriteListHead();  // top of the draw list
Sprite* SpriteListTail();  // bottom
// 1 when some sprite shows the page (as its source page).
int PageHasSprite(PageId page);
// 1 when some sprite shows the page, draws into it, or owns it as its image
// or smooth page: the page store refuses to release such a page.
int IsPageUsedBySprite(PageId page);

// ---- draw order and groups --------------------------------------------------

// With ref kNoSprite: to the bottom (Low) or the top (High). With ref: Low
// goes below the lowest sprite of ref's group, High above the highest one,
// the Single forms directly below or above ref; sp joins ref's group. The
// list stays intact when sp is ref or already in place. 0 done, -1 when sp
// is bad, -2 when ref is given and bad.
int SpritePriorityLow(SpriteId sp, SpriteId ref);
int SpritePriorityHigh(SpriteId sp, SpriteId ref);
int SpritePriorityLowSingle(SpriteId sp, SpriteId ref);
int SpritePriorityHighSingle(SpriteId sp, SpriteId ref);

// ---- visibility -------------------------------------------------------------

// The hide counter: push hides without marking (the sprite stays on screen
// until its area is recomposed for another reason); pop counts back up to at
// most 0 and marks the source rectangle of a sprite that became visible.
// kNoSprite means every sprite. 0 done, -1 for a bad id.
int PushSprite(SpriteId sp);
int PopSprite(SpriteId sp);

// Marks what the sprite shows: its source rectangle in the source page, or a
// transformed sprite's whole image in the image page (which reaches the
// destination through the sprite).
void MarkSpriteArea(const Sprite& sp);
// The first time a sprite is transformed its plain picture is marked away:
// from then on it is drawn through a rotated and scaled image centred on
// its position. Either way the image is built again.
void MakeSpriteTransformed(Sprite& sp);

// ---- seams ------------------------------------------------------------------

// The per-sprite animation step (move, frames, transparency, rotation,
// scale, image rebuild). Without one a step only clears the marked flag.
void SetStepSpriteHook(void (*step)(Sprite& sp));
auto GetStepSpriteHook() -> void (*)(Sprite& sp);
void StepSprite(Sprite& sp);

// The runtime reset's two sprite steps (ResetSprites, ReleaseSpriteAll).
void InstallSpriteResetHooks();
// InvalidatePageRect's handler (MarkPageRect), the page store's in-use query
// (IsPageUsedBySprite) and a release listener that drops the sprites'
// references to their image and smooth pages when those go.
void InstallSpritePageHooks();

// Every sprite, record, counter and cache back to its start (tests).
void ResetSpritesForTests();
